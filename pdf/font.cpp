// Font dictionaries and font selection: the native record cached on a
// font dictionary, substitutes chosen by BaseFont name and style, and the
// document's widths carried by a width-override face.
#include "pdf/font.h"

#include <cstdio>
#include <cstring>

#include "core/context/context.h"
#include "core/geom/rect.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "core/stream/bytestream.h"
#include "fonts/cmap.h"
#include "fonts/fontsupport.h"
#include "document/edr/doc.h"
#include "fonts/docfonts.h"
#include "fonts/fontengine.h"
#include "fonts/fontface.h"
#include "fonts/pdfcmap.h"
#include "fonts/textrun.h"
#include "pdf/document.h"
#include "pdf/pdf.h"
#include "pdf/resources/pdfstream.h"
#include "fonts/tounicode.h"

namespace {

const char kNativeKey[] = "/NativeFont";

void nativeRelease(PdfNativeFont *n)
{
    if (!n || --n->refs)
        return;
    CMap_free(n->cmap);
    Pdf_Font_glyphNamesFree(n->glyphNames);
    ToUnicode_free(n->toUnicode);
    Mem_free(n->cidText);
    Mem_free(n->nameText);
    Mem_free(n->codeUnits);
    Mem_free(n);
}

void Pdf_Font_freeNative(PdfWord data)
{
    nativeRelease(static_cast<PdfNativeFont *>(data.ptr));
}

int nativeNew(PdfNativeFont **out)
{
    PdfNativeFont *n = static_cast<PdfNativeFont *>(Mem_calloc(1, sizeof(PdfNativeFont)));
    *out = n;
    if (!n)
        return Res_noMemory;
    n->refs = 1;
    n->styleFlags = PdfFont_styleInitial;
    n->weight = n->variant = n->style = PdfFont_keywordNormal;
    return Res_ok;
}

// The native record already cached on the dictionary, or null.
PdfNativeFont *cachedNative(PdfObj *dict)
{
    PdfDict *t = dict->type == PdfObj_stream ? dict->value.stream->dict
                 : dict->type == PdfObj_dict ? dict->value.dict
                                             : nullptr;
    if (!t)
        return nullptr;
    PdfDictEntry *e = PdfDict_entries(t);
    for (uint32_t i = 0; i < t->count; i++)
        if (std::strcmp(e[i].key, kNativeKey) == 0 && e[i].value.type == PdfObj_internalTag &&
            e[i].value.value.tag)
            return static_cast<PdfNativeFont *>(e[i].value.value.tag->data.ptr);
    return nullptr;
}

// Hangs native on the dictionary (the tag takes one reference) and makes
// it the selection's (another).
int attachNative(PdfDoc *doc, PdfObj *dict, PdfFontSel *sel, PdfNativeFont *native)
{
    PdfWord w;
    w.ptr = native;
    native->refs++;
    int err = Pdf_Dict_addTag(doc, dict, kNativeKey, w, Pdf_Font_freeNative, 0);
    if (err)
        native->refs--;
    sel->native = native; // takes the creation reference
    return err;
}

char *copyString(const char *s, size_t n)
{
    char *c = static_cast<char *>(Mem_malloc(n + 1));
    if (c) {
        std::memcpy(c, s, n);
        c[n] = 0;
    }
    return c;
}

bool contains(const char *text, size_t n, const char *word)
{
    size_t w = std::strlen(word);
    for (size_t i = 0; i + w <= n; i++)
        if (std::memcmp(text + i, word, w) == 0)
            return true;
    return false;
}

uint32_t weightClass(const char *s, size_t n)
{
    // The longer words first, so that ExtraBold is not taken for "Extra"
    // and ExtraLight not for black.
    if (contains(s, n, "ExtraLight") || contains(s, n, "UltraLight"))
        return 1;
    if (contains(s, n, "ExtraBold") || contains(s, n, "UltraBold"))
        return 7;
    if (contains(s, n, "Black") || contains(s, n, "Extra"))
        return 8;
    if (contains(s, n, "Ultra") || contains(s, n, "Heavy"))
        return 7;
    if (contains(s, n, "SemiBold"))
        return 5;
    if (contains(s, n, "Bold"))
        return 6;
    if (contains(s, n, "Demi"))
        return 5;
    if (contains(s, n, "Medium"))
        return 4;
    if (contains(s, n, "Regular") || contains(s, n, "Roman") || contains(s, n, "Normal"))
        return 3;
    if (contains(s, n, "Light"))
        return 1;
    return 3;
}

int readName(PdfDoc *doc, PdfObj *dict, const char *key, const char **out)
{
    *out = nullptr;
    PdfObj *v = nullptr;
    int err = Pdf_Obj_dictGet(doc, key, dict, &v);
    if (err || !v)
        return err;
    if (v->type == PdfObj_name)
        *out = v->value.name;
    return Res_ok;
}

EngineInstance *instanceOf(PdfDoc *doc)
{
    return doc && doc->context ? doc->context->instance : nullptr;
}

// Up to two names of a comma-separated list, copied into buffer.
uint32_t Pdf_Font_splitNames(const char *names, char *buffer, size_t size, const char *out[2])
{
    std::snprintf(buffer, size, "%s", names);
    uint32_t count = 0;
    char *p = buffer;
    while (p && *p && count < 2) {
        out[count++] = p;
        char *comma = std::strchr(p, ',');
        if (comma)
            *comma++ = 0;
        p = comma;
    }
    return count;
}

int makeList(PdfDoc *doc, const char *names, uint32_t flags, FontList **out)
{
    *out = nullptr;
    char buffer[PdfFont_nameLength];
    const char *list[2] = {nullptr, nullptr};
    uint32_t count = Pdf_Font_splitNames(names, buffer, sizeof buffer, list);
    if (!count)
        return Res_ok;
    int err = Font_listCreate(instanceOf(doc), list, count, flags, nullptr, out);
    // No face at all for the names: the box font measures and draws.
    return err == Res_noMemory ? err : Res_ok;
}

// Widths collected for a width-override face.
struct Widths {
    WidthEntry *entries;
    uint32_t count, capacity;
    int hasDefault;
    WidthEntry defaultEntry;
    // Over the document's own program widths keep their fractions, as the
    // text was set with them; over a substitute they are whole thousandths.
    bool exact;
    // Simple fonts: codes that show another code's character at a width
    // of their own, each with the unit its runs hold instead.
    WidthAlias aliases[256];
    uint8_t aliasCodes[256];
    uint32_t aliasCount;
};

// A document width truncated to an integer; widths beyond the 32-bit range
// (a damaged "Widths" entry of 1e20) stop at its ends.
int32_t widthOf(float v)
{
    return v >= 2147483647.0f ? INT32_MAX : v <= -2147483648.0f ? INT32_MIN : int32_t(v);
}

// A document width (thousandths of an em) as an advance of w's face.
uint16_t advanceOf(const Widths *w, float v)
{
    if (!w->exact)
        return WidthFace_fromThousandths(widthOf(v < 0 ? 0 : v));
    double units = double(v) * 16384.0 / 1000.0;
    return uint16_t(!(units >= 0) ? 0 : units > 65535.0 ? 65535 : units);
}

int addWidth(Widths *w, uint16_t key, float width)
{
    if (w->count == w->capacity) {
        uint32_t cap = w->capacity ? w->capacity * 2 : 64;
        WidthEntry *e =
            static_cast<WidthEntry *>(Mem_realloc(w->entries, cap * sizeof(WidthEntry)));
        if (!e)
            return Res_noMemory;
        w->entries = e;
        w->capacity = cap;
    }
    w->entries[w->count++] = WidthEntry{key, advanceOf(w, width), 0};
    return Res_ok;
}

int numberAt(PdfDoc *doc, PdfObj *array, uint32_t i, float *out)
{
    PdfObj *v = nullptr;
    int err = Pdf_Obj_arrayGet(doc, i, array, &v);
    return err ? err : Pdf_Obj_getNumber(doc, v, out);
}

// The units that codes drawing another code's character at their own
// width hold: private-use characters, of which those that a code of the
// font reads as are passed over.
enum : uint32_t { kAliasFirst = 0xE000, kAliasLast = 0xF8FF };

// The advance a width face with w's entries gives unit u.
uint16_t advanceOfUnit(const Widths *w, uint16_t u)
{
    for (uint32_t k = 0; k < w->count; k++)
        if (w->entries[k].code == u)
            return w->entries[k].advance;
    return w->hasDefault ? w->defaultEntry.advance : 0;
}

// Codes share a width when they read as one character, but each code has
// a width of its own (a code outside the array takes the default): a code
// whose own width is not its character's gets a unit of its own, beyond
// the characters of the font's codes, that draws its character at its own
// width.
int aliasOwnWidths(const PdfNativeFont *native, const uint16_t own[256], Widths *w)
{
    if (native->encoding == PdfEnc_program)
        return Res_ok;
    uint16_t units[256];
    for (uint32_t c = 0; c < 256; c++) {
        uint16_t u = Pdf_Font_codeToUnicode(native, c);
        units[c] = u ? u : 0xFFFD;
    }
    auto taken = [&](uint32_t unit) {
        for (uint16_t u : units)
            if (u == unit)
                return true;
        return false;
    };
    uint32_t next = kAliasFirst;
    for (uint32_t c = 0; c < 256; c++) {
        const uint16_t u = units[c];
        if (own[c] == advanceOfUnit(w, u))
            continue;
        while (next <= kAliasLast && taken(next))
            next++;
        if (next > kAliasLast)
            break;
        const uint16_t alias = uint16_t(next++);
        w->aliases[w->aliasCount] = WidthAlias{alias, u};
        w->aliasCodes[w->aliasCount++] = uint8_t(c);
        int err = addWidth(w, alias, 0);
        if (err)
            return err;
        w->entries[w->count - 1].advance = own[c];
    }
    return Res_ok;
}

int simpleWidths(PdfDoc *doc, PdfObj *dict, PdfNativeFont *native, Widths *w)
{
    PdfObj *widths = nullptr, *first = nullptr, *last = nullptr, *fd = nullptr, *missing = nullptr;
    int err = Pdf_Obj_dictGet(doc, "Widths", dict, &widths);
    if (!err)
        err = Pdf_Obj_dictGet(doc, "FirstChar", dict, &first);
    if (!err)
        err = Pdf_Obj_dictGet(doc, "LastChar", dict, &last);
    if (!err)
        err = Pdf_Obj_dictGet(doc, "FontDescriptor", dict, &fd);
    if (!err && fd && (fd->type == PdfObj_dict || fd->type == PdfObj_stream))
        err = Pdf_Obj_dictGet(doc, "MissingWidth", fd, &missing);
    if (err)
        return err;
    // Without all three of "Widths", "FirstChar" and "LastChar" the
    // substitute keeps its own widths: a "MissingWidth" alone would make
    // every character that wide.
    if (!widths || !first || !last || widths->type != PdfObj_array)
        return Res_ok;
    int32_t fc = 0, lc = 0;
    if ((err = Pdf_Obj_getInt(doc, first, &fc)) != Res_ok ||
        (err = Pdf_Obj_getInt(doc, last, &lc)) != Res_ok)
        return err;
    if (missing) {
        float m = 0;
        if (Pdf_Obj_getNumber(doc, missing, &m) == Res_ok) {
            w->hasDefault = 1;
            w->defaultEntry = WidthEntry{0, advanceOf(w, m), 0};
        }
    }
    // A code the encoding leaves unmapped reads as the replacement
    // character: the first such code's width is its width, so that the
    // pen moves as the font says past a glyph that draws nothing.
    // Runs hold characters, so codes that read as one character share one
    // width: a code the "Differences" name comes first (a subset font
    // re-encodes the characters it uses), then one whose width is not 0
    // (the width a writer gives the codes it does not use), then the code
    // that is the character's own value, then the first.
    bool replacement = false;
    uint8_t rank[256] = {}; // by entry: how strongly its code speaks for its character
    // Every code's own width: its entry of the array, or else the default.
    uint16_t own[256];
    const uint16_t fallback = w->hasDefault ? w->defaultEntry.advance : 0;
    for (uint16_t &a : own)
        a = fallback;
    for (int64_t i = 0; i <= int64_t(lc) - fc && i < 256; i++) {
        const uint32_t code = uint32_t(int64_t(fc) + i) & 0xFF;
        uint16_t u = Pdf_Font_codeToUnicode(native, code);
        if (!u && native->encoding == PdfEnc_program)
            continue;
        float v = 0;
        err = numberAt(doc, widths, uint32_t(i), &v);
        if (err == Res_pdfNoNumber)
            break; // the array ends early
        if (err)
            return err;
        const uint16_t advance = advanceOf(w, v);
        own[code] = advance;
        if (!u && replacement)
            continue;
        if (!u) {
            u = 0xFFFD;
            replacement = true;
        }
        // The space's own code keeps the space: word spacing applies to it.
        const bool named = (native->namedCodes[code >> 3] >> (code & 7)) & 1u;
        const uint8_t r = uint8_t((code == ' ' && u == ' ' ? 8 : 0) + (named ? 4 : 0) +
                                  (advance ? 2 : 0) + (code == u ? 1 : 0));
        uint32_t k = 0;
        while (k < w->count && w->entries[k].code != u)
            k++;
        if (k == w->count) {
            if ((err = addWidth(w, u, v)) != Res_ok)
                return err;
            rank[k] = r;
        } else if (r > rank[k]) {
            w->entries[k].advance = advance;
            rank[k] = r;
        }
    }
    return aliasOwnWidths(native, own, w);
}

uint16_t cidKey(const PdfNativeFont *native, int64_t code)
{
    // The runs of an embedded CIDFont's program hold CID + 1.
    if (native->encoding == PdfEnc_cmapEmbedded)
        return uint16_t(code + 1 > 65535 ? 65535 : code < 0 ? 1 : code + 1);
    const uint16_t *table = native->cmap ? CMap_getMapTable(native->cmap) : nullptr;
    int64_t c = code + 1;
    if (c > 65535)
        c = 65535;
    if (c < 1)
        c = 1;
    return CMap_mapCode(table, uint32_t(c));
}

// Adobe-Japan1's half-width forms (CIDs 231-632) give most of their
// characters (symbols, Greek, Cyrillic, hiragana) to full-width CIDs of
// its principal block (633-8283) as well. Text is set with the full-width
// CIDs, while "W" often states the half-width block 500 wide as a whole:
// keyed by character, that width would narrow the full-width forms too.
enum : uint32_t {
    kJapanHalfFirst = 231,
    kJapanHalfLast = 632,
    kJapanFullFirst = 633,
    kJapanFullLast = 8283,
};

// For a substitute of a Japan1 font: *out a bit per character (65536 bits)
// that a CID of the principal block gives; null for other fonts. 0 or 1.
int japanFullWidthKeys(const PdfNativeFont *native, uint8_t **out)
{
    *out = nullptr;
    if (native->encoding == PdfEnc_cmapEmbedded || !native->cmap ||
        !CMap_getMapTable(native->cmap) ||
        native->collectionText != Pdf_Font_collectionOf("Japan1"))
        return Res_ok;
    uint8_t *bits = static_cast<uint8_t *>(Mem_calloc(65536 / 8, 1));
    if (!bits)
        return Res_noMemory;
    for (uint32_t cid = kJapanFullFirst; cid <= kJapanFullLast; cid++) {
        uint16_t key = cidKey(native, cid);
        bits[key >> 3] |= uint8_t(1u << (key & 7));
    }
    *out = bits;
    return Res_ok;
}

// Adds the width of cid, unless it is a Japan1 half-width form whose
// character a full-width CID gives (fullKeys set): that character keeps
// the width of its full-width CID.
int addCidWidth(Widths *w, const PdfNativeFont *native, const uint8_t *fullKeys, int64_t cid,
                float width)
{
    uint16_t key = cidKey(native, cid);
    if (fullKeys && cid >= kJapanHalfFirst && cid <= kJapanHalfLast &&
        (fullKeys[key >> 3] >> (key & 7) & 1))
        return Res_ok;
    return addWidth(w, key, width);
}

// The entries of a CIDFont's "W" array.
int readCompositeWidths(PdfDoc *doc, PdfObj *W, const PdfNativeFont *native,
                        const uint8_t *fullKeys, Widths *w)
{
    int err = Res_ok;
    // A sound "W" gives each code of the 16-bit space its width at most
    // once; one whose groups repeat wide ranges would make 65536 entries of
    // every few bytes. Past that many the rest of the array is left out.
    constexpr uint32_t kCodeSpace = 0x10000;
    uint32_t n = W->value.arr->count;
    uint32_t i = 0;
    while (i < n && w->count < kCodeSpace) {
        PdfObj *first = nullptr, *second = nullptr;
        int32_t c = 0;
        if ((err = Pdf_Obj_arrayGet(doc, i, W, &first)) != Res_ok ||
            (err = Pdf_Obj_getInt(doc, first, &c)) != Res_ok)
            return err;
        if ((err = Pdf_Obj_arrayGet(doc, i + 1, W, &second)) != Res_ok)
            return err;
        if (second && second->type == PdfObj_array) {
            uint32_t m = second->value.arr ? second->value.arr->count : 0;
            for (uint32_t k = 0; k < m && w->count < kCodeSpace; k++) {
                float v = 0;
                if ((err = numberAt(doc, second, k, &v)) != Res_ok)
                    return err;
                if ((err = addCidWidth(w, native, fullKeys, int64_t(c) + k, v)) != Res_ok)
                    return err;
            }
            i += 2;
        } else if (second && second->type == PdfObj_int) {
            int32_t last = second->value.i;
            float v = 0;
            if ((err = numberAt(doc, W, i + 2, &v)) != Res_ok)
                return err;
            // A range wider than the code space is cut to it: codes run
            // from 0 (a negative start would count up from as far as -2^31
            // first).
            for (int64_t code = c < 0 ? 0 : c;
                 code <= last && code <= 0xFFFF && w->count < kCodeSpace; code++)
                if ((err = addCidWidth(w, native, fullKeys, code, v)) != Res_ok)
                    return err;
            i += 3;
        } else {
            return Res_pdfBadWidths;
        }
    }
    return Res_ok;
}

// Groups of "W" may overlap: a code keeps the width of the first group
// that gives it one, as the array is read in order. The later entries for
// a code are dropped, so that the width face, which sorts its entries by
// code and searches them, has one entry per code to find.
int keepFirstWidths(Widths *w)
{
    uint8_t *seen = static_cast<uint8_t *>(Mem_calloc(65536 / 8, 1));
    if (!seen)
        return Res_noMemory;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < w->count; i++) {
        const uint16_t key = w->entries[i].code;
        if (seen[key >> 3] >> (key & 7) & 1)
            continue;
        seen[key >> 3] |= uint8_t(1u << (key & 7));
        w->entries[kept++] = w->entries[i];
    }
    w->count = kept;
    Mem_free(seen);
    return Res_ok;
}

int compositeWidths(PdfDoc *doc, PdfObj *descendant, PdfNativeFont *native, Widths *w)
{
    PdfObj *W = nullptr, *dw = nullptr;
    int err = Pdf_Obj_dictGet(doc, "W", descendant, &W);
    if (!err)
        err = Pdf_Obj_dictGet(doc, "DW", descendant, &dw);
    if (err)
        return err;
    // Codes that "W" leaves out are "DW" wide, 1000 when the font says
    // nothing (a CIDFont with neither sets every glyph 1000 wide, whatever
    // its program or a substitute would advance): without a default they
    // would measure nothing and pile up.
    float d = 1000;
    if (dw && Pdf_Obj_getNumber(doc, dw, &d) != Res_ok)
        d = 1000;
    w->hasDefault = 1;
    w->defaultEntry = WidthEntry{0, advanceOf(w, d), 0};
    if (!W || W->type != PdfObj_array || !W->value.arr)
        return Res_ok;
    uint8_t *fullKeys = nullptr;
    if ((err = japanFullWidthKeys(native, &fullKeys)) != Res_ok)
        return err;
    err = readCompositeWidths(doc, W, native, fullKeys, w);
    Mem_free(fullKeys);
    return err ? err : keepFirstWidths(w);
}

// Whether widths can stand for an embedded program's advances: one of
// them is not 0.
bool usableOverProgram(const Widths *w)
{
    for (uint32_t i = 0; i < w->count; i++)
        if (w->entries[i].advance)
            return true;
    return w->hasDefault && w->defaultEntry.advance;
}

// Builds, registers and records the width-override face over the face
// that the selection's names and style choose: the substitute, or the
// document's own program, which then still draws the glyphs.
int makeWidthFace(PdfDoc *doc, PdfFontSel *sel, const Widths *w)
{
    if (!w->count && !w->hasDefault)
        return Res_ok;
    if (!doc->edrDoc || !sel->names)
        return Res_ok; // nobody would own the face
    FontList *list = nullptr;
    int err = makeList(doc, sel->names, sel->styleFlags, &list);
    if (err || !list)
        return err;
    uint32_t handles = 0;
    FontInstance *const *h = Font_listHandles(list, &handles);
    FontFace *root = handles ? h[0]->face : nullptr;
    FontFace *face = nullptr;
    if (root)
        err = WidthFace_create(root, &face);
    // A composite font drawn with a substitute: the characters the
    // substitute lacks (CJK text set in a Latin face) are drawn with the
    // list's later faces, the language defaults, at the document's widths.
    if (!err && face && sel->native && sel->native->encoding == PdfEnc_cmapSubstitute)
        for (uint32_t i = 1; i < handles && !err; i++)
            err = WidthFace_addFallback(face, h[i]->face);
    Font_listRelease(list);
    if (err && face)
        Font_faceRelease(face);
    if (err || !face)
        return err;
    if (w->count)
        err = WidthFace_addWidths(face, w->entries, w->count);
    if (!err && w->hasDefault)
        err = WidthFace_setDefault(face, w->defaultEntry);
    if (!err && w->aliasCount)
        err = WidthFace_addAliases(face, w->aliases, w->aliasCount);
    uint16_t *units = nullptr;
    if (!err && w->aliasCount) {
        units = static_cast<uint16_t *>(Mem_calloc(256, sizeof(uint16_t)));
        if (!units)
            err = Res_noMemory;
        for (uint32_t i = 0; units && i < w->aliasCount; i++)
            units[w->aliasCodes[i]] = w->aliases[i].code;
    }
    if (!err)
        err = FontEngine_finishWidthFace(doc->context, face);
    if (!err)
        err = Edr_Doc_addFont(doc->edrDoc, face);
    if (err) {
        Mem_free(units);
        Font_unregister(doc->context, face);
        Font_faceRelease(face);
        return err;
    }
    PdfNativeFont *native = sel->native;
    if (units) {
        Mem_free(native->codeUnits);
        native->codeUnits = units;
    }
    std::snprintf(native->faceName, sizeof native->faceName, "%s", face->name ? face->name : "");
    native->engineFontMade = 1;
    Font_faceRelease(face); // the engine's array and the document keep it
    char *names = copyString(native->faceName, std::strlen(native->faceName));
    if (!names)
        return Res_noMemory;
    Mem_free(sel->names);
    sel->names = names;
    return Res_ok;
}

// A simple font drawn with a substitute: its "Encoding" says which
// character each code draws, and the substitute draws that character.
// Where the encoding leaves a code without one (a code the base encoding
// does not define or leaves a control, or a "Differences" name nobody
// knows), or the font
// gives no "Encoding" at all (its program's own encoding, which is not
// here, decides), the code draws the character its "ToUnicode" map gives
// (the map's parser leaves the codes it does not map as themselves); a
// code "Differences" names ".notdef" stays undrawn. A map that cannot be
// read leaves the encoding as it is.
int applySimpleToUnicode(PdfDoc *doc, PdfObj *dict, PdfNativeFont *native, bool hasEncoding)
{
    uint16_t *map = nullptr;
    int err = Pdf_Font_readToUnicodeMap(doc, dict, &map);
    if (err || !map)
        return err;
    uint16_t table[256];
    for (uint32_t c = 0; c < 256; c++)
        table[c] = Pdf_Font_codeToUnicode(native, c);
    bool changed = false;
    for (uint32_t c = 1; c < 256; c++) {
        const bool unnamed = (native->unnamedCodes[c >> 3] >> (c & 7) & 1) != 0;
        const bool notdef = (native->notdefCodes[c >> 3] >> (c & 7) & 1) != 0;
        const uint16_t u = table[c];
        const bool control = u < 0x20 || (u >= 0x7F && u <= 0x9F);
        const bool open = !notdef && (!hasEncoding || control || unnamed);
        if (open && map[c] != c && map[c] != 0 && map[c] != table[c]) {
            table[c] = map[c];
            changed = true;
        }
    }
    Mem_free(map);
    if (changed) {
        std::memcpy(native->table, table, sizeof table);
        native->encoding = PdfEnc_table;
    }
    return Res_ok;
}

// An embedded TrueType program found by characters: a code whose
// "Differences" name says no character ("g5167", a name of the program's
// own making that it does not list) draws the glyph of the character the
// font's ToUnicode map gives it, not the base encoding's.
int unnamedFromToUnicode(PdfDoc *doc, PdfObj *dict, PdfNativeFont *native)
{
    bool any = false;
    for (uint8_t b : native->unnamedCodes)
        any = any || b;
    if (!any || native->drawsByCode || native->encoding != PdfEnc_table)
        return Res_ok;
    uint16_t *map = nullptr;
    int err = Pdf_Font_readToUnicodeMap(doc, dict, &map);
    if (err || !map)
        return err;
    for (uint32_t c = 1; c < 256; c++)
        if ((native->unnamedCodes[c >> 3] >> (c & 7) & 1) && map[c] != c && map[c] != 0)
            native->table[c] = map[c];
    Mem_free(map);
    return Res_ok;
}

// A TrueType program without a character map whose 'post' table names
// its glyphs: each code draws the glyph whose name reads as the character
// the encoding gives the code. A code that no name reaches keeps the glyph
// of its own number when that glyph's name says no character (a program
// that names only some of its glyphs).
int codesByGlyphNames(const PdfNativeFont *native, FontFace *face)
{
    if (!native->nameText || !native->textTable || !face)
        return Res_ok;
    const uint32_t n = native->nameTextCount;
    uint16_t glyphs[256] = {};
    for (uint32_t c = 1; c < 256; c++) {
        const uint16_t u = native->table[c];
        uint32_t g = 0;
        while (u && g < n && native->nameText[g] != u)
            g++;
        if (u && g < n)
            glyphs[c] = uint16_t(g);
        else if (c < n && !native->nameText[c])
            glyphs[c] = uint16_t(c);
    }
    int err = Cmap_setGlyphTable(face, glyphs, 256);
    return err == Res_noMemory ? err : Res_ok;
}

// Lower-case letters and digits of n bytes of s (spaces, dashes and the
// like dropped) into out (size bytes).
void fontKey(const char *s, size_t n, char *out, size_t size)
{
    size_t k = 0;
    for (size_t i = 0; i < n && k + 1 < size; i++) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z')
            out[k++] = char(c + 32);
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            out[k++] = c;
    }
    out[k] = 0;
}

bool keyEnds(const char *key, size_t *length, const char *suffix)
{
    size_t n = std::strlen(suffix);
    if (*length <= n || std::memcmp(key + *length - n, suffix, n) != 0)
        return false;
    *length -= n;
    return true;
}

struct FamilyWord {
    const char *word; // a lower-case key or part of one
    uint8_t prefix;   // 1: the key starts with it; 0: contains it
    uint8_t generic;  // PdfFont_generic*
};

// Families of fonts that documents name without embedding them, by the
// key of their name less its style suffixes: the first hit decides. Names
// the engine's own fonts answer to ("Arial", "Helvetica", "Courier",
// "Times") keep their own name.
constexpr FamilyWord kFamilyWords[] = {
    {"timesnewroman", 1, PdfFont_genericSerif}, {"times", 1, PdfFont_genericSerif},
    {"couriernew", 1, PdfFont_genericFixed},    {"courier", 1, PdfFont_genericFixed},
    {"arial", 1, PdfFont_genericSans},          {"helvetica", 1, PdfFont_genericSans},
    {"georgia", 1, PdfFont_genericSerif},       {"garamond", 0, PdfFont_genericSerif},
    {"bookantiqua", 1, PdfFont_genericSerif},   {"palatino", 1, PdfFont_genericSerif},
    {"cambria", 1, PdfFont_genericSerif},       {"century", 1, PdfFont_genericSerif},
    {"bookman", 1, PdfFont_genericSerif},       {"minion", 1, PdfFont_genericSerif},
    {"baskerville", 0, PdfFont_genericSerif},   {"caslon", 0, PdfFont_genericSerif},
    {"constantia", 1, PdfFont_genericSerif},    {"utopia", 1, PdfFont_genericSerif},
    {"mincho", 0, PdfFont_genericSerif},        {"batang", 0, PdfFont_genericSerif},
    {"song", 0, PdfFont_genericSerif},          {"ming", 0, PdfFont_genericSerif},
    {"consolas", 1, PdfFont_genericFixed},      {"lucidaconsole", 1, PdfFont_genericFixed},
    {"monaco", 1, PdfFont_genericFixed},        {"mono", 0, PdfFont_genericFixed},
    {"typewriter", 0, PdfFont_genericFixed},    {"sans", 0, PdfFont_genericSans},
    {"gothic", 0, PdfFont_genericSans},         {"verdana", 1, PdfFont_genericSans},
    {"tahoma", 1, PdfFont_genericSans},         {"calibri", 1, PdfFont_genericSans},
    {"trebuchet", 1, PdfFont_genericSans},      {"segoe", 1, PdfFont_genericSans},
    {"myriad", 1, PdfFont_genericSans},         {"frutiger", 1, PdfFont_genericSans},
    {"univers", 1, PdfFont_genericSans},        {"futura", 1, PdfFont_genericSans},
    {"serif", 0, PdfFont_genericSerif},         {"roman", 0, PdfFont_genericSerif},
};

// The family key of a font name (subset prefix, style part and the
// suffixes "PSMT", "MT", "PS" and style words dropped) into key.
void familyKey(const char *start, size_t n, char *key, size_t size)
{
    fontKey(start, n, key, size);
    size_t length = std::strlen(key);
    static const char *const kSuffixes[] = {
        "psmt", "mt", "ps", "bolditalic", "boldoblique", "italic", "oblique", "bold", "regular"};
    for (bool again = true; again;) {
        again = false;
        for (const char *suffix : kSuffixes)
            if (keyEnds(key, &length, suffix))
                again = true;
    }
    key[length] = 0;
}

uint32_t genericOfKey(const char *key)
{
    for (const FamilyWord &w : kFamilyWords) {
        size_t n = std::strlen(w.word);
        if (w.prefix ? std::strncmp(key, w.word, n) == 0 : std::strstr(key, w.word) != nullptr)
            return w.generic;
    }
    return PdfFont_genericNone;
}

// The family that stands in for a font of its kind that the engine does
// not know by name: the office families, whose faces keep the standard
// widths; the PostScript names are kept for the standard fonts themselves.
const char *genericName(uint32_t generic)
{
    return generic == PdfFont_genericSerif   ? "Times New Roman"
           : generic == PdfFont_genericFixed ? "Courier New"
           : generic == PdfFont_genericSans  ? "Arial"
                                             : nullptr;
}

} // namespace

int Pdf_Font_nameFromBaseFont(const char *baseFont, PdfFontSel *sel, PdfNativeFont *native)
{
    if (native && native->engineFontMade) {
        char *n = copyString(native->faceName, std::strlen(native->faceName));
        if (!n)
            return Res_noMemory;
        Mem_free(sel->names);
        sel->names = n;
        sel->styleFlags = native->styleFlags;
        sel->weight = native->weight;
        sel->variant = native->variant;
        sel->style = native->style;
        return Res_ok;
    }
    char *names = nullptr;
    if (!baseFont) {
        names = copyString("Times-Roman", 11);
        if (!names)
            return Res_noMemory;
        Mem_free(sel->names);
        sel->names = names;
        return Res_ok;
    }
    const char *start = baseFont;
    if (const char *plus = std::strrchr(baseFont, '+'))
        start = plus + 1;
    const char *comma = std::strchr(start, ',');
    const char *end = comma ? comma : start + std::strlen(start);
    const char *dash = static_cast<const char *>(std::memchr(start, '-', size_t(end - start)));
    size_t familyLength = size_t(end - start);
    // The second name: the text before the dash; for a family the engine
    // does not know by that name (TimesNewRomanPSMT, Georgia, ...), the
    // engine's family of its kind; for a name that says nothing of its
    // kind, the kind the descriptor's flags gave.
    char key[PdfFont_nameLength];
    familyKey(start, dash ? size_t(dash - start) : familyLength, key, sizeof key);
    uint32_t generic = genericOfKey(key);
    if (generic == PdfFont_genericNone && native)
        generic = native->generic & PdfFont_genericMask;
    const char *second = nullptr;
    size_t secondLength = 0;
    if (dash) {
        second = start;
        secondLength = size_t(dash - start);
    }
    // The engine's own families keep their name.
    static const char *const kOwn[] = {"times", "helvetica", "courier", "arial"};
    bool own = false;
    for (const char *o : kOwn)
        own = own || std::strcmp(key, o) == 0;
    if (!own && genericName(generic)) {
        second = genericName(generic);
        secondLength = std::strlen(second);
    }
    // A narrow Arial goes to the narrow face of its family.
    if (!own && std::strncmp(key, "arialnarrow", 11) == 0) {
        second = "Arial Narrow";
        secondLength = std::strlen(second);
    }
    if (familyLength <= 1) {
        names = copyString("Times", 5);
    } else if (second) {
        names = static_cast<char *>(Mem_malloc(familyLength + secondLength + 2));
        if (names) {
            std::memcpy(names, start, familyLength);
            names[familyLength] = ',';
            std::memcpy(names + familyLength + 1, second, secondLength);
            names[familyLength + 1 + secondLength] = 0;
        }
    } else {
        names = copyString(start, familyLength);
    }
    if (!names)
        return Res_noMemory;
    Mem_free(sel->names);
    sel->names = names;
    const char *styleText = dash ? dash + 1 : comma ? comma + 1 : baseFont;
    size_t styleLength = std::strlen(styleText);
    uint32_t weight = weightClass(styleText, styleLength);
    uint32_t flags = 0x1000 + weight;
    sel->weight = PdfFont_keywordWeightBase + weight;
    sel->variant = PdfFont_keywordNormal;
    if (contains(styleText, styleLength, "SC") || contains(styleText, styleLength, "Caps")) {
        flags |= 0x30;
        sel->variant = PdfFont_keywordSmallCaps;
    }
    sel->style = PdfFont_keywordNormal;
    if (contains(styleText, styleLength, "Italic")) {
        flags |= 0x100;
        sel->style = PdfFont_keywordItalic;
    } else if (contains(styleText, styleLength, "Oblique") ||
               contains(styleText, styleLength, "Slanted")) {
        flags |= 0x200;
        sel->style = PdfFont_keywordOblique;
    }
    // The descriptor's flags stand in for style words the name lacks.
    if (native && (native->generic & PdfFont_flagItalic) && sel->style == PdfFont_keywordNormal) {
        flags |= 0x100;
        sel->style = PdfFont_keywordItalic;
    }
    if (native && (native->generic & PdfFont_flagBold) && weight < 6) {
        flags = (flags & ~0xFu) | 6u;
        sel->weight = PdfFont_keywordWeightBase + 6;
    }
    sel->styleFlags = flags;
    if (native) {
        native->styleFlags = flags;
        native->weight = sel->weight;
        native->variant = sel->variant;
        native->style = sel->style;
    }
    return Res_ok;
}

int Pdf_Font_readFlags(PdfDoc *doc, PdfObj *descriptor, PdfNativeFont *native)
{
    if (!descriptor || (descriptor->type != PdfObj_dict && descriptor->type != PdfObj_stream))
        return Res_ok;
    PdfObj *v = nullptr;
    int err = Pdf_Obj_dictGet(doc, "Flags", descriptor, &v);
    if (err || !v || v->type != PdfObj_int)
        return err;
    int32_t f = v->value.i;
    native->generic = (f & 1)   ? PdfFont_genericFixed
                      : (f & 2) ? PdfFont_genericSerif
                                : PdfFont_genericNone;
    if (f & 64)
        native->generic |= PdfFont_flagItalic;
    if (f & 0x40000)
        native->generic |= PdfFont_flagBold;
    return Res_ok;
}

namespace {

// The document's widths of a loaded font. Widths that cannot be read
// (a "W" group that is neither a list nor a range, a "Widths" entry that
// is no number) leave the font its substitute's or program's own advances
// and become the document's deferred error: the font still draws, and the
// rest of the page with it.
int applyWidthsOrKeep(PdfDoc *doc, PdfObj *dict, PdfFontSel *sel)
{
    int err = Pdf_Font_applyWidths(doc, dict, sel);
    if (err && err != Res_noMemory && err != Res_stopRequested) {
        Pdf_Doc_deferError(doc, err);
        err = Res_ok;
    }
    return err;
}

} // namespace

int Pdf_Font_loadSimple(PdfDoc *doc, PdfObj *dict, PdfFontSel *sel, uint32_t kind)
{
    PdfNativeFont *native = nullptr;
    int err = nativeNew(&native);
    if (!err && kind != 3)
        err = Pdf_Font_glyphNamesNew(&native->glyphNames);
    PdfObj *encoding = nullptr;
    const char *baseFont = nullptr;
    if (!err)
        err = Pdf_Obj_dictGet(doc, "Encoding", dict, &encoding);
    if (!err)
        err = readName(doc, dict, "BaseFont", &baseFont);
    // The embedded program, when there is one, draws the font; without
    // one a substitute does, whose Symbol and ZapfDingbats take their own
    // encodings. A multiple master font ("MMType1") that embeds its
    // Type 1 program draws with that program's default design: its own
    // glyphs, nearer the document than a substitute's.
    PdfObj *descriptor = nullptr;
    FontFace *trueType = nullptr; // the embedded TrueType program's face
    if (!err)
        err = Pdf_Obj_dictGet(doc, "FontDescriptor", dict, &descriptor);
    if (!err && kind != 3) {
        err = Pdf_FontProg_loadType1(doc, dict, descriptor, native);
    } else if (!err) {
        err = Pdf_FontProg_loadTrueType(doc, dict, descriptor, native, encoding != nullptr,
                                        &trueType);
        uint32_t symbolic = 0;
        if (!err && !native->engineFontMade && Pdf_Font_isSymbolicName(baseFont, &symbolic))
            native->encoding = symbolic;
    }
    if (!err)
        err = Pdf_Font_readFlags(doc, descriptor, native);
    // A damaged "Differences" element is left out of the encoding and
    // becomes the document's deferred error: the font still draws, and
    // the rest of the page with it.
    if (!err) {
        err = Pdf_Font_buildEncoding(doc, encoding, kind, baseFont, native);
        if (err == Res_pdfBadDifferences) {
            Pdf_Doc_deferError(doc, err);
            err = Res_ok;
        }
    }
    if (!err && trueType && native->drawsByCode)
        err = codesByGlyphNames(native, trueType);
    // Runs of a program without a Unicode character map, or of one whose
    // codes no encoding turns into characters, hold the font's own codes:
    // no face of characters may draw a code the program lacks.
    if (!err && trueType && (native->drawsByCode || native->encoding == PdfEnc_program))
        trueType->flags |= FontFace_drawsCodes;
    // A program's glyphs are keyed by the codes its encoding gives: a
    // ToUnicode map must not move them.
    if (!err)
        err = Pdf_Font_readToUnicode(doc, dict, &native->toUnicode);
    if (!err && !native->engineFontMade)
        err = applySimpleToUnicode(doc, dict, native, encoding != nullptr);
    else if (!err && trueType) {
        err = unnamedFromToUnicode(doc, dict, native);
        if (!err)
            err = Pdf_FontProg_hookToUnicode(doc, dict, native, trueType);
    }
    Font_faceRelease(trueType);
    if (err) {
        nativeRelease(native);
        return err;
    }
    err = attachNative(doc, dict, sel, native);
    if (!err)
        err = Pdf_Font_nameFromBaseFont(baseFont, sel, native);
    // The document's widths move the pen also when its own program draws
    // the glyphs: a subset program's advances need not be the widths the
    // text was set with.
    if (!err)
        err = applyWidthsOrKeep(doc, dict, sel);
    return err;
}

int Pdf_Font_loadType0(PdfDoc *doc, PdfObj *dict, PdfFontSel *sel)
{
    PdfObj *encoding = nullptr, *descendants = nullptr, *descendant = nullptr, *info = nullptr;
    int err = Pdf_Obj_dictGet(doc, "Encoding", dict, &encoding);
    if (!err)
        err = Pdf_Obj_dictGet(doc, "DescendantFonts", dict, &descendants);
    if (!err && descendants && descendants->type == PdfObj_array)
        err = Pdf_Obj_arrayGet(doc, 0, descendants, &descendant);
    if (!err && descendant && descendant->type == PdfObj_dict)
        err = Pdf_Obj_dictGet(doc, "CIDSystemInfo", descendant, &info);
    if (err)
        return err;
    CMapSysInfo sys{nullptr, nullptr, 0};
    PdfObj *v = nullptr;
    PdfString *registry = nullptr, *ordering = nullptr;
    if (info && info->type == PdfObj_dict) {
        if (!Pdf_Obj_dictGet(doc, "Registry", info, &v) && v && v->type == PdfObj_string)
            registry = v->value.str;
        if (!Pdf_Obj_dictGet(doc, "Ordering", info, &v) && v && v->type == PdfObj_string)
            ordering = v->value.str;
        if (!Pdf_Obj_dictGet(doc, "Supplement", info, &v) && v && v->type == PdfObj_int)
            sys.supplement = v->value.i;
        sys.registry =
            registry ? reinterpret_cast<const char *>(PdfString_bytes(registry)) : nullptr;
        sys.ordering =
            ordering ? reinterpret_cast<const char *>(PdfString_bytes(ordering)) : nullptr;
    }
    PdfNativeFont *native = nullptr;
    if ((err = nativeNew(&native)) != Res_ok)
        return err;
    uint8_t *block = nullptr;
    size_t size = 0;
    ByteStream *stream = nullptr;
    if (encoding && encoding->type == PdfObj_name) {
        PdfObj *toUnicode = nullptr;
        err = Pdf_Obj_dictGet(doc, "ToUnicode", dict, &toUnicode);
        if (!err && toUnicode && toUnicode->type == PdfObj_stream) {
            // A map whose data cannot be decoded counts as none, as for
            // simple fonts: the CMap still decodes the codes.
            err = Pdf_Stream_readToMemoryUpTo(doc, toUnicode, PdfFont_toUnicodeMaxBytes, &block,
                                              &size);
            if (err && err != Res_noMemory && err != Res_stopRequested)
                err = Res_ok; // nothing was kept
            else if (!err)
                err = Pdf_Stream_openMemory(block, size, &stream);
        }
        if (!err) {
            err = CMap_load(doc->context, &sys, encoding->value.name, stream, &native->cmap);
            // A CMap that cannot be had leaves the font to its name.
            if (err && err != Res_noMemory)
                err = Res_ok;
        }
    } else if (encoding && encoding->type == PdfObj_stream) {
        err = Pdf_Stream_loadCMap(doc, encoding, &sys, &native->cmap);
        if (err && err != Res_noMemory)
            err = Res_ok;
    }
    if (stream)
        ByteStream_close(stream);
    Mem_free(block);
    if (err) {
        nativeRelease(native);
        return err;
    }
    native->encoding = native->cmap ? PdfEnc_cmapSubstitute : PdfEnc_unsupported;
    // A Unicode CMap the engine lacks ("UniJIS-UTF16-H", "UniGB-UCS2-V"):
    // its codes are the characters themselves, in UTF-16.
    if (!native->cmap && encoding && encoding->type == PdfObj_name) {
        const char *name = encoding->value.name;
        native->utf16Codes = std::strncmp(name, "Uni", 3) == 0 &&
                             (std::strstr(name, "-UTF16-") || std::strstr(name, "-UCS2-"));
    }
    // Collections with a table of their own (CNS, GB, Japan, Korea).
    if (native->cmap) {
        const char *o = sys.ordering && sys.ordering[0] ? sys.ordering : native->cmap->ordering;
        native->collectionText = Pdf_Font_collectionOf(o);
        native->collection = native->collectionText != 0;
    }
    // The text of the codes: the font's map, and below it the collection
    // table a "usecmap" of that map names.
    err = Pdf_Font_readToUnicode(doc, dict, &native->toUnicode);
    // A "ToUnicode" that names an identity CMap instead of holding one says
    // the two-byte codes are the characters' own values.
    PdfObj *toUnicodeName = nullptr;
    if (!err && !native->toUnicode)
        err = Pdf_Obj_dictGet(doc, "ToUnicode", dict, &toUnicodeName);
    if (!err && toUnicodeName && toUnicodeName->type == PdfObj_name &&
        std::strncmp(toUnicodeName->value.name, "Identity-", 9) == 0)
        native->utf16Codes = 1;
    if (!err && native->toUnicode && native->cmap && !native->cmap->toUnicode &&
        std::strncmp(native->toUnicode->useName, "Adobe-", 6) == 0)
        err = CMap_loadCollectionUnicode(doc->context, native->toUnicode->useName + 6,
                                         &native->cmap->toUnicode);
    if (!err && native->cmap && native->cmap->toUnicode && native->toUnicode &&
        std::strncmp(native->toUnicode->useName, "Adobe-", 6) == 0) {
        native->collection = 1;
        if (!native->collectionText)
            native->collectionText = Pdf_Font_collectionOf(native->toUnicode->useName + 6);
    }
    if (err && err != Res_noMemory)
        err = Res_ok;
    if (err) {
        nativeRelease(native);
        return err;
    }
    // The descendant's program draws the glyphs by CID + 1.
    if (native->cmap && descendant && descendant->type == PdfObj_dict)
        err = Pdf_FontProg_loadComposite(doc, descendant, native);
    if (err) {
        nativeRelease(native);
        return err;
    }
    const char *baseFont = nullptr;
    err = readName(doc, dict, "BaseFont", &baseFont);
    PdfObj *descriptor = nullptr;
    if (!err && descendant && descendant->type == PdfObj_dict)
        err = Pdf_Obj_dictGet(doc, "FontDescriptor", descendant, &descriptor);
    if (!err)
        err = Pdf_Font_readFlags(doc, descriptor, native);
    if (err) {
        nativeRelease(native);
        return err;
    }
    err = attachNative(doc, dict, sel, native);
    if (!err)
        err = Pdf_Font_nameFromBaseFont(baseFont, sel, native);
    // As for simple fonts, "W" and "DW" move the pen also over the
    // descendant's own program.
    if (!err && native->encoding != PdfEnc_unsupported)
        err = applyWidthsOrKeep(doc, dict, sel);
    return err;
}

int Pdf_Font_applyWidths(PdfDoc *doc, PdfObj *dict, PdfFontSel *sel)
{
    PdfNativeFont *native = sel->native;
    if (!native)
        return Res_ok;
    Widths w{};
    w.exact = native->engineFontMade != 0;
    int err = Res_ok;
    // An embedded CIDFont whose CMap decodes to characters of a character
    // set holds no CIDs in its runs: its program keeps its advances.
    if (native->encoding == PdfEnc_cmapEmbedded && (!native->cmap || native->cmap->kind != -1))
        return Res_ok;
    if (native->encoding == PdfEnc_cmapSubstitute || native->encoding == PdfEnc_cmapEmbedded) {
        PdfObj *descendants = nullptr, *descendant = nullptr;
        err = Pdf_Obj_dictGet(doc, "DescendantFonts", dict, &descendants);
        if (!err && descendants && descendants->type == PdfObj_array)
            err = Pdf_Obj_arrayGet(doc, 0, descendants, &descendant);
        if (!err && descendant && descendant->type == PdfObj_dict)
            err = compositeWidths(doc, descendant, native, &w);
    } else {
        err = simpleWidths(doc, dict, native, &w);
    }
    // Over the document's own program, widths that are all 0 say nothing
    // usable: the program keeps its advances rather than piling every
    // glyph on the first.
    if (!err && native->engineFontMade && !usableOverProgram(&w)) {
        w.count = 0;
        w.hasDefault = 0;
        w.aliasCount = 0;
    }
    // The face leaves entries of 0 out, which would measure those codes
    // with the default: a code the document makes 0 wide (a mark drawn
    // over its neighbour) keeps the smallest advance instead.
    if (!err && w.hasDefault && w.defaultEntry.advance)
        for (uint32_t i = 0; i < w.count; i++)
            if (!w.entries[i].advance)
                w.entries[i].advance = 1;
    if (!err)
        err = makeWidthFace(doc, sel, &w);
    Mem_free(w.entries);
    return err;
}

int Pdf_Font_select(PdfDoc *doc, PdfObj *dict, PdfFontSel **out)
{
    return Pdf_Font_selectRemembered(doc, dict, nullptr, out);
}

namespace {

// The memo's list for sel's loaded font, names and style, or null.
FontList *rememberedList(const PdfFontMemo *memo, const PdfFontSel *sel)
{
    if (!memo || !sel->native)
        return nullptr;
    for (const auto &e : memo->entry)
        if (e.fonts && e.native == sel->native && e.styleFlags == sel->styleFlags &&
            std::strcmp(e.names, sel->names) == 0)
            return e.fonts;
    return nullptr;
}

// Keeps a reference on sel's new list in the memo, in place of its oldest
// entry. Nothing is kept when memory for the names runs out.
void rememberList(PdfDoc *doc, PdfFontMemo *memo, const PdfFontSel *sel)
{
    if (!memo || !sel->native || !sel->fonts)
        return;
    size_t n = std::strlen(sel->names);
    char *names = static_cast<char *>(Mem_malloc(n + 1));
    if (!names)
        return;
    std::memcpy(names, sel->names, n + 1);
    auto &e = memo->entry[memo->next];
    memo->next = (memo->next + 1) % PdfFontMemo_entries;
    Font_listRelease(e.fonts);
    Mem_free(e.names);
    nativeRelease(e.native);
    sel->native->refs++;
    e.native = sel->native;
    e.names = names;
    e.styleFlags = sel->styleFlags;
    Font_listRetain(instanceOf(doc), &e.fonts, sel->fonts);
}

} // namespace

void Pdf_FontMemo_clear(PdfFontMemo *memo)
{
    for (auto &e : memo->entry) {
        Font_listRelease(e.fonts);
        Mem_free(e.names);
        nativeRelease(e.native);
        e = {};
    }
    memo->next = 0;
}

int Pdf_Font_selectRemembered(PdfDoc *doc, PdfObj *dict, PdfFontMemo *memo, PdfFontSel **out)
{
    *out = nullptr;
    if (!dict || (dict->type != PdfObj_dict && dict->type != PdfObj_stream))
        return Res_pdfNotDict;
    PdfFontSel *sel = static_cast<PdfFontSel *>(Mem_calloc(1, sizeof(PdfFontSel)));
    if (!sel)
        return Res_noMemory;
    sel->styleFlags = PdfFont_styleInitial;
    sel->weight = sel->variant = sel->style = PdfFont_keywordNormal;
    int err = Res_ok;
    if (PdfNativeFont *cached = cachedNative(dict)) {
        cached->refs++;
        sel->native = cached;
        const char *baseFont = nullptr;
        err = readName(doc, dict, "BaseFont", &baseFont);
        if (!err)
            err = Pdf_Font_nameFromBaseFont(baseFont, sel, cached);
    } else {
        const char *subtype = nullptr;
        PdfObj *st = nullptr;
        err = Pdf_Obj_dictGet(doc, "Subtype", dict, &st);
        if (!err)
            err = Pdf_Obj_getName(doc, st, &subtype);
        if (!err) {
            if (std::strcmp(subtype, "Type0") == 0) {
                err = Pdf_Font_loadType0(doc, dict, sel);
            } else if (std::strcmp(subtype, "Type1") == 0) {
                err = Pdf_Font_loadSimple(doc, dict, sel, 1);
            } else if (std::strcmp(subtype, "MMType1") == 0) {
                err = Pdf_Font_loadSimple(doc, dict, sel, 2);
            } else if (std::strcmp(subtype, "TrueType") == 0) {
                err = Pdf_Font_loadSimple(doc, dict, sel, 3);
            } else if (std::strcmp(subtype, "Type3") == 0) {
                err = Pdf_Font_loadType3(doc, dict, sel);
            } else {
                Pdf_Doc_deferError(doc, Res_pdfFontSubtype);
                const char *baseFont = nullptr;
                err = readName(doc, dict, "BaseFont", &baseFont);
                if (!err)
                    err = Pdf_Font_nameFromBaseFont(baseFont, sel, nullptr);
            }
        }
        if (!err && sel->native && sel->native->engineFontMade)
            Pdf_Obj_pin(dict);
    }
    if (!err && sel->names) {
        if (FontList *known = rememberedList(memo, sel)) {
            Font_listRetain(instanceOf(doc), &sel->fonts, known);
        } else {
            err = makeList(doc, sel->names, sel->styleFlags, &sel->fonts);
            if (!err)
                rememberList(doc, memo, sel);
        }
    }
    if (err) {
        Pdf_Font_release(sel);
        return err;
    }
    *out = sel;
    return Res_ok;
}

void Pdf_Font_release(PdfFontSel *sel)
{
    if (!sel)
        return;
    Font_listRelease(sel->fonts);
    Mem_free(sel->names);
    nativeRelease(sel->native);
    Mem_free(sel);
}

int Pdf_Font_measureWidth(PdfFontSel *sel, float size, float charSpacing, float wordSpacing,
                          const char16_t *chars, uint32_t count, int64_t *width)
{
    *width = 0;
    double s = double(size) * 4718592.0;
    if (!(s >= 1.0) || !chars || !count)
        return Res_ok;
    int32_t sizeFixed = s >= 2147483647.0 ? INT32_MAX : int32_t(s);
    auto fixed = [](float v) {
        double d = double(v) * 65536.0;
        return d >= 2147483647.0 ? INT32_MAX : d <= -2147483648.0 ? INT32_MIN : int32_t(d);
    };
    Rect r{};
    int err = TextRun_measureFit(sel ? sel->fonts : nullptr, sizeFixed,
                                 TextStyle_skipMissing | TextStyle_noKerning, nullptr, chars, count,
                                 fixed(charSpacing), fixed(wordSpacing), 0x7FFFFFFF, nullptr, &r);
    if (!err)
        *width = r.x1;
    return err;
}
