// The heap a very large web page needs: a single-page manual of about 8 MB
// (sections of headings, paragraphs with code and links, argument lists,
// highlighted code blocks with a span a token, small tables and a floated
// checkbox whose background picture arrives after the first layout pass, so
// that the page is laid out a second time beside the layout it shows) is
// drawn by docrender as a whole process, 800 x 600 on the viewer's screen.
//
// Counters: min_heap_MiB, the smallest --heap (in steps of 4 MiB) with
// which the page is not cut for want of memory (it is then laid out to
// its whole length, or down to the end of layout's coordinate range when
// it is longer than that, with display items for all of it or, when they
// do not fit, only for its top); min_heap_cut_MiB, the smallest with
// which it draws at all (cut where memory ran low, when the heap is below
// the first); default_heap_ok, 1 when it draws in the engine's default
// heap, default_heap_whole, 1 when it draws whole there, cut neither for
// memory nor at the layout limit (goal: 1), and default_heap_top_only, 1
// when there it keeps display items only for its top; layout_limit, 1 when even at 256 MiB
// the page is cut at the layout limit, so that no heap draws it whole;
// seconds_min and seconds_256, the drawing's time at the smallest heap and
// at 256 MiB; peak_MiB, the process's peak resident memory at 256 MiB;
// page_MB, the page's size. The files are
// written to a temporary folder first and removed at the end. A second
// benchmark gives the same figures for a real manual of that kind. Last
// run: min_heap_MiB 136, min_heap_cut_MiB 68, layout_limit 0 (it fits
// layout's coordinate range; its tree is heavier than the real manual's:
// in the default heap it still runs out of memory).
#include <benchmark/benchmark.h>

#include "bench/toolrun.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

extern char **environ;

namespace {

constexpr size_t kPageBytes = size_t(8) << 20;

// One section of the manual; n makes its names and texts its own.
void bigPageSection(std::string &s, int n)
{
    std::string k = std::to_string(n);
    s += "<section><h3 id=\"api_item_" + k + "\">item.method" + k +
         "(options)</h3>\n<div class=\"api_metadata\">\n<span>Added in: v" + k +
         ".0</span>\n</div>\n";
    s += "<p>Calls the <code>method" + k + "</code> of the <a href=\"#api_item_" + k +
         "\"><code>item</code></a> with the options given, and returns a " +
         "<a href=\"#types\" class=\"type\">&lt;Promise&gt;</a> that settles when the work " +
         "is done. See <a href=\"#more\">the notes</a> for details.</p>\n";
    s += "<ul>\n";
    for (int i = 0; i < 4; i++)
        s += "<li><code>option" + std::to_string(i) +
             "</code> <a href=\"#types\" class=\"type\">&lt;string&gt;</a> What the option " +
             "sets. <strong>Default:</strong> <code>'none'</code>.</li>\n";
    s += "</ul>\n";
    s += "<pre><code class=\"language-js\">";
    for (int i = 0; i < 4; i++)
        s += "<span class=\"hljs-keyword\">const</span> value" + std::to_string(i) +
             " = <span class=\"hljs-title function_\">method" + k +
             "</span>(<span class=\"hljs-string\">'text'</span>, <span " +
             "class=\"hljs-number\">" + std::to_string(i) + "</span>);\n";
    s += "</code></pre>\n";
    s += "<table>\n<tbody>\n<tr><th>Version</th><th>Changes</th></tr>\n"
         "<tr><td>v" +
         k + ".1</td><td>The option was added.</td></tr>\n</tbody>\n</table>\n";
    if (n % 4 == 0)
        s += "<input class=\"js-flavor-toggle\" type=\"checkbox\" checked>\n";
    s += "</section>\n";
}

std::string bigPageHtml()
{
    std::string s = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                    "<title>Manual</title>\n<link rel=\"stylesheet\" href=\"style.css\">\n"
                    "</head>\n<body>\n<div id=\"content\">\n<h1>Manual</h1>\n";
    for (int n = 0; s.size() < kPageBytes; n++)
        bigPageSection(s, n);
    s += "</div>\n</body>\n</html>\n";
    return s;
}

const char kStyle[] =
    "body { font-family: sans-serif; margin: 0 20px; }\n"
    "code { background-color: #f2f2f2; padding: 1px 3px; }\n"
    "pre code { background-color: transparent; padding: 0; }\n"
    "pre { background-color: #222; color: #eee; padding: 8px; }\n"
    ".hljs-keyword { color: #c7a0f0; } .hljs-string { color: #a0e0a0; }\n"
    ".hljs-number { color: #f0c080; } .function_ { color: #80c0f0; }\n"
    ".api_metadata { font-size: 85%; border-left: 4px solid #888; padding-left: 6px; }\n"
    ".type { color: #060; }\n"
    "table { border-collapse: collapse; } td, th { border: 1px solid #aaa; padding: 2px; }\n"
    ".js-flavor-toggle { float: right; width: 142px; height: 20px;"
    " background-image: url(toggle.svg); background-size: contain; }\n";

const char kToggle[] = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"142\" height=\"20\">"
                       "<rect width=\"142\" height=\"20\" rx=\"4\" fill=\"#4a4\"/></svg>\n";

bool bigPageWrite(const std::string &path, const std::string &bytes)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

struct BigPageFixture {
    std::string dir;
    size_t pageBytes = 0;
    bool ok = false;

    BigPageFixture()
    {
        const char *tmp = getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/bigpage_bench.XXXXXX";
        if (!mkdtemp(tmpl.data()))
            return;
        dir = tmpl;
        std::string html = bigPageHtml();
        pageBytes = html.size();
        ok = bigPageWrite(page(), html) && bigPageWrite(dir + "/style.css", kStyle) &&
             bigPageWrite(dir + "/toggle.svg", kToggle);
    }
    ~BigPageFixture()
    {
        for (const char *name :
             {"/page.html", "/style.css", "/toggle.svg", "/page.png", "/page.err"})
            unlink((dir + name).c_str());
        if (!dir.empty())
            rmdir(dir.c_str());
    }
    std::string page() const
    {
        return dir + "/page.html";
    }
};

struct BigPageRun {
    bool ok = false;
    bool cut = false;      // drawn only as far as the heap allowed (said on stderr)
    bool limitCut = false; // drawn only down to the end of layout's coordinate range
    // Laid out whole but with display items only for its top (said on
    // stderr): what is drawn there is what a roomy heap draws.
    bool windowed = false;
    double seconds = 0;
    double cpuSeconds = 0;
    double peakMiB = 0;
};

// docrender on the page with a heap of heapMiB (0: the default), as a
// whole process: whether it drew, whether it was cut for want of memory,
// its time and its peak resident memory.
BigPageRun bigPageRenderFile(const BigPageFixture &f, const std::string &page, int heapMiB)
{
    BigPageRun r;
    const std::string png = f.dir + "/page.png";
    std::string heap = std::to_string(heapMiB);
    const char *argv[] = {VEXLAN_DOCRENDER, page.c_str(), "--page",     "1",
                          "--size",         "800x600",    "--screen",   "--out",
                          png.c_str(),      "--heap",     heap.c_str(), nullptr};
    if (heapMiB == 0)
        argv[9] = nullptr;
    const std::string err = f.dir + "/page.err";
    const ToolRun run = Bench_runTool(argv, err.c_str());
    r.ok = run.ok;
    if (FILE *e = fopen(err.c_str(), "rb")) {
        std::string text(4096, '\0');
        text.resize(fread(text.data(), 1, text.size(), e));
        fclose(e);
        r.cut = text.find("cut where memory ran low") != std::string::npos;
        r.limitCut = text.find("cut at the layout limit") != std::string::npos;
        r.windowed = text.find("only its top part is drawn") != std::string::npos;
    }
    r.seconds = run.seconds;
    r.cpuSeconds = run.cpuSeconds;
    r.peakMiB = run.peakMiB;
    return r;
}

BigPageRun bigPageRender(const BigPageFixture &f, int heapMiB)
{
    return bigPageRenderFile(f, f.page(), heapMiB);
}

// The smallest heap (in steps of 4 MiB, at most 256) in which docrender
// draws the page (not cut for memory, or also cut when cutOk), found by
// halving, and the run at that heap; 0 when it is cut for memory even at
// 256 MiB (roomy then holds the failed run). A cut at the layout limit
// does not depend on the heap and counts as drawn here.
int bigPageMinHeap(const BigPageFixture &f, const std::string &page, bool cutOk, BigPageRun *roomy,
                   BigPageRun *atMin)
{
    *roomy = bigPageRenderFile(f, page, 256);
    if (!roomy->ok || roomy->cut)
        return 0;
    int low = 4, high = 256;
    *atMin = *roomy;
    while (high - low > 4) {
        int mid = (low + high) / 2 / 4 * 4;
        BigPageRun r = bigPageRenderFile(f, page, mid);
        if (r.ok && (cutOk || !r.cut)) {
            high = mid;
            *atMin = r;
        } else {
            low = mid;
        }
    }
    return high;
}

void BM_BigPageHeap(benchmark::State &state)
{
    static BigPageFixture f;
    if (!f.ok) {
        state.SkipWithError("the page could not be written");
        return;
    }
    for (auto _ : state) {
        BigPageRun roomy, atHigh, atCut;
        int high = bigPageMinHeap(f, f.page(), false, &roomy, &atHigh);
        if (!high) {
            state.SkipWithError("the page does not draw at 256 MiB");
            return;
        }
        int cutHigh = bigPageMinHeap(f, f.page(), true, &roomy, &atCut);
        BigPageRun byDefault = bigPageRender(f, 0);
        state.SetIterationTime(roomy.seconds);
        state.counters["min_heap_MiB"] = high;
        state.counters["min_heap_cut_MiB"] = cutHigh;
        state.counters["default_heap_ok"] = byDefault.ok ? 1 : 0;
        state.counters["default_heap_whole"] =
            byDefault.ok && !byDefault.cut && !byDefault.limitCut ? 1 : 0;
        state.counters["default_heap_top_only"] = byDefault.ok && byDefault.windowed ? 1 : 0;
        state.counters["layout_limit"] = roomy.limitCut ? 1 : 0;
        state.counters["seconds_min"] = atHigh.seconds;
        state.counters["seconds_256"] = roomy.seconds;
        state.counters["peak_MiB"] = roomy.peakMiB;
        state.counters["page_MB"] = double(f.pageBytes) / 1e6;
    }
}
BENCHMARK(BM_BigPageHeap)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// The same figures for the real single-page manual when the machine has it
// (BIGPAGE_MANUAL names another file): min_heap_MiB, min_heap_cut_MiB,
// default_heap_ok, default_heap_whole, layout_limit, seconds_256 and
// cpu_seconds_256 (the drawing's wall and processor time at 256 MiB),
// peak_MiB.
//
// Where the heap goes (the nodejs manual, docrender --page 1 --size 480x640
// --heap 108, a census of live blocks by allocation site at the peak of its
// layout down to the layout limit): 106.5 MiB in 936,000 blocks, 47.3 MiB
// of tree (text nodes 20.1, element groups 16.4, widgets 5.8, links 4.4)
// and 58.6 MiB of layout (text items 36.3, boxes 13.7, table records 5.1,
// list markers 2.7); 12.6 MiB of the whole are size words and rounding.
// The manual is a little longer than layout's coordinate range, so no heap
// draws it whole (layout_limit 1): from 108 MiB at 4 MiB steps (107 at
// 1 MiB steps, 108 with --screen) it is cut at the layout limit only, with
// all its display items. In a heap that tight the first layout pass runs
// out of memory, is dropped and the page is laid out again. Below it the
// page is laid out a last time keeping display items only for its top,
// down to the layout limit from 61 MiB at 1 MiB steps (64 at 4 MiB steps,
// the default heap among them: default_heap_top_only 1); below that it is
// also cut where memory ran low, from 54 MiB (56 with --screen, 56 at
// 4 MiB steps). Last run: min_heap_MiB 64, min_heap_cut_MiB 56,
// default_heap_ok 1, default_heap_whole 0, default_heap_top_only 1,
// layout_limit 1 (before display items were kept for the top only:
// min_heap_MiB 108, and in the default heap only the first 16% or so of
// the page was drawn, cut where memory ran low).
void BM_BigPageManual(benchmark::State &state)
{
    static BigPageFixture f;
    const char *named = getenv("BIGPAGE_MANUAL");
    const std::string page = named && *named ? named : "/usr/share/doc/nodejs/api/all.html";
    if (!f.ok || access(page.c_str(), R_OK) != 0) {
        state.SkipWithError("no manual to draw");
        return;
    }
    for (auto _ : state) {
        BigPageRun roomy, atMin, atCut;
        int minHeap = bigPageMinHeap(f, page, false, &roomy, &atMin);
        if (!minHeap) {
            state.SkipWithError("the manual does not draw at 256 MiB");
            return;
        }
        int cutHeap = bigPageMinHeap(f, page, true, &roomy, &atCut);
        BigPageRun byDefault = bigPageRenderFile(f, page, 0);
        state.SetIterationTime(roomy.seconds);
        state.counters["min_heap_MiB"] = minHeap;
        state.counters["min_heap_cut_MiB"] = cutHeap;
        state.counters["default_heap_ok"] = byDefault.ok ? 1 : 0;
        state.counters["default_heap_whole"] =
            byDefault.ok && !byDefault.cut && !byDefault.limitCut ? 1 : 0;
        state.counters["default_heap_top_only"] = byDefault.ok && byDefault.windowed ? 1 : 0;
        state.counters["layout_limit"] = roomy.limitCut ? 1 : 0;
        state.counters["seconds_256"] = roomy.seconds;
        state.counters["cpu_seconds_256"] = roomy.cpuSeconds;
        state.counters["peak_MiB"] = roomy.peakMiB;
    }
}
BENCHMARK(BM_BigPageManual)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
