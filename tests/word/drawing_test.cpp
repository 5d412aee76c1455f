// Word drawings in the tree: floating shapes at their anchors with their
// position, size and wrap, a text frame's story inside its shape, text
// flow and the size limit of text boxes, inline pictures (an OfficeArt
// picture, a one-bit bitmap of mapping mode 99 and one whose extents are
// refused), and the small services: the anchor lookup, the field tables
// per sub-document, the bitmap size check and the story depth bound.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/geom/matrix.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "core/style/prop.h"
#include "core/style/stylerule.h"
#include "document/edr/doc.h"
#include "document/edr/node.h"
#include "graphics/image.h"
#include "graphics/path.h"
#include "graphics/pixelbuf.h"
#include "document/edr/attach.h"
#include "platform/api/request.h"
#include "platform/vfs/vfs.h"
#include "tests/document/edr_fixture.h"
#include "tests/document/types_support.h"
#include "tests/word/word_support.h"
#include "word/reader/build.h"
#include "word/reader/drawing.h"
#include "word/reader/word.h"

namespace {

std::string readFixture(const std::string &name)
{
    std::ifstream in(std::string(VEXLAN_FIXTURES) + "/word/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

uint32_t elementOf(Edr_Node *n)
{
    return Edr_Node_type(n) == Edr_NodeType_group ? Edr_Node_group(n)->element : 0;
}

void textOf(Edr_Node *node, std::string *out, bool boxes)
{
    for (Edr_Node *c = Edr_Node_firstChild(node); c; c = Edr_Node_nextSibling(c)) {
        if (Edr_Node_type(c) == Edr_NodeType_group) {
            if (boxes || elementOf(c) != WordClass_textBox)
                textOf(c, out, boxes);
        } else if (Edr_Node_type(c) == Edr_NodeType_text) {
            const Edr_TextNode *t = Edr_Node_textPayload(c);
            for (uint32_t i = 0; i < t->length; i++)
                *out += t->chars[i] < 0x80 ? char(t->chars[i]) : ' ';
        }
    }
}

void collectClass(Edr_Node *node, uint32_t cls, std::vector<Edr_Node *> *out)
{
    for (Edr_Node *c = Edr_Node_firstChild(node); c; c = Edr_Node_nextSibling(c)) {
        if (elementOf(c) == cls)
            out->push_back(c);
        if (Edr_Node_type(c) == Edr_NodeType_group)
            collectClass(c, cls, out);
    }
}

void collectType(Edr_Node *node, uint32_t type, std::vector<Edr_Node *> *out)
{
    for (Edr_Node *c = Edr_Node_firstChild(node); c; c = Edr_Node_nextSibling(c)) {
        if (Edr_Node_type(c) == type)
            out->push_back(c);
        if (Edr_Node_type(c) == Edr_NodeType_group)
            collectType(c, type, out);
    }
}

// The properties of the style rules a group's style ids select.
std::map<uint32_t, Prop> propsOf(Edr_Doc *doc, Edr_Node *node)
{
    std::map<uint32_t, Prop> out;
    const Edr_Group *g = Edr_Node_group(node);
    if (!g->ids)
        return out;
    Request *request = nullptr;
    if (Edr_Doc_getRequest(doc, nullptr, &request))
        return out;
    while (request) {
        for (StyleRule *r = Request_firstItem(request); r; r = Request_nextItem(request, r))
            for (const uint32_t *id = g->ids; *id; id++)
                if (r->matches && r->matches->key == *id && *id >= Word_firstStyleId)
                    for (StylePropItem *p = r->firstProp; p; p = p->next)
                        out[p->value.id] = p->value;
        Request *next = nullptr;
        int err = Edr_Doc_getRequest(doc, request, &next);
        Request_release(request);
        request = err ? nullptr : next;
    }
    return out;
}

int32_t twips(int32_t v)
{
    return int32_t(int64_t(v) * 65536 / 1440);
}

void poke32(std::string &file, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        file[at + i] = char(v >> (8 * i));
}

// File offsets inside drawings.doc (its table stream lives in the mini
// stream; each patched field lies inside one 64-byte sector).
constexpr size_t textBoxFspa = 3871;     // the text frame's anchor (spid 1027)
constexpr size_t textBoxFlowProp = 3285; // its property 135 entry, value 0
// The values of the two anchored shapes' tertiary properties 912 and 914
// (position relations, both 2).
constexpr size_t tertiaryHorizontal[2] = {3195, 3399};
constexpr size_t tertiaryVertical[2] = {3207, 3411};

class WordDrawingTest : public EdrFixture {
  protected:
    void loadBytes(const std::string &file, std::function<void(Edr_Doc *, Edr_Node *, int)> check)
    {
        ASSERT_FALSE(file.empty());
        run([&] {
            // An image store: pictures are opened at load.
            ASSERT_EQ(ImageService_acquire(ctx(), nullptr, ImageStore_noWorkers, Pixel_format565),
                      0);
            Edr_Doc *doc = nullptr;
            Edr_Node *root = nullptr;
            ASSERT_EQ(Edr_Doc_create(ctx(), &doc, &root), 0);
            VfsHandle *stream = memoryStream(ctx(), file, nullptr);
            ASSERT_NE(stream, nullptr);
            int err = Word_loadDocument(ctx(), nullptr, nullptr, stream, doc, root);
            check(doc, root, err);
            Edr_Doc_release(doc);
            ImageService_shutdown(ctx());
        });
    }
};

// A drawn object's shape is the first one with its id in load order: the
// earlier drawing's, the earlier shape of one drawing; an id no drawing
// holds finds nothing; a drawing added after a lookup is found too.
TEST_F(WordDrawingTest, DrawnShapesAreFoundByIdInLoadOrder)
{
    run([&] {
        EscherShape first[3] = {}, second[2] = {}, third[1] = {};
        const uint32_t firstIds[] = {5, 9, 9}, secondIds[] = {9, 11};
        for (int i = 0; i < 3; i++)
            first[i].shapeId = firstIds[i];
        for (int i = 0; i < 2; i++)
            second[i].shapeId = secondIds[i];
        third[0].shapeId = 13;
        EscherDrawingGroup groups[3] = {};
        groups[0].shapes = first;
        groups[0].count = 3;
        groups[1].shapes = second;
        groups[1].count = 2;
        groups[2].shapes = third;
        groups[2].count = 1;
        EscherDrawingGroup *list[3] = {&groups[0], &groups[1], &groups[2]};
        WordDrawings d{};
        d.groups = list;
        d.groupCount = 2;
        struct Case {
            uint32_t spid;
            int group; // -1: not found
            int32_t index;
        } cases[] = {{9, 0, 1}, {5, 0, 0}, {11, 1, 1}, {4, -1, 0}, {12, -1, 0}, {13, -1, 0}};
        for (const Case &c : cases) {
            EscherDrawingGroup *g = nullptr;
            int32_t index = -1;
            const bool found = Word_findDrawnShape(&d, c.spid, &g, &index);
            EXPECT_EQ(found, c.group >= 0) << c.spid;
            if (found && c.group >= 0) {
                EXPECT_EQ(g, list[c.group]) << c.spid;
                EXPECT_EQ(index, c.index) << c.spid;
            }
        }
        d.groupCount = 3;
        EscherDrawingGroup *g = nullptr;
        int32_t index = -1;
        EXPECT_TRUE(Word_findDrawnShape(&d, 13, &g, &index));
        EXPECT_EQ(g, list[2]);
        EXPECT_EQ(index, 0);
        Mem_free(d.shapeKeys);
    });
}

TEST_F(WordDrawingTest, FloatingShapesTakeTheirAnchorsPositionSizeAndWrap)
{
    loadBytes(readFixture("drawings.doc"), [&](Edr_Doc *doc, Edr_Node *root, int err) {
        ASSERT_EQ(err, 0);
        // Committed shapes: the rectangle and the text frame; the two
        // pictures' shapes gave their look to the inline pictures.
        std::vector<Edr_Node *> shapes;
        collectClass(root, WordClass_picture, &shapes);
        std::vector<Edr_Node *> anchored;
        for (Edr_Node *s : shapes) {
            auto p = propsOf(doc, s);
            if (p.count(141))
                anchored.push_back(s);
        }
        ASSERT_EQ(anchored.size(), 2u);
        struct Want {
            uint32_t spid;
            int32_t left, top, right, bottom;
        } wants[] = {{1026, 5669, 8, 7936, 1133}, {1027, 567, 567, 3968, 1700}};
        for (size_t i = 0; i < 2; i++) {
            SCOPED_TRACE(i);
            auto p = propsOf(doc, anchored[i]);
            EXPECT_EQ(p[146].payload, wants[i].spid);
            EXPECT_EQ(p[141].type, 223u); // horizontal reference 2: the column
            EXPECT_EQ(p[142].type, 221u); // vertical reference 2
            EXPECT_EQ(int32_t(p[45].payload), twips(wants[i].left));
            EXPECT_EQ(int32_t(p[84].payload), twips(wants[i].top));
            EXPECT_EQ(int32_t(p[90].payload), twips(wants[i].right) - twips(wants[i].left));
            EXPECT_EQ(int32_t(p[44].payload), twips(wants[i].bottom) - twips(wants[i].top));
            EXPECT_EQ(p[140].type, 215u); // wrap side 0: both sides
            // The shape's paths lie inside its group, and the group inside
            // an outer group in the paragraph's text.
            std::vector<Edr_Node *> paths;
            collectType(anchored[i], Edr_NodeType_path, &paths);
            EXPECT_FALSE(paths.empty());
            Edr_Node *outer = Edr_Node_parent(anchored[i]);
            ASSERT_NE(outer, nullptr);
            EXPECT_EQ(elementOf(Edr_Node_parent(outer)), uint32_t(WordClass_textGroup));
        }
    });
}

TEST_F(WordDrawingTest, PagePositionsInTheTertiaryTableOverrideTheAnchorsReferences)
{
    // Both anchored shapes of drawings.doc keep their position properties
    // in the tertiary table (912 horizontal, 914 vertical relation, 2 =
    // column / paragraph, like their anchors). Set to 1 (the page) they
    // place the shape from the page's corner on that axis.
    const struct {
        bool horizontal, vertical;
        uint32_t want141, want142;
    } cases[] = {
        {true, false, 219, 221},
        {false, true, 223, 219},
        {true, true, 219, 219},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.horizontal << c.vertical);
        std::string file = readFixture("drawings.doc");
        ASSERT_FALSE(file.empty());
        for (size_t at : {tertiaryHorizontal[0], tertiaryHorizontal[1]})
            if (c.horizontal)
                poke32(file, at, 1);
        for (size_t at : {tertiaryVertical[0], tertiaryVertical[1]})
            if (c.vertical)
                poke32(file, at, 1);
        loadBytes(file, [&](Edr_Doc *doc, Edr_Node *root, int err) {
            ASSERT_EQ(err, 0);
            std::vector<Edr_Node *> shapes;
            collectClass(root, WordClass_picture, &shapes);
            int anchored = 0;
            for (Edr_Node *s : shapes) {
                auto p = propsOf(doc, s);
                if (!p.count(141))
                    continue;
                anchored++;
                EXPECT_EQ(p[141].type, c.want141);
                EXPECT_EQ(p[142].type, c.want142);
            }
            EXPECT_EQ(anchored, 2);
        });
    }
}

TEST_F(WordDrawingTest, TextFrameStoryFlowsIntoItsShape)
{
    loadBytes(readFixture("drawings.doc"), [&](Edr_Doc *doc, Edr_Node *root, int err) {
        ASSERT_EQ(err, 0);
        std::vector<Edr_Node *> boxes;
        collectClass(root, WordClass_textBox, &boxes);
        ASSERT_EQ(boxes.size(), 1u);
        std::string text;
        textOf(boxes[0], &text, true);
        EXPECT_EQ(text, "Text inside the frame.");
        std::vector<Edr_Node *> paras;
        collectClass(boxes[0], WordClass_paragraph, &paras);
        EXPECT_EQ(paras.size(), 1u);
        // The box belongs to the text frame's shape (spid 1027), with the
        // frame's size (its insets are 0) and the story's text id.
        Edr_Node *shape = Edr_Node_parent(boxes[0]);
        ASSERT_NE(shape, nullptr);
        EXPECT_EQ(propsOf(doc, shape)[146].payload, 1027u);
        auto p = propsOf(doc, boxes[0]);
        EXPECT_EQ(p[151].payload, 0x10000u);
        EXPECT_EQ(p[146].payload, 1027u);
        EXPECT_EQ(int32_t(p[90].payload), twips(3968) - twips(567));
        EXPECT_EQ(int32_t(p[44].payload), twips(1700) - twips(567));
        EXPECT_EQ(p.count(134), 0u);
        // The story stays out of the body text.
        std::string body;
        textOf(root, &body, false);
        EXPECT_EQ(body.find("Text inside the frame"), std::string::npos);
    });
}

TEST_F(WordDrawingTest, TextBoxInATableCellLeavesTheTableWhole)
{
    // The box's story is read while the table is open: its paragraphs,
    // outside any table, must not finish (and free) the body's table.
    loadBytes(readFixture("tablebox.doc"), [&](Edr_Doc *, Edr_Node *root, int err) {
        ASSERT_EQ(err, 0);
        std::vector<Edr_Node *> boxes;
        collectClass(root, WordClass_textBox, &boxes);
        ASSERT_EQ(boxes.size(), 1u);
        std::string text;
        textOf(boxes[0], &text, true);
        EXPECT_EQ(text, "Box text.");
        std::vector<Edr_Node *> tables, rows;
        collectClass(root, WordClass_table, &tables);
        collectClass(root, WordClass_tableRow, &rows);
        EXPECT_EQ(tables.size(), 1u);
        EXPECT_EQ(rows.size(), 2u);
        std::string body;
        textOf(root, &body, false);
        for (const char *part : {"Before the table.", "Cell one holds a box.", "Cell two.",
                                 "Cell three.", "Cell four.", "After the table."})
            EXPECT_NE(body.find(part), std::string::npos) << part;
    });
}

TEST_F(WordDrawingTest, TextFlowTwoTurnsTheBoxAndSwapsItsSides)
{
    std::string file = readFixture("drawings.doc");
    ASSERT_EQ(file.substr(textBoxFlowProp, 6), std::string("\x87\x00\x00\x00\x00\x00", 6));
    file[textBoxFlowProp] = char(0x88); // property 136, text flow
    poke32(file, textBoxFlowProp + 2, 2);
    loadBytes(file, [&](Edr_Doc *doc, Edr_Node *root, int err) {
        ASSERT_EQ(err, 0);
        std::vector<Edr_Node *> boxes;
        collectClass(root, WordClass_textBox, &boxes);
        ASSERT_EQ(boxes.size(), 1u);
        auto p = propsOf(doc, boxes[0]);
        EXPECT_EQ(int32_t(p[90].payload), twips(1700) - twips(567));
        EXPECT_EQ(int32_t(p[44].payload), twips(3968) - twips(567));
        ASSERT_EQ(p.count(134), 1u);
        // The inverse of a turn by -90 degrees.
        const Matrix *m = reinterpret_cast<const Matrix *>(p[134].payload);
        ASSERT_NE(m, nullptr);
        Matrix want;
        Matrix_setIdentity(&want);
        Matrix_rotation(&want, 90 * 65536);
        EXPECT_EQ(memcmp(m, &want, sizeof want), 0);
        std::string text;
        textOf(boxes[0], &text, true);
        EXPECT_EQ(text, "Text inside the frame.");
    });
}

TEST_F(WordDrawingTest, BoxesWiderThan22InchesGetNoText)
{
    for (int32_t inches : {22, 23}) {
        SCOPED_TRACE(inches);
        std::string file = readFixture("drawings.doc");
        ASSERT_EQ(uint8_t(file[textBoxFspa]), 0x03u);
        poke32(file, textBoxFspa + 12, uint32_t(567 + inches * 1440));
        loadBytes(file, [&](Edr_Doc *, Edr_Node *root, int err) {
            ASSERT_EQ(err, 0);
            std::vector<Edr_Node *> boxes;
            collectClass(root, WordClass_textBox, &boxes);
            EXPECT_EQ(boxes.size(), inches <= 22 ? 1u : 0u);
        });
    }
}

// Anchor corners of a damaged file far outside the coordinate range place
// the shape at the range's edge rather than wrapping round onto the page.
TEST_F(WordDrawingTest, AnchorsPastTheCoordinateRangeStopAtItsEdge)
{
    struct Case {
        uint32_t left, right;
        int32_t x, width;
    } const cases[] = {
        {567, 0x7FFFFFFF, twips(567), INT32_MAX - twips(567)},
        {0x80000000u, 0x7FFFFFFF, INT32_MIN, INT32_MAX},
        {0x7FFFFFFF, 567, INT32_MAX, INT32_MAX - twips(567)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.left);
        std::string file = readFixture("drawings.doc");
        ASSERT_EQ(uint8_t(file[textBoxFspa]), 0x03u);
        poke32(file, textBoxFspa + 4, c.left);
        poke32(file, textBoxFspa + 12, c.right);
        loadBytes(file, [&](Edr_Doc *doc, Edr_Node *root, int err) {
            ASSERT_EQ(err, 0);
            std::vector<Edr_Node *> shapes;
            collectClass(root, WordClass_picture, &shapes);
            bool found = false;
            for (Edr_Node *s : shapes) {
                auto p = propsOf(doc, s);
                if (!p.count(141) || p[146].payload != 1027)
                    continue;
                found = true;
                EXPECT_EQ(int32_t(p[45].payload), c.x);
                EXPECT_EQ(int32_t(p[90].payload), c.width);
            }
            EXPECT_TRUE(found);
        });
    }
}

TEST_F(WordDrawingTest, InlinePicturesBecomeImageGroups)
{
    loadBytes(readFixture("drawings.doc"), [&](Edr_Doc *doc, Edr_Node *root, int err) {
        ASSERT_EQ(err, 0);
        // The PNG: one image node, placed through its shape in the
        // paragraph that holds it.
        std::vector<Edr_Node *> images;
        collectType(root, Edr_NodeType_image, &images);
        EXPECT_EQ(images.size(), 1u);
        // The WMF: one metafile drawing. Its blip is the second of a blip
        // store whose count says 1, read by the container's length.
        std::vector<Edr_Node *> metafiles;
        collectType(root, Edr_NodeType_drawList, &metafiles);
        EXPECT_EQ(metafiles.size(), 1u);
        // Both pictures' OfficeArt records name no picture of their own:
        // their groups keep no style and an empty text, and their look
        // (inline, property 139 = 74) goes to the shape drawn before them.
        std::vector<Edr_Node *> paras;
        collectClass(root, WordClass_paragraph, &paras);
        ASSERT_EQ(paras.size(), 6u); // the frame's paragraph among them
        std::vector<Edr_Node *> groups;
        collectType(paras[5], Edr_NodeType_group, &groups);
        std::vector<uintptr_t> positions;
        for (Edr_Node *g : groups) {
            auto p = propsOf(doc, g);
            if (p.count(139) && p[139].type == 74)
                positions.push_back(p[146].payload);
        }
        // Each look on the picture group and on the shape's group, with
        // the picture's position in the "Data" stream.
        EXPECT_EQ(positions, (std::vector<uintptr_t>{0, 0, 120, 120}));
    });
}

// An OfficeArt record: its version and instance, type and data.
std::string artRecord(uint32_t version, uint32_t instance, uint32_t type, const std::string &data)
{
    return le16(instance << 4 | version) + le16(type) + le32(uint32_t(data.size())) + data;
}

// A Word 97 file of `count` inline pictures in one run, all naming one
// picture header at 0 of the "Data" stream: a one-pixel PNG in mapping
// mode 8, an inch square. In mode 100 the header is followed by an
// OfficeArt picture: a picture frame's shape naming blip 1, then its FBSE
// with the PNG as its blip.
std::string sharedPictureFile(uint32_t count, uint32_t mode = 8)
{
    static const char png[] =
        "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00"
        "\x00\x01\x08\x02\x00\x00\x00\x90\x77\x53\xde\x00\x00\x00\x0c\x49\x44\x41\x54\x78\x9c\x63"
        "\xf8\xff\xff\x3f\x00\x05\xfe\x02\xfe\x0d\xef\x46\xb8\x00\x00\x00\x00\x49\x45\x4e\x44\xae"
        "\x42\x60\x82";
    std::string image(png, sizeof png - 1);
    if (mode == 100) {
        const std::string shape = artRecord(2, 75, 0xF00A, le32(1025) + le32(0x0A00)) +
                                  artRecord(3, 1, 0xF00B, le16(260 | 0x4000) + le32(1));
        const std::string blip =
            artRecord(0, 0x6E0, 0xF01E, std::string(16, '\0') + '\xFF' + image);
        // Windows and Mac types (PNG), the UID, the tag, the blip's size,
        // one reference, offset 0, then four unused bytes.
        const std::string fbse = bytes({6, 6}) + std::string(16, '\0') + le16(0xFF) +
                                 le32(uint32_t(blip.size())) + le32(1) + le32(0) +
                                 std::string(4, '\0') + blip;
        image = artRecord(0xF, 0, 0xF004, shape) + artRecord(2, 6, 0xF007, fbse);
    }
    std::string picf(68, '\0');
    put32(picf, 0, uint32_t(68 + image.size()));
    put16(picf, 4, 68);
    put16(picf, 6, mode);
    for (size_t at : {28, 30})
        put16(picf, at, 1440);
    for (size_t at : {32, 34})
        put16(picf, at, 1000);
    const uint32_t fcMin = 0x600, pageAt = 0x800;
    const std::string main = std::string(count, '\x01') + "\r";
    const std::string text = main + "\r";
    // One character page: the pictures' run (special, picture at 0), then
    // the rest.
    std::string page(512, '\0');
    put32(page, 0, fcMin);
    put32(page, 4, fcMin + count);
    put32(page, 8, uint32_t(fcMin + text.size()));
    const std::string grpprl = bytes({0x55, 0x08, 0x01, 0x03, 0x6a}) + le32(0);
    const size_t top = (510 - grpprl.size()) & ~size_t(1);
    page[top] = char(grpprl.size());
    page.replace(top + 1, grpprl.size(), grpprl);
    page[12] = char(top / 2);
    page[511] = 2;
    std::string table;
    Fib97 fib;
    auto put = [&](uint32_t k, const std::string &data) {
        fib.pair(k, uint32_t(table.size()), uint32_t(data.size()));
        table += data;
    };
    put(6, le32(0) + le32(uint32_t(main.size())) + le16(0) + le32(0xFFFFFFFF) + le16(0) +
               le32(0xFFFFFFFF));
    put(12, le32(fcMin) + le32(uint32_t(fcMin + text.size())) + le32(pageAt / 512));
    std::string head;
    for (uint32_t v : {1, 10, 1, 91, 15, 0, 0, 0, 0, 0})
        head += le16(v);
    std::string std =
        le16(0) + le16(1 | (0xFFF << 4)) + le16(2 | (0xFFF << 4)) + le16(0) + le16(0) + le16(6);
    for (char c : std::string("Normal"))
        std += le16(uint8_t(c));
    std += le16(0) + le16(2) + le16(0) + le16(0);
    put(1, le16(uint32_t(head.size())) + head + le16(uint32_t(std.size())) + std);
    put(31, std::string(500, '\0'));
    fib.fc(fcMin, uint32_t(fcMin + text.size())).ccp(0, uint32_t(main.size()));
    std::string doc = placeAt(fib.b, fcMin, text);
    doc = placeAt(doc, pageAt, page);
    put32(doc, 0x40, uint32_t(doc.size()));
    auto padded = [](std::string b) {
        b.resize(std::max<size_t>(b.size(), 4096), '\0');
        return b;
    };
    return Cfb_build({{u"WordDocument", padded(doc)},
                      {u"1Table", padded(table)},
                      {u"Data", padded(picf + image)}});
}

// Pictures that name one place of the "Data" stream show its one decoded
// image, each in a picture group of its own with the picture's size: the
// picture's data after its header (mode 8) and an OfficeArt picture's
// blip (mode 100).
TEST_F(WordDrawingTest, PicturesNamingOnePlaceShareItsImage)
{
    for (uint32_t mode : {8u, 100u}) {
        SCOPED_TRACE(mode);
        loadBytes(sharedPictureFile(3, mode), [&](Edr_Doc *doc, Edr_Node *root, int err) {
            ASSERT_EQ(err, 0);
            std::vector<Edr_Node *> images, pictures;
            collectType(root, Edr_NodeType_image, &images);
            collectClass(root, WordClass_picture, &pictures);
            ASSERT_EQ(images.size(), 3u);
            ASSERT_EQ(pictures.size(), 3u);
            const ImageHandle *first = Edr_Node_imagePayload(images[0])->image;
            ASSERT_NE(first, nullptr);
            for (size_t i = 0; i < images.size(); i++) {
                const ImageHandle *h = Edr_Node_imagePayload(images[i])->image;
                ASSERT_NE(h, nullptr);
                EXPECT_EQ(h->image, first->image);
                // Each image lies in a picture group of its own.
                Edr_Node *group = Edr_Node_parent(images[i]);
                while (group && elementOf(group) != uint32_t(WordClass_picture))
                    group = Edr_Node_parent(group);
                EXPECT_EQ(group, pictures[i]);
                auto p = propsOf(doc, pictures[i]);
                EXPECT_EQ(p[90].payload, uintptr_t(twips(1440)));
                EXPECT_EQ(p[44].payload, uintptr_t(twips(1440)));
                EXPECT_EQ(p[146].payload, 0u);
            }
        });
    }
}

TEST_F(WordDrawingTest, ObjectPreviewTakesThePicturesOwnBlipWhateverNumberItNames)
{
    // objectpreview.doc: an embedded object whose preview is an inline
    // OfficeArt picture with one blip after its shape, the shape naming
    // blip 3. The preview is drawn from that blip, in the picture group
    // that carries the object's field.
    std::string file = readFixture("objectpreview.doc");
    loadBytes(file, [&](Edr_Doc *doc, Edr_Node *root, int err) {
        ASSERT_EQ(err, 0);
        std::vector<Edr_Node *> images;
        collectType(root, Edr_NodeType_image, &images);
        ASSERT_EQ(images.size(), 1u);
        Edr_Node *picture = images[0];
        while (picture && elementOf(picture) != uint32_t(WordClass_picture))
            picture = Edr_Node_parent(picture);
        ASSERT_NE(picture, nullptr);
        auto p = propsOf(doc, picture);
        EXPECT_EQ(p[149].payload, 58u) << "the object's field type";
    });
}

TEST_F(WordDrawingTest, MonochromeBitmapsAndRefusedExtents)
{
    // mono.doc: the first picture a 20 x 20 bitmap of mode 99 (a black
    // frame and diagonal on white), the second a mode 99 header with
    // negative extents, which is refused and leaves no picture.
    loadBytes(readFixture("mono.doc"), [&](Edr_Doc *doc, Edr_Node *root, int err) {
        ASSERT_EQ(err, 0);
        std::vector<Edr_Node *> pictures;
        collectType(root, Edr_NodeType_picture, &pictures);
        ASSERT_EQ(pictures.size(), 1u);
        Edr_Node *group = Edr_Node_parent(pictures[0]);
        auto p = propsOf(doc, group);
        EXPECT_EQ(p[34].type, 175u);
        EXPECT_EQ(p[146].payload, 0u);
        EXPECT_EQ(elementOf(Edr_Node_parent(group)), uint32_t(WordClass_textGroup));
        const Edr_PictureNode *pic =
            static_cast<const Edr_PictureNode *>(Edr_Node_payloadOrNull(pictures[0]));
        ASSERT_NE(pic, nullptr);
        EXPECT_EQ(pic->record->words[2], 1);
        EXPECT_EQ(int32_t(pic->record->words[0]), int32_t(p[90].payload));
        void *data = nullptr;
        ASSERT_EQ(Edr_Node_getPrivate(doc, pictures[0], &data), 0);
        const PixelBuf *pixels = static_cast<const PixelBuf *>(data);
        ASSERT_NE(pixels, nullptr);
        EXPECT_EQ(pixels->width, 20);
        EXPECT_EQ(pixels->height, 20);
        EXPECT_EQ(pixels->format, uint32_t(Pixel_format565));
        EXPECT_EQ(pixels->scale, 96);
        auto at = [&](int x, int y) {
            const uint8_t *q = pixels->pixels + size_t(y) * pixels->stride + 2 * size_t(x);
            return uint16_t(q[0] | (q[1] << 8));
        };
        for (int y = 0; y < 20; y++)
            for (int x = 0; x < 20; x++) {
                bool black = x == 0 || x == 19 || y == 0 || y == 19 || x == y;
                ASSERT_EQ(at(x, y), black ? 0u : 0xFFFFu) << x << "," << y;
            }
    });
}

TEST(WordPictureCheck, MonoBitmapDataMustHoldItsExtents)
{
    struct Case {
        int16_t x, y;
        uint32_t length;
        int want;
    } cases[] = {
        {20, 20, 50, Res_ok},               // 400 bits exactly
        {20, 20, 49, Res_wordShortPicture}, // one byte short
        {9, 1, 2, Res_ok},                  // a part byte at the end
        {9, 1, 1, Res_wordShortPicture},
        {0, 0, 0, Res_ok},
        {-8, 4, 100, Res_wordShortPicture}, // negative extents
        {8, -4, 100, Res_wordShortPicture},
        {32767, 32767, 1000, Res_wordShortPicture}, // huge extents, little data
    };
    for (const Case &c : cases) {
        WordPicf picf{};
        picf.mode = 99;
        picf.xExt = c.x;
        picf.yExt = c.y;
        EXPECT_EQ(Word_monoBitmapCheck(&picf, c.length), c.want)
            << c.x << "x" << c.y << " in " << c.length;
    }
}

// A reader with a load record and the drawings state, without a file.
struct BareReader {
    WordReader *r = nullptr;
    BareReader()
    {
        EXPECT_EQ(Word_readerNew(&r), 0);
        r->load = static_cast<WordLoad *>(Mem_calloc(1, sizeof(WordLoad)));
        r->load->drawings = static_cast<WordDrawings *>(Mem_calloc(1, sizeof(WordDrawings)));
        r->fib.wIdent = Word_identWord97;
    }
    ~BareReader()
    {
        for (uint32_t i = 0; i < 7; i++)
            Mem_free(r->load->fieldTables[i]);
        Word_drawingsFree(r);
        Mem_free(r->load);
        r->load = nullptr;
        Word_readerFree(r);
    }
};

// A plex of cps.size() - 1 elements of size bytes, each filled with its index.
uint8_t *plexBytes(const std::vector<uint32_t> &cps, uint32_t size)
{
    size_t n = cps.size() - 1;
    uint8_t *b = static_cast<uint8_t *>(Mem_calloc(1, cps.size() * 4 + n * size + 1));
    for (size_t i = 0; i < cps.size(); i++)
        for (int k = 0; k < 4; k++)
            b[4 * i + k] = uint8_t(cps[i] >> (8 * k));
    for (size_t i = 0; i < n; i++)
        memset(b + cps.size() * 4 + i * size, int(i + 1), size);
    return b;
}

TEST_F(WordDrawingTest, AnchorLookupByCpInterval)
{
    run([&] {
        BareReader br;
        WordReader *r = br.r;
        r->subdocStart[1] = 100;
        r->subdocStart[2] = 100;
        r->subdocStart[3] = 200;
        WordPlex &main = r->load->drawings->anchors[0];
        main.bytes = plexBytes({10, 20, 40}, Word_fspaBytes);
        main.count = 2;
        main.elementBytes = Word_fspaBytes;
        struct Case {
            uint32_t subdoc, cp;
            int want;
            uint8_t fill; // the element's bytes
        } cases[] = {
            {0, 10, Res_ok, 1},
            {0, 19, Res_ok, 1},
            {0, 20, Res_ok, 2},
            {0, 39, Res_ok, 2},
            {0, 40, Res_wordNoShapeAnchor, 0}, // the last CP closes the table
            {0, 9, Res_wordNoShapeAnchor, 0},
            {2, 110, Res_wordNoShapeAnchor, 0}, // the header table is empty
            {1, 110, Res_wordNoShapes, 0},      // footnotes hold no shapes
            {6, 10, Res_wordNoShapes, 0},
        };
        for (const Case &c : cases) {
            r->subdoc = c.subdoc;
            WordFspa f{};
            EXPECT_EQ(Word_findShapeAnchor(c.cp, &f, r), c.want) << c.subdoc << ":" << c.cp;
            if (c.want == Res_ok) {
                EXPECT_EQ(f.spid, uint32_t(c.fill) * 0x01010101u);
            }
        }
        r->subdoc = 0;
    });
}

TEST_F(WordDrawingTest, FieldDescriptorsPerSubdocument)
{
    run([&] {
        BareReader br;
        WordReader *r = br.r;
        for (uint32_t k = 1; k <= 8; k++)
            r->subdocStart[k] = 100 * k;
        // The text-box table (index 5) holds descriptors at 3 and 7 of its
        // sub-document; the main text's table at 5.
        r->load->fieldTables[5] = plexBytes({3, 7, 9}, 2);
        r->load->fieldCounts[5] = 2;
        r->load->fieldTables[0] = plexBytes({5, 6}, 2);
        r->load->fieldCounts[0] = 1;
        uint8_t fld[2] = {};
        EXPECT_EQ(Word_fieldAt(603, 6, fld, r), Res_ok);
        EXPECT_EQ(fld[0], 1);
        EXPECT_EQ(Word_fieldAt(607, 6, fld, r), Res_ok);
        EXPECT_EQ(fld[0], 2);
        EXPECT_EQ(Word_fieldAt(604, 6, fld, r), Res_wordNoFieldAtCp);
        EXPECT_EQ(Word_fieldAt(609, 6, fld, r), Res_wordNoFieldAtCp); // the closing CP
        EXPECT_EQ(Word_fieldAt(5, 0, fld, r), Res_ok);
        EXPECT_EQ(Word_fieldAt(703, 7, fld, r), Res_wordNoFieldAtCp); // header text boxes: no table
        EXPECT_EQ(Word_fieldAt(303, 3, fld, r), Res_wordBadSubdoc);   // the macro text has none
        EXPECT_EQ(Word_fieldAt(3, 8, fld, r), Res_wordBadSubdoc);
    });
}

TEST_F(WordDrawingTest, TextBoxStoriesByTheirTable)
{
    run([&] {
        BareReader br;
        WordReader *r = br.r;
        for (uint32_t k = 1; k <= 8; k++)
            r->subdocStart[k] = 100 * k;
        WordPlex &boxes = r->load->drawings->textBoxes[0];
        boxes.bytes = plexBytes({0, 12, 30, 40}, Word_txbxBytes);
        boxes.count = 3;
        boxes.elementBytes = Word_txbxBytes;
        uint32_t start = 0, end = 0;
        r->subdoc = 0;
        EXPECT_EQ(Word_textBoxRange(1, 0, r, &start, &end), Res_ok);
        EXPECT_EQ(start, 612u);
        EXPECT_EQ(end, 630u);
        EXPECT_EQ(Word_textBoxRange(3, 0, r, &start, &end), Res_wordNoStory);
        EXPECT_EQ(Word_textBoxRange(0xFFFFFFFFu, 0, r, &start, &end),
                  Res_wordNoStory); // a text id of 0
        r->subdoc = 2;
        EXPECT_EQ(Word_textBoxRange(0, 0, r, &start, &end),
                  Res_wordNoStory); // no header text boxes
        // A story that runs past its sub-document is refused.
        Word_plexFree(&boxes);
        boxes.bytes = plexBytes({0, 150}, Word_txbxBytes);
        boxes.count = 1;
        r->subdoc = 0;
        EXPECT_EQ(Word_textBoxRange(0, 0, r, &start, &end), Res_wordNoStory);
    });
}

TEST_F(WordDrawingTest, DrawnObjectsOfWord6FilesEmitNothing)
{
    run([&] {
        // Special character 8 of a Word 6/95 file names no OfficeArt shape: the
        // run is left as it is, whatever anchors the reader holds.
        BareReader br;
        WordReader *r = br.r;
        r->fib.wIdent = Word_identWord6;
        WordPlex &main = r->load->drawings->anchors[0];
        main.bytes = plexBytes({0, 40}, Word_fspaBytes);
        main.count = 1;
        main.elementBytes = Word_fspaBytes;
        WordNodeBuilder builder{};
        builder.reader = r;
        WordSectionContext section{};
        section.builder = &builder;
        WordParaState para{};
        para.section = &section;
        WordRunState run{};
        run.para = &para;
        EXPECT_EQ(Word_placeDrawnObject(&run, 0), Res_ok);
        EXPECT_EQ(run.textGroup, nullptr);
        EXPECT_EQ(para.pendingShape.outer, nullptr);
    });
}

TEST_F(WordDrawingTest, NestedStoriesStopWithTheirOwnError)
{
    run([&] {
        // A story whose picture's shape holds a text box of the same story
        // nests without end; the depth is bounded before any text is read.
        BareReader br;
        WordReader *r = br.r;
        WordDrawings *d = r->load->drawings;
        WordSectionContext section{};
        d->section = &section;
        for (uint32_t k = 0; k < Word_maxStoryDepth; k++)
            d->storyStarts[k] = 100 + k;
        d->storyDepth = Word_maxStoryDepth;
        EXPECT_EQ(Word_emitStoryRange(0, 10, nullptr, r), Res_wordTextBoxTooDeep);
        // Stories inside stories are counted over the whole load: when a
        // story shows the next one several times, the count ends it.
        d->storyDepth = 1;
        d->nestedStories = Word_maxNestedStories;
        EXPECT_EQ(Word_emitStoryRange(0, 10, nullptr, r), Res_wordTextBoxTooDeep);
        // A story already being shown is not shown again inside itself.
        d->nestedStories = 0;
        d->storyDepth = 2;
        EXPECT_EQ(Word_emitStoryRange(101, 110, nullptr, r), Res_ok);
        EXPECT_EQ(d->nestedStories, 0u);
        d->storyDepth = 0;
        d->section = nullptr;
    });
}

// boxcycle.doc (nested_boxes_doc(1, 1) of tests/fixtures/hostile/
// make_hostile.py): the main text's picture is a text box showing story
// 0, which holds a picture that is a text box showing story 0 again. The
// story is shown once, in the outer box; the inner box stays empty.
TEST_F(WordDrawingTest, AStoryIsNotShownInsideItself)
{
    loadBytes(readFixture("boxcycle.doc"), [&](Edr_Doc *, Edr_Node *root, int err) {
        ASSERT_EQ(err, 0);
        std::vector<Edr_Node *> boxes;
        collectClass(root, WordClass_textBox, &boxes);
        ASSERT_EQ(boxes.size(), 2u);
        std::vector<Edr_Node *> outer, inner;
        collectClass(boxes[0], WordClass_paragraph, &outer);
        collectClass(boxes[1], WordClass_paragraph, &inner);
        EXPECT_EQ(outer.size(), 1u);
        EXPECT_TRUE(inner.empty());
    });
}

// A text box's shape of a damaged file may lie at the edge of the
// coordinate range: its story's origin, moved in by the insets, stays at
// that edge, and a side of the most negative length is no box at all.
TEST_F(WordDrawingTest, TextBoxesAtTheEdgeOfTheCoordinateRange)
{
    struct Case {
        int32_t rect[4];
        bool made;
        int32_t x, y; // the story's origin
    } const cases[] = {
        {{0x10000, 0x20000, 0x40000, 0x30000}, true, 0x10000 + 0x1999, 0x20000 + 0xCCC},
        {{INT32_MAX - 0x100, INT32_MIN + 0x100, 0x40000, -0x30000}, true, INT32_MAX, INT32_MIN},
        {{0, 0, INT32_MIN, 0x10000}, false, 0, 0},
    };
    for (const Case &c : cases)
        run([&] {
            SCOPED_TRACE(c.rect[0]);
            BareReader br;
            WordReader *r = br.r;
            Edr_Doc *doc = nullptr;
            Edr_Node *root = nullptr, *node = nullptr;
            ASSERT_EQ(Edr_Doc_create(ctx(), &doc, &root), 0);
            ASSERT_EQ(Edr_Node_createGroup(doc, root, Edr_Insert_lastChild, 0, &node), 0);
            r->load->doc = doc;
            ASSERT_EQ(Request_new(ctx(), 2, &r->load->request), 0);
            r->load->drawings->floatHeight = 0x10000; // a floating drawing
            EscherProp textId{128, 0, 0x00010000, nullptr};
            EscherPropSet props{1, &textId};
            EscherShape shape{};
            shape.shapeType = 202;
            shape.shapeId = 1025;
            shape.props = &props;
            EXPECT_EQ(Word_shapeTextBox(r, node, &shape, c.rect, 0), Res_ok);
            std::vector<Edr_Node *> kids;
            for (Edr_Node *k = Edr_Node_firstChild(node); k; k = Edr_Node_nextSibling(k))
                kids.push_back(k);
            if (!c.made) {
                EXPECT_TRUE(kids.empty());
            } else {
                // The story's origin, then the text box's group.
                ASSERT_EQ(kids.size(), 2u);
                ASSERT_EQ(Edr_Node_type(kids[0]), Edr_NodeType_data);
                const Prop *origin = static_cast<const Prop *>(Edr_Node_payloadOrNull(kids[0]));
                EXPECT_EQ(origin->id, 74u);
                EXPECT_EQ(int32_t(uint32_t(origin->payload)), c.x);
                EXPECT_EQ(int32_t(origin->payload2), c.y);
                EXPECT_EQ(elementOf(kids[1]), uint32_t(WordClass_textBox));
            }
            Request_release(r->load->request);
            r->load->request = nullptr;
            Word_propTableFree(r);
            Edr_Node_release(doc, node);
            Edr_Doc_release(doc);
        });
}

TEST_F(WordDrawingTest, PlaceholderBoxOutlinesTheShapesBounds)
{
    // Bounds of a damaged file can reach the edge of the coordinate range:
    // the far corner then stays at that edge instead of wrapping round.
    const int32_t top = INT32_MAX - 0x10000;
    struct Case {
        int32_t x, y, w, h;
        int32_t right, bottom;
    };
    const Case cases[] = {
        {0x10000, 0x20000, 0x30000, 0x8000, 0x40000, 0x28000},
        {top, top, 0x30000, 0x30000, INT32_MAX, INT32_MAX},
        {INT32_MIN + 0x10000, 0, -0x30000, INT32_MAX, INT32_MIN, INT32_MAX},
    };
    for (const Case &c : cases)
        run([&] {
            SCOPED_TRACE(c.x);
            Edr_Doc *doc = nullptr;
            Edr_Node *root = nullptr, *parent = nullptr;
            ASSERT_EQ(Edr_Doc_create(ctx(), &doc, &root), 0);
            ASSERT_EQ(Edr_Node_createGroup(doc, root, Edr_Insert_lastChild, 0, &parent), 0);
            ASSERT_EQ(Word_drawPlaceholderBox(doc, parent, c.x, c.y, c.w, c.h), Res_ok);
            // Four data nodes (the pen's start at the box's lower-left
            // corner, paint mode, a black colour, a line width) and then the
            // outline.
            std::vector<Edr_Node *> kids;
            for (Edr_Node *k = Edr_Node_firstChild(parent); k; k = Edr_Node_nextSibling(k))
                kids.push_back(k);
            ASSERT_EQ(kids.size(), 5u);
            const uint32_t ids[4] = {74, 125, 127, 128};
            for (int i = 0; i < 4; i++) {
                ASSERT_EQ(Edr_Node_type(kids[i]), Edr_NodeType_data) << i;
                EXPECT_EQ(static_cast<const Prop *>(Edr_Node_payloadOrNull(kids[i]))->id, ids[i]);
            }
            const Prop *start = static_cast<const Prop *>(Edr_Node_payloadOrNull(kids[0]));
            EXPECT_EQ(start->type, PropType_pointer);
            EXPECT_EQ(int32_t(uint32_t(start->payload)), c.x);
            EXPECT_EQ(int32_t(start->payload2), c.bottom);
            EXPECT_EQ(static_cast<const Prop *>(Edr_Node_payloadOrNull(kids[1]))->type, 198);
            const Prop *colour = static_cast<const Prop *>(Edr_Node_payloadOrNull(kids[2]));
            EXPECT_EQ(colour->type, PropType_colour);
            EXPECT_EQ(uint32_t(colour->payload), 0u);
            const Prop *width = static_cast<const Prop *>(Edr_Node_payloadOrNull(kids[3]));
            EXPECT_EQ(width->type, PropType_length);
            EXPECT_EQ(int32_t(width->payload), 1000);
            ASSERT_EQ(Edr_Node_type(kids[4]), Edr_NodeType_path);
            Path *plain = nullptr;
            ASSERT_EQ(Path_create(&plain, 0x10000), 0);
            ASSERT_EQ(Path_copyTransformed(plain,
                                           static_cast<Path *>(Edr_Node_payloadOrNull(kids[4])),
                                           Matrix_identity()),
                      0);
            std::vector<std::pair<int32_t, int32_t>> points;
            for (int32_t *p = plain->buffer; p < plain->write;) {
                uint32_t n = uint32_t(*p) & 3;
                for (uint32_t k = 0; k < n; k++)
                    points.emplace_back(p[1 + 2 * k], p[2 + 2 * k]);
                p += 1 + 2 * n;
            }
            Path_destroy(plain);
            const std::vector<std::pair<int32_t, int32_t>> corners = {
                {c.x, c.y}, {c.x, c.bottom}, {c.right, c.bottom}, {c.right, c.y}, {c.x, c.y}};
            ASSERT_GE(points.size(), corners.size());
            points.resize(corners.size());
            EXPECT_EQ(points, corners);
            Edr_Node_release(doc, parent);
            Edr_Doc_release(doc);
        });
}

// The two shape anchor tables are read apart: one that runs past the end
// of the table stream is left empty, and the other is read all the same.
class WordAnchorTableTest : public WordTest {};

TEST_F(WordAnchorTableTest, ATableCutShortLeavesTheOtherOne)
{
    // One anchor of 26 bytes: CPs 5 and 9, then the shape id 1025.
    const std::string table = le32(5) + le32(9) + le32(1025) + std::string(22, '\0');
    struct Case {
        const char *what;
        bool mainCut, headerCut;
    } cases[] = {
        {"both whole", false, false},
        {"the main text's cut short", true, false},
        {"the headers' cut short", false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The tables at 16 and 64 of the table stream; a cut table claims
        // more bytes than the stream holds.
        Fib97 fib;
        fib.pair(40, 16, c.mainCut ? 1u << 20 : uint32_t(table.size()));
        fib.pair(41, 64, c.headerCut ? 1u << 20 : uint32_t(table.size()));
        std::string stream(16, '\0');
        stream += table + std::string(64 - stream.size() - table.size(), '\0') + table;
        ASSERT_EQ(openStreams(placeAt(fib.b, 4095, bytes({0})), stream), Res_ok);
        reader->load = static_cast<WordLoad *>(Mem_calloc(1, sizeof(WordLoad)));
        ASSERT_NE(reader->load, nullptr);
        reader->load->drawings = static_cast<WordDrawings *>(Mem_calloc(1, sizeof(WordDrawings)));
        ASSERT_NE(reader->load->drawings, nullptr);
        EXPECT_EQ(Word_readShapeAnchors(reader), Res_ok);
        for (uint32_t subdoc : {0u, 2u}) {
            const bool cut = subdoc == 0 ? c.mainCut : c.headerCut;
            reader->subdoc = subdoc;
            WordFspa fspa{};
            EXPECT_EQ(Word_findShapeAnchor(7, &fspa, reader),
                      cut ? int(Res_wordNoShapeAnchor) : int(Res_ok))
                << subdoc;
            EXPECT_EQ(fspa.spid, cut ? 0u : 1025u) << subdoc;
        }
        Word_drawingsFree(reader);
        Mem_free(reader->load);
        reader->load = nullptr;
        closeDoc();
    }
}

} // namespace
