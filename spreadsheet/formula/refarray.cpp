// Reference arrays: the values behind one chart series dimension, as a
// list of items (cells, errors, numbers, texts) or as a rectangular area
// of one sheet, and their shifting when rows or columns are inserted or
// deleted.
#include <cstring>

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/text/strtable.h"
#include "core/text/ustr.h"
#include "spreadsheet/formula/ptg.h"
#include "spreadsheet/reader/ranges.h"
#include "spreadsheet/reader/sheet.h"
#include "spreadsheet/reader/sheetstore.h"
#include "spreadsheet/reader/workbook.h"

namespace {

// Frees what the item owns (the cell of a cell item, the copied text of a text item) and then
// zeroes the whole item. The setters call it before writing a new kind, so an item never keeps its
// old payload.
void clearItem(Excel_RefItem *item)
{
    if (item->kind == Excel_itemCell)
        Mem_free(item->u.ref.cell);
    else if (item->kind == Excel_itemText)
        Mem_free(item->u.text);
    memset(item, 0, sizeof *item);
}

// Releases every item and the item array, leaving an empty list. The area setter relies on it
// before turning a list into a rectangle, and freeing the array relies on it before the name table
// goes.
void clearItems(Excel_RefArray *array)
{
    for (uint32_t i = 0; i < array->count; i++)
        clearItem(&array->items[i]);
    Mem_free(array->items);
    array->items = nullptr;
    array->count = 0;
}

// Finds the setters' target slot. A null array is a missing argument, while an area array or an
// index at or past count gives Res_nullInput. Items can therefore only be written into a list that
// was created with room for them.
int itemAt(Excel_RefArray *array, uint32_t i, Excel_RefItem **item)
{
    if (!array)
        return Res_missingArgument;
    if (array->kind != Excel_refList || i >= array->count)
        return Res_nullInput;
    *item = &array->items[i];
    return Res_ok;
}

// The value cell of the named sheet: its pending edit or its text, and
// its sheet (null when the sheet is gone).
const ExcelCellEdit *cellEdit(const ExcelWorkbook *workbook, const char16_t *sheetName,
                              const Excel_RefCell &cell, const char16_t **text,
                              const SheetGrid **grid = nullptr)
{
    *text = nullptr;
    if (grid)
        *grid = nullptr;
    if (!workbook || !sheetName)
        return nullptr;
    // The sheet is looked up by name on every read. An item whose sheet was removed, or whose name
    // now belongs to something other than a worksheet, reads as no cell.
    ExcelBookItem *item = Excel_bookFindByName(workbook->items, sheetName);
    if (!item || item->kind != Excel_itemWorksheet || !item->payload)
        return nullptr;
    ExcelCellEdit *edit = nullptr;
    uint16_t xf;
    if (Excel_Sheet_getCellEdit(static_cast<SheetGrid *>(item->payload), cell.row, cell.column,
                                &edit, text, &xf) != Res_ok)
        return nullptr;
    // The grid is handed out only after a successful lookup. When the lookup fails, callers see a
    // null grid as well as a null edit.
    if (grid)
        *grid = static_cast<const SheetGrid *>(item->payload);
    return edit;
}

// The cell of item or area cell i and its sheet name (owned copy), or
// false when i names no cell.
bool cellOf(const Excel_RefArray *array, uint32_t i, Excel_RefCell *cell, char16_t **sheetName)
{
    *sheetName = nullptr;
    // For an area, i runs over its cells in areaCell order, and all of them share one interned
    // sheet. For a list, only cell items have a cell, so number, text and error items give false.
    if (array->kind == Excel_refArea) {
        if (i >= Excel_RefArray_count(array))
            return false;
        *cell = Excel_RefArray_areaCell(array, i);
        *sheetName = StrTable_getName(array->names, array->sheet);
        return true;
    }
    if (i >= array->count || array->items[i].kind != Excel_itemCell)
        return false;
    *cell = *array->items[i].u.ref.cell;
    *sheetName = StrTable_getName(array->names, array->items[i].u.ref.sheet);
    return true;
}

} // namespace

// Makes a list of n zeroed items with its own sheet-name table. For n of zero no item array is
// allocated, which is why the failure test checks items only when n is nonzero. On any failed
// allocation, everything made so far is released and null is returned.
Excel_RefArray *Excel_RefArray_create(uint32_t n)
{
    Excel_RefArray *a = static_cast<Excel_RefArray *>(Mem_calloc(1, sizeof(Excel_RefArray)));
    if (!a)
        return nullptr;
    a->kind = Excel_refList;
    a->names = StrTable_create(nullptr);
    if (n)
        a->items = static_cast<Excel_RefItem *>(Mem_calloc(n, sizeof(Excel_RefItem)));
    if (!a->names || (n && !a->items)) {
        StrTable_destroy(a->names);
        Mem_free(a->items);
        Mem_free(a);
        return nullptr;
    }
    a->count = n;
    return a;
}

void Excel_RefArray_free(Excel_RefArray *array)
{
    if (!array)
        return;
    clearItems(array);
    StrTable_destroy(array->names);
    Mem_free(array);
}

int Excel_RefArray_setCell(const char16_t *sheetName, uint32_t row, uint32_t column,
                           Excel_RefArray *array, uint32_t i)
{
    Excel_RefItem *item;
    int rc = itemAt(array, i, &item);
    if (rc != Res_ok)
        return rc;
    if (!sheetName)
        return Res_missingArgument;
    // The name is interned and the cell allocated before the old item is cleared, so a failure
    // leaves the item as it was. An interned id of 0 counts as failure.
    uint16_t id = StrTable_intern(array->names, sheetName);
    Excel_RefCell *cell = static_cast<Excel_RefCell *>(Mem_malloc(sizeof(Excel_RefCell)));
    if (!id || !cell) {
        Mem_free(cell);
        return Res_noMemory;
    }
    *cell = Excel_RefCell{row, column};
    clearItem(item);
    item->kind = Excel_itemCell;
    item->u.ref.sheet = id;
    item->u.ref.cell = cell;
    return Res_ok;
}

int Excel_RefArray_setError(Excel_RefArray *array, uint32_t i)
{
    Excel_RefItem *item;
    int rc = itemAt(array, i, &item);
    if (rc != Res_ok)
        return rc;
    clearItem(item);
    item->kind = Excel_itemError;
    return Res_ok;
}

int Excel_RefArray_setNumber(double value, Excel_RefArray *array, uint32_t i)
{
    Excel_RefItem *item;
    int rc = itemAt(array, i, &item);
    if (rc != Res_ok)
        return rc;
    clearItem(item);
    item->kind = Excel_itemNumber;
    item->u.number = value;
    return Res_ok;
}

int Excel_RefArray_setText(const char16_t *text, Excel_RefArray *array, uint32_t i)
{
    Excel_RefItem *item;
    int rc = itemAt(array, i, &item);
    if (rc != Res_ok)
        return rc;
    if (!text)
        return Res_missingArgument;
    // The text is copied before the old item is cleared, so a failed copy leaves the item
    // unchanged.
    char16_t *copy = Ustr_dup(text);
    if (!copy)
        return Res_noMemory;
    clearItem(item);
    item->kind = Excel_itemText;
    item->u.text = copy;
    return Res_ok;
}

int Excel_RefArray_setArea(const char16_t *sheetName, uint32_t firstRow, uint32_t firstColumn,
                           uint32_t lastRow, uint32_t lastColumn, Excel_RefArray *array)
{
    // The corners are stored exactly as given, without being ordered; count treats an inverted
    // rectangle as empty. If interning fails, the array keeps its previous list.
    if (!array || !sheetName)
        return Res_missingArgument;
    uint16_t id = StrTable_intern(array->names, sheetName);
    if (!id)
        return Res_noMemory;
    clearItems(array);
    array->kind = Excel_refArea;
    array->sheet = id;
    array->first = Excel_RefCell{firstRow, firstColumn};
    array->last = Excel_RefCell{lastRow, lastColumn};
    return Res_ok;
}

// A list gives its item count. An area gives rows times columns, computed in 64 bits and capped at
// 0xFFFFFFFF. For example, rows 2..4 and columns 1..2 give 3 * 2 = 6.
uint32_t Excel_RefArray_count(const Excel_RefArray *array)
{
    if (!array)
        return 0;
    if (array->kind == Excel_refList)
        return array->count;
    if (array->last.row < array->first.row || array->last.column < array->first.column)
        return 0;
    uint64_t n = uint64_t(array->last.row - array->first.row + 1) *
                 (array->last.column - array->first.column + 1);
    return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(n);
}

// Maps k to a cell in column-major order: k % rows is the row offset and k / rows the column
// offset. With first = (2, 1) and 3 rows, k = 4 gives row 3 and column 2. The caller must keep k
// below count.
Excel_RefCell Excel_RefArray_areaCell(const Excel_RefArray *array, uint32_t k)
{
    uint32_t rows = array->last.row - array->first.row + 1;
    return Excel_RefCell{array->first.row + k % rows, array->first.column + k / rows};
}

// A number item is returned directly. Otherwise the value is read through the cell: a pending
// numeric or integer edit wins, and with no edit the sheet's stored value is used if it is
// numeric. Everything else, including items with no cell, gives 0.0.
double Excel_RefArray_numberAt(const Excel_RefArray *array, uint32_t i,
                               const ExcelWorkbook *workbook)
{
    if (!array)
        return 0.0;
    if (array->kind == Excel_refList && i < array->count &&
        array->items[i].kind == Excel_itemNumber)
        return array->items[i].u.number;
    Excel_RefCell cell;
    char16_t *name;
    if (!cellOf(array, i, &cell, &name))
        return 0.0;
    const char16_t *text;
    const SheetGrid *grid = nullptr;
    const ExcelCellEdit *edit = cellEdit(workbook, name, cell, &text, &grid);
    Mem_free(name);
    if (edit && edit->kind == Excel_editNumber)
        return edit->value.number;
    if (edit && edit->kind == Excel_editInteger)
        return edit->value.integer;
    double value = 0.0;
    // An edit that exists but is not numeric hides the stored value entirely, so the cell reads as
    // 0.0.
    uint32_t kind = !edit ? Excel_Sheet_valueAt(grid, cell.row, cell.column, &value) : 0;
    return kind == Excel_editNumber || kind == Excel_editInteger ? value : 0.0;
}

// Returns a new string that the caller frees. Error items read as "#REF" and text items as a copy
// of their text. Cell items give the pending text edit if it has text, or else the cell's text
// from the sheet. Number items and cells that cannot be found give null.
char16_t *Excel_RefArray_textAt(const Excel_RefArray *array, uint32_t i,
                                const ExcelWorkbook *workbook)
{
    if (!array)
        return nullptr;
    if (array->kind == Excel_refList && i < array->count) {
        if (array->items[i].kind == Excel_itemError)
            return Ustr_fromCstr("#REF");
        if (array->items[i].kind == Excel_itemText)
            return Ustr_dup(array->items[i].u.text);
    }
    Excel_RefCell cell;
    char16_t *name;
    if (!cellOf(array, i, &cell, &name))
        return nullptr;
    const char16_t *text;
    const ExcelCellEdit *edit = cellEdit(workbook, name, cell, &text);
    Mem_free(name);
    if (edit && edit->kind == Excel_editText && edit->value.text.text)
        return Ustr_dup(edit->value.text.text);
    return text ? Ustr_dup(text) : nullptr;
}

// The sheet name handed to fn is freed once the calls are done, and the cell is a local for areas.
// fn must therefore copy whatever it keeps.
int Excel_RefArray_forEachCell(const Excel_RefArray *array, Excel_RefCellFn fn, void *data)
{
    if (!array || !fn)
        return Res_missingArgument;
    if (array->kind == Excel_refList) {
        for (uint32_t i = 0; i < array->count; i++) {
            if (array->items[i].kind != Excel_itemCell)
                continue;
            char16_t *name = StrTable_getName(array->names, array->items[i].u.ref.sheet);
            if (!name)
                return Res_noMemory;
            fn(data, name, array->items[i].u.ref.cell);
            Mem_free(name);
            break;
        }
        return Res_ok;
    }
    if (Excel_RefArray_count(array) == 0)
        return Res_ok;
    char16_t *name = StrTable_getName(array->names, array->sheet);
    if (!name)
        return Res_noMemory;
    // The loops stop when they reach the last row and column rather than testing r <= last, so an
    // area ending at the largest index cannot wrap the counter. The nonzero count checked above
    // already guarantees first <= last.
    for (uint32_t r = array->first.row;; r++) {
        for (uint32_t c = array->first.column;; c++) {
            Excel_RefCell cell{r, c};
            fn(data, name, &cell);
            if (c == array->last.column)
                break;
        }
        if (r == array->last.row)
            break;
    }
    Mem_free(name);
    return Res_ok;
}

// Any change value other than the first three maps to column deletion. Callers must reject unknown
// changes first, as adjust does.
uint32_t Excel_rangeOperationOf(uint32_t change)
{
    switch (change) {
    case Excel_insertRows: return ExcelRange_insertRows;
    case Excel_deleteRows: return ExcelRange_deleteRows;
    case Excel_insertColumns: return ExcelRange_insertColumns;
    default: return ExcelRange_deleteColumns;
    }
}

namespace {

// Shifts the rectangle {first, last} as the cell store shifts its ranges:
// a part pushed past the last row or column is cut there, a start pushed
// past it or a rectangle deleted whole no longer exists (false).
bool shiftCells(Excel_RefCell *first, Excel_RefCell *last, uint32_t change, uint32_t at,
                uint32_t count)
{
    // The rectangle goes through the cell store's own shift, so references move exactly as stored
    // ranges do. If the shift reports an error, the rectangle is left untouched and still counts
    // as existing.
    ExcelCellKey a{first->row, first->column}, b{last->row, last->column};
    uint32_t valid = 1;
    if (Excel_rangeShift(&a, &b, Excel_rangeOperationOf(change), at, count, &valid) != Res_ok)
        return true;
    if (!valid)
        return false;
    *first = Excel_RefCell{a.row, a.column};
    *last = Excel_RefCell{b.row, b.column};
    return true;
}

} // namespace

// Shifts every reference into sheetName after count rows or columns are inserted or deleted at at.
// alive stays 1 unless some reference was deleted. A deleted list item becomes an error, and a
// deleted area becomes a one-item error list. A zero count, an unknown change or a sheet the array
// never named changes nothing.
int Excel_RefArray_adjust(Excel_RefArray *array, uint32_t change, const char16_t *sheetName,
                          uint32_t at, uint32_t count, int *alive)
{
    if (!array || !sheetName || !alive)
        return Res_missingArgument;
    *alive = 1;
    if (count == 0 || change > Excel_deleteColumns)
        return Res_ok;
    // The name is looked up with find rather than intern, so adjusting never adds names to the
    // table.
    uint16_t id = StrTable_find(array->names, sheetName);
    if (!id)
        return Res_ok;
    if (array->kind == Excel_refArea) {
        if (array->sheet != id)
            return Res_ok;
        if (shiftCells(&array->first, &array->last, change, at, count))
            return Res_ok;
        // The area is gone: a one-item list holding an error.
        Excel_RefItem *item = static_cast<Excel_RefItem *>(Mem_calloc(1, sizeof(Excel_RefItem)));
        // If this allocation fails, the area keeps its old corners and alive stays 1.
        if (!item)
            return Res_noMemory;
        array->kind = Excel_refList;
        array->items = item;
        array->count = 1;
        item->kind = Excel_itemError;
        *alive = 0;
        return Res_ok;
    }
    for (uint32_t i = 0; i < array->count; i++) {
        Excel_RefItem &item = array->items[i];
        if (item.kind != Excel_itemCell || item.u.ref.sheet != id)
            continue;
        Excel_RefCell *cell = item.u.ref.cell;
        // A single cell is shifted as a one-by-one rectangle whose far corner is a throwaway copy.
        Excel_RefCell last = *cell;
        if (!shiftCells(cell, &last, change, at, count)) {
            clearItem(&item);
            item.kind = Excel_itemError;
            *alive = 0;
        }
    }
    return Res_ok;
}
