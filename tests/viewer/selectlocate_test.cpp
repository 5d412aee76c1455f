// Locating where a node is shown: an image item counts only while the
// size and scale it was laid out for are its image's current ones.
#include <gtest/gtest.h>

#include "core/container/obj.h"
#include "document/edr/node.h"
#include "graphics/imageitem.h"
#include "tests/graphics/image_support.h"
#include "viewer/dispman/dispman.h"
#include "viewer/select/highlight.h"

namespace {

// Nothing is added to ImageStoreFixture; makeStore, ctx and the fake source and picture come from
// it or from its support header.
class SelectLocateTest : public ImageStoreFixture {};

TEST_F(SelectLocateTest, AnImageItemCountsWhileItsSizeIsTheImages)
{
    makeStore();
    int releases = 0;
    ImageHandle *h = nullptr;
    // The cases below count an item laid out at 300 by 200 with scale 144 as current, so these are
    // the image's own width, height and scale.
    ASSERT_EQ(Image_open(ctx, fakeSource(fakePicture(300, 200, 0, 144), 1, &releases), nullptr,
                         nullptr, nullptr, nullptr, nullptr, 0, 0,
                         ImageOpt_recognise | ImageOpt_sync, 0, &h),
              Res_ok);
    const Rect box{10, 20, 310, 220};
    ObjHeader *image = ImageItem_create(&box);
    ASSERT_NE(image, nullptr);
    Edr_Node shown{};
    image->node = &shown;
    ImageItemPart *part = ImageItem_part(image);
    part->kind = ImageItem_handleKind;
    part->handle = h;
    PageView view{};
    view.items = image;
    // A found item is reported from x 15, which is the box's 10 plus this origin of 5. Its rect[3]
    // stays at the box's 220 because the second origin value is 0.
    view.origin[0] = 5;
    // A width, height and scale of 0 count as the image's own. Any nonzero value must equal the
    // image's, and a zero scale does not make up for a wrong height.
    struct Case {
        const char *name;
        int32_t width, height, scale;
        bool found;
    } cases[] = {{"itsOwn", 0, 0, 0, true},
                 {"same", 300, 200, 144, true},
                 {"otherWidth", 299, 200, 144, false},
                 {"otherHeight", 300, 201, 0, false},
                 {"otherScale", 0, 0, 72, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        part->width = c.width;
        part->height = c.height;
        part->scale = c.scale;
        // The report is made fresh for each case, so a rect left by an earlier match cannot pass
        // this case's checks.
        ViewChangeReport report{};
        SelectLocate locate{&shown, &report, 0};
        uint32_t stop = 0;
        // The walk returns 0 whether or not the node was found; only locate.found tells the two
        // apart.
        ASSERT_EQ(Select_walkView(&view, Select_locateNode, &locate, &stop), 0);
        EXPECT_EQ(locate.found != 0, c.found);
        if (c.found) {
            EXPECT_EQ(report.rect[0], 15);
            EXPECT_EQ(report.rect[3], 220);
        }
    }
    Obj_destroy(image);
    ImageHandle_release(h);
}

} // namespace
