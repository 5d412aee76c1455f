// The GIF codec: the fixtures of tests/fixtures/images/make_gif.py decode
// to their answers (ImageMagick's coalesced frames, or the frames the script
// drew), through the store for the first frame and frame by frame for the
// animations; delays, loop counts, disposal, interlace, transparency and the
// errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/task/clock.h"
#include "core/task/lock.h"
#include "core/task/task.h"
#include "graphics/animframe.h"
#include "graphics/codecs/gif.h"
#include "graphics/imagecache.h"
#include "graphics/imagecodec.h"
#include "graphics/imagerender.h"
#include "graphics/imageview.h"
#include "graphics/pixelbuf.h"
#include "tests/graphics/codec_support.h"

namespace {

// The frames of a .frames answer: RGBA bytes per frame.
struct Frames {
    int32_t width = 0, height = 0;
    std::vector<std::string> rgba;
};

Frames readFrames(const std::string &name)
{
    std::string s = readFixture("gif/" + name + ".frames");
    Frames f;
    if (s.size() < 12)
        return f;
    uint32_t words[3];
    memcpy(words, s.data(), 12);
    f.width = int32_t(words[0]);
    f.height = int32_t(words[1]);
    size_t size = size_t(f.width) * size_t(f.height) * 4;
    for (uint32_t i = 0; i < words[2] && 12 + (i + 1) * size <= s.size(); i++)
        f.rgba.push_back(s.substr(12 + i * size, size));
    return f;
}

std::string gif(const std::string &name)
{
    return readFixture("gif/" + name + ".gif");
}

// Empty when picture and mask show the answer frame: alpha 0 where the mask
// is 0 (or the picture has no mask and the answer is opaque), the colour
// where it is shown.
std::string differs(const PixelBuf *picture, const PixelBuf *mask, const Frames &answer,
                    size_t frame, int32_t rows = -1)
{
    if (!picture)
        return "no picture";
    if (picture->width != answer.width || picture->height != answer.height)
        return "size " + std::to_string(picture->width) + "x" + std::to_string(picture->height);
    const std::string &a = answer.rgba[frame];
    int32_t height = rows < 0 ? answer.height : rows;
    for (int32_t y = 0; y < height; y++) {
        for (int32_t x = 0; x < answer.width; x++) {
            const uint8_t *p =
                reinterpret_cast<const uint8_t *>(a.data()) + (size_t(y) * answer.width + x) * 4;
            bool shown = p[3] != 0;
            bool masked = mask && mask->pixels[size_t(y) * mask->stride + x] == 0;
            char text[128];
            if (shown == masked) {
                snprintf(text, sizeof text, "pixel %d,%d: shown %d, masked %d", x, y, shown,
                         masked);
                return text;
            }
            if (!shown)
                continue;
            uint32_t want = expectedPixel((uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2],
                                          picture->format);
            uint32_t got = pictureAt(picture, x, y);
            if (got != want) {
                snprintf(text, sizeof text, "pixel %d,%d is %#x, not %#x", x, y, got, want);
                return text;
            }
        }
    }
    return "";
}

class GifTest : public CodecFixture {
  protected:
    void makeStore(uint32_t format = Pixel_format565)
    {
        makeCodecStore(format, {Gif_createCodec});
    }

    // Steps through the frames of name: every frame shown, the durations
    // and the last result.
    struct Played {
        std::vector<std::string> differences;
        std::vector<int32_t> durations;
        int result = -1;
        bool ended = false; // the animation ended (loop limit or no frame)
    };
    Played play(const std::string &bytes, const Frames &answer, uint32_t format,
                size_t maxFrames = 40, int32_t maxLoops = 0)
    {
        Played out;
        void *instance = nullptr;
        EXPECT_EQ(Gif_createInstance(ctx, nullptr, 0, &instance), Res_ok);
        GifDecoder *d = static_cast<GifDecoder *>(instance);
        d->maxLoops = maxLoops;
        TestMemStream *stream = memStream(bytes);
        int32_t w = 0, h = 0;
        EXPECT_EQ(Gif_readScreen(d, &stream->base, &w, &h), Res_ok);
        PixelBuf *picture = nullptr, *mask = nullptr;
        EXPECT_EQ(PixelBuf_create(&picture, w, h, format, 0x10000), Res_ok);
        EXPECT_EQ(PixelBuf_create(&mask, w, h, Pixel_formatGrey8, 0x10000), Res_ok);
        for (size_t i = 0; i < maxFrames; i++) {
            int32_t duration = 0, shown = 0;
            out.result = Gif_stepFrame(ctx, d, &stream->base, picture, mask, &shown, &duration);
            out.ended = out.result == Res_ok && !shown;
            if (out.result != Res_ok || !shown)
                break;
            out.durations.push_back(duration);
            size_t n = answer.rgba.size();
            out.differences.push_back(n ? differs(picture, mask, answer, i % n) : "no answer");
        }
        PixelBuf_destroy(picture);
        PixelBuf_destroy(mask);
        (void)ByteStream_close(&stream->base);
        Gif_destroyInstance(nullptr, d);
        return out;
    }

    // The same as the program plays an animation: the image opened with
    // animations through a store of the format, each decode queueing the
    // next frame of the image's pool, each frame shown when the clock
    // reaches its time. A duration is the time to the next frame (the last
    // frame's, the decoder's clock after it); at most maxFrames frames.
    Played playThroughStore(const std::string &bytes, const Frames &answer, uint32_t format,
                            size_t maxFrames)
    {
        Played out;
        makeStore(format);
        ImageHandle *h =
            open(bytes, ++key, ImageOpt_recognise | ImageOpt_animations | ImageOpt_neverShare);
        ImageObject *image = h ? h->image : nullptr;
        ImageCodec *codec = image ? ImageCodec_of(image) : nullptr;
        if (!codec || image->kind != 2) {
            out.differences.push_back("not animated");
            if (h)
                ImageHandle_release(h);
            ImageService_shutdown(ctx);
            return out;
        }
        out.result = Res_ok;
        std::vector<int32_t> times;
        int32_t now = 0;
        bool unseen = true; // the frame current at now is not recorded yet
        for (int guard = 0; guard < 1000 && times.size() <= maxFrames; guard++) {
            int r = Res_imageFrameDone;
            while (image->moreFrames && (r == Res_imageFrameDone || r == Res_imageGoRound)) {
                ImageCodecParams params{Image_getCapFlags(image), format, 0, nullptr, nullptr};
                r = codec->decode(ctx, image->codecInstance, image->stream, image, &params);
            }
            if (image->moreFrames && r != Res_imageNoFreeFrame) {
                out.result = r;
                break;
            }
            int32_t next = 0;
            int more = Anim_pickCurrentAt(image, now, &next, nullptr);
            if (unseen) {
                PixelBuf *picture = nullptr, *mask = nullptr;
                EXPECT_EQ(Image_acquireCurrentFrame(image, &picture, &mask), Res_ok);
                times.push_back(image->queue->time);
                out.differences.push_back(
                    differs(picture, mask, answer, (times.size() - 1) % answer.rgba.size()));
                Image_releaseFrame(image, picture);
            }
            unseen = more != 0;
            if (more)
                now = next;
            else if (!image->moreFrames) {
                out.ended = true;
                break;
            }
        }
        for (size_t i = 0; i + 1 < times.size(); i++)
            out.durations.push_back(times[i + 1] - times[i]);
        if (out.ended && !times.empty())
            out.durations.push_back(
                int32_t(static_cast<GifDecoder *>(image->codecInstance)->timeMs - times.back()));
        if (out.differences.size() > maxFrames)
            out.differences.resize(maxFrames);
        if (out.durations.size() > maxFrames)
            out.durations.resize(maxFrames);
        ImageHandle_release(h);
        ImageService_shutdown(ctx);
        return out;
    }
};

TEST_F(GifTest, RecognisesBothSignaturesOnlyWhenAsked)
{
    struct Case {
        const char *bytes;
        uint32_t flags;
        int32_t score;
    } cases[] = {
        {"GIF89a....", ImageDec_flagRecognise, 100},
        {"GIF87a", ImageDec_flagRecognise, 100},
        {"GIF88a", ImageDec_flagRecognise, 0},
        {"GIF89", ImageDec_flagRecognise, 0},
        {"GIF89a", 0, 0},
        {"\x89PNG\r\n", ImageDec_flagRecognise, 0},
    };
    for (const Case &c : cases) {
        int32_t score = -1;
        EXPECT_EQ(Gif_recognise(&score, nullptr, nullptr,
                                reinterpret_cast<const uint8_t *>(c.bytes),
                                uint32_t(strlen(c.bytes)), c.flags),
                  Res_ok);
        EXPECT_EQ(score, c.score) << c.bytes;
    }
}

// The first frame of every fixture through the store, in both formats.
TEST_F(GifTest, FirstFramesThroughTheStoreShowTheAnswers)
{
    const char *names[] = {"still",     "interlaced", "transparent", "still87a",
                           "offscreen", "codesize1",  "loop2",       "dispose2",
                           "dispose3",  "delays",     "combine",     "restore",
                           "nodelays",  "anim87a",    "quadloop",    "underlay"};
    for (uint32_t format : {uint32_t(Pixel_format565), uint32_t(Pixel_formatRGBA)}) {
        makeStore(format);
        for (const char *name : names) {
            Frames answer = readFrames(name);
            ASSERT_FALSE(answer.rgba.empty()) << name;
            ImageView *view = nullptr;
            ImageHandle *h = decodeBytes(gif(name), &view);
            ASSERT_NE(h, nullptr);
            EXPECT_EQ(lastResult(), Res_ok) << name;
            EXPECT_EQ(Image_getTypeId(h->image), Gif_typeId) << name;
            ASSERT_NE(view, nullptr) << name;
            EXPECT_EQ(differs(view->picture, view->mask, answer, 0), "")
                << name << " in format " << format;
            ImageHandle_release(h);
        }
        ImageService_shutdown(ctx);
    }
}

// Blocks that state no wait share a frame: a block without a graphic
// control joins the block after it, and so does a block whose control
// states a delay of 0 in a file that does not loop. A file of blocks without
// a graphic control that loops, or is GIF87a, is an animation of them all
// the same, and a looping file with delays of 0 one of short frames.
TEST_F(GifTest, BlocksStatingNoWaitShareAFrame)
{
    struct Case {
        const char *name;
        bool animated;
    } cases[] = {
        {"combine", false}, // four blocks, no graphic control, no loop: a still
        {"restore", false}, // delays of 0, no loop
        {"underlay", true}, // a background without control below timed blocks
        {"quadloop", true}, // four blocks, no graphic control, looping
        {"nodelays", true}, // the same of full screens
        {"anim87a", true},  // GIF87a, which has no graphic control
        {"delays", true},   // delays of 0 and more, looping
    };
    makeStore();
    for (const Case &c : cases) {
        ImageHandle *h = open(gif(c.name), ++key,
                              ImageOpt_recognise | ImageOpt_animations | ImageOpt_neverShare);
        ASSERT_NE(h, nullptr) << c.name;
        EXPECT_EQ(h->image->kind == 2, c.animated) << c.name;
        ImageHandle_release(h);
    }
}

TEST_F(GifTest, AnOpaqueFullFrameHasNoMask)
{
    makeStore();
    ImageView *view = nullptr;
    ImageHandle *h = decodeBytes(gif("still"), &view);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->mask, nullptr);
    ImageHandle_release(h);
    h = decodeBytes(gif("transparent"), &view);
    ASSERT_NE(view, nullptr);
    EXPECT_NE(view->mask, nullptr) << "a transparent index keeps the mask";
    ImageHandle_release(h);
}

// Animations frame by frame equal ImageMagick's coalesced frames, over
// every pass the loop count allows.
TEST_F(GifTest, AnimationsStepFrameByFrameAsCoalesced)
{
    struct Case {
        const char *name;
        size_t frames;    // frames shown before the loop limit
        int32_t duration; // of every frame
    } cases[] = {
        {"loop2", 9, 250},     // -loop 2: three passes of three frames
        {"notrailer", 9, 250}, // the same without ";"
        {"dispose2", 4, 100},  // endless: stopped after the frames asked
        {"dispose3", 4, 100},
    };
    for (uint32_t format : {uint32_t(Pixel_format565), uint32_t(Pixel_formatRGBA)}) {
        for (const Case &c : cases) {
            Frames answer = readFrames(c.name);
            bool endless = c.frames == answer.rgba.size();
            Played p = play(gif(c.name), answer, format, endless ? c.frames * 2 : 40);
            EXPECT_EQ(p.result, Res_ok) << c.name;
            EXPECT_EQ(p.ended, !endless) << c.name;
            ASSERT_EQ(p.differences.size(), endless ? c.frames * 2 : c.frames) << c.name;
            for (size_t i = 0; i < p.differences.size(); i++) {
                EXPECT_EQ(p.differences[i], "") << c.name << " frame " << i << " format " << format;
                EXPECT_EQ(p.durations[i], c.duration) << c.name << " frame " << i;
            }
        }
    }
}

// Played as the program plays them, through the image's frame pool, the
// animations show the same frames at the same times.
TEST_F(GifTest, TheStorePlaysAnimationsAsCoalesced)
{
    struct Case {
        const char *name;
        size_t frames; // frames shown before the loop limit (endless: asked for)
        bool ends;
        std::vector<int32_t> durations; // of the frames of one pass
    } cases[] = {
        {"loop2", 9, true, {250}},
        {"notrailer", 9, true, {250}},
        {"dispose2", 8, false, {100}},
        {"dispose3", 8, false, {100}},
        {"delays", 6, false, {100, 100, 100, 100, 250}},
        {"quadloop", 8, false, {100}}, // every block drawn over the ones before
        {"anim87a", 4, true, {100}},
        {"nodelays", 8, false, {100}},
    };
    for (uint32_t format : {uint32_t(Pixel_format565), uint32_t(Pixel_formatRGBA)}) {
        for (const Case &c : cases) {
            Frames answer = readFrames(c.name);
            Played p = playThroughStore(gif(c.name), answer, format, c.frames);
            EXPECT_EQ(p.result, Res_ok) << c.name;
            EXPECT_EQ(p.ended, c.ends) << c.name;
            ASSERT_EQ(p.differences.size(), c.frames) << c.name << " format " << format;
            for (size_t i = 0; i < p.differences.size(); i++)
                EXPECT_EQ(p.differences[i], "") << c.name << " frame " << i << " format " << format;
            ASSERT_EQ(p.durations.size(), c.frames) << c.name;
            for (size_t i = 0; i < p.durations.size(); i++)
                EXPECT_EQ(p.durations[i], c.durations[i % c.durations.size()])
                    << c.name << " frame " << i;
        }
    }
}

TEST_F(GifTest, DelaysBelowTenAreATenthOfASecond)
{
    Frames answer = readFrames("delays");
    Played p = play(gif("delays"), answer, Pixel_format565, 5);
    EXPECT_EQ(p.durations, (std::vector<int32_t>{100, 100, 100, 100, 250}));
    for (const std::string &d : p.differences)
        EXPECT_EQ(d, "");
    EXPECT_EQ(Gif_frameDuration(0), 100);
    EXPECT_EQ(Gif_frameDuration(9), 100);
    EXPECT_EQ(Gif_frameDuration(10), 100);
    EXPECT_EQ(Gif_frameDuration(25), 250);
}

// An endless animation plays on; the store's maximum loop count ends it,
// and a maximum above the file's own count changes nothing.
TEST_F(GifTest, TheStoresMaximumLoopCountLimitsPasses)
{
    Frames delays = readFrames("delays");
    Played endless = play(gif("delays"), delays, Pixel_format565, 23);
    EXPECT_FALSE(endless.ended);
    EXPECT_EQ(endless.durations.size(), 23u);
    Played capped = play(gif("delays"), delays, Pixel_format565, 40, 2);
    EXPECT_TRUE(capped.ended);
    EXPECT_EQ(capped.durations.size(), 10u);
    Frames loop2 = readFrames("loop2");
    Played high = play(gif("loop2"), loop2, Pixel_format565, 40, 7);
    EXPECT_EQ(high.durations.size(), 9u);
    Played low = play(gif("loop2"), loop2, Pixel_format565, 40, 1);
    EXPECT_EQ(low.durations.size(), 3u);
}

TEST_F(GifTest, AStillImageIsOneFrameThenTheEnd)
{
    Frames answer = readFrames("still");
    Played p = play(gif("still"), answer, Pixel_formatRGBA);
    EXPECT_TRUE(p.ended);
    ASSERT_EQ(p.differences.size(), 1u);
    EXPECT_EQ(p.differences[0], "");
}

// A code above the next free code ends the frame with the rows decoded
// before it: two whole rows of 9 x 5, the rest not shown.
TEST_F(GifTest, ACorruptCodeKeepsTheRowsBeforeIt)
{
    Frames answer = readFrames("codesize1");
    makeStore();
    ImageView *view = nullptr;
    ImageHandle *h = decodeBytes(gif("corrupt"), &view);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(lastResult(), Res_ok);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(differs(view->picture, view->mask, answer, 0, 2), "");
    ASSERT_NE(view->mask, nullptr);
    for (int32_t y = 2; y < 5; y++)
        for (int32_t x = 0; x < 9; x++)
            EXPECT_EQ(view->mask->pixels[size_t(y) * view->mask->stride + x], 0) << x << "," << y;
    ImageHandle_release(h);
}

// Codes packed least significant bit first into data sub-blocks, after the
// minimum code size byte.
std::string lzwData(int size, std::initializer_list<std::pair<uint32_t, int>> codes)
{
    std::string bytes;
    uint32_t buffer = 0;
    int bits = 0;
    for (const auto &[code, width] : codes) {
        buffer |= code << bits;
        bits += width;
        while (bits >= 8) {
            bytes += char(buffer & 0xFF);
            buffer >>= 8;
            bits -= 8;
        }
    }
    if (bits > 0)
        bytes += char(buffer & 0xFF);
    std::string out(1, char(size));
    out += char(bytes.size());
    out += bytes;
    out += '\0';
    return out;
}

// A code above the next free one repeats the previous string plus its first
// byte, and decoding goes on with 0 as the previous code: a 4 x 2 picture
// whose first row ends with that code and whose second row uses a string
// built on it.
TEST_F(GifTest, ACodeAboveTheNextFreeOneRepeatsThePreviousString)
{
    const std::string palette("\0\0\0\xff\0\0\0\xff\0\0\0\xff", 12);
    std::string bytes("GIF89a\4\0\2\0\x81\0\0", 13);
    bytes += palette;
    bytes += std::string(",\0\0\0\0\4\0\2\0\0", 10);
    // clear 4, end 5; codes: 1, 2, then 7 (next free 6): "2 2", entry 6;
    // 3 (entry 7 = 0 + 3, width 4), 7 ("0 3"), 1, end.
    bytes += lzwData(2, {{4, 3}, {1, 3}, {4, 3}, {2, 3}, {7, 3}, {3, 3}, {7, 4}, {1, 4}, {5, 4}});
    bytes += ';';
    const uint8_t indices[8] = {1, 2, 2, 2, 3, 0, 3, 1};
    Frames answer;
    answer.width = 4;
    answer.height = 2;
    std::string rgba;
    for (uint8_t v : indices)
        rgba += palette.substr(3 * v, 3) + '\xff';
    answer.rgba.push_back(rgba);
    makeStore();
    ImageView *view = nullptr;
    ImageHandle *h = decodeBytes(bytes, &view);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(lastResult(), Res_ok);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(differs(view->picture, view->mask, answer, 0), "");
    ImageHandle_release(h);
}

// The codes of an LZW stream and what they decode to, made by the rules of
// the table: a code below the table's size gives its string, the code of
// the next free entry the previous string plus its first byte; each code
// after the first adds an entry, and the width grows when the table
// reaches it.
struct LzwCodes {
    std::vector<std::string> table;
    std::string previous;
    int width = 3;
    std::vector<std::pair<uint32_t, int>> codes{{4, 3}}; // clear
    std::string out;
    // (A string made from "\0" would be empty: the byte 0 is given whole.)
    LzwCodes() : table{std::string(1, '\0'), "\1", "\2", "\3", "", ""} {}
    void emit(uint32_t code)
    {
        codes.push_back({code, width});
        std::string s = code < table.size() ? table[code] : previous + previous[0];
        if (!previous.empty()) {
            table.push_back(previous + s[0]);
            if (table.size() == (size_t(1) << width) && width < 12)
                width++;
        }
        out += s;
        previous = s;
    }
    void emitNext()
    {
        emit(uint32_t(table.size()));
    }
};

// Rows that are not shown (an interlaced frame taller than the screen) are
// passed over without spelling out their strings; the strings of the rows
// shown after them still decode to the right bytes.
TEST_F(GifTest, RowsBelowTheScreenAreSkippedWithTheirStrings)
{
    LzwCodes z;
    z.emit(1);
    z.emit(2);
    z.emit(6);
    z.emitNext();
    z.emitNext();
    z.emit(3);
    z.emit(8);
    for (int i = 0; z.out.size() < 32; i++) {
        if (i % 3 == 2)
            z.emit(uint32_t(i % 4));
        else
            z.emitNext();
    }
    std::vector<std::pair<uint32_t, int>> codes = z.codes;
    codes.push_back({5, z.width}); // end
    std::string data;
    {
        uint64_t buffer = 0;
        int bits = 0;
        std::string packed;
        for (const auto &[code, width] : codes) {
            buffer |= uint64_t(code) << bits;
            bits += width;
            while (bits >= 8) {
                packed += char(buffer & 0xFF);
                buffer >>= 8;
                bits -= 8;
            }
        }
        if (bits > 0)
            packed += char(buffer & 0xFF);
        ASSERT_LT(packed.size(), 256u);
        data = std::string(1, '\2') + char(packed.size()) + packed + '\0';
    }
    const std::string palette("\0\0\0\xff\0\0\0\xff\0\0\0\xff", 12);
    // A 4 x 2 screen and an interlaced frame of 4 x 8: of its rows in the
    // order they come (0, 4, 2, 6, 1, 3, 5, 7) only rows 0 and 1 are shown.
    std::string bytes("GIF89a\4\0\2\0\x81\0\0", 13);
    bytes += palette;
    bytes += std::string(",\0\0\0\0\4\0\x08\0\x40", 10);
    bytes += data;
    bytes += ';';
    Frames answer;
    answer.width = 4;
    answer.height = 2;
    std::string rgba;
    for (size_t at : {0, 1, 2, 3, 16, 17, 18, 19})
        rgba += palette.substr(3 * size_t(uint8_t(z.out[at])), 3) + '\xff';
    answer.rgba.push_back(rgba);
    makeStore();
    ImageView *view = nullptr;
    ImageHandle *h = decodeBytes(bytes, &view);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(lastResult(), Res_ok);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(differs(view->picture, view->mask, answer, 0), "");
    ImageHandle_release(h);
}

// Headers and errors, on the fixtures and on bytes made for each.
TEST_F(GifTest, HeadersAndErrors)
{
    std::string still87 = gif("still87a");
    std::string screen87 = still87.substr(0, 13 + 12);
    std::string still = gif("still");
    std::string screen89 = still.substr(0, 13 + 3 * (2 << (uint8_t(still[10]) & 7)));
    // A frame descriptor with the given size and packed byte, then a code
    // size of 2 and an empty data sequence.
    auto frame = [](uint16_t w, uint16_t h, uint8_t packed) {
        std::string s = ",";
        uint8_t d[9] = {0,     0, 0, 0, uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8),
                        packed};
        s.append(reinterpret_cast<const char *>(d), 9);
        return s + std::string("\x02\x01\x05\x00;", 5);
    };
    std::string noTable = std::string("GIF89a\x04\x00\x04\x00\x00\x00\x00", 13) + frame(4, 4, 0);

    struct HeaderCase {
        const char *what;
        std::string bytes;
        int result;
        int32_t width, height;
    } headers[] = {
        {"89a: the screen", still, Res_ok, 23, 17},
        {"87a: the first image", still87, Res_ok, 20, 12},
        {"87a: extensions skipped",
         screen87 + "!\xFE\x02hi" + std::string("\0", 1) + still87.substr(25), Res_ok, 20, 12},
        {"87a: the trailer first", screen87 + ";", Res_ok, 0, 0},
        {"87a: a stray introducer", screen87 + "x", Res_gifBadIntroducer, 0, 0},
        {"bad signature", "GIF90a" + still.substr(6), Res_gifBadSignature, 0, 0},
        {"short screen", still.substr(0, 10), Res_byteStreamEnded, 0, 0},
    };
    for (const HeaderCase &c : headers) {
        ImageObject image = bareImage();
        TestMemStream *s = memStream(c.bytes);
        EXPECT_EQ(Gif_readHeader(ctx, &s->base, &image, nullptr, nullptr), c.result) << c.what;
        EXPECT_EQ(image.nominalWidth, c.width) << c.what;
        EXPECT_EQ(image.nominalHeight, c.height) << c.what;
        (void)ByteStream_close(&s->base);
    }

    struct DecodeCase {
        const char *what;
        std::string bytes;
        int result;
    } decodes[] = {
        {"code size 10", gif("codesize10"), Res_gifBadCodeSize},
        {"code size 0", screen89 + frame(4, 4, 0).replace(10, 1, "\x00", 1), Res_gifBadCodeSize},
        {"no colour table", noTable, Res_gifNoColourTable},
        {"zero width", screen89 + frame(0, 4, 0), Res_gifZeroSize},
        {"zero height", screen89 + frame(4, 0, 0), Res_gifZeroSize},
        {"cut inside the data", still.substr(0, still.size() - 20), Res_byteStreamEnded},
        {"cut inside the descriptor", screen89 + ",\x00\x00", Res_byteStreamEnded},
        // Nothing decoded before the data end or turn corrupt: no picture
        // to show, not an empty one.
        {"data ending before the first row", screen89 + frame(4, 4, 0), Res_imageNoPicture},
        {"corrupt before the first row", screen89 + frame(4, 4, 0).replace(12, 1, "\x07", 1),
         Res_imageNoPicture},
        {"no trailer", still.substr(0, still.size() - 1), Res_ok},
        {"a stray byte after the frame", still.substr(0, still.size() - 1) + "zz", Res_ok},
        {"a control block without its '!'",
         screen89 + std::string("\xF9\x04\x00\x00\x00\x00\x00", 7) + still.substr(screen89.size()),
         Res_ok},
    };
    makeStore();
    for (const DecodeCase &c : decodes) {
        ImageView *view = nullptr;
        ImageHandle *h = decodeBytes(c.bytes, &view);
        ASSERT_NE(h, nullptr) << c.what;
        EXPECT_EQ(lastResult(), c.result) << c.what;
        ImageHandle_release(h);
    }
}

// A frame 3 rows high marked interlaced is decoded row by row.
TEST_F(GifTest, AnInterlacedFrameOfThreeRowsIsNotInterlaced)
{
    std::string bytes = gif("codesize1");
    // Make the frame 9 x 3 (its first 27 pixels) and set the interlace bit.
    size_t at = bytes.find(',', 13);
    ASSERT_NE(at, std::string::npos);
    bytes[at + 7] = 3;
    bytes[at + 9] = char(uint8_t(bytes[at + 9]) | 0x40);
    bytes[8] = 3;
    Frames answer = readFrames("codesize1");
    answer.height = 3;
    answer.rgba[0].resize(9 * 3 * 4);
    makeStore();
    ImageView *view = nullptr;
    ImageHandle *h = decodeBytes(bytes, &view);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(lastResult(), Res_ok);
    EXPECT_EQ(differs(view->picture, view->mask, answer, 0), "");
    ImageHandle_release(h);
}

TEST_F(GifTest, MemoryRunningOutFailsCleanly)
{
    std::string bytes = gif("dispose2");
    for (int n = 1; n < 12; n++) {
        void *instance = nullptr;
        ASSERT_EQ(Gif_createInstance(ctx, nullptr, 0, &instance), Res_ok);
        GifDecoder *d = static_cast<GifDecoder *>(instance);
        TestMemStream *stream = memStream(bytes);
        int32_t w = 0, h = 0;
        ASSERT_EQ(Gif_readScreen(d, &stream->base, &w, &h), Res_ok);
        PixelBuf *picture = nullptr, *mask = nullptr;
        ASSERT_EQ(PixelBuf_create(&picture, w, h, Pixel_format565, 0x10000), Res_ok);
        ASSERT_EQ(PixelBuf_create(&mask, w, h, Pixel_formatGrey8, 0x10000), Res_ok);
        Mem_failAfter(n);
        int r = Res_ok;
        for (int i = 0; i < 6 && r == Res_ok; i++) {
            int32_t duration = 0, shown = 0;
            r = Gif_stepFrame(ctx, d, &stream->base, picture, mask, &shown, &duration);
        }
        Mem_failAfter(0);
        EXPECT_TRUE(r == Res_ok || r == Res_noMemory) << r;
        PixelBuf_destroy(picture);
        PixelBuf_destroy(mask);
        (void)ByteStream_close(&stream->base);
        Gif_destroyInstance(nullptr, d);
    }
}

} // namespace

namespace {

// With animation wanted the image becomes a frame sequence: frame 0 is the
// first frame at time 0, and each further decode (as the animation loop
// runs it) queues the next frame at its time, until the loop limit leaves
// the image decoded.
int queuedFrames(const ImageObject *image)
{
    int n = 0;
    for (const AnimFrame *f = image->queue; f; f = f->next)
        n++;
    return n;
}

// Both ways of decoding play the same frames at the same times: one frame
// per call, or (an image made to stay unfinished after a frame, decoded
// away from the caller's thread) every free frame of the pool in one call.
TEST_F(GifTest, AnAnimatedImageQueuesItsFramesAtTheirTimes)
{
    makeStore();
    Frames answer = readFrames("loop2");
    for (uint32_t extra : {0u, uint32_t(ImageDec_flagUnfinished)}) {
        SCOPED_TRACE(extra ? "reading on" : "a frame a call");
        ImageHandle *h = open(gif("loop2"), ++key,
                              ImageOpt_recognise | ImageOpt_animations | ImageOpt_neverShare);
        ASSERT_NE(h, nullptr);
        // A store without workers decodes the image as it opens.
        ImageObject *image = h->image;
        ASSERT_EQ(image->kind, 2);
        ASSERT_EQ(image->moreFrames, 1);
        EXPECT_EQ(image->frameCount, 3);
        ImageCodec *codec = ImageCodec_of(image);
        ASSERT_NE(codec, nullptr);
        std::vector<int32_t> times;
        std::vector<std::string> shown;
        int r = Res_imageFrameDone;
        int32_t now = 0;
        bool first = true;
        for (int guard = 0; guard < 100 && image->moreFrames; guard++) {
            // The store here decodes in the caller's thread (bit 0): the
            // other way is asked for by the flags alone.
            uint32_t flags = Image_getCapFlags(image);
            if (extra)
                flags = (flags & ~uint32_t(ImageDec_flagSync)) | extra;
            ImageCodecParams params{flags, Pixel_format565, 0, nullptr, nullptr};
            int before = queuedFrames(image);
            r = codec->decode(ctx, image->codecInstance, image->stream, image, &params);
            if (first && r == Res_imageFrameDone) {
                // The first frame is queued at the open; the pool has two
                // more.
                EXPECT_EQ(queuedFrames(image) - before, extra ? 2 : 1);
                first = false;
            }
            if (r == Res_imageGoRound)
                continue;
            if (r == Res_imageNoFreeFrame || r == Res_ok) {
                // Show the current frame, then move the clock to the next one.
                int32_t next = 0;
                int more = Anim_pickCurrentAt(image, now, &next, nullptr);
                PixelBuf *picture = nullptr, *mask = nullptr;
                ASSERT_EQ(Image_acquireCurrentFrame(image, &picture, &mask), Res_ok);
                times.push_back(image->queue->time);
                shown.push_back(differs(picture, mask, answer, shown.size() % 3));
                Image_releaseFrame(image, picture);
                if (!more)
                    break;
                now = next;
                continue;
            }
            ASSERT_EQ(r, Res_imageFrameDone);
        }
        EXPECT_EQ(r, Res_ok) << "the end of the loops leaves the image decoded";
        EXPECT_EQ(image->moreFrames, 0);
        // Three passes of three frames of 250 ms, the last shown at the end.
        int32_t last = 0;
        for (size_t i = 0; i < shown.size(); i++) {
            EXPECT_EQ(shown[i], "") << "frame " << i;
            EXPECT_GE(times[i], last);
            last = times[i];
        }
        // The frames still queued show on: the last at 8 x 250 ms.
        int32_t next = 0;
        EXPECT_EQ(Anim_pickCurrentAt(image, 100000, &next, nullptr), 0);
        ASSERT_NE(image->queue, nullptr);
        EXPECT_EQ(image->queue->time, 8 * 250);
        EXPECT_EQ(differs(image->queue->picture, image->queue->mask, answer, 2), "");
        ImageHandle_release(h);
    }
}

} // namespace

namespace {

// An animation decoded again replaces its instance and its pool: nothing
// of the first decode is left behind.
TEST_F(GifTest, AnAnimationDecodedAgainLeaksNothing)
{
    makeStore();
    ImageHandle *h = open(gif("dispose2"), ++key,
                          ImageOpt_recognise | ImageOpt_animations | ImageOpt_neverShare);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(h->image->kind, 2);
    (void)decodeNow(h->image);
    EXPECT_EQ(h->image->kind, 2);
    EXPECT_EQ(h->image->frameCount, 3);
    ImageHandle_release(h);
}

} // namespace

namespace {

// The animation loop drives an animated GIF: each run decodes frames until
// the pool is full; showing frames frees the pool; at the end of its loops
// the image leaves the list decoded (state 5), keeping its last frame.
TEST_F(GifTest, TheAnimationLoopPlaysAGifToItsEnd)
{
    makeStore();
    ImageHandle *h =
        open(gif("loop2"), ++key, ImageOpt_recognise | ImageOpt_animations | ImageOpt_neverShare);
    ASSERT_NE(h, nullptr);
    ImageObject *image = h->image;
    ASSERT_EQ(image->kind, 2);
    Anim_enterAnimList(image);
    EXPECT_EQ(ImageStore_of(ctx)->animList, image);
    int32_t now = 0;
    int runs = 0;
    while (ImageStore_of(ctx)->animList && runs < 50) {
        EXPECT_EQ(Anim_runLoop(ctx), Res_ok);
        runs++;
        int32_t next = 0;
        if (Anim_pickCurrentAt(image, now, &next, nullptr))
            now = next;
        Anim_wake(ctx);
    }
    EXPECT_EQ(ImageStore_of(ctx)->animList, nullptr);
    EXPECT_EQ(image->state, ImageState_done);
    EXPECT_EQ(image->reason, ImageReason_none);
    EXPECT_LT(runs, 50);
    // The frames queued before the end still show, the last one last.
    int32_t next = 0;
    (void)Anim_pickCurrentAt(image, 100000, &next, nullptr);
    ASSERT_NE(image->queue, nullptr);
    EXPECT_EQ(image->queue->time, 8 * 250);
    ImageHandle_release(h);
}

// The document's question about an animated image answers its loop
// counter: the loop of the frame shown, counted from 0.
TEST_F(GifTest, DocImageInfoGivesTheLoopOfTheFrameShown)
{
    makeStore();
    ImageHandle *h =
        open(gif("loop2"), ++key, ImageOpt_recognise | ImageOpt_animations | ImageOpt_neverShare);
    ASSERT_NE(h, nullptr);
    ImageObject *image = h->image;
    ASSERT_EQ(image->kind, 2);
    Anim_enterAnimList(image);
    int32_t now = 0, shownLoop = 0;
    for (int runs = 0; ImageStore_of(ctx)->animList && runs < 50; runs++) {
        EXPECT_EQ(Anim_runLoop(ctx), Res_ok);
        int32_t next = 0;
        if (Anim_pickCurrentAt(image, now, &next, &shownLoop))
            now = next;
        Anim_wake(ctx);
    }
    int32_t next = 0;
    (void)Anim_pickCurrentAt(image, 100000, &next, &shownLoop);
    EXPECT_GT(shownLoop, 0) << "the last frame lies in a later pass";
    int32_t loops = -1;
    ASSERT_EQ(Image_getDocImageInfo(h, nullptr, &loops, nullptr), Res_ok);
    EXPECT_EQ(loops, shownLoop);
    ImageHandle_release(h);
}

// A decoding error in the loop fails the image (state 6, reason 1).
TEST_F(GifTest, AnErrorInTheAnimationLoopFailsTheImage)
{
    makeStore();
    std::string bytes = gif("loop2");
    // Cut the file inside the last frame's data.
    bytes.resize(bytes.size() - 6);
    ImageHandle *h =
        open(bytes, ++key, ImageOpt_recognise | ImageOpt_animations | ImageOpt_neverShare);
    ASSERT_NE(h, nullptr);
    ImageObject *image = h->image;
    ASSERT_EQ(image->kind, 2);
    Anim_enterAnimList(image);
    for (int i = 0; i < 5 && ImageStore_of(ctx)->animList; i++) {
        EXPECT_EQ(Anim_runLoop(ctx), Res_ok);
        Anim_wake(ctx);
    }
    EXPECT_EQ(ImageStore_of(ctx)->animList, nullptr);
    EXPECT_EQ(image->state, ImageState_failed);
    EXPECT_EQ(image->reason, ImageReason_decode);
    ImageHandle_release(h);
}

} // namespace

namespace {

// Low-memory animations keep no frames: the first frame shows from the
// first decode, each later one is decoded again when the clock moves on
// and drawing asks for it; the loops end on the last frame.
TEST_F(GifTest, ALowMemoryAnimationReplaysEachFrameWhenShown)
{
    makeStore();
    struct Case {
        const char *name;
        size_t frames; // shown before the end (or asked for an endless one)
        bool ends;
    } cases[] = {
        {"loop2", 9, true},     // three passes of three frames
        {"dispose2", 6, false}, // endless
        {"dispose3", 6, false}, // a frame restored to the previous one is skipped in replays
    };
    for (const Case &c : cases) {
        Frames answer = readFrames(c.name);
        ASSERT_FALSE(answer.rgba.empty()) << c.name;
        ImageHandle *h = open(gif(c.name), ++key,
                              ImageOpt_recognise | ImageOpt_animations | ImageOpt_lowMemAnim |
                                  ImageOpt_neverShare);
        ASSERT_NE(h, nullptr) << c.name;
        ImageObject *image = h->image;
        ASSERT_EQ(image->kind, 2) << c.name;
        EXPECT_EQ(image->state, ImageState_animOnDemand) << c.name;
        std::vector<std::string> shown;
        for (int guard = 0;
             guard < 100 && shown.size() < c.frames && image->state != ImageState_animEnded;
             guard++) {
            PixelBuf *picture = nullptr, *mask = nullptr;
            ASSERT_EQ(Image_acquireCurrentFrame(image, &picture, &mask), Res_ok) << c.name;
            shown.push_back(differs(picture, mask, answer, shown.size() % answer.rgba.size()));
            Image_releaseFrame(image, picture);
            // The clock: the first tick finds no queued successor and asks
            // for a restart; from then on each tick steps one frame.
            if (shown.size() == 1)
                Anim_onClockTick(ctx, image);
            Anim_onClockTick(ctx, image);
        }
        EXPECT_EQ(shown.size(), c.frames) << c.name;
        EXPECT_EQ(image->framesDropped, 1) << c.name;
        EXPECT_EQ(image->state == ImageState_animEnded, c.ends) << c.name;
        for (size_t i = 0; i < shown.size(); i++)
            EXPECT_EQ(shown[i], "") << c.name << " frame " << i;
        {
            // A still is the first frame, kept when the frames were dropped.
            PixelBuf *picture = nullptr, *mask = nullptr;
            ASSERT_EQ(Image_acquireStillFrame(image, &picture, &mask), Res_ok);
            EXPECT_EQ(differs(picture, mask, answer, 0), "") << c.name << " still";
            Image_releaseFrame(image, picture);
        }
        if (c.ends) {
            // The ended animation keeps showing its last frame.
            PixelBuf *picture = nullptr, *mask = nullptr;
            ASSERT_EQ(Image_acquireCurrentFrame(image, &picture, &mask), Res_ok);
            EXPECT_EQ(differs(picture, mask, answer, answer.rgba.size() - 1), "") << c.name;
            Image_releaseFrame(image, picture);
        }
        ImageHandle_release(h);
    }
}

// Drawing holds the image lock from Image_render to Image_endRender. A
// low-memory animation whose frames were dropped decodes the frame the
// clock moved to inside that drawing: the decode must not take the image
// lock again, which its own drawer holds (an engine lock is not recursive:
// taking it twice aborts the engine). The lock here has a scheduler of the
// test's own whose current task is the drawer.
TEST_F(GifTest, DrawingAnOnDemandFrameDoesNotTakeTheImageLockAgain)
{
    makeStore();
    Frames answer = readFrames("loop2");
    ASSERT_FALSE(answer.rgba.empty());
    ImageHandle *h =
        open(gif("loop2"), ++key,
             ImageOpt_recognise | ImageOpt_animations | ImageOpt_lowMemAnim | ImageOpt_neverShare);
    ASSERT_NE(h, nullptr);
    ImageObject *image = h->image;
    ASSERT_EQ(image->kind, 2);
    Scheduler scheduler{};
    Task drawer{};
    scheduler.current = &drawer;
    auto draw = [&](size_t frame) {
        PixelBuf *picture = nullptr, *mask = nullptr;
        ImageDrawRequest *request = nullptr;
        image->imageLock.scheduler = &scheduler;
        int r = Image_render(h, Pixel_format565, 0, nullptr, nullptr, 0, nullptr, &picture, &mask,
                             nullptr, &request);
        EXPECT_EQ(image->imageLock.owner, &drawer);
        std::string shown = differs(picture, mask, answer, frame);
        Image_endRender(ctx, request);
        EXPECT_EQ(image->imageLock.owner, nullptr);
        image->imageLock.scheduler = nullptr;
        EXPECT_EQ(r, Res_ok);
        EXPECT_EQ(shown, "") << "frame " << frame;
    };
    draw(0); // the first frame, as the still
    // The first tick asks for a restart; the next drops the frames and
    // steps to the second frame, which drawing now decodes on demand.
    Anim_onClockTick(ctx, image);
    Anim_onClockTick(ctx, image);
    ASSERT_EQ(image->framesDropped, 1);
    ASSERT_EQ(image->firstPaint, 2);
    draw(1);
    Anim_onClockTick(ctx, image);
    draw(2);
    ImageHandle_release(h);
}

// The frame pool is made under the image lock, which drawers hold while
// they read it. A listener of the image's clock (which making the pool
// starts again) sees who holds the lock at that moment; the lock has a
// scheduler of the test's own whose current task is the decoder.
struct LockSeen {
    ImageObject *image;
    int calls;
    Task *owner;
};

void recordLockOwner(PlayClock *, void *argument, const ClockChange *)
{
    LockSeen *seen = static_cast<LockSeen *>(argument);
    seen->calls++;
    seen->owner = seen->image->imageLock.owner;
}

TEST_F(GifTest, AnAnimationMakesItsFramePoolUnderTheImageLock)
{
    makeStore();
    ImageHandle *h =
        open(gif("loop2"), ++key, ImageOpt_recognise | ImageOpt_animations | ImageOpt_neverShare);
    ASSERT_NE(h, nullptr);
    ImageObject *image = h->image;
    ASSERT_EQ(image->kind, 2);
    ASSERT_NE(image->clock, nullptr);
    Clock_stop(image->clock);
    LockSeen seen{image, 0, nullptr};
    Clock_setListener(image->clock, 1, recordLockOwner, &seen);
    Scheduler scheduler{};
    Task decoder{};
    scheduler.current = &decoder;
    image->imageLock.scheduler = &scheduler;
    image->state = ImageState_animated; // a pass of the decoder, not the caller's
    (void)decodeNow(image);
    image->imageLock.scheduler = nullptr;
    EXPECT_EQ(image->imageLock.owner, nullptr);
    ASSERT_GE(seen.calls, 1) << "the pool was not made again";
    EXPECT_EQ(seen.owner, &decoder);
    Clock_setListener(image->clock, 1, nullptr, nullptr);
    ImageHandle_release(h);
}

// Decoding an animation again (as a decode retried at a coarser level
// after memory ran out does) makes a new pool. A frame a drawer borrows
// stays whole until the drawer gives it back, and then goes.
TEST_F(GifTest, APoolMadeAgainKeepsTheFrameADrawerBorrows)
{
    makeStore();
    ImageHandle *h =
        open(gif("loop2"), ++key, ImageOpt_recognise | ImageOpt_animations | ImageOpt_neverShare);
    ASSERT_NE(h, nullptr);
    ImageObject *image = h->image;
    ASSERT_EQ(image->kind, 2);
    PixelBuf *picture = nullptr, *mask = nullptr;
    ASSERT_EQ(Image_acquireCurrentFrame(image, &picture, &mask), Res_ok);
    ASSERT_NE(picture, nullptr);
    const int32_t width = picture->width, height = picture->height;
    const size_t bytes = size_t(picture->stride) * size_t(height);
    memset(picture->pixels, 0x5A, bytes);
    (void)decodeNow(image);
    ASSERT_EQ(image->kind, 2);
    EXPECT_EQ(image->frameCount, 3);
    for (int32_t i = 0; i < image->frameCount; i++)
        EXPECT_NE(image->frames[i].picture, picture) << "the new pool reuses the borrowed frame";
    // The borrowed buffers are the drawer's still: untouched.
    EXPECT_EQ(picture->width, width);
    EXPECT_EQ(picture->height, height);
    bool intact = true;
    for (size_t i = 0; i < bytes && intact; i++)
        intact = picture->pixels[i] == 0x5A;
    EXPECT_TRUE(intact) << "the borrowed frame was freed and reused";
    EXPECT_EQ(Mem_check(), 0);
    Image_releaseFrame(image, picture);
    EXPECT_EQ(image->retiredFrames, nullptr) << "the last release frees the retired frame";
    ImageHandle_release(h);
}

} // namespace

namespace {

// A restart times the frames from 0 again, and the image's clock with
// them; a restart for another frame changes nothing.
TEST_F(GifTest, ARestartTimesTheAnimationAndItsClockFrom0)
{
    makeStore();
    ImageHandle *h =
        open(gif("loop2"), ++key, ImageOpt_recognise | ImageOpt_animations | ImageOpt_neverShare);
    ASSERT_NE(h, nullptr);
    ImageObject *image = h->image;
    ASSERT_EQ(image->kind, 2);
    ASSERT_NE(image->clock, nullptr);
    ASSERT_EQ(image->clock->state, Clock_running);
    GifDecoder *d = static_cast<GifDecoder *>(image->codecInstance);
    ASSERT_NE(d, nullptr);
    image->clock->startTime -= 5000; // the animation has played for 5 s
    auto elapsed = [&] {
        uint32_t ms = 0;
        EXPECT_EQ(Clock_elapsedMs(image->clock, &ms), Res_ok);
        return ms;
    };
    const ImageRestart other{4, 1};
    EXPECT_EQ(Gif_restart(ctx, d, image, &other), Res_ok);
    EXPECT_GE(elapsed(), 5000u);
    const ImageRestart restart{4, 0};
    EXPECT_EQ(Gif_restart(ctx, d, image, &restart), Res_ok);
    EXPECT_EQ(d->timeMs, 0);
    EXPECT_LT(elapsed(), 1000u);
    EXPECT_EQ(image->clock->state, Clock_running);
    ImageHandle_release(h);
}

// A low-memory animation queues no frames, so nothing else would start its
// clock: the decode arms it at the time the codec gives for the frame after
// the first, and the clock's ticks then decode the frames one by one.
TEST_F(GifTest, ALowMemoryAnimationArmsItsClockWhenDecoded)
{
    makeStore();
    ImageHandle *h =
        open(gif("loop2"), ++key,
             ImageOpt_recognise | ImageOpt_animations | ImageOpt_lowMemAnim | ImageOpt_neverShare);
    ASSERT_NE(h, nullptr);
    ImageObject *image = h->image;
    ASSERT_EQ(image->state, ImageState_animOnDemand);
    ASSERT_NE(image->clock, nullptr);
    // The fixture runs no timer queue, so the timer is not queued; the time
    // the slot was armed for stays: the second frame's, 250 ms.
    EXPECT_EQ(image->clock->state, Clock_running);
    EXPECT_EQ(image->clock->slot[0].offset, 250u);
    ImageHandle_release(h);
}

} // namespace

namespace {

// A synchronous decode leaves the image pointing at the view it drew into.
// When the cache frees that view, neither a freeze of an on-demand
// animation (which copies the current picture) nor the error that ends an
// animation on the list (which frees the target's pixels) may reach it.
TEST_F(GifTest, AFreedTargetViewIsNotReachedAfterASynchronousDecode)
{
    struct Case {
        const char *what;
        uint32_t options;
        bool truncate; // the loop then fails the image
    } cases[] = {
        {"freeze of an on-demand animation", ImageOpt_lowMemAnim, false},
        {"error ending the animation", 0, true},
    };
    makeStore();
    for (const Case &c : cases) {
        std::string bytes = gif("loop2");
        if (c.truncate)
            bytes.resize(bytes.size() - 6);
        ImageHandle *h =
            open(bytes, ++key,
                 ImageOpt_recognise | ImageOpt_animations | ImageOpt_neverShare | c.options);
        ASSERT_NE(h, nullptr) << c.what;
        ImageObject *image = h->image;
        ASSERT_EQ(image->kind, 2) << c.what;
        // The store has no workers: the image was decoded as it opened.
        ImageView *view = image->views;
        ASSERT_NE(view, nullptr) << c.what;
        ASSERT_EQ(image->targetView, view) << c.what;
        // An on-demand animation stays off the list and can be frozen;
        // the other plays on the list.
        if (c.truncate)
            Anim_enterAnimList(image);
        // The cache lets go of the view.
        ImageCache_lock(ctx);
        Lock_acquire(&image->imageLock);
        ImageView_dropFromCache(ctx, view);
        Lock_release(&image->imageLock);
        ImageCache_unlock(ctx);
        EXPECT_EQ(image->targetView, nullptr) << c.what;
        if (c.truncate) {
            for (int i = 0; i < 5 && ImageStore_of(ctx)->animList; i++) {
                EXPECT_EQ(Anim_runLoop(ctx), Res_ok);
                Anim_wake(ctx);
            }
            EXPECT_EQ(image->state, ImageState_failed) << c.what;
        } else {
            ASSERT_EQ(image->state, ImageState_animOnDemand) << c.what;
            Image_stopLoading(h);
            ASSERT_NE(h->image, image) << c.what << ": the handle holds a frozen copy";
            // The copy holds the current frame's picture, not the freed view's.
            EXPECT_EQ(h->image->state, ImageState_done) << c.what;
            ASSERT_NE(h->image->views, nullptr) << c.what;
            EXPECT_NE(h->image->views->picture, nullptr) << c.what;
        }
        ImageHandle_release(h);
    }
}

} // namespace

namespace {

// Pixels of picture that are not rgb (as the picture's format holds it).
int otherPixels(const PixelBuf *picture, uint32_t rgb)
{
    int n = 0;
    for (int32_t y = 0; y < picture->height; y++)
        for (int32_t x = 0; x < picture->width; x++)
            n += pictureAt(picture, x, y) != expectedPixel(rgb, picture->format);
    return n;
}

// A still of an animation (a page render, a thumbnail) is its first frame,
// red here, whatever frames the clock has made current since: before the
// clock moved, after it passed the first frame and after further loops,
// with varied delays and with delays of 0. Drawing of the screen goes on
// showing the current frame.
TEST_F(GifTest, AStillIsTheFirstFrameWhateverTheClockDid)
{
    const uint32_t red = 0xFF0000, green = 0x00FF00, blue = 0x0000FF;
    const char *names[] = {"stills/anim3.gif", "stills/anim3_nodelay.gif"};
    makeStore();
    for (const char *name : names) {
        ImageHandle *h = open(readFixture(name), ++key,
                              ImageOpt_recognise | ImageOpt_animations | ImageOpt_neverShare);
        ASSERT_NE(h, nullptr) << name;
        ImageObject *image = h->image;
        ASSERT_EQ(image->kind, 2) << name;
        auto still = [&](uint32_t mode, uint32_t rgb) {
            PixelBuf *picture = nullptr, *mask = nullptr;
            ImageDrawRequest *request = nullptr;
            ASSERT_EQ(Image_render(h, Pixel_format565, 0, nullptr, nullptr, mode, nullptr, &picture,
                                   &mask, nullptr, &request),
                      Res_ok);
            ASSERT_NE(picture, nullptr);
            EXPECT_EQ(otherPixels(picture, rgb), 0)
                << name << " mode " << mode << " at frame " << image->queue->time;
            Image_endRender(ctx, request);
        };
        still(ImageRender_still, red);
        // Seven frames: round the three-frame loop twice and one more.
        const uint32_t order[] = {red, green, blue};
        int32_t now = 0;
        int shown = 0;
        for (int guard = 0; guard < 100 && shown < 7; guard++) {
            ImageCodecParams params{Image_getCapFlags(image), Pixel_format565, 0, nullptr, nullptr};
            int r = ImageCodec_of(image)->decode(ctx, image->codecInstance, image->stream, image,
                                                 &params);
            if (r == Res_imageGoRound || r == Res_imageFrameDone)
                continue;
            ASSERT_EQ(r, Res_imageNoFreeFrame) << name;
            int32_t next = 0;
            ASSERT_EQ(Anim_pickCurrentAt(image, now, &next, nullptr), 1) << name;
            still(0, order[shown % 3]);
            still(ImageRender_still, red);
            shown++;
            now = next;
        }
        EXPECT_EQ(shown, 7) << name;
        ImageHandle_release(h);
    }
}

} // namespace

namespace {

// Once a pass over an animation has seen every frame, an animation whose
// frames are all opaque and cover the screen lets go of its masks, in
// the frames kept and in those made later; one frame that needs a mask
// keeps them all. Frames shown afterwards still show the answer.
TEST_F(GifTest, AnAnimationNeedingNoMaskDropsItAfterItsFirstPass)
{
    makeStore();
    struct Case {
        const char *name;
        bool lowMemory;
        bool dropped;
    } cases[] = {
        {"delays", false, true}, {"nodelays", false, true}, {"dispose2", false, false},
        {"delays", true, true},  {"nodelays", true, true},  {"dispose2", true, false},
    };
    for (const Case &c : cases) {
        Frames answer = readFrames(c.name);
        ASSERT_FALSE(answer.rgba.empty()) << c.name;
        uint32_t options = ImageOpt_recognise | ImageOpt_animations | ImageOpt_neverShare;
        if (c.lowMemory)
            options |= ImageOpt_lowMemAnim;
        ImageHandle *h = open(gif(c.name), ++key, options);
        ASSERT_NE(h, nullptr) << c.name;
        ImageObject *image = h->image;
        ASSERT_EQ(image->kind, 2) << c.name;
        GifDecoder *d = static_cast<GifDecoder *>(image->codecInstance);
        ASSERT_NE(d, nullptr) << c.name;
        std::vector<std::string> shown;
        int32_t shownMasks = 0;
        if (c.lowMemory) {
            // The first pass was read when the image opened.
            EXPECT_EQ(image->noMask, c.dropped ? 1 : 0) << c.name;
            for (int guard = 0; guard < 100 && shown.size() < answer.rgba.size() + 2; guard++) {
                PixelBuf *picture = nullptr, *mask = nullptr;
                ASSERT_EQ(Image_acquireCurrentFrame(image, &picture, &mask), Res_ok) << c.name;
                shownMasks += mask != nullptr;
                shown.push_back(differs(picture, mask, answer, shown.size() % answer.rgba.size()));
                Image_releaseFrame(image, picture);
                if (shown.size() == 1)
                    Anim_onClockTick(ctx, image);
                Anim_onClockTick(ctx, image);
            }
        } else {
            ImageCodec *codec = ImageCodec_of(image);
            ASSERT_NE(codec, nullptr);
            int32_t now = 0;
            for (int guard = 0; guard < 200 && d->passes < 1 && image->moreFrames; guard++) {
                EXPECT_EQ(image->noMask, 0) << c.name << ": masks go only after a whole pass";
                ImageCodecParams params{Image_getCapFlags(image), Pixel_format565, 0, nullptr,
                                        nullptr};
                int r = codec->decode(ctx, image->codecInstance, image->stream, image, &params);
                if (r == Res_imageGoRound || r == Res_imageFrameDone)
                    continue;
                ASSERT_TRUE(r == Res_imageNoFreeFrame || r == Res_ok) << c.name << " " << r;
                int32_t next = 0;
                if (Anim_pickCurrentAt(image, now, &next, nullptr))
                    now = next;
            }
            ASSERT_GE(d->passes, 1) << c.name;
        }
        EXPECT_EQ(image->noMask, c.dropped ? 1 : 0) << c.name;
        // Frames lent out keep their masks until they come back; frames
        // decoded when shown (low memory) are counted as they are shown.
        int32_t masked = shownMasks, idleMasked = shownMasks;
        for (int32_t i = 0; image->frames && i < image->frameCount; i++) {
            masked += image->frames[i].mask != nullptr;
            idleMasked += image->frames[i].mask != nullptr && image->frames[i].useCount == 0;
        }
        if (c.dropped) {
            EXPECT_EQ(idleMasked, 0) << c.name;
        } else {
            EXPECT_GT(masked, 0) << c.name;
        }
        for (size_t i = 0; i < shown.size(); i++)
            EXPECT_EQ(shown[i], "") << c.name << " frame " << i;
        ImageHandle_release(h);
    }
}

} // namespace

namespace {

// A restart goes back to the first frame whatever the decoder was doing:
// right after the open a second frame's descriptor has been read but not
// its data, and after a frame the screen holds what that frame drew. The
// next decode draws the first frame again, on a clear screen, at time 0.
TEST_F(GifTest, ARestartDrawsTheFirstFrameAgainOnAClearScreen)
{
    makeStore();
    struct Case {
        const char *name;
        int framesBefore; // frames decoded before the restart
    } cases[] = {{"loop2", 0}, {"quadloop", 0}, {"quadloop", 1}}; // the pool holds 3 frames
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " after " + std::to_string(c.framesBefore));
        Frames answer = readFrames(c.name);
        ASSERT_FALSE(answer.rgba.empty());
        ImageHandle *h = open(gif(c.name), ++key,
                              ImageOpt_recognise | ImageOpt_animations | ImageOpt_neverShare);
        ASSERT_NE(h, nullptr);
        ImageObject *image = h->image;
        ASSERT_EQ(image->kind, 2);
        ImageCodec *codec = ImageCodec_of(image);
        ASSERT_NE(codec, nullptr);
        auto decode = [&] {
            int r = Res_imageGoRound;
            for (int guard = 0; guard < 4 && r == Res_imageGoRound; guard++) {
                ImageCodecParams params{Image_getCapFlags(image), Pixel_format565, 0, nullptr,
                                        nullptr};
                r = codec->decode(ctx, image->codecInstance, image->stream, image, &params);
            }
            return r;
        };
        for (int i = 0; i < c.framesBefore; i++)
            ASSERT_EQ(decode(), Res_imageFrameDone);
        std::vector<const AnimFrame *> before;
        for (const AnimFrame *f = image->queue; f; f = f->next)
            before.push_back(f);
        const ImageRestart restart{4, 0};
        EXPECT_EQ(Gif_restart(ctx, image->codecInstance, image, &restart), Res_ok);
        EXPECT_EQ(decode(), Res_imageFrameDone);
        const AnimFrame *made = nullptr;
        for (const AnimFrame *f = image->queue; f; f = f->next)
            if (std::find(before.begin(), before.end(), f) == before.end())
                made = f;
        EXPECT_NE(made, nullptr);
        if (made) {
            EXPECT_EQ(made->time, 0);
            EXPECT_EQ(differs(made->picture, made->mask, answer, 0), "");
        }
        ImageHandle_release(h);
    }
}

} // namespace

namespace {

// LSB-first code writer into data sub-blocks.
struct CodeWriter {
    std::string bytes;
    uint32_t acc = 0;
    int bits = 0;
    void put(uint32_t code, int width)
    {
        acc |= code << bits;
        bits += width;
        while (bits >= 8) {
            bytes.push_back(char(acc & 0xFF));
            acc >>= 8;
            bits -= 8;
        }
    }
    std::string blocks()
    {
        if (bits > 0)
            bytes.push_back(char(acc & 0xFF));
        std::string out;
        for (size_t at = 0; at < bytes.size(); at += 255) {
            size_t n = std::min<size_t>(255, bytes.size() - at);
            out.push_back(char(n));
            out.append(bytes, at, n);
        }
        out.push_back('\0');
        return out;
    }
};

std::string le16(uint32_t v)
{
    return std::string{char(v & 0xFF), char(v >> 8)};
}

} // namespace

// Blocks drawn into one frame may each clear the whole screen while their
// own data draw nothing: such blocks stop being drawn once that work passes
// what the blocks drew and read, so that a small file cannot keep the
// decoder busy for hours on a large screen. Blocks that draw what they
// clear are all drawn.
TEST_F(GifTest, BlocksThatOnlyClearTheScreenAreBounded)
{
    const uint32_t side = 128;
    const std::string screen = "GIF89a" + le16(side) + le16(side) + std::string("\x80\x00\x00", 3) +
                               std::string("\x00\x00\x00\xFF\xFF\xFF", 6);
    // A graphic control of no wait (delay 0) with the disposal, then a
    // block at the top-left of width x height whose rows are all colour.
    auto block = [](uint32_t disposal, uint32_t width, uint32_t height, uint32_t rows,
                    uint32_t colour) {
        std::string s =
            std::string("!\xF9\x04", 3) + char(disposal << 2) + std::string("\x00\x00\x00\x00", 4);
        s += "," + le16(0) + le16(0) + le16(width) + le16(height) + std::string("\0", 1);
        CodeWriter c;
        // A clear code before every two pixels keeps the codes 3 bits wide.
        for (uint32_t i = 0; i < width * rows / 2; i++) {
            c.put(4, 3);
            c.put(colour, 3);
            c.put(colour, 3);
        }
        c.put(5, 3);
        return s + std::string("\x02", 1) + c.blocks();
    };
    struct Case {
        const char *what;
        uint32_t rows;  // rows the full-screen blocks draw
        bool lastDrawn; // the last block, white, is drawn
    } cases[] = {
        {"blocks that draw nothing", 0, false},
        {"blocks that draw the screen", side, true},
    };
    makeStore(Pixel_formatRGBA);
    for (const Case &c : cases) {
        std::string bytes = screen + block(1, side, 1, 1, 0);
        for (int i = 0; i < 40; i++)
            bytes += block(2, side, side, c.rows, 0);
        bytes += block(1, side, 1, 1, 1) + ";";
        ImageView *view = nullptr;
        ImageHandle *h = decodeBytes(bytes, &view);
        ASSERT_NE(h, nullptr) << c.what;
        EXPECT_EQ(lastResult(), Res_ok) << c.what;
        ASSERT_NE(view, nullptr) << c.what;
        ASSERT_NE(view->mask, nullptr) << c.what;
        const bool white =
            view->mask->pixels[0] == 255 &&
            pictureAt(view->picture, 0, 0) == expectedPixel(0xFFFFFF, view->picture->format);
        EXPECT_EQ(white, c.lastDrawn) << c.what;
        ImageHandle_release(h);
    }
}

// A few bytes of data may decode to a whole screen of one colour: blocks
// drawn into one frame stop being drawn once the pixels they cleared and
// decoded pass four screens and 64 pixels for each byte read. A few such
// layers are all drawn.
TEST_F(GifTest, BlocksThatDecodeAWholeScreenFromAFewBytesAreBounded)
{
    const uint32_t side = 128;
    const std::string screen = "GIF89a" + le16(side) + le16(side) + std::string("\x80\x00\x00", 3) +
                               std::string("\x00\x00\x00\xFF\xFF\xFF", 6);
    // A full-screen block of no wait and no disposal, its pixels all
    // colour, coded with the strings growing as far as they go.
    auto flat = [&](uint32_t colour) {
        std::string s = std::string("!\xF9\x04\x04\x00\x00\x00\x00", 8);
        s += "," + le16(0) + le16(0) + le16(side) + le16(side) + std::string("\0", 1);
        CodeWriter c;
        std::map<std::string, uint32_t> table;
        for (uint32_t i = 0; i < 4; i++)
            table[std::string(1, char(i))] = i;
        int width = 3;
        uint32_t next = 6;
        c.put(4, width);
        std::string w;
        for (uint32_t i = 0; i < side * side; i++) {
            std::string wc = w + char(colour);
            if (table.count(wc)) {
                w = wc;
                continue;
            }
            c.put(table[w], width);
            if (next < 4096) {
                table[wc] = next++;
                if (next > (1u << width) && width < 12)
                    width++;
            }
            w = std::string(1, char(colour));
        }
        c.put(table[w], width);
        c.put(5, width);
        return s + std::string("\x02", 1) + c.blocks();
    };
    struct Case {
        const char *what;
        int layers;     // black full-screen blocks before the white one
        bool lastDrawn; // the last block, white, is drawn
    } cases[] = {
        {"two layers", 1, true},
        {"a hundred layers", 100, false},
    };
    makeStore(Pixel_formatRGBA);
    for (const Case &c : cases) {
        std::string bytes = screen;
        for (int i = 0; i < c.layers; i++)
            bytes += flat(0);
        bytes += flat(1) + ";";
        ImageView *view = nullptr;
        ImageHandle *h = decodeBytes(bytes, &view);
        ASSERT_NE(h, nullptr) << c.what;
        EXPECT_EQ(lastResult(), Res_ok) << c.what;
        ASSERT_NE(view, nullptr) << c.what;
        const bool white = pictureAt(view->picture, side - 1, side - 1) ==
                           expectedPixel(0xFFFFFF, view->picture->format);
        EXPECT_EQ(white, c.lastDrawn) << c.what;
        const bool black =
            pictureAt(view->picture, 0, 0) == expectedPixel(0, view->picture->format);
        EXPECT_EQ(black, !c.lastDrawn) << c.what;
        ImageHandle_release(h);
    }
}

// The columns of a frame past the screen's right edge are passed over
// without spelling out their strings, and a string running on from them
// into the next rows gives those rows their right bytes: frames wider
// than the screen (at its left edge or further in, plain or interlaced,
// rows shorter or longer than the strings) show the bytes of their
// columns on the screen.
TEST_F(GifTest, ColumnsPastTheScreenAreSkippedWithTheirStrings)
{
    const uint32_t screenWidth = 3, screenHeight = 5;
    const std::string palette("\0\0\0\xff\0\0\0\xff\0\0\0\xff", 12);
    struct Case {
        const char *what;
        uint32_t left, width, height;
        bool interlaced;
    } cases[] = {
        {"wide rows", 0, 40, 5, false},
        {"wide rows further in", 1, 40, 5, false},
        {"rows shorter than the strings", 0, 7, 5, false},
        {"interlaced rows, some below the screen", 0, 40, 8, true},
    };
    makeStore();
    for (const Case &c : cases) {
        // Codes of varied strings, many far longer than the screen is
        // wide: now the next free code, now one of the table's, now one
        // colour, until the frame is full.
        LzwCodes z;
        uint32_t seed = 12345;
        z.emit(1);
        while (z.out.size() < size_t(c.width) * c.height) {
            seed = seed * 1103515245u + 12345u;
            uint32_t pick = (seed >> 16) % 8;
            if (pick < 4 || z.table.size() == 6)
                z.emitNext();
            else if (pick < 7)
                z.emit(6 + (seed >> 8) % uint32_t(z.table.size() - 6));
            else
                z.emit((seed >> 4) % 4);
        }
        CodeWriter w;
        for (const auto &[code, width] : z.codes)
            w.put(code, width);
        w.put(5, z.width); // end
        std::string bytes = "GIF89a" + le16(screenWidth) + le16(screenHeight) +
                            std::string("\x81\0\0", 3) + palette;
        bytes += "," + le16(c.left) + le16(0) + le16(c.width) + le16(c.height) +
                 char(c.interlaced ? 0x40 : 0);
        bytes += "\x02" + w.blocks() + ";";
        // The frame rows in the order the data gives them.
        std::vector<uint32_t> order;
        for (int pass = 0; pass < (c.interlaced ? 4 : 1); pass++) {
            const uint32_t start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
            for (uint32_t y = c.interlaced ? start[pass] : 0; y < c.height;
                 y += c.interlaced ? step[pass] : 1)
                order.push_back(y);
        }
        Frames answer;
        answer.width = int32_t(screenWidth);
        answer.height = int32_t(screenHeight);
        std::string rgba(size_t(screenWidth) * screenHeight * 4, '\0');
        for (size_t k = 0; k < order.size(); k++) {
            if (order[k] >= screenHeight)
                continue;
            for (uint32_t x = 0; x < c.width && c.left + x < screenWidth; x++) {
                uint8_t v = uint8_t(z.out[k * c.width + x]);
                rgba.replace((size_t(order[k]) * screenWidth + c.left + x) * 4, 4,
                             palette.substr(3 * v, 3) + '\xff');
            }
        }
        answer.rgba.push_back(rgba);
        ImageView *view = nullptr;
        ImageHandle *h = decodeBytes(bytes, &view);
        ASSERT_NE(h, nullptr) << c.what;
        EXPECT_EQ(lastResult(), Res_ok) << c.what;
        ASSERT_NE(view, nullptr) << c.what;
        EXPECT_EQ(differs(view->picture, view->mask, answer, 0), "") << c.what;
        ImageHandle_release(h);
    }
}
