// Font support routines: face creation, defaults, file holders and release;
// the font-pack operations table; advance widths from the synthetic width
// tables of tests/fixtures/fonts/make_fontpack_fixtures.py in both byte
// orders, refused versions and counts; the single-byte encoding; the
// embedded-font dispatch.
#include "tests/fonts/font_support.h"
#include "fonts/strokefont.h"

#include <cstring>

namespace {

class FontSupportTest : public FontTest {
  protected:
    // A face whose width table is the whole of a fixture file.
    FontFace *widthsFace(const std::string &file, uint32_t order = BufStream_bigEndian,
                         uint16_t unitsPerEm = 2048)
    {
        std::string bytes = readFontFixture(file);
        FontFace *face = openFace(bytes, unitsPerEm, order);
        // The directory entry is {offset, length}: offset 0 and the whole file length make the
        // entire fixture the 'ffhm' table, so the width loader starts at its first byte; a test
        // that wants a table running past the file raises the length afterwards.
        face->tables->tables[FontTable_ffhm] = {0, uint32_t(bytes.size())};
        return face;
    }

    // Result code and the two output arrays of one FontPack_getAdvances call: advance holds the
    // width in 16384ths of an em, and zero holds the other word, which the pack code is expected
    // to set to 0 for every code it measures.
    struct Advances {
        int result;
        std::vector<uint16_t> zero, advance;
    };

    // FontPack_getAdvances over codes, every tag 0 unless given; outputs
    // start at 0xAAAA so that untouched entries show.
    Advances advances(FontFace *face, const std::vector<uint16_t> &codes, uint32_t runTag = 0,
                      std::vector<uint8_t> tags = {})
    {
        // Pads the tags with 0 so that there is one per code; any tags the caller gives for the
        // first codes are kept.
        tags.resize(codes.size(), 0);
        // Both outputs start at 0xAAAA, so a code the call skips, such as one whose tag names
        // another run, still shows 0xAAAA afterwards.
        Advances a{0, std::vector<uint16_t>(codes.size(), 0xAAAA),
                   std::vector<uint16_t>(codes.size(), 0xAAAA)};
        a.result = FontPack_getAdvances(face, codes.data(), uint32_t(codes.size()), runTag,
                                        tags.data(), a.zero.data(), a.advance.data());
        return a;
    }
};

// Codes 32, 65, 66, 1000 and 0xFFFE are the five listed in the fixture widths. Codes 33 and 0 are
// not listed and take the default of 1024 units, so 1024 x 8 = 8192 below. Code 0xFFFF answers 0.
const std::vector<uint16_t> probeCodes = {32, 65, 66, 1000, 0xFFFE, 0xFFFF, 33, 0};

// Advances at 2048 units per em in 1/16384 em: 8 x the font units.
const std::vector<uint16_t> probeWant = {4096, 10400, 10928, 16384, 24000, 0, 8192, 8192};

// A face created without a parent takes its source from the context, keeps the given kind and tag,
// holds one reference, and starts with every metric unset and no advance operation.
TEST_F(FontSupportTest, AFaceWithoutParentGetsTheDefaults)
{
    FontFace *face = nullptr;
    ASSERT_EQ(Font_faceCreate(ctx, 7, 9, nullptr, &face), Res_ok);
    EXPECT_EQ(face->source, ctx);
    EXPECT_EQ(face->kind, 7u);
    EXPECT_EQ(face->creatorTag, 9u);
    EXPECT_EQ(face->name, nullptr);
    EXPECT_EQ(face->refCount, 1u);
    for (int32_t m : face->metrics)
        EXPECT_EQ(m, FontFace_unset);
    // The default slots: A stores 0 through its third argument.
    uint32_t out = 5;
    EXPECT_EQ(face->slotA(face, nullptr, &out), Res_ok);
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(face->slotB(face, nullptr), Res_ok);
    EXPECT_EQ(face->kerning(face, nullptr, 0, 0, nullptr, nullptr), Res_ok);
    EXPECT_EQ(face->advance, nullptr);
    // The line gap is set before the defaults are filled, so the test shows Font_faceFillDefaults
    // resetting it to 0.
    face->lineGap = 55;
    Font_faceFillDefaults(face);
    // These are the metrics and box expected after filling an all-unset face. The same values come
    // back in the FillDefaults cases whenever the default box is taken.
    const int32_t metrics[] = {-1784, 800, 14600, 14600, -3536};
    const int32_t box[] = {-9312, -5024, 33232, 16496};
    EXPECT_EQ(memcmp(face->metrics, metrics, sizeof metrics), 0);
    EXPECT_EQ(memcmp(face->box, box, sizeof box), 0);
    EXPECT_EQ(face->lineGap, 0);
    Font_faceRelease(face);
}

TEST_F(FontSupportTest, FillDefaultsKeepsWhatIsSetAndMendsTheLineExtent)
{
    // Indexes 3 and 4 of the metrics are the top and bottom the case names speak of. In the first
    // case both are 0, so the top is mended to the box's upper edge, 200. Where the top lies below
    // the bottom, or the bottom lies above the default top of 16496, the whole default box is
    // taken, and the top and bottom become its upper and lower edges.
    struct Case {
        const char *what;
        int32_t metrics[5];
        int32_t box[4];
        int32_t wantMetrics[5];
        int32_t wantBox[4];
    } cases[] = {
        {"box (0, 0, 100, 200), top and bottom both 0",
         {1, 2, 3, 0, 0},
         {0, 0, 100, 200},
         {1, 2, 3, 200, 0},
         {0, 0, 100, 200}},
        {"set metrics kept",
         {10, 20, 30, 40, -50},
         {0, 0, 100, 200},
         {10, 20, 30, 40, -50},
         {0, 0, 100, 200}},
        {"top below bottom takes the default box",
         {FontFace_unset, 1, 1, -5, 5},
         {5, 5, 5, 9},
         {-1784, 1, 1, 16496, -5024},
         {-9312, -5024, 33232, 16496}},
        {"unset top, set bottom above the default top",
         {0, 0, 0, FontFace_unset, 20000},
         {0, 0, 0, 0},
         {0, 0, 0, 16496, -5024},
         {-9312, -5024, 33232, 16496}},
        // Widths that overflow 32 bits are still proper.
        {"wide box",
         {0, 0, 0, 1, 0},
         {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX},
         {0, 0, 0, 1, 0},
         {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}},
    };
    for (const Case &c : cases) {
        FontFace *face = nullptr;
        ASSERT_EQ(Font_faceCreate(ctx, 0, 0, nullptr, &face), Res_ok);
        memcpy(face->metrics, c.metrics, sizeof c.metrics);
        memcpy(face->box, c.box, sizeof c.box);
        Font_faceFillDefaults(face);
        EXPECT_EQ(memcmp(face->metrics, c.wantMetrics, sizeof c.wantMetrics), 0) << c.what;
        EXPECT_EQ(memcmp(face->box, c.wantBox, sizeof c.wantBox), 0) << c.what;
        Font_faceRelease(face);
    }
}

TEST_F(FontSupportTest, AChildCopiesItsParentAndHoldsItsFile)
{
    writeFile("face.bin", std::string(64, 'f'));
    FontFace *parent = nullptr;
    ASSERT_EQ(Font_faceCreate(ctx, 1, 2, nullptr, &parent), Res_ok);
    Url *u = fileUrl("face.bin");
    // Opens the parent's reader from a URL with no handle and a length of 0. After
    // BufStream_setRange the reader reports the file open.
    ASSERT_EQ(BufStream_open(ctx, u, nullptr, 0, BufStream_bigEndian, &parent->reader), Res_ok);
    Url_free(u);
    parent->mapRank = 11;
    parent->styleWord = 12;
    parent->headFlags = 3;
    parent->unitsPerEm = 1000;
    parent->glyphCount = parent->glyphCountCopy = 40;
    for (int i = 0; i < 5; i++)
        parent->metrics[i] = 100 * i;
    parent->box[2] = 700;
    // The parent now holds two references: one from its creation and this one.
    Font_faceRetain(parent); // a second holder, the catalogue say

    FontFace *child = nullptr;
    // The context is null, so the child takes its source from its parent. It copies the parent's
    // identity, sizes and metrics, and adds one reference to the parent, making three.
    ASSERT_EQ(Font_faceCreate(nullptr, 5, 6, parent, &child), Res_ok);
    EXPECT_EQ(parent->refCount, 3u);
    EXPECT_EQ(child->refCount, 1u);
    EXPECT_EQ(child->parent, parent);
    EXPECT_EQ(child->source, ctx);
    EXPECT_EQ(child->kind, 5u);
    EXPECT_EQ(child->creatorTag, 6u);
    EXPECT_EQ(child->mapRank, 11u);
    EXPECT_EQ(child->styleWord, 12u);
    EXPECT_EQ(child->headFlags, 3);
    EXPECT_EQ(child->unitsPerEm, 1000);
    EXPECT_EQ(child->glyphCount, 40);
    EXPECT_EQ(child->glyphCountCopy, 40);
    EXPECT_EQ(memcmp(child->metrics, parent->metrics, sizeof child->metrics), 0);
    EXPECT_EQ(child->box[2], 700);

    ASSERT_EQ(BufStream_setRange(ctx, parent->reader, 0, 8), Res_ok);
    EXPECT_EQ(parent->reader->isOpen, 1u);
    Font_faceRetain(child);
    // Retain followed by release leaves the child with one reference, so neither it nor its parent
    // changes.
    Font_faceRelease(child); // one reference left: nothing happens
    EXPECT_EQ(parent->refCount, 3u);
    Font_faceRelease(child); // the last: the child goes and lets go of its parent
    EXPECT_EQ(parent->refCount, 2u);
    EXPECT_EQ(parent->reader->isOpen, 1u);
    // Drops only the open file. The reader reports closed while the face and its two references
    // remain, and a later range request opens the file again.
    EXPECT_EQ(Font_faceReleaseFile(parent), Res_ok); // closes the file, the face stays
    EXPECT_EQ(parent->reader->isOpen, 0u);
    EXPECT_EQ(parent->refCount, 2u);
    ASSERT_EQ(BufStream_setRange(ctx, parent->reader, 0, 8), Res_ok); // and it opens again
    EXPECT_EQ(parent->reader->isOpen, 1u);
    // The test closes the reader itself and clears the field before the last two releases. Those
    // releases drop the creation's reference and the retained one.
    BufStream_close(parent->reader);
    parent->reader = nullptr;
    Font_faceRelease(parent);
    Font_faceRelease(parent);
}

// Collects the order in which a face's close and destroy callbacks run.
struct ReleaseLog {
    std::vector<std::string> events;
};

// Close callback: it receives the face's closeArg, which the tests set to a ReleaseLog.
void logClose(void *arg)
{
    static_cast<ReleaseLog *>(arg)->events.push_back("close");
}

// Destroy callback: it logs whether the face still has a name, then frees the face's block with
// Mem_free. The face must not be touched after it returns.
void logDestroy(FontFace *face)
{
    static_cast<ReleaseLog *>(face->closeArg)
        ->events.push_back(face->name ? "destroy named" : "destroy");
    Mem_free(face);
}

TEST_F(FontSupportTest, ReleaseRunsTheCallbacksInOrder)
{
    ReleaseLog log;
    FontFace *face = nullptr;
    ASSERT_EQ(Font_faceCreate(ctx, 0, 0, nullptr, &face), Res_ok);
    face->name = static_cast<char *>(Mem_malloc(8));
    strcpy(face->name, "Sans");
    face->closeArg = &log;
    face->close = logClose;
    face->destroy = logDestroy;
    Font_faceRelease(face);
    // Close runs before destroy. Destroy logs "destroy" rather than "destroy named", because the
    // name set above is already gone when destroy runs.
    EXPECT_EQ(log.events, (std::vector<std::string>{"close", "destroy"}));
    // Releasing null is accepted.
    Font_faceRelease(nullptr);
}

TEST_F(FontSupportTest, AChildGoesBeforeItsParent)
{
    // The last reference on a parent may be its child's: the child's own
    // release and destroy run first, while its parent still exists.
    ReleaseLog log;
    FontFace *parent = nullptr;
    ASSERT_EQ(Font_faceCreate(ctx, 0, 0, nullptr, &parent), Res_ok);
    parent->name = static_cast<char *>(Mem_malloc(8));
    strcpy(parent->name, "P");
    parent->closeArg = &log;
    parent->close = logClose;
    FontFace *child = nullptr;
    ASSERT_EQ(Font_faceCreate(ctx, 0, 0, parent, &child), Res_ok);
    child->flags |= FontFace_sharesParent;
    child->closeArg = &log;
    child->destroy = [](FontFace *face) {
        static_cast<ReleaseLog *>(face->closeArg)
            ->events.push_back(face->parent->refCount ? "child" : "bad");
        Mem_free(face);
    };
    // The creation's reference goes, but the child's reference keeps the parent alive, so no
    // callback runs yet.
    Font_faceRelease(parent); // the child's reference keeps it
    EXPECT_TRUE(log.events.empty());
    // The child's release runs its destroy first, and that destroy logs "child" only if the parent
    // still has references. Only then does the parent's close run.
    Font_faceRelease(child);
    EXPECT_EQ(log.events, (std::vector<std::string>{"child", "close"}));
}

// Font_faceCopyName writes exactly n bytes: the name, then zero fill. There is no terminator when
// the name fills or overflows n, and only zeros when the face has no name. Bytes past n keep their
// 'x'.
TEST_F(FontSupportTest, CopyName)
{
    FontFace *face = nullptr;
    ASSERT_EQ(Font_faceCreate(ctx, 0, 0, nullptr, &face), Res_ok);
    char buf[8];
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(Font_faceCopyName(face, buf, 6), Res_ok);
    EXPECT_EQ(std::string(buf, 8), std::string(6, '\0') + "xx");
    face->name = static_cast<char *>(Mem_malloc(16));
    strcpy(face->name, "Serif");
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(Font_faceCopyName(face, buf, 7), Res_ok);
    EXPECT_EQ(std::string(buf, 8), std::string("Serif\0\0x", 8));
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(Font_faceCopyName(face, buf, 3), Res_ok); // not terminated
    EXPECT_EQ(std::string(buf, 8), "Serxxxxx");
    EXPECT_EQ(Font_faceCopyName(face, buf, 5), Res_ok); // as long as the name
    EXPECT_EQ(std::string(buf, 8), "Serifxxx");
    Font_faceRelease(face);
}

// Setting a name replaces the old one (the heap check of the fixture sees
// a leak); a failed copy leaves no name; null clears it.
TEST_F(FontSupportTest, SetName)
{
    FontFace *face = nullptr;
    ASSERT_EQ(Font_faceCreate(ctx, 0, 0, nullptr, &face), Res_ok);
    char buf[12];
    ASSERT_EQ(Font_faceSetName("Helvetica", face), Res_ok);
    ASSERT_EQ(Font_faceSetName("Arial", face), Res_ok);
    EXPECT_EQ(Font_faceCopyName(face, buf, sizeof buf), Res_ok);
    EXPECT_STREQ(buf, "Arial");
    // The next allocation fails. The copy of "Times" is refused and the old name "Arial" is gone
    // too, leaving the face with no name.
    Mem_failAfter(1);
    EXPECT_EQ(Font_faceSetName("Times", face), Res_noMemory);
    Mem_failAfter(0);
    EXPECT_EQ(face->name, nullptr);
    // An empty string is stored as an empty name, not as null.
    ASSERT_EQ(Font_faceSetName("", face), Res_ok);
    EXPECT_STREQ(face->name, "");
    ASSERT_EQ(Font_faceSetName(nullptr, face), Res_ok);
    EXPECT_EQ(face->name, nullptr);
    ASSERT_EQ(Font_faceSetName("Courier", face), Res_ok);
    // The face's own name, or its tail, as the new one.
    ASSERT_EQ(Font_faceSetName(face->name, face), Res_ok);
    EXPECT_STREQ(face->name, "Courier");
    ASSERT_EQ(Font_faceSetName(face->name + 3, face), Res_ok);
    EXPECT_STREQ(face->name, "rier");
    Font_faceRelease(face);
}

// Stub advance operation. It checks that Font_faceCallOp asks for one code with run tag 0 and tag
// 0. It answers code + 1 with 0x1234 in the zero word, and returns 4242 for code 99 so that the
// operation's own result is seen to pass through.
int fixedAdvance(FontFace *, const uint16_t *codes, uint32_t n, uint32_t runTag,
                 const uint8_t *tags, uint16_t *zero, uint16_t *advance)
{
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(runTag, 0u);
    EXPECT_EQ(tags[0], 0);
    zero[0] = 0x1234;
    advance[0] = uint16_t(codes[0] + 1);
    return codes[0] == 99 ? 4242 : Res_ok;
}

TEST_F(FontSupportTest, CallOpAsksTheAdvanceOperationForOneCode)
{
    FontFace *face = nullptr;
    ASSERT_EQ(Font_faceCreate(ctx, 0, 0, nullptr, &face), Res_ok);
    uint16_t answer[2] = {7, 7};
    // Without an advance operation the call returns Res_notImplemented and still clears both
    // answer words.
    EXPECT_EQ(Font_faceCallOp(face, 5, answer), Res_notImplemented);
    EXPECT_EQ(answer[0], 0);
    EXPECT_EQ(answer[1], 0);
    face->advance = fixedAdvance;
    EXPECT_EQ(Font_faceCallOp(face, 5, answer), Res_ok);
    // answer[0] is the advance, 5 + 1 = 6, and answer[1] is the zero word the operation wrote.
    EXPECT_EQ(answer[0], 6);
    EXPECT_EQ(answer[1], 0x1234);
    EXPECT_EQ(Font_faceCallOp(face, 99, answer), 4242);
    // A font pack answers 0 in the second word.
    FontFace *pack = widthsFace("widths-be.bin");
    pack->advance = FontPack_getAdvances;
    EXPECT_EQ(Font_faceCallOp(pack, 65, answer), Res_ok);
    // Code 65 is 1300 font units at 2048 per em, and 1300 x 8 = 10400.
    EXPECT_EQ(answer[0], 10400);
    EXPECT_EQ(answer[1], 0);
    Font_faceRelease(face);
}

// FontPack_installOps returns 0 for a null slot or a failed allocation, leaving the slot null.
// Otherwise it returns 1, and a slot that is already filled keeps its table. The test frees the
// table it got with Mem_free.
TEST_F(FontSupportTest, InstallOpsFillsAnEmptySlotOnce)
{
    EXPECT_EQ(FontPack_installOps(nullptr), 0);
    FontPackOps *slot = nullptr;
    Mem_failAfter(1);
    EXPECT_EQ(FontPack_installOps(&slot), 0);
    Mem_failAfter(0);
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(FontPack_installOps(&slot), 1);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->glyphOutline, FontPack_glyphOutline);
    EXPECT_EQ(slot->glyphDataPos, FontPack_glyphDataPos);
    EXPECT_EQ(slot->advances, FontPack_getAdvances);
    EXPECT_EQ(slot->readHeader, FontPack_readHeader);
    EXPECT_EQ(slot->freeWidths, FontPack_freeWidths);
    EXPECT_EQ(slot->freeGlyphOffsets, FontPack_freeGlyphOffsets);
    FontPackOps *first = slot;
    EXPECT_EQ(FontPack_installOps(&slot), 1);
    EXPECT_EQ(slot, first);
    Mem_free(slot);
}

TEST_F(FontSupportTest, AdvancesInBothByteOrders)
{
    for (uint32_t order : {BufStream_bigEndian, BufStream_littleEndian}) {
        FontFace *face =
            widthsFace(order == BufStream_bigEndian ? "widths-be.bin" : "widths-le.bin", order);
        Advances a = advances(face, probeCodes);
        EXPECT_EQ(a.result, Res_ok);
        EXPECT_EQ(a.advance, probeWant) << "order " << order;
        // Every measured code gets 0 in the zero word, in either byte order.
        EXPECT_EQ(a.zero, std::vector<uint16_t>(probeCodes.size(), 0));
        ASSERT_NE(face->widths, nullptr);
        // The loaded table holds the header as read in the file's own byte order: the version,
        // five listed codes, a default of 1024 units and a second field of 7.
        EXPECT_EQ(face->widths->version, 0x00010000u);
        EXPECT_EQ(face->widths->count, 5u);
        EXPECT_EQ(face->widths->defaultAdvance, 1024);
        EXPECT_EQ(face->widths->second, 7);
        // The advances array starts right after the five codes, so both arrays lie in one block.
        EXPECT_EQ(face->widths->advances, face->widths->codes + 5);
        // After loading, the reader's window is given back, so its length is 0.
        EXPECT_EQ(face->reader->windowLength, 0u);
    }
}

TEST_F(FontSupportTest, OnlyTheRunsTagIsMeasured)
{
    FontFace *face = widthsFace("widths-be.bin");
    // Low 3 bits select the run; the upper 5 bits do not matter.
    Advances a = advances(face, {65, 66, 32, 1000}, 3, {3, 0x2B, 0x1B, 2});
    EXPECT_EQ(a.advance, (std::vector<uint16_t>{10400, 10928, 4096, 0xAAAA}));
    EXPECT_EQ(a.zero, (std::vector<uint16_t>{0, 0, 0, 0xAAAA}));
}

TEST_F(FontSupportTest, AdvancesAreScaledToUnitsPerEm)
{
    // The advance is font units x 16384 / unitsPerEm with the fraction dropped: 1366 x 16384 /
    // 1000 = 22380.544 gives 22380. At 1 unit per em the result, 22380544, exceeds 16 bits and is
    // held at 0xFFFF. At 0 units per em the advance is 0.
    struct Case {
        uint16_t unitsPerEm;
        uint16_t want66; // of 1366 font units, in 1/16384 em kept as 16 bits
    } cases[] = {{1000, 22380}, {2048, 10928}, {16384, 1366}, {1, 0xFFFF}, {0, 0}};
    // At 1 unit per em the advance is 1366 ems: the largest advance, not
    // its low 16 bits.
    for (const Case &c : cases) {
        FontFace *face = widthsFace("widths-be.bin", BufStream_bigEndian, c.unitsPerEm);
        Advances a = advances(face, {66});
        EXPECT_EQ(a.result, Res_ok);
        EXPECT_EQ(a.advance[0], c.want66) << c.unitsPerEm;
    }
}

TEST_F(FontSupportTest, RefusedAndEmptyTables)
{
    struct Case {
        const char *file;
        bool table;
        uint16_t advance; // of code 65
    } cases[] = {
        {"widths-v1ffff.bin", true, 10400}, {"widths-v2.bin", false, 0},
        {"widths-empty.bin", true, 7200}, // the default, 900 units
        {"widths-huge.bin", false, 0},      {"widths-wrap.bin", false, 0},
    };
    for (const Case &c : cases) {
        FontFace *face = widthsFace(c.file);
        // The pointer starts as a non-null marker, so the test sees FontPack_loadWidths overwrite
        // it, with null when the table is refused.
        FontPackWidths *t = reinterpret_cast<FontPackWidths *>(1);
        // A refused table is not an error: the load still returns Res_ok with no table and gives
        // the window back, and advances then answer 0. An empty table answers the default, 900
        // units x 8 = 7200.
        EXPECT_EQ(FontPack_loadWidths(face, &t), Res_ok) << c.file;
        EXPECT_EQ(t != nullptr, c.table) << c.file;
        EXPECT_EQ(face->reader->windowLength, 0u) << c.file;
        if (t) {
            face->widths = t;
        }
        Advances a = advances(face, {65, 0xFFFF, 5});
        EXPECT_EQ(a.result, Res_ok) << c.file;
        EXPECT_EQ(a.advance[0], c.advance) << c.file;
        // Code 0xFFFF answers 0 in every case.
        EXPECT_EQ(a.advance[1], 0) << c.file;
    }
}

TEST_F(FontSupportTest, AWidthTableBeyondTheFileIsAnError)
{
    FontFace *face = widthsFace("widths-be.bin");
    // A length of 40 runs past the fixture, so the window request fails with Res_bufWindowBeyond.
    // No table is kept and the output is left at 0xAAAA.
    face->tables->tables[FontTable_ffhm].length = 40;
    Advances a = advances(face, {65});
    EXPECT_EQ(a.result, Res_bufWindowBeyond);
    EXPECT_EQ(face->widths, nullptr);
    EXPECT_EQ(a.advance[0], 0xAAAA);
}

TEST_F(FontSupportTest, ASharingFaceUsesAndFillsItsParentsTable)
{
    FontFace *parent = widthsFace("widths-be.bin");
    FontFace *child = nullptr;
    ASSERT_EQ(Font_faceCreate(ctx, 0, 0, parent, &child), Res_ok);
    child->reader = parent->reader;
    child->tables = parent->tables;
    // With the sharing flag set, the child loads through its parent's reader and tables. The table
    // it loads is stored on the parent as well, so both point at one table.
    child->flags |= FontFace_sharesParent;
    EXPECT_EQ(advances(child, {65}).advance[0], 10400);
    ASSERT_NE(child->widths, nullptr);
    EXPECT_EQ(parent->widths, child->widths);
    // The table is now taken from the parent without reading.
    FontPackWidths *shared = parent->widths;
    // With the child's table and reader cleared, the next call can only take the parent's table.
    // It does, and the child points at it again.
    child->widths = nullptr;
    child->reader = nullptr;
    EXPECT_EQ(advances(child, {32}).advance[0], 4096);
    EXPECT_EQ(child->widths, shared);
    // Releasing the sharing child leaves the parent's table in place.
    Font_faceRelease(child); // the table stays the parent's
    EXPECT_EQ(parent->widths, shared);
}

TEST_F(FontSupportTest, LoadWidthsAllocationFailures)
{
    FontFace *face = widthsFace("widths-be.bin");
    size_t before = TestHeap_usedBytes();
    // Fails the first, second, third allocation and so on until a load succeeds. Each failure must
    // return Res_noMemory, leave no table on the out pointer or the face, and give back every byte
    // allocated so far. The bound of 50 stops a load that never succeeds.
    for (uint64_t n = 1;; n++) {
        FontPackWidths *t = reinterpret_cast<FontPackWidths *>(1);
        Mem_failAfter(n);
        int r = FontPack_loadWidths(face, &t);
        Mem_failAfter(0);
        if (r == Res_ok) {
            ASSERT_NE(t, nullptr);
            face->widths = t;
            break;
        }
        EXPECT_EQ(r, Res_noMemory) << "allocation " << n;
        EXPECT_EQ(t, nullptr);
        EXPECT_EQ(face->widths, nullptr);
        EXPECT_EQ(TestHeap_usedBytes(), before) << "allocation " << n;
        ASSERT_LT(n, 50u);
    }
    // The table loaded after the failures works: code 1000 is 2048 units, one em, which gives
    // 16384.
    EXPECT_EQ(advances(face, {1000}).advance[0], 16384);
}

// Fixture for the single-byte encoding. map holds the table FontEnc_loadSingleByte allocates, and
// TearDown frees it.
class SingleByteTest : public FontSupportTest {
  protected:
    FontMapData map{};

    // A face whose loaded map is the fixture table.
    FontFace *encodingFace()
    {
        std::string bytes = readFontFixture("encoding-256.bin");
        FontFace *face = openFace(bytes, 2048);
        FontMapRequest request{&map, face->reader, 0, 262, 0};
        // The loader reads its 256 bytes from the reader's current window, which the test sets to
        // the first 256 bytes of the fixture.
        EXPECT_EQ(BufStream_setRange(ctx, face->reader, 0, 256), Res_ok);
        EXPECT_EQ(FontEnc_loadSingleByte(&request), Res_ok);
        EXPECT_EQ(memcmp(map.data, bytes.data(), 256), 0);
        face->mapData = &map;
        return face;
    }

    void TearDown() override
    {
        FontEnc_freeSingleByte(map.data);
        FontSupportTest::TearDown();
    }

    // Glyph the fixture table is expected to give code c for the codes checked. For example, 'A'
    // (65) gives 65 x 7 + 3 = 458, and 458 mod 256 = 202.
    static uint16_t glyphOf(uint16_t c)
    {
        return uint16_t((c * 7 + 3) % 256);
    }
};

TEST_F(SingleByteTest, InstallFillsTheHandler)
{
    // The handler must already exist. A null slot or a slot holding null returns 0, while a slot
    // pointing at a handler gets its three functions filled and returns 1.
    EXPECT_EQ(FontEnc_installSingleByte(nullptr), 0);
    SingleByteEncoding *none = nullptr;
    EXPECT_EQ(FontEnc_installSingleByte(&none), 0);
    SingleByteEncoding handler{};
    SingleByteEncoding *slot = &handler;
    EXPECT_EQ(FontEnc_installSingleByte(&slot), 1);
    EXPECT_EQ(handler.map, FontEnc_mapSingleByte);
    EXPECT_EQ(handler.load, FontEnc_loadSingleByte);
    EXPECT_EQ(handler.release, FontEnc_freeSingleByte);
}

TEST_F(SingleByteTest, RemainingStopsTheWalk)
{
    FontFace *face = encodingFace();
    // Five unmapped codes, 'B' having no glyph, with remaining 2: only 'A'
    // and 'E' are mapped. A glyph already there is left alone and counts
    // nothing.
    std::vector<uint16_t> codes = {'A', 'X', 'B', 'E', 'F', 'G'};
    std::vector<uint16_t> glyphs = {0, 500, 0, 0, 0, 0};
    std::vector<uint8_t> tags = {0xF8, 0x05, 0xA1, 0x00, 0x00, 0x00};
    // Each newly found glyph takes one from remaining, and the walk stops at 0. 'A' and 'E' use up
    // the budget of 2, so 'F' and 'G' stay 0. 'X' already had glyph 500 and is skipped, and 'B'
    // maps to nothing and costs nothing.
    uint32_t remaining = 2;
    EXPECT_EQ(
        FontEnc_mapSingleByte(face, codes.data(), 6, 6, glyphs.data(), tags.data(), &remaining),
        Res_ok);
    EXPECT_EQ(remaining, 0u);
    EXPECT_EQ(glyphs, (std::vector<uint16_t>{glyphOf('A'), 500, 0, glyphOf('E'), 0, 0}));
    // A mapped code gets 0x06 set in its tag: 0xF8 | 0x06 = 0xFE for 'A', and 0x00 | 0x06 for 'E'.
    // The other tags are unchanged.
    EXPECT_EQ(tags, (std::vector<uint8_t>{0xFE, 0x05, 0xA1, 0x06, 0x00, 0x00}));
}

TEST_F(SingleByteTest, CodesOutsideTheTableAndAnEmptyBudget)
{
    FontFace *face = encodingFace();
    std::vector<uint16_t> codes = {256, 0x4141, 255, 'C'};
    std::vector<uint16_t> glyphs(4, 0);
    std::vector<uint8_t> tags(4, 0);
    uint32_t remaining = 10;
    EXPECT_EQ(
        FontEnc_mapSingleByte(face, codes.data(), 4, 1, glyphs.data(), tags.data(), &remaining),
        Res_ok);
    // Codes 256 and 0x4141 lie outside the 256-entry table and stay 0. Only 255 is mapped, to (255
    // x 7 + 3) mod 256 = 252, and it costs one from the budget.
    EXPECT_EQ(glyphs, (std::vector<uint16_t>{0, 0, glyphOf(255), 0}));
    EXPECT_EQ(remaining, 9u);
    // Nothing left to find: nothing is mapped and the count stays 0.
    remaining = 0;
    glyphs.assign(4, 0);
    EXPECT_EQ(
        FontEnc_mapSingleByte(face, codes.data(), 4, 1, glyphs.data(), tags.data(), &remaining),
        Res_ok);
    EXPECT_EQ(remaining, 0u);
    EXPECT_EQ(glyphs, std::vector<uint16_t>(4, 0));
}

TEST_F(SingleByteTest, AShortTableIsAnError)
{
    std::string bytes = readFontFixture("encoding-256.bin");
    FontFace *face = openFace(bytes, 2048);
    FontMapRequest request{&map, face->reader, 0, 0, 0};
    ASSERT_EQ(BufStream_setRange(ctx, face->reader, 0, 200), Res_ok);
    // A window of 200 bytes is shorter than the 256 the loader needs, so it fails with
    // Res_bufWindowShort and leaves no table.
    EXPECT_EQ(FontEnc_loadSingleByte(&request), Res_bufWindowShort);
    EXPECT_EQ(map.data, nullptr);
    // A null request is refused with Res_nullInput.
    EXPECT_EQ(FontEnc_loadSingleByte(nullptr), Res_nullInput);
}

TEST_F(FontSupportTest, EmbeddedFontDispatch)
{
    // With no face, the query answers -1 and forwarding answers 0.
    EXPECT_EQ(EmbFont_queryWord(nullptr), -1);
    EXPECT_EQ(EmbFont_forward(nullptr, 1, 2, 3), 0);
    FontFace *face = nullptr;
    ASSERT_EQ(Font_faceCreate(ctx, FontFace_kindEmbedded, 0, nullptr, &face), Res_ok);
    EXPECT_EQ(EmbFont_queryWord(face), -1); // no data record
    EmbFontData data{3, 77};
    face->closeArg = &data;
    // For an embedded face the query returns the second field of the record closeArg points to, 77
    // here. With no record, or with another kind, it answers -1.
    EXPECT_EQ(EmbFont_queryWord(face), 77);
    face->kind = 49;
    EXPECT_EQ(EmbFont_queryWord(face), -1);
    EXPECT_EQ(EmbFont_forward(face, 1, 2, 3), 0);
    // closeArg is cleared before release, so the released face no longer refers to the test's
    // stack record.
    face->closeArg = nullptr;
    Font_faceRelease(face);
}

} // namespace
