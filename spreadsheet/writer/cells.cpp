// The contents of a worksheet: INDEX, ROW and DBCELL in blocks of 32 rows,
// one record per cell, formulas with their cached results, and the
// workbook's shared strings (SST with its EXTSST index).
//
// The cell store keeps a loaded number as its displayed text and its value
// in the sheet's loaded-value table, which follows the cells through edits
// and row and column inserts and deletes: a cell without an edit of its
// own is saved with that value (number, truth value, error or formula
// result).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/text/ustr.h"
#include "spreadsheet/errortext.h"
#include "office/ole2/ole.h"
#include "office/ole2/olewriter.h"
#include "office/pack/pack.h"
#include "spreadsheet/reader/excel.h"
#include "spreadsheet/reader/sheetstore.h"
#include "spreadsheet/reader/workbook.h"
#include "spreadsheet/sheetgrid.h"
#include "spreadsheet/writer/xlswriter.h"
#include "spreadsheet/writer/xlswriter_internal.h"

namespace {

enum : uint32_t {
    Res_sstItemTooLarge = 17,
    Res_formulaResultKind = 12548,
    Res_formulaNoTokens = 12550,
    rowsPerBlock = 32,
};

// A loaded value of the cell store (Excel_Sheet_valueAt): its kind (an
// edit's value kind, 0 for none) and value.
struct LoadedValue {
    uint32_t kind;
    double value;
};

LoadedValue loadedValue(const SheetGrid *grid, uint32_t row, uint32_t column)
{
    LoadedValue v{0, 0.0};
    v.kind = Excel_Sheet_valueAt(grid, row, column, &v.value);
    return v;
}

// Sorts items by row, column and place in the store, for keyedFind.
void sortKeys(XlsKeyedItem *items, uint32_t count)
{
    std::sort(items, items + count, [](const XlsKeyedItem &a, const XlsKeyedItem &b) {
        if (a.row != b.row)
            return a.row < b.row;
        if (a.column != b.column)
            return a.column < b.column;
        return a.order < b.order;
    });
}

// The first item of the sorted keys at (row, column), or null.
const void *keyedFind(const XlsKeyedItem *items, uint32_t count, uint32_t row, uint32_t column)
{
    const XlsKeyedItem *end = items + count;
    const XlsKeyedItem *at =
        std::lower_bound(items, end, row, [column](const XlsKeyedItem &a, uint32_t r) {
            return a.row < r || (a.row == r && a.column < column);
        });
    return at != end && at->row == row && at->column == column ? at->item : nullptr;
}

// The formula of a cell as the store finds it (Excel_Sheet_findFormula),
// through the writer's keys when they were made for this grid.
const SheetFormula *formulaAt(const XlsWriter *w, const SheetGrid *grid, uint32_t row,
                              uint32_t column)
{
    if (w->formulaKeys && w->keyedGrid == grid)
        return static_cast<const SheetFormula *>(
            keyedFind(w->formulaKeys, w->formulaKeyCount, row, column));
    return Excel_Sheet_findFormula(grid, row, column);
}

// The shared entry anchored at a cell as the store finds it
// (Excel_Sheet_findSharedFormula), through the writer's keys when they
// were made for this grid.
const SheetSharedFormula *sharedAt(const XlsWriter *w, const SheetGrid *grid, uint32_t row,
                                   uint32_t column)
{
    if (w->sharedKeys && w->keyedGrid == grid)
        return static_cast<const SheetSharedFormula *>(
            keyedFind(w->sharedKeys, w->sharedKeyCount, row, column));
    return Excel_Sheet_findSharedFormula(grid, row, column);
}

// Frees the writer's keys of the current worksheet.
void freeKeys(XlsWriter *w)
{
    Mem_free(w->formulaKeys);
    Mem_free(w->sharedKeys);
    w->formulaKeys = w->sharedKeys = nullptr;
    w->formulaKeyCount = w->sharedKeyCount = 0;
    w->keyedGrid = nullptr;
}

// Makes the writer's keys of grid's formulas and shared entries; when
// memory is short there are none, and the store is searched.
void makeKeys(XlsWriter *w, const SheetGrid *grid)
{
    freeKeys(w);
    uint32_t n = 0;
    for (const SheetFormula *f = grid->formulaCells; f; f = f->next)
        n++;
    w->formulaKeys = static_cast<XlsKeyedItem *>(Mem_malloc((n ? n : 1) * sizeof(XlsKeyedItem)));
    w->sharedKeys = static_cast<XlsKeyedItem *>(
        Mem_malloc((grid->sharedCount ? grid->sharedCount : 1) * sizeof(XlsKeyedItem)));
    if (!w->formulaKeys || !w->sharedKeys) {
        freeKeys(w);
        return;
    }
    uint32_t i = 0;
    for (const SheetFormula *f = grid->formulaCells; f; f = f->next, i++)
        w->formulaKeys[i] = {f->words[0], f->words[1], i, f};
    for (uint32_t k = 0; k < grid->sharedCount; k++) {
        const SheetSharedFormula *e = &grid->sharedFormulas[k];
        w->sharedKeys[k] = {e->words[0], e->words[1], k, e};
    }
    sortKeys(w->formulaKeys, n);
    sortKeys(w->sharedKeys, grid->sharedCount);
    w->formulaKeyCount = n;
    w->sharedKeyCount = grid->sharedCount;
    w->keyedGrid = grid;
}

// The byte of a truth value or error code held as a double.
uint32_t valueByte(double value)
{
    return std::isfinite(value) && value >= 0.0 && value <= 255.0 ? uint32_t(value) : 0u;
}

// ------------------------------------------------------------ cell records

int writeNumber(XlsWriter *w, uint32_t row, uint32_t column, uint32_t xf, double value)
{
    uint8_t body[14];
    Pack_write(body, "3s", row, column, xf);
    // RK holds a 30-bit integer exactly; the test is made on a finite
    // value within range before any conversion.
    if (std::isfinite(value) && value >= -536870912.0 && value <= 536870911.0 &&
        value == std::floor(value)) {
        int32_t i = int32_t(value);
        Pack_write(body + 6, "l", (uint32_t(i) << 2) | 2u);
        return XlsWriter_writeRecord(w, 0x027E, body, 10);
    }
    memcpy(body + 6, &value, 8);
    return XlsWriter_writeRecord(w, 0x0203, body, 14);
}

int writeInteger(XlsWriter *w, uint32_t row, uint32_t column, uint32_t xf, int32_t value)
{
    return writeNumber(w, row, column, xf, double(value));
}

int writeBoolErr(XlsWriter *w, uint32_t row, uint32_t column, uint32_t xf, uint32_t value,
                 uint32_t isError)
{
    uint8_t body[8];
    int n = Pack_write(body, "3s2c", row, column, xf, value, isError);
    return XlsWriter_writeRecord(w, 0x0205, body, size_t(n));
}

int writeBlank(XlsWriter *w, uint32_t row, uint32_t column, uint32_t xf)
{
    uint8_t body[6];
    int n = Pack_write(body, "3s", row, column, xf);
    return XlsWriter_writeRecord(w, 0x0201, body, size_t(n));
}

int writeLabel(XlsWriter *w, uint32_t row, uint32_t column, uint32_t xf, const char16_t *text)
{
    size_t n = text ? Ustr_len(text) : 0;
    if (n > 0xFFFF)
        return Res_tableFull;
    uint8_t *b = w->buffer;
    b += Pack_write(b, "4s", row, column, xf, uint32_t(n));
    int rc = XlsWriter_writeString(&b, w->buffer + XlsWriter_recordMax, text, n, 0);
    return rc == Res_ok ? XlsWriter_writeRecord(w, 0x0204, w->buffer, size_t(b - w->buffer)) : rc;
}

// A record whose body is prefix bytes, then the string body of count
// characters; when it is longer than a record, each CONTINUE record starts
// again with a flags byte.
int writeStringRecord(XlsWriter *w, uint16_t type, const uint8_t *prefix, size_t prefixLength,
                      const char16_t *chars, size_t count)
{
    int wide = 0;
    for (size_t i = 0; i < count && !wide; i++)
        wide = chars[i] > 255;
    size_t unit = wide ? 2 : 1;
    uint8_t *b = w->buffer;
    memcpy(b, prefix, prefixLength);
    size_t used = prefixLength;
    b[used++] = uint8_t(wide);
    size_t i = 0;
    uint16_t recordType = type;
    for (;;) {
        while (i < count && used + unit <= XlsWriter_recordMax) {
            b[used++] = uint8_t(chars[i]);
            if (wide)
                b[used++] = uint8_t(chars[i] >> 8);
            i++;
        }
        int rc = XlsWriter_writeRecord(w, recordType, b, used);
        if (rc != Res_ok || i == count)
            return rc;
        recordType = Xls_recContinue;
        used = 0;
        b[used++] = uint8_t(wide);
    }
}

} // namespace

int XlsWriter_writeFormula(XlsWriter *w, SheetGrid *grid, const ExcelCell *cell,
                           const SheetFormula *f, const ExcelCellEdit *edit, uint32_t loadedKind,
                           double loadedNumber)
{
    const LoadedValue loaded{loadedKind, loadedNumber};
    uint8_t result[8] = {3, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    const char16_t *text = nullptr;
    if (edit) {
        switch (edit->kind) {
        case Excel_editNone: break;
        case Excel_editBoolean:
            result[0] = 1;
            result[2] = uint8_t(edit->value.integer ? 1 : 0);
            break;
        case Excel_editInteger: {
            double d = double(edit->value.integer);
            memcpy(result, &d, 8);
            break;
        }
        case Excel_editNumber: memcpy(result, &edit->value.number, 8); break;
        case Excel_editError:
            result[0] = 2;
            result[2] = Excel_errorCode(edit->value.error);
            break;
        case Excel_editText:
            result[0] = 0;
            text = edit->value.text.text ? edit->value.text.text : u"";
            break;
        default: return Res_formulaResultKind;
        }
    } else if (loaded.kind == Excel_editBoolean || loaded.kind == Excel_editError) {
        result[0] = loaded.kind == Excel_editBoolean ? 1 : 2;
        result[2] = uint8_t(valueByte(loaded.value));
    } else if (loaded.kind == Excel_editInteger || loaded.kind == Excel_editNumber) {
        memcpy(result, &loaded.value, 8);
    } else if (cell && cell->text && cell->text[0]) {
        result[0] = 0;
        text = cell->text;
    }
    // The result is settled first: a formula of an unknown result kind is
    // refused as such even when it has no tokens either.
    if (!f->tokens || !f->length)
        return Res_formulaNoTokens;
    // Row, column, XF (6), the result (8), flags (2), the u32 (4) and the
    // token length (2) come before the tokens; the tokens' extra data
    // (array constants' values) follows them.
    size_t n = 22u + f->length + f->extra;
    if (n > XlsWriter_recordMax)
        return Res_tableFull;
    uint32_t xf = cell ? cell->xf : 15u;
    uint8_t *b = w->buffer;
    b += Pack_write(b, "3s", f->words[0], f->words[1], xf);
    memcpy(b, result, 8);
    b += 8;
    b += Pack_write(b, "sls", 3u, 0u, uint32_t(f->length));
    memcpy(b, f->tokens, size_t(f->length) + f->extra);
    int rc = XlsWriter_writeRecord(w, 0x0006, w->buffer, n);
    // An array formula or table is followed by its record.
    const SheetSharedFormula *shared = sharedAt(w, grid, f->words[0], f->words[1]);
    if (rc == Res_ok && shared && (shared->type == 0x0221 || shared->type == 0x0236) &&
        shared->tokens)
        rc = XlsWriter_writeRecord(w, shared->type, shared->tokens, shared->length);
    if (rc == Res_ok && text) {
        size_t count = Ustr_len(text);
        if (count > 0xFFFF)
            count = 0xFFFF;
        uint8_t prefix[2];
        Pack_write(prefix, "s", uint32_t(count));
        rc = writeStringRecord(w, 0x0207, prefix, 2, text, count);
    }
    return rc;
}

int XlsWriter_writeCellValue(XlsWriter *w, uint32_t row, uint32_t column, uint32_t xf,
                             const ExcelCellEdit *edit)
{
    switch (edit->kind) {
    case Excel_editBoolean:
        return writeBoolErr(w, row, column, xf, edit->value.integer ? 1u : 0u, 0);
    case Excel_editInteger: return writeInteger(w, row, column, xf, edit->value.integer);
    case Excel_editNumber: return writeNumber(w, row, column, xf, edit->value.number);
    case Excel_editError:
        return writeBoolErr(w, row, column, xf, Excel_errorCode(edit->value.error), 1);
    default: return writeBlank(w, row, column, xf);
    }
}

namespace {

// Whether cell is an empty cell of a format alone: no value, no edit, no
// formula.
bool plainBlank(const XlsWriter *w, SheetGrid *grid, const ExcelCell *cell)
{
    uint32_t row = cell->row, column = cell->column;
    return cell->kind == Excel_cellNoText &&
           !Excel_editFind(grid->widthCells, nullptr, row, column) &&
           !formulaAt(w, grid, row, column) && loadedValue(grid, row, column).kind == 0;
}

// Whether cell is an empty cell of its row's format, which the row
// record carries.
bool formatBlank(const XlsWriter *w, SheetGrid *grid, const ExcelCell *cell, int32_t format)
{
    return format >= 0 && cell->xf == uint32_t(format) && plainBlank(w, grid, cell);
}

// Empty cells next to each other in a row, written as one MULBLANK (one
// BLANK when alone).
struct BlankRun {
    uint32_t row, first, count;
    uint16_t xfs[256];
};

int flushBlanks(XlsWriter *w, BlankRun *run)
{
    if (!run->count)
        return Res_ok;
    uint32_t n = run->count;
    run->count = 0;
    if (n == 1)
        return writeBlank(w, run->row, run->first, run->xfs[0]);
    uint8_t *b = w->buffer;
    b += Pack_write(b, "2s", run->row, run->first);
    for (uint32_t i = 0; i < n; i++)
        b += Pack_write(b, "s", uint32_t(run->xfs[i]));
    b += Pack_write(b, "s", run->first + n - 1);
    return XlsWriter_writeRecord(w, 0x00BE, w->buffer, size_t(b - w->buffer));
}

// Adds an empty cell to the run, writing the run first when the cell does
// not continue it.
int addBlank(XlsWriter *w, BlankRun *run, uint32_t row, uint32_t column, uint32_t xf)
{
    if (run->count && (row != run->row || column != run->first + run->count || run->count >= 256)) {
        int rc = flushBlanks(w, run);
        if (rc != Res_ok)
            return rc;
    }
    if (!run->count) {
        run->row = row;
        run->first = column;
    }
    run->xfs[run->count++] = uint16_t(xf);
    return Res_ok;
}

int writeCell(XlsWriter *w, SheetGrid *grid, const ExcelCell *cell)
{
    uint32_t row = cell->row, column = cell->column, xf = cell->xf;
    ExcelCellEdit *edit = Excel_editFind(grid->widthCells, nullptr, row, column);
    // The loaded value stands while the cell has no edit of its own.
    LoadedValue loaded = edit ? LoadedValue{0, 0.0} : loadedValue(grid, row, column);
    if (const SheetFormula *f = formulaAt(w, grid, row, column))
        return XlsWriter_writeFormula(w, grid, cell, f, edit, loaded.kind, loaded.value);
    if (edit && edit->kind != Excel_editText && edit->kind != Excel_editNone)
        return XlsWriter_writeCellValue(w, row, column, xf, edit);
    switch (loaded.kind) {
    case Excel_editInteger:
    case Excel_editNumber: return writeNumber(w, row, column, xf, loaded.value);
    case Excel_editBoolean:
    case Excel_editError:
        return writeBoolErr(w, row, column, xf, valueByte(loaded.value),
                            loaded.kind == Excel_editError);
    default: break;
    }
    switch (cell->kind) {
    case Excel_cellSharedText: {
        // A shared string the table does not hold (the source's index lay
        // beyond it) shows as an empty cell and is saved as one.
        if (cell->sst < 0 || uint32_t(cell->sst) >= w->workbook->sstCount)
            return writeBlank(w, row, column, xf);
        uint8_t body[10];
        int n = Pack_write(body, "3sl", row, column, xf, uint32_t(cell->sst));
        return XlsWriter_writeRecord(w, 0x00FD, body, size_t(n));
    }
    case Excel_cellNoText: return writeBlank(w, row, column, xf);
    case Excel_cellOwnText: {
        // A shared text shown from a copy (one with formatting runs) is
        // saved by its index while the copy still reads the same, so that
        // its runs are kept.
        const ExcelWorkbook *wb = w->workbook;
        if (cell->sst >= 0 && uint32_t(cell->sst) < wb->sstCount && wb->sst[cell->sst].text &&
            cell->text && Excel_cellTextIs(cell, wb->sst[cell->sst].text)) {
            uint8_t body[10];
            int n = Pack_write(body, "3sl", row, column, xf, uint32_t(cell->sst));
            return XlsWriter_writeRecord(w, 0x00FD, body, size_t(n));
        }
        if (!cell->next)
            return writeLabel(w, row, column, xf, cell->text);
        // A text in formatting runs is written whole.
        char16_t *whole = nullptr;
        int rc = Excel_cellJoinText(cell, &whole);
        if (rc == Res_ok)
            rc = writeLabel(w, row, column, xf, whole);
        Mem_free(whole);
        return rc;
    }
    default: return Res_ok;
    }
}

uint32_t heightOf(const SheetMetrics *m, uint32_t row)
{
    if (!m->rowPositions)
        return 0;
    uint32_t top = row ? m->rowPositions[row - 1] : 0;
    return XlsWriter_twips(m->rowPositions[row] - top);
}

// A kept source ROW record: one flagged as of the default height, one of a
// height not marked as set by hand, one that gives its row a format, or a
// hidden, outlined or collapsed one.
struct KeptRow {
    int32_t row; // -1: none
    uint32_t height, options, xf;
};

// The next kept source ROW record at or after *cursor.
KeptRow nextKeptRow(XlsWriter *w, const RecListEntry **cursor)
{
    for (; *cursor; *cursor = RecList_next(*cursor)) {
        uint8_t b[16];
        if (RecList_type(*cursor) == 0x0208 &&
            XlsWriter_readSourceBody(w, *cursor, 16, b) == Res_ok)
            return KeptRow{int32_t(b[0] | b[1] << 8), uint32_t(b[6] | b[7] << 8),
                           uint32_t(b[12] | b[13] << 8), uint32_t(b[14] | (b[15] & 0x0F) << 8)};
    }
    return KeptRow{-1, 0, 0, 0};
}

// The format a row gives its empty cells (0x0080), or -1.
int32_t rowFormat(const KeptRow *kept)
{
    return kept && (kept->options & 0x0080) ? int32_t(kept->xf) : -1;
}

// The height in twips the reader gave a row from its kept record: none
// for a hidden row, the default for one of height 0 flagged as of the
// default height, else its own.
uint32_t keptHeight(const XlsWriter *w, const KeptRow *kept)
{
    if (kept->options & 0x0020)
        return 0;
    uint32_t own = kept->height & 0x7FFF;
    return (kept->height & 0x8000) && own == 0 ? w->defaultRowHeight : own;
}

// kept: the source's record of the row when it was kept. A row still of
// the height the source gave it is saved with the source's height word and
// options: a row flagged as of the default height or not marked as set by
// hand still grows to its content where it is opened, and a hidden row
// stays hidden with its height. A row's format is saved with it.
// columns: one past the last column of the row's cells, 0 for a row
// without cells. The reader gives a row's format to that many columns of
// empty cells: the sheet's width there would fill every formatted row.
int writeRow(XlsWriter *w, uint32_t row, uint32_t columns, uint32_t height, const KeptRow *kept)
{
    uint8_t body[16];
    columns = std::min<uint32_t>(columns, 256);
    uint32_t word = height & 0x7FFF, options = 0;
    if (kept && keptHeight(w, kept) == word) {
        word = kept->height;
        options = (kept->options & ~0x0080u) | 0x0100;
    } else {
        // Only a height other than the sheet's default is marked as set by
        // hand (0x0040): a row of the default height stays free to grow to
        // its content where it is opened, as it was in the source.
        options = word == w->defaultRowHeight ? 0x0100u : 0x0140u;
    }
    int32_t format = rowFormat(kept);
    if (format >= 0)
        options |= 0x0080;
    uint32_t xf = format >= 0 ? uint32_t(format) : 0u;
    int n = Pack_write(body, "8s", row, 0u, columns, word, 0u, 0u, options, xf);
    return XlsWriter_writeRecord(w, 0x0208, body, size_t(n));
}

// The cells of the store in row order: the index of the first cell at or
// after row.
uint32_t firstCellOfRow(const SheetCellTable *t, uint32_t row)
{
    uint32_t lo = 0, hi = t->count;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (t->cells[mid].row < row)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// The number of blocks of 32 rows from row `from` on that hold a kept
// source row or a source empty cell past the model's: rows past those the
// sheet shows (hidden rows, rows of a format or height of their own, rows
// of formatted empty cells) are written in them.
uint32_t blocksFrom(XlsWriter *w, XlsSheetEntry *entry, uint32_t from)
{
    uint32_t blocks = 0, last = 0, b = 0;
    const RecListEntry *cursor = entry->records[0][0];
    KeptRow k = nextKeptRow(w, &cursor);
    for (;;) {
        uint32_t row = 0;
        bool kept = k.row >= 0;
        bool blank = b < w->blankCount;
        if (!kept && !blank)
            break;
        if (kept && (!blank || uint32_t(k.row) <= w->blanks[b].row)) {
            row = uint32_t(k.row);
            cursor = cursor ? RecList_next(cursor) : nullptr;
            k = nextKeptRow(w, &cursor);
        } else {
            row = w->blanks[b++].row;
        }
        uint32_t block = row / rowsPerBlock + 1;
        if (row >= from && block != last) {
            blocks++;
            last = block;
        }
    }
    return blocks;
}

} // namespace

uint32_t XlsWriter_twips(uint32_t units)
{
    return uint32_t((uint64_t(units) * 1440 + 0x8000) >> 16);
}

int XlsWriter_reserveIndex(XlsWriter *w, XlsSheetEntry *entry)
{
    SheetGrid *grid = static_cast<SheetGrid *>(entry->model);
    uint32_t rows = grid->metrics ? grid->metrics->rowCount : 0;
    uint32_t past = (rows + rowsPerBlock - 1) / rowsPerBlock * rowsPerBlock;
    uint32_t slots = (rows >> 5) + 1 + blocksFrom(w, entry, past);
    Mem_free(w->indexBody);
    w->indexLength = 16 + 4 * slots;
    w->indexBody = static_cast<uint8_t *>(Mem_calloc(w->indexLength, 1));
    if (!w->indexBody)
        return Res_noMemory;
    w->indexPos = XlsWriter_tell(w);
    int rc = XlsWriter_writeLongRecord(w, 0x020B, w->indexBody, w->indexLength);
    // Reserved, the first row (1, as written by others), the row count;
    // the DEFCOLWIDTH position is filled in when that record is written.
    Pack_write(w->indexBody, "3l", 0u, 1u, rows);
    w->indexSlot = w->indexBody + 16;
    return rc;
}

int XlsWriter_writeRows(XlsWriter *w, XlsSheetEntry *entry)
{
    SheetGrid *grid = static_cast<SheetGrid *>(entry->model);
    const SheetMetrics *m = grid->metrics;
    const SheetCellTable *t = grid->cellTable;
    if (!m || !t)
        return Res_ok;
    int rc = Res_ok;
    uint32_t rows = m->rowCount;
    const RecListEntry *cursor = entry->records[0][0];
    KeptRow next = nextKeptRow(w, &cursor);
    // Rows past those the sheet shows are written where the source kept a
    // record for them (a hidden row without cells, one of a height or
    // format of its own) or holds empty cells of a format there, in the
    // blocks that hold such rows.
    uint32_t nextBlank = 0; // the first of w->blanks not yet written
    BlankRun *run = static_cast<BlankRun *>(Mem_malloc(sizeof(BlankRun)));
    if (!run)
        return Res_noMemory;
    run->count = 0;
    makeKeys(w, grid);
    for (uint32_t block = 0; rc == Res_ok;) {
        if (block >= rows) {
            while (next.row >= 0 && uint32_t(next.row) < block && cursor) {
                cursor = RecList_next(cursor);
                next = nextKeptRow(w, &cursor);
            }
            uint32_t row = 0x10000;
            if (next.row >= 0)
                row = uint32_t(next.row);
            if (nextBlank < w->blankCount)
                row = std::min<uint32_t>(row, w->blanks[nextBlank].row);
            if (row >= 0x10000)
                break;
            block = std::max(block, row / rowsPerBlock * rowsPerBlock);
        }
        uint32_t end = block + rowsPerBlock;
        uint32_t firstRow = XlsWriter_tell(w);
        uint32_t rowRecords = 0;
        int32_t formats[rowsPerBlock];
        uint32_t cellAt = firstCellOfRow(t, block), blankAt = nextBlank;
        for (uint32_t r = block; r < end && rc == Res_ok; r++) {
            bool hasCells = (cellAt < t->count && t->cells[cellAt].row == r) ||
                            (blankAt < w->blankCount && w->blanks[blankAt].row == r);
            // Kept rows come in row order; one out of order is passed.
            while (next.row >= 0 && uint32_t(next.row) < r && cursor) {
                cursor = RecList_next(cursor);
                next = nextKeptRow(w, &cursor);
            }
            const KeptRow *kept = next.row >= 0 && uint32_t(next.row) == r ? &next : nullptr;
            uint32_t height = r < rows ? heightOf(m, r)
                              : kept   ? keptHeight(w, kept)
                                       : uint32_t(w->defaultRowHeight);
            formats[r - block] = rowFormat(kept);
            if (hasCells || height != w->defaultRowHeight || kept) {
                uint32_t columns = 0;
                for (uint32_t j = cellAt; j < t->count && t->cells[j].row == r; j++)
                    columns = std::max(columns, t->cells[j].column + 1);
                for (uint32_t j = blankAt; j < w->blankCount && w->blanks[j].row == r; j++)
                    columns = std::max(columns, w->blanks[j].column + 1u);
                rc = writeRow(w, r, columns, height, kept);
                rowRecords++;
            }
            while (cellAt < t->count && t->cells[cellAt].row == r)
                cellAt++;
            while (blankAt < w->blankCount && w->blanks[blankAt].row == r)
                blankAt++;
        }
        // The model's cells and the source's empty cells past them, in row
        // and column order; empty cells next to each other go in one
        // MULBLANK.
        uint32_t i = firstCellOfRow(t, block);
        while (rc == Res_ok) {
            const ExcelCell *cell = i < t->count && t->cells[i].row < end ? &t->cells[i] : nullptr;
            const XlsBlankCell *blank = nextBlank < w->blankCount && w->blanks[nextBlank].row < end
                                            ? &w->blanks[nextBlank]
                                            : nullptr;
            if (!cell && !blank)
                break;
            if (blank && (!cell || blank->row < cell->row ||
                          (blank->row == cell->row && blank->column < cell->column))) {
                rc = addBlank(w, run, blank->row, blank->column, blank->xf);
                nextBlank++;
                continue;
            }
            i++;
            // The empty cells the row's format made stay with the row.
            if (formatBlank(w, grid, cell, formats[cell->row - block]))
                continue;
            if (plainBlank(w, grid, cell)) {
                rc = addBlank(w, run, cell->row, cell->column, cell->xf);
                continue;
            }
            rc = flushBlanks(w, run);
            if (rc == Res_ok)
                rc = writeCell(w, grid, cell);
        }
        if (rc == Res_ok)
            rc = flushBlanks(w, run);
        if (rc != Res_ok)
            break;
        // DBCELL: the offset back to the block's first ROW, one zero per ROW.
        uint32_t here = XlsWriter_tell(w);
        if (w->indexSlot && w->indexSlot + 4 <= w->indexBody + w->indexLength) {
            Pack_write(w->indexSlot, "l", here);
            w->indexSlot += 4;
        }
        if (4u + 2u * rowRecords > XlsWriter_recordMax) {
            rc = Res_tableFull;
            break;
        }
        uint8_t *b = w->buffer;
        b += Pack_write(b, "l", here - firstRow);
        memset(b, 0, 2u * rowRecords);
        b += 2u * rowRecords;
        rc = XlsWriter_writeRecord(w, 0x00D7, w->buffer, size_t(b - w->buffer));
        block += rowsPerBlock;
    }
    Mem_free(run);
    freeKeys(w);
    // The INDEX again, completed.
    if (rc == Res_ok && w->indexBody) {
        uint32_t here = XlsWriter_tell(w);
        rc = OleWriter_streamSeek(w->stream, w->indexPos, 0);
        if (rc == Res_ok)
            rc = XlsWriter_writeLongRecord(w, 0x020B, w->indexBody, w->indexLength);
        if (rc == Res_ok)
            rc = OleWriter_streamSeek(w->stream, here, 0);
    }
    Mem_free(w->indexBody);
    w->indexBody = w->indexSlot = nullptr;
    return rc;
}

namespace {

// Adds an empty cell to w->blanks (capacity in *capacity).
int keepBlank(XlsWriter *w, uint32_t *capacity, uint32_t row, uint32_t column, uint32_t xf)
{
    if (w->blankCount == *capacity) {
        uint32_t grown = *capacity ? *capacity * 2 : 64;
        void *more = Mem_realloc(w->blanks, size_t(grown) * sizeof(XlsBlankCell));
        if (!more)
            return Res_noMemory;
        w->blanks = static_cast<XlsBlankCell *>(more);
        *capacity = grown;
    }
    w->blanks[w->blankCount++] = XlsBlankCell{uint16_t(row), uint16_t(column), uint16_t(xf)};
    return Res_ok;
}

} // namespace

int XlsWriter_readBlanks(XlsWriter *w, XlsSheetEntry *entry)
{
    Mem_free(w->blanks);
    w->blanks = nullptr;
    w->blankCount = 0;
    SheetGrid *grid = static_cast<SheetGrid *>(entry->model);
    const SheetMetrics *m = grid ? grid->metrics : nullptr;
    uint32_t at = entry->sourceBof;
    uint16_t type = 0, length = 0;
    if (!m || !at || !w->sourceStream || !w->workbook ||
        XlsWriter_readSourceHeader(w, at, &type, &length) != Res_ok || type != Xls_recBof)
        return Res_ok;
    // The model holds the cells within the extent its shown cells make;
    // the sheet may show more rows and columns than that (column widths,
    // merged ranges), so the cells it holds bound what it can hold.
    uint32_t rows = 0, columns = 0;
    const SheetCellTable *t = grid->cellTable;
    for (uint32_t i = 0; t && i < t->count; i++) {
        rows = std::max(rows, t->cells[i].row + 1);
        columns = std::max(columns, t->cells[i].column + 1);
    }
    rows = std::min(rows, m->rowCount);
    columns = std::min<uint32_t>(std::min(columns, m->columnCount), 256);
    const uint32_t xfCount = w->workbook->xfCount;
    uint32_t capacity = 0, depth = 0;
    int rc = Res_ok;
    // The source's records to its EOF (charts and other substreams inside
    // it passed over), or to the next sheet entry's BOF; a damaged stream
    // ends the walk, not the save.
    for (at += 4u + length; rc == Res_ok; at += 4u + length) {
        if ((entry->sourceEnd && at >= entry->sourceEnd) ||
            XlsWriter_readSourceHeader(w, at, &type, &length) != Res_ok)
            break;
        if (type == Xls_recBof) {
            depth++;
            continue;
        }
        if (type == Xls_recEof) {
            if (depth == 0)
                break;
            depth--;
            continue;
        }
        // A body longer than one record is damaged, and more than the
        // record buffer takes: passed over.
        if (depth || (type != 0x0201 && type != 0x00BE) || length < 6 ||
            length > XlsWriter_recordMax)
            continue;
        size_t got = 0;
        if (Ole_streamReadAt(w->sourceStream, at + 4, length, &got, w->buffer) != Res_ok ||
            got != length)
            break;
        const uint8_t *b = w->buffer;
        uint32_t row = uint32_t(b[0] | b[1] << 8), first = uint32_t(b[2] | b[3] << 8);
        uint32_t last = type == 0x0201 ? first : uint32_t(b[length - 2] | b[length - 1] << 8);
        if (last < first || last >= 256 || (type == 0x00BE && (last - first + 1) * 2 + 6 > length))
            continue;
        for (uint32_t c = first; c <= last && rc == Res_ok; c++) {
            uint32_t xf = uint32_t(b[4 + 2 * (c - first)] | b[5 + 2 * (c - first)] << 8);
            // Only cells the model cannot hold: those inside its rows and
            // columns are its own (or were deleted).
            if ((row >= rows || c >= columns) && xf < xfCount)
                rc = keepBlank(w, &capacity, row, c, xf);
        }
    }
    if (rc == Res_ok && w->blankCount > 1)
        std::sort(w->blanks, w->blanks + w->blankCount,
                  [](const XlsBlankCell &a, const XlsBlankCell &b) {
                      return a.row != b.row ? a.row < b.row : a.column < b.column;
                  });
    return rc;
}

// ------------------------------------------------------------ shared strings

namespace {

// The SST being built: the record in the buffer and its type.
struct SstState {
    XlsWriter *w;
    size_t used;
    uint16_t type;
};

int flushSst(SstState *s)
{
    int rc = XlsWriter_writeRecord(s->w, s->type, s->w->buffer, s->used);
    s->type = Xls_recContinue;
    s->used = 0;
    return rc;
}

// Makes room for n bytes in the current record.
int room(SstState *s, size_t n)
{
    if (n > XlsWriter_recordMax)
        return Res_sstItemTooLarge;
    return s->used + n <= XlsWriter_recordMax ? int(Res_ok) : flushSst(s);
}

} // namespace

int XlsWriter_writeSst(XlsWriter *w)
{
    const ExcelWorkbook *wb = w->workbook;
    if (!wb->sstCount)
        return Res_ok;
    uint32_t buckets = (wb->sstCount + 7) / 8;
    size_t extLength = 2 + 8 * size_t(buckets);
    uint8_t *ext = static_cast<uint8_t *>(Mem_calloc(extLength, 1));
    if (!ext)
        return Res_noMemory;
    uint8_t *e = ext + Pack_write(ext, "s", 8u);
    SstState s{w, 0, 0x00FC};
    s.used = size_t(Pack_write(w->buffer, "2l", wb->sstCount, wb->sstCount));
    int rc = Res_ok;
    for (uint32_t i = 0; i < wb->sstCount && rc == Res_ok; i++) {
        const ExcelSstEntry &entry = wb->sst[i];
        const char16_t *text = entry.text ? entry.text : u"";
        size_t count = Ustr_len(text);
        if (count > 0xFFFF)
            count = 0xFFFF;
        uint32_t runs = entry.runCount > 0 && entry.runs ? uint32_t(entry.runCount) : 0;
        rc = room(&s, 9);
        if (rc != Res_ok)
            break;
        if (i % 8 == 0) {
            e +=
                Pack_write(e, "2l", XlsWriter_tell(w) + 4 + uint32_t(s.used), 4 + uint32_t(s.used));
        }
        int wide = 0;
        for (size_t k = 0; k < count && !wide; k++)
            wide = text[k] > 255;
        uint8_t *b = w->buffer;
        s.used += size_t(Pack_write(b + s.used, "sc", uint32_t(count),
                                    uint32_t((wide ? 1 : 0) | (runs ? 8 : 0))));
        if (runs)
            s.used += size_t(Pack_write(b + s.used, "s", runs));
        size_t unit = wide ? 2 : 1;
        for (size_t k = 0; k < count && rc == Res_ok;) {
            if (s.used + unit > XlsWriter_recordMax) {
                // The characters go on in a CONTINUE record with a new
                // flags byte.
                rc = flushSst(&s);
                b[s.used++] = uint8_t(wide);
                continue;
            }
            b[s.used++] = uint8_t(text[k]);
            if (wide)
                b[s.used++] = uint8_t(text[k] >> 8);
            k++;
        }
        for (uint32_t r = 0; r < runs && rc == Res_ok; r++) {
            rc = room(&s, 4);
            if (rc == Res_ok)
                s.used += size_t(Pack_write(b + s.used, "2s", entry.runs[r].first,
                                            uint32_t(entry.runs[r].font)));
        }
    }
    if (rc == Res_ok)
        rc = flushSst(&s);
    if (rc == Res_ok)
        rc = XlsWriter_writeLongRecord(w, 0x00FF, ext, extLength);
    Mem_free(ext);
    return rc;
}
