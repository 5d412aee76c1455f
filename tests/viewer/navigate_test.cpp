// Page navigation, fit and alignment, zoom and pan gestures: the geometry
// of fits, alignments, shown rectangles, pans by orientation, pan limits
// and zoom clamps as tables, and the viewer running on the headless host
// with a multi-page text: page reports, keys, settles and coalescing.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "core/context/context.h"
#include "core/config/config.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "core/task/appevent.h"
#include "core/task/eventproc.h"
#include "document/edr/doc.h"
#include "document/edr/docmsg.h"
#include "document/edr/docevents.h"
#include "document/edr/node.h"
#include "document/edr/page.h"
#include "platform/api/appqueue.h"
#include "viewer/api/forward.h"
#include "viewer/api/keys.h"
#include "platform/url/url.h"
#include "tests/platform/app_fixture.h"
#include "tests/support/heap_fixture.h"
#include "viewer/display/viewerstate.h"
#include "viewer/flowmode.h"
#include "viewer/docevents.h"
#include "viewer/pageview/fvdisplay.h"
#include "viewer/navigate.h"
#include "viewer/pageview/pageset.h"
#include "viewer/reports.h"
#include "viewer/viewer.h"
#include "viewer/cursor.h"
#include "viewer/ident.h"
#include "viewer/screen/screen.h"
#include "viewer/pageview/subdoc.h"
#include "viewer/resize.h"
#include "viewer/view.h"
#include "viewer/zoompan.h"

namespace {

// ------------------------------------------------------------ fit zooms

TEST(FitZoomTest, FitsOfAnA4PageOnTheDefaultScreen)
{
    // 8.27 x 11.69 in at 106 pixels an inch in a 240 x 300 area.
    int32_t w = 0, h = 0, whole = 0;
    ASSERT_EQ(Fv_fitZoomsOf(240.0f, 300.0f, 8.27f * 106.0f, 11.69f * 106.0f, &w, &h, &whole), 0);
    EXPECT_EQ(w, int32_t(240.0f * 65536.0f / (8.27f * 106.0f)));
    EXPECT_EQ(h, int32_t(300.0f * 65536.0f / (11.69f * 106.0f)));
    EXPECT_EQ(whole, std::min(w, h));
    // By hand: 240 / 876.62 = 0.27378 of 65536 is 17942; 300 / 1239.14 =
    // 0.24210 of 65536 is 15866: the height decides.
    EXPECT_NEAR(w, 17942, 2);
    EXPECT_NEAR(h, 15866, 2);
    EXPECT_EQ(whole, h);
}

TEST(FitZoomTest, APageOrAreaWithoutSizeHasNoFit)
{
    struct Case {
        float dw, dh, pw, ph;
    } cases[] = {
        {240, 300, 0, 100},      {240, 300, 100, 0},   {240, 300, -5, 100},
        {0, 300, 100, 100},      {240, 300, NAN, 100}, {240, 300, 100, INFINITY},
        {240, 300, 1e-30f, 100}, // the quotient would not fit an int
    };
    for (const Case &c : cases) {
        int32_t w = 7, h = 7, whole = 7;
        EXPECT_NE(Fv_fitZoomsOf(c.dw, c.dh, c.pw, c.ph, &w, &h, &whole), 0)
            << c.pw << " x " << c.ph;
        EXPECT_EQ(w, 0);
        EXPECT_EQ(h, 0);
        EXPECT_EQ(whole, 0);
    }
}

// ------------------------------------------------------------ alignment

TEST(AlignTest, OffsetsOfTheAlignmentModes)
{
    // V is where the page is, C the area; a pan by (dx, dy) moves V.
    const Rect area{0, 0, 200, 300};
    const Rect wide{-50, 20, 350, 250}; // wider than the area, shorter
    struct Case {
        int32_t mode;
        Rect v;
        int32_t dx, dy;
    } cases[] = {
        {0, wide, 0, 0},
        {16, wide, 0, 0},
        {2, wide, 50, 50},                   // left and bottom edges onto the area's
        {3, wide, -150, 50},                 // right and bottom
        {4, wide, 50, -20},                  // left and top
        {5, wide, -150, -20},                // right and top
        {6, wide, -50, 15},                  // centres
        {9, wide, -150, 0},                  // the far (right) edge of the previous page
        {13, wide, 50, 0},                   // the left edge of the next page
        {1, Rect{-30, 10, 100, 110}, 30, 0}, // snapped back to the side it left
        {1, Rect{150, 0, 250, 100}, -50, 0},
        {1, Rect{-20, 0, 400, 100}, 0, 0}, // covers the area across: nothing to snap
    };
    for (const Case &c : cases) {
        int32_t dx = 99, dy = 99;
        Fv_alignOffsetsOf(c.mode, &c.v, &area, &dx, &dy);
        EXPECT_EQ(dx, c.dx) << "mode " << c.mode;
        EXPECT_EQ(dy, c.dy) << "mode " << c.mode;
    }
}

TEST(AlignTest, APageTurnedToShowsItsEntryEdgeOrIsCentred)
{
    // The area C is 200 x 300 (view pixels count y upwards: y1 is the
    // top). A page larger than the area along the turn's axis shows the
    // edge it is entered by; a smaller one is centred along that axis, as
    // a fitted page is (against an edge it would leave a band of backdrop
    // on the other side). The raised modes place the page across the axis
    // too: centred when no wider than the area, snapped when larger.
    const Rect area{0, 0, 200, 300};
    const Rect tall{-300, -500, 100, 250};     // larger than the area both ways
    const Rect small{40, 20, 140, 120};        // 100 x 100, inside near the bottom
    const Rect narrowTall{150, -80, 250, 400}; // narrower, taller, off to the right
    struct Case {
        const char *what;
        int32_t mode;
        Rect v;
        int32_t dx, dy;
    } cases[] = {
        {"previous page, tall: its bottom", 7, tall, 0, 500},
        {"previous page, short: centred", 7, small, 0, 80},
        {"previous page, tall, placed across: backdrop at its right snapped away", 8, tall, 100,
         500},
        {"previous page, short and narrow, placed across", 8, small, 10, 80},
        {"next page, tall: its top", 11, tall, 0, 50},
        {"next page, short: centred", 11, small, 0, 80},
        {"next page, narrow and tall: top, centred across", 12, narrowTall, -100, -100},
        {"next page, small: centred both ways", 12, small, 10, 80},
        {"previous page sideways, wide: its right edge", 9, tall, 100, 0},
        {"previous page sideways, narrow: centred", 9, small, 10, 0},
        {"previous page sideways, placed across", 10, small, 10, 80},
        {"next page sideways, wide: its left edge", 13, tall, 300, 0},
        {"next page sideways, narrow: centred", 13, narrowTall, -100, 0},
        {"next page sideways, placed across (taller: snapped)", 14, narrowTall, -100, 0},
    };
    for (const Case &c : cases) {
        int32_t dx = 99, dy = 99;
        Fv_alignOffsetsOf(c.mode, &c.v, &area, &dx, &dy);
        EXPECT_EQ(dx, c.dx) << c.what;
        EXPECT_EQ(dy, c.dy) << c.what;
    }
    // A wide page standing with backdrop at its left and cut at its right
    // is snapped across: its left edge onto the area's.
    const Rect cutRight{30, -100, 400, 400};
    int32_t dx = 0, dy = 0;
    Fv_alignOffsetsOf(12, &cutRight, &area, &dx, &dy);
    EXPECT_EQ(dx, -30);
    EXPECT_EQ(dy, -100);
}

TEST(AlignTest, HostCode0x10007CentresTheContent)
{
    // The host's alignment code 0x10007 stands for mode 6.
    const Rect area{0, 0, 240, 300};
    const Rect page{-100, -40, 300, 500};
    int32_t dx = 0, dy = 0;
    Fv_alignOffsetsOf(0x10007 - 0x10003 + 2, &page, &area, &dx, &dy);
    EXPECT_EQ((page.x0 + dx + page.x1 + dx) / 2, (area.x0 + area.x1) / 2);
    EXPECT_EQ((page.y0 + dy + page.y1 + dy) / 2, (area.y0 + area.y1) / 2);
}

TEST(AlignTest, AnEmptyRectangleHasSizeAndCentreZero)
{
    for (Rect r : {Rect{0, 0, 0, 0}, Rect{10, 10, 5, 20}, Rect{10, 30, 20, 30}}) {
        int32_t w = 1, h = 1, x = 1, y = 1;
        Fv_rectSizeAndCentre(&r, &w, &h, &x, &y);
        EXPECT_EQ(w | h | x | y, 0);
    }
    Rect r{10, 20, 31, 61};
    int32_t w = 0, h = 0, x = 0, y = 0;
    Fv_rectSizeAndCentre(&r, &w, &h, &x, &y);
    EXPECT_EQ(w, 21);
    EXPECT_EQ(h, 41);
    EXPECT_EQ(x, 20);
    EXPECT_EQ(y, 40);
}

TEST(ScrollReportTest, ThePartAboveTheAreaAndTheHeights)
{
    // View pixels count y upwards: a page's top is its y1.
    struct Case {
        Rect page, area;
        FvScrollReport expected;
    } cases[] = {
        {{0, -2381, 480, 568}, {0, 0, 480, 568}, {0, 2949, 568}},    // the top shows
        {{0, -1869, 480, 1080}, {0, 0, 480, 568}, {512, 2949, 568}}, // a screen down
        {{0, 0, 480, 2949}, {0, 0, 480, 568}, {2381, 2949, 568}},    // the end shows
        {{0, 100, 480, 3049}, {0, 0, 480, 568}, {2381, 2949, 568}},  // past the end: the end
        {{0, -2500, 480, 449}, {0, 0, 480, 568}, {0, 2949, 568}},    // below the top: 0
        {{0, 200, 480, 400}, {0, 0, 480, 568}, {0, 200, 568}},       // a page that fits
        {{0, 0, 0, 0}, {0, 0, 480, 568}, {0, 0, 0}},                 // no page
        {{0, 0, 480, 900}, {0, 0, 0, 0}, {0, 0, 0}},                 // no area
    };
    for (const Case &c : cases) {
        FvScrollReport out{-1, -1, -1};
        Fv_scrollOf(&c.page, &c.area, &out);
        EXPECT_EQ(out.top, c.expected.top) << c.page.y0 << ".." << c.page.y1;
        EXPECT_EQ(out.height, c.expected.height) << c.page.y0 << ".." << c.page.y1;
        EXPECT_EQ(out.visible, c.expected.visible) << c.page.y0 << ".." << c.page.y1;
    }
}

TEST(ShowRectTest, ModesMoveAsTheirRulesSay)
{
    const FvShowArea area{0, 20, 240, 280, 120, 160};
    struct Case {
        int32_t mode;
        int force;
        Point p1, p2;
        int moves;
        int32_t dx, dy;
    } cases[] = {
        // Inside: modes 1 and 2 leave it.
        {1, 0, {50, 100}, {90, 60}, 0, 0, 0},
        {2, 0, {50, 100}, {90, 60}, 0, 0, 0},
        // Forced: centred.
        {1, 1, {50, 100}, {90, 60}, 1, 50, -80},
        // Below the area but within its width: mode 2 moves only vertically.
        {2, 0, {50, 400}, {90, 360}, 1, 0, 220},
        {1, 0, {50, 400}, {90, 360}, 1, 50, 220},
        // Right of it: only horizontally.
        {2, 0, {300, 100}, {340, 60}, 1, -200, 0},
        // Mode 3: the corner onto the area's top-left.
        {3, 0, {50, 100}, {90, 60}, 1, -50, 40},
        {4, 1, {50, 100}, {90, 60}, 0, 0, 0},
    };
    for (const Case &c : cases) {
        int32_t dx = 7, dy = 7;
        EXPECT_EQ(Fv_showRectOffsets(c.mode, c.force, &c.p1, &c.p2, &area, nullptr, &dx, &dy),
                  c.moves)
            << "mode " << c.mode;
        if (c.moves) {
            EXPECT_EQ(dx, c.dx) << "mode " << c.mode;
            EXPECT_EQ(dy, c.dy) << "mode " << c.mode;
        }
    }
}

// Screen points far out (a far rectangle mapped at a large zoom) pan by
// as much as a pan can carry, towards the rectangle, never wrapped round
// to the other side.
TEST(ShowRectTest, FarPointsPanTowardsThemAsFarAsAPanGoes)
{
    const FvShowArea area{0, 20, 240, 280, 120, 160};
    const int32_t lo = INT32_MIN, hi = INT32_MAX;
    struct Case {
        int32_t mode;
        Point p1, p2;
        int32_t dx, dy;
    } cases[] = {
        {3, {lo, 100}, {90, lo}, hi, lo}, // corner far left and far below
        {3, {hi, 100}, {hi, hi}, lo + 1, hi - 20},
        {1, {lo, lo}, {lo + 1, lo}, hi, lo}, // centred on a far point
        {1, {hi, hi}, {hi, hi}, 120 - hi, hi - 160},
        {2, {lo, 100}, {lo + 1, 60}, hi, 0}, // mode 2 moves only across
        {2, {50, lo}, {90, lo}, 0, lo},      // and only down
    };
    for (const Case &c : cases) {
        int32_t dx = 7, dy = 7;
        EXPECT_EQ(Fv_showRectOffsets(c.mode, 1, &c.p1, &c.p2, &area, nullptr, &dx, &dy), 1);
        EXPECT_EQ(dx, c.dx) << "mode " << c.mode << " x " << c.p1.x;
        EXPECT_EQ(dy, c.dy) << "mode " << c.mode << " y " << c.p2.y;
    }
    // A page view rectangle at the far end: one narrower than the area
    // leaves the target where it is, a wider one keeps it inside.
    const Point p1{hi - 10, 100}, p2{hi - 10, 60};
    const struct {
        Rect view;
        int32_t dx;
    } views[] = {
        {{hi - 50, 0, hi, 100}, 120 - (hi - 10)},
        {{hi - 1000, 0, hi, 100}, 120 - (hi - 122)},
    };
    for (const auto &v : views) {
        int32_t dx = 0, dy = 0;
        ASSERT_EQ(Fv_showRectOffsets(1, 1, &p1, &p2, &area, &v.view, &dx, &dy), 1);
        EXPECT_EQ(dx, v.dx) << v.view.x0;
    }
}

// ------------------------------------------------------------ pans

TEST(PanTest, ScreenPansTurnWithTheOrientation)
{
    struct Case {
        int32_t o, dx, dy, px, py;
    } cases[] = {
        {0, 5, 0, 5, 0},  {0, 0, 5, 0, -5}, {1, 5, 0, 0, 5},  {1, 0, 5, 5, 0},
        {2, 5, 0, -5, 0}, {2, 0, 5, 0, 5},  {3, 5, 0, 0, -5}, {3, 0, 5, -5, 0},
    };
    for (const Case &c : cases) {
        int32_t px = 9, py = 9;
        Fv_mapPan(c.o, c.dx, c.dy, &px, &py);
        EXPECT_EQ(px, c.px) << "o " << c.o << " (" << c.dx << ", " << c.dy << ")";
        EXPECT_EQ(py, c.py) << "o " << c.o << " (" << c.dx << ", " << c.dy << ")";
    }
}

TEST(PanLimitsTest, EdgesReachedByOrientation)
{
    const Rect area{0, 0, 240, 300};
    // A page pushed right (its left part in view, covering the area's
    // height) has reached its "right" limit; one pushed left and down its
    // "left" and "top" ones. The codes turn with the orientation.
    const Rect pushedRight{10, -50, 300, 400};
    const Rect pushedLeftDown{-100, 10, 230, 400};
    const int32_t right[4] = {0x10004, 0x10001, 0x10008, 0x10002};
    const int32_t leftTop[4] = {0x10008 | 0x10002, 0x10002 | 0x10004, 0x10004 | 0x10001,
                                0x10001 | 0x10008};
    for (int32_t o = 0; o < 4; o++) {
        EXPECT_EQ(Fv_panLimitSet(o, &pushedRight, &area, 0), right[o]) << o;
        EXPECT_EQ(Fv_panLimitSet(o, &pushedLeftDown, &area, 0), leftTop[o]) << o;
    }
    // A page covering the area reaches nothing.
    const Rect covering{-10, -10, 250, 310};
    EXPECT_EQ(Fv_panLimitSet(0, &covering, &area, 0), 0);
    // An empty view rectangle reports every edge.
    Rect empty{0, 0, 0, 0};
    EXPECT_EQ(Fv_panLimitSet(0, &empty, &area, 0), 0x1000f);
    // Outside page view the bottom edge needs only the one side.
    const Rect shorter{-100, 10, 300, 290};
    EXPECT_EQ(Fv_panLimitSet(0, &shorter, &area, 0), 0);
    EXPECT_EQ(Fv_panLimitSet(0, &shorter, &area, 1), 0x10001);
}

// ------------------------------------------------------------ zoom

// New settings start from the built-in template.
class ZoomTemplateTest : public LeakCheckedHeapTest<> {};

TEST_F(ZoomTemplateTest, NewSettingsHoldWhatTheKeysGive)
{
    FvZoomPanSettings *s = ZoomPan_createSettings(nullptr);
    ASSERT_NE(s, nullptr);
    // Key handling divides by the zoom-out factor: it must be above 1 for
    // "zoom out" to shrink, as the keys' defaults 60 and 80 make it.
    EXPECT_DOUBLE_EQ(s->zoomOut, ZoomPan_outFactor(60, s->zoomIn));
    EXPECT_DOUBLE_EQ(s->zoomOut, 1.4);
    EXPECT_DOUBLE_EQ(s->zoomOutRepeat, 1.4);
    EXPECT_DOUBLE_EQ(s->powerZoomOut, ZoomPan_outFactor(80, s->powerZoomIn));
    EXPECT_DOUBLE_EQ(s->powerZoomOutRepeat, 1.2);
    EXPECT_GT(s->zoomOut, 1.0);
    EXPECT_EQ(s->panVertMax, 0x7fffffff);
    EXPECT_EQ(s->panLimitsReporting, 0x10001);
    Mem_free(s);
}

TEST(ZoomSettingsTest, ZoomOutKeys)
{
    EXPECT_DOUBLE_EQ(ZoomPan_outFactor(60, 1.4), 1.4);
    EXPECT_DOUBLE_EQ(ZoomPan_outFactor(80, 1.2), 1.2);
    EXPECT_DOUBLE_EQ(ZoomPan_outFactor(150, 1.5), 1.5); // 100 or more: the zoom-in factor
    EXPECT_DOUBLE_EQ(ZoomPan_outFactor(100, 1.3), 1.3);
    EXPECT_DOUBLE_EQ(ZoomPan_outFactor(99, 1.3), 1.01);
}

class ZoomPointTest : public LeakCheckedHeapTest<> {};

// The zoom point reads (-1, -1) and mode off without its record; with it,
// what was set, until reset or freed.
TEST_F(ZoomPointTest, ReadsSetResetAndFree)
{
    FvViewer v{};
    int32_t x = 7, y = 7;
    ZoomPoint_get(&v, &x, &y);
    EXPECT_EQ(x, -1);
    EXPECT_EQ(y, -1);
    EXPECT_EQ(ZoomPoint_mode(&v), FvZoomAbout_off);
    EXPECT_EQ(ZoomPoint_mode(nullptr), FvZoomAbout_off);
    ZoomPoint_set(&v, 5, 6); // no record: nothing to store into
    ZoomPoint_get(&v, &x, &y);
    EXPECT_EQ(x, -1);
    ASSERT_EQ(ZoomPoint_create(&v), 0);
    ZoomPoint_get(&v, &x, &y);
    EXPECT_EQ(x, -1);
    EXPECT_EQ(y, -1);
    ZoomPoint_set(&v, 5, 6);
    ZoomPoint_get(&v, &x, &y);
    EXPECT_EQ(x, 5);
    EXPECT_EQ(y, 6);
    v.zoomAbout->mode = FvZoomAbout_on;
    EXPECT_EQ(ZoomPoint_mode(&v), FvZoomAbout_on);
    ZoomPoint_reset(&v);
    ZoomPoint_get(&v, &x, &y);
    EXPECT_EQ(x, -1);
    EXPECT_EQ(y, -1);
    ZoomPoint_set(&v, 1, 2);
    ZoomPoint_free(&v);
    ZoomPoint_get(&v, &x, &y);
    EXPECT_EQ(x, -1);
    EXPECT_EQ(ZoomPoint_mode(&v), FvZoomAbout_off);
    ZoomPoint_get(nullptr, &x, &y);
    EXPECT_EQ(y, -1);
}

class ClampZoomTableTest : public LeakCheckedHeapTest<> {};

TEST_F(ClampZoomTableTest, Table)
{
    FvZoomPanSettings *created = ZoomPan_createSettings(nullptr);
    ASSERT_NE(created, nullptr);
    FvZoomPanSettings settings = *created;
    Mem_free(created);
    FvZoomPanSettings *s = &settings;
    int32_t lo = 0, hi = 0;
    // The default limits without a fit or view limits (outside page view).
    Fv_zoomLimitsOf(s, 0, 0, 0, 0, 0, &lo, &hi);
    EXPECT_EQ(lo, 3276);
    EXPECT_EQ(hi, 524288);
    // In page view without a fit the smallest zoom is 100 %.
    Fv_zoomLimitsOf(s, 0, 0, 1, 0, 0, &lo, &hi);
    EXPECT_EQ(lo, 0x10000);
    // The display view's own limits narrow them.
    Fv_zoomLimitsOf(s, 0x2000, 0x40000, 1, 1, 0x1000, &lo, &hi);
    EXPECT_EQ(lo, 0x2000);
    EXPECT_EQ(hi, 0x40000);
    // A whole-page fit of 50 % stops zooming out there.
    Fv_zoomLimitsOf(s, 0, 0, 1, 1, 0x8000, &lo, &hi);
    EXPECT_EQ(lo, 0x8000);
    // A small page fitting at 250 %: fitted with "FitSmallImages" 1, kept at
    // 100 % with 0.
    Fv_zoomLimitsOf(s, 0, 0, 1, 1, 0x28000, &lo, &hi);
    EXPECT_EQ(lo, 0x28000);
    s->fitSmallImages = 0;
    Fv_zoomLimitsOf(s, 0, 0, 1, 1, 0x28000, &lo, &hi);
    EXPECT_EQ(lo, 0x10000);
    // A fit beyond the largest zoom: 100 %.
    s->fitSmallImages = 1;
    Fv_zoomLimitsOf(s, 0, 0, 1, 1, 0x900000, &lo, &hi);
    EXPECT_EQ(lo, 0x10000);
    // Limit keys far out of range saturate: the largest zoom stays the
    // largest (the view's own maximum when it has one), the smallest the
    // smallest.
    FvZoomPanSettings wide = settings;
    wide.zoomLimitMax = 20000000.0; // key 2000000000
    wide.zoomLimitMin = -20000000.0;
    Fv_zoomLimitsOf(&wide, 0, 0, 0, 0, 0, &lo, &hi);
    EXPECT_EQ(hi, INT32_MAX);
    Fv_zoomLimitsOf(&wide, 0, 0x40000, 0, 0, 0, &lo, &hi);
    EXPECT_EQ(hi, 0x40000);

    struct Case {
        int32_t lo, hi, r, c;
        int changed;
        int32_t zoom;
    } cases[] = {
        {0x10000, 524288, 0x10003, 0x18000, 1, 0x10000}, // snapped onto the limit
        {0x8000, 524288, 0x4000, 0x10000, 1, 0x8000},    // out to the fit and no further
        {0x8000, 524288, 0x4000, 0x8000, 0, 0},          // at the limit already
        {0x10000, 524288, 0x900000, 0x10000, 1, 524288},
        {0x10000, 524288, 0x900000, 524288, 0, 0},
        {0x10000, 524288, 0x20000, 0x20000, 0, 0},
        {0x10000, 524288, 0x18000, 0x20000, 1, 0x18000},
        {0x28000, 524288, 0x10000, 0x30000, 1, 0x28000}, // a 250 % fit is the floor
    };
    for (const Case &c : cases) {
        int32_t state = 0, zoom = 0;
        int changed = 9;
        (void)Fv_clampZoomTo(c.lo, c.hi, 0, c.r, c.c, &state, &zoom, &changed);
        EXPECT_EQ(changed, c.changed) << std::hex << c.r << " from " << c.c;
        if (c.changed) {
            EXPECT_EQ(zoom, c.zoom) << std::hex << c.r << " from " << c.c;
        }
    }
}

// A smallest zoom of 0 % or less ("FV_ZoomLimitMin" 0 or negative) is no
// zoom at all: a page zoomed out to it could not be zoomed in again (a
// step from 0 stays 0) and would report 100 %. The zoom then stops at the
// display view's own smallest zoom, in page view and outside it, however
// far a gesture or key asks; a zoom-in step grows again from there.
TEST_F(ClampZoomTableTest, ANonPositiveSmallestZoomStopsAtTheViewsOwn)
{
    FvZoomPanSettings *created = ZoomPan_createSettings(nullptr);
    ASSERT_NE(created, nullptr);
    FvZoomPanSettings s = *created;
    Mem_free(created);
    struct Case {
        double limit;
        int32_t viewMin;
        int pageMode;
    } cases[] = {
        {0.0, 0x1000, 0}, {0.0, 0, 0}, {-0.05, 0x1000, 0}, {-20000000.0, 0, 0},
        {0.0, 0x1000, 1}, {0.0, 0, 1}, {-1.0, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.limit << " view " << c.viewMin << " page " << c.pageMode);
        s.zoomLimitMin = c.limit;
        int32_t lo = 0, hi = 0;
        // In page view a whole-page fit of 0 (nothing to fit yet).
        Fv_zoomLimitsOf(&s, c.viewMin, 0, c.pageMode, 1, 0, &lo, &hi);
        EXPECT_GE(lo, c.viewMin > 0 ? c.viewMin : 8);
        EXPECT_LT(lo, 0x10000);
        int32_t state = 0, zoom = 0x10000;
        int changed = 0;
        for (int32_t r : {0, -8, 8}) {
            (void)Fv_clampZoomTo(lo, hi, 0, r, 0x10000, &state, &zoom, &changed);
            EXPECT_EQ(changed, 1);
            EXPECT_EQ(zoom, lo) << r;
        }
        // A zoom-in step (x 1.4, snapped) from there grows.
        int32_t up = int32_t((uint32_t(int32_t(zoom * 1.4)) + 4) & ~7u);
        (void)Fv_clampZoomTo(lo, hi, 0, up, zoom, &state, &zoom, &changed);
        EXPECT_GT(zoom, lo);
    }
}

TEST(ClampZoomTest, LimitReportsAreNotRepeated)
{
    int32_t state = 0, zoom = 0;
    int changed = 0;
    const int32_t lo = 0x8000, hi = 0x80000;
    std::vector<int32_t> reports;
    for (int32_t r :
         {0x4000, 0x4000, 0x10000, 0x90000, 0x90000, 0x80000, 0x20000, 0x20000, 0x8000}) {
        int32_t report = Fv_clampZoomTo(lo, hi, 0, r, 0x10000, &state, &zoom, &changed);
        if (report >= 0)
            reports.push_back(report);
    }
    EXPECT_EQ(reports, (std::vector<int32_t>{0x10000, 0x10002, 0x10001, 0x10002, 0x10000}));
    // The force flag repeats a limit report.
    EXPECT_EQ(Fv_clampZoomTo(lo, hi, 1, 0x4000, 0x10000, &state, &zoom, &changed), 0x10000);
}

// ------------------------------------------------------------ the running viewer

class NavigateTest : public AppFixture {
  protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        Headless_setRequestHook(host, hook, this);
    }
    static void hook(void *arg, int32_t code, void *record)
    {
        NavigateTest *t = static_cast<NavigateTest *>(arg);
        AppFixture::onRequest(arg, code, record);
        if (!record)
            return;
        if (code == Fv_requestZoom)
            t->zooms.push_back(static_cast<const FvZoomReport *>(record)->zoom);
        if (code == Fv_requestZoomLimit)
            t->limits.push_back(*static_cast<const int32_t *>(record));
        if (code == Fv_requestViewMode)
            t->modes.push_back(*static_cast<const FvViewModeReport *>(record));
    }
    FvViewer *viewer()
    {
        return Fv_fromApp(inst);
    }
    std::vector<std::pair<int32_t, int32_t>> pages()
    {
        std::vector<std::pair<int32_t, int32_t>> out;
        for (int i = 0; i < Headless_pageReportCount(host); i++) {
            HeadlessPageReport r = Headless_pageReport(host, i);
            out.push_back({r.page, r.count});
        }
        return out;
    }
    // A text of n lines.
    std::string openText(int lines, const std::string &name = "pages")
    {
        std::string text;
        for (int i = 0; i < lines; i++)
            text += "Line " + std::to_string(i + 1) + " of a text that runs over several pages.\n";
        std::string file = writeFile(name + ".txt", text);
        EXPECT_TRUE(open(file));
        return file;
    }
    int32_t pageCount()
    {
        uint32_t count = 0;
        onAppThread([&] { Edr_Page_count(viewer()->page->document, &count); });
        return int32_t(count);
    }
    void key(int32_t code)
    {
        size_t before = seen.size();
        EXPECT_EQ(Engine_keyPress(inst, code, 0), 1);
        EXPECT_EQ(Engine_keyRelease(inst, code), 1);
        drive([&] { return seen.size() > before; }, 200);
        Headless_runTimers(host, 50);
    }

    std::vector<int32_t> zooms;
    std::vector<int32_t> limits;
    std::vector<FvViewModeReport> modes;
};

TEST_F(NavigateTest, PageReportsAreDeduplicatedAndTheCountIsNoPage)
{
    ASSERT_EQ(start(), 1);
    openText(400);
    int32_t count = pageCount();
    ASSERT_GE(count, 2);
    // The first display reports page 1 (of the pages laid out by then).
    EXPECT_EQ(pages().front().first, 1);
    size_t before = pages().size();
    onAppThread([&] {
        FvPage *page = viewer()->page;
        Fv_setCurrentPage(viewer(), page, 1);
        Fv_setCurrentPage(viewer(), page, 1);
        EXPECT_EQ(Fv_gotoPage(viewer(), page, count), 0);
        EXPECT_EQ(Fv_gotoPage(viewer(), page, -1), 0);
        EXPECT_EQ(page->currentIndex, 1);
    });
    ASSERT_EQ(pages().size(), before + 1);
    EXPECT_EQ(pages().back(), std::make_pair(2, count));
}

// Going to a page tells the document its view moved: a scroll notice at
// its root; an index it does not have tells nothing.
TEST_F(NavigateTest, GoingToAPageTellsTheDocument)
{
    ASSERT_EQ(start(), 1);
    ASSERT_TRUE(open(VEXLAN_FIXTURES "/app/five_pages.txt"));
    struct Seen {
        int notices = 0;
        Edr_Node *root = nullptr;
    } seen;
    auto listener = [](EngineContext *, EventProcMsg *msg, void *argument, int *) {
        Seen *s = static_cast<Seen *>(argument);
        if (!msg->payload)
            return;
        Edr_NodeEvent ev{};
        Edr_NodeEvent_fromMsg(msg->payload, &ev);
        if (ev.action == Edr_Action_notice && ev.type == Edr_Event_scroll && ev.target == s->root)
            s->notices++;
    };
    onAppThread([&] {
        Edr_Doc *doc = viewer()->page->document;
        seen.root = Edr_Doc_root(doc);
        ASSERT_EQ(EventProc_addListener(viewer()->context, doc->events, EventProc_kindNodeEvent,
                                        listener, &seen),
                  0);
        EXPECT_EQ(Fv_gotoPage(viewer(), viewer()->page, 2), 0);
        EXPECT_EQ(Fv_gotoPage(viewer(), viewer()->page, 99), 0);
    });
    drive([] { return false; }, 30);
    onAppThread([&] {
        EXPECT_EQ(EventProc_removeListener(viewer()->page->document->events,
                                           EventProc_kindNodeEvent, listener, &seen),
                  0);
    });
    EXPECT_EQ(seen.notices, 1);
}

// The first display and a key that scrolls refresh the page's scroll
// hints: undecided (2) while no column answers, the further words 0.
TEST_F(NavigateTest, ScrollHintsAreRefreshedAtFirstDisplayAndByScrollKeys)
{
    ASSERT_EQ(start(), 1);
    ASSERT_TRUE(open(VEXLAN_FIXTURES "/app/five_pages.txt"));
    auto hints = [&] {
        std::vector<uint32_t> out;
        onAppThread([&] {
            const FvPage *p = viewer()->page;
            out = {p->columnMoreBefore, p->columnMoreAfter, p->columnHintSpareA,
                   p->columnHintSpareB};
        });
        return out;
    };
    EXPECT_EQ(hints(), (std::vector<uint32_t>{2, 2, 0, 0}));
    onAppThread([&] {
        FvPage *p = viewer()->page;
        p->columnMoreBefore = p->columnMoreAfter = 0;
        p->columnHintSpareA = 7;
    });
    key(Key_down);
    drive([] { return false; }, 20);
    EXPECT_EQ(hints(), (std::vector<uint32_t>{2, 2, 0, 0}));
}

// A page added to the shown document makes sure of the current page: the
// page the view shows becomes the current one again.
TEST_F(NavigateTest, APageAddedMakesSureOfTheCurrentPage)
{
    ASSERT_EQ(start(), 1);
    ASSERT_TRUE(open(VEXLAN_FIXTURES "/app/five_pages.txt"));
    int32_t current = 0;
    onAppThread([&] {
        FvPage *page = viewer()->page;
        ASSERT_EQ(Fv_gotoPage(viewer(), page, 2), 0);
        page->currentIndex = -1;
        EventProcCodeMsg m{DocMsg_codePageAdded, page->document, nullptr, 4};
        EventProcMsg msg{};
        msg.kind = 1;
        msg.payload = &m;
        Fv_onDocEvent(viewer(), &msg);
        current = page->currentIndex;
    });
    EXPECT_EQ(current, 2);
}

// The end of a layout pass applies an alignment that waited for it and the
// fit the page keeps, unless a gesture has set the view.
TEST_F(NavigateTest, APassEndAppliesTheWaitingAlignmentAndTheKeptFit)
{
    ASSERT_EQ(start(), 1);
    ASSERT_TRUE(open(VEXLAN_FIXTURES "/app/five_pages.txt"));
    auto passEnds = [&](int32_t fitState) {
        int32_t zoom = 0, widthFit = 0, align = -1;
        onAppThread([&] {
            FvPage *page = viewer()->page;
            int32_t w = 0, h = 0, whole = 0;
            ASSERT_EQ(Fv_computeFitZooms(viewer(), page, &w, &h, &whole), 0);
            widthFit = w;
            Fv_applyZoom(viewer(), page, w * 2);
            page->fitState = fitState;
            page->pendingAlign = 12;
            viewer()->pendingFit = 2;
            EventProcCodeMsg m{DocMsg_codePassEnded, page->document, nullptr, 0};
            EventProcMsg msg{};
            msg.kind = 1;
            msg.payload = &m;
            Fv_onDocEvent(viewer(), &msg);
            zoom = Fv_pageZoom(page);
            align = page->pendingAlign;
            viewer()->pendingFit = 0;
        });
        return std::make_tuple(zoom, widthFit, align);
    };
    auto [zoom, widthFit, align] = passEnds(0);
    EXPECT_EQ(align, 0);
    EXPECT_NEAR(zoom, widthFit, 8);
    auto [held, fit, left] = passEnds(1);
    EXPECT_EQ(left, 0);
    EXPECT_GT(held, fit * 3 / 2) << "a gesture's zoom stays";
}

// The end of a layout pass of the shown document tells the pan-limit
// listeners that the page's edges moved, also while a gesture keeps the
// zoom (no fit runs then): the host hears the edges in view again. A pass
// of another document tells them nothing.
TEST_F(NavigateTest, APassEndReportsThePanLimitsAgain)
{
    ASSERT_EQ(start(), 1);
    ASSERT_TRUE(open(VEXLAN_FIXTURES "/app/five_pages.txt"));
    Headless_runTimers(host, 50);
    struct Case {
        const char *name;
        bool shown;
        int reports;
    } cases[] = {{"shown document", true, 1}, {"another document", false, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int before = 0, after = 0;
        onAppThread([&] {
            FvPage *page = viewer()->page;
            page->fitState = 1;
            viewer()->pendingFit = 0;
            page->lastLimits = -1;
            before = count(Fv_requestPanLimits);
            int other = 0;
            EventProcCodeMsg m{DocMsg_codePassEnded,
                               c.shown ? page->document : reinterpret_cast<Edr_Doc *>(&other),
                               nullptr, 0};
            EventProcMsg msg{};
            msg.kind = 1;
            msg.payload = &m;
            Fv_onDocEvent(viewer(), &msg);
            after = count(Fv_requestPanLimits);
        });
        EXPECT_EQ(after - before, c.reports);
    }
}

// At the first display a page-by-page document that has more than one page
// goes on without the fragment of its URL; a single page keeps it.
TEST_F(NavigateTest, APageByPageDocumentDropsItsFragmentAtTheFirstDisplay)
{
    ASSERT_EQ(start(), 1);
    struct Case {
        std::string file;
        bool kept;
    } cases[] = {{VEXLAN_FIXTURES "/app/five_pages.txt", false},
                 {writeFile("one.txt", "one page\n"), true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_TRUE(open(c.file));
        bool kept = false;
        onAppThread([&] {
            FvPage *page = viewer()->page;
            ASSERT_EQ(Url_setPart(page->url, UrlPart_fragment, u"nowhere"), 1);
            page->document->pageOnDemand = 1;
            Fv_firstDisplayPlacement(viewer(), page);
            page->document->pageOnDemand = 0;
            char16_t *fragment = nullptr;
            kept = Url_getPart(page->url, UrlPart_fragment, &fragment) && fragment;
            Mem_free(fragment);
        });
        EXPECT_EQ(kept, c.kept);
    }
}

TEST_F(NavigateTest, KeysPageAndZoomAFivePageText)
{
    ASSERT_EQ(start(), 1);
    ASSERT_TRUE(open(VEXLAN_FIXTURES "/app/five_pages.txt"));
    Headless_runTimers(host, 100);
    ASSERT_EQ(pageCount(), 5);
    EXPECT_EQ(pages().back(), std::make_pair(1, 5));

    key(Key_nextPage);
    EXPECT_EQ(pages().back(), std::make_pair(2, 5));
    key(Key_nextPage);
    EXPECT_EQ(pages().back(), std::make_pair(3, 5));
    key(Key_previousPage);
    EXPECT_EQ(pages().back(), std::make_pair(2, 5));

    zooms.clear();
    key(Key_zoomIn);
    ASSERT_FALSE(zooms.empty());
    int32_t in = zooms.back();
    EXPECT_EQ(in & 7, 0);
    key(Key_zoomOut);
    ASSERT_GE(zooms.size(), 2u);
    EXPECT_LT(zooms.back(), in); // zooming out shrinks, from the first key on
    EXPECT_EQ(zooms.back() & 7, 0);
}

// A page turn steps from the page the page view shows of this document:
// while it shows none (a new document not yet displayed) no page turns.
TEST_F(NavigateTest, APageTurnNeedsThePageViewToShowTheDocument)
{
    ASSERT_EQ(start(), 1);
    ASSERT_TRUE(open(VEXLAN_FIXTURES "/app/five_pages.txt"));
    Headless_runTimers(host, 100);
    ASSERT_EQ(pageCount(), 5);
    onAppThread([&] {
        FvViewer *v = viewer();
        FvPage *page = v->page;
        int32_t before = page->currentIndex;
        ASSERT_GE(before, 0);
        Edr_Node *link = page->pageView->node;
        page->pageView->node = nullptr; // shows nothing
        int32_t index = -1;
        EXPECT_EQ(Fv_gotoAdjacentPage(v, page, 2, &index), 0);
        EXPECT_EQ(index, 0);
        EXPECT_EQ(page->currentIndex, before);
        page->pageView->node = link;
        EXPECT_EQ(Fv_gotoAdjacentPage(v, page, 2, &index), before + 1);
        EXPECT_EQ(page->currentIndex, before + 1);
    });
}

TEST_F(NavigateTest, TheFirstDisplayFitsTheWholePage)
{
    ASSERT_EQ(start(), 1);
    openText(20);
    int32_t zoom = 0, width = 0, height = 0;
    float pw = 0, ph = 0;
    int sized = -1;
    onAppThread([&] {
        FvPage *page = viewer()->page;
        zoom = Fv_pageZoom(page);
        Fv_getViewArea(viewer(), &width, &height, nullptr, nullptr);
        sized = Fv_pageSizeAt(page, 0, &pw, &ph);
    });
    ASSERT_EQ(sized, 0);
    ASSERT_GT(pw, 0.0f);
    int32_t w = 0, h = 0, whole = 0;
    ASSERT_EQ(Fv_fitZoomsOf(float(width), float(height), pw * 106.0f, ph * 106.0f, &w, &h, &whole),
              0);
    EXPECT_EQ(zoom, whole);
    ASSERT_FALSE(zooms.empty());
    EXPECT_EQ(zooms.back(), whole);
}

TEST_F(NavigateTest, TheFittedPageIsWhereTheArithmeticPutsIt)
{
    // A text page is 8.27 x 12 in; at 106 pixels an inch in the 240 x 300
    // area of the headless screen the height decides: 300 x 65536 / (12 x
    // 106) = 15456 (0x3c60), the page then 876.6 x 15456 / 65536 = 206
    // pixels wide, centred from x = 17 to 223, filling the height.
    ASSERT_EQ(start(), 1);
    openText(20);
    Headless_runTimers(host, 100);
    onAppThread([&] {
        FvPage *page = viewer()->page;
        EXPECT_EQ(Edr_Fwd_subdocScale(page->pageView), 15456);
        Rect v{0, 0, 0, 0};
        Edr_Fwd_getViewRect(page->pageView, &v);
        EXPECT_EQ(v.x0, 17);
        EXPECT_EQ(v.x1, 223);
        EXPECT_EQ(v.y0, 0);
        EXPECT_EQ(v.y1, 300);
    });
}

// A host alignment request centres (0x10007) or pins an edge of the
// content in the view area; codes outside 0x10003-0x10007 move nothing.
TEST_F(NavigateTest, HostAlignmentRequestsPanTheContent)
{
    ASSERT_EQ(start(), 1);
    openText(20);
    Headless_runTimers(host, 100);
    onAppThread([&] {
        FvViewer *v = viewer();
        FvPage *page = v->page;
        Rect before{}, after{};
        Edr_Fwd_getViewRect(page->pageView, &before);
        ASSERT_GT(before.x1, before.x0);
        // Off centre by a pan, then back by the request.
        Fv_panBy(v, 9, 0, 0);
        Edr_Fwd_getViewRect(page->pageView, &after);
        ASSERT_NE(after.x0, before.x0);
        Fv_alignRequest(v, 0x10008);
        Rect same{};
        Edr_Fwd_getViewRect(page->pageView, &same);
        EXPECT_TRUE(Rect_equal(&same, &after)) << "an unknown code moves nothing";
        Fv_alignRequest(v, 0x10007);
        Edr_Fwd_getViewRect(page->pageView, &after);
        EXPECT_EQ(after.x0, before.x0);
        EXPECT_EQ(after.x1, before.x1);
        int32_t dx = 0, dy = 0;
        Fv_alignOffsets(v, page, 0x10003 - 0x10003 + 2, &dx, &dy);
        Fv_alignRequest(v, 0x10003);
        Rect moved{};
        Edr_Fwd_getViewRect(page->pageView, &moved);
        EXPECT_EQ(moved.x0 - after.x0, dx);
        EXPECT_EQ(moved.y0 - after.y0, dy);
        Fv_alignRequest(nullptr, 0x10007);
    });
}

// Placing the page queues a position request: once the display manager
// ran it the page link's translation is the point given (a zoomed-in page
// has room to move either way). Detaching a page view changes nothing.
TEST_F(NavigateTest, PlacingThePageMovesItsTranslation)
{
    ASSERT_EQ(start(), 1);
    openText(20);
    Headless_runTimers(host, 100);
    int32_t zoom = 0;
    onAppThread([&] {
        FvPageView *pv = viewer()->page->pageView;
        zoom = 4 * Edr_Fwd_subdocScale(pv);
        EXPECT_EQ(FvPageView_setZoom(pv, zoom, 3, 120, 150), 0);
    });
    ASSERT_TRUE(drive(
        [&] {
            int32_t now = 0;
            onAppThread([&] { now = Edr_Fwd_subdocScale(viewer()->page->pageView); });
            return now == zoom;
        },
        200));
    int32_t x0 = 0, y0 = 0;
    onAppThread([&] {
        FvPageView *pv = viewer()->page->pageView;
        FvPageView_getPan(pv, &x0, &y0);
        FvPageView_detach(pv);
        EXPECT_EQ(FvPageView_kind4(pv, x0 + 0x4000, y0 - 0x2000), 0);
    });
    int32_t x = 0, y = 0;
    EXPECT_TRUE(drive(
        [&] {
            onAppThread([&] { FvPageView_getPan(viewer()->page->pageView, &x, &y); });
            return x == x0 + 0x4000 && y == y0 - 0x2000;
        },
        200))
        << x - x0 << "," << y - y0;
}

// The start image is shown through the identity operations with the
// start-option pictures; its end stops it and makes a page current.
struct FakeSplash {
    int shows = 0, stops = 0;
    std::string portrait, landscape;
    int32_t ms = 0;
    IdentDone done{};
};
FakeSplash *fakeSplash = nullptr;

TEST_F(NavigateTest, TheStartImageEndsWithACurrentPage)
{
    ASSERT_EQ(start(), 1);
    openText(20);
    Headless_runTimers(host, 100);
    FakeSplash fake;
    fakeSplash = &fake;
    IdentOps ops{};
    ops.show = [](EngineContext *, const char *portrait, const char *landscape, Task **task,
                  FvScreen *, int32_t ms, const IdentDone *done) {
        fakeSplash->shows++;
        fakeSplash->portrait = portrait ? portrait : "";
        fakeSplash->landscape = landscape ? landscape : "";
        fakeSplash->ms = ms;
        if (done)
            fakeSplash->done = *done;
        *task = reinterpret_cast<Task *>(fakeSplash);
        return 0;
    };
    ops.stop = [](EngineContext *, FvScreen *, Task **task) {
        fakeSplash->stops++;
        *task = nullptr;
        return 0;
    };
    ops.running = [](Task *const *task) { return task && *task ? 1 : 0; };
    IdentOps *saved = nullptr;
    onAppThread([&] {
        FvViewer *v = viewer();
        saved = v->viewCallbacks->identOps;
        v->viewCallbacks->identOps = &ops;
        Fv_showSplash(v, 2000);
        Fv_showSplash(v, 2000); // shows already: left to run
        v->page->currentIndex = -1;
    });
    EXPECT_EQ(fake.shows, 1);
    EXPECT_EQ(fake.ms, 2000);
    EXPECT_EQ(fake.portrait, "file://root/okala_dir/Img/fileviewer-ident.png");
    EXPECT_EQ(fake.landscape, "file://root/okala_dir/Img/fileviewer-ident-landscape.png");
    ASSERT_NE(fake.done.routine, nullptr);
    // While the image shows, its hook refuses page changes: the answer comes
    // back and no page is made current.
    onAppThread([&] {
        EXPECT_EQ(Fv_ensureCurrentPage(viewer(), viewer()->page), 1);
        EXPECT_EQ(viewer()->page->currentIndex, -1);
    });
    onAppThread([&] { fake.done.routine(fake.done.argument); });
    EXPECT_EQ(fake.stops, 1);
    int32_t index = -1;
    onAppThread([&] {
        index = viewer()->page->currentIndex;
        viewer()->viewCallbacks->identOps = saved;
        Fv_showSplash(nullptr, 10);
    });
    EXPECT_GE(index, 0);
    fakeSplash = nullptr;
}

// Page records by key: 0 is the viewer's own, others come from the page
// set; their URLs and keys read back.
TEST_F(NavigateTest, PageRecordsByKey)
{
    ASSERT_EQ(start(), 1);
    openText(5);
    onAppThread([&] {
        FvViewer *v = viewer();
        FvPage *own = FvPage_ofViewer(v);
        ASSERT_EQ(own, v->page);
        EXPECT_EQ(FvPage_forKey(v, 0), own);
        EXPECT_EQ(FvPage_key(own), 0);
        EXPECT_EQ(FvPage_urlForKey(v, 0), own->url);
        EXPECT_NE(own->url, nullptr);
        FvPage other{};
        other.key = 0;
        uint32_t key = 0;
        ASSERT_EQ(PageSet_add(v->pageSet, &other, &key), 0);
        other.key = int32_t(key);
        EXPECT_EQ(FvPage_forKey(v, intptr_t(key)), &other);
        EXPECT_EQ(FvPage_key(&other), intptr_t(key));
        EXPECT_EQ(FvPage_urlForKey(v, intptr_t(key)), nullptr);
        EXPECT_EQ(FvPage_forKey(v, intptr_t(key) + 1000), nullptr);
        EXPECT_EQ(FvPage_forKey(v, -1), nullptr);
        PageSet_remove(v->pageSet, key);
        EXPECT_EQ(FvPage_forKey(v, intptr_t(key)), nullptr);
        EXPECT_EQ(FvPage_forKey(nullptr, 0), nullptr);
        EXPECT_EQ(FvPage_ofViewer(nullptr), nullptr);
        EXPECT_EQ(FvPage_key(nullptr), 0);
    });
}

// An open under a page-set key loads into that record: the record gets the
// URL and a fresh document that is translated, and the viewer's own record
// keeps its document and URL. A key without a record is a failed open.
TEST_F(NavigateTest, OpeningUnderAPageSetKeyLoadsThatRecordAlone)
{
    ASSERT_EQ(start(), 1);
    openText(5);
    std::string second = writeFile("second.txt", "another text\n");
    FvPage other{};
    Edr_Doc *ownDoc = nullptr;
    const Url *ownUrl = nullptr;
    onAppThread([&] {
        FvViewer *v = viewer();
        ownDoc = v->page->document;
        ownUrl = v->page->url;
        ASSERT_EQ(FvPage_create(v, &other), 0);
        ASSERT_NE(other.key, 0);
        Url *url = Url_newFromCstr(("file://" + second).c_str());
        ASSERT_NE(url, nullptr);
        ASSERT_EQ(View_openUrl(v, other.key, url, 0), 0);
        EXPECT_EQ(other.url, url);
        EXPECT_EQ(v->page->document, ownDoc);
        EXPECT_EQ(v->page->url, ownUrl);
        EXPECT_EQ(v->loadPending, 0);

        Url *stray = Url_newFromCstr(("file://" + second).c_str());
        ASSERT_NE(stray, nullptr);
        EXPECT_EQ(View_openUrl(v, other.key + 1000, stray, 0), Res_notFound);
        Url_free(stray);
    });
    // The text reaches the record's own document.
    ASSERT_TRUE(drive([&] {
        bool filled = false;
        onAppThread([&] { filled = Edr_Node_firstChild(other.root) != nullptr; });
        return filled;
    }));
    onAppThread([&] {
        FvViewer *v = viewer();
        EXPECT_EQ(v->page->document, ownDoc);
        FvPage_release(v, &other);
        // Stopping a translation that has ended is harmless.
        (void)Edr_Doc_stopTranslation(other.document);
        Edr_Doc_release(other.document);
    });
}

// A reload gives the page a fresh document translated from the same URL
// and drops the start URL.
TEST_F(NavigateTest, ReloadingTranslatesTheSameUrlIntoAFreshDocument)
{
    ASSERT_EQ(start(), 1);
    openText(5);
    Edr_Doc *before = nullptr;
    std::string url;
    onAppThread([&] {
        FvViewer *v = viewer();
        before = v->page->document;
        char *text = Url_toUtf8(v->page->url, UrlPart_all);
        url = text ? text : "";
        Mem_free(text);
        v->startUrl = Url_copy(v->page->url);
        EXPECT_EQ(Fv_reloadCurrent(v), 0);
        EXPECT_EQ(v->startUrl, nullptr);
        EXPECT_NE(v->page->document, before);
    });
    ASSERT_TRUE(drive([&] {
        int32_t state = 0;
        onAppThread([&] { state = viewer()->page->loadState; });
        return state == FvLoad_loaded;
    }));
    onAppThread([&] {
        char *text = Url_toUtf8(viewer()->page->url, UrlPart_all);
        EXPECT_EQ(std::string(text ? text : ""), url);
        Mem_free(text);
        EXPECT_EQ(Fv_translateUrl(viewer(), nullptr, viewer()->page->url), Res_missingArgument);
    });
    EXPECT_GT(pageCount(), 0);
}

// A first display whose page view shows no page of the document gives it
// one: the view ends up on a page of the shown document, and that page is
// the current one.
TEST_F(NavigateTest, AFirstDisplayGivesAViewWithoutAPageOne)
{
    ASSERT_EQ(start(), 1);
    ASSERT_TRUE(open(VEXLAN_FIXTURES "/app/five_pages.txt"));
    auto shown = [&] {
        Edr_Doc *doc = nullptr;
        int32_t index = -1;
        onAppThread([&] {
            FvPage *page = viewer()->page;
            if (!Edr_Fwd_findSubdocPage(page->pageView, &doc, &index) || doc != page->document)
                index = -1;
        });
        return index;
    };
    ASSERT_GE(shown(), 0);
    onAppThread([&] {
        FvViewer *v = viewer();
        FvPage *page = v->page;
        // The view is bound to an empty document: it shows no page of the
        // page record's document.
        Edr_Doc *other = nullptr;
        Edr_Node *root = nullptr;
        ASSERT_EQ(Edr_Doc_create(v->context, &other, &root), 0);
        ASSERT_EQ(FvPageView_setDocument(page->pageView, other), 0);
        Edr_Doc_release(other);
        page->currentIndex = -1;
        page->firstDisplayPending = 1;
    });
    ASSERT_EQ(shown(), -1);
    onAppThread([&] { Fv_onFirstDisplay(viewer(), viewer()->page); });
    ASSERT_TRUE(drive([&] { return shown() >= 0; }));
    int32_t current = -2;
    onAppThread([&] { current = viewer()->page->currentIndex; });
    EXPECT_EQ(current, shown());
}

// The sub-document forwarders read a display view's backdrop document
// and page group, and close a view through its slot.
TEST_F(NavigateTest, SubdocumentForwardersReadAndCloseDisplayViews)
{
    ASSERT_EQ(start(), 1);
    openText(5);
    onAppThread([&] {
        FvDisplay *display = viewer()->page->pageView->display;
        Edr_Doc *doc = nullptr;
        Edr_Node *group = nullptr;
        Edr_Subdoc_getViewPair(nullptr, display->view, &doc, &group);
        EXPECT_NE(doc, nullptr);
        EXPECT_EQ(doc, display->viewDocument);
        EXPECT_EQ(group, display->pageGroup);
        Edr_Subdoc_getViewPair(nullptr, display->view, nullptr, &group); // either out may be null
        EXPECT_EQ(group, display->pageGroup);
        Edr_Subdoc_getViewPair(nullptr, nullptr, &doc, &group);
        EXPECT_EQ(doc, nullptr);
        EXPECT_EQ(group, nullptr);

        FvDisplay *second = nullptr;
        ASSERT_EQ(FvDisplay_create(viewer()->context, ScreenBinding_screen(viewer()->screen),
                                   0xFFFFFFFFu, &second),
                  0);
        ASSERT_NE(second->view, nullptr);
        Edr_Subdoc_releaseView(second, &second->view);
        EXPECT_EQ(second->view, nullptr);
        Edr_Subdoc_releaseView(second, &second->view); // an empty slot stays empty
        Edr_Subdoc_releaseView(second, nullptr);
        FvDisplay_free(second);
    });
}

// The cursor moves to the middle of a page rectangle mapped to the screen,
// only while it is shown; a posted mode change runs on the engine thread.
TEST_F(NavigateTest, TheCursorMovesToAPageRectangleAndTakesPostedModes)
{
    ASSERT_EQ(start(), 1);
    openText(20);
    Headless_runTimers(host, 100);
    bool haveCursor = false;
    onAppThread([&] { haveCursor = viewer()->cursor && viewer()->cursor->cursorSprite; });
    if (!haveCursor)
        GTEST_SKIP() << "the cursor pictures are not installed";
    onAppThread([&] {
        FvViewer *v = viewer();
        CursorState *c = v->cursor;
        int32_t width = 0, height = 0;
        Fv_getViewArea(v, &width, &height, nullptr, nullptr);
        c->visible = 1;
        ASSERT_EQ(Cursor_setMode(v, Cursor_modeCursor), 1);
        const Point corners[2][2] = {{{0, 0}, {0x40000, 0x80000}},
                                     {{0x100000, -0x20000}, {0x140000, 0x20000}}};
        for (const auto &r : corners) {
            Point a{}, b{};
            ASSERT_EQ(Edr_Fwd_scalePoint(v->page->pageView, v->page->document, &r[0], &a), 0);
            ASSERT_EQ(Edr_Fwd_scalePoint(v->page->pageView, v->page->document, &r[1], &b), 0);
            Cursor_moveToRect(v, r[0].x, r[0].y, r[1].x, r[1].y);
            // Screen points grow downward; the view point read back grows
            // upward from the bottom of the area.
            Point at{};
            ASSERT_EQ(Cursor_getViewPoint(v, &at), 1);
            EXPECT_EQ(at.x, (a.x + b.x) / 2);
            EXPECT_EQ(at.y, height - (a.y + b.y) / 2);
        }
        Point before{};
        ASSERT_EQ(Cursor_getViewPoint(v, &before), 1);
        c->visible = 0;
        Cursor_moveToRect(v, 0, 0, 0x40000, 0x80000);
        c->visible = 1;
        Point after{};
        ASSERT_EQ(Cursor_getViewPoint(v, &after), 1);
        EXPECT_EQ(after.x, before.x) << "a hidden cursor does not move";
        EXPECT_EQ(after.y, before.y);
        EXPECT_EQ(Cursor_postMode(v, Cursor_modeBusy), 1);
        EXPECT_EQ(c->current, c->cursorSprite) << "not before the call runs";
    });
    EXPECT_TRUE(drive(
        [&] {
            bool busy = false;
            onAppThread([&] { busy = viewer()->cursor->current == viewer()->cursor->busySprite; });
            return busy;
        },
        200));
    EXPECT_EQ(Cursor_postMode(nullptr, Cursor_modeBusy), 0);
}

TEST_F(NavigateTest, ASecondLastPhaseSettlesNothing)
{
    ASSERT_EQ(start(), 1);
    openText(20);
    onAppThread([&] {
        FvPage *page = viewer()->page;
        page->panSettle = FvSettle_moving;
        EXPECT_EQ(Fv_scheduleSettle(page, 1), 0);
        EXPECT_EQ(page->panSettle, FvSettle_done);
        EXPECT_EQ(Fv_scheduleSettle(page, 1), 2);
        EXPECT_EQ(Fv_scheduleSettle(page, 3), 2);
        // A pan step after a settled gesture moves again; its last phase
        // settles once.
        Fv_panStep(viewer(), page, 5, 0, FvPhase_first);
        EXPECT_EQ(page->panSettle, FvSettle_moving);
        Fv_panStep(viewer(), page, 0, 0, FvPhase_last);
        EXPECT_EQ(page->panSettle, FvSettle_done);
        EXPECT_EQ(Fv_scheduleSettle(page, 1), 2);
    });
}

TEST_F(NavigateTest, SettingsAreReadFromTheirKeysWhenChanged)
{
    ASSERT_EQ(start(), 1);
    onAppThread([&] {
        FvViewer *v = viewer();
        EngineContext *context = v->context;
        Config_setIntA(context, context->config, nullptr, "FV_zoomInAmount", 150, 0);
        Config_setIntA(context, context->config, nullptr, "FV_zoomOutAmount", 150, 0);
        Config_setIntA(context, context->config, nullptr, "FV_powerZoomOutAmount", 75, 0);
        Config_setIntA(context, context->config, nullptr, "FV_ZoomLimitMax", 400, 0);
        Config_setIntA(context, context->config, u"Core", "EnableImages", 0, 0);
        Config_setIntA(context, context->config, nullptr, "Vexlan_enableSmartScrolling", 1, 0);
        FvZoomPanSettings *s = v->zoomPanSettings;
        ASSERT_NE(s, nullptr);
        v->settingsDirty = 1;
        EXPECT_EQ(Fv_readZoomPanSettings(v, s), 1);
        EXPECT_EQ(v->settingsDirty, 0);
        EXPECT_DOUBLE_EQ(s->zoomIn, 1.5);
        EXPECT_DOUBLE_EQ(s->zoomOut, 1.5); // a key of 100 or more: the zoom-in factor
        EXPECT_DOUBLE_EQ(s->powerZoomOut, 1.25);
        EXPECT_DOUBLE_EQ(s->zoomLimitMax, 4.0);
        EXPECT_EQ(s->fitSmallImages, 0); // images are off
        EXPECT_EQ(s->smartScrolling, 0); // not allowed by the start options
        EXPECT_EQ(s->panVertMax, 0x7fffffff);
        // Unchanged settings are not read again.
        Config_setIntA(context, context->config, nullptr, "FV_zoomInAmount", 300, 0);
        EXPECT_EQ(Fv_readZoomPanSettings(v, s), 1);
        EXPECT_DOUBLE_EQ(s->zoomIn, 1.5);
        EXPECT_EQ(Fv_readZoomPanSettings(nullptr, s), 0);
    });
}

TEST_F(NavigateTest, PanLimitReportsFollowTheirSetting)
{
    ASSERT_EQ(start(), 1);
    openText(20);
    Headless_runTimers(host, 50);
    auto reports = [&] { return count(Fv_requestPanLimits); };
    onAppThread([&] {
        FvViewer *v = viewer();
        int32_t once = 0;
        int before = reports();
        v->page->lastLimits = -1;
        Fv_onPanLimits(v, &once, 2);
        EXPECT_EQ(once, 1);
        EXPECT_EQ(reports(), before + 1);
        // The same set again: nothing.
        Fv_onPanLimits(v, &once, 2);
        EXPECT_EQ(reports(), before + 1);
        // Repeats are asked for: the repeat flag brings one.
        EngineContext *context = v->context;
        Config_setIntA(context, context->config, nullptr, "FV_panLimitsReporting", 0x10002, 0);
        v->settingsDirty = 1;
        v->page->limitsRepeat = 1;
        Fv_onPanLimits(v, nullptr, 2);
        EXPECT_EQ(reports(), before + 2);
        EXPECT_EQ(v->page->limitsRepeat, 0);
        Fv_onPanLimits(v, nullptr, 2);
        EXPECT_EQ(reports(), before + 2);
        // Off: nothing at all.
        Config_setIntA(context, context->config, nullptr, "FV_panLimitsReporting", 0x10000, 0);
        v->settingsDirty = 1;
        v->page->lastLimits = -1;
        Fv_onPanLimits(v, nullptr, 2);
        EXPECT_EQ(reports(), before + 2);
    });
}

TEST_F(NavigateTest, PanningPastAFittedPageTurnsThePage)
{
    ASSERT_EQ(start(), 1);
    openText(400);
    ASSERT_GE(pageCount(), 3);
    onAppThread([&] {
        EngineContext *context = viewer()->context;
        Config_setIntA(context, context->config, nullptr, "FV_panToPageEnable", 1, 0);
        viewer()->settingsDirty = 1;
        EXPECT_EQ(Fv_gotoPage(viewer(), viewer()->page, 1), 0);
    });
    Headless_runTimers(host, 100);
    // The whole page is in view: a pan down (dy < 0) goes on to the next
    // page, a pan up back to the previous one.
    onAppThread([&] { Fv_panStep(viewer(), viewer()->page, 0, -5, FvPhase_first); });
    Headless_runTimers(host, 100);
    EXPECT_EQ(pages().back().first, 3);
    onAppThread([&] { Fv_panStep(viewer(), viewer()->page, 0, 5, FvPhase_first); });
    Headless_runTimers(host, 100);
    EXPECT_EQ(pages().back().first, 2);
    // Sideways pans need their own switch; without it a pan across a page
    // the area holds whole has nothing to scroll: the page stays centred.
    Rect before{0, 0, 0, 0}, after{0, 0, 0, 0};
    onAppThread([&] { Fv_visibleRect(viewer(), viewer()->page, &before); });
    onAppThread([&] { Fv_panStep(viewer(), viewer()->page, -5, 0, FvPhase_first); });
    Headless_runTimers(host, 100);
    EXPECT_EQ(pages().back().first, 2);
    onAppThread([&] { Fv_visibleRect(viewer(), viewer()->page, &after); });
    EXPECT_EQ(after.x0, before.x0);
    EXPECT_EQ(after.y0, before.y0);
}
TEST_F(NavigateTest, AFragmentOfTheShownDocumentMovesToItsPageWithoutALoad)
{
    ASSERT_EQ(start(), 1);
    ASSERT_TRUE(open(VEXLAN_FIXTURES "/app/five_pages.txt"));
    Headless_runTimers(host, 100);
    onAppThread([&] { EXPECT_EQ(Fv_gotoPage(viewer(), viewer()->page, 2), 0); });
    EXPECT_EQ(pages().back(), std::make_pair(3, 5));
    int loads = count(Fv_requestDocInfo), starts = count(Fv_requestWorkStarted);
    // The shown document's URL with a fragment: a text's anchors all lead
    // to its top, the first page. The view goes there, nothing loads, and
    // the host hears the URL once.
    onAppThread([&] {
        Url *url = Url_copy(viewer()->page->url);
        ASSERT_NE(url, nullptr);
        ASSERT_TRUE(Url_setPart(url, UrlPart_fragment, u"top"));
        EXPECT_EQ(View_openUrl(viewer(), 0, url, 0), 0);
        EXPECT_EQ(viewer()->page->currentIndex, 0);
    });
    Headless_runTimers(host, 50);
    EXPECT_EQ(pages().back(), std::make_pair(1, 5));
    EXPECT_EQ(count(Fv_requestDocInfo), loads);
    EXPECT_EQ(count(Fv_requestWorkStarted), starts);
    EXPECT_EQ(count(Fv_requestFragment), 1);
    // Once there, the same fragment moves nothing and says nothing.
    onAppThread([&] {
        EXPECT_EQ(
            Fv_gotoFragment(viewer(), viewer()->page, viewer()->page->document, u"top", nullptr, 0),
            0);
    });
    EXPECT_EQ(count(Fv_requestFragment), 1);
}

// A query is part of what names a document and keeps its case: the shown
// document's URL with a query that differs only in case opens another
// document, while the same query with a fragment only moves the view.
TEST_F(NavigateTest, AQueryDifferingOnlyInCaseLoadsAnotherDocument)
{
    ASSERT_EQ(start(), 1);
    ASSERT_TRUE(open(VEXLAN_FIXTURES "/app/five_pages.txt"));
    Headless_runTimers(host, 100);
    onAppThread([&] { ASSERT_TRUE(Url_setPart(viewer()->page->url, UrlPart_query, u"id=a")); });
    struct Case {
        const char16_t *query, *fragment;
        bool loads;
    } cases[] = {
        {u"id=a", u"top", false},
        {u"id=A", nullptr, true},
    };
    for (const Case &c : cases) {
        int loads = count(Fv_requestDocInfo);
        Edr_Doc *before = nullptr, *after = nullptr;
        onAppThread([&] {
            before = viewer()->page->document;
            Url *url = Url_copy(viewer()->page->url);
            ASSERT_NE(url, nullptr);
            ASSERT_TRUE(Url_setPart(url, UrlPart_query, c.query));
            ASSERT_TRUE(Url_setPart(url, UrlPart_fragment, c.fragment));
            EXPECT_EQ(View_openUrl(viewer(), 0, url, 0), 0);
            after = viewer()->page->document;
        });
        Headless_runTimers(host, 100);
        EXPECT_EQ(after != before, c.loads) << testing::PrintToString(std::u16string(c.query));
        if (c.loads)
            EXPECT_TRUE(drive([&] { return count(Fv_requestDocInfo) > loads; }));
        else
            EXPECT_EQ(count(Fv_requestDocInfo), loads);
    }
}

TEST_F(NavigateTest, APdfIsFittedOnceItsPagesAreLaidOut)
{
    ASSERT_EQ(start(), 1);
    ASSERT_TRUE(open(VEXLAN_FIXTURES "/pdf/pages/tree.pdf"));
    Headless_runTimers(host, 200);
    int32_t n = pageCount();
    ASSERT_GE(n, 2);
    // Its pages came after the first display: the layout's change shows
    // the first of them, fitted.
    EXPECT_EQ(pages().back(), std::make_pair(1, n));
    EXPECT_GE(count(Fv_requestLayoutChanged), 1);
    onAppThread([&] {
        FvPage *page = viewer()->page;
        int32_t w = 0, h = 0, whole = 0;
        ASSERT_EQ(Fv_computeFitZooms(viewer(), page, &w, &h, &whole), 0);
        EXPECT_EQ(Fv_pageZoom(page), whole);
        EXPECT_EQ(Edr_Fwd_subdocScale(page->pageView), whole);
    });
}

TEST_F(NavigateTest, AFittedPageIsFittedAgainAfterAResize)
{
    ASSERT_EQ(start(), 1);
    ASSERT_TRUE(open(VEXLAN_FIXTURES "/app/five_pages.txt"));
    Headless_runTimers(host, 100);
    onAppThread([&] {
        FvViewer *v = viewer();
        // Whole page, decided by the height: bits 0 and 2.
        EXPECT_EQ(Fv_fitFlags(v), 5);
        EXPECT_EQ(Fv_resizeScreen(v, 240, 200, 0, 0, 0), 0);
        // 200 x 65536 / (12 x 106) = 10304.
        EXPECT_EQ(Fv_pageZoom(v->page), 10304);
        EXPECT_EQ(Fv_fitFlags(v), 5);
        EXPECT_EQ(v->orientationCache, nullptr);
    });
}

// The application's slot for event 8 (the loaded document is shown):
// counts its calls.
int documentShownCalls = 0;
int countDocumentShown(EngineInstance *)
{
    documentShownCalls++;
    return 0;
}

// The end of a resize tells the application again that the document is
// shown (event 8); with no document shown a resize tells it nothing.
TEST_F(NavigateTest, TheEndOfAResizeTellsTheApplicationTheDocumentIsShown)
{
    ASSERT_EQ(start(), 1);
    documentShownCalls = 0;
    onAppThread([&] {
        inst->queue->callbacks.documentShown = countDocumentShown;
        EXPECT_EQ(Fv_resizeScreen(viewer(), 200, 240, 0, 0, 0), 0);
    });
    Headless_runTimers(host, 50);
    EXPECT_EQ(documentShownCalls, 0);

    ASSERT_TRUE(open(VEXLAN_FIXTURES "/app/five_pages.txt"));
    Headless_runTimers(host, 100);
    const int before = documentShownCalls;
    onAppThread([&] {
        EXPECT_EQ(Fv_resizeScreen(viewer(), 240, 200, 0, 0, 0), 0);
        EXPECT_EQ(viewer()->orientationCache, nullptr);
    });
    Headless_runTimers(host, 50);
    EXPECT_EQ(documentShownCalls, before + 1);
}

// What the document view operations hear, and the mode they answer.
struct DocViewLog {
    std::vector<std::string> calls;
    int32_t mode;
};
DocViewLog docViewLog;
const FvDocViewOps loggingDocViewOps = {
    [](FvViewer *, FvPage *) { docViewLog.calls.push_back("attach"); },
    [](FvViewer *) { docViewLog.calls.push_back("close"); },
    [](FvViewer *, FvPage *) { docViewLog.calls.push_back("first display"); },
    [](FvViewer *, FvPage *, int32_t status) {
        docViewLog.calls.push_back("load " + std::to_string(status));
    },
    [](FvViewer *) { return docViewLog.mode; },
};

// Installed document view operations hear a URL attached, the first
// display, the status of a failed load after its alert and the viewer's
// end; their mode 0x10002 refuses flow view.
TEST_F(NavigateTest, TheDocumentViewOperationsHearWhatHappensToTheShownDocument)
{
    ASSERT_EQ(start(), 1);
    docViewLog = DocViewLog{};
    onAppThread([&] { viewer()->docViewOps = &loggingDocViewOps; });
    ASSERT_TRUE(open(VEXLAN_FIXTURES "/app/five_pages.txt"));
    Headless_runTimers(host, 100);
    EXPECT_EQ(docViewLog.calls, (std::vector<std::string>{"attach", "first display"}));

    docViewLog.calls.clear();
    const int alerts = Headless_alertCount(host);
    ASSERT_TRUE(App_openDocument(inst, path("missing.txt").c_str(), 0, 0));
    ASSERT_TRUE(drive([&] { return Headless_alertCount(host) > alerts; }));
    Headless_runTimers(host, 100);
    int32_t status = -1;
    onAppThread([&] { status = viewer()->page->loadStatus; });
    EXPECT_EQ(docViewLog.calls,
              (std::vector<std::string>{"attach", "load " + std::to_string(status)}));

    // Flow view: refused while the operations answer 0x10002.
    modes.clear();
    docViewLog.mode = 0x10002;
    onAppThread([&] {
        ASSERT_EQ(FlowMode_setMode(viewer(), FvViewMode_flow), 0);
        EXPECT_EQ(Fv_viewMode(viewer()), FvViewMode_page);
    });
    Headless_runTimers(host, 50);
    ASSERT_FALSE(modes.empty());
    EXPECT_EQ(modes.back().result, 0);

    docViewLog.calls.clear();
    Engine_stop(host->instance);
    EXPECT_EQ(docViewLog.calls, std::vector<std::string>{"close"});
}

TEST_F(NavigateTest, AWebPageKeepsToItsWidthAndItsReadingPlace)
{
    ASSERT_EQ(start(), 1);
    ASSERT_TRUE(open(VEXLAN_FIXTURES "/host/long.html"));
    Headless_runTimers(host, 200);
    auto widthFit = [&] {
        int32_t w = 0, h = 0, whole = 0;
        EXPECT_EQ(Fv_computeFitZooms(viewer(), viewer()->page, &w, &h, &whole), 0);
        EXPECT_LT(h, w) << "the page is taller than the screen";
        return w;
    };
    onAppThread([&] {
        FvViewer *v = viewer();
        // The first display, and every fit after it, is the width fit: the
        // page has no height of its own to fit (its height or whole-page fit
        // is a thin column).
        EXPECT_EQ(Fv_pageZoom(v->page), widthFit());
        for (int32_t mode : {4, 1, 2}) {
            Fv_applyPageFitDefault(v, v->page, mode, 0);
            EXPECT_EQ(Fv_pageZoom(v->page), widthFit()) << "fit mode " << mode;
        }
        EXPECT_EQ(Fv_fitFlags(v) & 2, 2);
    });
    // Read down the page, then narrow the window: refitted to the new
    // width, the line that stood at the view's top stands there again (the
    // page's top is as far above the view's top, scaled by the zoom).
    onAppThread([&] { Fv_panBy(viewer(), 0, 150, 0); });
    Headless_runTimers(host, 100);
    onAppThread([&] {
        FvViewer *v = viewer();
        Rect page{0, 0, 0, 0}, area{0, 0, 0, 0};
        Fv_visibleRect(v, v->page, &page);
        Fv_contentRect(v, v->page, &area);
        const int64_t above = int64_t(page.y1) - area.y1;
        const int32_t zoom = Fv_pageZoom(v->page);
        ASSERT_GT(above, 100);
        EXPECT_EQ(Fv_resizeScreen(v, 180, 280, 0, 0, 0), 0);
        const int32_t fresh = Fv_pageZoom(v->page);
        EXPECT_EQ(fresh, widthFit());
        ASSERT_LT(fresh, zoom);
        Fv_visibleRect(v, v->page, &page);
        Fv_contentRect(v, v->page, &area);
        EXPECT_NEAR(double(int64_t(page.y1) - area.y1), double(above) * fresh / zoom, 1.0);
    });
}

// With "FV_zoomAfterResize" 0 a resize keeps the zoom, and an area moved
// on the display takes the content with it by the same amount the other
// way: the page stays where it was on the display.
TEST_F(NavigateTest, WithoutZoomAfterResizeAMovedAreaLeavesThePageWhereItWas)
{
    ASSERT_EQ(start(), 1);
    ASSERT_TRUE(open(VEXLAN_FIXTURES "/app/five_pages.txt"));
    Headless_runTimers(host, 100);
    int32_t w = 0, h = 0, ox = 0, oy = 0, zoom = 0;
    onAppThread([&] {
        FvViewer *v = viewer();
        EngineContext *c = v->context;
        Config_setIntA(c, c->config, nullptr, "FV_zoomAfterResize", 0, 0);
        Screen *screen = ScreenBinding_screen(v->screen);
        ASSERT_NE(screen, nullptr);
        // A smaller area first, so that it can move inside the display.
        w = screen->width - 40;
        h = screen->height - 60;
        EXPECT_EQ(Fv_resizeScreen(v, w, h, 0, 0, 0), 0);
        Screen_getViewOrigin(ScreenBinding_screen(v->screen), &ox, &oy);
        zoom = Fv_pageZoom(v->page);
    });
    Headless_runTimers(host, 100);
    Rect before{0, 0, 0, 0}, after{0, 0, 0, 0};
    onAppThread([&] {
        FvViewer *v = viewer();
        Fv_visibleRect(v, v->page, &before);
        EXPECT_EQ(Fv_resizeScreen(v, w, h, ox + 10, oy + 20, 0), 0);
    });
    Headless_runTimers(host, 100);
    onAppThread([&] {
        FvViewer *v = viewer();
        EXPECT_EQ(Fv_pageZoom(v->page), zoom);
        Fv_visibleRect(v, v->page, &after);
    });
    // 10 pixels right and 20 down on the display: the page moves 10 left
    // and 20 up in the area (whose y counts upwards).
    EXPECT_EQ(after.x0, before.x0 - 10);
    EXPECT_EQ(after.x1, before.x1 - 10);
    EXPECT_EQ(after.y0, before.y0 + 20);
    EXPECT_EQ(after.y1, before.y1 + 20);
}

// With "FV_zoomAfterResize" 0 a turn keeps the zoom, and the point of
// the page that stood at the centre of the view stands at the centre of
// the turned view.
TEST_F(NavigateTest, WithoutZoomAfterResizeATurnKeepsThePageAboutTheCentre)
{
    ASSERT_EQ(start(), 1);
    ASSERT_TRUE(open(VEXLAN_FIXTURES "/app/five_pages.txt"));
    Headless_runTimers(host, 100);
    int32_t zoom = 0;
    Rect before{0, 0, 0, 0}, after{0, 0, 0, 0};
    int32_t w0 = 0, h0 = 0, cx0 = 0, cy0 = 0, w1 = 0, h1 = 0, cx1 = 0, cy1 = 0;
    onAppThread([&] {
        FvViewer *v = viewer();
        EngineContext *c = v->context;
        Config_setIntA(c, c->config, nullptr, "FV_zoomAfterResize", 0, 0);
        // Off its fitted place across, so that the turn has it move both ways.
        Fv_panBy(v, 7, 0, 0);
    });
    Headless_runTimers(host, 100);
    onAppThread([&] {
        FvViewer *v = viewer();
        zoom = Fv_pageZoom(v->page);
        Fv_visibleRect(v, v->page, &before);
        Fv_getViewArea(v, &w0, &h0, &cx0, &cy0);
        ASSERT_EQ(Fv_rotateNext(v), 0);
        ASSERT_EQ(Fv_orientation(v), 1);
    });
    Headless_runTimers(host, 100);
    onAppThread([&] {
        FvViewer *v = viewer();
        EXPECT_EQ(Fv_pageZoom(v->page), zoom);
        Fv_visibleRect(v, v->page, &after);
        Fv_getViewArea(v, &w1, &h1, &cx1, &cy1);
    });
    ASSERT_EQ(w1, h0);
    ASSERT_EQ(h1, w0);
    EXPECT_EQ(after.x1 - after.x0, before.x1 - before.x0);
    // The centres count down from the top, the page's rectangle upwards
    // from the bottom: the same point of the page lies under each centre.
    EXPECT_EQ(cx1 - after.x0, cx0 - before.x0);
    EXPECT_EQ(after.y1 - (h1 - cy1), before.y1 - (h0 - cy0));
}

TEST_F(NavigateTest, APageGoneToIsPlacedFromItsStartAndCentredWhereItFits)
{
    ASSERT_EQ(start(), 1);
    ASSERT_TRUE(open(VEXLAN_FIXTURES "/app/five_pages.txt"));
    Headless_runTimers(host, 100);
    // The fitted page (as high as the area, narrower) pushed off to a
    // corner, as the page before a shorter or narrower one may stand.
    auto pushAside = [&] {
        onAppThread([&] {
            Fv_panPage(viewer()->page, 37, -23, FvPan_move);
            Fv_panPage(viewer()->page, 0, 0, FvPan_end);
        });
        Headless_runTimers(host, 50);
    };
    auto expectPlaced = [&](const char *what) {
        onAppThread([&] {
            Rect v{0, 0, 0, 0}, c{0, 0, 0, 0};
            Fv_visibleRect(viewer(), viewer()->page, &v);
            Fv_contentRect(viewer(), viewer()->page, &c);
            ASSERT_LT(v.x1 - v.x0, c.x1 - c.x0);
            ASSERT_EQ(v.y1 - v.y0, c.y1 - c.y0);
            EXPECT_NEAR(v.x0 + v.x1, c.x0 + c.x1, 1) << what << ": centred across";
            EXPECT_EQ(v.y1, c.y1) << what << ": its top at the area's";
        });
    };
    pushAside();
    onAppThread([&] { EXPECT_EQ(Fv_gotoPage(viewer(), viewer()->page, 2), 0); });
    Headless_runTimers(host, 50);
    expectPlaced("a page gone to at the kept zoom");
    // The page's start (Go to page shows it): the top, and centred across
    // rather than pushed to the left edge.
    pushAside();
    onAppThread([&] {
        FvView *view = Viewer_keyView(viewer()->context);
        ASSERT_NE(view, nullptr);
        Fv_showArea(view, viewer()->page, nullptr, 1);
    });
    Headless_runTimers(host, 50);
    expectPlaced("the page's start");
}

TEST_F(NavigateTest, ATurnedViewIsCentredInTheTurnedArea)
{
    ASSERT_EQ(start(), 1);
    ASSERT_TRUE(open(VEXLAN_FIXTURES "/app/five_pages.txt"));
    Headless_runTimers(host, 100);
    onAppThread([&] {
        FvViewer *v = viewer();
        Screen *upright = ScreenBinding_screen(v->screen);
        ASSERT_NE(upright, nullptr);
        const int32_t deviceW = upright->width, deviceH = upright->height;
        ASSERT_NE(deviceW, deviceH);
        ASSERT_EQ(Fv_rotateNext(v), 0);
        ASSERT_EQ(Fv_orientation(v), 1);
        // The page view draws the turned view: the area is the device's
        // height wide and its width high, and the fitted page sits in its
        // middle both ways.
        int32_t w = 0, h = 0, cx = 0, cy = 0;
        Fv_getViewArea(v, &w, &h, &cx, &cy);
        EXPECT_EQ(w, deviceH);
        EXPECT_EQ(h, deviceW);
        Rect page{0, 0, 0, 0}, area{0, 0, 0, 0};
        Fv_visibleRect(v, v->page, &page);
        Fv_contentRect(v, v->page, &area);
        EXPECT_EQ(area.x1 - area.x0, deviceH);
        EXPECT_EQ(area.y1 - area.y0, deviceW);
        EXPECT_NEAR(page.x0 + page.x1, area.x0 + area.x1, 1);
        EXPECT_NEAR(page.y0 + page.y1, area.y0 + area.y1, 1);
    });
}

TEST_F(NavigateTest, PanKeysMoveAZoomedPage)
{
    ASSERT_EQ(start(), 1);
    ASSERT_TRUE(open(VEXLAN_FIXTURES "/app/five_pages.txt"));
    Headless_runTimers(host, 100);
    for (int i = 0; i < 4; i++)
        key(Key_zoomIn);
    Headless_runTimers(host, 100);
    Rect before{0, 0, 0, 0}, after{0, 0, 0, 0};
    onAppThread([&] { Edr_Fwd_getViewRect(viewer()->page->pageView, &before); });
    ASSERT_GT(before.x1 - before.x0, 240); // wider than the screen now
    key(Key_down);
    Headless_runTimers(host, 100);
    onAppThread([&] { Edr_Fwd_getViewRect(viewer()->page->pageView, &after); });
    // The page moved up (view pixels count y upwards) and kept its size;
    // the pan settled once the key was released.
    EXPECT_EQ(after.x1 - after.x0, before.x1 - before.x0);
    EXPECT_EQ(after.x0, before.x0);
    EXPECT_GT(after.y0, before.y0);
    onAppThread([&] { EXPECT_EQ(viewer()->page->panSettle, FvSettle_done); });
}

TEST_F(NavigateTest, GoingToAPageNumberShowsThatPagesStart)
{
    // A zoomed page shown at its bottom-right corner; going to another page
    // by its number shows the new page from its top-left corner.
    ASSERT_EQ(start(), 1);
    ASSERT_TRUE(open(VEXLAN_FIXTURES "/app/five_pages.txt"));
    Headless_runTimers(host, 100);
    onAppThread([&] {
        EXPECT_EQ(Fv_gotoPage(viewer(), viewer()->page, 1), 0);
        Fv_applyZoom(viewer(), viewer()->page, 0x20000);
    });
    Headless_runTimers(host, 100);
    onAppThread([&] { Fv_alignPage(viewer(), viewer()->page, 5, 1); });
    Headless_runTimers(host, 100);
    Rect before{0, 0, 0, 0};
    onAppThread([&] { Edr_Fwd_getViewRect(viewer()->page->pageView, &before); });
    ASSERT_LT(before.x0, 0) << "the page's left edge is out of view";
    ASSERT_GT(before.y1, 300) << "and its top edge";
    ASSERT_EQ(App_postGotoPage(inst, 4), 1);
    drive([&] { return pages().size() && pages().back().first == 3; }, 400);
    Headless_runTimers(host, 100);
    onAppThread([&] {
        Rect v{0, 0, 0, 0};
        Edr_Fwd_getViewRect(viewer()->page->pageView, &v);
        EXPECT_EQ(v.x0, 0);
        EXPECT_EQ(v.y1, 300); // view pixels count y upwards
        EXPECT_GT(v.x1, 240);
        EXPECT_LT(v.y0, 0);
    });
}

TEST_F(NavigateTest, PanningTurnsAZoomedPageOnlyAtItsEdge)
{
    ASSERT_EQ(start(), 1);
    ASSERT_TRUE(open(VEXLAN_FIXTURES "/app/five_pages.txt"));
    Headless_runTimers(host, 100);
    onAppThread([&] {
        EngineContext *context = viewer()->context;
        Config_setIntA(context, context->config, nullptr, "FV_panToPageEnable", 1, 0);
        viewer()->settingsDirty = 1;
        EXPECT_EQ(Fv_gotoPage(viewer(), viewer()->page, 2), 0);
        Fv_applyZoom(viewer(), viewer()->page, 0x18000);
    });
    Headless_runTimers(host, 100);
    // The top of the page in view (mode 2: top-left; view pixels count y
    // upwards), its bottom far below.
    onAppThread([&] { Fv_alignPage(viewer(), viewer()->page, 2, 1); });
    Headless_runTimers(host, 100);
    onAppThread([&] {
        Rect v{0, 0, 0, 0};
        Edr_Fwd_getViewRect(viewer()->page->pageView, &v);
        EXPECT_EQ(v.y1, 300);
        EXPECT_LT(v.y0, 0);
    });
    Headless_runTimers(host, 100);
    size_t reports = pages().size();
    onAppThread([&] { Fv_panStep(viewer(), viewer()->page, 0, -5, FvPhase_first); });
    Headless_runTimers(host, 100);
    EXPECT_EQ(pages().size(), reports) << "the bottom edge is not in view";
    // Back up: the first step brings the top edge into view again, the
    // next goes on to the previous page, shown from its bottom edge (the
    // far edge when moving back).
    onAppThread([&] { Fv_panStep(viewer(), viewer()->page, 0, 10, FvPhase_first); });
    Headless_runTimers(host, 100);
    EXPECT_EQ(pages().size(), reports);
    onAppThread([&] { Fv_panStep(viewer(), viewer()->page, 0, 10, FvPhase_first); });
    Headless_runTimers(host, 100);
    EXPECT_EQ(pages().back(), std::make_pair(2, 5)) << "the top edge is";
    onAppThread([&] {
        Rect v{0, 0, 0, 0};
        Edr_Fwd_getViewRect(viewer()->page->pageView, &v);
        EXPECT_EQ(v.y0, 0);
        EXPECT_GT(v.y1, 300);
    });
}

// Queues a pan (15) or zoom (18) gesture event with its words.
bool queueGesture(EngineInstance *inst, int32_t code, int32_t a, int32_t b, int32_t c,
                  int32_t phase)
{
    intptr_t block[7] = {code, reinterpret_cast<intptr_t>(inst), a, b, 0, 0, 0};
    if (code == Fv_panGestureEvent) {
        block[4] = phase;
    } else {
        block[4] = c;
        block[5] = phase;
    }
    return AppEvent_post(block, nullptr, 0) == 1;
}

// The codes and phases still queued, as "15:10004 18:10005 ...".
std::string queued(EngineInstance *inst)
{
    std::string out;
    AppEventRing *ring = inst->queue->ring;
    struct Acc {
        std::string *out;
    } acc{&out};
    EventQ_removeIf(ring, &acc, [](const AppEvent *e, void *arg) {
        if (e->kind != AppEvent_kindApp || (e->block[0] != 15 && e->block[0] != 18))
            return 0;
        char buf[32];
        snprintf(buf, sizeof buf, "%d:%x ", int(e->block[0]),
                 unsigned(e->block[0] == 15 ? e->block[4] : e->block[5]));
        *static_cast<Acc *>(arg)->out += buf;
        return 0;
    });
    return out;
}

// A screen point turns with the screen's orientation (bits 10-11 of its
// flags) within the view area W x H.
TEST_F(NavigateTest, ScreenPointsTurnWithTheOrientation)
{
    ASSERT_EQ(start(), 1);
    onAppThread([&] {
        FvViewer *v = viewer();
        Screen *screen = ScreenBinding_screen(v->screen);
        ASSERT_NE(screen, nullptr);
        int32_t w = 0, h = 0;
        Fv_getViewArea(v, &w, &h, nullptr, nullptr);
        ASSERT_GT(w, 0);
        ASSERT_GT(h, 0);
        const uint32_t flags = screen->flags;
        struct Case {
            int32_t o, x, y;
        } cases[] = {{0, 10, h - 20}, {1, 20, 10}, {2, w - 10, 20}, {3, w - 20, h - 10}};
        for (const Case &c : cases) {
            screen->flags = (flags & ~0xC00u) | uint32_t(c.o) << 10;
            int32_t x = 10, y = 20;
            Fv_orientPoint(v, &x, &y);
            EXPECT_EQ(x, c.x) << "o " << c.o;
            EXPECT_EQ(y, c.y) << "o " << c.o;
        }
        screen->flags = flags;
    });
}

TEST_F(NavigateTest, QueuedGesturesAreCoalesced)
{
    ASSERT_EQ(start(), 1);
    struct Case {
        const char *name;
        int32_t code;
        std::vector<std::vector<int32_t>> queue; // {code, a, b, c, phase}
        std::vector<int32_t> merged;             // the values after the scan
        std::string left;
    } cases[] = {
        {"pans add up", 15, {{15, 1, 2, 0, 0x10004}, {15, 3, 4, 0, 0x10004}}, {14, 26, 0}, ""},
        {"a zoom ends the pan's scan",
         15,
         {{15, 1, 1, 0, 0x10004}, {18, 5, 6, 0x20000, 0x10004}, {15, 7, 7, 0, 0x10004}},
         {11, 21, 0},
         "18:10004 15:10004 "},
        {"the gesture's end stays after a first step, once",
         15,
         {{15, 1, 1, 0, 0x10005}, {15, 2, 2, 0, 0x10004}, {15, 0, 0, 0, 0x10005}},
         {12, 22, 0},
         "15:10005 "},
        {"zooms take the newest point and zoom",
         18,
         {{18, 1, 2, 0x18000, 0x10004}, {18, 3, 4, 0x20000, 0x10004}, {15, 9, 9, 0, 0x10004}},
         {3, 4, 0x20000},
         "15:10004 "},
    };
    for (const Case &c : cases) {
        std::vector<int32_t> values{10, 20, 0};
        std::string left;
        onAppThread([&] {
            for (const auto &e : c.queue)
                ASSERT_TRUE(queueGesture(inst, e[0], e[1], e[2], e[3], e[4]));
            Fv_coalesceGestures(inst, c.code, values.data());
            left = queued(inst);
            // Empties the queue of gestures for the next case.
            EventQ_removeIf(inst->queue->ring, nullptr, [](const AppEvent *e, void *) {
                return e->kind == AppEvent_kindApp && (e->block[0] == 15 || e->block[0] == 18) ? 1
                                                                                               : 0;
            });
        });
        EXPECT_EQ(values, c.merged) << c.name;
        EXPECT_EQ(left, c.left) << c.name;
    }
}

} // namespace
