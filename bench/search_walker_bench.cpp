// The string walker of the text search over a worksheet's string table.
// BM_StringWalkerLongChain: one cell whose text has range(0) formatting
// runs gives a chain of that many strings, and the search reads them one
// after another whenever it reads a page after that cell. The time per
// string should stay flat as the chain grows (goal: the fitted complexity
// is N, never N squared).
// BM_SearchSheetPages: a search pass over range(0) pages of a sheet, each
// showing 50 cells of the table in the table's order. The time per page
// should stay flat as the sheet grows.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "bench/bench_task.h"
#include "core/container/obj.h"
#include "core/mem/mem.h"
#include "core/task/eventproc.h"
#include "core/task/worker.h"
#include "document/edr/doc.h"
#include "document/edr/node.h"
#include "document/edr/page.h"
#include "platform/api/engine.h"
#include "spreadsheet/reader/sheet.h"
#include "spreadsheet/sheetgrid.h"
#include "tests/support/test_engine.h"
#include "viewer/search/search.h"

namespace {

// Declares no part size, unlike benchTextClass below, so objects of this class carry no text part;
// each benchmark points one such object at the grid's node.
constexpr ObjClass tableItemClass{nullptr, 0, nullptr, Obj_itemPlain};

// A grid whose cell table has one entry with `runs` strings along its
// chain (the texts are the caller's).
SheetGrid *gridOfRuns(uint32_t runs, const char16_t *text)
{
    // All three blocks are zeroed, so every field not set below (such as each cell's next link)
    // starts as null or zero; if any allocation fails, the others are freed and nullptr is
    // returned.
    auto *grid = static_cast<SheetGrid *>(Mem_calloc(1, sizeof(SheetGrid)));
    auto *table = static_cast<SheetCellTable *>(Mem_calloc(1, sizeof(SheetCellTable)));
    ExcelCell *cells = static_cast<ExcelCell *>(Mem_calloc(1, sizeof(ExcelCell)));
    if (!grid || !table || !cells) {
        Mem_free(grid);
        Mem_free(table);
        Mem_free(cells);
        return nullptr;
    }
    // The table counts a single cell; every further string is reached only through the next links
    // hanging off that cell.
    table->count = 1;
    table->cells = cells;
    grid->cellTable = table;
    ExcelCell *c = cells;
    // The first pass fills the table's own cell; each later pass allocates a zeroed cell, links it
    // after c and fills it, so runs = 3 gives table cell, then two chained cells. If an allocation
    // fails, the chain keeps the cells made so far.
    for (uint32_t i = 0; i < runs; i++) {
        if (i) {
            c->next = static_cast<ExcelCell *>(Mem_calloc(1, sizeof(ExcelCell)));
            if (!c->next)
                break;
            c = c->next;
        }
        c->kind = Excel_cellSharedText;
        // Every cell in the chain shares the caller's buffer, which must outlive the grid; both
        // callers pass a static array.
        c->text = const_cast<char16_t *>(text);
        c->sst = -1;
    }
    return grid;
}

void BM_StringWalkerLongChain(benchmark::State &state)
{
    // range(0) is the chain length, from 256 to 65,536 in steps of 4.
    const uint32_t runs = uint32_t(state.range(0));
    TestEngine e{};
    // 512u << 20 requests a 512 MiB engine heap.
    if (!TestEngine_open(&e, 512u << 20)) {
        state.SkipWithError("no engine");
        return;
    }
    Bench_runOnTask(
        &e,
        [&] {
            Edr_Doc *doc = nullptr;
            Edr_Node *root = nullptr;
            // A non-zero result from either call counts as failure and skips the benchmark.
            if (Bench_initApp(&e) || Edr_Doc_create(e.context, &doc, &root)) {
                state.SkipWithError("set-up failed");
                return;
            }
            static const char16_t text[] = u"r";
            SheetGrid *grid = gridOfRuns(runs, text);
            Edr_Node *node = nullptr;
            // Excel_gridRecordFree is handed over as the record's free function, and this function
            // never frees the grid itself.
            if (!grid || Edr_Node_createRecordRef(doc, root, Edr_Insert_lastChild, &node, grid,
                                                  Excel_gridRecordFree)) {
                state.SkipWithError("no grid");
                return;
            }
            ObjHeader *item = Obj_create(&tableItemClass, 0);
            item->node = node;
            // Each iteration creates a fresh walker, counts every string until StrWalker_next
            // returns false, then frees the walker, so one iteration is one full walk of the
            // chain. DoNotOptimize keeps the count from being discarded.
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
            // Feeding the chain length to SetComplexityN lets Complexity() fit the time per walk
            // against runs.
            state.SetComplexityN(runs);
            Obj_destroy(item);
            Edr_Node_release(doc, node);
            Edr_Doc_release(doc);
            Bench_finiApp(&e);
        },
        1000000);
    TestEngine_close(&e);
}

constexpr ObjClass benchTextClass{nullptr, int32_t(sizeof(ObjTextPart)), nullptr, Obj_itemText};

// Search callback that ignores every outcome, so only the pass itself is timed.
void noOutcome(void *, int32_t, const SearchOutcome *) {}

void BM_SearchSheetPages(benchmark::State &state)
{
    // Pages run from 16 to 1,024 with 50 cells each, so the table holds from 800 to 51,200 cells.
    const uint32_t pages = uint32_t(state.range(0)), perPage = 50;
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
            static const char16_t text[] = u"cell";
            const uint32_t cells = pages * perPage;
            auto *grid = static_cast<SheetGrid *>(Mem_calloc(1, sizeof(SheetGrid)));
            auto *table = static_cast<SheetCellTable *>(Mem_calloc(1, sizeof(SheetCellTable)));
            // Five UTF-16 units per cell, two bytes each: the four letters of "cell" plus its
            // terminator, 10 bytes a cell.
            auto *strings = static_cast<char16_t *>(Mem_malloc(size_t(cells) * 5 * 2));
            ExcelCell *c = static_cast<ExcelCell *>(Mem_calloc(cells, sizeof(ExcelCell)));
            Edr_Node *node = nullptr;
            if (!grid || !table || !strings || !c) {
                state.SkipWithError("no memory");
                return;
            }
            table->count = cells;
            table->cells = c;
            grid->cellTable = table;
            for (uint32_t i = 0; i < cells; i++) {
                // Copies "cell" with its terminating zero into the cell's own slot, e.g. cell 3 at
                // strings + 15.
                memcpy(strings + 5 * i, text, 5 * 2);
                c[i].kind = Excel_cellSharedText;
                c[i].text = strings + 5 * i;
                c[i].sst = -1;
            }
            if (Edr_Node_createRecordRef(doc, root, Edr_Insert_lastChild, &node, grid,
                                         Excel_gridRecordFree)) {
                state.SkipWithError("no grid");
                return;
            }
            // Each page's object list starts with a table item on the grid node, followed by 50
            // text objects in order.
            for (uint32_t p = 0; p < pages; p++) {
                auto *rec = static_cast<Edr_PageRec *>(Mem_calloc(1, sizeof(Edr_PageRec)));
                rec->doc = doc;
                ObjHeader **tail = &rec->objects;
                // Appends o by storing it through tail, then aims tail at o's owner field, which
                // serves as the list's next slot, so objects stay in creation order.
                auto link = [&](ObjHeader *o) {
                    *tail = o;
                    tail = reinterpret_cast<ObjHeader **>(&o->owner);
                };
                ObjHeader *t = Obj_create(&tableItemClass, 0);
                t->node = node;
                link(t);
                for (uint32_t k = 0; k < perPage; k++) {
                    ObjHeader *o = Obj_create(&benchTextClass, 0);
                    o->node = node;
                    // The second and fourth values step by 20 per object and stay 12 apart,
                    // stacking the page's cells one below another.
                    Rect box{0, int32_t(k) * 20, 40, int32_t(k) * 20 + 12};
                    Obj_setBox(o, &box);
                    auto *part = static_cast<ObjTextPart *>(Obj_part(o));
                    // Object k on page p shows cell p * 50 + k: page 2, k = 3 gives cell 103 at
                    // strings + 515. Its count of 4 leaves out the terminator.
                    part->chars = strings + 5 * (p * perPage + k);
                    part->count = 4;
                    part->size = 0x100000;
                    link(o);
                }
                if (Edr_Page_publishLayout(doc, int32_t(p), 0, 0, rec, 0, 0)) {
                    state.SkipWithError("no page");
                    return;
                }
            }
            for (auto _ : state) {
                // The pattern "none" (4 units) occurs in no cell's text "cell", so no search
                // outcome ever matches.
                if (Search_begin(doc, u"none", 4, 0, 0, 0, 0, 0, 0)) {
                    state.SkipWithError("no search");
                    break;
                }
                // The document lock is taken before the page list lock, and both are released in
                // reverse order around the pass.
                Edr_Doc_readLock(doc);
                Edr_Page_readLockList(doc);
                int err = Search_forward(doc, noOutcome, nullptr);
                Edr_Page_readUnlockList(doc);
                Edr_Doc_readUnlock(doc);
                // Search_end runs before err is checked, so a failed pass still ends its search.
                Search_end(doc);
                if (err) {
                    state.SkipWithError("search failed");
                    break;
                }
            }
            // One item is one page, so the reported rate is pages searched per second.
            state.SetItemsProcessed(state.iterations() * state.range(0));
            state.SetComplexityN(state.range(0));
            Edr_Node_release(doc, node);
            Edr_Doc_release(doc);
            Mem_free(strings);
            Bench_finiApp(&e);
        },
        100000000);
    TestEngine_close(&e);
}

} // namespace

// Both benchmarks step their size by 4, report in milliseconds and fit complexity over the sizes
// run.
BENCHMARK(BM_SearchSheetPages)
    ->RangeMultiplier(4)
    ->Range(1 << 4, 1 << 10)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

BENCHMARK(BM_StringWalkerLongChain)
    ->RangeMultiplier(4)
    ->Range(1 << 8, 1 << 16)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
