// Page group records: their rectangles, the drawing items they take over
// from drawing lists, their marker stacks, the counted marker list, and
// the box test of page boxes.
#include <gtest/gtest.h>

#include <vector>

#include "core/mem/mem.h"
#include "core/result.h"
#include "graphics/drawitem.h"
#include "pdf/group.h"
#include "pdf/page.h"
#include "tests/support/heap_fixture.h"

namespace {

using PdfGroupTest = LeakCheckedHeapTest<>;

// A drawing list of n new items; their addresses go to made.
PdfDrawList *listOf(int n, std::vector<DrawItem *> &made)
{
    PdfDrawList *list = nullptr;
    EXPECT_EQ(Pdf_DrawList_create(&list), Res_ok);
    for (int i = 0; list && i < n; i++) {
        DrawItem *item = nullptr;
        EXPECT_EQ(DrawItem_create(&item), Res_ok);
        EXPECT_EQ(Pdf_DrawList_add(list, item), Res_ok);
        made.push_back(item);
    }
    return list;
}

std::vector<DrawItem *> itemsOf(const PdfGroup *record)
{
    std::vector<DrawItem *> out;
    for (const PdfDrawItem *i = record->items; i; i = i->next)
        out.push_back(i->item);
    return out;
}

TEST_F(PdfGroupTest, RecordsTakeTheirRectangleKindAndItems)
{
    std::vector<DrawItem *> first, second, later;
    PdfGroup *chain = nullptr, *a = nullptr, *b = nullptr;

    // Without a rectangle: the default one; every other word cleared.
    ASSERT_EQ(Pdf_Group_create(&chain, listOf(2, first), nullptr, 7, &a), Res_ok);
    EXPECT_EQ(chain, a);
    for (float v : a->rect)
        EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(a->kind, 7u);
    EXPECT_EQ(a->head[0] | a->head[1] | a->head[2] | a->word, 0);
    EXPECT_EQ(a->markers, nullptr);
    EXPECT_EQ(a->next, nullptr);
    EXPECT_EQ(itemsOf(a), first) << "the list's items, in order";

    // A second record joins the chain's end and takes its own list.
    const float rect[4] = {1.5f, 2, 30, 40};
    ASSERT_EQ(Pdf_Group_create(&chain, listOf(1, second), rect, 3, &b), Res_ok);
    EXPECT_EQ(a->next, b);
    EXPECT_EQ(b->rect[0], 1.5f);
    EXPECT_EQ(b->rect[3], 40.0f);
    EXPECT_EQ(itemsOf(a), first) << "the first record keeps its items";
    EXPECT_EQ(itemsOf(b), second);

    // Appending from the chain's head goes after the last record's last
    // item; the list stays, empty.
    PdfDrawList *more = listOf(2, later);
    Pdf_Group_appendItems(chain, more);
    EXPECT_EQ(more->first, nullptr);
    EXPECT_EQ(more->last, nullptr);
    second.insert(second.end(), later.begin(), later.end());
    EXPECT_EQ(itemsOf(b), second);
    Pdf_DrawList_release(more);

    // Freeing the items of one record leaves the other's.
    Pdf_Group_freeItems(a);
    EXPECT_EQ(a->items, nullptr);
    EXPECT_EQ(itemsOf(b), second);

    // The chain goes with its items, blocks and markers (the fixture
    // checks that every byte came back).
    a->block = Mem_malloc(16);
    b->secondBlock = Mem_malloc(16);
    ASSERT_EQ(Pdf_Group_pushMarker(b, 1, 2, 3, 4, nullptr), Res_ok);
    Pdf_Group_freeChain(chain);
    Pdf_Group_freeChain(nullptr);
}

TEST_F(PdfGroupTest, WithoutMemoryNoRecordIsMadeAndTheListIsReleased)
{
    std::vector<DrawItem *> made;
    PdfDrawList *list = listOf(2, made);
    PdfGroup *chain = nullptr, *record = reinterpret_cast<PdfGroup *>(&made);
    Mem_failAfter(1);
    EXPECT_EQ(Pdf_Group_create(&chain, list, nullptr, 1, &record), Res_noMemory);
    Mem_failAfter(0);
    EXPECT_EQ(record, nullptr);
    EXPECT_EQ(chain, nullptr);

    PdfDrawList *empty = nullptr;
    ASSERT_EQ(Pdf_DrawList_create(&empty), Res_ok);
    DrawItem *item = nullptr;
    ASSERT_EQ(DrawItem_create(&item), Res_ok);
    Mem_failAfter(1);
    EXPECT_EQ(Pdf_DrawList_add(empty, item), Res_noMemory);
    Mem_failAfter(0);
    EXPECT_EQ(empty->first, nullptr) << "the item stays the caller's";
    DrawItem_destroy(item);
    Pdf_DrawList_release(empty);
}

TEST_F(PdfGroupTest, MarkerStacksAndTheCountedList)
{
    PdfGroup *record = nullptr;
    ASSERT_EQ(Pdf_Group_create(nullptr, nullptr, nullptr, 0, &record), Res_ok);

    ASSERT_EQ(Pdf_Group_pushMarker(record, 1, 2, 3, 4, nullptr), Res_ok);
    PdfMarker *older = record->markers;
    ASSERT_EQ(Pdf_Group_pushMarker(record, 5, 6, 7, 8, older), Res_ok);
    PdfMarker *newer = record->markers;
    EXPECT_EQ(newer->next, older) << "newest first";
    EXPECT_EQ(newer->words[0], 5);
    EXPECT_EQ(newer->words[2], 7);
    EXPECT_EQ(newer->fourth, 8);
    EXPECT_EQ(newer->chain, older);

    // The list the entries make through their sixth word.
    PdfMarkerList list{};
    EXPECT_EQ(Pdf_Doc_countList(&list), 0u);
    list.first = newer;
    EXPECT_EQ(Pdf_Doc_countList(&list), 2u);
    list.first = older;
    EXPECT_EQ(Pdf_Doc_countList(&list), 1u);
    EXPECT_EQ(Pdf_Doc_countList(nullptr), 0u);

    // Replacing clears the stack and leaves the one new entry.
    ASSERT_EQ(Pdf_Group_replaceMarker(record, 9, 10, 11, 12, nullptr), Res_ok);
    ASSERT_NE(record->markers, nullptr);
    EXPECT_EQ(record->markers->words[0], 9);
    EXPECT_EQ(record->markers->next, nullptr);

    Mem_failAfter(1);
    EXPECT_EQ(Pdf_Group_pushMarker(record, 0, 0, 0, 0, nullptr), Res_noMemory);
    Mem_failAfter(0);
    EXPECT_EQ(record->markers->words[0], 9) << "a failed push changes nothing";

    Pdf_Group_clearMarkers(record);
    EXPECT_EQ(record->markers, nullptr);
    Pdf_Group_freeChain(record);
}

// A box is empty when it has no area: either direction without extent is
// enough, so that a crop box of no width falls back to the media box
// instead of showing a page of nothing.
TEST_F(PdfGroupTest, ABoxWithoutExtentInEitherDirectionIsEmpty)
{
    struct Case {
        float box[4];
        int empty;
    } cases[] = {
        {{0, 0, 10, 20}, 0}, {{0, 0, 0, 0}, 1},  {{10, 20, 0, 0}, 1},
        {{0, 0, 0, 20}, 1},  {{0, 5, 10, 5}, 1}, {{-5, -5, -1, -1}, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Pdf_Box_isEmpty(c.box), c.empty)
            << c.box[0] << " " << c.box[1] << " " << c.box[2] << " " << c.box[3];
    float copy[4] = {};
    Pdf_Box_copy(copy, cases[0].box);
    EXPECT_EQ(copy[2], 10.0f);
    EXPECT_EQ(copy[3], 20.0f);
}

} // namespace
