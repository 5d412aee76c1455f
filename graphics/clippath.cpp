// Clip records of the document model and the clip groups of display lists.
#include "graphics/clippath.h"

#include "core/geom/matrix.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "core/style/prop.h"
#include "graphics/pagerec.h"
#include "graphics/drawitem.h"
#include "graphics/path.h"
#include "graphics/pathbounds.h"
#include "graphics/piecedraw.h"

namespace {

// ClipPath_create sets this as the record's destroy slot. It frees the path the record owns and
// then the record itself, reached by casting from the PropCounted base, which is the record's
// first member.
void destroyClip(PropCounted *self)
{
    ClipPath *c = reinterpret_cast<ClipPath *>(self);
    Path_destroy(c->path);
    Mem_free(c);
}

ClipGroupPart *partOf(ObjHeader *item)
{
    return static_cast<ClipGroupPart *>(Obj_part(item));
}

// The children are drawn as a content piece whose one clip entry is the
// group's path, placed where the group is shown.
int drawGroup(EngineContext *context, ObjHeader *item, const Rect *, const Matrix *matrix,
              const DrawTarget *target, const DrawFlags *flags, intptr_t)
{
    ClipGroupPart *p = partOf(item);
    // Without a bitmap target or a matrix there is nothing to draw into, so this reports bad input
    // rather than drawing nothing.
    if (!target || !target->bitmap || !matrix)
        return Res_nullInput;
    // A group with no clip record or no children draws nothing and still succeeds.
    if (!p->clip || !Obj_children(item))
        return Res_ok;
    ClipEntry entry{};
    entry.fillRule = p->fillRule;
    entry.matrix = item->matrix; // a turned clip's (not owned by the entry)
    // The sums are taken in unsigned arithmetic so an overflow wraps instead of being undefined:
    // dx 100 plus origin x 20 places the path at 120.
    entry.dx = int32_t(uint32_t(p->dx) + uint32_t(item->origin[0]));
    entry.dy = int32_t(uint32_t(p->dy) + uint32_t(item->origin[1]));
    entry.path = p->clip->path;
    // The entry and the piece live on the stack for this call only, so the path and matrix are
    // borrowed and not handed over.
    Edr_PageRec piece{};
    piece.buildState = Edr_PageBuild_ready;
    piece.layout = &entry;
    piece.objects = Obj_children(item);
    return Piece_draw(context, &piece, matrix, target, flags);
}

int identifyGroup(EngineContext *, ObjHeader *, const Rect *, const Matrix *, const DrawTarget *,
                  const DrawFlags *, uint32_t *amount)
{
    if (amount)
        *amount = 0x436C7067; // "Clpg"
    return Res_ok;
}

// The shown box is reported as is, and this never fails.
int boundsGroup(EngineContext *, ObjHeader *item, Rect *rect)
{
    *rect = Obj_shownBox(item);
    return Res_ok;
}

void freeGroup(ObjHeader *item)
{
    // The children go first; then the group's reference on the record is dropped, and the path is
    // freed only with the last reference.
    ClipGroupPart *p = partOf(item);
    Obj_destroyChildren(item);
    ClipPath_release(p->clip);
    p->clip = nullptr;
}

const ObjItemOps kGroupOps = {drawGroup, identifyGroup, boundsGroup};

} // namespace

const ObjClass ClipGroup_class = {&kGroupOps, int32_t(sizeof(ClipGroupPart)), freeGroup,
                                  Obj_itemContainer};

int ClipPath_create(Path *path, ClipPath **out)
{
    *out = nullptr;
    // A null path ends the same way as a failed allocation: result 1 and *out null.
    ClipPath *c = path ? static_cast<ClipPath *>(Mem_calloc(1, sizeof(ClipPath))) : nullptr;
    if (!c) {
        Path_destroy(path);
        return Res_noMemory;
    }
    // The single reference belongs to the caller; each copy of the value that a node stores takes
    // its own.
    c->base.refs = 1;
    c->base.destroy = destroyClip;
    c->path = path;
    *out = c;
    return Res_ok;
}

void ClipPath_release(ClipPath *clip)
{
    if (clip)
        PropCounted_release(&clip->base);
}

void ClipPath_setValue(Prop *out, ClipPath *clip, int evenOdd)
{
    *out = Prop{};
    // The fill rule lives in the value's type, with countedSecond meaning even-odd; no reference
    // is taken here.
    Prop_set(out, ClipPath_property, evenOdd ? PropType_countedSecond : PropType_counted,
             reinterpret_cast<uintptr_t>(clip), 0);
}

const ClipPath *ClipPath_fromValue(const Prop *value, int *evenOdd)
{
    if (evenOdd)
        *evenOdd = 0;
    // Only counted values of property 136 start a clip; a value whose type is the end marker 208,
    // or any other value, gives null.
    if (!value || value->id != ClipPath_property ||
        (value->type != PropType_counted && value->type != PropType_countedSecond))
        return nullptr;
    const ClipPath *c = reinterpret_cast<const ClipPath *>(value->payload);
    if (!c || !c->path)
        return nullptr;
    // *evenOdd is written only once the value is accepted, so a rejected value leaves it at 0.
    if (evenOdd)
        *evenOdd = value->type == PropType_countedSecond;
    return c;
}

int ClipPath_isEnd(const Prop *value)
{
    return value && value->id == ClipPath_property && value->type == ClipPath_endValue;
}

int ClipGroup_create(const ClipPath *clip, int evenOdd, int32_t dx, int32_t dy, ObjHeader **out)
{
    *out = nullptr;
    ObjHeader *o = Obj_create(&ClipGroup_class, 0);
    if (!o)
        return Res_noMemory;
    ClipGroupPart *p = partOf(o);
    // The const is cast away only to add a reference. If that fails, the half-built item is
    // destroyed.
    ClipPath *shared = const_cast<ClipPath *>(clip);
    if (PropCounted_addRef(&shared->base) != Res_ok) {
        Obj_destroy(o);
        return Res_noMemory;
    }
    p->clip = shared;
    p->fillRule = evenOdd ? 1 : 0;
    p->dx = dx;
    p->dy = dy;
    // The min corner lies above the max, so the box holds no point.
    const Rect empty{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    Obj_setBox(o, &empty);
    *out = o;
    return Res_ok;
}

int ClipGroup_turn(ObjHeader *group, const Matrix *turn, Point *centre)
{
    if (!group || group->cls != &ClipGroup_class || !turn || !centre)
        return Res_nullInput;
    ClipGroupPart *p = partOf(group);
    Rect b{};
    // A path whose box comes back inverted (no points) is rejected like a missing clip.
    if (!p->clip || Edr_Draw_getBounds2(nullptr, p->clip->path, &b) != Res_ok || b.x0 > b.x1 ||
        b.y0 > b.y1)
        return Res_nullInput;
    // The midpoint is summed in 64 bits so extreme coordinates cannot overflow: x0 -10 and x1 30
    // give 10.
    const int32_t cx = int32_t((int64_t(b.x0) + b.x1) / 2),
                  cy = int32_t((int64_t(b.y0) + b.y1) / 2);
    // The matrix is allocated on the first turn and overwritten on later ones.
    if (!group->matrix) {
        group->matrix = static_cast<Matrix *>(Mem_malloc(sizeof(Matrix)));
        if (!group->matrix)
            return Res_noMemory;
    }
    // Path point q goes to L (q - c) + c.
    Matrix m = *turn;
    m.tx = m.ty = 0;
    Point shift{};
    Matrix_transformPoint(&shift, cx, cy, &m);
    // t = c - L c keeps the centre fixed. With a quarter turn L(x, y) = (-y, x) and c = (10, 0), L
    // c = (0, 10), so t = (10, -10) and c maps back to (10, 0).
    m.tx = int32_t(uint32_t(cx) - uint32_t(shift.x));
    m.ty = int32_t(uint32_t(cy) - uint32_t(shift.y));
    *group->matrix = m;
    *centre =
        Point{int32_t(uint32_t(cx) + uint32_t(p->dx)), int32_t(uint32_t(cy) + uint32_t(p->dy))};
    return Res_ok;
}

void ClipEntry_freeList(ClipEntry *list)
{
    while (list) {
        // next is read before the entry is freed.
        ClipEntry *next = list->next;
        Path_destroy(list->path);
        Mem_free(list->matrix);
        Mem_free(list);
        list = next;
    }
}
