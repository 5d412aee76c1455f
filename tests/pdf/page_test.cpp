// The page tree, the content interpreter's operator table and graphics
// state, and colour conversion, over committed fixtures and small content
// streams.
#include <gtest/gtest.h>

#include <functional>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/stream/bytestream.h"
#include "core/task/task.h"
#include "document/edr/doc.h"
#include "document/edr/loadprogress.h"
#include "document/edr/node.h"
#include "graphics/clippath.h"
#include "graphics/drawlist.h"
#include "graphics/path.h"
#include "core/style/prop.h"
#include "pdf/annot.h"
#include "pdf/colour.h"
#include "pdf/document.h"
#include "pdf/interp.h"
#include "pdf/lexer.h"
#include "pdf/page.h"
#include "pdf/resources/pdfstream.h"
#include "tests/pdf/pdf_fixture.h"

namespace {

class PdfPageTest : public PdfDocFixture {
  protected:
    // Runs content through a fresh interpreter on doc (no document model).
    static int runContent(PdfDoc *doc, const std::string &content, PdfObj *resources = nullptr)
    {
        PdfPageAttrs attrs{};
        attrs.mediaBox[2] = attrs.cropBox[2] = 200;
        attrs.mediaBox[3] = attrs.cropBox[3] = 100;
        doc->pageAttrs = &attrs;
        ByteStream *s = nullptr;
        PdfLexer *lx = nullptr;
        PdfInterp *in = nullptr;
        int err = Pdf_Stream_openMemory(reinterpret_cast<const uint8_t *>(content.data()),
                                        content.size(), &s);
        if (!err)
            err = Pdf_Lex_create(&lx, s);
        if (!err)
            err = Pdf_Interp_create(doc, nullptr, &in);
        if (!err)
            err = Pdf_Interp_runContent(doc, in, lx, nullptr, nullptr, resources);
        Pdf_Interp_destroy(doc, in);
        Pdf_Lex_destroy(lx);
        if (s)
            (void)ByteStream_close(s);
        Pdf_Res_popAll(doc);
        doc->pageAttrs = nullptr;
        return err;
    }
};

std::string repeat(const std::string &s, int n)
{
    std::string out;
    for (int i = 0; i < n; i++)
        out += s;
    return out;
}

TEST_F(PdfPageTest, TheDescentSkipsByCountAndInheritsAlongThePath)
{
    // Sizes as pdfinfo -box gives them (points), rotation as stored.
    struct Case {
        uint32_t page;
        float crop[4];
        int32_t rotate;
        int32_t width, height; // device units
    };
    const int32_t w300 = int32_t(300 * 65536.0 / 72 + 0.5),
                  h400 = int32_t(400 * 65536.0 / 72 + 0.5);
    const Case cases[] = {
        {1, {0, 0, 300, 400}, 90, h400, w300},
        {2, {0, 0, 300, 400}, 180, w300, h400},
        {3,
         {0, 0, 100, 50},
         0,
         int32_t(100 * 65536.0 / 72 + 0.5),
         int32_t(50 * 65536.0 / 72 + 0.5)},
        // A CropBox empty in one direction falls back to the MediaBox.
        {4,
         {0, 0, 100, 50},
         0,
         int32_t(100 * 65536.0 / 72 + 0.5),
         int32_t(50 * 65536.0 / 72 + 0.5)},
        // Rotate 45 counts as 0.
        {5, {0, 0, 72, 144}, 45, 65536, 131072},
    };
    std::string bytes = readPdfFixture("pages/tree.pdf");
    EXPECT_EQ(withDoc(bytes,
                      [&](PdfDoc *doc) {
                          for (const Case &c : cases) {
                              PdfPageAttrs attrs{};
                              doc->pageAttrs = &attrs;
                              PdfObj *page = nullptr;
                              ASSERT_EQ(Pdf_Page_lookup(doc, c.page, &page), 0) << c.page;
                              ASSERT_EQ(Pdf_Page_readAttrs(doc, page), 0);
                              if (Pdf_Box_isEmpty(attrs.cropBox))
                                  Pdf_Box_copy(attrs.cropBox, attrs.mediaBox);
                              for (int i = 0; i < 4; i++)
                                  EXPECT_EQ(attrs.cropBox[i], c.crop[i]) << c.page;
                              EXPECT_EQ(attrs.rotate, c.rotate) << c.page;
                              int32_t w = 0, h = 0;
                              Pdf_Page_size(&attrs, &w, &h);
                              EXPECT_EQ(w, c.width) << c.page;
                              EXPECT_EQ(h, c.height) << c.page;
                              uint32_t index = 0;
                              EXPECT_EQ(Pdf_Page_indexOf(doc, page, &index), 0);
                              EXPECT_EQ(index, c.page);
                              Pdf_Res_popAll(doc);
                              doc->pageAttrs = nullptr;
                          }
                          PdfPageAttrs attrs{};
                          doc->pageAttrs = &attrs;
                          PdfObj *page = nullptr;
                          EXPECT_EQ(Pdf_Page_lookup(doc, 6, &page), Res_pdfPageRange);
                          doc->pageAttrs = nullptr;
                      }),
              0);
}

// The media width and the object number of page `page`, and its number
// back through the Parent chain; "" when the lookup fails, else the error.
std::string lookedUp(PdfDoc *doc, uint32_t page)
{
    PdfPageAttrs attrs{};
    doc->pageAttrs = &attrs;
    PdfObj *dict = nullptr;
    int err = Pdf_Page_lookup(doc, page, &dict);
    std::string out;
    if (err == Res_ok && (err = Pdf_Page_readAttrs(doc, dict)) == Res_ok) {
        int32_t num = -1, gen = -1;
        uint32_t index = 0;
        err = Pdf_Obj_getRefId(doc, dict, &num, &gen);
        if (err == Res_ok && Pdf_Page_indexOf(doc, dict, &index) != Res_ok)
            index = 0;
        out = "w" + std::to_string(int(attrs.mediaBox[2])) + " obj" + std::to_string(num) + " r" +
              std::to_string(attrs.rotate) + " at" + std::to_string(index);
    }
    Pdf_Res_popAll(doc);
    doc->pageAttrs = nullptr;
    return err == Res_ok ? out : "error " + std::to_string(err);
}

TEST_F(PdfPageTest, AFlatListOfThousandsOfPagesIsLookedUpInAnyOrder)
{
    // 3,000 pages in one Kids array, their objects numbered backwards; the
    // root's Rotate is inherited, each page's MediaBox width is its number.
    const uint32_t pages = 3000;
    std::map<uint32_t, std::string> o = {{1, "<< /Type /Catalog /Pages 2 0 R >>"}};
    std::string kids;
    for (uint32_t p = 1; p <= pages; p++) {
        uint32_t number = 3 + pages - p;
        kids += std::to_string(number) + " 0 R ";
        o[number] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(p) + " 50] >>";
    }
    o[2] =
        "<< /Type /Pages /Rotate 90 /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
    auto expect = [&](uint32_t p) {
        return "w" + std::to_string(p) + " obj" + std::to_string(3 + pages - p) + " r90 at" +
               std::to_string(p);
    };
    EXPECT_EQ(withDoc(pdfFile(o),
                      [&](PdfDoc *doc) {
                          PdfPageAttrs attrs{};
                          doc->pageAttrs = &attrs;
                          PdfObj *page = nullptr;
                          ASSERT_EQ(Pdf_Page_lookup(doc, 2999, &page), 0);
                          Pdf_Res_popAll(doc);
                          doc->pageAttrs = nullptr;
                          EXPECT_LT(doc->cachedCount, 100u)
                              << "the walk over the list keeps no page it read";
                          for (uint32_t p : {1u, 2999u, 2u, 3000u, 1500u, 2999u, 1u})
                              EXPECT_EQ(lookedUp(doc, p), expect(p)) << p;
                          EXPECT_EQ(lookedUp(doc, pages + 1),
                                    "error " + std::to_string(Res_pdfPageRange));
                      }),
              0);
}

TEST_F(PdfPageTest, ATreeWhoseCountsLieKeepsTheDescentsNumbering)
{
    // Node 3 states 3 pages and holds 2: the descent counts its stated 3
    // when it skips it, and walks on into node 4 when it enters it. A page
    // found past node 3 that way inherits along its own path only: node 3's
    // Rotate stays behind with node 3's pages.
    std::map<uint32_t, std::string> o = {
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 4 >>"},
        {3, "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 6 0 R] /Count 3 /Rotate 180 >>"},
        {4, "<< /Type /Pages /Parent 2 0 R /Kids [7 0 R 8 0 R] /Count 2 >>"},
    };
    for (uint32_t i = 0; i < 4; i++)
        o[5 + i] = "<< /Type /Page /Parent " + std::string(i < 2 ? "3" : "4") +
                   " 0 R /MediaBox [0 0 " + std::to_string(i + 1) + " 50] >>";
    const std::pair<uint32_t, std::string> cases[] = {
        {2, "w2 obj6 r180 at2"},
        {3, "w3 obj7 r0 at4"}, // found after walking through node 3: not node 3's Rotate
        {4, "w3 obj7 r0 at4"},
        {1, "w1 obj5 r180 at1"},
        {5, "error " + std::to_string(Res_pdfPageRange)},
    };
    EXPECT_EQ(withDoc(pdfFile(o),
                      [&](PdfDoc *doc) {
                          for (const auto &[page, want] : cases)
                              EXPECT_EQ(lookedUp(doc, page), want) << page;
                      }),
              0);
}

TEST_F(PdfPageTest, ANegativeCountIsNotTrustedToSkipANode)
{
    // Node 3 states -1 pages: skipping it by that count would raise the
    // pages still to go and lose page 1. Its pages are counted one by one
    // instead, and before page 3 it counts as one page, as a node without
    // a Count does.
    std::map<uint32_t, std::string> o = {
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 >>"},
        {3, "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R] /Count -1 >>"},
        {5, "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 1 50] >>"},
        {6, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 2 50] >>"},
    };
    const std::pair<uint32_t, std::string> cases[] = {
        {1, "w1 obj5 r0 at1"},
        {2, "w2 obj6 r0 at2"},
        {3, "error " + std::to_string(Res_pdfPageRange)},
    };
    EXPECT_EQ(withDoc(pdfFile(o),
                      [&](PdfDoc *doc) {
                          for (const auto &[page, want] : cases)
                              EXPECT_EQ(lookedUp(doc, page), want) << page;
                      }),
              0);
}

// What the plain descent from the root finds for `page`, in lookedUp's form.
std::string descended(PdfDoc *doc, uint32_t page)
{
    PdfPageAttrs attrs{};
    doc->pageAttrs = &attrs;
    PdfObj *root = nullptr, *dict = nullptr;
    int64_t remaining = page;
    int err = Pdf_Obj_dictGet(doc, "Pages", doc->catalog, &root);
    if (err == Res_ok)
        err = Pdf_Page_find(doc, &remaining, root, &dict, 0);
    if (err == Res_ok && !dict)
        err = Res_pdfPageRange;
    std::string out;
    if (err == Res_ok && (err = Pdf_Page_readAttrs(doc, dict)) == Res_ok) {
        int32_t num = -1, gen = -1;
        uint32_t index = 0;
        err = Pdf_Obj_getRefId(doc, dict, &num, &gen);
        if (err == Res_ok && Pdf_Page_indexOf(doc, dict, &index) != Res_ok)
            index = 0;
        out = "w" + std::to_string(int(attrs.mediaBox[2])) + " obj" + std::to_string(num) + " r" +
              std::to_string(attrs.rotate) + " at" + std::to_string(index);
    }
    Pdf_Res_popAll(doc);
    doc->pageAttrs = nullptr;
    return err == Res_ok ? out : "error " + std::to_string(err);
}

TEST_F(PdfPageTest, LookupsThatWalkPartOfTheTreeFindWhatTheDescentFinds)
{
    // The lookups walk the tree only as far as the page asked for, and
    // further when a later one asks for more: whatever the order, each
    // must find the page the descent finds, also where a Count lies after,
    // before or around the pages walked so far.
    auto page = [](uint32_t parent, uint32_t width) {
        return "<< /Type /Page /Parent " + std::to_string(parent) + " 0 R /MediaBox [0 0 " +
               std::to_string(width) + " 50] >>";
    };
    struct Tree {
        const char *name;
        std::map<uint32_t, std::string> objects;
    };
    std::vector<Tree> trees;
    {
        // Node 3 holds pages 1-10 truly; node 4 states 2 pages and holds 3.
        Tree t{"a lie after the first node", {{1, "<< /Type /Catalog /Pages 2 0 R >>"}}};
        t.objects[2] = "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 12 >>";
        std::string kids;
        for (uint32_t i = 0; i < 10; i++) {
            t.objects[10 + i] = page(3, 1 + i);
            kids += std::to_string(10 + i) + " 0 R ";
        }
        t.objects[3] = "<< /Type /Pages /Parent 2 0 R /Kids [" + kids + "] /Count 10 >>";
        for (uint32_t i = 0; i < 3; i++)
            t.objects[20 + i] = page(4, 11 + i);
        t.objects[4] = "<< /Type /Pages /Parent 2 0 R /Kids [20 0 R 21 0 R 22 0 R] /Count 2 "
                       "/Rotate 90 >>";
        trees.push_back(t);
    }
    {
        // Node 3 states 2 pages and holds 4: the descent skips it from
        // page 3 on, so page 3 is the root's last kid.
        Tree t{"an understated node around the pages", {{1, "<< /Type /Catalog /Pages 2 0 R >>"}}};
        t.objects[2] = "<< /Type /Pages /Kids [3 0 R 9 0 R] /Count 3 >>";
        t.objects[3] = "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 6 0 R 7 0 R 8 0 R] /Count 2 >>";
        for (uint32_t i = 0; i < 4; i++)
            t.objects[5 + i] = page(3, 1 + i);
        t.objects[9] = page(2, 99);
        trees.push_back(t);
    }
    {
        // A true tree three levels deep, pages of every level mixed.
        Tree t{"a true deep tree", {{1, "<< /Type /Catalog /Pages 2 0 R >>"}}};
        t.objects[2] = "<< /Type /Pages /Kids [10 0 R 3 0 R 11 0 R] /Count 7 /Rotate 180 >>";
        t.objects[3] = "<< /Type /Pages /Parent 2 0 R /Kids [12 0 R 4 0 R 13 0 R] /Count 5 >>";
        t.objects[4] = "<< /Type /Pages /Parent 3 0 R /Kids [14 0 R 15 0 R 16 0 R] /Count 3 "
                       "/Rotate 270 >>";
        t.objects[10] = page(2, 1);
        t.objects[12] = page(3, 2);
        t.objects[14] = page(4, 3);
        t.objects[15] = page(4, 4);
        t.objects[16] = page(4, 5);
        t.objects[13] = page(3, 6);
        t.objects[11] = page(2, 7);
        trees.push_back(t);
    }
    {
        // A node of one page first: a later walk must enter it again (its
        // Rotate is page 1's), not take it for the page it holds.
        Tree t{"a node of one page", {{1, "<< /Type /Catalog /Pages 2 0 R >>"}}};
        t.objects[2] = "<< /Type /Pages /Kids [3 0 R 5 0 R 6 0 R] /Count 3 >>";
        t.objects[3] = "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R] /Count 1 /Rotate 90 >>";
        t.objects[4] = page(3, 1);
        t.objects[5] = page(2, 2);
        t.objects[6] = page(2, 3);
        trees.push_back(t);
    }
    const std::vector<std::vector<uint32_t>> orders = {
        {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14},
        {14, 13, 12, 11, 10, 9, 3, 2, 1},
        {5, 11, 2, 12, 13, 4},
        {3, 1, 6, 2, 9, 7},
        {12},
        {4, 8},
        {2, 3, 1},
    };
    for (const Tree &t : trees) {
        std::string bytes = pdfFile(t.objects);
        std::map<uint32_t, std::string> want;
        EXPECT_EQ(withDoc(bytes,
                          [&](PdfDoc *doc) {
                              for (uint32_t p = 1; p <= 14; p++)
                                  want[p] = descended(doc, p);
                          }),
                  0);
        for (const std::vector<uint32_t> &order : orders)
            EXPECT_EQ(withDoc(bytes,
                              [&](PdfDoc *doc) {
                                  for (uint32_t p : order)
                                      EXPECT_EQ(lookedUp(doc, p), want[p])
                                          << t.name << ", page " << p << " of order starting "
                                          << order[0];
                              }),
                      0);
    }
}

TEST_F(PdfPageTest, DescentsThatResumeInAWideNodeFindWhatAFreshDescentFinds)
{
    // The root's kids mix pages with nodes whose Counts lie (0 for one
    // page, 3 for two, 1 for three), a node without Count and a node of
    // a negative Count: whatever the order of the lookups in one document,
    // each finds the page a descent in a document of its own finds.
    auto page = [](uint32_t parent, uint32_t width) {
        return "<< /Type /Page /Parent " + std::to_string(parent) + " 0 R /MediaBox [0 0 " +
               std::to_string(width) + " 50] >>";
    };
    std::map<uint32_t, std::string> o = {{1, "<< /Type /Catalog /Pages 2 0 R >>"}};
    std::string kids;
    uint32_t next = 100, width = 1;
    auto node = [&](uint32_t number, const std::string &count, uint32_t pages) {
        std::string inner;
        for (uint32_t i = 0; i < pages; i++) {
            o[next] = page(number, width++);
            inner += std::to_string(next++) + " 0 R ";
        }
        o[number] =
            "<< /Type /Pages /Parent 2 0 R /Kids [" + inner + "]" + count + " /Rotate 90 >>";
        kids += std::to_string(number) + " 0 R ";
    };
    auto pages = [&](uint32_t n) {
        for (uint32_t i = 0; i < n; i++) {
            o[next] = page(2, width++);
            kids += std::to_string(next++) + " 0 R ";
        }
    };
    node(3, " /Count 0", 1);
    pages(4);
    node(4, " /Count 3", 2);
    pages(3);
    node(5, "", 2);
    pages(2);
    node(6, " /Count 1", 3);
    pages(2);
    node(7, " /Count -1", 1);
    pages(3);
    o[2] = "<< /Type /Pages /Kids [" + kids + "] /Count 30 >>";
    const std::string bytes = pdfFile(o);
    constexpr uint32_t kLast = 24;
    std::map<uint32_t, std::string> want;
    for (uint32_t p = 1; p <= kLast; p++)
        EXPECT_EQ(withDoc(bytes, [&](PdfDoc *doc) { want[p] = descended(doc, p); }), 0);
    std::vector<std::vector<uint32_t>> orders = {{}, {}, {7, 3, 12, 1, 20, 19, 6, 6, 15, 2, 18}};
    for (uint32_t p = 1; p <= kLast; p++) {
        orders[0].push_back(p);
        orders[1].push_back(kLast + 1 - p);
    }
    for (const std::vector<uint32_t> &order : orders)
        EXPECT_EQ(withDoc(bytes,
                          [&](PdfDoc *doc) {
                              for (uint32_t p : order)
                                  EXPECT_EQ(descended(doc, p), want[p])
                                      << "page " << p << " of order starting " << order[0];
                          }),
                  0);
}

TEST_F(PdfPageTest, DescentsThroughAWideNodeInPageOrderVisitEachKidAFewTimes)
{
    // A first kid whose Count understates its pages keeps the page index
    // from being used: each page is found by a descent, which must not
    // walk all the kids before it each time.
    constexpr uint32_t kPages = 400;
    std::map<uint32_t, std::string> o = {
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {3, "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R] /Count 0 >>"},
        {4, "<< /Type /Page /Parent 3 0 R >>"},
    };
    std::string kids = "3 0 R ";
    for (uint32_t i = 0; i < kPages; i++) {
        o[10 + i] =
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(i + 1) + " 50] >>";
        kids += std::to_string(10 + i) + " 0 R ";
    }
    o[2] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(kPages) + " >>";
    EXPECT_EQ(withDoc(pdfFile(o),
                      [&](PdfDoc *doc) {
                          for (uint32_t p = 1; p <= kPages; p++) {
                              std::string got = lookedUp(doc, p);
                              ASSERT_EQ(got.substr(0, got.find(' ')), "w" + std::to_string(p));
                          }
                          EXPECT_EQ(doc->pageIndex, nullptr);
                          EXPECT_LE(doc->findSteps, 3u * kPages);
                      }),
              0);
}

TEST_F(PdfPageTest, HostileTreesEndWithAnError)
{
    EXPECT_EQ(withDoc(readPdfFixture("pages/kids-cycle.pdf"),
                      [&](PdfDoc *doc) {
                          PdfPageAttrs attrs{};
                          doc->pageAttrs = &attrs;
                          PdfObj *page = nullptr;
                          EXPECT_EQ(Pdf_Page_lookup(doc, 1, &page), Res_pdfPageNode)
                              << "a Kids cycle";
                          EXPECT_EQ(Pdf_Page_lookup(doc, 2, &page), Res_pdfPageNode)
                              << "a Kids cycle, page 2";
                          Pdf_Res_popAll(doc);
                          doc->pageAttrs = nullptr;
                      }),
              0);
    // A chain of Pages nodes deeper than the descent follows is refused as
    // too deep, not as damaged; one as deep as it follows is read.
    for (uint32_t levels : {uint32_t(PdfPage_maxDepth), uint32_t(PdfPage_maxDepth) + 1, 2000u}) {
        std::map<uint32_t, std::string> objects{{1, "<< /Type /Catalog /Pages 2 0 R >>"}};
        for (uint32_t i = 0; i < levels; i++)
            objects[2 + i] = "<< /Type /Pages /Kids [" + std::to_string(3 + i) + " 0 R] /Count 1" +
                             (i ? " /Parent " + std::to_string(1 + i) + " 0 R" : "") + " >>";
        objects[2 + levels] = "<< /Type /Page /Parent " + std::to_string(1 + levels) +
                              " 0 R /MediaBox [0 0 50 50] >>";
        EXPECT_EQ(withDoc(pdfFile(objects),
                          [&](PdfDoc *doc) {
                              PdfPageAttrs attrs{};
                              doc->pageAttrs = &attrs;
                              PdfObj *page = nullptr;
                              EXPECT_EQ(Pdf_Page_lookup(doc, 1, &page),
                                        levels <= PdfPage_maxDepth ? Res_ok : Res_pdfPageTreeDeep)
                                  << levels << " levels";
                              Pdf_Res_popAll(doc);
                              doc->pageAttrs = nullptr;
                          }),
                  0);
    }
    EXPECT_EQ(withDoc(readPdfFixture("pages/parent-cycle.pdf"),
                      [&](PdfDoc *doc) {
                          uint32_t index = 0;
                          EXPECT_EQ(Pdf_Page_indexOf(doc, object(doc, 3), &index), Res_pdfPageNode)
                              << "a Parent cycle";
                      }),
              0);
}

// Pages before a page are counted from its elder siblings' Counts: Counts
// whose sum passes the 32-bit range make a damaged tree, never a number
// wrapped round to a page near the start.
TEST_F(PdfPageTest, CountsPastTheNumberRangeAreADamagedTree)
{
    struct {
        const char *counts; // the three elder siblings' Counts
        int result;
        uint32_t index;
    } cases[] = {
        {"1 2 3", 0, 7},
        {"2147483647 2147483647 0", 0, 4294967295u}, // the last number there is
        {"2147483647 2147483647 1", Res_pdfPageNode, 0},
        {"2147483647 2147483647 2147483647", Res_pdfPageNode, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.counts);
        unsigned a = 0, b = 0, d = 0;
        ASSERT_EQ(sscanf(c.counts, "%u %u %u", &a, &b, &d), 3);
        std::map<uint32_t, std::string> o = {
            {1, "<< /Type /Catalog /Pages 2 0 R >>"},
            {2, "<< /Type /Pages /Kids [4 0 R 5 0 R 6 0 R 3 0 R] /Count 1 >>"},
            {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>"},
            {4, "<< /Type /Pages /Kids [] /Count " + std::to_string(a) + " >>"},
            {5, "<< /Type /Pages /Kids [] /Count " + std::to_string(b) + " >>"},
            {6, "<< /Type /Pages /Kids [] /Count " + std::to_string(d) + " >>"},
        };
        EXPECT_EQ(withDoc(pdfFile(o),
                          [&](PdfDoc *doc) {
                              uint32_t index = 99;
                              EXPECT_EQ(Pdf_Page_indexOf(doc, object(doc, 3), &index), c.result);
                              EXPECT_EQ(index, c.index);
                          }),
                  0);
    }
}

// The page number of a page among many kids: asked again and again (the
// links of a contents page), it is the same number each time, as the walk
// of the kids before it gives it, with subtrees counted by their Counts, a
// page met twice numbered by its first place, and the pages behind a kid
// that cannot be read refused.
TEST_F(PdfPageTest, PageNumbersAmongManyKidsStayWhatTheWalkGives)
{
    // Kids of node 2, in order: pages 100.. by default; place 3 a subtree
    // of 5 pages (object 10), place 7 a node whose Count is -3 (counts 1),
    // place 30 page 100 again, place 40 a reference to no object (counts
    // 1), place 50 an object that cannot be parsed.
    const uint32_t kidCount = 60;
    std::map<uint32_t, std::string> o = {
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {10, "<< /Type /Pages /Parent 2 0 R /Kids [] /Count 5 >>"},
        {11, "<< /Type /Pages /Parent 2 0 R /Kids [] /Count -3 >>"},
        {12, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10"},
    };
    std::string kids;
    std::map<uint32_t, uint32_t> want; // page object -> number (0: refused)
    uint32_t number = 1;
    bool cut = false;
    for (uint32_t place = 0; place < kidCount; place++) {
        uint32_t object = 100 + place, pages = 1;
        if (place == 3)
            object = 10, pages = 5;
        else if (place == 7)
            object = 11;
        else if (place == 30)
            object = 100;
        else if (place == 40)
            object = 999;
        else if (place == 50)
            object = 12, cut = true;
        kids += std::to_string(object) + " 0 R ";
        if (object >= 100 && object != 999) {
            o[object] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>";
            if (!want.count(object))
                want[object] = cut ? 0 : number;
        }
        number += pages;
    }
    o[2] = "<< /Type /Pages /Kids [" + kids + "] /Count 99 >>";
    EXPECT_EQ(withDoc(pdfFile(o),
                      [&](PdfDoc *doc) {
                          for (int round = 0; round < 3; round++) {
                              for (const auto &[page, n] : want) {
                                  SCOPED_TRACE("object " + std::to_string(page) + " round " +
                                               std::to_string(round));
                                  for (int again = 0; again < 2; again++) {
                                      uint32_t index = 7;
                                      EXPECT_EQ(Pdf_Page_indexOf(doc, object(doc, page), &index),
                                                n ? Res_ok : Res_pdfPageNode);
                                      EXPECT_EQ(index, n);
                                  }
                              }
                          }
                      }),
              0);
}

// Asked again about pages of one large Pages node, the page number no
// longer reads the kids before the page: after the cache is emptied, the
// number of the last of 400 pages parses a handful of objects, not the 399
// pages before it.
TEST_F(PdfPageTest, APageNumberAmongManyKidsDoesNotReadTheKidsAgain)
{
    const uint32_t pages = 400;
    std::map<uint32_t, std::string> o = {{1, "<< /Type /Catalog /Pages 2 0 R >>"}};
    std::string kids;
    for (uint32_t p = 0; p < pages; p++) {
        kids += std::to_string(3 + p) + " 0 R ";
        o[3 + p] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>";
    }
    o[2] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
    EXPECT_EQ(withDoc(pdfFile(o),
                      [&](PdfDoc *doc) {
                          uint32_t index = 0;
                          for (uint32_t page : {pages, 1u}) {
                              ASSERT_EQ(Pdf_Page_indexOf(doc, object(doc, 2 + page), &index), 0);
                              EXPECT_EQ(index, page);
                          }
                          Pdf_Doc_flushCache(doc, nullptr, 1);
                          PdfObj *last = object(doc, 2 + pages);
                          uint32_t parsedBefore = doc->cachedCount;
                          ASSERT_EQ(Pdf_Page_indexOf(doc, last, &index), 0);
                          EXPECT_EQ(index, pages);
                          EXPECT_LT(doc->cachedCount - parsedBefore, 5u);
                      }),
              0);
}

// Page numbers from the Parent chain, asked in any order: a Pages node's
// Count stands for its pages, a page listed twice has the number of its
// first place, a kid naming no object counts as one page, and a kid before
// the page that cannot be read makes a damaged tree, however often the
// Kids are asked about.
TEST_F(PdfPageTest, PageNumbersFollowTheFirstPlaceOfEachKid)
{
    struct {
        const char *what;
        std::string kids;
        std::vector<std::pair<uint32_t, int64_t>> asked; // object, number (-error)
    } cases[] = {
        {"nested and repeated",
         "7 0 R 3 0 R 8 0 R 3 0 R",
         {{8, 4}, {3, 3}, {5, 2}, {4, 1}, {8, 4}}},
        // A kid naming no object is a null kid, one page.
        {"a missing kid first", "10 0 R 3 0 R 8 0 R", {{3, 2}, {8, 3}, {3, 2}}},
        {"a missing kid between", "3 0 R 10 0 R 8 0 R", {{8, 3}, {3, 1}}},
        {"a broken kid first",
         "9 0 R 3 0 R 8 0 R",
         {{3, -Res_pdfPageNode}, {8, -Res_pdfPageNode}, {3, -Res_pdfPageNode}}},
        {"a broken kid between", "3 0 R 9 0 R 8 0 R", {{8, -Res_pdfPageNode}, {3, 1}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::map<uint32_t, std::string> o = {
            {1, "<< /Type /Catalog /Pages 2 0 R >>"},
            {2, "<< /Type /Pages /Kids [" + c.kids + "] /Count 5 >>"},
            {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>"},
            {4, "<< /Type /Page /Parent 7 0 R /MediaBox [0 0 10 10] >>"},
            {5, "<< /Type /Page /Parent 7 0 R /MediaBox [0 0 10 10] >>"},
            {7, "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 5 0 R] /Count 2 >>"},
            {8, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>"},
            {9, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] ]"},
        };
        EXPECT_EQ(withDoc(pdfFile(o),
                          [&](PdfDoc *doc) {
                              for (const auto &[number, want] : c.asked) {
                                  uint32_t index = 99;
                                  int err = Pdf_Page_indexOf(doc, object(doc, number), &index);
                                  EXPECT_EQ(err ? -int64_t(err) : int64_t(index), want) << number;
                              }
                          }),
                  0);
    }
}

TEST_F(PdfPageTest, RotatedPagesMapTheCropBoxToTheTopLeft)
{
    // The box's corner that shows at the top left goes to device (0, 0).
    struct Case {
        int32_t rotate;
        float x, y; // user point expected at (0, 0)
    };
    const Case cases[] = {{0, 10, 80},    {90, 10, 20},   {180, 110, 20},
                          {270, 110, 80}, {-90, 110, 80}, {45, 10, 80}};
    for (const Case &c : cases) {
        PdfPageAttrs a{};
        const float crop[4] = {10, 20, 110, 80};
        Pdf_Box_copy(a.cropBox, crop);
        a.rotate = c.rotate;
        float m[6];
        Pdf_Page_matrix(&a, m);
        EXPECT_NEAR(m[0] * c.x + m[2] * c.y + m[4], 0, 0.5) << c.rotate;
        EXPECT_NEAR(m[1] * c.x + m[3] * c.y + m[5], 0, 0.5) << c.rotate;
    }
}

// Boxes may name any two opposite corners, and the crop box shows only
// what lies on the media.
TEST_F(PdfPageTest, BoxesAreOrderedAndTheCropBoxKeptOnTheMedia)
{
    struct Case {
        float box[4], within[4], want[4];
        const char *why;
    } cases[] = {
        {{651, 831, 39, 39}, {0, 0, 1000, 1000}, {39, 39, 651, 831}, "reversed corners"},
        {{39, 831, 651, 39}, {0, 0, 1000, 1000}, {39, 39, 651, 831}, "one axis reversed"},
        {{0, 0, 700, 900}, {39, 39, 651, 831}, {39, 39, 651, 831}, "a crop box past the media"},
        {{100, 100, 200, 200}, {39, 39, 651, 831}, {100, 100, 200, 200}, "inside"},
        {{700, 900, 800, 1000}, {39, 39, 651, 831}, {39, 39, 651, 831}, "off the media: the media"},
    };
    for (const Case &c : cases) {
        float box[4];
        Pdf_Box_copy(box, c.box);
        Pdf_Box_normalise(box);
        Pdf_Box_clip(box, c.within);
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(box[i], c.want[i]) << c.why << " " << i;
    }
}

TEST_F(PdfPageTest, TheOperatorTableAcceptsSkipsAndFails)
{
    struct Case {
        std::string content;
        int result;
        const char *why;
    };
    const std::vector<Case> cases = {
        {"", 0, "an empty stream"},
        {repeat("1 ", 100) + "sc", 0, "100 operands"},
        {repeat("1 ", 101) + "sc", Res_pdfOperandsFull, "a 101st operand"},
        {"BT 10 10 m (x) Tj ET", 0, "m inside BT is skipped, and so is Tj"},
        {"0 0 m 1 0 0 scn 1 1 l f", 0, "scn in a path is skipped"},
        {"0 0 m 1 0 0 sc 1 1 l f", 0, "sc in a path is accepted"},
        {"[] 0 d", 0, "d with two operands"},
        {"1 d", Res_pdfOperandsEmpty, "d with one operand"},
        {"[] 0 1 d", Res_pdfOperandsLeft, "d with three operands"},
        {"/Perceptual ri 0 0 m 5 5 l S", 0, "ri with a name"},
        {"1 ri", Res_pdfNotName, "ri with a number"},
        {"ri", Res_pdfOperandsEmpty, "ri without an operand"},
        {"/A /B ri", Res_pdfOperandsLeft, "ri with two operands"},
        {"BX 1 2 add EX 0 0 10 10 re f", 0, "a calculator word is skipped"},
        {"BX foo EX", Res_pdfBadKeyword, "an unknown keyword ends the stream"},
        {"0 0 10 10 re W n Q", Res_pdfNoSavedState, "W n then Q without q"},
        {"q 0 0 10 10 re W n Q", 0, "a clip closed by Q"},
        {"0 0 10 10 re W n 0 0 5 5 re f", 0, "a clip without q"},
        {"Q", Res_pdfNoSavedState, "Q on the bottom level"},
        {"-1 J 0 0 m 5 5 l S", 0, "a negative cap is kept"},
        {"3 J", Res_pdfBadLineCap, "cap 3"},
        {"3 j", Res_pdfBadLineJoin, "join 3"},
        {"(x) w", Res_pdfNotNumber, "a width that is no number"},
        {"1 0 0 1 0 0 cm 0 g 0 0 m 10 0 l 10 10 l h b*", 0, "identity cm, close and paint"},
        {"0.7071 0.7071 -0.7071 0.7071 0 0 cm 0 0 10 10 re f", 0, "re under rotation"},
        {"/GS0 gs", 0, "a missing ExtGState"},
        {"0 0 m 10 10 20 20 30 30 c 1 1 2 2 v 3 3 4 4 y h S", 0, "curves"},
        {"l", 0, "a misplaced l is skipped"},
        {"BI /W 1 /H 1 /BPC 8 /CS /G ID \x01 EI 0 g", 0, "an inline image is stepped over"},
        {repeat("q ", 10000) + "0 0 1 1 re f " + repeat("Q ", 10000), 0, "10,000 nested q"},
    };
    std::string file = pdfFile(pdfObjects({}));
    EXPECT_EQ(withDoc(file,
                      [&](PdfDoc *doc) {
                          for (const Case &c : cases) {
                              EXPECT_EQ(runContent(doc, c.content), c.result) << c.why;
                          }
                      }),
              0);
}

TEST_F(PdfPageTest, AStopAskedOfTheTaskEndsTheContentWith48)
{
    // The first operator is followed by the stop test; one that failed
    // keeps its own error.
    struct Case {
        std::string content;
        int result;
    };
    const Case cases[] = {
        {"0 0 10 10 re f", Res_stopRequested},
        {"3 J 0 0 10 10 re f", Res_pdfBadLineCap},
        {"", Res_ok},
    };
    std::string file = pdfFile(pdfObjects({}));
    EXPECT_EQ(withDoc(file,
                      [&](PdfDoc *doc) {
                          for (const Case &c : cases) {
                              ASSERT_EQ(Task_requestStop(Task_current(ctx())), 0);
                              EXPECT_EQ(runContent(doc, c.content), c.result) << c.content;
                              ASSERT_EQ(Task_clearStop(ctx()), 0);
                          }
                      }),
              0);
}

// A content run whose resources could not be pushed leaves the caller's
// scope in place, also when that scope holds the same dictionary (a form
// that shares its page's resources); a run that pushed takes its own off.
TEST_F(PdfPageTest, AContentRunTakesOffOnlyTheResourceScopeItPushed)
{
    std::string file = pdfFile(pdfObjects({{3, "<< /Font << >> >>"}}));
    EXPECT_EQ(withDoc(file,
                      [&](PdfDoc *doc) {
                          PdfPageAttrs attrs{};
                          doc->pageAttrs = &attrs;
                          PdfObj *resources = object(doc, 3);
                          ASSERT_EQ(Pdf_Res_push(doc, resources), 0);
                          PdfResScope *page = attrs.resources;
                          ByteStream *s = nullptr;
                          PdfLexer *lx = nullptr;
                          PdfInterp *in = nullptr;
                          static const uint8_t empty[1] = {0};
                          ASSERT_EQ(Pdf_Stream_openMemory(empty, 0, &s), 0);
                          ASSERT_EQ(Pdf_Lex_create(&lx, s), 0);
                          ASSERT_EQ(Pdf_Interp_create(doc, nullptr, &in), 0);
                          EXPECT_EQ(Pdf_Interp_runContent(doc, in, lx, nullptr, nullptr, resources),
                                    Res_ok);
                          EXPECT_EQ(attrs.resources, page) << "the run's own scope came off";
                          Mem_failAfter(1); // the push's allocation
                          EXPECT_EQ(Pdf_Interp_runContent(doc, in, lx, nullptr, nullptr, resources),
                                    Res_noMemory);
                          Mem_failAfter(0);
                          EXPECT_EQ(attrs.resources, page) << "the page's scope stays";
                          Pdf_Interp_destroy(doc, in);
                          Pdf_Lex_destroy(lx);
                          (void)ByteStream_close(s);
                          Pdf_Res_popAll(doc);
                          doc->pageAttrs = nullptr;
                      }),
              0);
}
// A resource name is looked up from the innermost scope outward: a form's
// own dictionary hides its page's entry of the same name, a name only the
// page defines is still found, and a name nobody defines is no error. A
// null dictionary adds no scope.
TEST_F(PdfPageTest, ANameResolvesInTheInnermostScopeThatDefinesIt)
{
    std::string file = pdfFile(pdfObjects(
        {{3, "<< /Font << /F1 1 /F2 2 >> >>"}, {4, "<< /Font << /F1 10 >> /XObject << >> >>"}}));
    EXPECT_EQ(withDoc(file,
                      [&](PdfDoc *doc) {
                          PdfPageAttrs attrs{};
                          doc->pageAttrs = &attrs;
                          auto lookup = [&](const char *category, const char *name) {
                              PdfObj *found = reinterpret_cast<PdfObj *>(1);
                              int32_t value = -1;
                              EXPECT_EQ(Pdf_Res_lookup(doc, category, name, &found), 0) << name;
                              if (found) {
                                  EXPECT_EQ(Pdf_Obj_getInt(doc, found, &value), 0) << name;
                              }
                              return value;
                          };
                          EXPECT_EQ(lookup("Font", "F1"), -1) << "no scope: nothing";
                          ASSERT_EQ(Pdf_Res_push(doc, object(doc, 3)), 0);
                          ASSERT_EQ(Pdf_Res_push(doc, nullptr), 0);
                          ASSERT_EQ(Pdf_Res_push(doc, object(doc, 4)), 0);
                          EXPECT_EQ(lookup("Font", "F1"), 10) << "the inner entry wins";
                          EXPECT_EQ(lookup("Font", "F2"), 2) << "only the outer one has it";
                          EXPECT_EQ(lookup("Font", "F3"), -1) << "in neither";
                          EXPECT_EQ(lookup("XObject", "F1"), -1) << "a category of its own";
                          EXPECT_EQ(lookup("ColorSpace", "F1"), -1) << "a category nobody has";
                          Pdf_Res_pop(doc);
                          EXPECT_EQ(lookup("Font", "F1"), 1) << "the null push added no scope";
                          Pdf_Res_pop(doc);
                          EXPECT_EQ(attrs.resources, nullptr);
                          Pdf_Res_pop(doc); // nothing to take off
                          EXPECT_EQ(lookup("Font", "F1"), -1);
                          doc->pageAttrs = nullptr;
                      }),
              0);
}

// A scope that has made many lookups finds names in a large category
// dictionary through an index of its own: it finds what the dictionary
// itself finds (the first of a repeated name, nothing for a name it lacks,
// the inner scope's entry before the outer one's), also after entries are
// added to the dictionary.
TEST_F(PdfPageTest, ManyLookupsInALargeDictionaryFindWhatTheDictionaryHolds)
{
    std::string names;
    for (int i = 0; i < 40; i++)
        names += " /N" + std::to_string(i) + " " + std::to_string(i);
    names += " /N7 700 /A 1000 /N 2000";
    std::string file = pdfFile(pdfObjects(
        {{3, "<< /XObject << " + names + " >> >>"}, {4, "<< /XObject << /N3 3000 >> >>"}}));
    EXPECT_EQ(withDoc(file,
                      [&](PdfDoc *doc) {
                          PdfPageAttrs attrs{};
                          doc->pageAttrs = &attrs;
                          PdfObj *outer = nullptr;
                          ASSERT_EQ(Pdf_Obj_dictGet(doc, "XObject", object(doc, 3), &outer), 0);
                          ASSERT_TRUE(outer);
                          auto value = [&](PdfObj *found) {
                              int32_t v = -1;
                              if (found) {
                                  EXPECT_EQ(Pdf_Obj_getInt(doc, found, &v), 0);
                              }
                              return v;
                          };
                          // The dictionary's own answer, the outer scope
                          // alone: what an index must agree with.
                          auto own = [&](const std::string &name) {
                              PdfObj *found = nullptr;
                              EXPECT_EQ(Pdf_Obj_dictGet(doc, name.c_str(), outer, &found), 0);
                              return name == "N3" ? 3000 : value(found);
                          };
                          auto lookup = [&](const std::string &name) {
                              PdfObj *found = nullptr;
                              EXPECT_EQ(Pdf_Res_lookup(doc, "XObject", name.c_str(), &found), 0);
                              return value(found);
                          };
                          ASSERT_EQ(Pdf_Res_push(doc, object(doc, 3)), 0);
                          ASSERT_EQ(Pdf_Res_push(doc, object(doc, 4)), 0);
                          std::vector<std::string> asked = {"N7",  "N",    "A", "",  "N0", "N39",
                                                            "N40", "N399", "M", "Z", "N3"};
                          for (int i = 0; i < 45; i++)
                              asked.push_back("N" + std::to_string(i));
                          for (int round = 0; round < 3; round++)
                              for (const std::string &name : asked)
                                  EXPECT_EQ(lookup(name), own(name)) << name << " " << round;
                          EXPECT_EQ(lookup("N7"), 7) << "the first of a repeated name";
                          EXPECT_EQ(lookup("N3"), 3000) << "the inner scope first";
                          // Entries added later are found, the table grown
                          // (and moved) or not.
                          for (int i = 0; i < 40; i++) {
                              std::string key = "M" + std::to_string(i);
                              ASSERT_EQ(Pdf_Dict_addInt(doc, outer, key.c_str(), 5000 + i, 0), 0);
                              EXPECT_EQ(lookup(key), 5000 + i) << key;
                              EXPECT_EQ(lookup("N7"), 7);
                          }
                          Pdf_Res_popAll(doc);
                          doc->pageAttrs = nullptr;
                      }),
              0);
}

// A form drawn many times over a large dictionary of its own opens a new
// scope at every drawing: the names sorted for that dictionary serve the
// drawings after the one that sorted them, and each drawing still finds
// what the dictionaries hold (its own entry before the page's, the first
// of a repeated name, entries added between drawings, the page's names
// through the page's scope), also when a drawing's own small dictionary
// sits inside it. The form's resource dictionary itself, of many entries,
// is searched for its categories the same way.
TEST_F(PdfPageTest, AFormDrawnManyTimesFindsWhatItsLargeDictionaryHolds)
{
    std::string page, form;
    for (int i = 0; i < 40; i++) {
        page += " /P" + std::to_string(i) + " " + std::to_string(i);
        form += " /M" + std::to_string(i) + " " + std::to_string(100 + i);
    }
    // The form's resource dictionary has many entries of its own besides
    // its fonts, and a second Font entry that the first hides.
    std::string junk;
    for (int i = 0; i < 40; i++)
        junk += " /J" + std::to_string(i) + " " + std::to_string(i);
    std::string file = pdfFile(
        pdfObjects({{3, "<< /Font << " + page + " /M1 1000 >> >>"},
                    {4, "<< " + junk + " /Font << " + form + " /M5 999 >> /Font << /Q 9 >> >>"},
                    {5, "<< /Font << /M3 3000 >> >>"}}));
    EXPECT_EQ(
        withDoc(file,
                [&](PdfDoc *doc) {
                    PdfPageAttrs attrs{};
                    doc->pageAttrs = &attrs;
                    PdfObj *fonts = nullptr;
                    ASSERT_EQ(Pdf_Obj_dictGet(doc, "Font", object(doc, 4), &fonts), 0);
                    ASSERT_TRUE(fonts);
                    auto lookup = [&](const std::string &name) {
                        PdfObj *found = nullptr;
                        int32_t v = -1;
                        EXPECT_EQ(Pdf_Res_lookup(doc, "Font", name.c_str(), &found), 0);
                        if (found) {
                            EXPECT_EQ(Pdf_Obj_getInt(doc, found, &v), 0);
                        }
                        return v;
                    };
                    ASSERT_EQ(Pdf_Res_push(doc, object(doc, 3)), 0);
                    for (int drawing = 0; drawing < 60; drawing++) {
                        SCOPED_TRACE(drawing);
                        ASSERT_EQ(Pdf_Res_push(doc, object(doc, 4)), 0);
                        EXPECT_EQ(lookup("M5"), 105) << "the first of a repeated name";
                        EXPECT_EQ(lookup("M1"), 101) << "the form's own before the page's";
                        EXPECT_EQ(lookup("M" + std::to_string(drawing % 40)), 100 + drawing % 40);
                        EXPECT_EQ(lookup("P" + std::to_string(drawing % 40)), drawing % 40);
                        EXPECT_EQ(lookup("Q"), -1);
                        if (drawing % 10 == 9) {
                            ASSERT_EQ(Pdf_Res_push(doc, object(doc, 5)), 0);
                            EXPECT_EQ(lookup("M3"), 3000);
                            EXPECT_EQ(lookup("M4"), 104);
                            Pdf_Res_pop(doc);
                        }
                        // An entry the drawing adds is found at once,
                        // and by the drawings after it.
                        std::string added = "N" + std::to_string(drawing);
                        ASSERT_EQ(Pdf_Dict_addInt(doc, fonts, added.c_str(), 5000 + drawing, 0), 0);
                        EXPECT_EQ(lookup(added), 5000 + drawing);
                        EXPECT_EQ(lookup("N0"), 5000);
                        Pdf_Res_pop(doc);
                    }
                    EXPECT_EQ(lookup("M1"), 1000) << "the page's own once the form is done";
                    EXPECT_EQ(lookup("M2"), -1);
                    Pdf_Res_popAll(doc);
                    doc->pageAttrs = nullptr;
                }),
        0);
}

TEST_F(PdfPageTest, PagesAreFoundByCountAndNamedByNumber)
{
    std::string file = pdfFile({
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 3 >>"},
        {3, "<< /Type /Page /Parent 2 0 R >>"},
        {6, "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 5 0 R] /Count 2 /Rotate 90 >>"},
        {4, "<< /Type /Page /Parent 6 0 R >>"},
        {5, "<< /Type /Page /Parent 6 0 R >>"},
    });
    EXPECT_EQ(withDoc(file,
                      [&](PdfDoc *doc) {
                          PdfPageAttrs attrs{};
                          doc->pageAttrs = &attrs;
                          struct {
                              int64_t remaining;
                              uint32_t page; // 0: none
                              int64_t left;
                          } cases[] = {{1, 3, 0}, {2, 4, 0}, {3, 5, 0}, {5, 0, 2}};
                          for (const auto &c : cases) {
                              int64_t remaining = c.remaining;
                              PdfObj *out = nullptr;
                              ASSERT_EQ(Pdf_Page_find(doc, &remaining, object(doc, 2), &out, 0), 0);
                              EXPECT_EQ(out, c.page ? object(doc, c.page) : nullptr) << c.remaining;
                              EXPECT_EQ(remaining, c.left) << c.remaining;
                          }
                          Pdf_Res_popAll(doc);
                          doc->pageAttrs = nullptr;
                          struct {
                              uint32_t object;
                              const char *name;
                          } names[] = {{3, "page-1"}, {4, "page-2"}, {5, "page-3"}, {1, nullptr}};
                          for (const auto &n : names) {
                              char16_t *name = Pdf_Page_anchorName(doc, object(doc, n.object));
                              if (!n.name) {
                                  EXPECT_EQ(name, nullptr);
                                  continue;
                              }
                              ASSERT_NE(name, nullptr);
                              EXPECT_EQ(std::u16string(name),
                                        std::u16string(n.name, n.name + strlen(n.name)));
                              Mem_free(name);
                          }
                          EXPECT_EQ(Pdf_Page_anchorName(doc, nullptr), nullptr);
                      }),
              0);
}

TEST_F(PdfPageTest, DestinationPointsTurnAsThePageMatrixShowsThem)
{
    // A crop box 100 x 40 at (10, 20); points of page space turned by each
    // Rotate must land where the page matrix puts them (device units, y
    // down from the top edge).
    const int32_t rotations[] = {0, 90, 180, 270, -90, -180, -270, 45};
    const float points[][2] = {{10, 20}, {110, 60}, {35, 50}, {10, 60}};
    for (int32_t r : rotations) {
        PdfPageAttrs attrs{};
        const float crop[4] = {10, 20, 110, 60};
        Pdf_Box_copy(attrs.cropBox, crop);
        attrs.rotate = r;
        float m[6];
        Pdf_Page_matrix(&attrs, m);
        int32_t w = 0, h = 0;
        Pdf_Page_size(&attrs, &w, &h);
        for (const auto &p : points) {
            float x = p[0], y = p[1];
            Pdf_Link_rotatePoint(&attrs, &x, &y);
            double dx = double(m[0]) * p[0] + double(m[2]) * p[1] + m[4];
            double dy = double(m[1]) * p[0] + double(m[3]) * p[1] + m[5];
            const double k = 65536.0 / 72.0;
            EXPECT_NEAR(x * k, dx, 2) << r << " " << p[0] << "," << p[1];
            EXPECT_NEAR((y * k) - h, dy, 2) << r << " " << p[0] << "," << p[1];
        }
    }
    // A box past what device units hold keeps the largest size, turned
    // or not.
    for (int32_t r : {0, 90}) {
        PdfPageAttrs huge{};
        const float box[4] = {0, 0, 3e38f, 100};
        Pdf_Box_copy(huge.cropBox, box);
        huge.rotate = r;
        int32_t w = 0, h = 0;
        Pdf_Page_size(&huge, &w, &h);
        EXPECT_EQ(r ? h : w, INT32_MAX) << r;
        EXPECT_EQ(r ? w : h, 91022) << r;
    }
    PdfPageAttrs turned{};
    const float crop[4] = {0, 0, 100, 40};
    Pdf_Box_copy(turned.cropBox, crop);
    turned.rotate = 90;
    float x = 100, y = 0; // the lower-right corner becomes the lower left
    Pdf_Link_rotatePoint(&turned, &x, &y);
    EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(y, 0.0f);
}

TEST_F(PdfPageTest, ColoursConvertWithClampingAndTruncation)
{
    struct Case {
        uint32_t family, count;
        float c[4];
        uint8_t rgba[4];
    };
    const Case cases[] = {
        {PdfCs_gray, 1, {1.0f}, {255, 255, 255, 255}},
        {PdfCs_gray, 1, {0.999f}, {254, 254, 254, 255}},
        {PdfCs_gray, 1, {1.5f}, {255, 255, 255, 255}},
        {PdfCs_rgb, 3, {-0.5f, 0.5f, 2.0f}, {0, 127, 255, 255}},
        {PdfCs_cmyk, 4, {0.2f, 0.3f, 0.4f, 0.9f}, {0, 0, 0, 255}},
        {PdfCs_cmyk, 4, {0, 0, 0, 0}, {255, 255, 255, 255}},
        {PdfCs_separation, 1, {1.0f}, {0, 0, 0, 255}}, // no tint transform: as much black
        {PdfCs_separation, 1, {0.25f}, {191, 191, 191, 255}},
        {PdfCs_indexed, 1, {1.0f}, {128, 128, 128, 128}}, // no entry read yet
        {PdfCs_pattern, 0, {0}, {128, 128, 128, 128}},
    };
    for (const Case &c : cases) {
        PdfColourSpace cs{};
        cs.family = c.family;
        cs.count = c.count;
        for (int i = 0; i < 4; i++)
            cs.c[i] = c.c[i];
        uint8_t out[4];
        Pdf_Cs_toRgba(&cs, out);
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(out[i], c.rgba[i]) << c.family << " byte " << i;
    }
}

// A damaged exponential tint transform (ends near the float limits, a
// steep exponent) still paints the colour between its ends, in range.
TEST_F(PdfPageTest, SeparationTintsStayBetweenTheirEndsWhateverTheirSize)
{
    struct Case {
        float low, high, exponent, tint;
        uint8_t grey; // R = G = B of the RGB alternate
    };
    const Case cases[] = {
        {-3e38f, 3e38f, 1, 0.5f, 0},      // the middle of the ends: 0
        {-3e38f, 3e38f, 1, 0.0f, 0},      // the low end
        {3e38f, -3e38f, 1, 0.75f, 0},     // a quarter from the high end: below 0
        {0.5f, 0.5f, -200, 0.5f, 127},    // a tint power past the float range, equal ends
        {0.25f, 0.75f, 1, 0.5f, 127},     // an ordinary function
        {-3e38f, -3e38f, 1e30f, 0.5f, 0}, // equal ends far below
    };
    for (const Case &c : cases) {
        PdfColourSpace cs{};
        cs.family = PdfCs_separation;
        cs.baseFamily = PdfCs_rgb;
        cs.count = 1;
        cs.baseCount = 3;
        cs.tintKind = 2;
        cs.tintN = c.exponent;
        for (int i = 0; i < 3; i++) {
            cs.tintLow[i] = c.low;
            cs.tintHigh[i] = c.high;
        }
        cs.c[0] = c.tint;
        uint8_t out[4];
        Pdf_Cs_toRgba(&cs, out);
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(out[i], c.grey) << c.low << ".." << c.high << " ^" << c.exponent << " at "
                                      << c.tint << " byte " << i;
        EXPECT_EQ(out[3], 255);
    }
}

TEST_F(PdfPageTest, ColourSpacesParseAndSelfNamingAlternatesFail)
{
    std::string file = pdfFile(pdfObjects({
        {3, "[/Separation /Spot 3 0 R 0]"},
        {4, "[/Indexed /DeviceRGB 255 <00>]"},
        {5, "<< /N 4 /Length 0 >>\nstream\n\nendstream"},
        {6, "[/ICCBased 5 0 R]"},
        {7, "[/Pattern 6 0 R]"},
        {8, "[/Separation /A [/Separation /B [/Separation /C [/Separation /D [/Separation /E "
            "/DeviceRGB 0] 0] 0] 0] 0]"},
        {9, "<< /N 2 /Length 0 >>\nstream\n\nendstream"},
        {10, "[/ICCBased 9 0 R]"},
    }));
    EXPECT_EQ(
        withDoc(file,
                [&](PdfDoc *doc) {
                    PdfColourSpace cs{};
                    EXPECT_EQ(Pdf_Cs_parse(doc, object(doc, 3), &cs), Res_pdfSyntax)
                        << "names itself";
                    EXPECT_EQ(Pdf_Cs_parse(doc, object(doc, 8), &cs), Res_pdfSyntax) << "too deep";
                    ASSERT_EQ(Pdf_Cs_parse(doc, object(doc, 4), &cs), 0);
                    EXPECT_EQ(cs.family, uint32_t(PdfCs_indexed));
                    EXPECT_EQ(cs.baseFamily, uint32_t(PdfCs_rgb));
                    EXPECT_EQ(cs.hival, 255);
                    ASSERT_EQ(Pdf_Cs_parse(doc, object(doc, 6), &cs), 0);
                    EXPECT_EQ(cs.family, uint32_t(PdfCs_cmyk));
                    EXPECT_EQ(cs.count, 4u);
                    ASSERT_EQ(Pdf_Cs_parse(doc, object(doc, 7), &cs), 0);
                    EXPECT_EQ(cs.family, uint32_t(PdfCs_pattern)) << "a Pattern over ICCBased";
                    EXPECT_EQ(cs.baseFamily, uint32_t(PdfCs_cmyk));
                    EXPECT_EQ(Pdf_Cs_parse(doc, object(doc, 10), &cs), Res_pdfSyntax) << "N 2";
                }),
        0);
}

// Colour-space resources shared by the parse and operator tables.
std::map<uint32_t, std::string> colourObjects()
{
    return pdfObjects({
        {3, "<< /ColorSpace << /CalRGB [/CalRGB << /WhitePoint [1 1 1] >>] "
            "/CS0 [/Indexed /DeviceRGB 2 (abcdefghi)] /CS1 [/Indexed /DeviceGray 1 5] "
            "/CS2 [/Indexed /DeviceGray 1 7 0 R] /CS3 [/Indexed /DeviceGray 1] "
            "/P0 [/Pattern /DeviceRGB] /Icc [/ICCBased 5 0 R] "
            "/Sep [/Separation /S [/CalRGB << >>] 0] >> >>"},
        {5, "<< /N 3 /Length 0 >>\nstream\n\nendstream"},
        {6, "<< /N 4 /Alternate /DeviceGray /Length 0 >>\nstream\n\nendstream"},
        {7, "<< /Length 2 >>\nstream\nab\nendstream"},
    });
}

TEST_F(PdfPageTest, ColourSpaceFamiliesNamesAndBases)
{
    struct Case {
        const char *space;
        int err;
        uint32_t family, base, count, baseCount;
    };
    constexpr uint32_t none = PdfCs_none;
    const Case cases[] = {
        {"/DeviceGray", 0, PdfCs_gray, none, 1, 1},
        {"/G", 0, PdfCs_gray, none, 1, 1},
        {"/RGB", 0, PdfCs_rgb, none, 3, 3},
        {"/CalCMYK", 0, PdfCs_cmyk, none, 4, 4},
        {"/Pattern", 0, PdfCs_pattern, none, 0, 0},
        {"/CalRGB", 0, PdfCs_rgb, none, 3, 3},         // a resource name, not a family
        {"/CalGray", Res_pdfSyntax, none, none, 0, 0}, // no resource of that name
        {"/Icc", 0, PdfCs_rgb, none, 3, 3},
        {"/Sep", 0, PdfCs_separation, PdfCs_rgb, 1, 3},
        {"/Nope", Res_pdfSyntax, none, none, 0, 0},
        {"[/G]", 0, PdfCs_gray, none, 1, 1},
        {"[/RGB]", 0, PdfCs_rgb, none, 3, 3},
        {"[/CalGray << >>]", 0, PdfCs_gray, none, 1, 1},
        {"[/CMYK]", 0, PdfCs_cmyk, none, 4, 4},
        {"[/Lab << >>]", 0, PdfCs_lab, none, 3, 3},
        {"[/ICCBased 5 0 R]", 0, PdfCs_rgb, none, 3, 3},
        {"[/ICCBased 6 0 R]", 0, PdfCs_gray, none, 1, 1},
        {"[/Indexed /DeviceRGB 255 (x)]", 0, PdfCs_indexed, PdfCs_rgb, 1, 3},
        {"[/I /CalGray 1 (x)]", 0, PdfCs_indexed, PdfCs_gray, 1, 1},
        {"[/Indexed /Lab 3 (x)]", 0, PdfCs_indexed, PdfCs_lab, 1, 3},
        {"[/Indexed [/CalRGB << >>] 3 (x)]", 0, PdfCs_indexed, PdfCs_rgb, 1, 3},
        {"[/Indexed [/ICCBased 6 0 R] 3 (x)]", 0, PdfCs_indexed, PdfCs_gray, 1, 1},
        {"[/Indexed [/ICCBased 5 0 R] 3 (x)]", 0, PdfCs_indexed, PdfCs_rgb, 1, 3},
        {"[/Indexed /CalRGB 3 (x)]", 0, PdfCs_indexed, PdfCs_rgb, 1, 3},
        {"[/Indexed /Separation 3 (x)]", Res_pdfSyntax, 0, 0, 0, 0},
        {"[/Indexed /CS0 3 (x)]", Res_pdfSyntax, 0, 0, 0, 0}, // an Indexed base
        {"[/Indexed /DeviceRGB]", Res_pdfNoInt, 0, 0, 0, 0},
        {"[/Indexed]", 0, none, none, 0, 0},
        {"[/Pattern]", 0, PdfCs_pattern, none, 0, 0},
        {"[/Pattern /DeviceRGB]", 0, PdfCs_pattern, PdfCs_rgb, 3, 3},
        {"[/Pattern /G]", 0, PdfCs_pattern, PdfCs_gray, 1, 1},
        {"[/Pattern [/CalRGB << >>]]", 0, PdfCs_pattern, PdfCs_rgb, 3, 3},
        {"[/Pattern /CalCMYK]", 0, PdfCs_pattern, PdfCs_cmyk, 4, 4},
        {"[/Pattern [/ICCBased 6 0 R]]", 0, PdfCs_pattern, PdfCs_gray, 1, 1},
        {"[/Pattern /CalGray]", Res_pdfColourModel, 0, 0, 0, 0},
        {"[/Pattern /CS0]", Res_pdfColourModel, 0, 0, 0, 0},
        {"[/Pattern [/Indexed /DeviceRGB 1 (abcdef)]]", Res_pdfColourModel, 0, 0, 0, 0},
        {"[/Pattern [/Lab << >>]]", Res_pdfColourModel, 0, 0, 0, 0},
        {"[/Pattern 5]", Res_pdfColourModel, 0, 0, 0, 0},
        {"[/Separation /Spot /DeviceCMYK 0]", 0, PdfCs_separation, PdfCs_cmyk, 1, 4},
        {"[/Separation /Spot]", Res_pdfSyntax, 0, 0, 0, 0},
        // Alternates written as arrays inside the space's own array.
        {"[/Separation /Spot [/CalRGB << >>] 0]", 0, PdfCs_separation, PdfCs_rgb, 1, 3},
        {"[/Separation /Spot [/ICCBased 6 0 R] 0]", 0, PdfCs_separation, PdfCs_gray, 1, 1},
        {"[/Separation /Spot [/Indexed /DeviceRGB 1 (abcdef)] 0]", 0, PdfCs_separation,
         PdfCs_indexed, 1, 3},
        {"[/DeviceN [/A /B] /DeviceRGB 0]", 0, PdfCs_rgb, none, 3, 3},
        {"[/DeviceN [/A /B] [/ICCBased 5 0 R] 0]", 0, PdfCs_rgb, none, 3, 3},
        {"[/DeviceN [/A] [/Separation /B [/Lab << >>] 0] 0]", 0, PdfCs_separation, PdfCs_lab, 1, 3},
        {"[/Foo]", Res_pdfSyntax, 0, 0, 0, 0},
        {"[5]", Res_pdfNotName, 0, 0, 0, 0},
        {"5", Res_pdfSyntax, 0, 0, 0, 0},
        {"(DeviceRGB)", Res_pdfSyntax, 0, 0, 0, 0},
    };
    std::map<uint32_t, std::string> objects = colourObjects();
    uint32_t first = 20;
    for (const Case &c : cases)
        objects[first++] = c.space;
    std::string file = pdfFile(objects);
    EXPECT_EQ(withDoc(file,
                      [&](PdfDoc *doc) {
                          PdfPageAttrs attrs{};
                          doc->pageAttrs = &attrs; // the resource scopes live here
                          ASSERT_EQ(Pdf_Res_push(doc, object(doc, 3)), 0);
                          uint32_t n = 20;
                          for (const Case &c : cases) {
                              PdfColourSpace cs{};
                              int err = Pdf_Cs_parse(doc, object(doc, n++), &cs);
                              EXPECT_EQ(err, c.err) << c.space;
                              if (err || c.err)
                                  continue;
                              EXPECT_EQ(cs.family, c.family) << c.space;
                              EXPECT_EQ(cs.baseFamily, c.base) << c.space;
                              EXPECT_EQ(cs.count, c.count) << c.space;
                              EXPECT_EQ(cs.baseCount, c.baseCount) << c.space;
                              for (float v : cs.c)
                                  EXPECT_EQ(v, 0.0f) << c.space;
                          }
                          // Indexed keeps its hival and its lookup.
                          PdfColourSpace cs{};
                          ASSERT_EQ(Pdf_Cs_fromName(doc, "CS0", &cs), 0);
                          EXPECT_EQ(cs.hival, 2);
                          ASSERT_NE(cs.lookup, nullptr);
                          EXPECT_EQ(cs.lookup->type, uint32_t(PdfObj_string));
                          EXPECT_EQ(cs.lookup->value.str->length, 9u);
                          ASSERT_EQ(Pdf_Cs_fromName(doc, "CS2", &cs), 0);
                          ASSERT_NE(cs.lookup, nullptr);
                          EXPECT_EQ(cs.lookup->type, uint32_t(PdfObj_stream));
                          // The ICC route on its own.
                          PdfObj *icc = nullptr;
                          ASSERT_EQ(Pdf_Res_lookup(doc, "ColorSpace", "Icc", &icc), 0);
                          ASSERT_EQ(Pdf_Cs_parseIccBased(doc, icc, &cs), 0);
                          EXPECT_EQ(cs.family, uint32_t(PdfCs_rgb));
                          EXPECT_EQ(cs.lookup, nullptr) << "reset first";
                          Pdf_Res_popAll(doc);
                          EXPECT_EQ(Pdf_Cs_fromName(doc, "CalRGB", &cs), Res_pdfSyntax)
                              << "no resources";
                          doc->pageAttrs = nullptr;
                          EXPECT_EQ(Pdf_Cs_fromName(nullptr, "CS0", &cs), Res_pdfSyntax);
                          EXPECT_EQ(Pdf_Cs_fromName(nullptr, "DeviceCMYK", &cs), 0);
                      }),
              0);
}

TEST_F(PdfPageTest, ComponentsAreSetFromValuesAndOperands)
{
    PdfColourSpace cs{};
    ASSERT_EQ(Pdf_Cs_fromName(nullptr, "DeviceRGB", &cs), 0);
    const float v[9] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f};
    Pdf_Cs_setComponents(&cs, 9, v);
    EXPECT_EQ(cs.c[2], 0.3f);
    EXPECT_EQ(cs.c[3], 0.0f) << "only as many as the space has";
    Pdf_Cs_setComponents(&cs, 1, v + 4);
    EXPECT_EQ(cs.c[0], 0.5f);
    EXPECT_EQ(cs.c[1], 0.2f);
    cs.count = 12; // a damaged record never writes past the eight slots
    Pdf_Cs_setComponents(&cs, 9, v);
    EXPECT_EQ(cs.c[7], 0.8f);
    EXPECT_EQ(cs.lookupType, uint32_t(PdfObj_null));
}

TEST_F(PdfPageTest, ColourOperatorsCheckTheirOperandsAgainstTheSpace)
{
    struct Case {
        const char *content;
        int result;
    };
    const Case cases[] = {
        {"/CS0 cs 2 sc 0 0 1 1 re f", 0},
        {"/CS0 cs 0 scn", 0},
        {"/CS0 CS 3 SC", 0},  // past the table: its last entry
        {"/CS0 cs -1 sc", 0}, // below it: its first entry
        {"/CS0 cs 1 1 sc", Res_pdfSyntax},
        {"/CS0 cs sc", Res_pdfSyntax},
        {"/CS0 cs 1.0 sc", 0},
        {"/CS0 cs /N sc", Res_pdfNotNumber},                       // the number getter's own error
        {"[/Indexed /DeviceGray -1 (ab)] cs 0 sc", Res_pdfSyntax}, // a table of no entries
        {"/CS1 cs 0 sc", Res_pdfSyntax},                           // a lookup that is a number
        {"/CS3 cs 0 sc", Res_pdfSyntax},                           // no lookup at all
        {"/CS2 cs 1 scn", 0},                                      // a stream lookup
        {"[/Indexed /DeviceGray 1 (ab)] cs 1 sc 0 0 1 1 re f", 0},
        {"[/Indexed /DeviceGray 1 5] cs 1 sc", Res_pdfSyntax},
        {"/P0 cs 1 0 0 /Pat scn 0 0 1 1 re f", 0},
        {"/Pattern cs /Pat scn", 0},
        {"[/Pattern /CalGray] cs", Res_pdfColourModel},
        {"/DeviceRGB cs 1 0 (x) sc", Res_pdfNotNumber},
        {"/CalRGB cs 1 0 0 sc 1 0 0 1 0 0 1 1 sc", 0},
        {"/CalGray cs", Res_pdfSyntax},
        {"/Icc CS 0.5 0.5 0.5 SC", 0},
    };
    std::string file = pdfFile(colourObjects());
    EXPECT_EQ(withDoc(file,
                      [&](PdfDoc *doc) {
                          for (const Case &c : cases)
                              EXPECT_EQ(runContent(doc, c.content, object(doc, 3)), c.result)
                                  << c.content;
                      }),
              0);
}

// Indexed colours through stream lookups: each colour takes its entry from
// its own space's lookup, and a lookup set one operator after another is
// decoded once, not once a colour.
TEST_F(PdfPageTest, IndexedColoursReadTheirOwnStreamLookupDecodedOnce)
{
    std::map<uint32_t, std::string> objects = colourObjects();
    objects[3] = "<< /ColorSpace << /CS2 [/Indexed /DeviceGray 1 7 0 R] "
                 "/CS4 [/Indexed /DeviceRGB 1 8 0 R] >> >>";
    objects[8] = "<< /Length 6 >>\nstream\n\x10\x20\x30\x40\x50\x60\nendstream";
    std::string file = pdfFile(objects);
    EXPECT_EQ(withDoc(file,
                      [&](PdfDoc *doc) {
                          PdfPageAttrs attrs{};
                          doc->pageAttrs = &attrs; // the resource scopes live here
                          ASSERT_EQ(Pdf_Res_push(doc, object(doc, 3)), 0);
                          PdfColourSpace gray{}, rgb{};
                          ASSERT_EQ(Pdf_Cs_fromName(doc, "CS2", &gray), 0);
                          ASSERT_EQ(Pdf_Cs_fromName(doc, "CS4", &rgb), 0);
                          PdfObj index{PdfObj_int, {}, nullptr};
                          PdfObj *operands[1] = {&index};
                          auto colour = [&](PdfColourSpace *cs, int32_t i) {
                              index.value.i = i;
                              EXPECT_EQ(Pdf_Cs_setColourFromOperands(doc, cs, operands, 1), 0);
                              uint8_t out[4];
                              Pdf_Cs_toRgba(cs, out);
                              return uint32_t(out[0]) << 24 | uint32_t(out[1]) << 16 |
                                     uint32_t(out[2]) << 8 | out[3];
                          };
                          EXPECT_EQ(colour(&gray, 1), 0x626262FFu) << "b of \"ab\"";
                          const uint8_t *decoded = doc->lookupBytes;
                          EXPECT_NE(decoded, nullptr);
                          EXPECT_EQ(colour(&gray, 0), 0x616161FFu) << "a of \"ab\"";
                          EXPECT_EQ(doc->lookupBytes, decoded) << "the same lookup, kept";
                          EXPECT_EQ(colour(&rgb, 1), 0x405060FFu);
                          EXPECT_EQ(colour(&gray, 1), 0x626262FFu);
                          EXPECT_EQ(colour(&rgb, 0), 0x102030FFu);
                          Pdf_Res_popAll(doc);
                          doc->pageAttrs = nullptr;
                      }),
              0);
}

// An index out of the table takes the nearest end of it and one with a
// fraction the nearest index: the colour paints and the content goes on.
TEST_F(PdfPageTest, IndexedColoursOutOfTheTableTakeItsNearestEntry)
{
    std::map<uint32_t, std::string> objects = colourObjects();
    objects[3] = "<< /ColorSpace << /CS4 [/Indexed /DeviceRGB 2 8 0 R] >> >>";
    objects[8] = "<< /Length 9 >>\nstream\n\x10\x20\x30\x40\x50\x60\x70\x80\x90\nendstream";
    std::string file = pdfFile(objects);
    struct Case {
        bool real;
        float value;
        uint32_t rgba;
    };
    const Case cases[] = {
        {false, -17, 0x102030FFu}, {true, -0.4f, 0x102030FFu}, {true, 0.6f, 0x405060FFu},
        {false, 1, 0x405060FFu},   {true, 1.4f, 0x405060FFu},  {true, 1.5f, 0x708090FFu},
        {false, 2, 0x708090FFu},   {true, 2.7f, 0x708090FFu},  {false, 17, 0x708090FFu},
    };
    EXPECT_EQ(withDoc(file,
                      [&](PdfDoc *doc) {
                          PdfPageAttrs attrs{};
                          doc->pageAttrs = &attrs;
                          ASSERT_EQ(Pdf_Res_push(doc, object(doc, 3)), 0);
                          for (const Case &c : cases) {
                              PdfColourSpace rgb{};
                              ASSERT_EQ(Pdf_Cs_fromName(doc, "CS4", &rgb), 0);
                              PdfObj operand{c.real ? PdfObj_real : PdfObj_int, {}, nullptr};
                              if (c.real)
                                  operand.value.f = c.value;
                              else
                                  operand.value.i = int32_t(c.value);
                              PdfObj *operands[1] = {&operand};
                              EXPECT_EQ(Pdf_Cs_setColourFromOperands(doc, &rgb, operands, 1), 0)
                                  << c.value;
                              uint8_t out[4];
                              Pdf_Cs_toRgba(&rgb, out);
                              EXPECT_EQ(uint32_t(out[0]) << 24 | uint32_t(out[1]) << 16 |
                                            uint32_t(out[2]) << 8 | out[3],
                                        c.rgba)
                                  << c.value;
                          }
                          Pdf_Res_popAll(doc);
                          doc->pageAttrs = nullptr;
                      }),
              0);
}

TEST_F(PdfPageTest, AnImageSpaceNameIsReplacedByACopyOfItsResource)
{
    std::map<uint32_t, std::string> objects = colourObjects();
    objects[10] = "/CS0";
    objects[11] = "/DeviceRGB";
    objects[12] = "/Missing";
    objects[13] = "[/CalRGB << >>]";
    std::string file = pdfFile(objects);
    EXPECT_EQ(withDoc(file,
                      [&](PdfDoc *doc) {
                          PdfPageAttrs attrs{};
                          doc->pageAttrs = &attrs; // the resource scopes live here
                          ASSERT_EQ(Pdf_Res_push(doc, object(doc, 3)), 0);
                          auto resolve = [&](uint32_t n, int want) {
                              PdfObj *entry = nullptr;
                              EXPECT_EQ(Pdf_Obj_newCopy(doc, &entry, object(doc, n), 0), 0);
                              EXPECT_EQ(Pdf_Cs_resolveImageSpaceName(doc, entry), want) << n;
                              std::string d = describe(entry);
                              Pdf_Obj_releaseDeep(doc, entry);
                              return d;
                          };
                          EXPECT_EQ(resolve(10, 0), "array [name Indexed, name DeviceRGB, int 2, "
                                                    "string abcdefghi]");
                          EXPECT_EQ(resolve(11, 0), "name DeviceRGB");
                          EXPECT_EQ(resolve(12, Res_pdfSyntax), "name Missing");
                          EXPECT_EQ(resolve(13, 0).substr(0, 18), "array [name CalRGB");
                          Pdf_Res_popAll(doc);
                          doc->pageAttrs = nullptr;
                      }),
              0);
}

} // namespace

namespace {

// Six pages, each drawing one square of its own shade; page 3 clips.
std::string sixPages()
{
    std::map<uint32_t, std::string> o = {
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R 7 0 R 8 0 R] /Count 6 /MediaBox [0 0 "
            "100 100] >>"},
    };
    for (uint32_t i = 0; i < 6; i++) {
        std::string content = repeat("0 0 1 1 re n ", 40) + (i == 2 ? "q 0 0 50 50 re W n " : "") +
                              "0." + std::to_string(i + 1) + " g 10 10 50 50 re f" +
                              (i == 2 ? " Q" : "");
        o[3 + i] = "<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(9 + i) + " 0 R >>";
        o[9 + i] = "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                   "\nendstream";
    }
    return pdfFile(o);
}

// pages pages in one Kids array, each drawing one square.
std::string flatPages(uint32_t pages)
{
    std::string kids;
    for (uint32_t i = 0; i < pages; i++)
        kids += std::to_string(3 + i) + " 0 R ";
    std::map<uint32_t, std::string> o = {
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) +
                " /MediaBox [0 0 100 100] >>"},
    };
    std::string content = "0.5 g 10 10 50 50 re f";
    uint32_t stream = 3 + pages;
    o[stream] =
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream";
    for (uint32_t i = 0; i < pages; i++)
        o[3 + i] = "<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(stream) + " 0 R >>";
    return pdfFile(o);
}

// Opens file with a document model (pages on demand as asked), runs body
// and closes.
void withModel(EngineContext *ctx, const std::string &file, bool onDemand,
               const std::function<void(PdfDoc *, Edr_Doc *)> &body)
{
    Edr_Doc *edoc = nullptr;
    ASSERT_EQ(Edr_Doc_create(ctx, &edoc, nullptr), 0);
    if (onDemand) {
        ASSERT_EQ(Edr_Doc_setFeatureFlags(edoc, Edr_featurePageOnDemand), 0);
        edoc->pageOnDemand = 1;
    }
    VfsHandle *h = nullptr;
    uint32_t accepted = 0;
    ASSERT_EQ(Vfs_openMemory(ctx, reinterpret_cast<const uint8_t *>(file.data()), file.size(), 0,
                             Vfs_modeRead | Vfs_modeSeekable, &h, &accepted),
              0);
    PdfDoc *doc = nullptr;
    ASSERT_EQ(Pdf_openDocument(ctx, &doc, h, edoc, 0), 0);
    body(doc, edoc);
    Pdf_closeDocument(doc, edoc);
    Edr_Doc_release(edoc);
}

// The kinds of the children of root child index: 'd' data, 'c' clip start,
// 'e' clip end, 'l' drawing list, '?' anything else.
std::string pageChildren(Edr_Doc *edoc, uint32_t index, uint32_t *flags = nullptr)
{
    Edr_Node *page = nullptr;
    if (Edr_Doc_nthRootChild(edoc, index, &page) != Res_ok || !page)
        return "none";
    if (flags)
        *flags = page->flags;
    std::string kinds;
    for (Edr_Node *c = Edr_Node_firstChild(page); c; c = Edr_Node_nextSibling(c)) {
        if (Edr_Node_type(c) == Edr_NodeType_drawList) {
            kinds += 'l';
        } else if (Edr_Node_type(c) == Edr_NodeType_data) {
            const Prop *p = static_cast<const Prop *>(Edr_Node_payloadOrNull(c));
            kinds += ClipPath_fromValue(p, nullptr) ? 'c' : ClipPath_isEnd(p) ? 'e' : 'd';
        } else {
            kinds += '?';
        }
    }
    Edr_Node_release(edoc, page);
    return kinds;
}

} // namespace

// A page that paints far more than one drawing list holds: the list is
// flushed before a paint that would take it past 32768 words, so no list
// of the page is longer, and every paint is kept.
TEST_F(PdfPageTest, NoDrawingListGrowsPastItsLimit)
{
    std::string content;
    const uint32_t paints = 9000;
    for (uint32_t i = 0; i < paints; i++)
        content += std::to_string(i % 97) + " " + std::to_string(i / 97) + " 3 3 re f\n";
    std::map<uint32_t, std::string> o = {
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 100 100] >>"},
        {3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>"},
        {4, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                "\nendstream"},
    };
    std::string file = pdfFile(o);
    run([&] {
        withModel(ctx(), file, false, [&](PdfDoc *doc, Edr_Doc *edoc) {
            ASSERT_EQ(Pdf_translateDocument(doc), 0);
            Edr_Node *page = nullptr;
            ASSERT_EQ(Edr_Doc_nthRootChild(edoc, 0, &page), Res_ok);
            ASSERT_NE(page, nullptr);
            uint32_t lists = 0, records = 0;
            for (Edr_Node *c = Edr_Node_firstChild(page); c; c = Edr_Node_nextSibling(c)) {
                if (Edr_Node_type(c) != Edr_NodeType_drawList)
                    continue;
                const Edr_DrawList *list = *static_cast<Edr_DrawList *const *>(Edr_Node_payload(c));
                lists++;
                EXPECT_LE(list->count, 32768u) << "list " << lists;
                // Every record is its header, a spare word and a path.
                const int32_t *w = list->words, *end = list->words + list->count;
                while (w < end) {
                    Path view{};
                    DrawPaint paint{};
                    DrawStyle_readEntry(&w, &view, &paint);
                    records++;
                }
            }
            Edr_Node_release(edoc, page);
            EXPECT_GE(lists, 2u);
            EXPECT_EQ(records, paints);
        });
    });
}

TEST_F(PdfPageTest, AStopEndsTranslationWith48)
{
    std::string file = sixPages();
    run([&] {
        withModel(ctx(), file, false, [&](PdfDoc *doc, Edr_Doc *edoc) {
            Edr_Doc_setStopFlag(edoc);
            EXPECT_EQ(Pdf_translateDocument(doc), Res_stopRequested);
            EXPECT_EQ(doc->currentPage, 1u) << "no page after the stopped one";
        });
    });
}

// The placeholders of a long document come in runs: each page still gets
// one group, marked and styled, whatever run it falls in, and the progress
// counts every page.
TEST_F(PdfPageTest, LongDocumentsGetAPlaceholderForEveryPage)
{
    for (uint32_t pages : {2u, 64u, 65u, 66u, 150u}) {
        SCOPED_TRACE(pages);
        std::string file = flatPages(pages);
        run([&] {
            withModel(ctx(), file, true, [&](PdfDoc *doc, Edr_Doc *edoc) {
                LoadProgress *stats = nullptr;
                ASSERT_EQ(LoadProgress_create(ctx(), &stats), 0);
                Edr_Doc_setLoadStats(edoc, stats); // the document's from here
                ASSERT_EQ(Pdf_translateDocument(doc), 0);
                EXPECT_EQ(pageChildren(edoc, 0), "dddl");
                for (uint32_t i = 1; i < pages; i++) {
                    uint32_t flags = 0;
                    EXPECT_EQ(pageChildren(edoc, i, &flags), "") << i;
                    EXPECT_TRUE(flags & Edr_Node_selectedBit) << i;
                    EXPECT_TRUE(flags & Edr_Node_changedBit) << i;
                }
                EXPECT_EQ(pageChildren(edoc, pages), "none");
                EXPECT_EQ(doc->currentPage, pages);
                int32_t done = 0, total = 0;
                LoadProgress_get(stats, 1, &done, &total);
                EXPECT_EQ(done, int32_t(pages));
                EXPECT_EQ(total, int32_t(pages));
                ASSERT_EQ(Pdf_pageTranslate(doc, pages), 0);
                EXPECT_EQ(pageChildren(edoc, pages - 1), "dddl") << "the last page loads";
            });
        });
    }
}

TEST_F(PdfPageTest, PagesOnDemandArePlaceholdersUntilAsked)
{
    std::string file = sixPages();
    run([&] {
        withModel(ctx(), file, true, [&](PdfDoc *doc, Edr_Doc *edoc) {
            ASSERT_EQ(Pdf_translateDocument(doc), 0);
            uint32_t flags = 0;
            EXPECT_EQ(pageChildren(edoc, 0), "dddl") << "page 1 is translated at once";
            for (uint32_t i = 1; i < 6; i++) {
                EXPECT_EQ(pageChildren(edoc, i, &flags), "") << i;
                EXPECT_TRUE(flags & Edr_Node_selectedBit) << "placeholder " << i << " is marked";
                Edr_Node *page = nullptr;
                ASSERT_EQ(Edr_Doc_nthRootChild(edoc, i, &page), Res_ok);
                ASSERT_NE(page, nullptr);
                uint32_t style = 0;
                EXPECT_EQ(Edr_Node_getStyle(edoc, page, &style), Res_ok);
                EXPECT_EQ(style, 1u) << "placeholder " << i << " has the placeholder style";
                Edr_Node_release(edoc, page);
            }
            EXPECT_EQ(pageChildren(edoc, 6), "none") << "one group a page, no more";
            Pdf_Doc_flushCache(doc, edoc, 0);
            ASSERT_EQ(Pdf_pageTranslate(doc, 5), 0);
            EXPECT_EQ(pageChildren(edoc, 4), "dddl");
            EXPECT_EQ(pageChildren(edoc, 3), "") << "page 4 stays a placeholder";
            Pdf_Doc_flushCache(doc, edoc, 1);
            ASSERT_EQ(Pdf_pageTranslate(doc, 3), 0);
            EXPECT_EQ(pageChildren(edoc, 2), "dddcle")
                << "the clip ends after the drawing inside it";
        });
    });
}

namespace {

// Pages of equal size share one size style keyed by the first of them; a
// page turned by 90 degrees exchanges its width and height.
TEST_F(PdfPageTest, PagesOfEqualSizeShareOneSizeStyle)
{
    std::map<uint32_t, std::string> o = {
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R] /Count 4 /MediaBox [0 0 612 792] "
            ">>"},
        {3, "<< /Type /Page /Parent 2 0 R >>"},
        {4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>"},
        {5, "<< /Type /Page /Parent 2 0 R >>"},
        {6, "<< /Type /Page /Parent 2 0 R /Rotate 90 >>"},
    };
    std::string file = pdfFile(o);
    run([&] {
        withModel(ctx(), file, false, [&](PdfDoc *doc, Edr_Doc *edoc) {
            ASSERT_EQ(Pdf_translateDocument(doc), 0);
            const uint32_t want[] = {1, 2, 1, 4};
            for (uint32_t i = 0; i < 4; i++) {
                Edr_Node *page = nullptr;
                ASSERT_EQ(Edr_Doc_nthRootChild(edoc, i, &page), Res_ok);
                ASSERT_NE(page, nullptr);
                uint32_t style = 0;
                EXPECT_EQ(Edr_Node_getStyle(edoc, page, &style), Res_ok);
                EXPECT_EQ(style, want[i]) << "page " << i + 1;
                Edr_Node_release(edoc, page);
            }
            EXPECT_EQ(doc->sizeStyleCount, 3u);
            // The last page loaded, turned: its width is the box's height.
            EXPECT_EQ(doc->pageWidth, int32_t(792 * 65536.0 / 72 + 0.5));
            EXPECT_EQ(doc->pageHeight, int32_t(612 * 65536.0 / 72 + 0.5));
        });
    });
}

// Many page sizes, each met twice: the second page of a size takes the
// first one's style, whatever number of sizes came between (the sizes are
// looked up through a table that is rebuilt as it grows).
TEST_F(PdfPageTest, ManyPageSizesEachKeepTheirFirstPagesStyle)
{
    const uint32_t sizes = 30, pages = 2 * sizes;
    std::map<uint32_t, std::string> o = {{1, "<< /Type /Catalog /Pages 2 0 R >>"}};
    std::string kids;
    for (uint32_t i = 0; i < pages; i++) {
        kids += std::to_string(3 + i) + " 0 R ";
        o[3 + i] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " +
                   std::to_string(100 + i % sizes) + " " + std::to_string(200 + (i % sizes) % 7) +
                   "] >>";
    }
    o[2] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
    std::string file = pdfFile(o);
    run([&] {
        withModel(ctx(), file, false, [&](PdfDoc *doc, Edr_Doc *edoc) {
            ASSERT_EQ(Pdf_translateDocument(doc), 0);
            for (uint32_t i = 0; i < pages; i++) {
                Edr_Node *page = nullptr;
                ASSERT_EQ(Edr_Doc_nthRootChild(edoc, i, &page), Res_ok);
                ASSERT_NE(page, nullptr);
                uint32_t style = 0;
                EXPECT_EQ(Edr_Node_getStyle(edoc, page, &style), Res_ok);
                EXPECT_EQ(style, i % sizes + 1) << "page " << i + 1;
                Edr_Node_release(edoc, page);
            }
            EXPECT_EQ(doc->sizeStyleCount, sizes);
        });
    });
}

// A page without a usable media box is drawn on a US Letter sheet rather
// than refused; a crop box beside it is kept to that sheet.
TEST_F(PdfPageTest, APageWithoutAUsableMediaBoxGetsALetterSheet)
{
    const char *pages[] = {
        "<< /Type /Page /Parent 2 0 R >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 0 0] >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [10 10 10 500] /CropBox [0 0 0 0] >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 300 500 300] /CropBox [0 0 2000 2000] >>",
    };
    for (const char *page : pages) {
        std::map<uint32_t, std::string> o = {
            {1, "<< /Type /Catalog /Pages 2 0 R >>"},
            {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
            {3, page},
        };
        std::string file = pdfFile(o);
        run([&] {
            withModel(ctx(), file, false, [&](PdfDoc *doc, Edr_Doc *) {
                EXPECT_EQ(Pdf_translateDocument(doc), 0) << page;
                EXPECT_EQ(doc->pageWidth, int32_t(612 * 65536.0 / 72 + 0.5)) << page;
                EXPECT_EQ(doc->pageHeight, int32_t(792 * 65536.0 / 72 + 0.5)) << page;
            });
        });
    }
}

} // namespace
