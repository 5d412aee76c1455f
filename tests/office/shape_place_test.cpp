// Shape placement: the shapes of tests/fixtures/office/drawing/place.bin
// (make_drawing_fixtures.py) placed into a fresh document, checked on the
// nodes made and on the rectangles the shape hook sees: the width and
// height swap of rotated shapes, a flipped group mirroring its child, a
// deleted group's subtree skipped, the default line width, picture fills
// drawn alone, the direction of each kind of gradient fill; and the arrow
// trimming of paths.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/geom/matrix.h"
#include "core/result.h"
#include "core/style/prop.h"
#include "graphics/clippath.h"
#include "graphics/codecs/bmp.h"
#include "graphics/image.h"
#include "graphics/imagecodec.h"
#include "graphics/imagerender.h"
#include "graphics/path.h"
#include "graphics/pixelbuf.h"
#include "office/officeart/escher.h"
#include "office/shape/place.h"
#include "core/mem/mem.h"
#include "tests/office/dib_blip.h"
#include "tests/document/edr_fixture.h"

namespace {

std::string drawingFixture(const std::string &name)
{
    std::ifstream in(std::string(VEXLAN_FIXTURES) + "/office/drawing/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct Placed {
    uint32_t id;
    int32_t rect[4];
    int32_t rotation;
};

struct Hooks {
    std::vector<Placed> placed;
    uint32_t rules = 0;
};

int recordShape(void *user, Edr_Node *, const EscherShape *shape, const int32_t rect[4],
                int32_t rotation)
{
    static_cast<Hooks *>(user)->placed.push_back(
        {shape->shapeId, {rect[0], rect[1], rect[2], rect[3]}, rotation});
    return Res_ok;
}

int countRules(void *user, StyleRule *, uint32_t *id)
{
    *id = ++static_cast<Hooks *>(user)->rules;
    return Res_ok;
}

// One line per node: "data 74 (x,y)", "data 128 len=683", "data 125 k199",
// "path", "group {...}".
void describe(Edr_Node *node, std::vector<std::string> *out)
{
    for (Edr_Node *n = Edr_Node_firstChild(node); n; n = Edr_Node_nextSibling(n)) {
        char buf[96];
        switch (Edr_Node_type(n)) {
        case Edr_NodeType_data: {
            const Prop *p = static_cast<const Prop *>(Edr_Node_payloadOrNull(n));
            if (p->type == PropType_pointer)
                snprintf(buf, sizeof buf, "data %u (%d,%d)", p->id, int32_t(uint32_t(p->payload)),
                         int32_t(p->payload2));
            else if (p->type == PropType_colour)
                snprintf(buf, sizeof buf, "data %u #%08x", p->id, uint32_t(p->payload));
            else if (p->type == PropType_length)
                snprintf(buf, sizeof buf, "data %u len=%d", p->id, int32_t(p->payload));
            else if (p->type == PropType_stops) {
                const StopList *l = reinterpret_cast<const StopList *>(p->payload);
                snprintf(buf, sizeof buf, "data %u stops=%d #%08x #%08x mode %u (%d,%d)-(%d,%d)",
                         p->id, l->count, l->stops[0].value, l->stops[1].value, l->mode,
                         l->start[0], l->start[1], l->end[0], l->end[1]);
            } else if (p->type == PropType_matrix) {
                const Matrix *m = reinterpret_cast<const Matrix *>(p->payload);
                snprintf(buf, sizeof buf, "data %u {%d,%d,%d,%d}", p->id, m->a, m->b, m->c, m->d);
            } else
                snprintf(buf, sizeof buf, "data %u k%u", p->id, p->type);
            out->push_back(buf);
            break;
        }
        case Edr_NodeType_path: out->push_back("path"); break;
        case Edr_NodeType_group: {
            std::vector<std::string> inner;
            describe(n, &inner);
            std::string s = "group {";
            for (size_t i = 0; i < inner.size(); i++)
                s += (i ? "; " : "") + inner[i];
            out->push_back(s + "}");
            break;
        }
        default: out->push_back("node " + std::to_string(Edr_Node_type(n)));
        }
    }
}

bool has(const std::vector<std::string> &nodes, const std::string &line)
{
    for (const std::string &n : nodes)
        if (n == line)
            return true;
    return false;
}

// Shape entries of place.bin's drawing.
enum : int32_t {
    Patriarch = 0,
    Rotated30 = 1,
    Rotated45 = 2,
    Rotated90 = 3,
    FlippedGroup = 4,
    DeletedGroup = 6,
    Line = 8,
    PictureFill = 9,
    DeflatedPictureFill = 10,
    GradientFill = 11,
    DiamondLine = 12,
    MissingPictureFill = 13,
    AcrossGradientFill = 14,
    CentreGradientFill = 15,
};

class ShapePlaceTest : public EdrFixture {
  protected:
    // A drawing state over one picture, its style hook counting rules into
    // hooks (when given).
    EscherDrawing oneBlipDrawing(EscherBlip *blip, Hooks *hooks)
    {
        EscherDrawing drawing = {};
        drawing.context = ctx();
        if (hooks) {
            drawing.styleHook = countRules;
            drawing.user = hooks;
        }
        drawing.blips = blip;
        drawing.blipCount = drawing.blipCapacity = 1;
        return drawing;
    }
    // Places entry index of place.bin's drawing over rect into a fresh
    // document; *nodes describes the root's children.
    int place(int32_t index, ShapeRect rect, std::vector<std::string> *nodes, Hooks *hooks)
    {
        int result = -1;
        std::string bytes = drawingFixture("place.bin");
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            EscherDrawing *d = nullptr;
            EscherDrawingGroup *g = nullptr;
            ASSERT_EQ(Escher_openDrawingMemory(
                          ctx(), reinterpret_cast<const uint8_t *>(bytes.data()),
                          uint32_t(bytes.size()), &d, countRules, recordShape, nullptr, hooks),
                      Res_ok);
            EXPECT_EQ(Escher_readDrawingGroup(d, &g), Res_ok);
            if (g) {
                result = Shape_placeTree(doc, root, d, g, index, &rect, 0);
                nodes->clear();
                describe(root, nodes);
                Escher_drawingGroupFreeBlips(d, g);
            }
            Escher_drawingStateFree(d);
        });
        return result;
    }
};

TEST_F(ShapePlaceTest, RotationSwapsTheBoxFrom45To135Degrees)
{
    struct Case {
        int32_t index;
        uint32_t id;
        ShapeRect expected;
    };
    const Case cases[] = {
        {Rotated30, 1025, {0, 0, 200, 100}},
        {Rotated45, 1026, {50, -50, 100, 200}},
        {Rotated90, 1027, {50, -50, 100, 200}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        Hooks hooks;
        std::vector<std::string> nodes;
        ASSERT_EQ(place(c.index, {0, 0, 200, 100}, &nodes, &hooks), Res_ok);
        ASSERT_EQ(hooks.placed.size(), 1u);
        EXPECT_EQ(hooks.placed[0].id, c.id);
        const int32_t *r = hooks.placed[0].rect;
        EXPECT_EQ((ShapeRect{r[0], r[1], r[2], r[3]}).x, c.expected.x);
        EXPECT_EQ(r[1], c.expected.y);
        EXPECT_EQ(r[2], c.expected.w);
        EXPECT_EQ(r[3], c.expected.h);
        // A rotated leaf is drawn inside a group that carries its matrix.
        ASSERT_EQ(nodes.size(), 1u);
        EXPECT_EQ(nodes[0].rfind("group {data 134 {", 0), 0u) << nodes[0];
        char origin[48];
        // The outline's origin is the box's bottom-left corner (y grows
        // downward in the box, upward in the outline).
        snprintf(origin, sizeof origin, "data 74 (%d,%d); path", c.expected.x,
                 c.expected.y + c.expected.h);
        EXPECT_NE(nodes[0].find(origin), std::string::npos) << nodes[0];
    }
    // 90 degrees: the matrix is a quarter turn (no scale left on the axes).
    Hooks hooks;
    std::vector<std::string> nodes;
    ASSERT_EQ(place(Rotated90, {0, 0, 200, 100}, &nodes, &hooks), Res_ok);
    EXPECT_EQ(nodes[0].rfind("group {data 134 {0,-65536,65536,0}", 0), 0u) << nodes[0];
}

TEST_F(ShapePlaceTest, FlippedGroupMirrorsItsChild)
{
    Hooks hooks;
    std::vector<std::string> nodes;
    ASSERT_EQ(place(FlippedGroup, {0, 0, 400, 400}, &nodes, &hooks), Res_ok);
    // The child fills the left quarter of the group space: flipped, it
    // lies in the right quarter (x 300 to 400) with a negative width.
    ASSERT_EQ(hooks.placed.size(), 2u);
    EXPECT_EQ(hooks.placed[0].id, 1029u);
    EXPECT_EQ(std::vector<int32_t>(hooks.placed[0].rect, hooks.placed[0].rect + 4),
              (std::vector<int32_t>{400, 0, -100, 400}));
    EXPECT_EQ(hooks.placed[1].id, 1028u);
    EXPECT_EQ(std::vector<int32_t>(hooks.placed[1].rect, hooks.placed[1].rect + 4),
              (std::vector<int32_t>{400, 0, -400, 400}));
    // The child's outline is built mirrored, growing left from its
    // origin: the origin is the box's right edge, so that it stays inside.
    EXPECT_TRUE(has(nodes, "data 74 (400,400)"));
    EXPECT_TRUE(has(nodes, "path"));
}

TEST_F(ShapePlaceTest, DeletedShapeSkipsItsSubtree)
{
    Hooks hooks;
    std::vector<std::string> nodes;
    ASSERT_EQ(place(DeletedGroup, {0, 0, 400, 400}, &nodes, &hooks), Res_ok);
    EXPECT_TRUE(hooks.placed.empty());
    EXPECT_TRUE(nodes.empty());
    // Through the patriarch: every shape but the deleted group and its child.
    ASSERT_EQ(place(Patriarch, {0, 0, 400, 400}, &nodes, &hooks), Res_ok);
    std::vector<uint32_t> ids;
    for (const Placed &p : hooks.placed)
        ids.push_back(p.id);
    EXPECT_EQ(ids, (std::vector<uint32_t>{1025, 1026, 1027, 1029, 1028, 1032, 1033, 1034, 1035,
                                          1036, 1037, 1038, 1039, 1024}));
}

TEST_F(ShapePlaceTest, LineWidthZeroUsesTheDefaultAndArrowheadsFollowIt)
{
    Hooks hooks;
    std::vector<std::string> nodes;
    ASSERT_EQ(place(Line, {0, 0, 1000000, 0}, &nodes, &hooks), Res_ok);
    EXPECT_TRUE(has(nodes, "data 128 len=683")); // 0x2AB
    EXPECT_TRUE(has(nodes, "data 125 k199"));    // a line shape is filled by default
    // Start arrowhead: base 0x2AB + 0x555 = 0x800, length x 3, width x 3 / 2.
    EXPECT_TRUE(has(nodes, "data 130 k207"));
    EXPECT_TRUE(has(nodes, "data 133 len=6144"));
    EXPECT_TRUE(has(nodes, "data 132 len=3072"));
    EXPECT_EQ(nodes.back(), "data 131 k206"); // reset after the path
}

// The gradient's stops (in the order the fill builder gives for the
// fill's angle) and its direction are carried over as a stop list, with no
// solid colour: top to bottom for focus corner 0, left to right for corner
// 2, out from the box's corner to its centre for a centre fill.
TEST_F(ShapePlaceTest, GradientFillBecomesAStopListWithItsDirection)
{
    struct Case {
        int32_t index;
        const char *stops;
    } cases[] = {
        // Angle 0: the back colour (blue) at the top, the fill colour below.
        {GradientFill, "data 109 stops=2 #ff0000ff #ffff0000 mode 0 (32768,65536)-(32768,0)"},
        // A positive focus that is not near 50 swaps them.
        {AcrossGradientFill, "data 109 stops=2 #ff0000ff #ffff0000 mode 0 (32768,0)-(32768,65536)"},
        // Rectangles out from the centre, the back colour there.
        {CentreGradientFill,
         "data 109 stops=2 #ffff0000 #ff0000ff mode 2 (32768,32768)-(65536,65536)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.index);
        Hooks hooks;
        std::vector<std::string> nodes;
        ASSERT_EQ(place(c.index, {0, 0, 1000, 1000}, &nodes, &hooks), Res_ok);
        EXPECT_TRUE(has(nodes, "data 125 k200")); // gradient fill and line
        EXPECT_TRUE(has(nodes, c.stops)) << ::testing::PrintToString(nodes);
        EXPECT_FALSE(has(nodes, "data 29 #ff0000ff"));
    }
}

// The direction of each kind of gradient fill over a box twice as wide as
// high, from a gradient of the fill colour F (first) to the back colour B:
// the mode, the start and end points and the colour of each stop.
TEST_F(ShapePlaceTest, EachGradientFillTypeAngleAndFocusRunsItsWay)
{
    constexpr uint32_t F = 0xFF0000FFu, B = 0xFFFF0000u;
    constexpr int32_t H = 0x8000, O = 0x10000;
    struct Case {
        const char *name;
        uint32_t type;
        int32_t angle, focus, toRight, toBottom;
        uint32_t mode;
        int32_t start[2], end[2];
        std::vector<uint32_t> colours;
    } cases[] = {
        {"angle 0", 7, 0, 0, 0, 0, 0, {H, O}, {H, 0}, {F, B}},
        {"angle -180 swaps back", 7, -180, 0, 0, 0, 0, {H, O}, {H, 0}, {F, B}},
        {"angle -90", 7, -90, 0, 0, 0, 0, {O, H}, {0, H}, {F, B}},
        {"angle -270", 7, -270, 0, 0, 0, 0, {0, H}, {O, H}, {F, B}},
        {"angle 90", 7, 90, 0, 0, 0, 0, {O, H}, {0, H}, {F, B}},
        {"type 4 like type 7", 4, 0, 0, 0, 0, 0, {H, O}, {H, 0}, {F, B}},
        {"focus 100", 7, 0, 100, 0, 0, 0, {H, 0}, {H, O}, {F, B}},
        {"focus -100", 7, 0, -100, 0, 0, 0, {H, O}, {H, 0}, {F, B}},
        {"angle -45 spans the turned box",
         7,
         -45,
         0,
         0,
         0,
         0,
         {57344, -16384},
         {8192, 81920},
         {F, B}},
        {"axial -50", 7, 0, -50, 0, 0, 0, {H, O}, {H, 0}, {B, F, B}},
        {"axial -50 at -180", 7, -180, -50, 0, 0, 0, {H, 0}, {H, O}, {F, B, F}},
        {"axial 50", 7, 0, 50, 0, 0, 0, {H, O}, {H, 0}, {F, B, F}},
        {"type 6 from the centre", 6, 0, 0, 0, 0, 2, {H, H}, {O, O}, {B, F}},
        {"type 5 from the top left", 5, 0, 0, 0x8000, 0x8000, 2, {0, 0}, {O, O}, {F, B}},
        {"type 5 from the top right", 5, 0, 0, O, 0, 2, {O, 0}, {0, O}, {F, B}},
        {"type 5 from the bottom right", 5, 0, 0, O, O, 2, {O, O}, {0, 0}, {F, B}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Gradient *g = nullptr;
        ASSERT_EQ(Gradient_create(&g, 2), Res_ok);
        ASSERT_EQ(Gradient_setStop(g, 0, StopEntry{0, F}), Res_ok);
        ASSERT_EQ(Gradient_setStop(g, 1, StopEntry{O, B}), Res_ok);
        ShapeFill fill{};
        fill.type = c.type;
        fill.angleRaw = c.angle * 65536;
        fill.focus = c.focus;
        fill.toRight = c.toRight;
        fill.toBottom = c.toBottom;
        ASSERT_EQ(Shape_gradientDirection(&fill, 2000, 1000, &g), Res_ok);
        EXPECT_EQ(g->mode, c.mode);
        EXPECT_EQ(g->start[0], c.start[0]);
        EXPECT_EQ(g->start[1], c.start[1]);
        EXPECT_EQ(g->end[0], c.end[0]);
        EXPECT_EQ(g->end[1], c.end[1]);
        ASSERT_EQ(size_t(g->count), c.colours.size());
        for (int32_t i = 0; i < g->count; i++) {
            EXPECT_EQ(g->stops[i].value, c.colours[size_t(i)]) << i;
            EXPECT_EQ(g->stops[i].position, i * O / (g->count - 1)) << i;
        }
        Gradient_free(g);
    }
}

// An 8 x 8 bitmap of one bit a pixel, rows given from the top: palette
// entry 0 then 1 (0xRRGGBB), stored bottom-up unless topDown.
std::string patternDib(const uint8_t rows[8], uint32_t colour0, uint32_t colour1,
                       bool topDown = false, int32_t width = 8, uint16_t bits = 1)
{
    std::string d(40 + 8 + 8 * 4, '\0');
    auto put = [&](size_t at, uint32_t v, int n) {
        for (int i = 0; i < n; i++)
            d[at + size_t(i)] = char(uint8_t(v >> (8 * i)));
    };
    put(0, 40, 4);
    put(4, uint32_t(width), 4);
    put(8, topDown ? uint32_t(-8) : 8u, 4);
    put(12, 1, 2);
    put(14, bits, 2);
    put(40, colour0, 4); // little-endian 0xRRGGBB is blue, green, red
    put(44, colour1, 4);
    for (int r = 0; r < 8; r++)
        d[48 + 4 * size_t(topDown ? r : 7 - r)] = char(rows[r]);
    return d;
}

// A pattern fill's tile: the pixels whose palette colour is black show the
// back colour, the others the fill colour, rows from the top whichever way
// the bitmap is stored; any other picture is not a tile.
TEST_F(ShapePlaceTest, PatternTilesMarkThePixelsOfTheFillColour)
{
    const uint8_t rows[8] = {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81};
    uint8_t inverted[8];
    for (int r = 0; r < 8; r++)
        inverted[r] = uint8_t(~rows[r]);
    struct Case {
        const char *name;
        std::string dib;
        bool tile;
        const uint8_t *expect;
    } cases[] = {
        {"black and white", patternDib(rows, 0x000000, 0xFFFFFF), true, rows},
        {"white and black", patternDib(rows, 0xFFFFFF, 0x000000), true, inverted},
        {"blue and black", patternDib(rows, 0x0000FF, 0x000000), true, inverted},
        {"stored top-down", patternDib(rows, 0x000000, 0xC0C0C0, true), true, rows},
        {"16 pixels wide", patternDib(rows, 0, 0xFFFFFF, false, 16), false, nullptr},
        {"4 bits a pixel", patternDib(rows, 0, 0xFFFFFF, false, 8, 4), false, nullptr},
        {"cut short", patternDib(rows, 0, 0xFFFFFF).substr(0, 60), false, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string rec = dibBlipRecord(c.dib);
        EscherBlip blip = dibBlipOver(rec);
        EscherDrawing drawing = oneBlipDrawing(&blip, nullptr);
        uint8_t tile[8] = {};
        EXPECT_EQ(Shape_patternTile(&drawing, 1, tile), c.tile);
        for (int r = 0; c.tile && r < 8; r++)
            EXPECT_EQ(tile[r], c.expect[r]) << r;
        EXPECT_FALSE(Shape_patternTile(&drawing, 2, tile));
        if (blip.data && !blip.image)
            Mem_free(blip.data);
    }
}

// A rectangle with a pattern fill paints its tile's picture inside a clip
// to its outline and then draws the outline alone; a pattern picture that
// is not a tile leaves the plain fill.
TEST_F(ShapePlaceTest, PatternFillsPaintTheirTileInsideTheOutline)
{
    const uint8_t rows[8] = {0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55};
    for (bool tile : {true, false}) {
        SCOPED_TRACE(tile);
        const std::string rec = dibBlipRecord(patternDib(rows, 0, 0xFFFFFF, false, tile ? 8 : 16));
        // Fill type 1, fill colour red, back colour blue, picture 1.
        const uint8_t props[] = {0x80, 0x01, 1, 0, 0,    0, 0x81, 0x01, 0xFF, 0, 0, 0,
                                 0x83, 0x01, 0, 0, 0xFF, 0, 0x86, 0x41, 1,    0, 0, 0};
        EscherPropSet *set = Escher_propParse(props, sizeof props, 4);
        ASSERT_NE(set, nullptr);
        run([&] {
            // The pattern's picture is a BMP file read by the engine's decoder.
            ASSERT_EQ(ImageService_acquire(ctx(), nullptr, ImageStore_noWorkers, Pixel_format565),
                      Res_ok);
            auto *bmp = static_cast<ImageCodec *>(Mem_calloc(1, sizeof(ImageCodec)));
            ASSERT_NE(bmp, nullptr);
            bmp->recognise = Bmp_recognise;
            bmp->readHeader = Bmp_readHeader;
            bmp->decode = Bmp_decode;
            bmp->typeId = [] { return int32_t(Bmp_typeId); };
            ASSERT_EQ(Plugin_register(ctx(), bmp), Res_ok);
        });
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            Hooks hooks;
            EscherBlip blip = dibBlipOver(rec);
            EscherDrawing drawing = oneBlipDrawing(&blip, &hooks);
            EscherShape shape{};
            shape.shapeType = 1;
            shape.props = set;
            ASSERT_EQ(Shape_draw(&drawing, doc, root, &shape, 6830, 0, 68300, 13660), Res_ok);
            std::vector<std::string> nodes;
            describe(root, &nodes);
            const std::string all = ::testing::PrintToString(nodes);
            EXPECT_EQ(has(nodes, "data 136 k13"), tile) << all; // the clip, even-odd
            EXPECT_EQ(has(nodes, "data 136 k208"), tile) << all;
            EXPECT_EQ(has(nodes, "data 74 (6830,0)"), tile) << all; // from the box's top left
            EXPECT_EQ(has(nodes, "data 125 k198"), tile) << all;    // the outline alone
            EXPECT_EQ(has(nodes, "data 125 k199"), !tile) << all;   // filled and outlined
            EXPECT_EQ(has(nodes, "data 29 #ff0000ff"), !tile) << all;
            // The picture: the tile repeated over the box, 1/96 inch a pixel.
            const Edr_ImageNode *image = nullptr;
            for (Edr_Node *a = Edr_Node_firstChild(root); a; a = Edr_Node_nextSibling(a))
                if (Edr_Node_type(a) == Edr_NodeType_group && Edr_Node_firstChild(a) &&
                    Edr_Node_firstChild(Edr_Node_firstChild(a)))
                    image = Edr_Node_imagePayload(Edr_Node_firstChild(Edr_Node_firstChild(a)));
            ASSERT_EQ(image != nullptr, tile) << all;
            if (image) {
                int32_t info[6] = {};
                ASSERT_EQ(Image_getDocImageInfo(image->image, info, nullptr, nullptr), Res_ok);
                EXPECT_EQ(info[0], 100);
                EXPECT_EQ(info[1], 20);
            }
            if (blip.data && !blip.image)
                Mem_free(blip.data);
        });
        run([&] { ImageService_shutdown(ctx()); });
        Escher_propFree(set);
    }
}

TEST_F(ShapePlaceTest, DiamondStartDrawsNoArrowhead)
{
    Hooks hooks;
    std::vector<std::string> nodes;
    ASSERT_EQ(place(DiamondLine, {0, 0, 100000, 0}, &nodes, &hooks), Res_ok);
    EXPECT_TRUE(has(nodes, "data 128 len=910")); // 12700 EMU = 1 point
    EXPECT_FALSE(has(nodes, "data 130 k207"));
    for (const std::string &n : nodes)
        EXPECT_TRUE(n.rfind("data 132 ", 0) != 0 && n.rfind("data 133 ", 0) != 0) << n;
}

TEST_F(ShapePlaceTest, PictureFillWithoutLineDrawsOnlyThePicture)
{
    for (int32_t index : {PictureFill, DeflatedPictureFill}) {
        SCOPED_TRACE(index);
        Hooks hooks;
        std::vector<std::string> nodes;
        ASSERT_EQ(place(index, {10, 20, 300, 200}, &nodes, &hooks), Res_ok);
        // The metafile's group and nothing of the shape's own outline.
        ASSERT_EQ(nodes.size(), 1u);
        EXPECT_EQ(nodes[0].rfind("group {", 0), 0u);
        EXPECT_NE(nodes[0].find("node 9"), std::string::npos) << nodes[0]; // the played rectangle
        ASSERT_EQ(hooks.placed.size(), 1u);
    }
}

TEST_F(ShapePlaceTest, PlacePictureTakesOnlyStoredPictures)
{
    std::string bytes = drawingFixture("place.bin");
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Hooks hooks;
        EscherDrawing *d = nullptr;
        EscherDrawingGroup *g = nullptr;
        ASSERT_EQ(Escher_openDrawingMemory(ctx(), reinterpret_cast<const uint8_t *>(bytes.data()),
                                           uint32_t(bytes.size()), &d, countRules, recordShape,
                                           nullptr, &hooks),
                  Res_ok);
        ASSERT_EQ(Escher_readDrawingGroup(d, &g), Res_ok);
        ASSERT_GE(d->blipCount, 2u);
        // Indexes are 1-based: 0 and one past the store place nothing and
        // are not errors; 1 (a stored metafile) and 2 (its deflated twin)
        // each add one group holding the played picture.
        struct Case {
            uint32_t index;
            size_t added;
        };
        const Case cases[] = {{0, 0}, {d->blipCount + 1, 0}, {0xFFFFFFFFu, 0}, {1, 1}, {2, 1}};
        for (const Case &c : cases) {
            SCOPED_TRACE(c.index);
            std::vector<std::string> before;
            describe(root, &before);
            EXPECT_EQ(Shape_placePicture(d, doc, root, c.index, 10, 20, 300, 200, 255), Res_ok);
            std::vector<std::string> after;
            describe(root, &after);
            ASSERT_EQ(after.size(), before.size() + c.added);
            if (c.added) {
                EXPECT_NE(after.back().find("node 9"), std::string::npos) << after.back();
            }
        }
        Escher_drawingGroupFreeBlips(d, g);
        Escher_drawingStateFree(d);
    });
}

TEST_F(ShapePlaceTest, DeepGroupNestingEndsWithTheStackGuard)
{
    // Each group holds the next one level deeper, far deeper than the stack
    // allows (the record reader cannot make this; a caller's table can).
    const uint32_t depth = 100000;
    std::vector<EscherShape> shapes(depth);
    for (uint32_t i = 0; i < depth; i++) {
        shapes[i].flags = EscherFsp_group;
        shapes[i].level = int32_t(i);
        shapes[i].anchorWidth = shapes[i].anchorHeight = 0x10000;
    }
    EscherDrawingGroup group = {};
    group.shapes = shapes.data();
    group.count = group.capacity = depth;
    Hooks hooks;
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        EscherDrawing drawing = {};
        drawing.context = ctx();
        drawing.shapeHook = recordShape;
        drawing.styleHook = countRules;
        drawing.user = &hooks;
        const ShapeRect rect = {0, 0, 1000, 1000};
        EXPECT_EQ(Shape_placeTree(doc, root, &drawing, &group, 0, &rect, 0), Res_stackExhausted);
    });
    EXPECT_TRUE(hooks.placed.empty());
}

TEST_F(ShapePlaceTest, NestedGroupsPlaceEachShapeOnceAfterTheirSubtrees)
{
    // A chain of groups, each inside the one before, with many shapes
    // inside the innermost; then, inside the innermost, a deleted group
    // with a child and an entry two levels deeper than any group; then a
    // shape beside the second group and one at the top level again.
    const int32_t depth = 200, leaves = 300;
    std::vector<EscherShape> shapes;
    auto add = [&](int32_t level, uint32_t flags, uint32_t id) {
        EscherShape s = {};
        s.flags = flags;
        s.level = level;
        s.shapeId = id;
        s.shapeType = 100; // drawn as nothing: only the hook shows it
        s.anchorWidth = s.anchorHeight = 0x10000;
        shapes.push_back(s);
    };
    for (int32_t k = 0; k < depth; k++)
        add(k, EscherFsp_group, 1000 + uint32_t(k));
    for (int32_t k = 0; k < leaves; k++)
        add(depth, 0, 5000 + uint32_t(k));
    add(depth, EscherFsp_group | EscherFsp_deleted, 9000);
    add(depth + 1, 0, 9001);
    add(depth + 1, 0, 9002);
    add(1, 0, 9100);
    add(0, 0, 9200);
    EscherDrawingGroup group = {};
    group.shapes = shapes.data();
    group.count = group.capacity = uint32_t(shapes.size());
    Hooks hooks;
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        EscherDrawing drawing = {};
        drawing.context = ctx();
        drawing.shapeHook = recordShape;
        drawing.styleHook = countRules;
        drawing.user = &hooks;
        const ShapeRect rect = {0, 0, 1000, 1000};
        EXPECT_EQ(Shape_placeTree(doc, root, &drawing, &group, 0, &rect, 0), Res_ok);
    });
    // The innermost shapes, then each group after its subtree from the
    // innermost out, the shape beside the second group before the first
    // group closes; the top-level shape after is not in the first group.
    std::vector<uint32_t> expected;
    for (int32_t k = 0; k < leaves; k++)
        expected.push_back(5000 + uint32_t(k));
    for (int32_t k = depth - 1; k >= 1; k--)
        expected.push_back(1000 + uint32_t(k));
    expected.push_back(9100);
    expected.push_back(1000);
    std::vector<uint32_t> ids;
    for (const Placed &p : hooks.placed) {
        ids.push_back(p.id);
        EXPECT_EQ(std::vector<int32_t>(p.rect, p.rect + 4),
                  (std::vector<int32_t>{0, 0, 1000, 1000}))
            << p.id;
    }
    EXPECT_EQ(ids, expected);
}

TEST_F(ShapePlaceTest, PictureFillWithoutPictureDrawsTheFill)
{
    Hooks hooks;
    std::vector<std::string> nodes;
    ASSERT_EQ(place(MissingPictureFill, {0, 0, 300, 200}, &nodes, &hooks), Res_ok);
    EXPECT_EQ(nodes, (std::vector<std::string>{"data 126 k202", "data 129 k205", "data 125 k196",
                                               "data 29 #ffffffff", "data 74 (0,200)", "path"}));
}

TEST_F(ShapePlaceTest, TrimForArrowsMovesTheEndsAlongTheirSegments)
{
    struct Case {
        int32_t start, end;
        int32_t expected[4]; // first point, last point
    };
    const Case cases[] = {
        {1000, 0, {1000, 0, 10000, 0}},
        {0, 2500, {0, 0, 7500, 0}},
        {1000, 1000, {1000, 0, 9000, 0}},
        // Longer than the segment: pulled in by halving until under 1001.
        {20000, 0, {625, 0, 10000, 0}},
    };
    run([&] {
        for (const Case &c : cases) {
            Path *p = nullptr;
            ASSERT_EQ(Path_create(&p, 0x10000), Res_ok);
            ASSERT_EQ(Path_moveTo(p, 0, 0), Res_ok);
            ASSERT_EQ(Path_lineTo(p, 10000, 0), Res_ok);
            EXPECT_EQ(Path_trimForArrows(p, c.start, c.end), Res_ok);
            EXPECT_EQ(p->buffer[1], c.expected[0]);
            EXPECT_EQ(p->buffer[2], c.expected[1]);
            EXPECT_EQ(p->write[-2], c.expected[2]);
            EXPECT_EQ(p->write[-1], c.expected[3]);
            Path_destroy(p);
        }
    });
}

// A piece of its own (the cloud callout's thought bubbles) is painted with
// the shape's fill and line as they are, where a shade sub-path scales the
// fill by its factor.
TEST_F(ShapePlaceTest, OwnPiecesTakeTheShapesFillAsItIs)
{
    const uint8_t fill[4] = {0x12, 0x34, 0x56, 0xFF};
    const int32_t noArrows[2] = {0, 0};
    auto emit = [&](uint32_t kind, uint32_t value) {
        std::vector<std::string> nodes;
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            ShadePath *list = nullptr;
            Path *path = Shape_addShadePath(&list, kind, value);
            ASSERT_NE(path, nullptr);
            ASSERT_EQ(Path_moveTo(path, 0, 0), Res_ok);
            ASSERT_EQ(Path_lineTo(path, 100, 0), Res_ok);
            ASSERT_EQ(Path_lineTo(path, 100, 100), Res_ok);
            ASSERT_EQ(
                Shape_emitShadePaths(list, nullptr, doc, root, fill, ShapePaint_fillLine, noArrows),
                Res_ok);
            describe(root, &nodes);
        });
        return nodes;
    };
    std::vector<std::string> own = emit(ShadePath_own, 0xFFFFFFFFu);
    std::vector<std::string> unscaled = emit(ShadePath_shade, 0x10000);
    std::vector<std::string> darker = emit(ShadePath_shade, 0x8000);
    ASSERT_EQ(own.size(), 3u) << ::testing::PrintToString(own);
    EXPECT_EQ(own[0], "data 125 k199");
    EXPECT_EQ(own[1], unscaled.back() == "path" ? unscaled[unscaled.size() - 2] : "");
    EXPECT_NE(own[1], darker[darker.size() - 2]);
    EXPECT_EQ(own[2], "path");
}

TEST_F(ShapePlaceTest, UnreadableBitmapPictureIsLeftOutWithoutEndingTheDrawing)
{
    // DIB blip records (header, UID, tag byte, bitmap) whose bitmap cannot
    // be read: one too short for any header, one with a header size no
    // bitmap has. Each places nothing and is not an error, so the shapes
    // after it are still drawn.
    std::string tooShort(20, '\x01');
    std::string badHeader(60, '\0');
    badHeader[0] = 7;
    for (const std::string &dib : {tooShort, badHeader}) {
        const std::string rec = dibBlipRecord(dib);
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            Hooks hooks;
            EscherBlip blip = dibBlipOver(rec);
            EscherDrawing drawing = oneBlipDrawing(&blip, &hooks);
            EXPECT_EQ(Shape_placePicture(&drawing, doc, root, 1, 10, 20, 300, 200, 255), Res_ok);
            std::vector<std::string> nodes;
            describe(root, &nodes);
            EXPECT_TRUE(nodes.empty());
            if (blip.data && !blip.image)
                Mem_free(blip.data);
        });
    }
}

TEST_F(ShapePlaceTest, DamagedCompressedMetafileIsLeftOutWithoutEndingTheDrawing)
{
    // A compressed metafile entry: the 34-byte header (uncompressed size at
    // 0, bounds at 4-16, compression byte 32 = 0 for deflate), then bytes
    // that are no deflate stream. A size beyond anything 12 bytes could
    // inflate to, and a plausible one, each place nothing and are not an
    // error, so the shapes after it are still drawn.
    for (uint32_t size : {0xFFFFFFF0u, 64u}) {
        SCOPED_TRACE(size);
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            const uint32_t length = 34 + 12;
            auto *data = static_cast<uint8_t *>(Mem_calloc(length, 1));
            ASSERT_NE(data, nullptr);
            for (int i = 0; i < 4; i++)
                data[i] = uint8_t(size >> (8 * i));
            data[12] = 100; // right
            data[16] = 100; // bottom
            for (uint32_t i = 34; i < length; i++)
                data[i] = 0xFF; // a reserved block type
            EscherBlip blip{};
            blip.blipType = 3; // WMF
            blip.kind = Escher_blipKind(blip.blipType);
            blip.size = length;
            blip.data = data;
            blip.dataLength = length;
            EscherSource_initMemory(&blip.source, data, length);
            Hooks hooks;
            EscherDrawing drawing = oneBlipDrawing(&blip, &hooks);
            EXPECT_EQ(Shape_placePicture(&drawing, doc, root, 1, 10, 20, 300, 200, 255), Res_ok);
            std::vector<std::string> nodes;
            describe(root, &nodes);
            EXPECT_TRUE(nodes.empty());
            Mem_free(data);
        });
    }
}

TEST_F(ShapePlaceTest, CroppedMetafileOfAFlippedBoxFarOutClipsAtTheRangesEnd)
{
    // A picture frame showing a cropped metafile, its box flipped both ways
    // and reaching from far left past the coordinate range's end: the
    // clip's left and top edges are held at the range's end instead of
    // wrapping round to the far side.
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        const uint32_t length = 34 + 8;
        auto *data = static_cast<uint8_t *>(Mem_calloc(length, 1));
        ASSERT_NE(data, nullptr);
        data[12] = 100;  // right
        data[16] = 100;  // bottom
        data[32] = 0xFE; // not compressed
        EscherBlip blip{};
        blip.blipType = 3; // WMF
        blip.kind = Escher_blipKind(blip.blipType);
        blip.size = length;
        blip.data = data;
        blip.dataLength = length;
        EscherSource_initMemory(&blip.source, data, length);
        Hooks hooks;
        EscherDrawing drawing = oneBlipDrawing(&blip, &hooks);
        EscherProp props[2] = {{256, 0, 0x4000, nullptr},
                               {260, 0, 1, nullptr}}; // crop top, picture
        EscherPropSet set = {2, props};
        EscherShape shape{};
        shape.shapeType = 75;
        shape.props = &set;
        const int32_t far = -2000000000;
        EXPECT_EQ(Shape_draw(&drawing, doc, root, &shape, far, far, far, far), Res_ok);
        const ClipPath *clip = nullptr;
        for (Edr_Node *n = Edr_Node_firstChild(root); n && !clip; n = Edr_Node_nextSibling(n))
            if (Edr_Node_type(n) == Edr_NodeType_data) {
                int evenOdd = 0;
                clip = ClipPath_fromValue(static_cast<const Prop *>(Edr_Node_payloadOrNull(n)),
                                          &evenOdd);
            }
        ASSERT_NE(clip, nullptr);
        // The first point: the box's left edge and its bottom (y upward).
        EXPECT_EQ(clip->path->buffer[1], INT32_MIN);
        // The top held at the other end (y upward), the bottom the box's
        // height below it.
        EXPECT_EQ(clip->path->buffer[2], int32_t(int64_t(INT32_MAX) + 1 + far));
        Mem_free(data);
    });
}

} // namespace

namespace {

TEST_F(ShapePlaceTest, TextShapesDrawOneOutlineAGlyphInsideTheirBox)
{
    // The text of a text shape becomes one path node a glyph with an
    // outline (not the space), up to the first line end; an empty text, an
    // empty box or no text at all draws nothing.
    struct Case {
        const char16_t *text;
        int32_t w, h;
        size_t paths;
    } cases[] = {
        {u"AB C", 2 * 0x10000, 0x10000, 3}, {u"AB\rCD", 2 * 0x10000, 0x10000, 2},
        {u"", 2 * 0x10000, 0x10000, 0},     {u"AB", 0, 0x10000, 0},
        {nullptr, 2 * 0x10000, 0x10000, 0},
    };
    for (const Case &c : cases) {
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            ASSERT_EQ(Shape_textPathGlyphs(doc, root, c.text, nullptr, c.w, c.h), Res_ok);
            std::vector<std::string> nodes;
            describe(root, &nodes);
            size_t paths = 0;
            for (const std::string &n : nodes)
                paths += n == "path";
            EXPECT_EQ(paths, c.paths) << (c.text ? c.text[0] : 0) << " " << c.w;
        });
    }
}

} // namespace

TEST_F(ShapePlaceTest, RotatedBoxAtTheEdgeOfTheRangeStaysOnItsSide)
{
    // Swapping width and height about the centre moves the box by half
    // their difference; near the range's edge it stays there instead of
    // wrapping round to the far side.
    Hooks hooks;
    std::vector<std::string> nodes;
    ASSERT_EQ(place(Rotated90, {INT32_MAX - 10, INT32_MIN + 10, 2000, 0}, &nodes, &hooks), Res_ok);
    ASSERT_EQ(hooks.placed.size(), 1u);
    EXPECT_EQ(hooks.placed[0].rect[0], INT32_MAX);
    EXPECT_EQ(hooks.placed[0].rect[1], -INT32_MAX);
    EXPECT_EQ(hooks.placed[0].rect[2], 0);
    EXPECT_EQ(hooks.placed[0].rect[3], 2000);
}

namespace {

// Where a ray from (px, py) toward +x crosses the outline of path (each
// subpath closed, curves flattened): the crossing count and the winding
// number.
void rayCrossings(const Path *path, double px, double py, int *crossings, int *winding)
{
    *crossings = *winding = 0;
    const int32_t *w = Path_buffer(path), *end = w + Path_wordCount(path);
    double cx = 0, cy = 0, sx = 0, sy = 0;
    bool open = false;
    auto edge = [&](double x0, double y0, double x1, double y1) {
        if ((y0 <= py) == (y1 <= py))
            return;
        if (x0 + (py - y0) * (x1 - x0) / (y1 - y0) > px) {
            ++*crossings;
            *winding += y1 > y0 ? 1 : -1;
        }
    };
    auto lineTo = [&](double x, double y) {
        edge(cx, cy, x, y);
        cx = x;
        cy = y;
    };
    auto close = [&]() {
        if (open)
            lineTo(sx, sy);
        open = false;
    };
    while (w < end) {
        const uint32_t op = uint32_t(*w) & 15, n = uint32_t(*w) & 3;
        const int32_t *p = w + 1;
        if (op == 9) {
            close();
            cx = sx = p[0];
            cy = sy = p[1];
            open = true;
        } else if (op == 5 || op == 1) {
            lineTo(p[0], p[1]);
        } else if (op == 7) {
            const double x0 = cx, y0 = cy;
            for (int k = 1; k <= 64; k++) {
                const double t = k / 64.0, u = 1 - t;
                lineTo(u * u * u * x0 + 3 * u * u * t * p[0] + 3 * u * t * t * p[2] +
                           t * t * t * p[4],
                       u * u * u * y0 + 3 * u * u * t * p[1] + 3 * u * t * t * p[3] +
                           t * t * t * p[5]);
            }
        } else if (op == 4) {
            close();
        }
        w = p + 2 * n;
    }
    close();
}

} // namespace

TEST_F(ShapePlaceTest, OutlinesAreFilledWhereTheyCoverTheirBox)
{
    // Points as fractions of the box, y up. The drums' end caps overlap the
    // ends of their bodies and stay filled there, as does the
    // multidocument's front page where the pages behind close across it;
    // the donut's hole and the no-smoking sign's halves stay open.
    const struct {
        uint32_t type;
        double x, y;
        bool inside;
    } cases[] = {
        {1, 0.5, 0.5, true},       {132, 0.5, 0.75, true}, {132, 0.5, 0.9, true},
        {132, 0.5, 0.4, true},     {133, 0.75, 0.5, true}, {133, 0.9, 0.5, true},
        {133, 0.4, 0.5, true},     {23, 0.5, 0.5, false},  {23, 0.1, 0.5, true},
        {57, 0.659, 0.659, false}, {57, 0.5, 0.5, true},   {57, 0.05, 0.5, true},
        {115, 0.6, 0.5, true},     {115, 0.6, 0.7, true},  {115, 0.9, 0.6, true},
        {115, 0.95, 0.2, false},
    };
    const int32_t size = 2160000;
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " at " << c.x << "," << c.y);
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            EscherDrawing drawing = {};
            drawing.context = ctx();
            EscherShape shape = {};
            shape.shapeType = c.type;
            ASSERT_EQ(Shape_draw(&drawing, doc, root, &shape, 0, 0, size, size), Res_ok);
            int rule = -1;
            Path *outline = nullptr;
            for (Edr_Node *n = Edr_Node_firstChild(root); n; n = Edr_Node_nextSibling(n)) {
                if (Edr_Node_type(n) == Edr_NodeType_data) {
                    const Prop *p = static_cast<const Prop *>(Edr_Node_payloadOrNull(n));
                    if (p->id == 126)
                        rule = int(p->type);
                } else if (Edr_Node_type(n) == Edr_NodeType_path && !outline) {
                    ASSERT_EQ(Path_create(&outline, 0x10000), Res_ok);
                    const Matrix identity = {0x10000, 0, 0, 0x10000, 0, 0};
                    ASSERT_EQ(Path_copyTransformed(outline,
                                                   static_cast<Path *>(Edr_Node_payloadOrNull(n)),
                                                   &identity),
                              Res_ok);
                }
            }
            ASSERT_NE(outline, nullptr);
            int crossings, winding;
            rayCrossings(outline, c.x * size, c.y * size, &crossings, &winding);
            Path_destroy(outline);
            ASSERT_TRUE(rule == ShapeFill_nonZero || rule == ShapeFill_evenOdd) << rule;
            const bool inside = rule == ShapeFill_nonZero ? winding != 0 : (crossings & 1) != 0;
            EXPECT_EQ(inside, c.inside) << "rule " << rule << " winding " << winding;
        });
    }
}
