// Display-item list drawing: which items the walks call, when they poll
// for a stop and what ends them; the item clip's geometry; page-unit
// rectangles; band heights; thumbnail sizes and rendering; the bitmap
// access wrappers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/container/obj.h"
#include "core/geom/matrix.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "core/task/task.h"
#include "document/edr/areareport.h"
#include "document/edr/node.h"
#include "document/edr/page.h"
#include "graphics/bitmap.h"
#include "graphics/drawitem.h"
#include "graphics/path.h"
#include "tests/document/edr_fixture.h"
#include "viewer/dispman/dispman.h"
#include "graphics/itemwalk.h"
#include "viewer/dispman/itemlist.h"
#include "graphics/pixelbuf.h"
#include "core/style/propids.h"
#include "layout/boxiter.h"
#include "layout/layerlist.h"
#include "layout/layout.h"
#include "layout/line.h"
#include "layout/replaced.h"

namespace {

// The walk's log: which items were drawn or measured, and what each one
// answers.
struct WalkLog {
    std::string calls;
    int answer[8] = {};
    uint32_t amount[8] = {};
    int stopAt = -1; // the item that asks its task to stop
};

WalkLog *theLog = nullptr;

int indexOf(ObjHeader *item)
{
    return int(item->spare);
}

int drawItem(EngineContext *, ObjHeader *item, const Rect *, const Matrix *, const DrawTarget *,
             const DrawFlags *, intptr_t extra)
{
    int i = indexOf(item);
    theLog->calls += "d" + std::to_string(i) + (extra == 77 ? "" : "?") + " ";
    if (i == theLog->stopAt)
        Task_requestStop(Task_current(nullptr));
    return i < 8 ? theLog->answer[i] : 0;
}

int measureItem(EngineContext *, ObjHeader *item, const Rect *, const Matrix *, const DrawTarget *,
                const DrawFlags *, uint32_t *amount)
{
    int i = indexOf(item);
    theLog->calls += "m" + std::to_string(i) + " ";
    *amount = theLog->amount[i];
    return theLog->answer[i];
}

const ObjItemOps itemOps = {drawItem, measureItem, nullptr, 1};
const ObjClass itemClass = {&itemOps, 0, nullptr, Obj_itemPlain};

// A class whose measure slot writes its identifier word, as the engine's
// text, glyph-run and box items do. Its kind is plain: a text item's part
// begins with the text record, which these bare items do not have.
int identifyItem(EngineContext *, ObjHeader *item, const Rect *, const Matrix *, const DrawTarget *,
                 const DrawFlags *, uint32_t *amount)
{
    theLog->calls += "i" + std::to_string(indexOf(item)) + " ";
    *amount = 0x47526E73;
    return 0;
}

const ObjItemOps identOps = {drawItem, identifyItem, nullptr, 0};
const ObjClass identClass = {&identOps, 0, nullptr, Obj_itemPlain};

class ItemListTest : public EdrFixture {
  protected:
    void SetUp() override
    {
        EdrFixture::SetUp();
        theLog = &log;
        pixels.assign(100 * 100, 0);
        run([this] {
            ASSERT_EQ(Bitmap_create(ctx(), &bitmap, 100, 100, 4, 0x10000, pixels.data(), 0), 0);
        });
        target = DrawTarget{bitmap, nullptr, 0, 0};
        Matrix_setIdentity(&identity);
    }
    void TearDown() override
    {
        for (ObjHeader *o : items)
            Obj_destroy(o);
        Bitmap_destroy(bitmap);
        theLog = nullptr;
        EdrFixture::TearDown();
    }
    // A chain of items with boxes (pixel units at scale 1.0).
    ObjHeader *chain(std::initializer_list<Rect> boxes)
    {
        return chain(std::vector<Rect>(boxes));
    }
    ObjHeader *chain(const std::vector<Rect> &boxes)
    {
        ObjHeader *first = nullptr, *last = nullptr;
        for (const Rect &b : boxes) {
            ObjHeader *o = Obj_create(&itemClass, 0);
            o->spare = items.size();
            Obj_setBox(o, &b);
            items.push_back(o);
            if (last)
                Obj_setNext(last, o);
            else
                first = o;
            last = o;
        }
        return first;
    }
    int draw(ObjHeader *first, const Rect *clip, uint32_t flags = 0)
    {
        DrawFlags f{};
        f.flags = flags;
        int r = -1;
        run([&] {
            r = View_drawItemList(ctx(), first, clip, &identity, &target, &f, 77);
            Task_clearStop(ctx());
        });
        return r;
    }

    // The walk through an index, logged as draw() logs the plain walk.
    std::string drawIndexed(const ItemIndex *ix, ObjHeader *first, const Rect *clip,
                            uint32_t flags = 0, int *result = nullptr)
    {
        log.calls.clear();
        DrawFlags f{};
        f.flags = flags;
        int r = -1;
        run([&] {
            r = View_drawIndexedList(ctx(), ix, first, clip, &identity, &target, &f, 77);
            Task_clearStop(ctx());
        });
        if (result)
            *result = r;
        return log.calls;
    }
    std::string drawPlain(ObjHeader *first, const Rect *clip, uint32_t flags = 0,
                          int *result = nullptr)
    {
        log.calls.clear();
        int r = draw(first, clip, flags);
        if (result)
            *result = r;
        return log.calls;
    }

    WalkLog log;
    std::vector<uint16_t> pixels;
    std::vector<ObjHeader *> items;
    Bitmap *bitmap = nullptr;
    DrawTarget target{};
    Matrix identity{};
};

TEST_F(ItemListTest, HiddenAndOutsideItemsAreNeitherDrawnNorMeasured)
{
    ObjHeader *first =
        chain({{0, 0, 10, 10}, {20, 20, 30, 30}, {200, 200, 210, 210}, {5, 5, 6, 6}});
    items[1]->flags |= Obj_hidden;
    // The last item's box is moved into view by its origin.
    items[2]->origin[0] = -195;
    items[2]->origin[1] = -195;
    EXPECT_EQ(draw(first, nullptr), 0);
    EXPECT_EQ(log.calls, "d0 d2 d3 ");
    // The clip argument cuts the walk's area too.
    log.calls.clear();
    const Rect clip{0, 0, 5, 5};
    EXPECT_EQ(draw(first, &clip), 0);
    EXPECT_EQ(log.calls, "d0 ");

    log.calls.clear();
    log.amount[0] = 5;
    log.amount[2] = 7;
    log.amount[3] = 100;
    uint32_t amount = 0;
    DrawFlags f{};
    f.cost[DrawCost_limit] = 1000;
    run([&] {
        EXPECT_EQ(View_measureItemList(ctx(), first, nullptr, &identity, &target, &f, &amount), 0);
    });
    EXPECT_EQ(log.calls, "m0 m2 m3 ");
    EXPECT_EQ(amount, 112u);
    // The sum passing the limit ends the walk; the first error ends it too.
    log.calls.clear();
    f.cost[DrawCost_limit] = 6;
    run([&] {
        EXPECT_EQ(View_measureItemList(ctx(), first, nullptr, &identity, &target, &f, &amount), 0);
    });
    EXPECT_EQ(log.calls, "m0 m2 ");
    EXPECT_EQ(amount, 12u);
    log.calls.clear();
    log.answer[2] = 9;
    f.cost[DrawCost_limit] = 1000;
    run([&] {
        EXPECT_EQ(View_measureItemList(ctx(), first, nullptr, &identity, &target, &f, &amount), 9);
    });
    EXPECT_EQ(log.calls, "m0 m2 ");
    // An empty list measures 0x10000.
    run([&] {
        EXPECT_EQ(View_measureItemList(ctx(), nullptr, nullptr, &identity, &target, &f, &amount),
                  0);
    });
    EXPECT_EQ(amount, 0x10000u);
}

TEST_F(ItemListTest, IdentifierWordsAreNotCosts)
{
    // A text page under the host's limit of 0x40000000: its items' identifier
    // words (each above the limit) must not make it over budget.
    ObjHeader *first = chain({{0, 0, 10, 10}, {20, 20, 30, 30}, {40, 40, 50, 50}});
    items[0]->cls = &identClass;
    items[2]->cls = &identClass;
    log.amount[1] = 40;
    uint32_t amount = 0;
    DrawFlags f{};
    f.cost[DrawCost_limit] = 0x40000000;
    run([&] {
        EXPECT_EQ(View_measureItemList(ctx(), first, nullptr, &identity, &target, &f, &amount), 0);
    });
    EXPECT_EQ(log.calls, "m1 ");
    EXPECT_EQ(amount, 40u);
}

TEST_F(ItemListTest, AStopEndsTheWalkAndOtherErrorsAreIgnored)
{
    ObjHeader *first = chain({{0, 0, 10, 10}, {0, 0, 10, 10}, {0, 0, 10, 10}});
    log.answer[0] = 5;
    log.answer[1] = Res_stopRequested;
    EXPECT_EQ(draw(first, nullptr), Res_stopRequested);
    EXPECT_EQ(log.calls, "d0 d1 ");
    // A stop asked for during an item is seen at the next poll.
    log.calls.clear();
    log.answer[1] = 0;
    log.stopAt = 0;
    EXPECT_EQ(draw(first, nullptr), Res_stopRequested);
    EXPECT_EQ(log.calls, "d0 ");
    // Without polling the walk goes on.
    log.calls.clear();
    EXPECT_EQ(draw(first, nullptr, DrawFlags_noPoll), 0);
    EXPECT_EQ(log.calls, "d0 d1 d2 ");
}

TEST_F(ItemListTest, AnItemOutsideTheClipIsSkippedWithoutPolling)
{
    // The first item asks for a stop; the one after it lies outside the
    // target, so the walk ends without polling again.
    ObjHeader *first = chain({{0, 0, 10, 10}, {500, 500, 510, 510}});
    log.stopAt = 0;
    EXPECT_EQ(draw(first, nullptr), 0);
    EXPECT_EQ(log.calls, "d0 ");
    // An empty area: nothing is called.
    log.calls.clear();
    const Rect away{300, 300, 400, 400};
    EXPECT_EQ(draw(first, &away), 0);
    EXPECT_EQ(log.calls, "");
}

// A long list drawn band by band through its index calls exactly the items
// the whole walk calls, in the same order: boxes of every height (items
// across all bands, slivers, empty boxes), hidden items, items placed by
// their origin, a walk from the second item, and a stop during a band.
TEST_F(ItemListTest, AnIndexedListDrawsWhatTheWholeListDraws)
{
    uint32_t seed = 99;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return int32_t((seed >> 8) % n);
    };
    std::vector<Rect> boxes;
    for (int i = 0; i < 400; i++) {
        int32_t x = next(110) - 5, y = next(110) - 5;
        int32_t w = i % 50 == 0 ? 200 : next(12), h = i % 37 == 0 ? 200 : next(12);
        if (i % 41 == 0)
            y = -150;                              // reaches from far below into the first rows
        boxes.push_back(Rect{x, y, x + w, y + h}); // w or h 0: an empty box
    }
    ObjHeader *first = chain(boxes);
    for (size_t i = 0; i < items.size(); i += 29)
        items[i]->flags |= Obj_hidden;
    for (size_t i = 3; i < items.size(); i += 31) {
        items[i]->origin[0] = 7;
        items[i]->origin[1] = -9;
    }
    ItemIndex *ix = nullptr;
    ASSERT_EQ(ItemIndex_create(first, &ix), 0);
    ASSERT_NE(ix, nullptr);
    for (int32_t band : {1, 3, 10, 40, 120}) {
        for (int32_t y0 = -10; y0 < 110; y0 += band) {
            const Rect clip{-20, y0, 120, y0 + band};
            std::string whole = drawPlain(first, &clip);
            EXPECT_EQ(drawIndexed(ix, first, &clip), whole) << "band " << y0 << " +" << band;
            // From the second item on (a page background left out).
            std::string rest = drawPlain(items[1], &clip);
            EXPECT_EQ(drawIndexed(ix, items[1], &clip), rest) << "band " << y0 << " +" << band;
        }
    }
    // The unclipped target, and a first the index does not start with
    // (the list is then walked as it is).
    EXPECT_EQ(drawIndexed(ix, first, nullptr), drawPlain(first, nullptr));
    EXPECT_EQ(drawIndexed(ix, items[5], nullptr), drawPlain(items[5], nullptr));
    // A stop asked for by an item ends both walks at the same place.
    const Rect clip{-20, 20, 120, 60};
    std::string whole = drawPlain(first, &clip);
    ASSERT_GT(whole.size(), 12u);
    log.stopAt = std::stoi(whole.substr(1, whole.find(' ') - 1));
    int plainResult = 0, indexedResult = 0;
    whole = drawPlain(first, &clip, 0, &plainResult);
    EXPECT_EQ(drawIndexed(ix, first, &clip, 0, &indexedResult), whole);
    EXPECT_EQ(plainResult, Res_stopRequested);
    EXPECT_EQ(indexedResult, Res_stopRequested);
    // Without polling the walk goes on past it.
    EXPECT_EQ(drawIndexed(ix, first, &clip, DrawFlags_noPoll),
              drawPlain(first, &clip, DrawFlags_noPoll));
    ItemIndex_free(ix);
    // A short list is not indexed, and a walk without an index is the
    // plain walk.
    log.stopAt = -1;
    ObjHeader *few = chain({{0, 0, 10, 10}, {20, 20, 30, 30}});
    ASSERT_EQ(ItemIndex_create(few, &ix), 0);
    EXPECT_EQ(ix, nullptr);
    EXPECT_EQ(drawIndexed(nullptr, few, nullptr), drawPlain(few, nullptr));
    ItemIndex_free(nullptr);
}

// Display lists are laid out top down in layers (the cells, then the grid
// lines over them, ...): the index orders such lists from their ascending
// runs. Lists of one to five runs whose items share lower edges across
// runs, and one already ordered, draw band by band what the whole walk
// draws.
TEST_F(ItemListTest, AListOfTopDownLayersDrawsWhatTheWholeListDraws)
{
    for (int layers : {1, 2, 3, 5}) {
        std::vector<Rect> boxes;
        for (int layer = 0; layer < layers; layer++) {
            // Each layer runs down the picture, three items a row sharing
            // their edges; the layers' rows meet on the same edges.
            int32_t step = 1 + layer % 3, from = layer % 2 ? 0 : layer;
            for (int32_t y = from; y < 96; y += step)
                for (int32_t x = 0; x < 3; x++)
                    boxes.push_back(Rect{x * 30 + layer, y, x * 30 + layer + 2, y + 2 + layer});
        }
        ObjHeader *first = chain(boxes);
        ItemIndex *ix = nullptr;
        ASSERT_EQ(ItemIndex_create(first, &ix), 0);
        ASSERT_NE(ix, nullptr);
        for (int32_t band : {1, 4, 25}) {
            for (int32_t y0 = -2; y0 < 104; y0 += band) {
                const Rect clip{-20, y0, 120, y0 + band};
                EXPECT_EQ(drawIndexed(ix, first, &clip), drawPlain(first, &clip))
                    << layers << " layers, band " << y0 << " +" << band;
            }
        }
        ItemIndex_free(ix);
    }
}

// An index the heap has no room for is no failure of the draw: the list is
// walked as it is, and the heap's out-of-memory flag stays as it was, set
// or clear (a page that draws whole must not read as cut short).
TEST_F(ItemListTest, AnIndexWithoutRoomLeavesTheOutOfMemoryFlagAsItWas)
{
    std::vector<Rect> boxes;
    for (int32_t i = 0; i < 300; i++)
        boxes.push_back(Rect{0, i, 10, i + 5});
    ObjHeader *first = chain(boxes);
    ASSERT_EQ(Mem_takeOutOfMemory(), 0);
    for (int earlierFailure : {0, 1}) {
        for (uint64_t failing : {1u, 2u, 3u}) {
            if (earlierFailure) {
                EXPECT_EQ(Mem_malloc(SIZE_MAX / 2), nullptr);
            }
            ItemIndex *ix = nullptr;
            Mem_failAfter(failing);
            EXPECT_EQ(ItemIndex_create(first, &ix), int(Res_noMemory)) << failing;
            EXPECT_EQ(ix, nullptr);
            EXPECT_EQ(Mem_takeOutOfMemory(), earlierFailure) << failing;
            EXPECT_EQ(drawIndexed(nullptr, first, nullptr), drawPlain(first, nullptr));
        }
    }
    Mem_failAfter(0);
}

TEST(ItemClip, TheTargetAreaInItemUnits)
{
    std::vector<uint16_t> px(106 * 212);
    Bitmap b{};
    b.width = 106;
    b.height = 212;
    b.scale = 106; // pixels per inch: an item unit is 1/65536 inch
    b.pixels = px.data();
    const Rect clip{0, 0, 50, 60};
    DrawTarget t{&b, &clip, 6, 0};
    Matrix m{0x10000, 0, 0, 0x10000, 100, -50};
    Rect out{};
    View_itemClip(&t, &m, &out);
    // ((0 - 6 - 1) x 65536) / 106 = -4327, then less the translation.
    EXPECT_EQ(out.x0, -4327 - 100);
    EXPECT_EQ(out.y0, -618 + 50);
    EXPECT_EQ(out.x1, 27821 - 100);
    EXPECT_EQ(out.y1, 37714 + 50);
    // Without a clip the bitmap's own rectangle counts; a quarter turn
    // swaps the axes.
    t.clip = nullptr;
    Matrix turn{0, 0x10000, -0x10000, 0, 0, 0};
    View_itemClip(&t, &turn, &out);
    EXPECT_EQ(out.x0, -618);
    EXPECT_EQ(out.x1, int32_t(213 * 65536 / 106));
    EXPECT_EQ(out.y0, -int32_t(101 * 65536 / 106));
    EXPECT_EQ(out.y1, 4327);

    Rect r{10, 20, 30, 40};
    View_untransformRect(&r, &m);
    EXPECT_EQ(r.x0, -90);
    EXPECT_EQ(r.y0, 70);
    EXPECT_EQ(r.x1, -70);
    EXPECT_EQ(r.y1, 90);
}

TEST(ItemList, RectanglesInPageUnits)
{
    Edr_Doc *doc = reinterpret_cast<Edr_Doc *>(0x10);
    ViewPageContext page{doc, {0, 0, 100, 100}, 10, 0x20000};
    DispmanArea a{};
    const Rect r{50, 20, 150, 40};
    View_rectToPageUnits(&a, &r, &page);
    EXPECT_EQ(a.document, doc);
    EXPECT_EQ(a.pageKey, 0);
    EXPECT_EQ(a.rect.x0, 25);
    EXPECT_EQ(a.rect.y0, 5);
    EXPECT_EQ(a.rect.x1, 50);
    EXPECT_EQ(a.rect.y1, 15);
    const Rect outside{200, 0, 300, 10};
    View_rectToPageUnits(&a, &outside, &page);
    EXPECT_EQ(a.document, nullptr);
}

TEST(ItemList, BandHeights)
{
    struct Case {
        uint32_t size;
        int32_t width, height;
        int result, bandHeight, bands;
    } cases[] = {
        {8192, 240, 320, 0, 17, 19}, // 17 rows of 480 bytes per band
        {8192, 240, 17, 0, 17, 1},
        {8192, 240, 18, 0, 9, 2},    // two bands of one height
        {8192, 241, 320, 0, 16, 20}, // rows of 484 bytes: 16 per band
        {479, 240, 320, Res_bandNoRow, 0, 0},
        {8192, 240, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> buffer(c.size);
        ViewBandParams p{buffer.data(), c.size, 4, c.width, c.height};
        int32_t bh = -1, n = -1;
        EXPECT_EQ(View_bandHeight(nullptr, &p, nullptr, &bh, &n), c.result)
            << c.width << "x" << c.height;
        EXPECT_EQ(bh, c.bandHeight) << c.width << "x" << c.height;
        EXPECT_EQ(n, c.bands) << c.width << "x" << c.height;
    }
}

TEST(ItemList, ThumbnailSizes)
{
    struct Case {
        const char *name;
        int32_t w, h, wl, hl, ratio;
        int result;
        int32_t tw, th, d;
    } cases[] = {
        // A page smaller than the limits keeps its size (d would be 0).
        {"tiny", 10, 5, 100, 80, 0x20000, 0, 10, 5, 1},
        {"tinyNarrow", 3, 40, 100, 80, 0x20000, 0, 3, 39, 1}, // the ratio truncates
        // Portrait: the long side is fitted to the height limit.
        {"portrait", 300, 600, 100, 150, 0x20000, 0, 75, 150, 4},
        {"landscape", 800, 600, 200, 100, 0x20000, 0, 200, 100, 4}, // the short side capped
        // Past the ratio limit the short side is fitted first.
        // The fitted side is held to its limit when the truncated divisor
        // makes it longer: 100 / 1 is 100 rows, the limit 90.
        {"wide", 1000, 100, 120, 90, 0x20000, 0, 120, 90, 1},
        // Sides in 16.16 inches whose divisor of 455 makes 4105 pixels of a
        // 4096 limit.
        {"tallOverLimit", 1000000, 1867775, 4096, 4096, 0x20000, 0, 2192, 4096, 455},
        {"wideOverLimit", 5603325, 1867775, 8000, 4096, 0x20000, 0, 8000, 4096, 455},
        {"tall", 100, 2000, 50, 300, 0x40000, 0, 50, 300, 2},
        {"empty", 0, 100, 100, 100, 0x20000, Res_nullInput, 0, 0, 1},
        {"noLimit", 100, 100, 0, 100, 0x20000, Res_nullInput, 0, 0, 1},
    };
    for (const Case &c : cases) {
        int32_t tw = -1, th = -1, d = -1;
        EXPECT_EQ(View_thumbnailSize(c.w, c.h, c.wl, c.hl, c.ratio, &tw, &th, &d), c.result)
            << c.name;
        EXPECT_EQ(tw, c.tw) << c.name;
        EXPECT_EQ(th, c.th) << c.name;
        EXPECT_EQ(d, c.d) << c.name;
    }
}

TEST_F(ItemListTest, ThumbnailsOfPublishedPages)
{
    run([&] {
        Edr_Doc *doc = nullptr;
        ASSERT_EQ(Edr_Doc_create(ctx(), &doc, nullptr), 0);
        // Sides in 16.16 inches.
        auto publish = [&](int32_t key, int32_t w, int32_t h) {
            Edr_PageRec *rec = static_cast<Edr_PageRec *>(Mem_calloc(1, sizeof(Edr_PageRec)));
            rec->doc = doc;
            rec->bounds[1] = -h;
            rec->bounds[2] = w;
            ASSERT_EQ(Edr_Page_publishLayout(doc, key, 0, 0, rec, 0, 1), 0);
        };
        publish(1, 300 << 16, 600 << 16);
        publish(2, 0, 0);
        publish(4, 0x88000, 0xB0000); // 8.5 x 11 inches
        publish(5, 0x2000, 0x4000);   // 1/8 x 1/4 inch
        publish(6, 10000, 15149);     // 15149 / 100 would give 151 rows
        PixelBuf *thumb = nullptr;
        // Pages of any size fill the limit along their fitted side.
        struct Case {
            int32_t key, widthLimit, heightLimit, ratio, width, height;
        } cases[] = {
            {1, 100, 150, 0x20000, 75, 150},
            {4, 100, 150, 0x20000, 100, 150}, // fitted by its height, cut at the right
            {4, 100, 100, 0x20000, 77, 100},
            {4, 100, 100, 0x10000, 100, 100}, // past the ratio limit: fitted by its width, cut
            {5, 40, 80, 0x20000, 40, 80},
            {6, 100, 150, 0x20000, 99, 150}, // never past the limit
        };
        for (const Case &c : cases) {
            ASSERT_EQ(View_renderThumbnail(ctx(), doc, c.key, 0, &thumb, c.widthLimit,
                                           c.heightLimit, c.ratio),
                      0)
                << c.key;
            ASSERT_NE(thumb, nullptr);
            EXPECT_EQ(thumb->width, c.width)
                << c.key << " " << c.widthLimit << "x" << c.heightLimit;
            EXPECT_EQ(thumb->height, c.height)
                << c.key << " " << c.widthLimit << "x" << c.heightLimit;
            EXPECT_NE(thumb->pixels, nullptr);
            PixelBuf_destroy(thumb);
        }
        // An empty page makes no thumbnail; an absent one is the page
        // list's error.
        EXPECT_EQ(View_renderThumbnail(ctx(), doc, 2, 0, &thumb, 100, 150, 0x20000), Res_nullInput);
        EXPECT_EQ(thumb, nullptr);
        EXPECT_EQ(View_renderThumbnail(ctx(), doc, 3, 0, &thumb, 100, 150, 0x20000),
                  Edr_Page_noSuchPage);
        // Out of memory at each step leaves nothing.
        for (uint64_t n = 1; n < 4; n++) {
            Mem_failAfter(n);
            int r = View_renderThumbnail(ctx(), doc, 1, 0, &thumb, 100, 150, 0x20000);
            Mem_failAfter(0);
            if (r == 0) {
                PixelBuf_destroy(thumb);
                break;
            }
            EXPECT_EQ(thumb, nullptr);
        }
        Edr_Doc_release(doc);
    });
}

TEST_F(ItemListTest, RectanglePathsAndDrawFlags)
{
    run([&] {
        Path *path = nullptr;
        const Rect r{0, 0, 10, 10};
        ASSERT_EQ(View_rectPath(&path, &r, 0x10000, 2), 0);
        ASSERT_NE(path, nullptr);
        Path_destroy(path);
        Mem_failAfter(1);
        EXPECT_EQ(View_rectPath(&path, &r, 0x10000, 2), Res_noMemory);
        Mem_failAfter(0);
        EXPECT_EQ(path, nullptr);
    });
    DrawFlags f;
    std::memset(&f, 0xAB, sizeof(f));
    DrawFlags_clear(nullptr, &f);
    EXPECT_EQ(f.flags | f.lead | f.trail, 0u);
    for (int32_t q : f.quality)
        EXPECT_EQ(q, 0);
    EXPECT_EQ(uint32_t(f.cost[0]), 0xABABABABu); // the costs stay
}

// A stroked rectangle inks its edges, opaque in its colour, and leaves
// its inside and the outside alone: on a bitmap of scale 100 the hairline
// (655 units) is about a pixel wide.
TEST_F(ItemListTest, StrokedRectanglesInkOnlyTheirEdges)
{
    run([&] {
        std::vector<uint16_t> px(100 * 100, 0);
        Bitmap *fine = nullptr;
        ASSERT_EQ(Bitmap_create(ctx(), &fine, 100, 100, 4, 100, px.data(), 0), 0);
        DrawTarget t{fine, nullptr, 0, 0};
        const int32_t unit = 655; // about one pixel
        const Rect r{20 * unit, 20 * unit, 60 * unit, 60 * unit};
        ASSERT_EQ(View_strokeRect(&r, 0x000000FFu, &t), 0); // red, alpha 0 drawn opaque
        auto at = [&](int x, int yUp) { return px[size_t(99 - yUp) * 100 + x]; };
        int inked = 0;
        for (uint16_t p : px)
            inked += p != 0;
        EXPECT_GT(inked, 4 * 38);
        EXPECT_LT(inked, 4 * 40 * 3);
        // The edges are red (anti-aliased: at least half strength, no green
        // or blue).
        for (uint16_t p : {at(20, 40), at(40, 20)}) {
            EXPECT_GE(p >> 11, 15) << std::hex << p;
            EXPECT_EQ(p & 0x07FF, 0) << std::hex << p;
        }
        EXPECT_EQ(at(40, 40), 0) << "inside";
        EXPECT_EQ(at(5, 5), 0) << "outside";
        EXPECT_EQ(at(80, 40), 0) << "outside";
        EXPECT_EQ(View_strokeRect(nullptr, 0, &t), Res_nullInput);
        Bitmap_destroy(fine);
    });
}

TEST_F(ItemListTest, SolidPaintsFillTheItemsArea)
{
    run([&] {
        DrawItem *item = nullptr;
        ASSERT_EQ(DrawItem_create(&item), 0);
        const Rect clip{0, 0, 2, 2};
        DrawTarget t{bitmap, &clip, 0, 0};
        PaintRecord none{Paint_solid, {0xFF, 0, 0, 0}};
        EXPECT_EQ(Paint_setupItem(ctx(), &none, item, nullptr, &t), 0);
        EXPECT_EQ(pixels[99 * 100], 0);
        PaintRecord red{Paint_solid, {0xFF, 0, 0, 0xFF}};
        EXPECT_EQ(Paint_setupItem(ctx(), &red, item, nullptr, &t), 0);
        EXPECT_EQ(item->paint.solid.value, 0x0000FFu);
        // The clip's 2 x 2 pixels at the bottom left (y-up) are red.
        int red4 = 0;
        for (uint16_t p : pixels)
            red4 += p == 0xF800;
        EXPECT_EQ(red4, 4);
        EXPECT_EQ(pixels[99 * 100], 0xF800);
        EXPECT_EQ(pixels[98 * 100 + 1], 0xF800);
        // An image or gradient paint without its picture or colours.
        PaintRecord image{Paint_image, {}}, ramp{Paint_linear, {}}, other{9, {}};
        EXPECT_EQ(Paint_setupItem(ctx(), &image, item, nullptr, &t), Res_nullInput);
        EXPECT_EQ(Paint_setupItem(ctx(), &ramp, item, nullptr, &t), Res_nullInput);
        EXPECT_EQ(Paint_setupItem(ctx(), &other, item, nullptr, &t), 0);
        DrawItem_destroy(item);
    });
}

// An image paint samples its picture through the paint's matrix and the
// given one: each picture pixel covers 2 x 2 item pixels from (10, 10), its
// mask cuts the bottom row, and nothing is drawn off the picture.
TEST_F(ItemListTest, ImagePaintsSampleThePictureThroughTheirMatrix)
{
    run([&] {
        // A 4 x 2 picture: red on the left half, blue on the right.
        PixelBuf *picture = nullptr, *mask = nullptr;
        ASSERT_EQ(PixelBuf_create(&picture, 4, 2, Pixel_format565, 0x10000), 0);
        for (int r = 0; r < 2; r++)
            for (int c = 0; c < 4; c++)
                reinterpret_cast<uint16_t *>(picture->pixels + r * picture->stride)[c] =
                    c < 2 ? 0xF800 : 0x001F;
        ASSERT_EQ(PixelBuf_create(&mask, 4, 2, Pixel_formatGrey8, 0x10000), 0);
        std::memset(mask->pixels, 255, mask->stride);              // top row shown
        std::memset(mask->pixels + mask->stride, 0, mask->stride); // bottom row not
        DrawItem *item = nullptr;
        ASSERT_EQ(DrawItem_create(&item), 0);
        const Rect clip{0, 0, 40, 40};
        DrawTarget t{bitmap, &clip, 0, 0};
        auto at = [&](int x, int y) { return pixels[(99 - y) * 100 + x]; };
        PaintRecord paint{};
        paint.kind = Paint_image;
        paint.matrix = Matrix{2 << 16, 0, 0, 2 << 16, 0, 10 << 16};
        paint.image = picture;
        const Matrix moved{0x10000, 0, 0, 0x10000, 10 << 16, 0};
        ASSERT_EQ(Paint_setupItem(ctx(), &paint, item, &moved, &t), 0);
        for (int y : {10, 13}) {
            EXPECT_EQ(at(10, y), 0xF800) << y;
            EXPECT_EQ(at(13, y), 0xF800) << y;
            EXPECT_EQ(at(14, y), 0x001F) << y;
            EXPECT_EQ(at(17, y), 0x001F) << y;
        }
        for (auto [x, y] : {std::pair{9, 10}, {18, 10}, {10, 9}, {10, 14}, {30, 30}})
            EXPECT_EQ(at(x, y), 0) << x << "," << y << " lies off the picture";
        EXPECT_EQ(item->paintKind, DrawItem_sourceSolid) << "the item keeps no sampler";

        // Under the mask only the top picture row (item rows 12 and 13) shows.
        std::fill(pixels.begin(), pixels.end(), 0);
        paint.mask = mask;
        ASSERT_EQ(Paint_setupItem(ctx(), &paint, item, &moved, &t), 0);
        EXPECT_EQ(at(10, 13), 0xF800);
        EXPECT_EQ(at(17, 12), 0x001F);
        EXPECT_EQ(at(10, 11), 0);
        EXPECT_EQ(at(17, 10), 0);

        // Blended sampling (filter 1) fades the edge between the halves.
        std::fill(pixels.begin(), pixels.end(), 0);
        paint.mask = nullptr;
        paint.filter = 1;
        ASSERT_EQ(Paint_setupItem(ctx(), &paint, item, &moved, &t), 0);
        EXPECT_EQ(at(11, 12), 0xF800) << "inside a pixel";
        EXPECT_NE(at(10, 12), 0) << "the picture's edge, half covered";
        DrawItem_destroy(item);
        PixelBuf_destroy(picture);
        PixelBuf_destroy(mask);
    });
}

// Gradient paints: the colour function along the axis or out from the
// centre, carried past the ends the extend code names and not past others.
TEST_F(ItemListTest, GradientPaintsFollowTheirAxisAndExtendCode)
{
    run([&] {
        PixelBuf *ramp = nullptr;
        ASSERT_EQ(PixelBuf_create(&ramp, 2, 1, Pixel_formatRGBA, 0x10000), 0);
        reinterpret_cast<uint32_t *>(ramp->pixels)[0] = 0x000000FF; // red
        reinterpret_cast<uint32_t *>(ramp->pixels)[1] = 0x00FF0000; // blue
        DrawItem *item = nullptr;
        ASSERT_EQ(DrawItem_create(&item), 0);
        const Rect clip{0, 0, 100, 100};
        DrawTarget t{bitmap, &clip, 0, 0};
        auto at = [&](int x, int y) { return pixels[(99 - y) * 100 + x]; };
        auto red = [](uint16_t p) { return (p >> 11) >= 28 && (p & 0x1F) <= 3; };
        auto blue = [](uint16_t p) { return (p & 0x1F) >= 28 && (p >> 11) <= 3; };
        auto mixed = [](uint16_t p) { return (p >> 11) > 4 && (p & 0x1F) > 4; };
        PaintRecord paint{};
        paint.kind = Paint_linear;
        paint.ramp = ramp;
        paint.geometry[0] = 20;
        paint.geometry[2] = 60;
        struct Case {
            uint32_t extend;
            bool before, after; // the end colour past the start, past the end
        } cases[] = {{Paint_extendBoth, true, true},
                     {Paint_extendFirst, true, false},
                     {Paint_extendSecond, false, true},
                     {0, false, false}};
        for (const Case &c : cases) {
            std::fill(pixels.begin(), pixels.end(), 0);
            paint.extend = c.extend;
            ASSERT_EQ(Paint_setupItem(ctx(), &paint, item, nullptr, &t), 0) << c.extend;
            EXPECT_TRUE(red(at(21, 50))) << c.extend << " " << std::hex << at(21, 50);
            EXPECT_TRUE(mixed(at(40, 50))) << c.extend << " " << std::hex << at(40, 50);
            EXPECT_TRUE(blue(at(58, 50))) << c.extend << " " << std::hex << at(58, 50);
            EXPECT_EQ(red(at(5, 50)), c.before) << c.extend;
            EXPECT_EQ(at(5, 50) == 0, !c.before) << c.extend;
            EXPECT_EQ(blue(at(90, 50)), c.after) << c.extend;
            EXPECT_EQ(at(90, 50) == 0, !c.after) << c.extend;
        }
        // An axis across the whole coordinate range covers the target, with
        // neither end extended.
        paint.geometry[0] = INT32_MIN;
        paint.geometry[2] = INT32_MAX;
        paint.extend = 0;
        std::fill(pixels.begin(), pixels.end(), 0);
        ASSERT_EQ(Paint_setupItem(ctx(), &paint, item, nullptr, &t), 0);
        for (auto [x, y] : {std::pair{0, 0}, {50, 50}, {99, 99}})
            EXPECT_NE(at(x, y), 0) << x << "," << y;
        // Radial: red at the centre, blue at the radius, and beyond it only
        // when the second end is extended.
        paint.kind = Paint_radial;
        paint.geometry[0] = 50;
        paint.geometry[1] = 50;
        paint.geometry[2] = 20;
        for (uint32_t extend : {uint32_t(Paint_extendBoth), uint32_t(Paint_extendFirst)}) {
            std::fill(pixels.begin(), pixels.end(), 0);
            paint.extend = extend;
            ASSERT_EQ(Paint_setupItem(ctx(), &paint, item, nullptr, &t), 0);
            EXPECT_TRUE(red(at(50, 50))) << std::hex << at(50, 50);
            EXPECT_TRUE(blue(at(50, 68))) << std::hex << at(50, 68);
            // Past the radius: the end colour, not the pattern again.
            for (auto [x, y] : {std::pair{50, 90}, {50, 5}, {95, 50}, {90, 90}})
                EXPECT_EQ(blue(at(x, y)), extend == Paint_extendBoth) << x << "," << y;
            EXPECT_EQ(at(50, 90) == 0, extend != Paint_extendBoth);
        }
        DrawItem_destroy(item);
        PixelBuf_destroy(ramp);
    });
}

// Sub-documents shown in a page: a one-inch page shows, in its bottom
// right quarter, a half-inch page of a second document, which in turn
// shows a quarter-inch page of a third an eighth of an inch in from its
// left edge.
class SubdocAreaTest : public EdrFixture {
  protected:
    static constexpr int32_t inch = 65536;
    static constexpr ObjClass plain{nullptr, int32_t(4 * sizeof(intptr_t)), nullptr, Obj_itemPlain};

    static void page(Edr_Doc *doc, Rect bounds, ObjHeader *items)
    {
        auto *rec = static_cast<Edr_PageRec *>(Mem_calloc(1, sizeof(Edr_PageRec)));
        rec->doc = doc;
        rec->bounds[0] = bounds.x0;
        rec->bounds[1] = bounds.y0;
        rec->bounds[2] = bounds.x1;
        rec->bounds[3] = bounds.y1;
        rec->objects = items;
        ASSERT_EQ(Edr_Page_publishLayout(doc, 1, 0, 0, rec, 0, 1), 0);
    }
    // A sub-document node of doc showing child, and an item showing it in box.
    static ObjHeader *frame(Edr_Doc *doc, Edr_Doc *child, Rect box, Edr_Node **node)
    {
        Edr_Node *root = Edr_Doc_root(doc);
        const int32_t placement[6] = {0x10000, 0, 0, 0x10000, 0, 0};
        EXPECT_EQ(
            Edr_Node_createSubdoc(doc, root, Edr_Insert_lastChild, node, child, placement, 1, 0),
            0);
        ObjHeader *o = Obj_create(&plain, 0);
        o->node = *node;
        Obj_setBox(o, &box);
        return o;
    }
    void withPages(std::function<void(Edr_Doc *, Edr_Doc *, Edr_Doc *)> fn)
    {
        run([&] {
            Edr_Doc *top = nullptr, *middle = nullptr, *inner = nullptr;
            Edr_Node *r1 = nullptr, *r2 = nullptr, *r3 = nullptr, *f1 = nullptr, *f2 = nullptr;
            ASSERT_EQ(Edr_Doc_create(ctx(), &inner, &r3), 0);
            ASSERT_EQ(Edr_Doc_create(ctx(), &middle, &r2), 0);
            ASSERT_EQ(Edr_Doc_create(ctx(), &top, &r1), 0);
            page(inner, Rect{0, -inch / 4, inch / 4, 0}, nullptr);
            page(middle, Rect{0, -inch / 2, inch / 2, 0},
                 frame(middle, inner, Rect{inch / 8, -inch / 4, 3 * inch / 8, 0}, &f2));
            page(top, Rect{0, -inch, inch, 0},
                 frame(top, middle, Rect{inch / 2, -inch, inch, -inch / 2}, &f1));
            fn(top, middle, inner);
            Edr_Node_release(top, f1);
            Edr_Node_release(middle, f2);
            for (Edr_Doc *d : {top, middle, inner})
                Edr_Doc_release(d);
        });
    }
};

TEST_F(SubdocAreaTest, FindsTheInnermostSubdocumentAtAPointAndThePathToOne)
{
    withPages([&](Edr_Doc *top, Edr_Doc *middle, Edr_Doc *inner) {
        struct Case {
            Point at;
            Edr_Doc *doc;
            int32_t tx, ty; // its page units into the top page's
        } cases[] = {
            {{3 * inch / 4, -5 * inch / 8}, inner, inch / 2 + inch / 8, -inch / 2},
            {{15 * inch / 16, -15 * inch / 16}, middle, inch / 2, -inch / 2},
            {{inch / 4, -inch / 4}, nullptr, 0, 0},
        };
        for (const Case &c : cases) {
            ViewSubdocFind found;
            const int r = View_findSubdocAt(top, 1, 0, &c.at, nullptr, &found);
            EXPECT_EQ(r, c.doc ? 1 : 0) << c.at.x << "," << c.at.y;
            EXPECT_EQ(found.document, c.doc);
            if (!c.doc)
                continue;
            EXPECT_EQ(found.matrix.tx, c.tx);
            EXPECT_EQ(found.matrix.ty, c.ty);
            EXPECT_EQ(found.pageKey, 1);
        }
        // The path to a document, whatever the point.
        ViewSubdocFind path;
        ASSERT_EQ(View_findSubdocAt(top, 1, 0, nullptr, inner, &path), 1);
        EXPECT_EQ(path.document, inner);
        EXPECT_EQ(path.matrix.tx, inch / 2 + inch / 8);
        EXPECT_EQ(path.matrix.ty, -inch / 2);
        EXPECT_EQ(path.viewMatrix.tx, inch / 8) << "into the middle page";
        EXPECT_EQ(path.pageRect.y0, -inch / 4);
        EXPECT_EQ(View_findSubdocAt(inner, 1, 0, nullptr, top, &path), 0);
        EXPECT_EQ(path.document, nullptr);
        EXPECT_EQ(View_findSubdocAt(top, 2, 0, nullptr, inner, &path), 0) << "no such page";
    });
}

// A page showing many frames: the path reaches the last of them, and one
// nested inside it, however many come before.
TEST_F(SubdocAreaTest, ThePathReachesEveryFrameOfABusyPage)
{
    run([&] {
        constexpr int frames = 40;
        constexpr int32_t side = inch / 64;
        Edr_Doc *top = nullptr, *nested = nullptr;
        Edr_Node *root = nullptr, *nestedRoot = nullptr;
        ASSERT_EQ(Edr_Doc_create(ctx(), &top, &root), 0);
        ASSERT_EQ(Edr_Doc_create(ctx(), &nested, &nestedRoot), 0);
        page(nested, Rect{0, -side / 2, side / 2, 0}, nullptr);
        std::vector<Edr_Doc *> children(frames);
        std::vector<Edr_Node *> nodes(frames + 1);
        ObjHeader *items = nullptr;
        // Listed last first: frame k sits k sides in from the left.
        for (int k = frames - 1; k >= 0; k--) {
            Edr_Node *childRoot = nullptr;
            ASSERT_EQ(Edr_Doc_create(ctx(), &children[size_t(k)], &childRoot), 0);
            ObjHeader *inner = nullptr;
            if (k == frames - 1)
                inner = frame(children[size_t(k)], nested, Rect{0, -side / 2, side / 2, 0},
                              &nodes[frames]);
            page(children[size_t(k)], Rect{0, -side, side, 0}, inner);
            ObjHeader *o = frame(top, children[size_t(k)], Rect{k * side, -side, (k + 1) * side, 0},
                                 &nodes[size_t(k)]);
            Obj_setNext(o, items);
            items = o;
        }
        page(top, Rect{0, -side, frames * side, 0}, items);
        for (Edr_Doc *target : {children.back(), nested}) {
            ViewSubdocFind path;
            EXPECT_EQ(View_findSubdocAt(top, 1, 0, nullptr, target, &path), 1);
            EXPECT_EQ(path.document, target);
            EXPECT_EQ(path.matrix.tx, (frames - 1) * side);
        }
        for (int k = 0; k < frames; k++)
            Edr_Node_release(top, nodes[size_t(k)]);
        Edr_Node_release(children.back(), nodes[frames]);
        for (Edr_Doc *d : children)
            Edr_Doc_release(d);
        Edr_Doc_release(nested);
        Edr_Doc_release(top);
    });
}

// A reflowing layout shrinks an eight-inch sub-document page to a six-inch
// line: the point under the item and the areas under a rectangle are
// found in the child's page as the item draws it, at three quarters.
TEST_F(SubdocAreaTest, ASubdocumentShrunkToItsLineIsMappedAtItsScale)
{
    run([&] {
        Edr_Doc *top = nullptr, *child = nullptr;
        Edr_Node *root = nullptr, *childRoot = nullptr;
        ASSERT_EQ(Edr_Doc_create(ctx(), &top, &root), 0);
        ASSERT_EQ(Edr_Doc_create(ctx(), &child, &childRoot), 0);
        page(child, Rect{0, -4 * inch, 8 * inch, 0}, nullptr);
        const int32_t placement[6] = {0x10000, 0, 0, 0x10000, 0, 0};
        Edr_Node *sub = nullptr;
        ASSERT_EQ(
            Edr_Node_createSubdoc(top, root, Edr_Insert_lastChild, &sub, child, placement, 1, 0),
            0);
        LayoutBox box{};
        box.context = ctx();
        box.document = top;
        box.flowMode = 1;
        box.availableWidth = 6 * inch;
        box.block.direction = KwId_ltr;
        box.block.lineRight = 6 * inch;
        box.layers = LayerList_create();
        LineState st{};
        st.line = LayerList_create();
        st.direction = KwId_ltr;
        IterEntry e{};
        e.node = sub;
        ASSERT_EQ(Layout_placeObject(&box, &st, &e, sub), 0);
        ObjHeader *item = nullptr;
        (void)LayerList_takeItems(st.line, &item);
        ASSERT_NE(item, nullptr);
        ASSERT_EQ(Obj_next(item), nullptr);
        const Rect shown = Obj_shownBox(item);
        ASSERT_EQ(shown.x1 - shown.x0, 6 * inch);
        ASSERT_EQ(shown.y1 - shown.y0, 3 * inch);
        page(top, shown, item);

        // The middle of the item is the middle of the child's page.
        const Point middle{shown.x0 + 3 * inch, shown.y1 - 3 * inch / 2};
        ViewSubdocFind found;
        ASSERT_EQ(View_findSubdocAt(top, 1, 0, &middle, nullptr, &found), 1);
        EXPECT_EQ(found.document, child);
        Point inChild;
        Matrix_untransformPoint(&inChild, middle.x, middle.y, &found.matrix);
        EXPECT_NEAR(inChild.x, 4 * inch, 2);
        EXPECT_NEAR(inChild.y, -2 * inch, 2);
        // The whole item covers the whole child page.
        DispmanArea *areas = nullptr;
        uint32_t count = 0;
        ASSERT_EQ(View_collectSubdocAreas(&shown, top, 1, 0, &areas, &count), 0);
        ASSERT_EQ(count, 1u);
        EXPECT_NEAR(areas[0].rect.x0, 0, 2);
        EXPECT_NEAR(areas[0].rect.y0, -4 * inch, 2);
        EXPECT_NEAR(areas[0].rect.x1, 8 * inch, 2);
        EXPECT_NEAR(areas[0].rect.y1, 0, 2);
        Mem_free(areas);

        LayerList_destroy(st.line);
        LayerList_destroy(box.layers);
        Edr_Node_release(top, sub);
        Edr_Doc_release(top);
        Edr_Doc_release(child);
    });
}

TEST_F(SubdocAreaTest, CollectsTheAreasOfSubdocumentsUnderARectangle)
{
    withPages([&](Edr_Doc *top, Edr_Doc *middle, Edr_Doc *) {
        DispmanArea *areas = nullptr;
        uint32_t count = 0;
        // The whole page: the middle document's whole page (only the
        // sub-documents shown directly on the page are collected).
        const Rect whole{0, -inch, inch, 0};
        ASSERT_EQ(View_collectSubdocAreas(&whole, top, 1, 0, &areas, &count), 0);
        ASSERT_EQ(count, 1u);
        EXPECT_EQ(areas[0].document, middle);
        EXPECT_EQ(areas[0].pageKey, 1);
        EXPECT_EQ(areas[0].rect.x0, 0);
        EXPECT_EQ(areas[0].rect.y0, -inch / 2);
        EXPECT_EQ(areas[0].rect.x1, inch / 2);
        EXPECT_EQ(areas[0].rect.y1, 0);
        // A part cut by the frame's box and mapped into its page; one that
        // misses the frame adds nothing.
        const Rect right{3 * inch / 4, -2 * inch, 2 * inch, 0}, left{0, -inch, inch / 4, 0};
        ASSERT_EQ(View_collectSubdocAreas(&right, top, 1, 0, &areas, &count), 0);
        ASSERT_EQ(View_collectSubdocAreas(&left, top, 1, 0, &areas, &count), 0);
        ASSERT_EQ(count, 2u);
        EXPECT_EQ(areas[1].rect.x0, inch / 4);
        EXPECT_EQ(areas[1].rect.y0, -inch / 2);
        EXPECT_EQ(areas[1].rect.x1, inch / 2);
        Mem_free(areas);
        // Without memory for the record the area is dropped (the walk's
        // own allocations come first: the failure is moved along them).
        bool dropped = false;
        for (uint64_t n = 1; n < 32 && !dropped; n++) {
            areas = nullptr;
            count = 0;
            Mem_failAfter(n);
            const int r = View_collectSubdocAreas(&whole, top, 1, 0, &areas, &count);
            Mem_failAfter(0);
            if (r == Res_noMemory) {
                dropped = true;
                EXPECT_EQ(count, 0u);
                EXPECT_EQ(areas, nullptr);
            }
            Mem_free(areas);
        }
        EXPECT_TRUE(dropped);
    });
}

// The access callback: its modes, and a bitmap that has no pixels after
// the access began.
struct Access {
    std::string modes;
    void *give = nullptr;
};

void accessFn(Bitmap *bitmap, void *context, int32_t mode)
{
    Access *a = static_cast<Access *>(context);
    a->modes += std::to_string(mode);
    if (mode == 0)
        bitmap->pixels = a->give;
}

TEST(BitmapAccess, WrappersCallTheCallback)
{
    uint16_t px[4] = {};
    uint16_t *indirect = px;
    Access a;
    Bitmap b{};
    b.pixels = &indirect;
    b.flags = Bitmap_flagIndirect | 0x40;
    uint32_t flags = 0;
    EXPECT_EQ(Bitmap_pixels(&b, &flags), px);
    EXPECT_EQ(flags, uint32_t(Bitmap_flagIndirect | 0x40));
    EXPECT_EQ(Bitmap_pixels(nullptr, &flags), nullptr);
    // No callback: nothing happens.
    EXPECT_EQ(Bitmap_beginAccess(&b), 0);
    Bitmap_endAccess(&b);
    Bitmap_syncAccess(&b);
    b.access = accessFn;
    b.accessContext = &a;
    b.flags = 0;
    a.give = px;
    EXPECT_EQ(Bitmap_beginAccess(&b), 0);
    a.give = nullptr;
    EXPECT_EQ(Bitmap_beginAccess(&b), 1);
    Bitmap_syncAccess(&b);
    Bitmap_endAccess(&b);
    b.flags = 0x10;
    Bitmap_syncAccess(&b);
    EXPECT_EQ(a.modes, "0021");
    EXPECT_EQ(Bitmap_beginAccess(nullptr), 0);
}

} // namespace
