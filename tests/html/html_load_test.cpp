// Loading: recognition, character sets and byte-order marks, chunked reads
// and the handler's open.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <vector>

#include "core/style/propids.h"
#include "core/text/charset_cjk.h"
#include "core/style/stylerule.h"
#include "core/text/strtable.h"
#include "graphics/image.h"
#include "document/edr/doc.h"
#include "document/edr/loadprogress.h"
#include "html/attributes.h"
#include "platform/api/request.h"
#include "platform/url/file.h"
#include "platform/vfs/hosthooks.h"
#include "html/parser.h"
#include "html/plugin.h"
#include "tests/html/html_fixture.h"

namespace {

std::string readFixture(const std::string &name)
{
    std::ifstream f(std::string(VEXLAN_FIXTURES) + "/html/" + name, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class HtmlLoadTest : public HtmlFixture {
  protected:
    void SetUp() override
    {
        HtmlFixture::SetUp();
        ASSERT_EQ(Charset_createHooks(ctx()), 0);
        ASSERT_EQ(Charset_installJapanese(ctx()->charsetHooks), 0);
    }
    void TearDown() override
    {
        Charset_destroyHooks(ctx());
        HtmlFixture::TearDown();
    }
    int32_t sniff(const std::string &bytes, uint32_t *kind)
    {
        int32_t score = -1;
        run([&] {
            VfsHandle *h = memoryStream(bytes);
            ASSERT_NE(h, nullptr);
            EXPECT_EQ(desc.sniff(ctx(), &desc, h, &score, kind), 0);
            // Nothing was consumed.
            const uint8_t *p = nullptr;
            size_t n = 0;
            ASSERT_EQ(Vfs_getReadBuf(h, 4096, &p, &n), 0);
            EXPECT_EQ(n, bytes.size());
            EXPECT_EQ(Vfs_readDone(h, 0), 0);
            EXPECT_EQ(Vfs_close(h), 0);
        });
        return score;
    }
    std::string title(Edr_Doc *doc)
    {
        char16_t *t = nullptr;
        EXPECT_EQ(Edr_Doc_copyAuxText(doc, &t), 0);
        std::string out = t ? S(t) : "";
        Mem_free(t);
        return out;
    }
};

TEST_F(HtmlLoadTest, RecognisesMarkupAndText)
{
    uint32_t kind = 0;
    EXPECT_EQ(sniff("<HTML><body>x", &kind), 90);
    EXPECT_EQ(kind, uint32_t(Html_sniffKind));
    EXPECT_EQ(sniff("  text <<head>", &kind), 90);
    EXPECT_EQ(sniff("<!DocType html>", &kind), 90);
    // Too short to hold the word.
    EXPECT_EQ(sniff("<htm", &kind), 10);
    EXPECT_EQ(sniff("plain printable words", &kind), 10);
    EXPECT_EQ(kind, uint32_t(Html_sniffKind));
    // The marks count only within the first 1024 bytes.
    EXPECT_EQ(sniff(std::string(1100, 'a') + "<html>", &kind), 10);
    EXPECT_EQ(sniff(std::string("\x01\x02\x03\x00\xff\xfe\x00\x10", 8), &kind), 0);
    EXPECT_EQ(kind, 0u);
    int32_t score = -1;
    run([&] {
        EXPECT_EQ(desc.matchMime(ctx(), &desc, u"TEXT/html", &score), 0);
        EXPECT_EQ(score, 100);
        EXPECT_EQ(desc.matchMime(ctx(), &desc, u"text/plain", &score), 0);
        EXPECT_EQ(score, 0);
    });
}

// A page with more distinct ids and class names than a document's name
// table holds (65535) opens: the names beyond the full table are left off
// their elements, which load with their text, and so does everything after
// them.
TEST_F(HtmlLoadTest, APageWithMoreNamesThanItsTableHoldsOpens)
{
    const uint32_t count = 70000;
    std::string page = "<body>";
    for (uint32_t i = 0; i < count; i++) {
        std::string n = std::to_string(i);
        page += "<b id=i" + n + " class=\"c" + n + " both\">" + n + "</b>";
    }
    page += "<p>after them</p>";
    run([&] {
        Edr_Doc *doc = load(page);
        Edr_Doc_readLock(doc);
        std::function<Edr_Node *(Edr_Node *)> findBody = [&](Edr_Node *n) -> Edr_Node * {
            if (Edr_Node_type(n) == Edr_NodeType_group && Edr_Node_group(n)->element == HtmlEl_Body)
                return n;
            Edr_Node *found = nullptr;
            for (Edr_Node *c = Edr_Node_firstChild(n); c && !found; c = Edr_Node_nextSibling(c))
                found = findBody(c);
            return found;
        };
        Edr_Node *body = findBody(Edr_Doc_root(doc));
        std::vector<Edr_Node *> bold;
        Edr_Node *last = nullptr;
        for (Edr_Node *c = body ? Edr_Node_firstChild(body) : nullptr; c;
             c = Edr_Node_nextSibling(c)) {
            if (Edr_Node_type(c) == Edr_NodeType_group && Edr_Node_group(c)->element == HtmlEl_B)
                bold.push_back(c);
            last = c;
        }
        std::string end = last ? renderNode(last) : "";
        std::string lastBold = bold.empty() ? "" : renderNode(bold.back());
        // Nodes are read through references of their own.
        if (!bold.empty()) {
            for (Edr_Node *b : {bold.front(), bold.back()})
                EXPECT_EQ(Edr_Node_addRefLocked(doc, b), 0);
        }
        Edr_Doc_readUnlock(doc);
        EXPECT_EQ(end, "p(\"after them\")");
        EXPECT_EQ(lastBold, "b(\"" + std::to_string(count - 1) + "\")");
        EXPECT_EQ(bold.size(), size_t(count));
        auto names = [&](Edr_Node *g) {
            char16_t *id = nullptr, *classes = nullptr;
            EXPECT_EQ(Edr_Node_getIdText(doc, g, &id), 0);
            EXPECT_EQ(Edr_Node_getClassNames(doc, g, &classes), 0);
            std::string out = (id ? S(id) : "-") + " " + (classes ? S(classes) : "-");
            Mem_free(id);
            Mem_free(classes);
            return out;
        };
        // The first names fit; the last element keeps the class the table
        // held before it filled.
        if (!bold.empty()) {
            EXPECT_EQ(names(bold.front()), "i0 c0 both");
            EXPECT_EQ(names(bold.back()), "- both");
            for (Edr_Node *b : {bold.front(), bold.back()})
                Edr_Node_release(doc, b);
        }
        Edr_Doc_release(doc);
    });
}

TEST_F(HtmlLoadTest, OpenSetsTheDocumentUp)
{
    run([&] {
        Edr_Doc *doc = load("<p>x");
        EXPECT_EQ(Edr_Doc_getTypeCodeLocked(doc), uint32_t(Html_typeCode));
        EXPECT_EQ(Edr_Doc_testFlags(doc, 1 | 2 | 8), 1);
        EXPECT_EQ(Edr_Doc_getMode348(doc), uint32_t(Html_modeQuirks));
        // The tree hangs under one top group.
        Edr_Doc_readLock(doc);
        Edr_Node *top = Edr_Node_firstChild(Edr_Doc_root(doc));
        ASSERT_NE(top, nullptr);
        EXPECT_EQ(Edr_Node_group(top)->element, uint32_t(HtmlEl_Okalasection));
        EXPECT_EQ(Edr_Node_nextSibling(top), nullptr);
        Edr_Doc_readUnlock(doc);
        Edr_Doc_release(doc);
    });
}

// The handler keeps the two tables tree building reads in records of its
// own: the attribute table and the implied-close matrix, whose rows say
// which open elements a start or end tag ends.
TEST_F(HtmlLoadTest, TheHandlerKeepsTheTablesOfTreeBuilding)
{
    const HtmlHandlerTables *tables = Html_handlerTables(&desc);
    ASSERT_NE(tables, nullptr);
    EXPECT_EQ(tables->attributes, Html_attrMatrix);
    ASSERT_NE(tables->closes, nullptr);
    auto id = [](const char16_t *name) {
        return Html_elementId(name, std::char_traits<char16_t>::length(name));
    };
    struct Case {
        bool end;
        const char16_t *tag, *current;
        int ends;
    } cases[] = {
        {false, u"p", u"p", 1},     {false, u"li", u"li", 1},    {false, u"td", u"b", 1},
        {false, u"p", u"li", 0},    {false, u"table", u"tr", 1}, {true, u"frameset", u"okalafh", 1},
        {true, u"table", u"tr", 1}, {true, u"b", u"p", 0},       {true, u"]]", u"![ignore", 1},
        {true, u"ul", u"ul", 0},
    };
    for (const Case &c : cases) {
        const uint32_t tag = id(c.tag), current = id(c.current);
        ASSERT_NE(tag, 0u);
        ASSERT_NE(current, 0u);
        const uint8_t *row = c.end ? tables->closes->end[tag] : tables->closes->start[tag];
        EXPECT_EQ((row[current / 8] >> (current % 8)) & 1, c.ends)
            << (c.end ? "end " : "start ") << S(c.tag) << " over " << S(c.current);
    }
    // Another handler's descriptor holds no such tables.
    Edr_HandlerDesc other{};
    EXPECT_EQ(Html_handlerTables(&other), nullptr);
}

// Describing the handler makes its two records or neither.
TEST_F(HtmlLoadTest, DescribingRunsOutOfMemoryCleanly)
{
    run([&] {
        const size_t before = TestHeap_usedBytes();
        int result = Res_noMemory;
        for (uint64_t n = 1; result == Res_noMemory && n < 10; n++) {
            Edr_HandlerDesc d{};
            Mem_failAfter(n);
            result = Html_describe(ctx(), &d);
            Mem_failAfter(0);
            if (result == Res_noMemory) {
                EXPECT_EQ(d.priv, nullptr) << "failing allocation " << n;
                EXPECT_EQ(TestHeap_usedBytes(), before) << "failing allocation " << n;
                continue;
            }
            ASSERT_EQ(result, Res_ok);
            EXPECT_NE(Html_handlerTables(&d), nullptr);
            d.release(ctx(), &d);
            EXPECT_EQ(d.priv, nullptr);
            EXPECT_EQ(TestHeap_usedBytes(), before);
        }
        EXPECT_EQ(result, Res_ok);
    });
}

TEST_F(HtmlLoadTest, LoaderDataRecordsStyledElementsAndGoesWithTheDocument)
{
    run([&] {
        // A document of this handler keeps, between loads, which elements'
        // default rules it holds; its close frees that record.
        Edr_Doc *doc = nullptr;
        ASSERT_EQ(Edr_Doc_create(ctx(), &doc, nullptr), 0);
        ASSERT_EQ(Edr_Doc_setHandler(doc, &desc), 0);
        VfsHandle *stream = memoryStream("<p>x<b>y</b>");
        ASSERT_NE(stream, nullptr);
        ASSERT_EQ(desc.open(ctx(), &desc, nullptr, stream, doc, Edr_Doc_root(doc)), 0);
        const auto *bits = static_cast<const uint8_t *>(Edr_Doc_getLoaderData(doc));
        ASSERT_NE(bits, nullptr);
        auto has = [bits](uint32_t id) { return (bits[id / 8] >> (id % 8)) & 1; };
        EXPECT_TRUE(has(HtmlEl_P));
        EXPECT_TRUE(has(HtmlEl_B));
        EXPECT_FALSE(has(HtmlEl_Table));
        desc.close(doc);
        EXPECT_EQ(Edr_Doc_getLoaderData(doc), nullptr);
        desc.close(doc); // nothing left to free
        // Kept data goes when the last reference closes the document.
        void *kept = Mem_calloc(1, 15);
        ASSERT_NE(kept, nullptr);
        Edr_Doc_setLoaderData(doc, kept);
        Edr_Doc_release(doc);
    });
}

// A load that answers 0 has given the document its stream's URL (the base
// of its links), whichever allocation fails on the way.
TEST_F(HtmlLoadTest, ALoadThatWorksGivesTheDocumentItsUrl)
{
    run([&] {
        Url *u = Url_new(
            U(std::string("file://root") + VEXLAN_FIXTURES + "/html/conditional.html").c_str());
        ASSERT_NE(u, nullptr);
        bool failed = true;
        for (uint64_t n = 1; failed && n < 20000; n++) {
            Edr_Doc *doc = nullptr;
            ASSERT_EQ(Edr_Doc_create(ctx(), &doc, nullptr), 0);
            ASSERT_EQ(Edr_Doc_setMode348(doc, Html_modeQuirks), 0);
            VfsHandle *h = nullptr;
            uint32_t accepted = 0;
            ASSERT_EQ(Vfs_open(ctx(), u, 0x31, &h, &accepted), Res_ok);
            Mem_failAfter(n);
            int err = Html_loadDocument(ctx(), doc, h, Edr_Doc_root(doc), 0, nullptr);
            failed = Mem_failPending() == 0;
            Mem_failAfter(0);
            EXPECT_EQ(Vfs_close(h), 0);
            if (err == 0) {
                Edr_Doc_readLock(doc);
                EXPECT_NE(doc->url, nullptr) << "failing allocation " << n;
                Edr_Doc_readUnlock(doc);
            }
            Edr_Doc_release(doc);
        }
        EXPECT_FALSE(failed);
        Url_free(u);
    });
}

// Each encoded fixture holds the same page in its language.
const char kRussian[] =
    "Съешь же ещё этих мягких французских булок, да выпей чаю. Широкая электрификация южных "
    "губерний даст мощный толчок подъёму сельского хозяйства.";
const char kJapanese[] =
    "これは日本語の文書です。漢字とひらがなとカタカナを含みます。東京都の天気は晴れです。";

struct Encoded {
    const char *file;
    const char16_t *charset; // the default with detection off; null: detected
    const char *title;
    const char *text;
};

const Encoded kEncoded[] = {
    {"cp1251.html", u"windows-1251", "Пример", kRussian},
    {"shift_jis.html", nullptr, "日本語", kJapanese},
    {"shift_jis.html", u"Shift_JIS", "日本語", kJapanese},
    {"euc_jp.html", u"EUC-JP", "日本語", kJapanese},
    {"utf16_bom.html", nullptr, "Пример", kRussian},
    {"utf16_bom.html", u"UTF-16LE", "Пример", kRussian},
    {"utf16be.html", nullptr, "Пример", kRussian},
    {"utf16be.html", u"UTF-16BE", "Пример", kRussian},
    {"utf8_bom.html", nullptr, "Пример", kRussian},
    {"utf8_bom.html", u"UTF-8", "Пример", kRussian},
};

TEST_F(HtmlLoadTest, EncodedFixturesDecode)
{
    const std::string expected = "html(head(title) body(p(\"%\") \"\n\"))";
    run([&] {
        for (const Encoded &e : kEncoded) {
            SCOPED_TRACE(e.file);
            setInt("EnableAutoDetect", e.charset ? 0 : 1);
            setText("DefaultCharacterSet", e.charset ? e.charset : u"ISO-8859-1");
            std::string bytes = readFixture(e.file);
            ASSERT_FALSE(bytes.empty());
            std::string want = expected;
            want.replace(want.find('%'), 1, e.text);
            Edr_Doc *doc = load(bytes);
            EXPECT_EQ(render(doc), want);
            EXPECT_EQ(title(doc), e.title);
            Edr_Doc_release(doc);
            // With the character set fixed, any chunk size reads the same
            // text, sequences cut at chunk ends included.
            if (!e.charset)
                continue;
            for (uint32_t chunk : {1u, 2u, 3u, 5u, 7u, 13u, 4095u}) {
                doc = load(bytes, chunk);
                EXPECT_EQ(render(doc), want) << "chunk " << chunk;
                Edr_Doc_release(doc);
            }
        }
    });
}

// Pages whose charset a byte-order mark, an HTML5 meta element or the
// bytes themselves decide (tests/fixtures/html/make_page_fixtures.py): all
// read as written, whole and in small chunks, with detection on and a
// Latin-1 default; the mark wins over a declaration naming another charset,
// and UTF-8 after more than a read of ASCII is still found.
TEST_F(HtmlLoadTest, DeclaredMarkedAndDetectedCharsets)
{
    struct Case {
        const char *file;
        const char *text; // the body's first paragraph
        uint32_t charset; // the document's charset afterwards
    } cases[] = {
        {"cs_meta_charset.html", "café don’t", CharsetCode_utf8},
        {"cs_bom_utf8.html", "café don’t", CharsetCode_utf8},
        {"cs_bom_utf16le.html", "café don’t", CharsetCode_utf16le},
        {"cs_bom_utf16be.html", "café don’t", CharsetCode_utf16be},
        {"cs_bom_over_meta.html", "café don’t", CharsetCode_utf8},
        {"cs_late_utf8.html", "café don’t", CharsetCode_utf8},
        {"cs_late_meta.html", "café don’t", CharsetCode_utf8},
        {"cs_emoji_meta.html", "smile 😀", CharsetCode_utf8},
        {"cs_emoji.html", "smile 😀", CharsetCode_utf8},
        {"cs_meta_latin1.html", "café", CharsetCode_latin1},
        {"cs_latin1_undeclared.html", "Einträge und Abstände", CharsetCode_latin1},
    };
    run([&] {
        setInt("EnableAutoDetect", 1);
        setText("DefaultCharacterSet", u"ISO-8859-1");
        for (const Case &c : cases) {
            SCOPED_TRACE(c.file);
            std::string bytes = readFixture(c.file);
            ASSERT_FALSE(bytes.empty());
            for (uint32_t chunk : {0u, 7u}) {
                Edr_Doc *doc = load(bytes, chunk);
                std::string tree = render(doc);
                EXPECT_NE(tree.find(std::string("p(\"") + c.text + "\")"), std::string::npos)
                    << tree << " chunk " << chunk;
                EXPECT_EQ(Edr_Doc_getCharset(doc), c.charset) << "chunk " << chunk;
                Edr_Doc_release(doc);
            }
        }
    });
}

// A page that names its charset in a meta element is read again with it,
// once: a second meta naming another charset changes nothing, and the
// default rules added before the restart are not added twice.
TEST_F(HtmlLoadTest, AMetaCharsetRebuildsTheTreeOnce)
{
    struct Case {
        const char *file;
        uint32_t charset;
        const char *title;
        const char *tree;
    } cases[] = {
        {"meta_cp1251.html", CharsetCode_win1250 + 1, "Пример",
         "html(head(meta meta title) body(p(\"Съешь\") p(\"ещё\") \"\n\"))"},
        {"meta_euc_jp.html", CharsetCode_eucJp, "日本語",
         "html(head(meta title) body(p(\"これは日本語の文書です。\") \"\n\"))"},
    };
    auto pRules = [](Edr_Doc *doc) {
        int count = 0;
        Request *r = nullptr;
        EXPECT_EQ(Edr_Doc_getRequest(doc, nullptr, &r), 0);
        while (r) {
            Request_lock(r);
            for (StyleRule *rule = Request_firstItem(r); rule; rule = Request_nextItem(r, rule))
                count += StyleRule_firstKey(rule) == HtmlEl_P;
            Request_unlock(r);
            Request *next = nullptr;
            EXPECT_EQ(Edr_Doc_getRequest(doc, r, &next), 0);
            Request_release(r);
            r = next;
        }
        return count;
    };
    run([&] {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.file);
            std::string bytes = readFixture(c.file);
            ASSERT_FALSE(bytes.empty());
            setInt("EnableAutoDetect", 1);
            setText("DefaultCharacterSet", u"ISO-8859-1");
            // Whole, and in small chunks so that detection sees too little
            // and the meta element has to restart the load.
            for (uint32_t chunk : {0u, 1u, 7u}) {
                Edr_Doc *doc = load(bytes, chunk);
                EXPECT_EQ(render(doc), c.tree) << "chunk " << chunk;
                EXPECT_EQ(title(doc), c.title) << "chunk " << chunk;
                EXPECT_EQ(Edr_Doc_getCharset(doc), c.charset) << "chunk " << chunk;
                EXPECT_EQ(pRules(doc), 1) << "chunk " << chunk;
                Edr_Doc_release(doc);
            }
            // With detection off the meta element changes nothing.
            setInt("EnableAutoDetect", 0);
            Edr_Doc *doc = load(bytes, 7);
            EXPECT_EQ(Edr_Doc_getCharset(doc), uint32_t(CharsetCode_latin1));
            EXPECT_NE(title(doc), c.title);
            Edr_Doc_release(doc);
        }
    });
}

// A restart forgets what the dropped tree told the layout context: the
// body seen before the meta element is not taken for a second one. The
// last bytes, which the charset guessed first reads as a cut character,
// are read again with the named one.
TEST_F(HtmlLoadTest, ARestartInTheBodyKeepsTheBody)
{
    run([&] {
        setInt("EnableAutoDetect", 1);
        setText("DefaultCharacterSet", u"ISO-8859-1");
        const std::string page = "<body><meta http-equiv=\"Content-Type\" content=\"text/html; "
                                 "charset=windows-1251\"><p>\xcf\xf0\xe8";
        for (uint32_t chunk : {0u, 5u}) {
            Edr_Doc *doc = load(page, chunk);
            EXPECT_EQ(render(doc, true), "html(body(meta p(\"При\")))") << chunk;
            Edr_Doc_release(doc);
        }
    });
}

// The document keeps its first title: later title elements change
// nothing, and a title read before a meta element's restart is read again
// (in the named charset) after it.
TEST_F(HtmlLoadTest, TheFirstTitleStaysAndARestartReadsItAgain)
{
    run([&] {
        setInt("EnableAutoDetect", 1);
        setText("DefaultCharacterSet", u"ISO-8859-1");
        const struct {
            std::string page;
            const char *title;
        } cases[] = {
            {"<title>a &amp; b</title><title>c</title><body><title>d</title>x", "a & b"},
            // An empty title leaves room for the next one.
            {"<title></title><title> </title><title>e</title>", " "},
            {"<html><head><title>\xcf\xf0</title><meta http-equiv=\"Content-Type\" "
             "content=\"text/html; charset=windows-1251\"><title>f</title></head><body>x",
             "\xd0\x9f\xd1\x80"},
        };
        for (const auto &c : cases) {
            for (uint32_t chunk : {0u, 5u}) {
                Edr_Doc *doc = load(c.page, chunk);
                EXPECT_EQ(title(doc), c.title) << c.page << " chunk " << chunk;
                Edr_Doc_release(doc);
            }
        }
    });
}

// The XML declaration's encoding names the page's charset as a meta
// element does: the page is read again with it.
TEST_F(HtmlLoadTest, AnXmlDeclarationsEncodingNamesTheCharset)
{
    run([&] {
        setInt("EnableAutoDetect", 1);
        setText("DefaultCharacterSet", u"ISO-8859-1");
        const std::string page = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>"
                                 "<html><body><p>\xcf\xf0\xe8\xec\xe5\xf0</p></body></html>";
        for (uint32_t chunk : {0u, 7u}) {
            Edr_Doc *doc = load(page, chunk);
            EXPECT_EQ(render(doc), "?xml html(body(p(\"Пример\")))") << chunk;
            EXPECT_EQ(Edr_Doc_getCharset(doc), uint32_t(CharsetCode_win1250 + 1)) << chunk;
            Edr_Doc_release(doc);
        }
    });
}

TEST_F(HtmlLoadTest, AUserStyleSheetIsAddedBeforeTheDocument)
{
    // The document's requests: the user's sheet when set, then the
    // document's own sheet.
    auto requests = [](Edr_Doc *doc) {
        int n = 0;
        Request *r = nullptr;
        for (;;) {
            Request *next = nullptr;
            EXPECT_EQ(Edr_Doc_getRequest(doc, r, &next), 0);
            Request_release(r);
            if (!next)
                return n;
            r = next;
            n++;
        }
    };
    run([&] {
        std::string path = "file://" VEXLAN_FIXTURES "/html/user.css";
        std::u16string url(path.begin(), path.end());
        setText("Vexlan_userStyleSheet", url.c_str());
        Edr_Doc *doc = load("<p>x");
        EXPECT_EQ(requests(doc), 2);
        EXPECT_EQ(render(doc), "p(\"x\")");
        Edr_Doc_release(doc);
        setText("Vexlan_userStyleSheet", u"");
        doc = load("<p>x");
        EXPECT_EQ(requests(doc), 1);
        Edr_Doc_release(doc);
        // A sheet that cannot be read adds nothing and fails nothing.
        setText("Vexlan_userStyleSheet", u"file:///no/such/user.css");
        doc = load("<p>x");
        EXPECT_EQ(requests(doc), 1);
        EXPECT_EQ(render(doc), "p(\"x\")");
        Edr_Doc_release(doc);
    });
}

TEST_F(HtmlLoadTest, AFrameDocumentGetsItsMarginsAsARule)
{
    run([&] {
        const int32_t frames[][4] = {{6144, 10240, 0, 0}, {-1, -1, 0x20000, 0}, {-1, -1, 0, 0}};
        for (const auto &frame : frames) {
            Edr_Doc *doc = nullptr;
            ASSERT_EQ(Edr_Doc_create(ctx(), &doc, nullptr), 0);
            VfsHandle *h = memoryStream("<body>x");
            ASSERT_EQ(Html_loadDocument(ctx(), doc, h, Edr_Doc_root(doc), 0, frame), 0);
            EXPECT_EQ(Vfs_close(h), 0);
            Edr_Doc_readLock(doc);
            // The rule goes to the body.
            Edr_Node *html = Edr_Node_firstChild(Edr_Node_firstChild(Edr_Doc_root(doc)));
            Edr_Node *body = Edr_Node_firstChild(html);
            ASSERT_EQ(Edr_Node_group(body)->element, uint32_t(HtmlEl_Body));
            const uint32_t *ids = Edr_Node_group(body)->ids;
            bool unset = frame[0] < 0 && !frame[2];
            // The first class number of the load matches the rule.
            if (unset)
                EXPECT_TRUE(!ids || !ids[0]);
            else
                EXPECT_TRUE(ids && ids[0] == 0x10000 && !ids[1]);
            Edr_Doc_readUnlock(doc);
            Edr_Doc_release(doc);
        }
    });
}

// The frame's rule goes to the body, also when the page leaves elements
// open at its end (the margins are the body's, not those of its last
// paragraph or cell).
TEST_F(HtmlLoadTest, AFrameDocumentsMarginsGoToItsBody)
{
    run([&] {
        // A page without a body tag has its body all the same.
        const char *pages[] = {"<body><p>x",
                               "<body><div><p>x",
                               "<html><body><table><tr><td>x",
                               "<body><p>x</p></body></html>",
                               "<p>x",
                               "<title>t</title>x"};
        const int32_t frame[4] = {6144, 10240, 0, 0};
        for (const char *page : pages) {
            Edr_Doc *doc = nullptr;
            ASSERT_EQ(Edr_Doc_create(ctx(), &doc, nullptr), 0);
            VfsHandle *h = memoryStream(page);
            ASSERT_EQ(Html_loadDocument(ctx(), doc, h, Edr_Doc_root(doc), 0, frame), 0);
            EXPECT_EQ(Vfs_close(h), 0);
            // The groups whose ids hold the rule's class number.
            std::vector<uint32_t> marked;
            std::function<void(Edr_Node *)> walk = [&](Edr_Node *n) {
                for (Edr_Node *c = Edr_Node_firstChild(n); c; c = Edr_Node_nextSibling(c)) {
                    if (Edr_Node_type(c) != Edr_NodeType_group)
                        continue;
                    const Edr_Group *g = Edr_Node_group(c);
                    for (const uint32_t *id = g->ids; id && *id; id++)
                        if (*id == 0x10000)
                            marked.push_back(g->element);
                    walk(c);
                }
            };
            Edr_Doc_readLock(doc);
            walk(Edr_Doc_root(doc));
            Edr_Doc_readUnlock(doc);
            EXPECT_EQ(marked, std::vector<uint32_t>{uint32_t(HtmlEl_Body)}) << page;
            Edr_Doc_release(doc);
        }
    });
}

TEST_F(HtmlLoadTest, AFragmentOf16BitTextGoesIntoItsTarget)
{
    run([&] {
        Edr_Doc *doc = nullptr;
        Edr_Node *root = nullptr;
        ASSERT_EQ(Edr_Doc_create(ctx(), &doc, &root), 0);
        Edr_Node *target = nullptr;
        ASSERT_EQ(Edr_Node_createGroup(doc, root, Edr_Insert_lastChild, HtmlEl_Div, &target), 0);
        std::u16string text = u"a<b>b</b><!DOCTYPE html >&amp;";
        std::string bytes(reinterpret_cast<const char *>(text.data()), text.size() * 2);
        VfsHandle *h = memoryStream(bytes);
        ASSERT_EQ(Edr_Doc_setMode348(doc, Html_modeQuirks), 0);
        ASSERT_EQ(Html_loadDocument(ctx(), doc, h, target, 1, nullptr), 0);
        EXPECT_EQ(Edr_Doc_getMode348(doc), uint32_t(Html_modeQuirks));
        EXPECT_EQ(Vfs_close(h), 0);
        Edr_Doc_readLock(doc);
        EXPECT_EQ(renderNode(target), "div(\"a\" b(\"b\") !doctype \"&\")");
        // No top group of its own, and the mode is left alone.
        EXPECT_EQ(Edr_Node_firstChild(root), target);
        EXPECT_EQ(Edr_Node_nextSibling(target), nullptr);
        Edr_Doc_readUnlock(doc);
        Edr_Node_release(doc, target);
        Edr_Doc_release(doc);
    });
}

TEST_F(HtmlLoadTest, DetectionOffKeepsTheDefault)
{
    run([&] {
        setInt("EnableAutoDetect", 0);
        setText("DefaultCharacterSet", u"windows-1251");
        Edr_Doc *doc = load("<p>\xcf\xf0\xe8");
        EXPECT_EQ(render(doc), "p(\"При\")");
        EXPECT_EQ(Edr_Doc_getCharset(doc), 9u);
        Edr_Doc_release(doc);
        // An unknown name falls back to ISO-8859-1.
        setText("DefaultCharacterSet", u"no-such-charset");
        doc = load("<p>\xcf\xf0\xe8");
        EXPECT_EQ(render(doc), "p(\"Ïðè\")");
        EXPECT_EQ(Edr_Doc_getCharset(doc), 0u);
        Edr_Doc_release(doc);
    });
}

TEST_F(HtmlLoadTest, TextEndingInsideACharacterEndsWithAReplacement)
{
    run([&] {
        setInt("EnableAutoDetect", 0);
        setText("DefaultCharacterSet", u"UTF-8");
        for (uint32_t chunk : {0u, 1u, 2u})
            EXPECT_EQ(tree("<p>a\xe6\x97", chunk), "p(\"a\xef\xbf\xbd\")") << chunk;
    });
}

// UTF-8 text decodes the same whether a chunk, or a stretch of ASCII,
// cuts it anywhere: good sequences of every length, stray and missing
// continuation bytes (one replacement each, decoding going on at the byte
// that broke the sequence) and long runs without ASCII.
TEST_F(HtmlLoadTest, Utf8ReadsTheSameAroundAsciiAndChunkEdges)
{
    const std::string rep = "\xef\xbf\xbd";
    using S8 = std::string;
    const std::string e = "\xc3\xa9"; // é
    const std::string euro = "\xe2\x82\xac";
    const std::string grin = "\xf0\x9f\x98\x80";
    std::string longRun;
    for (int i = 0; i < 3000; i++)
        longRun += e;
    const struct {
        std::string in, want;
    } cases[] = {
        {"a" + e + "b", "a" + e + "b"},
        {euro + "1", euro + "1"},             // three bytes
        {"x" + grin + "y", "x" + grin + "y"}, // a pair of units
        {S8("\xc3") + "A", rep + "A"},        // cut by ASCII
        {S8("\xe6\x97") + "Z" + e, rep + "Z" + e},
        {S8("\x80\x80") + "A", rep + rep + "A"}, // stray continuations
        {S8("q\xfe") + "r", "q" + rep + "r"},
        {S8("\xc1\xbf") + "k" + e, rep + "k" + e},                       // overlong
        {e + euro + e + S8("\xf0\x9f\x98") + e, e + euro + e + rep + e}, // cut by a letter
        {e + S8("\xe2\x82"), e + rep},                                   // cut by a space
        {"<" + longRun + ">", "<" + longRun + ">"},
    };
    run([&] {
        setInt("EnableAutoDetect", 0);
        setText("DefaultCharacterSet", u"UTF-8");
        for (const auto &c : cases) {
            // The text sits between ASCII words so that ASCII stretches end
            // and begin around it.
            std::string page = "<p>start " + c.in + " end";
            std::string want = "p(\"start " + c.want + " end\")";
            for (uint32_t chunk : {0u, 1u, 2u, 3u, 5u, 4096u})
                EXPECT_EQ(tree(page, chunk), want) << "chunk " << chunk << " case " << c.want;
        }
    });
}

TEST_F(HtmlLoadTest, LongDocumentsReadTheSameInAnyChunkSize)
{
    // Runs, tags and comments longer than the buffer, cut anywhere.
    std::string page = "<html><body>";
    for (int i = 0; i < 400; i++) {
        page += "<p class=\"c" + std::to_string(i) + "\">line " + std::to_string(i) +
                " &amp; \xc3\xa9t\xc3\xa9";
        if (i % 50 == 0)
            page += "<!-- " + std::string(5000, '-') + " -->";
        if (i % 120 == 0)
            page += "<pre>" + std::string(9000, 'x') + "</pre>";
    }
    run([&] {
        setInt("EnableAutoDetect", 0);
        setText("DefaultCharacterSet", u"UTF-8");
        std::string whole = tree(page);
        EXPECT_NE(whole.find("p(\"line 399 & été\")"), std::string::npos);
        for (uint32_t chunk : {1u, 7u, 333u, 4096u})
            EXPECT_EQ(tree(page, chunk), whole) << chunk;
    });
}

// The messages of a load: event 34 for the document once its first chunk
// is read, and a report when the default charset setting names no charset.
class HtmlEventTest : public HtmlLoadTest {
  protected:
    std::vector<int32_t> codes;
    std::vector<intptr_t> reports;
    std::string reportText;
    Edr_Doc *watched = nullptr;

    static void listener(EngineContext *, EventProcMsg *msg, void *context, int *)
    {
        auto *t = static_cast<HtmlEventTest *>(context);
        if (msg->kind == 1) {
            auto *m = static_cast<EventProcCodeMsg *>(msg->payload);
            if (m->document == t->watched)
                t->codes.push_back(m->code);
        } else if (msg->kind == 0) {
            auto *m = static_cast<EventProcDocMsg *>(msg->payload);
            t->reports.push_back(m->word);
            t->reportText = S(m->text);
        }
    }
};

TEST_F(HtmlEventTest, TheFirstChunkAndAnUnknownCharsetAreReported)
{
    run([&] {
        ASSERT_EQ(EventProc_addListener(ctx(), ctx()->eventProc, 0, listener, this), 0);
        ASSERT_EQ(EventProc_addListener(ctx(), ctx()->eventProc, 1, listener, this), 0);
        setText("DefaultCharacterSet", u"no-such-charset");
        for (uint32_t chunk : {0u, 3u}) {
            Edr_Doc *doc = nullptr;
            ASSERT_EQ(Edr_Doc_create(ctx(), &doc, nullptr), 0);
            watched = doc;
            VfsHandle *h = memoryStream("<p>" + std::string(9000, 'x'));
            ASSERT_EQ(Html_loadDocumentChunked(ctx(), doc, h, Edr_Doc_root(doc), 0, nullptr,
                                               chunk ? chunk : 4096),
                      0);
            EXPECT_EQ(Vfs_close(h), 0);
            AppMsg_drain(ctx()->eventProc);
            // Once per load, however many chunks.
            EXPECT_EQ(codes, std::vector<int32_t>{34}) << chunk;
            EXPECT_EQ(reports, std::vector<intptr_t>{0x400}) << chunk;
            EXPECT_EQ(reportText, "no-such-charset");
            codes.clear();
            reports.clear();
            watched = nullptr;
            Edr_Doc_release(doc);
        }
        // A known name, or none, is not reported; a fragment posts nothing.
        setText("DefaultCharacterSet", u"");
        Edr_Doc *doc = nullptr;
        ASSERT_EQ(Edr_Doc_create(ctx(), &doc, nullptr), 0);
        watched = doc;
        std::u16string text = u"<p>a";
        VfsHandle *h =
            memoryStream(std::string(reinterpret_cast<const char *>(text.data()), text.size() * 2));
        ASSERT_EQ(Html_loadDocument(ctx(), doc, h, Edr_Doc_root(doc), 1, nullptr), 0);
        EXPECT_EQ(Vfs_close(h), 0);
        AppMsg_drain(ctx()->eventProc);
        EXPECT_TRUE(codes.empty());
        EXPECT_TRUE(reports.empty());
        watched = nullptr;
        Edr_Doc_release(doc);
        EXPECT_EQ(EventProc_removeListener(ctx()->eventProc, 0, listener, this), 0);
        EXPECT_EQ(EventProc_removeListener(ctx()->eventProc, 1, listener, this), 0);
    });
}

// The margins rule of a frame's document: the frame record comes with the
// open (as the argument), and a frame-set document has no margins.
TEST_F(HtmlLoadTest, TheFrameRecordOfTheOpenGivesTheMargins)
{
    // The margin values of the rule matched by the load's first class.
    auto margins = [](Edr_Doc *doc) {
        std::vector<int32_t> out;
        Request *r = nullptr;
        EXPECT_EQ(Edr_Doc_getRequest(doc, nullptr, &r), 0);
        while (r) {
            Request_lock(r);
            for (StyleRule *rule = Request_firstItem(r); rule; rule = Request_nextItem(r, rule)) {
                if (StyleRule_firstKey(rule) != 0x10000)
                    continue;
                for (uint32_t id : {uint32_t(PropId_marginTop), uint32_t(PropId_marginLeft),
                                    uint32_t(PropId_width)}) {
                    StylePropItem *item = StyleRule_findProp(rule, id);
                    out.push_back(item ? Prop_getLength(&item->value) : -7);
                }
            }
            Request_unlock(r);
            Request *next = nullptr;
            EXPECT_EQ(Edr_Doc_getRequest(doc, r, &next), 0);
            Request_release(r);
            r = next;
        }
        return out;
    };
    run([&] {
        Obj *record = Obj_newDefault();
        ASSERT_NE(record, nullptr);
        const int32_t words[5] = {6144, 10240, 0x50000, 0, 0x60};
        for (int i = 0; i < 5; i++)
            record->words[i] = uintptr_t(words[i]);
        struct {
            const char *markup;
            std::vector<int32_t> want;
        } cases[] = {
            {"<body>x", {10240, 6144, 0x50000}},
            {"<frameset><frame></frameset>", {0, 0, 0x50000}},
        };
        for (const auto &c : cases) {
            Edr_Doc *doc = nullptr;
            ASSERT_EQ(Edr_Doc_create(ctx(), &doc, nullptr), 0);
            VfsHandle *h = memoryStream(c.markup);
            ASSERT_EQ(desc.open(ctx(), &desc, record, h, doc, Edr_Doc_root(doc)), 0);
            EXPECT_EQ(margins(doc), c.want) << c.markup;
            Edr_Doc_release(doc);
        }
        // A size of -1 is no size; a negated one (fixed by the frame set)
        // counts by its magnitude.
        const int32_t sizes[][2] = {{-1, -1}, {-0x30000, 0x20000}};
        const std::vector<int32_t> wants[] = {{10240, 6144, -7}, {10240, 6144, 0x30000}};
        for (int k = 0; k < 2; k++) {
            record->words[2] = uintptr_t(uint32_t(sizes[k][0]));
            record->words[3] = uintptr_t(uint32_t(sizes[k][1]));
            Edr_Doc *doc = nullptr;
            ASSERT_EQ(Edr_Doc_create(ctx(), &doc, nullptr), 0);
            VfsHandle *h = memoryStream("<body>x");
            ASSERT_EQ(desc.open(ctx(), &desc, record, h, doc, Edr_Doc_root(doc)), 0);
            EXPECT_EQ(margins(doc), wants[k]) << k;
            Edr_Doc_release(doc);
        }
        // Without a frame record only a frame-set document gets the rule.
        Edr_Doc *doc = load("<frameset><frame></frameset>");
        EXPECT_EQ(margins(doc), (std::vector<int32_t>{0, 0, -7}));
        Edr_Doc_release(doc);
        doc = load("<body>x");
        EXPECT_TRUE(margins(doc).empty());
        Edr_Doc_release(doc);
        Obj_finalizeFree(&record);
    });
}

TEST_F(HtmlLoadTest, ARefreshKeepsItsDelayAndTarget)
{
    struct Case {
        const char16_t *content;
        int32_t delay; // -1: ignored
        const char *target;
    } cases[] = {
        {u"5; URL=next.html", 5000, "http://example.com/dir/next.html"},
        {u"0,url='/top.html' ", 0, "http://example.com/top.html"},
        {u" 2 ;  http://other.org/a\tb", 2000, "http://other.org/ab"},
        {u"7", 7000, "http://example.com/dir/page.html"},
        {u"2073600; x.html", 2073600000, "http://example.com/dir/x.html"},
        {u"2073601; x.html", -1, nullptr},
        {u"99999999999999999999; x.html", -1, nullptr},
        {u"soon; x.html", -1, nullptr},
        // A decimal delay, kept to the millisecond; what follows the number
        // up to ';' or ',' is ignored.
        {u"0.5; url=x.html", 500, "http://example.com/dir/x.html"},
        {u"1.5", 1500, "http://example.com/dir/page.html"},
        {u".25, y.html", 250, "http://example.com/dir/y.html"},
        {u"2.0625s; x.html", 2062, "http://example.com/dir/x.html"},
        {u"3.; x.html", 3000, "http://example.com/dir/x.html"},
        {u"2073600.5; x.html", -1, nullptr},
        {u".; x.html", -1, nullptr},
    };
    run([&] {
        Edr_Doc *doc = nullptr;
        ASSERT_EQ(Edr_Doc_create(ctx(), &doc, nullptr), 0);
        Url *url = Url_new(u"http://example.com/dir/page.html");
        ASSERT_EQ(Edr_Doc_setUrl(doc, url), 0);
        Url_free(url);
        for (const Case &c : cases) {
            SCOPED_TRACE(S(c.content));
            HtmlParser p;
            ASSERT_EQ(Html_parserInit(ctx(), &p, doc), 0);
            p.refreshDelay = -1;
            std::u16string text = c.content;
            EXPECT_EQ(Html_metaRefresh(&p, text.data(), text.size()), 0);
            EXPECT_EQ(p.refreshDelay, c.delay);
            char *got = p.refreshUrl ? Url_toUtf8(p.refreshUrl, 31) : nullptr;
            EXPECT_EQ(got ? std::string(got) : "(none)", c.target ? c.target : "(none)");
            Mem_free(got);
            EXPECT_EQ(Html_parserFinish(ctx(), &p, 1), 0);
        }
        // Whichever allocation fails, the refresh is either taken, resolved
        // against the page's URL, or the call reports the lack of memory: a
        // relative target is never read as if the page had no URL.
        bool failed = true;
        for (uint64_t n = 1; failed && n < 100; n++) {
            HtmlParser p;
            ASSERT_EQ(Html_parserInit(ctx(), &p, doc), 0);
            std::u16string text = u"3; url=next.html";
            Mem_failAfter(n);
            int err = Html_metaRefresh(&p, text.data(), text.size());
            failed = Mem_failPending() == 0;
            Mem_failAfter(0);
            if (err == Res_ok) {
                char *got = p.refreshUrl ? Url_toUtf8(p.refreshUrl, 31) : nullptr;
                EXPECT_EQ(got ? std::string(got) : "(none)", "http://example.com/dir/next.html")
                    << "failing allocation " << n;
                Mem_free(got);
            } else {
                EXPECT_EQ(err, Res_noMemory) << "failing allocation " << n;
            }
            EXPECT_EQ(Html_parserFinish(ctx(), &p, 1), 0);
        }
        EXPECT_FALSE(failed);
        Edr_Doc_release(doc);
        // A page with a refresh loads as usual (the redirection comes later).
        EXPECT_EQ(tree("<meta http-equiv=refresh content=\"1;url=b.html\"><p>a"),
                  "html(head(meta) body(p(\"a\")))");
    });
}

// The document model's content replacement loads HTML text into a group.
TEST_F(HtmlLoadTest, ReplacingAGroupsContentLoadsTheText)
{
    run([&] {
        Edr_Doc *doc = nullptr;
        Edr_Node *root = nullptr;
        ASSERT_EQ(Edr_Doc_create(ctx(), &doc, &root), 0);
        ASSERT_EQ(Edr_Doc_setHandler(doc, &desc), 0);
        Edr_Node *div = nullptr;
        ASSERT_EQ(Edr_Node_createGroup(doc, root, Edr_Insert_lastChild, HtmlEl_Div, &div), 0);
        ASSERT_EQ(Edr_Node_createText(doc, div, Edr_Insert_lastChild, nullptr, u"old", 3), 0);
        for (bool second : {false, true}) {
            char16_t *text = static_cast<char16_t *>(Mem_malloc(64));
            ASSERT_NE(text, nullptr);
            std::u16string t = second ? u"<i>two</i>" : u"one <b>&amp;</b>";
            memcpy(text, t.c_str(), (t.size() + 1) * 2);
            EXPECT_EQ(second ? Edr_Node_replaceContent2(doc, div, text)
                             : Edr_Node_replaceContent(doc, div, text),
                      0);
            Edr_Doc_readLock(doc);
            EXPECT_EQ(renderNode(div), second ? "div(i(\"two\"))" : "div(\"one \" b(\"&\"))");
            Edr_Doc_readUnlock(doc);
        }
        Edr_Node_release(doc, div);
        // What the handler's close frees (the loads' record of default rules).
        Html_closeDocument(doc);
        ASSERT_EQ(Edr_Doc_setHandler(doc, nullptr), 0);
        Edr_Doc_release(doc);
    });
}

// External text: read whole in the charset the caller names, else the
// parser's; the content mode 11 chooses no converter; the page's address
// goes with the request only as the referrer policy allows.
TEST_F(HtmlLoadTest, FetchedTextIsConvertedWhole)
{
    ASSERT_EQ(AlienFile_initLayer(ctx()), 0);
    ASSERT_EQ(RomFs_createTable(ctx()), 0);
    run([&] {
        Edr_Doc *doc = nullptr;
        ASSERT_EQ(Edr_Doc_create(ctx(), &doc, nullptr), 0);
        HtmlParser p;
        ASSERT_EQ(Html_parserInit(ctx(), &p, doc), 0);
        p.charset = CharsetCode_latin1;
        std::u16string name = U(std::string("file://root") + VEXLAN_FIXTURES + "/html/cp1251.html");
        Url *url = Url_new(name.c_str());
        ASSERT_NE(url, nullptr);
        // The page is a local file: its address is no referrer to send on.
        Url *page = Url_new(u"file://root/pages/page.html");
        ASSERT_EQ(Edr_Doc_setUrl(doc, page), 0);
        Url_free(page);
        ASSERT_EQ(Html_fetchResourceText(&p, url, 9), 0);
        std::u16string text(p.fetchedText, p.fetchedLength);
        EXPECT_NE(text.find(U(kRussian)), std::u16string::npos);
        EXPECT_TRUE(p.fetchedUrl && Url_equals(p.fetchedUrl, url));
        EXPECT_EQ(Url_getCstr(p.fetchedUrl), nullptr);
        // No charset of the caller's: the parser's, ISO-8859-1.
        ASSERT_EQ(Html_fetchResourceText(&p, url, 36), 0);
        text.assign(p.fetchedText, p.fetchedLength);
        EXPECT_EQ(text.find(U(kRussian)), std::u16string::npos);
        EXPECT_EQ(text.size(), readFixture("cp1251.html").size());
        uint32_t code = 99;
        EXPECT_NE(Html_chooseConverter(&p, nullptr, 9, nullptr, 0, &code), nullptr);
        EXPECT_EQ(code, 9u);
        p.contentMode = 11;
        EXPECT_EQ(Html_chooseConverter(&p, nullptr, 9, nullptr, 0, &code), nullptr);
        // A missing resource is an error and leaves no text.
        Url *missing =
            Url_new(U(std::string("file://root") + VEXLAN_FIXTURES + "/html/none.html").c_str());
        EXPECT_NE(Html_fetchResourceText(&p, missing, 9), 0);
        EXPECT_EQ(p.fetchedText, nullptr);
        Url_free(missing);
        Url_free(url);
        EXPECT_EQ(Html_parserFinish(ctx(), &p, 1), 0);
        Edr_Doc_release(doc);
    });
    RomFs_freeTable(ctx());
    AlienFile_finiLayer(ctx());
}

// The resource is read 1024 bytes at a time: a character cut by a chunk's
// end is read whole with the next chunk, and one cut by the end of the
// resource reads as a replacement character. A resource of many chunks
// (its text buffer grown many times) is read whole and in order.
TEST_F(HtmlLoadTest, FetchedTextKeepsCharactersCutByAChunk)
{
    ASSERT_EQ(AlienFile_initLayer(ctx()), 0);
    ASSERT_EQ(RomFs_createTable(ctx()), 0);
    const std::string cut(1023, 'a');
    std::string longBytes;
    std::u16string longText;
    for (uint32_t i = 0; longBytes.size() < 300000; i++) {
        const std::string number = std::to_string(i);
        longBytes += number + "\xC3\xA9\xE2\x82\xAC;";
        longText += U(number) + u"\u00E9\u20AC;";
    }
    const struct {
        std::string bytes;
        std::u16string text;
    } cases[] = {
        {cut + "\xC3\xA9"
               "end",
         U(cut) + u"\u00E9end"},
        {cut + "a\xE2\x82\xAC", U(cut) + u"a\u20AC"},
        {std::string(1022, 'a') + "\xF0\x9F\x98\x80z", U(std::string(1022, 'a')) + u"\U0001F600z"},
        {"abc\xE2\x82", u"abc\uFFFD"},
        {longBytes, longText},
    };
    const std::string path = ::testing::TempDir() + "fetch_cut.txt";
    run([&] {
        Edr_Doc *doc = nullptr;
        ASSERT_EQ(Edr_Doc_create(ctx(), &doc, nullptr), 0);
        HtmlParser p;
        ASSERT_EQ(Html_parserInit(ctx(), &p, doc), 0);
        for (const auto &c : cases) {
            {
                std::ofstream f(path, std::ios::binary | std::ios::trunc);
                f << c.bytes;
            }
            Url *url = Url_new(U("file://root" + path).c_str());
            ASSERT_NE(url, nullptr);
            ASSERT_EQ(Html_fetchResourceText(&p, url, CharsetCode_utf8), 0);
            EXPECT_EQ(std::u16string(p.fetchedText, p.fetchedLength), c.text)
                << c.bytes.size() << " bytes";
            Url_free(url);
        }
        EXPECT_EQ(Html_parserFinish(ctx(), &p, 1), 0);
        Edr_Doc_release(doc);
    });
    std::remove(path.c_str());
    RomFs_freeTable(ctx());
    AlienFile_finiLayer(ctx());
}

// A frame's document is created under the frame's node and its source is
// opened into it with the frame record; an inline frame starts empty.
class HtmlSubdocTest : public HtmlLoadTest {
  protected:
    std::vector<std::vector<int32_t>> records; // one per open request
    std::vector<Link> links;                   // their targets: kind, document, node
    static void listener(EngineContext *, EventProcMsg *msg, void *context, int *)
    {
        auto *t = static_cast<HtmlSubdocTest *>(context);
        auto *m = static_cast<EventProcKind6Msg *>(msg->payload);
        t->links.push_back(m->link);
        std::vector<int32_t> r;
        if (m->object)
            for (uintptr_t w : m->object->words)
                r.push_back(int32_t(w));
        t->records.push_back(r);
        char *u = m->url ? Url_toUtf8(m->url, 31) : nullptr;
        t->urls.push_back(u ? u : "");
        Mem_free(u);
    }
    std::vector<std::string> urls;     // the sources opened
    std::vector<std::string> images;   // the addresses of the image nodes, in tree order
    std::vector<uint32_t> imageStates; // their load states, in the same order

    static void collectImages(Edr_Node *node, std::vector<std::string> *out,
                              std::vector<uint32_t> *states)
    {
        for (Edr_Node *c = Edr_Node_firstChild(node); c; c = Edr_Node_nextSibling(c)) {
            if (Edr_Node_type(c) == Edr_NodeType_image) {
                const Edr_ImageNode *image = Edr_Node_imagePayload(c);
                char *u = image && image->imageUrl ? Url_toUtf8(image->imageUrl, 31) : nullptr;
                out->push_back(u ? u : "");
                states->push_back(image ? image->loadState & 7 : 0);
                Mem_free(u);
            }
            collectImages(c, out, states);
        }
    }

    // From a task: loads a page at http://example.com/page.html into a
    // frame of width by height (16.16 inches) and opens what its frames
    // show; the tree comes back, the opens are in records and urls.
    std::string loadFrames(const std::string &html, int32_t width, int32_t height,
                           uint32_t ignoreMovies = 0)
    {
        records.clear();
        urls.clear();
        EXPECT_EQ(EventProc_addListener(ctx(), ctx()->eventProc, 6, listener, this), 0);
        Edr_Doc *doc = nullptr;
        EXPECT_EQ(Edr_Doc_create(ctx(), &doc, nullptr), 0);
        Url *page = Url_new(u"http://example.com/page.html");
        EXPECT_EQ(Edr_Doc_setUrl(doc, page), 0);
        Url_free(page);
        EXPECT_EQ(Edr_Doc_setMode348(doc, Html_modeQuirks), 0);
        doc->ignoreMovies = ignoreMovies;
        VfsHandle *stream = memoryStream(html);
        stream->url = Url_new(u"http://example.com/page.html"); // the page's own address
        const int32_t frame[5] = {0, 0, width, height, 0x60};
        EXPECT_EQ(Html_loadDocumentChunked(ctx(), doc, stream, Edr_Doc_root(doc), 0, frame, 4096),
                  0);
        EXPECT_EQ(Vfs_close(stream), 0);
        AppMsg_drain(ctx()->eventProc);
        std::string out = render(doc);
        images.clear();
        imageStates.clear();
        Edr_Doc_readLock(doc);
        collectImages(Edr_Doc_root(doc), &images, &imageStates);
        Edr_Doc_readUnlock(doc);
        EXPECT_EQ(EventProc_removeListener(ctx()->eventProc, 6, listener, this), 0);
        flushListeners();
        links.clear();
        Edr_Doc_release(doc);
        return out;
    }
};

TEST_F(HtmlSubdocTest, AFrameOpensItsSourceWithItsFrameRecord)
{
    run([&] {
        ASSERT_EQ(EventProc_addListener(ctx(), ctx()->eventProc, 6, listener, this), 0);
        Edr_Doc *doc = nullptr;
        Edr_Node *root = nullptr;
        ASSERT_EQ(Edr_Doc_create(ctx(), &doc, &root), 0);
        Url *page = Url_new(u"http://example.com/page.html");
        ASSERT_EQ(Edr_Doc_setUrl(doc, page), 0);
        Url *source = Url_new(u"http://example.com/frame.html");
        // Both margins absent: 9 and 15 pixels; one absent: 0.
        EXPECT_EQ(Html_createSubdocument(ctx(), doc, 2, root, 0x30000, -1, -1, -1, 1, source), 0);
        EXPECT_EQ(Html_createSubdocument(ctx(), doc, 2, root, 0x30000, 0x20000, 512, -1, 1, source),
                  0);
        // An inline frame opens its source too; without one it stays empty.
        EXPECT_EQ(Html_createSubdocument(ctx(), doc, 1, root, -1, -1, -1, -1, 1, source), 0);
        EXPECT_EQ(Html_createSubdocument(ctx(), doc, 1, root, -1, -1, -1, -1, 1, nullptr), 0);
        AppMsg_drain(ctx()->eventProc);
        const std::vector<std::vector<int32_t>> want = {{6144, 10240, 0x30000, -1, 0x60},
                                                        {0, 512, 0x30000, 0x20000, 0x60},
                                                        {6144, 10240, -1, -1, 0x60}};
        EXPECT_EQ(records, want);
        Edr_Doc_readLock(doc);
        std::string kids;
        std::vector<Edr_Doc *> children;
        for (Edr_Node *c = Edr_Node_firstChild(root); c; c = Edr_Node_nextSibling(c)) {
            kids += renderNode(c) + " ";
            children.push_back(Edr_Node_subdocPayload(c) ? Edr_Node_subdocPayload(c)->child
                                                         : nullptr);
        }
        Edr_Doc_readUnlock(doc);
        EXPECT_EQ(kids, "@subdoc @subdoc @subdoc @subdoc ");
        // Each source loads into its own frame's document, not the top one.
        ASSERT_EQ(links.size(), 3u);
        for (size_t i = 0; i < links.size(); i++) {
            EXPECT_EQ(links[i].kind, 2);
            EXPECT_EQ(links[i].document, children[i]);
            EXPECT_NE(links[i].document, nullptr);
        }
        EXPECT_EQ(EventProc_removeListener(ctx()->eventProc, 6, listener, this), 0);
        flushListeners();
        Url_free(source);
        Url_free(page);
        Edr_Doc_release(doc);
    });
}

// A frame-set page splits its frame by its rows and cols lists and opens
// each frame's source into a frame of its cell's size (less the border),
// with the frame's own margins; a frame set inside a cell splits that cell.
TEST_F(HtmlSubdocTest, AFrameSetPageOpensEachFrameInItsCell)
{
    constexpr int32_t W = 0x40000, H = 0x30000, B = 2730; // 4 by 3 inches, the border
    struct Case {
        const char *html;
        std::vector<std::string> urls;
        std::vector<std::vector<int32_t>> records; // margin width, height, width, height, placement
    } cases[] = {
        {"<frameset cols=\"25%,*\"><frame src=a.html><frame src=b.html marginwidth=3 "
         "frameborder=no>",
         {"http://example.com/a.html", "http://example.com/b.html"},
         {{6144, 10240, 0x10000 - B, H - B, 0x60}, {2048, 0, 0x30000, H, 0x60}}},
        // 100 pixels, then the rest; the second row is split in halves.
        {"<frameset rows=\"100,*\"><frame src=top.html><frameset cols=\"50%,50%\">"
         "<frame src=l.html marginheight=6><frame src=r.html></frameset></frameset>",
         {"http://example.com/top.html", "http://example.com/l.html", "http://example.com/r.html"},
         {{6144, 10240, W - B, 68266 - B, 0x60},
          {0, 4096, 0x20000 - B, H - 68266 - B, 0x60},
          {6144, 10240, 0x20000 - B, H - 68266 - B, 0x60}}},
        // Pixels only are stretched to the frame; a cell sized by both
        // lists goes negated.
        {"<frameset rows=\"1,2\" cols=\"1,3\"><frame src=a.html>",
         {"http://example.com/a.html"},
         {{6144, 10240, -(0x10000 - B), -(0x10000 - B), 0x60}}},
        // A frame past the grid, one without a source, one with an empty
        // source: only the first opens.
        {"<frameset cols=\"*,*\"><frame src=a.html><frame><frame src=c.html></frameset>",
         {"http://example.com/a.html"},
         {{6144, 10240, 0x20000 - B, H - B, 0x60}}},
        // No lists: the one frame fills the page.
        {"<frameset><frame src=a.html frameborder=0 marginwidth=96 marginheight=0>",
         {"http://example.com/a.html"},
         {{0x10000, 0, W, H, 0x60}}},
        // A body first: no frames at all.
        {"<body><frameset cols=\"*,*\"><frame src=a.html>", {}, {}},
    };
    run([&] {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.html);
            loadFrames(c.html, W, H);
            EXPECT_EQ(urls, c.urls);
            EXPECT_EQ(records, c.records);
        }
        // The tree: rows of frames, each frame holding its document.
        EXPECT_EQ(
            loadFrames("<frameset rows=\"*,*\"><frame src=a.html><frame src=b.html></frameset>", W,
                       H),
            "html(frameset(okalafh(frame(@subdoc)) okalafh(frame(@subdoc))))");
    });
}

// Hostile lists and nesting (of frame sets, of objects, of thousands of
// ordinary elements) end the load in time with at most one open per frame
// or object written.
TEST_F(HtmlSubdocTest, HostileFrameSetsLoadInTime)
{
    std::string many;
    for (int i = 0; i < 100000; i++)
        many += "99999999999%,";
    std::string deep;
    for (int i = 0; i < 3000; i++)
        deep += "<frameset cols=\"-5,*,x\" rows=\"9999999999*,,\"><frame src=f.html>";
    std::string objects;
    for (int i = 0; i < 300; i++)
        objects += "<object data=x.zzz><div>";
    objects += "<object data=i.png></object>";
    for (int i = 0; i < 300; i++)
        objects += "</div></object>";
    std::string nested;
    for (const char *tag : {"div", "span"}) {
        for (int i = 0; i < 5000; i++)
            nested += std::string("<") + tag + ">";
        nested += "x";
        for (int i = 0; i < 5000; i++)
            nested += std::string("</") + tag + ">";
    }
    const std::string cases[] = {
        nested,
        objects,
        "<frameset cols=\"" + many + "\" rows=\"" + many +
            "\"><frame src=a.html><frame src=b.html>",
        "<frameset cols=\"-1,-2,garbage,%%%,***\" rows=\"0,0,0\"><frame src=a.html><frame "
        "src=b.html>",
        deep,
    };
    run([&] {
        for (const std::string &c : cases) {
            SCOPED_TRACE(c.substr(0, 60));
            loadFrames(c, 0x40000, 0x30000);
            EXPECT_LE(records.size(), 3000u);
            for (const auto &r : records)
                EXPECT_EQ(r.size(), 5u);
        }
    });
}

// Objects and embeds show a picture as an image node and a document in a
// frame of their size, in place of their fallback content; a movie gets an
// image node; an object the engine cannot show keeps its fallback.
TEST_F(HtmlSubdocTest, ObjectsEmbedWhatTheyCanShowElseTheirFallback)
{
    struct Case {
        const char *html;
        const char *tree;
        std::vector<std::string> urls;
        std::vector<std::vector<int32_t>> records;
    } cases[] = {
        // A picture by its extension: an image node, no frame.
        {"<object data=a.png width=0.8 height=7><p>fallback</p></object>",
         "object(@image)",
         {},
         {}},
        // A document: the frame's default margins and border.
        {"<object data=b.html>fallback</object>",
         "object(@subdoc)",
         {"http://example.com/b.html"},
         {{6144, 10240, 0, 0, 0x60}}},
        // A document's frame takes the element's size, negated; a size
        // below one pixel (but from 512) counts as one pixel (682).
        {"<object data=b.html width=0.8 height=100>fallback</object>",
         "object(@subdoc)",
         {"http://example.com/b.html"},
         {{6144, 10240, -682, -68266, 0x60}}},
        // The type named wins over the extension; an unknown one falls
        // back to the extension.
        {"<object type=image/gif data=c.txt>f</object>", "object(@image)", {}, {}},
        {"<object type=x-unknown/thing data=c.jpg>f</object>", "object(@image)", {}, {}},
        {"<object type=text/html data=c.jpg>f</object>",
         "object(@subdoc)",
         {"http://example.com/c.jpg"},
         {{6144, 10240, 0, 0, 0x60}}},
        // Types the engine cannot show, no data, or only declared: the
        // fallback.
        {"<object data=d.zzz><p>fallback</p></object>", "object(p(\"fallback\"))", {}, {}},
        {"<object type=text/javascript data=d.js>f</object>", "object(\"f\")", {}, {}},
        {"<object type=image/png>f</object>", "object(\"f\")", {}, {}},
        {"<object declare data=a.png>f</object>", "object(\"f\")", {}, {}},
        // Nesting: the inner object is the outer one's fallback.
        {"<object data=x.zzz><div><object data=i.png>inner</object>outer</div></object>",
         "object(div(object(@image) \"outer\"))",
         {},
         {}},
        {"<object data=o.gif><div><object data=i.html>inner</object>outer</div></object>",
         "object(@image)",
         {},
         {}},
        // embed takes its data from src.
        {"<p><embed src=e.bmp height=10>t", "p(embed(@image) \"t\")", {}, {}},
        {"<p><embed src=e.zzz>t", "p(embed \"t\")", {}, {}},
        // A movie by its class id (either case), from its movie params.
        {"<object classid=\"CLSID:D27CDB6E-AE6D-11CF-96B8-444553540000\"><param name=Movie "
         "value=m.swf>"
         "<param name=other value=x>f</object>",
         "object(@image)",
         {},
         {}},
        // An unclosed object never embeds.
        {"<object data=a.png>fallback", "object(\"fallback\")", {}, {}},
    };
    run([&] {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.html);
            EXPECT_EQ(loadFrames(c.html, 0, 0), c.tree);
            EXPECT_EQ(urls, c.urls);
            EXPECT_EQ(records, c.records);
        }
    });
}

// A movie without data plays its "src" params, else its "movie" params,
// their values joined by "&" and resolved against the page; other params
// take no part. The movie's image node is final from the start (nothing
// fetches a movie to decode it as a picture).
TEST_F(HtmlSubdocTest, AMovieWithoutDataPlaysItsSrcElseItsMovieParams)
{
    const std::string movie = "<object classid=\"clsid:d27cdb6e-ae6d-11cf-96b8-444553540000\">";
    const struct {
        std::string params;
        const char *url;
    } cases[] = {
        {"<param name=movie value=m.swf><param name=SRC value=a.swf><param name=flashvars "
         "value=v=1><param name=src value=b.swf>",
         "http://example.com/a.swf&b.swf"},
        {"<param name=Movie value=m1.swf><param name=flashvars value=v=1><param name=movie "
         "value=m2.swf>",
         "http://example.com/m1.swf&m2.swf"},
    };
    run([&] {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.params);
            EXPECT_EQ(loadFrames(movie + c.params + "fallback</object>", 0, 0), "object(@image)");
            EXPECT_EQ(images, std::vector<std::string>{c.url});
            // The movie's image is final from the start: the movie is not
            // fetched as a picture.
            EXPECT_EQ(imageStates, std::vector<uint32_t>{1});
        }
        // A picture's image waits for its picture.
        EXPECT_EQ(loadFrames("<object data=a.png>fallback</object>", 0, 0), "object(@image)");
        ASSERT_EQ(imageStates.size(), 1u);
        EXPECT_NE(imageStates[0], 1u);
        // No src or movie param: nothing to play, so the fallback stays.
        EXPECT_EQ(loadFrames(movie + "<param name=flashvars value=x>fallback</object>", 0, 0),
                  "object(param \"fallback\")");
        EXPECT_TRUE(images.empty());
        // A document that ignores movies still takes the movie in place of
        // its fallback, but shows no image for it; pictures are not movies.
        EXPECT_EQ(loadFrames(movie + "<param name=movie value=m.swf>fallback</object>", 0, 0, 1),
                  "object");
        EXPECT_TRUE(images.empty());
        EXPECT_EQ(loadFrames("<object data=a.png>fallback</object>", 0, 0, 1), "object(@image)");
    });
}

// An object keeps its codebase URL and its archive, codetype and standby
// texts; a later text replaces an earlier one, a text word out of range is
// ignored, and all of them go with the object.
TEST_F(HtmlSubdocTest, AnObjectKeepsItsCodebaseAndItsTexts)
{
    run([&] {
        HtmlParser p{};
        ASSERT_EQ(Plugin_begin(&p), 0);
        PluginObject *o = Plugin_current(p.plugin);
        ASSERT_NE(o, nullptr);
        Plugin_setCodeBase(p.plugin, Url_new(u"http://example.com/classes/"));
        ASSERT_EQ(Plugin_setText(p.plugin, PluginText_archive, u"a.jar b.jar", 11), 0);
        ASSERT_EQ(Plugin_setText(p.plugin, PluginText_codeType, u"application/java-vm", 19), 0);
        ASSERT_EQ(Plugin_setText(p.plugin, PluginText_standby, u"Loading...", 10), 0);
        ASSERT_EQ(Plugin_setText(p.plugin, PluginText_standby, u"Wait", 4), 0);
        EXPECT_EQ(Plugin_setText(p.plugin, PluginText_count, u"x", 1), 0);
        ASSERT_NE(o->codeBase, nullptr);
        auto text = [](const char16_t *t) { return t ? std::u16string(t) : std::u16string(u"-"); };
        EXPECT_EQ(text(o->texts[PluginText_archive]), u"a.jar b.jar");
        EXPECT_EQ(text(o->texts[PluginText_codeType]), u"application/java-vm");
        EXPECT_EQ(text(o->texts[PluginText_standby]), u"Wait");
        Plugin_free(p.plugin);
        // Without an open object the URL given is freed at once.
        HtmlParser none{};
        Plugin_setCodeBase(none.plugin, Url_new(u"http://example.com/"));
        EXPECT_EQ(Plugin_setText(none.plugin, PluginText_archive, u"a", 1), 0);
    });
}

// A frame never opens a page that a document around it shows, so a page
// cannot hold itself for ever.
TEST_F(HtmlSubdocTest, AFrameOfItsOwnPageStaysEmpty)
{
    run([&] {
        loadFrames("<frameset cols=\"*,*\"><frame src=page.html#x><frame src=other.html>", 0x40000,
                   0x30000);
        EXPECT_EQ(urls, std::vector<std::string>{"http://example.com/other.html"});
        loadFrames("<iframe src=\"/page.html\"></iframe><iframe src=b.html width=96></iframe>", 0,
                   0);
        EXPECT_EQ(urls, std::vector<std::string>{"http://example.com/b.html"});
        EXPECT_EQ(records, (std::vector<std::vector<int32_t>>{{6144, 10240, 0x10000, -1, 0x60}}));
    });
}

// A picture opened on its own: a group of the "screensize" class (white,
// with a frame's margins) holding a group with the image node; docrender
// checks the page it makes (tests/fixtures/images/pictures). The open
// waits for the picture, in this thread or on the image workers: a picture
// without a codec for it, or a damaged one, ends the open with an error.
TEST_F(HtmlLoadTest, APictureOpensAsADocument)
{
    ASSERT_EQ(AlienFile_initLayer(ctx()), 0);
    ASSERT_EQ(RomFs_createTable(ctx()), 0);
    std::string damaged = testing::TempDir() + "/i67_damaged.png";
    {
        std::ofstream out(damaged, std::ios::binary);
        out << std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xff", 18);
    }
    // The margins of the "screensize" rule: top, bottom, left, right (-7
    // for none).
    auto margins = [](Edr_Doc *doc) {
        std::vector<int32_t> out;
        Request *r = nullptr;
        EXPECT_EQ(Edr_Doc_getRequest(doc, nullptr, &r), 0);
        while (r) {
            Request_lock(r);
            for (StyleRule *rule = Request_firstItem(r); rule; rule = Request_nextItem(r, rule)) {
                if (!StyleRule_findProp(rule, PropId_backgroundColor))
                    continue;
                for (uint32_t id : {uint32_t(PropId_marginTop), uint32_t(PropId_marginBottom),
                                    uint32_t(PropId_marginLeft), uint32_t(PropId_marginRight)}) {
                    StylePropItem *item = StyleRule_findProp(rule, id);
                    out.push_back(item ? Prop_getLength(&item->value) : -7);
                }
            }
            Request_unlock(r);
            Request *next = nullptr;
            EXPECT_EQ(Edr_Doc_getRequest(doc, r, &next), 0);
            Request_release(r);
            r = next;
        }
        return out;
    };
    // The placement word of the image node (-7 when there is none).
    int32_t placed = -7;
    // Whether the document was marked a single picture (-1 before an open).
    int singlePicture = -1;
    auto open = [&](const std::string &path, std::string *shape, Obj *record = nullptr,
                    std::vector<int32_t> *rule = nullptr) {
        Edr_Doc *doc = nullptr;
        EXPECT_EQ(Edr_Doc_create(ctx(), &doc, nullptr), 0);
        Url *u = Url_new(U("file://root" + path).c_str());
        VfsHandle *h = nullptr;
        uint32_t accepted = 0;
        EXPECT_EQ(Vfs_open(ctx(), u, 0x31, &h, &accepted), Res_ok);
        Url_free(u);
        int err = Html_openImageDocument(ctx(), nullptr, h, doc, record, 0);
        if (shape) {
            Edr_Doc_readLock(doc);
            Edr_Node *outer = Edr_Node_firstChild(Edr_Doc_root(doc));
            *shape = outer ? renderNode(outer) : "";
            Edr_Doc_readUnlock(doc);
        }
        if (rule)
            *rule = margins(doc);
        placed = -7;
        singlePicture = Edr_Doc_testFlags(doc, Edr_featureSinglePicture);
        Edr_Doc_readLock(doc);
        Edr_Node *outer = Edr_Node_firstChild(Edr_Doc_root(doc));
        Edr_Node *inner = outer ? Edr_Node_firstChild(outer) : nullptr;
        Edr_Node *image = inner ? Edr_Node_firstChild(inner) : nullptr;
        if (image && Edr_Node_type(image) == Edr_NodeType_image)
            placed = Edr_Node_imagePayload(image)->placement[0];
        Edr_Doc_readUnlock(doc);
        Edr_Doc_release(doc);
        return err;
    };
    run([&] {
        const std::string png = std::string(VEXLAN_FIXTURES) + "/types/image.png";
        // No codec registered yet; with images off the picture is not read.
        EXPECT_NE(open(png, nullptr), 0);
        setInt("EnableImages", 0);
        std::string empty;
        EXPECT_EQ(open(png, &empty), 0);
        EXPECT_EQ(empty, "#0(#0(@image))");
        EXPECT_EQ(placed, 0x60);
        setInt("EnableImages", 1);
        // Decoded in this thread, then on the image workers.
        for (uint32_t storeFlags : {uint32_t(ImageStore_noWorkers), 0u}) {
            SCOPED_TRACE(storeFlags);
            ASSERT_EQ(ImageService_acquire(ctx(), nullptr, storeFlags, 4), Res_ok);
            ASSERT_EQ(ImageCodecs_registerBuiltin(ctx()), Res_ok);
            std::string shape;
            std::vector<int32_t> rule;
            for (const char *picture : {"/images/png/ga8.png", "/images/jpeg/baseline.jpg"}) {
                SCOPED_TRACE(picture);
                shape.clear();
                EXPECT_EQ(open(std::string(VEXLAN_FIXTURES) + picture, &shape, nullptr, &rule), 0);
                EXPECT_EQ(shape, "#0(#0(@image))");
                EXPECT_EQ(rule, (std::vector<int32_t>{-7, -7, -7, -7}));
                EXPECT_EQ(placed, 0x60) << "placed as a picture without a frame";
                EXPECT_EQ(singlePicture, 1) << "its page is an image page";
            }
            const std::string good = std::string(VEXLAN_FIXTURES) + "/images/png/ga8.png";
            // A frame's margins; a negative one is none.
            Obj *record = Obj_newDefault();
            ASSERT_NE(record, nullptr);
            const int32_t words[5] = {6144, 10240, 0x50000, 0, 0x21};
            for (int i = 0; i < 5; i++)
                record->words[i] = uintptr_t(uint32_t(words[i]));
            EXPECT_EQ(open(good, nullptr, record, &rule), 0);
            EXPECT_EQ(rule, (std::vector<int32_t>{10240, 10240, 6144, 6144}));
            EXPECT_EQ(placed, 0x21) << "the frame record's placement word";
            record->words[0] = uintptr_t(uint32_t(-1));
            EXPECT_EQ(open(good, nullptr, record, &rule), 0);
            EXPECT_EQ(rule, (std::vector<int32_t>{10240, 10240, -7, -7}));
            Obj_finalizeFree(&record);
            // The picture is the document's source: the document takes the
            // file's size, and once the picture is done its downloaded bytes
            // are the document's source progress.
            {
                Edr_Doc *doc = nullptr;
                ASSERT_EQ(Edr_Doc_create(ctx(), &doc, nullptr), 0);
                LoadProgress *tracker = nullptr;
                ASSERT_EQ(LoadProgress_create(ctx(), &tracker), 0);
                EXPECT_EQ(LoadProgress_setTotal(tracker, 4, 5000), 0);
                EXPECT_EQ(LoadProgress_setDone(tracker, 4, 1234), 0);
                Edr_Doc_setLoadStats(doc, tracker); // the document's from here
                Url *u = Url_new(U("file://root" + good).c_str());
                VfsHandle *h = nullptr;
                uint32_t accepted = 0;
                ASSERT_EQ(Vfs_open(ctx(), u, 0x31, &h, &accepted), Res_ok);
                Url_free(u);
                EXPECT_EQ(Html_openImageDocument(ctx(), nullptr, h, doc, nullptr, 0), 0);
                std::ifstream file(good, std::ios::binary | std::ios::ate);
                EXPECT_EQ(Edr_Doc_getSourceInfo0(doc), uint64_t(file.tellg()));
                int32_t done[2] = {-7, -7}, total[2] = {-7, -7};
                LoadProgress_get(tracker, 0, &done[0], &total[0]);
                LoadProgress_get(tracker, 4, &done[1], &total[1]);
                EXPECT_GT(total[1], 0);
                EXPECT_EQ(done[0], done[1]);
                EXPECT_EQ(total[0], total[1]);
                Edr_Doc_release(doc);
            }
            // A damaged picture fails the open rather than opening blank;
            // so does one without any picture data.
            for (const std::string &bad :
                 {damaged, std::string(VEXLAN_FIXTURES) + "/images/png/bad_zlib.png", png})
                EXPECT_NE(open(bad, nullptr), 0) << bad;
            // An animated GIF opens once its first frame is shown: its
            // later frames never make it final while it plays.
            EXPECT_EQ(open(std::string(VEXLAN_FIXTURES) + "/images/gif/delays.gif", &shape), 0);
            EXPECT_EQ(shape, "#0(#0(@image))");
            // Releasing the animation's document stops its image; the
            // workers still decode what comes next.
            EXPECT_EQ(open(good, nullptr), 0);
            ImageService_shutdown(ctx());
        }
    });
    std::remove(damaged.c_str());
    RomFs_freeTable(ctx());
    AlienFile_finiLayer(ctx());
}

// The picture's class name goes into the document's name table under the
// write lock: while a reader is inside the document the class waits and
// the table stays as it was; once the reader leaves the class is built.
TEST_F(HtmlLoadTest, APicturesClassNameWaitsForTheDocumentsReaders)
{
    run([&] {
        Edr_Doc *doc = nullptr;
        Edr_Node *root = nullptr, *group = nullptr;
        ASSERT_EQ(Edr_Doc_create(ctx(), &doc, &root), 0);
        ASSERT_EQ(Html_ensureStringTable(doc), 0);
        ASSERT_EQ(Edr_Node_createGroup(doc, root, Edr_Insert_lastChild, 0, &group), 0);
        Edr_Doc_readLock(doc);
        int built = -1;
        Task *builder = spawn("builder", 3, [&] {
            built = Html_buildImageClass(ctx(), doc, nullptr, 40, 30, group);
        });
        Task_reschedule(ctx()); // the builder runs until it waits for the lock
        EXPECT_EQ(built, -1);
        EXPECT_EQ(StrTable_find(doc->strings, u"screensize"), 0)
            << "the name table changed while a reader was inside";
        Edr_Doc_readUnlock(doc);
        EXPECT_EQ(Task_join(builder), 0);
        EXPECT_EQ(built, 0);
        Edr_Doc_readLock(doc);
        const uint16_t key = StrTable_find(doc->strings, u"screensize");
        Edr_Doc_readUnlock(doc);
        EXPECT_NE(key, 0);
        Edr_Node_release(doc, group);
        Edr_Doc_release(doc);
    });
}

// A restart reads the bytes kept so far with the named charset. Where the
// charset guessed first ended its chunk is no character boundary of the
// named one: a character the kept bytes end inside is read whole with the
// next chunk, and the text after it keeps its character boundaries.
TEST_F(HtmlLoadTest, ARestartReadsACharacterCutByTheKeptBytesWhole)
{
    run([&] {
        setInt("EnableAutoDetect", 1);
        setText("DefaultCharacterSet", u"ISO-8859-1");
        // EUC-JP text right behind the meta element, so that for many chunk
        // sizes the restart comes inside one of its two-byte characters.
        const std::string page =
            "<html><head><meta http-equiv=content-type content=\"text/html;charset=x-euc-jp\">"
            "\xa4\xb3\xa4\xec\xa4\xcf\xc6\xfc\xcb\xdc\xb8\xec\xa4\xce\xca\xb8\xbd\xf1\xa4\xc7"
            "\xa4\xb9\xa1\xa3</head>";
        for (uint32_t chunk = 1; chunk <= 100; chunk++) {
            Edr_Doc *doc = load(page, chunk);
            // The text in the head starts the body.
            EXPECT_EQ(render(doc), "html(head(meta) body(\"これは日本語の文書です。\"))") << chunk;
            EXPECT_EQ(Edr_Doc_getCharset(doc), uint32_t(CharsetCode_eucJp)) << chunk;
            Edr_Doc_release(doc);
        }
        // The source ending inside a character of the named charset: the
        // cut character reads as a replacement character.
        const size_t text = page.find("\xa4\xb3");
        const struct {
            size_t bytes; // of the text, the last one cut
            const char *tree;
        } cuts[] = {
            {1, "html(head(meta) body(\"\ufffd\"))"},
            {5, "html(head(meta) body(\"これ\ufffd\"))"},
        };
        for (const auto &c : cuts)
            for (uint32_t chunk = 1; chunk <= 100; chunk++) {
                Edr_Doc *doc = load(page.substr(0, text + c.bytes), chunk);
                EXPECT_EQ(render(doc), c.tree) << c.bytes << " bytes, chunk " << chunk;
                Edr_Doc_release(doc);
            }
    });
}

} // namespace
