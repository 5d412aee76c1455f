// Shape placement: group child spaces, rotation and flips, then each leaf
// shape drawn as data nodes (its style) and path nodes (its outline and
// shade sub-paths), and pictures as metafile playback or image nodes.
#include "office/shape/place.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/container/gradient.h"
#include "core/geom/matrix.h"
#include "core/geom/rect.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "core/stream/inflate.h"
#include "core/style/prop.h"
#include "core/style/propids.h"
#include "core/style/stylerule.h"
#include "core/task/task.h"
#include "document/edr/node.h"
#include "graphics/image.h"
#include "graphics/imagerender.h"
#include "document/import/metafile.h"
#include "graphics/clippath.h"
#include "graphics/path.h"
#include "office/officeart/escher.h"
#include "graphics/gradfill.h"
#include "platform/vfs/vfs.h"

namespace {

enum : uint32_t {
    Prop_rotation = 4,
    Prop_pictureIndex = 260,
    Prop_fillType = 384,
    Fill_pattern = 1,        // a fill type: a two-colour tile
    Fill_shadeTitle = 8,     // a fill type: a linear gradient like type 7
    Prop_textPathText = 192, // the text of a text shape (a 16-bit string)
    Prop_textPathFont = 197, // its font family
    Prop_fillColour = 385,
    Prop_fillOpacity = 386,
    Prop_fillBackColour = 387,
    Prop_fillBackOpacity = 388,
    Prop_fillBlip = 390,
    Prop_fillAngle = 395,
    Prop_fillFocus = 396,
    Prop_fillToRight = 399,
    Prop_fillToBottom = 400,
    Prop_fillShadePreset = 406,
    Prop_fillShadeColours = 407,
    Prop_fillShadeType = 412,
    Prop_fillFlags = 447,
    Prop_lineColour = 448,
    Prop_lineOpacity = 449,
    Prop_lineWidth = 459,
    Prop_lineStartArrow = 464,
    Prop_lineEndArrow = 465,
    Prop_lineStartArrowWidth = 466,
    Prop_lineStartArrowLength = 467,
    Prop_lineEndArrowWidth = 468,
    Prop_lineEndArrowLength = 469,
    Prop_lineFlags = 511,
    Prop_cropTop = 256,
    Prop_cropBottom = 257,
    Prop_cropLeft = 258,
    Prop_cropRight = 259,
    Prop_master = 769,
    Shape_rectangle = 1,
    Shape_pictureFrame = 75,
    Shape_hostControl = 201,
    Blip_metafile = 3,
    Metafile_headerBytes = 34,
    Deflate_maxRatio = 1032,
    Pattern_pixel = 683,    // a pattern tile's pixel: 1/96 inch, as is a 0.75-point line
    Pattern_maxSide = 2048, // pixels a side of a pattern's picture at most
};

const int32_t kDeg45 = 45 << 16;

int placePicture(EscherDrawing *drawing, Edr_Doc *doc, Edr_Node *parent, uint32_t blipIndex,
                 int32_t x, int32_t y, int32_t w, int32_t h, uint32_t alpha, int *placed,
                 const EscherPropSet *crop = nullptr);
int placePattern(EscherDrawing *drawing, Edr_Doc *doc, Edr_Node *parent, const uint8_t tile[8],
                 const uint8_t fore[4], const uint8_t back[4], int32_t x, int32_t y, int32_t w,
                 int32_t h, Path *outline, int32_t ox, int32_t oy, int *painted);

int geomValue(const void *set, uint32_t id, uint32_t *out)
{
    const EscherProp *p = Escher_propFind(id, static_cast<const EscherPropSet *>(set));
    if (!p || (p->flags & EscherProp_complex))
        return 0;
    *out = p->value;
    return 1;
}

int geomArray(const void *set, uint32_t id, ShapeArray *out)
{
    const EscherProp *p = Escher_propFind(id, static_cast<const EscherPropSet *>(set));
    if (!p || !(p->flags & EscherProp_complex) || !p->data)
        return 0;
    const auto *a = static_cast<const EscherPropArray *>(p->data);
    if (a->count <= 0 || a->size <= 0)
        return 0;
    out->count = a->count;
    out->size = a->size;
    out->elements = EscherPropArray_elements(a);
    return 1;
}

// A simple property's value: 1 when present.
int simple(const EscherPropSet *set, uint32_t id, uint32_t *out)
{
    return geomValue(set, id, out);
}

// v held to the 32-bit range.
int32_t placeClamp32(int64_t v)
{
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v);
}

// The shape's own value, else the master's.
int inherited(const EscherPropSet *own, const EscherPropSet *master, uint32_t id, uint32_t *out)
{
    return simple(own, id, out) || simple(master, id, out);
}

int32_t rotationMod(int64_t r)
{
    r %= ShapeRotation_full;
    if (r < 0)
        r += ShapeRotation_full;
    return int32_t(r);
}

// 16.16 product of a length and a 16.16 fraction, in 64 bits.
int32_t part(int32_t length, int32_t fraction)
{
    return int32_t((int64_t(length) * fraction) >> 16);
}

// Anchors come from the file: sums of its coordinates are taken in 64 bits
// and kept within +-(2^31 - 1), so a damaged anchor gives a far-off box
// (which may still be negated) instead of an overflow.
int32_t coord(int64_t v)
{
    return int32_t(std::clamp<int64_t>(v, -INT32_MAX, INT32_MAX));
}

void applyFlips(Matrix *m, uint32_t flags)
{
    if (flags & EscherFsp_flipH) {
        m->a = -m->a;
        m->c = -m->c;
        m->tx = -m->tx;
    }
    if (flags & EscherFsp_flipV) {
        m->b = -m->b;
        m->d = -m->d;
        m->ty = -m->ty;
    }
}

int addData(Edr_Doc *doc, Edr_Node *parent, const Prop *value)
{
    return Edr_Node_createData(doc, parent, Edr_Insert_lastChild, nullptr, value);
}

int addKeyword(Edr_Doc *doc, Edr_Node *parent, uint32_t id, uint16_t keyword)
{
    Prop p;
    Prop_zero(&p);
    Prop_setType(&p, id, keyword);
    return addData(doc, parent, &p);
}

int addLength(Edr_Doc *doc, Edr_Node *parent, uint32_t id, int32_t length)
{
    Prop p;
    Prop_zero(&p);
    Prop_setLength(&p, id, length);
    return addData(doc, parent, &p);
}

int addColour(Edr_Doc *doc, Edr_Node *parent, uint32_t id, const uint8_t rgba[4])
{
    Prop p;
    Prop_zero(&p);
    Prop_setColour(&p, id, rgba);
    return addData(doc, parent, &p);
}

int addOrigin(Edr_Doc *doc, Edr_Node *parent, int32_t x, int32_t y)
{
    Prop p;
    Prop_zero(&p);
    Prop_set(&p, 74, PropType_pointer, uintptr_t(uint32_t(x)), uint32_t(y));
    return addData(doc, parent, &p);
}

// Starts a clip to the box (x, y, w, h), measured (y downward) from the
// origin in force: the items after it up to the clip's end are drawn only
// inside the box. The path's y runs upward, as the shapes' outlines do.
int startBoxClip(Edr_Doc *doc, Edr_Node *parent, int32_t x, int32_t y, int32_t w, int32_t h)
{
    const int32_t left = x, right = placeClamp32(int64_t(x) + w);
    const int32_t top = placeClamp32(-int64_t(y)), bottom = placeClamp32(-int64_t(y) - h);
    Path *path = nullptr;
    int err = Path_create(&path, 0x10000);
    if (!err)
        err = Path_moveTo(path, left, bottom);
    if (!err)
        err = Path_lineTo(path, right, bottom);
    if (!err)
        err = Path_lineTo(path, right, top);
    if (!err)
        err = Path_lineTo(path, left, top);
    if (!err)
        err = Path_close(path);
    if (err) {
        Path_destroy(path);
        return err;
    }
    ClipPath *clip = nullptr;
    err = ClipPath_create(path, &clip); // takes the path, failing or not
    if (err)
        return err;
    Prop start;
    Prop_zero(&start);
    ClipPath_setValue(&start, clip, 0);
    err = addData(doc, parent, &start);
    ClipPath_release(clip);
    return err;
}

// The gradient's stops and direction as the stop list of style property 109.
int addGradient(Edr_Doc *doc, Edr_Node *parent, const Gradient *g)
{
    StopList *list = nullptr;
    int err = Gradient_toStopList(g, &list);
    if (err)
        return err;
    Prop p;
    Prop_zero(&p);
    Prop_set109(&p, list);
    err = addData(doc, parent, &p);
    Prop_free(&p);
    return err;
}

uint8_t alphaOf(const EscherPropSet *own, const EscherPropSet *master, uint32_t id)
{
    uint32_t v;
    if (inherited(own, master, id, &v) && v <= 0xFFFF)
        return uint8_t(v >> 8);
    return 255;
}

void colourBytes(uint32_t v, uint8_t alpha, uint8_t out[4])
{
    out[0] = uint8_t(v);
    out[1] = uint8_t(v >> 8);
    out[2] = uint8_t(v >> 16);
    out[3] = alpha;
}

// The master shape of an entry (property 769), or null: a shape of the
// current drawing, else of the drawing's master group (a slide's shapes
// name their master's placeholders, whose fill and line they take on).
const EscherShape *masterOf(const EscherDrawing *drawing, const EscherShape *shape)
{
    uint32_t id;
    if (!simple(shape->props, Prop_master, &id))
        return nullptr;
    for (const EscherDrawingGroup *g :
         {static_cast<const EscherDrawingGroup *>(drawing->current), drawing->masterGroup}) {
        if (!g)
            continue;
        if (g->self.shapeId == id)
            return &g->self;
        for (uint32_t i = 0; i < g->count; i++)
            if (g->shapes[i].shapeId == id && &g->shapes[i] != shape)
                return &g->shapes[i];
    }
    return nullptr;
}

// 1 when the shape's client data holds a record of type (8-byte headers).
bool hasClientRecord(const EscherShape *shape, uint32_t type)
{
    const uint8_t *b = shape->clientData.bytes;
    const uint32_t length = b ? shape->clientData.length : 0;
    for (uint32_t at = 0; length - at >= 8;) {
        const uint32_t recType = uint32_t(b[at + 2] | b[at + 3] << 8);
        const uint32_t recLength =
            uint32_t(b[at + 4] | b[at + 5] << 8 | b[at + 6] << 16 | uint32_t(b[at + 7]) << 24);
        if (recType == type)
            return true;
        if (recLength > length - at - 8)
            break;
        at += 8 + recLength;
    }
    return false;
}

bool hasArrowheads(uint32_t type)
{
    return type == 0 || type == 19 || type == 20 || (type >= 32 && type <= 52) ||
           (type >= 178 && type <= 181);
}

int32_t arrowFactor(const EscherPropSet *set, uint32_t id)
{
    static const int32_t factors[3] = {2, 3, 5};
    uint32_t v;
    if (!simple(set, id, &v) || v > 2)
        v = 1;
    return factors[v];
}

// Shortens one end: p moves toward q by length.
void trimEnd(int32_t *p, const int32_t *q, int32_t length)
{
    double dx = double(q[0]) - p[0];
    double dy = double(q[1]) - p[1];
    double distance = std::sqrt(dx * dx + dy * dy);
    if (distance <= 0)
        return;
    if (double(length) < distance) {
        p[0] += int32_t(double(length) * dx / distance);
        p[1] += int32_t(double(length) * dy / distance);
        return;
    }
    // The arrow is at least as long as the segment: pull in by a small part
    // of the segment only.
    int64_t ix = int64_t(q[0]) - p[0], iy = int64_t(q[1]) - p[1];
    while (std::llabs(ix) + std::llabs(iy) >= 1001) {
        ix /= 2;
        iy /= 2;
    }
    p[0] = int32_t(p[0] + ix);
    p[1] = int32_t(p[1] + iy);
}

int placeLeaf(Edr_Doc *doc, Edr_Node *parent, EscherDrawing *drawing, EscherShape *e,
              const ShapeRect *r, int32_t rotation, int32_t total)
{
    Edr_Node *target = parent;
    Edr_Node *extra = nullptr;
    const uint32_t flips = e->flags & (EscherFsp_flipH | EscherFsp_flipV);
    int err = Res_ok;
    if (total) {
        auto *m = static_cast<Matrix *>(Mem_malloc(sizeof(Matrix)));
        if (!m)
            return Res_noMemory;
        Matrix_setIdentity(m);
        Matrix_translate(m, -(r->w / 2), -(r->h / 2));
        Matrix_rotation(m, -total);
        applyFlips(m, flips);
        if (flips & EscherFsp_flipH)
            rotation = rotationMod(int64_t(ShapeRotation_full) - rotation);
        if (flips & EscherFsp_flipV)
            rotation = rotationMod(int64_t(ShapeRotation_full) - rotation);
        Matrix_translate(m, r->w / 2, r->h / 2);
        err = Edr_Node_createGroup(doc, parent, Edr_Insert_lastChild, 0, &extra);
        if (err) {
            Mem_free(m);
            return err;
        }
        Prop p;
        Prop_zero(&p);
        Prop_setMatrix(&p, 134, m);
        err = addData(doc, extra, &p);
        Prop_free(&p);
        if (err) {
            Edr_Node_release(doc, extra);
            return err;
        }
        target = extra;
        e->flags &= ~flips;
    }
    err = Shape_draw(drawing, doc, target, e, r->x, r->y, r->w, r->h);
    e->flags |= flips;
    if (!err) {
        const int32_t box[4] = {r->x, r->y, r->w, r->h};
        err = drawing->shapeHook(drawing->user, target, e, box, rotation);
    }
    if (extra)
        Edr_Node_release(doc, extra);
    return err;
}

int placeTree(Edr_Doc *doc, Edr_Node *parent, EscherDrawing *drawing, EscherDrawingGroup *group,
              int32_t index, const ShapeRect *rect, int32_t parentRotation, uint32_t *next);

// Places the children of group entry e (at index) and then e itself. *next
// is the first entry past e's subtree, where the walk stopped.
int placeGroup(Edr_Doc *doc, Edr_Node *parent, EscherDrawing *drawing, EscherDrawingGroup *group,
               int32_t index, EscherShape *e, ShapeRect r, int32_t rotation, int32_t total,
               uint32_t *next)
{
    const uint32_t flips = e->flags & (EscherFsp_flipH | EscherFsp_flipV);
    Matrix m;
    Matrix_setIdentity(&m);
    if (!total) {
        if (flips & EscherFsp_flipH) {
            r.x = coord(int64_t(r.x) + r.w);
            r.w = -coord(r.w);
        }
        if (flips & EscherFsp_flipV) {
            r.y = coord(int64_t(r.y) + r.h);
            r.h = -coord(r.h);
        }
    } else {
        const int32_t cx = coord(int64_t(r.x) + r.w / 2), cy = coord(int64_t(r.y) + r.h / 2);
        Matrix_translate(&m, -cx, -cy);
        Matrix_rotation(&m, total);
        applyFlips(&m, flips);
        Matrix_translate(&m, cx, cy);
    }
    uint32_t i = uint32_t(index + 1);
    while (i < group->count) {
        EscherShape *c = &group->shapes[i];
        if (c->level <= e->level)
            break;
        int err = Task_checkStop(drawing->context);
        if (err)
            return err;
        if (c->level != e->level + 1) {
            i++;
            continue;
        }
        ShapeRect cr = {coord(int64_t(r.x) + part(r.w, c->anchorLeft)),
                        coord(int64_t(r.y) + part(r.h, c->anchorTop)),
                        coord(part(r.w, c->anchorWidth)), coord(part(r.h, c->anchorHeight))};
        if (total) {
            Point centre;
            Matrix_transformPoint(&centre, coord(int64_t(cr.x) + cr.w / 2),
                                  coord(int64_t(cr.y) + cr.h / 2), &m);
            if (flips & EscherFsp_flipH)
                cr.w = -cr.w;
            if (flips & EscherFsp_flipV)
                cr.h = -cr.h;
            cr.x = coord(int64_t(centre.x) - cr.w / 2);
            cr.y = coord(int64_t(centre.y) - cr.h / 2);
        }
        // A child group walks its own subtree: the walk goes on past it,
        // so that no entry is passed over once for each group around it
        // (a chain of nested groups over many shapes would cost the
        // product of the two).
        err = placeTree(doc, parent, drawing, group, int32_t(i), &cr, total, &i);
        if (err)
            return err;
    }
    *next = i;
    const int32_t box[4] = {r.x, r.y, r.w, r.h};
    return drawing->shapeHook(drawing->user, parent, e, box, rotation);
}

} // namespace

void Shape_geomProps(ShapeGeomProps *out, const EscherPropSet *set)
{
    out->set = set;
    out->value = geomValue;
    out->array = geomArray;
}

uint8_t Colour_scaleChannel(uint8_t c, uint32_t factor)
{
    uint64_t v = (uint64_t(c) * factor) >> 16;
    return uint8_t(v > 255 ? 255 : v);
}

int StyleRule_addKeyword(StyleRule *rule, Prop *scratch, uint32_t id, uint16_t keyword)
{
    Prop_setType(scratch, id, keyword);
    return StyleRule_appendProp(rule, scratch);
}

int StyleRule_addLength(StyleRule *rule, Prop *scratch, uint32_t id, int32_t length)
{
    Prop_setLength(scratch, id, length);
    return StyleRule_appendProp(rule, scratch);
}

namespace {

// Shape_placeTree, telling the group walk around it where to go on: *next is
// the entry after index, or past the subtree of a group it placed.
int placeTree(Edr_Doc *doc, Edr_Node *parent, EscherDrawing *drawing, EscherDrawingGroup *group,
              int32_t index, const ShapeRect *rect, int32_t parentRotation, uint32_t *next)
{
    *next = uint32_t(index + 1);
    EscherShape *e;
    if (index == -1)
        e = &group->self;
    else if (index < 0 || uint32_t(index) >= group->count)
        return Res_ok;
    else
        e = &group->shapes[index];
    if (e->flags & EscherFsp_deleted)
        return Res_ok;
    // Each nested group takes a frame of this routine.
    if (Escher_tooDeep(drawing->context))
        return Res_stackExhausted;
    ShapeRect r = *rect;
    uint32_t v = 0;
    const int32_t rotation = simple(e->props, Prop_rotation, &v) ? int32_t(v) : 0;
    if (rotation) {
        const int64_t q = std::llabs(int64_t(rotation)) / kDeg45;
        if ((q + 1) & 2) {
            // Held inside the coordinate range: a box near its edge would
            // otherwise wrap round to the far side.
            const int64_t d = int64_t(r.w) / 2 - int64_t(r.h) / 2;
            r.x = coord(int64_t(r.x) + d);
            r.y = coord(int64_t(r.y) - d);
            const int32_t t = r.w;
            r.w = r.h;
            r.h = t;
        }
    }
    const int32_t total = rotationMod(int64_t(rotation) + parentRotation);
    EscherDrawingGroup *saved = drawing->current;
    drawing->current = group;
    int err = (e->flags & EscherFsp_group)
                  ? placeGroup(doc, parent, drawing, group, index, e, r, rotation, total, next)
                  : placeLeaf(doc, parent, drawing, e, &r, rotation, total);
    drawing->current = saved;
    return err;
}

} // namespace

int Shape_placeTree(Edr_Doc *doc, Edr_Node *parent, EscherDrawing *drawing,
                    EscherDrawingGroup *group, int32_t index, const ShapeRect *rect,
                    int32_t parentRotation)
{
    if (!drawing || !group || !rect)
        return Escher_errNoSource;
    uint32_t next = 0;
    return placeTree(doc, parent, drawing, group, index, rect, parentRotation, &next);
}

int Shape_gradientDirection(const ShapeFill *fill, int32_t w, int32_t h, Gradient **g)
{
    constexpr int32_t one = 0x10000;
    Gradient *grad = *g;
    bool swap = fill->angleRaw >= 0;
    int32_t focus = fill->focus;
    if (focus <= 0)
        swap = !swap;
    focus = focus < 0 ? -focus : focus;
    const bool axial = focus > 40 && focus < 60;
    if (axial)
        swap = !swap;
    if (fill->type == FillKind_centre)
        swap = !swap;
    const int32_t n = grad->count;
    // The stops reversed: the back colour first.
    auto reverse = [&](Gradient *r) {
        for (int32_t i = 0, j = r->count - 1; i < j; i++, j--) {
            const StopEntry t = r->stops[i];
            r->stops[i] = r->stops[j];
            r->stops[j] = t;
        }
        for (int32_t i = 0; i < r->count; i++)
            r->stops[i].position = one - r->stops[i].position;
    };
    if (fill->type == FillKind_centre || fill->type == FillKind_focus) {
        // Rectangles out from the centre, or from a corner to the far edges;
        // the fill colour at the centre unless swapped.
        grad->mode = 2;
        if (fill->type == FillKind_centre) {
            grad->start[0] = grad->start[1] = one / 2;
            grad->end[0] = grad->end[1] = one;
        } else {
            const int32_t fx = fill->toRight == one ? one : 0, fy = fill->toBottom == one ? one : 0;
            grad->start[0] = fx;
            grad->start[1] = fy;
            grad->end[0] = one - fx;
            grad->end[1] = one - fy;
        }
        if (swap)
            reverse(grad);
        return Res_ok;
    }
    // Linear: the side where the back colour starts (unless swapped) lies
    // at the angle, counted from the top, clockwise; the gradient spans the
    // box's extent along that direction.
    double turn = std::fmod(-double(fill->angleRaw) / 65536.0, 360.0);
    if (turn < 0)
        turn += 360.0;
    const double radians = turn * 3.14159265358979323846 / 180.0;
    const double vx = std::sin(radians), vy = -std::cos(radians);
    const double aw = w < 0 ? -double(w) : double(w), ah = h < 0 ? -double(h) : double(h);
    const double extent = aw * std::fabs(vx) + ah * std::fabs(vy);
    auto fraction = [&](double v, double side) {
        const double f = side > 0 ? 0.5 + v * extent / (2 * side) : 0.5;
        return int32_t(std::lround(std::clamp(f, -4.0, 5.0) * one));
    };
    // Where the back colour starts, and the far side.
    const int32_t backX = fraction(vx, aw), backY = fraction(vy, ah);
    const int32_t farX = fraction(-vx, aw), farY = fraction(-vy, ah);
    grad->mode = 0;
    if (!axial || 2 * n - 1 > StopList_maxStops) {
        // The stops run from the fill colour: from the far side, or from
        // the back colour's side when swapped.
        grad->start[0] = swap ? backX : farX;
        grad->start[1] = swap ? backY : farY;
        grad->end[0] = swap ? farX : backX;
        grad->end[1] = swap ? farY : backY;
        return Res_ok;
    }
    // From the middle out to both sides: the stops mirrored about the
    // middle, the back colour there unless swapped.
    Gradient *mirrored = nullptr;
    int err = Gradient_create(&mirrored, 2 * n - 1);
    if (err)
        return err;
    if (swap)
        reverse(grad);
    // grad now runs from the colour at the sides to the one in the middle.
    for (int32_t k = 0; k < n; k++) {
        const StopEntry e = grad->stops[k];
        (void)Gradient_setStop(mirrored, k, StopEntry{e.position / 2, e.value});
        (void)Gradient_setStop(mirrored, 2 * n - 2 - k, StopEntry{one - e.position / 2, e.value});
    }
    mirrored->mode = 0;
    mirrored->start[0] = farX;
    mirrored->start[1] = farY;
    mirrored->end[0] = backX;
    mirrored->end[1] = backY;
    Gradient_free(grad);
    *g = mirrored;
    return Res_ok;
}

int Shape_readGradient(ShapeFill *fill, const EscherPropSet *set)
{
    uint32_t v;
    int32_t angle = simple(set, Prop_fillAngle, &v) ? int32_t(v) : 0;
    const int64_t magnitude = std::llabs(int64_t(angle));
    fill->steps = uint32_t(magnitude / kDeg45);
    fill->angle = int32_t(magnitude >> 16);
    fill->angleRaw = angle;
    fill->focus = simple(set, Prop_fillFocus, &v) ? int32_t(v) : 0;
    fill->shadeType = simple(set, Prop_fillShadeType, &v) ? v : 0;
    if (simple(set, Prop_fillBackColour, &v)) {
        fill->backColourRaw = v;
        colourBytes(v, 255, fill->backColour);
    } else {
        fill->backColourRaw = 0xFFFFFF;
        colourBytes(0xFFFFFF, 255, fill->backColour);
    }
    fill->backColour[3] =
        simple(set, Prop_fillBackOpacity, &v) && v <= 0xFFFF ? uint8_t(v >> 8) : 255;
    if (fill->type == FillKind_focus) {
        fill->toBottom = simple(set, Prop_fillToBottom, &v) ? int32_t(v) : 0;
        fill->toRight = simple(set, Prop_fillToRight, &v) ? int32_t(v) : 0;
    }
    const EscherProp *preset = Escher_propFind(Prop_fillShadePreset, set);
    const EscherProp *colours = Escher_propFind(Prop_fillShadeColours, set);
    if (preset && colours && (colours->flags & EscherProp_complex) && colours->data) {
        const auto *a = static_cast<const EscherPropArray *>(colours->data);
        if (a->count > 0 && a->size == 8) {
            auto *stops =
                static_cast<StopEntry *>(Mem_malloc(size_t(a->count) * sizeof(StopEntry)));
            if (!stops)
                return Res_noMemory;
            const uint8_t *p = EscherPropArray_elements(a);
            for (int32_t i = 0; i < a->count; i++, p += 8) {
                stops[i].value = uint32_t(p[0] | p[1] << 8 | p[2] << 16) | 0xFF000000u;
                stops[i].position =
                    int32_t(uint32_t(p[4] | p[5] << 8 | p[6] << 16 | uint32_t(p[7]) << 24));
            }
            fill->stops = stops;
            fill->stopCount = uint32_t(a->count);
        }
    }
    return Res_ok;
}

void ShapeFill_free(ShapeFill *fill)
{
    Mem_free(fill->stops);
    fill->stops = nullptr;
    fill->stopCount = 0;
}

int Path_trimForArrows(Path *path, int32_t start, int32_t end)
{
    if (!path || (!start && !end) || path->state == Path_statePacked)
        return Res_ok;
    int32_t *first = nullptr, *firstNext = nullptr;
    int32_t *last = nullptr, *lastPrevious = nullptr;
    int32_t *p = path->buffer;
    while (p < path->write) {
        const uint32_t op = uint32_t(*p) & 15;
        const uint32_t n = uint32_t(*p) & 3;
        int32_t *points = p + 1;
        switch (op) {
        case 9:
        case 1:
            if (!first)
                first = points;
            break;
        case 5:
        case 7:
            if (first && !firstNext)
                firstNext = points;
            if (p - 2 >= path->buffer) {
                last = points + 2 * (n - 1);
                lastPrevious = n > 1 ? last - 2 : p - 2;
            }
            break;
        case 4: break;
        default: return Res_notImplemented;
        }
        p = points + 2 * n;
    }
    if (!first || !firstNext || !last)
        return Res_ok;
    // Both ends measured on the untrimmed path.
    const int32_t next[2] = {firstNext[0], firstNext[1]};
    const int32_t previous[2] = {lastPrevious[0], lastPrevious[1]};
    int32_t a[2] = {first[0], first[1]}, b[2] = {last[0], last[1]};
    if (start)
        trimEnd(a, next, start);
    if (end)
        trimEnd(b, previous, end);
    first[0] = a[0];
    first[1] = a[1];
    if (last != first) {
        last[0] = b[0];
        last[1] = b[1];
    }
    return Res_ok;
}

int Shape_emitShadePaths(ShadePath *list, EscherDrawing *, Edr_Doc *doc, Edr_Node *parent,
                         const uint8_t fillColour[4], uint32_t paintMode,
                         const int32_t arrowLengths[2])
{
    int err = Res_ok;
    for (ShadePath *s = list; s && !err; s = s->next) {
        if (s->kind == ShadePath_line) {
            if (arrowLengths[0] || arrowLengths[1])
                err = Path_trimForArrows(s->path, arrowLengths[0], arrowLengths[1]);
            if (!err)
                err = addKeyword(doc, parent, 125, ShapePaint_line);
        } else if (s->kind == ShadePath_own) {
            // A piece of the shape apart from its outline (the cloud
            // callout's thought bubbles): the shape's own fill and line.
            if (paintMode)
                err = addKeyword(doc, parent, 125, uint16_t(paintMode));
            if (!err)
                err = addColour(doc, parent, 29, fillColour);
        } else {
            uint8_t c[4] = {Colour_scaleChannel(fillColour[0], s->value),
                            Colour_scaleChannel(fillColour[1], s->value),
                            Colour_scaleChannel(fillColour[2], s->value), fillColour[3]};
            uint32_t mode = paintMode == ShapePaint_gradient       ? uint32_t(ShapePaint_fill)
                            : paintMode == ShapePaint_gradientLine ? uint32_t(ShapePaint_fillLine)
                                                                   : 0u;
            if (mode)
                err = addKeyword(doc, parent, 125, uint16_t(mode));
            if (!err)
                err = addColour(doc, parent, 29, c);
        }
        if (!err) {
            err = Edr_Node_createPath(doc, parent, Edr_Insert_lastChild, nullptr, s->path);
            if (!err)
                s->path = nullptr; // the node took it
        }
    }
    ShadePathList_free(list);
    return err;
}

namespace {

// The outline of shape for its box (x, y, w, h) into path, with its shade
// sub-paths, and the origin it grows from. The outline grows right and
// upward from its origin while the box's y grows downward: the origin is
// the box's bottom-left corner. A box flipped by its group (negative side)
// is built as a flip of the shape inside the positive box; a flipped
// outline grows left or downward from its origin instead, so its origin is
// the right or top edge and the outline stays inside the box.
int shapeOutline(EscherDrawing *drawing, const EscherShape *shape, const EscherPropSet *own,
                 int32_t x, int32_t y, int32_t w, int32_t h, Path *path, ShadePath **shades,
                 Point *origin)
{
    ShapeGeom geom;
    geom.type = shape->shapeType;
    geom.flags = shape->flags;
    if (w < 0)
        geom.flags ^= EscherFsp_flipH;
    if (h < 0)
        geom.flags ^= EscherFsp_flipV;
    Shape_geomProps(&geom.props, own);
    int err = Shape_buildPath(drawing, path, &geom, w < 0 ? -w : w, h < 0 ? -h : h, shades);
    const int64_t left = w < 0 ? int64_t(x) + w : x, top = h < 0 ? int64_t(y) + h : y;
    const int64_t absW = w < 0 ? -int64_t(w) : w, absH = h < 0 ? -int64_t(h) : h;
    const int64_t ox = geom.flags & EscherFsp_flipH ? left + absW : left;
    const int64_t oy = geom.flags & EscherFsp_flipV ? top : top + absH;
    *origin = Point{placeClamp32(ox), placeClamp32(oy)};
    return err;
}

// What drawing one shape gathers from its properties before its outline is
// emitted, shared by the steps of Shape_draw.
struct ShapePaint {
    EscherDrawing *drawing;
    Edr_Doc *doc;
    Edr_Node *parent;
    EscherShape *shape;
    const EscherPropSet *own; // the shape's own properties
    const EscherPropSet *ms;  // its master's, or null
    int32_t x, y, w, h;
    const EscherProp *text, *family; // a text path's text and font
    bool filled, line;
    uint8_t fillColour[4];
    Gradient *gradient;
    bool patterned;
    uint8_t lineColour[4];
    int32_t width;
    uint32_t mode;
};

// A shape of text along a path draws its text's glyphs instead of an
// outline.
void findTextPath(ShapePaint &sp)
{
    const uint32_t type = sp.shape->shapeType;
    if (type >= Shape_firstTextPath && type <= Shape_lastTextPath) {
        sp.text = Escher_propFind(Prop_textPathText, sp.shape->props);
        sp.family = Escher_propFind(Prop_textPathFont, sp.shape->props);
        if (sp.text && (!(sp.text->flags & EscherProp_complex) || !sp.text->data))
            sp.text = nullptr;
        if (sp.family && (!(sp.family->flags & EscherProp_complex) || !sp.family->data))
            sp.family = nullptr;
    }
}

// Whether the shape is filled and outlined: its kind's defaults, then its
// master's flags and its own.
void readPaintFlags(ShapePaint &sp)
{
    const uint32_t type = sp.shape->shapeType;
    EscherDrawing *drawing = sp.drawing;
    uint32_t fillFlags = 0x10, lineFlags = 0x8;
    if (type >= 32 && type <= 40)
        fillFlags = 0;
    if (type == Shape_pictureFrame || type == Shape_hostControl)
        fillFlags = lineFlags = 0;
    if (drawing->placeholderRecord && hasClientRecord(sp.shape, drawing->placeholderRecord))
        fillFlags = lineFlags = 0;
    uint32_t v;
    for (const EscherPropSet *set : {sp.ms, sp.own}) {
        if (simple(set, Prop_fillFlags, &v))
            fillFlags = (fillFlags & ~(v >> 16)) | (v & (v >> 16));
        if (simple(set, Prop_lineFlags, &v))
            lineFlags = (lineFlags & ~(v >> 16)) | (v & (v >> 16));
    }
    sp.filled = fillFlags & 0x10;
    sp.line = lineFlags & 0x8;
}

// The gradient of a shaded fill, into sp.gradient (left null for a fill of
// another kind or a stop table the gradient cannot hold).
int readFillGradient(ShapePaint &sp, uint32_t fillType)
{
    ShapeFill fill;
    memset(&fill, 0, sizeof fill);
    fill.type = fillType;
    memcpy(fill.colour, sp.fillColour, 4);
    int err = Shape_readGradient(&fill, sp.own);
    const uint32_t v = fillType;
    if (!err && (v == FillKind_none || v == FillKind_focus || v == FillKind_centre ||
                 v == FillKind_linear || v == Fill_shadeTitle)) {
        FillSettings s;
        memset(&s, 0, sizeof s);
        // The stops in order, fill colour first; the direction follows.
        s.kind = FillKind_linear;
        memcpy(s.startColour, fill.colour, 4);
        memcpy(s.endColour, fill.backColour, 4);
        s.angle = 90;
        s.stops = fill.stops;
        s.stopCount = fill.stopCount;
        if (fill.shadeType & 0x8) {
            s.flags = FillFlag_shadeColour;
            s.shade = fill.backColourRaw;
        }
        err = Fill_buildGradient(&s, &sp.gradient);
        // A stop table the gradient cannot hold gives a solid fill.
        if (err == Res_stopCountInvalid)
            err = Res_ok;
        if (!err && sp.gradient)
            err = Shape_gradientDirection(&fill, sp.w, sp.h, &sp.gradient);
        if (err) {
            Gradient_free(sp.gradient);
            sp.gradient = nullptr;
        }
    }
    ShapeFill_free(&fill);
    return err;
}

// A pattern's tile is painted in the fill and back colours over the box,
// inside a clip to the outline; the outline is then drawn without a fill.
int paintPatternFill(ShapePaint &sp, const uint8_t tile[8])
{
    uint32_t v;
    Path *outline = nullptr;
    ShadePath *shades = nullptr;
    Point origin{};
    int err = Path_create(&outline, 0x10000);
    if (!err)
        err = shapeOutline(sp.drawing, sp.shape, sp.own, sp.x, sp.y, sp.w, sp.h, outline, &shades,
                           &origin);
    ShadePathList_free(shades);
    if (err == Res_noMemory) {
        Path_destroy(outline);
        return err;
    }
    if (err) {
        // An outline that cannot be built is not clipped to.
        Path_destroy(outline);
        outline = nullptr;
    }
    uint8_t back[4];
    colourBytes(inherited(sp.own, sp.ms, Prop_fillBackColour, &v) ? v : 0xFFFFFF, sp.fillColour[3],
                back);
    int painted = 0;
    err = placePattern(sp.drawing, sp.doc, sp.parent, tile, sp.fillColour, back, sp.x, sp.y, sp.w,
                       sp.h, outline, origin.x, origin.y, &painted);
    if (err)
        return err;
    sp.patterned = painted != 0;
    return Res_ok;
}

// The fill's colour, gradient, pattern or picture; *done is set when a
// picture stands for the whole shape.
int paintFill(ShapePaint &sp, bool *done)
{
    const EscherPropSet *own = sp.own;
    uint32_t v;
    colourBytes(inherited(own, sp.ms, Prop_fillColour, &v) ? v : 0xFFFFFF,
                alphaOf(own, sp.ms, Prop_fillOpacity), sp.fillColour);
    if (simple(own, Prop_fillType, &v)) {
        int err = readFillGradient(sp, v);
        if (err)
            return err;
    }
    // A pattern fill's picture is a small two-colour tile to be painted
    // in the fill's colours, not a picture to stretch over the shape.
    uint32_t fillType = 0;
    const bool pattern = simple(own, Prop_fillType, &fillType) && fillType == Fill_pattern;
    uint8_t tile[8];
    if (pattern && simple(own, Prop_fillBlip, &v) && Shape_patternTile(sp.drawing, v, tile)) {
        int err = paintPatternFill(sp, tile);
        if (err)
            return err;
    }
    if (sp.shape->shapeType == Shape_rectangle && !sp.gradient && !pattern &&
        simple(own, Prop_fillBlip, &v)) {
        int placed = 0;
        int err = placePicture(sp.drawing, sp.doc, sp.parent, v, sp.x, sp.y, sp.w, sp.h,
                               sp.fillColour[3], &placed);
        if (err || placed) {
            *done = true;
            return err;
        }
    }
    return Res_ok;
}

// The line's colour and width, and how the outline is painted.
void readLineAndMode(ShapePaint &sp)
{
    uint32_t v;
    if (sp.line) {
        colourBytes(inherited(sp.own, sp.ms, Prop_lineColour, &v) ? v : 0,
                    alphaOf(sp.own, sp.ms, Prop_lineOpacity), sp.lineColour);
        if (inherited(sp.own, sp.ms, Prop_lineWidth, &v) && int32_t(v) > 0)
            sp.width = int32_t((int64_t(v) << 16) / 914400);
        else
            sp.width = ShapeLine_defaultWidth;
    }
    const bool filled = sp.filled, line = sp.line;
    uint32_t mode = 0;
    if (sp.patterned)
        mode = line ? uint32_t(ShapePaint_line) : 0u;
    else if (filled && line)
        mode = sp.gradient ? ShapePaint_gradientLine : ShapePaint_fillLine;
    else if (filled)
        mode = sp.gradient ? ShapePaint_gradient : ShapePaint_fill;
    else if (line)
        mode = ShapePaint_line;
    sp.mode = mode;
}

// The arrowheads at a line's ends, with the lengths its path is trimmed by
// in arrows.
int addArrowheads(ShapePaint &sp, int32_t arrows[2], bool *arrowsDrawn)
{
    const int32_t width = sp.width;
    const int32_t base = width >= int32_t(ShapeLine_defaultWidth) ? width + 0x555 : 0x800;
    static const uint32_t ids[2][4] = {
        {Prop_lineStartArrow, Prop_lineStartArrowLength, Prop_lineStartArrowWidth, 130},
        {Prop_lineEndArrow, Prop_lineEndArrowLength, Prop_lineEndArrowWidth, 131}};
    uint32_t v;
    int err = Res_ok;
    for (int end = 0; end < 2 && !err; end++) {
        uint32_t kind = simple(sp.own, ids[end][0], &v) && v <= 5 ? v : 0;
        if (kind != 1 && kind != 2 && kind != 5)
            continue;
        *arrowsDrawn = true;
        arrows[end] = base * arrowFactor(sp.own, ids[end][1]);
        err = addKeyword(sp.doc, sp.parent, ids[end][3], 207);
        if (!err)
            err = addLength(sp.doc, sp.parent, 133, arrows[end]);
        if (!err)
            err = addLength(sp.doc, sp.parent, 132, base * arrowFactor(sp.own, ids[end][2]) / 2);
    }
    return err;
}

// The fill rule of a shape's outline. Outlines are filled even-odd: a
// hole drawn inside a shape (the donut's, the no-smoking sign's halves)
// stays open whichever way its path runs. Three outlines overlap
// themselves where no hole is meant, each part turning the same way round:
// the drums draw their end cap as a whole ellipse over the end of their
// body, and the multidocument draws the two pages behind as open outlines
// whose fill closes across the front page. Filled even-odd, the overlaps
// would open as holes, so these are filled non-zero.
uint16_t fillRuleOf(uint32_t type)
{
    const bool overlapping = type == 115 || type == 132 || type == 133;
    return overlapping ? uint16_t(ShapeFill_nonZero) : uint16_t(ShapeFill_evenOdd);
}

// The paint settings and the outline (or a text path's glyphs) as nodes
// under the shape's parent.
int emitOutline(ShapePaint &sp)
{
    Edr_Doc *doc = sp.doc;
    Edr_Node *parent = sp.parent;
    const int32_t x = sp.x, y = sp.y, w = sp.w, h = sp.h;
    const bool filled = sp.filled, line = sp.line;
    Path *path = nullptr;
    ShadePath *shades = nullptr;
    int32_t arrows[2] = {0, 0};
    bool arrowsDrawn = false;
    Prop p;
    Prop_zero(&p);
    Prop_setType(&p, 126, fillRuleOf(sp.shape->shapeType));
    int err = addData(doc, parent, &p);
    if (!err)
        err = addKeyword(doc, parent, 129, 205);
    if (!err && line && hasArrowheads(sp.shape->shapeType))
        err = addArrowheads(sp, arrows, &arrowsDrawn);
    if (!err)
        err = Path_create(&path, 0x10000);
    if (!err)
        err = addKeyword(doc, parent, 125, uint16_t(sp.mode));
    if (!err && filled && !sp.patterned)
        err = sp.gradient ? addGradient(doc, parent, sp.gradient)
                          : addColour(doc, parent, 29, sp.fillColour);
    if (!err && line)
        err = addColour(doc, parent, 127, sp.lineColour);
    if (!err && line)
        err = addLength(doc, parent, 128, sp.width);
    Point origin{};
    if (!err && sp.text) {
        const int64_t left = w < 0 ? int64_t(x) + w : x, top = h < 0 ? int64_t(y) + h : y;
        const int32_t absW = w < 0 ? -w : w, absH = h < 0 ? -h : h;
        err = addOrigin(doc, parent, placeClamp32(left), placeClamp32(top + absH));
        if (!err)
            err = Shape_textPathGlyphs(
                doc, parent, static_cast<const char16_t *>(sp.text->data),
                sp.family ? static_cast<const char16_t *>(sp.family->data) : nullptr, absW, absH);
        Path_destroy(path);
        path = nullptr;
    } else if (!err) {
        err = shapeOutline(sp.drawing, sp.shape, sp.own, x, y, w, h, path, &shades, &origin);
    }
    if (!err && path)
        err = Path_trimForArrows(path, arrows[0], arrows[1]);
    if (!err && path)
        err = addOrigin(doc, parent, origin.x, origin.y);
    if (!err && path) {
        err = Edr_Node_createPath(doc, parent, Edr_Insert_lastChild, nullptr, path);
        if (!err)
            path = nullptr;
    }
    Path_destroy(path);
    if (!err) {
        err = Shape_emitShadePaths(shades, sp.drawing, doc, parent, sp.fillColour, sp.mode, arrows);
        shades = nullptr;
    }
    ShadePathList_free(shades);
    if (!err && arrowsDrawn) {
        err = addKeyword(doc, parent, 130, 206);
        if (!err)
            err = addKeyword(doc, parent, 131, 206);
    }
    return err;
}

} // namespace

int Shape_draw(EscherDrawing *drawing, Edr_Doc *doc, Edr_Node *parent, EscherShape *shape,
               int32_t x, int32_t y, int32_t w, int32_t h)
{
    ShapePaint sp = {};
    sp.drawing = drawing;
    sp.doc = doc;
    sp.parent = parent;
    sp.shape = shape;
    sp.x = x;
    sp.y = y;
    sp.w = w;
    sp.h = h;
    findTextPath(sp);
    if (Shape_hasNoOutline(shape->shapeType) && !sp.text)
        return Res_ok;
    const EscherShape *master = masterOf(drawing, shape);
    sp.own = shape->props;
    sp.ms = master ? master->props : nullptr;
    readPaintFlags(sp);

    const uint8_t white[4] = {255, 255, 255, 255}, black[4] = {0, 0, 0, 255};
    memcpy(sp.fillColour, white, 4);
    memcpy(sp.lineColour, black, 4);
    sp.width = ShapeLine_defaultWidth;
    int err = Res_ok;
    if (sp.filled) {
        bool done = false;
        err = paintFill(sp, &done);
        if (err || done)
            return err;
    }
    readLineAndMode(sp);
    if (sp.mode)
        err = emitOutline(sp);
    Gradient_free(sp.gradient);
    if (err)
        return err;
    uint32_t v;
    if (simple(sp.own, Prop_pictureIndex, &v)) {
        int placed = 0;
        return placePicture(drawing, doc, parent, v, x, y, w, h, 255, &placed, sp.own);
    }
    return Res_ok;
}

int Shape_placePicture(EscherDrawing *drawing, Edr_Doc *doc, Edr_Node *parent, uint32_t blipIndex,
                       int32_t x, int32_t y, int32_t w, int32_t h, uint32_t alpha)
{
    int placed = 0;
    return placePicture(drawing, doc, parent, blipIndex, x, y, w, h, alpha, &placed);
}

namespace {

// Cropping: the shape's box shows the part of the picture between the
// four crop fractions (16.16, from the top, bottom, left and right edges).
// The whole picture is drawn at fullW x fullH so that part fills the box,
// shifted by (shiftX, shiftY) for the cropped left and top, inside a clip
// to the box. A crop that keeps (almost) nothing is ignored.
struct PlaceCrop {
    int32_t fullW, fullH, shiftX, shiftY;
    bool cropped;
};

void placeCropOf(const EscherPropSet *crop, int32_t w, int32_t h, PlaceCrop *out)
{
    *out = PlaceCrop{w, h, 0, 0, false};
    int32_t cut[4] = {0, 0, 0, 0};
    const uint32_t cropIds[4] = {Prop_cropTop, Prop_cropBottom, Prop_cropLeft, Prop_cropRight};
    uint32_t cv;
    for (int i = 0; i < 4; i++)
        if (crop && simple(crop, cropIds[i], &cv))
            cut[i] = int32_t(cv);
    const int64_t keepW = int64_t(0x10000) - cut[2] - cut[3],
                  keepH = int64_t(0x10000) - cut[0] - cut[1];
    if (!(cut[0] || cut[1] || cut[2] || cut[3]) || keepW < 0x40 || keepH < 0x40)
        return;
    out->cropped = true;
    out->fullW = placeClamp32((int64_t(w) << 16) / keepW);
    out->fullH = placeClamp32((int64_t(h) << 16) / keepH);
    out->shiftX = placeClamp32(-((int64_t(out->fullW) * cut[2]) >> 16));
    out->shiftY = placeClamp32(-((int64_t(out->fullH) * cut[0]) >> 16));
}

// Ends the clip a cropped picture started.
int placeEndBoxClip(Edr_Doc *doc, Edr_Node *parent)
{
    Prop end;
    Prop_zero(&end);
    Prop_setType(&end, ClipPath_property, uint16_t(ClipPath_endValue));
    return addData(doc, parent, &end);
}

// The nodes of a picture fullW x fullH from the origin in force: a group
// holding a group that holds the image node, each with its style. Takes
// image (released when the nodes are not made).
int placeImageNodes(EscherDrawing *drawing, Edr_Doc *doc, Edr_Node *parent, ImageHandle *image,
                    int32_t fullW, int32_t fullH, uint32_t alpha)
{
    Edr_Node *a = nullptr, *b = nullptr;
    StyleRule *ruleA = nullptr, *ruleB = nullptr;
    Prop scratch;
    Prop_zero(&scratch);
    uint32_t id = 0;
    int err = Edr_Node_createGroup(doc, parent, Edr_Insert_lastChild, 0, &a);
    if (!err)
        err = Edr_Node_createGroup(doc, a, Edr_Insert_lastChild, 0, &b);
    if (!err)
        err = StyleRule_create(&ruleA);
    if (!err)
        err = StyleRule_addKeyword(ruleA, &scratch, PropId_display, KwId_block);
    if (!err)
        err = StyleRule_addLength(ruleA, &scratch, PropId_width, fullW);
    if (!err)
        err = StyleRule_addKeyword(ruleA, &scratch, PropId_verticalAnchor, KwId_top);
    if (!err)
        err = drawing->styleHook(drawing->user, ruleA, &id);
    if (!err)
        err = Edr_Node_addId(doc, a, id);
    if (!err)
        err = StyleRule_create(&ruleB);
    if (!err)
        err = StyleRule_addKeyword(ruleB, &scratch, PropId_display, KwId_replacedBox);
    if (!err)
        err = StyleRule_addLength(ruleB, &scratch, PropId_width, fullW);
    if (!err)
        err = StyleRule_addLength(ruleB, &scratch, PropId_height, fullH);
    if (!err && alpha != 255) {
        Prop_setInt(&scratch, PropId_linkTarget, int32_t(alpha));
        err = StyleRule_appendProp(ruleB, &scratch);
    }
    if (!err)
        err = drawing->styleHook(drawing->user, ruleB, &id);
    if (!err)
        err = Edr_Node_addId(doc, b, id);
    if (!err)
        err = Edr_Node_createImageFrom(doc, b, Edr_Insert_lastChild, nullptr, image);
    if (err)
        ImageHandle_release(image);
    if (b)
        Edr_Node_release(doc, b);
    if (a)
        Edr_Node_release(doc, a);
    StyleRule_destroy(ruleA);
    StyleRule_destroy(ruleB);
    return err;
}

} // namespace

bool Shape_patternTile(EscherDrawing *drawing, uint32_t blipIndex, uint8_t tile[8])
{
    if (!drawing || blipIndex < 1 || blipIndex > drawing->blipCount)
        return false;
    EscherBlip *blip = &drawing->blips[blipIndex - 1];
    if (blip->blipType != Escher_blipDib || !blip->size)
        return false;
    if (!blip->data && Escher_blipLoad(drawing, blip, 0) != Res_ok)
        return false;
    const uint8_t *d = blip->data;
    uint32_t n = blip->dataLength;
    if (d && n >= 14 && d[0] == 'B' && d[1] == 'M') {
        d += 14;
        n -= 14;
    }
    auto u32 = [&](uint32_t at) {
        return uint32_t(d[at] | d[at + 1] << 8 | d[at + 2] << 16 | uint32_t(d[at + 3]) << 24);
    };
    if (!d || n < 40)
        return false;
    const uint32_t header = u32(0);
    const int32_t width = int32_t(u32(4)), height = int32_t(u32(8));
    const uint32_t bits = uint32_t(d[14] | d[15] << 8), compression = u32(16);
    uint32_t colours = u32(32);
    if (colours == 0)
        colours = 2;
    if (header < 40 || header > n || width != 8 || (height != 8 && height != -8) || bits != 1 ||
        compression != 0 || colours > 2)
        return false;
    const uint64_t palette = header, pixels = palette + 4 * uint64_t(colours);
    if (pixels + 8 * 4 > n)
        return false;
    bool black[2] = {true, true};
    for (uint32_t i = 0; i < colours; i++)
        black[i] = !d[palette + 4 * i] && !d[palette + 4 * i + 1] && !d[palette + 4 * i + 2];
    for (int32_t r = 0; r < 8; r++) {
        // Rows are stored from the bottom up unless the height is negative.
        const uint8_t row = d[pixels + 4 * uint64_t(height > 0 ? 7 - r : r)];
        uint8_t fore = 0;
        for (int c = 0; c < 8; c++)
            if (!black[(row >> (7 - c)) & 1])
                fore |= uint8_t(0x80 >> c);
        tile[r] = fore;
    }
    return true;
}

namespace {

// Paints a pattern fill over the shape's box (x, y, w, h): a picture of
// the tile repeated from the box's top-left corner, a tile pixel 1/96 inch,
// its pixels in the fill colour fore and the back colour, inside a clip to
// the outline (its origin (ox, oy)). Takes outline (null: no clip). A box
// too large for the picture keeps the plain fill (*painted 0).
int placePattern(EscherDrawing *drawing, Edr_Doc *doc, Edr_Node *parent, const uint8_t tile[8],
                 const uint8_t fore[4], const uint8_t back[4], int32_t x, int32_t y, int32_t w,
                 int32_t h, Path *outline, int32_t ox, int32_t oy, int *painted)
{
    *painted = 0;
    const int64_t absW = w < 0 ? -int64_t(w) : w, absH = h < 0 ? -int64_t(h) : h;
    const int64_t left = w < 0 ? int64_t(x) + w : x, top = h < 0 ? int64_t(y) + h : y;
    const int64_t cols = (absW + Pattern_pixel - 1) / Pattern_pixel;
    const int64_t rows = (absH + Pattern_pixel - 1) / Pattern_pixel;
    if (cols < 1 || rows < 1 || cols > Pattern_maxSide || rows > Pattern_maxSide) {
        Path_destroy(outline);
        return Res_ok;
    }
    // A BMP file of one bit a pixel: palette entry 0 the back colour, 1 the
    // fill colour; the tile's bytes repeat along each row.
    const uint32_t stride = uint32_t((cols + 31) / 32 * 4);
    const uint32_t offset = 14 + 40 + 8, size = offset + stride * uint32_t(rows);
    auto *bmp = static_cast<uint8_t *>(Mem_calloc(size, 1));
    if (!bmp) {
        Path_destroy(outline);
        return Res_noMemory;
    }
    auto put = [&](uint32_t at, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; i++)
            bmp[at + uint32_t(i)] = uint8_t(v >> (8 * i));
    };
    bmp[0] = 'B';
    bmp[1] = 'M';
    put(2, size, 4);
    put(10, offset, 4);
    put(14, 40, 4);
    put(18, uint32_t(cols), 4);
    put(22, uint32_t(rows), 4);
    put(26, 1, 2);
    put(28, 1, 2);
    put(46, 2, 4);
    const uint8_t *pal[2] = {back, fore};
    for (int i = 0; i < 2; i++) {
        bmp[54 + 4 * i] = pal[i][2];
        bmp[54 + 4 * i + 1] = pal[i][1];
        bmp[54 + 4 * i + 2] = pal[i][0];
    }
    for (int64_t r = 0; r < rows; r++) {
        // Stored from the bottom row up.
        uint8_t *row = bmp + offset + uint64_t(rows - 1 - r) * stride;
        memset(row, tile[r % 8], stride);
    }
    VfsHandle *stream = nullptr;
    uint32_t accepted = 0;
    ImageHandle *image = nullptr;
    int err = Vfs_openMemory(drawing->context, bmp, size, 1, Vfs_modeRead | Vfs_modeSeekable,
                             &stream, &accepted);
    if (!err)
        err = Image_createFromStream(drawing->context, stream, nullptr, nullptr, nullptr, 0, 0,
                                     0x205, 0, &image);
    if (err) {
        Path_destroy(outline);
        // A picture the decoder refuses leaves the plain fill.
        return err == Res_noMemory ? err : int(Res_ok);
    }
    // One origin, the box's top-left corner, for the clip and the picture:
    // the outline, which grows from (ox, oy), is moved to grow from it.
    err = addOrigin(doc, parent, placeClamp32(left), placeClamp32(top));
    if (outline && err)
        Path_destroy(outline);
    if (outline && !err) {
        ClipPath *clip = nullptr;
        Path_translate(outline, placeClamp32(int64_t(ox) - left), placeClamp32(top - oy));
        err = ClipPath_create(outline, &clip); // takes the path, failing or not
        if (!err) {
            Prop start;
            Prop_zero(&start);
            ClipPath_setValue(&start, clip, 1);
            err = addData(doc, parent, &start);
            ClipPath_release(clip);
        }
    }
    if (!err)
        err = placeImageNodes(drawing, doc, parent, image, placeClamp32(cols * Pattern_pixel),
                              placeClamp32(rows * Pattern_pixel), 255);
    else
        ImageHandle_release(image);
    if (!err && outline)
        err = placeEndBoxClip(doc, parent);
    *painted = err == Res_ok;
    return err;
}

// Places a picture shape; *placed is 1 when the picture's nodes were made.
int placePicture(EscherDrawing *drawing, Edr_Doc *doc, Edr_Node *parent, uint32_t blipIndex,
                 int32_t x, int32_t y, int32_t w, int32_t h, uint32_t alpha, int *placed,
                 const EscherPropSet *crop)
{
    *placed = 0;
    if (!drawing || blipIndex < 1 || blipIndex > drawing->blipCount)
        return Res_ok;
    EscherBlip *blip = &drawing->blips[blipIndex - 1];
    if (!blip->size || blip->blipType == 0 || blip->source.kind == EscherSource_none)
        return Res_ok;
    // Loading checks the picture's record, which may name another type
    // than the entry (a Mac picture type): the kind is known after it.
    // A device-independent bitmap is decoded like the other bitmaps.
    const bool dib = blip->blipType == Escher_blipDib;
    if (blip->kind == Blip_metafile && !dib && !blip->data) {
        int err = Escher_blipLoad(drawing, blip, 0);
        if (err)
            return err;
    }
    if (blip->kind == Blip_metafile && !dib) {
        int err = Res_ok;
        if (blip->dataLength < Metafile_headerBytes)
            return Escher_errBlipMismatch;
        const uint8_t *d = blip->data;
        auto word = [d](uint32_t at) {
            return uint32_t(d[at] | d[at + 1] << 8 | d[at + 2] << 16 | uint32_t(d[at + 3]) << 24);
        };
        const Rect frame = {int16_t(word(4)), int16_t(word(8)), int16_t(word(12)),
                            int16_t(word(16))};
        const uint32_t size = word(0);
        const uint8_t *bytes = d + Metafile_headerBytes;
        uint32_t length = blip->dataLength - Metafile_headerBytes;
        uint8_t *inflated = nullptr;
        if (d[32] == 0 && size != 0) {
            // Deflate expands its input at most 1032 times: a larger size
            // is a damaged header, not a reason to ask for gigabytes. Such
            // a picture, like one whose compressed bytes are damaged, is
            // left out as a damaged metafile is.
            if (uint64_t(size) > (uint64_t(length) + 1) * Deflate_maxRatio)
                return Res_ok;
            // Zeroed, so that data ending short of the size plays no
            // stale bytes.
            inflated = static_cast<uint8_t *>(Mem_calloc(size, 1));
            if (!inflated)
                return Res_noMemory;
            err = Inflate_buffer(bytes, length, inflated, size);
            if (err) {
                Mem_free(inflated);
                return err == Res_noMemory ? err : int(Res_ok);
            }
            bytes = inflated;
            length = size;
        }
        Rect target = {x, y, placeClamp32(int64_t(x) + w), placeClamp32(int64_t(y) + h)};
        // A cropped metafile is played into the larger box of the whole
        // picture inside a clip to the shape's box. Its drawing is placed
        // from the origin (0, 0), which the clip is measured from too.
        PlaceCrop c;
        placeCropOf(crop, w < 0 ? -w : w, h < 0 ? -h : h, &c);
        if (c.cropped) {
            // Taken in 64 bits: a flipped box far out in the range would
            // otherwise overflow its left or top edge.
            const int32_t left = w < 0 ? placeClamp32(int64_t(x) + w) : x;
            const int32_t top = h < 0 ? placeClamp32(int64_t(y) + h) : y;
            const int32_t fx = placeClamp32(int64_t(left) + c.shiftX);
            const int32_t fy = placeClamp32(int64_t(top) + c.shiftY);
            target = Rect{fx, fy, placeClamp32(int64_t(fx) + c.fullW),
                          placeClamp32(int64_t(fy) + c.fullH)};
            err = addOrigin(doc, parent, 0, 0);
            if (!err)
                err = startBoxClip(doc, parent, left, top, w < 0 ? -w : w, h < 0 ? -h : h);
            if (err) {
                Mem_free(inflated);
                return err;
            }
        }
        err = Wmf_playToDoc(bytes, length, doc, parent, &target, &frame, 0, drawing->styleHook,
                            drawing->user);
        Mem_free(inflated);
        if (c.cropped) {
            const int ended = placeEndBoxClip(doc, parent);
            if (!err)
                err = ended;
        }
        *placed = err == Res_ok;
        // A picture this player does not read (a Mac PICT) or cannot read
        // (a damaged metafile) is left out; the rest of the drawing stays.
        if (err == Meta_errNotMetafile || err == Meta_errTruncated || err == Meta_errMalformed)
            return Res_ok;
        return err;
    }
    if (blip->kind != 1 && blip->kind != 2 && !dib)
        return Res_ok;
    int err = blip->image ? int(Res_ok) : Escher_blipLoad(drawing, blip, 1);
    // A damaged bitmap is left out; the rest of the drawing stays.
    if (err && dib && err != Res_noMemory)
        return Res_ok;
    if (err)
        return err;
    if (!blip->image)
        return Res_ok;
    if (w < 0) {
        x = placeClamp32(int64_t(x) + w);
        w = placeClamp32(-int64_t(w));
    }
    if (h < 0) {
        y = placeClamp32(int64_t(y) + h);
        h = placeClamp32(-int64_t(h));
    }
    PlaceCrop c;
    placeCropOf(crop, w, h, &c);
    const bool cropped = c.cropped;
    const int32_t fullW = c.fullW, fullH = c.fullH, shiftX = c.shiftX, shiftY = c.shiftY;
    err = addOrigin(doc, parent, placeClamp32(int64_t(x) + shiftX),
                    placeClamp32(int64_t(y) + shiftY));
    if (!err && cropped)
        err = startBoxClip(doc, parent, -shiftX, -shiftY, w, h);
    if (err)
        return err;
    ImageHandle *clone = nullptr;
    err = ImageHandle_clone(blip->image, &clone);
    if (!err)
        err = placeImageNodes(drawing, doc, parent, clone, fullW, fullH, alpha);
    if (!err && cropped)
        err = placeEndBoxClip(doc, parent);
    *placed = err == Res_ok;
    return err;
}

} // namespace
