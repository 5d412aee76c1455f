// Images, inline images and XObjects of PDF pages: the answers the image
// store's decoders get, forms and their errors, and images shared between
// pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/geom/matrix.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "core/stream/bytestream.h"
#include "core/style/prop.h"
#include "core/style/propids.h"
#include "document/edr/doc.h"
#include "document/edr/node.h"
#include "graphics/clippath.h"
#include "graphics/path.h"
#include "graphics/image.h"
#include "graphics/imagecodec.h"
#include "graphics/pixelbuf.h"
#include "pdf/annot.h"
#include "pdf/colour.h"
#include "pdf/document.h"
#include "pdf/lexer.h"
#include "pdf/page.h"
#include "pdf/rawcodec.h"
#include "platform/url/url.h"
#include "pdf/resources/pdfimage.h"
#include "pdf/xobject.h"
#include "pdf/resources/pdfstream.h"
#include "tests/pdf/pdf_fixture.h"
#include "pdf/interp.h"

namespace {

class PdfXObjectTest : public PdfDocFixture {
  protected:
    // Parses text into a new object of doc (the caller releases it).
    static PdfObj *parse(PdfDoc *doc, const std::string &text)
    {
        ByteStream *s = nullptr;
        PdfLexer *lx = nullptr;
        PdfObj *obj = nullptr;
        if (Pdf_Stream_openMemory(reinterpret_cast<const uint8_t *>(text.data()), text.size(),
                                  &s) == 0 &&
            Pdf_Lex_create(&lx, s) == 0) {
            EXPECT_EQ(Pdf_Obj_parse(doc, lx, &obj), 0) << text;
        }
        Pdf_Lex_destroy(lx);
        if (s)
            (void)ByteStream_close(s);
        return obj;
    }

    // Opens file with a document model, translates it and runs body.
    void withModel(const std::string &file,
                   const std::function<void(PdfDoc *, Edr_Doc *, int)> &body)
    {
        run([&] {
            // An image store with the raw codec: images are made at load.
            ASSERT_EQ(ImageService_acquire(ctx(), nullptr, ImageStore_noWorkers, Pixel_format565),
                      0);
            ASSERT_EQ(Plugin_register(ctx(), Pdf_RawImageCodec_new()), 0);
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
            int result = Pdf_translateDocument(doc);
            body(doc, edoc, result);
            Pdf_closeDocument(doc, edoc);
            Edr_Doc_release(edoc);
            ImageService_shutdown(ctx());
        });
    }
};

struct Answer {
    int32_t id;
    int32_t size;  // -1: no answer
    int32_t value; // the integer answer when size is 4
};

void expectAnswers(PdfImgParams *p, const std::vector<Answer> &answers, const char *what)
{
    for (const Answer &a : answers) {
        int32_t size = 7;
        EXPECT_EQ(Pdf_Img_queryAttribute(p, a.id, nullptr, &size), 0) << what << " id " << a.id;
        EXPECT_EQ(size, a.size) << what << " id " << a.id;
        if (a.size == 4) {
            int32_t v = -99;
            EXPECT_EQ(Pdf_Img_queryAttribute(p, a.id, &v, &size), 0);
            EXPECT_EQ(v, a.value) << what << " id " << a.id;
        }
    }
}

// The page's children: 'i' image, 'l' drawing list, 'd' data.
std::string children(Edr_Doc *edoc, uint32_t index)
{
    Edr_Node *page = nullptr;
    if (Edr_Doc_nthRootChild(edoc, index, &page) != Res_ok || !page)
        return "none";
    std::string kinds;
    for (Edr_Node *c = Edr_Node_firstChild(page); c; c = Edr_Node_nextSibling(c))
        kinds += Edr_Node_type(c) == Edr_NodeType_image      ? 'i'
                 : Edr_Node_type(c) == Edr_NodeType_drawList ? 'l'
                 : Edr_Node_type(c) == Edr_NodeType_data     ? 'd'
                                                             : '?';
    Edr_Node_release(edoc, page);
    return kinds;
}

std::string pages(const std::string &content, const std::map<std::string, std::string> &xobjects,
                  int count = 1)
{
    std::map<uint32_t, std::string> o;
    std::string kids, xdict;
    uint32_t n = 10;
    for (auto &[name, body] : xobjects)
        xdict += " /" + name + " " + std::to_string(n++) + " 0 R";
    n = 10;
    for (auto &[name, body] : xobjects)
        o[n++] = body;
    for (int i = 0; i < count; i++) {
        kids += std::to_string(3 + i) + " 0 R ";
        o[3 + i] =
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources << /XObject <<" +
            xdict + " >> >> /Contents 9 0 R >>";
    }
    o[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    o[2] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) + " >>";
    o[9] =
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream";
    return pdfFile(o);
}

std::string xstream(const std::string &dict, const std::string &data)
{
    return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
           "\nendstream";
}

} // namespace

TEST_F(PdfXObjectTest, AnInlineCcittImageAnswersTheQueryTable)
{
    std::string file = pdfFile(pdfObjects({}));
    EXPECT_EQ(withDoc(file,
                      [&](PdfDoc *doc) {
                          PdfObj *dict = parse(doc, "<< /W 8 /H 8 /BPC 1 /IM true /F /CCF >>");
                          ASSERT_NE(dict, nullptr);
                          PdfImgParams p{};
                          ASSERT_EQ(Pdf_Img_readParams(doc, dict, Pdf_Img_kindOf("CCF"), nullptr,
                                                       0x0000FF, &p),
                                    0);
                          expectAnswers(&p, {{1, 4, 8},   {2, 4, 8},   {3, 4, 72},  {4, 0, 0},
                                             {5, -1, 0},  {7, -1, 0},  {9, -1, 0},  {13, 4, 0xFF},
                                             {14, -1, 0}, {15, -1, 0}, {16, -1, 0}, {17, 4, 1},
                                             {22, 4, 1},  {23, 4, 0},  {24, 4, 1},  {25, -1, 0},
                                             {26, -1, 0}, {27, 4, 0},  {29, 4, 1},  {30, 4, 0},
                                             {32, -1, 0}},
                                        "inline CCITT");
                          Pdf_Img_freeParams(&p);
                          Pdf_Obj_release(doc, dict);
                      }),
              0);
}

// An entry of the wrong type is the error of the question about it only:
// a decoder that never asks for it still gets the image.
TEST_F(PdfXObjectTest, AnEntryOfTheWrongTypeFailsOnlyItsOwnQuestion)
{
    std::string file = pdfFile(pdfObjects({}));
    EXPECT_EQ(
        withDoc(file,
                [&](PdfDoc *doc) {
                    PdfObj *dict = parse(doc, "<< /Width 4 /Height 2 /BitsPerComponent 8 "
                                              "/ColorSpace /DeviceGray /Predictor /Up "
                                              "/ImageMask 1 /EndOfBlock /No /Decode 5 >>");
                    ASSERT_NE(dict, nullptr);
                    PdfImgParams p{};
                    ASSERT_EQ(Pdf_Img_readParams(doc, dict, PdfImg_kindDct, nullptr, 0, &p), 0);
                    expectAnswers(&p, {{1, 4, 4}, {2, 4, 2}, {22, 4, 8}, {23, 4, 1}}, "readable");
                    struct Failing {
                        int32_t id;
                        int error;
                    };
                    for (const Failing &f : std::vector<Failing>{{19, Res_pdfNotInt},
                                                                 {17, Res_pdfNotBool},
                                                                 {29, Res_pdfNotBool},
                                                                 {14, Res_pdfCountType},
                                                                 {15, Res_pdfCountType}}) {
                        int32_t size = 0;
                        EXPECT_EQ(Pdf_Img_queryAttribute(&p, f.id, nullptr, &size), f.error)
                            << "id " << f.id;
                    }
                    Pdf_Img_freeParams(&p);
                    Pdf_Obj_release(doc, dict);
                }),
        0);
}

TEST_F(PdfXObjectTest, ColoursPalettesAndMasksAnswerAsTheSpaceSays)
{
    std::string file = pdfFile(pdfObjects({}));
    EXPECT_EQ(
        withDoc(
            file,
            [&](PdfDoc *doc) {
                PdfImgParams p{};
                // A short CMYK lookup: entry 1 is padded with zeros (white); a
                // Mask that is no array answers nothing.
                PdfObj *d = parse(doc, "<< /Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace "
                                       "[/Indexed /DeviceCMYK 1 <000000FF>] /Mask 7 >>");
                ASSERT_EQ(Pdf_Img_readParams(doc, d, PdfImg_kindRaw, nullptr, 0, &p), 0);
                expectAnswers(&p, {{23, 4, 3}, {24, 4, 1}, {25, 6, 0}, {16, -1, 0}, {5, 0, 0}},
                              "indexed");
                uint8_t pal[6] = {};
                int32_t size = 0;
                EXPECT_EQ(Pdf_Img_queryAttribute(&p, 25, pal, &size), 0);
                EXPECT_EQ(std::vector<uint8_t>(pal, pal + 6),
                          (std::vector<uint8_t>{0, 0, 0, 255, 255, 255}));
                Pdf_Img_freeParams(&p);
                Pdf_Obj_release(doc, d);
                // RGB Decode: even-indexed values make the first colour.
                d = parse(doc, "<< /Width 1 /Height 1 /ColorSpace /DeviceRGB /Decode [1 0 0 1 0 1] "
                               "/Mask [0 10 0 10 0 10] >>");
                ASSERT_EQ(Pdf_Img_readParams(doc, d, PdfImg_kindFlate, nullptr, 0, &p), 0);
                uint32_t colours[2] = {};
                EXPECT_EQ(Pdf_Img_queryAttribute(&p, 15, colours, &size), 0);
                EXPECT_EQ(size, 8);
                EXPECT_EQ(colours[0], 0x0000FFu) << "red";
                EXPECT_EQ(colours[1], 0xFFFF00u) << "cyan";
                expectAnswers(&p, {{14, 24, 0}, {16, 24, 0}, {7, 0, 0}, {5, -1, 0}}, "rgb");
                Pdf_Img_freeParams(&p);
                Pdf_Obj_release(doc, d);
                // An odd Decode count and a Lab space fail their questions.
                d = parse(doc, "<< /Width 1 /Height 1 /ColorSpace [/Lab << >>] /Decode [0 1 0] >>");
                ASSERT_EQ(Pdf_Img_readParams(doc, d, PdfImg_kindRaw, nullptr, 0, &p), 0);
                EXPECT_EQ(Pdf_Img_queryAttribute(&p, 23, nullptr, &size), Res_pdfColourModel);
                Pdf_Img_freeParams(&p);
                Pdf_Obj_release(doc, d);
                d = parse(doc, "<< /Width 1 /Height 1 /ColorSpace /DeviceGray /Decode [0 1 0] >>");
                ASSERT_EQ(Pdf_Img_readParams(doc, d, PdfImg_kindRaw, nullptr, 0, &p), 0);
                EXPECT_EQ(Pdf_Img_queryAttribute(&p, 15, nullptr, &size), Res_pdfSyntax);
                Pdf_Img_freeParams(&p);
                Pdf_Obj_release(doc, d);
                // Without a width the image fails.
                d = parse(doc, "<< /Height 1 >>");
                EXPECT_EQ(Pdf_Img_readParams(doc, d, PdfImg_kindRaw, nullptr, 0, &p), Res_pdfNoInt);
                Pdf_Obj_release(doc, d);
            }),
        0);
}

TEST_F(PdfXObjectTest, ParameterHoldersCollectEntriesAndResolveTheirColourSpace)
{
    std::string file = pdfFile(pdfObjects({
        {3, "<< /ColorSpace << /CS0 [/Indexed /DeviceRGB 1 <FF000000FF00>] >> >>"},
        {4, xstream("/Width 2 /Height 1 /ColorSpace /CS0 /BitsPerComponent 8", "ab")},
        {5, "<< /Predictor 12 /Columns 2 >>"},
        {6, "<< >>"},
    }));
    EXPECT_EQ(withDoc(file,
                      [&](PdfDoc *doc) {
                          PdfObj *holder = nullptr;
                          // Nothing to merge makes no holder; a wrong type fails.
                          EXPECT_EQ(Pdf_Img_copyParams(doc, &holder, nullptr), 0);
                          EXPECT_EQ(Pdf_Img_copyParams(doc, &holder, object(doc, 6)), 0);
                          EXPECT_EQ(holder, nullptr);
                          PdfObj *seven = parse(doc, "7");
                          EXPECT_EQ(Pdf_Img_copyParams(doc, &holder, seven), Res_pdfSyntax);
                          Pdf_Obj_release(doc, seven);
                          EXPECT_EQ(holder, nullptr);
                          // Decode parameters, then the image's own entries.
                          ASSERT_EQ(Pdf_Img_copyParams(doc, &holder, object(doc, 5)), 0);
                          ASSERT_NE(holder, nullptr);
                          ASSERT_EQ(Pdf_Img_copyParams(doc, &holder, object(doc, 4)), 0);
                          PdfObj *v = nullptr;
                          int32_t i = 0;
                          ASSERT_EQ(Pdf_Obj_dictGet(doc, "Columns", holder, &v), 0);
                          ASSERT_EQ(Pdf_Obj_getInt(doc, v, &i), 0);
                          EXPECT_EQ(i, 2);
                          ASSERT_EQ(Pdf_Obj_dictGet(doc, "Width", holder, &v), 0);
                          ASSERT_EQ(Pdf_Obj_getInt(doc, v, &i), 0);
                          EXPECT_EQ(i, 2);
                          // The named colour space becomes the resource's space.
                          PdfPageAttrs attrs{};
                          doc->pageAttrs = &attrs;
                          ASSERT_EQ(Pdf_Res_push(doc, object(doc, 3)), 0);
                          ASSERT_EQ(Pdf_Obj_dictGet(doc, "ColorSpace", holder, &v), 0);
                          ASSERT_EQ(Pdf_Cs_resolveImageSpaceName(doc, v), 0);
                          Pdf_Res_popAll(doc);
                          doc->pageAttrs = nullptr;
                          ASSERT_EQ(Pdf_Obj_dictGet(doc, "ColorSpace", holder, &v), 0);
                          PdfColourSpace cs{};
                          ASSERT_EQ(Pdf_Cs_parse(doc, v, &cs), 0) << "no resources needed now";
                          EXPECT_EQ(cs.family, uint32_t(PdfCs_indexed));
                          EXPECT_EQ(cs.hival, 1);
                          Pdf_Obj_releaseDeep(doc, holder);
                      }),
              0);
}

TEST_F(PdfXObjectTest, FormsRunWithTheirRulesAndTheirErrorsAreWarnings)
{
    struct Case {
        std::string form;
        std::string kinds; // the page's children
        uint32_t warned;   // the warning the document gave
        const char *why;
    };
    const std::string box = "/Type /XObject /Subtype /Form /BBox [0 0 10 10]";
    const std::vector<Case> cases = {
        {xstream(box, "0 0 5 5 re f"), "dddldldl", 0,
         "a form clips to its box (data nodes) and draws"},
        {xstream(box, "0 0 5 5 re f 1 2 3"), "dddldldl", 0,
         "operands a form leaves at its end go with it: the page's rg and re find their own"},
        {xstream(box, "0 0 5 5 re f 1 2 frobnicate"), "dddldldl", PdfWarn_xobject,
         "operands of a form that failed go with it too"},
        {xstream(box + " /FormType 2", "0 0 5 5 re f"), "dddl", 0, "FormType 2 draws nothing"},
        {xstream(box + " /FormType 1.0", "0 0 5 5 re f"), "dddl", 0,
         "a FormType that is not an integer draws nothing and ends nothing"},
        {xstream("/Type /XObject /Subtype /PS", "showpage"), "dddl", 0, "a PS XObject is skipped"},
        {xstream("/Type /XObject /Subtype /Form", "0 0 5 5 re f"), "dddl", PdfWarn_content,
         "a form without BBox ends the content that drew it"},
        {xstream(box + " /Resources << /XObject << /X 10 0 R >> >>", "0 0 1 1 re f /X Do"), "",
         PdfWarn_xobject, "a form that draws itself stops at the nesting limit; the page goes on"},
    };
    for (const Case &c : cases) {
        std::string file = pages("0 0 50 50 re f /X Do 0 0 1 rg 60 60 10 10 re f", {{"X", c.form}});
        withModel(file, [&](PdfDoc *doc, Edr_Doc *edoc, int result) {
            EXPECT_EQ(result, 0) << c.why << ": what is left out does not fail the document";
            EXPECT_EQ(doc->warned, c.warned) << c.why;
            std::string kinds = children(edoc, 0);
            if (!c.kinds.empty()) {
                EXPECT_EQ(kinds, c.kinds) << c.why;
            }
            // The page goes on after the form: the last square is drawn.
            EXPECT_EQ(kinds.back(), 'l') << c.why << " " << kinds;
        });
    }
}

namespace {

// The page's clips and drawings in order: 'c' a clip, 'e' the end of one,
// 'l' a drawing list; each clip's path bounds (x0, y0, x1, y1) in clips.
std::string clipsAndDrawings(Edr_Doc *edoc, uint32_t index,
                             std::vector<std::vector<int64_t>> *clips = nullptr)
{
    Edr_Node *page = nullptr;
    if (Edr_Doc_nthRootChild(edoc, index, &page) != Res_ok || !page)
        return "none";
    std::string kinds;
    for (Edr_Node *c = Edr_Node_firstChild(page); c; c = Edr_Node_nextSibling(c)) {
        if (Edr_Node_type(c) == Edr_NodeType_drawList)
            kinds += 'l';
        if (Edr_Node_type(c) != Edr_NodeType_data)
            continue;
        const Prop *v = static_cast<const Prop *>(Edr_Node_payloadOrNull(c));
        if (const ClipPath *cp = ClipPath_fromValue(v, nullptr)) {
            kinds += 'c';
            std::vector<int64_t> b = {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
            const int32_t *w = Path_buffer(cp->path), *end = w + Path_wordCount(cp->path);
            while (w < end) {
                const uint32_t n = uint32_t(*w) & 3;
                for (uint32_t k = 0; k < n; k++) {
                    b[0] = std::min<int64_t>(b[0], w[1 + 2 * k]);
                    b[1] = std::min<int64_t>(b[1], w[2 + 2 * k]);
                    b[2] = std::max<int64_t>(b[2], w[1 + 2 * k]);
                    b[3] = std::max<int64_t>(b[3], w[2 + 2 * k]);
                }
                w += 1 + 2 * n;
            }
            if (clips)
                clips->push_back(b);
        } else if (v && Prop_getId(v) == ClipPath_property &&
                   Prop_getType(v) == ClipPath_endValue) {
            kinds += 'e';
        }
    }
    Edr_Node_release(edoc, page);
    return kinds;
}

} // namespace

// What a page's content leaves open (a clip, a matrix) ends with it: the
// annotations are drawn in the page's own state, their box where their
// Rect says.
TEST_F(PdfXObjectTest, AnnotationsAreDrawnOutsideWhatThePageContentLeftOpen)
{
    const std::string content = "q 0 0 1 1 re W n 4 0 0 4 0 0 cm 0 0 5 5 re f";
    std::map<uint32_t, std::string> o = {
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 9 0 R "
            "/Annots [10 0 R] >>"},
        {9, xstream("", content)},
        {10, "<< /Type /Annot /Subtype /Square /Rect [10 10 30 30] /AP << /N 11 0 R >> >>"},
        {11, xstream("/Type /XObject /Subtype /Form /BBox [0 0 20 20]", "0 0 20 20 re f")},
    };
    withModel(pdfFile(o), [&](PdfDoc *doc, Edr_Doc *edoc, int result) {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(doc->warned, 0u);
        std::vector<std::vector<int64_t>> clips;
        // The content's clip, its square and its end; then the annotation's
        // box, its square and its end.
        EXPECT_EQ(clipsAndDrawings(edoc, 0, &clips), "clecle");
        ASSERT_EQ(clips.size(), 2u);
        // The box of the appearance: x 10 .. 30 points from the page's left
        // edge, y 70 .. 90 points down from its top (device y runs negative).
        const double K = 65536.0 / 72;
        const double want[4] = {10 * K, -90 * K, 30 * K, -70 * K};
        for (int i = 0; i < 4; i++)
            EXPECT_NEAR(double(clips[1][size_t(i)]), want[i], 2) << "edge " << i;
    });
}

// A "Q" inside a form finds no saved state below the form's own level: the
// form ends there, and the clip its caller set is still in force for what
// the caller draws next.
TEST_F(PdfXObjectTest, AnExtraRestoreInAFormLeavesItsCallersStateAlone)
{
    const std::string form =
        xstream("/Type /XObject /Subtype /Form /BBox [0 0 50 50]", "Q 0 0 1 1 re f");
    withModel(pages("q 0 0 10 10 re W n /X Do 0 0 5 5 re f Q", {{"X", form}}),
              [&](PdfDoc *, Edr_Doc *edoc, int result) {
                  EXPECT_EQ(result, 0);
                  // The page's clip, the form's box and its end, the page's
                  // square inside the page's clip, and that clip's end.
                  EXPECT_EQ(clipsAndDrawings(edoc, 0), "ccele");
              });
}

// A form's box clips like a rectangle drawn with "re": under a turned form
// matrix it is the turned square (the four transformed corners), not the
// box spanned by two of its corners, which a turn of 45 degrees flattens to
// a line that would clip the whole form away.
TEST_F(PdfXObjectTest, AFormsBoxTurnsWithItsMatrix)
{
    const std::string form = xstream("/Type /XObject /Subtype /Form /BBox [0 0 10 10] "
                                     "/Matrix [0.70710678 0.70710678 -0.70710678 0.70710678 50 20]",
                                     "0 0 10 10 re f");
    withModel(pages("/X Do", {{"X", form}}), [&](PdfDoc *doc, Edr_Doc *edoc, int result) {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(doc->warned, 0u);
        Edr_Node *page = nullptr;
        ASSERT_EQ(Edr_Doc_nthRootChild(edoc, 0, &page), Res_ok);
        const ClipPath *clip = nullptr;
        for (Edr_Node *c = Edr_Node_firstChild(page); c; c = Edr_Node_nextSibling(c))
            if (Edr_Node_type(c) == Edr_NodeType_data)
                if (const ClipPath *cp = ClipPath_fromValue(
                        static_cast<const Prop *>(Edr_Node_payloadOrNull(c)), nullptr))
                    clip = cp;
        ASSERT_NE(clip, nullptr);
        int64_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
        uint32_t points = 0;
        const int32_t *w = Path_buffer(clip->path), *end = w + Path_wordCount(clip->path);
        while (w < end) {
            const uint32_t n = uint32_t(*w) & 3;
            for (uint32_t k = 0; k < n; k++, points++) {
                x0 = std::min<int64_t>(x0, w[1 + 2 * k]);
                x1 = std::max<int64_t>(x1, w[1 + 2 * k]);
                y0 = std::min<int64_t>(y0, w[2 + 2 * k]);
                y1 = std::max<int64_t>(y1, w[2 + 2 * k]);
            }
            w += 1 + 2 * n;
        }
        Edr_Node_release(edoc, page);
        ASSERT_GE(points, 4u);
        // The turned square's diagonal stands upright: as wide as it is
        // high, both 10 x sqrt(2) user units.
        EXPECT_GT(x1 - x0, 0);
        EXPECT_NEAR(double(x1 - x0), double(y1 - y0), 0.02 * double(y1 - y0) + 2);
    });
}

// Loading an image XObject: the data come through the stream's filters up
// to the image codec, the size from the dictionary; an image without data,
// size or length fails with its own error and leaves nothing behind (every
// heap byte comes back), while an entry its decoder never reads does not
// matter.
TEST_F(PdfXObjectTest, ImagesLoadThroughTheirFiltersAndFailWithoutDataOrSize)
{
    const std::string gray = "/Type /XObject /Subtype /Image /ColorSpace /DeviceGray "
                             "/BitsPerComponent 8 ";
    std::string file = pages(
        "",
        {
            {"A", xstream(gray + "/Width 2 /Height 2", "abcd")},
            {"B", xstream(gray + "/W 2 /H 2 /Filter /ASCIIHexDecode", "61626364>")},
            {"C", xstream(gray + "/Width 2 /Height 2", "")},
            {"D", xstream(gray + "/Width 2 /Height 2 /Filter [/ASCIIHexDecode]", ">")},
            {"E", xstream(gray + "/Height 2", "abcd")},
            {"F", xstream(gray + "/Width 2 /Height (2)", "abcd")},
            {"G", "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 >>\nstream\na\nendstream"},
            // An entry only a fax decoder reads, of the wrong type: the raw
            // image does not ask for it and loads.
            {"H", xstream(gray + "/Width 2 /Height 2 /DamagedRowsBeforeError /No", "abcd")},
        });
    withModel(file, [&](PdfDoc *doc, Edr_Doc *, int result) {
        ASSERT_EQ(result, 0);
        struct Case {
            uint32_t object;
            int result;
            int32_t width, height;
        } cases[] = {
            {10, 0, 2, 2},
            {11, 0, 2, 2},
            {12, Res_pdfImageEmpty, 0, 0},
            {13, Res_pdfImageEmpty, 0, 0},
            {14, Res_pdfNoInt, 0, 0},
            {15, Res_pdfNotInt, 0, 0},
            {16, Res_pdfNoInt, 0, 0}, // no Length
            {17, 0, 2, 2},
        };
        for (const Case &c : cases) {
            ImageHandle *image = reinterpret_cast<ImageHandle *>(1);
            int32_t width = -1, height = -1;
            EXPECT_EQ(Pdf_Img_load(doc, object(doc, c.object), nullptr, 0, &image, &width, &height),
                      c.result)
                << "object " << c.object;
            EXPECT_EQ(width, c.width) << "object " << c.object;
            EXPECT_EQ(height, c.height) << "object " << c.object;
            EXPECT_EQ(image != nullptr, c.result == 0) << "object " << c.object;
            ImageHandle_release(image);
            // The document's lexer is where it was: the next object still reads.
            EXPECT_NE(object(doc, 1), nullptr);
        }
    });
}

// An image's "SMask" reaches the raw codec as its size and its decoded
// 8-bit samples (a Decode of [1 0] inverting them, samples the data do not
// reach opaque); a mask of another depth or that is no stream is left out.
TEST_F(PdfXObjectTest, AnImagesSoftMaskIsAnsweredWithItsSizeAndSamples)
{
    auto image = [](const std::string &mask) {
        return xstream("/Type /XObject /Subtype /Image /ColorSpace /DeviceGray /BitsPerComponent 8 "
                       "/Width 2 /Height 2 /SMask " +
                           mask,
                       "abcd");
    };
    const std::string gray = "/Type /XObject /Subtype /Image /ColorSpace /DeviceGray ";
    std::string file =
        pages("", {
                      {"A", image("15 0 R")},
                      {"B", image("16 0 R")},
                      {"C", image("17 0 R")},
                      {"D", image("18 0 R")},
                      {"E", image("5")},
                      {"M1", xstream(gray + "/Width 2 /Height 2 /BitsPerComponent 8 "
                                            "/Filter /ASCIIHexDecode",
                                     "004080ff>")},
                      {"M2", xstream(gray + "/Width 2 /Height 2 /BitsPerComponent 8 "
                                            "/Decode [1 0]",
                                     std::string("\x00\x40\x80\xff", 4))},
                      {"M3", xstream(gray + "/Width 3 /Height 1 /BitsPerComponent 8", "\x10")},
                      {"M4", xstream(gray + "/Width 2 /Height 2 /BitsPerComponent 1", "\xc0\x40")},
                  });
    withModel(file, [&](PdfDoc *doc, Edr_Doc *, int result) {
        ASSERT_EQ(result, 0);
        struct Case {
            uint32_t object;
            std::vector<uint8_t> answer; // empty: no soft mask
        } cases[] = {
            {10, {2, 0, 0, 0, 2, 0, 0, 0, 0x00, 0x40, 0x80, 0xFF}},
            {11, {2, 0, 0, 0, 2, 0, 0, 0, 0xFF, 0xBF, 0x7F, 0x00}},
            {12, {3, 0, 0, 0, 1, 0, 0, 0, 0x10, 0xFF, 0xFF}},
            {13, {}},
            {14, {}},
        };
        for (const Case &c : cases) {
            ImageHandle *handle = nullptr;
            int32_t width = 0, height = 0;
            ASSERT_EQ(
                Pdf_Img_load(doc, object(doc, c.object), nullptr, 0, &handle, &width, &height), 0)
                << "object " << c.object;
            ImageObject *img = handle->image;
            int32_t size = 0;
            EXPECT_EQ(img->hook(img->hookArg, PdfRawImage_opSoftMask, nullptr, &size), 0);
            EXPECT_EQ(size, c.answer.empty() ? -1 : int32_t(c.answer.size()))
                << "object " << c.object;
            if (size > 0 && size == int32_t(c.answer.size())) {
                std::vector<uint8_t> got(size_t(size), 0);
                EXPECT_EQ(img->hook(img->hookArg, PdfRawImage_opSoftMask, got.data(), &size), 0);
                EXPECT_EQ(got, c.answer) << "object " << c.object;
            }
            ImageHandle_release(handle);
        }
    });
}

// Samples without a codec, a soft mask's and an Indexed lookup's are read
// as far as the image's rows or palette need them: filters that make
// megabytes more (hex data run on past them) leave a picture of four
// pixels loading in a heap that could not hold the rest, its mask and
// palette answered as before.
class PdfSmallHeapImageTest : public PdfXObjectTest {
  protected:
    PdfSmallHeapImageTest()
    {
        heapBytes = size_t(6) << 20;
    }
};

TEST_F(PdfSmallHeapImageTest, SamplesAreReadAsFarAsTheRowsNeed)
{
    const std::string trail(size_t(16) << 20, '0'); // 8 MiB of zero bytes past the samples
    const std::string gray = "/Type /XObject /Subtype /Image /ColorSpace /DeviceGray "
                             "/BitsPerComponent 8 /Width 2 /Height 2 /Filter /ASCIIHexDecode ";
    const std::string indexed = "/Type /XObject /Subtype /Image /BitsPerComponent 8 /Width 2 "
                                "/Height 2 /ColorSpace [/Indexed /DeviceRGB 1 13 0 R] ";
    std::string file =
        pages("", {
                      {"A", xstream(gray + "/SMask 12 0 R", "61626364" + trail + ">")},
                      {"B", xstream(indexed, std::string("\x00\x01\x01\x00", 4))},
                      {"M", xstream(gray, "004080ff" + trail + ">")},
                      {"P", xstream("/Filter /ASCIIHexDecode", "FF000000FF00" + trail + ">")},
                  });
    withModel(file, [&](PdfDoc *doc, Edr_Doc *, int result) {
        ASSERT_EQ(result, 0);
        ImageHandle *handle = nullptr;
        int32_t width = 0, height = 0;
        ASSERT_EQ(Pdf_Img_load(doc, object(doc, 10), nullptr, 0, &handle, &width, &height), 0);
        EXPECT_EQ(width, 2);
        EXPECT_EQ(height, 2);
        ImageObject *img = handle->image;
        std::vector<uint8_t> got(12, 0);
        int32_t size = int32_t(got.size());
        EXPECT_EQ(img->hook(img->hookArg, PdfRawImage_opSoftMask, got.data(), &size), 0);
        EXPECT_EQ(got, (std::vector<uint8_t>{2, 0, 0, 0, 2, 0, 0, 0, 0x00, 0x40, 0x80, 0xFF}));
        ImageHandle_release(handle);
        // An Indexed lookup stream gives the palette's entries.
        ASSERT_EQ(Pdf_Img_load(doc, object(doc, 11), nullptr, 0, &handle, &width, &height), 0);
        img = handle->image;
        std::vector<uint8_t> palette(6, 0);
        size = int32_t(palette.size());
        EXPECT_EQ(img->hook(img->hookArg, PdfRawImage_opPalette, palette.data(), &size), 0);
        EXPECT_EQ(size, 6);
        EXPECT_EQ(palette, (std::vector<uint8_t>{0xFF, 0, 0, 0, 0xFF, 0}));
        ImageHandle_release(handle);
    });
}

TEST_F(PdfXObjectTest, AnImageOnThreePagesIsDecodedOnce)
{
    std::string rgb;
    for (int i = 0; i < 4; i++)
        rgb += std::string("\xff\x00\x00", 3);
    std::string file = pages(
        "q 50 0 0 50 10 10 cm /I Do Q",
        {{"I", xstream("/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB "
                       "/BitsPerComponent 8",
                       rgb)}},
        3);
    withModel(file, [&](PdfDoc *, Edr_Doc *edoc, int result) {
        EXPECT_EQ(result, 0);
        std::vector<ImageObject *> images;
        for (uint32_t page = 0; page < 3; page++) {
            Edr_Node *group = nullptr;
            ASSERT_EQ(Edr_Doc_nthRootChild(edoc, page, &group), 0);
            for (Edr_Node *c = Edr_Node_firstChild(group); c; c = Edr_Node_nextSibling(c))
                if (Edr_Node_type(c) == Edr_NodeType_image) {
                    ImageHandle *h = Edr_Node_imagePayload(c)->image;
                    ImageObject *im = ImageHandle_lockImage(h, 1);
                    images.push_back(im);
                    ImageHandle_unlockImage(h, im, 1);
                }
            Edr_Node_release(edoc, group);
        }
        ASSERT_EQ(images.size(), 3u);
        EXPECT_NE(images[0], nullptr);
        EXPECT_EQ(images[0], images[1]);
        EXPECT_EQ(images[1], images[2]);
    });
}

TEST_F(PdfXObjectTest, TheImageCacheAnswersByObjectNumberWithNewHandles)
{
    std::string file =
        pages("", {{"I", xstream("/Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace "
                                 "/DeviceGray /BitsPerComponent 8",
                                 std::string("\x10\x20", 2))}});
    withModel(file, [&](PdfDoc *doc, Edr_Doc *, int result) {
        EXPECT_EQ(result, 0);
        Pdf_ImageCache_free(doc); // whatever the pages left
        ImageHandle *a = nullptr, *b = nullptr;
        int32_t w = 0, h = 0;
        ASSERT_EQ(Pdf_ImageCache_lookup(doc, 10, 0, &a, &w, &h), 0);
        EXPECT_EQ(a, nullptr) << "an empty cache";
        ASSERT_EQ(Pdf_ImageCache_decode(doc, object(doc, 10), 0, 10, 0, &a, &w, &h), 0);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(w, 2);
        EXPECT_EQ(h, 1);
        w = h = 0;
        ASSERT_EQ(Pdf_ImageCache_lookup(doc, 10, 0, &b, &w, &h), 0);
        ASSERT_NE(b, nullptr);
        EXPECT_NE(b, a) << "a handle of the caller's own";
        EXPECT_EQ(w, 2);
        ImageHandle *none = a;
        EXPECT_EQ(Pdf_ImageCache_lookup(doc, 10, 1, &none, &w, &h), 0);
        EXPECT_EQ(none, nullptr) << "another generation";
        // Entries under other keys, past the first 128 that fill half the slots.
        for (int32_t n = 100; n < 400; n++) {
            ImageHandle *c = nullptr;
            ASSERT_EQ(ImageHandle_clone(a, &c), 0);
            ASSERT_EQ(Pdf_ImageCache_insert(doc, c, n, 1, n, 0), 0);
        }
        for (int32_t n = 100; n < 400; n += 37) {
            ImageHandle *c = nullptr;
            ASSERT_EQ(Pdf_ImageCache_lookup(doc, n, 0, &c, &w, &h), 0);
            ASSERT_NE(c, nullptr) << n;
            EXPECT_EQ(w, n);
            ImageHandle_release(c);
        }
        ImageHandle_release(a);
        ImageHandle_release(b);
        Pdf_ImageCache_free(doc);
        Pdf_ImageCache_free(doc);
    });
}

namespace {

// The text of a link group's URL.
std::string linkGroupUrl(const Edr_Group *g)
{
    Url *url = Url_unpack(g->ext->url);
    char *text = Url_toUtf8(url, 31);
    std::string s = text ? text : "?";
    Mem_free(text);
    Url_free(url);
    return s;
}

// The URLs of the link groups of a document's first page, in order.
std::vector<std::string> firstPageLinkUrls(Edr_Doc *edoc)
{
    std::vector<std::string> urls;
    Edr_Node *page = nullptr;
    EXPECT_EQ(Edr_Doc_nthRootChild(edoc, 0, &page), 0);
    for (Edr_Node *c = page ? Edr_Node_firstChild(page) : nullptr; c; c = Edr_Node_nextSibling(c)) {
        Edr_Group *g = Edr_Node_type(c) == Edr_NodeType_group ? Edr_Node_group(c) : nullptr;
        if (g && g->ext && g->ext->url)
            urls.push_back(linkGroupUrl(g));
    }
    if (page)
        Edr_Node_release(edoc, page);
    return urls;
}

} // namespace

TEST_F(PdfXObjectTest, AnnotationsDrawTheirAppearancesAndLinksCarryTheirUrls)
{
    std::string file = readPdfFixture("pages/img-annots.pdf");
    withModel(file, [&](PdfDoc *, Edr_Doc *edoc, int result) {
        EXPECT_EQ(result, 0);
        Edr_Node *page = nullptr;
        ASSERT_EQ(Edr_Doc_nthRootChild(edoc, 0, &page), 0);
        std::vector<std::string> urls;
        int drawings = 0;
        for (Edr_Node *c = Edr_Node_firstChild(page); c; c = Edr_Node_nextSibling(c)) {
            drawings += Edr_Node_type(c) == Edr_NodeType_drawList;
            if (Edr_Node_type(c) != Edr_NodeType_group)
                continue;
            Edr_Group *g = Edr_Node_group(c);
            ASSERT_TRUE(g && g->ext && g->ext->url);
            urls.push_back(linkGroupUrl(g));
        }
        Edr_Node_release(edoc, page);
        // The page's own drawing and the two shown appearances (the hidden
        // one and the one without its AS entry draw nothing).
        EXPECT_EQ(drawings, 3);
        ASSERT_EQ(urls.size(), 9u);
        EXPECT_EQ(urls[0], "#page-2");
        // Views: left offset, bottom offset, width and height in 94ths;
        // spaces leave the right and top edges at the page's.
        EXPECT_EQ(urls[1], "#page-2,0  g") << "XYZ 50 150 on a 300 x 200 page";
        EXPECT_EQ(urls[2], "#page-3,  O ") << "FitH on the turned page: a side edge";
        EXPECT_EQ(urls[3], "#page-3,3O<F") << "FitR on the turned page";
        EXPECT_EQ(urls[4], "#page-3,  ~~") << "a name in the Names tree: XYZ at the page's corner";
        EXPECT_EQ(urls[5], "#page-3,    ") << "a name in the Dests dictionary, Fit";
        // Each view maps back to its part of the shown page within 1/94.
        const double K = 65536.0 / 72;
        struct Back {
            size_t link;
            double w, h;    // the shown page, points
            double want[4]; // left, top, right, bottom from the top-left corner, points
        };
        const Back backs[] = {
            {1, 300, 200, {50, 50, 300, 200}},
            // Turned a quarter clockwise: page x runs down, page y across.
            {3, 200, 300, {40, 30, 100, 150}},
        };
        for (const Back &b : backs) {
            const std::string &u = urls[b.link];
            std::u16string view(u.begin() + long(u.find(',')) + 1, u.end());
            ASSERT_EQ(view.size(), 4u);
            const int32_t page[4] = {0, 0, int32_t(b.w * K), int32_t(b.h * K)};
            int32_t got[4];
            Pdf_fragmentApplyView(page, view.c_str(), got);
            for (int i = 0; i < 4; i++) {
                double size = (i % 2 ? b.h : b.w) * K;
                EXPECT_NEAR(got[i], b.want[i] * K, size / 94 + 1) << u << " edge " << i;
            }
        }
        // The missing name is left out; the links after it are made.
        EXPECT_EQ(urls[6], "#page-2") << "GoTo names its page only";
        EXPECT_NE(urls[7].find("other.pdf"), std::string::npos) << urls[7];
        EXPECT_EQ(urls[8], "https://example.org/a");
    });
}

// A destination's coordinates are numbers of the page's own space: on a
// page whose box lies below and left of its origin they are negative, and
// they give the same view as the same place on a page whose box starts at
// the origin. Only an element that is no number leaves its edge open.
TEST_F(PdfXObjectTest, LinkViewsOnAPageBelowItsOriginKeepTheirEdges)
{
    const struct {
        const char *dest;    // on page 2, [0 0 300 200]
        const char *shifted; // the same place on page 3, [-300 -200 0 0]
    } cases[] = {
        {"/XYZ 50 150 null", "/XYZ -250 -50 null"},
        {"/FitR 40 30 100 150", "/FitR -260 -170 -200 -50"},
        {"/FitH 150", "/FitH -50"},
        {"/FitV 50", "/FitV -250"},
        {"/XYZ null null 0", "/XYZ null null 0"},
    };
    std::map<uint32_t, std::string> o = {
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>"},
        {4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] >>"},
        {5, "<< /Type /Page /Parent 2 0 R /MediaBox [-300 -200 0 0] >>"},
    };
    std::string annots;
    uint32_t next = 10;
    for (const auto &c : cases)
        for (int shifted = 0; shifted < 2; shifted++) {
            o[next] = std::string("<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /Dest [") +
                      (shifted ? "5 0 R " : "4 0 R ") + (shifted ? c.shifted : c.dest) + "] >>";
            annots += std::to_string(next++) + " 0 R ";
        }
    o[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Annots [" + annots + "] >>";
    withModel(pdfFile(o), [&](PdfDoc *, Edr_Doc *edoc, int result) {
        EXPECT_EQ(result, 0);
        const std::vector<std::string> urls = firstPageLinkUrls(edoc);
        ASSERT_EQ(urls.size(), 2 * std::size(cases));
        for (size_t i = 0; i < std::size(cases); i++) {
            const std::string &plain = urls[2 * i], &shifted = urls[2 * i + 1];
            ASSERT_EQ(plain.rfind("#page-2,", 0), 0u) << plain;
            ASSERT_EQ(shifted.rfind("#page-3,", 0), 0u) << shifted;
            EXPECT_EQ(plain.substr(8), shifted.substr(8)) << cases[i].dest;
        }
        EXPECT_EQ(urls[0], "#page-2,0  g") << "XYZ 50 150 on a 300 x 200 page";
        EXPECT_EQ(urls[8], "#page-2,    ") << "no numbers: every edge open";
    });
}

TEST_F(PdfXObjectTest, AnImageWithoutADecoderIsLeftOutAndThePageGoesOn)
{
    for (const char *filter : {"/JPXDecode", "/JBIG2Decode"}) {
        std::string file = pages(
            "q 50 0 0 50 10 10 cm /I Do Q 0 0 1 rg 60 60 10 10 re f",
            {{"I",
              xstream(std::string("/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace "
                                  "/DeviceGray /BitsPerComponent 8 /Filter ") +
                          filter,
                      "abcd")}});
        withModel(file, [&](PdfDoc *doc, Edr_Doc *edoc, int result) {
            EXPECT_EQ(result, 0) << filter;
            EXPECT_EQ(doc->warned, PdfWarn_imageFilter) << filter;
            EXPECT_EQ(children(edoc, 0), "dddl") << filter << ": no image, the square drawn";
        });
    }
}

// An image between two runs of turned text: the run shown before it keeps
// its own transform (the text is flushed before the image's transform is
// emitted), and the run after it emits its transform again instead of
// drawing under the image's.
TEST_F(PdfXObjectTest, TextAroundAnImageKeepsItsOwnTransform)
{
    std::map<uint32_t, std::string> o = {
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Resources << /Font << /F1 4 0 "
            "R >> /XObject << /I 6 0 R >> >> /Contents 5 0 R >>"},
        {4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
        {6, xstream("/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray "
                    "/BitsPerComponent 8",
                    "abcd")},
    };
    const std::string content = "BT /F1 10 Tf 0 1 -1 0 50 50 Tm (AB) Tj ET "
                                "q 100 0 0 100 150 150 cm /I Do Q "
                                "BT /F1 10 Tf 0 1 -1 0 100 50 Tm (CD) Tj ET";
    o[5] =
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream";
    withModel(pdfFile(o), [&](PdfDoc *, Edr_Doc *edoc, int result) {
        EXPECT_EQ(result, 0);
        Edr_Node *page = nullptr;
        ASSERT_EQ(Edr_Doc_nthRootChild(edoc, 0, &page), 0);
        const int32_t size = int32_t(10 * 65536.0f / 72);
        Matrix last{};
        std::string seen;
        for (Edr_Node *c = Edr_Node_firstChild(page); c; c = Edr_Node_nextSibling(c)) {
            if (Edr_Node_type(c) == Edr_NodeType_data) {
                const Prop *p = static_cast<const Prop *>(Edr_Node_payloadOrNull(c));
                if (p->id != PropId_transform)
                    continue;
                seen += 'T';
                last = p->payload ? *reinterpret_cast<const Matrix *>(p->payload) : Matrix{};
            } else if (Edr_Node_type(c) == Edr_NodeType_image) {
                seen += 'i';
            } else if (Edr_Node_type(c) == Edr_NodeType_blob) {
                seen += 'R';
                EXPECT_EQ(last.a, 0) << seen;
                EXPECT_EQ(last.b, size) << seen;
                EXPECT_EQ(last.c, -size) << seen;
                EXPECT_EQ(last.d, 0) << seen;
            }
        }
        Edr_Node_release(edoc, page);
        // The text's transform and its run, the image's transform and the
        // image, the text's transform again and its run.
        EXPECT_EQ(seen, "TRTiTR");
    });
}

// Text collected before an image goes in before it, also when the image
// finds its transform and origin already in force: here the image's
// transform (72 pixels a side, turned as the text is) equals the text's.
TEST_F(PdfXObjectTest, TextBeforeAnImageUnderTheSameTransformStaysBelowIt)
{
    std::map<uint32_t, std::string> o = {
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Resources << /Font << /F1 4 0 "
            "R >> /XObject << /I 6 0 R >> >> /Contents 5 0 R >>"},
        {4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
        {6, xstream("/Type /XObject /Subtype /Image /Width 72 /Height 72 /ColorSpace /DeviceGray "
                    "/BitsPerComponent 8",
                    std::string(72 * 72, 'x'))},
    };
    const std::string content = "BT /F1 10 Tf 0 1 -1 0 50 50 Tm (AB) Tj ET "
                                "q 0 10 -10 0 0 300 cm /I Do Q";
    o[5] =
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream";
    withModel(pdfFile(o), [&](PdfDoc *, Edr_Doc *edoc, int result) {
        EXPECT_EQ(result, 0);
        Edr_Node *page = nullptr;
        ASSERT_EQ(Edr_Doc_nthRootChild(edoc, 0, &page), 0);
        std::string seen;
        for (Edr_Node *c = Edr_Node_firstChild(page); c; c = Edr_Node_nextSibling(c)) {
            if (Edr_Node_type(c) == Edr_NodeType_data) {
                const Prop *p = static_cast<const Prop *>(Edr_Node_payloadOrNull(c));
                if (p->id == PropId_transform)
                    seen += 'T';
            } else if (Edr_Node_type(c) == Edr_NodeType_image) {
                seen += 'i';
            } else if (Edr_Node_type(c) == Edr_NodeType_blob) {
                seen += 'R';
            }
        }
        Edr_Node_release(edoc, page);
        // One transform for both, then the text's run, then the image.
        EXPECT_EQ(seen, "TRi");
    });
}

// Links wholly outside the crop box are not shown and cost nothing; one
// that reaches into the page is kept.
TEST_F(PdfXObjectTest, LinksOutsideTheCropBoxAreLeftOut)
{
    std::map<uint32_t, std::string> o = {
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 200 200] >>"},
        {3, "<< /Type /Page /Parent 2 0 R /CropBox [0 0 100 100] /Annots [4 0 R 5 0 R 6 0 R 7 0 "
            "R] >>"},
        {4, "<< /Subtype /Link /Rect [150 150 160 160] /Border [0 0 0] /Dest [3 0 R /Fit] >>"},
        {5, "<< /Subtype /Link /Rect [95 95 110 110] /Border [0 0 0] /Dest [3 0 R /Fit] >>"},
        {6, "<< /Subtype /Link /Rect [-30 10 -5 20] /Border [0 0 1] /Dest [3 0 R /Fit] >>"},
        {7, "<< /Subtype /Link /Rect [10 10 20 20] /Border [0 0 0] /Dest [3 0 R /Fit] >>"},
    };
    withModel(pdfFile(o), [&](PdfDoc *, Edr_Doc *edoc, int result) {
        EXPECT_EQ(result, 0);
        Edr_Node *page = nullptr;
        ASSERT_EQ(Edr_Doc_nthRootChild(edoc, 0, &page), 0);
        int groups = 0;
        for (Edr_Node *c = Edr_Node_firstChild(page); c; c = Edr_Node_nextSibling(c))
            groups += Edr_Node_type(c) == Edr_NodeType_group;
        Edr_Node_release(edoc, page);
        EXPECT_EQ(groups, 2) << "the link across the edge and the one inside";
    });
}

int linkCorner(const int32_t *points, void *user, const int32_t *, const int32_t *)
{
    if (points) {
        Rect *box = static_cast<Rect *>(user);
        box->x0 = std::min(box->x0, points[0]);
        box->y0 = std::min(box->y0, points[1]);
        box->x1 = std::max(box->x1, points[0]);
        box->y1 = std::max(box->y1, points[1]);
    }
    return 0;
}

// A link area's corners go to the nearest device unit (65536/72 to the
// point), halves upwards, alike on both sides of 0: the page's y values
// are negative (measured down from its top) and x values positive.
TEST_F(PdfXObjectTest, LinkAreaCornersRoundToTheNearestUnit)
{
    struct {
        const char *rect;
        Rect want;
    } cases[] = {
        // x 36408.89 and 54613.33; y -45511.11 and -36408.89.
        {"[40 50 60 60]", {36409, -45511, 54613, -36409}},
        // x 45.51 and 91.02; y -90931.2 and -90885.7.
        {"[0.05 0.1 0.1 0.15]", {46, -90931, 91, -90886}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rect);
        std::map<uint32_t, std::string> o = {
            {1, "<< /Type /Catalog /Pages 2 0 R >>"},
            {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 100 100] >>"},
            {3, "<< /Type /Page /Parent 2 0 R /Annots [4 0 R] >>"},
            {4, std::string("<< /Subtype /Link /Rect ") + c.rect +
                    " /Border [0 0 0] /Dest [3 0 R /Fit] >>"},
        };
        withModel(pdfFile(o), [&](PdfDoc *, Edr_Doc *edoc, int result) {
            EXPECT_EQ(result, 0);
            Edr_Node *page = nullptr;
            ASSERT_EQ(Edr_Doc_nthRootChild(edoc, 0, &page), 0);
            Rect box{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
            int areas = 0;
            for (Edr_Node *g = Edr_Node_firstChild(page); g; g = Edr_Node_nextSibling(g)) {
                if (Edr_Node_type(g) != Edr_NodeType_group)
                    continue;
                areas++;
                for (Edr_Node *n = Edr_Node_firstChild(g); n; n = Edr_Node_nextSibling(n))
                    if (Edr_Node_type(n) == Edr_NodeType_path) {
                        PathWalkFn walk[16] = {};
                        for (int k = 1; k < 16; k++)
                            walk[k] = linkCorner;
                        EXPECT_EQ(Path_walkPacked(static_cast<const Path *>(Edr_Node_payload(n)),
                                                  walk, &box),
                                  0);
                    }
            }
            Edr_Node_release(edoc, page);
            EXPECT_EQ(areas, 1);
            EXPECT_EQ(box.x0, c.want.x0);
            EXPECT_EQ(box.y0, c.want.y0);
            EXPECT_EQ(box.x1, c.want.x1);
            EXPECT_EQ(box.y1, c.want.y1);
        });
    }
}

TEST_F(PdfXObjectTest, NamedDestinationsAreFoundByNameOrString)
{
    // Destinations named by a name or by a string, in the Names tree or in
    // the catalogue's Dests dictionary, in links and in GoTo actions.
    std::map<uint32_t, std::string> o = {
        {1, "<< /Type /Catalog /Pages 2 0 R /Names << /Dests << /Names [(intree) [4 0 R /Fit]] "
            ">> >> /Dests << /indict [4 0 R /Fit] /both [3 0 R /Fit] >> >>"},
        {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 100 100] >>"},
        {3, "<< /Type /Page /Parent 2 0 R /Annots [10 0 R 11 0 R 12 0 R 13 0 R 14 0 R] >>"},
        {4, "<< /Type /Page /Parent 2 0 R >>"},
        {10, "<< /Subtype /Link /Rect [0 0 10 10] /Border [0 0 0] /Dest (intree) >>"},
        {11, "<< /Subtype /Link /Rect [0 20 10 30] /Border [0 0 0] /Dest (indict) >>"},
        {12, "<< /Subtype /Link /Rect [0 40 10 50] /Border [0 0 0] /Dest /indict >>"},
        {13, "<< /Subtype /Link /Rect [0 60 10 70] /Border [0 0 0] /A << /S /GoTo /D (both) >> "
             ">>"},
        {14, "<< /Subtype /Link /Rect [0 80 10 90] /Border [0 0 0] /Dest (nowhere) >>"},
    };
    withModel(pdfFile(o), [&](PdfDoc *, Edr_Doc *edoc, int result) {
        EXPECT_EQ(result, 0);
        const std::vector<std::string> urls = firstPageLinkUrls(edoc);
        const std::vector<std::string> want = {"#page-2,    ", "#page-2,    ", "#page-2,    ",
                                               "#page-1"};
        EXPECT_EQ(urls, want) << "a string in the tree, a string and a name in the dictionary, "
                                 "a GoTo string; the unknown name makes no link";
    });
}

// A destination names its page by the page's anchor: an object that is no
// page of the document (the page tree's root, the catalogue, a dictionary
// typed as something else) has none and makes no link, whether the link
// names it directly, in an array or through a GoTo action; the real pages
// around them still get theirs.
TEST_F(PdfXObjectTest, ADestinationNamingNoPageMakesNoLink)
{
    std::map<uint32_t, std::string> o = {
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 100 100] >>"},
        {3, "<< /Type /Page /Parent 2 0 R /Annots [10 0 R 11 0 R 12 0 R 13 0 R 14 0 R 15 0 R "
            "16 0 R] >>"},
        {4, "<< /Type /Page /Parent 2 0 R >>"},
        {5, "<< /Type /Font /Parent 2 0 R >>"},
        {10, "<< /Subtype /Link /Rect [0 0 10 10] /Border [0 0 0] /Dest [2 0 R /Fit] >>"},
        {11, "<< /Subtype /Link /Rect [0 10 10 20] /Border [0 0 0] /Dest [4 0 R /Fit] >>"},
        {12, "<< /Subtype /Link /Rect [0 20 10 30] /Border [0 0 0] /Dest 1 0 R >>"},
        {13, "<< /Subtype /Link /Rect [0 30 10 40] /Border [0 0 0] /Dest [5 0 R /Fit] >>"},
        {14, "<< /Subtype /Link /Rect [0 40 10 50] /Border [0 0 0] /A << /S /GoTo /D [2 0 R "
             "/Fit] >> >>"},
        {15, "<< /Subtype /Link /Rect [0 50 10 60] /Border [0 0 0] /Dest 4 0 R >>"},
        {16, "<< /Subtype /Link /Rect [0 60 10 70] /Border [0 0 0] /A << /S /GoTo /D [3 0 R "
             "/Fit] >> >>"},
    };
    withModel(pdfFile(o), [&](PdfDoc *pdf, Edr_Doc *edoc, int result) {
        EXPECT_EQ(result, 0);
        const std::vector<std::string> want = {"#page-2,    ", "#page-2", "#page-1"};
        EXPECT_EQ(firstPageLinkUrls(edoc), want);
        PdfObj *pages = nullptr;
        ASSERT_EQ(Pdf_Obj_dictGet(pdf, "Pages", pdf->catalog, &pages), 0);
        EXPECT_EQ(Pdf_Link_destToUrl(pdf, pages), nullptr);
        EXPECT_EQ(Pdf_Link_destToUrl(pdf, pdf->catalog), nullptr);
    });
}

// A damaged names tree whose kids lead back to their own node, three at
// a time, answers "not found" after a bounded walk (not one visit for each
// of the 3^depth paths through it); the other links of the page are made.
TEST_F(PdfXObjectTest, ANamesTreeWhoseKidsLoopBackAnswersNotFound)
{
    std::map<uint32_t, std::string> o = {
        {1, "<< /Type /Catalog /Pages 2 0 R /Names << /Dests 20 0 R >> "
            "/Dests << /indict [4 0 R /Fit] >> >>"},
        {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 100 100] >>"},
        {3, "<< /Type /Page /Parent 2 0 R /Annots [10 0 R 11 0 R 12 0 R] >>"},
        {4, "<< /Type /Page /Parent 2 0 R >>"},
        {10, "<< /Subtype /Link /Rect [0 0 10 10] /Border [0 0 0] /Dest (looped) >>"},
        {11, "<< /Subtype /Link /Rect [0 20 10 30] /Border [0 0 0] /A << /S /GoTo /D /looped >> "
             ">>"},
        {12, "<< /Subtype /Link /Rect [0 40 10 50] /Border [0 0 0] /Dest /indict >>"},
        {20, "<< /Kids [20 0 R 20 0 R 20 0 R] >>"},
    };
    withModel(pdfFile(o), [&](PdfDoc *, Edr_Doc *edoc, int result) {
        EXPECT_EQ(result, 0);
        const std::vector<std::string> want = {"#page-2,    "};
        EXPECT_EQ(firstPageLinkUrls(edoc), want);
    });
}

TEST_F(PdfXObjectTest, LinkActionsRunningOutOfMemorySaySo)
{
    // A URI or GoToR action either makes its link or reports the lack of
    // memory: never success without the link.
    const struct {
        const char *action;
        const char *why;
    } cases[] = {
        {"<< /S /URI /URI (  http://example.org/x) >>", "URI"},
        {"<< /S /GoToR /F << /F (other.pdf) >> >>", "GoToR naming another file in a dictionary"},
    };
    for (const auto &c : cases) {
        std::map<uint32_t, std::string> o = {
            {1, "<< /Type /Catalog /Pages 2 0 R /Probe 10 0 R >>"},
            {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 100 100] >>"},
            {3, "<< /Type /Page /Parent 2 0 R >>"},
            {10, std::string("<< /Subtype /Link /Rect [10 10 20 20] /Border [0 0 0] /A ") +
                     c.action + " >>"},
        };
        withModel(pdfFile(o), [&](PdfDoc *pdf, Edr_Doc *edoc, int result) {
            ASSERT_EQ(result, 0);
            PdfObj *annot = nullptr;
            ASSERT_EQ(Pdf_Obj_dictGet(pdf, "Probe", pdf->catalog, &annot), 0);
            ASSERT_NE(annot, nullptr);
            Edr_Node *page = nullptr;
            ASSERT_EQ(Edr_Doc_nthRootChild(edoc, 0, &page), 0);
            auto links = [&] {
                int n = 0;
                for (Edr_Node *k = Edr_Node_firstChild(page); k; k = Edr_Node_nextSibling(k)) {
                    Edr_Group *g =
                        Edr_Node_type(k) == Edr_NodeType_group ? Edr_Node_group(k) : nullptr;
                    n += g && g->ext && g->ext->url;
                }
                return n;
            };
            PdfPageAttrs attrs{};
            for (int i = 0; i < 2; i++)
                attrs.mediaBox[2 + i] = attrs.cropBox[2 + i] = 100;
            PdfPageAttrs *saved = pdf->pageAttrs;
            pdf->pageAttrs = &attrs;
            bool made = false;
            for (uint64_t n = 1; n <= 64 && !made; n++) {
                int before = links();
                Mem_failAfter(n);
                int r = Pdf_Annot_linkAction(pdf, annot, page);
                Mem_failAfter(0);
                if (r == Res_ok) {
                    EXPECT_EQ(links(), before + 1) << c.why << ": success at failure " << n;
                    made = true;
                } else {
                    EXPECT_EQ(r, Res_noMemory) << c.why << " " << n;
                }
            }
            EXPECT_TRUE(made) << c.why;
            pdf->pageAttrs = saved;
            Edr_Node_release(edoc, page);
        });
    }
}

// An image whose node cannot be made (memory runs out at any step of
// drawing it) is let go: the drawing either places the image node or
// reports the lack of memory, and every handle it was given is released
// (the fixture finds any heap byte left over).
TEST_F(PdfXObjectTest, AnImageThatCannotBePlacedIsLetGo)
{
    std::string file =
        pages("", {{"I", xstream("/Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace "
                                 "/DeviceGray /BitsPerComponent 8",
                                 std::string("\x10\x20", 2))}});
    withModel(file, [&](PdfDoc *doc, Edr_Doc *edoc, int result) {
        ASSERT_EQ(result, 0);
        ImageHandle *image = nullptr;
        int32_t w = 0, h = 0;
        ASSERT_EQ(Pdf_ImageCache_decode(doc, object(doc, 10), 0, 10, 0, &image, &w, &h), 0);
        ASSERT_NE(image, nullptr);
        Edr_Node *page = nullptr;
        ASSERT_EQ(Edr_Doc_nthRootChild(edoc, 0, &page), 0);
        auto images = [&] {
            int n = 0;
            for (Edr_Node *k = Edr_Node_firstChild(page); k; k = Edr_Node_nextSibling(k))
                n += Edr_Node_type(k) == Edr_NodeType_image;
            return n;
        };
        bool placed = false;
        int failures = 0;
        for (uint64_t n = 1; n <= 64 && !placed; n++) {
            PdfInterp *in = nullptr;
            ASSERT_EQ(Pdf_Interp_create(doc, page, &in), 0);
            ImageHandle *copy = nullptr;
            ASSERT_EQ(ImageHandle_clone(image, &copy), 0);
            int before = images();
            Mem_failAfter(n);
            int r = Pdf_Out_drawImage(doc, in, copy, w, h);
            Mem_failAfter(0);
            if (r == Res_ok) {
                EXPECT_EQ(images(), before + 1) << "success at failure " << n;
                placed = true;
            } else {
                EXPECT_EQ(r, Res_noMemory) << n;
                EXPECT_EQ(images(), before) << n;
                failures++;
            }
            (void)Pdf_Interp_destroy(doc, in);
        }
        EXPECT_TRUE(placed);
        EXPECT_GT(failures, 0);
        ImageHandle_release(image);
        Edr_Node_release(edoc, page);
    });
}

TEST_F(PdfXObjectTest, VisibleLinkBordersComeBeforeTheirAreasInOnePathOfEachStyle)
{
    std::map<uint32_t, std::string> o = {
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 100 100] >>"},
        {3, "<< /Type /Page /Parent 2 0 R /Annots [4 0 R 5 0 R 6 0 R 7 0 R] >>"},
        {4, "<< /Subtype /Link /Rect [0 0 10 10] /Border [0 0 2] /C [1 0 0] /Dest [3 0 R /Fit] >>"},
        {5,
         "<< /Subtype /Link /Rect [20 0 30 10] /Border [0 0 2] /C [1.5 0 0] /Dest [3 0 R /Fit] >>"},
        {6, "<< /Subtype /Link /Rect [40 0 50 10] /Dest [3 0 R /Fit] >>"},
        {7, "<< /Subtype /Link /Rect [60 0 70 10] /Border [0 0 0] /Dest [3 0 R /Fit] >>"},
    };
    withModel(pdfFile(o), [&](PdfDoc *, Edr_Doc *edoc, int result) {
        EXPECT_EQ(result, 0);
        Edr_Node *page = nullptr;
        ASSERT_EQ(Edr_Doc_nthRootChild(edoc, 0, &page), 0);
        std::string kinds;
        std::vector<uint32_t> styles;
        for (Edr_Node *c = Edr_Node_firstChild(page); c; c = Edr_Node_nextSibling(c)) {
            if (Edr_Node_type(c) != Edr_NodeType_group)
                continue;
            Edr_Group *g = Edr_Node_group(c);
            kinds += g->ext && g->ext->url ? 'L' : 'B';
            uint32_t style = 0;
            EXPECT_EQ(Edr_Node_getStyle(edoc, c, &style), 0);
            styles.push_back(style);
        }
        // Two red 2-point borders (1.5 counts as 1), one group of both
        // before their areas; a black 1-point border by default, and none
        // for width 0.
        EXPECT_EQ(kinds, "BLLBLL");
        ASSERT_EQ(styles.size(), 6u);
        EXPECT_NE(styles[0], styles[3]) << "the default border looks different";
        EXPECT_EQ(styles[1], styles[2]);
        EXPECT_EQ(styles[1], styles[5]) << "every link area shares one style";
        // The red group's one path holds both rectangles.
        Edr_Node *red = Edr_Node_firstChild(page);
        while (red && Edr_Node_type(red) != Edr_NodeType_group)
            red = Edr_Node_nextSibling(red);
        ASSERT_NE(red, nullptr);
        uint32_t paths = 0;
        for (Edr_Node *c = Edr_Node_firstChild(red); c; c = Edr_Node_nextSibling(c))
            paths += Edr_Node_type(c) == Edr_NodeType_path;
        EXPECT_EQ(paths, 1u);
        Edr_Node_release(edoc, page);
    });
}

// Borders whose look changes from link to link each go right before the
// first area drawn over them, after what the page drew before: the page's
// content first, then border and area in turn.
TEST_F(PdfXObjectTest, BordersOfChangingLooksGoRightBeforeTheirAreas)
{
    const std::string content = "0 0 1 1 re f";
    std::map<uint32_t, std::string> o = {
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 100 100] >>"},
        {3, "<< /Type /Page /Parent 2 0 R /Contents 8 0 R /Annots [4 0 R 5 0 R 6 0 R 7 0 R] >>"},
        {4, "<< /Subtype /Link /Rect [0 0 10 10] /C [1 0 0] /Dest [3 0 R /Fit] >>"},
        {5, "<< /Subtype /Link /Rect [20 0 30 10] /C [0 1 0] /Dest [3 0 R /Fit] >>"},
        {6, "<< /Subtype /Link /Rect [40 0 50 10] /C [1 0 0] /Dest [3 0 R /Fit] >>"},
        {7, "<< /Subtype /Link /Rect [60 0 70 10] /C [1 0 0] /Dest [3 0 R /Fit] >>"},
        {8, xstream("", content)},
    };
    withModel(pdfFile(o), [&](PdfDoc *, Edr_Doc *edoc, int result) {
        EXPECT_EQ(result, 0);
        Edr_Node *page = nullptr;
        ASSERT_EQ(Edr_Doc_nthRootChild(edoc, 0, &page), 0);
        std::string kinds;
        for (Edr_Node *c = Edr_Node_firstChild(page); c; c = Edr_Node_nextSibling(c)) {
            if (Edr_Node_type(c) == Edr_NodeType_drawList)
                kinds += 'l';
            else if (Edr_Node_type(c) == Edr_NodeType_group) {
                Edr_Group *g = Edr_Node_group(c);
                kinds += g->ext && g->ext->url ? 'L' : 'B';
            }
        }
        // Red, green, then two red borders in one group before the third
        // area.
        EXPECT_EQ(kinds, "lBLBLBLL");
        Edr_Node_release(edoc, page);
    });
}

// Every link border of a new look makes a shared style of its own. A page
// of borders each of its own width finds each look in a few steps (not by
// a walk of the looks made before), and once the document's border style
// keys are used up the later links keep their areas and leave only their
// borders out.
// Room for a page of some 65,000 links.
class PdfManyLinksTest : public PdfXObjectTest {
  protected:
    PdfManyLinksTest()
    {
        heapBytes = size_t(128) << 20;
    }
};

TEST_F(PdfManyLinksTest, BordersOfManyLooksAreFoundInFewStepsAndNeverCostTheirLinks)
{
    const uint32_t links = 0x10000 + 4; // more looks than border style keys
    std::string annots;
    annots.reserve(links * 90);
    for (uint32_t i = 0; i < links; i++) {
        char a[96];
        snprintf(a, sizeof a,
                 "<< /Subtype /Link /Rect [0 0 10 10] /Border [0 0 %u.%02u]"
                 " /Dest [3 0 R /Fit] >> ",
                 (i + 1) / 100, (i + 1) % 100);
        annots += a;
    }
    std::map<uint32_t, std::string> o = {
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 100 100] >>"},
        {3, "<< /Type /Page /Parent 2 0 R /Annots [" + annots + "] >>"},
    };
    withModel(pdfFile(o), [&](PdfDoc *doc, Edr_Doc *edoc, int result) {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(doc->borderStyleCount, 0xFFFEu);
        EXPECT_LT(doc->borderSteps, uint64_t(links) * 8) << "looks found by a walk";
        Edr_Node *page = nullptr;
        ASSERT_EQ(Edr_Doc_nthRootChild(edoc, 0, &page), 0);
        uint32_t areas = 0, borders = 0;
        for (Edr_Node *c = Edr_Node_firstChild(page); c; c = Edr_Node_nextSibling(c)) {
            if (Edr_Node_type(c) != Edr_NodeType_group)
                continue;
            Edr_Group *g = Edr_Node_group(c);
            (g->ext && g->ext->url ? areas : borders)++;
        }
        EXPECT_EQ(areas, links) << "a link whose border found no style was lost";
        EXPECT_EQ(borders, 0xFFFEu);
        Edr_Node_release(edoc, page);
    });
}

// Translated pages carry no anchor name of their own (a document of many
// pages would fill its table of names); a link's view names its page's
// group when asked, once.
TEST_F(PdfXObjectTest, PageAnchorsAreNamedWhenALinkAsksForThem)
{
    std::map<uint32_t, std::string> o = {
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 100 100] >>"},
        {3, "<< /Type /Page /Parent 2 0 R >>"},
    };
    withModel(pdfFile(o), [&](PdfDoc *, Edr_Doc *edoc, int result) {
        EXPECT_EQ(result, 0);
        Edr_Node *page = nullptr;
        ASSERT_EQ(Edr_Doc_nthRootChild(edoc, 0, &page), 0);
        uint32_t word = 0;
        EXPECT_EQ(Edr_Node_getNameWord(edoc, page, &word), 0);
        EXPECT_EQ(word, 0u);
        for (int round = 0; round < 2; round++) {
            ASSERT_EQ(Pdf_Page_nameAnchor(edoc, 1), 0);
            char16_t *name = nullptr;
            ASSERT_EQ(Edr_Node_getName(edoc, page, &name), 0);
            ASSERT_NE(name, nullptr);
            EXPECT_EQ(std::u16string(name), u"page-1");
            Mem_free(name);
        }
        uint32_t again = 0;
        EXPECT_EQ(Edr_Node_getNameWord(edoc, page, &again), 0);
        EXPECT_NE(again, 0u);
        EXPECT_EQ(Pdf_Page_nameAnchor(edoc, 7), 0) << "a page the document lacks";
        EXPECT_EQ(Pdf_Page_nameAnchor(edoc, 0), 0);
        Edr_Node_release(edoc, page);
    });
}

// The border style dictionary comes before the "Border" array: its width
// 0 draws no border whatever the array says, and its styles draw one.
TEST_F(PdfXObjectTest, BorderStyleDictionaryDecidesTheLinkBorder)
{
    struct Case {
        const char *border;
        const char *kinds; // B a border group, L a link area
    } cases[] = {
        {"/BS << /W 0 >> /Border [0 0 3]", "L"},
        {"/BS << /W 0 /S /D >>", "L"},
        {"/BS << >> /Border [0 0 0]", "BL"},
        {"/BS << /W 2 /S /D /D [3 1] >>", "BL"},
        {"/BS << /W 1 /S /U >>", "BL"},
        {"/BS << /W 1 /S /D /D [0 0] >>", "BL"},
        {"/BS << /W 1 /S /D /D [0.0000001 5 0 1] >>", "BL"},
        {"/BS << /W 1 /S /D /D [-1 2] >>", "BL"},
        {"/Border [0 0 0 [2]]", "L"},
        {"/Border [0 0 1 [2 1 1]]", "BL"},
        {"", "BL"},
    };
    for (const Case &c : cases) {
        std::map<uint32_t, std::string> o = {
            {1, "<< /Type /Catalog /Pages 2 0 R >>"},
            {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 100 100] >>"},
            {3, "<< /Type /Page /Parent 2 0 R /Annots [4 0 R] >>"},
            {4, std::string("<< /Subtype /Link /Rect [10 10 60 30] ") + c.border +
                    " /Dest [3 0 R /Fit] >>"},
        };
        withModel(pdfFile(o), [&](PdfDoc *, Edr_Doc *edoc, int result) {
            EXPECT_EQ(result, 0) << c.border;
            Edr_Node *page = nullptr;
            ASSERT_EQ(Edr_Doc_nthRootChild(edoc, 0, &page), 0);
            std::string kinds;
            for (Edr_Node *n = Edr_Node_firstChild(page); n; n = Edr_Node_nextSibling(n)) {
                if (Edr_Node_type(n) != Edr_NodeType_group)
                    continue;
                Edr_Group *g = Edr_Node_group(n);
                kinds += g->ext && g->ext->url ? 'L' : 'B';
            }
            Edr_Node_release(edoc, page);
            EXPECT_EQ(kinds, c.kinds) << c.border;
        });
    }
}

// Each annotation dictionary parsed for the page is dropped once its link
// area is made (a page of thousands keeps one at a time); every link keeps
// its area and target, one listed twice (parsed again) included.
TEST_F(PdfXObjectTest, AnnotationsParsedForThePageAreNotKeptAfterIt)
{
    std::map<uint32_t, std::string> o = {
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R 8 0 R] /Count 2 /MediaBox [0 0 100 100] >>"},
        {3, "<< /Type /Page /Parent 2 0 R /Annots [4 0 R 5 0 R 6 0 R 4 0 R] >>"},
        {4, "<< /Subtype /Link /Rect [0 0 10 10] /Border [0 0 0] /Dest [8 0 R /Fit] >>"},
        {5, "<< /Subtype /Link /Rect [20 0 30 10] /Dest [8 0 R /Fit] >>"},
        {6, "<< /Subtype /Link /Rect [40 0 50 10] /Border [0 0 0] /A << /S /URI /URI "
            "(http://example.com/a) >> >>"},
        {8, "<< /Type /Page /Parent 2 0 R >>"},
    };
    withModel(pdfFile(o), [&](PdfDoc *pdf, Edr_Doc *edoc, int result) {
        EXPECT_EQ(result, 0);
        for (uint32_t n : {4u, 5u, 6u}) {
            PdfXrefEntry *e = Pdf_Xref_find(pdf, n, -1);
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->cached, nullptr) << "annotation " << n;
        }
        const std::vector<std::string> urls = firstPageLinkUrls(edoc); // not the border's group
        ASSERT_EQ(urls.size(), 4u) << "the link listed twice is made twice";
        EXPECT_NE(urls[0].find("#page-2"), std::string::npos) << urls[0];
        EXPECT_NE(urls[1].find("#page-2"), std::string::npos) << urls[1];
        EXPECT_EQ(urls[2], "http://example.com/a");
        EXPECT_EQ(urls[0], urls[3]);
    });
}

TEST_F(PdfXObjectTest, FormsThatDrawThemselvesRunOnceAndTheirFanOutIsBounded)
{
    const std::string box = "/Type /XObject /Subtype /Form /BBox [0 0 10 10]";
    auto form = [&](const std::string &draws, const std::string &data) {
        return xstream(box + " /Resources << /XObject << " + draws + " >> >>", data);
    };
    struct Case {
        std::map<std::string, std::string> forms; // A is drawn by the page
        std::map<std::string, std::string> same;  // forms drawing what the first set should
        const char *why;
    };
    const std::vector<Case> cases = {
        {{{"A", form("/A 10 0 R", "0 0 1 1 re f /A Do")}},
         {{"A", form("", "0 0 1 1 re f")}},
         "a form that draws itself is drawn once"},
        {{{"A", form("/A 10 0 R", "0 0 1 1 re f /A Do 2 2 1 1 re f /A Do")}},
         {{"A", form("", "0 0 1 1 re f 2 2 1 1 re f")}},
         "a form that draws itself twice is drawn once, not once per path of the nesting"},
        {{{"A", form("/B 11 0 R", "0 0 1 1 re f /B Do")},
          {"B", form("/A 10 0 R", "0 0 2 2 re f /A Do")}},
         {{"A", form("/B 11 0 R", "0 0 1 1 re f /B Do")}, {"B", form("", "0 0 2 2 re f")}},
         "forms that draw each other are each drawn once"},
    };
    auto kindsOf = [&](const std::map<std::string, std::string> &forms, uint32_t *warned) {
        std::string kinds;
        withModel(pages("0 0 50 50 re f /A Do 0 0 1 rg 60 60 10 10 re f", forms),
                  [&](PdfDoc *doc, Edr_Doc *edoc, int result) {
                      EXPECT_EQ(result, 0);
                      *warned = doc->warned;
                      kinds = children(edoc, 0);
                  });
        return kinds;
    };
    for (const Case &c : cases) {
        uint32_t warned = 0, plainWarned = 0;
        std::string kinds = kindsOf(c.forms, &warned);
        EXPECT_EQ(kinds, kindsOf(c.same, &plainWarned)) << c.why;
        EXPECT_EQ(plainWarned, 0u) << c.why;
        EXPECT_EQ(warned, uint32_t(PdfWarn_xobject)) << c.why << ": the refused draw is reported";
    }

    // Twenty-six distinct forms, each drawing the next twice: 2^26 runs of
    // the last one if nothing bounded them. The page still ends, says what
    // it left out, and draws what follows the forms.
    std::map<std::string, std::string> chain;
    for (int i = 0; i < 26; i++) {
        std::string name(1, char('A' + i)), next(1, char('A' + i + 1));
        chain[name] = i < 25 ? form("/" + next + " " + std::to_string(11 + i) + " 0 R",
                                    "/" + next + " Do /" + next + " Do")
                             : form("", "0 0 1 1 re f");
    }
    uint32_t warned = 0;
    std::string kinds = kindsOf(chain, &warned);
    EXPECT_EQ(warned, uint32_t(PdfWarn_xobject));
    ASSERT_FALSE(kinds.empty());
    EXPECT_EQ(kinds.back(), 'l') << "the page goes on after the forms";
}

TEST_F(PdfXObjectTest, AnInlineImageDrawnAgainFromTheSameContentIsDecodedOnce)
{
    std::string rgb;
    for (int i = 0; i < 4; i++)
        rgb += std::string("\x00\xff\x00", 3);
    const std::string box = "/Type /XObject /Subtype /Form /BBox [0 0 100 100]";
    const std::string picture =
        "q 10 0 0 10 0 0 cm BI /W 2 /H 2 /CS /RGB /BPC 8 ID " + rgb + " EI Q 0 0 1 1 re f";
    const std::string mask = "q 10 0 0 10 0 0 cm BI /W 8 /H 1 /IM true ID \x0f EI Q";
    struct Case {
        std::string content, form;
        std::vector<int> same; // for each image drawn, the first it shares its picture with
        const char *why;
    };
    const std::vector<Case> cases = {
        {"/X Do /X Do /X Do 0 0 1 rg 60 60 10 10 re f",
         picture,
         {0, 0, 0},
         "a form drawn three times shares one picture"},
        {"1 0 0 rg /X Do /X Do 0 0 1 rg /X Do 60 60 10 10 re f",
         mask,
         {0, 0, 2},
         "a mask painted in another colour is decoded again"},
        {"/X Do " + std::string("q 10 0 0 10 0 0 cm BI /W 2 /H 2 /CS /RGB /BPC 8 ID ") + rgb +
             " EI Q 60 60 10 10 re f",
         picture,
         {0, 1},
         "the same bytes elsewhere are another image"},
    };
    for (const Case &c : cases) {
        withModel(pages(c.content, {{"X", xstream(box, c.form)}}), [&](PdfDoc *doc, Edr_Doc *edoc,
                                                                       int result) {
            EXPECT_EQ(result, 0) << c.why;
            EXPECT_EQ(doc->warned, 0u) << c.why;
            std::vector<ImageObject *> images;
            Edr_Node *group = nullptr, *last = nullptr;
            ASSERT_EQ(Edr_Doc_nthRootChild(edoc, 0, &group), 0);
            for (Edr_Node *n = Edr_Node_firstChild(group); n; last = n, n = Edr_Node_nextSibling(n))
                if (Edr_Node_type(n) == Edr_NodeType_image) {
                    ImageHandle *h = Edr_Node_imagePayload(n)->image;
                    ImageObject *im = ImageHandle_lockImage(h, 1);
                    images.push_back(im);
                    ImageHandle_unlockImage(h, im, 1);
                }
            EXPECT_TRUE(last && Edr_Node_type(last) == Edr_NodeType_drawList)
                << c.why << ": the content goes on after the images";
            Edr_Node_release(edoc, group);
            ASSERT_EQ(images.size(), c.same.size()) << c.why;
            for (size_t i = 0; i < images.size(); i++) {
                EXPECT_NE(images[i], nullptr) << c.why;
                EXPECT_EQ(images[i] == images[size_t(c.same[i])], true) << c.why << " image " << i;
                if (size_t(c.same[i]) != i) {
                    continue;
                }
                for (size_t j = 0; j < i; j++) {
                    EXPECT_NE(images[i], images[j]) << c.why << " image " << i;
                }
            }
        });
    }
}

// An inline image's pairs are taken from the top of the operand stack, so
// of a key written twice the last value holds: a 2 x 2 picture whose first
// /W and /H say 1, read whole (12 bytes), the page going on after it.
TEST_F(PdfXObjectTest, AnInlineImageKeyWrittenTwiceTakesItsLastValue)
{
    std::string rgb;
    for (int i = 0; i < 4; i++)
        rgb += std::string("\x00\xff\x00", 3);
    const std::string content = "q 10 0 0 10 0 0 cm BI /W 1 /H 1 /CS /RGB /BPC 8 /W 2 /H 2 ID " +
                                rgb + " EI Q 0 0 1 rg 60 60 10 10 re f";
    withModel(pages(content, {}), [&](PdfDoc *doc, Edr_Doc *edoc, int result) {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(doc->warned, 0u);
        const std::string kinds = children(edoc, 0);
        EXPECT_EQ(std::count(kinds.begin(), kinds.end(), 'i'), 1) << kinds;
        EXPECT_EQ(kinds.back(), 'l') << kinds << ": the page goes on after the image";
        Edr_Node *page = nullptr;
        ASSERT_EQ(Edr_Doc_nthRootChild(edoc, 0, &page), 0);
        int32_t width = 0, height = 0;
        for (Edr_Node *n = Edr_Node_firstChild(page); n; n = Edr_Node_nextSibling(n))
            if (Edr_Node_type(n) == Edr_NodeType_image) {
                ImageHandle *h = Edr_Node_imagePayload(n)->image;
                ImageObject *im = ImageHandle_lockImage(h, 1);
                ASSERT_NE(im, nullptr);
                width = im->nominalWidth;
                height = im->nominalHeight;
                ImageHandle_unlockImage(h, im, 1);
            }
        Edr_Node_release(edoc, page);
        EXPECT_EQ(width, 2);
        EXPECT_EQ(height, 2);
    });
}

TEST_F(PdfXObjectTest, AnImageMaskIsKeptOncePerColourItIsPaintedIn)
{
    const std::string mask =
        xstream("/Type /XObject /Subtype /Image /Width 8 /Height 1 /ImageMask true", "\x0f");
    struct Case {
        const char *content;
        std::vector<int> same; // for each image drawn, the first it shares its picture with
        const char *why;
    };
    const Case cases[] = {
        {"q 10 0 0 10 0 0 cm /M Do Q q 10 0 0 10 20 0 cm /M Do Q", {0, 0}, "one colour: shared"},
        {"1 0 0 rg q 10 0 0 10 0 0 cm /M Do Q 0 0 1 rg q 10 0 0 10 20 0 cm /M Do Q "
         "1 0 0 rg q 10 0 0 10 40 0 cm /M Do Q",
         {0, 1, 0},
         "red, blue, red: the blue one is its own"},
    };
    for (const Case &c : cases) {
        withModel(pages(c.content, {{"M", mask}}), [&](PdfDoc *, Edr_Doc *edoc, int result) {
            EXPECT_EQ(result, 0) << c.why;
            std::vector<ImageObject *> images;
            Edr_Node *group = nullptr;
            ASSERT_EQ(Edr_Doc_nthRootChild(edoc, 0, &group), 0);
            for (Edr_Node *n = Edr_Node_firstChild(group); n; n = Edr_Node_nextSibling(n))
                if (Edr_Node_type(n) == Edr_NodeType_image) {
                    ImageHandle *h = Edr_Node_imagePayload(n)->image;
                    ImageObject *im = ImageHandle_lockImage(h, 1);
                    images.push_back(im);
                    ImageHandle_unlockImage(h, im, 1);
                }
            Edr_Node_release(edoc, group);
            ASSERT_EQ(images.size(), c.same.size()) << c.why;
            for (size_t i = 0; i < images.size(); i++) {
                EXPECT_EQ(images[i], images[size_t(c.same[i])]) << c.why << " image " << i;
                if (size_t(c.same[i]) == i && i > 0) {
                    EXPECT_NE(images[i], images[0]) << c.why << " image " << i;
                }
            }
        });
    }
}

// One mask painted in many colours is kept once per colour; the copies are
// spread over the cache, so that each look-up and insertion looks at a few
// slots, not at every copy made before.
TEST_F(PdfXObjectTest, AMaskInManyColoursIsLookedUpInFewSteps)
{
    const std::string mask =
        xstream("/Type /XObject /Subtype /Image /Width 8 /Height 1 /ImageMask true", "\x0f");
    // Colours apart in their low bits, in their middle bits and in their
    // high bits only.
    for (int shift : {0, 8, 16}) {
        std::string content;
        const int colours = 500;
        for (int i = 0; i < colours; i++) {
            int v = (i % 256) << shift | (i / 256) << (shift == 16 ? 0 : 16);
            char op[96];
            snprintf(op, sizeof op, "%.6f %.6f %.6f rg /M Do ", ((v >> 16) & 255) / 255.0,
                     ((v >> 8) & 255) / 255.0, (v & 255) / 255.0);
            content += op;
        }
        withModel(pages(content, {{"M", mask}}), [&](PdfDoc *doc, Edr_Doc *, int result) {
            EXPECT_EQ(result, 0) << shift;
            ASSERT_NE(doc->imageCache, nullptr);
            // Colours that come out alike share a copy.
            EXPECT_GE(doc->imageCache->table.count, uint32_t(colours) / 4) << shift;
            // A look-up and an insertion a colour, and the copies placed
            // again at each doubling.
            EXPECT_LT(doc->imageCache->table.steps, uint64_t(colours) * 16) << shift;
        });
    }
}

// The file chooses the cache's key words: image objects whose number and
// generation add up alike (a number one more and a generation one less
// each time), and inline images whose place in the content and in its
// stream do, still land in slots of their own, so that each look-up and
// insertion looks at a few slots, not at every image entered before.
TEST_F(PdfXObjectTest, ImagesWhoseKeyWordsAddUpAlikeAreLookedUpInFewSteps)
{
    std::string file =
        pages("", {{"I", xstream("/Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace "
                                 "/DeviceGray /BitsPerComponent 8",
                                 std::string("\x10\x20", 2))}});
    withModel(file, [&](PdfDoc *doc, Edr_Doc *, int result) {
        EXPECT_EQ(result, 0);
        Pdf_ImageCache_free(doc);
        ImageHandle *image = nullptr;
        int32_t w = 0, h = 0;
        ASSERT_EQ(Pdf_ImageCache_decode(doc, object(doc, 10), 0, -1, 0, &image, &w, &h), 0);
        ASSERT_NE(image, nullptr);
        const int32_t count = 2000;
        for (int32_t i = 0; i < count; i++) {
            ImageHandle *a = nullptr, *b = nullptr;
            ASSERT_EQ(ImageHandle_clone(image, &a), 0);
            ASSERT_EQ(ImageHandle_clone(image, &b), 0);
            ASSERT_EQ(Pdf_ImageCache_insert(doc, a, i, 1, 1000 + i, 60000 - i), 0);
            ASSERT_EQ(Pdf_ImageCache_insertInline(doc, b, i, 2, uint64_t(5000 + i),
                                                  uint64_t(90000 - i), 0, uint64_t(i)),
                      0);
        }
        for (int32_t i = 0; i < count; i++) {
            ImageHandle *found = nullptr;
            ASSERT_EQ(Pdf_ImageCache_lookup(doc, 1000 + i, 60000 - i, &found, &w, &h), 0);
            ASSERT_NE(found, nullptr) << i;
            EXPECT_EQ(w, i);
            EXPECT_EQ(h, 1);
            ImageHandle_release(found);
            uint64_t end = 0;
            ASSERT_EQ(Pdf_ImageCache_lookupInline(doc, uint64_t(5000 + i), uint64_t(90000 - i), 0,
                                                  &found, &w, &h, &end),
                      0);
            ASSERT_NE(found, nullptr) << i;
            EXPECT_EQ(w, i);
            EXPECT_EQ(h, 2);
            EXPECT_EQ(end, uint64_t(i));
            ImageHandle_release(found);
        }
        ASSERT_NE(doc->imageCache, nullptr);
        EXPECT_EQ(doc->imageCache->table.count, uint32_t(2 * count));
        // Two insertions and two look-ups an image, and the entries placed
        // again at each doubling.
        EXPECT_LT(doc->imageCache->table.steps, uint64_t(count) * 32);
        ImageHandle_release(image);
        Pdf_ImageCache_free(doc);
    });
}

// A matrix driven past the float range by repeated "cm" holds infinities
// and, where an infinity met a zero, values that are no number at all. The
// image's transform words saturate at the ends of the integer range and
// take 0 for the latter, as the page's drawing coordinates do, instead of
// an undefined conversion.
TEST_F(PdfXObjectTest, AnImageUnderAMatrixThatLeftTheNumberRangeGetsDefinedWords)
{
    const std::string big = "100000000000000000000.0";
    const std::string cm = big + " 0 0 " + big + " 0 0 cm ";
    std::string file =
        pages(cm + cm + cm + "/I Do",
              {{"I", xstream("/Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace "
                             "/DeviceGray /BitsPerComponent 8",
                             std::string("\x10\x20", 2))}});
    withModel(file, [&](PdfDoc *, Edr_Doc *edoc, int result) {
        EXPECT_EQ(result, 0);
        Edr_Node *page = nullptr;
        ASSERT_EQ(Edr_Doc_nthRootChild(edoc, 0, &page), 0);
        Matrix last{};
        bool transform = false, image = false;
        for (Edr_Node *c = Edr_Node_firstChild(page); c; c = Edr_Node_nextSibling(c)) {
            if (Edr_Node_type(c) == Edr_NodeType_image) {
                image = true;
                break;
            }
            if (Edr_Node_type(c) != Edr_NodeType_data)
                continue;
            const Prop *p = static_cast<const Prop *>(Edr_Node_payloadOrNull(c));
            if (p->id == PropId_transform && p->payload) {
                last = *reinterpret_cast<const Matrix *>(p->payload);
                transform = true;
            }
        }
        Edr_Node_release(edoc, page);
        ASSERT_TRUE(image);
        ASSERT_TRUE(transform);
        EXPECT_EQ(last.a, INT32_MAX);
        EXPECT_EQ(last.b, 0);
        EXPECT_EQ(last.c, 0);
        EXPECT_EQ(last.d, INT32_MAX);
        EXPECT_EQ(last.tx, 0);
        EXPECT_EQ(last.ty, 0);
    });
}

// An inline image that cannot be made into a picture (a size missing, a
// filter of the wrong type) is left out with its data: bytes between "ID"
// and "EI" that read as operators (here a clip) are never run, and the
// content goes on after "EI".
TEST_F(PdfXObjectTest, AnInlineImageLeftOutSkipsItsData)
{
    const std::string data = "0 0 5 5 re W n";
    const struct {
        std::string dict;
        const char *why;
    } cases[] = {
        {"/H 1 /CS /G /BPC 8", "no width, no filter"},
        {"/W 14 /CS /G /BPC 8", "no height, no filter"},
        {"/W 14 /H 1 /CS /G /BPC 8 /F 5", "a filter that is a number"},
        {"/W 14 /H 1 /CS /G /BPC 8 /F [/AHx 5]", "a filter array holding a number"},
        {"/H 1 /CS /G /BPC 8 /F /AHx", "no width, a filter"},
    };
    for (const auto &c : cases) {
        const std::string content = "BI " + c.dict + " ID " + data + " EI 0 0 1 1 re f";
        withModel(pages(content, {}), [&](PdfDoc *doc, Edr_Doc *edoc, int result) {
            EXPECT_EQ(result, 0) << c.why;
            EXPECT_NE(doc->warned & PdfWarn_image, 0u) << c.why << ": the image is reported";
            EXPECT_EQ(clipsAndDrawings(edoc, 0), "l") << c.why;
        });
    }
}
