// The viewer's application side: configuring the engine, starting and
// tearing down the view, and opening documents into the page record.
//
// The viewer keeps one page record with the shown document and its view on
// the display; a load reports its end to the host: request 0x1000A with the
// document's information when it loaded, the failed-load report and its
// alert when it failed.
#include "viewer/viewer.h"

#include <algorithm>
#include <cstring>

#include "core/config/config.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "core/task/eventproc.h"
#include "core/task/listeners.h"
#include "core/task/task.h"
#include "core/text/charset.h"
#include "document/edr/doc.h"
#include "document/edr/docmsg.h"
#include "document/edr/node.h"
#include "document/edr/page.h"
#include "document/types/translate.h"
#include "fonts/fontengine.h"
#include "core/host/hostservices.h"
#include "platform/api/app.h"
#include "platform/api/appqueue.h"
#include "platform/api/engine.h"
#include "viewer/api/keys.h"
#include "platform/platformstate.h"
#include "platform/url/url.h"
#include "platform/vfs/vfs.h"
#include "viewer/screen/bitmapscale.h"
#include "graphics/bitmap.h"
#include "graphics/image.h"
#include "viewer/display/viewerstate.h"
#include "viewer/dispman/dispman.h"
#include "viewer/dispman/dispupdate.h"
#include "viewer/dispman/thumbqueue.h"
#include "viewer/viewcallbacks.h"
#include "viewer/anim/anim.h"
#include "viewer/docevents.h"
#include "viewer/api/forward.h"
#include "viewer/pageview/fvdisplay.h"
#include "viewer/hostquery.h"
#include "viewer/pageview/pageset.h"
#include "viewer/reports.h"
#include "viewer/scrollhints.h"
#include "viewer/settings.h"
#include "viewer/cursor.h"
#include "viewer/screen/overlay.h"
#include "viewer/resize.h"
#include "viewer/screen/screen.h"
#include "viewer/flowmode.h"
#include "viewer/navigate.h"
#include "viewer/view.h"
#include "viewer/zoompan.h"

namespace {

constexpr int32_t errorOpenFailed = Fv_alertOpenFailed;
// Open flag bit 0: the URL is marked as class 2.
constexpr intptr_t openClass2 = 1;
// Open flag bit 1: reload even when the URL is the one shown.
constexpr intptr_t openReload = 2;
// Code message of a finished translation.
constexpr int32_t codeTranslated = 13;
// Code message of a display that moved to another page of its document.
constexpr int32_t codeKeysChanged = DispmanMsg_keysChanged;

// A new 8-bit (UTF-8) copy of 16-bit text; null for null or without
// memory.
char *narrow(const char16_t *text)
{
    char *out = nullptr;
    if (!text || Charset_fromUstr(nullptr, text, &out, CharsetCode_utf8) != Res_ok)
        return nullptr;
    return out;
}

// The document view operations hear the load status of the shown
// document after its alert.
void tellLoadStatus(FvViewer *viewer, FvPage *page, int32_t status)
{
    if (const FvDocViewOps *ops = viewer->docViewOps; ops && ops->loadStatus)
        ops->loadStatus(viewer, page, status);
}

// On the application thread: the outcome of the page's current load.
void reportOutcome(FvViewer *viewer, FvPage *page)
{
    if (page->loadState == FvLoad_loaded) {
        page->loaded = 1;
        Fv_onFirstDisplay(viewer, page);
    } else if (page->loadState == FvLoad_failed) {
        // The one report of a failed load of the shown document: the load
        // status's alert (an out-of-memory load, status 5, has none in the
        // table: it is the out-of-memory alert).
        int32_t alert = page->loadStatus == Translate_kindNoMemory
                            ? int32_t(Fv_alertNoMemory)
                            : Fv_loadStatusAlert(page->loadStatus, page->firstDisplayPending);
        // A failed load leaves the viewer no longer busy.
        (void)Cursor_setMode(viewer, Cursor_modeCursor);
        if (alert) {
            Fv_reportLoadFailed(viewer, page->url, page->loadStatus, page->loadResult);
            App_reportError(viewer->context->instance, alert, 0);
        }
        tellLoadStatus(viewer, page, page->loadStatus);
    } else if (page->loadState == FvLoad_noMemory) {
        (void)Cursor_setMode(viewer, Cursor_modeCursor);
        Fv_reportLoadFailed(viewer, page->url, Translate_kindNoMemory, page->loadResult);
        App_reportError(viewer->context->instance, Fv_alertNoMemory, 0);
        tellLoadStatus(viewer, page, Translate_kindNoMemory);
    }
}

// The posted outcome of a load nobody waits for; the argument is the load
// serial, so an outcome of a document that has been replaced meanwhile is
// not reported.
void loadEnded(EngineInstance *instance, void *serial)
{
    FvViewer *viewer = Fv_fromApp(instance);
    FvPage *page = viewer ? viewer->page : nullptr;
    if (page && page->loadSerial == reinterpret_cast<intptr_t>(serial))
        reportOutcome(viewer, page);
}

void settle(FvPage *page, int32_t state)
{
    if (page->loadState != FvLoad_loading)
        return;
    page->loadState = state;
    if (page->waiting) {
        Sem_signal(&page->settled);
        return;
    }
    EngineInstance *instance = page->viewer->context->instance;
    App_postCall(instance, loadEnded, reinterpret_cast<void *>(page->loadSerial), nullptr);
}

// The whole display view goes on its high-quality list: the fresh
// document replaces what the old one left on the screen.
void redrawDisplay(FvViewer *viewer)
{
    if (viewer->display)
        // A redraw that cannot be queued is made by the next change.
        (void)Edr_Fwd_sendViewOp(viewer->display);
}

// On the application thread: the page the display now shows of a document
// that builds its pages on demand is asked for; the translation builds it
// unless it is the page built last. The argument is the load serial, so a
// request of a document replaced meanwhile is dropped.
void requestShownPage(EngineInstance *instance, void *serial)
{
    FvViewer *viewer = Fv_fromApp(instance);
    FvPage *page = viewer ? viewer->page : nullptr;
    if (!page || page->loadSerial != reinterpret_cast<intptr_t>(serial) || !page->document ||
        !page->pageView || !page->pageView->node)
        return;
    Edr_SubdocNode *link = Edr_Node_subdocPayload(page->pageView->node);
    uint32_t index = 0;
    if (!link || link->child != page->document || !Edr_Doc_isPageOnDemand(page->document) ||
        Edr_Page_indexOf(&index, page->document, int32_t(link->pageKey), uint32_t(link->pageKind)))
        return;
    // The window's result concerns pages kept in memory; the request itself is recorded.
    (void)Translate_requestPage(page->document, Edr_Doc_root(page->document), index);
}

// Listener of the application's event processor: code 13 (translated),
// code 12 (the display moved to another page of the document) and reports
// (kind 0: the translation failed) of the page's document.
void pageListener(EngineContext *, EventProcMsg *msg, void *context, int *)
{
    FvPage *page = static_cast<FvPage *>(context);
    if (!page->document)
        return;
    if (msg->kind == EventProc_kindCode) {
        const EventProcCodeMsg *m = static_cast<const EventProcCodeMsg *>(msg->payload);
        if (m->document == page->document && m->code == codeTranslated)
            settle(page, FvLoad_loaded);
        if (m->document == page->document && m->code == codeKeysChanged)
            App_postCall(page->viewer->context->instance, requestShownPage,
                         reinterpret_cast<void *>(page->loadSerial), nullptr);
    } else if (msg->kind == EventProc_kindReport) {
        const EventProcDocMsg *m = static_cast<const EventProcDocMsg *>(msg->payload);
        if (m->view == page->document && page->loadState == FvLoad_loading) {
            page->loadStatus = m->code;
            page->loadResult = int32_t(m->word);
            settle(page, m->code == Translate_kindNoMemory ? FvLoad_noMemory : FvLoad_failed);
        }
    }
}

void stopListening(EngineContext *context, FvPage *page)
{
    if (!page->listening || !context->eventProc)
        return;
    // Not listening any more is all that matters.
    (void)EventProc_removeListener(context->eventProc, EventProc_kindReport, pageListener, page);
    // A listener that is already gone needs no removing; teardown goes on.
    (void)EventProc_removeListener(context->eventProc, EventProc_kindCode, pageListener, page);
    page->listening = 0;
}

void freePage(EngineContext *context, FvPage *page)
{
    if (!page)
        return;
    FvPageView_free(page->pageView);
    page->pageView = nullptr;
    stopListening(context, page);
    Edr_Doc_release(page->document);
    Url_free(page->url);
    Sem_fini(&page->settled);
    Mem_free(page);
}

// The screens from the host's geometry, and the start screen bound: the
// allowed screen of the orientation "Vexlan_defaultScreen" names, else the
// first. A host that reports no usable display leaves the viewer without a
// screen; nothing is drawn then.
void bindStartScreen(FvViewer *viewer)
{
    EngineContext *context = viewer->context;
    if (ScreenList_count(context) == 0 && ScreenSet_create(context, 0) != Res_ok)
        return;
    uint32_t code =
        Config_getIntA(context, context->config, nullptr, "Vexlan_defaultScreen", 0x10000);
    int32_t orientation = Fv_orientationOfScreenSetting(code);
    Screen *screen = Screen_findAllowedByOrientation(context, orientation, nullptr);
    ScreenBinding_setScreen(viewer->screen, screen ? screen : ScreenList_get(context, 0));
}

// The settings directory: root followed by "/".
char *settingsDirOf(const char *root)
{
    size_t n = strlen(root);
    char *dir = static_cast<char *>(Mem_malloc(n + 2));
    if (!dir)
        return nullptr;
    memcpy(dir, root, n);
    dir[n] = '/';
    dir[n + 1] = 0;
    return dir;
}

// The same document: scheme, host, path and query equal, and the same
// hash. The hash sums the code units as written, so a query (or host)
// that differs only in case names another document: a server may answer
// "?id=A" and "?id=a" with different pages.
bool sameDocument(const Url *a, const Url *b)
{
    return a && b && Url_equals(a, b);
}

// The display view on the bound screen in the background colour, and the
// page's view in it. Without a screen, or without memory for them, the
// viewer runs without a display: nothing is drawn.
void createDisplay(FvViewer *viewer, FvPage *page)
{
    Screen *screen = ScreenBinding_screen(viewer->screen);
    EngineContext *context = viewer->context;
    if (!screen || viewer->display)
        return;
    uint32_t colour =
        Config_getIntA(context, context->config, nullptr, "FV_bgColour", Fv_defaultBackground);
    if (FvDisplay_create(context, screen, colour, &viewer->display) != Res_ok)
        return;
    if (FvPageView_create(viewer->display, nullptr, &page->pageView) != Res_ok)
        page->pageView = nullptr;
    Fv_refreshMargins(viewer);
    // The view mode the settings ask for ("Vexlan_flowMode", by default the
    // start option) goes to flow view; a value that names no mode is page
    // view. With no document shown yet it is stored and reported.
    if (FvModeOps *ops = FlowMode_ops(viewer)) {
        uint32_t mode = Config_getIntA(context, context->config, nullptr, "Vexlan_flowMode",
                                       uint32_t(viewer->options.word[FvStart_pageMode]));
        if (mode != uint32_t(FvViewMode_flow) && mode != uint32_t(FvViewMode_reflow))
            mode = uint32_t(FvViewMode_page);
        // Without a document nothing is posted, so nothing can fail.
        (void)ops->setMode(viewer, int32_t(mode));
    }
}

// The closing list: adds doc once (false without memory), takes it off
// (false when it was not there).
bool addLoading(FvViewer *viewer, Edr_Doc *doc)
{
    for (uint32_t i = 0; i < viewer->loadingCount; i++)
        if (viewer->loadingDocs[i] == doc)
            return true;
    if (viewer->loadingCount == viewer->loadingCapacity) {
        uint32_t capacity = viewer->loadingCapacity ? viewer->loadingCapacity * 2 : 4;
        void *grown = Mem_realloc(viewer->loadingDocs, sizeof(Edr_Doc *) * capacity);
        if (!grown)
            return false;
        viewer->loadingDocs = static_cast<Edr_Doc **>(grown);
        viewer->loadingCapacity = capacity;
    }
    viewer->loadingDocs[viewer->loadingCount++] = doc;
    return true;
}

bool takeLoading(FvViewer *viewer, Edr_Doc *doc)
{
    for (uint32_t i = 0; i < viewer->loadingCount; i++) {
        if (viewer->loadingDocs[i] != doc)
            continue;
        viewer->loadingDocs[i] = viewer->loadingDocs[--viewer->loadingCount];
        return true;
    }
    return false;
}

// The view-mode module's operation tables in the viewer's callback record:
// the view-mode operations and the identity-screen operations that the
// start image shows through. A record kept from before is kept. 0, or
// Res_noMemory when the record or one of its tables could not be made
// (what was made stays for the teardown).
int installModeTables(FvViewer *viewer)
{
    if (!viewer->viewCallbacks && FvViewer_createCallbacks(viewer) != Res_ok)
        return Res_noMemory;
    return FlowMode_ops(viewer) && viewer->viewCallbacks->identOps ? int(Res_ok)
                                                                   : int(Res_noMemory);
}

} // namespace

int Engine_configure(FvViewer *viewer, intptr_t, const char *rootUrl, const char *fontUrl,
                     const char *)
{
    if (!viewer || !viewer->context || !rootUrl || !fontUrl)
        return Res_nullInput;
    EngineContext *context = viewer->context;
    Listener_init(&viewer->listeners, viewer);
    if (context->config) {
        // Another application configured the engine already: only its
        // thumbnail limit is registered. This viewer still binds a screen
        // and gets its own reserve buffers and thumbnail page set, which
        // every page record it opens is entered in.
        Fv_registerDefaults(viewer, 1);
        if (!viewer->screen)
            viewer->screen = static_cast<FvScreen *>(Mem_calloc(1, sizeof(FvScreen)));
        if (!viewer->screen || Fv_registerResizeListeners(viewer) != Res_ok ||
            installModeTables(viewer) != Res_ok)
            return Res_noMemory;
        Fv_allocReserve(viewer);
        bindStartScreen(viewer);
        if (!viewer->pageSet && PageSet_create(context, &viewer->pageSet) != Res_ok)
            return Res_noMemory;
        viewer->configured = 1;
        return Res_ok;
    }
    // The module start-up and teardown are the application's.
    const FvModuleOps *modules = viewer->modules;
    if (!modules || !modules->initModules || !modules->initServices || !modules->finiModules)
        return Res_notImplemented;
    int r = modules->initModules(context, &viewer->options);
    if (r != Res_ok)
        return r;
    if (!context->config)
        context->config = Config_createStore(context, u"Core");
    if (!context->config) {
        modules->finiModules(context, 0);
        return Res_noMemory;
    }
    r = Config_createWatchRegistry(context);
    char *dir = r == Res_ok ? settingsDirOf(rootUrl) : nullptr;
    if (r == Res_ok && !dir)
        r = Res_noMemory;
    if (r != Res_ok) {
        modules->finiModules(context, 0);
        return r;
    }
    Fv_registerDefaults(viewer, 0);
    r = modules->initServices(context, fontUrl, dir, Host_configure);
    Mem_free(dir);
    if (r != Res_ok)
        return r;
    // The services watch the thumbnail size limit from now on; the value the
    // viewer stored above is told to them once, else the limit stays 0 (none)
    // and every thumbnail is drawn at its page's full size.
    Config_notify(context, nullptr, u"DispmanthumbMaxSize");
    Fv_setDefaultCharset(context);
    if (auto hook =
            reinterpret_cast<void (*)(EngineContext *)>(viewer->options.word[FvStart_configHook]))
        hook(context);
    Config_setIntA(context, context->config, u"x", "translateFileSize",
                   uint32_t(viewer->options.word[FvStart_translateFileSize]), 0);
    Config_setIntA(context, context->config, nullptr, "OptimiseTextDaForPowerzoom", 1, 0);
    if (!viewer->screen)
        viewer->screen = static_cast<FvScreen *>(Mem_calloc(1, sizeof(FvScreen)));
    // The view-mode tables come before the start image, which shows through
    // them while the display view is made.
    if (!viewer->screen || Screen_startModule(context) != Res_ok ||
        Fv_registerResizeListeners(viewer) != Res_ok || installModeTables(viewer) != Res_ok) {
        modules->finiModules(context, 0);
        return Res_noMemory;
    }
    Fv_setFontCacheSizes(viewer, viewer->startUrl);
    if (Fv_readSubsampleThreshold(viewer, viewer->startUrl) != Res_ok) {
        modules->finiModules(context, 0);
        return Res_noMemory;
    }
    const uint32_t hqInterrupts = uint32_t(viewer->options.word[FvStart_maxHqInterrupts]);
    Config_setIntA(context, context->config, nullptr, "Dispman_MaxHqInterrupts", hqInterrupts, 0);
    // The display manager started with the services above and read its
    // limit then: it works with the start options' value from now on.
    if (DispmanCtx *dm = Dispman_of(context))
        dm->maxHqInterrupts = hqInterrupts;
    Fv_allocReserve(viewer);
    bindStartScreen(viewer);
    // The overlay composes its sprites over the start screen; the cursor
    // and the busy indicator are two of them.
    if (Screen *start = ScreenBinding_screen(viewer->screen)) {
        // Always 0.
        Fv_registerBuiltinImages(context);
        if (Overlay_createManager(context, start, Screen_getBuffer(start)))
            // A viewer without a cursor still works: the cursor is optional.
            (void)Overlay_createCursor(viewer, nullptr);
    }
    if (PageSet_create(context, &viewer->pageSet) != Res_ok) {
        modules->finiModules(context, 0);
        return Res_noMemory;
    }
    viewer->configured = 1;
    return Res_ok;
}

int View_start(FvViewer *viewer)
{
    if (!viewer)
        return Res_missingArgument;
    if (viewer->page)
        return Res_ok;
    EngineContext *context = viewer->context;
    // The viewer's record holds the key view: made first, dropped again when
    // the start fails and it holds nothing else.
    ViewerState *state = Viewer_makeState(context);
    FvPage *page = state ? static_cast<FvPage *>(Mem_calloc(1, sizeof(FvPage))) : nullptr;
    if (!page) {
        Viewer_dropEmptyState(context);
        return Res_noMemory;
    }
    page->viewer = viewer;
    page->loadPercent = -1;
    page->editState = 0x10002;
    page->panSettle = page->zoomSettle = FvSettle_done;
    page->currentIndex = page->pageCount = -1;
    FvView *view = static_cast<FvView *>(Mem_calloc(1, sizeof(FvView)));
    FvZoomPanSettings *settings = ZoomPan_createSettings(nullptr);
    if (!view || !settings || Sem_init(context, &page->settled, 0, 1) != Res_ok) {
        Mem_free(settings);
        Mem_free(view);
        Mem_free(page);
        Viewer_dropEmptyState(context);
        return Res_noMemory;
    }
    int r = EventProc_addListener(context, context->eventProc, EventProc_kindReport, pageListener,
                                  page);
    if (r == Res_ok) {
        r = EventProc_addListener(context, context->eventProc, EventProc_kindCode, pageListener,
                                  page);
        if (r != Res_ok) // undoing the first: r already says what failed
            // A listener that is already gone needs no removing; teardown goes on.
            (void)EventProc_removeListener(context->eventProc, EventProc_kindReport, pageListener,
                                           page);
    }
    if (r != Res_ok) {
        Sem_fini(&page->settled);
        Mem_free(settings);
        Mem_free(view);
        Mem_free(page);
        Viewer_dropEmptyState(context);
        return r;
    }
    page->listening = 1;
    if (!HostQuery_initGate(viewer) || Fv_registerDocEvents(viewer, 1) != Res_ok ||
        Fv_registerPanLimits(viewer) != 0 || ZoomPoint_create(viewer) != 0 ||
        (!viewer->viewCallbacks && FvViewer_createCallbacks(viewer) != Res_ok) ||
        !FlowMode_ops(viewer) || !Platform_makeState(context)) {
        FvViewer_freeCallbacks(viewer);
        ZoomPoint_free(viewer);
        HostQuery_finiGate(viewer);
        stopListening(context, page);
        Sem_fini(&page->settled);
        Mem_free(settings);
        Mem_free(view);
        Mem_free(page);
        Viewer_dropEmptyState(context);
        return Res_noMemory;
    }
    viewer->page = page;
    // The view-mode module starts with the start options' mode argument,
    // the size code of the flow layout's text (0x10001 by default: 8.0).
    // No flow view is on yet, so nothing is posted.
    if (FvModeOps *ops = FlowMode_ops(viewer))
        ops->setTextSize(viewer, int32_t(viewer->options.word[FvStart_modeArgument]));
    createDisplay(viewer, page);
    view->viewer = viewer;
    view->instance = context->instance;
    view->page = page;
    view->settings = settings;
    viewer->zoomPanSettings = settings;
    viewer->settingsDirty = 1;
    Platform_state(context)->settingsChanged = App_settingsChanged;
    viewer->zoom = 0x10000;
    view->zoom = 0x10000;
    view->zoomCentre[0] = view->zoomCentre[1] = -1;
    // The key view has the screen's size from the start: the page keys pan
    // by it, and without it they would not move until the first resize.
    if (const Screen *screen = ScreenBinding_screen(viewer->screen)) {
        view->width = Screen_width(screen);
        view->height = Screen_height(screen);
        view->screenFlags = (view->screenFlags & ~uint32_t(Fv_orientationMask)) |
                            (screen->flags & Screen_orientationMask);
    }
    state->keyView = view;
    return Res_ok;
}

int View_openUrl(FvViewer *viewer, intptr_t key, Url *url, intptr_t flags)
{
    // Key 0 is the viewer's own record; other keys name page-set records.
    // A key without a record is a failed open, not a dropped request.
    FvPage *page = FvPage_forKey(viewer, key);
    if (!page)
        return viewer ? int(Res_notFound) : int(Res_missingArgument);
    if (!url && !page->url)
        return Res_ok;
    // A gesture still settling settles now, pan first, and a zoom-about
    // point belongs to the view being left. 2 only tells that nothing was due.
    (void)Fv_scheduleSettle(page, 1);
    (void)Fv_scheduleSettle(page, 2);
    ZoomPoint_reset(viewer);
    const Url *target = url ? url : page->url;
    if (!(flags & openReload) && page->document && sameDocument(target, page->url)) {
        // The document shown already: only its fragment, when the URL has
        // one, moves the view.
        char16_t *fragment = nullptr;
        if (Url_getPart(target, UrlPart_fragment, &fragment) && fragment && *fragment)
            // A fragment that cannot be shown leaves the view where it is.
            (void)Fv_gotoFragment(viewer, page, page->document, fragment, target, 1);
        Mem_free(fragment);
        // The page goes on with the URL opened: its fragment is the one
        // shown now, for a reload and for the document reports.
        if (url && url != page->url)
            Fv_attachUrl(viewer, page, url);
        return Res_ok;
    }
    if (!viewer->loadPending) {
        int r = Fv_startLoad(viewer, page);
        if (r != Res_ok) {
            if (r != 1)
                return r;
            // The callers take 1 for a dropped request and say nothing: the
            // alert goes out here, once (the slice's own report is taken).
            (void)Mem_takeOutOfMemory();
            App_reportError(viewer->context->instance, Fv_alertNoMemory, 0);
            return 1;
        }
    }
    // The load started or waits: flag bit 0 marks the URL as class 2, bit
    // 1 (a reload) as class 4.
    Url *marked = url ? url : page->url;
    if (flags & openClass2)
        Url_setClass(marked, 2);
    if (flags & openReload)
        Url_setClass(marked, 4);
    // A pending load translates whatever URL the page holds when the
    // closing documents have ended: the newest open wins.
    Fv_attachUrl(viewer, page, url);
    Fv_removeLoading(viewer, nullptr);
    return Res_ok;
}

int FvPage_init(FvViewer *viewer, FvPage *page)
{
    if (!viewer || !page)
        return Res_missingArgument;
    page->viewer = viewer;
    // The state of a document not yet shown.
    page->fitState = 0;
    page->loaded = page->contentReported = 0;
    page->panSettle = page->zoomSettle = FvSettle_done;
    page->columnMoreBefore = page->columnMoreAfter = 0;
    page->loadPercent = -1;
    page->progressA = page->progressB = 0;
    page->lastLimits = page->limitsRepeat = 0;
    page->firstDisplayPending = 1;
    page->flowOverride = 0;
    page->bytesTotal = 0;
    page->zoomLimitState = 0;
    page->initialFitWanted = 0;
    page->docType = 0;
    page->reportA = page->reportB = 0;
    page->editState = 0x10002;
    page->editFlag = 0;
    page->currentIndex = page->pageCount = -1;
    page->pendingAlign = 0;
    Edr_Doc *doc = nullptr;
    Edr_Node *root = nullptr;
    int r = Edr_Doc_create(viewer->context, &doc, &root);
    if (r != Res_ok || !doc || !root) {
        if (doc)
            Edr_Doc_release(doc);
        return r == Res_ok || r == Res_noMemory ? 1 : r;
    }
    // A viewer that is not interactive (a host that only wants thumbnails
    // and reports) has its documents laid out without the start-up
    // behaviour: no early page-added merging, no placeholder pages.
    if (viewer->options.word[FvStart_interactiveMode] == 0) {
        r = Edr_Doc_clearStartFlag(doc);
        if (r != Res_ok) {
            Edr_Doc_release(doc);
            return r;
        }
    }
    page->document = doc;
    page->root = root;
    return Res_ok;
}

int FvPage_create(FvViewer *viewer, FvPage *page)
{
    if (!viewer || !page)
        return Res_missingArgument;
    uint32_t key = 0;
    int r = PageSet_add(viewer->pageSet, page, &key);
    if (r != Res_ok)
        return r;
    page->key = int32_t(key);
    page->pageView = nullptr;
    page->url = nullptr;
    page->viewer = viewer;
    page->document = nullptr;
    r = FvPage_init(viewer, page);
    if (r != Res_ok) {
        PageSet_remove(viewer->pageSet, key);
        page->key = 0;
    }
    return r;
}

void FvPage_release(FvViewer *viewer, FvPage *page)
{
    if (!page)
        return;
    if (viewer && page->key)
        PageSet_remove(viewer->pageSet, uint32_t(page->key));
    if (viewer && viewer->loadingPage == page)
        viewer->loadingPage = nullptr;
    page->key = 0;
    FvPageView_free(page->pageView);
    page->pageView = nullptr;
    Url_free(page->url);
    page->url = nullptr;
}

void FvPage_resetDocument(FvPage *page)
{
    if (!page)
        return;
    FvPageView_detach(page->pageView);
    Edr_Doc_release(page->document);
    page->document = nullptr;
    page->root = nullptr;
    page->loadPercent = -1;
}

int Fv_startLoad(FvViewer *viewer, FvPage *page)
{
    if (!viewer || !page)
        return Res_missingArgument;
    Edr_Doc *old = page->document;
    // A translation still running reports its end once stopped; one that
    // ended has nothing more to say, so its document is released now
    // rather than waited on.
    bool closing = old && page->loadState == FvLoad_loading;
    if (closing && !addLoading(viewer, old))
        return 1;
    page->document = nullptr;
    int r = FvPage_init(viewer, page);
    if (r != Res_ok) {
        page->document = old;
        if (closing)
            // Whether it was in the list does not matter: it is not any more.
            (void)takeLoading(viewer, old);
        return r;
    }
    Edr_Doc *doc = page->document;
    viewer->loadPending = 1;
    // The second half translates this record's URL, whichever record the
    // key named.
    viewer->loadingPage = page;
    // The page-set entry tracks the new document's load: its progress and
    // the first-page event (17) that edit mode waits for. Without memory
    // the load goes on untracked.
    (void)PageSet_setDocument(viewer->pageSet, uint32_t(page->key), doc);
    if (page->pageView)
        // A view that cannot take the document keeps the old one on screen; the load
        // goes on.
        (void)FvPageView_setDocument(page->pageView, doc);
    if (FvView *view = Viewer_keyView(viewer->context)) {
        if (view->page == page) {
            view->doc = doc;
            view->pageIndex = 0;
        }
    }
    page->loadSerial++;
    page->loadState = FvLoad_loading;
    page->firstDisplayPending = 1;
    page->initialFitWanted = 1;
    page->fitState = 0;
    page->currentIndex = page->pageCount = -1;
    page->loaded = 0;
    page->loadPercent = -1;
    page->contentReported = 0;
    if (closing)
        // The stop is asked for; whether a translation was running is not needed.
        (void)Edr_Doc_stopTranslation(old);
    else
        Edr_Doc_release(old);
    return Res_ok;
}

void Fv_removeLoading(FvViewer *viewer, Edr_Doc *doc)
{
    if (!viewer)
        return;
    if (doc && takeLoading(viewer, doc))
        Edr_Doc_release(doc);
    if (viewer->loadingCount != 0 || !viewer->loadPending)
        return;
    FvPage *page = viewer->loadingPage;
    viewer->loadPending = 0;
    viewer->loadingPage = nullptr;
    if (!page)
        // The record of the waiting load was released meanwhile.
        return;
    Fv_setFontCacheSizes(viewer, page->url);
    // The font engine sizes its path and clip-mask caches for the new
    // document; a rebuild that fails leaves it without caches and ends the
    // load like the threshold step.
    int r = Fv_readSubsampleThreshold(viewer, page->url);
    if (r == Res_ok && FontEngine_of(viewer->context))
        r = FontEngine_setCacheSizes(viewer->context);
    if (r != Res_ok) {
        settle(page, FvLoad_noMemory);
        return;
    }
    // The image store takes the new subsampling threshold.
    ImageService_applySettings(viewer->context);
    Fv_allocReserve(viewer);
    if (!page->url) {
        page->loadState = FvLoad_idle;
        redrawDisplay(viewer);
        return;
    }
    if (Fv_translateUrl(viewer, page, page->url) != Res_ok) {
        // Clears the flag: this failure is reported as the load's result.
        (void)Mem_takeOutOfMemory();
        settle(page, FvLoad_noMemory);
        return;
    }
    redrawDisplay(viewer);
}

int Fv_translateUrl(FvViewer *viewer, FvPage *page, const Url *url)
{
    if (!viewer || !page || !url)
        return Res_missingArgument;
    Url *copy = Url_copy(url);
    if (!copy)
        return Res_noMemory;
    if (char16_t *path = nullptr; Url_getPart(url, UrlPart_path, &path)) {
        Fv_setLowMemoryAnimations(viewer, path);
        Mem_free(path);
    }
    if (url != page->url) {
        Url *own = Url_copy(url);
        if (!own) {
            Url_free(copy);
            return Res_noMemory;
        }
        Fv_attachUrl(viewer, page, own);
    }
    page->firstDisplayPending = 1;
    Translate_start(viewer->context, page->document, page->root, copy, nullptr);
    Fv_checkFlow(page, 1);
    return Res_ok;
}

void Fv_attachUrl(FvViewer *viewer, FvPage *page, Url *url)
{
    if (!page || !url || url == page->url)
        return;
    Url_free(page->url);
    page->url = url;
    // The document's type as its name says, until its content says more.
    char16_t *path = nullptr;
    if (Url_getPart(url, UrlPart_path, &path) && path)
        page->docType = int32_t(Mime_typeFromFileName(path, nullptr));
    Mem_free(path);
    if (const FvDocViewOps *ops = viewer ? viewer->docViewOps : nullptr; ops && ops->attach)
        ops->attach(viewer, page);
}

int32_t Fv_docViewMode(FvViewer *viewer)
{
    const FvDocViewOps *ops = viewer ? viewer->docViewOps : nullptr;
    return ops && ops->viewMode ? ops->viewMode(viewer) : 0;
}

int Fv_reloadCurrent(FvViewer *viewer)
{
    if (!viewer)
        return Res_missingArgument;
    Url_free(viewer->startUrl);
    viewer->startUrl = nullptr;
    return View_openUrl(viewer, 0, nullptr, openReload);
}

void Fv_reportLoadFailed(FvViewer *viewer, const Url *url, int32_t kind, int32_t code)
{
    if (!viewer || !viewer->context)
        return;
    char *path = nullptr;
    if (char16_t *wide = nullptr; url && Url_getPart(url, UrlPart_path, &wide)) {
        path = narrow(wide);
        Mem_free(wide);
    }
    FvLoadFailedReport report{kind, code, path};
    App_sendRequest(viewer->context->instance, Fv_requestLoadFailed, &report);
    Mem_free(path);
}

int App_openStart(FvViewer *viewer, FvPage **pageField, Url *url)
{
    FvPage *page = pageField ? *pageField : nullptr;
    if (!viewer || !page || !url) {
        Url_free(url);
        return Res_missingArgument;
    }
    // Waiting is declared first: the outcome may come while the load starts.
    page->waiting = 1;
    int r = View_openUrl(viewer, 0, url, 0);
    if (r != Res_ok) {
        page->waiting = 0;
        if (r != 1) {
            Fv_reportLoadFailed(viewer, url, -1, r);
            App_reportError(viewer->context->instance, errorOpenFailed, 0);
        }
        Url_free(url);
        return r;
    }
    if (viewer->loadPending) {
        // Documents still closing: the outcome is posted when it comes.
        page->waiting = 0;
        return Res_ok;
    }
    while (page->loadState == FvLoad_loading)
        Sem_wait(&page->settled);
    page->waiting = 0;
    reportOutcome(viewer, page);
    return Res_ok;
}

void View_destroy(FvViewer *viewer, int full)
{
    Engine_unconfigure(viewer, full);
}

void Engine_unconfigure(FvViewer *viewer, int)
{
    if (!viewer)
        return;
    EngineContext *context = viewer->context;
    if (PlatformState *platform = Platform_state(context)) {
        platform->settingsChanged = nullptr;
        Platform_dropEmptyState(context);
    }
    if (FvView *view = Viewer_keyView(context)) {
        Viewer_state(context)->keyView = nullptr;
        Viewer_dropEmptyState(context);
        Key_freeHooks(view);
        if (viewer->zoomPanSettings == view->settings)
            viewer->zoomPanSettings = nullptr;
        Mem_free(view->settings);
        Mem_free(view);
    }
    // Turning off always gives 0.
    (void)Fv_registerDocEvents(viewer, 0);
    freePage(context, viewer->page);
    viewer->page = nullptr;
    PageSet_free(viewer->pageSet);
    viewer->pageSet = nullptr;
    for (uint32_t i = 0; i < viewer->loadingCount; i++)
        Edr_Doc_release(viewer->loadingDocs[i]);
    Mem_free(viewer->loadingDocs);
    viewer->loadingDocs = nullptr;
    viewer->loadingCount = viewer->loadingCapacity = 0;
    viewer->loadPending = 0;
    viewer->loadingPage = nullptr;
    FvDisplay_free(viewer->display);
    viewer->display = nullptr;
    if (const FvDocViewOps *ops = viewer->docViewOps; ops && ops->close)
        ops->close(viewer);
    Mem_free(viewer->screen);
    viewer->screen = nullptr;
    HostQuery_finiGate(viewer);
    Listener_freeAll(&viewer->listeners);
    Fv_freeReserve(viewer);
    Mem_free(viewer->orientationCache);
    viewer->orientationCache = nullptr;
    ZoomPoint_free(viewer);
    // The flow text size the view-mode module started with goes with it.
    ViewMode_setTextSize(context, 0);
    FvViewer_freeCallbacks(viewer);
    Mem_free(viewer->zoomPanSettings);
    viewer->zoomPanSettings = nullptr;
    Cursor_destroy(viewer);
    // 0 only tells that there was no manager.
    (void)Overlay_destroyManager(context);
    Screen_stopModule(context);
    viewer->configured = 0;
    // The modules are finished whatever the flag says: both callers (the
    // end of the application loop and a start that failed) end the engine,
    // and the first passes 0.
    if (viewer->modules && viewer->modules->finiModules)
        viewer->modules->finiModules(context, 0);
}

int32_t Fv_hostEncodingOf(uint32_t charset)
{
    // The host's encoding codes: 0x10008 stands for every other charset.
    switch (charset) {
    case CharsetCode_latin1: return 0x10000;
    case CharsetCode_utf8: return 0x10007;
    case CharsetCode_korean: return 0x10006;
    case CharsetCode_shiftJis: return 0x10003;
    case CharsetCode_iso2022jp: return 0x10004;
    case CharsetCode_eucJp: return 0x10005;
    case CharsetCode_big5: return 0x10001;
    case CharsetCode_gbk: return 0x10002;
    default: return 0x10008;
    }
}

void Fv_reportDocInfo(FvViewer *viewer, intptr_t key)
{
    FvPage *page = FvPage_forKey(viewer, key);
    if (!page || !page->document)
        return;
    EngineInstance *instance = viewer->context->instance;
    char16_t *aux = nullptr, *mime = nullptr;
    uint32_t mimeId = 0;
    if (Edr_Doc_copyAuxText(page->document, &aux) != Res_ok)
        aux = nullptr;
    if (Edr_Doc_getMimeType(page->document, &mime, &mimeId) != Res_ok)
        mime = nullptr;
    char *auxText = narrow(aux);
    char *mimeText = narrow(mime);
    char *urlText = page->url ? Url_toUtf8(page->url, UrlPart_all) : nullptr;
    FvDocInfo info{page->key, auxText, urlText, mimeText};
    App_sendRequest(instance, Fv_requestDocInfo, &info);
    Mem_free(aux);
    Mem_free(mime);
    Mem_free(auxText);
    Mem_free(mimeText);
    Mem_free(urlText);
}

void Fv_onFirstDisplay(FvViewer *viewer, FvPage *page)
{
    if (!viewer || !page || !page->firstDisplayPending)
        return;
    page->firstDisplayPending = 0;
    // The viewer is no longer busy: the cursor shows again (on a document
    // that has it).
    (void)Cursor_setMode(viewer, Cursor_modeCursor);
    // The page is fitted while the screen updates are still held, so that
    // letting them go shows the fitted page, not the zoom before it.
    Fv_firstDisplayFit(viewer, page);
    // Screen updates held back while the first document loaded show now.
    EngineContext *context = viewer->context;
    if (viewer->options.word[FvStart_showIdentity] == 0 &&
        Config_getIntA(context, context->config, nullptr, "FV_blockScreenUpdatesOnStartup", 0)) {
        ScreenBinding_blockUpdates(viewer->screen, 0);
        ScreenBinding_flushUpdates(viewer->screen, 0);
        Task_reschedule(context);
    }
    Fv_freeReserve(viewer);
    FvStateReport report{};
    if (!page->loaded) {
        report.status = 0x10000;
    } else if (page->progressA || page->progressB) {
        report.status = 0x10001;
        page->progressA = page->progressB = 0;
    } else {
        report.status = 0x10002;
    }
    // The document's own count is its own size in bytes (its source
    // stream's); the size figure less that is what the load fetched or
    // worked through besides the document itself, never below 0.
    uint64_t own = page->document ? Edr_Doc_getSourceInfo0(page->document) : 0;
    report.bytesOwn = own > uint64_t(INT32_MAX) ? INT32_MAX : int32_t(own);
    report.bytesOther = std::max<int32_t>(0, page->bytesTotal - report.bytesOwn);
    report.reportA = page->reportA;
    report.loaded = page->loaded;
    report.reportB = page->reportB;
    report.encoding = Fv_hostEncodingOf(page->document ? Edr_Doc_getCharset(page->document) : 0);
    App_sendRequest(viewer->context->instance, Fv_requestState, &report);
    Fv_reportDocInfo(viewer, page->key);
    Fv_firstDisplayPlacement(viewer, page);
    if (const FvDocViewOps *ops = viewer->docViewOps; ops && ops->firstDisplay)
        ops->firstDisplay(viewer, page);
    // A page view that shows no page of the document yet is given one: each
    // page is made current in turn until the view shows one. The page the
    // view shows of it is the current page.
    if (page->pageView && page->document) {
        Edr_Doc *shown = nullptr;
        int32_t index = -1;
        if (!Edr_Fwd_findSubdocPage(page->pageView, &shown, &index) || shown != page->document)
            Fv_gotoEveryPage(viewer, page);
        else
            Fv_setCurrentPage(viewer, page, index);
    }
    // The shown page's scroll hints, undecided until a column answers.
    if (page == viewer->page)
        (void)FvPage_refreshScrollHints(viewer);
    // Whether any listener heard it does not matter.
    (void)Listener_dispatch(&viewer->listeners, FvListen_shown, page);
}

int32_t Fv_orientationOfScreenSetting(uint32_t code)
{
    return code == 0x10001 ? 1 : code == 0x10002 ? 2 : code == 0x10004 ? 3 : 0;
}

FvViewer *Fv_fromApp(EngineInstance *instance)
{
    return static_cast<FvViewer *>(App_getObject(instance));
}

Screen *ScreenBinding_screen(const FvScreen *binding)
{
    return binding && binding->active ? binding->screen : nullptr;
}

void ScreenBinding_setScreen(FvScreen *binding, Screen *screen)
{
    if (!binding)
        return;
    binding->screen = screen;
    binding->active = screen ? 1 : 0;
}

int32_t ScreenBinding_screenWidth(const FvScreen *binding)
{
    Screen *screen = ScreenBinding_screen(binding);
    return screen ? Screen_width(screen) : 0;
}

int32_t ScreenBinding_screenHeight(const FvScreen *binding)
{
    Screen *screen = ScreenBinding_screen(binding);
    return screen ? Screen_height(screen) : 0;
}

int32_t ScreenBinding_width(const FvScreen *binding)
{
    Screen *screen = ScreenBinding_screen(binding);
    if (!screen)
        return 0;
    return Screen_orientation(screen) & 1 ? screen->fullHeight : screen->fullWidth;
}

int32_t ScreenBinding_height(const FvScreen *binding)
{
    Screen *screen = ScreenBinding_screen(binding);
    if (!screen)
        return 0;
    return Screen_orientation(screen) & 1 ? screen->fullWidth : screen->fullHeight;
}

int ScreenBinding_isFullSize(const FvScreen *binding)
{
    Screen *screen = ScreenBinding_screen(binding);
    return screen && Screen_isFullSize(screen) ? 1 : 0;
}

int ScreenBinding_usesBackBuffer(const FvScreen *binding)
{
    Screen *screen = ScreenBinding_screen(binding);
    return screen ? Screen_usesBackBuffer(screen) : 0;
}

void ScreenBinding_blockUpdates(const FvScreen *binding, int raise)
{
    if (Screen *screen = ScreenBinding_screen(binding))
        Screen_blockUpdates(screen, raise);
}

void ScreenBinding_flushUpdates(const FvScreen *binding, int onlyPending)
{
    Screen *screen = ScreenBinding_screen(binding);
    if (screen && (onlyPending != 1 || Screen_hasPendingUpdates(screen)))
        Screen_flushUpdates(screen);
}

void Fv_setBackgroundColour(FvScreen *binding, uint32_t colour)
{
    Screen *screen = ScreenBinding_screen(binding);
    if (!screen || !screen->lockOp)
        return;
    Screen_lock(screen);
    if (Bitmap *bitmap = Bitmap_createFromRecord(screen)) {
        // 0xRRGGBBAA into the drawing order 0xAABBGGRR.
        (void)Bitmap_fillColour(bitmap, __builtin_bswap32(colour));
        Bitmap_destroy(bitmap);
    }
    Screen_unlock(screen);
    Screen_flushUpdates(screen);
}

FvPage *FvPage_forKey(FvViewer *viewer, intptr_t key)
{
    if (!viewer)
        return nullptr;
    if (key == 0)
        return viewer->page;
    return key > 0 && uint64_t(key) <= UINT32_MAX ? PageSet_page(viewer->pageSet, uint32_t(key))
                                                  : nullptr;
}

FvPage *FvPage_ofViewer(FvViewer *viewer)
{
    return viewer ? viewer->page : nullptr;
}

intptr_t FvPage_key(const FvPage *page)
{
    return page ? page->key : 0;
}

const Url *FvPage_urlForKey(FvViewer *viewer, intptr_t key)
{
    FvPage *page = FvPage_forKey(viewer, key);
    return page ? page->url : nullptr;
}

void Fv_getKeptPosition(FvViewer *, FvPage *page, int, int32_t *x, int32_t *y)
{
    *x = page ? page->keptX : 0;
    *y = page ? page->keptY : 0;
}
