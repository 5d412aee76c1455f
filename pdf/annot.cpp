// PDF annotations, links and destinations.
#include "pdf/annot.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/geom/rect.h"
#include "core/mem/mem.h"
#include "core/style/prop.h"
#include "core/style/propids.h"
#include "core/style/stylerule.h"
#include "core/result.h"
#include "document/edr/doc.h"
#include "document/edr/node.h"
#include "graphics/path.h"
#include "pdf/document.h"
#include "pdf/interp.h"
#include "pdf/obj.h"
#include "pdf/page.h"
#include "pdf/pdf.h"
#include "pdf/xobject.h"
#include "document/edr/webops.h"
#include "platform/api/request.h"
#include "platform/url/url.h"

namespace {

enum : int32_t {
    kFlagInvisible = 1,
    kFlagHidden = 2,
    kFlagNoView = 32,
    kInsertLast = 2,
    kPaintFill = 196,
    kPaintStroke = 198,
    // The style keys of link areas and of link borders, above every
    // page's size key.
    kLinkStyle = 0x7FFF0000,
    kBorderStyle = 0x7FFF0001,
    kMaxBorderStyles = 0xFFFE,
};

// The slot of look in the border styles' hash index: the slot holding it,
// or the empty slot where it goes. The index must have a slot.
uint32_t *borderSlot(PdfDoc *doc, uint64_t look)
{
    uint32_t mask = doc->borderSlotCount - 1;
    for (uint32_t i = uint32_t((look * 0x9E3779B97F4A7C15ull) >> 32) & mask;; i = (i + 1) & mask) {
        doc->borderSteps++;
        uint32_t at = doc->borderSlots[i];
        if (!at || doc->borderStyles[at - 1] == look)
            return &doc->borderSlots[i];
    }
}

// Room for one more border style: the table doubles, and its hash index
// is kept at most half full. 0 or an error.
int reserveBorderStyle(PdfDoc *doc)
{
    uint32_t n = doc->borderStyleCount;
    if (n == doc->borderStyleCapacity) {
        uint32_t capacity = n ? 2 * n : 16;
        uint64_t *grown =
            static_cast<uint64_t *>(Mem_realloc(doc->borderStyles, capacity * sizeof(uint64_t)));
        if (!grown)
            return Res_noMemory;
        doc->borderStyles = grown;
        doc->borderStyleCapacity = capacity;
    }
    if (uint64_t(n + 1) * 2 <= doc->borderSlotCount)
        return Res_ok;
    uint32_t slots = doc->borderSlotCount ? 2 * doc->borderSlotCount : 32;
    uint32_t *fresh = static_cast<uint32_t *>(Mem_calloc(slots, sizeof(uint32_t)));
    if (!fresh)
        return Res_noMemory;
    Mem_free(doc->borderSlots);
    doc->borderSlots = fresh;
    doc->borderSlotCount = slots;
    for (uint32_t i = 0; i < n; i++)
        *borderSlot(doc, doc->borderStyles[i]) = i + 1;
    return Res_ok;
}

// The shared style of link borders of colour (R G B A bytes, little
// endian) and width (device units) into *key: 0 when the document can
// take no further border style (its style keys are used up, or it has no
// style request), and then the border is left out while its link stays.
// 0 or an error.
int borderStyle(PdfDoc *doc, uint32_t colour, int32_t width, uint32_t *key)
{
    *key = 0;
    uint64_t look = uint64_t(colour) << 32 | uint32_t(width);
    uint32_t *slot = doc->borderSlotCount ? borderSlot(doc, look) : nullptr;
    if (slot && *slot) {
        *key = kBorderStyle + *slot - 1;
        return Res_ok;
    }
    if (!doc->sizeRequest || doc->borderStyleCount >= kMaxBorderStyles)
        return Res_ok;
    int err = reserveBorderStyle(doc);
    if (err)
        return err;
    StyleRule *rule = nullptr;
    err = StyleRule_create(&rule);
    if (err)
        return err;
    Prop p{};
    Prop_set(&p, PropId_position, PropType_pointer, 0, 0);
    err = StyleRule_appendProp(rule, &p);
    if (!err) {
        Prop_setType(&p, PropId_paintMode, kPaintStroke);
        err = StyleRule_appendProp(rule, &p);
    }
    if (!err) {
        const uint8_t c[4] = {uint8_t(colour), uint8_t(colour >> 8), uint8_t(colour >> 16), 255};
        Prop_setColour(&p, PropId_drawColour, c);
        err = StyleRule_appendProp(rule, &p);
    }
    if (!err) {
        Prop_setLength(&p, PropId_strokeWidth, width);
        err = StyleRule_appendProp(rule, &p);
    }
    uint32_t k = kBorderStyle + doc->borderStyleCount;
    if (!err)
        err = StyleRule_addMatch1(rule, k);
    if (!err)
        err = Request_addItem(doc->sizeRequest, &rule);
    StyleRule_destroy(rule);
    if (err)
        return err;
    doc->borderStyles[doc->borderStyleCount++] = look;
    *borderSlot(doc, look) = doc->borderStyleCount;
    *key = k;
    return Res_ok;
}

// The shared style of link areas, made once per document in the request
// that holds the page size styles: painted with a transparent fill, so a
// link area shows nothing. 0 or an error.
int linkStyle(PdfDoc *doc)
{
    if (doc->linkStyleMade || !doc->sizeRequest)
        return Res_ok;
    StyleRule *rule = nullptr;
    int err = StyleRule_create(&rule);
    if (err)
        return err;
    Prop p{};
    Prop_set(&p, PropId_position, PropType_pointer, 0, 0);
    err = StyleRule_appendProp(rule, &p);
    if (!err) {
        Prop_setType(&p, PropId_paintMode, kPaintFill);
        err = StyleRule_appendProp(rule, &p);
    }
    if (!err) {
        const uint8_t colour[4] = {127, 255, 255, 0};
        Prop_setColour(&p, PropId_color, colour);
        err = StyleRule_appendProp(rule, &p);
    }
    if (!err)
        err = StyleRule_addMatch1(rule, kLinkStyle);
    if (!err)
        err = Request_addItem(doc->sizeRequest, &rule);
    StyleRule_destroy(rule);
    if (!err)
        doc->linkStyleMade = 1;
    return err;
}

// A named destination: the catalogue's Names/Dests tree
// (Pdf_Doc_findNamedDest), then its Dests dictionary (Pdf_Doc_findDest); a
// dictionary found is replaced by its "D". Null when it leads nowhere.
int namedDest(PdfDoc *doc, PdfObj *nameObj, PdfObj **out)
{
    *out = nullptr;
    const char *name = nullptr;
    size_t length = 0;
    if (nameObj->type == PdfObj_name && nameObj->value.name) {
        name = nameObj->value.name;
        length = std::strlen(name);
    } else if (nameObj->type == PdfObj_string && nameObj->value.str) {
        name = reinterpret_cast<const char *>(PdfString_bytes(nameObj->value.str));
        length = nameObj->value.str->length;
    } else {
        return Res_ok;
    }
    // The tree is keyed by strings: a name is looked for as the string of
    // its bytes.
    PdfString *key = nameObj->type == PdfObj_string ? nameObj->value.str : nullptr;
    PdfString *made = nullptr;
    if (!key) {
        made = static_cast<PdfString *>(Mem_malloc(sizeof(PdfString) + length + 1));
        if (!made)
            return Res_noMemory;
        made->length = uint32_t(length);
        std::memcpy(PdfString_bytes(made), name, length);
        PdfString_bytes(made)[length] = 0;
        key = made;
    }
    PdfObj *found = nullptr;
    int err = Pdf_Doc_findNamedDest(doc, key, &found);
    Mem_free(made);
    // The older "Dests" dictionary is keyed by name; a string destination
    // is looked for under the same key (a string holding a zero byte, or
    // longer than a name may be, can be no key).
    char dictKey[128];
    if (!err && !found && length < sizeof dictKey && !std::memchr(name, 0, length)) {
        std::memcpy(dictKey, name, length);
        dictKey[length] = 0;
        err = Pdf_Doc_findDest(doc, dictKey, &found);
    }
    if (!err && found && (found->type == PdfObj_dict || found->type == PdfObj_stream))
        err = Pdf_Obj_dictGet(doc, "D", found, &found);
    if (!err && found && found->type == PdfObj_array)
        *out = found;
    return err;
}

// Makes a group of the page holding the device rectangle r, with url set
// when given. 0 or an error.
int makeArea(PdfDoc *doc, Edr_Node *page, const int32_t *r, const Url *url, uint32_t style)
{
    Edr_Doc *ed = doc->edrDoc;
    Edr_Node *group = nullptr;
    int err = style == kLinkStyle ? linkStyle(doc) : Res_ok;
    // The first link area over borders still being collected: the node
    // it follows is kept, so that the borders go in after that node (in
    // front of the area) without a walk of the page's children.
    Edr_Node *before = nullptr;
    const bool anchors = style == kLinkStyle && doc->linkBorders && !doc->linkBorderAnchor;
    if (!err && anchors)
        err = Edr_Node_getLastChild(ed, page, &before);
    if (!err)
        err = Edr_Node_createGroup(ed, page, kInsertLast, 0, &group);
    if (!err)
        err = Edr_Node_setStyle(ed, group, style);
    Path *path = nullptr;
    if (!err)
        err = Path_create(&path, 0x10000);
    if (!err) {
        const Rect rect{r[0], r[1], r[2], r[3]};
        err = Path_addRect(path, &rect);
        // Packed, the rectangle keeps a few words instead of a new path's
        // whole first buffer: a page may hold thousands of links.
        if (!err)
            err = Path_pack(path);
        if (!err)
            err = Edr_Node_createPath(ed, group, kInsertLast, nullptr, path);
        if (err)
            Path_destroy(path);
    }
    if (!err && url)
        err = Edr_Node_setUrl(ed, group, url);
    // The first link area over borders still being collected: they go in
    // before it, so that every area is above its border.
    if (!err && group && anchors) {
        doc->linkBorderAnchor = group;
        doc->linkBorderAfter = before;
        before = nullptr;
    } else if (group) {
        Edr_Node_release(ed, group);
    }
    if (before)
        Edr_Node_release(ed, before);
    return err;
}

// Makes the link borders collected so far one group of their shared style
// (one path of all their rectangles) under page, just before the first
// link area over them; with no page, or after an error, they are dropped.
// 0 or an error.
int flushBorders(PdfDoc *doc, Edr_Node *page)
{
    Path *path = doc->linkBorders;
    Edr_Node *anchor = doc->linkBorderAnchor, *after = doc->linkBorderAfter;
    doc->linkBorders = nullptr;
    doc->linkBorderAnchor = doc->linkBorderAfter = nullptr;
    Edr_Doc *ed = doc->edrDoc;
    int err = path && page && ed ? Path_pack(path) : Res_ok;
    // In front of the anchor: after the node it follows, or first on the
    // page; a walk to the anchor's place only when the page changed there.
    Edr_Node *at = page;
    int32_t mode = kInsertLast;
    if (anchor && after && Edr_Node_nextSibling(after) == anchor) {
        at = after;
        mode = Edr_Insert_after;
    } else if (anchor && !after && page && Edr_Node_firstChild(page) == anchor) {
        mode = Edr_Insert_firstChild;
    } else if (anchor) {
        at = anchor;
        mode = Edr_Insert_before;
    }
    Edr_Node *group = nullptr;
    if (!err && path && page && ed)
        err = Edr_Node_createGroup(ed, at, mode, 0, &group);
    if (!err && group)
        err = Edr_Node_setStyle(ed, group, doc->linkBorderKey);
    if (!err && group) {
        err = Edr_Node_createPath(ed, group, kInsertLast, nullptr, path);
        if (!err)
            path = nullptr; // the node's
    }
    if (group)
        Edr_Node_release(ed, group);
    if (anchor)
        Edr_Node_release(ed, anchor);
    if (after)
        Edr_Node_release(ed, after);
    Path_destroy(path);
    return err;
}

// How a link's border is drawn: the border style dictionary's "S".
enum BorderKind : uint32_t {
    kBorderSolid,     // "S", and "B" and "I", whose shading a plain stroke stands for
    kBorderDashed,    // "D": dashes along the edges
    kBorderUnderline, // "U": the bottom edge only
};

// The dashes of a border: on and off lengths in device units, repeated.
struct BorderDashes {
    float lengths[8];
    uint32_t count;
};

enum : uint32_t {
    // Dashes finer than this many a border are drawn as a solid border:
    // a damaged pattern of tiny dashes must not cost a path of millions.
    kMaxDashPieces = 4096,
};

// Adds the dashes of the rectangle's outline (corners x0 y0, x1 y1) to
// path, starting at the top left corner and going round. 0 or an error.
int addDashedOutline(Path *path, const Rect &r, const BorderDashes &dashes)
{
    const int64_t corners[5][2] = {
        {r.x0, r.y0}, {r.x1, r.y0}, {r.x1, r.y1}, {r.x0, r.y1}, {r.x0, r.y0}};
    uint32_t d = 0;
    // A dash shorter than a device unit counts as one: each step moves on.
    auto length = [&](uint32_t i) {
        float v = dashes.lengths[i];
        return v > 0 && v < 1 ? 1.0f : v;
    };
    float left = length(0);
    bool on = true, drawing = false;
    int err = Res_ok;
    uint32_t pieces = 0;
    for (int e = 0; e < 4 && !err && pieces < 4 * kMaxDashPieces; e++) {
        double ax = double(corners[e][0]), ay = double(corners[e][1]);
        double bx = double(corners[e + 1][0]), by = double(corners[e + 1][1]);
        double edge = std::fabs(bx - ax) + std::fabs(by - ay), at = 0;
        while (at < edge && !err && pieces++ < 4 * kMaxDashPieces) {
            double step = std::min(double(left), edge - at);
            double x0 = ax + (bx - ax) * (at / edge), y0 = ay + (by - ay) * (at / edge);
            at += step;
            double x1 = ax + (bx - ax) * (at / edge), y1 = ay + (by - ay) * (at / edge);
            if (on) {
                if (!drawing)
                    err = Path_moveTo(path, int32_t(x0), int32_t(y0));
                if (!err)
                    err = Path_lineTo(path, int32_t(x1), int32_t(y1));
                drawing = true;
            }
            left -= float(step);
            if (left <= 0) {
                d = (d + 1) % dashes.count;
                left = length(d);
                on = !on;
                drawing = false;
            }
        }
    }
    return err;
}

// Adds a link border of style key: borders of one style drawn under
// each other's areas need no node each (the areas are transparent), so a
// page of thousands of links keeps one path of them. 0 or an error.
int addBorder(PdfDoc *doc, Edr_Node *page, const int32_t *r, uint32_t key, uint32_t kind,
              const BorderDashes &dashes)
{
    int err = doc->linkBorders && doc->linkBorderKey != key ? flushBorders(doc, page) : Res_ok;
    if (!err && !doc->linkBorders) {
        err = Path_create(&doc->linkBorders, 0x10000);
        doc->linkBorderKey = key;
    }
    if (err)
        return err;
    const Rect rect{r[0], r[1], r[2], r[3]};
    if (kind == kBorderUnderline) {
        // The bottom edge: the smaller y, as y runs up the page.
        err = Path_moveTo(doc->linkBorders, rect.x0, rect.y0);
        return err ? err : Path_lineTo(doc->linkBorders, rect.x1, rect.y0);
    }
    if (kind == kBorderDashed && dashes.count) {
        double pattern = 0;
        for (uint32_t i = 0; i < dashes.count; i++)
            pattern += double(dashes.lengths[i]);
        double outline = 2.0 * (double(rect.x1) - rect.x0 + double(rect.y1) - rect.y0);
        if (pattern > 0 && outline / pattern * dashes.count <= double(kMaxDashPieces))
            return addDashedOutline(doc->linkBorders, rect, dashes);
    }
    return Path_addRect(doc->linkBorders, &rect);
}

// The border of a link: its width in points, how it is drawn and its
// dashes (device units). The border style dictionary "BS" ("W" width, 1
// when absent; "S" style; "D" dash array, [3] when absent) comes before
// the "Border" array (third element the width, one point without the
// array; a fourth, an array, its dashes). 0 or an error.
int readBorder(PdfDoc *doc, PdfObj *annot, float *width, uint32_t *kind, BorderDashes *dashes)
{
    *width = 1;
    *kind = kBorderSolid;
    dashes->count = 0;
    PdfObj *bs = nullptr, *dashArray = nullptr;
    int err = Pdf_Obj_dictGet(doc, "BS", annot, &bs);
    if (!err && bs && bs->type == PdfObj_dict) {
        PdfObj *w = nullptr, *style = nullptr;
        err = Pdf_Obj_dictGet(doc, "W", bs, &w);
        if (!err && w && (w->type == PdfObj_int || w->type == PdfObj_real))
            err = Pdf_Obj_getNumber(doc, w, width);
        if (!err)
            err = Pdf_Obj_dictGet(doc, "S", bs, &style);
        if (!err && style && style->type == PdfObj_name) {
            if (std::strcmp(style->value.name, "D") == 0)
                *kind = kBorderDashed;
            else if (std::strcmp(style->value.name, "U") == 0)
                *kind = kBorderUnderline;
        }
        if (!err && *kind == kBorderDashed)
            err = Pdf_Obj_dictGet(doc, "D", bs, &dashArray);
    } else if (!err) {
        PdfObj *b = nullptr;
        err = Pdf_Obj_dictGet(doc, "Border", annot, &b);
        if (!err && b && b->type == PdfObj_array) {
            PdfObj *w = nullptr;
            err = Pdf_Obj_arrayGet(doc, 2, b, &w);
            if (!err && w)
                err = Pdf_Obj_getNumber(doc, w, width);
            if (!err)
                err = Pdf_Obj_arrayGet(doc, 3, b, &dashArray);
            if (!err && dashArray && dashArray->type == PdfObj_array)
                *kind = kBorderDashed;
        }
    }
    if (err)
        return err;
    if (*kind != kBorderDashed)
        return Res_ok;
    // The dash lengths in points, 3 on and 3 off by default; a pattern of
    // more than four lengths, or of lengths that are not numbers from 0
    // up, or of zeros only, leaves the border solid.
    float lengths[4] = {3, 0, 0, 0};
    uint32_t n = 1;
    bool usable = true;
    if (dashArray && dashArray->type == PdfObj_array && dashArray->value.arr &&
        dashArray->value.arr->count) {
        n = dashArray->value.arr->count;
        usable = n <= 4;
        for (uint32_t i = 0; usable && i < n && !err; i++) {
            PdfObj *e = nullptr;
            lengths[i] = -1;
            err = Pdf_Obj_arrayGet(doc, i, dashArray, &e);
            if (!err && e && (e->type == PdfObj_int || e->type == PdfObj_real))
                err = Pdf_Obj_getNumber(doc, e, &lengths[i]);
            usable = lengths[i] >= 0 && lengths[i] < 1e6f;
        }
    }
    float sum = 0;
    for (uint32_t i = 0; usable && i < n; i++)
        sum += lengths[i];
    if (err || !usable || !(sum > 0)) {
        *kind = kBorderSolid;
        return err;
    }
    // An odd pattern repeats with on and off swapped: written twice it
    // keeps the first length on in every round.
    uint32_t count = n & 1 ? 2 * n : n;
    for (uint32_t i = 0; i < count; i++)
        dashes->lengths[i] = float(double(lengths[i % n]) * 65536.0 / 72.0);
    dashes->count = count;
    return Res_ok;
}

} // namespace

// The link area of annot for url (page coordinates through the page matrix).
int Pdf_Annot_makeLinkArea(PdfDoc *doc, PdfObj *annot, Edr_Node *page, const Url *url)
{
    float rect[4] = {0, 0, 0, 0};
    PdfObj *r = nullptr;
    int err = Pdf_Obj_dictGet(doc, "Rect", annot, &r);
    if (!err && !r)
        return Res_ok;
    if (!err)
        err = Pdf_Obj_getNumberArray(doc, r, 4, rect);
    if (err || !doc->pageAttrs)
        return err;
    float m[6];
    Pdf_Page_matrix(doc->pageAttrs, m);
    int32_t box[4] = {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    const float corners[4][2] = {
        {rect[0], rect[1]}, {rect[2], rect[1]}, {rect[2], rect[3]}, {rect[0], rect[3]}};
    // Each corner to the nearest device unit, halves upwards, on either
    // side of 0 alike (the page's y values are negative: a cut towards 0
    // would move those edges the other way from the x edges); held to the
    // range at its ends.
    auto nearest = [](double v) {
        v = std::floor(v + 0.5);
        return v >= 2147483647.0 ? INT32_MAX : v <= -2147483648.0 ? INT32_MIN : int32_t(v);
    };
    for (const auto &c : corners) {
        int32_t ix = nearest(double(m[0]) * c[0] + double(m[2]) * c[1] + m[4]);
        int32_t iy = nearest(double(m[1]) * c[0] + double(m[3]) * c[1] + m[5]);
        box[0] = ix < box[0] ? ix : box[0];
        box[1] = iy < box[1] ? iy : box[1];
        box[2] = ix > box[2] ? ix : box[2];
        box[3] = iy > box[3] ? iy : box[3];
    }
    // A link wholly outside the crop box is not shown and cannot be
    // tapped: it costs nothing, so that a page's links take memory in
    // proportion to what the page shows.
    const float *crop = doc->pageAttrs->cropBox;
    float shown[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; i++) {
        float x = crop[i & 1 ? 2 : 0], y = crop[i & 2 ? 3 : 1];
        float dx = m[0] * x + m[2] * y + m[4], dy = m[1] * x + m[3] * y + m[5];
        shown[0] = i == 0 || dx < shown[0] ? dx : shown[0];
        shown[1] = i == 0 || dy < shown[1] ? dy : shown[1];
        shown[2] = i == 0 || dx > shown[2] ? dx : shown[2];
        shown[3] = i == 0 || dy > shown[3] ? dy : shown[3];
    }
    if (float(box[2]) <= shown[0] || float(box[0]) >= shown[2] || float(box[3]) <= shown[1] ||
        float(box[1]) >= shown[3])
        return Res_ok;
    // A visible border (its width, one point when nothing says, in "C") is
    // a group of the same shape made before the link area.
    float border = 1;
    uint32_t kind = kBorderSolid;
    BorderDashes dashes{};
    err = readBorder(doc, annot, &border, &kind, &dashes);
    float c[3] = {0, 0, 0};
    PdfObj *colourObj = nullptr;
    if (!err)
        err = Pdf_Obj_dictGet(doc, "C", annot, &colourObj);
    if (!err && colourObj && colourObj->type == PdfObj_array && colourObj->value.arr &&
        colourObj->value.arr->count >= 3)
        err = Pdf_Obj_getNumberArray(doc, colourObj, 3, c);
    if (err)
        return err;
    double width = double(border) * 65536.0 / 72.0 + 0.5;
    if (width >= 1) {
        uint32_t colour = 0;
        for (int i = 0; i < 3; i++) {
            float v = c[i] > 1 ? 1 : c[i] < 0 ? 0 : c[i];
            colour |= uint32_t(v * 255 + 0.5f) << (8 * i);
        }
        uint32_t key = 0;
        err = borderStyle(doc, colour, width >= 2147483647.0 ? INT32_MAX : int32_t(width), &key);
        if (!err && key)
            err = addBorder(doc, page, box, key, kind, dashes);
        if (err)
            return err;
    }
    return makeArea(doc, page, box, url, kLinkStyle);
}

namespace {

// The URL of a link target: an internal destination, or text.
int linkTo(PdfDoc *doc, PdfObj *annot, Edr_Node *page, char16_t *text, int resolve)
{
    if (!text)
        return Res_ok;
    Url *url = nullptr, *base = nullptr;
    if (resolve && Edr_Doc_getUrl(doc->edrDoc, &base) == Res_ok && base)
        url = Url_resolveText(doc->context, text, base);
    else
        url = Url_new(text);
    Url_free(base);
    Mem_free(text);
    if (!url)
        return Res_noMemory;
    int err = Pdf_Annot_makeLinkArea(doc, annot, page, url);
    Url_free(url);
    return err;
}

// The bytes of a string object as a new 16-bit string (Latin-1), cut at
// the first line end and without leading white space, into *out; null
// when nothing is left. 0, or 1 when memory runs out.
int actionText(PdfObj *s, char16_t **out)
{
    *out = nullptr;
    if (!s || s->type != PdfObj_string || !s->value.str)
        return Res_ok;
    const uint8_t *b = PdfString_bytes(s->value.str);
    uint32_t n = s->value.str->length, start = 0, end = 0;
    while (end < n && b[end] != '\r' && b[end] != '\n')
        end++;
    while (start < end &&
           (b[start] == ' ' || b[start] == '\t' || b[start] == '\f' || b[start] == 0))
        start++;
    if (start == end)
        return Res_ok;
    char16_t *t = static_cast<char16_t *>(Mem_malloc((end - start + 1) * sizeof(char16_t)));
    if (!t)
        return Res_noMemory;
    for (uint32_t i = start; i < end; i++)
        t[i - start] = char16_t(b[i]);
    t[end - start] = 0;
    *out = t;
    return Res_ok;
}

} // namespace

int Pdf_Annot_linkAction(PdfDoc *doc, PdfObj *annot, Edr_Node *page)
{
    PdfObj *action = nullptr, *rect = nullptr, *kind = nullptr;
    int err = Pdf_Obj_dictGet(doc, "A", annot, &action);
    if (!err)
        err = Pdf_Obj_dictGet(doc, "Rect", annot, &rect);
    if (err || !action || !rect)
        return err;
    const char *s = nullptr;
    err = Pdf_Obj_dictGet(doc, "S", action, &kind);
    if (!err && kind)
        err = Pdf_Obj_getName(doc, kind, &s);
    if (err || !s)
        return err;
    PdfObj *v = nullptr;
    if (!std::strcmp(s, "URI")) {
        char16_t *text = nullptr;
        err = Pdf_Obj_dictGet(doc, "URI", action, &v);
        if (!err)
            err = actionText(v, &text);
        return err ? err : linkTo(doc, annot, page, text, 0);
    }
    if (!std::strcmp(s, "GoToR")) {
        err = Pdf_Obj_dictGet(doc, "F", action, &v);
        if (!err && v && (v->type == PdfObj_dict || v->type == PdfObj_stream))
            err = Pdf_Obj_dictGet(doc, "F", v, &v);
        char16_t *text = nullptr;
        if (!err)
            err = actionText(v, &text);
        return err ? err : linkTo(doc, annot, page, text, 1);
    }
    if (!std::strcmp(s, "GoTo")) {
        err = Pdf_Obj_dictGet(doc, "D", action, &v);
        if (!err && v && (v->type == PdfObj_name || v->type == PdfObj_string))
            err = namedDest(doc, v, &v);
        if (err || !v)
            return err;
        // An action's destination names its page; its view is not used.
        PdfObj *target = v;
        if (v->type == PdfObj_array && (err = Pdf_Obj_arrayGet(doc, 0, v, &target)) != Res_ok)
            return err;
        return linkTo(doc, annot, page, Pdf_Link_destToUrl(doc, target), 0);
    }
    return Res_ok;
}

namespace {

int annotation(PdfDoc *doc, PdfObj *annot, PdfInterp *interp, Edr_Node *page)
{
    PdfObj *v = nullptr;
    int32_t flags = 0;
    int err = Pdf_Obj_dictGet(doc, "F", annot, &v);
    if (!err && v)
        err = Pdf_Obj_getInt(doc, v, &flags);
    if (err || (flags & (kFlagInvisible | kFlagHidden | kFlagNoView)))
        return err;
    // An annotation in hidden optional content is not drawn.
    err = Pdf_Obj_dictGet(doc, "OC", annot, &v);
    if (err || (v && Pdf_Oc_isHidden(doc, v)))
        return err;
    PdfObj *ap = nullptr;
    err = Pdf_Obj_dictGet(doc, "AP", annot, &ap);
    if (!err && ap) {
        PdfObj *normal = nullptr;
        err = Pdf_Obj_dictGet(doc, "N", ap, &normal);
        if (!err && normal && normal->type == PdfObj_dict) {
            PdfObj *state = nullptr;
            const char *name = nullptr;
            err = Pdf_Obj_dictGet(doc, "AS", annot, &state);
            if (!err && state)
                err = Pdf_Obj_getName(doc, state, &name);
            PdfObj *chosen = nullptr;
            if (!err && name)
                err = Pdf_Obj_dictGet(doc, name, normal, &chosen);
            normal = chosen;
            if (!err && !normal)
                return Res_ok;
        }
        if (err)
            return err;
        if (!normal || normal->type != PdfObj_stream)
            return Res_ok;
        float rect[4];
        err = Pdf_Obj_dictGet(doc, "Rect", annot, &v);
        if (!err && !v)
            err = Res_pdfSyntax;
        if (!err)
            err = Pdf_Obj_getNumberArray(doc, v, 4, rect);
        // Borders collected before stay under this appearance.
        if (!err)
            err = flushBorders(doc, page);
        if (!err)
            err = Pdf_XObj_runForm(doc, interp, rect, normal);
        if (err)
            return err;
    }
    if (!doc->edrDoc)
        return Res_ok;
    err = Pdf_Out_flush(doc, interp);
    // The link's area and border stand where their rectangles are on the
    // page: the page's own origin is in force before them, also on a page
    // whose content drew nothing (without an origin set, their groups would
    // be placed by their own bounds).
    if (!err)
        err = Pdf_Out_setOrigin(interp, 0, 0);
    PdfObj *dest = nullptr;
    if (!err)
        err = Pdf_Obj_dictGet(doc, "Dest", annot, &dest);
    if (err)
        return err;
    if (!dest)
        return Pdf_Annot_linkAction(doc, annot, page);
    if (dest->type == PdfObj_name || dest->type == PdfObj_string) {
        err = namedDest(doc, dest, &dest);
        if (err || !dest)
            return err; // a destination that leads nowhere: this link is left out
    }
    if (dest->type != PdfObj_array && dest->type != PdfObj_dict)
        return Res_ok;
    return linkTo(doc, annot, page, Pdf_Link_destToUrl(doc, dest), 0);
}

} // namespace

int Pdf_Link_destView(PdfDoc *doc, PdfObj *dest, uint32_t number, char16_t out[6])
{
    if (!dest || dest->type != PdfObj_array || !dest->value.arr)
        return 1;
    uint32_t n = dest->value.arr->count;
    PdfObj *fit = nullptr;
    const char *name = nullptr;
    if (Pdf_Obj_arrayGet(doc, 1, dest, &fit) != Res_ok || !fit ||
        Pdf_Obj_getName(doc, fit, &name) != Res_ok)
        return 1;
    float v[4] = {0, 0, 0, 0};
    bool given[4] = {false, false, false, false};
    // An element that is no number (null) leaves its edge open; a number
    // gives it, negative ones too: a page's box may lie below its origin.
    auto numberAt = [&](uint32_t i, int edge) {
        PdfObj *o = nullptr;
        float f = 0;
        if (Pdf_Obj_arrayGet(doc, i, dest, &o) != Res_ok || !o ||
            Pdf_Obj_getNumber(doc, o, &f) != Res_ok)
            return;
        v[edge] = f;
        given[edge] = true;
    };
    // v: left, top, right, bottom in page space.
    if (n == 2 && (!std::strcmp(name, "Fit") || !std::strcmp(name, "FitB"))) {
    } else if (n == 3 && (!std::strcmp(name, "FitH") || !std::strcmp(name, "FitBH"))) {
        numberAt(2, 1);
    } else if (n == 3 && (!std::strcmp(name, "FitV") || !std::strcmp(name, "FitBV"))) {
        numberAt(2, 0);
    } else if (n == 5 && !std::strcmp(name, "XYZ")) {
        numberAt(2, 0);
        numberAt(3, 1);
    } else if (n == 6 && !std::strcmp(name, "FitR")) {
        numberAt(2, 0);
        numberAt(3, 3);
        numberAt(4, 2);
        numberAt(5, 1);
    } else {
        return 1;
    }
    // The destination page's box and rotation place the values.
    PdfPageAttrs attrs{};
    PdfPageAttrs *saved = doc->pageAttrs;
    doc->pageAttrs = &attrs;
    PdfObj *page = nullptr;
    int err = Pdf_Page_lookup(doc, number, &page);
    if (!err)
        err = Pdf_Page_readAttrs(doc, page);
    Pdf_Box_normalise(attrs.mediaBox);
    Pdf_Box_normalise(attrs.cropBox);
    if (!err && Pdf_Box_isEmpty(attrs.cropBox))
        Pdf_Box_copy(attrs.cropBox, attrs.mediaBox);
    if (!err && !Pdf_Box_isEmpty(attrs.mediaBox))
        Pdf_Box_clip(attrs.cropBox, attrs.mediaBox);
    float m[6];
    int32_t w = 0, h = 0;
    if (!err) {
        Pdf_Page_matrix(&attrs, m);
        Pdf_Page_size(&attrs, &w, &h);
    }
    Pdf_Res_popAll(doc);
    doc->pageAttrs = saved;
    if (err || w <= 0 || h <= 0)
        return 1;
    // Each edge through the page matrix: device x from the left edge, and
    // minus device y from the top. A turned page turns which device edge a
    // page edge becomes.
    int32_t edge[4] = {-1, -1, -1, -1}; // left, top, right, bottom
    for (int i = 0; i < 4; i++) {
        if (!given[i])
            continue;
        bool isX = i == 0 || i == 2, low = i == 0 || i == 3; // L and B are the low values
        double d = 0, size = 0;
        int slot = 0;
        if (isX && m[0] != 0) {
            d = double(m[0]) * v[i] + m[4];
            size = w;
            slot = (m[0] > 0) == low ? 0 : 2;
        } else if (isX) {
            d = -(double(m[1]) * v[i] + m[5]);
            size = h;
            slot = (m[1] > 0) == low ? 3 : 1;
        } else if (m[3] != 0) {
            d = -(double(m[3]) * v[i] + m[5]);
            size = h;
            slot = (m[3] > 0) == low ? 3 : 1;
        } else {
            d = double(m[2]) * v[i] + m[4];
            size = w;
            slot = (m[2] > 0) == low ? 0 : 2;
        }
        // Device offsets from the top-left corner, kept inside the page.
        edge[slot] = int32_t(d < 0 ? 0 : d > size ? size : d);
    }
    // The characters Pdf_fragmentRect reads back: the left offset, the
    // bottom's offset from the page bottom, the width and the height, each
    // in 94ths; a space leaves the right or top edge at the page's.
    // Rounded, so that an edge made of two characters (the right is the
    // left plus the width) is still within 1/94 of the page.
    auto ch = [](double offset, double extent) {
        int32_t c = int32_t(32.5 + offset * 94 / extent);
        return char16_t(c < 32 ? 32 : c > 126 ? 126 : c);
    };
    int32_t left = edge[0] < 0 ? 0 : edge[0], bottom = edge[3] < 0 ? h : edge[3];
    out[0] = u',';
    out[1] = ch(left, w);
    out[2] = ch(double(h) - bottom, h);
    out[3] = edge[2] < 0 ? u' ' : ch(double(edge[2]) - left, w);
    out[4] = edge[1] < 0 ? u' ' : ch(double(bottom) - edge[1], h);
    out[5] = 0;
    return 0;
}

void Pdf_Link_rotatePoint(const PdfPageAttrs *attrs, float *x, float *y)
{
    const float *b = attrs->cropBox;
    float w = b[2] - b[0], h = b[3] - b[1];
    float px = *x - b[0], py = *y - b[1];
    switch (attrs->rotate) {
    case 90:
    case -270:
        *x = py;
        *y = w - px;
        break;
    case 180:
    case -180:
        *x = w - px;
        *y = h - py;
        break;
    case 270:
    case -90:
        *x = h - py;
        *y = px;
        break;
    default:
        *x = px;
        *y = py;
        break;
    }
}

char16_t *Pdf_Link_destToUrl(PdfDoc *doc, PdfObj *dest)
{
    if (Pdf_Obj_resolve(doc, &dest) != Res_ok || !dest)
        return nullptr;
    PdfObj *page = dest;
    if (dest->type == PdfObj_array && Pdf_Obj_arrayGet(doc, 0, dest, &page) != Res_ok)
        return nullptr;
    // The page's anchor: an object that is no page of the document (the
    // page tree's root, the catalogue) has none and makes no link.
    char16_t *anchor = page ? Pdf_Page_anchorName(doc, page) : nullptr;
    if (!anchor)
        return nullptr;
    // The anchor is "page-" and the page number, which places the view.
    size_t length = 0;
    uint32_t number = 0;
    for (; anchor[length]; length++)
        if (length >= 5)
            number = number * 10 + uint32_t(anchor[length] - u'0');
    char16_t view[6];
    bool viewed = dest->type == PdfObj_array && Pdf_Link_destView(doc, dest, number, view) == 0;
    size_t total = 1 + length + (viewed ? 5 : 0);
    char16_t *text = static_cast<char16_t *>(Mem_malloc((total + 1) * sizeof(char16_t)));
    if (text) {
        text[0] = u'#';
        std::memcpy(text + 1, anchor, length * sizeof(char16_t));
        if (viewed)
            std::memcpy(text + 1 + length, view, 5 * sizeof(char16_t));
        text[total] = 0;
    }
    Mem_free(anchor);
    return text;
}

int Pdf_Page_loadAnnots(PdfDoc *doc, PdfObj *page, PdfInterp *interp, Edr_Node *group)
{
    PdfObj *annots = nullptr;
    int err = Pdf_Obj_dictGet(doc, "Annots", page, &annots);
    if (err || !annots || annots->type != PdfObj_array || !annots->value.arr)
        return err;
    uint32_t n = annots->value.arr->count;
    for (uint32_t i = 0; i < n && !err; i++) {
        PdfObj *a = nullptr;
        uint32_t before = doc->cachedCount;
        err = Pdf_Obj_arrayGet(doc, i, annots, &a);
        // The annotation parsed for this item alone (an unpinned object,
        // not cached before) is dropped once its nodes are made: a page of
        // thousands of links keeps one annotation dictionary at a time.
        PdfXrefEntry *parsed = !err && a && a->owner && a->owner->cached == a &&
                                       doc->cachedCount == before + 1 &&
                                       !(a->owner->flags & PdfXref_pinned)
                                   ? a->owner
                                   : nullptr;
        if (!err && a && a->type == PdfObj_dict)
            err = annotation(doc, a, interp, group);
        if (parsed && parsed->cached == a && !(parsed->flags & PdfXref_pinned)) {
            Pdf_Obj_release(doc, a);
            parsed->cached = nullptr;
            if (doc->cachedCount)
                doc->cachedCount--;
        }
        // An annotation that cannot be read is left out; the others and
        // the page go on. Running out of memory or a stop ends them.
        if (err != Res_ok && err != Res_noMemory && err != Res_stopRequested) {
            Pdf_Doc_warn(doc, PdfWarn_annotation);
            err = Res_ok;
        }
    }
    int flushed = flushBorders(doc, err ? nullptr : group);
    return err ? err : flushed;
}

void Pdf_fragmentApplyView(const int32_t *page, const char16_t *view, int32_t *out)
{
    int64_t left = page[0], top = page[1], right = page[2], bottom = page[3];
    uint64_t w = uint64_t(right - left), h = uint64_t(bottom - top);
    uint32_t c[4];
    for (int i = 0; i < 4; i++)
        c[i] = uint32_t(view[i]) - 32;
    int64_t l = left + int64_t(w * c[0] / 94);
    int64_t b = bottom - int64_t(h * c[1] / 94);
    int64_t r = view[2] == u' ' ? right : l + int64_t(w * c[2] / 94);
    int64_t t = view[3] == u' ' ? top : b - int64_t(h * c[3] / 94);
    auto clamp = [](int64_t v, int64_t lo, int64_t hi) {
        return int32_t(v < lo ? lo : v > hi ? hi : v);
    };
    out[0] = clamp(l, left, right);
    out[1] = clamp(t, top, bottom);
    out[2] = clamp(r, left, right);
    out[3] = clamp(b, top, bottom);
}

int Pdf_fragmentRect(Edr_Doc *doc, const char16_t *name, int32_t *rect)
{
    if (!rect)
        return Res_ok;
    rect[0] = rect[1] = rect[2] = rect[3] = 0;
    if (!doc || !name)
        return Res_ok;
    const char16_t *comma = name;
    while (*comma && *comma != u',')
        comma++;
    if (!*comma)
        return Res_ok;
    const char16_t *view = comma + 1;
    for (int i = 0; i < 4; i++)
        if (view[i] < u' ' || view[i] > u'~')
            return Res_ok;
    if (view[4])
        return Res_ok;
    // The fragment's own rectangle: the page the name before the comma
    // anchors.
    size_t n = size_t(comma - name);
    char16_t *anchor = static_cast<char16_t *>(Mem_malloc((n + 1) * sizeof(char16_t)));
    if (!anchor)
        return Res_noMemory;
    std::memcpy(anchor, name, n * sizeof(char16_t));
    anchor[n] = 0;
    // A page's group is named by its anchor only when asked, here.
    uint32_t number = 0;
    bool digits = n > 5 && std::memcmp(anchor, u"page-", 5 * sizeof(char16_t)) == 0;
    for (size_t i = 5; digits && i < n; i++) {
        digits = anchor[i] >= u'0' && anchor[i] <= u'9' && number < 100000000u;
        number = number * 10 + uint32_t(anchor[i] - u'0');
    }
    int err = digits ? Pdf_Page_nameAnchor(doc, number) : Res_ok;
    int32_t page[4] = {0, 0, 0, 0}, pageIndex = 0;
    if (!err)
        err = Edr_Web_fragmentRect(doc ? doc->app : nullptr, doc, anchor, page, &pageIndex);
    Mem_free(anchor);
    if (err)
        return err;
    Pdf_fragmentApplyView(page, view, rect);
    return Res_ok;
}
