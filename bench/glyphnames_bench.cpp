// Glyph-name lists: a font program of many glyphs whose names the glyph
// list does not know (a CJK or symbol font's "g1234"), each handed a
// private code, then every name and every private code looked up again as
// the text of the font is read: names per second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/result.h"
#include "fonts/glyphnames.h"
#include "tests/support/test_engine.h"

namespace {

void BM_GlyphNameListOfManyNames(benchmark::State &state)
{
    TestHeap heap;
    if (!TestHeap_open(&heap, 64 << 20, 0)) {
        state.SkipWithError("no heap");
        return;
    }
    const int count = int(state.range(0));
    std::vector<std::string> names;
    for (int i = 0; i < count; i++) {
        char name[24];
        std::snprintf(name, sizeof name, "g%05d", i);
        names.push_back(name);
    }
    for (auto _ : state) {
        PdfGlyphNameList *list = nullptr;
        if (Pdf_Font_glyphNamesNew(&list) != Res_ok) {
            state.SkipWithError("no list");
            break;
        }
        uint16_t code = 0;
        for (const std::string &n : names)
            if (Pdf_Font_glyphNameToCode(list, n.c_str(), 1, &code) != Res_ok)
                state.SkipWithError("no memory");
        for (const std::string &n : names)
            (void)Pdf_Font_glyphNameToCode(list, n.c_str(), 0, &code);
        for (uint32_t c = 0xFD00; c <= 0xFFFF; c++)
            benchmark::DoNotOptimize(Pdf_Font_glyphNameOfCode(list, uint16_t(c)));
        Pdf_Font_glyphNamesFree(list);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * count);
    TestHeap_close(&heap);
}
BENCHMARK(BM_GlyphNameListOfManyNames)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

} // namespace
