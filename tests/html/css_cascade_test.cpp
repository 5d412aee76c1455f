// Style sheets in loaded pages: the style engine sees the rules of style
// elements, the user sheet and style attributes with their origins and
// !important, and imports that loop end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/mem/mem.h"
#include "core/style/propids.h"
#include "core/style/stylerule.h"
#include "core/task/task.h"
#include "core/text/strtable.h"
#include "html/attributes.h"
#include "html/css/css.h"
#include "html/css/cssparse.h"
#include "html/css/csstext.h"
#include "document/edr/doc.h"
#include "document/edr/node.h"
#include "document/style/style.h"
#include "document/style/styleread.h"
#include "platform/api/request.h"
#include "platform/url/url.h"
#include "tests/html/html_fixture.h"

namespace {

using CssCascadeTest = HtmlFixture;

// The first group with element id under node, depth first.
Edr_Node *findElement(Edr_Node *node, uint32_t element, int skip = 0)
{
    for (Edr_Node *c = Edr_Node_firstChild(node); c; c = Edr_Node_nextSibling(c)) {
        if (Edr_Node_type(c) != Edr_NodeType_group)
            continue;
        if (Edr_Node_group(c)->element == element && skip-- == 0)
            return c;
        if (Edr_Node *found = findElement(c, element, skip))
            return found;
    }
    return nullptr;
}

// The colour word (0xAABBGGRR) the style engine gives the nth element.
uint32_t colourOf(Edr_Doc *doc, uint32_t element, int nth = 0)
{
    Edr_Node *node = findElement(Edr_Doc_root(doc), element, nth);
    EXPECT_NE(node, nullptr);
    if (!node)
        return 0;
    Edr_Style *set = nullptr;
    EXPECT_EQ(Edr_Style_computeForPath(doc, node, &set), 0);
    Edr_StylePayload v{};
    uint32_t type = set ? Edr_Style_get(set, PropId_color, &v) : 0;
    Edr_Style_release(set);
    return type == PropType_colour ? uint32_t(v.word) : 0;
}

constexpr uint32_t kRed = 0xff0000ff, kGreen = 0xff008000, kBlue = 0xffff0000, kYellow = 0xff00ffff;

TEST_F(CssCascadeTest, SheetsAttributesAndImportance)
{
    run([&] {
        Edr_Doc *doc = load("<html><head><style>"
                            "p { color: red } p.c { color: green } #i { color: blue }"
                            "em { color: red !important } em { color: green }"
                            "a:link { color: yellow }"
                            "div > p { color: yellow } p[title] { color: yellow }"
                            "@media print { h1 { color: yellow } }"
                            "</style></head><body>"
                            "<p>plain</p><p class=c>classed</p><p class=c id=i>with id</p>"
                            "<p class=c style='color: #ff0000'>inline</p>"
                            "<em style='color: blue'>important</em><h1>heading</h1>"
                            "<div><p title=t>child</p></div></body></html>");
        EXPECT_EQ(colourOf(doc, HtmlEl_P, 0), kRed);
        EXPECT_EQ(colourOf(doc, HtmlEl_P, 1), kGreen); // a class outweighs a type
        EXPECT_EQ(colourOf(doc, HtmlEl_P, 2), kBlue);  // an id outweighs a class
        EXPECT_EQ(colourOf(doc, HtmlEl_P, 3), kRed);   // the style attribute wins
        EXPECT_EQ(colourOf(doc, HtmlEl_Em), kRed);     // !important over later and inline rules
        EXPECT_NE(colourOf(doc, HtmlEl_H1), kYellow);  // another medium's rule
        EXPECT_EQ(colourOf(doc, HtmlEl_P, 4), kRed);   // child and attribute selectors dropped
        Edr_Doc_release(doc);
    });
}

// A page's widths are those of the content box: a block with a width,
// paddings and borders is as wide as all three together, as browsers draw
// it; a table and a button keep the width as their border box's.
TEST_F(CssCascadeTest, PageWidthsAreOfTheContentBox)
{
    run([&] {
        Edr_Doc *doc = load("<style>div, table, button { width: 200px; padding: 0 10px;"
                            " border: 5px solid }</style>"
                            "<div>block</div><table><tr><td>cell</td></tr></table>"
                            "<button>go</button>");
        // Lengths in the layout's units, 65536 to 96 pixels.
        auto px = [](int32_t n) { return int32_t(int64_t(n) * 65536 / 96); };
        struct Case {
            uint32_t element;
            int32_t width;
        };
        const Case cases[] = {{HtmlEl_Div, px(200) + 2 * px(10) + 2 * px(5)},
                              {HtmlEl_Table, px(200)},
                              {HtmlEl_Button, px(200)}};
        for (const Case &c : cases) {
            SCOPED_TRACE(c.element);
            Edr_Node *node = findElement(Edr_Doc_root(doc), c.element);
            ASSERT_NE(node, nullptr);
            Edr_Style *set = nullptr;
            ASSERT_EQ(Edr_Style_computeForPath(doc, node, &set), 0);
            int32_t width = 0;
            EXPECT_EQ(Edr_Style_clampProp90(set, &width, 0, 1000), 1);
            EXPECT_EQ(width, c.width);
            Edr_Style_release(set);
        }
        Edr_Doc_release(doc);
    });
}

// ":first-child" holds for the first element among its siblings (text
// before it or not), in the subject or in an ancestor step, and alike
// siblings after it are not given its style as if they were the same.
TEST_F(CssCascadeTest, FirstChildHoldsForTheFirstElementAmongItsSiblings)
{
    run([&] {
        Edr_Doc *doc = load("<style>p { color: red } p:first-child { color: green }"
                            "li:first-child em, li:first-child b { color: blue }</style>"
                            "<div>text <p>first</p><p>second</p><p>third</p></div>"
                            "<ul><li><em>a</em></li><li><b>b</b></li></ul>");
        EXPECT_EQ(colourOf(doc, HtmlEl_P, 0), kGreen);
        EXPECT_EQ(colourOf(doc, HtmlEl_P, 1), kRed);
        EXPECT_EQ(colourOf(doc, HtmlEl_P, 2), kRed);
        EXPECT_EQ(colourOf(doc, HtmlEl_Em), kBlue);
        EXPECT_NE(colourOf(doc, HtmlEl_B), kBlue);
        Edr_Node *root = Edr_Doc_root(doc);
        EXPECT_FALSE(Edr_Style_sameSiblingGroups(
            Edr_StyleCtx_get(doc), findElement(root, HtmlEl_P, 0), findElement(root, HtmlEl_P, 1)));
        Edr_Doc_release(doc);
    });
}

// The font size in pixels (at 96 an inch) the style engine gives the nth
// element.
double fontPixelsOf(Edr_Doc *doc, uint32_t element, int nth = 0)
{
    Edr_Node *node = findElement(Edr_Doc_root(doc), element, nth);
    EXPECT_NE(node, nullptr);
    if (!node)
        return 0;
    Edr_Style *set = nullptr;
    EXPECT_EQ(Edr_Style_computeForPath(doc, node, &set), 0);
    int32_t size = set ? Edr_Style_fontSize(set) : 0;
    Edr_Style_release(set);
    return size * 96.0 / 65536;
}

// A relative font size on the body is of the html element's size: the
// default 16 pixels, or the html element's own size when it sets one. The
// body's children scale the body's size in turn.
TEST_F(CssCascadeTest, BodyRelativeFontSizeScalesTheHtmlElementsSize)
{
    struct Case {
        const char *style, *body;
        double htmlPixels, bodyPixels, pPixels;
    };
    // Each page is <html><head>STYLE</head><body>BODY</body></html>.
    const Case cases[] = {
        {"body { font-size: 50% }", "<p>x</p>", 16, 8, 8},
        {"body { font-size: 0.5em }", "<p>x</p>", 16, 8, 8},
        {"body { font-size: 2em }", "<p style='font-size: 50%'>x</p>", 16, 32, 16},
        {"body { font-size: small }", "<p>x</p>", 16, 13.3, 13.3},
        {"body { font-size: smaller }", "<p>x</p>", 16, 13.3, 13.3},
        {"body { font: 80%/126% sans-serif }", "<p>x</p>", 16, 12.8, 12.8},
        {"html { font-size: 50% } body { font-size: 200% }", "<p>x</p>", 8, 16, 16},
        {"html { font-size: 20px } body { font-size: 90% }", "<p>x</p>", 20, 18, 18},
        {"body { font-size: 20px }", "<p style='font-size: 1.5em'>x</p>", 16, 20, 30},
        {"", "<p>x</p>", 16, 16, 16},
    };
    run([&] {
        for (const Case &c : cases) {
            std::string page = std::string("<html><head><style>") + c.style +
                               "</style></head><body>" + c.body + "</body></html>";
            SCOPED_TRACE(page);
            Edr_Doc *doc = load(page);
            EXPECT_NEAR(fontPixelsOf(doc, HtmlEl_Html), c.htmlPixels, 0.05);
            EXPECT_NEAR(fontPixelsOf(doc, HtmlEl_Body), c.bodyPixels, 0.05);
            EXPECT_NEAR(fontPixelsOf(doc, HtmlEl_P), c.pPixels, 0.05);
            Edr_Doc_release(doc);
        }
    });
}

TEST_F(CssCascadeTest, AuthorOutweighsUser)
{
    run([&] {
        std::string path = "file://" VEXLAN_FIXTURES "/html/user.css"; // p { color: green }
        std::u16string url(path.begin(), path.end());
        setText("Vexlan_userStyleSheet", url.c_str());
        Edr_Doc *doc = load("<style>p.a { color: red }</style><p>user</p><p class=a>author</p>");
        EXPECT_EQ(colourOf(doc, HtmlEl_P, 0), kGreen);
        EXPECT_EQ(colourOf(doc, HtmlEl_P, 1), kRed);
        Edr_Doc_release(doc);
        setText("Vexlan_userStyleSheet", u"");
    });
}

// The inline style list (list 2) a node holds, lent.
const StyleRule *inlineRuleOf(Edr_Node *node)
{
    const Edr_Group *g = node ? Edr_Node_group(node) : nullptr;
    return g && g->ext ? g->ext->props[2] : nullptr;
}

// Repeated body tags merge into the first body: a tag whose attributes
// make the rule the body names already adds nothing to its keys, however
// many there are, and the colour is the one the tags give all the same (a
// later, other rule overrides; repeating the first rule after it does not).
TEST_F(CssCascadeTest, RepeatedBodyTagsNameTheirRuleOnce)
{
    std::string many = "<body text=red><p>x</p>";
    for (int i = 0; i < 50; i++)
        many += "<body text=red>";
    const struct {
        const char *what;
        std::string page;
        uint32_t keys;
        uint32_t colour;
    } cases[] = {
        {"the same rule again and again", many, 1, kRed},
        {"another rule", "<body text=red><p>x</p><body text=blue>", 2, kBlue},
        {"the first rule after another", "<body text=blue><p>x</p><body text=red><body text=blue>",
         2, kRed},
    };
    run([&] {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            Edr_Doc *doc = load(c.page);
            Edr_Node *body = findElement(Edr_Doc_root(doc), HtmlEl_Body);
            ASSERT_NE(body, nullptr);
            Edr_Doc_readLock(doc);
            EXPECT_EQ(Edr_Node_addRefLocked(doc, body), 0);
            Edr_Doc_readUnlock(doc);
            uint32_t *ids = nullptr, count = 0;
            EXPECT_EQ(Edr_Node_copyIdList(doc, body, &ids, &count), 0);
            Mem_free(ids);
            Edr_Node_release(doc, body);
            EXPECT_EQ(count, c.keys + 1); // the list ends with a 0
            EXPECT_EQ(colourOf(doc, HtmlEl_Body), c.colour);
            Edr_Doc_release(doc);
        }
    });
}

// Elements with the same style text share one parsed rule; other texts, and
// texts naming an image (made absolute when set), get their own. Sharing
// survives the parser's entries being replaced by many other texts, a
// second body tag setting the body's rule again, and one node getting a
// new list, and the document frees every rule when it goes.
TEST_F(CssCascadeTest, SameInlineStylesShareOneRule)
{
    run([&] {
        // A second body tag giving the body the rule it holds: the body
        // keeps it once (the fixture finds what is not freed).
        Edr_Doc *again = load("<body style='color: red'><p>x</p><body style='color: red'>");
        EXPECT_EQ(colourOf(again, HtmlEl_Body), kRed);
        Edr_Doc_release(again);

        std::string page = "<body style='color: blue'><p style='color: blue'>a</p>"
                           "<p style='color: blue'>b</p><p style='color:blue'>c</p>";
        for (int i = 0; i < 600; i++)
            page += "<b style='margin-left: " + std::to_string(i) + "px'>x</b>";
        page += "<p style='color: blue'>d</p>"
                "<div style='background-image: url(a.png)'>e</div>"
                "<div style='background-image: url(a.png)'>f</div>"
                "<body style='color: blue'>";
        Edr_Doc *doc = load(page);
        Edr_Node *root = Edr_Doc_root(doc);
        Edr_Node *p[4];
        for (int i = 0; i < 4; i++)
            p[i] = findElement(root, HtmlEl_P, i);
        Edr_Node *body = findElement(root, HtmlEl_Body);
        ASSERT_NE(inlineRuleOf(p[0]), nullptr);
        EXPECT_EQ(inlineRuleOf(p[1]), inlineRuleOf(p[0]));
        EXPECT_EQ(inlineRuleOf(body), inlineRuleOf(p[3])) << "the rule the last text made";
        EXPECT_NE(inlineRuleOf(p[2]), inlineRuleOf(p[0])) << "another text";
        EXPECT_TRUE(StyleRule_equalProps(inlineRuleOf(p[2]), inlineRuleOf(p[0])));
        EXPECT_NE(inlineRuleOf(findElement(root, HtmlEl_Div, 0)),
                  inlineRuleOf(findElement(root, HtmlEl_Div, 1)));
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(colourOf(doc, HtmlEl_P, i), kBlue) << i;
        const StyleRule *last = inlineRuleOf(findElement(root, HtmlEl_B, 599));
        const StyleRule *before = inlineRuleOf(findElement(root, HtmlEl_B, 598));
        ASSERT_NE(last, nullptr);
        EXPECT_NE(StyleRule_findProp(last, PropId_marginLeft), nullptr);
        EXPECT_FALSE(StyleRule_equalProps(last, before));

        // A node given a new list leaves the others with the shared one.
        StyleRule *green = nullptr;
        ASSERT_EQ(StyleRule_clone(&green, inlineRuleOf(p[0])), 0);
        Prop v{};
        const uint8_t rgba[4] = {0x00, 0x80, 0x00, 0xff}; // kGreen
        Prop_setColour(&v, PropId_color, rgba);
        int changed = 0;
        ASSERT_EQ(StyleRule_setProp(green, &v, &changed), 0);
        Edr_Doc_readLock(doc);
        EXPECT_EQ(Edr_Node_addRefLocked(doc, p[0]), 0);
        Edr_Doc_readUnlock(doc);
        ASSERT_EQ(Edr_Node_setPropList(doc, p[0], 2, green), 0);
        EXPECT_EQ(colourOf(doc, HtmlEl_P, 0), kGreen);
        EXPECT_EQ(colourOf(doc, HtmlEl_P, 1), kBlue);
        EXPECT_TRUE(StyleRule_equalProps(inlineRuleOf(p[1]), inlineRuleOf(p[3])));
        Edr_Node_release(doc, p[0]);
        Edr_Doc_release(doc);
    });
}

// The requests of a document and their rule counts.
std::vector<int> ruleCounts(Edr_Doc *doc)
{
    std::vector<int> out;
    Request *r = nullptr;
    EXPECT_EQ(Edr_Doc_getRequest(doc, nullptr, &r), 0);
    while (r) {
        int n = 0;
        for (StyleRule *rule = Request_firstItem(r); rule; rule = Request_nextItem(r, rule))
            n++;
        out.push_back(n);
        Request *next = nullptr;
        EXPECT_EQ(Edr_Doc_getRequest(doc, r, &next), 0);
        Request_release(r);
        r = next;
    }
    return out;
}

TEST_F(CssCascadeTest, ImportCyclesEnd)
{
    run([&] {
        std::string dir = "file://" VEXLAN_FIXTURES "/html/css/";
        // One sheet importing itself, and a ring of three: each sheet is
        // read once and the imports stop.
        for (const char *sheet : {"self.css", "ring_a.css"}) {
            std::string page = "<style>@import url(" + dir + sheet + ");</style><p>x</p>";
            Edr_Doc *doc = load(page);
            std::vector<int> counts = ruleCounts(doc);
            size_t sheets = 0;
            for (int n : counts)
                sheets += n == 1;
            EXPECT_EQ(sheets, std::string(sheet) == "self.css" ? 1u : 3u) << sheet;
            Edr_Doc_release(doc);
        }
    });
}

} // namespace

namespace {

// The rules of a request as text: weight, keys and CSS text.
std::string dumpRequest(Request *r)
{
    std::string out;
    for (StyleRule *rule = Request_firstItem(r); rule; rule = Request_nextItem(r, rule)) {
        out += std::to_string(rule->weight);
        for (StyleMatch *m = rule->matches; m; m = m->next)
            out += " " + std::to_string(m->key) + "/" + std::to_string(m->value);
        char16_t *css = Css_ruleToText(rule);
        for (const char16_t *c = css; c && *c; c++)
            out += char(*c);
        Mem_free(css);
        out += "\n";
    }
    return out;
}

TEST_F(CssCascadeTest, StreamsReadAsText)
{
    run([&] {
        // Fixed words and tokens across the 2048-byte block ends: the
        // stream reads as the same text does.
        Edr_Doc *doc = nullptr;
        ASSERT_EQ(Edr_Doc_create(ctx(), &doc, nullptr), 0);
        for (size_t pad = 2030; pad < 2050; pad += 3) {
            std::string sheet(pad, ' ');
            sheet += "@font-face { font-family: x } p { color: red } /* c */ h1 { margin: 1px 2px }"
                     " @media screen { em { font: bold 12pt/1.5 serif } } url(";
            sheet += std::string(3000, 'a');
            Request *fromText = nullptr, *fromStream = nullptr;
            ASSERT_EQ(Request_new(ctx(), 2, &fromText), 0);
            ASSERT_EQ(Request_new(ctx(), 2, &fromStream), 0);
            std::u16string wide(sheet.begin(), sheet.end());
            EXPECT_EQ(Css_parseStyleSheetText(ctx(), doc, nullptr, fromText, wide.data(),
                                              wide.size(), nullptr, nullptr),
                      0);
            VfsHandle *stream = memoryStream(sheet);
            ASSERT_NE(stream, nullptr);
            EXPECT_EQ(Css_parseStyleSheetStream(ctx(), doc, nullptr, stream, fromStream, nullptr,
                                                nullptr),
                      0);
            EXPECT_EQ(Vfs_close(stream), 0);
            std::string a = dumpRequest(fromText), b = dumpRequest(fromStream);
            EXPECT_NE(a.find("color:#ff0000"), std::string::npos) << pad;
            EXPECT_EQ(a, b) << pad;
            Request_release(fromText);
            Request_release(fromStream);
        }
        Edr_Doc_release(doc);
    });
}

// What a stream's sheet skips (a long comment, a long run of white space,
// the rest of a url( that never closes) is not kept in memory: the
// tokenizer's text stays within a few blocks, and the tokens around the
// skipped runs read as they would without them.
TEST_F(CssCascadeTest, AStreamsSkippedRunsAreNotKept)
{
    run([&] {
        const std::string filler(1 << 20, 'x'), spaces(1 << 20, ' ');
        const std::string sheet = "a /*" + filler + "*/ b" + spaces + "c 10" + spaces + "px 2" +
                                  spaces + "d url(e \"" + filler + "} f";
        VfsHandle *stream = memoryStream(sheet);
        ASSERT_NE(stream, nullptr);
        CssTokenizer t;
        Css_tokenizerOpenStream(ctx(), &t, stream);
        std::vector<std::pair<uint32_t, std::string>> got;
        size_t most = 0;
        for (int i = 0; i < 16; i++) {
            Css_tokenNext(&t, 1);
            most = std::max(most, t.ownedCapacity);
            if (!t.kind)
                break;
            std::string text;
            for (size_t k = 0; k < t.token.length && k < 8; k++)
                text += char(t.token.chars[k]);
            got.push_back({t.kind, text});
        }
        EXPECT_EQ(t.error, 0);
        Css_tokenizerClose(&t);
        EXPECT_EQ(Vfs_close(stream), 0);
        const std::vector<std::pair<uint32_t, std::string>> want = {
            {CssTok_ident, "a"}, {CssTok_ident, "b"}, {CssTok_ident, "c"},
            {CssTok_px, ""},     {CssTok_number, ""}, {CssTok_ident, "d"},
            {CssTok_url, "e"},   {'}', ""},           {CssTok_ident, "f"}};
        EXPECT_EQ(got, want);
        // The stream text held behind and ahead of the read position stays
        // small.
        EXPECT_LT(most, size_t(16 * Css_blockBytes));
    });
}

// Each rule added to the sheet is announced to the caller's callback, from
// a stream as from text; a callback's error ends the parse with it.
TEST_F(CssCascadeTest, RuleCallbackFromTextAndStream)
{
    run([&] {
        Edr_Doc *doc = nullptr;
        ASSERT_EQ(Edr_Doc_create(ctx(), &doc, nullptr), 0);
        // Two rules for the group, none for the child selector or the
        // print block, one for h1, and none for the empty block.
        const std::string sheet = "a:link, a:visited { color: red } div > p { color: blue }"
                                  " @media print { p { color: red } } h1 { margin: 1px }"
                                  " em { }";
        struct Count {
            int calls;
            int failAt; // the call that answers 1 (0: none)
        };
        auto hear = [](void *argument) {
            Count *c = static_cast<Count *>(argument);
            return ++c->calls == c->failAt ? 1 : 0;
        };
        const struct {
            int failAt;
            int result;
            int calls;
        } cases[] = {{0, 0, 3}, {2, 1, 2}};
        for (const auto &k : cases) {
            for (bool fromStream : {false, true}) {
                Request *rules = nullptr;
                ASSERT_EQ(Request_new(ctx(), 2, &rules), 0);
                Count count{0, k.failAt};
                int result;
                if (fromStream) {
                    VfsHandle *stream = memoryStream(sheet);
                    ASSERT_NE(stream, nullptr);
                    result =
                        Css_parseStyleSheetStream(ctx(), doc, nullptr, stream, rules, hear, &count);
                    EXPECT_EQ(Vfs_close(stream), 0);
                } else {
                    std::u16string wide(sheet.begin(), sheet.end());
                    result = Css_parseStyleSheetText(ctx(), doc, nullptr, rules, wide.data(),
                                                     wide.size(), hear, &count);
                }
                EXPECT_EQ(result, k.result) << fromStream << " " << k.failAt;
                EXPECT_EQ(count.calls, k.calls) << fromStream << " " << k.failAt;
                Request_release(rules);
            }
        }
        Edr_Doc_release(doc);
    });
}

// The rules a sheet makes, one per line: each match key (its interned
// text, or "+" / ">" for a combinator) with its pseudo-class mask, then
// the rule's weight.
std::string describeRules(Edr_Doc *doc, const Request *rules)
{
    std::string out;
    for (const StyleRule *r = Request_firstItem(rules); r; r = Request_nextItem(rules, r)) {
        for (const StyleMatch *m = r->matches; m; m = m->next) {
            if (m->key == 100000 || m->key == 100001) {
                out += m->key == 100000 ? ">" : "+";
            } else {
                char16_t *name = StrTable_getName(doc->strings, uint16_t(m->key));
                for (const char16_t *c = name; c && *c; c++)
                    out += char(*c);
                Mem_free(name);
            }
            if (m->value)
                out += ":" + std::to_string(m->value);
            out += " ";
        }
        out += "w" + std::to_string(r->weight) + "\n";
    }
    return out;
}

TEST_F(CssCascadeTest, SelectorsBecomeKeysMasksAndWeights)
{
    run([&] {
        const struct {
            const char *sheet;
            uint32_t origin;
            const char *want;
        } cases[] = {
            {"a:link, a:visited { color: red }", 0, "a:8 w11\na:16 w11\n"},
            {"a:link, a:visited { color: red }", 2, "a:8 w2011\na:16 w2011\n"},
            {"p { color: red }", 1, "p w1001\n"},
            // Classes in the order of their interned ids, the id last.
            {"p.b.a#x { color: red }", 0, "p.b.a#x w121\n"},
            {".a { color: red } p.b.a#x { color: red }", 0, ".a w10\np.a.b#x w121\n"},
            {"p.a.a { color: red }", 0, "p.a w21\n"},
            {"*.x { color: red } * { color: red }", 0, ".x w10\n* w0\n"},
            {"div p + em { color: red }", 0, "div p + em w3\n"},
            {"div:first-child em:hover { color: red }", 0, "div:1 em:32 w22\n"},
            // Selectors the rules cannot hold make no rule.
            {"div > p { color: red }", 0, ""},
            {"a[href] { color: red } div a[href] { color: red }", 0, ""},
            {"p.c[class] { color: red }", 0, "p.c w11\n"},
            // A bare id or class attribute is implied by an id or a class
            // name of the same simple selector, wherever it stands in it;
            // without them it is a test the rules cannot hold.
            {"body[id]#x div { color: red }", 0, "body#x div w102\n"},
            {"p[class].c { color: red }", 0, "p.c w11\n"},
            {"p[id] { color: red } p[class]#x { color: red }", 0, ""},
            {"p#x[id=x] { color: red }", 0, ""},
            {"p:hover:focus { color: red } p:nosuch { color: red }", 0, ""},
            {"p:lang(en) { color: red } p#a#b { color: red }", 0, ""},
            {"p, div > q, em { color: red }", 0, ""},
            // White space after an attribute selector or a functional
            // pseudo-class still separates the next simple selector, so a
            // dropped selector leaves the others of its group.
            {"a[href] b, div { color: red }", 0, "div w1\n"},
            {"p:lang(en) b, em { color: red }", 0, "em w1\n"},
            {"p.c[class] span { color: red }", 0, "p.c span w12\n"},
            // Media lists: "all" and "screen", or a prefix of them.
            {"@media print { p { color: red } }", 0, ""},
            {"@media screen, print { p { color: red } }", 0, "p w1\n"},
            {"@media SCR { p { color: red } } q { color: red }", 0, "p w1\nq w1\n"},
            // Blocks that declare nothing, and dropped at-rules.
            {"em { } em { nosuch: 1px } em { -x-color: red }", 0, ""},
            {"@page :first { color: red } @font-face { color: red } @foo { p { color: red } } "
             "h1 { color: red }",
             0, "h1 w1\n"},
            {"@charset \"utf-8\"; <!-- h2 { color: red } --> h3 { color: red }", 0,
             "h2 w1\nh3 w1\n"},
            // Recovery: a bad declaration keeps its neighbours, a bad
            // statement is skipped whole.
            {"p { width: 1px ) x; color: red } @foo bar; q { color: red }", 0, "p w1\nq w1\n"},
            {"p { color: red }} q { color: red } h4 { color: red }", 0, "p w1\nh4 w1\n"},
        };
        for (const auto &k : cases) {
            Edr_Doc *doc = nullptr;
            ASSERT_EQ(Edr_Doc_create(ctx(), &doc, nullptr), 0);
            Request *rules = nullptr;
            ASSERT_EQ(Request_new(ctx(), k.origin, &rules), 0);
            std::string sheet = k.sheet;
            std::u16string wide(sheet.begin(), sheet.end());
            EXPECT_EQ(Css_parseStyleSheetText(ctx(), doc, nullptr, rules, wide.data(), wide.size(),
                                              nullptr, nullptr),
                      0)
                << k.sheet;
            EXPECT_EQ(describeRules(doc, rules), k.want) << k.sheet;
            Request_release(rules);
            Edr_Doc_release(doc);
        }
    });
}

// A document's name table holds 65535 names. A sheet whose selectors need
// names beyond them loses those selectors alone, as it loses others it
// cannot represent: the sheet is no failure, and no selector is kept with
// a step left out (which would match far more than it says).
TEST_F(CssCascadeTest, SelectorsBeyondAFullNameTableAreDropped)
{
    run([&] {
        Edr_Doc *doc = nullptr;
        ASSERT_EQ(Edr_Doc_create(ctx(), &doc, nullptr), 0);
        ASSERT_EQ(Html_ensureStringTable(doc), 0);
        // ".a" and "em" are in before the table fills.
        ASSERT_NE(StrTable_intern(doc->strings, u".a"), 0);
        ASSERT_NE(StrTable_intern(doc->strings, u"em"), 0);
        char16_t name[8] = u"n00000";
        for (uint32_t i = 0;; i++) {
            for (int d = 5, v = int(i); d >= 1; d--, v /= 10)
                name[d] = char16_t(u'0' + v % 10);
            if (!StrTable_intern(doc->strings, name))
                break;
            ASSERT_LT(i, 70000u);
        }
        const struct {
            const char *sheet;
            const char *want;
        } cases[] = {
            {"p { color: red }", "p w1\n"},
            {"div .new { color: red } .a { color: red }", ".a w10\n"},
            {"p.new { color: red } p#x { color: red } .a em { color: red }", ".a em w11\n"},
            {".new, em, p .a.zz { color: red }", "em w1\n"},
        };
        for (const auto &k : cases) {
            Request *sheet = nullptr;
            ASSERT_EQ(Request_new(ctx(), 0, &sheet), 0);
            std::string text = k.sheet;
            std::u16string wide(text.begin(), text.end());
            EXPECT_EQ(Css_parseStyleSheetText(ctx(), doc, nullptr, sheet, wide.data(), wide.size(),
                                              nullptr, nullptr),
                      0)
                << k.sheet;
            EXPECT_EQ(describeRules(doc, sheet), k.want) << k.sheet;
            Request_release(sheet);
        }
        Edr_Doc_release(doc);
    });
}

// A sheet read from a stream takes the stream's own address (where a
// redirection ended, which its relative URLs resolve against), and the
// address asked for only when the stream has none.
TEST_F(CssCascadeTest, StreamSheetTakesTheStreamsUrl)
{
    char dir[] = "/tmp/vexlan-css-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/read.css";
    FILE *f = fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("p { color: red }", f);
    fclose(f);
    run([&] {
        Edr_Doc *doc = nullptr;
        ASSERT_EQ(Edr_Doc_create(ctx(), &doc, nullptr), 0);
        const std::string fileUrl = "file://" + file;
        const std::string asked = "http://example.com/styles/asked.css";
        const struct {
            bool fromFile;
            bool givenUrl;
            const char *expect; // "file", "asked" or "" (no URL)
        } cases[] = {{true, true, "file"},
                     {true, false, "file"},
                     {false, true, "asked"},
                     {false, false, ""}};
        for (const auto &k : cases) {
            VfsHandle *stream = nullptr;
            if (k.fromFile) {
                Url *url = Url_newFromCstr(fileUrl.c_str());
                ASSERT_NE(url, nullptr);
                uint32_t accepted = 0;
                ASSERT_EQ(Vfs_open(ctx(), url, Vfs_modeRead, &stream, &accepted), 0);
                Url_free(url);
            } else {
                stream = memoryStream("p { color: red }");
            }
            ASSERT_NE(stream, nullptr);
            Request *sheet = nullptr;
            ASSERT_EQ(Request_new(ctx(), 2, &sheet), 0);
            Url *given = k.givenUrl ? Url_newFromCstr(asked.c_str()) : nullptr;
            EXPECT_EQ(Css_parseStyleSheetStream(ctx(), doc, given, stream, sheet, nullptr, nullptr),
                      0);
            EXPECT_EQ(Vfs_close(stream), 0);
            const Url *got = Request_getUrl(sheet);
            std::string text = got ? TakeC(Url_toUtf8(got, UrlPart_all)) : "";
            std::string want = std::string(k.expect) == "file"    ? fileUrl
                               : std::string(k.expect) == "asked" ? asked
                                                                  : "";
            EXPECT_EQ(text, want) << k.fromFile << k.givenUrl;
            Request_release(sheet);
        }
        Edr_Doc_release(doc);
    });
    remove(file.c_str());
    rmdir(dir);
}

} // namespace

namespace {

TEST_F(CssCascadeTest, StyleServicesOfHtmlDocuments)
{
    run([&] {
        Edr_Doc *doc = load("<p>x");
        CssServices s{};
        ASSERT_EQ(Css_getServices(doc, &s), 1);
        EXPECT_EQ(Css_hasServices(doc), 1);
        StyleRule *rule = nullptr;
        ASSERT_EQ(StyleRule_create(&rule), 0);
        std::u16string text = u"color: red; margin: 1px";
        EXPECT_EQ(s.parseDeclarations(ctx(), 2, text.data(), text.size(), rule), 0);
        EXPECT_TRUE(StyleRule_hasNoProps(rule)); // another kind does nothing
        EXPECT_EQ(s.parseDeclarations(ctx(), 1, text.data(), text.size(), rule), 0);
        text = u"font-style: italic";
        EXPECT_EQ(s.parseDeclarations(ctx(), 1, text.data(), text.size(), rule), 0); // replaces
        char16_t *css = s.ruleToText(1, rule);
        ASSERT_NE(css, nullptr);
        EXPECT_TRUE(std::u16string(css) == u"font-style:italic");
        Mem_free(css);
        EXPECT_EQ(s.ruleToText(0, rule), nullptr);
        int changed = 0;
        EXPECT_EQ(s.parseProperty(ctx(), rule, u"margin", 6, u"2px", 3, &changed), 0);
        css = s.propertyToText(rule, u"margin");
        ASSERT_NE(css, nullptr);
        EXPECT_TRUE(std::u16string(css) == u"2px 2px 2px 2px");
        Mem_free(css);
        EXPECT_EQ(s.propertyIdByName(u"border-left-width"), uint32_t(PropId_borderLeftWidth));
        StyleRule_destroy(rule);
        Edr_Doc_release(doc);
        // Documents of other types carry none.
        Edr_Doc *plain = nullptr;
        ASSERT_EQ(Edr_Doc_create(ctx(), &plain, nullptr), 0);
        EXPECT_EQ(Css_getServices(plain, &s), 0);
        EXPECT_EQ(s.ruleToText, nullptr);
        Edr_Doc_release(plain);
    });
}

} // namespace

namespace {

// Uses up stack until less than the declaration reserve is left, then
// parses; -1 when the platform cannot say how much stack is left.
int parseWithLittleStack(EngineContext *ctx, StyleRule *rule, int depth)
{
    volatile char pad[2048];
    pad[0] = char(depth);
    size_t left = Task_stackLeft(ctx, nullptr);
    if (!left)
        return -1;
    if (left < 40 * 1024)
        return Css_parseDeclarationsText(ctx, u"color: red; margin: 1px", 23, rule);
    int result = parseWithLittleStack(ctx, rule, depth + 1);
    return result + (pad[0] == char(depth) ? 0 : 1);
}

TEST_F(CssCascadeTest, LittleStackFailsTheParseAsOutOfMemory)
{
    run([&] {
        StyleRule *rule = nullptr;
        ASSERT_EQ(StyleRule_create(&rule), 0);
        int result = parseWithLittleStack(ctx(), rule, 0);
        if (result < 0) {
            StyleRule_destroy(rule);
            GTEST_SKIP() << "no stack measure";
        }
        EXPECT_EQ(result, 1);
        EXPECT_TRUE(StyleRule_hasNoProps(rule));
        // With room the same text applies.
        EXPECT_EQ(Css_parseDeclarationsText(ctx(), u"color: red; margin: 1px", 23, rule), 0);
        EXPECT_FALSE(StyleRule_hasNoProps(rule));
        StyleRule_destroy(rule);
    });
}

// A chain of imports deeper than the limit stops at the limit.
TEST_F(CssCascadeTest, ImportChainsStopAtTheirDepthLimit)
{
    char dir[] = "/tmp/vexlan-css-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const int sheets = 12;
    for (int i = 0; i < sheets; i++) {
        std::string path = std::string(dir) + "/d" + std::to_string(i) + ".css";
        FILE *f = fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fprintf(f, "@import \"d%d.css\";\nh%d { color: red }\n", i + 1, i % 6 + 1);
        fclose(f);
    }
    run([&] {
        std::string page =
            std::string("<style>@import url(file://") + dir + "/d0.css);</style><p>x</p>";
        Edr_Doc *doc = load(page);
        size_t loaded = 0;
        for (int n : ruleCounts(doc))
            loaded += n == 1;
        EXPECT_EQ(loaded, 8u);
        Edr_Doc_release(doc);
    });
    for (int i = 0; i < sheets; i++)
        remove((std::string(dir) + "/d" + std::to_string(i) + ".css").c_str());
    rmdir(dir);
}

// Sheets that each import the next one several times: every import is
// within the depth limit and none is a cycle, yet the sheets loaded would
// grow exponentially with the nesting. The imports of one sheet load a
// bounded number of sheets in all.
TEST_F(CssCascadeTest, ImportTreesStopAtTheirSheetLimit)
{
    char dir[] = "/tmp/vexlan-css-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const int sheets = 9, repeats = 4;
    for (int i = 0; i < sheets; i++) {
        std::string path = std::string(dir) + "/t" + std::to_string(i) + ".css";
        FILE *f = fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        for (int r = 0; r < repeats; r++)
            fprintf(f, "@import \"t%d.css\";\n", i + 1);
        fprintf(f, "h1 { color: red }\n");
        fclose(f);
    }
    run([&] {
        std::string page =
            std::string("<style>@import url(file://") + dir + "/t0.css);</style><h1>x</h1>";
        Edr_Doc *doc = load(page);
        ASSERT_NE(doc, nullptr);
        size_t loaded = 0;
        for (int n : ruleCounts(doc))
            loaded += n == 1;
        // The first sheets of the tree are there, up to the limit.
        EXPECT_EQ(loaded, size_t(Css_importLimit));
        EXPECT_EQ(colourOf(doc, HtmlEl_H1), kRed);
        Edr_Doc_release(doc);
    });
    for (int i = 0; i < sheets; i++)
        remove((std::string(dir) + "/t" + std::to_string(i) + ".css").c_str());
    rmdir(dir);
}

// Memory that runs out while an import is resolved or loaded fails the
// sheet with 1; a sheet reported read has its import.
TEST_F(CssCascadeTest, RunningOutOfMemoryInAnImportIsReported)
{
    run([&] {
        const std::u16string text = u"@import 'imported.css'; p { color: red }";
        std::string dir = "file://" VEXLAN_FIXTURES "/html/css/";
        bool done = false;
        for (uint64_t n = 1; n < 2000 && !done; n++) {
            Edr_Doc *doc = nullptr;
            ASSERT_EQ(Edr_Doc_create(ctx(), &doc, nullptr), 0);
            Url *base = Url_newFromCstr(dir.c_str());
            ASSERT_NE(base, nullptr);
            Request *sheet = nullptr;
            ASSERT_EQ(Request_new(ctx(), 2, &sheet), 0);
            Mem_failAfter(n);
            int r = Css_parseStyleSheetText(ctx(), doc, base, sheet, text.data(), text.size(),
                                            nullptr, nullptr);
            Mem_failAfter(0);
            if (r == Res_ok) {
                done = true;
                // The imported sheet went to the document.
                std::vector<int> counts = ruleCounts(doc);
                size_t imported = 0;
                for (int c : counts)
                    imported += c > 0;
                EXPECT_EQ(imported, 1u) << n;
            } else {
                EXPECT_EQ(r, int(Res_noMemory)) << n;
            }
            Request_release(sheet);
            Url_free(base);
            Edr_Doc_release(doc);
        }
        EXPECT_TRUE(done);
    });
}

} // namespace
