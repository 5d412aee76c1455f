// The power-of-two search of sorted 16-bit-keyed tables, against a linear
// search for every table size up to 40 and every key around the stored
// ones, with records of several strides; and owned-block records.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/container/array.h"
#include "core/container/owned.h"
#include "core/mem/mem.h"
#include "tests/support/heap_fixture.h"

namespace {

TEST(ArrayBsearchU16, AgreesWithALinearSearch)
{
    for (uint32_t stride : {2u, 6u, 10u}) {
        for (uint32_t n = 0; n <= 40; n++) {
            // Keys 3, 6, 9, ...: every probe key from 0 to past the last.
            std::vector<uint8_t> table(n * stride + 1, 0xAB);
            for (uint32_t i = 0; i < n; i++) {
                uint16_t key = uint16_t(3 * (i + 1));
                memcpy(&table[1 + i * stride], &key, 2); // unaligned on purpose
            }
            for (uint32_t key = 0; key <= 3 * n + 4; key++) {
                int32_t want = key % 3 == 0 && key >= 3 && key <= 3 * n ? int32_t(key / 3 - 1) : -1;
                EXPECT_EQ(Array_bsearchU16(&table[1], n, stride, uint16_t(key)), want)
                    << "n " << n << " stride " << stride << " key " << key;
            }
        }
    }
    // The extremes of the key range.
    const uint16_t edges[3] = {0, 1, 0xFFFF};
    EXPECT_EQ(Array_bsearchU16(edges, 3, 2, 0), 0);
    EXPECT_EQ(Array_bsearchU16(edges, 3, 2, 0xFFFF), 2);
    EXPECT_EQ(Array_bsearchU16(edges, 3, 2, 2), -1);
}

// A table out of order must answer "not found" or an index of the key,
// never send the probe before the first record or past the last (the probe
// index would wrap and the read land far outside the table).
TEST(ArrayBsearchU16, OutOfOrderTablesStayInside)
{
    const struct {
        std::vector<uint16_t> keys;
        uint16_t key;
    } cases[] = {
        {{1, 9, 2, 3, 4}, 5}, // starts at index 1 (9 is above 5), then goes below 0
        {{1, 9, 2, 3, 4}, 0}, // below the first probe
        {{5, 1, 2, 3, 4}, 6}, {{9, 8, 7, 6, 5, 4, 3}, 10}, {{9, 8, 7, 6, 5, 4, 3}, 1},
    };
    for (const auto &c : cases) {
        const uint32_t n = uint32_t(c.keys.size());
        int32_t at = Array_bsearchU16(c.keys.data(), n, 2, c.key);
        EXPECT_TRUE(at == -1 || (at >= 0 && uint32_t(at) < n && c.keys[size_t(at)] == c.key))
            << "key " << c.key << " answered " << at;
    }
}

using OwnedTest = LeakCheckedHeapTest<>;

TEST_F(OwnedTest, SetReplacesAndClearFrees)
{
    OwnedBlock record = {42, nullptr};
    EXPECT_EQ(Owned_set(&record, Mem_malloc(10)), 0);
    EXPECT_EQ(Owned_set(&record, Mem_malloc(20)), 0); // the first block is freed
    EXPECT_NE(record.block, nullptr);
    EXPECT_EQ(Owned_set(&record, nullptr), 0);
    EXPECT_EQ(record.block, nullptr);
    record.block = Mem_malloc(30);
    Owned_clear(&record);
    EXPECT_EQ(record.block, nullptr);
    Owned_clear(&record);
    EXPECT_EQ(record.word, 42);
}

TEST_F(OwnedTest, SettingTheOwnedBlockAgainKeepsIt)
{
    OwnedBlock record = {7, nullptr};
    void *block = Mem_malloc(48);
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(Owned_set(&record, block), 0);
    EXPECT_EQ(Owned_set(&record, block), 0);
    EXPECT_EQ(record.block, block);
    // Still the record's own block: it can be written and freed once.
    std::memset(record.block, 0x5A, 48);
    EXPECT_EQ(Mem_check(), 0);
    Owned_clear(&record);
    EXPECT_EQ(record.block, nullptr);
    EXPECT_EQ(Mem_check(), 0);
}

} // namespace
