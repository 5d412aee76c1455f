// The thumbnail side limits, kept current with their settings by two
// configuration watches, in the document layer's record where page bounds
// read them.
#include "core/config/config.h"
#include "core/context/context.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "document/edr/docstate.h"
#include "document/edr/page.h"
#include "viewer/pageview/docview.h"
#include "viewer/viewer.h"

int32_t Thumb_onMinSizeChanged(EngineContext *context, void *limits)
{
    static_cast<int32_t *>(limits)[0] =
        int32_t(Config_getIntA(context, context->config, nullptr, "Vexlan_thumbMinSize", 32));
    return 0;
}

int32_t Thumb_onMaxSizeChanged(EngineContext *context, void *limits)
{
    static_cast<int32_t *>(limits)[1] =
        int32_t(Config_getIntA(context, context->config, nullptr, "DispmanthumbMaxSize", 0));
    return 0;
}

int Thumb_watchSizeSettings(EngineContext *context)
{
    DocumentState *state = Document_state(context);
    if (!context || (state && state->thumbSizes))
        return Res_ok;
    state = Document_makeState(context);
    int32_t *limits = state ? static_cast<int32_t *>(Mem_calloc(2, sizeof(int32_t))) : nullptr;
    if (!limits) {
        Document_dropEmptyState(context);
        return Res_noMemory;
    }
    if (Config_watch(context, nullptr, u"Vexlan_thumbMinSize", Thumb_onMinSizeChanged, limits, 0) !=
        Res_ok) {
        Mem_free(limits);
        Document_dropEmptyState(context);
        return Res_noMemory;
    }
    if (Config_watch(context, nullptr, u"DispmanthumbMaxSize", Thumb_onMaxSizeChanged, limits, 0) !=
        Res_ok) {
        // Not watching any more is all that matters.
        (void)Config_unwatch(context, nullptr, u"Vexlan_thumbMinSize", Thumb_onMinSizeChanged,
                             limits);
        Mem_free(limits);
        Document_dropEmptyState(context);
        return Res_noMemory;
    }
    state->thumbSizes = limits;
    // The watches only hear of later changes: the limits start from the
    // settings as they stand (their defaults, 32 and 0, when unset).
    (void)Thumb_onMinSizeChanged(context, limits);
    (void)Thumb_onMaxSizeChanged(context, limits);
    return Res_ok;
}

void Thumb_unwatchSizeSettings(EngineContext *context)
{
    DocumentState *state = Document_state(context);
    if (!state || !state->thumbSizes)
        return;
    // Not watching any more is all that matters.
    (void)Config_unwatch(context, nullptr, u"Vexlan_thumbMinSize", Thumb_onMinSizeChanged,
                         state->thumbSizes);
    (void)Config_unwatch(context, nullptr, u"DispmanthumbMaxSize", Thumb_onMaxSizeChanged,
                         state->thumbSizes);
}

void Thumb_freeSizeSettings(EngineContext *context)
{
    DocumentState *state = Document_state(context);
    if (!state)
        return;
    Mem_free(state->thumbSizes);
    state->thumbSizes = nullptr;
    Document_dropEmptyState(context);
}
