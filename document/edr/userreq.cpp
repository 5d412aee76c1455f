// Requests a document makes of its user.
#include "document/edr/userreq.h"

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/task/eventproc.h"
#include "platform/url/url.h"

namespace {

// Free routine of every posted message: drops the message's own reference on the request and frees
// the payload wrapper, then clears the payload so a repeated call returns early.
void releaseMessage(EventProcMsg *msg, void *)
{
    auto *m = static_cast<EventProcCustomMsg *>(msg ? msg->payload : nullptr);
    if (!m)
        return;
    Edr_UserRequest_release(static_cast<Edr_UserRequest *>(m->data));
    Mem_free(m);
    msg->payload = nullptr;
}

// Copy routine for a duplicated message: the new wrapper gets its own reference on the request,
// which releaseMessage later drops for that copy. A null destination asks for no copy and
// succeeds.
int copyMessage(const EventProcMsg *src, EventProcMsg *dst)
{
    if (!dst)
        return Res_ok;
    auto *m = static_cast<EventProcCustomMsg *>(Mem_malloc(sizeof(EventProcCustomMsg)));
    if (!m)
        return Res_noMemory;
    *m = *static_cast<const EventProcCustomMsg *>(src->payload);
    Edr_UserRequest_addRef(static_cast<Edr_UserRequest *>(m->data));
    dst->payload = m;
    return Res_ok;
}

} // namespace

int Edr_UserRequest_create(Edr_UserRequest **out)
{
    *out = nullptr;
    auto *r = static_cast<Edr_UserRequest *>(Mem_calloc(1, sizeof(Edr_UserRequest)));
    if (!r)
        return Res_noMemory;
    // This first reference belongs to the caller.
    r->refs.store(1);
    *out = r;
    return Res_ok;
}

void Edr_UserRequest_addRef(Edr_UserRequest *request)
{
    if (request)
        request->refs.fetch_add(1);
}

void Edr_UserRequest_release(Edr_UserRequest *request)
{
    // fetch_sub returns the count before the drop, so only the call that takes it from 1 to 0
    // frees.
    if (!request || request->refs.fetch_sub(1) != 1)
        return;
    Url_free(request->url);
    for (char *t : request->texts)
        Mem_free(t);
    for (char *a : request->answers)
        Mem_free(a);
    Mem_free(request->user);
    Mem_free(request->password);
    // Runs whether or not an answer ever came.
    if (request->freeArgument)
        request->freeArgument(request->doneArgument);
    Mem_free(request);
}

int Edr_UserRequest_post(EventProc *processor, int32_t kind, Edr_UserRequest *request)
{
    if (!request || (kind != EventProc_kindQuestion && kind != EventProc_kindDirect &&
                     kind != EventProc_kindLogin))
        return Res_missingArgument;
    auto *m = static_cast<EventProcCustomMsg *>(Mem_malloc(sizeof(EventProcCustomMsg)));
    if (!m)
        return Res_noMemory;
    Edr_UserRequest_addRef(request);
    m->data = request;
    m->word = kind;
    return EventProc_postPayload(processor, kind, m, releaseMessage, copyMessage, nullptr);
}

Edr_UserRequest *Edr_UserRequest_ofMessage(const EventProcMsg *msg)
{
    // A matching free routine marks a payload made by Edr_UserRequest_post, so other messages of
    // these kinds are not read as requests.
    if (!msg || !msg->payload || msg->freeFn != releaseMessage)
        return nullptr;
    return static_cast<Edr_UserRequest *>(static_cast<EventProcCustomMsg *>(msg->payload)->data);
}
