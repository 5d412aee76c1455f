// The line builder over small documents built through the document model:
// long runs placed in pieces of at most 500 characters within the width,
// forced breaks under pre and line ends as spaces under normal, over-long
// words, white space at a break, tab stops, opposite-direction runs and
// list marker texts; and the line arithmetic on its own (alignment, limits,
// tab stops, break opportunities).
#include <functional>
#include <string>
#include <vector>

#include "layout/layerlist.h"
#include "core/container/intern.h"
#include "core/container/obj.h"
#include "core/geom/tabstops.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "core/style/prop.h"
#include "document/edr/doc.h"
#include "document/style/style.h"
#include "fonts/fontlist.h"
#include "fonts/textitem.h"
#include "layout/boxiter.h"
#include "layout/floatarea.h"
#include "layout/layout.h"
#include "layout/line.h"
#include "tests/document/style_fixture.h"
#include "tests/support/heap_fixture.h"

using namespace styletest;

namespace {

class LineTest : public EdrFixture {};

class LineArithmetic : public LeakCheckedHeapTest<> {};

constexpr int32_t kInch = 0x10000;
// The blocks' text is 18 points, where one box-font character is its
// advance in glyph units.
constexpr int32_t kFontSize = kInch / 4;
constexpr int32_t kCharWidth = BoxFont_advance;

Edr_Node *text(Edr_Doc *doc, Edr_Node *parent, const std::u16string &s)
{
    Edr_Node *t = nullptr;
    EXPECT_EQ(
        Edr_Node_createText(doc, parent, Edr_Insert_lastChild, &t, s.c_str(), uint32_t(s.size())),
        0);
    return t;
}

struct Piece {
    std::u16string text;
    Rect box;
    bool hidden;
    const char16_t *chars; // where the item's characters are
    bool ownsText;         // the item keeps a copy of them in its own block
    bool secondBlock;      // the item holds a second heap block
    bool interned;         // the item's format is the cache's shared copy
    const InternNode *format;
    uint32_t formatUses; // the shared format's use count while the item lives
};

using Line = std::vector<Piece>;

void collect(LayerList *list, Line *out)
{
    for (Layer *l = list->first; l; l = l->next)
        for (ObjHeader *o = l->first; o; o = Obj_next(o)) {
            if (Obj_itemKind(o) != Obj_itemText)
                continue; // inline elements' border and background items
            Piece p{};
            p.box = Obj_shownBox(o);
            p.hidden = (o->flags & Obj_hidden) != 0;
            if (Obj_itemKind(o) == Obj_itemText) {
                const ObjTextPart *t = static_cast<const ObjTextPart *>(Obj_part(o));
                if (t->chars)
                    p.text.assign(t->chars + t->start, t->count);
                p.chars = t->chars ? t->chars + t->start : nullptr;
                const uint8_t *start = reinterpret_cast<const uint8_t *>(o);
                const uint8_t *at = reinterpret_cast<const uint8_t *>(p.chars);
                p.ownsText = at >= start && at < start - Mem_wordSize + Mem_blockSize(o);
                p.secondBlock = o->block != nullptr;
                p.interned = (o->flags & Obj_formatInterned) != 0;
                p.format = static_cast<const TextItemPart *>(Obj_part(o))->format;
                p.formatUses = p.format ? p.format->useCount : 0;
            }
            out->push_back(p);
        }
}

// A block's lines: a box over a float area of the width, lines built until
// the content ends.
struct Lines {
    std::vector<Line> lines;
    std::vector<int> results;
    int32_t finalLeft = 0, finalRight = 0;
};

struct Geometry {
    int32_t width = 6 * kInch;
    uint32_t flowMode = 0;
    uint32_t direction = KwId_ltr;
    uint32_t anchored = 0; // the box's flowOrAnchored
};

Lines layOut(Edr_Doc *doc, Edr_Node *block, const Geometry &setup = {})
{
    Lines out;
    Edr_Doc_readLock(doc);
    Edr_Style *bs = nullptr;
    EXPECT_EQ(Edr_Style_computeForNode(doc, &bs, nullptr, block), 0);
    LayoutBox box{};
    box.context = doc->app;
    box.document = doc;
    box.styleContext = Edr_StyleCtx_get(doc);
    box.flowMode = setup.flowMode;
    box.flowOrAnchored = setup.anchored;
    box.availableWidth = setup.width;
    box.block.direction = setup.direction;
    Rect area = {0, -100 * kInch, setup.width, 0};
    EXPECT_EQ(FloatArea_create(&area, &box.items), 0);
    FloatArea_setBand(box.items, 0, 0, 0, 0);
    BoxIter *it = nullptr;
    EXPECT_EQ(BoxIter_create(&it, &box, block, bs, 0), 0);
    LineCounter counter{};
    for (int n = 0; n < 200; n++) {
        LayerList *list = LayerList_create();
        box.block.lineLeft = 0;
        box.block.lineRight = setup.width;
        int r = Layout_buildLine(&box, it, block, bs, &counter, n == 0, list);
        BoxIter_commit(it);
        Line line;
        collect(list, &line);
        out.lines.push_back(line);
        out.results.push_back(r);
        out.finalLeft = box.block.lineLeft;
        out.finalRight = box.block.lineRight;
        LayerList_freeItems(list);
        LayerList_destroy(list);
        if (r != 0 && r != Layout_breakNeeded)
            break;
    }
    BoxIter_free(it);
    FloatArea_destroy(box.items);
    Edr_Style_release(bs);
    Edr_Doc_readUnlock(doc);
    return out;
}

Edr_Node *block(Edr_Doc *doc, Edr_Node *root, std::initializer_list<Prop> props)
{
    Edr_Node *b = group(doc, root);
    std::vector<Prop> all = {kw(PropId_display, KwId_block), len(PropId_fontSize, kFontSize)};
    all.insert(all.end(), props.begin(), props.end());
    StyleRule *r = nullptr;
    EXPECT_EQ(StyleRule_create(&r), 0);
    for (const Prop &p : all)
        EXPECT_EQ(StyleRule_appendProp(r, &p), 0);
    own(doc, b, 2, r);
    return b;
}

std::u16string joined(const Line &line)
{
    std::u16string s;
    for (const Piece &p : line)
        if (!p.hidden)
            s += p.text;
    return s;
}

TEST_F(LineTest, ALongRunIsPlacedInPiecesOfAtMost500WithinTheWidth)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *b = block(doc, root, {});
        std::u16string words;
        while (words.size() < 1200)
            words += u"abcd ";
        words.resize(1200);
        text(doc, b, words);
        Lines l = layOut(doc, b);
        ASSERT_GE(l.lines.size(), 3u);
        EXPECT_EQ(l.results.back(), int(Layout_contentEnd));
        size_t total = 0;
        for (const Line &line : l.lines)
            for (const Piece &p : line) {
                EXPECT_LE(p.text.size(), 500u);
                EXPECT_GE(p.box.x0, 0);
                EXPECT_LE(p.box.x1, 6 * kInch);
                total += p.text.size();
            }
        // Every word is placed; only the spaces at the line ends are gone.
        EXPECT_GE(total, 1200u - l.lines.size());

        // On a line wide enough for all of it, the run still comes in calls
        // of at most 500 characters.
        Edr_Doc_readLock(doc);
        Edr_Style *bs = nullptr;
        ASSERT_EQ(Edr_Style_computeForNode(doc, &bs, nullptr, b), 0);
        LayoutBox box{};
        box.document = doc;
        box.context = doc->app;
        box.styleContext = Edr_StyleCtx_get(doc);
        box.block.lineRight = 0x7FFF0000;
        box.availableWidth = 0x7FFF0000;
        BoxIter *it = nullptr;
        ASSERT_EQ(BoxIter_create(&it, &box, b, bs, 0), 0);
        IterEntry e{};
        ASSERT_EQ(BoxIter_next(it, &e, &box), 0);
        TextFormat f{};
        ASSERT_EQ(Layout_textFormat(&box, e.style, &f), 0);
        LayerList *list = LayerList_create();
        LineState st{};
        st.line = list;
        st.startOfLine = 1;
        st.span = box.block.lineRight;
        int calls = 0;
        while (e.resume < 1200 && calls < 10) {
            int32_t before = e.resume;
            EXPECT_EQ(
                Layout_placeTextRun(&box, &st, nullptr, &e, &f, nullptr, 0x7FFF0000, KwId_normal),
                0);
            EXPECT_LE(e.resume - before, 500);
            calls++;
        }
        EXPECT_GE(calls, 3);
        EXPECT_EQ(e.resume, 1200);
        LayerList_freeItems(list);
        LayerList_destroy(list);
        BoxIter_free(it);
        Edr_Style_release(bs);
        Edr_Doc_readUnlock(doc);
    });
}

TEST_F(LineTest, CarriageReturnLineFeedBreaksUnderPreAndIsSpaceUnderNormal)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *pre = block(doc, root, {kw(PropId_whiteSpace, KwId_pre)});
        text(doc, pre, u"a\r\nb");
        Edr_Node *normal = block(doc, root, {kw(PropId_whiteSpace, KwId_normal)});
        text(doc, normal, u"a\r\nb");
        Lines p = layOut(doc, pre);
        ASSERT_EQ(p.lines.size(), 2u);
        EXPECT_EQ(joined(p.lines[0]), u"a");
        EXPECT_EQ(joined(p.lines[1]), u"b");
        EXPECT_EQ(p.lines[1][0].box.x0, 0);
        Lines n = layOut(doc, normal);
        ASSERT_EQ(n.lines.size(), 1u);
        ASSERT_EQ(n.lines[0].size(), 1u);
        EXPECT_EQ(n.lines[0][0].text, u"a  b");
    });
}

// Under normal white space a run with a line end is placed from a copy
// with the line end as a space; a line whose piece holds no line end shows
// the node's own characters, and only a piece the copy changed keeps one.
TEST_F(LineTest, OnlyAPieceWithALineEndKeepsACopy)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Geometry narrow;
        narrow.width = 5 * kCharWidth + kCharWidth / 2;
        const struct {
            uint16_t transform;
            std::u16string text;
            std::vector<std::u16string> lines;
            std::vector<bool> copied;
        } cases[] = {
            {KwId_none, u"aaa bbb\nccc", {u"aaa", u"bbb", u"ccc"}, {false, false, false}},
            {KwId_none, u"aaa bb\nc ddd", {u"aaa", u"bb c", u"ddd"}, {false, true, false}},
            {KwId_uppercase, u"aaa 123 bb\nc", {u"AAA", u"123", u"BB C"}, {true, false, true}},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
            Edr_Node *b = block(doc, root, {kw(PropId_textTransform, c.transform)});
            Edr_Node *t = text(doc, b, c.text);
            const Edr_TextNode *node = Edr_Node_textPayload(t);
            Lines l = layOut(doc, b, narrow);
            ASSERT_EQ(l.lines.size(), c.lines.size());
            for (size_t i = 0; i < c.lines.size(); i++) {
                SCOPED_TRACE(i);
                ASSERT_EQ(l.lines[i].size(), 1u);
                const Piece &p = l.lines[i][0];
                EXPECT_EQ(p.text, c.lines[i]);
                EXPECT_EQ(p.ownsText, c.copied[i]);
                EXPECT_FALSE(p.secondBlock);
                bool inNode = p.chars >= node->chars && p.chars < node->chars + node->length;
                EXPECT_EQ(inNode, !c.copied[i]);
            }
            EXPECT_EQ(std::u16string(node->chars), c.text);
        }
    });
}

// Each text item holds one use of the document's shared copy of its format:
// the cache's purge keeps the format while items show it and frees it once
// they have gone.
TEST_F(LineTest, TextItemsHoldTheirSharedFormatUntilTheyGo)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        LayoutCache *cache = static_cast<LayoutCache *>(Edr_Page_listHead2(doc));
        ASSERT_NE(cache, nullptr);
        InternList_purge(&cache->textStyles);
        ASSERT_EQ(cache->textStyles, nullptr);
        Geometry narrow;
        narrow.width = 5 * kCharWidth + kCharWidth / 2;
        Edr_Node *b = block(doc, root, {});
        text(doc, b, u"aaa bbb ccc");
        Lines l = layOut(doc, b, narrow);
        ASSERT_EQ(l.lines.size(), 3u);
        for (const Line &line : l.lines) {
            ASSERT_EQ(line.size(), 1u);
            EXPECT_TRUE(line[0].interned);
            EXPECT_NE(line[0].format, nullptr);
            EXPECT_EQ(line[0].format, l.lines[0][0].format); // one shared copy
            EXPECT_GE(line[0].formatUses, 1u);
        }
        // layOut has destroyed the items: nothing uses the format any more.
        bool listed = false;
        for (const InternNode *n = cache->textStyles; n; n = n->next) {
            listed = listed || n == l.lines[0][0].format;
            EXPECT_EQ(n->useCount, 0u);
        }
        EXPECT_TRUE(listed);
        InternList_purge(&cache->textStyles);
        EXPECT_EQ(cache->textStyles, nullptr);
    });
}

TEST_F(LineTest, PreWrapBreaksAtLineEndsAndWraps)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Geometry narrow;
        narrow.width = 5 * kCharWidth + kCharWidth / 2;
        Edr_Node *b = block(doc, root, {kw(PropId_whiteSpace, KwId_preWrap)});
        text(doc, b, u"a\n\rb  c ddd eee");
        Lines l = layOut(doc, b, narrow);
        ASSERT_EQ(l.lines.size(), 4u);
        EXPECT_EQ(joined(l.lines[0]), u"a");
        EXPECT_EQ(joined(l.lines[1]), u"b  c");
        EXPECT_EQ(joined(l.lines[2]), u"ddd");
        EXPECT_EQ(joined(l.lines[3]), u"eee");
    });
}

TEST_F(LineTest, AnchoredGroupsArePassedOverButTheirBlocksTextStays)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        // The block itself is anchored (as a cell is): its own text stays.
        Edr_Node *b = block(doc, root, {kw(PropId_verticalAnchor, KwId_middle)});
        text(doc, b, u"kept ");
        Edr_Node *anchored = group(doc, b);
        own(doc, anchored, 2,
            rule({kw(PropId_display, KwId_inline), kw(PropId_verticalAnchor, KwId_bottom)}));
        text(doc, anchored, u"passed");
        text(doc, b, u"over");
        Lines l = layOut(doc, b);
        ASSERT_EQ(l.lines.size(), 1u);
        EXPECT_EQ(joined(l.lines[0]), u"kept over");
    });
}

TEST_F(LineTest, SuperscriptTextIsSmallerAndRaised)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *b = block(doc, root, {kw(PropId_verticalAlign, KwId_middle)});
        text(doc, b, u"x");
        Edr_Node *sup = group(doc, b);
        own(doc, sup, 2,
            rule({kw(PropId_display, KwId_inline), kw(PropId_verticalAlign, KwId_super)}));
        text(doc, sup, u"2");
        Lines l = layOut(doc, b);
        ASSERT_EQ(l.lines.size(), 1u);
        ASSERT_EQ(l.lines[0].size(), 2u);
        const Rect &x = l.lines[0][0].box, &two = l.lines[0][1].box;
        // The block's own alignment does not move its text.
        EXPECT_EQ(x.y0, -int32_t(-int64_t(BoxFont_descent) * 0x120000 / 0x120000));
        EXPECT_LT(two.y1 - two.y0, x.y1 - x.y0);
        EXPECT_GT(two.y0, x.y0);
        EXPECT_EQ(two.x0, x.x1);
    });
}

TEST_F(LineTest, AnInlineElementsEdgesSurroundItsText)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *b = block(doc, root, {kw(PropId_whiteSpace, KwId_pre)});
        text(doc, b, u"a");
        Edr_Node *span = group(doc, b);
        own(doc, span, 2,
            rule({kw(PropId_display, KwId_inline), len(PropId_paddingLeft, 0x1000),
                  len(PropId_marginRight, 0x2000)}));
        text(doc, span, u"bc");
        text(doc, b, u"d");
        Lines l = layOut(doc, b);
        ASSERT_EQ(l.lines.size(), 1u);
        ASSERT_EQ(l.lines[0].size(), 3u);
        const Line &line = l.lines[0];
        EXPECT_EQ(line[1].box.x0, line[0].box.x1 + 0x1000);
        EXPECT_EQ(line[2].box.x0, line[1].box.x1 + 0x2000);
    });
}

// The edges of an inline element whose first or last child is another
// inline element, or nothing at all, still take room: the start edges
// before the content it starts with, the end edges after the content it
// ends with, outside the inner element's own.
TEST_F(LineTest, AnInlineElementsEdgesTakeRoomAroundANestedOrEmptyElement)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *b = block(doc, root, {kw(PropId_whiteSpace, KwId_pre)});
        text(doc, b, u"a");
        Edr_Node *span = group(doc, b);
        own(doc, span, 2,
            rule({kw(PropId_display, KwId_inline), len(PropId_paddingLeft, 0x1000),
                  len(PropId_marginRight, 0x2000)}));
        Edr_Node *inner = group(doc, span);
        own(doc, inner, 2,
            rule({kw(PropId_display, KwId_inline), len(PropId_paddingRight, 0x400)}));
        text(doc, inner, u"bc");
        text(doc, b, u"d");
        // An element with nothing in it takes both its edges where it
        // stands, between d and e; one before any other content of its
        // parent goes after that parent's start edge.
        Edr_Node *empty = group(doc, b);
        own(doc, empty, 2,
            rule({kw(PropId_display, KwId_inline), len(PropId_paddingLeft, 0x3000),
                  len(PropId_paddingRight, 0x800)}));
        text(doc, b, u"e");
        Edr_Node *outer = group(doc, b);
        own(doc, outer, 2, rule({kw(PropId_display, KwId_inline), len(PropId_paddingLeft, 0x100)}));
        Edr_Node *leading = group(doc, outer);
        own(doc, leading, 2,
            rule({kw(PropId_display, KwId_inline), len(PropId_paddingRight, 0x200)}));
        text(doc, outer, u"f");
        Lines l = layOut(doc, b);
        ASSERT_EQ(l.lines.size(), 1u);
        ASSERT_EQ(l.lines[0].size(), 5u);
        const Line &line = l.lines[0];
        EXPECT_EQ(line[1].text, u"bc");
        EXPECT_EQ(line[1].box.x0, line[0].box.x1 + 0x1000);
        EXPECT_EQ(line[2].box.x0, line[1].box.x1 + 0x400 + 0x2000);
        EXPECT_EQ(line[3].box.x0, line[2].box.x1 + 0x3000 + 0x800);
        EXPECT_EQ(line[4].box.x0, line[3].box.x1 + 0x100 + 0x200);
    });
}

// Many empty elements before a paragraph's first content: their edges
// come before that content alone, however many pieces follow it (the
// search for the content before a piece is then kept, not made again).
TEST_F(LineTest, ManyEmptyElementsBeforeTheFirstContentTakeRoomOnce)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *b = block(doc, root, {kw(PropId_whiteSpace, KwId_pre)});
        const int empties = 12;
        for (int i = 0; i < empties; i++) {
            Edr_Node *empty = group(doc, b);
            own(doc, empty, 2,
                rule({kw(PropId_display, KwId_inline), len(PropId_paddingLeft, 0x100)}));
        }
        text(doc, b, u"a");
        Edr_Node *between = group(doc, b);
        own(doc, between, 2,
            rule({kw(PropId_display, KwId_inline), len(PropId_paddingRight, 0x200)}));
        for (const char16_t *t : {u"b", u"c", u"d"}) {
            Edr_Node *span = group(doc, b);
            own(doc, span, 2,
                rule({kw(PropId_display, KwId_inline), len(PropId_paddingLeft, 0x1000)}));
            text(doc, span, t);
        }
        text(doc, b, u"e");
        Lines l = layOut(doc, b);
        ASSERT_EQ(l.lines.size(), 1u);
        ASSERT_EQ(l.lines[0].size(), 5u);
        const Line &line = l.lines[0];
        EXPECT_EQ(line[0].box.x0, empties * 0x100);
        EXPECT_EQ(line[1].box.x0, line[0].box.x1 + 0x200 + 0x1000);
        EXPECT_EQ(line[2].box.x0, line[1].box.x1 + 0x1000);
        EXPECT_EQ(line[3].box.x0, line[2].box.x1 + 0x1000);
        EXPECT_EQ(line[4].box.x0, line[3].box.x1);
    });
}

TEST_F(LineTest, TextTransformChangesAPrivateCopy)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        const std::pair<uint32_t, std::u16string> cases[] = {
            {KwId_uppercase, u"HELLO WORLD"},
            {KwId_lowercase, u"hello world"},
            {KwId_capitalize, u"Hello World"},
            {KwId_none, u"hello World"},
        };
        for (const auto &c : cases) {
            Edr_Node *b = block(doc, root, {kw(PropId_textTransform, uint16_t(c.first))});
            Edr_Node *t = text(doc, b, u"hello World");
            Lines l = layOut(doc, b);
            ASSERT_EQ(l.lines.size(), 1u);
            EXPECT_EQ(joined(l.lines[0]), c.second);
            // The node's own text is left as it was.
            EXPECT_EQ(std::u16string(Edr_Node_textPayload(t)->chars), u"hello World");
        }
    });
}

TEST_F(LineTest, AnOverLongWordOverflowsAFullLineOrMovesToTheNext)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Geometry narrow;
        narrow.width = 4 * kCharWidth + kCharWidth / 2;
        Edr_Node *alone = block(doc, root, {});
        text(doc, alone, u"abcdefghij kl");
        Edr_Node *after = block(doc, root, {});
        text(doc, after, u"ab abcdefghij");
        Lines a = layOut(doc, alone, narrow);
        ASSERT_GE(a.lines.size(), 2u);
        EXPECT_EQ(joined(a.lines[0]), u"abcdefghij");
        EXPECT_GT(a.lines[0][0].box.x1, narrow.width);
        EXPECT_EQ(joined(a.lines[1]), u"kl");
        Lines b = layOut(doc, after, narrow);
        ASSERT_GE(b.lines.size(), 2u);
        EXPECT_EQ(joined(b.lines[0]), u"ab");
        EXPECT_EQ(joined(b.lines[1]), u"abcdefghij");
        EXPECT_EQ(b.lines[1][0].box.x0, 0);
    });
}

TEST_F(LineTest, AWordStartingARunThatDoesNotFitMovesWholeToTheNextLine)
{
    // Lines of 6.5 characters where text may be cut at any character (a
    // paged document laid out at its anchors). A word that begins a run
    // after the line's text goes whole to the next line, as it does
    // inside one run; only a word longer than a line of its own is cut
    // where it stops fitting.
    struct Case {
        const char *name;
        std::vector<std::u16string> runs;
        std::vector<std::u16string> lines;
    } cases[] = {
        {"one run", {u"abcd efghij"}, {u"abcd", u"efghij"}},
        {"a word starting the second run", {u"abcd ", u"efghij"}, {u"abcd", u"efghij"}},
        {"a word after a space run", {u"abcd", u" ", u"efghij"}, {u"abcd", u"efghij"}},
        {"an over-long word", {u"ab ", u"cdefghijkl"}, {u"ab", u"cdefgh", u"ijkl"}},
    };
    for (const Case &c : cases) {
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            Geometry g;
            g.width = 6 * kCharWidth + kCharWidth / 2;
            g.anchored = 1;
            Edr_Node *b = block(doc, root, {});
            for (const std::u16string &r : c.runs)
                text(doc, b, r);
            Lines l = layOut(doc, b, g);
            // Each line's text without the white space at its end.
            std::vector<std::u16string> got;
            for (const Line &line : l.lines) {
                std::u16string t = joined(line);
                while (!t.empty() && t.back() == u' ')
                    t.pop_back();
                if (!t.empty())
                    got.push_back(t);
            }
            EXPECT_EQ(got, c.lines) << c.name;
            for (const Line &line : l.lines) {
                for (const Piece &p : line) {
                    if (!p.hidden && p.text != u" ") {
                        EXPECT_LE(p.box.x1, g.width) << c.name;
                    }
                }
            }
        });
    }
}

TEST_F(LineTest, WhiteSpaceAtABreakIsNeitherEndNorStartOfALine)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Geometry s;
        s.width = 6 * kCharWidth + kCharWidth / 2;
        Edr_Node *b = block(doc, root, {});
        text(doc, b, u"aaaa   bbbb");
        Lines l = layOut(doc, b, s);
        ASSERT_EQ(l.lines.size(), 2u);
        ASSERT_EQ(l.lines[0].size(), 1u);
        EXPECT_EQ(l.lines[0][0].text, u"aaaa");
        EXPECT_EQ(l.lines[0][0].box.x1 - l.lines[0][0].box.x0, 4 * kCharWidth);
        ASSERT_EQ(l.lines[1].size(), 1u);
        EXPECT_EQ(l.lines[1][0].text, u"bbbb");
        EXPECT_EQ(l.lines[1][0].box.x0, 0);
    });
}

TEST_F(LineTest, FontSizesFollowTheStyle)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        struct Case {
            std::vector<Prop> props;
            int32_t size;
        };
        const Case cases[] = {
            {{len(PropId_fontSize, 100)}, 0x80000},       // below 1 point
            {{len(PropId_fontSize, kInch / 8)}, 0x90000}, // 9 points
            {{len(PropId_fontSize, kInch / 8), kw(PropId_verticalAlign, KwId_super)},
             int32_t(int64_t(0x90000) * 39322 / 65536)},
            {{len(PropId_fontSize, kInch / 8), kw(PropId_verticalAlign, KwId_sub)},
             int32_t(int64_t(0x90000) * 39322 / 65536)},
        };
        for (const Case &c : cases) {
            Edr_Node *g = group(doc, root);
            StyleRule *r = nullptr;
            ASSERT_EQ(StyleRule_create(&r), 0);
            for (const Prop &p : c.props)
                ASSERT_EQ(StyleRule_appendProp(r, &p), 0);
            own(doc, g, 2, r);
            Edr_Style *s = compute(doc, g);
            ASSERT_NE(s, nullptr);
            LayoutBox box{};
            box.document = doc;
            box.context = doc->app;
            TextFormat f{};
            EXPECT_EQ(Layout_textFormat(&box, s, &f), 0);
            EXPECT_EQ(f.size, c.size);
            EXPECT_NE(f.font, nullptr);
            // The ascent and descent follow the size.
            int32_t a = 0, d = 0;
            EXPECT_EQ(Layout_textAscent(&box, s, &a, &d), 0);
            EXPECT_EQ(a, int32_t(int64_t(BoxFont_ascent) * c.size / 0x120000));
            EXPECT_EQ(d, int32_t(-int64_t(BoxFont_descent) * c.size / 0x120000));
            Edr_Style_release(s);
        }
        // Without a style's length the size is 16 points.
        TextFormat f{};
        EXPECT_EQ(Layout_textFormat(nullptr, nullptr, &f), 0);
        EXPECT_EQ(f.size, 0x100000);
        EXPECT_EQ(f.decoration, uint32_t(TextDecor_initial));
    });
}

TEST_F(LineTest, TheReflowLimitCompressesLargeSizes)
{
    // L + log2(s - L + 1) with the piecewise linear log2.
    EXPECT_EQ(Layout_log2Fixed(0x10000), 0);
    EXPECT_EQ(Layout_log2Fixed(0x20000), 0x10000);
    EXPECT_EQ(Layout_log2Fixed(0x90000), 0x30000 + 0x2000); // 9: k 3, (9 - 8) / 8
    EXPECT_EQ(Layout_log2Fixed(0x7FFFFFFF), 15 << 16);      // 32768 rounded: k is at most 15
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *g = group(doc, root);
        own(doc, g, 2, rule({len(PropId_fontSize, kInch / 4)})); // 18 points
        Edr_Style *s = compute(doc, g);
        LayoutBox box{};
        box.document = doc;
        box.context = doc->app;
        box.flowMode = 1;
        TextFormat f{};
        EXPECT_EQ(Layout_textFormat(&box, s, &f), 0);
        int32_t limit = int32_t(Edr_App_get(doc->app)->reflowLimit);
        EXPECT_EQ(f.size, limit + Layout_log2Fixed(0x120000 - limit + 0x10000));
        Edr_Style_release(s);
    });
}

TEST_F(LineTest, TabsMoveToTheStopsOfTheStyle)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *b =
            block(doc, root, {kw(PropId_whiteSpace, KwId_pre), len(PropId_tabInterval, kInch / 2)});
        text(doc, b, u"a\tb\t\tc");
        Lines l = layOut(doc, b);
        ASSERT_EQ(l.lines.size(), 1u);
        std::vector<Piece> shown;
        for (const Piece &p : l.lines[0])
            if (!p.hidden)
                shown.push_back(p);
        ASSERT_EQ(shown.size(), 3u);
        EXPECT_EQ(shown[0].box.x0, 0);
        EXPECT_EQ(shown[1].text, u"b");
        EXPECT_EQ(shown[1].box.x0, kInch / 2);
        EXPECT_EQ(shown[2].text, u"c");
        EXPECT_EQ(shown[2].box.x0, 3 * kInch / 2);

        // The list itself: flow mode cuts the interval to a quarter of the
        // width; without property 102 there is no list.
        Edr_Style *s = compute(doc, b);
        TabList t{};
        ASSERT_NE(Layout_tabStops(s, &t, 4 * kInch, 0), nullptr);
        EXPECT_EQ(t.interval, kInch / 2);
        ASSERT_NE(Layout_tabStops(s, &t, kInch, 1), nullptr);
        EXPECT_EQ(t.interval, kInch / 4);
        Edr_Node *plain = group(doc, root);
        Edr_Style *ps = compute(doc, plain);
        EXPECT_EQ(Layout_tabStops(ps, &t, kInch, 0), nullptr);
        Edr_Style_release(ps);
        Edr_Style_release(s);
    });
}

TEST_F(LineTest, ExplicitStopsSpreadInFlowModeWhenTheyPassTheWidth)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        TabStopList *stops = nullptr;
        ASSERT_EQ(TabStops_create(&stops, 2), 0);
        TabStops_set(stops, 0, TabStop{kInch, 0});
        TabStops_set(stops, 1, TabStop{5 * kInch, 0});
        Prop p{};
        Prop_set105(&p, stops);
        Edr_Node *g = group(doc, root);
        own(doc, g, 2, rule({len(PropId_tabInterval, kInch), p}));
        Prop_free(&p);
        Edr_Style *s = compute(doc, g);
        TabList t{};
        ASSERT_NE(Layout_tabStops(s, &t, 2 * kInch, 1), nullptr);
        int32_t x = 0;
        EXPECT_EQ(Layout_tabStop(&t, &x), 1);
        EXPECT_EQ(x, kInch); // (0 + 1) x 2 / 2
        EXPECT_EQ(Layout_tabStop(&t, &x), 1);
        EXPECT_EQ(x, 2 * kInch);
        ASSERT_NE(Layout_tabStops(s, &t, 8 * kInch, 0), nullptr);
        x = 2 * kInch;
        EXPECT_EQ(Layout_tabStop(&t, &x), 1);
        EXPECT_EQ(x, 5 * kInch);
        Edr_Style_release(s);
    });
}

// A block under pre with one explicit stop at 3 inches of the given kind.
Edr_Node *stopBlock(Edr_Doc *doc, Edr_Node *root, uint32_t kind,
                    std::initializer_list<Prop> more = {})
{
    TabStopList *stops = nullptr;
    EXPECT_EQ(TabStops_create(&stops, 2), 0);
    TabStops_set(stops, 0, TabStop{3 * kInch, kind});
    TabStops_set(stops, 1, TabStop{5 * kInch, TabAlign_left});
    Prop p{};
    Prop_set105(&p, stops);
    Edr_Node *b = group(doc, root);
    StyleRule *r = rule({kw(PropId_display, KwId_block), len(PropId_fontSize, kFontSize),
                         kw(PropId_whiteSpace, KwId_pre), len(PropId_tabInterval, kInch / 2), p});
    for (const Prop &m : more)
        EXPECT_EQ(StyleRule_appendProp(r, &m), 0);
    own(doc, b, 2, r);
    Prop_free(&p);
    return b;
}

const Piece *shownPiece(const Line &line, const std::u16string &text)
{
    for (const Piece &p : line)
        if (!p.hidden && p.text == text)
            return &p;
    return nullptr;
}

TEST_F(LineTest, AlignedStopsPlaceTheTextAfterTheTabAgainstTheStop)
{
    const int32_t stop = 3 * kInch;
    struct Case {
        uint32_t kind;
        const char16_t *after; // the text after "x" and a tab
        int32_t x0;            // where it starts
    } cases[] = {
        {TabAlign_left, u"ab", stop},
        {TabAlign_right, u"ab", stop - 2 * kCharWidth},
        {TabAlign_centre, u"ab", stop - kCharWidth},
        // The separator sits on the stop; without one the text ends there.
        {TabAlign_decimal, u"12.5", stop - 2 * kCharWidth},
        {TabAlign_decimal, u"125", stop - 3 * kCharWidth},
    };
    for (const Case &c : cases) {
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            Edr_Node *b = stopBlock(doc, root, c.kind);
            text(doc, b, u"x\t" + std::u16string(c.after));
            Lines l = layOut(doc, b);
            ASSERT_EQ(l.lines.size(), 1u);
            const Piece *p = shownPiece(l.lines[0], c.after);
            ASSERT_NE(p, nullptr) << c.kind;
            EXPECT_EQ(p->box.x0, c.x0) << c.kind;
            // The line's start limit follows the moved text.
            EXPECT_EQ(l.finalLeft, p->box.x1) << c.kind;
        });
    }
}

TEST_F(LineTest, ARightStopMovesTextOfSeveralNodesAndEndsAtTheNextTab)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        // The text after the tab spans two nodes, and a later tab reaches
        // the next (left) stop from where the moved text ends.
        Edr_Node *b = stopBlock(doc, root, TabAlign_right);
        text(doc, b, u"x\tab");
        Edr_Node *span = group(doc, b);
        own(doc, span, 2, rule({kw(PropId_display, KwId_inline)}));
        text(doc, span, u"cd");
        text(doc, b, u"\tz");
        Lines l = layOut(doc, b);
        ASSERT_EQ(l.lines.size(), 1u);
        const Piece *ab = shownPiece(l.lines[0], u"ab");
        const Piece *cd = shownPiece(l.lines[0], u"cd");
        const Piece *z = shownPiece(l.lines[0], u"z");
        ASSERT_TRUE(ab && cd && z);
        EXPECT_EQ(ab->box.x0, 3 * kInch - 4 * kCharWidth);
        EXPECT_EQ(cd->box.x1, 3 * kInch);
        EXPECT_EQ(z->box.x0, 5 * kInch);
    });
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        // Text already past the stop is never moved back over the text
        // before the tab.
        Edr_Node *b = stopBlock(doc, root, TabAlign_right);
        std::u16string wide(size_t(3 * kInch / kCharWidth), u'w');
        text(doc, b, u"x\t" + wide);
        Lines l = layOut(doc, b);
        const Piece *p = shownPiece(l.lines[0], wide);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->box.x0, kCharWidth);
    });
}

// An aligned stop that a tab reaches with nothing after it (a header's
// empty centre part): the empty text stands at the stop, so the next tab
// goes on to the following stop instead of finding the same one again.
TEST_F(LineTest, AnAlignedStopWithNothingAfterItIsStillReached)
{
    for (uint32_t kind : {uint32_t(TabAlign_centre), uint32_t(TabAlign_right),
                          uint32_t(TabAlign_decimal), uint32_t(TabAlign_left)}) {
        SCOPED_TRACE(kind);
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            Edr_Node *b = stopBlock(doc, root, kind);
            text(doc, b, u"x\t\tz");
            Lines l = layOut(doc, b);
            ASSERT_EQ(l.lines.size(), 1u);
            const Piece *z = shownPiece(l.lines[0], u"z");
            ASSERT_NE(z, nullptr);
            EXPECT_EQ(z->box.x0, 5 * kInch);
        });
    }
}

TEST_F(LineTest, ALongRunOfTabsFillsLineAfterLine)
{
    // Stops every inch on a 6-inch line that wraps: "a" and five tabs reach
    // 5 inches, the sixth tab's stop lies past the end, so it reaches to
    // the line's end (an underlined tab drawing its rule there) and the
    // next tab starts the second line, where three more tabs lead "z" to
    // 3 inches. Under pre the tabs never leave the first line.
    for (uint32_t ws : {uint32_t(KwId_normal), uint32_t(KwId_pre)}) {
        SCOPED_TRACE(ws);
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            Edr_Node *b =
                block(doc, root,
                      {kw(PropId_whiteSpace, uint16_t(ws)), len(PropId_tabInterval, kInch),
                       kw(PropId_textDecoration, KwId_underline)});
            text(doc, b, u"a" + std::u16string(9, u'\t') + u"z");
            Lines l = layOut(doc, b);
            if (ws == KwId_pre) {
                ASSERT_EQ(l.lines.size(), 1u);
                return;
            }
            ASSERT_EQ(l.lines.size(), 2u);
            const Piece &end = l.lines[0].back();
            EXPECT_FALSE(end.hidden);
            EXPECT_EQ(end.box.x1, 6 * kInch);
            EXPECT_EQ(end.text, std::u16string(end.text.size(), u'_'));
            const Piece *z = shownPiece(l.lines[1], u"z");
            ASSERT_NE(z, nullptr);
            EXPECT_EQ(z->box.x0, 3 * kInch);
        });
    }
}

TEST_F(LineTest, TabGapsDrawTheirLeaders)
{
    const int32_t stop = 3 * kInch;
    const int32_t gap = stop - kCharWidth; // after "a"
    struct Case {
        uint32_t kind;
        bool underlined;
        char16_t leader; // 0: the gap stays an empty, hidden item
        int32_t x0;      // where the leader starts
    } cases[] = {
        {TabAlign_left, false, 0, 0},
        // Dots end at the stop, as many as fit in the gap.
        {TabAlign_left | TabLeader_dots << 3, false, u'.', stop - (gap / kCharWidth) * kCharWidth},
        {TabAlign_left | TabLeader_hyphens << 3, false, u'-',
         stop - (gap / kCharWidth) * kCharWidth},
        {TabAlign_left | TabLeader_middleDots << 3, false, 0x00B7,
         stop - (gap / kCharWidth) * kCharWidth},
        // Rules fill the whole gap; so does an underlined tab's rule.
        {TabAlign_left | TabLeader_rule << 3, false, u'_', kCharWidth},
        {TabAlign_left | TabLeader_heavyRule << 3, false, u'_', kCharWidth},
        {TabAlign_left, true, u'_', kCharWidth},
    };
    for (const Case &c : cases) {
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            Edr_Node *b = c.underlined ? stopBlock(doc, root, c.kind,
                                                   {kw(PropId_textDecoration, KwId_underline)})
                                       : stopBlock(doc, root, c.kind);
            text(doc, b, u"a\tb");
            Lines l = layOut(doc, b);
            ASSERT_EQ(l.lines.size(), 1u);
            ASSERT_EQ(l.lines[0].size(), 3u);
            const Piece &g = l.lines[0][1];
            EXPECT_EQ(l.lines[0][2].box.x0, stop) << c.kind;
            if (!c.leader) {
                EXPECT_TRUE(g.hidden);
                return;
            }
            EXPECT_FALSE(g.hidden) << c.kind;
            ASSERT_FALSE(g.text.empty()) << c.kind;
            EXPECT_EQ(g.text, std::u16string(g.text.size(), c.leader)) << c.kind;
            EXPECT_EQ(g.box.x0, c.x0) << c.kind;
            EXPECT_EQ(g.box.x1, stop) << c.kind;
        });
    }
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        // A right stop's dots run up to the moved text.
        Edr_Node *b = stopBlock(doc, root, TabAlign_right | TabLeader_dots << 3);
        text(doc, b, u"a\t12");
        Lines l = layOut(doc, b);
        ASSERT_EQ(l.lines[0].size(), 3u);
        EXPECT_EQ(l.lines[0][1].text.find_first_not_of(u'.'), std::u16string::npos);
        EXPECT_EQ(l.lines[0][1].box.x1, stop - 2 * kCharWidth);
        EXPECT_EQ(l.lines[0][2].box.x0, stop - 2 * kCharWidth);
    });
}

TEST_F(LineTest, AnOppositeDirectionRunIsPlacedAtTheLeftLimit)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *b = block(doc, root, {kw(PropId_whiteSpace, KwId_pre)});
        text(doc, b, u"ab");
        Edr_Node *span = group(doc, b);
        own(doc, span, 2, rule({kw(PropId_display, KwId_inline), kw(PropId_direction, KwId_rtl)}));
        text(doc, span, u"xyz");
        text(doc, b, u"cd");
        Lines l = layOut(doc, b);
        ASSERT_EQ(l.lines.size(), 1u);
        ASSERT_EQ(l.lines[0].size(), 3u);
        EXPECT_EQ(l.lines[0][0].text, u"ab");
        EXPECT_EQ(l.lines[0][1].text, u"xyz");
        EXPECT_EQ(l.lines[0][2].text, u"cd");
        EXPECT_EQ(l.lines[0][1].box.x0, 2 * kCharWidth);
        EXPECT_EQ(l.lines[0][2].box.x0, 5 * kCharWidth);
        EXPECT_EQ(l.finalLeft, 7 * kCharWidth);
        EXPECT_EQ(l.finalRight, 6 * kInch); // the right limit is unchanged overall
    });
}

TEST_F(LineTest, RightToLeftLinesFillFromTheRight)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Geometry g;
        g.width = 3 * kCharWidth + kCharWidth / 2;
        g.direction = KwId_rtl;
        Edr_Node *b = block(doc, root, {kw(PropId_direction, KwId_rtl)});
        text(doc, b, u"ab cd");
        Lines l = layOut(doc, b, g);
        ASSERT_EQ(l.lines.size(), 2u);
        ASSERT_EQ(l.lines[0].size(), 1u);
        EXPECT_EQ(l.lines[0][0].text, u"ab");
        EXPECT_EQ(l.lines[0][0].box.x1, g.width);
        ASSERT_EQ(l.lines[1].size(), 1u);
        EXPECT_EQ(l.lines[1][0].text, u"cd");
        EXPECT_EQ(l.lines[1][0].box.x1, g.width);
        EXPECT_EQ(l.finalRight, g.width - 2 * kCharWidth);
    });
}

TEST_F(LineTest, AListMarkerUsesTheNextNumber)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *b = block(doc, root, {});
        Edr_Node *m = group(doc, b);
        own(doc, m, 2, rule({kw(PropId_display, KwId_inline), num(123, KwId_lowerRoman)}));
        text(doc, m, u"ignored");
        Edr_Style *s = compute(doc, m);
        char16_t *t = nullptr;
        uint32_t n = 0;
        ASSERT_EQ(Layout_listMarkerText(4, s, &t, &n), 0);
        EXPECT_EQ(std::u16string(t, n), u"iv");
        EXPECT_EQ(t[n], 0);
        Mem_free(t);
        Edr_Style_release(s);
        Lines l = layOut(doc, b);
        ASSERT_EQ(l.lines.size(), 1u);
        EXPECT_EQ(joined(l.lines[0]), u"i");
    });
}

// Every allocation of a line in turn fails: the line ends with 1 and
// leaves nothing behind (the fixture checks the heap), and a later try
// succeeds.
TEST_F(LineTest, RunningOutOfMemoryMidLineLeavesNothingBehind)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *b = block(doc, root, {kw(PropId_textTransform, KwId_uppercase)});
        text(doc, b, u"one two ");
        Edr_Node *sup = group(doc, b);
        own(doc, sup, 2, rule({kw(PropId_display, KwId_inline), kw(PropId_direction, KwId_rtl)}));
        text(doc, sup, u"three");
        text(doc, b, u" four");
        Edr_Doc_readLock(doc);
        Edr_Style *bs = nullptr;
        ASSERT_EQ(Edr_Style_computeForNode(doc, &bs, nullptr, b), 0);
        bool done = false;
        for (uint64_t n = 1; n < 200 && !done; n++) {
            LayoutBox box{};
            box.context = doc->app;
            box.document = doc;
            box.styleContext = Edr_StyleCtx_get(doc);
            box.availableWidth = 6 * kInch;
            box.block.direction = KwId_ltr;
            box.block.lineRight = 6 * kInch;
            Rect area = {0, -kInch, 6 * kInch, 0};
            ASSERT_EQ(FloatArea_create(&area, &box.items), 0);
            FloatArea_setBand(box.items, 0, 0, 0, 0);
            BoxIter *it = nullptr;
            ASSERT_EQ(BoxIter_create(&it, &box, b, bs, 0), 0);
            LayerList *list = LayerList_create();
            ASSERT_NE(list, nullptr);
            LineCounter counter{};
            Mem_failAfter(n);
            int r = Layout_buildLine(&box, it, b, bs, &counter, 1, list);
            Mem_failAfter(0);
            if (r == Layout_contentEnd) {
                done = true;
                Line line;
                collect(list, &line);
                EXPECT_EQ(joined(line), u"ONE TWO THREE FOUR");
            } else {
                EXPECT_EQ(r, int(Res_noMemory)) << n;
            }
            LayerList_freeItems(list);
            LayerList_destroy(list);
            BoxIter_free(it);
            FloatArea_destroy(box.items);
            if (LayoutCache *cache = static_cast<LayoutCache *>(Edr_Page_listHead2(doc)))
                Layout_clearCache(cache);
        }
        EXPECT_TRUE(done);
        Edr_Style_release(bs);
        Edr_Doc_readUnlock(doc);
    });
}

// Lays out the first line of block b with every allocation in turn made
// to fail: the line either ends with 1 or is laid out whole, and then
// check sees it.
void sweepOutOfMemory(Edr_Doc *doc, Edr_Node *b, const std::function<void(const Line &)> &check)
{
    Edr_Doc_readLock(doc);
    Edr_Style *bs = nullptr;
    ASSERT_EQ(Edr_Style_computeForNode(doc, &bs, nullptr, b), 0);
    bool done = false;
    for (uint64_t n = 1; n < 300 && !done; n++) {
        LayoutBox box{};
        box.context = doc->app;
        box.document = doc;
        box.styleContext = Edr_StyleCtx_get(doc);
        box.availableWidth = 6 * kInch;
        box.block.direction = KwId_ltr;
        box.block.lineRight = 6 * kInch;
        Rect area = {0, -kInch, 6 * kInch, 0};
        ASSERT_EQ(FloatArea_create(&area, &box.items), 0);
        FloatArea_setBand(box.items, 0, 0, 0, 0);
        BoxIter *it = nullptr;
        ASSERT_EQ(BoxIter_create(&it, &box, b, bs, 0), 0);
        LayerList *list = LayerList_create();
        ASSERT_NE(list, nullptr);
        LineCounter counter{};
        Mem_failAfter(n);
        int r = Layout_buildLine(&box, it, b, bs, &counter, 1, list);
        Mem_failAfter(0);
        Line line;
        collect(list, &line);
        if (r == Layout_contentEnd) {
            done = true;
            check(line);
        } else {
            EXPECT_EQ(r, int(Res_noMemory)) << n;
        }
        LayerList_freeItems(list);
        LayerList_destroy(list);
        BoxIter_free(it);
        FloatArea_destroy(box.items);
        if (LayoutCache *cache = static_cast<LayoutCache *>(Edr_Page_listHead2(doc)))
            Layout_clearCache(cache);
    }
    EXPECT_TRUE(done);
    Edr_Style_release(bs);
    Edr_Doc_readUnlock(doc);
}

// Text the line makes as it goes, a list marker's, and the sets of empty
// inline elements, whose edges take room: when memory for them runs out
// the line fails with 1 rather than being laid out without them.
TEST_F(LineTest, RunningOutOfMemoryForMadeTextOrEmptyElementsIsReported)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *b = block(doc, root, {});
        Edr_Node *m = group(doc, b);
        own(doc, m, 2, rule({kw(PropId_display, KwId_inline), num(123, KwId_lowerRoman)}));
        text(doc, m, u"ignored");
        text(doc, b, u" after");
        sweepOutOfMemory(doc, b, [](const Line &line) { EXPECT_EQ(joined(line), u"i after"); });
    });
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *b = block(doc, root, {kw(PropId_whiteSpace, KwId_pre)});
        text(doc, b, u"a");
        Edr_Node *empty = group(doc, b);
        own(doc, empty, 2,
            rule({kw(PropId_display, KwId_inline), len(PropId_paddingLeft, 0x3000),
                  len(PropId_paddingRight, 0x800)}));
        text(doc, b, u"b");
        sweepOutOfMemory(doc, b, [](const Line &line) {
            ASSERT_EQ(line.size(), 2u);
            EXPECT_EQ(line[1].box.x0, line[0].box.x1 + 0x3000 + 0x800);
        });
    });
}

// Random texts in every white-space mode and line width: the lines end,
// every character that is not white space is placed once and in order,
// and a line is only wider than the width when it holds a single piece.
TEST_F(LineTest, RandomTextsAreLaidOutWholeAndWithinTheWidth)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        const char16_t alphabet[] = {u'a',  u'b',  u'c',   u' ',   u' ',   u'\n',
                                     u'\r', u'\t', 0x4E00, 0x0E01, 0x0E34, u'-'};
        const uint32_t modes[] = {KwId_normal, KwId_nowrap, KwId_pre, KwId_preWrap};
        uint32_t seed = 12345;
        auto next = [&seed] {
            seed = seed * 1103515245u + 12345u;
            return seed >> 16;
        };
        for (int round = 0; round < 240; round++) {
            uint32_t ws = modes[round % 4];
            std::u16string t;
            size_t n = 1 + next() % 120;
            for (size_t i = 0; i < n; i++)
                t += (next() % 5 == 0) ? std::u16string(next() % 12, u'x')
                                       : std::u16string(1, alphabet[next() % 12]);
            Geometry g;
            g.width = int32_t(kCharWidth / 2 + next() % (12 * kCharWidth));
            g.flowMode = next() % 3 == 0 ? 1 : 0;
            Edr_Node *b = block(
                doc, root,
                {kw(PropId_whiteSpace, uint16_t(ws)), len(PropId_tabInterval, 2 * kCharWidth)});
            text(doc, b, t);
            Lines l = layOut(doc, b, g);
            ASSERT_LT(l.lines.size(), 2 * t.size() + 5) << round;
            EXPECT_EQ(l.results.back(), int(Layout_contentEnd)) << round;
            std::u16string want, got;
            for (char16_t c : t)
                if (c != u' ' && (c < 9 || c > 13))
                    want += c;
            for (const Line &line : l.lines) {
                size_t shown = 0;
                for (const Piece &p : line) {
                    for (char16_t c : p.text)
                        if (c != u' ' && (c < 9 || c > 13))
                            got += c;
                    shown += p.hidden ? 0 : 1;
                }
                if (shown > 1 && ws != KwId_pre && ws != KwId_nowrap && !g.flowMode) {
                    for (const Piece &p : line) {
                        EXPECT_LE(p.box.x1, g.width + 1) << round;
                    }
                }
            }
            EXPECT_EQ(got, want) << round;
        }
    });
}

TEST_F(LineArithmetic, AlignmentOffsets)
{
    struct Case {
        uint32_t align, ws, dir;
        int32_t free, expect;
    };
    const Case cases[] = {
        {KwId_left, KwId_normal, KwId_ltr, 100, 0},
        {KwId_left, KwId_normal, KwId_rtl, 100, -100},
        {KwId_right, KwId_normal, KwId_ltr, 100, 100},
        {KwId_right, KwId_normal, KwId_rtl, 100, 0},
        {KwId_center, KwId_normal, KwId_ltr, 100, 50},
        {KwId_center, KwId_normal, KwId_rtl, 100, -50},
        {KwId_justify, KwId_normal, KwId_ltr, 100, 0},
        {KwId_right, KwId_normal, KwId_ltr, -40, 0},
        {KwId_right, KwId_pre, KwId_ltr, -40, -40},
        {KwId_center, KwId_nowrap, KwId_ltr, -40, -20},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Layout_alignOffset(c.align, c.ws, c.dir, c.free), c.expect)
            << c.align << " " << c.ws << " " << c.dir << " " << c.free;
}

TEST_F(LineArithmetic, PlacingAtALimitMovesThatLimit)
{
    ObjHeader *item = Obj_create(&TextItem_class, 0);
    ASSERT_NE(item, nullptr);
    Rect r = {0, -5, 30, 10};
    Obj_setBox(item, &r);
    int32_t left = 100, right = 500;
    Layout_placeAtLimit(item, KwId_ltr, &left, &right, 4, 6);
    EXPECT_EQ(Obj_box(item).x0, 104);
    EXPECT_EQ(Obj_box(item).x1, 134);
    EXPECT_EQ(left, 140);
    EXPECT_EQ(right, 500);
    Layout_placeAtLimit(item, KwId_rtl, &left, &right, 4, 6);
    EXPECT_EQ(right, 460);
    EXPECT_EQ(Obj_box(item).x0, 464);
    EXPECT_EQ(left, 140);
    Obj_destroy(item);
}

TEST_F(LineArithmetic, TabStopRules)
{
    const int32_t stops[] = {100, 0, 300, 0};
    TabList t{};
    t.origin = 10;
    t.interval = 50;
    t.ref[0] = 60;
    t.stopCount = 2;
    t.stops = stops;
    int32_t x = 0;
    EXPECT_EQ(Layout_tabStop(&t, &x), 1);
    EXPECT_EQ(x, 60); // the reference lies before the first stop (110)
    EXPECT_EQ(Layout_tabStop(&t, &x), 1);
    EXPECT_EQ(x, 110);
    EXPECT_EQ(Layout_tabStop(&t, &x), 1);
    EXPECT_EQ(x, 310);
    EXPECT_EQ(Layout_tabStop(&t, &x), 1);
    EXPECT_EQ(x, 360); // past the stops: origin + k x interval
    // A last stop of a kind other than 0 steps on by 4096 only.
    const int32_t centred[] = {100, 2};
    t.stops = centred;
    t.stopCount = 1;
    x = 70;
    EXPECT_EQ(Layout_tabStop(&t, &x), 1);
    EXPECT_EQ(x, 70 + 4096);
    t.stopCount = 0;
    t.interval = 0;
    x = 500;
    EXPECT_EQ(Layout_tabStop(&t, &x), 1);
    EXPECT_EQ(x, 500);
    t.interval = -5;
    EXPECT_EQ(Layout_tabStop(&t, &x), 0);
    EXPECT_EQ(x, 500);
}

TEST_F(LineArithmetic, BreakOpportunities)
{
    const char16_t *s = u"hello world";
    uint32_t i = 8;
    EXPECT_EQ(LineBreak_findBefore(s, 11, &i), 1);
    EXPECT_EQ(i, 5u);
    i = 3;
    EXPECT_EQ(LineBreak_findBefore(s, 11, &i), 0);
    EXPECT_EQ(i, 0u);
    i = 2;
    EXPECT_EQ(LineBreak_findAfter(s, 11, &i), 1);
    EXPECT_EQ(i, 5u);
    i = 8;
    EXPECT_EQ(LineBreak_findAfter(s, 11, &i), 0);
    EXPECT_EQ(i, 11u);
    // Ideographs break on both sides; a Thai mark never begins a piece.
    const char16_t cjk[] = {0x4E00, 0x4E01, 0x4E02, 0};
    i = 2;
    EXPECT_EQ(LineBreak_findBefore(cjk, 3, &i), 1);
    EXPECT_EQ(i, 2u);
    const char16_t thai[] = {0x0E01, 0x0E34, 0x0E02, 0};
    i = 1;
    EXPECT_EQ(LineBreak_findBefore(thai, 3, &i), 0);
    i = 2;
    EXPECT_EQ(LineBreak_findBefore(thai, 3, &i), 1);
    EXPECT_EQ(i, 2u);
    i = 1;
    EXPECT_EQ(LineBreak_findAfter(thai, 3, &i), 1);
    EXPECT_EQ(i, 2u);
    EXPECT_EQ(LineBreak_isWordChar(u'a'), 1);
    EXPECT_EQ(LineBreak_isWordChar(0x0410), 1); // Cyrillic
    EXPECT_EQ(LineBreak_isWordChar(0x4E00), 0);
    EXPECT_EQ(LineBreak_isWordChar(u' '), 0);
}

TEST_F(LineArithmetic, LineCounter)
{
    LineCounter c{};
    Layout_raise(&c.extent, 40);
    Layout_raise(&c.extent, 10);
    EXPECT_EQ(LineCounter_extent(&c), 40);
    LineCounter_newLine(&c);
    LineCounter_newLine(&c);
    EXPECT_EQ(LineCounter_extent(&c), 0);
    EXPECT_EQ(LineCounter_count(&c), 2u);
    LineCounter_reset(&c);
    EXPECT_EQ(LineCounter_count(&c), 0u);
}

// An opposite-direction run of width w: flushed at the left limit in a
// left-to-right block (both limits grow by w), before the right limit in
// a right-to-left block (both shrink by w).
TEST_F(LineArithmetic, FlushingARun)
{
    for (uint32_t dir : {uint32_t(KwId_ltr), uint32_t(KwId_rtl)}) {
        LayerList *main = LayerList_create();
        LayerList *run = LayerList_create();
        ASSERT_TRUE(main && run);
        ObjHeader *item = Obj_create(&TextItem_class, 0);
        Rect r = {900, 0, 940, 10};
        Obj_setBox(item, &r);
        LayerList_append(run, item);
        int32_t left = 100, right = 960;
        ASSERT_EQ(Layout_flushReverseRun(main, &run, dir, &left, &right), 0);
        EXPECT_EQ(run, nullptr);
        ASSERT_EQ(LayerList_firstItem(main), item);
        if (dir == KwId_ltr) {
            EXPECT_EQ(Obj_shownBox(item).x0, 100);
            EXPECT_EQ(left, 140);
            EXPECT_EQ(right, 1000);
        } else {
            EXPECT_EQ(right, 920);
            EXPECT_EQ(Obj_shownBox(item).x0, 920);
            EXPECT_EQ(left, 60);
        }
        LayerList_freeItems(main);
        LayerList_destroy(main);
    }
    // An empty run is freed without a move.
    LayerList *main = LayerList_create();
    LayerList *run = LayerList_create();
    int32_t left = 1, right = 2;
    ASSERT_EQ(Layout_flushReverseRun(main, &run, KwId_ltr, &left, &right), 0);
    EXPECT_EQ(run, nullptr);
    EXPECT_EQ(left, 1);
    EXPECT_EQ(right, 2);
    LayerList_destroy(main);
}

// A run that cannot be merged (no memory for a layer of its own in the
// main list) keeps its place and the limits theirs: flushing it again
// once memory is back places it exactly as the first flush would have.
TEST_F(LineArithmetic, FlushingARunWithoutMemory)
{
    for (uint32_t dir : {uint32_t(KwId_ltr), uint32_t(KwId_rtl)}) {
        LayerList *main = LayerList_create();
        LayerList *run = LayerList_create();
        ASSERT_TRUE(main && run);
        LayerList_selectKey(main, 5);
        ObjHeader *before = Obj_create(&TextItem_class, 0);
        ASSERT_NE(before, nullptr);
        LayerList_append(main, before);
        LayerList_selectKey(run, 7);
        ObjHeader *item = Obj_create(&TextItem_class, 0);
        ASSERT_NE(item, nullptr);
        Rect r = {900, 0, 940, 10};
        Obj_setBox(item, &r);
        LayerList_append(run, item);
        int32_t left = 100, right = 960;
        Mem_failAfter(1);
        EXPECT_EQ(Layout_flushReverseRun(main, &run, dir, &left, &right), 1);
        Mem_failAfter(0);
        ASSERT_NE(run, nullptr);
        EXPECT_EQ(left, 100);
        EXPECT_EQ(right, 960);
        EXPECT_EQ(Obj_shownBox(item).x0, 900);
        ASSERT_EQ(Layout_flushReverseRun(main, &run, dir, &left, &right), 0);
        EXPECT_EQ(run, nullptr);
        if (dir == KwId_ltr) {
            EXPECT_EQ(Obj_shownBox(item).x0, 100);
            EXPECT_EQ(left, 140);
            EXPECT_EQ(right, 1000);
        } else {
            EXPECT_EQ(Obj_shownBox(item).x0, 920);
            EXPECT_EQ(left, 60);
            EXPECT_EQ(right, 920);
        }
        LayerList_freeItems(main);
        LayerList_destroy(main);
    }
}

} // namespace
