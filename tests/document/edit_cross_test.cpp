// Edits on a selection that runs from one paragraph into another: from a
// paragraph into the next, between two table cells, from a paragraph into
// a following table cell, and from a list item into a paragraph, in a
// Word document and a web page as their loaders build them. Every edit the
// viewer makes on a selection is tried: reading its text (copying, the
// contents editor), deleting it, replacing it by text, giving the text
// back unchanged, and the formats the contents editor reads and writes
// back. The document keeps its table whole: an edit that would tear it
// apart is refused and changes nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/style/propids.h"
#include "core/style/stylerule.h"
#include "document/edit/selection.h"
#include "document/edr/doc.h"
#include "document/edr/node.h"
#include "document/style/style.h"
#include "host/headless/headless.h"
#include "tests/platform/app_fixture.h"
#include "viewer/viewer.h"

namespace {

// Text as ASCII: "/" for a paragraph break (CR), "|" for a line break
// (VT), "?" for anything else outside ASCII.
std::string ascii(const char16_t *s, size_t n)
{
    std::string out;
    for (size_t i = 0; i < n; i++)
        out += s[i] == 0x0D ? '/' : s[i] == 0x0B ? '|' : s[i] < 0x80 ? char(s[i]) : '?';
    return out;
}

std::string ascii(const char16_t *s)
{
    return ascii(s, std::char_traits<char16_t>::length(s));
}

// The text nodes of the tree in document order.
void textNodes(Edr_Node *n, std::vector<Edr_Node *> *out)
{
    for (; n; n = Edr_Node_nextSibling(n)) {
        if (Edr_Node_type(n) == Edr_NodeType_text)
            out->push_back(n);
        else if (Edr_Node_type(n) == Edr_NodeType_group)
            textNodes(Edr_Node_firstChild(n), out);
    }
}

// The replacement that is the selection's own text.
bool ownText(const char16_t *text)
{
    return !text || text == std::u16string(u"=");
}

std::string replaced(std::string s, const std::string &what, const std::string &by)
{
    size_t at = s.find(what);
    if (at != std::string::npos)
        s.replace(at, what.size(), by);
    return s;
}

class EditCross : public AppFixture {
  protected:
    Edr_Doc *document()
    {
        FvViewer *v = Fv_fromApp(inst);
        return v && v->page ? v->page->document : nullptr;
    }
    // The text node whose text holds s (null when none).
    static Edr_Node *nodeWith(Edr_Doc *doc, const char16_t *s)
    {
        std::vector<Edr_Node *> all;
        textNodes(Edr_Doc_root(doc), &all);
        for (Edr_Node *n : all) {
            Edr_TextNode *t = Edr_Node_textPayload(n);
            if (std::u16string(t->chars, t->length).find(s) != std::u16string::npos)
                return n;
        }
        return nullptr;
    }
    static std::string dump(Edr_Doc *doc)
    {
        char *text = Headless_dumpTree(doc);
        std::string out = text ? text : "";
        free(text);
        return out;
    }
    // The document's text, a "/" between paragraphs (as the selected text
    // reads a paragraph break), and the number of containers holding its
    // paragraphs (the body, each table cell).
    static std::string documentText(Edr_Doc *doc, int *containers)
    {
        std::vector<Edr_Node *> all;
        textNodes(Edr_Doc_root(doc), &all);
        std::string out;
        std::set<Edr_Node *> parents;
        Edr_Node *last = nullptr;
        for (Edr_Node *n : all) {
            Edr_Node *block = nullptr;
            EXPECT_EQ(Edr_Sel_blockOf(doc, n, &block), 0);
            if (block)
                parents.insert(Edr_Node_parent(block));
            if (!out.empty() && block != last)
                out += "/";
            Edr_Node_release(doc, last);
            last = block;
            Edr_TextNode *t = Edr_Node_textPayload(n);
            out += ascii(t->chars, t->length);
        }
        Edr_Node_release(doc, last);
        *containers = int(parents.size());
        return out;
    }
    static std::string selectedText(Edr_Doc *doc)
    {
        char16_t *text = nullptr;
        uint32_t caret = 0;
        if (Edr_Sel_getText(doc, &text, &caret) != 0)
            return "<error>";
        std::string s = text ? ascii(text) : "<none>";
        Mem_free(text);
        return s;
    }
    // A drag from unit fromAt of the text holding from to unit toAt of the
    // text holding to.
    static void drag(Edr_Doc *doc, const char16_t *from, uint32_t fromAt, const char16_t *to,
                     uint32_t toAt)
    {
        Edr_Node *a = nodeWith(doc, from), *b = nodeWith(doc, to);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(Edr_Sel_select(doc, a, fromAt, fromAt, Edr_SelMode_extendStart), 0);
        ASSERT_EQ(Edr_Sel_select(doc, b, toAt, toAt, Edr_SelMode_extend), 0);
    }
    // Opens a fresh copy of the document (under a new name: the same file
    // again is not loaded again).
    void openDoc(bool web)
    {
        std::string bytes = kWebPage;
        if (!web) {
            std::ifstream in(VEXLAN_FIXTURES "/word/crossedit.doc", std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            ASSERT_FALSE(bytes.empty());
        }
        std::string name = "cross" + std::to_string(++copies) + (web ? ".html" : ".doc");
        ASSERT_TRUE(open(writeFile(name, bytes)));
        Headless_runTimers(host, 100);
    }
    int copies = 0;

    // crossedit.doc holds the same text as this web page.
    static constexpr const char *kWebPage =
        "<html><body><p>Alpha first paragraph.</p><p>Bravo second paragraph.</p>"
        "<ul><li>Charlie list item.</li></ul><p>Delta after the list.</p>"
        "<table><tr><td>Echo left cell.</td><td>Foxtrot right cell.</td></tr></table>"
        "<p>Golf after the table.</p></body></html>";
};

// The selections: each runs from a word of one paragraph to a word of
// another, and reads as its text with a paragraph break ("/").
struct Span {
    const char *name;
    const char16_t *from;
    uint32_t fromAt;
    const char16_t *to;
    uint32_t toAt;
    const char *text;
    bool joins; // a Word document's paragraphs are joined (else refused)
};
const Span kSpans[] = {
    {"two paragraphs", u"Alpha", 6, u"Bravo", 5, "first paragraph./Bravo", true},
    {"two table cells", u"Echo", 5, u"Foxtrot", 7, "left cell./Foxtrot", false},
    {"a paragraph and a following cell", u"Delta", 6, u"Echo", 4, "after the list./Echo", false},
    // A Word list item is a paragraph beside the others.
    {"a list item and a paragraph", u"Charlie", 8, u"Delta", 5, "list item./Delta", true},
    {"a cell and a following paragraph", u"Foxtrot", 8, u"Golf", 4, "right cell./Golf", false},
    {"over a whole table", u"Delta", 6, u"Golf", 4,
     "after the list./Echo left cell./Foxtrot right cell./Golf", false},
};

struct Doc {
    const char *name;
    bool web;
};
const Doc kDocs[] = {{"Word document", false}, {"web page", true}};

// Deleting, replacing by typed text or by paragraphs, and the contents
// editor's text given back unchanged (null). Between paragraphs beside one
// another the text between the ends goes or is replaced. A selection into
// or out of a table (or over one) is refused, and so is every edit of a
// web page, which is only read: nothing changes, and the text given back
// unchanged needs no change.
TEST_F(EditCross, ReplacingAcrossParagraphsJoinsThemOrChangesNothing)
{
    // Null: the selection's own text, flagged unchanged; "=": the same,
    // not flagged (the text a format change gives back).
    const char16_t *const texts[] = {u"", u"X", u"X\rY", nullptr, u"="};
    ASSERT_EQ(start(), 1);
    for (const Doc &d : kDocs)
        for (const Span &span : kSpans)
            for (const char16_t *text : texts) {
                SCOPED_TRACE(std::string(d.name) + ", " + span.name + ", " +
                             (text ? "\"" + ascii(text) + "\"" : "unchanged"));
                openDoc(d.web);
                std::string before, tree;
                int containersBefore = 0, result = -1;
                onAppThread([&] {
                    Edr_Doc *doc = document();
                    ASSERT_NE(doc, nullptr);
                    before = documentText(doc, &containersBefore);
                    tree = dump(doc);
                    drag(doc, span.from, span.fromAt, span.to, span.toAt);
                    ASSERT_EQ(selectedText(doc), span.text);
                    char16_t *own = nullptr;
                    uint32_t caret = 0;
                    ASSERT_EQ(Edr_Sel_getText(doc, &own, &caret), 0);
                    int unchanged = text ? 0 : 1;
                    result =
                        Edr_Sel_replaceText(doc, ownText(text) ? own : text, caret, &unchanged);
                    Mem_free(own);
                });
                // The edited document is laid out again before it is read.
                Headless_runTimers(host, 100);
                onAppThread([&] {
                    Edr_Doc *doc = document();
                    int containers = 0;
                    std::string after = documentText(doc, &containers);
                    EXPECT_EQ(containers, containersBefore) << after;
                    // Whatever the selection now is, it reads.
                    EXPECT_NE(selectedText(doc), "<error>");
                    if (d.web || !span.joins) {
                        EXPECT_EQ(result, ownText(text) ? 0 : int(Res_unexpectedKind));
                        EXPECT_EQ(dump(doc), tree);
                        EXPECT_EQ(selectedText(doc), span.text);
                        return;
                    }
                    EXPECT_EQ(result, 0);
                    EXPECT_EQ(after,
                              replaced(before, span.text, ownText(text) ? span.text : ascii(text)));
                });
            }
}

// The formats the contents editor reads from the selection and writes back
// to it, as it does for a format change: the computed style and the
// alignment read, the text given back as it was, the rule of the first run
// and the alignment set. Nothing of the text or the table changes.
TEST_F(EditCross, FormatsAcrossParagraphsKeepTheText)
{
    ASSERT_EQ(start(), 1);
    for (const Doc &d : kDocs)
        for (const Span &span : kSpans) {
            SCOPED_TRACE(std::string(d.name) + ", " + span.name);
            openDoc(d.web);
            std::string before;
            int containersBefore = 0;
            onAppThread([&] {
                Edr_Doc *doc = document();
                ASSERT_NE(doc, nullptr);
                before = documentText(doc, &containersBefore);
                drag(doc, span.from, span.fromAt, span.to, span.toAt);
                Edr_Style *style = nullptr;
                EXPECT_EQ(Edr_Sel_getComputedStyle(doc, &style), 0);
                EXPECT_NE(style, nullptr);
                Edr_Style_release(style);
                uint32_t type = 0, value = 0;
                EXPECT_EQ(Edr_Sel_getAlignment(doc, &type, &value), 0);
                // A format change gives the text back as it was, then
                // changes the rule and the alignment.
                char16_t *own = nullptr;
                uint32_t caret = 0;
                ASSERT_EQ(Edr_Sel_getText(doc, &own, &caret), 0);
                int unchanged = 0;
                EXPECT_EQ(Edr_Sel_replaceText(doc, own, caret, &unchanged), 0);
                Mem_free(own);
                StyleRule *rule = nullptr;
                ASSERT_EQ(Edr_Sel_getRule(doc, &rule), 0);
                if (!rule) {
                    ASSERT_EQ(StyleRule_create(&rule), 0);
                }
                // Alignment needs a registered rule for every block; a
                // block without one is refused (a web page's).
                int aligned = Edr_Sel_setAlignment(doc, KwId_center);
                if (!d.web) {
                    EXPECT_EQ(aligned, 0);
                }
                EXPECT_EQ(Edr_Sel_applyRule(doc, rule), 0);
                EXPECT_EQ(selectedText(doc), span.text);
            });
            Headless_runTimers(host, 100);
            onAppThread([&] {
                int containers = 0;
                EXPECT_EQ(documentText(document(), &containers), before);
                EXPECT_EQ(containers, containersBefore);
            });
        }
}

} // namespace
