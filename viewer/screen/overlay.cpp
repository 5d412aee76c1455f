// The overlay manager and its sprites (see overlay.h).
#include "viewer/screen/overlay.h"

#include <algorithm>
#include <cstring>

#include "core/context/context.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "core/task/eventproc.h"
#include "document/edr/docmsg.h"
#include "graphics/bitmap.h"
#include "graphics/boxitem.h"
#include "graphics/drawitem.h"
#include "graphics/image.h"
#include "graphics/imageitem.h"
#include "graphics/path.h"
#include "graphics/pixelbuf.h"
#include "fonts/textitem.h"
#include "fonts/textrun.h"
#include "fonts/fontengine.h"
#include "core/text/cstr.h"
#include "core/text/ustr.h"
#include "layout/replaced.h"
#include "graphics/drawflags.h"
#include "viewer/display/displayitem.h"
#include "viewer/display/viewerstate.h"
#include "viewer/screen/screen.h"

namespace {

// Every public entry reaches the manager through this lookup, so a context has a manager exactly
// when its viewer state holds one; null when there is no state.
OverlayMgr *managerOf(EngineContext *context)
{
    ViewerState *state = Viewer_state(context);
    return state ? state->overlay : nullptr;
}

// The bitmap's own scale when it is positive, else the screen default; every conversion between
// pixels and item units in this file uses this value.
int32_t resolutionOf(const OverlayMgr *m)
{
    return m->bitmap && m->bitmap->scale > 0 ? m->bitmap->scale : int32_t(Screen_defaultResolution);
}

// pixels = r x units / 65536 (+ 1 for sizes read back)
int32_t toPixels(int32_t units, int32_t r)
{
    // The product is taken in 64 bits so that large unit values do not overflow before the
    // division, which truncates toward zero.
    return int32_t(int64_t(r) * units / 65536);
}

// Both conversions truncate, so a round trip can come back one pixel short: with r = 72, 10 pixels
// give 655360 / 72 = 9102 units, and 72 x 9102 / 65536 gives 9 pixels. The +1 on sizes written and
// read back makes up for this.
int32_t toUnits(int32_t pixels, int32_t r)
{
    return int32_t(int64_t(pixels) * 65536 / r);
}

// Inserts by depth: after the last sprite whose depth is not above it.
void insertSprite(OverlayMgr *m, OverlaySprite *s)
{
    // The links are cleared first because a depth change re-inserts a sprite record that is still
    // carrying its old neighbours.
    s->prev = s->next = nullptr;
    if (!m->sprites) {
        m->sprites = s;
        return;
    }
    // Only a strictly lower depth goes before the head; a sprite of equal depth goes after all the
    // sprites of that depth. Since redraws walk the list in order, the latest of equal depth draws
    // last.
    if (s->depth < m->sprites->depth) {
        s->next = m->sprites;
        m->sprites->prev = s;
        m->sprites = s;
        return;
    }
    OverlaySprite *after = m->sprites;
    while (after->next && after->next->depth <= s->depth)
        after = after->next;
    s->next = after->next;
    s->prev = after;
    if (after->next)
        after->next->prev = s;
    after->next = s;
}

// A linear scan of the list; it lets removal and depth changes reject a record that this manager
// does not hold, for example one that was already removed.
bool inList(const OverlayMgr *m, const OverlaySprite *s)
{
    for (const OverlaySprite *at = m->sprites; at; at = at->next)
        if (at == s)
            return true;
    return false;
}

// With no predecessor the sprite is the head, so the list start moves to its successor. The links
// are cleared so the record can be inserted again.
void unlinkSprite(OverlayMgr *m, OverlaySprite *s)
{
    if (s->prev)
        s->prev->next = s->next;
    else
        m->sprites = s->next;
    if (s->next)
        s->next->prev = s->prev;
    s->prev = s->next = nullptr;
}

// Declared ahead because sprite freeing and the adders' failure paths need it before the text
// helpers below.
void releaseTextFonts(ObjHeader *item);

// Frees the sprite record (its item, still alive, gives back its fonts).
void freeSprite(OverlaySprite *s)
{
    // The fonts are given back before the record goes, while the item still exists. The item
    // itself is not freed here; the display list that holds it frees it.
    releaseTextFonts(s->item);
    Mem_free(s->fontName);
    Mem_free(s);
}

// Each bucket is a singly linked chain whose nodes own their data. The table pointer is reset so a
// second call finds nothing to free.
void freeTable(OverlayMgr *m)
{
    if (!m->table)
        return;
    for (int32_t i = 0; i < m->tableSize; i++) {
        for (OverlayNode *n = m->table[i]; n;) {
            OverlayNode *next = n->next;
            Mem_free(n->data);
            Mem_free(n);
            n = next;
        }
    }
    Mem_free(m->table);
    m->table = nullptr;
}

// Message 30 names the newly shown screen by its index (the message's
// argument word).
void onAppMessage(EngineContext *context, EventProcMsg *msg, void *, int *)
{
    // The payload is read as a code message only when the message kind says it is one; other kinds
    // leave m null and are ignored.
    const EventProcCodeMsg *m = msg && msg->kind == EventProc_kindCode
                                    ? static_cast<const EventProcCodeMsg *>(msg->payload)
                                    : nullptr;
    if (m && m->code == Overlay_screenChanged)
        // 0 when the index has no screen: the overlay keeps the one it has.
        (void)Overlay_setScreen(context, int32_t(m->argument));
}

// A new sprite around item (taken over) inserted into the list.
int addSprite(OverlayMgr *m, ObjHeader *item, int32_t x, int32_t y, const Rect &rect, int32_t depth,
              int32_t hidden, OverlaySprite **out)
{
    // The item is taken over on every path. When the record cannot be allocated, its fonts and the
    // item are freed here, so callers must never free the item after this call.
    OverlaySprite *s = static_cast<OverlaySprite *>(Mem_calloc(1, sizeof(OverlaySprite)));
    if (!s) {
        releaseTextFonts(item);
        DisplayItem_free(item);
        return Res_noMemory;
    }
    s->item = item;
    s->x = x;
    s->y = y;
    s->x0 = rect.x0;
    s->y0 = rect.y0;
    s->x1 = rect.x1;
    s->y1 = rect.y1;
    s->depth = depth;
    // New sprites start clipped to their rectangle; the clip property can turn this off.
    s->flags = OverlaySprite_clip;
    // Hiding lives on the item's flags and not on the sprite, which is where redraws and the
    // hidden property look.
    if (hidden)
        item->flags |= Obj_hidden;
    else
        item->flags &= ~uint32_t(Obj_hidden);
    // The display list owns the item from here on; the sprite list only orders the drawing.
    DisplayList_append(m->items, item);
    insertSprite(m, s);
    if (out)
        *out = s;
    return Res_ok;
}

// The matrix is heap memory with the identity set, or null when allocation fails; callers hand it
// to an item maker or free it.
Matrix *newIdentity()
{
    Matrix *m = static_cast<Matrix *>(Mem_malloc(sizeof(Matrix)));
    if (m)
        Matrix_setIdentity(m);
    return m;
}

// ---------------------------------------------------------- text sprites

// Style bits of a text sprite (bold 1, italic 2, underline 4) live in the
// item's second spare word.
uint32_t textStyle(const ObjHeader *item)
{
    // Only the low three bits are kept, so larger style values fold into the bold, italic and
    // underline set.
    return item->spareSmall & 7;
}

// Every underlined text sprite points its style at this one array rather than at a copy of it.
const int32_t kUnderline[2] = {1, 0}; // one underline of the font's thickness

TextItemPart *textPart(ObjHeader *item)
{
    // Null for a null item and for items of any other class, so callers can use it as the test for
    // a text sprite.
    return item && item->cls == &TextItem_class ? static_cast<TextItemPart *>(Obj_part(item))
                                                : nullptr;
}

// The font list of a family with the style bits: style word 6 bold or 3,
// plus 0x100 italic. A null name leaves the run to the box font.
int resolveFonts(EngineContext *context, const char *name, uint32_t style, FontList **out)
{
    *out = nullptr;
    // A null name returns Res_ok with no list, and the text item then uses its box font.
    if (!name)
        return Res_ok;
    // For example, bold italic gives 6 + 0x100 = 0x106, and plain text gives 3. The underline bit
    // plays no part in choosing the fonts.
    uint32_t word = ((style & 1) ? 6u : 3u) + ((style & 2) ? 0x100u : 0u);
    const char *families[1] = {name};
    return Font_listCreate(context->instance, families, 1, word, nullptr, out);
}

void releaseTextFonts(ObjHeader *item)
{
    // The list is released only when the item is marked as owning it. The pointer is cleared in
    // either case, so a second call releases nothing.
    if (TextItemPart *part = textPart(item)) {
        if (item->flags & DisplayItem_optFontList)
            Font_listRelease(part->base.fonts);
        part->base.fonts = nullptr;
    }
}

// Draws a text sprite line by line into the width left of its clip (or
// of the bitmap): each line takes what fits, and at least one character,
// so that a sprite too narrow for any character still comes to its end.
int drawTextLines(EngineContext *context, OverlayMgr *m, OverlaySprite *s, const DrawTarget *target,
                  const DrawFlags *flags)
{
    ObjHeader *item = s->item;
    TextItemPart *part = textPart(item);
    // The right edge is the clip's right side when the sprite clips, else the bitmap's width; the
    // sprite's x is the left edge.
    int32_t right = (s->flags & OverlaySprite_clip) ? s->x1 : m->bitmap->width;
    int32_t avail = right - s->x;
    // There is nothing to draw when the sprite starts at or past that edge.
    if (avail < 1)
        return Res_ok;
    int32_t r = resolutionOf(m);
    // The pixel room is turned into units as toUnits does: 100 pixels at r = 72 give 6553600 / 72
    // = 91022 units.
    int64_t width = int64_t(avail) * 65536 / r;
    // The matrix's a is a 16.16 scale, so a = 131072 (twice the size) halves the width allowed in
    // the item's own units.
    if (item->matrix && item->matrix->a > 0)
        width = width * 65536 / item->matrix->a; // back into the item's own units
    // The width is clamped to the largest int32 the measurer takes.
    int32_t maxWidth = width > 0x7FFFFFFF ? 0x7FFFFFFF : int32_t(width);
    const ObjItemOps *ops = Obj_itemOps(item);
    // Each line narrows the text range and moves the origin in place, so the full part and origin
    // are saved here and restored after the loop, on error as well.
    ObjTextPart saved = part->base;
    int32_t savedY = item->origin[1];
    uint32_t at = saved.start, left = saved.count;
    int64_t lineX = item->origin[0], lineY = savedY;
    const int32_t savedX = item->origin[0];
    int result = Res_ok;
    while (left > 0 && result == Res_ok) {
        uint32_t fitted = 0;
        Rect extent{0, 0, 0, 0};
        // The measurer reports how many characters from the current one fit in maxWidth, and the
        // extent of those characters.
        result = TextRun_measureFit(saved.fonts, saved.size, saved.styleFlags, saved.style,
                                    saved.chars + at, left, 0, 0, maxWidth, &fitted, &extent);
        if (result != Res_ok)
            break;
        if (fitted == 0)
            fitted = 1;
        if (fitted > left)
            fitted = left;
        part->base.start = at;
        part->base.count = fitted;
        // The line draws at the moved origin with the same transform and target as any other
        // sprite.
        item->origin[0] = int32_t(lineX);
        item->origin[1] = int32_t(lineY);
        result = ops->draw(context, item, Rect_getInfinite(), &m->transform, target, flags, 0);
        // The next line starts two thirds of this line's height further
        // on, a step in the item's own units that its transform turns and
        // scales as it does the glyphs (the origin lies outside it).
        int64_t step = (int64_t(extent.y1) - extent.y0) * 2 / 3;
        if (item->matrix) {
            lineX -= step * item->matrix->c / 65536;
            lineY -= step * item->matrix->d / 65536;
        } else {
            lineY -= step;
        }
        // The loop ends when every character has been drawn or a measure or draw fails.
        at += fitted;
        left -= fitted;
    }
    part->base = saved;
    item->origin[0] = savedX;
    item->origin[1] = savedY;
    return result;
}

// The index 0 to 3 picks one byte of the colour word, in the word's memory order.
uint8_t *colourByte(uint32_t *colour, int32_t index)
{
    return reinterpret_cast<uint8_t *>(colour) + index;
}

// The colour word that properties 7 to 10 reach, null for other classes.
uint32_t *colourOf(ObjHeader *item)
{
    // Path, box and text items are checked in that order; for any other class there is no colour
    // word and the result is null.
    if (PathItemPart *path = PathItem_part(item))
        return &path->colour;
    if (BoxItemPart *box = BoxItem_part(item))
        return &box->background.colour;
    if (TextItemPart *text = textPart(item))
        return &text->colour;
    return nullptr;
}

} // namespace

// ----------------------------------------------------------- the manager

int Overlay_makeBitmap(EngineContext *context, OverlayMgr *manager, void *pixels)
{
    // The bitmap takes the size and format of the allowed screen for orientation 0, drawing into
    // the given pixels.
    Screen *screen = Screen_findAllowedByOrientation(context, 0, nullptr);
    if (!screen || !manager)
        return 0;
    // A screen without a positive resolution uses the default resolution.
    int32_t r = screen->resolution > 0 ? screen->resolution : int32_t(Screen_defaultResolution);
    Bitmap *bitmap = nullptr;
    if (Bitmap_create(context, &bitmap, screen->width, screen->height, screen->format, r, pixels,
                      0) != Res_ok)
        return 0;
    // The old bitmap is destroyed only after the new one exists, so a failure keeps the manager's
    // current bitmap.
    Bitmap_destroy(manager->bitmap);
    manager->bitmap = bitmap;
    return 1;
}

int Overlay_createManager(EngineContext *context, Screen *screen, void *pixels)
{
    // A second manager for the same context is refused, as is a context without an instance.
    if (!context || !context->instance || managerOf(context))
        return 0;
    // Every failure below unwinds in the reverse order of creation and drops the viewer state if
    // it was left empty.
    ViewerState *state = Viewer_makeState(context);
    OverlayMgr *m = state ? static_cast<OverlayMgr *>(Mem_calloc(1, sizeof(OverlayMgr))) : nullptr;
    if (!m) {
        Viewer_dropEmptyState(context);
        return 0;
    }
    m->engine = context;
    if (!Overlay_makeBitmap(context, m, pixels)) {
        Mem_free(m);
        Viewer_dropEmptyState(context);
        return 0;
    }
    Matrix_setIdentity(&m->transform);
    m->items = DisplayList_new();
    if (!m->items) {
        Bitmap_destroy(m->bitmap);
        Mem_free(m);
        Viewer_dropEmptyState(context);
        return 0;
    }
    m->screen = screen;
    // The listener for screen-change messages is added only when the context has an event
    // processor.
    if (context->eventProc && EventProc_addListener(context, context->eventProc, EventProc_kindCode,
                                                    onAppMessage, m) != Res_ok) {
        DisplayList_free(m->items);
        Bitmap_destroy(m->bitmap);
        Mem_free(m);
        Viewer_dropEmptyState(context);
        return 0;
    }
    m->table = static_cast<OverlayNode **>(Mem_calloc(Overlay_tableSize, sizeof(OverlayNode *)));
    if (!m->table) {
        if (context->eventProc)
            // A listener that is already gone needs no removing; teardown goes on.
            (void)EventProc_removeListener(context->eventProc, EventProc_kindCode, onAppMessage, m);
        DisplayList_free(m->items);
        Bitmap_destroy(m->bitmap);
        Mem_free(m);
        Viewer_dropEmptyState(context);
        return 0;
    }
    m->tableSize = Overlay_tableSize;
    // The manager is published in the state last, so a partly built manager is never seen by the
    // lookups.
    state->overlay = m;
    return 1;
}

int Overlay_destroyManager(EngineContext *context)
{
    OverlayMgr *m = managerOf(context);
    if (!m)
        return 0;
    // The manager is detached from the state first, so lookups made during teardown no longer find
    // it.
    Viewer_state(context)->overlay = nullptr;
    if (context->eventProc)
        // A listener that is already gone needs no removing; teardown goes on.
        (void)EventProc_removeListener(context->eventProc, EventProc_kindCode, onAppMessage, m);
    Bitmap_destroy(m->bitmap);
    // Sprites are freed before the display list so each item is still alive when its fonts are
    // given back.
    for (OverlaySprite *s = m->sprites; s;) {
        OverlaySprite *next = s->next;
        freeSprite(s);
        s = next;
    }
    DisplayList_free(m->items);
    freeTable(m);
    Mem_free(m);
    Viewer_dropEmptyState(context);
    return 1;
}

int Overlay_exists(EngineContext *context)
{
    return managerOf(context) ? 1 : 0;
}

// Composing needs a manager whose screen draws through a back buffer.
int Overlay_canCompose(EngineContext *context)
{
    OverlayMgr *m = managerOf(context);
    return m && Screen_usesBackBuffer(m->screen) ? 1 : 0;
}

// Returns 1 when there is no manager. Otherwise it rebuilds the bitmap for the current allowed
// screen over the pixels the old bitmap had. If that fails, the whole manager is destroyed and 0
// is returned.
int Overlay_resetBitmap(EngineContext *context)
{
    OverlayMgr *m = managerOf(context);
    if (!m)
        return 1;
    void *pixels = m->bitmap ? m->bitmap->pixels : nullptr;
    if (!Overlay_makeBitmap(context, m, pixels)) {
        Overlay_destroyManager(context);
        return 0;
    }
    return 1;
}

// Returns 1 when there is no manager, 0 when the index names no screen, and otherwise binds that
// screen and redraws onto it.
int Overlay_setScreen(EngineContext *context, int32_t index)
{
    OverlayMgr *m = managerOf(context);
    if (!m)
        return 1;
    Screen *screen = ScreenList_get(context, index);
    if (!screen)
        return 0;
    m->screen = screen;
    // When the overlay cannot redraw now, the change shows at the screen's next present.
    (void)Overlay_redrawAll(context);
    return 1;
}

int Overlay_redrawAll(EngineContext *context)
{
    OverlayMgr *m = managerOf(context);
    // Returns 0 when there is nothing to draw or no screen to draw on.
    if (!m || !m->sprites || !m->screen)
        return 0;
    // A present calls this with the set's lock held; a direct redraw takes it.
    int took = Screen_lockUnlessHeld(m->screen);
    // A screen without a back buffer cannot be composed onto. The lock is given back only if this
    // call took it.
    if (!Screen_usesBackBufferLocked(m->screen)) {
        if (took)
            Screen_unlock(m->screen);
        return 0;
    }
    // Each redraw starts from the back buffer's contents. Sprites then draw over it in list order,
    // so higher depths end on top.
    Screen_copyBackBuffer(m->screen, m->bitmap->pixels);
    DrawFlags flags{};
    // Every quality entry is set to 15.
    for (uint32_t i = 0; i < uint32_t(DrawQuality_count); i++)
        flags.quality[i] = 15;
    int result = 1;
    // The first failing draw ends the walk and makes the result 0, but the screen is still flushed
    // and unlocked.
    for (OverlaySprite *s = m->sprites; s && result; s = s->next) {
        ObjHeader *item = s->item;
        if (!item || (item->flags & Obj_hidden))
            continue;
        Rect clip{s->x0, s->y0, s->x1, s->y1};
        // Each sprite draws at its own position; its rectangle clips it only when the clip flag is
        // set.
        DrawTarget target{m->bitmap, (s->flags & OverlaySprite_clip) ? &clip : nullptr, s->x, s->y};
        const ObjItemOps *ops = Obj_itemOps(item);
        // A sprite draws line by line only when it has the text flag and really is a text item;
        // otherwise the item's own draw runs once.
        if ((s->flags & OverlaySprite_text) && textPart(item)) {
            if (drawTextLines(context, m, s, &target, &flags) != Res_ok)
                result = 0;
        } else if (ops && ops->draw &&
                   ops->draw(context, item, Rect_getInfinite(), &m->transform, &target, &flags,
                             0) != Res_ok) {
            result = 0;
        }
    }
    Screen_flushLocked(m->screen);
    if (took)
        Screen_unlock(m->screen);
    return result;
}

// ------------------------------------------------------------- sprites

int Overlay_createSpriteFromImage(EngineContext *context, const Url *url, int32_t x, int32_t y,
                                  uint32_t alpha, OverlaySprite **sprite, int32_t depth,
                                  int32_t hidden)
{
    // The caller's pointer is cleared first, so every failure leaves it null.
    if (sprite)
        *sprite = nullptr;
    OverlayMgr *m = managerOf(context);
    if (!m)
        return Res_nullInput;
    ImageHandle *image = nullptr;
    int r =
        Image_openUrlFlags(context, url, nullptr, nullptr, nullptr, Overlay_imageOpenFlags, &image);
    if (r != Res_ok)
        return r;
    // The first two information words give the image's width and height in pixels.
    int32_t info[6] = {};
    r = Image_getDocImageInfo(image, info, nullptr, nullptr);
    if (r != Res_ok) {
        ImageHandle_release(image);
        return r;
    }
    int32_t w = info[0], h = info[1];
    Matrix *transform = newIdentity();
    if (!transform) {
        ImageHandle_release(image);
        return Res_noMemory;
    }
    DisplayItem *item = nullptr;
    // The item is measured at the bitmap's resolution: one image pixel to
    // one screen pixel.
    r = DisplayItem_newImage(context, nullptr, &item, 0, 0, transform, image, (alpha & 0xFF) << 24,
                             7);
    // When no item came back, a maker that reported success still counts as out of memory.
    if (!item)
        return r == Res_ok ? Res_noMemory : r;
    int32_t res = resolutionOf(m);
    Rect box{0, 0, toUnits(w, res), toUnits(h, res)};
    Obj_setBox(item, &box);
    ImageItem_part(item)->resolution = res;
    ImageItem_part(item)->width = w;
    ImageItem_part(item)->height = h;
    // The sprite's rectangle covers the image's pixels at (x, y).
    return addSprite(m, item, x, y, Rect{x, y, x + w, y + h}, depth, hidden, sprite);
}

int Overlay_addImageItemSprite(EngineContext *context, const int32_t size[2], int32_t x, int32_t y,
                               uint32_t alpha, OverlaySprite **sprite, int32_t depth,
                               int32_t hidden)
{
    if (sprite)
        *sprite = nullptr;
    OverlayMgr *m = managerOf(context);
    if (!m || !size)
        return Res_nullInput;
    PixelBuf *pixels = nullptr;
    // The sprite's pixels are a fresh 565 buffer of size[0] x size[1].
    int r = PixelBuf_create(&pixels, size[0], size[1], Pixel_format565, 0x10000);
    if (r != Res_ok)
        return r;
    Matrix *transform = newIdentity();
    if (!transform) {
        PixelBuf_destroy(pixels);
        return Res_noMemory;
    }
    DisplayItem *item = nullptr;
    r = DisplayItem_newPixelImage(context, nullptr, &item, 0, 0, transform, pixels,
                                  (alpha & 0xFF) << 24, resolutionOf(m), 7);
    if (!item)
        return r == Res_ok ? Res_noMemory : r;
    // As with images, the rectangle is the pixel size placed at (x, y).
    return addSprite(m, item, x, y, Rect{x, y, x + size[0], y + size[1]}, depth, hidden, sprite);
}

int Overlay_addLineSprite(EngineContext *context, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                          uint32_t colour, int32_t width, OverlaySprite **sprite, int32_t depth,
                          int32_t hidden)
{
    if (sprite)
        *sprite = nullptr;
    OverlayMgr *m = managerOf(context);
    if (!m)
        return Res_nullInput;
    int32_t r = resolutionOf(m);
    Path *path = nullptr;
    int err = Path_create(&path, 0x10000);
    if (err != Res_ok)
        return err;
    // The path runs from its own origin to the end point relative to the start. The sprite is
    // placed at (x0, y0), so moving the sprite moves the whole line.
    err = Path_moveTo(path, 0, 0);
    if (err == Res_ok)
        err = Path_lineTo(path, toUnits(x1 - x0, r), toUnits(y1 - y0, r));
    if (err != Res_ok) {
        Path_destroy(path);
        return err;
    }
    // Round caps at both ends, a miter join.
    PathPaint stroke{1, {0x28, toUnits(width, r) + 1, 131072 / r, 65536 / r, 65536 / r, 0}};
    DisplayItem *item = nullptr;
    err = DisplayItem_newPath(context, nullptr, &item, 0, 0, nullptr, path, &stroke, colour, 7);
    if (!item)
        return err == Res_ok ? Res_noMemory : err;
    // The rectangle bounds both end points and includes the last pixel: (10, 20) to (5, 40) gives
    // {5, 20, 11, 41}.
    Rect rect{std::min(x0, x1), std::min(y0, y1), std::max(x0, x1) + 1, std::max(y0, y1) + 1};
    return addSprite(m, item, x0, y0, rect, depth, hidden, sprite);
}

int Overlay_addTextSprite(EngineContext *context, const char16_t *text, const char *fontName,
                          int32_t size, uint32_t style, int32_t x, int32_t y, uint32_t colour,
                          OverlaySprite **sprite, int32_t depth, int32_t hidden)
{
    if (sprite)
        *sprite = nullptr;
    OverlayMgr *m = managerOf(context);
    if (!m)
        return Res_nullInput;
    FontList *fonts = nullptr;
    // The fonts are resolved before anything is allocated. A null font name gives no list and the
    // box font.
    int err = resolveFonts(context, fontName, style, &fonts);
    if (err != Res_ok)
        return err;
    char *name = fontName ? Cstr_dup(fontName) : nullptr;
    Matrix *transform = newIdentity();
    // If either allocation fails, everything made so far is released, including the font list.
    if (!transform || (fontName && !name)) {
        Mem_free(transform);
        Mem_free(name);
        Font_listRelease(fonts);
        return Res_noMemory;
    }
    DisplayItem *item = nullptr;
    err = DisplayItem_newText(context, nullptr, &item, 0, 0, transform, text, fonts,
                              int32_t(uint32_t(size) << 16), colour, 7);
    TextItemPart *part = err == Res_ok ? textPart(item) : nullptr;
    if (err == Res_ok && !part)
        err = Res_unexpectedKind; // the maker handed back an item of another kind
    if (err != Res_ok) {
        // A failed maker has freed the item and the fonts it was given.
        DisplayItem_free(item);
        Mem_free(name);
        return err;
    }
    // The style bits are kept on the item, where the style and font properties read them back.
    item->spareSmall = style & 7;
    part->base.styleFlags = (style & 4) ? 1u : 0u;
    part->base.style = (style & 4) ? kUnderline : nullptr;
    Rect extent{};
    if (style & 4)
        (void)DisplayItem_measureText(item, &extent); // the underline may reach lower
    else
        extent = Obj_box(item);
    int32_t r = resolutionOf(m);
    // The extent is in item units relative to the item, so it is turned into pixels and offset by
    // the sprite's position.
    Rect rect{x + toPixels(extent.x0, r), y + toPixels(extent.y0, r), x + toPixels(extent.x1, r),
              y + toPixels(extent.y1, r)};
    OverlaySprite *made = nullptr;
    err = addSprite(m, item, x, y, rect, depth, hidden, &made);
    if (err != Res_ok) {
        Mem_free(name);
        return err; // addSprite freed the item, and its font list with it
    }
    // The copied name is attached only once the sprite exists; every earlier failure frees it.
    made->fontName = name;
    if (sprite)
        *sprite = made;
    return Res_ok;
}

void Overlay_setSpriteTransform(OverlaySprite *sprite, Matrix *matrix)
{
    // The matrix is handed to the sprite's item; with no sprite it is freed, so the caller gives
    // it up either way.
    if (sprite)
        DisplayItem_setTransform(sprite->item, matrix);
    else
        Mem_free(matrix);
}

// Returns 0 after a removal and also when there is no manager or no sprite. Returns 1 for a record
// this manager does not hold.
int Overlay_removeSprite(EngineContext *context, OverlaySprite **sprite)
{
    OverlayMgr *m = managerOf(context);
    if (!m || !sprite || !*sprite)
        return 0;
    OverlaySprite *s = *sprite;
    if (!inList(m, s))
        return 1;
    // The record is unlinked and freed while its item is still in the display list, so the fonts
    // go back before the item is removed.
    unlinkSprite(m, s);
    ObjHeader *item = s->item;
    freeSprite(s);
    DisplayList_removeItem(m->items, item);
    *sprite = nullptr;
    return 0;
}

// ------------------------------------------------------------ properties

int Overlay_getProperty(EngineContext *context, OverlaySprite *sprite, int32_t property,
                        void *value)
{
    OverlayMgr *m = managerOf(context);
    if (!m || !sprite || !sprite->item || !value)
        return Res_nullInput;
    ObjHeader *item = sprite->item;
    int32_t *out = static_cast<int32_t *>(value);
    int32_t r = resolutionOf(m);
    Rect box = Obj_box(item);
    // Items without their own matrix report the identity's scales.
    const Matrix *t = item->matrix ? item->matrix : Matrix_identity();
    switch (property) {
    case OverlayProp_x: *out = sprite->x; return Res_ok;
    case OverlayProp_y: *out = sprite->y; return Res_ok;
    case OverlayProp_depth: *out = sprite->depth; return Res_ok;
    // The box is turned into pixels and one is added, in line with the +1 that is added to units
    // when a size is set.
    case OverlayProp_width: *out = toPixels(box.x1 - box.x0, r) + 1; return Res_ok;
    case OverlayProp_height: *out = toPixels(box.y1 - box.y0, r) + 1; return Res_ok;
    case OverlayProp_scaleX: *out = t->a; return Res_ok;
    case OverlayProp_scaleY: *out = t->d; return Res_ok;
    case OverlayProp_colourFirst:
    case OverlayProp_colourFirst + 1:
    case OverlayProp_colourFirst + 2:
    case OverlayProp_colourFirst + 3: {
        int32_t index = property - OverlayProp_colourFirst;
        if (ImageItemPart *image = ImageItem_part(item)) {
            *out = index == 3 ? int32_t(image->alpha) : 0;
            return Res_ok;
        }
        uint32_t *colour = colourOf(item);
        if (!colour)
            return Res_ok; // other classes: no value
        *out = *colourByte(colour, index);
        return Res_ok;
    }
    case OverlayProp_clip: *out = int32_t(sprite->flags & OverlaySprite_clip); return Res_ok;
    case OverlayProp_textFlag: *out = int32_t(sprite->flags & OverlaySprite_text); return Res_ok;
    case OverlayProp_rectX0: *out = sprite->x0; return Res_ok;
    case OverlayProp_rectY0: *out = sprite->y0; return Res_ok;
    case OverlayProp_rectWidth: *out = sprite->x1 - sprite->x0; return Res_ok;
    case OverlayProp_rectHeight: *out = sprite->y1 - sprite->y0; return Res_ok;
    case OverlayProp_hidden: *out = (item->flags & Obj_hidden) ? 1 : 0; return Res_ok;
    case OverlayProp_userB: *out = (DisplayItem_userBits(item) & 2) ? 2 : 0; return Res_ok;
    case OverlayProp_userA: *out = (DisplayItem_userBits(item) & 1) ? 1 : 0; return Res_ok;
    // Only the first border is read; the setter writes the same value to every border.
    case OverlayProp_shapeStrokeWidth:
        if (BoxItemPart *shape = BoxItem_part(item)) {
            *out = toPixels(shape->borders[0].width, r);
            return Res_ok;
        }
        return Res_notImplemented;
    case OverlayProp_shapeStrokeFirst:
    case OverlayProp_shapeStrokeFirst + 1:
    case OverlayProp_shapeStrokeFirst + 2:
    case OverlayProp_shapeStrokeFirst + 3:
        if (BoxItemPart *shape = BoxItem_part(item)) {
            *out = *colourByte(&shape->borders[0].colour, property - OverlayProp_shapeStrokeFirst);
            return Res_ok;
        }
        return Res_notImplemented;
    case OverlayProp_pathStrokeWidth:
        if (PathItemPart *path = PathItem_part(item)) {
            *out = toPixels(path->paint->stroke[1], r);
            return Res_ok;
        }
        return Res_notImplemented;
    case OverlayProp_text:
        if (TextItemPart *text = textPart(item)) {
            *static_cast<const char16_t **>(value) = text->base.chars;
            return Res_ok;
        }
        return Res_notImplemented;
    case OverlayProp_fontSize:
        if (TextItemPart *text = textPart(item)) {
            *out = text->base.size;
            return Res_ok;
        }
        return Res_notImplemented;
    case OverlayProp_fontName:
        if (textPart(item)) {
            *static_cast<const char **>(value) = sprite->fontName;
            return Res_ok;
        }
        return Res_notImplemented;
    case OverlayProp_style:
        if (textPart(item)) {
            *out = int32_t(textStyle(item));
            return Res_ok;
        }
        return Res_notImplemented;
    default: return Res_notImplemented;
    }
}

int Overlay_setProperty(EngineContext *context, OverlaySprite *sprite, int32_t property,
                        const void *value)
{
    OverlayMgr *m = managerOf(context);
    if (!m || !sprite || !sprite->item || !value)
        return Res_nullInput;
    ObjHeader *item = sprite->item;
    // Pointer properties are never read as an int32; v stays 0 for them.
    bool pointer = property == OverlayProp_image || property == OverlayProp_text ||
                   property == OverlayProp_fontName;
    int32_t v = pointer ? 0 : *static_cast<const int32_t *>(value);
    int32_t r = resolutionOf(m);
    switch (property) {
    case OverlayProp_x: sprite->x = v; return Res_ok;
    case OverlayProp_y: sprite->y = v; return Res_ok;
    // A depth change takes the sprite out and puts it back, so the list stays sorted by depth.
    case OverlayProp_depth:
        if (!inList(m, sprite))
            return Res_notFound;
        unlinkSprite(m, sprite);
        sprite->depth = v;
        insertSprite(m, sprite);
        return Res_ok;
    case OverlayProp_scaleX:
    case OverlayProp_scaleY: {
        // A scale of 0 is ignored and still returns Res_ok.
        if (v == 0)
            return Res_ok;
        // An item without a matrix gets an identity one on demand, so setting one scale leaves the
        // other at the identity's.
        if (!item->matrix) {
            item->matrix = newIdentity();
            if (!item->matrix)
                return Res_noMemory;
        }
        (property == OverlayProp_scaleX ? item->matrix->a : item->matrix->d) = v;
        return Res_ok;
    }
    case OverlayProp_colourFirst:
    case OverlayProp_colourFirst + 1:
    case OverlayProp_colourFirst + 2:
    case OverlayProp_colourFirst + 3: {
        int32_t index = property - OverlayProp_colourFirst;
        if (ImageItemPart *image = ImageItem_part(item)) {
            // Images take only alpha; the other colour bytes are refused.
            if (index != 3)
                return Res_notImplemented;
            image->alpha = uint32_t(v) & 0xFF;
            return Res_ok;
        }
        uint32_t *colour = colourOf(item);
        if (!colour)
            return Res_notImplemented;
        *colourByte(colour, index) = uint8_t(v);
        return Res_ok;
    }
    case OverlayProp_clip:
        sprite->flags =
            (sprite->flags & ~uint32_t(OverlaySprite_clip)) | (v ? OverlaySprite_clip : 0u);
        return Res_ok;
    case OverlayProp_textFlag:
        sprite->flags =
            (sprite->flags & ~uint32_t(OverlaySprite_text)) | (v ? OverlaySprite_text : 0u);
        return Res_ok;
    // Moving the rectangle keeps its width: x0 = 10 and x1 = 50 set to 100 give x1 = 140. The sum
    // is done unsigned so that it wraps rather than overflowing as a signed value.
    case OverlayProp_rectX0: {
        int32_t width = sprite->x1 - sprite->x0;
        sprite->x0 = v;
        sprite->x1 = int32_t(uint32_t(v) + uint32_t(width));
        return Res_ok;
    }
    case OverlayProp_rectY0: {
        int32_t height = sprite->y1 - sprite->y0;
        sprite->y0 = v;
        sprite->y1 = int32_t(uint32_t(v) + uint32_t(height));
        return Res_ok;
    }
    case OverlayProp_rectWidth:
        sprite->x1 = int32_t(uint32_t(sprite->x0) + uint32_t(v));
        return Res_ok;
    case OverlayProp_rectHeight:
        sprite->y1 = int32_t(uint32_t(sprite->y0) + uint32_t(v));
        return Res_ok;
    case OverlayProp_hidden:
        // Only bit 0 of the value counts.
        item->flags = (item->flags & ~uint32_t(Obj_hidden)) | ((v & 1) ? uint32_t(Obj_hidden) : 0u);
        return Res_ok;
    case OverlayProp_userB: DisplayItem_setUserBits(item, 2, v ? 2u : 0u); return Res_ok;
    case OverlayProp_userA: DisplayItem_setUserBits(item, 1, v ? 1u : 0u); return Res_ok;
    case OverlayProp_shapeStrokeWidth:
        if (BoxItemPart *shape = BoxItem_part(item)) {
            // Every border gets the same style and width; a width of 0 sets no border style.
            for (BoxBorder &b : shape->borders) {
                b.style = v ? uint32_t(BorderStyle_solid) : uint32_t(BorderStyle_none);
                b.width = toUnits(v, r) + 1;
            }
            return Res_ok;
        }
        return Res_notImplemented;
    case OverlayProp_shapeStrokeFirst:
    case OverlayProp_shapeStrokeFirst + 1:
    case OverlayProp_shapeStrokeFirst + 2:
    case OverlayProp_shapeStrokeFirst + 3:
        if (BoxItemPart *shape = BoxItem_part(item)) {
            for (BoxBorder &b : shape->borders)
                *colourByte(&b.colour, property - OverlayProp_shapeStrokeFirst) = uint8_t(v);
            return Res_ok;
        }
        return Res_notImplemented;
    case OverlayProp_pathStrokeWidth:
        if (PathItemPart *path = PathItem_part(item)) {
            path->paint->stroke[1] = toUnits(v, r) + 1;
            return Res_ok;
        }
        return Res_notImplemented;
    case OverlayProp_text: {
        TextItemPart *text = textPart(item);
        Rect extent{};
        if (!text)
            return Res_notImplemented;
        // A failed text change is returned as it is; on success the text is measured again.
        int err = DisplayItem_setText(item, static_cast<const char16_t *>(value));
        if (err)
            return err;
        return DisplayItem_measureText(item, &extent);
    }
    case OverlayProp_fontSize: {
        TextItemPart *text = textPart(item);
        if (!text)
            return Res_notImplemented;
        // The font size is stored as 16.16, as the text adder does.
        text->base.size = int32_t(uint32_t(v) << 16);
        return Res_ok;
    }
    case OverlayProp_fontName:
    case OverlayProp_style: {
        TextItemPart *text = textPart(item);
        if (!text)
            return Res_notImplemented;
        // The font name and the style each rebuild the font list from the name and style, one new
        // and the other as kept.
        const char *name =
            property == OverlayProp_fontName ? static_cast<const char *>(value) : sprite->fontName;
        uint32_t style = property == OverlayProp_style ? uint32_t(v) & 7 : textStyle(item);
        FontList *fonts = nullptr;
        char *copy = name ? Cstr_dup(name) : nullptr;
        int err = name && !copy ? int(Res_noMemory) : resolveFonts(context, name, style, &fonts);
        // The new list and name are made before the old ones are released, so any failure leaves
        // the sprite as it was.
        if (err) {
            Mem_free(copy);
            return err;
        }
        releaseTextFonts(item);
        text->base.fonts = fonts;
        // The flag marks the new list as the item's own, so releaseTextFonts gives it back later.
        item->flags |= DisplayItem_optFontList;
        item->spareSmall = style;
        text->base.styleFlags = (style & 4) ? 1u : 0u;
        text->base.style = (style & 4) ? kUnderline : nullptr;
        Mem_free(sprite->fontName);
        sprite->fontName = copy;
        return Res_ok;
    }
    case OverlayProp_image: {
        ImageItemPart *part = ImageItem_part(item);
        if (!part)
            return Res_notImplemented;
        ImageHandle *image = nullptr;
        const Url *url = static_cast<const Url *>(value);
        // The image is opened first; if it cannot be opened, the item is left unchanged.
        int err = Image_openUrlFlags(context, url, nullptr, nullptr, nullptr,
                                     Overlay_imageOpenFlags, &image);
        if (err)
            return err;
        int32_t info[6] = {};
        // An image without its information gets an empty box.
        (void)Image_getDocImageInfo(image, info, nullptr, nullptr);
        // The item stays (its transform, colour and bits with it); only its
        // picture changes. An item over pixels of its own (the adders' pixel
        // sprites) gives them up and shows the opened image from now on.
        if (item->flags & Obj_ownsData) {
            ImageHandle_release(part->handle);
            PixelBuf_destroy(part->picture);
            PixelBuf_destroy(part->mask);
        }
        part->kind = ImageItem_handleKind;
        part->picture = part->mask = nullptr;
        part->handle = image;
        part->width = info[0];
        part->height = info[1];
        part->resolution = r;
        item->flags |= Obj_ownsData;
        // The box is sized so that one image pixel maps to one screen pixel at the bitmap's
        // resolution, as with new image sprites.
        Rect box{0, 0, toUnits(info[0], r), toUnits(info[1], r)};
        Obj_setBox(item, &box);
        return Res_ok;
    }
    default: return Res_notImplemented;
    }
}
