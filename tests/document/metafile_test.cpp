// Metafile playback: the fixtures of tests/fixtures/metafile (made by
// make_metafiles.py, two of them converted by LibreOffice) play into the
// expected node sequences; errors for what is no metafile, cut headers,
// malformed records and unbalanced states; the device context's mapping.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/config/config.h"
#include "core/geom/matrix.h"
#include "core/result.h"
#include "core/style/prop.h"
#include "document/edr/doc.h"
#include "document/edr/node.h"
#include "graphics/drawlist.h"
#include "document/import/gdi.h"
#include "document/import/metafile.h"
#include "core/mem/mem.h"
#include "tests/document/edr_fixture.h"
#include "tests/support/heap_fixture.h"

namespace {

std::vector<uint8_t> metafileFixture(const char *name)
{
    std::ifstream in(std::string(VEXLAN_FIXTURES) + "/metafile/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string metafileNarrow(const char16_t *s, uint32_t n)
{
    std::string out;
    for (uint32_t i = 0; i < n; i++)
        out += s[i] < 128 ? char(s[i]) : '?';
    return out;
}

// One line per node: "data 74 (x,y)", "data 86 k43", "draw N", "text Hi",
// "group {...}".
void metafileDescribe(Edr_Node *node, std::vector<std::string> *out)
{
    for (Edr_Node *n = Edr_Node_firstChild(node); n; n = Edr_Node_nextSibling(n)) {
        char buf[96];
        switch (Edr_Node_type(n)) {
        case Edr_NodeType_data: {
            const Prop *p = static_cast<const Prop *>(Edr_Node_payloadOrNull(n));
            if (p->type == PropType_pointer)
                snprintf(buf, sizeof buf, "data %u (%d,%d)", p->id, int32_t(uint32_t(p->payload)),
                         int32_t(p->payload2));
            else if (p->type == PropType_colour)
                snprintf(buf, sizeof buf, "data %u #%08x", p->id, uint32_t(p->payload));
            else if (p->type == PropType_length)
                snprintf(buf, sizeof buf, "data %u len", p->id);
            else if (p->type == PropType_ustr)
                snprintf(buf, sizeof buf, "data %u \"%s\"", p->id,
                         metafileNarrow(reinterpret_cast<const char16_t *>(p->payload), p->payload2)
                             .c_str());
            else if (p->type == PropType_matrix) {
                const Matrix *m = reinterpret_cast<const Matrix *>(p->payload);
                snprintf(buf, sizeof buf, "data %u {%d,%d,%d,%d}", p->id, m->a, m->b, m->c, m->d);
            } else if (p->type == PropType_counted)
                snprintf(buf, sizeof buf, "data %u clip", p->id);
            else
                snprintf(buf, sizeof buf, "data %u k%u", p->id, p->type);
            out->push_back(buf);
            break;
        }
        case Edr_NodeType_drawList: {
            Edr_DrawList *list = *static_cast<Edr_DrawList **>(Edr_Node_payloadOrNull(n));
            uint32_t entries = 0;
            const int32_t *c = list->words;
            DrawPaint paint = DrawPaint_defaults;
            while (c < list->words + list->count) {
                Path view{};
                DrawStyle_readEntry(&c, &view, &paint);
                entries++;
            }
            snprintf(buf, sizeof buf, "draw %u", entries);
            out->push_back(buf);
            break;
        }
        case Edr_NodeType_text: {
            const Edr_TextNode *t = static_cast<const Edr_TextNode *>(Edr_Node_payloadOrNull(n));
            out->push_back("text " + metafileNarrow(t->chars, t->length));
            break;
        }
        case Edr_NodeType_group: {
            std::vector<std::string> inner;
            metafileDescribe(n, &inner);
            std::string s = "group {";
            for (size_t i = 0; i < inner.size(); i++)
                s += (i ? "; " : "") + inner[i];
            out->push_back(s + "}");
            break;
        }
        default: out->push_back("node " + std::to_string(Edr_Node_type(n)));
        }
    }
}

// Top-aligned text (the initial alignment) hangs below its point: its
// label takes the vertical-align keyword layout hangs labels by, 43.
const std::vector<std::string> kInitial = {"data 86 k43", "data 79 k86", "data 129 k204",
                                           "data 29 #ff000000", "data 127 #ff000000"};

std::vector<std::string> withInitial(std::vector<std::string> rest)
{
    std::vector<std::string> all = kInitial;
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
}

int countRules(void *context, StyleRule *, uint32_t *id)
{
    *id = ++*static_cast<uint32_t *>(context);
    return 0;
}

class MetafileTest : public EdrFixture {
  protected:
    // Plays data into a fresh document; *nodes describes the picture's group.
    int play(const std::vector<uint8_t> &data, std::vector<std::string> *nodes,
             const Rect &target = {0, 0, 400, 200}, const Rect *frame = nullptr)
    {
        int result = -1;
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            result = Wmf_playToDoc(data.data(), uint32_t(data.size()), doc, root, &target, frame, 0,
                                   countRules, &rules);
            if (nodes) {
                nodes->clear();
                if (Edr_Node *g = Edr_Node_firstChild(root))
                    metafileDescribe(g, nodes);
            }
        });
        return result;
    }
    uint32_t rules = 0;
};

TEST_F(MetafileTest, WrappersPlayTheSamePicture)
{
    std::vector<std::string> plain;
    ASSERT_EQ(play(metafileFixture("shapes.wmf"), &plain), 0);
    EXPECT_EQ(plain, withInitial({"data 74 (0,0)", "draw 3"}));
    for (const char *name : {"placeable.wmf", "clip16.wmf", "clip32.wmf"}) {
        std::vector<std::string> nodes;
        EXPECT_EQ(play(metafileFixture(name), &nodes), 0) << name;
        EXPECT_EQ(nodes, plain) << name;
    }
}

TEST_F(MetafileTest, AHeaderAndItsEndMakeOnlyTheInitialProperties)
{
    // type 1, 9 header words, version, 12 words in all, no objects,
    // largest record 5 words, no parameters; then the end record.
    const std::vector<uint8_t> data = {1, 0, 9, 0, 0, 3, 12, 0, 0, 0, 0, 0,
                                       5, 0, 0, 0, 0, 0, 3,  0, 0, 0, 0, 0};
    std::vector<std::string> nodes;
    ASSERT_EQ(play(data, &nodes), 0);
    EXPECT_EQ(nodes, kInitial);
}

TEST_F(MetafileTest, WhatIsNoMetafileFails)
{
    EXPECT_EQ(play(metafileFixture("bad_checksum.wmf"), nullptr), Meta_errNotMetafile)
        << "a wrong checksum is not placeable";
    EXPECT_EQ(play(std::vector<uint8_t>(17, 0), nullptr), Meta_errNotMetafile);
    EXPECT_EQ(play(std::vector<uint8_t>(64, 0xAB), nullptr), Meta_errNotMetafile);
    std::vector<uint8_t> emf = metafileFixture("stock.emf");
    emf[4] = 0xFF; // a header size past the data
    emf[5] = 0x7F;
    EXPECT_EQ(play(emf, nullptr), Meta_errTruncated);
}

TEST_F(MetafileTest, OnlyTheLowByteOfTheFunctionCounts)
{
    std::vector<uint8_t> data = metafileFixture("lines.wmf");
    std::vector<std::string> want;
    ASSERT_EQ(play(data, &want), 0);
    EXPECT_EQ(want, withInitial({"data 74 (0,0)", "draw 2"})) << "two lines: two entries";
    // The first window record: function 0x020B at offset 18 + 4.
    ASSERT_EQ(data[22], 0x0B);
    data[23] = 0x7F;
    std::vector<std::string> nodes;
    EXPECT_EQ(play(data, &nodes), 0);
    EXPECT_EQ(nodes, want);
}

TEST_F(MetafileTest, SecondLineCarriesNoPaintWords)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        std::vector<uint8_t> data = metafileFixture("lines.wmf");
        Rect target{0, 0, 100, 100};
        ASSERT_EQ(Wmf_playToDoc(data.data(), uint32_t(data.size()), doc, root, &target, nullptr, 0,
                                nullptr, nullptr),
                  0);
        Edr_Node *n = Edr_Node_firstChild(Edr_Node_firstChild(root));
        while (n && Edr_Node_type(n) != Edr_NodeType_drawList)
            n = Edr_Node_nextSibling(n);
        ASSERT_NE(n, nullptr);
        Edr_DrawList *list = *static_cast<Edr_DrawList **>(Edr_Node_payloadOrNull(n));
        const int32_t *c = list->words;
        DrawPaint paint = DrawPaint_defaults;
        Path view{};
        DrawStyle_readEntry(&c, &view, &paint);
        EXPECT_EQ(paint.fillColour, 0u);
        EXPECT_EQ(paint.strokeColour, 0xFF008000u);
        EXPECT_EQ(uint32_t(c[0]) & 0x7FFFu, 4u) << "outline only, no paint words";
        // The window (0, 0)-(100, 100) fills the target: the points
        // (10, 10), (50, 50) and (10, 90) go to y = -10, -50 and -90.
        EXPECT_EQ(list->bounds[0], 10);
        EXPECT_EQ(list->bounds[2], 50);
        EXPECT_EQ(list->bounds[1], -90);
        EXPECT_EQ(list->bounds[3], -10);
    });
}

TEST_F(MetafileTest, SavedStatesCloseTheirClips)
{
    std::vector<std::string> nodes;
    ASSERT_EQ(play(metafileFixture("states.wmf"), &nodes), 0);
    EXPECT_EQ(nodes, withInitial({"data 74 (0,0)", "data 136 clip", "data 136 clip", "draw 1",
                                  "data 136 k208", "data 136 k208"}));
    // A restore with nothing saved fails.
    std::vector<uint8_t> data = metafileFixture("states.wmf");
    ASSERT_EQ(data[18 + 20 + 4], 0x1E); // the SaveDC record after the window
    data[18 + 20 + 4] = 0x00;
    EXPECT_EQ(play(data, nullptr), Meta_errNoSavedState);
}

TEST_F(MetafileTest, TextAndRotatedText)
{
    std::vector<std::string> nodes;
    ASSERT_EQ(play(metafileFixture("text.wmf"), &nodes), 0);
    EXPECT_EQ(nodes,
              withInitial({"data 29 #ffff0000", "data 37 \"Times\"", "data 38 len", "data 43 k25",
                           "data 41 k0", "data 80 k0", "data 74 (10,20)", "text Hi there",
                           "data 37 \"Courier\"", "data 38 len", "data 74 (100,150)",
                           "group {data 134 {0,65536,-65536,0}; data 86 k43; text Up}"}))
        << "an empty face is Times; spaces and tabs make nothing";
}

TEST_F(MetafileTest, TopDownBitmapIsCopiedWhole)
{
    std::vector<std::string> nodes;
    ASSERT_EQ(play(metafileFixture("bitmap.wmf"), &nodes), 0);
    EXPECT_EQ(nodes, withInitial({"data 74 (40,20)", "group {group {}}"}));
    EXPECT_EQ(rules, 2u) << "one rule for each group";
}

TEST_F(MetafileTest, EmfStockObjectsAndPaths)
{
    std::vector<std::string> nodes;
    ASSERT_EQ(play(metafileFixture("stock.emf"), &nodes), 0);
    EXPECT_EQ(nodes, withInitial({"data 74 (0,0)", "draw 2"}));
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        std::vector<uint8_t> data = metafileFixture("stock.emf");
        Rect target{0, 0, 100, 100};
        ASSERT_EQ(Wmf_playToDoc(data.data(), uint32_t(data.size()), doc, root, &target, nullptr, 0,
                                nullptr, nullptr),
                  0);
        Edr_Node *n = Edr_Node_firstChild(Edr_Node_firstChild(root));
        while (Edr_Node_type(n) != Edr_NodeType_drawList)
            n = Edr_Node_nextSibling(n);
        Edr_DrawList *list = *static_cast<Edr_DrawList **>(Edr_Node_payloadOrNull(n));
        const int32_t *c = list->words;
        DrawPaint paint = DrawPaint_defaults;
        Path view{};
        DrawStyle_readEntry(&c, &view, &paint);
        EXPECT_EQ(paint.fillColour, 0xFFFFFFFFu) << "the white stock brush";
        EXPECT_EQ(paint.strokeColour, 0u) << "the null stock pen";
        DrawStyle_readEntry(&c, &view, &paint);
        EXPECT_EQ(paint.fillColour, 0xFF00FF00u);
    });
    ASSERT_EQ(play(metafileFixture("path.emf"), &nodes, Rect{0, 0, 99, 99}), 0);
    EXPECT_EQ(nodes, withInitial({"data 74 (0,0)", "draw 1", "data 74 (30,40)", "text OK"}))
        << "no font selected: the text goes out without font properties";
}

// A font record may carry only the plain 92-byte logical font, which ends
// with the 32-unit face name; one cut inside the face is malformed. An
// empty face is "Times" as in a WMF.
TEST_F(MetafileTest, EmfFontRecordsOfThePlainLogicalFont)
{
    std::vector<std::string> nodes;
    ASSERT_EQ(play(metafileFixture("font.emf"), &nodes), 0);
    std::vector<std::string> faces, texts;
    for (const std::string &s : nodes) {
        if (s.rfind("data 37 ", 0) == 0)
            faces.push_back(s.substr(8));
        if (s.rfind("text ", 0) == 0)
            texts.push_back(s.substr(5));
    }
    EXPECT_EQ(faces, (std::vector<std::string>{"\"Courier\"", "\"Times\""}));
    EXPECT_EQ(texts, (std::vector<std::string>{"Hi", "Up"}));
    EXPECT_EQ(play(metafileFixture("font_short.emf"), nullptr), Meta_errMalformed);
}

TEST_F(MetafileTest, MalformedRecordsFail)
{
    std::vector<uint8_t> data = metafileFixture("lines.wmf");
    // The second LineTo (last before the end record) claims a longer
    // parameter list than it has: the walk sees 2 bytes for a polyline.
    size_t last = data.size() - 6 - 10;
    ASSERT_EQ(data[last + 4], 0x13);
    data[last + 4] = 0x25; // polyline with a count of 10 in 4 bytes
    data[last + 6] = 10;
    EXPECT_EQ(play(data, nullptr), Meta_errMalformed);
    data[last + 6] = 0; // no points draw nothing
    EXPECT_EQ(play(data, nullptr), 0);
}

TEST_F(MetafileTest, CutStreamsEndQuietly)
{
    std::vector<uint8_t> data = metafileFixture("shapes.wmf");
    for (size_t n = 18; n < data.size(); n += 7) {
        std::vector<uint8_t> cut(data.begin(), data.begin() + long(n));
        EXPECT_EQ(play(cut, nullptr), 0) << n;
    }
}

TEST_F(MetafileTest, OfficePicturesPlay)
{
    for (const char *name : {"office_shapes.wmf", "office_shapes.emf"}) {
        std::vector<std::string> nodes;
        EXPECT_EQ(play(metafileFixture(name), &nodes), 0) << name;
        bool drawn = false;
        for (const std::string &s : nodes)
            drawn = drawn || s.rfind("draw ", 0) == 0;
        EXPECT_TRUE(drawn) << name;
    }
}

// Runs fn on a device context drawing into a new group of a fresh
// document: a 50 x 50 frame on a 100 x 100 target (scale 2, y negated),
// three object slots. *nodes describes the group after Gdi_dcEnd.
class GdiDocTest : public MetafileTest {
  protected:
    void withDC(std::function<void(GdiDC *)> fn, std::vector<std::string> *nodes,
                std::function<void(Edr_Node *)> inspect = nullptr, int32_t objectCount = 3)
    {
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            Edr_Node *group = nullptr;
            ASSERT_EQ(Edr_Node_createGroup(doc, root, Edr_Insert_lastChild, 0, &group), 0);
            GdiDC dc;
            Rect target{0, 0, 100, 100}, frame{0, 0, 50, 50};
            Gdi_dcInit(ctx(), &dc, nullptr, 0, doc, group, &target, &frame, 0, nullptr, nullptr);
            Gdi_updateTransform(&dc);
            ASSERT_EQ(Gdi_dcBegin(&dc, objectCount), 0);
            fn(&dc);
            Gdi_dcEnd(&dc);
            nodes->clear();
            metafileDescribe(Edr_Node_firstChild(root), nodes);
            if (inspect)
                inspect(Edr_Node_firstChild(root));
        });
    }

    // The drawing lists under group, in order.
    static std::vector<Edr_DrawList *> listsOf(Edr_Node *group)
    {
        std::vector<Edr_DrawList *> out;
        for (Edr_Node *n = Edr_Node_firstChild(group); n; n = Edr_Node_nextSibling(n))
            if (Edr_Node_type(n) == Edr_NodeType_drawList)
                out.push_back(*static_cast<Edr_DrawList **>(Edr_Node_payloadOrNull(n)));
        return out;
    }

    // The paint each entry of list is drawn with.
    static std::vector<DrawPaint> paintsOf(const Edr_DrawList *list)
    {
        std::vector<DrawPaint> out;
        const int32_t *c = list->words;
        DrawPaint paint = DrawPaint_defaults;
        while (c < list->words + list->count) {
            Path view{};
            DrawStyle_readEntry(&c, &view, &paint);
            out.push_back(paint);
        }
        return out;
    }
};

// Stock objects are asked for by their number with bit 31 set, one above
// the index the records pass.
int32_t stockIndex(uint32_t number)
{
    return int32_t((0x80000000u | number) - 1u);
}

TEST_F(GdiDocTest, ObjectSlotsSelectionAndDeletion)
{
    std::vector<std::string> nodes;
    withDC(
        [](GdiDC *dc) {
            // Pen: an unknown style becomes solid, width 0 is 1, both
            // scaled by the line scale of 2; the colour gets full alpha.
            ASSERT_EQ(Gdi_createPen(dc, -1, 9, 0, 0x7F112233u), 0);
            EXPECT_EQ(dc->objects[0].kind, uint32_t(GdiObject_pen));
            EXPECT_EQ(dc->objects[0].style, 0u);
            EXPECT_EQ(dc->objects[0].width, 2);
            EXPECT_EQ(dc->objects[0].colour, 0xFF112233u);
            EXPECT_EQ(Gdi_createBrush(dc, -1, 3, 0, 0), Meta_errBadBrush);
            EXPECT_EQ(Gdi_createBrush(dc, 2, 0, 0x0000FF00u, 0), 0);
            EXPECT_EQ(Gdi_createBrush(dc, 2, 0, 0, 0), Meta_errBadIndex) << "slot in use";
            EXPECT_EQ(Gdi_createPen(dc, 3, 0, 1, 0), Meta_errBadIndex) << "past the table";
            EXPECT_EQ(Gdi_createPen(dc, -2, 0, 1, 0), Meta_errBadIndex);
            ASSERT_EQ(Gdi_createRegion(dc, -1), 0);
            EXPECT_EQ(dc->objects[1].kind, uint32_t(GdiObject_region));
            EXPECT_EQ(Gdi_findFreeSlot(dc), -1);
            EXPECT_EQ(Gdi_createPlaceholder(dc, -1), Meta_errNoFreeSlot);

            // Selection by kind; regions and indexes past the table do nothing.
            for (int32_t i : {0, 2, 1, 3, 1000})
                EXPECT_EQ(Gdi_selectObject(dc, i), 0) << i;
            EXPECT_EQ(dc->pen, &dc->objects[0]);
            EXPECT_EQ(dc->brush, &dc->objects[2]);
            EXPECT_EQ(dc->font, nullptr);

            // Deleting clears the selection; a free slot is left alone.
            EXPECT_EQ(Gdi_deleteObject(dc, 0), 0);
            EXPECT_EQ(dc->pen, nullptr);
            EXPECT_EQ(dc->brush, &dc->objects[2]);
            EXPECT_EQ(dc->objects[0].kind, uint32_t(GdiObject_free));
            EXPECT_EQ(Gdi_deleteObject(dc, 0), 0);
            EXPECT_EQ(Gdi_deleteObject(dc, 3), Meta_errBadIndex);
            EXPECT_EQ(Gdi_deleteObject(dc, -1), Meta_errBadIndex);
            EXPECT_EQ(Gdi_findFreeSlot(dc), 0);

            // Stock objects: 4 black brush, 7 black pen (width scaled), 8
            // null pen, 5 null brush, others nothing.
            EXPECT_EQ(Gdi_selectObject(dc, stockIndex(4)), 0);
            ASSERT_EQ(dc->brush, &dc->stockBrush);
            EXPECT_EQ(dc->stockBrush.colour, 0xFF000000u);
            EXPECT_EQ(dc->stockBrush.style, 0u);
            EXPECT_EQ(Gdi_selectObject(dc, stockIndex(1)), 0);
            EXPECT_EQ(dc->stockBrush.colour, 0xFFB9B9B9u);
            EXPECT_EQ(Gdi_selectObject(dc, stockIndex(7)), 0);
            ASSERT_EQ(dc->pen, &dc->stockPen);
            EXPECT_EQ(dc->stockPen.width, 2);
            EXPECT_EQ(dc->stockPen.colour, 0xFF000000u);
            EXPECT_EQ(Gdi_selectObject(dc, stockIndex(9)), 0);
            EXPECT_EQ(dc->pen, &dc->stockPen);
            EXPECT_EQ(Gdi_selectObject(dc, stockIndex(8)), 0);
            EXPECT_EQ(dc->pen, nullptr);
            EXPECT_EQ(Gdi_selectObject(dc, stockIndex(5)), 0);
            EXPECT_EQ(dc->brush, nullptr);

            EXPECT_EQ(Gdi_setPolyFillMode(dc, 2), 0);
            EXPECT_EQ(dc->polyFillMode, 201u);
            EXPECT_EQ(Gdi_setPolyFillMode(dc, 1), 0);
            EXPECT_EQ(dc->polyFillMode, 202u);
            EXPECT_EQ(Gdi_setPolyFillMode(dc, 3), Meta_errBadFillMode);
            EXPECT_EQ(dc->polyFillMode, 202u);
        },
        &nodes);
    EXPECT_EQ(nodes, kInitial) << "objects alone write nothing";
}

// Objects made without an index take the lowest free slot, in tables of
// several words of slots and of a size that ends inside one.
TEST_F(GdiDocTest, ObjectsWithoutAnIndexTakeTheLowestFreeSlot)
{
    for (int32_t count : {1, 64, 70, 200}) {
        std::vector<std::string> nodes;
        withDC(
            [count](GdiDC *dc) {
                for (int32_t i = 0; i < count; i++) {
                    ASSERT_EQ(Gdi_findFreeSlot(dc), i);
                    ASSERT_EQ(Gdi_createPlaceholder(dc, -1), 0);
                }
                EXPECT_EQ(Gdi_findFreeSlot(dc), -1) << count;
                EXPECT_EQ(Gdi_createRegion(dc, -1), Meta_errNoFreeSlot) << count;
                // Freed slots come back lowest first, whatever the order
                // they were freed in; a slot made by its index is no longer
                // free.
                std::vector<int32_t> freed;
                for (int32_t i : {count - 1, 130, 3, 64, 0, 63})
                    if (i < count && Gdi_deleteObject(dc, i) == 0)
                        freed.push_back(i);
                std::sort(freed.begin(), freed.end());
                freed.erase(std::unique(freed.begin(), freed.end()), freed.end());
                ASSERT_EQ(Gdi_createPen(dc, freed.front(), 0, 1, 0), 0);
                for (size_t k = 1; k < freed.size(); k++) {
                    EXPECT_EQ(Gdi_findFreeSlot(dc), freed[k]) << count;
                    ASSERT_EQ(Gdi_createBrush(dc, -1, 0, 0, 0), 0);
                    EXPECT_EQ(dc->objects[freed[k]].kind, uint32_t(GdiObject_brush)) << count;
                }
                EXPECT_EQ(Gdi_findFreeSlot(dc), -1) << count;
                EXPECT_EQ(Gdi_createPlaceholder(dc, -1), Meta_errNoFreeSlot) << count;
            },
            &nodes, nullptr, count);
    }
}

// A metafile may declare 65535 object slots, more than one word of
// full-word bits covers, and create into the first free one again and
// again: freed slots across those words come back lowest first, and each
// creation finds its slot in a few steps, whichever slots are free.
TEST_F(GdiDocTest, FirstFreeSlotIsFoundInFewSteps)
{
    std::vector<std::string> nodes;
    withDC(
        [](GdiDC *dc) {
            const int32_t n = 65535;
            uint64_t operations = 0;
            for (int32_t i = 0; i < n; i++, operations++)
                ASSERT_EQ(Gdi_createPlaceholder(dc, -1), 0) << i;
            EXPECT_EQ(dc->objects[n - 1].kind, uint32_t(GdiObject_placeholder));
            EXPECT_EQ(Gdi_createPlaceholder(dc, -1), Meta_errNoFreeSlot);
            // Freed slots are taken again lowest first, across words.
            const struct {
                std::vector<int32_t> freed, taken;
            } cases[] = {
                {{40000, 5, 64000}, {5, 40000, 64000}},
                {{63, 64, 0}, {0, 63, 64}},
                {{n - 1}, {n - 1}},
                {{4095, 4096, 4097, 12}, {12, 4095, 4096, 4097}},
            };
            for (const auto &c : cases) {
                for (int32_t i : c.freed) {
                    ASSERT_EQ(Gdi_deleteObject(dc, i), 0);
                    operations++;
                }
                for (int32_t want : c.taken) {
                    EXPECT_EQ(Gdi_findFreeSlot(dc), want);
                    ASSERT_EQ(Gdi_createRegion(dc, -1), 0);
                    EXPECT_EQ(dc->objects[want].kind, uint32_t(GdiObject_region)) << want;
                    operations += 2;
                }
                EXPECT_EQ(Gdi_findFreeSlot(dc), -1);
                operations++;
            }
            // A slot near the end freed and taken over and over.
            for (int32_t i = 0; i < 20000; i++, operations += 2) {
                ASSERT_EQ(Gdi_deleteObject(dc, n - 2), 0);
                ASSERT_EQ(Gdi_createPlaceholder(dc, -1), 0);
            }
            EXPECT_EQ(dc->objects[n - 2].kind, uint32_t(GdiObject_placeholder));
            EXPECT_LE(dc->objectSteps, 40 * operations);
        },
        &nodes, nullptr, 65535);
    EXPECT_EQ(nodes, kInitial);
}

// A selection saved by SaveDC comes back on restoring unless its slot was
// deleted in between (whatever the slot holds by then); deleting does not
// look at every saved state.
TEST_F(GdiDocTest, SavedSelectionsLoseDeletedObjects)
{
    std::vector<std::string> nodes;
    withDC(
        [](GdiDC *dc) {
            // Deleted and made again before the save: kept.
            ASSERT_EQ(Gdi_createPen(dc, 0, 0, 1, 0), 0);
            ASSERT_EQ(Gdi_deleteObject(dc, 0), 0);
            ASSERT_EQ(Gdi_createPen(dc, 0, 0, 1, 0), 0);
            ASSERT_EQ(Gdi_createBrush(dc, 1, 0, 0, 0), 0);
            ASSERT_EQ(Gdi_selectObject(dc, 0), 0);
            ASSERT_EQ(Gdi_selectObject(dc, 1), 0);
            ASSERT_EQ(Gdi_saveDC(dc), 0);
            ASSERT_EQ(Gdi_restoreDC(dc), 0);
            EXPECT_EQ(dc->pen, &dc->objects[0]);
            EXPECT_EQ(dc->brush, &dc->objects[1]);

            // Deleted after the save and made again in the same slot, even
            // selected again: the saved selection is gone; the brush, not
            // deleted, stays; a stock pen saved further out comes back.
            ASSERT_EQ(Gdi_selectObject(dc, stockIndex(7)), 0);
            ASSERT_EQ(Gdi_saveDC(dc), 0);
            ASSERT_EQ(Gdi_selectObject(dc, 0), 0);
            const uint64_t stepsBefore = dc->objectSteps;
            const int32_t depth = 5000;
            for (int32_t i = 0; i < depth; i++)
                ASSERT_EQ(Gdi_saveDC(dc), 0);
            for (int32_t i = 0; i < depth; i++) {
                ASSERT_EQ(Gdi_deleteObject(dc, 0), 0);
                ASSERT_EQ(Gdi_createPen(dc, 0, 0, 1, 0), 0);
            }
            ASSERT_EQ(Gdi_selectObject(dc, 0), 0);
            for (int32_t i = 0; i < depth; i++) {
                ASSERT_EQ(Gdi_restoreDC(dc), 0);
                EXPECT_EQ(dc->pen, nullptr) << i;
                EXPECT_EQ(dc->brush, &dc->objects[1]) << i;
            }
            EXPECT_LE(dc->objectSteps - stepsBefore, uint64_t(4) * 3 * depth);
            ASSERT_EQ(Gdi_restoreDC(dc), 0);
            EXPECT_EQ(dc->pen, &dc->stockPen);
            EXPECT_EQ(Gdi_restoreDC(dc), Meta_errNoSavedState);
        },
        &nodes);
    EXPECT_EQ(nodes, kInitial);
}

// Figures that draw nothing, the pattern blit's temporary objects and the
// filled bracket path's missing outline.
TEST_F(GdiDocTest, FiguresAndTheirEdgeCases)
{
    std::vector<std::string> nodes;
    withDC(
        [](GdiDC *dc) {
            ASSERT_EQ(Gdi_createPen(dc, -1, 0, 1, 0x000000FFu), 0);
            ASSERT_EQ(Gdi_createBrush(dc, -1, 0, 0x0000FF00u, 0), 0);
            ASSERT_EQ(Gdi_selectObject(dc, 0), 0);
            ASSERT_EQ(Gdi_selectObject(dc, 1), 0);
            // A box 2 device units wide, a pie whose radial point is its
            // centre and a flat pie add no figure.
            EXPECT_EQ(Gdi_ellipse(dc, 0, 0, 1, 10), 0);
            EXPECT_EQ(Gdi_pie(dc, 0, 0, 10, 10, 5, 5, 10, 0), 0);
            EXPECT_EQ(Gdi_pie(dc, 0, 0, 10, 0, 0, 5, 10, 0), 0);
            ASSERT_EQ(Gdi_flush(dc), 0);
            EXPECT_EQ(dc->drawList.used, 0u) << "nothing drawn yet";

            // One path of the polygons of three points or more; a closing
            // point repeating the first does not count.
            const Point pts[] = {{40, 40}, {45, 45},                   // 2 points: skipped
                                 {0, 0},   {10, 0},  {10, 10}, {0, 0}, // triangle
                                 {40, 40}, {45, 40}, {40, 40}};        // 2 after closing
            const uint32_t counts[] = {2, 4, 3};
            EXPECT_EQ(Gdi_polyPolygon(dc, 3, counts, pts), 0);
            ASSERT_EQ(Gdi_flush(dc), 0);

            // A pattern blit fills with the selected brush, no outline, and
            // gives the pen and brush back.
            GdiObject *pen = dc->pen, *brush = dc->brush;
            EXPECT_EQ(Gdi_patBlt(dc, 0, 0, 5, 5, 0xF00021u), 0);
            EXPECT_EQ(dc->pen, pen);
            EXPECT_EQ(dc->brush, brush);
            EXPECT_EQ(Gdi_patBlt(dc, 0, 0, 5, 5, 0x000042u), 0);
            EXPECT_EQ(Gdi_patBlt(dc, 0, 0, 5, 5, 0x5A0049u), 0) << "other operations draw nothing";
            EXPECT_EQ(dc->pen, pen);
            EXPECT_EQ(dc->brush, brush);

            // A filled bracket path has no outline, even with a pen.
            ASSERT_EQ(Gdi_beginPath(dc), 0);
            ASSERT_EQ(Gdi_rectangle(dc, 0, 0, 5, 5), 0);
            Gdi_endPath(dc);
            EXPECT_EQ(Gdi_fillPath(dc), 0);
            EXPECT_EQ(dc->pen, pen);
            // Blank text writes nothing at all and leaves the figure pending.
            EXPECT_EQ(Gdi_textOutW(dc, 1, 1, u" \t\r\n"), 0);
            EXPECT_EQ(Gdi_textOutA(dc, 1, 1, reinterpret_cast<const uint8_t *>("  "), 2), 0);
            ASSERT_EQ(Gdi_flush(dc), 0);
        },
        &nodes,
        [](Edr_Node *group) {
            std::vector<Edr_DrawList *> lists = listsOf(group);
            ASSERT_EQ(lists.size(), 3u);
            // The triangle alone, scaled by 2 with y negated, grown by half
            // the pen's width of 2; the skipped polygons lie far outside.
            EXPECT_EQ(std::vector<int32_t>(lists[0]->bounds, lists[0]->bounds + 4),
                      (std::vector<int32_t>{-1, -21, 21, 1}));
            // The two blits, then (after BeginPath flushed them) the path.
            std::vector<DrawPaint> paints = paintsOf(lists[1]);
            std::vector<DrawPaint> last = paintsOf(lists[2]);
            paints.insert(paints.end(), last.begin(), last.end());
            ASSERT_EQ(paints.size(), 3u);
            const uint32_t fills[] = {0xFF00FF00u, 0xFF000000u, 0xFF00FF00u};
            for (size_t i = 0; i < 3; i++) {
                EXPECT_EQ(paints[i].fillColour, fills[i]) << i;
                EXPECT_EQ(paints[i].strokeColour, 0u) << i;
            }
        });
    EXPECT_EQ(nodes, withInitial({"data 74 (0,0)", "draw 1", "draw 2", "draw 1"}));
}

// 8-bit text is read in the character set of the selected font; the
// default set (1) follows the "DefaultCharacterSet" setting, 1252 without
// one.
TEST_F(GdiDocTest, EightBitTextTakesTheFontsCharacterSet)
{
    struct Case {
        uint32_t charset;
        char16_t want[3];
    };
    const Case cases[] = {{204, u"\u0411\u0431"}, {161, u"\u0391\u03b1"}, {1, u"\u00c1\u00e1"}};
    std::vector<std::string> nodes;
    withDC(
        [&](GdiDC *dc) {
            const uint8_t bytes[] = {0xC1, 0xE1};
            for (const Case &c : cases) {
                int32_t slot = Gdi_findFreeSlot(dc);
                ASSERT_EQ(Gdi_createFont(dc, -1, u"Arial", 5, 10, 400, 0, 0, 0, c.charset, 0), 0);
                ASSERT_EQ(Gdi_selectObject(dc, slot), 0);
                ASSERT_EQ(Gdi_textOutA(dc, 0, 0, bytes, 2), 0);
                ASSERT_EQ(Gdi_deleteObject(dc, slot), 0);
            }
        },
        &nodes,
        [&](Edr_Node *group) {
            size_t i = 0;
            for (Edr_Node *n = Edr_Node_firstChild(group); n; n = Edr_Node_nextSibling(n)) {
                if (Edr_Node_type(n) != Edr_NodeType_text)
                    continue;
                ASSERT_LT(i, std::size(cases));
                const Edr_TextNode *t = Edr_Node_textPayload(n);
                EXPECT_EQ(std::u16string(t->chars, t->length), std::u16string(cases[i].want))
                    << cases[i].charset;
                i++;
            }
            EXPECT_EQ(i, std::size(cases));
        });
}

// The default set named by the setting reads 8-bit text too. A name of
// 16-bit units ("UTF-16", the engine's own form) is no set of bytes: the
// bytes are read as windows-1252, and only the n bytes given are read.
TEST_F(GdiDocTest, ADefaultSetOfSixteenBitUnitsReadsBytesAsWindows1252)
{
    struct Case {
        const char16_t *setting;
        const char16_t *want;
    };
    const Case cases[] = {{u"windows-1251", u"\u0411\u0431"}, {u"UTF-16", u"\u00c1\u00e1"}};
    run([&] { ctx()->config = Config_createStore(ctx(), u"test"); });
    ASSERT_NE(ctx()->config, nullptr);
    for (const Case &c : cases) {
        std::vector<std::string> nodes;
        std::u16string got;
        withDC(
            [&](GdiDC *dc) {
                Config_setUstrA(ctx(), ctx()->config, u"Core", "DefaultCharacterSet", c.setting, 0);
                // Two bytes of text, then bytes that are not part of it.
                const uint8_t bytes[] = {0xC1, 0xE1, 'X', 'Y'};
                ASSERT_EQ(Gdi_createFont(dc, 0, u"Arial", 5, 10, 400, 0, 0, 0, 1, 0), 0);
                ASSERT_EQ(Gdi_selectObject(dc, 0), 0);
                ASSERT_EQ(Gdi_textOutA(dc, 0, 0, bytes, 2), 0);
            },
            &nodes,
            [&](Edr_Node *group) {
                for (Edr_Node *n = Edr_Node_firstChild(group); n; n = Edr_Node_nextSibling(n))
                    if (Edr_Node_type(n) == Edr_NodeType_text) {
                        const Edr_TextNode *t = Edr_Node_textPayload(n);
                        got.append(t->chars, t->length);
                    }
            });
        EXPECT_EQ(got, std::u16string(c.want)) << "case " << (&c - cases);
    }
    run([&] {
        Config_freeStore(ctx(), ctx()->config);
        ctx()->config = nullptr;
    });
}

// The weight keyword is 22 + (weight - 50) / 100, kept within 22-30; the
// extreme weights an EMF font record can hold land on its ends.
TEST_F(GdiDocTest, FontWeightsMapOntoTheNineKeywords)
{
    struct Case {
        int32_t weight;
        const char *keyword;
    };
    const Case cases[] = {{INT32_MIN, "data 43 k22"}, {0, "data 43 k22"},   {149, "data 43 k22"},
                          {150, "data 43 k23"},       {700, "data 43 k28"}, {950, "data 43 k30"},
                          {INT32_MAX, "data 43 k30"}};
    for (const Case &c : cases) {
        std::vector<std::string> nodes;
        withDC(
            [&](GdiDC *dc) {
                ASSERT_EQ(Gdi_createFont(dc, 0, u"Arial", 5, 10, c.weight, 0, 0, 0, 0, 0), 0);
                ASSERT_EQ(Gdi_selectObject(dc, 0), 0);
                ASSERT_EQ(Gdi_textOutW(dc, 0, 0, u"x"), 0);
            },
            &nodes);
        std::vector<std::string> weights;
        for (const std::string &n : nodes)
            if (n.rfind("data 43 ", 0) == 0)
                weights.push_back(n);
        EXPECT_EQ(weights, std::vector<std::string>{c.keyword}) << c.weight;
    }
}

// The device context's mapping, without a document.
TEST(GdiTest, WindowMapsOntoTheTarget)
{
    GdiDC dc;
    Rect target{0, 0, 400, 200};
    Gdi_dcInit(nullptr, &dc, nullptr, 0, nullptr, nullptr, &target, nullptr, 0, nullptr, nullptr);
    Gdi_setMapMode(&dc, 1);
    dc.frame = Rect{0, 0, 0, 0};
    Gdi_setWindowOrg(&dc, 100, 100);
    dc.windowOrg = Point{0, 0};
    dc.frame = Rect{100, 100, 100, 100};
    Gdi_setWindowExt(&dc, 200, 100);
    Point p{};
    Matrix_transformPoint(&p, 100, 100, &dc.dcMatrix);
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 0);
    Matrix_transformPoint(&p, 300, 200, &dc.dcMatrix);
    EXPECT_EQ(p.x, 400);
    EXPECT_EQ(p.y, -200);
    EXPECT_EQ(dc.lineScale, 0x20000);
    DrawStyle_free(&dc.drawList);
}

TEST(GdiTest, MappingModesAndExtents)
{
    struct Case {
        uint32_t isEmf;
        int32_t mode;
        int32_t a, d; // the DC matrix's scales after the records
    };
    // Window extent 100 x 100, viewport extent 200 x 100, into a target as
    // large as the 100 x 100 frame: an EMF in mode 8 scales x by 2, in
    // mode 7 both axes by the smaller ratio; a WMF's window extent sizes
    // the frame instead (its window extent stays 1 x 1, so the viewport
    // extent is the scale), and mode 1 ignores the extents.
    const Case cases[] = {{1, 8, 0x20000, -0x10000},
                          {1, 7, 0x10000, -0x10000},
                          {0, 8, 200 << 16, -(100 << 16)},
                          {1, 1, 0x10000, -0x10000}};
    for (const Case &c : cases) {
        GdiDC dc;
        Rect target{0, 0, 100, 100}, frame{0, 0, 100, 100};
        Gdi_dcInit(nullptr, &dc, nullptr, 0, nullptr, nullptr, &target, &frame, 0, nullptr,
                   nullptr);
        dc.isEmf = c.isEmf;
        Gdi_setMapMode(&dc, c.mode);
        Gdi_setWindowExt(&dc, 100, 100);
        Gdi_setViewportExt(&dc, 200, 100);
        EXPECT_EQ(dc.dcMatrix.a, c.a) << c.isEmf << " " << c.mode;
        EXPECT_EQ(dc.dcMatrix.d, c.d) << c.isEmf << " " << c.mode;
        DrawStyle_free(&dc.drawList);
    }
}

// ScaleViewportExt shrinks the drawing by its fraction even from the unit
// viewport extent a WMF starts with (integer extents would make it 0 and
// collapse everything onto one point); SaveDC/RestoreDC bring the earlier
// scale back and SetViewportExt replaces it. Target and frame are 1000 x
// 1000, so a matrix scale of 0x10000 draws the window as the whole target.
TEST_F(MetafileTest, ScaledViewportKeepsItsFraction)
{
    struct Case {
        const char *name;
        uint32_t isEmf;
        void (*records)(GdiDC *);
        int32_t a, d, tx; // the DC matrix after the records
    };
    const Case cases[] = {
        {"wmf half by a third", 0,
         [](GdiDC *dc) {
             Gdi_setMapMode(dc, 8);
             Gdi_scaleViewportExt(dc, 1, 2, 2, 3);
         },
         0x8000, -0xAAAA, 0},
        {"wmf scaled twice, then the window moved", 0,
         [](GdiDC *dc) {
             Gdi_setMapMode(dc, 8);
             Gdi_scaleViewportExt(dc, 2521, 4866, 1, 1);
             Gdi_scaleViewportExt(dc, 2, 1, 1, 1);
             Gdi_setWindowOrg(dc, -100, 0);
         },
         0x10942, -0x10000, 103},
        {"restore brings the unscaled viewport back", 0,
         [](GdiDC *dc) {
             Gdi_setMapMode(dc, 8);
             EXPECT_EQ(Gdi_saveDC(dc), 0);
             Gdi_scaleViewportExt(dc, 1, 4, 1, 4);
             EXPECT_EQ(Gdi_restoreDC(dc), 0);
             Gdi_setWindowOrg(dc, 0, 0);
         },
         0x10000, -0x10000, 0},
        {"a viewport extent replaces the scale", 1,
         [](GdiDC *dc) {
             Gdi_setMapMode(dc, 8);
             Gdi_setWindowExt(dc, 100, 100);
             Gdi_scaleViewportExt(dc, 1, 3, 1, 3);
             Gdi_setViewportExt(dc, 100, 50);
         },
         0x10000, -0x8000, 0},
        {"emf extents scaled by a third", 1,
         [](GdiDC *dc) {
             Gdi_setMapMode(dc, 8);
             Gdi_setWindowExt(dc, 300, 300);
             Gdi_setViewportExt(dc, 100, 300);
             Gdi_scaleViewportExt(dc, 3, 1, 1, 3);
         },
         0x10000, -0x5555, 0},
    };
    for (const Case &c : cases) {
        GdiDC dc;
        Rect target{0, 0, 1000, 1000}, frame{0, 0, 1000, 1000};
        Gdi_dcInit(ctx(), &dc, nullptr, 0, nullptr, nullptr, &target, &frame, 0, nullptr, nullptr);
        dc.isEmf = c.isEmf;
        c.records(&dc);
        EXPECT_EQ(dc.dcMatrix.a, c.a) << c.name;
        EXPECT_EQ(dc.dcMatrix.d, c.d) << c.name;
        EXPECT_EQ(dc.dcMatrix.tx, c.tx) << c.name;
        DrawStyle_free(&dc.drawList);
    }
}

// A window far smaller than a negative viewport saturates the scale to the
// most negative 16.16 value; the line scale is its magnitude, kept in range.
TEST(GdiTest, SaturatedNegativeScaleKeepsALineScale)
{
    GdiDC dc;
    Rect target{0, 0, 100, 100}, frame{0, 0, 100, 100};
    Gdi_dcInit(nullptr, &dc, nullptr, 0, nullptr, nullptr, &target, &frame, 0, nullptr, nullptr);
    dc.isEmf = 1;
    Gdi_setMapMode(&dc, 8);
    Gdi_setWindowExt(&dc, 1, 1);
    Gdi_setViewportExt(&dc, INT32_MIN, INT32_MIN);
    EXPECT_EQ(dc.dcMatrix.a, INT32_MIN);
    EXPECT_EQ(dc.lineScale, INT32_MAX);
    DrawStyle_free(&dc.drawList);
}

TEST(GdiTest, KeepAspectCentres)
{
    GdiDC dc;
    Rect target{0, 0, 100, 100}, frame{0, 0, 100, 50};
    Gdi_dcInit(nullptr, &dc, nullptr, 0, nullptr, nullptr, &target, &frame, 1, nullptr, nullptr);
    Gdi_updateTransform(&dc);
    EXPECT_EQ(dc.dcMatrix.a, 0x10000);
    EXPECT_EQ(dc.dcMatrix.d, -0x10000);
    EXPECT_EQ(dc.dcMatrix.ty, -25);
    DrawStyle_free(&dc.drawList);
}

TEST(GdiTest, FloatsToFixedPoint)
{
    struct Case {
        float f;
        uint32_t bits;
        int32_t want;
    };
    const Case cases[] = {{1.0f, 16, 0x10000}, {-0.5f, 16, -0x8000}, {0.0f, 16, 0},
                          {40000.0f, 16, 0},   {1e-6f, 16, 0},       {123.75f, 0, 123}};
    for (const Case &c : cases) {
        uint32_t bits;
        std::memcpy(&bits, &c.f, 4);
        EXPECT_EQ(Gdi_floatToFixed(bits, c.bits), c.want) << c.f;
    }
}

} // namespace

namespace {

// A 4 x 3 24-bit bitmap with a 40-byte info header; top-down when the
// height is negative.
std::vector<uint8_t> dib(int32_t height)
{
    std::vector<uint8_t> b(40 + 12 * 3, 0);
    auto put = [&](size_t at, uint32_t v, int n) {
        for (int i = 0; i < n; i++)
            b[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    put(0, 40, 4);
    put(4, 4, 4);
    put(8, uint32_t(height), 4);
    put(12, 1, 2);
    put(14, 24, 2);
    for (size_t i = 40; i < b.size(); i++)
        b[i] = uint8_t(i);
    return b;
}

uint32_t le32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

class GdiBmpTest : public LeakCheckedHeapTest<> {};

TEST_F(GdiBmpTest, BitmapsBecomeWholeBmpFiles)
{
    struct Case {
        int32_t height;
        uint32_t offset;
        uint32_t pixelOffset;
    };
    // Top-down bitmaps count their rows like bottom-up ones: the pixels
    // start right after the header, not past the end of the data.
    const Case cases[] = {{3, 0, 54}, {-3, 0, 54}, {3, 40, 54}};
    for (const Case &c : cases) {
        std::vector<uint8_t> d = dib(c.height);
        uint8_t *bmp = nullptr;
        uint32_t n = 0;
        ASSERT_EQ(Gdi_buildBmp(d.data(), uint32_t(d.size()), c.offset, &bmp, &n), 0);
        ASSERT_NE(bmp, nullptr);
        EXPECT_EQ(n, d.size() + 14);
        EXPECT_EQ(bmp[0], 'B');
        EXPECT_EQ(bmp[1], 'M');
        EXPECT_EQ(le32(bmp + 2), n);
        EXPECT_EQ(le32(bmp + 10), c.pixelOffset) << c.height;
        EXPECT_EQ(std::vector<uint8_t>(bmp + 14, bmp + n), d);
        Mem_free(bmp);
    }
    // An unknown header (a 124-byte one) and an empty bitmap make nothing.
    std::vector<uint8_t> v5 = dib(3);
    v5[0] = 124;
    uint8_t *bmp = nullptr;
    uint32_t n = 7;
    EXPECT_EQ(Gdi_buildBmp(v5.data(), uint32_t(v5.size()), 0, &bmp, &n), 0);
    EXPECT_EQ(bmp, nullptr);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(Gdi_buildBmp(v5.data(), 0, 0, &bmp, &n), 0);
    EXPECT_EQ(bmp, nullptr);
}

// An EMF of a 99 by 99 header, the record r and the end record.
std::vector<uint8_t> emfOf(const std::vector<uint8_t> &r)
{
    auto put = [](std::vector<uint8_t> &b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++)
            b[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    std::vector<uint8_t> e(88, 0);
    put(e, 0, 1);
    put(e, 4, 88);
    put(e, 16, 99);
    put(e, 20, 99);
    put(e, 40, 0x464D4520u);
    e.insert(e.end(), r.begin(), r.end());
    std::vector<uint8_t> eof(20, 0);
    put(eof, 0, 14);
    put(eof, 4, 20);
    e.insert(e.end(), eof.begin(), eof.end());
    put(e, 48, uint32_t(e.size()));
    return e;
}

// An EMF of one StretchDIBits record whose bitmap (dib(3)) sits at the end
// of the record, the bitmap info claiming infoSize bytes of it.
std::vector<uint8_t> stretchDibEmf(uint32_t infoSize)
{
    std::vector<uint8_t> bitmap = dib(3);
    auto put = [](std::vector<uint8_t> &b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++)
            b[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    std::vector<uint8_t> r(8 + 72, 0);
    put(r, 0, 81);
    put(r, 4, uint32_t(r.size() + bitmap.size()));
    put(r, 8 + 16, 10);       // x
    put(r, 8 + 20, 10);       // y
    put(r, 8 + 44, infoSize); // where the pixels start inside the bitmap
    put(r, 8 + 60, 0xCC0020); // source copy
    put(r, 8 + 64, 4);        // width
    put(r, 8 + 68, 3);        // height
    r.insert(r.end(), bitmap.begin(), bitmap.end());
    return emfOf(r);
}

// The bitmap info of a stretched bitmap must lie inside the record: one
// that claims more bytes than the record holds is malformed.
TEST_F(MetafileTest, StretchedBitmapInfoStaysInsideItsRecord)
{
    std::vector<std::string> nodes;
    const uint32_t whole = uint32_t(dib(3).size());
    for (uint32_t infoSize : {40u, whole}) {
        ASSERT_EQ(play(stretchDibEmf(infoSize), &nodes, Rect{0, 0, 99, 99}), 0) << infoSize;
        EXPECT_EQ(nodes, withInitial({"data 74 (10,10)", "group {group {}}"})) << infoSize;
    }
    for (uint32_t infoSize : {whole + 1, whole + 72})
        EXPECT_EQ(play(stretchDibEmf(infoSize), nullptr), Meta_errMalformed) << infoSize;
}

} // namespace

namespace {

// An EMF of one block transfer record (76, or 77 stretched) with the
// bitmap dib(3) after the record's fixed fields, its info first; the
// offset of its pixels moved by bitsShift bytes and the record ending cut
// bytes short of the bitmap's end.
std::vector<uint8_t> bltEmf(uint32_t type, bool withBitmap, int32_t bitsShift = 0, uint32_t cut = 0)
{
    std::vector<uint8_t> bitmap = dib(3);
    auto put = [](std::vector<uint8_t> &b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++)
            b[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    const uint32_t fixed = type == 77 ? 108 : 100;
    std::vector<uint8_t> r(fixed, 0);
    put(r, 0, type);
    put(r, 8 + 16, 10);                               // x
    put(r, 8 + 20, 10);                               // y
    put(r, 8 + 24, 4);                                // width
    put(r, 8 + 28, 3);                                // height
    put(r, 8 + 32, withBitmap ? 0xCC0020 : 0xF00021); // source or pattern copy
    if (withBitmap) {
        put(r, 8 + 76, fixed);
        put(r, 8 + 80, 40);
        put(r, 8 + 84, uint32_t(int32_t(fixed + 40) + bitsShift));
        put(r, 8 + 88, uint32_t(bitmap.size() - 40));
        r.insert(r.end(), bitmap.begin(), bitmap.end() - cut);
    }
    put(r, 4, uint32_t(r.size()));
    return emfOf(r);
}

// A block transfer carrying a bitmap draws that bitmap over its
// destination, stretched or not; one without a bitmap paints its pattern
// as before. A bitmap whose info or pixels leave the record, or whose
// pixels start inside its info, is malformed.
TEST_F(MetafileTest, BlockTransfersDrawTheirBitmaps)
{
    std::vector<std::string> nodes;
    for (uint32_t type : {76u, 77u}) {
        ASSERT_EQ(play(bltEmf(type, true), &nodes, Rect{0, 0, 99, 99}), 0) << type;
        EXPECT_EQ(nodes, withInitial({"data 74 (10,10)", "group {group {}}"})) << type;
        std::vector<std::string> pattern;
        ASSERT_EQ(play(bltEmf(type, false), &pattern, Rect{0, 0, 99, 99}), 0) << type;
        EXPECT_NE(pattern, nodes) << type;
        EXPECT_NE(pattern, withInitial({})) << type << ": the pattern is painted";
    }
    struct Bad {
        int32_t bitsShift;
        uint32_t cut;
    } const bad[] = {{0, 1}, {-1, 0}, {1, 0}};
    for (const Bad &b : bad)
        for (uint32_t type : {76u, 77u})
            EXPECT_EQ(play(bltEmf(type, true, b.bitsShift, b.cut), nullptr), Meta_errMalformed)
                << type << " " << b.bitsShift << " " << b.cut;
}

} // namespace
