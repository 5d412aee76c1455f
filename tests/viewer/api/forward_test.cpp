// The forwarding entry points a host calls on a running engine with a text
// document shown: a posted settings load, the size of a laid-out page, dropping a document
// reference, embedding one document in another and the checks before a
// translation starts.
#include <gtest/gtest.h>

#include <string>

#include "core/mem/mem.h"
#include "core/style/prop.h"
#include "core/style/propids.h"
#include "core/style/stylerule.h"
#include "core/task/eventproc.h"
#include "document/edr/doc.h"
#include "document/edr/docmsg.h"
#include "document/edr/node.h"
#include "platform/api/errortext.h"
#include "platform/api/request.h"
#include "tests/core/config_fixture.h"
#include "tests/platform/app_fixture.h"
#include "viewer/api/forward.h"
#include "viewer/viewer.h"

namespace {

class ForwardTest : public AppFixture {
  protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        ASSERT_EQ(start(), 1);
        ASSERT_TRUE(open(writeFile("a.txt", "alpha beta\n")));
        Headless_runTimers(host, 100);
    }
    FvViewer *viewer()
    {
        return Fv_fromApp(inst);
    }
    // The children of node, as their node types.
    static std::string childTypes(Edr_Node *node)
    {
        std::string s;
        for (Edr_Node *c = Edr_Node_firstChild(node); c; c = Edr_Node_nextSibling(c))
            s += std::to_string(Edr_Node_type(c)) + " ";
        return s;
    }
};

TEST_F(ForwardTest, PageSizeOfTheShownPageAndOfAMissingOne)
{
    onAppThread([&] {
        FvPage *page = viewer()->page;
        ASSERT_NE(page, nullptr);
        // A flowing text document lays its content out as page (0, 0).
        float w = -1, h = -1;
        EXPECT_EQ(App_pageSize(page, 0, 0, &w, &h), 1);
        EXPECT_GT(w, 0.0f);
        EXPECT_GT(h, 0.0f);
        // A page the document never laid out, and no page record at all:
        // 0 with both sizes cleared.
        EXPECT_EQ(App_pageSize(page, 999, 0, &w, &h), 0);
        EXPECT_EQ(w, 0.0f);
        EXPECT_EQ(h, 0.0f);
        w = h = -1;
        EXPECT_EQ(App_pageSize(nullptr, 1, 0, &w, &h), 0);
        EXPECT_EQ(w, 0.0f);
        EXPECT_EQ(h, 0.0f);
        EXPECT_EQ(App_pageSize(page, 0, 0, nullptr, nullptr), 1);
    });
}

// The host drops the reference it took; the last one frees the document
// (the tear-down's heap check sees a leak otherwise).
TEST_F(ForwardTest, ReleasingTheHostsReferences)
{
    onAppThread([&] {
        Edr_Doc *doc = nullptr;
        Edr_Node *root = nullptr;
        ASSERT_EQ(Edr_Doc_create(inst->context, &doc, &root), 0);
        Edr_Doc_addRef(doc);
        App_releaseDocument(doc);
        EXPECT_NE(Edr_Doc_root(doc), nullptr);
        App_releaseDocument(doc);
        App_releaseDocument(nullptr);
    });
}

// The child document goes in as a sub-document node inside a new group,
// the last child of the parent.
TEST_F(ForwardTest, EmbeddingAddsAGroupHoldingTheSubdocument)
{
    onAppThread([&] {
        Edr_Doc *doc = viewer()->page->document;
        Edr_Node *root = Edr_Doc_root(doc);
        std::string before = childTypes(root);
        Edr_Doc *child = nullptr;
        Edr_Node *childRoot = nullptr;
        ASSERT_EQ(Edr_Doc_create(inst->context, &child, &childRoot), 0);
        const int32_t placement[6] = {0, 0, 200, 100, 0, 0};
        EXPECT_EQ(App_embedDocument(inst->context, doc, root, placement, child, 0, 0), 0);
        Edr_Doc_release(child);
        std::string after = childTypes(root);
        ASSERT_EQ(after, before + std::to_string(Edr_NodeType_group) + " ");
        Edr_Node *group = nullptr;
        for (Edr_Node *c = Edr_Node_firstChild(root); c; c = Edr_Node_nextSibling(c))
            group = c;
        EXPECT_EQ(childTypes(group), std::to_string(Edr_NodeType_subdoc) + " ");
    });
}

// Each embedding adds a rule of its own to the document's first request:
// a replaced box 100% wide and high, matched by id 2 with weight 10; the
// new group carries id 2.
TEST_F(ForwardTest, EmbeddingMarksItsGroupWithANewRuleEachTime)
{
    onAppThread([&] {
        Edr_Doc *doc = viewer()->page->document;
        Edr_Node *root = Edr_Doc_root(doc);
        Request *request = nullptr;
        ASSERT_EQ(Edr_Doc_getRequest(doc, nullptr, &request), 0);
        ASSERT_NE(request, nullptr);
        auto rules = [&] {
            int n = 0;
            for (StyleRule *r = request->first; r; r = r->next)
                n++;
            return n;
        };
        const int before = rules();
        Edr_Doc *child = nullptr;
        Edr_Node *childRoot = nullptr;
        ASSERT_EQ(Edr_Doc_create(inst->context, &child, &childRoot), 0);
        const int32_t placement[6] = {0, 0, 200, 100, 0, 0};
        for (int round = 1; round <= 2; round++) {
            SCOPED_TRACE(round);
            ASSERT_EQ(App_embedDocument(inst->context, doc, root, placement, child, 0, 0), 0);
            ASSERT_EQ(rules(), before + round);
            const StyleRule *rule = request->last;
            std::string props;
            for (const StylePropItem *p = rule->firstProp; p; p = p->next)
                props += std::to_string(p->value.id) + ":" + std::to_string(p->value.type) + ":" +
                         std::to_string(p->value.payload) + " ";
            EXPECT_EQ(props, std::to_string(PropId_display) + ":" +
                                 std::to_string(KwId_replacedBox) + ":0 " +
                                 std::to_string(PropId_width) + ":7:" + std::to_string(100u << 16) +
                                 " " + std::to_string(PropId_height) +
                                 ":7:" + std::to_string(100u << 16) + " ");
            ASSERT_NE(rule->matches, nullptr);
            EXPECT_EQ(rule->matches->key, 2u);
            EXPECT_EQ(rule->matches->value, 0u);
            EXPECT_EQ(rule->matches->next, nullptr);
            EXPECT_EQ(rule->weight % 1000u, 10u) << "the match weighs 10 (plus the request's kind)";
            Edr_Node *group = nullptr;
            ASSERT_EQ(Edr_Node_getLastChild(doc, root, &group), 0);
            uint32_t *ids = nullptr;
            uint32_t count = 0;
            EXPECT_EQ(Edr_Node_copyIdList(doc, group, &ids, &count), 0);
            Edr_Node_release(doc, group);
            ASSERT_GE(count, 1u);
            EXPECT_EQ(ids[0], 2u);
            Mem_free(ids);
        }
        Request_release(request);
        Edr_Doc_release(child);
    });
}

// Memory running out at each step of marking a group in turn: a failed
// mark leaves the document's request with the rules it had and the group
// without the embedding id, and a failed embedding leaves neither its group
// nor its rule; the first run that meets no failure marks and embeds.
TEST_F(ForwardTest, AFailedMarkOrEmbeddingLeavesNoRuleOrIdBehind)
{
    onAppThread([&] {
        Edr_Doc *doc = viewer()->page->document;
        Edr_Node *root = Edr_Doc_root(doc);
        Request *request = nullptr;
        ASSERT_EQ(Edr_Doc_getRequest(doc, nullptr, &request), 0);
        ASSERT_NE(request, nullptr);
        auto rules = [&] {
            int n = 0;
            for (StyleRule *r = request->first; r; r = r->next)
                n++;
            return n;
        };
        auto marked = [&](Edr_Node *group) {
            uint32_t *ids = nullptr;
            uint32_t count = 0;
            bool found = false;
            EXPECT_EQ(Edr_Node_copyIdList(doc, group, &ids, &count), 0);
            for (uint32_t i = 0; i < count; i++)
                found = found || ids[i] == 2u;
            Mem_free(ids);
            return found;
        };
        Edr_Doc *child = nullptr;
        Edr_Node *childRoot = nullptr;
        ASSERT_EQ(Edr_Doc_create(inst->context, &child, &childRoot), 0);
        const int32_t placement[6] = {0, 0, 200, 100, 0, 0};
        for (int embed = 0; embed < 2; embed++) {
            bool failed = false;
            for (uint64_t fail = 1;; fail++) {
                SCOPED_TRACE(testing::Message() << "embed " << embed << " fail " << fail);
                Edr_Node *group = nullptr;
                if (!embed) {
                    ASSERT_EQ(Edr_Node_createGroup(doc, root, Edr_Insert_lastChild, 0, &group), 0);
                }
                const int before = rules();
                const std::string children = childTypes(root);
                Mem_failAfter(fail);
                const int r =
                    embed ? App_embedDocument(inst->context, doc, root, placement, child, 0, 0)
                          : App_markEmbedGroup(doc, group);
                const bool hit = Mem_failPending() == 0;
                Mem_failAfter(0);
                if (r == 0) {
                    EXPECT_EQ(rules(), before + 1);
                    EXPECT_TRUE(embed || marked(group));
                } else {
                    failed = true;
                    EXPECT_TRUE(hit);
                    EXPECT_EQ(rules(), before);
                    EXPECT_TRUE(embed || !marked(group));
                    EXPECT_TRUE(!embed || childTypes(root) == children);
                }
                Edr_Node_release(doc, group);
                if (r == 0 && !hit)
                    break;
            }
            EXPECT_TRUE(failed);
        }
        Request_release(request);
        Edr_Doc_release(child);
    });
    // The reports of the failed embeddings reach the child's processor.
    Headless_runTimers(host, 10);
}

// An embedding that cannot be completed (here: the document has no request
// for the rule) tells the child document's listeners (a report of code 8
// with the error and its text) and answers 1.
TEST_F(ForwardTest, AFailedEmbeddingReportsToTheChild)
{
    struct Heard {
        int count = 0;
        int32_t code = -1;
        intptr_t word = -1;
        std::u16string text;
    };
    static Heard heard;
    heard = Heard{};
    Edr_Doc *child = nullptr, *bare = nullptr;
    auto listener = [](EngineContext *, EventProcMsg *msg, void *, int *) {
        const EventProcDocMsg *m = static_cast<const EventProcDocMsg *>(msg->payload);
        heard.count++;
        heard.code = m->code;
        heard.word = m->word;
        heard.text = m->text ? std::u16string(m->text) : u"(none)";
    };
    int result = -1;
    onAppThread([&] {
        Edr_Node *childRoot = nullptr;
        ASSERT_EQ(Edr_Doc_create(inst->context, &child, &childRoot), 0);
        ASSERT_EQ(EventProc_addListener(inst->context, child->events, EventProc_kindReport,
                                        listener, nullptr),
                  0);
        // A bare document has no request to take the embedding's rule.
        Edr_Node *hostRoot = nullptr;
        ASSERT_EQ(Edr_Doc_create(inst->context, &bare, &hostRoot), 0);
        Request *request = nullptr;
        ASSERT_EQ(Edr_Doc_getRequest(bare, nullptr, &request), 0);
        ASSERT_EQ(request, nullptr);
        const int32_t placement[6] = {0, 0, 200, 100, 0, 0};
        result = App_embedDocument(inst->context, bare, hostRoot, placement, child, 0, 0);
        // The group made for the embedding goes again with its sub-document.
        EXPECT_EQ(childTypes(hostRoot), "");
        // A child that cannot be made into a sub-document leaves no empty
        // group behind either.
        Edr_Doc *shown = viewer()->page->document;
        Edr_Node *root = Edr_Doc_root(shown);
        const std::string before = childTypes(root);
        EXPECT_EQ(App_embedDocument(inst->context, shown, root, placement, nullptr, 0, 0), 1);
        EXPECT_EQ(childTypes(root), before);
    });
    EXPECT_EQ(result, 1);
    drive([] { return heard.count > 0; }, 200);
    EXPECT_EQ(heard.count, 1);
    EXPECT_EQ(heard.code, 8);
    EXPECT_NE(heard.word, 0);
    EXPECT_EQ(heard.text, std::u16string(Engine_unknownErrorText(int32_t(heard.word))));
    // No document or no parent to embed into: the same report, no crash.
    for (int missing = 0; missing < 2; missing++) {
        SCOPED_TRACE(missing);
        heard = Heard{};
        onAppThread([&] {
            const int32_t placement[6] = {0, 0, 200, 100, 0, 0};
            Edr_Node *root = Edr_Doc_root(bare);
            result = App_embedDocument(inst->context, missing ? bare : nullptr,
                                       missing ? nullptr : root, placement, child, 0, 0);
        });
        EXPECT_EQ(result, 1);
        drive([] { return heard.count > 0; }, 200);
        EXPECT_EQ(heard.count, 1);
        EXPECT_EQ(heard.code, 8);
        EXPECT_EQ(heard.word, 16);
    }
    onAppThread([&] {
        EXPECT_EQ(EventProc_removeListener(child->events, EventProc_kindReport, listener, nullptr),
                  0);
        Edr_Doc_release(bare);
        Edr_Doc_release(child);
    });
}

// From the host thread a settings load is posted: the file's settings are
// in the configuration once the application thread has run it. The text
// is not copied, so it stays alive until then.
TEST_F(ForwardTest, SettingsLoadIsPostedToTheApplicationThread)
{
    const std::string url = "file://root" + writeFile("choices.txt", "[View]\nzoom=0x20\n");
    auto zoom = [&] {
        std::string value = "(missing)";
        onAppThread([&] {
            auto all = ConfigDump(inst->context->config);
            if (all.count("View/zoom"))
                value = all["View/zoom"];
        });
        return value;
    };
    EXPECT_EQ(zoom(), "(missing)");
    // zoom() posts its own call after the load, so the load has run by then.
    EXPECT_EQ(App_postLoadSettings(inst, url.c_str()), 1);
    EXPECT_EQ(zoom(), "32");
    EXPECT_EQ(App_postLoadSettings(inst, nullptr), 0);
    EXPECT_EQ(App_postLoadSettings(nullptr, url.c_str()), 0);
}

// Without a URL (a job that only serves pages) the call needs both a
// viewer and a document; missing either, nothing starts.
TEST_F(ForwardTest, TranslationWithoutAUrlNeedsAViewerAndADocument)
{
    onAppThread([&] {
        Edr_Doc *doc = nullptr;
        Edr_Node *root = nullptr;
        ASSERT_EQ(Edr_Doc_create(inst->context, &doc, &root), 0);
        App_translateDocument(inst->context, nullptr, nullptr, doc, root);
        EXPECT_EQ(doc->translating, 0u);
        App_translateDocument(inst->context, viewer(), nullptr, nullptr, root);
        EXPECT_EQ(doc->translating, 0u);
        EXPECT_EQ(Edr_Node_firstChild(root), nullptr);
        Edr_Doc_release(doc);
    });
}

} // namespace
