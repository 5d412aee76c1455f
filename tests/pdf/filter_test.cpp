// The PDF stream filters, predictors, source streams and stream data.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/result.h"
#include "fonts/tounicode.h"
#include "pdf/filter.h"
#include "pdf/font.h"
#include "pdf/interp.h"
#include "pdf/lexer.h"
#include "pdf/resources/pdfstream.h"
#include "tests/pdf/pdf_fixture.h"
#include "tests/support/heap_fixture.h"

namespace {

// Pairs the bytes read from a stage with the status code it reported, so one value can be compared
// with a case's expected output and status.
struct Decoded {
    std::string bytes;
    int status;
};

// Reads a stream to its end: the bytes and the taken status.
Decoded drain(ByteStream *s)
{
    // The status starts at zero and is overwritten after the stream ends, so an early failure
    // still returns the bytes decoded before it.
    Decoded d{"", 0};
    for (;;) {
        // Bytes already buffered between readPtr and end are copied directly; getByte is called
        // only when the buffer is empty, to refill it or to report the end.
        while (s->readPtr < s->end)
            d.bytes += char(*s->readPtr++);
        int c = s->getByte(s);
        // A negative value ends the loop for both a clean end and a failure; the status read
        // afterwards tells them apart.
        if (c < 0)
            break;
        d.bytes += char(c);
    }
    // The status is read once, after the last byte, so a failure reported on the final refill is
    // still caught.
    d.status = ByteStream_takeStatus(s);
    return d;
}

// Decodes input through the named filter (parms none) over a memory stream.
Decoded decodeNamed(const std::string &input, const char *name, int *created = nullptr)
{
    // The filter stage reads from this memory stream over the caller's string, so the string must
    // outlive both streams.
    ByteStream *mem = nullptr;
    EXPECT_EQ(
        Pdf_Stream_openMemory(reinterpret_cast<const uint8_t *>(input.data()), input.size(), &mem),
        0);
    ByteStream *f = nullptr;
    int r = Pdf_Filter_lookup(&f, mem, name, nullptr, nullptr);
    // Callers that test only for refusal pass `created` to see the lookup's own result without
    // reading its bytes.
    if (created)
        *created = r;
    Decoded d{"", r};
    // On success the stage is drained and closed before its memory source is closed. On refusal
    // the lookup must have left the out pointer null, and the status is the lookup's code.
    if (r == Res_ok) {
        d = drain(f);
        // A stage that has returned the end must keep returning it when asked again, not restart
        // or read past its source.
        EXPECT_EQ(f->getByte(f), ByteStream_end) << "the end stays the end";
        ByteStream_close(f);
    } else {
        EXPECT_EQ(f, nullptr);
    }
    ByteStream_close(mem);
    return d;
}

std::string zlibOf(const std::string &text)
{
    // compressBound gives the largest size the deflate output can reach; compress then lowers `n`
    // to the size it actually wrote, and only those `n` bytes are returned.
    uLongf n = compressBound(text.size());
    std::vector<Bytef> buf(n);
    EXPECT_EQ(compress(buf.data(), &n, reinterpret_cast<const Bytef *>(text.data()), text.size()),
              Z_OK);
    return std::string(reinterpret_cast<const char *>(buf.data()), n);
}

std::string longText()
{
    std::string t;
    // The letters come from (7i + i/13) mod 26, so they do not repeat with a short period. For
    // example, i = 0 gives 'a', i = 1 gives 'h', and i = 13 gives (91 + 1) mod 26 = 14, which is
    // 'o'.
    for (int i = 0; i < 3000; i++)
        t += char('a' + (i * 7 + i / 13) % 26);
    return t;
}

class PdfFilterTest : public LeakCheckedHeapTest<> {};

TEST_F(PdfFilterTest, TextFiltersDecodeAndStopAsTheFormatSays)
{
    // Each case names the filter, its encoded input, the bytes expected out and the status
    // expected once the stream ends.
    struct Case {
        const char *filter;
        std::string input;
        std::string output;
        int status;
    } cases[] = {
        {"ASCIIHexDecode", "4 1 4>", "\x41\x40", 0},
        {"AHx", "48656C6c6F>ignored", "Hello", 0},
        {"AHx", "4 8\n6\t5", "He", 0},
        {"AHx", "", "", 0},
        {"ASCII85Decode", "z~>", std::string(4, '\0'), 0},
        {"A85", "5l~>", "A", 0},
        {"A85", "5l", "A", 0},
        {"A85", "87cURD]j7BEbo7~>", "Hello world", 0},
        {"A85", "8 7c\nURD]j7B Ebo7~>", "Hello world", 0},
        {"A85", "5~>", "", 0},
        {"A85", "!!z", "", Res_pdfBadAscii85},
        {"A85", "87cURv", "Hell", Res_pdfBadAscii85},
        {"A85", "87cURD]j7BEbo{", "Hello wo", Res_pdfBadAscii85},
    };
    // For example, "4 1 4>" skips the blanks and pairs 4 and 1 into 0x41. The lone 4 before '>' is
    // padded with a zero digit, giving 0x40. Input without '>' ("4 8\n6\t5") decodes up to the end
    // of the data. In ASCII85, 'z' gives four zero bytes, a two-character final group gives one
    // byte and a one-character group gives none. A character outside the base-85 range ('v', '{')
    // stops with an error after the groups already completed.
    for (const Case &c : cases) {
        Decoded d = decodeNamed(c.input, c.filter);
        EXPECT_EQ(d.bytes, c.output) << c.filter << " " << c.input;
        EXPECT_EQ(d.status, c.status) << c.filter << " " << c.input;
    }
}

TEST_F(PdfFilterTest, NamesAndAbbreviationsChooseTheSameFilter)
{
    // The 3000-letter text makes the compressed input span several reads of the stage.
    std::string text = longText();
    std::string z = zlibOf(text);
    EXPECT_EQ(decodeNamed(z, "FlateDecode").bytes, text);
    EXPECT_EQ(decodeNamed(z, "Fl").bytes, text);
    // LZW literals: the clear code, then 9-bit codes of single bytes.
    std::string lzw;
    // `acc` collects pending bits, most significant first, and `bits` counts how many are not yet
    // written. Older bits that are shifted out of the 32-bit word have already been emitted.
    uint32_t acc = 0, bits = 0;
    auto put = [&](uint32_t code) {
        acc = acc << 9 | code;
        bits += 9;
        while (bits >= 8) {
            // The top eight pending bits go out; the cast to char drops any higher,
            // already-written bits left in `acc`.
            lzw += char(acc >> (bits - 8));
            bits -= 8;
        }
    };
    // The four codes are 256 (clear), 'a', 'b' and 257 (end of data), which are 36 bits in all.
    // That is four whole bytes plus four bits, and the four bits are shifted to the top of a fifth
    // byte below.
    put(256);
    for (char ch : std::string("ab"))
        put(uint8_t(ch));
    put(257);
    if (bits)
        lzw += char(acc << (8 - bits));
    EXPECT_EQ(decodeNamed(lzw, "LZWDecode").bytes, "ab");
    EXPECT_EQ(decodeNamed(lzw, "LZW").bytes, "ab");
    int r = 0;
    // Names are matched exactly and case-sensitively. A prefix ("Fla"), a lowercase spelling, an
    // empty name and filters this lookup does not build (run-length, DCT) all give
    // Res_pdfUnknownFilter.
    for (const char *unknown : {"RunLengthDecode", "RL", "DCTDecode", "flatedecode", "", "Fla"}) {
        decodeNamed("x", unknown, &r);
        EXPECT_EQ(r, Res_pdfUnknownFilter) << unknown;
    }
}

TEST_F(PdfFilterTest, Ascii85GroupsCrossTheBlockBoundary)
{
    // 1023 bytes of "z" output push the next groups across 1024 bytes.
    std::string in(256, 'z');
    in += "87cURD]j7BEbo7~>";
    Decoded d = decodeNamed(in, "A85");
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(d.bytes, std::string(1024, '\0') + "Hello world");
    // The four '!' start a group, so the first 'z' arrives as that group's fifth character.
    std::string odd = "!!!!" + in; // a "z" inside a group is refused
    EXPECT_EQ(decodeNamed(odd, "A85").status, Res_pdfBadAscii85);
}

TEST_F(PdfFilterTest, PngRowFiltersReverseAsPngDefines)
{
    // Rows of 6 bytes, pixels of 2 bytes.
    const uint8_t prev[6] = {10, 20, 30, 40, 250, 5};
    struct Case {
        // Each function undoes one PNG row filter in place. It takes the row, the previous row,
        // the row length and the bytes per pixel.
        void (*fn)(uint8_t *, const uint8_t *, size_t, size_t);
        uint8_t row[6];
        uint8_t want[6];
    } cases[] = {
        {Pdf_Pred_pngSub, {1, 2, 3, 4, 255, 1}, {1, 2, 4, 6, 3, 7}},
        {Pdf_Pred_pngUp, {1, 2, 3, 4, 10, 1}, {11, 22, 33, 44, 4, 6}},
        // Average: left 0 in the first pixel.
        {Pdf_Pred_pngAverage, {1, 2, 3, 4, 5, 6}, {6, 12, 21, 30, 140, 23}},
        // Paeth: with left = 0 and upper-left = 0 the first pixel takes the byte above.
        {Pdf_Pred_pngPaeth, {1, 2, 0, 0, 0, 0}, {11, 22, 0, 0, 0, 0}},
    };
    for (Case &c : cases) {
        c.fn(c.row, prev, 6, 2);
        // Only the first four Paeth bytes are checked. The traces below show how each of them
        // picks its predictor.
        if (c.fn != Pdf_Pred_pngPaeth) {
            EXPECT_EQ(std::vector<uint8_t>(c.row, c.row + 6),
                      std::vector<uint8_t>(c.want, c.want + 6));
        } else {
            EXPECT_EQ(c.row[0], 11);
            EXPECT_EQ(c.row[1], 22);
            // Pixel 2: a = 11, b = 30, c = 10: p = 31, pa 20, pb 1, pc 21: above.
            EXPECT_EQ(c.row[2], 30);
            // a = 22, b = 40, c = 20: p = 42, pa 20, pb 2, pc 22: above.
            EXPECT_EQ(c.row[3], 40);
        }
    }
    // Paeth tie-break: left before upper-left.
    uint8_t tie[2] = {12, 0};
    const uint8_t above[2] = {10, 4};
    // One byte per pixel. For the first byte, a = 0, b = 10 and c = 0 give p = 10 with pb = 0 the
    // smallest, so 12 + 10 = 22 comes out.
    Pdf_Pred_pngPaeth(tie, above, 2, 1); // a = 22, b = 4, c = 10: p = 16, pa = pc = 6
    EXPECT_EQ(tie[0], 22);
    EXPECT_EQ(tie[1], 22);
}

TEST_F(PdfFilterTest, TiffPredictorAddsTheSampleOnePixelLeft)
{
    // The second argument counts samples, not bytes, and the fourth is the number of components.
    // With two components each sample adds the one two places left: 1 + 10 = 11, 2 + 20 = 22, 255
    // + 11 = 266, which wraps to 10, and 1 + 22 = 23.
    uint8_t eight[6] = {10, 20, 1, 2, 255, 1}; // two components
    Pdf_Pred_tiffUndo(eight, 6, 8, 2);
    EXPECT_EQ(std::vector<uint8_t>(eight, eight + 6),
              (std::vector<uint8_t>{10, 20, 11, 22, 10, 23}));
    uint8_t four[2] = {0x31, 0xF2}; // samples 3 1 15 2, one component
    Pdf_Pred_tiffUndo(four, 4, 4, 1);
    EXPECT_EQ(four[0], 0x34); // 3, 4
    EXPECT_EQ(four[1], 0x35); // (4 + 15) mod 16 = 3, 5
    uint8_t one[1] = {0xA0};  // 1 0 1 0 0 0 0 0
    // At one bit per sample the addition is mod 2, so each bit becomes the running parity of the
    // bits up to it.
    Pdf_Pred_tiffUndo(one, 8, 1, 1);
    EXPECT_EQ(one[0], 0xC0); // 1 1 0 0 0 0 0 0
    uint8_t sixteen[4] = {0x01, 0x00, 0xFF, 0x01};
    // The two 16-bit samples are read big-endian, 0x0100 and 0xFF01. Their sum, 0x10001, wraps to
    // 0x0001, so both bytes of the second sample change.
    Pdf_Pred_tiffUndo(sixteen, 2, 16, 1);
    EXPECT_EQ(sixteen[2], 0x00);
    EXPECT_EQ(sixteen[3], 0x01);
}

// Image rows unpack to one byte per sample, most significant bits first;
// with a distance the TIFF differencing adds the sample that many to the
// left, modulo 2^bits.
TEST_F(PdfFilterTest, UnpackersGiveOneByteASampleAndUndoTiffDifferencing)
{
    struct Case {
        // Called as (packed, out, count, distance). A distance of zero only unpacks, and any other
        // distance also adds the sample that many places to the left.
        PdfPredUnpackFn unpack;
        std::vector<uint8_t> packed;
        size_t count, distance;
        std::vector<uint8_t> samples;
        const char *why;
    };
    const Case cases[] = {
        {Pdf_Pred_unpack1, {0xA5, 0x80}, 9, 0, {1, 0, 1, 0, 0, 1, 0, 1, 1}, "1 bit"},
        {Pdf_Pred_unpack1, {0xA0}, 8, 1, {1, 1, 0, 0, 0, 0, 0, 0}, "1 bit, mod 2"},
        {Pdf_Pred_unpack2, {0x1B, 0xC0}, 5, 0, {0, 1, 2, 3, 3}, "2 bits"},
        {Pdf_Pred_unpack2, {0x1B}, 4, 2, {0, 1, 2, 0}, "2 bits, two components"},
        {Pdf_Pred_unpack4, {0x31, 0xF2, 0x70}, 5, 0, {3, 1, 15, 2, 7}, "4 bits"},
        {Pdf_Pred_unpack4, {0x31, 0xF2}, 4, 1, {3, 4, 3, 5}, "4 bits, mod 16"},
        {Pdf_Pred_copy8, {10, 20, 1, 2, 255, 1}, 6, 0, {10, 20, 1, 2, 255, 1}, "8 bits"},
        {Pdf_Pred_copy8, {10, 20, 1, 2, 255, 1}, 6, 2, {10, 20, 11, 22, 10, 23}, "8 bits, mod 256"},
    };
    for (const Case &c : cases) {
        // One extra slot holds the marker 0xEE, which must survive the unpacking unchanged.
        std::vector<uint8_t> out(c.count + 1, 0xEE);
        c.unpack(c.packed.data(), out.data(), c.count, c.distance);
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + long(c.count)), c.samples)
            << c.why;
        EXPECT_EQ(out[c.count], 0xEE) << c.why << ": nothing written past count";
    }
}

TEST_F(PdfFilterTest, PredictorStreamDecodesRowsAndRefusesUnknownTypes)
{
    auto run = [](const std::string &coded, PdfPredictParams p) {
        ByteStream *mem = nullptr;
        EXPECT_EQ(Pdf_Stream_openMemory(reinterpret_cast<const uint8_t *>(coded.data()),
                                        coded.size(), &mem),
                  0);
        // The predictor stage owns its inner stream: give it a flate stage.
        ByteStream *inner = nullptr;
        EXPECT_EQ(Pdf_Filter_flateNew(mem, &inner), 0);
        ByteStream *s = nullptr;
        // The parameters in these calls fill predictor, colors, bits per component and columns, in
        // that order.
        EXPECT_EQ(Pdf_Pred_streamNew(&s, inner, &p), 0);
        Decoded d = drain(s);
        // Closing the predictor stage also closes the flate stage it owns; the memory source is
        // closed separately.
        ByteStream_close(s);
        ByteStream_close(mem);
        return d;
    };
    // Two rows of 3 one-byte pixels: None, then Sub, then Up.
    std::string rows("\x00\x01\x02\x03"
                     "\x01\x01\x01\x01"
                     "\x02\x01\x01\x01",
                     12);
    // With predictor 15, each row starts with its own PNG type byte. Row 1 is type 0, giving 1 2
    // 3. Row 2 is Sub, 1, 1 + 1, 2 + 1, giving 1 2 3. Row 3 is Up, giving 1 + 1, 1 + 2, 1 + 3,
    // which is 2 3 4.
    Decoded d = run(zlibOf(rows), {15, 1, 8, 3});
    EXPECT_EQ(d.bytes, std::string("\x01\x02\x03\x01\x02\x03\x02\x03\x04", 9));
    EXPECT_EQ(d.status, 0);
    std::string badType("\x00\x01\x02\x03"
                        "\x05\x01\x01\x01",
                        8);
    // Type 5 is no PNG filter type, so decoding stops after the first row and the status reports a
    // syntax error.
    d = run(zlibOf(badType), {12, 1, 8, 3});
    EXPECT_EQ(d.bytes, std::string("\x01\x02\x03", 3));
    EXPECT_EQ(d.status, Res_pdfSyntax);
    // A cut last row comes out as far as it goes.
    d = run(zlibOf(std::string("\x00\x01\x02\x03"
                               "\x02\x05",
                               6)),
            {10, 1, 8, 3});
    // The cut row is Up with a single byte, so 5 is added to the 1 above it, giving 6.
    EXPECT_EQ(d.bytes, std::string("\x01\x02\x03\x06", 4));
}

// A "Columns" entry may declare rows far longer than the data: the row
// buffers follow the data, so a stream of a few bytes declaring rows of
// megabytes opens in a small heap and decodes as far as its data go, and
// long rows that do come still decode row by row.
TEST_F(PdfFilterTest, PredictorRowsFollowTheDataNotTheDeclaredWidth)
{
    auto run = [](const std::string &coded, PdfPredictParams p, int *created) {
        ByteStream *mem = nullptr;
        EXPECT_EQ(Pdf_Stream_openMemory(reinterpret_cast<const uint8_t *>(coded.data()),
                                        coded.size(), &mem),
                  0);
        ByteStream *inner = nullptr;
        EXPECT_EQ(Pdf_Filter_flateNew(mem, &inner), 0);
        ByteStream *s = nullptr;
        *created = Pdf_Pred_streamNew(&s, inner, &p);
        Decoded d{"", *created};
        if (s) {
            d = drain(s);
            ByteStream_close(s);
        }
        ByteStream_close(mem);
        return d;
    };
    int created = -1;
    // Rows of 4 MiB (the test heap holds 4 MiB) over a row of five bytes.
    Decoded d =
        run(zlibOf(std::string("\x01\x01\x02\x03\x04\x05", 6)), {12, 4, 8, 1 << 20}, &created);
    EXPECT_EQ(created, Res_ok);
    EXPECT_EQ(d.bytes, std::string("\x01\x02\x03\x04\x06", 5)); // Sub, four bytes a pixel
    EXPECT_EQ(d.status, 0);

    // Three rows of 10,000 bytes coded Sub, Up and Paeth, then a cut row
    // coded Average: each decodes from the row above.
    const size_t width = 10000;
    std::vector<std::string> rows(4, std::string(width, '\0'));
    for (size_t r = 0; r < rows.size(); r++)
        for (size_t i = 0; i < width; i++)
            rows[r][i] = char((i * (r + 3) + i / 97 + r * 11) & 0xFF);
    auto at = [](const std::string &row, size_t i) { return int(uint8_t(row[i])); };
    std::string coded, plain;
    // Sub, Up, Paeth and Average, one per row. The first row is predicted from an all-zero row
    // above.
    const char types[] = {1, 2, 4, 3};
    for (size_t r = 0; r < rows.size(); r++) {
        const std::string zero(width, '\0');
        const std::string &above = r ? rows[r - 1] : zero;
        const std::string &row = rows[r];
        // The last row is cut to 5000 of its 10,000 bytes.
        size_t n = r + 1 < rows.size() ? width : 5000;
        coded += types[r];
        for (size_t i = 0; i < n; i++) {
            // a is the byte to the left, b the byte above and c the byte above-left. Before the
            // first byte, a and c are zero.
            int a = i ? at(row, i - 1) : 0, b = at(above, i), c = i ? at(above, i - 1) : 0;
            int pred = 0;
            if (types[r] == 1)
                pred = a;
            else if (types[r] == 2)
                pred = b;
            else if (types[r] == 3)
                pred = (a + b) / 2;
            else {
                int p = a + b - c, pa = abs(p - a), pb = abs(p - b), pc = abs(p - c);
                // Ties go to a, then b, then c, matching the tie rule checked in the PNG test
                // above.
                pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            }
            // The difference is reduced mod 256, which the decoder undoes by adding the same
            // prediction back.
            coded += char((at(row, i) - pred) & 0xFF);
        }
        plain += row.substr(0, n);
    }
    d = run(zlibOf(coded), {15, 1, 8, int32_t(width)}, &created);
    EXPECT_EQ(created, Res_ok);
    EXPECT_EQ(d.bytes.size(), plain.size());
    EXPECT_TRUE(d.bytes == plain);

    // TIFF differencing of 16-bit samples: a cut last sample adds its high
    // byte to the high byte on its left.
    d = run(zlibOf(std::string("\x01\x00\x00\x10"
                               "\x02\xFF\x05",
                               7)),
            {2, 1, 16, 2}, &created);
    EXPECT_EQ(d.bytes, std::string("\x01\x00\x01\x10\x02\xFF\x07", 7));
}

// A Flate stream's "DecodeParms" matter only through a predictor: with
// none, entries that describe no usable row (as some writers leave them)
// do not stop the data; with a predictor they are checked.
TEST_F(PdfFilterTest, FlateParametersWithoutAPredictorAreNotChecked)
{
    struct Case {
        std::vector<std::pair<const char *, int32_t>> parms;
        int created;
        const char *why;
    };
    const Case cases[] = {
        {{{"Columns", 0}}, Res_ok, "no predictor, no columns"},
        {{{"Predictor", 1}, {"Colors", 0}, {"BitsPerComponent", 3}}, Res_ok, "predictor 1"},
        {{{"Predictor", 12}, {"Columns", 0}}, Res_pdfSyntax, "a predictor without columns"},
        {{{"Predictor", 2}, {"BitsPerComponent", 3}}, Res_pdfSyntax, "3 bits a component"},
        {{{"Predictor", 7}}, Res_pdfSyntax, "no such predictor"},
    };
    std::string text = longText();
    std::string z = zlibOf(text);
    for (const Case &c : cases) {
        PdfObj *parms = nullptr;
        ASSERT_EQ(Pdf_Dict_new(&parms), 0);
        for (const auto &[key, value] : c.parms)
            ASSERT_EQ(Pdf_Dict_addInt(nullptr, parms, key, value, 1), 0);
        ByteStream *mem = nullptr;
        ASSERT_EQ(
            Pdf_Stream_openMemory(reinterpret_cast<const uint8_t *>(z.data()), z.size(), &mem), 0);
        ByteStream *f = nullptr;
        EXPECT_EQ(Pdf_Filter_lookup(&f, mem, "FlateDecode", nullptr, parms), c.created) << c.why;
        // When the lookup refuses, no stage exists and nothing is drained.
        if (f) {
            Decoded d = drain(f);
            EXPECT_EQ(d.bytes, text) << c.why;
            EXPECT_EQ(d.status, 0) << c.why;
            ByteStream_close(f);
        }
        ByteStream_close(mem);
        Pdf_Obj_releaseDeep(nullptr, parms);
    }
}

TEST_F(PdfFilterTest, MemoryStreamSeeksWithinItsBlockOnly)
{
    const uint8_t block[5] = {1, 2, 3, 4, 5};
    ByteStream *m = nullptr;
    ASSERT_EQ(Pdf_Stream_openMemory(block, 5, &m), 0);
    EXPECT_EQ(m->length, 5u);
    // Seeking to the length itself is allowed and leaves the stream at its end; one byte past that
    // is refused.
    EXPECT_EQ(ByteStream_seek(m, 5), 0);
    EXPECT_EQ(m->readPtr, m->end);
    EXPECT_EQ(ByteStream_seek(m, 6), Res_memStreamSeek);
    EXPECT_EQ(ByteStream_seek(m, 3), 0);
    EXPECT_EQ(drain(m).bytes, std::string("\x04\x05", 2));
    uint32_t isMemory = 0;
    // The memory stream answers the is-memory query with 1 but reports Res_memStreamControl for a
    // position query.
    EXPECT_EQ(ByteStream_control(m, ByteStream_opIsMemory, &isMemory), 0);
    EXPECT_EQ(isMemory, 1u);
    uint64_t pos = 0;
    EXPECT_EQ(ByteStream_control(m, ByteStream_opPosition, &pos), Res_memStreamControl);
    EXPECT_EQ(ByteStream_close(m), 0);
}

TEST_F(PdfFilterTest, ReadAllGrowsAndReturnsNothingForNoData)
{
    // 9000 bytes of output make readAll grow its block more than once.
    std::string text = longText() + longText() + longText();
    std::string z = zlibOf(text);
    ByteStream *mem = nullptr;
    ASSERT_EQ(Pdf_Stream_openMemory(reinterpret_cast<const uint8_t *>(z.data()), z.size(), &mem),
              0);
    ByteStream *f = nullptr;
    ASSERT_EQ(Pdf_Filter_flateNew(mem, &f), 0);
    uint8_t *block = nullptr;
    size_t size = 0;
    ASSERT_EQ(Pdf_Stream_readAll(nullptr, f, &block, &size), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(block), size), text);
    Mem_free(block);
    ByteStream_close(f);
    ByteStream_close(mem);

    std::string empty = zlibOf("");
    ASSERT_EQ(
        Pdf_Stream_openMemory(reinterpret_cast<const uint8_t *>(empty.data()), empty.size(), &mem),
        0);
    ASSERT_EQ(Pdf_Filter_flateNew(mem, &f), 0);
    // Both outputs are first set to non-null, non-zero values, so the checks show that readAll
    // writes a null block and a zero size for empty data.
    block = reinterpret_cast<uint8_t *>(&size);
    size = 9;
    EXPECT_EQ(Pdf_Stream_readAll(nullptr, f, &block, &size), 0);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(size, 0u);
    ByteStream_close(f);
    ByteStream_close(mem);

    // A stage error frees what was read and is returned.
    std::string rl("\x02"
                   "abc",
                   4);
    ASSERT_EQ(Pdf_Stream_openMemory(reinterpret_cast<const uint8_t *>(rl.data()), rl.size(), &mem),
              0);
    ASSERT_EQ(Pdf_Filter_rlNew(mem, &f), 0);
    EXPECT_EQ(Pdf_Stream_readAll(nullptr, f, &block, &size), Res_pdfRunLengthNoEnd);
    EXPECT_EQ(block, nullptr);
    ByteStream_close(f);
    ByteStream_close(mem);
}

// ------------------------------------------------------- streams of a file

class PdfStreamTest : public PdfDocFixture {
  protected:
    void withObjects(std::map<uint32_t, std::string> objects,
                     const std::function<void(PdfDoc *)> &body)
    {
        // The generated file is kept in the fixture, and the body runs on a document opened from
        // it.
        file = pdfFile(pdfObjects(std::move(objects)));
        EXPECT_EQ(withDoc(file, body), 0);
    }
    static std::string read(PdfDoc *doc, uint32_t n, int *err)
    {
        uint8_t *block = nullptr;
        size_t size = 0;
        // Reads the stream object numbered n with all its filters applied; the error code goes to
        // `err` and the bytes are returned.
        PdfObj *obj = object(doc, n);
        *err = Pdf_Stream_readToMemory(doc, obj, &block, &size);
        std::string s(reinterpret_cast<char *>(block), size);
        Mem_free(block);
        return s;
    }
    std::string file;
};

TEST_F(PdfStreamTest, LengthIsCheckedAndReadsStopAtTheFileEnd)
{
    withObjects({{3, "<< /Length 5 >>\nstream\nhello world\nendstream"},
                 {4, "<< /Length -1 >>\nstream\nhello\nendstream"},
                 {5, "<< /Length 6 0 R >>\nstream\nindirect\nendstream"},
                 {6, "8"},
                 {7, "<< /Length (x) >>\nstream\nhello\nendstream"},
                 {8, "<< >>\nstream\nhello\nendstream"},
                 {9, "<< /Length 0 >>\nstream\n\nendstream"},
                 {10, "<< /Length 3 /Filter 5 >>\nstream\nabc\nendstream"},
                 {11, "[1 2]"},
                 {12, "<< /Length 200000 >>\nstream\ntail"}},
                [](PdfDoc *doc) {
                    int err = -1;
                    // Length 5 bounds the read, so " world" after "hello" is left out.
                    EXPECT_EQ(read(doc, 3, &err), "hello");
                    EXPECT_EQ(err, 0);
                    EXPECT_EQ(read(doc, 4, &err), "");
                    EXPECT_EQ(err, Res_pdfSyntax) << "a negative Length";
                    // Object 5's Length is a reference to object 6, whose value 8 covers
                    // "indirect".
                    EXPECT_EQ(read(doc, 5, &err), "indirect");
                    EXPECT_EQ(err, 0);
                    read(doc, 7, &err);
                    EXPECT_EQ(err, Res_pdfNotInt);
                    read(doc, 8, &err);
                    EXPECT_EQ(err, Res_pdfNoInt);
                    EXPECT_EQ(read(doc, 9, &err), "");
                    EXPECT_EQ(err, 0);
                    read(doc, 10, &err);
                    // A Filter that is neither a name nor an array, and an object that is not a
                    // stream, both give Res_pdfNoStream.
                    EXPECT_EQ(err, Res_pdfNoStream) << "a Filter that is a number";
                    read(doc, 11, &err);
                    EXPECT_EQ(err, Res_pdfNoStream);
                    // Past the end of the file: the rest of the file, no error.
                    std::string rest = read(doc, 12, &err);
                    EXPECT_EQ(err, 0);
                    // Length 200000 runs past the end of the file, so the read returns everything
                    // from "tail" to the end of the file, including the "%%EOF" marker.
                    EXPECT_EQ(rest.compare(0, 4, "tail"), 0);
                    EXPECT_NE(rest.find("%%EOF"), std::string::npos);
                    // The lexer's position is kept across reads.
                    PdfString *s = nullptr;
                    ASSERT_EQ(Pdf_Stream_readAsString(doc, object(doc, 3), &s), 0);
                    EXPECT_EQ(s->length, 5u);
                    // STREQ also shows that the returned string is followed by a zero byte.
                    EXPECT_STREQ(reinterpret_cast<char *>(PdfString_bytes(s)), "hello");
                    Mem_free(s);
                });
}

TEST_F(PdfStreamTest, ChainsFollowFilterArraysAndStopBeforeCodecs)
{
    withObjects({{3, "<< /Length 13 /Filter [/AHx /DCT] >>\nstream\n48656C6C6F>\n\nendstream"},
                 {4, "<< /Length 13 /Filter [/AHx /Fl] /DecodeParms << /Predictor 12 >> "
                     ">>\nstream\n48656C6C6F>\n\nendstream"},
                 {5, "<< /Length 13 /Filter [/Fl /AHx] >>\nstream\n48656C6C6F>\n\nendstream"},
                 {6, "<< /Length 13 /F /AHx /DP [null] >>\nstream\n48656C6C6F>\n\nendstream"}},
                [](PdfDoc *doc) {
                    PdfLexer *lexer = doc->lexer;
                    PdfObj *s = object(doc, 3);
                    // The lexer must be at the stream's data before the chain opens, because the
                    // raw source reads from the lexer's position.
                    ASSERT_EQ(Pdf_Lex_seek(lexer, s->value.stream->offset), 0);
                    PdfStreamChain *chain = nullptr;
                    PdfChainInfo info;
                    const char *codec = nullptr;
                    // parms is first set to a dummy non-null pointer, so the null check below
                    // proves that openChain wrote it.
                    PdfObj *parms = reinterpret_cast<PdfObj *>(&info);
                    // Each Length of 13 covers "48656C6C6F>" plus the two line breaks. The chain
                    // builds stages up to the first codec filter, here DCT, and hands back that
                    // filter's name and parameters instead of decoding it.
                    ASSERT_EQ(Pdf_Stream_openChain(doc, lexer, s, nullptr, 13, &info, &chain,
                                                   &codec, &parms),
                              0);
                    EXPECT_STREQ(codec, "DCT");
                    EXPECT_EQ(parms, nullptr);
                    EXPECT_EQ(info.number, 3);
                    EXPECT_EQ(info.generation, 0);
                    EXPECT_EQ(chain->count, 2u) << "raw source and hex stage";
                    EXPECT_EQ(drain(info.top).bytes, "Hello");
                    Pdf_Stream_closeChain(chain);

                    // Flate is a codec only as the last filter.
                    EXPECT_EQ(Pdf_Stream_codecForFilter("FlateDecode", 1), 1);
                    EXPECT_EQ(Pdf_Stream_codecForFilter("Fl", 0), 0);
                    EXPECT_EQ(Pdf_Stream_codecForFilter("LZW", 0), 0);
                    EXPECT_EQ(Pdf_Stream_codecForFilter("RL", 0), 1);
                    EXPECT_EQ(Pdf_Stream_codecForFilter("JPXDecode", 0), 1);
                    EXPECT_EQ(Pdf_Stream_codecForFilter("AHx", 1), 0);

                    int err = -1;
                    read(doc, 4, &err);
                    // Two filters with a single DecodeParms dictionary rather than an array of two
                    // are refused.
                    EXPECT_EQ(err, Res_pdfSyntax) << "two filters, one parameter dictionary";
                    read(doc, 5, &err);
                    EXPECT_EQ(err, 0) << "hex text is no zlib data: nothing comes";
                    // The abbreviated keys /F and /DP are accepted, and a null entry in
                    // DecodeParms means no parameters.
                    EXPECT_EQ(read(doc, 6, &err), "Hello");
                    EXPECT_EQ(err, 0);
                });
}

TEST_F(PdfStreamTest, ContentsPartsReadAsOneTextWithSpaces)
{
    withObjects({{3, "<< /Length 6 >>\nstream\n0 0 1 \nendstream"},
                 {4, "<< /Length 14 /Filter /AHx >>\nstream\n3120726520660A>\nendstream"},
                 {5, "<< /Length 1 >>\nstream\nQ\nendstream"}},
                [](PdfDoc *doc) {
                    PdfLexer *lexer = doc->lexer;
                    PdfContentsPart parts[3] = {};
                    PdfStreamChain *chains[3] = {};
                    for (uint32_t i = 0; i < 3; i++) {
                        PdfObj *s = object(doc, 3 + i);
                        int32_t len = 0;
                        PdfObj *l = nullptr;
                        ASSERT_EQ(Pdf_Obj_dictGet(doc, "Length", s, &l), 0);
                        ASSERT_EQ(Pdf_Obj_getInt(doc, l, &len), 0);
                        PdfChainInfo info;
                        // Each part's chain is opened at its own Length. The top stage of each
                        // chain becomes a part, and its offset is recorded so the joined source
                        // can reposition the lexer.
                        ASSERT_EQ(Pdf_Stream_openChain(doc, lexer, s, nullptr, uint64_t(len), &info,
                                                       &chains[i], nullptr, nullptr),
                                  0);
                        parts[i].stream = info.top;
                        parts[i].offset = s->value.stream->offset;
                    }
                    ByteStream *joined = nullptr;
                    ASSERT_EQ(Pdf_Src_contentsNew(&joined, lexer, parts, 3), 0);
                    Decoded d = drain(joined);
                    // "1 re f" was split: "0 0 1 " + " " + "1 re f\n" + " " + "Q".
                    EXPECT_EQ(d.bytes, "0 0 1  1 re f\n Q");
                    EXPECT_EQ(d.status, 0);
                    // bytesRead counts the decoded bytes of each part, without the inserted
                    // spaces: 6, 7 and 1.
                    EXPECT_EQ(parts[0].bytesRead, 6u);
                    EXPECT_EQ(parts[1].bytesRead, 7u);
                    EXPECT_EQ(parts[2].bytesRead, 1u);
                    ByteStream_close(joined);
                    for (PdfStreamChain *c : chains)
                        Pdf_Stream_closeChain(c);
                });
}

TEST_F(PdfStreamTest, InlineDataEndsAtEiBetweenWhiteSpace)
{
    withObjects({{3, "<< /Length 40 >>\nstream\nab EIx cd\nEI\tEI Q\nendstream"}}, [](PdfDoc *doc) {
        PdfLexer *lexer = doc->lexer;
        PdfObj *s = object(doc, 3);
        ASSERT_EQ(Pdf_Lex_seek(lexer, s->value.stream->offset), 0);
        PdfStreamChain *chain = nullptr;
        PdfChainInfo info;
        // A terminator string with length 0 makes the data end at "EI" with white space on both
        // sides. "EIx" does not qualify, so the data run to the "EI" after the newline. That
        // newline stays in the output.
        ASSERT_EQ(Pdf_Stream_openChain(doc, lexer, s, "EI", 0, &info, &chain, nullptr, nullptr), 0);
        EXPECT_EQ(drain(info.top).bytes, "ab EIx cd\n");
        Pdf_Stream_closeChain(chain);
    });
}

} // namespace

namespace {

TEST_F(PdfStreamTest, ContentRunsChecksItsParts)
{
    withObjects(
        {{3, "<< /Length 6 >>\nstream\n0 0 1 \nendstream"},
         {4, "[3 0 R 3 0 R]"},
         {5, "[3 0 R 7]"},
         {6, "[]"},
         {7, "<< /Length -2 >>\nstream\nx\nendstream"},
         {8, "[3 0 R 7 0 R]"}},
        [](PdfDoc *doc) {
            // An identity matrix and a 100 by 100 box; every run below uses the same interpreter.
            const float m[6] = {1, 0, 0, 1, 0, 0}, box[4] = {0, 0, 100, 100};
            PdfInterp *interp = nullptr;
            ASSERT_EQ(Pdf_Interp_create(doc, nullptr, &interp), 0);
            auto run = [&](PdfObj *c) { return Pdf_Content_run(doc, c, interp, m, box, nullptr); };
            // Null contents run nothing and succeed. Both single streams and arrays of references
            // succeed, even when an array repeats the same part.
            EXPECT_EQ(run(nullptr), 0);
            EXPECT_EQ(run(object(doc, 3)), 0);
            EXPECT_EQ(run(object(doc, 4)), 0);
            EXPECT_EQ(run(object(doc, 6)), 0) << "an empty array does nothing";
            EXPECT_EQ(run(object(doc, 5)), Res_pdfNoStream) << "a number among the parts";
            EXPECT_EQ(run(object(doc, 8)), Res_pdfSyntax) << "a part with a negative Length";
            // A bare integer object stands as contents that are neither a stream nor an array.
            PdfObj number{PdfObj_int, {}, nullptr};
            EXPECT_EQ(run(&number), Res_pdfNoStream);
            Pdf_Interp_destroy(doc, interp);
        });
}

// A page's contents of many parts hold the decoding stages of the part
// being read only: thousands of filtered parts run in a heap that could not
// hold all their stages at once, in their order. A part whose filter is
// unknown still fails the contents before any part runs.
class PdfManyPartsTest : public PdfStreamTest {
  protected:
    PdfManyPartsTest()
    {
        // An 8 MiB heap is too small for the stages of all 6000 parts at once, so the test passes
        // only if the stages are released part by part.
        heapBytes = size_t(8) << 20;
    }
};

// A font's ToUnicode map is read as far as a map can reach: data that run
// on for tens of megabytes past the map (a Flate stage of blanks) leave the
// map read from their start, in a heap that could not hold them all.
class PdfLongMapTest : public PdfStreamTest {
  protected:
    PdfLongMapTest()
    {
        // A 24 MiB heap is smaller than the 32 MiB of blanks in the map, so the data cannot be
        // held whole.
        heapBytes = size_t(24) << 20;
    }
};

TEST_F(PdfLongMapTest, ToUnicodeMapsAreReadOnlyAsFarAsAMapReaches)
{
    // The blanks lie between the single bfchar entry and "endcmap", so the code-to-text entry
    // comes before them in the stream.
    const std::string map = "begincmap 1 begincodespacerange <00> <FF> endcodespacerange "
                            "1 beginbfchar <41> <0042> endbfchar " +
                            std::string(size_t(32) << 20, ' ') + "endcmap";
    withObjects(
        {{3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 4 0 R >>"},
         {4, "<< /Length " + std::to_string(map.size()) + " >>\nstream\n" + map + "\nendstream"}},
        [](PdfDoc *doc) {
            ToUnicodeMap *parsed = nullptr;
            ASSERT_EQ(Pdf_Font_readToUnicode(doc, object(doc, 3), &parsed), 0);
            ASSERT_NE(parsed, nullptr);
            char16_t text[ToUnicode_maxText] = {};
            // One-byte code 0x41 maps to one UTF-16 unit, U+0042.
            EXPECT_EQ(ToUnicode_lookup(parsed, 0x41, 1, text), 1u);
            EXPECT_EQ(text[0], u'B');
            ToUnicode_free(parsed);
        });
}

TEST_F(PdfManyPartsTest, ContentsOfManyFilteredPartsRunOnePartAtATime)
{
    // Each red part is the same object 3, referenced 6000 times, and the last part of each array
    // differs.
    const uint32_t parts = 6000; // some 13 MiB of stages held at once
    std::string red = "[", tail = "[";
    for (uint32_t i = 0; i < parts; i++) {
        red += "3 0 R ";
        tail += "3 0 R ";
    }
    red += "4 0 R]";
    tail += "5 0 R]";
    withObjects(
        {{3, "<< /Length 18 /Filter /AHx >>\nstream\n312030203020726720>\nendstream"},
         {4, "<< /Length 18 /Filter /AHx >>\nstream\n302031203020726720>\nendstream"},
         {5, "<< /Length 3 /Filter /Unknown >>\nstream\nabc\nendstream"},
         {6, red},
         {7, tail}},
        [](PdfDoc *doc) {
            PdfInterp *interp = nullptr;
            ASSERT_EQ(Pdf_Interp_create(doc, nullptr, &interp), 0);
            // "1 0 0 rg" thousands of times, then "0 1 0 rg".
            EXPECT_EQ(Pdf_Content_run(doc, object(doc, 6), interp, nullptr, nullptr, nullptr), 0);
            // The green part ran last, so the fill ends at 0x00FF00.
            EXPECT_EQ(Pdf_Interp_fillRgb(interp), 0x00FF00u);
            // The unknown filter of the last part is found before
            // the red parts run.
            EXPECT_EQ(Pdf_Content_run(doc, object(doc, 7), interp, nullptr, nullptr, nullptr),
                      Res_pdfUnknownFilter);
            // Had any red part run before the failure, the fill would now be red; it is still
            // green from the earlier run, so no part of object 7's contents ran.
            EXPECT_EQ(Pdf_Interp_fillRgb(interp), 0x00FF00u);
            Pdf_Interp_destroy(doc, interp);
        });
}

} // namespace
