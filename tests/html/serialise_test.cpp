// HTML serialisation: hand-written pages written back out against their
// goldens, text that needs escaping, and the text read back in giving the
// same tree.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/style/prop.h"
#include "core/style/propids.h"
#include "core/text/ustr.h"
#include "core/text/ustrbuf.h"
#include "fonts/fontengine.h"
#include "fonts/fontlist.h"
#include "html/forms/widgetclass.h"
#include "html/serialise.h"
#include "tests/html/html_forms_fixture.h"

namespace {

std::string readFixture(const std::string &name)
{
    std::ifstream in(std::string(VEXLAN_FIXTURES) + "/html/serialise/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    std::string text = s.str();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

class SerialiseTest : public HtmlFormsFixture {
  protected:
    // From a task: the document's top group written out (without the
    // group itself).
    static std::string serialise(Edr_Doc *doc, int markup = 1)
    {
        char16_t *text = nullptr;
        Edr_Node *top = Edr_Node_firstChild(Edr_Doc_root(doc));
        EXPECT_EQ(Html_serialise(doc, top, markup, 1, &text), 0);
        std::string s = text ? S(text) : "(null)";
        Mem_free(text);
        return s;
    }

    // The first node in the body of a page that the html and body
    // elements are made for.
    static Edr_Node *firstInBody(Edr_Doc *doc)
    {
        Edr_Node *top = Edr_Node_firstChild(Edr_Doc_root(doc));
        Edr_Node *body = onlyBody(top);
        return body ? Edr_Node_firstChild(body) : nullptr;
    }
};

// Each page is written out as its golden, and the golden read back in
// builds the same tree and writes out the same text again.
TEST_F(SerialiseTest, PagesMatchTheirGoldensAndReloadToTheSameTree)
{
    for (const char *name : {"text", "markup", "form"}) {
        SCOPED_TRACE(name);
        std::string html = readFixture(std::string(name) + ".html");
        std::string golden = readFixture(std::string(name) + ".golden");
        run([&] {
            Edr_Doc *doc = load(html);
            std::string out = serialise(doc);
            EXPECT_EQ(out, golden);
            Edr_Doc *again = load(out);
            EXPECT_EQ(render(again), render(doc));
            EXPECT_EQ(serialise(again), out);
            Edr_Doc_release(again);
            Edr_Doc_release(doc);
        });
    }
}

// Markup off: the text of the text nodes, unescaped.
TEST_F(SerialiseTest, TextOnly)
{
    run([&] {
        Edr_Doc *doc = load("<p>a &lt; b</p><div>c &amp; <b>d</b></div>");
        EXPECT_EQ(serialise(doc, 0), "a < bc & d");
        Edr_Doc_release(doc);
    });
}

// Both attribute sets of an element are written: its own first, then the
// second set an importer gave it.
TEST_F(SerialiseTest, BothAttributeSetsAreWritten)
{
    run([&] {
        Edr_Doc *doc = load("<div title=a></div>");
        Edr_Doc *other = load("<p lang=en></p>");
        Edr_Node *div = firstInBody(doc);
        Edr_Node *p = firstInBody(other);
        ASSERT_NE(div, nullptr);
        ASSERT_NE(p, nullptr);
        // The attribute calls want a held node.
        ASSERT_EQ(Edr_Node_addRefLive(doc, div), 0);
        ASSERT_EQ(Edr_Node_addRefLive(other, p), 0);
        // The paragraph's attributes become the division's second set.
        StyleRule *second = nullptr;
        ASSERT_EQ(Edr_Node_getPropList0(other, p, &second), 0);
        Edr_Node_release(other, p);
        Edr_Doc_release(other);
        ASSERT_NE(second, nullptr);
        ASSERT_EQ(Edr_Node_setPropList1(doc, div, second), 0);
        std::string out = serialise(doc);
        EXPECT_NE(out.find("<div title='a' lang='en'>"), std::string::npos) << out;
        // An element with only a second set writes it too.
        ASSERT_EQ(Edr_Node_setPropList0(doc, div, nullptr), 0);
        out = serialise(doc);
        EXPECT_NE(out.find("<div lang='en'>"), std::string::npos) << out;
        Edr_Node_release(doc, div);
        Edr_Doc_release(doc);
    });
}

// A form's accept-charset and accept lists come back from its record, both
// when it has both; accept on a file field is one of the field's own
// attributes and is written with them.
TEST_F(SerialiseTest, AcceptListsOfFormsAndFieldsAreWritten)
{
    run([&] {
        Edr_Doc *doc = load("<form accept-charset=utf-8 accept=text/plain>"
                            "<input type=file name=f accept=image/png></form>");
        std::string out = serialise(doc);
        EXPECT_NE(out.find(" accept-charset=\"utf-8\" accept=\"text/plain\">"), std::string::npos)
            << out;
        EXPECT_NE(out.find("accept='image/png'"), std::string::npos) << out;
        Edr_Doc *again = load(out);
        EXPECT_EQ(serialise(again), out);
        Edr_Doc_release(again);
        Edr_Doc_release(doc);
    });
}

// The event attributes an element keeps are written after its other
// attributes, and read back in they are kept again.
TEST_F(SerialiseTest, KeptEventAttributesAreWrittenBack)
{
    run([&] {
        Edr_Doc *doc = load("<p title=t onclick='go(\"a&b\")' onmouseover=hi()>x</p>");
        std::string out = serialise(doc);
        EXPECT_NE(out.find("<p title='t' onclick='go(\"a&amp;b\")' onmouseover=\"hi()\">"),
                  std::string::npos)
            << out;
        Edr_Doc *again = load(out);
        EXPECT_EQ(serialise(again), out);
        Edr_Doc_release(again);
        Edr_Doc_release(doc);
        // Short of memory the writing fails with 1 and no text; it never
        // gives a text without the title, the inline style or the event
        // attributes.
        doc = load("<p title=t style='color:red' onclick='go()'>x</p>");
        out = serialise(doc);
        Edr_Node *top = Edr_Node_firstChild(Edr_Doc_root(doc));
        for (uint64_t n = 1; n < 400; n++) {
            char16_t *text = nullptr;
            Mem_failAfter(n);
            int err = Html_serialise(doc, top, 1, 1, &text);
            Mem_failAfter(0);
            if (err == 0) {
                EXPECT_EQ(text ? S(text) : "(null)", out) << n;
                Mem_free(text);
                break;
            }
            EXPECT_EQ(err, 1) << n;
            EXPECT_EQ(text, nullptr) << n;
        }
        Edr_Doc_release(doc);
    });
}

// Short of memory anywhere in writing an element's classes, id and name
// the writing fails with 1 and no text; it never gives a text that leaves
// a class out.
TEST_F(SerialiseTest, ClassesAreWrittenOrTheWritingFails)
{
    run([&] {
        Edr_Doc *doc = load("<p class='c1 c2' id=i name=n>x</p><span class=c3>y</span>");
        std::string out = serialise(doc);
        EXPECT_NE(out.find("class='c1 c2'"), std::string::npos) << out;
        EXPECT_NE(out.find("class='c3'"), std::string::npos) << out;
        // Every allocation of the writing is made to fail in turn, until
        // one run makes fewer allocations than the failing one: a failure
        // that is survived must still give the whole text.
        Edr_Node *top = Edr_Node_firstChild(Edr_Doc_root(doc));
        bool done = false;
        for (uint64_t n = 1; n < 5000 && !done; n++) {
            char16_t *text = nullptr;
            Mem_failAfter(n);
            int err = Html_serialise(doc, top, 1, 1, &text);
            done = Mem_failPending() != 0;
            Mem_failAfter(0);
            if (err == 0) {
                EXPECT_EQ(text ? S(text) : "(null)", out) << n;
            } else {
                EXPECT_EQ(err, 1) << n;
                EXPECT_EQ(text, nullptr) << n;
            }
            Mem_free(text);
        }
        EXPECT_TRUE(done);
        Edr_Doc_release(doc);
    });
}

// A style declaration written as an attribute (name, separator, quoted
// value); short of memory the writing fails with 1 and writes nothing,
// never a buffer without the declaration.
TEST_F(SerialiseTest, ADeclarationIsWrittenAsAnAttributeOrTheWritingFails)
{
    run([&] {
        Prop colour{}, width{};
        const uint8_t red[4] = {255, 0, 0, 255};
        Prop_setColour(&colour, PropId_color, red);
        Prop_setLength(&width, PropId_width, 10 << 16);
        // The attribute written alone into a fresh buffer, read back.
        auto written = [](const Prop *value, char16_t separator, char16_t quote, int32_t last,
                          std::string *out) {
            Ustr_buf b;
            Ustr_bufInit(&b, 16);
            ASSERT_EQ(Html_writeAttribute(&b, value, separator, quote, last, 0), 0);
            char16_t *text = Ustr_bufDetach(&b);
            ASSERT_NE(text, nullptr);
            *out = S(text);
            Mem_free(text);
        };
        for (const Prop *value : {&colour, &width}) {
            std::string whole, spaced;
            ASSERT_NO_FATAL_FAILURE(written(value, u'=', u'"', 1, &whole));
            EXPECT_EQ(whole.rfind(value == &colour ? "color=\"" : "width=\"", 0), 0u) << whole;
            EXPECT_EQ(whole.back(), '"') << whole;
            // Not the last of a list: a space follows the closing quote.
            ASSERT_NO_FATAL_FAILURE(written(value, u':', u'\'', 0, &spaced));
            std::string want = whole;
            for (char &c : want)
                c = c == '"' ? '\'' : c;
            want[want.find('=')] = ':';
            EXPECT_EQ(spaced, want + " ");
            for (uint64_t n = 1; n < 40; n++) {
                Ustr_buf out;
                Ustr_bufInit(&out, 16);
                Mem_failAfter(n);
                int err = Html_writeAttribute(&out, value, u'=', u'"', 1, 0);
                Mem_failAfter(0);
                char16_t *text = Ustr_bufDetach(&out);
                if (err == 0) {
                    EXPECT_EQ(text ? S(text) : "(null)", whole) << n;
                    Mem_free(text);
                    break;
                }
                EXPECT_EQ(err, 1) << n;
                Mem_free(text);
            }
        }
    });
}

// Loading text at a node puts its tree under the node.
TEST_F(SerialiseTest, LoadTextAtANode)
{
    run([&] {
        Edr_Doc *doc = load("<div id=x></div>");
        Edr_Node *div = firstInBody(doc);
        ASSERT_NE(div, nullptr);
        EXPECT_EQ(Html_loadTextAtNode(doc, div, 0, u"<b>1 &amp; 2</b>"), 0);
        EXPECT_EQ(render(doc), "div(b(\"1 & 2\"))");
        EXPECT_EQ(Html_loadTextAtNode(doc, nullptr, 0, u"x"), int(Res_missingArgument));
        Edr_Doc_release(doc);
    });
}

} // namespace
