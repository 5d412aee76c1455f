// Sheet drawings: while a sheet's drawing is read, every shape with client
// data asks the client-record hook for the OBJ or TXO record gathered at
// its position. BM_ClientHookEachShape times those look-ups for a sheet of
// range(0) shapes, each with an object and a text record (a sheet of
// notes); the time per shape should stay flat however many shapes the
// sheet has.
#include <benchmark/benchmark.h>

#include <cstring>

#include "core/mem/mem.h"
#include "office/officeart/escher.h"
#include "spreadsheet/reader/biff.h"
#include "spreadsheet/reader/exceldraw.h"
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
