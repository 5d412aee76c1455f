// Editing a form's text field through the user: the field asks the host a
// text question that carries its current text, and the accepted answer
// becomes its text. The question is caught where the viewer would take
// it (a kind-3 message on the application's event processor) and answered
// as the viewer's answer routine does (on an engine task, where the
// answer is applied at once).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text/cstr.h"
#include "document/edr/userreq.h"
#include "fonts/fontlist.h"
#include "html/docweb.h"
#include "html/forms/form.h"
#include "html/forms/textfield.h"
#include "html/forms/websupport.h"
#include "html/forms/widget.h"
#include "html/web/redirect.h"
#include "tests/html/html_forms_fixture.h"

namespace {

class TextAskTest : public HtmlFormsFixture {
  protected:
    // Keeps every user request of kind 3 (a reference of the test's).
    static void onQuestion(EngineContext *, EventProcMsg *msg, void *context, int *)
    {
        auto *self = static_cast<TextAskTest *>(context);
        if (Edr_UserRequest *r = Edr_UserRequest_ofMessage(msg)) {
            Edr_UserRequest_addRef(r);
            self->asked.push_back(r);
        }
    }

    // From a task: listens for the questions and loads html.
    Edr_Doc *open(const std::string &html)
    {
        EXPECT_EQ(EventProc_addListener(ctx(), ctx()->eventProc, EventProc_kindQuestion, onQuestion,
                                        this),
                  0);
        return load(html);
    }
    // From a task: stops listening, lets the questions go and releases doc.
    void close(Edr_Doc *doc)
    {
        flushListeners();
        EXPECT_EQ(
            EventProc_removeListener(ctx()->eventProc, EventProc_kindQuestion, onQuestion, this),
            0);
        flushListeners();
        for (Edr_UserRequest *r : asked)
            Edr_UserRequest_release(r);
        asked.clear();
        Edr_Doc_release(doc);
    }
    // The n-th group of the element in document order.
    static Edr_Node *find(Edr_Node *node, uint32_t element, int &n)
    {
        for (Edr_Node *c = Edr_Node_firstChild(node); c; c = Edr_Node_nextSibling(c)) {
            if (Edr_Node_type(c) != Edr_NodeType_group)
                continue;
            if (Edr_Node_group(c)->element == element && n-- == 0)
                return c;
            if (Edr_Node *f = find(c, element, n))
                return f;
        }
        return nullptr;
    }
    static Edr_Node *nth(Edr_Doc *doc, uint32_t element, int n = 0)
    {
        return find(Edr_Doc_root(doc), element, n);
    }
    static std::string fieldText(Edr_Node *node)
    {
        auto *w = static_cast<FormWidget *>(Edr_Node_group(node)->subtypeValue);
        char16_t *t = nullptr;
        EXPECT_EQ(Form_textGetText(w, &t), 0);
        std::string s = t ? S(t) : "";
        Mem_free(t);
        return s;
    }
    // Answers the request as the viewer's answer routine does: the text
    // is answer 0 and the answered flag is set when accepted.
    static void answer(Edr_UserRequest *r, const char *text, int accepted)
    {
        r->status = accepted ? Edr_UserRequest_accepted : Edr_UserRequest_cancelled;
        if (accepted) {
            Mem_free(r->answers[0]);
            r->answers[0] = Cstr_dup(text);
        }
        r->answered = accepted;
        r->done(r, accepted, r->doneArgument);
    }

    std::vector<Edr_UserRequest *> asked;
};

struct Field {
    const char *name;
    const char *html;
    uint32_t element;
    const char *before; // the text the question starts from (text 1)
    int32_t mask;       // word 0
    int32_t maxLength;  // word 1
    const char *typed;
    const char *after; // the field's text after the answer
};

const Field kFields[] = {
    {"a text input", "<input value='old text'>", HtmlEl_Input, "old text", 0, -1, "new text",
     "new text"},
    {"an empty input", "<input>", HtmlEl_Input, "", 0, -1, "typed", "typed"},
    {"a password shows its mask", "<input type=password value=pw>", HtmlEl_Input, "pw", '*', -1,
     "secret", "secret"},
    {"a maximum length cuts the answer", "<input maxlength=4 value=ab>", HtmlEl_Input, "ab", 0, 4,
     "abcdefgh", "abcd"},
    {"a maximum length keeps pairs whole", "<input maxlength=2>", HtmlEl_Input, "", 0, 2,
     "a\xF0\x9F\x98\x80"
     "b",
     "a"},
    {"a text area", "<textarea>line</textarea>", HtmlEl_Textarea, "line", 0, -1, "more", "more"},
    {"UTF-8 both ways", "<input value='&eacute;t&eacute;'>", HtmlEl_Input, "\xC3\xA9t\xC3\xA9", 0,
     -1, "\xE2\x82\xAC 5", "\xE2\x82\xAC 5"},
};

// The question carries the field's text and its limits; the accepted
// answer becomes the field's text.
TEST_F(TextAskTest, TheAnswerBecomesTheFieldsText)
{
    for (const Field &f : kFields) {
        SCOPED_TRACE(f.name);
        Edr_Doc *doc = nullptr;
        Edr_Node *field = nullptr;
        run([&] {
            doc = open(f.html);
            field = nth(doc, f.element);
            ASSERT_NE(field, nullptr);
            EXPECT_EQ(Form_isTextControl(field), 1);
            ASSERT_EQ(Form_textAskValue(doc, field), 0);
            flushListeners();
            ASSERT_EQ(asked.size(), 1u);
            Edr_UserRequest *r = asked[0];
            EXPECT_EQ(r->subKind, 4);
            // No text 0: the viewer makes it a text question (0x1000b).
            EXPECT_EQ(r->texts[0], nullptr);
            ASSERT_NE(r->texts[1], nullptr);
            EXPECT_STREQ(r->texts[1], f.before);
            EXPECT_EQ(r->words[0], f.mask);
            EXPECT_EQ(r->words[1], f.maxLength);
            answer(r, f.typed, 1);
        });
        run([&] {
            if (field) {
                EXPECT_EQ(fieldText(field), f.after);
            }
            close(doc);
        });
    }
}

// A cancelled question, or one accepted without an answer, leaves the
// text as it was.
TEST_F(TextAskTest, ACancelledQuestionKeepsTheText)
{
    Edr_Doc *doc = nullptr;
    Edr_Node *field = nullptr;
    run([&] {
        doc = open("<input value=kept>");
        field = nth(doc, HtmlEl_Input);
        ASSERT_EQ(Form_textAskValue(doc, field), 0);
        ASSERT_EQ(Form_textAskValue(doc, field), 0);
        flushListeners();
        ASSERT_EQ(asked.size(), 2u);
        answer(asked[0], "typed", 0);
        asked[1]->status = Edr_UserRequest_accepted;
        asked[1]->answered = 0;
        asked[1]->done(asked[1], 1, asked[1]->doneArgument);
    });
    run([&] {
        EXPECT_EQ(fieldText(field), "kept");
        close(doc);
    });
}

// Only an editable text field asks: other controls and read-only fields
// are refused without a question.
TEST_F(TextAskTest, OnlyEditableTextFieldsAsk)
{
    struct Refused {
        const char *html;
        uint32_t element;
        int result;
    };
    const Refused cases[] = {
        {"<input type=checkbox>", HtmlEl_Input, Res_formNoWidget},
        {"<input type=submit value=Go>", HtmlEl_Input, Res_formNoWidget},
        {"<select><option>a</select>", HtmlEl_Select, Res_formNoWidget},
        {"<p>text</p>", HtmlEl_P, Res_formNoWidget},
        {"<input readonly value=fixed>", HtmlEl_Input, Res_formReadOnly},
    };
    for (const Refused &c : cases) {
        SCOPED_TRACE(c.html);
        run([&] {
            Edr_Doc *doc = open(c.html);
            Edr_Node *node = nth(doc, c.element);
            EXPECT_NE(node, nullptr);
            if (node) {
                EXPECT_EQ(Form_textAskValue(doc, node), c.result);
            }
            flushListeners();
            EXPECT_TRUE(asked.empty());
            close(doc);
        });
    }
}

// A question outlives its page: the answer that comes after the page was
// let go of still reaches the field through the references the question
// holds, and a question that is never answered lets them go when it is
// dropped (the sanitizer build sees a leak otherwise).
TEST_F(TextAskTest, TheQuestionHoldsItsFieldUntilItGoes)
{
    Edr_Doc *doc = nullptr;
    Edr_Node *field = nullptr;
    std::vector<Edr_UserRequest *> kept;
    run([&] {
        doc = open("<input value=a>");
        field = nth(doc, HtmlEl_Input);
        ASSERT_EQ(Form_textAskValue(doc, field), 0);
        ASSERT_EQ(Form_textAskValue(doc, field), 0);
        flushListeners();
        kept.swap(asked);
        // The questions' references keep the page and its field.
        Edr_Doc_addRef(doc);
        close(doc);
        ASSERT_EQ(kept.size(), 2u);
        answer(kept[0], "late", 1);
    });
    run([&] {
        EXPECT_EQ(fieldText(field), "late");
        Edr_Doc_release(doc);
        for (Edr_UserRequest *r : kept)
            Edr_UserRequest_release(r);
    });
}

} // namespace
