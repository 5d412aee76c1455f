// The document model's calls into the web layer go through the table the
// web layer installs; without it, controls and links answer as absent ones.
#include <gtest/gtest.h>

#include <vector>

#include "core/result.h"
#include "document/edr/webops.h"
#include "tests/document/events_fixture.h"
#include "tests/support/form_widgets.h"
#include "document/edr/docstate.h"
#include "platform/url/url.h"

namespace {

class WebOpsTest : public EdrFixture {};

TEST_F(WebOpsTest, FocusOfAFormControlFollowsTheInstalledTable)
{
    const Edr_WebOps *installed = Document_state(ctx())->webOps;
    ASSERT_NE(installed, nullptr) << "the test engine installs the web layer's table";
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        TestForms forms(ctx());
        FormWidget *control = forms.control(doc, 0x100 | 0x200 | 0x4000, 0);
        ASSERT_EQ(Edr_Doc_setTypeCode(doc, 227), 0);
        Edr_Node *input = makeGroup(doc, root, Edr_Insert_lastChild, 64);
        ASSERT_EQ(Edr_Node_setSubtypeValue(doc, input, Edr_Subtype_formControl, control), 0);
        EXPECT_EQ(Edr_Node_isFocusableLocked(doc, input), 1);
        // Without the table the control's flags cannot be read: not focusable.
        Document_state(ctx())->webOps = nullptr;
        EXPECT_EQ(Edr_Node_isFocusableLocked(doc, input), 0);
        Document_state(ctx())->webOps = installed;
        EXPECT_EQ(Edr_Node_isFocusableLocked(doc, input), 1);
        Edr_Node_release(doc, input);
    });
}

TEST_F(WebOpsTest, CallsWithoutATableAnswerAsAbsentControlsAndLinks)
{
    const Edr_WebOps *installed = Document_state(ctx())->webOps;
    Document_state(ctx())->webOps = nullptr;
    int dummy = 0;
    uint32_t word = 7;
    EXPECT_EQ(Edr_Web_controlGetKind(ctx(), &dummy, &word), Res_formNoWidget);
    EXPECT_EQ(word, 0u);
    word = 7;
    EXPECT_EQ(Edr_Web_widgetGetFlags(ctx(), &dummy, &word), Res_formNoWidget);
    EXPECT_EQ(word, 0u);
    int32_t rect[4] = {1, 2, 3, 4};
    EXPECT_EQ(Edr_Web_widgetGetRect(ctx(), &dummy, rect), Res_formNoWidget);
    EXPECT_EQ(Edr_Web_widgetSetRect(ctx(), &dummy, rect), Res_formNoWidget);
    EXPECT_EQ(Edr_Web_controlEnabled(ctx(), &dummy), 0);
    EXPECT_EQ(Edr_Web_controlKind(ctx(), &dummy), 0u);
    EXPECT_EQ(Edr_Web_attributeId(ctx(), u"href", 4), 0u);
    EXPECT_EQ(Edr_Web_mapHookPresent(ctx()), 0);
    int32_t number = 5;
    EXPECT_EQ(Edr_Web_listOrdinal(ctx(), nullptr, nullptr, &number), 0);
    EXPECT_EQ(number, 0);
    HostQuestion q{1, {nullptr, nullptr}, 0};
    EXPECT_NE(Edr_Web_askQuestion(ctx(), nullptr, &q), 0) << "an unasked question is never a yes";
    EXPECT_EQ(q.answer, 0);
    Link link{0, nullptr, 3};
    EXPECT_EQ(Edr_Web_linkFromNode(ctx(), nullptr, nullptr, &link), 1);
    EXPECT_EQ(link.kind, 1);
    EXPECT_EQ(link.document, nullptr);
    EXPECT_EQ(link.node, 0);
    Document_state(ctx())->webOps = installed;
}

// A control its form refuses stays the caller's: the group keeps the value
// it held and the subtype that says what that value is. Here that is a URL,
// which the group's teardown frees as a URL: had the refused control been
// left in its place, the teardown would hand the control to the URL code.
TEST_F(WebOpsTest, RefusedControlLeavesTheGroupAsItWas)
{
    const Edr_WebOps *installed = Document_state(ctx())->webOps;
    ASSERT_NE(installed, nullptr);
    Edr_WebOps refusing = *installed;
    refusing.registerControl = [](Edr_Node *) { return int(Res_noMemory); };
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        TestForms forms(ctx());
        FormWidget *control = forms.control(doc, 0, 0);
        Edr_Node *g = makeGroup(doc, root, Edr_Insert_lastChild, 64);
        Url *url = Url_new(u"http://host/a");
        ASSERT_NE(url, nullptr);
        ASSERT_EQ(Edr_Node_setSubtypeValue(doc, g, Edr_Subtype_url, url), 0);
        Url_free(url);
        void *held = Edr_Node_group(g)->subtypeValue;
        Document_state(ctx())->webOps = &refusing;
        EXPECT_EQ(Edr_Node_setSubtypeValue(doc, g, Edr_Subtype_formControl, control),
                  int(Res_noMemory));
        Document_state(ctx())->webOps = installed;
        EXPECT_EQ(Edr_Node_subtype(g), uint32_t(Edr_Subtype_url));
        EXPECT_EQ(Edr_Node_group(g)->subtypeValue, held);
        // The group goes with the document: its URL is freed as a URL, and
        // the control stays with its maker.
        Edr_Node_release(doc, g);
    });
}

// A URL group (subtype 5) that becomes a form value lets its URL go, also
// without the web layer's table to take the value: nothing under subtype 2
// frees a URL, so one left in place would outlive the group.
TEST_F(WebOpsTest, AFormValueWithoutATableLetsTheUrlGo)
{
    const Edr_WebOps *installed = Document_state(ctx())->webOps;
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *g = makeGroup(doc, root, Edr_Insert_lastChild, 64);
        Url *url = Url_new(u"http://host/a");
        ASSERT_NE(url, nullptr);
        ASSERT_EQ(Edr_Node_setSubtypeValue(doc, g, Edr_Subtype_url, url), 0);
        Url_free(url);
        Document_state(ctx())->webOps = nullptr;
        EXPECT_EQ(Edr_Node_setSubtypeValue(doc, g, Edr_Subtype_formValue, nullptr), 0);
        Document_state(ctx())->webOps = installed;
        EXPECT_EQ(Edr_Node_subtype(g), uint32_t(Edr_Subtype_formValue));
        EXPECT_EQ(Edr_Node_group(g)->subtypeValue, nullptr);
        Edr_Node_release(doc, g);
    });
}

} // namespace

namespace {

// A node replaced by a run holding a form control its form refuses stays in
// its place: the run goes back to the unlinked chain and the parent keeps
// the old node, rather than losing both.
TEST_F(WebOpsTest, RefusedControlLeavesTheReplacedNodeInPlace)
{
    const Edr_WebOps *installed = Document_state(ctx())->webOps;
    ASSERT_NE(installed, nullptr);
    Edr_WebOps refusing = *installed;
    refusing.registerControl = [](Edr_Node *) { return int(Res_noMemory); };
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        TestForms forms(ctx());
        FormWidget *control = forms.control(doc, 0, 0);
        Edr_Node *input = makeGroup(doc, root, Edr_Insert_lastChild, 64);
        ASSERT_EQ(Edr_Node_setSubtypeValue(doc, input, Edr_Subtype_formControl, control), 0);
        ASSERT_EQ(Edr_Node_detach(doc, input, input), 0);
        Edr_Node *before = makeGroup(doc, root, Edr_Insert_lastChild, 1);
        Edr_Node *old = makeGroup(doc, root, Edr_Insert_lastChild, 2);
        Edr_Node *after = makeGroup(doc, root, Edr_Insert_lastChild, 3);

        Document_state(ctx())->webOps = &refusing;
        EXPECT_EQ(Edr_Node_insert(doc, old, Edr_Insert_replace, input, nullptr), int(Res_noMemory));
        Document_state(ctx())->webOps = installed;
        EXPECT_EQ(Edr_Node_parent(old), root);
        EXPECT_EQ(Edr_Node_parent(input), nullptr);
        std::vector<Edr_Node *> kids;
        for (Edr_Node *n = Edr_Node_firstChild(root); n; n = n->next)
            kids.push_back(n);
        EXPECT_EQ(kids, (std::vector<Edr_Node *>{before, old, after}));
        EXPECT_EQ(Edr_Node_group(root)->lastChild, after);

        // Accepted, the run takes the old node's place.
        EXPECT_EQ(Edr_Node_insert(doc, old, Edr_Insert_replace, input, nullptr), 0);
        kids.clear();
        for (Edr_Node *n = Edr_Node_firstChild(root); n; n = n->next)
            kids.push_back(n);
        EXPECT_EQ(kids, (std::vector<Edr_Node *>{before, input, after}));
        EXPECT_EQ(Edr_Node_parent(old), nullptr);
        Edr_Node_release(doc, input);
        Edr_Node_release(doc, before);
        Edr_Node_release(doc, old);
        Edr_Node_release(doc, after);
    });
}

} // namespace
