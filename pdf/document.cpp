// Opening a PDF file: the header, the tail, the classic cross-reference
// sections with their trailers, the security handler and the catalogue;
// the object store's flushes; closing; and the page loop of a translation.
//
// Offsets in the file count from the "%" of its header (the base offset):
// files with a preamble before "%PDF-" state their offsets that way. The
// cross-reference sections are read newest first, so that the entries of
// an incremental update come before the ones they replace; a "Prev" that
// leads back to a section already read ends the chain instead of looping.
#include "pdf/document.h"
#include "graphics/path.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/config/config.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "core/stream/bytestream.h"
#include "core/text/fmt.h"
#include "core/text/strtable.h"
#include "document/edr/doc.h"
#include "document/edr/loadprogress.h"
#include "document/edr/node.h"
#include "pdf/interp.h"
#include "pdf/xobject.h"
#include "pdf/lexer.h"
#include "pdf/page.h"
#include "pdf/security.h"
#include "pdf/xrefstream.h"
#include "platform/api/engine.h"
#include "platform/api/request.h"
#include "platform/vfs/vfs.h"
#include "platform/vfs/vfsbytestream.h"

// The entries of the subsection list in an open-addressed table keyed by
// object number. Entries go in in list order, so that the probe from a
// number's home slot meets that number's entries newest section first, as
// a walk of the list would: each later entry of a number lands beyond the
// earlier ones, slots never being emptied.
struct PdfXrefIndex {
    PdfXrefEntry **slots;
    size_t mask; // slot count - 1 (a power of two)
    size_t used;
    PdfXrefSubsection *head; // the list the index was made for
    PdfXrefSubsection *last; // the last subsection entered
};

namespace {

// Whether the index has entered subsection from (or one after it).
bool xrefIndexEntered(const PdfDoc *doc, const PdfXrefSubsection *from)
{
    const PdfXrefIndex *x = doc->xrefIndex;
    for (const PdfXrefSubsection *s = from; x && x->last && s; s = s->next) {
        if (s == x->last)
            return true;
    }
    return false;
}

bool isWhite(int c)
{
    return c == 9 || c == 10 || c == 11 || c == 12 || c == 13 || c == 32;
}

bool isDigit(int c)
{
    return c >= '0' && c <= '9';
}

// Reads up to n bytes at the absolute position into buffer; *got is what
// came.
int readAt(PdfDoc *doc, uint64_t position, uint8_t *buffer, size_t n, size_t *got)
{
    PdfLexer *lx = doc->lexer;
    uint64_t base = lx->base;
    lx->base = 0;
    int err = Pdf_Lex_seek(lx, position);
    lx->base = base;
    if (err != Res_ok)
        return err;
    size_t left = n;
    err = Pdf_Lex_readRaw(lx, &left, buffer);
    *got = n - left;
    if (err == Res_byteStreamEnded)
        err = Res_ok;
    return err;
}

// Matches pattern at buffer[*at] after white space ("*" skips up to the
// next pattern character); *at moves past the match.
bool matchAt(const uint8_t *b, size_t n, size_t *at, const char *pattern)
{
    size_t i = *at;
    while (i < n && isWhite(b[i]))
        i++;
    for (const char *p = pattern; *p; p++) {
        if (*p == '*') {
            while (i < n && b[i] != uint8_t(p[1]))
                i++;
            continue;
        }
        if (i >= n || b[i] != uint8_t(*p))
            return false;
        i++;
    }
    *at = i;
    return true;
}

// The header: "%PDF-" or "%!PS-Adobe-...PDF-" with its "%" in the first
// 1032 bytes, then the version as a real number. Sets the base offset.
int readHeader(PdfDoc *doc)
{
    constexpr size_t room = PdfDoc_headerScan + 64;
    uint8_t *b = static_cast<uint8_t *>(Mem_malloc(room));
    if (!b)
        return Res_noMemory;
    size_t n = 0;
    int err = readAt(doc, 0, b, room, &n);
    size_t start = 0, after = 0;
    bool found = false;
    for (size_t i = 0; err == Res_ok && !found && i < std::min<size_t>(n, PdfDoc_headerScan); i++) {
        if (b[i] != '%')
            continue;
        after = i + 1;
        if (matchAt(b, n, &after, "PDF-") || matchAt(b, n, &after, "!PS-Adobe-*PDF-")) {
            start = i;
            found = true;
        }
    }
    Mem_free(b);
    if (err != Res_ok)
        return err;
    if (!found)
        return Res_pdfNoHeader;
    err = Pdf_Lex_seek(doc->lexer, after);
    PdfObj *version = nullptr;
    if (err == Res_ok)
        err = Pdf_Obj_parse(doc, doc->lexer, &version);
    if (err == Res_ok && (!version || version->type != PdfObj_real))
        err = Res_pdfSyntax;
    if (err == Res_ok)
        doc->version = version->value.f;
    Pdf_Obj_release(doc, version);
    Pdf_Lex_setBase(doc->lexer, start);
    return err;
}

// The tail, read backwards from the end: "%%EOF", the offset's digits and
// "startxref", all in the last 1032 bytes. *offset is the number after
// "startxref".
int readTail(PdfDoc *doc, uint64_t *offset)
{
    uint64_t length = ByteStream_getLength(doc->stream);
    size_t n = size_t(std::min<uint64_t>(length, PdfDoc_tailScan));
    uint64_t from = length - n;
    uint8_t *b = static_cast<uint8_t *>(Mem_malloc(n ? n : 1));
    if (!b)
        return Res_noMemory;
    size_t got = 0;
    int err = readAt(doc, from, b, n, &got);
    if (err != Res_ok) {
        Mem_free(b);
        return err;
    }
    static constexpr char eof[] = "%%EOF";
    static constexpr char keyword[] = "startxref";
    constexpr size_t eofLast = sizeof eof - 2, keyLast = sizeof keyword - 2;
    ptrdiff_t i = ptrdiff_t(got) - 1;
    size_t k = eofLast;
    for (; i >= 0; i--) {
        if (b[i] == uint8_t(eof[k])) {
            if (k-- == 0)
                break;
        } else {
            k = eofLast;
            if (b[i] == uint8_t(eof[k]))
                k--;
        }
    }
    bool ok = i >= 0;
    for (i--; ok && i >= 0 && isWhite(b[i]);)
        i--;
    while (ok && i >= 0 && isDigit(b[i]))
        i--;
    while (ok && i >= 0 && isWhite(b[i]))
        i--;
    for (size_t j = 0; ok && j <= keyLast; j++, i--)
        ok = i >= 0 && b[i] == uint8_t(keyword[keyLast - j]);
    Mem_free(b);
    if (!ok)
        return Res_pdfNoTail;
    uint64_t at = from + uint64_t(i + 1);
    PdfLexer *lx = doc->lexer;
    err = Pdf_Lex_seek(lx, at - lx->base);
    if (err == Res_ok)
        err = Pdf_Lex_expect(lx, "startxref");
    int64_t v = 0;
    if (err == Res_ok)
        err = Pdf_Lex_readInt(lx, &v);
    if (err == Res_ok && (v < 0 || v == INT64_MAX))
        err = Res_pdfSyntax;
    *offset = uint64_t(v);
    return err;
}

// "trailer" and the dictionary after it.
int readTrailer(PdfDoc *doc, PdfObj **out)
{
    *out = nullptr;
    int err = Pdf_Lex_expect(doc->lexer, "trailer");
    if (err != Res_ok)
        return err == Res_pdfSyntax ? err : int(Res_pdfSyntax);
    err = Pdf_Obj_parse(doc, doc->lexer, out);
    if (err == Res_ok && (!*out || (*out)->type != PdfObj_dict)) {
        Pdf_Obj_release(doc, *out);
        *out = nullptr;
        err = Res_pdfSyntax;
    }
    return err;
}

// The catalogue: "Root", pinned, of Type "Catalog".
int findCatalog(PdfDoc *doc)
{
    PdfObj *root = nullptr;
    int err = Pdf_Obj_dictGet(doc, "Root", doc->trailer, &root);
    if (err != Res_ok || !root)
        return err;
    if (!root->owner) {
        // Written directly in the trailer, which goes at the first flush:
        // the document takes the dictionary out of the trailer as it was
        // parsed, its references left as references. A deep copy would
        // follow Pages down to each page and back up by its Parent.
        PdfObj *own = Pdf_Obj_alloc(doc);
        if (!own)
            return Res_noMemory;
        *own = PdfObj{PdfObj_null, {}, nullptr};
        Pdf_Obj_swap(own, root);
        doc->ownCatalog = own;
        root = own;
    }
    doc->catalog = root;
    Pdf_Obj_pin(root);
    PdfObj *type = nullptr;
    const char *name = nullptr;
    err = Pdf_Obj_dictGet(doc, "Type", root, &type);
    if (err == Res_ok)
        err = Pdf_Obj_getName(doc, type, &name);
    if (err == Res_ok && strcmp(name, "Catalog") != 0)
        err = Res_pdfNotCatalog;
    return err;
}

// The section at offset, classic or stream, with its trailer (*trailer,
// the caller's). A classic section whose trailer names a cross-reference
// stream ("XRefStm", a hybrid file) has that stream's entries put before
// its own: the stream holds the objects that readers of classic tables do
// not see.
int readAnySection(PdfDoc *doc, uint64_t offset, PdfObj **trailer)
{
    *trailer = nullptr;
    PdfXrefSubsection **start = doc->xrefTail;
    int err = Pdf_Lex_seek(doc->lexer, offset);
    if (err != Res_ok)
        return err;
    if (Pdf_Lex_expect(doc->lexer, "xref") != Res_ok)
        return Pdf_XrefStm_read(doc, offset, trailer);
    err = Pdf_Xref_readSection(doc, offset);
    if (err == Res_ok)
        err = readTrailer(doc, trailer);
    PdfObj *stm = nullptr;
    if (err == Res_ok)
        err = Pdf_Obj_dictGet(doc, "XRefStm", *trailer, &stm);
    int32_t at = 0;
    if (err == Res_ok && stm && Pdf_Obj_getInt(doc, stm, &at) == Res_ok && at >= 0) {
        PdfXrefSubsection *classic = *start;
        // The stream's subsections go in before the classic ones: an index
        // that holds those already is made again when next needed. One
        // that does not takes the stream's and then the classic ones as
        // they come, in that order.
        if (xrefIndexEntered(doc, classic))
            Pdf_Xref_dropIndex(doc);
        PdfXrefSubsection **classicTail = doc->xrefTail;
        *start = nullptr;
        doc->xrefTail = start;
        PdfObj *stmTrailer = nullptr;
        // A hybrid stream that cannot be read leaves the classic entries.
        int stmErr = Pdf_XrefStm_read(doc, uint64_t(uint32_t(at)), &stmTrailer);
        Pdf_Obj_release(doc, stmTrailer);
        *doc->xrefTail = classic;
        if (classic)
            doc->xrefTail = classicTail;
        if (stmErr == Res_noMemory)
            err = stmErr;
    }
    if (err != Res_ok) {
        Pdf_Obj_release(doc, *trailer);
        *trailer = nullptr;
    }
    return err;
}

// The table as the file states it: the tail, the newest section and its
// trailer, and the sections its "Prev" chain names.
int readStatedTable(PdfDoc *doc)
{
    int err = readTail(doc, &doc->startXref);
    if (err == Res_ok)
        err = readAnySection(doc, doc->startXref, &doc->trailer);
    PdfObj *item = nullptr;
    if (err == Res_ok)
        err = Pdf_Obj_dictGet(doc, "Prev", doc->trailer, &item);
    if (err == Res_ok && item)
        err = Pdf_Xref_readPrevChain(doc, item);
    return err;
}

// Whether the trailer's "Root" (when it has one) leads to a dictionary: a
// table whose offsets are wrong otherwise yields no object, or some other
// one, as the root.
bool catalogPlaced(PdfDoc *doc)
{
    PdfObj *t = doc->trailer;
    PdfDict *d = !t ? nullptr : t->type == PdfObj_stream ? t->value.stream->dict : t->value.dict;
    bool named = false;
    for (uint32_t i = 0; d && i < d->count; i++)
        named = named || strcmp(PdfDict_entries(d)[i].key, "Root") == 0;
    if (!named)
        return true; // no Root at all: the file opens without a catalogue
    PdfObj *root = nullptr;
    if (Pdf_Obj_dictGet(doc, "Root", doc->trailer, &root) != Res_ok || !root)
        return false;
    return root->type == PdfObj_dict;
}

int openSteps(PdfDoc *doc)
{
    int err = readHeader(doc);
    if (err != Res_ok)
        return err;
    int stated = readStatedTable(doc);
    if (stated == Res_noMemory)
        return stated;
    if (stated == Res_ok && !catalogPlaced(doc))
        stated = Res_pdfXrefDamaged;
    if (stated != Res_ok) {
        err = Pdf_Xref_rebuild(doc);
        if (err != Res_ok)
            return err == Res_noMemory ? err : int(Res_pdfXrefDamaged);
    }
    PdfObj *item = nullptr;
    err = Pdf_Obj_dictGet(doc, "Encrypt", doc->trailer, &item);
    if (err == Res_ok && item)
        err = Pdf_Sec_open(doc, item);
    if (err == Res_ok)
        err = findCatalog(doc);
    return err;
}

} // namespace

int Pdf_openDocument(EngineContext *context, PdfDoc **out, VfsHandle *handle, Edr_Doc *edrDoc,
                     intptr_t callerWord)
{
    *out = nullptr;
    if (edrDoc) {
        Url *url = nullptr;
        if (Vfs_getUrl(handle, &url) == Res_ok && url) {
            int err = Edr_Doc_setUrl(edrDoc, url);
            if (err != Res_ok)
                return err;
        }
    }
    PdfDoc *doc = static_cast<PdfDoc *>(Mem_calloc(1, sizeof(PdfDoc)));
    if (!doc)
        return Res_noMemory;
    doc->xrefTail = &doc->xrefHead;
    doc->edrDoc = edrDoc;
    doc->callerWord = callerWord;
    doc->context = context;
    doc->imagesEnabled = Config_getIntA(context, context ? context->config : nullptr, u"Core",
                                        "EnableImages", 1) != 0;
    int err = Pdf_NameTable_create(&doc->names);
    if (err == Res_ok)
        err = VfsByteStream_create(handle, &doc->stream, 1, 0);
    if (err == Res_ok)
        err = Pdf_Lex_create(&doc->lexer, doc->stream);
    if (err == Res_ok)
        err = openSteps(doc);
    if (err != Res_ok) {
        Pdf_closeDocument(doc, edrDoc);
        return err;
    }
    doc->handle = handle;
    *out = doc;
    return Res_ok;
}

void Pdf_Doc_deferError(PdfDoc *doc, int code)
{
    if (doc->deferredError)
        return;
    Fmt_debugLevel(2, "Error deferred!\n");
    doc->deferredError = code;
}

const char *Pdf_Doc_warningText(uint32_t kind)
{
    switch (kind) {
    case PdfWarn_repaired: return "the cross-reference table was damaged and has been rebuilt";
    case PdfWarn_content: return "part of a page's content could not be read and is left out";
    case PdfWarn_annotation: return "an annotation that could not be read is left out";
    case PdfWarn_image: return "an image that could not be read is left out";
    case PdfWarn_imageFilter:
        return "an image in JPX or JBIG2 form cannot be shown; its box is left empty";
    case PdfWarn_font: return "a font that could not be read is left out";
    case PdfWarn_xobject: return "a form that could not be read is left out";
    case PdfWarn_object: return "an object could not be read";
    default: return "";
    }
}

void Pdf_Doc_warn(PdfDoc *doc, uint32_t kind)
{
    if (!doc || (doc->warned & kind))
        return;
    doc->warned |= kind;
    Fmt_debugLevel(1, "PDF warning: %s\n", Pdf_Doc_warningText(kind));
}

void Pdf_Doc_warnObject(PdfDoc *doc, uint32_t number, const char *why)
{
    if (!doc || (doc->warned & PdfWarn_object))
        return;
    doc->warned |= PdfWarn_object;
    Fmt_debugLevel(1, "PDF warning: object %u cannot be read: %s\n", unsigned(number),
                   why ? why : "its syntax is broken");
}

const char *Pdf_errorText(int code)
{
    switch (code) {
    case Res_pdfNoHeader: return "not a PDF file";
    case Res_pdfNoTail:
    case Res_pdfXrefDamaged:
    case Res_pdfBadXrefType:
    case Res_pdfXrefPending: return "cross-reference damaged and not recoverable";
    case Res_pdfEncryption: return "encrypted with an unsupported handler";
    case Res_pdfCancelled: return "the password was not given";
    case Res_pdfNotCatalog:
    case Res_pdfNoPages:
    case Res_pdfPagesType:
    case Res_pdfPageNode: return "the document catalogue or page tree is damaged";
    // A bound of the reader, not damage: the text names it.
    case Res_pdfPageTreeDeep:
        static_assert(PdfPage_maxDepth == 64, "the text names the bound");
        return "the page tree is more than 64 levels deep, deeper than the reader follows";
    default: break;
    }
    if (code >= Res_pdfNoHeader && code <= 5999)
        return "the PDF file is damaged";
    return nullptr;
}

void Pdf_Doc_flushCache(PdfDoc *doc, Edr_Doc *, int force)
{
    // The image cache, the drawing-list table and the destination lookups'
    // sorted keys are emptied at every flush.
    Pdf_ImageCache_free(doc);
    Pdf_Doc_dropKeyIndexes(doc);
    Pdf_DrawListTable_clear(doc);
    Pdf_Obj_release(doc, doc->trailer);
    doc->trailer = nullptr;
    while (doc->freeCount)
        Mem_free(doc->freeList[--doc->freeCount]);
    if (!force && doc->cachedCount < PdfDoc_flushThreshold)
        return;
    Pdf_ObjStm_freeCache(doc);
    for (PdfXrefSubsection *s = doc->xrefHead; s; s = s->next) {
        for (uint32_t i = 0; i < s->count; i++) {
            PdfXrefEntry *e = &s->entries[i];
            if (!e->cached || (e->flags & PdfXref_pinned))
                continue;
            Pdf_Obj_release(doc, e->cached);
            e->cached = nullptr;
            if (doc->cachedCount)
                doc->cachedCount--;
        }
    }
}

void Pdf_closeDocument(PdfDoc *doc, Edr_Doc *edrDoc)
{
    if (!doc)
        return;
    Pdf_Doc_flushCache(doc, edrDoc, 0);
    Pdf_Sec_free(doc);
    Pdf_ObjStm_freeCache(doc);
    Pdf_Scan_free(doc->scan);
    doc->scan = nullptr;
    Pdf_Xref_dropIndex(doc);
    Pdf_Xref_free(doc->xrefHead);
    doc->xrefHead = nullptr;
    Pdf_Obj_release(nullptr, doc->ownCatalog);
    Pdf_PageIndex_free(doc);
    Mem_free(doc->sizeStyles);
    Mem_free(doc->sizeSlots);
    Mem_free(doc->borderStyles);
    Mem_free(doc->borderSlots);
    Mem_free(doc->lookupBytes);
    Path_destroy(doc->linkBorders);
    if (doc->sizeRequest)
        Request_release(doc->sizeRequest);
    while (doc->freeCount)
        Mem_free(doc->freeList[--doc->freeCount]);
    ByteStream_close(doc->stream);
    Pdf_Lex_destroy(doc->lexer);
    if (doc->handle)
        (void)Vfs_close(doc->handle); // a close failure leaves nothing to undo here
    Pdf_NameTable_destroy(doc->names);
    Mem_free(doc);
}

// ---------------------------------------------------- cross-reference table

namespace {

// Lists of up to this many subsections are walked: a file of one table and
// a few updates needs no index.
constexpr uint32_t xrefWalkLimit = 16;

size_t xrefHome(const PdfXrefIndex *x, uint32_t number)
{
    return size_t((uint64_t(number) * 0x9E3779B97F4A7C15u) >> 32) & x->mask;
}

void xrefIndexPut(PdfXrefIndex *x, PdfXrefEntry *e)
{
    size_t h = xrefHome(x, e->number);
    while (x->slots[h])
        h = (h + 1) & x->mask;
    x->slots[h] = e;
    x->used++;
}

// Room for add more entries with the table at most half full; a larger
// table is filled again from the list, in list order, up to x->last.
bool xrefIndexReserve(PdfXrefIndex *x, PdfXrefSubsection *head, size_t add)
{
    size_t want = x->used + add;
    if (x->slots && want <= (x->mask + 1) / 2)
        return true;
    size_t capacity = 64;
    while (capacity / 2 < want) {
        if (capacity > (SIZE_MAX / sizeof(PdfXrefEntry *)) / 4)
            return false;
        capacity *= 2;
    }
    PdfXrefEntry **slots =
        static_cast<PdfXrefEntry **>(Mem_calloc(capacity, sizeof(PdfXrefEntry *)));
    if (!slots)
        return false;
    Mem_free(x->slots);
    x->slots = slots;
    x->mask = capacity - 1;
    x->used = 0;
    for (PdfXrefSubsection *s = x->last ? head : nullptr; s; s = s->next) {
        for (uint32_t i = 0; i < s->count; i++)
            xrefIndexPut(x, &s->entries[i]);
        if (s == x->last)
            break;
    }
    return true;
}

// The index of the list, brought up to its tail; null when the list is
// short enough to walk, or when memory for the index ran out (the list is
// walked then).
PdfXrefIndex *xrefIndex(PdfDoc *doc)
{
    PdfXrefIndex *x = doc->xrefIndex;
    if (x && x->head != doc->xrefHead) {
        Pdf_Xref_dropIndex(doc);
        x = nullptr;
    }
    if (!x) {
        uint32_t n = 0;
        for (PdfXrefSubsection *s = doc->xrefHead; s && n <= xrefWalkLimit; s = s->next)
            n++;
        if (n <= xrefWalkLimit)
            return nullptr;
        x = static_cast<PdfXrefIndex *>(Mem_calloc(1, sizeof(PdfXrefIndex)));
        if (!x)
            return nullptr;
        x->head = doc->xrefHead;
        doc->xrefIndex = x;
    }
    for (PdfXrefSubsection *s = x->last ? x->last->next : doc->xrefHead; s; s = s->next) {
        if (!xrefIndexReserve(x, doc->xrefHead, s->count)) {
            Pdf_Xref_dropIndex(doc);
            return nullptr;
        }
        for (uint32_t i = 0; i < s->count; i++)
            xrefIndexPut(x, &s->entries[i]);
        x->last = s;
    }
    return x;
}

// Whether entry e decides a reference of generation gen: a free entry of a
// newer section deletes the object for good.
bool xrefDecides(const PdfXrefEntry *e, int32_t gen)
{
    return !(e->flags & PdfXref_inUse) || gen < 0 ||
           e->generation == std::min<uint32_t>(uint32_t(gen), 0xFFFF);
}

// The entry deciding number and gen among the first `most` subsections of
// the list, in list order; *whole is set when those were the whole list.
PdfXrefEntry *walkXref(PdfDoc *doc, uint32_t number, int32_t gen, uint32_t most, bool *whole)
{
    PdfXrefSubsection *s = doc->xrefHead;
    for (uint32_t n = 0; s && n < most; s = s->next, n++) {
        doc->xrefSteps++;
        if (number < s->first || number - s->first >= s->count)
            continue;
        PdfXrefEntry *e = &s->entries[number - s->first];
        if (xrefDecides(e, gen))
            return e;
    }
    *whole = !s;
    return nullptr;
}

} // namespace

void Pdf_Xref_dropIndex(PdfDoc *doc)
{
    if (!doc->xrefIndex)
        return;
    Mem_free(doc->xrefIndex->slots);
    Mem_free(doc->xrefIndex);
    doc->xrefIndex = nullptr;
}

PdfXrefEntry *Pdf_Xref_find(PdfDoc *doc, uint32_t number, int32_t gen)
{
    // A list without an index is walked; a walk that finds it short
    // answers at once, without counting the list first.
    if (!doc->xrefIndex || doc->xrefIndex->head != doc->xrefHead) {
        bool whole = false;
        if (PdfXrefEntry *e = walkXref(doc, number, gen, xrefWalkLimit + 1, &whole))
            return e;
        if (whole)
            return nullptr;
    }
    // A long list (a file of many small subsections, or of many updates)
    // is looked up through its index: walking it at every lookup would
    // take time growing with the square of the file.
    if (PdfXrefIndex *x = xrefIndex(doc)) {
        for (size_t h = xrefHome(x, number); x->slots[h]; h = (h + 1) & x->mask) {
            PdfXrefEntry *e = x->slots[h];
            doc->xrefSteps++;
            if (e->number == number && xrefDecides(e, gen))
                return e;
        }
        return nullptr;
    }
    bool whole = false;
    return walkXref(doc, number, gen, UINT32_MAX, &whole);
}

namespace {

// One unsigned integer through the lexer: *ended when the data ended.
int readUnsigned(PdfDoc *doc, uint64_t *out, int *ended)
{
    PdfObj obj{PdfObj_null, {}, nullptr};
    int produced = 0;
    int err = Pdf_Lex_next(doc, doc->lexer, &obj, &produced);
    if (err != Res_ok)
        return err;
    if (!produced) {
        *ended = 1;
        return Res_ok;
    }
    int64_t v = doc->lexer->lastInt;
    if (obj.type != PdfObj_int || v < 0 || v == INT64_MAX) {
        Pdf_Obj_freeContents(&obj, 0);
        return Res_pdfSyntax;
    }
    *out = uint64_t(v);
    return Res_ok;
}

// Two unsigned integers; 5971 at once when the next thing is not a
// number (the "trailer" keyword ends a section that way), *ended at the
// end of the data.
int readPairEx(PdfDoc *doc, uint64_t *a, uint64_t *b, int *ended)
{
    *a = *b = 0;
    *ended = 0;
    PdfLexer *lx = doc->lexer;
    if (Pdf_Lex_isIdle(lx)) {
        int c = Pdf_Lex_getc(lx);
        while (isWhite(c))
            c = Pdf_Lex_getc(lx);
        if (c < 0) {
            *ended = 1;
            return lx->source->status;
        }
        if (!isDigit(c)) {
            Pdf_Lex_unget(lx, c); // read again by whoever comes next
            return Res_pdfSyntax;
        }
        Pdf_Lex_unget(lx, c);
    }
    int err = readUnsigned(doc, a, ended);
    if (err == Res_ok && !*ended)
        err = readUnsigned(doc, b, ended);
    return err;
}

void appendSubsection(PdfDoc *doc, PdfXrefSubsection *s)
{
    s->next = nullptr;
    *doc->xrefTail = s;
    doc->xrefTail = &s->next;
}

void freeSubsection(PdfXrefSubsection *s)
{
    for (uint32_t i = 0; s && s->entries && i < s->count; i++)
        Pdf_Obj_release(nullptr, s->entries[i].cached);
    if (s)
        Mem_free(s->entries);
    Mem_free(s);
}

// The layout nearly every writer gives an entry: ten digits, a space, five
// digits, a space and the type letter (then its two end-of-line bytes).
constexpr size_t standardEntryLength = 18;

// The value of the eight decimal digits at p, the first the most
// significant, taken as one little-endian word: false when any of the
// bytes is not a digit.
bool eightDigits(const uint8_t *p, uint64_t *value)
{
    uint64_t v = 0;
    std::memcpy(&v, p, sizeof(v));
    // Every byte 0x30..0x39: its high half 3, and still 3 with 6 added.
    constexpr uint64_t highs = 0xF0F0F0F0F0F0F0F0u, threes = 0x3030303030303030u;
    if ((v & highs) != threes || ((v + 0x0606060606060606u) & highs) != threes)
        return false;
    v -= threes;
    v = (v * 10 + (v >> 8)) & 0x00FF00FF00FF00FFu;   // four two-digit values
    v = (v * 100 + (v >> 16)) & 0x0000FFFF0000FFFFu; // two four-digit values
    *value = (v * 10000 + (v >> 32)) & 0x00000000FFFFFFFFu;
    return true;
}

// An entry of exactly that layout at p (before end), read without a
// bounds check a byte: the plain shape below read faster, with the same
// result. False when the bytes are laid out any other way.
bool takeStandardEntry(const uint8_t *p, const uint8_t *end, uint64_t *offset, uint64_t *generation,
                       int *type)
{
    if (size_t(end - p) < standardEntryLength || p[10] != ' ' || p[16] != ' ' ||
        (p[17] != 'n' && p[17] != 'f'))
        return false;
    uint64_t o = 0, g = 0;
    uint32_t bad = 0;
    int i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // The first eight digits at once (they are most of the work of a
        // table of thousands of entries).
        uint64_t eight = 0;
        if (!eightDigits(p, &eight))
            return false;
        o = eight;
        i = 8;
    }
    for (; i < 10; i++) {
        uint32_t d = uint32_t(p[i]) - '0';
        bad |= d > 9 ? 1u : 0u;
        o = o * 10 + d;
    }
    for (i = 11; i < 16; i++) {
        uint32_t d = uint32_t(p[i]) - '0';
        bad |= d > 9 ? 1u : 0u;
        g = g * 10 + d;
    }
    if (bad)
        return false;
    *offset = o;
    *generation = g;
    *type = p[17];
    return true;
}

// The stream's buffered bytes [*start, *end) when the lexer keeps nothing
// back (no kept characters, no pending integers); false otherwise.
bool bufferedBytes(PdfLexer *lx, const uint8_t **start, const uint8_t **end)
{
    if (lx->replayCount || !Pdf_Lex_isIdle(lx))
        return false;
    *start = lx->source->readPtr;
    *end = lx->source->end;
    return *start && *start < *end;
}

// Moves the lexer past the buffered bytes from start to p, entries whose
// last generation was generation taken.
void takeBytes(PdfLexer *lx, const uint8_t *start, const uint8_t *p, uint64_t generation)
{
    lx->lastInt = int64_t(generation);
    lx->position += uint64_t(p - start);
    lx->source->readPtr = p;
}

// The common shape of an entry ("offset generation n|f" with white space
// around, no comment) read straight from the stream's buffered bytes: true
// with the entry taken and the stream moved past its type letter. Anything
// else (kept characters, pending integers, an entry that crosses the end of
// the buffer, comments, signs, long numbers) answers false with nothing
// taken, for the lexer to read the general way.
bool takePlainEntry(PdfLexer *lx, uint64_t *offset, uint64_t *generation, int *type)
{
    const uint8_t *start = nullptr, *end = nullptr;
    if (!bufferedBytes(lx, &start, &end))
        return false;
    const uint8_t *p = Pdf_Lex_plainDigits(Pdf_Lex_skipPlainWhite(start, end), end, offset);
    if (p)
        p = Pdf_Lex_plainDigits(Pdf_Lex_skipPlainWhite(p, end), end, generation);
    if (p)
        p = Pdf_Lex_skipPlainWhite(p, end);
    if (!p || p == end || (*p != 'n' && *p != 'f'))
        return false;
    *type = *p++;
    takeBytes(lx, start, p, *generation);
    return true;
}

// Entry i of s from its parts. Generations past 65535 (written by some
// producers for the head of the free list) are held as 65535.
void setEntry(PdfXrefSubsection *s, uint32_t i, uint64_t offset, uint64_t generation, int type)
{
    PdfXrefEntry *e = &s->entries[i];
    e->flags = type == 'n' ? PdfXref_inUse : 0;
    e->generation = uint16_t(std::min<uint64_t>(generation, 0xFFFF));
    e->number = s->first + i;
    e->offset = offset;
    e->cached = nullptr;
}

// The entries from i on (up to the room, s->count) that are of the
// standard layout and wholly in the stream's buffered bytes, read in one go
// as takePlainEntry would read each: the index of the first entry left.
uint32_t takeStandardRun(PdfLexer *lx, PdfXrefSubsection *s, uint32_t i)
{
    const uint8_t *start = nullptr, *end = nullptr;
    if (!bufferedBytes(lx, &start, &end))
        return i;
    const uint8_t *p = start;
    uint64_t offset = 0, generation = 0;
    uint32_t first = i;
    int type = 0;
    while (i < s->count) {
        const uint8_t *q = Pdf_Lex_skipPlainWhite(p, end);
        if (!takeStandardEntry(q, end, &offset, &generation, &type))
            break;
        setEntry(s, i++, offset, generation, type);
        p = q + standardEntryLength;
    }
    if (i != first)
        takeBytes(lx, start, p, generation);
    return i;
}

// The entries a subsection gets room for at first; the room doubles as
// entries are read, so that a count a damaged table states beyond its
// entries (up to what the rest of the file could hold) costs no more than
// the entries there are, and the table is found damaged instead of
// running out of memory.
constexpr uint32_t firstEntryRoom = 4096;

// Reads the want entries of a subsection whose room (s->count, zeroed
// entries) it grows as needed; s->count ends as the entries read, fewer
// than want when the data end cleanly.
int readEntries(PdfDoc *doc, PdfXrefSubsection *s, uint32_t want)
{
    PdfLexer *lx = doc->lexer;
    uint32_t i = 0;
    while (i < want) {
        if (i == s->count) {
            uint32_t room = uint32_t(std::min<uint64_t>(want, uint64_t(s->count) * 2));
            auto *grown = static_cast<PdfXrefEntry *>(
                Mem_realloc(s->entries, size_t(room) * sizeof(PdfXrefEntry)));
            if (!grown)
                return Res_noMemory;
            std::memset(grown + s->count, 0, size_t(room - s->count) * sizeof(PdfXrefEntry));
            s->entries = grown;
            s->count = room;
        }
        uint32_t next = takeStandardRun(lx, s, i);
        if (next != i) {
            i = next;
            continue;
        }
        uint64_t offset = 0, generation = 0;
        int c = 0;
        if (!takePlainEntry(lx, &offset, &generation, &c)) {
            int ended = 0;
            int err = readPairEx(doc, &offset, &generation, &ended);
            if (err == Res_ok && !ended) {
                if (!Pdf_Lex_isIdle(lx))
                    return Res_pdfXrefPending;
                do
                    c = Pdf_Lex_getc(lx);
                while (c >= 0 && c < 127 && isWhite(c));
                if (c < 0)
                    ended = 1;
            }
            if (err == Res_ok && ended) {
                err = lx->source->status;
                s->count = i;
                return err;
            }
            if (err != Res_ok)
                return err;
            if (c != 'n' && c != 'f')
                return Res_pdfBadXrefType;
        }
        setEntry(s, i++, offset, generation, c);
    }
    return Res_ok;
}

} // namespace

int Pdf_Xref_readPair(PdfDoc *doc, uint64_t *a, uint64_t *b)
{
    int ended = 0;
    int err = readPairEx(doc, a, b, &ended);
    return err == Res_ok && ended ? int(Res_pdfSyntax) : err;
}

int Pdf_Xref_readSubsection(PdfDoc *doc, int first, int *more)
{
    *more = 0;
    uint64_t start = 0, count = 0;
    int ended = 0;
    if (readPairEx(doc, &start, &count, &ended) != Res_ok || ended)
        return Res_ok; // "trailer" (or the end) is next: the section is complete
    if (count == 0) {
        *more = !first;
        return Res_ok;
    }
    if (start > UINT32_MAX)
        return Res_pdfSyntax;
    count = std::min<uint64_t>(count, uint64_t(UINT32_MAX) - start + 1);
    // Each entry takes at least six bytes ("0 0 n "): a count beyond what
    // the rest of the file can hold is cut down to it.
    uint64_t length = ByteStream_getLength(doc->stream);
    uint64_t here = doc->lexer->position;
    if (length)
        count = std::min<uint64_t>(count, (length > here ? length - here : 0) / 6 + 1);
    PdfXrefSubsection *s =
        static_cast<PdfXrefSubsection *>(Mem_calloc(1, sizeof(PdfXrefSubsection)));
    if (!s)
        return Res_noMemory;
    s->first = uint32_t(start);
    s->count = uint32_t(std::min<uint64_t>(count, firstEntryRoom));
    s->entries = static_cast<PdfXrefEntry *>(Mem_calloc(s->count, sizeof(PdfXrefEntry)));
    int err = s->entries ? readEntries(doc, s, uint32_t(count)) : int(Res_noMemory);
    if (err != Res_ok) {
        freeSubsection(s);
        return err;
    }
    // Some producers number the first subsection from 1 while writing the
    // head of the free list ("0000000000 65535 f", object 0's entry) first:
    // every object would then be read at the offset of the one before it.
    // Such a subsection starts at 0.
    const PdfXrefEntry &head = s->entries[0];
    if (s->first == 1 && s->count && !(head.flags & PdfXref_inUse) && head.offset == 0 &&
        head.generation == 0xFFFF) {
        s->first = 0;
        for (uint32_t i = 0; i < s->count; i++)
            s->entries[i].number = i;
    }
    appendSubsection(doc, s);
    *more = 1;
    return Res_ok;
}

int Pdf_Xref_readSection(PdfDoc *doc, uint64_t offset)
{
    int err = Pdf_Lex_seek(doc->lexer, offset);
    if (err != Res_ok)
        return err;
    if (Pdf_Lex_expect(doc->lexer, "xref") != Res_ok)
        return Res_pdfSyntax;
    int more = 1;
    for (int first = 1; more; first = 0) {
        err = Pdf_Xref_readSubsection(doc, first, &more);
        if (err != Res_ok)
            return err;
    }
    return Res_ok;
}

namespace {

// The offsets of the sections read so far, in an open-addressed set (a
// chain of many sections is checked in time growing with its length).
struct OffsetSet {
    uint64_t *slots; // offset + 1; 0 marks an empty slot
    size_t mask;
    size_t used;
};

size_t offsetHome(const OffsetSet *set, uint64_t offset)
{
    return size_t((offset * 0x9E3779B97F4A7C15u) >> 32) & set->mask;
}

// Adds offset: 1 when it was new, 0 when it was there already, -1 out of
// memory.
int offsetSetAdd(OffsetSet *set, uint64_t offset)
{
    if (!set->slots || set->used + 1 > (set->mask + 1) / 2) {
        size_t capacity = set->slots ? (set->mask + 1) * 2 : 64;
        uint64_t *slots = static_cast<uint64_t *>(Mem_calloc(capacity, sizeof(uint64_t)));
        if (!slots)
            return -1;
        OffsetSet grown{slots, capacity - 1, 0};
        for (size_t i = 0; set->slots && i <= set->mask; i++) {
            if (!set->slots[i])
                continue;
            size_t h = offsetHome(&grown, set->slots[i] - 1);
            while (grown.slots[h])
                h = (h + 1) & grown.mask;
            grown.slots[h] = set->slots[i];
            grown.used++;
        }
        Mem_free(set->slots);
        *set = grown;
    }
    size_t h = offsetHome(set, offset);
    for (; set->slots[h]; h = (h + 1) & set->mask) {
        if (set->slots[h] == offset + 1)
            return 0;
    }
    set->slots[h] = offset + 1;
    set->used++;
    return 1;
}

} // namespace

int Pdf_Xref_readPrevChain(PdfDoc *doc, PdfObj *prev)
{
    int32_t value = 0;
    int err = Pdf_Obj_getInt(doc, prev, &value);
    if (err != Res_ok)
        return err;
    OffsetSet seen{nullptr, 0, 0};
    // The newest section's offset is below 2^63 (readTail), the others
    // 32-bit: each fits the set, which keeps offsets plus one.
    if (offsetSetAdd(&seen, doc->startXref) < 0)
        err = Res_noMemory;
    for (bool more = err == Res_ok; more;) {
        uint64_t next = uint32_t(value); // offsets are read unsigned
        int added = offsetSetAdd(&seen, next);
        if (added < 0) {
            err = Res_noMemory;
            break;
        }
        if (!added)
            break; // a section read already: the chain ends here
        PdfObj *trailer = nullptr, *p = nullptr;
        err = readAnySection(doc, next, &trailer);
        if (err == Res_ok)
            err = Pdf_Obj_dictGet(doc, "Prev", trailer, &p);
        more = err == Res_ok && p;
        if (more)
            err = Pdf_Obj_getInt(doc, p, &value);
        Pdf_Obj_release(doc, trailer);
        if (err != Res_ok)
            break;
    }
    Mem_free(seen.slots);
    return err;
}

void Pdf_Xref_free(PdfXrefSubsection *head)
{
    while (head) {
        PdfXrefSubsection *next = head->next;
        freeSubsection(head);
        head = next;
    }
}

// ------------------------------------------------------------ translation

namespace {

// Placeholder pages added in one step: at a few hundred instructions a
// page a run takes microseconds, so a stop request between runs is still
// honoured at once.
constexpr uint32_t placeholderRun = 64;

// The result of a translation once its deferred error is taken: what was
// left out has been reported as a warning and does not fail the document;
// only running out of memory does.
int takeDeferred(PdfDoc *doc, int err)
{
    int deferred = doc->deferredError;
    doc->deferredError = 0;
    if (err != Res_ok || !deferred)
        return err;
    if (deferred == Res_noMemory)
        return deferred;
    if (!(doc->warned & ~uint32_t(PdfWarn_repaired)))
        Pdf_Doc_warn(doc, PdfWarn_content);
    return Res_ok;
}

} // namespace

int Pdf_translateDocument(PdfDoc *doc)
{
    Edr_Doc *ed = doc->edrDoc;
    LoadProgress *tracker = Edr_Doc_getLoadStats(ed);
    StrTable *strings = StrTable_create(nullptr);
    if (!strings)
        return Res_noMemory;
    int err = Edr_Doc_setStringTable(ed, strings);
    if (err != Res_ok) {
        StrTable_destroy(strings);
        return err;
    }
    PdfObj *pages = nullptr, *countObj = nullptr;
    int32_t count = 0;
    err = Pdf_Obj_dictGet(doc, "Pages", doc->catalog, &pages);
    if (err == Res_ok)
        err = Pdf_Obj_dictGet(doc, "Count", pages, &countObj);
    if (err == Res_ok)
        err = Pdf_Obj_getInt(doc, countObj, &count);
    if (err != Res_ok)
        return err;
    if (count <= 0)
        return Res_pdfNoPages;
    // A page needs an object of its own: a count beyond the objects the
    // table holds is cut down to them, so a lying count cannot keep the
    // loop making placeholders.
    uint64_t objects = 0;
    for (PdfXrefSubsection *s = doc->xrefHead; s; s = s->next)
        objects += s->count;
    uint32_t total = uint32_t(std::min<uint64_t>(uint64_t(count), objects));
    // Progress counts only feed the progress notice: a notice that could not
    // be posted, or the download limit, does not stop the conversion.
    (void)LoadProgress_addDone(tracker, 2, 1);
    // Progress counts only feed the progress notice; the load goes on either way.
    (void)LoadProgress_addTotal(tracker, 1, int32_t(total));
    int onDemand = Edr_Doc_isPageOnDemand(ed);
    // The root group is taken once, after page 1, for all the placeholders.
    // They are added in runs of placeholderRun pages, each in one locked
    // step, with the progress counted and the stop flag read once a run.
    Edr_Node *root = nullptr;
    uint32_t page = 1;
    while (page <= total) {
        uint32_t step = 1;
        if (onDemand && page > 1) {
            step = std::min<uint32_t>(total - page + 1, placeholderRun);
            doc->currentPage = page + step - 1;
            if (!root)
                err = Edr_Doc_getRoot(ed, &root);
            if (err == Res_ok)
                err = Pdf_Page_addPlaceholders(doc, root, step);
        } else {
            doc->currentPage = page;
            err = Pdf_Page_load(doc, page);
            Pdf_Lex_shrinkBuffer(doc->lexer);
        }
        (void)LoadProgress_addDone(tracker, 1, int32_t(step)); // progress only, as above
        page += step;
        if (err != Res_ok || Edr_Doc_getStopFlag(ed))
            break;
    }
    Edr_Node_release(ed, root);
    Fmt_debugLevel(2, "PDF Conversion complete\n");
    err = takeDeferred(doc, err);
    if (page <= total)
        (void)LoadProgress_addDone(tracker, 1, int32_t(total - page + 1)); // progress only
    return err;
}

int Pdf_pageTranslate(PdfDoc *doc, uint32_t page)
{
    doc->currentPage = page;
    int err = Pdf_Page_load(doc, page);
    Pdf_Lex_shrinkBuffer(doc->lexer);
    Fmt_debugLevel(2, "PDF Conversion complete\n");
    err = takeDeferred(doc, err);
    Pdf_Doc_flushCache(doc, doc->edrDoc, err == Res_noMemory);
    return err;
}
