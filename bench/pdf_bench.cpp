// PDF reader speed:
// - the lexer over 1 MiB of content-stream syntax (numbers, names, strings
//   and operators, as page contents are): bytes per second;
// - opening a file of 20,000 small objects with one classic
//   cross-reference table and resolving every object: objects per second;
// - the page numbers of the 20,000 pages of one Kids array, each asked
//   once, last page first (the links of a contents page): pages per second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/stream/bytestream.h"
#include "pdf/document.h"
#include "pdf/lexer.h"
#include "pdf/page.h"
#include "platform/api/engine.h"
#include "platform/vfs/vfs.h"
#include "tests/support/test_engine.h"

namespace {

// ByteStream over a std::string; base is the first member, so the ByteStream pointer handed to the
// lexer converts back to the MemoryStream.
struct MemoryStream {
    ByteStream base;
    const std::string *data;
    size_t at;

    // Refill routine: hands out the next chunk of at most 4096 bytes, returns its first byte and
    // leaves the rest between readPtr and end; once the data is used up it returns ByteStream_end.
    // E.g. 10,000 bytes give chunks of 4096, 4096 and 1808.
    static int getByte(ByteStream *s)
    {
        MemoryStream *m = reinterpret_cast<MemoryStream *>(s);
        if (m->at >= m->data->size())
            return ByteStream_end;
        size_t n = std::min<size_t>(4096, m->data->size() - m->at);
        const uint8_t *p = reinterpret_cast<const uint8_t *>(m->data->data()) + m->at;
        m->at += n;
        s->readPtr = p + 1;
        s->end = p + n;
        return p[0];
    }
};

// Repeats one formatted line of content operators until the text reaches 1 MiB (1,048,576 bytes);
// the last line takes it a little past that, and the numbers change with i so tokens differ from
// line to line.
std::string contentSyntax()
{
    std::string s;
    for (int i = 0; s.size() < (1u << 20); i++) {
        char line[160];
        snprintf(line, sizeof line,
                 "q %d.5 0 0 %d 72 %d cm BT /F%d 12 Tf (text run %d) Tj ET 0.25 0.5 0.75 rg %d %d "
                 "m %d %d l S "
                 "Q\n",
                 i % 7, i % 11, i % 800, i % 4, i, i, i + 1, i + 2, i + 3);
        s += line;
    }
    return s;
}

void BM_LexContent(benchmark::State &state)
{
    TestHeap heap;
    if (!TestHeap_open(&heap, 64 << 20, 0)) {
        state.SkipWithError("no heap");
        return;
    }
    std::string data = contentSyntax();
    // The lexer is given this zeroed document with only its name table created.
    PdfDoc *doc = static_cast<PdfDoc *>(Mem_calloc(1, sizeof(PdfDoc)));
    (void)Pdf_NameTable_create(&doc->names);
    for (auto _ : state) {
        // Each iteration lexes the whole text from the start through a fresh stream and lexer.
        MemoryStream m{};
        m.base.getByte = MemoryStream::getByte;
        m.data = &data;
        PdfLexer *lx = nullptr;
        (void)Pdf_Lex_create(&lx, &m.base);
        size_t objects = 0;
        for (;;) {
            PdfObj obj{PdfObj_null, {}, nullptr};
            int produced = 0;
            // Lexing stops on an error or when a call produces no object, which is how the end of
            // the data shows; every produced object's contents are freed before the next call.
            if (Pdf_Lex_next(doc, lx, &obj, &produced) != Res_ok || !produced)
                break;
            Pdf_Obj_freeContents(&obj, 0);
            objects++;
        }
        benchmark::DoNotOptimize(objects);
        Pdf_Lex_destroy(lx);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
    Pdf_NameTable_destroy(doc->names);
    Mem_free(doc);
    TestHeap_close(&heap);
}
BENCHMARK(BM_LexContent)->Unit(benchmark::kMillisecond);

// A PDF of count objects with a classic xref table: each entry is 20 bytes (a 10-digit offset,
// generation 00000, n) and is written before its object is appended, so it holds that object's
// start offset.
std::string manyObjects(uint32_t count)
{
    std::string d = "%PDF-1.4\n";
    std::string xref = "xref\n0 " + std::to_string(count + 1) + "\n0000000000 65535 f \n";
    char line[32];
    for (uint32_t n = 1; n <= count; n++) {
        snprintf(line, sizeof line, "%010zu 00000 n \n", d.size());
        xref += line;
        if (n == 1)
            d += "1 0 obj\n<< /Type /Catalog >>\nendobj\n";
        else
            d += std::to_string(n) + " 0 obj\n<< /Type /Thing /N " + std::to_string(n) + " /Next " +
                 std::to_string(n % count + 1) + " 0 R /Box [0 0 612 792] /S (object) >>\nendobj\n";
    }
    // at is the offset of the xref table, written after startxref; /Size counts object 0 too, so
    // 20,000 objects give /Size 20001.
    size_t at = d.size();
    return d + xref + "trailer\n<< /Size " + std::to_string(count + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
}

void BM_OpenAndResolve(benchmark::State &state)
{
    TestHeap heap;
    if (!TestHeap_open(&heap, 64 << 20, 0)) {
        state.SkipWithError("no heap");
        return;
    }
    EngineContext *ctx = static_cast<EngineContext *>(Mem_calloc(1, sizeof(EngineContext)));
    ctx->instance = heap.instance;
    heap.instance->context = ctx;
    const uint32_t count = 20000;
    std::string file = manyObjects(count);
    for (auto _ : state) {
        VfsHandle *h = nullptr;
        uint32_t accepted = 0;
        PdfDoc *doc = nullptr;
        // Each iteration opens the document again from the in-memory file, so parsing the xref is
        // timed along with resolving.
        if (Vfs_openMemory(ctx, reinterpret_cast<const uint8_t *>(file.data()), file.size(), 0,
                           Vfs_modeRead | Vfs_modeSeekable, &h, &accepted) != Res_ok ||
            Pdf_openDocument(nullptr, &doc, h, nullptr, 0) != Res_ok) {
            state.SkipWithError("open failed");
            break;
        }
        for (uint32_t n = 1; n <= count; n++) {
            PdfObj ref{PdfObj_indirect, {}, nullptr};
            // An indirect object pointing at xref entry n, generation 0, resolved in place; the
            // result is not checked.
            ref.value.entry = Pdf_Xref_find(doc, n, 0);
            PdfObj *obj = &ref;
            (void)Pdf_Obj_resolve(doc, &obj);
        }
        Pdf_closeDocument(doc, nullptr);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * count);
    // The instance's context is cleared before ctx is freed, so the heap is not closed holding a
    // freed pointer.
    heap.instance->context = nullptr;
    Mem_free(ctx);
    TestHeap_close(&heap);
}
BENCHMARK(BM_OpenAndResolve)->Unit(benchmark::kMillisecond);

// A file of `pages` pages in one Kids array (objects 3 on), each page
// naming its parent.
std::string flatPages(uint32_t pages)
{
    std::string d = "%PDF-1.4\n";
    // Objects 1 and 2 plus one per page; 20,000 pages give objects up to 20,002 and /Size 20003.
    uint32_t count = pages + 2;
    std::string xref = "xref\n0 " + std::to_string(count + 1) + "\n0000000000 65535 f \n";
    char line[32];
    for (uint32_t n = 1; n <= count; n++) {
        snprintf(line, sizeof line, "%010zu 00000 n \n", d.size());
        xref += line;
        if (n == 1) {
            d += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
        } else if (n == 2) {
            // One Kids array lists every page, from 3 0 R up to pages+2 0 R, so page p is object 2
            // + p.
            d += "2 0 obj\n<< /Type /Pages /Count " + std::to_string(pages) + " /Kids [";
            for (uint32_t p = 0; p < pages; p++)
                d += std::to_string(3 + p) + " 0 R ";
            d += "] >>\nendobj\n";
        } else {
            d += std::to_string(n) +
                 " 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>\nendobj\n";
        }
    }
    size_t at = d.size();
    return d + xref + "trailer\n<< /Size " + std::to_string(count + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
}

void BM_PageNumbersOfOneKidsArray(benchmark::State &state)
{
    TestHeap heap;
    if (!TestHeap_open(&heap, 64 << 20, 0)) {
        state.SkipWithError("no heap");
        return;
    }
    EngineContext *ctx = static_cast<EngineContext *>(Mem_calloc(1, sizeof(EngineContext)));
    ctx->instance = heap.instance;
    heap.instance->context = ctx;
    const uint32_t pages = 20000;
    std::string file = flatPages(pages);
    for (auto _ : state) {
        VfsHandle *h = nullptr;
        uint32_t accepted = 0;
        PdfDoc *doc = nullptr;
        if (Vfs_openMemory(ctx, reinterpret_cast<const uint8_t *>(file.data()), file.size(), 0,
                           Vfs_modeRead | Vfs_modeSeekable, &h, &accepted) != Res_ok ||
            Pdf_openDocument(nullptr, &doc, h, nullptr, 0) != Res_ok) {
            state.SkipWithError("open failed");
            break;
        }
        // Pages are asked last first, from 20,000 down to 1; the index reported for object 2 + p
        // must equal p, so the numbering is 1-based.
        for (uint32_t p = pages; p >= 1; p--) {
            PdfObj ref{PdfObj_indirect, {}, nullptr};
            ref.value.entry = Pdf_Xref_find(doc, 2 + p, 0);
            PdfObj *page = &ref;
            uint32_t number = 0;
            if (Pdf_Obj_resolve(doc, &page) != Res_ok ||
                Pdf_Page_indexOf(doc, page, &number) != Res_ok || number != p) {
                state.SkipWithError("wrong page number");
                break;
            }
        }
        Pdf_closeDocument(doc, nullptr);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * pages);
    heap.instance->context = nullptr;
    Mem_free(ctx);
    TestHeap_close(&heap);
}
BENCHMARK(BM_PageNumbersOfOneKidsArray)->Unit(benchmark::kMillisecond);

} // namespace
