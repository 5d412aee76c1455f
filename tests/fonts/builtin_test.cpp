// The data of the built-in symbol fonts and binary CMaps.
#include "fonts/builtin/builtin.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

std::string bytes(const RomFsEntry &e)
{
    return std::string(reinterpret_cast<const char *>(e.data), e.length);
}

// Big-endian, as in TrueType and the CMap headers below.
uint32_t be32(const std::string &b, size_t at)
{
    return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 |
           uint32_t(uint8_t(b[at + 2])) << 8 | uint8_t(b[at + 3]);
}

TEST(BuiltinData, SymbolFontsAreTrueTypeWithOutlinesAndAUnicodeMap)
{
    const char *paths[] = {"/okala_dir/Fonts/msyrr.ef1", "/okala_dir/Fonts/dbtrr.ef1"};
    for (int i = 0; i < 2; i++) {
        const RomFsEntry &e = Builtin_symbolFonts[i];
        EXPECT_STREQ(paths[i], e.path);
        std::string b = bytes(e);
        ASSERT_GT(b.size(), 12u);
        // 0x00010000 is the sfnt version for TrueType outlines. The table count sits at bytes 4
        // and 5, and the 16-byte directory records start at byte 12.
        EXPECT_EQ(0x00010000u, be32(b, 0)) << e.path;
        uint32_t tables = uint32_t(uint8_t(b[4])) << 8 | uint8_t(b[5]);
        std::set<std::string> tags;
        for (uint32_t t = 0; t < tables; t++) {
            std::string tag = b.substr(12 + 16 * t, 4);
            tags.insert(tag);
            // Each record's offset (at +8) plus its length (at +12) must lie within the file,
            // summed in 64 bits so the addition cannot wrap.
            EXPECT_LE(uint64_t(be32(b, 12 + 16 * t + 8)) + be32(b, 12 + 16 * t + 12), b.size())
                << tag;
        }
        for (const char *need :
             {"cmap", "glyf", "head", "hhea", "hmtx", "loca", "maxp", "name", "OS/2"})
            EXPECT_TRUE(tags.count(need)) << e.path << " lacks " << need;
        EXPECT_FALSE(tags.count("CFF ")) << e.path;
    }
}

// Every CMap file of a collection: the right magic, an inflatable body,
// and a usecmap parent that is built in beside it.
void checkCollection(const RomFsEntry *files, size_t count, const char *unicodeFile,
                     const char *ordering)
{
    std::set<std::string> names;
    for (size_t i = 0; i < count; i++) {
        std::string path = files[i].path;
        ASSERT_EQ(0u, path.find("/okala_dir/Fonts/bincmaps/")) << path;
        // 26 is the length of the "/okala_dir/Fonts/bincmaps/" prefix checked above, so the names
        // kept are bare file names.
        names.insert(path.substr(26));
    }
    EXPECT_EQ(count, names.size()) << "no file twice";
    ASSERT_TRUE(names.count(unicodeFile));
    for (size_t i = 0; i < count; i++) {
        std::string b = bytes(files[i]), name = std::string(files[i].path).substr(26);
        // Each file is inflated into a 1 MiB buffer; uncompress fails on a body larger than that,
        // which the assertions report.
        std::vector<unsigned char> out(1 << 20);
        uLongf outLength = out.size();
        if (name == unicodeFile) {
            ASSERT_EQ("BINCMAP2", b.substr(0, 8));
            // The CID-to-Unicode file stores its entry count big-endian at bytes 8 and 9; its zlib
            // body from byte 10 must inflate to exactly two bytes per entry.
            uint32_t n = uint32_t(uint8_t(b[8])) << 8 | uint8_t(b[9]);
            ASSERT_EQ(Z_OK,
                      uncompress(out.data(), &outLength,
                                 reinterpret_cast<const Bytef *>(b.data() + 10), b.size() - 10));
            EXPECT_EQ(2 * n, outLength);
            EXPECT_GT(n, 10000u);
            continue;
        }
        ASSERT_EQ("BINCMAP3", b.substr(0, 8)) << name;
        // After the magic comes a NUL-terminated ordering name of under 32 bytes, then a
        // NUL-terminated usecmap parent of up to 64 bytes, then the zlib body.
        size_t end = b.find('\0', 8);
        ASSERT_LT(end, size_t(8 + 32)) << name;
        std::string order = b.substr(8, end - 8);
        EXPECT_NE(std::string::npos, order.find(ordering)) << name << ": " << order;
        size_t useEnd = b.find('\0', end + 1);
        ASSERT_LT(useEnd, end + 1 + 65) << name;
        std::string parent = b.substr(end + 1, useEnd - end - 1);
        // An empty parent means no usecmap. Otherwise the parent is lower-cased and given ".dat"
        // to match the file names of the collection.
        if (!parent.empty()) {
            for (char &c : parent)
                c = char(std::tolower(uint8_t(c)));
            EXPECT_TRUE(names.count(parent + ".dat")) << name << " uses " << parent;
        }
        ASSERT_EQ(Z_OK, uncompress(out.data(), &outLength,
                                   reinterpret_cast<const Bytef *>(b.data() + useEnd + 1),
                                   b.size() - useEnd - 1))
            << name;
        ASSERT_GE(outLength, 2u);
        // The inflated body must end in two zero bytes.
        EXPECT_EQ(0, out[outLength - 1] | out[outLength - 2]) << name << " ends with the end block";
    }
}

TEST(BuiltinData, CMapsOfTheFourCollections)
{
    checkCollection(Builtin_japanCmaps, 22, "adobe-japan1-ucs2.dat", "Japan1");
    checkCollection(Builtin_koreanCmaps, 13, "adobe-korea1-ucs2.dat", "Korea1");
    checkCollection(Builtin_simplifiedChineseCmaps, 18, "adobe-gb1-ucs2.dat", "GB1");
    checkCollection(Builtin_traditionalChineseCmaps, 28, "adobe-cns1-ucs2.dat", "CNS1");
}

// The entries of a collection's "BINCMAP2" CID-to-Unicode table.
std::vector<uint16_t> unicodeTable(const RomFsEntry *files, size_t count, const char *unicodeFile)
{
    // Returns an empty table when the file is missing or fails to inflate to 2n bytes, so a
    // caller's index check fails instead of reading garbage.
    for (size_t i = 0; i < count; i++) {
        if (std::string(files[i].path).substr(26) != unicodeFile)
            continue;
        std::string b = bytes(files[i]);
        uint32_t n = uint32_t(uint8_t(b[8])) << 8 | uint8_t(b[9]);
        std::vector<unsigned char> raw(2 * n);
        uLongf rawLength = raw.size();
        if (uncompress(raw.data(), &rawLength, reinterpret_cast<const Bytef *>(b.data() + 10),
                       b.size() - 10) != Z_OK ||
            rawLength != 2 * n)
            return {};
        std::vector<uint16_t> table(n);
        for (uint32_t k = 0; k < n; k++) {
            uint16_t v = uint16_t(raw[2 * k] << 8 | raw[2 * k + 1]);
            // Entries are delta-coded: each stored value is the step from the previous entry minus
            // one, in uint16 arithmetic. Stored 0x0020 then 0x0000 give 0x20 and 0x21, and a
            // stored 0xFFFF after 5 wraps to 5, repeating the character.
            table[k] = k ? uint16_t(v + table[k - 1] + 1) : v;
        }
        return table;
    }
    return {};
}

// Where a CID has several characters the table keeps the unified ideograph
// over a radical or compatibility form, a character's canonical form, and
// the main horizontal encoding's character; glyph variants no encoding
// reaches read as their base character; characters beyond U+FFFF are 0.
TEST(BuiltinData, CollectionTablesChooseOneCharacterPerCid)
{
    const RomFsEntry *japan = Builtin_japanCmaps, *cns = Builtin_traditionalChineseCmaps;
    const char *japanFile = "adobe-japan1-ucs2.dat", *cnsFile = "adobe-cns1-ucs2.dat";
    struct Case {
        const RomFsEntry *files;
        size_t count;
        const char *file;
        uint32_t cid;
        uint16_t text;
        const char *why;
    } cases[] = {
        {japan, 22, japanFile, 1200, 0x4E00, "ideograph, not radical"},
        {japan, 22, japanFile, 7665, 0x6ADB, "ideograph, not compatibility form"},
        {japan, 22, japanFile, 7651, 0x559D, "only a compatibility form: its equivalent"},
        {japan, 22, japanFile, 1, 0x0020, "space, not no-break space"},
        {japan, 22, japanFile, 9780, 0x2189, "a rare letterlike form"},
        {japan, 22, japanFile, 16329, 0xFE17, "the horizontal CMap's vertical form"},
        {japan, 22, japanFile, 13403, 0x6982, "a variant no encoding reaches"},
        {japan, 22, japanFile, 7639, 0x6B1D, "an older form no Unicode CMap reaches"},
        {japan, 22, japanFile, 13706, 0, "beyond U+FFFF"},
        {cns, 28, cnsFile, 536, 0x4E28, "ideograph, not radical"},
        {cns, 28, cnsFile, 363, 0x5344, "ideograph, not numeral"},
        {cns, 28, cnsFile, 148, 0x3008, "the canonical form of U+2329"},
        {cns, 28, cnsFile, 13649, 0x0021, "a glyph only a one-byte code reaches"},
        {cns, 28, cnsFile, 13753, 0xF6EE, "private use where nothing else is"},
        {Builtin_simplifiedChineseCmaps, 18, "adobe-gb1-ucs2.dat", 982, 0x516B,
         "ideograph, not radical"},
        {Builtin_koreanCmaps, 13, "adobe-korea1-ucs2.dat", 4419, 0x90DE,
         "the CMap's ideograph, not a compatibility form's equivalent"},
        {Builtin_koreanCmaps, 13, "adobe-korea1-ucs2.dat", 34, 0x0041, "a Latin letter"},
    };
    for (const Case &c : cases) {
        // Each case decodes its collection's table afresh; an empty result fails the size
        // assertion before any index is read.
        std::vector<uint16_t> table = unicodeTable(c.files, c.count, c.file);
        ASSERT_LT(c.cid, table.size()) << c.file;
        EXPECT_EQ(c.text, table[c.cid]) << c.file << " CID " << c.cid << ": " << c.why;
    }
}

} // namespace
