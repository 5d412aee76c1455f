// Composing slides over a master whose drawing holds one group of many
// children that give their place only with a client anchor: every slide
// walks the master's drawing again to place those children in their group.
// BM_SlideOverGroupedMaster composes one slide over a master group of
// range(0) such children (their anchors come out empty, so each slide looks
// at them again); the time per child should stay flat however many children
// the group holds (a drawing holds at most 4000 shapes).
#include <benchmark/benchmark.h>

#include <functional>

#include "bench/bench_task.h"
#include "core/mem/mem.h"
#include "core/task/eventproc.h"
#include "core/task/worker.h"
#include "document/edr/doc.h"
#include "document/edr/node.h"
#include "office/officeart/escher.h"
#include "office/powerpoint/ppt.h"
#include "tests/support/test_engine.h"

namespace {

// A drawing of one top-level group and children children, each with an
// 8-byte client anchor of zeros and no child anchor; null without memory.
EscherDrawingGroup *groupedDrawing(uint32_t children)
{
    const uint32_t count = children + 1;
    auto *d = static_cast<EscherDrawingGroup *>(Mem_calloc(1, sizeof(EscherDrawingGroup)));
    if (!d)
        return nullptr;
    d->shapes = static_cast<EscherShape *>(Mem_calloc(count, sizeof(EscherShape)));
    if (!d->shapes) {
        Mem_free(d);
        return nullptr;
    }
    d->capacity = d->count = count;
    for (uint32_t i = 0; i < count; i++) {
        EscherShape *s = &d->shapes[i];
        s->shapeId = 1024 + i;
        s->level = i == 0 ? 1 : 2;
        if (i == 0) {
            s->flags = EscherFsp_group;
            s->groupRight = s->groupBottom = 576;
            continue;
        }
        s->clientAnchor.bytes = static_cast<uint8_t *>(Mem_calloc(1, 8));
        s->clientAnchor.length = s->clientAnchor.bytes ? 8 : 0;
    }
    return d;
}

void BM_SlideOverGroupedMaster(benchmark::State &state)
{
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
            PptReader *r = nullptr;
            if (Bench_initApp(&e) || Edr_Doc_create(e.context, &doc, &root) ||
                Ppt_readerCreate(e.context, doc, root, &r)) {
                state.SkipWithError("set-up failed");
                return;
            }
            r->docAtom.slideWidth = 5760;
            r->docAtom.slideHeight = 4320;
            r->mainMaster.drawing = groupedDrawing(uint32_t(state.range(0)));
            r->slideAtom.flags = PptSlide_masterObjects;
            bool ok = r->mainMaster.drawing != nullptr;
            for (auto _ : state) {
                if (!ok || Ppt_composeSlide(r, nullptr) != 0) {
                    state.SkipWithError("composing failed");
                    break;
                }
            }
            state.SetItemsProcessed(state.iterations() * state.range(0));
            Ppt_readerFree(r);
            Edr_Doc_release(doc);
            Bench_finiApp(&e);
        },
        100000000);
    TestEngine_close(&e);
}
BENCHMARK(BM_SlideOverGroupedMaster)->Arg(100)->Arg(1000)->Arg(4000);

} // namespace
