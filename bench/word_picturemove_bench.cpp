// Word save, pictures and text boxes a file has many of.
//
// BM_MovePictureRefs: after a save, every rule naming a copied inline
// picture (or a field's data block) is pointed at the block's place in the
// saved "Data". range(0) pictures, each with a rule of its own among as
// many rules, each block copied once: the move finds each noted rule and
// each rule's block among the copied ones.
//
// BM_RecordTextBoxes: the walk of the main text records each text box by
// its number (1 to range(0), in order, each with a rule of its own) for the
// text-box story.
//
// Goal for both: the time per picture or box stays flat as they grow (the
// fitted complexity N or N log N, never N squared): 16,384 pictures move
// their references, and 65,535 boxes (the most numbers a file can give)
// are recorded, well under 100 ms.
#include <benchmark/benchmark.h>

#include "core/style/prop.h"
#include "core/style/stylerule.h"
#include "core/task/eventproc.h"
#include "core/task/task.h"
#include "core/task/worker.h"
#include "document/edr/doc.h"
#include "document/edr/node.h"
#include "platform/api/engine.h"
#include "platform/api/request.h"
#include "word/reader/build.h"
#include "word/writer/walk.h"
#include "word/writer/writer.h"
#include "bench/bench_task.h"
#include "tests/support/test_engine.h"

namespace {

constexpr uint32_t kBlockStep = 64;

// Registers n rules, rule i of key Word_firstStyleId + i naming the block
// at i * kBlockStep (property 146) and, with boxes, text box number i + 1
// (the high half of property 151). False when that fails.
bool addRules(EngineContext *ctx, Edr_Doc *doc, uint32_t n, bool boxes = false)
{
    Request *q = nullptr;
    if (Request_new(ctx, 0, &q))
        return false;
    bool ok = true;
    for (uint32_t i = 0; ok && i < n; i++) {
        StyleRule *r = nullptr;
        ok = StyleRule_create(&r) == 0;
        Prop p{};
        Prop_setInt(&p, 146, int32_t(i * kBlockStep));
        ok = ok && StyleRule_appendProp(r, &p) == 0;
        if (boxes) {
            Prop_setInt(&p, 151, int32_t((i + 1) << 16));
            ok = ok && StyleRule_appendProp(r, &p) == 0;
        }
        ok = ok && StyleRule_addMatch(r, Word_firstStyleId + i, 0, 0) == 0 &&
             Request_addItem(q, &r) == 0;
        if (r)
            StyleRule_destroy(r);
    }
    ok = ok && Edr_Doc_addRequest(doc, q) == 0;
    Request_release(q);
    return ok;
}

void BM_MovePictureRefs(benchmark::State &state)
{
    TestEngine e{};
    if (!TestEngine_open(&e, 512u << 20)) {
        state.SkipWithError("no engine");
        return;
    }
    const uint32_t n = uint32_t(state.range(0));
    Bench_runOnTask(
        &e,
        [&] {
            Edr_Doc *doc = nullptr;
            Edr_Node *root = nullptr;
            if (Bench_initApp(&e) || Edr_Doc_create(e.context, &doc, &root) ||
                !addRules(e.context, doc, n)) {
                state.SkipWithError("set-up failed");
                return;
            }
            WordWriter w{};
            w.doc = doc;
            // Each block's copy lands where the next block was, so every
            // run of the move finds a copied block for every rule.
            for (uint32_t i = 0; i < n; i++) {
                if (WordWriter_notePictureKey(&w, Word_firstStyleId + i)) {
                    state.SkipWithError("no memory");
                    break;
                }
            }
            w.pictures = static_cast<WordPictureCopy *>(Mem_calloc(n, sizeof(WordPictureCopy)));
            w.pictureCount = w.pictureCapacity = w.pictures ? n : 0;
            for (uint32_t i = 0; i < w.pictureCount; i++)
                w.pictures[i] = WordPictureCopy{i * kBlockStep, ((i + 1) % n) * kBlockStep};
            // The save's style sheet indexes the rules before the moves.
            if (WordWriter_indexRules(&w))
                state.SkipWithError("no memory");
            for (auto _ : state)
                WordWriter_movePictureRefs(&w);
            state.SetComplexityN(n);
            WordWriter_freeState(&w);
            Edr_Doc_release(doc);
            Bench_finiApp(&e);
        },
        1000000);
    TestEngine_close(&e);
}

void BM_RecordTextBoxes(benchmark::State &state)
{
    TestEngine e{};
    if (!TestEngine_open(&e, 512u << 20)) {
        state.SkipWithError("no engine");
        return;
    }
    const uint32_t n = uint32_t(state.range(0));
    Bench_runOnTask(
        &e,
        [&] {
            Edr_Doc *doc = nullptr;
            Edr_Node *root = nullptr;
            if (Bench_initApp(&e) || Edr_Doc_create(e.context, &doc, &root) ||
                !addRules(e.context, doc, n, true)) {
                state.SkipWithError("set-up failed");
                return;
            }
            // Each box in a paragraph of its own, after a word of text.
            bool ok = true;
            for (uint32_t i = 0; ok && i < n; i++) {
                Edr_Node *para = nullptr, *text = nullptr, *g = nullptr;
                const uint32_t ids[2] = {Word_firstStyleId + i, 0};
                ok = Edr_Node_createGroup(doc, root, Edr_Insert_lastChild, WordClass_paragraph,
                                          &para) == 0 &&
                     Edr_Node_createText(doc, para, Edr_Insert_lastChild, &text, u"box ", 4) == 0 &&
                     Edr_Node_createGroup(doc, para, Edr_Insert_lastChild, WordClass_textBox, &g) ==
                         0 &&
                     Edr_Node_setIds(doc, g, ids, 2) == 0;
                for (Edr_Node *made : {para, text, g})
                    if (made)
                        Edr_Node_release(doc, made);
            }
            WordWriter w{};
            w.doc = doc;
            // The boxes are copied from a source file, which the walk only
            // asks to be there.
            OleHandle *source = reinterpret_cast<OleHandle *>(&w);
            w.source = source;
            if (!ok || WordWriter_indexRules(&w))
                state.SkipWithError("set-up failed");
            for (auto _ : state) {
                WordStoryWalk k{};
                k.w = &w;
                k.story = WordWalk_main;
                if (WordWalk_run(&k, root) || k.boxCount != n)
                    state.SkipWithError("walk failed");
                state.PauseTiming();
                WordWalk_free(&k);
                state.ResumeTiming();
            }
            state.SetComplexityN(n);
            w.source = nullptr;
            WordWriter_freeState(&w);
            Edr_Doc_release(doc);
            Bench_finiApp(&e);
        },
        1000000);
    TestEngine_close(&e);
}

} // namespace

BENCHMARK(BM_RecordTextBoxes)
    ->RangeMultiplier(4)
    ->Range(1 << 8, 1 << 14)
    ->Arg(65535)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK(BM_MovePictureRefs)
    ->RangeMultiplier(4)
    ->Range(1 << 8, 1 << 14)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
