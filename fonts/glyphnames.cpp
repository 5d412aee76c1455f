// Glyph names to codes (see glyphnames.h).
#include "fonts/glyphnames.h"

#include <cstring>

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/text/texthash.h"

namespace {

constexpr int32_t glyphnamesFirstPrivate = -768; // low 16 bits 0xFD00

// The first table entry of name, or -1.
int32_t glyphnamesFind(const char *name)
{
    const uint32_t mask = Pdf_glyphNameSlotCount - 1;
    for (uint32_t i = TextHash_cstring(name) & mask;; i = (i + 1) & mask) {
        const uint32_t slot = Pdf_glyphNameSlots[i];
        if (!slot)
            return -1;
        if (std::strcmp(Pdf_glyphNameTable[slot - 1].name, name) == 0)
            return int32_t(slot - 1);
    }
}

// The private codes a list hands out: 0xFD00 to 0xFFFF.
constexpr uint32_t glyphnamesPrivateCount = 768;

uint32_t glyphnamesHash(const char *name)
{
    return TextHash_cstring(name);
}

// The slot of name in the list's table: the node that has it, or the empty
// slot where it would go. The table has a free slot whenever it exists.
PdfGlyphName **glyphnamesSlot(const PdfGlyphNameList *list, const char *name)
{
    uint32_t mask = list->slotCount - 1;
    for (uint32_t i = glyphnamesHash(name) & mask;; i = (i + 1) & mask) {
        PdfGlyphName **slot = &list->slots[i];
        if (!*slot || std::strcmp((*slot)->name, name) == 0)
            return slot;
    }
}

// Room in the name table for one more node (twice the slots once it would
// be half full) and the code table. 0 or 1.
int glyphnamesReserve(PdfGlyphNameList *list)
{
    if (!list->byCode) {
        list->byCode = static_cast<PdfGlyphName **>(
            Mem_calloc(glyphnamesPrivateCount, sizeof(PdfGlyphName *)));
        if (!list->byCode)
            return Res_noMemory;
    }
    if (list->slots && 2 * (list->nodeCount + 1) <= list->slotCount)
        return Res_ok;
    uint32_t count = list->slotCount ? 2 * list->slotCount : 64;
    if (count <= list->slotCount)
        return Res_noMemory;
    PdfGlyphName **slots = static_cast<PdfGlyphName **>(Mem_calloc(count, sizeof(PdfGlyphName *)));
    if (!slots)
        return Res_noMemory;
    PdfGlyphName **old = list->slots;
    uint32_t oldCount = list->slotCount;
    list->slots = slots;
    list->slotCount = count;
    for (uint32_t i = 0; i < oldCount; i++)
        if (old[i])
            *glyphnamesSlot(list, old[i]->name) = old[i];
    Mem_free(old);
    return Res_ok;
}

} // namespace

const char *Pdf_Font_glyphNameOfCode(const PdfGlyphNameList *list, uint16_t code)
{
    uint32_t first = uint32_t(glyphnamesFirstPrivate) & 0xFFFFu;
    if (!list || !list->byCode || code < first)
        return nullptr;
    const PdfGlyphName *n = list->byCode[code - first];
    return n ? n->name : nullptr;
}

int Pdf_Font_glyphNameToCode(PdfGlyphNameList *list, const char *name, int allowNew, uint16_t *code)
{
    *code = 0;
    if (!name)
        return Res_ok;
    int32_t i = glyphnamesFind(name);
    if (i >= 0) {
        *code = Pdf_glyphNameTable[i].value;
        return Res_ok;
    }
    if (!list)
        return Res_ok;
    if (list->slots) {
        if (PdfGlyphName *n = *glyphnamesSlot(list, name)) {
            *code = n->code;
            return Res_ok;
        }
    }
    if (!allowNew)
        return Res_ok;
    // The node and its name's copy share one block (the name behind it).
    size_t len = std::strlen(name);
    PdfGlyphName *node = static_cast<PdfGlyphName *>(Mem_malloc(sizeof(PdfGlyphName) + len + 1));
    if (!node || glyphnamesReserve(list) != Res_ok) {
        Mem_free(node);
        return Res_noMemory;
    }
    char *copy = reinterpret_cast<char *>(node + 1);
    std::memcpy(copy, name, len + 1);
    // The counter runs through 0xFD00-0xFFFF; past that its low 16 bits
    // would come round to 0 and the following values would collide with
    // real characters, so every later name shares the last private code.
    int32_t next = list->nextCode;
    if (next > -1)
        next = -1;
    else
        list->nextCode++;
    node->name = copy;
    node->code = uint16_t(uint32_t(next) & 0xFFFFu);
    node->next = list->head;
    list->head = node;
    *glyphnamesSlot(list, copy) = node;
    list->nodeCount++;
    list->byCode[node->code - (uint32_t(glyphnamesFirstPrivate) & 0xFFFFu)] = node;
    *code = node->code;
    return Res_ok;
}

int Pdf_Font_glyphNamesNew(PdfGlyphNameList **out)
{
    *out = static_cast<PdfGlyphNameList *>(Mem_calloc(1, sizeof(PdfGlyphNameList)));
    if (!*out)
        return Res_noMemory;
    (*out)->nextCode = glyphnamesFirstPrivate;
    return Res_ok;
}

void Pdf_Font_glyphNamesClear(PdfGlyphNameList *list)
{
    if (!list)
        return;
    while (PdfGlyphName *n = list->head) {
        list->head = n->next;
        Mem_free(n); // its name with it
    }
    Mem_free(list->slots);
    list->slots = nullptr;
    list->slotCount = list->nodeCount = 0;
    Mem_free(list->byCode);
    list->byCode = nullptr;
    list->nextCode = glyphnamesFirstPrivate;
}

void Pdf_Font_glyphNamesFree(PdfGlyphNameList *list)
{
    Pdf_Font_glyphNamesClear(list);
    Mem_free(list);
}

uint16_t Font_symbolCodeOf(uint16_t c)
{
    const uint16_t *symbol = Pdf_baseEncodings[4];
    // The table gives the glyph names' first characters (micro, ohm,
    // increment); the Greek letters they also name are the same glyphs.
    static const uint16_t kTwins[][2] = {{0xB5, 0x3BC}, {0x2126, 0x3A9}, {0x2206, 0x394}};
    for (int pass = 0; pass < 2 && c; pass++) {
        for (uint32_t b = 32; b < 256; b++)
            if (symbol[b] == c)
                return uint16_t(b);
        uint16_t twin = 0;
        for (const auto &t : kTwins)
            twin = t[0] == c ? t[1] : t[1] == c ? t[0] : twin;
        c = twin;
    }
    return 0;
}
