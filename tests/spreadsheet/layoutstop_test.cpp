// A worksheet laid out by a job that is asked to stop: the border pass and
// the cell pass each end with 48 at their next yield, and the layout frees
// what it built.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/task/task.h"
#include "office/ole2/ole.h"
#include "office/ole2/oleprobe.h"
#include "platform/vfs/vfs.h"
#include "spreadsheet/reader/biff.h"
#include "spreadsheet/reader/cellstyle.h"
#include "spreadsheet/reader/excel.h"
#include "spreadsheet/reader/sheetlayout.h"
#include "spreadsheet/sheetgrid.h"
#include "tests/spreadsheet/biff_support.h"
#include "tests/support/task_fixture.h"

namespace {

using biff::book8;
using biff::compound;
using biff::number;

// Fixture that keeps the loaded workbook, its OLE stream and its file handle between read() and
// close(); read() must run first, since close() releases all three.
class LayoutStop : public TaskFixture {
  protected:
    ExcelLoad load{};
    OleHandle *ole = nullptr;
    VfsHandle *vfs = nullptr;

    // Reads a workbook of one sheet holding three numbers.
    void read()
    {
        std::string file =
            compound(book8("", {number(0, 0, 1.5) + number(1, 1, 2.5) + number(2, 2, 3.5)}));
        uint8_t *copy = static_cast<uint8_t *>(Mem_malloc(file.size()));
        ASSERT_NE(copy, nullptr);
        memcpy(copy, file.data(), file.size());
        uint32_t accepted = 0;
        // The bytes are copied to a Mem_malloc buffer and opened as a read-only, seekable
        // in-memory file; the OLE stream and the workbook reader then work on that file.
        ASSERT_EQ(Vfs_openMemory(ctx(), copy, file.size(), 1, Vfs_modeRead | Vfs_modeSeekable, &vfs,
                                 &accepted),
                  0);
        ASSERT_EQ(DocType_openOleStream(vfs, &ole), 0);
        load.context = ctx();
        // The load's context must be set before the stream is read, because the reader takes the
        // current task's context from it.
        ASSERT_EQ(Excel_readWorkbookStream(&load, ole), 0);
        ASSERT_NE(load.sheets, nullptr);
    }

    void close()
    {
        // Releases in reverse order of opening: the parsed load, then the OLE stream, then the
        // file under it.
        Excel_loadFree(&load);
        Ole_close(&ole);
        Vfs_close(vfs);
    }

    // Runs body on an engine task, where stop requests are seen.
    void inTask(std::function<void()> body)
    {
        // The job is detached and the engine is run for up to 100000 steps, so the body has
        // finished before the test checks the heap afterwards.
        Task_detach(spawn("job", 3, std::move(body)));
        TestEngine_runAll(&e, 100000);
    }
};

TEST_F(LayoutStop, BorderPassEndsTheLayoutWhenAskedToStop)
{
    inTask([&] {
        ASSERT_NO_FATAL_FAILURE(read());
        // The stop is requested before the layout starts, so the border pass, the first to yield,
        // sees it at once.
        ASSERT_EQ(Task_requestStop(Task_current(ctx())), 0);
        SheetGrid *g = nullptr;
        EXPECT_EQ(Excel_sheetLayout(&load, load.sheets, &g, Excel_layoutLoad),
                  int(Res_stopRequested));
        EXPECT_EQ(g, nullptr) << "nothing half built is handed out";
        Task_clearStop(ctx());
        close();
    });
    // The heap must be back at the fixture's baseline once the task has run, which includes what
    // the stopped layout allocated.
    EXPECT_EQ(TestHeap_usedBytes(), baseline) << "the partly built grid is freed";
}

TEST_F(LayoutStop, CellPassEndsBeforeItsFirstCellWhenAskedToStop)
{
    inTask([&] {
        ASSERT_NO_FATAL_FAILURE(read());
        const ExcelLoadSheet *sheet = load.sheets->sheet;
        // A grid with its borders, as the layout has it before the cells.
        auto makeGrid = [&](SheetGrid **out, ExcelRuleTable *rules) {
            SheetMetrics *m = nullptr;
            ASSERT_EQ(Excel_gridCreate(&load, sheet, &m), 0);
            SheetGrid *grid = static_cast<SheetGrid *>(Mem_calloc(1, sizeof(SheetGrid)));
            ASSERT_NE(grid, nullptr);
            ASSERT_EQ(Excel_gridLayoutCreate(m, grid), 0);
            ASSERT_EQ(Excel_buildBorders(&load, sheet, grid), 0);
            ASSERT_EQ(Excel_defaultRules(&load, rules), 0);
            *out = grid;
        };
        // Frees in reverse of makeGrid: the rule index before the rules it indexes, then the grid.
        auto freeGrid = [&](SheetGrid *grid, ExcelRuleTable *rules) {
            Excel_ruleIndexFree(rules);
            Excel_rulesFree(rules->rules, rules->count);
            Excel_gridLayoutFree(grid);
        };
        struct Case {
            const char *what;
            bool stop;
            int result;
            bool cells;
        } cases[] = {
            {"a stop request ends the pass before any cell", true, Res_stopRequested, false},
            {"without one every cell is built", false, Res_ok, true},
        };
        for (const Case &c : cases) {
            SheetGrid *grid = nullptr;
            ExcelRuleTable rules{};
            ASSERT_NO_FATAL_FAILURE(makeGrid(&grid, &rules));
            if (c.stop) {
                ASSERT_EQ(Task_requestStop(Task_current(ctx())), 0);
            }
            EXPECT_EQ(Excel_buildCells(&load, sheet, grid, &rules), c.result) << c.what;
            // The stop is cleared after each case so that neither the next case nor close() sees
            // it.
            Task_clearStop(ctx());
            // A non-empty cell table shows that the pass built cells; with the stop it must stay
            // empty.
            EXPECT_EQ(grid->cellTable->count != 0, c.cells) << c.what;
            freeGrid(grid, &rules);
        }
        close();
    });
    EXPECT_EQ(TestHeap_usedBytes(), baseline);
}

} // namespace
