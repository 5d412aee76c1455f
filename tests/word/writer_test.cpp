// The Word writer: documents loaded, saved and loaded again keep their
// text and structure; an edit survives the save; saving over the opened
// file replaces it only when the save succeeded; the other storages of the
// source are copied byte for byte; and the writer's records (file
// information block, formatted disk pages, bin tables) have their layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>
#include <dirent.h>

#include "core/geom/tabstops.h"
#include "core/mem/mem.h"
#include "core/context/context.h"
#include "core/result.h"
#include "core/style/proprecords.h"
#include "core/style/stylerule.h"
#include "core/style/triple.h"
#include "core/text/ustr.h"
#include "document/edr/doc.h"
#include "document/edr/node.h"
#include "document/style/style.h"
#include "host/headless/headless.h"
#include "office/ole2/oleprobe.h"
#include "office/ole2/ole.h"
#include "office/ole2/olewriter.h"
#include "office/pack/pack.h"
#include "core/stream/bytestream.h"
#include "platform/api/request.h"
#include "platform/url/file.h"
#include "platform/url/url.h"
#include "platform/vfs/vfs.h"
#include "tests/document/edr_fixture.h"
#include "tests/support/scratch_files.h"
#include "tests/support/file_faults.h"
#include "tests/word/cfb_build.h"
#include "word/reader/build.h"
#include "word/reader/notes.h"
#include "word/reader/paralist.h"
#include "word/reader/sprm.h"
#include "word/reader/word.h"
#include "word/writer/writer.h"
#include "word/writer/walk.h"

namespace {

using TestFiles::temporariesIn;

using TestFiles::exists;
using TestFiles::newFileUrl;
using TestFiles::readAll;
using TestFiles::writeAll;

int loadWord(EngineContext *ctx, VfsHandle *stream, Edr_Doc *doc, Edr_Node *root)
{
    return Word_loadDocument(ctx, nullptr, nullptr, stream, doc, root);
}

void addUtf8(std::string *out, char16_t c)
{
    if (c < 0x80) {
        *out += char(c);
    } else if (c < 0x800) {
        *out += char(0xC0 | (c >> 6));
        *out += char(0x80 | (c & 0x3F));
    } else {
        *out += char(0xE0 | (c >> 12));
        *out += char(0x80 | ((c >> 6) & 0x3F));
        *out += char(0x80 | (c & 0x3F));
    }
}

uint32_t elementOf(Edr_Node *n)
{
    return Edr_Node_type(n) == Edr_NodeType_group ? Edr_Node_group(n)->element : 0;
}

// The text of a paragraph; that of its text boxes is listed apart.
void textOf(Edr_Node *node, std::string *out)
{
    for (Edr_Node *c = Edr_Node_firstChild(node); c; c = Edr_Node_nextSibling(c)) {
        if (elementOf(c) == WordClass_textBox)
            continue;
        if (Edr_Node_type(c) == Edr_NodeType_group)
            textOf(c, out);
        else if (Edr_Node_type(c) == Edr_NodeType_text) {
            const Edr_TextNode *t = Edr_Node_textPayload(c);
            for (uint32_t i = 0; i < t->length; i++)
                addUtf8(out, t->chars[i]);
        }
    }
}

void outline(Edr_Node *node, std::vector<std::string> *out);

// The text boxes under a node (those of a paragraph's floating shapes):
// a line for each, then its paragraphs.
void boxesOf(Edr_Node *node, std::vector<std::string> *out)
{
    for (Edr_Node *c = Edr_Node_firstChild(node); c; c = Edr_Node_nextSibling(c)) {
        if (elementOf(c) == WordClass_textBox) {
            out->push_back("box");
            outline(c, out);
            out->push_back("box end");
        } else if (Edr_Node_type(c) == Edr_NodeType_group) {
            boxesOf(c, out);
        }
    }
}

// The document's structure: one line per paragraph with its text, and a
// line for each section, table, row and cell that begins, and for each
// text box with its paragraphs after the paragraph that holds it.
void outline(Edr_Node *node, std::vector<std::string> *out)
{
    for (Edr_Node *c = Edr_Node_firstChild(node); c; c = Edr_Node_nextSibling(c)) {
        switch (elementOf(c)) {
        case WordClass_paragraph: {
            std::string s;
            textOf(c, &s);
            // A paragraph's lone no-break space is the reader's mark of an
            // empty paragraph.
            out->push_back("p " + (s == "\xC2\xA0" ? std::string() : s));
            boxesOf(c, out);
            continue;
        }
        case WordClass_section: out->push_back("section"); break;
        case WordClass_columnSection: out->push_back("section in columns"); break;
        case WordClass_table: out->push_back("table"); break;
        case WordClass_tableRow: out->push_back("row"); break;
        case WordClass_tableCell: out->push_back("cell"); break;
        case WordClass_textBox: continue;
        default: break;
        }
        if (Edr_Node_type(c) == Edr_NodeType_group)
            outline(c, out);
    }
}

// The bookmark anchors under node, in tree order, as "depth name: text"
// (depth counts the anchors around one, text is the anchor's content).
void anchorsOf(Edr_Doc *doc, Edr_Node *node, uint32_t depth, std::vector<std::string> *out)
{
    for (Edr_Node *c = Edr_Node_firstChild(node); c; c = Edr_Node_nextSibling(c)) {
        if (Edr_Node_type(c) != Edr_NodeType_group)
            continue;
        if (elementOf(c) != WordClass_anchorGroup) {
            anchorsOf(doc, c, depth, out);
            continue;
        }
        // The marks where bookmarks end beyond their anchors are no anchors.
        if (Word_anchorEndOf(doc, c))
            continue;
        char16_t *name = nullptr;
        Edr_Doc_readLock(doc);
        EXPECT_EQ(Edr_Node_addRefLocked(doc, c), 0);
        EXPECT_EQ(Edr_Node_getName(doc, c, &name), 0);
        Edr_Node_dropRefLocked(doc, c);
        Edr_Doc_readUnlock(doc);
        std::string line = std::to_string(depth) + " ";
        for (const char16_t *p = name; p && *p; p++)
            addUtf8(&line, *p);
        Mem_free(name);
        line += ": ";
        textOf(c, &line);
        out->push_back(line);
        anchorsOf(doc, c, depth + 1, out);
    }
}

// The look of the paragraphs and runs, in tree order: for each paragraph
// its alignment, indents and spacing, for each run its font, size, colour,
// weight, slant and underline, and for each field its code.
void looks(Edr_Doc *doc, Edr_Node *node, std::vector<std::string> *out)
{
    static constexpr uint32_t paraIds[] = {79, 54, 52, 81, 51, 53};
    static constexpr uint32_t runIds[] = {37, 38, 29, 43, 41, 95, 80, 86, 34, 148};
    StyleRule *classRule = WordWriter_findStyleRule(doc, WordClass_textGroup);
    StylePropItem *defaultFont = classRule ? StyleRule_findProp(classRule, 37) : nullptr;
    for (Edr_Node *c = Edr_Node_firstChild(node); c; c = Edr_Node_nextSibling(c)) {
        uint32_t kind = elementOf(c);
        if (Edr_Node_type(c) != Edr_NodeType_group)
            continue;
        const uint32_t *ids = kind == WordClass_paragraph   ? paraIds
                              : kind == WordClass_textGroup ? runIds
                                                            : nullptr;
        size_t n = kind == WordClass_paragraph ? std::size(paraIds) : std::size(runIds);
        const uint32_t *key = Edr_Node_group(c)->ids;
        StyleRule *rule =
            key && *key >= Word_firstStyleId ? WordWriter_findStyleRule(doc, *key) : nullptr;
        // An inline picture is saved as a picture character without the
        // shape field around it: the runs of such a field are left out.
        bool shape = false;
        for (StylePropItem *p = rule ? rule->firstProp : nullptr; p; p = p->next)
            if (p->value.id == 148 && p->value.type == PropType_ustr && p->value.payload &&
                Ustr_str(reinterpret_cast<const char16_t *>(p->value.payload), u"SHAPE"))
                shape = true;
        if (ids && !shape) {
            std::string line = kind == WordClass_paragraph ? "p" : "r";
            for (size_t i = 0; i < n; i++)
                for (StylePropItem *p = rule ? rule->firstProp : nullptr; p; p = p->next) {
                    if (p->value.id != ids[i])
                        continue;
                    // The default font named or left to the default is
                    // the same look.
                    if (ids[i] == 37 && defaultFont && Prop_equal(&p->value, &defaultFont->value))
                        continue;
                    line += " " + std::to_string(ids[i]) + "=";
                    if (p->value.type == PropType_ustr) {
                        // White space around a field code does not count.
                        const char16_t *t = reinterpret_cast<const char16_t *>(p->value.payload);
                        uint32_t from = 0, to = t ? p->value.payload2 : 0;
                        while (ids[i] == 148 && from < to && t[from] <= u' ')
                            from++;
                        while (ids[i] == 148 && to > from && t[to - 1] <= u' ')
                            to--;
                        for (uint32_t k = from; k < to; k++)
                            addUtf8(&line, t[k]);
                    } else {
                        line += std::to_string(p->value.type) + ":" +
                                std::to_string(int64_t(p->value.payload));
                    }
                }
            // Neighbouring runs of one look may come back as one run.
            if (kind != WordClass_textGroup || out->empty() || out->back() != line)
                out->push_back(line);
        }
        looks(doc, c, out);
    }
}

void shapes(Edr_Doc *doc, Edr_Node *node, std::vector<std::string> *out);

// The header and footer stories of each section: their text (text boxes
// included) and floating shapes by kind.
void headerStories(Edr_Doc *doc, Edr_Node *node, std::vector<std::string> *out)
{
    static constexpr uint32_t props[6] = {116, 117, 118, 119, 120, 121};
    for (Edr_Node *c = Edr_Node_firstChild(node); c; c = Edr_Node_nextSibling(c)) {
        uint32_t kind = elementOf(c);
        if (kind != WordClass_section && kind != WordClass_columnSection)
            continue;
        const uint32_t *key = Edr_Node_group(c)->ids;
        StyleRule *rule =
            key && *key >= Word_firstStyleId ? WordWriter_findStyleRule(doc, *key) : nullptr;
        for (uint32_t id : props) {
            StylePropItem *p = rule ? StyleRule_findProp(rule, id) : nullptr;
            std::string line = "section " + std::to_string(id) + ":";
            if (p && Prop_getInt(&p->value)) {
                Edr_Node *group = nullptr;
                if (Edr_Doc_getKeyedGroup(doc, intptr_t(Prop_getInt(&p->value)), id <= 118 ? 0 : 1,
                                          &group) == 0 &&
                    group) {
                    std::vector<std::string> paras;
                    outline(group, &paras);
                    shapes(doc, group, &paras);
                    for (const std::string &para : paras)
                        line += " " + para;
                    Edr_Node_release(doc, group);
                }
            }
            out->push_back(line);
        }
    }
}

// The floating shapes (picture groups in a group without kind), in tree
// order: shape id, rectangle, references, wrapping side and wrapping.
void shapes(Edr_Doc *doc, Edr_Node *node, std::vector<std::string> *out)
{
    for (Edr_Node *c = Edr_Node_firstChild(node); c; c = Edr_Node_nextSibling(c)) {
        if (Edr_Node_type(c) != Edr_NodeType_group)
            continue;
        if (elementOf(c) == WordClass_picture && elementOf(node) == 0) {
            const uint32_t *key = Edr_Node_group(c)->ids;
            StyleRule *rule =
                key && *key >= Word_firstStyleId ? WordWriter_findStyleRule(doc, *key) : nullptr;
            std::string line = "shape";
            for (uint32_t id : {146u, 45u, 84u, 90u, 44u, 141u, 142u, 140u}) {
                StylePropItem *p = rule ? StyleRule_findProp(rule, id) : nullptr;
                line += " " + std::to_string(id) + "=" +
                        (p ? std::to_string(p->value.type) + ":" +
                                 std::to_string(int64_t(p->value.payload))
                           : "-");
            }
            StyleRule *wrap = nullptr;
            Edr_Doc_readLock(doc);
            EXPECT_EQ(Edr_Node_addRefLocked(doc, c), 0);
            Edr_Doc_readUnlock(doc);
            EXPECT_EQ(Edr_Node_getPropList2(doc, c, &wrap), 0);
            Edr_Node_release(doc, c);
            StylePropItem *p = wrap ? StyleRule_findProp(wrap, 139) : nullptr;
            line += " wrap=" + (p ? std::to_string(p->value.type) : std::string("-"));
            StyleRule_destroy(wrap);
            out->push_back(line);
        }
        shapes(doc, c, out);
    }
}

// The first node under node, in document order, that wants; null if none.
template <typename Want> Edr_Node *findNode(Edr_Node *node, Want want)
{
    for (Edr_Node *c = Edr_Node_firstChild(node); c; c = Edr_Node_nextSibling(c)) {
        if (want(c))
            return c;
        if (Edr_Node_type(c) == Edr_NodeType_group)
            if (Edr_Node *found = findNode(c, want))
                return found;
    }
    return nullptr;
}

Edr_Node *findText(Edr_Node *node)
{
    return findNode(node, [](Edr_Node *c) {
        return Edr_Node_type(c) == Edr_NodeType_text && Edr_Node_textPayload(c)->length > 1;
    });
}

const char *const roundTripFixtures[] = {
    "runs",        "sections",    "links",          "word6",       "pieces",
    "fields",      "lists",       "table",          "mono",        "drawings",
    "headerboxes", "word6-lists", "word6-1251",     "word6-1250",  "word6-1253",
    "word6-fonts", "word6-mac",   "word6-sections", "colsections", "colfirst",
    "hidden",      "listmarks",   "markbreak",      "nbsp",        "listrestart"};

class WordWriterTest : public EdrFixture {
  protected:
    std::string dir;

    void SetUp() override
    {
        EdrFixture::SetUp();
        ASSERT_EQ(AlienFile_initLayer(ctx()), 0);
        dir = TestFiles::makeScratchDir("vexlan-word");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override
    {
        AlienFile_finiLayer(ctx());
        TestFiles::removeScratchDir(dir);
        EdrFixture::TearDown();
    }

    std::string path(const std::string &name) const
    {
        return dir + "/" + name;
    }

    // Loads the file at p into a new document whose URL is the file's.
    int load(const std::string &p, Edr_Doc **out)
    {
        return TestFiles::loadDocument(ctx(), p, loadWord, out);
    }

    int save(Edr_Doc *doc, const std::string &p)
    {
        Url *url = newFileUrl(p);
        int err = Edr_Doc_callA(doc, url);
        Url_free(url);
        return err;
    }

    std::vector<std::string> outlineOf(Edr_Doc *doc)
    {
        std::vector<std::string> out;
        outline(Edr_Doc_root(doc), &out);
        return out;
    }

    // Copies a fixture into the scratch directory.
    std::string copyFixture(const std::string &name)
    {
        std::string copied = TestFiles::copyFixture(dir, "word", name);
        EXPECT_FALSE(readAll(copied).empty()) << name;
        return copied;
    }
};

TEST_F(WordWriterTest, SavedDocumentsReloadWithTheSameTextAndStructure)
{
    for (const char *name : roundTripFixtures) {
        SCOPED_TRACE(name);
        std::string source = copyFixture(std::string(name) + ".doc");
        const std::string original = readAll(source);
        run([&] {
            Edr_Doc *doc = nullptr;
            ASSERT_EQ(load(source, &doc), 0);
            std::vector<std::string> before = outlineOf(doc);
            std::vector<std::string> lookBefore, lookAfter;
            looks(doc, Edr_Doc_root(doc), &lookBefore);
            std::vector<std::string> headersBefore, headersAfter;
            headerStories(doc, Edr_Doc_root(doc), &headersBefore);
            std::vector<std::string> shapesBefore, shapesAfter;
            shapes(doc, Edr_Doc_root(doc), &shapesBefore);
            ASSERT_EQ(save(doc, path(std::string(name) + "-saved.doc")), 0);
            Edr_Doc_release(doc);
            EXPECT_EQ(temporariesIn(dir), 0u);
            // A save to another file leaves the opened one as it was.
            EXPECT_EQ(readAll(source), original) << name;
            Edr_Doc *again = nullptr;
            ASSERT_EQ(load(path(std::string(name) + "-saved.doc"), &again), 0);
            EXPECT_EQ(outlineOf(again), before) << name;
            looks(again, Edr_Doc_root(again), &lookAfter);
            headerStories(again, Edr_Doc_root(again), &headersAfter);
            EXPECT_EQ(headersAfter, headersBefore) << name;
            shapes(again, Edr_Doc_root(again), &shapesAfter);
            EXPECT_EQ(shapesAfter, shapesBefore) << name;
            if (std::string(name) == "headerboxes") {
                // A text box and a shape in the header, a text box in the body.
                std::string all;
                for (const std::string &line : headersAfter)
                    all += line + "\n";
                EXPECT_NE(all.find(" box p Header box text. box end shape 146="), std::string::npos)
                    << all;
                all.clear();
                for (const std::string &line : outlineOf(again))
                    all += line + "\n";
                EXPECT_NE(all.find("box\np Body box text.\nbox end\n"), std::string::npos) << all;
            }
            if (std::string(name) == "drawings") {
                // The fixture's rectangle and text frame float; the frame's
                // text is in its box.
                EXPECT_EQ(shapesBefore.size(), 2u);
                std::string all;
                for (const std::string &line : outlineOf(again))
                    all += line + "\n";
                EXPECT_NE(all.find("box\np Text inside the frame.\nbox end\n"), std::string::npos)
                    << all;
            }
            if (std::string(name) == "sections") {
                std::string all;
                for (const std::string &line : headersAfter)
                    all += line + "\n";
                EXPECT_NE(all.find(" p "), std::string::npos)
                    << all; // the fixture has headers and footers
            }
            for (size_t i = 0; i < lookBefore.size() || i < lookAfter.size(); i++) {
                std::string a = i < lookBefore.size() ? lookBefore[i] : "(none)";
                std::string b = i < lookAfter.size() ? lookAfter[i] : "(none)";
                if (a != b) {
                    ADD_FAILURE() << name << ": look " << i << " was\n  " << a << "\nand is\n  "
                                  << b;
                    break;
                }
            }
            // The engine's own output saves and reloads the same way.
            ASSERT_EQ(save(again, path(std::string(name) + "-twice.doc")), 0);
            Edr_Doc_release(again);
            ASSERT_EQ(load(path(std::string(name) + "-twice.doc"), &again), 0);
            EXPECT_EQ(outlineOf(again), before);
            shapesAfter.clear();
            shapes(again, Edr_Doc_root(again), &shapesAfter);
            EXPECT_EQ(shapesAfter, shapesBefore) << name;
            Edr_Doc_release(again);
        });
    }
}

TEST_F(WordWriterTest, TablesInsideCellsAreSavedAsTheCellsParagraphs)
{
    // nested.doc: a table in a cell of the outer table's second row, and a
    // third in its cell. The saved file keeps the outer table's rows and
    // cells; the nested tables' text stays in the cell that held them.
    std::string source = copyFixture("nested.doc");
    run([&] {
        Edr_Doc *doc = nullptr;
        ASSERT_EQ(load(source, &doc), 0);
        ASSERT_EQ(save(doc, path("nested-saved.doc")), 0);
        Edr_Doc_release(doc);
        Edr_Doc *again = nullptr;
        ASSERT_EQ(load(path("nested-saved.doc"), &again), 0);
        std::string all;
        for (const std::string &line : outlineOf(again))
            all += line + "|";
        EXPECT_EQ(all, "section|p Before the table.|table|row|cell|p A1|cell|p B1|"
                       "row|cell|p A2|p i1|p i2|p i3|p i4|p d1|p i4 end|p after inner|cell|p B2|"
                       "row|cell|p A3|cell|p B3|p After the table.|");
        Edr_Doc_release(again);
    });
}

// Saved files open in LibreOffice, catdoc and antiword and keep the
// source's other storages (tests/word/writer_tools_check.py; the check
// fails when a tool is missing).
TEST_F(WordWriterTest, SavedFilesOpenInOtherReaders)
{
    std::string saved = path("saved");
    ASSERT_EQ(mkdir(saved.c_str(), 0700), 0);
    for (const char *name : roundTripFixtures) {
        SCOPED_TRACE(name);
        std::string source = copyFixture(std::string(name) + ".doc");
        run([&] {
            Edr_Doc *doc = nullptr;
            ASSERT_EQ(load(source, &doc), 0);
            if (std::string(name) == "runs") {
                Edr_Node *old = findText(Edr_Doc_root(doc));
                ASSERT_NE(old, nullptr);
                std::string before;
                const Edr_TextNode *t = Edr_Node_textPayload(old);
                for (uint32_t i = 0; i < t->length; i++)
                    addUtf8(&before, t->chars[i]);
                const char16_t edit[] = u"A changed paragraph";
                Edr_Node *node = nullptr;
                ASSERT_EQ(Edr_Node_addRefLocked(doc, old), 0);
                ASSERT_EQ(Edr_Node_createText(doc, old, Edr_Insert_replace, &node, edit,
                                              uint32_t(Ustr_len(edit))),
                          0);
                Edr_Node_dropRefLocked(doc, old);
                Edr_Node_release(doc, node);
                writeAll(saved + "/runs.edit", before + "\nA changed paragraph\n");
            }
            ASSERT_EQ(save(doc, saved + "/" + name + ".doc"), 0);
            Edr_Doc_release(doc);
        });
    }
    std::string command = "/usr/bin/python3 " + std::string(VEXLAN_FIXTURES) +
                          "/../word/writer_tools_check.py " + saved + " " + VEXLAN_FIXTURES +
                          "/word";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

TEST_F(WordWriterTest, LoadedDocumentsGetTheSaveHookUnlessProtected)
{
    for (const char *name : {"pieces.doc", "protected.doc"}) {
        SCOPED_TRACE(name);
        std::string source = copyFixture(name);
        run([&] {
            Edr_Doc *doc = nullptr;
            ASSERT_EQ(load(source, &doc), 0);
            bool isProtected = std::string(name) == "protected.doc";
            EXPECT_EQ(Edr_Doc_hasCallbackA(doc), isProtected ? 0 : 1);
            EXPECT_EQ(doc->callbackA == Word_saveDocument, !isProtected);
            Edr_Doc_release(doc);
        });
    }
}

TEST_F(WordWriterTest, AnEditedParagraphIsSavedAndReread)
{
    std::string source = copyFixture("runs.doc");
    run([&] {
        Edr_Doc *doc = nullptr;
        ASSERT_EQ(load(source, &doc), 0);
        Edr_Node *old = findText(Edr_Doc_root(doc));
        ASSERT_NE(old, nullptr);
        const char16_t edit[] = u"Edited line\r\nwith a \x13 control";
        Edr_Node *node = nullptr;
        // The tree holds no reference: the replaced node needs one.
        ASSERT_EQ(Edr_Node_addRefLocked(doc, old), 0);
        ASSERT_EQ(Edr_Node_createText(doc, old, Edr_Insert_replace, &node, edit,
                                      uint32_t(Ustr_len(edit))),
                  0);
        Edr_Node_dropRefLocked(doc, old);
        Edr_Node_release(doc, node);
        std::vector<std::string> before = outlineOf(doc);
        ASSERT_EQ(save(doc, path("edited.doc")), 0);
        Edr_Doc_release(doc);
        ASSERT_EQ(load(path("edited.doc"), &doc), 0);
        std::vector<std::string> after = outlineOf(doc);
        Edr_Doc_release(doc);
        ASSERT_EQ(after.size(), before.size());
        std::string all;
        for (const std::string &line : after)
            all += line + "\n";
        // The line end becomes a line break and the field character a
        // space: neither can open a paragraph or a field.
        EXPECT_NE(all.find("Edited line"), std::string::npos);
        EXPECT_NE(all.find("with a   control"), std::string::npos) << all;
    });
}

// Computes the set of every group under node, each under its parent's set;
// counts in *coded the text groups whose rule carries a field instruction
// (property 148) and in *owned the sets that took one.
void computeSets(Edr_Doc *doc, Edr_Node *node, Edr_Style *parent, int *coded, int *owned)
{
    for (Edr_Node *c = Edr_Node_firstChild(node); c; c = Edr_Node_nextSibling(c)) {
        if (Edr_Node_type(c) != Edr_NodeType_group)
            continue;
        Edr_Style *set = nullptr;
        ASSERT_EQ(Edr_Style_computeForNode(doc, &set, parent, c), 0);
        const uint32_t *key = Edr_Node_group(c)->ids;
        StyleRule *rule =
            key && *key >= Word_firstStyleId ? WordWriter_findStyleRule(doc, *key) : nullptr;
        if (rule && StyleRule_findProp(rule, 148))
            (*coded)++;
        if (Edr_Style_ownsValue(set, 148))
            (*owned)++;
        computeSets(doc, c, set, coded, owned);
        Edr_Style_release(set);
    }
}

// The groups under node that carry a link.
int linkedGroups(Edr_Doc *doc, Edr_Node *node)
{
    int n = 0;
    for (Edr_Node *c = Edr_Node_firstChild(node); c; c = Edr_Node_nextSibling(c)) {
        if (Edr_Node_type(c) != Edr_NodeType_group)
            continue;
        Url *url = nullptr;
        (void)Edr_Node_addRefLocked(doc, c);
        if (Edr_Node_getUrl(doc, c, &url) == 0 && url)
            n++;
        Edr_Node_dropRefLocked(doc, c);
        Url_free(url);
        n += linkedGroups(doc, c);
    }
    return n;
}

// The field instructions stay in the text groups' rules, where the writer
// reads them: computing every group's style takes none of them into a set,
// the looks (field codes included) are unchanged, and a save made after it
// gives back the same looks and links.
TEST_F(WordWriterTest, FieldCodesStayInTheirRulesWhenStylesAreComputed)
{
    std::string source = copyFixture("fields.doc");
    run([&] {
        Edr_Doc *doc = nullptr;
        ASSERT_EQ(load(source, &doc), 0);
        std::vector<std::string> lookBefore, lookComputed, lookAfter;
        looks(doc, Edr_Doc_root(doc), &lookBefore);
        int coded = 0, owned = 0;
        Edr_Doc_readLock(doc);
        computeSets(doc, Edr_Doc_root(doc), nullptr, &coded, &owned);
        Edr_Doc_readUnlock(doc);
        EXPECT_GT(coded, 0) << "the fixture's links are fields";
        EXPECT_EQ(owned, 0);
        looks(doc, Edr_Doc_root(doc), &lookComputed);
        EXPECT_EQ(lookComputed, lookBefore);
        const int linksBefore = linkedGroups(doc, Edr_Doc_root(doc));
        EXPECT_GT(linksBefore, 0);
        ASSERT_EQ(save(doc, path("computed.doc")), 0);
        Edr_Doc_release(doc);
        ASSERT_EQ(load(path("computed.doc"), &doc), 0);
        looks(doc, Edr_Doc_root(doc), &lookAfter);
        EXPECT_EQ(lookAfter, lookBefore);
        EXPECT_EQ(linkedGroups(doc, Edr_Doc_root(doc)), linksBefore);
        Edr_Doc_release(doc);
    });
}

TEST_F(WordWriterTest, SavingOverTheOpenedFileReplacesIt)
{
    std::string source = copyFixture("fields.doc");
    std::string original = readAll(source);
    run([&] {
        Edr_Doc *doc = nullptr;
        ASSERT_EQ(load(source, &doc), 0);
        std::vector<std::string> before = outlineOf(doc);
        ASSERT_EQ(save(doc, source), 0);
        EXPECT_EQ(temporariesIn(dir), 0u);
        EXPECT_NE(readAll(source), original);
        // The document still reads its own file: saved once more.
        ASSERT_EQ(save(doc, source), 0);
        Edr_Doc_release(doc);
        ASSERT_EQ(load(source, &doc), 0);
        EXPECT_EQ(outlineOf(doc), before);
        Edr_Doc_release(doc);
    });
}

// The tree holds no comments: a save that would drop them is refused,
// naming them, and leaves no file behind; the footnote beside them is no
// reason to refuse.
TEST_F(WordWriterTest, ASaveThatWouldLoseCommentsIsRefusedByName)
{
    std::string source = copyFixture("comments.doc");
    run([&] {
        Edr_Doc *doc = nullptr;
        ASSERT_EQ(load(source, &doc), 0);
        int err = save(doc, path("out.doc"));
        EXPECT_EQ(err, Word_saveLosesStories + Word_losesComments);
        EXPECT_FALSE(exists(path("out.doc")));
        const char *text = Word_saveErrorText(err);
        ASSERT_NE(text, nullptr);
        EXPECT_NE(strstr(text, "comments"), nullptr);
        EXPECT_EQ(strstr(text, "footnotes"), nullptr);
        Edr_Doc_release(doc);
    });
    EXPECT_EQ(Word_saveErrorText(0), nullptr);
    EXPECT_EQ(Word_saveErrorText(Word_saveLosesStories), nullptr);
    EXPECT_NE(
        strstr(Word_saveErrorText(Word_saveLosesStories + Word_losesFootnotes + Word_losesEndnotes),
               "footnotes and endnotes"),
        nullptr);
}

// Tracked changes are shown but not kept as revisions: a save that would
// turn them into plain text is refused, naming them, and writes nothing.
TEST_F(WordWriterTest, ASaveThatWouldLoseTrackedChangesIsRefusedByName)
{
    std::string source = copyFixture("revisions.doc");
    run([&] {
        Edr_Doc *doc = nullptr;
        ASSERT_EQ(load(source, &doc), 0);
        int err = save(doc, path("out.doc"));
        EXPECT_EQ(err, Word_saveLosesRevisions);
        EXPECT_FALSE(exists(path("out.doc")));
        const char *text = Word_saveErrorText(err);
        ASSERT_NE(text, nullptr);
        EXPECT_NE(strstr(text, "tracked changes"), nullptr);
        Edr_Doc_release(doc);
    });
}

TEST_F(WordWriterTest, AFailedSaveLeavesTheSourceUntouched)
{
    std::string source = copyFixture("sections.doc");
    std::string original = readAll(source);
    run([&] {
        Edr_Doc *doc = nullptr;
        ASSERT_EQ(load(source, &doc), 0);
        // A directory at the name saves used to write through is left
        // alone: the temporary file has a fresh name of its own.
        ASSERT_EQ(mkdir((source + ".tmp").c_str(), 0700), 0);
        EXPECT_EQ(save(doc, path("beside.doc")), 0);
        ASSERT_EQ(rmdir((source + ".tmp").c_str()), 0);
        // A target in a directory that does not exist.
        EXPECT_NE(save(doc, path("missing/dir/out.doc")), 0);
        EXPECT_EQ(readAll(source), original);
        // A full disk at points through the save, and a read-only folder
        // (injected, so that it holds for the tests' user too).
        const int64_t rooms[] = {0, 1, 511, 512, 4096};
        for (int64_t room : rooms) {
            FileFaults_fullDisk(room);
            EXPECT_EQ(save(doc, source), Res_fileWrite) << room;
            FileFaults_fullDisk(-1);
            ASSERT_EQ(readAll(source), original) << room;
            EXPECT_EQ(temporariesIn(dir), 0u) << room;
        }
        // A disk that fills only with the last bytes, which the file stream
        // writes out when the file is closed after the flush succeeded.
        // The bytes the save writes: what it takes of a large room.
        constexpr int64_t large = int64_t(1) << 40;
        FileFaults_fullDisk(large);
        ASSERT_EQ(save(doc, path("whole.doc")), 0);
        const int64_t written = large - FileFaults_room();
        FileFaults_fullDisk(-1);
        for (int64_t room : {written - 1, written - 512}) {
            FileFaults_fullDisk(room);
            EXPECT_EQ(save(doc, path("short.doc")), Res_fileWrite) << room;
            FileFaults_fullDisk(-1);
            EXPECT_FALSE(exists(path("short.doc"))) << room;
            EXPECT_EQ(temporariesIn(dir), 0u) << room;
        }
        FileFaults_readOnly(1);
        EXPECT_NE(save(doc, source), 0);
        FileFaults_readOnly(0);
        EXPECT_EQ(readAll(source), original);
        EXPECT_EQ(temporariesIn(dir), 0u);
        Edr_Doc_release(doc);
    });
    // Memory running out at every allocation of the save in turn, for a
    // document with sections, headers and footers and for one with text
    // boxes, floating shapes and their drawing data. A failure the save
    // gets round must still give a whole file.
    for (const char *name : {"sections.doc", "drawings.doc"}) {
        SCOPED_TRACE(name);
        source = copyFixture(name);
        original = readAll(source);
        run([&] {
            Edr_Doc *doc = nullptr;
            ASSERT_EQ(load(source, &doc), 0);
            std::vector<std::string> before = outlineOf(doc);
            uint64_t n = 1;
            for (; n < 100000; n++) {
                Mem_failAfter(n);
                int err = save(doc, source);
                bool reached = Mem_failPending() == 0;
                Mem_failAfter(0);
                if (!reached) {
                    EXPECT_EQ(err, 0);
                    break;
                }
                if (err) {
                    ASSERT_EQ(readAll(source), original) << n;
                    ASSERT_EQ(temporariesIn(dir), 0u) << n << " err " << err;
                } else {
                    Edr_Doc *again = nullptr;
                    ASSERT_EQ(load(source, &again), 0) << n;
                    EXPECT_EQ(outlineOf(again), before) << n;
                    Edr_Doc_release(again);
                    original = readAll(source);
                }
            }
            EXPECT_GT(n, 10u);
            Edr_Doc_release(doc);
        });
    }
}

// A compound file with mono.doc's streams and an embedded object's
// storage: class ids, an inner "Data" stream and an empty stream.
std::string withObjectStorage(EngineContext *ctx, const std::string &scratch,
                              const std::string &source)
{
    OleHandle *in = nullptr;
    Url *inUrl = nullptr, *outUrl = nullptr;
    inUrl = newFileUrl(source);
    outUrl = newFileUrl(scratch);
    EXPECT_EQ(DocType_openOleUrl(ctx, inUrl, &in, Vfs_modeRead | Vfs_modeSeekable), 0);
    OleHandle *out = nullptr;
    EXPECT_EQ(OleWriter_create(ctx, outUrl, &out, 0), 0);
    EXPECT_EQ(WordSave_copyStorage(in, 0, out, 0), 0);
    // The copy leaves out the streams the writer makes: put them back.
    for (const char16_t *name : {u"WordDocument", u"1Table", u"Data"}) {
        OleStream *from = nullptr, *to = nullptr;
        uint32_t id = 0;
        if (Ole_streamOpenByName(in, &from, 0, name) != 0)
            continue;
        EXPECT_EQ(OleWriter_addStream(out, 0, name, &id), 0);
        EXPECT_EQ(Ole_streamOpen(out, &to, id), 0);
        std::string bytes(size_t(Ole_streamSize(from)), '\0');
        size_t got = 0;
        EXPECT_EQ(Ole_streamRead(from, bytes.size(), &got, bytes.data()), 0);
        EXPECT_EQ(OleWriter_streamWrite(to, bytes.data(), uint32_t(bytes.size())), 0);
        Ole_streamClose(&from);
        Ole_streamClose(&to);
    }
    const uint8_t clsid[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    uint32_t pool = 0, object = 0, id = 0;
    EXPECT_EQ(OleWriter_addStorage(out, 0, u"Objects", nullptr, &pool), 0);
    EXPECT_EQ(OleWriter_addStorage(out, pool, u"_1234", clsid, &object), 0);
    EXPECT_EQ(OleWriter_addStream(out, object, u"Data", &id), 0);
    OleStream *s = nullptr;
    EXPECT_EQ(Ole_streamOpen(out, &s, id), 0);
    std::string payload(5000, 'x');
    EXPECT_EQ(OleWriter_streamWrite(s, payload.data(), uint32_t(payload.size())), 0);
    Ole_streamClose(&s);
    EXPECT_EQ(OleWriter_addStream(out, object, u"Empty", &id), 0);
    EXPECT_EQ(OleWriter_flush(out), 0);
    Ole_closeFile(&out);
    Ole_close(&in);
    Url_free(inUrl);
    Url_free(outUrl);
    return scratch;
}

// Every entry below the root: path, type, class id and the stream bytes.
std::map<std::string, std::string> listing(EngineContext *ctx, const std::string &p)
{
    std::map<std::string, std::string> out;
    Url *url = nullptr;
    url = newFileUrl(p);
    OleHandle *h = nullptr;
    EXPECT_EQ(DocType_openOleUrl(ctx, url, &h, Vfs_modeRead | Vfs_modeSeekable), 0);
    Url_free(url);
    if (!h)
        return out;
    std::map<uint32_t, std::string> names;
    for (OleDirEntry *e = h->entries; e; e = e->next) {
        std::string name;
        for (const char16_t *c = e->name; *c; c++)
            addUtf8(&name, *c);
        names[e->id] = name;
    }
    for (OleDirEntry *e = h->entries; e; e = e->next) {
        if (e->id == 0)
            continue;
        std::string full = names[e->id];
        for (uint32_t parent = e->parentId, guard = 0; parent && guard < 64; guard++) {
            full = names[parent] + "/" + full;
            OleDirEntry *pe = nullptr;
            if (Ole_entryFindById(h->entries, parent, &pe) != 0)
                break;
            parent = pe->parentId;
        }
        std::string value =
            std::to_string(e->type) + ":" + std::string(reinterpret_cast<char *>(e->classId), 16);
        if (e->type == OleEntry_stream) {
            OleStream *s = nullptr;
            EXPECT_EQ(Ole_streamOpen(h, &s, e->id), 0);
            std::string bytes(size_t(Ole_streamSize(s)), '\0');
            size_t got = 0;
            if (!bytes.empty()) {
                EXPECT_EQ(Ole_streamRead(s, bytes.size(), &got, bytes.data()), 0);
            }
            Ole_streamClose(&s);
            value += ":" + bytes;
        }
        out[full] = value;
    }
    Ole_close(&h);
    return out;
}

TEST_F(WordWriterTest, OtherStoragesAndStreamsAreCopiedWithTheirClassIds)
{
    std::string fixture = copyFixture("mono.doc");
    run([&] {
        std::string source = withObjectStorage(ctx(), path("object.doc"), fixture);
        std::map<std::string, std::string> before = listing(ctx(), source);
        ASSERT_EQ(before.count("Objects/_1234/Data"), 1u);
        Edr_Doc *doc = nullptr;
        ASSERT_EQ(load(source, &doc), 0);
        ASSERT_EQ(save(doc, path("object-saved.doc")), 0);
        Edr_Doc_release(doc);
        std::map<std::string, std::string> after = listing(ctx(), path("object-saved.doc"));
        for (const auto &[name, value] : before) {
            if (name == "WordDocument" || name == "1Table" || name == "Data")
                continue;
            SCOPED_TRACE(name);
            ASSERT_EQ(after.count(name), 1u);
            EXPECT_TRUE(after[name] == value);
        }
        EXPECT_EQ(after.count("1Table"), 1u);
        EXPECT_EQ(after.count("Data"), 1u);
        EXPECT_EQ(after.count("0Table"), 0u);
    });
}

// Streams of a damaged directory that all name one run of sectors: the
// copy stops with an error once they hold more bytes than the source file,
// instead of writing the file's size again for every entry. The same
// streams over sectors of their own are copied whole.
TEST_F(WordWriterTest, StreamsSharingSectorsStopTheCopy)
{
    run([&] {
        const uint32_t kStreams = 40;
        for (bool shared : {false, true}) {
            SCOPED_TRACE(shared);
            std::vector<CfbStream> streams;
            for (uint32_t i = 0; i < kStreams; i++) {
                std::u16string name = u"S";
                for (char c : std::to_string(i))
                    name += char16_t(c);
                std::string data =
                    shared && i ? std::string() : std::string(8192, char('a' + i % 26));
                streams.push_back({name, data});
            }
            std::string file = Cfb_build(streams);
            if (shared) {
                // Every later entry takes the first stream's start and size.
                uint32_t fatSectors = uint32_t(uint8_t(file[0x2C])) | uint32_t(uint8_t(file[0x2D]))
                                                                          << 8;
                size_t dir = 512 + size_t(fatSectors) * 512;
                for (uint32_t id = 2; id <= kStreams; id++)
                    for (size_t k = 0; k < 8; k++)
                        file[dir + 128 * id + 0x74 + k] = file[dir + 128 + 0x74 + k];
            }
            std::string source = path(shared ? "shared.cfb" : "own.cfb");
            writeAll(source, file);
            Url *inUrl = newFileUrl(source), *outUrl = newFileUrl(path("copied.cfb"));
            OleHandle *in = nullptr, *out = nullptr;
            ASSERT_EQ(DocType_openOleUrl(ctx(), inUrl, &in, Vfs_modeRead | Vfs_modeSeekable), 0);
            ASSERT_EQ(OleWriter_create(ctx(), outUrl, &out, 0), 0);
            int err = WordSave_copyStorage(in, 0, out, 0);
            EXPECT_EQ(err, shared ? int(Res_oleBadChain) : 0);
            EXPECT_EQ(OleWriter_flush(out), 0);
            Ole_closeFile(&out);
            Ole_close(&in);
            Url_free(inUrl);
            Url_free(outUrl);
            std::map<std::string, std::string> copied = listing(ctx(), path("copied.cfb"));
            if (!shared) {
                EXPECT_EQ(copied.size(), size_t(kStreams));
                EXPECT_EQ(copied["S39"], "2:" + std::string(16, '\0') + ":" +
                                             std::string(8192, char('a' + 39 % 26)));
            } else {
                // What the file can hold was copied before the copy stopped.
                EXPECT_LT(copied.size(), size_t(kStreams));
                EXPECT_GE(copied.size(), size_t(2));
            }
        }
    });
}

TEST_F(WordWriterTest, HostileAndOddDocumentsNeverCrashTheSave)
{
    // Damaged copies of a fixture that still load are saved and reloaded.
    std::string bytes = readAll(std::string(VEXLAN_FIXTURES) + "/word/table.doc");
    ASSERT_FALSE(bytes.empty());
    uint32_t seed = 12345;
    for (int round = 0; round < 40; round++) {
        std::string damaged = bytes;
        for (int i = 0; i < 24; i++) {
            seed = seed * 1103515245u + 12345u;
            size_t at = 512 + (seed >> 8) % (damaged.size() - 512);
            damaged[at] = char(seed >> 24);
        }
        std::string p = path("odd" + std::to_string(round) + ".doc");
        writeAll(p, damaged);
        run([&] {
            Edr_Doc *doc = nullptr;
            if (load(p, &doc) != 0)
                return;
            int err = save(doc, path("odd-saved.doc"));
            Edr_Doc_release(doc);
            if (err == 0) {
                ASSERT_EQ(load(path("odd-saved.doc"), &doc), 0) << round;
                Edr_Doc_release(doc);
            }
        });
    }
}

// ------------------------------------------------------------ records

class WordWriterRecordsTest : public WordWriterTest {
  protected:
    // A writer over a new compound file with its three streams.
    void withWriter(std::function<void(WordWriter *)> fn)
    {
        run([&] {
            WordWriter w{};
            WordWriter_initFib(&w);
            w.ctx = ctx();
            Url *url = newFileUrl(path("records.doc"));
            ASSERT_EQ(OleWriter_create(ctx(), url, &w.out, 0), 0);
            Url_free(url);
            uint32_t id = 0;
            ASSERT_EQ(OleWriter_addStream(w.out, 0, u"WordDocument", &id), 0);
            ASSERT_EQ(Ole_streamOpen(w.out, &w.docStream, id), 0);
            ASSERT_EQ(OleWriter_addStream(w.out, 0, u"Data", &id), 0);
            ASSERT_EQ(Ole_streamOpen(w.out, &w.dataStream, id), 0);
            fn(&w);
            WordWriter_freeState(&w);
            Ole_streamClose(&w.docStream);
            Ole_streamClose(&w.dataStream);
            Ole_closeFile(&w.out);
        });
    }
};

uint32_t u16at(const uint8_t *b, uint32_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8;
}

uint32_t u32at(const uint8_t *b, uint32_t at)
{
    return u16at(b, at) | u16at(b, at + 2) << 16;
}

// The main text of a saved file: ccpText characters from offset 1024 of
// "WordDocument" (fib is its first byte).
std::u16string mainText(const uint8_t *fib)
{
    std::u16string text;
    for (uint32_t i = 0; i < u32at(fib, 0x4C); i++)
        text += char16_t(u16at(fib, 1024 + 2 * i));
    return text;
}

TEST_F(WordWriterRecordsTest, SectionPropertiesBecomeSprms)
{
    auto length = [](uint32_t id, int32_t twips) {
        Prop p;
        Prop_zero(&p);
        Prop_setLength(&p, id, int32_t(int64_t(twips) * 65536 / 1440));
        return p;
    };
    auto keyword = [](uint32_t id, uint16_t kw) {
        Prop p;
        Prop_zero(&p);
        Prop_setType(&p, id, kw);
        return p;
    };
    struct Case {
        Prop prop;
        int header;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {length(44, 16838), 0, {0x20, 0xB0, 0xC6, 0x41}},
        {length(90, 11906), 0, {0x1F, 0xB0, 0x82, 0x2E}},
        {length(51, 1440), 0, {0x23, 0x90, 0xA0, 0x05}},
        {length(51, 720), 1, {0x17, 0xB0, 0xD0, 0x02}},
        {length(53, 720), 1, {0x18, 0xB0, 0xD0, 0x02}},
        {keyword(123, 154), 0, {0x0E, 0x30, 0x01}},
        {keyword(123, 55), 0, {0x0E, 0x30, 0x00}},
        // Two operand bytes, so that the sprms after it stay aligned.
        {keyword(33, 118), 0, {0x33, 0x50, 0x01, 0x00}},
        {keyword(44, 40), 0, {}}, // a length property without a length
        {keyword(7, 40), 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.prop.id);
        WordBuf buf{};
        ASSERT_EQ(WordProps_convertSectionProp(&c.prop, &buf, c.header), 0);
        EXPECT_EQ(std::vector<uint8_t>(buf.data, buf.data + buf.length), c.bytes);
        WordBuf_free(&buf);
    }
}

// A section's columns: the count, the evenly-spaced and line flags and the
// spacing, and for columns of their own widths each width and each gap
// but the last.
TEST_F(WordWriterRecordsTest, SectionColumnsBecomeOneBlock)
{
    struct Case {
        const char *what;
        uint32_t flags;
        std::vector<PropColumn> columns; // twips
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"two even columns with a line",
         3,
         {{0, 720}, {0, 0}},
         {0x0B, 0x50, 0x01, 0x00, 0x05, 0x30, 0x01, 0x19, 0x30, 0x01, 0x0C, 0x90, 0xD0, 0x02}},
        {"one column",
         1,
         {{0, 720}},
         {0x0B, 0x50, 0x00, 0x00, 0x05, 0x30, 0x01, 0x19, 0x30, 0x00, 0x0C, 0x90, 0x00, 0x00}},
        {"three columns of their own widths",
         0,
         {{2880, 720}, {1440, 360}, {1440, 0}},
         {0x0B, 0x50, 0x02, 0x00, 0x05, 0x30, 0x00, 0x19, 0x30, 0x00, 0x0C, 0x90, 0xD0,
          0x02, 0x03, 0xF2, 0x00, 0x40, 0x0B, 0x04, 0xF2, 0x00, 0xD0, 0x02, 0x03, 0xF2,
          0x01, 0xA0, 0x05, 0x04, 0xF2, 0x01, 0x68, 0x01, 0x03, 0xF2, 0x02, 0xA0, 0x05}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PropColumns *list = nullptr;
        ASSERT_EQ(PropColumns_create(&list, int32_t(c.columns.size())), 0);
        list->flags = c.flags;
        for (size_t i = 0; i < c.columns.size(); i++)
            list->columns[i] =
                PropColumn{c.columns[i].width * 65536 / 1440, c.columns[i].gap * 65536 / 1440};
        Prop p{};
        Prop_set94(&p, list);
        WordBuf buf{};
        ASSERT_EQ(WordProps_convertSectionProp(&p, &buf, 0), 0);
        EXPECT_EQ(std::vector<uint8_t>(buf.data, buf.data + buf.length), c.bytes);
        WordBuf_free(&buf);
        PropColumns_free(list);
    }
}

// Fonts are found by name through an index: a name names its first font
// (the source's table may hold a name twice), new names are added at the
// end, and the index keeps up as it grows; without memory for the index a
// new name fails and nothing is added.
TEST_F(WordWriterRecordsTest, FontsAreFoundByTheirFirstName)
{
    WordWriter w{};
    uint32_t index = 0;
    std::vector<std::u16string> names;
    for (int i = 0; i < 300; i++) {
        std::string n = "Font " + std::to_string(i % 200); // 100 names twice
        names.push_back(std::u16string(n.begin(), n.end()));
        ASSERT_EQ(WordStyles_addFont(&w, names.back().c_str(), &index), 0);
        EXPECT_EQ(index, uint32_t(i));
    }
    for (int i = 0; i < 300; i++) {
        ASSERT_EQ(WordStyles_collectFonts(&w, names[size_t(i)].c_str(), &index), 0);
        EXPECT_EQ(index, uint32_t(i % 200)) << i;
    }
    ASSERT_EQ(WordStyles_collectFonts(&w, u"Symbol", &index), 0);
    EXPECT_EQ(index, 300u);
    EXPECT_EQ(w.fontCount, 301u);
    WordWriter_freeState(&w);

    WordWriter small{};
    for (uint32_t i = 0; i < 32; i++) {
        std::u16string n = u"F" + std::u16string(1, char16_t(u'A' + i));
        ASSERT_EQ(WordStyles_collectFonts(&small, n.c_str(), &index), 0);
    }
    Mem_failAfter(1); // the index's growth to 128 slots
    EXPECT_EQ(WordStyles_collectFonts(&small, u"One more", &index), Res_noMemory);
    Mem_failAfter(0);
    EXPECT_EQ(small.fontCount, 32u);
    ASSERT_EQ(WordStyles_collectFonts(&small, u"FA", &index), 0);
    EXPECT_EQ(index, 0u);
    WordWriter_freeState(&small);
}

// The style keys naming copied blocks are noted once each, in the order
// first met, however many there are; when the index over them cannot grow
// the keys are still noted once (searched instead).
TEST_F(WordWriterRecordsTest, PictureKeysAreNotedOnceEach)
{
    WordWriter w{};
    for (uint32_t round = 0; round < 2; round++)
        for (uint32_t i = 0; i < 300; i++)
            ASSERT_EQ(WordWriter_notePictureKey(&w, 5000 + (i * 7) % 300), 0);
    ASSERT_EQ(w.pictureKeyCount, 300u);
    for (uint32_t i = 0; i < 300; i++)
        EXPECT_EQ(w.pictureKeys[i], 5000 + (i * 7) % 300) << i;
    WordWriter_freeState(&w);

    WordWriter small{};
    for (uint32_t i = 0; i < 33; i++)
        ASSERT_EQ(WordWriter_notePictureKey(&small, 100 + i), 0);
    Mem_failAfter(1); // the index's growth past 64 slots, for the 33rd key
    EXPECT_EQ(WordWriter_notePictureKey(&small, 200), 0);
    EXPECT_EQ(Mem_failPending(), 0u) << "the growth was refused";
    Mem_failAfter(0);
    for (uint32_t key : {100u, 132u, 200u})
        EXPECT_EQ(WordWriter_notePictureKey(&small, key), 0);
    EXPECT_EQ(small.pictureKeyCount, 34u);
    WordWriter_freeState(&small);
}

TEST_F(WordWriterRecordsTest, BorderPropertiesGatherInOneBrc)
{
    WordWriter w{};
    WordStyleSlot slot{};
    Prop width, style, colour;
    Prop_zero(&width);
    Prop_zero(&style);
    Prop_zero(&colour);
    Prop_setLength(&width, 18, 65536 / 72); // one point: eight eighths
    Prop_setType(&style, 14, 60);           // double
    const uint8_t red[4] = {0xFF, 0, 0, 0xFF};
    Prop_setColour(&colour, 8, red);
    WordBuf para{};
    for (const Prop *p : {&colour, &style, &width})
        ASSERT_EQ(WordProps_convertStyleProp(&w, &slot, p, &para), 0);
    EXPECT_EQ(para.length, 0u);
    ASSERT_EQ(slot.count, 1u);
    EXPECT_EQ(slot.items[0].sprm, 0x6424);
    uint32_t brc = 0;
    Pack_read(slot.items[0].operand, "l", &brc);
    // Width, line style (once, in its own byte) and colour.
    EXPECT_EQ(brc, 8u | 3u << 8 | 6u << 16);
    Mem_free(slot.items);
    WordBuf_free(&para);
}

// Properties that become items of the style's modifier table (the run
// modifiers, and values kept for the later passes) and sprms of the
// style's paragraph exceptions.
TEST_F(WordWriterRecordsTest, StylePropertiesBecomeItemsAndParagraphSprms)
{
    auto keyword = [](uint32_t id, uint16_t kw) {
        Prop p;
        Prop_zero(&p);
        Prop_setType(&p, id, kw);
        return p;
    };
    auto twips = [](uint32_t id, int32_t t) {
        Prop p;
        Prop_zero(&p);
        Prop_setLength(&p, id, int32_t(int64_t(t) * 65536 / 1440));
        return p;
    };
    struct Case {
        const char *what;
        Prop prop;
        uint16_t sprm; // 0: no item
        std::vector<uint8_t> operand;
        std::vector<uint8_t> para;
    };
    const Case cases[] = {
        {"hidden text", keyword(34, 0), 0x083C, {1}, {}},
        {"a cell's display kind is shown text", keyword(34, 136), 0x083C, {0}, {}},
        {"cell margin", twips(69, 108), 0x9601, {0x6C, 0x00}, {}},
        {"width", twips(90, 2880), 0x841A, {0x00, 0x00, 0x02, 0x00}, {0x1A, 0x84, 0x40, 0x0B}},
        {"vertical merge start", keyword(100, 188), 0xD62B, {188, 0, 0, 0}, {}},
        {"merged into the cell before", keyword(101, 191), 0x5624, {191, 0, 0, 0}, {}},
        {"a width that is no length", keyword(90, 40), 0, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WordWriter w{};
        WordStyleSlot slot{};
        WordBuf para{};
        ASSERT_EQ(WordProps_convertStyleProp(&w, &slot, &c.prop, &para), 0);
        if (c.sprm) {
            ASSERT_EQ(slot.count, 1u);
            EXPECT_EQ(slot.items[0].sprm, c.sprm);
            EXPECT_EQ(std::vector<uint8_t>(slot.items[0].operand,
                                           slot.items[0].operand + slot.items[0].length),
                      c.operand);
        } else {
            EXPECT_EQ(slot.count, 0u);
        }
        EXPECT_EQ(std::vector<uint8_t>(para.data, para.data + para.length), c.para);
        Mem_free(slot.items);
        WordBuf_free(&para);
    }
}

// The run properties of a style become items of its modifier table, in
// the codes and operands a reader takes them in; the paragraph properties
// become sprms of its paragraph exceptions. A value the item has no code
// for falls back: a colour off the palette keeps its exact bytes in
// sprmCCv, an unknown underline is single, other keywords clear the flag.
TEST_F(WordWriterRecordsTest, RunAndParagraphPropertiesBecomeTheirModifiers)
{
    auto keyword = [](uint32_t id, uint16_t kw) {
        Prop p;
        Prop_zero(&p);
        Prop_setType(&p, id, kw);
        return p;
    };
    auto colour = [](uint32_t id, std::array<uint8_t, 4> rgba) {
        Prop p;
        Prop_zero(&p);
        Prop_setColour(&p, id, rgba.data());
        return p;
    };
    auto length = [](uint32_t id, int32_t v) {
        Prop p;
        Prop_zero(&p);
        Prop_setLength(&p, id, v);
        return p;
    };
    auto twips = [&](uint32_t id, int32_t t) {
        return length(id, int32_t(int64_t(t) * 65536 / 1440));
    };
    using Items = std::vector<std::pair<uint16_t, std::vector<uint8_t>>>;
    struct Case {
        const char *what;
        Prop prop;
        Items items;
        std::vector<uint8_t> para;
    };
    const Case cases[] = {
        {"highlight red", colour(2, {0xFF, 0, 0, 0xFF}), {{0x2A0C, {6}}}, {}},
        {"highlight off the palette", colour(2, {1, 2, 3, 0xFF}), {{0x2A0C, {17}}}, {}},
        {"colour blue", colour(29, {0, 0, 0xFF, 0xFF}), {{0x2A42, {2}}}, {}},
        {"colour off the palette",
         colour(29, {1, 2, 3, 0xFF}),
         {{0x2A42, {0}}, {0x6870, {1, 2, 3, 0}}},
         {}},
        {"emphasis mark", keyword(33, 118), {{0x2441, {1}}}, {}},
        {"other text decoration", keyword(33, 40), {}, {}},
        // Half points: 2048 x 144 is 4.5 x 65536 and rounds up; 2047 down.
        {"size of a half", length(38, 2048), {{0x4A43, {5, 0}}, {0x4A61, {5, 0}}}, {}},
        {"size below a half", length(38, 2047), {{0x4A43, {4, 0}}, {0x4A61, {4, 0}}}, {}},
        {"italic", keyword(41, 79), {{0x0836, {1}}}, {}},
        {"not italic", keyword(41, 40), {{0x0836, {0}}}, {}},
        {"small caps", keyword(42, 127), {{0x083A, {1}}}, {}},
        {"bold", keyword(43, 40), {{0x0835, {1}}}, {}},
        {"not bold", keyword(43, 79), {{0x0835, {0}}}, {}},
        {"strike", keyword(80, 88), {{0x0837, {1}}}, {}},
        {"caps", keyword(83, 155), {{0x083B, {1}}}, {}},
        {"superscript", keyword(86, 133), {{0x2A48, {1}}}, {}},
        {"subscript", keyword(86, 132), {{0x2A48, {2}}}, {}},
        {"baseline", keyword(86, 40), {{0x2A48, {0}}}, {}},
        {"underline words", keyword(95, 162), {{0x2A3E, {2}}}, {}},
        {"underline double", keyword(95, 60), {{0x2A3E, {3}}}, {}},
        {"underline dotted", keyword(95, 59), {{0x2A3E, {4}}}, {}},
        {"underline thick", keyword(95, 145), {{0x2A3E, {6}}}, {}},
        {"underline dash", keyword(95, 54), {{0x2A3E, {7}}}, {}},
        {"underline dot dash", keyword(95, 163), {{0x2A3E, {9}}}, {}},
        {"underline dot dot dash", keyword(95, 164), {{0x2A3E, {10}}}, {}},
        {"underline wave", keyword(95, 165), {{0x2A3E, {11}}}, {}},
        {"underline of another kind", keyword(95, 40), {{0x2A3E, {1}}}, {}},
        {"centred", keyword(79, 45), {}, {0x03, 0x24, 0x01, 0x61, 0x24, 0x01}},
        {"right aligned", keyword(79, 117), {}, {0x03, 0x24, 0x02, 0x61, 0x24, 0x02}},
        {"justified", keyword(79, 80), {}, {0x03, 0x24, 0x03, 0x61, 0x24, 0x03}},
        {"left aligned", keyword(79, 40), {}, {0x03, 0x24, 0x00, 0x61, 0x24, 0x00}},
        {"right indent", twips(52, 720), {}, {0x0E, 0x84, 0xD0, 0x02, 0x5D, 0x84, 0xD0, 0x02}},
        {"space before", twips(51, 240), {}, {0x13, 0xA4, 0xF0, 0x00}},
        {"space after", twips(53, 120), {}, {0x14, 0xA4, 0x78, 0x00}},
        {"space before that is no length", keyword(51, 40), {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WordWriter w{};
        WordStyleSlot slot{};
        WordBuf para{};
        ASSERT_EQ(WordProps_convertStyleProp(&w, &slot, &c.prop, &para), 0);
        Items got;
        for (uint32_t i = 0; i < slot.count; i++)
            got.push_back({slot.items[i].sprm,
                           std::vector<uint8_t>(slot.items[i].operand,
                                                slot.items[i].operand + slot.items[i].length)});
        EXPECT_EQ(got, c.items);
        EXPECT_EQ(std::vector<uint8_t>(para.data, para.data + para.length), c.para);
        Mem_free(slot.items);
        WordBuf_free(&para);
    }
    // A later value of the same property replaces the item's operand.
    WordWriter w{};
    WordStyleSlot slot{};
    WordBuf para{};
    const Prop bold = keyword(43, 40), plain = keyword(43, 79);
    ASSERT_EQ(WordProps_convertStyleProp(&w, &slot, &bold, &para), 0);
    ASSERT_EQ(WordProps_convertStyleProp(&w, &slot, &plain, &para), 0);
    ASSERT_EQ(slot.count, 1u);
    EXPECT_EQ(slot.items[0].operand[0], 0);
    Mem_free(slot.items);
    WordBuf_free(&para);
}

// Line spacing becomes sprmPDyaLine: an exact height negated with the
// multiple flag 0 (so that a reader does not take it for a multiple), a
// multiple in 240ths with the flag 1, a minimum height with the flag 0.
TEST_F(WordWriterRecordsTest, LineSpacingBecomesOneHeightAndItsFlag)
{
    struct Case {
        int32_t kind, value;
        std::vector<uint8_t> para;
    } cases[] = {
        {0, 12 << 16, {0x12, 0x64, 0x10, 0xFF, 0x00, 0x00}},  // exactly 12 points
        {1, 150 << 16, {0x12, 0x64, 0x68, 0x01, 0x01, 0x00}}, // one and a half lines
        {2, 12 << 16, {0x12, 0x64, 0xF0, 0x00, 0x00, 0x00}},  // at least 12 points
        {7, 12 << 16, {0x12, 0x64, 0x00, 0x00, 0x00, 0x00}},  // unknown kind
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        PropLineSpacing *spacing = nullptr;
        // The exact and minimum heights are in 16.16 inches: 12 points.
        ASSERT_EQ(Obj_newTriple(&spacing, c.kind, c.kind == 1 ? c.value : c.value / 72, 0), 0);
        Prop p;
        Prop_zero(&p);
        Prop_set110(&p, spacing);
        WordWriter w{};
        WordStyleSlot slot{};
        WordBuf para{};
        ASSERT_EQ(WordProps_convertStyleProp(&w, &slot, &p, &para), 0);
        EXPECT_EQ(std::vector<uint8_t>(para.data, para.data + para.length), c.para);
        EXPECT_EQ(slot.count, 0u);
        WordBuf_free(&para);
        Prop_free(&p);
    }
}

// A list paragraph's level takes the paragraph's left and first-line
// indents and its tab stops, in that order; a rule without them gives none.
TEST_F(WordWriterRecordsTest, ListLevelsTakeTheParagraphsIndentsAndTabs)
{
    StyleRule *rule = nullptr;
    ASSERT_EQ(StyleRule_create(&rule), 0);
    auto set = [&](Prop *p) {
        int changed = 0;
        ASSERT_EQ(StyleRule_setProp(rule, p, &changed), 0);
        Prop_free(p);
    };
    TabStopList *tabs = nullptr;
    ASSERT_EQ(TabStops_create(&tabs, 1), 0);
    tabs->stops[0] = TabStop{720 * 65536 / 1440, 0};
    Prop p;
    Prop_zero(&p);
    Prop_set105(&p, tabs);
    set(&p);
    Prop_zero(&p);
    Prop_setLength(&p, 81, -360 * 65536 / 1440);
    set(&p);
    Prop_zero(&p);
    Prop_setLength(&p, 54, 720 * 65536 / 1440);
    set(&p);
    WordWriter w{};
    WordBuf papx{};
    ASSERT_EQ(WordProps_listLevelPapx(&w, rule, &papx), 0);
    const std::vector<uint8_t> expected = {
        0x0F, 0x84, 0xD0, 0x02, 0x5E, 0x84, 0xD0, 0x02, // left indent, twice
        0x11, 0x84, 0x98, 0xFE, 0x60, 0x84, 0x98, 0xFE, // first line, twice
        0x0D, 0xC6, 0x05, 0x00, 0x01, 0xD0, 0x02, 0x00, // one tab added at 720
    };
    EXPECT_EQ(std::vector<uint8_t>(papx.data, papx.data + papx.length), expected);
    papx.length = 0;
    ASSERT_EQ(WordProps_listLevelPapx(&w, nullptr, &papx), 0);
    EXPECT_EQ(papx.length, 0u);
    WordBuf_free(&papx);
    StyleRule_destroy(rule);
}

TEST_F(WordWriterRecordsTest, ColourPaletteIndexes)
{
    const uint8_t red[4] = {0xFF, 0, 0, 0xFF}, grey[4] = {0xC0, 0xC0, 0xC0, 0xFF},
                  odd[4] = {1, 2, 3, 0xFF}, automatic[4] = {0xFF, 0xFF, 0xFF, 0};
    EXPECT_EQ(Word_colourToIco(red), 6u);
    EXPECT_EQ(Word_colourToIco(grey), 16u);
    EXPECT_EQ(Word_colourToIco(automatic), 0u);
    EXPECT_EQ(Word_colourToIco(odd), 17u);
}

TEST_F(WordWriterRecordsTest, FileInformationBlockFieldsSitAtTheirOffsets)
{
    withWriter([&](WordWriter *w) {
        w->fib.fcMin = 1024;
        w->fib.fcMac = 1538;
        w->fib.cbMac = 4097;
        w->fib.ccpText = 257;
        w->fib.ccpMore[1] = 3;
        w->fib.pnChpFirst = 4;
        w->fib.cpnBteChp = 1;
        w->fib.pnPapFirst = 5;
        w->fib.cpnBtePap = 2;
        w->fib.pairs[33] = WordFcLcb{0x123, 21};
        w->fib.pairs[31] = WordFcLcb{0x456, 500};
        uint8_t b[1024];
        WordWriter_packFib(w, b);
        struct Field {
            uint32_t offset;
            uint32_t width;
            uint32_t value;
        };
        const Field fields[] = {
            {0x00, 2, 0xA5EC},
            {0x02, 2, 194},
            {0x04, 2, 0x204D},
            {0x06, 2, 0x0409},
            {0x0A, 2, 0x1200},
            {0x0C, 2, 191},
            {0x12, 1, 0},
            {0x13, 1, 0x30},
            {0x18, 4, 1024},
            {0x1C, 4, 1538},
            {0x20, 2, 14},
            {0x22, 2, 0x6154},
            {0x24, 2, 0x736D},
            {0x26, 2, 0x6B69},
            {0x28, 2, 0x3234},
            {0x3C, 2, 0x0409},
            {0x3E, 2, 22},
            {0x40, 4, 4097},
            {0x4C, 4, 257},
            {0x54, 4, 3},
            {0x6C, 4, 0xFFFFF},
            {0x70, 4, 4},
            {0x74, 4, 1},
            {0x78, 4, 0xFFFFF},
            {0x7C, 4, 5},
            {0x80, 4, 2},
            {0x84, 4, 0xFFFFF},
            {0x98, 2, 108},
            {0x9A + 33 * 8, 4, 0x123},
            {0x9E + 33 * 8, 4, 21},
            {0x9A + 31 * 8, 4, 0x456},
            {0x9E + 31 * 8, 4, 500},
            {0x3FA, 2, 2},
            {0x3FC, 2, 0xD9},
        };
        for (const Field &f : fields) {
            SCOPED_TRACE(f.offset);
            uint32_t v = f.width == 1   ? b[f.offset]
                         : f.width == 2 ? u16at(b, f.offset)
                                        : u32at(b, f.offset);
            EXPECT_EQ(v, f.value);
        }
        for (uint32_t i = 898; i < 1018; i++)
            EXPECT_EQ(b[i], 0) << i;
    });
}

TEST_F(WordWriterRecordsTest, FirstFreePageFollowsTheText)
{
    const uint32_t cases[][2] = {{1024, 1024}, {1536, 1536}, {1538, 2048}, {1025, 1536}};
    for (const auto &c : cases)
        EXPECT_EQ(WordWriter_firstFreePage(c[0]), c[1]) << c[0];
}

TEST_F(WordWriterRecordsTest, IdenticalCharacterRunsShareOneStoredChpx)
{
    withWriter([&](WordWriter *w) {
        w->firstFreePage = 1536;
        const uint8_t bold[3] = {0x35, 0x08, 0x01};
        const uint8_t italic[3] = {0x36, 0x08, 0x01};
        ASSERT_EQ(WordFkp_addChpx(w, 1024, 1030, 3, bold), 0);
        ASSERT_EQ(WordFkp_addChpx(w, 1030, 1040, 3, bold), 0);
        ASSERT_EQ(WordFkp_addChpx(w, 1040, 1050, 3, italic), 0);
        ASSERT_EQ(WordFkp_addChpx(w, 1050, 1060, 0, nullptr), 0);
        const uint8_t *page = w->chpPage;
        EXPECT_EQ(page[511], 4);
        const uint32_t fcs[5] = {1024, 1030, 1040, 1050, 1060};
        for (uint32_t i = 0; i < 5; i++)
            EXPECT_EQ(u32at(page, 4 * i), fcs[i]);
        const uint8_t *rgb = page + 20;
        EXPECT_EQ(rgb[0], rgb[1]);
        EXPECT_NE(rgb[2], rgb[0]);
        EXPECT_EQ(rgb[3], 0);
        EXPECT_EQ(page[rgb[0] * 2], 3);
        EXPECT_EQ(memcmp(page + rgb[0] * 2 + 1, bold, 3), 0);
        EXPECT_EQ(memcmp(page + rgb[2] * 2 + 1, italic, 3), 0);
        EXPECT_EQ((rgb[2] * 2) % 2, 0);
        EXPECT_EQ(w->fib.pnChpFirst, 3);
        EXPECT_EQ(w->chpBins.count, 1u);
    });
}

TEST_F(WordWriterRecordsTest, CharacterExceptionsTooLongForAPageKeepOnlyWholeModifiers)
{
    withWriter([&](WordWriter *w) {
        w->firstFreePage = 1536;
        // Sixty-five font sizes of four bytes each: 260 bytes, more than a
        // CHPX holds. The 255 bytes that fit would end inside the 64th.
        std::vector<uint8_t> sprms;
        for (uint32_t i = 0; i < 65; i++) {
            const uint8_t one[4] = {0x43, 0x4A, uint8_t(20 + i), 0};
            sprms.insert(sprms.end(), one, one + 4);
        }
        ASSERT_EQ(WordFkp_addChpx(w, 1024, 1030, uint32_t(sprms.size()), sprms.data()), 0);
        const uint8_t *page = w->chpPage;
        ASSERT_EQ(page[511], 1);
        uint32_t at = page[8] * 2u;
        ASSERT_NE(at, 0u);
        EXPECT_EQ(page[at], 252);
        EXPECT_EQ(memcmp(page + at + 1, sprms.data(), 252), 0);
    });
}

TEST_F(WordWriterRecordsTest, LargeParagraphExceptionsMoveToTheDataStream)
{
    withWriter([&](WordWriter *w) {
        w->firstFreePage = 1024;
        // A paragraph height whose every byte shows: the PAPX must not
        // overwrite any of it.
        const uint8_t phe[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        for (uint32_t cb : {486u, 487u, 488u, 489u}) {
            SCOPED_TRACE(cb);
            std::vector<uint8_t> papx(cb, 0);
            papx[0] = 7; // the style index
            for (uint32_t i = 2; i < cb; i++)
                papx[i] = uint8_t(i);
            uint32_t dataBefore = uint32_t(Ole_streamSize(w->dataStream));
            memset(w->papPage, 0, 512);
            w->papPn = 0;
            ASSERT_EQ(WordFkp_addPapx(w, 1024, 1026, phe, cb, papx.data()), 0);
            const uint8_t *page = w->papPage;
            EXPECT_EQ(memcmp(page + 9, phe, 12), 0);
            uint32_t at = page[8] * 2u;
            EXPECT_GE(at, 21u); // past the run's FCs and BX
            if (cb < 488) {
                // The length bytes, then the PAPX, end within the page.
                uint32_t body = cb & 1 ? at + 1 : at + 2;
                EXPECT_EQ(page[at], cb & 1 ? (cb + 1) / 2 : 0u);
                if (!(cb & 1)) {
                    EXPECT_EQ(page[at + 1], cb / 2);
                }
                EXPECT_LE(body + cb, 511u);
                EXPECT_EQ(memcmp(page + body, papx.data(), cb), 0);
                EXPECT_EQ(Ole_streamSize(w->dataStream), dataBefore);
            } else {
                // Eight bytes: the style index and sprmPHugePapx with the
                // offset of the moved bytes in "Data".
                EXPECT_EQ(page[at], 0);
                EXPECT_EQ(page[at + 1], 4);
                EXPECT_EQ(u16at(page, at + 2), 7u);
                EXPECT_EQ(u16at(page, at + 4), 0x6646u);
                uint32_t offset = u32at(page, at + 6);
                EXPECT_EQ(offset, dataBefore + (dataBefore & 1));
                // The u16 length and the bytes after the style index.
                EXPECT_EQ(Ole_streamSize(w->dataStream), offset + 2 + cb - 2);
            }
        }
    });
}

TEST_F(WordWriterRecordsTest, FullPagesContinuePastBothKindsOfPage)
{
    withWriter([&](WordWriter *w) {
        w->firstFreePage = 1024;
        const uint8_t phe[12] = {};
        // A character page first: the first paragraph page comes after it.
        ASSERT_EQ(WordFkp_addChpx(w, 1024, 1026, 0, nullptr), 0);
        uint8_t papx[2] = {0, 0};
        ASSERT_EQ(WordFkp_addPapx(w, 1024, 1026, phe, 2, papx), 0);
        EXPECT_EQ(w->chpPn, 2u);
        EXPECT_EQ(w->papPn, 3u);
        // Distinct paragraph runs fill the paragraph page; the next page is
        // one past the larger page number.
        uint32_t fc = 1026;
        std::vector<uint8_t> big(40, 1);
        for (uint32_t i = 0; w->papPn == 3 && i < 100; i++, fc += 2) {
            big[2] = uint8_t(i);
            ASSERT_EQ(WordFkp_addPapx(w, fc, fc + 2, phe, uint32_t(big.size()), big.data()), 0);
        }
        EXPECT_EQ(w->papPn, 4u);
        EXPECT_EQ(w->fib.cpnBtePap, 2u);
        ASSERT_EQ(w->papBins.count, 2u);
        EXPECT_EQ(w->papBins.pns[0], 3u);
        EXPECT_EQ(w->papBins.pns[1], 4u);
        // Then a full character page goes to page 5.
        for (uint32_t i = 0; w->chpPn == 2 && i < 200; i++, fc += 2) {
            uint8_t sprm[3] = {0x43, 0x4A, uint8_t(i)};
            ASSERT_EQ(WordFkp_addChpx(w, fc, fc + 2, 3, sprm), 0);
        }
        EXPECT_EQ(w->chpPn, 5u);
    });
}

TEST_F(WordWriterRecordsTest, BinTablesJoinRunsOfOnePage)
{
    WordOutBins bins{};
    ASSERT_EQ(WordBinTable_add(&bins, 10, 10, 3), 0);
    EXPECT_EQ(bins.count, 0u);
    ASSERT_EQ(WordBinTable_add(&bins, 10, 20, 3), 0);
    ASSERT_EQ(WordBinTable_add(&bins, 20, 30, 3), 0);
    ASSERT_EQ(WordBinTable_add(&bins, 30, 40, 4), 0);
    ASSERT_EQ(bins.count, 2u);
    WordBuf buf{};
    ASSERT_EQ(WordBinTable_serialize(&bins, &buf), 0);
    ASSERT_EQ(buf.length, 20u);
    const uint32_t expect[5] = {10, 30, 40, 3, 4};
    for (uint32_t i = 0; i < 5; i++)
        EXPECT_EQ(u32at(buf.data, 4 * i), expect[i]);
    WordBuf_free(&buf);
    WordBinTable_free(&bins);
}

TEST_F(WordWriterRecordsTest, FieldEndsAskForTheirResultToBeUpdated)
{
    WordFieldPlc plc{};
    ASSERT_EQ(WordFieldPlc_add(&plc, 5, 0x13, 33), 0);
    ASSERT_EQ(WordFieldPlc_add(&plc, 9, 0x14, 0), 0);
    ASSERT_EQ(WordFieldPlc_add(&plc, 12, 0x15, 0x40), 0);
    WordBuf buf{};
    ASSERT_EQ(WordFieldPlc_serialize(&plc, &buf), 0);
    ASSERT_EQ(buf.length, 4u * 4 + 2 * 3);
    EXPECT_EQ(u32at(buf.data, 12), 13u);
    const uint8_t flds[6] = {0x13, 33, 0x14, 0, 0x15, 0x44};
    EXPECT_EQ(memcmp(buf.data + 16, flds, 6), 0);
    WordBuf_free(&buf);
    WordFieldPlc_free(&plc);
}

TEST_F(WordWriterRecordsTest, StylesAreNamedByTheIndexTheyWereWrittenAt)
{
    withWriter([&](WordWriter *w) {
        Edr_Doc *doc = nullptr;
        Edr_Node *root = nullptr;
        ASSERT_EQ(Edr_Doc_create(ctx(), &doc, &root), 0);
        w->doc = doc;
        uint32_t id = 0;
        ASSERT_EQ(OleWriter_addStream(w->out, 0, u"1Table", &id), 0);
        ASSERT_EQ(Ole_streamOpen(w->out, &w->tableStream, id), 0);
        Request *request = nullptr;
        ASSERT_EQ(Request_new(ctx(), 2, &request), 0);
        ASSERT_EQ(Edr_Doc_addRequest(doc, request), 0);
        // Keys far from the fixed slots, with a gap and a rule without
        // properties between them: the indexes still run 15, 16.
        struct Rule {
            uint32_t key;
            bool centred;
        };
        for (Rule r : {Rule{Word_firstStyleId + 4, true}, Rule{Word_firstStyleId + 6, false},
                       Rule{Word_firstStyleId + 9, false}}) {
            StyleRule *rule = nullptr;
            ASSERT_EQ(StyleRule_create(&rule), 0);
            ASSERT_EQ(StyleRule_addMatch10(rule, r.key), 0);
            if (r.key != Word_firstStyleId + 6) {
                Prop p;
                Prop_zero(&p);
                Prop_setType(&p, r.centred ? 79 : 43, r.centred ? 45 : 40);
                ASSERT_EQ(StyleRule_appendProp(rule, &p), 0);
            }
            Request_addItem(request, &rule);
            StyleRule_destroy(rule);
        }
        ASSERT_EQ(WordStyles_writeSheet(w), 0);
        WordStyleSlot *first = WordStyles_find(w, Word_firstStyleId + 4);
        WordStyleSlot *second = WordStyles_find(w, Word_firstStyleId + 9);
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(first->istd, 15u);
        EXPECT_EQ(second->istd, 16u);
        EXPECT_EQ(WordStyles_find(w, Word_firstStyleId + 6), nullptr);
        // The bold style's run modifier is kept for its runs.
        ASSERT_EQ(second->count, 1u);
        EXPECT_EQ(second->items[0].sprm, 0x0835);
        EXPECT_EQ(second->items[0].operand[0], 1);
        EXPECT_EQ(w->fib.pairs[1].fc, 0);
        EXPECT_EQ(w->fib.pairs[0].lcb, w->fib.pairs[1].lcb);
        EXPECT_EQ(Ole_streamSize(w->tableStream), w->fib.pairs[1].lcb);
        Ole_streamClose(&w->tableStream);
        Request_release(request);
        Edr_Doc_release(doc);
    });
}

// A style index has 12 bits, 0xFFF naming none: a document of more style
// rules than there are user indexes (15 to 0xFFE) still saves. The rules
// past 0xFFD share one STD without properties at 0xFFE and their
// paragraphs carry their style's paragraph modifiers themselves.
TEST_F(WordWriterRecordsTest, StylesPastTheLastIndexShareOneAndCarryTheirModifiers)
{
    const uint32_t fitting = WordWriter_lastIstd - WordWriter_userIstd + 1; // 4080
    struct Case {
        uint32_t rules;
        uint32_t cstd;
    };
    for (const Case c : {Case{fitting, 0xFFF}, Case{fitting + 3, 0xFFF}}) {
        SCOPED_TRACE(c.rules);
        uint32_t length = 0;
        withWriter([&](WordWriter *w) {
            Edr_Doc *doc = nullptr;
            Edr_Node *root = nullptr;
            ASSERT_EQ(Edr_Doc_create(ctx(), &doc, &root), 0);
            w->doc = doc;
            uint32_t id = 0;
            ASSERT_EQ(OleWriter_addStream(w->out, 0, u"1Table", &id), 0);
            ASSERT_EQ(Ole_streamOpen(w->out, &w->tableStream, id), 0);
            Request *request = nullptr;
            ASSERT_EQ(Request_new(ctx(), 2, &request), 0);
            ASSERT_EQ(Edr_Doc_addRequest(doc, request), 0);
            // Every rule centres its paragraphs and sets its runs bold.
            for (uint32_t i = 0; i < c.rules; i++) {
                StyleRule *rule = nullptr;
                ASSERT_EQ(StyleRule_create(&rule), 0);
                ASSERT_EQ(StyleRule_addMatch10(rule, Word_firstStyleId + i), 0);
                for (auto [pid, keyword] : {std::pair{79u, 45u}, std::pair{43u, 40u}}) {
                    Prop p;
                    Prop_zero(&p);
                    Prop_setType(&p, pid, keyword);
                    ASSERT_EQ(StyleRule_appendProp(rule, &p), 0);
                }
                Request_addItem(request, &rule);
                StyleRule_destroy(rule);
            }
            ASSERT_EQ(WordStyles_writeSheet(w), 0);
            length = w->fib.pairs[0].lcb;
            const uint8_t centred[6] = {0x03, 0x24, 0x01, 0x61, 0x24, 0x01};
            for (uint32_t i = 0; i < c.rules; i++) {
                WordStyleSlot *slot = WordStyles_find(w, Word_firstStyleId + i);
                ASSERT_NE(slot, nullptr) << i;
                bool shared = c.rules > fitting && i >= fitting - 1;
                ASSERT_EQ(slot->istd, shared ? WordWriter_lastIstd : WordWriter_userIstd + i) << i;
                // Runs keep the bold modifier either way.
                ASSERT_EQ(slot->count, 1u) << i;
                EXPECT_EQ(slot->items[0].sprm, 0x0835) << i;
                WordBuf para{};
                ASSERT_EQ(WordStyles_paragraphStyle(slot, &para), 0);
                ASSERT_EQ(para.length, shared ? 2u + sizeof centred : 2u) << i;
                EXPECT_EQ(u16at(para.data, 0), slot->istd);
                if (shared) {
                    EXPECT_EQ(memcmp(para.data + 2, centred, sizeof centred), 0) << i;
                }
                WordBuf_free(&para);
            }
            Ole_streamClose(&w->tableStream);
            ASSERT_EQ(OleWriter_flush(w->out), 0);
            Request_release(request);
            Edr_Doc_release(doc);
        });
        std::map<std::string, std::string> files = listing(ctx(), path("records.doc"));
        ASSERT_EQ(files.count("1Table"), 1u);
        const std::string &entry = files["1Table"];
        ASSERT_GE(entry.size(), size_t(length));
        std::string table = entry.substr(entry.size() - length);
        const uint8_t *sheet = reinterpret_cast<const uint8_t *>(table.data());
        EXPECT_EQ(u16at(sheet, 2), c.cstd);
        // The STDs one after another: the last one, at 0xFFE, is the only
        // one after it, and the sheet ends there.
        uint32_t at = 20, last = 0;
        for (uint32_t istd = 0; istd < c.cstd; istd++) {
            ASSERT_LE(at + 2, length) << istd;
            last = at;
            at += 2 + u16at(sheet, at);
        }
        EXPECT_EQ(at, length);
        const uint8_t *std = sheet + last;
        EXPECT_EQ(u16at(std, 6) >> 4, WordWriter_lastIstd); // istdNext
        ASSERT_EQ(u16at(std, 12), 9u);                      // "Style4094"
        std::u16string name;
        for (uint32_t i = 0; i < 9; i++)
            name += char16_t(u16at(std, 14 + 2 * i));
        EXPECT_EQ(name, u"Style4094");
        // The paragraph UPX: its index, and its own modifiers only when the
        // STD is the last rule's own.
        EXPECT_EQ(u16at(std, 34), c.rules > fitting ? 2u : 8u);
        EXPECT_EQ(u16at(std, 36), WordWriter_lastIstd);
    }
}

// The text group's fonts go into the sheet header's standard fonts: its
// font at offset 14 (where a reader takes the document's default font
// from) and its second font at 16.
TEST_F(WordWriterRecordsTest, TheTextGroupsFontsAreTheSheetsStandardFonts)
{
    struct Case {
        const char16_t *font;   // property 37, or none
        const char16_t *second; // property 152, or none
        uint16_t at14, at16;
    };
    // Three fonts are in the table before the sheet is written.
    const Case cases[] = {
        {u"Arial", nullptr, 2, 2},
        {u"Arial", u"MS Mincho", 2, 3},
        {u"Symbol", u"Times New Roman", 1, 0},
        {nullptr, nullptr, 0, 0},
    };
    for (const Case &c : cases) {
        uint32_t length = 0;
        withWriter([&](WordWriter *w) {
            Edr_Doc *doc = nullptr;
            Edr_Node *root = nullptr;
            ASSERT_EQ(Edr_Doc_create(ctx(), &doc, &root), 0);
            w->doc = doc;
            uint32_t index = 0;
            for (const char16_t *name : {u"Times New Roman", u"Symbol", u"Arial"})
                ASSERT_EQ(WordStyles_addFont(w, name, &index), 0);
            uint32_t id = 0;
            ASSERT_EQ(OleWriter_addStream(w->out, 0, u"1Table", &id), 0);
            ASSERT_EQ(Ole_streamOpen(w->out, &w->tableStream, id), 0);
            Request *request = nullptr;
            ASSERT_EQ(Request_new(ctx(), 2, &request), 0);
            ASSERT_EQ(Edr_Doc_addRequest(doc, request), 0);
            if (c.font) {
                StyleRule *rule = nullptr;
                ASSERT_EQ(StyleRule_create(&rule), 0);
                ASSERT_EQ(StyleRule_addMatch10(rule, WordClass_textGroup), 0);
                for (auto [pid, name] : {std::pair{37u, c.font}, std::pair{152u, c.second}}) {
                    if (!name)
                        continue;
                    Prop p;
                    Prop_zero(&p);
                    char16_t *copy = Ustr_dup(name);
                    ASSERT_NE(copy, nullptr);
                    Prop_setUstr(&p, pid, copy, uint32_t(Ustr_len(copy)));
                    ASSERT_EQ(StyleRule_appendProp(rule, &p), 0);
                    Prop_free(&p);
                }
                Request_addItem(request, &rule);
                StyleRule_destroy(rule);
            }
            ASSERT_EQ(WordStyles_writeSheet(w), 0);
            length = w->fib.pairs[0].lcb;
            Ole_streamClose(&w->tableStream);
            ASSERT_EQ(OleWriter_flush(w->out), 0);
            Request_release(request);
            Edr_Doc_release(doc);
        });
        // The sheet as a reader of the file finds it.
        std::map<std::string, std::string> files = listing(ctx(), path("records.doc"));
        ASSERT_EQ(files.count("1Table"), 1u);
        const std::string &entry = files["1Table"];
        ASSERT_GE(length, 20u);
        ASSERT_GE(entry.size(), size_t(length));
        std::string table = entry.substr(entry.size() - length);
        const uint8_t *head = reinterpret_cast<const uint8_t *>(table.data());
        EXPECT_EQ(u16at(head, 0), 18u); // cbStshi
        EXPECT_EQ(u16at(head, 2), 15u); // cstd
        EXPECT_EQ(u16at(head, 14), c.at14) << (c.font ? "with a font" : "without");
        EXPECT_EQ(u16at(head, 16), c.at16);
        EXPECT_EQ(u16at(head, 18), 0u);
    }
}

TEST_F(WordWriterTest, AnEmptyDocumentIsAValidFile)
{
    run([&] {
        Edr_Doc *doc = nullptr;
        Edr_Node *root = nullptr;
        ASSERT_EQ(Edr_Doc_create(ctx(), &doc, &root), 0);
        Url *target = newFileUrl(path("empty.doc"));
        ASSERT_EQ(Word_saveDocument(doc, target), 0);
        Url_free(target);
        Edr_Doc_release(doc);
        std::string bytes = readAll(path("empty.doc"));
        ASSERT_FALSE(bytes.empty());
        ASSERT_EQ(load(path("empty.doc"), &doc), 0);
        Edr_Doc_release(doc);
        std::map<std::string, std::string> entries = listing(ctx(), path("empty.doc"));
        ASSERT_EQ(entries.count("WordDocument"), 1u);
        const std::string &wd = entries["WordDocument"];
        const uint8_t *fib = reinterpret_cast<const uint8_t *>(wd.data()) + wd.find(':', 2) + 1;
        EXPECT_EQ(u32at(fib, 0x18), 1024u); // fcMin
        EXPECT_EQ(u32at(fib, 0x1C), 1024u); // fcMac
        EXPECT_EQ(u32at(fib, 0x4C), 0u);    // ccpText
    });
}

// An empty document writes no text-box, header, shape or drawing records,
// and its 500-byte document properties carry the time of the save twice.
TEST_F(WordWriterTest, AnEmptyDocumentsRecordsAndItsSaveTime)
{
    std::time_t before = std::time(nullptr);
    run([&] {
        Edr_Doc *doc = nullptr;
        Edr_Node *root = nullptr;
        ASSERT_EQ(Edr_Doc_create(ctx(), &doc, &root), 0);
        Url *target = newFileUrl(path("times.doc"));
        ASSERT_EQ(Word_saveDocument(doc, target), 0);
        Url_free(target);
        Edr_Doc_release(doc);
    });
    std::time_t after = std::time(nullptr);
    std::map<std::string, std::string> entries = listing(ctx(), path("times.doc"));
    ASSERT_EQ(entries.count("WordDocument"), 1u);
    ASSERT_EQ(entries.count("1Table"), 1u);
    const std::string &wd = entries["WordDocument"];
    const std::string &tableEntry = entries["1Table"];
    const uint8_t *fib = reinterpret_cast<const uint8_t *>(wd.data()) + wd.find(':', 2) + 1;
    const uint8_t *table =
        reinterpret_cast<const uint8_t *>(tableEntry.data()) + tableEntry.find(':', 2) + 1;
    auto fc = [&](uint32_t pair) { return u32at(fib, 0x9A + 8 * pair); };
    auto lcb = [&](uint32_t pair) { return u32at(fib, 0x9E + 8 * pair); };
    // Headers, shapes (main and header), drawing data, text boxes and their
    // breaks (main and header).
    for (uint32_t pair : {11u, 40u, 41u, 50u, 56u, 58u, 75u, 76u})
        EXPECT_EQ(lcb(pair), 0u) << pair;
    // One piece of no characters at 1024: the CPs 0 and 0, then its
    // descriptor.
    ASSERT_EQ(lcb(WordPair_clx), 1u + 4u + 2 * 4 + 8);
    const uint8_t *clx = table + fc(WordPair_clx);
    EXPECT_EQ(clx[0], 2u);
    EXPECT_EQ(u32at(clx, 1), 2 * 4 + 8u);
    EXPECT_EQ(u32at(clx, 5), 0u);
    EXPECT_EQ(u32at(clx, 9), 0u);
    EXPECT_EQ(u32at(clx, 15), 1024u);
    // The first free page is 1024 itself: the first property page is
    // page 2.
    EXPECT_EQ(u32at(fib, 0x70), 2u);
    ASSERT_EQ(lcb(WordPair_dop), 500u);
    const uint8_t *dop = table + fc(WordPair_dop);
    EXPECT_EQ(u16at(dop, 0) & 0x62, 0x22u) << "widow control, notes at the page bottom";
    EXPECT_EQ(u16at(dop, 2) >> 2, 1u) << "footnotes numbered from 1";
    EXPECT_EQ(u16at(dop, 10), 720u) << "the default tab";
    uint32_t created = u32at(dop, 20), revised = u32at(dop, 24);
    EXPECT_EQ(created, revised);
    // The save's local time, minutes to the day of the week.
    auto dttm = [](std::time_t t) {
        std::tm local{};
        localtime_r(&t, &local);
        return uint32_t(local.tm_min) | uint32_t(local.tm_hour) << 6 |
               uint32_t(local.tm_mday) << 11 | uint32_t(local.tm_mon + 1) << 16 |
               uint32_t(local.tm_year) << 20 | uint32_t(local.tm_wday) << 29;
    };
    EXPECT_TRUE(created == dttm(before) || created == dttm(after))
        << std::hex << created << " " << dttm(before);
}

// ------------------------------------------------------------ list tables

// A list level for the list tests: decimal "%1." unless told otherwise.
WordParaListLevel *testLevel(int32_t start, uint8_t nfc = 0, const char16_t *text = u"\x0000.")
{
    WordParaListLevel *l = WordListLevel_createDefault();
    if (!l)
        return nullptr;
    l->iStartAt = start;
    l->nfc = nfc;
    l->rgbxchNums[0] = 1;
    if (WordListLevel_setNumberText(l, text, uint16_t(text[0] == 0 ? 2 : Ustr_len(text)))) {
        WordListLevel_free(l);
        return nullptr;
    }
    return l;
}

// A paragraph's list record: list lsid with one level at ilvl.
WordParaList *testList(uint32_t lsid, uint32_t ilvl, WordParaListLevel *level)
{
    WordParaList *list = WordList_create();
    if (!list || WordList_setLevel(list, ilvl, level)) {
        WordListLevel_free(level);
        WordList_free(list);
        return nullptr;
    }
    list->flags = WordParaList_created;
    list->lsid = lsid;
    list->tplc = 0x11223344;
    return list;
}

// The list tables of a saved file, parsed as a Word 97 reader parses
// them; every count and length must agree with what follows it.
struct ParsedLevel {
    int32_t start;
    uint32_t nfc;
    std::u16string text;
};
struct ParsedLfoLevel {
    int32_t start;
    uint32_t flags;
    bool hasLevel;
    ParsedLevel level;
};
struct ParsedLfo {
    uint32_t lsid;
    uint32_t clfolvl;
    std::vector<ParsedLfoLevel> levels;
};
struct ParsedLists {
    std::vector<uint32_t> lsids;
    std::vector<std::vector<ParsedLevel>> levels;
    std::vector<ParsedLfo> lfos;
    std::string names;
};

bool parseLevel(const std::string &t, uint32_t *at, ParsedLevel *out)
{
    const uint8_t *b = reinterpret_cast<const uint8_t *>(t.data());
    if (*at + 30 > t.size())
        return false;
    out->start = int32_t(u32at(b, *at));
    out->nfc = b[*at + 4];
    uint32_t chpx = b[*at + 24], papx = b[*at + 25];
    uint32_t textAt = *at + 28 + chpx + papx;
    if (textAt + 2 > t.size())
        return false;
    uint32_t n = u16at(b, textAt);
    if (textAt + 2 + 2 * n > t.size())
        return false;
    out->text.clear();
    for (uint32_t i = 0; i < n; i++)
        out->text += char16_t(u16at(b, textAt + 2 + 2 * i));
    *at = textAt + 2 + 2 * n;
    return true;
}

::testing::AssertionResult parseLists(const std::string &wd, const std::string &table,
                                      ParsedLists *out)
{
    const uint8_t *fib = reinterpret_cast<const uint8_t *>(wd.data());
    const uint8_t *b = reinterpret_cast<const uint8_t *>(table.data());
    auto pair = [&](uint32_t i, uint32_t *fc, uint32_t *lcb) {
        *fc = u32at(fib, 0x9A + 8 * i);
        *lcb = u32at(fib, 0x9E + 8 * i);
        return uint64_t(*fc) + *lcb <= table.size();
    };
    uint32_t fc = 0, lcb = 0;
    if (!pair(73, &fc, &lcb) || lcb < 2)
        return ::testing::AssertionFailure() << "no PlfLst";
    uint32_t count = u16at(b, fc);
    if (lcb != 2 + 28 * count)
        return ::testing::AssertionFailure()
               << "PlfLst length " << lcb << " for " << count << " lists";
    uint32_t at = fc + lcb;
    for (uint32_t i = 0; i < count; i++) {
        out->lsids.push_back(u32at(b, fc + 2 + 28 * i));
        out->levels.emplace_back();
        for (uint32_t k = 0; k < 9; k++) {
            ParsedLevel l;
            if (!parseLevel(table, &at, &l))
                return ::testing::AssertionFailure()
                       << "list " << i << " level " << k << " runs past the stream";
            out->levels.back().push_back(l);
        }
    }
    if (!pair(74, &fc, &lcb) || lcb < 4)
        return ::testing::AssertionFailure() << "no PlfLfo";
    if (fc != at)
        return ::testing::AssertionFailure() << "PlfLfo at " << fc << ", the levels end at " << at;
    uint32_t lfoCount = u32at(b, fc);
    at = fc + 4 + 16 * lfoCount;
    for (uint32_t i = 0; i < lfoCount; i++) {
        ParsedLfo lfo;
        lfo.lsid = u32at(b, fc + 4 + 16 * i);
        lfo.clfolvl = b[fc + 4 + 16 * i + 12];
        if (at + 4 > table.size() || u32at(b, at) != 0xFFFFFFFFu)
            return ::testing::AssertionFailure() << "override " << i << " lacks its 0xFFFFFFFF";
        at += 4;
        for (uint32_t k = 0; k < lfo.clfolvl; k++) {
            ParsedLfoLevel l{};
            if (at + 8 > table.size())
                return ::testing::AssertionFailure()
                       << "override " << i << " level " << k << " runs past";
            l.start = int32_t(u32at(b, at));
            l.flags = b[at + 4];
            at += 8;
            l.hasLevel = (l.flags & 0x20) != 0;
            if (l.hasLevel && !parseLevel(table, &at, &l.level))
                return ::testing::AssertionFailure()
                       << "override " << i << " level " << k << " runs past";
            lfo.levels.push_back(l);
        }
        out->lfos.push_back(lfo);
    }
    if (at != fc + lcb)
        return ::testing::AssertionFailure()
               << "PlfLfo parses to " << at - fc << " bytes, its length is " << lcb;
    if (!pair(91, &fc, &lcb))
        return ::testing::AssertionFailure() << "no SttbListNames";
    out->names = table.substr(fc, lcb);
    return ::testing::AssertionSuccess();
}

// The list paragraphs of a document: lsid, level number, number format,
// number text and start of each, in tree order.
void listParagraphs(Edr_Doc *doc, Edr_Node *node, std::vector<std::string> *out)
{
    for (Edr_Node *c = Edr_Node_firstChild(node); c; c = Edr_Node_nextSibling(c)) {
        if (elementOf(c) == WordClass_paragraph) {
            const WordParaList *list = Word_paraListOf(doc, c);
            const WordParaListLevel *l = Word_paraListFirstLevel(list);
            std::string s = "p";
            if (l) {
                uint32_t k = 0;
                while (list->levels[k] != l)
                    k++;
                s += " list " + std::to_string(list->lsid) + " level " + std::to_string(k) +
                     " nfc " + std::to_string(l->nfc) + " start " + std::to_string(l->iStartAt) +
                     " text";
                for (uint32_t i = 0; i < l->textLength; i++)
                    s += " " + std::to_string(l->text[i]);
            }
            out->push_back(s);
        }
        if (Edr_Node_type(c) == Edr_NodeType_group)
            listParagraphs(doc, c, out);
    }
}

TEST_F(WordWriterRecordsTest, ListLevelsCompareByWhatDiffers)
{
    run([&] {
        struct Case {
            const char *what;
            std::function<void(WordParaListLevel *)> change;
            int expected;
        };
        static const uint8_t bold[3] = {0x35, 0x08, 0x01};
        const Case cases[] = {
            {"nothing", [](WordParaListLevel *) {}, 0},
            {"start", [](WordParaListLevel *l) { l->iStartAt = 5; }, 1},
            {"format", [](WordParaListLevel *l) { l->nfc = 4; }, 2},
            {"number text", [](WordParaListLevel *l) { l->text[1] = u')'; }, 2},
            {"follow", [](WordParaListLevel *l) { l->ixchFollow = 1; }, 2},
            {"indent", [](WordParaListLevel *l) { l->dxaIndent = 360; }, 2},
            {"number look",
             [](WordParaListLevel *l) {
                 l->grpprlChpx = static_cast<uint8_t *>(Mem_malloc(3));
                 memcpy(l->grpprlChpx, bold, 3);
                 l->cbGrpprlChpx = 3;
             },
             2},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            WordParaListLevel *a = testLevel(1);
            WordParaListLevel *b = testLevel(1);
            ASSERT_NE(a, nullptr);
            ASSERT_NE(b, nullptr);
            c.change(b);
            EXPECT_EQ(WordListLevel_compare(a, b), c.expected);
            EXPECT_EQ(WordListLevel_compare(b, a), c.expected);
            WordListLevel_free(a);
            WordListLevel_free(b);
        }
    });
}

TEST_F(WordWriterRecordsTest, ListRecordsAreBuiltFromCopies)
{
    run([&] {
        // A new list: fSimpleList and the created bit, no style, no level.
        WordParaList *list = WordList_create();
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->flags, WordParaList_simple | WordParaList_created);
        for (uint16_t istd : list->rgistd)
            EXPECT_EQ(istd, 0x0FFF);
        for (WordParaListLevel *level : list->levels)
            EXPECT_EQ(level, nullptr);
        // The setters copy: changing the source afterwards changes nothing,
        // a second set replaces the first, and n 0 clears.
        WordParaListLevel *l = WordListLevel_create();
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->iStartAt, 0);
        uint8_t papx[4] = {0x0F, 0x84, 0xD0, 0x02};
        char16_t text[3] = {0, u'.', u')'};
        ASSERT_EQ(WordListLevel_setPapx(l, papx, 4), 0);
        ASSERT_EQ(WordListLevel_setNumberText(l, text, 3), 0);
        papx[0] = 0;
        text[1] = u'x';
        EXPECT_EQ(l->cbGrpprlPapx, 4);
        EXPECT_EQ(l->grpprlPapx[0], 0x0F);
        EXPECT_EQ(l->textLength, 3);
        EXPECT_EQ(l->text[1], u'.');
        ASSERT_EQ(WordListLevel_setChpx(l, papx + 1, 2), 0);
        EXPECT_EQ(l->cbGrpprlChpx, 2);
        EXPECT_EQ(l->grpprlChpx[0], 0x84);
        // A length without bytes is refused and keeps what the level held.
        EXPECT_EQ(WordListLevel_setPapx(l, nullptr, 4), int(Res_nullInput));
        EXPECT_EQ(WordListLevel_setChpx(l, nullptr, 1), int(Res_nullInput));
        EXPECT_EQ(WordListLevel_setNumberText(l, nullptr, 2), int(Res_nullInput));
        EXPECT_EQ(l->cbGrpprlPapx, 4);
        EXPECT_EQ(l->grpprlChpx[1], 0xD0);
        EXPECT_EQ(l->textLength, 3);
        // The getters give copies of their own, which the caller frees and
        // may change without touching the level.
        uint8_t *bytes = nullptr, n = 0;
        ASSERT_EQ(WordListLevel_getChpx(l, &bytes, &n), 0);
        ASSERT_EQ(n, 2);
        ASSERT_NE(bytes, l->grpprlChpx);
        EXPECT_EQ(bytes[0], 0x84);
        bytes[0] = 0;
        EXPECT_EQ(l->grpprlChpx[0], 0x84);
        Mem_free(bytes);
        ASSERT_EQ(WordListLevel_getPapx(l, &bytes, &n), 0);
        ASSERT_EQ(n, 4);
        EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4),
                  (std::vector<uint8_t>{0x0F, 0x84, 0xD0, 0x02}));
        Mem_free(bytes);
        char16_t *copied = nullptr;
        uint16_t length = 0;
        ASSERT_EQ(WordListLevel_getNumberText(l, &copied, &length), 0);
        ASSERT_EQ(length, 3);
        ASSERT_NE(copied, l->text);
        EXPECT_EQ(std::u16string(copied, 3), std::u16string(u"\0.)", 3));
        Mem_free(copied);
        ASSERT_EQ(WordListLevel_setPapx(l, nullptr, 0), 0);
        EXPECT_EQ(l->cbGrpprlPapx, 0);
        EXPECT_EQ(l->grpprlPapx, nullptr);
        n = 9;
        ASSERT_EQ(WordListLevel_getPapx(l, &bytes, &n), 0);
        EXPECT_EQ(bytes, nullptr);
        EXPECT_EQ(n, 0);
        // Levels 0 to 8 only; a replaced level is freed (the heap check of
        // the fixture sees a leak otherwise); the same level set twice stays.
        EXPECT_EQ(WordList_setLevel(list, 9, l), Res_wordBadListIndex);
        ASSERT_EQ(WordList_setLevel(list, 2, l), 0);
        ASSERT_EQ(WordList_setLevel(list, 2, l), 0);
        EXPECT_EQ(list->levels[2], l);
        ASSERT_EQ(WordList_setLevel(list, 2, WordListLevel_createDefault()), 0);
        EXPECT_EQ(list->levels[2]->iStartAt, 1);
        EXPECT_EQ(list->levels[2]->dxaSpace, 360);
        // The tables number their lists in order from 1 and own them.
        WordListTables tables{};
        uint32_t number = 0;
        ASSERT_EQ(WordListTables_addList(&tables, list, &number), 0);
        EXPECT_EQ(number, 1u);
        WordParaList *second = WordList_create();
        ASSERT_NE(second, nullptr);
        ASSERT_EQ(WordListTables_addList(&tables, second, &number), 0);
        EXPECT_EQ(number, 2u);
        ASSERT_EQ(tables.listCount, 2u);
        EXPECT_EQ(tables.lists[0], list);
        EXPECT_EQ(tables.lists[1], second);
        WordListTables_free(&tables);
    });
}

TEST_F(WordWriterRecordsTest, StreamRecordWritersReportWhereTheyWrote)
{
    uint32_t stdAt = 0;
    withWriter([&](WordWriter *w) {
        uint32_t id = 0;
        ASSERT_EQ(OleWriter_addStream(w->out, 0, u"1Table", &id), 0);
        ASSERT_EQ(Ole_streamOpen(w->out, &w->tableStream, id), 0);
        OleStream *t = w->tableStream;
        // Characters go out as UTF-16LE, more than one block of them.
        std::u16string chars(700, u'a');
        chars[0] = u'\u20AC';
        chars[699] = u'z';
        ASSERT_EQ(WordWriter_writeChars(t, chars.data(), uint32_t(chars.size())), 0);
        ASSERT_EQ(Ole_streamTell(t), 1400u);
        // Empty tables write nothing and give lcb 0 at the position.
        WordFieldPlc noFields{};
        WordOutBins noBins{};
        uint32_t fc = 9, lcb = 9;
        ASSERT_EQ(WordFieldPlc_write(&noFields, t, &fc, &lcb), 0);
        EXPECT_EQ(fc, 1400u);
        EXPECT_EQ(lcb, 0u);
        ASSERT_EQ(WordBinTable_write(&noBins, t, &fc, &lcb), 0);
        EXPECT_EQ(lcb, 0u);
        WordFieldPlc plc{};
        ASSERT_EQ(WordFieldPlc_add(&plc, 4, 0x13, 0), 0);
        ASSERT_EQ(WordFieldPlc_add(&plc, 8, 0x15, 0), 0);
        ASSERT_EQ(WordFieldPlc_write(&plc, t, &fc, &lcb), 0);
        EXPECT_EQ(fc, 1400u);
        EXPECT_EQ(lcb, 3u * 4 + 2 * 2);
        WordFieldPlc_free(&plc);
        WordOutBins bins{};
        ASSERT_EQ(WordBinTable_add(&bins, 1024, 1100, 3), 0);
        ASSERT_EQ(WordBinTable_write(&bins, t, &fc, &lcb), 0);
        EXPECT_EQ(fc, 1416u);
        EXPECT_EQ(lcb, 12u);
        WordBinTable_free(&bins);
        // An STD head: 12 + 2 x (name + 1) bytes, cbStd left 0 for the
        // caller; an istdNext that does not fit its 12 bits writes nothing
        // (0x1000 would come out as 0, the next style Normal).
        uint32_t at = Ole_streamTell(t);
        uint32_t cb = 5;
        ASSERT_EQ(WordStyles_writeStdHead(w, 1, 20, 0xFFE, u"Style20", &cb), 0);
        EXPECT_EQ(cb, 5u + 12 + 2 * 8);
        EXPECT_EQ(Ole_streamTell(t), at + 2 + 12 + 2 * 8);
        for (uint32_t next : {0x1000u, 0x1001u, 0x1002u}) {
            EXPECT_EQ(WordStyles_writeStdHead(w, 0, next, 0, u"x", &cb), Res_wordBadIstdNext)
                << next;
            EXPECT_EQ(Ole_streamTell(t), at + 30);
            EXPECT_EQ(cb, 5u + 12 + 2 * 8);
        }
        // Patching leaves the stream where it was.
        ASSERT_EQ(WordWriter_patchU16(t, at, 0xBEEF), 0);
        EXPECT_EQ(Ole_streamTell(t), at + 30);
        // A page lands at its position, past the end too.
        uint8_t page[WordWriter_pageBytes];
        memset(page, 0x5A, sizeof page);
        ASSERT_EQ(WordFkp_putPage(t, page, 2048), 0);
        EXPECT_EQ(Ole_streamSize(t), 2048u + 512);
        stdAt = at;
        Ole_streamClose(&w->tableStream);
        ASSERT_EQ(OleWriter_flush(w->out), 0);
    });
    // The bytes as a reader of the file finds them.
    std::map<std::string, std::string> files = listing(ctx(), path("records.doc"));
    ASSERT_EQ(files.count("1Table"), 1u);
    const std::string &entry = files["1Table"];
    ASSERT_GE(entry.size(), 19u);
    std::string table = entry.substr(entry.size() - (2048 + 512));
    const uint8_t *back = reinterpret_cast<const uint8_t *>(table.data());
    EXPECT_EQ(u16at(back, 0), 0x20ACu);
    EXPECT_EQ(u16at(back, 1398), uint32_t(u'z'));
    EXPECT_EQ(u32at(back, 1400), 4u); // the first field CP
    EXPECT_EQ(u32at(back, 1416), 1024u);
    EXPECT_EQ(u16at(back, stdAt), 0xBEEFu);
    EXPECT_EQ(u16at(back, stdAt + 2), 0xFFEu | 0x1000);
    EXPECT_EQ(u16at(back, stdAt + 6), 2u | 20u << 4);
    EXPECT_EQ(u16at(back, stdAt + 12), 7u);
    EXPECT_EQ(back[2048], 0x5A);
    EXPECT_EQ(back[2048 + 511], 0x5A);
}

// The records of "1Table" after the style sheet: one whose list is empty
// writes nothing and leaves its pair at (0, 0), even when the stream is
// already past its start; the piece table and the 500-byte document
// properties are always written, one after the other.
TEST_F(WordWriterRecordsTest, EmptyTableStreamRecordsLeaveTheirPairsAtZero)
{
    withWriter([&](WordWriter *w) {
        uint32_t id = 0;
        ASSERT_EQ(OleWriter_addStream(w->out, 0, u"1Table", &id), 0);
        ASSERT_EQ(Ole_streamOpen(w->out, &w->tableStream, id), 0);
        uint8_t sheet[100] = {};
        ASSERT_EQ(OleWriter_streamWrite(w->tableStream, sheet, sizeof sheet), 0);
        WordWriterStories st{};
        ASSERT_EQ(WordWriter_writeTableStream(w, &st), 0);
        const uint32_t empty[] = {WordPair_plcfsed,
                                  WordPair_plcfhdd,
                                  WordPair_plcfbteChpx,
                                  WordPair_plcfbtePapx,
                                  WordPair_sttbfffn,
                                  40,
                                  41,
                                  50,
                                  56,
                                  58,
                                  75,
                                  76};
        for (uint32_t pair : empty) {
            EXPECT_EQ(w->fib.pairs[pair].fc, 0) << pair;
            EXPECT_EQ(w->fib.pairs[pair].lcb, 0u) << pair;
        }
        EXPECT_EQ(w->fib.pairs[WordPair_clx].fc, 100);
        EXPECT_EQ(w->fib.pairs[WordPair_clx].lcb, 1u + 4 + 4);
        EXPECT_EQ(w->fib.pairs[WordPair_dop].fc, 100 + 9);
        EXPECT_EQ(w->fib.pairs[WordPair_dop].lcb, 500u);
        EXPECT_EQ(Ole_streamSize(w->tableStream), 100u + 9 + 500);
        Ole_streamClose(&w->tableStream);
    });
}

// The document properties follow everything already in "1Table", even
// when the stream was left inside what it holds: the piece table lands at
// that position, the 500 bytes of the DOP after the stream's end.
TEST_F(WordWriterRecordsTest, TheDocumentPropertiesGoAtTheEndOfTheTableStream)
{
    withWriter([&](WordWriter *w) {
        uint32_t id = 0;
        ASSERT_EQ(OleWriter_addStream(w->out, 0, u"1Table", &id), 0);
        ASSERT_EQ(Ole_streamOpen(w->out, &w->tableStream, id), 0);
        uint8_t sheet[100] = {};
        ASSERT_EQ(OleWriter_streamWrite(w->tableStream, sheet, sizeof sheet), 0);
        ASSERT_EQ(OleWriter_streamSeek(w->tableStream, 50, 0), 0);
        WordWriterStories st{};
        ASSERT_EQ(WordWriter_writeTableStream(w, &st), 0);
        EXPECT_EQ(w->fib.pairs[WordPair_clx].fc, 50);
        EXPECT_EQ(w->fib.pairs[WordPair_dop].fc, 100);
        EXPECT_EQ(w->fib.pairs[WordPair_dop].lcb, 500u);
        EXPECT_EQ(Ole_streamSize(w->tableStream), 100u + 500);
        Ole_streamClose(&w->tableStream);
    });
}

// A font entry's length is one byte: names too long for it (a Word 6
// source may hold them) are cut so that every entry still fits and the
// table reads back entry by entry, the alternative name going first.
TEST_F(WordWriterRecordsTest, FontNamesTooLongForTheirEntryAreCut)
{
    std::u16string longName(150, u'n');
    std::u16string withAlt = std::u16string(100, u'm') + u"," + std::u16string(50, u'a');
    std::u16string bothShort = u"Face,Alt";
    const std::u16string names[] = {u"Arial", longName, withAlt, bothShort};
    uint32_t fc = 0, lcb = 0;
    withWriter([&](WordWriter *w) {
        uint32_t id = 0, index = 0;
        ASSERT_EQ(OleWriter_addStream(w->out, 0, u"1Table", &id), 0);
        ASSERT_EQ(Ole_streamOpen(w->out, &w->tableStream, id), 0);
        for (const std::u16string &name : names)
            ASSERT_EQ(WordStyles_addFont(w, name.c_str(), &index), 0);
        WordWriterStories st{};
        ASSERT_EQ(WordWriter_writeTableStream(w, &st), 0);
        fc = uint32_t(w->fib.pairs[WordPair_sttbfffn].fc);
        lcb = w->fib.pairs[WordPair_sttbfffn].lcb;
        Ole_streamClose(&w->tableStream);
        ASSERT_EQ(OleWriter_flush(w->out), 0);
    });
    std::map<std::string, std::string> files = listing(ctx(), path("records.doc"));
    // The listing puts the entry's type and class id before its bytes.
    const std::string table = files["1Table"].substr(std::to_string(OleEntry_stream).size() + 18);
    ASSERT_GE(table.size(), size_t(fc) + lcb);
    const uint8_t *b = reinterpret_cast<const uint8_t *>(table.data()) + fc;
    ASSERT_EQ(u32at(b, 0), 4u);
    // name, alternative name: what each entry holds when read back.
    const std::u16string expect[][2] = {{u"Arial", u""},
                                        {std::u16string(107, u'n'), u""},
                                        {std::u16string(100, u'm'), std::u16string(6, u'a')},
                                        {u"Face", u"Alt"}};
    uint32_t at = 4;
    for (const auto &e : expect) {
        ASSERT_LT(at, lcb);
        uint32_t size = b[at] + 1u;
        ASSERT_LE(at + size, lcb);
        std::u16string name, alt;
        uint32_t c = at + 40;
        for (; c + 1 < at + size && u16at(b, c); c += 2)
            name += char16_t(u16at(b, c));
        ASSERT_LT(c + 1, at + size) << "the name's terminator lies inside the entry";
        if (b[at + 5]) {
            EXPECT_EQ(b[at + 5], name.size() + 1);
            for (c += 2; c + 1 < at + size && u16at(b, c); c += 2)
                alt += char16_t(u16at(b, c));
            ASSERT_LT(c + 1, at + size);
        }
        EXPECT_EQ(c + 2, at + size);
        EXPECT_EQ(name, e[0]);
        EXPECT_EQ(alt, e[1]);
        at += size;
    }
    EXPECT_EQ(at, lcb);
}

TEST_F(WordWriterRecordsTest, PiecesGrowAndCarryTheirPositions)
{
    withWriter([&](WordWriter *w) {
        for (uint32_t i = 0; i < 20; i++)
            ASSERT_EQ(WordWriter_addPiece(w, i * 10, i * 10 + 10, 1024 + i * 20), 0);
        ASSERT_EQ(w->pieceCount, 20u);
        EXPECT_EQ(w->pieces[19].cpFirst, 190u);
        EXPECT_EQ(w->pieces[19].cpLim, 200u);
        EXPECT_EQ(w->pieces[19].fc, 1024u + 380);
        EXPECT_EQ(w->pieces[19].prm, 0);
    });
}

TEST_F(WordWriterRecordsTest, ListRecordsHaveTheirLayout)
{
    run([&] {
        // LVL: 28 fixed bytes, the paragraph modifiers, the character
        // modifiers, then the counted number text.
        WordParaListLevel *l = testLevel(3, 4, u"\x0000)");
        ASSERT_NE(l, nullptr);
        l->flags = 0x05;
        l->ixchFollow = 1;
        l->dxaSpace = 360;
        l->dxaIndent = -360;
        static const uint8_t papx[6] = {0x0F, 0x84, 0xD0, 0x02, 0x11, 0x84};
        static const uint8_t chpx[3] = {0x35, 0x08, 0x01};
        ASSERT_EQ(WordListLevel_setPapx(l, papx, 6), 0);
        ASSERT_EQ(WordListLevel_setChpx(l, chpx, 3), 0);
        WordBuf buf{};
        ASSERT_EQ(WordListLevel_serialize(l, &buf), 0);
        ASSERT_EQ(buf.length, 30u + 6 + 3 + 4);
        const uint8_t *b = buf.data;
        EXPECT_EQ(u32at(b, 0), 3u);
        EXPECT_EQ(b[4], 4);
        EXPECT_EQ(b[5], 0x05);
        EXPECT_EQ(b[6], 1); // rgbxchNums[0]
        EXPECT_EQ(b[15], 1);
        EXPECT_EQ(u32at(b, 16), 360u);
        EXPECT_EQ(u32at(b, 20), uint32_t(-360));
        EXPECT_EQ(b[24], 3); // cbGrpprlChpx
        EXPECT_EQ(b[25], 6); // cbGrpprlPapx
        EXPECT_EQ(memcmp(b + 28, papx, 6), 0);
        EXPECT_EQ(memcmp(b + 34, chpx, 3), 0);
        EXPECT_EQ(u16at(b, 37), 2u);
        EXPECT_EQ(u16at(b, 39), 0u);
        EXPECT_EQ(u16at(b, 41), uint32_t(u')'));
        WordBuf_free(&buf);
        // LSTF: lsid, tplc, nine style indexes, flags.
        WordParaList *list = testList(0xABCD, 0, l);
        ASSERT_NE(list, nullptr);
        uint8_t lstf[28];
        WordList_serialize(list, lstf);
        EXPECT_EQ(u32at(lstf, 0), 0xABCDu);
        EXPECT_EQ(u32at(lstf, 4), 0x11223344u);
        for (uint32_t k = 0; k < 9; k++)
            EXPECT_EQ(u16at(lstf, 8 + 2 * k), 0x0FFFu);
        EXPECT_EQ(lstf[26], WordParaList_created);
        WordList_free(list);
        // SttbListNames: extended strings, the count, no extra data, one
        // empty name per list.
        WordBuf names{};
        ASSERT_EQ(WordListTables_names(2, &names), 0);
        const uint8_t expected[10] = {0xFF, 0xFF, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
        ASSERT_EQ(names.length, 10u);
        EXPECT_EQ(memcmp(names.data, expected, 10), 0);
        WordBuf_free(&names);
    });
}

// The debug dumps print a record's bytes as "[%#02x]" items, eight to a
// line, on the engine's debug output.
TEST_F(WordWriterRecordsTest, ListRecordDumpsPrintTheirBytesEightToALine)
{
    run([&] {
        Headless_captureDebug(e.host, 1);
        Headless_clearDebug(e.host);
        WordParaList *list = testList(0xABCD, 0, testLevel(3));
        ASSERT_NE(list, nullptr);
        WordList_dump(list);
        EXPECT_EQ(std::string(Headless_debugText(e.host)),
                  "[0xcd][0xab][00][00][0x44][0x33][0x22][0x11]\n"
                  "[0xff][0xf][0xff][0xf][0xff][0xf][0xff][0xf]\n"
                  "[0xff][0xf][0xff][0xf][0xff][0xf][0xff][0xf]\n"
                  "[0xff][0xf][0x10][00]\n");
        Headless_clearDebug(e.host);
        WordListLevel_dump(list->levels[00]);
        const std::string level = Headless_debugText(e.host);
        // 30 fixed bytes and the counted number text "\0.": 34 bytes.
        EXPECT_EQ(level.substr(0, level.find('\n') + 1), "[0x3][00][00][00][00][00][0x1][00]\n");
        EXPECT_EQ(std::count(level.begin(), level.end(), '\n'), 5);
        Headless_clearDebug(e.host);
        WordOutLfo lfo{};
        lfo.lsid = 0xABCD;
        lfo.clfolvl = 9;
        WordListOverride_dump(&lfo);
        EXPECT_EQ(std::string(Headless_debugText(e.host)),
                  "[0xcd][0xab][00][00][00][00][00][00]\n[00][00][00][00][0x9][00][00][00]\n");
        Headless_clearDebug(e.host);
        WordList_free(list);
    });
}

// Paragraphs name an override of their list: the plain one while their
// level is the list's, one with a start number for a restart, one with a
// level of its own for a different format; an override that already says
// the same is reused.
TEST_F(WordWriterRecordsTest, ListParagraphsShareOverridesThatSayTheSame)
{
    withWriter([&](WordWriter *w) {
        struct Step {
            const char *what;
            uint32_t lsid;
            uint32_t ilvl;
            int32_t start;
            uint8_t nfc;
            uint32_t ilfo;
        };
        const Step steps[] = {
            {"first paragraph defines level 1", 7, 0, 1, 0, 1},
            {"same level", 7, 0, 1, 0, 1},
            {"level 2 defined by its first paragraph", 7, 1, 1, 4, 1},
            {"restart at 5", 7, 0, 5, 0, 2},
            {"the same restart again", 7, 0, 5, 0, 2},
            {"another format", 7, 0, 1, 2, 3},
            {"that format again", 7, 0, 1, 2, 3},
            {"back to the list's level", 7, 0, 1, 0, 1},
            {"another list", 9, 0, 1, 0, 4},
        };
        for (const Step &s : steps) {
            SCOPED_TRACE(s.what);
            WordParaList *list = testList(s.lsid, s.ilvl, testLevel(s.start, s.nfc));
            ASSERT_NE(list, nullptr);
            uint32_t ilvl = 99, ilfo = 99;
            ASSERT_EQ(WordListTables_addParagraph(w, list, nullptr, 0, nullptr, 0, &ilvl, &ilfo),
                      0);
            EXPECT_EQ(ilvl, s.ilvl);
            EXPECT_EQ(ilfo, s.ilfo);
            WordList_free(list);
        }
        ASSERT_EQ(w->lists.listCount, 2u);
        ASSERT_EQ(w->lists.lfoCount, 4u);
        const WordOutLfo *restart = w->lists.lfos[1];
        ASSERT_NE(restart->levels[0], nullptr);
        EXPECT_EQ(restart->levels[0]->flags, WordLfoLevel_startAt);
        EXPECT_EQ(restart->levels[0]->iStartAt, 5);
        const WordOutLfo *format = w->lists.lfos[2];
        ASSERT_NE(format->levels[0], nullptr);
        EXPECT_EQ(format->levels[0]->flags, WordLfoLevel_formatting);
        ASSERT_NE(format->levels[0]->level, nullptr);
        EXPECT_EQ(format->levels[0]->level->nfc, 2);
        // A record without a level is refused.
        WordParaList *empty = testList(7, 0, nullptr);
        uint32_t ilvl = 0, ilfo = 0;
        EXPECT_EQ(WordListTables_addParagraph(w, empty, nullptr, 0, nullptr, 0, &ilvl, &ilfo),
                  Res_wordBadListIndex);
        WordList_free(empty);
    });
}

// A paragraph names its override in 16 bits and PlfLst counts its lists
// in 16 bits: the override or list past 65535 is refused, so a save fails
// instead of writing paragraphs whose numbers wrap to other overrides.
// Paragraphs that find an override made already still get it.
TEST_F(WordWriterRecordsTest, OverridesAndListsPastSixteenBitsAreRefused)
{
    withWriter([&](WordWriter *w) {
        auto add = [&](int32_t start, uint32_t *ilfo) {
            WordParaList *list = testList(7, 0, testLevel(start));
            uint32_t ilvl = 0;
            int err =
                list ? WordListTables_addParagraph(w, list, nullptr, 0, nullptr, 0, &ilvl, ilfo)
                     : int(Res_noMemory);
            WordList_free(list);
            return err;
        };
        uint32_t ilfo = 0;
        // The list's own level, then a restart at each of 2 to 65535.
        for (int32_t start = 1; start <= 0xFFFF; start++) {
            ASSERT_EQ(add(start, &ilfo), 0);
            ASSERT_EQ(ilfo, uint32_t(start));
        }
        EXPECT_EQ(add(0x10000, &ilfo), Res_tableFull);
        EXPECT_EQ(w->lists.lfoCount, 0xFFFFu);
        ASSERT_EQ(add(0xFFFF, &ilfo), 0);
        EXPECT_EQ(ilfo, 0xFFFFu);
        // Lists: the first is there already.
        uint32_t number = 0;
        for (uint32_t i = 1; i < 0xFFFF; i++) {
            WordParaList *list = WordList_create();
            ASSERT_NE(list, nullptr);
            list->lsid = 100 + i;
            ASSERT_EQ(WordListTables_addList(&w->lists, list, &number), 0);
        }
        EXPECT_EQ(number, 0xFFFFu);
        WordParaList *last = WordList_create();
        ASSERT_NE(last, nullptr);
        last->lsid = 1;
        EXPECT_EQ(WordListTables_addList(&w->lists, last, &number), Res_tableFull);
        EXPECT_EQ(number, 0u);
        WordList_free(last);
        EXPECT_EQ(w->lists.listCount, 0xFFFFu);
    });
}

// Many lists and many overrides: every paragraph finds its list and the
// override that says what it needs through the indexes, so the look-ups
// stay in proportion to the paragraphs instead of searching every list
// and override so far for each one; paragraphs that say the same again
// get the same override, and the source's lists still complete the
// written ones.
TEST_F(WordWriterRecordsTest, ManyListsAndOverridesAreFoundWithoutSearchingThemAll)
{
    withWriter([&](WordWriter *w) {
        uint32_t id = 0;
        ASSERT_EQ(OleWriter_addStream(w->out, 0, u"1Table", &id), 0);
        ASSERT_EQ(Ole_streamOpen(w->out, &w->tableStream, id), 0);
        const uint32_t n = 2000;
        uint32_t paragraphs = 0;
        auto add = [&](uint32_t lsid, int32_t start, int32_t indent, uint32_t *ilfo) {
            WordParaListLevel *level = testLevel(start);
            ASSERT_NE(level, nullptr);
            level->dxaIndent = indent;
            WordParaList *list = testList(lsid, 0, level);
            ASSERT_NE(list, nullptr);
            uint32_t ilvl = 99;
            ASSERT_EQ(WordListTables_addParagraph(w, list, nullptr, 0, nullptr, 0, &ilvl, ilfo), 0);
            EXPECT_EQ(ilvl, 0u);
            WordList_free(list);
            paragraphs++;
        };
        std::vector<uint32_t> restarts(n), formats(n);
        uint32_t ilfo = 0;
        for (uint32_t i = 0; i < n; i++) {
            add(1000 + i, 1, 0, &ilfo);
            ASSERT_EQ(ilfo, i + 1);
        }
        add(7, 1, 0, &ilfo);
        add(8, 1, 0, &ilfo);
        for (uint32_t i = 0; i < n; i++) {
            add(7, int32_t(2 + i), 0, &restarts[i]);
            add(8, 1, int32_t(10 * (i + 1)), &formats[i]);
        }
        const uint32_t lfos = w->lists.lfoCount;
        EXPECT_EQ(lfos, 3 * n + 2);
        // The same paragraphs again: the overrides made for them.
        for (uint32_t i = 0; i < n; i++) {
            add(7, int32_t(2 + i), 0, &ilfo);
            ASSERT_EQ(ilfo, restarts[i]);
            add(8, 1, int32_t(10 * (i + 1)), &ilfo);
            ASSERT_EQ(ilfo, formats[i]);
            add(1000 + i, 1, 0, &ilfo);
            ASSERT_EQ(ilfo, i + 1);
        }
        EXPECT_EQ(w->lists.lfoCount, lfos);
        // The source defines level 2 of every list of the first kind.
        std::vector<WordParaList *> sources(n);
        for (uint32_t i = 0; i < n; i++) {
            sources[i] = testList(1000 + i, 1, testLevel(7));
            ASSERT_NE(sources[i], nullptr);
        }
        WordRootData root{};
        root.lists = sources.data();
        root.listCount = n;
        w->rootData = &root;
        ASSERT_EQ(WordListTables_write(w), 0);
        w->rootData = nullptr;
        Ole_streamClose(&w->tableStream);
        for (uint32_t i = 0; i < n; i++) {
            ASSERT_NE(w->lists.lists[i]->levels[1], nullptr);
            EXPECT_EQ(w->lists.lists[i]->levels[1]->iStartAt, 7);
        }
        EXPECT_EQ(w->lists.lists[n]->levels[1]->dxaSpace, 360);
        for (WordParaList *l : sources)
            WordList_free(l);
        // A few lists or overrides looked at per paragraph and per list
        // written, not all of them.
        EXPECT_LE(w->lists.steps, uint64_t(10) * (paragraphs + n));
    });
}

// The written tables parse as a reader parses them: nine levels a list,
// missing levels from the source's list or the defaults, overrides
// completed to nine levels each carrying its level with fFormatting set.
TEST_F(WordWriterRecordsTest, ListTablesAreCompletedAndParse)
{
    withWriter([&](WordWriter *w) {
        uint32_t id = 0;
        ASSERT_EQ(OleWriter_addStream(w->out, 0, u"1Table", &id), 0);
        ASSERT_EQ(Ole_streamOpen(w->out, &w->tableStream, id), 0);
        // The source's list 7 defines levels 1 and 3.
        WordParaList *source = testList(7, 0, testLevel(1));
        ASSERT_NE(source, nullptr);
        source->levels[2] = testLevel(1, 2, u"\x0002]");
        WordParaList *sources[1] = {source};
        WordRootData root{};
        root.lists = sources;
        root.listCount = 1;
        w->rootData = &root;
        // Paragraphs of list 7 at level 1, one restarted at 4; list 8 has
        // no source.
        const struct {
            uint32_t lsid;
            int32_t start;
        } paragraphs[] = {{7, 1}, {7, 4}, {8, 1}};
        for (const auto &p : paragraphs) {
            WordParaList *list = testList(p.lsid, 0, testLevel(p.start));
            uint32_t ilvl = 0, ilfo = 0;
            ASSERT_EQ(WordListTables_addParagraph(w, list, nullptr, 0, nullptr, 0, &ilvl, &ilfo),
                      0);
            WordList_free(list);
        }
        ASSERT_EQ(WordListTables_write(w), 0);
        Ole_streamClose(&w->tableStream);
        Ole_streamClose(&w->docStream);
        Ole_streamClose(&w->dataStream);
        w->rootData = nullptr;
        WordList_free(source);
        // The FIB's pairs, as the parser reads them.
        uint8_t fib[1024];
        WordWriter_packFib(w, fib);
        std::string wd(reinterpret_cast<char *>(fib), 1024);
        ASSERT_EQ(OleWriter_flush(w->out), 0);
        Ole_closeFile(&w->out);
        std::map<std::string, std::string> entries = listing(ctx(), path("records.doc"));
        ASSERT_EQ(entries.count("1Table"), 1u);
        std::string table = entries["1Table"].substr(19);
        ParsedLists parsed;
        ASSERT_TRUE(parseLists(wd, table, &parsed));
        ASSERT_EQ(parsed.lsids, (std::vector<uint32_t>{7, 8}));
        const std::vector<ParsedLevel> &seven = parsed.levels[0];
        EXPECT_EQ(seven[0].text, std::u16string(u"\x0000.", 2));
        EXPECT_EQ(seven[2].nfc, 2u); // from the source
        EXPECT_EQ(seven[2].text, std::u16string(u"\x0002]", 2));
        for (uint32_t k : {1u, 3u, 8u}) {
            SCOPED_TRACE(k);
            EXPECT_EQ(seven[k].start, 1); // defaults
            EXPECT_TRUE(seven[k].text.empty());
        }
        EXPECT_TRUE(parsed.levels[1][5].text.empty());
        ASSERT_EQ(parsed.lfos.size(), 3u);
        EXPECT_EQ(parsed.lfos[0].clfolvl, 0u);
        EXPECT_EQ(parsed.lfos[2].lsid, 8u);
        const ParsedLfo &restart = parsed.lfos[1];
        EXPECT_EQ(restart.lsid, 7u);
        ASSERT_EQ(restart.clfolvl, 9u);
        for (uint32_t k = 0; k < 9; k++) {
            SCOPED_TRACE(k);
            EXPECT_EQ(restart.levels[k].flags & 0x0F, k);
            EXPECT_TRUE(restart.levels[k].hasLevel);
            EXPECT_EQ(restart.levels[k].flags & 0x40, 0u);
        }
        EXPECT_EQ(restart.levels[0].flags & 0x10, 0x10u);
        EXPECT_EQ(restart.levels[0].start, 4);
        EXPECT_EQ(restart.levels[0].level.start, 4);
        EXPECT_EQ(restart.levels[2].level.nfc, 2u);
        EXPECT_EQ(parsed.names, std::string("\xFF\xFF\x02\x00\x00\x00\x00\x00\x00\x00", 10));
    });
}

// Saved list documents keep their lists as lists: the numbers come from
// the written tables, not from text, and every list paragraph reloads
// with its list, level, format, number text and start.
TEST_F(WordWriterTest, ListParagraphsKeepTheirListsThroughASave)
{
    for (const char *name : {"lists", "word6-lists"}) {
        SCOPED_TRACE(name);
        std::string source = copyFixture(std::string(name) + ".doc");
        run([&] {
            Edr_Doc *doc = nullptr;
            ASSERT_EQ(load(source, &doc), 0);
            std::vector<std::string> before, after;
            listParagraphs(doc, Edr_Doc_root(doc), &before);
            std::string saved = path(std::string(name) + "-saved.doc");
            ASSERT_EQ(save(doc, saved), 0);
            Edr_Doc_release(doc);
            ASSERT_EQ(load(saved, &doc), 0);
            listParagraphs(doc, Edr_Doc_root(doc), &after);
            Edr_Doc_release(doc);
            EXPECT_EQ(after, before);
            size_t numbered = 0;
            for (const std::string &p : before)
                numbered += p.size() > 1;
            EXPECT_GE(numbered, 3u);
            std::map<std::string, std::string> entries = listing(ctx(), saved);
            std::string wd = entries["WordDocument"].substr(19);
            std::string table = entries["1Table"].substr(19);
            ParsedLists parsed;
            ASSERT_TRUE(parseLists(wd, table, &parsed));
            for (const ParsedLfo &lfo : parsed.lfos)
                EXPECT_TRUE(lfo.clfolvl == 0 || lfo.clfolvl == 9) << lfo.clfolvl;
            // The text holds no number: the first list paragraph's text
            // begins at its words.
            std::u16string text;
            size_t ccpText = u32at(reinterpret_cast<const uint8_t *>(wd.data()), 0x4C);
            for (size_t i = 1024; i + 1 < wd.size() && i < 1024 + 2 * ccpText; i += 2)
                text += char16_t(uint8_t(wd[i]) | uint8_t(wd[i + 1]) << 8);
            if (std::string(name) == "lists") {
                EXPECT_EQ(text.find(u"1.\tone"), std::u16string::npos);
                EXPECT_NE(text.find(u"\rone\r"), std::u16string::npos);
            }
        });
    }
}

} // namespace

// ------------------------------------------------------------ drawings

TEST_F(WordWriterRecordsTest, ShapeFlagsFollowTheirKeywords)
{
    struct Case {
        uint32_t horizontal, vertical, wrapSide, wrap;
        uint32_t flags;
    };
    // bx bits 1-2, by bits 3-4, wr bits 5-8, wrk bits 9-12, below bit 14.
    const Case cases[] = {
        {220, 220, 215, 213, 1u << 5}, // page, page, both sides, top and bottom
        {219, 219, 216, 130, 1u << 1 | 1u << 3 | 2u << 5 | 1u << 9}, // margin, margin, left, square
        {223, 221, 218, 210,
         2u << 1 | 2u << 3 | 4u << 5 | 3u << 9}, // column, paragraph, largest, tight
        {220, 220, 217, 214, 5u << 5 | 2u << 9}, // through
        {220, 220, 0, 211, 3u << 5 | 1u << 14},  // behind the text
        {220, 220, 0, 212, 3u << 5},             // in front of the text
        {0, 0, 0, 0, 3u << 5},                   // no rule: in front, page
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.horizontal) + " " + std::to_string(c.vertical) + " " +
                     std::to_string(c.wrapSide) + " " + std::to_string(c.wrap));
        EXPECT_EQ(WordWriter_fspaFlags(c.horizontal, c.vertical, c.wrapSide, c.wrap), c.flags);
    }
}

namespace {

// The paragraph whose own text ends with text (after its number, in a
// list), or null.
Edr_Node *findParagraph(Edr_Node *node, const std::string &text)
{
    return findNode(node, [&text](Edr_Node *c) {
        if (elementOf(c) != WordClass_paragraph)
            return false;
        std::string s;
        textOf(c, &s);
        return s.size() >= text.size() && s.compare(s.size() - text.size(), text.size(), text) == 0;
    });
}

Edr_Node *findBox(Edr_Node *node)
{
    return findNode(node, [](Edr_Node *c) { return elementOf(c) == WordClass_textBox; });
}

// An FSPA read back: shape id, rectangle, flags.
struct Anchor {
    uint32_t cp;
    uint32_t spid;
    int32_t rect[4];
    uint32_t flags;
};

std::vector<Anchor> anchorsOf(const std::string &wd, const std::string &table, uint32_t pair)
{
    const uint8_t *fib = reinterpret_cast<const uint8_t *>(wd.data());
    uint32_t fc = u32at(fib, 0x9A + 8 * pair), lcb = u32at(fib, 0x9A + 8 * pair + 4);
    std::vector<Anchor> out;
    if (!lcb || fc + lcb > table.size() || (lcb - 4) % 30)
        return out;
    const uint8_t *t = reinterpret_cast<const uint8_t *>(table.data()) + fc;
    uint32_t n = (lcb - 4) / 30;
    for (uint32_t i = 0; i < n; i++) {
        Anchor a{};
        a.cp = u32at(t, 4 * i);
        const uint8_t *f = t + 4 * (n + 1) + 26 * i;
        a.spid = u32at(f, 0);
        for (uint32_t k = 0; k < 4; k++)
            a.rect[k] = int32_t(u32at(f, 4 + 4 * k));
        a.flags = u16at(f, 20);
        out.push_back(a);
    }
    return out;
}

} // namespace

// The floating shapes and the text box of the drawing fixture: the text
// box's edited text is its own story after the main text, with its tables;
// the shapes are anchored at U+0008 characters with the source's ids and
// rectangles; the drawing data is copied.
TEST_F(WordWriterTest, TextBoxStoriesAndShapeAnchorsAreWritten)
{
    std::string source = copyFixture("drawings.doc");
    run([&] {
        Edr_Doc *doc = nullptr;
        ASSERT_EQ(load(source, &doc), 0);
        Edr_Node *box = findBox(Edr_Doc_root(doc));
        ASSERT_NE(box, nullptr);
        Edr_Node *old = findText(box);
        ASSERT_NE(old, nullptr);
        const char16_t edit[] = u"Edited frame text";
        Edr_Node *node = nullptr;
        ASSERT_EQ(Edr_Node_addRefLocked(doc, old), 0);
        ASSERT_EQ(Edr_Node_createText(doc, old, Edr_Insert_replace, &node, edit,
                                      uint32_t(Ustr_len(edit))),
                  0);
        Edr_Node_dropRefLocked(doc, old);
        Edr_Node_release(doc, node);
        std::string saved = path("drawings-saved.doc");
        ASSERT_EQ(save(doc, saved), 0);
        Edr_Doc_release(doc);

        std::map<std::string, std::string> entries = listing(ctx(), saved);
        std::string wd = entries["WordDocument"].substr(19);
        std::string table = entries["1Table"].substr(19);
        const uint8_t *fib = reinterpret_cast<const uint8_t *>(wd.data());
        uint32_t ccpText = u32at(fib, 0x4C), ccpTxbx = u32at(fib, 0x64), fcMac = u32at(fib, 0x1C);
        auto chars = [&](uint32_t cp, uint32_t n) {
            std::u16string s;
            for (uint32_t i = 0; i < n; i++)
                s += char16_t(u16at(fib, 1024 + 2 * (cp + i)));
            return s;
        };
        // The box's text, its paragraph mark, the box's mark, the story's
        // mark; then one more mark after all stories.
        EXPECT_EQ(chars(ccpText, ccpTxbx + 1), u"Edited frame text\r\r\r\r");
        EXPECT_EQ(ccpTxbx, 20u);
        EXPECT_EQ(u32at(fib, 0x68), 0u); // no header text boxes
        EXPECT_EQ(fcMac, 1024 + 2 * (ccpText + ccpTxbx + 1));

        // The text-box table: CPs 0, the box's end, the story's end; an
        // FTXBXS naming the box's shape, then the last one.
        uint32_t fc = u32at(fib, 0x9A + 8 * 56), lcb = u32at(fib, 0x9A + 8 * 56 + 4);
        ASSERT_EQ(lcb, 3 * 4 + 2 * 22u);
        ASSERT_LE(fc + lcb, table.size());
        const uint8_t *t = reinterpret_cast<const uint8_t *>(table.data()) + fc;
        EXPECT_EQ(u32at(t, 0), 0u);
        EXPECT_EQ(u32at(t, 4), 19u);
        EXPECT_EQ(u32at(t, 8), 20u);
        EXPECT_EQ(u32at(t, 12), 1u);               // a chain of one box
        EXPECT_EQ(u16at(t, 20), 0u);               // not reusable
        EXPECT_EQ(u32at(t, 26), 1027u);            // the frame's shape
        EXPECT_EQ(u32at(t, 12 + 22), 0xFFFFFFFFu); // the last entry
        // The break table: the same CPs, the box's index, then 0xFFFF.
        fc = u32at(fib, 0x9A + 8 * 75);
        lcb = u32at(fib, 0x9A + 8 * 75 + 4);
        ASSERT_EQ(lcb, 3 * 4 + 2 * 6u);
        t = reinterpret_cast<const uint8_t *>(table.data()) + fc;
        EXPECT_EQ(u32at(t, 4), 19u);
        EXPECT_EQ(u16at(t, 12), 0u);
        EXPECT_EQ(u16at(t, 18), 0xFFFFu);
        EXPECT_EQ(u32at(fib, 0x9A + 8 * 58 + 4), 0u); // no header text-box tables

        // The anchors: U+0008 in the main text, the source's shape ids and
        // rectangles, the main text's length last.
        std::string src = readAll(source);
        std::map<std::string, std::string> srcEntries = listing(ctx(), source);
        std::vector<Anchor> theirs =
            anchorsOf(srcEntries["WordDocument"].substr(19), srcEntries["1Table"].substr(19), 40);
        std::vector<Anchor> mine = anchorsOf(wd, table, 40);
        // The two floating shapes, then the drawn shapes kept in line (each
        // in its SHAPE field, checked below); without an image store this
        // load places only the metafile's shape, not the bitmap's.
        ASSERT_GE(mine.size(), 3u);
        for (size_t i = 2; i < mine.size(); i++)
            EXPECT_EQ(chars(mine[i].cp - 1, 4), u"\x14\x08\x01\x15") << mine[i].spid;
        EXPECT_EQ(mine.back().spid, 1029u);
        fc = u32at(fib, 0x9A + 8 * 40);
        EXPECT_EQ(
            u32at(reinterpret_cast<const uint8_t *>(table.data()) + fc, uint32_t(4 * mine.size())),
            ccpText);
        mine.resize(2);
        for (const Anchor &a : mine) {
            SCOPED_TRACE(a.spid);
            EXPECT_EQ(chars(a.cp, 1), u"\x08");
            bool found = false;
            for (const Anchor &b : theirs)
                if (b.spid == a.spid) {
                    found = true;
                    for (uint32_t k = 0; k < 4; k++)
                        EXPECT_EQ(a.rect[k], b.rect[k]) << k;
                }
            EXPECT_TRUE(found);
            // Wrapped around (2): the fixture's shapes are "parallel".
            EXPECT_EQ((a.flags >> 5) & 15, 2u);
        }
        EXPECT_EQ(mine[0].spid, 1026u);
        EXPECT_EQ(mine[1].spid, 1027u);
        EXPECT_EQ(u32at(fib, 0x9A + 8 * 41 + 4), 0u); // no header anchors

        // The drawing data: a drawing group container at its place.
        fc = u32at(fib, 0x9A + 8 * 50);
        lcb = u32at(fib, 0x9A + 8 * 50 + 4);
        ASSERT_GT(lcb, 8u);
        ASSERT_LE(fc + lcb, table.size());
        EXPECT_EQ(u16at(reinterpret_cast<const uint8_t *>(table.data()) + fc, 2), 0xF000u);
        // cbMac is the length of "WordDocument" plus one.
        EXPECT_EQ(u32at(fib, 0x40), wd.size() + 1);

        // The edit comes back in the box.
        ASSERT_EQ(load(saved, &doc), 0);
        std::string all;
        for (const std::string &line : outlineOf(doc))
            all += line + "\n";
        EXPECT_NE(all.find("box\np Edited frame text\nbox end\n"), std::string::npos) << all;
        Edr_Doc_release(doc);
    });
}

// Without a source file to copy the drawing from, a floating shape and its
// text box are left out and the rest of the document is saved.
TEST_F(WordWriterTest, ShapesWithoutTheirSourceFileAreLeftOut)
{
    std::string source = copyFixture("drawings.doc");
    run([&] {
        Edr_Doc *doc = nullptr;
        ASSERT_EQ(load(source, &doc), 0);
        std::vector<std::string> before = outlineOf(doc);
        ASSERT_EQ(remove(source.c_str()), 0);
        int err = save(doc, path("drawings-saved.doc"));
        Edr_Doc_release(doc);
        if (err)
            return; // a save that needs its source may refuse: nothing to check
        ASSERT_EQ(load(path("drawings-saved.doc"), &doc), 0);
        std::vector<std::string> after = outlineOf(doc);
        Edr_Doc_release(doc);
        std::vector<std::string> kept;
        bool inBox = false;
        for (const std::string &line : before) {
            if (line == "box")
                inBox = true;
            else if (line == "box end")
                inBox = false;
            else if (!inBox)
                kept.push_back(line);
        }
        EXPECT_EQ(after, kept);
    });
}

// A text box left out for want of its source file loses its drawing
// reference once the document moves to the saved file, which holds no
// shape for it, so a later save leaves the box out as well; until then
// the document reads its own file and the box keeps it. A box saved with
// its source keeps it.
TEST_F(WordWriterTest, ABoxLeftOutWithoutItsSourceLosesItsShapeReference)
{
    for (bool withSource : {true, false}) {
        SCOPED_TRACE(withSource ? "with its source" : "without its source");
        std::string source = copyFixture("drawings.doc");
        run([&] {
            Edr_Doc *doc = nullptr;
            ASSERT_EQ(load(source, &doc), 0);
            auto namesShape = [&] {
                Edr_Node *box = findBox(Edr_Doc_root(doc));
                uint32_t key = 0;
                for (const uint32_t *ids = box ? Edr_Node_group(box)->ids : nullptr;
                     ids && *ids && !key; ids++)
                    if (*ids >= Word_firstStyleId)
                        key = *ids;
                StyleRule *rule = key ? WordWriter_findStyleRule(doc, key) : nullptr;
                return rule && StyleRule_findProp(rule, 146) != nullptr;
            };
            ASSERT_TRUE(namesShape());
            if (!withSource) {
                ASSERT_EQ(remove(source.c_str()), 0);
            }
            const std::string saved = path("box-reference.doc");
            EXPECT_EQ(save(doc, saved), 0);
            EXPECT_TRUE(namesShape());
            Url *u = newFileUrl(saved);
            ASSERT_EQ(Edr_Doc_setUrl(doc, u), 0);
            Url_free(u);
            EXPECT_EQ(save(doc, saved), 0);
            EXPECT_EQ(namesShape(), withSource);
            Edr_Doc_release(doc);
        });
    }
}

// A list paragraph that ends in a page break writes no mark: its run goes
// on into the next paragraph, which carries the list as well, so that the
// paragraph keeps its list when read back.
TEST_F(WordWriterTest, AListParagraphEndingInAPageBreakKeepsItsList)
{
    std::string source = copyFixture("lists.doc");
    run([&] {
        Edr_Doc *doc = nullptr;
        ASSERT_EQ(load(source, &doc), 0);
        Edr_Node *para = findParagraph(Edr_Doc_root(doc), "three a");
        ASSERT_NE(para, nullptr);
        ASSERT_NE(findParagraph(Edr_Doc_root(doc), "Bullets:"), nullptr);
        auto listOf = [&](Edr_Doc *d, Edr_Node *p) {
            const WordParaList *list = Word_paraListOf(d, p);
            const WordParaListLevel *l = Word_paraListFirstLevel(list);
            std::string s = "none";
            if (l) {
                uint32_t k = 0;
                while (list->levels[k] != l)
                    k++;
                s = std::to_string(list->lsid) + " level " + std::to_string(k);
            }
            return s;
        };
        std::string before = listOf(doc, para);
        ASSERT_NE(before, "none");
        ASSERT_EQ(listOf(doc, findParagraph(Edr_Doc_root(doc), "Bullets:")), "none");
        Edr_Doc_readLock(doc);
        ASSERT_EQ(Edr_Node_addRefLocked(doc, para), 0);
        Edr_Doc_readUnlock(doc);
        Edr_Node *brk = nullptr;
        ASSERT_EQ(Edr_Node_createGroup(doc, para, Edr_Insert_lastChild, 0, &brk), 0);
        ASSERT_EQ(Word_nodeSetStyle(doc, brk, WordClass_pageBreak, 0), 0);
        Edr_Node_release(doc, brk);
        Edr_Node_release(doc, para);
        std::string saved = path("lists-break.doc");
        ASSERT_EQ(save(doc, saved), 0);
        Edr_Doc_release(doc);
        std::map<std::string, std::string> entries = listing(ctx(), saved);
        std::string wd = entries["WordDocument"].substr(19);
        std::u16string text;
        for (size_t i = 1024;
             i + 1 < wd.size() &&
             i < 1024 + 2 * size_t(u32at(reinterpret_cast<const uint8_t *>(wd.data()), 0x4C));
             i += 2)
            text += char16_t(uint8_t(wd[i]) | uint8_t(wd[i + 1]) << 8);
        EXPECT_NE(text.find(u"three a\fBullets:\r"), std::u16string::npos);
        ASSERT_EQ(load(saved, &doc), 0);
        para = findParagraph(Edr_Doc_root(doc), "three a");
        ASSERT_NE(para, nullptr);
        EXPECT_EQ(listOf(doc, para), before);
        Edr_Doc_release(doc);
    });
}

namespace {

// The images of the drawing data's picture store: for each FBSE its bytes
// in the "WordDocument" stream where it points.
std::vector<std::string> storedImages(const std::string &wd, const std::string &table)
{
    const uint8_t *fib = reinterpret_cast<const uint8_t *>(wd.data());
    uint32_t fc = u32at(fib, 0x9A + 8 * 50), lcb = u32at(fib, 0x9A + 8 * 50 + 4);
    std::vector<std::string> out;
    if (!lcb || fc + lcb > table.size())
        return out;
    const uint8_t *d = reinterpret_cast<const uint8_t *>(table.data()) + fc;
    for (uint32_t at = 0; at + 44 <= lcb; at++) {
        if (u16at(d, at + 2) != 0xF007 || u32at(d, at + 4) < 36)
            continue;
        uint32_t size = u32at(d, at + 8 + 20), delay = u32at(d, at + 8 + 28);
        if (uint64_t(delay) + size <= wd.size())
            out.push_back(wd.substr(delay, size));
    }
    return out;
}

} // namespace

// A floating picture's image lives in the source's "WordDocument" where
// the drawing data's picture store points: the save moves it into its own
// "WordDocument" and points the store there.
namespace {

// The group under node whose own rule names shape spid (a drawn shape kept
// in line), or null.
Edr_Node *inlineShapeGroup(Edr_Node *node, uint32_t spid)
{
    for (Edr_Node *c = Edr_Node_firstChild(node); c; c = Edr_Node_nextSibling(c)) {
        if (Edr_Node_type(c) != Edr_NodeType_group)
            continue;
        const Edr_Group *g = Edr_Node_group(c);
        StyleRule *own = g->ext ? g->ext->props[2] : nullptr;
        StylePropItem *p = own ? StyleRule_findProp(own, 146) : nullptr;
        if (p && uint32_t(Prop_getInt(&p->value)) == spid)
            return c;
        if (Edr_Node *found = inlineShapeGroup(c, spid))
            return found;
    }
    return nullptr;
}

// The first picture group in line (in a paragraph or a text group).
Edr_Node *inlinePicture(Edr_Node *node)
{
    for (Edr_Node *c = Edr_Node_firstChild(node); c; c = Edr_Node_nextSibling(c)) {
        if (Edr_Node_type(c) != Edr_NodeType_group)
            continue;
        const uint32_t parent = elementOf(node);
        if (elementOf(c) == WordClass_picture &&
            (parent == WordClass_paragraph || parent == WordClass_textGroup))
            return c;
        if (Edr_Node *found = inlinePicture(c))
            return found;
    }
    return nullptr;
}

size_t countType(Edr_Node *node, uint32_t type)
{
    size_t n = 0;
    for (Edr_Node *c = Edr_Node_firstChild(node); c; c = Edr_Node_nextSibling(c)) {
        if (Edr_Node_type(c) == type)
            n++;
        if (Edr_Node_type(c) == Edr_NodeType_group)
            n += countType(c, type);
    }
    return n;
}

} // namespace

// A drawn shape kept in line (the metafile of the drawing fixture) is saved
// as a SHAPE field whose result is the shape's anchor and its picture: in
// the SHAPE field its text group opens, or, where the text group opens
// none, in one of its own. The shape comes back when the file is read.
TEST_F(WordWriterTest, InlineDrawnShapesAreSavedAsShapeFields)
{
    struct Case {
        const char *what;
        bool ownField;
        std::u16string text;
    } cases[] = {
        {"in its text group's field", false, u" and a metafile \x13 SHAPE \x14\x08\x01\x15 end"},
        {"in a field of its own", true,
         u" and a metafile \x13 SHAPE  \\* MERGEFORMAT \x14\x08\x01\x15 end"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string source = copyFixture("drawings.doc");
        run([&] {
            Edr_Doc *doc = nullptr;
            ASSERT_EQ(load(source, &doc), 0);
            const size_t drawings = countType(Edr_Doc_root(doc), Edr_NodeType_drawList);
            ASSERT_EQ(drawings, 1u);
            Edr_Node *shape = inlineShapeGroup(Edr_Doc_root(doc), 1029);
            ASSERT_NE(shape, nullptr);
            if (c.ownField) {
                Edr_Node *group = Edr_Node_parent(shape);
                ASSERT_EQ(elementOf(group), uint32_t(WordClass_textGroup));
                StyleRule *rule = WordWriter_findStyleRule(doc, Edr_Node_group(group)->ids[0]);
                ASSERT_NE(rule, nullptr);
                for (uint32_t id : {148u, 149u, 150u}) {
                    int removed = 1;
                    while (removed)
                        ASSERT_EQ(StyleRule_removeProp(rule, id, &removed), 0);
                }
            }
            std::string saved = path("inline-shape.doc");
            ASSERT_EQ(save(doc, saved), 0);
            Edr_Doc_release(doc);

            std::map<std::string, std::string> entries = listing(ctx(), saved);
            std::string wd = entries["WordDocument"].substr(19);
            const uint8_t *fib = reinterpret_cast<const uint8_t *>(wd.data());
            std::u16string text = mainText(fib);
            const size_t at = text.find(c.text);
            ASSERT_NE(at, std::u16string::npos);
            // The anchor names the shape; the field's three characters are
            // in the field table.
            const size_t anchorCp = text.find(u'\x08', at);
            bool anchored = false;
            for (const Anchor &a : anchorsOf(wd, entries["1Table"].substr(19), 40))
                anchored |= a.spid == 1029u && a.cp == anchorCp;
            EXPECT_TRUE(anchored);
            const uint32_t lcbFld = u32at(fib, 0x9A + 8 * 16 + 4);
            EXPECT_EQ((lcbFld - 4) % 6, 0u);

            ASSERT_EQ(load(saved, &doc), 0);
            EXPECT_EQ(countType(Edr_Doc_root(doc), Edr_NodeType_drawList), drawings);
            EXPECT_NE(inlineShapeGroup(Edr_Doc_root(doc), 1029), nullptr);
            Edr_Doc_release(doc);
        });
    }
}

// An inline picture in a field's result (the reader gives its rule the
// field) is saved inside the field: the one the text before it opened, or,
// where no text opened it, one of its own around the picture alone. The
// field comes back with the picture when the file is read.
TEST_F(WordWriterTest, InlinePicturesStayInTheirFields)
{
    struct Case {
        const char *what;
        bool ownField;
    } cases[] = {
        {"in the field the text before it opened", false},
        {"in a field of its own", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string source = copyFixture("drawings.doc");
        run([&] {
            Edr_Doc *doc = nullptr;
            ASSERT_EQ(load(source, &doc), 0);
            Edr_Node *picture = inlinePicture(Edr_Doc_root(doc));
            ASSERT_NE(picture, nullptr);
            StyleRule *own = WordWriter_findStyleRule(doc, Edr_Node_group(picture)->ids[0]);
            ASSERT_NE(own, nullptr);
            ASSERT_NE(StyleRule_findProp(own, 149), nullptr);
            if (c.ownField) {
                // The text groups before the picture open no field.
                for (Edr_Node *g = Edr_Node_firstChild(Edr_Node_parent(picture)); g != picture;
                     g = Edr_Node_nextSibling(g)) {
                    StyleRule *rule = WordWriter_findStyleRule(doc, Edr_Node_group(g)->ids[0]);
                    for (uint32_t id : {148u, 149u, 150u}) {
                        int removed = 1;
                        while (rule && removed)
                            ASSERT_EQ(StyleRule_removeProp(rule, id, &removed), 0);
                    }
                }
            }
            std::string saved = path("picture-field.doc");
            ASSERT_EQ(save(doc, saved), 0);
            Edr_Doc_release(doc);

            std::map<std::string, std::string> entries = listing(ctx(), saved);
            std::string wd = entries["WordDocument"].substr(19);
            const uint8_t *fib = reinterpret_cast<const uint8_t *>(wd.data());
            std::u16string text = mainText(fib);
            EXPECT_NE(text.find(u"An inline picture \x13 SHAPE \x14\x01\x15 and a metafile"),
                      std::u16string::npos);
            // Six field characters in the table: this field's and the
            // metafile's.
            EXPECT_EQ(u32at(fib, 0x9A + 8 * 16 + 4), 4u * 7 + 2 * 6);

            ASSERT_EQ(load(saved, &doc), 0);
            picture = inlinePicture(Edr_Doc_root(doc));
            ASSERT_NE(picture, nullptr);
            own = WordWriter_findStyleRule(doc, Edr_Node_group(picture)->ids[0]);
            ASSERT_NE(own, nullptr);
            EXPECT_NE(StyleRule_findProp(own, 149), nullptr);
            Edr_Doc_release(doc);
        });
    }
}

// An embedded object in a field (its picture names the object by property
// 153) is saved as the object's character: its run names the object's
// storage, which the copy of the source file's storages keeps, and marks it
// an object; no block of "Data" is copied for it. A picture without an
// object keeps its block and its position.
TEST_F(WordWriterTest, EmbeddedObjectsInFieldsNameTheirStorage)
{
    static constexpr uint8_t objectRun[15] = {0x03, 0x6A, 0xEF, 0xCD, 0xAB, 0x00, 0x0A, 0x08,
                                              0x01, 0x55, 0x08, 0x01, 0x56, 0x08, 0x01};
    const std::string objectSprms(reinterpret_cast<const char *>(objectRun), sizeof objectRun);
    size_t dataSize[2] = {};
    for (bool embedded : {false, true}) {
        SCOPED_TRACE(embedded ? "embedded object" : "picture");
        std::string source = copyFixture("drawings.doc");
        run([&] {
            Edr_Doc *doc = nullptr;
            ASSERT_EQ(load(source, &doc), 0);
            Edr_Node *picture = inlinePicture(Edr_Doc_root(doc));
            ASSERT_NE(picture, nullptr);
            StyleRule *own = WordWriter_findStyleRule(doc, Edr_Node_group(picture)->ids[0]);
            ASSERT_NE(own, nullptr);
            ASSERT_NE(StyleRule_findProp(own, 149), nullptr);
            if (embedded) {
                Prop p;
                Prop_zero(&p);
                Prop_setInt(&p, 153, 0xABCDEF);
                int changed = 0;
                ASSERT_EQ(StyleRule_setProp(own, &p, &changed), 0);
            }
            std::string saved = path("object-field.doc");
            ASSERT_EQ(save(doc, saved), 0);
            Edr_Doc_release(doc);

            std::map<std::string, std::string> entries = listing(ctx(), saved);
            std::string wd = entries["WordDocument"].substr(19);
            const uint8_t *fib = reinterpret_cast<const uint8_t *>(wd.data());
            std::u16string text = mainText(fib);
            EXPECT_NE(text.find(u"\x13 SHAPE \x14\x01\x15"), std::u16string::npos);
            EXPECT_EQ(wd.find(objectSprms) != std::string::npos, embedded);
            dataSize[embedded] = entries["Data"].size();
            // The saved file opens again.
            ASSERT_EQ(load(saved, &doc), 0);
            Edr_Doc_release(doc);
        });
    }
    EXPECT_LT(dataSize[1], dataSize[0]);
}

// A save moves inline pictures' blocks in "Data"; the document, which
// reads the saved file from then on, names the blocks where they now are,
// so a second save over that file keeps every picture the first one wrote.
TEST_F(WordWriterTest, InlinePicturesSurviveSavingTwiceOverTheOpenedFile)
{
    auto pictureChars = [&](const std::string &file) {
        std::map<std::string, std::string> entries = listing(ctx(), file);
        std::string wd = entries["WordDocument"].substr(19);
        const uint8_t *fib = reinterpret_cast<const uint8_t *>(wd.data());
        size_t n = 0;
        for (uint32_t i = 0; i < u32at(fib, 0x4C); i++)
            n += u16at(fib, 1024 + 2 * i) == 0x01;
        return n;
    };
    // Two pictures in one, twelve in the other: the blocks move in both.
    for (const char *name : {"drawings", "pictable"}) {
        SCOPED_TRACE(name);
        std::string source = copyFixture(std::string(name) + ".doc");
        run([&] {
            Edr_Doc *doc = nullptr;
            ASSERT_EQ(load(source, &doc), 0);
            ASSERT_EQ(save(doc, source), 0);
            size_t once = pictureChars(source);
            EXPECT_GE(once, 2u);
            ASSERT_EQ(save(doc, source), 0);
            Edr_Doc_release(doc);
            EXPECT_EQ(pictureChars(source), once);
        });
    }
}

namespace {

// The data blocks of fields in a saved file: for every character run
// whose sprms are sprmCPicLocation, sprmCFData 1 and sprmCFSpec 1, the
// block of the saved "Data" at the offset it names (its length is its
// first four bytes), in the order the runs are stored.
std::vector<std::string> fieldDataBlocks(const std::string &wd, const std::string &data)
{
    static const std::string flags("\x06\x08\x01\x55\x08\x01", 6);
    const uint8_t *w = reinterpret_cast<const uint8_t *>(wd.data());
    const uint8_t *d = reinterpret_cast<const uint8_t *>(data.data());
    std::vector<std::string> out;
    for (size_t at = wd.find(flags); at != std::string::npos; at = wd.find(flags, at + 1)) {
        if (at < 6 || u16at(w, uint32_t(at - 6)) != 0x6A03)
            continue;
        uint32_t offset = u32at(w, uint32_t(at - 4));
        if (uint64_t(offset) + 4 > data.size() || offset + uint64_t(u32at(d, offset)) > data.size())
            out.push_back("outside Data");
        else
            out.push_back(data.substr(offset, u32at(d, offset)));
    }
    return out;
}

// The field data references (property 147) of the text groups' rules
// under node, each rule once.
void fieldDataRefs(Edr_Doc *doc, Edr_Node *node, std::vector<StylePropItem *> *out)
{
    for (Edr_Node *c = Edr_Node_firstChild(node); c; c = Edr_Node_nextSibling(c)) {
        if (Edr_Node_type(c) != Edr_NodeType_group)
            continue;
        const uint32_t *key = Edr_Node_group(c)->ids;
        StyleRule *rule =
            key && *key >= Word_firstStyleId ? WordWriter_findStyleRule(doc, *key) : nullptr;
        for (StylePropItem *p = rule ? rule->firstProp : nullptr; p; p = p->next)
            if (p->value.id == 147 && std::find(out->begin(), out->end(), p) == out->end())
                out->push_back(p);
        fieldDataRefs(doc, c, out);
    }
}

// The distinct blocks that the fields of doc name in the "Data" bytes of
// the file it reads.
std::vector<std::string> namedBlocks(Edr_Doc *doc, const std::string &data)
{
    std::vector<StylePropItem *> refs;
    fieldDataRefs(doc, Edr_Doc_root(doc), &refs);
    std::vector<std::string> blocks;
    for (StylePropItem *p : refs) {
        uint32_t at = uint32_t(Prop_getInt(&p->value));
        if (uint64_t(at) + 4 <= data.size())
            blocks.push_back(
                data.substr(at, u32at(reinterpret_cast<const uint8_t *>(data.data()), at)));
    }
    std::sort(blocks.begin(), blocks.end());
    blocks.erase(std::unique(blocks.begin(), blocks.end()), blocks.end());
    return blocks;
}

} // namespace

// Form fields keep their data (a drop-down's entries and choice, a check
// box's state, a text field's name) through a save: the U+0001 of each
// field's code names a copy of the field's block in the saved "Data" and
// is marked as the field's data, and the document, which reads the saved
// file from then on, finds the blocks again for a second save over it. A
// block that cannot be read (outside "Data", lengths that do not fit)
// leaves a space in the code, as before, and the save goes on.
TEST_F(WordWriterTest, FormFieldsKeepTheirDataThroughASave)
{
    struct Case {
        const char *what;
        int64_t shift; // added to each field's data offset; -1: moved past "Data"
        bool kept;
        bool textFieldRemoved; // the blocks after it move in the saved "Data"
    } cases[] = {
        {"blocks kept", 0, true, false},
        {"blocks kept, moved by a field removed before them", 0, true, true},
        {"offsets past the end of Data", -1, false, false},
        {"offsets inside a block, whose lengths do not fit", 2, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string source = copyFixture("formfields.doc");
        const std::string srcData = listing(ctx(), source)["Data"].substr(19);
        run([&] {
            Edr_Doc *doc = nullptr;
            ASSERT_EQ(load(source, &doc), 0);
            if (c.textFieldRemoved) {
                Edr_Node *para = findParagraph(Edr_Doc_root(doc), "Anna end.");
                ASSERT_NE(para, nullptr);
                ASSERT_EQ(Edr_Node_addRefLive(doc, para), 0);
                ASSERT_EQ(Edr_Node_remove(doc, para), 0);
            }
            // The text fields' (alike), the drop-down's and the two check
            // boxes'.
            const std::vector<std::string> blocks = namedBlocks(doc, srcData);
            ASSERT_EQ(blocks.size(), 4u);
            for (const std::string &b : blocks)
                EXPECT_EQ(u16at(reinterpret_cast<const uint8_t *>(b.data()), 4), 68u);
            std::vector<StylePropItem *> refs;
            fieldDataRefs(doc, Edr_Doc_root(doc), &refs);
            for (StylePropItem *p : refs) {
                int32_t at = Prop_getInt(&p->value);
                if (c.shift)
                    Prop_setInt(&p->value, 147,
                                c.shift < 0 ? 0x7FFF0000 + at : at + int32_t(c.shift));
            }

            const std::string saved = c.kept ? source : path("formfields-saved.doc");
            std::string savedData;
            for (int round = 0; round < (c.kept ? 2 : 1); round++) {
                SCOPED_TRACE(round ? "saved again over the saved file" : "saved once");
                ASSERT_EQ(save(doc, saved), 0);
                std::map<std::string, std::string> entries = listing(ctx(), saved);
                const std::string wd = entries["WordDocument"].substr(19);
                savedData = entries["Data"].substr(19);
                std::vector<std::string> written = fieldDataBlocks(wd, savedData);
                std::sort(written.begin(), written.end());
                written.erase(std::unique(written.begin(), written.end()), written.end());
                EXPECT_EQ(written, c.kept ? blocks : std::vector<std::string>());
                // Each field is written as one of its own (the two text
                // fields side by side stay two), and its code holds its
                // U+0001 when its block went out, a space when not.
                std::u16string text = mainText(reinterpret_cast<const uint8_t *>(wd.data()));
                std::map<std::string, size_t> fields;
                for (size_t at = text.find(u'\x13'); at != std::u16string::npos;
                     at = text.find(u'\x13', at + 1)) {
                    size_t end = std::min(text.find(u'\x14', at), text.find(u'\x15', at));
                    ASSERT_NE(end, std::u16string::npos);
                    const std::u16string code = text.substr(at + 1, end - at - 1);
                    EXPECT_EQ(code.find(u'\x01') != std::u16string::npos, c.kept);
                    const size_t from = code.find_first_not_of(u' ');
                    std::string type;
                    for (size_t i = from; i < code.size() && code[i] > u' '; i++)
                        addUtf8(&type, code[i]);
                    fields[type]++;
                }
                const std::map<std::string, size_t> want = {
                    {"FORMTEXT", c.textFieldRemoved ? 2 : 3},
                    {"FORMDROPDOWN", 1},
                    {"FORMCHECKBOX", 2}};
                EXPECT_EQ(fields, want);
                // The paragraph of a check box alone is the field and its
                // mark: the no-break space that shows it empty is not text.
                ASSERT_GE(text.size(), 2u);
                EXPECT_EQ(text.substr(text.size() - 2), u"\x15\r");
            }
            Edr_Doc_release(doc);
            // The saved file reads back with the fields' data named.
            ASSERT_EQ(load(saved, &doc), 0);
            EXPECT_EQ(namedBlocks(doc, savedData), c.kept ? blocks : std::vector<std::string>());
            Edr_Doc_release(doc);
        });
    }
}

// A save to another file moves the blocks the fields name only with the
// document: when the document stays with its own file (the application
// could not rename the saved file into place, or the save was a copy), its
// next save over its own file copies the same blocks; when it moves to the
// saved file, its next save over that file finds them there.
TEST_F(WordWriterTest, ASaveToAnotherFileMovesTheBlockReferencesOnlyWithTheDocument)
{
    for (bool moved : {false, true}) {
        SCOPED_TRACE(moved ? "moved to the saved file" : "kept its own file");
        std::string source = copyFixture("formfields.doc");
        const std::string srcData = listing(ctx(), source)["Data"].substr(19);
        const std::string other = path("formfields-other.doc");
        run([&] {
            Edr_Doc *doc = nullptr;
            ASSERT_EQ(load(source, &doc), 0);
            // The blocks after the removed field move in a saved "Data".
            Edr_Node *para = findParagraph(Edr_Doc_root(doc), "Anna end.");
            ASSERT_NE(para, nullptr);
            ASSERT_EQ(Edr_Node_addRefLive(doc, para), 0);
            ASSERT_EQ(Edr_Node_remove(doc, para), 0);
            const std::vector<std::string> blocks = namedBlocks(doc, srcData);
            ASSERT_EQ(blocks.size(), 4u);
            ASSERT_EQ(save(doc, other), 0);
            ASSERT_NE(listing(ctx(), other)["Data"].substr(19), srcData);
            std::string own = source;
            if (moved) {
                Url *u = newFileUrl(other);
                ASSERT_EQ(Edr_Doc_setUrl(doc, u), 0);
                Url_free(u);
                own = other;
            } else {
                // The saved file is removed, as after a failed rename.
                ASSERT_EQ(std::remove(other.c_str()), 0);
                EXPECT_EQ(namedBlocks(doc, srcData), blocks);
            }
            ASSERT_EQ(save(doc, own), 0);
            const std::string savedData = listing(ctx(), own)["Data"].substr(19);
            EXPECT_EQ(namedBlocks(doc, savedData), blocks);
            Edr_Doc_release(doc);
        });
    }
}

// The structure of the tree becomes Word's special characters: the
// no-break space the reader fills an empty paragraph with is not written,
// neither alone nor after a picture or shape that is its paragraph's only
// content, while a no-break space of the text is, also one alone in its
// paragraph; and a cell's mark takes the place of its last paragraph mark,
// so a one-paragraph cell costs one character.
TEST_F(WordWriterTest, EmptyParagraphsAndCellsCostTheirMarksAlone)
{
    auto savedText = [&](const std::string &file) {
        std::map<std::string, std::string> entries = listing(ctx(), file);
        std::string wd = entries["WordDocument"].substr(19);
        return mainText(reinterpret_cast<const uint8_t *>(wd.data()));
    };
    auto shown = [](const std::u16string &text) {
        std::string out;
        for (char16_t ch : text) {
            char hex[8];
            snprintf(hex, sizeof hex, "<%x>", unsigned(ch));
            out += ch >= 0x20 && ch < 0x7F ? std::string(1, char(ch)) : std::string(hex);
        }
        return out;
    };
    const struct {
        const char *name;
        std::u16string expect;
    } cases[] = {
        {"nbsp", u"111\u00A0g and 15\u00A0mg.\r\rEnd.\r\u00A0\r\x01\r\x13 SHAPE \x14"},
        {"nbsp", u"\x01\x15\rLast.\r"},
        {"table", u"Red\x07\x07"},
        {"table", u"b2\x07"
                  u"c2\x07\x07"},
        {"table", u"\x07\x07"
                  u"After the table.\r"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string source = copyFixture(std::string(c.name) + ".doc");
        std::string saved = path(std::string(c.name) + "-marks.doc");
        run([&] {
            Edr_Doc *doc = nullptr;
            ASSERT_EQ(load(source, &doc), 0);
            ASSERT_EQ(save(doc, saved), 0);
            Edr_Doc_release(doc);
        });
        std::u16string text = savedText(saved);
        EXPECT_NE(text.find(c.expect), std::u16string::npos) << shown(text);
        EXPECT_EQ(text.find(u"\r\x07"), std::u16string::npos) << shown(text);
    }
}

// A shape kept in line (a SHAPE field) keeps what its anchor is measured
// from through a save, as a floating shape does: its anchor's bx and by
// are the source's (LibreOffice writes 2 and 2, column and paragraph), not
// 0 (the margins).
TEST_F(WordWriterTest, ShapesKeepWhatTheirAnchorsAreMeasuredFrom)
{
    // spid, bx, by and wr of each shape anchored in the main text.
    auto anchors = [&](const std::string &file) {
        std::map<std::string, std::string> entries = listing(ctx(), file);
        const std::string wd = entries["WordDocument"].substr(19);
        const std::string table = entries["1Table"].substr(19);
        std::vector<std::string> out;
        if (wd.size() < 0x1E2)
            return out;
        uint32_t fc = 0, lcb = 0;
        Pack_read(reinterpret_cast<const uint8_t *>(wd.data()) + 0x9A + 40 * 8, "2l", &fc, &lcb);
        const uint32_t n = lcb >= 4 ? (lcb - 4) / 30 : 0;
        for (uint32_t i = 0; i < n && fc + 4 * (n + 1) + 26 * (i + 1) <= table.size(); i++) {
            const uint8_t *f =
                reinterpret_cast<const uint8_t *>(table.data()) + fc + 4 * (n + 1) + 26 * i;
            const uint32_t flags = Bytes_peekU16Le(f + 20);
            out.push_back(std::to_string(Bytes_peekU32Le(f)) +
                          " bx=" + std::to_string((flags >> 1) & 3) +
                          " by=" + std::to_string((flags >> 3) & 3) +
                          " wr=" + std::to_string((flags >> 5) & 15));
        }
        return out;
    };
    // drawings.doc: a floating rectangle and text frame, and two pictures
    // kept in line as shapes (wr 3); a shape whose picture this build does
    // not read is left out of the save, the others must keep their flags.
    std::string source = copyFixture("drawings.doc");
    std::string saved = path("drawings-anchors.doc");
    run([&] {
        Edr_Doc *doc = nullptr;
        ASSERT_EQ(load(source, &doc), 0);
        ASSERT_EQ(save(doc, saved), 0);
        Edr_Doc_release(doc);
    });
    const std::vector<std::string> before = anchors(source), after = anchors(saved);
    uint32_t inLine = 0;
    for (const std::string &a : after) {
        EXPECT_NE(std::find(before.begin(), before.end(), a), before.end()) << a;
        inLine += a.find(" wr=3") != std::string::npos;
    }
    EXPECT_GE(after.size(), 3u);
    EXPECT_GE(inLine, 1u);
}

// A table row keeps its height through a save, exact or at least, and the
// table its indent (rowheights.doc: a table an inch in from the margin, a
// row exactly an inch high and one at least three quarters of an inch).
TEST_F(WordWriterTest, TableRowsKeepTheirHeightsAndIndent)
{
    auto rows = [&](Edr_Doc *doc) {
        std::vector<std::string> out;
        std::vector<Edr_Node *> stack{Edr_Doc_root(doc)};
        while (!stack.empty()) {
            Edr_Node *n = stack.back();
            stack.pop_back();
            for (Edr_Node *c = Edr_Node_firstChild(n); c; c = Edr_Node_nextSibling(c))
                if (Edr_Node_type(c) == Edr_NodeType_group)
                    stack.push_back(c);
            if (elementOf(n) != WordClass_tableRow)
                continue;
            const uint32_t *ids = Edr_Node_group(n)->ids;
            StyleRule *rule = nullptr;
            for (; ids && *ids && !rule; ids++)
                if (*ids >= Word_firstStyleId)
                    rule = WordWriter_findStyleRule(doc, *ids);
            std::string line = "row";
            for (uint32_t id : {44u, 65u, 54u}) {
                StylePropItem *p = rule ? StyleRule_findProp(rule, id) : nullptr;
                line += " " + std::to_string(id) + "=" +
                        (!p ? std::string("-")
                         : p->value.type == PropType_length
                             ? std::to_string(WordWriter_twips(Prop_getLength(&p->value)))
                             : "k" + std::to_string(p->value.type));
            }
            out.push_back(line);
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    std::string source = copyFixture("rowheights.doc");
    run([&] {
        Edr_Doc *doc = nullptr;
        ASSERT_EQ(load(source, &doc), 0);
        const std::vector<std::string> before = rows(doc);
        const std::vector<std::string> expect = {"row 44=1080 65=- 54=1440",
                                                 "row 44=1440 65=k69 54=1440"};
        EXPECT_EQ(before, expect);
        ASSERT_EQ(save(doc, path("rowheights-saved.doc")), 0);
        Edr_Doc_release(doc);
        Edr_Doc *again = nullptr;
        ASSERT_EQ(load(path("rowheights-saved.doc"), &again), 0);
        EXPECT_EQ(rows(again), before);
        Edr_Doc_release(again);
    });
}

// Fields nest at most twenty deep: a text group whose rule names more
// levels opens the first twenty, and every field it opens is ended.
TEST_F(WordWriterTest, FieldsNestNoDeeperThanTwentyLevels)
{
    std::string source = copyFixture("fields.doc");
    std::string saved = path("fields-deep.doc");
    run([&] {
        Edr_Doc *doc = nullptr;
        ASSERT_EQ(load(source, &doc), 0);
        // The rule of the first text group in a field.
        StyleRule *rule = nullptr;
        findNode(Edr_Doc_root(doc), [&](Edr_Node *n) {
            if (elementOf(n) == WordClass_textGroup)
                for (const uint32_t *ids = Edr_Node_group(n)->ids; ids && *ids && !rule; ids++) {
                    StyleRule *r =
                        *ids >= Word_firstStyleId ? WordWriter_findStyleRule(doc, *ids) : nullptr;
                    StylePropItem *marker = r ? StyleRule_findProp(r, 149) : nullptr;
                    if (marker && Prop_getInt(&marker->value) != 1)
                        rule = r;
                }
            return rule != nullptr;
        });
        ASSERT_NE(rule, nullptr);
        char16_t code[] = u" QUOTE x ";
        for (int level = 0; level < 24; level++) {
            Prop p;
            Prop_zero(&p);
            Prop_setUstr(&p, 148, code, uint32_t(std::size(code) - 1));
            ASSERT_EQ(StyleRule_appendProp(rule, &p), 0);
            Prop_zero(&p);
            Prop_setInt(&p, 149, 35);
            ASSERT_EQ(StyleRule_appendProp(rule, &p), 0);
        }
        ASSERT_EQ(save(doc, saved), 0);
        Edr_Doc_release(doc);
    });
    std::map<std::string, std::string> entries = listing(ctx(), saved);
    std::string wd = entries["WordDocument"].substr(19);
    const uint8_t *fib = reinterpret_cast<const uint8_t *>(wd.data());
    int depth = 0, deepest = 0;
    for (uint32_t i = 0; i < u32at(fib, 0x4C); i++) {
        char16_t c = char16_t(u16at(fib, 1024 + 2 * i));
        if (c == 0x13)
            deepest = std::max(deepest, ++depth);
        else if (c == 0x15)
            depth--;
        ASSERT_GE(depth, 0) << "at " << i;
    }
    EXPECT_EQ(deepest, 20);
    EXPECT_EQ(depth, 0);
}

// A cell left without paragraphs (its text removed by an edit) writes its
// own mark: the paragraph mark of the text before the table stays a
// paragraph mark instead of becoming the cell's.
TEST_F(WordWriterTest, ACellWithoutParagraphsWritesItsOwnMark)
{
    std::string source = copyFixture("table.doc");
    std::string saved = path("table-emptycell.doc");
    run([&] {
        Edr_Doc *doc = nullptr;
        ASSERT_EQ(load(source, &doc), 0);
        Edr_Node *cell = findNode(Edr_Doc_root(doc),
                                  [](Edr_Node *c) { return elementOf(c) == WordClass_tableCell; });
        ASSERT_NE(cell, nullptr);
        std::string first;
        textOf(cell, &first);
        ASSERT_EQ(first, "Wide head");
        ASSERT_EQ(Edr_Node_detach(doc, Edr_Node_firstChild(cell), nullptr), 0);
        ASSERT_EQ(Edr_Node_firstChild(cell), nullptr);
        // Read back, the cell holds the empty paragraph of its mark.
        std::vector<std::string> expect = outlineOf(doc);
        auto at = std::find(expect.begin(), expect.end(), "cell");
        ASSERT_NE(at, expect.end());
        expect.insert(at + 1, "p ");
        ASSERT_EQ(save(doc, saved), 0);
        Edr_Doc_release(doc);
        ASSERT_EQ(load(saved, &doc), 0);
        EXPECT_EQ(outlineOf(doc), expect);
        Edr_Doc_release(doc);
    });
    std::map<std::string, std::string> entries = listing(ctx(), saved);
    std::string wd = entries["WordDocument"].substr(19);
    const uint8_t *fib = reinterpret_cast<const uint8_t *>(wd.data());
    std::u16string text = mainText(fib);
    EXPECT_NE(text.find(u"two\r\x07"), std::u16string::npos);
    EXPECT_EQ(text.find(u"two\x07"), std::u16string::npos);
}

// An inline picture that names no picture block leaves a paragraph mark in
// its place.
TEST_F(WordWriterTest, APictureWithoutItsBlockBecomesAParagraphMark)
{
    std::string source = copyFixture("drawings.doc");
    run([&] {
        Edr_Doc *doc = nullptr;
        ASSERT_EQ(load(source, &doc), 0);
        Edr_Node *picture = inlinePicture(Edr_Doc_root(doc));
        ASSERT_NE(picture, nullptr);
        StyleRule *rule = WordWriter_findStyleRule(doc, Edr_Node_group(picture)->ids[0]);
        ASSERT_NE(rule, nullptr);
        int removed = 0;
        ASSERT_EQ(StyleRule_removeProp(rule, 146, &removed), 0);
        ASSERT_EQ(removed, 1);
        const size_t paragraphs = outlineOf(doc).size();
        std::string saved = path("no-block.doc");
        ASSERT_EQ(save(doc, saved), 0);
        Edr_Doc_release(doc);
        std::map<std::string, std::string> entries = listing(ctx(), saved);
        std::string wd = entries["WordDocument"].substr(19);
        const uint8_t *fib = reinterpret_cast<const uint8_t *>(wd.data());
        std::u16string text = mainText(fib);
        // Where the picture's U+0001 stood after the field, a mark.
        EXPECT_NE(text.find(u"An inline picture \x13 SHAPE \x14\x15\r and a metafile"),
                  std::u16string::npos);
        ASSERT_EQ(load(saved, &doc), 0);
        EXPECT_EQ(outlineOf(doc).size(), paragraphs + 1);
        Edr_Doc_release(doc);
    });
}

// An inline picture left out for want of its source file (or of its
// block) loses its block reference once the document moves to the saved
// file, whose "Data" holds no block for it at that offset (another
// picture's may lie there); until then the document reads its own file and
// the picture keeps it. A picture saved with its source keeps a reference,
// moved to where its block went.
TEST_F(WordWriterTest, APictureLeftOutLosesItsBlockReference)
{
    for (int withSource : {1, 0}) {
        SCOPED_TRACE(withSource ? "with its source" : "without its source");
        std::string source = copyFixture("drawings.doc");
        run([&] {
            Edr_Doc *doc = nullptr;
            ASSERT_EQ(load(source, &doc), 0);
            // The pictures, inline and floating, whose rules name their
            // block or drawing.
            std::function<size_t(Edr_Node *)> naming = [&](Edr_Node *node) {
                size_t n = 0;
                for (Edr_Node *c = Edr_Node_firstChild(node); c; c = Edr_Node_nextSibling(c)) {
                    if (Edr_Node_type(c) != Edr_NodeType_group)
                        continue;
                    const uint32_t *ids = Edr_Node_group(c)->ids;
                    StyleRule *rule = elementOf(c) == WordClass_picture && ids && *ids
                                          ? WordWriter_findStyleRule(doc, *ids)
                                          : nullptr;
                    n += rule && StyleRule_findProp(rule, 146) != nullptr;
                    n += naming(c);
                }
                return n;
            };
            auto namesBlock = [&] {
                Edr_Node *picture = inlinePicture(Edr_Doc_root(doc));
                const uint32_t *ids = picture ? Edr_Node_group(picture)->ids : nullptr;
                StyleRule *rule = ids && *ids ? WordWriter_findStyleRule(doc, *ids) : nullptr;
                return rule && StyleRule_findProp(rule, 146) != nullptr;
            };
            ASSERT_TRUE(namesBlock());
            const size_t pictures = naming(Edr_Doc_root(doc));
            ASSERT_GE(pictures, 2u);
            if (!withSource) {
                ASSERT_EQ(remove(source.c_str()), 0);
            }
            const std::string saved = path("picture-reference.doc");
            EXPECT_EQ(save(doc, saved), 0);
            EXPECT_TRUE(namesBlock());
            Url *u = newFileUrl(saved);
            ASSERT_EQ(Edr_Doc_setUrl(doc, u), 0);
            Url_free(u);
            EXPECT_EQ(save(doc, saved), 0);
            EXPECT_EQ(namesBlock(), bool(withSource));
            EXPECT_EQ(naming(Edr_Doc_root(doc)), withSource ? pictures : 0u);
            Edr_Doc_release(doc);
        });
    }
}

TEST_F(WordWriterTest, AFloatingPictureKeepsItsImage)
{
    std::string source = copyFixture("headerboxes.doc");
    run([&] {
        Edr_Doc *doc = nullptr;
        ASSERT_EQ(load(source, &doc), 0);
        std::string saved = path("headerboxes-saved.doc");
        ASSERT_EQ(save(doc, saved), 0);
        Edr_Doc_release(doc);
        std::map<std::string, std::string> theirs = listing(ctx(), source);
        std::map<std::string, std::string> mine = listing(ctx(), saved);
        std::vector<std::string> before =
            storedImages(theirs["WordDocument"].substr(19), theirs["1Table"].substr(19));
        std::vector<std::string> after =
            storedImages(mine["WordDocument"].substr(19), mine["1Table"].substr(19));
        ASSERT_EQ(before.size(), 1u);
        EXPECT_GT(before[0].size(), 100u);
        EXPECT_EQ(after, before);
    });
}

namespace {

// The tab stops of each paragraph under node that has any, in tree order:
// "position:alignment:leader" (position in twips) joined with spaces.
void tabStopsOf(Edr_Doc *doc, Edr_Node *node, std::vector<std::string> *out)
{
    for (Edr_Node *c = Edr_Node_firstChild(node); c; c = Edr_Node_nextSibling(c)) {
        if (Edr_Node_type(c) != Edr_NodeType_group)
            continue;
        const uint32_t *key = Edr_Node_group(c)->ids;
        StyleRule *rule = elementOf(c) == WordClass_paragraph && key && *key >= Word_firstStyleId
                              ? WordWriter_findStyleRule(doc, *key)
                              : nullptr;
        StylePropItem *p = rule ? StyleRule_findProp(rule, 105) : nullptr;
        if (p && p->value.type == PropType_tabStops && p->value.payload) {
            const TabStopList *tabs = reinterpret_cast<const TabStopList *>(p->value.payload);
            std::string line;
            for (int32_t i = 0; i < tabs->stopCount; i++)
                line += (i ? " " : "") +
                        std::to_string(WordWriter_twips(tabs->stops[i].stopPosition)) + ":" +
                        std::to_string(tabs->stops[i].stopKind & 7) + ":" +
                        std::to_string((tabs->stops[i].stopKind >> 3) & 7);
            out->push_back(line);
        }
        tabStopsOf(doc, c, out);
    }
}

bool holdsKind(Edr_Node *node, uint32_t kind)
{
    for (Edr_Node *c = Edr_Node_firstChild(node); c; c = Edr_Node_nextSibling(c))
        if (elementOf(c) == kind || (Edr_Node_type(c) == Edr_NodeType_group && holdsKind(c, kind)))
            return true;
    return false;
}

// Whether a footer of the document holds a page-number group.
bool footerHasPageNumber(Edr_Doc *doc)
{
    bool found = false;
    for (Edr_Node *c = Edr_Node_firstChild(Edr_Doc_root(doc)); c; c = Edr_Node_nextSibling(c)) {
        const uint32_t *key = elementOf(c) == WordClass_section ? Edr_Node_group(c)->ids : nullptr;
        StyleRule *rule =
            key && *key >= Word_firstStyleId ? WordWriter_findStyleRule(doc, *key) : nullptr;
        StylePropItem *p = rule ? StyleRule_findProp(rule, 121) : nullptr;
        Edr_Node *group = nullptr;
        if (p && Prop_getInt(&p->value) &&
            Edr_Doc_getKeyedGroup(doc, intptr_t(Prop_getInt(&p->value)), 1, &group) == 0 && group) {
            found = found || holdsKind(group, WordClass_pageNumber);
            Edr_Node_release(doc, group);
        }
    }
    return found;
}

} // namespace

// A footer's page number is saved as a PAGE field (begin with type 33, the
// code, separator, result, end) whose field table counts from the header
// text's first CP, so that readers number every page; a contents line's
// right tab with its dot leader is saved with the paragraph.
TEST_F(WordWriterTest, PageNumbersAndTabStopsSurviveASave)
{
    for (const char *name : {"pagenumbers", "leaders"}) {
        SCOPED_TRACE(name);
        std::string source = copyFixture(std::string(name) + ".doc");
        run([&] {
            Edr_Doc *doc = nullptr;
            ASSERT_EQ(load(source, &doc), 0);
            EXPECT_TRUE(footerHasPageNumber(doc));
            std::vector<std::string> tabsBefore, tabsAfter;
            tabStopsOf(doc, Edr_Doc_root(doc), &tabsBefore);
            std::string saved = path(std::string(name) + "-saved.doc");
            ASSERT_EQ(save(doc, saved), 0);
            Edr_Doc_release(doc);

            std::map<std::string, std::string> entries = listing(ctx(), saved);
            std::string wd = entries["WordDocument"].substr(19);
            std::string table = entries["1Table"].substr(19);
            const uint8_t *fib = reinterpret_cast<const uint8_t *>(wd.data());
            uint32_t ccpText = u32at(fib, 0x4C), ccpHdd = u32at(fib, 0x54);
            uint32_t fc = u32at(fib, 0x9A + 8 * 17), lcb = u32at(fib, 0x9A + 8 * 17 + 4);
            ASSERT_EQ(lcb, 4 * 4 + 2 * 3u);
            ASSERT_LE(fc + lcb, table.size());
            const uint8_t *t = reinterpret_cast<const uint8_t *>(table.data()) + fc;
            std::u16string field;
            for (uint32_t cp = u32at(t, 0); cp <= u32at(t, 8) && cp < ccpHdd; cp++)
                field += char16_t(u16at(fib, 1024 + 2 * (ccpText + cp)));
            EXPECT_EQ(field, u"\x13 PAGE \x14"
                             u"1\x15");
            EXPECT_EQ(t[16], 0x13);
            EXPECT_EQ(t[17], 33);
            EXPECT_EQ(t[18] & 0x1F, 0x14);
            EXPECT_EQ(t[20] & 0x1F, 0x15);

            ASSERT_EQ(load(saved, &doc), 0);
            EXPECT_TRUE(footerHasPageNumber(doc));
            tabStopsOf(doc, Edr_Doc_root(doc), &tabsAfter);
            EXPECT_EQ(tabsAfter, tabsBefore);
            Edr_Doc_release(doc);
            if (std::string(name) == "leaders") {
                // Two contents lines: a right tab at 15 cm with dots.
                ASSERT_EQ(tabsBefore.size(), 2u);
                EXPECT_EQ(tabsBefore[0], "8504:2:1");
                // The non-breaking hyphen is saved as a hyphen, the optional
                // one as the optional hyphen: neither word is joined.
                std::u16string text;
                for (uint32_t cp = 0; cp < ccpText; cp++)
                    text += char16_t(u16at(fib, 1024 + 2 * cp));
                EXPECT_NE(text.find(u"automne-hiver and the well\x1F"
                                    u"known line."),
                          std::u16string::npos);
            }
        });
    }
}

namespace {

// For every section of the document, the distance of its odd page header
// from the top of the page and of its odd page footer from the bottom, in
// twips (-1 where the section has no such story).
std::vector<std::pair<int32_t, int32_t>> headerDistances(Edr_Doc *doc)
{
    std::vector<std::pair<int32_t, int32_t>> out;
    for (Edr_Node *c = Edr_Node_firstChild(Edr_Doc_root(doc)); c; c = Edr_Node_nextSibling(c)) {
        const uint32_t *key = elementOf(c) == WordClass_section ? Edr_Node_group(c)->ids : nullptr;
        StyleRule *rule =
            key && *key >= Word_firstStyleId ? WordWriter_findStyleRule(doc, *key) : nullptr;
        if (!rule)
            continue;
        int32_t found[2] = {-1, -1};
        const uint32_t refs[2] = {118, 121}, props[2] = {51, 53};
        for (uint32_t side = 0; side < 2; side++) {
            StylePropItem *ref = StyleRule_findProp(rule, refs[side]);
            Edr_Node *group = nullptr;
            if (!ref || !Prop_getInt(&ref->value) ||
                Edr_Doc_getKeyedGroup(doc, intptr_t(Prop_getInt(&ref->value)), side, &group) ||
                !group)
                continue;
            const uint32_t *ids = Edr_Node_group(group)->ids;
            StyleRule *own =
                ids && *ids >= Word_firstStyleId ? WordWriter_findStyleRule(doc, *ids) : nullptr;
            StylePropItem *p = own ? StyleRule_findProp(own, props[side]) : nullptr;
            if (p && p->value.type == PropType_length)
                found[side] = WordWriter_twips(Prop_getLength(&p->value));
            Edr_Node_release(doc, group);
        }
        out.emplace_back(found[0], found[1]);
    }
    return out;
}

} // namespace

namespace {

// The paragraphs under node in tree order, each as "b" when it ends with a
// page break and "p" otherwise.
void breakEnds(Edr_Node *node, std::string *out)
{
    for (Edr_Node *c = Edr_Node_firstChild(node); c; c = Edr_Node_nextSibling(c)) {
        if (elementOf(c) == WordClass_paragraph)
            *out += Word_paraEndsWithPageBreak(c) ? "b" : "p";
        breakEnds(c, out);
    }
}

} // namespace

// A paragraph ends with a page break when the break is its last child or
// ends the text group or bookmark anchor that ends it: a paragraph holding
// only the break, one whose break is inside a bookmark, and the paragraphs
// that a break in the middle of a run ends; paragraphs that start a new page
// by their own property do not.
TEST_F(WordWriterTest, ParagraphsThatEndWithAPageBreak)
{
    const struct {
        const char *name;
        const char *ends;
    } cases[] = {
        {"manualbreak", "pbpp"},
        {"markbreak", "pbpp"},
        {"fields", "pppppbppbpppp"},
        {"pagebreak", "pppp"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string source = copyFixture(std::string(c.name) + ".doc");
        run([&] {
            Edr_Doc *doc = nullptr;
            ASSERT_EQ(load(source, &doc), 0);
            std::string ends;
            breakEnds(Edr_Doc_root(doc), &ends);
            EXPECT_EQ(ends, c.ends);
            Edr_Doc_release(doc);
        });
    }
}

// How far a section's headers stand from the top of the page and its
// footers from the bottom is saved in the section's properties
// (sprmSDyaHdrTop, sprmSDyaHdrBottom), so the saved file shows them where
// the source did rather than at a reader's default (720 twips): the
// fixtures' headers and footers stand 567, 1440 and 1440 twips away.
TEST_F(WordWriterTest, HeaderAndFooterDistancesSurviveASave)
{
    for (const char *name : {"pagenumbers", "contheaders", "headerboxes"}) {
        SCOPED_TRACE(name);
        std::string source = copyFixture(std::string(name) + ".doc");
        run([&] {
            Edr_Doc *doc = nullptr;
            ASSERT_EQ(load(source, &doc), 0);
            std::vector<std::pair<int32_t, int32_t>> before = headerDistances(doc);
            ASSERT_FALSE(before.empty());
            std::string saved = path(std::string(name) + "-distances.doc");
            ASSERT_EQ(save(doc, saved), 0);
            Edr_Doc_release(doc);

            // The SEPX of the first section names both distances it had.
            std::map<std::string, std::string> entries = listing(ctx(), saved);
            std::string wd = entries["WordDocument"].substr(19);
            std::string table = entries["1Table"].substr(19);
            const uint8_t *fib = reinterpret_cast<const uint8_t *>(wd.data());
            const uint8_t *t = reinterpret_cast<const uint8_t *>(table.data());
            uint32_t fc = u32at(fib, 0x9A + 8 * 6), lcb = u32at(fib, 0x9A + 8 * 6 + 4);
            ASSERT_GE(lcb, 20u);
            ASSERT_LE(fc + lcb, table.size());
            uint32_t sections = (lcb - 4) / 16;
            uint32_t fcSepx = u32at(t, fc + 4 * (sections + 1) + 2);
            ASSERT_LT(fcSepx + 2, wd.size());
            uint32_t cb = u16at(fib, fcSepx);
            ASSERT_LE(fcSepx + 2 + cb, wd.size());
            std::map<uint32_t, uint32_t> words;
            for (uint32_t at = fcSepx + 2; at + 2 <= fcSepx + 2 + cb;) {
                uint32_t sprm = u16at(fib, at);
                static constexpr uint32_t sizes[8] = {1, 1, 2, 4, 2, 2, 0, 3};
                uint32_t size = sizes[sprm >> 13];
                if (size == 2)
                    words[sprm] = u16at(fib, at + 2);
                at += 2 + size;
            }
            if (before[0].first >= 0) {
                ASSERT_EQ(words.count(0xB017), 1u);
                EXPECT_EQ(int32_t(words[0xB017]), before[0].first);
            }
            if (before[0].second >= 0) {
                ASSERT_EQ(words.count(0xB018), 1u);
                EXPECT_EQ(int32_t(words[0xB018]), before[0].second);
            }

            ASSERT_EQ(load(saved, &doc), 0);
            EXPECT_EQ(headerDistances(doc), before);
            Edr_Doc_release(doc);
        });
    }
}

namespace {

// The look of every note number under node, in tree order: its text and
// whether it is raised.
void noteMarks(Edr_Doc *doc, Edr_Node *node, std::vector<std::string> *out)
{
    for (Edr_Node *c = Edr_Node_firstChild(node); c; c = Edr_Node_nextSibling(c)) {
        if (Edr_Node_type(c) != Edr_NodeType_group)
            continue;
        uint32_t role = Word_noteRole(doc, c);
        if (role == WordNoteRole_footnoteMark || role == WordNoteRole_endnoteMark) {
            std::string text;
            textOf(c, &text);
            const uint32_t *key = Edr_Node_group(c)->ids;
            StyleRule *rule =
                key && *key >= Word_firstStyleId ? WordWriter_findStyleRule(doc, *key) : nullptr;
            StylePropItem *raised = rule ? StyleRule_findProp(rule, 86) : nullptr;
            out->push_back(text + (raised && raised->value.type == 133 ? " raised" : " level"));
        }
        noteMarks(doc, c, out);
    }
}

} // namespace

// Footnotes and endnotes are shown after the text, footnotes first, each
// note starting with its number, which the text shows raised where the
// note is referred to. A save writes them back as notes: each reference is
// character 2 at a CP the reference table lists (with its automatic
// number), each note's text starts with character 2 at a CP the text table
// lists, and the story ends with a mark of its own; the saved file shows
// the same notes with the same numbers, also when saved once more.
TEST_F(WordWriterTest, FootnotesAndEndnotesAreShownAndSavedAsNotes)
{
    std::string source = copyFixture("manynotes.doc");
    run([&] {
        Edr_Doc *doc = nullptr;
        ASSERT_EQ(load(source, &doc), 0);
        std::vector<std::string> before = outlineOf(doc);
        const std::vector<std::string> notes = {"p 1\tFootnote one text.",
                                                "p 2\tFootnote two, first paragraph.",
                                                "p Footnote two, second paragraph.",
                                                "p 3\tFootnote three text.",
                                                "p i\tEndnote one text.",
                                                "p ii\tEndnote two text."};
        ASSERT_GE(before.size(), notes.size());
        EXPECT_EQ(std::vector<std::string>(before.end() - long(notes.size()), before.end()), notes);
        std::string all;
        for (const std::string &line : before)
            all += line + "\n";
        EXPECT_NE(all.find("p First note here1 and a second2.\n"
                           "p An endnotei then a third footnote3 and another endnoteii.\n"
                           "p Last body paragraph.\n"),
                  std::string::npos)
            << all;
        std::vector<std::string> marks, marksAfter;
        noteMarks(doc, Edr_Doc_root(doc), &marks);
        const std::vector<std::string> expected = {
            "1 raised", "2 raised", "i raised", "3 raised", "ii raised",  // references
            "1 raised", "2 raised", "3 raised", "i raised", "ii raised"}; // the notes' own
        EXPECT_EQ(marks, expected);

        std::string saved = path("manynotes-saved.doc");
        ASSERT_EQ(save(doc, saved), 0);
        Edr_Doc_release(doc);

        std::map<std::string, std::string> entries = listing(ctx(), saved);
        std::string wd = entries["WordDocument"].substr(19);
        std::string table = entries["1Table"].substr(19);
        const uint8_t *fib = reinterpret_cast<const uint8_t *>(wd.data());
        const uint32_t ccpText = u32at(fib, 0x4C), ccpFtn = u32at(fib, 0x50),
                       ccpHdd = u32at(fib, 0x54), ccpEdn = u32at(fib, 0x60);
        auto charAt = [&](uint32_t cp) { return u16at(fib, 1024 + 2 * cp); };
        struct Kind {
            const char *name;
            uint32_t refPair, textPair, storyStart, storyLength, count;
        } kinds[] = {{"footnotes", 2, 3, ccpText, ccpFtn, 3},
                     {"endnotes", 46, 47, ccpText + ccpFtn + ccpHdd, ccpEdn, 2}};
        for (const Kind &kind : kinds) {
            SCOPED_TRACE(kind.name);
            uint32_t n = kind.count;
            uint32_t fc = u32at(fib, 0x9A + 8 * kind.refPair);
            ASSERT_EQ(u32at(fib, 0x9A + 8 * kind.refPair + 4), 4 * (n + 1) + 2 * n);
            ASSERT_LE(fc + 6 * n + 4, table.size());
            const uint8_t *refs = reinterpret_cast<const uint8_t *>(table.data()) + fc;
            for (uint32_t i = 0; i < n; i++) {
                uint32_t cp = u32at(refs, 4 * i);
                EXPECT_LT(cp, ccpText);
                EXPECT_EQ(charAt(cp), 0x02u) << i;
                EXPECT_EQ(u16at(refs, 4 * (n + 1) + 2 * i), i + 1) << i;
            }
            fc = u32at(fib, 0x9A + 8 * kind.textPair);
            ASSERT_EQ(u32at(fib, 0x9A + 8 * kind.textPair + 4), 4 * (n + 2));
            ASSERT_LE(fc + 4 * (n + 2), table.size());
            const uint8_t *texts = reinterpret_cast<const uint8_t *>(table.data()) + fc;
            EXPECT_EQ(u32at(texts, 0), 0u);
            for (uint32_t i = 0; i < n; i++)
                EXPECT_EQ(charAt(kind.storyStart + u32at(texts, 4 * i)), 0x02u) << i;
            // The last note ends before the story's own closing mark.
            EXPECT_EQ(u32at(texts, 4 * n), kind.storyLength - 1);
            EXPECT_EQ(u32at(texts, 4 * (n + 1)), kind.storyLength);
            EXPECT_EQ(charAt(kind.storyStart + kind.storyLength - 1), 0x0Du);
            EXPECT_EQ(charAt(kind.storyStart + kind.storyLength - 2), 0x0Du);
        }

        ASSERT_EQ(load(saved, &doc), 0);
        EXPECT_EQ(outlineOf(doc), before);
        noteMarks(doc, Edr_Doc_root(doc), &marksAfter);
        EXPECT_EQ(marksAfter, expected);
        ASSERT_EQ(save(doc, path("manynotes-twice.doc")), 0);
        Edr_Doc_release(doc);
        ASSERT_EQ(load(path("manynotes-twice.doc"), &doc), 0);
        EXPECT_EQ(outlineOf(doc), before);
        Edr_Doc_release(doc);
    });
}

// A note's reference mark is character 2 marked special (sprmCFSpec), so
// that readers take it for the automatic note number. When the number's
// look fills the 255 bytes a CHPX holds, the look gives way: its trailing
// modifiers are left out whole and the special modifier is kept, in the
// CHPX the formatted disk page stores.
TEST_F(WordWriterRecordsTest, ANoteMarkWhoseLookFillsItsChpxKeepsItsSpecialModifier)
{
    std::string source = copyFixture("manynotes.doc");
    withWriter([&](WordWriter *w) {
        Edr_Doc *doc = nullptr;
        ASSERT_EQ(load(source, &doc), 0);
        w->doc = doc;
        w->firstFreePage = 1536;
        // The first footnote reference of the main text.
        std::function<Edr_Node *(Edr_Node *)> firstMark = [&](Edr_Node *node) -> Edr_Node * {
            for (Edr_Node *c = Edr_Node_firstChild(node); c; c = Edr_Node_nextSibling(c)) {
                if (Edr_Node_type(c) != Edr_NodeType_group)
                    continue;
                if (Word_noteRole(doc, c) == WordNoteRole_footnoteMark)
                    return c;
                if (Edr_Node *found = firstMark(c))
                    return found;
            }
            return nullptr;
        };
        Edr_Node *mark = firstMark(Edr_Doc_root(doc));
        ASSERT_NE(mark, nullptr);
        uint32_t key = 0;
        for (const uint32_t *ids = Edr_Node_group(mark)->ids; ids && *ids && !key; ids++)
            if (*ids >= Word_firstStyleId)
                key = *ids;
        ASSERT_NE(key, 0u);
        // The mark's style: 62 font sizes (248 bytes), then bold and
        // italic (3 bytes each): 254 bytes of character modifiers.
        const uint32_t sizes = 62;
        w->styles = static_cast<WordStyleSlot *>(Mem_calloc(1, sizeof(WordStyleSlot)));
        ASSERT_NE(w->styles, nullptr);
        w->styleCount = w->styleCapacity = 1;
        WordStyleSlot &slot = w->styles[0];
        slot.key = key;
        slot.items = static_cast<WordStyleSprm *>(Mem_calloc(sizes + 2, sizeof(WordStyleSprm)));
        ASSERT_NE(slot.items, nullptr);
        slot.count = slot.capacity = sizes + 2;
        for (uint32_t i = 0; i < sizes; i++)
            slot.items[i] = WordStyleSprm{0x4A43, 2, {uint8_t(20 + i), 0, 0, 0}};
        slot.items[sizes] = WordStyleSprm{0x0835, 1, {1, 0, 0, 0}};
        slot.items[sizes + 1] = WordStyleSprm{0x0836, 1, {1, 0, 0, 0}};

        WordStoryWalk walk{};
        walk.w = w;
        walk.story = WordWalk_main;
        int skip = 0;
        Edr_Doc_readLock(doc);
        int err = WordProps_enterNode(&walk, mark, &skip);
        Edr_Doc_readUnlock(doc);
        ASSERT_EQ(err, 0);
        EXPECT_EQ(skip, 1);
        ASSERT_EQ(walk.cp, 1u);
        EXPECT_EQ(u16at(walk.text.data, 0), 0x02u);
        ASSERT_EQ(walk.noteRefs[0].count, 1u);
        ASSERT_EQ(walk.chpRuns.count, 1u);
        const WordOutRun &run = walk.chpRuns.runs[0];
        ASSERT_EQ(WordFkp_addChpx(w, run.fcFirst, run.fcLim, run.length,
                                  walk.chpRuns.pool.data + run.offset),
                  0);
        WordWalk_free(&walk);
        Edr_Doc_release(doc);
        w->doc = nullptr;

        // The stored CHPX: its modifiers one by one.
        const uint8_t *page = w->chpPage;
        ASSERT_EQ(page[511], 1);
        const uint32_t at = page[8] * 2u;
        ASSERT_NE(at, 0u);
        const uint32_t cb = page[at];
        const uint8_t *sprms = page + at + 1;
        std::map<uint32_t, uint32_t> seen; // sprm -> times
        uint32_t special = 0;
        for (uint32_t i = 0; i + 2 <= cb;) {
            uint32_t sprm = u16at(sprms, i);
            static constexpr uint32_t operand[8] = {1, 1, 2, 4, 2, 2, 0, 3};
            uint32_t size = operand[sprm >> 13];
            ASSERT_NE(size, 0u);
            ASSERT_LE(i + 2 + size, cb) << "a modifier cut short";
            seen[sprm]++;
            if (sprm == 0x0855)
                special = sprms[i + 2];
            i += 2 + size;
        }
        EXPECT_EQ(special, 1u) << "the mark lost its special modifier";
        EXPECT_EQ(seen[0x4A43], sizes);
        EXPECT_EQ(seen[0x0835], 1u); // bold fits beside the special modifier
        EXPECT_EQ(seen[0x0836], 0u); // italic gives way
        EXPECT_LE(cb, 255u);
    });
}

// The bookmark anchors of a document (nested ones too, and one that
// holds a page break) are saved as bookmarks: the names, the starts with
// the index of their ends, and the ends in ascending order, each start at
// or before its end. The saved file shows the same anchors around the same
// text, also when saved once more.
TEST_F(WordWriterTest, BookmarkAnchorsSurviveASave)
{
    const struct {
        const char *name;
        const char *expect;           // one anchor the fixture must show
    } cases[] = {{"listmarks", "1 "}, // an anchor inside another
                 {"markbreak", "0 "}, // an anchor around a page break
                 {"links", "0 "},     // anchors that links point at
                 {"fields", "0 "},    // the target of a page reference
                 {"word6", "0 "}};    // a Word 6 source
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string source = copyFixture(std::string(c.name) + ".doc");
        run([&] {
            Edr_Doc *doc = nullptr;
            ASSERT_EQ(load(source, &doc), 0);
            std::vector<std::string> before, after;
            anchorsOf(doc, Edr_Doc_root(doc), 0, &before);
            ASSERT_FALSE(before.empty());
            bool shown = false;
            for (const std::string &line : before)
                shown = shown || line.compare(0, strlen(c.expect), c.expect) == 0;
            EXPECT_TRUE(shown) << c.expect;
            std::string saved = path(std::string(c.name) + "-saved.doc");
            ASSERT_EQ(save(doc, saved), 0);
            Edr_Doc_release(doc);

            std::map<std::string, std::string> entries = listing(ctx(), saved);
            std::string wd = entries["WordDocument"].substr(19);
            std::string table = entries["1Table"].substr(19);
            const uint8_t *fib = reinterpret_cast<const uint8_t *>(wd.data());
            const uint8_t *t = reinterpret_cast<const uint8_t *>(table.data());
            auto pair = [&](uint32_t index, uint32_t *lcb) {
                *lcb = u32at(fib, 0x9A + 8 * index + 4);
                return u32at(fib, 0x9A + 8 * index);
            };
            const uint32_t n = uint32_t(before.size());
            uint32_t sttbLength = 0, bkfLength = 0, bklLength = 0;
            uint32_t sttb = pair(21, &sttbLength), bkf = pair(22, &bkfLength),
                     bkl = pair(23, &bklLength);
            ASSERT_EQ(bkfLength, 8 * n + 4);
            ASSERT_EQ(bklLength, 4 * n + 4);
            ASSERT_GE(sttbLength, 6u);
            ASSERT_LE(sttb + sttbLength, table.size());
            ASSERT_LE(bkf + bkfLength, table.size());
            ASSERT_LE(bkl + bklLength, table.size());
            EXPECT_EQ(u16at(t, sttb), 0xFFFFu);
            EXPECT_EQ(u16at(t, sttb + 2), n);
            EXPECT_EQ(u16at(t, sttb + 4), 0u);
            std::vector<bool> endUsed(n, false);
            for (uint32_t i = 0; i < n; i++) {
                uint32_t ibkl = u16at(t, bkf + 4 * (n + 1) + 4 * i);
                ASSERT_LT(ibkl, n) << i;
                EXPECT_FALSE(endUsed[ibkl]) << i;
                endUsed[ibkl] = true;
                EXPECT_LE(u32at(t, bkf + 4 * i), u32at(t, bkl + 4 * ibkl)) << i;
                if (i) {
                    EXPECT_LE(u32at(t, bkf + 4 * (i - 1)), u32at(t, bkf + 4 * i)) << i;
                }
            }
            for (uint32_t i = 1; i < n; i++)
                EXPECT_LE(u32at(t, bkl + 4 * (i - 1)), u32at(t, bkl + 4 * i)) << i;

            ASSERT_EQ(load(saved, &doc), 0);
            anchorsOf(doc, Edr_Doc_root(doc), 0, &after);
            EXPECT_EQ(after, before);
            ASSERT_EQ(save(doc, path(std::string(c.name) + "-twice.doc")), 0);
            Edr_Doc_release(doc);
            ASSERT_EQ(load(path(std::string(c.name) + "-twice.doc"), &doc), 0);
            after.clear();
            anchorsOf(doc, Edr_Doc_root(doc), 0, &after);
            EXPECT_EQ(after, before);
            Edr_Doc_release(doc);
        });
    }
}

namespace {

// The bookmark names of a Word 97 file as its string table holds them
// (16-bit strings), in file order.
std::vector<std::string> bookmarkNames(EngineContext *ctx, const std::string &file)
{
    std::map<std::string, std::string> entries = listing(ctx, file);
    std::string wd = entries["WordDocument"].substr(19);
    const uint8_t *fib = reinterpret_cast<const uint8_t *>(wd.data());
    std::string table = entries[u16at(fib, 0x0A) & 0x0200 ? "1Table" : "0Table"].substr(19);
    const uint8_t *t = reinterpret_cast<const uint8_t *>(table.data());
    const uint32_t at = u32at(fib, 0x9A + 8 * 21), length = u32at(fib, 0x9A + 8 * 21 + 4);
    std::vector<std::string> names;
    if (length < 6 || at + length > table.size() || u16at(t, at) != 0xFFFF) {
        ADD_FAILURE() << "no 16-bit bookmark table in " << file;
        return names;
    }
    uint32_t pos = at + 6;
    for (uint32_t i = 0, n = u16at(t, at + 2); i < n && pos + 2 <= at + length; i++) {
        uint32_t chars = u16at(t, pos);
        pos += 2;
        std::string name;
        for (uint32_t c = 0; c < chars && pos + 2 <= at + length; c++, pos += 2)
            addUtf8(&name, char16_t(u16at(t, pos)));
        names.push_back(name);
    }
    return names;
}

} // namespace

// Hidden bookmarks (names that begin with one underscore, such as a
// heading's target or the last edit's place) keep their names exactly
// through a save, beside a visible bookmark of the same name without it
// and one with two underscores; their anchors still show the names that
// links point at.
TEST_F(WordWriterTest, HiddenBookmarkNamesSurviveASave)
{
    std::string source = copyFixture("hiddenmarks.doc");
    std::vector<std::string> names = bookmarkNames(ctx(), source);
    const std::vector<std::string> expected = {"_Toc1", "Toc1", "__Two", "_GoBack"};
    ASSERT_EQ(names, expected);
    run([&] {
        Edr_Doc *doc = nullptr;
        ASSERT_EQ(load(source, &doc), 0);
        std::vector<std::string> anchors;
        anchorsOf(doc, Edr_Doc_root(doc), 0, &anchors);
        EXPECT_EQ(anchors.size(), expected.size());
        std::string saved = path("hidden-marks.doc"), twice = path("hidden-marks-twice.doc");
        ASSERT_EQ(save(doc, saved), 0);
        Edr_Doc_release(doc);
        EXPECT_EQ(bookmarkNames(ctx(), saved), expected);

        ASSERT_EQ(load(saved, &doc), 0);
        std::vector<std::string> after;
        anchorsOf(doc, Edr_Doc_root(doc), 0, &after);
        EXPECT_EQ(after, anchors);
        ASSERT_EQ(save(doc, twice), 0);
        Edr_Doc_release(doc);
        EXPECT_EQ(bookmarkNames(ctx(), twice), expected);
    });
}

namespace {

// The bookmarks of a Word 97 file as "name start end" (CPs of its start
// and end tables), in file order.
std::vector<std::string> bookmarkSpans(EngineContext *ctx, const std::string &file)
{
    std::vector<std::string> names = bookmarkNames(ctx, file);
    std::map<std::string, std::string> entries = listing(ctx, file);
    std::string wd = entries["WordDocument"].substr(19);
    const uint8_t *fib = reinterpret_cast<const uint8_t *>(wd.data());
    std::string table = entries[u16at(fib, 0x0A) & 0x0200 ? "1Table" : "0Table"].substr(19);
    const uint8_t *t = reinterpret_cast<const uint8_t *>(table.data());
    const uint32_t starts = u32at(fib, 0x9A + 8 * 22), startsLength = u32at(fib, 0x9A + 8 * 22 + 4);
    const uint32_t ends = u32at(fib, 0x9A + 8 * 23), endsLength = u32at(fib, 0x9A + 8 * 23 + 4);
    const uint32_t n = startsLength >= 4 ? (startsLength - 4) / 8 : 0;
    const uint32_t endCount = endsLength >= 4 ? (endsLength - 4) / 4 : 0;
    std::vector<std::string> spans;
    if (n != names.size() || endCount != n || starts + startsLength > table.size() ||
        ends + endsLength > table.size()) {
        ADD_FAILURE() << "bookmark tables of " << file << " do not match its names";
        return spans;
    }
    for (uint32_t i = 0; i < n; i++) {
        uint32_t ibkl = u16at(t, starts + 4 * (n + 1) + 4 * i);
        uint32_t end = ibkl < n ? u32at(t, ends + 4 * ibkl) : 0xFFFFFFFF;
        spans.push_back(names[i] + " " + std::to_string(u32at(t, starts + 4 * i)) + " " +
                        std::to_string(end));
    }
    return spans;
}

} // namespace

// Bookmarks that start inside a paragraph get their anchors where they
// start and end: one after a paragraph's first words, an empty one (a
// point), one inside another, one that ends before the paragraph does,
// a point inside a web link's text and one around a lone no-break space.
// Links name them, and a save writes each at the same CPs, the web link
// still one field around its point and the no-break space kept.
TEST_F(WordWriterTest, BookmarksInsideParagraphsKeepTheirPlaceThroughASave)
{
    std::string source = copyFixture("midmarks.doc");
    const std::vector<std::string> expected = {"Lead 0 4",     "Middle 17 29", "_Hlt1 34 34",
                                               "Outer 49 65",  "Inner 55 60",  "_Hlt2 199 199",
                                               "Space 211 212"};
    ASSERT_EQ(bookmarkSpans(ctx(), source), expected);
    auto fieldsOf = [&](const std::string &file) {
        std::string wd = listing(ctx(), file)["WordDocument"].substr(19);
        std::u16string text = mainText(reinterpret_cast<const uint8_t *>(wd.data()));
        return std::count(text.begin(), text.end(), u'\x13');
    };
    run([&] {
        Edr_Doc *doc = nullptr;
        ASSERT_EQ(load(source, &doc), 0);
        std::vector<std::string> anchors;
        anchorsOf(doc, Edr_Doc_root(doc), 0, &anchors);
        const std::vector<std::string> shown = {"0 Lead: Lead",   "0 Middle: marked words",
                                                "0 Hlt1: ",       "0 Outer: holds inner text",
                                                "1 Inner: inner", "0 Hlt2: ",
                                                "0 Space: \u00a0"};
        EXPECT_EQ(anchors, shown);
        std::string saved = path("mid-marks.doc"), twice = path("mid-marks-twice.doc");
        ASSERT_EQ(save(doc, saved), 0);
        Edr_Doc_release(doc);
        EXPECT_EQ(bookmarkSpans(ctx(), saved), expected);
        EXPECT_EQ(fieldsOf(saved), 3);

        ASSERT_EQ(load(saved, &doc), 0);
        std::vector<std::string> after;
        anchorsOf(doc, Edr_Doc_root(doc), 0, &after);
        EXPECT_EQ(after, shown);
        ASSERT_EQ(save(doc, twice), 0);
        Edr_Doc_release(doc);
        EXPECT_EQ(bookmarkSpans(ctx(), twice), expected);
    });
}

// Bookmarks that end with a paragraph mark or in a later paragraph keep
// their ends through a save: one holding a whole paragraph with its mark,
// one from the middle of a paragraph to the middle of the next, a hidden
// one over two whole marks, one ending with the mark of an empty paragraph
// and one ending with a later paragraph's text, before its mark. Their
// anchors still hold the text of the paragraph they start in, and the
// empty paragraph stays empty.
TEST_F(WordWriterTest, BookmarksThatRunPastTheirParagraphKeepTheirEnds)
{
    std::string source = copyFixture("spanmarks.doc");
    const std::vector<std::string> expected = {"Whole 0 16", "Across 22 37", "_Ref1 49 70",
                                               "Empty 75 88", "Text 93 111"};
    ASSERT_EQ(bookmarkSpans(ctx(), source), expected);
    auto textOfFile = [&](const std::string &file) {
        std::string wd = listing(ctx(), file)["WordDocument"].substr(19);
        std::u16string text = mainText(reinterpret_cast<const uint8_t *>(wd.data()));
        std::string out;
        for (char16_t c : text)
            addUtf8(&out, c);
        return out;
    };
    run([&] {
        Edr_Doc *doc = nullptr;
        ASSERT_EQ(load(source, &doc), 0);
        std::vector<std::string> anchors;
        anchorsOf(doc, Edr_Doc_root(doc), 0, &anchors);
        const std::vector<std::string> shown = {"0 Whole: Whole paragraph", "0 Across: half and",
                                                "0 Ref1: over two", "0 Empty: to an empty",
                                                "0 Text: ends with"};
        EXPECT_EQ(anchors, shown);
        std::string saved = path("span-marks.doc"), twice = path("span-marks-twice.doc");
        ASSERT_EQ(save(doc, saved), 0);
        Edr_Doc_release(doc);
        EXPECT_EQ(bookmarkSpans(ctx(), saved), expected);
        EXPECT_NE(textOfFile(saved).find("then to an empty\r\rLast"), std::string::npos)
            << textOfFile(saved);

        ASSERT_EQ(load(saved, &doc), 0);
        std::vector<std::string> after;
        anchorsOf(doc, Edr_Doc_root(doc), 0, &after);
        EXPECT_EQ(after, shown);
        ASSERT_EQ(save(doc, twice), 0);
        Edr_Doc_release(doc);
        EXPECT_EQ(bookmarkSpans(ctx(), twice), expected);
    });
}

namespace {

// The frames of the paragraphs under node, in tree order, as
// "ppc dxaAbs dyaAbs width height wrap dcs given" (given: the modifiers
// the file gave, as WordFrame_* bits).
void framesOf(Edr_Doc *doc, Edr_Node *node, std::vector<std::string> *out)
{
    for (Edr_Node *c = Edr_Node_firstChild(node); c; c = Edr_Node_nextSibling(c)) {
        if (Edr_Node_type(c) != Edr_NodeType_group)
            continue;
        if (const WordParaFrame *f = Word_paraFrameOf(doc, c))
            out->push_back(std::to_string(f->ppc) + " " + std::to_string(f->dxaAbs) + " " +
                           std::to_string(f->dyaAbs) + " " + std::to_string(f->dxaWidth) + " " +
                           std::to_string(f->wHeightAbs) + " " + std::to_string(f->wr) + " " +
                           std::to_string(f->dcs) + " " + std::to_string(f->given));
        framesOf(doc, c, out);
    }
}

} // namespace

// A positioned narrow frame keeps its anchors, position, width and wrap
// through a save (it would else come back as a paragraph of the full
// width), the paragraphs around it stay plain, and LibreOffice reads the
// saved file's frame at its place and width.
TEST_F(WordWriterTest, PositionedFramesKeepTheirPlaceAndWidth)
{
    std::string source = copyFixture("frame.doc"), saved = path("frame-saved.doc");
    const std::vector<std::string> expected = {"32 5669 283 2268 0 2 0 63"};
    run([&] {
        Edr_Doc *doc = nullptr;
        ASSERT_EQ(load(source, &doc), 0);
        std::vector<std::string> frames;
        framesOf(doc, Edr_Doc_root(doc), &frames);
        EXPECT_EQ(frames, expected);
        ASSERT_EQ(save(doc, saved), 0);
        Edr_Doc_release(doc);
        ASSERT_EQ(load(saved, &doc), 0);
        frames.clear();
        framesOf(doc, Edr_Doc_root(doc), &frames);
        EXPECT_EQ(frames, expected);
        Edr_Doc_release(doc);
    });
    // LibreOffice: one frame, 10 cm from the left (3.9366 inches) and 4 cm
    // wide (1.5752 inches); 77 when it is not installed.
    std::string command =
        "/usr/bin/python3 -c \"import os, re, shutil, subprocess, sys, tempfile\n"
        "soffice = shutil.which('soffice')\n"
        "if not soffice: sys.exit(77)\n"
        "out = tempfile.mkdtemp()\n"
        "shutil.copy(sys.argv[1], os.path.join(out, 'f.doc'))\n"
        "subprocess.run([soffice, '-env:UserInstallation=file://' + out + '/p', '--headless',"
        " '--convert-to', 'fodt', '--outdir', out, os.path.join(out, 'f.doc')],"
        " stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)\n"
        "text = open(os.path.join(out, 'f.fodt')).read()\n"
        "shutil.rmtree(out)\n"
        "frames = re.findall(r'<draw:frame [^>]*svg:x=.([0-9.]+)in[^>]*svg:width=.([0-9.]+)in', "
        "text)\n"
        "sys.exit(0 if frames == [('3.9366', '1.5752')] else 1)\" " +
        saved;
    int status = std::system(command.c_str());
    if (!(WIFEXITED(status) && WEXITSTATUS(status) == 77)) {
        EXPECT_EQ(status, 0);
    }
}

// A frame gives back through a save the modifiers its file gave and no
// others (a vertical position of 0 added to a frame that gave none would
// move it from its paragraph to the top of the margin), and a dropped
// capital keeps its sprmPDcs (without it the letter is a frame of its
// own). dropcap.doc is LibreOffice's, rightframe.doc its frame moved to
// the right margin without a vertical position, framegiven.doc a frame of
// position, width and distances and a dropped capital without distances.
TEST_F(WordWriterTest, FramesKeepTheModifiersTheirFileGave)
{
    const int given = WordFrame_ppc | WordFrame_wr;
    const struct {
        const char *fixture;
        std::vector<std::string> frames;
    } cases[] = {
        {"dropcap.doc",
         {"32 0 0 0 0 2 25 " + std::to_string(given | WordFrame_dcs | WordFrame_dxaFromText)}},
        {"rightframe.doc",
         {"64 -8 0 0 0 2 0 " + std::to_string(given | WordFrame_dxaAbs | WordFrame_dxaFromText)}},
        {"framegiven.doc",
         {"64 -8 0 1701 0 0 0 " + std::to_string(WordFrame_ppc | WordFrame_dxaAbs |
                                                 WordFrame_dxaWidth | WordFrame_dxaFromText |
                                                 WordFrame_dyaFromText),
          "160 0 0 0 0 2 26 " + std::to_string(given | WordFrame_dcs)}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fixture);
        std::string source = copyFixture(c.fixture),
                    saved = path(std::string("given-") + c.fixture);
        run([&] {
            Edr_Doc *doc = nullptr;
            ASSERT_EQ(load(source, &doc), 0);
            std::vector<std::string> frames;
            framesOf(doc, Edr_Doc_root(doc), &frames);
            EXPECT_EQ(frames, c.frames);
            ASSERT_EQ(save(doc, saved), 0);
            Edr_Doc_release(doc);
            ASSERT_EQ(load(saved, &doc), 0);
            frames.clear();
            framesOf(doc, Edr_Doc_root(doc), &frames);
            EXPECT_EQ(frames, c.frames);
            Edr_Doc_release(doc);
        });
    }
}

// Whether each text group's rule hides its text, and each cell's
// background colour, in document order.
void hiddenAndShading(Edr_Doc *doc, Edr_Node *node, std::vector<std::string> *out)
{
    for (Edr_Node *c = Edr_Node_firstChild(node); c; c = Edr_Node_nextSibling(c)) {
        if (Edr_Node_type(c) != Edr_NodeType_group)
            continue;
        uint32_t kind = elementOf(c);
        const uint32_t *ids = Edr_Node_group(c)->ids;
        StyleRule *rule =
            ids && *ids >= Word_firstStyleId ? WordWriter_findStyleRule(doc, *ids) : nullptr;
        if (kind == WordClass_textGroup) {
            StylePropItem *display = rule ? StyleRule_findProp(rule, 34) : nullptr;
            std::string text;
            textOf(c, &text);
            bool hidden = display && display->value.type == PropType_none;
            out->push_back((hidden ? "hidden " : "shown ") + text);
        } else if (kind == WordClass_tableCell) {
            StylePropItem *back = rule ? StyleRule_findProp(rule, 2) : nullptr;
            out->push_back("cell " + (back ? std::to_string(Prop_getColour(&back->value) & 0xFFFFFF)
                                           : std::string("none")));
        }
        hiddenAndShading(doc, c, out);
    }
}

TEST_F(WordWriterTest, HiddenRunsAndCellShadingSurviveASave)
{
    std::string source = copyFixture("hidden.doc");
    run([&] {
        Edr_Doc *doc = nullptr;
        ASSERT_EQ(load(source, &doc), 0);
        std::vector<std::string> before;
        hiddenAndShading(doc, Edr_Doc_root(doc), &before);
        const std::vector<std::string> expected = {
            "shown Shown text, ", "hidden hidden words", "shown , shown again.", "shown A ",
            "hidden bold hidden", "shown  run.",         "cell 12632256",        "shown Grey",
            "cell 16777215",      "shown Plain",         "cell 8421376",         "shown Teal",
            "shown End."};
        ASSERT_EQ(before, expected);
        std::string saved = path("hidden-saved.doc");
        ASSERT_EQ(save(doc, saved), 0);
        Edr_Doc_release(doc);

        ASSERT_EQ(load(saved, &doc), 0);
        std::vector<std::string> after;
        hiddenAndShading(doc, Edr_Doc_root(doc), &after);
        Edr_Doc_release(doc);
        EXPECT_EQ(after, expected);

        // The row mark's properties give the cells' shading as palette
        // indexes as well (light grey 16, white 8, dark cyan 10, each in
        // the background bits), for readers that know no other form.
        std::map<std::string, std::string> entries = listing(ctx(), saved);
        const std::string wd = entries["WordDocument"].substr(19);
        const std::string shd80("\x09\xD6\x06\x00\x02\x00\x01\x40\x01", 9);
        EXPECT_NE(wd.find(shd80), std::string::npos);
    });
}

TEST_F(WordWriterTest, EveryCellOfAWideShadedRowKeepsItsColourThroughASave)
{
    // Thirty cells, each in a colour without a palette index: the colour
    // list of a row is carried in pieces of at most 22 cells, since one
    // modifier holds at most 255 bytes.
    std::string source = copyFixture("wideshading.doc");
    run([&] {
        std::vector<std::string> expected;
        for (uint32_t i = 0; i < 30; i++)
            expected.push_back("cell " +
                               std::to_string((0x10 + 7 * i) | 0x40 << 8 | (0x80 + 3 * i) << 16));
        Edr_Doc *doc = nullptr;
        ASSERT_EQ(load(source, &doc), 0);
        std::vector<std::string> before;
        hiddenAndShading(doc, Edr_Doc_root(doc), &before);
        std::vector<std::string> cells;
        for (const std::string &line : before)
            if (line.rfind("cell ", 0) == 0)
                cells.push_back(line);
        ASSERT_EQ(cells, expected);
        std::string saved = path("wideshading-saved.doc");
        ASSERT_EQ(save(doc, saved), 0);
        Edr_Doc_release(doc);

        ASSERT_EQ(load(saved, &doc), 0);
        std::vector<std::string> after;
        hiddenAndShading(doc, Edr_Doc_root(doc), &after);
        Edr_Doc_release(doc);
        EXPECT_EQ(after, before);
    });
}

// Each table cell's width, merge marks, shading and borders, from every
// rule the cell holds (a cell that spans columns holds its span's rule
// too), in document order.
void cellLooks(Edr_Doc *doc, Edr_Node *node, std::vector<std::string> *out)
{
    static constexpr uint32_t ids[] = {90, 100, 101, 2, 14, 15, 16, 17, 18, 19, 20, 21};
    for (Edr_Node *c = Edr_Node_firstChild(node); c; c = Edr_Node_nextSibling(c)) {
        if (Edr_Node_type(c) != Edr_NodeType_group)
            continue;
        if (elementOf(c) == WordClass_tableCell) {
            std::string line = "cell";
            for (uint32_t id : ids)
                for (const uint32_t *key = Edr_Node_group(c)->ids; key && *key; key++) {
                    StyleRule *rule =
                        *key >= Word_firstStyleId ? WordWriter_findStyleRule(doc, *key) : nullptr;
                    StylePropItem *p = rule ? StyleRule_findProp(rule, id) : nullptr;
                    if (!p)
                        continue;
                    line += " " + std::to_string(id) + "=" + std::to_string(p->value.type) + ":" +
                            std::to_string(int64_t(p->value.payload));
                    break;
                }
            out->push_back(line);
        }
        cellLooks(doc, c, out);
    }
}

TEST_F(WordWriterTest, CellsThatSpanColumnsKeepTheirLookThroughASave)
{
    for (const char *name : {"spans", "merges", "hmerge", "table"}) {
        SCOPED_TRACE(name);
        std::string source = copyFixture(std::string(name) + ".doc");
        run([&] {
            Edr_Doc *doc = nullptr;
            ASSERT_EQ(load(source, &doc), 0);
            std::vector<std::string> before, after;
            cellLooks(doc, Edr_Doc_root(doc), &before);
            ASSERT_FALSE(before.empty());
            std::string saved = path(std::string(name) + "-cells.doc");
            ASSERT_EQ(save(doc, saved), 0);
            Edr_Doc_release(doc);
            ASSERT_EQ(load(saved, &doc), 0);
            cellLooks(doc, Edr_Doc_root(doc), &after);
            Edr_Doc_release(doc);
            EXPECT_EQ(after, before);
        });
    }
}
