// The codec table and the converters codecs share: registration (the
// first of a type id wins, 15 slots, the descriptor always taken over),
// choosing a codec by score, tear-down, and the palette, row and sample
// converters per output format.
#include <vector>

#include "graphics/imageconv.h"
#include "tests/graphics/image_support.h"

namespace {

// Scores and results per type id for the scored codecs below.
struct Scoring {
    // Indexed by type id, from 0 to 39. It is zeroed by SetUp and by each scoring case, so a
    // codec's score, recognise result and init result stay zero unless a test sets its entry.
    int32_t score[40] = {};
    int result[40] = {};
    int initResult[40] = {};
    // Type ids in the order their recognisers were called. TheFirstHighestScoreWins counts these
    // to see where the scan stopped.
    std::vector<int> asked;
    std::vector<int> shutdowns;
};

// One function-local instance is shared by every template instantiation below. Tests reset it by
// assigning a fresh Scoring.
Scoring &scoring()
{
    static Scoring s;
    return s;
}

// Serves as the typeId hook. Each instantiation answers its template argument, so typeOf<0> gives
// a codec whose type id answers 0.
template <int Type> int32_t typeOf()
{
    return Type;
}

// Logs the call in asked, writes the configured score and returns the configured result. The hook,
// buffer and sizes are ignored.
template <int Type>
int scoredRecognise(int32_t *score, ImageHook, void *, const uint8_t *, uint32_t, uint32_t)
{
    scoring().asked.push_back(Type);
    *score = scoring().score[Type];
    return scoring().result[Type];
}

template <int Type> int scoredInit(EngineContext *)
{
    return scoring().initResult[Type];
}

template <int Type> void scoredShutdown()
{
    scoring().shutdowns.push_back(Type);
}

// Mem_calloc leaves every hook not set here null. The tests expect Plugin_register to take over
// the descriptor, freeing it when refused or duplicated and at teardown.
template <int Type> ImageCodec *scored()
{
    ImageCodec *c = static_cast<ImageCodec *>(Mem_calloc(1, sizeof(ImageCodec)));
    c->init = scoredInit<Type>;
    c->shutdown = scoredShutdown<Type>;
    c->recognise = scoredRecognise<Type>;
    c->decode = fakeDecode;
    c->typeId = typeOf<Type>;
    return c;
}

// Makers for type ids 1 to 16 (index = type id).
ImageCodec *(*const makers[])() = {nullptr,    scored<1>,  scored<2>,  scored<3>,  scored<4>,
                                   scored<5>,  scored<6>,  scored<7>,  scored<8>,  scored<9>,
                                   scored<10>, scored<11>, scored<12>, scored<13>, scored<14>,
                                   scored<15>, scored<16>};

class CodecTest : public ImageStoreFixture {
  protected:
    void SetUp() override
    {
        ImageStoreFixture::SetUp();
        // Clears the scores, results and call logs left by an earlier test before the store is
        // made.
        scoring() = Scoring{};
        setInt(nullptr, "DynamicSubsampling", 1);
        makeStore(false);
    }
    // Counts the occupied slots of the store's codec table.
    int codecsInTable()
    {
        int n = 0;
        for (ImageCodec *c : ImageStore_of(ctx)->codecs)
            n += c != nullptr;
        return n;
    }
};

TEST_F(CodecTest, RegistrationKeepsTheFirstOfATypeAndFifteenAtMost)
{
    // Baseline heap. After teardown the heap must be back here, so every descriptor taken over,
    // accepted or not, must have been freed.
    size_t before = heapUsed();
    ASSERT_EQ(Plugin_register(ctx, makers[3]()), Res_ok);
    ImageCodec *first = ImageStore_of(ctx)->codecs[0];
    EXPECT_EQ(Plugin_register(ctx, makers[3]()), Res_ok)
        << "a second of the same type id is not an error";
    EXPECT_EQ(ImageStore_of(ctx)->codecs[0], first);
    EXPECT_EQ(codecsInTable(), 1);
    // Type 3 already holds one slot, so the other fourteen ids from 1 to 15 fill the table to 15.
    for (int type = 1; type <= 15; type++) {
        if (type != 3) {
            ASSERT_EQ(Plugin_register(ctx, makers[type]()), Res_ok) << type;
        }
    }
    EXPECT_EQ(codecsInTable(), 15);
    size_t full = heapUsed();
    // A sixteenth distinct type is refused with Res_imageCodecsFull, and its descriptor costs no
    // heap afterwards.
    EXPECT_EQ(Plugin_register(ctx, makers[16]()), Res_imageCodecsFull);
    EXPECT_EQ(heapUsed(), full) << "the refused descriptor is freed";
    EXPECT_EQ(Plugin_register(ctx, nullptr), Res_noMemory);
    ImageCodec_teardown(ctx);
    // Teardown calls shutdown once for each of the 15 codecs in the table.
    EXPECT_EQ(scoring().shutdowns.size(), 15u);
    EXPECT_EQ(codecsInTable(), 0);
    EXPECT_EQ(heapUsed(), before);
}

TEST_F(CodecTest, ReleasingTheDecoderDropsItsStagingAndTheDataCopy)
{
    // The in-memory copy goes unless the store keeps copies (then the
    // decoder may start again from it).
    for (bool keep : {false, true}) {
        // The loop runs without and then with ImageStore_keepEncoded, which decides whether the
        // encoded copy survives the release.
        ImageStore_of(ctx)->flags = keep ? uint32_t(ImageStore_keepEncoded) : 0u;
        ImageObject image{};
        image.app = ctx;
        image.syncPass = 1;
        // A codecIndex of -1 means no codec was chosen, so there is no codec instance to shut
        // down.
        image.codecIndex = -1;
        image.encoded = static_cast<uint8_t *>(Mem_malloc(16));
        image.encodedSize = 16;
        ASSERT_EQ(PixelBuf_create(&image.stagingPicture, 4, 4, Pixel_format565, 0x10000), 0);
        ImageDec_release(&image);
        EXPECT_EQ(image.stagingPicture, nullptr) << keep;
        EXPECT_EQ(image.codecInstance, nullptr) << keep;
        EXPECT_EQ(image.encoded != nullptr, keep) << keep;
        EXPECT_EQ(image.encodedSize, keep ? size_t(16) : size_t(0)) << keep;
        // In the keep case the kept copy is still owned here and must be freed by the test.
        Mem_free(image.encoded);
    }
}

TEST_F(CodecTest, AFailingInitRefusesTheCodec)
{
    size_t before = heapUsed();
    // The init error is returned unchanged from Plugin_register, and the descriptor is freed,
    // since the heap ends where it began.
    scoring().initResult[4] = 0x4444;
    EXPECT_EQ(Plugin_register(ctx, makers[4]()), 0x4444);
    EXPECT_EQ(codecsInTable(), 0);
    EXPECT_EQ(heapUsed(), before);
    // A type id of 0 is never a duplicate.
    ImageCodec *noType = static_cast<ImageCodec *>(Mem_calloc(1, sizeof(ImageCodec)));
    // Zeroed descriptors have a null typeId hook, and the table still accepts them.
    ImageCodec *noType2 = static_cast<ImageCodec *>(Mem_calloc(1, sizeof(ImageCodec)));
    EXPECT_EQ(Plugin_register(ctx, noType), Res_ok);
    EXPECT_EQ(Plugin_register(ctx, noType2), Res_ok);
    EXPECT_EQ(codecsInTable(), 2);
    // Nor is one whose type id answers 0: each takes a slot of its own.
    for (int i = 0; i < 2; i++) {
        ImageCodec *zero = static_cast<ImageCodec *>(Mem_calloc(1, sizeof(ImageCodec)));
        zero->typeId = typeOf<0>;
        EXPECT_EQ(Plugin_register(ctx, zero), Res_ok) << i;
    }
    EXPECT_EQ(codecsInTable(), 4);
    // A null context is reported as a missing argument before anything else, for a scored codec
    // and for the GIF codec alike.
    EXPECT_EQ(Plugin_register(nullptr, makers[5]()), Res_missingArgument);
    EXPECT_EQ(Plugin_register(nullptr, Gif_createCodec()), Res_missingArgument);
}

// The first codec with the strictly highest score wins; 100 ends the scan;
// a recogniser's error ends it with that error.
TEST_F(CodecTest, TheFirstHighestScoreWins)
{
    struct Case {
        const char *what;
        std::vector<int> scores; // per registered codec, type ids 1, 2, ...
        int errorAt;             // type id whose recogniser fails (0: none)
        int winner;              // type id chosen (0: none)
        int askedCount;
        int result;
    };
    // Traces: {50, 80, 30} asks all three and chooses type 2, slot 1. {20, 100, 100} stops after
    // type 2, so two are asked. {50, 60, 90} with type 2 failing asks two and stores 0x5151 as the
    // image's errorCode.
    const Case cases[] = {
        {"highest wins", {50, 80, 30}, 0, 2, 3, Res_ok},
        {"first of equals", {80, 80, 30}, 0, 1, 3, Res_ok},
        {"100 ends the scan", {20, 100, 100}, 0, 2, 2, Res_ok},
        {"nobody above 0", {0, 0}, 0, 0, 2, Res_imageNoCodec},
        {"an error ends the scan", {50, 60, 90}, 2, 0, 2, 0x5151},
    };
    for (const Case &c : cases) {
        // Empties the table from the previous case, so registering in order puts type id i + 1 in
        // slot i.
        ImageCodec_teardown(ctx);
        scoring() = Scoring{};
        for (size_t i = 0; i < c.scores.size(); i++) {
            scoring().score[i + 1] = c.scores[i];
            ASSERT_EQ(Plugin_register(ctx, makers[i + 1]()), Res_ok);
        }
        if (c.errorAt)
            scoring().result[c.errorAt] = 0x5151;
        ImageHandle *h = open("any picture bytes", 1);
        ImageObject *image = h->image;
        int32_t reason = 0;
        ImageView *view = decodeNow(image, &reason);
        (void)view;
        EXPECT_EQ(int(scoring().asked.size()), c.askedCount) << c.what;
        if (c.winner) {
            // The slot index is the winner's type id minus one, because of the registration order
            // above.
            EXPECT_EQ(image->codecIndex, c.winner - 1) << c.what;
            ASSERT_NE(ImageCodec_of(image), nullptr);
            EXPECT_EQ(ImageCodec_of(image)->typeId(), c.winner) << c.what;
        } else {
            // With no winner, the image fails with the recogniser's error, or with
            // Res_imageNoCodec when no score is above 0.
            EXPECT_EQ(image->state, ImageState_failed) << c.what;
            EXPECT_EQ(image->errorCode, c.result) << c.what;
        }
        ImageHandle_release(h);
    }
}

// ------------------------------------------------------------ converters

TEST(ImageConv, PaletteAndRowConvertersPerFormat)
{
    // Worked values: in 565, red 0xF0 >> 3 = 0x1E, green 0xA0 >> 2 = 0x28 and blue 0xC0 >> 3 =
    // 0x18. In 555 blue sits high, 0x18 << 10, and green is 0xA0 >> 3 = 0x14. The RGBA form drops
    // alpha, giving 0x00C0A0F0.
    const uint32_t colour = 0x80C0A0F0; // alpha 0x80, blue 0xC0, green 0xA0, red 0xF0
    struct Case {
        uint32_t format;
        uint32_t pixel;
        uint32_t bytes;
    };
    const Case cases[] = {
        {Pixel_format444, (0xFu << 8) | (0xAu << 4) | 0xC, 2},
        {Pixel_format565Alt, (0x1Eu << 11) | (0x28u << 5) | 0x18, 2},
        {Pixel_format555, (0x18u << 10) | (0x14u << 5) | 0x1E, 2},
        {Pixel_format565, (0x1Eu << 11) | (0x28u << 5) | 0x18, 2},
        {Pixel_formatRGBA, 0x00C0A0F0, 4},
    };
    for (const Case &c : cases) {
        const PalConv *p = PalConv_forFormat(nullptr, c.format);
        ASSERT_NE(p, nullptr) << c.format;
        EXPECT_EQ(p->format, c.format);
        EXPECT_EQ(p->toPixel(colour), c.pixel) << c.format;
        // The triplets are read as red, green, blue bytes, the same colour as above. out starts as
        // 0xDEAD so that a pixel left unwritten shows.
        const uint8_t rgb[6] = {0xF0, 0xA0, 0xC0, 0, 0, 0};
        uint32_t out[2] = {0xDEAD, 0xDEAD};
        p->triplets(rgb, out, 2);
        uint32_t first = 0;
        // Reads only the first pixel, c.bytes wide, into a zeroed word.
        memcpy(&first, out, c.bytes);
        EXPECT_EQ(first, c.pixel) << c.format;

        RowConvFn row = RowConv_forFormat(nullptr, c.format);
        ASSERT_NE(row, nullptr);
        const uint32_t colours[2] = {colour, 0xFF000000};
        uint32_t px[2] = {};
        row(colours, px, 2);
        memcpy(&first, px, c.bytes);
        // The RGBA row converter copies colours unchanged, alpha included. The other formats match
        // the palette conversion.
        EXPECT_EQ(first, c.format == Pixel_formatRGBA ? colour : c.pixel)
            << c.format << ": copied unchanged in 6";

        // With a Grey8 mask the alpha goes to mask bytes: 0x80 for the first colour and 0xFF for
        // the opaque one. Asking for a 565 mask yields no converter.
        RowConvAlphaFn alpha = RowConvAlpha_forFormat(nullptr, c.format, Pixel_formatGrey8);
        ASSERT_NE(alpha, nullptr);
        uint8_t mask[2] = {};
        alpha(colours, px, mask, 2);
        memcpy(&first, px, c.bytes);
        // A translucent 5-6-5 pixel is rounded to the nearest level (it is
        // blended when drawn); the other formats convert as without alpha.
        bool wide = c.format == Pixel_format565 || c.format == Pixel_format565Alt;
        // For 565 at alpha 0x80, red becomes 0x1D and blue 0x17, where the opaque values are 0x1E
        // and 0x18.
        EXPECT_EQ(first, wide ? (0x1Du << 11) | (0x28u << 5) | 0x17 : c.pixel) << c.format;
        EXPECT_EQ(mask[0], 0x80);
        EXPECT_EQ(mask[1], 0xFF);
        EXPECT_EQ(RowConvAlpha_forFormat(nullptr, c.format, Pixel_format565), nullptr);
    }
    // Formats 0, 5, 7 and 8 have no converter of any kind.
    for (uint32_t f : {0u, 5u, 7u, 8u}) {
        EXPECT_EQ(PalConv_forFormat(nullptr, f), nullptr) << f;
        EXPECT_EQ(RowConv_forFormat(nullptr, f), nullptr) << f;
        EXPECT_EQ(RowConvAlpha_forFormat(nullptr, f, 0), nullptr) << f;
    }
}

TEST(ImageConv, ApplyingConvertersToRows)
{
    // Two rows, 8 bytes apart. Row 0 holds red then green, and row 1 holds blue then white, as RGB
    // triplets followed by two unused bytes.
    const uint8_t rgb[2][8] = {{255, 0, 0, 0, 255, 0, 0, 0}, {0, 0, 255, 255, 255, 255, 0, 0}};
    uint16_t out[2][4] = {};
    RowConv_applyRows(PalConv_forFormat(nullptr, Pixel_format565), &rgb[0][0], 8, 2, 2,
                      reinterpret_cast<uint8_t *>(out), 8);
    // Full red maps to 0xF800, green to 0x07E0, blue to 0x001F and white to 0xFFFF.
    EXPECT_EQ(out[0][0], 0xF800);
    EXPECT_EQ(out[0][1], 0x07E0);
    EXPECT_EQ(out[1][0], 0x001F);
    EXPECT_EQ(out[1][1], 0xFFFF);
    EXPECT_EQ(out[0][2], 0) << "count pixels per row only";

    const uint32_t colours[2][2] = {{0x11000000, 0x220000FF}, {0x33FF0000, 0x44FFFFFF}};
    uint32_t px[2][2] = {};
    uint8_t mask[2][4] = {};
    // The direct RGBA copy keeps alpha, so 0x44FFFFFF arrives unchanged.
    RowConv_applyRowsDirect(RowConv_forFormat(nullptr, Pixel_formatRGBA),
                            reinterpret_cast<const uint8_t *>(colours), 8, 2, 2,
                            reinterpret_cast<uint8_t *>(px), 8);
    EXPECT_EQ(px[1][1], 0x44FFFFFFu);
    // The alpha variant moves each alpha byte to the mask, which is 4 bytes per row. It clears
    // alpha in the pixels, so 0x44FFFFFF becomes 0x00FFFFFF, and 0x220000FF gives mask 0x22.
    RowConv_applyRowsAlpha(RowConvAlpha_forFormat(nullptr, Pixel_formatRGBA, 0),
                           reinterpret_cast<const uint8_t *>(colours), 8, 2, 2,
                           reinterpret_cast<uint8_t *>(px), 8, &mask[0][0], 4);
    EXPECT_EQ(px[1][1], 0x00FFFFFFu);
    EXPECT_EQ(mask[0][1], 0x22);
    EXPECT_EQ(mask[1][0], 0x33);
}

} // namespace
