// Glyph names: the table of names with their Unicode values, the five
// base encodings of simple fonts, and the glyph-name lists that give names
// outside the table private codes of their own.
//
// Font programs (Type 1, CFF) name their glyphs; the font readers turn the
// names into 16-bit codes through the table, and a font's own list hands
// every unknown name a code of its own so that glyphs stay apart.
#pragma once

#include <cstdint>

struct PdfGlyphNameEntry {
    const char *name;
    uint16_t value;
};
// The glyph-name table, sorted by name in byte order (a name given twice:
// the first entry is the one that counts).
extern const PdfGlyphNameEntry Pdf_glyphNameTable[];
extern const uint32_t Pdf_glyphNameCount;
// The table's names by hash: Pdf_glyphNameSlotCount slots (a power of
// two, at least half as many again as the names), each 0 or 1 + the index
// of a name's first entry; a name stands at TextHash_cstring of it, or at
// the next slot after those taken there.
extern const uint16_t Pdf_glyphNameSlots[];
extern const uint32_t Pdf_glyphNameSlotCount;
// Standard, WinAnsi, MacRoman, ZapfDingbats, Symbol (kinds 4 to 8).
extern const uint16_t Pdf_baseEncodings[5][256];
// The Symbol font's own code (32-255) of character c, the first that
// stands for it; the micro sign and the Greek mu (ohm and Omega, increment
// and Delta) share theirs. 0 when c is none of them (the codes of the
// Greek letters, say, are no characters of theirs).
uint16_t Font_symbolCodeOf(uint16_t c);

// A font's glyph-name list: the private codes handed to glyph names that
// the glyph-name table does not know (the next one in nextCode, starting at
// -768, low 16 bits 0xFD00), newest first.
struct PdfGlyphName {
    char *name; // the copy that follows the node in its block
    uint16_t code;
    PdfGlyphName *next;
};
struct PdfGlyphNameList {
    int32_t nextCode;
    PdfGlyphName *head;
    // Lookups that do not walk the list: its nodes by name (open
    // addressing, a power of two of slots, at most half of them taken)
    // and, for each private code, the newest node that has it.
    PdfGlyphName **slots;
    uint32_t slotCount;
    uint32_t nodeCount;
    PdfGlyphName **byCode;
};
// *code = the 16-bit code of a glyph name (none: 0); a name without one
// gets a new private code when list is given and allowNew is set, else 0.
// 0 or 1.
[[nodiscard]] int Pdf_Font_glyphNameToCode(PdfGlyphNameList *list, const char *name, int allowNew,
                                           uint16_t *code);

// The name of the newest glyph of list whose private code is code; null
// when it has none (or code is no private code).
const char *Pdf_Font_glyphNameOfCode(const PdfGlyphNameList *list, uint16_t code);

// A new empty glyph-name list (private codes from 0xFD00). 0 or 1.
[[nodiscard]] int Pdf_Font_glyphNamesNew(PdfGlyphNameList **out);
void Pdf_Font_glyphNamesFree(PdfGlyphNameList *list);
// Frees the list's names and starts its private codes again (the record
// itself stays).
void Pdf_Font_glyphNamesClear(PdfGlyphNameList *list);
