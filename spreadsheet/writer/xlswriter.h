// The BIFF8 workbook writer: saves a loaded (and possibly edited) workbook
// as a BIFF8 "Workbook" stream inside a new compound file.
//
// It is a rewriting writer. It walks the records the reader kept from the
// source workbook stream and either copies each one byte for byte or writes
// a fresh record built from the workbook model (fonts, formats, XF entries,
// styles, palette, sheet list, shared strings, rows and cells, merged
// ranges, window settings, hyperlinks). Charts and sheet drawings are
// rewritten from their models (spreadsheet/writer/objects*.cpp). Every other
// storage and stream of the source compound file is copied unchanged.
//
// Records are written through XlsWriter_writeRecord into the output stream;
// a record body holds at most 8224 bytes, longer data continues in CONTINUE
// records.
#pragma once

#include <cstddef>
#include <cstdint>

#include "spreadsheet/formula/ptg.h"

struct Edr_Doc;
struct EngineContext;
struct EscherDrawingGroup;
struct ExcelWorkbook;
struct OleHandle;
struct OleStream;
struct RecListEntry;
struct Url;
struct XlsChart;
struct XlsChartSeries;

enum : uint32_t {
    XlsWriter_recordMax = 8224, // the largest record body
};

// BIFF record types the writer and the object writer both use.
enum : uint16_t {
    Xls_recBof = 0x0809,
    Xls_recEof = 0x000A,
    Xls_recContinue = 0x003C,
    Xls_recMsoDrawing = 0x00EC,
    Xls_recObj = 0x005D,
    Xls_recTxo = 0x01B6,
    Xls_recNote = 0x001C,
    Xls_recWindow2 = 0x023E,
};

// BOF substream types.
enum : uint16_t {
    Xls_bofGlobals = 0x0005,
    Xls_bofModule = 0x0006,
    Xls_bofWorksheet = 0x0010,
    Xls_bofChart = 0x0020,
    Xls_bofMacroSheet = 0x0040,
};

// Substream kinds of a sheet entry (the BOUNDSHEET dt values).
enum : uint32_t {
    XlsSheet_worksheet = 0,
    XlsSheet_macroSheet = 1,
    XlsSheet_chart = 2,
    XlsSheet_raw = 6,
};

// One sheet of the document, in document order.
struct XlsSheetEntry {
    uint32_t boundSheetPos; // stream position of its BOUNDSHEET record
    uint32_t visibility;    // 0 visible, 1 hidden, 2 very hidden
    uint32_t selected;      // the first worksheet or chart
    uint32_t kind;          // XlsSheet_*
    void *model;            // ExcelSheet, XlsChart or ExcelExtent (lent)
    // Copied from the document's sheet item: its name and its source
    // record lists ({head, tail} of the kept records, then of the drawing
    // records) and its drawing group (all lent).
    const char16_t *name;
    RecListEntry *records[2][2];
    EscherDrawingGroup *drawing;
    // A sheet of the source that the model holds no entry for (the loader
    // lays out no worksheet without cells; a chart sheet or macro module
    // may have no item): the source position of its BOF, its substream
    // copied from there; 0 for the model's sheets.
    uint32_t copiedFrom;
    XlsSheetEntry *next;
    // For the model's sheets: the source position of the sheet's BOF, 0
    // when unknown (the empty cells of a format past the cells the model
    // holds are read from there).
    uint32_t sourceBof;
    // With copiedFrom or sourceBof: the source position of the next sheet
    // entry's BOF after this one's (0: none), where the sheet's substream
    // ends at the latest, as it did for the loader. A substream that has
    // not closed by then is closed there, so that entries naming BOFs
    // inside one another's substreams do not each read on to the same far
    // EOF (and copy every substream after their own).
    uint32_t sourceEnd;
    // 1 once a source BOUNDSHEET record placed the entry: a later record
    // of the same name is another sheet of the source.
    uint32_t placed;
    // The output position of the sheet's BOF, 0 until it is written.
    uint32_t bofPos;
};

// An empty cell of a format alone that the source holds past the cells the
// model keeps (the model lays out no empty cell past its last shown one).
struct XlsBlankCell {
    uint16_t row, column, xf;
};

// A formula or shared entry of the current worksheet under its cell: its
// place in the store's list (the first of a cell is the one the store
// finds) and the item.
struct XlsKeyedItem {
    uint32_t row, column, order;
    const void *item;
};

// A chart's map from the index of an entry of its own (BIFF5) external-
// sheet table to the supporting book of the writer's tables.
struct XlsChartSheetMap {
    const XlsChart *chart;
    Excel_SheetMap map; // owned entries
};

// The state of one save; on the stack of Excel_writeWorkbook.
struct XlsWriter {
    OleHandle *out; // the output compound file
    Edr_Doc *doc;   // the caller's two words
    uint32_t options;
    OleStream *stream;       // "Workbook" of the output
    XlsSheetEntry *entries;  // owned list
    ExcelWorkbook *workbook; // the model (lent); null: nothing to save
    uint32_t fontsWritten;
    uint8_t *buffer; // XlsWriter_recordMax + 4 bytes: the record being built
    // INDEX of the current worksheet.
    uint32_t indexPos;
    uint32_t indexLength;
    uint8_t *indexBody;        // owned
    uint8_t *indexSlot;        // the next DBCELL-position slot in indexBody
    uint16_t defaultRowHeight; // twips; 255 until DEFAULTROWHEIGHT is written
    OleHandle *source;         // the source compound file, or null
    OleStream *sourceStream;   // its workbook stream, or null
    uint32_t sourceHeld;       // 1: source is the workbook's held handle (heldSource)
    uint32_t keepSource;       // 1: the caller takes source after the write
    EngineContext *ctx;
    // The current worksheet's empty cells of a format past the model's
    // cells, in row and column order (owned; see XlsWriter_readBlanks).
    XlsBlankCell *blanks;
    uint32_t blankCount;
    // The current worksheet's formulas and shared entries in row and
    // column order (owned; made by XlsWriter_writeRows for keyedGrid, null
    // when memory was short and the store is searched instead), so that
    // the cell walk finds a cell's formula without a walk of the store.
    const struct SheetGrid *keyedGrid;
    XlsKeyedItem *formulaKeys;
    uint32_t formulaKeyCount;
    XlsKeyedItem *sharedKeys;
    uint32_t sharedKeyCount;
    // The supporting books and EXTERNSHEET entries the saved workbook
    // gets (XlsWriter_prepareSupBooks): those the source kept come first,
    // in their order (keptSupBooks, keptExternSheets of them), then those
    // the charts' converted references need.
    Excel_RefTables tables;
    uint32_t keptSupBooks;
    uint32_t keptExternSheets;
    XlsChartSheetMap *chartMaps; // one per chart with an external-sheet table
    uint32_t chartMapCount;
    // The workbook's named items sorted by name, made on the first lookup
    // of a chart's cell caches (owned, null until then or when memory was
    // short), so that the points of many series do not each walk a list
    // of many sheets.
    struct XlsNamedItem *namedItems;
    uint32_t namedItemCount;
};

// ------------------------------------------------------------- saving

// The save hook of BIFF8 workbooks: writes the document to target through
// a temporary file beside it that replaces target by one rename only when
// every step (the write, the flush, the close) succeeded. On failure the
// temporary file is removed and target (the document's own file included)
// is left as it was. The first save that succeeds keeps the file the
// workbook was loaded from open in the workbook (heldSource), so that later
// saves still read the kept records from the bytes they point into, even
// once a save replaced that file or the document moved to another. 0 or
// the first error.
[[nodiscard]] int Excel_saveWorkbook(Edr_Doc *doc, const Url *target);

// The whole save into writer->out (the body of Excel_saveWorkbook; the caller
// holds the document's read lock). 0; 1; 8; 14; 16; 17; 19; the OLE2
// reader's and writer's errors.
[[nodiscard]] int Excel_writeWorkbook(XlsWriter *w, Edr_Doc *doc, uint32_t options);

// Reads into w->blanks the BLANK and MULBLANK cells of the source sheet
// of entry that lie past the rows and columns of the cells the model holds
// (sorted by row and column; none without a source). 0 or 1.
[[nodiscard]] int XlsWriter_readBlanks(XlsWriter *w, XlsSheetEntry *entry);

// Prepares the supporting books before the globals are written: the
// source's own SUPBOOK and EXTERNSHEET entries are taken over first; then,
// for every chart (embedded or chart sheet), each entry of its own
// external-sheet table gets a supporting book (entries of kinds 1 and 2
// this workbook, 3 and 4 the external workbook the entry names, kind 5
// none) and the pair (entry index, book index) goes into the chart's map;
// last, every worksheet reference of a series link of an older (BIFF5)
// chart is converted with that map, so that each EXTERNSHEET entry it
// needs exists before the globals are written. 0; 8 once the writer's
// tables hold entries; 17 for an entry of another kind; 16 without a
// workbook; 1 when memory runs out; the conversion's errors.
[[nodiscard]] int XlsWriter_prepareSupBooks(XlsWriter *w);
// The map of chart's external-sheet table (null when it has none).
const Excel_SheetMap *XlsWriter_chartSheetMap(const XlsWriter *w, const XlsChart *chart);
// 1 when the preparation added books or EXTERNSHEET entries to those the
// source kept: the globals then carry the writer's tables.
int XlsWriter_externalsAdded(const XlsWriter *w);
// SUPBOOK records (the kept ones, then the added ones) and the EXTERNSHEET
// record of the writer's tables (the workbook's kept table when nothing
// was added). 14 when the EXTERNSHEET entries overflow one record.
[[nodiscard]] int XlsWriter_writeExternals(XlsWriter *w);
// Frees the writer's tables, the charts' maps and the items by name.
void XlsWriter_freeExternals(XlsWriter *w);

// ------------------------------------------------------------- records

// Writes a record: the header (type, length) then length bytes of body (a
// zero length writes the header only). 0 or the stream's errors; 14 for a
// length above XlsWriter_recordMax.
[[nodiscard]] int XlsWriter_writeRecord(XlsWriter *w, uint16_t type, const uint8_t *body,
                                        size_t length);
// Data longer than one body: one record of type with the first 8224 bytes,
// then CONTINUE records of at most 8224 bytes. Shorter data is one record.
[[nodiscard]] int XlsWriter_writeLongRecord(XlsWriter *w, uint16_t type, const uint8_t *data,
                                            size_t length);
// Reads the body of length bytes at position of the source stream into the
// record buffer and writes it under type. 8 without a source stream.
[[nodiscard]] int XlsWriter_copyRecord(XlsWriter *w, uint16_t type, uint32_t length,
                                       uint32_t position);
// Copies length raw bytes of the source stream from position (whole
// records with their headers) in pieces of at most 8224 bytes. Nothing for
// a zero length or position; 8 without a source stream.
[[nodiscard]] int XlsWriter_copyBytes(XlsWriter *w, uint32_t position, uint32_t length);
// Copies one kept source record and what belongs to it: the bytes of its
// extent when it has one, otherwise every CONTINUE record that follows it
// in the source.
[[nodiscard]] int XlsWriter_copySourceRecord(XlsWriter *w, const RecListEntry *entry);
// A sheet without a model (copiedFrom set): its source substream copied
// record by record from its BOF to its EOF (or to sourceEnd, where the
// substreams still open are closed), embedded substreams with it;
// a worksheet's INDEX is written fresh and its DBCELL records are left out
// (both hold source positions). A position without a BOF gets an empty
// worksheet.
[[nodiscard]] int XlsWriter_copySheet(XlsWriter *w, XlsSheetEntry *entry);
// BOF with version 0x0600, the substream type, build 3515, year 1996.
[[nodiscard]] int XlsWriter_writeBof(XlsWriter *w, uint16_t substream);
// A fresh WINDOW2 with grbit (the caller's flags).
[[nodiscard]] int XlsWriter_writeWindow2(XlsWriter *w, uint16_t grbit);

// Writes an unformatted BIFF8 string body at *cursor (flags byte, the run
// count when runs is above 0, the characters: 8-bit when every one is at
// most 255, else 16-bit) and moves *cursor past it; the caller writes the
// character count. 14 when it does not fit before end.
[[nodiscard]] int XlsWriter_writeString(uint8_t **cursor, const uint8_t *end, const char16_t *chars,
                                        size_t count, uint32_t runs);

// The stream position of the output.
uint32_t XlsWriter_tell(const XlsWriter *w);
// The type and body length of the source record whose header is at
// position. 8 without a source stream; 3605 when the header is not all
// there (the end of the stream).
[[nodiscard]] int XlsWriter_readSourceHeader(XlsWriter *w, uint32_t position, uint16_t *type,
                                             uint16_t *length);
// The first n bytes of a kept source record's body into out. 14 when the
// body is shorter; 8 without a source stream.
[[nodiscard]] int XlsWriter_readSourceBody(XlsWriter *w, const RecListEntry *entry, uint32_t n,
                                           uint8_t *out);

// ------------------------------------------------------------- charts and drawings
// (spreadsheet/writer/objects*.cpp)

// The records of a chart substream between its BOF (type 0x0020) and its
// EOF, which the caller writes: the source substream of chart rewritten
// with its series counts, references, names and value caches brought up to
// date. 16 when chart is null.
[[nodiscard]] int XlsWriter_writeChart(XlsWriter *w, XlsChart *chart);
// The value caches (SIIndex with NUMBER, LABEL, BLANK records) of every
// series of chart, from the current cells (a deleted reference's from the
// points its list kept).
[[nodiscard]] int XlsWriter_writeChartCaches(XlsWriter *w, XlsChart *chart);
// The sheet's drawing (MSODRAWING records with their OBJ and TXO records)
// and its NOTE records, at the MSODRAWING row of the sheet table.
[[nodiscard]] int XlsWriter_writeDrawing(XlsWriter *w, XlsSheetEntry *entry);

// An open OfficeArt container of the drawing writer.
struct XlsDrawContainer {
    uint32_t length;    // bytes written inside so far
    uint32_t lengthPos; // stream position of its length field
    XlsDrawContainer *outer;
};

// The drawing writer: OfficeArt bytes cut into MSODRAWING and CONTINUE
// records.
struct XlsDrawWriter {
    XlsWriter *writer;
    uint16_t recordType;    // MSODRAWING, then CONTINUE
    uint32_t used;          // bytes in the record buffer
    uint32_t total;         // bytes written
    XlsDrawContainer *open; // innermost open container
    EscherDrawingGroup *group;
    uint32_t shape; // index of the current shape entry
};

[[nodiscard]] int XlsDrawWriter_writeGroup(XlsDrawWriter *d);
[[nodiscard]] int XlsDrawWriter_writeShape(XlsDrawWriter *d);
