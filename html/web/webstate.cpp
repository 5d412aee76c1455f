// The web layer's record in the engine context.
#include "html/web/webstate.h"

#include "core/context/context.h"
#include "core/mem/mem.h"
#include "core/result.h"

HtmlState *Html_state(EngineContext *context)
{
    return context ? static_cast<HtmlState *>(context->htmlState) : nullptr;
}

CookieStore *Html_cookieStore(EngineContext *context)
{
    HtmlState *state = Html_state(context);
    return state ? state->cookies : nullptr;
}

HttpCache *Html_httpCache(EngineContext *context)
{
    HtmlState *state = Html_state(context);
    return state ? state->httpCache : nullptr;
}

// The first caller gets a zeroed record that is stored in the context, and later callers get the
// same record. On either error *out stays null.
int Html_takeState(EngineContext *context, HtmlState **out)
{
    *out = nullptr;
    if (!context)
        return Res_missingArgument;
    HtmlState *state = Html_state(context);
    if (!state) {
        state = static_cast<HtmlState *>(Mem_calloc(1, sizeof(HtmlState)));
        if (!state)
            return Res_noMemory;
        context->htmlState = state;
    }
    *out = state;
    return Res_ok;
}

void Html_releaseState(EngineContext *context)
{
    HtmlState *state = Html_state(context);
    // The record is freed only when all three slots are null, so each part clears its own pointer
    // before calling this. Resetting the context's slot lets the next take make a new record.
    if (!state || state->cookies || state->httpCache || state->forms)
        return;
    Mem_free(state);
    context->htmlState = nullptr;
}
