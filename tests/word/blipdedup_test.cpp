// Equal pictures of a Word file's picture store are decoded once: the
// store's blip hook lends a later equal picture the first one's image and
// drops its bytes; different bytes, or equal bytes of another picture
// type, are pictures of their own. Every entry, shared or not, frees
// cleanly (the heap is back to its start at the end).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "office/officeart/escher.h"
#include "tests/graphics/image_support.h"
#include "tests/office/dib_blip.h"
#include "word/reader/drawing.h"

namespace {

// A 24-bit 2 x 2 bitmap without its file header whose pixels are all
// `shade`.
std::string dedupDib(char shade)
{
    std::string s;
    auto put = [&s](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; i++)
            s += char((v >> (8 * i)) & 0xFF);
    };
    put(40, 4);
    put(2, 4);
    put(2, 4);
    put(1, 2);
    put(24, 2);
    for (int i = 0; i < 6; i++)
        put(i == 1 || i == 2 ? 2835 : 0, 4); // compression, size, resolution, colours
    s.append(2 * 8, shade);                  // two rows of 6 bytes padded to 8
    return s;
}

class WordBlipDedupTest : public ImageStoreFixture {
  protected:
    void SetUp() override
    {
        ImageStoreFixture::SetUp();
        makeStore(false);
        ASSERT_EQ(Plugin_register(ctx, Bmp_createCodec()), Res_ok);
    }
};

TEST_F(WordBlipDedupTest, EqualPicturesShareOneDecodedImage)
{
    // Each record in a buffer of its own, as separate store entries are.
    const std::vector<std::string> records = {
        dibBlipRecord(dedupDib('\x10')), dibBlipRecord(dedupDib('\x10')),
        dibBlipRecord(dedupDib('\x20')), dibBlipRecord(dedupDib('\x10'))};
    std::vector<EscherBlip> blips;
    for (const std::string &r : records)
        blips.push_back(dibBlipOver(r));
    WordBlipList list{};
    EscherDrawing d{};
    d.context = ctx;
    d.blipHook = Word_blipDedup;
    d.blipList = &list;
    d.blips = blips.data();
    d.blipCount = d.blipCapacity = uint32_t(blips.size());
    for (EscherBlip &b : blips)
        ASSERT_EQ(Escher_blipLoad(&d, &b, 1), Res_ok);

    struct Expect {
        size_t sameAs; // the entry whose image it shows
        bool decoded;  // decoded from its own bytes
    } expect[] = {{0, true}, {0, false}, {2, true}, {0, false}};
    for (size_t i = 0; i < blips.size(); i++) {
        SCOPED_TRACE(i);
        ASSERT_NE(blips[i].image, nullptr);
        EXPECT_EQ(blips[i].image->image, blips[expect[i].sameAs].image->image);
        EXPECT_EQ(blips[i].sharedImage, expect[i].decoded ? 0 : 1);
        // A lent image leaves the entry without bytes of its own.
        EXPECT_EQ(blips[i].data == nullptr, !expect[i].decoded);
    }
    EXPECT_NE(blips[0].image->image, blips[2].image->image);
    ASSERT_EQ(list.count, 2u);

    // Asked directly, an equal picture answers the listed index, and its
    // own image is given up for the listed one.
    EscherBlip again = dibBlipOver(records[3]);
    ASSERT_EQ(Escher_blipLoad(&d, &again, 0), Res_ok);
    uint32_t index = 99;
    ASSERT_EQ(Word_blipDedup(&list, &again, &index), Res_ok);
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(again.image->image, blips[0].image->image);
    ImageHandle_release(again.image);
    Mem_free(again.data);

    // The same bytes named as another picture type are another picture,
    // and without an image nothing is listed.
    EscherBlip other = dibBlipOver(records[0]);
    ASSERT_EQ(Escher_blipLoad(&d, &other, 0), Res_ok);
    other.blipType = 6;
    ASSERT_EQ(Word_blipDedup(&list, &other, &index), Res_ok);
    EXPECT_EQ(index, 2u);
    EXPECT_EQ(other.image, nullptr);
    EXPECT_EQ(list.count, 2u);
    Mem_free(other.data);

    for (uint32_t i = 0; i < d.blipCount; i++)
        Escher_blipRelease(&d, i);
    Word_blipListFree(&list);
    EXPECT_EQ(list.count, 0u);
}

// A picture read from the place of a listed one (the same source, offset,
// length and type: many inline pictures naming one picture of the "Data"
// stream) takes its image without its bytes being hashed or compared: here
// the bytes at that place are changed after the first was listed, and the
// second still shows the first one's image.
TEST_F(WordBlipDedupTest, APictureAtTheListedPlaceTakesItsImageUnread)
{
    std::string record = dibBlipRecord(dedupDib('\x10'));
    const std::string copy = dibBlipRecord(dedupDib('\x10'));
    WordBlipList list{};
    EscherBlip blips[3] = {};
    EscherDrawing d{};
    d.context = ctx;
    d.blipHook = Word_blipDedup;
    d.blipList = &list;
    d.blips = blips;
    d.blipCount = d.blipCapacity = 3;
    EscherBlip &first = blips[0], &second = blips[1], &third = blips[2];
    first = dibBlipOver(record);
    ASSERT_EQ(Escher_blipLoad(&d, &first, 1), Res_ok);
    ASSERT_NE(first.image, nullptr);
    ASSERT_EQ(list.count, 1u);
    // Equal bytes at another place are still found by their bytes.
    third = dibBlipOver(copy);
    ASSERT_EQ(Escher_blipLoad(&d, &third, 1), Res_ok);
    EXPECT_EQ(third.image->image, first.image->image);
    EXPECT_EQ(list.count, 1u);
    const char *base = record.data();
    record[record.size() - 1] = '\x20'; // in place: the buffer stays where it was
    ASSERT_EQ(record.data(), base);
    second = dibBlipOver(record);
    ASSERT_EQ(Escher_blipLoad(&d, &second, 1), Res_ok);
    ASSERT_NE(second.image, nullptr);
    EXPECT_EQ(second.image->image, first.image->image);
    EXPECT_EQ(second.sharedImage, 1);
    EXPECT_EQ(list.count, 1u);
    for (uint32_t i = 0; i < d.blipCount; i++)
        Escher_blipRelease(&d, i);
    Word_blipListFree(&list);
}

// A picture decoded at the place of a listed one is not read at all: the
// hook is asked before the bytes are read, so its source stays at the
// picture's first byte and it gets no bytes of its own. Loaded for its
// bytes alone (no decode), the hook is not asked and the bytes are read.
TEST_F(WordBlipDedupTest, APictureAtTheListedPlaceIsNotReadAgain)
{
    const std::string record = dibBlipRecord(dedupDib('\x40'));
    WordBlipList list{};
    EscherBlip blips[3] = {dibBlipOver(record), dibBlipOver(record), dibBlipOver(record)};
    EscherDrawing d{};
    d.context = ctx;
    d.blipHook = Word_blipDedup;
    d.blipList = &list;
    d.blips = blips;
    d.blipCount = d.blipCapacity = 3;
    EscherBlip &first = blips[0], &second = blips[1], &bytesOnly = blips[2];
    ASSERT_EQ(Escher_blipLoad(&d, &first, 1), Res_ok);
    ASSERT_NE(first.image, nullptr);
    ASSERT_EQ(list.count, 1u);
    const uint32_t start = first.dataOffset, length = first.rawLength;
    ASSERT_GT(length, 0u);

    ASSERT_EQ(Escher_blipLoad(&d, &second, 1), Res_ok);
    ASSERT_NE(second.image, nullptr);
    EXPECT_EQ(second.image->image, first.image->image);
    EXPECT_EQ(second.sharedImage, 1);
    EXPECT_EQ(second.data, nullptr);
    EXPECT_EQ(second.dataOffset, start);
    EXPECT_EQ(second.rawLength, length);
    EXPECT_EQ(EscherSource_tell(&second.source), start) << "the picture's bytes were read";
    EXPECT_EQ(list.count, 1u);

    ASSERT_EQ(Escher_blipLoad(&d, &bytesOnly, 0), Res_ok);
    EXPECT_EQ(bytesOnly.image, nullptr);
    ASSERT_NE(bytesOnly.data, nullptr);
    EXPECT_EQ(bytesOnly.dataLength, length);
    EXPECT_EQ(EscherSource_tell(&bytesOnly.source), start + length);
    EXPECT_EQ(memcmp(bytesOnly.data, record.data() + start, length), 0);

    for (uint32_t i = 0; i < d.blipCount; i++)
        Escher_blipRelease(&d, i);
    Word_blipListFree(&list);
}

TEST_F(WordBlipDedupTest, SharedEntriesFreeWithTheStore)
{
    // The store's own free, with a shared entry whose bytes were read
    // again afterwards (as a pattern fill reads them).
    const std::string record = dibBlipRecord(dedupDib('\x30'));
    WordBlipList list{};
    EscherDrawing d{};
    d.context = ctx;
    d.blipHook = Word_blipDedup;
    d.blipList = &list;
    d.blips = static_cast<EscherBlip *>(Mem_calloc(2, sizeof(EscherBlip)));
    ASSERT_NE(d.blips, nullptr);
    d.blipCount = d.blipCapacity = 2;
    d.blips[0] = dibBlipOver(record);
    d.blips[1] = dibBlipOver(record);
    ASSERT_EQ(Escher_blipLoad(&d, &d.blips[0], 1), Res_ok);
    ASSERT_EQ(Escher_blipLoad(&d, &d.blips[1], 1), Res_ok);
    ASSERT_EQ(d.blips[1].sharedImage, 1);
    ASSERT_EQ(Escher_blipLoad(&d, &d.blips[1], 0), Res_ok);
    ASSERT_NE(d.blips[1].data, nullptr);
    Escher_blipStoreFree(&d);
    Word_blipListFree(&list);
}

// Many pictures, each of 200 kinds of bytes met three times: each is
// compared byte by byte only with the listed pictures of its own hash, and
// shares the image of the first of its bytes.
TEST_F(WordBlipDedupTest, ManyPicturesFindTheirEqualThroughTheHash)
{
    constexpr size_t kinds = 200, count = 3 * kinds;
    std::vector<std::string> records;
    for (size_t i = 0; i < count; i++)
        records.push_back(dibBlipRecord(dedupDib(char(i % kinds))));
    std::vector<EscherBlip> blips;
    for (const std::string &r : records)
        blips.push_back(dibBlipOver(r));
    WordBlipList list{};
    EscherDrawing d{};
    d.context = ctx;
    d.blipHook = Word_blipDedup;
    d.blipList = &list;
    d.blips = blips.data();
    d.blipCount = d.blipCapacity = uint32_t(blips.size());
    for (EscherBlip &b : blips)
        ASSERT_EQ(Escher_blipLoad(&d, &b, 1), Res_ok);
    ASSERT_EQ(list.count, kinds);
    for (size_t i = 0; i < count; i++) {
        SCOPED_TRACE(i);
        ASSERT_NE(blips[i].image, nullptr);
        EXPECT_EQ(blips[i].image->image, blips[i % kinds].image->image);
        EXPECT_EQ(blips[i].sharedImage, i < kinds ? 0 : 1);
    }
    // A few slots looked at for each picture, not a walk of the list.
    EXPECT_LT(list.index.steps, uint64_t(8 * count));
    for (uint32_t i = 0; i < d.blipCount; i++)
        Escher_blipRelease(&d, i);
    Word_blipListFree(&list);
    EXPECT_EQ(list.count, 0u);
}

} // namespace
