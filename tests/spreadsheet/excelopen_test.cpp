// What an opened workbook leaves on its document for the viewer: a BIFF8
// workbook can be edited (every node passes its node test) and saved; a
// BIFF5 one, which is not written back, is shown only.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "core/mem/mem.h"
#include "document/edr/doc.h"
#include "document/edr/node.h"
#include "document/edr/page.h"
#include "layout/layout.h"
#include "platform/url/url.h"
#include "platform/vfs/vfs.h"
#include "spreadsheet/chart/chart.h"
#include "spreadsheet/reader/excelopen.h"
#include "spreadsheet/reader/workbook.h"
#include "spreadsheet/sheetgrid.h"
#include "tests/document/edr_fixture.h"
#include "tests/document/types_support.h"
#include "tests/spreadsheet/biff_support.h"

namespace excelopen {

std::string workbookBytes(const char *name)
{
    std::ifstream in(std::string(VEXLAN_FIXTURES) + "/spreadsheet/" + name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

class ExcelOpenTest : public EdrFixture {};

TEST_F(ExcelOpenTest, Biff8WorkbooksOpenForEditingAndSaving)
{
    const struct {
        const char *file;
        bool editable;
    } cases[] = {
        {"lo_book.xls", true},
        {"xlwt_book5.xls", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        std::string file = workbookBytes(c.file);
        ASSERT_FALSE(file.empty());
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            VfsHandle *stream = memoryStream(ctx(), file, nullptr);
            ASSERT_NE(stream, nullptr);
            ASSERT_EQ(Excel_open(ctx(), nullptr, nullptr, stream, doc, root), 0);
            EXPECT_EQ(Edr_Doc_hasNodeTest(doc) != 0, c.editable);
            EXPECT_EQ(Edr_Doc_hasCallbackA(doc) != 0, c.editable);
            if (c.editable) {
                intptr_t ok = 0;
                Edr_Doc_readLock(doc);
                EXPECT_EQ(Edr_Doc_testNode(doc, intptr_t(root), &ok), 0);
                Edr_Doc_readUnlock(doc);
                EXPECT_EQ(ok, 1);
            }
        });
    }
}

// A workbook whose load fails at any point, its sheets' layout included,
// is left without the save hook and the node test: only a workbook loaded
// whole can be saved over its source. Every allocation of the load fails
// in turn (a failure the load gets over leaves a whole workbook) until
// the load runs without one.
TEST_F(ExcelOpenTest, AWorkbookWhoseLoadFailsCannotBeSavedOrEdited)
{
    using namespace biff;
    std::string file = compound(book8("", {rowRec(0, 2) + number(0, 0, 1.5) + number(0, 1, 2.5),
                                           rowRec(0, 1) + number(0, 0, 3.5)}));
    uint32_t failed = 0;
    for (uint64_t n = 1;; n++) {
        ASSERT_LT(n, 20000u);
        int rc = -1;
        bool injected = false, saves = false, edits = false;
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            VfsHandle *stream = memoryStream(ctx(), file, nullptr);
            ASSERT_NE(stream, nullptr);
            Mem_failAfter(n);
            rc = Excel_open(ctx(), nullptr, nullptr, stream, doc, root);
            injected = Mem_failPending() == 0;
            Mem_failAfter(0);
            saves = Edr_Doc_hasCallbackA(doc) != 0;
            edits = Edr_Doc_hasNodeTest(doc) != 0;
        });
        EXPECT_EQ(saves, rc == 0) << n << " " << rc;
        EXPECT_EQ(edits, rc == 0) << n << " " << rc;
        if (!injected) {
            EXPECT_EQ(rc, 0);
            break;
        }
        failed += rc != 0;
    }
    EXPECT_GT(failed, 20u);
}

// The workbook record keeps a copy of the URL of the document it was
// loaded into; a document without one leaves the record without one.
TEST_F(ExcelOpenTest, TheWorkbookKeepsTheDocumentsUrl)
{
    std::string file = workbookBytes("lo_book.xls");
    ASSERT_FALSE(file.empty());
    for (bool named : {true, false}) {
        SCOPED_TRACE(named);
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            std::unique_ptr<Url, void (*)(Url *)> held(
                named ? Url_newFromCstr("file://localhost/books/lo_book.xls") : nullptr, Url_free);
            const Url *url = held.get();
            ASSERT_EQ(url != nullptr, named);
            ASSERT_EQ(Edr_Doc_setUrl(doc, url), 0);
            VfsHandle *stream = memoryStream(ctx(), file, nullptr);
            ASSERT_NE(stream, nullptr);
            ASSERT_EQ(Excel_open(ctx(), nullptr, nullptr, stream, doc, root), 0);
            ExcelFindContext find{doc, nullptr};
            EXPECT_EQ(Edr_Doc_walkLocked(doc, Excel_walkFindRecord, nullptr, &find, 0, root), 0);
            const ExcelWorkbook *wb = static_cast<const ExcelWorkbook *>(find.found);
            const Url *kept = wb ? wb->url : nullptr;
            EXPECT_NE(wb, nullptr);
            EXPECT_EQ(kept != nullptr, named);
            if (kept && url) {
                EXPECT_NE(kept, url); // a copy of its own
                EXPECT_TRUE(Url_equals(kept, url));
            }
        });
    }
}

// A hidden or very hidden sheet gets no page that shows, while its cells
// stay in the workbook (formulas refer to them, a save writes them). A
// workbook whose visible sheets are all empty shows the first visible one
// as an empty grid; one without any visible sheet shows them all. Page
// keys follow the sheets' places in the workbook (from 0).
TEST_F(ExcelOpenTest, HiddenSheetsAreNotShownButKept)
{
    using namespace biff;
    const std::string full = rowRec(0, 1) + number(0, 0, 1.5);
    const std::string chart =
        rec(0x1002, std::string(16, '\0')) + rec(0x1033, "") + rec(0x1034, "");
    const struct {
        const char *name;
        std::vector<std::string> sheets;
        std::vector<uint16_t> types;
        std::vector<uint8_t> states;
        std::vector<int32_t> shown; // page keys
        uint32_t kept;              // sheet items in the workbook
    } cases[] = {
        {"hidden and very hidden", {full, full, full}, {}, {0, 1, 2}, {0}, 3},
        {"the first hidden", {full, full, full}, {}, {1, 0, 0}, {1, 2}, 3},
        {"a hidden chart sheet", {full, chart}, {0x10, 0x20}, {0, 1}, {0}, 2},
        {"the visible sheet empty", {full, full, ""}, {}, {1, 1, 0}, {2}, 3},
        {"none visible", {full, full}, {}, {1, 2}, {0, 1}, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = compound(book8("", c.sheets, 0x0600, c.types, c.states));
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            VfsHandle *stream = memoryStream(ctx(), file, nullptr);
            ASSERT_NE(stream, nullptr);
            ASSERT_EQ(Excel_open(ctx(), nullptr, nullptr, stream, doc, root), 0);
            Edr_Doc_readLock(doc);
            int err = Layout_document(doc);
            Edr_Doc_readUnlock(doc);
            ASSERT_EQ(err, 0);
            uint32_t pages = 0;
            Edr_Page_count(doc, &pages);
            std::vector<int32_t> keys;
            for (uint32_t i = 0; i < pages; i++) {
                int32_t key = -1;
                uint32_t kind = 0;
                ASSERT_EQ(Edr_Page_getKeyByIndex(&key, &kind, doc, i), 0);
                keys.push_back(key);
            }
            EXPECT_EQ(keys, c.shown);
            void *record = nullptr;
            ASSERT_EQ(Edr_Doc_findGridRecord(doc, &record, 0, 0), 0);
            const ExcelWorkbook *wb = static_cast<const ExcelWorkbook *>(record);
            ASSERT_NE(wb, nullptr);
            uint32_t kept = 0;
            for (const ExcelBookItem *i = wb->items; i; i = i->next)
                kept += i->kind == Excel_itemWorksheet || i->kind == Excel_itemChartSheet;
            EXPECT_EQ(kept, c.kept);
        });
    }
}

// The texts under a group, depth first.
std::u16string textUnder(Edr_Node *group)
{
    std::u16string out;
    for (Edr_Node *n = Edr_Node_firstChild(group); n; n = Edr_Node_nextSibling(n)) {
        if (Edr_Node_type(n) == Edr_NodeType_text) {
            const Edr_TextNode *t = Edr_Node_textPayload(n);
            out.append(t->chars, t->length);
        } else if (Edr_Node_type(n) == Edr_NodeType_group) {
            out += textUnder(n);
        }
    }
    return out;
}

// Each sheet's header and footer name their own sheet (&A) and number it
// (&P) by its place among the workbook's sheets (page keys from 1).
TEST_F(ExcelOpenTest, HeadersAndFootersNameAndNumberTheirSheet)
{
    using namespace biff;
    const std::string cells = rowRec(0, 1) + number(0, 0, 1.5);
    const std::string page = rec(0x0014, str8("&C&A")) + rec(0x0015, str8("&RPage &P of &A"));
    std::string file = compound(book8("", {page + cells, cells, page + cells}));
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        VfsHandle *stream = memoryStream(ctx(), file, nullptr);
        ASSERT_NE(stream, nullptr);
        ASSERT_EQ(Excel_open(ctx(), nullptr, nullptr, stream, doc, root), 0);
        const struct {
            intptr_t key;
            const char16_t *header, *footer;
        } want[] = {{1, u"Sheet1", u"Page 1 of Sheet1"},
                    {2, u"", u""},
                    {3, u"Sheet3", u"Page 3 of Sheet3"}};
        for (const auto &w : want) {
            SCOPED_TRACE(w.key);
            Edr_Node *header = nullptr, *footer = nullptr;
            ASSERT_EQ(Edr_Doc_getKeyedGroup(doc, w.key, 0, &header), 0);
            ASSERT_EQ(Edr_Doc_getKeyedGroup(doc, w.key, 1, &footer), 0);
            EXPECT_EQ(textUnder(header), w.header);
            EXPECT_EQ(textUnder(footer), w.footer);
            Edr_Node_release(doc, header);
            Edr_Node_release(doc, footer);
        }
    });
}

} // namespace excelopen
