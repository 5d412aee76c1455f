// Presentation text boxes: building a text of many paragraphs, each with a
// paragraph run of its own, as a hostile text block may hold them (N
// one-character paragraphs, N paragraph runs). BM_ManyParagraphs builds
// range(0) paragraphs without automatic numbers, BM_ManyNumberedParagraphs
// the same with an extended-properties entry for every run. The time per
// paragraph should stay flat as N grows (goal: the fitted complexity is N,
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

// One numbering entry per paragraph run: numbered, no character or
// spelling fields.
std::vector<uint8_t> numberingEntries(uint32_t n)
{
    std::vector<uint8_t> b;
    for (uint32_t i = 0; i < n; i++) {
        appendLe(b, 1u << 25, 4);
        appendLe(b, 1, 2);
        appendLe(b, 0, 4);
        appendLe(b, 0, 4);
    }
    return b;
}

void buildParagraphs(benchmark::State &state, bool numbered)
{
    const uint32_t n = uint32_t(state.range(0));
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
            // "x\r" n times: n paragraphs of one character and its CR.
            std::vector<char16_t> text;
            for (uint32_t i = 0; i < n; i++) {
                text.push_back(u'x');
                text.push_back(13);
            }
            text.push_back(0);
            std::vector<PptParaRun> paras(n);
            for (uint32_t i = 0; i < n; i++)
                paras[i] = PptParaRun{2, 0, PptParaProps{}, i + 1 < n ? &paras[i + 1] : nullptr};
            PptCharRun chars{2 * n + 1, PptCharProps{}, nullptr};
            const std::vector<uint8_t> numbering = numberingEntries(n);
            for (auto _ : state) {
                PptContext ppt{};
                ppt.context = e.context;
                ppt.doc = doc;
                ppt.textBoxElement = 700;
                ppt.headerFooterA.first = 1;
                ppt.headerFooterB.first = 1;
                if (numbered) {
                    ppt.numbering = numbering.data();
                    ppt.numberingLength = uint32_t(numbering.size());
                }
                Edr_Node *box = nullptr;
                if (Ppt_initStyleSheet(&ppt) ||
                    Edr_Node_createGroup(doc, root, Edr_Insert_lastChild, 700, &box) ||
                    PptText_buildRuns(&ppt, box, text.data(), 4, paras.data(), &chars, nullptr,
                                      nullptr)) {
                    state.SkipWithError("building failed");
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

void BM_ManyParagraphs(benchmark::State &state)
{
    buildParagraphs(state, false);
}

void BM_ManyNumberedParagraphs(benchmark::State &state)
{
    buildParagraphs(state, true);
}

} // namespace

BENCHMARK(BM_ManyParagraphs)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 14)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK(BM_ManyNumberedParagraphs)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 14)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
