// Tree building from markup: each case is loaded whole and in small and
// odd-sized chunks, and every load must give the expected tree.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/style/prop.h"
#include "core/style/stylerule.h"
#include "core/text/ustr.h"
#include "layout/frameset.h"
#include "tests/html/html_fixture.h"

namespace {

struct Case {
    const char *markup;
    const char *tree;
};

class HtmlTreeTest : public HtmlFixture {
  protected:
    // Runs fn with a new document and a parser on it whose current node is
    // the root; fn finishes the parser and releases the document.
    void withParser(const std::function<void(Edr_Doc *, Edr_Node *, HtmlParser &)> &fn)
    {
        run([&] {
            Edr_Doc *doc = nullptr;
            Edr_Node *root = nullptr;
            ASSERT_EQ(Edr_Doc_create(ctx(), &doc, &root), 0);
            HtmlParser p;
            ASSERT_EQ(Html_parserInit(ctx(), &p, doc), 0);
            ASSERT_EQ(Edr_Node_acquire(doc, root, &p.current), 0);
            fn(doc, root, p);
        });
    }

    // whole: the trees list the html and body elements also where the
    // page holds nothing else.
    void expectTrees(const Case *cases, size_t n, bool whole = false)
    {
        run([&] {
            for (size_t i = 0; i < n; i++) {
                SCOPED_TRACE(cases[i].markup);
                EXPECT_EQ(tree(cases[i].markup, 0, whole), cases[i].tree);
                for (uint32_t chunk : {1u, 3u, 7u, 64u})
                    EXPECT_EQ(tree(cases[i].markup, chunk, whole), cases[i].tree)
                        << "chunk " << chunk;
            }
        });
    }
    template <size_t N> void expectTrees(const Case (&cases)[N], bool whole = false)
    {
        expectTrees(cases, N, whole);
    }
};

TEST_F(HtmlTreeTest, TokenizerEdgeCases)
{
    const Case cases[] = {
        {"a < b", "\"a < b\""},
        {"   \n  <p>x", "p(\"x\")"},
        {"<br/>", "br"},
        {"<P>a</P>", "p(\"a\")"},
        {"<p class=x>a", "p(\"a\")"},
        {"<p class = \"x\">a", "p(\"a\")"},
        {"<input checked>", "input"},
        {"<b x<i>y", "b(i(\"y\"))"},
        {"a<3 b", "\"a<3 b\""},
        {"<foo>a</foo>", "\"a\""},
        {"<!-- a -- b -->x", "\"x\""},
        {"<!-- a --  >x", "\"x\""},
        {"a<!-- c -->b", "\"a\" \"b\""},
        {"<!---->x", "\"x\""},
        {"<!-x>y", "\"<!-x>y\""},
        {"a<![CDATA[ <b>x ]]>b", "\"a\" ![cdata \"b\""},
        // A marked section whose content ends in a bracket still ends at
        // its "]]>": the text after it is not taken into the section.
        {"a<![CDATA[ x]]]>b", "\"a\" ![cdata \"b\""},
        {"a<![CDATA[ x]]]]]>b<p>c", "\"a\" ![cdata \"b\" p(\"c\")"},
        {"<!DOCTYPE html><p>a", "!doctype html(body(p(\"a\")))"},
        {"<?xml version=\"1.0\"?><p>a", "?xml html(body(p(\"a\")))"},
    };
    expectTrees(cases);
}

TEST_F(HtmlTreeTest, CharacterReferences)
{
    const Case cases[] = {
        {"&amp; &amp &amp=", "\"& & &=\""},
        {"&ampx &AMP;", "\"&ampx &AMP;\""},
        {"&lt;p&gt;", "\"<p>\""},
        {"&#150;", "\"\xe2\x80\x93\""},
        {"&#65", "\"A\""},
        {"&#65;&#x42;&#X43;", "\"ABC\""},
        {"&#0;", "\"&#0;\""},
        // A zero ended by a space or the end of the run stays text too.
        {"a&#0 b&#x00", "\"a&#0 b&#x00\""},
        {"&#65x", "\"&#65x\""},
        {"&#x;", "\"&#x;\""},
        {"&copy2024 &notin; &notit;", "\"\xc2\xa9"
                                      "2024 \xe2\x88\x89 &notit;\""},
        {"&hellip;&hellip", "\"\xe2\x80\xa6&hellip\""},
        {"&#x1F600;", "\"\xf0\x9f\x98\x80\""},
        {"&#x3F0;&#x3f3f;", "\"\xcf\xb0\xe3\xbc\xbf\""},
        {"&#x10FFFF;", "\"\xf4\x8f\xbf\xbf\""},
        {"&#xD800; &#x110000; &#99999999999;", "\"\xef\xbf\xbd \xef\xbf\xbd ?\""},
        {"<p title=\"a&amp;b\">x", "p(\"x\")"},
    };
    expectTrees(cases);
}

TEST_F(HtmlTreeTest, ImpliedAndClosedElements)
{
    const Case cases[] = {
        {"<p>a<p>b", "html(body(p(\"a\") p(\"b\")))"},
        {"<ul><li>a<li>b</ul>c", "html(body(ul(li(\"a\") li(\"b\")) \"c\"))"},
        {"<html><title>T</title>", "html(head(title))"},
        {"<html><p>x", "html(body(p(\"x\")))"},
        {"<html><head><title>T</title><body><p>x", "html(head(title) body(p(\"x\")))"},
        {"<table><td>x", "html(body(table(tr(td(\"x\")))))"},
        {"<table><tr><td>a<td>b</table>c", "html(body(table(tr(td(\"a\") td(\"b\"))) \"c\"))"},
        {"<h1>a<h2>b</h1>c", "html(body(h1(\"a\" h2(\"b\")) \"c\"))"},
        // dd does not close dt; dt closes both.
        {"<dl><dt>a<dd>b<dt>c</dl>", "html(body(dl(dt(\"a\" dd(\"b\")) dt(\"c\"))))"},
        {"<q>x</q>", "html(body(q(\"\"\" \"x\" \"\"\")))"},
        {"<img src=a>x", "html(body(img(@image) \"x\"))"},
        // The html, head and body tags may be left out: the elements are
        // made all the same, each tag going where it would with them.
        {"<title>T</title><p>x", "html(head(title) body(p(\"x\")))"},
        {"<style>p{}</style>\n<p>x", "html(head(style \"\n\") body(p(\"x\")))"},
        {"plain text", "html(body(\"plain text\"))"},
        {"  \n<title>T</title>x", "html(head(title) body(\"x\"))"},
        {"<head><title>T</title>x", "html(head(title) body(\"x\"))"},
        {"<head><meta><link><div>x", "html(head(meta link) body(div(\"x\")))"},
        {"<html><head></head>x", "html(head body(\"x\"))"},
        {"<title>T</title><body class=a>x", "html(head(title) body(\"x\"))"},
        // Text in the head starts the body; a later body tag only adds its
        // attributes to it.
        {"<html><head><title>T</title>x<body>y", "html(head(title) body(\"x\" \"y\"))"},
        // A page left after its html end tag goes on in its html element.
        {"<html><head></head></html>x", "html(head body(\"x\"))"},
        {"<frameset><frame></frameset>", "html(frameset(okalafh(frame)))"},
    };
    expectTrees(cases, true);
}

TEST_F(HtmlTreeTest, FormattingReopensAcrossBlocks)
{
    const Case cases[] = {
        {"<b>x<div>y</div>z</b>", "b(\"x\") div(b(\"y\")) b(\"z\")"},
        // Reopened in the order of their element ids.
        {"<i><b>x<p>y", "i(b(\"x\")) p(b(i(\"y\")))"},
        {"<b>x</p>y", "b(\"x\" \"y\")"},
        {"<font>a<li>b</li>c", "font(\"a\" li(\"b\") \"c\")"},
        {"<font>a<li>b</font>c", "font(\"a\" li(\"b\")) \"c\""},
        {"<font><font>x<p>y", "font(font(\"x\")) p(font(font(\"y\")))"},
    };
    expectTrees(cases);
}

// Elements left open over and over with the same attributes are opened
// again at most three at a time: the rest end where a tag closes them.
// Elements that differ in their attributes (or in how a value is written)
// all open again as before.
TEST_F(HtmlTreeTest, AlikeFormattingElementsReopenAtMostThree)
{
    const Case cases[] = {
        {"<font><font><font><font><font>x<p>y<p>z",
         "font(font(font(font(font(\"x\"))))) p(font(font(font(\"y\")))) "
         "p(font(font(font(\"z\"))))"},
        // Names are compared ignoring case, values exactly.
        {"<font COLOR=red><font color=red><font color=\"red\"><font Color=red>x<p>y",
         "font(font(font(font(\"x\")))) p(font(font(font(\"y\"))))"},
        {"<font face=A><font face=a><font face=A><font face=a>x<p>y",
         "font(font(font(font(\"x\")))) p(font(font(font(font(\"y\")))))"},
        {"<font a=1 b=2><font b=2 a=1><font a=1 b=2><font b=2 a=1>x<p>y",
         "font(font(font(font(\"x\")))) p(font(font(font(font(\"y\")))))"},
        {"<b x><b x=\"\"><b x><b x=\"\">x<p>y", "b(b(b(b(\"x\")))) p(b(b(b(b(\"y\")))))"},
        {"<i><i><i><i><i><i><b><b>x<p>y", "i(i(i(i(i(i(b(b(\"x\")))))))) p(b(b(i(i(i(\"y\"))))))"},
        // A block in each paragraph: never more than the three kept and
        // the paragraph's own.
        {"<p><u>a<p><u>b<p><u>c<p><u>d<p><u>e",
         "p(u(\"a\")) p(u(u(\"b\"))) p(u(u(u(\"c\")))) p(u(u(u(u(\"d\"))))) p(u(u(u(u(\"e\")))))"},
        // An end tag that closes them reopens as many after it.
        {"<a><b><b><b><b>x</a>y", "a(b(b(b(b(\"x\"))))) b(b(b(\"y\")))"},
        // Ones still open when three alike have been closed by their end
        // tags are opened again.
        {"<font><font><font><font>x</font></font></font><p>y",
         "font(font(font(font(\"x\")))) p(font(\"y\"))"},
    };
    expectTrees(cases);
}

// n unclosed alike elements over m paragraphs make n + 3 m groups, not
// n times m.
TEST_F(HtmlTreeTest, AlikeFormattingElementsDoNotMultiplyOverBlocks)
{
    const int n = 400, m = 60;
    std::string markup;
    for (int i = 0; i < n; i++)
        markup += "<font face=\"Arial\" size=2>";
    for (int i = 0; i < m; i++)
        markup += "<p>para";
    run([&] {
        int err = -1;
        Edr_Doc *doc = load(markup, 0, &err);
        EXPECT_EQ(err, 0);
        std::string t = render(doc);
        size_t fonts = 0;
        for (size_t at = t.find("font"); at != std::string::npos; at = t.find("font", at + 1))
            fonts++;
        EXPECT_EQ(fonts, size_t(n + 3 * m));
        Edr_Doc_release(doc);
    });
}

// n unclosed elements of one kind, each written differently, over m
// paragraphs: the innermost 32 open again in each paragraph, so the tree
// grows as n + 32 m groups, not n times m.
TEST_F(HtmlTreeTest, DifferingFormattingElementsDoNotMultiplyOverBlocks)
{
    const int n = 400, m = 60;
    std::string markup;
    for (int i = 0; i < n; i++)
        markup += "<font face=\"F" + std::to_string(i) + "\">";
    for (int i = 0; i < m; i++)
        markup += "<p>para";
    run([&] {
        int err = -1;
        Edr_Doc *doc = load(markup, 0, &err);
        EXPECT_EQ(err, 0);
        std::string t = render(doc);
        size_t fonts = 0;
        for (size_t at = t.find("font"); at != std::string::npos; at = t.find("font", at + 1))
            fonts++;
        EXPECT_EQ(fonts, size_t(n + 32 * m));
        Edr_Doc_release(doc);
    });
}

TEST_F(HtmlTreeTest, StrayTagsAndOnceOnlyElements)
{
    const Case cases[] = {
        {"<td>x", "html(body(\"x\"))"},
        {"<tr><td>x</td></tr>y", "html(body(\"x\" \"y\"))"},
        {"</p>x</div>", "html(body(\"x\"))"},
        {"a</br>b</img>c", "html(body(\"a\" br \"b\" \"c\"))"},
        {"<body>a<body>b", "html(body(\"a\" \"b\"))"},
        {"<html><head><head>x", "html(head body(\"x\"))"},
        {"<!DOCTYPE html><!DOCTYPE html>a", "!doctype html(body(\"a\"))"},
        // A form inside a form only counts: its end tag leaves the outer one open.
        {"<form>a<form>b</form>c</form>d", "html(body(form(\"a\" \"b\" \"c\") \"d\"))"},
    };
    expectTrees(cases, true);
}

// A page that opens more forms inside a form than the open count holds
// still has one form: the count stops at its largest value.
TEST_F(HtmlTreeTest, ManyFormsInsideAFormStayOneForm)
{
    std::string markup;
    for (int i = 0; i < 33000; i++)
        markup += "<form>";
    markup += "x";
    run([&] {
        int err = -1;
        Edr_Doc *doc = load(markup, 0, &err);
        EXPECT_EQ(err, 0);
        EXPECT_EQ(render(doc), "form(\"x\")");
        Edr_Doc_release(doc);
    });
}

TEST_F(HtmlTreeTest, RawTextElements)
{
    const Case cases[] = {
        {"<script>if (a<b) x();</script>y", "html(head(script) body(\"y\"))"},
        {"<style>p { color: red }</style>y", "html(head(style) body(\"y\"))"},
        {"<xmp><b>x</b></xmp>", "xmp(\"<b>x</b>\")"},
        // Their text is shown as written, references included.
        {"<xmp>a&amp;b &lt;p&gt;</xmp>", "xmp(\"a&amp;b &lt;p&gt;\")"},
        {"<plaintext>&copy;&#65;</plaintext>", "plaintext(\"&copy;&#65;\")"},
        {"<plaintext>a<p>b</plaintext>c", "plaintext(\"a<p>b\") \"c\""},
        {"<textarea>a<b></textarea>c", "textarea \"c\""},
        {"<noscript><p>hi</p></noscript>", "html(head(noscript) body(p(\"hi\")))"},
        // An inline frame holds a document of its own; its content is not shown.
        {"<iframe><p>x</iframe>y", "iframe(@subdoc) \"y\""},
        {"<script>a</style>b</script>c", "html(head(script) body(\"c\"))"},
        // At the end of the input an unclosed raw element's text is markup.
        {"<title>a<b>c", "html(head(title) body(\"a\" b(\"c\")))"},
        {"<title>a<b", "html(head(title) body(\"a\"))"},
        {"<script>x = '<b>'; y", "html(head(script) body(\"x = '\" b(\"'; y\")))"},
        {"abc<p", "\"abc\""},
        {"abc<p class=\"x", "\"abc\""},
        {"a<!-- b > c", "\"a\" \" c\""},
        {"a<!-- b", "\"a\""},
    };
    expectTrees(cases);
}

// Raw-text elements left open at the end of the input, one after another
// (each read again as markup after the one before), and comments left
// open one after another (each ending at its first '>'): every one ends
// as it would alone, whether the ones before were raw text of the same
// kind, of another kind, or comments, and whether it closes later or not.
TEST_F(HtmlTreeTest, ElementsAndCommentsLeftOpenOneAfterAnother)
{
    const Case cases[] = {
        {"<title>a<title>b<title>c", "html(head(title) body(\"a\" title \"b\" title \"c\"))"},
        {"<title>a<title>b</title>c<title>d", "html(head(title) body(\"c\" title \"d\"))"},
        {"<title>a<style>b</style>c<title>d",
         "html(head(title) body(\"a\" style \"c\" title \"d\"))"},
        {"<textarea>a<title>b<textarea>c<title>d",
         "textarea \"a\" title \"b\" textarea \"c\" title \"d\""},
        {"<xmp>a<xmp>b<plaintext>c<xmp>d", "xmp \"a\" xmp \"b\" plaintext \"c\" xmp \"d\""},
        {"<p>a<!-- b>c<!-- d>e<!-- f", "p(\"a\" \"c\" \"e\")"},
        {"<p>a<!-- b>c<!-- d -->e<!-- f>g", "p(\"a\" \"e\" \"g\")"},
        {"<p>a<!-- b->c<!--- d>e<!-- -f>g<!-- --h>i", "p(\"a\" \"e\" \"g\" \"i\")"},
        {"<title>a<!-- b>c<title>d<!-- e>f<title>g", "html(head(title) body(\"f\" title \"g\"))"},
        {"<p>a<!-- b>c<title>d<!-- e>f</title>g<!-- h>i", "p(\"a\" \"c\" title \"g\" \"i\")"},
        {"<script>a<!-- b>c<title>d<script>e",
         "html(head(script) body(\"c\" title \"d\" script \"e\"))"},
        {"<p>a<!-- b>c<![if IE]>d<!-- e>f<title>g<![endif]>h<title>i",
         "p(\"a\" \"c\" ![if \"f\" title \"gh\" title \"i\")"},
        {"<![CDATA[a<![CDATA[b<![CDATA[c", "![cdata html(body(\"a\" ![cdata \"b\" ![cdata \"c\"))"},
        {"<![if IE]>a<![if IE]>b<![if IE]>c", "![if html(body(\"a\" ![if \"b\" ![if \"c\"))"},
        {"<!--[if IE]>a<!--[if IE]>b<!--[if IE]>c",
         "!--[if html(body(\"a\" !--[if \"b\" !--[if \"c\"))"},
        {"<noscript>a<noscript>b<title>c<noscript>d",
         "html(head(noscript) body(\"a\" noscript \"b\" title \"c\" noscript \"d\"))"},
        {"<title>a<title x>b<title<p>c<title >d",
         "html(head(title) body(\"a\" title \"b\" \"c\" title \"d\"))"},
        {"<title>a<![if IE]>b</title>c<![endif]>d<title>e",
         "html(head(title) body(\"c\" \"d\" title \"e\"))"},
    };
    expectTrees(cases);
}

// A line break right after a pre start tag only ends the tag's line: the
// pre's text starts after it (whatever the break's form). Only that one
// break goes, only at the start of the pre's own text, and a break
// written as a reference stays.
TEST_F(HtmlTreeTest, ALineBreakRightAfterAPreStartTagIsNoPartOfItsText)
{
    const Case cases[] = {
        {"<pre>\nab\ncd</pre>", "pre(\"ab\ncd\")"},
        {"<pre>\r\nab</pre>", "pre(\"ab\")"},
        {"<pre>\rab</pre>", "pre(\"ab\")"},
        {"<pre>\n\nab</pre>", "pre(\"\nab\")"},
        {"<pre class=x>\nab</pre>", "pre(\"ab\")"},
        {"<pre>\n</pre>x", "pre \"x\""},
        {"<pre><b>\nab</b>\ncd</pre>", "pre(b(\"\nab\") \"\ncd\")"},
        {"<pre>&#10;ab</pre>", "pre(\"\nab\")"},
        {"<pre>ab</pre>\ncd", "pre(\"ab\") \"\ncd\""},
        {"<p>\nab</p>", "p(\"\nab\")"},
    };
    expectTrees(cases);
}

TEST_F(HtmlTreeTest, ConditionalComments)
{
    const Case cases[] = {
        {"<!--[if IE 5]>x<![endif]-->", "!--[if html(body(\"x\"))"},
        {"<!--[if IE]>x<![endif]-->", "!--[if html(body(\"x\"))"},
        {"<!--[if gte IE 6]>x<![endif]-->", "!--[if"},
        {"<!--[if lt IE 6]>x<![endif]-->", "!--[if html(body(\"x\"))"},
        {"<!--[if lt IE 5]>x<![endif]-->", "!--[if"},
        {"<!--[if lte IE 5.5]>x<![endif]-->", "!--[if html(body(\"x\"))"},
        {"<!--[if gt IE 5.01]>x<![endif]-->", "!--[if"},
        {"<!--[if gt IE 4]>x<![endif]-->", "!--[if html(body(\"x\"))"},
        {"<!--[if gte IE 5]>x<![endif]-->", "!--[if html(body(\"x\"))"},
        {"<!--[if !vml]>x<![endif]-->", "!--[if html(body(\"x\"))"},
        {"<!--[if mso]>x<![endif]-->", "!--[if"},
        // Versions after 6 rank above every version of the table: none of
        // them is the engine's own, and each is later than it.
        {"<!--[if IE 7]>x<![endif]-->", "!--[if"},
        {"<!--[if IE 8]>x<![endif]-->", "!--[if"},
        {"<!--[if gte IE 7]>x<![endif]-->", "!--[if"},
        {"<!--[if lt IE 9]>x<![endif]-->", "!--[if html(body(\"x\"))"},
        {"<!--[if IE 10]>x<![endif]-->", "!--[if"},
        {"<!--[if gt IE 10]>x<![endif]-->", "!--[if"},
        {"<!--[if lt IE 10]>x<![endif]-->", "!--[if html(body(\"x\"))"},
        {"<!--[if lte IE 6]>x<![endif]-->", "!--[if html(body(\"x\"))"},
        {"<!--[if IE]><b>x</b><![endif]-->y", "!--[if html(body(b(\"x\") \"y\"))"},
        // The first end closes the comment; the inner start read again is
        // dropped, and so is the second end.
        {"<!--[if IE]>a<!--[if IE]>b<![endif]-->c<![endif]-->d",
         "!--[if html(body(\"a\" \"bc\" \"d\"))"},
    };
    expectTrees(cases);
}

TEST_F(HtmlTreeTest, DocumentTypeDecidesTheMode)
{
    const struct {
        const char *markup;
        uint32_t mode;
    } cases[] = {
        {"<p>x", Html_modeQuirks},
        {"<!DOCTYPE html>", Html_modeQuirks},
        {"<!DOCTYPE html >", Html_modeStandards},
        {"  \n<!doctype html >", Html_modeStandards},
        {"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\">", Html_modeStandards},
        {"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\" "
         "\"http://www.w3.org/TR/html4/strict.dtd\">",
         Html_modeStandards},
        {"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">", Html_modeQuirks},
        {"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" "
         "\"http://www.w3.org/TR/html4/loose.dtd\">",
         Html_modeStandards},
        {"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Frameset//EN\">", Html_modeQuirks},
        {"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 3.2 Final//EN\">", Html_modeQuirks},
        {"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 3.2 Final//EN\" \"http://x/y.dtd\">",
         Html_modeQuirks},
        {"<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
         "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">",
         Html_modeStandards},
        {"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN>", Html_modeQuirks},
        {"<!DOCTYPE HTML SYSTEM \"about:legacy-compat\">", Html_modeStandards},
        {"<!DOCTYPE HTML FOO \"-//W3C//DTD HTML 4.01 Transitional//EN\">", Html_modeStandards},
        {"<!-- c --><!DOCTYPE html >", Html_modeQuirks},
        {"<?xml version=\"1.0\"?><!DOCTYPE html >", Html_modeQuirks},
        {"<p><!DOCTYPE html >", Html_modeQuirks},
    };
    run([&] {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.markup);
            Edr_Doc *doc = load(c.markup);
            EXPECT_EQ(Edr_Doc_getMode348(doc), c.mode);
            Edr_Doc_release(doc);
        }
    });
}

// Noscript content is read again as markup after its end tag; noscript
// elements nested in it are read again in turn, each time with all the
// text nested in it. Deep nesting would make that work (and the input
// buffer) grow with the square of the page: a page so nested still loads,
// the text after the nesting included, within a bounded amount of text
// read again.
TEST_F(HtmlTreeTest, DeeplyNestedNoscriptStillLoads)
{
    const Case cases[] = {
        {"<noscript><noscript>a</noscript></noscript>b",
         "html(head(noscript noscript) body(\"ab\"))"},
    };
    expectTrees(cases, true);
    const int depth = 6000;
    std::string markup;
    for (int i = 0; i < depth; i++)
        markup += "<noscript>";
    markup += "x";
    for (int i = 0; i < depth; i++)
        markup += "</noscript>";
    markup += "<p>after</p>";
    run([&] {
        int result = -1;
        Edr_Doc *doc = load(markup, 0, &result);
        EXPECT_EQ(result, 0);
        std::string out = render(doc, true);
        const std::string tail = "p(\"after\")))";
        EXPECT_TRUE(out.size() >= tail.size() &&
                    out.compare(out.size() - tail.size(), tail.size(), tail) == 0)
            << out.substr(out.size() > 200 ? out.size() - 200 : 0);
        Edr_Doc_release(doc);
    });
}

TEST_F(HtmlTreeTest, TheFirstTitleNamesTheDocument)
{
    run([&] {
        Edr_Doc *doc = load("<title>a &amp; b</title><title>second</title>");
        char16_t *title = nullptr;
        ASSERT_EQ(Edr_Doc_copyAuxText(doc, &title), 0);
        EXPECT_EQ(S(title), "a & b");
        Mem_free(title);
        Edr_Doc_release(doc);
    });
}

TEST_F(HtmlTreeTest, ManyFormattingElementsCloseWithoutRecursion)
{
    // Every font is closed around the block and reopened inside it; the
    // closes repeat in a loop, so depth costs no stack.
    std::string markup;
    for (int i = 0; i < 3000; i++)
        markup += "<font>";
    markup += "x<p>y";
    run([&] {
        int err = -1;
        Edr_Doc *doc = load(markup, 0, &err);
        EXPECT_EQ(err, 0);
        std::string t = render(doc);
        EXPECT_EQ(t.substr(0, 5), "font(");
        EXPECT_NE(t.find("p(font(font("), std::string::npos)
            << t.substr(t.size() > 300 ? t.size() - 300 : 0);
        EXPECT_NE(t.find("\"y\""), std::string::npos);
        Edr_Doc_release(doc);
    });
}

TEST_F(HtmlTreeTest, LowStackEndsTheBuildAsOutOfMemory)
{
    withParser([&](Edr_Doc *doc, Edr_Node *, HtmlParser &p) {
        // A margin larger than any stack trips the guard.
        p.stackMargin = SIZE_MAX / 2;
        EXPECT_EQ(Html_impliedClose(ctx(), &p, 0, HtmlEl_P), int(Res_noMemory));
        EXPECT_EQ(Html_parserFinish(ctx(), &p, 1), 0);
        Edr_Doc_release(doc);
    });
}

// Ending an element whose node has no parent is an error, not a crash.
TEST_F(HtmlTreeTest, AnElementWithoutAParentCannotEnd)
{
    withParser([&](Edr_Doc *doc, Edr_Node *root, HtmlParser &p) {
        p.element = HtmlEl_Div;
        EXPECT_EQ(Html_endElement(ctx(), &p, 0, HtmlEl_Div), int(Html_errNoParent));
        // An implied close reports it too.
        p.element = HtmlEl_P;
        EXPECT_EQ(Html_impliedClose(ctx(), &p, 0, HtmlEl_P), int(Html_errNoParent));
        EXPECT_EQ(p.current, root);
        EXPECT_EQ(Html_parserFinish(ctx(), &p, 1), 0);
        Edr_Doc_release(doc);
    });
}

// A restart (a meta charset) drops the tree built so far: the formatting
// elements open in it leave their node stacks with it, so the dropped nodes
// are not held for the rest of the load.
TEST_F(HtmlTreeTest, ARestartEmptiesTheFormattingStacks)
{
    withParser([&](Edr_Doc *doc, Edr_Node *root, HtmlParser &p) {
        ASSERT_EQ(Edr_Node_acquire(doc, root, &p.top), 0);
        for (uint32_t id : {uint32_t(HtmlEl_B), uint32_t(HtmlEl_Font), uint32_t(HtmlEl_Font)}) {
            Edr_Node *node = nullptr;
            ASSERT_EQ(Edr_Node_createGroup(doc, root, Edr_Insert_lastChild, id, &node), 0);
            ASSERT_EQ(Html_pushFormatting(&p, id, node), 0);
            Edr_Node_release(doc, node);
        }
        HtmlInput in{};
        EXPECT_EQ(Html_restartDecoding(ctx(), &p, &in), 0);
        EXPECT_EQ(p.stacks[HtmlEl_B], nullptr);
        EXPECT_EQ(p.stacks[HtmlEl_Font], nullptr);
        EXPECT_EQ(Edr_Node_firstChild(root), nullptr);
        EXPECT_EQ(Html_parserFinish(ctx(), &p, 1), 0);
        Mem_free(in.buf);
        Edr_Doc_release(doc);
    });
}

// A frame-set document is made of rows of frames: text and every other
// element are dropped, and a body (before or after) decides between a
// frame-set document and a flow.
TEST_F(HtmlTreeTest, FramesGoIntoRowsOfTheirFrameset)
{
    const Case cases[] = {
        {"<html><head><title>t</title></head><frameset><frame src=a><frame "
         "src=b></frameset></html>",
         "html(head(title) frameset(okalafh(frame(@subdoc)) okalafh(frame)))"},
        {"<frameset>x<p>y</p><noframes>z</noframes><frame></frameset>",
         "html(frameset(okalafh(frame)))"},
        {"<frameset><frame></frameset><body>x<p>y", "html(frameset(okalafh(frame)))"},
        {"<body>x<frameset><frame></frameset>y", "html(body(\"x\" \"y\"))"},
        {"<frameset><frame><frameset><frame><frame></frameset><frame></frameset>",
         "html(frameset(okalafh(frame) okalafh(frameset(okalafh(frame) okalafh(frame))) "
         "okalafh(frame)))"},
        // Outside a frame-set document a frame is placed like any element.
        {"<p>a</p>", "html(body(p(\"a\")))"},
    };
    expectTrees(cases, true);
}

TEST_F(HtmlTreeTest, FormControlsTakeTheirOwnText)
{
    const Case cases[] = {
        // Option texts belong to the options; other text of a select and
        // elements that are no part of it are dropped.
        {"<select>x<option>A</option>y<option value=v>B</select>z", "select(option option) \"z\""},
        {"<select><p>x</p><option>a<b>c</b></select>", "select(option)"},
        {"<select><option>a<script>s</script></select>", "select(option(script))"},
        // A select inside a select ends the open one and makes nothing.
        {"<select><option>a<select><option>b", "select(option) \"b\""},
        // Options and option groups outside a select are dropped.
        {"<optgroup label=x><option>a</optgroup>", "\"a\""},
        // No control starts inside a button.
        {"<button>Go<input><select></button>x", "button(\"Go\") \"x\""},
    };
    expectTrees(cases);
}

TEST_F(HtmlTreeTest, AreasNeedAnOpenMapAndObjectsNest)
{
    const Case cases[] = {
        {"<area href=x><map><area href=y></map>", "map"},
        {"<object data=a><param name=src value=b></object><embed src=c><applet code=d>t</applet>",
         "object(param) embed applet(\"t\")"},
    };
    expectTrees(cases);
}

// A row holds as many frames as the frame set's cols list has entries; a
// frameset inside a frameset takes a place in the row like a frame and
// starts its own rows.
TEST_F(HtmlTreeTest, RowsHoldAsManyFramesAsTheSetHasColumns)
{
    run([&] {
        Edr_Doc *doc = nullptr;
        Edr_Node *root = nullptr;
        ASSERT_EQ(Edr_Doc_create(ctx(), &doc, &root), 0);
        Edr_Node *top = nullptr;
        ASSERT_EQ(Edr_Node_createGroup(doc, root, Edr_Insert_lastChild, HtmlEl_Okalasection, &top),
                  0);
        HtmlParser p;
        ASSERT_EQ(Html_parserInit(ctx(), &p, doc), 0);
        ASSERT_EQ(FrameState_create(nullptr, &p.layout), 0);
        ASSERT_EQ(Edr_Node_acquire(doc, top, &p.current), 0);
        p.element = HtmlEl_Okalasection;
        auto tag = [&](uint32_t id) {
            EXPECT_EQ(Html_handleTag(ctx(), &p, nullptr, 0, id, nullptr, 0), 0);
        };
        tag(HtmlEl_Frameset);
        p.layout->openSet->size[1] = 2; // what a cols list of two entries gives
        tag(HtmlEl_Frame);
        tag(HtmlEl_Frame);
        tag(HtmlEl_Frame);
        tag(HtmlEl_Frameset);
        EXPECT_EQ(FrameState_cursor(p.layout), 0);
        tag(HtmlEl_Frame);
        EXPECT_EQ(FrameState_cursor(p.layout), 1);
        // The end of the inner frameset: its row, then itself.
        EXPECT_EQ(Html_impliedClose(ctx(), &p, 1, HtmlEl_Frameset), 0);
        EXPECT_EQ(Html_endElement(ctx(), &p, 0, HtmlEl_Frameset), 0);
        tag(HtmlEl_Frame);
        EXPECT_EQ(FrameState_cursor(p.layout), 1);
        // Text of a frame-set document is dropped.
        char16_t text[] = u"x";
        EXPECT_EQ(Html_flushText(&p, text, 1), 0);
        Edr_Doc_readLock(doc);
        EXPECT_EQ(
            renderNode(top),
            "okalasection(frameset(okalafh(frame frame) okalafh(frame frameset(okalafh(frame))) "
            "okalafh(frame)))");
        Edr_Doc_readUnlock(doc);
        EXPECT_EQ(Html_parserFinish(ctx(), &p, 1), 0);
        FrameState_free(&p.layout, doc);
        Edr_Node_release(doc, top);
        Edr_Doc_release(doc);
    });
}

// An option's text: each run without the white space at its ends and with
// inner runs of white space as one space; an option with a label keeps the
// label whatever its text.
TEST_F(HtmlTreeTest, AnOptionCollectsItsTextOrItsLabel)
{
    withParser([&](Edr_Doc *doc, Edr_Node *root, HtmlParser &p) {
        auto tag = [&](uint32_t id) {
            EXPECT_EQ(Html_handleTag(ctx(), &p, nullptr, 0, id, nullptr, 0), 0);
        };
        auto flush = [&](const char16_t *t) {
            std::u16string copy = t;
            EXPECT_EQ(Html_flushText(&p, copy.data(), copy.size()), 0);
        };
        auto collected = [&] {
            return std::u16string(p.optionText ? p.optionText : u"", p.optionLength);
        };
        // Outside an option a select's text is dropped.
        tag(HtmlEl_Select);
        flush(u"dropped");
        tag(HtmlEl_Option);
        flush(u"  one \t\n two  ");
        flush(u"&amp;three");
        EXPECT_EQ(collected(), u"one two&three");
        EXPECT_EQ(Html_endElement(ctx(), &p, 0, HtmlEl_Option), 0);
        EXPECT_EQ(collected(), u"");
        tag(HtmlEl_Option);
        StyleRule *list = nullptr;
        ASSERT_EQ(StyleRule_create(&list), 0);
        Prop label{};
        Prop_setUstr(&label, 71, Ustr_dup(u"Label"), 5);
        ASSERT_EQ(StyleRule_appendProp(list, &label), 0);
        Prop_free(&label);
        ASSERT_EQ(Edr_Node_setPropList(doc, p.optionNode, 0, list), 0);
        flush(u"text");
        flush(u"more");
        EXPECT_EQ(collected(), u"Label");
        EXPECT_EQ(Html_endElement(ctx(), &p, 0, HtmlEl_Option), 0);
        EXPECT_EQ(Html_endElement(ctx(), &p, 0, HtmlEl_Select), 0);
        Edr_Doc_readLock(doc);
        EXPECT_EQ(renderNode(root), "#0(select(option option))");
        Edr_Doc_readUnlock(doc);
        EXPECT_EQ(Html_parserFinish(ctx(), &p, 1), 0);
        Edr_Doc_release(doc);
    });
}

} // namespace
