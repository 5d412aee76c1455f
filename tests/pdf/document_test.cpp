// Opening PDF files: every fixture opens (or fails) as its manifest says;
// the base offset of files with a preamble; incremental updates; hostile
// files that must end with an error, not a hang or an exhausted stack; the
// cross-reference readers' limits and the rebuilding of tables that
// cannot be read; the object store's flushes; the page
// loop of a translation, with drawing lists shared between its pages; and
// running out of memory at every allocation.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "core/mem/mem.h"
#include "document/edr/doc.h"
#include "document/edr/loadprogress.h"
#include "document/edr/node.h"
#include "pdf/lexer.h"
#include "tests/pdf/pdf_fixture.h"

namespace {

class PdfOpenTest : public PdfDocFixture {};

TEST_F(PdfOpenTest, EveryFixtureOpensAsItsManifestSays)
{
    listen({});
    for (const PdfFixtureCase &c : pdfFixtureCases()) {
        std::string bytes = readPdfFixture(c.file);
        answers = {{PdfSec_answerOk, c.password}};
        questions = 0;
        int result = withDoc(bytes, [&](PdfDoc *doc) {
            // Every entry resolves, or fails cleanly.
            for (PdfXrefSubsection *s = doc->xrefHead; s; s = s->next)
                for (uint32_t i = 0; i < s->count; i++)
                    object(doc, s->first + i);
        });
        EXPECT_EQ(result, c.result) << c.file;
        if (c.result == 0) {
            EXPECT_EQ(questions, c.password.empty() ? 0u : 1u) << c.file;
        }
    }
}

TEST_F(PdfOpenTest, OffsetsCountFromTheHeaderAfterAPreamble)
{
    std::string bytes = readPdfFixture("junk-1031.pdf");
    EXPECT_EQ(withDoc(bytes,
                      [&](PdfDoc *doc) {
                          EXPECT_EQ(doc->lexer->base, 1031u);
                          EXPECT_FLOAT_EQ(doc->version, 1.4f);
                          EXPECT_EQ(describe(object(doc, 5)), "string version one");
                          EXPECT_NE(doc->catalog, nullptr);
                      }),
              0);
    // "%!PS-Adobe-3.0 PDF-1.2" announces a PDF file too.
    std::string ps = pdfFile(pdfObjects(), " /Root 1 0 R", "%!PS-Adobe-3.0 PDF-1.2\n");
    EXPECT_EQ(withDoc(ps, [](PdfDoc *doc) { EXPECT_FLOAT_EQ(doc->version, 1.2f); }), 0);
    std::string noVersion = pdfFile(pdfObjects(), " /Root 1 0 R", "%PDF-1\n");
    EXPECT_EQ(withDoc(noVersion, [](PdfDoc *) {}), Res_pdfSyntax);
}

TEST_F(PdfOpenTest, TheNewestDefinitionWinsAndFreedObjectsReadAsNull)
{
    std::string bytes = readPdfFixture("incremental.pdf");
    EXPECT_EQ(withDoc(bytes,
                      [&](PdfDoc *doc) {
                          int sections = 0;
                          for (PdfXrefSubsection *s = doc->xrefHead; s; s = s->next)
                              sections += s->first == 0;
                          EXPECT_EQ(sections, 1) << "object 0 is in the oldest section only";
                          EXPECT_EQ(object(doc, 5), nullptr) << "freed by the last update";
                          PdfObj *six = object(doc, 6);
                          EXPECT_EQ(describe(six), "array [unresolved 5 0, string six]");
                          PdfObj *first = nullptr;
                          EXPECT_EQ(Pdf_Obj_arrayGet(doc, 0, six, &first), Res_ok);
                          EXPECT_EQ(describe(first), "null");
                          PdfObj *four = object(doc, 4);
                          ASSERT_NE(four, nullptr);
                          std::string data = bytes.substr(four->value.stream->offset, 11);
                          EXPECT_EQ(data, "1 1 m 2 2 l") << "the update's stream";
                          PdfObj *five = nullptr;
                          EXPECT_EQ(Pdf_Obj_dictGet(doc, "Five", object(doc, 7), &five), Res_ok);
                          EXPECT_EQ(five, nullptr);
                      }),
              0);
}

TEST_F(PdfOpenTest, HostileFilesEndWithAnErrorInsteadOfHanging)
{
    auto check = [&](const char *file, uint32_t number, int expect) {
        std::string bytes = readPdfFixture(file);
        EXPECT_EQ(withDoc(bytes,
                          [&](PdfDoc *doc) {
                              int err = -1;
                              EXPECT_EQ(object(doc, number, &err), nullptr) << file;
                              EXPECT_EQ(err, expect) << file;
                              uint32_t type = 99;
                              PdfXrefEntry *e = Pdf_Xref_find(doc, number, 0);
                              PdfObj ref{PdfObj_indirect, {}, nullptr};
                              ref.value.entry = e;
                              EXPECT_EQ(Pdf_Obj_getType(doc, &ref, &type), expect) << file;
                          }),
                  0)
            << file;
    };
    check("self-reference.pdf", 5, Res_pdfSyntax);
    check("cycle.pdf", 5, Res_pdfSyntax);
    check("cycle.pdf", 6, Res_pdfSyntax);
    check("nest.pdf", 5, Res_pdfSyntax);

    std::string loop = readPdfFixture("prev-loop.pdf");
    EXPECT_EQ(
        withDoc(loop,
                [&](PdfDoc *doc) { EXPECT_EQ(describe(object(doc, 5)), "string version two"); }),
        0);

    std::string tree = readPdfFixture("nametree-loop.pdf");
    EXPECT_EQ(withDoc(tree,
                      [&](PdfDoc *doc) {
                          struct {
                              PdfString s;
                              char text[2];
                          } name{{1}, "m"};
                          PdfObj *out = reinterpret_cast<PdfObj *>(1);
                          EXPECT_EQ(Pdf_Doc_findNamedDest(doc, &name.s, &out), Res_ok);
                          EXPECT_EQ(out, nullptr);
                      }),
              0);
}

// A file whose cross-reference section is the text given.
std::string withXref(const std::string &section, const std::string &objects = "")
{
    std::string d = "%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\n" + objects;
    size_t at = d.size();
    return d + section + "trailer\n<< /Root 1 0 R >>\nstartxref\n" + std::to_string(at) +
           "\n%%EOF\n";
}

TEST_F(PdfOpenTest, CrossReferenceEntriesAreCheckedAndOffsetsReadUnsigned)
{
    std::string big =
        withXref("xref\n0 3\n0000000000 65535 f \n0000000009 00000 n \n3000000000 00000 n \n");
    EXPECT_EQ(withDoc(big,
                      [&](PdfDoc *doc) {
                          PdfXrefEntry *e = Pdf_Xref_find(doc, 2, 0);
                          ASSERT_NE(e, nullptr);
                          EXPECT_EQ(e->offset, 3000000000u) << "held positive in 64 bits";
                          int err = 0;
                          EXPECT_EQ(object(doc, 2, &err), nullptr);
                          EXPECT_NE(err, Res_ok) << "nothing lies there";
                      }),
              0);
    // A table that cannot be read is rebuilt from the file's object
    // headers and trailer; a generation past 65535 is held as 65535.
    struct Case {
        const char *section;
        uint32_t rebuilt;
    } cases[] = {
        {"xref\n0 2\n0000000000 65535 f \n99999999999999999999 00000 n \n", 1},
        // The trailer's "1 0 R" names a generation the entry does not have.
        {"xref\n0 2\n0000000000 65535 f \n0000000009 99999 n \n", 1},
        {"xref\n0 2\n0000000000 65536 f \n0000000009 00000 n \n", 0},
        {"xref\n0 2\n0000000000 65535 f \n0000000009 00000 x \n", 1},
        {"xref\n0 2\n0000000000 65535 f \n-9 00000 n \n", 1},
        {"xerf\n0 1\n0000000000 65535 f \n", 1},
        // A count far beyond the file is cut down to what the file could
        // hold (no giant allocation): the "trailer" where an entry should
        // be fails the table.
        {"xref\n0 4000000000\n0000000000 65535 f \n0000000009 00000 n \n", 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(withDoc(withXref(c.section),
                          [&](PdfDoc *doc) {
                              EXPECT_EQ(doc->rebuilt, c.rebuilt) << c.section;
                              EXPECT_NE(doc->catalog, nullptr) << c.section;
                              PdfXrefEntry *zero = Pdf_Xref_find(doc, 0, -1);
                              if (!c.rebuilt && zero) {
                                  EXPECT_LE(zero->generation, 65535) << c.section;
                              }
                          }),
                  0)
            << c.section;
    std::string high = "%PDF-1.4\n1 70000 obj\n<< /Type /Catalog >>\nendobj\nxref\n0 2\n"
                       "0000000000 65535 f \n0000000009 70000 n \ntrailer\n<< /Root 1 70000 R >>\n"
                       "startxref\n49\n%%EOF\n";
    EXPECT_EQ(withDoc(high,
                      [&](PdfDoc *doc) {
                          PdfXrefEntry *e = Pdf_Xref_find(doc, 1, 70000);
                          ASSERT_NE(e, nullptr) << "a reference of the same generation finds it";
                          EXPECT_EQ(e->generation, 65535);
                          EXPECT_EQ(doc->rebuilt, 0u);
                          EXPECT_NE(doc->catalog, nullptr);
                      }),
              0);
    // An empty first subsection ends the section; an empty later one is
    // skipped.
    std::string empty = withXref(
        "xref\n0 2\n0000000000 65535 f \n0000000009 00000 n \n5 0\n7 1\n0000000009 00000 n \n");
    EXPECT_EQ(withDoc(empty, [&](PdfDoc *doc) { EXPECT_NE(Pdf_Xref_find(doc, 7, 0), nullptr); }),
              0);
}

// A table at the start of a large file (where a file laid out for reading
// over a network keeps its first one) whose count is damaged: the entries
// that count asks for would not fit in the heap, but the table is found
// damaged, and rebuilt, instead of the open running out of memory.
TEST_F(PdfOpenTest, ADamagedCountInATableBeforeMuchDataIsFoundDamaged)
{
    const size_t pad = 24u << 20;
    for (const char *count : {"5", "4000000000"}) {
        std::string head = "%PDF-1.4\n";
        std::string objects[] = {
            "<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents 4 0 R >>",
            "<< /Length " + std::to_string(pad) + " >>\nstream\n" + std::string(pad, '%') +
                "\nendstream",
        };
        const std::string tail = "trailer\n<< /Size 5 /Root 1 0 R >>\n";
        std::string xref = "xref\n0 " + std::string(count) + "\n0000000000 65535 f \n";
        size_t at = head.size() + xref.size() + 4 * 20 + tail.size();
        std::string body;
        char line[32];
        for (int i = 0; i < 4; i++) {
            snprintf(line, sizeof line, "%010zu 00000 n \n", at + body.size());
            xref += line;
            body += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
        }
        std::string file =
            head + xref + tail + body + "startxref\n" + std::to_string(head.size()) + "\n%%EOF\n";
        EXPECT_EQ(withDoc(file,
                          [&](PdfDoc *doc) {
                              EXPECT_EQ(doc->rebuilt, std::string(count) == "5" ? 0u : 1u);
                              EXPECT_NE(doc->catalog, nullptr) << count;
                          }),
                  0)
            << count;
    }
}

// The entry a walk of the subsection list, newest first, finds for a
// reference: what every lookup must answer.
PdfXrefEntry *walkXref(PdfDoc *doc, uint32_t number, int32_t gen)
{
    for (PdfXrefSubsection *s = doc->xrefHead; s; s = s->next) {
        if (number < s->first || number - s->first >= s->count)
            continue;
        PdfXrefEntry *e = &s->entries[number - s->first];
        if (!(e->flags & PdfXref_inUse) || gen < 0 ||
            e->generation == std::min<uint32_t>(uint32_t(gen), 0xFFFF))
            return e;
    }
    return nullptr;
}

// A file of objects 1..count (every step-th number), each in a
// cross-reference subsection of its own, then an update that frees object
// 5 and gives object 6 a generation 1 at another place.
std::string manySubsections(uint32_t count, uint32_t step)
{
    std::string d = "%PDF-1.4\n";
    std::vector<std::pair<uint32_t, size_t>> offsets;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t n = 1 + i * step;
        offsets.push_back({n, d.size()});
        d += std::to_string(n) + " 0 obj\n" +
             (n == 1 ? std::string("<< /Type /Catalog >>") : "(o" + std::to_string(n) + ")") +
             "\nendobj\n";
    }
    size_t six = d.size();
    d += "6 1 obj\n(six again)\nendobj\n";
    size_t old = d.size();
    char line[80];
    d += "xref\n0 1\n0000000000 65535 f \n";
    for (auto &[n, at] : offsets) {
        snprintf(line, sizeof line, "%u 1\n%010zu 00000 n \n", n, at);
        d += line;
    }
    d += "trailer\n<< /Root 1 0 R >>\n";
    size_t update = d.size();
    snprintf(line, sizeof line, "xref\n5 2\n0000000000 00001 f \n%010zu 00001 n \n", six);
    d += line;
    return d + "trailer\n<< /Root 1 0 R /Prev " + std::to_string(old) + " >>\nstartxref\n" +
           std::to_string(update) + "\n%%EOF\n";
}

TEST_F(PdfOpenTest, LookupsInALongSubsectionListAnswerAsTheWalkInTimeLinearInTheFile)
{
    struct Case {
        const char *what;
        std::string bytes;
        uint32_t numbers; // looked up: 0 .. numbers - 1
        uint32_t rebuilt;
    } cases[] = {
        {"one subsection an object", manySubsections(600, 1), 610, 0},
        {"numbers apart", manySubsections(300, 7), 2110, 0},
        // No usable table: the rebuilt one holds a subsection for each
        // run of numbers, here one for every object.
        {"rebuilt", manySubsections(300, 2).replace(9, 0, "%junk\n"), 610, 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(withDoc(c.bytes,
                          [&](PdfDoc *doc) {
                              EXPECT_EQ(doc->rebuilt, c.rebuilt) << c.what;
                              uint64_t lookups = 0;
                              doc->xrefSteps = 0;
                              for (uint32_t n = 0; n < c.numbers; n++) {
                                  for (int32_t gen : {-1, 0, 1, 2}) {
                                      EXPECT_EQ(Pdf_Xref_find(doc, n, gen), walkXref(doc, n, gen))
                                          << c.what << " " << n << " " << gen;
                                      lookups++;
                                  }
                              }
                              // A few slots a lookup, not a walk of hundreds
                              // of subsections.
                              EXPECT_LT(doc->xrefSteps, lookups * 8) << c.what;
                          }),
                  0)
            << c.what;
    }
    // What the update says wins through the index too.
    EXPECT_EQ(withDoc(manySubsections(600, 1),
                      [&](PdfDoc *doc) {
                          EXPECT_EQ(object(doc, 5), nullptr) << "freed by the update";
                          EXPECT_EQ(describe(object(doc, 6)), "string six again");
                          EXPECT_EQ(describe(object(doc, 7)), "string o7");
                          PdfXrefEntry *older = Pdf_Xref_find(doc, 6, 0);
                          ASSERT_NE(older, nullptr);
                          EXPECT_EQ(older->generation, 0) << "the older definition";
                      }),
              0);
}

// An update of 20 subsections over a hybrid section whose classic part
// names its cross-reference stream by reference: resolving that reference
// looks objects up in a list long enough to be indexed, and the stream's
// entries then go in before the classic ones. Lookups answer as the walk
// does, and the stream's definition of object 5 wins over the classic one.
TEST_F(PdfOpenTest, LookupsAnswerAsTheWalkWhenAHybridSectionFollowsALongList)
{
    std::string d = "%PDF-1.4\n";
    std::map<uint32_t, size_t> at;
    auto add = [&](uint32_t n, const std::string &body) {
        at[n] = d.size();
        d += std::to_string(n) + " 0 obj\n" + body + "\nendobj\n";
    };
    add(1, "<< /Type /Catalog >>");
    for (uint32_t n = 2; n <= 30; n++)
        add(n, "(o" + std::to_string(n) + ")");
    size_t fiveAgain = d.size();
    d += "5 0 obj\n(five from the stream)\nendobj\n";
    add(41, "(forty-one)");
    // The stream: rows {type, 4-byte offset, 2-byte generation} for 5 and 41.
    std::string rows;
    for (size_t off : {fiveAgain, at[41]}) {
        rows += char(1);
        for (int shift = 24; shift >= 0; shift -= 8)
            rows += char((off >> shift) & 0xFF);
        rows += std::string(2, '\0');
    }
    add(40, "<< /Type /XRef /W [1 4 2] /Index [5 1 41 1] /Size 42 /Length " +
                std::to_string(rows.size()) + " >>\nstream\n" + rows + "\nendstream");
    add(50, std::to_string(at[40]));
    char line[64];
    size_t older = d.size();
    d += "xref\n0 1\n0000000000 65535 f \n";
    for (auto &[n, off] : at) {
        snprintf(line, sizeof line, "%u 1\n%010zu 00000 n \n", n, off);
        d += line;
    }
    d += "trailer\n<< /Root 1 0 R /XRefStm 50 0 R >>\n";
    size_t newer = d.size();
    d += "xref\n";
    for (uint32_t n = 100; n < 120; n++) {
        snprintf(line, sizeof line, "%u 1\n0000000000 00001 f \n", n);
        d += line;
    }
    d += "trailer\n<< /Root 1 0 R /Prev " + std::to_string(older) + " >>\nstartxref\n" +
         std::to_string(newer) + "\n%%EOF\n";
    EXPECT_EQ(withDoc(d,
                      [&](PdfDoc *doc) {
                          EXPECT_EQ(doc->rebuilt, 0u);
                          uint32_t subsections = 0;
                          for (PdfXrefSubsection *s = doc->xrefHead; s; s = s->next)
                              subsections++;
                          EXPECT_GT(subsections, 50u);
                          for (uint32_t n = 0; n < 125; n++)
                              for (int32_t gen : {-1, 0, 1})
                                  EXPECT_EQ(Pdf_Xref_find(doc, n, gen), walkXref(doc, n, gen))
                                      << n << " " << gen;
                          EXPECT_EQ(describe(object(doc, 5)), "string five from the stream");
                          EXPECT_EQ(describe(object(doc, 41)), "string forty-one");
                          EXPECT_EQ(describe(object(doc, 6)), "string o6");
                      }),
              0);
}

TEST_F(PdfOpenTest, AFileWithoutItsTailOrWithAWrongOffsetIsRebuilt)
{
    std::string file = pdfFile(pdfObjects());
    auto rebuilt = [&](const std::string &bytes) {
        uint32_t flag = 99;
        int result = withDoc(bytes, [&](PdfDoc *doc) {
            flag = doc->rebuilt;
            EXPECT_NE(doc->catalog, nullptr);
        });
        return result == 0 ? int(flag) : -result;
    };
    EXPECT_EQ(rebuilt(file + std::string(1000, ' ')), 0) << "the tail within the last 1032 bytes";
    EXPECT_EQ(rebuilt(file + std::string(1032, ' ')), 1) << "the tail too far from the end";
    EXPECT_EQ(rebuilt(file.substr(0, file.rfind("%%EOF"))), 1) << "no %%EOF";
    std::string wrong = file;
    size_t at = wrong.rfind("startxref\n") + 10;
    wrong.replace(at, wrong.find('\n', at) - at, "9");
    EXPECT_EQ(rebuilt(wrong), 1) << "no xref at the offset";
    EXPECT_EQ(rebuilt(file.substr(0, file.find("xref\n"))), 1) << "cut before the table";
    EXPECT_EQ(withDoc("", [](PdfDoc *) {}), Res_pdfNoHeader);
    EXPECT_EQ(withDoc("%PDF-1.4\nnothing here\n%%EOF\n", [](PdfDoc *) {}), Res_pdfXrefDamaged);
    // Objects but no root anywhere: nothing to show.
    EXPECT_EQ(withDoc("%PDF-1.4\n1 0 obj\n(one)\nendobj\n", [](PdfDoc *) {}), Res_pdfXrefDamaged);
}

TEST_F(PdfOpenTest, ACatalogueWrittenInTheTrailerOutlivesTheFlush)
{
    std::string file = pdfFile({{1, "(one)"}}, " /Root << /Type /Catalog /Pages 7 >>");
    EXPECT_EQ(withDoc(file,
                      [](PdfDoc *doc) {
                          Pdf_Doc_flushCache(doc, nullptr, 1);
                          EXPECT_EQ(doc->trailer, nullptr);
                          PdfObj *pages = nullptr;
                          EXPECT_EQ(Pdf_Obj_dictGet(doc, "Pages", doc->catalog, &pages), Res_ok);
                          EXPECT_EQ(describe(pages), "int 7");
                      }),
              0);
    EXPECT_EQ(
        withDoc(pdfFile({{1, "(one)"}}, ""), [](PdfDoc *doc) { EXPECT_EQ(doc->catalog, nullptr); }),
        0)
        << "no Root: open, without a catalogue";
    // A page tree below it, each page naming its Parent: the catalogue's
    // references stay references (following them would meet Pages again).
    std::string tree = pdfFile({{2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                                {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>"}},
                               " /Root << /Type /Catalog /Pages 2 0 R >>");
    EXPECT_EQ(withDoc(tree,
                      [](PdfDoc *doc) {
                          Pdf_Doc_flushCache(doc, nullptr, 1);
                          PdfObj *pages = nullptr, *kids = nullptr, *page = nullptr;
                          ASSERT_EQ(Pdf_Obj_dictGet(doc, "Pages", doc->catalog, &pages), Res_ok);
                          ASSERT_EQ(Pdf_Obj_dictGet(doc, "Kids", pages, &kids), Res_ok);
                          ASSERT_EQ(Pdf_Obj_arrayGet(doc, 0, kids, &page), Res_ok);
                          EXPECT_EQ(describe(page).substr(0, 5), "dict ");
                      }),
              0);
}

// Resources that write pi to thousands of places (far more than a token
// holds) still read, as the number's leading digits.
TEST_F(PdfOpenTest, ARealWithThousandsOfFractionDigitsReads)
{
    std::string pi = "3.";
    for (int i = 0; i < 2000; i++)
        pi += "14159";
    std::string file =
        pdfFile({{1, "<< /Pi " + pi + " /Font << >> >>"}}, " /Root << /Type /Catalog /Pages 7 >>");
    EXPECT_EQ(withDoc(file,
                      [](PdfDoc *doc) {
                          EXPECT_EQ(describe(object(doc, 1)),
                                    "dict {Pi: float 3.14159, Font: dict {}}");
                      }),
              0);
}

TEST_F(PdfOpenTest, FlushesDropUnpinnedObjectsOnceEnoughAreCached)
{
    std::map<uint32_t, std::string> extra;
    for (uint32_t n = 3; n < 3 + 320; n++)
        extra[n] = "[" + std::to_string(n) + "]";
    std::string file = pdfFile(pdfObjects(extra));
    EXPECT_EQ(withDoc(file,
                      [&](PdfDoc *doc) {
                          for (uint32_t n = 3; n < 3 + 10; n++)
                              object(doc, n);
                          uint32_t few = doc->cachedCount;
                          Pdf_Doc_flushCache(doc, nullptr, 0);
                          EXPECT_EQ(doc->cachedCount, few) << "below 301 nothing goes";
                          for (uint32_t n = 3; n < 3 + 320; n++)
                              object(doc, n);
                          EXPECT_GE(doc->cachedCount, 301u);
                          Pdf_Doc_flushCache(doc, nullptr, 0);
                          EXPECT_EQ(doc->cachedCount, 1u) << "the catalogue is pinned";
                          EXPECT_NE(Pdf_Xref_find(doc, 1, 0)->cached, nullptr);
                          EXPECT_EQ(Pdf_Xref_find(doc, 3, 0)->cached, nullptr);
                          EXPECT_EQ(doc->freeCount, 100u) << "released records refill the list";
                          EXPECT_EQ(describe(object(doc, 3)), "array [int 3]") << "parsed again";
                          EXPECT_EQ(doc->cachedCount, 2u);
                          Pdf_Doc_flushCache(doc, nullptr, 1);
                          EXPECT_EQ(doc->cachedCount, 1u) << "a forced flush drops them at once";
                      }),
              0);
}

TEST_F(PdfOpenTest, TranslationCountsPagesAndRefusesNone)
{
    // A count no table could hold is cut down to the objects there are.
    for (int count : {0, 3, -2, 2000000000}) {
        std::string file = pdfFile(pdfObjects({}, count));
        run([&] {
            Edr_Doc *edoc = nullptr;
            ASSERT_EQ(Edr_Doc_create(ctx(), &edoc, nullptr), 0);
            VfsHandle *h = nullptr;
            uint32_t accepted = 0;
            ASSERT_EQ(Vfs_openMemory(ctx(), reinterpret_cast<const uint8_t *>(file.data()),
                                     file.size(), 0, Vfs_modeRead | Vfs_modeSeekable, &h,
                                     &accepted),
                      0);
            PdfDoc *doc = nullptr;
            ASSERT_EQ(Pdf_openDocument(ctx(), &doc, h, edoc, 0), 0);
            // The Pages root has no Kids: the first page is not in the tree.
            EXPECT_EQ(Pdf_translateDocument(doc),
                      count > 0 ? int(Res_pdfPageRange) : int(Res_pdfNoPages))
                << count;
            EXPECT_EQ(doc->currentPage, count > 0 ? 1u : 0u)
                << "the loop ends at the first failed page";
            Pdf_Doc_deferError(doc, 77);
            Pdf_Doc_deferError(doc, 78);
            EXPECT_EQ(Pdf_pageTranslate(doc, 1), int(Res_pdfPageRange))
                << "the page's own error first";
            EXPECT_EQ(doc->deferredError, 0);
            Pdf_Doc_deferError(doc, 77);
            Pdf_Doc_deferError(doc, 78);
            EXPECT_EQ(Pdf_pageTranslate(doc, 0), int(Res_pdfPageRange)) << "page 0 is in no tree";
            EXPECT_EQ(doc->deferredError, 0);
            Pdf_closeDocument(doc, edoc);
            Edr_Doc_release(edoc);
        });
    }
}

// Every drawing-list node below node, depth first.
void drawLists(Edr_Node *node, std::vector<Edr_Node *> *out)
{
    for (Edr_Node *n = Edr_Node_firstChild(node); n; n = Edr_Node_nextSibling(n)) {
        if (Edr_Node_type(n) == Edr_NodeType_drawList)
            out->push_back(n);
        drawLists(n, out);
    }
}

// A document translated whole at open keeps one table of drawing lists
// for all its pages: a logo drawn the same on every page is stored once
// and shared, while a page that draws something else has a list of its own.
// The progress counts every page.
TEST_F(PdfOpenTest, AListDrawnAlikeOnEveryPageIsStoredOnce)
{
    const std::string logo = "0 0 1 rg 10 10 50 30 re f";
    const std::string other = "1 0 0 rg 20 20 40 40 re f";
    std::map<uint32_t, std::string> o = {
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R] /Count 4 /MediaBox [0 0 200 100] >>"},
    };
    const std::string contents[4] = {logo, logo, other, logo};
    for (uint32_t i = 0; i < 4; i++) {
        o[3 + i] = "<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(7 + i) + " 0 R >>";
        o[7 + i] = "<< /Length " + std::to_string(contents[i].size()) + " >>\nstream\n" +
                   contents[i] + "\nendstream";
    }
    std::string file = pdfFile(o);
    run([&] {
        Edr_Doc *edoc = nullptr;
        Edr_Node *root = nullptr;
        ASSERT_EQ(Edr_Doc_create(ctx(), &edoc, &root), 0);
        LoadProgress *tracker = nullptr;
        ASSERT_EQ(LoadProgress_create(ctx(), &tracker), 0);
        Edr_Doc_setLoadStats(edoc, tracker); // the document's from here
        VfsHandle *h = nullptr;
        uint32_t accepted = 0;
        ASSERT_EQ(Vfs_openMemory(ctx(), reinterpret_cast<const uint8_t *>(file.data()), file.size(),
                                 0, Vfs_modeRead | Vfs_modeSeekable, &h, &accepted),
                  0);
        PdfDoc *doc = nullptr;
        ASSERT_EQ(Pdf_openDocument(ctx(), &doc, h, edoc, 0), 0);
        EXPECT_EQ(Pdf_translateDocument(doc), 0);
        int32_t done = 0, total = 0;
        LoadProgress_get(tracker, 1, &done, &total);
        EXPECT_EQ(total, 4);
        EXPECT_EQ(done, 4);
        std::vector<Edr_Node *> lists;
        drawLists(root, &lists);
        ASSERT_EQ(lists.size(), 4u) << "one drawing per page";
        auto listOf = [](Edr_Node *n) {
            return *static_cast<Edr_DrawList **>(Edr_Node_payloadOrNull(n));
        };
        EXPECT_EQ(listOf(lists[0]), listOf(lists[1])) << "the logo is stored once";
        EXPECT_EQ(listOf(lists[0]), listOf(lists[3]));
        EXPECT_NE(listOf(lists[0]), listOf(lists[2])) << "another drawing has its own";
        Pdf_closeDocument(doc, edoc);
        Edr_Node_release(edoc, root);
        Edr_Doc_release(edoc);
    });
}

TEST_F(PdfOpenTest, RunningOutOfMemoryAnywhereFailsCleanly)
{
    std::string bytes = readPdfFixture("gs.pdf");
    run([&] {
        size_t before = TestHeap_usedBytes();
        for (uint64_t n = 1;; n++) {
            Mem_failAfter(n);
            PdfDoc *doc = nullptr;
            int err = open(bytes, &doc);
            bool resolvedAll = true;
            if (err == Res_ok) {
                for (PdfXrefSubsection *s = doc->xrefHead; s; s = s->next) {
                    for (uint32_t i = 0; i < s->count; i++) {
                        int r = Res_ok;
                        object(doc, s->first + i, &r);
                        ASSERT_TRUE(r == Res_ok || r == Res_noMemory) << r;
                        resolvedAll = resolvedAll && r == Res_ok;
                    }
                }
                Pdf_closeDocument(doc, nullptr);
            }
            Mem_failAfter(0);
            ASSERT_EQ(TestHeap_usedBytes(), before) << "allocation " << n;
            if (err == Res_ok && resolvedAll)
                break;
            if (err == Res_ok)
                continue;
            ASSERT_EQ(err, Res_noMemory) << "allocation " << n;
            ASSERT_LT(n, 10000u);
        }
    });
}

} // namespace
