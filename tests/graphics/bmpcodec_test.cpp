// The BMP and WBMP codecs: every fixture decodes to its answer in both
// picture formats, the recognisers, header reading, and every error code
// on a file made to trigger it.
#include "graphics/codecs/bmp.h"
#include "graphics/codecs/wbmp.h"
#include "tests/graphics/codec_support.h"

namespace {

// ---------------------------------------------------------- file builder

void putU16(std::string &s, uint32_t v)
{
    // Writes the low byte first, so 0x1234 lands as 0x34 then 0x12, the little-endian order of
    // every BMP field; bits above 16 are dropped.
    s += char(v & 0xFF);
    s += char((v >> 8) & 0xFF);
}

void putU32(std::string &s, uint32_t v)
{
    // Built from two putU16 calls, low half first, so 0x00000B13 becomes the bytes 13 0B 00 00.
    putU16(s, v & 0xFFFF);
    putU16(s, v >> 16);
}

// Describes one BMP file for bmpFile to build. The defaults give a 2 x 2, 8-bit, uncompressed file
// with a 40-byte header, and each test changes only the fields it is about.
struct BmpLayout {
    int32_t width = 2;
    int32_t height = 2;
    uint32_t bits = 8;
    uint32_t compression = 0;
    // 12 selects the core layout, with 16-bit width and height fields and 3-byte palette entries.
    // Any other size writes the 40-byte fields and then cuts or pads them to this length.
    uint32_t headerSize = 40;
    uint32_t coloursUsed = 0;
    // Each entry is written blue, green, red, in the order a BMP palette stores them.
    std::vector<uint32_t> palette; // 0xRRGGBB
    std::vector<uint32_t> masks;   // bit fields
    bool masksInside = false;      // the masks from byte 40 of the header, not after it
    uint32_t perMetre = 2835;      // both resolutions
    // Written unchanged after the palette, so rows must be given bottom first and padded to 4
    // bytes by the caller unless the height is negative or the data are RLE.
    std::string pixels;
    // Negative moves the stated data offset back into the headers; positive points it past the
    // real pixel data. Neither case moves any bytes.
    int32_t offsetShift = 0; // added to the true data offset
};

// Builds the info header, then the masks, then the palette, and puts the 14-byte file header in
// front; the data offset is counted from those sizes so the pixels follow directly. Width and
// height go in as raw two's-complement words, so negative heights and out-of-range sizes reach the
// decoder unchanged.
std::string bmpFile(const BmpLayout &b)
{
    std::string info;
    putU32(info, b.headerSize);
    // 4 + 2 + 2 + 2 + 2 bytes: size, width, height, planes and bit count make exactly the 12 bytes
    // of a core header.
    if (b.headerSize == 12) {
        putU16(info, uint32_t(b.width));
        putU16(info, uint32_t(b.height));
        putU16(info, 1);
        putU16(info, b.bits);
    } else {
        putU32(info, uint32_t(b.width));
        putU32(info, uint32_t(b.height));
        putU16(info, 1);
        putU16(info, b.bits);
        putU32(info, b.compression);
        // The image-size field is the byte count of the pixels as given, including any padding or
        // RLE codes.
        putU32(info, uint32_t(b.pixels.size()));
        putU32(info, b.perMetre);
        putU32(info, b.perMetre);
        // 0 here tells the decoder to take 2^bits palette entries, so an 8-bit file with
        // coloursUsed 0 must carry 256 of them.
        putU32(info, b.coloursUsed);
        putU32(info, 0);
        // Masks written here land at byte 40 and count toward headerSize. They come before the
        // resize, so a header too short to hold them cuts them off: 52 bytes hold three masks, 56
        // hold four.
        if (b.masksInside)
            for (uint32_t m : b.masks)
                putU32(info, m);
        // Truncates or zero-pads to the chosen size. With 16 the fields from compression on are
        // dropped, leaving size, width, height, planes and bits (4+4+4+2+2). With 124 everything
        // past the masks reads as 0.
        info.resize(b.headerSize, '\0');
    }
    // Masks not placed inside follow the header, which is where a 40-byte header with compression
    // 3 or 6 expects them.
    if (!b.masksInside)
        for (uint32_t m : b.masks)
            putU32(info, m);
    for (uint32_t c : b.palette) {
        info += char(c & 0xFF);
        info += char((c >> 8) & 0xFF);
        info += char((c >> 16) & 0xFF);
        // Core palettes have 3-byte entries; every other header size uses 4, the fourth byte being
        // 0.
        if (b.headerSize != 12)
            info += '\0';
    }
    std::string file = "BM";
    // For small8 the info part is 40 header bytes plus 4 x 4 palette bytes, so the offset is 14 +
    // 56 = 70. offsetShift is added last through unsigned wrap-around, so -4 gives 66.
    uint32_t offset = uint32_t(14 + info.size()) + uint32_t(b.offsetShift);
    // The file-size field counts the whole file, pixels included.
    putU32(file, uint32_t(14 + info.size() + b.pixels.size()));
    // The two reserved 16-bit words, both 0.
    putU32(file, 0);
    putU32(file, offset);
    return file + info + b.pixels;
}

// A 2 x 2 8-bit picture: palette entries 0-3 (red, green, blue, white).
BmpLayout small8()
{
    BmpLayout b;
    b.palette = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
    b.coloursUsed = 4;
    // Each row is 2 index bytes plus 2 padding bytes. The bottom row holds indices 0 and 1 (red,
    // green) and the top row 2 and 3 (blue, white), so the decoded picture read from the top is
    // blue, white, red, green.
    b.pixels = std::string("\x00\x01\x00\x00\x02\x03\x00\x00", 8); // bottom row first
    return b;
}

// A 4 x 2 RLE8 picture over the same palette.
BmpLayout rle8(const std::string &data)
{
    // Keeps small8's four-colour palette and height 2, widening to 4 so a row can hold runs. The
    // caller's bytes replace the pixel data as the RLE stream.
    BmpLayout b = small8();
    b.width = 4;
    b.compression = 1;
    b.pixels = data;
    return b;
}

// A decoded picture in format 6 (0x00BBGGRR) with its mask, rows from the
// top; no mask: an empty vector.
struct BmpShown {
    int result = -1;
    std::vector<uint32_t> pixels;
    std::vector<uint8_t> alpha;
};

class BmpTest : public CodecFixture {
  protected:
    // Decodes the built file and copies every pixel row by row from the top, together with the
    // alpha byte at the same place when a mask exists. The mask is read through its stride, not
    // its width, since rows may be padded.
    BmpShown shown(const BmpLayout &b)
    {
        BmpShown out;
        ImageView *view = nullptr;
        ImageHandle *h = decodeBytes(bmpFile(b), &view);
        out.result = lastResult();
        if (h && view && view->picture) {
            for (int32_t y = 0; y < view->picture->height; y++)
                for (int32_t x = 0; x < view->picture->width; x++) {
                    out.pixels.push_back(pictureAt(view->picture, x, y));
                    if (view->mask)
                        out.alpha.push_back(
                            view->mask->pixels[size_t(y) * view->mask->stride + size_t(x)]);
                }
        }
        ImageHandle_release(h);
        return out;
    }
    // The store is built with both codecs, so whichever recogniser claims the bytes decides which
    // decoder runs.
    void makeStore(uint32_t format = Pixel_format565)
    {
        makeCodecStore(format, {Bmp_createCodec, Wbmp_createCodec});
    }
    // Decodes bytes: the codec's result; *picture the picture (or null).
    int decode(const std::string &bytes, Answer *shown = nullptr)
    {
        ImageView *view = nullptr;
        ImageHandle *h = decodeBytes(bytes, &view);
        if (!h)
            return -1;
        if (shown && view && view->picture) {
            PixelBuf *p = view->picture;
            shown->width = p->width;
            shown->height = p->height;
            shown->rgb.clear();
            for (int32_t y = 0; y < p->height; y++)
                for (int32_t x = 0; x < p->width; x++)
                    shown->rgb.push_back(pictureAt(p, x, y));
        }
        ImageHandle_release(h);
        return lastResult();
    }
};

// ------------------------------------------------------------- fixtures

TEST_F(BmpTest, EveryFixtureDecodesToItsAnswerInBothFormats)
{
    // Each name has a .bmp input and a .ppm holding the expected pixels; both are read through
    // readFixture.
    const char *names[] = {
        "bmp_1bit",
        "bmp_4bit",
        "bmp_8bit",
        "bmp_8bit_core",
        "bmp_8bit_v4",
        "bmp_8bit_used0",
        "bmp_16bit",
        "bmp_16bit_bitfields",
        "bmp_24bit",
        "bmp_24bit_topdown",
        "bmp_32bit",
        "bmp_32bit_bitfields",
        "bmp_32bit_bitfields_wide",
        "bmp_rle8",
        "bmp_rle8_im",
        "bmp_rle4",
    };
    // The whole set runs once per output format. Each pass builds its own store and shuts it down
    // at the end, so nothing cached carries over from 565 to RGBA.
    for (uint32_t format : {uint32_t(Pixel_format565), uint32_t(Pixel_formatRGBA)}) {
        makeStore(format);
        for (const char *name : names) {
            Answer answer = parsePnm(readFixture(std::string(name) + ".ppm"));
            ImageView *view = nullptr;
            ImageHandle *h = decodeBytes(readFixture(std::string(name) + ".bmp"), &view);
            ASSERT_NE(h, nullptr);
            EXPECT_EQ(lastResult(), Res_ok) << name;
            EXPECT_EQ(Image_getTypeId(h->image), Bmp_typeId) << name;
            ASSERT_NE(view, nullptr);
            // differsFrom gives an empty string on a match, so any text it returns names the first
            // difference.
            EXPECT_EQ(differsFrom(view->picture, answer), "") << name << " in format " << format;
            // None of these fixtures carries alpha, so the decoder must not make a mask for them.
            EXPECT_EQ(view->mask, nullptr) << name << ": a BMP is opaque";
            ImageHandle_release(h);
        }
        ImageService_shutdown(ctx);
    }
}

TEST_F(BmpTest, EveryWbmpFixtureDecodesToItsPbm)
{
    // The same per-format loop as the BMP fixtures, with .pbm answers.
    for (uint32_t format : {uint32_t(Pixel_format565), uint32_t(Pixel_formatRGBA)}) {
        makeStore(format);
        for (const char *name : {"wbmp_small", "wbmp_wide"}) {
            Answer answer = parsePnm(readFixture(std::string(name) + ".pbm"));
            ImageView *view = nullptr;
            ImageHandle *h = decodeBytes(readFixture(std::string(name) + ".wbmp"), &view);
            ASSERT_NE(h, nullptr);
            EXPECT_EQ(lastResult(), Res_ok) << name;
            EXPECT_EQ(Image_getTypeId(h->image), Wbmp_typeId) << name;
            EXPECT_EQ(differsFrom(view->picture, answer), "") << name << " in format " << format;
            EXPECT_EQ(view->mask, nullptr) << name;
            ImageHandle_release(h);
        }
        ImageService_shutdown(ctx);
    }
}

// ------------------------------------------------------------ recognition

TEST(BmpRecognise, BmScoresOnlyWithTheRecogniseFlag)
{
    // bmp is the expected score: 100 for a file Bmp_recognise accepts, 0 otherwise.
    struct Case {
        const char *bytes;
        uint32_t count;
        uint32_t flags;
        int32_t bmp;
    };
    // Two bytes "BM" are enough for 100, one byte or a wrong second letter gives 0, and without
    // ImageDec_flagRecognise even a good signature scores 0.
    const Case cases[] = {
        {"BM\x10\x00", 4, ImageDec_flagRecognise, 100},
        {"BM", 2, ImageDec_flagRecognise, 100},
        {"BA\x10\x00", 4, ImageDec_flagRecognise, 0},
        {"B", 1, ImageDec_flagRecognise, 0},
        {"BM\x10\x00", 4, 0, 0},
    };
    for (const Case &c : cases) {
        int32_t score = -1;
        EXPECT_EQ(Bmp_recognise(&score, nullptr, nullptr,
                                reinterpret_cast<const uint8_t *>(c.bytes), c.count, c.flags),
                  Res_ok);
        EXPECT_EQ(score, c.bmp) << c.bytes;
    }
}

TEST(WbmpRecognise, HeadersParseAsTheRulesSay)
{
    // Invalid cases expect width and height 1, and their header length is not checked. length is
    // the byte count from the file start to the first pixel row.
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        int valid;
        int32_t width, height, length;
    };
    // Width and height are 7-bit groups whose top bit means "more follows". 0x81 0x00 gives (1 <<
    // 7) | 0 = 128, 0x88 0x00 gives 8 << 7 = 1024, the largest width accepted, and 0x88 0x01 gives
    // 1025, which is refused. Three bytes for one dimension are refused too, as is any type byte
    // other than 0.
    const Case cases[] = {
        {"two-byte width", {0x00, 0x00, 0x81, 0x00, 0x40, 0xFF}, 1, 128, 64, 5},
        {"1024 is allowed", {0x00, 0x00, 0x88, 0x00, 0x05, 0x00}, 1, 1024, 5, 5},
        {"1025 is not", {0x00, 0x00, 0x88, 0x01, 0x05, 0x00}, 0, 1, 1, 0},
        {"a third continuation byte", {0x00, 0x00, 0x81, 0x81, 0x01, 0x05}, 0, 1, 1, 0},
        {"type 1", {0x01, 0x00, 0x10, 0x10, 0x00, 0x00}, 0, 1, 1, 0},
        {"fewer than 4 bytes", {0x00, 0x00, 0x10}, 0, 1, 1, 0},
        {"the height runs out", {0x00, 0x00, 0x10, 0x81}, 0, 1, 1, 0},
        {"only 6 bytes are looked at", {0x00, 0x00, 0x81, 0x80, 0x81, 0x80, 0x01}, 0, 1, 1, 0},
        {"4 bytes are enough", {0x00, 0x00, 0x03, 0x02}, 1, 3, 2, 4},
    };
    for (const Case &c : cases) {
        WbmpHeader h;
        // Called with the exact byte count, so the short cases end where the vector ends.
        Wbmp_parseHeader(c.bytes.data(), uint32_t(c.bytes.size()), &h);
        EXPECT_EQ(h.valid, c.valid) << c.what;
        EXPECT_EQ(h.width, c.width) << c.what;
        EXPECT_EQ(h.height, c.height) << c.what;
        if (c.valid) {
            EXPECT_EQ(h.headerLength, c.length) << c.what;
        }
        int32_t score = -1;
        // A header Wbmp_parseHeader marks valid scores 90 and an invalid one 0, below the 100 a
        // BMP signature gets.
        EXPECT_EQ(Wbmp_recognise(&score, nullptr, nullptr, c.bytes.data(), uint32_t(c.bytes.size()),
                                 ImageDec_flagRecognise),
                  Res_ok);
        EXPECT_EQ(score, c.valid ? 90 : 0) << c.what;
        EXPECT_EQ(
            Wbmp_recognise(&score, nullptr, nullptr, c.bytes.data(), uint32_t(c.bytes.size()), 0),
            Res_ok);
        EXPECT_EQ(score, 0) << c.what << ": no recognise flag";
    }
    int32_t score = -1;
    // A null buffer of length 0 must give score 0 and still return Res_ok.
    EXPECT_EQ(Wbmp_recognise(&score, nullptr, nullptr, nullptr, 0, ImageDec_flagRecognise), Res_ok);
    EXPECT_EQ(score, 0);
}

// ---------------------------------------------------------------- headers

TEST_F(BmpTest, ReadingTheHeaderPublishesTheSize)
{
    makeStore();
    struct Case {
        const char *what;
        std::string bytes;
        int result;
        int32_t width, height;
    };
    // A negative height marks a top-down file; the header reader must publish 5, not -5.
    BmpLayout topDown = small8();
    topDown.width = 7;
    topDown.height = -5;
    BmpLayout core = small8();
    // 300 fits the 16-bit width field of a core header.
    core.headerSize = 12;
    core.width = 300;
    core.height = 9;
    std::string ba = bmpFile(small8());
    // Keeps the rest of a valid file, so only the second signature byte can cause the failure.
    ba[1] = 'A';
    const Case cases[] = {
        {"top-down: the absolute height", bmpFile(topDown), Res_ok, 7, 5},
        {"a core header", bmpFile(core), Res_ok, 300, 9},
        {"BA", ba, Res_bmpBadSignature, 0, 0},
        {"header size 15",
         [] {
             std::string s = bmpFile(small8());
             // Byte 14 is the first byte of the info header, the low byte of its size, since the
             // file header is 14 bytes.
             s[14] = 15;
             return s;
         }(),
         Res_bmpBadHeader, 0, 0},
        {"header size 16 (OS/2 2.x)",
         [] {
             std::string s = bmpFile(small8());
             // 16 and 39 are accepted as short OS/2 2.x headers. The rest of the 40 bytes is then
             // read as palette, so only the size is checked here, not the pixels.
             s[14] = 16;
             return s;
         }(),
         Res_ok, 2, 2},
        {"header size 39 (OS/2 2.x)",
         [] {
             std::string s = bmpFile(small8());
             s[14] = 39;
             return s;
         }(),
         Res_ok, 2, 2},
        {"header size 65537",
         [] {
             std::string s = bmpFile(small8());
             // Sets the lowest byte and the third byte, giving 0x00010001 = 65537. The comma
             // operator keeps both writes in one statement.
             s[14] = 1, s[16] = 1;
             return s;
         }(),
         Res_bmpBadHeader, 0, 0},
        {"cut in the header", bmpFile(small8()).substr(0, 30), Res_bmpShortData, 0, 0},
        {"cut in the file header", std::string("BM\x10", 3), Res_bmpShortData, 0, 0},
    };
    for (const Case &c : cases) {
        ImageObject image = bareImage();
        TestMemStream *stream = memStream(c.bytes);
        // Calls the header reader directly, without the recogniser, so each case reaches the check
        // it is aimed at.
        EXPECT_EQ(Bmp_readHeader(ctx, &stream->base, &image, nullptr, nullptr), c.result) << c.what;
        if (c.result == Res_ok) {
            EXPECT_EQ(image.nominalWidth, c.width) << c.what;
            EXPECT_EQ(image.nominalHeight, c.height) << c.what;
        }
        if (c.result == Res_bmpBadSignature) {
            // The decoder refuses it the same way.
            ASSERT_EQ(ByteStream_seek(&stream->base, 0), Res_ok);
            ImageCodecParams params{ImageDec_flagRecognise, Pixel_format565, 0, nullptr, nullptr};
            EXPECT_EQ(Bmp_decode(ctx, nullptr, &stream->base, &image, &params),
                      Res_bmpBadSignature);
        }
        (void)ByteStream_close(&stream->base);
    }
}

// ------------------------------------------------------- pixel expansion

TEST_F(BmpTest, PixelsExpandAsTheRulesSay)
{
    makeStore(Pixel_formatRGBA);
    struct Case {
        const char *what;
        BmpLayout layout;
        std::vector<uint32_t> pixels; // 0x00BBGGRR, rows from the top
    };
    std::vector<Case> cases;
    {
        BmpLayout b;
        b.width = 1;
        b.height = 1;
        b.bits = 16;
        // Bytes FF 7F are 0x7FFF. With no bit fields, 16 bits read as 5-5-5 with every field full,
        // so white. The two zero bytes pad the row to 4.
        b.pixels = std::string("\xFF\x7F\x00\x00", 4);
        cases.push_back({"16-bit 0x7FFF is white", b, {0xFFFFFF}});
    }
    {
        // Bit fields of 12 bits: their top 8 bits, never a negative shift.
        BmpLayout b;
        b.width = 2;
        b.height = 1;
        b.bits = 32;
        b.compression = 3;
        // Red fills bits 20-31 and green bits 8-19, both 12 bits; blue is the low 8. Each 12-bit
        // field is cut to its top 8 bits.
        b.masks = {0xFFF00000, 0x000FFF00, 0x000000FF};
        std::string px;
        // Red 0xABC gives 0xAB, green 0x123 gives 0x12 and blue is 0x45, so the shown 0x00BBGGRR
        // value is 0x4512AB. The second pixel gives red 0xFF, green 0x00 and blue 0x80, shown as
        // 0x8000FF.
        putU32(px, (0xABCu << 20) | (0x123u << 8) | 0x45);
        putU32(px, (0xFFFu << 20) | (0x00Fu << 8) | 0x80);
        b.pixels = px;
        cases.push_back({"wide bit fields", b, {0x4512AB, 0x8000FF}});
    }
    {
        // A 3-bit field, scaled (5 of 7 is 182), and an empty one.
        BmpLayout b;
        b.width = 1;
        b.height = 1;
        b.bits = 16;
        b.compression = 3;
        b.masks = {0x0007, 0x0000, 0xFF00};
        // Bytes 05 9C are 0x9C05. Red is the low 3 bits, 5, scaled 5 * 255 / 7 to 182 = 0xB6. The
        // empty green mask gives 0, and blue is the high byte 0x9C, so 0x9C00B6.
        b.pixels = std::string("\x05\x9C\x00\x00", 4);
        cases.push_back({"narrow and empty fields", b, {0x9C00B6}});
    }
    {
        // Palette indices beyond the colours given are black.
        BmpLayout b = small8();
        b.palette = {0x102030, 0x405060};
        b.coloursUsed = 2;
        // Bottom row indices 1 and 200, top row 0 and 1. Index 200 is past the two entries and
        // shows 0, while the stored 0x102030 and 0x405060 show byte-swapped as 0x302010 and
        // 0x605040.
        b.pixels = std::string("\x01\xC8\x00\x00\x00\x01\x00\x00", 8);
        cases.push_back({"indices beyond the palette", b, {0x302010, 0x605040, 0x605040, 0}});
    }
    {
        // Colours used 0 with 8 bits: 256 entries are read.
        BmpLayout b = small8();
        b.coloursUsed = 0;
        for (uint32_t i = 4; i < 256; i++)
            b.palette.push_back(i * 0x010101);
        // Bottom row indices 255 and 4, top row 0x80 and 3. Shown from the top that is 0x808080
        // then white (entry 3 of small8), then white (255) and 0x040404.
        b.pixels = std::string("\xFF\x04\x00\x00\x80\x03\x00\x00", 8);
        cases.push_back({"256 palette entries", b, {0x808080, 0xFFFFFF, 0xFFFFFF, 0x040404}});
    }
    {
        BmpLayout b = small8();
        // The same bytes read top row first, so red, green, blue, white.
        b.height = -2;
        cases.push_back({"top-down rows", b, {0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF}});
    }
    {
        // RLE8: a run, an absolute run of 3 (padded), an end of row, a run
        // cut at the row's end, end of row and end of bitmap.
        BmpLayout b = rle8(
            std::string("\x01\x00\x00\x03\x02\x03\x01\x00\x00\x00\x06\x01\x00\x00\x00\x01", 16));
        cases.push_back(
            {"RLE8 runs",
             b,
             {0x00FF00, 0x00FF00, 0x00FF00, 0x00FF00, 0x0000FF, 0xFF0000, 0xFFFFFF, 0x00FF00}});
    }
    {
        // RLE4: an alternating run, an absolute run of 3 nibbles, a run of
        // one, end of bitmap.
        BmpLayout b = rle8(std::string("\x02\x12\x00\x03\x31\x20\x01\x00\x00\x01", 10));
        b.width = 6;
        b.height = 1;
        b.bits = 4;
        b.compression = 2;
        cases.push_back(
            {"RLE4 runs", b, {0x00FF00, 0xFF0000, 0xFFFFFF, 0x00FF00, 0xFF0000, 0x0000FF}});
    }
    for (const Case &c : cases) {
        Answer shown;
        // bmpFile builds the bytes here and decode compares them in 0x00BBGGRR order, the format
        // RGBA shows through pictureAt.
        EXPECT_EQ(decode(bmpFile(c.layout), &shown), Res_ok) << c.what;
        ASSERT_EQ(shown.rgb.size(), c.pixels.size()) << c.what;
        for (size_t i = 0; i < c.pixels.size(); i++)
            EXPECT_EQ(shown.rgb[i], c.pixels[i]) << c.what << " pixel " << i;
    }
}

// ------------------------------------------- longer headers and alpha

// Headers of every length from 40 bytes up read the fields they hold: the
// masks from byte 40 of a header of 52 bytes or more (not the 64-byte OS/2
// one), the alpha mask from 56; a 40-byte header with compression 6 is
// followed by four masks. Alpha stays as a mask; a narrow alpha field's
// largest value is opaque; alpha 0 everywhere is a writer that never
// filled it, shown opaque.
TEST_F(BmpTest, LongerHeadersReadTheirMasksAndAlpha)
{
    makeStore(Pixel_formatRGBA);
    // Two 32-bit pixels 0xAARRGGBB.
    auto argb = [](uint32_t first, uint32_t second) {
        std::string px;
        putU32(px, first);
        putU32(px, second);
        return px;
    };
    // Every case is a 2 x 1 picture, so each row holds exactly the two pixels the expected vectors
    // list.
    auto layout = [](uint32_t headerSize, uint32_t bits, uint32_t compression,
                     std::vector<uint32_t> masks, bool inside, std::string pixels) {
        BmpLayout b;
        b.width = 2;
        b.height = 1;
        b.headerSize = headerSize;
        b.bits = bits;
        b.compression = compression;
        b.masks = std::move(masks);
        b.masksInside = inside;
        b.pixels = std::move(pixels);
        return b;
    };
    const std::vector<uint32_t> argbMasks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
    const std::vector<uint32_t> rgbMasks = {0x00FF0000, 0x0000FF00, 0x000000FF};
    struct Case {
        const char *what;
        BmpLayout layout;
        std::vector<uint32_t> pixels;
        std::vector<uint8_t> alpha; // empty: opaque, no mask
    };
    // 0xF800 is full red and 0x07E0 full green under the 5-6-5 masks, shown as 0x0000FF and
    // 0x00FF00.
    std::string px565;
    putU16(px565, 0xF800);
    putU16(px565, 0x07E0);
    px565 += std::string(2, '\0');
    std::string px1555;
    // Bit 15 is the one-bit alpha: the first pixel is opaque red, the second transparent blue
    // (0x001F), so the expected mask is 0xFF and 0.
    putU16(px1555, 0x8000 | 0x7C00);
    putU16(px1555, 0x001F);
    px1555 += std::string(2, '\0');
    // Stored blue, green, red, so 01 02 03 shows as 0x010203; two bytes pad the 6-byte row to 8.
    std::string px24("\x01\x02\x03\x04\x05\x06\0\0", 8);
    const Case cases[] = {
        {"52 bytes: 5-6-5 masks inside",
         layout(52, 16, 3, {0xF800, 0x07E0, 0x001F}, true, px565),
         {0x0000FF, 0x00FF00},
         {}},
        {"56 bytes: alpha mask inside",
         layout(56, 32, 3, argbMasks, true, argb(0x80112233, 0xFF445566)),
         {0x332211, 0x665544},
         {0x80, 0xFF}},
        {"108 bytes",
         layout(108, 32, 3, argbMasks, true, argb(0x00112233, 0x40445566)),
         {0x332211, 0x665544},
         {0x00, 0x40}},
        {"124 bytes",
         layout(124, 32, 3, argbMasks, true, argb(0xFF112233, 0x01445566)),
         {0x332211, 0x665544},
         {0xFF, 0x01}},
        {"124 bytes without alpha mask",
         layout(124, 32, 3, rgbMasks, true, argb(0x80112233, 0x01445566)),
         {0x332211, 0x665544},
         {}},
        {"124 bytes, 24 bits, masks not used",
         layout(124, 24, 0, argbMasks, true, px24),
         {0x010203, 0x040506},
         {}},
        {"40 bytes, compression 6: four masks after it",
         layout(40, 32, 6, argbMasks, false, argb(0x7F112233, 0)),
         {0x332211, 0},
         {0x7F, 0}},
        {"1-bit alpha of 1-5-5-5 is opaque",
         layout(124, 16, 3, {0x7C00, 0x03E0, 0x001F, 0x8000}, true, px1555),
         {0x0000FF, 0xFF0000},
         {0xFF, 0x00}},
        {"alpha 0 everywhere shows opaque",
         layout(124, 32, 3, argbMasks, true, argb(0x00112233, 0x00445566)),
         {0x332211, 0x665544},
         {}},
        {"64 bytes (OS/2): no masks inside",
         layout(64, 24, 0, argbMasks, true, px24),
         {0x010203, 0x040506},
         {}},
    };
    for (const Case &c : cases) {
        // shown leaves alpha empty when the decoder made no mask, which is how the opaque cases
        // are checked.
        BmpShown s = shown(c.layout);
        EXPECT_EQ(s.result, Res_ok) << c.what;
        EXPECT_EQ(s.pixels, c.pixels) << c.what;
        EXPECT_EQ(s.alpha, c.alpha) << c.what;
    }
}

// Pixels that RLE data never sets (a position delta passing over them, a
// row or the bitmap ending early, data that end first) are transparent;
// a picture whose data set every pixel stays opaque, without a mask.
TEST_F(BmpTest, PixelsTheRleDataSkipsAreTransparent)
{
    makeStore(Pixel_formatRGBA);
    // Constants in 0x00BBGGRR form, matching palette entries 0 to 3 of small8.
    const uint32_t red = 0x0000FF, green = 0x00FF00, blue = 0xFF0000, white = 0xFFFFFF;
    struct Case {
        const char *what;
        BmpLayout layout;
        std::vector<uint32_t> pixels; // rows from the top; 0 where transparent
        std::vector<uint8_t> alpha;   // empty: opaque, no mask
    };
    // A 4 x 1 RLE4 file over the same palette; only the first row exists, so one delta or end code
    // fills or skips all of it.
    auto rle4 = [](const std::string &data) {
        BmpLayout b = rle8(data);
        b.height = 1;
        b.bits = 4;
        b.compression = 2;
        return b;
    };
    const Case cases[] = {
        {"delta along the row",
         rle8(std::string("\x01\x00\x00\x02\x02\x00\x01\x01\x00\x00"
                          "\x00\x02\x01\x00\x01\x02\x00\x01",
                          18)),
         {0, blue, 0, 0, red, 0, 0, green},
         {0, 255, 0, 0, 255, 0, 0, 255}},
        {"delta down a row",
         rle8(std::string("\x01\x03\x00\x02\x01\x01\x02\x01\x00\x01", 10)),
         {0, 0, green, green, white, 0, 0, 0},
         {0, 0, 255, 255, 255, 0, 0, 0}},
        {"end of bitmap inside a row",
         rle8(std::string("\x02\x02\x00\x01", 4)),
         {0, 0, 0, 0, blue, blue, 0, 0},
         {0, 0, 0, 0, 255, 255, 0, 0}},
        {"end of row early",
         rle8(std::string("\x03\x01\x00\x00\x04\x02\x00\x01", 8)),
         {blue, blue, blue, blue, green, green, green, 0},
         {255, 255, 255, 255, 255, 255, 255, 0}},
        {"data end before the height",
         rle8(std::string("\x04\x01\x00\x00", 4)),
         {0, 0, 0, 0, green, green, green, green},
         {0, 0, 0, 0, 255, 255, 255, 255}},
        {"absolute run cut off",
         rle8(std::string("\x00\x04\x01\x02", 4)),
         {0, 0, 0, 0, green, blue, 0, 0},
         {0, 0, 0, 0, 255, 255, 0, 0}},
        {"every pixel set",
         rle8(std::string("\x04\x01\x00\x00\x04\x02\x00\x01", 8)),
         {blue, blue, blue, blue, green, green, green, green},
         {}},
        {"RLE4 delta",
         rle4(std::string("\x00\x02\x01\x00\x02\x12\x00\x01", 8)),
         {0, green, blue, 0},
         {0, 255, 255, 0}},
    };
    for (const Case &c : cases) {
        BmpShown s = shown(c.layout);
        EXPECT_EQ(s.result, Res_ok) << c.what;
        EXPECT_EQ(s.alpha, c.alpha) << c.what;
        ASSERT_EQ(s.pixels.size(), c.pixels.size()) << c.what;
        for (size_t i = 0; i < c.pixels.size(); i++) {
            // The colour under a transparent pixel is not fixed, so it is compared only where the
            // mask is non-zero or no mask exists.
            if (c.alpha.empty() || c.alpha[i]) {
                EXPECT_EQ(s.pixels[i], c.pixels[i]) << c.what << " pixel " << i;
            }
        }
    }
}

// OS/2 2.x headers may stop after any field from the bit count on (16 to
// 64 bytes): the fields left out read as 0, the palette entries are 4
// bytes, and the picture is the one a 40-byte header gives.
TEST_F(BmpTest, ShortOs2HeadersReadTheFieldsTheyHold)
{
    makeStore(Pixel_formatRGBA);
    BmpLayout full = small8();
    full.coloursUsed = 0;
    // The full 256-entry palette keeps the picture the same whether the header's coloursUsed field
    // is read or cut off and read as 0.
    for (uint32_t i = 4; i < 256; i++)
        full.palette.push_back(i * 0x010101);
    BmpShown answer = shown(full);
    ASSERT_EQ(answer.result, Res_ok);
    // 16 keeps width to bit count, 20 adds compression, 24 the image size, 36 up to coloursUsed.
    // 64 is the full OS/2 length, and at it bmpFile leaves all fields but the masks.
    for (uint32_t size : {16u, 20u, 24u, 36u, 64u}) {
        BmpLayout b = full;
        b.headerSize = size;
        BmpShown s = shown(b);
        EXPECT_EQ(s.result, Res_ok) << size;
        EXPECT_EQ(s.pixels, answer.pixels) << size;
    }
}

// The horizontal resolution in pixels per metre is the picture's
// resolution, as PNG's pHYs is; none (or under 10 per metre) leaves the
// default 72 and states nothing.
TEST_F(BmpTest, TheResolutionFieldGivesTheResolution)
{
    makeStore();
    struct Case {
        uint32_t headerSize, perMetre;
        int32_t nominal, stated;
    };
    // 3780 per metre x 0.0254 is 96.01 dpi, 5906 gives 150.01 and 2835 gives 72.01, published as
    // 96, 150 and 72. 0 and 9 leave the default 72 nominal and state nothing.
    const Case cases[] = {
        {40, 3780, 96, 96}, {124, 5906, 150, 150}, {40, 2835, 72, 72},
        {40, 0, 72, 0},     {108, 9, 72, 0},
    };
    for (const Case &c : cases) {
        BmpLayout b = small8();
        b.headerSize = c.headerSize;
        b.perMetre = c.perMetre;
        ImageView *view = nullptr;
        ImageHandle *h = decodeBytes(bmpFile(b), &view);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(lastResult(), Res_ok);
        // Nominal is what the image object reports; the stated one, read through
        // Image_getStatedResolution, is 0 when the file gave none.
        EXPECT_EQ(h->image->nominalResolution, c.nominal) << c.headerSize << " " << c.perMetre;
        EXPECT_EQ(Image_getStatedResolution(h), c.stated) << c.headerSize << " " << c.perMetre;
        ImageHandle_release(h);
    }
    // A core header has no resolution.
    BmpLayout core = small8();
    core.headerSize = 12;
    ImageObject image = bareImage();
    TestMemStream *stream = memStream(bmpFile(core));
    // A 12-byte header has no resolution field, so the default 72 applies and nothing is stated.
    EXPECT_EQ(Bmp_readHeader(ctx, &stream->base, &image, nullptr, nullptr), Res_ok);
    EXPECT_EQ(image.nominalResolution, 72);
    EXPECT_EQ(image.statedResolution, 0);
    (void)ByteStream_close(&stream->base);
}

// Files written by ImageMagick with the 124-byte header (its default):
// 24 bits at 150 dpi, 4 bits through a palette, 32-bit bit fields with
// alpha 255, 128 and 0 by row (tests/fixtures/images/pictures).
TEST_F(BmpTest, VersionFiveFilesShowTheirPixels)
{
    // The expected colour of each pixel of the 4 x 3 fixtures, by row from the top, and for
    // v5_alpha the alpha of each row.
    const uint32_t colours[3][4] = {
        {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF},
        {0x000000, 0xFFFF00, 0x00FFFF, 0xFF00FF},
        {0x804020, 0x208040, 0x402080, 0xC8C8C8},
    };
    const uint8_t alpha[3] = {255, 128, 0};
    for (uint32_t format : {uint32_t(Pixel_format565), uint32_t(Pixel_formatRGBA)}) {
        makeStore(format);
        for (const char *name : {"v5_24", "v5_palette", "v5_alpha"}) {
            ImageView *view = nullptr;
            ImageHandle *h =
                decodeBytes(readFixture(std::string("pictures/") + name + ".bmp"), &view);
            ASSERT_NE(h, nullptr);
            EXPECT_EQ(lastResult(), Res_ok) << name;
            ASSERT_NE(view, nullptr);
            ASSERT_NE(view->picture, nullptr) << name;
            ASSERT_EQ(view->picture->width, 4) << name;
            ASSERT_EQ(view->picture->height, 3) << name;
            bool withAlpha = std::string(name) == "v5_alpha";
            EXPECT_EQ(view->mask != nullptr, withAlpha) << name;
            for (int32_t y = 0; y < 3; y++)
                for (int32_t x = 0; x < 4; x++) {
                    if (withAlpha && alpha[y] == 0)
                        continue; // a transparent pixel's colour is the writer's choice
                    // expectedPixel turns the 0xRRGGBB colour into what the output format can
                    // hold, so the same table serves both 565 and RGBA.
                    EXPECT_EQ(pictureAt(view->picture, x, y), expectedPixel(colours[y][x], format))
                        << name << " " << x << "," << y << " in format " << format;
                    if (withAlpha) {
                        EXPECT_EQ(view->mask->pixels[size_t(y) * view->mask->stride + size_t(x)],
                                  alpha[y])
                            << name << " " << x << "," << y;
                    }
                }
            if (withAlpha) {
                // Row 2's first mask byte is read even though the loop skipped that row, so the
                // transparent row is still proved to hold alpha 0.
                EXPECT_EQ(view->mask->pixels[size_t(2) * view->mask->stride], 0)
                    << "the transparent row";
            }
            // Only the 24-bit fixture carries a resolution, expected to read as 149. The others
            // state nothing.
            EXPECT_EQ(Image_getStatedResolution(h), std::string(name) == "v5_24" ? 149 : 0) << name;
            ImageHandle_release(h);
        }
        ImageService_shutdown(ctx);
    }
}

// ----------------------------------------------------------------- errors

TEST_F(BmpTest, EveryErrorOnAFileMadeForIt)
{
    makeStore();
    struct Case {
        const char *what;
        std::string bytes;
        int result;
    };
    // Overwrites bytes from position at in a built file, for fields bmpFile cannot set.
    auto patched = [](BmpLayout b, size_t at, std::string with) {
        std::string s = bmpFile(b);
        s.replace(at, with.size(), with);
        return s;
    };
    // Applies one change to small8 and builds the file, keeping every other field valid so only
    // the change can fail.
    auto changed = [](auto change) {
        BmpLayout b = small8();
        change(b);
        return bmpFile(b);
    };
    std::string whole = bmpFile(small8());
    const Case cases[] = {
        {"a pair after the last row is not looked at",
         bmpFile(rle8(std::string("\x04\x01\x00\x00\x04\x02\x00\x00\x02\x02", 10))), Res_ok},
        {"data offset inside the headers", changed([](BmpLayout &b) { b.offsetShift = -4; }),
         Res_bmpNoConverter},
        {"compression 4", changed([](BmpLayout &b) { b.compression = 4; }), Res_bmpBadCompression},
        {"RLE8 with 4 bits", changed([](BmpLayout &b) { b.compression = 1, b.bits = 4; }),
         Res_bmpBadCompression},
        {"RLE4 with 8 bits", changed([](BmpLayout &b) { b.compression = 2; }),
         Res_bmpBadCompression},
        {"bit fields with 24 bits", changed([](BmpLayout &b) { b.compression = 3, b.bits = 24; }),
         Res_bmpBadCompression},
        {"header size 14", patched(small8(), 14, std::string("\x0E", 1)), Res_bmpBadHeader},
        {"compression 5 (PNG inside)", changed([](BmpLayout &b) { b.compression = 5; }),
         Res_bmpBadCompression},
        {"alpha bit fields with 8 bits", changed([](BmpLayout &b) { b.compression = 6; }),
         Res_bmpBadCompression},
        {"cut inside a version 5 header",
         changed([](BmpLayout &b) { b.headerSize = 124; }).substr(0, 14 + 60), Res_bmpShortData},
        {"width 0", changed([](BmpLayout &b) { b.width = 0; }), Res_bmpBadHeader},
        {"width below 0", changed([](BmpLayout &b) { b.width = -2; }), Res_bmpBadHeader},
        {"height 0", changed([](BmpLayout &b) { b.height = 0; }), Res_bmpBadHeader},
        {"the lowest height", changed([](BmpLayout &b) { b.height = INT32_MIN; }),
         Res_bmpBadHeader},
        {"2 bits", changed([](BmpLayout &b) { b.bits = 2; }), Res_bmpBadDepth},
        {"0 bits", changed([](BmpLayout &b) { b.bits = 0; }), Res_bmpBadDepth},
        {"pixel data cut short", whole.substr(0, whole.size() - 1), Res_bmpShortData},
        {"palette cut short", whole.substr(0, 56), Res_bmpShortData},
        {"data offset past the end", changed([](BmpLayout &b) { b.offsetShift = 100; }),
         Res_bmpShortData},
        {"RLE row too long is cut",
         bmpFile(rle8(std::string("\x09\x01\x00\x00\x04\x02\x00\x01", 8))), Res_ok},
        {"RLE after the last row: the end",
         bmpFile(rle8(std::string("\x04\x01\x00\x00\x04\x02\x00\x00", 8))), Res_ok},
        {"RLE end of bitmap at a full row",
         bmpFile(rle8(std::string("\x04\x01\x00\x00\x04\x02\x00\x01", 8))), Res_ok},
    };
    for (const Case &c : cases) {
        ImageView *view = nullptr;
        ImageHandle *h = decodeBytes(c.bytes, &view);
        ASSERT_NE(h, nullptr);
        // decodeBytes gives a handle even on failure; any failing case must leave the image in
        // ImageState_failed.
        EXPECT_EQ(lastResult(), c.result) << c.what;
        if (c.result != Res_ok) {
            EXPECT_EQ(h->image->state, ImageState_failed) << c.what;
        }
        ImageHandle_release(h);
    }
}

// No decoder trusts the sizes in a header: a size no picture may have is a
// damaged header, and a picture the heap cannot hold fails with 1 and
// allocates nothing short.
TEST_F(BmpTest, SizesTheHeapCannotHoldFailWithOutOfMemory)
{
    makeStore();
    struct Case {
        int32_t width, height;
        int result;
    } cases[] = {
        {8192, 8192, Res_noMemory}, // as many pixels as a picture may have
        {8192, 8193, Res_bmpBadHeader},    {100000, 100000, Res_bmpBadHeader},
        {INT32_MAX, 1, Res_bmpBadHeader},  {1, INT32_MAX, Res_bmpBadHeader},
        {1, -INT32_MAX, Res_bmpBadHeader}, {INT32_MAX, INT32_MAX, Res_bmpBadHeader},
    };
    for (const Case &c : cases) {
        BmpLayout b;
        b.width = c.width;
        b.height = c.height;
        b.bits = 32;
        // 64 bytes of pixel data are far fewer than any of these sizes need, so a decoder that
        // allocated before checking would be caught by the expected codes.
        b.pixels = std::string(64, '\x55');
        EXPECT_EQ(decode(bmpFile(b)), c.result) << c.width << " x " << c.height;
    }
}

TEST_F(BmpTest, NoRowConverterForTheFormat)
{
    makeStore();
    ImageObject image = bareImage();
    TestMemStream *stream = memStream(bmpFile(small8()));
    // Neither codec converts rows to Pixel_format1555. Wbmp_decode gets the same BMP bytes after
    // the rewind, and its expected result is the converter code, not a header error.
    ImageCodecParams params{ImageDec_flagRecognise, Pixel_format1555, 0, nullptr, nullptr};
    EXPECT_EQ(Bmp_decode(ctx, nullptr, &stream->base, &image, &params), Res_bmpNoConverter);
    ASSERT_EQ(ByteStream_seek(&stream->base, 0), Res_ok);
    EXPECT_EQ(Wbmp_decode(ctx, nullptr, &stream->base, &image, &params), Res_wbmpNoConverter);
    (void)ByteStream_close(&stream->base);
}

TEST_F(BmpTest, WbmpErrors)
{
    makeStore();
    std::string good = readFixture("wbmp_small.wbmp");
    // 21 x 11: 3 bytes a row after a 4-byte header.
    ASSERT_EQ(good.size(), 4u + 11 * 3);
    struct Case {
        const char *what;
        std::string bytes;
        int result;
    };
    std::string wide = good;
    // 0x88 0x01 in the width bytes gives 1025, one past the widest the recogniser accepts.
    wide[2] = char(0x88);
    wide[3] = 0x01; // width 1025
    const Case cases[] = {
        {"one row short", good.substr(0, good.size() - 3), Res_wbmpShortData},
        {"one byte short", good.substr(0, good.size() - 1), Res_wbmpShortData},
        {"a header only", good.substr(0, 4), Res_wbmpShortData},
        {"width 0", std::string("\x00\x00\x00\x02\xFF\xFF", 6), Res_imageZeroSize},
    };
    for (const Case &c : cases) {
        ImageView *view = nullptr;
        ImageHandle *h = decodeBytes(c.bytes, &view);
        EXPECT_EQ(lastResult(), c.result) << c.what;
        // handle and view are used without a null check, so each of these failures must still
        // return both, with no picture.
        EXPECT_EQ(h->image->state, ImageState_failed) << c.what;
        EXPECT_EQ(view->picture, nullptr) << c.what << ": nothing shows";
        ImageHandle_release(h);
    }
    // A header the recogniser refuses reaches readHeader only when asked
    // directly.
    ImageObject image = bareImage();
    TestMemStream *stream = memStream(wide);
    // The direct header reader refuses width 1025 the same way Wbmp_recognise does.
    EXPECT_EQ(Wbmp_readHeader(ctx, &stream->base, &image, nullptr, nullptr), Res_wbmpBadHeader);
    ASSERT_EQ(ByteStream_seek(&stream->base, 0), Res_ok);
    ImageCodecParams params{ImageDec_flagRecognise, Pixel_format565, 0, nullptr, nullptr};
    EXPECT_EQ(Wbmp_decode(ctx, nullptr, &stream->base, &image, &params), Res_wbmpBadHeader);
    (void)ByteStream_close(&stream->base);
}

} // namespace
