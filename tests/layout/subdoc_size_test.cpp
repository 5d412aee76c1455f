// The size of a sub-document as its parent's layout reads it: the first
// page's; a sub-document without a page yet is asked to lay out, never
// waited for, and its parent lays out again once the page has come.
#include <utility>
#include <vector>

#include "core/result.h"
#include "document/edr/node.h"
#include "document/edr/page.h"
#include "layout/layout.h"
#include "tests/document/manager_fixture.h"

namespace {

class SubdocSizeTest : public MgrFixture {};

TEST_F(SubdocSizeTest, ASubdocumentWithoutAPageIsAskedForOneAndItsParentLaysOutAgain)
{
    Edr_Doc *parent = nullptr, *child = nullptr;
    Edr_Node *sub = nullptr;
    // The parent's passes read the frame's size as layout does; the
    // child's passes publish its page once it may have one.
    std::vector<std::pair<int32_t, int32_t>> seen;
    int childPasses = 0;
    bool pageReady = false;
    pass.inside = [&](Edr_Doc *doc) {
        if (doc == parent && sub) {
            int32_t size[2] = {-1, -1};
            Layout_subdocSize(sub, size);
            seen.emplace_back(size[0], size[1]);
        } else if (doc == child) {
            childPasses++;
            if (pageReady) {
                EXPECT_EQ(Edr_Page_publishLayout(child, 0, 0, 0, page(child, 300, 200), 0, 0), 0);
            }
        }
    };
    run([&] {
        parent = newDoc();
        ASSERT_EQ(Edr_Doc_create(ctx(), &child, nullptr), 0);
        Edr_Doc_setLayoutWord(child, reinterpret_cast<intptr_t>(&pass.standIn));
        ASSERT_EQ(Edr_Node_createSubdoc(parent, parent->root, Edr_Insert_lastChild, &sub, child,
                                        nullptr, 0, 0),
                  0);
    });
    later(5000);
    later(5000);
    ASSERT_GE(childPasses, 1) << "linking lays the sub-document out";
    ASSERT_EQ(state(child)->timerSet, 0u);
    ASSERT_EQ(state(parent)->timerSet, 0u);

    // The parent lays out while the child has no page: 0 by 0, and the
    // child is asked for a pass of its own without the parent waiting.
    seen.clear();
    int before = childPasses;
    run([&] { ASSERT_EQ(Edr_Mgr_queueChange(parent), 0); });
    later(5000);
    later(5000);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen.back(), std::make_pair(0, 0));
    EXPECT_EQ(childPasses, before + 1) << "the sub-document without a page is asked to lay out";

    // The child's next pass gives it its page: the parent lays out again and
    // takes the page's size, and asks nothing more of the child.
    pageReady = true;
    run([&] { ASSERT_EQ(Edr_Mgr_queueChange(child), 0); });
    later(5000);
    later(5000);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), std::make_pair(300 << 16, 200 << 16))
        << "the parent was laid out again with the page";
    int passesSoFar = childPasses;
    later(5000);
    EXPECT_EQ(childPasses, passesSoFar);
    EXPECT_EQ(state(child)->timerSet, 0u);
    EXPECT_EQ(state(parent)->timerSet, 0u);

    pass.inside = nullptr;
    run([&] {
        Edr_Node_release(parent, sub);
        Edr_Doc_release(child);
        Edr_Doc_release(parent);
    });
}

} // namespace
