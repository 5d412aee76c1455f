// The workbook record: items and their reference counting, shared strings,
// formats, XFs and styles, the FONT, FORMAT and XF parsers, and the
// resolution of the XFs' font and format references.
#include "spreadsheet/reader/workbook.h"

#include <cstring>

#include "core/config/config.h"
#include "core/context/context.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "document/edr/doc.h"
#include "platform/url/url.h"
#include "core/text/ustr.h"
#include "core/stream/bytestream.h"
#include "office/ole2/oleprobe.h"
#include "office/officeart/escher.h"
#include "spreadsheet/format/numfmt.h"
#include "spreadsheet/reader/excel.h"
#include "spreadsheet/reader/sheet.h"
#include "core/text/texthash.h"

namespace {

// Frees the workbook's own tables (not the item list).
void workbookFree(ExcelWorkbook *wb)
{
    // Each font was allocated in one block with its name right after it, so one Mem_free per entry
    // releases both. The fonts array may be null while fontCount is not, hence the guard.
    for (uint32_t i = 0; i < wb->fontCount; i++)
        Mem_free(wb->fonts ? wb->fonts[i] : nullptr);
    Mem_free(wb->fonts);
    // Each shared-string entry owns its text and run array, and Excel_sstFree releases them. The
    // hash index holds only entry numbers, so a single free releases it.
    Excel_sstFree(wb->sst, wb->sstCount);
    Mem_free(wb->sstIndex);
    Mem_free(wb->styles);
    Mem_free(wb->xfs);
    // Format texts and their analysed codes are parallel tables whose lengths can differ, so each
    // is walked with its own count.
    for (uint32_t i = 0; i < wb->formatCount; i++)
        Mem_free(wb->formats[i]);
    Mem_free(wb->formats);
    for (uint32_t i = 0; i < wb->formatCodeCount; i++)
        Excel_FmtCode_destroy(wb->formatCodes[i]);
    Mem_free(wb->formatCodes);
    for (uint32_t i = 0; i < wb->supBookCount; i++)
        Mem_free(wb->supBooks[i].body);
    Mem_free(wb->supBooks);
    Mem_free(wb->externSheets);
    // Texts released from the shared-string table that are still waiting for a layout pass are
    // owned here and are freed with the workbook.
    while (ExcelPendingText *p = wb->pending) {
        wb->pending = p->next;
        Mem_free(p->text);
        Mem_free(p);
    }
    Url_free(wb->url);
    Mem_free(wb->notes);
    // The item list is not touched here: Excel_bookRemoveItem frees every item before it calls
    // this.
    RecList_free(&wb->recHead, &wb->recTail);
    Ole_close(&wb->heldSource);
    Mem_free(wb);
}

// Grows an array to hold at least need elements of size bytes.
bool growArray(void **array, uint32_t *capacity, uint32_t need, size_t size)
{
    // Nothing is reallocated when the capacity already covers need.
    if (need <= *capacity)
        return true;
    // The capacity starts at 8 and doubles until it reaches need. For example, capacity 8 with
    // need 9 gives 16, and a zero capacity with need 40 gives 64.
    uint32_t cap = *capacity ? *capacity : 8;
    while (cap < need)
        cap *= 2;
    void *p = Mem_realloc(*array, size_t(cap) * size);
    // On a failed realloc the old array and its capacity are left as they were.
    if (!p)
        return false;
    *array = p;
    *capacity = cap;
    return true;
}

} // namespace

// ------------------------------------------------------------------- items

int Excel_workbookCreate(ExcelWorkbook **out)
{
    // A null out is an argument error. A workbook already in *out is kept and reported as success,
    // so a second call creates nothing.
    if (!out)
        return Res_missingArgument;
    if (*out)
        return Res_ok;
    ExcelWorkbook *wb = static_cast<ExcelWorkbook *>(Mem_calloc(1, sizeof(ExcelWorkbook)));
    if (!wb)
        return Res_noMemory;
    memset(&wb->palette, 0xFF, sizeof wb->palette);
    // The workbook's own item is the first on the list. While it, a worksheet or a chart remains,
    // Excel_bookRemoveItem keeps the record alive.
    wb->items = Excel_bookItemCreate(Excel_itemWorkbook, nullptr, nullptr);
    if (!wb->items) {
        Mem_free(wb);
        return Res_noMemory;
    }
    *out = wb;
    return Res_ok;
}

ExcelBookItem *Excel_bookItemCreate(uint32_t kind, void *payload, const char16_t *name)
{
    // Kinds above Excel_itemMacroSheet are refused with null.
    if (kind > Excel_itemMacroSheet)
        return nullptr;
    ExcelBookItem *item = static_cast<ExcelBookItem *>(Mem_calloc(1, sizeof(ExcelBookItem)));
    if (!item)
        return nullptr;
    // The name is copied, so the caller keeps its own string. If the copy fails, the half-made
    // item is freed.
    if (name) {
        item->name = Ustr_dup(name);
        if (!item->name) {
            Mem_free(item);
            return nullptr;
        }
    }
    item->kind = kind;
    // The payload is only borrowed; Excel_bookItemFree frees it only for modules and macro sheets.
    item->payload = payload;
    return item;
}

int Excel_bookAddItem(ExcelWorkbook *workbook, ExcelBookItem *item)
{
    if (!workbook || !item)
        return Res_missingArgument;
    // Items go on at the tail, so list order is the order of addition. Excel_bookSheetAt and
    // Excel_bookRefsTo count sheet positions in that order.
    item->next = nullptr;
    ExcelBookItem **link = &workbook->items;
    while (*link)
        link = &(*link)->next;
    *link = item;
    return Res_ok;
}

namespace {

int addPayload(ExcelWorkbook *workbook, uint32_t kind, void *payload, const char16_t *name,
               ExcelBookItem **out)
{
    // *out is cleared before the checks, so every failure leaves it null.
    if (out)
        *out = nullptr;
    if (!workbook || !payload || !out)
        return Res_missingArgument;
    ExcelBookItem *item = Excel_bookItemCreate(kind, payload, name);
    if (!item)
        return Res_noMemory;
    int rc = Excel_bookAddItem(workbook, item);
    if (rc == Res_ok)
        *out = item;
    return rc;
}

} // namespace

int Excel_bookAddSheet(ExcelWorkbook *workbook, ExcelSheet *sheet, const char16_t *name,
                       ExcelBookItem **out)
{
    int rc = addPayload(workbook, Excel_itemWorksheet, sheet, name, out);
    // The sheet reaches its fonts, XFs and shared strings through the
    // workbook it was added to.
    if (rc == Res_ok)
        sheet->workbook = workbook;
    return rc;
}

int Excel_bookAddChart(ExcelWorkbook *workbook, XlsChart *chart, const char16_t *name, int isSheet,
                       ExcelBookItem **out)
{
    // isSheet chooses a chart sheet, which Excel_bookSheetAt does not count, over an embedded
    // chart, which it does count.
    return addPayload(workbook, isSheet ? Excel_itemChartSheet : Excel_itemChart, chart, name, out);
}

int Excel_bookAddExtent(uint32_t kind, ExcelWorkbook *workbook, ExcelExtent *extent,
                        const char16_t *name, ExcelBookItem **out)
{
    // Only VB modules and macro sheets are extents. Any other kind is an argument error, and *out
    // is cleared.
    if (kind != Excel_itemModule && kind != Excel_itemMacroSheet) {
        if (out)
            *out = nullptr;
        return Res_missingArgument;
    }
    return addPayload(workbook, kind, extent, name, out);
}

void Excel_bookItemFree(ExcelBookItem *item)
{
    if (!item)
        return;
    // Worksheet and chart payloads stay with their owners; only extent payloads are freed. Both
    // record lists and any drawing group go with the item.
    if (item->kind == Excel_itemModule || item->kind == Excel_itemMacroSheet)
        Mem_free(item->payload);
    RecList_free(&item->records[0][0], &item->records[0][1]);
    RecList_free(&item->records[1][0], &item->records[1][1]);
    if (item->drawing)
        Escher_drawingGroupFree(item->drawing);
    Mem_free(item->name);
    Mem_free(item);
}

int Excel_bookRemoveItem(ExcelWorkbook *workbook, ExcelBookItem *item)
{
    if (!workbook || !item)
        return Res_missingArgument;
    ExcelBookItem **link = &workbook->items;
    // The search is by identity for the link that points at item, so unlinking needs no back
    // pointer.
    while (*link && *link != item)
        link = &(*link)->next;
    // An item that is not on this workbook's list gives Res_mapNotFound, and nothing is freed.
    if (!*link)
        return Res_mapNotFound;
    *link = item->next;
    Excel_bookItemFree(item);
    // The record lives while a worksheet, a chart or the workbook's own
    // item holds it; VB modules and macro sheets alone do not keep it.
    for (ExcelBookItem *i = workbook->items; i; i = i->next) {
        // A single remaining worksheet, chart, chart sheet or workbook item keeps the record. An
        // empty list falls through, and the record is freed too.
        if (i->kind != Excel_itemModule && i->kind != Excel_itemMacroSheet)
            return Res_ok;
    }
    // Only modules and macro sheets remain, or nothing at all. They are freed with the record, so
    // the workbook pointer is invalid once this returns.
    while (ExcelBookItem *i = workbook->items) {
        workbook->items = i->next;
        Excel_bookItemFree(i);
    }
    workbookFree(workbook);
    return Res_ok;
}

namespace {

void removeByPayload(ExcelWorkbook *workbook, const void *payload, uint32_t kindA, uint32_t kindB)
{
    if (!workbook)
        return;
    // Only the first item that has this payload and one of the two kinds is removed.
    for (ExcelBookItem *i = workbook->items; i; i = i->next) {
        if ((i->kind == kindA || i->kind == kindB) && i->payload == payload) {
            // The return right after the removal is needed. The removal frees i and may free the
            // whole workbook, so the loop must not step on.
            Excel_bookRemoveItem(workbook, i);
            return;
        }
    }
}

} // namespace

void Excel_sheetDetach(ExcelWorkbook *workbook, ExcelSheet *sheet)
{
    // Both kind arguments are the worksheet kind, so only worksheet items match.
    removeByPayload(workbook, sheet, Excel_itemWorksheet, Excel_itemWorksheet);
}

void Excel_chartDetach(ExcelWorkbook *workbook, XlsChart *chart)
{
    removeByPayload(workbook, chart, Excel_itemChart, Excel_itemChartSheet);
}

void Excel_workbookRelease(ExcelWorkbook *workbook)
{
    if (!workbook)
        return;
    // Dropping the workbook's own item leaves the record to any worksheets and charts still on the
    // list. When none remain, the record is freed.
    for (ExcelBookItem *i = workbook->items; i; i = i->next) {
        if (i->kind == Excel_itemWorkbook) {
            Excel_bookRemoveItem(workbook, i);
            return;
        }
    }
}

int Excel_bookCharts(const ExcelWorkbook *workbook, ExcelBookItem ***out, uint32_t *count)
{
    if (out)
        *out = nullptr;
    if (count)
        *count = 0;
    if (!workbook || !out || !count)
        return Res_missingArgument;
    // This works in two passes. The first counts embedded charts and chart sheets; the second
    // fills an array of exactly that size, which the caller frees. With no charts, no array is
    // made and *out stays null.
    uint32_t n = 0;
    for (ExcelBookItem *i = workbook->items; i; i = i->next)
        n += i->kind == Excel_itemChart || i->kind == Excel_itemChartSheet;
    if (n == 0)
        return Res_ok;
    ExcelBookItem **array = static_cast<ExcelBookItem **>(Mem_malloc(n * sizeof(ExcelBookItem *)));
    if (!array)
        return Res_noMemory;
    uint32_t k = 0;
    for (ExcelBookItem *i = workbook->items; i; i = i->next)
        if (i->kind == Excel_itemChart || i->kind == Excel_itemChartSheet)
            array[k++] = i;
    *out = array;
    *count = n;
    return Res_ok;
}

ExcelBookItem *Excel_bookFindByName(ExcelBookItem *head, const char16_t *name)
{
    // A null name finds nothing and unnamed items are skipped. The first item with an equal name
    // wins.
    if (!name)
        return nullptr;
    for (ExcelBookItem *i = head; i; i = i->next)
        if (i->name && Ustr_cmp(i->name, name) == 0)
            return i;
    return nullptr;
}

ExcelBookItem *Excel_bookSheetAt(const ExcelWorkbook *workbook, uint32_t index)
{
    if (!workbook)
        return nullptr;
    for (ExcelBookItem *i = workbook->items; i; i = i->next) {
        // Positions count every item in list order except the workbook's own item and chart
        // sheets. For example, items workbook, sheet A, chart sheet, sheet B give A position 0 and
        // B position 1.
        if (i->kind == Excel_itemWorkbook || i->kind == Excel_itemChartSheet)
            continue;
        // index is compared before it is decremented, so the item returned is the one at that
        // counted position.
        if (index-- == 0)
            return i;
    }
    return nullptr;
}

ExcelBookItem *Excel_bookWorksheetAt(const ExcelWorkbook *workbook, uint32_t index)
{
    ExcelBookItem *i = Excel_bookSheetAt(workbook, index);
    // An item at that position that is not a worksheet gives null rather than the next worksheet.
    // Such an item is an embedded chart, a module or a macro sheet.
    return i && i->kind == Excel_itemWorksheet ? i : nullptr;
}

ExcelBookItem *Excel_bookItemOfSheet(const ExcelWorkbook *workbook, const ExcelSheet *sheet)
{
    if (!workbook || !sheet)
        return nullptr;
    for (ExcelBookItem *i = workbook->items; i; i = i->next)
        if (i->kind == Excel_itemWorksheet && i->payload == sheet)
            return i;
    return nullptr;
}

int Excel_bookExternSheet(const ExcelWorkbook *workbook, uint32_t index, uint32_t *count,
                          ExcelBookItem **out)
{
    if (out)
        *out = nullptr;
    if (count)
        *count = 0;
    if (!workbook || !count || !out)
        return Res_missingArgument;
    // Res_nullInput comes back, with both outputs cleared, in these cases: an index past the
    // EXTERNSHEET table, an entry naming an unknown SUPBOOK or one whose body is not 4 bytes long,
    // or a reversed range.
    if (index >= workbook->externSheetCount)
        return Res_nullInput;
    const ExcelExternEntry &e = workbook->externSheets[index];
    if (e.book >= workbook->supBookCount || workbook->supBooks[e.book].length != 4 ||
        e.last < e.first)
        return Res_nullInput;
    // Only the first sheet of the range has to exist. For example, first 2 and last 4 give the
    // item at position 2 and a count of 3.
    ExcelBookItem *item = Excel_bookSheetAt(workbook, e.first);
    if (!item)
        return Res_nullInput;
    *out = item;
    *count = uint32_t(e.last - e.first) + 1;
    return Res_ok;
}

int Excel_bookRefsTo(const ExcelWorkbook *workbook, const ExcelBookItem *item, uint32_t *count,
                     uint16_t **indices)
{
    if (count)
        *count = 0;
    if (indices)
        *indices = nullptr;
    if (!workbook || !item || !count || !indices)
        return Res_missingArgument;
    // The item's position among the sheets the EXTERNSHEET entries count.
    uint32_t position = 0;
    bool found = false;
    // The loop counts items before item other than the workbook's own and chart sheets, which are
    // the positions Excel_bookSheetAt uses.
    for (ExcelBookItem *i = workbook->items; i; i = i->next) {
        if (i == item) {
            found = true;
            break;
        }
        if (i->kind != Excel_itemWorkbook && i->kind != Excel_itemChartSheet)
            position++;
    }
    if (!found)
        return Res_mapNotFound;
    uint32_t n = 0;
    // Only entries whose range starts at the item's position are counted. An entry that covers the
    // item further into its range is not counted. A second pass fills an array that the caller
    // frees.
    for (uint32_t k = 0; k < workbook->externSheetCount; k++) {
        const ExcelExternEntry &e = workbook->externSheets[k];
        if (e.book < workbook->supBookCount && workbook->supBooks[e.book].length == 4 &&
            e.first == position)
            n++;
    }
    if (n == 0)
        return Res_ok;
    uint16_t *list = static_cast<uint16_t *>(Mem_malloc(n * sizeof(uint16_t)));
    if (!list)
        return Res_noMemory;
    uint32_t j = 0;
    for (uint32_t k = 0; k < workbook->externSheetCount; k++) {
        const ExcelExternEntry &e = workbook->externSheets[k];
        if (e.book < workbook->supBookCount && workbook->supBooks[e.book].length == 4 &&
            e.first == position)
            list[j++] = static_cast<uint16_t>(k);
    }
    *indices = list;
    *count = n;
    return Res_ok;
}

int Excel_bookAddSupBook(ExcelWorkbook *workbook, const uint8_t *body, uint32_t length)
{
    // A null body is allowed only with a length of 0.
    if (!workbook || (!body && length))
        return Res_missingArgument;
    // At least one byte is allocated, so a zero-length body still gets its own buffer. The copy is
    // freed again if the table cannot grow, and the table is left unchanged.
    uint8_t *copy = static_cast<uint8_t *>(Mem_malloc(length ? length : 1));
    if (!copy)
        return Res_noMemory;
    if (length)
        memcpy(copy, body, length);
    void *p = Mem_realloc(workbook->supBooks, (workbook->supBookCount + 1) * sizeof(ExcelSupBook));
    if (!p) {
        Mem_free(copy);
        return Res_noMemory;
    }
    workbook->supBooks = static_cast<ExcelSupBook *>(p);
    workbook->supBooks[workbook->supBookCount++] = ExcelSupBook{copy, length};
    return Res_ok;
}

int Excel_bookAddExternSheet(ExcelWorkbook *workbook, uint16_t book, uint16_t first, uint16_t last)
{
    if (!workbook)
        return Res_missingArgument;
    // The table grows by one entry per call and is unchanged on failure. book is not checked
    // against the SUPBOOK table here; readers such as Excel_bookExternSheet check it.
    void *p = Mem_realloc(workbook->externSheets,
                          (workbook->externSheetCount + 1) * sizeof(ExcelExternEntry));
    if (!p)
        return Res_noMemory;
    workbook->externSheets = static_cast<ExcelExternEntry *>(p);
    workbook->externSheets[workbook->externSheetCount++] = ExcelExternEntry{book, first, last};
    return Res_ok;
}

// ---------------------------------------------------------- shared strings

void Excel_sstFree(ExcelSstEntry *entries, uint32_t count)
{
    if (!entries)
        return;
    for (uint32_t i = 0; i < count; i++) {
        Mem_free(entries[i].text);
        Mem_free(entries[i].runs);
    }
    Mem_free(entries);
}

void Excel_sstSet(ExcelWorkbook *workbook, ExcelSstEntry *entries, uint32_t count)
{
    if (!workbook)
        return;
    // The old table is freed and the workbook takes ownership of entries. A null array gives an
    // empty table whatever count says.
    Excel_sstFree(workbook->sst, workbook->sstCount);
    workbook->sst = entries;
    workbook->sstCount = entries ? count : 0;
    workbook->sstCapacity = workbook->sstCount;
    // The hash index is dropped here. The next Excel_sstAdd rebuilds it through sstIndexAll.
    Mem_free(workbook->sstIndex);
    workbook->sstIndex = nullptr;
    workbook->sstIndexSize = workbook->sstIndexUsed = workbook->sstIndexed = 0;
}

void Excel_sstAddRef(ExcelWorkbook *workbook, uint32_t index)
{
    // Indices outside the table are ignored.
    if (workbook && index < workbook->sstCount)
        workbook->sst[index].refs++;
}

void Excel_sstRelease(ExcelWorkbook *workbook, uint32_t index)
{
    if (!workbook || index >= workbook->sstCount)
        return;
    ExcelSstEntry &e = workbook->sst[index];
    // An entry already at zero stays at zero. Only the release that brings the count down to zero
    // gives up the contents.
    if (e.refs == 0 || --e.refs != 0)
        return;
    // A cell may still show the text until the next layout: it waits on the
    // pending list and is freed after the next layout pass (or with the
    // workbook).
    if (e.text) {
        // If this allocation fails, the text stays in the entry instead of being freed.
        ExcelPendingText *p = static_cast<ExcelPendingText *>(Mem_malloc(sizeof(ExcelPendingText)));
        if (p) {
            p->text = e.text;
            p->next = workbook->pending;
            workbook->pending = p;
            e.text = nullptr;
        }
    }
    // The entry keeps its place in the table, so other indices do not move. Its runs are freed at
    // once.
    Mem_free(e.runs);
    e.runs = nullptr;
    e.runCount = 0;
}

namespace {

bool sstEqual(const ExcelSstEntry &a, const ExcelSstEntry &b)
{
    // An entry without text equals nothing, not even another entry without text. Otherwise the
    // texts and run counts must match, and then each run's first character and font.
    if (!a.text || !b.text || Ustr_cmp(a.text, b.text) != 0 || a.runCount != b.runCount)
        return false;
    for (int16_t i = 0; i < a.runCount; i++)
        if (a.runs[i].first != b.runs[i].first || a.runs[i].font != b.runs[i].font)
            return false;
    return true;
}

} // namespace

namespace {

uint32_t sstHash(const char16_t *text)
{
    return TextHash_string(text);
}

// The index slot holding an entry equal to entry, or the empty slot where
// it would go.
uint32_t sstSlot(const ExcelWorkbook *wb, const ExcelSstEntry &entry, uint32_t hash)
{
    // This is linear probing over a power-of-two table. Slot values are entry numbers plus one, so
    // 0 marks an empty slot. The loop ends because sstIndexAll keeps the table at most half full.
    uint32_t mask = wb->sstIndexSize - 1;
    uint32_t at = hash & mask;
    while (wb->sstIndex[at] && !sstEqual(wb->sst[wb->sstIndex[at] - 1], entry))
        at = (at + 1) & mask;
    return at;
}

// Brings the index up to every entry of the table, growing it to keep it
// at most half full.
bool sstIndexAll(ExcelWorkbook *wb)
{
    // want counts the indexed entries, the entries not yet indexed, and one more for an insert.
    // For example, 31 used with none pending gives 32, and 64 slots suffice; 32 used gives 33, and
    // the table is rebuilt with 128 slots.
    uint32_t want = wb->sstIndexUsed + (wb->sstCount - wb->sstIndexed) + 1;
    if (uint64_t(want) * 2 > wb->sstIndexSize) {
        uint64_t size = 64;
        while (size < uint64_t(want) * 2)
            size *= 2;
        // A table above 2^31 slots is refused, and Excel_sstAdd reports that as Res_noMemory.
        if (size > (uint64_t(1) << 31))
            return false;
        uint32_t *slots = static_cast<uint32_t *>(Mem_calloc(size_t(size), sizeof(uint32_t)));
        if (!slots)
            return false;
        // A new table starts empty and every entry is indexed again from 0, because slot positions
        // depend on the mask.
        Mem_free(wb->sstIndex);
        wb->sstIndex = slots;
        wb->sstIndexSize = uint32_t(size);
        wb->sstIndexUsed = 0;
        wb->sstIndexed = 0;
    }
    for (; wb->sstIndexed < wb->sstCount; wb->sstIndexed++) {
        const ExcelSstEntry &e = wb->sst[wb->sstIndexed];
        if (!e.text)
            continue;
        uint32_t at = sstSlot(wb, e, sstHash(e.text));
        // A later entry equal to an earlier one gets no slot, so lookups return the lowest equal
        // index.
        if (!wb->sstIndex[at]) {
            wb->sstIndex[at] = wb->sstIndexed + 1;
            wb->sstIndexUsed++;
        }
    }
    return true;
}

} // namespace

int Excel_sstAdd(ExcelWorkbook *workbook, ExcelSstEntry *entry, uint32_t *index, int *taken)
{
    if (taken)
        *taken = 0;
    if (!workbook || !entry || !index || !taken)
        return Res_missingArgument;
    // The index is brought up to date before the lookup, which also leaves a free slot for the
    // insert below.
    if (!sstIndexAll(workbook))
        return Res_noMemory;
    uint32_t hash = entry->text ? sstHash(entry->text) : 0;
    uint32_t at = sstSlot(workbook, *entry, hash);
    // An equal entry is already present, so its index is returned. *taken stays 0, and the caller
    // keeps entry's buffers and must free them.
    if (workbook->sstIndex[at]) {
        *index = workbook->sstIndex[at] - 1;
        return Res_ok;
    }
    if (workbook->sstCount == workbook->sstCapacity) {
        // The capacity starts at 16 and doubles. A doubling that wraps past 32 bits is reported as
        // out of memory.
        uint32_t cap = workbook->sstCapacity ? workbook->sstCapacity * 2 : 16;
        if (cap <= workbook->sstCount)
            return Res_noMemory;
        void *p = Mem_realloc(workbook->sst, size_t(cap) * sizeof(ExcelSstEntry));
        if (!p)
            return Res_noMemory;
        workbook->sst = static_cast<ExcelSstEntry *>(p);
        workbook->sstCapacity = cap;
    }
    ExcelSstEntry &e = workbook->sst[workbook->sstCount];
    // The entry is copied by value, so the table now owns its text and runs, and *taken tells the
    // caller so. The reference count starts at 0 whatever the caller had.
    e = *entry;
    e.refs = 0;
    *index = workbook->sstCount++;
    // An entry without text is never equal to another: it stays out of the
    // index.
    if (e.text) {
        workbook->sstIndex[at] = *index + 1;
        workbook->sstIndexUsed++;
    }
    // The slot found above is still right after the realloc, because the index stores numbers
    // rather than pointers. The new entry counts as indexed.
    workbook->sstIndexed = workbook->sstCount;
    *taken = 1;
    return Res_ok;
}

int Excel_formatSet(ExcelWorkbook *workbook, uint32_t index, char16_t *text)
{
    // The function owns text from the moment it is called, so every failure path frees it.
    if (!workbook) {
        Mem_free(text);
        return Res_missingArgument;
    }
    if (index > Excel_formatMaxIndex) {
        Mem_free(text);
        return Res_tableFull;
    }
    if (index >= workbook->formatCount) {
        // New slots of the text table are set to null, so format numbers that were never set read
        // as absent.
        void *p = Mem_realloc(workbook->formats, (index + 1) * sizeof(char16_t *));
        if (!p) {
            Mem_free(text);
            return Res_noMemory;
        }
        workbook->formats = static_cast<char16_t **>(p);
        for (uint32_t i = workbook->formatCount; i <= index; i++)
            workbook->formats[i] = nullptr;
        workbook->formatCount = index + 1;
    }
    // The analysed-code table is kept at least as long as the text table, so formatCodes[index] is
    // valid below.
    if (workbook->formatCodeCount < workbook->formatCount) {
        void *p =
            Mem_realloc(workbook->formatCodes, workbook->formatCount * sizeof(Excel_FmtCode *));
        if (!p) {
            Mem_free(text);
            return Res_noMemory;
        }
        workbook->formatCodes = static_cast<Excel_FmtCode **>(p);
        for (uint32_t i = workbook->formatCodeCount; i < workbook->formatCount; i++)
            workbook->formatCodes[i] = nullptr;
        workbook->formatCodeCount = workbook->formatCount;
    }
    // The old code and text of a replaced format are released first. A null text just clears the
    // slot. If analysis fails, the text stays stored with a null code and the error is returned.
    Excel_FmtCode_destroy(workbook->formatCodes[index]);
    workbook->formatCodes[index] = nullptr;
    Mem_free(workbook->formats[index]);
    workbook->formats[index] = text;
    // The code is analysed once here rather than for each value shown.
    return text ? Excel_FmtCode_create(text, &workbook->formatCodes[index]) : int(Res_ok);
}

int Excel_xfEqual(const ExcelXf *a, const ExcelXf *b)
{
    // Both the indices and the resolved font and format pointers must match. Border styles and
    // colours are compared byte for byte.
    return a->fontIndex == b->fontIndex && a->font == b->font && a->formatIndex == b->formatIndex &&
           a->format == b->format && a->locked == b->locked && a->hidden == b->hidden &&
           a->styleXf == b->styleXf && a->parent == b->parent && a->alignment == b->alignment &&
           a->indent == b->indent && a->shrinkMerge == b->shrinkMerge &&
           memcmp(a->borderStyle, b->borderStyle, sizeof a->borderStyle) == 0 &&
           memcmp(a->borderColour, b->borderColour, sizeof a->borderColour) == 0 &&
           a->diagonal == b->diagonal && a->diagonalStyle == b->diagonalStyle &&
           a->diagonalColour == b->diagonalColour && a->pattern == b->pattern &&
           a->patternFg == b->patternFg && a->patternBg == b->patternBg;
}

int32_t Excel_xfAdd(ExcelWorkbook *workbook, const ExcelXf *xf, int merge)
{
    if (!workbook || !xf)
        return -1;
    // With merge set, the first equal XF found by a linear search is reused. Without it, a
    // duplicate is appended.
    if (merge) {
        for (uint32_t i = 0; i < workbook->xfCount; i++)
            if (Excel_xfEqual(&workbook->xfs[i], xf))
                return static_cast<int32_t>(i);
    }
    // The table holds at most 0xFFFF entries, so the highest index handed out is 65534. A full
    // table, a null argument or a failed growth all give -1.
    if (workbook->xfCount >= 0xFFFF)
        return -1;
    void *array = workbook->xfs;
    if (!growArray(&array, &workbook->xfCapacity, workbook->xfCount + 1, sizeof(ExcelXf)))
        return -1;
    workbook->xfs = static_cast<ExcelXf *>(array);
    // The XF is copied by value, and its font and format pointers are shared rather than
    // duplicated.
    workbook->xfs[workbook->xfCount] = *xf;
    return static_cast<int32_t>(workbook->xfCount++);
}

int Excel_styleAdd(ExcelWorkbook *workbook, uint32_t word)
{
    if (!workbook)
        return Res_missingArgument;
    // The table grows by one word per call and is unchanged on failure.
    void *p = Mem_realloc(workbook->styles, (workbook->styleCount + 1) * sizeof(uint32_t));
    if (!p)
        return Res_noMemory;
    workbook->styles = static_cast<uint32_t *>(p);
    workbook->styles[workbook->styleCount++] = word;
    return Res_ok;
}

bool Excel_xfShows(const ExcelXf *xf)
{
    // These are the XF's own visible parts: a fill pattern, any side border, or a diagonal flag
    // that comes with a diagonal style.
    return xf && (xf->pattern || xf->borderStyle[0] || xf->borderStyle[1] || xf->borderStyle[2] ||
                  xf->borderStyle[3] || (xf->diagonal && xf->diagonalStyle));
}

int32_t Excel_xfRotation(const ExcelXf *xf)
{
    // The rotation is the high byte of alignment. Values 0 to 90 come back as they are. Values 91
    // to 180 give 90 minus the value, so 135 gives -45 and 180 gives -90. 255 and anything else
    // give 0.
    int32_t r = xf ? xf->alignment >> 8 : 0;
    if (r == 255)
        return 0;
    if (r <= 90)
        return r;
    if (r <= 180)
        return 90 - r;
    return 0;
}

uint32_t Excel_rotationAlignKeyword(int32_t degrees)
{
    // -90 and 0 to 89 give 86; every other angle gives 117. For example, 45 gives 86 and both 90
    // and -45 give 117.
    if (degrees == -90 || (degrees >= 0 && degrees < 90))
        return 86; // left
    return 117;    // right
}

uint32_t Excel_xfWrapKeyword(const ExcelXf *xf)
{
    // The result is 209 when the XF's wrap bit is set, else 104; a null XF gives 104.
    return xf && (xf->alignment & Excel_alignWrap) ? 209 : 104;
}

// ------------------------------------------------------------------ parsers

namespace {

// A new NUL-terminated 16-bit string of n characters, 8-bit (widened) or
// 16-bit little-endian.
char16_t *readChars(const uint8_t *p, size_t n, bool wide)
{
    // Nothing is checked here: the caller must make sure p holds n bytes, or 2n for 16-bit text.
    char16_t *s = static_cast<char16_t *>(Mem_malloc((n + 1) * sizeof(char16_t)));
    if (!s)
        return nullptr;
    for (size_t i = 0; i < n; i++)
        s[i] = wide ? Bytes_peekU16Le(p + 2 * i) : p[i];
    s[n] = 0;
    return s;
}

} // namespace

int Excel_parseFont(const uint8_t *body, size_t length, ExcelFont **out, uint32_t version)
{
    if (out)
        *out = nullptr;
    if (!body || !out)
        return Res_missingArgument;
    // In BIFF8, byte 15 is a flag (bit 0 means a 16-bit name) and the name starts at 16. Earlier
    // versions have an 8-bit name at 15. Byte 14 is the name's length in characters.
    bool biff8 = version >= Excel_biff8;
    size_t nameAt = biff8 ? 16 : 15;
    if (length < nameAt)
        return Res_excelMalformed;
    size_t n = body[14];
    bool wide = biff8 && (body[15] & 1);
    // The whole name must lie inside the record. For example, 5 wide characters from offset 16
    // need a length of at least 26.
    if (length < nameAt + n * (wide ? 2 : 1))
        return Res_excelMalformed;
    // One block holds the font with its name right after it, so f->name needs no free of its own.
    ExcelFont *f =
        static_cast<ExcelFont *>(Mem_calloc(1, sizeof(ExcelFont) + (n + 1) * sizeof(char16_t)));
    if (!f)
        return Res_noMemory;
    f->height = Bytes_peekU16Le(body);
    f->options = Bytes_peekU16Le(body + 2);
    // Only the low 7 bits of the colour index go to Excel_Palette_slot; the full 16-bit value is
    // kept in colourIndex.
    f->colourSlot = Excel_Palette_slot(Bytes_peekU16Le(body + 4) & 0x7F);
    f->weight = Bytes_peekU16Le(body + 6);
    f->escapement = Bytes_peekU16Le(body + 8);
    f->underline = body[10];
    f->fromRecord = 1;
    f->colourIndex = Bytes_peekU16Le(body + 4);
    f->family = body[11];
    f->charset = body[12];
    f->wideName = wide ? 1 : 0;
    f->name = reinterpret_cast<char16_t *>(f + 1);
    const uint8_t *p = body + nameAt;
    for (size_t i = 0; i < n; i++)
        f->name[i] = wide ? Bytes_peekU16Le(p + 2 * i) : p[i];
    f->name[n] = 0;
    *out = f;
    return Res_ok;
}

int Excel_parseFormat(const uint8_t *body, size_t length, ExcelFormatRecord *out, uint32_t version)
{
    if (out)
        *out = ExcelFormatRecord{0, nullptr};
    if (!body || !out)
        return Res_missingArgument;
    size_t n, at;
    bool wide = false;
    // In BIFF8, a 16-bit length at 2 and a flag byte at 4 (bit 0 means 16-bit text) come before
    // the text at 5. Earlier versions have an 8-bit length at 2 and 8-bit text at 3. The format
    // number is the first 16-bit word.
    if (version >= Excel_biff8) {
        if (length < 5)
            return Res_excelMalformed;
        n = Bytes_peekU16Le(body + 2);
        wide = body[4] & 1;
        at = 5;
    } else {
        if (length < 3)
            return Res_excelMalformed;
        n = body[2];
        at = 3;
    }
    if (length < at + n * (wide ? 2 : 1))
        return Res_excelMalformed;
    // The caller owns the text through out->text, and *out stays cleared on every failure.
    char16_t *text = readChars(body + at, n, wide);
    if (!text)
        return Res_noMemory;
    out->index = Bytes_peekU16Le(body);
    out->text = text;
    return Res_ok;
}

int Excel_parseXf(const uint8_t *body, size_t length, ExcelXf *out, uint32_t version)
{
    // *out is zeroed first, so fields a version lacks, such as the BIFF5 indent and diagonal, read
    // 0.
    if (out)
        *out = ExcelXf{};
    if (!body || !out)
        return Res_missingArgument;
    bool biff8 = version >= Excel_biff8;
    if (length < (biff8 ? 20u : 16u))
        return Res_excelMalformed;
    ExcelXf &x = *out;
    x.fontIndex = Bytes_peekU16Le(body);
    x.formatIndex = Bytes_peekU16Le(body + 2);
    uint16_t options = Bytes_peekU16Le(body + 4);
    // Option bits: bit 0 is locked, bit 1 hidden, bit 2 marks a style XF, and bits 4 to 15 hold
    // the parent XF number.
    x.locked = options & 1;
    x.hidden = (options >> 1) & 1;
    x.styleXf = (options >> 2) & 1;
    x.parent = options >> 4;
    uint16_t align = Bytes_peekU16Le(body + 6);
    if (biff8) {
        x.alignment = align;
        uint16_t w8 = Bytes_peekU16Le(body + 8);
        x.indent = w8 & 0x0F;
        x.shrinkMerge = static_cast<uint8_t>(w8 & 0xF0);
        // Four 4-bit border styles: bits 0-3 left, 4-7 right, 8-11 top and 12-15 bottom.
        uint16_t sideStyles = Bytes_peekU16Le(body + 10);
        x.borderStyle[Excel_borderLeft] = sideStyles & 0x0F;
        x.borderStyle[Excel_borderRight] = (sideStyles >> 4) & 0x0F;
        x.borderStyle[Excel_borderTop] = (sideStyles >> 8) & 0x0F;
        x.borderStyle[Excel_borderBottom] = (sideStyles >> 12) & 0x0F;
        // The left colour takes bits 0-6 and the right colour bits 7-13. Bits 14 and 15 are the
        // two diagonal flags read below.
        uint16_t sideColours = Bytes_peekU16Le(body + 12);
        x.borderColour[Excel_borderLeft] =
            static_cast<uint8_t>(Excel_Palette_slot(sideColours & 0x7F));
        x.borderColour[Excel_borderRight] =
            static_cast<uint8_t>(Excel_Palette_slot((sideColours >> 7) & 0x7F));
        // The word at 14 holds the top colour in bits 0-6, bottom 7-13, diagonal colour 14-20,
        // diagonal style 21-24 and fill pattern 26-31.
        uint32_t topBottomFill = Bytes_peekU32Le(body + 14);
        x.diagonalStyle = (topBottomFill >> 21) & 0x0F;
        // Each diagonal flag takes the diagonal style when set.
        x.diagonal =
            static_cast<uint8_t>(((sideColours >> 14) & 1) | ((sideColours >> 15) & 1) << 1);
        x.borderColour[Excel_borderTop] =
            static_cast<uint8_t>(Excel_Palette_slot(topBottomFill & 0x7F));
        x.borderColour[Excel_borderBottom] =
            static_cast<uint8_t>(Excel_Palette_slot((topBottomFill >> 7) & 0x7F));
        x.diagonalColour = static_cast<uint8_t>(Excel_Palette_slot((topBottomFill >> 14) & 0x7F));
        x.pattern = static_cast<uint8_t>(topBottomFill >> 26);
        uint16_t patternColours = Bytes_peekU16Le(body + 18);
        x.patternFg = static_cast<uint8_t>(Excel_Palette_slot(patternColours & 0x7F));
        x.patternBg = static_cast<uint8_t>(Excel_Palette_slot((patternColours >> 7) & 0x7F));
    } else {
        // The orientation bits 8-9 become the rotation byte.
        static constexpr uint8_t rotations[4] = {0, 255, 90, 180};
        // For example, orientation 1 becomes rotation 255, 2 becomes 90 and 3 becomes 180. The low
        // byte keeps its alignment bits.
        x.alignment = static_cast<uint16_t>((align & 0x00FF) | rotations[(align >> 8) & 3] << 8);
        uint16_t w8 = Bytes_peekU16Le(body + 8);
        x.patternFg = static_cast<uint8_t>(Excel_Palette_slot(w8 & 0x7F));
        x.patternBg = static_cast<uint8_t>(Excel_Palette_slot((w8 >> 7) & 0x3F));
        // This word holds the pattern in bits 0-5, the bottom border style in 6-8 and the bottom
        // colour in 9-15.
        uint16_t fillBottom = Bytes_peekU16Le(body + 10);
        x.pattern = fillBottom & 0x3F;
        x.borderStyle[Excel_borderBottom] = (fillBottom >> 6) & 7;
        x.borderColour[Excel_borderBottom] =
            static_cast<uint8_t>(Excel_Palette_slot(fillBottom >> 9));
        // This word holds the top style in bits 0-2, left 3-5, right 6-8 and the top colour in
        // 9-15.
        uint16_t topSideStyles = Bytes_peekU16Le(body + 12);
        x.borderStyle[Excel_borderTop] = topSideStyles & 7;
        x.borderStyle[Excel_borderLeft] = (topSideStyles >> 3) & 7;
        x.borderStyle[Excel_borderRight] = (topSideStyles >> 6) & 7;
        x.borderColour[Excel_borderTop] =
            static_cast<uint8_t>(Excel_Palette_slot(topSideStyles >> 9));
        uint16_t sideColours = Bytes_peekU16Le(body + 14);
        x.borderColour[Excel_borderLeft] =
            static_cast<uint8_t>(Excel_Palette_slot(sideColours & 0x7F));
        x.borderColour[Excel_borderRight] =
            static_cast<uint8_t>(Excel_Palette_slot((sideColours >> 7) & 0x7F));
    }
    // Pattern numbers of 19 and above are treated as no fill.
    if (x.pattern >= 19)
        x.pattern = 0;
    return Res_ok;
}

int Excel_resolveXfRefs(ExcelXf *xfs, uint32_t count, ExcelFont *const *fonts, uint32_t fontCount,
                        char16_t *const *formats, uint32_t formatCount)
{
    if (!xfs)
        return Res_excelNoXfTable;
    for (uint32_t i = 0; i < count; i++) {
        ExcelXf &x = xfs[i];
        // Font numbers from 4 up are shifted down by one. Numbers 0 to 3 map to slots 0 to 3, 5
        // maps to slot 4, and 4 also maps to slot 3.
        uint32_t f = x.fontIndex >= 4 ? x.fontIndex - 1u : x.fontIndex;
        // The first XF whose font is missing stops the loop with Res_excelNoFont; the XFs before
        // it stay resolved.
        if (!fonts || f >= fontCount || !fonts[f])
            return Res_excelNoFont;
        x.font = fonts[f];
        x.format = nullptr;
        // A format number beyond the table leaves format null.
        if (formats && x.formatIndex < formatCount) {
            x.format = formats[x.formatIndex];
            // A file's own "GENERAL" is the General format.
            if (x.format && Ustr_cmpCstr(x.format, "GENERAL") == 0) {
                x.formatIndex = 0;
                x.format = formatCount > 0 ? formats[0] : nullptr;
            }
        }
    }
    return Res_ok;
}

int Excel_addBuiltinFormats(EngineContext *context, ExcelWorkbook *workbook)
{
    if (!workbook)
        return Res_missingArgument;
    static constexpr const char *codes[Excel_builtinFormatCount] = {
        "General",
        "0",
        "0.00",
        "#,##0",
        "#,##0.00",
        "$#,##0_);($#,##0)",
        "$#,##0_);[Red]($#,##0)",
        "$#,##0.00_);($#,##0.00)",
        "$#,##0.00_);[Red]($#,##0.00)",
        "0%",
        "0.00%",
        "0.00E+00",
        "# ?/?",
        "# ?\?/?\?",
        "dd/mm/yyyy",
        "d-mmm-yy",
        "d-mmm",
        "mmm-yy",
        "h:mm AM/PM",
        "h:mm:ss AM/PM",
        "h:mm",
        "h:mm:ss",
        "dd/mm/yyyy hh:mm",
        "",
        "",
        "",
        "",
        "",
        "",
        "",
        "",
        "",
        "",
        "",
        "",
        "",
        "",
        "#,##0_);(#,##0)",
        "#,##0_);[Red](#,##0)",
        "#,##0.00_);(#,##0.00)",
        "#,##0.00_);[Red](#,##0.00)",
        "_(* #,##0_);_(* (#,##0);_(* \"-\"_);_(@_)",
        "_($* #,##0_);_($* (#,##0);_($* \"-\"_);_(@_)",
        "_(* #,##0.00_);_(* (#,##0.00);_(* \"-\"??_);_(@_)",
        "_($* #,##0.00_);_($* (#,##0.00);_($* \"-\"??_);_(@_)",
        "mm:ss",
        "[h]:mm:ss",
        "mm:ss.0",
        "##0.0E+0",
        "@",
    };
    // Setting the last built-in slot to null first grows both tables to their full built-in size
    // in one step.
    int rc = Excel_formatSet(workbook, Excel_builtinFormatCount - 1, nullptr);
    for (uint32_t i = 0; rc == Res_ok && i < Excel_builtinFormatCount; i++) {
        char16_t *text = Ustr_fromCstr(codes[i]);
        // A failed conversion stops the loop with Res_noMemory, and the codes already set stay.
        rc = text ? Excel_formatSet(workbook, i, text) : Res_noMemory;
    }
    // Without a context or configuration, the fixed codes stand.
    if (rc != Res_ok || !context || !context->config)
        return rc;
    static constexpr const char *keys[2] = {"Vexlan_excelLocaleDateShort",
                                            "Vexlan_excelLocaleDateAndTime"};
    static constexpr uint32_t slots[2] = {14, 22};
    // Configured texts replace the codes in slots 14 and 22, and each text passes to
    // Excel_formatSet. A key without a value leaves that slot's fixed code.
    for (int k = 0; k < 2 && rc == Res_ok; k++) {
        char16_t *text = Config_getUstrA(context, context->config, nullptr, keys[k], nullptr);
        if (text)
            rc = Excel_formatSet(workbook, slots[k], text);
    }
    return rc;
}

int Excel_paletteColour(uint8_t *out, const ExcelPalette *palette, uint32_t index)
{
    if (!out)
        return 0;
    // The output starts as opaque black; alpha stays 255 on every path.
    out[0] = out[1] = out[2] = 0;
    out[3] = 255;
    // Entries 0 to 55: an index of 56 would read past the palette.
    if (index < Excel_paletteSize) {
        // An index inside the palette with no palette gives black and 0.
        if (!palette)
            return 0;
        memcpy(out, palette->entries[index], 3);
        return 1;
    }
    // 63, 64 and 127 are accepted as black and 65 as white. Any other index past the palette gives
    // 0 with black written.
    if (index == 63 || index == 64 || index == 127)
        return 1;
    if (index == 65) {
        out[0] = out[1] = out[2] = 255;
        return 1;
    }
    return 0;
}

void Excel_pendingUpdates(void *workbook, void **taken, uint32_t step)
{
    ExcelWorkbook *wb = static_cast<ExcelWorkbook *>(workbook);
    ExcelPendingText *list = static_cast<ExcelPendingText *>(*taken);
    switch (step) {
    // Take moves the whole pending list into *taken and empties the workbook's list, so texts
    // released from now on start a new list.
    case Edr_gridUpdatesTake:
        *taken = wb ? wb->pending : nullptr;
        if (wb)
            wb->pending = nullptr;
        return;
    // Restore links the taken list in front of whatever was released since, so both sets stay
    // pending.
    case Edr_gridUpdatesRestore:
        if (wb && list) {
            ExcelPendingText *last = list;
            while (last->next)
                last = last->next;
            last->next = wb->pending;
            wb->pending = list;
            *taken = nullptr;
            return;
        }
        // A restore without a workbook or a taken list falls through to the free below.
        break;
    default: break;
    }
    // Every other step, and a restore that cannot relink, frees the taken texts and clears *taken.
    while (list) {
        ExcelPendingText *next = list->next;
        Mem_free(list->text);
        Mem_free(list);
        list = next;
    }
    *taken = nullptr;
}

uint32_t *Excel_bookWord(void *workbook, intptr_t which)
{
    ExcelWorkbook *wb = static_cast<ExcelWorkbook *>(workbook);
    // Only the circular word is exposed. Any other selector, or a null workbook, gives null.
    return wb && which == Edr_gridWordCircular ? &wb->circular : nullptr;
}

int Excel_bookNote(ExcelWorkbook *workbook, uint32_t code, uint32_t sheet)
{
    if (!workbook)
        return Res_missingArgument;
    // A code already noted is kept once with its first sheet. Repeating it succeeds without
    // change.
    for (uint32_t i = 0; i < workbook->noteCount; i++)
        if (workbook->notes[i].code == code)
            return Res_ok;
    ExcelBookNote *n = static_cast<ExcelBookNote *>(
        Mem_realloc(workbook->notes, (size_t(workbook->noteCount) + 1) * sizeof(ExcelBookNote)));
    if (!n)
        return Res_noMemory;
    // The array grows by one note per call and is unchanged on failure. The new note's last pair
    // starts at zero.
    n[workbook->noteCount++] = ExcelBookNote{code, sheet, {0, 0}};
    workbook->notes = n;
    return Res_ok;
}
