// The save of a workbook: the writer record, the sheet entries, the copy
// of the source compound file and the safe save around it all.
//
// The source workbook is read while the output is written, so the output
// never goes to the source's own file: the safe save writes a temporary
// file beside the target and renames it over the target only when the
// whole file (flush and close included) was written.
#include <algorithm>
#include <cstring>

#include "core/mem/mem.h"
#include "core/result.h"
#include "document/edr/doc.h"
#include "document/edr/node.h"
#include "office/ole2/oleprobe.h"
#include "office/ole2/ole.h"
#include "office/ole2/olewriter.h"
#include "office/pack/pack.h"
#include "office/save/safesave.h"
#include "platform/url/url.h"
#include "platform/vfs/vfs.h"
#include "spreadsheet/chart/chart.h"
#include "spreadsheet/reader/biff.h"
#include "spreadsheet/reader/excel.h"
#include "spreadsheet/reader/workbook.h"
#include "spreadsheet/writer/xlswriter.h"
#include "spreadsheet/writer/xlswriter_internal.h"

namespace {

enum : uint32_t {
    Res_noSheetList = 17,
    Res_noSheets = 19,
    Res_noEntry = 3586,
    Res_lastChild = 3587,
};

// The workbook record is found through the first node that leads to it:
// a worksheet's grid, or a chart's reference to its workbook, so that a
// workbook of chart sheets only is found as well.
ExcelWorkbook *findWorkbook(Edr_Doc *doc)
{
    Edr_Node *root = Edr_Doc_root(doc);
    ExcelFindContext find{doc, nullptr};
    // The walk's callback never fails; a walk that finds nothing leaves
    // the record null.
    if (root)
        (void)Edr_Node_walk(Excel_walkFindRecord, nullptr, &find, 0, root);
    return static_cast<ExcelWorkbook *>(find.found);
}

void freeEntries(XlsWriter *w)
{
    while (w->entries) {
        XlsSheetEntry *next = w->entries->next;
        Mem_free(w->entries);
        w->entries = next;
    }
}

// One entry per sheet of the workbook in order: worksheets, chart sheets,
// macro modules and macro sheets (embedded charts are written with their
// sheet's drawing).
int buildEntries(XlsWriter *w)
{
    XlsSheetEntry **tail = &w->entries;
    uint32_t count = 0;
    int selected = 0;
    for (ExcelBookItem *item = w->workbook->items; item; item = item->next) {
        uint32_t kind;
        switch (item->kind) {
        case Excel_itemWorksheet: kind = XlsSheet_worksheet; break;
        case Excel_itemChartSheet: kind = XlsSheet_chart; break;
        case Excel_itemModule: kind = XlsSheet_raw; break;
        case Excel_itemMacroSheet: kind = XlsSheet_macroSheet; break;
        case Excel_itemWorkbook:
        case Excel_itemChart: continue;
        default: return Res_nullInput;
        }
        // A sheet whose model is missing (a chart sheet whose chart is
        // gone) cannot be written, as a sheet of an unknown kind cannot.
        if (!item->payload)
            return Res_nullInput;
        XlsSheetEntry *e = static_cast<XlsSheetEntry *>(Mem_calloc(1, sizeof(XlsSheetEntry)));
        if (!e)
            return Res_noMemory;
        e->kind = kind;
        e->model = item->payload;
        e->name = item->name;
        memcpy(e->records, item->records, sizeof(e->records));
        e->drawing = item->drawing;
        if (!selected && (kind == XlsSheet_worksheet || kind == XlsSheet_chart))
            e->selected = selected = 1;
        *tail = e;
        tail = &e->next;
        count++;
    }
    return count ? Res_ok : int(Res_noSheets);
}

// The order of names: unit by unit, a shorter name before a longer one
// that starts with it.
int nameOrder(const char16_t *a, const char16_t *b)
{
    while (*a && *a == *b) {
        a++;
        b++;
    }
    return int(*a) - int(*b);
}

// The sheet position a BOUNDSHEET record of the source names, read into
// the record buffer with the rest of its body; false for a record that is
// no readable BOUNDSHEET.
bool readBoundSheet(XlsWriter *w, const RecListEntry *r, uint32_t *position)
{
    uint32_t length = RecList_length(r);
    if (RecList_type(r) != 0x0085 || length < 8 || length > XlsWriter_recordMax)
        return false;
    size_t got = 0;
    if (Ole_streamReadAt(w->sourceStream, RecList_position(r), length, &got, w->buffer) != Res_ok ||
        got != length)
        return false;
    Pack_read(w->buffer, "l", position);
    return true;
}

// What the walk over the source's BOUNDSHEET records looks things up in,
// so that each record costs the logarithm of the sheet count: the
// positions the records of readable names name (sorted, once each) with
// whether a sheet already took each, and the model's named sheets in name
// order (equal names in list order) with how many of each name were
// placed.
struct SheetIndex {
    uint32_t *positions;
    uint8_t *taken;
    uint32_t positionCount;
    XlsSheetEntry *const *model; // the model's sheets in list order
    uint32_t *byName;            // their indexes there
    uint32_t *placedOfName;      // at the first of each run of equal names
    uint32_t namedCount;
};

void freeSheetIndex(SheetIndex *x)
{
    Mem_free(x->positions);
    Mem_free(x->taken);
    Mem_free(x->byName);
    Mem_free(x->placedOfName);
}

int buildSheetIndex(XlsWriter *w, XlsSheetEntry *const *model, uint32_t modelCount, SheetIndex *x)
{
    uint32_t records = 0;
    for (const RecListEntry *r = w->workbook->recHead; r; r = RecList_next(r))
        records += RecList_type(r) == 0x0085;
    x->positions = static_cast<uint32_t *>(Mem_malloc((size_t(records) + 1) * sizeof(uint32_t)));
    x->taken = static_cast<uint8_t *>(Mem_calloc(size_t(records) + 1, 1));
    x->model = model;
    x->byName = static_cast<uint32_t *>(Mem_malloc((size_t(modelCount) + 1) * sizeof(uint32_t)));
    x->placedOfName = static_cast<uint32_t *>(Mem_calloc(size_t(modelCount) + 1, sizeof(uint32_t)));
    if (!x->positions || !x->taken || !x->byName || !x->placedOfName)
        return Res_noMemory;
    // The positions of the records the loader took as sheet entries (those
    // with a readable name): each entry's substream ends at the latest
    // where the next of them begins, for the copy as for the loader.
    uint32_t n = 0;
    for (const RecListEntry *r = w->workbook->recHead; r && n < records; r = RecList_next(r)) {
        uint32_t position = 0;
        if (!readBoundSheet(w, r, &position) || !position)
            continue;
        size_t length = RecList_length(r) - 6;
        char16_t *name = nullptr;
        int read = Excel_readSheetName(w->buffer + 6, &length, &name, 0x0600);
        Mem_free(name);
        if (read == Res_noMemory)
            return read;
        if (read == Res_ok)
            x->positions[n++] = position;
    }
    std::sort(x->positions, x->positions + n);
    x->positionCount = uint32_t(std::unique(x->positions, x->positions + n) - x->positions);
    n = 0;
    for (uint32_t i = 0; i < modelCount; i++)
        if (model[i]->name)
            x->byName[n++] = i;
    std::sort(x->byName, x->byName + n, [model](uint32_t a, uint32_t b) {
        const int order = nameOrder(model[a]->name, model[b]->name);
        return order != 0 ? order < 0 : a < b;
    });
    x->namedCount = n;
    return Res_ok;
}

// The slot of position among the named positions (always there).
uint8_t *takenSlot(SheetIndex *x, uint32_t position)
{
    const uint32_t *at = std::lower_bound(x->positions, x->positions + x->positionCount, position);
    return at < x->positions + x->positionCount && *at == position ? &x->taken[at - x->positions]
                                                                   : nullptr;
}

// The nearest named position after position: where the substream at
// position ends at the latest (0: no entry's BOF comes after it).
uint32_t nextPosition(const SheetIndex *x, uint32_t position)
{
    const uint32_t *begin = x->positions, *end = begin + x->positionCount;
    const uint32_t *at = std::upper_bound(begin, end, position);
    return at < end ? *at : 0;
}

// The first model sheet of name (in list order) not yet placed, marked
// placed; null when there is none.
XlsSheetEntry *placeByName(SheetIndex *x, const char16_t *name)
{
    XlsSheetEntry *const *model = x->model;
    const uint32_t *begin = x->byName, *end = begin + x->namedCount;
    const uint32_t *first =
        std::lower_bound(begin, end, name, [model](uint32_t e, const char16_t *n) {
            return nameOrder(model[e]->name, n) < 0;
        });
    if (first == end || nameOrder(model[*first]->name, name) != 0)
        return nullptr;
    uint32_t &placed = x->placedOfName[first - begin];
    const uint32_t *at = first + placed;
    if (at == end || nameOrder(model[*at]->name, name) != 0)
        return nullptr;
    placed++;
    model[*at]->placed = 1;
    return model[*at];
}

// Brings the sheet list in line with the source's BOUNDSHEET records: a
// sheet of the model takes its visibility from the record of its name, and
// a sheet of the source that the model holds no entry for (a worksheet
// without cells, which the loader does not lay out; a chart sheet or macro
// module without an item) gets an entry copied from the source at its
// place among the others, with the source's sheet type, so that no sheet
// is lost and sheet references keep their indexes. The entries take the
// order of the records; the model's sheets the source lacks follow them,
// in their own order. A sheet whose BOF cannot be read becomes an empty
// worksheet.
int addSourceSheets(XlsWriter *w)
{
    if (!w->sourceStream)
        return Res_ok;
    uint32_t modelCount = 0;
    for (const XlsSheetEntry *e = w->entries; e; e = e->next)
        modelCount++;
    XlsSheetEntry **model = static_cast<XlsSheetEntry **>(
        Mem_malloc((size_t(modelCount) + 1) * sizeof(XlsSheetEntry *)));
    if (!model)
        return Res_noMemory;
    uint32_t i = 0;
    for (XlsSheetEntry *e = w->entries; e; e = e->next)
        model[i++] = e;
    SheetIndex index{};
    int rc = buildSheetIndex(w, model, modelCount, &index);
    // The entries in the order of the records that placed or made them.
    XlsSheetEntry *placedHead = nullptr;
    XlsSheetEntry **placedTail = &placedHead;
    for (const RecListEntry *r = w->workbook->recHead; r && rc == Res_ok; r = RecList_next(r)) {
        uint32_t position = 0;
        if (!readBoundSheet(w, r, &position))
            continue;
        uint32_t visibility = w->buffer[4] & 3u, type = w->buffer[5];
        size_t n = RecList_length(r) - 6;
        char16_t *name = nullptr;
        int read = Excel_readSheetName(w->buffer + 6, &n, &name, 0x0600);
        if (read == Res_noMemory) {
            rc = read;
            break;
        }
        if (read != Res_ok)
            continue;
        // A record naming the substream of an earlier one is a sheet the
        // loader left out (it read that substream once): it is copied.
        uint8_t *taken = position ? takenSlot(&index, position) : nullptr;
        XlsSheetEntry *entry = taken && *taken ? nullptr : placeByName(&index, name);
        if (entry) {
            entry->visibility = visibility;
            entry->sourceBof = position;
            entry->sourceEnd = position ? nextPosition(&index, position) : 0;
        } else if (position) {
            uint16_t bofType = 0, bofLength = 0;
            if (XlsWriter_readSourceHeader(w, position, &bofType, &bofLength) != Res_ok ||
                bofType != Xls_recBof)
                type = XlsSheet_worksheet;
            size_t chars = 0;
            while (name[chars])
                chars++;
            // The name is kept behind the entry.
            entry = static_cast<XlsSheetEntry *>(
                Mem_calloc(1, sizeof(XlsSheetEntry) + (chars + 1) * sizeof(char16_t)));
            if (!entry) {
                Mem_free(name);
                rc = Res_noMemory;
                break;
            }
            char16_t *kept = reinterpret_cast<char16_t *>(entry + 1);
            memcpy(kept, name, (chars + 1) * sizeof(char16_t));
            entry->name = kept;
            entry->kind = type;
            entry->visibility = visibility;
            entry->copiedFrom = position;
            entry->sourceEnd = nextPosition(&index, position);
        }
        if (entry) {
            if (taken)
                *taken = 1;
            *placedTail = entry;
            placedTail = &entry->next;
        }
        Mem_free(name);
    }
    // The placed and copied entries, then the model's sheets no record
    // placed: every entry stays on the list, whatever failed.
    for (i = 0; i < modelCount; i++) {
        if (!model[i]->placed) {
            *placedTail = model[i];
            placedTail = &model[i]->next;
        }
    }
    *placedTail = nullptr;
    w->entries = placedHead;
    freeSheetIndex(&index);
    Mem_free(model);
    return rc;
}

// Opens the document's own compound file, copies every storage and stream
// of it but the workbook stream, and opens that stream ("Workbook", else
// "Book") as the source of the copied records.
int copySource(XlsWriter *w)
{
    int rc = Res_ok;
    if (w->workbook->heldSource) {
        // A save replaced the document's file: its bytes are read from the
        // handle kept open since.
        w->source = w->workbook->heldSource;
        w->sourceHeld = 1;
    } else {
        Url *url = nullptr;
        rc = Edr_Doc_getUrl(w->doc, &url);
        if (rc == Res_noMemory)
            return rc;
        if (!url)
            return Res_ok; // made in memory: written from the model
        VfsHandle *probe = nullptr;
        uint32_t accepted = 0;
        if (Vfs_open(w->ctx, url, Vfs_modeRead, &probe, &accepted) != Res_ok) {
            Url_free(url);
            return Res_ok; // the file is gone: written from the model
        }
        // The probe only showed that the file is there.
        (void)Vfs_close(probe);
        rc = DocType_openOleUrl(w->ctx, url, &w->source, Vfs_modeRead | Vfs_modeSeekable);
        Url_free(url);
        if (rc != Res_ok)
            return rc;
    }
    uint8_t clsid[16];
    if (Ole_entryGetClsid(w->source, 0, clsid) == Res_ok)
        // The root entry always exists in a new file.
        (void)Ole_entrySetClsid(w->out, 0, clsid);
    static constexpr const char16_t *rebuilt[] = {u"Workbook", u"Book", nullptr};
    rc = OleWriter_copyStorage(w->source, 0, w->out, 0, rebuilt);
    if (rc == Res_noEntry || rc == Res_lastChild)
        rc = Res_ok;
    if (rc != Res_ok)
        return rc;
    if (Ole_streamOpenByName(w->source, &w->sourceStream, 0, u"Workbook") != Res_ok)
        rc = Ole_streamOpenByName(w->source, &w->sourceStream, 0, u"Book");
    return rc;
}

// Back-patches the BOUNDSHEET records with the positions of their sheets'
// BOF records once every sheet is written: the records lie one after
// another, so they are written again in one run over the same bytes. A
// patch of four bytes per sheet, each with its seek there and back, would
// make the file layer write (and sync) twice per sheet.
int patchBoundSheets(XlsWriter *w)
{
    if (!w->entries)
        return Res_ok;
    uint32_t here = XlsWriter_tell(w);
    int rc = OleWriter_streamSeek(w->stream, w->entries->boundSheetPos, 0);
    if (rc == Res_ok)
        rc = XlsWriter_writeBoundSheets(w);
    if (rc == Res_ok)
        rc = OleWriter_streamSeek(w->stream, here, 0);
    return rc;
}

int writeEntry(XlsWriter *w, XlsSheetEntry *e)
{
    int rc = Res_ok;
    e->bofPos = XlsWriter_tell(w);
    if (e->copiedFrom)
        return XlsWriter_copySheet(w, e);
    switch (e->kind) {
    case XlsSheet_worksheet: return XlsWriter_writeSheet(w, e);
    case XlsSheet_chart:
        rc = XlsWriter_writeBof(w, Xls_bofChart);
        if (rc == Res_ok)
            rc = XlsWriter_writeChart(w, static_cast<XlsChart *>(e->model));
        return rc == Res_ok ? XlsWriter_writeRecord(w, Xls_recEof, nullptr, 0) : rc;
    case XlsSheet_raw:
    case XlsSheet_macroSheet: {
        const ExcelExtent *x = static_cast<const ExcelExtent *>(e->model);
        rc = XlsWriter_writeBof(w, e->kind == XlsSheet_raw ? Xls_bofModule : Xls_bofMacroSheet);
        // The extent runs from after the source BOF to after its EOF.
        if (rc == Res_ok && x->length > 4)
            rc = XlsWriter_copyBytes(w, x->start, x->length - 4);
        return rc == Res_ok ? XlsWriter_writeRecord(w, Xls_recEof, nullptr, 0) : rc;
    }
    default: return Res_nullInput;
    }
}

struct SaveArgs {
    Edr_Doc *doc;
    uint32_t keepSource; // 1: the source is handed back to the caller
    OleHandle *source;   // the source the write opened, kept for the caller
};

int writeTo(void *argument, VfsHandle *output)
{
    Edr_Doc *doc = static_cast<SaveArgs *>(argument)->doc;
    SaveArgs *args = static_cast<SaveArgs *>(argument);
    XlsWriter w{};
    w.ctx = Edr_Doc_getApp(doc);
    w.keepSource = args->keepSource;
    int rc = OleWriter_createOn(output, &w.out, 0);
    if (rc != Res_ok)
        return rc;
    Edr_Doc_readLock(doc);
    rc = Excel_writeWorkbook(&w, doc, 0);
    // The source stays open: its bytes are those the kept records point
    // into. A later step may still fail: the caller decides.
    Ole_close(&args->source);
    args->source = w.source;
    w.source = nullptr;
    Edr_Doc_readUnlock(doc);
    if (rc == Res_ok)
        rc = OleWriter_flush(w.out);
    int closed = OleWriter_close(&w.out);
    return rc != Res_ok ? rc : closed;
}

} // namespace

int Excel_writeWorkbook(XlsWriter *w, Edr_Doc *doc, uint32_t options)
{
    if (!w || !doc || !w->out)
        return Res_missingArgument;
    OleHandle *out = w->out;
    EngineContext *ctx = w->ctx ? w->ctx : Edr_Doc_getApp(doc);
    uint32_t keepSource = w->keepSource;
    *w = XlsWriter{};
    w->keepSource = keepSource;
    w->out = out;
    w->ctx = ctx;
    w->doc = doc;
    w->options = options;
    w->defaultRowHeight = 255;
    uint32_t id = 0;
    int rc = OleWriter_addStream(w->out, 0, u"Workbook", &id);
    if (rc == Res_ok)
        rc = Ole_streamOpen(w->out, &w->stream, id);
    if (rc == Res_ok) {
        w->buffer = static_cast<uint8_t *>(Mem_malloc(XlsWriter_recordMax + 4));
        if (!w->buffer)
            rc = Res_noMemory;
    }
    if (rc == Res_ok) {
        w->workbook = findWorkbook(doc);
        if (!w->workbook)
            rc = Res_noSheetList;
    }
    if (rc == Res_ok)
        rc = buildEntries(w);
    if (rc == Res_ok)
        rc = copySource(w);
    if (rc == Res_ok)
        rc = addSourceSheets(w);
    // Every EXTERNSHEET entry a converted chart reference names must be
    // known before the globals carry the table.
    if (rc == Res_ok)
        rc = XlsWriter_prepareSupBooks(w);
    if (rc == Res_ok)
        rc = w->workbook->recHead && w->sourceStream ? XlsWriter_mergeGlobals(w)
                                                     : XlsWriter_writeFreshGlobals(w);
    for (XlsSheetEntry *e = w->entries; e && rc == Res_ok; e = e->next)
        rc = writeEntry(w, e);
    if (rc == Res_ok)
        rc = patchBoundSheets(w);
    // The source stream was only read: closing unlinks it whatever it answers.
    (void)Ole_streamClose(&w->sourceStream);
    // The held handle stays the workbook's; a kept source goes to the
    // caller.
    if (w->sourceHeld)
        w->source = nullptr;
    else if (rc != Res_ok || !w->keepSource)
        Ole_close(&w->source);
    int closed = Ole_streamClose(&w->stream);
    freeEntries(w);
    XlsWriter_freeExternals(w);
    Mem_free(w->buffer);
    w->buffer = nullptr;
    Mem_free(w->indexBody);
    w->indexBody = nullptr;
    Mem_free(w->blanks);
    w->blanks = nullptr;
    w->blankCount = 0;
    return rc != Res_ok ? rc : closed;
}

int Excel_saveWorkbook(Edr_Doc *doc, const Url *target)
{
    if (!doc || !target)
        return Res_nullInput;
    // The source stays open after every save, whatever the target: the
    // target's URL does not tell whether the save replaces the document's
    // own file (the application saves to a temporary file that it renames
    // over the target, and a link or another spelling names the same
    // file), and the document may move to the saved file afterwards.
    SaveArgs args{doc, 1, nullptr};
    int rc = SafeSave_run(Edr_Doc_getApp(doc), target, writeTo, &args);
    // The kept records point into the file as it was loaded: after the
    // first save the workbook holds that file open, and the saves after it
    // read the kept records from it, not from whatever file now has its
    // name or the document's URL.
    if (args.source) {
        ExcelWorkbook *wb = nullptr;
        if (rc == Res_ok) {
            Edr_Doc_readLock(doc);
            wb = findWorkbook(doc);
            Edr_Doc_readUnlock(doc);
        }
        if (wb && !wb->heldSource)
            wb->heldSource = args.source;
        else
            Ole_close(&args.source);
    }
    return rc;
}
