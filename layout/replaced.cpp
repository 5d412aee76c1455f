// Replaced items: box items with borders and backgrounds, image items and
// their sizes, object items, replaced boxes in lines, labels and drawings.
#include "layout/replaced.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "layout/layerlist.h"
#include "core/container/obj.h"
#include "core/geom/matrix.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "core/style/prop.h"
#include "core/style/propids.h"
#include "core/style/proprecords.h"
#include "core/task/task.h"
#include "core/text/ustr.h"
#include "document/edr/doc.h"
#include "document/edr/node.h"
#include "document/style/style.h"
#include "document/style/styleread.h"
#include "fonts/fontdata.h"
#include "graphics/boxitem.h"
#include "graphics/clippath.h"
#include "graphics/image.h"
#include "graphics/bitmap.h"
#include "graphics/drawitem.h"
#include "graphics/imageitem.h"
#include "graphics/itemwalk.h"
#include "graphics/pagerec.h"
#include "graphics/path.h"
#include "graphics/pixelbuf.h"
#include "fonts/textitem.h"
#include "fonts/textrun.h"
#include "document/edr/webops.h"
#include "layout/block.h"
#include "layout/boxiter.h"
#include "layout/floatarea.h"
#include "layout/layout.h"
#include "layout/sections.h"
#include "layout/line.h"
#include "document/edr/page.h"
#include "document/manager/manager.h"
#include "platform/url/url.h"

namespace {

constexpr uint32_t kTypeLength = 2;
constexpr uint32_t kTypePercent = 7;
constexpr uint32_t kTypeList = 15;
constexpr int32_t kDefaultResolution = 96;
constexpr uint32_t kReplacedHtmlType = 227;    // the type code of web pages
constexpr uint32_t kReplacedImageButton = 144; // the form control kind of an image button

int32_t sat(int64_t v)
{
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v);
}

uint32_t packColour(const uint8_t c[4])
{
    return uint32_t(c[0]) | uint32_t(c[1]) << 8 | uint32_t(c[2]) << 16 | uint32_t(c[3]) << 24;
}

// An item's hidden flag from its style's visibility: hidden and collapse
// hide it, visible shows it, and any other value (unset, inherit) takes
// the box's flag, so the edges of a box inside a hidden one are hidden too.
bool hidden(const Edr_Style *style, uint32_t fallback)
{
    if (!style)
        return fallback != 0;
    return Edr_Style_testProp87(style, 1, fallback ? 1 : 0) != 0;
}

bool lengthOrPercent(const Edr_Style *style, uint32_t id)
{
    uint32_t t = style ? Edr_Style_get(style, id, nullptr) : 0;
    return t == kTypeLength || t == kTypePercent;
}

int32_t lineWidth(const LayoutBox *box)
{
    return sat(int64_t(box->block.lineRight) - box->block.lineLeft);
}

bool hasHandler(Edr_Node *group)
{
    Edr_Group *g = static_cast<Edr_Group *>(Edr_Node_payloadOrNull(group));
    return g && g->ext && g->ext->records;
}

// placeImageItem: the item was freed and its entry pushed back.
constexpr int kPushedBack = -1;
// placeImageItem: the item was freed, refitted to the line to nothing.
constexpr int kDropped = -2;

// The result of placing an image item for the line builder.
int lineResult(int r)
{
    return r == kPushedBack ? int(Layout_lineFull) : r == kDropped ? int(Res_ok) : r;
}

int32_t areaWidth(const LayoutBox *box)
{
    return box->availableWidth;
}

} // namespace

// ------------------------------------------------------------------ box items

int Layout_makeBoxItem(LayoutBox *box, Edr_Node *node, ObjHeader **item, Rect *rect,
                       Edr_Style *style, const Rect *content, const int32_t *borders,
                       const int32_t *paddings, int opaque, int keepEmpty)
{
    *item = nullptr;
    Rect_setEmpty(rect);
    static const int32_t none[4] = {0, 0, 0, 0};
    const int32_t *b = borders ? borders : none, *p = paddings ? paddings : none;
    // Edges are {top, bottom, left, right}.
    Rect padding{sat(int64_t(content->x0) - p[2]), sat(int64_t(content->y0) - p[1]),
                 sat(int64_t(content->x1) + p[3]), sat(int64_t(content->y1) + p[0])};
    Edr_StylePayload image{};
    if (style && Edr_Style_get(style, PropId_backgroundImageRef, &image) != 0 && box) {
        BoxBackground *bg = nullptr;
        int err = BoxBackground_create(style, int32_t(image.word), &padding, &bg);
        if (!err)
            err = BoxBackground_addItem(box, bg, 0);
        BoxBackground_free(bg);
        if (err)
            return err;
    }
    int32_t w = sat(int64_t(content->x1) - content->x0);
    int32_t h = sat(int64_t(content->y1) - content->y0);
    Rect extent{sat(-(int64_t(b[2]) + p[2])), sat(-(int64_t(b[1]) + p[1])),
                sat(int64_t(w) + b[3] + p[3]), sat(int64_t(h) + b[0] + p[0])};
    // The borders and background are read first: most inline elements
    // show neither, and then no item is made at all.
    BoxItemPart look{};
    BoxItemPart *part = &look;
    // Side properties: left 17, right 15, top 14, bottom 16.
    struct Side {
        uint32_t prop, slot;
        int32_t width;
    } sides[4] = {{PropId_borderLeftStyle, BoxBorder_x0, b[2]},
                  {PropId_borderRightStyle, BoxBorder_x1, b[3]},
                  {PropId_borderTopStyle, BoxBorder_y1, b[0]},
                  {PropId_borderBottomStyle, BoxBorder_y0, b[1]}};
    bool anyBorder = false;
    for (const Side &s : sides) {
        Edr_Border e{};
        if (style)
            // The result only says whether the side shows; the record is filled either way.
            (void)Edr_Style_getBorder(style, s.prop, &e);
        BoxBorder &out = part->borders[s.slot];
        out.style = e.kind;
        out.colour = packColour(e.colour);
        out.width = s.width;
        if (e.kind > BorderStyle_hidden && s.width > 0)
            anyBorder = true;
    }
    Edr_StylePayload list{};
    uint32_t colourAlpha = 0;
    if (style && Edr_Style_get(style, PropId_backgroundStops, &list) == kTypeList) {
        // The colour stops are painted in place of a colour.
        part->background.image = reinterpret_cast<void *>(list.word);
        colourAlpha = 0xFF;
    } else {
        uint8_t c[4] = {0, 0, 0, 0};
        if (style)
            Edr_Style_getWithFallback(style, PropId_backgroundColor, c, 17);
        if (opaque && c[3] == 0) {
            uint32_t white = 0;
            Pixel_namedColour(&white, 16);
            part->background.colour = white;
            colourAlpha = white >> 24;
        } else {
            part->background.colour = packColour(c);
            colourAlpha = c[3];
        }
    }
    if (colourAlpha == 0 && !anyBorder) {
        Edr_Node *first = node ? Edr_Node_firstChild(node) : nullptr;
        bool sized = lengthOrPercent(style, PropId_width) &&
                     lengthOrPercent(style, PropId_height) && !(first && Edr_Node_wrapsImage(node));
        bool handler =
            keepEmpty && node && Edr_Node_type(node) == Edr_NodeType_group && hasHandler(node);
        if (!sized && !handler)
            return Res_ok;
    }
    ObjHeader *o = BoxItem_create(&extent);
    if (!o)
        return Res_noMemory;
    *BoxItem_part(o) = look;
    if (hidden(style, box ? box->hiddenItems : 0))
        o->flags |= Obj_hidden;
    o->node = node;
    o->origin[0] = content->x0;
    o->origin[1] = content->y0;
    Rect_addItemBounds(rect, o, rect, nullptr);
    *item = o;
    return Res_ok;
}

// ---------------------------------------------------------------- objects

int Layout_makeObjectItem(LayoutBox *box, Edr_Node *node, Edr_Style *style, int32_t width,
                          int32_t height, const Point *origin, void *obj)
{
    Rect extent{0, 0, width, height};
    ObjHeader *o = BoxItem_create(&extent);
    if (!o)
        return Res_noMemory;
    if (hidden(style, box->hiddenItems))
        o->flags |= Obj_hidden;
    o->node = node;
    BoxItemPart *part = BoxItem_part(o);
    uint32_t black = 0;
    Pixel_namedColour(&black, 1);
    for (BoxBorder &b : part->borders)
        b.colour = black;
    part->background.colour = 0;
    o->spare = reinterpret_cast<uintptr_t>(obj); // the object it shows (not owned)
    if (origin) {
        o->origin[0] = origin->x;
        o->origin[1] = origin->y;
    } else {
        Layout_placeAtLimit(o, box->block.direction, &box->block.lineLeft, &box->block.lineRight, 0,
                            0);
    }
    LayerList_selectKey(box->layers, LayerList_normalKey);
    LayerList_append(box->layers, o);
    return Res_ok;
}

namespace {

// A sub-document shown in its parent's page: the item draws the first
// page of the node's child document inside its own box, cut at the box.
void replacedPlaceOnLine(LayoutBox *box, LineState *st, ObjHeader *item, int32_t leading,
                         int32_t trailing);

struct SubdocItemPart {
    Edr_Node *node; // the sub-document node (the item's node)
    Matrix scale;   // the page's scale into the box (identity when shown at its size)
};

// The child page's top-left corner goes to the box's (y grows upwards:
// the top is the larger y), the page scaled about that corner when it was
// shrunk to the line.
void subdocPageMatrix(const SubdocItemPart *part, const Rect &area, const int32_t bounds[4],
                      Matrix *m)
{
    *m = *Matrix_identity();
    m->tx = -bounds[0];
    m->ty = -bounds[3];
    Matrix_multiply(m, m, &part->scale);
    Matrix_translate(m, area.x0, area.y1);
}

int replacedSubdocDraw(EngineContext *context, ObjHeader *item, const Rect *, const Matrix *matrix,
                       const DrawTarget *target, const DrawFlags *flags, intptr_t extra)
{
    const SubdocItemPart *part = static_cast<const SubdocItemPart *>(Obj_part(item));
    Edr_Node *node = part->node;
    if ((item->flags & Obj_hidden) || !node || Edr_Node_type(node) != Edr_NodeType_subdoc ||
        !target || !target->bitmap)
        return Res_ok;
    Edr_SubdocNode *s = Edr_Node_subdocPayload(node);
    Edr_Doc *child = s ? s->child : nullptr;
    if (!child)
        return Res_ok;
    const Rect area = Obj_shownBox(item);
    // The box in device pixels bounds everything the child draws.
    const Point corners[4] = {
        {area.x0, area.y0}, {area.x0, area.y1}, {area.x1, area.y1}, {area.x1, area.y0}};
    Rect placed{}, clip{};
    uint32_t code = 0;
    if (ImageItem_orientation(corners, matrix, &placed, &code) != Res_ok)
        return Res_ok;
    Point offset{target->dx, target->dy};
    ImageItem_destRect(&placed, target->bitmap->scale, &offset, &clip);
    if (target->clip)
        Rect_intersect(&clip, target->clip);
    if (clip.x0 >= clip.x1 || clip.y0 >= clip.y1)
        return Res_ok;
    DrawTarget clipped = *target;
    clipped.clip = &clip;
    Edr_PageEntry *entry = nullptr;
    if (Edr_Page_findByIndex(&entry, child, 0, 0) != Res_ok || !entry)
        return Res_ok;
    int err = Res_ok;
    // The page's own colour fills the box first.
    if (const Edr_PageRec *first = Edr_Page_deref(entry); first && first->background[3])
        // A bitmap format without a fill routine keeps its pixels; the page still draws over it.
        (void)Bitmap_fillColourAlpha(target->bitmap,
                                     uint32_t(first->background[0]) |
                                         uint32_t(first->background[1]) << 8 |
                                         uint32_t(first->background[2]) << 16,
                                     first->background[3], &clip);
    for (Edr_PageRec *rec = Edr_Page_deref(entry); rec && !err; rec = rec->nextRec) {
        Matrix m;
        subdocPageMatrix(part, area, rec->bounds, &m);
        if (matrix)
            Matrix_multiply(&m, &m, matrix);
        Rect shown{rec->bounds[0], rec->bounds[1], rec->bounds[2], rec->bounds[3]};
        err = View_drawItemList(context, rec->objects, &shown, &m, &clipped, flags, extra);
    }
    Edr_Page_release(entry, 0);
    return err;
}

int replacedSubdocIdentify(EngineContext *, ObjHeader *, const Rect *, const Matrix *,
                           const DrawTarget *, const DrawFlags *, uint32_t *amount)
{
    if (amount)
        *amount = 0x10000;
    return Res_ok;
}

int replacedSubdocBounds(EngineContext *, ObjHeader *item, Rect *bounds)
{
    Rect r = Obj_shownBox(item);
    Rect_union(bounds, &r);
    return Res_ok;
}

const ObjItemOps kReplacedSubdocOps = {replacedSubdocDraw, replacedSubdocIdentify,
                                       replacedSubdocBounds};
const ObjClass kReplacedSubdocClass = {&kReplacedSubdocOps, int32_t(sizeof(SubdocItemPart)),
                                       nullptr, Obj_itemPlain};

} // namespace

int Layout_placeFrameDocument(LayoutBox *box, Edr_Node *frame, Edr_Style *style, const Rect *rect)
{
    Edr_Node *node = nullptr;
    for (Edr_Node *c = frame ? Edr_Node_firstChild(frame) : nullptr; c && !node;
         c = Edr_Node_nextSibling(c))
        if (Edr_Node_type(c) == Edr_NodeType_subdoc)
            node = c;
    if (!node || rect->x0 >= rect->x1 || rect->y0 >= rect->y1)
        return Res_ok;
    ObjHeader *o = Obj_create(&kReplacedSubdocClass, 0);
    if (!o)
        return Res_noMemory;
    SubdocItemPart *part = static_cast<SubdocItemPart *>(Obj_part(o));
    part->node = node;
    part->scale = *Matrix_identity();
    o->node = node;
    if (hidden(style, box->hiddenItems))
        o->flags |= Obj_hidden;
    Obj_setBox(o, rect);
    LayerList_selectKey(box->layers, LayerList_normalKey);
    LayerList_append(box->layers, o);
    return Res_ok;
}

// ------------------------------------------------------------------ frames

namespace {

// A frame's content as a page piece of its own: the box's items move into
// a piece over the padding box, linked first among the page's pieces and
// moving with the box's list, and an object item of the padding box's size
// shows the piece where the content stood.
int replacedFramePiece(LayoutBox *box, Edr_Node *node, Edr_Style *style, const Rect &inner,
                       const Rect &pad)
{
    Edr_PageRec *head = box->pageRecord;
    FramePieceRecord *record =
        static_cast<FramePieceRecord *>(Mem_calloc(1, sizeof(FramePieceRecord)));
    if (!record)
        return Res_noMemory;
    Edr_StylePayload v{};
    if (style && Edr_Style_get(style, PropId_boxRecord, &v) == PropType_boxRecord && v.word)
        std::memcpy(record->words, reinterpret_cast<const Prop18 *>(v.word)->words,
                    sizeof(record->words));
    record->width = sat(int64_t(inner.x1) - inner.x0);
    record->height = sat(int64_t(inner.y1) - inner.y0);
    Edr_PageRec *piece = nullptr;
    int err = PagePiece_create(&piece, head, nullptr);
    if (err) {
        Mem_free(record);
        return err;
    }
    piece->block = record;
    piece->bounds[0] = pad.x0;
    piece->bounds[1] = pad.y0;
    piece->bounds[2] = pad.x1;
    piece->bounds[3] = pad.y1;
    // Taking the items forgets what the list had registered: the piece is
    // registered after.
    ObjHeader *items = nullptr;
    (void)LayerList_takeItems(box->layers, &items);
    piece->objects = items;
    err = LayerList_addPiece(box->layers, piece);
    if (err) {
        // The content is lost with the page's layout, which fails.
        Edr_Page_freeRecords(piece);
        return err;
    }
    piece->nextRec = head->nextRec;
    head->nextRec = piece;
    const Point corner{pad.x0, pad.y0};
    return Layout_makeObjectItem(box, node, style, sat(int64_t(pad.x1) - pad.x0),
                                 sat(int64_t(pad.y1) - pad.y0), &corner, piece);
}

} // namespace

int Layout_placeFrame(LayoutBox *box, Edr_Node *node, Edr_Style *style, Rect *rect, int32_t width,
                      int32_t height)
{
    box->maxX = 0;
    box->minY = 0;
    const bool ownPiece = (box->block.boxFlags & BoxFlag_frame) != 0;
    if (ownPiece) {
        // The clamp always answers; only a width the style gives counts
        // (none would leave the frame 0 wide).
        const uint32_t given = style ? Edr_Style_get(style, PropId_width, nullptr) : 0;
        int32_t w = 0;
        if (given == 0 || given == KwId_auto ||
            !Edr_Style_clampProp90(style, &w, 0, box->availableWidth))
            w = std::min(box->availableWidth, lineWidth(box));
        width = w;
    }
    if (width >= 0)
        rect->x1 = sat(int64_t(rect->x0) + width);
    if (height >= 0)
        rect->y0 = sat(int64_t(rect->y1) - height);
    if (!box->layers || !LayerList_hasItems(box->layers))
        return Res_ok;
    const int32_t *p = box->block.padding; // {top, bottom, left, right}
    const Rect pad{sat(int64_t(rect->x0) - p[2]), sat(int64_t(rect->y0) - p[1]),
                   sat(int64_t(rect->x1) + p[3]), sat(int64_t(rect->y1) + p[0])};
    // Without a page being filled (a measuring pass) there is no chain to
    // take a piece: the content is cut at the padding box instead.
    if (ownPiece && box->pageRecord)
        return replacedFramePiece(box, node, style, *rect, pad);
    return LayerList_clipToRect(box->layers, &pad, 0);
}

namespace {

// The sub-document's first page has come: its parent lays out again and
// takes the page's size.
void replacedSubdocSized(Edr_Doc *child)
{
    Edr_Doc_nudgeParent(child);
}

// Asks a sub-document without a page for one, without waiting: its manager
// lays it out, and the size watch tells the parent once the first page has
// a size other than the 0 by 0 the parent used. A pass of its own is asked
// for every time, so that a page published just before the watch was set
// is still seen.
void replacedRequestSubdocPage(Edr_Doc *child)
{
    Edr_Mgr_setSizeWatch(child, replacedSubdocSized, 0, 0);
    // A pass that cannot be scheduled now is asked for again by the
    // parent's next layout.
    (void)Edr_Mgr_queueChange(child);
}

} // namespace

void Layout_subdocSize(Edr_Node *node, int32_t out[2])
{
    out[0] = out[1] = 0;
    if (!node || Edr_Node_type(node) != Edr_NodeType_subdoc)
        return;
    Edr_SubdocNode *s = Edr_Node_subdocPayload(node);
    Edr_Doc *child = s ? s->child : nullptr;
    if (!child)
        return;
    // The first page's size; a sub-document without pages yet is 0 by 0
    // and is asked to lay out.
    int32_t key = -1;
    uint32_t kind = 0;
    if (Edr_Page_getKeyByIndex(&key, &kind, child, 0) != Res_ok) {
        replacedRequestSubdocPage(child);
        return;
    }
    Edr_PageEntry *entry = nullptr;
    if (Edr_Page_find(&entry, child, key, kind, 0) != Res_ok || !entry) {
        replacedRequestSubdocPage(child);
        return;
    }
    Edr_PageRec *rec = Edr_Page_deref(entry);
    out[0] = sat(int64_t(rec->bounds[2]) - rec->bounds[0]);
    out[1] = sat(int64_t(rec->bounds[3]) - rec->bounds[1]);
    Edr_Page_release(entry, 0);
}

int Layout_subdocItemMatrix(const ObjHeader *item, const int32_t pageBounds[4], Matrix *out)
{
    if (!item || item->cls != &kReplacedSubdocClass)
        return 0;
    subdocPageMatrix(static_cast<const SubdocItemPart *>(Obj_part(const_cast<ObjHeader *>(item))),
                     Obj_shownBox(item), pageBounds, out);
    return 1;
}

void Layout_scaleToFit(int32_t target, int32_t *width, int32_t *height, Matrix *matrix)
{
    if (*width == 0 || *height == 0)
        return;
    int32_t newHeight = sat(int64_t(*height) * target / *width);
    if (matrix) {
        *matrix = *Matrix_identity();
        matrix->a = sat((int64_t(target) << 16) / *width);
        matrix->d = sat((int64_t(newHeight) << 16) / *height);
    }
    *width = target;
    *height = newHeight;
}

int Layout_placeObject(LayoutBox *box, LineState *st, IterEntry *entry, Edr_Node *node)
{
    // A page laid out without pages shows a sub-document as a page of its
    // own in its section list, between the section pages before and after.
    if (box->flowMode == 3)
        return box->sources && node && Edr_Node_type(node) == Edr_NodeType_subdoc
                   ? Edr_Sect_addSubdoc(box, node)
                   : int(Res_ok);
    Edr_Style *style = entry->style;
    int32_t w = Replaced_defaultWidth, h = Replaced_defaultHeight;
    bool scalable = true;
    if ((style && Edr_Style_get(style, PropId_display, nullptr) == KwId_frameBox) ||
        box->flowMode) {
        int32_t size[2];
        Layout_subdocSize(node, size);
        w = size[0];
        h = size[1];
    } else if (style) {
        int32_t region = box->pageRect[1] == Layout_unset
                             ? 0
                             : sat(int64_t(box->pageRect[3]) - box->pageRect[1]);
        // An unset or unusable property leaves the value set above.
        (void)Edr_Style_getMeasure(style, PropId_width, &w, box->availableWidth);
        (void)Edr_Style_getMeasure(style, PropId_height, &h, region);
    }
    int32_t band = lineWidth(box);
    Matrix m = *Matrix_identity();
    if (w > band) {
        if (band < box->availableWidth && entry->rewinds < Replaced_maxRewinds) {
            // Tried again on the next line.
            if (st && st->iter)
                BoxIter_rewindTo(st->iter, entry);
            return Layout_lineFull;
        }
        if (box->flowMode && scalable)
            Layout_scaleToFit(band, &w, &h, &m);
        else if (box->flowMode)
            w = band;
    }
    if (st && node && Edr_Node_type(node) == Edr_NodeType_subdoc) {
        // On the line, as tall as it is, drawing its document.
        ObjHeader *o = Obj_create(&kReplacedSubdocClass, 0);
        if (!o)
            return Res_noMemory;
        SubdocItemPart *part = static_cast<SubdocItemPart *>(Obj_part(o));
        part->node = node;
        part->scale = m;
        o->node = node;
        if (hidden(style, box->hiddenItems))
            o->flags |= Obj_hidden;
        Rect r{0, 0, w, h};
        Obj_setBox(o, &r);
        replacedPlaceOnLine(box, st, o, 0, 0);
        return Res_ok;
    }
    Point at{box->block.direction == KwId_rtl ? sat(int64_t(box->block.lineRight) - w)
                                              : box->block.lineLeft,
             0};
    int err = Layout_makeObjectItem(box, node, style, w, h, &at, node);
    if (!err) {
        if (box->block.direction == KwId_rtl)
            box->block.lineRight = at.x;
        else
            box->block.lineLeft = sat(int64_t(at.x) + w);
    }
    return err;
}

// ----------------------------------------------------------------- images

namespace {

// A web page's picture is as many CSS pixels (96 an inch) as it has
// pixels, whatever resolution the file records.
bool replacedWebPicture(const ObjHeader *item)
{
    Edr_Node *node = item ? item->node : nullptr;
    if (!node || Edr_Node_type(node) != Edr_NodeType_image)
        return false;
    const Edr_ImageNode *im = Edr_Node_imagePayload(node);
    return im && im->owner && Edr_Doc_getTypeCode(im->owner) == kReplacedHtmlType;
}

} // namespace

int Layout_imageNaturalSize(ObjHeader *item, int32_t *width, int32_t *height)
{
    *width = *height = 0;
    ImageItemPart *part = ImageItem_part(item);
    if (!part)
        return Layout_cannotMeasure;
    if (part->kind == ImageItem_handleKind && !part->handle) {
        // A picture record: its size is in layout units already.
        *width = part->width;
        *height = part->height;
    } else {
        int32_t w = 0, h = 0, res = 0, scale = 0;
        uint32_t flags = 0;
        if (ImageItem_getInfo(item, 0, &w, &h, &res, &scale, &flags) != Res_ok)
            return Layout_cannotMeasure;
        if (res <= 0 || replacedWebPicture(item))
            res = kDefaultResolution;
        *width = sat((int64_t(w) << 16) / res);
        *height = sat((int64_t(h) << 16) / res);
    }
    return *width < 1 || *height < 1 ? int(Layout_cannotMeasure) : int(Res_ok);
}

int Layout_measureImageItem(ObjHeader *item)
{
    int32_t w = 0, h = 0;
    int err = Layout_imageNaturalSize(item, &w, &h);
    if (err)
        return err;
    Rect r{0, 0, w, h};
    Obj_setBox(item, &r);
    return Res_ok;
}

namespace {

int finishImageItem(LayoutBox *box, ObjHeader *o, IterEntry *entry, ObjHeader **item)
{
    if (const Edr_Style *style = entry->style) {
        int32_t opacity = 0;
        if (Edr_Style_getKeyword(style, PropId_linkTarget, &opacity))
            ImageItem_part(o)->alpha = uint32_t(std::clamp(opacity, 0, 255));
    }
    if (hidden(entry->style, box ? box->hiddenItems : 0))
        o->flags |= Obj_hidden;
    o->node = entry->node;
    int err = Layout_measureImageItem(o);
    if (err) {
        Obj_destroy(o);
        return err;
    }
    *item = o;
    return Res_ok;
}

} // namespace

int Layout_makeImageItem(LayoutBox *box, ObjHeader **item, IterEntry *entry)
{
    *item = nullptr;
    Edr_PictureNode *pic = static_cast<Edr_PictureNode *>(Edr_Node_payloadOrNull(entry->node));
    if (!pic || !pic->record)
        return Layout_cannotMeasure;
    ObjHeader *o = ImageItem_create(nullptr);
    if (!o)
        return Res_noMemory;
    ImageItemPart *part = ImageItem_part(o);
    part->kind = ImageItem_handleKind;
    part->width = sat(pic->record->words[0]);
    part->height = sat(pic->record->words[1]);
    return finishImageItem(box, o, entry, item);
}

int Layout_makeDocImageItem(LayoutBox *box, ObjHeader **item, IterEntry *entry)
{
    *item = nullptr;
    Edr_ImageNode *im = Edr_Node_imagePayload(entry->node);
    if (!im || !im->image || !Image_isUsable(im->image))
        return Layout_cannotMeasure;
    ObjHeader *o = ImageItem_create(nullptr);
    if (!o)
        return Res_noMemory;
    ImageItemPart *part = ImageItem_part(o);
    part->kind = ImageItem_handleKind;
    part->handle = im->image; // lent: the node keeps it
    return finishImageItem(box, o, entry, item);
}

int Layout_makeImageNodeItem(LayoutBox *box, ObjHeader **item, IterEntry *entry)
{
    *item = nullptr;
    switch (Edr_Node_type(entry->node)) {
    case Edr_NodeType_picture: return Layout_makeImageItem(box, item, entry);
    case Edr_NodeType_image: return Layout_makeDocImageItem(box, item, entry);
    default: return Res_ok;
    }
}

int Layout_sizeImage(EngineContext *, ObjHeader *item, int32_t width, int32_t height)
{
    int32_t nw = 0, nh = 0;
    int err = Layout_imageNaturalSize(item, &nw, &nh);
    if (err)
        return err;
    int32_t w = nw, h = nh;
    if (width > 0 && height > 0) {
        w = width;
        h = height;
    } else if (width > 0) {
        w = width;
        h = sat(int64_t(nh) * width / nw);
    } else if (height > 0) {
        h = height;
        w = sat(int64_t(nw) * height / nh);
    }
    if (width > 0)
        w = std::min(w, width);
    if (height > 0)
        h = std::min(h, height);
    if (w <= 0 || h <= 0)
        return Layout_cannotMeasure;
    // The box is in the item's own units: an item's matrix maps it when
    // the item is drawn and bounded, so it is not mapped here.
    Rect r{0, 0, w, h};
    Obj_setBox(item, &r);
    return Res_ok;
}

int Layout_applyImageSize(LayoutBox *box, Edr_Style *style, ObjHeader *item, int32_t target,
                          int ignoreArea)
{
    int32_t nw = 0, nh = 0;
    int err = Layout_imageNaturalSize(item, &nw, &nh);
    if (err)
        return err;
    int32_t reference = ignoreArea ? int32_t(0x80000000) : areaWidth(box);
    int32_t w = -1, h = -1;
    if (style) {
        // An unset or unusable property leaves the value set above.
        (void)Edr_Style_getMeasure(style, PropId_width, &w, reference);
        (void)Edr_Style_getMeasure(style, PropId_height, &h, reference);
    }
    if (w < 0)
        w = -1;
    if (h < 0)
        h = -1;
    if (target > 0) {
        int32_t fromW = w > 0 ? w : nw;
        int32_t fromH = h > 0 ? h : nh;
        h = sat(int64_t(fromH) * target / fromW);
        w = target;
    }
    return Layout_sizeImage(box ? box->context : nullptr, item, w, h);
}

int Layout_fitImageToBand(LayoutBox *box, ObjHeader *item, Edr_Style *style, int32_t insets)
{
    Mem_free(item->matrix);
    item->matrix = nullptr;
    int err = Layout_measureImageItem(item);
    if (!err)
        err = Layout_applyImageSize(box, style, item, sat(int64_t(lineWidth(box)) - insets), 0);
    return err;
}

int Layout_setItemTransform(LayoutBox *, ObjHeader *item, const Matrix *matrix)
{
    if (!item->matrix) {
        item->matrix = static_cast<Matrix *>(Mem_malloc(sizeof(Matrix)));
        if (!item->matrix)
            return Res_noMemory;
        *item->matrix = *matrix;
    } else {
        Matrix_multiply(item->matrix, item->matrix, matrix);
    }
    // Measured again at its own size: the box stays in the item's own
    // units, which the matrix maps wherever the item is drawn or bounded.
    if (ImageItem_is(item)) {
        Rect r = Obj_box(item);
        return Layout_sizeImage(nullptr, item, sat(int64_t(r.x1) - r.x0),
                                sat(int64_t(r.y1) - r.y0));
    }
    return Res_ok;
}

namespace {

// Sets a placed item at the line's leading or trailing limit and adds it to
// the line being built, or to the box's normal layer outside a line.
void replacedPlaceOnLine(LayoutBox *box, LineState *st, ObjHeader *item, int32_t leading,
                         int32_t trailing)
{
    uint32_t dir = st ? st->direction : box->block.direction;
    Layout_placeAtLimit(item, dir, &box->block.lineLeft, &box->block.lineRight, leading, trailing);
    if (st)
        LayerList_append(st->reverse ? st->reverse : st->line, item);
    else {
        LayerList_selectKey(box->layers, LayerList_normalKey);
        LayerList_append(box->layers, item);
    }
}

// An image item on the line, with the wide-image rules: pushed back to
// the next line while the line is short of the full width, refitted in
// the reflowing modes, else placed and the line ended. kDropped when the
// refit leaves nothing to show: the item is freed and must not be used.
int placeImageItem(LayoutBox *box, LineState *st, IterEntry *entry, ObjHeader *item,
                   Edr_Style *style, int32_t leading, int32_t trailing)
{
    int result = Res_ok;
    Rect r = Obj_box(item);
    int64_t need = int64_t(r.x1) - r.x0 + leading + trailing;
    if (need > lineWidth(box)) {
        if (lineWidth(box) < box->availableWidth && entry->rewinds < Replaced_maxRewinds) {
            Obj_destroy(item);
            if (st && st->iter)
                BoxIter_rewindTo(st->iter, entry);
            return kPushedBack;
        }
        if (box->flowMode) {
            int err = Layout_fitImageToBand(box, item, style, sat(int64_t(leading) + trailing));
            if (err) {
                Obj_destroy(item);
                return err == Layout_cannotMeasure ? kDropped : err;
            }
        } else {
            result = Layout_lineFull;
        }
    }
    replacedPlaceOnLine(box, st, item, leading, trailing);
    return result;
}

// True when the image node will show no picture: its load ended without
// one, or it had nothing to load.
bool replacedImageFailed(Edr_Node *image)
{
    if (!image || Edr_Node_type(image) != Edr_NodeType_image)
        return false;
    const Edr_ImageNode *im = Edr_Node_imagePayload(image);
    if (!im)
        return false;
    if (im->image)
        return !Image_isUsable(im->image);
    const Url *url = im->imageUrl;
    bool nothingToLoad =
        !url || ((!url->path || !url->path[0]) && (!url->host || !url->host[0]) && !url->data);
    return nothingToLoad || (im->loadState & 7) == 1;
}

// Destroys a chain of items linked by their next words.
void replacedDestroyChain(ObjHeader *first)
{
    while (first) {
        ObjHeader *next = Obj_next(first);
        Obj_destroy(first);
        first = next;
    }
}

// The alternative text of a picture whose width and height are given takes
// the picture's place: a box of that size on the line, the text set at its
// top left and cut at its edges (a clip group of the box holding the text
// item), so that it never runs into what stands beside or below the
// picture. text may be a chain of items, one per line of the text, each
// set under the one before. The text items are destroyed when they are not
// placed. kPushedBack when the box goes to the next line (entry is where
// the line resumes).
int replacedPlaceAltBox(LayoutBox *box, LineState *st, IterEntry *entry, ObjHeader *text,
                        int32_t width, int32_t height, int32_t leading, int32_t trailing)
{
    // As a picture: pushed back to the next line while the line is short
    // of the full width.
    const int64_t need = int64_t(width) + leading + trailing;
    if (need > lineWidth(box) && st && st->iter && lineWidth(box) < box->availableWidth &&
        entry->rewinds < Replaced_maxRewinds) {
        replacedDestroyChain(text);
        BoxIter_rewindTo(st->iter, entry);
        return kPushedBack;
    }
    const Rect place{0, 0, width, height};
    Path *path = nullptr;
    int err = Path_create(&path, 0x10000);
    if (!err)
        err = Path_addRect(path, &place);
    if (err) {
        Path_destroy(path);
        replacedDestroyChain(text);
        return err;
    }
    ClipPath *clip = nullptr;
    if ((err = ClipPath_create(path, &clip)) != Res_ok) { // takes the path, failing or not
        replacedDestroyChain(text);
        return err;
    }
    ObjHeader *group = nullptr;
    err = ClipGroup_create(clip, 0, 0, 0, &group);
    ClipPath_release(clip);
    if (err) {
        replacedDestroyChain(text);
        return err;
    }
    group->node = text->node;
    Obj_setBox(group, &place);
    // The text's first line starts at the top of the box, which sits on the
    // baseline as the picture would; each further line starts where the
    // one above it ends.
    int64_t top = height;
    for (ObjHeader *line = text; line; line = Obj_next(line)) {
        Rect t = Obj_box(line);
        const int32_t dy = sat(top - t.y1);
        top -= int64_t(t.y1) - t.y0;
        t = Rect{t.x0, sat(int64_t(t.y0) + dy), t.x1, sat(int64_t(t.y1) + dy)};
        Obj_setBox(line, &t);
    }
    Obj_setChildren(group, text);
    replacedPlaceOnLine(box, st, group, leading, trailing);
    // The group's box now stands where the line put it; its clip and its
    // text move there with it.
    const int32_t dx = Obj_box(group).x0;
    static_cast<ClipGroupPart *>(Obj_part(group))->dx = dx;
    for (ObjHeader *line = text; line; line = Obj_next(line)) {
        Rect t = Obj_box(line);
        t = Rect{sat(int64_t(t.x0) + dx), t.y0, sat(int64_t(t.x1) + dx), t.y1};
        Obj_setBox(line, &t);
    }
    return Res_ok;
}

// An empty box of the element's size for group, placed on the line (or
// in the box's layers outside a line).
int replacedPlaceSizedBox(LayoutBox *box, LineState *st, Edr_Node *group, Edr_Style *style,
                          int32_t width, int32_t height, int32_t leading, int32_t trailing)
{
    const Rect place{0, 0, width, height};
    ObjHeader *o = BoxItem_create(&place);
    if (!o)
        return Res_noMemory;
    if (hidden(style, box->hiddenItems))
        o->flags |= Obj_hidden;
    o->node = group;
    replacedPlaceOnLine(box, st, o, leading, trailing);
    return Res_ok;
}

// A picture that cannot be shown and has no alternative text keeps the
// width and height it is given: an empty box of that size on the line, so
// that what stands beside and below it stays where it would be with the
// picture. kPushedBack when the box goes to the next line.
int replacedPlaceEmptyBox(LayoutBox *box, LineState *st, IterEntry *entry, Edr_Node *group,
                          Edr_Style *style, int32_t width, int32_t height, int32_t leading,
                          int32_t trailing)
{
    const int64_t need = int64_t(width) + leading + trailing;
    if (need > lineWidth(box) && st && st->iter && lineWidth(box) < box->availableWidth &&
        entry->rewinds < Replaced_maxRewinds) {
        BoxIter_rewindTo(st->iter, entry);
        return kPushedBack;
    }
    return replacedPlaceSizedBox(box, st, group, style, width, height, leading, trailing);
}

// The text item of the first count characters of a picture's alternative
// text, which owns its copy of them; *item stays null when the line
// builder makes none.
int replacedAltItem(LayoutBox *box, Edr_Style *style, Edr_Node *group, const char16_t *alt,
                    size_t count, ObjHeader **item)
{
    *item = nullptr;
    char16_t *copy = Ustr_dupN(alt, count);
    if (!copy)
        return Res_noMemory;
    int err = Layout_makeTextItem(box, style, group, copy, 0, uint32_t(Ustr_len(copy)), item);
    if (err || !*item) {
        Mem_free(copy);
        return err;
    }
    (*item)->block = copy;
    (*item)->flags |= Obj_ownsData;
    // A text the line builder could not measure counts as no width.
    Rect r = Obj_box(*item);
    if (r.x1 == 0x7FFFFFFF) {
        r.x1 = r.x0;
        Obj_setBox(*item, &r);
    }
    return Res_ok;
}

int32_t replacedItemWidth(const ObjHeader *item)
{
    const Rect r = Obj_box(item);
    return r.x1 > r.x0 ? sat(int64_t(r.x1) - r.x0) : 0;
}

// The end of the word that starts at or after from (spaces before it
// skipped): the index of the space after it or the text's length.
size_t replacedWordEnd(const char16_t *text, size_t length, size_t from)
{
    while (from < length && text[from] == u' ')
        from++;
    while (from < length && text[from] != u' ')
        from++;
    return from;
}

// Sets the alternative text in lines no wider than limit, broken at its
// spaces as running text is; a word wider than the limit stands on a line
// of its own. *first gets the lines' text items chained in order, *width
// the widest line's width and *height the lines' total height.
int replacedAltLines(LayoutBox *box, Edr_Style *style, Edr_Node *group, const char16_t *alt,
                     int32_t limit, ObjHeader **first, int32_t *width, int32_t *height)
{
    *first = nullptr;
    *width = *height = 0;
    const size_t length = Ustr_len(alt);
    ObjHeader *last = nullptr;
    size_t at = 0;
    while (at < length) {
        while (at < length && alt[at] == u' ')
            at++;
        if (at == length)
            break;
        size_t end = replacedWordEnd(alt, length, at);
        ObjHeader *line = nullptr;
        int err = replacedAltItem(box, style, group, alt + at, end - at, &line);
        // The line takes words while they fit. A line's width grows with
        // its words, so the words it takes are found by trying twice as
        // many each time and then halving the step between the last count
        // that fitted and the first that did not: each try measures the
        // line from its start, and a long text of narrow words would take
        // a measure per word otherwise (the square of the words a line
        // holds).
        size_t step = 1;
        bool over = false; // a count of end + step words did not fit
        while (!err && line && end < length && step > 0) {
            size_t next = end;
            for (size_t k = 0; k < step; k++) {
                const size_t after = replacedWordEnd(alt, length, next);
                if (after == next)
                    break;
                next = after;
            }
            if (next == end) // no word after end: the line ends here
                break;
            ObjHeader *longer = nullptr;
            err = replacedAltItem(box, style, group, alt + at, next - at, &longer);
            if (err)
                break;
            if (!longer || replacedItemWidth(longer) > limit) {
                if (longer)
                    Obj_destroy(longer);
                over = true;
                step /= 2;
                continue;
            }
            Obj_destroy(line);
            line = longer;
            end = next;
            if (over)
                step /= 2;
            else
                step *= 2;
        }
        if (err || !line) {
            if (line)
                Obj_destroy(line);
            replacedDestroyChain(*first);
            *first = nullptr;
            return err;
        }
        if (last)
            Obj_setNext(last, line);
        else
            *first = line;
        last = line;
        *width = std::max(*width, replacedItemWidth(line));
        const Rect r = Obj_box(line);
        *height = sat(int64_t(*height) + (int64_t(r.y1) - r.y0));
        at = end;
    }
    return Res_ok;
}

// A picture that cannot be shown is replaced by its element's
// alternative text (the group's text), set on the line like a word; inside
// the picture's box when the picture's width and height are given.
int replacedPlaceAltText(LayoutBox *box, LineState *st, IterEntry *entry, Edr_Node *group,
                         Edr_Node *image, Edr_Style *style, int32_t leading, int32_t trailing)
{
    if (!replacedImageFailed(image) || !group || Edr_Node_type(group) != Edr_NodeType_group)
        return Res_ok;
    const Edr_Group *g = Edr_Node_group(group);
    const char16_t *alt = g && g->ext ? g->ext->text : nullptr;
    int32_t w = 0, h = 0;
    const bool sized = style && Edr_Style_getLength(style, PropId_width, &w) &&
                       Edr_Style_getLength(style, PropId_height, &h) && w > 0 && h > 0;
    if (!alt || !alt[0])
        return sized ? replacedPlaceEmptyBox(box, st, entry, group, style, w, h, leading, trailing)
                     : Res_ok;
    ObjHeader *item = nullptr;
    int err = replacedAltItem(box, style, group, alt, Ustr_len(alt), &item);
    if (err || !item)
        return err;
    if (sized)
        return replacedPlaceAltBox(box, st, entry, item, w, h, leading, trailing);
    // A text wider than the box's lines is set in lines of the box's width,
    // broken at its spaces, and stands on the line as one box that holds
    // them all.
    const int32_t limit = std::max(box->availableWidth, 0);
    if (replacedItemWidth(item) > limit) {
        ObjHeader *lines = nullptr;
        int32_t linesWidth = 0, linesHeight = 0;
        err = replacedAltLines(box, style, group, alt, limit, &lines, &linesWidth, &linesHeight);
        if (err || !lines) {
            replacedDestroyChain(lines);
            Obj_destroy(item);
            return err;
        }
        if (Obj_next(lines)) {
            Obj_destroy(item);
            return replacedPlaceAltBox(box, st, entry, lines, linesWidth, linesHeight, leading,
                                       trailing);
        }
        replacedDestroyChain(lines);
    }
    // As a word: pushed back to the next line while the line is short of
    // the room the text needs.
    const int64_t need = int64_t(replacedItemWidth(item)) + leading + trailing;
    if (need > lineWidth(box) && st && st->iter && lineWidth(box) < box->availableWidth &&
        entry->rewinds < Replaced_maxRewinds) {
        Obj_destroy(item);
        BoxIter_rewindTo(st->iter, entry);
        return kPushedBack;
    }
    replacedPlaceOnLine(box, st, item, leading, trailing);
    return Res_ok;
}

// The widths that replacedPlaceAltText gives a picture that cannot be
// shown: its given width when it has one, else its alternative text's
// whole width (*width) and its widest word's (*narrowest), the narrowest
// the text can be set in lines; 0 when it shows nothing.
int replacedAltWidth(LayoutBox *box, Edr_Node *group, Edr_Node *image, Edr_Style *style,
                     int32_t *width, int32_t *narrowest)
{
    *width = *narrowest = 0;
    if (!replacedImageFailed(image) || !group || Edr_Node_type(group) != Edr_NodeType_group)
        return Res_ok;
    int32_t w = 0, h = 0;
    if (style && Edr_Style_getLength(style, PropId_width, &w) &&
        Edr_Style_getLength(style, PropId_height, &h) && w > 0 && h > 0) {
        *width = *narrowest = w;
        return Res_ok;
    }
    const Edr_Group *g = Edr_Node_group(group);
    const char16_t *alt = g && g->ext ? g->ext->text : nullptr;
    if (!alt || !alt[0])
        return Res_ok;
    ObjHeader *item = nullptr;
    const size_t length = Ustr_len(alt);
    int err = replacedAltItem(box, style, group, alt, length, &item);
    if (err || !item)
        return err;
    *width = replacedItemWidth(item);
    Obj_destroy(item);
    for (size_t at = 0; at < length;) {
        while (at < length && alt[at] == u' ')
            at++;
        const size_t end = replacedWordEnd(alt, length, at);
        if (end == at)
            break;
        ObjHeader *word = nullptr;
        if ((err = replacedAltItem(box, style, group, alt + at, end - at, &word)) != Res_ok)
            return err;
        if (word) {
            *narrowest = std::max(*narrowest, replacedItemWidth(word));
            Obj_destroy(word);
        }
        at = end;
    }
    *narrowest = std::min(*narrowest, *width);
    return Res_ok;
}

} // namespace

int Layout_placeImage(LayoutBox *box, LineState *st, IterEntry *entry)
{
    ObjHeader *item = nullptr;
    int err = Layout_makeImageNodeItem(box, &item, entry);
    if (!err && item)
        err = Layout_applyImageSize(box, entry->style, item, 0, 0);
    if (err || !item) {
        if (item)
            Obj_destroy(item);
        if (err == Layout_cannotMeasure || !err) {
            int r = replacedPlaceAltText(box, st, entry, Edr_Node_parent(entry->node), entry->node,
                                         entry->style, 0, 0);
            return r == kPushedBack ? Layout_lineFull : r;
        }
        return err;
    }
    return lineResult(placeImageItem(box, st, entry, item, entry->style, 0, 0));
}

int Layout_placeImageBox(LayoutBox *box, LineState *st, IterEntry *entry)
{
    Edr_Style *style = entry->style;
    Edr_Node *group = entry->node;
    Edr_Edges m{}, b{}, p{};
    if (style)
        Edr_Style_getEdges(style, &m, &b, &p, box->availableWidth);
    int32_t leading = sat(int64_t(m.left) + b.left + p.left);
    int32_t trailing = sat(int64_t(m.right) + b.right + p.right);
    Edr_Node *child = group ? Edr_Node_firstChild(group) : nullptr;
    if (!child) {
        int32_t w = 0, h = 0;
        if (style && Edr_Style_getLength(style, PropId_width, &w) &&
            Edr_Style_getLength(style, PropId_height, &h))
            return replacedPlaceSizedBox(box, st, group, style, w, h, leading, trailing);
        return Res_ok;
    }
    int result = Res_ok;
    ObjHeader *current = nullptr;
    for (; child; child = Edr_Node_nextSibling(child)) {
        uint32_t type = Edr_Node_type(child);
        IterEntry e = *entry;
        e.node = child;
        if (type == Edr_NodeType_subdoc) {
            int err = Layout_placeObject(box, st, &e, child);
            if (err)
                return err;
            continue;
        }
        if (type == Edr_NodeType_picture || type == Edr_NodeType_image) {
            ObjHeader *item = nullptr;
            int err = Layout_makeImageNodeItem(box, &item, &e);
            if (!err && item)
                err = Layout_applyImageSize(box, style, item, 0, 0);
            if (err == Layout_cannotMeasure || (!err && !item)) {
                if (item)
                    Obj_destroy(item);
                if (current)
                    return Res_ok;
                int r =
                    replacedPlaceAltText(box, st, entry, group, child, style, leading, trailing);
                return r == kPushedBack ? Layout_lineFull : r;
            }
            if (err) {
                if (item)
                    Obj_destroy(item);
                return err;
            }
            // The picture keeps its element's vertical alignment on the
            // line: a shift from the baseline, or the line's top or bottom.
            int32_t shift = 0;
            Layout_verticalAlign(box, style, item, &shift, 0, 0);
            if (shift)
                item->origin[1] = sat(int64_t(item->origin[1]) + shift);
            int r = placeImageItem(box, st, entry, item, style, leading, trailing);
            if (r == kPushedBack)
                return Layout_lineFull;
            // Refitted to nothing and freed: as a picture that cannot be
            // measured, it ends the walk (the shapes after it have no
            // picture to stand on).
            if (r == kDropped)
                return Res_ok;
            if (r && r != Layout_lineFull)
                return r;
            if (r == Layout_lineFull)
                result = r;
            current = item;
            continue;
        }
        if (type == Edr_NodeType_group) {
            if (Edr_Node_isFormGroup(child))
                break;
            Edr_Node *first = Edr_Node_firstChild(child);
            if (first && Edr_Node_type(first) == Edr_NodeType_path) {
                int32_t w = 0, h = 0;
                if (!current && style && Edr_Style_getLength(style, PropId_width, &w) &&
                    Edr_Style_getLength(style, PropId_height, &h)) {
                    Rect r{0, 0, w, h};
                    ObjHeader *o = ImageItem_create(&r);
                    if (!o)
                        return Res_noMemory;
                    o->node = group;
                    replacedPlaceOnLine(box, st, o, leading, trailing);
                    current = o;
                }
                if (current) {
                    // On a line the path joins the line's items, which move
                    // with the line as the picture does.
                    Rect r = Obj_shownBox(current);
                    LayerList *saved = box->layers;
                    if (st)
                        box->layers = st->reverse ? st->reverse : st->line;
                    int err = Layout_placePathItem(box, style, first, child, &r, 0);
                    box->layers = saved;
                    if (err)
                        return err;
                }
                continue;
            }
        }
        break;
    }
    return result;
}

namespace {

// The picture of an image button on the line, sized by the button's style,
// or its alternative text when the picture cannot be had.
int replacedPlaceImageButton(LayoutBox *box, LineState *st, IterEntry *entry, Edr_Node *image)
{
    IterEntry e = *entry;
    e.node = image;
    ObjHeader *item = nullptr;
    int err = Layout_makeImageNodeItem(box, &item, &e);
    if (!err && item)
        err = Layout_applyImageSize(box, entry->style, item, 0, 0);
    if (err || !item) {
        if (item)
            Obj_destroy(item);
        if (err == Layout_cannotMeasure || !err) {
            int r = replacedPlaceAltText(box, st, entry, entry->node, image, entry->style, 0, 0);
            return r == kPushedBack ? Layout_lineFull : r;
        }
        return err;
    }
    return lineResult(placeImageItem(box, st, entry, item, entry->style, 0, 0));
}

} // namespace

int Layout_placeFormControl(LayoutBox *box, LineState *st, IterEntry *entry)
{
    // Only a group that holds a form control is placed, as wide as the
    // style's horizontal extent, with the box edges around it.
    Edr_Node *node = entry->node;
    if (!node || !Edr_Node_isFormGroup(node))
        return Res_ok;
    // An image button shows its picture like a replaced box.
    const Edr_Group *g = Edr_Node_group(node);
    uint32_t kind = 0;
    if (g && g->subtypeValue && Edr_Web_controlGetKind(nullptr, g->subtypeValue, &kind) == Res_ok &&
        kind == kReplacedImageButton) {
        for (Edr_Node *c = Edr_Node_firstChild(node); c; c = Edr_Node_nextSibling(c))
            if (Edr_Node_type(c) == Edr_NodeType_image)
                return replacedPlaceImageButton(box, st, entry, c);
    }
    int32_t width = 0;
    if (entry->style)
        // Always 1; an unset width comes out 0: the widget's own size.
        (void)Edr_Style_clampProp90(entry->style, &width, 0, box->availableWidth);
    return Layout_placeWidget(box, st, st ? st->iter : nullptr, entry, entry->style, width);
}

// ------------------------------------------------------------------ labels

int Layout_measureLabel(ObjHeader *item)
{
    const ObjTextPart *t = static_cast<const ObjTextPart *>(Obj_part(item));
    Rect extent{};
    uint32_t fitted = 0;
    int err =
        TextRun_measureFit(t->fonts, t->size, t->styleFlags, t->style, t->chars + t->start,
                           t->count, t->charSpacing, t->wordSpacing, 0x7FFFFFFF, &fitted, &extent);
    if (err)
        return err;
    if (fitted < t->count)
        extent.x1 = 0x7FFFFFFF;
    Obj_setBox(item, &extent);
    return Res_ok;
}

int Layout_cursorImage(LayoutCursor *cursor, Edr_Style *style, Edr_Node *node)
{
    IterEntry e{};
    e.style = style;
    e.node = node;
    ObjHeader *item = nullptr;
    int err = Layout_makeImageNodeItem(cursor->box, &item, &e);
    if (!err && item)
        err = Layout_applyImageSize(cursor->box, style, item, 0, 0);
    int32_t altWidth = 0, altNarrowest = 0;
    if ((err == Layout_cannotMeasure || !err) && !item) {
        // A picture that cannot be shown takes its alternative text's room
        // on the line: the width counts as the picture's would, and the
        // text can be set as narrow as its widest word.
        if ((err = replacedAltWidth(cursor->box, Edr_Node_parent(node), node, style, &altWidth,
                                    &altNarrowest)))
            return err;
    }
    if (err || (!item && !altWidth)) {
        if (item)
            Obj_destroy(item);
        return err == Layout_cannotMeasure ? Res_ok : err;
    }
    Rect r = item ? Obj_box(item) : Rect{0, 0, altWidth, 0};
    int32_t ml = 0, mr = 0;
    if (style) {
        // An unset property leaves the value set above.
        (void)Edr_Style_getLength(style, PropId_marginLeft, &ml);
        (void)Edr_Style_getLength(style, PropId_marginRight, &mr);
    }
    int32_t width = sat(int64_t(r.x1) - r.x0 + ml + mr);
    const int32_t narrowest = item ? width : sat(int64_t(altNarrowest) + ml + mr);
    Layout_newLine(cursor);
    Layout_advanceX(cursor, narrowest);
    Layout_advanceY(cursor, width);
    Layout_newLine(cursor);
    if (item)
        Obj_destroy(item);
    return Res_ok;
}

int Layout_measureImage(LayoutCursor *cursor, Edr_Style *style, Edr_Node *node)
{
    return Layout_cursorImage(cursor, style, node);
}
