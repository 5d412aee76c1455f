// The tools' tree dump of text nodes: every character written as escaped
// UTF-8 in quotes, a text of any length whole.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host/headless/headless.h"
#include "tests/document/edr_fixture.h"

namespace {

class TreeDump : public EdrFixture {
  protected:
    // The dump of a document whose root holds one text node of chars.
    std::string dumpText(const std::u16string &chars)
    {
        std::string out;
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            Edr_Node *text = nullptr;
            ASSERT_EQ(Edr_Node_createText(doc, root, Edr_Insert_lastChild, &text, chars.data(),
                                          uint32_t(chars.size())),
                      0);
            char *dump = Headless_dumpBranch(doc, text, 0, 1);
            ASSERT_NE(dump, nullptr);
            out = dump;
            free(dump);
            Edr_Node_release(doc, text);
        });
        return out;
    }
};

TEST_F(TreeDump, TextIsEscapedUtf8)
{
    const struct {
        std::u16string chars;
        const char *expected;
    } cases[] = {
        {u"plain words", "text \"plain words\"\n"},
        {u"say \"hi\" \\ back", "text \"say \\\"hi\\\" \\\\ back\"\n"},
        {u"one\ntwo\tthree", "text \"one\\ntwo\\tthree\"\n"},
        {u"\x01\x1f\x7f\r", "text \"\\u0001\\u001f\\u007f\\u000d\"\n"},
        {u"\u00e9\u65e5\uffff", "text \"\xc3\xa9\xe6\x97\xa5\xef\xbf\xbf\"\n"},
        // A pair is one character of four bytes; a lone half is escaped,
        // also at the very end of the text.
        {u"\U0001F600", "text \"\xf0\x9f\x98\x80\"\n"},
        {u"a\xd800z\xdc00", "text \"a\\ud800z\\udc00\"\n"},
        {u"\xdbff", "text \"\\udbff\"\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(dumpText(c.chars), c.expected);
}

// A text of hundreds of thousands of characters that all need escapes (six
// bytes each) comes out whole.
TEST_F(TreeDump, ALongTextComesOutWhole)
{
    std::u16string chars;
    std::string expected = "text \"";
    for (int i = 0; i < 300000; i++) {
        chars += i % 3 ? u'\x02' : u'\u4e00';
        expected += i % 3 ? "\\u0002" : "\xe4\xb8\x80";
    }
    expected += "\"\n";
    EXPECT_EQ(dumpText(chars), expected);
}

} // namespace
