// The sheet store of a laid-out worksheet (see sheetstore.h): cell entries
// made and cleared, pending edits kept sorted and rendered into their
// cells, strings stored through the shared-string table, the formula list
// and the recalculation driver.
#include "spreadsheet/reader/sheetstore.h"

#include <algorithm>
#include <cstring>

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/style/prop.h"
#include "core/style/stylerule.h"
#include "core/task/task.h"
#include "core/text/ustr.h"
#include "spreadsheet/errortext.h"
#include "spreadsheet/format/numfmt.h"
#include "core/stream/bytestream.h"
#include "spreadsheet/formula/eval.h"
#include "spreadsheet/formula/ptg.h"
#include "spreadsheet/reader/cellstyle.h"
#include "spreadsheet/reader/sheet.h"
#include "spreadsheet/reader/sheetlayout.h"
#include "spreadsheet/reader/workbook.h"
#include "spreadsheet/sheetedit.h"
#include "spreadsheet/sheetgrid.h"

namespace {

enum : uint32_t {
    textColourProp = 154, // the text colour of a cell's style rule
    nameErrorCode = 29,   // #NAME?
    unsupportedCode = 0x6600,
};

// Functions whose results cannot stand in for the real ones: a formula
// using one of them shows #NAME? when the edited cell itself is evaluated.
constexpr uint16_t unapproximated[] = {1, 9, 77, 83, 101, 102, 163, 164, 165, 345, 346, 347};

enum : uint32_t {
    valueLimit = 0x1000000, // one value per cell of 65536 rows x 256 columns
};

// The index of the first loaded value at or after the key (row << 8 |
// column).
uint32_t valueIndex(const SheetValueTable &v, uint32_t key)
{
    // A sheet's values are stored in cell order: each goes after the last.
    if (v.count == 0 || (v.keys[v.count - 1] & Excel_valueKeyMask) < key)
        return v.count;
    uint32_t lo = 0, hi = v.count;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if ((v.keys[mid] & Excel_valueKeyMask) < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

ExcelCell *cellFind(SheetGrid *grid, uint32_t row, uint32_t column)
{
    SheetCellTable *t = grid ? grid->cellTable : nullptr;
    if (!t || !t->cells)
        return nullptr;
    uint32_t i = Excel_cellTableIndex(t, row, column);
    return i < t->count && t->cells[i].row == row && t->cells[i].column == column ? &t->cells[i]
                                                                                  : nullptr;
}

// The rule slot a new cell of the XF is drawn with: the XF's own slot when
// the table has made it, else the default XF's.
uint16_t ruleOf(const SheetGrid *grid, uint16_t xf)
{
    const SheetFormatTable *f = grid->formatTable;
    if (f && f->rules && xf < f->count && f->rules[xf])
        return xf;
    return uint16_t(Excel_defaultXf);
}

// The width a value of the cell is formatted within: the raw width of its
// column, or of a merged range's columns together (the same width the
// loader formats with).
uint32_t renderWidth(const SheetGrid *grid, uint32_t row, uint32_t column)
{
    const SheetMetrics *m = grid->metrics;
    if (!m || !m->rawWidths)
        return Excel_defaultRawWidth;
    uint32_t first = column, last = column;
    uint32_t r = row, c = column;
    if (const SheetMergedRange *range = Excel_Sheet_findRangeAt(grid, &r, &c)) {
        first = uint32_t(range->firstColumn);
        last = uint32_t(range->lastColumn);
    }
    uint32_t sum = 0;
    for (uint32_t k = first; k <= last && k < m->columnCount; k++)
        sum += m->rawWidths[k];
    return sum;
}

const char16_t *formatCode(const ExcelWorkbook *wb, uint32_t index)
{
    return wb && wb->formats && index < wb->formatCount ? wb->formats[index] : nullptr;
}

// The format flags of values given to the sheet's cells: the sheet's own,
// with the workbook's date system.
uint32_t displayFlags(const SheetGrid *grid)
{
    uint32_t flags = grid->displayFlags;
    if (grid->workbook && grid->workbook->date1904)
        flags |= Excel_fmtDate1904;
    return flags;
}

// Shows a loaded number (one no edit has replaced) in its cell again, under
// the number format of the cell's XF, within its column's present width.
int renderLoadedNumber(EngineContext *context, SheetGrid *grid, uint32_t row, uint32_t column,
                       double value)
{
    ExcelCell *cell = cellFind(grid, row, column);
    const ExcelWorkbook *wb = grid->workbook;
    if (!cell || !wb || cell->xf >= wb->xfCount)
        return Res_ok;
    const ExcelXf &xf = wb->xfs[cell->xf];
    Excel_FmtRequest r{};
    r.formatIndex = xf.formatIndex;
    r.code = xf.format;
    if (!r.code && wb->formats && xf.formatIndex < wb->formatCount)
        r.code = wb->formats[xf.formatIndex];
    r.workbook = wb;
    r.kind = Excel_fmtNumber;
    r.value = &value;
    r.width = Excel_Fmt_columnChars(renderWidth(grid, row, column));
    r.flags = displayFlags(grid);
    r.context = context;
    char16_t *shown = nullptr;
    int rc = Excel_Fmt_formatValue(&r, &shown);
    if (rc != Res_ok)
        return rc;
    Excel_cellClear(grid->workbook, cell);
    cell->text = shown;
    cell->kind = Excel_cellOwnText;
    return Res_ok;
}

void freeFormula(SheetFormula *f)
{
    if (f->length)
        Mem_free(f->tokens);
    Mem_free(f);
}

// The 5-byte ptgExp or ptgTbl head that ties the members of a shared
// formula or table together.
bool sharedHead(const SheetFormula *f)
{
    return f->tokens && f->length >= 5 && (f->tokens[0] == 0x01 || f->tokens[0] == 0x02);
}

// The number format a formula's result is shown with: the cell's own
// XF's when that is not General (a loaded formula cell keeps its format
// through recalculations), else the one the evaluation gave.
int32_t resultFormat(SheetGrid *grid, uint32_t row, uint32_t column, int32_t evaluated)
{
    const ExcelCell *c = cellFind(grid, row, column);
    const ExcelWorkbook *wb = grid->workbook;
    if (!c || !wb || c->xf >= wb->xfCount)
        return evaluated;
    // Some writers give General a number of its own.
    uint32_t index = wb->xfs[c->xf].formatIndex;
    const char16_t *code = formatCode(wb, index);
    return index != 0 && code && !Excel_Fmt_isGeneral(code, wb) ? int32_t(index) : evaluated;
}

// True when a formula cell without a pending edit already shows the
// result as it was loaded: the same number, truth value or error in the
// value table, or the same text. Such a cell is left alone, so that a
// recalculation makes pending edits only for the results that changed.
bool showsAlready(SheetGrid *grid, uint32_t row, uint32_t column, const ExcelFormulaResult &result)
{
    if (Excel_Sheet_findEdit(grid, row, column))
        return false;
    double loaded = 0;
    uint32_t kind = Excel_Sheet_valueAt(grid, row, column, &loaded);
    const Excel_Value *v = result.value;
    if (result.isError)
        return kind == Excel_editError && v && loaded == double(v->u.i);
    bool numeric = kind == Excel_editInteger || kind == Excel_editNumber;
    if (!v || v->kind == Excel_kindEmpty)
        return numeric && loaded == 0;
    switch (v->kind) {
    case Excel_kindNumber:
    case Excel_kindGuess: return numeric && loaded == v->u.d;
    case Excel_kindInteger: return numeric && loaded == double(v->u.i);
    case Excel_kindBoolean: return kind == Excel_editBoolean && (loaded != 0) == (v->u.b != 0);
    case Excel_kindText: {
        const ExcelCell *cell = cellFind(grid, row, column);
        return kind == 0 && cell && cell->text && v->u.text && Ustr_cmp(cell->text, v->u.text) == 0;
    }
    default: return false;
    }
}

// True when a cell without a pending edit shows what it was loaded with:
// a number, truth value or error of the value table, or a text, which may
// be empty (a formula whose stored result is the empty text).
bool showsLoadedResult(SheetGrid *grid, uint32_t row, uint32_t column)
{
    if (Excel_Sheet_findEdit(grid, row, column))
        return false;
    double loaded = 0;
    return Excel_Sheet_valueAt(grid, row, column, &loaded) || cellFind(grid, row, column);
}

// True when the token string calls a function that has no implementation
// here (an add-in function among them), wherever the call stands: an
// evaluation that failed before reaching it says nothing of the result. A
// string that cannot be walked counts as such a call.
bool callsUnimplemented(const uint8_t *tokens, size_t length)
{
    size_t pos = 0;
    while (tokens && pos < length) {
        size_t size = 0;
        if (Excel_Ptg_tokenSize(tokens, length, pos, &size) != Res_ok || size == 0)
            return true;
        int32_t id = Excel_Ptg_fold(tokens[pos]);
        if (id == Excel_ptgFunc || id == Excel_ptgFuncVar) {
            uint32_t func = Bytes_peekU16Le(tokens + pos + (id == Excel_ptgFunc ? 1 : 2));
            bool special =
                func == Excel_funcIf || func == Excel_funcSumIf || func == Excel_funcCountIf;
            if (func >= Excel_funcCount || (!special && !Excel_Func_table.entry[func].fn))
                return true;
        }
        pos += size;
    }
    return false;
}

bool usesUnapproximated(const Excel_FormulaContext &c)
{
    for (uint32_t i = 0; i < c.funcCount && i < Excel_maxRecordedFuncs; i++)
        for (uint16_t id : unapproximated)
            if (c.funcIds[i] == id)
                return true;
    return false;
}

// A formula the recalculation cannot evaluate keeps its stored result,
// and so does every formula that reads it: a result worked out from a
// value that may itself be stale would replace a valid stored one.
struct KeptEntry {
    uint32_t row, column, index; // index: the formula's place in the order
};

struct KeptReader {
    SheetGrid *grid;
    const KeptEntry *entries; // sorted by (row, column)
    uint32_t count;
    const uint8_t *kept;  // 1 for each formula, in order, that keeps its result
    uint32_t row, column; // the edited cell
    uint32_t readKept;    // set when the formula read such a cell
    uint32_t readEdited;  // set when it read the edited cell or one with a pending edit
};

int readNotingKept(void *data, uint32_t row, uint32_t column, Excel_FormulaCell *cell)
{
    KeptReader *r = static_cast<KeptReader *>(data);
    const KeptEntry *end = r->entries + r->count;
    const KeptEntry *e = std::lower_bound(
        r->entries, end, KeptEntry{row, column, 0}, [](const KeptEntry &a, const KeptEntry &b) {
            return a.row < b.row || (a.row == b.row && a.column < b.column);
        });
    for (; e != end && e->row == row && e->column == column; e++)
        if (r->kept[e->index])
            r->readKept = 1;
    if ((row == r->row && column == r->column) || Excel_Sheet_findEdit(r->grid, row, column))
        r->readEdited = 1;
    return Excel_Sheet_formulaCell(r->grid, row, column, cell);
}

// The next position readNotingKept must see: a cell the sheet holds, a
// formula of the pass, or the edited cell (read even when the edit
// emptied it, so that what reads it is worked out again).
bool nextNotingKept(void *data, uint32_t *row, uint32_t *column)
{
    const KeptReader *r = static_cast<const KeptReader *>(data);
    auto key = [](uint64_t kr, uint64_t kc) { return kr << 32 | kc; };
    const uint64_t from = key(*row, *column);
    uint64_t best = UINT64_MAX;
    uint32_t heldRow = 0, heldColumn = 0;
    if (Excel_Sheet_nextHeld(r->grid, *row, *column, &heldRow, &heldColumn))
        best = key(heldRow, heldColumn);
    const KeptEntry *end = r->entries + r->count;
    const KeptEntry *e = std::lower_bound(
        r->entries, end, KeptEntry{*row, *column, 0}, [](const KeptEntry &a, const KeptEntry &b) {
            return a.row < b.row || (a.row == b.row && a.column < b.column);
        });
    if (e != end)
        best = std::min(best, key(e->row, e->column));
    if (key(r->row, r->column) >= from)
        best = std::min(best, key(r->row, r->column));
    if (best == UINT64_MAX)
        return false;
    *row = uint32_t(best >> 32);
    *column = uint32_t(best);
    return true;
}

} // namespace

int Excel_keyCompare(const ExcelCellKey *a, const ExcelCellKey *b)
{
    // A missing key orders with everything.
    if (!a || !b)
        return 0;
    if (a->row != b->row)
        return a->row < b->row ? -1 : 1;
    if (a->column != b->column)
        return a->column < b->column ? -1 : 1;
    return 0;
}

// ------------------------------------------------------------ cells

ExcelCell *Excel_Sheet_cellCreate(SheetGrid *grid, uint32_t row, uint32_t column)
{
    SheetCellTable *t = grid ? grid->cellTable : nullptr;
    if (!t)
        return nullptr;
    uint32_t i = Excel_cellTableIndex(t, row, column);
    if (t->cells && i < t->count && t->cells[i].row == row && t->cells[i].column == column)
        return &t->cells[i];
    // The array grows by one entry; a failed realloc leaves it as it was.
    ExcelCell *cells =
        static_cast<ExcelCell *>(Mem_realloc(t->cells, (size_t(t->count) + 1) * sizeof(ExcelCell)));
    if (!cells)
        return nullptr;
    t->cells = cells;
    memmove(cells + i + 1, cells + i, (size_t(t->count) - i) * sizeof(ExcelCell));
    t->count++;
    ExcelCell &c = cells[i];
    c = ExcelCell{};
    c.row = row;
    c.column = column;
    c.kind = Excel_cellNoText;
    c.sst = -1;
    return &c;
}

int Excel_Sheet_mergedTopLeft(const SheetGrid *grid, uint32_t *row, uint32_t *column)
{
    if (!grid || !row || !column)
        return Res_missingArgument;
    // Only the moved key is wanted, not the range.
    (void)Excel_Sheet_findRangeAt(grid, row, column);
    return Res_ok;
}

void Excel_cellClearText(ExcelWorkbook *workbook, ExcelCell *cell)
{
    if (!cell)
        return;
    if (cell->kind == Excel_cellSharedText) {
        if (cell->sst >= 0)
            Excel_sstRelease(workbook, uint32_t(cell->sst));
    } else if (cell->text) {
        // The page may still show the text until it is laid out again.
        ExcelPendingText *p =
            workbook ? static_cast<ExcelPendingText *>(Mem_malloc(sizeof(ExcelPendingText)))
                     : nullptr;
        if (p) {
            p->text = cell->text;
            p->next = workbook->pending;
            workbook->pending = p;
        } else {
            Mem_free(cell->text);
        }
    }
    cell->kind = Excel_cellNoText;
    cell->sst = -1;
    cell->text = nullptr;
}

void Excel_cellClear(ExcelWorkbook *workbook, ExcelCell *cell)
{
    if (!cell)
        return;
    Excel_cellClearText(workbook, cell);
    ExcelCell *run = cell->next;
    cell->next = nullptr;
    while (run) {
        ExcelCell *next = run->next;
        Excel_cellClearText(workbook, run);
        Mem_free(run);
        run = next;
    }
}

int Excel_cellJoinText(const ExcelCell *cell, char16_t **out)
{
    if (!out)
        return Res_missingArgument;
    *out = nullptr;
    if (!cell)
        return Res_missingArgument;
    size_t n = 0;
    for (const ExcelCell *c = cell; c; c = c->next)
        n += c->text ? Ustr_len(c->text) : 0;
    char16_t *s = static_cast<char16_t *>(Mem_malloc((n + 1) * sizeof(char16_t)));
    if (!s)
        return Res_noMemory;
    size_t at = 0;
    for (const ExcelCell *c = cell; c; c = c->next) {
        size_t k = c->text ? Ustr_len(c->text) : 0;
        if (k)
            memcpy(s + at, c->text, k * sizeof(char16_t));
        at += k;
    }
    s[at] = 0;
    *out = s;
    return Res_ok;
}

int Excel_cellTextIs(const ExcelCell *cell, const char16_t *text)
{
    if (!cell || !text)
        return 0;
    for (const ExcelCell *c = cell; c; c = c->next)
        for (const char16_t *t = c->text; t && *t; t++, text++)
            if (*t != *text)
                return 0;
    return *text == 0;
}

int Excel_Sheet_removeLine(SheetGrid *grid, int64_t row, int64_t column)
{
    if (!grid)
        return Res_missingArgument;
    if (row < 0 && column < 0)
        return Res_ok;
    auto onLine = [row, column](uint32_t r, uint32_t c) {
        return row >= 0 ? int64_t(r) == row : int64_t(c) == column;
    };
    if (SheetCellTable *t = grid->cellTable) {
        uint32_t k = 0;
        for (uint32_t i = 0; t->cells && i < t->count; i++) {
            if (onLine(t->cells[i].row, t->cells[i].column)) {
                Excel_cellClear(grid->workbook, &t->cells[i]);
                continue;
            }
            t->cells[k++] = t->cells[i];
        }
        t->count = k;
    }
    // The edits of the line go without their index, built again when wanted.
    Excel_gridDropEditIndex(grid);
    for (ExcelCellEdit **link = &grid->widthCells; *link;) {
        ExcelCellEdit *e = *link;
        if (onLine(e->row, e->column)) {
            *link = e->next;
            Mem_free(e);
        } else {
            link = &e->next;
        }
    }
    for (SheetFormula **link = &grid->formulaCells; *link;) {
        SheetFormula *f = *link;
        if (onLine(f->words[0], f->words[1])) {
            *link = f->next;
            freeFormula(f);
        } else {
            link = &f->next;
        }
    }
    uint32_t kept = 0;
    for (uint32_t i = 0; i < grid->sharedCount; i++) {
        SheetSharedFormula &e = grid->sharedFormulas[i];
        if (onLine(e.words[0], e.words[1]))
            Mem_free(e.tokens);
        else
            grid->sharedFormulas[kept++] = e;
    }
    grid->sharedCount = kept;
    SheetValueTable &v = grid->values;
    kept = 0;
    for (uint32_t i = 0; i < v.count; i++) {
        uint32_t key = v.keys[i] & Excel_valueKeyMask;
        if (onLine(key >> 8, key & 0xFF))
            continue;
        v.keys[kept] = v.keys[i];
        v.values[kept++] = v.values[i];
    }
    v.count = kept;
    return Res_ok;
}

// ------------------------------------------------------------ loaded values

int Excel_Sheet_reserveValues(SheetGrid *grid, uint32_t count)
{
    if (!grid)
        return Res_missingArgument;
    SheetValueTable &v = grid->values;
    if (uint64_t(v.count) + count <= v.capacity)
        return Res_ok;
    if (uint64_t(v.count) + count > valueLimit)
        return Res_noMemory;
    uint32_t want = v.count + count;
    // Each array is swapped in as soon as it has grown: a failure of the
    // second leaves the first larger, which changes nothing that counts.
    uint32_t *keys = static_cast<uint32_t *>(Mem_realloc(v.keys, size_t(want) * sizeof(uint32_t)));
    if (!keys)
        return Res_noMemory;
    v.keys = keys;
    double *values = static_cast<double *>(Mem_realloc(v.values, size_t(want) * sizeof(double)));
    if (!values)
        return Res_noMemory;
    v.values = values;
    v.capacity = want;
    return Res_ok;
}

int Excel_Sheet_putValue(SheetGrid *grid, uint32_t row, uint32_t column, uint32_t kind,
                         double value)
{
    if (!grid)
        return Res_missingArgument;
    if (kind < Excel_editBoolean || kind > Excel_editError || row > 0xFFFF || column > 0xFF)
        return Res_nullInput;
    SheetValueTable &v = grid->values;
    uint32_t key = row << 8 | column;
    uint32_t i = valueIndex(v, key);
    if (i < v.count && (v.keys[i] & Excel_valueKeyMask) == key) {
        v.keys[i] = kind << Excel_valueKindShift | key;
        v.values[i] = value;
        return Res_ok;
    }
    if (v.count == v.capacity) {
        // Out-of-order stores grow the table by a quarter at a time.
        uint32_t more = std::max<uint32_t>(v.capacity / 4, 16);
        if (Excel_Sheet_reserveValues(grid, more) != Res_ok &&
            Excel_Sheet_reserveValues(grid, 1) != Res_ok)
            return Res_noMemory;
    }
    memmove(v.keys + i + 1, v.keys + i, (size_t(v.count) - i) * sizeof(uint32_t));
    memmove(v.values + i + 1, v.values + i, (size_t(v.count) - i) * sizeof(double));
    v.keys[i] = kind << Excel_valueKindShift | key;
    v.values[i] = value;
    v.count++;
    return Res_ok;
}

uint32_t Excel_Sheet_valueAt(const SheetGrid *grid, uint32_t row, uint32_t column, double *value)
{
    if (!grid || row > 0xFFFF || column > 0xFF)
        return 0;
    const SheetValueTable &v = grid->values;
    uint32_t key = row << 8 | column;
    uint32_t i = valueIndex(v, key);
    if (i >= v.count || (v.keys[i] & Excel_valueKeyMask) != key)
        return 0;
    uint32_t kind = v.keys[i] >> Excel_valueKindShift;
    if (kind && value)
        *value = v.values[i];
    return kind;
}

bool Excel_Sheet_nextHeld(const SheetGrid *grid, uint32_t row, uint32_t column, uint32_t *outRow,
                          uint32_t *outColumn)
{
    if (!grid)
        return false;
    // Keys in one order, rows first.
    auto key = [](uint64_t r, uint64_t c) { return r << 32 | c; };
    const uint64_t from = key(row, column);
    uint64_t best = UINT64_MAX;
    const SheetCellTable *t = grid->cellTable;
    if (t && t->cells) {
        uint32_t i = Excel_cellTableIndex(t, row, column);
        if (i < t->count)
            best = std::min(best, key(t->cells[i].row, t->cells[i].column));
    }
    // The value table's keys are row << 8 | column, for a sheet's 65,536
    // rows and 256 columns: a later position holds no value.
    const SheetValueTable &v = grid->values;
    if (row <= 0xFFFF && column <= 0xFF) {
        uint32_t i = valueIndex(v, row << 8 | column);
        if (i < v.count) {
            uint32_t k = v.keys[i] & Excel_valueKeyMask;
            best = std::min(best, key(k >> 8, k & 0xFF));
        }
    } else if (row < 0xFFFF) {
        uint32_t i = valueIndex(v, (row + 1) << 8);
        if (i < v.count) {
            uint32_t k = v.keys[i] & Excel_valueKeyMask;
            best = std::min(best, key(k >> 8, k & 0xFF));
        }
    }
    for (const ExcelCellEdit *e = grid->widthCells; e; e = e->next) {
        uint64_t k = key(e->row, e->column);
        if (k >= from) {
            best = std::min(best, k);
            break;
        }
    }
    if (best == UINT64_MAX)
        return false;
    *outRow = uint32_t(best >> 32);
    *outColumn = uint32_t(best);
    return true;
}

void Excel_Sheet_dropValue(SheetGrid *grid, uint32_t row, uint32_t column)
{
    if (!grid || row > 0xFFFF || column > 0xFF)
        return;
    SheetValueTable &v = grid->values;
    uint32_t key = row << 8 | column;
    uint32_t i = valueIndex(v, key);
    if (i < v.count && (v.keys[i] & Excel_valueKeyMask) == key)
        v.keys[i] = key;
}

// ------------------------------------------------------------ pending edits

ExcelCellEdit *Excel_editNew(uint32_t kind, uint32_t row, uint32_t column, const char16_t *text)
{
    size_t chars = kind == Excel_editText ? (text ? Ustr_len(text) : 0) + 1 : 0;
    ExcelCellEdit *e = static_cast<ExcelCellEdit *>(
        Mem_calloc(1, sizeof(ExcelCellEdit) + chars * sizeof(char16_t)));
    if (!e)
        return nullptr;
    e->xf = uint16_t(Excel_defaultXf);
    e->row = row;
    e->column = column;
    e->kind = kind;
    if (kind == Excel_editText) {
        // The text lives behind the record and goes with it.
        char16_t *inline_ = reinterpret_cast<char16_t *>(e + 1);
        if (text)
            memcpy(inline_, text, (chars - 1) * sizeof(char16_t));
        inline_[chars - 1] = 0;
        e->value.text.text = inline_;
    }
    return e;
}

ExcelCellEdit *Excel_editFind(ExcelCellEdit *edits, ExcelCellEdit **previous, uint32_t row,
                              uint32_t column)
{
    ExcelCellKey key{row, column};
    ExcelCellEdit *prev = nullptr;
    ExcelCellEdit *e = edits;
    for (; e; prev = e, e = e->next) {
        ExcelCellKey k{e->row, e->column};
        if (Excel_keyCompare(&k, &key) >= 0)
            break;
    }
    if (previous)
        *previous = prev;
    return e && e->row == row && e->column == column ? e : nullptr;
}

void Excel_editInsert(ExcelCellEdit **list, ExcelCellEdit *edit)
{
    if (!list || !edit)
        return;
    ExcelCellEdit *prev = nullptr;
    // Only the predecessor is wanted, not the edit found.
    (void)Excel_editFind(*list, &prev, edit->row, edit->column);
    ExcelCellEdit **link = prev ? &prev->next : list;
    edit->next = *link;
    *link = edit;
}

ExcelCellEdit *Excel_editRemove(ExcelCellEdit **list, uint32_t row, uint32_t column)
{
    if (!list)
        return nullptr;
    ExcelCellEdit *prev = nullptr;
    ExcelCellEdit *e = Excel_editFind(*list, &prev, row, column);
    if (!e)
        return nullptr;
    (prev ? prev->next : *list) = e->next;
    e->next = nullptr;
    return e;
}

namespace {

// ------------------------------------------------------------ the edits' index
// The grid's index of its pending edits (SheetEditIndex in sheetgrid.h) is
// built when an edit is first linked, kept in step by every link, unlink
// and replacement made here, and dropped by whatever else changes the
// list. Without one (none built yet, or no memory for it) the list is
// walked as it always could be: the index changes no result.

enum : uint32_t {
    editIndexMinimum = 64,  // slots of a new index
    editProbeLimit = 512,   // keys looked up before a new key for a place to start
    editProbeColumns = 256, // the columns of a row, for stepping back to the row before
};

uint32_t editHash(uint32_t row, uint32_t column)
{
    return uint32_t(((uint64_t(row) << 32 | column) * 0x9E3779B97F4A7C15ull) >> 32);
}

bool editBefore(const ExcelCellEdit *e, uint32_t row, uint32_t column)
{
    return e->row < row || (e->row == row && e->column < column);
}

// The slot of the key: its own, or the free slot where it would go (the
// table is never more than half full, so there is one).
uint32_t editSlot(const SheetEditIndex *ix, uint32_t row, uint32_t column)
{
    uint32_t mask = ix->capacity - 1;
    for (uint32_t i = editHash(row, column) & mask;; i = (i + 1) & mask) {
        const ExcelCellEdit *e = ix->slots[i].edit;
        if (!e || (e->row == row && e->column == column))
            return i;
    }
}

// Indexes the list anew in capacity slots (a power of two). False when
// memory runs out or the list holds a key twice, which the index cannot
// tell apart: the old slots stay then.
bool editIndexFill(SheetEditIndex *ix, ExcelCellEdit *head, uint32_t capacity)
{
    SheetEditSlot *slots =
        static_cast<SheetEditSlot *>(Mem_calloc(capacity, sizeof(SheetEditSlot)));
    if (!slots)
        return false;
    SheetEditIndex fresh{slots, capacity, 0, head, ix->finger};
    ExcelCellEdit *prev = nullptr;
    for (ExcelCellEdit *e = head; e; prev = e, e = e->next) {
        uint32_t i = editSlot(&fresh, e->row, e->column);
        if (fresh.slots[i].edit || fresh.count + 1 > capacity / 2) {
            Mem_free(slots);
            return false;
        }
        fresh.slots[i] = SheetEditSlot{e, prev};
        fresh.count++;
    }
    Mem_free(ix->slots);
    *ix = fresh;
    return true;
}

// The grid's index when it is in step with the list; with build, one is
// made when there is none. Null when there is none (or no memory for
// one): the caller walks the list. An index kept for another list head
// (the list was set by other means) is dropped.
SheetEditIndex *editIndexOf(SheetGrid *grid, bool build)
{
    SheetEditIndex *ix = grid->editIndex;
    if (ix && ix->head == grid->widthCells)
        return ix;
    Excel_gridDropEditIndex(grid);
    if (!build)
        return nullptr;
    uint64_t count = 0;
    for (const ExcelCellEdit *e = grid->widthCells; e; e = e->next)
        count++;
    uint64_t capacity = editIndexMinimum;
    while (capacity / 2 < count + 1)
        capacity *= 2;
    if (capacity > UINT32_MAX / 2 + 1)
        return nullptr;
    ix = static_cast<SheetEditIndex *>(Mem_calloc(1, sizeof(SheetEditIndex)));
    if (!ix)
        return nullptr;
    if (!editIndexFill(ix, grid->widthCells, uint32_t(capacity))) {
        Mem_free(ix);
        return nullptr;
    }
    grid->editIndex = ix;
    return ix;
}

// Empties slot i, moving later entries of its probe run back so that every
// key stays reachable from its home slot.
void editSlotClear(SheetEditIndex *ix, uint32_t i)
{
    uint32_t mask = ix->capacity - 1;
    for (uint32_t j = (i + 1) & mask; ix->slots[j].edit; j = (j + 1) & mask) {
        const ExcelCellEdit *e = ix->slots[j].edit;
        uint32_t home = editHash(e->row, e->column) & mask;
        // The entry may fill the hole when its home is not after the hole.
        if (((j - home) & mask) >= ((j - i) & mask)) {
            ix->slots[i] = ix->slots[j];
            i = j;
        }
    }
    ix->slots[i] = SheetEditSlot{};
    ix->count--;
}

// Records that the edit after prev in the list is now next (null: none).
void editFollows(SheetEditIndex *ix, ExcelCellEdit *next, ExcelCellEdit *prev)
{
    if (next)
        ix->slots[editSlot(ix, next->row, next->column)].previous = prev;
}

// The pending edit of the key, or null.
ExcelCellEdit *gridEditFind(SheetGrid *grid, uint32_t row, uint32_t column)
{
    SheetEditIndex *ix = editIndexOf(grid, false);
    if (!ix)
        return Excel_editFind(grid->widthCells, nullptr, row, column);
    ExcelCellEdit *e = ix->slots[editSlot(ix, row, column)].edit;
    if (e)
        ix->finger = e;
    return e;
}

// Unlinks the pending edit of the key and hands it over; null when none.
ExcelCellEdit *gridEditRemove(SheetGrid *grid, uint32_t row, uint32_t column)
{
    SheetEditIndex *ix = editIndexOf(grid, false);
    if (!ix)
        return Excel_editRemove(&grid->widthCells, row, column);
    uint32_t i = editSlot(ix, row, column);
    ExcelCellEdit *e = ix->slots[i].edit;
    if (!e)
        return nullptr;
    ExcelCellEdit *prev = ix->slots[i].previous;
    (prev ? prev->next : grid->widthCells) = e->next;
    editFollows(ix, e->next, prev);
    editSlotClear(ix, i);
    e->next = nullptr;
    ix->head = grid->widthCells;
    if (ix->finger == e)
        ix->finger = prev;
    return e;
}

// Links the edit at its sorted place, in the place of the edit of the same
// key, which is freed: the list ends as Excel_editRemove and then
// Excel_editInsert leave it. A new key's walk starts from the latest edit
// known to come before it: the finger, or an edit of one of the keys just
// before it (its row's earlier cells, then the row before's).
void gridEditPut(SheetGrid *grid, ExcelCellEdit *edit)
{
    SheetEditIndex *ix = editIndexOf(grid, true);
    if (!ix) {
        Mem_free(Excel_editRemove(&grid->widthCells, edit->row, edit->column));
        Excel_editInsert(&grid->widthCells, edit);
        return;
    }
    uint32_t row = edit->row, column = edit->column;
    uint32_t i = editSlot(ix, row, column);
    if (ExcelCellEdit *old = ix->slots[i].edit) {
        ExcelCellEdit *prev = ix->slots[i].previous;
        edit->next = old->next;
        (prev ? prev->next : grid->widthCells) = edit;
        ix->slots[i].edit = edit;
        editFollows(ix, edit->next, edit);
        ix->head = grid->widthCells;
        ix->finger = edit;
        Mem_free(old);
        return;
    }
    // The keys just before this one are looked up, nearest first, until
    // one is held or the finger is nearer.
    ExcelCellEdit *start = ix->finger && editBefore(ix->finger, row, column) ? ix->finger : nullptr;
    uint32_t r = row, c = column;
    for (uint32_t probes = editProbeLimit; probes; probes--) {
        if (c > 0)
            c--;
        else if (r > 0)
            r--, c = editProbeColumns - 1;
        else
            break;
        if (start && !editBefore(start, r, c))
            break;
        if (ExcelCellEdit *e = ix->slots[editSlot(ix, r, c)].edit) {
            start = e;
            break;
        }
    }
    ExcelCellEdit *prev = start;
    ExcelCellEdit *next = prev ? prev->next : grid->widthCells;
    while (next && editBefore(next, row, column)) {
        prev = next;
        next = next->next;
    }
    edit->next = next;
    (prev ? prev->next : grid->widthCells) = edit;
    ix->head = grid->widthCells;
    ix->finger = edit;
    if (ix->count + 1 > ix->capacity / 2) {
        // Indexed anew, twice as large, with the new edit; without memory
        // for that the list goes on without its index.
        if (ix->capacity > UINT32_MAX / 4 || !editIndexFill(ix, grid->widthCells, ix->capacity * 2))
            Excel_gridDropEditIndex(grid);
        return;
    }
    ix->slots[i] = SheetEditSlot{edit, prev};
    ix->count++;
    editFollows(ix, next, edit);
}

} // namespace

ExcelCellEdit *Excel_Sheet_findEdit(SheetGrid *grid, uint32_t row, uint32_t column)
{
    return grid ? gridEditFind(grid, row, column) : nullptr;
}

int Excel_Sheet_getCellEdit(SheetGrid *grid, uint32_t row, uint32_t column, ExcelCellEdit **edit,
                            const char16_t **text, uint16_t *xf)
{
    if (!grid || !edit || !text || !xf)
        return Res_missingArgument;
    *edit = nullptr;
    *text = nullptr;
    *xf = uint16_t(Excel_defaultXf);
    const ExcelCell *cell = cellFind(grid, row, column);
    if (cell)
        *xf = cell->xf;
    if (ExcelCellEdit *e = gridEditFind(grid, row, column)) {
        *edit = e;
        if (!cell)
            *xf = e->xf;
        return Res_ok;
    }
    if (cell)
        *text = cell->text;
    return Res_ok;
}

int Excel_Sheet_renderEdit(EngineContext *context, ExcelCellEdit *edit, SheetGrid *grid, int force)
{
    if (!edit || !grid)
        return Res_missingArgument;
    if (!force && edit->kind == Excel_editText)
        return Res_ok;
    ExcelWorkbook *wb = grid->workbook;
    Excel_FmtRequest r{};
    uint8_t truth = 0;
    Excel_editFormatRequest(edit, &r, &truth);
    r.formatIndex = edit->format;
    r.code = formatCode(wb, edit->format);
    r.workbook = wb;
    r.width = Excel_Fmt_columnChars(renderWidth(grid, edit->row, edit->column));
    r.flags = displayFlags(grid);
    r.context = context;
    char16_t *shown = nullptr;
    int rc = Excel_Fmt_formatValue(&r, &shown);
    if (rc != Res_ok)
        return rc;
    bool fresh = !cellFind(grid, edit->row, edit->column);
    ExcelCell *cell = Excel_Sheet_cellCreate(grid, edit->row, edit->column);
    if (!cell) {
        Mem_free(shown);
        return Res_noMemory;
    }
    if (fresh) {
        cell->xf = edit->xf;
        cell->rule = ruleOf(grid, edit->xf);
    }
    // A new value is one text: the runs of the old one go with it.
    Excel_cellClear(wb, cell);
    cell->text = shown;
    cell->kind = Excel_cellOwnText;
    return Res_ok;
}

int Excel_Sheet_applyEdit(EngineContext *context, SheetGrid *grid, ExcelCellEdit *edit,
                          uint32_t mode)
{
    if (!grid || !edit)
        return Res_missingArgument;
    // The edit of the same cell, found in the walk that makes sure the edit
    // is not linked already (the list is sorted: the first of its key is
    // the one Excel_editFind finds); with the index, its slot says both.
    ExcelCellEdit *old = nullptr;
    if (SheetEditIndex *ix = editIndexOf(grid, false)) {
        old = ix->slots[editSlot(ix, edit->row, edit->column)].edit;
        if (old == edit)
            return Res_missingArgument;
    } else {
        for (ExcelCellEdit *e = grid->widthCells; e; e = e->next) {
            if (e == edit)
                return Res_missingArgument;
            if (!old && e->row == edit->row && e->column == edit->column)
                old = e;
        }
    }
    if (edit->kind > Excel_editText) {
        Mem_free(edit);
        return Res_nullInput;
    }
    edit->next = nullptr;
    if (old && (mode == 2 || (mode == 1 && old->format != 0))) {
        edit->format = old->format;
        edit->xf = old->xf;
    }
    if (edit->kind == Excel_editNone) {
        Mem_free(gridEditRemove(grid, edit->row, edit->column));
        Excel_cellClear(grid->workbook, cellFind(grid, edit->row, edit->column));
        Excel_Sheet_dropValue(grid, edit->row, edit->column);
        Mem_free(edit);
        return Res_ok;
    }
    int rc = Excel_Sheet_renderEdit(context, edit, grid, 1);
    if (rc != Res_ok) {
        Mem_free(edit);
        return rc;
    }
    Excel_Sheet_dropValue(grid, edit->row, edit->column);
    gridEditPut(grid, edit);
    return Res_ok;
}

int Excel_Sheet_setCellText(SheetGrid *grid, uint32_t row, uint32_t column, uint32_t formatIndex,
                            const char16_t *text)
{
    if (!grid || !text || !grid->cellTable)
        return Res_missingArgument;
    ExcelWorkbook *wb = grid->workbook;
    ExcelCellEdit *edit = Excel_editNew(Excel_editText, row, column, text);
    char16_t *copy = Ustr_dup(text);
    if (!edit || !copy) {
        Mem_free(edit);
        Mem_free(copy);
        return Res_noMemory;
    }
    edit->format = uint16_t(formatIndex);
    int32_t index = -1;
    if (wb) {
        ExcelSstEntry entry{};
        entry.text = copy;
        uint32_t at = 0;
        int taken = 0;
        int rc = Excel_sstAdd(wb, &entry, &at, &taken);
        if (!taken)
            Mem_free(copy);
        copy = nullptr;
        if (rc != Res_ok) {
            Mem_free(edit);
            return rc;
        }
        index = int32_t(at);
    }
    bool fresh = !cellFind(grid, row, column);
    ExcelCell *cell = Excel_Sheet_cellCreate(grid, row, column);
    if (!cell) {
        // An appended shared string without references stays unused.
        Mem_free(copy);
        Mem_free(edit);
        return Res_noMemory;
    }
    if (fresh) {
        cell->xf = uint16_t(Excel_defaultXf);
        cell->rule = ruleOf(grid, cell->xf);
    }
    // The new reference is taken before the old one goes: a cell given
    // the text it already shows would otherwise give back the entry's last
    // reference, and with it the text, before taking it again.
    if (index >= 0)
        Excel_sstAddRef(wb, uint32_t(index));
    Excel_cellClear(wb, cell);
    if (index >= 0) {
        cell->kind = Excel_cellSharedText;
        cell->sst = index;
        cell->text = wb->sst[index].text;
        edit->value.text.refs = 0;
    } else {
        cell->kind = Excel_cellOwnText;
        cell->text = copy;
    }
    edit->xf = cell->xf;
    Excel_Sheet_dropValue(grid, row, column);
    gridEditPut(grid, edit);
    return Res_ok;
}

int Excel_Sheet_renderColumn(EngineContext *context, SheetGrid *grid, uint32_t column)
{
    if (!grid)
        return Res_missingArgument;
    for (ExcelCellEdit *e = grid->widthCells; e; e = e->next) {
        if (e->column != column)
            continue;
        int rc = Excel_Sheet_renderEdit(context, e, grid, 0);
        if (rc != Res_ok)
            return rc;
    }
    // The loaded numbers of the column that no edit has replaced are shown
    // for the new width as well: a number cut to "1.2E+11" in a narrow
    // column shows whole once the column is wide enough.
    const SheetValueTable &v = grid->values;
    for (uint32_t i = 0; i < v.count; i++) {
        uint32_t key = v.keys[i] & Excel_valueKeyMask;
        uint32_t kind = v.keys[i] >> Excel_valueKindShift;
        uint32_t row = key >> 8;
        if ((key & 0xFF) != column || (kind != Excel_editInteger && kind != Excel_editNumber) ||
            Excel_Sheet_findEdit(grid, row, column))
            continue;
        int rc = renderLoadedNumber(context, grid, row, column, v.values[i]);
        if (rc != Res_ok)
            return rc;
    }
    return Res_ok;
}

// ------------------------------------------------------------ formulas

int Excel_Sheet_putFormula(SheetGrid *grid, SheetFormula *formula)
{
    if (!grid || !formula)
        return Res_missingArgument;
    for (SheetFormula *f = grid->formulaCells; f; f = f->next)
        if (f == formula)
            return Res_missingArgument;
    bool shared = sharedHead(formula);
    for (SheetFormula **link = &grid->formulaCells; *link;) {
        SheetFormula *f = *link;
        bool same = f->words[0] == formula->words[0] && f->words[1] == formula->words[1];
        bool sibling = shared && sharedHead(f) && memcmp(f->tokens, formula->tokens, 5) == 0;
        if (same || sibling) {
            *link = f->next;
            freeFormula(f);
        } else {
            link = &f->next;
        }
    }
    if (!formula->tokens || formula->length == 0) {
        freeFormula(formula);
        return Res_ok;
    }
    formula->next = grid->formulaCells;
    grid->formulaCells = formula;
    return Res_ok;
}

int Excel_Sheet_putSharedFormula(SheetGrid *grid, const SheetSharedFormula *entry)
{
    if (!grid || !entry)
        return Res_missingArgument;
    for (uint32_t i = 0; i < grid->sharedCount; i++) {
        SheetSharedFormula &e = grid->sharedFormulas[i];
        if (&e == entry || (entry->tokens && e.tokens == entry->tokens))
            return Res_missingArgument;
        if (e.words[0] == entry->words[0] && e.words[1] == entry->words[1]) {
            Mem_free(e.tokens);
            e = *entry;
            return Res_ok;
        }
    }
    SheetSharedFormula *grown = static_cast<SheetSharedFormula *>(Mem_realloc(
        grid->sharedFormulas, (size_t(grid->sharedCount) + 1) * sizeof(SheetSharedFormula)));
    if (!grown)
        return Res_noMemory;
    grid->sharedFormulas = grown;
    grown[grid->sharedCount++] = *entry;
    return Res_ok;
}

const SheetSharedFormula *Excel_Sheet_findSharedFormula(const SheetGrid *grid, uint32_t row,
                                                        uint32_t column)
{
    for (uint32_t i = 0; grid && i < grid->sharedCount; i++)
        if (grid->sharedFormulas[i].words[0] == row && grid->sharedFormulas[i].words[1] == column)
            return &grid->sharedFormulas[i];
    return nullptr;
}

SheetFormula *Excel_Sheet_findFormula(const SheetGrid *grid, uint32_t row, uint32_t column)
{
    for (SheetFormula *f = grid ? grid->formulaCells : nullptr; f; f = f->next)
        if (f->words[0] == row && f->words[1] == column)
            return f;
    return nullptr;
}

int Excel_Sheet_applyResultFormat(ExcelCellEdit *edit, SheetGrid *grid, uint32_t row,
                                  uint32_t column)
{
    if (!edit || !grid)
        return Res_missingArgument;
    const char16_t *code = formatCode(grid->workbook, edit->format);
    if (edit->format == 0 || !code)
        return Res_ok;
    const ExcelCell *cell = cellFind(grid, row, column);
    const SheetFormatTable *t = grid->formatTable;
    const StyleRule *source =
        cell && t && t->rules && cell->rule < t->count ? t->rules[cell->rule] : nullptr;
    if (!source)
        return Res_ok;
    uint32_t colour = Excel_fmtNoColour;
    if (edit->kind != Excel_editError) {
        Excel_FmtRequest r{};
        uint8_t truth = 0;
        Excel_editFormatRequest(edit, &r, &truth);
        r.formatIndex = edit->format;
        r.code = code;
        r.workbook = grid->workbook;
        r.flags = displayFlags(grid);
        r.colour = &colour;
        char16_t *ignored = nullptr;
        int rc = Excel_Fmt_formatValue(&r, &ignored);
        Mem_free(ignored);
        if (rc != Res_ok)
            return rc;
    }
    StyleRule *rule = nullptr;
    int rc = StyleRule_clone(&rule, source);
    if (rc != Res_ok)
        return rc;
    int removed = 0;
    // A rule without the colour is no failure: removed stays 0.
    (void)StyleRule_removeProp(rule, textColourProp, &removed);
    // Without a colour to set or take away the cell keeps its style: a
    // style set again would turn its displayed alignment into its format's.
    if (colour == Excel_fmtNoColour && !removed) {
        StyleRule_destroy(rule);
        return Res_ok;
    }
    if (colour != Excel_fmtNoColour) {
        Prop scratch{};
        rc =
            Excel_setRuleProp(nullptr, Excel_ruleColour, &scratch, textColourProp, colour, rule, 0);
    }
    if (rc == Res_ok) {
        rc = Excel_Sheet_setCellStyle(grid, row, column, rule);
        if (rc == Res_ok)
            rule = nullptr;
    }
    StyleRule_destroy(rule);
    return rc;
}

int Excel_Sheet_setFormulaResult(EngineContext *context, const ExcelFormulaResult *result,
                                 uint32_t row, uint32_t column, SheetGrid *grid, uint32_t mode)
{
    if (!result || !grid)
        return Res_missingArgument;
    const Excel_Value *v = result->value;
    ExcelCellEdit *edit = nullptr;
    if (result->isError) {
        edit = Excel_editNew(Excel_editError, row, column, nullptr);
        if (edit)
            edit->value.error = Excel_errorText(v ? uint32_t(v->u.i) : nameErrorCode);
    } else if (v && v->kind == Excel_kindText) {
        edit = Excel_editNew(Excel_editText, row, column, v->u.text);
    } else if (v && (v->kind == Excel_kindNumber || v->kind == Excel_kindGuess)) {
        if ((edit = Excel_editNew(Excel_editNumber, row, column, nullptr)))
            edit->value.number = v->u.d;
    } else if (v && v->kind == Excel_kindBoolean) {
        if ((edit = Excel_editNew(Excel_editBoolean, row, column, nullptr)))
            edit->value.integer = v->u.b ? 1 : 0;
    } else {
        // An integer, or an empty result, which a cell shows as 0.
        if ((edit = Excel_editNew(Excel_editInteger, row, column, nullptr)))
            edit->value.integer = v && v->kind == Excel_kindInteger ? v->u.i : 0;
    }
    if (!edit)
        return Res_noMemory;
    if (result->format != -1) {
        edit->format = uint16_t(result->format);
        // The colour of the format's section is an addition to the value:
        // only running out of memory keeps the value from being stored.
        if (Excel_Sheet_applyResultFormat(edit, grid, row, column) == Res_noMemory) {
            Mem_free(edit);
            return Res_noMemory;
        }
    }
    return Excel_Sheet_applyEdit(context, grid, edit, mode);
}

uint32_t Excel_Formula_errorCode(int code)
{
    switch (code) {
    case 0x6601: return 15; // #VALUE!
    case 0x6602: return 23; // #REF!
    case 0x6603: return 36; // #NUM!
    case 0x6604: return 0;  // #NULL!
    case 0x6605: return 42; // #N/A
    case 0x6606: return 7;  // #DIV/0!
    default: return nameErrorCode;
    }
}

int Excel_Sheet_setFormulaError(EngineContext *context, SheetGrid *grid, int32_t format, int code,
                                uint32_t row, uint32_t column)
{
    if (!grid)
        return Res_missingArgument;
    Excel_Value v{};
    v.kind = Excel_kindInteger;
    v.u.i = int32_t(Excel_Formula_errorCode(code));
    ExcelFormulaResult r{&v, 1, format};
    return Excel_Sheet_setFormulaResult(context, &r, row, column, grid, 2);
}

int Excel_Formula_recalcCells(EngineContext *context, SheetGrid *grid, uint32_t row,
                              uint32_t column, uint32_t mode)
{
    if (!grid)
        return Res_missingArgument;
    uint32_t count = 0;
    for (SheetFormula *f = grid->formulaCells; f; f = f->next)
        count++;
    if (count == 0)
        return Res_ok;
    // The formulas are gathered first and put in dependency order: storing
    // a result never changes the list, so the records stay where they are.
    // Meeting a circular reference is recorded in the workbook (the cell
    // editor tells the user); the formulas on the circle keep their values
    // (an edited one shows 0) and the others are evaluated with them.
    Excel_RecalcCell *cells =
        static_cast<Excel_RecalcCell *>(Mem_malloc(count * sizeof(Excel_RecalcCell)));
    const SheetFormula **listed =
        static_cast<const SheetFormula **>(Mem_malloc(count * sizeof(SheetFormula *)));
    const SheetFormula **formulas =
        static_cast<const SheetFormula **>(Mem_malloc(count * sizeof(SheetFormula *)));
    uint8_t *looped = static_cast<uint8_t *>(Mem_malloc(count));
    uint8_t *loopedInOrder = static_cast<uint8_t *>(Mem_malloc(count));
    uint8_t *kept = static_cast<uint8_t *>(Mem_calloc(count, 1));
    KeptEntry *entries = static_cast<KeptEntry *>(Mem_malloc(count * sizeof(KeptEntry)));
    auto freeAll = [&]() {
        Mem_free(kept);
        Mem_free(entries);
        Mem_free(cells);
        Mem_free(listed);
        Mem_free(formulas);
        Mem_free(looped);
        Mem_free(loopedInOrder);
    };
    if (!cells || !listed || !formulas || !looped || !loopedInOrder || !kept || !entries) {
        freeAll();
        return Res_noMemory;
    }
    uint32_t n = 0;
    for (SheetFormula *f = grid->formulaCells; f && n < count; f = f->next) {
        listed[n] = f;
        cells[n++] = {f->words[0], f->words[1], f->tokens, f->length};
    }
    uint32_t *order = nullptr;
    uint32_t circular = 0;
    if (int e = Excel_Formula_recalcOrderAll(cells, n, &order, looped, &circular)) {
        freeAll();
        return e;
    }
    if (circular && grid->workbook)
        grid->workbook->circular = 1;
    for (uint32_t i = 0; i < n; i++) {
        formulas[i] = listed[order[i]];
        loopedInOrder[i] = looped[order[i]];
        entries[i] = {formulas[i]->words[0], formulas[i]->words[1], i};
    }
    Mem_free(order);
    std::sort(entries, entries + n, [](const KeptEntry &a, const KeptEntry &b) {
        return a.row < b.row || (a.row == b.row && a.column < b.column);
    });
    KeptReader reader{grid, entries, n, kept, row, column, 0, 0};
    int last = Res_ok;
    int rc = Res_ok;
    for (uint32_t i = 0; i < n && rc == Res_ok; i++) {
        if (context)
            Task_yield(context);
        const SheetFormula *f = formulas[i];
        uint32_t r = f->words[0], c = f->words[1];
        bool self = r == row && c == column;
        if (loopedInOrder[i]) {
            if (self) {
                Excel_Value zero{};
                zero.kind = Excel_kindInteger;
                ExcelFormulaResult result{&zero, 0, resultFormat(grid, r, c, -1)};
                rc = Excel_Sheet_setFormulaResult(context, &result, r, c, grid, 1);
            }
            continue;
        }
        Excel_FormulaContext ec;
        Excel_Formula_evalInit(context, &ec, f->tokens, f->length, grid);
        reader.readKept = 0;
        reader.readEdited = 0;
        ec.readCell = readNotingKept;
        ec.readData = &reader;
        ec.nextCell = nextNotingKept;
        ec.nextData = &reader;
        Excel_Value value{};
        value.kind = Excel_kindEmpty;
        int e = Excel_Formula_eval(&ec, &value);
        ec.format = resultFormat(grid, r, c, ec.format);
        if (e == Res_noMemory) {
            rc = Res_noMemory;
        } else if (e == Res_notImplemented || (e == Res_formulaBadToken && !self) ||
                   (!self && mode == 1 &&
                    (reader.readKept || (e == Res_ok && ec.unsupported) ||
                     (e != Res_ok && callsUnimplemented(f->tokens, f->length))))) {
            // Nothing here can evaluate it (a function or an operator
            // without a handler, or a cell that kept its value for that
            // reason): the cell keeps the value it has, which for a
            // formula from the file is its stored result.
            kept[i] = 1;
        } else if (!self && mode == 1 && !reader.readEdited && !f->linesMoved &&
                   showsLoadedResult(grid, r, c)) {
            // Nothing the formula reads has changed since the workbook was
            // loaded (no edited cell, no moved line): the result stored
            // with it stands.
        } else if (e == Res_ok && ec.unsupported == 0) {
            ExcelFormulaResult result{&value, 0, ec.format};
            if (self || !showsAlready(grid, r, c, result))
                rc = Excel_Sheet_setFormulaResult(context, &result, r, c, grid, self ? 1 : 2);
        } else if (e == Res_ok) {
            if (mode != 1 || usesUnapproximated(ec))
                rc = Excel_Sheet_setFormulaError(context, grid, ec.format, unsupportedCode, r, c);
        } else {
            last = e;
            Excel_Value code{};
            code.kind = Excel_kindInteger;
            code.u.i = int32_t(Excel_Formula_errorCode(e));
            ExcelFormulaResult result{&code, 1, ec.format};
            if (self || !showsAlready(grid, r, c, result))
                rc = Excel_Sheet_setFormulaError(context, grid, ec.format, e, r, c);
        }
        if (value.kind == Excel_kindText)
            Mem_free(value.u.text);
    }
    // A pass that ran to its end has worked out what moved lines changed.
    if (rc == Res_ok)
        for (SheetFormula *f = grid->formulaCells; f; f = f->next)
            f->linesMoved = 0;
    freeAll();
    return rc != Res_ok ? rc : last;
}

int Excel_Sheet_findCircular(SheetGrid *grid, uint32_t *circular)
{
    if (circular)
        *circular = 0;
    if (!grid || !circular)
        return Res_missingArgument;
    uint32_t count = 0;
    for (SheetFormula *f = grid->formulaCells; f; f = f->next)
        count++;
    if (count == 0)
        return Res_ok;
    Excel_RecalcCell *cells =
        static_cast<Excel_RecalcCell *>(Mem_malloc(count * sizeof(Excel_RecalcCell)));
    uint8_t *looped = static_cast<uint8_t *>(Mem_malloc(count));
    int rc = cells && looped ? int(Res_ok) : int(Res_noMemory);
    uint32_t n = 0;
    for (SheetFormula *f = grid->formulaCells; rc == Res_ok && f && n < count; f = f->next)
        cells[n++] = {f->words[0], f->words[1], f->tokens, f->length};
    uint32_t *order = nullptr;
    if (rc == Res_ok)
        rc = Excel_Formula_recalcOrderAll(cells, n, &order, looped, circular);
    Mem_free(order);
    Mem_free(cells);
    Mem_free(looped);
    if (rc == Res_ok && *circular && grid->workbook)
        grid->workbook->circular = 1;
    return rc;
}

void Excel_editFormatRequest(const ExcelCellEdit *e, Excel_FmtRequest *r, uint8_t *truth)
{
    switch (e->kind) {
    case Excel_editBoolean:
        *truth = e->value.integer ? 1 : 0;
        r->kind = Excel_fmtBoolean;
        r->value = truth;
        break;
    case Excel_editInteger:
        r->kind = Excel_fmtInteger;
        r->value = &e->value.integer;
        break;
    case Excel_editNumber:
        r->kind = Excel_fmtNumber;
        r->value = &e->value.number;
        break;
    case Excel_editError:
        r->kind = Excel_fmtError;
        r->value = e->value.error ? e->value.error : "";
        break;
    case Excel_editText:
        r->kind = Excel_fmtText;
        r->value = e->value.text.text ? e->value.text.text : u"";
        break;
    default:
        r->kind = Excel_fmtEmpty;
        r->value = nullptr;
        break;
    }
}
