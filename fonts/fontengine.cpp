// The font engine record: creation, configuration with the fonts
// directory, destruction, the yen filter and the few operations on the
// catalogue and faces that run under the engine's lock.
#include "fonts/fontengine.h"

#include "core/config/config.h"
#include "core/container/array.h"
#include "graphics/glyphcache.h"
#include "core/context/context.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "platform/vfs/bufstream.h"
#include "fonts/fontsupport.h"
#include "fonts/base14.h"
#include "fonts/catalogue.h"
#include "fonts/cmap.h"
#include "fonts/spaces.h"
#include "platform/platformstate.h"
#include "platform/url/url.h"

namespace {

void releaseFace(void *face)
{
    Font_faceRelease(static_cast<FontFace *>(face));
}

// The cache budget of a "Font Engine" setting.
int32_t cacheSetting(EngineContext *context, const char *key, uint32_t defaultValue)
{
    uint32_t v = Config_getIntA(context, context->config, u"Font Engine", key, defaultValue);
    return v > INT32_MAX ? INT32_MAX : int32_t(v);
}

int makeCaches(EngineContext *context, FontEngine *fe)
{
    int32_t pathSize = cacheSetting(context, "cache.path.size", FontEngine_defaultPathCache);
    int32_t maskSize = cacheSetting(context, "cache.clipmask.size", FontEngine_defaultMaskCache);
    // The fixed-cache option keeps the default budgets, so that a host can
    // keep settings that turn the caches off from taking effect.
    const uint32_t *fixed = context->fontCacheOverride;
    if (fixed && fixed[FontEngine_fixedCacheWord] != 0) {
        pathSize = FontEngine_defaultPathCache;
        maskSize = FontEngine_defaultMaskCache;
    }
    // A size of 0 frees the cache (pictures draw no glyphs).
    int r = LruCache_resize(pathSize, &fe->pathCache);
    if (r == Res_ok)
        r = LruArena_resize(maskSize, &fe->maskCache);
    return r;
}

} // namespace

FontEngine *FontEngine_of(EngineContext *context)
{
    return context ? static_cast<FontEngine *>(context->fontsState) : nullptr;
}

uint32_t FontEngine_nextFaceSerial(EngineContext *context)
{
    FontEngine *fe = FontEngine_of(context);
    if (!fe)
        return 0;
    Lock_acquire(&fe->lock);
    const uint32_t n = ++fe->faceSerial;
    Lock_release(&fe->lock);
    return n;
}

int FontEngine_setCacheSizes(EngineContext *context)
{
    FontEngine *fe = context ? FontEngine_of(context) : nullptr;
    if (!fe)
        return Res_nullInput;
    Lock_acquire(&fe->lock);
    int r = makeCaches(context, fe);
    if (r != Res_ok) {
        // Half-resized caches would disagree with the settings: none at all.
        LruArena_destroy(fe->maskCache);
        LruCache_destroy(fe->pathCache);
        fe->maskCache = nullptr;
        fe->pathCache = nullptr;
    }
    FontEngine_shareCaches(fe);
    Lock_release(&fe->lock);
    return r;
}

void FontEngine_shareCaches(FontEngine *fe)
{
    fe->listCaches.paths = fe->pathCache;
    fe->listCaches.masks = fe->maskCache;
}

namespace {

bool tolerated(int r)
{
    return r == Res_fontFileUnreadable || r == Res_fontUnsupported;
}

} // namespace

int FontEngine_create(EngineContext *context)
{
    if (!context)
        return Res_nullInput;
    context->fontsState = nullptr;
    PlatformState *platform = Platform_makeState(context);
    FontEngine *fe =
        platform ? static_cast<FontEngine *>(Mem_calloc(1, sizeof(FontEngine))) : nullptr;
    if (!fe) {
        Platform_dropEmptyState(context);
        return Res_noMemory;
    }
    context->fontsState = fe;
    platform->memoryList = FontEngine_getMemoryList;
    FontList_initMatching(fe);
    // FontEngine_instancesInit cannot fail.
    (void)FontEngine_instancesInit(fe);
    int r = Lock_init(context, &fe->lock);
    if (r == Res_ok)
        r = FontCatalogue_create(context, &fe->catalogue);
    if (r == Res_ok)
        r = SpacesFont_create(context);
    if (r == Res_ok)
        r = Cmap_createFormatTable(&fe->cmapFormats);
    if (r == Res_ok)
        r = FontEngine_createSubstTable(&fe->charFilters) ? Res_ok : Res_noMemory;
    if (r != Res_ok)
        FontEngine_destroy(context);
    return r;
}

int FontEngine_configure(EngineContext *context, const Url *fontsDir)
{
    if (!context || !FontEngine_of(context) || !fontsDir)
        return Res_nullInput;
    FontEngine *fe = FontEngine_of(context);
    // The copy is taken before the old directory goes: the caller may hand
    // over the engine's own.
    Url *copy = Url_copy(fontsDir);
    Url_free(fe->fontsDir);
    fe->fontsDir = copy;
    int r = fe->fontsDir ? Res_ok : Res_noMemory;
    fe->match.knownReady = 0;
    if (r == Res_ok) {
        r = FontCatalogue_readMap(context, fe->catalogue, fe->fontsDir);
        if (tolerated(r))
            r = Res_ok;
    }
    if (r == Res_ok) {
        r = FontCatalogue_scanDirectory(context, fe->catalogue, fe->fontsDir);
        if (tolerated(r))
            r = Res_ok;
    }
    if (r == Res_ok && !fe->metrics)
        r = Base14_create(context, &fe->metrics, fe->fontsDir);
    if (r == Res_ok)
        r = FontEngine_setCacheSizes(context);
    if (r == Res_ok) {
        return Res_ok;
    }
    FontEngine_destroy(context);
    return r;
}

int FontEngine_init(EngineContext *context, const Url *fontsDir)
{
    int r = FontEngine_create(context);
    if (r == Res_ok)
        r = FontEngine_configure(context, fontsDir);
    return r;
}

void FontEngine_destroy(EngineContext *context)
{
    if (!context || !FontEngine_of(context))
        return;
    FontEngine *fe = FontEngine_of(context);
    Lock_fini(&fe->lock);
    // Instances that lists still hold go with the engine.
    FontEngine_instancesFreeAll(fe);
    LruArena_destroy(fe->maskCache);
    LruCache_destroy(fe->pathCache);
    Base14_free(fe->metrics);
    if (fe->fonts)
        Array_destroyAndRelease(fe->fonts, releaseFace);
    FontMatch_freeIndex(&fe->match);
    FontCatalogue_free(fe->catalogue);
    SpacesFont_release(context);
    Mem_free(fe->packOps);
    Mem_free(fe->layoutOps);
    Mem_free(fe->cmapFormats);
    FontEngine_freeSubstTable(&fe->charFilters);
    Url_free(fe->fontsDir);
    Mem_free(fe);
    context->fontsState = nullptr;
    if (PlatformState *platform = Platform_state(context)) {
        platform->memoryList = nullptr;
        Platform_dropEmptyState(context);
    }
}

void FontEngine_installYenFilter(EngineContext *context)
{
    if (!context || !FontEngine_of(context))
        return;
    // Best effort: with the filter list full, backslashes keep their own glyph.
    (void)Locale_installYenMapping(FontEngine_of(context)->charFilters);
}

int FontEngine_rescanFonts(EngineContext *context, const Url *fontsDir)
{
    if (!context || !FontEngine_of(context))
        return Res_nullInput;
    FontEngine *fe = FontEngine_of(context);
    Lock_acquire(&fe->lock);
    fe->match.knownReady = 0;
    int r = FontCatalogue_scanDirectory(context, fe->catalogue, fontsDir);
    Lock_release(&fe->lock);
    return r;
}

void FontEngine_closeFontFiles(EngineContext *context)
{
    if (!context || !FontEngine_of(context))
        return;
    FontEngine *fe = FontEngine_of(context);
    Lock_acquire(&fe->lock);
    for (uint32_t i = 0; fe->catalogue && i < fe->catalogue->faceCount; i++) {
        FontFace *face = fe->catalogue->faces[i];
        if (face && face->reader)
            // The font file was only read: a failed close loses nothing.
            (void)Font_faceReleaseFile(face);
    }
    Lock_release(&fe->lock);
}

void FontEngine_setFaceClientData(EngineContext *context, FontFace *face, void *data,
                                  uintptr_t word, FontFaceCloseFn release)
{
    if (!context || !FontEngine_of(context) || !face)
        return;
    FontEngine *fe = FontEngine_of(context);
    Lock_acquire(&fe->lock);
    // The data the face already holds stays: releasing it and storing it
    // again would leave the face holding released data, released twice.
    if (face->close && face->closeArg && face->closeArg != data)
        face->close(face->closeArg);
    face->closeArg = data;
    face->clientWord = word;
    face->close = release;
    Lock_release(&fe->lock);
}

void FontEngine_getMemoryList(EngineContext *context, const char *const **names, uint32_t *count)
{
    *names = nullptr;
    *count = 0;
    FontCatalogue *c =
        context && FontEngine_of(context) ? FontEngine_of(context)->catalogue : nullptr;
    if (!c || !c->bufferedCount)
        return;
    *names = c->buffered;
    *count = c->bufferedCount;
}
