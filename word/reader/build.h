// The Word reader's node building: the state of one load that turns the
// reader's tables into an eDR tree, the style property conversion, the
// text stream with its fields, the paragraph builder and the section loop.
//
// Every look (a run's text group, a paragraph, a section) is described as
// a list of indices into a table of distinct property values; each distinct
// list becomes one style rule, keyed by a style id of its own, in the
// loader's style-sheet request. The class of a node (one of fifteen names)
// keys the default rules registered when the load starts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "word/reader/drawing.h"
#include "word/reader/sprm.h"
#include "word/reader/word.h"

struct Edr_Doc;
struct Edr_Node;
struct Request;
struct StrTable;
struct StyleRule;

// Node classes, by their interned ids (1-15).
enum : uint32_t {
    WordClass_anchorGroup = 1,
    WordClass_columnBreak,
    WordClass_columnSection,
    WordClass_document,
    WordClass_pageBreak,
    WordClass_pageNumber,
    WordClass_paragraph,
    WordClass_picture,
    WordClass_section,
    WordClass_table,
    WordClass_tableCell,
    WordClass_tableRow,
    WordClass_tableRowGroup,
    WordClass_textBox,
    WordClass_textGroup,
    WordClass_count = 15,
};

// Value types of interned property values.
enum : uint32_t {
    WordValue_int = 0,
    WordValue_keyword = 1,
    WordValue_length = 2,
    WordValue_colour = 8,
    WordValue_string = 9,
    WordValue_tabs = 10,
    WordValue_columns = 11,
    WordValue_triple = 12,
    WordValue_matrix = 13,
};

enum : uint32_t {
    Word_maxFieldDepth = 20,
    Word_textWindowBytes = 32768,
    Word_firstStyleId = 0x10000, // above every interned name id
};

// The property (an integer 1) that marks the text group of the no-break
// space an empty paragraph is filled with: that character is the reader's,
// not the file's, and a save leaves it out, while a no-break space of the
// file's own text is kept. No layout or drawing code reads the property.
enum : uint32_t { Word_fillerProp = 124 };

// One interned property value.
struct WordPropValue {
    uint32_t id;
    uint32_t type;
    uintptr_t payload; // a word, an owned string or an owned record
    uint32_t length;   // of a string
    uint8_t bytes[24]; // type 13
};

// A list of indices into the value table.
struct WordPropList {
    uint32_t count;
    uint32_t capacity;
    uint32_t *indices;
};

struct WordStyleCacheEntry {
    uint32_t count;
    uint32_t offset;
    uint32_t styleId;
};

struct WordFieldLevel {
    uint8_t kind; // 19 instruction part, 20 result part
    uint8_t type; // the field type, 0xFF without a descriptor
    uint8_t savedShow;
    char16_t *instruction; // owned, NUL-terminated
    uint32_t instructionLength;
    uint32_t instructionCapacity; // characters the buffer holds, its NUL included
    // The field's data block (a form field's settings, a link's target) in
    // the "Data" stream, named by the U+0001 of its code: dataAt is its
    // offset when hasData is set.
    uint8_t hasData;
    uint32_t dataAt;
    uint32_t resultAt; // the CP after the separator
    // The instruction interned as a style value (property 148), for the
    // instruction as it stood at instructionLength propLength - 1 (0: not
    // yet): every text group in the field carries it, and a long
    // instruction is hashed once, not once per group.
    uint32_t propLength;
    uint32_t propIndex;
    // The link target of a PAGEREF or HYPERLINK result, found in the
    // instruction as it stood at linkLength - 1 characters (0: not yet):
    // every text group of the result takes the link, and the instruction
    // is searched once, not once per group. linkCount 0: no target.
    uint32_t linkLength;
    uint32_t linkOffset;
    uint32_t linkCount;
};

// The DOP fields the reader uses.
// The typography block of the Word 97 DOP: its flag word, the counts of
// the following and leading punctuation characters in use (at most 101 and
// 51) and the characters.
struct WordDopTypography {
    uint16_t flags;
    uint16_t cchFollowingPunct;
    uint16_t cchLeadingPunct;
    char16_t followingPunct[101];
    char16_t leadingPunct[51];
};

struct WordDop {
    uint16_t headFlags; // the first flag word (fFacingPages bit 0; grpfIhdt in bits 8-15 of the
                        // first two bytes)
    uint16_t
        flags6; // offset 6: fLockAtn bit 4, fProtEnabled bit 9, fRMView bit 11, fLockRev bit 14
    uint16_t dxaTab;
    uint32_t lKeyProtDoc;
    uint32_t flags95;
    uint8_t base[84];
    uint8_t part97[412];
    uint32_t has97;
    // The compatibility word of later versions (offset 512; 0 when the DOP
    // is shorter): bit 2 turns the web-style automatic paragraph spacing
    // off, and with it the paragraphs' spacing adds up.
    uint32_t copts2000;
    WordDopTypography typography; // read with the Word 97 part
};

struct WordNodeBuilder;
struct WordNotes;
struct WordSectionContext;
struct WordParaState;

// A search for a paragraph or cell mark, kept (see WordLoad::marks).
struct WordMarkMemo {
    uint32_t from;
    uint32_t at;
    uint32_t found;
    uint32_t valid;
};

// The state of one load that builds nodes.
struct WordLoad {
    Edr_Doc *doc;
    Edr_Node *root;
    Request *request; // the loader's style-sheet request (one reference)
    WordDop dop;
    // The value table and the style cache.
    WordPropValue *values;
    uint32_t valueCount;
    uint32_t valueCapacity;
    WordStyleCacheEntry *cache;
    uint32_t cacheCount;
    uint32_t cacheCapacity;
    uint32_t *cacheIndices;
    uint32_t cacheIndexCount;
    uint32_t cacheIndexCapacity;
    // Hash indexes over the value table and the style cache: open
    // addressing, each slot 0 (empty) or an entry's index + 1; the slot
    // count is 0 or a power of two. Each holds the first of equal entries.
    uint32_t *valueSlots;
    uint32_t valueSlotCount;
    uint32_t *cacheSlots;
    uint32_t cacheSlotCount;
    uint64_t internSteps; // entries compared and tables grown while interning (a cost measure)
    uint32_t nextStyleId;
    // The text window.
    uint32_t windowStart;
    uint32_t windowLength;
    uint32_t windowWide;
    char16_t *window;
    char16_t high[128]; // the upper half of the 8-bit code page in use
    uint32_t highCode;  // its charset code + 1 (0: not decoded yet)
    // The upper half of the code page of runs whose font or character set
    // names another code page than the document's, and its code + 1.
    char16_t runHigh[128];
    uint32_t runHighCode;
    // The last search for a paragraph or cell mark in each sub-document:
    // from `from` on, the first mark is at `at` (found) or none lies before
    // `at`. Each sub-document keeps its own, so that building a section's
    // headers between two paragraphs of the main text does not make the
    // next paragraph's search read the rest of the main text again.
    WordMarkMemo marks[8];
    // Fields.
    uint32_t fieldDepth;
    WordFieldLevel fields[Word_maxFieldDepth + 1];
    // Fields opened inside the deepest level: their marks are skipped and
    // their characters go to that level, so only they lose their meaning.
    uint32_t fieldOverflow;
    uint32_t showText;
    uint32_t lastPropDepth;
    // The picture position (in the Data stream) of the OLE2 object whose
    // field result is open: set at the separator of a field whose run is an
    // OLE2 object, cleared at the field's end.
    uint32_t oleResultSet;
    int32_t oleResultPicture;
    // Flags of the text emitter.
    uint32_t cellEndSeen;
    uint32_t lineBreakSeen;
    uint32_t hasPictures;
    WordChp paraMarkChp;
    uint32_t revisionOption; // bit set: revisions are shown
    uint32_t revisionsSeen;  // some run is a tracked insertion or deletion
    // PLCFFLD of main text, headers, footnotes, comments, endnotes, text
    // boxes and header text boxes.
    uint8_t *fieldTables[7];
    uint32_t fieldCounts[7];
    WordNodeBuilder *builder;
    WordDrawings *drawings; // the drawings of a Word 97 file, or null
    WordBlipList pictures;  // the decoded pictures, each once
    WordNotes *notes;       // the footnote and endnote tables, or null
};

struct WordNodeBuilder {
    Edr_Doc *doc;
    Edr_Node *root;
    WordReader *reader;
    StrTable *classes;
    uint32_t storyCounter;
    uint32_t currentStory; // the story a header or footer group is opened for
    uint32_t carried[6];   // header/footer story ids carried from section to section
    uint32_t lastSectionEnd;
};

// One recorded cell of a table for its column span.
struct WordSpanCell {
    Edr_Node *cell; // one reference
    int32_t left;
    int32_t right;
};

enum : uint32_t {
    Word_spanBlockCells = 200,
    Word_maxLeftEdges = 64,
    Word_maxTableDepth = 16, // tables nested deeper join the deepest one
};

struct WordSpanBlock {
    WordSpanCell cells[Word_spanBlockCells];
    WordSpanBlock *next;
};

// A cell that starts a vertical merge, open while the rows below carry
// continuation cells at its left edge.
struct WordRowMerge {
    Edr_Node *cell; // one reference
    int32_t left;
    uint32_t rows;
};

// The table being built in a section.
struct WordTableState {
    Edr_Node *table;
    Edr_Node *rowGroup;
    Edr_Node *row;
    uint32_t rowCount;
    uint32_t rowFinished;
    uint32_t newCell;
    WordTap tap; // the current row's
    Edr_Node *cells[Word_maxCells];
    uint32_t cellCount;
    int32_t edges[Word_maxLeftEdges]; // distinct cell left edges
    uint32_t edgeCount;
    WordSpanBlock *blocks;
    WordSpanBlock *lastBlock;
    uint32_t recorded;
    uint32_t justification;             // of the last row, for the table's style
    uint8_t ftsWidth;                   // the last row's preferred table width: unit
    int16_t wWidth;                     // and value
    WordRowMerge merges[Word_maxCells]; // open vertical merges
    uint32_t mergeCount;
    Edr_Node *parent;      // the group the table goes in (not held)
    WordTableState *outer; // the table whose cell holds this one, or null
};

struct WordSectionContext {
    WordNodeBuilder *builder;
    Edr_Node *group;
    WordSep sep;
    uint32_t stories[6];
    uint32_t tableDepth; // open tables, the innermost last
    uint32_t story;      // 1 inside a header, footer, note or text-box story
    // 1 inside a text box's story: its paragraphs count tabs from the box,
    // where a header's, footer's or note's count them from the page's left
    // margin as the text's do.
    uint32_t textBox;
    WordTableState *table; // the innermost open table, null outside a table
    // The paragraph that ended last in this context (compared, never
    // followed) and its properties, for the spacing between it and the
    // next paragraph of the same style.
    Edr_Node *lastPara;
    WordPap lastPap;
};

// A bookmark anchor open in a paragraph: its group (held through the
// paragraph's container while it is that), the CP where it ends and the
// bookmark's index.
struct WordOpenAnchor {
    Edr_Node *node;
    uint32_t end;
    uint32_t index;
};

enum : uint32_t { Word_maxOpenAnchors = 32 };

struct WordParaState {
    WordSectionContext *section;
    Edr_Node *container;
    WordPap pap;
    WordTap tap;
    WordChp baseChp;
    uint32_t hasContent;
    uint32_t cellEnd;
    uint32_t skipped; // fTtp: the row's end mark makes no nodes
    uint32_t storyFlag;
    uint32_t styleId; // the paragraph's interned style
    uint32_t cpEnd;   // the end of the paragraph's text
    // The list number text that leads the paragraph, and its look.
    char16_t *leadIn; // owned, or null
    uint32_t leadInLength;
    uint32_t leadInEmitted;
    WordChp leadInChp;
    WordPendingShape pendingShape;
    // The bookmark anchors this paragraph has open, innermost last: each
    // closes where its bookmark ends when it is then the container.
    WordOpenAnchor anchors[Word_maxOpenAnchors];
    uint32_t anchorCount;
};

// A growing buffer of 16-bit characters.
struct WordCharBuf {
    char16_t *chars;
    uint32_t count;
    uint32_t capacity;
};

struct WordRunState {
    WordParaState *para;
    Edr_Node *textGroup;
    WordChp chp;
    uint32_t cp;
    uint32_t styleId;
    // The result text of an open PAGE field, kept hidden until the field
    // ends and then shown as the page number's text (owned).
    WordCharBuf pageText;
    // 1 while the text group holds codes of a symbol font (0xF000 + byte):
    // a group in the Symbol font then names it, as only a face keyed by
    // those codes draws them.
    uint32_t symbolCodes;
    // 1 for the run of an empty paragraph's filler: its group carries
    // Word_fillerProp.
    uint32_t filler;
};

// ---------------------------------------------------- load and document properties

[[nodiscard]] int Word_readDop(WordReader *reader);
[[nodiscard]] int Word_readDopBase(WordReader *reader);
[[nodiscard]] int Word_readDop95(WordReader *reader);
[[nodiscard]] int Word_readDop97(WordReader *reader);
// 1 when the document uses the web-style automatic paragraph spacing (its
// DOP does not turn it off): neighbouring paragraphs' spacings then
// collapse to the larger, and automatic spacing is 14 points.
bool Word_htmlAutoSpacing(const WordReader *reader);
// Reads the typography block of the Word 97 part (310 bytes at DOP offset
// 0x5A) into the load's DOP; counts above the arrays' sizes are cut to
// them. 0 or a read error.
[[nodiscard]] int Word_readDopTypography(WordReader *reader);
// The record attached to the root node at the end of a load.
struct WordRootData {
    WordFont *fonts;
    uint32_t fontCount;
    void *lists;
    uint32_t listCount;
    uint32_t noteFormats[2]; // number formats of footnotes and endnotes
    uint32_t notesLost;      // bit 0: a footnote could not be read, bit 1: an endnote
    uint32_t revisions;      // the text holds tracked insertions or deletions
    // The reference moves of the last save to another file, made only once
    // the document moves to that file (word/writer/writer.h); owned.
    struct WordPendingMove *pendingMove;
};
void Word_rootDataFree(void *data);

// ------------------------------------------------------ style conversion

void Word_propListInit(WordPropList *list);
void Word_propListClear(WordPropList *list);
// Interns value (an owned payload is taken over: freed when an equal value
// is found or on failure) and returns its index.
[[nodiscard]] int Word_propIntern(WordReader *reader, WordPropValue *value, uint32_t *outIndex);
// Interns the value and appends its index (an id of 0 adds nothing).
[[nodiscard]] int Word_propListAdd(WordPropList *list, WordPropValue *value, WordReader *reader);
// Appends the index of a value already interned.
[[nodiscard]] int Word_propListAddIndex(WordPropList *list, uint32_t index);
// Convenience forms of Word_propListAdd for scalar and string values.
[[nodiscard]] int Word_propAdd(WordPropList *list, uint32_t id, uint32_t type, uint32_t word,
                               WordReader *reader);
[[nodiscard]] int Word_propAddString(WordPropList *list, uint32_t id, const char16_t *text,
                                     WordReader *reader);
[[nodiscard]] int Word_styleIntern(WordPropList *list, uint32_t *outStyleId, WordReader *reader);
[[nodiscard]] int Word_buildStyleRule(const WordPropList *list, StyleRule **outRule,
                                      WordReader *reader);
[[nodiscard]] int Word_propToRule(StyleRule *rule, const WordPropValue *value, WordReader *reader);
[[nodiscard]] int Word_styleCacheAdd(const WordPropList *list, uint32_t styleId,
                                     WordReader *reader);
[[nodiscard]] int Word_nodeSetStyle(Edr_Doc *doc, Edr_Node *node, uint32_t groupStyle,
                                    uint32_t styleId);
void Word_propTableFree(WordReader *reader);
// The width given to a drawn border of width 0: a quarter point in inches
// (16.16).
enum : int32_t { Word_thinnestBorder = 0x10000 / 288 };
// The border's style, colour and width properties for side 0 top, 1 left,
// 2 bottom or 3 right (nothing for an all-zero border).
[[nodiscard]] int Word_borderToProps(const WordBorder *border, uint32_t side, WordPropList *list,
                                     WordReader *reader);
[[nodiscard]] int Word_boxBorders(uint32_t mode, uint32_t style, WordPropList *list,
                                  WordReader *reader);
// RGBA (R in the low byte) of colour index 0-16; other values black.
uint32_t Word_colourForIco(uint32_t ico);
void Word_shadingWeights(uint32_t ipat, uint32_t *outFore, uint32_t *outBack);
uint32_t Word_blendColours(uint32_t fore, uint32_t back, uint32_t wFore, uint32_t wBack,
                           int keepColour);
int Word_isZeroColour(uint32_t colour);
uint32_t Word_cellShadingColour(const WordTap *tap, uint32_t cell);
uint32_t Word_idTable(uint32_t index);
uint32_t Word_idTableFind(uint32_t value);
// The style system's border-style keyword of a Word line style.
uint32_t Word_borderKeyword(int32_t lineStyle);
// A one-row palette buffer (format 6) of 2 entries for two stops at 0 and
// 255 with flag 0, else 256, filled from the stops.
struct PixelBuf;
[[nodiscard]] int Word_paletteMode(PixelBuf **out, const uint32_t *stops, uint32_t flag);
[[nodiscard]] int Word_headerGroup(WordSectionContext *section, Edr_Node **outGroup);
[[nodiscard]] int Word_footerGroup(WordSectionContext *section, Edr_Node **outGroup);
// A header or footer story's handle: its builder and its serial, the story
// id the section records and the keyed group is found by.
struct WordHandle {
    WordNodeBuilder *owner;
    uint32_t serial;
};
// A new handle whose serial is the owner's story counter, which then goes
// up by one. 0 or 1.
[[nodiscard]] int Word_handleNew(WordNodeBuilder *owner, WordHandle **out);
void Word_handleFree(WordHandle *handle);

// --------------------------------------------------------- text and fields

uint32_t Word_lidCharset(uint32_t lid);
// The code of the Mac Roman character set of Word 6/95 files made on a
// Mac, beside the engine's charset codes.
enum : uint32_t { Word_charsetMacRoman = 0x100 };
// The charset code of a font character set number (204 Cyrillic, 238
// Central European, 77 Mac, 128 Shift_JIS, 136 Big5, ...); 0 for one that
// names no code page of its own (ANSI, default, symbol).
uint32_t Word_fontCharsetCode(uint32_t charset);
// The code page of a Word 6/95 file's 8-bit text: Mac Roman for a file
// made on a Mac, otherwise the one its language id names.
uint32_t Word_documentCharset(const WordReader *reader);
// Decodes n bytes of 8-bit piece text into n 16-bit characters, one per
// byte so that positions stay CPs, in the code page of the document's
// language id (Word_documentCharset: Word 97 files are Windows-1252).
void Word_decode8bit(const uint8_t *bytes, uint32_t n, char16_t *out, WordReader *reader);
// Decodes n 16-bit units of a Word 6/95 file's extended-character text
// (little-endian, 2n bytes) into n characters: a unit below 0x100 is one
// byte of the document's code page, a larger one a lead and trail byte of
// a double-byte code page; in a single-byte code page the byte of the two
// that is not a control code is the character.
void Word_decodeExtended(const uint8_t *units, uint32_t n, char16_t *out, WordReader *reader);
[[nodiscard]] int Word_fetchText(uint32_t cp, uint32_t cpEnd, uint32_t *outEnd,
                                 const char16_t **chars, WordReader *reader);
[[nodiscard]] int Word_emitTextRange(uint32_t cpStart, uint32_t cpEnd, WordParaState *para);
// Emits count characters of a run from rs->cp on (chars: the text window's
// characters there): special characters (page numbers, pictures, drawn
// objects, symbols), field characters, hyphens, cell, page and column
// marks; a Word 6/95 run in another code page has its bytes decoded
// again; instruction text of an open field is collected, a PAGE field's
// result kept for its number; the rest is flushed as text. 0 or an error.
[[nodiscard]] int Word_emitRun(WordRunState *run, const char16_t *chars, uint32_t count);
[[nodiscard]] int Word_chpToProps(const WordChp *chp, WordPropList *list, WordReader *reader);
// Appends a field level's instruction (empty when it has none) as property
// 148, interned once for each length the instruction takes.
[[nodiscard]] int Word_fieldInstructionProp(WordFieldLevel *level, WordPropList *list,
                                            WordReader *reader);
// Whether a run is hidden: hidden text, and deleted text while the
// revisions are not shown.
bool Word_chpHidden(const WordChp *chp, const WordReader *reader);
[[nodiscard]] int Word_emptyParagraphFill(WordParaState *para);
// The link text of a field target: "#" and the name without a leading "_"
// for a bookmark (no "\" or "/"), else the target; null for an empty one.
[[nodiscard]] int Word_linkText(const char16_t *target, uint32_t length, char16_t **out);
// The PAGEREF target in an instruction text (lent, with its length); 0
// when the instruction names none.
uint32_t Word_pagerefTarget(const char16_t *instruction, uint32_t length, const char16_t **target);
void Word_fieldsFree(WordReader *reader);
// Frees the seven field tables of the load (Word_readFieldTables).
void Word_freeFieldTables(WordReader *reader);
// Load step: the field tables (PLCFFLD) of the sub-documents that have them.
[[nodiscard]] int Word_readFieldTables(WordReader *reader);
// The field descriptor {ch, flt} at cp of sub-document subdoc. 3851 for
// sub-document 3 or one above 7; 3901 when no descriptor lies at cp.
[[nodiscard]] int Word_fieldAt(uint32_t cp, uint32_t subdoc, uint8_t fld[2], WordReader *reader);
// Makes the run's text group when it has none.
[[nodiscard]] int Word_ensureTextGroup(WordRunState *run);
// Emits n pending characters of a run as one text node in the run's text
// group (made first when needed) when text is shown; the paragraph then
// has content. Nothing for n 0. 0 or a node error.
[[nodiscard]] int Word_flushText(WordRunState *run, const char16_t *chars, uint32_t n);
// An automatic page number: a "pageNumber" group after the run's text,
// styled by Word_pageNumberStyle, holding text (a "1" when none).
[[nodiscard]] int Word_emitPageNumber(WordRunState *run, const char16_t *text, uint32_t n);
// The interned style of a page number: property 123, the list-style
// keyword of the section's page-number format (1 upper roman 154, 2 lower
// roman 93, 3 upper letter 152, 4 lower letter 90, others decimal 55).
[[nodiscard]] int Word_pageNumberStyle(WordRunState *run, uint32_t *style);
// A page break inside a paragraph: a "pageBreak" group ends the run's text,
// and the rest of the paragraph goes into a new paragraph after it with
// the same style, which becomes the current one.
[[nodiscard]] int Word_pageBreak(WordRunState *run);
// One field character (19 begin, 20 separator, 21 end) at the run's CP;
// the field descriptor there gives its kind and field type (none: the
// character itself, type 0xFF for a begin). A begin opens a level whose
// instruction is hidden (deeper than 20 levels the field and its
// characters are skipped); a separator starts the result (shown unless a
// PAGE field); an end closes the level, a PAGE field's result becoming an
// automatic page number. 0, 1, or 3898 for a separator or end without an
// open field.
[[nodiscard]] int Word_fieldChar(WordRunState *run, char16_t c);
// Sets the link of a field target on the run's text group: a target
// without "\" or "/" is a bookmark ("#" and the name without a leading
// "_"), any other is used as it is. Nothing for an empty target or
// without a text group. 0, 1, or the node's error.
[[nodiscard]] int Word_emitLink(WordRunState *run, const char16_t *target, uint32_t n);
// Emits text with its own character record into a text group of its own,
// styled from that record, shown whatever the field state (a list
// paragraph's number). Nothing for a skipped paragraph or no text.
[[nodiscard]] int Word_emitStyledText(const WordChp *chp, WordParaState *para, const char16_t *text,
                                      uint32_t n);

// ------------------------------------------------------------ paragraphs

[[nodiscard]] int Word_paraBegin(uint32_t cp, WordSectionContext *section, WordParaState **out,
                                 uint32_t storyFlag);
[[nodiscard]] int Word_paraEmitRuns(uint32_t cpStart, uint32_t *cpEnd, WordParaState *para,
                                    WordReader *reader);
[[nodiscard]] int Word_paraEnd(WordParaState **para);
[[nodiscard]] int Word_papToProps(const WordPap *pap, int32_t leftMargin, WordPropList *list,
                                  WordReader *reader);
void Word_mergeCondChp(const WordChp *from, WordChp *into);
// The character record a paragraph's runs start from: its style's record
// (or the default paragraph style's), in a table (inTable non-zero) with
// the table style's regions named by the paragraph merged in. Toggles of
// the runs stay relative to the paragraph's own style.
void Word_paraBaseChp(const WordPap *pap, uint32_t inTable, WordChp *out, WordReader *reader);
[[nodiscard]] int Word_paraOpenAnchor(WordParaState *para, const char16_t *name);
// Appends to the container the end mark of the bookmark named name (as
// the file gives it): an empty anchor group without a name of its own,
// whose end lies after the paragraph's mark when afterMark is non-zero.
// Nothing in a paragraph that makes no node. 0 or an error of the node
// operations.
[[nodiscard]] int Word_paraBookmarkEnd(WordParaState *para, const char16_t *name,
                                       uint32_t afterMark);
// Opens the anchors of the bookmarks that start at cp, in file order,
// each inside the one before. 0 or an error of the node operations.
[[nodiscard]] int Word_paraStartAnchors(WordParaState *para, uint32_t cp);
// Closes the innermost open anchors whose bookmarks end at or before cp.
// An anchor with an inner one still open stays open until that one has
// closed. 0 or an error of the node operations.
[[nodiscard]] int Word_paraCloseAnchors(WordParaState *para, uint32_t cp);
// The first CP after cp and before limit where a bookmark of the paragraph
// starts, its innermost open anchor ends or a bookmark whose anchor could
// not hold its text to its end ends; limit when none does.
uint32_t Word_paraNextAnchorCp(WordParaState *para, uint32_t cp, uint32_t limit);
// The bookmarks that end at or before cp pass the end cursor; those of them
// that end exactly at cp beyond what their anchor groups hold (with a
// paragraph mark, or in a later paragraph) leave an end mark there: an
// empty anchor group that names the bookmark, for a save to write the end
// where the file had it. 0 or an error of the node operations.
[[nodiscard]] int Word_paraMarkBookmarkEnds(WordParaState *para, uint32_t cp);
int Word_nodeEditable(Edr_Doc *doc, Edr_Node *node, int *flag);
int Word_nodeChainEditable(Edr_Doc *doc, Edr_Node *node, int *flag);
int Word_textGroupEditable(Edr_Doc *doc, intptr_t node, intptr_t *flag);

// The table builder's side of a paragraph: the node a paragraph goes into
// (a table cell or the section group) and the cell and row marks at its
// end.
// The table depth of a paragraph: 0 outside tables, 1 in a table, 2 in a
// table inside a cell, and so on.
uint32_t Word_paraTableDepth(const WordPap *pap);
[[nodiscard]] int Word_tableParent(WordParaState *para, Edr_Node **out);
[[nodiscard]] int Word_tableParaEnd(WordParaState *para);
// Finishes the open table of a section (its last row, its style) and
// lets go of its nodes. 0 without one.
[[nodiscard]] int Word_tableFlush(WordSectionContext *section);
// Creates a group of class cls as the last child of parent (one reference
// in *node) only when *node is still null. 0 or a node error.
[[nodiscard]] int Word_groupEnsure(Edr_Doc *doc, Edr_Node *parent, uint32_t cls, Edr_Node **node);
// Releases *node when set and clears it.
void Word_nodeDrop(Edr_Doc *doc, Edr_Node **node);
// At each finished row: adds the row's new left cell edges to the table's
// distinct edges (at most 64) and records its cells for their column spans
// (at most 200; further cells are resolved at once with the edges known);
// the row's cell references go. 0 or the first error.
[[nodiscard]] int Word_tableMergeTrack(WordSectionContext *section);
// At the last row: resolves every recorded cell in order, stopping at the
// first failure (not reported).
void Word_tableMergeResolve(WordSectionContext *section);
// Gives a recorded cell its column span (property 97 when 2 or more, from
// the distinct left edges between its edges) and drops its reference.
// 0 or a style or node error.
[[nodiscard]] int Word_tableMergeCell(WordSectionContext *section, WordSpanCell *cell);
// The row node's style: its first cell edge as property 54 and its height
// (property 44; a negative height, an exact one, first sets property 65 to
// 69). 0 or a style or node error.
[[nodiscard]] int Word_tableRowStyle(WordSectionContext *section);
// Frees the table state without finishing it.
void Word_tableReset(WordSectionContext *section);
// Finishes the current row: row kind, cell styles, column-span tracking,
// the row's style. last: the table ends with it.
[[nodiscard]] int Word_tableRowFinish(WordSectionContext *section, uint32_t last);
// The row kind of the current row: 1 first, 2 and 3 alternating body
// rows, 4 last, 5 the only row.
uint32_t Word_tableRowKind(const WordTableState *table, uint32_t last);
// Cell i's properties (width, margins, merges, shading, borders) for its
// row kind, of a row of n cells. A covered cell (the continuation of a
// vertical merge whose first cell spans it) is not displayed.
[[nodiscard]] int Word_tableCellStyle(const WordTap *tap, uint32_t i, uint32_t n, uint32_t rowKind,
                                      uint32_t covered, WordPropList *list, WordReader *reader);
// Matches the finished row's cells against the open vertical merges: a
// continuation cell at an open merge's left edge extends it and is marked
// in covered (one flag per cell); every other open merge is closed, its
// first cell given the row span; a restart cell opens a merge. With last
// every merge is closed. Returns the first error (the other cells are
// still done).
[[nodiscard]] int Word_tableRowMerges(WordSectionContext *section, uint32_t last, uint8_t *covered);
// The shading colour of cell i through the table look; 0 with *has 0 when
// the look makes none.
uint32_t Word_tableCellShading(const WordTap *tap, uint32_t i, uint32_t n, uint32_t rowKind,
                               uint32_t *has);
// The four borders of cell i (top, left, bottom, right): the cell's own,
// else the table's edge or inside borders by position.
void Word_tableCellBorders(const WordTap *tap, uint32_t i, uint32_t n, uint32_t rowKind,
                           WordBorder out[4]);
// The column span of a cell from the table's distinct left edges (1: none).
uint32_t Word_tableCellSpan(const int32_t *edges, uint32_t edgeCount, int32_t left, int32_t right);
// The built-in table look's {foreground, background, pattern} of a
// position class (itl below 43, class below 16).
const uint8_t *Word_tableLookShading(uint32_t itl, uint32_t positionClass);

// ------------------------------------------------------ nodes and sections

[[nodiscard]] int Word_nodeBuilderNew(Edr_Doc *doc, Edr_Node *root, WordReader *reader,
                                      WordNodeBuilder **out);
void Word_nodeBuilderFree(WordNodeBuilder *builder);
[[nodiscard]] int Word_buildSections(WordReader *reader);
// The section whose pages a following continuous section goes on filling:
// its top-level group (one reference, or null), its properties and its
// header and footer stories.
struct WordSectionPage {
    Edr_Node *group;
    WordSep sep;
    uint32_t stories[6];
};
// Opens the section at cp. A continuous section that keeps the page size
// and margins of page's section goes on on that section's pages: its
// content goes into a group of its own inside page's group (in columns,
// or with header and footer stories that take over from the next page,
// where it has its own). Otherwise the section gets a top-level group of
// its own and page is set to it; a section in columns that a continuous
// section follows puts its content into such an inner group as well.
[[nodiscard]] int Word_sectionBegin(uint32_t cp, WordNodeBuilder *builder, WordSectionPage *page,
                                    WordSectionContext **out);
// *out = a new context for a story (a header, footer or note) built with
// sep's geometry, its group not made yet; freed with Word_sectionEnd. 0 or 1.
[[nodiscard]] int Word_storyContextNew(WordNodeBuilder *builder, const WordSep *sep,
                                       WordSectionContext **out);
void Word_sectionEnd(WordSectionContext *section);
[[nodiscard]] int Word_buildRange(uint32_t start, uint32_t end, WordSectionContext *section,
                                  WordReader *reader);
[[nodiscard]] int Word_sectionHeaders(uint32_t cp, WordSectionContext *section, WordReader *reader);
[[nodiscard]] int Word_sectionStyle(const WordSep *sep, WordPropList *list,
                                    WordNodeBuilder *builder);
