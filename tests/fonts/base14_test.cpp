// Base-14 metrics: the slots, the built-in "psbase14.bfm" against the URW
// AFM numbers (tests/fixtures/fonts/base14-metrics.txt), a missing file
// and damaged files.
#include "fonts/base14.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"
#include "tests/platform/file_fixture.h"

namespace {

// One font's numbers from the metrics fixture, read as given in thousandths of the em and
// converted with units() only when compared.
struct AfmFont {
    std::string name;
    std::map<int, int> widths;                // code -> thousandths
    std::map<std::pair<int, int>, int> kerns; // codes -> thousandths
};

// Each fixture line starts with a kind word: "font" starts a new record and reads an index
// (discarded) and the name, "w" adds a code and width, "k" adds a code pair and kerning value to
// the latest record. Other kinds are ignored, and a missing file yields an empty vector, which the
// size check of 14 then rejects.
std::vector<AfmFont> readTable()
{
    std::vector<AfmFont> fonts;
    std::ifstream in(std::string(VEXLAN_FIXTURES) + "/fonts/base14-metrics.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string kind;
        s >> kind;
        if (kind == "font") {
            int index;
            fonts.emplace_back();
            s >> index >> fonts.back().name;
        } else if (kind == "w") {
            int c, w;
            s >> c >> w;
            fonts.back().widths[c] = w;
        } else if (kind == "k") {
            int a, b, v;
            s >> a >> b >> v;
            fonts.back().kerns[{a, b}] = v;
        }
    }
    return fonts;
}

uint16_t units(int thousandths)
{
    // Scales thousandths to the 16384-unit em with truncation: 611 gives 611*16384/1000 =
    // 10010624/1000 = 10010. Widths are non-negative here; kerning values, which can be negative,
    // are scaled separately in signed arithmetic.
    return uint16_t(uint32_t(thousandths) * 16384u / 1000u);
}

// Each test builds m through create() and may replace it. TearDown frees whatever m holds before
// the file fixture's own teardown, so tests that free m themselves must reset it to null.
class Base14Test : public FileFixture {
  protected:
    Base14Metrics *m = nullptr;

    void TearDown() override
    {
        Base14_free(m);
        m = nullptr;
        FileFixture::TearDown();
    }
    // The default directory is where the built-in file system places the metrics file. Tests that
    // pass the fixture's dir read whatever they wrote there with writeFile, or find no file at
    // all.
    void create(const std::string &fontsDir = "file://root/okala_dir/Fonts/")
    {
        Url *dirUrl = url(fontsDir);
        ASSERT_NE(dirUrl, nullptr);
        ASSERT_EQ(0, Base14_create(ctx, &m, dirUrl));
        Url_free(dirUrl);
        ASSERT_NE(m, nullptr);
    }
    Base14Slot *open(const char *name)
    {
        // Preset to a non-null marker so a test can tell that Base14_open wrote null for an
        // unknown name rather than leaving the slot untouched.
        Base14Slot *slot = reinterpret_cast<Base14Slot *>(1);
        EXPECT_EQ(0, Base14_open(ctx, m, name, &slot)) << name;
        return slot;
    }
    uint16_t advance(Base14Slot *slot, uint16_t code)
    {
        // Measures a single code with font index 0 and no tags; first is preset to 7 so the check
        // proves the call wrote 0 into it.
        uint16_t first = 7, adv = 0;
        EXPECT_EQ(0, slot->metrics(slot, &code, 1, 0, nullptr, &first, &adv));
        EXPECT_EQ(0, first);
        return adv;
    }
    int32_t kern(Base14Slot *slot, uint16_t a, uint16_t b)
    {
        // Both advances start at 20000 so a negative kerning cannot wrap the uint16. The pair's
        // adjustment lands on the first code's advance only, so the second must come back
        // unchanged and the difference from 20000 is the kerning.
        uint16_t codes[2] = {a, b}, adv[2] = {20000, 20000};
        EXPECT_EQ(0, slot->kerning(slot, codes, 2, 0, nullptr, adv));
        EXPECT_EQ(20000, adv[1]);
        return int32_t(adv[0]) - 20000;
    }
    std::string builtinBytes()
    {
        // Returns the built-in file's bytes, or an empty string if no entry has that path; callers
        // assert a minimum size, so an empty result fails there.
        for (const RomFsEntry &e : RomFs_builtins)
            if (std::string(e.path) == "/okala_dir/Fonts/psbase14.bfm")
                return std::string(reinterpret_cast<const char *>(e.data), e.length);
        return "";
    }
};

TEST_F(Base14Test, EveryWidthAndKerningPairEqualsTheAfmFiles)
{
    create();
    ASSERT_TRUE(m->fileExists);
    std::vector<AfmFont> table = readTable();
    ASSERT_EQ(14u, table.size());
    for (const AfmFont &font : table) {
        Base14Slot *slot = open(font.name.c_str());
        ASSERT_NE(slot, nullptr) << font.name;
        ASSERT_NE(slot->metrics, nullptr) << font.name;
        EXPECT_EQ(font.name, slot->name);
        ASSERT_GT(font.widths.size(), 180u) << font.name;
        for (auto [code, w] : font.widths)
            EXPECT_EQ(units(w), advance(slot, uint16_t(code))) << font.name << " code " << code;
        // A slot without a kerning function must match a font that lists no pairs in the fixture.
        if (!slot->kerning) {
            EXPECT_TRUE(font.kerns.empty()) << font.name;
            continue;
        }
        // Every listed pair, and no kerning for any other pair of kerned codes.
        std::set<int> kerned;
        for (auto &[pair, v] : font.kerns) {
            // Signed arithmetic truncates toward zero: a value of -80 gives -1310720/1000 = -1310.
            EXPECT_EQ(int32_t(v) * 16384 / 1000,
                      kern(slot, uint16_t(pair.first), uint16_t(pair.second)))
                << font.name << " " << pair.first << " " << pair.second;
            kerned.insert(pair.first);
            kerned.insert(pair.second);
        }
        // Tries every ordered pair drawn from the codes that appear in some listed pair, so a
        // kerning applied to the wrong pair or in the wrong order shows up as a nonzero value.
        for (int a : kerned) {
            for (int b : kerned) {
                if (!font.kerns.count({a, b})) {
                    EXPECT_EQ(0, kern(slot, uint16_t(a), uint16_t(b)))
                        << font.name << " " << a << " " << b;
                }
            }
        }
    }
}

TEST_F(Base14Test, FixedAdvancesAndNames)
{
    create();
    Base14Slot *helv = open("Helvetica");
    ASSERT_NE(helv, nullptr);
    EXPECT_EQ(10928, advance(helv, 'A'));
    Base14Slot *courier = open("Courier");
    ASSERT_NE(courier, nullptr);
    EXPECT_EQ(nullptr, courier->kerning);
    EXPECT_EQ(nullptr, courier->widthIndex) << "Courier owns no tables";
    // Courier has no tables, so every code, including controls, a CJK ideograph and 0xFFFF, gets
    // the fixed advance.
    for (uint16_t c : {0, 9, 31, 32, 65, 0xE9, 0x4E00, 0xFFFF})
        EXPECT_EQ(Base14_fixedAdvance, advance(courier, c)) << c;
    for (const char *name : {"Helvetica", "Times-Roman", "Symbol", "ZapfDingBats"}) {
        Base14Slot *slot = open(name);
        ASSERT_NE(slot, nullptr);
        // Control codes take the fixed advance in the proportional fonts too.
        for (uint16_t c : {0, 10, 31})
            EXPECT_EQ(Base14_fixedAdvance, advance(slot, c)) << name << " " << c;
    }
    // Codes the font has no glyph for.
    EXPECT_EQ(Base14_fixedAdvance, advance(helv, 0x4E00));
    EXPECT_EQ(Base14_fixedAdvance, advance(helv, 0x7F));
    // Exact names only...
    for (const char *name : {"courier", "Helvetica ", "Times", "Arial", "", "ZAPFDINGBATS"})
        EXPECT_EQ(nullptr, open(name)) << name;
    // A null name is not an error: the call returns 0 and writes a null slot over the marker.
    Base14Slot *none = reinterpret_cast<Base14Slot *>(1);
    EXPECT_EQ(0, Base14_open(ctx, m, nullptr, &none));
    EXPECT_EQ(nullptr, none);
    // ...but both spellings of the dingbats font, and an open slot again.
    Base14Slot *dingbats = open("ZapfDingBats");
    // Opening an already open font returns the same slot pointer, so both dingbats spellings share
    // one slot with index 13.
    EXPECT_EQ(dingbats, open("ZapfDingbats"));
    EXPECT_EQ(13u, dingbats->index);
    EXPECT_EQ(helv, open("Helvetica"));
    // The slot's fixed line values.
    EXPECT_EQ(-1638, helv->underlinePosition);
    EXPECT_EQ(819, helv->underlineThickness);
    EXPECT_EQ(11763, helv->ascender);
    EXPECT_EQ(-3391, helv->descender);
    EXPECT_EQ(15253, helv->box[3]);
}

TEST_F(Base14Test, DingbatsMapUnicodeToTheirOwnCodes)
{
    create();
    Base14Slot *d = open("ZapfDingbats");
    ASSERT_NE(d, nullptr);
    struct Case {
        uint16_t unicode, own;
    } cases[] = {
        {9985, 33},   {9988, 36},   {9990, 38},   {10025, 73},  {10059, 107},
        {9312, 172},  {9321, 181},  {8594, 213},  {9830, 169},  {10102, 182},
        {10159, 239}, {10161, 241}, {10174, 254}, {63703, 128},
    };
    // Each Unicode code must measure exactly like the font's own code it maps to.
    for (const Case &c : cases)
        EXPECT_EQ(advance(d, c.own), advance(d, c.unicode)) << c.unicode;
    EXPECT_NE(advance(d, 33), advance(d, 213)) << "the cases tell widths apart";
    // A code lying between two mapped ranges falls back to the fixed advance instead of borrowing
    // a neighbour's width.
    EXPECT_EQ(Base14_fixedAdvance, advance(d, 9989)) << "between two ranges";
    // Other fonts do not remap.
    Base14Slot *s = open("Symbol");
    EXPECT_EQ(Base14_fixedAdvance, advance(s, 9985));
}

TEST_F(Base14Test, RunsMeasureAndKernTheirOwnPositionsOnly)
{
    create();
    Base14Slot *t = open("Times-Roman");
    const uint16_t codes[4] = {'A', 'V', 'A', 'V'};
    // The run is measured with font index 1. Positions 0, 1 and 3 carry tag value 1 in their low
    // bits, while position 2 carries 2 and belongs to another font; the 0x08 bit on position 0
    // must not stop it from being measured.
    const uint8_t tags[4] = {0x08 | 1, 1, 2, 1};
    uint16_t first[4] = {5, 5, 5, 5}, adv[4] = {1, 1, 1, 1};
    // Positions of another font keep their preset first (5) and advance (1) untouched.
    ASSERT_EQ(0, t->metrics(t, codes, 4, 1, tags, first, adv));
    EXPECT_EQ(0, first[0]);
    EXPECT_EQ(5, first[2]) << "another font's position";
    EXPECT_EQ(1, adv[2]);
    uint16_t a = advance(t, 'A');
    EXPECT_EQ(a, adv[0]);
    // Kerning only joins neighbours of the same font: A and V at positions 0 and 1 kern, but V at
    // position 1 keeps its plain advance because the next position, 2, belongs to another font.
    ASSERT_EQ(0, t->kerning(t, codes, 4, 1, tags, adv));
    EXPECT_LT(adv[0], a) << "A V of the same font kerns";
    EXPECT_EQ(1, adv[2]) << "a pair broken by another font does not";
    EXPECT_EQ(advance(t, 'V'), adv[1]);
}

TEST_F(Base14Test, MissingFileLeavesTheTenFontsWithoutMetrics)
{
    create("file://root" + dir + "/");
    EXPECT_FALSE(m->fileExists);
    // With no file, proportional fonts still open but have no metrics or kerning functions, while
    // the fixed-pitch Courier fonts measure as before.
    Base14Slot *times = open("Times-Roman");
    ASSERT_NE(times, nullptr);
    EXPECT_EQ(nullptr, times->metrics);
    EXPECT_EQ(nullptr, times->kerning);
    Base14Slot *courier = open("Courier-Bold");
    ASSERT_NE(courier, nullptr);
    EXPECT_EQ(Base14_fixedAdvance, advance(courier, 'W'));
}

TEST_F(Base14Test, DamagedFilesGiveAnErrorAndNoSlot)
{
    const std::string good = builtinBytes();
    ASSERT_GT(good.size(), 1000u);
    // Truncations at several lengths, then three single-field corruptions. Table entries are six
    // bytes from byte 4, a 16-bit little-endian length followed four bytes later by an offset, and
    // offsets are added to byte 130.
    std::vector<std::string> bad;
    for (size_t cut :
         {size_t(0), size_t(3), size_t(129), size_t(130), size_t(500), good.size() - 1})
        bad.push_back(good.substr(0, cut));
    // A wrong total, an entry pointing outside, corrupt packed data.
    std::string wrongTotal = good;
    wrongTotal[0] = char(wrongTotal[0] ^ 1);
    bad.push_back(wrongTotal);
    std::string outside = good;
    outside[8] = char(0xFF), outside[9] = char(0xFF);
    bad.push_back(outside);
    std::string packed = good;
    // Reads entry 15's offset and flips bits in a byte three past the start of its packed data.
    uint16_t off15 = uint16_t(uint8_t(good[8 + 6 * 15]) | uint8_t(good[9 + 6 * 15]) << 8);
    packed[130 + off15 + 3] = char(packed[130 + off15 + 3] ^ 0x5A);
    bad.push_back(packed);
    for (size_t i = 0; i < bad.size(); i++) {
        writeFile("psbase14.bfm", bad[i]);
        create("file://root" + dir + "/");
        EXPECT_TRUE(m->fileExists);
        Base14Slot *slot = reinterpret_cast<Base14Slot *>(1);
        int rc = Base14_open(ctx, m, "Helvetica", &slot);
        EXPECT_NE(0, rc) << "case " << i;
        EXPECT_EQ(nullptr, slot) << "case " << i;
        // Courier needs no file; the failed slot stays closed.
        EXPECT_NE(nullptr, open("Courier"));
        EXPECT_FALSE(m->slots[4].inUse);
        Base14_free(m);
        m = nullptr;
    }
    // Every other byte value at every position: an error or sound
    // metrics, never a crash.
    for (size_t at = 0; at < good.size(); at += 7) {
        // Inverts each seventh byte in turn. Every font that opens with metrics is measured and
        // kerned; the results themselves are not compared.
        std::string b = good;
        b[at] = char(~b[at]);
        writeFile("psbase14.bfm", b);
        create("file://root" + dir + "/");
        for (const char *name : {"Helvetica", "Symbol", "Times-Bold", "ZapfDingBats"}) {
            Base14Slot *slot = nullptr;
            if (Base14_open(ctx, m, name, &slot) == 0 && slot && slot->metrics) {
                for (uint16_t c = 0; c < 400; c += 3)
                    advance(slot, c);
                if (slot->kerning)
                    kern(slot, 'A', 'V');
            }
        }
        Base14_free(m);
        m = nullptr;
    }
}

TEST_F(Base14Test, PackedTablesMustInflateToTheirStatedLength)
{
    // Entry 2 is the shared pair bitmap, entry 15 Helvetica's width
    // indices. A stream that ends before the stated length would leave the
    // table's tail unset; one that runs past it is refused as well.
    const std::string good = builtinBytes();
    ASSERT_GT(good.size(), 200u);
    struct Case {
        uint32_t entry;
        int change;
    } cases[] = {{15, +1}, {15, -1}, {2, +4}, {2, -4}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "entry " << c.entry << " length " << c.change);
        std::string b = good;
        // Rewrites only the entry's length field; the packed data stays the same, so the inflated
        // size no longer matches. Shorter and longer lengths must both fail with Res_inflateData,
        // and the failure must leave no slot open.
        const size_t at = 4 + 6 * c.entry;
        uint16_t a = uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8);
        a = uint16_t(a + c.change);
        b[at] = char(a & 0xFF);
        b[at + 1] = char(a >> 8);
        writeFile("psbase14.bfm", b);
        create("file://root" + dir + "/");
        Base14Slot *slot = reinterpret_cast<Base14Slot *>(1);
        EXPECT_EQ(Res_inflateData, Base14_open(ctx, m, "Helvetica", &slot));
        EXPECT_EQ(nullptr, slot);
        EXPECT_FALSE(m->slots[4].inUse);
        Base14_free(m);
        m = nullptr;
    }
}

TEST_F(Base14Test, TheClosingRecordEndsTheLastRange)
{
    // The standard fonts' last range holds the ligatures fi and fl (two
    // glyphs); a closing record that starts one code earlier leaves fl in
    // no range, even though the glyph numbers would still reach it.
    std::string good = builtinBytes();
    ASSERT_GT(good.size(), 200u);
    auto u16 = [](const std::string &b, size_t at) {
        return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8);
    };
    const size_t entry = 4 + 6 * 4; // entry 4: the standard fonts' ranges
    // The closing record is the last four bytes of entry 4's data: 130 plus its offset plus its
    // length, minus 4. The record's first 16-bit value is a start code stored less 32.
    const size_t closing = 130 + u16(good, entry + 4) + u16(good, entry) - 4;
    ASSERT_EQ(u16(good, closing), 0xFB03 - 32);
    struct Case {
        const char *name;
        uint16_t closingStart;
        bool flHasWidth;
    } cases[] = {{"as built", 0xFB03 - 32, true}, {"ended one code earlier", 0xFB02 - 32, false}};
    // fi is measured in the first case and reused in the second, so the case order matters: moving
    // the closing start must cost fl its width but leave fi's unchanged.
    uint16_t fi = 0, fl = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string b = good;
        b[closing] = char(c.closingStart & 0xFF);
        b[closing + 1] = char(c.closingStart >> 8);
        writeFile("psbase14.bfm", b);
        create("file://root" + dir + "/");
        Base14Slot *slot = open("Helvetica");
        ASSERT_NE(nullptr, slot);
        ASSERT_NE(nullptr, slot->metrics);
        if (c.flHasWidth) {
            fi = advance(slot, 0xFB01);
            fl = advance(slot, 0xFB02);
            EXPECT_NE(Base14_fixedAdvance, fl);
        } else {
            EXPECT_EQ(fi, advance(slot, 0xFB01));
            EXPECT_EQ(Base14_fixedAdvance, advance(slot, 0xFB02));
        }
        Base14_free(m);
        m = nullptr;
    }
}

TEST_F(Base14Test, OutOfMemoryLeavesNothingBehind)
{
    // Lets the first fail-1 allocations succeed and fails the next one, raising the count until
    // create and open both succeed. Every earlier stop must report Res_noMemory with no slot, and
    // 200 bounds the loop.
    for (uint64_t fail = 1;; fail++) {
        Url *dirUrl = url("file://root/okala_dir/Fonts/");
        Mem_failAfter(fail);
        int rc = Base14_create(ctx, &m, dirUrl);
        Base14Slot *slot = nullptr;
        if (rc == 0)
            rc = Base14_open(ctx, m, "Times-Italic", &slot);
        // Clears the failure count before the URL is freed and before any assertion runs, so no
        // later allocation is failed.
        Mem_failAfter(0);
        Url_free(dirUrl);
        if (rc == 0) {
            ASSERT_NE(slot, nullptr);
            EXPECT_EQ(units(611), advance(slot, 'A')) << "fail " << fail;
            break;
        }
        EXPECT_EQ(Res_noMemory, rc) << "fail " << fail;
        EXPECT_EQ(nullptr, slot);
        Base14_free(m);
        m = nullptr;
        ASSERT_LT(fail, 200u);
    }
}

} // namespace
