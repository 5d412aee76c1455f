// The CFF reader of embedded font programs: opens a program's INDEXes,
// reads its Top DICT, Private DICTs, charset and FDSelect through the CFF
// tables of the font engine, and adds every glyph's outline to a new
// engine font.
#include "pdf/resources/pdfcff.h"

#include <cstring>

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/stream/bytestream.h"
#include "fonts/docfonts.h"
#include "fonts/embeddedfont.h"
#include "fonts/pdfcmap.h"
#include "graphics/glyphpath.h"
#include "pdf/pdf.h"

namespace {

// The result of a read or seek that failed with rc: one that found the
// stream in error has already taken its status into rc, which is kept;
// one that found the data ended gives the stream's status when it has one
// still, else code.
int streamFailure(ByteStream *s, int rc, int code)
{
    if (rc != Res_byteStreamEnded)
        return rc;
    int st = ByteStream_takeStatus(s);
    return st ? st : code;
}

// Loads a Top DICT or font dictionary. An INDEX it names whose data runs
// past the end of the program (a program cut short in its last
// charstring, say) holds entries that cannot be read.
int loadDict(CffTopDict *dict)
{
    int rc = CffTopDict_load(dict);
    return rc == Cff_indexBeyondLimit ? int(PdfCff_readFailed) : rc;
}

int openIndex(PdfCffProgram *p, CffIndex *x, uint64_t start)
{
    Cff_indexInit(x, p->source, start, ByteStream_getLength(p->source));
    return Cff_indexOpen(x);
}

// Numbers and operators that the charstrings of one font may read in all,
// subroutines included. A real glyph reads a few hundred, so the largest
// fonts stay far below it; glyphs that each run a subroutine bomb up to
// the interpreter's bound for one glyph would otherwise take minutes.
constexpr uint64_t kFontTokens = uint64_t(1) << 28;

// FDSelect names a font dictionary in one byte: records past this many are
// never chosen for a glyph, and their local subroutines are not loaded.
constexpr uint32_t kSelectableFds = 256;

// The Private DICT bytes that the font dictionaries of a program may parse
// together beyond the program's own length. Dictionaries that each have a
// Private DICT of their own read no more than the program holds; some
// share one, which is parsed once for each of them, and a real font's few
// hundred dictionaries of a few hundred bytes each stay far below this.
// Thousands of dictionaries each naming one Private DICT of a megabyte
// would otherwise parse it thousands of times.
constexpr uint64_t kSharedPrivateBytes = uint64_t(1) << 20;

void freePrivates(PdfCffPrivate *privs, uint32_t count)
{
    for (uint32_t i = 0; privs && i < count; i++) {
        if (!privs[i].sharedSubrs)
            FontFile_freeEntryArray(privs[i].localSubrs, &privs[i].localCount);
        CffTopDict_destroy(privs[i].fontDict);
    }
    Mem_free(privs);
}

// The Subrs INDEX of a private record's dictionary, or null.
const CffIndex *subrsOf(const CffTopDict *top, const PdfCffPrivate *rec)
{
    return CffPrivate_subrs(CffTopDict_private(rec->fontDict ? rec->fontDict : top));
}

// The private record of a dictionary: its widths, local subroutines and
// the program's global ones. Records that name one Subrs INDEX share one
// copy of it, and the copies made for a font hold no more bytes than the
// program (*room counts down what is left): font dictionaries whose
// subroutines overlap would otherwise copy the same bytes once each.
int makePrivate(PdfCffProgram *p, const CffTopDict *top, CffTopDict *own, PdfCffPrivate *privs,
                uint32_t i, uint64_t *room)
{
    PdfCffPrivate *out = &privs[i];
    out->fontDict = own;
    const CffPrivateDict *priv = CffTopDict_private(own ? own : top);
    CffPrivate_widths(priv, &out->context.defaultWidthX, &out->context.nominalWidthX);
    std::memcpy(out->context.matrix, CffTopDict_matrix(top), sizeof out->context.matrix);
    out->context.globalSubrs = p->globalSubrs;
    out->context.globalCount = p->globalCount;
    int rc = Res_ok;
    const CffIndex *subrs = i < kSelectableFds ? CffPrivate_subrs(priv) : nullptr;
    for (uint32_t j = 0; subrs && j < i; j++) {
        const CffIndex *other = subrsOf(top, &privs[j]);
        if (other && other->start == subrs->start) {
            out->localSubrs = privs[j].localSubrs;
            out->localCount = privs[j].localCount;
            out->sharedSubrs = 1;
            subrs = nullptr;
        }
    }
    if (subrs) {
        uint64_t bytes = Cff_indexEnd(subrs) - subrs->start;
        if (bytes > *room)
            return PdfCff_readFailed;
        *room -= bytes;
        rc = Pdf_Cff_loadIndexEntries(p->source, subrs, &out->localSubrs, &out->localCount);
    }
    out->context.localSubrs = out->localSubrs;
    out->context.localCount = out->localCount;
    return rc;
}

// The private records of a font: one for a name-keyed font, one per
// FDArray entry for a CID-keyed one.
int loadPrivates(PdfCffProgram *p, const CffTopDict *top, bool cidKeyed, PdfCffPrivate **out,
                 uint32_t *count)
{
    *out = nullptr;
    *count = 0;
    const CffIndex *fdArray = cidKeyed ? CffTopDict_fdArray(top) : nullptr;
    uint32_t n = fdArray ? Cff_indexCount(fdArray) : 1;
    if (cidKeyed && !n)
        return PdfCff_fdNoPrivate;
    if (!cidKeyed && !CffTopDict_private(top))
        return PdfCff_noPrivate;
    PdfCffPrivate *privs = static_cast<PdfCffPrivate *>(Mem_calloc(n, sizeof(PdfCffPrivate)));
    if (!privs)
        return Res_noMemory;
    uint64_t room = ByteStream_getLength(p->source);
    uint64_t privateRoom = room + kSharedPrivateBytes;
    int rc = Res_ok;
    for (uint32_t i = 0; !rc && i < n; i++) {
        CffTopDict *own = nullptr;
        if (fdArray) {
            uint64_t a = 0, b = 0;
            rc = Cff_indexEntryRange(fdArray, i, &a, &b);
            if (!rc)
                rc = CffTopDict_create(p->source, a, b, &own);
            if (!rc) {
                rc = CffTopDict_loadFontDict(own, &privateRoom);
                if (rc == Cff_indexBeyondLimit)
                    rc = PdfCff_readFailed;
                if (!rc && !CffTopDict_private(own))
                    rc = PdfCff_fdNoPrivate;
                if (rc) {
                    CffTopDict_destroy(own);
                    own = nullptr;
                }
            }
        }
        if (!rc)
            rc = makePrivate(p, top, own, privs, i, &room);
    }
    if (rc) {
        freePrivates(privs, n);
        return rc;
    }
    *out = privs;
    *count = n;
    return Res_ok;
}

const PdfCffPrivate *privateOf(const CffTopDict *top, const PdfCffPrivate *privs, uint32_t count,
                               uint32_t glyph)
{
    uint8_t fd = 0;
    const CffFdSelect *sel = CffTopDict_fdSelect(top);
    if (count > 1 && sel && CffFdSelect_get(sel, glyph, &fd) == Res_ok && fd < count)
        return &privs[fd];
    return &privs[0];
}

// The key of glyph i.
int glyphKey(PdfCffProgram *p, const CffTopDict *top, bool cidKeyed, uint32_t i,
             PdfGlyphNameList *names, const uint16_t *cidUnicode, uint32_t mode, uint16_t *key)
{
    *key = 0;
    if (!cidKeyed && mode == PdfCff_modeCid) {
        if (p->glyphKeys)
            *key = i < p->glyphKeyCount ? p->glyphKeys[i] : 0;
        else
            *key = uint16_t(i + 1 > 65535 ? 65535 : i + 1);
        return Res_ok;
    }
    uint16_t id = 0;
    int rc = CffCharset_get(CffTopDict_charset(top), i, &id);
    if (rc)
        return rc;
    if (cidKeyed) {
        uint32_t k = uint32_t(id) + 1 > 65535 ? 65535 : uint32_t(id) + 1;
        *key = mode == PdfCff_modeCode && cidUnicode ? CMap_mapCode(cidUnicode, k) : uint16_t(k);
        return Res_ok;
    }
    if (mode == PdfCff_modeSid) {
        *key = id;
        return Res_ok;
    }
    if (id < Cff_standardStringCount) {
        *key = Cff_standardStringCodes[id];
        return Res_ok;
    }
    if (!names)
        return PdfCff_noGlyphNames;
    char *name = nullptr;
    rc = Pdf_Cff_stringForSid(p, id, &name);
    if (!rc)
        rc = Pdf_Font_glyphNameToCode(names, name, 1, key);
    Mem_free(name);
    return rc;
}

} // namespace

int Pdf_Cff_loadIndexEntries(ByteStream *source, const CffIndex *x, FontFileEntry **entries,
                             uint32_t *count)
{
    CffIndex fromSource = *x;
    fromSource.stream = source;
    return Cff_indexReadAll(&fromSource, PdfCff_readFailed, entries, count);
}

int Pdf_Cff_open(ByteStream *source, PdfCffProgram **out)
{
    *out = nullptr;
    PdfCffProgram *p = static_cast<PdfCffProgram *>(Mem_calloc(1, sizeof(PdfCffProgram)));
    if (!p)
        return Res_noMemory;
    p->source = source;
    uint8_t headerSize = 0, offSize = 0;
    int rc = ByteStream_seek(source, 2);
    if (rc == Res_ok)
        rc = ByteStream_readByte(source, &headerSize);
    if (rc == Res_ok)
        rc = ByteStream_readByte(source, &offSize);
    if (rc != Res_ok)
        rc = streamFailure(source, rc, PdfCff_dataEnded);
    p->offSize = offSize;
    if (!rc)
        rc = openIndex(p, &p->names, headerSize);
    if (!rc)
        rc = openIndex(p, &p->topDicts, Cff_indexEnd(&p->names));
    if (!rc)
        rc = openIndex(p, &p->strings, Cff_indexEnd(&p->topDicts));
    if (!rc)
        rc = openIndex(p, &p->globalSubrIndex, Cff_indexEnd(&p->strings));
    if (!rc)
        rc =
            Pdf_Cff_loadIndexEntries(source, &p->globalSubrIndex, &p->globalSubrs, &p->globalCount);
    if (rc) {
        Pdf_Cff_close(p);
        return rc;
    }
    *out = p;
    return Res_ok;
}

void Pdf_Cff_close(PdfCffProgram *p)
{
    if (!p)
        return;
    FontFile_freeEntryArray(p->globalSubrs, &p->globalCount);
    for (uint32_t i = 0; p->nameList && i < p->nameCount; i++)
        Mem_free(p->nameList[i]);
    Mem_free(p->nameList);
    Mem_free(p);
}

int Pdf_Cff_loadNames(PdfCffProgram *p, char ***names, uint32_t *count)
{
    *names = nullptr;
    *count = 0;
    if (!p->nameList && Cff_indexCount(&p->names)) {
        FontFileEntry *entries = nullptr;
        uint32_t n = 0;
        int rc = Pdf_Cff_loadIndexEntries(p->source, &p->names, &entries, &n);
        if (rc)
            return rc;
        p->nameList = static_cast<char **>(Mem_calloc(n, sizeof(char *)));
        for (uint32_t i = 0; p->nameList && i < n; i++) {
            p->nameList[i] = static_cast<char *>(Mem_malloc(entries[i].length + 1));
            if (!p->nameList[i]) {
                for (uint32_t k = 0; k < i; k++)
                    Mem_free(p->nameList[k]);
                Mem_free(p->nameList);
                p->nameList = nullptr;
                break;
            }
            if (entries[i].length)
                std::memcpy(p->nameList[i], entries[i].data, entries[i].length);
            p->nameList[i][entries[i].length] = 0;
        }
        FontFile_freeEntryArray(entries, &n);
        if (!p->nameList)
            return Res_noMemory;
        p->nameCount = Cff_indexCount(&p->names);
    }
    *names = p->nameList;
    *count = p->nameCount;
    return Res_ok;
}

int Pdf_Cff_stringForSid(PdfCffProgram *p, uint32_t sid, char **out)
{
    return Cff_readString(&p->strings, p->source, sid, out);
}

int Pdf_Cff_addGlyph(uint16_t key, const uint8_t *charstring, uint32_t length,
                     const PdfCffPrivate *priv, EmbeddedFont *font)
{
    GlyphPath *outline = nullptr;
    int rc = GlyphPath_create(&outline, GlyphPath_kindCodes);
    if (rc)
        return rc;
    int32_t sb = 0, advance = 0;
    rc = Type2_buildGlyph(font, outline, charstring, length, &priv->context, &sb, &advance);
    if (!rc)
        rc = GlyphPath_finish(outline);
    if (rc) {
        GlyphPath_destroy(outline);
        return rc;
    }
    return EmbeddedFont_addGlyph(font, key, outline, sb, advance);
}

int Pdf_Cff_buildFont(EngineContext *context, PdfCffProgram *p, uint32_t fontIndex,
                      PdfGlyphNameList *names, EmbeddedFont **font, uint16_t **encoding,
                      uint32_t mode)
{
    *font = nullptr;
    if (encoding)
        *encoding = nullptr;
    char **fontNames = nullptr;
    uint32_t nameCount = 0;
    int rc = Pdf_Cff_loadNames(p, &fontNames, &nameCount);
    if (rc)
        return rc;
    const char *faceName = fontIndex < nameCount ? fontNames[fontIndex] : "";
    uint64_t a = 0, b = 0;
    CffTopDict *top = nullptr;
    rc = Cff_indexEntryRange(&p->topDicts, fontIndex, &a, &b);
    if (!rc)
        rc = CffTopDict_create(p->source, a, b, &top);
    if (!rc)
        rc = loadDict(top);
    const CffIndex *charStrings = rc ? nullptr : CffTopDict_charStrings(top);
    if (!rc && !charStrings)
        rc = PdfCff_noCharStrings;
    if (!rc && !CffTopDict_charset(top))
        rc = PdfCff_noCharset;
    bool cidKeyed = !rc && CffTopDict_ros(top);
    uint16_t *cidUnicode = nullptr;
    if (!rc && cidKeyed && mode == PdfCff_modeCode) {
        // The collection's Unicode values key the glyphs.
        char *ordering = nullptr;
        if (Pdf_Cff_stringForSid(p, uint32_t(CffTopDict_ros(top)->ordering), &ordering) == Res_ok)
            rc = CMap_loadCollectionUnicode(context, ordering, &cidUnicode);
        Mem_free(ordering);
        if (rc && rc != Res_noMemory)
            rc = Res_ok;
    }
    PdfCffPrivate *privs = nullptr;
    uint32_t privCount = 0;
    if (!rc)
        rc = loadPrivates(p, top, cidKeyed, &privs, &privCount);
    uint64_t tokensLeft = kFontTokens;
    for (uint32_t k = 0; k < privCount; k++)
        privs[k].context.fontTokens = &tokensLeft;
    EmbeddedFont *f = nullptr;
    if (!rc)
        rc = EmbeddedFont_create(context, faceName, CffTopDict_units(top), 0, &f);
    // The font's defaults come from glyph 0's private record.
    if (!rc)
        rc = EmbFont_setDefaults(f, 0, &privateOf(top, privs, privCount, 0)->context);
    uint8_t *data = nullptr;
    uint32_t capacity = 0;
    uint32_t glyphs = rc ? 0 : Cff_indexCount(charStrings);
    // Glyph 0, ".notdef", replaces the font's default glyph 0: it is what
    // codes the program has no glyph for draw (most often nothing).
    for (uint32_t i = 0; !rc && i < glyphs; i++) {
        uint64_t s = 0, e = 0;
        rc = Cff_indexEntryRange(charStrings, i, &s, &e);
        if (rc == Cff_indexBadEntry) {
            rc = Res_ok; // an empty charstring draws nothing
            continue;
        }
        if (rc)
            break;
        uint32_t length = uint32_t(e - s);
        if (length > capacity) {
            Mem_free(data);
            data = static_cast<uint8_t *>(Mem_malloc(length));
            capacity = data ? length : 0;
            if (!data) {
                rc = Res_noMemory;
                break;
            }
        }
        rc = ByteStream_seek(p->source, s);
        if (rc == Res_ok)
            rc = ByteStream_readExact(p->source, data, length);
        if (rc != Res_ok) {
            rc = streamFailure(p->source, rc, PdfCff_readFailed);
            break;
        }
        if (i == 0) {
            // A .notdef that cannot be drawn leaves the default glyph.
            rc = Pdf_Cff_addGlyph(0, data, length, privateOf(top, privs, privCount, 0), f);
            if (rc != Res_noMemory)
                rc = Res_ok;
            continue;
        }
        uint16_t key = 0;
        rc = glyphKey(p, top, cidKeyed, i, names, cidUnicode, mode, &key);
        if (!rc && key) {
            rc = Pdf_Cff_addGlyph(key, data, length, privateOf(top, privs, privCount, i), f);
            // A charstring that cannot be interpreted leaves its glyph out:
            // the rest of the program still draws (a substitute would change
            // every glyph for the fault of one).
            if (rc >= Type2_tooFewArguments && rc <= Type2_badCharstring)
                rc = Res_ok;
        }
        // Once the font's charstrings have read all they may, the font
        // fails (it is substituted) rather than keep a few of its glyphs.
        if (!rc && !tokensLeft)
            rc = Type2_badCharstring;
    }
    Mem_free(data);
    Mem_free(cidUnicode);
    uint16_t *table = nullptr;
    if (!rc && !cidKeyed && encoding && mode != PdfCff_modeCid)
        rc = Cff_buildCodeTable(top, &p->strings, names, &table);
    if (!rc)
        rc = FontEngine_registerEmbedded(context, f);
    freePrivates(privs, privCount);
    CffTopDict_destroy(top);
    if (rc) {
        Mem_free(table);
        EmbeddedFont_release(f);
        return rc;
    }
    if (encoding)
        *encoding = table;
    *font = f;
    return Res_ok;
}
