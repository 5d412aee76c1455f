// Screens, their list and the set that holds their pixel memory (see
// screen.h).
#include "viewer/screen/screen.h"

#include <cstring>

#include "core/config/config.h"
#include "core/context/context.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "core/task/task.h"
#include "graphics/pixelbuf.h"
#include "graphics/texttone.h"
#include "core/host/hostservices.h"
#include "viewer/display/viewerstate.h"
#include "viewer/screen/overlay.h"

namespace {

// Orientation codes with bit 0 set (1 and 3) count as turned: for them the stored width and height
// are swapped against the area and the full size.
bool turned(const Screen *screen)
{
    return ((screen->flags & Screen_orientationMask) >> Screen_orientationShift) & 1;
}

// Null when the engine has no viewer record yet, so every list function below treats that as an
// empty list.
ScreenList *listOf(EngineContext *context)
{
    ViewerState *state = Viewer_state(context);
    return state ? state->screens : nullptr;
}

// An index outside 0 to 3 falls back to slot 0, so a fifth or later screen shares the first
// screen's area rectangle.
int32_t areaIndex(const Screen *screen)
{
    return screen->index >= 0 && screen->index < 4 ? screen->index : 0;
}

uint32_t bytesPerPixel(const Screen *screen)
{
    return Pixel_bytesPerPixel(screen->format);
}

// The back-buffer fit of the screen's current image.
void computeFit(ScreenSet *set, const Screen *screen)
{
    // The image size is computed in 64 bits and compared with half the memory, because the back
    // buffer is the second half. For example, 240 x 320 at 2 bytes needs 480 * 320 = 153600 bytes,
    // which fits a 307200-byte set exactly.
    uint64_t image = uint64_t(Screen_rowBytes(screen->width, bytesPerPixel(screen))) *
                     uint64_t(screen->height > 0 ? screen->height : 0);
    if (image > set->memorySize / 2) {
        // A single-screen set never draws into a back half, so its flag is only ever cleared here,
        // never raised.
        if (!set->singleScreen)
            set->backBufferTooSmall = 1;
    } else {
        set->backBufferTooSmall = 0;
    }
}

// The device-oriented size of the screen's image.
void deviceSize(const Screen *screen, int32_t *width, int32_t *height)
{
    // Odd buffer orientations store the picture turned, so the device width is the screen's
    // height.
    bool swap = Screen_bufferOrientation(screen) & 1;
    *width = swap ? screen->height : screen->width;
    *height = swap ? screen->width : screen->height;
}

// Hands the output buffer, or the changed rectangle of it, to the host.
// The set's lock is held. A rectangle counts y upwards from the bottom and
// is taken only for buffer orientation 0.
void handOver(Screen *screen, ScreenSet *set, const Rect *rect)
{
    // While output is blocked nothing reaches the host; the pending mark lets Screen_refresh
    // present later.
    if (set->outputBlocked) {
        set->pending = 1;
        return;
    }
    int32_t w, h;
    deviceSize(screen, &w, &h);
    uint32_t rowBytes = Screen_rowBytes(w, bytesPerPixel(screen));
    Rect area{0, 0, w, h};
    // Converts y-up to the host's y-down rows. With h = 320 and rect y0 = 10, y1 = 50, the area
    // becomes rows 270 to 310; it is then clipped to the whole buffer.
    if (rect && Screen_bufferOrientation(screen) == 0) {
        Rect whole = area;
        area = Rect{rect->x0, int32_t(int64_t(h) - rect->y1), rect->x1,
                    int32_t(int64_t(h) - rect->y0)};
        Rect_intersect(&area, &whole);
    }
    // An empty or off-buffer area sends nothing, but pending is still cleared below.
    if (area.x1 > area.x0 && area.y1 > area.y0 && area.x0 < w && area.y0 < h) {
        int32_t ox, oy;
        // The screen's area origin tells the host where on its display the buffer goes.
        const Rect &r = set->areas[areaIndex(screen)];
        ox = r.x0;
        oy = r.y0;
        Host_screenUpdate(set->host, reinterpret_cast<const uint16_t *>(set->outputBuffer),
                          set->hostFormat, w, h, int32_t(rowBytes), area.x0, area.y0,
                          area.x1 - area.x0, area.y1 - area.y0, ox, oy);
        set->presentCount++;
        if (ViewerState *state = Viewer_state(set->engine))
            state->lastPresented = screen;
    }
    set->pending = 0;
}

// Presents under the set's lock: the overlay composes and flushes itself
// when it can; otherwise the back buffer is turned into the output buffer
// and handed over, or marked pending while updates are blocked.
void presentLocked(Screen *screen, ScreenSet *set, const Rect *rect)
{
    // Overlay_redrawAll returns 0 when it cannot compose (no sprite, no back buffer), so the plain
    // path below runs instead.
    if (set->overlayPresent && Overlay_redrawAll(set->engine))
        return;
    // Returns without copying when the set has no usable back buffer, leaving the output buffer as
    // drawn.
    Screen_copyBackBuffer(screen, set->outputBuffer);
    if (set->blockCount == 0)
        handOver(screen, set, rect);
    else
        set->pending = 1;
}

// Every screen of a set gets this as its lockOp; Screen_set recognises set screens by this
// pointer. Unknown ops are ignored and still report Res_ok.
int lockAndPresent(Screen *screen, void *argument, int32_t op, const Rect *rect)
{
    ScreenSet *set = static_cast<ScreenSet *>(argument);
    if (!screen || !set)
        return Res_nullInput;
    switch (op) {
    case Screen_opLock: Screen_lock(screen); break;
    case Screen_opUnlock: Screen_unlock(screen); break;
    case Screen_opPresent:
        Lock_acquire(&set->lock);
        presentLocked(screen, set, rect);
        Lock_release(&set->lock);
        break;
    default: break;
    }
    return Res_ok;
}

// set->memory is the unaligned allocation; outputBuffer points inside it and must not be freed
// itself.
void freeSet(ScreenSet *set)
{
    Lock_fini(&set->lock);
    Mem_free(set->memory);
    Mem_free(set);
}

// Each screen of the set holds one reference through its release hook; the last release frees the
// lock and memory.
void releaseSet(void *argument)
{
    ScreenSet *set = static_cast<ScreenSet *>(argument);
    if (set && --set->refCount <= 0)
        freeSet(set);
}

// Always answers 1, even for null input or an unknown op. Setting saves the previous area first,
// so one restore returns to it; a null area only saves.
int areaCallback(Screen *screen, void *argument, int32_t op, const Rect *area)
{
    ScreenSet *set = static_cast<ScreenSet *>(argument);
    if (!screen || !set)
        return 1;
    if (op != Screen_areaSet && op != Screen_areaRestore)
        return 1;
    Lock_acquire(&set->lock);
    int32_t i = areaIndex(screen);
    if (op == Screen_areaSet) {
        set->savedAreas[i] = set->areas[i];
        if (area)
            set->areas[i] = *area;
    } else {
        set->areas[i] = set->savedAreas[i];
    }
    // The screen size follows the area, swapped for turned screens: an area 320 wide and 240 high
    // gives a turned screen width 240 and height 320. The fit is then checked again for the new
    // size.
    const Rect &r = set->areas[i];
    int32_t w = r.x1 - r.x0, h = r.y1 - r.y0;
    screen->width = turned(screen) ? h : w;
    screen->height = turned(screen) ? w : h;
    computeFit(set, screen);
    Lock_release(&set->lock);
    return 1;
}

// The host formats 0x10003 to 0x10007 as pixel formats.
constexpr uint32_t hostFormats[5] = {Pixel_formatGrey8, Pixel_format555, Pixel_format565,
                                     Pixel_formatRGBA, Pixel_format444};

} // namespace

// Rows are padded to a multiple of 4 bytes: width 3 at 2 bytes gives 6 + 3 = 9, masked to 8. A
// width of zero or less gives 0.
uint32_t Screen_rowBytes(int32_t width, uint32_t bytesPerPixel)
{
    if (width <= 0)
        return 0;
    return uint32_t((uint64_t(width) * bytesPerPixel + 3) & ~uint64_t(3));
}

// Answers in area terms: for a turned screen this is the stored height.
int32_t Screen_width(const Screen *screen)
{
    if (!screen)
        return 0;
    return turned(screen) ? screen->height : screen->width;
}

int32_t Screen_height(const Screen *screen)
{
    if (!screen)
        return 0;
    return turned(screen) ? screen->width : screen->height;
}

int32_t Screen_orientation(const Screen *screen)
{
    return screen ? int32_t((screen->flags & Screen_orientationMask) >> Screen_orientationShift)
                  : 0;
}

int32_t Screen_bufferOrientation(const Screen *screen)
{
    return screen ? int32_t((screen->flags & Screen_bufferMask) >> Screen_bufferShift) : 0;
}

// Screens not made by ScreenSet_create have another lockOp and yield null, which makes every
// set-based function below a no-op for them.
ScreenSet *Screen_set(const Screen *screen)
{
    return screen && screen->lockOp == lockAndPresent
               ? static_cast<ScreenSet *>(screen->callbackArg)
               : nullptr;
}

int Screen_isFullSize(const Screen *screen)
{
    return screen && screen->width == screen->fullWidth && screen->height == screen->fullHeight;
}

// ------------------------------------------------------------ the module

int Screen_initModule(EngineContext *)
{
    return Res_ok;
}

// The screen list is created once; a later start keeps the existing list.
int Screen_startModule(EngineContext *context)
{
    if (!context || !context->instance)
        return Res_nullInput;
    ViewerState *state = Viewer_makeState(context);
    if (!state)
        return Res_noMemory;
    if (!state->screens) {
        ScreenList *list = static_cast<ScreenList *>(Mem_calloc(1, sizeof(ScreenList)));
        if (!list) {
            // Undoes the record made just above if it holds nothing else.
            Viewer_dropEmptyState(context);
            return Res_noMemory;
        }
        state->screens = list;
    }
    ConfigStore *store = context->config;
    // The intensity is a 16.16 value: the default 0x10000 becomes 1.0, and 0x8000 would become
    // 0.5.
    if (Config_getIntA(context, store, nullptr, "FV_textEdgeTuningAdjustEnable", 0)) {
        uint32_t intensity =
            Config_getIntA(context, store, nullptr, "FV_textEdgeTuningIntensity", 0x10000);
        uint32_t brightness =
            Config_getIntA(context, store, nullptr, "FV_textEdgeTuningBrightness", 64);
        uint32_t contrast =
            Config_getIntA(context, store, nullptr, "FV_textEdgeTuningContrast", 32);
        TextTone_setTuning(context, double(intensity) / 65536.0, int32_t(brightness),
                           int32_t(contrast));
    }
    return Res_ok;
}

// Destroying each screen drops its set reference, so the set memory is freed with the last screen
// of the set.
void Screen_stopModule(EngineContext *context)
{
    ScreenList *list = listOf(context);
    if (!list)
        return;
    while (ScreenNode *node = list->head) {
        list->head = node->next;
        Screen_destroy(node->screen);
        Mem_free(node);
    }
    Mem_free(list);
    // State is non-null here because the list was found through it.
    ViewerState *state = Viewer_state(context);
    state->screens = nullptr;
    state->lastPresented = nullptr;
    Viewer_dropEmptyState(context);
}

// The screen starts zeroed, so it has no callbacks or set until the caller fills them in.
int Screen_create(EngineContext *context, Screen **screen)
{
    *screen = static_cast<Screen *>(Mem_calloc(1, sizeof(Screen)));
    if (!*screen)
        return Res_noMemory;
    (*screen)->engine = context;
    return Res_ok;
}

// The release hook gets callbackArg, which for set screens is the shared set.
void Screen_destroy(Screen *screen)
{
    if (!screen)
        return;
    if (screen->release)
        screen->release(screen->callbackArg);
    Mem_free(screen);
}

// --------------------------------------------------------------- the list

namespace {

// Indices follow list position from 0, so adding, moving or removing a screen can change which
// area slot the others use.
void renumber(ScreenList *list)
{
    int32_t i = 0;
    for (ScreenNode *n = list->head; n; n = n->next)
        n->screen->index = i++;
    list->count = i;
}

} // namespace

int ScreenList_add(EngineContext *context, Screen *screen)
{
    ScreenList *list = listOf(context);
    if (!list || !screen)
        return Res_nullInput;
    // A screen already listed moves to the end in its own node: moving
    // never allocates, so it cannot fail and lose the screen.
    ScreenNode *node = nullptr;
    // A screen already in the list is unlinked in place and its node reused, so moving never
    // allocates.
    for (ScreenNode **p = &list->head; *p; p = &(*p)->next) {
        if ((*p)->screen == screen) {
            node = *p;
            *p = node->next;
            node->next = nullptr;
            break;
        }
    }
    if (!node) {
        node = static_cast<ScreenNode *>(Mem_calloc(1, sizeof(ScreenNode)));
        if (!node)
            return Res_noMemory;
        node->screen = screen;
    }
    // Appends at the tail; after renumbering, the added or moved screen has index count - 1.
    ScreenNode **tail = &list->head;
    while (*tail)
        tail = &(*tail)->next;
    *tail = node;
    renumber(list);
    return Res_ok;
}

// Only the node is freed; the screen itself stays alive and is the caller's to destroy. A screen
// not in the list is ignored.
void ScreenList_remove(EngineContext *context, Screen *screen)
{
    ScreenList *list = listOf(context);
    if (!list)
        return;
    for (ScreenNode **p = &list->head; *p; p = &(*p)->next) {
        if ((*p)->screen == screen) {
            ScreenNode *gone = *p;
            *p = gone->next;
            Mem_free(gone);
            renumber(list);
            return;
        }
    }
}

// Walks the list counting down; an index past the end gives null.
Screen *ScreenList_get(EngineContext *context, int32_t index)
{
    ScreenList *list = listOf(context);
    if (!list || index < 0)
        return nullptr;
    for (ScreenNode *n = list->head; n; n = n->next, index--)
        if (index == 0)
            return n->screen;
    return nullptr;
}

int32_t ScreenList_count(EngineContext *context)
{
    ScreenList *list = listOf(context);
    return list ? list->count : 0;
}

namespace {

// Returns the first screen whose orientation matches. With check set, position 0 always passes,
// and position i from 1 needs bit i - 1 of allowed; positions past 32 are skipped. With allowed =
// 1, only positions 0 and 1 can match. When nothing matches, *index receives the number of screens
// walked.
Screen *findByOrientation(EngineContext *context, int32_t code, int32_t *index, uint32_t allowed,
                          bool check)
{
    ScreenList *list = listOf(context);
    int32_t i = 0;
    for (ScreenNode *n = list ? list->head : nullptr; n; n = n->next, i++) {
        if (Screen_orientation(n->screen) != code)
            continue;
        if (check && i >= 1 && (i - 1 >= 32 || !(allowed >> (i - 1) & 1)))
            continue;
        if (index)
            *index = i;
        return n->screen;
    }
    if (index)
        *index = i;
    return nullptr;
}

} // namespace

Screen *Screen_findByOrientation(EngineContext *context, int32_t code, int32_t *index)
{
    return findByOrientation(context, code, index, 0, false);
}

Screen *Screen_findAllowedByOrientation(EngineContext *context, int32_t code, int32_t *index)
{
    // Without a setting only positions 0 and 1 are allowed.
    uint32_t allowed =
        context ? Config_getIntA(context, context->config, nullptr, "Vexlan_rotatedScreens", 1) : 1;
    return findByOrientation(context, code, index, allowed, true);
}

// ---------------------------------------------------------------- the set

int ScreenSet_create(EngineContext *context, uint32_t options)
{
    // The screen list must exist, so Screen_startModule must have run first.
    if (!context || !listOf(context))
        return Res_nullInput;
    ScreenSet *set = static_cast<ScreenSet *>(Mem_calloc(1, sizeof(ScreenSet)));
    if (!set)
        return Res_noMemory;
    Lock_init(context, &set->lock);
    HostContext *host = context->instance->host;
    // The host fills eleven words; entries 1 to 10 are read here and entry 0 is not used.
    int32_t g[11] = {};
    AlienScreen_getGeometry(host, g);
    int32_t x0 = g[1], y0 = g[2], w = g[3], h = g[4], fw = g[5], fh = g[6], bw = g[7], bh = g[8];
    int32_t hostFormat = g[9], alignment = g[10];
    set->displayArea = Rect{x0, y0, x0 + w, y0 + h};
    set->engine = context;
    set->host = host;
    set->singleScreen = options & ScreenSet_optionSingle ? 1 : 0;

    uint32_t full = Config_getIntA(context, context->config, nullptr, "Vexlan_startFullscreen", 0);
    bool fullScreen = full || (options & ScreenSet_optionFullScreen);
    // Every area slot and its saved copy start equal, either the full screen or the host's display
    // area.
    Rect start = fullScreen ? Rect{0, 0, fw, fh} : set->displayArea;
    for (Rect &r : set->areas)
        r = start;
    for (Rect &r : set->savedAreas)
        r = start;
    int32_t sw = fullScreen ? fw : w, sh = fullScreen ? fh : h;

    // The start size must be positive and the display area no larger than the full screen; a bad
    // host format is reported apart from the other failures.
    if (hostFormat < int32_t(Screen_hostFormatFirst) ||
        hostFormat > int32_t(Screen_hostFormatLast) || w < 0 || h < 0 || fw <= 0 || fh <= 0 ||
        bw < 0 || bh < 0 || sw <= 0 || sh <= 0 || w > fw || h > fh) {
        freeSet(set);
        return hostFormat < int32_t(Screen_hostFormatFirst) ||
                       hostFormat > int32_t(Screen_hostFormatLast)
                   ? Res_screenBadFormat
                   : Res_nullInput;
    }
    set->hostFormat = hostFormat;
    // The host format code minus the first code indexes the five-entry format table.
    uint32_t format = hostFormats[hostFormat - Screen_hostFormatFirst];
    uint32_t bpp = Pixel_bytesPerPixel(format);

    uint64_t size;
    // A multi-screen set holds two frames of the larger orientation: output plus back half. At 240
    // x 320 and 2 bytes, both orientations need 153600 bytes, so 307200 are kept. The host's
    // minimum bw x bh can raise this.
    if (set->singleScreen) {
        size = uint64_t(fh) * Screen_rowBytes(fw, bpp);
    } else {
        uint64_t across = uint64_t(fh) * Screen_rowBytes(fw, bpp);
        uint64_t turnedSize = uint64_t(fw) * Screen_rowBytes(fh, bpp);
        uint64_t minimum = uint64_t(bh) * Screen_rowBytes(bw, bpp);
        size = 2 * (across > turnedSize ? across : turnedSize);
        size = minimum > size ? minimum : size;
    }
    // Only alignments of 4 to 32 are honoured; alignment - 1 spare bytes let the rounded-up start
    // keep size bytes inside the block.
    bool aligned = alignment == 4 || alignment == 8 || alignment == 16 || alignment == 32;
    uint64_t allocation = size + (aligned ? uint64_t(alignment) - 1 : 0);
    if (allocation > UINT32_MAX || !(set->memory = Mem_calloc(1, size_t(allocation)))) {
        freeSet(set);
        return Res_noMemory;
    }
    // memorySize is the usable size, without the alignment slack; the back half starts at its
    // midpoint.
    set->memorySize = size_t(size);
    uintptr_t base = reinterpret_cast<uintptr_t>(set->memory);
    if (aligned)
        base = (base + uintptr_t(alignment) - 1) & ~(uintptr_t(alignment) - 1);
    set->outputBuffer = reinterpret_cast<uint8_t *>(base);
    set->drawingBuffer = set->outputBuffer;

    // Four screens are made, one per code 0 to 3, each with buffer orientation and view
    // orientation equal to its code.
    int32_t count = set->singleScreen ? 1 : 4;
    int r = Res_ok;
    for (int32_t code = 0; code < count && r == Res_ok; code++) {
        Screen *screen = nullptr;
        r = Screen_create(context, &screen);
        if (r != Res_ok)
            break;
        // Odd codes swap width and height, both the start size and the full size.
        bool swap = code & 1;
        screen->flags = Screen_flagIndirect | uint32_t(code) << Screen_bufferShift |
                        uint32_t(code) << Screen_orientationShift;
        screen->thirdWord = Screen_thirdWord;
        screen->format = format;
        screen->resolution = Screen_defaultResolution;
        screen->width = swap ? sh : sw;
        screen->height = swap ? sw : sh;
        screen->fullWidth = swap ? fh : fw;
        screen->fullHeight = swap ? fw : fh;
        screen->pixels = set;
        screen->lockOp = lockAndPresent;
        screen->release = releaseSet;
        screen->areaOp = areaCallback;
        screen->callbackArg = set;
        r = ScreenList_add(context, screen);
        // The hook is cleared first, so destroying the unlisted screen drops no reference that was
        // never taken.
        if (r != Res_ok) {
            screen->release = nullptr;
            Screen_destroy(screen);
            break;
        }
        set->refCount++;
        computeFit(set, screen);
    }
    // Screens already listed keep the set alive, so it is freed only when none was added; the
    // error is returned either way.
    if (r != Res_ok && set->refCount == 0)
        freeSet(set);
    return r;
}

// Only the display area is refreshed; the screens' area slots and sizes stay as they were.
void ScreenSet_refreshArea(EngineContext *, Screen *screen)
{
    ScreenSet *set = Screen_set(screen);
    if (!set)
        return;
    int32_t g[11] = {};
    AlienScreen_getGeometry(set->host, g);
    Lock_acquire(&set->lock);
    set->displayArea = Rect{g[1], g[2], g[1] + g[3], g[2] + g[4]};
    Lock_release(&set->lock);
}

// ------------------------------------------------------ drawing, presenting

void Screen_lock(Screen *screen)
{
    // The set lock stays held from here until Screen_unlock.
    ScreenSet *set = Screen_set(screen);
    if (!set)
        return;
    Lock_acquire(&set->lock);
    // Overlay presence is sampled once per lock, and presenting uses that sample.
    set->overlayPresent = Overlay_exists(set->engine) ? 1 : 0;
    // A single-screen set has no second half of memory: it always draws
    // into the output buffer, as does a set whose back buffer cannot hold
    // the image.
    bool back = !set->singleScreen && !set->backBufferTooSmall &&
                (Screen_orientation(screen) != 0 || set->overlayPresent);
    // The back half is used when the picture must be turned or the overlay needs a clean image to
    // compose over.
    set->drawingBuffer = back ? set->outputBuffer + set->memorySize / 2 : set->outputBuffer;
}

void Screen_unlock(Screen *screen)
{
    if (ScreenSet *set = Screen_set(screen))
        Lock_release(&set->lock);
}

// Unlike Screen_refresh, this does not check outputBlocked here; handOver still honours it.
void Screen_flushUpdates(Screen *screen)
{
    ScreenSet *set = Screen_set(screen);
    if (!set)
        return;
    Lock_acquire(&set->lock);
    if (set->blockCount != 0)
        set->pending = 1;
    else
        presentLocked(screen, set, nullptr);
    Lock_release(&set->lock);
}

int Screen_hasPendingUpdates(Screen *screen)
{
    ScreenSet *set = Screen_set(screen);
    if (!set)
        return 0;
    Lock_acquire(&set->lock);
    int pending = set->pending;
    Lock_release(&set->lock);
    return pending;
}

// Ignores the update block count, but handOver still defers while output is blocked.
void Screen_presentNow(Screen *screen)
{
    ScreenSet *set = Screen_set(screen);
    if (!set)
        return;
    Lock_acquire(&set->lock);
    if (!(set->overlayPresent && Overlay_redrawAll(set->engine))) {
        Screen_copyBackBuffer(screen, set->outputBuffer);
        handOver(screen, set, nullptr);
    }
    Lock_release(&set->lock);
}

// Takes no lock and does not nest: one call with flag 0 unblocks.
void Screen_blockOutput(Screen *screen, int flag)
{
    if (ScreenSet *set = Screen_set(screen))
        set->outputBlocked = flag ? 1 : 0;
}

// A nonzero flag forces a present; otherwise it runs only when an earlier present was deferred.
void Screen_refresh(Screen *screen, int flag)
{
    ScreenSet *set = Screen_set(screen);
    if (!set)
        return;
    Lock_acquire(&set->lock);
    if (!set->outputBlocked && set->blockCount == 0 && (flag || set->pending))
        presentLocked(screen, set, nullptr);
    Lock_release(&set->lock);
}

// Blocks nest by count; lowering at zero leaves it at zero.
void Screen_blockUpdates(Screen *screen, int raise)
{
    ScreenSet *set = Screen_set(screen);
    if (!set)
        return;
    Lock_acquire(&set->lock);
    if (raise)
        set->blockCount++;
    else if (set->blockCount >= 1)
        set->blockCount--;
    Lock_release(&set->lock);
}

namespace {

// This does not look at orientation or overlay, so Screen_lock may still draw straight into the
// output buffer while this answers 1.
int usesBackBuffer(const ScreenSet *set)
{
    return !set->singleScreen && !set->backBufferTooSmall;
}

} // namespace

int Screen_usesBackBuffer(Screen *screen)
{
    ScreenSet *set = Screen_set(screen);
    if (!set)
        return 0;
    Lock_acquire(&set->lock);
    int uses = usesBackBuffer(set);
    Lock_release(&set->lock);
    return uses;
}

// For callers already holding the set lock, as in presentLocked's path.
int Screen_usesBackBufferLocked(Screen *screen)
{
    ScreenSet *set = Screen_set(screen);
    return set ? usesBackBuffer(set) : 0;
}

// Returns 1 only when it took the lock, and then the caller must release it. Returns 0 when the
// current task already owns the lock, which avoids locking twice.
int Screen_lockUnlessHeld(Screen *screen)
{
    ScreenSet *set = Screen_set(screen);
    if (!set || (set->lock.owner && set->lock.owner == Task_current(set->engine)))
        return 0;
    Lock_acquire(&set->lock);
    return 1;
}

// The caller holds the lock; this hands over the output buffer as it is, without overlay or copy.
void Screen_flushLocked(Screen *screen)
{
    ScreenSet *set = Screen_set(screen);
    if (!set)
        return;
    if (set->blockCount == 0)
        handOver(screen, set, nullptr);
    else
        set->pending = 1;
}

void Screen_copyBackBuffer(Screen *screen, void *destination)
{
    ScreenSet *set = Screen_set(screen);
    if (!set || !destination || !usesBackBuffer(set))
        return;
    const uint8_t *source = static_cast<const uint8_t *>(set->drawingBuffer);
    uint8_t *out = static_cast<uint8_t *>(destination);
    // Width and height are in the screen's own frame, the one the drawing buffer uses.
    int32_t w = screen->width, h = screen->height;
    if (w <= 0 || h <= 0)
        return;
    int32_t orientation = Screen_bufferOrientation(screen);
    if (orientation == 0) {
        // When drawing went straight into the output buffer, source and destination are equal and
        // nothing is copied.
        if (source != out)
            memmove(out, source, size_t(Screen_rowBytes(w, bytesPerPixel(screen))) * size_t(h));
        return;
    }
    // Turning is done only for 2-byte pixels; other formats leave the destination untouched.
    if (bytesPerPixel(screen) != 2 || source == out)
        return;
    Screen_turn16(reinterpret_cast<const uint16_t *>(source), w, h,
                  reinterpret_cast<uint16_t *>(out), orientation);
}

// Sizes are device-oriented, like the output buffer returned with them.
void Screen_getSize(Screen *screen, int32_t *width, int32_t *height, void **buffer)
{
    ScreenSet *set = Screen_set(screen);
    int32_t w = 0, h = 0;
    if (screen)
        deviceSize(screen, &w, &h);
    if (width)
        *width = w;
    if (height)
        *height = h;
    if (buffer)
        *buffer = set ? set->outputBuffer : nullptr;
}

void *Screen_getBuffer(Screen *screen)
{
    ScreenSet *set = Screen_set(screen);
    return set ? set->outputBuffer : nullptr;
}

// The lock and unlock run Screen_lock once more, refreshing overlay presence and the drawing
// buffer before the present.
void Screen_presentAll(Screen *screen)
{
    if (!screen || !screen->lockOp)
        return;
    screen->lockOp(screen, screen->callbackArg, Screen_opLock, nullptr);
    screen->lockOp(screen, screen->callbackArg, Screen_opUnlock, nullptr);
    screen->lockOp(screen, screen->callbackArg, Screen_opPresent, nullptr);
}

// ----------------------------------------------------------------- areas

void Screen_getAreaSize(Screen *screen, int32_t *width, int32_t *height)
{
    // Both outputs are cleared first, so a screen without a set reports 0 x 0.
    ScreenSet *set = Screen_set(screen);
    *width = 0;
    *height = 0;
    if (!set)
        return;
    Lock_acquire(&set->lock);
    const Rect &r = set->areas[areaIndex(screen)];
    *width = r.x1 - r.x0;
    *height = r.y1 - r.y0;
    Lock_release(&set->lock);
}

// Keeps the origin; unlike the area callback, it does not update the screen's size or the
// back-buffer fit.
void Screen_setAreaSize(Screen *screen, int32_t width, int32_t height)
{
    ScreenSet *set = Screen_set(screen);
    if (!set)
        return;
    Lock_acquire(&set->lock);
    Rect &r = set->areas[areaIndex(screen)];
    r.x1 = r.x0 + width;
    r.y1 = r.y0 + height;
    Lock_release(&set->lock);
}

void Screen_getAreaOrigin(Screen *screen, int32_t *x, int32_t *y)
{
    ScreenSet *set = Screen_set(screen);
    *x = 0;
    *y = 0;
    if (!set)
        return;
    Lock_acquire(&set->lock);
    *x = set->areas[areaIndex(screen)].x0;
    *y = set->areas[areaIndex(screen)].y0;
    Lock_release(&set->lock);
}

// Moves the area and keeps its width and height.
void Screen_setAreaOrigin(Screen *screen, int32_t x, int32_t y)
{
    ScreenSet *set = Screen_set(screen);
    if (!set)
        return;
    Lock_acquire(&set->lock);
    Rect &r = set->areas[areaIndex(screen)];
    r = Rect{x, y, x + (r.x1 - r.x0), y + (r.y1 - r.y0)};
    Lock_release(&set->lock);
}

// For a full-size screen whose area is smaller than the full screen, the origin is reported as 0,
// 0. The area is swapped for turned screens first: a turned screen with area 320 x 240 and full
// size 240 x 320 compares equal and keeps its origin.
void Screen_getViewOrigin(Screen *screen, int32_t *x, int32_t *y)
{
    Screen_getAreaOrigin(screen, x, y);
    if (!Screen_set(screen) || !Screen_isFullSize(screen))
        return;
    int32_t w, h;
    Screen_getAreaSize(screen, &w, &h);
    if (turned(screen)) {
        int32_t t = w;
        w = h;
        h = t;
    }
    if (w < screen->fullWidth || h < screen->fullHeight) {
        *x = 0;
        *y = 0;
    }
}

// Gives 0 when the screen has no area hook; set screens answer with areaCallback's result, which
// is always 1.
int Screen_callArea(Screen *screen, int32_t op, const Rect *area)
{
    if (!screen || !screen->areaOp)
        return 0;
    return screen->areaOp(screen, screen->callbackArg, op, area);
}
