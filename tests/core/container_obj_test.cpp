// Class-typed objects, object-list insertion, the cell pool, stop lists
// and token-reader dispatch.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/container/cellpool.h"
#include "core/container/obj.h"
#include "core/container/pstoken.h"
#include "core/container/stoplist.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "tests/support/heap_fixture.h"
#include "tests/support/test_engine.h"

namespace {

class ObjTest : public LeakCheckedHeapTest<> {};

// ---------------------------------------------------------------- objects

// A class whose part owns a heap buffer in its first word.
struct BufferPart {
    void *buffer;
    int32_t words[13];
};

// Counts calls of freeBufferPart; it is a global, so the destroy test sets it to 0 before it
// creates its object.
int freedParts = 0;

void freeBufferPart(ObjHeader *obj)
{
    Mem_free(static_cast<BufferPart *>(Obj_part(obj))->buffer);
    freedParts++;
}

// Each class gives a part size and an optional free hook: kBufferClass has a free hook,
// kPlainClass has a 60-byte part and no hook, and kBadClass has a negative size that
// Obj_classPartSize and Obj_create both refuse.
const ObjClass kBufferClass = {nullptr, sizeof(BufferPart), freeBufferPart};
const ObjClass kPlainClass = {nullptr, 60, nullptr};
const ObjClass kBadClass = {nullptr, -4, nullptr};

TEST_F(ObjTest, CreateSizesAndClearsEverything)
{
    ObjHeader *o = Obj_create(&kPlainClass, 32);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->cls, &kPlainClass);
    EXPECT_EQ(o->flags, Obj_initialFlags);
    EXPECT_EQ(o->block, nullptr);
    EXPECT_EQ(o->spare, 0u);
    EXPECT_EQ(o->spareSmall, 0u);
    // The size is the header plus the 60-byte class part only; the 32 extra bytes asked of
    // Obj_create are not counted.
    EXPECT_EQ(Obj_size(o), sizeof(ObjHeader) + 60);
    // Class part and extra bytes are zero and writable to their end.
    uint8_t *part = static_cast<uint8_t *>(Obj_part(o));
    for (size_t i = 0; i < 60 + 32; i++)
        ASSERT_EQ(part[i], 0) << i;
    // Writing all 92 bytes of part and extra shows the allocation reaches past the class part to
    // the end of the extra bytes.
    memset(part, 0xAB, 60 + 32);
    // Destroy must also free this hand-set block, or the leak-checked heap reports it.
    o->block = Mem_malloc(100);
    Obj_destroy(o);
    Obj_destroy(nullptr);

    EXPECT_EQ(Obj_classPartSize(&kPlainClass), 60);
    EXPECT_EQ(Obj_classPartSize(nullptr), -1);
    EXPECT_EQ(Obj_classPartSize(&kBadClass), -1);
    EXPECT_EQ(Obj_create(nullptr, 0), nullptr);
    EXPECT_EQ(Obj_create(&kBadClass, 0), nullptr);
    // Header plus 60 plus SIZE_MAX - 8 overflows size_t, so creation must fail rather than wrap to
    // a small allocation.
    EXPECT_EQ(Obj_create(&kPlainClass, SIZE_MAX - 8), nullptr) << "size overflow";
    Mem_failAfter(1);
    EXPECT_EQ(Obj_create(&kPlainClass, 0), nullptr);
}

TEST_F(ObjTest, DestroyReleasesClassPayloadsThenBlock)
{
    freedParts = 0;
    ObjHeader *o = Obj_create(&kBufferClass, 0);
    ASSERT_NE(o, nullptr);
    // Only the class's free hook releases this buffer, and freedParts shows the hook ran exactly
    // once.
    static_cast<BufferPart *>(Obj_part(o))->buffer = Mem_malloc(64);
    o->block = Mem_malloc(64);
    Obj_destroy(o);
    EXPECT_EQ(freedParts, 1);
}

// A display item's box keeps every signed 32-bit edge, apart from the
// chain and child links beside it, and is shown moved by its origin.
TEST_F(ObjTest, ItemBoxKeepsItsEdgesBesideTheLinks)
{
    // The cases include the 32-bit extremes and boxes with x0 above x1, so no ordering of the
    // edges is assumed.
    const Rect boxes[] = {
        {0, 0, 0, 0},
        {-5, -7, 11, 13},
        {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX},
        {INT32_MAX, -1, INT32_MIN, 1},
    };
    ObjHeader *item = Obj_create(&kPlainClass, 0);
    ASSERT_NE(item, nullptr);
    ObjHeader next{}, child{};
    for (const Rect &b : boxes) {
        // Setting the next link before the box and the children after it checks that writing the
        // box disturbs neither link.
        Obj_setNext(item, &next);
        Obj_setBox(item, &b);
        Obj_setChildren(item, &child);
        Rect got = Obj_box(item);
        EXPECT_EQ(std::memcmp(&got, &b, sizeof got), 0) << b.x0 << " " << b.y0;
        EXPECT_EQ(Obj_next(item), &next);
        EXPECT_EQ(Obj_children(item), &child);
    }
    const Rect box{10, 20, 30, 40};
    Obj_setBox(item, &box);
    // With box {10, 20, 30, 40}, x0 becomes 10 - 10 = 0 and x1 becomes 30 - 10 = 20, while y0 = 20
    // + INT32_MAX passes the signed limit and wraps.
    item->origin[0] = -10;
    item->origin[1] = INT32_MAX;
    Rect shown = Obj_shownBox(item);
    EXPECT_EQ(shown.x0, 0);
    EXPECT_EQ(shown.x1, 20);
    // The origin's addition wraps as the 32-bit words do.
    EXPECT_EQ(shown.y0, int32_t(uint32_t(20) + uint32_t(INT32_MAX)));
    Obj_destroy(item);
}

// Lists of objects, by the values stored in their first box word.
std::vector<int> order(const ObjList &l)
{
    std::vector<int> v;
    // Walking through Obj_next means the order reflects exactly the links that
    // ObjList_insertBefore wrote.
    for (ObjHeader *p = l.head; p; p = Obj_next(p))
        v.push_back(p->box[0]);
    return v;
}

TEST_F(ObjTest, ListInsertBefore)
{
    ObjHeader o[6] = {};
    for (int i = 0; i < 6; i++)
        o[i].box[0] = i;
    ObjList l = {};
    // When the target is absent or null, the object goes after the tail: o[1] and o[2] are
    // appended, and l.tail follows them.
    ObjList_insertBefore(&l, &o[0], &o[3]); // empty list: at the head
    EXPECT_EQ(order(l), (std::vector<int>{0}));
    ObjList_insertBefore(&l, &o[1], nullptr); // not found: after the tail
    ObjList_insertBefore(&l, &o[2], &o[5]);
    EXPECT_EQ(order(l), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(l.tail, &o[2]);
    ObjList_insertBefore(&l, &o[3], &o[0]); // before the head
    EXPECT_EQ(order(l), (std::vector<int>{3, 0, 1, 2}));
    ObjList_insertBefore(&l, &o[4], &o[2]); // before the tail
    // o[5] goes between 0 and 1, so the list becomes {3, 0, 5, 1, 4, 2}, with head and tail still
    // at its ends.
    ObjList_insertBefore(&l, &o[5], &o[1]);
    EXPECT_EQ(order(l), (std::vector<int>{3, 0, 5, 1, 4, 2}));
    EXPECT_EQ(l.head, &o[3]);
    EXPECT_EQ(l.tail, &o[2]);
}

// -------------------------------------------------------------- cell pool

TEST_F(ObjTest, CellPoolBlocksAreChainedAndZeroed)
{
    CellPool pool = {};
    Cell *first;
    // The new cells come back through first as one null-terminated chain of 5, each with word 0.
    ASSERT_EQ(CellPool_grow(&pool, &first, 5), 0);
    int n = 0;
    for (Cell *c = first; c; c = c->next, n++)
        EXPECT_EQ(c->word, 0u);
    EXPECT_EQ(n, 5);
    CellBlock *one = pool.blocks;
    Cell *second;
    ASSERT_EQ(CellPool_grow(&pool, &second, 1), 0);
    EXPECT_EQ(second->next, nullptr);
    EXPECT_EQ(pool.blocks->next, one) << "newest block first";
    // A count of 0 is refused with Res_nullInput, and the out pointer is set to null.
    EXPECT_EQ(CellPool_grow(&pool, &second, 0), Res_nullInput);
    EXPECT_EQ(second, nullptr);
    Mem_failAfter(1);
    // A failed allocation adds no block: the newest block still links to the first one.
    EXPECT_EQ(CellPool_grow(&pool, &second, 3), Res_noMemory);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(pool.blocks->next, one);
    CellPool_free(&pool);
    EXPECT_EQ(pool.blocks, nullptr);
}

// ------------------------------------------------------------- stop lists

TEST_F(ObjTest, StopListCountsIndexesAndClamping)
{
    StopList *s;
    // Only counts from 2 to 20 are accepted; any other count gives Res_stopCountInvalid and a null
    // list.
    for (int32_t bad : {-1, 0, 1, 21, 1000}) {
        EXPECT_EQ(StopList_create(&s, bad), Res_stopCountInvalid) << bad;
        EXPECT_EQ(s, nullptr);
    }
    for (int32_t good : {2, 20}) {
        ASSERT_EQ(StopList_create(&s, good), 0);
        EXPECT_EQ(s->count, good);
        StopList_free(s);
    }
    ASSERT_EQ(StopList_create(&s, 3), 0);
    struct {
        int32_t index, position;
        int result;
        int32_t stored;
    } cases[] = {
        {0, -5, 0, 0},
        {1, 0x8000, 0, 0x8000},
        {2, 0x10001, 0, 0x10000},
        {2, 0x10000, 0, 0x10000},
        {3, 0, Res_stopIndexInvalid, 0},
        {-1, 0, Res_stopIndexInvalid, 0},
    };
    for (auto &c : cases) {
        EXPECT_EQ(StopList_set(s, c.index, StopEntry{c.position, 0xFF00FF00u}), c.result);
        if (c.result == 0) {
            EXPECT_EQ(s->stops[c.index].position, c.stored);
            EXPECT_EQ(s->stops[c.index].value, 0xFF00FF00u);
        }
    }
    StopList *copy;
    ASSERT_EQ(StopList_copy(&copy, s), 0);
    EXPECT_EQ(copy->count, 3);
    EXPECT_EQ(memcmp(copy->stops, s->stops, 3 * sizeof(StopEntry)), 0);
    StopList_free(copy);
    // A failed copy leaves the out pointer null, and copying a null list succeeds with a null
    // copy.
    Mem_failAfter(1);
    EXPECT_EQ(StopList_copy(&copy, s), Res_noMemory);
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(StopList_copy(&copy, nullptr), 0);
    EXPECT_EQ(copy, nullptr);
    StopList_free(s);
    StopList_free(nullptr);
}

// ----------------------------------------------------------- token readers

struct FakeReader {
    TokenReader base;
    int calls[3];
    int token;
};

void *fakeNext(TokenReader *r)
{
    // The cast is valid because base is FakeReader's first member; calls[0], calls[1] and calls[2]
    // count next, status and destroy.
    FakeReader *f = reinterpret_cast<FakeReader *>(r);
    f->calls[0]++;
    return &f->token;
}

int fakeStatus(TokenReader *r)
{
    reinterpret_cast<FakeReader *>(r)->calls[1]++;
    return 2816;
}

void fakeDestroy(TokenReader *r)
{
    reinterpret_cast<FakeReader *>(r)->calls[2]++;
}

const TokenReaderOps kFakeOps = {fakeNext, fakeStatus, fakeDestroy};

// Each PsToken call goes through the reader's ops table exactly once and passes the result back
// unchanged; a null reader gives null, Res_nullInput, or nothing for destroy.
TEST_F(ObjTest, TokenReaderDispatch)
{
    FakeReader f = {{&kFakeOps}, {0, 0, 0}, 0};
    EXPECT_EQ(PsToken_next(&f.base), &f.token);
    EXPECT_EQ(PsToken_status(&f.base), 2816);
    PsToken_destroy(&f.base);
    EXPECT_EQ(f.calls[0], 1);
    EXPECT_EQ(f.calls[1], 1);
    EXPECT_EQ(f.calls[2], 1);
    EXPECT_EQ(PsToken_next(nullptr), nullptr);
    EXPECT_EQ(PsToken_status(nullptr), Res_nullInput);
    PsToken_destroy(nullptr);
}

} // namespace
