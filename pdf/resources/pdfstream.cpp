// PDF stream data: filter chains, whole-stream reads and memory streams.
#include "pdf/resources/pdfstream.h"

#include <algorithm>
#include <cstring>

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/task/task.h"
#include "pdf/document.h"
#include "pdf/filter.h"
#include "pdf/interp.h"
#include "pdf/lexer.h"
#include "pdf/security.h"

namespace {

// The bytes in the stream's window, refilling it only when it is empty
// (a refill drops what the window still holds).
inline int64_t buffered(ByteStream *s)
{
    // An empty window is the only case that triggers a refill, so a caller that drains the whole
    // window before calling again loses nothing. Otherwise the count comes from
    // ByteStream_available, and callers treat zero or less as the end of the data.
    if (s->readPtr < s->end)
        return s->end - s->readPtr;
    return ByteStream_available(s, 0);
}

// One filter that an image codec decodes. It holds the full name, a short form (null when there is
// none), and whether the filter counts only when it is the last of the stream's filters.
struct CodecName {
    const char *name;
    const char *abbreviation;
    int lastOnly;
};

// Pdf_Stream_codecForFilter searches this in order. LZWDecode and FlateDecode are marked
// last-only, so when another filter follows them they are built as chain stages instead.
constexpr CodecName codecFilters[] = {
    {"DCTDecode", "DCT", 0},     {"CCITTFaxDecode", "CCF", 0}, {"RunLengthDecode", "RL", 0},
    {"JBIG2Decode", nullptr, 0}, {"JPXDecode", nullptr, 0},    {"LZWDecode", "LZW", 1},
    {"FlateDecode", "Fl", 1},
};

// "Filter" or "F", then "DecodeParms" or "DP" of a stream.
int getEither(PdfDoc *doc, PdfObj *stream, const char *a, const char *b, PdfObj **out)
{
    // The long key is tried first. The short key is looked up only when that lookup succeeded but
    // found nothing, so a failed lookup is returned without trying the other key.
    int err = Pdf_Obj_dictGet(doc, a, stream, out);
    if (err == Res_ok && !*out)
        err = Pdf_Obj_dictGet(doc, b, stream, out);
    return err;
}

// Pushes are bounded by the caller: Pdf_Stream_openChain sizes the array at n + 2 and pushes at
// most the raw stage, the decryption stage and one stage per filter. The result is always Res_ok,
// which keeps the callers' error chains uniform.
int chainPush(PdfStreamChain *chain, ByteStream *stage)
{
    chain->stages[chain->count++] = stage;
    return Res_ok;
}

// The name and parameters of filter i of n (filters: a Name or an Array;
// parms: null, a dictionary for a single filter, an array for several).
int filterAt(PdfDoc *doc, PdfObj *filters, PdfObj *parms, uint32_t i, uint32_t n, const char **name,
             PdfObj **parm)
{
    *name = nullptr;
    *parm = nullptr;
    // A single Name filter serves as filter 0 as it is; an array yields its element i.
    PdfObj *f = filters;
    int err = Res_ok;
    if (filters->type == PdfObj_array)
        err = Pdf_Obj_arrayGet(doc, i, filters, &f);
    if (err == Res_ok)
        err = Pdf_Obj_getName(doc, f, name);
    if (err != Res_ok || !parms)
        return err;
    // With an array of filters, parms must also be an array. The one exception is a lone
    // dictionary when there is exactly one filter, e.g. [/FlateDecode] with << /Predictor 12 >>.
    // Any other pairing is Res_pdfSyntax.
    if (filters->type == PdfObj_array) {
        if (parms->type != PdfObj_array)
            return n == 1 && parms->type == PdfObj_dict ? (*parm = parms, Res_ok) : Res_pdfSyntax;
        err = Pdf_Obj_arrayGet(doc, i, parms, parm);
    } else {
        *parm = parms;
    }
    if (err == Res_ok && *parm && (*parm)->type != PdfObj_dict)
        *parm = nullptr; // null entries and other values mean no parameters
    return err;
}

// ------------------------------------------------------------ memory stream

struct MemStream {
    // base must stay the first member: the ByteStream pointer handed out is cast back to MemStream
    // in memSeek and freed whole in memClose.
    ByteStream base;
    // The caller's bytes, only borrowed: memClose frees the MemStream record and never the block.
    const uint8_t *block;
    size_t size;
};

// The whole block is in the window from the start, so asking for more data can only report the
// end.
int memRefill(ByteStream *)
{
    return ByteStream_end;
}

// Valid positions run from 0 to size inclusive; position size leaves an empty window. Only readPtr
// moves, and end stays at block + size.
int memSeek(ByteStream *s, uint64_t position)
{
    MemStream *m = reinterpret_cast<MemStream *>(s);
    if (position > m->size)
        return Res_memStreamSeek;
    m->base.readPtr = m->block + position;
    return Res_ok;
}

int memClose(ByteStream *s)
{
    Mem_free(s);
    return Res_ok;
}

// Only the memory query with a non-null result pointer succeeds, writing 1 there. Any other
// operation, or the query without arg, gets Res_memStreamControl.
int memControl(ByteStream *, uint32_t op, void *arg)
{
    if (op == ByteStream_opIsMemory && arg) {
        *static_cast<uint32_t *>(arg) = 1;
        return Res_ok;
    }
    return Res_memStreamControl;
}

} // namespace

// Names are compared case-sensitively with strcmp. For example, "Fl" matches FlateDecode's short
// form: with isLast 0 the result is 0 because FlateDecode is last-only, and with isLast 1 it is 1.
// Unknown names give 0.
int Pdf_Stream_codecForFilter(const char *name, int isLast)
{
    for (const CodecName &c : codecFilters)
        if (!strcmp(name, c.name) || (c.abbreviation && !strcmp(name, c.abbreviation)))
            return !c.lastOnly || isLast ? 1 : 0;
    return 0;
}

int Pdf_Stream_openChain(PdfDoc *doc, PdfLexer *lexer, PdfObj *stream, const char *endMarker,
                         uint64_t length, PdfChainInfo *info, PdfStreamChain **chainOut,
                         const char **codecFilter, PdfObj **codecParms)
{
    *chainOut = nullptr;
    *info = PdfChainInfo{nullptr, -1, -1};
    if (codecFilter)
        *codecFilter = nullptr;
    if (codecParms)
        *codecParms = nullptr;
    if (!stream)
        return Res_pdfNoStream;
    // Resolving follows an indirect reference, and the result may be null, which the next test
    // catches.
    int err = Pdf_Obj_resolve(doc, &stream);
    if (err != Res_ok)
        return err;
    if (!stream || stream->type != PdfObj_stream)
        return Res_pdfNoStream;
    int32_t number = -1, generation = -1;
    // The object number and generation feed the per-object decryption key and are reported back
    // through info.
    err = Pdf_Obj_getRefId(doc, stream, &number, &generation);
    if (err != Res_ok)
        return err;
    // Decryption needs four things: a security handler, an object number to derive the key from,
    // non-inline data, and a given doc. A non-null endMarker means inline data, which is never
    // decrypted here.
    bool decrypt = doc && doc->security && !endMarker && number >= 0;

    PdfObj *filters = nullptr, *parms = nullptr;
    err = getEither(doc, stream, "Filter", "F", &filters);
    if (err == Res_ok)
        err = getEither(doc, stream, "DecodeParms", "DP", &parms);
    if (err != Res_ok)
        return err;
    // n is 1 for a Name, the element count for an Array, and 0 when Filter is absent. An array
    // without storage also counts 0. Any other type of Filter fails.
    uint32_t n = 0;
    if (filters && filters->type == PdfObj_name)
        n = 1;
    else if (filters && filters->type == PdfObj_array)
        n = filters->value.arr ? filters->value.arr->count : 0;
    else if (filters)
        return Res_pdfNoStream;
    // A stream names few filters; a long list is hostile.
    if (n > 64)
        return Res_pdfSyntax;

    // There is room for the raw stage, a possible decryption stage and one stage per filter, e.g.
    // two filters give capacity 4. Mem_calloc leaves count at 0.
    uint32_t capacity = n + 2;
    PdfStreamChain *chain = static_cast<PdfStreamChain *>(
        Mem_calloc(1, sizeof(PdfStreamChain) + sizeof(ByteStream *) * capacity));
    if (!chain)
        return Res_noMemory;
    chain->capacity = capacity;
    ByteStream *stage = nullptr;
    // Stage 0 reads from the lexer's current position, either up to endMarker or exactly length
    // bytes.
    err = endMarker ? Pdf_Src_inlineNew(&stage, lexer, endMarker)
                    : Pdf_Src_rawNew(&stage, lexer, length);
    if (err == Res_ok)
        err = chainPush(chain, stage);
    if (err == Res_ok && decrypt) {
        // Each new stage reads from the current top, stages[count - 1], so the stages form a
        // single pipeline from stage 0 upward.
        err = Pdf_Sec_streamNew(&stage, chain->stages[chain->count - 1], doc, uint32_t(number),
                                uint32_t(generation));
        if (err == Res_ok)
            err = chainPush(chain, stage);
    }
    for (uint32_t i = 0; err == Res_ok && i < n; i++) {
        const char *name = nullptr;
        PdfObj *parm = nullptr;
        err = filterAt(doc, filters, parms, i, n, &name, &parm);
        if (err != Res_ok)
            break;
        // Only when the caller asks for codec information does the first codec filter end the
        // chain; it and any filters after it are left to the codec. For example, [/FlateDecode
        // /DCTDecode] builds a Flate stage and reports DCTDecode. Without codecFilter, every
        // filter goes to Pdf_Filter_lookup.
        if (codecFilter && Pdf_Stream_codecForFilter(name, i + 1 == n)) {
            *codecFilter = name;
            if (codecParms)
                *codecParms = parm;
            break;
        }
        err = Pdf_Filter_lookup(&stage, chain->stages[chain->count - 1], name, doc, parm);
        if (err == Res_ok)
            err = chainPush(chain, stage);
    }
    // On failure every stage built so far is closed and the codec outputs are cleared. *chainOut
    // stays null and info keeps its null top and -1 numbers.
    if (err != Res_ok) {
        Pdf_Stream_closeChain(chain);
        if (codecFilter)
            *codecFilter = nullptr;
        if (codecParms)
            *codecParms = nullptr;
        return err;
    }
    // top is the last stage pushed, which is the raw source itself when there is neither
    // decryption nor any filter.
    info->top = chain->stages[chain->count - 1];
    info->number = number;
    info->generation = generation;
    *chainOut = chain;
    return Res_ok;
}

void Pdf_Stream_closeChain(PdfStreamChain *chain)
{
    if (!chain)
        return;
    // Stages close from the top down to stage 0, so each stage closes before the source it reads
    // from.
    for (uint32_t i = chain->count; i-- > 0;)
        // The stream was only read from: a failed close loses nothing.
        (void)ByteStream_close(chain->stages[i]);
    Mem_free(chain);
}

int Pdf_Stream_readAll(PdfDoc *doc, ByteStream *top, uint8_t **blockOut, size_t *sizeOut)
{
    // A limit of 0 means no limit.
    return Pdf_Stream_readUpTo(doc, top, 0, blockOut, sizeOut);
}

int Pdf_Stream_readUpTo(PdfDoc *doc, ByteStream *top, size_t limit, uint8_t **blockOut,
                        size_t *sizeOut)
{
    *blockOut = nullptr;
    *sizeOut = 0;
    // The block starts at 4096 bytes, and the growth step below keeps at least 4096 bytes free
    // until the limit is reached.
    size_t capacity = 4096, used = 0;
    uint8_t *block = static_cast<uint8_t *>(Mem_malloc(capacity));
    if (!block)
        return Res_noMemory;
    for (;;) {
        // Yields once per window taken from the stage, so a long decode lets other tasks run.
        if (doc && doc->context)
            Task_yield(doc->context);
        if (limit && used >= limit)
            break;
        // Each window is drained completely before buffered is called again, because a refill
        // drops whatever the window still holds.
        int64_t have = buffered(top);
        if (have <= 0)
            break;
        // The window is cut to what the limit still allows; the rest of it stays unread in top.
        if (limit && uint64_t(have) > limit - used)
            have = int64_t(limit - used);
        while (have > 0) {
            // Each copy is bounded by the free room, so a large window is copied in several pieces
            // with growth in between.
            size_t k = std::min(size_t(have), capacity - used);
            memcpy(block + used, top->readPtr, k);
            top->readPtr += k;
            used += k;
            have -= int64_t(k);
            // Once less than 4096 bytes are free and the limit is not yet reached, the block grows
            // by doubling, capped at limit + 4096. For example, with limit 10000 and capacity 8192
            // with 5000 used, 16384 is capped to 14096.
            if (capacity - used < 4096 && !(limit && used >= limit)) {
                size_t grown = capacity * 2;
                // Never more room than the limit leaves.
                if (limit && grown > limit + 4096)
                    grown = limit + 4096;
                // Mem_realloc is tried only when the capped size still grows the block; otherwise
                // the smaller fallback below is used.
                uint8_t *b =
                    grown > capacity ? static_cast<uint8_t *>(Mem_realloc(block, grown)) : nullptr;
                // The fallback asks only for used + 4096 bytes, which is still more than the
                // current capacity because fewer than 4096 bytes were free.
                if (!b) {
                    grown = used + 4096;
                    b = static_cast<uint8_t *>(Mem_realloc(block, grown));
                }
                // Both attempts failed: the block is freed and nothing is returned.
                if (!b) {
                    Mem_free(block);
                    return Res_noMemory;
                }
                block = b;
                capacity = grown;
            }
        }
    }
    // The stage's error is checked only once reading stops, and an error discards everything read.
    // An empty read without error returns Res_ok with a null block and size 0.
    int status = ByteStream_takeStatus(top);
    if (status != Res_ok || !used) {
        Mem_free(block);
        return status;
    }
    // Shrinks the block to the exact size; if that fails, the larger block is still valid and is
    // returned instead.
    uint8_t *exact = static_cast<uint8_t *>(Mem_realloc(block, used));
    *blockOut = exact ? exact : block;
    *sizeOut = used;
    return Res_ok;
}

int Pdf_Stream_readToMemory(PdfDoc *doc, PdfObj *stream, uint8_t **block, size_t *size)
{
    return Pdf_Stream_readToMemoryUpTo(doc, stream, 0, block, size);
}

int Pdf_Stream_readToMemoryUpTo(PdfDoc *doc, PdfObj *stream, size_t limit, uint8_t **block,
                                size_t *size)
{
    *block = nullptr;
    *size = 0;
    if (!doc || !stream)
        return Res_pdfNoStream;
    int err = Pdf_Obj_resolve(doc, &stream);
    if (err != Res_ok)
        return err;
    if (!stream || stream->type != PdfObj_stream)
        return Res_pdfNoStream;
    // Everything the chain needs from the dictionary is read before the
    // lexer moves to the data.
    PdfObj *lengthObj = nullptr;
    int32_t length = 0;
    // "Length" is required and must be an integer. Any lookup or conversion error is returned
    // before the lexer moves.
    err = Pdf_Obj_dictGet(doc, "Length", stream, &lengthObj);
    if (err == Res_ok)
        err = Pdf_Obj_getInt(doc, lengthObj, &length);
    if (err != Res_ok)
        return err;
    if (length < 0)
        return Res_pdfSyntax;
    PdfLexer *lexer = doc->lexer;
    // The document lexer is shared: its position is saved, moved to the stream's data offset, and
    // restored on every path after the seek.
    uint64_t saved = Pdf_Lex_tell(lexer);
    err = Pdf_Lex_seek(lexer, stream->value.stream->offset);
    PdfStreamChain *chain = nullptr;
    PdfChainInfo info;
    if (err == Res_ok)
        err = Pdf_Stream_openChain(doc, lexer, stream, nullptr, uint64_t(length), &info, &chain,
                                   nullptr, nullptr);
    if (err == Res_ok)
        err = Pdf_Stream_readUpTo(doc, info.top, limit, block, size);
    // The chain is closed whether the read worked or not; it is still null when
    // Pdf_Stream_openChain failed.
    Pdf_Stream_closeChain(chain);
    // A failed restore turns a successful read into that failure and frees the data; an earlier
    // error takes precedence over it.
    int restore = Pdf_Lex_seek(lexer, saved);
    if (err == Res_ok && restore != Res_ok) {
        Mem_free(*block);
        *block = nullptr;
        *size = 0;
        err = restore;
    }
    return err;
}

int Pdf_Stream_readAsString(PdfDoc *doc, PdfObj *stream, PdfString **out)
{
    *out = nullptr;
    uint8_t *block = nullptr;
    size_t size = 0;
    int err = Pdf_Stream_readToMemory(doc, stream, &block, &size);
    if (err != Res_ok)
        return err;
    // The string's length field is 32 bits and the allocation adds the header and a terminating
    // zero, so a size that cannot be stored is refused as out of memory.
    if (size > UINT32_MAX - sizeof(PdfString) - 1) {
        Mem_free(block);
        return Res_noMemory;
    }
    // The string holds the header, the bytes, and a zero after them so the data can also be read
    // as C text.
    PdfString *s = static_cast<PdfString *>(Mem_malloc(sizeof(PdfString) + size + 1));
    if (!s) {
        Mem_free(block);
        return Res_noMemory;
    }
    s->length = uint32_t(size);
    // An empty stream gives a null block and size 0, so only the terminating zero is written.
    if (size)
        memcpy(PdfString_bytes(s), block, size);
    PdfString_bytes(s)[size] = 0;
    Mem_free(block);
    *out = s;
    return Res_ok;
}

int Pdf_Stream_openMemory(const uint8_t *block, size_t size, ByteStream **out)
{
    *out = nullptr;
    // Mem_calloc leaves status and the unused slots zero.
    MemStream *m = static_cast<MemStream *>(Mem_calloc(1, sizeof(MemStream)));
    if (!m)
        return Res_noMemory;
    m->block = block;
    m->size = size;
    // The getByte slot is called when the window is empty; here that only means the end.
    m->base.getByte = memRefill;
    m->base.seek = memSeek;
    m->base.length = size;
    m->base.close = memClose;
    m->base.control = memControl;
    // The whole block is the window from the start, so readers need no refill at all.
    m->base.readPtr = block;
    m->base.end = block + size;
    *out = &m->base;
    return Res_ok;
}

namespace {

// One part of a page's contents, read through a chain of its own that is
// built when the contents source reaches the part and closed at its end:
// a page of many parts holds the decoding state (buffers, an inflater) of
// one part at a time, not of all of them at once.
struct ContentsPartStream {
    ByteStream base; // a window into the open chain's top stage
    PdfDoc *doc;
    PdfLexer *lexer;
    PdfObj *stream;
    uint64_t length;
    // Null until partRefill builds the chain, and null again after partClose.
    PdfStreamChain *chain;
    // Borrowed from the chain; it is cleared together with the chain.
    ByteStream *top;
    uint32_t done; // the part was read to its end, or failed
};

// done is left untouched, so this can run again at the end for every reader, including parts that
// were never started.
void partClose(ContentsPartStream *p)
{
    Pdf_Stream_closeChain(p->chain);
    p->chain = nullptr;
    p->top = nullptr;
}

int partRefill(ByteStream *s)
{
    ContentsPartStream *p = reinterpret_cast<ContentsPartStream *>(s);
    // The window is cleared first, so every end return below leaves it empty.
    p->base.readPtr = p->base.end = nullptr;
    if (p->done)
        return ByteStream_end;
    if (!p->chain) {
        // The contents source has put the lexer at the part's data; what
        // building the chain reads of the dictionary must not move it.
        uint64_t at = Pdf_Lex_tell(p->lexer);
        PdfChainInfo info;
        int err = Pdf_Stream_openChain(p->doc, p->lexer, p->stream, nullptr, p->length, &info,
                                       &p->chain, nullptr, nullptr);
        // A seek failure also fails the part, even when the chain was built.
        int back = Pdf_Lex_seek(p->lexer, at);
        if (err == Res_ok)
            err = back;
        // A failed part is marked done and its error goes into status, so later refills end at
        // once without trying again.
        if (err != Res_ok) {
            partClose(p);
            p->done = 1;
            p->base.status = err;
            return ByteStream_end;
        }
        p->top = info.top;
    }
    ByteStream *top = p->top;
    int64_t have = buffered(top);
    // At the end of the part, the stage's status is carried over only when it is nonzero. The
    // chain is closed at once, so its decoding state is freed before the next part starts.
    if (have <= 0) {
        int status = ByteStream_takeStatus(top);
        partClose(p);
        p->done = 1;
        if (status)
            p->base.status = status;
        return ByteStream_end;
    }
    // The top stage's window is lent out whole: it is taken there, and
    // stays valid until the next refill asks the stage for more.
    p->base.readPtr = top->readPtr + 1;
    p->base.end = top->end;
    int first = *top->readPtr;
    top->readPtr = top->end;
    return first;
}

} // namespace

int Pdf_Content_run(PdfDoc *doc, PdfObj *contents, PdfInterp *interp, const float *matrix,
                    const float *bbox, PdfObj *resources)
{
    if (!contents)
        return Res_ok;
    int err = Pdf_Obj_resolve(doc, &contents);
    if (err != Res_ok)
        return err;
    // Contents that resolve to nothing or to Null are empty and give Res_ok.
    if (!contents || contents->type == PdfObj_null)
        return Res_ok;
    uint32_t count;
    if (contents->type == PdfObj_stream)
        count = 1;
    else if (contents->type == PdfObj_array)
        count = contents->value.arr ? contents->value.arr->count : 0;
    else
        return Res_pdfNoStream;
    if (!count)
        return Res_ok;
    // Pdf_Interp_enterContent comes before the allocations. Every later return, including the
    // allocation failure, is paired with Pdf_Interp_leaveContent.
    err = Pdf_Interp_enterContent(doc, interp, contents, resources, bbox != nullptr);
    if (err != Res_ok)
        return err;
    // One part record and one reader per part. Mem_calloc leaves each reader's chain, top and done
    // zero.
    PdfContentsPart *parts =
        static_cast<PdfContentsPart *>(Mem_calloc(count, sizeof(PdfContentsPart)));
    ContentsPartStream *readers =
        static_cast<ContentsPartStream *>(Mem_calloc(count, sizeof(ContentsPartStream)));
    if (!parts || !readers) {
        Mem_free(parts);
        Mem_free(readers);
        Pdf_Interp_leaveContent(interp);
        return Res_noMemory;
    }
    PdfLexer *lexer = doc->lexer;
    uint64_t saved = Pdf_Lex_tell(lexer);
    for (uint32_t i = 0; err == Res_ok && i < count; i++) {
        PdfObj *part = contents;
        if (contents->type == PdfObj_array)
            err = Pdf_Obj_arrayGet(doc, i, contents, &part);
        if (err != Res_ok)
            break;
        // An array element that is not a stream fails the whole contents before anything runs.
        if (!part || part->type != PdfObj_stream) {
            err = Res_pdfNoStream;
            break;
        }
        PdfObj *lengthObj = nullptr;
        int32_t length = 0;
        err = Pdf_Obj_dictGet(doc, "Length", part, &lengthObj);
        if (err == Res_ok)
            err = Pdf_Obj_getInt(doc, lengthObj, &length);
        if (err == Res_ok && length < 0)
            err = Res_pdfSyntax;
        // Every part's chain is built once before anything runs, so that
        // a part whose filters cannot be had fails the contents as a
        // whole; it is built again when the part is read.
        PdfChainInfo info;
        PdfStreamChain *chain = nullptr;
        if (err == Res_ok)
            err = Pdf_Stream_openChain(doc, lexer, part, nullptr, uint64_t(length), &info, &chain,
                                       nullptr, nullptr);
        // This first chain only tests that the filters can be had; it is closed at once.
        Pdf_Stream_closeChain(chain);
        if (err == Res_ok) {
            ContentsPartStream *r = &readers[i];
            r->base.getByte = partRefill;
            r->doc = doc;
            r->lexer = lexer;
            r->stream = part;
            r->length = uint64_t(length);
            parts[i].stream = &r->base;
            // The part's data offset lets the contents source put the lexer at that part before
            // reading it, which is what partRefill relies on.
            parts[i].offset = part->value.stream->offset;
        }
    }
    ByteStream *joined = nullptr;
    PdfLexer *content = nullptr;
    if (err == Res_ok)
        err = Pdf_Src_contentsNew(&joined, lexer, parts, count);
    if (err == Res_ok)
        err = Pdf_Lex_create(&content, joined);
    if (err == Res_ok)
        err = Pdf_Interp_runContent(doc, interp, content, matrix, bbox, resources);
    Pdf_Lex_destroy(content);
    // The stream was only read from: a failed close loses nothing.
    (void)ByteStream_close(joined);
    // This closes the chain of any part left mid-read, e.g. when the interpreter stopped early.
    // Parts already read to their end have a null chain.
    for (uint32_t i = 0; i < count; i++)
        partClose(&readers[i]);
    Mem_free(readers);
    Mem_free(parts);
    Pdf_Interp_leaveContent(interp);
    // The result of restoring the lexer is returned only when everything else succeeded.
    int restore = Pdf_Lex_seek(lexer, saved);
    return err != Res_ok ? err : restore;
}
