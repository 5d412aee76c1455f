// Form submission, reset, the radio rule and the Enter rules, on forms
// loaded from hand-written HTML. Each submission is caught where the
// document hands it to the application (the open-URL request): its URL,
// request header, body and list of files to insert are compared with
// strings worked out by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/mem/mem.h"
#include "core/text/ustr.h"
#include "document/edr/node.h"
#include "document/edr/docmsg.h"
#include "html/forms/websupport.h"
#include "core/time/date.h"
#include "fonts/fontengine.h"
#include "fonts/fontlist.h"
#include "html/docweb.h"
#include "html/forms/controls.h"
#include "html/forms/fileselect.h"
#include "html/forms/form.h"
#include "html/forms/listbox.h"
#include "html/forms/skin.h"
#include "html/forms/textfield.h"
#include "html/forms/widget.h"
#include "html/forms/widgetclass.h"
#include "html/web/redirect.h"
#include "platform/url/url.h"
#include "tests/html/html_forms_fixture.h"

namespace {

struct Request {
    std::string url, header, body, files;
};

class SubmitTest : public HtmlFormsFixture {
  protected:
    static void onOpen(EngineContext *, EventProcMsg *msg, void *context, int *)
    {
        auto *self = static_cast<SubmitTest *>(context);
        auto *m = static_cast<EventProcKind6Msg *>(msg->payload);
        Request r;
        char *text = Url_toUtf8(m->url, UrlPart_all);
        r.url = text ? text : "?";
        Mem_free(text);
        // Request data: the header line with its CR LF, then the body.
        if (m->url->dataType == Url_requestDataType && m->url->data) {
            std::string all(reinterpret_cast<const char *>(m->url->data), m->url->dataLength);
            size_t end = all.find("\r\n");
            end = end == std::string::npos ? all.size() : end + 2;
            r.header = all.substr(0, end);
            r.body = all.substr(end);
        }
        for (const UrlNameValue *v = Url_getNameValues(m->url); v; v = v->next)
            r.files += S(v->name) + "@" + std::to_string(v->value) + ";";
        self->sent.push_back(r);
    }
    static void onQuestion(EngineContext *, EventProcMsg *msg, void *context, int *)
    {
        auto *self = static_cast<SubmitTest *>(context);
        auto *q = static_cast<UserQuestion *>(msg->payload);
        self->asked.push_back(q->words[3] ? reinterpret_cast<const char *>(q->words[3]) : "-");
        if (self->whileAsked)
            self->whileAsked();
        *reinterpret_cast<int32_t *>(q->words[0]) = self->answer;
    }

    // From a task: loads html, runs body with the document, and delivers
    // what it sent.
    void withForm(const std::string &html, const std::function<void(Edr_Doc *)> &body)
    {
        ASSERT_EQ(EventProc_addListener(ctx(), ctx()->eventProc, 6, onOpen, this), 0);
        ASSERT_EQ(EventProc_addListener(ctx(), ctx()->eventProc, UserQuestion_messageKind,
                                        onQuestion, this),
                  0);
        Edr_Doc *doc = load(html);
        body(doc);
        flushListeners();
        EXPECT_EQ(EventProc_removeListener(ctx()->eventProc, 6, onOpen, this), 0);
        EXPECT_EQ(
            EventProc_removeListener(ctx()->eventProc, UserQuestion_messageKind, onQuestion, this),
            0);
        flushListeners();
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
    static FormWidget *widget(Edr_Node *node)
    {
        return node && Edr_Node_subtype(node) == Edr_Subtype_formControl
                   ? static_cast<FormWidget *>(Edr_Node_group(node)->subtypeValue)
                   : nullptr;
    }
    static Edr_Node *form(Edr_Doc *doc, int n = 0)
    {
        return nth(doc, HtmlEl_Form, n);
    }
    static std::string text(FormWidget *w)
    {
        char16_t *t = nullptr;
        EXPECT_EQ(Form_ctlGetValue(w, &t), 0);
        std::string s = t ? S(t) : "(null)";
        Mem_free(t);
        return s;
    }
    static void setText(FormWidget *w, const char16_t *t)
    {
        EXPECT_EQ(Form_textSetText(w, Ustr_dup(t)), 0);
    }

    std::vector<Request> sent;
    std::vector<std::string> asked;
    int32_t answer = 1;
    std::function<void()> whileAsked; // runs while the file question is open
};

// ------------------------------------------------------------ requests

struct Case {
    const char *name;
    const char *html;
    Request want;
};

const Case kCases[] = {
    {"GET replaces the action's query",
     "<form action='http://example.com/cgi?old=1'><input name=q value='a b&c'>"
     "<input type=hidden name=h value=1></form>",
     {"http://example.com/cgi?q=a+b%26c&h=1", "", "", ""}},
    {"GET with nothing to send keeps the query",
     "<form action='http://example.com/cgi?old=1'><input value=x><input type=reset name=r></form>",
     {"http://example.com/cgi?old=1", "", "", ""}},
    {"urlencoded POST",
     "<form method=post action='http://example.com/p'><input name='a b' value='a b&c'>"
     "<input name=e value=''><textarea name=t>x~y*z</textarea></form>",
     {"http://example.com/p", "Content-Type: application/x-www-form-urlencoded\r\n",
      "a+b=a+b%26c&e=&t=x%7Ey*z", ""}},
    {"text/plain POST",
     "<form method=post enctype=text/plain action='http://example.com/p'>"
     "<input name=a value='1 2'><input type=password name=pw value=s></form>",
     {"http://example.com/p", "Content-Type: text/plain\r\n", "a=1 2\r\npw=s\r\n", ""}},
    {"GET ignores the encoding",
     "<form enctype=multipart/form-data action='http://example.com/g'><input name=a "
     "value=1></form>",
     {"http://example.com/g?a=1", "", "", ""}},
    {"nameless and disabled controls send nothing",
     "<form method=post action='http://example.com/p'><input value=nameless>"
     "<input name=off value=1 disabled><input type=checkbox name=c>"
     "<input type=checkbox name=k value=yes checked><input type=radio name=r value=1>"
     "<input type=radio name=r value=2 checked><input type=submit name=s value=Go>"
     "<input type=button name=b value=B></form>",
     {"http://example.com/p", "Content-Type: application/x-www-form-urlencoded\r\n", "k=yes&r=2",
      ""}},
    {"a select with two options selected",
     "<form method=post action='http://example.com/p'><select name=s multiple>"
     "<option value=1 selected>One<option>Two words<option selected>Three</select>"
     "<select name=t><option>first<option>second</select>"
     "<select name=u size=3><option>none</select></form>",
     {"http://example.com/p", "Content-Type: application/x-www-form-urlencoded\r\n",
      "s=1&s=Three&t=first", ""}},
    {"accept-charset UTF-8",
     "<form method=post accept-charset='iso-8859-2, utf-8' action='http://example.com/p'>"
     "<input name=n value='&eacute;&#x20AC;'></form>",
     {"http://example.com/p", "Content-Type: application/x-www-form-urlencoded; charset=UTF-8\r\n",
      "n=%C3%A9%E2%82%AC", ""}},
    {"accept-charset without UTF-8 keeps the document's",
     "<form method=post accept-charset='iso-8859-2 koi8-r' action='http://example.com/p'>"
     "<input name=n value='&eacute;'></form>",
     {"http://example.com/p", "Content-Type: application/x-www-form-urlencoded\r\n", "n=%E9", ""}},
};

TEST_F(SubmitTest, FormsSendExactlyTheirRequests)
{
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        sent.clear();
        run([&] {
            withForm(c.html, [&](Edr_Doc *doc) {
                ASSERT_NE(form(doc), nullptr);
                EXPECT_EQ(Form_submit(doc, form(doc), nullptr), 0);
            });
        });
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].url, c.want.url);
        EXPECT_EQ(sent[0].header, c.want.header);
        EXPECT_EQ(sent[0].body, c.want.body);
        EXPECT_EQ(sent[0].files, c.want.files);
    }
}

// The submit button that was activated is sent; the others are not.
TEST_F(SubmitTest, TheActivatedButtonIsSent)
{
    run([&] {
        withForm("<form action='http://example.com/g'><input type=submit name=a value=A>"
                 "<input type=submit name=b value=B><button name=c value=C>Press</button></form>",
                 [&](Edr_Doc *doc) {
                     Edr_Node *b = nth(doc, HtmlEl_Input, 1);
                     EXPECT_EQ(Form_submitWith(doc, form(doc), b), 0);
                     EXPECT_EQ(Form_submitWith(doc, form(doc), nth(doc, HtmlEl_Button)), 0);
                 });
    });
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].url, "http://example.com/g?b=B");
    EXPECT_EQ(sent[1].url, "http://example.com/g?c=C");
}

// Image buttons send the click position as name.x and name.y; "12" has no
// comma and sends 0 and 0; a nameless one sends x and y; without a
// position nothing.
TEST_F(SubmitTest, ImageButtonsSendThePosition)
{
    struct {
        const char *html;
        const char16_t *position;
        const char *url;
    } cases[] = {
        {"<input type=image name=map src=x.png>", u"3,17", "http://example.com/g?map.x=3&map.y=17"},
        {"<input type=image name=map src=x.png>", u"12", "http://example.com/g?map.x=0&map.y=0"},
        {"<input type=image src=x.png>", u"5,6", "http://example.com/g?x=5&y=6"},
        {"<input type=image name=map src=x.png>", nullptr, "http://example.com/g"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.html);
        sent.clear();
        run([&] {
            withForm(std::string("<form action='http://example.com/g'>") + c.html + "</form>",
                     [&](Edr_Doc *doc) {
                         FormSubmitter s{nth(doc, HtmlEl_Input), Form_eventActivate, c.position};
                         EXPECT_EQ(Form_submit(doc, form(doc), &s), 0);
                     });
        });
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].url, c.url);
    }
}

// A multipart body: the boundary from the clock, each field a part, the
// file part with its type and an insertion entry just before its last
// CR LF, and the closing delimiter.
TEST_F(SubmitTest, MultipartWithAFile)
{
    std::string boundary;
    run([&] {
        withForm(
            "<form method=post enctype=multipart/form-data action='http://example.com/up'>"
            "<input name=title value='My \"pic\"'><input type=file name=f><input type=file name=g>"
            "<input name=z value=last></form>",
            [&](Edr_Doc *doc) {
                FormFileData *d = Form_fileData(widget(nth(doc, HtmlEl_Input, 1)));
                ASSERT_NE(d, nullptr);
                setText(d->field, u"/home/u/pic.png");
                EXPECT_EQ(Form_submit(doc, form(doc), nullptr), 0);
            });
    });
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(asked, std::vector<std::string>{"/home/u/pic.png"});
    const std::string &h = sent[0].header;
    const std::string prefix = "Content-type: multipart/form-data; boundary=";
    ASSERT_EQ(h.compare(0, prefix.size(), prefix), 0) << h;
    boundary = h.substr(prefix.size(), 10);
    EXPECT_EQ(h, prefix + boundary + "\r\n");
    for (char ch : boundary)
        EXPECT_TRUE(ch >= '@' && ch <= 'S') << boundary;
    const std::string b = "--" + boundary + "\r\n";
    const std::string part1 =
        b + "Content-Disposition: form-data; name=\"title\"\r\n\r\nMy \"pic\"\r\n";
    const std::string part2 =
        b + "Content-Disposition: form-data; name=\"f\"; filename=\"/home/u/pic.png\"\r\n"
            "Content-Type: image/png\r\n\r\n\r\n";
    const std::string part3 = b + "Content-Disposition: form-data; name=\"g\"; filename=\"\"\r\n"
                                  "Content-Type: application/octet-stream\r\n\r\n\r\n";
    const std::string part4 = b + "Content-Disposition: form-data; name=\"z\"\r\n\r\nlast\r\n";
    EXPECT_EQ(sent[0].body, part1 + part2 + part3 + part4 + "--" + boundary + "--\r\n");
    // The file's bytes go before the CR LF that ends its part.
    EXPECT_EQ(sent[0].files,
              "/home/u/pic.png@" + std::to_string(part1.size() + part2.size() - 2) + ";");
}

// A file part beyond the first 64 KiB of the body keeps its whole offset.
TEST_F(SubmitTest, FileOffsetsBeyondSixteenBits)
{
    std::string big(70000, 'x');
    run([&] {
        withForm("<form method=post enctype=multipart/form-data action='http://example.com/up'>"
                 "<input type=hidden name=t><input type=file name=f></form>",
                 [&](Edr_Doc *doc) {
                     std::u16string text(big.begin(), big.end());
                     EXPECT_EQ(Form_ctlSetValue(widget(nth(doc, HtmlEl_Input)), text.c_str(),
                                                text.size()),
                               0);
                     setText(Form_fileData(widget(nth(doc, HtmlEl_Input, 1)))->field, u"b.bin");
                     EXPECT_EQ(Form_submit(doc, form(doc), nullptr), 0);
                 });
    });
    ASSERT_EQ(sent.size(), 1u);
    size_t at = sent[0].body.find("filename=\"b.bin\"");
    ASSERT_NE(at, std::string::npos);
    size_t end = sent[0].body.find("\r\n\r\n\r\n", at);
    ASSERT_NE(end, std::string::npos);
    EXPECT_GT(end, 65536u);
    EXPECT_EQ(sent[0].files, "b.bin@" + std::to_string(end + 4) + ";");
}

// The user may refuse to send a file: answer 2 leaves the control out,
// answer 0 ends the submission without sending anything.
TEST_F(SubmitTest, TheFileQuestionDecides)
{
    for (int32_t a : {2, 0}) {
        SCOPED_TRACE(a);
        sent.clear();
        asked.clear();
        answer = a;
        run([&] {
            withForm("<form method=post action='http://example.com/up'><input type=file name=f>"
                     "<input name=t value=1></form>",
                     [&](Edr_Doc *doc) {
                         setText(Form_fileData(widget(nth(doc, HtmlEl_Input)))->field, u"a.txt");
                         EXPECT_EQ(Form_submit(doc, form(doc), nullptr),
                                   a ? 0 : int(Res_formFileRefused));
                     });
        });
        EXPECT_EQ(asked.size(), 1u);
        if (a) {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].body, "t=1");
        } else {
            EXPECT_TRUE(sent.empty());
        }
    }
}

// While the file question is open the form may change (a writer takes the
// document's write lock meanwhile): the request is made from the form as it
// was when the submission began, never from a mix of the two.
TEST_F(SubmitTest, AFormChangedWhileTheFileQuestionWaitsSendsItsFirstSettings)
{
    run([&] {
        withForm("<form method=post enctype=multipart/form-data action='http://example.com/up'>"
                 "<input type=file name=f><input name=t value=1></form>",
                 [&](Edr_Doc *doc) {
                     setText(Form_fileData(widget(nth(doc, HtmlEl_Input)))->field, u"a.txt");
                     Url *other = Url_new(u"http://example.com/elsewhere");
                     whileAsked = [&] {
                         EXPECT_EQ(Form_setNodeAttributes(doc, form(doc), other, Form_methodGet,
                                                          Form_encText, nullptr, nullptr, 0),
                                   0);
                     };
                     EXPECT_EQ(Form_submit(doc, form(doc), nullptr), 0);
                     whileAsked = nullptr;
                     Url_free(other);
                 });
    });
    EXPECT_EQ(asked, std::vector<std::string>{"a.txt"});
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].url, "http://example.com/up");
    const std::string prefix = "Content-type: multipart/form-data; boundary=";
    ASSERT_EQ(sent[0].header.compare(0, prefix.size(), prefix), 0) << sent[0].header;
    const std::string boundary = sent[0].header.substr(prefix.size(), 10);
    const std::string b = "--" + boundary + "\r\n";
    const std::string file = b +
                             "Content-Disposition: form-data; name=\"f\"; filename=\"a.txt\"\r\n"
                             "Content-Type: text/plain\r\n\r\n\r\n";
    const std::string text = b + "Content-Disposition: form-data; name=\"t\"\r\n\r\n1\r\n";
    EXPECT_EQ(sent[0].body, file + text + "--" + boundary + "--\r\n");
    EXPECT_EQ(sent[0].files, "a.txt@" + std::to_string(file.size() - 2) + ";");
}

// The page may remove the form while the file question is open (a writer
// takes the write lock meanwhile), and the document then collects and frees
// its dead nodes. The submission holds the form node: it is not collected
// under the submission, which goes on from the form as it stood, and it is
// let go when the submission ends, sent or refused.
TEST_F(SubmitTest, AFormRemovedWhileTheFileQuestionWaitsIsHeldUntilTheSubmissionEnds)
{
    struct Case {
        int32_t answer;
        int result;
        size_t sent;
    } cases[] = {{2, 0, 1}, {0, Res_formFileRefused, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        sent.clear();
        asked.clear();
        answer = c.answer;
        run([&] {
            withForm("<form method=post action='http://example.com/up'><input type=file name=f>"
                     "<input name=t value=1></form>",
                     [&](Edr_Doc *doc) {
                         setText(Form_fileData(widget(nth(doc, HtmlEl_Input)))->field, u"a.txt");
                         Edr_Node *f = form(doc);
                         // Collects and frees the dead nodes, as the document's
                         // update pass does; true when f was among them. With
                         // keepForm a list holding f goes back unfreed instead,
                         // so that a submission left without its form reads no
                         // freed memory.
                         auto collect = [&](bool keepForm) {
                             Edr_Node *dead = nullptr;
                             EXPECT_EQ(Edr_Doc_collectDead(doc, &dead), 0);
                             bool found = false;
                             for (Edr_Node *n = dead; n; n = n->next)
                                 found = found || n == f;
                             if (found && keepForm)
                                 Edr_Doc_restoreDead(doc, dead);
                             else
                                 Edr_Doc_freeDead(doc, dead);
                             return found;
                         };
                         whileAsked = [&] {
                             // The tree holds no reference: the remover takes
                             // one, and the removal drops it.
                             EXPECT_EQ(Edr_Node_addRefLive(doc, f), 0);
                             EXPECT_EQ(Edr_Node_remove(doc, f), 0);
                             EXPECT_FALSE(collect(true)) << "the form went while it was submitted";
                         };
                         EXPECT_EQ(Form_submit(doc, f, nullptr), c.result);
                         whileAsked = nullptr;
                         EXPECT_TRUE(collect(false)) << "the form is still held";
                     });
        });
        EXPECT_EQ(asked, std::vector<std::string>{"a.txt"});
        ASSERT_EQ(sent.size(), c.sent);
        if (c.sent) {
            EXPECT_EQ(sent[0].url, "http://example.com/up");
            EXPECT_EQ(sent[0].body, "t=1");
        }
    }
}

// A multipart POST with nothing to send has an empty body and no closing
// delimiter; a double quote, carriage return or line feed in a name is
// escaped, so that no name can end its header line and add lines of its own.
TEST_F(SubmitTest, MultipartEdges)
{
    run([&] {
        withForm("<form method=post enctype=multipart/form-data action='http://example.com/up'>"
                 "<input type=checkbox name=c></form>"
                 "<form method=post enctype=multipart/form-data accept-charset=utf-8 "
                 "action='http://example.com/up'>"
                 "<input name='a\"b' value=v><input value=w></form>",
                 [&](Edr_Doc *doc) {
                     const std::u16string name = u"n\r\nContent-Type: text/html\r\n\nx";
                     EXPECT_EQ(Form_ctlSetName(widget(nth(doc, HtmlEl_Input, 2)), name.c_str(),
                                               name.size()),
                               0);
                     EXPECT_EQ(Form_submit(doc, form(doc, 0), nullptr), 0);
                     EXPECT_EQ(Form_submit(doc, form(doc, 1), nullptr), 0);
                 });
    });
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].body, "");
    EXPECT_EQ(sent[0].header.size(),
              std::string("Content-type: multipart/form-data; boundary=0123456789\r\n").size());
    std::string boundary = sent[1].header.substr(44, 10);
    EXPECT_EQ(sent[1].header,
              "Content-type: multipart/form-data; boundary=" + boundary + "; charset=UTF-8\r\n");
    EXPECT_EQ(sent[1].body,
              "--" + boundary +
                  "\r\nContent-Disposition: form-data; name=\"a%22b\"\r\n\r\nv\r\n--" + boundary +
                  "\r\nContent-Disposition: form-data; "
                  "name=\"n%0D%0AContent-Type: text/html%0D%0A%0Ax\"\r\n\r\nw\r\n--" +
                  boundary + "--\r\n");
}

// A boundary that occurs in a value being sent is replaced by another.
TEST_F(SubmitTest, TheBoundaryNeverOccursInTheData)
{
    run([&] {
        withForm("<form method=post enctype=multipart/form-data action='http://example.com/up'>"
                 "<input name=a value=x></form>",
                 [&](Edr_Doc *doc) {
                     // The clock's boundary for this second, and the next few.
                     std::u16string values;
                     for (int64_t d = 0; d < 3; d++) {
                         uint64_t s = uint64_t(Date_now(nullptr) + d);
                         for (int i = 0; i < 10; i++, s /= 20)
                             values += char16_t('@' + s % 20);
                         values += u' ';
                     }
                     EXPECT_EQ(Form_ctlSetValue(widget(nth(doc, HtmlEl_Input)), values.c_str(),
                                                values.size()),
                               0);
                     EXPECT_EQ(Form_submit(doc, form(doc), nullptr), 0);
                 });
    });
    ASSERT_EQ(sent.size(), 1u);
    std::string boundary = sent[0].header.substr(44, 10);
    for (char ch : boundary)
        EXPECT_TRUE(ch >= '@' && ch <= 'S') << boundary;
    std::string body = sent[0].body;
    // The boundary shows only in its delimiter lines.
    size_t count = 0;
    for (size_t at = body.find(boundary); at != std::string::npos; at = body.find(boundary, at + 1))
        count++;
    EXPECT_EQ(count, 2u) << body;
}

// A long charset name is not cut from the header.
TEST_F(SubmitTest, TheHeaderHoldsALongCharsetName)
{
    run([&] {
        withForm(
            "<meta charset=iso-8859-1><form method=post enctype=multipart/form-data "
            "accept-charset=utf-8 action='http://example.com/up'><input name=a value=1></form>",
            [&](Edr_Doc *doc) {
                // The document's charset differs from the form's.
                EXPECT_EQ(Form_submit(doc, form(doc), nullptr), 0);
            });
    });
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header.substr(54), "; charset=UTF-8\r\n");
}

// Dropping an option's control (the document model's teardown of the
// node's value) takes the option out of its list box; dropping it again,
// or dropping a control that is no option, changes nothing.
TEST_F(SubmitTest, DroppingAnOptionTakesItOutOfItsList)
{
    run([&] {
        withForm("<form action='http://example.com/g'><select name=s><option>a<option>b"
                 "<option>c</select><input name=t></form>",
                 [&](Edr_Doc *doc) {
                     FormWidget *list = widget(nth(doc, HtmlEl_Select));
                     ASSERT_NE(list, nullptr);
                     Edr_Node *second = nth(doc, HtmlEl_Option, 1);
                     FormWidget *option = widget(second);
                     uint16_t n = 0;
                     ASSERT_EQ(Form_listGetCount(list, &n), 0);
                     EXPECT_EQ(n, 3);
                     Form_dropControl(doc, second);
                     ASSERT_EQ(Form_listGetCount(list, &n), 0);
                     EXPECT_EQ(n, 2);
                     EXPECT_EQ(Form_Widget_getParent(option), nullptr);
                     Form_dropControl(doc, second);
                     Form_dropControl(doc, nth(doc, HtmlEl_Input));
                     ASSERT_EQ(Form_listGetCount(list, &n), 0);
                     EXPECT_EQ(n, 2);
                 });
    });
}

// ---------------------------------------------------------------- reset

TEST_F(SubmitTest, ResetGivesBackTheDefaults)
{
    run([&] {
        withForm("<form action='http://example.com/g'><input name=t value=start>"
                 "<input type=checkbox name=c checked><input type=checkbox name=d>"
                 "<input type=radio name=r value=1 checked><input type=radio name=r value=2>"
                 "<select name=s><option>a<option selected>b<option>c</select>"
                 "<textarea name=ta>first\nlines</textarea><input type=reset></form>",
                 [&](Edr_Doc *doc) {
                     FormWidget *t = widget(nth(doc, HtmlEl_Input, 0));
                     FormWidget *c = widget(nth(doc, HtmlEl_Input, 1));
                     FormWidget *d = widget(nth(doc, HtmlEl_Input, 2));
                     FormWidget *r2 = widget(nth(doc, HtmlEl_Input, 4));
                     FormWidget *s = widget(nth(doc, HtmlEl_Select));
                     FormWidget *ta = widget(nth(doc, HtmlEl_Textarea));
                     setText(t, u"typed");
                     setText(ta, u"other");
                     EXPECT_EQ(Form_ctlSetChecked(c, 0), 0);
                     EXPECT_EQ(Form_ctlSetChecked(d, 1), 0);
                     EXPECT_EQ(Form_ctlSetChecked(r2, 1), 0);
                     EXPECT_EQ(Form_radioRule(doc, nth(doc, HtmlEl_Input, 4)), 0);
                     FormWidget *options[3];
                     for (uint32_t i = 0; i < 3; i++)
                         options[i] = widget(nth(doc, HtmlEl_Option, int(i)));
                     EXPECT_EQ(Form_ctlSetChecked(options[1], 0), 0);
                     EXPECT_EQ(Form_ctlSetChecked(options[2], 1), 0);
                     EXPECT_EQ(Form_submit(doc, form(doc), nullptr), 0);
                     // The reset button's activation resets the form.
                     int handled = 0;
                     FormControlEvent e{nth(doc, HtmlEl_Input, 5), Form_eventActivate, nullptr};
                     EXPECT_EQ(Form_controlEvent(doc, &e, &handled), 0);
                     EXPECT_EQ(handled, 1);
                     EXPECT_EQ(text(t), "start");
                     EXPECT_EQ(text(ta), "first\r\nlines");
                     EXPECT_EQ(Form_submit(doc, form(doc), nullptr), 0);
                     (void)s;
                 });
    });
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].url, "http://example.com/g?t=typed&d=on&r=2&s=c&ta=other");
    EXPECT_EQ(sent[1].url, "http://example.com/g?t=start&c=on&r=1&s=b&ta=first%0D%0Alines");
}

// A text area's text is its source text with its line breaks as CR LF, a
// break right after the start tag dropped and its references decoded.
TEST_F(SubmitTest, TextAreaTextFromItsSource)
{
    const struct {
        const char *source, *text;
    } cases[] = {
        {"a\nb", "a\r\nb"},
        {"a\r\nb\rc", "a\r\nb\r\nc"},
        {"\nfirst", "first"},
        {"\r\nfirst", "first"},
        {"\rfirst", "first"},
        {"\n\nsecond", "\r\nsecond"},
        {"x&lt;y&amp;&#10;z", "x<y&\nz"},
        {"", ""},
    };
    run([&] {
        for (const auto &c : cases)
            withForm(std::string("<form><textarea name=t>") + c.source + "</textarea></form>",
                     [&](Edr_Doc *doc) {
                         FormWidget *ta = widget(nth(doc, HtmlEl_Textarea));
                         ASSERT_NE(ta, nullptr) << c.source;
                         EXPECT_EQ(text(ta), c.text) << c.source;
                     });
    });
}

// Checking a radio button unchecks the others of its name in its form,
// and only those.
TEST_F(SubmitTest, TheRadioRule)
{
    run([&] {
        withForm(
            "<form action='http://example.com/g'><input type=radio name=r value=1 checked>"
            "<input type=radio name=r value=2 checked><input type=radio name=q value=3 checked>"
            "</form><form><input type=radio name=r value=4 checked></form>",
            [&](Edr_Doc *doc) {
                // The later checked one won while loading.
                int on[4];
                for (int i = 0; i < 4; i++)
                    Form_ctlIsChecked(widget(nth(doc, HtmlEl_Input, i)), &on[i]);
                EXPECT_EQ(on[0], 0);
                EXPECT_EQ(on[1], 1);
                EXPECT_EQ(on[2], 1);
                EXPECT_EQ(on[3], 1);
                EXPECT_EQ(Form_ctlSetChecked(widget(nth(doc, HtmlEl_Input, 0)), 1), 0);
                int handled = 0;
                FormControlEvent e{nth(doc, HtmlEl_Input, 0), Form_eventChange, nullptr};
                EXPECT_EQ(Form_controlEvent(doc, &e, &handled), 0);
                EXPECT_EQ(handled, 1);
                for (int i = 0; i < 4; i++)
                    Form_ctlIsChecked(widget(nth(doc, HtmlEl_Input, i)), &on[i]);
                EXPECT_EQ(on[0], 1);
                EXPECT_EQ(on[1], 0);
                EXPECT_EQ(on[2], 1);
                EXPECT_EQ(on[3], 1);
                EXPECT_EQ(Form_submit(doc, form(doc), nullptr), 0);
            });
    });
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].url, "http://example.com/g?r=1&q=3");
}

// The radio rule sets the other checked radios of the name unchecked, and
// leaves alone those that are not: no change of theirs reaches the document
// (a page of n checked radios would otherwise post some n * n changes
// while it loads, and run out of memory with a few thousand).
TEST_F(SubmitTest, TheRadioRuleTouchesOnlyTheCheckedRadios)
{
    run([&] {
        withForm("<form action='http://example.com/g'><input type=radio name=r value=1>"
                 "<input type=radio name=r value=2 checked><input type=radio name=r value=3>"
                 "<input type=radio name=r value=4></form>",
                 [&](Edr_Doc *doc) {
                     ASSERT_NE(doc->events, nullptr);
                     Edr_Node *radios[4];
                     for (int i = 0; i < 4; i++) {
                         radios[i] = nth(doc, HtmlEl_Input, i);
                         ASSERT_NE(widget(radios[i]), nullptr);
                         // As once laid out: its changes reach the document.
                         widget(radios[i])->flags |= FormWidget_sized;
                     }
                     ASSERT_EQ(Form_ctlSetChecked(widget(radios[3]), 1), 0);
                     // A posted change holds its node. The first rule
                     // unchecks the second radio only: the others were
                     // never checked and keep the state they were made
                     // with; the same rule again finds nothing to change.
                     const struct {
                         uint32_t posted[4];
                     } runs[] = {{{0, 1, 0, 0}}, {{0, 0, 0, 0}}};
                     for (const auto &run : runs) {
                         uint32_t refs[4];
                         for (int i = 0; i < 4; i++)
                             refs[i] = Edr_Node_refCount(radios[i]);
                         EXPECT_EQ(Form_radioRule(doc, radios[3]), 0);
                         for (int i = 0; i < 4; i++) {
                             int on = -1;
                             Form_ctlIsChecked(widget(radios[i]), &on);
                             EXPECT_EQ(on, i == 3 ? 1 : 0) << i;
                             EXPECT_EQ(Edr_Node_refCount(radios[i]), refs[i] + run.posted[i]) << i;
                         }
                     }
                     for (int i = 0; i < 3; i++) {
                         AppMsg_drain(doc->events);
                         AppMsg_drain(ctx()->eventProc);
                     }
                 });
    });
}

// Two groups of radios and one the page adds to the form after loading:
// checking a radio of one group unchecks the checked one of that group and
// changes nothing else, neither the untouched radios of its own group nor
// those of the other group; the state of each stays as the page left it.
TEST_F(SubmitTest, TheRadioRuleLeavesUntouchedRadiosAlone)
{
    run([&] {
        withForm("<form action='http://example.com/g'><input type=radio name=a value=1 checked>"
                 "<input type=radio name=a value=2><input type=radio name=b value=3>"
                 "<input type=radio name=b value=4 checked></form>"
                 "<input type=radio name=a value=5>",
                 [&](Edr_Doc *doc) {
                     ASSERT_NE(doc->events, nullptr);
                     constexpr int n = 5;
                     Edr_Node *radios[n];
                     for (int i = 0; i < n; i++) {
                         radios[i] = nth(doc, HtmlEl_Input, i);
                         ASSERT_NE(widget(radios[i]), nullptr);
                         widget(radios[i])->flags |= FormWidget_sized;
                     }
                     // The page places the last radio in the form.
                     ASSERT_EQ(Form_addControl(doc, form(doc), radios[4]), 0);
                     ASSERT_EQ(Form_ctlSetChecked(widget(radios[1]), 1), 0);
                     uint32_t refs[n], states[n];
                     for (int i = 0; i < n; i++) {
                         refs[i] = Edr_Node_refCount(radios[i]);
                         states[i] = Skin_getValue(widget(radios[i]));
                     }
                     int handled = 0;
                     FormControlEvent e{radios[1], Form_eventChange, nullptr};
                     ASSERT_EQ(Form_controlEvent(doc, &e, &handled), 0);
                     EXPECT_EQ(handled, 1);
                     const int on[n] = {0, 1, 0, 1, 0};
                     const uint32_t posted[n] = {1, 0, 0, 0, 0};
                     for (int i = 0; i < n; i++) {
                         int checked = -1;
                         Form_ctlIsChecked(widget(radios[i]), &checked);
                         EXPECT_EQ(checked, on[i]) << i;
                         EXPECT_EQ(Edr_Node_refCount(radios[i]), refs[i] + posted[i]) << i;
                         if (i != 0) {
                             EXPECT_EQ(Skin_getValue(widget(radios[i])), states[i]) << i;
                         }
                     }
                     for (int i = 0; i < 3; i++) {
                         AppMsg_drain(doc->events);
                         AppMsg_drain(ctx()->eventProc);
                     }
                 });
    });
}

// A form whose controls lie 200,000 elements deep: the controls are
// collected (for the radio rule as the page loads, and for submission)
// without running out of stack.
TEST_F(SubmitTest, ControlsNestedDeepInAFormAreCollected)
{
    constexpr int depth = 200000;
    std::string html = "<form action='http://example.com/g'>";
    for (int i = 0; i < depth; i++)
        html += "<div>";
    html += "<input type=radio name=r value=1 checked><input type=radio name=r value=2 checked>";
    for (int i = 0; i < depth; i++)
        html += "</div>";
    html += "</form>";
    run([&] {
        withForm(html, [&](Edr_Doc *doc) {
            // The inputs in document order, found without a call per level.
            std::vector<Edr_Node *> inputs;
            Edr_Node *top = Edr_Doc_root(doc);
            for (Edr_Node *c = top; c;) {
                if (Edr_Node_type(c) == Edr_NodeType_group &&
                    Edr_Node_group(c)->element == HtmlEl_Input)
                    inputs.push_back(c);
                if (Edr_Node *child = Edr_Node_firstChild(c)) {
                    c = child;
                    continue;
                }
                while (c && c != top && !Edr_Node_nextSibling(c))
                    c = Edr_Node_parent(c);
                c = c && c != top ? Edr_Node_nextSibling(c) : nullptr;
            }
            ASSERT_EQ(inputs.size(), 2u);
            // The later checked radio won while loading.
            int on[2] = {-1, -1};
            for (int i = 0; i < 2; i++)
                Form_ctlIsChecked(widget(inputs[i]), &on[i]);
            EXPECT_EQ(on[0], 0);
            EXPECT_EQ(on[1], 1);
            FormNodeList all{};
            ASSERT_EQ(Form_collectControls(doc, Form_recordOf(form(doc)), 0, nullptr, &all), 0);
            ASSERT_EQ(all.count, 2u);
            EXPECT_EQ(all.nodes[0], inputs[0]);
            EXPECT_EQ(all.nodes[1], inputs[1]);
            Form_nodeListFree(doc, &all);
            EXPECT_EQ(Form_submit(doc, form(doc), nullptr), 0);
        });
    });
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].url, "http://example.com/g?r=2");
}

// Enter in a text field: a form with one text field and no submit button
// submits; with two text fields it does not; one submit button is pressed
// (its events are posted); one image button submits.
TEST_F(SubmitTest, TheEnterRules)
{
    struct {
        const char *html;
        size_t sends;
    } cases[] = {
        {"<input name=a value=1>", 1},
        {"<input name=a value=1><input name=b value=2>", 0},
        {"<input name=a value=1><input name=b value=2><input type=image name=i src=x.png>", 1},
        {"<input name=a value=1><input type=submit name=s><input type=submit name=t>", 1},
        {"<input name=a value=1><input name=b><input type=submit name=s><input type=submit name=t>",
         0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.html);
        sent.clear();
        run([&] {
            withForm(std::string("<form action='http://example.com/g'>") + c.html + "</form>",
                     [&](Edr_Doc *doc) {
                         int handled = 0;
                         FormControlEvent e{nth(doc, HtmlEl_Input), Form_eventActivate, nullptr};
                         EXPECT_EQ(Form_controlEvent(doc, &e, &handled), 0);
                         EXPECT_EQ(handled, 1);
                     });
        });
        EXPECT_EQ(sent.size(), c.sends);
        if (c.sends) {
            EXPECT_EQ(sent[0].url.substr(0, 22), "http://example.com/g?a");
        }
    }
}

// A relative action goes to the address resolved against the document's
// URL; when memory runs out on the way, either the submission fails or what
// is sent is still the resolved address, never the action as it stands.
TEST_F(SubmitTest, ARelativeActionIsSentResolvedOrNotAtAll)
{
    int failures = 0, submitted = 0;
    run([&] {
        withForm("<form action='g'><input name=a value=1></form>", [&](Edr_Doc *doc) {
            Url *page = Url_new(u"http://example.com/dir/page.html");
            ASSERT_NE(page, nullptr);
            ASSERT_EQ(Edr_Doc_setUrl(doc, page), 0);
            Url_free(page);
            // Each allocation of the submission fails in turn, until one
            // runs without reaching the failing allocation.
            for (uint64_t failAt = 1; failAt <= 400; failAt++) {
                Mem_failAfter(failAt);
                int err = Form_submit(doc, form(doc), nullptr);
                bool reached = Mem_failPending() == 0;
                Mem_failAfter(0);
                (err ? failures : submitted)++;
                if (!reached)
                    break;
            }
        });
    });
    EXPECT_GT(failures, 1);
    EXPECT_EQ(sent.size(), size_t(submitted));
    for (const Request &r : sent)
        EXPECT_EQ(r.url, "http://example.com/dir/g?a=1");
}

// One submit button and Enter: the button is pressed as by the pointer,
// the events going to its node.
TEST_F(SubmitTest, EnterPressesTheOneSubmitButton)
{
    run([&] {
        withForm("<form action='http://example.com/g'><input name=a value=1><input name=b value=2>"
                 "<input type=submit name=s value=S></form>",
                 [&](Edr_Doc *doc) {
                     int handled = 0;
                     FormControlEvent e{nth(doc, HtmlEl_Input), Form_eventActivate, nullptr};
                     EXPECT_EQ(Form_controlEvent(doc, &e, &handled), 0);
                     EXPECT_EQ(handled, 1);
                 });
    });
    // Nothing is sent at once: the press comes back as node events.
    EXPECT_TRUE(sent.empty());
}

// A control outside the form's element joins it as an associated control:
// it is sent after the form's own controls, finds its form, and leaves
// again when removed.
TEST_F(SubmitTest, AssociatedControls)
{
    run([&] {
        withForm("<input name=before value=0><form action='http://example.com/g'><input name=in "
                 "value=1></form>"
                 "<input name=out value=2>",
                 [&](Edr_Doc *doc) {
                     Edr_Node *out = nth(doc, HtmlEl_Input, 2);
                     Edr_Node *before = nth(doc, HtmlEl_Input, 0);
                     EXPECT_EQ(Form_addControl(doc, form(doc), out), 0);
                     EXPECT_EQ(Form_addControl(doc, form(doc), before), 0);
                     Edr_Node *owner = nullptr;
                     ASSERT_EQ(Form_ofControl(doc, out, &owner), 0);
                     EXPECT_EQ(owner, form(doc));
                     Edr_Node_release(doc, owner);
                     EXPECT_EQ(Form_submit(doc, form(doc), nullptr), 0);
                     EXPECT_EQ(Form_removeControl(doc, out), 0);
                     ASSERT_EQ(Form_ofControl(doc, out, &owner), 0);
                     EXPECT_EQ(owner, nullptr);
                     EXPECT_EQ(Form_submit(doc, form(doc), nullptr), 0);
                     // A freed slot is taken again first.
                     EXPECT_EQ(Form_addControl(doc, form(doc), out), 0);
                     Edr_Doc_readLock(doc);
                     FormRecord *r = Form_recordOf(form(doc));
                     EXPECT_EQ(r->count, 2u);
                     EXPECT_EQ(r->controls[0], out);
                     Edr_Doc_readUnlock(doc);
                 });
    });
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].url, "http://example.com/g?in=1&out=2&before=0");
    EXPECT_EQ(sent[1].url, "http://example.com/g?in=1&before=0");
}

// A form with thousands of controls: placing associated controls reuses
// freed slots without scanning the array, and collecting keeps each control
// once with n log n comparisons, not one pass over the list per control.
// The request is the same: the form's own controls in document order, then
// the associated ones in array order, each once.
// A multiple select with thousands of options, every other one selected:
// sending it walks the options once, not once per selected option, and
// sends the selected ones in order.
TEST_F(SubmitTest, AListOfThousandsOfSelectedOptionsIsWalkedOnce)
{
    const uint32_t n = 3000;
    std::string html = "<form action='http://example.com/g'><select name=s multiple>";
    std::string want = "http://example.com/g?";
    for (uint32_t i = 0; i < n; i++) {
        html += "<option value=" + std::to_string(i) + (i % 2 ? ">" : " selected>");
        if (i % 2 == 0)
            want += std::string(i ? "&" : "") + "s=" + std::to_string(i);
    }
    html += "</select></form>";
    run([&] {
        withForm(html, [&](Edr_Doc *doc) {
            FormWidget *list = widget(nth(doc, HtmlEl_Select));
            ASSERT_NE(list, nullptr);
            FormListData *d = Form_listData(list);
            ASSERT_NE(d, nullptr);
            d->walkSteps = 0;
            EXPECT_EQ(Form_submit(doc, form(doc), nullptr), 0);
            // The options and the scroll bar, once or twice over; a walk
            // from the start for each selected option would take n * n / 4.
            EXPECT_LE(d->walkSteps, uint64_t(2 * (n + 1)));
        });
    });
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].url, want);
}

TEST_F(SubmitTest, ThousandsOfControlsAreCollectedInNLogNSteps)
{
    const uint32_t n = 3000;
    std::string html = "<form action='http://example.com/g'>";
    std::string want = "http://example.com/g?";
    for (uint32_t i = 0; i < n; i++) {
        html += "<input type=radio name=r" + std::to_string(i) + " value=" + std::to_string(i) +
                (i % 1000 == 0 ? " checked>" : ">");
        if (i % 1000 == 0)
            want += "r" + std::to_string(i) + "=" + std::to_string(i) + "&";
    }
    html += "</form>";
    for (uint32_t i = 0; i < n; i++)
        html += "<input name=o" + std::to_string(i) + " value=" + std::to_string(i) + ">";
    for (uint32_t i = 0; i < n; i++)
        want += "o" + std::to_string(i) + "=" + std::to_string(i) + (i + 1 < n ? "&" : "");
    run([&] {
        withForm(html, [&](Edr_Doc *doc) {
            Edr_Node *f = form(doc);
            Edr_Doc_readLock(doc);
            FormRecord *r = Form_recordOf(f);
            Edr_Doc_readUnlock(doc);
            ASSERT_NE(r, nullptr);
            // The radios lie inside the form element: the walk finds them,
            // and none of them takes a slot.
            EXPECT_EQ(r->count, 0u);
            for (uint32_t i = 0; i < n; i++)
                ASSERT_EQ(Form_addControl(doc, f, nth(doc, HtmlEl_Input, int(n + i))), 0);
            // A control placed twice is sent once, at its first slot.
            ASSERT_EQ(Form_addControl(doc, f, nth(doc, HtmlEl_Input, int(n + 5))), 0);
            EXPECT_EQ(r->count, n + 1);
            EXPECT_EQ(r->slotSteps, 0u);
            // Three freed slots are taken again, lowest first, in one pass.
            const int freed[] = {10, 2000, 20};
            for (int i : freed)
                ASSERT_EQ(Form_removeControl(doc, nth(doc, HtmlEl_Input, int(n) + i)), 0);
            for (int i : {20, 10, 2000})
                ASSERT_EQ(Form_addControl(doc, f, nth(doc, HtmlEl_Input, int(n) + i)), 0);
            EXPECT_EQ(r->count, n + 1);
            EXPECT_EQ(r->controls[10], nth(doc, HtmlEl_Input, int(n) + 20));
            EXPECT_EQ(r->controls[20], nth(doc, HtmlEl_Input, int(n) + 10));
            EXPECT_EQ(r->controls[2000], nth(doc, HtmlEl_Input, int(n) + 2000));
            EXPECT_LE(r->slotSteps, 2001u);
            // Put back in their own order for the request below.
            for (int i : {20, 10})
                ASSERT_EQ(Form_removeControl(doc, nth(doc, HtmlEl_Input, int(n) + i)), 0);
            for (int i : {10, 20})
                ASSERT_EQ(Form_addControl(doc, f, nth(doc, HtmlEl_Input, int(n) + i)), 0);

            FormNodeList all{};
            ASSERT_EQ(Form_collectControls(doc, r, 0, nullptr, &all), 0);
            EXPECT_EQ(all.count, 2 * n);
            // About 2n log2 n for the sorts and the look-ups; one pass over
            // the list per associated control would take n * n.
            const uint64_t bound = 8ull * 2 * n * 13;
            EXPECT_LE(all.steps, bound);
            Form_nodeListFree(doc, &all);
            EXPECT_EQ(Form_submit(doc, f, nullptr), 0);
        });
    });
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].url, want);
}

// Controls and forms of a document: records, attributes and targets.
TEST_F(SubmitTest, FormAttributesAndTargets)
{
    run([&] {
        withForm("<form method=POST enctype=TEXT/PLAIN accept-charset=utf-8 target=side "
                 "action='http://example.com/a'></form><p>",
                 [&](Edr_Doc *doc) {
                     Url *action = nullptr;
                     uint32_t method = 0, encoding = 0;
                     char16_t *accept = nullptr, *second = nullptr, *target = nullptr;
                     ASSERT_EQ(Form_getAttributes(doc, form(doc), &action, &method, &encoding,
                                                  &accept, &second),
                               0);
                     char *a = Url_toUtf8(action, UrlPart_all);
                     EXPECT_STREQ(a, "http://example.com/a");
                     Mem_free(a);
                     Url_free(action);
                     EXPECT_EQ(method, 2u);
                     EXPECT_EQ(encoding, 3u);
                     EXPECT_EQ(S(accept), "utf-8");
                     EXPECT_EQ(second, nullptr);
                     Mem_free(accept);
                     ASSERT_EQ(Form_getTarget(doc, form(doc), &target), 0);
                     EXPECT_EQ(S(target), "side");
                     Mem_free(target);
                     EXPECT_EQ(Form_getFlag(doc, form(doc)), 1u);
                     EXPECT_EQ(Form_getAttributes(doc, nth(doc, HtmlEl_P), nullptr, nullptr,
                                                  nullptr, nullptr, nullptr),
                               int(Res_formNoRecordQuery));
                     EXPECT_EQ(doc->currentForm, nullptr);
                     // Without a node the setter takes the current form.
                     EXPECT_EQ(
                         Form_setNodeAttributes(doc, nullptr, nullptr, 0, 0, u"latin1", nullptr, 0),
                         int(Res_formNoRecord));
                     doc->currentForm = Form_recordOf(form(doc));
                     ASSERT_EQ(
                         Form_setNodeAttributes(doc, nullptr, nullptr, 0, 0, u"latin1", u"two", 7),
                         0);
                     doc->currentForm = nullptr;
                     ASSERT_EQ(Form_getAttributes(doc, form(doc), nullptr, &method, &encoding,
                                                  &accept, &second),
                               0);
                     EXPECT_EQ(method, 2u) << "zero arguments leave their fields";
                     EXPECT_EQ(S(accept), "latin1");
                     EXPECT_EQ(S(second), "two");
                     Mem_free(accept);
                     Mem_free(second);
                     EXPECT_EQ(Form_getFlag(doc, form(doc)), 7u);
                     // Out of memory part-way: no copy is handed out.
                     for (uint64_t n = 1;; n++) {
                         Url *a = nullptr;
                         char16_t *c = nullptr, *t = nullptr;
                         Mem_failAfter(n);
                         int r = Form_getAttributes(doc, form(doc), &a, nullptr, nullptr, &c, &t);
                         Mem_failAfter(0);
                         if (r == 0) {
                             EXPECT_NE(a, nullptr);
                             EXPECT_EQ(S(c), "latin1");
                             EXPECT_EQ(S(t), "two");
                             Url_free(a);
                             Mem_free(c);
                             Mem_free(t);
                             break;
                         }
                         EXPECT_EQ(r, int(Res_noMemory)) << n;
                         EXPECT_EQ(a, nullptr) << n;
                         EXPECT_EQ(c, nullptr) << n;
                         EXPECT_EQ(t, nullptr) << n;
                         Url_free(a);
                         Mem_free(c);
                         Mem_free(t);
                     }
                 });
    });
}

} // namespace
