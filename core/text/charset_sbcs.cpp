// Single-byte converters: the code pages (codes 6-26) and the Symbol and
// Wingdings font encodings (27, 28), each a table lookup per byte. The code
// pages keep bytes below 0x80 as they are and look up the rest; the two
// font encodings look up every byte. The tables are in
// charset_sbcs_tables.cpp.
#include "core/result.h"
#include "core/text/charset.h"
#include "core/text/charset_internal.h"
#include "core/text/charset_tables.h"

// Converts one byte to one UTF-16 unit, so the count of bytes consumed always equals the count of
// units written. When the destination fills first it stops there with Res_charsetDestFull, and the
// caller can resume at src + *consumed. For example, srcLen 3 and dstCap 5 give cap 2: two units
// are written, *consumed is 2, *produced is 4, and the status is Res_charsetDestFull.
int Charset_singleByteToUtf16(uint32_t code, const uint8_t *src, size_t srcLen, uint8_t *dst,
                              size_t dstCap, size_t *consumed, size_t *produced)
{
    // high covers only bytes 0x80-0xFF (128 entries), while all covers all 256 byte values; at
    // most one of the two is set.
    const uint16_t *high = nullptr, *all = nullptr;
    // A code outside these three cases leaves both tables null. Bytes below 0x80 then still copy
    // through, and every byte from 0x80 up becomes U+FFFD.
    if (code >= CharsetCode_cp437 && code <= CharsetCode_iso2022cn)
        high = Charset_sbcsHigh[code - CharsetCode_cp437];
    else if (code == CharsetCode_symbol)
        all = Charset_symbolTable;
    else if (code == CharsetCode_wingdings)
        all = Charset_wingdingsTable;
    // cap counts whole 16-bit units, so an odd last byte of dstCap is never written.
    size_t cap = dstCap / 2, i = 0;
    int status = 0;
    for (; i < srcLen; i++) {
        // The check comes before the write, so a byte is consumed only when its unit fits.
        if (i >= cap) {
            status = Res_charsetDestFull;
            break;
        }
        uint32_t b = src[i], u;
        // The font encodings look up ASCII bytes too, so a byte such as 0x41 need not come out as
        // U+0041.
        if (all)
            u = all[b];
        else if (b < 0x80)
            u = b;
        else
            u = high ? high[b - 0x80] : 0xFFFD;
        // The unit index equals the source index because each byte yields exactly one unit.
        Charset_putUnit(dst, i, u);
    }
    *consumed = i;
    *produced = 2 * i;
    // Any byte is complete on its own, so Res_charsetIncomplete never arises here. The status is 0
    // whenever the whole source is consumed.
    return status;
}

// Each wrapper ignores the context and state arguments, since the conversion keeps nothing between
// calls and a chunk may end at any byte. The literal code must fall in the range that
// Charset_singleByteToUtf16 tests, or every high byte turns into U+FFFD.
int Charset_cp437ToUtf16(EngineContext *, const uint8_t *src, size_t srcLen, uint8_t *dst,
                         size_t dstCap, size_t *consumed, size_t *produced, CharsetState *)
{
    return Charset_singleByteToUtf16(6, src, srcLen, dst, dstCap, consumed, produced);
}

int Charset_win874ToUtf16(EngineContext *, const uint8_t *src, size_t srcLen, uint8_t *dst,
                          size_t dstCap, size_t *consumed, size_t *produced, CharsetState *)
{
    return Charset_singleByteToUtf16(7, src, srcLen, dst, dstCap, consumed, produced);
}

int Charset_win1250ToUtf16(EngineContext *, const uint8_t *src, size_t srcLen, uint8_t *dst,
                           size_t dstCap, size_t *consumed, size_t *produced, CharsetState *)
{
    return Charset_singleByteToUtf16(8, src, srcLen, dst, dstCap, consumed, produced);
}

int Charset_win1251ToUtf16(EngineContext *, const uint8_t *src, size_t srcLen, uint8_t *dst,
                           size_t dstCap, size_t *consumed, size_t *produced, CharsetState *)
{
    return Charset_singleByteToUtf16(9, src, srcLen, dst, dstCap, consumed, produced);
}

int Charset_win1252ToUtf16(EngineContext *, const uint8_t *src, size_t srcLen, uint8_t *dst,
                           size_t dstCap, size_t *consumed, size_t *produced, CharsetState *)
{
    return Charset_singleByteToUtf16(10, src, srcLen, dst, dstCap, consumed, produced);
}

int Charset_win1253ToUtf16(EngineContext *, const uint8_t *src, size_t srcLen, uint8_t *dst,
                           size_t dstCap, size_t *consumed, size_t *produced, CharsetState *)
{
    return Charset_singleByteToUtf16(11, src, srcLen, dst, dstCap, consumed, produced);
}

int Charset_win1254ToUtf16(EngineContext *, const uint8_t *src, size_t srcLen, uint8_t *dst,
                           size_t dstCap, size_t *consumed, size_t *produced, CharsetState *)
{
    return Charset_singleByteToUtf16(12, src, srcLen, dst, dstCap, consumed, produced);
}

int Charset_win1255ToUtf16(EngineContext *, const uint8_t *src, size_t srcLen, uint8_t *dst,
                           size_t dstCap, size_t *consumed, size_t *produced, CharsetState *)
{
    return Charset_singleByteToUtf16(13, src, srcLen, dst, dstCap, consumed, produced);
}

int Charset_win1256ToUtf16(EngineContext *, const uint8_t *src, size_t srcLen, uint8_t *dst,
                           size_t dstCap, size_t *consumed, size_t *produced, CharsetState *)
{
    return Charset_singleByteToUtf16(14, src, srcLen, dst, dstCap, consumed, produced);
}

int Charset_win1257ToUtf16(EngineContext *, const uint8_t *src, size_t srcLen, uint8_t *dst,
                           size_t dstCap, size_t *consumed, size_t *produced, CharsetState *)
{
    return Charset_singleByteToUtf16(15, src, srcLen, dst, dstCap, consumed, produced);
}

int Charset_win1258ToUtf16(EngineContext *, const uint8_t *src, size_t srcLen, uint8_t *dst,
                           size_t dstCap, size_t *consumed, size_t *produced, CharsetState *)
{
    return Charset_singleByteToUtf16(16, src, srcLen, dst, dstCap, consumed, produced);
}

int Charset_iso88592ToUtf16(EngineContext *, const uint8_t *src, size_t srcLen, uint8_t *dst,
                            size_t dstCap, size_t *consumed, size_t *produced, CharsetState *)
{
    return Charset_singleByteToUtf16(17, src, srcLen, dst, dstCap, consumed, produced);
}

int Charset_iso88595ToUtf16(EngineContext *, const uint8_t *src, size_t srcLen, uint8_t *dst,
                            size_t dstCap, size_t *consumed, size_t *produced, CharsetState *)
{
    return Charset_singleByteToUtf16(18, src, srcLen, dst, dstCap, consumed, produced);
}

int Charset_iso88596ToUtf16(EngineContext *, const uint8_t *src, size_t srcLen, uint8_t *dst,
                            size_t dstCap, size_t *consumed, size_t *produced, CharsetState *)
{
    return Charset_singleByteToUtf16(19, src, srcLen, dst, dstCap, consumed, produced);
}

int Charset_iso88597ToUtf16(EngineContext *, const uint8_t *src, size_t srcLen, uint8_t *dst,
                            size_t dstCap, size_t *consumed, size_t *produced, CharsetState *)
{
    return Charset_singleByteToUtf16(20, src, srcLen, dst, dstCap, consumed, produced);
}

int Charset_iso88598ToUtf16(EngineContext *, const uint8_t *src, size_t srcLen, uint8_t *dst,
                            size_t dstCap, size_t *consumed, size_t *produced, CharsetState *)
{
    return Charset_singleByteToUtf16(21, src, srcLen, dst, dstCap, consumed, produced);
}

int Charset_iso88599ToUtf16(EngineContext *, const uint8_t *src, size_t srcLen, uint8_t *dst,
                            size_t dstCap, size_t *consumed, size_t *produced, CharsetState *)
{
    return Charset_singleByteToUtf16(22, src, srcLen, dst, dstCap, consumed, produced);
}

int Charset_tis620ToUtf16(EngineContext *, const uint8_t *src, size_t srcLen, uint8_t *dst,
                          size_t dstCap, size_t *consumed, size_t *produced, CharsetState *)
{
    return Charset_singleByteToUtf16(23, src, srcLen, dst, dstCap, consumed, produced);
}

int Charset_koi8rToUtf16(EngineContext *, const uint8_t *src, size_t srcLen, uint8_t *dst,
                         size_t dstCap, size_t *consumed, size_t *produced, CharsetState *)
{
    return Charset_singleByteToUtf16(24, src, srcLen, dst, dstCap, consumed, produced);
}

int Charset_iso2022krToUtf16(EngineContext *, const uint8_t *src, size_t srcLen, uint8_t *dst,
                             size_t dstCap, size_t *consumed, size_t *produced, CharsetState *)
{
    return Charset_singleByteToUtf16(25, src, srcLen, dst, dstCap, consumed, produced);
}

int Charset_iso2022cnToUtf16(EngineContext *, const uint8_t *src, size_t srcLen, uint8_t *dst,
                             size_t dstCap, size_t *consumed, size_t *produced, CharsetState *)
{
    return Charset_singleByteToUtf16(26, src, srcLen, dst, dstCap, consumed, produced);
}

// Reaches Charset_symbolTable only when 27 equals CharsetCode_symbol. Otherwise it takes the path
// with no table.
int Charset_symbolToUtf16(EngineContext *, const uint8_t *src, size_t srcLen, uint8_t *dst,
                          size_t dstCap, size_t *consumed, size_t *produced, CharsetState *)
{
    return Charset_singleByteToUtf16(27, src, srcLen, dst, dstCap, consumed, produced);
}

// Reaches Charset_wingdingsTable only when 28 equals CharsetCode_wingdings.
int Charset_wingdingsToUtf16(EngineContext *, const uint8_t *src, size_t srcLen, uint8_t *dst,
                             size_t dstCap, size_t *consumed, size_t *produced, CharsetState *)
{
    return Charset_singleByteToUtf16(28, src, srcLen, dst, dstCap, consumed, produced);
}

// Maps a few shapes from the U+2B00 block to look-alike code points elsewhere, and returns any
// other unit unchanged. For example, 0x2B55 gives 0x25CB and 0x0041 gives 0x0041.
char16_t Charset_commonBulletShape(char16_t c)
{
    struct Near {
        char16_t from, to;
    };
    // Each from value appears once, so the order of entries does not change any result. The four
    // arrowhead entries map 0x2B98-0x2B9B one by one.
    static constexpr Near nearest[] = {
        {0x2B25, 0x25C6}, // black medium diamond: black diamond
        {0x2B26, 0x25C7}, // white medium diamond
        {0x2B27, 0x29EB}, // black medium lozenge: black lozenge
        {0x2B28, 0x25CA}, // white medium lozenge
        {0x2B55, 0x25CB}, // heavy large circle: white circle
        {0x2B98, 0x25C4}, // three-D arrowheads: left, up, right, down
        {0x2B99, 0x25B2}, {0x2B9A, 0x27A2}, {0x2B9B, 0x25BC},
    };
    // A linear scan over the nine pairs that returns on the first match.
    for (const Near &n : nearest)
        if (n.from == c)
            return n.to;
    // Units not in the table, including 0 and surrogates, pass through as they are.
    return c;
}
