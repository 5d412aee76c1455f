// A node's link, kind and focus index on a synthetic tree.
#include <gtest/gtest.h>

#include "core/mem/mem.h"
#include "core/result.h"
#include "html/nodeinfo.h"
#include "platform/url/url.h"
#include "tests/document/edr_fixture.h"

namespace {

using NodeInfoTest = EdrFixture;

// Two groups go under the root, each holding one text node; only the second group gets a link, so
// one test compares a linked and an unlinked node.
TEST_F(NodeInfoTest, LinksKindsAndFocusIndex)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *plain = nullptr, *link = nullptr, *a = nullptr, *b = nullptr;
        ASSERT_EQ(Edr_Node_createGroup(doc, root, Edr_Insert_lastChild, 0, &plain), 0);
        ASSERT_EQ(Edr_Node_createText(doc, plain, Edr_Insert_lastChild, &a, u"a", 1), 0);
        ASSERT_EQ(Edr_Node_createGroup(doc, root, Edr_Insert_lastChild, 0, &link), 0);
        ASSERT_EQ(Edr_Node_createText(doc, link, Edr_Insert_lastChild, &b, u"b", 1), 0);
        Url *url = Url_new(u"http://example.org/x");
        ASSERT_NE(url, nullptr);
        ASSERT_EQ(Edr_Node_setUrl(doc, link, url), 0);
        // The URL is freed straight after setUrl, yet the node is still expected to give the
        // address back below.
        Url_free(url);
        // A text node stands for its group.
        Url *got = nullptr;
        // Each out-parameter starts at 9 so a result of 0 or -1 shows the call wrote it.
        uint32_t kind = 9;
        int32_t index = 9, control = 9;
        ASSERT_EQ(Edr_Node_getInfo(doc, b, &got, &kind, &index, &control), 0);
        ASSERT_NE(got, nullptr);
        char *text = Url_toUtf8(got, 31);
        EXPECT_STREQ(text, "http://example.org/x");
        Mem_free(text);
        // The returned text and URL are the caller's to free.
        Url_free(got);
        EXPECT_EQ(kind, 0u);
        EXPECT_EQ(index, 0);
        EXPECT_EQ(control, 0);
        // Null kind and control pointers are passed, so only link and index are asked for; the
        // unlinked group yields a null link and index -1.
        ASSERT_EQ(Edr_Node_getInfo(doc, a, &got, nullptr, &index, nullptr), 0);
        EXPECT_EQ(got, nullptr);
        EXPECT_EQ(index, -1);
        // Asked on the group itself rather than through its text node, the link is found as well.
        ASSERT_EQ(Edr_Node_getLink(doc, link, &got), 0);
        EXPECT_NE(got, nullptr);
        Url_free(got);
        // Each node handed out by a create call is released once.
        for (Edr_Node *n : {plain, link, a, b})
            Edr_Node_release(doc, n);
    });
}

// A relative link is resolved against the document's address; when memory
// runs out on the way the call says so and hands out no link, never the
// unresolved one.
TEST_F(NodeInfoTest, RelativeLinkIsResolvedOrNotHandedOut)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Url *page = Url_new(u"http://example.org/dir/page.html");
        ASSERT_NE(page, nullptr);
        // The document's address is set first; it is the base for the relative link, so
        // "sub/x.html" against ".../dir/page.html" should give ".../dir/sub/x.html".
        ASSERT_EQ(Edr_Doc_setUrl(doc, page), 0);
        Url_free(page);
        Edr_Node *link = nullptr;
        ASSERT_EQ(Edr_Node_createGroup(doc, root, Edr_Insert_lastChild, 0, &link), 0);
        Url *rel = Url_new(u"sub/x.html");
        ASSERT_NE(rel, nullptr);
        ASSERT_EQ(Edr_Node_setUrl(doc, link, rel), 0);
        Url_free(rel);
        bool resolved = false;
        int failures = 0;
        // failAt 1 fails the first allocation, 2 the second, and so on until one run completes;
        // 100 bounds the search.
        for (uint64_t failAt = 1; failAt <= 100 && !resolved; failAt++) {
            SCOPED_TRACE(failAt);
            Url *got = nullptr;
            Mem_failAfter(failAt);
            int err = Edr_Node_getLink(doc, link, &got);
            // Failing is switched off before any check, so the test's own allocations succeed.
            Mem_failAfter(0);
            if (err != Res_ok) {
                EXPECT_EQ(err, Res_noMemory);
                EXPECT_EQ(got, nullptr);
                failures++;
                continue;
            }
            ASSERT_NE(got, nullptr);
            char *text = Url_toUtf8(got, 31);
            ASSERT_NE(text, nullptr);
            EXPECT_STREQ(text, "http://example.org/dir/sub/x.html");
            Mem_free(text);
            Url_free(got);
            resolved = true;
        }
        EXPECT_TRUE(resolved);
        // At least two failing runs show that two or more allocations inside the call each report
        // Res_noMemory.
        EXPECT_GT(failures, 1);
        Edr_Node_release(doc, link);
    });
}

} // namespace
