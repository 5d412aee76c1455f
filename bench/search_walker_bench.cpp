// The string walker of the text search over a worksheet's string table:
// one cell whose text has range(0) formatting runs gives a chain of that
// many strings, and the search reads them one after another whenever it
// reads a page after that cell. The time per string should stay flat as
// the chain grows (goal: the fitted complexity is N, never N squared).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench/bench_task.h"
#include "core/container/obj.h"
#include "core/mem/mem.h"
#include "core/task/eventproc.h"
#include "core/task/worker.h"
#include "document/edr/doc.h"
#include "document/edr/node.h"
#include "platform/api/engine.h"
#include "spreadsheet/reader/sheet.h"
#include "spreadsheet/sheetgrid.h"
#include "tests/support/test_engine.h"
#include "viewer/search/search.h"

namespace {

constexpr ObjClass tableItemClass{nullptr, 0, nullptr, Obj_itemPlain};

// A grid whose cell table has one entry with `runs` strings along its
// chain (the texts are the caller's).
SheetGrid *gridOfRuns(uint32_t runs, const char16_t *text)
{
    auto *grid = static_cast<SheetGrid *>(Mem_calloc(1, sizeof(SheetGrid)));
    auto *table = static_cast<SheetCellTable *>(Mem_calloc(1, sizeof(SheetCellTable)));
    ExcelCell *cells = static_cast<ExcelCell *>(Mem_calloc(1, sizeof(ExcelCell)));
    if (!grid || !table || !cells) {
        Mem_free(grid);
        Mem_free(table);
        Mem_free(cells);
        return nullptr;
    }
    table->count = 1;
    table->cells = cells;
    grid->cellTable = table;
    ExcelCell *c = cells;
    for (uint32_t i = 0; i < runs; i++) {
        if (i) {
            c->next = static_cast<ExcelCell *>(Mem_calloc(1, sizeof(ExcelCell)));
            if (!c->next)
                break;
            c = c->next;
        }
        c->kind = Excel_cellSharedText;
        c->text = const_cast<char16_t *>(text);
        c->sst = -1;
    }
    return grid;
}

void BM_StringWalkerLongChain(benchmark::State &state)
{
    const uint32_t runs = uint32_t(state.range(0));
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
            if (Worker_initPool(e.context) ||
                AppMsg_createDispatcher(e.context, &e.context->eventProc) ||
                Edr_App_init(e.context, 0) || Edr_Doc_create(e.context, &doc, &root)) {
                state.SkipWithError("set-up failed");
                return;
            }
            static const char16_t text[] = u"r";
            SheetGrid *grid = gridOfRuns(runs, text);
            Edr_Node *node = nullptr;
            if (!grid || Edr_Node_createRecordRef(doc, root, Edr_Insert_lastChild, &node, grid,
                                                  Excel_gridRecordFree)) {
                state.SkipWithError("no grid");
                return;
            }
            ObjHeader *item = Obj_create(&tableItemClass, 0);
            item->node = node;
            for (auto _ : state) {
                StrWalker *w = nullptr;
                if (StrWalker_create(doc, item, &w)) {
                    state.SkipWithError("no walker");
                    break;
                }
                const char16_t *s = nullptr;
                uint32_t length = 0;
                const void *entry = nullptr;
                uint32_t strings = 0;
                while (StrWalker_next(w, &s, &length, &entry))
                    strings++;
                benchmark::DoNotOptimize(strings);
                StrWalker_free(w);
            }
            state.SetComplexityN(runs);
            Obj_destroy(item);
            Edr_Node_release(doc, node);
            Edr_Doc_release(doc);
            Edr_App_fini(e.context);
            AppMsg_destroyDispatcher(e.context->eventProc);
            e.context->eventProc = nullptr;
            Worker_shutdownPool(e.context);
        },
        1000000);
    TestEngine_close(&e);
}

} // namespace

BENCHMARK(BM_StringWalkerLongChain)
    ->RangeMultiplier(4)
    ->Range(1 << 8, 1 << 16)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
