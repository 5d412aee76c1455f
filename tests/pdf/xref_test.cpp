// Cross-reference streams, object streams and rebuilt tables: the row
// decoder, the object-stream pair reader and the file scan on their own;
// files written here (hybrid sections, hostile object streams, several
// definitions of one object); and the fixtures that qpdf, ghostscript and
// LibreOffice wrote or that were damaged on purpose.
#include <array>
#include <string>
#include <vector>

#include "pdf/lexer.h"
#include "pdf/xrefstream.h"
#include "tests/pdf/pdf_fixture.h"

namespace {

// The suite adds no members of its own to PdfDocFixture; every test below builds its input and
// checks the document through the fixture's helpers.
class PdfXrefTest : public PdfDocFixture {};

// Writes the low width bytes of v, most significant first, as a cross-reference stream field
// expects; for example be(256, 4) gives the bytes 00 00 01 00 and be(0, 2) gives 00 00. Bits above
// 8 * width are dropped, and a width of 0 gives an empty string.
std::string be(uint64_t v, int width)
{
    std::string s;
    for (int i = width - 1; i >= 0; i--)
        s += char((v >> (8 * i)) & 0xFF);
    return s;
}

// An object stream's body: the members {number, text} in order.
std::string objStm(const std::vector<std::pair<uint32_t, std::string>> &members,
                   const std::string &extra = "")
{
    std::string pairs, objects;
    for (auto &[n, text] : members) {
        // Each pair's offset counts from the start of the objects text, not from the start of the
        // stream. With {5, "(five)"} then {6, ...} the pairs read "5 0 6 7 " because "(five)" plus
        // its newline is 7 bytes.
        pairs += std::to_string(n) + " " + std::to_string(objects.size()) + " ";
        objects += text + "\n";
    }
    std::string data = pairs + objects;
    // /First is the byte length of the pairs text, so the first member starts right after it.
    // /Length covers pairs and objects but not the newline written before endstream.
    return "<< /Type /ObjStm /N " + std::to_string(members.size()) + " /First " +
           std::to_string(pairs.size()) + " /Length " + std::to_string(data.size()) + extra +
           " >>\nstream\n" + data + "\nendstream";
}

// A file whose one section is a cross-reference stream (widths 1 4 2, no
// filter): the objects at their offsets, and the members given as
// {number, stream, index}.
std::string xrefStreamFile(const std::map<uint32_t, std::string> &objects,
                           const std::vector<std::array<uint32_t, 3>> &members,
                           const std::string &trailer = " /Root 1 0 R")
{
    std::string d = "%PDF-1.5\n";
    std::map<uint32_t, std::string> rows;
    for (auto &[n, body] : objects) {
        // A type 1 row is one type byte, a four-byte offset and a two-byte generation of 0. The
        // offset is taken before the object is appended, so it points at the object's "n 0 obj"
        // header.
        rows[n] = "\x01" + be(d.size(), 4) + be(0, 2);
        d += std::to_string(n) + " 0 obj\n" + body + "\nendobj\n";
    }
    // A type 2 row holds the containing stream's number and the index within it. Rows are written
    // after the offset rows, so a member that shares a number with a listed object replaces that
    // object's row.
    for (auto &m : members)
        rows[m[0]] = "\x02" + be(m[1], 4) + be(m[2], 2);
    // The cross-reference stream takes the number one past the highest row, so it is the last row;
    // with no rows at all it is object 1.
    uint32_t self = (rows.empty() ? 0 : rows.rbegin()->first) + 1;
    rows[self] = "\x01" + be(d.size(), 4) + be(0, 2);
    std::string data;
    // Numbers without a row, including 0 unless one is given, are written as type 0 rows with
    // generation 65535. This gives exactly self + 1 rows, matching /Size.
    for (uint32_t n = 0; n <= self; n++)
        data += rows.count(n) ? rows[n] : std::string("\x00\x00\x00\x00\x00\xff\xff", 7);
    // at is the offset of the stream's own header, which startxref must name; the stream's own
    // row, written at 58, holds the same offset.
    size_t at = d.size();
    d += std::to_string(self) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(self + 1) +
         " /W [1 4 2] /Length " + std::to_string(data.size()) + trailer + " >>\nstream\n" + data +
         "\nendstream\nendobj\n";
    return d + "startxref\n" + std::to_string(at) + "\n%%EOF\n";
}

// Objects 1 and 2 are a catalog and an empty page tree, which the default trailer /Root 1 0 R
// names.
std::map<uint32_t, std::string> catalogue()
{
    return {{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [] /Count 0 >>"}};
}

// Frees a list returned by Pdf_XrefStm_decodeRows: each node's entry array, then the node. next is
// read before the node is freed.
void freeRows(PdfXrefSubsection *head)
{
    while (head) {
        PdfXrefSubsection *next = head->next;
        Mem_free(head->entries);
        Mem_free(head);
        head = next;
    }
}

// ------------------------------------------------------------ row decoder

TEST_F(PdfXrefTest, RowsDecodeByTypeAndWidth)
{
    run([] {
        // Rows of widths 1 3 2: free, at an offset, inside stream 9 at index
        // 4, an unknown type, a generation past 65535.
        std::string data = std::string("\x00\x00\x00\x00\xff\xff", 6) +
                           std::string("\x01\x00\x01\x00\x00\x02", 6) +
                           std::string("\x02\x00\x00\x09\x00\x04", 6) +
                           std::string("\x07\x00\x00\x05\x00\x00", 6);
        uint32_t w[3] = {1, 3, 2};
        // index is the /Index array as {first, count} pairs: one subsection whose four rows are
        // objects 10 to 13.
        uint64_t index[2] = {10, 4};
        PdfXrefSubsection *head = nullptr;
        ASSERT_EQ(Pdf_XrefStm_decodeRows(reinterpret_cast<const uint8_t *>(data.data()),
                                         data.size(), w, index, 1, &head),
                  Res_ok);
        ASSERT_NE(head, nullptr);
        EXPECT_EQ(head->first, 10u);
        ASSERT_EQ(head->count, 4u);
        PdfXrefEntry *e = head->entries;
        // The first row is type 0, so it is free, and its third field 0xFFFF is kept as generation
        // 65535.
        EXPECT_EQ(e[0].flags, 0);
        EXPECT_EQ(e[0].generation, 65535);
        EXPECT_EQ(e[1].flags, PdfXref_inUse);
        // Row two's offset field 00 01 00 reads as 256, and its last two bytes give generation 2.
        EXPECT_EQ(e[1].offset, 256u);
        EXPECT_EQ(e[1].generation, 2);
        EXPECT_EQ(e[2].flags, PdfXref_inUse | PdfXref_compressed);
        // A type 2 row stores its stream (9) and index (4) packed into the offset field rather
        // than as a file offset.
        EXPECT_EQ(e[2].offset, PdfXref_packCompressed(9, 4));
        EXPECT_EQ(e[3].flags, 0) << "an unknown type names no object";
        // An entry keeps its number even when its type is unknown: first 10 plus position 3 gives
        // 13.
        EXPECT_EQ(e[3].number, 13u);
        freeRows(head);

        // Without a type field every row is type 1; a generation of 2^24-1
        // is held as 65535; rows past the data are dropped; two pairs make
        // two subsections.
        std::string rows =
            std::string("\x00\x10\xff\xff\xff", 5) + std::string("\x00\x20\x00\x00\x01", 5);
        // With a type width of 0, each 5-byte row is a 2-byte offset and a 3-byte generation. Row
        // one is offset 0x0010 = 16 with generation 0xFFFFFF, and row two is offset 0x0020 = 32
        // with generation 1.
        uint32_t w2[3] = {0, 2, 3};
        // Two {first, count} pairs: object 0 with one entry, then objects 7 to 11. Only 10 bytes
        // of data are given, so the second subsection gets a single row.
        uint64_t two[4] = {0, 1, 7, 5};
        ASSERT_EQ(Pdf_XrefStm_decodeRows(reinterpret_cast<const uint8_t *>(rows.data()),
                                         rows.size(), w2, two, 2, &head),
                  Res_ok);
        ASSERT_NE(head, nullptr);
        EXPECT_EQ(head->entries[0].offset, 16u);
        EXPECT_EQ(head->entries[0].generation, 65535);
        ASSERT_NE(head->next, nullptr);
        EXPECT_EQ(head->next->first, 7u);
        EXPECT_EQ(head->next->count, 1u) << "one row was left for five entries";
        EXPECT_EQ(head->next->entries[0].offset, 32u);
        freeRows(head);
    });
}

TEST_F(PdfXrefTest, RowWidthsOutsideTheLimitsAreRefused)
{
    run([] {
        uint8_t data[32] = {};
        uint64_t index[2] = {0, 1};
        // Each set of widths is refused: all three at zero, a 9-byte offset field, and a 9-byte
        // type field.
        const std::array<uint32_t, 3> bad[] = {{0, 0, 0}, {1, 9, 1}, {9, 1, 1}};
        for (const auto &w : bad) {
            PdfXrefSubsection *head = nullptr;
            EXPECT_EQ(Pdf_XrefStm_decodeRows(data, sizeof data, w.data(), index, 1, &head),
                      Res_pdfSyntax);
            // On refusal no list is returned, so the caller has nothing to free.
            EXPECT_EQ(head, nullptr);
        }
    });
}

// ---------------------------------------------------------- object streams

TEST_F(PdfXrefTest, ObjectStreamPairsStopAtTheFirstNonNumberAndDropOffsetsPastTheData)
{
    // The pairs occupy 24 bytes, so /First is 24 and "(a)" begins there. The object data is 33
    // bytes in all.
    std::string data = "5 0 6 3 7 999 8 4 x 9 1 (a)(b)(c)";
    uint32_t numbers[8];
    uint64_t offsets[8];
    uint32_t count = 0;
    // The arguments after the size are the most pairs to read (8) and /First (24). Offsets come
    // back as /First plus each pair's value, so 5 maps to 24 + 0 and 6 to 24 + 3.
    ASSERT_EQ(Pdf_ObjStm_readPairs(reinterpret_cast<const uint8_t *>(data.data()), data.size(), 8,
                                   24, numbers, offsets, &count),
              Res_ok);
    // For 7, 24 + 999 lies past the 33 bytes, so that pair is dropped and reading goes on to 8.
    // The "x" then ends the pairs, so "9 1" is never read.
    ASSERT_EQ(count, 3u) << "7's offset lies past the data; x ends the pairs";
    EXPECT_EQ(numbers[0], 5u);
    EXPECT_EQ(offsets[0], 24u);
    EXPECT_EQ(numbers[1], 6u);
    EXPECT_EQ(offsets[1], 27u);
    // offsets[2] is not checked; only the number 8 is.
    EXPECT_EQ(numbers[2], 8u);
    // n limits what is read.
    ASSERT_EQ(Pdf_ObjStm_readPairs(reinterpret_cast<const uint8_t *>(data.data()), data.size(), 1,
                                   24, numbers, offsets, &count),
              Res_ok);
    EXPECT_EQ(count, 1u);
}

TEST_F(PdfXrefTest, MembersOfObjectStreamsResolveThroughACrossReferenceStream)
{
    auto objects = catalogue();
    // Object 3 is the container; objects 5 to 7 exist only inside it.
    objects[3] = objStm({{5, "(five)"}, {6, "[5 0 R /Six]"}, {7, "<< /Seven 7 >>"}});
    // Entry 7 names index 0 (which holds 5): the pairs are searched by number.
    std::string file = xrefStreamFile(objects, {{5, 3, 0}, {6, 3, 1}, {7, 3, 0}});
    EXPECT_EQ(withDoc(file,
                      [&](PdfDoc *doc) {
                          // In a file whose only section is a cross-reference stream, the trailer
                          // is that stream's dictionary.
                          EXPECT_EQ(describe(doc->trailer).substr(0, 14), "stream {Type: ");
                          EXPECT_EQ(describe(object(doc, 5)), "string five");
                          EXPECT_EQ(describe(object(doc, 6)), "array [ref 5 0, name Six]");
                          EXPECT_EQ(describe(object(doc, 7)), "dict {Seven: int 7}");
                          // Object 5 is read as a reference inside 6, and all three members come
                          // from stream 3, yet the decoded-stream list holds a single node.
                          ASSERT_NE(doc->objStms, nullptr);
                          EXPECT_EQ(doc->objStms->next, nullptr) << "one stream, decoded once";
                          // Flushing the cache empties the list of decoded object streams; the
                          // next member lookup must decode stream 3 again and still give the same
                          // result.
                          Pdf_Doc_flushCache(doc, nullptr, 1);
                          EXPECT_EQ(doc->objStms, nullptr);
                          EXPECT_EQ(describe(object(doc, 7)), "dict {Seven: int 7}")
                              << "decoded again";
                      }),
              0);
}

TEST_F(PdfXrefTest, HostileObjectStreamsGiveErrorsNotLoops)
{
    // Each case gives object 3's body and one type 2 row for object 5. Opening must still succeed,
    // since the catalog is reached without object 5; only the lookup of 5 must fail.
    struct Case {
        const char *what;
        std::string body;
        std::array<uint32_t, 3> member;
    } cases[] = {
        // The stream's Length is one of its own members.
        {"its own length",
         "<< /Type /ObjStm /N 1 /First 4 /Length 5 0 R >>\nstream\n5 0 12\nendstream",
         {5, 3, 0}},
        {"a member that is a stream",
         objStm({{5, "<< /Length 1 >>\nstream\nx\nendstream"}}),
         {5, 3, 0}},
        {"not an object stream", "(three)", {5, 3, 0}},
        {"a container that is itself a member", objStm({{5, "(five)"}}), {5, 5, 0}},
        {"a number no pair holds", objStm({{6, "(six)"}}), {5, 3, 0}},
    };
    for (const Case &c : cases) {
        auto objects = catalogue();
        objects[3] = c.body;
        EXPECT_EQ(withDoc(xrefStreamFile(objects, {c.member}),
                          [&](PdfDoc *doc) {
                              int err = Res_ok;
                              PdfObj *five = object(doc, 5, &err);
                              // An error code or a null object both pass; the test only requires
                              // that the lookup returns rather than recursing forever.
                              EXPECT_TRUE(err != Res_ok || five == nullptr)
                                  << c.what << ": " << describe(five);
                          }),
                  0)
            << c.what;
    }
}

TEST_F(PdfXrefTest, AHybridSectionsStreamComesBeforeItsClassicEntries)
{
    std::string bytes = readPdfFixture("xref/hybrid.pdf");
    EXPECT_EQ(withDoc(bytes,
                      [&](PdfDoc *doc) {
                          // rebuilt staying 0 shows the written sections were used as they stand,
                          // with no file scan.
                          EXPECT_EQ(doc->rebuilt, 0u);
                          EXPECT_EQ(describe(object(doc, 5)), "string inside the object stream")
                              << "the classic table marks 5 free; the stream has it";
                          PdfObj *extra = nullptr;
                          // The catalog's /Extra reaches the same object through a reference, not
                          // only through a direct lookup.
                          EXPECT_EQ(Pdf_Obj_dictGet(doc, "Extra", doc->catalog, &extra), Res_ok);
                          EXPECT_EQ(describe(extra), "string inside the object stream");
                      }),
              0);
}

TEST_F(PdfXrefTest, StringsInEncryptedObjectStreamsAreDecryptedOnce)
{
    listen({});
    std::string bytes = readPdfFixture("xref/objstm-rc4.pdf");
    EXPECT_EQ(withDoc(bytes,
                      [&](PdfDoc *doc) {
                          ASSERT_NE(doc->security, nullptr);
                          PdfObj *info = nullptr, *title = nullptr;
                          ASSERT_EQ(Pdf_Obj_dictGet(doc, "Info", doc->trailer, &info), Res_ok);
                          ASSERT_NE(info, nullptr);
                          ASSERT_NE(info->owner, nullptr);
                          // The Info dictionary's owning entry carries the compressed flag, so its
                          // strings were read from an encrypted object stream.
                          EXPECT_TRUE(info->owner->flags & PdfXref_compressed);
                          ASSERT_EQ(Pdf_Obj_dictGet(doc, "Title", info, &title), Res_ok);
                          // RC4 undoes itself, so a string decrypted twice would come back as
                          // ciphertext, and one left undecrypted would not match either.
                          EXPECT_EQ(describe(title), "string Vexlan test (fixtures)");
                      }),
              0);
}

// ------------------------------------------------------------ the fixtures

TEST_F(PdfXrefTest, EveryEntryOfTheWrittenFixturesResolves)
{
    listen({});
    struct Case {
        const char *file;
        uint32_t rebuilt; // the table was rebuilt at open
        bool warned;      // a repair was reported (a rebuild or a corrected offset)
        bool compressed;  // some entry lies in an object stream
    } cases[] = {
        {"xref/objstm.pdf", 0, false, true},     {"xref/linearized.pdf", 0, false, true},
        {"xref/gs-xrefstm.pdf", 0, false, true}, {"xref/lo.pdf", 0, false, false},
        {"xref/gen65536.pdf", 0, false, false},  {"xref/truncated.pdf", 1, true, false},
        {"xref/no-table.pdf", 1, true, false},   {"xref/startxref-wrong.pdf", 1, true, false},
        {"xref/shifted.pdf", 1, true, false},    {"xref/bad-object.pdf", 0, false, false},
    };
    for (const Case &c : cases) {
        std::string bytes = readPdfFixture(c.file);
        EXPECT_EQ(withDoc(bytes,
                          [&](PdfDoc *doc) {
                              EXPECT_EQ(doc->rebuilt, c.rebuilt) << c.file;
                              ASSERT_NE(doc->catalog, nullptr) << c.file;
                              bool compressed = false;
                              // Every subsection is walked and each in-use entry is resolved
                              // through a reference built by hand that points straight at the
                              // entry. Free entries are skipped.
                              for (PdfXrefSubsection *s = doc->xrefHead; s; s = s->next)
                                  for (uint32_t i = 0; i < s->count; i++) {
                                      PdfXrefEntry *e = &s->entries[i];
                                      if (!(e->flags & PdfXref_inUse))
                                          continue;
                                      compressed = compressed || (e->flags & PdfXref_compressed);
                                      int err = -1;
                                      PdfObj ref{PdfObj_indirect, {}, nullptr};
                                      ref.value.entry = e;
                                      PdfObj *obj = &ref;
                                      // obj is passed by address to Pdf_Obj_resolve.
                                      err = Pdf_Obj_resolve(doc, &obj);
                                      EXPECT_EQ(err, Res_ok) << c.file << " object " << e->number;
                                  }
                              EXPECT_EQ(compressed, c.compressed) << c.file;
                              // The repair warning is compared separately from rebuilt: an offset
                              // corrected from the scan warns without a rebuild.
                              EXPECT_EQ((doc->warned & PdfWarn_repaired) != 0, c.warned) << c.file;
                              PdfObj *pages = nullptr, *count = nullptr;
                              // Each fixture must also give a catalog whose page tree has a
                              // /Count.
                              EXPECT_EQ(Pdf_Obj_dictGet(doc, "Pages", doc->catalog, &pages), Res_ok)
                                  << c.file;
                              EXPECT_EQ(Pdf_Obj_dictGet(doc, "Count", pages, &count), Res_ok)
                                  << c.file;
                              EXPECT_NE(count, nullptr) << c.file;
                          }),
                  0)
            << c.file;
    }
    // These two fixtures must fail to open, with the given codes, so the callbacks are empty.
    EXPECT_EQ(withDoc(readPdfFixture("xref/junk-only.pdf"), [](PdfDoc *) {}), Res_pdfXrefDamaged);
    EXPECT_EQ(withDoc(readPdfFixture("xref/unknown-handler.pdf"), [](PdfDoc *) {}),
              Res_pdfEncryption);
}

// ------------------------------------------------------------------ rebuild

TEST_F(PdfXrefTest, TheFileScanFindsHeadersAndTrailersAcrossChunks)
{
    std::string text =
        "%PDF-1.4\n12 0 obj\n(a)\nendobj\n 7  3 obj<<>>endobj x9 0 obj 4 0 objstm trailer<<>>";
    PdfScan scan{};
    // In two overlapping chunks, the second starting inside "7  3 obj".
    size_t cut = text.find("3 obj") + 2;
    // The last argument is the file offset of the chunk's first byte, which the scan adds to
    // positions within the chunk.
    ASSERT_EQ(Pdf_Scan_addBytes(&scan, reinterpret_cast<const uint8_t *>(text.data()), cut + 4, 0),
              Res_ok);
    ASSERT_EQ(Pdf_Scan_addBytes(&scan, reinterpret_cast<const uint8_t *>(text.data()) + cut - 20,
                                text.size() - (cut - 20), cut - 20),
              Res_ok);
    ASSERT_EQ(scan.count, 2u) << "x9 and objstm are no headers; endobj is no header";
    // The header of 7 lies in both chunks but is recorded once; 12 lies only in the first.
    EXPECT_EQ(scan.hits[0].number, 12u);
    EXPECT_EQ(scan.hits[0].offset, text.find("12 0 obj"));
    EXPECT_EQ(scan.hits[1].number, 7u);
    // Two spaces between the number and the generation still make a header.
    EXPECT_EQ(scan.hits[1].generation, 3u);
    EXPECT_EQ(scan.hits[1].offset, text.find("7  3"));
    ASSERT_EQ(scan.trailerCount, 1u);
    // A trailer is recorded at the byte just past the keyword, where its dictionary would begin.
    EXPECT_EQ(scan.trailers[0], text.find("trailer") + 7);
    // The scan's arrays belong to the caller, who frees them.
    Mem_free(scan.hits);
    Mem_free(scan.trailers);
}

TEST_F(PdfXrefTest, ARebuiltTableTakesTheLastDefinitionAndTheNewestTrailerWithARoot)
{
    // The file has no cross-reference table and no startxref, so opening it must rebuild. Object 5
    // appears twice, and of the three trailers the second has Root 8 and the third has no Root.
    std::string d =
        "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R /V 1 >>\nendobj\n"
        "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n5 0 obj\n(old)\nendobj\n"
        "trailer\n<< /Root 1 0 R /Info 5 0 R >>\n"
        "5 0 obj\n(new)\nendobj\n8 0 obj\n<< /Type /Catalog /Pages 2 0 R /V 8 >>\nendobj\n"
        "trailer\n<< /Root 8 0 R >>\ntrailer\n<< /Size 3 >>\n";
    EXPECT_EQ(withDoc(d,
                      [&](PdfDoc *doc) {
                          EXPECT_EQ(doc->rebuilt, 1u);
                          EXPECT_TRUE(doc->warned & PdfWarn_repaired);
                          // The later definition of 5 wins over the one the first trailer's /Info
                          // names.
                          EXPECT_EQ(describe(object(doc, 5)), "string new");
                          PdfObj *v = nullptr;
                          EXPECT_EQ(Pdf_Obj_dictGet(doc, "V", doc->catalog, &v), Res_ok);
                          EXPECT_EQ(describe(v), "int 8") << "the last trailer with a Root";
                      }),
              0);
    // No trailer at all: the object of Type Catalog is the root, and the
    // members of an object stream found by the scan are reached.
    std::string bare = "%PDF-1.5\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R /Extra 6 0 R >>\nendobj\n"
                       "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n3 0 obj\n" +
                       objStm({{6, "(in a stream)"}}) + "\nendobj\n";
    EXPECT_EQ(withDoc(bare,
                      [&](PdfDoc *doc) {
                          EXPECT_EQ(doc->rebuilt, 1u);
                          PdfObj *extra = nullptr;
                          EXPECT_EQ(Pdf_Obj_dictGet(doc, "Extra", doc->catalog, &extra), Res_ok);
                          EXPECT_EQ(describe(extra), "string in a stream");
                      }),
              0);
}

// Memory running out while a table is rebuilt fails the open; it never
// gives a document whose object-stream members are missing.
TEST_F(PdfXrefTest, ARebuildThatRunsOutOfMemoryFailsRatherThanDropObjects)
{
    std::string bare = "%PDF-1.5\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R /Extra 6 0 R >>\nendobj\n"
                       "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n3 0 obj\n" +
                       objStm({{6, "(in a stream)"}}) + "\nendobj\n";
    // n names the allocation made to fail, starting at the first and stepping up one at a time.
    for (uint64_t n = 1;; n++) {
        int result = -1;
        bool failed = false;
        std::string extra;
        run([&] {
            PdfDoc *doc = nullptr;
            // The failure is armed only around the open and cleared before the lookups, so those
            // run with normal allocation.
            Mem_failAfter(n);
            result = open(bare, &doc);
            // failed is true when no injected failure is still pending after the open. The loop
            // ends at the first n where the failure is left pending, that is, once n passes the
            // number of allocations the open makes.
            failed = Mem_failPending() == 0;
            Mem_failAfter(0);
            if (result != Res_ok)
                return;
            PdfObj *v = nullptr;
            if (Pdf_Obj_dictGet(doc, "Extra", doc->catalog, &v) == Res_ok)
                extra = describe(v);
            Pdf_closeDocument(doc, nullptr);
        });
        // Each outcome must be a full document with member 6 reachable, or a Res_noMemory error,
        // never a document lacking 6.
        if (result == Res_ok)
            EXPECT_EQ(extra, "string in a stream") << "allocation " << n;
        else
            EXPECT_EQ(result, Res_noMemory) << "allocation " << n;
        if (!failed)
            break;
    }
}

TEST_F(PdfXrefTest, ATableNumberedFromOneThatOpensWithTheFreeListHeadStartsAtZero)
{
    // The whole table written as "1 N" with object 0's entry first: each
    // entry is the object one below the number the header gives it.
    std::string good = pdfFile(pdfObjects({{5, "(five)"}, {6, "(six)"}}));
    std::string shifted = good;
    // Only the subsection header changes, from "0 7" to "1 7". The rows stay where they were, so
    // the first row is still object 0's free entry.
    shifted.replace(shifted.find("xref\n0 "), 7, "xref\n1 ");
    struct Case {
        const std::string *file;
        const char *why;
    } cases[] = {{&good, "a table from 0"}, {&shifted, "a table from 1 opening with 0's entry"}};
    for (const Case &c : cases) {
        EXPECT_EQ(withDoc(*c.file,
                          [&](PdfDoc *doc) {
                              EXPECT_EQ(describe(object(doc, 5)), "string five") << c.why;
                              EXPECT_EQ(describe(object(doc, 6)), "string six") << c.why;
                              // Reading such a table from 0 is not reported as a repair.
                              EXPECT_FALSE(doc->warned & PdfWarn_repaired) << c.why;
                          }),
                  0)
            << c.why;
    }
}

TEST_F(PdfXrefTest, AnOffsetThatMissesItsObjectIsCorrectedFromTheScan)
{
    // Object 5's entry points at object 6: the scan finds 5 elsewhere.
    std::string file = pdfFile(pdfObjects({{5, "(five)"}, {6, "(six)"}}));
    // The rows start after "xref\n" (5 bytes) and a 4-byte "0 7\n" header line; each row is 20
    // bytes, so this is the start of row 5.
    size_t entry = file.find("xref\n") + 5 + 4 + 20 * 5;
    std::string six = std::to_string(file.find("6 0 obj"));
    // The offset field is 10 digits with leading zeros, so six's offset is written right-aligned
    // into its last digits and the zeros ahead of it stay.
    file.replace(entry + 10 - six.size(), six.size(), six);
    EXPECT_EQ(withDoc(file,
                      [&](PdfDoc *doc) {
                          // Only the one entry is corrected from the scan; the table is not
                          // rebuilt.
                          EXPECT_EQ(doc->rebuilt, 0u);
                          EXPECT_EQ(describe(object(doc, 5)), "string five");
                          EXPECT_TRUE(doc->warned & PdfWarn_repaired);
                          EXPECT_EQ(describe(object(doc, 6)), "string six");
                      }),
              0);
}

TEST_F(PdfXrefTest, ObjectsFoundByTheScanAreLookedUpInASortedTable)
{
    // Every entry from 3 on points at the next object's header (the last at
    // object 3's): each object is found from the scan. A search of the whole
    // list of headers for each would compare about n * n / 2 of them.
    const uint32_t last = 3000;
    std::map<uint32_t, std::string> extra;
    for (uint32_t n = 3; n <= last; n++)
        extra[n] = "(o" + std::to_string(n) + ")";
    std::string file = pdfFile(pdfObjects(extra));
    // The header line is "0 3001\n": the 4 digits of last + 1, plus the "0 ", plus the newline.
    size_t rows = file.find("xref\n") + 5 + std::to_string(last + 1).size() + 3;
    std::vector<std::string> offsets(last + 1);
    for (uint32_t n = 3; n <= last; n++)
        offsets[n] = file.substr(rows + 20 * n, 10);
    for (uint32_t n = 3; n <= last; n++)
        file.replace(rows + 20 * n, 10, offsets[n == last ? 3 : n + 1]);
    EXPECT_EQ(withDoc(file,
                      [&](PdfDoc *doc) {
                          EXPECT_EQ(doc->rebuilt, 0u);
                          for (uint32_t n = 3; n <= last; n++)
                              ASSERT_EQ(describe(object(doc, n)), "string o" + std::to_string(n));
                          ASSERT_NE(doc->scan, nullptr);
                          EXPECT_GT(doc->scan->probes, 0u);
                          // A binary search over about 3000 headers needs at most 12 comparisons
                          // per object, so 14 per object leaves room. A search of the whole list
                          // for each object would need about 4.5 million in all.
                          EXPECT_LE(doc->scan->probes, uint64_t(last) * 14) << "log2(3000) < 12";
                      }),
              0);

    // Several headers with one number: the last in the file is taken, even
    // after the one the table should have named.
    std::string dup = pdfFile(pdfObjects({{5, "(five)"}, {6, "(six)"}}), " /Root 1 0 R",
                              "%PDF-1.4\n5 0 obj\n(early)\nendobj\n");
    size_t entry = dup.find("xref\n") + 5 + 4 + 20 * 5;
    std::string six = std::to_string(dup.find("6 0 obj"));
    // As at 439, entry 5 is pointed at object 6, so the scan supplies 5, and it takes the last
    // header in the file.
    dup.replace(entry + 10 - six.size(), six.size(), six);
    dup += "5 0 obj\n(late)\nendobj\n";
    EXPECT_EQ(
        withDoc(dup, [&](PdfDoc *doc) { EXPECT_EQ(describe(object(doc, 5)), "string late"); }), 0);
}

} // namespace
