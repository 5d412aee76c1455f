// Layer groups: containers that draw their children as they are.
#include "graphics/layergroup.h"

#include "core/geom/rect.h"
#include "core/result.h"
#include "graphics/drawitem.h"
#include "graphics/layerpayload.h"
#include "graphics/pagerec.h"
#include "graphics/piecedraw.h"

namespace {

// The children are drawn as a content piece of their own, without a clip.
int drawLayerGroup(EngineContext *context, ObjHeader *item, const Rect *, const Matrix *matrix,
                   const DrawTarget *target, const DrawFlags *flags, intptr_t)
{
    // Without a bitmap to paint into or a matrix to place the children by, the group fails with
    // Res_nullInput instead of drawing.
    if (!target || !target->bitmap || !matrix)
        return Res_nullInput;
    // A group with no children has nothing to draw, and that is no failure.
    if (!Obj_children(item))
        return Res_ok;
    // The record lives on the stack and only lends the children chain to Piece_draw; it is never
    // freed here, so the chain stays owned by the group.
    Edr_PageRec piece{};
    piece.buildState = Edr_PageBuild_ready;
    piece.objects = Obj_children(item);
    return Piece_draw(context, &piece, matrix, target, flags);
}

int identifyLayerGroup(EngineContext *, ObjHeader *, const Rect *, const Matrix *,
                       const DrawTarget *, const DrawFlags *, uint32_t *amount)
{
    // The amount pointer may be null; the word is then not written.
    if (amount)
        *amount = 0x4C797267; // "Lyrg"
    return Res_ok;
}

int boundsLayerGroup(EngineContext *, ObjHeader *item, Rect *rect)
{
    *rect = Obj_shownBox(item);
    return Res_ok;
}

// Children go first, then the layer's payload; clearing the pointer keeps it from being released a
// second time.
void freeLayerGroup(ObjHeader *item)
{
    Obj_destroyChildren(item);
    ObjContainerPart *p = static_cast<ObjContainerPart *>(Obj_part(item));
    LayerPayload_release(static_cast<LayerPayload *>(p->payload));
    p->payload = nullptr;
}

const ObjItemOps kLayerGroupOps = {drawLayerGroup, identifyLayerGroup, boundsLayerGroup};

} // namespace

const ObjClass LayerGroup_class = {&kLayerGroupOps, int32_t(sizeof(ObjContainerPart)),
                                   freeLayerGroup, Obj_itemContainer};

int LayerGroup_create(const Rect *box, ObjHeader **out)
{
    *out = Obj_create(&LayerGroup_class, 0);
    if (!*out)
        return Res_noMemory;
    // All four edges equal, so x0 >= x1 and the box is empty: an item walk never shows such a
    // group.
    Rect empty = {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN};
    Obj_setBox(*out, box ? box : &empty);
    return Res_ok;
}
