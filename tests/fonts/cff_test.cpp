// CFF tables and the Type 2 interpreter: INDEX and DICT reading (reals,
// operator sets, errors), charset, Encoding and FDSelect, a CID-keyed
// program, the URW NimbusSans glyphs against a committed decode, and the
// interpreter's width rule, hint masks, subroutine biases, accents and
// errors.
#include <gtest/gtest.h>

#include <cfloat>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/stream/bytestream.h"
#include "fonts/programs/cff.h"
#include "graphics/glyphpath.h"
#include "pdf/resources/pdfcff.h"
#include "pdf/resources/pdfstream.h"
#include "tests/support/failing_stream.h"
#include "tests/support/heap_fixture.h"

namespace {

using CffTest = LeakCheckedHeapTest<>;

// Reads a whole file as bytes. A file that cannot be opened gives an empty string, and the
// NimbusSans test takes that as its reason to skip.
std::string readHostFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Holds test bytes and a memory stream opened over them. The stream reads from this object's own
// string, so the Mem must outlive every use of s; the destructor closes the stream.
struct Mem {
    std::string bytes;
    ByteStream *s = nullptr;
    // bytes is filled before the stream is opened, because the stream is given that string's
    // buffer.
    explicit Mem(std::string b) : bytes(std::move(b))
    {
        EXPECT_EQ(Pdf_Stream_openMemory(reinterpret_cast<const uint8_t *>(bytes.data()),
                                        bytes.size(), &s),
                  0);
    }
    ~Mem()
    {
        (void)ByteStream_close(s);
    }
};

// Encodes v as a five-byte DICT integer: byte 29 and then the four value bytes big-endian, e.g.
// n5(12) is 1d 00 00 00 0c. Every call gives five bytes, so a Top DICT of size, offset and
// operator 18 is exactly 11 bytes.
std::string n5(int32_t v)
{
    std::string s = "\x1d";
    // The value is shifted as unsigned, so a negative v keeps its two's-complement bytes.
    for (int i = 3; i >= 0; i--)
        s += static_cast<char>(static_cast<uint32_t>(v) >> (8 * i));
    return s;
}

TEST_F(CffTest, Index)
{
    {
        // An INDEX with count 0 is only its two count bytes, with no offSize or offsets after
        // them. Its end is therefore 2, and entry 0 is already out of range.
        Mem m(std::string("\0\0", 2));
        CffIndex x;
        Cff_indexInit(&x, m.s, 0, 2);
        ASSERT_EQ(Cff_indexOpen(&x), 0);
        EXPECT_EQ(Cff_indexCount(&x), 0u);
        EXPECT_EQ(Cff_indexEnd(&x), 2u);
        uint64_t a, b;
        EXPECT_EQ(Cff_indexEntryRange(&x, 0, &a, &b), Cff_indexBadEntryNumber);
    }
    // Each case opens an INDEX over its whole byte string and, only if that succeeds, asks for the
    // range of entry 1.
    struct Case {
        const char *name;
        std::string bytes;
        int open;
        int entry1; // the range of entry 1
    } cases[] = {
        {"two entries", std::string("\0\x02\x01\x01\x03\x04xyz", 9), 0, 0},
        {"empty second entry", std::string("\0\x02\x01\x01\x03\x03xy", 8), 0, Cff_indexBadEntry},
        {"reversed offsets", std::string("\0\x02\x01\x01\x04\x03xyz", 9), 0, Cff_indexBadEntry},
        {"offSize 5", std::string("\0\x01\x05\0\0\0\0\x01", 8), Cff_indexBadOffSize, 0},
        {"offSize 0", std::string("\0\x01\x00", 3), Cff_indexBadOffSize, 0},
        {"beyond the limit", std::string("\0\x01\x01\x01\x09xy", 7), Cff_indexBeyondLimit, 0},
        {"cut header", std::string("\0", 1), Cff_indexBeyondLimit, 0},
    };
    // Trace of "two entries": count 2, offSize 1, offsets 1, 3, 4. Data begins at byte 6 and
    // offsets count from byte 5, so entry 1 runs from 5+3 = 8 to 5+4 = 9, the "z". An empty or
    // backward entry is refused only when ranged. offSize 0 or 5, or a last offset past the limit
    // (1 and 9 end at 4+9 = 13 of 7 bytes), fail at open.
    for (const Case &c : cases) {
        Mem m(c.bytes);
        CffIndex x;
        Cff_indexInit(&x, m.s, 0, c.bytes.size());
        EXPECT_EQ(Cff_indexOpen(&x), c.open) << c.name;
        // A failed open leaves nothing to range.
        if (c.open)
            continue;
        uint64_t a = 0, b = 0;
        EXPECT_EQ(Cff_indexEntryRange(&x, 1, &a, &b), c.entry1) << c.name;
        // Ranges are absolute stream offsets, with b one past the last byte.
        if (!c.entry1) {
            EXPECT_EQ(a, 8u);
            EXPECT_EQ(b, 9u);
        }
    }
}

// Reading every entry: an empty entry gets no data; data the stream does
// not hold fails with the code the caller names (the PDF reader's is
// 3344), unless the stream has a status of its own.
TEST_F(CffTest, IndexReadAll)
{
    // Three entries: "xy", an empty one, "z".
    Mem whole(std::string("\0\x03\x01\x01\x03\x03\x04xyz", 10));
    // Offsets 1, 3, 3, 4 put the data at byte 7: "xy" spans 7..9, the empty entry 9..9 and "z"
    // 9..10, ten bytes in all.
    CffIndex x;
    Cff_indexInit(&x, whole.s, 0, 10);
    ASSERT_EQ(Cff_indexOpen(&x), 0);
    FontFileEntry *entries = nullptr;
    uint32_t count = 0;
    // Cff_indexBadOffset is only the code to return if entry data cannot be read; here all of it
    // can be.
    ASSERT_EQ(Cff_indexReadAll(&x, Cff_indexBadOffset, &entries, &count), 0);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(entries[0].data), entries[0].length), "xy");
    // A zero-length entry comes back with a null data pointer, not an empty buffer.
    EXPECT_EQ(entries[1].data, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(entries[2].data), entries[2].length), "z");
    FontFile_freeEntryArray(entries, &count);

    // The same INDEX cut after "xy", read as if the limit were further on.
    for (int code : {int(Cff_indexBadOffset), int(PdfCff_readFailed)}) {
        // The nine bytes end just before "z", yet the limit given is 10. The open, which checks
        // offsets against the limit, succeeds, and the shortfall only shows when the data is read.
        Mem cut(std::string("\0\x03\x01\x01\x03\x03\x04xy", 9));
        // x is initialised again on the new stream on each pass, so nothing from the earlier read
        // carries over.
        Cff_indexInit(&x, cut.s, 0, 10);
        ASSERT_EQ(Cff_indexOpen(&x), 0);
        int r = code == PdfCff_readFailed ? Pdf_Cff_loadIndexEntries(cut.s, &x, &entries, &count)
                                          : Cff_indexReadAll(&x, code, &entries, &count);
        // A failed read leaves no partial result: entries stays null and count zero, so the caller
        // has nothing to free.
        EXPECT_EQ(r, code);
        EXPECT_EQ(entries, nullptr);
        EXPECT_EQ(count, 0u);
    }
}

// A dict whose handler keeps the first operand it is given.
struct RealDict {
    CffDict dict;
    CffOperand seen;
    int calls;
};

// Called for each operator with that operator's operands. It records operand 0 and counts the
// calls, so the Reals test can check that exactly one operator saw the real.
int keepFirstOperand(CffDict *dict)
{
    RealDict *r = reinterpret_cast<RealDict *>(dict);
    r->seen = dict->operands[0];
    r->calls++;
    return 0;
}

// A real operand (30, then its nibbles) before operator 0.
TEST_F(CffTest, Reals)
{
    // Each case's nibbles follow byte 30, and value is compared only when rc is 0. For example, e2
    // a5 c1 ff reads minus, 2, point, 5, E-, 1, end, which is -2.5E-1 = -0.25, and 1b 2f reads 1 E
    // 2 end = 100. Likewise 1E2147483647 gives FLT_MAX while 1E2147483648 is refused.
    struct Case {
        std::string nibbles;
        int rc;
        float value;
    } cases[] = {
        {"\xe2\xa5\xc1\xff", 0, -0.25f},
        {"\x1f", 0, 1.0f},
        {std::string("\x0a\x00\x1f", 3), 0, 0.001f},
        {"\x1b\x2f", 0, 100.0f},
        {"\x2a\x5f", 0, 2.5f},
        {"\x1a\x2a\xff", Cff_badReal, 0}, // two points
        {"\x1e\xff", Cff_badReal, 0},     // minus after a digit
        {"\x1b\x1b\x1f", Cff_badReal, 0}, // two exponents
        {"\xf1", Cff_badReal, 0},         // a digit after the end
        {"\x12", Cff_dictTruncated, 0},   // no end
        // Exponents of many digits give 0 or the largest float, up to
        // the largest 32-bit exponent; one digit more is malformed.
        {"\xc5\x77\x02\x63\x7f", 0, 0.0f},
        {"\x1b\x21\x47\x48\x36\x47\xff", 0, FLT_MAX},
        {"\x1c\x21\x47\x48\x36\x47\xff", 0, 0.0f},
        {"\x1b\x21\x47\x48\x36\x48\xff", Cff_badReal, 0},
        {"\x1c\x99\x99\x99\x99\x99\x9f", Cff_badReal, 0},
        {"\x1b\x77\x02\x63\x7f", 0, FLT_MAX},
        {"\x1b\x99\xff", 0, FLT_MAX},
        {"\x1b\x40\xff", 0, FLT_MAX},
    };
    for (const Case &c : cases) {
        // The trailing 0 byte is operator 0, so the handler runs once with the real as its only
        // operand. In the "\x12" case that byte is read as two more digit nibbles, and then the
        // data run out.
        Mem m("\x1e" + c.nibbles + std::string(1, '\0'));
        // Zero-initialising leaves calls at 0 and the dict's start at offset 0.
        RealDict r{};
        r.dict.stream = m.s;
        r.dict.end = m.bytes.size();
        r.dict.handler = keepFirstOperand;
        EXPECT_EQ(CffDict_parse(&r.dict), c.rc);
        if (!c.rc) {
            ASSERT_EQ(r.calls, 1);
            // Kind 1 is the kind these real operands come back with, and value.f holds their
            // float.
            EXPECT_EQ(r.seen.kind, 1u);
            EXPECT_FLOAT_EQ(r.seen.value.f, c.value);
        }
    }
}

// A Top DICT over bytes (a Private DICT may follow at an offset).
int loadTop(const std::string &bytes, size_t topLength, CffTopDict **out)
{
    static_cast<void>(0);
    // The stream lives on the heap and is deleted only after the Top DICT that reads it has been
    // destroyed.
    Mem *m = new Mem(bytes);
    // create parses the Top DICT over the first topLength bytes. The cases show that load is where
    // the Private DICT named by operator 18 is read, so bytes past topLength are reached only
    // through that offset.
    int rc = CffTopDict_create(m->s, 0, topLength, out);
    if (!rc)
        rc = CffTopDict_load(*out);
    // Only the status leaves this function: the dict is destroyed and *out is cleared, so a caller
    // never holds a freed pointer.
    CffTopDict_destroy(*out);
    *out = nullptr;
    delete m;
    return rc;
}

TEST_F(CffTest, DictOperators)
{
    // Operands 0 and 1 (bytes 139 and 140, each value plus 139) followed by operator 6,
    // BlueValues.
    std::string blue = std::string("\x8b\x8c\x06", 3);
    // f8 ec is a two-byte positive operand: (248-247)*256 + 236 + 108 = 600. 0x14 is operator 20.
    std::string priv = blue + "\xf8\xec\x14"; // BlueValues, defaultWidthX 600
    // Private size, offset 12, then operator 18. With an 11-byte Top DICT and one filler byte at
    // 11, the Private DICT starts exactly at 12.
    std::string top = n5(static_cast<int32_t>(priv.size())) + n5(12) + "\x12";
    ASSERT_EQ(top.size(), 11u);
    struct Case {
        const char *name;
        std::string bytes;
        size_t topLength;
        int rc;
    } cases[] = {
        {"BlueValues in a Top DICT", blue, 3, Cff_dictBadTopOperator},
        {"BlueValues in a Private DICT", top + "\x8b" + priv, 11, 0},
        {"Private operator 19 without operand", top + "\x8b" + "\x13" + priv.substr(1), 11,
         Cff_dictBadOperands},
        // Operators a Private DICT has no use for are passed over: the
        // widths after them still count.
        {"unknown Private operator", top + "\x8b" + std::string("\x8b\x0c\x25\xf8\xec\x14", 6), 11,
         0},
        {"49 operands", std::string(49, '\x8b') + '\0', 50, Cff_dictTooManyOperands},
        {"48 operands", std::string(48, '\x8b') + '\0', 49, 0},
        {"cut operand", "\x1c\x01", 2, Cff_dictTruncated},
        {"cut escape", "\x0c", 1, Cff_dictTruncated},
        {"charset without operand", "\x0f", 1, Cff_dictBadOperands},
        {"ROS with two operands", "\x8b\x8b\x0c\x1e", 4, Cff_dictBadOperands},
        {"unknown escape", "\x0c\x27", 2, Cff_dictBadTopOperator},
        {"ignored escapes", std::string("\x8b\x0c\x00\x8b\x0c\x08\x8b\x0c\x26", 9), 9, 0},
    };
    // loadTop opens a fresh stream for each case. The cases show the operand limit is 48: 48 zeros
    // then an operator load, 49 fail. ROS needs three operands. Escapes 12 0, 12 8 and 12 38 are
    // accepted while 12 39 is refused. BlueValues loads only inside the Private DICT.
    for (const Case &c : cases) {
        CffTopDict *t = nullptr;
        EXPECT_EQ(loadTop(c.bytes, c.topLength, &t), c.rc) << c.name;
    }
}

// Widths written as reals (as some converted programs do) count to the
// nearest unit instead of refusing the whole program; Subrs stays an
// integer offset.
TEST_F(CffTest, PrivateWidthsMayBeReals)
{
    // Nibbles 5 1 3 . 8 8 4 0 3 end give 513.88403, then operator 20.
    const std::string dflt = std::string("\x1e\x51\x3a\x88\x40\x3f\x14", 7); // 513.88403
    // Nibbles - 3 9 2 . 6 end give -392.6, then operator 21; to the nearest unit that is -393.
    const std::string nominal = std::string("\x1e\xe3\x92\xa6\xff\x15", 6);  // -392.6
    struct Case {
        const char *name;
        std::string priv;
        int rc;
        int32_t defaultWidth, nominalWidth;
    } cases[] = {
        {"real widths", dflt + nominal, 0, 514, -393},
        {"integer widths", std::string("\xf8\xec\x14\x8b\x15", 5), 0, 600, 0},
        {"real Subrs", std::string("\x1e\x1a\x5f\x13", 4), Cff_dictBadOperands, 0, 0},
    };
    // Same layout as the DictOperators Top DICT: 11 bytes, one filler byte, then the Private DICT
    // at 12 with its size from n5. The "real Subrs" Private holds 1.5 (nibbles 1 . 5 end) before
    // operator 19 and is refused.
    for (const Case &c : cases) {
        std::string top = n5(static_cast<int32_t>(c.priv.size())) + n5(12) + "\x12";
        Mem *m = new Mem(top + "\x8b" + c.priv);
        CffTopDict *t = nullptr;
        int rc = CffTopDict_create(m->s, 0, top.size(), &t);
        if (!rc)
            rc = CffTopDict_load(t);
        EXPECT_EQ(rc, c.rc) << c.name;
        if (!rc) {
            // -1 marks an output the call did not write.
            int32_t d = -1, n = -1;
            CffPrivate_widths(CffTopDict_private(t), &d, &n);
            EXPECT_EQ(d, c.defaultWidth) << c.name;
            EXPECT_EQ(n, c.nominalWidth) << c.name;
        }
        CffTopDict_destroy(t);
        delete m;
    }
}

TEST_F(CffTest, FontMatrixUnits)
{
    // milli is nibbles 0 . 0 0 1 end = 0.001 and half is 0 . 0 0 0 5 end = 0.0005. Each case gives
    // the FontMatrix operands before 12 7.
    const std::string milli = std::string("\x1e\x0a\x00\x1f", 4),
                      half = std::string("\x1e\x0a\x00\x05\xff", 5);
    struct Case {
        std::string operands;
        uint16_t units;
        float a;
    } cases[] = {
        {milli + "\x8b\x8b" + milli + "\x8b\x8b", 1000, 1.0f},
        {half + "\x8b\x8b" + half + "\x8b\x8b", 2000, 1.0f},
        {std::string("\x8d\x8b\x8b\x8d\x8b\x8b"), 1000, 1.0f}, // 2: the reciprocal is below 1
        {milli + "\x8b\x8b" + milli + "\x8b", 1000, 1.0f},     // 5 operands
    };
    // The units come from the reciprocal of the first matrix entry: 1/0.001 = 1000 and 1/0.0005 =
    // 2000, and the entry then reads back as 1. A scale of 2 (reciprocal 0.5), or a matrix of only
    // five operands, leaves 1000 units with an entry of 1.
    for (const Case &c : cases) {
        Mem m(c.operands + "\x0c\x07");
        CffTopDict *t = nullptr;
        ASSERT_EQ(CffTopDict_create(m.s, 0, m.bytes.size(), &t), 0);
        EXPECT_EQ(CffTopDict_load(t), 0);
        EXPECT_EQ(CffTopDict_units(t), c.units);
        EXPECT_FLOAT_EQ(CffTopDict_matrix(t)[0], c.a);
        CffTopDict_setUnits(t, 2048);
        EXPECT_EQ(CffTopDict_units(t), 2048);
        // Setting 2048 units rescales the entry by 2048 over the old units, e.g. 1 * 2048/2000 =
        // 1.024 in the half case.
        EXPECT_NEAR(CffTopDict_matrix(t)[0], c.a * 2048.0f / c.units, 1e-4);
        CffTopDict_destroy(t);
    }
}

TEST_F(CffTest, CharsetEncodingFdSelect)
{
    // Charset format 1 at 0: glyphs 1.. get 10, 11, 12; format 2 at 4.
    CffCharset c{};
    // Three filler bytes put every table in this test at offset 3. Format 3 is not a charset
    // format.
    Mem m1(std::string("...\x03", 4));
    ASSERT_EQ(CffCharset_read(&c, m1.s, 3, 4), Cff_charsetBadFormat);
    // Format 1: one range with first SID 0x000a and 2 left covers SIDs 10, 11, 12 for glyphs 1 to
    // 3 of 4. So glyph 3 gets 12 and glyph 4 is past the glyphs.
    Mem m2(std::string("...\x01\x00\x0a\x02", 7));
    ASSERT_EQ(CffCharset_read(&c, m2.s, 3, 4), 0);
    uint16_t sid = 0;
    EXPECT_EQ(CffCharset_get(&c, 3, &sid), 0);
    EXPECT_EQ(sid, 12);
    EXPECT_EQ(CffCharset_get(&c, 4, &sid), Cff_charsetBeyondGlyphs);
    // Offset 1 selects the predefined Expert charset instead of reading the stream; its glyph 1 is
    // SID 1.
    ASSERT_EQ(CffCharset_read(&c, m2.s, 1, 3), 0); // Expert
    EXPECT_EQ(CffCharset_get(&c, 1, &sid), 0);
    EXPECT_EQ(sid, 1);
    // Format 0 with 4 glyphs needs three two-byte SIDs, but only one byte follows the format byte.
    Mem cut(std::string("...\x00\x00", 5));
    EXPECT_EQ(CffCharset_read(&c, cut.s, 3, 4), Cff_charsetUnreadable);
    Mem_free(c.sids);

    CffEncoding e{};
    // Format 0: two codes, for glyphs 1 and 2 of 3. With 2 glyphs only glyph 1 can take a code, so
    // the second code is one too many.
    Mem enc(std::string("...\x00\x02\x41\x42", 7));
    ASSERT_EQ(CffEncoding_read(&e, enc.s, 3, 3), 0);
    EXPECT_EQ(e.codes[1], 0x41);
    EXPECT_EQ(e.codes[2], 0x42);
    EXPECT_EQ(CffEncoding_read(&e, enc.s, 3, 2), Cff_encodingTooManyCodes);
    // One format 1 range, first code 0x41 with 1 left, covers 0x41 and 0x42 for glyphs 1 and 2.
    Mem enc1(std::string("...\x81\x01\x41\x01", 7)); // format 1 with the supplement bit
    ASSERT_EQ(CffEncoding_read(&e, enc1.s, 3, 3), 0);
    EXPECT_EQ(e.codes[2], 0x42);
    EXPECT_EQ(CffEncoding_read(&e, enc1.s, 3, 2), Cff_encodingTooManyCodes);
    // Supplements: code 0xAE for the glyph named by SID 35 ("B"), code
    // 0x20 for SID 1 (the bytes after them are not read).
    Mem enc3(std::string("...\x80\x02\x41\x42\x02\xae\x00\x23\x20\x00\x01\x21\x00", 16));
    // Each supplement is kept with its code in the high 16 bits and its SID in the low 16.
    ASSERT_EQ(CffEncoding_read(&e, enc3.s, 3, 3), 0);
    EXPECT_EQ(e.codes[2], 0x42);
    ASSERT_EQ(e.supplementCount, 2u);
    EXPECT_EQ(e.supplements[0], 0xAEu << 16 | 35);
    EXPECT_EQ(e.supplements[1], 0x20u << 16 | 1);
    Mem enc2(std::string("...\x02", 4));
    EXPECT_EQ(CffEncoding_read(&e, enc2.s, 3, 2), Cff_encodingBadFormat);
    Mem_free(e.codes);
    Mem_free(e.supplements);

    CffFdSelect f{};
    // Format 3: two ranges (glyph 0 in FD 0, glyph 2 in FD 1) then the sentinel 4. Glyphs 0-1 are
    // therefore FD 0 and glyphs 2-3 FD 1.
    std::string fd3 = std::string("...\x03\x00\x02\x00\x00\x00\x00\x02\x01\x00\x04", 14);
    Mem sel(fd3);
    ASSERT_EQ(CffFdSelect_read(&f, sel.s, 3, 4), 0);
    uint8_t fd = 9;
    EXPECT_EQ(CffFdSelect_get(&f, 3, &fd), 0);
    EXPECT_EQ(fd, 1);
    EXPECT_EQ(CffFdSelect_get(&f, 4, &fd), Cff_fdBeyondGlyphs);
    EXPECT_EQ(CffFdSelect_read(&f, sel.s, 3, 5), Cff_fdSelectInconsistent); // one glyph short
    // A first range that starts after glyph 0 leaves the glyphs before it
    // in FD 0; one that starts past the glyphs is inconsistent.
    Mem late(std::string("...\x03\x00\x01\x00\x01\x01\x00\x04", 11));
    // The single range starts at glyph 1 with FD 1 and runs to the sentinel 4.
    ASSERT_EQ(CffFdSelect_read(&f, late.s, 3, 4), 0);
    EXPECT_EQ(CffFdSelect_get(&f, 0, &fd), 0);
    EXPECT_EQ(fd, 0);
    EXPECT_EQ(CffFdSelect_get(&f, 3, &fd), 0);
    EXPECT_EQ(fd, 1);
    // Both the range start 4 and the sentinel 5 lie past four glyphs.
    Mem past(std::string("...\x03\x00\x01\x00\x04\x01\x00\x05", 11));
    EXPECT_EQ(CffFdSelect_read(&f, past.s, 3, 4), Cff_fdSelectInconsistent);
    // Format 0 gives one FD byte per glyph: 1, 0, 1 for three glyphs.
    Mem sel0(std::string("...\x00\x01\x00\x01", 7));
    ASSERT_EQ(CffFdSelect_read(&f, sel0.s, 3, 3), 0);
    EXPECT_EQ(f.fds[2], 1);
    Mem sel2(std::string("...\x02", 4));
    EXPECT_EQ(CffFdSelect_read(&f, sel2.s, 3, 3), Cff_fdSelectBadFormat);
    Mem_free(f.fds);
}

// Opens an INDEX at offset 0 within limit and returns only the status, so the header reads can be
// tried on any stream.
int openIndexAt0(ByteStream *s, uint64_t limit)
{
    CffIndex x;
    Cff_indexInit(&x, s, 0, limit);
    return Cff_indexOpen(&x);
}

// A read that finds the stream in error gives the stream's status, not the
// code the reader uses for data that ends early.
TEST_F(CffTest, AStreamsOwnErrorIsReturned)
{
    // kStatus is what FailingStream reports once a read reaches its failing byte.
    const int status = FailingStream::kStatus;
    const std::string index("\0\x02\x01\x01\x03\x04xyz", 9);
    // Each case runs one reader twice. The first run is on a stream that fails at byte failAt, the
    // second on the same bytes cut there, which tells a stream error apart from data that simply
    // end.
    struct Case {
        const char *name;
        std::string bytes;
        size_t failAt;
        int (*read)(ByteStream *s);
        int ended; // the result when the data just end there
    } cases[] = {
        {"INDEX count", index, 1, [](ByteStream *s) { return openIndexAt0(s, 9); },
         Cff_indexBadHeader},
        {"INDEX last offset", index, 5, [](ByteStream *s) { return openIndexAt0(s, 9); },
         Cff_indexBadOffset},
        {"INDEX entry data", index, 7,
         [](ByteStream *s) {
             CffIndex x;
             Cff_indexInit(&x, s, 0, 9);
             int rc = Cff_indexOpen(&x);
             FontFileEntry *entries = nullptr;
             uint32_t count = 0;
             if (!rc)
                 rc = Cff_indexReadAll(&x, Cff_indexBadOffset, &entries, &count);
             FontFile_freeEntryArray(entries, &count);
             return rc;
         },
         Cff_indexBadOffset},
        {"DICT integer operand", std::string("\x1c\x01\x02\x00", 4), 2,
         [](ByteStream *s) {
             RealDict d{};
             // The dict spans bytes 0 to 4 with no operands yet and keepFirstOperand as handler.
             // Prefix 28 needs two more bytes, and the failure at 2 cuts the second.
             d.dict = CffDict{s, 0, 4, {}, 0, 0, keepFirstOperand};
             return CffDict_parse(&d.dict);
         },
         Cff_dictTruncated},
        {"DICT real operand", std::string("\x1e\x2a\x5f\x00", 4), 2,
         [](ByteStream *s) {
             RealDict d{};
             // The real's nibble bytes start at 1, so the read of byte 2 is the one that fails.
             d.dict = CffDict{s, 0, 4, {}, 0, 0, keepFirstOperand};
             return CffDict_parse(&d.dict);
         },
         Cff_dictTruncated},
        {"charset", std::string("...\x00\x00\x05\x00\x06", 8), 6,
         [](ByteStream *s) {
             CffCharset c{};
             // Format 0 at offset 3 for 3 glyphs reads SIDs 5 and 6, and the failure falls inside
             // the second.
             int rc = CffCharset_read(&c, s, 3, 3);
             Mem_free(c.sids);
             return rc;
         },
         Cff_charsetUnreadable},
        {"Encoding", std::string("...\x00\x02\x41\x42", 7), 6,
         [](ByteStream *s) {
             CffEncoding e{};
             // The two codes sit at bytes 5 and 6, and the read of the second fails.
             int rc = CffEncoding_read(&e, s, 3, 3);
             Mem_free(e.codes);
             Mem_free(e.supplements);
             return rc;
         },
         Cff_encodingUnreadable},
        {"FDSelect format 0", std::string("...\x00\x01\x00\x01", 7), 5,
         [](ByteStream *s) {
             CffFdSelect f{};
             // FD bytes sit at 4, 5 and 6, and the read at 5 fails.
             int rc = CffFdSelect_read(&f, s, 3, 3);
             Mem_free(f.fds);
             return rc;
         },
         Cff_fdSelectUnreadable},
        {"custom string",
         std::string("\0\x01\x01\x01\x04"
                     "abc",
                     8),
         6,
         [](ByteStream *s) {
             CffIndex x;
             Cff_indexInit(&x, s, 0, 8);
             int rc = Cff_indexOpen(&x);
             char *name = nullptr;
             // SID 391 is the first custom string, i.e. entry 0 of this INDEX, the "abc" at bytes
             // 5..8; failing at 6 cuts it.
             if (!rc)
                 rc = Cff_readString(&x, s, 391, &name);
             Mem_free(name);
             return rc;
         },
         Cff_stringUnreadable},
    };
    // For the INDEX bytes, a failure at 1 stops the count, at 5 the last offset and at 7 the entry
    // data.
    for (const Case &c : cases) {
        FailingStream failing(c.bytes, c.failAt);
        // base is the ByteStream the FailingStream presents to readers.
        EXPECT_EQ(c.read(&failing.base), status) << c.name;
        // The same bytes cut at that point, on a stream that merely ends.
        Mem cut(c.bytes.substr(0, c.failAt));
        EXPECT_EQ(c.read(cut.s), c.ended) << c.name;
    }
}

// ------------------------------------------------------------ Type 2

struct Op {
    // code is 'M', 'L' or 'C', as produced by absolute() or read from the fixture; v holds x, y
    // pairs.
    char code;
    std::vector<int32_t> v; // absolute points
    // Lets EXPECT_EQ compare whole vectors of ops.
    bool operator==(const Op &o) const
    {
        return code == o.code && v == o.v;
    }
};

// Turns a GlyphPath's byte form back into ops with absolute points, and copies each header op's
// four 16-bit values into header when one is given.
std::vector<Op> absolute(const GlyphPath *o, std::vector<int16_t> *header = nullptr)
{
    std::vector<Op> out;
    if (!o->bytes)
        return out;
    const uint8_t *p = o->bytes;
    // end is where the last op finishes, so no bytes after it are decoded.
    const uint8_t *end = o->bytes + o->lastStart + o->lastSize;
    int32_t x = 0, y = 0;
    while (p < end) {
        // The low four bits are the op code. Bit 4 marks 16-bit little-endian deltas instead of
        // signed single bytes.
        int code = *p & 15;
        bool wide = *p & 16;
        if (code == GlyphCode_header) {
            if (header)
                for (int i = 0; i < 4; i++)
                    header->push_back(static_cast<int16_t>(p[1 + 2 * i] | p[2 + 2 * i] << 8));
        } else if (code <= GlyphCode_curveTo) {
            // A curve has three points, a move or line one. "MLC"[code] names codes 0, 1 and 2.
            int n = code == GlyphCode_curveTo ? 3 : 1;
            Op op{"MLC" [code], {}};
            const uint8_t *q = p + 1;
            for (int i = 0; i < n; i++) {
                int32_t d[2];
                for (int k = 0; k < 2; k++) {
                    if (wide) {
                        d[k] = static_cast<int16_t>(q[0] | q[1] << 8);
                        q += 2;
                    } else {
                        d[k] = static_cast<int8_t>(*q++);
                    }
                }
                // Deltas add up across ops, so every point is absolute: deltas (10,0) then (5,5)
                // give 10,0 and 15,5.
                x += d[0];
                y += d[1];
                op.v.push_back(x);
                op.v.push_back(y);
            }
            out.push_back(op);
        }
        // nextOp steps past any op, including those not decoded here. A pointer that does not move
        // ends the loop instead of spinning.
        const uint8_t *next = GlyphPath_nextOp(p);
        if (next == p)
            break;
        p = next;
    }
    return out;
}

struct T2 {
    // rc is the interpreter's status, adv the advance it returned, and ops and header the decoded
    // path.
    int rc;
    int32_t adv;
    std::vector<Op> ops;
    std::vector<int16_t> header;
};

// Builds one glyph with no font object into a code path. ctx is taken by value, so a case's
// context is never changed by the run.
T2 run2(const std::string &cs, Type2Context ctx)
{
    GlyphPath *o = nullptr;
    EXPECT_EQ(GlyphPath_create(&o, GlyphPath_kindCodes), 0);
    T2 r{};
    // sb starts at 7, so the check after the call shows that the interpreter wrote 0.
    int32_t sb = 7;
    r.rc = Type2_buildGlyph(nullptr, o, reinterpret_cast<const uint8_t *>(cs.data()),
                            static_cast<uint32_t>(cs.size()), &ctx, &sb, &r.adv);
    EXPECT_EQ(sb, 0);
    // The path is decoded even when rc is non-zero, so a failing case still returns whatever was
    // built before the error.
    r.ops = absolute(o, &r.header);
    GlyphPath_destroy(o);
    return r;
}

// Default 500 and nominal 100 keep the two sources apart: a width operand w gives 100 + w, while
// no operand gives 500. The matrix is the identity scale with zero translation.
Type2Context plainContext()
{
    Type2Context c{};
    c.defaultWidthX = 500;
    c.nominalWidthX = 100;
    c.matrix[0] = c.matrix[3] = 1.0f;
    return c;
}

// Type 2 number: -107..107 as one byte v+139, otherwise 28 then a 16-bit big-endian value. For
// example, num(-20) is byte 119 and num(194) is 1c 00 c2.
std::string num(int32_t v)
{
    if (v >= -107 && v <= 107)
        return std::string(1, static_cast<char>(v + 139));
    std::string s = "\x1c";
    s += static_cast<char>(v >> 8);
    s += static_cast<char>(v & 255);
    return s;
}

TEST_F(CffTest, Type2WidthRule)
{
    struct Case {
        const char *name;
        std::string cs;
        int32_t adv;
    } cases[] = {
        {"rmoveto with three", num(40) + num(1) + num(2) + "\x15\x0e", 140},
        {"rmoveto with two", num(1) + num(2) + "\x15\x0e", 500},
        {"hmoveto with two", num(30) + num(2) + "\x16\x0e", 130},
        {"odd hstem", num(9) + num(0) + num(10) + "\x01\x0e", 109},
        {"even hstem", num(0) + num(10) + "\x01" + num(77) + num(1) + num(2) + "\x15\x0e", 500},
        {"endchar with one", num(-20) + "\x0e", 80},
        {"endchar alone", "\x0e", 500},
        {"only the first counts", num(1) + num(2) + "\x15" + num(5) + num(1) + num(2) + "\x15\x0e",
         500},
        // A line or a flex clears the stack first: a later move's extra
        // argument is no width.
        {"line before the move", num(10) + num(20) + "\x05" + num(5) + num(1) + num(2) + "\x15\x0e",
         500},
        {"hflex before the move",
         num(1) + num(2) + num(3) + num(4) + num(5) + num(6) + num(7) + "\x0c\x22" + num(30) +
             num(2) + "\x16\x0e",
         500},
    };
    // The first stack-clearing operator with one argument more than it needs takes that argument
    // as the width. rmoveto 40 1 2 gives 100+40 = 140, hmoveto 30 2 gives 130, odd hstem 9 0 10
    // gives 109, and endchar -20 gives 80. With no extra argument, or after an earlier operator
    // has already settled the question, the advance is the default 500.
    for (const Case &c : cases) {
        T2 r = run2(c.cs, plainContext());
        EXPECT_EQ(r.rc, 0) << c.name;
        EXPECT_EQ(r.adv, c.adv) << c.name;
    }
}

TEST_F(CffTest, Type2HintMasks)
{
    // Three stem pairs take one mask byte, nine take two: the bytes after
    // the mask are read as the move that follows.
    std::string three = num(0) + num(1) + num(5) + num(1) + num(9) + num(1) + "\x12" + "\x13\xff" +
                        num(3) + num(4) + "\x15\x0e";
    // Operator 18 is hstemhm and 19 hintmask; the 0xff bytes after 19 are the mask.
    std::string nine;
    for (int i = 0; i < 9; i++)
        nine += num(i * 3) + num(1);
    nine += "\x12\x13\xff\xff" + num(3) + num(4) + "\x15\x0e";
    // Pending arguments before hintmask are vstem pairs.
    std::string pending =
        num(0) + num(1) + "\x12" + num(0) + num(1) + "\x13\xff" + num(3) + num(4) + "\x15\x0e";
    // With 17 stems operator 20 takes three mask bytes, since 17 needs ceil(17/8) = 3.
    std::string seventeen;
    for (int i = 0; i < 17; i++)
        seventeen += num(i) + num(1);
    seventeen += "\x12\x14\xff\xff\xff" + num(3) + num(4) + "\x15\x0e";
    // A miscounted mask length would read a mask byte as charstring data, or a number as mask, and
    // the single move to 3, 4 would not come out.
    for (const std::string &cs : {three, nine, pending, seventeen}) {
        T2 r = run2(cs, plainContext());
        ASSERT_EQ(r.rc, 0);
        EXPECT_EQ(r.ops, (std::vector<Op>{{'M', {3, 4}}}));
    }
}

TEST_F(CffTest, Type2SubroutineBias)
{
    // data owns the charstring bytes and subrs points into those strings, so data must not change
    // while subrs is in use.
    std::vector<std::string> data;
    std::vector<FontFileEntry> subrs;
    // Builds count subroutines. Entry i moves to (i % 100, 0) and returns, so the x of the move
    // shows which entry ran.
    auto make = [&](uint32_t count) {
        data.assign(count, std::string());
        for (uint32_t i = 0; i < count; i++)
            data[i] = num(static_cast<int32_t>(i % 100)) + num(0) + "\x15\x0b";
        subrs.clear();
        for (std::string &d : data)
            subrs.push_back(
                {reinterpret_cast<uint8_t *>(d.data()), static_cast<uint32_t>(d.size())});
    };
    struct Case {
        uint32_t count;
        int32_t number;
        int rc;
        int32_t x;
    } cases[] = {
        {108, 0, 0, 7},             // entry 107
        {100, 0, Type2_badSubr, 0}, // no entry 107
        {1240, -1131 + 5, 0, 5},    // bias 1131
        {1240, 0, 0, 31},           // entry 1131
    };
    // The bias is 107 for 100 or 108 entries and 1131 for 1240. Number 0 with 108 entries reaches
    // entry 107 (x 7), and with 100 entries there is no entry 107. With 1240 entries, -1131+5
    // reaches entry 5 and 0 reaches entry 1131 (x 31).
    for (const Case &c : cases) {
        make(c.count);
        for (const bool global : {false, true}) {
            Type2Context ctx = plainContext();
            (global ? ctx.globalSubrs : ctx.localSubrs) = subrs.data();
            (global ? ctx.globalCount : ctx.localCount) = c.count;
            // 0x0a is callsubr and 0x1d callgsubr; each case runs once through the local list and
            // once through the global list.
            T2 r = run2(num(c.number) + (global ? "\x1d" : "\x0a") + "\x0e", ctx);
            EXPECT_EQ(r.rc, c.rc) << c.count;
            if (!c.rc) {
                EXPECT_EQ(r.ops, (std::vector<Op>{{'M', {c.x, 0}}})) << c.count;
            }
        }
    }
    // A subroutine that calls itself stops at 10 levels.
    std::string self = num(-107) + "\x0a";
    // With one subroutine the bias is 107, so -107 names entry 0, and that entry is this same
    // charstring calling itself.
    FontFileEntry one{reinterpret_cast<uint8_t *>(self.data()), static_cast<uint32_t>(self.size())};
    Type2Context ctx = plainContext();
    ctx.localSubrs = &one;
    ctx.localCount = 1;
    EXPECT_EQ(run2(num(-107) + "\x0a", ctx).rc, Type2_badSubr);
}

// Subroutines ten levels deep that each call the next one many times would
// run for ages: the glyph stops with an error once it has read more than any
// real glyph does, while a glyph that calls a subroutine a few times works.
TEST_F(CffTest, Type2NestedCallsAreBounded)
{
    // Level i calls level i+1 fanout times, so entering at level 0 means 300^9 calls to the last
    // level.
    const int levels = 10, fanout = 300;
    std::vector<std::string> data(levels);
    for (int i = 0; i + 1 < levels; i++)
        for (int k = 0; k < fanout; k++)
            data[i] += num(i + 1 - 107) + "\x0a";
    // The last level only pushes 1 and drops it.
    data[levels - 1] = num(1) + "\x0c\x12"; // 1 drop
    std::vector<FontFileEntry> subrs;
    for (std::string &d : data)
        subrs.push_back({reinterpret_cast<uint8_t *>(d.data()), static_cast<uint32_t>(d.size())});
    Type2Context ctx = plainContext();
    ctx.localSubrs = subrs.data();
    ctx.localCount = levels;
    // The result is Type2_badCharstring, not the Type2_badSubr of the self-call case, so this
    // glyph is stopped by the amount it reads.
    EXPECT_EQ(run2(num(-107) + "\x0a" + num(5) + num(0) + "\x15\x0e", ctx).rc, Type2_badCharstring);
    // The same subroutines entered at the last two levels: a few hundred calls.
    T2 r = run2(num(levels - 2 - 107) + "\x0a" + num(5) + num(0) + "\x15\x0e", ctx);
    // num(8 - 107) with bias 107 enters level 8, whose 300 calls each reach level 9 once.
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.ops, (std::vector<Op>{{'M', {5, 0}}}));
}

TEST_F(CffTest, Type2AccentAndMatrix)
{
    // endchar with four arguments: offsets 30, 40 and Standard codes 65 and 194.
    T2 r = run2(num(30) + num(40) + num(65) + num(194) + "\x0e", plainContext());
    ASSERT_EQ(r.rc, 0);
    // 'A' and acute through the Standard codes, then the offset.
    EXPECT_EQ(r.header, (std::vector<int16_t>{0x41, 0xB4, 30, 40}));
    // With a 2, c 0.5 and e 10, a point maps to x' = 2x + 0.5y + 10, y' = y.
    Type2Context c = plainContext();
    c.matrix[0] = 2.0f;
    c.matrix[2] = 0.5f;
    c.matrix[4] = 10.0f;
    // The move to (10,20) gives 2*10 + 0.5*20 + 10 = 40. hlineto 4 reaches (14,20), which gives 28
    // + 10 + 10 = 48.
    r = run2(num(10) + num(20) + "\x15" + num(4) + "\x06\x0e", c);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.ops, (std::vector<Op>{{'M', {40, 20}}, {'L', {48, 20}}}));
    // The accent's offset is scaled and slanted as the points are, but not
    // translated.
    r = run2(num(30) + num(40) + num(65) + num(194) + "\x0e", c);
    ASSERT_EQ(r.rc, 0);
    // 2*30 + 0.5*40 = 80 with no +10 added; y stays 40.
    EXPECT_EQ(r.header, (std::vector<int16_t>{0x41, 0xB4, 80, 40}));
    // Only four arguments, after any width, name the two characters.
    struct Case {
        const char *name;
        std::string cs;
        std::vector<int16_t> header;
        int32_t adv;
    } cases[] = {
        {"width and accent",
         num(9) + num(30) + num(40) + num(65) + num(194) + "\x0e",
         {0x41, 0xB4, 30, 40},
         109},
        {"five after the width",
         num(0) + num(10) + "\x01" + num(1) + num(30) + num(40) + num(65) + num(194) + "\x0e",
         {},
         500},
        {"six", num(1) + num(2) + num(30) + num(40) + num(65) + num(194) + "\x0e", {}, 500},
        {"three", num(40) + num(65) + num(194) + "\x0e", {}, 500},
    };
    // A header appears for exactly four arguments, or for a width followed by four: 9 then four
    // gives 100+9 = 109. Five after an hstem that already settled the width, six, or three leave
    // no header and the default 500.
    for (const Case &k : cases) {
        r = run2(k.cs, plainContext());
        EXPECT_EQ(r.rc, 0) << k.name;
        EXPECT_EQ(r.header, k.header) << k.name;
        EXPECT_EQ(r.adv, k.adv) << k.name;
    }
}

// The advance is the nominal width plus the charstring's width, both from
// the font: a sum past 32 bits stays at the nearest end instead of turning
// round to the other sign.
TEST_F(CffTest, Type2AdvanceHeldWithin32Bits)
{
    // 30000 x 30000 = 900,000,000 as the width of an rmoveto.
    std::string big = num(30000) + num(30000) + "\x0c\x18" + num(1) + num(2) + "\x15\x0e";
    // 12 24 is mul, so each string leaves 900000000 or -900000000 on the stack, and rmoveto's
    // third argument makes that product the width.
    std::string low = num(-30000) + num(30000) + "\x0c\x18" + num(1) + num(2) + "\x15\x0e";
    struct Case {
        const char *name;
        std::string cs;
        int32_t nominal;
        int32_t adv;
    } cases[] = {
        {"past the top", big, 2000000000, INT32_MAX},
        {"past the bottom", low, -2000000000, INT32_MIN},
        {"within", big, 1000, 900001000},
    };
    // The advance is nominal + width. 2000000000 + 900000000 passes INT32_MAX and -2000000000 -
    // 900000000 passes INT32_MIN, and each is held at that end. 1000 + 900000000 = 900001000 fits.
    for (const Case &k : cases) {
        Type2Context c = plainContext();
        c.nominalWidthX = k.nominal;
        T2 r = run2(k.cs, c);
        EXPECT_EQ(r.rc, 0) << k.name;
        EXPECT_EQ(r.adv, k.adv) << k.name;
    }
}

TEST_F(CffTest, Type2Operators)
{
    struct Case {
        const char *name;
        std::string cs;
        int rc;
        int32_t x; // of the move that ends the charstring
    } cases[] = {
        {"add", num(2) + num(3) + "\x0c\x0a" + num(0) + "\x15", 0, 5},
        {"sub neg abs", num(2) + num(9) + "\x0c\x0b\x0c\x0e" + num(0) + "\x15", 0, 7},
        {"mul div", num(6) + num(7) + "\x0c\x18" + num(4) + "\x0c\x0c" + num(0) + "\x15", 0, 10},
        {"put get", num(42) + num(3) + "\x0c\x14" + num(3) + "\x0c\x15" + num(0) + "\x15", 0, 42},
        {"exch", num(0) + num(8) + "\x0c\x1c\x15", 0, 8},
        {"index", num(5) + num(6) + num(1) + "\x0c\x1d\x16", 0, 5},
        {"roll", num(1) + num(2) + num(3) + num(3) + num(1) + "\x0c\x1e\x0c\x12\x0c\x12\x16", 0, 3},
        {"ifelse", num(1) + num(2) + num(3) + num(4) + "\x0c\x16" + num(0) + "\x15", 0, 1},
        {"eq and", num(4) + num(4) + "\x0c\x0f" + num(1) + "\x0c\x03" + num(0) + "\x15", 0, 1},
        {"dup", num(6) + "\x0c\x1b\x15", 0, 6},
        {"random", "\x0c\x17" + num(0) + "\x15", 0, 1},
        {"put outside", num(1) + num(32) + "\x0c\x14", Type2_badTransientIndex, 0},
        {"get outside", num(-1) + "\x0c\x15", Type2_badTransientIndex, 0},
        {"negative roll", num(1) + num(-1) + num(1) + "\x0c\x1e", Type2_negativeRoll, 0},
        {"reserved", "\x02", Type2_badCharstring, 0},
        {"reserved escape", "\x0c\x26", Type2_badCharstring, 0},
        {"escape 1", "\x0c\x01", Type2_badCharstring, 0},
        {"cut number", "\x1c\x01", Type2_badCharstring, 0},
        {"return at top", "\x0b", Type2_returnOutside, 0},
        {"rlineto odd", num(0) + num(0) + "\x15" + num(1) + "\x05", Type2_tooFewArguments, 0},
        {"rrcurveto short", num(0) + num(0) + "\x15" + num(1) + num(1) + "\x08",
         Type2_tooFewArguments, 0},
        {"flex short", num(1) + "\x0c\x23", Type2_tooFewArguments, 0},
        {"add short", num(1) + "\x0c\x0a", Type2_tooFewArguments, 0},
    };
    // Traces: sub gives 2-9 = -7 and neg makes it 7. mul then div give 42/4 = 10.5, which comes
    // out as x 10. roll of 1 2 3 by one gives 3 1 2, and two drops leave 3. ifelse keeps 1 because
    // 3 <= 4. exch turns 0 8 into 8 0. Transient indexes 32 and -1 are refused.
    for (const Case &c : cases) {
        T2 r = run2(c.cs, plainContext());
        EXPECT_EQ(r.rc, c.rc) << c.name;
        // Only a successful run that drew something has a last op to check.
        if (!c.rc && !r.ops.empty()) {
            EXPECT_EQ(r.ops.back().v[0], c.x) << c.name;
        }
    }
    // 48 numbers fill the argument stack. A 49th number fails as a bad charstring, while dup,
    // random and roll on the full stack report a stack overflow.
    std::string full;
    for (int i = 0; i < 48; i++)
        full += num(1);
    EXPECT_EQ(run2(full + num(1), plainContext()).rc, Type2_badCharstring);
    EXPECT_EQ(run2(full + "\x0c\x1b", plainContext()).rc, Type2_stackOverflow);
    EXPECT_EQ(run2(full + "\x0c\x17", plainContext()).rc, Type2_stackOverflow);
    EXPECT_EQ(run2(full + "\x0c\x1e", plainContext()).rc, Type2_stackOverflow);
}

TEST_F(CffTest, Type2FlexFamily)
{
    std::string flex;
    for (int v : {10, 0, 10, 5, 10, 0, 10, 0, 10, -5, 10, 0, 50})
        flex += num(v);
    // From (0,0) the flex deltas add up to (10,0), (20,5), (30,5) for the first curve and (40,5),
    // (50,0), (60,0) for the second. The last operand, 50, is the depth and moves no point.
    T2 r = run2(num(0) + num(0) + "\x15" + flex + "\x0c\x23", plainContext());
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.ops,
              (std::vector<Op>{
                  {'M', {0, 0}}, {'C', {10, 0, 20, 5, 30, 5}}, {'C', {40, 5, 50, 0, 60, 0}}}));
    std::string hflex;
    for (int v : {10, 10, 5, 10, 10, 10, 10})
        hflex += num(v);
    // hflex 10, 10 5, 10, 10, 10, 10 gives dy 5 to the second point and -5 to the fifth, so the
    // curves match the flex case and end at the start's y.
    r = run2(num(0) + num(0) + "\x15" + hflex + "\x0c\x22", plainContext());
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.ops.back(), (Op{'C', {40, 5, 50, 0, 60, 0}}));
    std::string flex1;
    for (int v : {10, 1, 10, 1, 10, 1, 10, -1, 10, -1, 10})
        flex1 += num(v);
    // The flex1 deltas sum to dx 50 and dy 1+1+1-1-1 = 1. Since 50 exceeds 1, the last operand 10
    // is the x delta and y returns to 0: (40,2), (50,1), (60,0).
    r = run2(num(0) + num(0) + "\x15" + flex1 + "\x0c\x25", plainContext());
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.ops.back(), (Op{'C', {40, 2, 50, 1, 60, 0}}));
}

// ------------------------------------------------- whole programs

// The reading the PDF font code does: header, Name, Top DICT, String and
// Global Subrs INDEXes.
struct Program {
    std::string bytes;
    ByteStream *s = nullptr;
    CffIndex name{}, top{}, strings{}, gsubrs{};

    // Opens the CFF bytes and chains four INDEXes, each starting where the one before ends; header
    // byte 2 gives the Name INDEX's offset. Returns 1 if the stream cannot open, otherwise the
    // first INDEX failure.
    int open(const std::string &b)
    {
        // The stream reads from this copy, so the Program must outlive every use of s.
        bytes = b;
        if (Pdf_Stream_openMemory(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(),
                                  &s))
            return 1;
        uint64_t limit = bytes.size();
        Cff_indexInit(&name, s, static_cast<uint8_t>(bytes[2]), limit);
        int rc = Cff_indexOpen(&name);
        if (!rc) {
            Cff_indexInit(&top, s, Cff_indexEnd(&name), limit);
            rc = Cff_indexOpen(&top);
        }
        if (!rc) {
            Cff_indexInit(&strings, s, Cff_indexEnd(&top), limit);
            rc = Cff_indexOpen(&strings);
        }
        if (!rc) {
            Cff_indexInit(&gsubrs, s, Cff_indexEnd(&strings), limit);
            rc = Cff_indexOpen(&gsubrs);
        }
        return rc;
    }
    ~Program()
    {
        (void)ByteStream_close(s);
    }
};

// Glyph g of a loaded Top DICT with the Private DICT priv.
T2 glyph(Program &p, CffTopDict *t, CffPrivateDict *priv, const FontFileEntry *gs, uint32_t gcount,
         uint32_t g)
{
    // Local subroutines come from priv, which for a CID-keyed program is a Font DICT's Private.
    // The charstring and matrix still come from t.
    FontFileEntry *local = nullptr;
    uint32_t lcount = 0;
    if (CffPrivate_subrs(priv)) {
        EXPECT_EQ(Cff_indexReadAll(CffPrivate_subrs(priv), Cff_indexBadOffset, &local, &lcount), 0);
    }
    Type2Context c{};
    CffPrivate_widths(priv, &c.defaultWidthX, &c.nominalWidthX);
    for (int i = 0; i < 6; i++)
        c.matrix[i] = CffTopDict_matrix(t)[i];
    c.localSubrs = local;
    c.localCount = lcount;
    c.globalSubrs = gs;
    c.globalCount = gcount;
    uint64_t a = 0, b = 0;
    // The range is absolute in the stream, whose bytes are those of p.bytes, so the charstring is
    // copied out of that string.
    EXPECT_EQ(Cff_indexEntryRange(CffTopDict_charStrings(t), g, &a, &b), 0);
    std::string cs = p.bytes.substr(a, b - a);
    T2 r = run2(cs, c);
    // The local entries are needed only during the run and are freed after it.
    FontFile_freeEntryArray(local, &lcount);
    return r;
}

TEST_F(CffTest, NimbusSansMatchesDecode)
{
    std::string otf = readHostFile("/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf");
    if (otf.empty())
        GTEST_SKIP() << "no URW base-35 fonts";
    // Reads n bytes big-endian starting at offset at of the OpenType file.
    auto be = [&](size_t at, int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; i++)
            v = v << 8 | static_cast<uint8_t>(otf[at + i]);
        return v;
    };
    std::string cff;
    // numTables is at offset 4 and the table records start at 12. Each 16-byte record holds a tag,
    // a checksum, the offset at +8 and the length at +12, and the "CFF " table's bytes are cut out
    // from these.
    for (uint32_t i = 0, n = be(4, 2); i < n; i++)
        if (otf.compare(12 + 16 * i, 4, "CFF ") == 0)
            cff = otf.substr(be(12 + 16 * i + 8, 4), be(12 + 16 * i + 12, 4));
    ASSERT_FALSE(cff.empty());
    Program p;
    ASSERT_EQ(p.open(cff), 0);
    uint64_t a = 0, b = 0;
    ASSERT_EQ(Cff_indexEntryRange(&p.top, 0, &a, &b), 0);
    CffTopDict *t = nullptr;
    ASSERT_EQ(CffTopDict_create(p.s, a, b, &t), 0);
    ASSERT_EQ(CffTopDict_load(t), 0);
    EXPECT_EQ(CffTopDict_units(t), 1000);
    // A null ROS marks a program that is not CID-keyed.
    EXPECT_EQ(CffTopDict_ros(t), nullptr);
    FontFileEntry *gs = nullptr;
    uint32_t gcount = 0;
    ASSERT_EQ(Cff_indexReadAll(&p.gsubrs, Cff_indexBadOffset, &gs, &gcount), 0);
    // Every glyph builds.
    for (uint32_t g = 0; g < Cff_indexCount(CffTopDict_charStrings(t)); g++)
        EXPECT_EQ(glyph(p, t, CffTopDict_private(t), gs, gcount, g).rc, 0) << g;
    // Each fixture line gives a glyph number, its advance, then tokens: M or L with x y, or C with
    // six numbers.
    std::istringstream in(
        readHostFile(std::string(VEXLAN_FIXTURES) + "/fontprograms/cff-nimbussans.txt"));
    std::string line;
    size_t lines = 0;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        uint32_t g = 0;
        int32_t adv = 0;
        ls >> g >> adv;
        std::vector<Op> want;
        std::string tok;
        while (ls >> tok) {
            int n = tok == "C" ? 6 : 2;
            Op op{tok[0], {}};
            for (int i = 0; i < n; i++) {
                int32_t v;
                ls >> v;
                op.v.push_back(v);
            }
            want.push_back(op);
        }
        T2 r = glyph(p, t, CffTopDict_private(t), gs, gcount, g);
        ASSERT_EQ(r.rc, 0) << g;
        EXPECT_EQ(r.adv, adv) << g;
        EXPECT_EQ(r.ops, want) << g;
        lines++;
    }
    // A missing or empty fixture would otherwise pass with no glyph compared.
    EXPECT_GT(lines, 30u);
    // The code table of the Standard encoding.
    uint16_t *table = nullptr;
    ASSERT_EQ(Cff_buildCodeTable(t, &p.strings, nullptr, &table), 0);
    EXPECT_EQ(table[0x41], 0x41);
    EXPECT_EQ(table[0xE1], 0xC6); // AE
    Mem_free(table);
    // The Expert encoding (offset 1) gives its codes the glyphs its names
    // key: small capitals, old-style figures, ligatures.
    t->encoding.offset = 1;
    t->flags |= CffTop_hasEncoding;
    ASSERT_EQ(Cff_buildCodeTable(t, &p.strings, nullptr, &table), 0);
    EXPECT_EQ(table[0x61], 0xF761); // Asmall
    EXPECT_EQ(table[0x30], 0xF730); // zerooldstyle
    EXPECT_EQ(table[0x56], 0xFB00); // ff
    EXPECT_EQ(table[0x41], 0xF6E9); // asuperior
    // A code whose name has no glyph in the program maps to 0.
    EXPECT_EQ(table[0x40], 0);      // no glyph
    Mem_free(table);
    FontFile_freeEntryArray(gs, &gcount);
    CffTopDict_destroy(t);
}

TEST_F(CffTest, CidKeyedProgram)
{
    Program p;
    ASSERT_EQ(p.open(readHostFile(std::string(VEXLAN_FIXTURES) + "/fontprograms/cff-cid.cff")), 0);
    uint64_t a = 0, b = 0;
    ASSERT_EQ(Cff_indexEntryRange(&p.top, 0, &a, &b), 0);
    CffTopDict *t = nullptr;
    ASSERT_EQ(CffTopDict_create(p.s, a, b, &t), 0);
    ASSERT_EQ(CffTopDict_load(t), 0);
    ASSERT_NE(CffTopDict_ros(t), nullptr);
    // SIDs 391 and 392 are the first two custom strings, entries 0 and 1 of the String INDEX.
    EXPECT_EQ(CffTopDict_ros(t)->registry, 391);
    EXPECT_EQ(CffTopDict_ros(t)->ordering, 392);
    char *registry = nullptr;
    ASSERT_EQ(Cff_readString(&p.strings, p.s, 391, &registry), 0);
    EXPECT_STREQ(registry, "Adobe");
    Mem_free(registry);
    // 393 lies past this String INDEX; 390 falls among the standard strings and gets
    // Cff_stringStandard instead of a name.
    EXPECT_EQ(Cff_readString(&p.strings, p.s, 393, &registry), Cff_stringBeyondIndex);
    EXPECT_EQ(Cff_readString(&p.strings, p.s, 390, &registry), Cff_stringStandard);
    const CffCharset *cs = CffTopDict_charset(t);
    ASSERT_NE(cs, nullptr);
    uint16_t cid = 0;
    // In this CID-keyed program the charset maps glyph 3 to CID 3.
    ASSERT_EQ(CffCharset_get(cs, 3, &cid), 0);
    EXPECT_EQ(cid, 3);
    ASSERT_NE(CffTopDict_fdArray(t), nullptr);
    ASSERT_EQ(Cff_indexCount(CffTopDict_fdArray(t)), 2u);
    // Glyphs 0-1 use Font DICT 0 (widths 500/600), 2-3 Font DICT 1
    // (700/800): default, nominal + 100, default, nominal - 20.
    const int32_t want[4] = {500, 700, 700, 780};
    // For each glyph, FDSelect picks a Font DICT, which is parsed from its FDArray entry, and that
    // DICT's Private supplies the widths. No global subroutines are passed.
    for (uint32_t g = 0; g < 4; g++) {
        uint8_t fd = 0;
        ASSERT_EQ(CffFdSelect_get(CffTopDict_fdSelect(t), g, &fd), 0);
        EXPECT_EQ(fd, g < 2 ? 0 : 1);
        ASSERT_EQ(Cff_indexEntryRange(CffTopDict_fdArray(t), fd, &a, &b), 0);
        CffTopDict *font = nullptr;
        ASSERT_EQ(CffTopDict_create(p.s, a, b, &font), 0);
        ASSERT_EQ(CffTopDict_load(font), 0);
        T2 r = glyph(p, t, CffTopDict_private(font), nullptr, 0, g);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.adv, want[g]) << g;
        // Each Font DICT is destroyed only after its glyph has been built from its Private.
        CffTopDict_destroy(font);
    }
    CffTopDict_destroy(t);
}

} // namespace
