// The selection: character classes, the builders of the selection modes,
// extension, whole objects, hidden text and the records' life cycle.
#include <gtest/gtest.h>

#include "core/result.h"
#include "document/edit/selection.h"
#include "tests/document/edit_fixture.h"

namespace {

using namespace edittest;

class Select : public EdrFixture {
  protected:
    void withRuns(std::vector<std::u16string> runs, std::vector<uint32_t> keys,
                  std::function<void(Edr_Doc *, std::vector<Edr_Node *> &)> fn)
    {
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            setUpDoc(ctx(), doc);
            std::vector<Edr_Node *> t;
            para(doc, root, runs, &t, keys);
            fn(doc, t);
            Edr_Sel_clear(doc);
        });
    }
};

TEST(SelectChars, ClassesFollowTheTables)
{
    for (char16_t c : {u' ', u'\t', u'\n', u'\v', u'\f', u'\r'})
        EXPECT_TRUE(Edr_Sel_isWhiteSpace(c)) << int(c);
    for (char16_t c : {u'a', u'.', char16_t(0xA0), char16_t(0x3000)})
        EXPECT_FALSE(Edr_Sel_isWhiteSpace(c)) << int(c);
    for (char16_t c : {u'.', u',', u'!', u'"', char16_t(0x201C), char16_t(0x3001), char16_t(0x3011),
                       char16_t(0xFF0F), char16_t(0xFF20), char16_t(0xFF64)})
        EXPECT_TRUE(Edr_Sel_isWordBreak(c)) << int(c);
    for (char16_t c :
         {u'a', u'7', u' ', char16_t(0x3012), char16_t(0xFF10), char16_t(0xFF65), char16_t(0x201E)})
        EXPECT_FALSE(Edr_Sel_isWordBreak(c)) << int(c);
    for (char16_t c :
         {u'!', u'.', u'?', char16_t(0x3002), char16_t(0xFF01), char16_t(0xFF1F), char16_t(0xFF61)})
        EXPECT_TRUE(Edr_Sel_isSentenceEnd(c)) << int(c);
    for (char16_t c : {u',', u';', char16_t(0x3001)})
        EXPECT_FALSE(Edr_Sel_isSentenceEnd(c)) << int(c);
}

TEST_F(Select, BuildersOnOneParagraph)
{
    struct Case {
        const char *name;
        std::vector<std::u16string> runs;
        std::vector<uint32_t> keys;
        size_t node;
        uint32_t hit;
        uint32_t mode;
        const char *want;
    };
    const uint32_t P = kPlainKey, H = kHiddenKey, B = kBoldKey;
    const Case cases[] = {
        {"character", {u"abc"}, {}, 0, 1, Edr_SelMode_char, "\"abc\" [1,2) caret 1@\"abc\""},
        {"character at the end stays inside",
         {u"abc"},
         {},
         0,
         3,
         Edr_SelMode_char,
         "\"abc\" [3,3) caret 3@\"abc\""},
        {"offsets past the end are clamped",
         {u"abc"},
         {},
         0,
         99,
         Edr_SelMode_char,
         "\"abc\" [3,3) caret 3@\"abc\""},
        {"a line not laid out selects nothing", {u"abc"}, {}, 0, 1, Edr_SelMode_line, "none"},
        {"caret", {u"abc"}, {}, 0, 2, Edr_SelMode_caret, "\"abc\" [2,2) caret 2@\"abc\""},
        {"word with its trailing space",
         {u"one two three"},
         {},
         0,
         5,
         Edr_SelMode_word,
         "\"one two three\" [4,8) caret 5@\"one two three\""},
        {"punctuation selects itself and its spaces",
         {u"Hi,  there"},
         {},
         0,
         2,
         Edr_SelMode_word,
         "\"Hi,  there\" [2,5) caret 2@\"Hi,  there\""},
        {"a word before punctuation",
         {u"Hi, there"},
         {},
         0,
         0,
         Edr_SelMode_word,
         "\"Hi, there\" [0,2) caret 0@\"Hi, there\""},
        {"a word across two runs",
         {u"so wor", u"ld is"},
         {},
         0,
         4,
         Edr_SelMode_word,
         "\"so wor\" \"ld is\" [3,3) caret 4@\"so wor\""},
        {"a word begun in an earlier run",
         {u"so wor", u"ld is"},
         {},
         1,
         1,
         Edr_SelMode_word,
         "\"so wor\" \"ld is\" [3,3) caret 1@\"ld is\""},
        {"VT ends a word",
         {u"ab\vcd"},
         {},
         0,
         0,
         Edr_SelMode_word,
         "\"ab|cd\" [0,2) caret 0@\"ab|cd\""},
        {"a run beginning with VT ends the word",
         {u"ab", u"\vcd"},
         {},
         0,
         0,
         Edr_SelMode_word,
         "\"ab\" [0,2) caret 0@\"ab\""},
        {"a hidden trailing node is dropped",
         {u"word", u"xx"},
         {P, H},
         0,
         1,
         Edr_SelMode_word,
         "\"word\" [0,4) caret 1@\"word\""},
        {"a hidden node inside a word is kept",
         {u"wo", u"xx", u"rd ok"},
         {P, H, P},
         0,
         1,
         Edr_SelMode_word,
         "\"wo\" \"xx\" \"rd ok\" [0,3) caret 1@\"wo\""},
        {"sentence",
         {u"One two. Three four. Five"},
         {},
         0,
         11,
         Edr_SelMode_sentence,
         "\"One two. Three four. Five\" [9,21) caret 11@\"One two. Three four. Five\""},
        {"first sentence",
         {u"One two. Three"},
         {},
         0,
         2,
         Edr_SelMode_sentence,
         "\"One two. Three\" [0,9) caret 2@\"One two. Three\""},
        {"a sentence across runs",
         {u"A b. C", u"d. E"},
         {},
         1,
         0,
         Edr_SelMode_sentence,
         "\"A b. C\" \"d. E\" [5,3) caret 0@\"d. E\""},
        {"a sentence beginning a run",
         {u"One. ", u"Two three."},
         {},
         1,
         5,
         Edr_SelMode_sentence,
         "\"Two three.\" [0,10) caret 5@\"Two three.\""},
        {"a sentence begun in an earlier run",
         {u"Go. ", u"Now", u" then. X"},
         {},
         2,
         2,
         Edr_SelMode_sentence,
         "\"Now\" \" then. X\" [0,7) caret 2@\" then. X\""},
        {"a hit on the space after a sentence end",
         {u"One. Two"},
         {},
         0,
         4,
         Edr_SelMode_sentence,
         "\"One. Two\" [0,5) caret 4@\"One. Two\""},
        {"a hit on the first character of a sentence",
         {u"One.Two"},
         {},
         0,
         4,
         Edr_SelMode_sentence,
         "\"One.Two\" [4,7) caret 4@\"One.Two\""},
        {"a hit on a sentence's first character at a run's start",
         {u"One. ", u"Two"},
         {},
         1,
         0,
         Edr_SelMode_sentence,
         "\"Two\" [0,3) caret 0@\"Two\""},
        {"a hidden node never ends a sentence",
         {u"Go.", u"xx"},
         {P, H},
         0,
         0,
         Edr_SelMode_sentence,
         "\"Go.\" [0,3) caret 0@\"Go.\""},
        {"block",
         {u"ab", u"cd"},
         {},
         0,
         1,
         Edr_SelMode_block,
         "\"ab\" \"cd\" [0,2) caret 1@\"ab\""},
        {"formatting run",
         {u"a", u"b", u"c", u"d"},
         {P, B, B, P},
         1,
         0,
         Edr_SelMode_run,
         "\"b\" \"c\" [0,1) caret 0@\"b\""},
        {"formatting run at the start",
         {u"a", u"b", u"c"},
         {P, P, B},
         1,
         0,
         Edr_SelMode_run,
         "\"a\" \"b\" [0,1) caret 0@\"b\""},
        {"property 123 selects whole",
         {u"pic", u"x"},
         {kWholeKey, P},
         0,
         1,
         Edr_SelMode_word,
         "\"pic\" [0,0) caret 1@\"pic\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        withRuns(c.runs, c.keys, [&](Edr_Doc *doc, std::vector<Edr_Node *> &t) {
            ASSERT_EQ(Edr_Sel_select(doc, t[c.node], c.hit, c.hit, c.mode), 0);
            EXPECT_EQ(selection(doc), c.want);
        });
    }
}

// Over a paragraph of many runs (a selection tests every one for hidden
// text, from a table of the rules once it has tested more than a few), each
// run is hidden or not as its key's first registered rule says: a later
// rule of the same key is passed over, a key of a later rule alone counts,
// a key without a rule is visible. Selected from its first run and from its
// last visible one, with memory for the table or not, the text is the
// visible runs' letters, the hidden runs at the end left out.
TEST_F(Select, HiddenRunsOfALongParagraphFollowTheFirstRuleOfTheirKey)
{
    const uint32_t P = kPlainKey, H = kHiddenKey, laterHidden = 7, laterPlain = 8, none = 99;
    const uint32_t cycle[6] = {P, H, laterHidden, laterPlain, none, P};
    std::vector<std::u16string> runs;
    std::vector<uint32_t> keys;
    std::u16string visible;
    for (uint32_t i = 0; i < 30; i++) {
        uint32_t key = i < 28 ? cycle[i % 6] : (i == 28 ? H : laterHidden);
        // A hidden run would end the sentence if it were taken as shown.
        char16_t letter = char16_t(u'A' + i);
        bool shown = key != H && key != laterHidden;
        runs.push_back(shown ? std::u16string(1, letter) : u". ");
        keys.push_back(key);
        if (shown)
            visible += letter;
    }
    // The k-th allocation of the selection fails (0: none; the range goes
    // past all of them): where that is the table's, every test walks the
    // rules instead.
    for (uint64_t fail = 0; fail < 300; fail++) {
        SCOPED_TRACE(fail);
        for (size_t from : {size_t(0), size_t(24)}) {
            SCOPED_TRACE(from);
            withRuns(runs, keys, [&](Edr_Doc *doc, std::vector<Edr_Node *> &t) {
                Prop hidden{};
                Prop_setType(&hidden, 34, 0);
                // A later sheet: key P again (hidden, passed over), and two
                // keys of their own.
                styletest::sheet(ctx(), doc, 0,
                                 {styletest::rule({hidden}, {{P, 0}}, 10),
                                  styletest::rule({hidden}, {{laterHidden, 0}}, 10),
                                  styletest::rule({styletest::num(92, 3)}, {{laterPlain, 0}}, 10)});
                ASSERT_EQ(keys[from], P);
                Mem_failAfter(fail);
                int err = Edr_Sel_select(doc, t[from], 0, 0, Edr_SelMode_sentence);
                Mem_failAfter(0);
                if (err) {
                    EXPECT_EQ(err, Res_noMemory);
                    return;
                }
                char16_t *text = nullptr;
                uint32_t caret = 0;
                ASSERT_EQ(Edr_Sel_getText(doc, &text, &caret), 0);
                EXPECT_EQ(std::u16string(text), visible);
                Mem_free(text);
            });
        }
    }
}

TEST_F(Select, ExtensionKeepsTheAnchor)
{
    withRuns({u"Hello ", u"world"}, {}, [&](Edr_Doc *doc, std::vector<Edr_Node *> &t) {
        ASSERT_EQ(Edr_Sel_select(doc, t[0], 0, 4, Edr_SelMode_extendStart), 0);
        EXPECT_EQ(selection(doc), "\"Hello \" [4,4) caret 4@\"Hello \"");
        // Forwards into the next run.
        ASSERT_EQ(Edr_Sel_select(doc, t[1], 0, 2, Edr_SelMode_extend), 0);
        EXPECT_EQ(selection(doc), "\"Hello \" \"world\" [4,2) caret 2@\"world\"");
        // Backwards before the anchor: the anchor's offset becomes the end.
        ASSERT_EQ(Edr_Sel_select(doc, t[0], 0, 1, Edr_SelMode_extend), 0);
        EXPECT_EQ(selection(doc), "\"Hello \" [1,4) caret 1@\"Hello \" back");
        // The anchor is now the end: extending forwards again keeps it.
        ASSERT_EQ(Edr_Sel_select(doc, t[1], 0, 3, Edr_SelMode_extend), 0);
        EXPECT_EQ(selection(doc), "\"Hello \" \"world\" [4,3) caret 3@\"world\"");
    });
}

// A drag from one paragraph into another: the selection runs over the
// paragraphs from the anchor's to the new end's, whichever comes first, a
// paragraph inside another group (a section) among them, and reads as the
// text of each with a paragraph break between.
TEST_F(Select, ExtensionRunsOverParagraphs)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        setUpDoc(ctx(), doc);
        std::vector<Edr_Node *> t;
        para(doc, root, {u"one"}, &t);
        Edr_Node *section = group(doc, root, kRun, kPlainKey);
        para(doc, section, {u"two"}, &t);
        para(doc, root, {u"three"}, &t);
        auto text = [&] {
            char16_t *chars = nullptr;
            uint32_t caret = 0;
            EXPECT_EQ(Edr_Sel_getText(doc, &chars, &caret), 0);
            std::u16string out = chars ? chars : u"";
            Mem_free(chars);
            return out;
        };
        ASSERT_EQ(Edr_Sel_select(doc, t[0], 0, 1, Edr_SelMode_extendStart), 0);
        ASSERT_EQ(Edr_Sel_select(doc, t[1], 0, 2, Edr_SelMode_extend), 0);
        EXPECT_EQ(selection(doc), "\"one\" \"two\" [1,2) caret 2@\"two\"");
        EXPECT_EQ(text(), u"ne\rtw");
        ASSERT_EQ(Edr_Sel_select(doc, t[2], 0, 3, Edr_SelMode_extend), 0);
        EXPECT_EQ(selection(doc), "\"one\" \"two\" \"three\" [1,3) caret 3@\"three\"");
        EXPECT_EQ(text(), u"ne\rtwo\rthr");
        // Back into the anchor's paragraph, before the anchor.
        ASSERT_EQ(Edr_Sel_select(doc, t[0], 0, 0, Edr_SelMode_extend), 0);
        EXPECT_EQ(selection(doc), "\"one\" [0,1) caret 0@\"one\" back");
        // Backwards from the last paragraph to the first.
        ASSERT_EQ(Edr_Sel_select(doc, t[2], 0, 2, Edr_SelMode_extendStart), 0);
        ASSERT_EQ(Edr_Sel_select(doc, t[0], 0, 1, Edr_SelMode_extend), 0);
        EXPECT_EQ(selection(doc), "\"one\" \"two\" \"three\" [1,2) caret 1@\"one\" back");
        EXPECT_EQ(text(), u"ne\rtwo\rth");
        // Extending without a selection starts a caret.
        Edr_Sel_clear(doc);
        ASSERT_EQ(Edr_Sel_select(doc, t[1], 0, 2, Edr_SelMode_extend), 0);
        EXPECT_EQ(selection(doc), "\"two\" [2,2) caret 2@\"two\"");
        Edr_Sel_clear(doc);
    });
}

TEST_F(Select, NodesTheLoaderRefusesAreNotSelectable)
{
    withRuns({u"ab", u"cd"}, {}, [&](Edr_Doc *doc, std::vector<Edr_Node *> &t) {
        ASSERT_EQ(Edr_Sel_select(doc, t[0], 0, 0, Edr_SelMode_word), 0);
        refused() = t[1];
        EXPECT_FALSE(Edr_Sel_isSelectable(doc, t[1]));
        // Mode 8 keeps the selection; any other mode clears it.
        EXPECT_EQ(Edr_Sel_select(doc, t[1], 0, 0, Edr_SelMode_extend), int(Res_notSelectable));
        EXPECT_NE(selection(doc), "none");
        EXPECT_EQ(Edr_Sel_select(doc, t[1], 0, 0, Edr_SelMode_char), int(Res_notSelectable));
        EXPECT_EQ(selection(doc), "none");
        // A group is never selectable.
        EXPECT_FALSE(Edr_Sel_isSelectable(doc, Edr_Node_parent(t[0])));
        // The editable flag follows the node test.
        ASSERT_EQ(Edr_Sel_select(doc, t[0], 0, 0, Edr_SelMode_block), 0);
        int flag = 0;
        ASSERT_EQ(Edr_Sel_isEditable(doc, &flag), 0);
        EXPECT_EQ(flag, 0);
        refused() = nullptr;
        ASSERT_EQ(Edr_Sel_isEditable(doc, &flag), 0);
        EXPECT_EQ(flag, 1);
    });
    // Without the loader's tests nothing is selectable.
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *p = group(doc, root, kBlock, kBlockKey);
        Edr_Node *t = text(doc, group(doc, p, kRun, kPlainKey), u"abc");
        EXPECT_EQ(Edr_Sel_select(doc, t, 0, 0, Edr_SelMode_char), int(Res_notSelectable));
        int flag = 0;
        ASSERT_EQ(Edr_Sel_isEditable(doc, &flag), 0);
        EXPECT_EQ(flag, 1);
    });
}

// A block already deleted (collected while a selection is being made) is
// refused: nothing is built on it, the selection stays and no reference on
// it is left behind.
TEST_F(Select, ADeletedBlockIsRefused)
{
    withRuns({u"ab", u"cd"}, {}, [&](Edr_Doc *doc, std::vector<Edr_Node *> &t) {
        ASSERT_EQ(Edr_Sel_select(doc, t[0], 0, 0, Edr_SelMode_word), 0);
        const std::string before = selection(doc);
        Edr_Node *block = Edr_Node_parent(Edr_Node_parent(t[1]));
        const uint32_t refs = Edr_Node_refCount(block);
        block->flags |= Edr_Node_deletedBit;
        EXPECT_EQ(Edr_Sel_select(doc, t[1], 0, 0, Edr_SelMode_block), int(Res_nodeDeleted));
        Edr_Node *found = reinterpret_cast<Edr_Node *>(1);
        EXPECT_EQ(Edr_Sel_blockOf(doc, t[1], &found), int(Res_nodeDeleted));
        EXPECT_EQ(found, nullptr);
        block->flags &= ~uint32_t(Edr_Node_deletedBit);
        EXPECT_EQ(Edr_Node_refCount(block), refs);
        EXPECT_EQ(selection(doc), before);
    });
}

TEST_F(Select, CopiesHoldTheirNodes)
{
    withRuns({u"ab", u"cd"}, {}, [&](Edr_Doc *doc, std::vector<Edr_Node *> &t) {
        Edr_Selection *none = reinterpret_cast<Edr_Selection *>(1);
        ASSERT_EQ(Edr_Sel_copy(doc, &none), 0);
        EXPECT_EQ(none, nullptr);
        uint32_t before = Edr_Node_refCount(t[0]);
        ASSERT_EQ(Edr_Sel_select(doc, t[0], 0, 0, Edr_SelMode_block), 0);
        Edr_Selection *copy = nullptr;
        ASSERT_EQ(Edr_Sel_copy(doc, &copy), 0);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->nodes.count, 2u);
        // The current record and the copy each hold the node and the focus.
        EXPECT_EQ(Edr_Node_refCount(t[0]), before + 4);
        Edr_Sel_clear(doc);
        EXPECT_EQ(Edr_Node_refCount(t[0]), before + 2);
        Edr_Sel_free(doc, copy);
        EXPECT_EQ(Edr_Node_refCount(t[0]), before);
        Edr_Sel_free(doc, nullptr);
    });
}

// A record made empty, installed as the current selection (the document
// owns it), shown and hidden without views, then replaced by nothing.
TEST_F(Select, CreateSetAndShow)
{
    withRuns({u"ab"}, {}, [&](Edr_Doc *doc, std::vector<Edr_Node *> &t) {
        EXPECT_EQ(Edr_Sel_show(doc, 1), 0) << "nothing to show";
        Edr_Selection *rec = nullptr;
        ASSERT_EQ(Edr_Sel_create(&rec), 0);
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(rec->nodes.count, 0u);
        EXPECT_EQ(rec->focusNode, nullptr);
        ASSERT_EQ(Edr_NodeList_append(doc, &rec->nodes, t[0]), 0);
        rec->endOffset = 2;
        Edr_Sel_set(doc, rec);
        EXPECT_EQ(doc->pageList->selection, rec);
        EXPECT_EQ(Edr_Sel_show(doc, 1), 0) << "no page views: nothing drawn";
        EXPECT_EQ(Edr_Sel_show(doc, 0), 0);
        Edr_Selection *copy = nullptr;
        ASSERT_EQ(Edr_Sel_copy(doc, &copy), 0);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->endOffset, 2u);
        Edr_Sel_free(doc, copy);
        uint32_t held = Edr_Node_refCount(t[0]);
        Edr_Sel_set(doc, nullptr); // frees the old record
        EXPECT_EQ(doc->pageList->selection, nullptr);
        EXPECT_EQ(Edr_Node_refCount(t[0]), held - 1);
        Mem_failAfter(1);
        Edr_Selection *none = reinterpret_cast<Edr_Selection *>(1);
        EXPECT_EQ(Edr_Sel_create(&none), Res_noMemory);
        Mem_failAfter(0);
        EXPECT_EQ(none, nullptr);
    });
}

} // namespace
