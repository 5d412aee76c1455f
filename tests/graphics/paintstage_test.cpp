// Paint stages: the transfer table, the transfer and grey stages on
// constant colours and 5-6-5 rows (alone and drawn through a draw item),
// their refusals, the 5-6-5 channel tables, the alpha-scaling mask stage
// and the effect lists of drawing effects.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "graphics/transfer.h"
#include "graphics/imageutil.h"
#include "graphics/level.h"
#include "tests/graphics/raster_support.h"

namespace {

// Fixture for the paint-stage tests. Its TearDown frees the context's kind records (the effect
// lists that Obj_kindRecord hands out) before the base TearDown runs, so those records are
// released before the base class does its own teardown.
class PaintStageTest : public RasterTest {
  protected:
    void TearDown() override
    {
        // This comes first because the records hang off the context that RasterTest owns. Calling
        // it when no record was ever requested is part of the normal path, because most tests here
        // never ask for one.
        Obj_freeKindRecords(&context);
        RasterTest::TearDown();
    }
};

// Gamma 1.0 with brightness 0 and contrast 0 must give the identity table. The later cases build
// on that baseline.
TEST_F(PaintStageTest, TransferTables)
{
    uint8_t t[256];
    Pixel_buildTransferTable(1.0, 0, 0, t);
    for (int i = 0; i < 256; i++)
        EXPECT_EQ(t[i], i);
    // Contrast -255 flattens to brightness + 128, clamped.
    for (int32_t brightness : {-200, -50, 0, 100, 200}) {
        // With contrast -255 the slope is zero, so the input no longer matters. For brightness
        // -200 the flat value 128 - 200 = -72 clamps to 0; for 200 it is 328, which clamps to 255.
        Pixel_buildTransferTable(1.0, brightness, -255, t);
        int expected = std::clamp(brightness + 128, 0, 255);
        for (int i = 0; i < 256; i++)
            EXPECT_EQ(t[i], expected) << brightness;
    }
    // The lightening table of the drawing effects.
    Pixel_buildTransferTable(1.0, 64, 32, t);
    // The two constants come from the arguments: 287 is 255 + 32 from the contrast, and 192 is 128
    // + 64 from the brightness. The fractional 47.9 is dropped, so the entry holds 47.
    EXPECT_EQ(t[0], 47); // (0 - 128) x 287 / 255 + 192 = 47.9
    // Entry 128 is the pivot. The contrast term is (128 - 128) x 287 / 255 = 0, which leaves only
    // 128 + 64.
    EXPECT_EQ(t[128], 192);
    EXPECT_EQ(t[255], 255); // clamped
    // Gamma 2 with no brightness or contrast isolates the power curve.
    Pixel_buildTransferTable(2.0, 0, 0, t);
    EXPECT_EQ(t[128], 64); // 255 x (128/255)^2 = 64.25
}

// Gammas the formula cannot use as they are: one that is not a number
// counts as 1.0, and one so negative that x is infinite still gives a
// table (flat at brightness + 128 when the contrast leaves nothing).
TEST_F(PaintStageTest, TransferTablesFromGammasOutsideTheUsualRange)
{
    uint8_t t[256], identity[256];
    Pixel_buildTransferTable(1.0, 0, 0, identity);
    // Both NaN signs are tried. The table is first filled with 0xAA, so the memcmp can only pass
    // if every one of the 256 entries was rewritten with its identity value.
    for (double gamma : {std::nan(""), -std::nan("")}) {
        std::memset(t, 0xAA, sizeof t);
        Pixel_buildTransferTable(gamma, 0, 0, t);
        EXPECT_EQ(std::memcmp(t, identity, sizeof t), 0);
    }
    const double huge = -std::numeric_limits<double>::infinity();
    // Negative infinity and -1000 must both still produce a table. Contrast -255 makes it flat at
    // 20 + 128 = 148 for every index.
    for (double gamma : {huge, -1000.0}) {
        Pixel_buildTransferTable(gamma, 20, -255, t);
        for (int i = 0; i < 256; i++)
            ASSERT_EQ(t[i], 148) << gamma << " " << i;
        // With contrast left, x = infinity saturates every entry but 0.
        Pixel_buildTransferTable(gamma, 0, 0, t);
        // Entry 0 stays 0 even when x is infinite, while every other entry saturates.
        EXPECT_EQ(t[0], 0);
        for (int i = 1; i < 256; i++)
            ASSERT_EQ(t[i], 255) << gamma << " " << i;
    }
}

// Runs a stage's declared routine on a row of 5-6-5 pixels.
std::vector<uint16_t> runRow(StageDeclareFn declare, void *parameter,
                             const std::vector<uint16_t> &row, int hadStage)
{
    // The stage is declared as one row of 5-6-5 pixels, with the row length as the width. The
    // declared output is the row's byte count rounded up to a multiple of 4: 37 pixels are 74
    // bytes, which rounds to 76.
    StageRecord rec{};
    EXPECT_EQ(declare(1, Pixel_format565, int32_t(row.size()), 1, hadStage, parameter, &rec), 0);
    EXPECT_EQ(rec.outputBytes, (row.size() * 2 + 3) & ~size_t(3));
    // The in-place form is expected exactly when an earlier stage already ran (hadStage 1). In
    // that case the routine rewrites its own input and no separate output buffer is used.
    EXPECT_EQ(rec.worksInPlace, uint32_t(hadStage));
    // The output vector has two spare slots so the rounded-up row fits. It is resized back to the
    // row length before it is compared.
    std::vector<uint16_t> out(row.size() + 2, 0);
    std::vector<uint16_t> in = row;
    if (rec.worksInPlace) {
        rec.routine.inPlace(reinterpret_cast<uint8_t *>(in.data()), 0, parameter, 0, 0,
                            int32_t(row.size()), 1);
        return in;
    }
    rec.routine.copy(reinterpret_cast<const uint8_t *>(in.data()), 0, parameter, 0, 0,
                     int32_t(row.size()), 1, reinterpret_cast<uint8_t *>(out.data()), 0);
    out.resize(row.size());
    return out;
}

// Runs a stage's one-pixel routine on a single RGBA colour. The output starts as 0xDEADBEEF, so
// any byte the routine fails to write shows up in the result.
uint32_t runConstant(StageDeclareFn declare, void *parameter, uint32_t colour)
{
    StageRecord rec{};
    EXPECT_EQ(declare(0, Pixel_formatRGBA, 1, 1, 0, parameter, &rec), 0);
    EXPECT_EQ(rec.outputIsBuffer, 0u);
    EXPECT_EQ(rec.outputBytes, 4u);
    uint32_t out = 0xDEADBEEF;
    rec.routine.copy(reinterpret_cast<const uint8_t *>(&colour), 0, parameter, 0, 0, 1, 1,
                     reinterpret_cast<uint8_t *>(&out), 0);
    return out;
}

// Transfer with the identity table leaves a row unchanged in both the copying and the in-place
// form. On a constant colour it keeps the three colour bytes and clears the top byte.
TEST_F(PaintStageTest, TransferAndGreyOnColoursAndRows)
{
    uint8_t identity[256];
    Pixel_buildTransferTable(1.0, 0, 0, identity);
    std::vector<uint16_t> row;
    for (uint32_t i = 0; i < 37; i++)
        row.push_back(uint16_t(i * 1789 + 3));
    for (int had : {0, 1})
        EXPECT_EQ(runRow(Transfer_declareStage, identity, row, had), row);
    EXPECT_EQ(runConstant(Transfer_declareStage, identity, 0xFF123456u), 0x00123456u);
    uint8_t inverse[256];
    for (int i = 0; i < 256; i++)
        inverse[i] = uint8_t(255 - i);
    // An inverting table flips each channel at its own width. 0xF800 (red full, green and blue
    // empty) becomes 0x07FF, so 5-bit red and 6-bit green and blue are each mapped through the
    // 8-bit table and packed back.
    EXPECT_EQ(runRow(Transfer_declareStage, inverse, {0x0000, 0xFFFF, 0xF800}, 0),
              (std::vector<uint16_t>{0xFFFF, 0x0000, 0x07FF}));

    // Grey constants: red 76, green 149, alpha 0.
    EXPECT_EQ(runConstant(Grey_declareStage, nullptr, 0xFF0000FFu), 0x004C4C4Cu);
    EXPECT_EQ(runConstant(Grey_declareStage, nullptr, 0xFF00FF00u), 0x00959595u);
    // White in a pair is 0xFFDF (level 62), alone at the end of an odd row
    // 0xFFFF (level 63); black stays black.
    for (int had : {0, 1}) {
        // The same three white pixels give two results: the first two are treated as a pair, and
        // the third is alone at the odd end of the row.
        EXPECT_EQ(runRow(Grey_declareStage, nullptr, {0xFFFF, 0xFFFF, 0xFFFF}, had),
                  (std::vector<uint16_t>{0xFFDF, 0xFFDF, 0xFFFF}));
        EXPECT_EQ(runRow(Grey_declareStage, nullptr, {0, 0, 0}, had),
                  (std::vector<uint16_t>{0, 0, 0}));
    }
}

// Transfer and grey accept only 5-6-5 rows and RGBA constants. Every other pairing of output kind
// and format in this list must give Stage_badInput from both stages.
TEST_F(PaintStageTest, StagesRefuseOtherForms)
{
    uint8_t table[256] = {};
    struct Case {
        uint32_t isBuffer, format;
    } cases[] = {{1, Pixel_formatRGBA},
                 {1, Pixel_formatGrey8},
                 {0, Pixel_formatGrey8},
                 {0, Pixel_format565},
                 {1, Pixel_format555}};
    for (const Case &c : cases) {
        StageRecord rec{};
        EXPECT_EQ(Transfer_declareStage(c.isBuffer, c.format, 4, 4, 0, table, &rec),
                  Stage_badInput);
        EXPECT_EQ(Grey_declareStage(c.isBuffer, c.format, 4, 4, 0, nullptr, &rec), Stage_badInput);
    }
    StageRecord rec{};
    int16_t words[2] = {128, 0};
    // The alpha-scaling stage takes only 8-bit grey. It refuses a 5-6-5 row and an RGBA constant
    // with 275, the same code that level_test names Level_badFormats.
    EXPECT_EQ(AlphaScale_declareStage(1, Pixel_format565, 4, 4, 0, words, &rec), 275);
    EXPECT_EQ(AlphaScale_declareStage(0, Pixel_formatRGBA, 4, 4, 0, words, &rec), 275);
    // A draw whose paint a stage refuses stops with 275.
    Bitmap *b = bitmap(4, 4, Pixel_format565);
    // The paint is an RGBA buffer feeding a 5-6-5 bitmap through the grey stage, whose declare
    // refuses RGBA rows. cachedRowOp is cleared so the draw has to choose its row operation again.
    PixelBuf *rgba = buffer(4, 4, Pixel_formatRGBA);
    DrawItem *d = b->drawItem;
    d->kind = DrawItem_kindRect;
    d->paintKind = DrawItem_sourceBuffer;
    d->paint.buffer = {rgba, 0, 0};
    d->maskKind = DrawItem_sourceSolid;
    d->mask.solid = {Pixel_formatGrey8, 255};
    d->cachedRowOp = nullptr;
    // A stage list with a single node: the grey stage's operations and no parameter.
    StageNode grey{&Grey_stageOps, nullptr, nullptr};
    DrawTarget t{b, nullptr, 0, 0};
    EXPECT_EQ(DrawItem_render(d, &grey, nullptr, &t), 275);
}

// Scale works in 1/256 units and truncates before the offset is added. 255 x 128 / 256 = 127.5,
// which gives 127. 255 x 64 / 256 = 63.75, which gives 63, and adding 10 gives 73. 200 + 100 = 300
// clamps to 255, and 255 - 300 clamps to 0.
TEST_F(PaintStageTest, LevelStageWeakensMasks)
{
    struct Case {
        int16_t scale, offset;
        uint8_t in, out;
    } cases[] = {
        {128, 0, 255, 127},   {128, 0, 1, 0},      {256, 0, 200, 200}, {-256, 0, 10, 0},
        {256, 100, 200, 255}, {256, -300, 255, 0}, {64, 10, 255, 73},
    };
    for (const Case &c : cases) {
        int16_t words[2] = {c.scale, c.offset};
        StageRecord rec{};
        ASSERT_EQ(AlphaScale_declareStage(1, Pixel_formatGrey8, 5, 1, 0, words, &rec), 0);
        // Five grey bytes round up to 8 output bytes. Only out[4] is checked because it is the
        // last pixel of the width, so a routine that stopped short would leave it at 0.
        EXPECT_EQ(rec.outputBytes, 8u);
        EXPECT_EQ(rec.worksInPlace, 0u);
        uint8_t in[5] = {c.in, c.in, c.in, c.in, c.in}, out[8] = {};
        rec.routine.copy(in, 0, words, 0, 0, 5, 1, out, 0);
        EXPECT_EQ(out[4], c.out) << c.scale << " " << c.offset << " " << int(c.in);
        // The one-value form of the same stage declares a single output byte and must give the
        // same result as the row form.
        ASSERT_EQ(AlphaScale_declareStage(0, Pixel_formatGrey8, 5, 1, 0, words, &rec), 0);
        EXPECT_EQ(rec.outputBytes, 1u);
        uint8_t one = 0;
        rec.routine.copy(in, 0, words, 0, 0, 1, 1, &one, 0);
        EXPECT_EQ(one, c.out);
    }
}

TEST_F(PaintStageTest, ChannelTablesMapEachChannel)
{
    // The channel tables sit back to back in one 128-byte block: 32 red entries at 0, 64 green
    // entries at 32, and 32 blue entries at 96.
    uint8_t tables[128];
    for (int i = 0; i < 32; i++)
        tables[i] = uint8_t(31 - i); // red inverted
    for (int i = 0; i < 64; i++)
        tables[32 + i] = uint8_t(i); // green kept
    for (int i = 0; i < 32; i++)
        tables[96 + i] = 0; // blue off
    uint16_t src[2][3] = {{0xF81F, 0x07E0, 0x1234}, {0, 0xFFFF, 0x0841}};
    uint16_t dst[2][4] = {};
    // The arguments are width 3, height 2, a source stride of 6 bytes and a destination stride of
    // 8 bytes. The fourth slot of each destination row therefore lies past the width.
    Pixel_mapChannels565(tables, reinterpret_cast<const uint8_t *>(src),
                         reinterpret_cast<uint8_t *>(dst), 3, 2, 6, 8);
    // 0xF81F has red 31 and blue 31. Inverted red gives 0 and the blue table gives 0, so the pixel
    // becomes black. 0x07E0 (green only) gains red 31, which gives 0xFFE0.
    EXPECT_EQ(dst[0][0], 0x0000);
    EXPECT_EQ(dst[0][1], 0xFFE0);
    // 0x1234 has red 0x1234 >> 11 = 2, which the table inverts to 29. Its green bits pass through
    // unchanged and its blue bits are cleared.
    EXPECT_EQ(dst[0][2], uint16_t(((31 - 0x02) << 11) | (0x1234 & 0x7E0)));
    EXPECT_EQ(dst[1][0], 0xF800);
    EXPECT_EQ(dst[1][1], 0x07E0);
    EXPECT_EQ(dst[1][3], 0); // past the row: untouched
}

// The three effects drawn over a white picture: grey (white in pairs is
// 0xFFDF), lightened (the table keeps white), and both.
TEST_F(PaintStageTest, EffectListsDrawThroughTheDrawItem)
{
    // The context has no record for kind 0. Records 1 to 3 exist and are the effect stage lists
    // used below.
    EXPECT_EQ(Obj_kindRecord(&context, 0), nullptr);
    Bitmap *b = bitmap(4, 2, Pixel_format565);
    PixelBuf *pic = buffer(4, 2, Pixel_format565);
    uint16_t colours[4] = {0xFFFF, 0xF800, 0x001F, 0x0000};
    // Both rows of the picture hold white, red, blue and black. The checks read row 1, the second
    // row.
    for (int y = 0; y < 2; y++)
        std::memcpy(pic->pixels + y * pic->stride, colours, 8);
    struct Case {
        uint32_t effect;
        uint16_t expected[4];
    } cases[] = {
        {1, {0xFFDF, 0x4A49, 0x18E3, 0x0000}},
        {2, {0xFFFF, 0xF965, 0x297F, 0x2965}},
        {3, {0xFFDF, 0x6B4D, 0x4208, 0x2945}},
    };
    for (const Case &c : cases) {
        const StageNode *stages = Obj_kindRecord(&context, c.effect);
        ASSERT_NE(stages, nullptr);
        DrawItem *d = b->drawItem;
        d->kind = DrawItem_kindRect;
        d->paintKind = DrawItem_sourceBuffer;
        d->paint.buffer = {pic, 0, 0};
        d->maskKind = DrawItem_sourceSolid;
        d->mask.solid = {Pixel_formatGrey8, 255};
        // cachedRowOp is cleared on each pass before the same draw item is rendered with the next
        // effect's stage list.
        d->cachedRowOp = nullptr;
        DrawTarget t{b, nullptr, 0, 0};
        // Rendering must succeed. The 5-6-5 rows from the picture go through the effect's stages
        // into the 5-6-5 bitmap.
        ASSERT_EQ(DrawItem_render(d, stages, nullptr, &t), 0);
        for (int x = 0; x < 4; x++)
            EXPECT_EQ(pixel16(b, 1, x), c.expected[x]) << "effect " << c.effect << " x " << x;
    }
}

} // namespace
