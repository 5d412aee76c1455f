// Loading HTML: tokenizing and tree building of a generated page of about
// 2 MB (paragraphs, inline formatting, links, lists, tables, comments and
// references), against the plain-text importer loading the same visible
// text in the same run. Goal: the HTML load takes at most 3x the text load.
// The page is also loaded into a document built privately (no tree locks,
// one change for the manager), as translation loads one no view has seen.
// (Layout of HTML documents is not measured yet: it needs the default
// element styles.)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "core/config/config.h"
#include "core/task/eventproc.h"
#include "core/task/task.h"
#include "core/task/timerq.h"
#include "core/task/worker.h"
#include "document/edr/doc.h"
#include "document/edr/handler.h"
#include "document/edr/node.h"
#include "document/import/plaintext.h"
#include "html/docweb.h"
#include "html/parser.h"
#include "platform/url/file.h"
#include "platform/url/url.h"
#include "platform/vfs/romfs.h"
#include "platform/api/engine.h"
#include "platform/vfs/vfs.h"
#include "bench/bench_task.h"
#include "tests/support/test_engine.h"

namespace {

// The body on an engine task, with this benchmark's step budget.
void onEngineTask(TestEngine *e, std::function<void()> fn)
{
    Bench_runOnTask(e, std::move(fn), 100000000);
}

constexpr size_t kPageBytes = 2 << 20;

// The page and its visible text.
void samplePage(std::string *html, std::string *text)
{
    uint32_t state = 12345;
    auto word = [&](std::string *out) {
        state = state * 1103515245u + 12345u;
        size_t length = 2 + (state >> 8) % 8;
        for (size_t i = 0; i < length; i++)
            *out += char('a' + (state >> (i % 16)) % 26);
    };
    *html =
        "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\">\n<html><head><title>Sample</title>"
        "<style>p { margin: 0 }</style></head><body>\n";
    for (int n = 0; html->size() < kPageBytes; n++) {
        std::string para;
        for (int w = 0; w < 40; w++) {
            std::string one;
            word(&one);
            switch (w % 13) {
            case 3: *html += "<b>" + one + "</b> "; break;
            case 7:
                *html +=
                    "<a href=\"page" + std::to_string(n) + ".html#" + one + "\">" + one + "</a> ";
                break;
            case 11:
                *html += one + " &amp; ";
                one += " &";
                break;
            default: *html += one + " "; break;
            }
            para += one + " ";
        }
        *text += para + "\n";
        switch (n % 10) {
        case 0:
            *html += "<!-- paragraph " + std::to_string(n) + " -->\n<p class=\"body\">\n";
            break;
        case 5:
            *html += "<ul><li>one<li>two</ul>\n";
            *text += "one\ntwo\n";
            break;
        case 8:
            *html += "<table><tr><td>cell<td>cell</table>\n";
            *text += "cell cell\n";
            break;
        default: *html += "<p>\n"; break;
        }
    }
    *html += "</body></html>\n";
}

struct Loads {
    TestEngine e{};
    Edr_HandlerDesc html{}, text{};
    std::string page, visible;
    bool ok = false;

    Loads()
    {
        samplePage(&page, &visible);
        TestEngine_open(&e, size_t(512) << 20);
        EngineContext *ctx = e.context;
        if (Html_describe(ctx, &html) || TextDoc_describe(ctx, &text) || Worker_initPool(ctx) ||
            AppMsg_createDispatcher(ctx, &ctx->eventProc) ||
            TimerQ_startThread(ctx, ctx->eventProc))
            return;
        ctx->config = Config_createStore(ctx, u"bench");
        onEngineTask(&e, [&] {
            ok = Edr_App_init(ctx, 0) == 0;
            Config_setIntA(ctx, ctx->config, u"Core", "EnableAutoDetect", 0, 0);
        });
    }

    // One load of bytes with the handler; the document is dropped. With
    // privately, the tree is built as a translation builds a document that
    // nothing shows yet: without tree locks.
    bool load(Edr_HandlerDesc *desc, const std::string &bytes, bool privately = false)
    {
        bool loaded = false;
        onEngineTask(&e, [&] {
            Edr_Doc *doc = nullptr;
            if (Edr_Doc_create(e.context, &doc, nullptr) || Edr_Doc_setHandler(doc, desc))
                return;
            if (privately && !Edr_Doc_beginPrivateBuild(doc)) {
                Edr_Doc_release(doc);
                return;
            }
            VfsHandle *h = nullptr;
            uint32_t accepted = 0;
            if (Vfs_openMemory(e.context, reinterpret_cast<const uint8_t *>(bytes.data()),
                               bytes.size(), 0, Vfs_modeRead | Vfs_modeSeekable, &h,
                               &accepted) == 0)
                loaded = desc->open(e.context, desc, nullptr, h, doc, Edr_Doc_root(doc)) == 0;
            Edr_Doc_endPrivateBuild(doc);
            Edr_Doc_release(doc);
        });
        return loaded;
    }
};

Loads &loads()
{
    static Loads l;
    return l;
}

void BM_HtmlLoad(benchmark::State &state)
{
    Loads &l = loads();
    for (auto _ : state)
        if (!l.ok || !l.load(&l.html, l.page)) {
            state.SkipWithError("the page did not load");
            return;
        }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(l.page.size()));
}
BENCHMARK(BM_HtmlLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same load into a document built privately, as translation builds
// one that no view has seen: inserts, attributes and references take no
// lock and the manager hears of one change. Goal: faster than BM_HtmlLoad.
void BM_HtmlLoadPrivately(benchmark::State &state)
{
    Loads &l = loads();
    for (auto _ : state)
        if (!l.ok || !l.load(&l.html, l.page, true)) {
            state.SkipWithError("the page did not load privately");
            return;
        }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(l.page.size()));
}
BENCHMARK(BM_HtmlLoadPrivately)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TextLoadSameText(benchmark::State &state)
{
    Loads &l = loads();
    for (auto _ : state)
        if (!l.ok || !l.load(&l.text, l.visible)) {
            state.SkipWithError("the text did not load");
            return;
        }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(l.visible.size()));
}
BENCHMARK(BM_TextLoadSameText)->Unit(benchmark::kMillisecond)->UseRealTime();

// Elements nested state.range(0) deep (div, then span): the tree builder's
// work per element must not grow with the depth.
void BM_HtmlLoadNested(benchmark::State &state)
{
    Loads &l = loads();
    const int depth = int(state.range(0));
    std::string page = "<html><body>";
    for (const char *tag : {"div", "span"}) {
        for (int i = 0; i < depth; i++)
            page += std::string("<") + tag + ">";
        page += "x";
        for (int i = 0; i < depth; i++)
            page += std::string("</") + tag + ">";
    }
    page += "</body></html>";
    for (auto _ : state)
        if (!l.ok || !l.load(&l.html, page)) {
            state.SkipWithError("the page did not load");
            return;
        }
    state.SetItemsProcessed(int64_t(state.iterations()) * 2 * depth);
}
BENCHMARK(BM_HtmlLoadNested)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Pages that leave state.range(0) constructs open one after another to the
// end of the input: comments without their end (each ends at its first
// '>'), and raw-text elements (title) without their end tag (each is read
// again as markup after the one before). Goal: the time per construct does
// not grow with their number (the load is linear in the page, not in the
// square of its constructs).
void BM_HtmlLoadUnclosedComments(benchmark::State &state)
{
    Loads &l = loads();
    std::string page = "<p>";
    for (int64_t i = 0; i < state.range(0); i++)
        page += "<!-- a>";
    for (auto _ : state)
        if (!l.ok || !l.load(&l.html, page)) {
            state.SkipWithError("the page did not load");
            return;
        }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_HtmlLoadUnclosedComments)
    ->Arg(5000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_HtmlLoadUnclosedTitles(benchmark::State &state)
{
    Loads &l = loads();
    std::string page;
    for (int64_t i = 0; i < state.range(0); i++)
        page += "<title>";
    for (auto _ : state)
        if (!l.ok || !l.load(&l.html, page)) {
            state.SkipWithError("the page did not load");
            return;
        }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_HtmlLoadUnclosedTitles)
    ->Arg(5000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A page that leaves state.range(0) alike font tags open ("<font
// face=Arial size=2>", never closed) over as many paragraphs: every
// paragraph closes the open fonts and opens them again inside it. Goal:
// the time per paragraph does not grow with the number of fonts (at most
// three alike are opened again, so the tree holds n + 3 m groups and not
// n times m; at 1,000 by 1,000 the whole product does not fit the
// engine's heap).
void BM_HtmlLoadUnclosedFonts(benchmark::State &state)
{
    Loads &l = loads();
    std::string page = "<html><body>";
    for (int64_t i = 0; i < state.range(0); i++)
        page += "<font face=Arial size=2>";
    for (int64_t i = 0; i < state.range(0); i++)
        page += "<p>paragraph";
    page += "</body></html>";
    for (auto _ : state)
        if (!l.ok || !l.load(&l.html, page)) {
            state.SkipWithError("the page did not load");
            return;
        }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_HtmlLoadUnclosedFonts)
    ->Arg(300)
    ->Arg(1000)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// An external text resource of state.range(0) MiB (a style sheet or a
// script a page names) read whole into 16-bit text, 1024 bytes at a time.
// Goal: the time per byte does not grow with the resource's size (the
// text buffer grows by doubling, not by a fixed step copied over and over).
void BM_HtmlFetchResourceText(benchmark::State &state)
{
    Loads &l = loads();
    EngineContext *ctx = l.e.context;
    static bool layer = AlienFile_initLayer(ctx) == 0 && RomFs_createTable(ctx) == 0;
    const std::string path = "/tmp/vexlan_fetch_bench_" + std::to_string(state.range(0)) + ".css";
    {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        const std::string line = "p.c { color: #123456; margin: 1em 2em }\n";
        for (size_t n = 0; n < size_t(state.range(0)) << 20; n += line.size())
            f << line;
    }
    std::u16string name;
    for (char c : "file://root" + path)
        name += char16_t(uint8_t(c));
    bool fetched = layer && l.ok;
    for (auto _ : state) {
        if (!fetched)
            break;
        onEngineTask(&l.e, [&] {
            Edr_Doc *doc = nullptr;
            HtmlParser p;
            fetched = Edr_Doc_create(ctx, &doc, nullptr) == 0;
            if (fetched && (fetched = Html_parserInit(ctx, &p, doc) == 0)) {
                p.charset = CharsetCode_latin1;
                Url *url = Url_new(name.c_str());
                fetched = url && Html_fetchResourceText(&p, url, CharsetCode_latin1) == 0 &&
                          p.fetchedLength >= size_t(state.range(0)) << 20;
                Url_free(url);
                fetched = Html_parserFinish(ctx, &p, 1) == 0 && fetched;
            }
            if (doc)
                Edr_Doc_release(doc);
        });
    }
    std::remove(path.c_str());
    if (!fetched) {
        state.SkipWithError("the resource was not read whole");
        return;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * (state.range(0) << 20));
}
BENCHMARK(BM_HtmlFetchResourceText)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
