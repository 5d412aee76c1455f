// Sub-document forwarders (size, scale, target, page position, display
// requests refused for other nodes), the top-image lookup, path-record
// chains, and the style set of a node computed from the root down.
#include "core/mem/mem.h"
#include "core/result.h"
#include "core/text/ustr.h"
#include "document/edr/page.h"
#include "viewer/pageview/subdoc.h"
#include "graphics/path.h"
#include "platform/url/url.h"
#include "tests/document/manager_fixture.h"
#include "tests/document/style_fixture.h"

using namespace styletest;

namespace {

// withDoc and ctx come through MgrFixture. group, page, own, rule, len, col and wordOf are used
// unqualified, through the fixture or the styletest namespace.
class SubdocTest : public MgrFixture {};

// getScale reads back the first entry, and getSize reads the last two as 640 by 480; the middle
// entries are not checked here.
const int32_t kPlacement[6] = {0x18000, 1, 2, 3, 640, 480};

TEST_F(SubdocTest, SizeScaleAndTargetOfSubdocumentsAndOtherNodes)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Doc *child = nullptr;
        ASSERT_EQ(Edr_Doc_create(ctx(), &child, nullptr), 0);
        Edr_Node *sub = nullptr;
        // The 7 and 2 passed here come back from getTarget as the key and the kind.
        ASSERT_EQ(
            Edr_Node_createSubdoc(doc, root, Edr_Insert_lastChild, &sub, child, kPlacement, 7, 2),
            0);
        Url *u = Url_newFromCstr("http://example.org/a.png");
        Edr_Node *image = nullptr;
        const int32_t ip[5] = {};
        ASSERT_EQ(Edr_Node_createImage(doc, root, Edr_Insert_lastChild, &image, u, ip, 0), 0);
        Url_free(u);
        int32_t w = -1, h = -1;
        // A null display is enough, because the size and scale come from the node.
        Edr_Subdoc_getSize(nullptr, doc, sub, &w, &h);
        EXPECT_EQ(w, 640);
        EXPECT_EQ(h, 480);
        EXPECT_EQ(Edr_Subdoc_getScale(nullptr, doc, sub), 0x18000);
        // For a node that is not a sub-document, getSize writes 0 by 0 over the -1s and getScale
        // gives 0x10000.
        Edr_Subdoc_getSize(nullptr, doc, image, &w, &h);
        EXPECT_EQ(w, 0);
        EXPECT_EQ(h, 0);
        EXPECT_EQ(Edr_Subdoc_getScale(nullptr, doc, image), 0x10000);
        Edr_Doc *got = nullptr;
        intptr_t kind = 0, key = 0;
        // The answer is 1 only for a sub-document node with a place given for the document. A null
        // document pointer or an image node gives 0.
        EXPECT_EQ(Edr_Subdoc_getTarget(doc, sub, &got, &kind, &key), 1);
        EXPECT_EQ(got, child);
        EXPECT_EQ(kind, 2);
        EXPECT_EQ(key, 7);
        EXPECT_EQ(Edr_Subdoc_getTarget(doc, sub, nullptr, &kind, &key), 0);
        EXPECT_EQ(Edr_Subdoc_getTarget(doc, image, &got, &kind, &key), 0);
        // Requests for the view of a node that is not a sub-document give
        // the node's type and queue nothing (the display is never read).
        Edr_Node *g = group(doc, root);
        // Zoom and kind-4 requests on a group give 1, and a pan on the image gives 7.
        EXPECT_EQ(Edr_Subdoc_queueZoom(nullptr, doc, g, 0x20000, 0, 1, 1), 1);
        EXPECT_EQ(Edr_Subdoc_queuePan(nullptr, doc, image, 1, 1, 2), 7);
        EXPECT_EQ(Edr_Subdoc_queueKind4(nullptr, doc, g, 0, 0, 0), 1);
        Edr_Node_release(doc, image);
        Edr_Node_release(doc, sub);
        // The sub-document node is released before the child document it refers to.
        Edr_Doc_release(child);
    });
}

TEST_F(SubdocTest, FindPageLooksInTheChildsPageList)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Doc *child = nullptr;
        ASSERT_EQ(Edr_Doc_create(ctx(), &child, nullptr), 0);
        // The child gets two pages, keyed 3 and 7. The sub-document keyed 7 finds the second of
        // them, index 1, and index starts at 99 to show that it is written.
        ASSERT_EQ(Edr_Page_publishLayout(child, 3, 0, 0, page(child, 10, 10), 0, 0), 0);
        ASSERT_EQ(Edr_Page_publishLayout(child, 7, 2, 0, page(child, 10, 10), 0, 0), 0);
        Edr_Node *sub = nullptr, *missing = nullptr;
        ASSERT_EQ(
            Edr_Node_createSubdoc(doc, root, Edr_Insert_lastChild, &sub, child, kPlacement, 7, 2),
            0);
        // Key 9 matches no page of the child, so this node's lookup answers 0 and leaves got null.
        ASSERT_EQ(Edr_Node_createSubdoc(doc, root, Edr_Insert_lastChild, &missing, child,
                                        kPlacement, 9, 0),
                  0);
        Edr_Doc *got = nullptr;
        uint32_t index = 99;
        EXPECT_EQ(Edr_Subdoc_findPage(nullptr, doc, sub, &got, &index), 1);
        EXPECT_EQ(got, child);
        EXPECT_EQ(index, 1u);
        got = nullptr;
        EXPECT_EQ(Edr_Subdoc_findPage(nullptr, doc, missing, &got, &index), 0);
        EXPECT_EQ(got, nullptr);
        // The root is not a sub-document and finds no page either.
        EXPECT_EQ(Edr_Subdoc_findPage(nullptr, doc, root, &got, &index), 0);
        Edr_Node_release(doc, sub);
        Edr_Node_release(doc, missing);
        Edr_Doc_release(child);
        AppMsg_drain(ctx()->eventProc);
    });
}

// Makes the top group of a document, its property 145 given by value,
// and the numbered group with first child made by firstChild.
struct TopCase {
    const char *name;
    int kind; // 0 integer naming the group, 1 a string, 2 integer 0, 3 an unknown number
    // False puts a text node ahead of the image in the numbered group, and then no top image is
    // found.
    bool imageFirst;
};

TEST_F(SubdocTest, TopImageFromTheFirstGroupsNumberedGroup)
{
    // Only the first case, an integer equal to the group's number with the image first, yields a
    // top image, as want states below.
    const TopCase cases[] = {
        {"image", 0, true},    {"text first", 0, false},    {"string value", 1, true},
        {"number 0", 2, true}, {"unknown number", 3, true},
    };
    for (const TopCase &c : cases) {
        SCOPED_TRACE(c.name);
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            uint32_t number = 0;
            Edr_Node *numbered = nullptr;
            // This gives the document's numbered group and its nonzero number, which property 145
            // of the top group has to match.
            ASSERT_EQ(Edr_Doc_getNumberedGroup(doc, &number, &numbered), 0);
            ASSERT_NE(number, 0u);
            Url *u = Url_newFromCstr("http://example.org/top.png");
            const int32_t ip[5] = {};
            Edr_Node *n = nullptr;
            if (!c.imageFirst) {
                ASSERT_EQ(Edr_Node_createText(doc, numbered, Edr_Insert_lastChild, &n, u"t", 1), 0);
                Edr_Node_release(doc, n);
            }
            ASSERT_EQ(Edr_Node_createImage(doc, numbered, Edr_Insert_lastChild, &n, u, ip, 0), 0);
            Edr_Node_release(doc, n);
            Edr_Node *top = group(doc, root);
            Prop v{};
            if (c.kind == 1) {
                // A string value gives no top image even though it holds digits.
                Prop_setUstr(&v, 145, Ustr_dup(u"7"), 1);
            } else {
                Prop_setInt(&v, 145,
                            c.kind == 0   ? int32_t(number)
                            : c.kind == 2 ? 0
                                          : int32_t(number) + 5);
            }
            own(doc, top, 2, rule({v}));
            Prop_free(&v);
            bool want = c.kind == 0 && c.imageFirst;
            EXPECT_EQ(Edr_Doc_hasTopImage(doc), want ? 1 : 0);
            // copy starts non-null so the check sees copyTopImageUrl write null when there is no
            // image; the call returns 0 in both cases.
            Url *copy = reinterpret_cast<Url *>(1);
            EXPECT_EQ(Edr_Doc_copyTopImageUrl(doc, &copy), 0);
            if (want) {
                ASSERT_NE(copy, nullptr);
                EXPECT_TRUE(Url_equals(copy, u));
                // The copy equals u but is a separate Url, so each one is freed on its own.
                EXPECT_NE(copy, u);
            } else {
                EXPECT_EQ(copy, nullptr);
            }
            Url_free(copy);
            Url_free(u);
            Edr_Node_release(doc, numbered);
        });
    }
}

TEST_F(SubdocTest, TopImageComesFromTheFirstShownGroup)
{
    // A group switched off ahead of the top group is passed over, so the
    // image the top group names is still found.
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        uint32_t number = 0;
        Edr_Node *numbered = nullptr;
        ASSERT_EQ(Edr_Doc_getNumberedGroup(doc, &number, &numbered), 0);
        Url *u = Url_newFromCstr("http://example.org/top.png");
        const int32_t ip[5] = {};
        Edr_Node *n = nullptr;
        // The image is the numbered group's first child, as the text-first case shows it must be.
        ASSERT_EQ(Edr_Node_createImage(doc, numbered, Edr_Insert_firstChild, &n, u, ip, 0), 0);
        Edr_Node_release(doc, n);
        Edr_Node *hidden = nullptr;
        // This group is inserted as the root's first child and switched off, so the first group
        // the lookup meets is one it has to pass over.
        ASSERT_EQ(Edr_Node_createGroup(doc, root, Edr_Insert_firstChild, 0, &hidden), 0);
        ASSERT_EQ(Edr_Node_setEnabled(doc, hidden, 0), 0);
        Edr_Node_release(doc, hidden);
        Edr_Node *top = group(doc, root);
        Prop v{};
        Prop_setInt(&v, 145, int32_t(number));
        own(doc, top, 2, rule({v}));
        Prop_free(&v);
        EXPECT_EQ(Edr_Doc_hasTopImage(doc), 1);
        Url *copy = nullptr;
        EXPECT_EQ(Edr_Doc_copyTopImageUrl(doc, &copy), 0);
        ASSERT_NE(copy, nullptr);
        EXPECT_TRUE(Url_equals(copy, u));
        Url_free(copy);
        Url_free(u);
        Edr_Node_release(doc, numbered);
    });
}

TEST_F(SubdocTest, DocumentWithoutGroupsHasNoTopImage)
{
    // The root holds only a text node, so there is no group for property 145 to name.
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *t = nullptr;
        ASSERT_EQ(Edr_Node_createText(doc, root, Edr_Insert_lastChild, &t, u"x", 1), 0);
        Edr_Node_release(doc, t);
        EXPECT_EQ(Edr_Doc_hasTopImage(doc), 0);
        Url *copy = nullptr;
        EXPECT_EQ(Edr_Doc_copyTopImageUrl(doc, &copy), 0);
        EXPECT_EQ(copy, nullptr);
    });
}

TEST_F(SubdocTest, PathRecordChainsAndClearedTopBytes)
{
    // The records are pushed on the front of the chain. The last one made, with a block but no
    // path, is the head. The middle one has a path but no block, and the first has both.
    Edr_PathItem *first = nullptr;
    for (int i = 0; i < 3; i++) {
        Edr_PathItem *p = static_cast<Edr_PathItem *>(Mem_calloc(1, sizeof(Edr_PathItem)));
        ASSERT_NE(p, nullptr);
        p->block = i == 1 ? nullptr : Mem_malloc(40);
        if (i != 2) {
            ASSERT_EQ(Path_create(&p->path, 0), 0);
        }
        p->next = first;
        first = p;
    }
    Edr_PathItems_free(first); // the heap check of the fixture sees the rest
    // An empty chain is accepted.
    Edr_PathItems_free(nullptr);
    // Only the top byte is cleared: 0xFF123456 becomes 0x123456, and a value whose top byte is
    // already 0 comes back unchanged.
    EXPECT_EQ(Color_clearTop(0xFF123456u), 0x123456u);
    EXPECT_EQ(Color_clearTop(0x00ABCDEFu), 0xABCDEFu);
}

TEST_F(SubdocTest, StyleOfAPathComputedFromTheRootDown)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *a = group(doc, root);
        // Properties 38 and 29 are set two levels above c, and 90 one level above it; c itself has
        // none.
        own(doc, a, 2, rule({len(38, 20 << 16), col(29, 0xFF0000FF)}));
        Edr_Node *b = group(doc, a);
        own(doc, b, 2, rule({len(90, 1234)}));
        Edr_Node *c = group(doc, b);
        // The read lock is held across the computation and the style's release, and it is let go
        // before the next node is created.
        Edr_Doc_readLock(doc);
        Edr_Style *s = nullptr;
        ASSERT_EQ(Edr_Style_computeForPath(doc, c, &s), 0);
        ASSERT_NE(s, nullptr);
        // Inherited from a two levels up; width is not inherited.
        EXPECT_EQ(wordOf(s, 29), 0xFF0000FFu);
        Edr_StylePayload w{};
        // Property 90 may be absent; if it is present as a length, it must not be b's 1234.
        if (Edr_Style_get(s, 90, &w) == PropType_length) {
            EXPECT_NE(int32_t(w.word), 1234);
        }
        Edr_Style_release(s);
        Edr_Doc_readUnlock(doc);
        Edr_Node *t = nullptr;
        // The computation refuses a text node under c and writes null over the preset 1.
        ASSERT_EQ(Edr_Node_createText(doc, c, Edr_Insert_lastChild, &t, u"x", 1), 0);
        Edr_Doc_readLock(doc);
        s = reinterpret_cast<Edr_Style *>(1);
        EXPECT_NE(Edr_Style_computeForPath(doc, t, &s), 0);
        EXPECT_EQ(s, nullptr);
        Edr_Doc_readUnlock(doc);
        Edr_Node_release(doc, t);
    });
}

} // namespace
