// Display items and display lists built by the viewer (see displayitem.h).
#include "viewer/display/displayitem.h"

#include <algorithm>
#include <cstring>

#include "core/geom/matrix.h"
#include "graphics/stroke.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "graphics/boxitem.h"
#include "graphics/drawitem.h"
#include "graphics/bitmap.h"
#include "graphics/fill.h"
#include "fonts/fontengine.h"
#include "fonts/glyphrun.h"
#include "graphics/image.h"
#include "graphics/imageitem.h"
#include "graphics/path.h"
#include "graphics/pixelbuf.h"
#include "fonts/textitem.h"
#include "fonts/textrun.h"
#include "core/text/ustr.h"
#include "layout/replaced.h"
#include "graphics/imageutil.h"

namespace {

enum : uint32_t {
    kSubpixels = 3,
    kAlwaysSet = 1u << 3,
    kSharedFormat = 1u << 10,
};

// Appends, stores and asks the class for the bounds.
int finish(EngineContext *context, DisplayList *list, DisplayItem **out, DisplayItem *item)
{
    // The item's existing box is the starting bounds, and the class's bounds hook may refine them
    // in place. The item is appended and stored in *out even when the hook fails, so the list
    // holds it either way and the caller only sees the hook's result.
    Rect bounds = Obj_box(item);
    const ObjItemOps *ops = Obj_itemOps(item);
    // An item whose class has no ops, or no bounds hook, counts as done.
    int r = ops && ops->bounds ? ops->bounds(context, item, &bounds) : Res_ok;
    DisplayList_append(list, item);
    if (out)
        *out = item;
    return r;
}

// Construction option bit 0 or bit 1: the item owns its class data.
bool ownsData(uint32_t options)
{
    return (options & (DisplayItem_optOwns | DisplayItem_optFontList)) != 0;
}

// Converts pixels at a resolution into 16.16 units, with a non-positive resolution falling back to
// 96; for example, 96 pixels at 96 give 65536 and 48 pixels at 0 give 32768. The product is taken
// in 64 bits because pixels times 65536 overflows int32 above 32767 pixels.
int32_t toUnits(int32_t pixels, int32_t resolution)
{
    return int32_t(int64_t(pixels) * 65536 / (resolution > 0 ? resolution : 96));
}

} // namespace

// ------------------------------------------------------------- lists

DisplayList *DisplayList_new()
{
    // Zeroed memory is an empty list with head and tail null; null comes back if allocation fails.
    return static_cast<DisplayList *>(Mem_calloc(1, sizeof(DisplayList)));
}

// Only forgets the chain and frees nothing, so the caller must already hold the items, for example
// from DisplayList_takeHead.
void DisplayList_clear(DisplayList *list)
{
    if (list)
        list->head = list->tail = nullptr;
}

// Hands the whole chain to the caller and leaves the list empty; the items stay linked through
// Obj_next.
DisplayItem *DisplayList_takeHead(DisplayList *list)
{
    if (!list)
        return nullptr;
    DisplayItem *head = list->head;
    list->head = list->tail = nullptr;
    return head;
}

void DisplayList_append(DisplayList *list, DisplayItem *item)
{
    if (!list || !item)
        return;
    // The next link is cleared so that an item taken from another chain does not drag that chain's
    // rest into this list.
    Obj_setNext(item, nullptr);
    if (list->tail)
        Obj_setNext(list->tail, item);
    else
        list->head = item;
    list->tail = item;
}

// Walks the list from the head to find the item, unlinks it and frees it; an item not found in
// this list is neither unlinked nor freed.
void DisplayList_removeItem(DisplayList *list, DisplayItem *item)
{
    if (!list || !item)
        return;
    DisplayItem *previous = nullptr;
    DisplayItem *at = list->head;
    while (at && at != item) {
        previous = at;
        at = Obj_next(at);
    }
    if (!at)
        return; // not in this list: nothing changes
    DisplayItem *next = Obj_next(item);
    if (previous)
        Obj_setNext(previous, next);
    else
        list->head = next;
    // Removing the last item moves the tail back; with a single item, previous is null, so head
    // and tail both become null.
    if (list->tail == item)
        list->tail = previous;
    DisplayItem_free(item);
}

void DisplayList_free(DisplayList *list)
{
    if (!list)
        return;
    for (DisplayItem *item = list->head; item;) {
        // The next link is read before the item is freed, because freeing destroys the item that
        // holds it.
        DisplayItem *next = Obj_next(item);
        DisplayItem_free(item);
        item = next;
    }
    Mem_free(list);
}

// ------------------------------------------------------------- items

DisplayItem *DisplayItem_new(const ObjClass *cls, int32_t x, int32_t y, Matrix *transform,
                             uint32_t options)
{
    DisplayItem *item = Obj_create(cls, 0);
    // The transform is freed even when the item cannot be made, so the caller gives up the matrix
    // in every case.
    if (!item) {
        Mem_free(transform);
        return nullptr;
    }
    // Only option bits 0 and 1 are kept as item flags, together with kAlwaysSet.
    item->flags = (options & (DisplayItem_optOwns | DisplayItem_optFontList)) | kAlwaysSet;
    if (!(options & DisplayItem_optOwnFont))
        item->flags |= kSharedFormat;
    item->origin[0] = x;
    item->origin[1] = y;
    item->matrix = transform;
    return item;
}

void DisplayItem_free(DisplayItem *item)
{
    if (item && (item->flags & DisplayItem_optFontList)) {
        // A text item made with option bit 1 holds a reference on its font
        // list; the text item class does not know about it, so it goes here.
        if (item->cls == &TextItem_class) {
            TextItemPart *part = static_cast<TextItemPart *>(Obj_part(item));
            Font_listRelease(part->base.fonts);
            part->base.fonts = nullptr;
        }
        // Option bit 1 also makes the item own its class data; the classes
        // look at bit 0 only.
        item->flags |= Obj_ownsData;
    }
    Obj_destroy(item); // the class frees the data the item owns, then the transform
}

void DisplayItem_setTransform(DisplayItem *item, Matrix *matrix)
{
    if (!item)
        return;
    // The old matrix is freed and the item owns the new one.
    Mem_free(item->matrix);
    item->matrix = matrix;
}

void DisplayItem_setUserBits(DisplayItem *item, uint32_t mask, uint32_t value)
{
    if (!item)
        return;
    // The two user bits live at bits 8 and 9 of spare. Mask bits are cleared, then value is XORed
    // in, so value bits outside the mask toggle: bits 3, mask 1, value 0 give 2, and then mask 0,
    // value 1 give 3. Other bits of spare outside DisplayItem_userMask are kept.
    uint32_t bits = DisplayItem_userBits(item);
    bits = ((bits & ~mask) ^ value) & 3;
    item->spare = (item->spare & ~uintptr_t(DisplayItem_userMask)) | (uintptr_t(bits) << 8);
}

uint32_t DisplayItem_userBits(const DisplayItem *item)
{
    return item ? uint32_t(item->spare >> 8) & 3 : 0;
}

int DisplayItem_newPath(EngineContext *context, DisplayList *list, DisplayItem **out, int32_t x,
                        int32_t y, Matrix *transform, Path *path, const PathPaint *paint,
                        uint32_t colour, uint32_t options)
{
    if (out)
        *out = nullptr;
    // If either the item or the paint copy cannot be made, the path is destroyed only when the
    // item would have owned it; the transform is gone in both cases.
    DisplayItem *item = DisplayItem_new(&PathItem_class, x, y, transform, options);
    PathPaint *copy = item ? static_cast<PathPaint *>(Mem_malloc(sizeof(PathPaint))) : nullptr;
    if (!copy) {
        DisplayItem_free(item);
        if (ownsData(options))
            Path_destroy(path);
        return Res_noMemory;
    }
    *copy = paint ? *paint : PathPaint{};
    PathItemPart *part = PathItem_part(item);
    part->path = path;
    part->paint = copy;
    part->colour = colour;
    // The part keeps the ownership bits, which decide whether the path is freed together with the
    // item.
    part->flags = options & (DisplayItem_optOwns | DisplayItem_optFontList);
    // The path is drawn where its bounds are shown: the box is the bounds.
    Rect bounds = Rect_emptyBound;
    // The bounds come from stroking with a zero-width pen under the identity matrix. An empty
    // path, a null path or a failed bounds call leaves a zero rectangle, not the empty bound.
    Pen pen{0, 0, 0, 0, 0, nullptr};
    if (!path || !path->count ||
        Path_strokeBounds(nullptr, path, &bounds, Matrix_identity(), &pen) != Res_ok)
        bounds = Rect{0, 0, 0, 0};
    part->bounds = bounds;
    Obj_setBox(item, &bounds);
    return finish(context, list, out, item);
}

int DisplayItem_newPolygon(EngineContext *context, DisplayList *list, DisplayItem **out,
                           const Point *points, int32_t count, uint32_t colour, uint32_t options)
{
    if (out)
        *out = nullptr;
    // Points that are not there are refused, not read.
    if (count > 0 && !points)
        return Res_nullInput;
    Path *path = nullptr;
    int r = Path_create(&path, 0x10000);
    if (r != Res_ok)
        return r;
    // The loop stops at the first failure: the first point starts the figure and each later point
    // adds a line. A count of zero or less leaves an empty path that is never closed and so gets a
    // zero box.
    for (int32_t i = 0; i < count && r == Res_ok; i++)
        r = i == 0 ? Path_moveTo(path, points[i].x, points[i].y)
                   : Path_lineTo(path, points[i].x, points[i].y);
    if (r == Res_ok && count > 0)
        r = Path_close(path);
    if (r != Res_ok) {
        Path_destroy(path);
        return r;
    }
    PathPaint fill{0, {0, 0, 0x10000, 0, 0, 0}}; // a non-zero fill
    // The item is made with no transform at origin 0,0, so the points are used as they stand;
    // optOwns is added so the item frees the path, and DisplayItem_newPath destroys it on failure.
    return DisplayItem_newPath(context, list, out, 0, 0, nullptr, path, &fill, colour,
                               options | DisplayItem_optOwns);
}

int DisplayItem_newImage(EngineContext *context, DisplayList *list, DisplayItem **out, int32_t x,
                         int32_t y, Matrix *transform, ImageHandle *image, uint32_t colour,
                         uint32_t options)
{
    if (out)
        *out = nullptr;
    // The info array starts zeroed so a failed lookup leaves width, height and resolution at 0.
    // For example, 200 by 100 pixels at resolution 0 fall back to 96 and give a box of 136533 by
    // 68266.
    int32_t info[6] = {};
    // An image without its information gets an empty box.
    (void)Image_getDocImageInfo(image, info, nullptr, nullptr);
    Rect box{0, 0, toUnits(info[0], info[2]), toUnits(info[1], info[2])};
    DisplayItem *item = DisplayItem_new(&ImageItem_class, x, y, transform, options);
    if (!item) {
        if (ownsData(options))
            ImageHandle_release(image);
        return Res_noMemory;
    }
    Obj_setBox(item, &box);
    ImageItemPart *part = ImageItem_part(item);
    part->kind = ImageItem_handleKind;
    part->handle = image;
    // Only the top byte of colour is used, so 0x80FF0000 gives an alpha of 0x80.
    part->alpha = colour >> 24;
    part->quality = -1; // a sprite is drawn at its own size
    return finish(context, list, out, item);
}

int DisplayItem_newPixelImage(EngineContext *context, DisplayList *list, DisplayItem **out,
                              int32_t x, int32_t y, Matrix *transform, PixelBuf *pixels,
                              uint32_t colour, int32_t resolution, uint32_t options)
{
    if (out)
        *out = nullptr;
    DisplayItem *item = DisplayItem_new(&ImageItem_class, x, y, transform, options);
    if (!item) {
        if (ownsData(options))
            PixelBuf_destroy(pixels);
        return Res_noMemory;
    }
    // A null buffer still gets an item, with a zero box.
    Rect box{0, 0, pixels ? toUnits(pixels->width, resolution) : 0,
             pixels ? toUnits(pixels->height, resolution) : 0};
    Obj_setBox(item, &box);
    ImageItemPart *part = ImageItem_part(item);
    part->kind = ImageItem_bufferKind;
    part->picture = pixels;
    part->resolution = resolution;
    part->alpha = colour >> 24;
    part->quality = -1;
    return finish(context, list, out, item);
}

// The copy is made before the old block is freed, so a failed allocation leaves the old text in
// place. Null text becomes an empty string, and the new block is owned through item->block.
int DisplayItem_setText(DisplayItem *item, const char16_t *text)
{
    if (!item || item->cls != &TextItem_class)
        return Res_nullInput;
    size_t n = text ? Ustr_len(text) : 0;
    char16_t *copy = static_cast<char16_t *>(Mem_malloc((n + 1) * sizeof(char16_t)));
    if (!copy)
        return Res_noMemory;
    if (n)
        memcpy(copy, text, n * sizeof(char16_t));
    copy[n] = 0;
    Mem_free(item->block);
    item->block = copy;
    TextItemPart *part = static_cast<TextItemPart *>(Obj_part(item));
    part->base.chars = copy;
    part->base.start = 0;
    part->base.count = uint32_t(n);
    return Res_ok;
}

int DisplayItem_measureText(DisplayItem *item, Rect *extent)
{
    if (!item || item->cls != &TextItem_class)
        return Res_nullInput;
    TextItemPart *part = static_cast<TextItemPart *>(Obj_part(item));
    const ObjTextPart &t = part->base;
    Rect rect{0, 0, 0, 0};
    int r = TextRun_measureFit(t.fonts, t.size, t.styleFlags, t.style, t.chars, t.count, 0, 0,
                               0x7FFFFFFF, nullptr, &rect);
    if (r != Res_ok)
        return r;
    // An inverted measured rectangle is replaced by a zero one.
    if (rect.x1 < rect.x0 || rect.y1 < rect.y0)
        rect = Rect{0, 0, 0, 0};
    Obj_setBox(item, &rect);
    // The baseline is the distance from the box top down to the origin, so y0 = -12 gives 12.
    part->baseline = -rect.y0;
    *extent = rect;
    return Res_ok;
}

int DisplayItem_newText(EngineContext *, DisplayList *list, DisplayItem **out, int32_t x, int32_t y,
                        Matrix *transform, const char16_t *text, FontList *fonts, int32_t size,
                        uint32_t colour, uint32_t options)
{
    if (out)
        *out = nullptr;
    // Unlike finish, no bounds hook runs here, and on failure the item is freed rather than
    // appended.
    DisplayItem *item = DisplayItem_new(&TextItem_class, x, y, transform, options);
    if (!item) {
        // Here only the font-list bit releases the fonts; the other creators also honour bit 0
        // through ownsData.
        if (options & DisplayItem_optFontList)
            Font_listRelease(fonts);
        return Res_noMemory;
    }
    TextItemPart *part = static_cast<TextItemPart *>(Obj_part(item));
    part->base.fonts = fonts;
    part->base.size = size;
    part->colour = colour;
    Rect extent{};
    int r = DisplayItem_setText(item, text);
    if (r == Res_ok)
        r = DisplayItem_measureText(item, &extent);
    if (r != Res_ok) {
        // The item goes, and with it the font list it was given to hold.
        DisplayItem_free(item);
        return r;
    }
    DisplayList_append(list, item);
    if (out)
        *out = item;
    return Res_ok;
}

int DisplayItem_newFontText(EngineContext *context, DisplayList *list, DisplayItem **out,
                            const char16_t *text, FontList *fonts, int32_t size, uint32_t colour,
                            uint32_t options)
{
    // With the font-list bit stripped, the caller keeps its reference on fonts and the item never
    // releases it.
    return DisplayItem_newText(context, list, out, 0, 0, nullptr, text, fonts, size, colour,
                               options & ~uint32_t(DisplayItem_optFontList));
}

int DisplayItem_newShape(EngineContext *, DisplayList *list, DisplayItem **out, int32_t x,
                         int32_t y, int32_t width, int32_t height, Matrix *transform, uint32_t fill,
                         uint32_t stroke, int32_t strokeWidth)
{
    if (out)
        *out = nullptr;
    // With no options, the item owns nothing and gets kSharedFormat.
    DisplayItem *item = DisplayItem_new(&BoxItem_class, x, y, transform, 0);
    if (!item)
        return Res_noMemory;
    // The shape's bounds are its own rectangle.
    Rect box{0, 0, width, height};
    Obj_setBox(item, &box);
    BoxItemPart *part = BoxItem_part(item);
    // All four borders are set alike: a stroke width of 2 gives four solid borders of width 2 in
    // the stroke colour, and any width below 1 gives no border and width 0.
    uint32_t style = strokeWidth >= 1 ? uint32_t(BorderStyle_solid) : uint32_t(BorderStyle_none);
    for (BoxBorder &b : part->borders)
        b = BoxBorder{style, stroke, strokeWidth >= 1 ? strokeWidth : 0};
    part->background.colour = fill;
    DisplayList_append(list, item);
    if (out)
        *out = item;
    return Res_ok;
}
