// The document messages of the event processor: constructors and the
// release and copy operation of each kind.
#include "document/edr/docmsg.h"

#include <cstring>

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/text/ustr.h"
#include "document/edr/doc.h"
#include "document/edr/node.h"
#include "platform/url/url.h"
#include "platform/vfs/hosthooks.h"

namespace {

// A new payload block holding a copy of source's n bytes, or null.
template <typename T> T *newPayload(const T *source)
{
    // The block is a shallow copy of the whole record, so any text, view, URL or node pointer it
    // holds is still the source's. Each caller then either takes its own references or takes over
    // the caller's, depending on the kind.
    T *p = static_cast<T *>(Mem_malloc(sizeof(T)));
    if (p)
        memcpy(static_cast<void *>(p), source, sizeof(T));
    return p;
}

bool kind2HoldsView(const EventProcKind2Msg *m)
{
    // Types 3, 4 and 6 carry a document in subject with a view reference on it. Any other type
    // treats subject as a plain word, so nothing is taken or released for it.
    return m->type == 3 || m->type == 4 || m->type == 6;
}

// A focus-set message holds a reference on its node as well, so the node
// outlives the message whoever listens (or nobody does).
Edr_Node *focusNodeHeld(const EventProcKind2Msg *m)
{
    // Only a type-3 message with a non-null document holds a node reference. Its object field is
    // then read as that document's node. A type 3 with a null subject holds no node reference.
    return m->type == 3 && m->subject ? static_cast<Edr_Node *>(m->object) : nullptr;
}

// Takes the references a kind-2 payload holds: its node's, then its view.
void holdTypedRefs(const EventProcKind2Msg *m)
{
    // The node reference is taken before the view. The release path drops them in the opposite
    // order.
    if (Edr_Node *node = focusNodeHeld(m))
        // A count at its maximum stays there and the node is never freed.
        (void)Edr_Node_addRefLocked(static_cast<Edr_Doc *>(m->subject), node);
    if (kind2HoldsView(m))
        Edr_Doc_addView(static_cast<Edr_Doc *>(m->subject));
}

// Kind-1 merge: a queued code message with the same code and document.
int mergeCode(const EventProcMsg *fresh, const EventProcMsg *queued)
{
    // Only fresh code messages from EventProc_postCode get this test, so only the queued message's
    // kind is checked. For example, a queued page-dropped code for document D matches a fresh
    // page-dropped code for D, but not one for another document or another code.
    if (queued->kind != EventProc_kindCode || !queued->payload || !fresh->payload)
        return 0;
    const EventProcCodeMsg *a = static_cast<const EventProcCodeMsg *>(fresh->payload);
    const EventProcCodeMsg *b = static_cast<const EventProcCodeMsg *>(queued->payload);
    return a->code == b->code && a->document == b->document;
}

void releaseOpenUrlPayload(const EventProcKind6Msg *m)
{
    // Releases all four things a kind-6 record holds, but clears none of the record's fields. It
    // serves both the message release and EventProc_postKind6's failure path, where the record is
    // the caller's own. The link and object are copied into locals because the record is const and
    // their release calls take writable pointers.
    Edr_Doc_releaseView(m->view);
    Url_free(m->url);
    Link link = m->link;
    Link_release(&link);
    Obj *object = m->object;
    Obj_finalizeFree(&object);
}

// The payload of msg as a T, or null; the release operations end with
// dropPayload.
template <typename T> T *payloadOf(const EventProcMsg *msg)
{
    // A null message gives null, so every release operation does nothing for it. A payload already
    // dropped is null too, so a second release of the same message is harmless.
    return msg ? static_cast<T *>(msg->payload) : nullptr;
}

void dropPayload(EventProcMsg *msg)
{
    Mem_free(msg->payload);
    // The payload is cleared after it is freed; this is what makes a repeated release find
    // nothing.
    msg->payload = nullptr;
}

// The first step of every copy: dst's payload cleared, a null source
// payload copied as null. *done is set when nothing more is to be made.
bool copyStart(const EventProcMsg *src, EventProcMsg *dst, int *result)
{
    if (!src || !dst) {
        *result = Res_missingArgument;
        return false;
    }
    // The destination is cleared first, so every later failure leaves it with nothing to release.
    // A false return covers two cases: missing arguments, and a null source payload that is copied
    // as null with Res_ok. The caller returns *result either way.
    dst->payload = nullptr;
    *result = Res_ok;
    return src->payload != nullptr;
}

// Copies a payload that owns a text: the text first, the only step that
// can fail once the block exists.
template <typename T> int copyWithText(const EventProcMsg *src, EventProcMsg *dst, T **out)
{
    T *p = newPayload(static_cast<const T *>(src->payload));
    if (!p)
        return Res_noMemory;
    // After the shallow copy, text still points at the source's string. It is replaced by a
    // duplicate, and a null text stays null. On failure only the block is freed; the source's
    // string is never touched. The caller takes its view reference only after success, so a failed
    // copy holds nothing.
    if (p->text && !(p->text = Ustr_dup(p->text))) {
        Mem_free(p);
        return Res_noMemory;
    }
    *out = p;
    dst->payload = p;
    return Res_ok;
}

// Only the block is copied here; each caller takes the record's references once this returns
// Res_ok.
template <typename T> int copyPlain(const EventProcMsg *src, EventProcMsg *dst, T **out)
{
    T *p = newPayload(static_cast<const T *>(src->payload));
    if (!p)
        return Res_noMemory;
    *out = p;
    dst->payload = p;
    return Res_ok;
}

} // namespace

// ------------------------------------------------ release and copy by kind

void EventProc_releaseDoc(EventProcMsg *msg, void *)
{
    if (EventProcDocMsg *m = payloadOf<EventProcDocMsg>(msg)) {
        // The view, then the text, then the block. After this the message holds nothing.
        Edr_Doc_releaseView(m->view);
        Mem_free(m->text);
        dropPayload(msg);
    }
}

int EventProc_copyDoc(const EventProcMsg *src, EventProcMsg *dst)
{
    int r;
    if (!copyStart(src, dst, &r))
        return r;
    EventProcDocMsg *m = nullptr;
    if ((r = copyWithText(src, dst, &m)) == Res_ok)
        Edr_Doc_addView(m->view);
    return r;
}

void EventProc_releaseCode(EventProcMsg *msg, void *)
{
    if (EventProcCodeMsg *m = payloadOf<EventProcCodeMsg>(msg)) {
        // A plain code message has a null view, since EventProc_postPlainCode stores none.
        Edr_Doc_releaseView(m->view);
        dropPayload(msg);
    }
}

int EventProc_copyCode(const EventProcMsg *src, EventProcMsg *dst)
{
    int r;
    if (!copyStart(src, dst, &r))
        return r;
    EventProcCodeMsg *m = nullptr;
    if ((r = copyPlain(src, dst, &m)) == Res_ok)
        Edr_Doc_addView(m->view);
    return r;
}

void EventProc_releaseTyped(EventProcMsg *msg, void *)
{
    if (EventProcKind2Msg *m = payloadOf<EventProcKind2Msg>(msg)) {
        // The node first: the view keeps the document alive for it.
        if (Edr_Node *node = focusNodeHeld(m))
            Edr_Node_dropRefLocked(static_cast<Edr_Doc *>(m->subject), node);
        // For types 3, 4 and 6 the document was kept alive by this view while the node was
        // dropped.
        if (kind2HoldsView(m))
            Edr_Doc_releaseView(static_cast<Edr_Doc *>(m->subject));
        dropPayload(msg);
    }
}

int EventProc_copyTyped(const EventProcMsg *src, EventProcMsg *dst)
{
    int r;
    if (!copyStart(src, dst, &r))
        return r;
    EventProcKind2Msg *m = nullptr;
    if ((r = copyPlain(src, dst, &m)) == Res_ok)
        holdTypedRefs(m);
    return r;
}

void EventProc_releaseOpenUrl(EventProcMsg *msg, void *)
{
    if (EventProcKind6Msg *m = payloadOf<EventProcKind6Msg>(msg)) {
        releaseOpenUrlPayload(m);
        dropPayload(msg);
    }
}

int EventProc_copyOpenUrl(const EventProcMsg *src, EventProcMsg *dst)
{
    int r;
    if (!copyStart(src, dst, &r))
        return r;
    // Safe to read: copyStart returned true only because the source payload is non-null.
    const auto *m = static_cast<const EventProcKind6Msg *>(src->payload);
    // An object has a single owner: a message carrying one stays unique.
    if (m->object)
        return Res_notImplemented;
    Url *url = nullptr;
    // The URL and link are copied before the block is allocated. Each failure then undoes exactly
    // what already exists and leaves the destination empty.
    if (m->url && !(url = Url_copy(m->url)))
        return Res_noMemory;
    Link link;
    if (Link_copy(&link, &m->link) != Res_ok) {
        Url_free(url);
        return Res_noMemory;
    }
    EventProcKind6Msg *p = nullptr;
    if ((r = copyPlain(src, dst, &p)) != Res_ok) {
        Url_free(url);
        Link_release(&link);
        return r;
    }
    // The view reference is taken only once nothing can fail any more. The block's URL and link
    // fields, shallow copies of the source's, are then replaced by the new copies. Its object is
    // null, as the check above ensured.
    Edr_Doc_addView(p->view);
    p->url = url;
    p->link = link;
    return Res_ok;
}

void EventProc_releaseViewDoc(EventProcMsg *msg, void *)
{
    if (EventProcKind7Msg *m = payloadOf<EventProcKind7Msg>(msg)) {
        Edr_Doc_releaseView(m->view);
        // A kind-7 record holds two references: a view reference and a document reference, each
        // given back here.
        Edr_Doc_release(m->document);
        dropPayload(msg);
    }
}

int EventProc_copyViewDoc(const EventProcMsg *src, EventProcMsg *dst)
{
    int r;
    if (!copyStart(src, dst, &r))
        return r;
    EventProcKind7Msg *m = nullptr;
    if ((r = copyPlain(src, dst, &m)) == Res_ok) {
        Edr_Doc_addView(m->view);
        Edr_Doc_addRef(m->document);
    }
    return r;
}

void EventProc_releasePageUpdate(EventProcMsg *msg, void *)
{
    if (EventProcKind9Msg *m = payloadOf<EventProcKind9Msg>(msg)) {
        Edr_Doc_releaseView(m->view);
        dropPayload(msg);
    }
}

int EventProc_copyPageUpdate(const EventProcMsg *src, EventProcMsg *dst)
{
    int r;
    if (!copyStart(src, dst, &r))
        return r;
    EventProcKind9Msg *m = nullptr;
    if ((r = copyPlain(src, dst, &m)) == Res_ok)
        Edr_Doc_addView(m->view);
    return r;
}

void EventProc_releaseViewText(EventProcMsg *msg, void *)
{
    if (EventProcKind11Msg *m = payloadOf<EventProcKind11Msg>(msg)) {
        Edr_Doc_releaseView(m->view);
        Mem_free(m->text);
        dropPayload(msg);
    }
}

int EventProc_copyViewText(const EventProcMsg *src, EventProcMsg *dst)
{
    int r;
    if (!copyStart(src, dst, &r))
        return r;
    EventProcKind11Msg *m = nullptr;
    if ((r = copyWithText(src, dst, &m)) == Res_ok)
        Edr_Doc_addView(m->view);
    return r;
}

int DocMsg_route(const EventProcMsg *msg, const void **targets, int max)
{
    // A return of -1 means every listener, as the header describes, and 0 means no target.
    // Otherwise the count of entries written to targets is returned.
    const Edr_Doc *named = nullptr;
    if (msg->kind == EventProc_kindReport && msg->payload) {
        named = static_cast<const EventProcDocMsg *>(msg->payload)->view;
    } else if (msg->kind == EventProc_kindCode && msg->payload) {
        const EventProcCodeMsg *m = static_cast<const EventProcCodeMsg *>(msg->payload);
        // Codes 23 to 25 go to every listener, even when a document is named.
        if (m->code >= 23 && m->code <= 25)
            return -1;
        // Only a finished translation counts for the ancestors. Any other
        // code is for its own document alone, which is not read: a plain
        // code message holds no reference on it.
        if (m->code != DocMsg_codeTranslateFinished) {
            if (!m->document || max < 1)
                return m->document ? -1 : 0;
            targets[0] = m->document;
            return 1;
        }
        named = m->document;
    } else {
        return -1;
    }
    // The document and its ancestors, as many as a completion listener
    // looks through (the depth limit and one more).
    constexpr int chain = int(Edr_maxDepth) + 2;
    // The array must hold the full chain even when the actual chain is shorter; otherwise the
    // message goes to every listener.
    if (max < chain)
        return -1;
    int n = 0;
    // For example, a document whose parent's parent has no parent fills three entries: itself, its
    // parent and that root, and 3 is returned. The walk stops at a null parent or after chain
    // entries.
    for (; named && n < chain; named = named->parent)
        targets[n++] = named;
    return n;
}

void EventProcMsg_freePayload(EventProcMsg *msg, void *handlerArg)
{
    if (!msg)
        return;
    // A kind not listed leaves the payload untouched; per the header, the event processor then
    // frees it as a plain block.
    switch (msg->kind) {
    case EventProc_kindReport: EventProc_releaseDoc(msg, handlerArg); break;
    case EventProc_kindCode: EventProc_releaseCode(msg, handlerArg); break;
    case EventProc_kindTyped: EventProc_releaseTyped(msg, handlerArg); break;
    case EventProc_kindNodeEvent: EventProc_releaseBlockMsg(msg, handlerArg); break;
    case EventProc_kindOpenUrl: EventProc_releaseOpenUrl(msg, handlerArg); break;
    case EventProc_kindViewDoc: EventProc_releaseViewDoc(msg, handlerArg); break;
    case EventProc_kindPageUpdate: EventProc_releasePageUpdate(msg, handlerArg); break;
    case EventProc_kindViewText: EventProc_releaseViewText(msg, handlerArg); break;
    default: break;
    }
}

int EventProcMsg_copyPayload(const EventProcMsg *src, EventProcMsg *dst)
{
    if (!src || !dst)
        return Res_missingArgument;
    switch (src->kind) {
    case EventProc_kindReport: return EventProc_copyDoc(src, dst);
    case EventProc_kindCode: return EventProc_copyCode(src, dst);
    case EventProc_kindTyped: return EventProc_copyTyped(src, dst);
    case EventProc_kindNodeEvent: return EventProc_copyBlockMsg(src, dst);
    case EventProc_kindOpenUrl: return EventProc_copyOpenUrl(src, dst);
    case EventProc_kindViewDoc: return EventProc_copyViewDoc(src, dst);
    case EventProc_kindPageUpdate: return EventProc_copyPageUpdate(src, dst);
    case EventProc_kindViewText: return EventProc_copyViewText(src, dst);
    // An unknown kind leaves the destination empty and refuses the copy.
    default: dst->payload = nullptr; return Res_notImplemented;
    }
}

// ----------------------------------------------------------- constructors

int EventProc_postDoc(Edr_Doc *document, EventProc *processor, const EventProcDocMsg *source)
{
    // With no source there is no text to take over.
    if (!source)
        return Res_missingArgument;
    EventProcDocMsg *m = newPayload(source);
    if (!m) {
        // The call owns the text in every case, so it is freed here. No view reference has been
        // taken yet.
        Mem_free(source->text);
        return Res_noMemory;
    }
    // The view is the document argument, not any view in the source record.
    m->view = document;
    Edr_Doc_addView(document);
    return EventProc_postPayload(processor, EventProc_kindReport, m, EventProcMsg_freePayload,
                                 EventProcMsg_copyPayload, nullptr);
}

int EventProc_postCode(EventProc *processor, const EventProcCodeMsg *source)
{
    if (!source)
        return Res_missingArgument;
    EventProcCodeMsg *m = newPayload(source);
    if (!m)
        return Res_noMemory;
    // The document field holds no reference of its own; the view taken here is the message's one
    // reference.
    m->view = m->document;
    Edr_Doc_addView(m->document);
    // Page-dropped codes always get the merge test. Page-added codes get it only when there is no
    // document or the document's start flag is nonzero. For example, a page-added code for a
    // document whose start flag is 0 is posted with no merge test, so each one stays separate.
    bool merges =
        m->code == DocMsg_codePageDropped ||
        (m->code == DocMsg_codePageAdded && (!m->document || m->document->startFlag != 0));
    return EventProc_postPayload(processor, EventProc_kindCode, m, EventProcMsg_freePayload,
                                 EventProcMsg_copyPayload, merges ? mergeCode : nullptr);
}

int EventProc_postPlainCode(EventProc *processor, const EventProcCodeMsg *source)
{
    if (!source)
        return Res_missingArgument;
    EventProcCodeMsg *m = newPayload(source);
    if (!m)
        return Res_noMemory;
    // A plain code message takes no view reference, so its document may go while it is queued;
    // DocMsg_route never reads it.
    m->view = nullptr;
    return EventProc_postPayload(processor, EventProc_kindCode, m, EventProcMsg_freePayload,
                                 EventProcMsg_copyPayload, nullptr);
}

int EventProc_postKind2(EventProc *processor, const EventProcKind2Msg *source)
{
    if (!source)
        return Res_missingArgument;
    EventProcKind2Msg *m = newPayload(source);
    if (!m)
        return Res_noMemory;
    // Taken before posting, so the message's release gives back what was taken here.
    holdTypedRefs(m);
    return EventProc_postPayload(processor, EventProc_kindTyped, m, EventProcMsg_freePayload,
                                 EventProcMsg_copyPayload, nullptr);
}

int EventProc_postKind6(EventProc *processor, const EventProcKind6Msg *source)
{
    if (!source)
        return Res_missingArgument;
    EventProcKind6Msg *m = newPayload(source);
    if (!m) {
        // Everything in a kind-6 record belongs to the call, so the caller's own references are
        // released on failure.
        releaseOpenUrlPayload(source);
        return Res_noMemory;
    }
    // No reference is taken here: the message takes over the caller's view, URL, link and object.
    return EventProc_postPayload(processor, EventProc_kindOpenUrl, m, EventProcMsg_freePayload,
                                 EventProcMsg_copyPayload, nullptr);
}

int EventProc_postKind7(EventProc *processor, const EventProcKind7Msg *source)
{
    if (!source)
        return Res_missingArgument;
    EventProcKind7Msg *m = newPayload(source);
    if (!m)
        return Res_noMemory;
    // Unlike kinds 0 and 9, the view comes from the source record, and both references are taken
    // here.
    Edr_Doc_addView(m->view);
    Edr_Doc_addRef(m->document);
    return EventProc_postPayload(processor, EventProc_kindViewDoc, m, EventProcMsg_freePayload,
                                 EventProcMsg_copyPayload, nullptr);
}

int EventProc_postKind9(Edr_Doc *document, EventProc *processor, const EventProcKind9Msg *source)
{
    if (!source)
        return Res_missingArgument;
    EventProcKind9Msg *m = newPayload(source);
    if (!m)
        return Res_noMemory;
    // The document argument becomes the view, overriding the source's view field.
    m->view = document;
    Edr_Doc_addView(document);
    return EventProc_postPayload(processor, EventProc_kindPageUpdate, m, EventProcMsg_freePayload,
                                 EventProcMsg_copyPayload, nullptr);
}

int EventProc_postKind11(EventProc *processor, const EventProcKind11Msg *source)
{
    if (!source)
        return Res_missingArgument;
    EventProcKind11Msg *m = newPayload(source);
    if (!m) {
        // The view and text are taken over by the call, so on failure they are given back here. On
        // success the message holds the caller's own references.
        Edr_Doc_releaseView(source->view);
        Mem_free(source->text);
        return Res_noMemory;
    }
    return EventProc_postPayload(processor, EventProc_kindViewText, m, EventProcMsg_freePayload,
                                 EventProcMsg_copyPayload, nullptr);
}
