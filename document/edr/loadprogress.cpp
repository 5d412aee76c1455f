// Load progress and the download limit.
#include "document/edr/loadprogress.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/config/config.h"
#include "core/context/context.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "document/edr/docmsg.h"
#include "document/edr/docstate.h"

// Indexed by category: source bytes 30, parsing 50, documents 10, images 10, downloaded bytes 0.
// They add up to 100, so a load with every category complete reads 100.
const uint32_t LoadProgress_defaultWeights[LoadProgress_categories] = {30, 50, 10, 10, 0};

namespace {

inline int32_t &doneOf(int32_t *c, uint32_t k)
{
    // Counts are stored as done,total pairs: category k keeps done at index 2k and total at 2k+1,
    // so category 4 uses slots 8 and 9.
    return c[2 * k];
}
inline int32_t &totalOf(int32_t *c, uint32_t k)
{
    return c[2 * k + 1];
}

// floor(d x 256 / t) in 64 bits: counts beyond 16 MiB do not overflow. A
// total of 0 gives 0: a count driven below zero (done -2 against total 0
// still reads "less done than expected") must not divide by zero.
uint32_t fraction(int32_t d, int32_t t)
{
    if (!t)
        return 0;
    // The fraction is in 256ths: fraction(3, 4) = 768 / 4 = 192, three quarters of 256.
    return uint32_t(uint64_t(uint32_t(d)) * 256u / uint32_t(t));
}

// 100 x done / total when total > 0, else 0, in 64 bits.
int64_t categoryPercent(int32_t done, int32_t total)
{
    // Example: done 45 of total 100 gives 45; a total of 0 or -1 gives 0.
    return total > 0 ? int64_t(done) * 100 / total : 0;
}

int post(LoadProgress *t, int32_t code)
{
    EngineContext *app = t->owner;
    // Without a context or an event processor there is no one to tell, and the report still
    // succeeds.
    if (!app || !app->eventProc)
        return Res_ok;
    EventProcCodeMsg m{code, nullptr, nullptr, 0};
    return EventProc_postPlainCode(app->eventProc, &m);
}

// count + n, held at the ends of the 32-bit range: a count that wrapped
// would turn negative (or "unknown") and slip past the download limit.
int32_t addCount(int32_t count, int32_t n)
{
    // Example: INT32_MAX plus 1 stays INT32_MAX instead of wrapping to INT32_MIN.
    return int32_t(std::clamp<int64_t>(int64_t(count) + n, INT32_MIN, INT32_MAX));
}

// The update step: compares with the snapshot and announces a move.
int update(LoadProgress *t)
{
    Lock_acquire(&t->lock);
    bool significant = false;
    for (uint32_t k = 0; k < LoadProgress_categories; k++) {
        int64_t now = categoryPercent(doneOf(t->counts, k), totalOf(t->counts, k));
        int64_t then = categoryPercent(doneOf(t->snapshot, k), totalOf(t->snapshot, k));
        // A move of 5 points either way in any category is significant: 40 to 45 counts, 40 to 44
        // does not.
        if (now - then >= 5 || then - now >= 5)
            significant = true;
    }
    int32_t p = LoadProgress_compute(t->counts, t->limitReached, LoadProgress_defaultWeights);
    // The percentage is compared with the last announced one, not the last computed one, so a slow
    // drift is announced once it adds up to a point; snapshot and lastPercent are updated together
    // so the next comparison starts from what was announced.
    bool announce = significant || t->lastPercent - p >= 1 || p - t->lastPercent >= 1;
    if (announce) {
        memcpy(t->snapshot, t->counts, sizeof t->snapshot);
        t->lastPercent = p;
    }
    Lock_release(&t->lock);
    // The event is posted only after the lock is released.
    return announce ? post(t, LoadProgress_eventChanged) : Res_ok;
}

} // namespace

int32_t LoadProgress_compute(const int32_t counts[2 * LoadProgress_categories],
                             uint32_t limitReached, const uint32_t w[LoadProgress_categories])
{
    if (limitReached)
        return 100;
    int32_t bytesDone = counts[0], bytesTotal = counts[1], parsingDone = counts[2],
            parsingTotal = counts[3];
    int32_t documentsDone = counts[4], documentsTotal = counts[5], imagesDone = counts[6],
            imagesTotal = counts[7];
    // Unknown document counts make the whole percentage unknown.
    if (documentsDone == -1 || documentsTotal == -1)
        return -1;
    uint32_t p;
    // While documents remain, the source-byte weight is split: the share matching the documents'
    // fraction counts as done, and the rest r is filled by byte progress. Default weights, 1 of 2
    // documents and 100 of 400 bytes: fraction 128, firstShare 15, p = 5 + 15 = 20, r = 15, plus
    // 15 x 64 / 256 = 3, giving 23.
    if (documentsDone < documentsTotal) {
        uint32_t documentsFraction = fraction(documentsDone, documentsTotal);
        uint32_t firstShare = uint32_t(uint64_t(w[0]) * documentsFraction / 256);
        p = uint32_t(uint64_t(w[2]) * documentsFraction / 256) + firstShare;
        uint32_t r = w[0] - firstShare;
        // An unknown byte total counts as half of the remaining share.
        if (bytesTotal == -1)
            p += r * 128 / 256;
        else if (bytesTotal != 0 && bytesDone != -1)
            p += uint32_t(uint64_t(r) * fraction(bytesDone, bytesTotal) / 256);
    } else {
        // Every document done: both the document and source-byte weights count in full.
        p = w[2] + w[0];
    }
    if (imagesTotal == -1)
        return -1;
    // Images add their share only with a known, nonzero total and a known, nonzero done.
    if (imagesTotal != 0 && imagesDone != 0 && imagesDone != -1)
        p += uint32_t(uint64_t(w[3]) * fraction(imagesDone, imagesTotal) / 256);
    // With no parsing work, parsing counts in full only once every document is done; with unknown
    // parsing work, the result jumps to 100 only when parsing's weight is all that is missing (p
    // 50 with default weights gives 100).
    if (parsingTotal == 0) {
        if (documentsDone >= documentsTotal)
            p += w[1];
    } else if (parsingTotal == -1) {
        if (100 - p == w[1])
            p = 100;
    } else if (parsingDone != 0 && parsingDone != -1) {
        p += uint32_t(uint64_t(w[1]) * fraction(parsingDone, parsingTotal) / 256);
    }
    return int32_t(p);
}

int LoadProgress_create(EngineContext *context, LoadProgress **out)
{
    *out = nullptr;
    LoadProgress *t = static_cast<LoadProgress *>(Mem_calloc(1, sizeof(LoadProgress)));
    if (!t)
        return Res_noMemory;
    // A lock that cannot be made is reported as a lack of memory, and the tracker is freed.
    if (Lock_init(context, &t->lock) != Res_ok) {
        Mem_free(t);
        return Res_noMemory;
    }
    // Without a context no document state is made or counted.
    DocumentState *state = context ? Document_makeState(context) : nullptr;
    if (context && !state) {
        Lock_fini(&t->lock);
        Mem_free(t);
        return Res_noMemory;
    }
    t->owner = context;
    t->refs = 1;
    // The counts are signed 32-bit: a setting past their range (3000000000,
    // or 4294967295 written as "no limit") reads negative, and every
    // fetched byte would pass it. No count can exceed such a limit, so it
    // is no limit at all.
    uint32_t limit = Config_getIntA(context, context ? context->config : nullptr, nullptr,
                                    "Vexlan_downloadLimit", 0);
    t->limit = limit > uint32_t(INT32_MAX) ? 0 : int32_t(limit);
    // This count of live trackers is decreased again by the release that frees the tracker.
    if (state)
        state->loadTrackers++;
    *out = t;
    return Res_ok;
}

void LoadProgress_addRef(LoadProgress *t)
{
    Lock_acquire(&t->lock);
    t->refs++;
    Lock_release(&t->lock);
}

void LoadProgress_release(LoadProgress *t)
{
    if (!t)
        return;
    Lock_acquire(&t->lock);
    // The count drops under the lock; the state update and the free happen after it is released.
    uint32_t left = --t->refs;
    Lock_release(&t->lock);
    if (left)
        return;
    if (DocumentState *state = Document_state(t->owner)) {
        state->loadTrackers--;
        Document_dropEmptyState(t->owner);
    }
    Lock_fini(&t->lock);
    Mem_free(t);
}

void LoadProgress_reset(LoadProgress *t)
{
    Lock_acquire(&t->lock);
    memset(t->counts, 0, sizeof t->counts);
    // lastPercent and snapshot are kept, so the next update compares against what was announced
    // before the reset.
    t->limitReached = 0;
    Lock_release(&t->lock);
}

int LoadProgress_setDone(LoadProgress *t, uint32_t k, int32_t value)
{
    if (!t)
        return Res_ok;
    // A category past the table would overwrite the tracker's own count.
    if (k >= LoadProgress_categories)
        return Res_tableFull;
    Lock_acquire(&t->lock);
    int32_t total = totalOf(t->counts, k);
    // Done is clamped to a known total: total 10 and value 15 store 10; with total -1 the 15 is
    // stored as given.
    doneOf(t->counts, k) = total != -1 && value > total ? total : value;
    Lock_release(&t->lock);
    return update(t);
}

int LoadProgress_setTotal(LoadProgress *t, uint32_t k, int32_t value)
{
    if (!t)
        return Res_ok;
    if (k >= LoadProgress_categories)
        return Res_tableFull;
    Lock_acquire(&t->lock);
    totalOf(t->counts, k) = value;
    Lock_release(&t->lock);
    return update(t);
}

int LoadProgress_addDone(LoadProgress *t, uint32_t k, int32_t n)
{
    if (!t)
        return Res_ok;
    if (k >= LoadProgress_categories)
        return Res_tableFull;
    bool limitEvent = false;
    Lock_acquire(&t->lock);
    int32_t &done = doneOf(t->counts, k);
    // An unknown done stays unknown whatever is added.
    if (done != -1) {
        done = addCount(done, n);
        // Only category 4 is held against the limit, and only its first crossing sets limitReached
        // and asks for the event. The check comes before the clamp to the total, so it sees the
        // full sum.
        if (t->limit && !t->limitReached && k == 4 && done > t->limit) {
            t->limitReached = 1;
            limitEvent = true;
        }
        int32_t total = totalOf(t->counts, k);
        if (total != -1 && done > total)
            done = total;
    }
    Lock_release(&t->lock);
    if (limitEvent)
        // The limit event is advisory; the update below reports its own failure.
        (void)post(t, LoadProgress_eventLimitReached);
    int err = update(t);
    if (err != Res_ok)
        return err;
    Lock_acquire(&t->lock);
    uint32_t reached = t->limitReached;
    Lock_release(&t->lock);
    // The limit state is read again under the lock, so a crossing set by another report also
    // answers Res_downloadLimit.
    return reached ? int(Res_downloadLimit) : int(Res_ok);
}

int LoadProgress_addTotal(LoadProgress *t, uint32_t k, int32_t n)
{
    if (!t)
        return Res_ok;
    if (k >= LoadProgress_categories)
        return Res_tableFull;
    Lock_acquire(&t->lock);
    // Once the limit is passed, totals stop growing and the update is skipped.
    if (t->limitReached) {
        Lock_release(&t->lock);
        return Res_downloadLimit;
    }
    int32_t &total = totalOf(t->counts, k);
    if (total != -1)
        total = addCount(total, n);
    Lock_release(&t->lock);
    return update(t);
}

void LoadProgress_rebase(LoadProgress *t)
{
    Lock_acquire(&t->lock);
    for (uint32_t k = 0; k < LoadProgress_categories; k++) {
        int32_t &done = doneOf(t->counts, k), &total = totalOf(t->counts, k);
        if (total != -1 && done == -1)
            continue;
        // In 64 bits: a done driven far below zero must not wrap the rest.
        if (total != -1)
            total = int32_t(std::clamp<int64_t>(int64_t(total) - done, 0, INT32_MAX));
        done = 0;
    }
    Lock_release(&t->lock);
}

void LoadProgress_get(LoadProgress *t, uint32_t k, int32_t *done, int32_t *total)
{
    // A category past the table has counted nothing.
    if (k >= LoadProgress_categories) {
        if (done)
            *done = 0;
        if (total)
            *total = 0;
        return;
    }
    Lock_acquire(&t->lock);
    if (done)
        *done = doneOf(t->counts, k);
    if (total)
        *total = totalOf(t->counts, k);
    Lock_release(&t->lock);
}

int32_t LoadProgress_percent(LoadProgress *t, const uint32_t weights[LoadProgress_categories])
{
    Lock_acquire(&t->lock);
    int32_t p;
    // The weights are compared by content: only the default ones reuse the announced value, and an
    // announced -1 is computed again.
    if (!memcmp(weights, LoadProgress_defaultWeights, sizeof LoadProgress_defaultWeights) &&
        t->lastPercent != -1)
        p = t->lastPercent;
    else
        p = LoadProgress_compute(t->counts, t->limitReached, weights);
    Lock_release(&t->lock);
    return p;
}
