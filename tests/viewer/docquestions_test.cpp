// The questions a document puts to its user on the running application:
// the dialog codes and kinds, a login answered and cancelled, a text
// question, a URL question about the shown document, a dialog the host
// does not show, the direct notices, and the password of an encrypted PDF
// asked through the host until it is right.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/context/context.h"
#include "core/mem/mem.h"
#include "core/text/cstr.h"
#include "core/text/ustr.h"
#include "document/edr/userreq.h"
#include "platform/url/url.h"
#include "tests/platform/app_fixture.h"
#include "viewer/docquestions.h"
#include "viewer/hostquery.h"

namespace {

class DocQuestionsTest : public AppFixture {
  protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        Headless_setRequestHook(host, hook, this);
    }
    static void hook(void *arg, int32_t code, void *record)
    {
        auto *t = static_cast<DocQuestionsTest *>(arg);
        AppFixture::onRequest(arg, code, record);
        if (code >= Fv_requestDirect1 && code <= Fv_requestDirect6 && record) {
            const auto *r = static_cast<const FvDirectReport *>(record);
            t->direct.push_back({code, r->subKind, r->value});
        }
    }
    FvViewer *viewer()
    {
        return Fv_fromApp(inst);
    }
    struct Direct {
        int32_t code, subKind, value;
    };
    std::vector<Direct> direct;

    // What the request's accept or cancel routine saw.
    struct Done {
        int calls = 0;
        int accepted = -1;
    };
    static void onDone(Edr_UserRequest *, int accepted, void *argument)
    {
        Done *d = static_cast<Done *>(argument);
        d->calls++;
        d->accepted = accepted;
    }
    // A request of the kind and sub-kind with texts, posted to the
    // application's event processor; the caller keeps one reference.
    Edr_UserRequest *post(int32_t kind, int32_t subKind, std::vector<const char *> texts,
                          Done *done, int32_t word = 0)
    {
        Edr_UserRequest *r = nullptr;
        onAppThread([&] {
            ASSERT_EQ(Edr_UserRequest_create(&r), 0);
            r->subKind = subKind;
            r->words[0] = word;
            for (size_t i = 0; i < texts.size(); i++)
                r->texts[i] = Cstr_dup(texts[i]);
            r->done = onDone;
            r->doneArgument = done;
            ASSERT_EQ(Edr_UserRequest_post(viewer()->context->eventProc, kind, r), 0);
        });
        return r;
    }
    // Drives the engine until the host holds a query; it is taken.
    HostQuery *takeQuery()
    {
        if (!drive([&] { return Headless_heldQueryCount(host) > 0; }))
            return nullptr;
        return Headless_takeQuery(host, 0);
    }
    void release(Edr_UserRequest *r)
    {
        onAppThread([&] { Edr_UserRequest_release(r); });
    }
};

// A sub-kind below 0 is no dialog of either sort: a login's kind would be
// read before the start of its table.
TEST(DocQuestionCodes, DialogCodesAndStatuses)
{
    struct Case {
        int32_t eventKind, subKind, value, code;
    } cases[] = {
        {2, 0, 0, 0x10005}, {3, 0, 0, 0x10006}, {3, 1, 0, 0x10007}, {3, 2, 0, 0x10009},
        {3, 3, 0, 0x1000a}, {3, 4, 1, 0x1000c}, {3, 4, 0, 0x1000b}, {3, 5, 0, 0x10003},
        {3, 5, 1, 0x10004}, {3, 5, 7, 0x10005}, {3, 6, 0, 0x1000f}, {3, 7, 0, 0},
        {8, 0, 0, 0x10001}, {8, 3, 0, 0x10001}, {8, 4, 0, 0x10008}, {8, 7, 0, 0x10008},
        {8, 8, 0, 0},       {4, 1, 0, 0},       {8, -1, 0, 0},      {8, INT32_MIN, 0, 0},
        {3, -1, 0, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Fv_dialogCode(c.eventKind, c.subKind, c.value), c.code)
            << c.eventKind << "/" << c.subKind << "/" << c.value;
    EXPECT_EQ(Fv_directStatus(0), 0);
    EXPECT_EQ(Fv_directStatus(1), 0x10000);
    EXPECT_EQ(Fv_directStatus(14), 0x1000d);
    EXPECT_EQ(Fv_directStatus(15), 0);
    EXPECT_EQ(Fv_directRequestCode(1), 0x1001b);
    EXPECT_EQ(Fv_directRequestCode(7), 0);
}

// A login shows the user name and password to start from with the kind of
// its sub-kind; accepted, the answers reach the request as 8-bit and
// 16-bit text before its accept routine runs; cancelled, the request keeps
// no answer and its cancel routine runs.
TEST_F(DocQuestionsTest, ALoginIsAskedAndAnswered)
{
    ASSERT_EQ(start(), 1);
    Headless_setQueryMode(host, HeadlessQuery_hold, 0, 0);
    Done done;
    Edr_UserRequest *r = post(EventProc_kindLogin, 1, {"ann", "old"}, &done);
    HostQuery *q = takeQuery();
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->kind, HostQuery_dialog);
    EXPECT_EQ(q->code, 0x10001);
    auto *d = static_cast<HostDialog *>(q->data);
    EXPECT_EQ(d->kind, 0x10002);
    EXPECT_STREQ(d->texts[0], "ann");
    EXPECT_STREQ(d->texts[1], "old");
    char user[] = "bob", password[] = "s\xc3\xa9same";
    d->answers[0] = user;
    d->answers[1] = password;
    Headless_answerQuery(host, q, HostQuery_yes);
    ASSERT_TRUE(drive([&] { return done.calls > 0; }));
    EXPECT_EQ(done.accepted, 1);
    onAppThread([&] {
        EXPECT_EQ(r->status, Edr_UserRequest_accepted);
        EXPECT_STREQ(r->answers[0], "bob");
        EXPECT_EQ(Ustr_cmp(r->user, u"bob"), 0);
        EXPECT_EQ(Ustr_cmp(r->password, u"s\u00e9same"), 0);
    });
    release(r);

    Done cancelled;
    r = post(EventProc_kindLogin, 2, {"ann"}, &cancelled);
    q = takeQuery();
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(static_cast<HostDialog *>(q->data)->kind, 0x10000);
    static_cast<HostDialog *>(q->data)->answers[0] = user;
    Headless_answerQuery(host, q, HostQuery_no);
    ASSERT_TRUE(drive([&] { return cancelled.calls > 0; }));
    EXPECT_EQ(cancelled.accepted, 0);
    onAppThread([&] {
        EXPECT_EQ(r->status, Edr_UserRequest_cancelled);
        EXPECT_EQ(r->answers[0], nullptr);
        EXPECT_EQ(r->user, nullptr);
    });
    release(r);
}

// Questions: a text question marks itself answered only when accepted; a
// URL question names the shown document with kind 0x10000 and another
// with 0x10001; security information carries its texts with the kind of
// its sub-kind; a dialog the host does not show is cancelled at once.
TEST_F(DocQuestionsTest, QuestionsBecomeDialogs)
{
    ASSERT_EQ(start(), 1);
    std::string shown = writeFile("shown.txt", "shown\n");
    ASSERT_TRUE(open(shown));
    Headless_setQueryMode(host, HeadlessQuery_hold, 0, 0);

    for (int32_t status : {int32_t(HostQuery_yes), int32_t(HostQuery_no)}) {
        Done done;
        Edr_UserRequest *r = post(EventProc_kindQuestion, 4, {}, &done);
        HostQuery *q = takeQuery();
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(q->code, 0x1000b);
        char text[] = "typed";
        static_cast<HostDialog *>(q->data)->answers[0] = text;
        Headless_answerQuery(host, q, status);
        ASSERT_TRUE(drive([&] { return done.calls > 0; }));
        onAppThread([&] {
            EXPECT_EQ(r->answered, status == HostQuery_yes ? 1 : 0);
            if (status == HostQuery_yes)
                EXPECT_STREQ(r->answers[0], "typed");
            else
                EXPECT_EQ(r->answers[0], nullptr);
        });
        release(r);
    }

    struct UrlCase {
        std::string url; // empty: the shown document's
        int32_t kind;
    } urls[] = {{"", 0x10000}, {"file:///elsewhere.txt", 0x10001}};
    for (const UrlCase &c : urls) {
        Done done;
        Edr_UserRequest *r = nullptr;
        onAppThread([&] {
            ASSERT_EQ(Edr_UserRequest_create(&r), 0);
            r->subKind = 2;
            if (c.url.empty())
                ASSERT_NE(r->url = Url_copy(viewer()->page->url), nullptr);
            else
                ASSERT_EQ(Url_newFromUserString(c.url.c_str(), &r->url, 1), 0);
            r->done = onDone;
            r->doneArgument = &done;
            ASSERT_EQ(Edr_UserRequest_post(viewer()->context->eventProc, 3, r), 0);
        });
        HostQuery *q = takeQuery();
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(q->code, 0x10009);
        auto *d = static_cast<HostDialog *>(q->data);
        EXPECT_EQ(d->kind, c.kind) << c.url;
        ASSERT_NE(d->texts[0], nullptr);
        EXPECT_NE(std::string(d->texts[0]).find(c.url.empty() ? "shown.txt" : "elsewhere.txt"),
                  std::string::npos);
        Headless_answerQuery(host, q, HostQuery_yes);
        ASSERT_TRUE(drive([&] { return done.calls > 0; }));
        EXPECT_EQ(done.accepted, 1);
        release(r);
    }

    Done security;
    Edr_UserRequest *r = post(EventProc_kindLogin, 5, {"a", "b", "c", "d", "e", "f"}, &security);
    HostQuery *q = takeQuery();
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->code, 0x10008);
    auto *d = static_cast<HostDialog *>(q->data);
    EXPECT_EQ(d->kind, 0x10002);
    EXPECT_STREQ(d->texts[5], "f");
    Headless_answerQuery(host, q, HostQuery_no);
    ASSERT_TRUE(drive([&] { return security.calls > 0; }));
    EXPECT_EQ(security.accepted, 0);
    release(r);

    Headless_setQueryMode(host, HeadlessQuery_refuse, 0, 0);
    Done refused;
    r = post(EventProc_kindQuestion, 6, {}, &refused);
    ASSERT_TRUE(drive([&] { return refused.calls > 0; }));
    EXPECT_EQ(refused.accepted, 0);
    onAppThread([&] { EXPECT_EQ(r->status, Edr_UserRequest_cancelled); });
    release(r);
}

// Direct notices go to the host as requests: sub-kind 1 as 0x1001b,
// sub-kind 5 with its status mapped, and nothing for status 0.
TEST_F(DocQuestionsTest, DirectNoticesGoToTheHost)
{
    ASSERT_EQ(start(), 1);
    struct Case {
        int32_t subKind, word;
        bool sent;
        int32_t code, value;
    } cases[] = {
        {1, 42, true, 0x1001b, 42}, {5, 3, true, 0x10021, 0x10002}, {5, 14, true, 0x10021, 0x1000d},
        {5, 0, false, 0, 0},        {6, 9, true, 0x10023, 9},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.subKind << "/" << c.word);
        direct.clear();
        Done done;
        Edr_UserRequest *r = post(EventProc_kindDirect, c.subKind, {}, &done, c.word);
        drive([] { return false; }, 30);
        ASSERT_EQ(direct.size(), c.sent ? 1u : 0u);
        if (c.sent) {
            EXPECT_EQ(direct[0].code, c.code);
            EXPECT_EQ(direct[0].subKind, c.subKind);
            EXPECT_EQ(direct[0].value, c.value);
        }
        EXPECT_EQ(done.calls, 0) << "a notice asks nothing";
        release(r);
    }
}

// The password of an encrypted PDF is asked through the host as dialog
// 0x10005 of kind 0x10002: a wrong one is asked again, the right one
// opens the document.
TEST_F(DocQuestionsTest, AnEncryptedPdfAsksForItsPassword)
{
    std::ifstream in(std::string(VEXLAN_FIXTURES) + "/pdf/rc4-40.pdf", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty());
    ASSERT_EQ(start(), 1);
    Headless_setQueryMode(host, HeadlessQuery_hold, 0, 0);
    std::string file = writeFile("locked.pdf", bytes);
    int loads = count(Fv_requestDocInfo);
    ASSERT_TRUE(App_openDocument(inst, file.c_str(), 0, 0));
    for (const char *given : {"wrong", "user"}) {
        SCOPED_TRACE(given);
        HostQuery *q = takeQuery();
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(q->kind, HostQuery_dialog);
        EXPECT_EQ(q->code, 0x10005);
        auto *d = static_cast<HostDialog *>(q->data);
        EXPECT_EQ(d->kind, 0x10002);
        std::string answer = given;
        d->answers[0] = answer.data();
        Headless_answerQuery(host, q, HostQuery_yes);
    }
    ASSERT_TRUE(drive([&] { return count(Fv_requestDocInfo) > loads; }));
    EXPECT_EQ(Headless_heldQueryCount(host), 0);
}

} // namespace
