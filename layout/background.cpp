// Background images: a box's picture positioned in its rectangle and
// tiled across it through one image item.
#include <algorithm>

#include "layout/layerlist.h"
#include "core/container/obj.h"
#include "core/geom/rect.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "core/style/propids.h"
#include "core/text/number.h"
#include "document/edr/doc.h"
#include "document/edr/node.h"
#include "document/style/style.h"
#include "fonts/fontdata.h"
#include "graphics/bitmap.h"
#include "graphics/drawitem.h"
#include "graphics/image.h"
#include "graphics/imageitem.h"
#include "layout/boxiter.h"
#include "layout/layout.h"
#include "layout/replaced.h"

namespace {

constexpr uint32_t kTypeLength = 2;
constexpr uint32_t kTypePercent = 7;
constexpr uint32_t kTileLimit = 16384; // tiles drawn per item at most

// Clamps a 64-bit intermediate into the int32 range. Coordinate sums pass through it, so an
// overflow saturates instead of wrapping.
int32_t sat(int64_t v)
{
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v);
}

TiledImagePart *tiledPart(ObjHeader *item)
{
    // The class is checked first, so an item of any other class gives null instead of a misread
    // part.
    return item && item->cls == &TiledImage_class ? static_cast<TiledImagePart *>(Obj_part(item))
                                                  : nullptr;
}

void freeTiled(ObjHeader *item)
{
    // The tiled item owns the wrapped image item, so freeing the tiled item destroys it too.
    if (TiledImagePart *t = tiledPart(item)) {
        Obj_destroy(t->image);
        t->image = nullptr;
    }
}

// Draws the image once for every tile that meets the item's rectangle,
// stepping from the first tile's corner along the repeated axes.
int drawTiled(EngineContext *context, ObjHeader *item, const Rect *, const Matrix *matrix,
              const DrawTarget *target, const DrawFlags *flags, intptr_t)
{
    TiledImagePart *t = tiledPart(item);
    if (!t || !t->image)
        return Res_nullInput;
    const Rect area = Obj_shownBox(item);
    // The tile size is the wrapped image's box. A box that is empty or inverted on either axis
    // draws nothing.
    int32_t w = sat(int64_t(t->imageBounds.x1) - t->imageBounds.x0);
    int32_t h = sat(int64_t(t->imageBounds.y1) - t->imageBounds.y0);
    if (w <= 0 || h <= 0)
        return Res_ok;
    // A repeat value of 0, which BoxBackground_create stores when there is no style, tiles on both
    // axes.
    bool rx = t->repeat == KwId_repeat || t->repeat == KwId_repeatX || t->repeat == 0;
    bool ry = t->repeat == KwId_repeat || t->repeat == KwId_repeatY || t->repeat == 0;
    int64_t x0 = int64_t(t->origin.x) + item->origin[0];
    int64_t y0 = int64_t(t->origin.y) + item->origin[1];
    // Repeated axes start at the last tile edge at or before the area's.
    if (rx)
        x0 -= w * ((x0 - area.x0 + (x0 > area.x0 ? w - 1 : 0)) / w);
    if (ry)
        y0 -= h * ((y0 - area.y0 + (y0 > area.y0 ? h - 1 : 0)) / h);
    // Tiles that cross the rectangle's edges are cut at them: the picture
    // shows inside its box only.
    DrawTarget clipped = *target;
    Rect clip{};
    const Point corners[4] = {
        {area.x0, area.y0}, {area.x0, area.y1}, {area.x1, area.y1}, {area.x1, area.y0}};
    Rect placed{};
    uint32_t code = 0;
    // The device clip is computed only with a bitmap and a usable orientation. Otherwise the tiles
    // are drawn with the target's own clip.
    if (target->bitmap && ImageItem_orientation(corners, matrix, &placed, &code) == Res_ok) {
        Point offset{target->dx, target->dy};
        ImageItem_destRect(&placed, target->bitmap->scale, &offset, &clip);
        if (target->clip)
            Rect_intersect(&clip, target->clip);
        // A clip left empty after the intersection means none of the area is visible.
        if (clip.x0 >= clip.x1 || clip.y0 >= clip.y1)
            return Res_ok;
        clipped.clip = &clip;
    }
    // Columns and rows of tiles from the first one to the area's far edge
    // (one on an axis that does not repeat). Every tile position counts
    // towards the limit, on either axis, so that a tiny picture repeated
    // along one axis only still ends after kTileLimit tiles.
    const int64_t cols = x0 < area.x1 ? (rx ? (area.x1 - x0 + w - 1) / w : 1) : 0;
    const int64_t rows = y0 < area.y1 ? (ry ? (area.y1 - y0 + h - 1) / h : 1) : 0;
    const ObjItemOps *ops = Obj_itemOps(t->image);
    uint32_t visited = 0;
    // Example: with x0 at -20, a far edge of 100 and a width of 30, cols is 149 / 30 = 4, giving
    // tiles at -20, 10, 40 and 70. visited counts every position, including skipped ones.
    for (int64_t i = 0; i < cols && rows > 0 && visited < kTileLimit; i++) {
        const int64_t x = x0 + i * w;
        for (int64_t j = 0; j < rows && visited < kTileLimit; j++, visited++) {
            const int64_t y = y0 + j * h;
            // Tiles that lie wholly before the area's near edges are skipped. This can happen on
            // an axis that does not repeat.
            if (x + w > area.x0 && y + h > area.y0) {
                Rect r{sat(x), sat(y), sat(x + w), sat(y + h)};
                // The one image item is moved to each tile's box before it is drawn. The first
                // drawing error ends the walk.
                Obj_setBox(t->image, &r);
                int err = ops->draw(context, t->image, nullptr, matrix, &clipped, flags, 0);
                if (err)
                    return err;
            }
        }
    }
    return Res_ok;
}

int identifyTiled(EngineContext *, ObjHeader *, const Rect *, const Matrix *, const DrawTarget *,
                  const DrawFlags *, uint32_t *amount)
{
    if (amount)
        *amount = 0x54696C; // "Til"
    return Res_ok;
}

// The reported bounds are the tiled item's shown box, which drawTiled also clips the tiles to.
int boundsTiled(EngineContext *, ObjHeader *item, Rect *rect)
{
    *rect = Obj_shownBox(item);
    return Res_ok;
}

const ObjItemOps kTiledOps = {drawTiled, identifyTiled, boundsTiled};

} // namespace

// Binds the three operations, the part size and freeTiled to every item made with this class.
const ObjClass TiledImage_class = {&kTiledOps, int32_t(sizeof(TiledImagePart)), freeTiled,
                                   Obj_itemPlain};

void BoxBackground_readPos(const Edr_Style *style, uint32_t id, uint32_t *mode, int32_t *value)
{
    Edr_StylePayload p{};
    uint32_t type = style ? Edr_Style_get(style, id, &p) : 0;
    // Lengths and percentages keep the payload's value. With no style, or any other type, the
    // position is absolute 0.
    if (type == kTypeLength || type == kTypePercent) {
        *mode = type == kTypeLength ? Background_absolute : Background_percent;
        *value = int32_t(p.word);
    } else {
        *mode = Background_absolute;
        *value = 0;
    }
}

int BoxBackground_create(const Edr_Style *style, int32_t imageId, const Rect *rect,
                         BoxBackground **out)
{
    *out = static_cast<BoxBackground *>(Mem_calloc(1, sizeof(BoxBackground)));
    if (!*out)
        return Res_noMemory;
    BoxBackground *b = *out;
    b->imageId = imageId;
    // Without a rectangle the record gets one whose x0 exceeds its x1, an inverted box.
    b->rect = rect ? *rect : Rect{1, 1, 0, 0};
    BoxBackground_readPos(style, PropId_backgroundPositionX, &b->xMode, &b->x);
    BoxBackground_readPos(style, PropId_backgroundPositionY, &b->yMode, &b->y);
    // The keyword is 0 when there is no style, and drawTiled then tiles in both directions.
    b->repeat = style ? Edr_Style_get(style, PropId_backgroundRepeat, nullptr) : 0;
    return Res_ok;
}

void BoxBackground_free(BoxBackground *record)
{
    Mem_free(record);
}

void BoxBackground_position(const BoxBackground *r, const Rect *b, Point *out)
{
    const Rect &R = r->rect;
    if (r->xMode == Background_percent) {
        int32_t p = r->x;
        // For percentages, the point p percent across the rectangle is matched with the point p
        // percent across the image, and the image's own x0 is then taken off.
        out->x = sat(int64_t(R.x0) + Fixed_mulPercent(sat(int64_t(R.x1) - R.x0), p) -
                     (int64_t(Fixed_mulPercent(sat(int64_t(b->x1) - b->x0), p)) + b->x0));
    } else {
        out->x = sat(int64_t(R.x0) + r->x);
    }
    // Vertical positions are measured down from the rectangle's top edge (y1). The result is the
    // image's lower corner, because the tile boxes are built upward from it.
    if (r->yMode == Background_percent) {
        int32_t p = r->y;
        out->y = sat((int64_t(R.y1) - Fixed_mulPercent(sat(int64_t(R.y1) - R.y0), p)) -
                     (int64_t(b->y1) - Fixed_mulPercent(sat(int64_t(b->y1) - b->y0), p)));
    } else {
        // Example: with a rectangle top of 500, an offset of 20 and an image 40 high from 0, 500 -
        // 20 - 40 = 440. The image then spans 440 to 480, its top 20 below the rectangle's.
        out->y = sat((int64_t(R.y1) - r->y) - (int64_t(b->y1) - b->y0));
    }
}

int BoxBackground_findImage(LayoutBox *box, int32_t imageId, uint32_t styleWord, ObjHeader **item)
{
    *item = nullptr;
    // Every refusal returns Res_ok with a null item: no document, no numbered group, a first child
    // that is not a usable image, or an image layout cannot measure.
    if (!box || !box->document)
        return Res_ok;
    Edr_Node *group = Edr_Doc_numberedGroupOf(box->document, uint32_t(imageId));
    Edr_Node *child = group ? Edr_Node_firstChild(group) : nullptr;
    if (!child || Edr_Node_type(child) != Edr_NodeType_image)
        return Res_ok;
    Edr_ImageNode *im = Edr_Node_imagePayload(child);
    if (!im || !im->image || !Image_isUsable(im->image))
        return Res_ok;
    IterEntry request{};
    request.node = child;
    int err = Layout_makeDocImageItem(box, item, &request);
    if (err == Layout_cannotMeasure)
        return Res_ok;
    // The style word is stored only when it is nonzero, and only on an item that was made.
    if (!err && *item && styleWord)
        (*item)->spare = styleWord;
    return err;
}

ObjHeader *BoxBackground_makeTiled(const BoxBackground *record, ObjHeader *image)
{
    ObjHeader *o = Obj_create(&TiledImage_class, 0);
    if (!o)
        return nullptr;
    TiledImagePart *t = tiledPart(o);
    // Only the hidden flag is copied from the image. The node is shared, so both items refer to
    // the same document node.
    o->flags |= image->flags & Obj_hidden;
    o->node = image->node;
    // The item's box starts at 0,0 with the rectangle's size, and its origin is the rectangle's
    // corner.
    Rect box{0, 0, sat(int64_t(record->rect.x1) - record->rect.x0),
             sat(int64_t(record->rect.y1) - record->rect.y0)};
    Obj_setBox(o, &box);
    o->origin[0] = record->rect.x0;
    o->origin[1] = record->rect.y0;
    t->width = box.x1;
    t->height = box.y1;
    t->imageBounds = Obj_box(image);
    // The first tile's corner, kept from the item's origin so that it
    // moves with the item.
    BoxBackground_position(record, &t->imageBounds, &t->origin);
    // The first tile's corner is kept relative to the rectangle, so drawTiled adds the item's
    // origin back and moving the item moves the tiles.
    t->origin.x = sat(int64_t(t->origin.x) - record->rect.x0);
    t->origin.y = sat(int64_t(t->origin.y) - record->rect.y0);
    t->repeat = record->repeat;
    // The image item passes to the tiled item here; freeTiled destroys it.
    t->image = image;
    return o;
}

int BoxBackground_addItem(LayoutBox *box, const BoxBackground *record, uint32_t styleWord)
{
    // Without a layer list there is nothing to draw into, so this returns success without looking
    // for the image.
    if (!box->layers)
        return Res_ok;
    ObjHeader *image = nullptr;
    int err = BoxBackground_findImage(box, record->imageId, styleWord, &image);
    if (err || !image)
        return err;
    ObjHeader *tiled = BoxBackground_makeTiled(record, image);
    if (!tiled) {
        // Nothing owns the image item yet, so it is destroyed here.
        Obj_destroy(image);
        return Res_noMemory;
    }
    // Prepended, so the background comes before the items already in the layer.
    LayerList_prepend(box->layers, tiled);
    return Res_ok;
}

void Layout_paletteColour(uint32_t index, uint8_t out[4])
{
    // The palette is the named-colour table; index 17, just past it, is
    // the all-zero (transparent) colour that stands for "no background".
    uint32_t word = 0;
    Pixel_namedColour(&word, index > 17 ? 17 : int32_t(index));
    // The colour word is unpacked lowest byte first, into out[0] through out[3].
    out[0] = uint8_t(word);
    out[1] = uint8_t(word >> 8);
    out[2] = uint8_t(word >> 16);
    out[3] = uint8_t(word >> 24);
}
