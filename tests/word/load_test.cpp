// Word documents loaded into the tree: the body text of every fixture
// against LibreOffice's text conversion, sections with their page
// geometry, header and footer stories, styled runs with their fonts,
// fields (page numbers, links to URLs and bookmarks), the root attachment,
// protection, encryption, and the style conversion's small rules.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/container/obj.h"
#include "core/geom/matrix.h"
#include "core/geom/tabstops.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "core/style/prop.h"
#include "core/style/proprecords.h"
#include "core/style/stylerule.h"
#include "core/style/propids.h"
#include "core/text/strtable.h"
#include "document/edr/page.h"
#include "document/style/style.h"
#include "word/reader/wordfonts.h"
#include "graphics/pixelbuf.h"
#include "layout/layout.h"
#include "document/edr/attach.h"
#include "platform/api/request.h"
#include "platform/url/url.h"
#include "platform/vfs/vfs.h"
#include "tests/document/edr_fixture.h"
#include "tests/word/cfb_build.h"
#include "tests/document/types_support.h"
#include "office/ole2/oleprobe.h"
#include "office/ole2/ole.h"
#include "word/reader/build.h"
#include "word/reader/word.h"

namespace {

std::string readFixture(const std::string &name)
{
    std::ifstream in(std::string(VEXLAN_FIXTURES) + "/word/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void addUtf8(std::string *out, char16_t c)
{
    if (c < 0x80) {
        *out += char(c);
    } else if (c < 0x800) {
        *out += char(0xC0 | (c >> 6));
        *out += char(0x80 | (c & 0x3F));
    } else {
        *out += char(0xE0 | (c >> 12));
        *out += char(0x80 | ((c >> 6) & 0x3F));
        *out += char(0x80 | (c & 0x3F));
    }
}

// White space (ASCII, NBSP, a byte-order mark) collapsed to single spaces.
std::string normalise(const std::string &s)
{
    std::string out;
    bool space = true;
    for (size_t i = 0; i < s.size(); i++) {
        unsigned char c = s[i];
        bool ws = c <= ' ';
        size_t skip = 0;
        if (c == 0xC2 && i + 1 < s.size() && uint8_t(s[i + 1]) == 0xA0)
            ws = true, skip = 1;
        if (c == 0xEF && i + 2 < s.size() && uint8_t(s[i + 1]) == 0xBB && uint8_t(s[i + 2]) == 0xBF)
            ws = true, skip = 2;
        i += skip;
        if (ws) {
            if (!space)
                out += ' ';
            space = true;
        } else {
            out += char(c);
            space = false;
        }
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

uint32_t elementOf(Edr_Node *n)
{
    return Edr_Node_type(n) == Edr_NodeType_group ? Edr_Node_group(n)->element : 0;
}

void textOf(Edr_Node *node, std::string *out)
{
    for (Edr_Node *c = Edr_Node_firstChild(node); c; c = Edr_Node_nextSibling(c)) {
        if (Edr_Node_type(c) == Edr_NodeType_group)
            textOf(c, out);
        else if (Edr_Node_type(c) == Edr_NodeType_text) {
            const Edr_TextNode *t = Edr_Node_textPayload(c);
            for (uint32_t i = 0; i < t->length; i++)
                addUtf8(out, t->chars[i] == 0x0B ? u'\n' : t->chars[i]);
        }
    }
}

void paragraphs(Edr_Node *node, std::vector<std::string> *out)
{
    for (Edr_Node *c = Edr_Node_firstChild(node); c; c = Edr_Node_nextSibling(c)) {
        if (elementOf(c) == WordClass_paragraph) {
            std::string s;
            textOf(c, &s);
            out->push_back(s);
        } else if (Edr_Node_type(c) == Edr_NodeType_group) {
            paragraphs(c, out);
        }
    }
}

void collect(Edr_Node *node, uint32_t cls, std::vector<Edr_Node *> *out)
{
    for (Edr_Node *c = Edr_Node_firstChild(node); c; c = Edr_Node_nextSibling(c)) {
        if (elementOf(c) == cls)
            out->push_back(c);
        if (Edr_Node_type(c) == Edr_NodeType_group)
            collect(c, cls, out);
    }
}

// The properties of the style rule a node's style id selects.
std::map<uint32_t, Prop> propsOf(Edr_Doc *doc, Edr_Node *node)
{
    std::map<uint32_t, Prop> out;
    const Edr_Group *g = Edr_Node_group(node);
    if (!g->ids)
        return out;
    Request *request = nullptr;
    if (Edr_Doc_getRequest(doc, nullptr, &request))
        return out;
    while (request) {
        for (StyleRule *r = Request_firstItem(request); r; r = Request_nextItem(request, r))
            for (const uint32_t *id = g->ids; *id; id++)
                if (r->matches && r->matches->key == *id && *id >= Word_firstStyleId)
                    for (StylePropItem *p = r->firstProp; p; p = p->next)
                        out[p->value.id] = p->value;
        Request *next = nullptr;
        int err = Edr_Doc_getRequest(doc, request, &next);
        Request_release(request);
        request = err ? nullptr : next;
    }
    return out;
}

// The default rule of a class.
std::map<uint32_t, Prop> classRule(Edr_Doc *doc, uint32_t cls)
{
    std::map<uint32_t, Prop> out;
    Request *request = nullptr;
    if (Edr_Doc_getRequest(doc, nullptr, &request))
        return out;
    for (StyleRule *r = Request_firstItem(request); r; r = Request_nextItem(request, r))
        if (r->matches && r->matches->key == cls)
            for (StylePropItem *p = r->firstProp; p; p = p->next)
                out[p->value.id] = p->value;
    Request_release(request);
    return out;
}

std::string ustr(const Prop &p)
{
    std::string out;
    const char16_t *s = reinterpret_cast<const char16_t *>(p.payload);
    for (uint32_t i = 0; s && i < p.payload2; i++)
        addUtf8(&out, s[i]);
    return out;
}

std::string linkOf(Edr_Doc *doc, Edr_Node *group)
{
    // The tree holds no reference: take one for the locked getter.
    Url *url = nullptr;
    (void)Edr_Node_addRefLocked(doc, group);
    int err = Edr_Node_getUrl(doc, group, &url);
    Edr_Node_dropRefLocked(doc, group);
    if (err || !url)
        return "";
    char *text = Url_toUtf8(url, 31);
    std::string out = text ? text : "";
    Mem_free(text);
    Url_free(url);
    return out;
}

int32_t twips(int32_t v)
{
    return int32_t(int64_t(v) * 65536 / 1440);
}

class WordLoadTest : public EdrFixture {
  protected:
    // Loads the fixture into a new document, runs check on it, releases it.
    void load(const std::string &name, std::function<void(Edr_Doc *, Edr_Node *, int)> check)
    {
        std::string file = readFixture(name);
        ASSERT_FALSE(file.empty()) << name;
        loadBytes(file, check);
    }
    // The same for the bytes of a file.
    void loadBytes(const std::string &file, std::function<void(Edr_Doc *, Edr_Node *, int)> check)
    {
        run([&] {
            Edr_Doc *doc = nullptr;
            Edr_Node *root = nullptr;
            ASSERT_EQ(Edr_Doc_create(ctx(), &doc, &root), 0);
            VfsHandle *stream = memoryStream(ctx(), file, nullptr);
            ASSERT_NE(stream, nullptr);
            int err = Word_loadDocument(ctx(), nullptr, nullptr, stream, doc, root);
            check(doc, root, err);
            Edr_Doc_release(doc);
        });
    }
};

TEST_F(WordLoadTest, BodyTextMatchesTheTextConversion)
{
    // word6-fonts and word6-mac: Word 6 text in the code page of its font or
    // run (Cyrillic, Central European) and in Mac Roman, whatever the
    // file's language id says.
    for (const char *name :
         {"runs", "sections", "links", "word6", "pieces", "protected", "fields", "word6-1251",
          "word6-1253", "word6-1250", "word6-fonts", "word6-mac", "word6-sections"}) {
        SCOPED_TRACE(name);
        std::string expected = readFixture(std::string(name) + ".txt");
        ASSERT_FALSE(expected.empty());
        load(std::string(name) + ".doc", [&](Edr_Doc *, Edr_Node *root, int err) {
            ASSERT_EQ(err, 0);
            std::vector<std::string> paras;
            paragraphs(root, &paras);
            std::string text;
            for (const std::string &p : paras)
                text += p + "\n";
            EXPECT_EQ(normalise(text), normalise(expected));
        });
    }
}

TEST_F(WordLoadTest, DocumentsFillTheirPagesWhenLaidOut)
{
    // runs.doc: 150 short paragraphs in one A4 section fill about seven
    // pages (the count depends a little on the fonts found), many
    // paragraphs a page rather than one. fields.doc: three short parts, each
    // after the first behind a page break that ends a run in the middle of
    // its paragraph's text, make exactly three pages. breaks.doc: three
    // pages of page breaks, two continuous sections that go on on the third
    // page and a landscape section on a fourth. word6-sections.doc: two
    // continuous sections on the first page, then an odd-page section
    // behind a blank second page, an even-page one on page 4 and another
    // behind a blank fifth page. tableend.doc: a table that leaves less
    // than a line at its page's foot, then a new-page section: the empty
    // paragraph that holds the break takes no room, so two pages, not a
    // blank one between.
    struct Case {
        const char *name;
        uint32_t least, most;
    } cases[] = {{"runs.doc", 5, 9},
                 {"fields.doc", 3, 3},
                 {"breaks.doc", 4, 4},
                 {"word6-sections.doc", 6, 6},
                 {"tableend.doc", 2, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        load(c.name, [&](Edr_Doc *doc, Edr_Node *, int err) {
            ASSERT_EQ(err, 0);
            Edr_Doc_readLock(doc);
            err = Layout_document(doc);
            Edr_Doc_readUnlock(doc);
            ASSERT_EQ(err, 0);
            uint32_t count = 0;
            Edr_Page_count(doc, &count);
            EXPECT_GE(count, c.least);
            EXPECT_LE(count, c.most);
        });
    }
}

TEST_F(WordLoadTest, ContinuousSectionsGoOnInTheGroupOfTheirPage)
{
    // Each top-level group as the paragraphs directly in it ("p" for each)
    // and the groups of the sections that go on on its page: "s" (one
    // column) or "c" (columns, "c*" when balanced) with their paragraph
    // count. A continuous section with the page size and margins of the one
    // before gets a group inside that section's group, whatever its columns
    // and headers; new-page, odd-page and even-page sections, and the
    // landscape one, have top-level groups of their own. Columns that a
    // continuous section follows are balanced, and a section in columns
    // that starts a page puts them into an inner group when one follows.
    struct Case {
        const char *name;
        std::vector<std::string> groups;
    } cases[] = {
        {"word6-sections.doc", {"p s1 s1", "p", "p", "p"}},
        {"breaks.doc", {"pppppppp s1 s1", "p"}},
        {"colsections.doc", {"p c*12 s1 c*9 s1"}},
        {"colfirst.doc", {"c*10 s2"}},
        {"contheaders.doc", {"p s70"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        load(c.name, [&](Edr_Doc *doc, Edr_Node *root, int err) {
            ASSERT_EQ(err, 0);
            auto paragraphsIn = [](Edr_Node *group) {
                size_t n = 0;
                for (Edr_Node *p = Edr_Node_firstChild(group); p; p = Edr_Node_nextSibling(p))
                    n += Edr_Node_type(p) == Edr_NodeType_group &&
                                 elementOf(p) == WordClass_paragraph
                             ? 1
                             : 0;
                return n;
            };
            std::vector<std::string> groups;
            for (Edr_Node *s = Edr_Node_firstChild(root); s; s = Edr_Node_nextSibling(s)) {
                if (Edr_Node_type(s) != Edr_NodeType_group)
                    continue;
                EXPECT_EQ(elementOf(s), uint32_t(WordClass_section));
                std::string text;
                for (Edr_Node *p = Edr_Node_firstChild(s); p; p = Edr_Node_nextSibling(p)) {
                    if (Edr_Node_type(p) != Edr_NodeType_group)
                        continue;
                    uint32_t kind = elementOf(p);
                    if (kind == WordClass_paragraph) {
                        text += "p";
                        continue;
                    }
                    if (kind != WordClass_section && kind != WordClass_columnSection)
                        continue;
                    std::map<uint32_t, Prop> props = propsOf(doc, p);
                    // Every inner group starts continuously (page-break-before auto).
                    EXPECT_EQ(props[72].type, 34u);
                    text += text.empty() ? "" : " ";
                    if (kind == WordClass_columnSection) {
                        const PropColumns *cols =
                            reinterpret_cast<const PropColumns *>(props[94].payload);
                        EXPECT_NE(cols, nullptr);
                        text += cols && (cols->flags & 4) ? "c*" : "c";
                    } else {
                        text += "s";
                    }
                    text += std::to_string(paragraphsIn(p));
                }
                groups.push_back(text);
            }
            EXPECT_EQ(groups, c.groups);
        });
    }
    // The continuous section with a header of its own names it (odd-page
    // header, property 118) for the pages after the one it starts on.
    load("contheaders.doc", [&](Edr_Doc *doc, Edr_Node *root, int err) {
        ASSERT_EQ(err, 0);
        Edr_Node *outer = Edr_Node_firstChild(root);
        ASSERT_NE(outer, nullptr);
        Edr_Node *inner = nullptr;
        for (Edr_Node *c = Edr_Node_firstChild(outer); c; c = Edr_Node_nextSibling(c))
            if (elementOf(c) == WordClass_section)
                inner = c;
        ASSERT_NE(inner, nullptr);
        std::map<uint32_t, Prop> a = propsOf(doc, outer), b = propsOf(doc, inner);
        ASSERT_TRUE(a.count(118) && b.count(118));
        EXPECT_NE(Prop_getInt(&a[118]), Prop_getInt(&b[118]));
    });
}

TEST_F(WordLoadTest, SectionsCarryTheirPageGeometry)
{
    load("sections.doc", [&](Edr_Doc *doc, Edr_Node *root, int err) {
        ASSERT_EQ(err, 0);
        EXPECT_EQ(Edr_Doc_getTypeCode(doc), 226u);
        std::vector<Edr_Node *> sections;
        for (Edr_Node *c = Edr_Node_firstChild(root); c; c = Edr_Node_nextSibling(c))
            sections.push_back(c);
        ASSERT_EQ(sections.size(), 2u);
        EXPECT_EQ(elementOf(sections[0]), uint32_t(WordClass_section));
        EXPECT_EQ(elementOf(sections[1]), uint32_t(WordClass_columnSection));
        // A4 portrait with 2 cm margins: 11906 x 16838 twips, 1134 margins.
        std::map<uint32_t, Prop> p = propsOf(doc, sections[0]);
        EXPECT_EQ(p[90].payload, uint32_t(twips(11906)));
        EXPECT_EQ(p[44].payload, uint32_t(twips(16838)));
        EXPECT_EQ(p[54].payload, uint32_t(twips(1134)));
        EXPECT_EQ(p[52].payload, uint32_t(twips(1134)));
        EXPECT_EQ(p.count(94), 0u);
        // A4 landscape with 1.5 cm margins in two columns 1 cm apart.
        p = propsOf(doc, sections[1]);
        EXPECT_EQ(p[90].payload, uint32_t(twips(16838)));
        EXPECT_EQ(p[44].payload, uint32_t(twips(11906)));
        EXPECT_EQ(p[54].payload, uint32_t(twips(850)));
        ASSERT_EQ(p.count(94), 1u);
        const PropColumns *cols = reinterpret_cast<const PropColumns *>(p[94].payload);
        ASSERT_EQ(cols->count, 2);
        EXPECT_EQ(cols->columns[1].gap, 0);
    });
}

TEST_F(WordLoadTest, HeaderAndFooterStoriesPerSectionKind)
{
    load("sections.doc", [&](Edr_Doc *doc, Edr_Node *root, int err) {
        ASSERT_EQ(err, 0);
        Edr_Node *first = Edr_Node_firstChild(root);
        std::map<uint32_t, Prop> p = propsOf(doc, first);
        // The story of each slot, by its text.
        auto storyText = [&](uint32_t property) {
            if (!p.count(property))
                return std::string("-");
            uint32_t id = uint32_t(p[property].payload);
            for (Edr_KeyedGroup *k = doc->keyedGroups; k; k = k->next)
                if (uint32_t(k->key) == id)
                    for (Edr_Node *g : k->groups)
                        if (g) {
                            std::vector<std::string> paras;
                            paragraphs(g, &paras);
                            std::string s;
                            for (const std::string &t : paras)
                                s += t;
                            return s;
                        }
            return std::string("?");
        };
        EXPECT_EQ(storyText(118), "Odd page header");
        EXPECT_EQ(storyText(121), "Odd page footer");
        EXPECT_EQ(storyText(117), "Even page header");
        EXPECT_EQ(storyText(120), "Even page footer");
        EXPECT_EQ(storyText(116), "First page header");
        EXPECT_EQ(storyText(119), "First page footer");
        // Headers sit against the top margin, footers against the bottom.
        for (Edr_KeyedGroup *k = doc->keyedGroups; k; k = k->next) {
            if (k->groups[0]) {
                EXPECT_EQ(propsOf(doc, k->groups[0]).count(51), 1u);
            }
            if (k->groups[1]) {
                EXPECT_EQ(propsOf(doc, k->groups[1]).count(53), 1u);
            }
        }
        // Their paragraphs lie between the page's side margins as the
        // text's do, and count tabs from the left margin as well: a
        // section's 2 cm or 1.5 cm.
        uint32_t checked = 0;
        for (Edr_KeyedGroup *k = doc->keyedGroups; k; k = k->next)
            for (Edr_Node *g : k->groups) {
                if (!g)
                    continue;
                std::vector<Edr_Node *> paras;
                collect(g, WordClass_paragraph, &paras);
                for (Edr_Node *para : paras) {
                    std::map<uint32_t, Prop> q = propsOf(doc, para);
                    ASSERT_EQ(q.count(103), 1u);
                    EXPECT_TRUE(q[103].payload == uint32_t(twips(1134)) ||
                                q[103].payload == uint32_t(twips(850)))
                        << q[103].payload;
                    checked++;
                }
            }
        EXPECT_GE(checked, 6u);
    });
}

TEST_F(WordLoadTest, RunsCarryBoldColoursSizesAndFonts)
{
    load("runs.doc", [&](Edr_Doc *doc, Edr_Node *root, int err) {
        ASSERT_EQ(err, 0);
        std::vector<Edr_Node *> groups;
        collect(root, WordClass_textGroup, &groups);
        std::map<std::string, std::map<uint32_t, Prop>> byText;
        for (Edr_Node *g : groups) {
            std::string s;
            textOf(g, &s);
            byText[s] = propsOf(doc, g);
        }
        // run 0.0 uses T0: Liberation Serif 9 pt, #c00000, bold; run 0.1 T1:
        // Liberation Sans 10 pt, #008000.
        ASSERT_TRUE(byText.count("run 0.0 in style 0"));
        std::map<uint32_t, Prop> &t0 = byText["run 0.0 in style 0"];
        EXPECT_EQ(t0[43].type, 40u);
        EXPECT_EQ(ustr(t0[37]), "Liberation Serif,Times New Roman"); // with its alternative name
        EXPECT_EQ(t0[38].payload, 18u * 65536 / 144);
        EXPECT_EQ(t0[29].payload, 0xFF0000C0u);
        std::map<uint32_t, Prop> &t1 = byText["run 0.1 in style 1"];
        EXPECT_EQ(t1.count(43), 0u);
        EXPECT_EQ(ustr(t1[37]), "Liberation Sans,Arial");
        EXPECT_EQ(t1[29].payload, 0xFF008000u);
        // The font table went to the root for the writer.
        void *data = nullptr;
        EXPECT_EQ(Edr_Node_getPrivate(doc, root, &data), 0);
        ASSERT_NE(data, nullptr);
        const WordRootData *rd = static_cast<const WordRootData *>(data);
        EXPECT_GT(rd->fontCount, 3u);
        Edr_PrivateDestructor d = nullptr;
        EXPECT_EQ(Edr_Node_getPrivateDestructor(doc, root, &d), 0);
        EXPECT_EQ(d, &Word_rootDataFree);
    });
}

// Text in the Symbol font keeps its font codes (0xF000 + byte) and names
// the font, so that the page draws it with the face those codes key: the
// micro sign and the raised registered sign of symbols.doc.
TEST_F(WordLoadTest, SymbolFontTextNamesItsFont)
{
    load("symbols.doc", [&](Edr_Doc *doc, Edr_Node *root, int err) {
        ASSERT_EQ(err, 0);
        std::vector<Edr_Node *> groups;
        collect(root, WordClass_textGroup, &groups);
        std::map<std::string, std::map<uint32_t, Prop>> byText;
        for (Edr_Node *g : groups) {
            std::string s;
            textOf(g, &s);
            byText[s] = propsOf(doc, g);
        }
        ASSERT_TRUE(byText.count("\uF06D"));
        EXPECT_EQ(ustr(byText["\uF06D"][37]), "Symbol");
        ASSERT_TRUE(byText.count("\uF0E2"));
        EXPECT_EQ(ustr(byText["\uF0E2"][37]), "Symbol");
        EXPECT_EQ(byText["\uF0E2"][86].type, 133u); // raised
        ASSERT_TRUE(byText.count("Dose 5 "));
        EXPECT_EQ(ustr(byText["Dose 5 "][37]), "Liberation Serif,Times New Roman");
    });
}

TEST_F(WordLoadTest, FieldsBecomePageNumbersAndLinks)
{
    load("fields.doc", [&](Edr_Doc *doc, Edr_Node *root, int err) {
        ASSERT_EQ(err, 0);
        std::vector<Edr_Node *> groups;
        collect(root, WordClass_textGroup, &groups);
        std::map<std::string, std::string> links;
        for (Edr_Node *g : groups) {
            std::string s;
            textOf(g, &s);
            std::string l = linkOf(doc, g);
            if (!l.empty())
                links[s] = l;
        }
        EXPECT_NE(links["the report online"].find("https://example.org/report"), std::string::npos);
        // A link to a bookmark, and a page reference to a bookmark whose
        // name has no underscore: both keep the whole name.
        EXPECT_EQ(links["the marked place"].substr(links["the marked place"].find('#')), "#mark");
        ASSERT_TRUE(links.count("3"));
        EXPECT_EQ(links["3"].substr(links["3"].find('#')), "#mark");
        ASSERT_TRUE(links.count("Introduction\t1"));
        EXPECT_EQ(links["Introduction\t1"].substr(links["Introduction\t1"].find('#')),
                  "#_RefHeading__10_1");
        // The footer's PAGE field is a page-number node.
        std::vector<Edr_Node *> numbers;
        for (Edr_KeyedGroup *k = doc->keyedGroups; k; k = k->next)
            for (Edr_Node *g : k->groups)
                if (g)
                    collect(g, WordClass_pageNumber, &numbers);
        ASSERT_EQ(numbers.size(), 1u);
        EXPECT_EQ(propsOf(doc, numbers[0])[123].type, 55u);
        // Field instructions are never shown.
        std::vector<std::string> paras;
        paragraphs(root, &paras);
        for (const std::string &p : paras)
            EXPECT_EQ(p.find("HYPERLINK"), std::string::npos) << p;
        // The heading anchors carry the bookmark names without "_".
        std::vector<Edr_Node *> anchors;
        collect(root, WordClass_anchorGroup, &anchors);
        EXPECT_FALSE(anchors.empty());
    });
}

// The edit tests: text that opens a field (a link's text, a page
// reference) is not editable, so an edit never separates a field's code
// from its result; plain text is.
TEST_F(WordLoadTest, TextOpeningAFieldIsNotEditable)
{
    load("fields.doc", [&](Edr_Doc *doc, Edr_Node *root, int err) {
        ASSERT_EQ(err, 0);
        std::vector<Edr_Node *> groups;
        collect(root, WordClass_textGroup, &groups);
        int inField = 0, plain = 0;
        for (Edr_Node *g : groups) {
            std::map<uint32_t, Prop> props = propsOf(doc, g);
            const bool opens = props.count(149) && Prop_getInt(&props[149]) != 1;
            std::string text;
            textOf(g, &text);
            int flag = -1;
            ASSERT_EQ(Word_nodeEditable(doc, g, &flag), 0);
            EXPECT_EQ(flag, opens ? 0 : 1) << text;
            Edr_Node *child = Edr_Node_firstChild(g);
            if (!child || Edr_Node_type(child) != Edr_NodeType_text)
                continue;
            flag = -1;
            ASSERT_EQ(Word_nodeChainEditable(doc, child, &flag), 0);
            EXPECT_EQ(flag, opens ? 0 : 1) << text;
            (opens ? inField : plain)++;
        }
        EXPECT_GT(inField, 0) << "the fixture's links open fields";
        EXPECT_GT(plain, 0);
    });
}

TEST_F(WordLoadTest, ProtectionEncryptionAndHooks)
{
    load("protected.doc", [&](Edr_Doc *doc, Edr_Node *, int err) {
        ASSERT_EQ(err, 0);
        EXPECT_EQ(Edr_Doc_getMode348(doc) & 1, 1u);
        EXPECT_EQ(doc->ancestorTest, nullptr);
    });
    load("pieces.doc", [&](Edr_Doc *doc, Edr_Node *, int err) {
        ASSERT_EQ(err, 0);
        EXPECT_EQ(Edr_Doc_getMode348(doc) & 1, 0u);
        EXPECT_NE(doc->ancestorTest, nullptr);
        EXPECT_NE(doc->nodeTest, nullptr);
    });
    load("encrypted.doc",
         [&](Edr_Doc *, Edr_Node *, int err) { EXPECT_EQ(err, Res_wordEncrypted); });
    // A Word for Windows 2 file (no compound file) is refused as a Word
    // version the reader does not read; other bytes stay a compound-file
    // failure.
    load("word2.doc", [&](Edr_Doc *, Edr_Node *, int err) { EXPECT_EQ(err, Res_wordNotWord); });
    std::string notWord = readFixture("word2.doc");
    notWord[1] = char(0xA6);
    loadBytes(notWord, [&](Edr_Doc *, Edr_Node *, int err) {
        EXPECT_NE(err, 0);
        EXPECT_NE(err, Res_wordNotWord);
    });
}

// Word 6/95 files written under another identification (0xA699 in the
// wild) carry Word 6's or Word 95's version number and read as Word 6/95;
// the same identification with another version number stays refused.
TEST_F(WordLoadTest, Word6FilesOfOtherIdentificationsRead)
{
    std::string file = readFixture("word6.doc");
    std::string expected = readFixture("word6.txt");
    size_t at = 512;
    while (at + 4 <= file.size() && !(uint8_t(file[at]) == 0xDC && uint8_t(file[at + 1]) == 0xA5))
        at += 512;
    ASSERT_LT(at + 4, file.size());
    struct Case {
        uint16_t ident, nFib;
        bool reads;
    } cases[] = {{0xA699, 104, true},    {0xA699, 101, true}, {0xA697, 105, true},
                 {0xA699, 41044, false}, {0xA699, 45, false}, {0x1234, 0, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ident);
        SCOPED_TRACE(c.nFib);
        std::string patched = file;
        patched[at] = char(c.ident & 0xFF);
        patched[at + 1] = char(c.ident >> 8);
        patched[at + 2] = char(c.nFib & 0xFF);
        patched[at + 3] = char(c.nFib >> 8);
        loadBytes(patched, [&](Edr_Doc *, Edr_Node *root, int err) {
            if (!c.reads) {
                EXPECT_EQ(err, Res_wordNotWord);
                return;
            }
            ASSERT_EQ(err, 0);
            std::vector<std::string> paras;
            paragraphs(root, &paras);
            std::string text;
            for (const std::string &p : paras)
                text += p + "\n";
            EXPECT_EQ(normalise(text), normalise(expected));
        });
    }
    // A Word 95 file of identification 0xA699 whose pieces hold 16-bit
    // characters (its fExtChar flag). They are codes of the document's
    // code page, not UTF-16: 0x1092 is the apostrophe 0x92 of Windows-1252
    // (beside a control byte), 0x350D the digit 0x35 (beside a carriage
    // return), as LibreOffice reads them.
    load("word95-a699.doc", [&](Edr_Doc *, Edr_Node *root, int err) {
        ASSERT_EQ(err, 0);
        std::vector<std::string> paras;
        paragraphs(root, &paras);
        std::string text;
        for (const std::string &p : paras)
            text += p + "\n";
        EXPECT_NE(text.find("By Post and Fax (5555 5555)"), std::string::npos);
        EXPECT_NE(text.find("Many thanks for xxxxxx\u2019x block2x"), std::string::npos);
        EXPECT_NE(text.find("the xxxxxxxxx\u2019x xxxx."), std::string::npos);
        EXPECT_NE(text.find("xxxxxxxxx xxxxx59-55 xxxxx"), std::string::npos);
        EXPECT_EQ(text.find("\u1092"), std::string::npos);
        EXPECT_EQ(text.find("\u350D"), std::string::npos);
    });
}

TEST_F(WordLoadTest, DefaultRules)
{
    load("word6.doc", [&](Edr_Doc *doc, Edr_Node *root, int err) {
        ASSERT_EQ(err, 0);
        EXPECT_EQ(elementOf(root), uint32_t(WordClass_document));
        // The default tab of 720 twips is half an inch in 16.16.
        EXPECT_EQ(classRule(doc, WordClass_paragraph)[102].payload, 32768u);
        EXPECT_EQ(classRule(doc, WordClass_textGroup)[38].payload, 9102u);
        EXPECT_EQ(classRule(doc, WordClass_pageNumber)[123].type, 55u);
        // Empty paragraphs keep their height with a no-break space.
        std::vector<Edr_Node *> paras;
        collect(root, WordClass_paragraph, &paras);
        EXPECT_EQ(paras.size(), 5u);
    });
}

TEST_F(WordLoadTest, DamagedFilesFailCleanly)
{
    std::string file = readFixture("runs.doc");
    for (size_t cut : {size_t(512), size_t(4096), file.size() / 2}) {
        SCOPED_TRACE(cut);
        std::string part = file.substr(0, cut);
        run([&] {
            Edr_Doc *doc = nullptr;
            Edr_Node *root = nullptr;
            ASSERT_EQ(Edr_Doc_create(ctx(), &doc, &root), 0);
            uint8_t *copy = static_cast<uint8_t *>(Mem_malloc(part.size()));
            memcpy(copy, part.data(), part.size());
            VfsHandle *stream = nullptr;
            uint32_t accepted = 0;
            ASSERT_EQ(Vfs_openMemory(ctx(), copy, part.size(), 1, Vfs_modeRead | Vfs_modeSeekable,
                                     &stream, &accepted),
                      0);
            EXPECT_NE(Word_loadDocument(ctx(), nullptr, nullptr, stream, doc, root), 0);
            Edr_Doc_release(doc);
        });
    }
}

uint32_t peek32(const std::string &b, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--)
        v = (v << 8) | uint8_t(b[at + size_t(i)]);
    return v;
}

// The Word streams of a compound file (Data only when present).
std::vector<CfbStream> wordStreams(EngineContext *ctx, const std::string &file)
{
    std::vector<CfbStream> out;
    VfsHandle *stream = memoryStream(ctx, file, nullptr);
    EXPECT_NE(stream, nullptr);
    OleHandle *ole = nullptr;
    EXPECT_EQ(DocType_openOleStream(stream, &ole), 0);
    for (const char16_t *name : {u"WordDocument", u"1Table", u"Data"}) {
        OleStream *s = nullptr;
        if (!ole || Ole_streamOpenByName(ole, &s, 0, name) != 0)
            continue;
        std::string bytes(size_t(Ole_streamSize(s)), '\0');
        size_t got = 0;
        EXPECT_EQ(Ole_streamRead(s, bytes.size(), &got, bytes.data()), 0);
        Ole_streamClose(&s);
        out.push_back({name, bytes});
    }
    Ole_closeFile(&ole);
    Vfs_close(stream);
    return out;
}

// A Word 97 file whose character and paragraph pages have every run
// boundary moved by delta bytes (the bin tables left as they are).
std::string shiftPageRuns(EngineContext *ctx, const std::string &file, uint32_t delta)
{
    std::vector<CfbStream> s = wordStreams(ctx, file);
    EXPECT_GE(s.size(), 2u);
    if (s.size() < 2)
        return std::string();
    std::string &doc = s[0].data;
    const std::string &table = s[1].data;
    for (uint32_t pair : {uint32_t(WordPair_plcfbteChpx), uint32_t(WordPair_plcfbtePapx)}) {
        uint32_t fc = peek32(doc, 0x9A + 8 * pair), lcb = peek32(doc, 0x9A + 8 * pair + 4);
        uint32_t count = lcb >= 4 ? (lcb - 4) / 8 : 0;
        for (uint32_t i = 0; i < count; i++) {
            size_t page = size_t(peek32(table, fc + 4 * (count + 1) + 4 * i)) * 512;
            uint32_t crun = uint8_t(doc[page + 511]);
            for (uint32_t k = 0; k <= crun; k++)
                cfbPut32(doc, page + 4 * k, peek32(doc, page + 4 * k) + delta);
        }
    }
    return Cfb_build(s);
}

// The computed style of node: the sets of its ancestors from the root
// down, each under its parent's.
struct Computed {
    int32_t size = 0;    // property 38
    uint32_t weight = 0; // property 43 keyword (bold computes to KwId_weight700)
};
Computed computedOf(Edr_Doc *doc, Edr_Node *node)
{
    std::vector<Edr_Node *> chain;
    for (Edr_Node *n = node; n; n = Edr_Node_parent(n))
        chain.insert(chain.begin(), n);
    Computed out;
    Edr_Doc_readLock(doc);
    Edr_Style *parent = nullptr;
    for (Edr_Node *n : chain) {
        Edr_Style *s = nullptr;
        EXPECT_EQ(Edr_Style_computeForNode(doc, &s, parent, n), 0);
        if (parent)
            Edr_Style_release(parent);
        parent = s;
        if (!s)
            break;
    }
    if (parent) {
        Edr_StylePayload p{};
        Edr_Style_get(parent, 38, &p);
        out.size = int32_t(uint32_t(p.word));
        p = {};
        out.weight = Edr_Style_get(parent, 43, &p); // a keyword comes back as the value's type
        Edr_Style_release(parent);
    }
    Edr_Doc_readUnlock(doc);
    return out;
}

TEST_F(WordLoadTest, ParagraphsEndAtTheirMarksWhenThePagesDisagree)
{
    // Pages whose run boundaries do not match the text (a damaged file, or
    // one whose pages were written for other offsets): the text's own
    // paragraph marks still end the paragraphs. Moved past the text, no
    // run holds any of it (no properties, the ends from the marks alone);
    // moved by one character, every page end lies just after a mark's
    // successor. Either way every paragraph of the file is kept, none
    // merged with the next, none lost.
    std::string file = readFixture("runs.doc");
    std::vector<std::string> expected;
    load("runs.doc", [&](Edr_Doc *, Edr_Node *root, int err) {
        ASSERT_EQ(err, 0);
        paragraphs(root, &expected);
    });
    ASSERT_GT(expected.size(), 100u);
    for (uint32_t delta : {0x100000u, 2u}) {
        SCOPED_TRACE(delta);
        std::string shifted;
        run([&] { shifted = shiftPageRuns(ctx(), file, delta); });
        ASSERT_FALSE(shifted.empty());
        loadBytes(shifted, [&](Edr_Doc *, Edr_Node *root, int err) {
            ASSERT_EQ(err, 0);
            std::vector<std::string> got;
            paragraphs(root, &got);
            EXPECT_EQ(got, expected);
        });
    }
}

TEST_F(WordLoadTest, ParagraphSpacingBetweenParagraphsOfOneStyle)
{
    // spacing.doc: "Opening." and "Closing." (6 points above and below)
    // around three items of a style with 10 points above, 20 below and
    // contextual spacing: between two items neither side keeps its space;
    // the first item keeps its space above, the last its space below. The
    // document turns web-style spacing off: the spacings add up when laid
    // out; with that bit of its DOP cleared they collapse.
    std::string file = readFixture("spacing.doc");
    ASSERT_FALSE(file.empty());
    struct Expect {
        const char *text;
        int32_t above, below; // twips, 0: none
    } expect[] = {{"Opening.", 120, 120},
                  {"First item.", 200, 0},
                  {"Second item.", 0, 0},
                  {"Third item.", 0, 400},
                  {"Closing.", 120, 120}};
    load("spacing.doc", [&](Edr_Doc *doc, Edr_Node *root, int err) {
        ASSERT_EQ(err, 0);
        EXPECT_EQ(Edr_Doc_testFlags(doc, Layout_featureSummedSpacing), 1);
        std::vector<Edr_Node *> paras;
        collect(root, WordClass_paragraph, &paras);
        ASSERT_EQ(paras.size(), std::size(expect));
        for (size_t i = 0; i < paras.size(); i++) {
            SCOPED_TRACE(expect[i].text);
            std::string t;
            textOf(paras[i], &t);
            EXPECT_EQ(t, expect[i].text);
            std::map<uint32_t, Prop> props = propsOf(doc, paras[i]);
            EXPECT_EQ(props.count(51) ? int32_t(props[51].payload) : 0, twips(expect[i].above));
            EXPECT_EQ(props.count(53) ? int32_t(props[53].payload) : 0, twips(expect[i].below));
        }
    });
    std::vector<CfbStream> s;
    run([&] { s = wordStreams(ctx(), file); });
    ASSERT_GE(s.size(), 2u);
    uint32_t fc = peek32(s[0].data, 0x9A + 8 * WordPair_dop);
    ASSERT_GE(peek32(s[0].data, 0x9A + 8 * WordPair_dop + 4), 516u);
    ASSERT_NE(s[1].data[fc + 512] & 4, 0);
    s[1].data[fc + 512] = char(s[1].data[fc + 512] & ~4);
    loadBytes(Cfb_build(s), [&](Edr_Doc *doc, Edr_Node *, int err) {
        ASSERT_EQ(err, 0);
        EXPECT_EQ(Edr_Doc_testFlags(doc, Layout_featureSummedSpacing), 0);
    });
}

// A damaged section table whose entries go back to the start of the text
// and forward to its end again names the whole text once for every other
// entry: each character is built into one section at most, so that a
// table of many such entries costs no more than the text does. Text that
// a later entry names before all the text built so far is still built.
TEST_F(WordLoadTest, SectionsGoingBackDoNotBuildTheirTextAgain)
{
    std::string file = readFixture("sections.doc");
    ASSERT_FALSE(file.empty());
    std::vector<std::string> paragraphsBefore;
    load("sections.doc", [&](Edr_Doc *, Edr_Node *root, int err) {
        ASSERT_EQ(err, 0);
        paragraphs(root, &paragraphsBefore);
    });
    ASSERT_GT(paragraphsBefore.size(), 1u);
    std::vector<CfbStream> s;
    run([&] { s = wordStreams(ctx(), file); });
    ASSERT_GE(s.size(), 2u);
    const uint32_t fc = peek32(s[0].data, 0x9A + 8 * WordPair_plcfsed);
    ASSERT_EQ(peek32(s[0].data, 0x9A + 8 * WordPair_plcfsed + 4), 4 + 16 * 2u);
    const uint32_t middle = peek32(s[1].data, fc + 4), end = peek32(s[1].data, fc + 8);
    ASSERT_LT(0u, middle);
    ASSERT_LT(middle, end);
    struct Case {
        std::vector<uint32_t> cps; // the section starts, then the last end
        bool inOrder;              // the text comes out in its own order
    } const cases[] = {
        {{0, end, 0, end, 0, end}, true},  // [0, end) again and again
        {{0, end, middle, end}, true},     // the second half again
        {{middle, end, 0, middle}, false}, // the first half after the second
        {{middle, end, 0, end, 0}, false}, // and then the whole once more
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cps.size());
        std::vector<CfbStream> patched = s;
        std::string &doc = patched[0].data;
        std::string &table = patched[1].data;
        // Every section with the first section's properties.
        std::string sed = table.substr(fc + 4 * 3, 12);
        std::string plc;
        for (uint32_t cp : c.cps) {
            plc += std::string(4, '\0');
            cfbPut32(plc, plc.size() - 4, cp);
        }
        for (size_t i = 0; i + 1 < c.cps.size(); i++)
            plc += sed;
        cfbPut32(doc, 0x9A + 8 * WordPair_plcfsed, uint32_t(table.size()));
        cfbPut32(doc, 0x9A + 8 * WordPair_plcfsed + 4, uint32_t(plc.size()));
        table += plc;
        loadBytes(Cfb_build(patched), [&](Edr_Doc *, Edr_Node *root, int err) {
            ASSERT_EQ(err, 0);
            std::vector<std::string> again;
            paragraphs(root, &again);
            if (!c.inOrder) {
                std::vector<std::string> a = again, b = paragraphsBefore;
                std::sort(a.begin(), a.end());
                std::sort(b.begin(), b.end());
                EXPECT_EQ(a, b);
            } else {
                EXPECT_EQ(again, paragraphsBefore);
            }
        });
    }
}

// A damaged header table whose entries for the second section go back to
// those of the first names the first section's stories again: they are
// not built a second time (a file of many sections would have the header
// text built once for each), the second section carries the first's on.
TEST_F(WordLoadTest, HeaderStoriesGoingBackAreNotBuiltAgain)
{
    std::string file = readFixture("sections.doc");
    ASSERT_FALSE(file.empty());
    std::vector<CfbStream> s;
    run([&] { s = wordStreams(ctx(), file); });
    ASSERT_GE(s.size(), 2u);
    auto storyCount = [](Edr_Doc *d) {
        uint32_t n = 0;
        for (Edr_KeyedGroup *k = d->keyedGroups; k; k = k->next)
            n++;
        return n;
    };
    // The first section's stories alone: the second's made empty.
    std::string &doc = s[0].data;
    std::string &table = s[1].data;
    uint32_t fc = peek32(doc, 0x9A + 8 * WordPair_plcfhdd);
    std::string saved = table;
    for (uint32_t i = 13; i <= 18; i++)
        cfbPut32(table, fc + 4 * i, peek32(table, fc + 4 * 12));
    uint32_t firstsStories = 0;
    loadBytes(Cfb_build(s), [&](Edr_Doc *d, Edr_Node *, int err) {
        ASSERT_EQ(err, 0);
        firstsStories = storyCount(d);
    });
    ASSERT_GT(firstsStories, 1u);
    table = saved;
    // Six separators, six stories of each of the two sections, the end.
    ASSERT_EQ(peek32(doc, 0x9A + 8 * WordPair_plcfhdd + 4), 4 * 19u + 4);
    ASSERT_EQ(peek32(table, fc + 4 * 6), 0u);
    ASSERT_GT(peek32(table, fc + 4 * 12), 0u);
    // Entry 12 ends the first section's stories and starts the second's.
    for (uint32_t i = 13; i <= 18; i++)
        cfbPut32(table, fc + 4 * i, peek32(table, fc + 4 * (i - 6)));
    loadBytes(Cfb_build(s), [&](Edr_Doc *d, Edr_Node *root, int err) {
        ASSERT_EQ(err, 0);
        std::vector<Edr_Node *> sections;
        for (Edr_Node *c = Edr_Node_firstChild(root); c; c = Edr_Node_nextSibling(c))
            sections.push_back(c);
        ASSERT_EQ(sections.size(), 2u);
        std::map<uint32_t, Prop> first = propsOf(d, sections[0]);
        std::map<uint32_t, Prop> second = propsOf(d, sections[1]);
        // The even and odd pairs (the second section has no first-page
        // pair of its own: it shows the odd one).
        for (uint32_t property : {117u, 118u, 120u, 121u}) {
            SCOPED_TRACE(property);
            ASSERT_EQ(first.count(property), 1u);
            ASSERT_EQ(second.count(property), 1u);
            EXPECT_EQ(second[property].payload, first[property].payload);
        }
        EXPECT_EQ(storyCount(d), firstsStories);
    });
}

namespace {

// A line of text on a page: its leftmost start, its rightmost end and the
// first word of its leftmost item.
struct PageLine {
    int32_t x0, x1;
    std::string first;
};

// The text items of the first page laid out, gathered into lines by their
// baseline, each by the first word of its leftmost item.
std::map<std::string, PageLine> firstPageLines(Edr_Doc *doc)
{
    std::map<std::string, PageLine> lines;
    Edr_Doc_readLock(doc);
    int err = Layout_document(doc);
    Edr_Doc_readUnlock(doc);
    EXPECT_EQ(err, 0);
    Edr_PageEntry *e = nullptr;
    if (err || Edr_Page_find(&e, doc, 0, 0, 0) != 0) {
        ADD_FAILURE() << "no first page";
        return lines;
    }
    std::map<int32_t, PageLine> byBaseline;
    for (ObjHeader *o = Edr_Page_deref(e)->objects; o; o = Obj_next(o)) {
        if (Obj_itemKind(o) != Obj_itemText)
            continue;
        const ObjTextPart *t = static_cast<const ObjTextPart *>(Obj_part(o));
        std::string text;
        for (uint32_t i = 0; t->chars && i < t->count; i++)
            addUtf8(&text, t->chars[t->start + i]);
        Rect box = Obj_shownBox(o);
        auto [it, fresh] = byBaseline.try_emplace(box.y0, PageLine{box.x0, box.x1, text});
        PageLine &line = it->second;
        if (!fresh && box.x0 < line.x0)
            line.first = text;
        line.x0 = std::min(line.x0, box.x0);
        line.x1 = std::max(line.x1, box.x1);
    }
    Edr_Page_release(e, 0);
    for (const auto &[baseline, line] : byBaseline)
        lines[line.first.substr(0, line.first.find(' '))] = line;
    return lines;
}

} // namespace

// indents.doc: a letter page with margins of an inch; paragraphs whose
// left margin is half an inch and two inches into the left margin, one
// whose first line starts half an inch left of its edge, and a
// right-aligned one with its right margin half an inch into the right
// margin. Their text is drawn out there, but not past the page's edge.
TEST_F(WordLoadTest, ParagraphsIndentedIntoThePageMarginAreDrawnThere)
{
    load("indents.doc", [&](Edr_Doc *doc, Edr_Node *, int err) {
        ASSERT_EQ(err, 0);
        std::map<std::string, PageLine> lines = firstPageLines(doc);
        constexpr int32_t inch = 0x10000;
        const struct {
            const char *word;
            int32_t left;
        } starts[] = {{"Plain", inch}, {"Into", inch / 2}, {"Past", 0}, {"First", inch / 2}};
        for (const auto &c : starts) {
            ASSERT_EQ(lines.count(c.word), 1u) << c.word;
            EXPECT_EQ(lines[c.word].x0, c.left) << c.word;
        }
        ASSERT_EQ(lines.count("Right"), 1u);
        EXPECT_EQ(lines["Right"].x1, 8 * inch) << "8.5 inches less half an inch";
    });
}

// tableindents.doc: a letter page with margins of an inch; tables of one
// cell without padding whose row starts half an inch and two inches left
// of the margin. The first reaches into the margin, the second stops at
// the page's edge instead of going past it.
TEST_F(WordLoadTest, TablesReachIntoThePageMarginButNotPastThePage)
{
    load("tableindents.doc", [&](Edr_Doc *doc, Edr_Node *, int err) {
        ASSERT_EQ(err, 0);
        std::map<std::string, PageLine> lines = firstPageLines(doc);
        constexpr int32_t inch = 0x10000;
        const struct {
            const char *word;
            int32_t left;
        } starts[] = {{"Plain", inch}, {"Into", inch / 2}, {"Past", 0}, {"After.", inch}};
        for (const auto &c : starts) {
            ASSERT_EQ(lines.count(c.word), 1u) << c.word;
            // The cell's border (half a point) stands before its text.
            EXPECT_NEAR(double(lines[c.word].x0), double(c.left), inch / 50.0) << c.word;
        }
    });
}

// tablewidth.doc: a letter page with margins of an inch and a centred table
// of one row, two cells, patched here to cells of four inches each and a
// preferred table width (0xF614) of eight inches in twips. The table is
// wider than the 6.5 inches between the margins and is centred over both
// of them: it starts three quarters of an inch left of the left margin.
TEST_F(WordLoadTest, AWideCentredTableIsCentredOverBothMargins)
{
    std::string file = readFixture("tablewidth.doc");
    ASSERT_FALSE(file.empty());
    std::vector<CfbStream> s;
    run([&] { s = wordStreams(ctx(), file); });
    ASSERT_GE(s.size(), 2u);
    std::string &doc = s[0].data;
    auto raw = [](std::initializer_list<int> v) {
        std::string out;
        for (int c : v)
            out += char(c);
        return out;
    };
    // The row's depth and a row modifier this reader leaves unread make
    // room for the width (given twice, in the same ten bytes); the edges
    // become 0, 4 and 8 inches.
    const std::string depth = raw({0x49, 0x66, 0x01, 0x00, 0x00, 0x00, 0x8A, 0x54, 0x01, 0x00});
    const std::string edges =
        raw({0x08, 0xD6, 0x30, 0x00, 0x02, 0x00, 0x00, 0x48, 0x12, 0x90, 0x24});
    size_t at = doc.find(depth + raw({0x00, 0x54, 0x01, 0x00}) + edges);
    ASSERT_NE(at, std::string::npos);
    doc.replace(at, depth.size(),
                raw({0x14, 0xF6, 0x03, 0x00, 0x2D, 0x14, 0xF6, 0x03, 0x00, 0x2D}));
    doc.replace(at + depth.size() + 4, edges.size(),
                raw({0x08, 0xD6, 0x30, 0x00, 0x02, 0x00, 0x00, 0x80, 0x16, 0x00, 0x2D}));
    loadBytes(Cfb_build(s), [&](Edr_Doc *d, Edr_Node *, int err) {
        ASSERT_EQ(err, 0);
        std::map<std::string, PageLine> lines = firstPageLines(d);
        constexpr int32_t inch = 0x10000;
        // Left and Right share one line: its left end is the first cell's
        // text, its right end the second cell's ("Right" is under 3/4 of an
        // inch wide and starts four inches further on).
        ASSERT_EQ(lines.count("Left"), 1u);
        const PageLine &row = lines["Left"];
        EXPECT_NEAR(double(row.x0), double(inch / 4), inch / 20.0);
        EXPECT_GT(row.x1, 4 * inch + inch / 4);
        EXPECT_LT(row.x1, 5 * inch);
        ASSERT_EQ(lines.count("After."), 1u);
        EXPECT_NEAR(double(lines["After."].x0), double(inch), inch / 20.0);
    });
}

// A document is protected only when it has a protection key and at least
// one of its lock flags (fProtEnabled, fLockAtn, fLockRev): a key without
// a flag, or flags without a key, leave it editable and savable.
TEST_F(WordLoadTest, ProtectionNeedsAKeyAndALockFlag)
{
    std::string file = readFixture("pieces.doc");
    ASSERT_FALSE(file.empty());
    std::vector<CfbStream> s;
    run([&] { s = wordStreams(ctx(), file); });
    ASSERT_GE(s.size(), 2u);
    uint32_t fc = peek32(s[0].data, 0x9A + 8 * WordPair_dop);
    ASSERT_GE(peek32(s[0].data, 0x9A + 8 * WordPair_dop + 4), 0x52u);
    struct Case {
        uint32_t key;
        uint32_t flags; // the DOP's flag word at offset 6
        bool locked;
    } cases[] = {
        {0, 0, false},
        {0, (1u << 9) | (1u << 4) | (1u << 14), false},
        {0x1234, 0, false},
        {0x1234, 1u << 14, true},
        {0x1234, 1u << 9, true},
        {0x1234, 1u << 4, true},
        // Other bits of the word beside a key do not lock it.
        {0x1234, 0xFFFFu & ~((1u << 9) | (1u << 4) | (1u << 14)), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        SCOPED_TRACE(c.flags);
        std::vector<CfbStream> patched = s;
        std::string &table = patched[1].data;
        cfbPut16(table, fc + 6, c.flags);
        cfbPut32(table, fc + 0x4E, c.key);
        loadBytes(Cfb_build(patched), [&](Edr_Doc *doc, Edr_Node *, int err) {
            ASSERT_EQ(err, 0);
            EXPECT_EQ(Edr_Doc_getMode348(doc) & 1, c.locked ? 1u : 0u);
            EXPECT_EQ(doc->callbackA == nullptr, c.locked);
            EXPECT_EQ(doc->ancestorTest == nullptr, c.locked);
            EXPECT_EQ(doc->nodeTest == nullptr, c.locked);
        });
    }
}

// List tables that cannot be read do not stop the load: the document opens
// with its text, its paragraphs unnumbered.
TEST_F(WordLoadTest, DamagedListTablesStillLoad)
{
    std::string file = readFixture("lists.doc");
    ASSERT_FALSE(file.empty());
    std::vector<std::string> expected;
    load("lists.doc", [&](Edr_Doc *, Edr_Node *root, int err) {
        ASSERT_EQ(err, 0);
        paragraphs(root, &expected);
    });
    ASSERT_FALSE(expected.empty());
    std::vector<CfbStream> s;
    run([&] { s = wordStreams(ctx(), file); });
    ASSERT_GE(s.size(), 2u);
    ASSERT_GT(peek32(s[0].data, 0x9A + 8 * WordPair_plfLst + 4), 0u);
    // The list table and the overrides point past the end of the table
    // stream, and then at a list count the table cannot hold.
    for (int damage = 0; damage < 2; damage++) {
        SCOPED_TRACE(damage);
        std::vector<CfbStream> patched = s;
        std::string &doc = patched[0].data;
        std::string &table = patched[1].data;
        for (uint32_t pair : {uint32_t(WordPair_plfLst), uint32_t(WordPair_plfLfo)}) {
            if (damage == 0) {
                cfbPut32(doc, 0x9A + 8 * pair, uint32_t(table.size()) + 64);
                cfbPut32(doc, 0x9A + 8 * pair + 4, 400);
            } else {
                cfbPut16(table, peek32(doc, 0x9A + 8 * pair), 0x7FFF);
            }
        }
        loadBytes(Cfb_build(patched), [&](Edr_Doc *, Edr_Node *root, int err) {
            ASSERT_EQ(err, 0);
            std::vector<std::string> paras;
            paragraphs(root, &paras);
            ASSERT_EQ(paras.size(), expected.size());
            // Each paragraph keeps its own text; only a number lead-in may go.
            for (size_t i = 0; i < paras.size(); i++) {
                const std::string &want = expected[i];
                const std::string &got = paras[i];
                ASSERT_LE(got.size(), want.size()) << want;
                EXPECT_EQ(want.substr(want.size() - got.size()), got);
            }
        });
    }
}

// The text groups of the first paragraph whose text is text.
std::vector<Edr_Node *> runsOfParagraph(Edr_Node *root, const std::string &text)
{
    std::vector<Edr_Node *> paras, runs;
    collect(root, WordClass_paragraph, &paras);
    for (Edr_Node *p : paras) {
        std::string s;
        textOf(p, &s);
        if (s == text) {
            collect(p, WordClass_textGroup, &runs);
            break;
        }
    }
    return runs;
}

// Headings take size and weight from their paragraph style. In fields.doc
// the headings use "Heading 1" (16 pt, bold), with plain runs. In runs.doc
// the heading's source names a style it never defines, so LibreOffice
// wrote it in "Normal" with plain runs, and shows it at body size, not
// bold (its PDF of the file has the heading line as tall as the body's):
// the tree must agree with the file there too.
TEST_F(WordLoadTest, HeadingRunsTakeTheirParagraphStyle)
{
    load("fields.doc", [&](Edr_Doc *doc, Edr_Node *root, int err) {
        ASSERT_EQ(err, 0);
        std::vector<Edr_Node *> heading = runsOfParagraph(root, "Methods");
        ASSERT_FALSE(heading.empty());
        for (Edr_Node *run : heading) {
            Computed c = computedOf(doc, run);
            EXPECT_EQ(c.size, int32_t(32 * 65536 / 144));
            EXPECT_EQ(c.weight, uint32_t(KwId_weight700));
        }
        std::vector<Edr_Node *> body = runsOfParagraph(root, "Text of the methods part.");
        ASSERT_FALSE(body.empty());
        Computed c = computedOf(doc, body[0]);
        EXPECT_EQ(c.size, int32_t(24 * 65536 / 144));
        EXPECT_NE(c.weight, uint32_t(KwId_weight700));
    });
    load("runs.doc", [&](Edr_Doc *doc, Edr_Node *root, int err) {
        ASSERT_EQ(err, 0);
        std::vector<Edr_Node *> heading = runsOfParagraph(root, "Runs, styles and bookmarks");
        ASSERT_FALSE(heading.empty());
        for (Edr_Node *run : heading) {
            Computed c = computedOf(doc, run);
            EXPECT_EQ(c.size, int32_t(24 * 65536 / 144));
            EXPECT_NE(c.weight, uint32_t(KwId_weight700));
        }
    });
}

// Fields nested deeper than the field stack holds: the load goes on; the
// fields beyond the deepest level lose their marks, their characters go to
// that level (here an instruction, so they are not shown) and the text
// after the ends is shown as before.
TEST_F(WordLoadTest, FieldsNestedTooDeeplyStopOnlyThemselves)
{
    std::string file = readFixture("runs.doc");
    const std::u16string original =
        u"Paragraph 0: run 0.0 in style 0 run 0.1 in style 1 run 0.2 in style 2.";
    std::string needle(reinterpret_cast<const char *>(original.data()), original.size() * 2);
    size_t at = file.find(needle);
    ASSERT_NE(at, std::string::npos);
    std::u16string nested(21, u'\x13');
    nested += u"a\x14"
              u"b\x15";
    nested += std::u16string(20, u'\x15');
    std::u16string patched = nested + original.substr(nested.size());
    file.replace(at, needle.size(), reinterpret_cast<const char *>(patched.data()),
                 patched.size() * 2);
    loadBytes(file, [&](Edr_Doc *, Edr_Node *root, int err) {
        ASSERT_EQ(err, 0);
        std::vector<std::string> paras;
        paragraphs(root, &paras);
        ASSERT_GT(paras.size(), 3u);
        EXPECT_EQ(paras[0], "Runs, styles and bookmarks");
        std::string rest;
        for (char16_t c : original.substr(nested.size()))
            addUtf8(&rest, c);
        EXPECT_EQ(paras[1], rest);
        EXPECT_EQ(paras[2],
                  "Paragraph 1: run 1.0 in style 3 run 1.1 in style 4 run 1.2 in style 5.");
    });
}

// ------------------------------------------------------------ small rules

class WordConvertTest : public EdrFixture {
  protected:
    void withReader(std::function<void(WordReader *)> fn)
    {
        run([&] {
            WordReader *r = nullptr;
            ASSERT_EQ(Word_readerNew(&r), 0);
            r->ctx = ctx();
            r->load = static_cast<WordLoad *>(Mem_calloc(1, sizeof(WordLoad)));
            r->load->nextStyleId = Word_firstStyleId;
            ASSERT_EQ(Request_new(ctx(), 2, &r->load->request), 0);
            fn(r);
            Word_propTableFree(r);
            Request_release(r->load->request);
            Mem_free(r->load);
            r->load = nullptr;
            Word_readerFree(r);
        });
    }

    // A document with its root, and the builder and section that runs are
    // emitted in; made in place, since the section points at the builder.
    struct Target {
        Edr_Doc *doc = nullptr;
        Edr_Node *root = nullptr;
        WordNodeBuilder builder{};
        WordSectionContext section{};
    };

    void withTarget(std::function<void(WordReader *, Target *)> fn)
    {
        withReader([&](WordReader *r) {
            Target t;
            ASSERT_EQ(Edr_Doc_create(ctx(), &t.doc, &t.root), 0);
            t.builder.doc = t.doc;
            t.builder.reader = r;
            t.section.builder = &t.builder;
            fn(r, &t);
            Edr_Doc_release(t.doc);
        });
    }

    // The reader's font table, one entry per name.
    static void giveFonts(WordReader *r, std::initializer_list<const char16_t *> names)
    {
        r->fonts = static_cast<WordFont *>(Mem_calloc(names.size(), sizeof(WordFont)));
        ASSERT_NE(r->fonts, nullptr);
        r->fontCount = uint32_t(names.size());
        uint32_t i = 0;
        for (const char16_t *name : names) {
            size_t n = (std::char_traits<char16_t>::length(name) + 1) * sizeof(char16_t);
            r->fonts[i].name = static_cast<char16_t *>(Mem_malloc(n));
            ASSERT_NE(r->fonts[i].name, nullptr);
            memcpy(r->fonts[i++].name, name, n);
        }
    }

    // Emits `text` as one run of a new paragraph under the root and gives
    // the text the paragraph shows; `setup` prepares the paragraph and run,
    // `check` looks at the run after it was emitted.
    std::string
    emitShown(Target *t, const std::u16string &text,
              const std::function<void(WordParaState *, WordRunState *)> &setup = nullptr,
              const std::function<void(const WordRunState *)> &check = nullptr)
    {
        Edr_Node *box = nullptr;
        EXPECT_EQ(Word_groupEnsure(t->doc, t->root, WordClass_paragraph, &box), 0);
        if (!box)
            return "<no paragraph>";
        WordParaState para{};
        para.section = &t->section;
        para.container = box;
        WordRunState run{};
        run.para = &para;
        if (setup)
            setup(&para, &run);
        EXPECT_EQ(Word_emitRun(&run, text.data(), uint32_t(text.size())), 0);
        if (check)
            check(&run);
        if (run.textGroup)
            Edr_Node_release(t->doc, run.textGroup);
        std::string shown;
        textOf(box, &shown);
        Mem_free(run.pageText.chars);
        Word_nodeDrop(t->doc, &box);
        return shown;
    }
};

TEST_F(WordConvertTest, PageNumbersLinksAndFieldLevels)
{
    withTarget([&](WordReader *r, Target *t) {
        Edr_Doc *doc = t->doc;
        Edr_Node *root = t->root;
        WordSectionContext &section = t->section;
        WordParaState para{};
        para.section = &section;
        para.container = root;
        WordRunState run{};
        run.para = &para;
        WordLoad *l = r->load;
        l->showText = 1;
        // Page-number formats 1 to 4 have styles of their own; every other
        // format is decimal, as 0 is.
        uint32_t styles[6] = {};
        for (uint32_t nfc = 0; nfc < 6; nfc++) {
            section.sep.nfcPgn = uint8_t(nfc);
            ASSERT_EQ(Word_pageNumberStyle(&run, &styles[nfc]), 0);
        }
        EXPECT_EQ(styles[5], styles[0]);
        for (uint32_t a = 0; a < 5; a++)
            for (uint32_t b = a + 1; b < 5; b++)
                EXPECT_NE(styles[a], styles[b]) << a << " " << b;
        // A page number without text shows "1" and gives the paragraph content.
        ASSERT_EQ(Word_emitPageNumber(&run, nullptr, 0), 0);
        EXPECT_EQ(para.hasContent, 1u);
        Edr_Node *number = Edr_Node_firstChild(root);
        ASSERT_NE(number, nullptr);
        Edr_Node *digit = Edr_Node_firstChild(number);
        ASSERT_NE(digit, nullptr);
        EXPECT_EQ(Edr_Node_type(digit), uint32_t(Edr_NodeType_text));
        // Links: none without a text group or a target; a bookmark gets "#"
        // without its "_"; a path is kept.
        EXPECT_EQ(Word_emitLink(&run, u"_Ref1", 5), 0);
        ASSERT_EQ(Word_ensureTextGroup(&run), 0);
        ASSERT_NE(run.textGroup, nullptr);
        EXPECT_EQ(Word_emitLink(&run, u"_Ref1", 0), 0);
        EXPECT_EQ(linkOf(doc, run.textGroup), "");
        EXPECT_EQ(Word_emitLink(&run, u"_Ref1", 5), 0);
        EXPECT_EQ(linkOf(doc, run.textGroup), "#Ref1");
        // Text is flushed only while shown.
        Edr_Node *group = run.textGroup;
        l->showText = 0;
        ASSERT_EQ(Word_flushText(&run, u"hid", 3), 0);
        EXPECT_EQ(Edr_Node_firstChild(group), nullptr);
        l->showText = 1;
        ASSERT_EQ(Word_flushText(&run, u"shown", 5), 0);
        EXPECT_NE(Edr_Node_firstChild(group), nullptr);
        Edr_Node_release(doc, run.textGroup);
        run.textGroup = nullptr;
        // Field characters without descriptors: a separator or end with no
        // open field is refused; a begin hides its instruction (type 0xFF);
        // the separator shows the result; the end restores.
        EXPECT_EQ(Word_fieldChar(&run, 20), Res_wordFieldNotOpen);
        EXPECT_EQ(Word_fieldChar(&run, 21), Res_wordFieldNotOpen);
        ASSERT_EQ(Word_fieldChar(&run, 19), 0);
        EXPECT_EQ(l->fieldDepth, 1u);
        EXPECT_EQ(l->fields[1].type, 0xFF);
        EXPECT_EQ(l->showText, 0u);
        ASSERT_EQ(Word_fieldChar(&run, 20), 0);
        EXPECT_EQ(l->fields[1].kind, 20);
        EXPECT_EQ(l->showText, 1u);
        ASSERT_EQ(Word_fieldChar(&run, 21), 0);
        EXPECT_EQ(l->fieldDepth, 0u);
        EXPECT_EQ(l->showText, 1u);
        EXPECT_EQ(l->oleResultSet, 0u);
        // The separator of a field whose run is an OLE2 object remembers the
        // object's picture position for the result; a plain run's separator
        // keeps what is there; the field's end clears it.
        ASSERT_EQ(Word_fieldChar(&run, 19), 0);
        run.chp.fOle2 = 1;
        run.chp.fcPic = 0x1234;
        ASSERT_EQ(Word_fieldChar(&run, 20), 0);
        EXPECT_EQ(l->oleResultSet, 1u);
        EXPECT_EQ(l->oleResultPicture, 0x1234);
        run.chp.fOle2 = 0;
        run.chp.fcPic = 0x99;
        ASSERT_EQ(Word_fieldChar(&run, 19), 0);
        ASSERT_EQ(Word_fieldChar(&run, 20), 0);
        EXPECT_EQ(l->oleResultPicture, 0x1234);
        ASSERT_EQ(Word_fieldChar(&run, 21), 0);
        EXPECT_EQ(l->oleResultSet, 0u);
        EXPECT_EQ(l->oleResultPicture, 0);
        ASSERT_EQ(Word_fieldChar(&run, 21), 0);
        EXPECT_EQ(l->fieldDepth, 0u);
        run.chp.fcPic = 0;
        // Past twenty levels the further fields are skipped as a whole.
        for (uint32_t i = 0; i < Word_maxFieldDepth + 2; i++)
            ASSERT_EQ(Word_fieldChar(&run, 19), 0);
        EXPECT_EQ(l->fieldDepth, uint32_t(Word_maxFieldDepth));
        for (uint32_t i = 0; i < Word_maxFieldDepth + 2; i++)
            ASSERT_EQ(Word_fieldChar(&run, 21), 0);
        EXPECT_EQ(l->fieldDepth, 0u);
        EXPECT_EQ(l->fieldOverflow, 0u);
        EXPECT_EQ(l->showText, 1u);
        Mem_free(run.pageText.chars);
        // A run's characters: an optional hyphen is the soft hyphen, a cell mark is noted and
        // dropped, a field's instruction is hidden and its result shown.
        Edr_Node *box = nullptr;
        ASSERT_EQ(Word_groupEnsure(doc, root, WordClass_paragraph, &box), 0);
        WordParaState para2{};
        para2.section = &section;
        para2.container = box;
        WordRunState run2{};
        run2.para = &para2;
        const std::u16string text = u"ab\x1F"
                                    u"c\x07"
                                    u"d\x13 HIDE \x14R\x15.";
        ASSERT_EQ(Word_emitRun(&run2, text.data(), uint32_t(text.size())), 0);
        EXPECT_EQ(para2.cellEnd, 1u);
        EXPECT_EQ(l->fieldDepth, 0u);
        if (run2.textGroup)
            Edr_Node_release(doc, run2.textGroup);
        std::string shown;
        textOf(box, &shown);
        EXPECT_EQ(shown, "ab\u00ADcdR.");
        Mem_free(run2.pageText.chars);
        // Both hyphens stay hyphens in a run flagged special, where the
        // other special characters (here a comment's mark, 5) are dropped.
        WordRunState run3{};
        run3.para = &para2;
        run3.chp.fSpec = 1;
        const std::u16string hyphens = u"\x1E\x05\x1F";
        ASSERT_EQ(Word_emitRun(&run3, hyphens.data(), uint32_t(hyphens.size())), 0);
        if (run3.textGroup)
            Edr_Node_release(doc, run3.textGroup);
        shown.clear();
        textOf(box, &shown);
        EXPECT_EQ(shown, "ab\u00ADcdR.-\u00AD");
        Mem_free(run3.pageText.chars);
        Word_nodeDrop(doc, &box);
    });
}

// A field whose end descriptor sits on an ordinary character (its end mark
// lost) closes at that character: the text after it is shown, not taken
// into the instruction for the rest of the document.
TEST_F(WordConvertTest, EndDescriptorClosesAFieldWithoutItsMark)
{
    withTarget([&](WordReader *r, Target *t) {
        WordLoad *l = r->load;
        l->showText = 1;
        // Main-text field table: a begin (type 88) at CP 1 and an end at
        // CP 8, where the text holds "x" rather than the end mark.
        const uint8_t plc[] = {1, 0, 0, 0, 8, 0, 0, 0, 100, 0, 0, 0, 0x13, 88, 0x15, 0};
        l->fieldTables[0] = static_cast<uint8_t *>(Mem_malloc(sizeof plc));
        ASSERT_NE(l->fieldTables[0], nullptr);
        memcpy(l->fieldTables[0], plc, sizeof plc);
        l->fieldCounts[0] = 2;
        EXPECT_EQ(emitShown(t, u"a\x13 HIDE x.tail"), "a.tail");
        EXPECT_EQ(l->fieldDepth, 0u);
        EXPECT_EQ(l->showText, 1u);
        Word_freeFieldTables(r);
    });
}

// Fields without descriptors: the instruction is hidden and the result
// shown, and a field nested in another's instruction shows nothing of its
// own, result included; one nested in a result shows its result there.
TEST_F(WordConvertTest, NestedFieldResultsShowOnlyWhereTheirFieldShows)
{
    withTarget([&](WordReader *r, Target *t) {
        const struct {
            std::u16string text;
            const char *shown;
        } cases[] = {
            {u"a\x13IF\x14y\x15z", "ayz"},
            {u"a\x13IF \x13REF x\x14inner\x15 = 1\x14outer\x15z", "aouterz"},
            {u"a\x13TOC\x14p\x13REF y\x14q\x15r\x15s", "apqrs"},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.shown);
            r->load->showText = 1;
            EXPECT_EQ(emitShown(t, c.text), c.shown);
            EXPECT_EQ(r->load->fieldDepth, 0u);
            EXPECT_EQ(r->load->showText, 1u);
        }
    });
}

// A field whose end is lost takes the rest of its story into its
// instruction one character at a time: the instruction grows by doubling,
// so that its allocations stay few however long it gets.
TEST_F(WordConvertTest, ALongInstructionGrowsInFewAllocations)
{
    withTarget([&](WordReader *r, Target *t) {
        r->load->showText = 1;
        const uint32_t n = 60000;
        std::u16string text = u"a\x13" + std::u16string(n, u'x') + u"\x14R\x15.";
        bool closed = false;
        const uint64_t budget = uint64_t(1) << 40;
        Mem_failAfter(budget);
        std::string shown = emitShown(
            t, text, nullptr, [&](const WordRunState *) { closed = r->load->fieldDepth == 0; });
        const uint64_t attempts = budget - Mem_failPending();
        Mem_failAfter(0);
        EXPECT_EQ(shown, "aR.");
        EXPECT_TRUE(closed);
        EXPECT_LT(attempts, 200u);
        // The instruction itself is whole while the field is open.
        r->load->showText = 1;
        EXPECT_EQ(emitShown(t, u"\x13" + std::u16string(n, u'y'), nullptr,
                            [&](const WordRunState *) {
                                const WordFieldLevel &f = r->load->fields[1];
                                ASSERT_EQ(f.instructionLength, n);
                                EXPECT_EQ(f.instruction[0], u'y');
                                EXPECT_EQ(f.instruction[n - 1], u'y');
                                EXPECT_EQ(f.instruction[n], 0);
                            }),
                  "");
        EXPECT_EQ(r->load->fieldDepth, 1u);
        Mem_free(r->load->fields[1].instruction);
        r->load->fields[1] = WordFieldLevel{};
        r->load->fieldDepth = 0;
        r->load->showText = 1;
    });
}

// Every text group inside a field carries the field's instruction
// (property 148). The instruction is interned once for each length it
// takes, not for every group: the value a group names follows the
// instruction as it grows, and asking again adds no value.
TEST_F(WordConvertTest, FieldInstructionPropertyFollowsTheInstruction)
{
    withTarget([&](WordReader *r, Target *t) {
        WordLoad *l = r->load;
        l->showText = 1;
        auto instruction = [&] {
            WordChp chp;
            Word_defaultChp(&chp);
            WordPropList list;
            EXPECT_EQ(Word_chpToProps(&chp, &list, r), 0);
            std::string s = "<none>";
            for (uint32_t i = 0; i < list.count; i++) {
                const WordPropValue &v = l->values[list.indices[i]];
                if (v.id != 148)
                    continue;
                s.clear();
                for (uint32_t k = 0; k < v.length; k++)
                    s += char(reinterpret_cast<const char16_t *>(v.payload)[k]);
            }
            Word_propListClear(&list);
            return s;
        };
        EXPECT_EQ(emitShown(t, u"\x13"
                               u"ab"),
                  "");
        ASSERT_EQ(l->fieldDepth, 1u);
        EXPECT_EQ(instruction(), "ab");
        const uint32_t values = l->valueCount;
        EXPECT_EQ(instruction(), "ab");
        EXPECT_EQ(l->valueCount, values);
        // More of the instruction in the next run: the value follows.
        EXPECT_EQ(emitShown(t, u"cd"), "");
        EXPECT_EQ(instruction(), "abcd");
        // The result's groups carry the whole instruction.
        EXPECT_EQ(emitShown(t, u"e\x14R"), "R");
        EXPECT_EQ(instruction(), "abcde");
        Mem_free(l->fields[1].instruction);
        l->fields[1] = WordFieldLevel{};
        l->fieldDepth = 0;
        l->showText = 1;
    });
}

// A symbol (special character 40) shows its character in its own font:
// the run takes the symbol's font, a one-byte code of the Symbol font
// becomes its font code, and other fonts keep the character as given.
TEST_F(WordConvertTest, SymbolCharactersTakeTheirFont)
{
    withTarget([&](WordReader *r, Target *t) {
        giveFonts(r, {u"Calibri", u"Symbol", u"Arial"});
        r->symbolFont = 1;
        r->load->showText = 1;
        const struct {
            uint16_t font, code;
            uint32_t runFont;
            const char *text;
            uint32_t symbolCodes; // the group's style is to name the Symbol font
        } cases[] = {
            {1, 0xF06D, 1, "\uF06D", 1}, // the Symbol font's micro sign
            {1, 0x00E2, 1, "\uF0E2", 1}, // a one-byte code of it
            {2, 0x00B5, 2, "\u00B5", 0}, // a character of another font
            {0, 0x00AE, 0, "\u00AE", 0}, // the run's own font
            {9, 0x00AE, 0, "\u00AE", 0}, // no such font: the run keeps its own
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.text);
            const std::u16string symbol(1, char16_t(40));
            const std::string shown = emitShown(
                t, symbol,
                [&](WordParaState *, WordRunState *run) {
                    run->chp.fSpec = 1;
                    run->chp.ftcSym = c.font;
                    run->chp.xchSym = c.code;
                },
                [&](const WordRunState *run) {
                    EXPECT_EQ(run->chp.ftc[0], c.runFont);
                    EXPECT_EQ(run->symbolCodes, c.symbolCodes);
                });
            EXPECT_EQ(shown, c.text);
        }
    });
}

// A paragraph that got no content keeps its height: one no-break space in
// the size and fonts of its paragraph mark, and nothing else of the mark's
// look. A paragraph with content, or one skipped, gets nothing.
TEST_F(WordConvertTest, AnEmptyParagraphHoldsANoBreakSpaceInItsMarksSize)
{
    withTarget([&](WordReader *r, Target *t) {
        giveFonts(r, {u"Calibri", u"Courier New", u"Arial"});
        ASSERT_EQ(Edr_Doc_addRequest(t->doc, r->load->request), 0);
        WordChp &mark = r->load->paraMarkChp;
        Word_defaultChp(&mark);
        mark.hps = 48;
        mark.ftc[0] = 1;
        mark.ftc[1] = 2;
        mark.fBold = 1;
        mark.ico = 6;
        const struct {
            uint32_t hasContent, skipped;
            bool filled;
        } cases[] = {{0, 0, true}, {1, 0, false}, {0, 1, false}};
        for (const auto &c : cases) {
            SCOPED_TRACE(testing::Message() << c.hasContent << c.skipped);
            // The fill shows inside a field's instruction too.
            r->load->showText = 0;
            Edr_Node *box = nullptr;
            ASSERT_EQ(Word_groupEnsure(t->doc, t->root, WordClass_paragraph, &box), 0);
            WordParaState para{};
            para.section = &t->section;
            para.container = box;
            para.hasContent = c.hasContent;
            para.skipped = c.skipped;
            ASSERT_EQ(Word_emptyParagraphFill(&para), 0);
            EXPECT_EQ(r->load->showText, 0u);
            std::vector<Edr_Node *> groups;
            collect(box, WordClass_textGroup, &groups);
            if (!c.filled) {
                EXPECT_TRUE(groups.empty());
            } else {
                EXPECT_EQ(para.hasContent, 1u);
                ASSERT_EQ(groups.size(), 1u);
                std::string shown;
                textOf(groups[0], &shown);
                EXPECT_EQ(shown, "\u00A0");
                std::map<uint32_t, Prop> p = propsOf(t->doc, groups[0]);
                EXPECT_EQ(p[38].payload, 48u * 65536 / 144);
                EXPECT_EQ(ustr(p[37]), "Courier New");
                EXPECT_EQ(ustr(p[152]), "Arial");
                EXPECT_EQ(p.count(43), 0u);
                EXPECT_NE(p[29].payload, Word_colourForIco(6));
            }
            Word_nodeDrop(t->doc, &box);
        }
        r->load->showText = 1;
    });
}

// Text in a symbol font shows its printable codes as the font's codes
// (0xF000 + code) and keeps a hyphen-minus as it is; a tab and a line
// break stay a tab and a line break, which the line layout acts on.
TEST_F(WordConvertTest, SymbolFontTextKeepsItsControlCharacters)
{
    withTarget([&](WordReader *r, Target *t) {
        giveFonts(r, {u"Calibri", u"Symbol"});
        r->symbolFont = 1;
        r->load->showText = 1;
        const struct {
            uint16_t font;
            std::u16string text;
            const char *shown;
        } cases[] = {
            {1, u"a\tb", "\uF061\t\uF062"},
            {1, u"a\u000Bb", "\uF061\n\uF062"}, // shown as a new line
            {1, u"-x", "-\uF078"},
            {0, u"a\tb", "a\tb"},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.shown);
            const std::string shown =
                emitShown(t, c.text, [&](WordParaState *para, WordRunState *run) {
                    para->cpEnd = uint32_t(c.text.size());
                    run->chp.ftc[0] = c.font;
                });
            EXPECT_EQ(shown, c.shown);
        }
    });
}

TEST_F(WordConvertTest, TableGroupsSpansAndRowStyles)
{
    withTarget([&](WordReader *, Target *t) {
        Edr_Doc *doc = t->doc;
        Edr_Node *root = t->root;
        WordSectionContext &section = t->section;
        WordTableState table{};
        section.table = &table;
        auto ids = [&](Edr_Node *node) {
            uint32_t *list = nullptr, count = 0;
            EXPECT_EQ(Edr_Node_copyIdList(doc, node, &list, &count), 0);
            Mem_free(list);
            return count;
        };
        // A group is made once; dropping clears the reference.
        ASSERT_EQ(Word_groupEnsure(doc, root, WordClass_tableRow, &table.row), 0);
        Edr_Node *row = table.row;
        ASSERT_NE(row, nullptr);
        ASSERT_EQ(Word_groupEnsure(doc, root, WordClass_tableRow, &table.row), 0);
        EXPECT_EQ(table.row, row);
        EXPECT_EQ(Edr_Node_nextSibling(row), nullptr);
        uint32_t before = ids(row);
        // The row's style: one more id.
        table.tap.rgdxaCenter[0] = 1440;
        table.tap.dyaRowHeight = -720;
        ASSERT_EQ(Word_tableRowStyle(&section), 0);
        EXPECT_GT(ids(row), before);
        // Spans from the distinct left edges 0, 1000, 2000: a cell over two
        // columns gets a span id; one over a single column none. Either way
        // the recorded reference goes.
        table.edges[0] = 0;
        table.edges[1] = 1000;
        table.edges[2] = 2000;
        table.edgeCount = 3;
        struct Case {
            int32_t left, right;
            uint32_t added;
        } cases[] = {{0, 2000, 1}, {0, 1000, 0}, {1000, 2000, 0}, {500, 2500, 1}, {500, 1500, 0}};
        for (const Case &c : cases) {
            SCOPED_TRACE(c.left);
            WordSpanCell cell{nullptr, c.left, c.right};
            ASSERT_EQ(Word_groupEnsure(doc, root, WordClass_tableCell, &cell.cell), 0);
            Edr_Node *node = cell.cell;
            (void)Edr_Node_addRefLocked(doc, node);
            uint32_t had = ids(node);
            ASSERT_EQ(Word_tableMergeCell(&section, &cell), 0);
            EXPECT_EQ(cell.cell, nullptr);
            EXPECT_EQ(ids(node) > had, c.added != 0);
            Edr_Node_dropRefLocked(doc, node);
        }
        Word_nodeDrop(doc, &table.row);
        EXPECT_EQ(table.row, nullptr);
        Word_nodeDrop(doc, &table.row);
    });
}

// A centred row is moved to start at 0 for its own left edge, after its
// cells have their widths from the row's edges: a row wider than the
// 16-bit edges can hold once moved keeps its cells' widths.
TEST_F(WordConvertTest, CentredRowsKeepTheirCellWidths)
{
    withTarget([&](WordReader *r, Target *t) {
        Edr_Doc *doc = t->doc;
        WordSectionContext &section = t->section;
        WordTableState table{};
        section.table = &table;
        Word_clearTap(&table.tap);
        // The properties of the styles the reader made for a node.
        auto propsOf = [&](Edr_Doc *, Edr_Node *node) {
            std::map<uint32_t, Prop> out;
            const Edr_Group *g = Edr_Node_group(node);
            Request *request = r->load->request;
            for (StyleRule *rule = Request_firstItem(request); rule && g->ids;
                 rule = Request_nextItem(request, rule))
                for (const uint32_t *id = g->ids; *id; id++)
                    if (rule->matches && rule->matches->key == *id)
                        for (StylePropItem *p = rule->firstProp; p; p = p->next)
                            out[p->value.id] = p->value;
            return out;
        };
        struct Case {
            uint16_t jc;
            int16_t left, right;
            int32_t width; // twips
        } cases[] = {{1, -20000, 20000, 40000}, {1, -108, 1332, 1440}, {0, 720, 2160, 1440}};
        for (const Case &c : cases) {
            SCOPED_TRACE(c.left);
            ASSERT_EQ(Word_groupEnsure(doc, t->root, WordClass_tableRow, &table.row), 0);
            ASSERT_EQ(Word_groupEnsure(doc, table.row, WordClass_tableCell, &table.cells[0]), 0);
            Edr_Node *row = table.row, *cell = table.cells[0];
            (void)Edr_Node_addRefLocked(doc, row);
            (void)Edr_Node_addRefLocked(doc, cell);
            table.cellCount = 1;
            table.rowCount = 1;
            table.tap.jc = c.jc;
            table.tap.itcMac = 1;
            table.tap.rgdxaCenter[0] = c.left;
            table.tap.rgdxaCenter[1] = c.right;
            ASSERT_EQ(Word_tableRowFinish(&section, 1), 0);
            EXPECT_EQ(table.row, nullptr);
            EXPECT_EQ(table.cells[0], nullptr);
            std::map<uint32_t, Prop> cellProps = propsOf(doc, cell), rowProps = propsOf(doc, row);
            ASSERT_TRUE(cellProps.count(90));
            EXPECT_EQ(int32_t(cellProps[90].payload), int32_t(int64_t(c.width) * 65536 / 1440));
            ASSERT_TRUE(rowProps.count(54));
            const int32_t start = c.jc == 1 ? 0 : c.left;
            EXPECT_EQ(int32_t(rowProps[54].payload), int32_t(int64_t(start) * 65536 / 1440));
            Edr_Node_dropRefLocked(doc, cell);
            Edr_Node_dropRefLocked(doc, row);
        }
    });
}

// A table's last row closed by the paragraph after the table, without a
// row-end mark of its own, keeps the cell edges of the row before but not
// its cell shading.
TEST_F(WordConvertTest, ARowWithoutItsEndMarkHasNoShadingOfTheRowBefore)
{
    withTarget([&](WordReader *r, Target *t) {
        Edr_Doc *doc = t->doc;
        WordSectionContext &section = t->section;
        section.group = t->root;
        auto shading = [&](Edr_Node *node, uint32_t *colour) {
            const Edr_Group *g = Edr_Node_group(node);
            Request *request = r->load->request;
            for (StyleRule *rule = Request_firstItem(request); rule && g->ids;
                 rule = Request_nextItem(request, rule))
                for (const uint32_t *id = g->ids; *id; id++)
                    if (rule->matches && rule->matches->key == *id)
                        for (StylePropItem *p = rule->firstProp; p; p = p->next)
                            if (p->value.id == 2) {
                                *colour = p->value.payload;
                                return true;
                            }
            return false;
        };
        WordParaState para{};
        para.section = &section;
        Word_defaultPap(&para.pap);
        Word_clearTap(&para.tap);
        para.pap.fInTable = 1;
        Edr_Node *cells[2] = {};
        for (Edr_Node *&cell : cells) {
            // The cell's paragraph, then the row's end mark.
            ASSERT_EQ(Word_tableParent(&para, &cell), 0);
            ASSERT_NE(cell, t->root);
            (void)Edr_Node_addRefLocked(doc, cell);
            para.cellEnd = 1;
            ASSERT_EQ(Word_tableParaEnd(&para), 0);
            para.cellEnd = 0;
            if (cell == cells[1])
                break;
            WordParaState mark = para;
            mark.pap.fTtp = 1;
            mark.tap.itcMac = 1;
            mark.tap.rgdxaCenter[0] = 0;
            mark.tap.rgdxaCenter[1] = 1440;
            mark.tap.fNewShd = 1;
            const uint8_t red[4] = {0, 0, 0xFF, 0};
            memcpy(mark.tap.rgshdNew[0].backRgb, red, 4);
            ASSERT_EQ(Word_tableParaEnd(&mark), 0);
        }
        // A paragraph outside the table ends it and goes under the section.
        Edr_Node *after = nullptr;
        para.pap.fInTable = 0;
        ASSERT_EQ(Word_tableParent(&para, &after), 0);
        EXPECT_EQ(after, t->root);
        EXPECT_EQ(section.table, nullptr);
        uint32_t first = 0, second = 0;
        ASSERT_TRUE(shading(cells[0], &first));
        EXPECT_EQ(first >> 24, 0xFFu);
        if (shading(cells[1], &second)) {
            EXPECT_EQ(second >> 24, 0u) << std::hex << second;
        }
        for (Edr_Node *cell : cells)
            Edr_Node_dropRefLocked(doc, cell);
    });
}

TEST_F(WordConvertTest, StoryHandlesTakeTheNextSerial)
{
    run([&] {
        WordNodeBuilder builder{};
        builder.storyCounter = 5;
        WordHandle *a = nullptr, *b = nullptr;
        ASSERT_EQ(Word_handleNew(&builder, &a), 0);
        ASSERT_EQ(Word_handleNew(&builder, &b), 0);
        EXPECT_EQ(a->owner, &builder);
        EXPECT_EQ(a->serial, 5u);
        EXPECT_EQ(b->serial, 6u);
        EXPECT_EQ(builder.storyCounter, 7u);
        Word_handleFree(a);
        Word_handleFree(b);
        Word_handleFree(nullptr);
    });
}

TEST_F(WordConvertTest, LinkTargets)
{
    struct Case {
        std::u16string instruction;
        std::string link; // "" for none
    } cases[] = {
        {u" PAGEREF _Toc123 \\h ", "#Toc123"},
        {u" PAGEREF mark \\h ", "#mark"},
        {u" PAGEREF   _Ref9 ", "#Ref9"},
        {u" PAGEREF _Toc123", ""},
        {u" PAGEREF x \\h", ""},
        {u" TOC \\o ", ""},
    };
    for (const Case &c : cases) {
        const char16_t *target = nullptr;
        uint32_t n =
            Word_pagerefTarget(c.instruction.data(), uint32_t(c.instruction.size()), &target);
        std::string got;
        if (n) {
            run([&] {
                char16_t *link = nullptr;
                ASSERT_EQ(Word_linkText(target, n, &link), 0);
                for (char16_t *p = link; p && *p; p++)
                    got += char(*p);
                Mem_free(link);
            });
        }
        EXPECT_EQ(got, c.link) << std::string(c.instruction.begin(), c.instruction.end());
    }
    run([&] {
        char16_t *link = nullptr;
        const std::u16string url = u"http://a.b/c_d";
        ASSERT_EQ(Word_linkText(url.data(), uint32_t(url.size()), &link), 0);
        EXPECT_EQ(std::u16string(link), url);
        Mem_free(link);
        EXPECT_EQ(Word_linkText(url.data(), 0, &link), 0);
        EXPECT_EQ(link, nullptr);
    });
}

// A bookmark that runs on past its paragraph leaves its anchor group open
// when the paragraph ends. The end still concerns the paragraph: the last
// paragraph of a table cell loses its automatic space below (web-style
// spacing) on the paragraph, the anchor keeps its own class, and the
// paragraph is the one the next paragraph's contextual spacing compares
// with.
TEST_F(WordConvertTest, ParagraphEndWithAnOpenBookmarkAnchor)
{
    withTarget([&](WordReader *r, Target *t) {
        Edr_Doc *doc = t->doc;
        ASSERT_TRUE(Word_htmlAutoSpacing(r));
        // The anchor's name is interned in the document's name table.
        ASSERT_EQ(Edr_Doc_setStringTable(doc, StrTable_create(nullptr)), 0);
        auto *para = static_cast<WordParaState *>(Mem_calloc(1, sizeof(WordParaState)));
        ASSERT_NE(para, nullptr);
        para->section = &t->section;
        Word_defaultPap(&para->pap);
        para->pap.fDyaAfterAuto = 1;
        para->pap.dyaAfter = 280;
        auto styleOf = [&](const WordPap &pap) {
            WordPropList list;
            uint32_t id = 0;
            EXPECT_EQ(Word_papToProps(&pap, 0, &list, r), 0);
            EXPECT_EQ(Word_styleIntern(&list, &id, r), 0);
            Word_propListClear(&list);
            return id;
        };
        const uint32_t spaced = styleOf(para->pap);
        Edr_Node *paragraph = nullptr;
        ASSERT_EQ(Edr_Node_createGroup(doc, t->root, Edr_Insert_lastChild, 0, &paragraph), 0);
        ASSERT_EQ(Word_nodeSetStyle(doc, paragraph, WordClass_paragraph, spaced), 0);
        para->container = paragraph; // the state's reference
        para->styleId = spaced;
        ASSERT_EQ(Word_paraOpenAnchor(para, u"_Mark"), 0);
        Edr_Node *anchor = para->container;
        ASSERT_NE(anchor, paragraph);
        ASSERT_EQ(Edr_Node_parent(anchor), paragraph);
        const uint32_t *anchorIds = Edr_Node_group(anchor)->ids;
        const uint32_t anchorId = anchorIds ? anchorIds[0] : 0;
        para->hasContent = 1;
        para->cellEnd = 1;
        ASSERT_EQ(Word_paraEnd(&para), 0);
        EXPECT_EQ(para, nullptr);
        EXPECT_EQ(t->section.lastPara, paragraph);
        EXPECT_EQ(Edr_Node_group(anchor)->element, uint32_t(WordClass_anchorGroup));
        anchorIds = Edr_Node_group(anchor)->ids;
        EXPECT_EQ(anchorIds ? anchorIds[0] : 0, anchorId);
        WordPap unspaced = t->section.lastPap;
        EXPECT_EQ(unspaced.dyaAfter, 0);
        const uint32_t *ids = Edr_Node_group(paragraph)->ids;
        ASSERT_NE(ids, nullptr);
        EXPECT_EQ(ids[0], styleOf(unspaced));
        EXPECT_NE(ids[0], spaced);
    });
}

TEST_F(WordConvertTest, ParagraphProperties)
{
    withReader([&](WordReader *r) {
        WordPap pap;
        Word_defaultPap(&pap);
        pap.dxaRight = -720;
        pap.dyaBefore = 40000; // unsigned: more than 16 bits' worth of inches stays positive
        pap.jc = 4;
        WordPropList list;
        ASSERT_EQ(Word_papToProps(&pap, 1440, &list, r), 0);
        std::map<uint32_t, const WordPropValue *> byId;
        for (uint32_t i = 0; i < list.count; i++)
            byId[r->load->values[list.indices[i]].id] = &r->load->values[list.indices[i]];
        EXPECT_EQ(int32_t(uint32_t(byId[52]->payload)), -32768);
        EXPECT_EQ(uint32_t(byId[51]->payload), uint32_t(uint64_t(40000) * 65536 / 1440));
        EXPECT_EQ(byId[79]->payload, 0u);
        EXPECT_EQ(byId[103]->payload, 65536u);
        EXPECT_EQ(byId[110]->type, uint32_t(WordValue_triple));
        Word_propListClear(&list);
    });
}

// Cell padding: a row's default padding (0xD634) reaches every cell, a
// cell's own (0xD632) overrides it side by side, and without either the
// left and right padding are half the gap between cells. Only widths in
// twips are taken.
TEST_F(WordConvertTest, CellPaddingFromTheRowAndTheCell)
{
    withReader([&](WordReader *r) {
        r->fib.wIdent = Word_identWord97;
        auto u16 = [](uint32_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; };
        // One padding modifier: opcode, size 6, cells, sides, unit, width.
        auto pad = [&](uint32_t opcode, uint8_t first, uint8_t lim, uint8_t sides, uint8_t unit,
                       uint32_t width) {
            return u16(opcode) +
                   std::string{char(6), char(first), char(lim), char(sides), char(unit)} +
                   u16(width);
        };
        auto in = [](int32_t tw) { return uint32_t(int64_t(tw) * 65536 / 1440); };
        struct Case {
            const char *name;
            std::string list;
            int32_t want[3][4]; // per cell: top, left, bottom, right; -1 none
        } cases[] = {
            {"gap only", "", {{-1, 108, -1, 108}, {-1, 108, -1, 108}, {-1, 108, -1, 108}}},
            {"row default on all sides",
             pad(0xD634, 0, 3, 15, 3, 360),
             {{360, 360, 360, 360}, {360, 360, 360, 360}, {360, 360, 360, 360}}},
            {"cell override of one side",
             pad(0xD634, 0, 3, 2 | 8, 3, 200) + pad(0xD632, 1, 2, 1 | 2, 3, 30),
             {{-1, 200, -1, 200}, {30, 30, -1, 200}, {-1, 200, -1, 200}}},
            {"other units ignored",
             pad(0xD634, 0, 3, 15, 2, 2500) + pad(0xD632, 0, 3, 2, 1, 0),
             {{-1, 108, -1, 108}, {-1, 108, -1, 108}, {-1, 108, -1, 108}}},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            WordSep sep;
            WordPap pap;
            WordChp chp;
            WordTap tap;
            WordPic pic{};
            Word_defaultSep(&sep);
            Word_defaultPap(&pap);
            Word_defaultChp(&chp);
            Word_clearTap(&tap);
            tap.itcMac = 3;
            tap.dxaGapHalf = 108;
            for (int i = 0; i <= 3; i++)
                tap.rgdxaCenter[i] = int16_t(-108 + 2000 * i);
            std::string data = u16(uint32_t(c.list.size())) + c.list;
            ASSERT_EQ(Word_applyGrpprl(&sep, &pap, &chp, &tap, &pic, 3,
                                       reinterpret_cast<const uint8_t *>(data.data()), r),
                      0);
            for (uint32_t cell = 0; cell < 3; cell++) {
                WordPropList list;
                ASSERT_EQ(Word_tableCellStyle(&tap, cell, 3, 2, 0, &list, r), 0);
                std::map<uint32_t, const WordPropValue *> byId;
                for (uint32_t i = 0; i < list.count; i++)
                    byId[r->load->values[list.indices[i]].id] = &r->load->values[list.indices[i]];
                const uint32_t ids[4] = {66, 69, 68, 67};
                for (uint32_t side = 0; side < 4; side++) {
                    SCOPED_TRACE(testing::Message() << "cell " << cell << " side " << side);
                    const int32_t want = c.want[cell][side];
                    ASSERT_EQ(byId.count(ids[side]), want < 0 ? 0u : 1u);
                    if (want >= 0) {
                        EXPECT_EQ(uint32_t(byId[ids[side]]->payload), in(want));
                    }
                }
                Word_propListClear(&list);
            }
        }
    });
}

// Revision marks follow the document's choice of showing them: deleted
// text is struck through when shown and hidden otherwise; inserted text is
// underlined only when shown.
TEST_F(WordConvertTest, RevisionMarksFollowTheDisplayOption)
{
    withReader([&](WordReader *r) {
        struct Case {
            uint32_t shown;
            uint8_t deleted, inserted;
            bool strike, hidden, underline;
        } cases[] = {
            {1, 1, 0, true, false, false},  {0, 1, 0, false, true, false},
            {1, 0, 1, false, false, true},  {0, 0, 1, false, false, false},
            {1, 0, 0, false, false, false},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << c.shown << int(c.deleted) << int(c.inserted));
            r->load->revisionOption = c.shown;
            WordChp chp;
            Word_defaultChp(&chp);
            chp.fRMarkDel = c.deleted;
            chp.fRMark = c.inserted;
            WordPropList list;
            ASSERT_EQ(Word_chpToProps(&chp, &list, r), 0);
            std::map<uint32_t, const WordPropValue *> byId;
            for (uint32_t i = 0; i < list.count; i++)
                byId[r->load->values[list.indices[i]].id] = &r->load->values[list.indices[i]];
            EXPECT_EQ(byId.count(80) == 1 && byId[80]->payload == 88u, c.strike);
            EXPECT_EQ(byId.count(34), c.hidden ? 1u : 0u);
            EXPECT_EQ(byId.count(95) == 1 && byId[95]->payload == 129u, c.underline);
            Word_propListClear(&list);
        }
        r->load->revisionOption = 0;
    });
}

// A picture in hidden text is hidden with it, whatever kind of picture it
// is: its group stays in the tree, for a save to keep, with the display
// kind "none". Deleted text hides its picture as it hides its text, unless
// the revisions are shown.
TEST_F(WordConvertTest, PicturesInHiddenRunsAreNotDisplayed)
{
    // A picture header of 68 bytes at 0 in "Data", one inch square, and
    // the picture's data after it.
    auto dataStream = [](uint16_t mode, const std::string &data) {
        std::string b(68, '\0');
        cfbPut32(b, 0, uint32_t(68 + data.size()));
        cfbPut16(b, 4, 68);
        cfbPut16(b, 6, mode);
        cfbPut16(b, 8, 8); // extents 8 x 1 (a one-bit bitmap's pixels)
        cfbPut16(b, 10, 1);
        cfbPut16(b, 28, 1440);
        cfbPut16(b, 30, 1440);
        cfbPut16(b, 32, 1000);
        cfbPut16(b, 34, 1000);
        return b + data;
    };
    // A metafile of its header and end record.
    std::string metafile(24, '\0');
    cfbPut16(metafile, 0, 1);
    cfbPut16(metafile, 2, 9);
    cfbPut16(metafile, 4, 0x300);
    cfbPut32(metafile, 6, 12);
    cfbPut32(metafile, 12, 5);
    cfbPut32(metafile, 18, 3);
    struct Picture {
        const char *kind;
        std::string data;
    } pictures[] = {
        {"one-bit bitmap", dataStream(99, std::string(1, '\x0F'))},
        {"drawing record", dataStream(100, std::string(8, '\0'))},
        {"metafile", dataStream(8, metafile)},
    };
    struct Run {
        uint8_t vanish, deleted, revisionsShown;
        bool hidden;
    } runs[] = {
        {0, 0, 0, false}, {1, 0, 0, true}, {0, 1, 0, true}, {0, 1, 1, false}, {1, 1, 1, true},
    };
    withTarget([&](WordReader *r, Target *t) {
        r->fib.wIdent = Word_identWord97;
        r->load->showText = 1;
        for (const Picture &pic : pictures) {
            SCOPED_TRACE(pic.kind);
            VfsHandle *file = memoryStream(ctx(), Cfb_build({{u"Data", pic.data}}), nullptr);
            ASSERT_NE(file, nullptr);
            OleHandle *ole = nullptr;
            ASSERT_EQ(DocType_openOleStream(file, &ole), 0);
            ASSERT_EQ(Ole_streamOpenByName(ole, &r->dataStream, 0, u"Data"), 0);
            for (const Run &c : runs) {
                SCOPED_TRACE(testing::Message()
                             << int(c.vanish) << int(c.deleted) << int(c.revisionsShown));
                r->load->revisionOption = c.revisionsShown;
                Edr_Node *box = nullptr;
                ASSERT_EQ(Word_groupEnsure(t->doc, t->root, WordClass_paragraph, &box), 0);
                WordParaState para{};
                para.section = &t->section;
                para.container = box;
                WordRunState run{};
                run.para = &para;
                Word_defaultChp(&run.chp);
                run.chp.fSpec = 1;
                run.chp.fcPic = 0;
                run.chp.fVanish = c.vanish;
                run.chp.fRMarkDel = c.deleted;
                const char16_t picture = 1;
                EXPECT_EQ(Word_emitRun(&run, &picture, 1), 0);
                if (run.textGroup)
                    Edr_Node_release(t->doc, run.textGroup);
                std::vector<Edr_Node *> groups;
                collect(box, WordClass_picture, &groups);
                ASSERT_EQ(groups.size(), 1u);
                // The display kind of the picture's group by its style.
                const Edr_Group *g = Edr_Node_group(groups[0]);
                int32_t display = -1;
                for (StyleRule *rule = Request_firstItem(r->load->request); rule;
                     rule = Request_nextItem(r->load->request, rule))
                    for (const uint32_t *id = g->ids; id && *id; id++)
                        if (rule->matches && rule->matches->key == *id)
                            if (StylePropItem *p = StyleRule_findProp(rule, 34))
                                display = int32_t(p->value.type);
                EXPECT_EQ(display == 0, c.hidden) << display;
                Word_nodeDrop(t->doc, &box);
            }
            Ole_streamClose(&r->dataStream);
            Ole_closeFile(&ole);
            Vfs_close(file);
        }
        r->load->revisionOption = 0;
    });
}

// A character record's lower-case flag and the sides of its border that are
// set become the text group's properties; sides left zero add nothing.
TEST_F(WordConvertTest, LowerCaseAndCharacterBordersBecomeProperties)
{
    withReader([&](WordReader *r) {
        struct Case {
            uint8_t lowerCase;
            int8_t styles[4]; // top, left, bottom, right; 0 with colour 0 and width 0: unset
            std::vector<uint32_t> ids; // the style-side properties expected
        } cases[] = {
            {0, {0, 0, 0, 0}, {}},
            {1, {0, 0, 0, 0}, {}},
            {0, {1, 0, 0, 0}, {14}},
            {0, {0, 3, 0, 1}, {17, 15}},
            {1, {1, 1, 1, 1}, {14, 17, 16, 15}},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message()
                         << int(c.lowerCase) << int(c.styles[0]) << int(c.styles[1])
                         << int(c.styles[2]) << int(c.styles[3]));
            WordChp chp;
            Word_defaultChp(&chp);
            chp.fLowerCase = c.lowerCase;
            for (uint32_t side = 0; side < 4; side++)
                if (c.styles[side]) {
                    chp.brc[side].style = c.styles[side];
                    chp.brc[side].colour = 6; // red
                    chp.brc[side].width = 0x10000 / 72;
                }
            WordPropList list;
            ASSERT_EQ(Word_chpToProps(&chp, &list, r), 0);
            std::vector<uint32_t> styleIds;
            std::map<uint32_t, const WordPropValue *> byId;
            for (uint32_t i = 0; i < list.count; i++) {
                const WordPropValue *v = &r->load->values[list.indices[i]];
                byId[v->id] = v;
                if (v->id >= 14 && v->id <= 17)
                    styleIds.push_back(v->id);
            }
            EXPECT_EQ(byId.count(83) == 1 && byId[83]->payload == 94u, c.lowerCase != 0);
            EXPECT_EQ(styleIds, c.ids);
            // Each side set gives its colour and width beside its style.
            static constexpr uint32_t colourOf[18] = {0, 0, 0, 0, 0, 0, 0, 0,  0,
                                                      0, 0, 0, 0, 0, 8, 9, 10, 11};
            static constexpr uint32_t widthOf[18] = {0, 0, 0, 0, 0, 0,  0,  0,  0,
                                                     0, 0, 0, 0, 0, 18, 19, 20, 21};
            for (uint32_t id : c.ids) {
                ASSERT_EQ(byId.count(colourOf[id]), 1u) << id;
                EXPECT_EQ(byId[colourOf[id]]->payload, Word_colourForIco(6)) << id;
                ASSERT_EQ(byId.count(widthOf[id]), 1u) << id;
                EXPECT_EQ(byId[widthOf[id]]->payload, uint32_t(0x10000 / 72)) << id;
            }
            Word_propListClear(&list);
        }
    });
}

// A section's properties: only fields that are set give one, and more
// than one column gives the columns property.
TEST_F(WordConvertTest, SectionProperties)
{
    withReader([&](WordReader *r) {
        WordNodeBuilder b{};
        b.reader = r;
        WordSep sep;
        Word_defaultSep(&sep);
        sep.bkc = 0; // continuous
        sep.xaPage = 12240;
        sep.yaPage = 0;
        sep.dyaTop = -1440;
        sep.ccolM1 = 1;
        sep.fEvenlySpaced = 1;
        WordPropList list;
        ASSERT_EQ(Word_sectionStyle(&sep, &list, &b), 0);
        std::map<uint32_t, const WordPropValue *> byId;
        for (uint32_t i = 0; i < list.count; i++)
            byId[r->load->values[list.indices[i]].id] = &r->load->values[list.indices[i]];
        ASSERT_EQ(byId.count(72), 1u);
        EXPECT_EQ(byId[72]->payload, 34u);
        EXPECT_EQ(uint32_t(byId[90]->payload), uint32_t(uint64_t(12240) * 65536 / 1440));
        // A negative top margin (kept whatever the header needs) is that
        // distance from the page's top.
        EXPECT_EQ(int32_t(uint32_t(byId[51]->payload)), 65536);
        EXPECT_EQ(byId.count(44), 0u) << "a page height of 0 gives nothing";
        ASSERT_EQ(byId.count(94), 1u);
        EXPECT_EQ(byId[94]->type, uint32_t(WordValue_columns));
        Word_propListClear(&list);
        // A section that starts on a new page says nothing of its start;
        // one column gives no columns property.
        sep.bkc = 2;
        sep.ccolM1 = 0;
        ASSERT_EQ(Word_sectionStyle(&sep, &list, &b), 0);
        byId.clear();
        for (uint32_t i = 0; i < list.count; i++)
            byId[r->load->values[list.indices[i]].id] = &r->load->values[list.indices[i]];
        EXPECT_EQ(byId.count(72), 0u);
        EXPECT_EQ(byId.count(94), 0u);
        EXPECT_EQ(byId.count(123), 0u) << "no page number format gives nothing";
        Word_propListClear(&list);
        // Two evenly spaced columns on a letter page with inch margins and
        // a half-inch gap: each is 3 inches wide, the last has no gap; the
        // flags say evenly spaced with a line between.
        sep.xaPage = 12240;
        sep.dxaLeft = 1440;
        sep.dxaRight = 1440;
        sep.dxaColumns = 720;
        sep.ccolM1 = 1;
        sep.fEvenlySpaced = 1;
        sep.fLBetween = 1;
        ASSERT_EQ(Word_sectionStyle(&sep, &list, &b), 0);
        byId.clear();
        for (uint32_t i = 0; i < list.count; i++)
            byId[r->load->values[list.indices[i]].id] = &r->load->values[list.indices[i]];
        ASSERT_EQ(byId.count(94), 1u);
        const auto *cols = reinterpret_cast<const PropColumns *>(byId[94]->payload);
        ASSERT_EQ(cols->count, 2);
        EXPECT_EQ(cols->flags, 3u);
        EXPECT_EQ(cols->columns[0].width, 3 * 65536);
        EXPECT_EQ(cols->columns[1].width, 3 * 65536);
        EXPECT_EQ(cols->columns[0].gap, 65536 / 2);
        EXPECT_EQ(cols->columns[1].gap, 0);
        Word_propListClear(&list);
        sep.ccolM1 = 0;
        // The page number format: nfcPgn to its keyword.
        const struct {
            uint8_t nfc;
            uint32_t keyword;
        } formats[] = {{1, 154}, {2, 93}, {3, 152}, {4, 90}, {5, 55}, {23, 55}};
        for (const auto &f : formats) {
            sep.nfcPgn = f.nfc;
            ASSERT_EQ(Word_sectionStyle(&sep, &list, &b), 0);
            byId.clear();
            for (uint32_t i = 0; i < list.count; i++)
                byId[r->load->values[list.indices[i]].id] = &r->load->values[list.indices[i]];
            ASSERT_EQ(byId.count(123), 1u) << "nfcPgn " << int(f.nfc);
            EXPECT_EQ(uint32_t(byId[123]->payload), f.keyword) << "nfcPgn " << int(f.nfc);
            Word_propListClear(&list);
        }
    });
}

// Header and footer slots without a story of their own take the ids
// carried from the section before; without a title page the first-page
// pair shows the odd pair, without facing pages so does the even pair.
TEST_F(WordConvertTest, SectionHeadersCarryAndShareStories)
{
    withReader([&](WordReader *r) {
        r->fib.wIdent = Word_identWord97;
        WordSection sections[2] = {{0, 10, nullptr}, {10, 20, nullptr}};
        r->sections = sections;
        r->sectionCount = 2;
        WordNodeBuilder b{};
        b.reader = r;
        const struct {
            uint8_t titlePage;
            uint16_t facing;
            uint32_t stories[6]; // even header, even footer, odd, odd, first, first
        } cases[] = {
            {0, 0, {3, 4, 3, 4, 3, 4}},
            {1, 0, {3, 4, 3, 4, 5, 6}},
            {0, 1, {1, 2, 3, 4, 3, 4}},
            {1, 1, {1, 2, 3, 4, 5, 6}},
        };
        for (const auto &c : cases) {
            for (uint32_t i = 0; i < 6; i++)
                b.carried[i] = i + 1;
            r->load->dop.headFlags = c.facing;
            WordSectionContext section{};
            section.builder = &b;
            Word_defaultSep(&section.sep);
            section.sep.fTitlePage = c.titlePage;
            r->subdoc = 5;
            ASSERT_EQ(Word_sectionHeaders(12, &section, r), 0);
            for (uint32_t i = 0; i < 6; i++)
                EXPECT_EQ(section.stories[i], c.stories[i])
                    << "title page " << int(c.titlePage) << " facing " << c.facing << " slot " << i;
            EXPECT_EQ(r->subdoc, 0u) << "the main text is selected again";
        }
        WordSectionContext section{};
        section.builder = &b;
        EXPECT_EQ(Word_sectionHeaders(25, &section, r), Res_wordNotFound)
            << "no section holds the position";
        EXPECT_EQ(Word_sectionHeaders(5, nullptr, r), Res_wordNoSectionContext);
        EXPECT_EQ(Word_sectionHeaders(25, nullptr, r), Res_wordNotFound)
            << "the section is looked for before the context";
        r->sections = nullptr;
        r->sectionCount = 0;
    });
}

TEST_F(WordConvertTest, SectionHeaderStoryOfOnlyItsMarkIsTheSectionsOwn)
{
    // One section; its odd header story holds just its closing mark (one
    // character), its other stories are empty. The empty ones take the
    // stories carried from the section before; the one-mark story is the
    // section's own: a new, empty story that hides the header before it.
    withReader([&](WordReader *r) {
        Edr_Doc *doc = nullptr;
        Edr_Node *root = nullptr;
        ASSERT_EQ(Edr_Doc_create(ctx(), &doc, &root), 0);
        r->fib.wIdent = Word_identWord97;
        r->fib.ccpText = 10;
        r->fib.ccpMore[1] = 3; // the header sub-document
        r->subdocStart[1] = r->subdocStart[2] = 10;
        for (uint32_t k = 3; k <= 8; k++)
            r->subdocStart[k] = 13;
        // Six separator stories, then the section's slots by table kind:
        // even header, odd header (10-11), even footer, odd footer, first
        // header, first footer; then the end.
        const uint32_t cps[13] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1};
        uint8_t hdd[sizeof cps];
        for (uint32_t i = 0; i < 13; i++)
            for (uint32_t b = 0; b < 4; b++)
                hdd[4 * i + b] = uint8_t(cps[i] >> (8 * b));
        r->plcfHdd = hdd;
        r->hddLength = sizeof hdd;
        WordSection sections[1] = {{0, 10, nullptr}};
        r->sections = sections;
        r->sectionCount = 1;
        r->load->dop.headFlags = 1; // facing pages: the even slots stay apart
        WordNodeBuilder b{};
        b.doc = doc;
        b.root = root;
        b.reader = r;
        b.storyCounter = 100;
        for (uint32_t i = 0; i < 6; i++)
            b.carried[i] = 11 + i;
        WordSectionContext section{};
        section.builder = &b;
        Word_defaultSep(&section.sep);
        section.sep.fTitlePage = 1;
        ASSERT_EQ(Word_sectionHeaders(0, &section, r), 0);
        EXPECT_EQ(section.stories[2], 100u) << "the odd header is a story of its own";
        EXPECT_EQ(b.carried[2], 100u) << "and is carried on to the sections after";
        for (uint32_t slot : {0u, 1u, 3u, 4u, 5u})
            EXPECT_EQ(section.stories[slot], 11 + slot) << "slot " << slot << " carried";
        bool found = false;
        for (Edr_KeyedGroup *k = doc->keyedGroups; k; k = k->next)
            if (k->key == 100) {
                found = true;
                ASSERT_NE(k->groups[0], nullptr);
                EXPECT_EQ(Edr_Node_firstChild(k->groups[0]), nullptr) << "with no text";
            }
        EXPECT_TRUE(found);
        r->plcfHdd = nullptr;
        r->hddLength = 0;
        r->sections = nullptr;
        r->sectionCount = 0;
        Edr_Doc_release(doc);
    });
}

// Overlapping entries of a damaged section table: a position takes the
// first section holding it for its headers and footers as for its
// properties. Here the first section has no stories of its own (so all are
// carried on) and sets the title page; the second, holding the same
// positions, would have an odd header of its own.
TEST_F(WordConvertTest, OverlappingSectionsGiveTheFirstsHeadersAndProperties)
{
    withReader([&](WordReader *r) {
        Edr_Doc *doc = nullptr;
        Edr_Node *root = nullptr;
        ASSERT_EQ(Edr_Doc_create(ctx(), &doc, &root), 0);
        r->fib.wIdent = Word_identWord97;
        r->fib.ccpText = 10;
        r->fib.ccpMore[1] = 3;
        r->subdocStart[1] = r->subdocStart[2] = 10;
        for (uint32_t k = 3; k <= 8; k++)
            r->subdocStart[k] = 13;
        // Six separator stories, the first section's six (all empty), the
        // second's (odd header 10-11), then the end.
        uint32_t cps[19] = {};
        for (uint32_t i = 14; i < 19; i++)
            cps[i] = 1;
        uint8_t hdd[sizeof cps];
        for (uint32_t i = 0; i < 19; i++)
            for (uint32_t b = 0; b < 4; b++)
                hdd[4 * i + b] = uint8_t(cps[i] >> (8 * b));
        r->plcfHdd = hdd;
        r->hddLength = sizeof hdd;
        uint8_t titlePage[] = {3, 0, 0x0A, 0x30, 1};
        WordSection sections[2] = {{0, 10, titlePage}, {0, 10, nullptr}};
        r->sections = sections;
        r->sectionCount = 2;
        r->load->dop.headFlags = 1; // facing pages: every slot stays apart
        for (bool indexed : {false, true}) {
            if (indexed) {
                ASSERT_EQ(Word_indexSections(r), 0);
            }
            EXPECT_EQ(Word_sectionHolding(5, r), 0u) << "indexed " << indexed;
            WordSep sep;
            Word_defaultSep(&sep);
            ASSERT_EQ(Word_readSectionProps(5, &sep, r), 0);
            EXPECT_EQ(sep.fTitlePage, 1) << "indexed " << indexed;
            WordNodeBuilder b{};
            b.doc = doc;
            b.root = root;
            b.reader = r;
            b.storyCounter = 100;
            for (uint32_t i = 0; i < 6; i++)
                b.carried[i] = 11 + i;
            WordSectionContext section{};
            section.builder = &b;
            Word_defaultSep(&section.sep);
            section.sep.fTitlePage = 1;
            ASSERT_EQ(Word_sectionHeaders(5, &section, r), 0);
            for (uint32_t slot = 0; slot < 6; slot++)
                EXPECT_EQ(section.stories[slot], 11 + slot)
                    << "slot " << slot << " carried, indexed " << indexed;
        }
        Word_sectionIndexFree(r);
        r->plcfHdd = nullptr;
        r->hddLength = 0;
        r->sections = nullptr;
        r->sectionCount = 0;
        Edr_Doc_release(doc);
    });
}

// The section lookups through the index give what a scan of the table
// gives, for tables in order and damaged ones (entries out of order,
// overlapping, empty, starting past their end or past the text), and
// look at few entries each: a file with many sections and many section
// marks costs sections x log(sections), not sections x marks.
// Whether an FC starts a character run (the run end search asks at each
// piece end) is answered from the pages whose range holds it, as the
// definition says, for tables in order and damaged ones (ranges out of
// order, overlapping, pages listing FCs outside their range), and again
// after the table changes.
TEST_F(WordConvertTest, ChpxRunStartsFollowThePagesThatHoldThem)
{
    withReader([&](WordReader *r) {
        uint32_t seed = 777;
        auto next = [&seed](uint32_t below) {
            seed = seed * 1103515245u + 12345u;
            return (seed >> 8) % below;
        };
        for (uint32_t round = 0; round < 30; round++) {
            const uint32_t count = 1 + next(12);
            WordBinTable &t = r->chpx;
            Mem_free(t.fcs);
            Mem_free(t.fkp);
            // New pages: the list made for the old ones goes with them.
            Mem_free(t.runStarts);
            t.runStarts = nullptr;
            t.fcs = static_cast<uint32_t *>(Mem_calloc(count + 1, sizeof(uint32_t)));
            t.fkp = static_cast<uint8_t *>(Mem_calloc(count, Word_fkpBytes));
            ASSERT_TRUE(t.fcs && t.fkp);
            t.count = count;
            for (uint32_t i = 0; i <= count; i++)
                t.fcs[i] = round % 3 ? 10 * i + next(8) : next(120);
            for (uint32_t i = 0; i < count; i++) {
                uint8_t *page = t.fkp + size_t(i) * Word_fkpBytes;
                const uint32_t crun = next(5);
                page[Word_fkpBytes - 1] = uint8_t(crun);
                for (uint32_t k = 0; crun && k <= crun; k++) {
                    const uint32_t v = next(130);
                    memcpy(page + 4 * k, &v, 4);
                }
            }
            for (uint32_t fc = 0; fc < 130; fc++) {
                uint32_t expected = 0;
                for (uint32_t i = 0; i < count && !expected; i++) {
                    const uint8_t *page = t.fkp + size_t(i) * Word_fkpBytes;
                    const uint32_t crun = page[Word_fkpBytes - 1];
                    for (uint32_t k = 0; crun && k <= crun && fc >= t.fcs[i] && fc <= t.fcs[i + 1];
                         k++) {
                        uint32_t v;
                        memcpy(&v, page + 4 * k, 4);
                        expected |= v == fc;
                    }
                }
                uint32_t flag = 2;
                Word_isChpxRunStart(fc, &flag, r);
                EXPECT_EQ(flag, expected) << "round " << round << " fc " << fc;
            }
        }
    });
}

TEST_F(WordConvertTest, SectionLookupsMatchAScanInFewSteps)
{
    withReader([&](WordReader *r) {
        uint32_t seed = 12345;
        auto next = [&seed](uint32_t below) {
            seed = seed * 1103515245u + 12345u;
            return (seed >> 8) % below;
        };
        std::vector<WordSection> sections;
        auto compare = [&](const char *what) {
            r->sections = sections.data();
            r->sectionCount = uint32_t(sections.size());
            ASSERT_EQ(Word_indexSections(r), 0);
            WordSectionIndex *index = r->sectionIndex;
            uint32_t n = r->sectionCount;
            for (uint32_t cp = 0; cp < 120; cp++) {
                uint32_t holding[2], mark[2];
                for (int scan = 0; scan < 2; scan++) {
                    r->sectionIndex = scan ? nullptr : index;
                    holding[scan] = Word_sectionHolding(cp, r);
                    Word_isSectionMark(cp, &mark[scan], r);
                }
                EXPECT_EQ(holding[0], holding[1]) << what << " cp " << cp;
                EXPECT_EQ(mark[0], mark[1]) << what << " cp " << cp;
            }
            for (uint32_t i = 0; i <= n; i++) {
                uint32_t found[2], start[2];
                for (int scan = 0; scan < 2; scan++) {
                    r->sectionIndex = scan ? nullptr : index;
                    found[scan] = Word_nextTextSection(i, &start[scan], r);
                }
                EXPECT_EQ(found[0], found[1]) << what << " section " << i;
                EXPECT_EQ(start[0], start[1]) << what << " section " << i;
            }
            r->sectionIndex = index;
        };
        r->fib.ccpText = 80;
        for (uint32_t i = 0; i < 40; i++)
            sections.push_back({2 * i, 2 * i + 2, nullptr});
        compare("in order");
        for (uint32_t round = 0; round < 20; round++) {
            sections.clear();
            uint32_t count = 1 + next(60);
            for (uint32_t i = 0; i < count; i++)
                sections.push_back({next(100), next(100), nullptr});
            compare("damaged");
        }
        // Many sections and a mark at each: steps in the log of the table.
        const uint32_t n = 20000;
        sections.clear();
        for (uint32_t i = 0; i < n; i++)
            sections.push_back({2 * i, 2 * i + (i % 5 == 0 ? 0 : 2), nullptr});
        r->fib.ccpText = 2 * n;
        r->sections = sections.data();
        r->sectionCount = n;
        ASSERT_EQ(Word_indexSections(r), 0);
        r->sectionSteps = 0;
        uint32_t marks = 0;
        for (uint32_t cp = 0; cp < 2 * n; cp++) {
            uint32_t flag = 0, start = 0;
            Word_isSectionMark(cp, &flag, r);
            marks += flag;
            (void)Word_nextTextSection(Word_sectionHolding(cp, r), &start, r);
        }
        EXPECT_EQ(marks, n - 1);
        EXPECT_LT(r->sectionSteps, uint64_t(2 * n) * 3 * 40);
        Word_sectionIndexFree(r);
        r->sections = nullptr;
        r->sectionCount = 0;
    });
}

// Sections that name one SEPX (a damaged table can name one SEPX of 64 KiB
// for every 16 bytes of its entries) have it applied once: each section
// read from the defaults takes what it gave, and properties read over
// values of their own still have it applied over them.
TEST_F(WordConvertTest, SectionsNamingOneSepxApplyItOnce)
{
    withReader([&](WordReader *r) {
        constexpr uint32_t n = 100;
        r->fib.wIdent = Word_identWord97;
        r->fib.ccpText = 2 * n;
        // SEPXs: a u16 length, then sprm 0x3014 (grpfIhdt) and its byte.
        uint8_t a[] = {3, 0, 0x14, 0x30, 0x05};
        uint8_t b[] = {3, 0, 0x14, 0x30, 0x21};
        WordSection sections[n];
        for (uint32_t i = 0; i < n; i++)
            sections[i] = WordSection{2 * i, 2 * i + 2, i % 3 == 2 ? nullptr : i % 3 ? b : a, 1};
        r->sections = sections;
        r->sectionCount = n;
        ASSERT_EQ(Word_indexSections(r), 0);
        r->sepxApplied = 0;
        for (uint32_t i = 0; i < n; i++) {
            SCOPED_TRACE(i);
            WordSep sep;
            Word_defaultSep(&sep);
            ASSERT_EQ(Word_readSectionProps(2 * i + 1, &sep, r), 0);
            EXPECT_EQ(sep.grpfIhdt, i % 3 == 2 ? 0 : i % 3 ? 0x21 : 0x05);
            EXPECT_EQ(sep.bkc, 2);
        }
        EXPECT_EQ(r->sepxApplied, 2u);
        WordSep own;
        Word_defaultSep(&own);
        own.xaPage = 1234;
        ASSERT_EQ(Word_readSectionProps(1, &own, r), 0);
        EXPECT_EQ(own.xaPage, 1234);
        EXPECT_EQ(own.grpfIhdt, 0x05);
        Word_sectionIndexFree(r);
        r->sections = nullptr;
        r->sectionCount = 0;
    });
}

TEST_F(WordConvertTest, SectionsWithoutTextKeepTheirStoriesPlaces)
{
    // A Word 6/95 file numbers its header and footer stories across the
    // sections: the DOP's separator flags first, then each section's
    // stories by its grpfIhdt. A section that holds no text (here every
    // section: there is no main text) is not built, yet the stories its
    // flags name still come before those of the sections after it.
    withReader([&](WordReader *r) {
        r->fib.wIdent = Word_identWord6;
        r->fib.ccpText = 0;
        // SEPX: a u16 length, then Word 6 opcode 153 (grpfIhdt) and its byte.
        uint8_t two[] = {2, 0, 153, 0x05};
        uint8_t six[] = {2, 0, 153, 0x3F};
        uint8_t highBits[] = {2, 0, 153, 0xC1}; // only the six low bits name stories
        WordSection sections[4] = {{0, 0, two}, {0, 0, six}, {0, 0, nullptr}, {0, 0, highBits}};
        r->sections = sections;
        r->sectionCount = 4;
        r->load->dop.headFlags = 0x6000; // two separator stories
        WordNodeBuilder b{};
        b.reader = r;
        r->load->builder = &b;
        EXPECT_EQ(Word_buildSections(r), 0);
        EXPECT_EQ(r->hddStoryCounter, 2 + 2 + 6 + 0 + 1);
        r->load->builder = nullptr;
        r->sections = nullptr;
        r->sectionCount = 0;
    });
}

// The story count runs past 65,535: the sections after that many stories
// find their own stories, not those of the first sections again.
TEST_F(WordConvertTest, StoryNumbersRunPastSixteenBits)
{
    withReader([&](WordReader *r) {
        r->fib.wIdent = Word_identWord6;
        r->fib.ccpText = 0;
        uint8_t six[] = {2, 0, 153, 0x3F}; // SEPX: grpfIhdt naming all six stories
        const uint32_t count = 11000;
        std::vector<WordSection> sections(count, WordSection{0, 0, six});
        r->sections = sections.data();
        r->sectionCount = count;
        r->load->dop.headFlags = 0x6000; // two separator stories
        WordNodeBuilder b{};
        b.reader = r;
        r->load->builder = &b;
        EXPECT_EQ(Word_buildSections(r), 0);
        EXPECT_EQ(r->hddStoryCounter, 2 + 6 * count);
        r->load->builder = nullptr;
        r->sections = nullptr;
        r->sectionCount = 0;
    });
}

TEST_F(WordConvertTest, InterningValuesAndStyles)
{
    withReader([&](WordReader *r) {
        WordPropList a, b;
        Word_propListInit(&a);
        Word_propListInit(&b);
        ASSERT_EQ(Word_propAddString(&a, 37, u"Arial", r), 0);
        ASSERT_EQ(Word_propAddString(&a, 37, u"Arial", r), 0);
        EXPECT_EQ(r->load->valueCount, 1u);
        ASSERT_EQ(Word_propAdd(&a, 43, WordValue_keyword, 40, r), 0);
        ASSERT_EQ(Word_propAdd(&b, 43, WordValue_keyword, 40, r), 0);
        ASSERT_EQ(Word_propAddString(&b, 37, u"Arial", r), 0);
        ASSERT_EQ(Word_propAddString(&b, 37, u"Arial", r), 0);
        uint32_t idA = 0, idA2 = 0, idB = 0, none = 1;
        ASSERT_EQ(Word_styleIntern(&a, &idA, r), 0);
        ASSERT_EQ(Word_styleIntern(&a, &idA2, r), 0);
        ASSERT_EQ(Word_styleIntern(&b, &idB, r), 0);
        EXPECT_EQ(idA, idA2);
        EXPECT_NE(idA, idB); // the same indices in another order
        WordPropList empty;
        Word_propListInit(&empty);
        ASSERT_EQ(Word_styleIntern(&empty, &none, r), 0);
        EXPECT_EQ(none, 0u);
        // A value type above 13 is refused.
        WordPropValue bad{};
        bad.id = 5;
        bad.type = 14;
        StyleRule *rule = nullptr;
        ASSERT_EQ(StyleRule_create(&rule), 0);
        EXPECT_EQ(Word_propToRule(rule, &bad, r), Res_wordBadValueType);
        // A matrix value (type 13) becomes a matrix property of its own,
        // copied: the value's bytes may go once the rule has it.
        WordPropValue turn{};
        turn.id = PropId_transform;
        turn.type = WordValue_matrix;
        const Matrix quarter{0, 0x10000, -0x10000, 0, 5 << 16, -(7 << 16)};
        memcpy(turn.bytes, &quarter, sizeof quarter);
        ASSERT_EQ(Word_propToRule(rule, &turn, r), 0);
        memset(turn.bytes, 0, sizeof turn.bytes);
        StylePropItem *kept = StyleRule_findProp(rule, PropId_transform);
        ASSERT_NE(kept, nullptr);
        ASSERT_EQ(kept->value.type, uint16_t(PropType_matrix));
        const Matrix *got = reinterpret_cast<const Matrix *>(kept->value.payload);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(memcmp(got, &quarter, sizeof quarter), 0);
        StyleRule_destroy(rule);
        // A border of all-zero fields adds nothing.
        WordBorder zero{};
        WordPropList borders;
        Word_propListInit(&borders);
        ASSERT_EQ(Word_borderToProps(&zero, 0, &borders, r), 0);
        EXPECT_EQ(borders.count, 0u);
        WordBorder dotted{6, 6, 910, 0};
        ASSERT_EQ(Word_borderToProps(&dotted, 3, &borders, r), 0);
        EXPECT_EQ(borders.count, 3u);
        EXPECT_EQ(r->load->values[borders.indices[0]].id, 15u);
        EXPECT_EQ(r->load->values[borders.indices[0]].payload, 59u); // dotted
        // Widths (property 19 on the right): a drawn line of width 0 is the
        // thinnest line, a quarter point; a line that is not drawn keeps 0.
        struct Width {
            int8_t style;
            int32_t width, shown;
        } widths[] = {
            {1, 0, 65536 / 288}, {1, 65536 / 144, 65536 / 144}, {0, 0, 0}, {6, -4, 65536 / 288}};
        for (const Width &w : widths) {
            WordPropList one;
            Word_propListInit(&one);
            WordBorder line{w.style, 1, w.width, 0};
            ASSERT_EQ(Word_borderToProps(&line, 3, &one, r), 0);
            int32_t shown = -1;
            for (uint32_t i = 0; i < one.count; i++)
                if (r->load->values[one.indices[i]].id == 19)
                    shown = int32_t(uint32_t(r->load->values[one.indices[i]].payload));
            EXPECT_EQ(shown, w.shown) << int(w.style) << " " << w.width;
            Word_propListClear(&one);
        }
        Word_propListClear(&borders);
        Word_propListClear(&a);
        Word_propListClear(&b);
    });
}

// Many distinct values and lists: each is found again at its first index
// and style id, equal owned records in separate allocations are one value,
// and the work stays near one comparison per call, not one per entry.
TEST_F(WordConvertTest, InterningManyValuesAndListsTakesFewSteps)
{
    withReader([&](WordReader *r) {
        WordLoad *l = r->load;
        const uint32_t n = 20000;
        uint32_t calls = 0;
        for (int round = 0; round < 2; round++)
            for (uint32_t i = 0; i < n; i++) {
                WordPropValue v{};
                v.id = 7;
                v.type = WordValue_int;
                v.payload = i;
                uint32_t index = ~0u;
                ASSERT_EQ(Word_propIntern(r, &v, &index), 0);
                ASSERT_EQ(index, i) << round;
                calls++;
            }
        EXPECT_EQ(l->valueCount, n);
        // Owned records compare by content (tab kinds by alignment and
        // leader only); matrices are never merged.
        auto tabs = [](uint32_t kind) {
            TabStopList *t = nullptr;
            EXPECT_EQ(TabStops_create(&t, 2), 0);
            t->stops[0] = {720, kind};
            t->stops[1] = {1440, 1};
            return t;
        };
        auto columns = [] {
            PropColumns *c = nullptr;
            EXPECT_EQ(PropColumns_create(&c, 2), 0);
            c->flags = 2;
            c->columns[0] = {3000, 200};
            c->columns[1] = {4000, 0};
            return c;
        };
        WordPropValue owned[][2] = {
            {{9, WordValue_tabs, reinterpret_cast<uintptr_t>(tabs(0x02)), 0, {}},
             {9, WordValue_tabs, reinterpret_cast<uintptr_t>(tabs(0x42)), 0, {}}},
            {{10, WordValue_columns, reinterpret_cast<uintptr_t>(columns()), 0, {}},
             {10, WordValue_columns, reinterpret_cast<uintptr_t>(columns()), 0, {}}},
            {{12, WordValue_string, reinterpret_cast<uintptr_t>(u"Times"), 5, {}},
             {12, WordValue_string, reinterpret_cast<uintptr_t>(u"TimesX"), 5, {}}},
        };
        for (auto &pair : owned) {
            uint32_t first = 0, second = 0;
            ASSERT_EQ(Word_propIntern(r, &pair[0], &first), 0);
            ASSERT_EQ(Word_propIntern(r, &pair[1], &second), 0);
            EXPECT_EQ(first, second) << pair[0].id;
            EXPECT_GE(first, n);
            calls += 2;
        }
        WordPropValue turn{};
        turn.id = PropId_transform;
        turn.type = WordValue_matrix;
        uint32_t m1 = 0, m2 = 0;
        ASSERT_EQ(Word_propIntern(r, &turn, &m1), 0);
        ASSERT_EQ(Word_propIntern(r, &turn, &m2), 0);
        EXPECT_NE(m1, m2);
        calls += 2;
        // Lists of two indices, each interned twice: one new style id each.
        const uint32_t lists = 4000;
        std::vector<uint32_t> ids(lists);
        for (int round = 0; round < 2; round++)
            for (uint32_t i = 0; i < lists; i++) {
                WordPropList one;
                Word_propListInit(&one);
                ASSERT_EQ(Word_propAdd(&one, 7, WordValue_int, i, r), 0);
                ASSERT_EQ(Word_propAdd(&one, 7, WordValue_int, i + 1, r), 0);
                uint32_t id = 0;
                ASSERT_EQ(Word_styleIntern(&one, &id, r), 0);
                if (round == 0)
                    ids[i] = id;
                EXPECT_EQ(id, ids[i]) << i;
                EXPECT_EQ(id, Word_firstStyleId + i);
                Word_propListClear(&one);
                calls += 3;
            }
        // A list cached twice keeps its first style id.
        WordPropList again;
        Word_propListInit(&again);
        ASSERT_EQ(Word_propAdd(&again, 7, WordValue_int, 5, r), 0);
        ASSERT_EQ(Word_propAdd(&again, 7, WordValue_int, 6, r), 0);
        ASSERT_EQ(Word_styleCacheAdd(&again, 99, r), 0);
        uint32_t id = 0;
        ASSERT_EQ(Word_styleIntern(&again, &id, r), 0);
        EXPECT_EQ(id, ids[5]);
        Word_propListClear(&again);
        // A scan of the tables would compare about calls x entries / 2.
        EXPECT_LT(l->internSteps, uint64_t(calls) * 4);
    });
}

TEST_F(WordConvertTest, BoxBordersBySide)
{
    // The border place of a paragraph: which sides get a line, and how wide
    // (1 point on the top and bottom, 4 points on the left and right), in
    // the line style after the one given.
    struct Case {
        uint32_t mode;
        std::vector<std::pair<uint32_t, uint32_t>> widths; // width property, length
    } cases[] = {
        {0, {}},
        {1, {{18, 910}}},
        {2, {{20, 910}}},
        {16, {{21, 3640}}},
        {15, {{18, 910}, {20, 910}, {21, 3640}, {19, 3640}}},
    };
    withReader([&](WordReader *r) {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.mode);
            WordPropList list;
            Word_propListInit(&list);
            ASSERT_EQ(Word_boxBorders(c.mode, 5, &list, r), 0);
            std::vector<std::pair<uint32_t, uint32_t>> widths;
            uint32_t styles = 0;
            for (uint32_t i = 0; i < list.count; i++) {
                const WordPropValue &v = r->load->values[list.indices[i]];
                if (v.id >= 18 && v.id <= 21)
                    widths.emplace_back(v.id, uint32_t(v.payload));
                if (v.id >= 14 && v.id <= 17) {
                    styles++;
                    EXPECT_EQ(v.payload, Word_borderKeyword(6)) << v.id;
                }
            }
            EXPECT_EQ(widths, c.widths);
            EXPECT_EQ(styles, c.widths.size());
            Word_propListClear(&list);
        }
    });
}

TEST_F(WordConvertTest, ColoursAndShading)
{
    EXPECT_EQ(Word_colourForIco(6), 0xFF0000FFu); // red
    EXPECT_EQ(Word_colourForIco(2), 0xFFFF0000u); // blue
    EXPECT_EQ(Word_colourForIco(0), Word_colourForIco(1));
    EXPECT_EQ(Word_colourForIco(99), Word_colourForIco(1));
    uint32_t f = 0, b = 0;
    Word_shadingWeights(2, &f, &b);
    EXPECT_EQ(f, 50u);
    EXPECT_EQ(b, 950u);
    Word_shadingWeights(11, &f, &b);
    EXPECT_EQ(f, 750u);
    Word_shadingWeights(1, &f, &b);
    EXPECT_EQ(f, 1000u);
    EXPECT_EQ(b, 0u);
    EXPECT_EQ(Word_blendColours(0xFF0000FFu, 0xFFFFFFFFu, 500, 500, 1), 0xFF7F7FFEu);
    EXPECT_EQ(Word_blendColours(0xFF0000FFu, 0xFF000000u, 1000, 0, 0), 0xFF555555u);
    WordTap tap;
    Word_clearTap(&tap);
    EXPECT_EQ(Word_cellShadingColour(&tap, 0), 0x00FFFFFFu); // transparent
    tap.rgshd[1] = WordShd{8, 1, 0};
    EXPECT_EQ(Word_cellShadingColour(&tap, 1), 0xFFFFFFFFu);
    run([&] {
        const uint32_t two[] = {2, 0, 0xFF0000FFu, 255, 0xFFFF0000u};
        const uint32_t three[] = {3, 0, 0xFF000000u, 128, 0xFF808080u, 255, 0xFFFFFFFFu};
        PixelBuf *buf = nullptr;
        ASSERT_EQ(Word_paletteMode(&buf, two, 0), 0);
        EXPECT_EQ(buf->width, 2);
        PixelBuf_destroy(buf);
        ASSERT_EQ(Word_paletteMode(&buf, two, 1), 0);
        EXPECT_EQ(buf->width, 256);
        PixelBuf_destroy(buf);
        ASSERT_EQ(Word_paletteMode(&buf, three, 0), 0);
        EXPECT_EQ(buf->width, 256);
        PixelBuf_destroy(buf);
    });
    EXPECT_EQ(Word_idTable(0), 0x2A0Cu);
    EXPECT_EQ(Word_idTableFind(0x0858), 256u);
    EXPECT_EQ(Word_idTableFind(0x1234), 0u);
}

} // namespace

TEST(WordMergeCondChp, RegionRecordsMergeIntoTheBase)
{
    // On/off flags are ORed (the region cannot clear them); size, position
    // and fonts come from the region; colour, highlight and border only
    // when the region gives them; outline and shadow are not merged.
    WordChp base{}, region{};
    base.fBold = 1;
    base.hps = 20;
    base.ico = 6;
    base.brc[0].style = 1;
    base.brc[0].width = 8;
    region.fItalic = 1;
    region.fLowerCase = 1;
    region.fOutline = 1;
    region.hps = 28;
    region.ftc[0] = 3;
    Word_mergeCondChp(&region, &base);
    EXPECT_EQ(base.fBold, 1);
    EXPECT_EQ(base.fItalic, 1);
    EXPECT_EQ(base.fLowerCase, 1);
    EXPECT_EQ(base.fOutline, 0);
    EXPECT_EQ(base.hps, 28);
    EXPECT_EQ(base.ftc[0], 3);
    EXPECT_EQ(base.ico, 6);
    EXPECT_EQ(base.brc[0].width, 8);
    region.brc[2].style = 3; // a border whose first side is empty: none
    Word_mergeCondChp(&region, &base);
    EXPECT_EQ(base.brc[2].style, 0);
    region.brc[0] = WordBorder{2, 5, 12, 0};
    Word_mergeCondChp(&region, &base);
    EXPECT_EQ(base.brc[0].style, 2);
    EXPECT_EQ(base.brc[0].width, 12);
    EXPECT_EQ(base.brc[2].style, 3);
}
