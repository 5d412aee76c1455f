// The raw image codec of PDF images: a table of images decoded through the
// image store, each compared with the 5-6-5 pixels computed here from its
// samples.
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "pdf/filter.h"
#include "pdf/rawcodec.h"
#include "tests/graphics/codec_support.h"

namespace {

// Every image in the tables is 5 pixels wide and 7 rows high, so an 8-bit gray image is 5 bytes a
// row and 35 in all.
constexpr int32_t W = 5, H = 7;

// One row of the decode table: bits per sample, samples per pixel and colour model come first, and
// the later fields keep their defaults unless the aggregate initialiser reaches them in
// declaration order.
struct Img {
    const char *what;
    int32_t bits, samples, model; // model 0 none, 1 gray, 2 RGB, 3 Indexed, 4 CMYK
    int imageMask = 0;
    std::vector<float> decode = {};
    std::vector<int32_t> key = {};
    // 1 is no predictor, 2 TIFF differencing, and 10 and above a PNG filter byte before each row,
    // as data() writes them.
    int predictor = 1;
    // The code lastResult() must report after decoding; 0 means the pixels are checked as well.
    int result = 0;
    std::vector<int> rowTypes = {}; // PNG filter type per row (predictor 15)
    size_t cutAt = 0;               // data cut to this many bytes (0: whole)
    size_t paletteBytes = 18;       // the Indexed palette's answer: 6 entries
};

// Builds a repeatable sample from position and component, masked to the sample width: (1, 2, 0) at
// 4 bits is 37 + 22 + 0 + 2 = 61, and 61 & 15 = 13.
uint8_t sampleOf(int x, int y, int c, int bits)
{
    return uint8_t((x * 37 + y * 11 + c * 53 + x * y) & ((1 << bits) - 1));
}

// Six RGB triples, 18 bytes, with entry i being (40i, 255 - 30i, 7i); answer() sends only the
// first paletteBytes of them.
std::string palette()
{
    std::string p;
    for (int i = 0; i < 6; i++) {
        p += char(i * 40);
        p += char(255 - i * 30);
        p += char(i * 7);
    }
    return p;
}

// Keeps the top 5, 6 and 5 bits: the fill's red 0x90 becomes 18, green 0x60 becomes 24 and blue
// 0x30 becomes 6.
uint16_t to565(int r, int g, int b)
{
    return uint16_t((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
}

// Maps a sample through its Decode pair, or through [0 1] when the array has no pair for component
// c. The {0.5} case therefore decodes with defaults, and {0, 2} at sample 200 gives 400.5, clamped
// to 255.
uint8_t mapped(const Img &m, int s, int c)
{
    float d0 = 0, d1 = 1;
    if (size_t(2 * c + 1) < m.decode.size()) {
        d0 = m.decode[size_t(2 * c)];
        d1 = m.decode[size_t(2 * c + 1)];
    }
    float maxval = float((1 << m.bits) - 1);
    float v = d0 * 255.0f + float(s) * ((d1 - d0) * 255.0f / maxval) + 0.5f;
    // Writing the test as !(v > 0) sends negative values and NaN to 0.
    if (!(v > 0))
        return 0;
    return v >= 255 ? 255 : uint8_t(v);
}

// The expected pixel and alpha of (x, y).
void expect(const Img &m, int x, int y, uint16_t *pixel, uint8_t *alpha, uint32_t fill)
{
    int n = m.samples;
    int s[4];
    for (int c = 0; c < n; c++)
        s[c] = sampleOf(x, y, c, m.bits);
    *alpha = 255;
    // Stencils and images with no colour space paint where the sample is 0 when Decode starts at
    // 0, and where it is 1 when Decode starts at 1. Unpainted pixels get alpha 0 and the pixel
    // value the codec is expected to leave.
    if (m.imageMask || m.model == 0) {
        float d0 = m.decode.empty() ? 0.0f : m.decode[0];
        bool paint = (s[0] == 0) == (d0 == 0.0f);
        *pixel = paint         ? to565(fill & 255, (fill >> 8) & 255, (fill >> 16) & 255)
                 : m.imageMask ? 0xFFFF
                               : 0xEBEF;
        *alpha = paint ? 255 : 0;
        return;
    }
    // A colour key hides a pixel only when every raw sample, before Decode, lies inside its own
    // [min, max] pair.
    bool inKey = !m.key.empty();
    for (int c = 0; c < n && inKey; c++)
        if (s[c] < m.key[size_t(2 * c)] || s[c] > m.key[size_t(2 * c + 1)])
            inKey = false;
    // A 12-byte palette has 4 entries, so index 5 takes entry 3; a 2-byte palette has none and
    // gives 0.
    if (m.model == 3) {
        // An index beyond the palette takes its last entry; a palette of
        // no whole entry gives black.
        std::string p = palette();
        int entries = int(m.paletteBytes / 3);
        int i = std::min(s[0], entries - 1);
        *pixel = entries == 0 ? 0
                              : to565(uint8_t(p[size_t(3 * i)]), uint8_t(p[size_t(3 * i + 1)]),
                                      uint8_t(p[size_t(3 * i + 2)]));
    } else if (m.model == 1) {
        int v = mapped(m, s[0], 0);
        *pixel = to565(v, v, v);
    } else if (m.model == 2) {
        *pixel = to565(mapped(m, s[0], 0), mapped(m, s[1], 1), mapped(m, s[2], 2));
    } else {
        // CMYK is converted by subtracting each of C, M and Y plus K from 255, stopping at 0.
        int c = mapped(m, s[0], 0), mm = mapped(m, s[1], 1), ye = mapped(m, s[2], 2),
            k = mapped(m, s[3], 3);
        *pixel =
            to565(std::max(0, 255 - c - k), std::max(0, 255 - mm - k), std::max(0, 255 - ye - k));
    }
    // The key is applied after the colour, so a keyed pixel loses its colour whatever the model.
    if (inKey) {
        *pixel = 0xEBEF;
        *alpha = 0;
    }
}

// The packed rows, PNG-coded per row when asked.
std::string data(const Img &m)
{
    // Rows round up to whole bytes, so 5 pixels of three 2-bit samples, 30 bits, make 4 bytes. bpp
    // is at least 1, which is the PNG left-neighbour distance.
    size_t rowBytes = (size_t(W) * size_t(m.bits) * size_t(m.samples) + 7) / 8;
    size_t bpp = (size_t(m.bits) * size_t(m.samples) + 7) / 8;
    // Filler data of the right length, since a 16-bit image must fail with Res_pdfImageBad
    // whatever its bytes are.
    if (m.bits > 8)
        return std::string(rowBytes * H, '\x5A'); // refused before any sample is read
    std::string out;
    std::string prev(rowBytes, '\0');
    for (int y = 0; y < H; y++) {
        std::string row(rowBytes, '\0');
        const uint32_t mask = (1u << m.bits) - 1;
        for (int x = 0; x < W; x++)
            for (int c = 0; c < m.samples; c++) {
                size_t bit = (size_t(x) * size_t(m.samples) + size_t(c)) * size_t(m.bits);
                uint32_t v = sampleOf(x, y, c, m.bits);
                // TIFF differencing: each sample less its left neighbour's.
                if (m.predictor == 2 && x > 0)
                    v = (v - sampleOf(x - 1, y, c, m.bits)) & mask;
                // Samples are packed high bit first: at 2 bits, pixel 1 of gray starts at bit 2
                // and is shifted left by 8 - 2 - 2 = 4.
                row[bit / 8] = char(uint8_t(row[bit / 8]) | v << (8 - m.bits - bit % 8));
            }
        if (m.predictor == 2) {
            out += row;
            continue;
        }
        if (m.predictor >= 10) {
            // rowTypes cycles by row; without it the type is predictor - 10, so predictor 12
            // writes type 2 (Up) on every row.
            int t =
                m.rowTypes.empty() ? m.predictor - 10 : m.rowTypes[size_t(y) % m.rowTypes.size()];
            std::string coded(rowBytes, '\0');
            for (size_t i = 0; i < rowBytes; i++) {
                // a is the byte bpp to the left, b the byte above and c the byte above-left. Bytes
                // before bpp have zero neighbours, and so does row 0, because prev starts zeroed.
                int a = i >= bpp ? uint8_t(row[i - bpp]) : 0, b = uint8_t(prev[i]),
                    c = i >= bpp ? uint8_t(prev[i - bpp]) : 0;
                int p = 0;
                if (t == 1)
                    p = a;
                else if (t == 2)
                    p = b;
                else if (t == 3)
                    p = (a + b) / 2;
                else if (t == 4) {
                    int pp = a + b - c, pa = std::abs(pp - a), pb = std::abs(pp - b),
                        pc = std::abs(pp - c);
                    // The PNG Paeth rule, which breaks ties in the order a, b, c.
                    p = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                }
                // Subtraction is modulo 256 through the uint8_t conversion; a type the switch does
                // not know, such as 5, writes the raw byte, and the decoder must refuse it.
                coded[i] = char(uint8_t(row[i]) - p);
            }
            out += char(t);
            out += coded;
        } else {
            out += row;
        }
        // prev must hold the unfiltered row, because PNG predicts from decoded bytes.
        prev = row;
    }
    // The "cut inside row 6" case keeps 5 * 5 + 2 = 27 bytes: five whole rows and 2 bytes of the
    // sixth.
    if (m.cutAt)
        out.resize(m.cutAt);
    return out;
}

// Sizes the buffer with compressBound, then shrinks it to the length compress wrote.
std::string zlibOf(const std::string &s)
{
    uLongf n = compressBound(s.size());
    std::string out(n, '\0');
    compress(reinterpret_cast<Bytef *>(&out[0]), &n, reinterpret_cast<const Bytef *>(s.data()),
             s.size());
    out.resize(n);
    return out;
}

class RawCodecTest : public CodecFixture {
  protected:
    // Loads the hook with the values the codec asks for. Optional keys are set only when they
    // differ from the defaults, and Decode and the colour key go as their raw 4-byte float or
    // int32 words.
    void answer(HookAnswers *h, const Img &m, uint32_t fill)
    {
        h->setInt(PdfRawImage_opWidth, W);
        h->setInt(PdfRawImage_opHeight, H);
        h->setInt(PdfRawImage_opBits, m.bits);
        h->setInt(PdfRawImage_opSamples, m.samples);
        h->setInt(PdfRawImage_opColourModel, m.model);
        if (m.imageMask)
            h->setInt(PdfRawImage_opImageMask, 1);
        if (m.predictor != 1)
            h->setInt(PdfRawImage_opPredictor, m.predictor);
        if (!m.decode.empty())
            h->answers[PdfRawImage_opDecode] =
                std::string(reinterpret_cast<const char *>(m.decode.data()), m.decode.size() * 4);
        if (!m.key.empty())
            h->answers[PdfRawImage_opColourKey] =
                std::string(reinterpret_cast<const char *>(m.key.data()), m.key.size() * 4);
        if (m.model == 3)
            h->answers[PdfRawImage_opPalette] = palette().substr(0, m.paletteBytes);
        h->setInt(PdfRawImage_opFill, int32_t(fill));
    }
};

TEST_F(RawCodecTest, ImagesDecodeToTheirSamplesPixels)
{
    const uint32_t fill = 0x00306090; // red 0x90, green 0x60, blue 0x30
    std::vector<Img> images = {
        {"gray 8", 8, 1, 1},
        {"gray 4", 4, 1, 1},
        {"gray 2", 2, 1, 1},
        {"gray 1", 1, 1, 1},
        {"gray 8 inverted", 8, 1, 1, 0, {1, 0}},
        {"gray 8 [0 2] clamps", 8, 1, 1, 0, {0, 2}},
        {"gray 8 short Decode takes defaults", 8, 1, 1, 0, {0.5f}},
        {"rgb 8", 8, 3, 2},
        {"rgb 4", 4, 3, 2},
        {"rgb 8 colour key", 8, 3, 2, 0, {}, {0, 200, 0, 255, 0, 120}},
        {"cmyk 8", 8, 4, 4},
        {"cmyk 2", 2, 4, 4},
        {"indexed 8", 8, 1, 3},
        {"indexed 2 colour key", 2, 1, 3, 0, {}, {1, 2}},
        {"indexed, palette of 4 entries", 8, 1, 3, 0, {}, {}, 1, 0, {}, 0, 12},
        {"indexed, palette short of one entry", 8, 1, 3, 0, {}, {}, 1, 0, {}, 0, 2},
        {"image mask", 1, 1, 1, 1},
        {"image mask [1 0]", 1, 1, 1, 1, {1, 0}},
        {"no colour space", 1, 1, 0},
        {"predictor 15 per-row types", 8, 3, 2, 0, {}, {}, 15, 0, {0, 1, 2, 3, 4}},
        {"predictor 12 gray 4", 4, 1, 1, 0, {}, {}, 12},
        {"tiff predictor", 8, 3, 2, 0, {}, {}, 2},
        {"tiff predictor gray 4", 4, 1, 1, 0, {}, {}, 2},
        {"tiff predictor rgb 2", 2, 3, 2, 0, {}, {}, 2},
        {"tiff predictor gray 1", 1, 1, 1, 0, {}, {}, 2},
        {"tiff predictor cmyk 4", 4, 4, 4, 0, {}, {}, 2},
        {"16 bits", 16, 1, 1, 0, {}, {}, 1, Res_pdfImageBad},
        {"no colour space of 2 bits", 2, 1, 0, 0, {}, {}, 1, Res_pdfImageBad},
        {"colour model 5", 8, 1, 5, 0, {}, {}, 1, Res_pdfImageBad},
        {"short colour key", 8, 3, 2, 0, {}, {0, 200}, 1, Res_pdfImageBad},
        {"png filter type 5", 8, 1, 1, 0, {}, {}, 15, Res_pdfImageBad, {0, 5}},
        {"cut inside row 6", 8, 1, 1, 0, {}, {}, 1, Res_pdfImageBad, {}, 5 * 5 + 2},
    };
    // A store whose pixels are 5-6-5 and whose only codec is the raw PDF one.
    makeCodecStore(Pixel_format565, {Pdf_RawImageCodec_new});
    for (const Img &m : images) {
        SCOPED_TRACE(m.what);
        std::string bytes = data(m);
        // Whole images go through Flate; the others are raw.
        for (int flate = 0; flate < 2; flate++) {
            HookAnswers hook;
            answer(&hook, m, fill);
            // The empty string's presence alone tells the codec which input form the bytes are in.
            if (flate)
                hook.answers[PdfRawImage_opFlate] = "";
            else
                hook.answers[PdfRawImage_opRaw] = "";
            ImageView *view = nullptr;
            ImageHandle *h =
                decodeBytes(flate ? zlibOf(bytes) : bytes, &view, answeringHook, &hook);
            ASSERT_NE(h, nullptr);
            EXPECT_EQ(lastResult(), m.result) << (flate ? "flate" : "raw");
            // Pixels are compared only for cases expected to succeed, and only when a view came
            // back.
            if (m.result == 0 && view) {
                ASSERT_NE(view->picture, nullptr);
                bool transparentSeen = false;
                for (int y = 0; y < H; y++)
                    for (int x = 0; x < W; x++) {
                        uint16_t want = 0;
                        uint8_t alpha = 0;
                        expect(m, x, y, &want, &alpha, fill);
                        // Rows are addressed through the picture's stride in bytes, since it may
                        // exceed W * 2.
                        const uint16_t *row = reinterpret_cast<const uint16_t *>(
                            view->picture->pixels + size_t(y) * view->picture->stride);
                        EXPECT_EQ(row[x], want) << x << "," << y;
                        transparentSeen |= alpha == 0;
                        if (view->mask) {
                            EXPECT_EQ(
                                view->mask->pixels[size_t(y) * view->mask->stride + size_t(x)],
                                alpha)
                                << x << "," << y;
                        }
                    }
                // A mask must exist exactly for stencils, images with no colour space and keyed
                // images, and each of those cases has at least one transparent pixel.
                bool wantsMask = m.imageMask || m.model == 0 || !m.key.empty();
                EXPECT_EQ(view->mask != nullptr, wantsMask);
                if (wantsMask) {
                    EXPECT_TRUE(transparentSeen) << "the table shows transparency";
                }
            }
            ImageHandle_release(h);
        }
    }
    ImageService_shutdown(ctx);
}

TEST_F(RawCodecTest, LzwUsesTheImagesEarlyChangeAndNothingDecodesWithoutAnInput)
{
    // LZW literals of the gray samples at early change 0 and 1.
    Img m{"gray 8", 8, 1, 1};
    std::string plain = data(m);
    // Encodes every byte as a literal code. Each literal after the first counts one table entry,
    // and the code width grows when next + early reaches 2^width, up to 12 bits.
    auto lzw = [&](int early) {
        std::string out;
        uint32_t acc = 0, bits = 0, width = 9, next = 258;
        // Appends a code high bit first, flushes whole bytes and keeps fewer than 8 pending bits.
        auto put = [&](uint32_t code) {
            acc = acc << width | code;
            bits += width;
            while (bits >= 8) {
                out += char(acc >> (bits - 8));
                bits -= 8;
            }
            acc &= (1u << bits) - 1;
        };
        // 256 is the clear code and 257, written at the end, is the end-of-data code.
        put(256);
        bool first = true;
        for (unsigned char c : plain) {
            put(c);
            if (!first)
                next++;
            first = false;
            while (next + uint32_t(early) >= (1u << width) && width < 12)
                width++;
        }
        put(257);
        // Zero-pads the last partial byte.
        if (bits)
            out += char(acc << (8 - bits));
        return out;
    };
    makeCodecStore(Pixel_format565, {Pdf_RawImageCodec_new});
    for (int early : {0, 1}) {
        HookAnswers hook;
        answer(&hook, m, 0);
        hook.answers[PdfRawImage_opLzw] = "";
        hook.setInt(PdfRawImage_opEarlyChange, early);
        ImageView *view = nullptr;
        ImageHandle *h = decodeBytes(lzw(early), &view, answeringHook, &hook);
        EXPECT_EQ(lastResult(), 0) << early;
        if (view && view->picture) {
            uint16_t want = 0;
            uint8_t alpha = 0;
            // Only the last pixel, (4, 6), is compared: data that stops short of the end shows
            // there.
            expect(m, 4, 6, &want, &alpha, 0);
            EXPECT_EQ(reinterpret_cast<const uint16_t *>(view->picture->pixels +
                                                         6 * view->picture->stride)[4],
                      want);
        }
        ImageHandle_release(h);
    }
    ImageService_shutdown(ctx);
}

// A soft mask answer: its width and height, then the samples (value at
// (x, y) given by the function), cut to size bytes of samples when asked.
std::string softMask(int32_t w, int32_t h, int (*value)(int, int), size_t cut = SIZE_MAX)
{
    // The width and height go as 4 bytes each in host order, followed by one byte per sample, row
    // by row. A cut keeps the 8 header bytes plus cut samples.
    std::string out(reinterpret_cast<const char *>(&w), 4);
    out.append(reinterpret_cast<const char *>(&h), 4);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            out += char(uint8_t(value(x, y)));
    if (cut != SIZE_MAX)
        out.resize(8 + cut);
    return out;
}

TEST_F(RawCodecTest, ASoftMaskScalesThePixelsOpacity)
{
    // Mask values per pixel; the image's own alpha (colour key) multiplies in.
    static auto ramp = [](int x, int y) { return (x * 50 + y * 30) % 256; };
    static auto halves = [](int x, int y) { return x == 0 ? (y == 0 ? 0 : 128) : 255; };
    // In the stretched case a 2 x 2 mask covers 5 x 7 pixels by nearest sample: x 0 to 2 and y 0
    // to 3 read mask row and column 0.
    struct Case {
        const char *what;
        Img image;
        std::string mask;
        int (*value)(int x, int y); // the mask value over image pixel (x, y); null: no mask
    } cases[] = {
        {"same size",
         {"gray 8", 8, 1, 1},
         softMask(W, H, ramp),
         [](int x, int y) { return ramp(x, y); }},
        {"rgb with a smaller mask stretched over it",
         {"rgb 8", 8, 3, 2},
         softMask(2, 2, halves),
         [](int x, int y) { return halves(x * 2 / W, y * 2 / H); }},
        {"with a colour key",
         {"rgb 8 colour key", 8, 3, 2, 0, {}, {0, 200, 0, 255, 0, 120}},
         softMask(W, H, ramp),
         [](int x, int y) { return ramp(x, y); }},
        {"mask shorter than its sizes: left out",
         {"gray 8", 8, 1, 1},
         softMask(W, H, ramp, 10),
         nullptr},
        {"mask of no width: left out", {"gray 8", 8, 1, 1}, softMask(0, H, ramp), nullptr},
        {"a stencil mask has none", {"image mask", 1, 1, 1, 1}, softMask(W, H, ramp), nullptr},
    };
    makeCodecStore(Pixel_format565, {Pdf_RawImageCodec_new});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HookAnswers hook;
        answer(&hook, c.image, 0);
        hook.answers[PdfRawImage_opRaw] = "";
        hook.answers[PdfRawImage_opSoftMask] = c.mask;
        ImageView *view = nullptr;
        ImageHandle *h = decodeBytes(data(c.image), &view, answeringHook, &hook);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(lastResult(), 0);
        // Stencils and keyed images carry a mask even when the soft mask is left out.
        bool ownMask = c.image.imageMask || !c.image.key.empty();
        if (view && view->picture) {
            EXPECT_EQ(view->mask != nullptr, c.value != nullptr || ownMask);
            for (int y = 0; y < H && view->mask; y++)
                for (int x = 0; x < W; x++) {
                    uint16_t pixel = 0;
                    uint8_t alpha = 0;
                    expect(c.image, x, y, &pixel, &alpha, 0);
                    // Combines the image's own alpha with the mask value, rounded: 255 with 128
                    // gives (32640 + 127) / 255 = 128, and a keyed pixel of alpha 0 stays 0.
                    int want = c.value ? (alpha * c.value(x, y) + 127) / 255 : alpha;
                    EXPECT_EQ(view->mask->pixels[size_t(y) * view->mask->stride + size_t(x)], want)
                        << x << "," << y;
                    EXPECT_EQ(reinterpret_cast<const uint16_t *>(
                                  view->picture->pixels + size_t(y) * view->picture->stride)[x],
                              pixel)
                        << x << "," << y;
                }
        }
        ImageHandle_release(h);
    }
    ImageService_shutdown(ctx);
}

} // namespace
