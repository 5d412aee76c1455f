// The walk over one story of the tree (word/writer/walk.cpp).
#pragma once

#include <cstdint>

#include "word/writer/writer.h"

struct Edr_Doc;
struct Edr_Node;

enum : uint32_t {
    WordWalk_main = 1,
    WordWalk_header = 2,
    WordWalk_textBoxes = 3,       // the text-box story of the main text
    WordWalk_headerTextBoxes = 4, // the text-box story of the headers
    WordWalk_footnotes = 5,
    WordWalk_endnotes = 6,
};

// A growing list of CPs.
struct WordCpList {
    uint32_t *cps;
    uint32_t count;
    uint32_t capacity;
};

// A floating shape met in a story: its picture group (a reference held)
// and the story CP of its anchor character.
struct WordOutShape {
    Edr_Node *node;
    uint32_t cp;
};

// A bookmark anchor met in a story: its name (owned, null for none) and
// the CPs in the whole text where its content starts and ends (end is
// WordWalk_openBookmark while the walk is inside the anchor). A bookmark
// whose end mark the walk has met ends there (moved), or after the next
// paragraph mark the walk writes (atMark).
struct WordOutBookmark {
    char16_t *name;
    uint32_t start;
    uint32_t end;
    uint8_t inside; // the walk is inside the anchor
    uint8_t moved;
    uint8_t atMark;
};

enum : uint32_t { WordWalk_openBookmark = 0xFFFFFFFFu };

struct WordStoryWalk {
    WordWriter *w;
    uint32_t story;  // WordWalk_main ... WordWalk_headerTextBoxes
    uint32_t cpBase; // the story's first CP in the whole text
    uint32_t cp;     // characters written in this story
    WordBuf text;    // the story's UTF-16 characters
    // Runs being built (CPs within the story).
    uint32_t chpStart;
    uint32_t papStart;
    WordBuf chpSprms;
    WordBuf papSprms;
    WordBuf markSprms; // the look of the paragraph's last run, for its mark
    WordBuf finalPapx; // the last paragraph run's modifiers
    WordOutRuns chpRuns;
    WordOutRuns papRuns;
    WordFieldPlc fields;
    uint32_t fieldDepth;
    uint32_t inPicture;
    uint32_t tableDepth;
    uint32_t pageBreak; // a page break was just written
    // The list modifiers of a paragraph that ended in a page break: its
    // run goes on into the next paragraph, which repeats them.
    uint8_t carriedList[8];
    uint32_t carriedLength;
    Edr_Node *leadIn; // the number group of the list paragraph being written
    Edr_Node *cells[WordWriter_maxRowCells];
    uint32_t cellCount;
    uint32_t cellStart; // where the text of the cell being written starts
    // Sections (main story).
    uint32_t sectionStart;
    WordOutSection *sections;
    uint32_t sectionCount;
    uint32_t sectionCapacity;
    // Floating shapes of the main or header story.
    WordOutShape *shapes;
    uint32_t shapeCount;
    uint32_t shapeCapacity;
    // Text boxes of the main or header story by their number (from 1) less
    // one, a reference held on each; null for a number not met.
    Edr_Node **boxes;
    uint32_t boxCount;
    uint32_t boxCapacity;
    // In a text-box story: the text box being written, and the end CP of
    // each slot of the story (after its closing mark).
    Edr_Node *box;
    uint32_t *boxEnds;
    uint32_t boxEndCount;
    // In the main story: the CPs of the footnote and of the endnote
    // references. In a note story: where each note starts, and where the
    // last one ends (before the story's closing mark).
    WordCpList noteRefs[2];
    WordCpList noteStarts;
    uint32_t noteEnd;
    // The bookmark anchors met, in the order their content starts, and how
    // many of them wait for a paragraph mark to end.
    WordOutBookmark *bookmarks;
    uint32_t bookmarkCount;
    uint32_t bookmarkCapacity;
    uint32_t endsAtMark;
};

// The four stories of one WordWriter_writeDocument call, the header table
// (six CPs of the separators, six per section, the end of the header text
// and one past it) and what the passes found out for the later records.
struct WordWriterStories {
    WordStoryWalk main;
    WordStoryWalk footnotes;
    WordStoryWalk endnotes;
    WordStoryWalk headers;
    WordStoryWalk boxes;       // the text-box story of the main text
    WordStoryWalk headerBoxes; // the text-box story of the headers
    uint32_t *headerCps;
    uint32_t headerCpCount;
    uint32_t facing; // a section has even-page headers or footers of their own
    uint32_t extra;  // the mark written after the last story (0 or 1)
};

// The visitors of a story walk. Enter: a group opens (paragraph and
// section starts close the pending runs, field groups write their begin
// characters); *skip asks to leave the node's children out. Leave: a text
// node writes its characters; groups end (paragraph marks, section and
// row marks, pictures, field ends) and record the runs, sections and
// field characters at the positions they write. 0 or an error.
[[nodiscard]] int WordProps_enterNode(WordStoryWalk *walk, Edr_Node *node, int *skip);
[[nodiscard]] int WordProps_leaveNode(WordStoryWalk *walk, Edr_Node *node);
// Ends the pending character run at the walk's position: a run with
// characters is recorded with the pending character sprms; the next run
// starts here. 0 or 1.
[[nodiscard]] int WordProps_closeChpxRun(WordStoryWalk *walk);
// The same for the pending paragraph run (its sprms start with the style
// index; a run without one names style 0); its sprms are kept as the last
// paragraph's for the mark after the last story. 0 or 1.
[[nodiscard]] int WordProps_closePapxRun(WordStoryWalk *walk);
// Whether node is a paragraph that ends with a page break: its last child
// is a page break group, or a text group (or bookmark anchor) whose last
// child ends with one. Such a paragraph writes no mark of its own, so its
// run goes on into the next.
bool Word_paraEndsWithPageBreak(Edr_Node *node);
// Makes the stories record of one document write: a walk for each story
// (main text, footnotes, endnotes, headers and the two text-box stories),
// each bound to the writer, with nothing written yet.
void WordWriter_createStories(WordWriter *w, WordWriterStories *stories);
// The text pass over the main story: walks the document from its root;
// ccpText becomes the characters written. 0 or an error.
[[nodiscard]] int WordWriter_writeMainText(WordWriter *w, WordWriterStories *stories);
// The property pass over the main story: lays the character and paragraph
// runs the walk recorded into the formatted disk pages. 0 or an error.
[[nodiscard]] int WordWriter_writeMainProps(WordWriter *w, const WordWriterStories *stories);
// The records of "1Table" after the style sheet, in order: the text-box
// PLCs, the section table, the header table, the CHPX and PAPX bin tables,
// the drawing data and shape anchors, the piece table, the font table and
// the document properties. 0 or the first error.
[[nodiscard]] int WordWriter_writeTableStream(WordWriter *w, WordWriterStories *stories);

// Walks the subtree under start (held under the document's read lock),
// writing its characters into the walk's text and recording its runs.
// 0 or an error.
[[nodiscard]] int WordWalk_run(WordStoryWalk *walk, Edr_Node *start);
// The text-box story of the text boxes owner met: each box's text and a
// mark, an empty slot a mark alone, then the mark that ends the story.
// 0 or an error.
[[nodiscard]] int WordWriter_writeTextboxText(WordStoryWalk *walk, const WordStoryWalk *owner);
// The note story of the walk's kind (footnotes or endnotes): the groups of
// the notes of that kind under root, in tree order, each note's start
// recorded, then a mark that closes the story when it holds any note.
// 0 or an error.
[[nodiscard]] int WordWriter_writeNotesText(WordStoryWalk *walk, Edr_Node *root);
// The note kinds the tree under root holds: bit 0 footnotes, bit 1 endnotes.
uint32_t WordWriter_noteKindsHeld(Edr_Doc *doc, Edr_Node *root);
[[nodiscard]] int WordCpList_add(WordCpList *list, uint32_t cp);
// The 26-byte FSPA of a floating shape: its id, its rectangle in twips
// from its rule, the flags, no text-box count. 0 or 1.
[[nodiscard]] int WordWalk_packFspa(WordWriter *w, const WordOutShape *shape, uint8_t *out);
// The shape id of a text box's shape (0 for none).
uint32_t WordWalk_boxShapeId(WordWriter *w, Edr_Node *box);
// Ends every field still open.
[[nodiscard]] int WordWalk_closeFields(WordStoryWalk *walk);
void WordWalk_free(WordStoryWalk *walk);
