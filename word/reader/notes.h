// Footnotes and endnotes: the reference tables of the two note kinds, the
// numbers their marks show, the notes' paragraphs (shown after the main
// text, each note in a group of its own) and the marks on those nodes by
// which the writer saves them as notes again.
#pragma once

#include <cstdint>

struct Edr_Doc;
struct Edr_Node;
struct WordReader;
struct WordSectionContext;

enum : uint32_t {
    WordNote_footnote = 0,
    WordNote_endnote = 1,
    WordNote_kinds = 2,
};

// What a node is to the notes.
enum : uint32_t {
    WordNoteRole_none = 0,
    WordNoteRole_footnote = 1,     // the group of one footnote's paragraphs
    WordNoteRole_endnote = 2,      // the group of one endnote's paragraphs
    WordNoteRole_footnoteMark = 3, // the text group of a footnote's number
    WordNoteRole_endnoteMark = 4,  // the text group of an endnote's number
};

// Load step: the reference and text tables of both kinds. A table the
// stream cuts short leaves that kind without notes. 0 or 1.
[[nodiscard]] int Word_readNotes(WordReader *reader);
void Word_notesFree(WordReader *reader);
// The note whose mark (special character 2) is at cp of the current
// sub-document: a reference in the main text, or the first character of a
// note's own text. Res_wordNotFound when cp marks no note.
[[nodiscard]] int Word_noteAt(WordReader *reader, uint32_t cp, uint32_t *kind, uint32_t *index);
// *out = the number shown for note index (from 0) of kind, in the number
// format of the document properties; freed with Mem_free. 0 or 1.
[[nodiscard]] int Word_noteNumber(WordReader *reader, uint32_t kind, uint32_t index,
                                  char16_t **out);
// The two kinds' number formats (Word number-format codes) into formats;
// decimal footnotes and lower-roman endnotes for a document without notes.
void Word_noteFormats(WordReader *reader, uint32_t formats[2]);
// The kinds of which a note could not be read: bit 0 footnotes, bit 1
// endnotes (a save refuses rather than dropping them).
uint32_t Word_notesLost(WordReader *reader);
// The notes after the main text, into the last section: the footnotes,
// then the endnotes, each note's paragraphs in a block group marked with
// its kind. A note whose text cannot be read is left out (and counted as
// lost); only running out of memory or a stop request ends the load.
// 0 or an error.
[[nodiscard]] int Word_buildNotes(WordSectionContext *last, WordReader *reader);
// Marks node with role (replacing any data attached to it). 0 or 1.
[[nodiscard]] int Word_noteMarkNode(Edr_Doc *doc, Edr_Node *node, uint32_t role);
// The role node was marked with, WordNoteRole_none for any other node.
uint32_t Word_noteRole(Edr_Doc *doc, Edr_Node *node);
