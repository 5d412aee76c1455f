// The request table of a document: a null-terminated array of counted
// requests.
#include "document/edr/requests.h"

#include <algorithm>

#include "core/mem/mem.h"
#include "core/result.h"
#include "platform/api/request.h"

namespace {

// The smallest array is two pointers: the request and the null after it.
constexpr uint32_t kFirstCapacity = 2;

Request *kept(Request *request)
{
    if (request)
        Request_addRef(request);
    return request;
}

} // namespace

int DocRequests_create(Edr_Doc *doc, void *context, DocRequestTable **out)
{
    *out = static_cast<DocRequestTable *>(Mem_calloc(1, sizeof(DocRequestTable)));
    if (!*out)
        return Res_noMemory;
    (*out)->doc = doc;
    (*out)->context = context;
    return Res_ok;
}

void DocRequests_free(DocRequestTable *table)
{
    if (!table)
        return;
    if (table->sub) {
        Mem_free(table->sub->firstBlock);
        Mem_free(table->sub->lastBlock);
        Mem_free(table->sub);
    }
    for (uint32_t i = 0; table->requests && table->requests[i]; i++)
        Request_release(table->requests[i]);
    Mem_free(table->requests);
    Mem_free(table->ownedBlocks[0]);
    Mem_free(table->ownedBlocks[1]);
    Mem_free(table->tailBlock);
    Mem_free(table);
}

int DocRequests_append(DocRequestTable *table, Request *request)
{
    uint32_t n = table->count;
    if (uint64_t(n) + 2 > table->capacity) {
        // The room grows by half again, so that many requests (one per
        // style element of a page) cost linear time to add.
        uint64_t want = std::max<uint64_t>(uint64_t(n) + 2, uint64_t(table->capacity) * 3 / 2);
        want = std::max<uint64_t>(want, kFirstCapacity);
        if (want > UINT32_MAX)
            return Res_noMemory;
        Request **a =
            static_cast<Request **>(Mem_realloc(table->requests, size_t(want) * sizeof(Request *)));
        if (!a)
            return Res_noMemory;
        table->requests = a;
        table->capacity = uint32_t(want);
    }
    table->requests[n] = request;
    table->requests[n + 1] = nullptr;
    table->count = n + 1;
    table->steps++;
    return Res_ok;
}

Request *Request_firstOfDoc(DocRequestTable *table)
{
    if (table)
        table->walkAt = 0;
    return kept(DocRequests_lentAt(table, 0));
}

Request *Request_nextOfDoc(DocRequestTable *table, Request *request)
{
    if (!table || !table->requests || !request)
        return nullptr;
    // A walk asks for the request after the one it was handed last: found
    // at once, without scanning from the start for every step.
    uint32_t at = table->walkAt;
    table->steps++;
    if (at >= table->count || table->requests[at] != request) {
        at = 0;
        while (table->requests[at] && table->requests[at] != request) {
            table->steps++;
            at++;
        }
        if (!table->requests[at])
            return nullptr;
    }
    Request *next = table->requests[at + 1];
    if (next)
        table->walkAt = at + 1;
    return kept(next);
}

uint32_t DocRequests_countKind2(const DocRequestTable *table)
{
    uint32_t n = 0;
    for (uint32_t i = 0; Request *q = DocRequests_lentAt(table, i); i++)
        n += Request_isKind2(q) ? 1 : 0;
    return n;
}

Request *DocRequests_nthKind2(DocRequestTable *table, uint32_t n)
{
    for (uint32_t i = 0; Request *q = DocRequests_lentAt(table, i); i++)
        if (Request_isKind2(q) && n-- == 0)
            return kept(q);
    return nullptr;
}
