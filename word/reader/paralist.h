// The list record that a numbered paragraph node carries for the writer.
//
// When a paragraph gets a number, the paragraph builder attaches to its
// node (Edr_Node_setPrivate, destructor Word_paraListDataFree) a holder
// that owns one list record: the definition of the paragraph's list with
// one level present, the paragraph's own, copied from the level in force
// (a formatting override's level when there is one). The writer finds the
// list by lsid, takes the first present level (1 to 9) as the paragraph's
// level, and compares it with what it has already written. The fields
// follow the writer's list-level and list records field for field:
//
// WordParaListLevel
//   flags         bits 0-1 jc, 2 fLegal, 3 fNoRestart, 4 fPrev, 5 fPrevSpace,
//                 6 fWord6 (the reader's level flag bits, in the same order)
//   nfc           number format
//   rgbxchNums    9 bytes: 1-based positions of the level numbers in text
//   ixchFollow    0 tab, 1 space, 2 nothing
//   cbGrpprlChpx, cbGrpprlPapx   lengths of the two modifier lists
//   reserved      0
//   iStartAt      the start number; a start-at override's start when the
//                 paragraph's override restarts the level
//   dxaSpace, dxaIndent
//   grpprlPapx, grpprlChpx       owned modifier bytes (no length word), or null
//   text, textLength             owned number text (16-bit characters; a
//                                character below 9 at a position named in
//                                rgbxchNums is a level placeholder), or null
//
// WordParaList
//   flags         bit 0 fSimpleList (clear), bit 4 set as at the writer's
//                 creation of a list
//   reserved      0
//   rgistd        9 style indexes (0x0FFF: none)
//   lsid, tplc
//   levels        levels 1 to 9 (index 0 is level 1); only the paragraph's
//                 level is present
#pragma once

#include <cstdint>

struct Edr_Doc;
struct Edr_Node;
struct WordList;
struct WordListLevel;
struct WordLfoLevel;

struct WordParaListLevel {
    uint8_t flags;
    uint8_t nfc;
    uint8_t rgbxchNums[9];
    uint8_t ixchFollow;
    uint8_t cbGrpprlChpx;
    uint8_t cbGrpprlPapx;
    uint16_t reserved;
    int32_t iStartAt;
    int32_t dxaSpace;
    int32_t dxaIndent;
    uint8_t *grpprlPapx;
    uint8_t *grpprlChpx;
    char16_t *text;
    uint16_t textLength;
};

struct WordParaList {
    uint8_t flags;
    uint8_t reserved;
    uint16_t rgistd[9];
    uint32_t lsid;
    uint32_t tplc;
    WordParaListLevel *levels[9];
};

// A positioned frame of a paragraph as the file gives it (twips; the
// position-code byte, wrap code, height and dropped capital as the
// modifiers hold them).
// given holds the WordFrame_* bits (word/reader/sprm.h) of the modifiers
// the file gave.
struct WordParaFrame {
    uint8_t ppc;
    uint8_t wr;
    int16_t dxaAbs;
    int16_t dyaAbs;
    uint16_t dxaWidth;
    uint16_t wHeightAbs;
    uint16_t dxaFromText;
    uint16_t dyaFromText;
    uint16_t dcs;
    uint16_t given;
};

// The record attached to the paragraph node: its list (null for none) and
// its frame (when framed is set).
struct WordParaListData {
    WordParaList *list;
    uint32_t framed;
    WordParaFrame frame;
};

enum : uint8_t {
    WordParaList_simple = 1u << 0,
    WordParaList_created = 1u << 4,
};

// A new list record for level ilvl (0 to 8) of list, whose level in force
// is level and whose override in force for that level is override (null
// when none). 0, 1 when out of memory (nothing made), or 3848 for a level
// number above 8.
[[nodiscard]] int Word_paraListCreate(const WordList *list, uint32_t ilvl,
                                      const WordListLevel *level, const WordLfoLevel *override,
                                      WordParaList **out);
// A list record of the whole list: every level the list defines (without
// overrides), for the writer to complete lists with. 0 or 1.
[[nodiscard]] int Word_paraListCreateAll(const WordList *list, WordParaList **out);
// A new list record: fSimpleList and the created bit set, every style
// index 0x0FFF, no levels; null when out of memory.
WordParaList *WordList_create();
// Frees a list record and its levels; null allowed.
void WordList_free(WordParaList *list);
// Puts level (taken over; null for none) at level number k (0 to 8) of
// list, freeing the level it replaces. 0, or 3848 for k above 8 (level
// stays the caller's).
[[nodiscard]] int WordList_setLevel(WordParaList *list, uint32_t k, WordParaListLevel *level);
// A new zeroed level record; null when out of memory.
WordParaListLevel *WordListLevel_create();
// Replace the level's paragraph or character modifiers, or its number
// text, with a copy of the n bytes or characters given (n 0: none). 0, or
// 1 when out of memory (the level keeps what it had).
[[nodiscard]] int WordListLevel_setPapx(WordParaListLevel *level, const uint8_t *bytes, uint8_t n);
[[nodiscard]] int WordListLevel_setChpx(WordParaListLevel *level, const uint8_t *bytes, uint8_t n);
[[nodiscard]] int WordListLevel_setNumberText(WordParaListLevel *level, const char16_t *text,
                                              uint16_t n);
// New copies of the level's paragraph or character modifiers, or of its
// number text: *out is null and *n 0 when the level has none. 0, or 1 when
// out of memory (*out null, *n 0).
[[nodiscard]] int WordListLevel_getPapx(const WordParaListLevel *level, uint8_t **out, uint8_t *n);
[[nodiscard]] int WordListLevel_getChpx(const WordParaListLevel *level, uint8_t **out, uint8_t *n);
[[nodiscard]] int WordListLevel_getNumberText(const WordParaListLevel *level, char16_t **out,
                                              uint16_t *n);
// Frees a level with its sprm groups and number text (null allowed).
void WordListLevel_free(WordParaListLevel *level);
// The destructor given with the attachment: frees the record when present,
// then the holder.
void Word_paraListDataFree(void *holder);
// Attaches a new holder of list to node (the holder owns it from the call
// on, whatever the result). 0 or 1.
[[nodiscard]] int Word_paraAttachList(Edr_Doc *doc, Edr_Node *node, WordParaList *list);
// The list record of a paragraph node, or null.
const WordParaList *Word_paraListOf(Edr_Doc *doc, Edr_Node *node);
// Gives node (a paragraph) its frame, beside the list it may have. 0 or 1.
[[nodiscard]] int Word_paraAttachFrame(Edr_Doc *doc, Edr_Node *node, const WordParaFrame *frame);
// The frame of a paragraph node, or null when it has none.
const WordParaFrame *Word_paraFrameOf(Edr_Doc *doc, Edr_Node *node);
// A bookmark anchor whose name lost its leading underscore keeps the name
// as the file gave it: the anchor's own text is what links point at, this
// one is what a save writes back. Attaches a copy of name to node. 0 or 1.
[[nodiscard]] int Word_anchorAttachSourceName(Edr_Doc *doc, Edr_Node *node, const char16_t *name);
// The name as the file gave it of an anchor node that keeps one, or null.
const char16_t *Word_anchorSourceName(Edr_Doc *doc, Edr_Node *node);
// Where a bookmark ends when its anchor group, which stays inside one
// paragraph, cannot hold its text to the end: the bookmark's name as the
// file gives it, and whether the end lies after the mark of the paragraph
// that holds the end mark (else it lies where the mark stands).
struct WordAnchorEnd {
    char16_t *name;
    uint32_t afterMark;
};
// Makes node (an empty anchor group) the end mark of the bookmark named
// name. 0 or 1.
[[nodiscard]] int Word_anchorAttachEnd(Edr_Doc *doc, Edr_Node *node, const char16_t *name,
                                       uint32_t afterMark);
// The bookmark end an anchor node marks, or null for every other node.
const WordAnchorEnd *Word_anchorEndOf(Edr_Doc *doc, Edr_Node *node);
// The first present level of a list record, or null.
const WordParaListLevel *Word_paraListFirstLevel(const WordParaList *list);
// The group that shows a list paragraph's number: the paragraph's first
// text group when its list level has a number text or a follow character;
// null for any other node. The number is counted anew from the list
// tables, so the group is no text of the paragraph's own.
Edr_Node *Word_paraListLeadIn(Edr_Doc *doc, Edr_Node *para);
