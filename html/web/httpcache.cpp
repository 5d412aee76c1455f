// The HTTP response cache: see httpcache.h.
#include "html/web/httpcache.h"
#include "html/web/webstate.h"

#include <algorithm>
#include <cstring>

#include "core/config/config.h"
#include "core/context/context.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "html/forms/websupport.h"
#include "core/text/ustr.h"
#include "core/time/date.h"
#include "html/web/filecache.h"
#include "core/time/httpdate.h"
#include "html/web/webfile.h"
#include "platform/url/url.h"

namespace {

// Cap for parsed second counts. Parsing clamps at one above it, so long digit strings cannot
// overflow, and any value above it becomes the cap.
constexpr int64_t kMaxWord = 0x7FFFFFFF;
// Most bytes opFetch asks of the origin in one round.
enum : size_t { kPiece = 4096 };

// The conversion is by address only, with no offset, so the core handed to these callbacks must
// sit at the HTTP entry's own address.
HttpCacheEntry *ofCore(CacheEntry *core)
{
    return reinterpret_cast<HttpCacheEntry *>(core);
}

char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// The first place in text where word (lower case) occurs, ignoring ASCII
// case, or null. The whole value is searched, however long it is.
const char *findLower(const char *text, const char *word)
{
    // Only text is folded to lower case, so word must already be lower case. Matches may fall
    // inside longer tokens, e.g. "no-cache" inside "no-cache-x".
    size_t n = strlen(word);
    for (const char *p = text; *p; p++) {
        size_t i = 0;
        // Checking p[i] stops the compare at the end of text, never past it.
        while (i < n && p[i] && lower(p[i]) == word[i])
            i++;
        if (i == n)
            return p;
    }
    return nullptr;
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// "max-age = %lu" at text: 0x7fffffff above it, 0 when unreadable.
int64_t readMaxAge(const char *text)
{
    // Skips the seven letters of "max-age" that findLower found. Examples: "max-age = 60" gives
    // 60, "max-age" with no "=" gives 0, "max-age=99999999999" gives 0x7fffffff.
    const char *p = text + 7;
    while (isSpace(*p))
        p++;
    if (*p != '=')
        return 0;
    p++;
    while (isSpace(*p))
        p++;
    if (*p == '+')
        p++;
    if (*p < '0' || *p > '9')
        return 0;
    int64_t v = 0;
    while (*p >= '0' && *p <= '9') {
        v = std::min<int64_t>(v * 10 + (*p - '0'), kMaxWord + 1);
        p++;
    }
    return std::min(v, kMaxWord);
}

// ------------------------------------------------------------ entry ops

int opInit(HttpCacheEntry *entry)
{
    entry->origin = nullptr;
    entry->ops = &HttpCache_entryOps;
    return Res_ok;
}

// The origin's close result is returned, and fetchState goes back to 0 whatever it was.
int opClose(HttpCacheEntry *entry)
{
    int r = entry->origin ? Vfs_close(entry->origin) : Res_ok;
    entry->origin = nullptr;
    entry->fetchState = 0;
    return r;
}

// The HTTP status an origin reports (stream property 17), 0 when none.
int32_t originStatus(VfsHandle *origin)
{
    uintptr_t value = 0;
    // The property comes back as a pointer-sized word; only its low 32 bits are taken as the
    // status.
    return Vfs_getInfo(origin, 17, &value) == Res_ok ? int32_t(uint32_t(value)) : 0;
}

// A missing or null property gives null without error. Only a failed copy sets *err, and *err is
// otherwise left alone, so a caller can make several calls and check once.
char16_t *copyText(VfsHandle *origin, uint32_t code, int *err)
{
    uintptr_t value = 0;
    if (Vfs_getInfo(origin, code, &value) != Res_ok || !value)
        return nullptr;
    char16_t *copy = Ustr_dup(reinterpret_cast<const char16_t *>(value));
    if (!copy)
        *err = Res_noMemory;
    return copy;
}

// The redirect or authentication details of a source that reports a load
// state (four texts and two words, lent by the origin) as the entry's own
// copy, which readers get as property 8. 0, or 1 when out of memory (the
// entry keeps what it had).
int copySourceDetails(HttpCacheEntry *entry, VfsHandle *origin)
{
    uintptr_t state = 0, value = 0;
    // A source with no load state or no details changes nothing and counts as success.
    if (Vfs_getInfo(origin, VfsInfo_loadState, &state) != Res_ok || !state ||
        Vfs_getInfo(origin, VfsInfo_sourceDetails, &value) != Res_ok || !value)
        return Res_ok;
    const VfsSourceDetails *details = reinterpret_cast<const VfsSourceDetails *>(value);
    HttpCacheAuth *auth = static_cast<HttpCacheAuth *>(Mem_calloc(1, sizeof(HttpCacheAuth)));
    bool ok = auth != nullptr;
    // Copying stops at the first failure; null strings stay null because the record was zeroed.
    for (int i = 0; i < 4 && ok; i++)
        if (details->strings[i])
            ok = (auth->texts[i] = Ustr_dup(details->strings[i])) != nullptr;
    if (!ok) {
        for (int i = 0; auth && i < 4; i++)
            Mem_free(auth->texts[i]);
        Mem_free(auth);
        return Res_noMemory;
    }
    auth->words[0] = details->words[0];
    auth->words[1] = details->words[1];
    // The old details are freed only after the new ones are fully built, so a failure keeps the
    // old ones.
    if (HttpCacheAuth *old = entry->auth) {
        for (char16_t *t : old->texts)
            Mem_free(t);
        Mem_free(old);
    }
    entry->auth = auth;
    return Res_ok;
}

int opOpenOrigin(HttpCacheEntry *entry)
{
    // There is no HTTP client here: the origin is whatever stream the
    // stream layer opens for the URL (unless the caller gave one).
    if (!entry->origin) {
        // With no origin given and no URL to open, there is nothing to fetch from.
        if (!entry->core.url)
            return Res_vfsNotAvailable;
        uint32_t accepted = 0;
        int err =
            Vfs_open(entry->cache->ctx, entry->core.url, Vfs_modeRead, &entry->origin, &accepted);
        if (err) {
            // A failed open leaves no half-made handle behind.
            entry->origin = nullptr;
            return err;
        }
    }
    // fetchState is 1 once an origin is open and 2 when the stored copy is still valid; opClose
    // returns it to 0.
    entry->fetchState = 1;
    // A conditional request: with validators held, an origin that answers
    // 304, or reports a Last-Modified no later than the stored one, leaves
    // the stored copy valid.
    const HttpCacheFields &f = entry->fields;
    // The fields start at -1, so both still being -1 means no stored response to validate.
    if (f.date == -1 && f.lastModified == -1)
        return Res_ok;
    bool unchanged = originStatus(entry->origin) == 304;
    char *text = nullptr;
    if (!unchanged && f.lastModified != -1 &&
        Vfs_slot18(entry->origin, "Last-Modified:", &text) == Res_ok && text) {
        int64_t t = HttpDate_parse(text);
        unchanged = t && t <= f.lastModified;
    }
    // The header text is freed whether or not it was found.
    Mem_free(text);
    if (unchanged)
        entry->fetchState = 2;
    return Res_ok;
}

int opNothing(HttpCacheEntry *)
{
    return Res_ok;
}

int opFinish(HttpCacheEntry *entry)
{
    HttpCacheHeaders h = {};
    char *texts[6] = {};
    char *refresh = nullptr;
    const Url *finalUrl = nullptr;
    int err = Res_ok;
    const char *names[6] = {
        "Date:", "Expires:", "Age:", "Cache-Control:", "Pragma:", "Last-Modified:"};
    if (VfsHandle *origin = entry->origin) {
        // A failed lookup leaves its slot null, which HttpCache_readHeaders treats as an absent
        // header.
        for (int i = 0; i < 6; i++)
            if (Vfs_slot18(origin, names[i], &texts[i]) != Res_ok)
                texts[i] = nullptr;
        if (Vfs_slot18(origin, "Refresh:", &refresh) != Res_ok)
            refresh = nullptr;
        uintptr_t value = 0;
        // The size property points at a 64-bit length. An absent or zero pointer leaves
        // totalLength as it was.
        if (Vfs_getInfo(origin, VfsInfo_size, &value) == Res_ok && value)
            entry->totalLength = *reinterpret_cast<const uint64_t *>(value);
        // A status of 0 keeps whatever status the entry already had.
        if (int32_t status = originStatus(origin))
            entry->httpStatus = status;
        // The old type and charset are freed first; after a failed copy the fields are null.
        Mem_free(entry->contentType);
        Mem_free(entry->charset);
        entry->contentType = copyText(origin, VfsInfo_mime, &err);
        entry->charset = copyText(origin, VfsInfo_secondString, &err);
        // The source details are copied only when both text copies succeeded, so the first error
        // is the one returned.
        if (!err)
            err = copySourceDetails(entry, origin);
        // The origin's own URL serves as the final URL; HttpCacheEntry_readResponse records one
        // that differs as the entry's new URL.
        finalUrl = origin->url;
    }
    // A stream that opened without an HTTP status answered as a success.
    if (!entry->httpStatus)
        entry->httpStatus = 200;
    h.date = texts[0];
    h.expires = texts[1];
    h.age = texts[2];
    h.cacheControl = texts[3];
    h.pragma = texts[4];
    h.lastModified = texts[5];
    // The headers are parsed only when every copy succeeded, but the header texts are freed on
    // every path.
    if (!err)
        err = HttpCacheEntry_readResponse(entry, &h, refresh, finalUrl);
    for (char *t : texts)
        Mem_free(t);
    Mem_free(refresh);
    return err;
}

// Pulls bytes from the origin into the chosen store. It stops when wanted is reached, the stream
// ends or an error occurs. Example: totalLength 10000 and wanted 20000 clip wanted to 10000, read
// as 4096, 4096 and 1808 bytes.
int opFetch(HttpCacheEntry *entry, uint64_t wanted)
{
    // Without an origin or a chosen store there is nothing to move, and that is not an error.
    if (!entry->origin || !entry->store)
        return Res_ok;
    if (entry->totalLength)
        wanted = std::min(wanted, entry->totalLength);
    int err = Res_ok;
    while (!err && !entry->complete && entry->stored < wanted) {
        size_t want = size_t(std::min<uint64_t>(wanted - entry->stored, kPiece));
        const uint8_t *p = nullptr;
        size_t n = 0;
        err = Vfs_getReadBuf(entry->origin, want, &p, &n);
        if (err)
            break;
        // The origin may lend more than was asked for; only want bytes are taken.
        n = std::min(n, want);
        // A zero-byte read marks the end of the stream.
        if (n == 0) {
            // Giving the lent buffer back fails only when none is lent, and one is.
            (void)Vfs_readDone(entry->origin, 0);
            entry->complete = 1;
            break;
        }
        err = entry->store->write(entry, p, n);
        // Giving the lent buffer back fails only when none is lent, and one is. The
        // write's result is checked at the top of the loop.
        (void)Vfs_readDone(entry->origin, n);
    }
    // Reaching a known total length also marks completion, with no zero-byte read needed.
    if (!err && entry->totalLength && entry->stored >= entry->totalLength)
        entry->complete = 1;
    // The readers are told of the end by the stream layer, once it has
    // released the entry's lock (their callbacks may read the stream).
    if (entry->complete)
        entry->core.size = uint32_t(std::min<uint64_t>(entry->stored, 0xFFFFFFFF));
    return err;
}

int opCloseOrigin(HttpCacheEntry *entry)
{
    // Returns 1 when an origin was closed, 0 when none was open.
    if (!entry->origin)
        return 0;
    // The origin was only read: closing it loses nothing.
    (void)Vfs_close(entry->origin);
    entry->origin = nullptr;
    return 1;
}

void opIdle(HttpCacheEntry *) {}

int opPassOn(HttpCacheEntry *entry, uint32_t code, uintptr_t *value)
{
    // Property queries go to the origin while one is open.
    return entry->origin ? Vfs_getInfo(entry->origin, code, value) : int(Res_vfsNotAvailable);
}

int opAvailable(HttpCacheEntry *entry, uint64_t *count)
{
    *count = entry->totalLength;
    return *count ? Res_ok : Res_fileSize;
}

uint32_t opEvents(HttpCacheEntry *)
{
    return 15;
}

// ------------------------------------------------------------ stores

int memSelect(HttpCacheEntry *entry)
{
    entry->store = &HttpCache_memoryStore;
    return Res_ok;
}

// Tries to grow to wanted, then to the smaller minimum. Sizes above SIZE_MAX / 2 are skipped.
// Example: capacity 1024, wanted 4096 failing and minimum 2000 succeeding leaves capacity 2000.
// When both fail the body pointer is kept.
int memPrepare(HttpCacheEntry *entry, uint64_t wanted, uint64_t minimum)
{
    if (entry->capacity >= wanted)
        return Res_ok;
    for (uint64_t size : {wanted, minimum}) {
        if (size <= entry->capacity || size > SIZE_MAX / 2)
            continue;
        uint8_t *grown = static_cast<uint8_t *>(Mem_realloc(entry->body, size_t(size)));
        if (grown) {
            entry->body = grown;
            entry->capacity = size;
            return Res_ok;
        }
    }
    return Res_noMemory;
}

void memDiscard(HttpCacheEntry *entry)
{
    Mem_free(entry->body);
    entry->body = nullptr;
    entry->capacity = 0;
    entry->stored = 0;
}

// The memory body seen as a response-cache sink: the sink grows it (from
// 1024 bytes, doubling) and appends to it.
struct BodySink {
    // The sink comes first, so a CacheSink pointer to it is also the BodySink pointer.
    CacheSink sink; // first
    HttpCacheEntry *entry;
};

int bodyResize(CacheSink *sink, uint32_t newCapacity, uint32_t needed, int)
{
    HttpCacheEntry *entry = reinterpret_cast<BodySink *>(sink)->entry;
    int err = memPrepare(entry, newCapacity, needed);
    if (err)
        return err;
    // The body may have moved on growing, so the sink's buffer and 32-bit-capped capacity are
    // refreshed from the entry.
    sink->buffer = entry->body;
    sink->capacity = uint32_t(std::min<uint64_t>(entry->capacity, 0xFFFFFFFFu));
    return Res_ok;
}

int bodyAppend(CacheSink *sink, const void *data, uint32_t n)
{
    memcpy(sink->buffer + sink->size, data, n);
    sink->size += n;
    return Res_ok;
}

const CacheSinkOps kBodySinkOps = {{}, bodyResize, nullptr, bodyAppend};

int memWrite(HttpCacheEntry *entry, const uint8_t *bytes, size_t length)
{
    // A memory body stays below 4 GiB, as the entry sizes of the store.
    if (length > 0xFFFFFFFFu || entry->stored + length > 0xFFFFFFFFu)
        return Res_noMemory;
    uint32_t capacity = uint32_t(std::min<uint64_t>(entry->capacity, 0xFFFFFFFFu));
    // The sink starts at the stored size, so every write appends to what is already there.
    BodySink body = {{entry->body, capacity, uint32_t(entry->stored), 0, &kBodySinkOps}, entry};
    int err = CacheSink_write(&body.sink, bytes, uint32_t(length));
    // stored takes the sink's size even after a failed write, keeping any bytes that did go in.
    entry->stored = body.sink.size;
    return err;
}

// Lends a pointer into the body itself, with no copy. An offset at or past the end gives an empty
// result.
int memRead(HttpCacheEntry *entry, uint64_t offset, size_t want, const uint8_t **bytes,
            size_t *length)
{
    *bytes = nullptr;
    *length = 0;
    if (offset >= entry->stored)
        return Res_ok;
    *length = size_t(std::min<uint64_t>(entry->stored - offset, want));
    *bytes = entry->body + offset;
    return Res_ok;
}

// memRead lends the body itself, so there is nothing to give back.
void memReleaseRead(HttpCacheEntry *, const uint8_t *) {}

void storeComplete(HttpCacheEntry *entry)
{
    entry->core.size = uint32_t(std::min<uint64_t>(entry->stored, 0xFFFFFFFF));
}

// A file entry moves to the file class and marks the index as in use and the entry as persisted.
int fileSelect(HttpCacheEntry *entry)
{
    entry->store = &HttpCache_fileStore;
    entry->core.cls = &entry->cache->fileClass;
    entry->cache->indexInUse = 1;
    entry->core.persisted = 1;
    return Res_ok;
}

void fileDiscard(HttpCacheEntry *entry)
{
    // With saving disabled at uninstall, the data file is kept for the next start.
    if (entry->dataUrl && !entry->cache->saveDisabled)
        // A data file that cannot be removed is only space lost: no index record
        // names it any more.
        (void)WebFile_remove(entry->cache->ctx, entry->dataUrl);
    Url_free(entry->dataUrl);
    entry->dataUrl = nullptr;
    entry->stored = 0;
}

int fileWrite(HttpCacheEntry *entry, const uint8_t *bytes, size_t length)
{
    return FileCache_write(entry, bytes, length);
}

// Unlike memRead, this reads into a fresh copy that fileReleaseRead frees. The buffer has at least
// one byte, so a want of 0 never asks for a zero-size block.
int fileRead(HttpCacheEntry *entry, uint64_t offset, size_t want, const uint8_t **bytes,
             size_t *length)
{
    *bytes = nullptr;
    *length = 0;
    if (offset >= entry->stored)
        return Res_ok;
    size_t n = size_t(std::min<uint64_t>(entry->stored - offset, want));
    uint8_t *copy = static_cast<uint8_t *>(Mem_malloc(std::max<size_t>(n, 1)));
    if (!copy)
        return Res_noMemory;
    size_t got = 0;
    int err = FileCache_read(entry, offset, copy, n, &got);
    if (err) {
        Mem_free(copy);
        return err;
    }
    *bytes = copy;
    *length = got;
    return Res_ok;
}

void fileReleaseRead(HttpCacheEntry *, const uint8_t *bytes)
{
    Mem_free(const_cast<uint8_t *>(bytes));
}

// ------------------------------------------------------------ the store core

void clientDestroy(CacheEntry *core)
{
    HttpCacheEntry_free(ofCore(core));
}

void clientDone(CacheEntry *core)
{
    HttpCacheEntry *entry = ofCore(core);
    // Completion lets the store publish the body size on the core.
    if (entry->store)
        entry->store->complete(entry);
}

const CacheEntryClient kClient = {clientDestroy, clientDone};

// Recycled entries lose their body (a file entry its data file).
void classClose(CacheEntry *core)
{
    HttpCacheEntry *entry = ofCore(core);
    if (entry->store)
        entry->store->discard(entry);
}

// Evicts other entries of the same class until the wanted room is free; the skip test keeps the
// entry that asked for room.
void makeRoom(CacheStore *store, uint32_t *wanted, CacheEntry *entry)
{
    struct Skip {
        static int other(CacheEntry *e, void *arg)
        {
            return e != arg;
        }
    };
    CacheStore_evictUntil(store, wanted, &entry->cls->bytesInUse, Skip::other, entry);
}

int hookSaveIndex(CacheStore *store)
{
    return FileCache_saveIndex(static_cast<HttpCache *>(store->owner));
}

void hookCheck(CacheStore *, CacheEntry *core, uint32_t *fresh, uint32_t *usable, uint32_t mode)
{
    // Decides freshness against the current time on each check.
    HttpCache_useDecision(&ofCore(core)->fields, mode, Date_now(nullptr), fresh, usable);
}

// Shrinks a memory body to exactly its stored bytes. Empty bodies are left as they are, and a
// failed shrink keeps the larger buffer.
void hookTrim(CacheEntry *core)
{
    HttpCacheEntry *entry = ofCore(core);
    if (entry->store == &HttpCache_memoryStore && entry->capacity > entry->stored &&
        entry->stored) {
        uint8_t *trimmed = static_cast<uint8_t *>(Mem_realloc(entry->body, size_t(entry->stored)));
        if (trimmed) {
            entry->body = trimmed;
            entry->capacity = entry->stored;
        }
    }
}

const CacheStoreHooks kHooks = {hookSaveIndex, hookCheck, hookTrim};

void freeAuth(HttpCacheAuth *auth)
{
    if (!auth)
        return;
    for (char16_t *t : auth->texts)
        Mem_free(t);
    Mem_free(auth);
}

} // namespace

const HttpCacheEntryOps HttpCache_entryOps = {
    opInit,        opClose, opOpenOrigin, opFinish,    opNothing, opFetch,
    opCloseOrigin, opIdle,  opPassOn,     opAvailable, opEvents,
};

const HttpCacheStoreOps HttpCache_memoryStore = {
    memSelect, memPrepare, memDiscard, memWrite, memRead, memReleaseRead, storeComplete,
};

const HttpCacheStoreOps HttpCache_fileStore = {
    fileSelect, FileCache_newDataFile, fileDiscard,   fileWrite,
    fileRead,   fileReleaseRead,       storeComplete,
};

// ------------------------------------------------------------ the HTTP fields

void HttpCache_readHeaders(HttpCacheFields *f, const HttpCacheHeaders *h, int64_t now)
{
    // HttpDate_parse gives 0 for text it cannot read, so a missing or unreadable Date falls back
    // to now.
    int64_t date = h->date ? HttpDate_parse(h->date) : 0;
    f->date = date ? date : now;
    // An unreadable Expires becomes 0, not -1, which later gives a freshness lifetime of 0.
    f->expires = h->expires ? HttpDate_parse(h->expires) : -1;
    // A missing Last-Modified keeps the value the entry already had.
    if (h->lastModified) {
        int64_t lm = HttpDate_parse(h->lastModified);
        f->lastModified = lm ? lm : -1;
    }
    if (h->age) {
        const char *p = h->age;
        int64_t v = 0;
        // Age must be all digits. "120" gives 120, while "", "12a" or a value above the cap gives
        // kMaxWord.
        bool whole = *p != 0;
        for (; *p; p++) {
            if (*p < '0' || *p > '9') {
                whole = false;
                break;
            }
            v = std::min<int64_t>(v * 10 + (*p - '0'), kMaxWord + 1);
        }
        f->age = whole && v <= kMaxWord ? v : kMaxWord;
    }
    if (const char *cc = h->cacheControl) {
        // maxAge changes only when the directive is present; otherwise the earlier value stays.
        if (const char *m = findLower(cc, "max-age"))
            f->maxAge = readMaxAge(m);
        if (findLower(cc, "no-cache") || findLower(cc, "no-store"))
            f->noCache = 1;
    }
    if (h->pragma && findLower(h->pragma, "no-cache"))
        f->noCache = 1;
    f->responseTime = now;
}

void HttpCache_computeFreshness(HttpCacheFields *f, const Url *url, int32_t httpStatus,
                                uint32_t flags)
{
    // dateUsed is the Date header's time, or the response time when there is none.
    f->dateUsed = f->date != -1 ? f->date : f->responseTime;
    // A no-cache response or any 4xx or 5xx status must be revalidated and has no max-age.
    if (f->noCache || (httpStatus >= 400 && httpStatus <= 599)) {
        f->mustRevalidate = 1;
        f->maxAge = 0;
    }
    uint32_t scheme = url ? Url_getScheme(url) : UrlScheme_none;
    // Schemes other than none, http and https are never fresh by max-age.
    if (scheme != UrlScheme_none && scheme != UrlScheme_http && scheme != UrlScheme_https)
        f->maxAge = 0;
    if (Url_hasDataPart(url))
        f->mustRevalidate = 1;
    // Heuristic lifetimes are allowed unless the URL has a query and query URLs are not cached.
    bool heuristic = !(url && url->query && !(flags & HttpCache_queryUrls));
    // Example: Date 1000, response 1010, Age 30, request 1005 give apparent 10, received 30 and a
    // corrected initial age of 35.
    int64_t apparent = std::max<int64_t>(0, f->responseTime - f->dateUsed);
    int64_t received = std::max(apparent, f->age);
    f->correctedInitialAge = received + (f->responseTime - f->requestTime);
    if (f->maxAge >= 0) {
        f->freshnessLifetime = f->maxAge;
    } else if (f->expires != -1) {
        f->freshnessLifetime = std::max<int64_t>(0, f->expires - f->dateUsed);
    } else if (!heuristic) {
        f->mustRevalidate = 1;
        f->freshnessLifetime = 0;
    } else if (f->lastModified != -1) {
        // The heuristic is a tenth of the time since the last change: dateUsed 2000 and
        // Last-Modified 1000 give 100 seconds.
        f->freshnessLifetime = std::max<int64_t>(0, (f->dateUsed - f->lastModified) * 10 / 100);
    } else {
        f->freshnessLifetime = 0;
    }
}

int HttpCacheEntry_readResponse(HttpCacheEntry *entry, const HttpCacheHeaders *headers,
                                const char *refresh, const Url *finalUrl)
{
    int64_t now = Date_now(nullptr);
    // Refresh text and the URL are copied before the headers are read, so an allocation failure
    // returns with the fields untouched.
    if (refresh) {
        size_t n = strlen(refresh) + 1;
        char *copy = static_cast<char *>(Mem_malloc(n));
        if (!copy)
            return Res_noMemory;
        memcpy(copy, refresh, n);
        Mem_free(entry->refresh);
        entry->refresh = copy;
    }
    if (finalUrl && entry->core.url && !Url_equals(finalUrl, entry->core.url)) {
        Url *copy = Url_copy(finalUrl);
        if (!copy)
            return Res_noMemory;
        // With redirections cached, the old URL stays as an alias at the head of the list, so it
        // still finds this entry; otherwise it is freed.
        if (entry->cache->flags & HttpCache_redirections) {
            CacheAlias *alias = static_cast<CacheAlias *>(Mem_calloc(1, sizeof(CacheAlias)));
            if (!alias) {
                Url_free(copy);
                return Res_noMemory;
            }
            alias->url = entry->core.url;
            alias->next = entry->core.aliases;
            entry->core.aliases = alias;
        } else {
            Url_free(entry->core.url);
        }
        entry->core.url = copy;
        entry->urlClass = Url_getClass(copy);
    }
    HttpCache_readHeaders(&entry->fields, headers, now);
    HttpCache_computeFreshness(&entry->fields, entry->core.url, entry->httpStatus,
                               entry->cache->flags);
    return Res_ok;
}

int64_t HttpCache_currentAge(const HttpCacheFields *f, int64_t now)
{
    // Example: corrected initial age 35, response time 1010 and now 1100 give 125.
    return (now - f->responseTime) + f->correctedInitialAge;
}

int64_t HttpCacheEntry_lastModified(HttpCacheEntry *entry)
{
    // Falls back from Last-Modified to Date, then to the request time when the setting asks for
    // it, else -1.
    const HttpCacheFields &f = entry->fields;
    if (f.lastModified != -1)
        return f.lastModified;
    if (f.date != -1)
        return f.date;
    EngineContext *ctx = entry->cache->ctx;
    if (Config_getIntA(ctx, ctx->config, nullptr, "Vexlan_UseDeviceDateForLastModified", 0))
        return f.requestTime;
    return -1;
}

void HttpCache_useDecision(const HttpCacheFields *f, uint32_t kind, int64_t now, uint32_t *fresh,
                           uint32_t *usable)
{
    // Kinds 3 and 4 never count as fresh, and kind 2 ignores age. Example for other kinds:
    // lifetime 100 and current age 125 give fresh 0, but usable 1 unless revalidation is required.
    // Kind 4 is usable only when fresh.
    if (kind == 3 || kind == 4)
        *fresh = 0;
    else if (kind == 2)
        *fresh = !f->mustRevalidate;
    else
        *fresh = !f->mustRevalidate && f->freshnessLifetime > HttpCache_currentAge(f, now);
    *usable = *fresh ? 1 : (kind != 4 && !f->mustRevalidate);
}

// ------------------------------------------------------------ the record

void HttpCache_applySettings(HttpCache *cache)
{
    EngineContext *ctx = cache->ctx;
    uint32_t query = Config_getIntA(ctx, ctx->config, nullptr, "Vexlan_CacheQueryUrls", 0);
    uint32_t redirections =
        Config_getIntA(ctx, ctx->config, nullptr, "Vexlan_CacheRedirections", 1);
    cache->flags = (query ? uint32_t(HttpCache_queryUrls) : 0u) |
                   (redirections ? uint32_t(HttpCache_redirections) : 0u);
    // A maxSize of 0 is a memory budget of 0. The entry limit is capped to fit the class's signed
    // field.
    cache->maxSize = Config_getIntA(ctx, ctx->config, nullptr, "Vexlan_CacheMaxSize", 0);
    cache->maxEntries = Config_getIntA(ctx, ctx->config, nullptr, "Vexlan_CacheMaxEntries", 0);
    cache->memoryClass.byteBudget = cache->maxSize;
    cache->memoryClass.maxEntries = int32_t(std::min<uint32_t>(cache->maxEntries, 0x7FFFFFFF));
    // Data files count against no memory budget: the file class takes
    // what the file limit allows, under the same entry maximum.
    cache->fileClass.byteBudget = cache->fileLimit ? 0xFFFFFFFFu : 0;
    cache->fileClass.maxEntries = cache->memoryClass.maxEntries;
}

int HttpCache_install(EngineContext *context)
{
    // Installing twice is harmless; the second call returns at once.
    if (!context || Html_httpCache(context))
        return Res_ok;
    HtmlState *state = nullptr;
    // The HTML state is held from here until uninstall; each failure path below releases it.
    int err = Html_takeState(context, &state);
    if (err)
        return err;
    HttpCache *cache = static_cast<HttpCache *>(Mem_calloc(1, sizeof(HttpCache)));
    if (!cache) {
        Html_releaseState(context);
        return Res_noMemory;
    }
    cache->ctx = context;
    err = CacheStore_create(context, cache, &kHooks, &cache->store);
    if (err) {
        Mem_free(cache);
        Html_releaseState(context);
        return err;
    }
    cache->store->persistent = 1;
    cache->fileDir = FileCache_directory(context);
    // The file store takes any response whose length fits the index's
    // 32-bit stored length.
    cache->fileLimit = cache->fileDir ? 0xFFFFFFFFu : 0;
    // Both classes recycle and make room the same way.
    for (CacheClass *cls : {&cache->memoryClass, &cache->fileClass}) {
        cls->close = classClose;
        cls->makeRoom = makeRoom;
    }
    state->httpCache = cache;
    HttpCache_applySettings(cache);
    if (cache->fileDir)
        (void)FileCache_loadIndex(cache); // a missing or damaged index starts empty
    return Res_ok;
}

void HttpCache_uninstall(EngineContext *context)
{
    HttpCache *cache = Html_httpCache(context);
    if (!cache)
        return;
    // The store saves the index as it closes; then saving is disabled, so
    // that the entries it recycles keep their data files for the next start.
    CacheStore *store = cache->store;
    // The store lock is taken only while the store still has entries.
    bool busy = store->head != nullptr;
    if (busy)
        Lock_acquire(&store->lock);
    // The cache is closing and nobody can act on a failed save; the next start
    // reads the index saved last (or its backup).
    (void)FileCache_saveIndex(cache);
    cache->saveDisabled = 1;
    if (busy)
        Lock_release(&store->lock);
    // Destroying the store after saveDisabled is set lets the entries it recycles keep their data
    // files. The state pointer is cleared after the record is freed, and only then is the state
    // released.
    CacheStore_destroy(store);
    Url_free(cache->fileDir);
    Mem_free(cache);
    Html_state(context)->httpCache = nullptr;
    Html_releaseState(context);
}

// ------------------------------------------------------------ entries

int HttpCacheEntry_create(HttpCache *cache, const Url *url, HttpCacheEntry **out,
                          int (*init)(HttpCacheEntry *entry))
{
    *out = nullptr;
    HttpCacheEntry *entry = static_cast<HttpCacheEntry *>(Mem_calloc(1, sizeof(HttpCacheEntry)));
    if (!entry)
        return Res_noMemory;
    // An entry without a URL gets class 1.
    entry->urlClass = 1;
    if (url) {
        entry->core.url = Url_copy(url);
        if (!entry->core.url) {
            Mem_free(entry);
            return Res_noMemory;
        }
        entry->urlClass = Url_getClass(url);
    }
    HttpCacheFields *f = &entry->fields;
    // -1 marks each time as unknown; opOpenOrigin relies on date and lastModified still being -1
    // to skip validation.
    f->date = f->lastModified = f->expires = f->age = f->maxAge = -1;
    f->responseTime = f->dateUsed = f->correctedInitialAge = f->freshnessLifetime = -1;
    f->requestTime = Date_now(nullptr);
    entry->cache = cache;
    int err =
        CacheEntry_init(cache->ctx, &entry->core, cache->store, &kClient, &cache->memoryClass, 0);
    // A caller-given init replaces opInit, which otherwise installs HttpCache_entryOps.
    if (!err)
        err = (init ? init : opInit)(entry);
    // A failed setup frees the lock, the URL copy and the record, and leaves *out null.
    if (err) {
        Lock_fini(&entry->core.entryLock);
        Url_free(entry->core.url);
        Mem_free(entry);
        return err;
    }
    entry->core.timeStamp = f->requestTime;
    *out = entry;
    return Res_ok;
}

// Closes the origin and completes the store before freeing the texts, the details, both alias
// lists and any memory body.
void HttpCacheEntry_free(HttpCacheEntry *entry)
{
    if (!entry)
        return;
    if (entry->ops && entry->ops->close)
        (void)entry->ops->close(entry);
    if (entry->store)
        entry->store->complete(entry);
    Lock_fini(&entry->core.entryLock);
    Mem_free(entry->contentType);
    Mem_free(entry->charset);
    for (char16_t *t : entry->texts)
        Mem_free(t);
    Mem_free(entry->streamName);
    Mem_free(entry->refresh);
    freeAuth(entry->auth);
    Url_free(entry->core.url);
    for (CacheAlias *lists[2] = {entry->core.aliases, entry->redirects}; CacheAlias * &a : lists) {
        while (a) {
            CacheAlias *next = a->next;
            Url_free(a->url);
            Mem_free(a);
            a = next;
        }
    }
    // The body: a memory buffer is freed; a data file stays on disk (it is
    // listed in the index, or was discarded when the entry was recycled).
    Mem_free(entry->body);
    Url_free(entry->dataUrl);
    Mem_free(entry);
}

void HttpCacheEntry_addHandle(HttpCacheEntry *entry, HttpCacheHandle *handle)
{
    // The entry lock is taken only for an entry marked shared.
    bool shared = entry->core.shared != 0;
    if (shared)
        Lock_acquire(&entry->core.entryLock);
    handle->next = entry->readers;
    entry->readers = handle;
    if (shared)
        Lock_release(&entry->core.entryLock);
}

void HttpCacheEntry_removeHandle(HttpCacheEntry *entry, HttpCacheHandle *handle)
{
    bool shared = entry->core.shared != 0;
    if (shared)
        Lock_acquire(&entry->core.entryLock);
    for (HttpCacheHandle **link = &entry->readers; *link; link = &(*link)->next) {
        if (*link == handle) {
            *link = handle->next;
            handle->next = nullptr;
            break;
        }
    }
    if (shared)
        Lock_release(&entry->core.entryLock);
}

void HttpCacheEntry_notifyHandles(HttpCacheEntry *entry, uint32_t mask)
{
    // Each handle whose mask overlaps the event is called with a null first argument, its own user
    // data and the event mask.
    for (HttpCacheHandle *h = entry->readers; h; h = h->next)
        if (h->notify && (h->mask & mask))
            h->notify(nullptr, h->userData, mask);
}

// The file store is picked only when there is a memory budget, a file limit, and a known length
// within the limit and at least half the budget, for a URL with no data part. Example: budget
// 1000000 puts a 600000-byte body in a file, and a 400000-byte one in memory.
void HttpCacheEntry_chooseStore(HttpCacheEntry *entry)
{
    HttpCache *cache = entry->cache;
    uint64_t length = entry->totalLength;
    // A cache without a memory budget keeps nothing: its entries only pass
    // their bodies on, in memory.
    bool file = cache->maxSize && cache->fileLimit && length && length <= cache->fileLimit &&
                length >= uint64_t(cache->maxSize) / 2 && !Url_hasDataPart(entry->core.url);
    (void)(file ? HttpCache_fileStore.select(entry) : HttpCache_memoryStore.select(entry));
}

void HttpCacheEntry_publish(HttpCacheEntry *entry)
{
    // The body size is published, capped to 32 bits, before the client is told.
    entry->core.size = uint32_t(std::min<uint64_t>(entry->stored, 0xFFFFFFFF));
    CacheEntry_notifyClient(&entry->core);
}

int HttpCache_handleNew(HttpCacheEntry *entry, uint32_t mode, HttpCacheHandle **out)
{
    *out = static_cast<HttpCacheHandle *>(Mem_calloc(1, sizeof(HttpCacheHandle)));
    if (!*out)
        return Res_noMemory;
    (*out)->entry = entry;
    (*out)->mode = mode;
    HttpCacheEntry_addHandle(entry, *out);
    return Res_ok;
}

HttpCacheEntry *HttpCache_handleEntry(HttpCacheHandle *handle)
{
    // A null handle gives a null entry.
    return handle ? handle->entry : nullptr;
}

void HttpCache_handleFree(HttpCacheHandle *handle)
{
    if (!handle)
        return;
    // The handle leaves its entry's reader list before its buffer and record are freed.
    HttpCacheEntry_removeHandle(handle->entry, handle);
    Mem_free(handle->buffer);
    Mem_free(handle);
}

int HttpCache_handleRetarget(HttpCacheHandle *handle, HttpCacheEntry *entry)
{
    HttpCacheEntry *old = handle->entry;
    HttpCacheEntry_removeHandle(old, handle);
    handle->entry = entry;
    handle->position = 0;
    // An entry that already has readers is marked shared before the handle joins, so joining takes
    // the entry lock.
    if (entry->readers)
        entry->core.shared = 1;
    HttpCacheEntry_addHandle(entry, handle);
    // The old entry is released only after the handle has left its list and joined the new one.
    CacheEntry_release(&old->core);
    return Res_ok;
}
