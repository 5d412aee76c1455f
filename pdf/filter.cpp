// PDF stream filters, predictors and source streams.
#include "pdf/filter.h"
#include "core/text/number.h"

#include <algorithm>
#include <cstring>

#include "core/mem/mem.h"
#include "core/stream/bytestream.h"
#include "core/result.h"
#include "graphics/codecs/decodestream.h"
#include "graphics/codecs/lzw.h"
#include "pdf/lexer.h"
#include "pdf/obj.h"

namespace {

inline bool isWhite(int c)
{
    return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32;
}

// ------------------------------------------------------------ ASCIIHexDecode

int hexRefill(ByteStream *s)
{
    // Decodes pairs of hex digits into the block. White space is skipped anywhere. The end of the
    // source ends the stream, and so does the first byte that is neither white space nor a hex
    // digit, such as the closing '>'.
    PdfFilterStream *f = reinterpret_cast<PdfFilterStream *>(s);
    size_t n = 0;
    // The first digit of a pair still waiting for its second one, or -1 when none is waiting.
    int high = -1;
    while (!f->ended && n < sizeof f->buffer) {
        int c = PdfFilter_nextByte(f);
        if (c < 0) {
            f->ended = 1;
            break;
        }
        if (isWhite(c))
            continue;
        int v = Hex_digitValue(c);
        if (v < 0) {
            f->ended = 1;
            break;
        }
        if (high < 0) {
            high = v;
        } else {
            f->buffer[n++] = uint8_t(high << 4 | v);
            high = -1;
        }
    }
    // A digit is left waiting only when the loop stopped at an end, with n still below the block
    // size, so this extra byte always fits. A lone last digit counts as if followed by 0: "7"
    // gives 0x70.
    if (high >= 0)
        f->buffer[n++] = uint8_t(high << 4);
    // A refill that produced nothing marks the stream ended.
    if (!n)
        f->ended = 1;
    return PdfFilter_deliver(f, n);
}

// ------------------------------------------------------------- ASCII85Decode

struct A85Stream {
    PdfFilterStream head;
    uint8_t held[4]; // bytes of a group that did not fit the last block
    uint32_t heldCount;
};

// Delivers the bytes held over from the last call first. It then decodes groups of five base-85
// digits into four bytes each, until the block is full or the data end.
int a85Refill(ByteStream *s)
{
    A85Stream *a = reinterpret_cast<A85Stream *>(s);
    PdfFilterStream *f = &a->head;
    size_t n = 0;
    for (uint32_t i = 0; i < a->heldCount; i++)
        f->buffer[n++] = a->held[i];
    a->heldCount = 0;
    while (!f->ended && n < sizeof f->buffer) {
        // count ends at 5 for a full group, at -1 for a 'z', and below 5 for a group cut short by
        // the end.
        uint32_t digits[5];
        int count = 0;
        int stop = 0;
        while (count < 5) {
            int c = PdfFilter_nextByte(f);
            // Any '~', as the start of the "~>" marker, ends the data, and so does the end of the
            // source. The digits gathered so far still form a partial final group.
            if (c < 0 || c == '~') {
                stop = 1;
                break;
            }
            if (isWhite(c))
                continue;
            // 'z' stands for four zero bytes only at the start of a group. Anywhere else it falls
            // outside '!'..'u' and is an error.
            if (c == 'z' && count == 0) {
                digits[0] = digits[1] = digits[2] = digits[3] = digits[4] = 0;
                count = -1;
                break;
            }
            if (c < '!' || c > 'u') {
                f->base.status = Res_pdfBadAscii85;
                stop = 1;
                count = 0; // a bad group gives nothing
                break;
            }
            digits[count++] = uint32_t(c - '!');
        }
        // A full group or a 'z' gives 4 bytes, and a partial group of k digits gives k - 1 bytes.
        // For example, four digits give 3 bytes, and a single digit gives none.
        int bytes = count < 0 ? 4 : count == 5 ? 4 : count >= 2 ? count - 1 : 0;
        // Padding with the highest digit (84, 'u') makes the truncated leading bytes come out as
        // encoded.
        if (count > 0 && count < 5)
            for (int i = count; i < 5; i++)
                digits[i] = 84;
        if (bytes) {
            // 64 bits are needed because five digits can reach 85^5 - 1, which is more than 2^32.
            uint64_t v = 0;
            for (int i = 0; i < 5; i++)
                v = v * 85 + digits[i];
            uint8_t group[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
            // The loop runs only while at least one block byte is free, so at most three bytes of
            // a group spill into held.
            for (int i = 0; i < bytes; i++) {
                if (n < sizeof f->buffer)
                    f->buffer[n++] = group[i];
                else
                    a->held[a->heldCount++] = group[i];
            }
        }
        if (stop)
            f->ended = 1;
    }
    return PdfFilter_deliver(f, n);
}

// ---------------------------------------------------------------- predictor

struct PredStream {
    PdfFilterStream head; // source: the inner stream, owned
    PdfPredictParams params;
    size_t rowBytes; // packed bytes of one row (without the tag byte)
    size_t distance; // bytes of one pixel (at least 1)
    uint8_t *row;    // the current row (with room for the tag byte in front)
    uint8_t *prev;   // the row above
    size_t capacity; // row bytes row and prev hold so far (at most rowBytes)
    size_t rowUsed;  // bytes of the current row still to deliver
    // How many of the current row's rowUsed bytes have been delivered. When it equals rowUsed, the
    // next row is decoded.
    size_t rowPos;
    int finished; // a short row came: the data ended with it
};

// The row buffers start small and grow with the data that fill them: a
// "Columns" entry may declare rows of many megabytes over a stream of a few
// bytes, and each stream opened must not cost the declared row.
enum : size_t { predFirstCapacity = 4096 };

// Widens row and prev to hold at least one more byte (up to rowBytes).
// Only the first row that runs past the capacity ever grows it (every
// full row leaves the capacity at rowBytes), so the row above is still
// all zeros there. false when memory runs out.
bool predGrow(PredStream *p)
{
    // Doubles the capacity until it passes half of rowBytes, then jumps straight to rowBytes. With
    // rowBytes 10000 it goes 4096, 8192, 10000.
    size_t old = p->capacity;
    size_t wanted = old > p->rowBytes / 2 ? p->rowBytes : 2 * old;
    // Each buffer keeps the tag byte's room in front and one pad byte.
    uint8_t *row = static_cast<uint8_t *>(Mem_realloc(p->row, wanted + 2));
    if (!row)
        return false;
    p->row = row;
    uint8_t *prev = static_cast<uint8_t *>(Mem_realloc(p->prev, wanted + 2));
    if (!prev)
        return false;
    p->prev = prev;
    // Only the new part of prev is zeroed. PNG filters treat a row above with no data as zeros.
    memset(prev + old, 0, wanted + 2 - old);
    p->capacity = wanted;
    return true;
}

// Closes the inner decoding stream, then frees the row buffers and the record. It returns the
// inner close's result.
int predClose(ByteStream *s)
{
    PredStream *p = reinterpret_cast<PredStream *>(s);
    int r = ByteStream_close(p->head.source);
    Mem_free(p->row);
    Mem_free(p->prev);
    Mem_free(p);
    return r;
}

// Reads one coded row (and its tag byte for PNG) and decodes it into
// p->row + 1. 1 when a row came (a partial last row is delivered as it
// stands, decoded as far as it goes), 0 at the end.
int predNextRow(PredStream *p)
{
    // Rows are copied straight out of the source's buffered bytes. A tag read failure or an empty
    // row means the end.
    PdfFilterStream *f = &p->head;
    if (p->finished)
        return 0;
    int tag = 0;
    size_t want = p->rowBytes;
    // Predictors 10 to 15 are PNG, where each row starts with a tag byte choosing its filter.
    // Predictor 2 is TIFF and has no tag.
    if (p->params.predictor >= 10) {
        tag = PdfFilter_nextByte(f);
        if (tag < 0)
            return 0;
    }
    size_t got = 0;
    while (got < want) {
        int64_t have = PdfFilter_buffered(f->source);
        // A source with nothing more buffered ends the row early, and the source's status, if any,
        // becomes this stream's status.
        if (have <= 0) {
            int st = ByteStream_takeStatus(f->source);
            if (st && !f->base.status)
                f->base.status = st;
            break;
        }
        // The buffers grow only once the copied bytes have filled the current capacity.
        if (got == p->capacity && !predGrow(p)) {
            if (!f->base.status)
                f->base.status = Res_noMemory;
            p->finished = 1;
            return 0;
        }
        size_t k = std::min<size_t>(size_t(have), p->capacity - got);
        memcpy(p->row + 1 + got, f->source->readPtr, k);
        f->source->readPtr += k;
        got += k;
    }
    // No bytes at all means the data ended exactly at a row boundary, possibly after a lone tag
    // byte.
    if (!got)
        return 0;
    uint8_t *row = p->row + 1;
    // A short row is the last: only its bytes are decoded (each decoded
    // byte depends on bytes before it alone). The pad byte after them
    // completes a 16-bit sample cut in half.
    size_t samples = size_t(p->params.columns) * size_t(p->params.colors);
    if (got < want) {
        p->finished = 1;
        row[got] = 0;
        uint32_t bits = uint32_t(p->params.bitsPerComponent);
        // Counts only the samples the bytes present can reach. For example, 3 bytes at 4 bits give
        // (24 + 3) / 4 = 6 samples, and at 16 bits they give 2 samples, the second one finished by
        // the zero pad byte.
        samples = std::min(samples, (got * 8 + bits - 1) / bits);
    }
    if (p->params.predictor >= 10) {
        // Tags 0 to 4 are None, Sub, Up, Average and Paeth. The predictor number itself does not
        // pick the filter.
        switch (tag) {
        case 0: break;
        case 1: Pdf_Pred_pngSub(row, p->prev, got, p->distance); break;
        case 2: Pdf_Pred_pngUp(row, p->prev, got, p->distance); break;
        case 3: Pdf_Pred_pngAverage(row, p->prev, got, p->distance); break;
        case 4: Pdf_Pred_pngPaeth(row, p->prev, got, p->distance); break;
        // Any other tag is a syntax error and ends the stream.
        default:
            if (!f->base.status)
                f->base.status = Res_pdfSyntax;
            return 0;
        }
        // The decoded row becomes the row above for the next row's Up, Average and Paeth filters.
        memcpy(p->prev, row, got);
    } else {
        // For TIFF, distance is the number of colours, counted in samples, not bytes.
        Pdf_Pred_tiffUndo(row, samples, uint32_t(p->params.bitsPerComponent),
                          size_t(p->params.colors));
    }
    p->rowPos = 0;
    p->rowUsed = got;
    return 1;
}

// Fills the block from decoded rows. A row may span several blocks, and one block may hold the
// ends of several rows.
int predRefill(ByteStream *s)
{
    PredStream *p = reinterpret_cast<PredStream *>(s);
    PdfFilterStream *f = &p->head;
    size_t n = 0;
    while (!f->ended && n < sizeof f->buffer) {
        if (p->rowPos == p->rowUsed) {
            if (!predNextRow(p)) {
                f->ended = 1;
                break;
            }
        }
        size_t k = std::min(p->rowUsed - p->rowPos, sizeof f->buffer - n);
        memcpy(f->buffer + n, p->row + 1 + p->rowPos, k);
        p->rowPos += k;
        n += k;
    }
    return PdfFilter_deliver(f, n);
}

// ------------------------------------------------------------- raw source

struct RawSource {
    PdfFilterStream head; // source: the lexer's stream (for control)
    PdfLexer *lexer;
    uint64_t left;
};

// Reads up to `left` more bytes straight through the lexer. Once `left` reaches 0, every refill
// delivers nothing.
int rawRefill(ByteStream *s)
{
    RawSource *r = reinterpret_cast<RawSource *>(s);
    PdfFilterStream *f = &r->head;
    if (f->ended || !r->left)
        return PdfFilter_deliver(f, 0);
    size_t want = size_t(std::min<uint64_t>(r->left, sizeof f->buffer));
    size_t count = want;
    // Pdf_Lex_readRaw leaves in count the bytes it did not read, so got is want minus count.
    int err = Pdf_Lex_readRaw(r->lexer, &count, f->buffer);
    size_t got = want - count;
    r->left -= got;
    if (err != Res_ok) {
        // A Length past the end of the file reads to the end; a read error
        // is the stream's error.
        r->left = 0;
        if (err != Res_byteStreamEnded)
            f->base.status = err;
    }
    return PdfFilter_deliver(f, got);
}

// ----------------------------------------------------------- inline source

struct InlineSource {
    PdfFilterStream head;
    PdfLexer *lexer;
    const char *pattern;
    size_t patternLength;
    int lastWhite; // the last byte delivered was white space
};

// Returns one byte through the lexer, or -1 at the end or on an error. An error other than the end
// of the stream is stored, unless a status is already set.
int inlineByte(InlineSource *in)
{
    uint8_t b;
    size_t count = 1;
    int err = Pdf_Lex_readRaw(in->lexer, &count, &b);
    if (err != Res_ok) {
        if (err != Res_byteStreamEnded && !in->head.base.status)
            in->head.base.status = err;
        return -1;
    }
    return b;
}

// Copies inline image data until the end pattern appears after white space and is followed by
// white space or the end of the file. The pattern is consumed, and the byte after it is put back
// into the lexer.
int inlineRefill(ByteStream *s)
{
    InlineSource *in = reinterpret_cast<InlineSource *>(s);
    PdfFilterStream *f = &in->head;
    size_t n = 0;
    // Room for a held-back pattern and the byte after it.
    while (!f->ended && n + in->patternLength + 1 < sizeof f->buffer) {
        int c = inlineByte(in);
        if (c < 0) {
            f->ended = 1;
            break;
        }
        // A possible start of the end pattern is only looked for right after white space.
        if (in->lastWhite && c == uint8_t(in->pattern[0])) {
            uint8_t held[16];
            size_t h = 0;
            held[h++] = uint8_t(c);
            bool match = true;
            int after = -2;
            while (h < in->patternLength) {
                int d = inlineByte(in);
                if (d < 0) {
                    match = false;
                    break;
                }
                held[h++] = uint8_t(d);
                // On a mismatch, the held bytes, including the one that differed, are delivered as
                // data and scanning goes on after them.
                if (d != uint8_t(in->pattern[h - 1])) {
                    match = false;
                    break;
                }
            }
            if (match) {
                // With pattern "EI", " EI\n" ends the data and puts the "\n" back. " EIx" is
                // delivered whole as data.
                after = inlineByte(in);
                if (after < 0 || isWhite(after)) {
                    if (after >= 0)
                        Pdf_Lex_unget(in->lexer, after);
                    f->ended = 1;
                    break;
                }
                held[h++] = uint8_t(after);
            }
            memcpy(f->buffer + n, held, h);
            n += h;
            in->lastWhite = isWhite(held[h - 1]);
            continue;
        }
        f->buffer[n++] = uint8_t(c);
        in->lastWhite = isWhite(c);
    }
    return PdfFilter_deliver(f, n);
}

// --------------------------------------------------------- contents source

struct ContentsSource {
    PdfFilterStream head;
    PdfLexer *lexer;
    PdfContentsPart *parts;
    uint32_t count;
    uint32_t current;
    int spaceDue; // the separator between two parts is still to come
};

// Every control operation is passed to the lexer, which all the parts are read through.
int contentsControl(ByteStream *s, uint32_t op, void *arg)
{
    return Pdf_Lex_control(reinterpret_cast<ContentsSource *>(s)->lexer, op, arg);
}

// Joins the parts' streams into one, putting a single space between consecutive parts so that
// tokens at a boundary do not run together.
int contentsRefill(ByteStream *s)
{
    ContentsSource *c = reinterpret_cast<ContentsSource *>(s);
    PdfFilterStream *f = &c->head;
    size_t n = 0;
    while (!f->ended && n < sizeof f->buffer && c->current < c->count) {
        if (c->spaceDue) {
            f->buffer[n++] = ' ';
            c->spaceDue = 0;
            // The lexer is moved to the next part's offset once the separator is delivered, before
            // any of that part's bytes are read.
            int err = Pdf_Lex_seek(c->lexer, c->parts[c->current].offset);
            if (err != Res_ok) {
                f->base.status = err;
                f->ended = 1;
            }
            continue;
        }
        PdfContentsPart *part = &c->parts[c->current];
        ByteStream *p = part->stream;
        int64_t have = PdfFilter_buffered(p);
        // When a part is exhausted, a status on it ends the whole source; otherwise reading moves
        // to the next part.
        if (have <= 0) {
            int st = ByteStream_takeStatus(p);
            if (st) {
                f->base.status = st;
                f->ended = 1;
                break;
            }
            if (++c->current < c->count)
                c->spaceDue = 1;
            continue;
        }
        size_t k = std::min(size_t(have), sizeof f->buffer - n);
        memcpy(f->buffer + n, p->readPtr, k);
        p->readPtr += k;
        // Each part counts the bytes it has delivered.
        part->bytesRead += k;
        n += k;
    }
    return PdfFilter_deliver(f, n);
}

struct FilterRow {
    char name[16];
    char abbreviation[4];
    PdfFilterNewFn create;
};

// Each filter is listed with its full name and its short form, the one used in inline images.
constexpr FilterRow filterTable[] = {
    {"ASCIIHexDecode", "AHx", Pdf_Filter_asciiHexNew},
    {"ASCII85Decode", "A85", Pdf_Filter_ascii85New},
    {"LZWDecode", "LZW", Pdf_Filter_lzwNew},
    {"FlateDecode", "Fl", Pdf_Filter_flateParmsNew},
};

// An integer of parms under key, or fallback when parms or the key are
// missing.
int parmInt(PdfDoc *doc, PdfObj *parms, const char *key, int32_t fallback, int32_t *out)
{
    *out = fallback;
    // A missing dictionary or key gives the fallback with Res_ok. A value that is present is
    // converted by Pdf_Obj_getInt, and its error passes through.
    if (!parms)
        return Res_ok;
    PdfObj *v = nullptr;
    int err = Pdf_Obj_dictGet(doc, key, parms, &v);
    if (err != Res_ok || !v)
        return err;
    return Pdf_Obj_getInt(doc, v, out);
}

// Puts the predictor stage of parms over a new decoding stream.
int withPredictor(ByteStream **out, ByteStream *decoder, PdfDoc *doc, PdfObj *parms)
{
    // When the parameters are bad, the decoder is closed here, so the caller owns nothing on any
    // failure. Otherwise Pdf_Pred_streamNew takes the decoder.
    PdfPredictParams params;
    int err = Pdf_Pred_readParams(doc, parms, &params);
    if (err != Res_ok) {
        ByteStream_close(decoder);
        return err;
    }
    return Pdf_Pred_streamNew(out, decoder, &params);
}

} // namespace

// ------------------------------------------------------------- constructors

int Pdf_Filter_lookup(ByteStream **out, ByteStream *source, const char *name, PdfDoc *doc,
                      PdfObj *parms)
{
    *out = nullptr;
    // Full names are matched first, then the abbreviations, each by exact comparison.
    for (const FilterRow &row : filterTable)
        if (!strcmp(name, row.name))
            return row.create(out, source, doc, parms);
    for (const FilterRow &row : filterTable)
        if (!strcmp(name, row.abbreviation))
            return row.create(out, source, doc, parms);
    // For an unknown name, *out stays null and source is not touched.
    return Res_pdfUnknownFilter;
}

int Pdf_Filter_asciiHexNew(ByteStream **out, ByteStream *source, PdfDoc *, PdfObj *)
{
    *out = static_cast<ByteStream *>(PdfFilter_alloc(sizeof(PdfFilterStream), source, hexRefill));
    return *out ? Res_ok : Res_noMemory;
}

int Pdf_Filter_ascii85New(ByteStream **out, ByteStream *source, PdfDoc *, PdfObj *)
{
    *out = static_cast<ByteStream *>(PdfFilter_alloc(sizeof(A85Stream), source, a85Refill));
    return *out ? Res_ok : Res_noMemory;
}

int Pdf_Filter_lzwNew(ByteStream **out, ByteStream *source, PdfDoc *doc, PdfObj *parms)
{
    *out = nullptr;
    // EarlyChange defaults to 1 when the parameters omit it.
    int32_t early = 1;
    int err = parmInt(doc, parms, "EarlyChange", 1, &early);
    if (err != Res_ok)
        return err;
    ByteStream *lzw = nullptr;
    err = Lzw_create(source, &lzw, early);
    if (err != Res_ok)
        return err;
    return withPredictor(out, lzw, doc, parms);
}

int Pdf_Filter_flateParmsNew(ByteStream **out, ByteStream *source, PdfDoc *doc, PdfObj *parms)
{
    *out = nullptr;
    ByteStream *flate = nullptr;
    int err = Pdf_Filter_flateNew(source, &flate);
    if (err != Res_ok)
        return err;
    return withPredictor(out, flate, doc, parms);
}

// --------------------------------------------------------------- predictors

int Pdf_Pred_readParams(PdfDoc *doc, PdfObj *parms, PdfPredictParams *out)
{
    *out = PdfPredictParams{1, 1, 8, 1};
    // The parameters start from their defaults, so any key that is absent keeps its default.
    int err = parmInt(doc, parms, "Predictor", 1, &out->predictor);
    // Without a predictor the row layout means nothing: whatever the other
    // entries say, the data pass as they are.
    if (err != Res_ok || out->predictor == 1)
        return err;
    err = parmInt(doc, parms, "Colors", 1, &out->colors);
    if (err == Res_ok)
        err = parmInt(doc, parms, "BitsPerComponent", 8, &out->bitsPerComponent);
    if (err == Res_ok)
        err = parmInt(doc, parms, "Columns", 1, &out->columns);
    if (err != Res_ok)
        return err;
    const PdfPredictParams &p = *out;
    bool predictorOk =
        p.predictor == 1 || p.predictor == 2 || (p.predictor >= 10 && p.predictor <= 15);
    int32_t b = p.bitsPerComponent;
    bool bitsOk = b == 1 || b == 2 || b == 4 || b == 8 || b == 16;
    // Rows stay below 2^26 bytes: a bound far above any real image.
    if (!predictorOk || !bitsOk || p.colors < 1 || p.colors > 32 || p.columns < 1 ||
        int64_t(p.columns) * p.colors * b > (int64_t(1) << 29))
        return Res_pdfSyntax;
    return Res_ok;
}

int Pdf_Pred_streamNew(ByteStream **out, ByteStream *inner, const PdfPredictParams *params)
{
    *out = nullptr;
    // Predictor 1 adds no stage: the inner stream itself is returned.
    if (params->predictor == 1) {
        *out = inner;
        return Res_ok;
    }
    PredStream *p =
        static_cast<PredStream *>(PdfFilter_alloc(sizeof(PredStream), inner, predRefill));
    // distance is the bytes per pixel, rounded up to at least 1. For example, 3 colours at 16 bits
    // give 6 bytes, and 1 colour at 1 bit gives 1 byte.
    size_t bitsPerPixel = size_t(params->colors) * size_t(params->bitsPerComponent);
    // For example, 5 columns of 1-bit grey give 5 bits, which packs into 1 byte.
    size_t rowBytes = (size_t(params->columns) * bitsPerPixel + 7) / 8;
    size_t capacity = std::min<size_t>(rowBytes, predFirstCapacity);
    if (p) {
        p->row = static_cast<uint8_t *>(Mem_calloc(1, capacity + 2));
        p->prev = static_cast<uint8_t *>(Mem_calloc(1, capacity + 2));
    }
    // On running out of memory, the inner stream is closed as well, so the caller owns nothing.
    if (!p || !p->row || !p->prev) {
        if (p) {
            Mem_free(p->row);
            Mem_free(p->prev);
            Mem_free(p);
        }
        ByteStream_close(inner);
        return Res_noMemory;
    }
    p->params = *params;
    p->rowBytes = rowBytes;
    p->capacity = capacity;
    p->distance = (bitsPerPixel + 7) / 8;
    p->head.base.close = predClose;
    *out = &p->head.base;
    return Res_ok;
}

// Bytes of the first pixel have no left neighbour and keep their values.
void Pdf_Pred_pngSub(uint8_t *row, const uint8_t *, size_t n, size_t distance)
{
    for (size_t i = distance; i < n; i++)
        row[i] = uint8_t(row[i] + row[i - distance]);
}

void Pdf_Pred_pngUp(uint8_t *row, const uint8_t *prev, size_t n, size_t)
{
    for (size_t i = 0; i < n; i++)
        row[i] = uint8_t(row[i] + prev[i]);
}

// Each byte adds the floor of the mean of its left neighbour and the byte above. Left is 0 within
// the first pixel.
void Pdf_Pred_pngAverage(uint8_t *row, const uint8_t *prev, size_t n, size_t distance)
{
    for (size_t i = 0; i < n; i++) {
        unsigned left = i >= distance ? row[i - distance] : 0;
        row[i] = uint8_t(row[i] + ((left + prev[i]) >> 1));
    }
}

// Adds whichever of left (a), above (b) or upper-left (c) is nearest to a + b - c. Ties prefer a,
// then b.
void Pdf_Pred_pngPaeth(uint8_t *row, const uint8_t *prev, size_t n, size_t distance)
{
    for (size_t i = 0; i < n; i++) {
        int a = i >= distance ? row[i - distance] : 0;
        int b = prev[i];
        int c = i >= distance ? prev[i - distance] : 0;
        int p = a + b - c;
        int pa = p > a ? p - a : a - p;
        int pb = p > b ? p - b : b - p;
        int pc = p > c ? p - c : c - p;
        int pred = (pa <= pb && pa <= pc) ? a : pb <= pc ? b : c;
        row[i] = uint8_t(row[i] + pred);
    }
}

// count is in samples and distance in samples. With 8 bits both index bytes, with 16 bits each
// sample is two big-endian bytes, and smaller sizes are packed from the high bit down.
void Pdf_Pred_tiffUndo(uint8_t *row, size_t count, uint32_t bits, size_t distance)
{
    if (bits == 8) {
        for (size_t i = distance; i < count; i++)
            row[i] = uint8_t(row[i] + row[i - distance]);
        return;
    }
    if (bits == 16) {
        for (size_t i = distance; i < count; i++) {
            unsigned v = Bytes_peekU16Be(row + 2 * i);
            unsigned l = Bytes_peekU16Be(row + 2 * (i - distance));
            v = (v + l) & 0xFFFF;
            row[2 * i] = uint8_t(v >> 8);
            row[2 * i + 1] = uint8_t(v);
        }
        return;
    }
    unsigned mask = (1u << bits) - 1;
    auto get = [&](size_t i) {
        size_t bit = i * bits;
        // For example, at 4 bits, sample 3 starts at bit 12: it is in byte 1 with a shift of 8 - 4
        // - 4 = 0, the low nibble.
        return (row[bit / 8] >> (8 - bits - bit % 8)) & mask;
    };
    for (size_t i = distance; i < count; i++) {
        unsigned v = (get(i) + get(i - distance)) & mask;
        size_t bit = i * bits;
        unsigned shift = unsigned(8 - bits - bit % 8);
        row[bit / 8] = uint8_t((row[bit / 8] & ~(mask << shift)) | v << shift);
    }
}

namespace {

// Unpacks count samples of bits (1, 2 or 4) each and adds the TIFF left
// neighbour.
inline void unpackSamples(uint32_t bits, const uint8_t *packed, uint8_t *samples, size_t count,
                          size_t distance)
{
    // For example, at 2 bits, perByte is 4, so sample 5 is in byte 1 with a shift of 8 - 2 - 2 =
    // 4. A distance of 0 leaves the samples without the left-neighbour step.
    const uint32_t perByte = 8 / bits, mask = (1u << bits) - 1;
    for (size_t i = 0; i < count; i++) {
        uint32_t shift = 8 - bits - uint32_t(i % perByte) * bits;
        samples[i] = uint8_t((packed[i / perByte] >> shift) & mask);
    }
    if (distance)
        for (size_t i = distance; i < count; i++)
            samples[i] = uint8_t((samples[i] + samples[i - distance]) & mask);
}

} // namespace

void Pdf_Pred_unpack1(const uint8_t *packed, uint8_t *samples, size_t count, size_t distance)
{
    unpackSamples(1, packed, samples, count, distance);
}

void Pdf_Pred_unpack2(const uint8_t *packed, uint8_t *samples, size_t count, size_t distance)
{
    unpackSamples(2, packed, samples, count, distance);
}

void Pdf_Pred_unpack4(const uint8_t *packed, uint8_t *samples, size_t count, size_t distance)
{
    unpackSamples(4, packed, samples, count, distance);
}

// The same as the unpackers, for 8-bit samples, which need no unpacking.
void Pdf_Pred_copy8(const uint8_t *packed, uint8_t *samples, size_t count, size_t distance)
{
    memcpy(samples, packed, count);
    if (distance)
        for (size_t i = distance; i < count; i++)
            samples[i] = uint8_t(samples[i] + samples[i - distance]);
}

// ----------------------------------------------------------- source streams

int Pdf_Src_rawNew(ByteStream **out, PdfLexer *lexer, uint64_t length)
{
    *out = nullptr;
    // The declared length is also reported as the stream's length, even when the file ends sooner.
    RawSource *r =
        static_cast<RawSource *>(PdfFilter_alloc(sizeof(RawSource), lexer->source, rawRefill));
    if (!r)
        return Res_noMemory;
    r->lexer = lexer;
    r->left = length;
    r->head.base.length = length;
    *out = &r->head.base;
    return Res_ok;
}

int Pdf_Src_inlineNew(ByteStream **out, PdfLexer *lexer, const char *endPattern)
{
    *out = nullptr;
    size_t length = strlen(endPattern);
    // The limit of 8 keeps the pattern and the byte after it well inside inlineRefill's 16-byte
    // held array.
    if (!length || length > 8)
        return Res_pdfSyntax;
    InlineSource *in = static_cast<InlineSource *>(
        PdfFilter_alloc(sizeof(InlineSource), lexer->source, inlineRefill));
    if (!in)
        return Res_noMemory;
    in->lexer = lexer;
    // The pattern is kept by pointer, so the caller's string must outlive this source.
    in->pattern = endPattern;
    in->patternLength = length;
    in->lastWhite = 1; // "ID" is followed by one white-space byte, already read
    *out = &in->head.base;
    return Res_ok;
}

// The parts array is kept by pointer and updated as the parts are read.
int Pdf_Src_contentsNew(ByteStream **out, PdfLexer *lexer, PdfContentsPart *parts, uint32_t count)
{
    *out = nullptr;
    ContentsSource *c = static_cast<ContentsSource *>(
        PdfFilter_alloc(sizeof(ContentsSource), lexer->source, contentsRefill));
    if (!c)
        return Res_noMemory;
    c->lexer = lexer;
    c->parts = parts;
    c->count = count;
    c->head.base.control = contentsControl;
    if (count) {
        // The lexer is placed at the first part before anything is read. With no parts, the source
        // delivers nothing.
        int err = Pdf_Lex_seek(lexer, parts[0].offset);
        if (err != Res_ok) {
            Mem_free(c);
            return err;
        }
    }
    *out = &c->head.base;
    return Res_ok;
}
