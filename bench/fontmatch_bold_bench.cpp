// Bold font lists: a document may ask for thousands of bold lists (one per
// styled run). Each bold match gives the regular font packs among its
// candidates, the language defaults always among them, a synthetic bold
// copy that the engine keeps among its known faces. BM_BoldMatches makes
// range(0) bold matches over 40 known faces, one of them a font pack that
// is the language default; the "registered" counter is the number of
// copies the engine was handed (goal: 1, whatever the count) and the time
// per match should stay flat as the count grows.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fonts/fontface.h"
#include "fonts/fontmatch.h"
#include "fonts/fontsupport.h"
#include "tests/support/test_engine.h"

namespace {

// The engine's side of the match: the known faces, to which the copies it
// registers are added, as the font catalogue does.
struct BenchEngine {
    std::vector<FontFace *> known;
    std::vector<FontFace *> copies;
    FontMatchContext context{};
};

BenchEngine *benchEngineOf(FontMatchContext *c)
{
    return static_cast<BenchEngine *>(c->owner);
}

void benchRefresh(FontMatchContext *c)
{
    BenchEngine *e = benchEngineOf(c);
    c->known = e->known.data();
    c->knownCount = uint32_t(e->known.size());
}

int benchPrepare(FontMatchContext *c)
{
    benchRefresh(c);
    c->knownReady = 1;
    return Css_fontLanguageDefaults(c);
}

int benchRegister(FontMatchContext *c, FontFace *copy)
{
    BenchEngine *e = benchEngineOf(c);
    e->known.push_back(copy);
    e->copies.push_back(copy);
    benchRefresh(c);
    return 0;
}

int benchDerive(FontMatchContext *, const char *, FontFace *, FontFace **out)
{
    *out = nullptr;
    return 0;
}

void benchRelease(FontMatchContext *, FontFace *) {}

const FontMatchOps benchOps = {benchPrepare, benchRegister, benchDerive, benchRelease};

} // namespace

static void BM_BoldMatches(benchmark::State &state)
{
    TestHeap heap;
    TestHeap_open(&heap, 256 << 20, 0);
    const int64_t n = state.range(0);
    std::vector<std::string> names;
    for (int i = 0; i < 40; i++)
        names.push_back(i == 39 ? "Pack:unicode" : "Face " + std::to_string(i));
    size_t registered = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<FontFace> faces(names.size());
        BenchEngine e;
        for (size_t i = 0; i < names.size(); i++) {
            faces[i] = FontFace{};
            faces[i].name = const_cast<char *>(names[i].c_str());
            faces[i].refCount = 1;
            faces[i].styleWord = 3;
            faces[i].kind = i == 39 ? uint32_t(FontFace_kindFontPack) : 46u;
            e.known.push_back(&faces[i]);
        }
        e.context.ops = &benchOps;
        e.context.owner = &e;
        state.ResumeTiming();
        const char *family[] = {"Face 7"};
        for (int64_t i = 0; i < n; i++) {
            FontFace *c[FontMatch_maxCandidates];
            uint32_t count = 0;
            FontFace *extra = nullptr;
            int rc = Css_fontMatchFamilies(nullptr, &e.context, family, 1, 6, c, &count, nullptr,
                                           &extra);
            benchmark::DoNotOptimize(rc);
            Css_fontListRelease(&e.context, c, count, extra);
        }
        state.PauseTiming();
        registered = e.copies.size();
        for (FontFace *copy : e.copies)
            Font_faceRelease(copy);
        state.ResumeTiming();
    }
    state.counters["registered"] = double(registered);
    state.SetItemsProcessed(state.iterations() * n);
    TestHeap_close(&heap);
}
BENCHMARK(BM_BoldMatches)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);
