// Page headers and footers in full layout passes: the first, even and odd
// page ids pick the section entry of each page; a footer without room is
// dropped; a negative top margin keeps exactly its magnitude free.
#include <algorithm>
#include <string>
#include <vector>

#include "core/container/obj.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "document/edr/doc.h"
#include "document/edr/page.h"
#include "document/style/style.h"
#include "layout/layerlist.h"
#include "layout/floatarea.h"
#include "layout/block.h"
#include "layout/layout.h"
#include "tests/document/style_fixture.h"

using namespace styletest;

namespace {

constexpr int32_t kInch = 0x10000;

class PageDecorTest : public EdrFixture {};

Edr_Node *text(Edr_Doc *doc, Edr_Node *parent, const std::u16string &s)
{
    Edr_Node *t = nullptr;
    EXPECT_EQ(
        Edr_Node_createText(doc, parent, Edr_Insert_lastChild, &t, s.c_str(), uint32_t(s.size())),
        0);
    return t;
}

Edr_Node *para(Edr_Doc *doc, Edr_Node *parent, const std::u16string &s,
               std::initializer_list<Prop> extra = {})
{
    Edr_Node *b = group(doc, parent);
    std::vector<Prop> props = {kw(PropId_display, KwId_block)};
    props.insert(props.end(), extra.begin(), extra.end());
    StyleRule *r = nullptr;
    EXPECT_EQ(StyleRule_create(&r), 0);
    for (const Prop &p : props)
        EXPECT_EQ(StyleRule_appendProp(r, &p), 0);
    own(doc, b, 2, r);
    text(doc, b, s);
    return b;
}

// The header (slot 0) or footer (slot 1) group of section entry key, with
// one paragraph of s.
void decor(Edr_Doc *doc, intptr_t key, uint32_t slot, const std::u16string &s,
           std::initializer_list<Prop> extra = {})
{
    Edr_Node *g = nullptr;
    ASSERT_EQ(Edr_Doc_getKeyedGroup(doc, key, slot, &g), 0);
    own(doc, g, 2, rule({kw(PropId_display, KwId_block)}));
    para(doc, g, s, extra);
    Edr_Node_release(doc, g);
}

// A section of 6 x 4 inch pages with 40 short paragraphs.
Edr_Node *section(Edr_Doc *doc, Edr_Node *root, std::initializer_list<Prop> page)
{
    Edr_Node *s = group(doc, root);
    std::vector<Prop> props = {kw(PropId_display, KwId_block), len(PropId_width, 6 * kInch),
                               len(PropId_height, 4 * kInch), len(PropId_fontSize, kInch / 4)};
    props.insert(props.end(), page.begin(), page.end());
    StyleRule *r = nullptr;
    EXPECT_EQ(StyleRule_create(&r), 0);
    for (const Prop &p : props)
        EXPECT_EQ(StyleRule_appendProp(r, &p), 0);
    own(doc, s, 2, r);
    for (int i = 0; i < 40; i++)
        para(doc, s, u"body " + std::u16string(1, char16_t(u'a' + i % 26)));
    return s;
}

struct Piece {
    std::u16string text;
    Rect box;
};

// The text items of every published page.
std::vector<std::vector<Piece>> pages(Edr_Doc *doc)
{
    Edr_Doc_readLock(doc);
    EXPECT_EQ(Layout_document(doc), 0);
    Edr_Doc_readUnlock(doc);
    std::vector<std::vector<Piece>> out;
    uint32_t count = 0;
    Edr_Page_count(doc, &count);
    for (uint32_t i = 0; i < count; i++) {
        int32_t key = -1;
        uint32_t kind = 0;
        EXPECT_EQ(Edr_Page_getKeyByIndex(&key, &kind, doc, i), 0);
        Edr_PageEntry *e = nullptr;
        EXPECT_EQ(Edr_Page_find(&e, doc, key, kind, 0), 0);
        if (!e)
            continue;
        std::vector<Piece> page;
        for (ObjHeader *o = Edr_Page_deref(e)->objects; o; o = Obj_next(o)) {
            if (Obj_itemKind(o) != Obj_itemText)
                continue;
            const ObjTextPart *t = static_cast<const ObjTextPart *>(Obj_part(o));
            if (t->chars)
                page.push_back({std::u16string(t->chars + t->start, t->count), Obj_shownBox(o)});
        }
        Edr_Page_release(e, 0);
        out.push_back(page);
    }
    return out;
}

bool has(const std::vector<Piece> &page, const std::u16string &s)
{
    return std::any_of(page.begin(), page.end(), [&](const Piece &p) { return p.text == s; });
}

// The top of the highest body text of the page.
int32_t bodyTop(const std::vector<Piece> &page)
{
    int32_t top = INT32_MIN;
    for (const Piece &p : page)
        if (p.text.rfind(u"body", 0) == 0)
            top = std::max(top, p.box.y1);
    return top;
}

TEST_F(PageDecorTest, PagesOneTwoAndThreeUseTheFirstEvenAndOddIds)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        decor(doc, 1, 0, u"first");
        decor(doc, 2, 0, u"even");
        decor(doc, 3, 0, u"odd");
        section(doc, root, {num(113, 1), num(114, 2), num(115, 3)});
        std::vector<std::vector<Piece>> p = pages(doc);
        ASSERT_GE(p.size(), 3u);
        const char16_t *expected[3] = {u"first", u"even", u"odd"};
        for (size_t i = 0; i < 3; i++)
            for (const char16_t *name : expected)
                EXPECT_EQ(has(p[i], name), name == expected[i]) << "page " << i + 1;
        // The header's room is kept: the body starts below it.
        for (size_t i = 0; i < 3; i++) {
            int32_t headerBottom = INT32_MAX;
            for (const Piece &piece : p[i])
                if (piece.text == expected[i])
                    headerBottom = piece.box.y0;
            EXPECT_LE(bodyTop(p[i]), headerBottom) << "page " << i + 1;
        }
    });
}

TEST_F(PageDecorTest, SeparateHeaderAndFooterIds)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        decor(doc, 7, 0, u"head");
        decor(doc, 8, 1, u"foot");
        section(doc, root, {num(116, 7), num(119, 8)});
        std::vector<std::vector<Piece>> p = pages(doc);
        ASSERT_GE(p.size(), 1u);
        EXPECT_TRUE(has(p[0], u"head"));
        ASSERT_TRUE(has(p[0], u"foot"));
        // The footer sits at the bottom and the body stays above it.
        int32_t footTop = 0, lowestBody = 0;
        for (const Piece &piece : p[0]) {
            if (piece.text == u"foot") {
                footTop = piece.box.y1;
                EXPECT_GE(piece.box.y0, -4 * kInch);
                EXPECT_LT(piece.box.y0, -3 * kInch);
            } else if (piece.text.rfind(u"body", 0) == 0) {
                lowestBody = std::min(lowestBody, piece.box.y0);
            }
        }
        EXPECT_GE(lowestBody, footTop);
        // Only first-page ids were given: page 2 has neither.
        ASSERT_GE(p.size(), 2u);
        EXPECT_FALSE(has(p[1], u"head"));
        EXPECT_FALSE(has(p[1], u"foot"));
    });
}

// Among many section entries (as a document of many sections registers),
// each page draws the header and footer of the ids it names and no other,
// and every entry's groups are known as decoration groups.
TEST_F(PageDecorTest, AmongManyEntriesEachPageDrawsTheOnesItNames)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        const int kEntries = 150;
        auto name = [](char16_t c, int k) {
            std::u16string s(1, c);
            for (char ch : std::to_string(k))
                s += char16_t(ch);
            return s;
        };
        for (int k = 1; k <= kEntries; k++) {
            decor(doc, k, 0, name(u'h', k));
            decor(doc, k, 1, name(u'f', k));
        }
        // Page 1 the whole entry 120; page 2 the header of 37 and the
        // footer of 149; page 3 the whole entry 5.
        Edr_Node *s = section(doc, root, {num(113, 120), num(115, 5), num(117, 37), num(120, 149)});
        std::vector<std::vector<Piece>> p = pages(doc);
        ASSERT_GE(p.size(), 3u);
        const int expected[3][2] = {{120, 120}, {37, 149}, {5, 5}};
        for (size_t i = 0; i < 3; i++) {
            SCOPED_TRACE(i + 1);
            for (int k = 1; k <= kEntries; k++) {
                EXPECT_EQ(has(p[i], name(u'h', k)), k == expected[i][0]) << k;
                EXPECT_EQ(has(p[i], name(u'f', k)), k == expected[i][1]) << k;
            }
        }
        for (const Edr_KeyedGroup *e = doc->keyedGroups; e; e = e->next)
            for (Edr_Node *g : e->groups)
                EXPECT_EQ(Layout_isDecorationGroup(g, doc), g ? 1 : 0) << e->key;
        EXPECT_EQ(Layout_isDecorationGroup(s, doc), 0);
        EXPECT_EQ(Layout_isDecorationGroup(Edr_Node_firstChild(s), doc), 0);
    });
}

TEST_F(PageDecorTest, AFooterTallerThanThePageIsDropped)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        decor(doc, 8, 1, u"tall", {len(PropId_height, 5 * kInch)});
        section(doc, root, {num(119, 8)});
        std::vector<std::vector<Piece>> p = pages(doc);
        ASSERT_GE(p.size(), 1u);
        EXPECT_FALSE(has(p[0], u"tall"));
        // It reserves nothing: the body reaches the bottom of the page.
        int32_t lowest = 0;
        for (const Piece &piece : p[0])
            lowest = std::min(lowest, piece.box.y0);
        EXPECT_LT(lowest, -3 * kInch);
    });
}

TEST_F(PageDecorTest, ANegativeTopMarginKeepsExactlyItsMagnitude)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        decor(doc, 1, 0, u"tall head", {len(PropId_height, 2 * kInch)});
        section(doc, root, {num(116, 1), len(PropId_marginTop, -kInch / 2)});
        section(doc, root, {num(116, 1), len(PropId_marginTop, kInch / 2)});
        std::vector<std::vector<Piece>> p = pages(doc);
        ASSERT_GE(p.size(), 2u);
        // Negative: the body starts half an inch down, under the header.
        EXPECT_LE(bodyTop(p[0]), -kInch / 2);
        EXPECT_GT(bodyTop(p[0]), -kInch);
        // Positive: raised to the header's height.
        size_t second = p.size() - 1;
        for (size_t i = 1; i < p.size(); i++)
            if (has(p[i], u"tall head") && i > 0 && bodyTop(p[i]) < -kInch) {
                second = i;
                break;
            }
        EXPECT_LE(bodyTop(p[second]), -2 * kInch);
    });
}

// The text items a hand-made 6 x 4 inch page box of the section's style
// gets from PageDecor_place in flow mode flowMode; rc receives its result.
// With failAt the failAt-th allocation of the call fails; *failed tells
// whether it was reached.
std::vector<Piece> placeOnPage(Edr_Doc *doc, Edr_Node *sectionNode, uint32_t flowMode, int *rc,
                               uint64_t failAt = 0, bool *failed = nullptr)
{
    Edr_Doc_readLock(doc);
    Edr_Style *style = nullptr;
    EXPECT_EQ(Edr_Style_computeForNode(doc, &style, nullptr, sectionNode), 0);
    LayoutBox *box = Box_create(doc);
    box->styleContext = Edr_StyleCtx_get(doc);
    const int32_t page[4] = {0, -4 * kInch, 6 * kInch, 0};
    for (int i = 0; i < 4; i++)
        box->pageRect[i] = box->avail[i] = page[i];
    box->availableWidth = 6 * kInch;
    box->block.width = 6 * kInch;
    box->block.contentRight = 6 * kInch;
    box->flowMode = flowMode;
    box->nestedBlock = Layout_nestedBlock;
    box->layers = LayerList_create();
    Rect area{page[0], page[1], page[2], page[3]};
    EXPECT_EQ(FloatArea_create(&area, &box->items), 0);
    SectionRec rec{};
    rec.style = style;
    rec.paged = 1;
    rec.owner = box;
    box->section = &rec;
    Mem_failAfter(failAt);
    *rc = PageDecor_place(box);
    if (failed)
        *failed = failAt != 0 && Mem_failPending() == 0;
    Mem_failAfter(0);
    std::vector<Piece> out;
    for (Layer *l = box->layers->first; l; l = l->next)
        for (ObjHeader *o = l->first; o; o = Obj_next(o))
            if (Obj_itemKind(o) == Obj_itemText) {
                const ObjTextPart *t = static_cast<const ObjTextPart *>(Obj_part(o));
                out.push_back(
                    {t->chars ? std::u16string(t->chars + t->start, t->count) : std::u16string(),
                     Obj_shownBox(o)});
            }
    LayerList_freeItems(box->layers);
    LayerList_destroy(box->layers);
    FloatArea_destroy(box->items);
    Box_free(box);
    Edr_Style_release(style);
    Edr_Doc_readUnlock(doc);
    return out;
}

// The left edge of the header's text on the hand-made page box.
int32_t headerLeft(Edr_Doc *doc, Edr_Node *sectionNode, uint32_t flowMode)
{
    int rc = -1;
    std::vector<Piece> placed = placeOnPage(doc, sectionNode, flowMode, &rc);
    EXPECT_EQ(rc, 0);
    return placed.empty() ? INT32_MIN : placed.back().box.x0;
}

TEST_F(PageDecorTest, FlowModeCutsTheHeaderMarginsToAHundredAndTwentyEighthOfThePage)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        decor(doc, 1, 0, u"head");
        Edr_Node *s = group(doc, root);
        own(doc, s, 2,
            rule({kw(PropId_display, KwId_block), len(PropId_fontSize, kInch / 4), num(116, 1),
                  len(PropId_marginLeft, kInch)}));
        EXPECT_EQ(headerLeft(doc, s, 0), kInch);
        EXPECT_EQ(headerLeft(doc, s, 1), 6 * kInch / 128);
    });
}

TEST_F(PageDecorTest, AFooterWhoseStyleCannotBeReadIsNotPlacedOnThePageEdge)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        // A footer group that keeps an inch free under itself.
        Edr_Node *g = nullptr;
        ASSERT_EQ(Edr_Doc_getKeyedGroup(doc, 8, 1, &g), 0);
        own(doc, g, 2, rule({kw(PropId_display, KwId_block), len(PropId_marginBottom, kInch)}));
        para(doc, g, u"foot");
        Edr_Node_release(doc, g);
        Edr_Node *s = group(doc, root);
        own(doc, s, 2,
            rule({kw(PropId_display, KwId_block), len(PropId_fontSize, kInch / 4), num(119, 8)}));
        // Memory running out at each allocation in turn: the call either
        // fails or places the footer above its margin, never on the edge.
        bool placedOnce = false;
        for (uint64_t n = 1; n < 400; n++) {
            int rc = -1;
            bool failed = false;
            std::vector<Piece> placed = placeOnPage(doc, s, 0, &rc, n, &failed);
            EXPECT_TRUE(rc == Res_ok || rc == Res_noMemory) << "allocation " << n << ": " << rc;
            for (const Piece &p : placed)
                if (p.text == u"foot") {
                    EXPECT_GE(p.box.y0, -3 * kInch - kInch / 8) << "allocation " << n;
                    placedOnce = true;
                }
            if (!failed)
                break;
        }
        EXPECT_TRUE(placedOnce);
    });
}

} // namespace

// A page without a height grows to its content: its header keeps its room
// above the body and its footer goes below the body, inside the page.
TEST_F(PageDecorTest, AnUnpagedPageKeepsItsHeaderAboveAndItsFooterBelowTheBody)
{
    for (bool whole : {true, false})
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            decor(doc, 5, 0, u"head");
            decor(doc, 5, 1, u"foot");
            Edr_Node *s = group(doc, root);
            own(doc, s, 2,
                rule({kw(PropId_display, KwId_block), len(PropId_width, 6 * kInch),
                      len(PropId_fontSize, kInch / 4), whole ? num(113, 5) : num(116, 5),
                      num(119, 5)}));
            for (int i = 0; i < 5; i++)
                para(doc, s, u"body " + std::u16string(1, char16_t(u'a' + i)));
            // A drawing placed at a position from the page's top, an inch
            // down.
            Prop at;
            Prop_zero(&at);
            Prop_set(&at, PropId_position, PropType_pointer, uintptr_t(kInch), uint32_t(kInch));
            ASSERT_EQ(Edr_Node_createData(doc, s, Edr_Insert_lastChild, nullptr, &at), 0);
            Edr_Node *pinned = group(doc, s);
            text(doc, pinned, u"pinned");
            std::vector<std::vector<Piece>> p = pages(doc);
            ASSERT_EQ(p.size(), 1u) << whole;
            ASSERT_TRUE(has(p[0], u"head")) << whole;
            ASSERT_TRUE(has(p[0], u"foot")) << whole;
            Rect head{}, foot{};
            int32_t lowestBody = 0;
            for (const Piece &piece : p[0]) {
                if (piece.text == u"head")
                    head = piece.box;
                else if (piece.text == u"foot")
                    foot = piece.box;
                else if (piece.text.rfind(u"body", 0) == 0)
                    lowestBody = std::min(lowestBody, piece.box.y0);
            }
            EXPECT_LE(bodyTop(p[0]), head.y0) << whole;
            // The drawing moves down by the header's room as the body does
            // (its text's box reaching a little above the drawing's top).
            const int32_t room = -head.y0;
            for (const Piece &piece : p[0])
                if (piece.text == u"pinned") {
                    EXPECT_LE(piece.box.y1, -kInch - room + kInch / 4) << whole;
                    EXPECT_GE(piece.box.y1, -kInch - room - kInch / 2) << whole;
                }
            EXPECT_TRUE(has(p[0], u"pinned")) << whole;
            EXPECT_LE(foot.y1, lowestBody) << whole;
            // The page reaches down to the footer.
            Edr_Doc_readLock(doc);
            int32_t key = -1;
            uint32_t kind = 0;
            ASSERT_EQ(Edr_Page_getKeyByIndex(&key, &kind, doc, 0), 0);
            Edr_PageEntry *e = nullptr;
            ASSERT_EQ(Edr_Page_find(&e, doc, key, kind, 0), 0);
            ASSERT_NE(e, nullptr);
            EXPECT_LE(Edr_Page_deref(e)->bounds[1], foot.y0) << whole;
            Edr_Page_release(e, 0);
            Edr_Doc_readUnlock(doc);
        });
}

TEST_F(PageDecorTest, ADecorationTallerThanThePageLeavesRoomForTheText)
{
    // A header of 60 paragraphs on a 4-inch page, and a top margin of
    // minus 6 inches: the page keeps its text, below the first half.
    struct Case {
        const char *name;
        int headerParagraphs;
        std::initializer_list<Prop> page;
    } cases[] = {
        {"tall header", 60, {num(116, 4), num(117, 4), num(118, 4)}},
        {"top margin past the page",
         1,
         {num(116, 4), num(117, 4), num(118, 4), len(PropId_marginTop, -6 * kInch)}},
    };
    for (const Case &c : cases)
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            Edr_Node *g = nullptr;
            ASSERT_EQ(Edr_Doc_getKeyedGroup(doc, 4, 0, &g), 0);
            own(doc, g, 2, rule({kw(PropId_display, KwId_block)}));
            for (int i = 0; i < c.headerParagraphs; i++)
                para(doc, g, u"head");
            Edr_Node_release(doc, g);
            section(doc, root, c.page);
            std::vector<std::vector<Piece>> p = pages(doc);
            size_t bodies = 0;
            for (const std::vector<Piece> &page : p) {
                EXPECT_TRUE(has(page, u"head")) << c.name;
                for (const Piece &piece : page)
                    if (piece.text.rfind(u"body", 0) == 0) {
                        bodies++;
                        EXPECT_LE(piece.box.y1, -2 * kInch + kInch / 64) << c.name;
                    }
            }
            EXPECT_EQ(bodies, 40u) << c.name;
        });
}
