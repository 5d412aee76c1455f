// Playing a WMF whose object table is large or whose saved states pile up.
// BM_WmfObjectSlots plays a picture declaring range(0) object slots that
// first fills every slot and then, range(0) times, deletes the first object
// and makes a new one, and deletes the last object and makes a new one.
// Every object made without an index takes the lowest free slot; the time
// per record should stay flat however many slots the table has.
//
// BM_MetafileSavedStates plays one that saves the state range(0) thousand
// times, then deletes an object as often. The time per record must stay
// about flat as the picture grows (goal: items_per_second falls by less
// than a factor 4 from the smallest size to the largest, ten times larger:
// the saved states, some 25 MB at the largest, outgrow the caches); it
// falls with the size itself when a deletion walks every saved state (the
// largest picture then took several minutes).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "bench/bench_task.h"
#include "core/result.h"
#include "core/task/eventproc.h"
#include "core/task/worker.h"
#include "document/edr/doc.h"
#include "document/edr/node.h"
#include "document/import/metafile.h"
#include "platform/api/engine.h"
#include "tests/support/test_engine.h"

namespace {

void put16(std::vector<uint8_t> *out, uint32_t v)
{
    out->push_back(uint8_t(v));
    out->push_back(uint8_t(v >> 8));
}

void put32(std::vector<uint8_t> *out, uint32_t v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// A record of function f with the 16-bit parameters given.
void record(std::vector<uint8_t> *out, uint32_t f, std::vector<uint16_t> params)
{
    put32(out, uint32_t(3 + params.size()));
    put16(out, f);
    for (uint16_t p : params)
        put16(out, p);
}

// The picture of the records given, declaring the object slots given.
std::vector<uint8_t> wmfOf(std::vector<uint8_t> body, uint32_t slots)
{
    record(&body, 0, {});
    std::vector<uint8_t> wmf;
    put16(&wmf, 1);
    put16(&wmf, 9);
    put16(&wmf, 0x300);
    put32(&wmf, uint32_t((18 + body.size()) / 2));
    put16(&wmf, slots);
    put32(&wmf, 5);
    put16(&wmf, 0);
    wmf.insert(wmf.end(), body.begin(), body.end());
    return wmf;
}

// The picture and the number of its records.
std::vector<uint8_t> slotsWmf(uint32_t slots, int64_t *records)
{
    std::vector<uint8_t> body;
    *records = 0;
    for (uint32_t i = 0; i < slots; i++, ++*records)
        record(&body, 0x00F7, {}); // META_CREATEPALETTE: a placeholder
    for (uint32_t i = 0; i < slots; i++, *records += 4) {
        record(&body, 0x01F0, {0}); // META_DELETEOBJECT
        record(&body, 0x00F7, {});
        record(&body, 0x01F0, {uint16_t(slots - 1)});
        record(&body, 0x00F7, {});
    }
    return wmfOf(std::move(body), slots);
}

// n saved states, then n deletions of the one object slot.
std::vector<uint8_t> savedStatesWmf(int64_t n, int64_t *records)
{
    std::vector<uint8_t> body;
    *records = 0;
    for (int64_t i = 0; i < n; i++, ++*records)
        record(&body, 0x001E, {}); // META_SAVEDC
    for (int64_t i = 0; i < n; i++, ++*records)
        record(&body, 0x01F0, {0});
    return wmfOf(std::move(body), 1);
}

int countRules(void *context, StyleRule *, uint32_t *id)
{
    *id = ++*static_cast<uint32_t *>(context);
    return 0;
}

void playWmf(benchmark::State &state, const std::vector<uint8_t> &wmf, int64_t records)
{
    TestEngine e{};
    if (!TestEngine_open(&e, 512u << 20)) {
        state.SkipWithError("no engine");
        return;
    }
    Bench_runOnTask(
        &e,
        [&] {
            Edr_Doc *doc = nullptr;
            Edr_Node *root = nullptr;
            if (Bench_initApp(&e) || Edr_Doc_create(e.context, &doc, &root)) {
                state.SkipWithError("set-up failed");
                return;
            }
            const Rect target{0, 0, 1000, 1000};
            uint32_t rules = 0;
            // Each playback adds a group of the initial properties only.
            for (auto _ : state) {
                if (Wmf_playToDoc(wmf.data(), uint32_t(wmf.size()), doc, root, &target, nullptr, 0,
                                  countRules, &rules) != Res_ok) {
                    state.SkipWithError("playback failed");
                    break;
                }
            }
            state.SetItemsProcessed(state.iterations() * records);
            Edr_Doc_release(doc);
            Bench_finiApp(&e);
        },
        1000000);
    TestEngine_close(&e);
}

void BM_WmfObjectSlots(benchmark::State &state)
{
    int64_t records = 0;
    const std::vector<uint8_t> wmf = slotsWmf(uint32_t(state.range(0)), &records);
    playWmf(state, wmf, records);
}
BENCHMARK(BM_WmfObjectSlots)->Arg(1000)->Arg(65535)->Unit(benchmark::kMillisecond);

void BM_MetafileSavedStates(benchmark::State &state)
{
    int64_t records = 0;
    const std::vector<uint8_t> wmf = savedStatesWmf(state.range(0) * 1000, &records);
    playWmf(state, wmf, records);
}
BENCHMARK(BM_MetafileSavedStates)->Arg(10)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond);

} // namespace
