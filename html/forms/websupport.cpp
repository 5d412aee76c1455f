// Support routines of the web side and of form controls.
#include "html/forms/websupport.h"

#include <cstddef>

#include "core/mem/mem.h"
#include "core/result.h"
#include "document/edr/doc.h"
#include "html/forms/listbox.h"
#include "html/forms/widget.h"
#include "html/forms/widgetclass.h"

// The out pointer is cleared before the arguments are checked, so a caller that goes on after
// Res_formNoWidget reads null rather than a stale class.
int FormClass_findHandler(const FormWidget *widget, FormWidgetClass **head)
{
    if (head)
        *head = nullptr;
    if (!widget || !head)
        return Res_formNoWidget;
    *head = Form_Widget_chainHead(widget);
    return Res_ok;
}

int Edr_Widget_sendEvent(EngineContext *context, void *control, void *event)
{
    FormWidget *w = static_cast<FormWidget *>(control);
    // A null widget is an error only when a context was given. With both null the call answers
    // Res_ok.
    if (!w)
        return context ? int(Res_formNoWidget) : int(Res_ok);
    // The laid-out flag is dropped before anything else. A widget not yet created, or whose layout
    // fails, stays not laid out, and Form_Widget_dispatch then refuses to draw it.
    w->flags &= ~uint32_t(FormWidget_laidOut);
    if (!(w->flags & FormWidget_created))
        return Res_ok;
    FormWidgetClass *head = nullptr;
    int err = FormClass_findHandler(w, &head);
    if (err)
        return err;
    // Only the first class in the chain with a layout slot runs; later classes' layout methods are
    // never reached. With no such class err stays Res_ok and the widget counts as laid out.
    for (FormWidgetClass *c = head; c; c = c->next) {
        if (c->layout) {
            err = c->layout(context, w, static_cast<FormLayoutRequest *>(event));
            break;
        }
    }
    if (!err)
        w->flags |= FormWidget_laidOut;
    return err;
}

// The lock taken is the root's, not the widget's, so layout through here and drawing through
// Form_Widget_dispatchLocked on any widget of one tree wait on the same lock.
int Form_Widget_sendEventLocked(EngineContext *context, FormWidget *widget, void *event)
{
    // Unlike Edr_Widget_sendEvent, a null widget with a context answers Res_ok here.
    if (!context || !widget)
        return Res_ok;
    FormWidget *root = nullptr;
    int err = Form_Widget_getRoot(widget, &root);
    if (err)
        return err;
    Form_Widget_lock(root);
    err = Edr_Widget_sendEvent(context, widget, event);
    Form_Widget_unlock(root);
    return err;
}

int Form_Widget_dispatch(FormWidget *w, const FormDrawRequest *request, const Matrix *matrix,
                         const DrawTarget *target, intptr_t extra)
{
    if (!w)
        return Res_ok;
    const uint32_t need = FormWidget_attached | FormWidget_sized | FormWidget_laidOut;
    // FormWidget_laidOut is set only by a successful Edr_Widget_sendEvent, so a widget must have
    // been laid out since its last layout event before it draws.
    if ((w->flags & need) != need)
        return Res_ok;
    FormWidgetClass *c = Form_classFirstWith(w, offsetof(FormWidgetClass, draw));
    if (!c)
        return Res_ok;
    // A widget with no owner document draws with a null context.
    EngineContext *ctx = w->owner ? Edr_Doc_queryApp(w->owner) : nullptr;
    return c->draw(ctx, w, request, matrix, target, extra);
}

int Form_Widget_dispatchLocked(FormWidget *w, const FormDrawRequest *request, const Matrix *matrix,
                               const DrawTarget *target, intptr_t extra)
{
    if (!w)
        return Res_ok;
    FormWidget *root = nullptr;
    int err = Form_Widget_getRoot(w, &root);
    if (err)
        return err;
    Form_Widget_lock(root);
    const uint32_t need = FormWidget_attached | FormWidget_sized;
    // Only the root's attached and sized flags are tested here; the widget's own three flags are
    // tested again inside Form_Widget_dispatch.
    if ((root->flags & need) == need)
        err = Form_Widget_dispatch(w, request, matrix, target, extra);
    Form_Widget_unlock(root);
    return err;
}

// The object is ignored and the answer is always 1, so every point counts as a hit.
int Form_Widget_hitAll(const void *, int32_t x, int32_t y, int32_t z, int32_t *first,
                       int32_t pair[2])
{
    if (first)
        *first = x;
    if (pair) {
        pair[0] = y;
        pair[1] = z;
    }
    return 1;
}

int Form_Widget_bounds(const FormWidget *widget, uint32_t, int32_t rect[4])
{
    // A null widget answers Res_ok, whereas Form_Widget_getRect answers Res_formNoWidget; the word
    // argument is not used.
    if (!widget)
        return Res_ok;
    return Form_Widget_getRect(widget, rect);
}

// ------------------------------------------------------- list widgets

int FormList_create(FormWidget **out, Edr_Doc *owner, uint32_t argument)
{
    FormWidget *w = nullptr;
    int err = Form_Widget_create(owner, FormClass_list, argument, &w);
    // With a null out the new widget would have no holder, so it is destroyed again and the call
    // still answers Res_ok.
    if (!err && out) {
        *out = w;
        // Setting the capacity fails only for a null widget, and w was just made.
        (void)Form_Widget_setCapacity(w, 256);
    } else if (!err) {
        Form_Widget_destroy(w);
    }
    return err;
}

int FormList_addChild(FormWidget *widget, FormWidget *child)
{
    return Form_Widget_addChild(widget, child);
}

int FormList_setWord8(FormWidget *widget, uint32_t value)
{
    return Form_listSetFlag(widget, value);
}

int FormList_getWord8(FormWidget *widget, uint32_t *value)
{
    return Form_listGetFlag(widget, value);
}

int FormList_setLimit(FormWidget *widget, uint32_t value)
{
    // A null widget answers Res_ok before the list box is reached.
    if (!widget)
        return Res_ok;
    // Only the low 16 bits become the row count: 0x10005 sets 5 rows.
    return Form_listSetRows(widget, value & 0xFFFF);
}

int FormList_getWord12(FormWidget *widget, uint32_t *value)
{
    return Form_listGetAutoRows(widget, value);
}

int FormList_getCount(FormWidget *widget, uint16_t *count)
{
    return Form_listGetCount(widget, count);
}

int FormList_addItem(FormWidget *widget, FormWidget *item, int32_t index, uint32_t)
{
    // The fourth argument is not passed on.
    return Form_listInsertOption(widget, item, index);
}

int FormList_removeItem(FormWidget *widget, FormWidget *item)
{
    return Form_listRemoveOption(widget, item);
}

// Answers 0 and Res_ok whatever the widget, even null.
int FormList_stub(FormWidget *, uint32_t, uint32_t *out)
{
    if (out)
        *out = 0;
    return Res_ok;
}

// ------------------------------------------------------ host questions

void HostQuestion_freeTexts(UserQuestion *r)
{
    if (!r)
        return;
    // words[i] is word i + 1 of the record.
    auto drop = [r](int word) {
        // Each freed word is set to 0, so the record keeps no pointer to freed memory.
        Mem_free(reinterpret_cast<void *>(r->words[word - 1]));
        r->words[word - 1] = 0;
    };
    switch (r->kind) {
    case 0:
        drop(5);
        drop(6);
        drop(7);
        break;
    case 1:
    case 2:
        drop(3);
        drop(4);
        break;
    case 3: drop(3); break;
    case 4: drop(4); break;
    case 5:
        drop(4);
        // words[2] is word 3: a kind 5 record with word 3 equal to 2 also loses word 7; with word
        // 3 equal to 1, word 7 is kept.
        if (r->words[2] == 2)
            drop(7);
        break;
    // Kinds outside 0 to 5 free nothing.
    default: break;
    }
}

void HostQuestion_destroyWait(HostQuestionWait *wait)
{
    if (!wait)
        return;
    // The semaphore is finished while semLock is held. semLock is released before it is finished
    // itself, then the other lock, the owned answer and the record go last.
    Lock_acquire(&wait->semLock);
    Sem_fini(&wait->answerSem);
    Lock_release(&wait->semLock);
    Lock_fini(&wait->semLock);
    Lock_fini(&wait->lock);
    Mem_free(wait->answer);
    Mem_free(wait);
}

// ----------------------------------------------------- response-cache sink

int CacheSink_write(CacheSink *sink, const void *data, uint32_t n)
{
    // A zero-length write succeeds even for a null sink.
    if (n == 0)
        return Res_ok;
    if (!sink || !sink->ops)
        return Res_nullInput;
    int cut = 0;
    uint64_t need = uint64_t(sink->size) + n;
    // The write is cut to what the limit leaves: size 900, limit 1000, n 300 gives need 1200, so n
    // becomes 100, cut is set and need is 1000. With size already at the limit, n becomes 0 and
    // only Res_sinkCut comes back.
    if (sink->limit && need > sink->limit) {
        n = sink->limit > sink->size ? uint32_t(sink->limit - sink->size) : 0;
        cut = 1;
        need = uint64_t(sink->size) + n;
    }
    // With a buffer the capacity doubles and the true need is passed as needed: capacity 1024 and
    // need 3000 take two resizes, to 2048 and then 4096. Without one, the first size is the limit
    // or 1024, passed as both capacity and needed.
    while (need > sink->capacity) {
        uint64_t grown;
        uint64_t needed;
        if (sink->buffer && sink->capacity) {
            grown = uint64_t(sink->capacity) * 2;
            needed = need;
        } else {
            grown = sink->limit ? sink->limit : 1024;
            needed = grown;
        }
        // Doubling past what the 32-bit capacity can hold is refused rather than truncated.
        if (grown > 0xFFFFFFFFu)
            return Res_noMemory;
        uint32_t before = sink->capacity;
        int err = sink->ops->resize(sink, uint32_t(grown), uint32_t(needed), sink->limit != 0);
        if (err)
            return err;
        // A resize that answers 0 without raising the capacity would keep this loop going for
        // ever, so it ends the write as out of memory.
        if (sink->capacity <= before)
            return Res_noMemory; // the resize did not grow the buffer
    }
    // After a cut to 0 bytes, append is not called, but the Res_sinkCut answer still follows.
    if (n) {
        int err = sink->ops->append(sink, data, n);
        if (err)
            return err;
    }
    return cut ? int(Res_sinkCut) : int(Res_ok);
}

int CacheSink_trim(CacheSink *sink)
{
    if (!sink || !sink->ops)
        return Res_nullInput;
    if (sink->capacity == sink->size)
        return Res_ok;
    // Capacity and needed are both the current size, and the limited argument is 0.
    return sink->ops->resize(sink, sink->size, sink->size, 0);
}

// ------------------------------------------------------------ HTML handler

namespace {

// The bits combine: '7' gets digit and hex, 'b' letter and hex, 'g' letter only, and any other
// character 0.
constexpr uint8_t charClass(unsigned c)
{
    uint8_t v = 0;
    if (c == 9 || c == 10 || c == 12 || c == 13 || c == 32)
        v |= HtmlChar_space;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
        v |= HtmlChar_letter;
    if (c >= '0' && c <= '9')
        v |= HtmlChar_digit | HtmlChar_hex;
    if ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))
        v |= HtmlChar_hex;
    return v;
}

// The array is wrapped in a struct so a constexpr function can build and return it by value.
struct CharTable {
    uint8_t v[128];
};

constexpr CharTable makeTable()
{
    CharTable t{};
    for (unsigned c = 0; c < 128; c++)
        t.v[c] = charClass(c);
    return t;
}

// The table is built at compile time and never changes, so Html_getCharTable can hand out its
// address to any caller.
constexpr CharTable kHtmlChars = makeTable();

} // namespace

int Html_getCharTable(const uint8_t **out)
{
    if (!out)
        return Res_nullInput;
    *out = kHtmlChars.v;
    return Res_ok;
}
