// What the command-line tools over the headless host share: driving the
// engine's timer until a condition holds, spotting the open-failure and
// out-of-memory alerts, hearing the translation's failure report,
// explaining why a path could not be loaded, passing on the document's
// warnings, reading the heap size option, and file URLs of paths.
#pragma once

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sched.h>
#include <strings.h>

#include <sys/stat.h>
#include <unistd.h>

#include "core/config/config.h"
#include "core/context/context.h"
#include "core/task/eventproc.h"
#include "document/edr/docmsg.h"
#include "graphics/codecs/png.h"
#include "core/result.h"
#include "host/headless/headless.h"
#include "office/powerpoint/ppt.h"
#include "office/zip/zipvfs.h"
#include "pdf/document.h"
#include "platform/api/appqueue.h"
#include "platform/api/engine.h"
#include "platform/url/file.h"
#include "spreadsheet/reader/biff.h"
#include "spreadsheet/reader/excelopen.h"

namespace toolhost {

// Timer firings allowed for one wait before a tool gives up.
constexpr int fireLimit = 200000;
// The host alert of a document that could not be opened or read.
constexpr int32_t alertOpenFailed = 0x10002;
// The host alert of an open that ran out of engine memory.
constexpr int32_t alertNoMemory = 0x10006;

// Fires the engine timer until done() or the limit; false when it gave up
// or the engine went away. The tools run the engine on their own thread
// alone: an engine with nothing armed is idle, and nothing in it changes
// until the tool sends it something, so waiting longer cannot help.
template <typename Done> bool drive(HostContext *host, Done done)
{
    for (int i = 0; i < fireLimit && !done(); i++) {
        if (!host->instance)
            return false;
        if (!Headless_fireTimer(host))
            break;
    }
    return done();
}

// Gives the engine up to `rounds` timer firings, fewer when it goes idle
// sooner (nothing armed: more rounds would change nothing).
inline void runRounds(HostContext *host, int rounds)
{
    for (int i = 0; i < rounds && host->instance; i++)
        if (!Headless_fireTimer(host))
            return;
}

inline bool alertSeen(HostContext *host, int32_t code)
{
    for (int i = 0; i < Headless_alertCount(host); i++)
        if (Headless_alert(host, i) == code)
            return true;
    return false;
}

// The load-status alerts of a translation that failed: nothing took the
// file (0x10000), no data (0x10001), refused (0x10004).
constexpr int32_t alertNothingTookIt = 0x10000;
constexpr int32_t alertNoData = 0x10001;
constexpr int32_t alertRefused = 0x10004;

inline bool openAlertSeen(HostContext *host)
{
    return alertSeen(host, alertOpenFailed) || alertSeen(host, alertNoMemory) ||
           alertSeen(host, alertNothingTookIt) || alertSeen(host, alertNoData) ||
           alertSeen(host, alertRefused);
}

// The engine ran out of memory somewhere on the way (opening, translating
// a page, laying out): what was loaded is then short of the document, and
// a tool must not present it as the whole.
inline bool outOfMemory(HostContext *host)
{
    return alertSeen(host, alertNoMemory);
}

// What the tools say when the engine's heap was too small.
constexpr const char *noMemoryAdvice =
    "the engine ran out of memory (a larger --heap MiB may help)";

// The largest heap the --heap option takes, in MiB.
constexpr long maxHeapMiB = 65536;

// Reads the value of --heap: a whole number of MiB from 1 to maxHeapMiB.
// *bytes receives the size in bytes; false for anything else.
inline bool parseHeapMiB(const char *text, size_t *bytes)
{
    char *end = nullptr;
    errno = 0;
    long v = strtol(text, &end, 10);
    if (!*text || *end || errno || v < 1 || v > maxHeapMiB)
        return false;
    *bytes = size_t(v) << 20;
    return true;
}

// On the application thread: documents opened afterwards load page by
// page, as the viewer's single-page loading does (the "page.on.demand"
// setting of the document model).
struct PageOnDemandCall {
    int done;
};

inline void setPageOnDemand(EngineInstance *instance, void *arg)
{
    PageOnDemandCall *call = static_cast<PageOnDemandCall *>(arg);
    EngineContext *ctx = instance ? instance->context : nullptr;
    if (ctx && ctx->config)
        Config_setIntA(ctx, ctx->config, u"eDR", "page.on.demand", 1, 0);
    call->done = 1;
}

// Switches page-by-page loading on for the documents the tool opens: a
// plain text counts its pages and builds the first, a PDF translates its
// first page, and every other page is built when it is asked for. False
// when the engine did not take the call.
inline bool usePagesOnDemand(HostContext *host)
{
    PageOnDemandCall call{};
    if (!host->instance || App_postCall(host->instance, setPageOnDemand, &call, nullptr) != 0)
        return false;
    return drive(host, [&] { return call.done != 0; });
}

// Keeps the process, and the threads it starts from now on, on the CPU
// it runs on. The engine gives each task a thread of its own but runs one
// thread at a time, handing a baton from one to the next; a tool hands it
// over a dozen times for every page it prints. Threads spread over several
// CPUs made each hand-over a wake-up on another CPU, and those wake-ups
// cost the tools most of their time; on one CPU a hand-over is a plain
// switch. A system that refuses the setting leaves the threads where the
// scheduler puts them, which only costs time.
inline void keepToOneCpu()
{
    int cpu = sched_getcpu();
    if (cpu < 0 || cpu >= CPU_SETSIZE)
        return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    (void)sched_setaffinity(0, sizeof set, &set);
}

// The archives a path runs through as the engine reads it: each ".zip"
// (in any case) that a "/" follows.
inline unsigned archiveLevels(const char *path)
{
    unsigned levels = 0;
    for (const char *p = path; (p = strchr(p, '.')) != nullptr; p++)
        if (!strncasecmp(p, ".zip/", 5))
            levels++;
    return levels;
}

// Why a path cannot be loaded, as far as the file system tells; a path
// through more archives inside archives than the engine opens is refused
// by that bound, which the reason names.
inline std::string reasonFor(const char *path)
{
    struct stat st;
    if (stat(path, &st) != 0) {
        int error = errno;
        unsigned levels = archiveLevels(path);
        if (levels > ZipVfs_maxNesting)
            return "it lies " + std::to_string(levels) +
                   " archives deep (zip archives inside zip archives), and archives are opened "
                   "at most " +
                   std::to_string(unsigned(ZipVfs_maxNesting)) + " deep";
        return strerror(error);
    }
    if (S_ISDIR(st.st_mode))
        return "it is a directory";
    if (access(path, R_OK) != 0)
        return strerror(errno);
    return "the engine could not read it as a document";
}

// A pipe, socket or device named as the document: reading one may block
// for ever (a pipe with no writer) and the engine reads only regular files,
// so the tools refuse it before anything opens it. True, with the reason
// said on stderr, for such a path; paths the file system does not know
// (a page inside an archive, a built-in file) are left to the engine.
inline bool refuseSpecialFile(const char *tool, const char *path)
{
    struct stat st;
    if (stat(path, &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))
        return false;
    fprintf(stderr, "%s: cannot open %s: it is not a regular file\n", tool, path);
    return true;
}

// The path made absolute from the working directory: the engine reads a
// path as its user typed it, from the file system's root.
inline std::string absolutePath(const char *path)
{
    if (path[0] == '/')
        return path;
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd))
        return path;
    return std::string(cwd) + "/" + path;
}

// The first failure report of a translation: its kind and the engine's
// error code.
struct LoadReport {
    int seen;
    int32_t kind;
    int32_t code;
    int listening;
    int done;
};

inline void onLoadReport(EngineContext *, EventProcMsg *msg, void *context, int *)
{
    LoadReport *r = static_cast<LoadReport *>(context);
    const EventProcDocMsg *m = static_cast<const EventProcDocMsg *>(msg->payload);
    if (msg->kind != 0 || !m || r->seen)
        return;
    r->seen = 1;
    r->kind = m->code;
    r->code = int32_t(m->word);
}

// On the application thread: starts or stops listening for reports.
inline void toggleLoadReports(EngineInstance *instance, void *arg)
{
    LoadReport *r = static_cast<LoadReport *>(arg);
    EngineContext *ctx = instance ? instance->context : nullptr;
    if (ctx && ctx->eventProc) {
        if (!r->listening)
            r->listening = EventProc_addListener(ctx, ctx->eventProc, 0, onLoadReport, r) == 0;
        else if (EventProc_removeListener(ctx->eventProc, 0, onLoadReport, r) == 0)
            r->listening = 0;
    }
    r->done = 1;
}

// Starts (or, when listening, stops) hearing the failure report of the
// next translation; false when the engine did not take the call.
inline bool listenForLoadReport(HostContext *host, LoadReport *report)
{
    report->done = 0;
    if (!host->instance || App_postCall(host->instance, toggleLoadReports, report, nullptr) != 0)
        return false;
    return drive(host, [&] { return report->done != 0; });
}

// Hears the failure report of the next translation while it lives: the
// listener starts at once and stops when stop() is called or the object
// goes, so that no way out of the caller leaves it behind. The report lives
// on the C++ heap: when the engine does not take the stop (or a call of
// it never ran) the listener may still write into the report, which is
// then left to the end of the process rather than freed under it.
class LoadReportListener {
  public:
    explicit LoadReportListener(HostContext *toolHost) : host(toolHost), report(new LoadReport{})
    {
        // Without the report a failure is still said, only without the engine's
        // reason.
        (void)listenForLoadReport(host, report);
    }
    ~LoadReportListener()
    {
        stop();
        if (report->done && !report->listening)
            delete report;
    }
    LoadReportListener(const LoadReportListener &) = delete;
    LoadReportListener &operator=(const LoadReportListener &) = delete;
    void stop()
    {
        // A stop the engine does not take leaves the report to the listener
        // (see above); an engine that is gone writes nothing more.
        if (report->listening)
            (void)listenForLoadReport(host, report);
    }
    LoadReport &get()
    {
        return *report;
    }

  private:
    HostContext *host;
    LoadReport *report;
};

// Whether an engine error is the image store's or a picture decoder's:
// the picture's data are damaged, cut short or of a kind no decoder reads.
inline bool isPictureError(int32_t code)
{
    struct Range {
        int32_t first, last;
    };
    static constexpr Range ranges[] = {
        {0x1C00, 0x1C15}, // image store and codec interface
        {0x1E00, 0x1E07}, // BMP
        {0x1F00, 0x1F02}, // WBMP
        {0x2201, 0x2207}, // GIF
        {0x2301, 0x2302}, // JPEG
        {0x2701, 0x2705}, // PNG
    };
    for (const Range &r : ranges)
        if (code >= r.first && code <= r.last)
            return true;
    return false;
}

// Whether an engine error says that the document is encrypted: a Word file
// with its encryption flag, a workbook with a FILEPASS record or an
// encrypted presentation. None of these readers takes a password.
inline bool isEncryptedError(int32_t code)
{
    return code == Res_wordEncrypted || code == Res_excelEncrypted || code == Res_pptEncrypted;
}

// "error N" with the result code's name when the engine's list has it
// ("error 5973 pdfEncryption"), for messages that report an engine error.
inline std::string errorLabel(int32_t code)
{
    std::string label = "error " + std::to_string(code);
    if (const char *name = Result_name(code))
        label += std::string(" ") + name;
    return label;
}

// errorLabel followed by what the code means, for a message that has no
// other words for the failure ("error 13 notFound: not found").
inline std::string errorMeaning(int32_t code)
{
    std::string label = errorLabel(code);
    const char *text = Result_text(code);
    const char *name = Result_name(code);
    if (text && (!name || strcmp(text, name) != 0))
        label += std::string(": ") + text;
    return label;
}

// Why an open failed: memory, what the document's reader said, or what
// the file system tells.
inline std::string openFailure(HostContext *host, const char *path,
                               const LoadReport *report = nullptr)
{
    if (alertSeen(host, alertNoMemory))
        return noMemoryAdvice;
    if (report && report->seen) {
        if (const char *text = Pdf_errorText(report->code))
            return std::string(text) + " (" + errorLabel(report->code) + ")";
        if (isEncryptedError(report->code))
            return "the document is encrypted (" + errorLabel(report->code) + ")";
        if (const char *text = Excel_openErrorText(report->code))
            return std::string("the document is ") + text + " (" + errorLabel(report->code) + ")";
        if (const char *text = Ppt_openErrorText(report->code))
            return std::string("the document is ") + text + " (" + errorLabel(report->code) + ")";
        // A Word file of a version the reader does not read (Word for
        // Windows 1 or 2, or an unknown version word).
        if (report->code == Res_wordNotWord)
            return "unsupported format: a Word file older than Word 6 (" +
                   errorLabel(report->code) + ")";
        // A picture refused for its size on purpose: the bounds are named.
        if (report->code == Res_pngTooLarge) {
            static_assert(Png_maxSide == 32767 && Png_maxPixels == 64ull << 20 &&
                              Png_maxInflated == 512ull << 20,
                          "the text names the bounds");
            return "the picture is too large: a PNG picture is read up to 32,767 pixels a "
                   "side, 67,108,864 pixels in all and 512 MiB of image data (error 0x2706)";
        }
        if (isPictureError(report->code)) {
            char code[16];
            snprintf(code, sizeof code, "%#x", unsigned(report->code));
            return std::string("damaged or unsupported picture (error ") + code + ")";
        }
    }
    return reasonFor(path);
}

// Prints each warning line the engine wrote to its debug channel ("PDF
// warning: TEXT", "Excel warning: TEXT", "Layout warning: TEXT") to stderr as "TOOL: warning:
// TEXT", once each, in the order written.
inline void printWarnings(HostContext *host, const char *tool)
{
    static constexpr const char *prefixes[] = {
        "PDF warning: ", "Excel warning: ", "Layout warning: "};
    const char *text = Headless_debugText(host);
    std::string seen;
    for (const char *line = text; line && *line;) {
        const char *end = strchr(line, '\n');
        size_t length = end ? size_t(end - line) : strlen(line);
        for (const char *prefix : prefixes) {
            size_t n = strlen(prefix);
            if (length < n || strncmp(line, prefix, n) != 0)
                continue;
            std::string warning(line + n, length - n);
            if (seen.find("\n" + warning + "\n") == std::string::npos) {
                fprintf(stderr, "%s: warning: %s\n", tool, warning.c_str());
                seen += "\n" + warning + "\n";
            }
        }
        line = end ? end + 1 : nullptr;
    }
}

// The file a command-line argument names: a path as it is, or a file URL
// ("file:///dir/a%20b.doc", "file://localhost/...") as the path it stands
// for, its %XX escapes decoded. An argument that is not a file URL, or one
// whose escapes are broken, is taken as a path.
inline std::string localPath(const char *arg)
{
    static constexpr char scheme[] = "file://";
    if (strncasecmp(arg, scheme, sizeof scheme - 1) != 0)
        return arg;
    const char *p = arg + sizeof scheme - 1;
    if (!strncasecmp(p, "localhost/", 10))
        p += 9;
    if (*p != '/')
        return arg;
    std::string path;
    for (; *p; p++) {
        if (*p != '%') {
            path += *p;
            continue;
        }
        auto hex = [](char c) {
            if (c >= '0' && c <= '9')
                return c - '0';
            if (c >= 'a' && c <= 'f')
                return c - 'a' + 10;
            return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        };
        int hi = hex(p[1]), lo = hi < 0 ? -1 : hex(p[2]);
        if (hi < 0 || lo < 0 || (hi == 0 && lo == 0))
            return arg;
        path += char(hi << 4 | lo);
        p += 2;
    }
    return path;
}

// The absolute path as a file URL of the file system's root.
inline std::string fileUrl(const char *path)
{
    return "file://root" + absolutePath(path);
}

} // namespace toolhost
