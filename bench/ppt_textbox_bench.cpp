// Presentation text boxes: parsing a box's own record stream when a hostile
// file repeats the records that act on the whole text. BM_ManyRulers: a
// one-character text, a style-run record of N empty paragraph runs, then N
// ruler records. BM_ManyStyleRecords: a text of N characters and N
// style-run records, each replacing the runs before it. The time per
// record should stay flat as N grows (goal: the fitted complexity is N,
// never N squared).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/bench_task.h"
#include "core/mem/mem.h"
#include "core/task/eventproc.h"
#include "core/task/worker.h"
#include "document/edr/doc.h"
#include "document/edr/node.h"
#include "office/powerpoint/ppt.h"
#include "tests/support/test_engine.h"

namespace {

void appendLe(std::vector<uint8_t> &b, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; i++)
        b.push_back(uint8_t(v >> (8 * i)));
}

void header(std::vector<uint8_t> &b, uint16_t type, uint32_t length)
{
    appendLe(b, 0, 2);
    appendLe(b, type, 2);
    appendLe(b, length, 4);
}

std::vector<uint8_t> manyRulers(uint32_t n)
{
    std::vector<uint8_t> b;
    header(b, 0x0FA0, 2);
    appendLe(b, 'x', 2);
    // Paragraph runs of no characters, then one that covers the text, and
    // one character run.
    header(b, 0x0FA1, 10 * (n + 1) + 8);
    for (uint32_t i = 0; i <= n; i++) {
        appendLe(b, i < n ? 0 : 2, 4);
        appendLe(b, 0, 2);
        appendLe(b, 0, 4);
    }
    appendLe(b, 2, 4);
    appendLe(b, 0, 4);
    // Rulers that set the default tab size.
    for (uint32_t i = 0; i < n; i++) {
        header(b, 0x0FA6, 6);
        appendLe(b, 1, 4);
        appendLe(b, 288 + (i & 1), 2);
    }
    return b;
}

std::vector<uint8_t> manyStyleRecords(uint32_t n)
{
    std::vector<uint8_t> b;
    header(b, 0x0FA0, 2 * n);
    for (uint32_t i = 0; i < n; i++)
        appendLe(b, 'x', 2);
    for (uint32_t i = 0; i < n; i++) {
        header(b, 0x0FA1, 18);
        appendLe(b, n + 1, 4);
        appendLe(b, 0, 2);
        appendLe(b, 0, 4);
        appendLe(b, n + 1, 4);
        appendLe(b, 0, 4);
    }
    return b;
}

void parseBox(benchmark::State &state, const std::vector<uint8_t> &records)
{
    const uint32_t n = uint32_t(state.range(0));
    TestEngine e{};
    if (!TestEngine_open(&e, 256u << 20)) {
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
            for (auto _ : state) {
                PptContext ppt{};
                ppt.context = e.context;
                ppt.doc = doc;
                ppt.textBoxElement = 700;
                ppt.headerFooterA.first = 1;
                ppt.headerFooterB.first = 1;
                Edr_Node *box = nullptr;
                if (Ppt_initStyleSheet(&ppt) ||
                    Edr_Node_createGroup(doc, root, Edr_Insert_lastChild, 700, &box) ||
                    PptText_parseRecords(&ppt, box, records.data(), uint32_t(records.size()))) {
                    state.SkipWithError("parsing failed");
                    Edr_Node_release(doc, box);
                    Ppt_freeStyleTables(&ppt);
                    break;
                }
                state.PauseTiming();
                (void)Edr_Node_remove(doc, box);
                Edr_Node_release(doc, box);
                Ppt_freeStyleTables(&ppt);
                state.ResumeTiming();
            }
            state.SetComplexityN(n);
            Edr_Doc_release(doc);
            Bench_finiApp(&e);
        },
        100000000);
    TestEngine_close(&e);
}

void BM_ManyRulers(benchmark::State &state)
{
    parseBox(state, manyRulers(uint32_t(state.range(0))));
}

void BM_ManyStyleRecords(benchmark::State &state)
{
    parseBox(state, manyStyleRecords(uint32_t(state.range(0))));
}

} // namespace

BENCHMARK(BM_ManyRulers)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 16)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK(BM_ManyStyleRecords)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 16)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
