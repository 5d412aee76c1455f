// The Word writer: turns the tree of an open Word document back into a
// Word 97 file inside a new compound file.
//
// The writer rebuilds "WordDocument" (file information block, the text as
// one uncompressed UTF-16 piece at byte 1024, the formatted disk pages of
// character and paragraph runs, the section properties), "1Table" (style
// sheet, section and header tables, bin tables, piece table, font table,
// document properties, field tables) and "Data" (paragraph properties too
// large for a page, inline pictures) from the tree. Every other storage and
// stream of the source file is copied as it is (word/writer/copy.cpp).
//
// List paragraphs are written as Word 97 lists (word/writer/lists.cpp):
// the number a paragraph shows is left to the reader, which counts it
// from the list tables.
//
// Floating shapes keep the source file's drawing data, copied whole; the
// shape anchors and the text-box stories are rebuilt from the tree.
//
// Bookmarks come from the anchor groups: each starts where its anchor's
// content starts and ends where the anchor ends, or where an end mark
// naming it stands (after the next paragraph mark when the mark says so),
// since an anchor stays inside the paragraph it starts in.
//
// One walk over the tree (word/writer/walk.cpp) writes the characters and
// records, at the same positions, the character runs, the paragraph runs,
// the sections and the field characters; the runs are laid into pages once
// the end of the text is known. The save driver (word/writer/save.cpp) is
// the document's save hook.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/container/slottable.h"
#include "core/style/prop.h"
#include "word/reader/word.h"

struct EngineContext;
struct Edr_Doc;
struct Edr_Node;
struct OleHandle;
struct OleStream;
struct StyleRule;
struct Url;
struct WordRootData;
struct WordParaList;
struct WordParaListLevel;

// Result codes of the writer (beside those of core/result.h).
enum : int {
    Res_wordBadIstdNext = 3903, // a style's next-style index above 12 bits (0xFFF)
};

enum : uint32_t {
    WordWriter_fibBytes = 1024,
    WordWriter_pageBytes = 512,
    WordWriter_hugePapx = 0x1E8, // a PAPX this long or longer goes to "Data"
    WordWriter_userIstd = 15,    // the first user style's index
    WordWriter_lastIstd = 0xFFE, // the last index a style can have (0xFFF names none)
    WordWriter_maxFieldDepth = 20,
    WordWriter_maxRowCells = 64,
};

// The capacity a full array of the writer grows to: twice what it holds,
// at least minimum, so that n additions copy O(n) entries in all (a fixed
// step would copy O(n^2) over a document's many runs, fields or styles).
inline uint32_t WordWriter_grownCapacity(uint32_t capacity, uint32_t minimum)
{
    if (capacity < minimum)
        return minimum;
    return capacity > UINT32_MAX / 2 ? UINT32_MAX : capacity * 2;
}

// A growable byte buffer.
struct WordBuf {
    uint8_t *data;
    uint32_t length;
    uint32_t capacity;
};

void WordBuf_free(WordBuf *buf);
[[nodiscard]] int WordBuf_append(WordBuf *buf, const void *bytes, uint32_t n);
[[nodiscard]] int WordBuf_u8(WordBuf *buf, uint32_t v);
[[nodiscard]] int WordBuf_u16(WordBuf *buf, uint32_t v);
[[nodiscard]] int WordBuf_u32(WordBuf *buf, uint32_t v);

// A bin table being built: count + 1 FCs and count page numbers.
struct WordOutBins {
    uint32_t *fcs;
    uint32_t *pns;
    uint32_t count;
    uint32_t capacity;
};

// The field characters of one story: count + 1 CPs and two FLD bytes each.
struct WordFieldPlc {
    uint32_t *cps;
    uint8_t *flds;
    uint32_t count;
    uint32_t capacity;
};

// A character or paragraph run recorded by the walk: its FC range and its
// modifiers (offset and length in the run pool).
struct WordOutRun {
    uint32_t fcFirst;
    uint32_t fcLim;
    uint32_t offset;
    uint32_t length;
};

struct WordOutRuns {
    WordOutRun *runs;
    uint32_t count;
    uint32_t capacity;
    WordBuf pool;
};

// A section entry: its CP range and its SEPX (u16 length, then sprms).
struct WordOutSection {
    uint32_t styleKey; // the section's style rule
    uint32_t cpFirst;
    uint32_t cpLim;
    uint32_t fcSepx;
    WordBuf sepx;
};

// A piece of the written piece table: its CP range, the PCD's flag word,
// its FC and its prm.
struct WordOutPiece {
    uint32_t cpFirst;
    uint32_t cpLim;
    uint16_t flags;
    uint32_t fc;
    uint16_t prm;
};

// One per-style modifier item: sprm, operand length, operand (at most 4).
struct WordStyleSprm {
    uint16_t sprm;
    uint8_t length;
    uint8_t operand[4];
};

// What the style sheet recorded for one style rule of the document: the
// index of its written STD (0 for none) and its modifier items.
struct WordStyleSlot {
    uint32_t key;
    uint32_t istd;
    WordStyleSprm *items;
    uint32_t count;
    uint32_t capacity;
    // The paragraph modifiers of a style that has no STD of its own (the
    // sheet ran out of indexes): written with each of its paragraphs
    // instead. Owned; null for a style with an STD.
    uint8_t *direct;
    uint32_t directLength;
};

// A font of the written font table.
struct WordOutFont {
    uint8_t flags; // prq bits 0-1, fTrueType bit 2, ff bits 3-5
    uint16_t weight;
    uint8_t chs;
    uint8_t panose[10];
    uint8_t signature[24];
    char16_t *name; // owned, NUL-terminated
};

// One block (a picture, a field's data) copied into "Data": its source and new
// offsets.
struct WordPictureCopy {
    uint32_t source;
    uint32_t target;
};

// An index over an array of entries with a 32-bit key each (copied blocks
// by source offset, style keys): open addressing over slotCount slots (a
// power of two, at most half used), each an entry's index + 1. It follows
// the array it was built for, catching up on entries appended since, and
// starts over when the array is another one or shorter; without memory
// for it the lookups search the array.
struct WordKeyIndex {
    uint32_t *slots;
    uint32_t slotCount;
    uint32_t indexed;  // entries of array in the index
    const void *array; // the array indexed
};

// An override level of the written override table: the start number when
// fStartAt is set, the flag byte (ilvl in bits 0-3, fStartAt bit 4,
// fFormatting bit 5) and the level written after it (owned, or null).
struct WordOutLfoLevel {
    int32_t iStartAt;
    uint8_t flags;
    WordParaListLevel *level;
};

enum : uint8_t {
    WordLfoLevel_startAt = 1u << 4,
    WordLfoLevel_formatting = 1u << 5,
};

// An override of the written override table: its list, its count of
// override levels and the levels by level number.
struct WordOutLfo {
    uint32_t lsid;
    uint8_t clfolvl;
    WordOutLfoLevel *levels[9];
};

// The lists and overrides gathered from the list paragraphs, in the order
// they are written; a paragraph's override number is its index plus one.
// Lists are found by lsid and overrides by what they say through two hash
// indexes, so that a document of many lists or many restarts is not
// searched from the start for every paragraph.
struct WordListTables {
    WordParaList **lists;
    uint32_t listCount;
    uint32_t listCapacity;
    WordOutLfo **lfos;
    uint32_t lfoCount;
    uint32_t lfoCapacity;
    SlotTable listIndex; // by lsid: the list and its overrides without a level
    SlotTable lfoIndex;  // overrides of one level, by what that level says
    uint64_t steps;      // lists and overrides the look-ups compared, for tests
};

struct WordWriter {
    EngineContext *ctx;
    Edr_Doc *doc;
    // The output file and its streams.
    OleHandle *out;
    OleStream *docStream;
    OleStream *tableStream;
    OleStream *dataStream;
    // The source file and its streams (read only; any may be null).
    OleHandle *source;
    OleStream *srcDoc;
    OleStream *srcTable;
    OleStream *srcData;
    WordFib fib;
    WordRootData *rootData; // lent by the root node
    // Formatted disk pages.
    uint8_t chpPage[WordWriter_pageBytes];
    uint8_t papPage[WordWriter_pageBytes];
    uint32_t chpPn; // page number of the CHPX page being filled (0: none yet)
    uint32_t papPn;
    uint32_t firstFreePage; // byte offset
    WordOutBins chpBins;
    WordOutBins papBins;
    // The style sheet's record of the document's rules.
    WordStyleSlot *styles;
    uint32_t styleCount;
    uint32_t styleCapacity;
    uint32_t nextIstd;
    uint32_t dxaTab;
    // The document's style rules and their slots by key (key minus the
    // first style id), so that the walks find them without a search.
    StyleRule **keyRules;
    uint32_t *keySlots; // slot index + 1, 0 for none
    uint32_t keyCount;
    // Fonts: the source's, then those the style sheet added.
    WordOutFont *fonts;
    uint32_t fontCount;
    uint32_t fontCapacity;
    // The first font of each name, by a hash of the name: open addressing
    // over fontSlots entries (a power of two, at most half used), each the
    // font's index + 1, 0 for an empty slot.
    uint32_t *fontSlots;
    uint32_t fontSlotCount;
    // Blocks copied into "Data": pictures, and fields' data.
    WordPictureCopy *pictures;
    uint32_t pictureCount;
    uint32_t pictureCapacity;
    // The style keys whose rules name a copied inline picture block
    // (property 146) or a field's data block (property 147), each once.
    uint32_t *pictureKeys;
    uint32_t pictureKeyCount;
    uint32_t pictureKeyCapacity;
    // The style keys of text boxes left out for want of the source file,
    // whose drawing the save could not copy, each once.
    uint32_t *droppedBoxKeys;
    uint32_t droppedBoxKeyCount;
    uint32_t droppedBoxKeyCapacity;
    // Indexes over the three arrays above, for their lookups.
    WordKeyIndex pictureIndex, pictureKeyIndex, droppedBoxKeyIndex;
    // The list tables.
    WordListTables lists;
    // The piece table.
    WordOutPiece *pieces;
    uint32_t pieceCount;
    uint32_t pieceCapacity;
    // The source's nFib (0: not known), read once.
    uint32_t sourceNFib;
    uint32_t sourceFibRead;
};

// --------------------------------------------------------------- buffers

// Appends to a bin table: nothing for an empty range; the last entry grows
// when it has the same page. 0 or 1.
[[nodiscard]] int WordBinTable_add(WordOutBins *bins, uint32_t fcFirst, uint32_t fcLim,
                                   uint32_t pn);
void WordBinTable_free(WordOutBins *bins);
// The bin table's bytes (count + 1 FCs, count page numbers; nothing when
// empty) appended to buf.
[[nodiscard]] int WordBinTable_serialize(const WordOutBins *bins, WordBuf *buf);
// Writes the bin table at the current position of stream: *fc is that
// position and *lcb the bytes written (0 for an empty table). 0, 1 or the
// stream's error.
[[nodiscard]] int WordBinTable_write(const WordOutBins *bins, OleStream *stream, uint32_t *fc,
                                     uint32_t *lcb);

[[nodiscard]] int WordFieldPlc_add(WordFieldPlc *plc, uint32_t cp, uint8_t ch, uint8_t flags);
void WordFieldPlc_free(WordFieldPlc *plc);
[[nodiscard]] int WordFieldPlc_serialize(const WordFieldPlc *plc, WordBuf *buf);
// Writes the field PLC (count + 1 CPs, then two FLD bytes per field) at
// the current position of stream; *fc is that position and *lcb the bytes
// written (0 without fields). 0, 1 or the stream's error.
[[nodiscard]] int WordFieldPlc_write(const WordFieldPlc *plc, OleStream *stream, uint32_t *fc,
                                     uint32_t *lcb);
// Writes buf at the current position of stream; *fc is that position and
// *lcb buf's length. 0 or the stream's error.
[[nodiscard]] int WordWriter_writeBlock(OleStream *stream, const WordBuf *buf, uint32_t *fc,
                                        uint32_t *lcb);

[[nodiscard]] int WordRuns_add(WordOutRuns *runs, uint32_t fcFirst, uint32_t fcLim,
                               const uint8_t *sprms, uint32_t n);
void WordRuns_free(WordOutRuns *runs);

// ------------------------------------------------------------------ FIB

// Clears the writer's FIB and sets its fixed values.
void WordWriter_initFib(WordWriter *w);
// The 1024-byte block of the FIB packed into out.
void WordWriter_packFib(const WordWriter *w, uint8_t *out);
// Packs the FIB and writes it at offset 0 of "WordDocument". 0, 1, or
// the compound-file writer's errors.
[[nodiscard]] int WordWriter_writeFib(WordWriter *w);

// ------------------------------------------------------ formatted disk pages

// One character run (cb 0: no exceptions). Identical consecutive CHPX
// bytes share one stored CHPX.
[[nodiscard]] int WordFkp_addChpx(WordWriter *w, uint32_t fcFirst, uint32_t fcLim, uint32_t cb,
                                  const uint8_t *sprms);
// One paragraph run; papx starts with the style index and cb counts it. A
// PAPX longer than 488 bytes goes to "Data" and the page holds the 8-byte
// sprmPHugePapx form.
[[nodiscard]] int WordFkp_addPapx(WordWriter *w, uint32_t fcFirst, uint32_t fcLim,
                                  const uint8_t *phe, uint32_t cb, const uint8_t *papx);
// Moves stream to position and writes the 512-byte page there. 0 or the
// stream's error.
[[nodiscard]] int WordFkp_putPage(OleStream *stream, const uint8_t *page, uint32_t position);
[[nodiscard]] int WordFkp_flushChpx(WordWriter *w);
[[nodiscard]] int WordFkp_flushPapx(WordWriter *w);
// The first 512-byte boundary at or after fcMac.
uint32_t WordWriter_firstFreePage(uint32_t fcMac);

// ------------------------------------------------------------ style sheet

// Writes the style sheet at the current position of "1Table" and fills the
// style slots, the font list and the default tab. 0, 3903, 1, or write
// errors.
[[nodiscard]] int WordStyles_writeSheet(WordWriter *w);
// The sheet itself, from its STSHI at start (the current position of
// "1Table"): the fixed slots, one user STD per style rule, the patched
// style count and default font. 0, 3903, 1, or write errors.
[[nodiscard]] int WordStyles_writeStsh(WordWriter *w, uint32_t start);
// A name as an STD holds it: a u16 length, the characters and a NUL.
[[nodiscard]] int WordWriter_writeXstz(WordBuf *out, const char16_t *name, uint32_t length);
// Writes the head of an STD at the current position of "1Table": cbStd 0
// (patched by the caller), the 10-byte base (sgc and cupx from isParagraph,
// no base style) and the name with its NUL; adds 12 + 2 x (name length +
// 1) to *cb. 3903 when istdNext is above 0xFFF (nothing written), write
// errors, or 1.
[[nodiscard]] int WordStyles_writeStdHead(WordWriter *w, int isParagraph, uint32_t istdNext,
                                          uint32_t sti, const char16_t *name, uint32_t *cb);
// Writes value as a u16 at position of stream and returns to where the
// stream was. 0 or the stream's error.
[[nodiscard]] int WordWriter_patchU16(OleStream *stream, uint32_t position, uint32_t value);
// The slot of a style rule key, or null.
WordStyleSlot *WordStyles_find(WordWriter *w, uint32_t key);
// The start of a paragraph's modifiers for its style (slot null: Normal):
// the style index, then the style's own paragraph modifiers when it has no
// STD of its own. 0 or 1.
[[nodiscard]] int WordStyles_paragraphStyle(const WordStyleSlot *slot, WordBuf *out);
// The font's index in the font list, added when absent. 0 or 1.
[[nodiscard]] int WordStyles_collectFonts(WordWriter *w, const char16_t *name, uint32_t *index);
// Appends a font to the font list, a name met before included. 0 or 1.
[[nodiscard]] int WordStyles_addFont(WordWriter *w, const char16_t *name, uint32_t *index);
// The palette index of a colour (four bytes red, green, blue, alpha):
// 0 to 16, 17 when the colour is not in the palette.
uint32_t Word_colourToIco(const uint8_t *rgba);
// Converts one property of a style rule: items of the slot's modifier
// table, or paragraph sprms appended to para. 0 or 1.
[[nodiscard]] int WordProps_convertStyleProp(WordWriter *w, WordStyleSlot *slot, const Prop *prop,
                                             WordBuf *para);
// The paragraph modifiers a list paragraph gives its list level: the left
// and first-line indents and the tab stops of its own rule (null: none), in
// that order, appended to papx. 0 or 1.
[[nodiscard]] int WordProps_listLevelPapx(WordWriter *w, StyleRule *rule, WordBuf *papx);
// Converts one property of a section rule into section sprms. 0 or 1.
[[nodiscard]] int WordProps_convertSectionProp(const Prop *prop, WordBuf *sepx, int header);
// The style rule with the key in the document's style sets (lent), or null.
StyleRule *WordWriter_findStyleRule(Edr_Doc *doc, uint32_t key);
// The same through the writer's index (built by the style sheet).
StyleRule *WordWriter_rule(WordWriter *w, uint32_t key);
// Indexes the document's style rules by key for WordWriter_rule: keys run
// up from the first style id, so an array holds them (keys beyond a bound
// are searched). 0 or 1.
[[nodiscard]] int WordWriter_indexRules(WordWriter *w);
// The FSPA flag bits of a floating shape from the keywords of its
// horizontal and vertical reference, its wrapping side and its wrapping
// (0 where a rule has none): bx in bits 1-2, by in bits 3-4, wr in bits
// 5-8, wrk in bits 9-12, fBelowText in bit 14.
uint32_t WordWriter_fspaFlags(uint32_t horizontal, uint32_t vertical, uint32_t wrapSide,
                              uint32_t wrap);
// Twips of a 16.16 inch length, halves going up.
int32_t WordWriter_twips(int32_t inches);

// ------------------------------------------------------------ list tables

enum : uint16_t {
    WordWriter_sprmPIlvl = 0x260A,
    WordWriter_sprmPIlfo = 0x460B,
};

// A new level with the default values (start 1, decimal, dxaSpace 360,
// no number text), or null when out of memory.
WordParaListLevel *WordListLevel_createDefault();
// A deep copy of a level, or null when out of memory.
WordParaListLevel *WordListLevel_copy(const WordParaListLevel *level);
// 0 when the two levels are identical, 1 when only their start numbers
// differ, 2 otherwise.
int WordListLevel_compare(const WordParaListLevel *a, const WordParaListLevel *b);
// The LVL of a level appended to out: 28 fixed bytes, the paragraph
// modifiers, the character modifiers, the number text with its length.
[[nodiscard]] int WordListLevel_serialize(const WordParaListLevel *level, WordBuf *out);
// The 28-byte LSTF of a list.
void WordList_serialize(const WordParaList *list, uint8_t *out);
// Debug dumps: the bytes of a level's LVL, a list's LSTF and an
// override's LFO on the engine's debug output, as "[%#02x]" items eight
// to a line.
void WordListLevel_dump(const WordParaListLevel *level);
void WordList_dump(const WordParaList *list);
void WordListOverride_dump(const WordOutLfo *lfo);
// Appends list (taken over) to the tables' lists, written in that order;
// *number is its number, from 1. 0, 1, or 14 when 65535 lists are there
// already (the list stays the caller's).
[[nodiscard]] int WordListTables_addList(WordListTables *tables, WordParaList *list,
                                         uint32_t *number);
// Records one list paragraph: list is the paragraph's list record, papx
// and chpx the modifiers its level takes (its indents and its number's
// look). Gives the level number (0 to 8) and the override number (from
// 1) that the paragraph's sprmPIlvl and sprmPIlfo carry. 0, 1, 3848
// for a record without a level, or 14 when the paragraph needs an
// override past the 65535 that the 16-bit sprmPIlfo can name.
[[nodiscard]] int WordListTables_addParagraph(WordWriter *w, const WordParaList *list,
                                              const uint8_t *papx, uint32_t papxLength,
                                              const uint8_t *chpx, uint32_t chpxLength,
                                              uint32_t *ilvl, uint32_t *ilfo);
// Writes PlfLst, PlfLfo and SttbListNames at the current position of
// "1Table" (nothing without lists). Missing levels are completed from the
// source's lists of the same lsid, else with default levels. 0, 1 or
// write errors.
[[nodiscard]] int WordListTables_write(WordWriter *w);
// The SttbListNames of count lists (each name empty) appended to out.
[[nodiscard]] int WordListTables_names(uint32_t count, WordBuf *out);
void WordListTables_free(WordListTables *tables);

// ---------------------------------------------------------------- writer

// Writes the text, the pages, the sections and the table-stream records
// (after the style sheet). cbMac is set only on success. 0 or an error.
[[nodiscard]] int WordWriter_writeDocument(WordWriter *w);
// Writes n UTF-16 code units of text (2n bytes, little-endian) to stream.
// 0 or the stream's error.
[[nodiscard]] int WordWriter_writeChars(OleStream *stream, const char16_t *text, uint32_t n);
// Appends a piece over [cpFirst, cpLim) whose characters are at fc (16-bit
// characters, no prm). 0 or 1.
[[nodiscard]] int WordWriter_addPiece(WordWriter *w, uint32_t cpFirst, uint32_t cpLim, uint32_t fc);
// Frees what the writer holds besides its streams.
// Drops the indexes over the copied blocks and the style keys: when their
// arrays go to another owner, and with the writer's state.
void WordWriter_dropKeyIndexes(WordWriter *w);
void WordWriter_freeState(WordWriter *w);
// Notes that the rule of style key names an inline picture block or a
// field's data block the save copies. 0 or 1.
[[nodiscard]] int WordWriter_notePictureKey(WordWriter *w, uint32_t key);
// After a save that succeeded: the noted rules name their picture and
// field data blocks' offsets in the saved "Data", which the document reads
// from then on. A property 146 or 147 that names no copied block is left as
// it is.
void WordWriter_movePictureRefs(WordWriter *w);
// Notes that the text box, shape or picture of style key was left out
// because the source file, which holds its drawing or its block, could not
// be opened (or, for a picture or a shape kept in line, its block could not
// be read). 0 or 1.
[[nodiscard]] int WordWriter_noteDroppedBox(WordWriter *w, uint32_t key);
// After a save that succeeded: the noted rules lose their drawing
// reference (property 146), which names no shape or block of the saved
// file the document reads from then on; later saves leave them out too.
void WordWriter_dropBoxRefs(WordWriter *w);

// The reference moves of a save to a file other than the document's own
// (WordWriter_movePictureRefs, WordWriter_dropBoxRefs), kept on the root
// node's data until the next save: they are made then when the document
// moved to another file since (the application moves it to a file it
// saved, after renaming that file into place), and dropped when it did
// not (the rename failed, or the save was a copy), so the references
// always name blocks of the file the document reads.
struct WordPendingMove {
    uint32_t urlChanges; // the document's URL changes when the save ended
    WordPictureCopy *pictures;
    uint32_t pictureCount;
    uint32_t *pictureKeys;
    uint32_t pictureKeyCount;
    uint32_t *droppedBoxKeys;
    uint32_t droppedBoxKeyCount;
};
void WordPendingMove_free(WordPendingMove *m);

// ------------------------------------------------------------ other streams

// Copies every storage and stream of the source file under the output
// root, leaving out the top-level "WordDocument", "0Table", "1Table" and
// "Data". Without a source file nothing is done. 0 or an error.
[[nodiscard]] int WordSave_copyOtherStreams(WordWriter *w);
// Copies the children of one storage (the walk keeps its own stack).
[[nodiscard]] int WordSave_copyStorage(OleHandle *source, uint32_t sourceId, OleHandle *out,
                                       uint32_t outParent);

// ------------------------------------------------------------ save driver

// The save hook of loaded Word documents: writes the document to target.
// When target is the document's own file, the output goes to a ".tmp"
// file beside it that replaces the source only when everything
// succeeded; a failed save leaves the source as it was and no output
// behind. 0 or an error code.
[[nodiscard]] int Word_saveDocument(Edr_Doc *doc, const Url *target);

// A save refused because the writer would lose stories of the source
// that the document tree does not hold: Word_saveLosesStories plus the
// sum of the kinds (1 footnotes, 2 endnotes, 4 comments); or because the
// text holds tracked changes, which the tree shows but does not keep as
// revisions (Word_saveLosesRevisions).
enum : int {
    Word_saveLosesStories = 3920,
    Word_losesFootnotes = 1,
    Word_losesEndnotes = 2,
    Word_losesComments = 4,
    Word_saveLosesRevisions = 3928,
};
// What a save failure of a Word document means, naming what the save
// would have lost; null for codes other than the refusals above.
const char *Word_saveErrorText(int code);
