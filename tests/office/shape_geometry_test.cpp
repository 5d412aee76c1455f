// Shape geometry: the telling preset outlines worked out by hand (the
// triangle, the rounded rectangle's 0.4477 control distance, the block
// arrows with and without adjusts, the ellipse table, the 5-point star),
// flips that mirror every outline, the stars, types without an outline,
// custom geometry (segment kinds in the top 3 bits, long paths, 32-bit
// vertices, the end entry), path mapping from the 21600 space, mirrored
// arcs, shade sub-paths and running out of memory.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>
#include <vector>

#include "core/geom/rect.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "graphics/path.h"
#include "office/shape/geometry.h"
#include "tests/support/heap_fixture.h"

namespace {

// One decoded path element: the op word's low four bits and the coordinates that follow it. The
// defaulted equality lets whole outlines be compared with EXPECT_EQ.
struct Element {
    uint32_t op;
    std::vector<int32_t> pts;
    bool operator==(const Element &) const = default;
};

// Walks the path's raw word buffer. Each element is a header word followed by 2n coordinate words,
// where n is the header's low two bits. A cubic therefore carries 6 words and a close carries 0.
std::vector<Element> elementsOf(const Path *p)
{
    std::vector<Element> out;
    const int32_t *w = Path_buffer(p), *end = w + Path_wordCount(p);
    while (w < end) {
        // The point count sits in the low two bits. The op is kept as the low four bits, count
        // included, and is compared with the Path_op constants as they are.
        uint32_t n = uint32_t(*w) & 3;
        out.push_back({uint32_t(*w) & 15, std::vector<int32_t>(w + 1, w + 1 + 2 * n)});
        // Steps past the header and its n x/y pairs to the next header.
        w += 1 + 2 * n;
    }
    return out;
}

// Short builders for expected elements, so a test can spell out an outline as M, L, B and Z.
Element M(int32_t x, int32_t y)
{
    return {Path_opMove, {x, y}};
}
Element L(int32_t x, int32_t y)
{
    return {Path_opLine, {x, y}};
}
Element B(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f)
{
    return {Path_opCubic, {a, b, c, d, e, f}};
}
Element Z()
{
    return {Path_opClose, {}};
}

// A property set of simple values and arrays, as the accessor sees it.
struct FakeProps {
    // Simple properties by id; a missing id makes the builder use its default.
    std::map<uint32_t, uint32_t> values;
    // Array properties as raw little-endian bytes, exactly as the builder will read them.
    std::map<uint32_t, std::vector<uint8_t>> arrays;
    // Bytes per element of each array. Every helper below records this together with the bytes.
    std::map<uint32_t, int32_t> sizes;

    // Answers 1 and writes the value if the id is present. Otherwise it answers 0 and leaves *out
    // untouched.
    static int value(const void *set, uint32_t id, uint32_t *out)
    {
        const FakeProps *p = static_cast<const FakeProps *>(set);
        auto it = p->values.find(id);
        if (it == p->values.end())
            return 0;
        *out = it->second;
        return 1;
    }
    static int array(const void *set, uint32_t id, ShapeArray *out)
    {
        const FakeProps *p = static_cast<const FakeProps *>(set);
        auto it = p->arrays.find(id);
        if (it == p->arrays.end())
            return 0;
        // The element count is the byte length divided by the element size. The data pointer
        // points into the stored vector, so it stays valid only while this FakeProps is unchanged.
        int32_t size = p->sizes.at(id);
        *out = ShapeArray{int32_t(it->second.size() / size_t(size)), size, it->second.data()};
        return 1;
    }
    // Appends each vertex as two little-endian 16-bit words, 4 bytes per vertex. For example,
    // 21600 = 0x5460 is stored as 0x60, 0x54.
    void vertices16(const std::vector<std::pair<uint16_t, uint16_t>> &v)
    {
        std::vector<uint8_t> &b = arrays[ShapeProp_vertices];
        for (auto [x, y] : v)
            b.insert(b.end(), {uint8_t(x), uint8_t(x >> 8), uint8_t(y), uint8_t(y >> 8)});
        sizes[ShapeProp_vertices] = 4;
    }
    // Appends each coordinate as a little-endian 32-bit word, 8 bytes per vertex. A negative value
    // such as -100000 keeps its two's-complement bits through the uint32_t cast.
    void vertices32(const std::vector<std::pair<int32_t, int32_t>> &v)
    {
        std::vector<uint8_t> &b = arrays[ShapeProp_vertices];
        for (auto [x, y] : v)
            for (uint32_t w : {uint32_t(x), uint32_t(y)})
                b.insert(b.end(),
                         {uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24)});
        sizes[ShapeProp_vertices] = 8;
    }
    // Appends 16-bit segment entries. The tests below read their top 3 bits as the kind and the
    // low 13 bits as the count.
    void segments(const std::vector<uint16_t> &s)
    {
        std::vector<uint8_t> &b = arrays[ShapeProp_segments];
        for (uint16_t e : s)
            b.insert(b.end(), {uint8_t(e), uint8_t(e >> 8)});
        sizes[ShapeProp_segments] = 2;
    }
};

// Every path and the shade list made in a test are freed in TearDown before the base class runs
// its leak check. If the base ran first, these would be reported as leaks.
class ShapeGeometryTest : public LeakCheckedHeapTest<> {
  protected:
    void TearDown() override
    {
        for (Path *p : paths)
            Path_destroy(p);
        ShadePathList_free(shades);
        LeakCheckedHeapTest<>::TearDown();
    }
    // Records each path it makes, so TearDown frees it even when an ASSERT ends the test early.
    Path *make()
    {
        Path *p = nullptr;
        EXPECT_EQ(Path_create(&p, 0x10000), Res_ok);
        paths.push_back(p);
        return p;
    }
    // A null props falls back to the fixture's empty set, so every lookup misses and the builder
    // uses its defaults.
    ShapeGeom shape(uint32_t type, const FakeProps *props = nullptr, uint32_t flags = 0)
    {
        return ShapeGeom{type, flags, {props ? props : &empty, FakeProps::value, FakeProps::array}};
    }
    // Builds into a fresh path with a null context and returns the decoded elements. If the build
    // fails, the failure is recorded, but whatever the path holds is still returned.
    std::vector<Element> build(uint32_t type, int32_t w, int32_t h,
                               const FakeProps *props = nullptr, uint32_t flags = 0)
    {
        Path *p = make();
        ShapeGeom s = shape(type, props, flags);
        // Any shade sub-paths the build adds collect in the fixture's single list, which TearDown
        // frees.
        EXPECT_EQ(Shape_buildPath(nullptr, p, &s, w, h, &shades), Res_ok);
        return elementsOf(p);
    }
    FakeProps empty;
    std::vector<Path *> paths;
    ShadePath *shades = nullptr;
};

TEST_F(ShapeGeometryTest, TrianglesAndRectanglesByHand)
{
    // With no adjust, the apex sits at mid-width: 500 of 1000.
    EXPECT_EQ(build(5, 1000, 600), (std::vector<Element>{M(0, 0), L(1000, 0), L(500, 600), Z()}));
    // Adjust 5400 of 21600 moves the apex to 1000 × 5400 / 21600 = 250.
    FakeProps apex;
    apex.values[ShapeProp_adjust1] = 5400;
    EXPECT_EQ(build(5, 1000, 600, &apex),
              (std::vector<Element>{M(0, 0), L(1000, 0), L(250, 600), Z()}));
    EXPECT_EQ(build(1, 300, 200),
              (std::vector<Element>{M(0, 0), L(300, 0), L(300, 200), L(0, 200), Z()}));
    EXPECT_EQ(build(6, 300, 200), (std::vector<Element>{M(0, 0), L(300, 0), L(0, 200), Z()}));
    // A closed rectangle, then two open vertical lines at 1/8 and 7/8.
    EXPECT_EQ(build(112, 800, 100),
              (std::vector<Element>{M(0, 0), L(800, 0), L(800, 100), L(0, 100), Z(), M(100, 0),
                                    L(100, 100), M(700, 0), L(700, 100)}));
    // A box of width 0 builds a degenerate outline without failing.
    EXPECT_EQ(build(1, 0, 200),
              (std::vector<Element>{M(0, 0), L(0, 0), L(0, 200), L(0, 200), Z()}));
}

TEST_F(ShapeGeometryTest, RoundRectangleCornersUseTheControlDistance)
{
    // Default adjust 3600 of the shorter side 1080: radius 180; the control
    // points lie 180 x 0.447715 = 80 from each corner.
    EXPECT_EQ(
        build(2, 2160, 1080),
        (std::vector<Element>{M(2160, 900), B(2160, 1000, 2080, 1080, 1980, 1080), L(180, 1080),
                              B(80, 1080, 0, 1000, 0, 900), L(0, 180), B(0, 80, 80, 0, 180, 0),
                              L(1980, 0), B(2080, 0, 2160, 80, 2160, 180), Z()}));
    // A tall box takes the radius from its width.
    std::vector<Element> tall = build(2, 600, 6000);
    // The width 600 is the shorter side, so the radius is 600 × 3600 / 21600 = 100.
    ASSERT_GE(tall.size(), 2u);
    EXPECT_EQ(tall[0], M(600, 6000 - 100));
    // The control distance 100 × 0.4477 = 44.77 lands on 44, dropping the fraction, just as 180 ×
    // 0.4477 = 80.6 gave 80 above.
    EXPECT_EQ(tall[1], B(600, 6000 - 44, 600 - 44, 6000, 500, 6000));
    // 7511415 / 2^24 is the 0.4477 control distance.
    EXPECT_NEAR(7511415.0 / 16777216.0, 0.4477, 1e-4);
}

TEST_F(ShapeGeometryTest, BlockArrowsWithAndWithoutAdjusts)
{
    EXPECT_EQ(build(13, 400, 200),
              (std::vector<Element>{M(400, 100), L(300, 0), L(300, 50), L(0, 50), L(0, 150),
                                    L(300, 150), L(300, 200), Z()}));
    EXPECT_EQ(build(66, 400, 200),
              (std::vector<Element>{M(0, 100), L(100, 0), L(100, 50), L(400, 50), L(400, 150),
                                    L(100, 150), L(100, 200), Z()}));
    // Adjust1 10800 puts the head's base at 400 × 10800 / 21600 = 200. Adjust2 2700 puts the shaft
    // edges at 200 × 2700 / 21600 = 25 and at 200 − 25 = 175.
    FakeProps adj;
    adj.values[ShapeProp_adjust1] = 10800;
    adj.values[ShapeProp_adjust2] = 2700;
    EXPECT_EQ(build(13, 400, 200, &adj),
              (std::vector<Element>{M(400, 100), L(200, 0), L(200, 25), L(0, 25), L(0, 175),
                                    L(200, 175), L(200, 200), Z()}));
    // The left arrow measures the head's base from its left side: also 200.
    EXPECT_EQ(build(66, 400, 200, &adj),
              (std::vector<Element>{M(0, 100), L(200, 0), L(200, 25), L(400, 25), L(400, 175),
                                    L(200, 175), L(200, 200), Z()}));
    // Only the second adjust given: the shaft keeps its default length.
    FakeProps second;
    second.values[ShapeProp_adjust2] = 0;
    // Element 2 is the shaft's top corner. Adjust2 0 moves its y to 0, while its x stays at the
    // default 300.
    EXPECT_EQ(build(13, 400, 200, &second)[2], L(300, 0));
}

TEST_F(ShapeGeometryTest, EllipseTableIsFourOpenQuarters)
{
    // A box of 2^24 lets each coordinate be read directly as a 24-bit fraction of the side.
    const int32_t one = 0x1000000;
    for (uint32_t type : {3u, 120u}) {
        SCOPED_TRACE(type);
        std::vector<Element> el = build(type, one, one);
        ASSERT_EQ(el.size(), 5u);
        EXPECT_EQ(el[0], M(0, one / 2));
        const int32_t ends[4][2] = {{one / 2, 0}, {one, one / 2}, {one / 2, one}, {0, one / 2}};
        for (int i = 0; i < 4; i++) {
            ASSERT_EQ(el[1 + i].op, Path_opCubic);
            EXPECT_EQ(el[1 + i].pts[4], ends[i][0]);
            EXPECT_EQ(el[1 + i].pts[5], ends[i][1]);
        }
        // The first control point lies 0.5523 of the radius from the start.
        EXPECT_NEAR(double(el[1].pts[1]) / one, 0.5 - 0.5523 / 2, 1e-4);
        // The midpoint of each quarter lies on the circle.
        const int32_t *prev = el[0].pts.data();
        for (int i = 1; i <= 4; i++) {
            const int32_t *c = el[i].pts.data();
            // A cubic at t = 0.5 is (P0 + 3P1 + 3P2 + P3) / 8. Subtracting the centre 0.5 leaves a
            // vector whose length must be the radius.
            double x = (prev[0] + 3.0 * c[0] + 3.0 * c[2] + c[4]) / 8 / one - 0.5;
            double y = (prev[1] + 3.0 * c[1] + 3.0 * c[3] + c[5]) / 8 / one - 0.5;
            EXPECT_NEAR(std::hypot(x, y), 0.5, 2e-4);
            // The next quarter starts at this quarter's end point.
            prev = c + 4;
        }
    }
    // The cross of type 124 follows the ellipse.
    std::vector<Element> cross = build(124, 100, 100);
    // A move plus four quarters make 5 elements; the cross's two strokes add 4 more. Only the
    // first move and the last line are checked.
    ASSERT_EQ(cross.size(), 9u);
    EXPECT_EQ(cross[5], M(0, 50));
    EXPECT_EQ(cross[8], L(50, 100));
}

TEST_F(ShapeGeometryTest, FivePointStarTable)
{
    // The outline starts at the top point (5000, 10000) in the y-up box and then alternates outer
    // and inner points. Each coordinate is allowed 1 unit of error.
    std::vector<Element> el = build(12, 10000, 10000);
    ASSERT_EQ(el.size(), 11u);
    EXPECT_EQ(el[0], M(5000, 10000));
    EXPECT_EQ(el[10], Z());
    const double want[10][2] = {{0.5, 1},    {0.6187, 0.6187}, {1, 0.6187}, {0.6875, 0.3812},
                                {0.8, 0},    {0.5, 0.2312},    {0.2, 0},    {0.3125, 0.3812},
                                {0, 0.6187}, {0.3812, 0.6187}};
    for (int i = 0; i < 10; i++) {
        EXPECT_NEAR(el[i].pts[0], want[i][0] * 10000, 1.0) << i;
        EXPECT_NEAR(el[i].pts[1], want[i][1] * 10000, 1.0) << i;
    }
}

TEST_F(ShapeGeometryTest, SealsAlternateOuterAndInnerPoints)
{
    struct Seal {
        uint32_t type, points;
    } seals[] = {{187, 4}, {58, 8}, {59, 16}, {92, 24}, {60, 32}};
    const int32_t w = 21600, h = 10800;
    for (const Seal &s : seals) {
        SCOPED_TRACE(s.type);
        std::vector<Element> el = build(s.type, w, h);
        ASSERT_EQ(el.size(), 2 * s.points + 1);
        EXPECT_EQ(el[0], M(w / 2, h));
        EXPECT_EQ(el.back(), Z());
        // The default adjust is the inner radius across the width. The box is half as tall, so the
        // inner radius is halved in y.
        const double inner = Shape_defaultAdjust(s.type);
        for (uint32_t k = 0; k < 2 * s.points; k++) {
            // Points start at 90° and step 180/points degrees. For type 187, point 1 lies at 135°
            // with inner 8100: x = 10800 − 5727.6 ≈ 5072 and y = 5400 + 2863.8 ≈ 8264.
            double a = (90.0 + 180.0 * k / s.points) * std::numbers::pi / 180.0;
            double rx = k % 2 ? inner : w / 2.0, ry = k % 2 ? inner / 2 : h / 2.0;
            EXPECT_NEAR(el[k].pts[0], w / 2 + rx * std::cos(a), 1.5) << k;
            EXPECT_NEAR(el[k].pts[1], h / 2 + ry * std::sin(a), 1.5) << k;
        }
    }
}

TEST_F(ShapeGeometryTest, FlipsMirrorEveryOutline)
{
    FakeProps custom;
    custom.vertices16({{0, 0}, {21600, 5000}, {3000, 21600}, {100, 200}});
    custom.segments({0x4000, 0x0002, 0x2001, 0x6001, 0x8000});
    struct Case {
        uint32_t type;
        const FakeProps *props;
    } cases[] = {{1, nullptr},   {2, nullptr},   {3, nullptr},  {5, nullptr},
                 {13, nullptr},  {66, nullptr},  {12, nullptr}, {58, nullptr},
                 {187, nullptr}, {101, nullptr}, {0, &custom}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        std::vector<Element> plain = build(c.type, 3000, 1700, c.props);
        ASSERT_FALSE(plain.empty());
        struct Flip {
            uint32_t flags;
            int sx, sy;
        } flips[] = {{ShapeFlag_flipH, -1, 1},
                     {ShapeFlag_flipV, 1, -1},
                     {ShapeFlag_flipH | ShapeFlag_flipV, -1, -1}};
        for (const Flip &f : flips) {
            // The expected outline negates every x, y or both, so a flip mirrors about the axes
            // through the origin, not within the box.
            std::vector<Element> want = plain;
            for (Element &e : want)
                for (size_t i = 0; i < e.pts.size(); i++)
                    e.pts[i] *= i % 2 ? f.sy : f.sx;
            EXPECT_EQ(build(c.type, 3000, 1700, c.props, f.flags), want) << "flags " << f.flags;
        }
    }
}

TEST_F(ShapeGeometryTest, TypesWithoutAnOutlineBuildNothing)
{
    std::vector<uint32_t> none = {14, 17, 18, 100, 129, 203, 500, 0xFFFFFFFF};
    for (uint32_t t = 24; t <= 31; t++)
        none.push_back(t);
    for (uint32_t t = 136; t <= 175; t++)
        none.push_back(t);
    // Types 203 and above are not flagged by Shape_hasNoOutline, yet they still build nothing.
    for (uint32_t t : none) {
        EXPECT_TRUE(build(t, 100, 100).empty()) << t;
        EXPECT_EQ(Shape_hasNoOutline(t), t <= 202) << t;
    }
    // Every other preset type but the custom one (which needs its
    // vertices) builds an outline.
    for (uint32_t t = 1; t <= 202; t++) {
        // Type 0 is left out because the loop starts at 1.
        if (!Shape_hasNoOutline(t)) {
            EXPECT_FALSE(build(t, 1000, 700).empty()) << t;
        }
    }
}

TEST_F(ShapeGeometryTest, AdjustDefaults)
{
    const std::pair<uint32_t, int32_t> cases[] = {
        {1, 10800},  {2, 3600},   {21, 3600},  {189, 1350}, {200, 1350}, {188, 1800},
        {60, 2700},  {7, 5400},   {183, 5400}, {107, 5505}, {182, 6480}, {187, 8100},
        {89, 9257},  {91, 15120}, {94, 16200}, {96, 17520}, {65, 19000}, {95, int32_t(0xFF4C0000u)},
        {201, 10800}};
    for (auto [type, value] : cases)
        EXPECT_EQ(Shape_defaultAdjust(type), value) << type;
    // Scaling by 21600 returns the adjust unchanged, negatives included.
    EXPECT_EQ(Shape_scaleAdjust(21600, -300), -300);
    // The full-scale size 0x7FFFFFFF times 21600 / 21600 must come back whole, with no 32-bit
    // overflow in between.
    EXPECT_EQ(Shape_scaleAdjust(0x7FFFFFFF, 21600), 0x7FFFFFFF);
    // 0x800000 is one half in 24-bit fraction; half of 1001 is 500.5, which lands on 500.
    EXPECT_EQ(Shape_scaleFraction(0x800000, 1001), 500);
}

TEST_F(ShapeGeometryTest, CustomPathsFromVerticesAndSegments)
{
    FakeProps p;
    // Geometry box (0, 0)-(100, 100): y grows downward in the geometry and
    // upward in the box.
    p.values[ShapeProp_geoRight] = 100;
    p.values[ShapeProp_geoBottom] = 100;
    p.vertices16(
        {{0, 0}, {100, 0}, {100, 100}, {50, 100}, {0, 50}, {0, 100}, {20, 20}, {40, 40}, {60, 60}});
    // lines (start, two lines), one curve, close, move, end; the vertex
    // after the end entry is never read.
    p.segments({0x0002, 0x2001, 0x6001, 0x4000, 0x8000, 0x0001});
    // The line segment uses (0,0), (100,0) and (100,100). The curve uses (50,100), (0,50) and
    // (0,100), with y flipped as 2000 − y × 20. The move takes (20,20) to (200, 1600).
    EXPECT_EQ(build(0, 1000, 2000, &p),
              (std::vector<Element>{M(0, 2000), L(1000, 2000), L(1000, 0), B(500, 0, 0, 1000, 0, 0),
                                    Z(), M(200, 1600)}));

    // A box origin moves the vertices; an empty side maps to 0.
    FakeProps q;
    q.values[ShapeProp_geoLeft] = 10;
    q.values[ShapeProp_geoRight] = 10;
    q.values[ShapeProp_geoTop] = 0;
    q.values[ShapeProp_geoBottom] = 200;
    q.vertices16({{10, 0}, {30, 100}});
    q.segments({0x0001});
    // Left and right are both 10, so the width is 0 and every x maps to 0. For (30,100), y becomes
    // 400 − 100 × 400 / 200 = 200.
    EXPECT_EQ(build(0, 500, 400, &q), (std::vector<Element>{M(0, 400), L(0, 200)}));
}

TEST_F(ShapeGeometryTest, CustomPathsStopCleanly)
{
    // Missing vertices or segments build nothing.
    FakeProps noSeg;
    noSeg.vertices16({{0, 0}, {10, 10}});
    EXPECT_TRUE(build(0, 100, 100, &noSeg).empty());
    FakeProps noVert;
    noVert.segments({0x0001});
    EXPECT_TRUE(build(0, 100, 100, &noVert).empty());
    // Vertices that run out end the outline with success.
    FakeProps shortOf;
    shortOf.vertices16({{0, 0}, {21600, 0}});
    shortOf.segments({0x0005, 0x6001});
    // A line count of 5 needs 6 vertices but only 2 exist. The outline stops after one line, and
    // the close entry is never reached. With no box properties, 21600 maps to the full side of
    // 100.
    EXPECT_EQ(build(0, 100, 100, &shortOf), (std::vector<Element>{M(0, 100), L(100, 100)}));
    // Kinds without geometry (escapes and the like) are skipped.
    FakeProps escape;
    escape.vertices16({{0, 0}, {21600, 0}});
    escape.segments({0xA004, 0x0001});
    // Kind 5 (0xA004) is skipped without using any vertex, so the following line still starts at
    // the first vertex.
    EXPECT_EQ(build(0, 100, 100, &escape), (std::vector<Element>{M(0, 100), L(100, 100)}));
}

TEST_F(ShapeGeometryTest, CustomSegmentsCountInTheLow13Bits)
{
    // 300 points in one line segment: count 299 = 0x12B. Read as "low byte
    // count, high byte kind" this would be 43 points of an unknown kind.
    FakeProps p;
    std::vector<std::pair<uint16_t, uint16_t>> v;
    for (int i = 0; i < 300; i++)
        v.push_back({uint16_t(i * 72), uint16_t(i % 2 ? 21600 : 0)});
    p.vertices16(v);
    p.segments({0x012B, 0x6001, 0x8000});
    std::vector<Element> el = build(0, 21600, 21600, &p);
    // A count of 299 lines plus the start vertex uses all 300 vertices: a move, 299 lines and a
    // close make 301 elements.
    ASSERT_EQ(el.size(), 301u);
    EXPECT_EQ(el[0], M(0, 21600));
    // Vertex 299 has an odd index, so y is 21600, which the flip takes to 0.
    EXPECT_EQ(el[299], L(299 * 72, 0));
    EXPECT_EQ(el[300], Z());
    // A curve segment of 100 curves: 0x2064.
    FakeProps c;
    std::vector<std::pair<uint16_t, uint16_t>> cv(301, {100, 100});
    c.vertices16(cv);
    c.segments({0x2064});
    // 100 curves of 3 points each plus the start use all 301 vertices; a move plus 100 cubics make
    // 101 elements.
    EXPECT_EQ(build(0, 21600, 21600, &c).size(), 101u);
}

TEST_F(ShapeGeometryTest, CustomVerticesOfEightBytesAreSigned32Bit)
{
    FakeProps p;
    p.values[ShapeProp_geoLeft] = uint32_t(-100000);
    p.values[ShapeProp_geoTop] = uint32_t(-100000);
    p.values[ShapeProp_geoRight] = 100000;
    p.values[ShapeProp_geoBottom] = 100000;
    p.vertices32({{-100000, -100000}, {100000, 100000}, {70000, -50000}});
    p.segments({0x0002});
    // For (70000, −50000): x = (70000 + 100000) × 2000 / 200000 = 1700 and y = 4000 − (−50000 +
    // 100000) × 4000 / 200000 = 3000.
    EXPECT_EQ(build(0, 2000, 4000, &p),
              (std::vector<Element>{M(0, 4000), L(2000, 0), L(1700, 3000)}));
}

TEST_F(ShapeGeometryTest, ScalePathMapsSourcesIntoTheBox)
{
    auto run = [&](uint32_t source, int swap, std::vector<std::pair<int32_t, int32_t>> in,
                   int32_t w, int32_t h) {
        Path *p = make();
        bool first = true;
        for (auto [x, y] : in) {
            EXPECT_EQ(first ? Path_moveTo(p, x, y) : Path_lineTo(p, x, y), Res_ok);
            first = false;
        }
        EXPECT_EQ(Shape_scalePath(nullptr, p, w, h, source, swap), Res_ok);
        std::vector<std::pair<int32_t, int32_t>> out;
        for (const Element &e : elementsOf(p))
            out.push_back({e.pts[0], e.pts[1]});
        return out;
    };
    using V = std::vector<std::pair<int32_t, int32_t>>;
    // The square source spans 0 to 21600, so (10800, 5400) maps to (400 × 0.5, 200 × 0.25) = (200,
    // 50).
    EXPECT_EQ(run(ShapeSource_square, 0, {{0, 0}, {21600, 21600}, {10800, 5400}}, 400, 200),
              (V{{0, 0}, {400, 200}, {200, 50}}));
    // The swap turns the y-down square into the y-up box.
    EXPECT_EQ(run(ShapeSource_square, 1, {{0, 0}, {21600, 21600}, {10800, 5400}}, 400, 200),
              (V{{0, 200}, {400, 0}, {200, 150}}));
    // The centred source spans −10800 to 10800, so its origin lands at the box's centre (200,
    // 100).
    EXPECT_EQ(run(ShapeSource_centred, 0, {{-10800, -10800}, {10800, 10800}, {0, 0}}, 400, 200),
              (V{{0, 0}, {400, 200}, {200, 100}}));
    // The bounds source stretches the path's own extent, 50–150 by 10–60, over the whole box.
    EXPECT_EQ(run(ShapeSource_bounds, 0, {{50, 10}, {150, 60}}, 1000, 500),
              (V{{0, 0}, {1000, 500}}));
    EXPECT_EQ(run(ShapeSource_bounds, 1, {{50, 10}, {150, 60}}, 1000, 500),
              (V{{0, 500}, {1000, 0}}));
    // A flat source scales that axis to 0.
    EXPECT_EQ(run(ShapeSource_bounds, 0, {{50, 10}, {150, 10}}, 1000, 500), (V{{0, 0}, {1000, 0}}));
}

TEST_F(ShapeGeometryTest, ArcsRunCounterClockwiseUnlessMirrored)
{
    // Only the direction of each ray matters, so (2000, 0) and (−3, 0) start the arc at the right
    // end of the box and end it at the left end, with two cubic quarters between.
    const Rect box = {-1000, -500, 1000, 500};
    for (int mirrored : {0, 1}) {
        SCOPED_TRACE(mirrored);
        Path *p = make();
        // From the ray through (2000, 0) to the ray through (-3, 0): half
        // an ellipse over the top, or with mirroring under the bottom.
        ASSERT_EQ(Shape_addArc(p, &box, 2000, 0, -3, 0, mirrored), Res_ok);
        std::vector<Element> el = elementsOf(p);
        ASSERT_EQ(el.size(), 3u);
        EXPECT_EQ(el[0], M(1000, 0));
        EXPECT_EQ(el[1].pts[4], 0);
        EXPECT_EQ(el[1].pts[5], mirrored ? -500 : 500);
        EXPECT_EQ(el[2].pts[4], -1000);
        EXPECT_EQ(el[2].pts[5], 0);
    }
    // Mirroring leaves what the path held before the arc in place.
    Path *q = make();
    ASSERT_EQ(Path_moveTo(q, 7, 9), Res_ok);
    // The path already has a current point, so the arc first adds a line to its start at the top,
    // (0, 500), and then one mirrored quarter to the right.
    ASSERT_EQ(Shape_addArc(q, &box, 0, 500, 1000, 0, 1), Res_ok);
    std::vector<Element> el = elementsOf(q);
    ASSERT_EQ(el.size(), 3u);
    EXPECT_EQ(el[0], M(7, 9));
    EXPECT_EQ(el[1], L(0, 500));
    EXPECT_EQ(el[2].pts[4], 1000); // a quarter clockwise: top to right
    EXPECT_EQ(el[2].pts[5], 0);
}

TEST_F(ShapeGeometryTest, ShadePathsAndSmallHelpers)
{
    // Each new entry goes at the head of the list, so b, added second, comes first and a follows
    // it.
    Path *a = Shape_addShadePath(&shades, ShadePath_shade, 72089);
    Path *b = Shape_addShadePath(&shades, ShadePath_line, 0xFFFFFFFF);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(shades->path, b);
    EXPECT_EQ(shades->kind, uint32_t(ShadePath_line));
    EXPECT_EQ(shades->next->path, a);
    EXPECT_EQ(shades->next->value, 72089u);
    EXPECT_EQ(shades->next->next, nullptr);
    // Failing the first or the second allocation makes the add return null and leaves the list's
    // head at b.
    Mem_failAfter(1);
    EXPECT_EQ(Shape_addShadePath(&shades, 0, 0), nullptr);
    Mem_failAfter(2);
    EXPECT_EQ(Shape_addShadePath(&shades, 0, 0), nullptr);
    Mem_failAfter(0);
    EXPECT_EQ(shades->path, b);

    const int32_t xs[] = {10, 20, 30}, ys[] = {1, 2, 3, 4};
    int32_t pt[2];
    // The index 0x23 picks xs[2] with its high nibble and ys[3] with its low nibble.
    Shape_pickPoint(pt, xs, ys, 0x23);
    EXPECT_EQ(pt[0], 30);
    EXPECT_EQ(pt[1], 4);
    int32_t u = 1, v = 2;
    Int_swap(&u, &v);
    EXPECT_EQ(u, 2);
    EXPECT_EQ(v, 1);
}

TEST_F(ShapeGeometryTest, RunningOutOfMemoryFailsCleanly)
{
    FakeProps p;
    std::vector<std::pair<uint16_t, uint16_t>> v;
    for (int i = 0; i < 400; i++)
        v.push_back({uint16_t(i * 50), uint16_t(i * 7)});
    p.vertices16(v);
    // A count of 399 lines plus the start uses all 400 vertices; the close then follows.
    p.segments({0x018F, 0x6001});
    ShapeGeom s = shape(0, &p);
    // Moves the failure point one allocation later each round until the build succeeds. Every
    // earlier round must fail with Res_noMemory, and TearDown's leak check catches anything a
    // failed build leaves behind.
    for (uint64_t n = 1;; n++) {
        Path *path = nullptr;
        // The path is made before the failure point is set, so only the build's own allocations
        // are counted.
        ASSERT_EQ(Path_create(&path, 0x10000), Res_ok);
        Mem_failAfter(n);
        int err = Shape_buildPath(nullptr, path, &s, 1000, 1000, &shades);
        Mem_failAfter(0);
        Path_destroy(path);
        if (err == Res_ok)
            break;
        ASSERT_EQ(err, Res_noMemory);
        // This bound asserts that the build makes fewer than 100 allocations.
        ASSERT_LT(n, 100u);
    }
}

} // namespace
