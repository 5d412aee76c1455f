// The cursor's document check on the running application: a load report
// (kind 0) of code 0, 1 or 2, a failed load among them, or a code message
// of code 38 sets the cursor's visible flag again from the shown document;
// other reports leave it alone.
#include <gtest/gtest.h>

#include <utility>

#include "core/context/context.h"
#include "core/task/eventproc.h"
#include "document/edr/doc.h"
#include "document/edr/docmsg.h"
#include "tests/platform/app_fixture.h"
#include "viewer/display/viewerstate.h"
#include "viewer//anim/anim.h"
#include "core/mem/mem.h"
#include "core/task/listeners.h"
#include "graphics/imageitem.h"
#include "platform/url/url.h"
#include "viewer/api/keys.h"
#include "viewer/cursor.h"
#include "viewer/screen/overlay.h"
#include "viewer/view.h"
#include "viewer/docevents.h"
#include "viewer/viewer.h"

namespace {

class CursorMessagesTest : public AppFixture {
  protected:
    FvViewer *viewer()
    {
        return Fv_fromApp(inst);
    }
};

void noRelease(FvViewer *, int32_t, int32_t, int32_t) {}

TEST_F(CursorMessagesTest, LoadReportsAndLoadedDocumentsRecheckTheShownDocument)
{
    ASSERT_EQ(start(), 1);
    ASSERT_TRUE(open(writeFile("t.txt", "not a word document\n")));
    onAppThread([&] {
        Fv_registerBuiltinImages(viewer()->context);
        ASSERT_EQ(Overlay_createCursor(viewer(), noRelease), 0);
        ASSERT_NE(viewer()->cursor, nullptr);
    });
    struct Case {
        int32_t kind, code;
        bool checked; // the check ran: the text document hides the cursor
    } cases[] = {
        {EventProc_kindReport, 0, true},  {EventProc_kindReport, 1, true},
        {EventProc_kindReport, 2, true},  {EventProc_kindReport, 3, false},
        {EventProc_kindReport, 6, false}, {EventProc_kindCode, 38, true},
        {EventProc_kindCode, 13, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.kind << "/" << c.code);
        Edr_Doc *other = nullptr;
        onAppThread([&] {
            viewer()->cursor->visible = 1;
            // A document of its own, so that the report is nobody's load.
            Edr_Node *root = nullptr;
            ASSERT_EQ(Edr_Doc_create(viewer()->context, &other, &root), 0);
            EventProc *processor = viewer()->context->eventProc;
            if (c.kind == EventProc_kindReport) {
                EventProcDocMsg m{c.code, 0, nullptr, nullptr};
                ASSERT_EQ(EventProc_postDoc(other, processor, &m), 0);
            } else {
                EventProcCodeMsg m{c.code, other, nullptr, 0};
                ASSERT_EQ(EventProc_postCode(processor, &m), 0);
            }
        });
        drive([] { return false; }, 50);
        int32_t visible = -1;
        onAppThread([&] {
            visible = viewer()->cursor->visible;
            Edr_Doc_release(other);
        });
        EXPECT_EQ(visible, c.checked ? 0 : 1);
    }
    onAppThread([&] { Cursor_destroy(viewer()); });
}

// Creating the cursor with each allocation failing in turn: every failure
// answers 1 and leaves no record, resize listener, key handler or sprite
// behind, and a failure it can bear still gives a whole cursor with its
// key handler on the key view's list.
TEST_F(CursorMessagesTest, EveryFailedAllocationWhileCreatingLeavesNothing)
{
    ASSERT_EQ(start(), 1);
    onAppThread([&] {
        FvViewer *v = viewer();
        // The cursor made at start-up goes first.
        Cursor_destroy(v);
        ASSERT_EQ(v->cursor, nullptr);
        FvView *view = Viewer_keyView(inst->context);
        ASSERT_NE(view, nullptr);
        auto hooks = [&] {
            int n = 0;
            for (KeyHook *h = view->hooks; h; h = h->next)
                n++;
            return n;
        };
        auto sprites = [&] {
            int n = 0;
            OverlayMgr *overlay =
                Viewer_state(inst->context) ? Viewer_state(inst->context)->overlay : nullptr;
            for (OverlaySprite *s = overlay ? overlay->sprites : nullptr; s; s = s->next)
                n++;
            return n;
        };
        const int hooksBefore = hooks(), spritesBefore = sprites();
        bool reached = true;
        for (uint64_t n = 1; reached && n < 4000; n++) {
            Mem_failAfter(n);
            int r = Overlay_createCursor(v, noRelease);
            // Still pending: the creation made fewer than n allocations.
            reached = Mem_failPending() == 0;
            Mem_failAfter(0);
            if (r == 0) {
                // A failure the creation could bear: a whole cursor.
                ASSERT_NE(v->cursor, nullptr) << n;
                EXPECT_EQ(hooks(), hooksBefore + 1) << n;
                Cursor_destroy(v);
            } else {
                ASSERT_EQ(r, 1) << n;
                EXPECT_EQ(v->cursor, nullptr) << n;
                EXPECT_EQ(Listener_hasFunction(&v->listeners, Cursor_onResizeStart), 0) << n;
            }
            EXPECT_EQ(hooks(), hooksBefore) << n;
            EXPECT_EQ(sprites(), spritesBefore) << n;
        }
        EXPECT_FALSE(reached);
    });
}

// The mode follows the viewer's busy state: a load that starts shows the
// busy sprite (whatever the document), and the first display of a Word
// document shows the cursor; on another document nothing shows.
TEST_F(CursorMessagesTest, TheModeFollowsTheBusyStateOfTheViewer)
{
    ASSERT_EQ(start(), 1);
    onAppThread([&] {
        Fv_registerBuiltinImages(viewer()->context);
        ASSERT_EQ(Overlay_createCursor(viewer(), noRelease), 0);
        ASSERT_NE(viewer()->cursor, nullptr);
    });
    struct Case {
        const char *file;
        bool word;
    } cases[] = {
        {"word/breaks.doc", true},
        {"plaintext/notes.txt", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_TRUE(open(std::string(VEXLAN_FIXTURES) + "/" + c.file));
        drive([] { return false; }, 50);
        onAppThread([&] {
            FvViewer *v = viewer();
            CursorState *cursor = v->cursor;
            EXPECT_EQ(cursor->visible, c.word ? 1 : 0);
            EXPECT_EQ(cursor->current, c.word ? cursor->cursorSprite : nullptr);
            // A load that starts again makes the viewer busy until the
            // document is shown.
            FvPage *page = v->page;
            const int32_t state = page->loadState;
            page->loadState = FvLoad_loading;
            EXPECT_EQ(Fv_onLoadStarted(v->context, v), 1);
            EXPECT_EQ(cursor->current, cursor->busySprite);
            page->loadState = state;
            Fv_onFirstDisplay(v, page);
            EXPECT_EQ(cursor->current, c.word ? cursor->cursorSprite : nullptr);
        });
    }
    onAppThread([&] { Cursor_destroy(viewer()); });
}

// Property 30 gives an image sprite the picture of another image file: a
// sprite over pixels of its own as well as one opened from a file. The
// sprite keeps its place, alpha and item bits, and measures as the new
// picture.
TEST_F(CursorMessagesTest, PropertyThirtyGivesAnImageSpriteAnotherPicture)
{
    ASSERT_EQ(start(), 1);
    onAppThread([&] {
        EngineContext *context = viewer()->context;
        ASSERT_EQ(Overlay_exists(context), 1);
        Fv_registerBuiltinImages(context);
        Url *cursor = Url_new(u"file://root/okala_dir/Img/cursor.png");
        Url *hourglass = Url_new(u"file://root/okala_dir/Img/hourglass.png");
        ASSERT_TRUE(cursor && hourglass);
        auto size = [&](OverlaySprite *s) {
            int32_t w = -1, h = -1;
            EXPECT_EQ(Overlay_getProperty(context, s, OverlayProp_width, &w), 0);
            EXPECT_EQ(Overlay_getProperty(context, s, OverlayProp_height, &h), 0);
            return std::make_pair(w, h);
        };
        auto read = [&](OverlaySprite *s, int32_t id) {
            int32_t v = -1;
            EXPECT_EQ(Overlay_getProperty(context, s, id, &v), 0);
            return v;
        };
        OverlaySprite *fromFile = nullptr, *pixels = nullptr;
        ASSERT_EQ(Overlay_createSpriteFromImage(context, cursor, 2, 3, 255, &fromFile, 0, 0), 0);
        const std::pair<int32_t, int32_t> cursorSize = size(fromFile);
        const int32_t own[2] = {3, 2};
        ASSERT_EQ(Overlay_addImageItemSprite(context, own, 5, 6, 100, &pixels, 1, 1), 0);
        int32_t on = 1;
        ASSERT_EQ(Overlay_setProperty(context, pixels, OverlayProp_userA, &on), 0);
        ASSERT_EQ(size(pixels), std::make_pair(3, 2));

        ASSERT_EQ(Overlay_setProperty(context, pixels, OverlayProp_image, cursor), 0);
        EXPECT_EQ(size(pixels), cursorSize);
        EXPECT_EQ(ImageItem_part(pixels->item)->kind, uint32_t(ImageItem_handleKind));
        EXPECT_EQ(ImageItem_part(pixels->item)->picture, nullptr);
        EXPECT_EQ(read(pixels, OverlayProp_colourFirst + 3), 100);
        EXPECT_EQ(read(pixels, OverlayProp_hidden), 1);
        EXPECT_EQ(read(pixels, OverlayProp_userA), 1);
        EXPECT_EQ(std::make_pair(pixels->x, pixels->y), std::make_pair(5, 6));

        ASSERT_EQ(Overlay_setProperty(context, fromFile, OverlayProp_image, hourglass), 0);
        OverlaySprite *busy = nullptr;
        ASSERT_EQ(Overlay_createSpriteFromImage(context, hourglass, 0, 0, 255, &busy, 0, 1), 0);
        EXPECT_EQ(size(fromFile), size(busy));
        EXPECT_EQ(Overlay_removeSprite(context, &busy), 0);
        EXPECT_EQ(Overlay_removeSprite(context, &pixels), 0);
        EXPECT_EQ(Overlay_removeSprite(context, &fromFile), 0);
        Url_free(cursor);
        Url_free(hourglass);
    });
}

} // namespace
