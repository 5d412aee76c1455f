// Font program speed: every glyph of NimbusSans-Regular (URW base-35) built
// into a byte-coded outline, from its Type 1 program (".t1", Type1_buildGlyph
// over the parsed CharStrings and Subrs) and from the 'CFF ' table of its
// ".otf" (Type2_buildGlyph with the Private DICT's widths and Subrs), each
// as a ratio against FreeType loading the same glyphs unscaled and
// unhinted from the same bytes in the same run (the "ratio" counter; the
// reported time is the engine's). Goal: ratio at most 1.5 for each format.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "core/context/context.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "fonts/programs/cff.h"
#include "fonts/programs/type1.h"
#include "graphics/glyphpath.h"
#include "pdf/pdf.h"
#include "pdf/resources/pdfstream.h"
#include "platform/api/engine.h"
#include "tests/support/test_engine.h"

namespace {

using Clock = std::chrono::steady_clock;
// Both benchmarks read their font from these fixed paths, and readFont aborts the whole run when a
// file is absent rather than timing an empty font.
const char *const t1Path = "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1";
const char *const otfPath = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf";

// Gives b minus a in seconds as a double; callers pass the earlier time point first.
double seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

// Reads the whole file as binary into a string. The caller keeps that string alive for the full
// benchmark, because FreeType's memory face and the engine's memory stream both read from its
// buffer.
std::string readFont(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in.good()) {
        fprintf(stderr, "fontprog_bench: %s missing (fonts-urw-base35)\n", path);
        abort();
    }
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Loads glyph indices 0 to num_glyphs - 1 in font units without hinting. It sums their point
// counts so the loop's result is used, and it aborts on any failure so the reference time never
// skips a glyph.
size_t freetypeLoadAll(FT_Face face)
{
    size_t points = 0;
    for (FT_Long g = 0; g < face->num_glyphs; g++) {
        if (FT_Load_Glyph(face, FT_UInt(g), FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) != 0)
            abort();
        points += size_t(face->glyph->outline.n_points);
    }
    return points;
}

// Times engine() against FreeType over the same bytes.
template <typename F> void compare(benchmark::State &state, const std::string &bytes, F engine)
{
    FT_Library library = nullptr;
    FT_Face ftFace = nullptr;
    if (FT_Init_FreeType(&library) != 0 ||
        FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte *>(bytes.data()),
                           FT_Long(bytes.size()), 0, &ftFace) != 0)
        abort();
    // Engine and FreeType times are summed over all iterations, so "ratio" is the ratio of the
    // totals, not a mean of per-iteration ratios.
    double mine = 0, reference = 0;
    size_t glyphs = 0;
    // Each iteration runs the engine and then FreeType back to back. Only the engine's interval
    // becomes the manual iteration time, as UseManualTime requires.
    for (auto _ : state) {
        auto t0 = Clock::now();
        // Holds the count from the last iteration only, for the "glyphs" counter.
        glyphs = engine();
        auto t1 = Clock::now();
        benchmark::DoNotOptimize(freetypeLoadAll(ftFace));
        auto t2 = Clock::now();
        mine += seconds(t0, t1);
        reference += seconds(t1, t2);
        state.SetIterationTime(seconds(t0, t1));
    }
    state.counters["ratio"] = mine / reference;
    state.counters["glyphs"] = double(glyphs);
    FT_Done_Face(ftFace);
    FT_Done_FreeType(library);
}

void BM_Type1EveryGlyph(benchmark::State &state)
{
    std::string bytes = readFont(t1Path);
    TestHeap heap;
    // 64u << 20 is 67,108,864 bytes of heap for the parser and the glyph paths.
    TestHeap_open(&heap, 64u << 20, 0);
    ByteStream *s = nullptr;
    PdfGlyphNameList names{-768, nullptr};
    Type1Parser p;
    // The memory stream reads straight from bytes. Parsing fills p's CharStrings dictionary, Subrs
    // and lenIV, which every glyph build below reuses; parsing happens once and is not timed.
    if (Pdf_Stream_openMemory(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), &s) !=
            Res_ok ||
        Type1_parse(nullptr, s, &names, &p) != Res_ok)
        abort();
    // Each call builds every glyph from scratch, so path creation, finishing and destruction are
    // part of the engine's time. The side bearing and advance outputs are discarded.
    compare(state, bytes, [&]() {
        for (uint32_t i = 0; i < p.charStrings.count; i++) {
            NameDictEntry *e = NameDict_at(&p.charStrings, i);
            GlyphPath *o = nullptr;
            int32_t sb = 0, adv = 0;
            if (GlyphPath_create(&o, GlyphPath_kindCodes) != Res_ok ||
                Type1_buildGlyph(o, p.subrs, p.subrCount, e->data, e->length, &sb, &adv, p.lenIV) !=
                    Res_ok ||
                GlyphPath_finish(o) != Res_ok)
                abort();
            GlyphPath_destroy(o);
        }
        return size_t(p.charStrings.count);
    });
    // The parser is freed and the stream closed only after compare returns, because the lambda
    // reads p; the heap closes last.
    Type1_freeParser(&p);
    (void)ByteStream_close(s);
    TestHeap_close(&heap);
}
BENCHMARK(BM_Type1EveryGlyph)->UseManualTime()->Unit(benchmark::kMillisecond);

// Reads n bytes at offset at as one big-endian number. For example, bytes 00 0A at offset 4 with n
// = 2 give 10.
uint32_t be(const std::string &b, size_t at, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; i++)
        v = v << 8 | uint8_t(b[at + i]);
    return v;
}

void BM_CffEveryGlyph(benchmark::State &state)
{
    std::string otf = readFont(otfPath);
    std::string cff;
    // This walks the OpenType table directory: the table count is at offset 4, and 16-byte records
    // start at 12 with tag, checksum, offset and length. For i = 2 the record is at 44, its offset
    // at 52 and its length at 56. Without a 'CFF ' record, cff stays empty and the check below
    // aborts.
    for (uint32_t i = 0, n = be(otf, 4, 2); i < n; i++)
        if (otf.compare(12 + 16 * i, 4, "CFF ") == 0)
            cff = otf.substr(be(otf, 12 + 16 * i + 8, 4), be(otf, 12 + 16 * i + 12, 4));
    TestHeap heap;
    TestHeap_open(&heap, 64u << 20, 0);
    ByteStream *s = nullptr;
    if (cff.empty() || Pdf_Stream_openMemory(reinterpret_cast<const uint8_t *>(cff.data()),
                                             cff.size(), &s) != Res_ok)
        abort();
    CffIndex name, top, strings, gsubrs;
    // Byte 2 of the CFF header is the header size, so the Name INDEX starts there. The Top DICT,
    // String and Global Subr INDEXes each start at the previous one's end, so each must be opened
    // before Cff_indexEnd is taken from it.
    Cff_indexInit(&name, s, uint8_t(cff[2]), cff.size());
    uint64_t a = 0, b = 0;
    CffTopDict *t = nullptr;
    if (Cff_indexOpen(&name) != Res_ok)
        abort();
    Cff_indexInit(&top, s, Cff_indexEnd(&name), cff.size());
    if (Cff_indexOpen(&top) != Res_ok)
        abort();
    Cff_indexInit(&strings, s, Cff_indexEnd(&top), cff.size());
    if (Cff_indexOpen(&strings) != Res_ok)
        abort();
    Cff_indexInit(&gsubrs, s, Cff_indexEnd(&strings), cff.size());
    FontFileEntry *global = nullptr, *local = nullptr, *glyphs = nullptr;
    uint32_t globalCount = 0, localCount = 0, glyphCount = 0;
    // Entry 0 of the Top DICT INDEX is the first font's Top DICT. All global subroutines and
    // CharStrings are read into arrays once, outside the timed loop.
    if (Cff_indexOpen(&gsubrs) != Res_ok || Cff_indexEntryRange(&top, 0, &a, &b) != Res_ok ||
        CffTopDict_create(s, a, b, &t) != Res_ok || CffTopDict_load(t) != Res_ok ||
        Cff_indexReadAll(&gsubrs, Cff_indexBadOffset, &global, &globalCount) != Res_ok ||
        Cff_indexReadAll(CffTopDict_charStrings(t), Cff_indexBadOffset, &glyphs, &glyphCount) !=
            Res_ok)
        abort();
    // Local Subrs are read only when the Private DICT has them. Otherwise local stays null and
    // localCount stays 0.
    if (CffPrivate_subrs(CffTopDict_private(t)) &&
        Cff_indexReadAll(CffPrivate_subrs(CffTopDict_private(t)), Cff_indexBadOffset, &local,
                         &localCount) != Res_ok)
        abort();
    // One context, set from the Private DICT widths and the Top DICT matrix, is shared by every
    // glyph build.
    Type2Context c{};
    CffPrivate_widths(CffTopDict_private(t), &c.defaultWidthX, &c.nominalWidthX);
    for (int i = 0; i < 6; i++)
        c.matrix[i] = CffTopDict_matrix(t)[i];
    c.localSubrs = local;
    c.localCount = localCount;
    c.globalSubrs = global;
    c.globalCount = globalCount;
    // FreeType is given the whole OpenType file, while the engine reads only the extracted CFF
    // table.
    compare(state, otf, [&]() {
        for (uint32_t g = 0; g < glyphCount; g++) {
            GlyphPath *o = nullptr;
            int32_t sb = 0, adv = 0;
            if (GlyphPath_create(&o, GlyphPath_kindCodes) != Res_ok ||
                Type2_buildGlyph(nullptr, o, glyphs[g].data, glyphs[g].length, &c, &sb, &adv) !=
                    Res_ok ||
                GlyphPath_finish(o) != Res_ok)
                abort();
            GlyphPath_destroy(o);
        }
        return size_t(glyphCount);
    });
    // The counts are passed by pointer together with the arrays they describe.
    FontFile_freeEntryArray(global, &globalCount);
    FontFile_freeEntryArray(local, &localCount);
    FontFile_freeEntryArray(glyphs, &glyphCount);
    CffTopDict_destroy(t);
    (void)ByteStream_close(s);
    TestHeap_close(&heap);
}
BENCHMARK(BM_CffEveryGlyph)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
