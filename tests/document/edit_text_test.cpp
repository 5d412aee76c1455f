// Text editing on the selection: replacement and deletion compared as
// tree dumps, the caret, the selected text, and formatting through
// registered rules.
#include <gtest/gtest.h>

#include "core/style/stylerule.h"
#include "document/edit/selection.h"
#include "document/edr/requests.h"
#include "document/style/style.h"
#include "platform/api/request.h"
#include "tests/document/edit_fixture.h"

namespace {

using namespace edittest;

// Fixture helpers that build a one-paragraph document, place a selection and replace its text, so
// each test below states only the edit and the expected tree dump and selection string.
class EditText : public EdrFixture {
  protected:
    // Runs fn on a fresh document holding one paragraph of the runs.
    void withPara(std::vector<std::u16string> runs,
                  std::function<void(Edr_Doc *, Edr_Node *, std::vector<Edr_Node *> &)> fn)
    {
        // Each call runs in its own document from withDoc, so one test's cases never see each
        // other's edits.
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            // The document is set up before any paragraph is built, so the paragraph and its runs
            // are made in a prepared document.
            setUpDoc(ctx(), doc);
            // para appends each run node it creates to t in order, so t[i] is the i-th run of the
            // paragraph.
            std::vector<Edr_Node *> t;
            para(doc, root, runs, &t);
            fn(doc, root, t);
            // The selection is cleared after fn, so no selection outlives the document it points
            // into.
            Edr_Sel_clear(doc);
        });
    }
    static void select(Edr_Doc *doc, Edr_Node *n, uint32_t at, uint32_t mode)
    {
        // Anchor and focus get the same offset; the mode decides how far that widens, as word mode
        // turns offset 7 of "Hello world" into [6,11).
        ASSERT_EQ(Edr_Sel_select(doc, n, at, at, mode), 0);
    }
    // A range from (a, i) to (b, j) through the caret and extension modes.
    static void range(Edr_Doc *doc, Edr_Node *a, uint32_t i, Edr_Node *b, uint32_t j)
    {
        // The start is placed first and the other end is then moved, so the pair gives a range,
        // such as [2,3) over the space of "ab cd".
        select(doc, a, i, Edr_SelMode_extendStart);
        select(doc, b, j, Edr_SelMode_extend);
    }
    static int replace(Edr_Doc *doc, const std::u16string &text, uint32_t caret)
    {
        // With the flag at 0 the text is always written, whether or not it differs; the tests that
        // set it to 1 call Edr_Sel_replaceText directly.
        int unchanged = 0;
        return Edr_Sel_replaceText(doc, text.c_str(), caret, &unchanged);
    }
};

// Every case starts from "world" selected in "Hello world", which splits off "Hello " as its own
// run and puts the new text in a run behind it.
TEST_F(EditText, ReplacementsGiveTheExpectedTrees)
{
    struct Case {
        const char *name;
        std::u16string text;
        uint32_t caret;
        const char *tree;
        const char *selection;
    };
    // The caret argument is an offset into the replacement text. For "one\rtwo" with caret 7 it
    // falls after "two", past the CR at index 3, and so lands at 3 in the second paragraph. A
    // caret of 99 is clamped to the end of "one". The dump prints a VT as '|' inside the run,
    // while a CR starts a new paragraph.
    const Case cases[] = {
        {"word by one CR two", u"one\rtwo", 7,
         "<10:1 <20:2 \"Hello \"> <20:2 \"one\">> <10:1 <20:2 \"two\">>",
         "\"one\" \"two\" [0,3) caret 3@\"two\""},
        {"text ending in CR", u"one\r", 4,
         "<10:1 <20:2 \"Hello \"> <20:2 \"one\">> <10:1 <20:2 \"_\">>",
         "\"one\" [0,3) caret 0@\"_\""},
        {"text ending in VT", u"one\v", 4, "<10:1 <20:2 \"Hello \"> <20:2 \"one|\"> <20:2 \"_\">>",
         "\"one|\" [0,4) caret 4@\"one|\""},
        {"LF removed", u"o\nn\ne", 1, "<10:1 <20:2 \"Hello \"> <20:2 \"one\">>",
         "\"one\" [0,3) caret 1@\"one\""},
        {"VT then CR", u"a\v\rb", 0,
         "<10:1 <20:2 \"Hello \"> <20:2 \"a|\"> <20:2 \"_\">> <10:1 <20:2 \"b\">>",
         "\"a|\" \"b\" [0,1) caret 0@\"a|\""},
        // The caret counts every paragraph break before it, also one that
        // ends an empty line.
        {"blank line, caret at the end", u"\r\rX", 3,
         "<10:1 <20:2 \"Hello \">> <10:1 <20:2 \"_\">> <10:1 <20:2 \"X\">>",
         "\"X\" [0,1) caret 1@\"X\""},
        {"blank line, caret on it", u"\r\rX", 1,
         "<10:1 <20:2 \"Hello \">> <10:1 <20:2 \"_\">> <10:1 <20:2 \"X\">>",
         "\"X\" [0,1) caret 0@\"_\""},
        {"break first, caret after it", u"\rX", 1, "<10:1 <20:2 \"Hello \">> <10:1 <20:2 \"X\">>",
         "\"X\" [0,1) caret 0@\"X\""},
        {"break first, caret before it", u"\rX", 0, "<10:1 <20:2 \"Hello \">> <10:1 <20:2 \"X\">>",
         "\"X\" [0,1) caret 6@\"Hello \""},
        {"caret beyond the text", u"one", 99, "<10:1 <20:2 \"Hello \"> <20:2 \"one\">>",
         "\"one\" [0,3) caret 3@\"one\""},
        {"deleted", u"", 0, "<10:1 <20:2 \"Hello \">>", "\"Hello \" [6,6) caret 6@\"Hello \""},
    };
    // SCOPED_TRACE tags any failure with the case name, since all cases share the same assertions.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        withPara({u"Hello world"}, [&](Edr_Doc *doc, Edr_Node *, std::vector<Edr_Node *> &t) {
            select(doc, t[0], 7, Edr_SelMode_word);
            // This precondition guards every case: if word selection changed, the expected trees
            // would be wrong for a different reason.
            ASSERT_EQ(selection(doc), "\"Hello world\" [6,11) caret 7@\"Hello world\"");
            ASSERT_EQ(replace(doc, c.text, c.caret), 0);
            EXPECT_EQ(body(doc), c.tree);
            EXPECT_EQ(selection(doc), c.selection);
        });
    }
}

// The break splits the run at the selection, and what followed it, including the later run "ef",
// moves into the new paragraph.
TEST_F(EditText, TheRestOfTheParagraphMovesBehindTheBreak)
{
    withPara({u"ab cd", u"ef"}, [&](Edr_Doc *doc, Edr_Node *, std::vector<Edr_Node *> &t) {
        range(doc, t[0], 2, t[0], 3); // the space
        // The text holds only a break, so the new selection is empty, [0,0), and the caret sits at
        // the start of the moved text.
        ASSERT_EQ(replace(doc, u"\r", 1), 0);
        EXPECT_EQ(body(doc), "<10:1 <20:2 \"ab\">> <10:1 <20:2 \"cd\"> <20:2 \"ef\">>");
        EXPECT_EQ(selection(doc), "\"cd\" [0,0) caret 0@\"cd\"");
    });
}

// The dump shows the no-break space as "_", just as it shows a placeholder; the test's claim is
// that this run came from the text, not from an emptied paragraph.
TEST_F(EditText, AnInsertedNoBreakSpaceIsTextNotAPlaceholder)
{
    withPara({u"Hello world"}, [&](Edr_Doc *doc, Edr_Node *, std::vector<Edr_Node *> &t) {
        // Only "w" is selected, so "orld" follows the break into the second paragraph next to the
        // new run.
        range(doc, t[0], 6, t[0], 7);
        ASSERT_EQ(replace(doc, u"b\r\u00A0", 0), 0);
        EXPECT_EQ(body(doc),
                  "<10:1 <20:2 \"Hello \"> <20:2 \"b\">> <10:1 <20:2 \"_\"> <20:2 \"orld\">>");
        EXPECT_EQ(selection(doc), "\"b\" \"_\" [0,1) caret 0@\"b\"");
    });
}

// The range runs from offset 3 of "Hello " to offset 2 of "world", taking "lo ", all of "big" and
// "wo"; "big" is left empty and is removed rather than kept.
TEST_F(EditText, ReplacingAcrossRunsDropsTheEmptiedRun)
{
    withPara({u"Hello ", u"big", u"world"},
             [&](Edr_Doc *doc, Edr_Node *, std::vector<Edr_Node *> &t) {
                 range(doc, t[0], 3, t[2], 2);
                 ASSERT_EQ(replace(doc, u"X", 1), 0);
                 EXPECT_EQ(body(doc), "<10:1 <20:2 \"Hel\"> <20:2 \"X\"> <20:2 \"rld\">>");
                 EXPECT_EQ(selection(doc), "\"X\" [0,1) caret 1@\"X\"");
             });
}

// Each block below is its own document, and each checks where the caret lands after a different
// kind of deletion.
TEST_F(EditText, DeletingEndsWithTheCaretInTheRightPlace)
{
    // Ending inside a word: the caret goes behind the rest's leading spaces.
    withPara({u"ab  cd"}, [&](Edr_Doc *doc, Edr_Node *, std::vector<Edr_Node *> &t) {
        // Deleting "b " from "ab  cd" splits the text into "a" and " cd", and the caret lands at 1
        // in " cd", just past its single leading space.
        range(doc, t[0], 1, t[0], 3);
        ASSERT_EQ(Edr_Sel_deleteText(doc), 0);
        EXPECT_EQ(body(doc), "<10:1 <20:2 \"a\"> <20:2 \" cd\">>");
        EXPECT_EQ(selection(doc), "\" cd\" [1,1) caret 1@\" cd\"");
    });
    // The whole text of the only paragraph: one placeholder run remains.
    withPara({u"one ", u"two"}, [&](Edr_Doc *doc, Edr_Node *, std::vector<Edr_Node *> &t) {
        // Block mode at any run selects the whole paragraph, so both runs go and one placeholder
        // run "_" is left to hold the caret.
        select(doc, t[1], 0, Edr_SelMode_block);
        ASSERT_EQ(Edr_Sel_deleteText(doc), 0);
        EXPECT_EQ(body(doc), "<10:1 <20:2 \"_\">>");
        EXPECT_EQ(selection(doc), "\"_\" [0,0) caret 0@\"_\"");
    });
    // A whole run in the middle: the caret goes to the next text.
    withPara({u"one ", u"two ", u"six"}, [&](Edr_Doc *doc, Edr_Node *, std::vector<Edr_Node *> &t) {
        // Word mode at offset 1 of "two " selects the whole run; it is removed, not kept empty,
        // and the caret moves to the start of "six".
        select(doc, t[1], 1, Edr_SelMode_word);
        ASSERT_EQ(Edr_Sel_deleteText(doc), 0);
        EXPECT_EQ(body(doc), "<10:1 <20:2 \"one \"> <20:2 \"six\">>");
        EXPECT_EQ(selection(doc), "\"six\" [0,0) caret 0@\"six\"");
    });
    // A whole paragraph among others is removed; the caret goes next door.
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        setUpDoc(ctx(), doc);
        std::vector<Edr_Node *> t;
        para(doc, root, {u"first"}, &t);
        para(doc, root, {u"second"}, &t);
        // Selecting the first paragraph as a block removes that paragraph node entirely, so the
        // body keeps only one group.
        select(doc, t[0], 0, Edr_SelMode_block);
        ASSERT_EQ(Edr_Sel_deleteText(doc), 0);
        EXPECT_EQ(body(doc), "<10:1 <20:2 \"second\">>");
        EXPECT_EQ(selection(doc), "\"second\" [0,0) caret 0@\"second\"");
        Edr_Sel_clear(doc);
    });
}

// Deleting the second half of a long paragraph, from the start of a run
// to the end of the last: the runs before it stay, in order, each with
// its text, and the caret ends behind the last of them.
TEST_F(EditText, DeletingTheSecondHalfOfALongParagraph)
{
    // 3000 runs of two characters each make the paragraph long; each run is one letter, cycling a
    // to z, followed by a space.
    const size_t n = 3000;
    std::vector<std::u16string> runs;
    for (size_t i = 0; i < n; i++)
        runs.push_back(std::u16string(1, char16_t(u'a' + i % 26)) + u" ");
    withPara(runs, [&](Edr_Doc *doc, Edr_Node *, std::vector<Edr_Node *> &t) {
        // The range goes from the start of run 1500 to offset 2 of the last run, its end, so runs
        // 1500 to 2999 go and runs 0 to 1499 stay.
        range(doc, t[n / 2], 0, t[n - 1], 2);
        ASSERT_EQ(Edr_Sel_deleteText(doc), 0);
        std::string expected = "<10:1";
        for (size_t i = 0; i < n / 2; i++)
            expected += " <20:2 \"" + std::string(1, char('a' + i % 26)) + " \">";
        EXPECT_EQ(body(doc), expected + ">");
        Edr_Group *p = Edr_Node_group(Edr_Node_firstChild(Edr_Doc_root(doc)));
        // The last child must have no next sibling, which shows the removed runs are unlinked from
        // the list and not only left out of the dump.
        EXPECT_EQ(p->lastChild->next, nullptr);
        EXPECT_EQ(dump(p->lastChild),
                  "<20:2 \"" + std::string(1, char('a' + (n / 2 - 1) % 26)) + " \">");
        // The caret sits at offset 2, the end of run 1499; 1499 % 26 is 17, so that run reads "r
        // ".
        EXPECT_EQ(selection(doc), "\"" + std::string(1, char('a' + (n / 2 - 1) % 26)) +
                                      " \" [2,2) caret 2@\"" +
                                      std::string(1, char('a' + (n / 2 - 1) % 26)) + " \"");
    });
}

// Unlike the plain paragraph above, where an emptied middle run is dropped, here the paragraph
// sits inside the group made by group(doc, root, 30, 6) with a registered sheet, and the emptied
// first run stays as a placeholder.
TEST_F(EditText, InAListAnEmptiedRunKeepsAPlaceholder)
{
    using namespace styletest;
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        setUpDoc(ctx(), doc);
        sheet(ctx(), doc, 0, {rule({kw(34, 134)}, {{6, 0}}, 10)});
        Edr_Node *list = group(doc, root, 30, 6);
        std::vector<Edr_Node *> t;
        para(doc, list, {u"one ", u"two"}, &t);
        // Word mode at offset 1 of "one " selects that whole run, so deleting it empties the run.
        ASSERT_EQ(Edr_Sel_select(doc, t[0], 1, 1, Edr_SelMode_word), 0);
        ASSERT_EQ(Edr_Sel_deleteText(doc), 0);
        EXPECT_EQ(body(doc), "<30:6 <10:1 <20:2 \"_\"> <20:2 \"two\">>>");
        EXPECT_EQ(selection(doc), "\"_\" [0,0) caret 0@\"_\"");
        Edr_Sel_clear(doc);
    });
}

// The replacement first makes a selection that spans two paragraphs, "a" then "b", and the
// deletion then removes it.
TEST_F(EditText, DeletingTextThatSpansParagraphs)
{
    withPara({u"Hello world"}, [&](Edr_Doc *doc, Edr_Node *, std::vector<Edr_Node *> &t) {
        select(doc, t[0], 7, Edr_SelMode_word);
        ASSERT_EQ(replace(doc, u"a\rb", 0), 0);
        ASSERT_EQ(body(doc), "<10:1 <20:2 \"Hello \"> <20:2 \"a\">> <10:1 <20:2 \"b\">>");
        ASSERT_EQ(Edr_Sel_deleteText(doc), 0);
        // The second paragraph goes entirely, and the caret falls back to the end of "Hello ",
        // offset 6.
        EXPECT_EQ(body(doc), "<10:1 <20:2 \"Hello \">>");
        EXPECT_EQ(selection(doc), "\"Hello \" [6,6) caret 6@\"Hello \"");
    });
    // The first paragraph loses all its text: it keeps a placeholder.
    withPara({u"Hello"}, [&](Edr_Doc *doc, Edr_Node *, std::vector<Edr_Node *> &t) {
        // "Hello" is the only word, so the replacement leaves no text before "a" in the first
        // paragraph.
        select(doc, t[0], 1, Edr_SelMode_word);
        ASSERT_EQ(replace(doc, u"a\rb", 0), 0);
        ASSERT_EQ(body(doc), "<10:1 <20:2 \"a\">> <10:1 <20:2 \"b\">>");
        ASSERT_EQ(Edr_Sel_deleteText(doc), 0);
        // Here the first paragraph had nothing but the deleted text, so it keeps a placeholder run
        // instead of vanishing.
        EXPECT_EQ(body(doc), "<10:1 <20:2 \"_\">>");
        EXPECT_EQ(selection(doc), "\"_\" [0,0) caret 0@\"_\"");
    });
}

TEST_F(EditText, ASelectionOverTwoParagraphsKeepsItsBreak)
{
    // The text of a selection that spans a paragraph break shows the break
    // (CR), and giving that text back leaves the paragraphs as they were.
    withPara({u"ab cd", u"ef", u"gh"}, [&](Edr_Doc *doc, Edr_Node *, std::vector<Edr_Node *> &t) {
        range(doc, t[0], 2, t[0], 3);
        // Caret 3 in "X\ry" is after "y", past the CR at index 1, so it lands at offset 1 in "y".
        ASSERT_EQ(replace(doc, u"X\ry", 3), 0);
        const std::string tree = "<10:1 <20:2 \"ab\"> <20:2 \"X\">> "
                                 "<10:1 <20:2 \"y\"> <20:2 \"cd\"> <20:2 \"ef\"> <20:2 \"gh\">>";
        ASSERT_EQ(body(doc), tree);
        ASSERT_EQ(selection(doc), "\"X\" \"y\" [0,1) caret 1@\"y\"");
        char16_t *text = nullptr;
        uint32_t caret = 0;
        // getText allocates the returned string; the test copies it and frees it with Mem_free.
        ASSERT_EQ(Edr_Sel_getText(doc, &text, &caret), 0);
        std::u16string got(text);
        Mem_free(text);
        EXPECT_EQ(got, u"X\ry");
        // The caret it reports is an offset into the returned text: X is 0, CR is 1, y is 2, so
        // the end is 3.
        EXPECT_EQ(caret, 3u);
        // Unchanged over two nodes: the flag is cleared and the text put back.
        int unchanged = 1;
        // With the flag at 1 and the selection over two nodes, the text is written anyway, which
        // is why the flag reads 0 afterwards.
        ASSERT_EQ(Edr_Sel_replaceText(doc, got.c_str(), caret, &unchanged), 0);
        EXPECT_EQ(unchanged, 0);
        EXPECT_EQ(body(doc), tree);
        EXPECT_EQ(selection(doc), "\"X\" \"y\" [0,1) caret 1@\"y\"");
        // Replacing it with text without a break joins what follows into
        // the first paragraph.
        ASSERT_EQ(replace(doc, u"Z", 1), 0);
        EXPECT_EQ(body(doc), "<10:1 <20:2 \"ab\"> <20:2 \"Z\"> <20:2 \"cd\"> <20:2 \"ef\"> "
                             "<20:2 \"gh\">>");
    });
    // Deleting across the break joins the paragraphs; the caret goes to
    // the joined text.
    withPara({u"ab cd", u"ef"}, [&](Edr_Doc *doc, Edr_Node *, std::vector<Edr_Node *> &t) {
        // The replaced text is the same as above, but deleting it now joins "cd" and "ef" to "ab"
        // in one paragraph.
        range(doc, t[0], 2, t[0], 3);
        ASSERT_EQ(replace(doc, u"X\ry", 0), 0);
        ASSERT_EQ(Edr_Sel_deleteText(doc), 0);
        EXPECT_EQ(body(doc), "<10:1 <20:2 \"ab\"> <20:2 \"cd\"> <20:2 \"ef\">>");
        EXPECT_EQ(selection(doc), "\"cd\" [0,0) caret 0@\"cd\"");
    });
}

TEST_F(EditText, TheUnchangedFlagOnlyMovesTheCaret)
{
    // With a single selected node and the flag at 1, the text "ignored" is dropped and only the
    // caret moves: 2 into the selection [6,11) is offset 8.
    withPara({u"Hello world"}, [&](Edr_Doc *doc, Edr_Node *, std::vector<Edr_Node *> &t) {
        select(doc, t[0], 7, Edr_SelMode_word);
        int unchanged = 1;
        ASSERT_EQ(Edr_Sel_replaceText(doc, u"ignored", 2, &unchanged), 0);
        // The flag stays 1 when nothing was written, so a caller can tell the text was not used.
        EXPECT_EQ(unchanged, 1);
        EXPECT_EQ(body(doc), "<10:1 <20:2 \"Hello world\">>");
        EXPECT_EQ(selection(doc), "\"Hello world\" [6,11) caret 8@\"Hello world\"");
    });
    // The caret moves into the selected node even when it was elsewhere.
    withPara({u"Hello world"}, [&](Edr_Doc *doc, Edr_Node *, std::vector<Edr_Node *> &t) {
        range(doc, t[0], 6, t[0], 7);
        // Caret 4 falls after the break, so it lands at 0 of "orld", outside the selected run
        // "one".
        ASSERT_EQ(replace(doc, u"one\r", 4), 0);
        EXPECT_EQ(body(doc), "<10:1 <20:2 \"Hello \"> <20:2 \"one\">> <10:1 <20:2 \"orld\">>");
        EXPECT_EQ(selection(doc), "\"one\" [0,3) caret 0@\"orld\"");
        int unchanged = 1;
        // An unchanged call with caret 1 brings the caret back into the selected node, at offset 1
        // of "one".
        ASSERT_EQ(Edr_Sel_replaceText(doc, u"", 1, &unchanged), 0);
        EXPECT_EQ(selection(doc), "\"one\" [0,3) caret 1@\"one\"");
    });
    // Over several nodes the flag is cleared and the text replaced.
    withPara({u"ab", u"cd"}, [&](Edr_Doc *doc, Edr_Node *, std::vector<Edr_Node *> &t) {
        range(doc, t[0], 1, t[1], 1);
        int unchanged = 1;
        // The selection covers parts of "ab" and "cd", so the flag is ignored and both pieces are
        // replaced by "Z".
        ASSERT_EQ(Edr_Sel_replaceText(doc, u"Z", 1, &unchanged), 0);
        EXPECT_EQ(unchanged, 0);
        EXPECT_EQ(body(doc), "<10:1 <20:2 \"a\"> <20:2 \"Z\"> <20:2 \"d\">>");
    });
}

// One document goes through a chain of edits, and each step reads the tree as the step before left
// it.
TEST_F(EditText, AScriptedSession)
{
    withPara({u"The quick brown fox"}, [&](Edr_Doc *doc, Edr_Node *root,
                                           std::vector<Edr_Node *> &t) {
        // Word mode at offset 5 selects "quick " with its trailing space, range [4,10).
        select(doc, t[0], 5, Edr_SelMode_word);
        EXPECT_EQ(selection(doc), "\"The quick brown fox\" [4,10) caret 5@\"The quick brown fox\"");
        // Caret 5 is after the break in "slow\r", so it moves to the start of the new paragraph,
        // "brown fox".
        ASSERT_EQ(replace(doc, u"slow\r", 5), 0);
        EXPECT_EQ(body(doc), "<10:1 <20:2 \"The \"> <20:2 \"slow\">> <10:1 <20:2 \"brown fox\">>");
        EXPECT_EQ(selection(doc), "\"slow\" [0,4) caret 0@\"brown fox\"");

        // The node is found again from the root, because the earlier edit split the run and t no
        // longer holds it.
        Edr_Node *second = Edr_Node_firstChild(
            Edr_Node_firstChild(Edr_Node_nextSibling(Edr_Node_firstChild(root))));
        select(doc, second, 7, Edr_SelMode_word);
        // In "cat\vdog", caret 7 is after "g" (the VT is index 3), so it lands at 3 in "dog".
        ASSERT_EQ(replace(doc, u"cat\vdog", 7), 0);
        EXPECT_EQ(body(doc), "<10:1 <20:2 \"The \"> <20:2 \"slow\">> "
                             "<10:1 <20:2 \"brown \"> <20:2 \"cat|\"> <20:2 \"dog\">>");
        EXPECT_EQ(selection(doc), "\"cat|\" \"dog\" [0,3) caret 3@\"dog\"");

        Edr_Node *block = Edr_Node_nextSibling(Edr_Node_firstChild(root));
        Edr_Node *brown = Edr_Node_firstChild(Edr_Node_firstChild(block));
        // "dog" is the first run's child path in the third child of the second paragraph, after
        // "brown " and "cat|".
        Edr_Node *dog = Edr_Node_firstChild(
            Edr_Node_nextSibling(Edr_Node_nextSibling(Edr_Node_firstChild(block))));
        range(doc, brown, 2, dog, 1);
        char16_t *text = nullptr;
        uint32_t caret = 0;
        ASSERT_EQ(Edr_Sel_getText(doc, &text, &caret), 0);
        // From offset 2 of "brown " to offset 1 of "dog" the text is "own ", "cat" with its VT,
        // and "d"; the VT is kept in the returned text.
        EXPECT_EQ(std::u16string(text), u"own cat\vd");
        // The focus is at the end of the range, so the caret equals the text length, 9.
        EXPECT_EQ(caret, 9u);
        Mem_free(text);

        // The whole middle run "cat|" goes, and the caret lands at the start of what is left of
        // "dog".
        ASSERT_EQ(Edr_Sel_deleteText(doc), 0);
        EXPECT_EQ(body(doc),
                  "<10:1 <20:2 \"The \"> <20:2 \"slow\">> <10:1 <20:2 \"br\"> <20:2 \"og\">>");
        EXPECT_EQ(selection(doc), "\"og\" [0,0) caret 0@\"og\"");
    });
}

TEST_F(EditText, WithoutASelectionNothingHappens)
{
    // No selection has been made, so each call returns 0 and changes nothing.
    withPara({u"abc"}, [&](Edr_Doc *doc, Edr_Node *, std::vector<Edr_Node *> &) {
        EXPECT_EQ(replace(doc, u"x", 0), 0);
        EXPECT_EQ(Edr_Sel_deleteText(doc), 0);
        char16_t *text = nullptr;
        uint32_t caret = 9;
        EXPECT_EQ(Edr_Sel_getText(doc, &text, &caret), 0);
        // With no selection, getText leaves no string to free.
        EXPECT_EQ(text, nullptr);
        EXPECT_EQ(body(doc), "<10:1 <20:2 \"abc\">>");
    });
}

TEST_F(EditText, OutOfMemoryAtAnyAllocationChangesNothing)
{
    // Both a text with breaks and an empty one (a pure deletion) are tried, so both paths are
    // checked under failure.
    for (const std::u16string text : {u"one\rtwo\v", u""}) {
        bool done = false;
        // n rises until a replace succeeds; each smaller n makes an allocation fail during the
        // edit, and the cap of 400 bounds the search.
        for (uint64_t n = 1; !done && n < 400; n++) {
            withDoc([&](Edr_Doc *doc, Edr_Node *root) {
                setUpDoc(ctx(), doc);
                std::vector<Edr_Node *> t;
                para(doc, root, {u"Hello ", u"big", u"world"}, &t);
                range(doc, t[0], 3, t[2], 2);
                // The tree and selection are recorded before the failure is armed, so a failed
                // call can be compared with the state it started from.
                std::string tree = body(doc), sel = selection(doc);
                Mem_failAfter(n);
                int err = replace(doc, text, 2);
                // The failure is turned off right after the call, so the checks and cleanup below
                // can allocate.
                Mem_failAfter(0);
                if (err == 0) {
                    done = true;
                } else {
                    // A failed replace must return 1 and leave both the tree and the selection
                    // exactly as recorded.
                    EXPECT_EQ(err, 1) << n;
                    EXPECT_EQ(body(doc), tree) << n;
                    EXPECT_EQ(selection(doc), sel) << n;
                }
                Edr_Sel_clear(doc);
            });
        }
        // done stays false if even n = 399 still fails, so this catches an edit that never
        // succeeds within the cap.
        EXPECT_TRUE(done);
    }
}

TEST_F(EditText, GetTextLeavesHiddenTextOut)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        setUpDoc(ctx(), doc);
        std::vector<Edr_Node *> t;
        // The fifth argument gives each run a rule key; the second run gets the hidden key.
        para(doc, root, {u"ab", u"HID", u"cd", u"ee"}, &t,
             {kPlainKey, kHiddenKey, kPlainKey, kPlainKey});
        range(doc, t[0], 1, t[3], 1);
        char16_t *text = nullptr;
        uint32_t caret = 0;
        ASSERT_EQ(Edr_Sel_getText(doc, &text, &caret), 0);
        // From offset 1 of "ab" to offset 1 of "ee", the hidden run "HID" is skipped, leaving "b",
        // "cd" and "e".
        EXPECT_EQ(std::u16string(text), u"bcde");
        EXPECT_EQ(caret, 4u); // the focus is the last node, at 1
        Mem_free(text);
        // A caret selection covers no text, so getText returns an empty string, still allocated
        // and freed, with caret 0.
        select(doc, t[0], 1, Edr_SelMode_caret);
        ASSERT_EQ(Edr_Sel_getText(doc, &text, &caret), 0);
        EXPECT_EQ(std::u16string(text), u"");
        EXPECT_EQ(caret, 0u);
        Mem_free(text);
        Edr_Sel_clear(doc);
    });
}

// Counts the rules in record 0 of the document's request table by walking its items; the tests use
// this to see whether interning added a rule.
uint32_t ruleCount(Edr_Doc *doc)
{
    Request *q = DocRequests_lentAt(Edr_Doc_requestTable(doc), 0);
    uint32_t n = 0;
    for (StyleRule *r = Request_firstItem(q); r; r = Request_nextItem(q, r))
        n++;
    return n;
}

// Interning returns the key of an equal rule already registered, or registers the new rule and
// gives it a key no other rule holds.
TEST_F(EditText, InterningFindsEqualRulesAndNeverReusesAKey)
{
    using namespace styletest;
    withDoc([&](Edr_Doc *doc, Edr_Node *) {
        setUpDoc(ctx(), doc);
        // Five rules: a new key would be 5 + 3 = 8. Register 8 and 9 first
        // in a second table record so that the count-based key collides.
        sheet(ctx(), doc, 0, {rule({num(92, 8)}, {{8, 0}}, 10), rule({num(92, 9)}, {{9, 0}}, 10)});
        uint32_t key = 0;
        int owned = 0;
        // This rule equals the one behind kBoldKey, so interning returns that key.
        StyleRule *same = rule({num(92, 2)});
        ASSERT_EQ(Edr_Doc_internRule(doc, same, &key, &owned), 0);
        EXPECT_EQ(key, uint32_t(kBoldKey));
        // owned 0 means the document did not keep the rule, so the test destroys it itself.
        EXPECT_EQ(owned, 0);
        StyleRule_destroy(same);
        // The sheet's two rules went to another record, so record 0 still counts the five rules
        // from setup.
        EXPECT_EQ(ruleCount(doc), 5u);

        StyleRule *fresh = rule({num(92, 77)});
        ASSERT_EQ(Edr_Doc_internRule(doc, fresh, &key, &owned), 0);
        // owned 1 means the document kept the rule, so the test must not destroy it.
        EXPECT_EQ(owned, 1);
        // The count-based key 8 and the next one, 9, are both taken by the sheet's rules, so the
        // key moves on to 10.
        EXPECT_EQ(key, 10u);
        EXPECT_EQ(ruleCount(doc), 6u);
        // Interning it again finds it.
        StyleRule *again = rule({num(92, 77)});
        uint32_t key2 = 0;
        ASSERT_EQ(Edr_Doc_internRule(doc, again, &key2, &owned), 0);
        EXPECT_EQ(key2, key);
        EXPECT_EQ(owned, 0);
        StyleRule_destroy(again);
    });
}

// The key of a new rule passes over a long stretch of taken keys (with one
// free key inside it) in one go, and keys far beyond the stretch do not
// matter.
TEST_F(EditText, InterningPassesOverAStretchOfTakenKeys)
{
    using namespace styletest;
    withDoc([&](Edr_Doc *doc, Edr_Node *) {
        setUpDoc(ctx(), doc);
        // Five rules: the count-based key is 8. Keys 8 to 3007 are taken
        // but 2500, and 9,000,000 is taken too.
        Request *q = nullptr;
        ASSERT_EQ(Request_new(ctx(), 0, &q), 0);
        for (uint32_t k = 8; k < 3008; k++) {
            if (k == 2500)
                continue;
            StyleRule *r = rule({num(92, int32_t(k))}, {{k, 0}}, 10);
            ASSERT_EQ(Request_addItem(q, &r), 0);
        }
        StyleRule *far = rule({num(92, 1)}, {{9000000, 0}}, 10);
        ASSERT_EQ(Request_addItem(q, &far), 0);
        ASSERT_EQ(Edr_Doc_addRequest(doc, q), 0);
        // The test lets go of its own handle once the record has been added to the document.
        Request_release(q);
        uint32_t key = 0;
        int owned = 0;
        StyleRule *fresh = rule({num(92, 77777)});
        ASSERT_EQ(Edr_Doc_internRule(doc, fresh, &key, &owned), 0);
        EXPECT_EQ(owned, 1);
        // Starting from 8, the first free key is the gap at 2500; the key at 9,000,000 plays no
        // part.
        EXPECT_EQ(key, 2500u);
        // The next one: the count is 6, and keys 9 to 3007 are all taken now.
        StyleRule *next = rule({num(92, 77778)});
        ASSERT_EQ(Edr_Doc_internRule(doc, next, &key, &owned), 0);
        EXPECT_EQ(owned, 1);
        // With six rules the search starts at 9; 2500 is now taken, so the first free key is 3008,
        // just past the stretch.
        EXPECT_EQ(key, 3008u);
    });
}

// A group's registered rule is copied out by its first id; a group whose
// id names no rule gets nothing.
TEST_F(EditText, CopyRuleByFirstId)
{
    using namespace styletest;
    // A rule is interned to get a key, and that key is then set as the first id of one group.
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        setUpDoc(ctx(), doc);
        StyleRule *fresh = rule({num(92, 77)});
        uint32_t key = 0;
        int owned = 0;
        ASSERT_EQ(Edr_Doc_internRule(doc, fresh, &key, &owned), 0);
        ASSERT_EQ(owned, 1);
        Edr_Node *g = nullptr, *plain = nullptr;
        ASSERT_EQ(Edr_Node_createGroup(doc, root, Edr_Insert_lastChild, 0, &g), 0);
        ASSERT_EQ(Edr_Node_createGroup(doc, root, Edr_Insert_lastChild, 0, &plain), 0);
        const uint32_t ids[2] = {key, 0};
        // The ids are {key, 0}; only the first id is used to look up the rule.
        ASSERT_EQ(Edr_Node_setIds(doc, g, ids, 2), 0);
        StyleRule *copy = nullptr;
        ASSERT_EQ(Edr_Node_copyRule(doc, g, &copy), 0);
        ASSERT_NE(copy, nullptr);
        // The copy must be a separate rule from the interned one, so it can be destroyed without
        // touching the document.
        EXPECT_NE(copy, fresh);
        ASSERT_NE(StyleRule_findProp(copy, 92), nullptr);
        EXPECT_EQ(StyleRule_findProp(copy, 92)->value.payload, 77u);
        StyleRule_destroy(copy);
        // The pointer is set to a non-null marker first, so the next check proves copyRule writes
        // nullptr for a group with no rule.
        copy = reinterpret_cast<StyleRule *>(1);
        ASSERT_EQ(Edr_Node_copyRule(doc, plain, &copy), 0);
        EXPECT_EQ(copy, nullptr);
        Edr_Node_release(doc, g);
        Edr_Node_release(doc, plain);
    });
}

TEST_F(EditText, RulesAndAlignmentChangeTheSelectedRunsAndBlocks)
{
    using namespace styletest;
    // Two paragraphs: the first with a plain run "ab" and a bold run "cd", the second with "ef",
    // so t is {ab, cd, ef}.
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        setUpDoc(ctx(), doc);
        std::vector<Edr_Node *> t;
        para(doc, root, {u"ab", u"cd"}, &t, {kPlainKey, kBoldKey});
        para(doc, root, {u"ef"}, &t);
        select(doc, t[0], 0, Edr_SelMode_char);

        StyleRule *r = nullptr;
        // getRule returns the rule of the run at the caret; property 92 reads 1 for the plain run.
        ASSERT_EQ(Edr_Sel_getRule(doc, &r), 0);
        ASSERT_NE(r, nullptr);
        ASSERT_NE(StyleRule_findProp(r, 92), nullptr);
        EXPECT_EQ(StyleRule_findProp(r, 92)->value.payload, 1u);
        Edr_Style *style = nullptr;
        // The computed style agrees with that rule for property 92.
        ASSERT_EQ(Edr_Sel_getComputedStyle(doc, &style), 0);
        ASSERT_NE(style, nullptr);
        EXPECT_EQ(wordOf(style, 92), 1u);
        Edr_Style_release(style);

        // The rule of the bold run, applied to the selection's run.
        Prop bold = num(92, 2);
        int changed = 0;
        // Property 92 of the copied rule is set to 2, the value the bold run has.
        ASSERT_EQ(StyleRule_setProp(r, &bold, &changed), 0);
        ASSERT_EQ(Edr_Sel_applyRule(doc, r), 0);
        // Afterwards both runs of the first paragraph show the same tag, and "ef" in the second
        // paragraph is unchanged.
        EXPECT_EQ(body(doc), "<10:1 <20:5 \"ab\"> <20:5 \"cd\">> <10:1 <20:2 \"ef\">>");

        // Alignment over both paragraphs: each block gets one new rule.
        range(doc, t[0], 0, t[1], 1);
        ASSERT_EQ(Edr_Sel_setAlignment(doc, 117), 0);
        std::string tree = body(doc);
        // Only the opening of the dump is checked: the first paragraph's tag changes.
        EXPECT_EQ(tree.substr(0, 6), "<10:8 ") << tree;
        uint32_t type = 0, value = 0;
        ASSERT_EQ(Edr_Sel_getAlignment(doc, &type, &value), 0);
        EXPECT_EQ(type, 117u);
        // The same alignment again reuses the interned rule.
        ASSERT_EQ(Edr_Sel_setAlignment(doc, 117), 0);
        EXPECT_EQ(body(doc), tree);
        Edr_Sel_clear(doc);
    });
}

} // namespace
