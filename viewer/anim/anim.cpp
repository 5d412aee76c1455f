// Document animation (see anim.h).
#include "viewer/anim/anim.h"

#include <algorithm>

#include <cstdlib>

#include "core/container/obj.h"
#include "core/context/context.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "core/task/timerq.h"
#include "document/edr/doc.h"
#include "document/edr/node.h"
#include "document/edr/page.h"
#include "graphics/image.h"
#include "core/task/clock.h"
#include "viewer/dispman/dispman.h"
#include "viewer/select/focus.h"

namespace {

// ------------------------------------------------------- image clocks

enum ClockAction { pauseClock, startClock, stopClock, restartClock };

int changeImageClock(ImageHandle *handle, ClockAction action)
{
    if (!handle)
        return Res_ok;
    ImageObject *image = ImageHandle_lockImage(handle, 4);
    if (!image)
        return Res_ok;
    int r = Res_ok;
    // An image without a clock does not move: it is left as it is.
    if (image->clock) {
        switch (action) {
        case pauseClock: Clock_pause(image->clock); break;
        case startClock: r = Clock_start(image->clock); break;
        case stopClock: Clock_stop(image->clock); break;
        case restartClock:
            Clock_stop(image->clock);
            r = Clock_start(image->clock);
            break;
        }
        image->animStopped = action == pauseClock || action == stopClock ? 1 : 0;
    }
    ImageHandle_unlockImage(handle, image, 4);
    return r;
}

int visitDocument(Edr_Doc *doc, bool start);

int visitNode(Edr_Node *node, int *, int *, void *context)
{
    bool start = context != nullptr;
    switch (Edr_Node_type(node)) {
    case Edr_NodeType_subdoc: {
        Edr_SubdocNode *sub = Edr_Node_subdocPayload(node);
        return sub && sub->child ? visitDocument(sub->child, start) : Res_ok;
    }
    case Edr_NodeType_image: {
        Edr_ImageNode *image = Edr_Node_imagePayload(node);
        if (!image || !image->image)
            return Res_ok;
        return start ? Anim_restartDocImage(image->image) : Anim_stopDocImage(image->image);
    }
    default: return Res_ok;
    }
}

int visitDocument(Edr_Doc *doc, bool start)
{
    if (!doc)
        return Res_ok;
    // Any non-null context word asks for starts.
    return Edr_Doc_walkLocked(doc, visitNode, nullptr, start ? doc : nullptr, 0, doc->root);
}

// ------------------------------------------------------- the tick

HighlightStyle *viewRecord(Edr_Doc *doc)
{
    return doc && doc->pageList ? static_cast<HighlightStyle *>(doc->pageList->view) : nullptr;
}

void moveItems(PageView *view, int32_t by)
{
    bool horizontal = view->scrollBox->direction < 2;
    for (ObjHeader *item = view->items; item; item = Obj_next(item)) {
        if (horizontal)
            item->origin[0] = int32_t(uint32_t(item->origin[0]) + uint32_t(by));
        else
            item->origin[1] = int32_t(uint32_t(item->origin[1]) - uint32_t(by));
    }
}

int addRect(AnimRectList *list, const int32_t box[4])
{
    if (list->count == list->capacity) {
        int32_t capacity = list->capacity ? list->capacity * 2 : 8;
        Rect *grown =
            static_cast<Rect *>(Mem_realloc(list->rects, size_t(capacity) * sizeof(Rect)));
        if (!grown)
            return Res_noMemory;
        list->rects = grown;
        list->capacity = capacity;
    }
    list->rects[list->count++] = Rect{box[0], box[1], box[2], box[3]};
    return Res_ok;
}

// The move of one step of a due box (stepsDone already counted).
int32_t stepMove(const ScrollBox *box)
{
    // Moves are added to positions modulo 2^32 (moveItems): the jump back
    // of a round pass, which may not fit 32 bits, is taken the same way.
    uint32_t move;
    switch (box->behaviour) {
    case ScrollBox_round:
        move = box->stepsDone % box->stepsPerPass == 0
                   ? uint32_t(int64_t(box->stepsPerPass - 1) * box->step)
                   : 0u - uint32_t(box->step);
        break;
    case ScrollBox_alternate:
        move = (box->stepsDone / box->stepsPerPass) % 2 ? uint32_t(box->step)
                                                        : 0u - uint32_t(box->step);
        break;
    default: move = 0u - uint32_t(box->step); break;
    }
    return int32_t(box->direction == 1 || box->direction == 2 ? 0u - move : move);
}

} // namespace

int Anim_stopDocument(Edr_Doc *doc)
{
    return visitDocument(doc, false);
}

int Anim_startDocument(Edr_Doc *doc)
{
    return visitDocument(doc, true);
}

int Anim_pauseDocImage(ImageHandle *handle)
{
    return changeImageClock(handle, pauseClock);
}

int Anim_startDocImage(ImageHandle *handle)
{
    return changeImageClock(handle, startClock);
}

int Anim_stopDocImage(ImageHandle *handle)
{
    return changeImageClock(handle, stopClock);
}

int Anim_restartDocImage(ImageHandle *handle)
{
    return changeImageClock(handle, restartClock);
}

void Anim_setupScrollBox(PageView *view, int32_t contentWidth, int32_t contentHeight)
{
    ScrollBox *box = view ? view->scrollBox : nullptr;
    if (!box)
        return;
    // Sizes and the start shift in 64 bits: boxes and contents from the
    // page may be as far apart as their 32-bit words allow.
    int64_t width = int64_t(view->box[2]) - view->box[0];
    int64_t height = int64_t(view->box[3]) - view->box[1];
    if (box->delay < Anim_minDelay)
        box->delay = Anim_minDelay;
    // The step in 64 bits: an amount of 65536 pixels or more would wrap
    // round to a small step (or to none); held to the largest step.
    box->step = int32_t(std::min<int64_t>(int64_t(uint32_t(box->amount)) * 65536 / 96, INT32_MAX));
    box->stepsDone = 0;
    int64_t passSteps = 0;
    if (box->step != 0) {
        bool horizontal = box->direction < 2;
        int64_t extent = horizontal ? width : height;
        int64_t content = horizontal ? contentWidth : contentHeight;
        switch (box->behaviour) {
        case ScrollBox_round: passSteps = (extent + content) / box->step; break;
        case ScrollBox_alternate: passSteps = std::abs(extent - content) / box->step; break;
        default: passSteps = extent / box->step; break;
        }
    }
    if (passSteps <= 0) {
        // Nothing to move, or a step longer than the whole way: the box
        // counts as finished at once (a box that stayed due with no step
        // in its pass would hold up every box after it on each tick).
        box->totalSteps = 1;
        box->stepsPerPass = 0;
        box->stepsDone = 1;
    } else {
        bool horizontal = box->direction < 2;
        box->stepsPerPass = int32_t(std::min<int64_t>(passSteps, INT32_MAX));
        // The loop count comes from the page: a product past 32 bits is
        // held at the largest count instead of wrapping (to a negative
        // count that would stop the box, or to 0 that would never end).
        int64_t total = box->behaviour == ScrollBox_slideIn
                            ? int64_t(box->stepsPerPass)
                            : int64_t(box->loops) * box->stepsPerPass;
        box->totalSteps = int32_t(std::clamp<int64_t>(total, INT32_MIN, INT32_MAX));
        if (!horizontal)
            box->step = -box->step;
    }
    int64_t shift;
    bool alternate = box->behaviour == ScrollBox_alternate;
    switch (box->direction) {
    case 0: shift = alternate ? width - contentWidth : width; break;
    case 1: shift = alternate ? 0 : -int64_t(contentWidth); break;
    case 2: shift = alternate ? height - contentHeight : height; break;
    default: shift = alternate ? 0 : -int64_t(contentHeight); break;
    }
    // Positions move modulo 2^32 (moveItems).
    moveItems(view, int32_t(uint32_t(uint64_t(shift))));
}

namespace {

// Queues the next tick under the tick mutex. A tick that queues its own
// successor passes its timer id as `running`: when the document's handle
// no longer names that timer, the tick was cancelled (or replaced by a
// restart) while it ran, and queueing again would start a second chain of
// ticks whose handle nobody holds, one that a later cancel could not stop
// and that would still run after the document has gone.
int queueTick(Edr_Doc *doc, HighlightStyle *record, bool own, uint32_t running)
{
    Lock_acquire(&doc->mutex);
    int r = Res_ok;
    if (!doc->closing && (!own || record->tickTimer == running))
        r = TimerQ_add(doc->app, doc->app->eventProc, Anim_tickMs, 0, Anim_onTick, doc,
                       &record->tickTimer);
    Lock_release(&doc->mutex);
    return r;
}

} // namespace

int Anim_scheduleTick(Edr_Doc *doc)
{
    HighlightStyle *record = viewRecord(doc);
    if (!record)
        return Res_nullInput;
    return queueTick(doc, record, false, 0);
}

void Anim_cancelTick(Edr_Doc *doc)
{
    HighlightStyle *record = viewRecord(doc);
    if (!record)
        return;
    Lock_acquire(&doc->mutex);
    uint32_t timer = record->tickTimer;
    record->tickTimer = 0;
    record->tickCount = 0;
    Lock_release(&doc->mutex);
    if (timer && doc->app->eventProc)
        // A timer that has already ended needs no cancelling.
        (void)TimerQ_cancel(doc->app->eventProc, &timer);
}

int Anim_restartTick(Edr_Doc *doc)
{
    Anim_cancelTick(doc);
    if (!viewRecord(doc))
        return Res_ok;
    bool scrolls = false;
    Edr_Page_readLockList(doc);
    Edr_PageEntry *first = static_cast<Edr_PageEntry *>(Edr_Page_listHead(doc));
    for (PageView *v = first ? first->views : nullptr; v && !scrolls; v = v->next)
        scrolls = v->scrollBox != nullptr;
    Edr_Page_readUnlockList(doc);
    return scrolls ? Anim_scheduleTick(doc) : Res_ok;
}

void Anim_tick(void *, EventProcMsg *, Edr_Doc *doc)
{
    // A tick that cannot be scheduled is started by the next settle; a listener has no caller to
    // tell.
    (void)Anim_restartTick(doc);
}

void Anim_onTick(EngineContext *, void *argument)
{
    TimerRun *run = static_cast<TimerRun *>(argument);
    Edr_Doc *doc = static_cast<Edr_Doc *>(run->argument);
    // Without room for the tick's changed areas the ticking stops, until
    // the next settle or restart schedules it again.
    AnimRectList list{};
    list.rects = static_cast<Rect *>(Mem_malloc(size_t(Anim_firstRects) * sizeof(Rect)));
    if (!list.rects)
        return;
    list.capacity = Anim_firstRects;
    if (Anim_collectDirtyRects(doc, &list) == Res_ok)
        for (int32_t i = 0; i < list.count; i++)
            // The timer callback has no caller to tell; an area lost now is reported by the next
            // tick.
            (void)Anim_reportAreas(&list.rects[i], 0, doc);
    Mem_free(list.rects);
    // A tick that cannot be scheduled stops the animation until the next settle
    // starts it again.
    if (HighlightStyle *record = viewRecord(doc))
        (void)queueTick(doc, record, true, run->id);
}

namespace {

// Makes the focus highlight again over the items' new places (same node,
// part and kind) when the moved area meets it. The caller holds no lock of
// the document.
void refreshFocus(Edr_Doc *doc, HighlightStyle *style, const AnimRectList *list)
{
    Rect moved = Rect_emptyBound;
    for (int32_t i = 0; i < list->count; i++)
        Rect_union(&moved, &list->rects[i]);
    if (moved.x0 >= moved.x1 || moved.y0 >= moved.y1)
        return;
    Edr_Doc_readLock(doc);
    Edr_Page_readLockList(doc);
    Lock_acquire(&style->lock);
    Edr_Node *node = style->focusNode;
    const Rect focus{style->focusRect[0], style->focusRect[1], style->focusRect[2],
                     style->focusRect[3]};
    // The focus record lets its node go while it makes the focus again: a
    // reference of its own keeps the node meanwhile.
    if (node && !Rect_disjoint(&moved, &focus) && Edr_Node_addRefLive(doc, node) == Res_ok) {
        ObjHeader *part = style->focusPart;
        const int32_t kind = style->focusKind;
        // A focus that cannot be made again is dropped, as one that is no
        // longer shown.
        (void)Select_focusNode(Edr_Doc_getApp(doc), doc, style, node, part, kind);
        Edr_Node_dropRefOpt(doc, node);
    }
    Lock_release(&style->lock);
    Edr_Page_readUnlockList(doc);
    Edr_Doc_readUnlock(doc);
}

} // namespace

int Anim_collectDirtyRects(Edr_Doc *doc, AnimRectList *list)
{
    HighlightStyle *record = viewRecord(doc);
    if (!record)
        return Res_ok;
    Lock_acquire(&doc->mutex);
    uint32_t n = record->tickCount++;
    uint32_t stopping = doc->closing;
    Lock_release(&doc->mutex);
    if (stopping)
        return Res_ok;
    int r = Res_ok;
    Edr_Doc_readLock(doc);
    Edr_Page_readLockList(doc);
    Edr_PageEntry *first = static_cast<Edr_PageEntry *>(Edr_Page_listHead(doc));
    uint32_t t = n * uint32_t(Anim_tickMs);
    bool still = false;
    for (PageView *v = first ? first->views : nullptr; v && r == Res_ok; v = v->next) {
        ScrollBox *box = v->scrollBox;
        if (!box)
            continue;
        uint32_t delay = uint32_t(box->delay);
        // A box that was never set up has no delay yet: it stays where it
        // is (and the due test below would divide by zero).
        if (delay == 0)
            continue;
        // Due when a multiple of the delay lies in (t - 21, t + 21], in
        // unsigned arithmetic: the first tick (t = 0) is never due.
        uint32_t k = (t + Anim_tickMs / 2) / delay;
        bool due = t - uint32_t(Anim_tickMs / 2) < k * delay;
        if (!due || (box->totalSteps && box->stepsDone >= box->totalSteps))
            continue;
        box->stepsDone++;
        if (box->stepsPerPass == 0) {
            still = true;
            break; // a box that never moves ends this tick's walk
        }
        moveItems(v, stepMove(box));
        r = addRect(list, v->box);
    }
    Edr_Page_readUnlockList(doc);
    Edr_Doc_readUnlock(doc);
    // A focus inside the moved boxes follows its items.
    if (r == Res_ok && !still)
        refreshFocus(doc, record, list);
    return r;
}

int Anim_reportAreas(const Rect *rect, intptr_t, Edr_Doc *doc)
{
    // The moved box is a view rectangle: it names no page, so the page key
    // and kind are 0 whatever tag the rectangle list carries.
    ViewChangeReport report{doc, 0, 0, {rect->x0, rect->y0, rect->x1, rect->y1}};
    return View_reportAreas(&report);
}

void Fv_registerBuiltinImages(EngineContext *context)
{
    for (const RomFsEntry &image : Fv_builtinImages)
        RomFs_addFile(context, image.path, image.data, image.length);
}

// ---------------------------------------------------- listener lists

int Anim_forEachListener(AnimListenerList *list, AnimListenerFn callback, void *argument)
{
    for (AnimRecord *r = list->head; r;) {
        AnimRecord *next = r->next;
        int answer = callback(argument, r);
        if (answer)
            return answer;
        r = next;
    }
    return 0;
}

AnimRecord *Anim_findListener(AnimListenerList *list, const AnimListenerQuery *query)
{
    for (AnimRecord *r = list->head; r; r = r->next) {
        const int32_t *c = r->colourTransform;
        bool identity = c[0] == 0x10000 && c[1] == 0x10000 && c[2] == 0x10000 && c[3] == 0x10000 &&
                        c[4] == 0 && c[5] == 0 && c[6] == 0 && c[7] == 0;
        if (!identity == (query->colourTransform != 0) && (r->flag != 0) == (query->flag != 0))
            return r;
    }
    return nullptr;
}

void Anim_holdListeners(AnimListenerList *list)
{
    list->holds++;
    for (AnimRecord *r = list->head; r; r = r->next)
        r->holds++;
}

void Anim_releaseListeners(AnimListenerList *list)
{
    list->holds--;
    for (AnimRecord *r = list->head; r; r = r->next)
        r->holds--;
}

void Anim_attachListener(AnimListenerList *list, AnimRecord *record)
{
    if (record->next != record)
        return; // attached already
    record->prev = nullptr;
    record->next = list->head;
    if (list->head)
        list->head->prev = record;
    list->head = record;
    record->holds += list->holds;
}

void Anim_detachListener(AnimListenerList *list, AnimRecord *record)
{
    if (record->next == record)
        return;
    if (record->prev)
        record->prev->next = record->next;
    else
        list->head = record->next;
    if (record->next)
        record->next->prev = record->prev;
    record->next = record;
    record->prev = nullptr;
}

void Anim_initRecord(AnimRecord *record, intptr_t a, intptr_t b)
{
    *record = AnimRecord{};
    for (int i = 0; i < 4; i++)
        record->colourTransform[i] = 0x10000;
    record->words[0] = a;
    record->words[1] = b;
    record->next = record;
}
