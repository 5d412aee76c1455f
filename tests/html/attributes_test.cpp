// HTML attributes: the name table, the getters, lengths and font steps,
// and the default rules that loads add once per element type.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/mem/mem.h"
#include "core/style/propids.h"
#include "core/style/stylerule.h"
#include "document/edr/doc.h"
#include "document/style/style.h"
#include "document/style/styleread.h"
#include "html/attributes.h"
#include "html/defaultstyle.h"
#include "html/forms/buttons.h"
#include "html/forms/textfield.h"
#include "html/forms/widget.h"
#include "html/parser.h"
#include "layout/frameset.h"
#include "platform/vfs/vfs.h"
#include "platform/url/url.h"
#include "platform/api/request.h"
#include "tests/html/html_fixture.h"
#include "tests/html/html_forms_fixture.h"
#include "tests/support/heap_fixture.h"

namespace {

// Computes the style of node's path under the document's read lock.
int styleUnderReadLock(Edr_Doc *doc, Edr_Node *node, Edr_Style **set)
{
    Edr_Doc_readLock(doc);
    int err = Edr_Style_computeForPath(doc, node, set);
    Edr_Doc_readUnlock(doc);
    return err;
}

TEST(HtmlAttributes, NameTable)
{
    for (uint32_t i = 1; i < Html_attrCount; i++) {
        std::u16string n;
        for (const char *c = Html_attrRecords[i].name; *c; c++)
            n += char16_t(*c >= 'a' && *c <= 'z' ? *c - 32 : *c);
        EXPECT_EQ(Html_attributeId(n.data(), n.size()), i) << Html_attrRecords[i].name;
        // A name cut short or run on is another name, or none.
        EXPECT_NE(Html_attributeId(n.data(), n.size() - 1), i) << Html_attrRecords[i].name;
        std::u16string longer = n + u"x";
        EXPECT_NE(Html_attributeId(longer.data(), longer.size()), i) << Html_attrRecords[i].name;
    }
    EXPECT_EQ(Html_attributeId(u"col", 3), Html_attributeId(u"colx", 3));
    EXPECT_EQ(Html_attributeId(u"", 0), 0u);
    EXPECT_EQ(Html_attributeId(u"bgcolour", 8), 0u);
    EXPECT_EQ(Html_attributeId(u"None", 4), 0u);
    EXPECT_EQ(Html_attrRecords[HtmlAttr_bgcolor].kind, HtmlAttrKind_colour);
    EXPECT_EQ(Html_attrRecords[HtmlAttr_width].kind, HtmlAttrKind_length);
    EXPECT_EQ(Html_attrRecords[HtmlAttr_title].kind, HtmlAttrKind_text);
    EXPECT_EQ(HtmlAttr_title, 143u);
    EXPECT_EQ(HtmlAttr_label, 71u);
    EXPECT_EQ(HtmlAttr_lang, 72u);
}

TEST(HtmlAttributes, Applicability)
{
    EXPECT_TRUE(Html_attrApplies(HtmlAttr_bgcolor, HtmlEl_Td));
    EXPECT_FALSE(Html_attrApplies(HtmlAttr_bgcolor, HtmlEl_P));
    EXPECT_TRUE(Html_attrApplies(HtmlAttr_align, HtmlEl_H6));
    EXPECT_FALSE(Html_attrApplies(HtmlAttr_align, HtmlEl_Span));
    EXPECT_FALSE(Html_attrApplies(HtmlAttr_align, Html_elementCount + 1));
    EXPECT_FALSE(Html_attrApplies(Html_attrCount, HtmlEl_P));
}

// A tag and its attribute spans, built from name/value pairs.
struct Tag {
    std::u16string text = u"<x";
    std::vector<HtmlTagSpan> spans{HtmlTagSpan{1, 1, -1, 0}};
    Tag &add(const char16_t *name, const char16_t *value)
    {
        text += u" ";
        HtmlTagSpan s{int32_t(text.size()), uint32_t(std::u16string(name).size()), -1, 0};
        text += name;
        if (value) {
            text += u"=";
            s.valueStart = int32_t(text.size());
            s.valueLength = uint32_t(std::u16string(value).size());
            text += value;
        }
        spans.push_back(s);
        return *this;
    }
    std::u16string get(uint32_t attr, bool *found = nullptr)
    {
        size_t n = 0;
        const char16_t *v =
            Html_getAttrTrimmed(text.data(), spans.data(), uint32_t(spans.size() - 1), attr, &n);
        if (found)
            *found = v != nullptr;
        return v ? std::u16string(v, n) : u"";
    }
};

TEST(HtmlAttributes, Getters)
{
    Tag t;
    t.add(u"CHECKED", nullptr)
        .add(u"nowrap", u"")
        .add(u"Width", u" 12 ")
        .add(u"width", u"99")
        .add(u"alt", nullptr);
    EXPECT_EQ(t.get(HtmlAttr_checked), u"checked"); // a boolean answers its own name
    EXPECT_EQ(t.get(HtmlAttr_nowrap), u"nowrap");
    EXPECT_EQ(t.get(HtmlAttr_width), u"12"); // the first occurrence counts
    bool found = false;
    EXPECT_EQ(t.get(HtmlAttr_alt, &found), u"");
    EXPECT_TRUE(found);
    t.get(HtmlAttr_title, &found);
    EXPECT_FALSE(found);
}

TEST(HtmlAttributes, Lengths)
{
    struct Case {
        const char16_t *text;
        uint16_t type;
        int32_t value;
    } cases[] = {
        {u"96", 2, 65536},
        {u" 96px", 2, 65536},
        {u"72pt", 2, 65536},
        {u"6pc", 2, 65536},
        {u"1in", 2, 65536},
        {u"1cm", 2, 25801},    // exact, not half an inch
        {u"2.54cm", 2, 65528}, // two fraction digits scale by 655
        {u"25.4mm", 2, 65536},
        {u"10mm", 2, 25801},
        {u"1.5em", 3, 98306}, // one digit scales by 6554
        {u"2ex", 3, 65536},   // an ex is half an em
        {u"1.5ex", 3, 49153},
        {u"50%", 7, 50 << 16},
        {u"-96", 2, -65536},
        {u"+96", 2, 65536},
        {u"1.25 in", 2, 81911},
        {u"1.0000cm", 2, 25801},
        {u"99999", 2, (32767 << 16) / 96},
    };
    for (const Case &c : cases) {
        std::u16string t = c.text;
        HtmlLength len{};
        ASSERT_EQ(Html_parseLength(t.data(), t.size(), &len), 1) << std::string(t.begin(), t.end());
        EXPECT_EQ(len.type, c.type) << std::string(t.begin(), t.end());
        EXPECT_EQ(len.value, c.value) << std::string(t.begin(), t.end());
    }
    for (const char16_t *bad : {u"", u"px", u"-", u"border", u".x"}) {
        std::u16string t = bad;
        HtmlLength len{};
        EXPECT_EQ(Html_parseLength(t.data(), t.size(), &len), 0) << std::string(t.begin(), t.end());
    }
}

TEST(HtmlAttributes, FontStepsAndPixels)
{
    struct Case {
        const char16_t *text;
        int32_t pixels;
    } cases[] = {
        {u"1", 10},  {u"3", 16},  {u"7", 48},  {u"9", 48},   {u"0", 10},  {u"+1", 18},
        {u"+4", 48}, {u"-1", 13}, {u"-5", 10}, {u"2.5", 16}, {u"+0", 16},
    };
    for (const Case &c : cases) {
        std::u16string t = c.text;
        int32_t inches = 0;
        ASSERT_EQ(Html_parseFontStep(t.data(), t.size(), &inches), 1);
        EXPECT_EQ(inches, c.pixels * 65536 / 96) << std::string(t.begin(), t.end());
    }
    int32_t inches = 0;
    EXPECT_EQ(Html_parseFontStep(u"big", 3, &inches), 0);
    EXPECT_EQ(Html_getAttrInches(u"96", 2), 65536);
    EXPECT_EQ(Html_getAttrInches(u"32768", 5), -1);
    EXPECT_EQ(Html_getAttrInches(u"1x", 2), -1);
    EXPECT_EQ(Html_getAttrInches(u"", 0), -1);
}

// The rules of a loaded document's own request whose first key is key.
int rulesWithKey(Edr_Doc *doc, uint32_t key)
{
    int count = 0;
    Request *r = nullptr;
    EXPECT_EQ(Edr_Doc_getRequest(doc, nullptr, &r), 0);
    while (r) {
        Request_lock(r);
        for (StyleRule *rule = Request_firstItem(r); rule; rule = Request_nextItem(r, rule))
            if (StyleRule_firstKey(rule) == key)
                count++;
        Request_unlock(r);
        Request *next = nullptr;
        EXPECT_EQ(Edr_Doc_getRequest(doc, r, &next), 0);
        Request_release(r);
        r = next;
    }
    return count;
}

using HtmlDefaultStyleTest = HtmlFixture;

TEST_F(HtmlDefaultStyleTest, OneRulePerElementType)
{
    run([&] {
        Edr_Doc *doc = load("<p>a<p>b<b>c</b><b>d</b><input><select></select><span>e</span>");
        EXPECT_EQ(rulesWithKey(doc, HtmlEl_P), 1);
        EXPECT_EQ(rulesWithKey(doc, HtmlEl_B), 1);
        EXPECT_EQ(rulesWithKey(doc, HtmlEl_Input), 1);
        EXPECT_EQ(rulesWithKey(doc, HtmlEl_Select), 1);
        EXPECT_EQ(rulesWithKey(doc, HtmlEl_Okalawidget), 1); // shared by the controls
        EXPECT_EQ(rulesWithKey(doc, HtmlEl_Okalasection), 1);
        EXPECT_EQ(rulesWithKey(doc, HtmlEl_Span), 0); // no default style
        EXPECT_EQ(rulesWithKey(doc, HtmlEl_A), 2);    // link and visited colours
        Edr_Doc_release(doc);
    });
}

// The document remembers which default rules its loads added: a later
// load into it, such as a replacement of a group's content, adds only the
// rules of element types the document has not met yet.
TEST_F(HtmlDefaultStyleTest, LaterLoadsIntoTheDocumentAddOnlyNewDefaultRules)
{
    run([&] {
        Edr_Doc *doc = nullptr;
        Edr_Node *root = nullptr;
        ASSERT_EQ(Edr_Doc_create(ctx(), &doc, &root), 0);
        ASSERT_EQ(Edr_Doc_setHandler(doc, &desc), 0);
        ASSERT_EQ(Edr_Doc_setMode348(doc, Html_modeQuirks), 0);
        VfsHandle *stream = memoryStream("<p>a<b>b</b>");
        ASSERT_NE(stream, nullptr);
        ASSERT_EQ(Html_loadDocument(ctx(), doc, stream, root, 0, nullptr), 0);
        EXPECT_EQ(Vfs_close(stream), 0);
        Edr_Node *div = nullptr;
        ASSERT_EQ(Edr_Node_createGroup(doc, root, Edr_Insert_lastChild, HtmlEl_Div, &div), 0);
        const std::u16string text = u"<p>x<b>y</b><i>z</i>";
        for (int round = 0; round < 2; round++)
            ASSERT_EQ(
                Html_replaceContent(ctx(), &desc, doc, div, text.data(), uint32_t(text.size())), 0);
        EXPECT_EQ(rulesWithKey(doc, HtmlEl_P), 1);
        EXPECT_EQ(rulesWithKey(doc, HtmlEl_B), 1);
        EXPECT_EQ(rulesWithKey(doc, HtmlEl_I), 1); // first met by the first replacement
        Edr_Node_release(doc, div);
        Html_closeDocument(doc);
        ASSERT_EQ(Edr_Doc_setHandler(doc, nullptr), 0);
        Edr_Doc_release(doc);
    });
}

using HtmlDefaultRecordTest = LeakCheckedHeapTest<>;

TEST_F(HtmlDefaultRecordTest, RecordsAreValid)
{
    StyleRule *rule = nullptr;
    ASSERT_EQ(StyleRule_create(&rule), 0);
    for (uint32_t i = 0; i < Html_defaultPropCount; i++)
        EXPECT_EQ(Html_addDefaultProp(i, rule), 0) << i;
    EXPECT_EQ(Html_addDefaultProp(Html_defaultPropCount, rule), int(Html_errBadDefaultProp));
    // A second value of an id already in the rule is not added.
    StylePropItem *first = StyleRule_findProp(rule, PropId_marginTop);
    ASSERT_NE(first, nullptr);
    int margins = 0;
    for (StylePropItem *p = StyleRule_firstProp(rule); p; p = p->next)
        margins += p->value.id == PropId_marginTop;
    EXPECT_EQ(margins, 1);
    StyleRule_destroy(rule);
    for (uint32_t id = 0; id <= Html_elementCount; id++) {
        EXPECT_EQ(Html_defaultRows[id][0], id);
        bool ended = false;
        for (uint32_t b = 1; b < Html_defaultRowBytes && !ended; b++) {
            ended = Html_defaultRows[id][b] == 0xFF;
            if (!ended) {
                EXPECT_LT(Html_defaultRows[id][b], Html_defaultPropCount) << id;
            }
        }
        EXPECT_TRUE(ended) << id;
    }
}

} // namespace

namespace {

TEST(HtmlAttributes, CleanCharsetName)
{
    struct Case {
        const char16_t *in;
        const char16_t *out;
    } cases[] = {
        {u"windows-1251", u"windows-1251"},
        {u"  \"x-euc-jp", u"\"x-euc-jp"}, // a quote is printable
        {u"X-SJIS", u"SJIS"},
        {u"iso-8859-1-1987", u"iso-8859-1"},
        {u"koi8-r; more", u"koi8-r;"},
        {u"\tutf-8 x", u"utf-8"},
        {u"", u""},
    };
    for (const Case &c : cases) {
        std::u16string in = c.in;
        char16_t out[16];
        size_t n = Html_cleanCharsetName(in.data(), in.size(), out, 16);
        EXPECT_EQ(std::u16string(out, n), c.out) << std::string(in.begin(), in.end());
    }
    // The copy is cut to the room given.
    char16_t small[4];
    EXPECT_EQ(Html_cleanCharsetName(u"windows", 7, small, 4), 3u);
    EXPECT_EQ(std::u16string(small), u"win");
}

} // namespace

namespace {

using HtmlAttrPropTest = LeakCheckedHeapTest<>;

TEST_F(HtmlAttrPropTest, ValueTableAndNames)
{
    EXPECT_EQ(Html_valueId(u"0", 1), 21u);
    EXPECT_EQ(Html_valueId(u"YES", 3), 66u);
    EXPECT_EQ(Html_valueId(u"Left", 4), 44u);
    EXPECT_EQ(Html_valueId(u"sideways", 8), 0u);
    EXPECT_STREQ(Html_attrName(HtmlAttr_title), "title");
    EXPECT_STREQ(Html_attrName(0), "None");
    EXPECT_EQ(Html_attrName(Html_attrCount), nullptr);
    // Keyword values name themselves through the value table; numbers and
    // texts through their text form; other keywords have none.
    struct Case {
        Prop value;
        const char16_t *text;
    } cases[] = {
        {{HtmlAttr_valign, 47, 0, 0, 0}, u"middle"},
        {{HtmlAttr_align, 44, 0, 0, 0}, u"left"},
        {{HtmlAttr_span, PropType_int, 0, 3, 0}, u"3"},
        {{HtmlAttr_title, PropType_ustr, 0, reinterpret_cast<uintptr_t>(u"hi"), 2}, u"hi"},
        {{HtmlAttr_align, 67, 0, 0, 0}, nullptr},
    };
    for (const Case &c : cases) {
        char16_t *t = Html_attributeText(&c.value);
        if (!c.text) {
            EXPECT_EQ(t, nullptr);
            continue;
        }
        ASSERT_NE(t, nullptr) << c.value.id << " " << c.value.type;
        EXPECT_EQ(std::u16string(t), c.text);
        Mem_free(t);
    }
}

TEST(HtmlAttributes, NumbersAndPresence)
{
    Tag t;
    t.add(u"span", u" 12 ")
        .add(u"rowspan", u"65536")
        .add(u"colspan", u"4294967295")
        .add(u"start", u"-1")
        .add(u"tabindex", u"")
        .add(u"checked", nullptr)
        .add(u"char", u"x");
    const uint32_t n = uint32_t(t.spans.size() - 1);
    uint32_t x = 0;
    EXPECT_EQ(Html_getAttrU16(t.text.data(), t.spans.data(), n, HtmlAttr_span, &x), 1);
    EXPECT_EQ(x, 12u);
    EXPECT_EQ(Html_getAttrU16(t.text.data(), t.spans.data(), n, HtmlAttr_rowspan, &x), 0);
    EXPECT_EQ(Html_getAttrUint(t.text.data(), t.spans.data(), n, HtmlAttr_rowspan, &x), 1);
    EXPECT_EQ(x, 65536u);
    EXPECT_EQ(Html_getAttrUint(t.text.data(), t.spans.data(), n, HtmlAttr_colspan, &x), 1);
    EXPECT_EQ(x, 4294967295u);
    EXPECT_EQ(Html_getAttrUint(t.text.data(), t.spans.data(), n, HtmlAttr_start, &x), 0);
    EXPECT_EQ(Html_getAttrUint(t.text.data(), t.spans.data(), n, HtmlAttr_tabindex, &x), 0);
    EXPECT_EQ(Html_getAttrUint(t.text.data(), t.spans.data(), n, HtmlAttr_width, &x), 0);
    EXPECT_EQ(Html_attrPresent(t.text.data(), t.spans.data(), n, HtmlAttr_checked), 1);
    EXPECT_EQ(Html_attrPresent(t.text.data(), t.spans.data(), n, HtmlAttr_tabindex), 0);
    EXPECT_EQ(Html_attrPresent(t.text.data(), t.spans.data(), n, HtmlAttr_width), 0);
}

TEST_F(HtmlAttrPropTest, StoredByValueKind)
{
    Tag t;
    t.add(u"width", u"50%")
        .add(u"valign", u"Middle")
        .add(u"scope", u"row")
        .add(u"bgcolor", u"red")
        .add(u"span", u"3")
        .add(u"start", u"70000")
        .add(u"href", u"a.html")
        .add(u"title", u" T ")
        .add(u"lang", u"")
        .add(u"dynsrc", u"x");
    const uint32_t n = uint32_t(t.spans.size() - 1);
    StyleRule *list = nullptr;
    ASSERT_EQ(StyleRule_create(&list), 0);
    for (uint32_t attr = 1; attr < Html_attrCount; attr++)
        ASSERT_EQ(Html_setAttrProp(list, t.text.data(), t.spans.data(), n, attr), 0);
    struct Want {
        uint32_t attr;
        uint16_t type;
        const char16_t *text;
    } wants[] = {
        {HtmlAttr_width, PropType_percent, u"50.00%"},   {HtmlAttr_valign, 47, u"middle"},
        {HtmlAttr_scope, PropType_ustr, u"row"}, // not in the value table: kept as text
        {HtmlAttr_bgcolor, PropType_colour, u"#ff0000"}, {HtmlAttr_span, PropType_int, u"3"},
        {HtmlAttr_href, PropType_ustr, u"a.html"},       {HtmlAttr_title, PropType_ustr, u"T"},
    };
    for (const Want &w : wants) {
        StylePropItem *item = StyleRule_findProp(list, w.attr);
        ASSERT_NE(item, nullptr) << w.attr;
        EXPECT_EQ(item->value.type, w.type) << w.attr;
        char16_t *text = Html_attributeText(&item->value);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::u16string(text), w.text);
        Mem_free(text);
    }
    EXPECT_EQ(StyleRule_findProp(list, HtmlAttr_start), nullptr);  // above 65535
    EXPECT_EQ(StyleRule_findProp(list, HtmlAttr_lang), nullptr);   // empty
    EXPECT_EQ(StyleRule_findProp(list, HtmlAttr_dynsrc), nullptr); // no value kind
    StyleRule_destroy(list);
}

TEST_F(HtmlAttrPropTest, CleanUrlText)
{
    struct Case {
        const char16_t *in;
        int shiftJis;
        const char16_t *out;
    } cases[] = {
        {u"a\tb\nc\rd", 0, u"abcd"},
        {u"dir\\file.html", 0, u"dir/file.html"},
        {u"x\u00a5y\u2035", 0, u"x\u00a5y\u2035"},
        {u"x\u00a5y\u2035", 1, u"x\\\u00a5y~\u2035"},
        {u"", 0, u""},
    };
    for (const Case &c : cases) {
        size_t n = 0;
        char16_t *out = Html_cleanUrlText(c.in, std::u16string(c.in).size(), c.shiftJis, &n);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(std::u16string(out, n), c.out);
        EXPECT_EQ(out[n], 0);
        Mem_free(out);
    }
}

using HtmlAttrNodeTest = HtmlFixture;

// The first group with element id under node, depth first.
Edr_Node *findElement(Edr_Node *node, uint32_t element)
{
    for (Edr_Node *c = Edr_Node_firstChild(node); c; c = Edr_Node_nextSibling(c)) {
        if (Edr_Node_type(c) == Edr_NodeType_group && Edr_Node_group(c)->element == element)
            return c;
        if (Edr_Node_type(c) == Edr_NodeType_group)
            if (Edr_Node *found = findElement(c, element))
                return found;
    }
    return nullptr;
}

std::u16string attributeOf(Edr_Doc *doc, Edr_Node *node, const char16_t *name)
{
    char16_t *text = nullptr;
    EXPECT_EQ(Edr_Node_getAttribute(doc, node, name, uint32_t(std::u16string(name).size()), &text),
              0);
    std::u16string out = text ? text : u"(none)";
    Mem_free(text);
    return out;
}

TEST_F(HtmlAttrNodeTest, NodeSettings)
{
    run([&] {
        Edr_Doc *doc = load("<p class='b a' id=top title='Top para' lang=en dir=rtl "
                            "tabindex=7>x</p><a tabindex=7>z</a>"
                            "<img alt='  two\n words ' name=pic><bdo dir=ltr>y</bdo>");
        // Nodes of the tree are read through a reference of their own.
        Edr_Node *p = findElement(Edr_Doc_root(doc), HtmlEl_P);
        Edr_Node *img = findElement(Edr_Doc_root(doc), HtmlEl_Img);
        ASSERT_NE(p, nullptr);
        ASSERT_NE(img, nullptr);
        Edr_Doc_readLock(doc);
        EXPECT_EQ(Edr_Node_addRefLocked(doc, p), 0);
        EXPECT_EQ(Edr_Node_addRefLocked(doc, img), 0);
        Edr_Doc_readUnlock(doc);
        EXPECT_EQ(attributeOf(doc, p, u"title"), u"Top para");
        EXPECT_EQ(attributeOf(doc, p, u"LANG"), u"en");
        EXPECT_EQ(attributeOf(doc, p, u"summary"), u"(none)");
        char16_t *text = nullptr;
        ASSERT_EQ(Edr_Node_getClassNames(doc, p, &text), 0);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::u16string(text), u"b a");
        Mem_free(text);
        ASSERT_EQ(Edr_Node_getIdText(doc, p, &text), 0);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::u16string(text), u"top");
        Mem_free(text);
        EXPECT_EQ(Edr_Node_group(p)->ext->tabIndex, 0); // not on p
        Edr_Node *a = findElement(Edr_Doc_root(doc), HtmlEl_A);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(Edr_Node_group(a)->ext->tabIndex, 7);
        EXPECT_EQ(attributeOf(doc, img, u"alt"), u"two words");
        EXPECT_EQ(attributeOf(doc, img, u"name"), u"pic");
        Edr_Node_release(doc, p);
        Edr_Node_release(doc, img);
        Edr_Doc_release(doc);
    });
}

} // namespace

namespace {

std::string urlOf(Edr_Doc *doc, Edr_Node *node)
{
    Url *url = nullptr;
    EXPECT_EQ(Edr_Node_getUrl(doc, node, &url), 0);
    char *text = url ? Url_toUtf8(url, UrlPart_all) : nullptr;
    std::string out = text ? text : "(none)";
    Mem_free(text);
    Url_free(url);
    return out;
}

TEST_F(HtmlAttrNodeTest, LinkTargets)
{
    run([&] {
        // Latin-1 page: the e with acute accent goes out as %E9; a
        // backslash becomes '/', line breaks inside the value vanish.
        Edr_Doc *doc = load("<a href='dir\\x\xe9\n.html'>x</a><form action='go'></form><p>y</p>");
        Edr_Node *a = findElement(Edr_Doc_root(doc), HtmlEl_A);
        Edr_Node *form = findElement(Edr_Doc_root(doc), HtmlEl_Form);
        Edr_Node *p = findElement(Edr_Doc_root(doc), HtmlEl_P);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(form, nullptr);
        Edr_Doc_readLock(doc);
        EXPECT_EQ(Edr_Node_addRefLocked(doc, a), 0);
        EXPECT_EQ(Edr_Node_addRefLocked(doc, form), 0);
        EXPECT_EQ(Edr_Node_addRefLocked(doc, p), 0);
        Edr_Doc_readUnlock(doc);
        std::string url = urlOf(doc, a);
        EXPECT_NE(url.find("dir/x%E9.html"), std::string::npos) << url;
        EXPECT_NE(urlOf(doc, form).find("go"), std::string::npos);
        EXPECT_EQ(urlOf(doc, p), "(none)");
        Edr_Node_release(doc, a);
        Edr_Node_release(doc, form);
        Edr_Node_release(doc, p);
        Edr_Doc_release(doc);
    });
}

} // namespace

namespace {

// "language" keeps only the script languages it recognises; any other
// value leaves no attribute behind.
TEST_F(HtmlAttrNodeTest, ScriptLanguagesAreKeptOnlyWhenRecognised)
{
    const struct {
        const char *value;
        const char16_t *kept;
    } cases[] = {
        {"javascript", u"javascript"},
        {"JavaScript1.3", u"JavaScript1.3"},
        {"javascript2.0", u"javascript2.0"},
        {"JScript", u"JScript"},
        {"ecmascript", u"ecmascript"},
        {"pssl", u"pssl"},
        {"javascript1.6", u"(none)"},
        {"vbscript", u"(none)"},
        {"java", u"(none)"},
        {"", u"(none)"},
    };
    run([&] {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.value);
            Edr_Doc *doc =
                load((std::string("<script language='") + c.value + "'></script>").c_str());
            Edr_Node *script = findElement(Edr_Doc_root(doc), HtmlEl_Script);
            ASSERT_NE(script, nullptr);
            // The attribute properties of the node (list 0) hold it.
            Edr_Doc_readLock(doc);
            const Edr_Group *g = Edr_Node_group(script);
            StyleRule *list = g && g->ext ? g->ext->props[0] : nullptr;
            StylePropItem *item = list ? StyleRule_findProp(list, HtmlAttr_language) : nullptr;
            char16_t *text = item ? Html_attributeText(&item->value) : nullptr;
            Edr_Doc_readUnlock(doc);
            EXPECT_EQ(std::u16string(text ? text : u"(none)"), c.kept);
            Mem_free(text);
            Edr_Doc_release(doc);
        }
    });
}

// meta http-equiv "content-script-type" gives the parser the type table's
// id of the MIME type its content names; other metas leave it alone.
TEST_F(HtmlAttrNodeTest, ContentScriptTypeSetsTheParsersScriptType)
{
    const struct {
        const char16_t *equiv;
        const char16_t *content;
        uint32_t type;
    } cases[] = {
        {u"content-script-type", u"text/javascript", 12},
        {u"Content-Script-Type", u"application/x-javascript", 12},
        {u"content-script-type", u"text/jscript", 13},
        {u"content-script-type", u" TEXT/ECMAScript ; version=1", 14},
        {u"content-script-type", u"'text/vbscript'", 15},
        {u"content-script-type", u"text/unknown", Mime_idDefault},
        {u"content-script-type", u"  ", 0},
        {u"content-style-type", u"text/javascript", 0},
    };
    run([&] {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.content, c.content + std::u16string(c.content).size()));
            Edr_Doc *doc = nullptr;
            Edr_Node *root = nullptr;
            ASSERT_EQ(Edr_Doc_create(ctx(), &doc, &root), 0);
            HtmlParser p;
            ASSERT_EQ(Html_parserInit(ctx(), &p, doc), 0);
            ASSERT_EQ(Edr_Node_acquire(doc, root, &p.current), 0);
            Tag t;
            t.text = u"<meta";
            t.spans[0] = HtmlTagSpan{1, 4, -1, 0};
            t.add(u"http-equiv", c.equiv).add(u"content", c.content);
            EXPECT_EQ(Html_handleTag(ctx(), &p, t.spans.data(), uint32_t(t.spans.size() - 1),
                                     HtmlEl_Meta, t.text.data(), t.text.size()),
                      0);
            EXPECT_EQ(p.scriptType, c.type);
            EXPECT_EQ(Html_parserFinish(ctx(), &p, 1), 0);
            Edr_Doc_release(doc);
        }
    });
}

// scrolling="no" on a frame turns that frame's scroll bars off in the frame
// set; other values, and the attribute on other elements, leave them on.
TEST_F(HtmlAttrNodeTest, ScrollingNoTurnsAFramesScrollBarsOff)
{
    const struct {
        const char16_t *value;
        int32_t scrollBars;
    } cases[] = {{u"no", 0}, {u"NO", 0}, {u"yes", 1}, {u"auto", 1}, {u"", 1}};
    run([&] {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.value, c.value + std::u16string(c.value).size()));
            Edr_Doc *doc = nullptr;
            Edr_Node *root = nullptr;
            ASSERT_EQ(Edr_Doc_create(ctx(), &doc, &root), 0);
            HtmlParser p;
            ASSERT_EQ(Html_parserInit(ctx(), &p, doc), 0);
            ASSERT_EQ(FrameState_create(nullptr, &p.layout), 0);
            ASSERT_EQ(Edr_Node_acquire(doc, root, &p.current), 0);
            EXPECT_EQ(Html_handleTag(ctx(), &p, nullptr, 0, HtmlEl_Frameset, nullptr, 0), 0);
            Tag t;
            t.text = u"<frame";
            t.spans[0] = HtmlTagSpan{1, 5, -1, 0};
            t.add(u"scrolling", c.value);
            EXPECT_EQ(Html_handleTag(ctx(), &p, t.spans.data(), uint32_t(t.spans.size() - 1),
                                     HtmlEl_Frame, t.text.data(), t.text.size()),
                      0);
            FrameRec *frame = p.layout->current;
            ASSERT_NE(frame, nullptr);
            EXPECT_EQ(frame->scrollBars, c.scrollBars);
            EXPECT_EQ(Html_parserFinish(ctx(), &p, 1), 0);
            FrameState_free(&p.layout, doc);
            Edr_Doc_release(doc);
        }
    });
}

TEST_F(HtmlAttrNodeTest, EventAttributesAreKeptAsRecords)
{
    run([&] {
        Edr_Doc *doc =
            load("<p onclick='go()' onMouseOver=\"hi(1)\" onsubmit='no'>x</p><br onclick='no'>");
        Edr_Node *p = findElement(Edr_Doc_root(doc), HtmlEl_P);
        Edr_Node *br = findElement(Edr_Doc_root(doc), HtmlEl_Br);
        ASSERT_NE(p, nullptr);
        ASSERT_NE(br, nullptr);
        Edr_Doc_readLock(doc);
        EXPECT_EQ(Edr_Node_addRefLocked(doc, p), 0);
        EXPECT_EQ(Edr_Node_addRefLocked(doc, br), 0);
        Edr_Doc_readUnlock(doc);
        char16_t *text = Edr_Node_recordsToText(doc, p);
        ASSERT_NE(text, nullptr);
        std::u16string records(text);
        Mem_free(text);
        EXPECT_TRUE(records == u" onclick=\"go()\" onmouseover=\"hi(1)\"")
            << std::string(records.begin(), records.end());
        text = Edr_Node_recordsToText(doc, br); // not an attribute of br
        EXPECT_TRUE(!text || !text[0]);
        Mem_free(text);
        Edr_Node_release(doc, p);
        Edr_Node_release(doc, br);
        Edr_Doc_release(doc);
    });
}

} // namespace

namespace {

TEST_F(HtmlAttrNodeTest, ASecondBodyTagMergesIntoTheFirst)
{
    run([&] {
        Edr_Doc *doc =
            load("<body bgcolor=red title=first class=a><p>x</p><body class=b lang=en text=blue>");
        Edr_Node *body = findElement(Edr_Doc_root(doc), HtmlEl_Body);
        ASSERT_NE(body, nullptr);
        Edr_Doc_readLock(doc);
        EXPECT_EQ(Edr_Node_addRefLocked(doc, body), 0);
        Edr_Doc_readUnlock(doc);
        EXPECT_EQ(attributeOf(doc, body, u"title"), u"first");
        EXPECT_EQ(attributeOf(doc, body, u"lang"), u"en");
        uint32_t *ids = nullptr;
        uint32_t count = 0;
        ASSERT_EQ(Edr_Node_copyIdList(doc, body, &ids, &count), 0);
        // Both tags' attribute rules and both class names (the list ends
        // with a 0).
        EXPECT_EQ(count, 5u);
        Mem_free(ids);
        char16_t *classes = nullptr;
        ASSERT_EQ(Edr_Node_getClassNames(doc, body, &classes), 0);
        ASSERT_NE(classes, nullptr);
        std::u16string names(classes);
        Mem_free(classes);
        EXPECT_NE(names.find(u"a"), std::u16string::npos);
        EXPECT_NE(names.find(u"b"), std::u16string::npos);
        Edr_Node_release(doc, body);
        Edr_Doc_release(doc);
    });
}

// A second tag's long class list merged into the first's: the keys the
// first tag gave are put in with one write, not one copy of the list per
// key, so the allocations stay near those of one tag with both lists.
TEST_F(HtmlAttrNodeTest, ALongClassListMergesInFewAllocations)
{
    run([&] {
        const int n = 3000;
        std::string first, second;
        for (int i = 0; i < n; i++) {
            first += " a" + std::to_string(i);
            second += " b" + std::to_string(i);
        }
        auto attempts = [&](const std::string &page, uint32_t *keys) {
            const uint64_t budget = uint64_t(1) << 40;
            Mem_failAfter(budget);
            Edr_Doc *doc = load(page);
            const uint64_t used = budget - Mem_failPending();
            Mem_failAfter(0);
            Edr_Node *body = doc ? findElement(Edr_Doc_root(doc), HtmlEl_Body) : nullptr;
            uint32_t *ids = nullptr;
            *keys = 0;
            EXPECT_NE(body, nullptr);
            if (body) {
                Edr_Doc_readLock(doc);
                EXPECT_EQ(Edr_Node_addRefLocked(doc, body), 0);
                Edr_Doc_readUnlock(doc);
                EXPECT_EQ(Edr_Node_copyIdList(doc, body, &ids, keys), 0);
                // In order, as the style matching looks keys up.
                EXPECT_TRUE(ids && std::is_sorted(ids, ids + *keys - 1));
                Mem_free(ids);
                Edr_Node_release(doc, body);
            }
            if (doc)
                Edr_Doc_release(doc);
            return used;
        };
        uint32_t mergedKeys = 0, oneKeys = 0;
        uint64_t merged = attempts(
            "<body class='" + first + "'><p>x</p><body class='" + second + "'>", &mergedKeys);
        uint64_t one = attempts("<body><p>x</p><body class='" + first + second + "'>", &oneKeys);
        EXPECT_EQ(mergedKeys, oneKeys);
        EXPECT_EQ(mergedKeys, uint32_t(2 * n + 1));
        EXPECT_LT(merged, one + n / 4) << merged << " " << one;
    });
}

} // namespace

namespace {

// Every group with element id under node, depth first.
void collectElements(Edr_Node *node, uint32_t element, std::vector<Edr_Node *> *out)
{
    for (Edr_Node *c = Edr_Node_firstChild(node); c; c = Edr_Node_nextSibling(c)) {
        if (Edr_Node_type(c) != Edr_NodeType_group)
            continue;
        if (Edr_Node_group(c)->element == element)
            out->push_back(c);
        collectElements(c, element, out);
    }
}

// Every form-control group (inputs and buttons) under node, in document
// order.
void collectControls(Edr_Node *node, std::vector<Edr_Node *> *out)
{
    for (Edr_Node *c = Edr_Node_firstChild(node); c; c = Edr_Node_nextSibling(c)) {
        if (Edr_Node_type(c) != Edr_NodeType_group)
            continue;
        uint32_t e = Edr_Node_group(c)->element;
        if (e == HtmlEl_Input || e == HtmlEl_Button)
            out->push_back(c);
        collectControls(c, out);
    }
}

// An input's height attribute gives its control that height, whatever the
// control's kind; a percentage or a value that does not parse leaves the
// control as it was made.
using HtmlAttrControlTest = HtmlFormsFixture;

TEST_F(HtmlAttrControlTest, InputHeightSizesTheControl)
{
    run([&] {
        Edr_Doc *doc = load("<form><input type=text height=48><input type=image height='24px'>"
                            "<input type=checkbox height=50%><input type=text height=x>"
                            "</form>");
        std::vector<Edr_Node *> inputs;
        collectElements(Edr_Doc_root(doc), HtmlEl_Input, &inputs);
        ASSERT_EQ(inputs.size(), 4u);
        // A check box is made 10 points square at init, a text field an
        // inch high.
        const int32_t heights[4] = {48 * 65536 / 96, 24 * 65536 / 96, 9102, 0x10000};
        for (size_t i = 0; i < inputs.size(); i++) {
            SCOPED_TRACE(i);
            auto *w = static_cast<FormWidget *>(Edr_Node_group(inputs[i])->subtypeValue);
            ASSERT_NE(w, nullptr);
            EXPECT_EQ(w->rect[3] - w->rect[1], heights[i]);
        }
        Edr_Doc_release(doc);
    });
}

// A form control is finished when its element ends: a button element's
// label, gathered from its text, shows on one line without the source's
// line breaks and indentation, and a button or a select is sized for what
// its content put in it.
TEST_F(HtmlAttrControlTest, ControlsAreFinishedWhenTheirElementEnds)
{
    run([&] {
        Edr_Doc *doc = load("<form><button>\n   Send\t  it\r\n </button><button>Go</button>"
                            "<button> </button><select><option>x</select>"
                            "<select><option>x<option>a much longer option</select></form>");
        std::vector<Edr_Node *> buttons, selects;
        collectElements(Edr_Doc_root(doc), HtmlEl_Button, &buttons);
        collectElements(Edr_Doc_root(doc), HtmlEl_Select, &selects);
        ASSERT_EQ(buttons.size(), 3u);
        ASSERT_EQ(selects.size(), 2u);
        auto widget = [](Edr_Node *n) {
            return static_cast<FormWidget *>(Edr_Node_group(n)->subtypeValue);
        };
        auto width = [](const FormWidget *w) { return w->rect[2] - w->rect[0]; };
        FormWidget *send = widget(buttons[0]), *go = widget(buttons[1]),
                   *blank = widget(buttons[2]);
        ASSERT_NE(send, nullptr);
        ASSERT_NE(go, nullptr);
        ASSERT_NE(blank, nullptr);
        ASSERT_NE(send->label, nullptr);
        EXPECT_EQ(std::u16string(send->label), u"Send it");
        char16_t *shown = nullptr;
        ASSERT_EQ(Form_labelGetText(Form_buttonGetLabel(send), &shown), 0);
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(std::u16string(shown), u"Send it");
        Mem_free(shown);
        EXPECT_EQ(std::u16string(go->label), u"Go");
        EXPECT_TRUE(!blank->label || !blank->label[0]);
        // Each button is as wide as its own label.
        EXPECT_GT(width(send), width(go));
        FormWidget *shortList = widget(selects[0]), *longList = widget(selects[1]);
        ASSERT_NE(shortList, nullptr);
        ASSERT_NE(longList, nullptr);
        EXPECT_GT(width(longList), width(shortList));
        Edr_Doc_release(doc);
    });
}

// A button's and an option's labels are their text gathered over every
// run of it (split by tags inside them), also when the page ends with the
// control still open.
TEST_F(HtmlAttrControlTest, LabelsGatherTheTextOfEveryRun)
{
    const struct {
        const char *page;
        uint32_t element;
        std::vector<std::u16string> labels;
    } cases[] = {
        {"<form><button>a<i>b</i> c</button><button>open<b>end",
         HtmlEl_Button,
         {u"ab c", u"openend"}},
        {"<form><select><option>x<b>y</b> z<option>l<q>a</q>st", HtmlEl_Option, {u"xy z", u"last"}},
        {"<form><select><option label=L>x<b>y</b></option></select>", HtmlEl_Option, {u"L"}},
        // Each option looks at its own label (a blank or empty one stands
        // for nothing, nor does one of the select) at its first run.
        {"<form><select label=S><option>x<b>y</b><option label=' '>a<b>b</b>"
         "<option>c<b>d</b><option label=M>e<i>f</i><option label=''>g<b>h",
         HtmlEl_Option,
         {u"xy", u"ab", u"cd", u"M", u"gh"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.page);
        run([&] {
            Edr_Doc *doc = load(c.page);
            std::vector<Edr_Node *> nodes;
            collectElements(Edr_Doc_root(doc), c.element, &nodes);
            ASSERT_EQ(nodes.size(), c.labels.size());
            for (size_t i = 0; i < nodes.size(); i++) {
                auto *w = static_cast<FormWidget *>(Edr_Node_group(nodes[i])->subtypeValue);
                ASSERT_NE(w, nullptr);
                EXPECT_EQ(std::u16string(w->label ? w->label : u""), c.labels[i]) << i;
            }
            Edr_Doc_release(doc);
        });
    }
}

// A control's text longer than a text block holds (65,535 characters)
// keeps its first 65,535 characters, and the page loads whole: the control
// and everything after it.
TEST_F(HtmlAttrControlTest, OverLongControlTextsKeepTheirStartAndThePage)
{
    std::string lng;
    for (size_t i = 0; i < 70000; i++)
        lng += char('a' + (i * 7 + i / 26) % 26);
    const std::u16string kept(lng.begin(), lng.begin() + 65535);
    const struct {
        std::string page;
        uint32_t element;
        bool field; // a text field: its text, else the label shown
    } cases[] = {
        {"<form><select><option>" + lng + "</select>", HtmlEl_Option, false},
        {"<form><select><option label='" + lng + "'>x</select>", HtmlEl_Option, false},
        {"<form><button>" + lng + "</button>", HtmlEl_Button, false},
        {"<form><input type=submit value='" + lng + "'>", HtmlEl_Input, false},
        {"<form><input type=text value='" + lng + "'>", HtmlEl_Input, true},
        {"<form><textarea>" + lng + "</textarea>", HtmlEl_Textarea, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.page.substr(0, 40));
        run([&] {
            int result = -1;
            Edr_Doc *doc = load(c.page + "</form><p>after</p><p>end</p>", 0, &result);
            EXPECT_EQ(result, 0);
            std::vector<Edr_Node *> controls, paragraphs;
            collectElements(Edr_Doc_root(doc), c.element, &controls);
            collectElements(Edr_Doc_root(doc), HtmlEl_P, &paragraphs);
            EXPECT_EQ(paragraphs.size(), 2u);
            ASSERT_EQ(controls.size(), 1u);
            auto *w = static_cast<FormWidget *>(Edr_Node_group(controls[0])->subtypeValue);
            ASSERT_NE(w, nullptr);
            char16_t *shown = nullptr;
            if (c.field) {
                ASSERT_EQ(Form_textGetText(w, &shown), 0);
            } else {
                FormWidget *label = c.element == HtmlEl_Option ? w : Form_buttonGetLabel(w);
                ASSERT_EQ(Form_labelGetText(label, &shown), 0);
            }
            ASSERT_NE(shown, nullptr);
            EXPECT_TRUE(std::u16string(shown) == kept) << std::u16string(shown).size();
            Mem_free(shown);
            Edr_Doc_release(doc);
        });
    }
}

// "alt" inside an open form control is the control's alternative text: an
// image input or a button with a picture shows it as its label when no
// picture is shown (no source, or images off), and shows the picture alone
// otherwise; a label of its own wins.
TEST_F(HtmlAttrControlTest, AltTextStandsInForAMissingPicture)
{
    const char *page = "<form><input type=image alt=' Search  here '>"
                       "<input type=image src='go.png' alt=Go>"
                       "<button><img src='ok.png' alt=OK><img alt=second></button>"
                       "<button>Own<img alt=Alt></button>"
                       "<input type=submit value=Send alt=Other></form>";
    struct Case {
        bool images;
        const char *labels[5];
    } cases[] = {
        {true, {"Search here", "", "", "Own", "Send"}},
        {false, {"Search here", "Go", "OK", "Own", "Send"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.images);
        run([&] {
            setInt("EnableImages", c.images ? 1 : 0);
            Edr_Doc *doc = load(page);
            std::vector<Edr_Node *> controls;
            collectControls(Edr_Doc_root(doc), &controls);
            ASSERT_EQ(controls.size(), 5u);
            for (size_t i = 0; i < controls.size(); i++) {
                SCOPED_TRACE(i);
                auto *w = static_cast<FormWidget *>(Edr_Node_group(controls[i])->subtypeValue);
                ASSERT_NE(w, nullptr);
                std::u16string label = w->label ? std::u16string(w->label) : u"";
                std::string shown(label.begin(), label.end());
                EXPECT_EQ(shown, c.labels[i]);
            }
            // Each control keeps its own alternative text: a button the
            // first picture's inside it.
            auto alt = [&](size_t i) {
                auto *w = static_cast<FormWidget *>(Edr_Node_group(controls[i])->subtypeValue);
                std::u16string a = w->altText ? std::u16string(w->altText) : u"(none)";
                return std::string(a.begin(), a.end());
            };
            EXPECT_EQ(alt(0), "Search here");
            EXPECT_EQ(alt(2), "OK");
            EXPECT_EQ(alt(3), "Alt");
            EXPECT_EQ(alt(4), "Other");
            Edr_Doc_release(doc);
        });
    }
}

// The keys of a group's id list (the list ends with a 0).
std::vector<uint32_t> keysOf(Edr_Doc *doc, Edr_Node *node)
{
    uint32_t *ids = nullptr;
    uint32_t count = 0;
    // Nodes are read through a reference of their own.
    Edr_Doc_readLock(doc);
    EXPECT_EQ(Edr_Node_addRefLocked(doc, node), 0);
    Edr_Doc_readUnlock(doc);
    EXPECT_EQ(Edr_Node_copyIdList(doc, node, &ids, &count), 0);
    Edr_Node_release(doc, node);
    std::vector<uint32_t> keys;
    for (uint32_t i = 0; i < count; i++)
        if (ids[i])
            keys.push_back(ids[i]);
    Mem_free(ids);
    return keys;
}

// Attribute rules are keyed by numbers that no interned name can take: a
// page with thousands of class names keeps each rule on its own element.
TEST_F(HtmlAttrNodeTest, AttributeRuleKeysStayApartFromManyNames)
{
    run([&] {
        std::string page = "<p align=center>x</p>";
        for (int i = 0; i < 6000; i++)
            page += "<span class=c" + std::to_string(i) + ">.</span>";
        page += "<p align=right>y</p>";
        Edr_Doc *doc = load(page);
        std::vector<Edr_Node *> paragraphs, spans;
        collectElements(Edr_Doc_root(doc), HtmlEl_P, &paragraphs);
        collectElements(Edr_Doc_root(doc), HtmlEl_Span, &spans);
        ASSERT_EQ(paragraphs.size(), 2u);
        ASSERT_EQ(spans.size(), 6000u);
        std::vector<uint32_t> ruleKeys;
        for (Edr_Node *p : paragraphs) {
            std::vector<uint32_t> keys = keysOf(doc, p);
            ASSERT_EQ(keys.size(), 1u);
            ruleKeys.push_back(keys[0]);
            // A rule key reads as no class name.
            char16_t *classes = nullptr;
            Edr_Doc_readLock(doc);
            EXPECT_EQ(Edr_Node_addRefLocked(doc, p), 0);
            Edr_Doc_readUnlock(doc);
            EXPECT_EQ(Edr_Node_getClassNames(doc, p, &classes), 0);
            Edr_Node_release(doc, p);
            EXPECT_TRUE(!classes || !classes[0]);
            Mem_free(classes);
        }
        EXPECT_NE(ruleKeys[0], ruleKeys[1]);
        for (Edr_Node *span : spans) {
            std::vector<uint32_t> keys = keysOf(doc, span);
            ASSERT_EQ(keys.size(), 1u);
            EXPECT_NE(keys[0], ruleKeys[0]);
            EXPECT_NE(keys[0], ruleKeys[1]);
        }
        Edr_Doc_release(doc);
    });
}

// Elements whose attributes give the same values share one rule and its
// key; other values, values in another order of precedence, and a table
// whose cells take its borders keep their own.
TEST_F(HtmlAttrNodeTest, AlikeAttributeRulesShareOneKey)
{
    run([&] {
        Edr_Doc *doc = load("<table><tr><td align=center bgcolor=red>a<td align=center "
                            "bgcolor=red>b<td align=center bgcolor=#ff0000>c<td align=left "
                            "bgcolor=red>d<td bgcolor=red align=center>e</table>"
                            "<table border=1><tr><td>f</table><table border=1><tr><td>g</table>");
        std::vector<Edr_Node *> cells, tables;
        collectElements(Edr_Doc_root(doc), HtmlEl_Td, &cells);
        collectElements(Edr_Doc_root(doc), HtmlEl_Table, &tables);
        ASSERT_EQ(cells.size(), 7u);
        ASSERT_EQ(tables.size(), 3u);
        std::vector<uint32_t> key;
        for (int i = 0; i < 5; i++) {
            std::vector<uint32_t> keys = keysOf(doc, cells[size_t(i)]);
            ASSERT_EQ(keys.size(), 1u) << i;
            key.push_back(keys[0]);
        }
        EXPECT_EQ(key[1], key[0]);
        EXPECT_EQ(key[2], key[0]) << "red and #ff0000 are one colour";
        EXPECT_NE(key[3], key[0]);
        EXPECT_EQ(rulesWithKey(doc, key[0]), 1);
        EXPECT_EQ(rulesWithKey(doc, key[3]), 1);
        std::vector<uint32_t> first = keysOf(doc, tables[1]), second = keysOf(doc, tables[2]);
        ASSERT_FALSE(first.empty());
        ASSERT_FALSE(second.empty());
        EXPECT_NE(first, second) << "the cell rules name each table";

        // The cells still get their attributes' style.
        for (int i : {1, 3}) {
            Edr_Style *set = nullptr;
            ASSERT_EQ(Edr_Style_computeForPath(doc, cells[size_t(i)], &set), 0);
            Edr_StylePayload v{};
            EXPECT_EQ(Edr_Style_get(set, PropId_textAlign, &v),
                      uint32_t(i == 1 ? KwId_center : KwId_left));
            Edr_Style_release(set);
        }
        Edr_Doc_release(doc);
    });
}

// Elements with the same attribute values share one attribute list; a
// node whose attribute then changes gets a list of its own, and the others
// keep theirs (the fixture finds any list not freed).
TEST_F(HtmlAttrNodeTest, AlikeAttributeListsAreSharedUntilOneChanges)
{
    run([&] {
        Edr_Doc *doc = load("<p title=x lang=en>a</p><p title=x lang=en>b</p><p title=y "
                            "lang=en>c</p><p lang=en title=x>d</p>");
        std::vector<Edr_Node *> ps;
        collectElements(Edr_Doc_root(doc), HtmlEl_P, &ps);
        ASSERT_EQ(ps.size(), 4u);
        auto list0 = [](Edr_Node *n) {
            const Edr_Group *g = Edr_Node_group(n);
            return g && g->ext ? g->ext->props[0] : nullptr;
        };
        ASSERT_NE(list0(ps[0]), nullptr);
        EXPECT_EQ(list0(ps[1]), list0(ps[0]));
        EXPECT_NE(list0(ps[2]), list0(ps[0]));
        for (Edr_Node *n : ps) {
            Edr_Doc_readLock(doc);
            EXPECT_EQ(Edr_Node_addRefLocked(doc, n), 0);
            Edr_Doc_readUnlock(doc);
        }
        EXPECT_EQ(attributeOf(doc, ps[3], u"title"), u"x");
        ASSERT_EQ(Edr_Node_setPropString(doc, ps[1], HtmlAttr_title, u"z"), 0);
        EXPECT_EQ(attributeOf(doc, ps[1], u"title"), u"z");
        EXPECT_EQ(attributeOf(doc, ps[0], u"title"), u"x");
        EXPECT_EQ(attributeOf(doc, ps[0], u"lang"), u"en");
        EXPECT_NE(list0(ps[1]), list0(ps[0]));
        for (Edr_Node *n : ps)
            Edr_Node_release(doc, n);
        Edr_Doc_release(doc);
    });
}

} // namespace

namespace {

// The image node of a group (its first image child) and that image's URL.
std::string imageUrlOf(Edr_Doc *doc, Edr_Node *group)
{
    for (Edr_Node *c = Edr_Node_firstChild(group); c; c = Edr_Node_nextSibling(c)) {
        if (Edr_Node_type(c) != Edr_NodeType_image)
            continue;
        Url *url = nullptr;
        Edr_Node_getImageInfo(doc, 0, c, &url, nullptr, nullptr, nullptr, nullptr, nullptr);
        char *text = url ? Url_toUtf8(url, UrlPart_all) : nullptr;
        std::string out = text ? text : "";
        Mem_free(text); // the URL itself is lent
        return out;
    }
    return "(no image)";
}

// src gives the image waiting in an img group its picture, and makes one
// for an input of type image; with images off (by the setting, or by the
// context's image suppression whatever the setting says) the image stays
// empty.
TEST_F(HtmlAttrNodeTest, SourcesGiveImagesTheirPictures)
{
    const uint32_t suppressed[1] = {1}, notSuppressed[1] = {0};
    struct Case {
        const char *what;
        uint32_t setting;
        const uint32_t *suppression;
        bool enabled;
    } cases[] = {
        {"images on", 1, nullptr, true},
        {"images off", 0, nullptr, false},
        {"suppression record of 0", 1, notSuppressed, true},
        {"images suppressed", 1, suppressed, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const bool enabled = c.enabled;
        ctx()->imageSuppression = c.suppression;
        run([&] {
            setInt("EnableImages", c.setting);
            Edr_Doc *doc = load(
                "<img src=' http://example.com/a.png '><img>"
                "<input type=image src='http://example.com/go.gif'><input type=text src=x.png>");
            std::vector<Edr_Node *> images, inputs;
            collectElements(Edr_Doc_root(doc), HtmlEl_Img, &images);
            collectElements(Edr_Doc_root(doc), HtmlEl_Input, &inputs);
            ASSERT_EQ(images.size(), 2u);
            ASSERT_EQ(inputs.size(), 2u);
            Edr_Doc_readLock(doc);
            EXPECT_EQ(imageUrlOf(doc, images[0]), enabled ? "http://example.com/a.png" : "");
            EXPECT_EQ(imageUrlOf(doc, images[1]), "");
            EXPECT_EQ(imageUrlOf(doc, inputs[0]),
                      enabled ? "http://example.com/go.gif" : "(no image)");
            EXPECT_EQ(imageUrlOf(doc, inputs[1]), "(no image)");
            Edr_Doc_readUnlock(doc);
            Edr_Doc_release(doc);
            setInt("EnableImages", 1);
        });
        ctx()->imageSuppression = nullptr;
    }
}

// The background attribute keeps its text as background-image and, with
// images on, makes a picture node (its address resolved against the page)
// in a numbered group of the document that the rule names for layout.
TEST_F(HtmlAttrNodeTest, ABackgroundMakesAPictureNodeItsRuleNames)
{
    const uint32_t suppressed[1] = {1};
    for (int mode : {0, 1, 2}) {
        const bool enabled = mode == 0;
        SCOPED_TRACE(mode == 0 ? "images on" : mode == 1 ? "images off" : "images suppressed");
        ctx()->imageSuppression = mode == 2 ? suppressed : nullptr;
        run([&] {
            setInt("EnableImages", mode == 1 ? 0 : 1);
            Edr_Doc *doc = nullptr;
            ASSERT_EQ(Edr_Doc_create(ctx(), &doc, nullptr), 0);
            Url *page = Url_new(u"http://example.com/dir/page.html");
            ASSERT_EQ(Edr_Doc_setUrl(doc, page), 0);
            Url_free(page);
            VfsHandle *stream = memoryStream("<body background=' tile.png '>x");
            ASSERT_NE(stream, nullptr);
            stream->url = Url_new(u"http://example.com/dir/page.html"); // the page's own address
            ASSERT_EQ(
                Html_loadDocumentChunked(ctx(), doc, stream, Edr_Doc_root(doc), 0, nullptr, 4096),
                0);
            EXPECT_EQ(Vfs_close(stream), 0);
            // The rule holding background-image, and the number it names.
            int rules = 0;
            int32_t number = -1;
            Request *r = nullptr;
            EXPECT_EQ(Edr_Doc_getRequest(doc, nullptr, &r), 0);
            while (r) {
                Request_lock(r);
                for (StyleRule *rule = Request_firstItem(r); rule;
                     rule = Request_nextItem(r, rule)) {
                    if (!StyleRule_findProp(rule, PropId_backgroundImage))
                        continue;
                    rules++;
                    StylePropItem *ref = StyleRule_findProp(rule, PropId_backgroundImageRef);
                    number = ref ? Prop_getInt(&ref->value) : 0;
                }
                Request_unlock(r);
                Request *next = nullptr;
                EXPECT_EQ(Edr_Doc_getRequest(doc, r, &next), 0);
                Request_release(r);
                r = next;
            }
            EXPECT_EQ(rules, 1);
            if (enabled) {
                ASSERT_GT(number, 0);
                uint32_t n = uint32_t(number);
                Edr_Node *holder = nullptr;
                ASSERT_EQ(Edr_Doc_getNumberedGroup(doc, &n, &holder), 0);
                Edr_Doc_readLock(doc);
                EXPECT_EQ(imageUrlOf(doc, holder), "http://example.com/dir/tile.png");
                Edr_Doc_readUnlock(doc);
                Edr_Node_release(doc, holder);
            } else {
                EXPECT_EQ(number, 0);
            }
            Edr_Doc_release(doc);
            setInt("EnableImages", 1);
        });
        ctx()->imageSuppression = nullptr;
    }
}

// The copies of a formatting element that blocks inside it reopen look like
// the element: the same attribute rule and class keys, the same attribute
// list and the same inline style.
TEST_F(HtmlAttrNodeTest, ReopenedFormattingCopiesKeepTheirLooks)
{
    run([&] {
        Edr_Doc *doc =
            load("<font color=red class=warm title=t style=\"font-style: italic\">a<p>b</p>c"
                 "</font>");
        std::vector<Edr_Node *> fonts;
        collectElements(Edr_Doc_root(doc), HtmlEl_Font, &fonts);
        // The element, its copy inside the p and its copy after it.
        ASSERT_EQ(fonts.size(), 3u);
        const std::vector<uint32_t> keys = keysOf(doc, fonts[0]);
        ASSERT_EQ(keys.size(), 2u); // the attribute rule and the class
        for (size_t i = 0; i < fonts.size(); i++) {
            SCOPED_TRACE(i);
            EXPECT_EQ(keysOf(doc, fonts[i]), keys);
            Edr_Doc_readLock(doc);
            EXPECT_EQ(Edr_Node_addRefLocked(doc, fonts[i]), 0);
            Edr_Doc_readUnlock(doc);
            StyleRule *inlineStyle = nullptr;
            EXPECT_EQ(Edr_Node_getPropList2(doc, fonts[i], &inlineStyle), 0);
            EXPECT_NE(inlineStyle, nullptr);
            StyleRule_destroy(inlineStyle);
            EXPECT_EQ(attributeOf(doc, fonts[i], u"title"), u"t");
            Edr_Style *set = nullptr;
            ASSERT_EQ(Edr_Style_computeForPath(doc, fonts[i], &set), 0);
            EXPECT_EQ(Edr_Style_ownsValue(set, PropId_color), 1);
            EXPECT_EQ(Edr_Style_ownsValue(set, PropId_fontStyle), 1);
            Edr_Style_release(set);
            Edr_Node_release(doc, fonts[i]);
        }
        Edr_Doc_release(doc);
    });
}

// A formatting element that a tag ends for good (the end of its cell or
// row, its own "/>") gives up its place: the copy of the element of its
// kind around it, reopened inside a block later, looks like that element.
TEST_F(HtmlAttrNodeTest, ACopyLooksLikeTheElementItContinues)
{
    const struct {
        const char *markup;
        uint32_t element;
    } cases[] = {
        {"<font title=outer>a<table><tr><td><font title=inner>b</td></tr></table>c<p>d",
         HtmlEl_Font},
        {"<b title=outer>a<table><tr><td><b title=inner>b<tr><td>c</table>d<div>e", HtmlEl_B},
        {"<nobr title=outer>a<nobr title=\"inner\"/>b<p>c", HtmlEl_Nobr},
    };
    run([&] {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.markup);
            Edr_Doc *doc = load(c.markup);
            std::vector<Edr_Node *> found;
            collectElements(Edr_Doc_root(doc), c.element, &found);
            // The element, the inner one and the copy inside the block.
            ASSERT_EQ(found.size(), 3u);
            Edr_Node *copy = found[2];
            Edr_Doc_readLock(doc);
            EXPECT_EQ(Edr_Node_addRefLocked(doc, copy), 0);
            Edr_Doc_readUnlock(doc);
            EXPECT_EQ(attributeOf(doc, copy, u"title"), u"outer");
            Edr_Node_release(doc, copy);
            Edr_Doc_release(doc);
        }
    });
}

// A page in quirks mode gives its tables and captions a font of their own
// (12pt, normal weight and style); in standards mode they inherit the
// font around them.
TEST_F(HtmlAttrNodeTest, QuirksModeTablesHaveAFontOfTheirOwn)
{
    const struct {
        const char *markup;
        int own;
    } cases[] = {
        {"<b><table><caption>c</caption><tr><td>x</table>", 1},
        {"<!DOCTYPE html><b><table><caption>c</caption><tr><td>x</table>", 1},
        {"<!DOCTYPE html ><b><table><caption>c</caption><tr><td>x</table>", 0},
    };
    run([&] {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.markup);
            Edr_Doc *doc = load(c.markup);
            for (uint32_t element : {HtmlEl_Table, HtmlEl_Caption}) {
                SCOPED_TRACE(element);
                Edr_Node *node = findElement(Edr_Doc_root(doc), element);
                ASSERT_NE(node, nullptr);
                Edr_Style *set = nullptr;
                ASSERT_EQ(styleUnderReadLock(doc, node, &set), 0);
                EXPECT_EQ(Edr_Style_ownsValue(set, PropId_fontSize), c.own);
                EXPECT_EQ(Edr_Style_ownsValue(set, PropId_fontWeight), c.own);
                Edr_Style_release(set);
            }
            Edr_Doc_release(doc);
        }
    });
}

// A style element whose media attribute names no medium the engine shows
// adds no rules.
TEST_F(HtmlAttrNodeTest, AStyleElementForOtherMediaAddsNoRules)
{
    const struct {
        const char *media;
        int applies;
    } cases[] = {
        {"", 1},           {" media=screen", 1}, {" media=\"print, screen\"", 1},
        {" media=all", 1}, {" media=print", 0},  {" media=\"print, aural\"", 0},
    };
    run([&] {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.media);
            Edr_Doc *doc = load(std::string("<style") + c.media + ">p { color: red }</style><p>x");
            Edr_Node *node = findElement(Edr_Doc_root(doc), HtmlEl_P);
            ASSERT_NE(node, nullptr);
            Edr_Style *set = nullptr;
            ASSERT_EQ(styleUnderReadLock(doc, node, &set), 0);
            EXPECT_EQ(Edr_Style_ownsValue(set, PropId_color), c.applies);
            Edr_Style_release(set);
            Edr_Doc_release(doc);
        }
    });
}

// Style elements that share a parent (whose answer for the elements
// around them is kept for them) each count their own media attribute; the
// media attribute of an element around them (a division's, or one merged
// into the body by a second body tag) is kept by no element but a style
// element, and holds for none of them.
TEST_F(HtmlAttrNodeTest, StyleElementsOfOneParentAnswerAsEachOnItsOwn)
{
    const struct {
        const char *page;
        int colour, align, decoration, spacing;
    } cases[] = {
        {"<div media=print><style>p{color:red}</style><style media=screen>p{text-align:center}"
         "</style><style>p{text-decoration:underline}</style></div><div><style>"
         "p{letter-spacing:2px}</style></div><p>x",
         1, 1, 1, 1},
        {"<body><style>p{color:red}</style><body media=print><style>"
         "p{text-decoration:underline}</style><style media=print>p{text-align:center}</style>"
         "<style>p{letter-spacing:2px}</style><p>x",
         1, 0, 1, 1},
        {"<body media=print><div><style media=print>p{color:red}</style><style>"
         "p{text-align:center}</style></div><style media=all>p{text-decoration:underline}</style>"
         "<style media=aural>p{letter-spacing:2px}</style><p>x",
         0, 1, 1, 0},
    };
    run([&] {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.page);
            Edr_Doc *doc = load(c.page);
            Edr_Node *node = findElement(Edr_Doc_root(doc), HtmlEl_P);
            ASSERT_NE(node, nullptr);
            Edr_Style *set = nullptr;
            ASSERT_EQ(styleUnderReadLock(doc, node, &set), 0);
            EXPECT_EQ(Edr_Style_ownsValue(set, PropId_color), c.colour);
            EXPECT_EQ(Edr_Style_ownsValue(set, PropId_textAlign), c.align);
            EXPECT_EQ(Edr_Style_ownsValue(set, PropId_textDecoration), c.decoration);
            EXPECT_EQ(Edr_Style_ownsValue(set, PropId_letterSpacing), c.spacing);
            Edr_Style_release(set);
            Edr_Doc_release(doc);
        }
    });
}

// "border" on an object or an embed frames the content it embeds (a solid
// frame of that width), and nothing when the fallback shows instead; on an
// input it frames only an image input, whose face is its picture.
TEST_F(HtmlAttrNodeTest, BorderOfObjectsEmbedsAndInputsIsTheirOwn)
{
    run([&] {
        Edr_Doc *doc = load("<img src=i.png border=3>"
                            "<object data=a.png border=3>shown</object>"
                            "<object data=d.zzz border=3><p>fallback</p></object>"
                            "<p><embed src=e.png border=3></p>"
                            "<form><input type=image src=s.png border=3>"
                            "<input type=text border=3></form>");
        struct Want {
            uint32_t element;
            size_t index;
            bool framed;
        } wants[] = {
            {HtmlEl_Img, 0, true},   {HtmlEl_Object, 0, true}, {HtmlEl_Object, 1, false},
            {HtmlEl_Embed, 0, true}, {HtmlEl_Input, 0, true},  {HtmlEl_Input, 1, false},
        };
        int32_t reference = -1;
        for (const Want &w : wants) {
            SCOPED_TRACE(testing::Message() << w.element << "/" << w.index);
            std::vector<Edr_Node *> nodes;
            collectElements(Edr_Doc_root(doc), w.element, &nodes);
            ASSERT_GT(nodes.size(), w.index);
            Edr_Style *set = nullptr;
            ASSERT_EQ(Edr_Style_computeForPath(doc, nodes[w.index], &set), 0);
            for (uint32_t id :
                 {uint32_t(PropId_borderTopWidth), uint32_t(PropId_borderBottomWidth),
                  uint32_t(PropId_borderLeftWidth), uint32_t(PropId_borderRightWidth)}) {
                EXPECT_EQ(Edr_Style_ownsValue(set, id), w.framed ? 1 : 0) << id;
                int32_t got = -1;
                if (w.framed && Edr_Style_getLength(set, id, &got) == 1) {
                    if (reference < 0)
                        reference = got;
                    EXPECT_EQ(got, reference) << id;
                }
            }
            EXPECT_EQ(Edr_Style_equals(set, PropId_borderTopStyle, KwId_solid), w.framed ? 1 : 0);
            Edr_Style_release(set);
        }
        EXPECT_GT(reference, 0);
        Edr_Doc_release(doc);
    });
}

// width and height size an applet's box (its content shows in its place);
// an object and an embed hand them to their plug-in object instead.
TEST_F(HtmlAttrNodeTest, WidthAndHeightSizeAnAppletsBox)
{
    run([&] {
        Edr_Doc *doc = load("<applet width=100 height=50>a</applet>"
                            "<object width=100 height=50>b</object>");
        for (uint32_t element : {uint32_t(HtmlEl_Applet), uint32_t(HtmlEl_Object)}) {
            SCOPED_TRACE(element);
            std::vector<Edr_Node *> nodes;
            collectElements(Edr_Doc_root(doc), element, &nodes);
            ASSERT_EQ(nodes.size(), 1u);
            Edr_Style *set = nullptr;
            ASSERT_EQ(Edr_Style_computeForPath(doc, nodes[0], &set), 0);
            int sized = element == HtmlEl_Applet ? 1 : 0;
            EXPECT_EQ(Edr_Style_ownsValue(set, PropId_width), sized);
            EXPECT_EQ(Edr_Style_ownsValue(set, PropId_height), sized);
            Edr_Style_release(set);
        }
        Edr_Doc_release(doc);
    });
}

} // namespace

namespace {

// marginwidth and marginheight in pixels set the margins of the body and
// of an iframe (leftmargin and topmargin those of the body); on a frame
// they go to the frame set instead.
TEST_F(HtmlAttrNodeTest, PixelMarginsSetTheMarginsOfBodyAndIframe)
{
    struct Case {
        const char *html;
        uint32_t element;
    } cases[] = {
        {"<body marginwidth=96 marginheight=48>x</body>", HtmlEl_Body},
        {"<body leftmargin=96 topmargin=48>x</body>", HtmlEl_Body},
        {"<p>x<iframe marginwidth=96 marginheight=48 src=a.html></iframe></p>", HtmlEl_Iframe},
    };
    run([&] {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.html);
            Edr_Doc *doc = load(c.html);
            std::vector<Edr_Node *> nodes;
            collectElements(Edr_Doc_root(doc), c.element, &nodes);
            ASSERT_FALSE(nodes.empty());
            Edr_Style *set = nullptr;
            ASSERT_EQ(Edr_Style_computeForPath(doc, nodes[0], &set), 0);
            const struct {
                uint32_t id;
                int32_t inches;
            } want[] = {{PropId_marginLeft, 65536},
                        {PropId_marginRight, 65536},
                        {PropId_marginTop, 32768},
                        {PropId_marginBottom, 32768}};
            for (const auto &w : want) {
                int32_t got = -1;
                EXPECT_EQ(Edr_Style_getLength(set, w.id, &got), 1) << w.id;
                EXPECT_EQ(got, w.inches) << w.id;
            }
            Edr_Style_release(set);
            Edr_Doc_release(doc);
        }
    });
}

} // namespace
