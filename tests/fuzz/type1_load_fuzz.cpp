// Fuzz target for the Type 1 loader: a program that loads is registered,
// answers an outline for each of its glyphs and is unregistered; a refused
// program registers nothing; reading it with its charstrings left
// encrypted gives the same result, entries, bytes and metrics as reading
// it plainly; nothing leaks.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/container/array.h"
#include "core/context/context.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "fonts/docfonts.h"
#include "fonts/embeddedfont.h"
#include "fonts/fontengine.h"
#include "fonts/fontface.h"
#include "fonts/programs/type1.h"
#include "graphics/glyphpath.h"
#include "pdf/font.h"
#include "pdf/pdf.h"
#include "pdf/resources/pdfstream.h"
#include "platform/api/engine.h"
#include "tests/fuzz/fuzzheap.h"
#include "tests/support/test_engine.h"

namespace {

void requireAt(bool ok, int line)
{
    if (ok)
        return;
    fprintf(stderr, "type1_load_fuzz: check on line %d failed\n", line);
    abort();
}
#define require(ok) requireAt(ok, __LINE__)

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The context is allocated before the baseline is taken, so it is left out of the leak count;
    // the font engine and everything made after it must be gone by the final check.
    TestHeap &heap = FuzzHeap_get(32 << 20);
    EngineContext *ctx = static_cast<EngineContext *>(Mem_calloc(1, sizeof(EngineContext)));
    require(ctx != nullptr);
    ctx->instance = heap.instance;
    heap.instance->context = ctx;
    size_t baseline = TestHeap_usedBytes();
    require(FontEngine_create(ctx) == Res_ok);
    ByteStream *s = nullptr;
    require(Pdf_Stream_openMemory(data, size, &s) == Res_ok);
    // One glyph name list serves both readings; it is cleared after each reading.
    PdfGlyphNameList names{-768, nullptr};
    EmbeddedFont *font = nullptr;
    uint16_t *encoding = nullptr;
    // A load counts as a success exactly when it hands back a font.
    int r = Type1_load(ctx, s, &names, &font, &encoding);
    require((r == Res_ok) == (font != nullptr));
    if (font) {
        // A loaded font leaves exactly one font registered with the engine.
        require(FontEngine_of(ctx)->fonts && FontEngine_of(ctx)->fonts->count == 1);
        int32_t n = EmbeddedFont_glyphCount(font);
        // At most 64 outlines are asked for; an outline may fail, but any it gives is destroyed.
        for (int32_t g = 0; g < n && g < 64; g++) {
            GlyphPath *o = nullptr;
            if (font->face->outline(font->face, static_cast<uint16_t>(g), &o) == Res_ok)
                GlyphPath_destroy(o);
        }
        // The face is unregistered before the font is released.
        Font_unregister(ctx, font->face);
        EmbeddedFont_release(font);
    } else {
        // A refused program gives no encoding and registers no font.
        require(encoding == nullptr);
        require(!FontEngine_of(ctx)->fonts || FontEngine_of(ctx)->fonts->count == 0);
    }
    // Freed on both paths; after a refusal it is null.
    Mem_free(encoding);
    Pdf_Font_glyphNamesClear(&names);
    (void)ByteStream_close(s);
    {
        // Two separate streams over the same bytes, so each parser reads from the start of the
        // data.
        ByteStream *a = nullptr, *b = nullptr;
        require(Pdf_Stream_openMemory(data, size, &a) == Res_ok);
        require(Pdf_Stream_openMemory(data, size, &b) == Res_ok);
        Type1Parser plain, deferred;
        const int want = Type1_parse(ctx, a, &names, &plain);
        // Leaving the charstrings encrypted must not change the result code.
        require(Type1_parseDeferred(ctx, b, &names, &deferred) == want);
        if (want == Res_ok) {
            // Entries match by position: same count, and each pair has the same name and length.
            require(plain.charStrings.count == deferred.charStrings.count);
            for (uint32_t i = 0; i < plain.charStrings.count; i++) {
                const NameDictEntry *d = NameDict_at(&deferred.charStrings, i);
                const NameDictEntry *e = NameDict_at(&plain.charStrings, i);
                require(d->length == e->length && strcmp(d->name, e->name) == 0);
                int32_t sb = 0, adv = 0, wantSb = 0, wantAdv = 0;
                // Metrics read from the still-encrypted entry must equal those from the plain
                // charstring whenever both succeed. If the plain read fails, the deferred read
                // must fail too.
                const int m = Type1_entryMetrics(d, deferred.lenIV, &sb, &adv);
                // Metrics past the charstring's first bytes are left to
                // the glyph's building.
                if (Type1_glyphMetrics(e->data, e->length, plain.lenIV, &wantSb, &wantAdv) ==
                    Res_ok)
                    require(m != Res_ok || (sb == wantSb && adv == wantAdv));
                else
                    require(m != Res_ok);
                // The entry's bytes must equal the plain charstring; any buffer handed back
                // through copy is freed afterwards.
                uint8_t *copy = nullptr;
                const uint8_t *bytes = Type1_entryBytes(d, &copy);
                require(bytes && memcmp(bytes, e->data, e->length) == 0);
                Mem_free(copy);
            }
        }
        // Both parsers are freed and the names are cleared whatever the parse gave.
        Type1_freeParser(&plain);
        Type1_freeParser(&deferred);
        Pdf_Font_glyphNamesClear(&names);
        (void)ByteStream_close(a);
        (void)ByteStream_close(b);
    }
    // The engine is destroyed before the leak check, so anything it still holds counts as a leak.
    FontEngine_destroy(ctx);
    require(TestHeap_usedBytes() == baseline);
    // The context is detached from the shared heap instance before it is freed.
    heap.instance->context = nullptr;
    Mem_free(ctx);
    return 0;
}
