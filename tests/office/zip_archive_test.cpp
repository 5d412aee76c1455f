// The archive reader over the committed zip fixtures: listings and member
// bytes exactly as unzip shows them, the end record rules (comment,
// trailing bytes, a stub in front), damaged directories, members it must
// refuse, exact name lookup, entry details, the name character set, and a
// fault-injection loop.
#include <cstring>

#include "core/config/config.h"
#include "core/time/date.h"
#include "tests/office/zip_support.h"
#include "tests/office/zip_writer.h"

namespace {

// Reads four bytes at `at` as a little-endian value, as zip headers store them: the bytes 0x16
// 0x00 0x00 0x00 give 22.
uint32_t get32(const std::string &s, size_t at)
{
    return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 |
           uint32_t(uint8_t(s[at + 2])) << 16 | uint32_t(uint8_t(s[at + 3])) << 24;
}

// Writes only the low 16 bits of v, low byte first, so a value above 0xFFFF is cut to its low
// half.
void set16(std::string &s, size_t at, uint32_t v)
{
    s[at] = char(v & 0xFF);
    s[at + 1] = char((v >> 8) & 0xFF);
}

// Writes the low half at `at` and the high half two bytes later, giving a little-endian 32-bit
// field.
void set32(std::string &s, size_t at, uint32_t v)
{
    set16(s, at, v & 0xFFFF);
    set16(s, at + 2, v >> 16);
}

// Places in basic.zip (no comment, no stub): the end record, the first
// central header, the second member's local header and data.
struct BasicLayout {
    size_t end;
    size_t central;
    size_t secondCentral;
    size_t secondLocal;
    size_t secondData;
};

// Holds only for basic.zip's shape: with no archive comment the end record is the last 22 bytes,
// and the first entry has no extra field or comment.
BasicLayout layoutOf(const std::string &b)
{
    BasicLayout l{};
    l.end = b.size() - 22;
    // Offset 16 of the end record holds where the central directory starts.
    l.central = get32(b, l.end + 16);
    // A central header is 46 fixed bytes and then its name; "stored.txt" is 10 bytes long, so the
    // second header starts 56 bytes in.
    l.secondCentral = l.central + 46 + 10; // "stored.txt"
    // Offset 42 of a central header holds its member's local header offset.
    l.secondLocal = get32(b, l.secondCentral + 42);
    // A local header is 30 fixed bytes, then the 12-byte name; the data follows at once only
    // because there is no extra field.
    l.secondData = l.secondLocal + 30 + 12; // "deflated.txt", no extra field
    return l;
}

class ZipArchiveTest : public ZipFixture {
  protected:
    // Opens the bytes as an archive: the result, with *archive.
    int openArchive(const std::string &bytes, ZipArchive **archive)
    {
        // The bytes are copied into the fixture first, so the memory stream's storage stays alive
        // for as long as the archive reads it.
        kept = bytes;
        stream = openBytes(kept);
        return Zip_archiveOpen(ctx, stream, archive);
    }
    // Closes whatever stream the test left open; tests that close their own stream set it to null,
    // so it is not closed a second time.
    void TearDown() override
    {
        (void)Vfs_close(stream);
        ZipFixture::TearDown();
    }
    VfsHandle *stream = nullptr;
    std::string kept; // the bytes under the memory stream
};

TEST_F(ZipArchiveTest, FixturesListAndReadExactlyAsUnzipShowsThem)
{
    struct Case {
        const char *file;
        const char *base;     // its expected listing
        const char *contents; // the archive whose expected contents it has
    };
    // The comment.zip and stub.zip archives list their own entries but hold basic's members, so
    // they are checked against basic's contents.
    const Case cases[] = {
        {"basic.zip", "basic", "basic"},       {"comment.zip", "comment", "basic"},
        {"stub.zip", "stub", "basic"},         {"case.zip", "case", "case"},
        {"folders.zip", "folders", "folders"}, {"a.zip", "a", "a"},
        {"Docs.ZIP", "Docs", "Docs"},          {"image.zip", "image", "image"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        VfsHandle *h = openFile(c.file);
        ZipHandle *zip = nullptr;
        ASSERT_EQ(Zip_open(ctx, h, &zip), Res_ok);
        std::vector<std::string> names;
        const ZipMemberInfo *info = nullptr;
        while (Zip_next(zip, &info) == Res_ok && info)
            names.push_back(S(info->name));
        EXPECT_EQ(names, zipExpectedList(c.base));
        for (const std::string &name : names) {
            // Names ending in a slash are folders, with no content to compare.
            if (name.back() == '/')
                continue;
            std::string want = zipExpectedContent(c.contents, name);
            // The pieces of 1, 1000 and 65536 bytes test reads that split the data at every byte,
            // reads of a middling size, and one read larger than these members.
            for (size_t chunk : {size_t(1), size_t(1000), size_t(65536)}) {
                ZipMember *m = nullptr;
                ASSERT_EQ(Zip_memberOpen(zip, U(name).c_str(), &m), Res_ok) << name;
                EXPECT_EQ(Zip_memberSize(m), want.size());
                int r = -1;
                EXPECT_EQ(zipReadAll(m, chunk, &r), want) << name << " in pieces of " << chunk;
                EXPECT_EQ(r, Res_ok);
                Zip_memberClose(m);
            }
        }
        // The listing starts over.
        Zip_rewind(zip);
        ASSERT_EQ(Zip_next(zip, &info), Res_ok);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(S(info->name), names.front());
        Zip_close(zip);
        (void)Vfs_close(h);
    }
}

TEST_F(ZipArchiveTest, TheEndRecordAndItsCommentMustReachTheEndOfTheFile)
{
    ZipArchive *a = nullptr;
    ASSERT_EQ(openArchive(zipFixtureBytes("comment.zip"), &a), Res_ok) << "a 100-byte comment";
    EXPECT_EQ(a->baseAdjust, 0);
    Zip_archiveClose(a);
    (void)Vfs_close(stream);

    // A non-null sentinel shows that a failed open writes null back to the caller.
    a = reinterpret_cast<ZipArchive *>(1);
    EXPECT_EQ(openArchive(zipFixtureBytes("trailing.zip"), &a), Res_zipBad)
        << "bytes after the comment";
    EXPECT_EQ(a, nullptr);
    (void)Vfs_close(stream);

    // A comment of the greatest length, 65535 bytes, holding a false end
    // record whose own comment does not reach the end.
    std::string longest = zipFixtureBytes("basic.zip");
    size_t end = longest.size() - 22;
    // Offset 20 of the end record holds the comment length; the real record now claims the largest
    // comment possible.
    set16(longest, end + 20, 65535);
    std::string comment(65535, 'c');
    // The false record is copied after the length was set, so it also claims 65535 bytes of
    // comment. Placed 1000 bytes into the comment, it would have to run about 64 KiB past the end
    // of the file, so the search must pass it by and take the real record.
    std::string fake = longest.substr(end, 22);
    comment.replace(1000, fake.size(), fake);
    longest += comment;
    ASSERT_EQ(openArchive(longest, &a), Res_ok);
    EXPECT_EQ(a->endRecord, end);
    ZipMemberInfo info{};
    EXPECT_EQ(Zip_findEntry(a, &info, u"deflated.txt"), Res_ok);
    Zip_infoClear(&info);
    Zip_archiveClose(a);
}

TEST_F(ZipArchiveTest, AStubInFrontShiftsEveryOffset)
{
    ZipArchive *a = nullptr;
    ASSERT_EQ(openArchive(zipFixtureBytes("stub.zip"), &a), Res_ok);
    // The stub shifts every recorded offset by 10 bytes, so the member's local header lands at 10
    // rather than at the 0 it records.
    EXPECT_EQ(a->baseAdjust, 10);
    ZipMemberInfo info{};
    ASSERT_EQ(Zip_findEntry(a, &info, u"stored.txt"), Res_ok);
    EXPECT_EQ(info.localHeader, 10u);
    ZipMember *m = nullptr;
    ASSERT_EQ(Zip_memberOpenInfo(a, &info, &m), Res_ok);
    int r = -1;
    EXPECT_EQ(zipReadAll(m, 64, &r), zipExpectedContent("basic", "stored.txt"));
    Zip_memberClose(m);
    Zip_infoClear(&info);
    Zip_archiveClose(a);
}

TEST_F(ZipArchiveTest, DamagedArchivesAreRefused)
{
    const std::string basic = zipFixtureBytes("basic.zip");
    const BasicLayout l = layoutOf(basic);
    struct Case {
        const char *what;
        std::string bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", ""});
    // A 97-byte tail keeps the end record but only 75 bytes before it, while the two central
    // headers need at least 114 (46 each plus names of 10 and 12).
    cases.push_back({"97 bytes", basic.substr(basic.size() - 97)});
    cases.push_back({"no end record", basic.substr(0, l.end)});
    auto edited = [&](const char *what, auto edit) {
        std::string b = basic;
        edit(b);
        cases.push_back({what, b});
    };
    // Offset 10 of the end record is the total entry count; basic.zip has 2 entries, so 1 and 3
    // below make the directory walk stop early or overrun.
    edited("no entries", [&](std::string &b) { set16(b, l.end + 10, 0); });
    edited("directory offset 0", [&](std::string &b) { set32(b, l.end + 16, 0); });
    // Offset 12 is the directory's size, and offset 16 its start.
    edited("directory size 0", [&](std::string &b) { set32(b, l.end + 12, 0); });
    edited("directory larger than the file",
           [&](std::string &b) { set32(b, l.end + 12, 0x10000000); });
    edited("bad central signature", [&](std::string &b) { b[l.central] = 'Q'; });
    edited("walk ends before the end record", [&](std::string &b) { set16(b, l.end + 10, 1); });
    edited("walk runs past the end record", [&](std::string &b) { set16(b, l.end + 10, 3); });
    // Offset 28 of the central header is the name length; 60 pushes the first name past the real
    // name and into the next header.
    edited("a name running past the directory",
           [&](std::string &b) { set16(b, l.central + 28, 60); });
    for (const Case &c : cases) {
        // Reset to a non-null sentinel on each pass, so every case must write null itself.
        ZipArchive *a = reinterpret_cast<ZipArchive *>(1);
        EXPECT_EQ(openArchive(c.bytes, &a), Res_zipBad) << c.what;
        EXPECT_EQ(a, nullptr) << c.what;
        (void)Vfs_close(stream);
        // Nulled so that the next case, or TearDown, does not close it again.
        stream = nullptr;
    }
}

TEST_F(ZipArchiveTest, MembersItCannotReadAreRefusedOnOpen)
{
    struct Case {
        const char *file;
        const char *member;
    };
    // bzip2 and encrypted members are listed like unzip lists them, but
    // refused instead of handing out their raw bytes as content.
    for (const Case &c : {Case{"bzip2.zip", "deflated.txt"}, Case{"encrypted.zip", "stored.txt"}}) {
        VfsHandle *h = openFile(c.file);
        ZipHandle *zip = nullptr;
        ASSERT_EQ(Zip_open(ctx, h, &zip), Res_ok) << c.file;
        const ZipMemberInfo *info = nullptr;
        ASSERT_EQ(Zip_next(zip, &info), Res_ok);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(S(info->name),
                  zipExpectedList(std::string(c.file).substr(0, std::strlen(c.file) - 4))[0]);
        // A sentinel to show that the refused open writes null.
        ZipMember *m = reinterpret_cast<ZipMember *>(1);
        EXPECT_EQ(Zip_memberOpen(zip, U(c.member).c_str(), &m), Res_zipBad) << c.file;
        EXPECT_EQ(m, nullptr);
        Zip_close(zip);
        (void)Vfs_close(h);
    }
}

TEST_F(ZipArchiveTest, DamagedMembersFailAsTheyAreRead)
{
    const std::string basic = zipFixtureBytes("basic.zip");
    const BasicLayout l = layoutOf(basic);
    const std::string want = zipExpectedContent("basic", "deflated.txt");
    struct Case {
        const char *what;
        std::string bytes;
        // Each case states when it must fail: on open, at the end of reading, or never.
        int open;         // Zip_memberOpen's result
        int read;         // the read's final result
        // Zero means the delivered bytes are not compared.
        size_t delivered; // bytes read before it
    };
    std::vector<Case> cases;
    auto edited = [&](const char *what, int open, int read, size_t delivered, auto edit) {
        std::string b = basic;
        edit(b);
        cases.push_back({what, b, open, read, delivered});
    };
    edited("bad local signature", Res_zipBad, Res_ok, 0,
           [&](std::string &b) { b[l.secondLocal] = 'Q'; });
    // A first deflate byte of 0xFF is an invalid block, so the read fails before any byte comes
    // out.
    edited("corrupt deflate data", Res_ok, Res_zipBad, 0,
           [&](std::string &b) { b[l.secondData] = char(0xFF); });
    // Offset 24 of the central header is the uncompressed size. A size 100 too large yields every
    // real byte, then a failure once the data ends short of the claim.
    edited("recorded size too large", Res_ok, Res_zipBad, want.size(),
           [&](std::string &b) { set32(b, l.secondCentral + 24, uint32_t(want.size() + 100)); });
    // A size of 100 makes the reader stop after 100 good bytes, with no error.
    edited("recorded size too small", Res_ok, Res_ok, 100,
           [&](std::string &b) { set32(b, l.secondCentral + 24, 100); });
    // The deflate data run into the central directory, which is not
    // deflate data: the end of the file or corrupt data, both refused.
    std::string cut = basic.substr(0, l.secondData + 500) + basic.substr(l.central);
    // The directory moved, so the start field (offset 16) of the new end record, 22 bytes from the
    // file's end, must point at its new place.
    set32(cut, cut.size() - 22 + 16, uint32_t(l.secondData + 500));
    cases.push_back({"deflate data cut short", cut, Res_ok, Res_zipBad, 0});
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        stream = openBytes(c.bytes);
        ZipHandle *zip = nullptr;
        ASSERT_EQ(Zip_open(ctx, stream, &zip), Res_ok);
        ZipMember *m = nullptr;
        ASSERT_EQ(Zip_memberOpen(zip, u"deflated.txt", &m), c.open);
        if (m) {
            int r = -1;
            std::string got = zipReadAll(m, 4096, &r);
            EXPECT_EQ(r, c.read);
            if (c.delivered) {
                // Only the stated prefix of the real content may come out before the failure.
                EXPECT_EQ(got, want.substr(0, c.delivered));
            }
            Zip_memberClose(m);
        }
        Zip_close(zip);
        (void)Vfs_close(stream);
        stream = nullptr;
    }
}

TEST_F(ZipArchiveTest, NamesDifferingOnlyInCaseAreDistinct)
{
    ZipArchive *a = nullptr;
    ASSERT_EQ(openArchive(zipFixtureBytes("case.zip"), &a), Res_ok);
    ZipMemberInfo info{};
    ASSERT_EQ(Zip_findEntry(a, &info, u"a.txt"), Res_ok);
    EXPECT_EQ(info.index, 0);
    ASSERT_EQ(Zip_findEntry(a, &info, u"A.TXT"), Res_ok);
    EXPECT_EQ(S(info.name), "A.TXT");
    EXPECT_EQ(info.index, 1);
    // Exact lookup: mixed case, an empty name and a trailing slash all miss, and each miss clears
    // info.name.
    for (const char16_t *absent : {u"A.txt", u"a.TXT", u"", u"a.txt/"}) {
        EXPECT_EQ(Zip_findEntry(a, &info, absent), Res_zipNoEntry) << S(absent);
        EXPECT_EQ(info.name, nullptr);
    }
    Zip_archiveClose(a);
}

// Names built of the blocks "Aa" and "BB" all have one hash of the form
// h * 31 + c, so that as the chains of a bucket index they would make each
// lookup read the directory's every entry. Each lookup reads only its own
// entry; of two entries of one name the later one is found, and an absent
// name reads none.
TEST_F(ZipArchiveTest, ALookupReadsOnlyTheEntriesOfItsName)
{
    // Fifteen bits of i pick "Aa" or "BB" for each block, so 32768 names are possible and 20000
    // are used. "Aa" and "BB" both give 65*31+97 = 66*31+66 = 2112.
    constexpr uint32_t count = 20000;
    std::vector<ZipWriterEntry> entries;
    std::vector<std::u16string> names;
    for (uint32_t i = 0; i < count; i++) {
        std::string name = "q";
        for (int b = 14; b >= 0; b--)
            name += (i >> b) & 1 ? "BB" : "Aa";
        names.emplace_back(name.begin(), name.end());
        entries.push_back({name, std::to_string(i), false});
    }
    // A second entry named like entry 5 takes index 20000, which is count; the lookup below must
    // find this later one.
    entries.push_back({entries[5].name, "again", false});
    ZipArchive *a = nullptr;
    ASSERT_EQ(openArchive(zipWrite(entries), &a), Res_ok);
    ZipMemberInfo info{};
    for (uint32_t i = 0; i < count; i++) {
        ASSERT_EQ(Zip_findEntry(a, &info, names[i].c_str()), Res_ok) << i;
        EXPECT_EQ(info.index, i == 5 ? count : i);
    }
    // 20000 lookups took 20000 entry reads, one each, even for the name held twice.
    EXPECT_EQ(a->index.entryReads, uint64_t(count));
    // The name ends in "BA" (66*31+65 = 2111), so its hash differs from every stored name's; the
    // count staying the same shows that a miss reads no entry.
    EXPECT_EQ(Zip_findEntry(a, &info, u"qAaAaAaAaAaAaAaAaAaAaAaAaAaAaBA"), Res_zipNoEntry);
    EXPECT_EQ(info.name, nullptr);
    EXPECT_EQ(a->index.entryReads, uint64_t(count));
    Zip_infoClear(&info);
    Zip_archiveClose(a);
}

TEST_F(ZipArchiveTest, EntryInfoGivesSizesMethodAndDosTime)
{
    ZipArchive *a = nullptr;
    ASSERT_EQ(openArchive(zipFixtureBytes("basic.zip"), &a), Res_ok);
    // 2021-03-04 05:06:08 local time (the fixtures were made under UTC).
    BrokenTime t{};
    // The time fields count years from 1900 and months from 0, so 121 and 2 mean 2021 and March.
    t.year = 121;
    t.mon = 2;
    t.mday = 4;
    t.hour = 5;
    t.min = 6;
    // Even, since DOS times count seconds in pairs and an odd value could not come back exactly.
    t.sec = 8;
    // Member times are local DOS times, so the UTC conversion is corrected by the zone offset to
    // match how the reader reads them.
    const int64_t when = Time_timegm(&t) - Time_zoneOffset();
    ZipMemberInfo info{};
    ASSERT_EQ(Zip_entryInfo(a, &info, 0), Res_ok);
    EXPECT_EQ(S(info.name), "stored.txt");
    EXPECT_EQ(info.size, 37u);
    EXPECT_EQ(info.deflated, 0);
    EXPECT_EQ(info.encrypted, 0);
    EXPECT_EQ(info.time, when);
    // An opened member gives the same size and time.
    ZipMember *m = nullptr;
    ASSERT_EQ(Zip_memberOpenInfo(a, &info, &m), Res_ok);
    EXPECT_EQ(Zip_memberSize(m), 37u);
    EXPECT_EQ(Zip_memberTime(m), when);
    Zip_memberClose(m);
    ASSERT_EQ(Zip_entryInfo(a, &info, 1), Res_ok);
    EXPECT_EQ(S(info.name), "deflated.txt");
    EXPECT_EQ(info.size, zipExpectedContent("basic", "deflated.txt").size());
    EXPECT_EQ(info.deflated, 1);
    EXPECT_LT(info.compressedSize, info.size);
    // Indexes run from 0 to count-1; an index past them fails and clears the name.
    EXPECT_EQ(Zip_entryInfo(a, &info, 2), Res_zipBad) << "beyond the count";
    EXPECT_EQ(info.name, nullptr);
    uint8_t byte = 0;
    // Bounds are exact: the read at fileSize fails, while the last byte, at fileSize-1, can be
    // read.
    EXPECT_EQ(Zip_readAt(a, a->fileSize, &byte, 1), Res_zipBad);
    EXPECT_EQ(Zip_readAt(a, a->fileSize - 1, &byte, 1), Res_ok);
    Zip_archiveClose(a);
}

TEST_F(ZipArchiveTest, NamesAreDecodedInTheConfiguredCharacterSet)
{
    // A fresh store gives the reader a DefaultCharacterSet setting to consult, removed again at
    // the end of the test.
    ctx->config = Config_createStore(ctx, u"x");
    ASSERT_NE(ctx->config, nullptr);
    const std::string basic = zipFixtureBytes("basic.zip");
    const BasicLayout l = layoutOf(basic);
    struct Case {
        const char *setting; // "DefaultCharacterSet", null for none
        uint8_t hostByte;
        std::string nameStart; // replaces "st" of "stored.txt"
        std::u16string decoded;
    };
    const Case cases[] = {
        {nullptr, 3, "\x80\x81", u"\u00C7\u00FCored.txt"},       // windows-437
        {nullptr, 11, "\x80\x8A", u"\u20AC\u0160ored.txt"},      // NTFS: windows-1252
        {"no such set", 3, "\x80\x81", u"\u00C7\u00FCored.txt"}, // unknown: the default
        {"utf-8", 3, "\xC3\xA9", u"\u00E9ored.txt"},             // any host byte
        {"utf-8", 11, "\xC3\xA9", u"\u00E9ored.txt"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(S(c.decoded.c_str()));
        if (c.setting)
            Config_setUstrA(ctx, ctx->config, u"Core", "DefaultCharacterSet", U(c.setting).c_str(),
                            0);
        else
            Config_setUstrA(ctx, ctx->config, u"Core", "DefaultCharacterSet", nullptr, 0);
        std::string b = basic;
        // Offset 5 is the high byte of the "version made by" field, the host system; the cases use
        // 3 and 11.
        b[l.central + 5] = char(c.hostByte);
        // Only the first two bytes of "stored.txt" are replaced, so the recorded name length of 10
        // still holds; the two UTF-8 bytes decode to one character, giving a name 9 characters
        // long.
        b.replace(l.central + 46, 2, c.nameStart);
        ZipArchive *a = nullptr;
        ASSERT_EQ(openArchive(b, &a), Res_ok);
        ZipMemberInfo info{};
        ASSERT_EQ(Zip_entryInfo(a, &info, 0), Res_ok);
        EXPECT_EQ(std::u16string(info.name), c.decoded);
        ASSERT_EQ(Zip_findEntry(a, &info, c.decoded.c_str()), Res_ok)
            << "the index holds decoded names";
        Zip_infoClear(&info);
        Zip_archiveClose(a);
        (void)Vfs_close(stream);
        stream = nullptr;
    }
    Config_freeStore(ctx, ctx->config);
    ctx->config = nullptr;
}

TEST_F(ZipArchiveTest, RewindReadsTheMemberAgain)
{
    ZipArchive *a = nullptr;
    ASSERT_EQ(openArchive(zipFixtureBytes("basic.zip"), &a), Res_ok);
    const std::string want = zipExpectedContent("basic", "deflated.txt");
    ZipMemberInfo info{};
    ASSERT_EQ(Zip_findEntry(a, &info, u"deflated.txt"), Res_ok);
    ZipMember *m = nullptr;
    ASSERT_EQ(Zip_memberOpenInfo(a, &info, &m), Res_ok);
    char part[5000];
    size_t got = 0;
    ASSERT_EQ(Zip_memberRead(m, part, sizeof part, &got), Res_ok);
    EXPECT_EQ(std::string(part, got), want.substr(0, sizeof part));
    // A zero-length read succeeds and yields nothing, leaving the position at 5000.
    EXPECT_EQ(Zip_memberRead(m, part, 0, &got), Res_ok);
    EXPECT_EQ(got, 0u);
    // After the rewind the next read starts again at byte 0, not at 5000.
    ASSERT_EQ(Zip_memberRewind(m), Res_ok);
    int r = -1;
    EXPECT_EQ(zipReadAll(m, 3000, &r), want);
    EXPECT_EQ(r, Res_ok);
    Zip_memberClose(m);
    Zip_infoClear(&info);
    Zip_archiveClose(a);
}

TEST_F(ZipArchiveTest, RunningOutOfMemoryAnywhereFailsCleanly)
{
    const std::string basic = zipFixtureBytes("basic.zip");
    const std::string want = zipExpectedContent("basic", "deflated.txt");
    stream = openBytes(basic);
    size_t before = TestHeap_usedBytes();
    bool done = false;
    // The n-th allocation is made to fail, for n = 1, 2 and so on, until one full open and read
    // meets no failure; 200 caps the loop.
    for (uint64_t n = 1; n < 200 && !done; n++) {
        // The previous attempt moved the shared stream, so every attempt starts again from byte 0.
        ASSERT_EQ(Vfs_seek(stream, 0), Res_ok);
        Mem_failAfter(n);
        ZipHandle *zip = nullptr;
        ZipMember *m = nullptr;
        int r = Zip_open(ctx, stream, &zip);
        if (r == Res_ok)
            r = Zip_memberOpen(zip, u"deflated.txt", &m);
        std::string got;
        if (r == Res_ok)
            got = zipReadAll(m, 8192, &r);
        // Injection is turned off before the checks and cleanup, so closing never meets a failed
        // allocation.
        Mem_failAfter(0);
        if (r == Res_ok) {
            EXPECT_EQ(got, want);
            done = true;
        } else {
            EXPECT_EQ(r, Res_noMemory) << "allocation " << n;
        }
        Zip_memberClose(m);
        Zip_close(zip);
        // Each failed attempt must free all it allocated, so the heap is back to where it started.
        EXPECT_EQ(TestHeap_usedBytes(), before) << "allocation " << n;
    }
    EXPECT_TRUE(done);
}

} // namespace
