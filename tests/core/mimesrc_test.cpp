// Body sources of the MIME reader: each kind released its own way, and the
// list that stores them by index.
#include <string>

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/container/mimesrc.h"
#include "tests/support/heap_fixture.h"

namespace {

// Both release callbacks append to this one function-local log, so a test can compare the whole
// sequence in one check; the fixture clears it before each test.
std::string &calls()
{
    static std::string log;
    return log;
}

void first(void *data)
{
    calls() += "first:" + std::string(static_cast<const char *>(data)) + " ";
}

void second(void *data)
{
    calls() += "second:" + std::string(static_cast<const char *>(data)) + " ";
}

// Mem_calloc zeroes the source, so fields not set here start null or zero. release logs "first"
// and releasePayload logs "second", which shows in the log which one Mime_srcFree picked. data
// points at the caller's literal, and the two buffers are heap blocks that must go away with the
// source.
MimeSrc *source(uint32_t kind, const char *data, bool buffers = false)
{
    MimeSrc *s = static_cast<MimeSrc *>(Mem_calloc(1, sizeof(MimeSrc)));
    s->kind = kind;
    s->release = first;
    s->releasePayload = second;
    s->data = const_cast<char *>(data);
    if (buffers) {
        s->buffers[0] = Mem_malloc(32);
        s->buffers[1] = Mem_malloc(48);
    }
    return s;
}

class MimeSrcTest : public LeakCheckedHeapTest<> {
  protected:
    void SetUp() override
    {
        LeakCheckedHeapTest<>::SetUp();
        calls().clear();
    }
};

// Expected: the bytes kind goes through release, the payload kind through releasePayload, and an
// unknown kind (7) through release. A bytes source with a null release logs nothing, and a null
// source is accepted, which gives exactly the three entries checked.
TEST_F(MimeSrcTest, EachKindIsReleasedItsOwnWay)
{
    Mime_srcFree(source(MimeSrc_kindBytes, "bytes", true));
    Mime_srcFree(source(MimeSrc_kindPayload, "payload"));
    Mime_srcFree(source(7, "other"));
    MimeSrc *bare = source(MimeSrc_kindBytes, "none");
    bare->release = nullptr;
    Mime_srcFree(bare);
    Mime_srcFree(nullptr);
    EXPECT_EQ(calls(), "first:bytes second:payload first:other ");
}

// Worked numbers: putting index 0 into an empty list gives capacity 2 and count 1. Index 5 doubles
// the capacity 2→4→8 until the index fits, sets count to index+1 = 6, and leaves slots 1..4 null.
TEST_F(MimeSrcTest, TheListStoresByIndexAndGrowsByDoubling)
{
    MimeSrcList list{};
    EXPECT_EQ(Mime_srcListPut(&list, 0, source(3, "a")), Res_ok);
    EXPECT_EQ(list.capacity, 2u);
    EXPECT_EQ(list.count, 1u);
    EXPECT_EQ(Mime_srcListPut(&list, 5, source(3, "b")), Res_ok);
    EXPECT_EQ(list.capacity, 8u);
    EXPECT_EQ(list.count, 6u);
    for (uint32_t i = 1; i < 5; i++)
        EXPECT_EQ(list.sources[i], nullptr) << i;
    // An index below the count keeps what is there and frees the newcomer.
    EXPECT_EQ(Mime_srcListPut(&list, 2, source(3, "late")), Res_ok);
    // Slot 2 was null and stays null; the newcomer was freed through its release callback, hence
    // "first:late" in the log.
    EXPECT_EQ(list.sources[2], nullptr);
    EXPECT_EQ(list.count, 6u);
    EXPECT_EQ(calls(), "first:late ");
    // Index 6 fits within capacity 8, so the list does not grow; count becomes 7.
    EXPECT_EQ(Mime_srcListPut(&list, 6, source(3, "c")), Res_ok);
    EXPECT_EQ(list.capacity, 8u);
    EXPECT_EQ(list.count, 7u);
    // Out of memory while growing: the source is freed, the list unchanged.
    MimeSrc *lost = source(3, "lost");
    // The heap is set so the next allocation, the growth needed for index 100, fails;
    // Mem_failAfter(0) turns failures off again.
    Mem_failAfter(1);
    EXPECT_EQ(Mime_srcListPut(&list, 100, lost), Res_noMemory);
    Mem_failAfter(0);
    EXPECT_EQ(list.count, 7u);
    EXPECT_EQ(Mime_srcListPut(nullptr, 0, source(3, "nowhere")), Res_missingArgument);
    // The test owns what is stored; the null slots 1..4 rely on Mime_srcFree accepting null.
    for (uint32_t i = 0; i < list.count; i++)
        Mime_srcFree(list.sources[i]);
    Mem_free(list.sources);
}

} // namespace
