// The small readers of the document model: node predicates and sibling,
// sub-document and same-type lookups, the document's words and names, its
// host node, its page touch, request URLs, the view rectangle, the
// application's callback table, the group attribute words and texts, the
// copy of a group's attributes and the handler's optional operations.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/config/config.h"
#include "core/context/context.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "core/style/propids.h"
#include "core/style/stylerule.h"
#include "core/task/lock.h"
#include "core/task/task.h"
#include "core/task/worker.h"
#include "core/text/strtable.h"
#include "core/text/ustr.h"
#include "document/edr/appdoc.h"
#include "document/edr/attach.h"
#include "document/edr/docevents.h"
#include "document/edr/handler.h"
#include "document/style/style.h"
#include "document/types/translate.h"
#include "graphics/path.h"
#include "platform/url/url.h"
#include "platform/vfs/memfile.h"
#include "platform/vfs/vfs.h"
#include "tests/document/edr_fixture.h"
#include "tests/document/types_support.h"
#include "tests/support/form_widgets.h"
#include "document/edr/doc.h"

namespace {

class AccessTest : public EdrFixture {};

Edr_Node *accessGroup(Edr_Doc *doc, Edr_Node *anchor, uint32_t element)
{
    Edr_Node *n = nullptr;
    EXPECT_EQ(Edr_Node_createGroup(doc, anchor, Edr_Insert_lastChild, element, &n), 0);
    return n;
}

Edr_Node *accessText(Edr_Doc *doc, Edr_Node *anchor, const char16_t *chars)
{
    Edr_Node *n = nullptr;
    EXPECT_EQ(Edr_Node_createText(doc, anchor, Edr_Insert_lastChild, &n, chars,
                                  uint32_t(Ustr_len(chars))),
              0);
    return n;
}

Edr_Node *accessImage(Edr_Doc *doc, Edr_Node *anchor)
{
    Url *url = Url_new(u"http://a.example/i.png");
    const int32_t placement[5] = {0, 0, 0, 0, 0};
    Edr_Node *n = nullptr;
    EXPECT_EQ(Edr_Node_createImage(doc, anchor, Edr_Insert_lastChild, &n, url, placement, 0), 0);
    Url_free(url);
    return n;
}

std::u16string accessTake(char16_t *s)
{
    std::u16string r = s ? s : u"(null)";
    Mem_free(s);
    return r;
}

// Every locked predicate over one node of each kind, and null.
TEST_F(AccessTest, NodePredicates)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *empty = accessGroup(doc, root, 1);
        Edr_Node *parent = accessGroup(doc, root, 2);
        Edr_Node *pic = accessImage(doc, parent);
        Edr_Node *t = accessText(doc, root, u"x");
        Path *p = nullptr;
        ASSERT_EQ(Path_create(&p, 0x10000), 0);
        ASSERT_EQ(Path_moveTo(p, 0, 0), 0);
        ASSERT_EQ(Path_lineTo(p, 10, 10), 0);
        Edr_Node *path = nullptr;
        ASSERT_EQ(Edr_Node_createPath(doc, root, Edr_Insert_lastChild, &path, p), 0);
        Edr_Doc *child = nullptr;
        Edr_Node *childRoot = nullptr;
        ASSERT_EQ(Edr_Doc_create(ctx(), &child, &childRoot), 0);
        Edr_Node *sub = nullptr;
        ASSERT_EQ(
            Edr_Node_createSubdoc(doc, root, Edr_Insert_lastChild, &sub, child, nullptr, 0, 0), 0);
        struct Case {
            const char *name;
            Edr_Node *node;
            int isGroup, isSubdoc, isPath, hasChildren, hasParent, wrapsImage;
            Edr_Doc *subdocDoc;
        } cases[] = {
            {"empty group", empty, 1, 0, 0, 0, 1, 0, nullptr},
            {"group over an image", parent, 1, 0, 0, 1, 1, 1, nullptr},
            {"root", root, 1, 0, 0, 1, 0, 0, nullptr},
            {"text", t, 0, 0, 0, 0, 1, 0, nullptr},
            {"path", path, 0, 0, 1, 0, 1, 0, nullptr},
            {"sub-document", sub, 0, 1, 0, 0, 1, 0, child},
            {"image", pic, 0, 0, 0, 0, 1, 0, nullptr},
            {"null", nullptr, 0, 0, 0, 0, 0, 0, nullptr},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(Edr_Node_isGroup(doc, c.node), c.isGroup);
            EXPECT_EQ(Edr_Node_isSubdoc(doc, c.node), c.isSubdoc);
            EXPECT_EQ(Edr_Node_isPath(doc, c.node), c.isPath);
            EXPECT_EQ(Edr_Node_hasChildren(doc, c.node), c.hasChildren);
            EXPECT_EQ(Edr_Node_hasParent(doc, c.node), c.hasParent);
            EXPECT_EQ(Edr_Node_wrapsImageLocked(doc, c.node), c.wrapsImage);
            EXPECT_EQ(Edr_Node_alwaysFalse(doc, c.node), 0);
            EXPECT_EQ(Edr_Node_getSubdocDoc(doc, c.node), c.subdocDoc);
        }
        EXPECT_EQ(Edr_Node_wrapsImageLocked(nullptr, parent), 0);
        // The first sub-document child of a group, and of a group without one.
        EXPECT_EQ(Edr_Node_getFirstSubdocDoc(doc, root), child);
        EXPECT_EQ(Edr_Node_getFirstSubdocDoc(doc, parent), nullptr);
        EXPECT_EQ(Edr_Node_getFirstSubdocDoc(doc, nullptr), nullptr);
        // The host node of the child shows the child: it comes with a
        // reference; a document without a parent has none.
        Edr_Node *host = reinterpret_cast<Edr_Node *>(1);
        Edr_Doc_getHostNode(child, &host);
        EXPECT_EQ(host, sub);
        uint32_t held = Edr_Node_refCount(sub);
        Edr_Node_release(doc, host);
        EXPECT_EQ(Edr_Node_refCount(sub), held - 1);
        Edr_Doc_getHostNode(doc, &host);
        EXPECT_EQ(host, nullptr);
        EXPECT_EQ(Edr_Doc_getDepth(child), 1u);
        EXPECT_EQ(Edr_Doc_getDepth(doc), 0u);
        // A sub-document node whose payload shows another document is not
        // the child's host any more.
        Edr_Node_subdocPayload(sub)->child = doc;
        Edr_Doc_getHostNode(child, &host);
        EXPECT_EQ(host, nullptr);
        Edr_Node_subdocPayload(sub)->child = child;
        for (Edr_Node *n : {empty, parent, pic, t, path, sub})
            Edr_Node_release(doc, n);
        Edr_Doc_release(child);
    });
}

// The previous sibling skips disabled ones; the same-type search walks
// from a start past the target.
TEST_F(AccessTest, PreviousSiblingAndNextOfSameType)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *a = accessGroup(doc, root, 1);
        Edr_Node *ta = accessText(doc, a, u"a");
        Edr_Node *b = accessGroup(doc, root, 2);
        Edr_Node *c = accessGroup(doc, root, 3);
        Edr_Node *tc = accessText(doc, c, u"c");
        struct Case {
            const char *name;
            Edr_Node *node;
            Edr_Node *prev;
        } cases[] = {
            {"first", a, nullptr}, {"second", b, a}, {"third", c, b}, {"root", root, nullptr}};
        for (const Case &k : cases) {
            SCOPED_TRACE(k.name);
            Edr_Node *got = reinterpret_cast<Edr_Node *>(1);
            ASSERT_EQ(Edr_Node_getPrevSibling(doc, k.node, &got), 0);
            EXPECT_EQ(got, k.prev);
            Edr_Node_release(doc, got);
        }
        ASSERT_EQ(Edr_Node_setEnabled(doc, b, 0), 0);
        Edr_Node *got = nullptr;
        ASSERT_EQ(Edr_Node_getPrevSibling(doc, c, &got), 0);
        EXPECT_EQ(got, a) << "a disabled sibling is passed over";
        Edr_Node_release(doc, got);
        Edr_Node *dead = nullptr;
        ASSERT_EQ(Edr_Node_newGroup(&dead, 0), 0);
        EXPECT_EQ(Edr_Node_getPrevSibling(doc, dead, &got), Res_deadNode);
        EXPECT_EQ(got, nullptr);
        Edr_Node_destroy(doc, dead);

        struct Same {
            const char *name;
            Edr_Node *start, *target, *found;
        } same[] = {
            {"text after text", root, ta, tc},
            {"group after group", root, a, b},
            {"last group", root, c, nullptr},
            {"outside the start's subtree", a, ta, nullptr},
            {"target not in the walk", c, a, nullptr},
            {"the start itself", root, root, a},
        };
        for (const Same &s : same) {
            SCOPED_TRACE(s.name);
            Edr_Node *out = reinterpret_cast<Edr_Node *>(1);
            ASSERT_EQ(Edr_Node_nextOfSameType(s.start, s.target, &out), 0);
            EXPECT_EQ(out, s.found);
        }
        Edr_Node *out = reinterpret_cast<Edr_Node *>(1);
        ASSERT_EQ(Edr_Node_nextOfSameType(nullptr, a, &out), 0);
        EXPECT_EQ(out, nullptr);
        for (Edr_Node *n : {a, ta, b, c, tc})
            Edr_Node_release(doc, n);
    });
}

// A group below a child group with property 139 of a type other than 0
// and the inline keyword marks the group.
TEST_F(AccessTest, MarkedGroupByFloatRegion)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *top = accessGroup(doc, root, 1);
        Edr_Node *mid = accessGroup(doc, top, 2);
        Edr_Node *deep = accessGroup(doc, mid, 3);
        EXPECT_EQ(Edr_Node_hasMarkedGroup(top), 0);
        EXPECT_EQ(Edr_Node_hasMarkedGroup(nullptr), 0);
        struct Case {
            const char *name;
            uint32_t type;
            int marked;
        } cases[] = {{"inline", KwId_inline, 0}, {"left", KwId_inline + 1, 1}};
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            StyleRule *list = nullptr;
            ASSERT_EQ(StyleRule_create(&list), 0);
            Prop v{};
            int changed = 0;
            v.id = PropId_floatRegion;
            v.type = uint16_t(c.type);
            ASSERT_EQ(StyleRule_setProp(list, &v, &changed), 0);
            ASSERT_EQ(Edr_Node_setPropList(doc, deep, 2, list), 0);
            EXPECT_EQ(Edr_Node_hasMarkedGroup(top), c.marked);
            // Only the group's descendants count, not the group itself.
            EXPECT_EQ(Edr_Node_hasMarkedGroup(deep), 0);
        }
        Edr_Node *t = accessText(doc, root, u"t");
        EXPECT_EQ(Edr_Node_hasMarkedGroup(t), 0);
        for (Edr_Node *n : {top, mid, deep, t})
            Edr_Node_release(doc, n);
    });
}

// A form group answers by its control's bit 12; other groups never.
TEST_F(AccessTest, FormControlFlag)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        TestForms forms(ctx());
        Edr_Node *plain = accessGroup(doc, root, 1);
        EXPECT_EQ(Edr_Node_isFormControlFlag(plain), 0);
        for (uint32_t flags : {0x1000u, 0u}) {
            SCOPED_TRACE(flags);
            Edr_Node *input = accessGroup(doc, root, 64);
            FormWidget *control = forms.control(doc, flags | 0x2000, 0);
            ASSERT_EQ(Edr_Node_setSubtypeValue(doc, input, Edr_Subtype_formControl, control), 0);
            EXPECT_EQ(Edr_Node_isFormControlFlag(input), flags ? 1 : 0);
            Edr_Node_release(doc, input);
        }
        Edr_Node_release(doc, plain);
    });
}

// The stamp getter copies the field; nudging reaches a live parent only.
TEST_F(AccessTest, StampAndParentNudge)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        uint16_t before = Edr_Doc_getStamp(doc);
        Edr_Node *g = accessGroup(doc, root, 1);
        ASSERT_EQ(Edr_Node_remove(doc, g), 0);
        EXPECT_NE(Edr_Doc_getStamp(doc), before) << "an unlink advances the stamp";
        uint16_t copy = 0;
        Edr_Doc_stampChanged(doc, &copy);
        EXPECT_EQ(copy, Edr_Doc_getStamp(doc));
        Edr_Doc_nudgeParent(doc); // no parent: nothing happens
        Edr_Doc *child = nullptr;
        Edr_Node *childRoot = nullptr;
        ASSERT_EQ(Edr_Doc_create(ctx(), &child, &childRoot), 0);
        ASSERT_EQ(
            Edr_Node_createSubdoc(doc, root, Edr_Insert_lastChild, nullptr, child, nullptr, 0, 0),
            0);
        // Without a manager the parent has nothing to schedule; closed or
        // not, the nudge is harmless.
        Edr_Doc_nudgeParent(child);
        doc->closed = 1;
        Edr_Doc_nudgeParent(child);
        doc->closed = 0;
        Edr_Doc_release(child);
    });
}

// The plain word fields: each getter reads what its setter or creation
// left.
TEST_F(AccessTest, DocumentWords)
{
    run([&] {
        Edr_Doc *plain = nullptr, *variant = nullptr;
        Edr_Node *root = nullptr;
        ASSERT_EQ(Edr_Doc_create(ctx(), &plain, &root), 0);
        ASSERT_EQ(Edr_Doc_createVariant(ctx(), &variant, &root), 0);
        EXPECT_EQ(Edr_Doc_isVariant(plain), 0);
        EXPECT_EQ(Edr_Doc_isVariant(variant), 1);
        // Mode word: stored as given; the unlocked test asks for "not 1".
        struct Mode {
            uint32_t mode;
            int notOne;
        } modes[] = {{0, 1}, {1, 0}, {3, 1}};
        for (const Mode &m : modes) {
            ASSERT_EQ(Edr_Doc_setMode348(plain, m.mode), 0);
            EXPECT_EQ(Edr_Doc_getMode348(plain), m.mode);
            EXPECT_EQ(Edr_Doc_mode348IsNotOne(plain), m.notOne) << m.mode;
        }
        // Importer bits accumulate; the spare word starts at 0.
        EXPECT_EQ(Edr_Doc_getFlags(plain), 0u);
        Edr_Doc_orFlags(plain, 0x10);
        Edr_Doc_orFlags(plain, 0x3);
        EXPECT_EQ(Edr_Doc_getFlags(plain), 0x13u);
        EXPECT_EQ(Edr_Doc_getSpare(plain), 0u);
        // Source information: code 4's word is -1 and code 0's size 0 until
        // a stream tells them; code 8's details only with a load state.
        EXPECT_EQ(Edr_Doc_getSourceInfo4(plain), -1);
        EXPECT_EQ(Edr_Doc_getSourceInfo0(plain), 0u);
        Edr_SourceDetails *details = reinterpret_cast<Edr_SourceDetails *>(1);
        ASSERT_EQ(Edr_Doc_getSourceInfo8(plain, &details), 0);
        EXPECT_EQ(details, nullptr);
        plain->sourceInfo4 = 77;
        plain->sourceInfo0 = uint64_t(1) << 40;
        plain->sourceInfo8 =
            static_cast<Edr_SourceDetails *>(Mem_calloc(1, sizeof(Edr_SourceDetails)));
        plain->sourceInfo8->strings[1] = Ustr_dup(u"title");
        plain->sourceInfo8->words[0] = 5;
        EXPECT_EQ(Edr_Doc_getSourceInfo4(plain), 77);
        EXPECT_EQ(Edr_Doc_getSourceInfo0(plain), uint64_t(1) << 40);
        ASSERT_EQ(Edr_Doc_getSourceInfo8(plain, &details), 0);
        EXPECT_EQ(details, nullptr) << "no load state: no details";
        plain->sourceInfo7 = 1;
        ASSERT_EQ(Edr_Doc_getSourceInfo8(plain, &details), 0);
        ASSERT_NE(details, nullptr);
        EXPECT_NE(details, plain->sourceInfo8);
        EXPECT_EQ(details->strings[0], nullptr);
        EXPECT_EQ(accessTake(Ustr_dup(details->strings[1])), u"title");
        EXPECT_EQ(details->words[0], 5u);
        Edr_SourceDetails_free(details);
        Mem_failAfter(1);
        EXPECT_EQ(Edr_Doc_getSourceInfo8(plain, &details), Res_noMemory);
        Mem_failAfter(0);
        EXPECT_EQ(details, nullptr);
        Edr_Doc_release(variant);
        Edr_Doc_release(plain);
    });
}

// Names: found only when interned before; nothing is added by a search.
TEST_F(AccessTest, NameTableSearch)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *) {
        uint32_t id = 9;
        if (!Edr_Doc_hasStringTable(doc)) {
            EXPECT_EQ(Edr_Doc_findName(doc, u"a", &id), 0u);
            EXPECT_EQ(id, 0u);
            ASSERT_EQ(Edr_Doc_setStringTable(doc, StrTable_create(nullptr)), 0);
        }
        EXPECT_EQ(Edr_Doc_hasStringTable(doc), 1);
        uint32_t width = 0;
        ASSERT_EQ(Edr_Doc_internStringZ(doc, u"width", &width), 0);
        struct Case {
            const char16_t *chars;
            uint32_t n;
            uint32_t id;
        } cases[] = {
            {u"width", 5, width}, {u"widthX", 5, width}, // the first five units
            {u"wid", 3, 0},       {u"height", 6, 0},     {nullptr, 0, 0},
        };
        for (const Case &c : cases) {
            EXPECT_EQ(Edr_Doc_findNameN(doc, c.chars, c.n, &id), c.id);
            EXPECT_EQ(id, c.id);
        }
        EXPECT_EQ(Edr_Doc_findName(doc, u"width", &id), width);
        EXPECT_EQ(Edr_Doc_findName(doc, u"height", &id), 0u);
        EXPECT_EQ(Edr_Doc_findName(doc, u"height", &id), 0u) << "a search interns nothing";
    });
}

// Touching marks the first leaf under every root child changed, and
// nothing else.
TEST_F(AccessTest, TouchPagesMarksFirstLeaves)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *page1 = accessGroup(doc, root, 1);
        Edr_Node *inner = accessGroup(doc, page1, 2);
        Edr_Node *leaf1 = accessText(doc, inner, u"a");
        Edr_Node *other = accessText(doc, page1, u"b");
        Edr_Node *page2 = accessText(doc, root, u"c");
        Edr_Node *page3 = accessGroup(doc, root, 3);
        Edr_Node *all[] = {root, page1, inner, leaf1, other, page2, page3};
        for (Edr_Node *n : all)
            n->flags &= ~Edr_Node_changedBit;
        ASSERT_EQ(Edr_Doc_touchPages(doc), 0);
        for (Edr_Node *n : all) {
            bool expected = n == leaf1 || n == page2 || n == page3;
            EXPECT_EQ(Edr_Node_isChanged(n) != 0, expected);
        }
        for (Edr_Node *n : {page1, inner, leaf1, other, page2, page3})
            Edr_Node_release(doc, n);
    });
}

// A request URL resolves against the base, takes the document URL's
// class, and carries the document URL as referrer only when allowed.
TEST_F(AccessTest, RequestUrlAndBaseOnly)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *) {
        Url *base = nullptr;
        ASSERT_EQ(Edr_Doc_getBaseUrlOnly(doc, &base), 0);
        EXPECT_EQ(base, nullptr);
        Url *made = nullptr;
        ASSERT_EQ(Edr_Doc_makeRequestUrl(doc, u"http://b.example/x", &made), 0);
        ASSERT_NE(made, nullptr) << "without a document URL: a plain copy";
        EXPECT_EQ(Url_getCstr(made), nullptr);
        Url_free(made);
        Url *page = Url_new(u"http://a.example/dir/page.html");
        Url_setClass(page, 3);
        ASSERT_EQ(Edr_Doc_setUrl(doc, page), 0);
        ASSERT_EQ(Edr_Doc_getBaseUrlOnly(doc, &base), 0);
        EXPECT_EQ(base, nullptr) << "the document URL is not a base";
        Url *other = Url_new(u"http://a.example/other/");
        ASSERT_EQ(Edr_Doc_setBaseUrl(doc, other), 0);
        ASSERT_EQ(Edr_Doc_getBaseUrlOnly(doc, &base), 0);
        ASSERT_NE(base, nullptr);
        EXPECT_TRUE(Url_equals(base, other));
        EXPECT_NE(base, doc->baseUrl);
        Url_free(base);
        for (uint32_t policy : {1u, 0u}) {
            SCOPED_TRACE(policy);
            doc->referrerPolicy = policy; // the cached decision
            ASSERT_EQ(Edr_Doc_makeRequestUrl(doc, u"img.png", &made), 0);
            Url *expected = Url_new(u"http://a.example/other/img.png");
            EXPECT_TRUE(Url_equals(made, expected));
            Url_free(expected);
            EXPECT_EQ(Url_getClass(made), 3u);
            char *referrer = Url_toLatin1(page);
            bool allowed = Edr_Doc_referrerAllowed(doc, page, made);
            if (allowed) {
                ASSERT_NE(Url_getCstr(made), nullptr);
                EXPECT_STREQ(Url_getCstr(made), referrer);
            } else {
                EXPECT_EQ(Url_getCstr(made), nullptr);
            }
            EXPECT_EQ(allowed, policy == 0 && Vfs_getTypeFlags(ctx(), page) != 0);
            Mem_free(referrer);
            Url_free(made);
        }
        Url_free(other);
        Url_free(page);
    });
}

// The view rectangle is copied out and reset to the current page's size.
TEST_F(AccessTest, ViewRectangle)
{
    run([&] {
        DispView view{};
        ASSERT_EQ(Lock_init(ctx(), &view.lock), 0);
        const int32_t r[4] = {1, 2, 3, 4};
        memcpy(view.rect, r, sizeof(r));
        int32_t out[4] = {};
        Edr_View_getRect(&view, out);
        EXPECT_EQ(std::vector<int32_t>(out, out + 4), std::vector<int32_t>(r, r + 4));
        Edr_View_resetRect(&view);
        Edr_View_getRect(&view, out);
        EXPECT_EQ(std::vector<int32_t>(out, out + 4), std::vector<int32_t>({0, 0, 0, 0}));
        DispPageSize size{640, 480};
        view.currentPage = &size;
        memcpy(view.rect, r, sizeof(r));
        Edr_View_resetRect(&view);
        Edr_View_getRect(&view, out);
        EXPECT_EQ(std::vector<int32_t>(out, out + 4), std::vector<int32_t>({640, 480, 0, 0}));
        Lock_fini(&view.lock);
    });
}

// Each dispatcher calls its own slot with the document first and gives
// its result; a missing table, slot or document gives 0.
std::vector<std::string> &slotCalls()
{
    static std::vector<std::string> calls;
    return calls;
}

Edr_Doc *gSlotDoc;

int onWords(Edr_Doc *doc, const intptr_t words[7])
{
    slotCalls().push_back("0:" + std::to_string(words[0] + words[6]));
    return doc == gSlotDoc ? 10 : -1;
}
int onPage(Edr_Doc *doc)
{
    slotCalls().push_back("1");
    return doc == gSlotDoc ? 11 : -1;
}
int onThree(Edr_Doc *doc, intptr_t a, intptr_t b, intptr_t c)
{
    slotCalls().push_back("2:" + std::to_string(a) + std::to_string(b) + std::to_string(c));
    return doc == gSlotDoc ? 12 : -1;
}
int onSelection(Edr_Doc *doc)
{
    slotCalls().push_back("3");
    return doc == gSlotDoc ? 13 : -1;
}
int onThreeMore(Edr_Doc *doc, intptr_t a, intptr_t b, intptr_t c)
{
    slotCalls().push_back("4:" + std::to_string(a) + std::to_string(b) + std::to_string(c));
    return doc == gSlotDoc ? 14 : -1;
}
int onDoc(Edr_Doc *doc)
{
    slotCalls().push_back("5");
    return doc == gSlotDoc ? 15 : -1;
}
int onWord(Edr_Doc *doc, intptr_t a)
{
    slotCalls().push_back("6:" + std::to_string(a));
    return doc == gSlotDoc ? 16 : -1;
}

TEST_F(AccessTest, ApplicationCallbackSlots)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *) {
        gSlotDoc = doc;
        slotCalls().clear();
        const intptr_t words[7] = {1, 0, 0, 0, 0, 0, 2};
        auto callAll = [&](Edr_Doc *d) {
            return std::vector<int>{AppDoc_callSlot0(d, words),   AppDoc_callSlot1(d),
                                    AppDoc_callSlot2(d, 1, 2, 3), Edr_Doc_callSelectionHook(d),
                                    AppDoc_callSlot4(d, 4, 5, 6), AppDoc_callSlot5(d),
                                    AppDoc_callSlot6(d, 7)};
        };
        const std::vector<int> none(7, 0);
        EXPECT_EQ(callAll(doc), none) << "no table";
        AppDocCallbacks table{onWords, onPage, onThree, onSelection, onThreeMore, onDoc, onWord};
        Edr_App_get(ctx())->docCallbacks = &table;
        EXPECT_EQ(callAll(doc), (std::vector<int>{10, 11, 12, 13, 14, 15, 16}));
        EXPECT_EQ(slotCalls(),
                  (std::vector<std::string>{"0:3", "1", "2:123", "3", "4:456", "5", "6:7"}));
        EXPECT_EQ(callAll(nullptr), none) << "no document";
        AppDocCallbacks empty{};
        Edr_App_get(ctx())->docCallbacks = &empty;
        EXPECT_EQ(callAll(doc), none) << "no slots";
        Edr_App_get(ctx())->docCallbacks = nullptr;
        EXPECT_EQ(slotCalls().size(), 7u);
    });
}

// A job that ends itself leaves the list; a second end of the same
// record (already taken by a cancel) changes nothing.
void selfEndingJob(void *record)
{
    Edr_DocJob *job = static_cast<Edr_DocJob *>(record);
    Edr_Doc_jobDone(reinterpret_cast<Edr_Doc *>(job->word), job);
}

void idleJob(void *) {}

TEST_F(AccessTest, JobEndsItself)
{
    Edr_Doc *doc = nullptr;
    run([&] {
        Edr_Node *root = nullptr;
        ASSERT_EQ(Edr_Doc_create(ctx(), &doc, &root), 0);
        ASSERT_EQ(Edr_Doc_startJob(doc, 3, 1, idleJob, 0, nullptr, 4096), 0);
        ASSERT_EQ(Edr_Doc_startJob(doc, 5, 1, selfEndingJob, reinterpret_cast<intptr_t>(doc),
                                   nullptr, 4096),
                  0);
        EXPECT_EQ(Edr_Doc_jobCount(doc), 2u);
    });
    // The jobs ran once the driver was done.
    run([&] {
        ASSERT_EQ(Edr_Doc_jobCount(doc), 1u);
        EXPECT_EQ(doc->jobs[0]->key, 3) << "the other job's record stays";
        Edr_DocJob stranger{};
        Edr_Doc_jobDone(doc, &stranger); // not listed: nothing happens
        EXPECT_EQ(Edr_Doc_jobCount(doc), 1u);
        Edr_Doc_cancelJobs(doc, 3);
        EXPECT_EQ(Edr_Doc_jobCount(doc), 0u);
        Edr_Doc_release(doc);
    });
}

// A module record's scratch buffer is freed once and its pointer cleared.
TEST_F(AccessTest, ScratchBufferFreed)
{
    Engine_ScratchRecord record{Mem_malloc(64)};
    Engine_freeScratch(&record);
    EXPECT_EQ(record.scratch, nullptr);
    Engine_freeScratch(&record); // already empty
    Engine_freeScratch(nullptr);
}

// The load queue: made accepting; freeing it runs what is left without
// work (the image is marked failed, its reference dropped).
TEST_F(AccessTest, LoadQueueLifeAndImmediateImagePost)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        EXPECT_EQ(Edr_LoadQueue_create(nullptr), Res_nullInput);
        Edr_Node *g = accessGroup(doc, root, 1);
        Edr_Node *pic = accessImage(doc, g);
        uint32_t held = Edr_Node_refCount(pic);
        ASSERT_EQ(Edr_LoadQueue_postImageNow(doc, pic), 0);
        EXPECT_EQ(Edr_Node_refCount(pic), held + 1);
        // Creating the node queued its fetch already: freeing the queue
        // drops that item's reference too.
        Edr_LoadQueue_destroy(doc);
        EXPECT_EQ(doc->translateAux, nullptr);
        EXPECT_EQ(Edr_Node_refCount(pic), held - 1);
        EXPECT_EQ(Edr_Node_imagePayload(pic)->loadState & 7, 1u) << "marked failed";
        Edr_LoadQueue_destroy(doc); // none left: nothing to do
        ASSERT_EQ(Edr_LoadQueue_create(doc), 0);
        EXPECT_EQ(doc->translateAux->count, 1) << "accepting";
        Edr_TranslateAux *made = doc->translateAux;
        ASSERT_EQ(Edr_LoadQueue_create(doc), 0);
        EXPECT_EQ(doc->translateAux, made) << "a second create keeps the queue";
        Mem_failAfter(1);
        EXPECT_EQ(Edr_LoadQueue_postImageNow(doc, pic), Res_noMemory);
        Mem_failAfter(0);
        EXPECT_EQ(Edr_Node_refCount(pic), held - 1);
        Edr_Node_release(doc, pic);
        Edr_Node_release(doc, g);
    });
}

// The document's dispatcher is made with a clear side block and freed
// with it cleared.
TEST_F(AccessTest, DocumentDispatcherLife)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *) {
        EXPECT_EQ(Edr_Doc_createEvents(nullptr), Res_nullInput);
        Edr_Doc_destroyEvents(nullptr);
        EventProc *first = doc->events;
        ASSERT_NE(first, nullptr);
        ASSERT_EQ(Edr_Doc_createEvents(doc), 0);
        EXPECT_EQ(doc->events, first) << "a second create keeps the dispatcher";
        doc->eventsSide[2] = 9;
        Edr_Doc_destroyEvents(doc);
        EXPECT_EQ(doc->events, nullptr);
        EXPECT_EQ(doc->eventsSide[2], 0);
        ASSERT_EQ(Edr_Doc_createEvents(doc), 0);
        EXPECT_NE(doc->events, nullptr);
        // The document's handlers were on the old dispatcher; put back the
        // ones the document's end expects to clear.
        ASSERT_EQ(EventProc_setKindHandler(doc->events, EventProc_kindNodeEvent,
                                           Edr_Doc_onNodeEvent, doc),
                  0);
    });
}

// The attribute words and texts of a group, read back through their
// wrappers, and what they give for a group without any.
TEST_F(AccessTest, GroupAttributeWordsAndTexts)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        if (!Edr_Doc_hasStringTable(doc)) {
            ASSERT_EQ(Edr_Doc_setStringTable(doc, StrTable_create(nullptr)), 0);
        }
        Edr_Node *bare = accessGroup(doc, root, 1);
        Edr_Node *g = accessGroup(doc, root, 2);
        ASSERT_EQ(Edr_Node_setIdText(doc, g, u"main", 4), 0);
        ASSERT_EQ(Edr_Node_setInternedText(doc, g, u"field", 5), 0);
        ASSERT_EQ(Edr_Node_setClassNames(doc, g, u"b a", 3), 0);
        uint32_t hashMain = 0, field = 0, dotA = 0, dotB = 0;
        EXPECT_NE(Edr_Doc_findName(doc, u"#main", &hashMain), 0u);
        EXPECT_NE(Edr_Doc_findName(doc, u"field", &field), 0u);
        EXPECT_NE(Edr_Doc_findName(doc, u".a", &dotA), 0u);
        EXPECT_NE(Edr_Doc_findName(doc, u".b", &dotB), 0u);
        struct Word {
            const char *name;
            int (*get)(Edr_Doc *, Edr_Node *, uint32_t *);
            uint32_t expected;
        } words[] = {
            {"id name", Edr_Node_getIdNameWord, hashMain},
            {"name", Edr_Node_getNameWord, field},
        };
        for (const Word &w : words) {
            SCOPED_TRACE(w.name);
            uint32_t v = 99;
            ASSERT_EQ(w.get(doc, g, &v), 0);
            EXPECT_EQ(v, w.expected);
            ASSERT_EQ(w.get(doc, bare, &v), 0);
            EXPECT_EQ(v, 0u) << "no extension record";
            Edr_Node *t = accessText(doc, root, u"t");
            EXPECT_EQ(w.get(doc, t, &v), Res_notGroup);
            Edr_Node_release(doc, t);
        }
        uint32_t v = 0;
        ASSERT_EQ(Edr_Node_getIdWord(doc, g, 0, &v), 0);
        EXPECT_EQ(v, hashMain);
        ASSERT_EQ(Edr_Node_getIdWord(doc, g, 1, &v), 0);
        EXPECT_EQ(v, field);
        // The id list with its terminator, ascending.
        uint32_t *ids = nullptr;
        ASSERT_EQ(Edr_Node_getIds(doc, g, &ids), 0);
        ASSERT_NE(ids, nullptr);
        EXPECT_EQ(ids[0], std::min(dotA, dotB));
        EXPECT_EQ(ids[1], std::max(dotA, dotB));
        EXPECT_EQ(ids[2], 0u);
        Mem_free(ids);
        ASSERT_EQ(Edr_Node_getIds(doc, bare, &ids), 0);
        EXPECT_EQ(ids, nullptr);
        // The label text: interned, read back; no change queued, no
        // changed bit.
        bare->flags &= ~Edr_Node_changedBit;
        ASSERT_EQ(Edr_Node_setInternedText2(doc, bare, u"Label", 5), 0);
        EXPECT_FALSE(Edr_Node_isChanged(bare));
        char16_t *label = nullptr;
        ASSERT_EQ(Edr_Node_getLabelText(doc, bare, &label), 0);
        EXPECT_EQ(accessTake(label), u"Label");
        ASSERT_EQ(Edr_Node_getLabelText(doc, g, &label), 0);
        EXPECT_EQ(label, nullptr);
        EXPECT_EQ(Edr_Node_setInternedText2(doc, bare, nullptr, 3), Res_nullInput);
        // Property list 1 is cloned out.
        StyleRule *list = nullptr;
        ASSERT_EQ(StyleRule_create(&list), 0);
        Prop p{};
        p.id = 30;
        p.type = PropType_int;
        p.payload = 7;
        int changed = 0;
        ASSERT_EQ(StyleRule_setProp(list, &p, &changed), 0);
        ASSERT_EQ(Edr_Node_setPropList1(doc, g, list), 0);
        StyleRule *copy = nullptr;
        ASSERT_EQ(Edr_Node_getPropList1(doc, g, &copy), 0);
        ASSERT_NE(copy, nullptr);
        EXPECT_NE(copy, list);
        EXPECT_EQ(StyleRule_findProp(copy, 30)->value.payload, 7u);
        StyleRule_destroy(copy);
        ASSERT_EQ(Edr_Node_getPropList1(doc, bare, &copy), 0);
        EXPECT_EQ(copy, nullptr);
        Edr_Node_release(doc, bare);
        Edr_Node_release(doc, g);
    });
}

// The setters that ask for no pass still mark the group changed: its
// text, its property list 0 and its enabled state are its own.
TEST_F(AccessTest, QuietSettersMarkTheGroupChanged)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        struct Case {
            const char *name;
            std::function<int(Edr_Node *)> set;
        } cases[] = {
            {"text", [&](Edr_Node *g) { return Edr_Node_setText(doc, g, u"alt"); }},
            {"property string",
             [&](Edr_Node *g) { return Edr_Node_setPropString(doc, g, 30, u"serif"); }},
            {"disable", [&](Edr_Node *g) { return Edr_Node_setEnabled(doc, g, 0); }},
            {"enable", [&](Edr_Node *g) { return Edr_Node_setEnabled(doc, g, 1); }},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            Edr_Node *g = accessGroup(doc, root, 1);
            g->flags &= ~Edr_Node_changedBit;
            ASSERT_EQ(c.set(g), 0);
            EXPECT_TRUE(Edr_Node_isChanged(g));
            Edr_Node_release(doc, g);
        }
        // A refused call marks nothing.
        Edr_Node *t = accessText(doc, root, u"t");
        t->flags &= ~Edr_Node_changedBit;
        EXPECT_EQ(Edr_Node_setEnabled(doc, t, 0), Res_notGroup);
        EXPECT_FALSE(Edr_Node_isChanged(t));
        Edr_Node_release(doc, t);
    });
}

// A group's id list of up to two ids lives in the group itself, a longer
// one in a block of its own: every way of setting the list moves it
// between the two, reads it back the same, and frees only what the group
// owns on the heap (the tree's block count tells).
// A text node's units follow its length word directly, so the node
// takes the smallest block that node, length and units fit: a text of up
// to nine characters costs a 64-byte block, and each 8 more 16 bytes more.
TEST_F(AccessTest, TextUnitsFollowTheLengthWord)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        const struct {
            std::u16string text;
            size_t block;
        } cases[] = {
            {u"", 64},
            {u"a", 64},
            {u"abcdefghi", 64},
            {u"abcdefghij", 80},
            {u"abcdefghijklmnopq", 80},
            {u"abcdefghijklmnopqr", 96},
            {std::u16string(100, u'x'), 256},
        };
        for (const auto &c : cases) {
            Edr_Node *t = nullptr;
            ASSERT_EQ(Edr_Node_createText(doc, root, Edr_Insert_lastChild, &t, c.text.data(),
                                          uint32_t(c.text.size())),
                      0);
            const Edr_TextNode *p = Edr_Node_textPayload(t);
            EXPECT_EQ(reinterpret_cast<const uint8_t *>(p->chars),
                      reinterpret_cast<const uint8_t *>(&p->length) + sizeof(p->length));
            EXPECT_EQ(std::u16string(p->chars, p->length), c.text);
            EXPECT_EQ(p->chars[p->length], 0);
            EXPECT_EQ(Mem_blockSize(t), c.block) << c.text.size();
            Edr_Node_release(doc, t);
        }
    });
}

TEST_F(AccessTest, ShortIdListsLiveInTheGroup)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        if (!Edr_Doc_hasStringTable(doc)) {
            ASSERT_EQ(Edr_Doc_setStringTable(doc, StrTable_create(nullptr)), 0);
        }
        Edr_Node *g = accessGroup(doc, root, 1);
        Edr_Node *other = accessGroup(doc, root, 2);
        auto blocks = [] {
            MemStats st{};
            Mem_getStats(&st);
            return st.usedBlocks;
        };
        auto idsOf = [&](Edr_Node *n) {
            uint32_t *ids = nullptr;
            EXPECT_EQ(Edr_Node_getIds(doc, n, &ids), 0);
            std::vector<uint32_t> v;
            for (uint32_t *p = ids; p && *p; p++)
                v.push_back(*p);
            Mem_free(ids);
            return v;
        };
        // The names interned and both extension records made beforehand:
        // from here on only id lists take blocks.
        ASSERT_EQ(Edr_Node_setClassNames(doc, g, u"a b c x y", 9), 0);
        ASSERT_EQ(Edr_Node_copyAttributes(doc, g, other), 0);
        ASSERT_EQ(Edr_Node_copyAttributes(doc, other, g), 0);
        ASSERT_EQ(Edr_Node_setIds(doc, g, nullptr, 0), 0);
        ASSERT_EQ(Edr_Node_setIds(doc, other, nullptr, 0), 0);
        const size_t bare = blocks();
        struct Step {
            const char *what;
            std::function<int()> set;
            size_t count;
        } steps[] = {
            {"one class", [&] { return Edr_Node_setClassNames(doc, g, u"a", 1); }, 1},
            {"a second id", [&] { return Edr_Node_addId(doc, g, 7); }, 2},
            {"a third id", [&] { return Edr_Node_addId(doc, g, 3); }, 3},
            {"three classes", [&] { return Edr_Node_setClassNames(doc, g, u"c b a", 5); }, 3},
            {"two given ids",
             [&] {
                 const uint32_t two[] = {5, 9, 0};
                 return Edr_Node_setIds(doc, g, two, 3);
             },
             2},
            {"four given ids",
             [&] {
                 const uint32_t four[] = {1, 2, 4, 8, 0};
                 return Edr_Node_setIds(doc, g, four, 5);
             },
             4},
            {"no classes", [&] { return Edr_Node_setClassNames(doc, g, u" ", 1); }, 0},
            {"two classes", [&] { return Edr_Node_setClassNames(doc, g, u"y x", 3); }, 2},
        };
        for (const Step &step : steps) {
            SCOPED_TRACE(step.what);
            ASSERT_EQ(step.set(), 0);
            std::vector<uint32_t> ids = idsOf(g);
            ASSERT_EQ(ids.size(), step.count);
            EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
            size_t own = step.count > 2 ? 1 : 0;
            EXPECT_EQ(blocks(), bare + own);
            // A copy to another group holds the same list the same way.
            ASSERT_EQ(Edr_Node_copyAttributes(doc, g, other), 0);
            EXPECT_EQ(idsOf(other), ids);
            EXPECT_EQ(blocks(), bare + 2 * own);
            ASSERT_EQ(Edr_Node_setIds(doc, other, nullptr, 0), 0);
        }
        Edr_Node_release(doc, other);
        Edr_Node_release(doc, g);
    });
}

// Copying attributes brings the lists, ids, names, URL and label over and
// replaces what the target had; the source keeps its own.
TEST_F(AccessTest, CopyAttributesBetweenGroups)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        if (!Edr_Doc_hasStringTable(doc)) {
            ASSERT_EQ(Edr_Doc_setStringTable(doc, StrTable_create(nullptr)), 0);
        }
        Edr_Node *from = accessGroup(doc, root, 1);
        Edr_Node *to = accessGroup(doc, root, 2);
        ASSERT_EQ(Edr_Node_setIdText(doc, from, u"a", 1), 0);
        ASSERT_EQ(Edr_Node_setInternedText(doc, from, u"n", 1), 0);
        ASSERT_EQ(Edr_Node_setInternedText2(doc, from, u"label", 5), 0);
        ASSERT_EQ(Edr_Node_setClassNames(doc, from, u"x y", 3), 0);
        ASSERT_EQ(Edr_Node_setPropString(doc, from, 30, u"serif"), 0);
        Url *url = Url_new(u"http://a.example/link");
        ASSERT_EQ(Edr_Node_setUrlFlagged(doc, from, url, 1), 0);
        // The target's own list 0 and ids are replaced.
        ASSERT_EQ(Edr_Node_setPropString(doc, to, 31, u"old"), 0);
        ASSERT_EQ(Edr_Node_setClassNames(doc, to, u"z", 1), 0);
        to->flags &= ~Edr_Node_changedBit;
        ASSERT_EQ(Edr_Node_copyAttributes(doc, from, to), 0);
        EXPECT_TRUE(Edr_Node_isChanged(to));
        char16_t *s = nullptr;
        ASSERT_EQ(Edr_Node_getIdText(doc, to, &s), 0);
        EXPECT_EQ(accessTake(s), u"a");
        ASSERT_EQ(Edr_Node_getName(doc, to, &s), 0);
        EXPECT_EQ(accessTake(s), u"n");
        ASSERT_EQ(Edr_Node_getLabelText(doc, to, &s), 0);
        EXPECT_EQ(accessTake(s), u"label");
        ASSERT_EQ(Edr_Node_getClassNames(doc, to, &s), 0);
        EXPECT_EQ(accessTake(s), u"x y");
        StyleRule *list = nullptr;
        ASSERT_EQ(Edr_Node_getPropList0(doc, to, &list), 0);
        ASSERT_NE(list, nullptr);
        EXPECT_NE(StyleRule_findProp(list, 30), nullptr);
        EXPECT_EQ(StyleRule_findProp(list, 31), nullptr);
        StyleRule_destroy(list);
        EXPECT_NE(Edr_Node_group(to)->ext->props[0], Edr_Node_group(from)->ext->props[0]);
        Url *got = nullptr;
        ASSERT_EQ(Edr_Node_getUrl(doc, to, &got), 0);
        EXPECT_TRUE(Url_equals(got, url));
        EXPECT_EQ(Edr_Node_group(to)->ext->urlFlag, 1u);
        Url_free(got);
        Url_free(url);
        // A source without attributes empties the target's copies.
        Edr_Node *plain = accessGroup(doc, root, 3);
        ASSERT_EQ(Edr_Node_copyAttributes(doc, plain, to), 0);
        ASSERT_EQ(Edr_Node_getClassNames(doc, to, &s), 0);
        EXPECT_EQ(s, nullptr);
        // ... its id, name and label too, and the URL with its flag.
        for (auto get : {Edr_Node_getIdText, Edr_Node_getName, Edr_Node_getLabelText}) {
            s = nullptr;
            EXPECT_EQ(get(doc, to, &s), 0);
            EXPECT_EQ(s, nullptr);
            Mem_free(s);
        }
        ASSERT_EQ(Edr_Node_getUrl(doc, to, &got), 0);
        EXPECT_EQ(got, nullptr);
        Url_free(got);
        EXPECT_EQ(Edr_Node_group(to)->ext->urlFlag, 0u);
        // Both must be live groups.
        Edr_Node *t = accessText(doc, root, u"t");
        EXPECT_EQ(Edr_Node_copyAttributes(doc, from, t), Res_notGroup);
        EXPECT_EQ(Edr_Node_copyAttributes(doc, t, to), Res_notGroup);
        // Running out of memory part-way leaves the target as it was.
        ASSERT_EQ(Edr_Node_copyAttributes(doc, from, to), 0);
        for (uint32_t fail = 1; fail < 6; fail++) {
            SCOPED_TRACE(fail);
            Mem_failAfter(fail);
            int err = Edr_Node_copyAttributes(doc, plain, to);
            Mem_failAfter(0);
            ASSERT_EQ(Edr_Node_getClassNames(doc, to, &s), 0);
            if (err) {
                EXPECT_EQ(accessTake(s), u"x y");
            } else {
                EXPECT_EQ(s, nullptr);
                ASSERT_EQ(Edr_Node_copyAttributes(doc, from, to), 0);
            }
        }
        for (Edr_Node *n : {from, to, plain, t})
            Edr_Node_release(doc, n);
    });
}

// The handler's optional operations are called with the document's
// application and descriptor when present; absent ones leave out null.
struct HandlerCalls {
    std::vector<std::string> log;
};
HandlerCalls gHandlerCalls;

int exportOne(EngineContext *, Edr_HandlerDesc *, Edr_Doc *, Edr_Node *, void **out)
{
    gHandlerCalls.log.push_back("export");
    *out = &gHandlerCalls;
    return 0;
}
int exportTwo(EngineContext *, Edr_HandlerDesc *, Edr_Doc *, Edr_Node *, intptr_t word, void **out)
{
    gHandlerCalls.log.push_back("export2:" + std::to_string(word));
    *out = &gHandlerCalls;
    return 0;
}
int queryNode(Edr_Doc *, Edr_Node *, const uint8_t *bytes, uint32_t n, void **out)
{
    gHandlerCalls.log.push_back("query:" + std::string(reinterpret_cast<const char *>(bytes), n));
    *out = &gHandlerCalls;
    return 5;
}

TEST_F(AccessTest, HandlerOptionalOperations)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        gHandlerCalls.log.clear();
        Edr_Node *g = accessGroup(doc, root, 1);
        void *out = &out;
        const uint8_t bytes[] = {'a', 'b'};
        // Without a handler nothing is called.
        ASSERT_EQ(Edr_Node_handlerExport(doc, g, &out), 0);
        EXPECT_EQ(out, nullptr);
        Edr_HandlerDesc desc{};
        ASSERT_EQ(Edr_Doc_setHandler(doc, &desc), 0);
        out = &out;
        ASSERT_EQ(Edr_Node_handlerExport2(doc, g, 3, &out), 0);
        EXPECT_EQ(out, nullptr);
        ASSERT_EQ(Edr_Node_handlerQuery(doc, g, bytes, 2, &out), 0);
        EXPECT_TRUE(gHandlerCalls.log.empty());
        desc.extOp1 = exportOne;
        desc.extOp2 = exportTwo;
        desc.extOp5 = queryNode;
        ASSERT_EQ(Edr_Node_handlerExport(doc, g, &out), 0);
        EXPECT_EQ(out, &gHandlerCalls);
        ASSERT_EQ(Edr_Node_handlerExport2(doc, g, 3, &out), 0);
        EXPECT_EQ(Edr_Node_handlerQuery(doc, g, bytes, 2, &out), 5);
        Edr_Node *t = accessText(doc, root, u"t");
        out = &out;
        EXPECT_EQ(Edr_Node_handlerExport(doc, t, &out), Res_notGroup);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(Edr_Node_handlerQuery(doc, t, bytes, 2, &out), 5) << "any live node";
        EXPECT_EQ(gHandlerCalls.log,
                  (std::vector<std::string>{"export", "export2:3", "query:ab", "query:ab"}));
        EXPECT_EQ(Edr_Node_handlerQuery(doc, g, nullptr, 2, &out), Res_nullInput);
        EXPECT_EQ(Edr_Node_handlerQuery(doc, g, bytes, 2, nullptr), Res_nullInput);
        ASSERT_EQ(Edr_Doc_setHandler(doc, nullptr), 0);
        Edr_Node_release(doc, t);
        Edr_Node_release(doc, g);
    });
}

// Replacing an image removes the old node and makes a new one, the
// anchor's last child, with the fixed kind, flags and placement.
TEST_F(AccessTest, ReplaceImage)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *g = accessGroup(doc, root, 1);
        Edr_Node *old = accessImage(doc, g);
        Edr_Node *after = accessText(doc, g, u"after");
        Edr_Node *kept = old;
        ASSERT_EQ(Edr_Node_addRefLive(doc, kept), 0); // keeps the removed node readable
        Url *url = Url_new(u"http://a.example/new.png");
        ASSERT_EQ(Edr_Node_replaceImage(doc, g, &old, url, 7, 8, 9), 0);
        ASSERT_NE(old, nullptr);
        EXPECT_NE(old, kept);
        EXPECT_EQ(kept->parentNode, nullptr) << "the old node is unlinked";
        EXPECT_EQ(Edr_Node_group(g)->lastChild, old);
        EXPECT_EQ(Edr_Node_type(old), uint32_t(Edr_NodeType_image));
        Edr_ImageNode *p = Edr_Node_imagePayload(old);
        EXPECT_TRUE(Url_equals(p->imageUrl, url));
        EXPECT_NE(p->imageUrl, url);
        EXPECT_EQ(std::vector<int32_t>(p->placement, p->placement + 5),
                  std::vector<int32_t>({7, 0, 0, 8, 9}));
        EXPECT_EQ(p->imageFlags, 540u);
        // Refused: a missing in/out argument, a dead old node, a null anchor.
        EXPECT_EQ(Edr_Node_replaceImage(doc, g, nullptr, url, 0, 0, 0), Res_missingArgument);
        Edr_Node *none = nullptr;
        EXPECT_EQ(Edr_Node_replaceImage(doc, g, &none, url, 0, 0, 0), Res_deadNode);
        Edr_Node *current = old;
        EXPECT_EQ(Edr_Node_replaceImage(doc, nullptr, &old, url, 0, 0, 0), Res_deadNode);
        EXPECT_EQ(old, current) << "a refusal leaves the node alone";
        EXPECT_EQ(Edr_Node_group(g)->lastChild, current);
        Url_free(url);
        Edr_Node_release(doc, kept);
        for (Edr_Node *n : {old, after, g})
            Edr_Node_release(doc, n);
    });
}

// The translator's side of the translation lock: one claim at a time, the
// job slot set and taken back, and a stop without a job.
TEST_F(AccessTest, TranslationClaimAndJobSlot)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *) {
        EXPECT_TRUE(Edr_Doc_isSame(doc, doc));
        EXPECT_FALSE(Edr_Doc_isSame(doc, nullptr));
        EXPECT_EQ(Edr_Doc_claimTranslation(doc), 1);
        EXPECT_EQ(Edr_Doc_claimTranslation(doc), 0) << "already claimed";
        Edr_Doc_endTranslation(doc);
        EXPECT_EQ(Edr_Doc_claimTranslation(doc), 1);
        Edr_Doc_endTranslation(doc);
        EXPECT_EQ(Edr_Doc_stopTranslation(doc), 0) << "no job to cancel";
        WorkerJob *fake = reinterpret_cast<WorkerJob *>(&fake);
        Edr_Doc_startTranslation(doc, fake);
        EXPECT_EQ(Edr_Doc_detachTranslation(doc), fake);
        EXPECT_EQ(Edr_Doc_detachTranslation(doc), nullptr);
        // Every job record goes with cancelAllJobs, whatever its key.
        ASSERT_EQ(Edr_Doc_startJob(doc, 1, 1, idleJob, 0, nullptr, 4096), 0);
        ASSERT_EQ(Edr_Doc_startJob(doc, 2, 1, idleJob, 0, nullptr, 4096), 0);
        Edr_Doc_cancelAllJobs(doc);
        EXPECT_EQ(Edr_Doc_jobCount(doc), 0u);
    });
}

// The remaining locked getters, each giving a new reference, and the
// unlocked accessors over the same small tree.
TEST_F(AccessTest, GettersAndUnlockedAccessors)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *g = accessGroup(doc, root, 1);
        Edr_Node *off = accessGroup(doc, g, 2);
        ASSERT_EQ(Edr_Node_setEnabled(doc, off, 0), 0);
        Edr_Doc *child = nullptr;
        Edr_Node *childRoot = nullptr;
        ASSERT_EQ(Edr_Doc_create(ctx(), &child, &childRoot), 0);
        Edr_Node *sub = nullptr;
        ASSERT_EQ(Edr_Node_createSubdoc(doc, g, Edr_Insert_lastChild, &sub, child, nullptr, 0, 0),
                  0);
        Edr_Node *t = accessText(doc, root, u"t");
        struct Case {
            const char *name;
            int (*get)(Edr_Doc *, Edr_Node *, Edr_Node **);
            Edr_Node *node, *expected;
        } cases[] = {
            {"parent", Edr_Node_getParent, off, g},
            {"parent of the root", Edr_Node_getParent, root, nullptr},
            {"first child, disabled too", Edr_Node_getFirstChildAny, g, off},
            {"first enabled child", Edr_Node_getFirstChild, g, sub},
            {"first child of a text", Edr_Node_getFirstChildAny, t, nullptr},
            {"first sub-document", Edr_Node_getFirstSubdoc, g, sub},
            {"no sub-document", Edr_Node_getFirstSubdoc, root, nullptr},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            uint32_t before = c.expected ? Edr_Node_refCount(c.expected) : 0;
            Edr_Node *got = reinterpret_cast<Edr_Node *>(1);
            ASSERT_EQ(c.get(doc, c.node, &got), 0);
            EXPECT_EQ(got, c.expected);
            if (got) {
                EXPECT_EQ(Edr_Node_refCount(got), before + 1) << "a new reference";
                Edr_Node_release(doc, got);
            }
        }
        Edr_Node *got = nullptr;
        EXPECT_EQ(Edr_Node_getFirstChildAny(doc, nullptr, &got), 0);
        EXPECT_EQ(got, nullptr);
        // Unlocked accessors.
        EXPECT_EQ(Edr_Node_firstSubdoc(g), sub);
        EXPECT_EQ(Edr_Node_firstSubdoc(root), nullptr);
        EXPECT_EQ(Edr_Node_isEnabled(off), 0);
        EXPECT_NE(Edr_Node_isEnabled(g), 0);
        EXPECT_EQ(Edr_Node_isFormGroup(g), 0);
        EXPECT_EQ(Edr_Node_isDropped(g), 0);
        Edr_Node_setDropped(g, 1);
        EXPECT_NE(Edr_Node_isDropped(g), 0);
        Edr_Node_setDropped(g, 0);
        EXPECT_EQ(Edr_Node_isDropped(g), 0);
        Edr_Node_setDropped(t, 1);
        EXPECT_EQ(Edr_Node_isDropped(t), 0) << "groups only";
        int extra = 0;
        Edr_Node_setExtra(g, &extra);
        EXPECT_EQ(Edr_Node_getExtra(g), &extra);
        Edr_Node_setExtra(g, nullptr);
        EXPECT_EQ(Edr_Doc_stringTable(doc), doc->strings);
        // The manager is wanted by a child shown in a parent, not by a
        // plain top document, never by a closed one.
        EXPECT_EQ(Edr_Doc_needsManager(doc), 0);
        EXPECT_EQ(Edr_Doc_needsManager(child), 1);
        Edr_Doc_setStopFlag(child);
        EXPECT_EQ(Edr_Doc_needsManager(child), 1) << "its depth asks for one regardless";
        doc->markFlag = 1;
        EXPECT_EQ(Edr_Doc_needsManager(doc), 1);
        doc->closed = 1;
        EXPECT_EQ(Edr_Doc_needsManager(doc), 0);
        doc->closed = 0;
        doc->markFlag = 0;
        for (Edr_Node *n : {g, off, sub, t})
            Edr_Node_release(doc, n);
        Edr_Doc_release(child);
    });
}

// The core walk: its stop flag ends the walk with 0 and reports it; a
// visitor's error ends it with that error; held references are dropped.
int stopAtSecondGroup(Edr_Node *node, int *stop, int *, void *context)
{
    auto *seen = static_cast<std::vector<Edr_Node *> *>(context);
    seen->push_back(node);
    if (seen->size() == 2)
        *stop = 1;
    return 0;
}

int failOnText(Edr_Node *node, int *, int *, void *)
{
    return Edr_Node_type(node) == Edr_NodeType_text ? Res_notFound : 0;
}

TEST_F(AccessTest, CoreWalkStopsAndFails)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *a = accessGroup(doc, root, 1);
        Edr_Node *t = accessText(doc, a, u"x");
        Edr_Node *b = accessGroup(doc, root, 2);
        uint32_t countA = Edr_Node_refCount(a);
        std::vector<Edr_Node *> seen;
        int stop = 0;
        Edr_Doc_readLock(doc);
        int err = Edr_Node_walkCore(doc, stopAtSecondGroup, nullptr, 1, 1, &seen, &stop, root);
        Edr_Doc_readUnlock(doc);
        ASSERT_EQ(err, 0);
        EXPECT_EQ(stop, 1);
        EXPECT_EQ(seen, (std::vector<Edr_Node *>{root, a})) << "groups only, ended at the second";
        EXPECT_EQ(Edr_Node_refCount(a), countA) << "held references dropped";
        stop = 0;
        uint32_t countT = Edr_Node_refCount(t);
        Edr_Doc_readLock(doc);
        err = Edr_Node_walkCore(doc, failOnText, nullptr, 0, 1, nullptr, &stop, root);
        Edr_Doc_readUnlock(doc);
        EXPECT_EQ(err, Res_notFound);
        EXPECT_EQ(stop, 0);
        EXPECT_EQ(Edr_Node_refCount(t), countT) << "no reference kept past the error";
        for (Edr_Node *n : {a, t, b})
            Edr_Node_release(doc, n);
    });
}

// Drawing lists shared between nodes: the share count follows the nodes
// and out pointers, and the comparison looks at the count and the words.
TEST_F(AccessTest, SharedDrawingLists)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *g = accessGroup(doc, root, 1);
        const int32_t words[4] = {1, 10, 20, 30};
        Edr_Node *a = nullptr, *b = nullptr;
        ASSERT_EQ(Edr_Node_createDrawList(doc, g, Edr_Insert_lastChild, &a, words, 4), 0);
        Edr_DrawList *list = *static_cast<Edr_DrawList **>(Edr_Node_payload(a));
        EXPECT_EQ(list->shares, 2u) << "the node's and the caller's";
        ASSERT_EQ(Edr_Node_shareDrawList(doc, g, Edr_Insert_lastChild, &b, a), 0);
        EXPECT_EQ(*static_cast<Edr_DrawList **>(Edr_Node_payload(b)), list);
        EXPECT_EQ(list->shares, 4u);
        ASSERT_EQ(Edr_Node_shareDrawList(doc, g, Edr_Insert_lastChild, nullptr, a), 0);
        EXPECT_EQ(list->shares, 5u);
        const int32_t other[4] = {1, 10, 20, 31};
        struct Case {
            const char *name;
            const int32_t *words;
            uint32_t count;
            Edr_Node *node;
            int result;
        } cases[] = {
            {"same", words, 4, a, 0},       {"shared record", words, 4, b, 0},
            {"shorter", words, 3, a, 1},    {"another word", other, 4, a, 1},
            {"not a list", words, 4, g, 1}, {"null", words, 4, nullptr, 1},
        };
        for (const Case &c : cases)
            EXPECT_EQ(Edr_Node_compareDrawList(doc, c.words, c.count, c.node), c.result) << c.name;
        ASSERT_EQ(Edr_Node_adjustDrawListShares(doc, a, 2), 0);
        EXPECT_EQ(list->shares, 7u);
        ASSERT_EQ(Edr_Node_adjustDrawListShares(doc, a, -2), 0);
        EXPECT_EQ(list->shares, 5u);
        // The caller gives back the shares of its two out pointers.
        ASSERT_EQ(Edr_Node_adjustDrawListShares(doc, a, -1), 0);
        ASSERT_EQ(Edr_Node_adjustDrawListShares(doc, b, -1), 0);
        EXPECT_EQ(list->shares, 3u) << "one a node";
        Edr_Node_release(doc, a);
        Edr_Node_release(doc, b);
        // Removing the group drops the three nodes' shares and frees the record.
        ASSERT_EQ(Edr_Node_remove(doc, g), 0);
    });
}

// A blob copies its bytes; touching a group clears its subtype and marks it
// changed.
TEST_F(AccessTest, BlobAndTouch)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        const uint8_t bytes[5] = {1, 2, 3, 4, 5};
        Edr_Node *blob = nullptr;
        ASSERT_EQ(Edr_Node_createBlob(doc, root, Edr_Insert_lastChild, &blob, bytes, 5), 0);
        Edr_BlobNode *p = static_cast<Edr_BlobNode *>(Edr_Node_payload(blob));
        EXPECT_EQ(p->length, 5u);
        EXPECT_EQ(memcmp(p + 1, bytes, 5), 0);
        Edr_Node *g = accessGroup(doc, root, 1);
        ASSERT_EQ(Edr_Node_setSubtypeValue(doc, g, 4, reinterpret_cast<void *>(7)), 0);
        EXPECT_EQ(Edr_Node_subtype(g), 4u);
        g->flags &= ~Edr_Node_changedBit;
        ASSERT_EQ(Edr_Node_touch(doc, g), 0);
        EXPECT_EQ(Edr_Node_subtype(g), 0u);
        EXPECT_TRUE(Edr_Node_isChanged(g));
        Edr_Node_release(doc, blob);
        Edr_Node_release(doc, g);
    });
}

// The identity taken from the source stream: its size and MIME type, the
// type only when the document has none yet.
TEST_F(AccessTest, SetupFromStream)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *) {
        VfsHandle *h = memoryStream(ctx(), "hello", u"text/plain");
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(Edr_Doc_setupFromStream(doc, h), 0);
        char16_t *mime = nullptr;
        uint32_t id = 0;
        ASSERT_EQ(Edr_Doc_getMimeType(doc, &mime, &id), 0);
        EXPECT_EQ(accessTake(mime), u"text/plain");
        EXPECT_NE(id, 0u) << "the MIME table's id";
        EXPECT_EQ(Edr_Doc_getSourceInfo0(doc), 5u) << "information code 0: the size";
        EXPECT_EQ(Edr_Doc_getSourceInfo4(doc), -1) << "no code 4 answer";
        (void)Vfs_close(h);
        // A document with a type keeps it.
        h = memoryStream(ctx(), "<p>", u"text/html");
        ASSERT_EQ(Edr_Doc_setupFromStream(doc, h), 0);
        ASSERT_EQ(Edr_Doc_getMimeType(doc, &mime, nullptr), 0);
        EXPECT_EQ(accessTake(mime), u"text/plain");
        (void)Vfs_close(h);
    });
}

namespace {

// A stream type with a non-zero flag word whose handles report a load state
// and its details, as a web source does.
uint32_t g_loadState = 0;
const VfsSourceDetails *g_details = nullptr;
VfsTypeOps g_flaggedOps;

int flaggedInfo(VfsHandle *handle, uint32_t code, uintptr_t *value)
{
    if (code == VfsInfo_loadState) {
        *value = g_loadState;
        return Res_ok;
    }
    if (code == VfsInfo_sourceDetails) {
        *value = reinterpret_cast<uintptr_t>(g_details);
        return Res_ok;
    }
    return VfsMemOps.getInfo(handle, code, value);
}

// Makes "about:" URLs those of the flagged type.
int installFlaggedAbout(EngineContext *context)
{
    g_flaggedOps = VfsMemOps;
    g_flaggedOps.flags = 1;
    g_flaggedOps.getInfo = flaggedInfo;
    const VfsTypeEntry type = {&g_flaggedOps, nullptr, nullptr, nullptr, nullptr};
    return Vfs_registerType(context, VfsType_about, &type);
}

} // namespace

// The load state and its details are stored as a pair: when the details
// cannot be copied the call fails and the pair of the last load stays.
TEST_F(AccessTest, SetupFromStreamKeepsTheLoadStateWithItsDetails)
{
    const VfsSourceDetails first = {{u"realm", nullptr, nullptr, u"http://a.example/"}, {1, 2}};
    const VfsSourceDetails second = {{u"other", nullptr, nullptr, u"http://b.example/"}, {3, 4}};
    withDoc([&](Edr_Doc *doc, Edr_Node *) {
        ASSERT_EQ(installFlaggedAbout(ctx()), Res_ok);
        Url *url = Url_new(u"about:source");
        ASSERT_EQ(Edr_Doc_setUrl(doc, url), 0);
        Url_free(url);
        ASSERT_EQ(Edr_Doc_setMimeType(doc, u"text/plain", 0), 0);
        auto setup = [&](uint32_t state, const VfsSourceDetails *details, uint64_t failAt) {
            g_loadState = state;
            g_details = details;
            VfsHandle *h = memoryStream(ctx(), "hello", nullptr);
            EXPECT_NE(h, nullptr);
            h->type = VfsType_about;
            Mem_failAfter(failAt);
            int r = Edr_Doc_setupFromStream(doc, h);
            Mem_failAfter(0);
            h->type = VfsType_mem;
            (void)Vfs_close(h);
            return r;
        };
        auto realm = [&] {
            Edr_SourceDetails *d = nullptr;
            EXPECT_EQ(Edr_Doc_getSourceInfo8(doc, &d), 0);
            std::u16string text = d && d->strings[0] ? d->strings[0] : u"<none>";
            Edr_SourceDetails_free(d);
            return text;
        };
        ASSERT_EQ(setup(1, &first, 0), 0);
        EXPECT_EQ(doc->sourceInfo7, 1u);
        EXPECT_EQ(realm(), u"realm");
        EXPECT_EQ(setup(2, &second, 1), Res_noMemory);
        EXPECT_EQ(doc->sourceInfo7, 1u) << "the state of the load the details belong to";
        EXPECT_EQ(realm(), u"realm");
        ASSERT_EQ(setup(2, &second, 0), 0);
        EXPECT_EQ(doc->sourceInfo7, 2u);
        EXPECT_EQ(realm(), u"other");
    });
}

// Between two URLs of a flagged stream type the referrer is allowed (the
// default policy): a request URL and an image node's URL carry the
// document's address. When that text cannot be made the URL or node is
// refused (1) rather than made without it, and nothing is left behind.
TEST_F(AccessTest, UrlsCarryTheirReferrerOrAreNotMade)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        ASSERT_EQ(installFlaggedAbout(ctx()), Res_ok);
        Url *page = Url_new(u"about:page");
        ASSERT_EQ(Edr_Doc_setUrl(doc, page), 0);
        Url_free(page);
        Url *picture = Url_new(u"about:picture");
        // Each maker answers its result and a copy of the made URL's
        // referrer ("-" for none); a refused one must hand out nothing.
        auto requestUrl = [&](std::string *referrer) {
            Url *made = nullptr;
            int r = Edr_Doc_makeRequestUrl(doc, u"about:picture", &made);
            EXPECT_TRUE(r == Res_ok || made == nullptr);
            *referrer = made && Url_getCstr(made) ? Url_getCstr(made) : "-";
            Url_free(made);
            return r;
        };
        auto imageNode = [&](std::string *referrer) {
            // Made final at once (flag 1), so no fetch is queued.
            const int32_t placement[5] = {0, 0, 0, 0, 0};
            Edr_Node *n = nullptr;
            int r =
                Edr_Node_createImage(doc, root, Edr_Insert_lastChild, &n, picture, placement, 1);
            EXPECT_TRUE(r == Res_ok || (n == nullptr && Edr_Node_firstChild(root) == nullptr));
            const Url *url = n ? Edr_Node_imagePayload(n)->imageUrl : nullptr;
            *referrer = url && Url_getCstr(url) ? Url_getCstr(url) : "-";
            if (n) {
                EXPECT_EQ(Edr_Node_remove(doc, n), 0);
                Edr_Node *dead = nullptr;
                EXPECT_EQ(Edr_Doc_collectDead(doc, &dead), 0);
                Edr_Doc_freeDead(doc, dead);
            }
            return r;
        };
        const std::pair<const char *, std::function<int(std::string *)>> makers[] = {
            {"request URL", requestUrl}, {"image node", imageNode}};
        for (const auto &[name, make] : makers) {
            SCOPED_TRACE(name);
            bool sawFailure = false, sawSuccess = false;
            for (uint64_t failAt = 1; failAt <= 40 && !sawSuccess; failAt++) {
                SCOPED_TRACE(failAt);
                std::string referrer;
                Mem_failAfter(failAt);
                int r = make(&referrer);
                Mem_failAfter(0);
                if (r != Res_ok) {
                    EXPECT_EQ(r, Res_noMemory);
                    sawFailure = true;
                    continue;
                }
                EXPECT_EQ(referrer, "about:page") << "made without its referrer";
                sawSuccess = true;
            }
            EXPECT_TRUE(sawFailure);
            EXPECT_TRUE(sawSuccess);
        }
        Url_free(picture);
    });
}

// Every stream-type row has a zero flag word, so no URL carries a
// referrer and the setting is not even read.
TEST_F(AccessTest, NoReferrerWithoutStreamFlags)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *) {
        Url *from = Url_new(u"http://a.example/page.html");
        Url *to = Url_new(u"file:///tmp/x.png");
        ASSERT_EQ(Vfs_getTypeFlags(ctx(), from), 0u);
        ASSERT_EQ(Vfs_getTypeFlags(ctx(), to), 0u);
        EXPECT_EQ(Edr_Doc_referrerAllowed(doc, from, to), 0);
        EXPECT_EQ(Edr_Doc_referrerAllowed(doc, to, to), 0);
        EXPECT_EQ(doc->referrerPolicy, 3u) << "still unread";
        Url_free(from);
        Url_free(to);
    });
}

// Small properties round-trip through their setters; the string table
// interns and looks up; images follow the setting.
int imageHookSum(void *context, void *, intptr_t a, intptr_t b)
{
    return int(*static_cast<intptr_t *>(context) + a + b);
}

TEST_F(AccessTest, SmallPropertiesAndNames)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *) {
        ASSERT_EQ(Edr_Doc_setCharset(doc, 106), 0);
        EXPECT_EQ(Edr_Doc_getCharset(doc), 106u);
        ASSERT_EQ(Edr_Doc_setTranslateState(doc, 3), 0);
        EXPECT_EQ(Edr_Doc_getTranslateState(doc), 3u);
        EXPECT_EQ(Edr_Doc_getMarkFlagLocked(doc), 0u);
        Edr_Doc_setMarkFlag(doc, 1);
        EXPECT_EQ(Edr_Doc_getMarkFlagLocked(doc), 1u);
        Edr_Doc_setMarkFlag(doc, 0);
        EXPECT_EQ(Edr_Doc_queryApp(doc), ctx());
        // Names: interned once, looked up by id; id 0 gives nothing.
        if (!Edr_Doc_hasStringTable(doc)) {
            ASSERT_EQ(Edr_Doc_setStringTable(doc, StrTable_create(nullptr)), 0);
        }
        uint32_t a = 0, b = 0;
        ASSERT_EQ(Edr_Doc_internString(doc, u"alphabet", 5, &a), 0);
        ASSERT_EQ(Edr_Doc_internString(doc, u"alpha", 5, &b), 0);
        EXPECT_EQ(a, b) << "the same five units";
        char16_t *text = nullptr;
        ASSERT_EQ(Edr_Doc_lookupString(doc, a, &text), 0);
        EXPECT_EQ(accessTake(text), u"alpha");
        ASSERT_EQ(Edr_Doc_lookupString(doc, 0, &text), 0);
        EXPECT_EQ(text, nullptr);
        ASSERT_EQ(Edr_Doc_lookupString(doc, a + 1000, &text), 0) << "an unknown id";
        EXPECT_EQ(text, nullptr);
        // A known name whose copy cannot be made is an error, not a miss.
        Mem_failAfter(1);
        EXPECT_EQ(Edr_Doc_lookupString(doc, a, &text), Res_noMemory);
        Mem_failAfter(0);
        EXPECT_EQ(text, nullptr);
        // The image hook, under its lock, with its context.
        EXPECT_EQ(Edr_Doc_callImageHook(doc, nullptr, 1, 2), 0) << "no hook";
        intptr_t base = 10;
        doc->hookContext = &base;
        doc->imageHook = imageHookSum;
        EXPECT_EQ(Edr_Doc_callImageHook(doc, nullptr, 1, 2), 13);
        doc->imageHook = nullptr;
        doc->hookContext = nullptr;
        EXPECT_EQ(Edr_Doc_callImageHook(nullptr, nullptr, 1, 2), 0);
        EXPECT_EQ(Edr_Doc_imagesEnabled(ctx()), 1) << "on by default";
        EXPECT_EQ(Edr_Doc_imagesEnabled(nullptr), 1);
        if (ctx()->config) {
            Config_setIntA(ctx(), ctx()->config, u"Core", "EnableImages", 0, 0);
            EXPECT_EQ(Edr_Doc_imagesEnabled(ctx()), 0);
            Config_setIntA(ctx(), ctx()->config, u"Core", "EnableImages", 1, 0);
        }
        // Charging a document without a tracker is harmless.
        LoadProgress *stats = Edr_Doc_getLoadStats(doc);
        Edr_Doc_setLoadStats(doc, nullptr);
        EXPECT_EQ(Edr_Doc_chargeLoad(doc, 1, 2), 0);
        EXPECT_EQ(Edr_Doc_chargeLoad(nullptr, 1, 2), 0);
        Edr_Doc_setLoadStats(doc, stats);
    });
}

// The parent chain of a frame's document: the parent with a reference, a
// view of it, and the nearest marked ancestor.
TEST_F(AccessTest, ParentChain)
{
    withDoc([&](Edr_Doc *top, Edr_Node *topRoot) {
        Edr_Doc *mid = nullptr, *leaf = nullptr;
        Edr_Node *midRoot = nullptr, *leafRoot = nullptr;
        ASSERT_EQ(Edr_Doc_create(ctx(), &mid, &midRoot), 0);
        ASSERT_EQ(Edr_Doc_create(ctx(), &leaf, &leafRoot), 0);
        ASSERT_EQ(
            Edr_Node_createSubdoc(top, topRoot, Edr_Insert_lastChild, nullptr, mid, nullptr, 0, 0),
            0);
        ASSERT_EQ(
            Edr_Node_createSubdoc(mid, midRoot, Edr_Insert_lastChild, nullptr, leaf, nullptr, 0, 0),
            0);
        Edr_Doc *got = nullptr;
        uint32_t refs = mid->refCount;
        Edr_Doc_getParentDoc(leaf, &got);
        EXPECT_EQ(got, mid);
        EXPECT_EQ(mid->refCount, refs + 1);
        Edr_Doc_release(got);
        Edr_Doc_getParentDoc(top, &got);
        EXPECT_EQ(got, nullptr);
        uint32_t views = mid->viewCount;
        Edr_Doc_getParentView(&got, leaf);
        EXPECT_EQ(got, mid);
        EXPECT_EQ(mid->viewCount, views + 1);
        Edr_Doc_releaseView(got);
        struct Case {
            const char *name;
            Edr_Doc *marked;
            Edr_Doc *found;
        } cases[] = {
            {"none", nullptr, nullptr}, {"top", top, top}, {"mid", mid, mid}, {"leaf", leaf, leaf}};
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            if (c.marked)
                Edr_Doc_setMarkFlag(c.marked, 1);
            Edr_Doc_findMarkedAncestor(leaf, &got);
            EXPECT_EQ(got, c.found);
            Edr_Doc_release(got);
            if (c.marked)
                Edr_Doc_setMarkFlag(c.marked, 0);
        }
        Edr_Doc_release(leaf);
        Edr_Doc_release(mid);
    });
}

// A long class attribute: every name is interned once and the id list is
// made and ordered in one pass (no list made anew for each name, which
// took seconds for a hundred thousand names), and read back in one buffer.
// Duplicates stay, the order is the ids' ascending order.
TEST_F(AccessTest, ManyClassNamesAreKeptInOnePass)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        if (!Edr_Doc_hasStringTable(doc)) {
            ASSERT_EQ(Edr_Doc_setStringTable(doc, StrTable_create(nullptr)), 0);
        }
        Edr_Node *g = accessGroup(doc, root, 2);
        // The three names interned beforehand, in this order.
        ASSERT_EQ(Edr_Node_setClassNames(doc, g, u"q p r", 5), 0);
        const uint32_t names = 3000;
        std::u16string text;
        for (uint32_t i = 0; i < names; i++)
            text += i % 3 == 0 ? u"r\t" : i % 3 == 1 ? u"p  " : u"q ";
        const uint64_t budget = uint64_t(1) << 40;
        Mem_failAfter(budget);
        ASSERT_EQ(Edr_Node_setClassNames(doc, g, text.data(), uint32_t(text.size())), 0);
        const uint64_t setAttempts = budget - Mem_failPending();
        char16_t *joined = nullptr;
        Mem_failAfter(budget);
        ASSERT_EQ(Edr_Node_getClassNames(doc, g, &joined), 0);
        const uint64_t getAttempts = budget - Mem_failPending();
        Mem_failAfter(0);
        // One interning buffer for each name, and a few steps of the list;
        // reading takes each name's text and a few steps of one buffer.
        EXPECT_LT(setAttempts, names + 64);
        EXPECT_LT(getAttempts, 2 * names + 64);
        uint32_t *ids = nullptr;
        uint32_t count = 0;
        ASSERT_EQ(Edr_Node_copyIdList(doc, g, &ids, &count), 0);
        ASSERT_EQ(count, names + 1);
        EXPECT_EQ(ids[names], 0u);
        for (uint32_t i = 0; i + 1 < names; i++)
            ASSERT_LE(ids[i], ids[i + 1]) << i;
        EXPECT_LT(ids[0], ids[names - 1]);
        Mem_free(ids);
        // "q" was interned first: its thousand names come first.
        std::u16string expected;
        for (const char16_t *name : {u"q", u"p", u"r"})
            for (uint32_t i = 0; i < names / 3; i++)
                expected += (expected.empty() ? u"" : u" ") + std::u16string(name);
        ASSERT_NE(joined, nullptr);
        EXPECT_TRUE(joined == expected);
        Mem_free(joined);
        Edr_Node_release(doc, g);
    });
}

} // namespace
