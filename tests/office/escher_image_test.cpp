// Blips decoded into images: a PNG blip of the generated blip store opens
// as an image of its size through the image store, and its release gives
// the handle back. The
// tests register a small codec of their own that recognises the PNG
// signature and reads the size from IHDR.
#include <fstream>
#include <sstream>

#include "office/officeart/escher.h"
#include "tests/office/dib_blip.h"
#include "tests/graphics/image_support.h"

namespace {

int pngRecognise(int32_t *score, ImageHook, void *, const uint8_t *bytes, uint32_t count,
                 uint32_t flags)
{
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    *score = (flags & ImageDec_flagRecognise) && count >= 8 && memcmp(bytes, signature, 8) == 0
                 ? 100
                 : 0;
    return Res_ok;
}

int pngReadHeader(EngineContext *, ByteStream *stream, ImageObject *image, ImageHook, void *)
{
    uint8_t b[24];
    if (ByteStream_readExact(stream, b, sizeof b) != Res_ok || memcmp(b + 12, "IHDR", 4) != 0)
        return 0x2201;
    int32_t w =
        int32_t(uint32_t(b[16]) << 24 | uint32_t(b[17]) << 16 | uint32_t(b[18]) << 8 | b[19]);
    int32_t h =
        int32_t(uint32_t(b[20]) << 24 | uint32_t(b[21]) << 16 | uint32_t(b[22]) << 8 | b[23]);
    return ImageDec_setHeader(image, w, h, 72, 0, 3, nullptr);
}

int pngDecode(EngineContext *ctx, void *, ByteStream *stream, ImageObject *image,
              const ImageCodecParams *params)
{
    int r = pngReadHeader(ctx, stream, image, nullptr, nullptr);
    PixelBuf *pic = nullptr;
    if (r == Res_ok)
        r = ImageDec_getBuffers(image, &pic, params->pixelFormat, nullptr, 0, 0);
    if (r != Res_ok)
        return r;
    for (int32_t y = 0; y < pic->height; y++)
        memset(pic->pixels + size_t(y) * pic->stride, 0, size_t(pic->width) * 2);
    return ImageDec_rowsDone(image, 0, 0, pic->width, pic->height);
}

int32_t pngTypeId()
{
    return 78;
}

ImageCodec *pngCodec()
{
    ImageCodec *c = static_cast<ImageCodec *>(Mem_calloc(1, sizeof(ImageCodec)));
    if (!c)
        return nullptr;
    c->recognise = pngRecognise;
    c->readHeader = pngReadHeader;
    c->decode = pngDecode;
    c->typeId = pngTypeId;
    return c;
}

std::string drawingFixture(const std::string &name)
{
    std::ifstream in(std::string(VEXLAN_FIXTURES) + "/office/drawing/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class EscherImageTest : public ImageStoreFixture {
  protected:
    void SetUp() override
    {
        ImageStoreFixture::SetUp();
        makeStore(false);
        ASSERT_EQ(Plugin_register(ctx, pngCodec()), Res_ok);
    }
};

TEST_F(EscherImageTest, PngBlipDecodes)
{
    std::string bytes = drawingFixture("bstore.bin");
    const auto *base = reinterpret_cast<const uint8_t *>(bytes.data());
    EscherSource main;
    EscherSource_initMemory(&main, base, uint32_t(bytes.size()));
    uint32_t second = 8 + (uint32_t(uint8_t(bytes[4])) | uint32_t(uint8_t(bytes[5])) << 8);
    ASSERT_EQ(EscherSource_seek(&main, second, 0), Res_ok);
    EscherDrawing *d = nullptr;
    ASSERT_EQ(Escher_openDrawing(ctx, &main, nullptr, &d, nullptr, nullptr, nullptr, nullptr),
              Res_ok);
    ASSERT_GE(d->blipCount, 1u);
    EscherBlip *blip = &d->blips[0];
    ASSERT_EQ(Escher_blipLoad(d, blip, 1), Res_ok);
    ASSERT_NE(blip->image, nullptr);
    ASSERT_NE(blip->data, nullptr);
    // The image reads the blip's bytes: the codec finds the 2 x 2 PNG.
    ImageView *view = decodeNow(blip->image->image);
    ASSERT_NE(view, nullptr);
    int32_t info[6] = {};
    ASSERT_EQ(Image_getDocImageInfo(blip->image, info, nullptr, nullptr), Res_ok);
    EXPECT_EQ(info[0], 2);
    EXPECT_EQ(info[1], 2);
    Escher_blipRelease(d, 0);
    EXPECT_EQ(blip->image, nullptr);
    EXPECT_EQ(blip->data, nullptr);
    Escher_drawingStateFree(d);
}

TEST_F(EscherImageTest, JpegAndCmykJpegBlipsLoadTheirPictureBytes)
{
    // A blip record (header, one or two 16-byte UIDs, a tag byte for the
    // JPEG and PNG kinds, then the picture) of each type: the bytes loaded
    // start at the picture, and a CMYK JPEG is decoded as a JPEG.
    struct Case {
        uint8_t type;
        uint16_t instance;
        uint32_t kind;
        uint32_t uids;
    } cases[] = {
        {5, 0x46A, 1, 1},
        {18, 0x6E2, 1, 1},
        {18, 0x6E3, 1, 2},
        {6, 0x6E0, 2, 1},
    };
    const std::string picture = "PICTURE-BYTES";
    for (const Case &c : cases) {
        std::string rec;
        const uint16_t verInst = uint16_t(c.instance << 4);
        const uint16_t type = uint16_t(0xF018 + c.type);
        const uint32_t body = 16 * c.uids + 1 + uint32_t(picture.size());
        const uint8_t header[8] = {uint8_t(verInst),    uint8_t(verInst >> 8), uint8_t(type),
                                   uint8_t(type >> 8),  uint8_t(body),         uint8_t(body >> 8),
                                   uint8_t(body >> 16), uint8_t(body >> 24)};
        rec.append(reinterpret_cast<const char *>(header), 8);
        rec.append(16 * c.uids, 'U');
        rec.append(1, char(0xFF));
        rec += picture;
        EscherDrawing d{};
        d.context = ctx;
        EscherBlip blip{};
        blip.blipType = c.type;
        blip.kind = Escher_blipKind(c.type);
        blip.size = uint32_t(rec.size());
        EscherSource_initMemory(&blip.source, reinterpret_cast<const uint8_t *>(rec.data()),
                                uint32_t(rec.size()));
        EXPECT_EQ(blip.kind, c.kind) << int(c.type);
        ASSERT_EQ(Escher_blipLoad(&d, &blip, 0), Res_ok) << int(c.type);
        ASSERT_NE(blip.data, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(blip.data), blip.dataLength), picture)
            << int(c.type);
        Mem_free(blip.data);
    }
    // Types other than JPEG and PNG are not decoded as pictures here.
    EXPECT_EQ(Escher_blipKind(7), 3u);
    EXPECT_EQ(Escher_blipKind(2), 3u);
}

} // namespace

namespace {

void put16(std::string &s, uint32_t v)
{
    s += char(v & 0xFF);
    s += char((v >> 8) & 0xFF);
}

void put32(std::string &s, uint32_t v)
{
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

// An info header (40 bytes) or a core header (12 bytes), then the palette
// and the pixel rows.
std::string dibBytes(bool core, int32_t w, int32_t h, uint32_t bits, uint32_t coloursUsed,
                     uint32_t paletteEntries)
{
    std::string s;
    if (core) {
        put32(s, 12);
        put16(s, uint32_t(w));
        put16(s, uint32_t(h));
        put16(s, 1);
        put16(s, bits);
    } else {
        put32(s, 40);
        put32(s, uint32_t(w));
        put32(s, uint32_t(h));
        put16(s, 1);
        put16(s, bits);
        put32(s, 0); // uncompressed
        put32(s, 0);
        put32(s, 2835);
        put32(s, 2835);
        put32(s, coloursUsed);
        put32(s, 0);
    }
    s.append(size_t(paletteEntries) * (core ? 3 : 4), char(0x40));
    const size_t row = ((size_t(bits) * size_t(w) + 7) / 8 + 3) & ~size_t(3);
    s.append(row * size_t(h < 0 ? -h : h), char(0x7F));
    return s;
}

class EscherDibTest : public EscherImageTest {
  protected:
    void SetUp() override
    {
        EscherImageTest::SetUp();
        ASSERT_EQ(Plugin_register(ctx, Bmp_createCodec()), Res_ok);
    }
};

TEST_F(EscherDibTest, DibBlipGetsAFileHeaderAndDecodes)
{
    // Bitmaps with each header form and palette size open as BMP pictures
    // of their own size.
    struct Case {
        const char *name;
        bool core;
        int32_t w, h;
        uint32_t bits, coloursUsed, paletteEntries;
    } cases[] = {
        {"24-bit", false, 3, 2, 24, 0, 0},
        {"8-bit, 2 colours used", false, 3, 2, 8, 2, 2},
        {"4-bit, full palette", false, 5, 1, 4, 0, 16},
        {"1-bit info header", false, 9, 3, 1, 0, 2},
        {"1-bit core header", true, 9, 3, 1, 0, 2},
        {"top-down 32-bit", false, 2, -3, 32, 0, 0},
    };
    for (const Case &c : cases) {
        const std::string rec =
            dibBlipRecord(dibBytes(c.core, c.w, c.h, c.bits, c.coloursUsed, c.paletteEntries));
        EscherDrawing d{};
        d.context = ctx;
        EscherBlip blip = dibBlipOver(rec);
        ASSERT_EQ(Escher_blipLoad(&d, &blip, 1), Res_ok) << c.name;
        ASSERT_NE(blip.image, nullptr) << c.name;
        // The stream owns the bytes now: only their length is checked.
        EXPECT_EQ(blip.dataLength, rec.size() - 25 + 14) << c.name;
        EXPECT_EQ(Image_getTypeId(blip.image->image), 3) << c.name; // the BMP codec
        int32_t info[6] = {};
        ASSERT_EQ(Image_getDocImageInfo(blip.image, info, nullptr, nullptr), Res_ok);
        EXPECT_EQ(info[0], c.w) << c.name;
        EXPECT_EQ(info[1], c.h < 0 ? -c.h : c.h) << c.name;
        ImageHandle_release(blip.image);
    }
}

TEST_F(EscherDibTest, DamagedDibLoadsWithoutAnImage)
{
    // An info header size that no bitmap has: the bytes are kept, no
    // image is made and nothing fails.
    std::string dib = dibBytes(false, 2, 2, 24, 0, 0);
    dib[0] = char(7);
    const std::string rec = dibBlipRecord(dib);
    EscherDrawing d{};
    d.context = ctx;
    EscherBlip blip = dibBlipOver(rec);
    ASSERT_EQ(Escher_blipLoad(&d, &blip, 1), Res_ok);
    EXPECT_EQ(blip.image, nullptr);
    ASSERT_NE(blip.data, nullptr);
    EXPECT_EQ(blip.dataLength, uint32_t(dib.size()));
    Mem_free(blip.data);
}

} // namespace
