// Sheet drawings: while a sheet's drawing is read, every shape with client
// data asks the client-record hook for the OBJ or TXO record gathered at
// its position. BM_ClientHookEachShape times those look-ups for a sheet of
// range(0) shapes, each with an object and a text record (a sheet of
// notes); the time per shape should stay flat however many shapes the
// sheet has.
//
// BM_ChartShapesAmongSheets: every embedded chart placed on a sheet names
// the sheet it lies on for its series. range(0) charts on the last of
// range(1) sheet entries; the chart reading itself is left out (the
// workbook has no stream), so the time is that of finding the sheet's
// name. Goal: it does not grow with charts x sheets (1,000 charts among
// 20,000 entries well under a millisecond).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "core/mem/mem.h"
#include "office/officeart/escher.h"
#include "office/shape/place.h"
#include "spreadsheet/reader/biff.h"
#include "spreadsheet/reader/excel.h"
#include "spreadsheet/reader/exceldraw.h"
#include "spreadsheet/reader/sheetobj.h"
#include "tests/support/test_engine.h"

static void BM_ClientHookEachShape(benchmark::State &state)
{
    TestHeap heap;
    TestHeap_open(&heap, 256u << 20, 0);
    const uint32_t shapes = uint32_t(state.range(0));
    ExcelSheetDrawing sd{};
    ExcelLoadSheet sheet{};
    sheet.drawingState = &sd;
    // Each shape's client data ends 100 bytes after the previous one's; its
    // OBJ is gathered there and its TXO 40 bytes on, at its text box.
    for (uint32_t i = 0; i < shapes; i++) {
        if (ExcelDraw_addClientRecord(&sd, 100 * (i + 1), ExcelClient_object, i) != 0 ||
            ExcelDraw_addClientRecord(&sd, 100 * (i + 1) + 40, ExcelClient_text, i) != 0) {
            state.SkipWithError("no memory");
            ExcelDraw_clientRecordsFree(&sd);
            TestHeap_close(&heap);
            return;
        }
    }
    static uint8_t bytes[1];
    EscherDrawing drawing{};
    ExcelDrawHost host{};
    host.drawing = &drawing;
    host.sheet = &sheet;
    for (auto _ : state) {
        for (uint32_t i = 0; i < shapes; i++) {
            for (uint32_t off = 0; off <= 40; off += 40) {
                // The position of the drawing's reader, as after the record.
                EscherSource_initMemory(&drawing.main, bytes, 1);
                drawing.main.memory.pos = 100 * (i + 1) + off;
                EscherClientBytes rec{};
                if (ExcelDraw_clientHook(&host, &rec) != 0 || !rec.bytes)
                    state.SkipWithError("record not found");
                Mem_free(rec.bytes);
            }
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * shapes);
    ExcelDraw_clientRecordsFree(&sd);
    TestHeap_close(&heap);
}
BENCHMARK(BM_ClientHookEachShape)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

static void BM_ChartShapesAmongSheets(benchmark::State &state)
{
    const uint32_t charts = uint32_t(state.range(0)), sheets = uint32_t(state.range(1));
    ExcelLoadSheet sheet{}, other{};
    ExcelExtent extent{};
    std::vector<ExcelObject> objects(charts);
    for (ExcelObject &o : objects) {
        o.type = Excel_objChart;
        o.chart = &extent;
    }
    sheet.objects = objects.data();
    sheet.objectCount = charts;
    std::vector<ExcelSheetEntry> entries(sheets);
    static char16_t name[] = u"Sheet";
    for (uint32_t i = 0; i < sheets; i++) {
        entries[i].name = name;
        entries[i].sheet = i + 1 < sheets ? &other : &sheet;
        entries[i].next = i + 1 < sheets ? &entries[i + 1] : nullptr;
    }
    ExcelLoad load{};
    load.sheets = entries.data();
    load.sheetCount = sheets;
    ExcelDrawHost host{};
    host.load = &load;
    host.sheet = &sheet;
    // Never read: without a stream the chart is not placed.
    Edr_Doc *doc = reinterpret_cast<Edr_Doc *>(&load);
    Edr_Node *parent = reinterpret_cast<Edr_Node *>(&sheet);
    const ShapeRect rect{0, 0, 100, 100};
    for (auto _ : state)
        for (uint32_t i = 0; i < charts; i++)
            if (ExcelDraw_chartShape(&host, i, &rect, doc, parent) != 0)
                state.SkipWithError("chart shape failed");
    state.SetItemsProcessed(int64_t(state.iterations()) * charts);
}
BENCHMARK(BM_ChartShapesAmongSheets)
    ->Args({100, 20000})
    ->Args({1000, 20000})
    ->Args({1000, 200})
    ->Unit(benchmark::kMillisecond);
