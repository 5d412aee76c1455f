// Presentation text styles: character and paragraph property records become
// shared style rules of the document's style sheet. Each distinct record is
// interned once (the records are compared as their little-endian byte
// layouts), so equal formatting shares one rule and one style id. Also the
// paragraph groups with their bullets, the text runs with Symbol-font
// characters decoded to Unicode, and the style sheet's three fixed classes.
#include <algorithm>
#include <cstring>

#include "core/geom/matrix.h"
#include "core/geom/tabstops.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "core/style/prop.h"
#include "core/style/propids.h"
#include "core/style/proprecords.h"
#include "core/style/stylerule.h"
#include "core/text/charset.h"
#include "core/text/strtable.h"
#include "core/text/ustr.h"
#include "core/stream/bytestream.h"
#include "document/edr/doc.h"
#include "document/edr/node.h"
#include "office/powerpoint/ppttext.h"
#include "platform/api/request.h"

namespace {

// The names of the style sheet's classes, ids 1 to 3 in this order.
constexpr char classNames[] = "Block\0Bullet\0Slide\0";

constexpr uint32_t tableFirstCapacity = 16;

// Master units (576 per inch) to 16.16 inches.
int32_t masterToInches(int64_t v)
{
    int64_t r = v * 1024 / 9;
    return int32_t(std::clamp<int64_t>(r, INT32_MIN, INT32_MAX));
}

// The face name of font index, or null when there is none.
const char16_t *faceName(const PptContext *ppt, uint32_t index)
{
    if (!ppt->fonts || index >= ppt->fontCount)
        return nullptr;
    return ppt->fonts[index];
}

bool isFace(const char16_t *name, const char *face)
{
    return name && Ustr_cmpCstr(name, face) == 0;
}

// A byte of a dingbat font ("Monotype Sorts", laid out as the standard
// dingbats) as Unicode; 0 for a byte without a character. Most codes run
// in order through the Dingbats block; the rest name older characters.
char16_t dingbatToUnicode(uint8_t byte)
{
    struct Exception {
        uint8_t byte;
        char16_t c;
    };
    static constexpr Exception exceptions[] = {
        {0x25, 0x260E}, {0x2A, 0x261B}, {0x2B, 0x261E}, {0x48, 0x2605}, {0x6C, 0x25CF},
        {0x6E, 0x25A0}, {0x73, 0x25B2}, {0x74, 0x25BC}, {0x75, 0x25C6}, {0x77, 0x25D7},
        {0xA8, 0x2663}, {0xA9, 0x2666}, {0xAA, 0x2665}, {0xAB, 0x2660}, {0xD5, 0x2192},
        {0xD6, 0x2194}, {0xD7, 0x2195},
    };
    for (const Exception &e : exceptions)
        if (e.byte == byte)
            return e.c;
    if (byte >= 0x21 && byte <= 0x7E)
        return char16_t(0x2700 + byte - 0x20);
    if (byte >= 0xAC && byte <= 0xB5) // circled digits one to ten
        return char16_t(0x2460 + byte - 0xAC);
    if (byte >= 0xA1 && byte <= 0xFE && byte != 0xF0)
        return char16_t(0x2700 + byte - 0x40);
    return 0;
}

typedef int (*ByteDecoder)(EngineContext *, const uint8_t *, size_t, uint8_t *, size_t, size_t *,
                           size_t *, CharsetState *);

// One byte through a single-byte symbol-font table; U+FFFD when the table
// gives nothing.
char16_t decodeByte(ByteDecoder decode, uint8_t byte, EngineContext *context)
{
    uint8_t out[4] = {};
    size_t consumed = 0;
    size_t produced = 0;
    CharsetState state{};
    decode(context, &byte, 1, out, sizeof out, &consumed, &produced, &state);
    if (produced < 2)
        return 0xFFFD;
    char16_t c;
    memcpy(&c, out, sizeof c);
    return c;
}

// The symbol fonts whose bytes are decoded to Unicode.
enum SymbolFace { SymbolFace_none, SymbolFace_symbol, SymbolFace_wingdings, SymbolFace_dingbats };

SymbolFace symbolFace(const char16_t *face)
{
    if (isFace(face, "Symbol"))
        return SymbolFace_symbol;
    if (isFace(face, "Wingdings"))
        return SymbolFace_wingdings;
    if (isFace(face, "Monotype Sorts"))
        return SymbolFace_dingbats;
    return SymbolFace_none;
}

// A byte of a symbol font as Unicode (U+FFFD for a byte without one).
char16_t decodeSymbol(const PptContext *ppt, SymbolFace face, uint8_t byte)
{
    switch (face) {
    case SymbolFace_wingdings: return decodeByte(Charset_wingdingsToUtf16, byte, ppt->context);
    case SymbolFace_dingbats: {
        char16_t d = dingbatToUnicode(byte);
        return d ? d : char16_t(0xFFFD);
    }
    default: return decodeByte(Charset_symbolToUtf16, byte, ppt->context);
    }
}

// The colour word of a property colour: a scheme entry for a top byte
// below 8, else the low 24 bits.
uint32_t resolveColour(const PptContext *ppt, uint32_t colour)
{
    uint32_t top = colour >> 24;
    if (top < Ppt_schemeColours) {
        const uint8_t *s = ppt->scheme[top];
        return uint32_t(s[0]) | uint32_t(s[1]) << 8 | uint32_t(s[2]) << 16;
    }
    return colour & 0xFFFFFF;
}

// The entry whose key equals key, or null.
const PptStyleEntry *tableFind(const PptStyleTable *table, const uint8_t *key, size_t size)
{
    for (uint32_t n = table->root; n;) {
        const PptStyleEntry *e = &table->entries[n - 1];
        int c = memcmp(key, e->key, size);
        if (c == 0)
            return e;
        n = c < 0 ? e->left : e->right;
    }
    return nullptr;
}

// Makes room for one more entry: the array doubles when it is full. 1 when
// it cannot (the table unchanged).
int tableReserve(PptStyleTable *table)
{
    if (table->count < table->capacity)
        return Res_ok;
    if (table->capacity > UINT32_MAX / 4 ||
        size_t(table->capacity) * 2 > SIZE_MAX / sizeof(PptStyleEntry))
        return Res_noMemory;
    uint32_t capacity = table->capacity ? table->capacity * 2 : tableFirstCapacity;
    void *grown = Mem_realloc(table->entries, size_t(capacity) * sizeof(PptStyleEntry));
    if (!grown)
        return Res_noMemory;
    table->entries = static_cast<PptStyleEntry *>(grown);
    table->capacity = capacity;
    return Res_ok;
}

uint32_t treeHeight(const PptStyleEntry *e, uint32_t n)
{
    return n ? e[n - 1].height : 0;
}

void treeUpdate(PptStyleEntry *e, uint32_t n)
{
    PptStyleEntry &x = e[n - 1];
    x.height = 1 + std::max(treeHeight(e, x.left), treeHeight(e, x.right));
}

uint32_t rotateRight(PptStyleEntry *e, uint32_t n)
{
    const uint32_t l = e[n - 1].left;
    e[n - 1].left = e[l - 1].right;
    e[l - 1].right = n;
    treeUpdate(e, n);
    treeUpdate(e, l);
    return l;
}

uint32_t rotateLeft(PptStyleEntry *e, uint32_t n)
{
    const uint32_t r = e[n - 1].right;
    e[n - 1].right = e[r - 1].left;
    e[r - 1].left = n;
    treeUpdate(e, n);
    treeUpdate(e, r);
    return r;
}

// Restores the balance of the subtree rooted at n after an insert below
// it; the subtree's new root.
uint32_t rebalance(PptStyleEntry *e, uint32_t n)
{
    treeUpdate(e, n);
    const uint32_t l = e[n - 1].left, r = e[n - 1].right;
    if (treeHeight(e, l) > treeHeight(e, r) + 1) {
        if (treeHeight(e, e[l - 1].right) > treeHeight(e, e[l - 1].left))
            e[n - 1].left = rotateLeft(e, l);
        return rotateRight(e, n);
    }
    if (treeHeight(e, r) > treeHeight(e, l) + 1) {
        if (treeHeight(e, e[r - 1].left) > treeHeight(e, e[r - 1].right))
            e[n - 1].right = rotateRight(e, r);
        return rotateLeft(e, n);
    }
    return n;
}

// Appends {id, key} (room was reserved) and links it into the search tree.
// A balanced tree of fewer than 2^32 entries is under 64 levels deep.
void tableInsert(PptStyleTable *table, uint32_t id, const uint8_t *key, size_t size)
{
    PptStyleEntry *e = table->entries;
    const uint32_t added = table->count + 1;
    PptStyleEntry &x = e[added - 1];
    x.id = id;
    memset(x.key, 0, sizeof x.key);
    memcpy(x.key, key, size);
    x.left = x.right = 0;
    x.height = 1;
    table->count++;
    uint32_t path[64];
    bool wentLeft[64];
    int depth = 0;
    for (uint32_t n = table->root; n && depth < 64; depth++) {
        path[depth] = n;
        wentLeft[depth] = memcmp(key, e[n - 1].key, size) < 0;
        n = wentLeft[depth] ? e[n - 1].left : e[n - 1].right;
    }
    uint32_t subtree = added;
    while (depth-- > 0) {
        const uint32_t n = path[depth];
        if (wentLeft[depth])
            e[n - 1].left = subtree;
        else
            e[n - 1].right = subtree;
        subtree = rebalance(e, n);
    }
    table->root = subtree;
}

int addKeyword(StyleRule *rule, Prop *p, uint32_t id, uint32_t keyword)
{
    Prop_setType(p, id, uint16_t(keyword));
    return StyleRule_appendProp(rule, p);
}

int addLength(StyleRule *rule, Prop *p, uint32_t id, int32_t length)
{
    Prop_setLength(p, id, length);
    return StyleRule_appendProp(rule, p);
}

int addColour(StyleRule *rule, Prop *p, uint32_t id, uint32_t rgb, uint8_t alpha)
{
    const uint8_t rgba[4] = {uint8_t(rgb), uint8_t(rgb >> 8), uint8_t(rgb >> 16), alpha};
    Prop_setColour(p, id, rgba);
    return StyleRule_appendProp(rule, p);
}

// The character style's properties.
int charProps(const PptContext *ppt, const PptCharProps *c, StyleRule *rule)
{
    Prop p{};
    int err = Res_ok;
    if (c->mask & PptChar_font) {
        const char16_t *name = faceName(ppt, c->font);
        if (name && name[0]) {
            Prop_set(&p, PropId_fontFamily, PropType_ustr, reinterpret_cast<uintptr_t>(name),
                     uint32_t(Ustr_len(name)));
            err = StyleRule_appendProp(rule, &p);
        }
    }
    if (!err && (c->mask & PptChar_colour))
        err = addColour(rule, &p, PropId_color, c->colour, 255);
    if (!err && (c->mask & PptChar_escapement)) {
        uint32_t kw = c->escapement > 0 ? KwId_super : c->escapement < 0 ? KwId_sub : KwId_baseline;
        err = addKeyword(rule, &p, PropId_verticalAlign, kw);
    }
    if (!err && (c->mask & PptChar_size))
        err = addLength(rule, &p, PropId_fontSize, int32_t(uint32_t(c->size) * 8192u / 9u));
    if (!err && (c->mask & PptChar_flags)) {
        err = addKeyword(rule, &p, PropId_fontWeight,
                         (c->flags & PptCharFlag_bold) ? KwId_bold : KwId_normal);
        if (!err)
            err = addKeyword(rule, &p, PropId_fontStyle,
                             (c->flags & PptCharFlag_italic) ? KwId_italic : KwId_normal);
        if (!err && (c->flags & PptCharFlag_underline))
            err = addKeyword(rule, &p, PropId_textDecoration, KwId_underline);
        if (!err && (c->flags & PptCharFlag_shadow))
            err = addColour(rule, &p, PropId_textShadow, 0, 128);
    }
    return err;
}

// A hanging paragraph (its first line starts left of its margin): a tab
// on the first line, such as the one after its bullet, goes to the margin,
// where the text of the other lines starts. The stop counts from the text
// box's left edge (the box gives the tab origin).
int addMarginStop(StyleRule *rule, int32_t margin)
{
    TabStopList *stops = nullptr;
    int err = TabStops_create(&stops, 1);
    if (err)
        return err;
    (void)TabStops_set(stops, 0, TabStop{margin, 0});
    Prop p{};
    Prop_set(&p, PropId_tabStops, PropType_tabStops, reinterpret_cast<uintptr_t>(stops), 0);
    err = StyleRule_appendProp(rule, &p);
    TabStops_free(stops);
    return err;
}

// The paragraph style's properties; textSize in points for the spacing.
int paraProps(const PptParaProps *pp, uint32_t textSize, StyleRule *rule)
{
    static constexpr uint32_t alignments[4] = {KwId_left, KwId_center, KwId_right, KwId_justify};
    Prop p{};
    int err = addKeyword(rule, &p, PropId_display, KwId_block);
    if (!err && (pp->mask & PptPara_alignment) && pp->alignment < 4)
        err = addKeyword(rule, &p, PropId_textAlign, alignments[pp->alignment]);
    if (!err && (pp->mask & PptPara_leftMargin)) {
        if (pp->leftMargin != 0)
            err = addLength(rule, &p, PropId_marginLeft, masterToInches(pp->leftMargin));
        if (!err && pp->indent != pp->leftMargin)
            err = addLength(rule, &p, PropId_textIndent,
                            masterToInches(int64_t(pp->indent) - pp->leftMargin));
    }
    if (!err && (pp->mask & PptPara_leftMargin) && pp->indent < pp->leftMargin)
        err = addMarginStop(rule, masterToInches(pp->leftMargin));
    if (!err && (pp->mask & PptPara_defaultTab))
        err = addLength(rule, &p, PropId_tabInterval, masterToInches(pp->defaultTab));
    if (!err)
        err = Ppt_spacingProp(pp, pp->spaceBefore, PropId_marginTop, &p, rule, textSize);
    if (!err)
        err = Ppt_spacingProp(pp, pp->spaceAfter, PropId_marginBottom, &p, rule, textSize);
    // Without a line spacing the lines keep their natural height: a record
    // of 0 percent would stack every line of the paragraph on the first.
    if (!err && (pp->mask & PptPara_lineSpacing)) {
        PropLineSpacing spacing{};
        if (pp->lineSpacing < 0)
            spacing = PropLineSpacing{0, masterToInches(-int32_t(pp->lineSpacing)), 6553600};
        else
            spacing = PropLineSpacing{1, int32_t(pp->lineSpacing) * 65536, 6553600};
        Prop_set(&p, PropId_lineSpacing, PropType_lineSpacing,
                 reinterpret_cast<uintptr_t>(&spacing), 0);
        err = StyleRule_appendProp(rule, &p);
    }
    return err;
}

// Hands *rule to the style sheet. Once the sheet has taken it (*rule
// cleared) the rule is the sheet's and the add has happened: the change
// notice that follows only schedules the document's next pass, which the
// next change schedules again when it cannot be now. So a failed notice is
// no failure here, and the caller never frees a rule the sheet holds. 0;
// the error of a rule not taken (it stays the caller's).
int addToSheet(PptContext *ppt, StyleRule **rule)
{
    int err = Request_addItem(ppt->styleSheet, rule);
    return *rule ? err : Res_ok;
}

// Creates the rule for a new interned record, registers it with the style
// sheet under the next serial (match weight 1 or 10) and adds the entry
// (room already reserved). The rule is destroyed on failure.
int internRule(PptContext *ppt, PptStyleTable *table, const uint8_t *key, size_t size,
               uint32_t weight, const PptCharProps *chr, const PptParaProps *para,
               uint32_t textSize, uint32_t *id)
{
    StyleRule *rule = nullptr;
    int err = StyleRule_create(&rule);
    if (err)
        return err;
    Ppt_nextSerial(ppt);
    uint32_t serial = ppt->serial;
    err = StyleRule_addMatch(rule, serial, 0, weight);
    if (!err)
        err = chr ? charProps(ppt, chr, rule) : paraProps(para, textSize, rule);
    if (!err)
        err = addToSheet(ppt, &rule);
    StyleRule_destroy(rule);
    if (err)
        return err;
    tableInsert(table, serial, key, size);
    *id = serial;
    return Res_ok;
}

} // namespace

void PptCharProps_toKey(const PptCharProps *c, uint8_t key[PptCharProps_keySize])
{
    key[0] = c->mask;
    key[1] = c->flags;
    Bytes_putU16Le(key + 2, c->font);
    Bytes_putU16Le(key + 4, c->asianFont);
    Bytes_putU16Le(key + 6, c->symbolFont);
    Bytes_putU16Le(key + 8, c->size);
    Bytes_putU16Le(key + 10, uint16_t(c->escapement));
    Bytes_putU32Le(key + 12, c->colour);
}

void PptParaProps_toKey(const PptParaProps *pp, uint8_t key[PptParaProps_keySize])
{
    Bytes_putU16Le(key, pp->mask);
    Bytes_putU16Le(key + 2, uint16_t(pp->bulletFlags | (uint32_t(pp->bulletOpen) << 8)));
    Bytes_putU32Le(key + 4, pp->bulletColour);
    Bytes_putU16Le(key + 8, pp->bulletFont);
    Bytes_putU16Le(key + 10, pp->bulletSize);
    Bytes_putU16Le(key + 12, pp->bulletChar);
    Bytes_putU16Le(key + 14, pp->alignment);
    Bytes_putU16Le(key + 16, uint16_t(pp->lineSpacing));
    Bytes_putU16Le(key + 18, uint16_t(pp->spaceBefore));
    Bytes_putU16Le(key + 20, uint16_t(pp->spaceAfter));
    Bytes_putU16Le(key + 22, uint16_t(pp->leftMargin));
    Bytes_putU16Le(key + 24, uint16_t(pp->indent));
    Bytes_putU16Le(key + 26, pp->defaultTab);
    Bytes_putU16Le(key + 28, pp->textSize);
    Bytes_putU16Le(key + 30, pp->spareWord);
}

void Ppt_mergeChar(PptCharProps *t, const PptCharProps *s)
{
    uint8_t take = uint8_t(s->mask & ~t->mask & 0x7F);
    if (take & PptChar_flags)
        t->flags = s->flags;
    if (take & PptChar_font)
        t->font = s->font;
    if (take & PptChar_asianFont)
        t->asianFont = s->asianFont;
    if (take & PptChar_symbolFont)
        t->symbolFont = s->symbolFont;
    if (take & PptChar_size)
        t->size = s->size;
    if (take & PptChar_colour)
        t->colour = s->colour;
    if (take & PptChar_escapement)
        t->escapement = s->escapement;
    t->mask |= take;
}

void Ppt_mergePara(PptParaProps *t, const PptParaProps *s)
{
    uint16_t take = uint16_t(s->mask & ~t->mask & (0x0FFFu | PptPara_spareWord));
    if (take & PptPara_bulletFlags) {
        t->bulletFlags = s->bulletFlags;
        t->bulletOpen = s->bulletOpen;
    } else if ((t->mask & s->mask & PptPara_bulletFlags) && t->bulletOpen) {
        // The flags the target leaves open come from the source where it
        // gives them.
        const uint16_t flags = uint16_t(t->bulletOpen & ~s->bulletOpen & 0xF);
        t->bulletFlags = uint16_t((t->bulletFlags & ~flags) | (s->bulletFlags & flags));
        t->bulletOpen = uint8_t(t->bulletOpen & ~flags);
    }
    if (take & PptPara_bulletFont)
        t->bulletFont = s->bulletFont;
    if (take & PptPara_bulletColour)
        t->bulletColour = s->bulletColour;
    if (take & PptPara_bulletSize)
        t->bulletSize = s->bulletSize;
    if (take & PptPara_bulletChar)
        t->bulletChar = s->bulletChar;
    if (take & PptPara_alignment)
        t->alignment = s->alignment;
    if (take & PptPara_lineSpacing)
        t->lineSpacing = s->lineSpacing;
    if (take & PptPara_spaceBefore)
        t->spaceBefore = s->spaceBefore;
    if (take & PptPara_spaceAfter)
        t->spaceAfter = s->spaceAfter;
    if (take & PptPara_leftMargin)
        t->leftMargin = s->leftMargin;
    if (take & PptPara_indent)
        t->indent = s->indent;
    if (take & PptPara_defaultTab)
        t->defaultTab = s->defaultTab;
    if (take & PptPara_spareWord)
        t->spareWord = s->spareWord;
    t->mask |= take;
}

int Ppt_nextSerial(PptContext *ppt)
{
    ppt->serial++;
    return Res_ok;
}

int Ppt_addItemWithSerial(PptContext *ppt, StyleRule *rule, uint32_t *id)
{
    *id = 0;
    Ppt_nextSerial(ppt);
    uint32_t serial = ppt->serial;
    int err = StyleRule_addMatch10(rule, serial);
    if (err)
        return err;
    StyleRule *taken = rule;
    err = addToSheet(ppt, &taken);
    if (err)
        return err;
    *id = serial;
    return Res_ok;
}

int Ppt_initStyleSheet(PptContext *ppt)
{
    StrTable *table = StrTable_create(classNames);
    if (!table)
        return Res_noMemory;
    int err = Edr_Doc_setStringTable(ppt->doc, table);
    if (err) {
        StrTable_destroy(table);
        return err;
    }
    ppt->strings = table;
    Request *request = nullptr;
    if ((err = Request_new(ppt->context, 2, &request)) != Res_ok)
        return err;
    if ((err = Edr_Doc_addRequest(ppt->doc, request)) != Res_ok) {
        Request_release(request);
        return err;
    }
    Request_release(ppt->styleSheet);
    ppt->styleSheet = request;
    ppt->blockClass = 1;
    ppt->bulletClass = 2;
    ppt->slideClass = 3;
    ppt->serial = 3;

    struct ClassRule {
        uint32_t cls;
        uint32_t weight;
    };
    const ClassRule classes[3] = {
        {ppt->slideClass, 1}, {ppt->blockClass, 1}, {ppt->bulletClass, 10}};
    for (const ClassRule &c : classes) {
        StyleRule *rule = nullptr;
        if ((err = StyleRule_create(&rule)) != Res_ok)
            return err;
        Prop p{};
        err = StyleRule_addMatch(rule, c.cls, 0, c.weight);
        if (!err && c.cls == ppt->slideClass) {
            err = addLength(rule, &p, PropId_width, masterToInches(ppt->slideWidth));
            if (!err)
                err = addLength(rule, &p, PropId_height, masterToInches(ppt->slideHeight));
            if (!err)
                err = addKeyword(rule, &p, PropId_display, KwId_block);
            if (!err)
                err = addKeyword(rule, &p, PropId_whiteSpace, KwId_preWrap);
        } else if (!err && c.cls == ppt->blockClass) {
            err = addKeyword(rule, &p, PropId_display, KwId_block);
            // A line after a line break (a line group of this class) starts
            // at the paragraph's margin, as its wrapped lines do: only the
            // paragraph's first line takes its first-line indent.
            if (!err)
                err = addLength(rule, &p, PropId_textIndent, 0);
        } else if (!err) {
            // The bullet's tab stops one raw unit on: the text follows the
            // bullet at once.
            err = addLength(rule, &p, PropId_tabInterval, 1);
        }
        if (!err)
            err = addToSheet(ppt, &rule);
        StyleRule_destroy(rule);
        if (err)
            return err;
    }
    return Res_ok;
}

void Ppt_freeStyleTables(PptContext *ppt)
{
    Mem_free(ppt->charStyles.entries);
    Mem_free(ppt->paraStyles.entries);
    ppt->charStyles = PptStyleTable{};
    ppt->paraStyles = PptStyleTable{};
    Request_release(ppt->styleSheet);
    ppt->styleSheet = nullptr;
}

int Ppt_charStyleId(PptContext *ppt, const PptCharProps *props, uint32_t *id)
{
    *id = 0;
    PptCharProps c{};
    Ppt_mergeChar(&c, props);
    // The symbol-font word never distinguishes styles.
    c.mask &= uint8_t(~PptChar_symbolFont);
    c.symbolFont = 0;
    if (c.mask & PptChar_colour)
        c.colour = resolveColour(ppt, c.colour);
    uint8_t key[PptCharProps_keySize];
    PptCharProps_toKey(&c, key);
    if (const PptStyleEntry *found = tableFind(&ppt->charStyles, key, sizeof key)) {
        *id = found->id;
        return Res_ok;
    }
    int err = tableReserve(&ppt->charStyles);
    if (err)
        return err;
    return internRule(ppt, &ppt->charStyles, key, sizeof key, 1, &c, nullptr, 0, id);
}

int Ppt_paraStyleId(PptContext *ppt, const PptParaProps *props, const PptCharProps *chr,
                    uint32_t *id)
{
    *id = 0;
    PptParaProps pp{};
    Ppt_mergePara(&pp, props);
    uint32_t textSize = props->textSize;
    if (textSize == 0 && chr && (chr->mask & PptChar_size))
        textSize = chr->size;
    // The spacing depends on the text size, so the size is part of the key:
    // paragraphs of different sizes must not share one spacing.
    pp.textSize = uint16_t(textSize);
    uint8_t key[PptParaProps_keySize];
    PptParaProps_toKey(&pp, key);
    if (const PptStyleEntry *found = tableFind(&ppt->paraStyles, key, sizeof key)) {
        *id = found->id;
        return Res_ok;
    }
    int err = tableReserve(&ppt->paraStyles);
    if (err)
        return err;
    return internRule(ppt, &ppt->paraStyles, key, sizeof key, 10, nullptr, &pp, textSize, id);
}

int Ppt_spacingProp(const PptParaProps *props, int32_t value, uint32_t id, Prop *scratch,
                    StyleRule *rule, uint32_t textSize)
{
    int64_t s = props->lineSpacing;
    int64_t length = 0;
    if (value < 0)
        length = -int64_t(value) * 1024 / 9;
    else if (s < 0)
        length = int64_t(value) * -s * 1024 / 900;
    else
        length = (int64_t(textSize) * 65536 / 72) * value * s / 10000;
    if (length == 0)
        return Res_ok;
    Prop_setLength(scratch, id, int32_t(std::min<int64_t>(length, INT32_MAX)));
    return StyleRule_appendProp(rule, scratch);
}

namespace {

// The master level of a text type and indentation level, or null outside
// the table.
const PptMasterLevel *masterLevel(const PptContext *ppt, uint32_t textType, uint32_t level)
{
    if (textType >= Ppt_textTypes || level >= Ppt_levels)
        return nullptr;
    return &ppt->masterStyles[textType][level];
}

// The bullet character in the face named by the bullet font index.
char16_t bulletChar(const PptContext *ppt, const PptParaProps *pp)
{
    uint32_t index = pp->bulletFont < ppt->fontCount ? pp->bulletFont : 0;
    const char16_t *face = faceName(ppt, index);
    uint32_t c = pp->bulletChar;
    // A symbol font's character may be given in the private range that
    // mirrors its bytes (U+F000 to U+F0FF).
    const SymbolFace symbol = symbolFace(face);
    if (symbol != SymbolFace_none && c >= 0xF000 && c <= 0xF0FF)
        c -= 0xF000;
    if (symbol != SymbolFace_none && c < 256) {
        char16_t d = decodeSymbol(ppt, symbol, uint8_t(c));
        return d == 0xFFFD || (d >= 0xE000 && d <= 0xF8FF) ? char16_t(0x2022)
                                                           : Charset_commonBulletShape(d);
    }
    // A character beyond ASCII shows as itself (a dash, a guillemet, an
    // arrow); surrogates, private characters (which no ordinary font
    // draws) and C1 controls show a round bullet, as does any ASCII
    // character other than the few that serve as bullets.
    if (c >= 0xA0 && !(c >= 0xD800 && c <= 0xF8FF))
        return char16_t(c);
    if (c >= 128 || c == 0 || !strchr("-*#><", int(c)))
        return 0x2022;
    return char16_t(c);
}

// The bullet group of a paragraph: its character style, the bullet class
// and the bullet character (or the paragraph's number, numberLength > 0,
// in the text's font) followed by a tab.
int addBullet(PptContext *ppt, const PptParaProps *pp, const PptCharRun *charRun,
              const PptCharProps *master, Edr_Node *paragraph, const char16_t *number,
              uint32_t numberLength)
{
    Edr_Node *bullet = nullptr;
    int err = Edr_Node_createGroup(ppt->doc, paragraph, Edr_Insert_lastChild, 0, &bullet);
    if (err)
        return err;
    PptCharProps c = charRun ? charRun->props : PptCharProps{};
    if (master)
        Ppt_mergeChar(&c, master);
    c.mask = PptChar_flags | PptChar_font | PptChar_size | PptChar_colour;
    // A number is set like the text's first run (bold, italic); a bullet
    // character plainly.
    if (numberLength == 0)
        c.flags = 0;
    else
        c.flags &= uint8_t(PptCharFlag_bold | PptCharFlag_italic);
    if ((pp->bulletFlags & PptBullet_font) && numberLength == 0)
        c.font = pp->bulletFont;
    if (pp->bulletFlags & PptBullet_colour)
        c.colour = pp->bulletColour;
    if (pp->bulletFlags & PptBullet_size)
        c.size = uint16_t(std::min<uint32_t>(uint32_t(pp->bulletSize) * c.size / 100, 0xFFFF));
    uint32_t style = 0;
    err = Ppt_charStyleId(ppt, &c, &style);
    if (!err)
        err = Edr_Node_setStyle(ppt->doc, bullet, style);
    if (!err)
        err = Edr_Node_addId(ppt->doc, bullet, ppt->bulletClass);
    if (!err) {
        char16_t text[PptText_numberSize + 1];
        uint32_t n = 0;
        if (numberLength > 0) {
            n = std::min<uint32_t>(numberLength, PptText_numberSize - 1);
            memcpy(text, number, n * sizeof(char16_t));
        } else {
            text[n++] = bulletChar(ppt, pp);
        }
        text[n++] = 9;
        err = Edr_Node_createText(ppt->doc, bullet, Edr_Insert_lastChild, nullptr, text, n);
    }
    Edr_Node_release(ppt->doc, bullet);
    return err;
}

// The number of a paragraph at level that asks for one (its bullet shown)
// into out; 0 when it shows none. Lists at deeper levels end at every
// paragraph; the list at its own level ends at a paragraph that asks for
// no number and starts again (at the asked first number) with another
// scheme.
uint32_t paragraphNumber(PptContext *ppt, uint32_t level, bool bullet,
                         char16_t out[PptText_numberSize])
{
    for (uint32_t l = level + 1; l < Ppt_levels; l++)
        ppt->numberState[l].active = false;
    const PptAutoNumber *want = &ppt->paragraphNumber;
    PptNumberState *list = &ppt->numberState[level];
    if (!want->numbered) {
        list->active = false;
        return 0;
    }
    if (!bullet)
        return 0;
    if (!list->active || list->scheme != want->scheme) {
        list->active = true;
        list->scheme = want->scheme;
        list->next = want->start;
    }
    uint32_t n = list->next;
    if (list->next < UINT32_MAX)
        list->next++;
    return PptText_formatNumber(want->scheme, n, out);
}

} // namespace

int Ppt_startParagraph(PptContext *ppt, const PptParaRun *paraRun, const PptCharRun *charRun,
                       Edr_Node *parent, Edr_Node **out, uint32_t textType)
{
    *out = nullptr;
    Edr_Node *node = nullptr;
    int err = Edr_Node_createGroup(ppt->doc, parent, Edr_Insert_lastChild, 0, &node);
    if (err)
        return err;
    PptParaProps pp = paraRun ? paraRun->props : PptParaProps{};
    const PptMasterLevel *master = masterLevel(ppt, textType, paraRun ? paraRun->level : 0);
    PptCharProps chr{};
    if (master) {
        Ppt_mergePara(&pp, &master->para);
        chr = master->chr;
    }
    uint32_t paraStyle = 0;
    uint32_t charStyle = 0;
    err = Ppt_paraStyleId(ppt, &pp, &chr, &paraStyle);
    if (!err)
        err = Edr_Node_addId(ppt->doc, node, paraStyle);
    if (!err)
        err = Ppt_charStyleId(ppt, &chr, &charStyle);
    if (!err)
        err = Edr_Node_setStyle(ppt->doc, node, charStyle);
    const bool bullet = (pp.mask & PptPara_bulletFlags) && (pp.bulletFlags & PptBullet_has);
    const uint32_t level = paraRun && paraRun->level < Ppt_levels ? paraRun->level : 0;
    char16_t number[PptText_numberSize];
    const uint32_t numberLength = paragraphNumber(ppt, level, bullet, number);
    if (!err && bullet)
        err = addBullet(ppt, &pp, charRun, master ? &master->chr : nullptr, node, number,
                        numberLength);
    if (err) {
        Edr_Node_release(ppt->doc, node);
        return err;
    }
    *out = node;
    return Res_ok;
}

int Ppt_addTextRun(PptContext *ppt, const PptCharRun *run, Edr_Node *parent, const char16_t *chars,
                   uint32_t count)
{
    const PptCharProps *c = &run->props;
    Edr_Node *group = nullptr;
    Edr_Node *target = parent;
    char16_t *decoded = nullptr;
    int err = Res_ok;
    if (c->mask != 0) {
        uint32_t style = 0;
        err = Ppt_charStyleId(ppt, c, &style);
        if (!err)
            err = Edr_Node_createGroup(ppt->doc, parent, Edr_Insert_lastChild, 0, &group);
        if (!err)
            err = Edr_Node_setStyle(ppt->doc, group, style);
        target = group;
    }
    // A run in a symbol font: every character is a byte of that font. A
    // run that names a symbol font gives the bytes of that font in the
    // private range U+F000 to U+F0FF; the Symbol font unless it names
    // Wingdings or the dingbats.
    const char16_t *face = (c->mask & PptChar_font) ? faceName(ppt, c->font) : nullptr;
    const SymbolFace runFace = symbolFace(face);
    const bool symbolRun = runFace != SymbolFace_none;
    const bool symbolWord = (c->mask & PptChar_symbolFont) != 0;
    SymbolFace wordFace = symbolWord ? symbolFace(faceName(ppt, c->symbolFont)) : SymbolFace_none;
    if (wordFace == SymbolFace_none)
        wordFace = SymbolFace_symbol;
    if (!err && count && (symbolRun || symbolWord)) {
        decoded = static_cast<char16_t *>(Mem_malloc(size_t(count) * sizeof(char16_t)));
        if (!decoded) {
            err = Res_noMemory;
        } else {
            for (uint32_t i = 0; i < count; i++) {
                char16_t ch = chars[i];
                if (symbolRun)
                    ch = decodeSymbol(ppt, runFace, uint8_t(ch));
                else if (ch >= 0xF000 && ch <= 0xF0FF)
                    ch = decodeSymbol(ppt, wordFace, uint8_t(ch));
                decoded[i] = ch;
            }
            chars = decoded;
        }
    }
    if (!err)
        err = Edr_Node_createText(ppt->doc, target, Edr_Insert_lastChild, nullptr, chars, count);
    Mem_free(decoded);
    Edr_Node_release(ppt->doc, group);
    return err;
}
