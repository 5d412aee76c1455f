// The web layer's words of the engine context: the cookie store, the
// HTTP response cache and the form widgets' module, in one record per engine at
// EngineContext::htmlState. The record is made when the first of them
// opens and freed, from the engine heap, when the last of them closes.
#pragma once

struct EngineContext;
struct CookieStore;
struct HttpCache;
struct FormsModule;

struct HtmlState {
    CookieStore *cookies; // cookie store (html/web/cookie.h; null: not open)
    HttpCache *httpCache; // HTTP response cache (html/web/httpcache.h; null: not installed)
    FormsModule *forms;   // form widgets: the class registry and default font
                          // (html/forms/widgetclass.h; null: not started)
};

// The context's web record, or null (no context, or nothing open).
HtmlState *Html_state(EngineContext *context);
// The cookie store and the response cache of the context, or null.
CookieStore *Html_cookieStore(EngineContext *context);
HttpCache *Html_httpCache(EngineContext *context);

// The context's web record, made when there is none: 0, 1 without memory,
// 16 without a context.
int Html_takeState(EngineContext *context, HtmlState **out);
// Frees the context's web record when it holds nothing any more.
void Html_releaseState(EngineContext *context);
