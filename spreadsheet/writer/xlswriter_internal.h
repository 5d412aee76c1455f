// The writer's steps shared between its files.
#pragma once

#include <cstdint>

struct ExcelCell;
struct ExcelCellEdit;
struct SheetFormula;
struct SheetGrid;
struct XlsWriter;
struct XlsSheetEntry;

// The globals: merged with the kept source records, or written from the
// model alone.
[[nodiscard]] int XlsWriter_mergeGlobals(XlsWriter *w);
[[nodiscard]] int XlsWriter_writeFreshGlobals(XlsWriter *w);
// The BOUNDSHEET records of the sheet entries, one after another: each
// entry's record position is stored in it, and each record names the
// output position of its sheet's BOF (0 until the sheet is written). 14
// for a name past 255 characters.
[[nodiscard]] int XlsWriter_writeBoundSheets(XlsWriter *w);
// SST and EXTSST of the workbook's shared strings.
[[nodiscard]] int XlsWriter_writeSst(XlsWriter *w);
// A worksheet's substream from its BOF to its EOF.
[[nodiscard]] int XlsWriter_writeSheet(XlsWriter *w, XlsSheetEntry *entry);
// INDEX (reserved, then completed), ROW, cell and DBCELL records.
[[nodiscard]] int XlsWriter_reserveIndex(XlsWriter *w, XlsSheetEntry *entry);
[[nodiscard]] int XlsWriter_writeRows(XlsWriter *w, XlsSheetEntry *entry);
// The value record of a cell without a formula, by the kind of its edit:
// BOOLERR for a truth value or an error, RK or NUMBER for a number, BLANK
// for anything else.
[[nodiscard]] int XlsWriter_writeCellValue(XlsWriter *w, uint32_t row, uint32_t column, uint32_t xf,
                                           const ExcelCellEdit *edit);
// FORMULA with its cached result (from the cell's edit, else the loaded
// value of loadedKind, an edit kind, else the cell's text), the record an
// array formula or table keeps after it, and STRING for a text result.
// 12550 without tokens, 12548 for a result of another kind, 14 for a body
// past the record buffer.
[[nodiscard]] int XlsWriter_writeFormula(XlsWriter *w, SheetGrid *grid, const ExcelCell *cell,
                                         const SheetFormula *f, const ExcelCellEdit *edit,
                                         uint32_t loadedKind, double loadedNumber);
// Converts a height in layout units (16.16 inches) to twips.
uint32_t XlsWriter_twips(uint32_t units);
