// Edit mode through the application: the set-up and the editability
// report of a flowing-text document, the entry points' checks and codes,
// the font list, and the round trip of the selected text through the
// host's contents dialog (request 0x17000 and App_postEditApply).
#include "platform/vfs/romfs.h"
#include "core/config/config.h"
#include "core/mem/mem.h"
#include "core/style/prop.h"
#include "core/style/stylerule.h"
#include "platform/api/engine.h"
#include "document/edit/editdata.h"
#include "document/edit/selection.h"
#include "document/edr/doc.h"
#include "document/edr/node.h"
#include "spreadsheet/chart/chart.h"
#include "spreadsheet/edit/celledit.h"
#include "core/time/localeset.h"
#include "spreadsheet/reader/sheetstore.h"
#include "viewer/api/editing.h"
#include "core/container/obj.h"
#include "document/edr/page.h"
#include "document/edr/pageview.h"
#include "viewer/display/viewerstate.h"
#include "viewer/pageview/fvdisplay.h"
#include <map>
#include <string>
#include "viewer/api/keys.h"
#include "viewer/sheetview.h"
#include "viewer/view.h"
#include "viewer/api/textedit.h"
#include "viewer/cursor.h"
#include "spreadsheet/format/palette.h"
#include "spreadsheet/reader/workbook.h"
#include "spreadsheet/sheetgrid.h"
#include "spreadsheet/sheetedit.h"
#include "tests/platform/requests_fixture.h"
#include "tests/spreadsheet/sheetgrid_support.h"

namespace {

int acceptNode(Edr_Doc *, intptr_t, intptr_t *out)
{
    *out = 1;
    return 0;
}

int acceptAncestor(Edr_Doc *, Edr_Node *, int *flag)
{
    *flag = 1;
    return 0;
}

int saveNothing(Edr_Doc *, const Url *)
{
    return 0;
}

Edr_Node *firstText(Edr_Doc *doc, Edr_Node *node)
{
    for (; node; node = Edr_Node_nextSibling(node)) {
        if (Edr_Node_isText(doc, node))
            return node;
        if (Edr_Node *found = firstText(doc, Edr_Node_firstChild(node)))
            return found;
    }
    return nullptr;
}

// The first sheet grid record under node.
SheetGrid *firstGrid(Edr_Node *node)
{
    for (Edr_Node *c = Edr_Node_firstChild(node); c; c = Edr_Node_nextSibling(c)) {
        if (Edr_Node_type(c) == Edr_NodeType_grid)
            return static_cast<SheetGrid *>(
                static_cast<Edr_GridNode *>(Edr_Node_payload(c))->record);
        if (SheetGrid *g = firstGrid(c))
            return g;
    }
    return nullptr;
}

class EditModeTest : public RequestsFixture {
  protected:
    struct Contents {
        EditData data;
        std::string text;
        std::string ref;    // the cell reference (the record's own goes after the request)
        std::string format; // the number format string, likewise
    };
    ExcelWorkbook book{}; // a spreadsheet's workbook (its palette)
    SheetGrid *grid = nullptr;

    void SetUp() override
    {
        RequestsFixture::SetUp();
        Headless_setRequestHook(host, onEditRequest, this);
        ASSERT_EQ(start(), 1);
        ASSERT_TRUE(open(writeFile("a.txt", "alpha beta\n")));
        Headless_runTimers(host, 100);
    }
    // Applied changes are not saved in these tests: they are dropped so
    // that the engine may stop (it refuses while they are kept).
    void TearDown() override
    {
        if (host->instance && Fv_fromApp(inst))
            onAppThread([&] {
                if (FvViewer *v = Fv_fromApp(inst); v && v->editMode)
                    v->editMode->modified = 0;
            });
        RequestsFixture::TearDown();
    }
    static void onEditRequest(void *arg, int32_t code, void *record)
    {
        EditModeTest *t = static_cast<EditModeTest *>(arg);
        if (code == App_requestEditMode && record)
            t->reports.push_back(*static_cast<const EditModeReport *>(record));
        if (code == App_requestContents && record) {
            const EditData *d = static_cast<const EditData *>(record);
            t->contents.push_back(Contents{*d, d->text ? d->text : "", d->cellRef ? d->cellRef : "",
                                           d->formatString ? d->formatString : ""});
        }
        onHostRequest(arg, code, record);
    }
    FvViewer *viewer()
    {
        return Fv_fromApp(inst);
    }
    // The shown document as a spreadsheet's that accepts edits, and a grid
    // record of 5 rows and 3 columns for it (on the application thread).
    SheetGrid *sheetGrid(Edr_Doc **doc)
    {
        *doc = viewer()->page->document;
        (*doc)->typeCode = TextEdit_typeSheet;
        Edr_Doc_setNodeTest(*doc, acceptNode);
        return gridtest::makeGrid(5, 3, 20000, 50000);
    }
    // Puts grid g in doc and tells edit mode the document is shown (on the
    // application thread).
    void showGrid(Edr_Doc *doc, SheetGrid *g)
    {
        grid = g;
        ASSERT_EQ(Edr_Node_createRecordRef(doc, Edr_Doc_root(doc), Edr_Insert_lastChild, nullptr, g,
                                           Excel_gridRecordFree),
                  0);
        TextEdit_onAppEvent(viewer()->editMode, 1, 17, viewer());
    }
    // Sets up edit mode and shows the document as flowing text (type 226)
    // that accepts edits and can be saved.
    void setUpText()
    {
        ASSERT_EQ(App_setupEditMode(inst), 1);
        onAppThread([&] {
            Edr_Doc *doc = viewer()->page->document;
            doc->typeCode = TextEdit_typeText;
            Edr_Doc_setNodeTest(doc, acceptNode);
            Edr_Doc_setAncestorTest(doc, acceptAncestor);
            Edr_Doc_setCallbackA(doc, saveNothing);
            TextEdit_onAppEvent(viewer()->editMode, 1, 17, viewer());
        });
    }
    // Selects the first word and turns edit mode on.
    void selectWord()
    {
        onAppThread([&] {
            Edr_Doc *doc = viewer()->page->document;
            Edr_Node *text = firstText(doc, Edr_Doc_root(doc));
            ASSERT_NE(text, nullptr);
            ASSERT_EQ(Edr_Sel_select(doc, text, 0, 0, Edr_SelMode_word), 0);
            viewer()->editMode->editMode = 1;
        });
    }
    // Asks for the contents record (hook 3) and returns it.
    Contents gather()
    {
        size_t before = contents.size();
        EXPECT_EQ(App_postViewSecondaryAction(inst), 1);
        onAppThread([] {});
        EXPECT_EQ(contents.size(), before + 1);
        Contents c = contents.empty() ? Contents{} : contents.back();
        c.data.text = c.text.data();
        c.data.cellRef = c.data.cellRef ? c.ref.data() : nullptr;
        c.data.formatString = nullptr;
        return c;
    }
    // Hands a record back (mode 0) and returns the codes heard.
    std::string answer(Contents c)
    {
        c.data.text = c.text.data();
        c.data.cellRef = c.data.cellRef ? c.ref.data() : nullptr;
        notices.clear();
        EXPECT_EQ(App_postEditApply(inst, &c.data, 0), 1);
        onAppThread([] {});
        return noticeText();
    }
    // Runs a posted call and returns the codes heard.
    std::string codesOf(const std::function<int()> &call)
    {
        notices.clear();
        EXPECT_EQ(call(), 1);
        onAppThread([] {});
        return noticeText();
    }

    std::vector<EditModeReport> reports;
    std::vector<Contents> contents;
};

TEST_F(EditModeTest, SetUpReportsTheFlowingTextDocument)
{
    setUpText();
    EXPECT_EQ(noticeText(), "2 1");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].editable, 1u);
    EXPECT_EQ(reports[0].savable, 1u);
    EXPECT_EQ(reports[0].defaults[0], 255u);
    EXPECT_EQ(reports[0].defaults[4], 1u);
    EXPECT_EQ(reports[0].paletteCount, 16);
    EXPECT_EQ(reports[0].palette[15], 0xC0C0C0FFu);
    ASSERT_GE(reports[0].fontCount, 3);
    EXPECT_STREQ(reports[0].fontNames[1], "Times New Roman");
    // The report goes out once per record.
    onAppThread([&] { TextEdit_onAppEvent(viewer()->editMode, 1, 17, viewer()); });
    EXPECT_EQ(reports.size(), 1u);
    // A second set-up keeps the record.
    EXPECT_EQ(codesOf([&] { return App_setupEditMode(inst); }), "2");
    // The cursor's pictures joined the built-in files, and the table gave
    // back the room it grew by.
    onAppThread([&] {
        const RomFsTable *files = static_cast<const RomFsTable *>(viewer()->context->romFiles);
        ASSERT_NE(files, nullptr);
        EXPECT_GT(files->count, 2 + int32_t(sizeof RomFs_builtins / sizeof RomFs_builtins[0]));
        EXPECT_EQ(files->capacity, files->count);
    });
}

// The plain text as its loader leaves it: its text can be selected and
// read out (for copying), but it is not savable and nothing changes it.
TEST_F(EditModeTest, PlainTextIsSelectedAndReadOutButNeverChanged)
{
    ASSERT_EQ(App_setupEditMode(inst), 1);
    onAppThread([&] {
        Edr_Doc *doc = viewer()->page->document;
        EXPECT_EQ(Edr_Doc_getTypeCodeLocked(doc), uint32_t(TextEdit_typePlain));
        EXPECT_TRUE(Edr_Doc_hasNodeTest(doc));
        EXPECT_FALSE(Edr_Doc_hasCallbackA(doc));
        TextEdit_onAppEvent(viewer()->editMode, 1, 17, viewer());
        const EditHandlers &h = viewer()->editMode->handlers;
        EXPECT_NE(h.editCall, nullptr);
        EXPECT_NE(h.endEdit, nullptr);
        EXPECT_NE(h.openContents, nullptr);
        EXPECT_EQ(h.contents, nullptr);
        EXPECT_EQ(h.remove, nullptr);
    });
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].editable, 1u);
    EXPECT_EQ(reports[0].savable, 0u);
    selectWord();
    Contents c = gather();
    EXPECT_EQ(c.text, "alpha ");
    // A record handed back changes nothing: there is no contents hook.
    c.text = "omega ";
    answer(c);
    EXPECT_EQ(App_isModified(inst), 0);
    onAppThread([&] { App_clearSelection(inst); });
    selectWord();
    EXPECT_EQ(gather().text, "alpha ");
}

TEST_F(EditModeTest, SpreadsheetGetsTheSpreadsheetsHandlersOnly)
{
    ASSERT_EQ(App_setupEditMode(inst), 1);
    onAppThread([&] {
        Edr_Doc *doc = viewer()->page->document;
        doc->typeCode = TextEdit_typeSheet;
        Edr_Doc_setNodeTest(doc, acceptNode);
        TextEdit_onAppEvent(viewer()->editMode, 1, 17, viewer());
        EXPECT_NE(viewer()->editMode->handlers.contents, nullptr);
        EXPECT_NE(viewer()->editMode->handlers.valueHook, nullptr);
        EXPECT_EQ(viewer()->editMode->report.fontCount, 3);
        EXPECT_EQ(viewer()->editMode->report.defaults[1], 1u);
    });
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].editable, 1u);
    EXPECT_EQ(reports[0].savable, 0u);
    // The shown document holds no sheet grid: no cell lies under a point,
    // no reference names a cell and there is no current cell to edit.
    EXPECT_EQ(codesOf([&] { return App_postEditCall(inst, 1, 2, 0x10005); }), "5");
    EXPECT_EQ(codesOf([&] { return App_postEditCall(inst, 1, 2, 0x10000); }), "7");
    EXPECT_EQ(codesOf([&] { return App_postNamedValue(inst, "B2", 1); }), "24");
    EXPECT_EQ(codesOf([&] { return App_postNamedValue(inst, "2B", 1); }), "25");
    EXPECT_EQ(codesOf([&] { return App_postViewSecondaryAction(inst); }), "34"); // edit mode is off
    // Rows and columns without a current cell: refused, and the busy state
    // the call opened is ended.
    EXPECT_EQ(codesOf([&] { return App_postEditCommand(inst, 0x10000); }), "0 47 1");
    EXPECT_EQ(codesOf([&] { return App_postEditCommand2(inst, 0x10002); }), "0 47 1");
}

TEST_F(EditModeTest, ChecksAndCodesOfTheEntryPoints)
{
    // Without a record.
    EXPECT_EQ(codesOf([&] { return App_postEditCall(inst, 1, 2, 0x10000); }), "47");
    EXPECT_EQ(codesOf([&] { return App_discardChanges(inst); }), "47");
    EXPECT_EQ(codesOf([&] { return App_postEditEnd(inst); }), "47");
    // The busy state that inserting and deleting open ends when their
    // check fails, as nothing else would end it.
    EXPECT_EQ(codesOf([&] { return App_postEditCommand(inst, 0x10000); }), "0 47 1");
    EXPECT_EQ(codesOf([&] { return App_postEditCommand2(inst, 0x10000); }), "0 47 1");
    setUpText();
    // Edit mode off.
    EXPECT_EQ(codesOf([&] { return App_postViewPrimaryAction(inst); }), "15");
    EXPECT_EQ(codesOf([&] { return App_postViewSecondaryAction(inst); }), "34");
    // A point that hits nothing clears the selection; a bad mode is 7.
    EXPECT_EQ(codesOf([&] { return App_postEditCall(inst, 1, 2, 0x10000); }), "5");
    EXPECT_EQ(codesOf([&] { return App_postEditCall(inst, 1, 2, 0x10008); }), "7");
    // While the contents editor is open.
    EXPECT_EQ(codesOf([&] { return App_postEditEnd(inst); }), "17");
    EXPECT_EQ(codesOf([&] { return App_postEditCall(inst, 1, 2, 0x10000); }), "6");
    EXPECT_EQ(codesOf([&] { return App_postValue(inst, 3); }), "10");
    EXPECT_EQ(codesOf([&] { return App_postNamedValue(inst, "A1", 3); }), "23");
    EXPECT_EQ(codesOf([&] { return App_postEditEnd(inst); }), "18");
    // Handlers a text document does not install.
    EXPECT_EQ(codesOf([&] { return App_postValue(inst, 3); }), "46");
    EXPECT_EQ(codesOf([&] { return App_postEditCommand(inst, 0x10000); }), "0 46 1");
    // Deleting needs value 0x10000 and a selection. A refused delete ends
    // the busy state itself: the host ignores 32, and nothing is laid out
    // again to send the 1 that ends a delete that was done.
    selectWord();
    EXPECT_EQ(codesOf([&] { return App_postEditCommand2(inst, 0x10001); }), "0 32 1");
    EXPECT_EQ(App_isModified(inst), 0);
    EXPECT_EQ(codesOf([&] { return App_postEditCommand2(inst, 0x10000); }), "0 31");
    EXPECT_EQ(App_isModified(inst), 1);
    EXPECT_EQ(codesOf([&] { return App_discardChanges(inst); }), "44");
    EXPECT_EQ(App_isModified(inst), 0);
    // Hook 1 ends the edit.
    EXPECT_EQ(codesOf([&] { return App_postViewPrimaryAction(inst); }), "14");
    EXPECT_EQ(App_isEditMode(inst), 0);
    EXPECT_EQ(codesOf([&] { return App_postEditApply(inst, &contents.emplace_back().data, 0); }),
              "0 38 1");
}

// A delete that fails (memory runs out while the selection is read)
// reports 33 and then ends the busy state itself with 1, as nothing is
// laid out again to end it; the document is not marked changed.
TEST_F(EditModeTest, AFailedDeleteEndsTheBusyStateItOpened)
{
    setUpText();
    selectWord();
    notices.clear();
    onAppThread([&] {
        Mem_failAfter(1);
        App_deleteSelection(inst, 0x10000);
        Mem_failAfter(0);
    });
    EXPECT_EQ(noticeText(), "33 1");
    EXPECT_EQ(App_isModified(inst), 0);
}

// A call the application queue refuses (the engine is stopping) is not
// posted: a call that told the host it was busy closes that with code 1,
// the others tell nothing; what was copied for the call goes with it.
TEST_F(EditModeTest, ARefusedCallClosesTheBusyStateItOpened)
{
    setUpText();
    EditData record{};
    char text[] = "abc";
    record.text = text;
    struct {
        const char *name;
        std::function<int()> post;
        const char *codes;
    } cases[] = {
        {"value 2", [&] { return App_postEditCommand(inst, 0x10000); }, "0 1"},
        {"value 3", [&] { return App_postEditCommand2(inst, 0x10000); }, "0 1"},
        {"contents", [&] { return App_postEditApply(inst, &record, 1); }, "0 1"},
        {"named value", [&] { return App_postNamedValue(inst, "A1", 3); }, ""},
        {"edit call", [&] { return App_postEditCall(inst, 1, 2, 0x10000); }, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        notices.clear();
        inst->queue->shuttingDown = 1;
        EXPECT_EQ(c.post(), 0);
        inst->queue->shuttingDown = 0;
        onAppThread([] {});
        EXPECT_EQ(noticeText(), c.codes);
    }
}

// The edit calls a spy handler received: {x, y, code} each.
std::vector<std::vector<intptr_t>> &cellEdits()
{
    static std::vector<std::vector<intptr_t>> calls;
    return calls;
}

void spyEditCall(EngineInstance *, const intptr_t *args)
{
    cellEdits().push_back({args[0], args[1], args[2]});
}

// A cell edit takes its position from the view's on-screen cursor: none
// shown is code 5, else it runs as the edit call at the cursor's point
// with the host's value, through the edit call's own checks.
TEST_F(EditModeTest, CellEditRunsAtTheCursorsPoint)
{
    EXPECT_EQ(codesOf([&] { return App_postCellEdit(inst, 0x10005); }), "5"); // no cursor yet
    setUpText();
    cellEdits().clear();
    bool shown = false;
    Point at{-1, -1};
    onAppThread([&] {
        viewer()->editMode->handlers.editCall = spyEditCall;
        // A plain-text document: the cursor is made but does not show.
        ASSERT_NE(viewer()->cursor, nullptr);
        EXPECT_EQ(Cursor_getViewPoint(viewer(), &at), 0);
    });
    EXPECT_EQ(codesOf([&] { return App_postCellEdit(inst, 0x10005); }), "5");
    EXPECT_TRUE(cellEdits().empty());
    onAppThread([&] {
        viewer()->cursor->visible = 1;
        Cursor_setMode(viewer(), Cursor_modeCursor);
        shown = Cursor_getViewPoint(viewer(), &at) == 1;
    });
    ASSERT_TRUE(shown);
    EXPECT_EQ(codesOf([&] { return App_postCellEdit(inst, 0x10005); }), "");
    EXPECT_EQ(codesOf([&] { return App_postCellEdit(inst, 0x10007); }), "");
    ASSERT_EQ(cellEdits().size(), 2u);
    EXPECT_EQ(cellEdits()[0], (std::vector<intptr_t>{at.x, at.y, 0x10005}));
    EXPECT_EQ(cellEdits()[1], (std::vector<intptr_t>{at.x, at.y, 0x10007}));
    // The edit call's checks hold: contents editor open, not editable, no
    // handler.
    EXPECT_EQ(codesOf([&] { return App_postEditEnd(inst); }), "17");
    EXPECT_EQ(codesOf([&] { return App_postCellEdit(inst, 0x10005); }), "6");
    EXPECT_EQ(codesOf([&] { return App_postEditEnd(inst); }), "18");
    onAppThread([&] { viewer()->editMode->report.editable = 0; });
    EXPECT_EQ(codesOf([&] { return App_postCellEdit(inst, 0x10005); }), "48");
    onAppThread([&] {
        viewer()->editMode->report.editable = 1;
        viewer()->editMode->handlers.editCall = nullptr;
    });
    EXPECT_EQ(codesOf([&] { return App_postCellEdit(inst, 0x10005); }), "46");
    EXPECT_EQ(cellEdits().size(), 2u);
    onAppThread([&] {
        viewer()->cursor->visible = 0;
        Cursor_setMode(viewer(), Cursor_modeNone);
    });
    EXPECT_EQ(App_postCellEdit(nullptr, 0x10005), 0);
}

// The host's pointer code asks these on every hold and tap: the hold's
// secondary action needs a document kind that installed its edit call, and
// a tap's primary action is held back while an edit is in progress.
TEST_F(EditModeTest, PointerActionsFollowTheEditState)
{
    EXPECT_EQ(App_viewActionsEnabled(inst), 0); // no edit-mode record yet
    EXPECT_EQ(App_viewEditActive(inst), 0);
    ASSERT_EQ(App_setupEditMode(inst), 1);
    onAppThread([] {});
    EXPECT_EQ(App_viewActionsEnabled(inst), 0); // no document kind installed handlers
    setUpText();
    EXPECT_EQ(App_viewActionsEnabled(inst), 1);
    EXPECT_EQ(App_viewEditActive(inst), 0);
    // A selection made at a point starts the edit; hook 1 ends it.
    selectWord();
    EXPECT_EQ(App_viewEditActive(inst), 1);
    EXPECT_EQ(codesOf([&] { return App_postViewPrimaryAction(inst); }), "14");
    EXPECT_EQ(App_viewEditActive(inst), 0);
    EXPECT_EQ(App_viewActionsEnabled(inst), 1);
}

TEST_F(EditModeTest, UnchangedRoundTrip)
{
    setUpText();
    selectWord();
    Contents c = gather();
    EXPECT_EQ(c.data.kind, 92u);
    EXPECT_EQ(c.text, "alpha ");
    EXPECT_EQ(c.data.extra1, 2000u);
    // The text's white background is entry 7 of the palette.
    EXPECT_EQ(c.data.colourIndex2, 7);
    EXPECT_EQ(App_isContentsEditing(inst), 1);
    EXPECT_EQ(answer(c), "0 1 36");
    EXPECT_EQ(App_isContentsEditing(inst), 0);
    EXPECT_EQ(App_isModified(inst), 1);
    // A cancelled dialog closes it too: the record no longer says it is
    // open.
    Contents again = gather();
    EXPECT_EQ(App_isContentsEditing(inst), 1);
    notices.clear();
    ASSERT_EQ(App_postEditApply(inst, &again.data, 1), 1);
    onAppThread([] {});
    EXPECT_EQ(noticeText(), "0 46 1");
    EXPECT_EQ(App_isContentsEditing(inst), 0);
}

TEST_F(EditModeTest, SizeAndBackgroundAnswers)
{
    setUpText();
    selectWord();
    Contents c = gather();
    // A 1-point size is answered with 2 points and code 40.
    Contents r = c;
    r.data.fontSize = 0x10000;
    EXPECT_EQ(answer(r), "0 40 36");
    EXPECT_EQ((uint64_t(gather().data.fontSize) * 100) >> 16, 200u);
    // Background index 20 of 16 takes the palette's first colour; -1
    // removes the background again.
    r = gather();
    r.data.colourIndex2 = 20;
    EXPECT_EQ(answer(r), "0 36");
    EXPECT_EQ(gather().data.colourIndex2, 0);
    r = gather();
    r.data.colourIndex2 = -1;
    EXPECT_EQ(answer(r), "0 36");
    EXPECT_EQ(gather().data.colourIndex2, -1);
    // A font index out of range is reported and the first font used.
    r = gather();
    r.data.fontIndex = 99;
    EXPECT_EQ(answer(r), "0 39 36");
    EXPECT_EQ(gather().data.fontIndex, 0);
}

// The size read from the selection is 72 x (length + 1) in 16.16 points,
// held to the record's unsigned word: a size too large for it stays at the
// largest instead of wrapping round to a small one.
TEST_F(EditModeTest, AHugeFontSizeIsReadAsTheLargestSize)
{
    setUpText();
    selectWord();
    struct {
        int32_t inches; // 16.16
        uint32_t size;  // 16.16 points
    } cases[] = {
        {2 << 16, 72u * ((2u << 16) + 1)}, {59652322, 72u * 59652323u}, // the largest that fits
        {59652323, 0xFFFFFFFFu},                                        // one more
        {1000 << 16, 0xFFFFFFFFu},                                      // 1000 inches
        {INT32_MAX - 1, 0xFFFFFFFFu},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.inches);
        onAppThread([&] {
            Edr_Doc *doc = viewer()->page->document;
            StyleRule *rule = nullptr;
            ASSERT_EQ(StyleRule_create(&rule), 0);
            Prop value{};
            Prop_setLength(&value, 38, c.inches);
            int changed = 0;
            ASSERT_EQ(StyleRule_setProp(rule, &value, &changed), 0);
            ASSERT_EQ(Edr_Sel_applyRule(doc, rule), 0);
        });
        EXPECT_EQ(gather().data.fontSize, c.size);
        answer(gather()); // closes the dialog
    }
}

// A font chosen from the list is written as its full name, rest and
// comma included; reading the selection back finds that font's entry.
TEST_F(EditModeTest, FontWithARestIsFoundAgain)
{
    setUpText();
    int32_t index = -1;
    onAppThread([&] {
        EditModeRecord *record = viewer()->editMode;
        ASSERT_EQ(FontList_add(record, "Garamond,Bold"), 0);
        index = record->report.fontCount - 1;
    });
    ASSERT_GT(index, 0);
    selectWord();
    Contents r = gather();
    EXPECT_NE(r.data.fontIndex, index);
    r.data.fontIndex = index;
    EXPECT_EQ(answer(r), "0 36");
    EXPECT_EQ(gather().data.fontIndex, index);
}

// Memory running out while the selection is read: the host hears the
// edit codes (35 nothing to edit, 43 not applied), never an engine result
// code such as 1, which it would take for the end of its busy bracket.
TEST_F(EditModeTest, GatherWithoutMemoryAnswersWithEditCodes)
{
    setUpText();
    selectWord();
    Contents c = gather();
    for (uint64_t fail = 1;; fail++) {
        SCOPED_TRACE(fail);
        bool hit = false;
        int ok = 0;
        int32_t code = -1;
        EditData data{};
        onAppThread([&] {
            Mem_failAfter(fail);
            ok = TextEdit_gather(inst, &data, &code);
            hit = Mem_failPending() == 0;
            Mem_failAfter(0);
        });
        if (ok) {
            EXPECT_EQ(data.text ? std::string(data.text) : "", c.text);
            Mem_free(data.text);
            if (!hit)
                break;
            continue;
        }
        ASSERT_TRUE(hit);
        EXPECT_EQ(code, App_noticeNothingSelected);
        EXPECT_EQ(data.text, nullptr);
    }
    for (uint64_t fail = 1;; fail++) {
        SCOPED_TRACE(fail);
        bool hit = false;
        notices.clear();
        Contents r = c;
        r.data.text = r.text.data();
        onAppThread([&] {
            viewer()->editMode->contentsEditing = 1;
            Mem_failAfter(fail);
            TextEdit_apply(inst, &r.data, 0);
            hit = Mem_failPending() == 0;
            Mem_failAfter(0);
        });
        ASSERT_FALSE(notices.empty());
        EXPECT_EQ(App_isContentsEditing(inst), 0);
        if (notices.back() == App_noticeApplied && !hit)
            break;
        if (notices.back() != App_noticeApplied) {
            EXPECT_EQ(notices.back(), App_noticeApplyFailed);
        }
    }
}

TEST_F(EditModeTest, FontListCutsNamesAtTheFirstComma)
{
    ASSERT_EQ(App_setupEditMode(inst), 1);
    onAppThread([&] {
        EditModeRecord *record = viewer()->editMode;
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(FontList_add(record, "Arial,Helvetica,sans-serif"), 0);
        EXPECT_EQ(FontList_add(record, "Arial"), 0);
        EXPECT_EQ(FontList_add(record, "Courier"), 0);
        EXPECT_EQ(FontList_add(record, ",odd"), 0);
        ASSERT_EQ(record->report.fontCount, 3);
        EXPECT_STREQ(record->report.fontNames[0], "Arial");
        EXPECT_EQ(FontList_find(record, "Courier"), 1);
        EXPECT_EQ(FontList_find(record, "Missing"), 0);
        // A full name finds the entry of its part before the comma.
        EXPECT_EQ(FontList_find(record, "Courier,Bold"), 1);
        EXPECT_EQ(FontList_find(record, "Courier New"), 0);
        char *full = TextEdit_fontFullName(record, 0);
        EXPECT_STREQ(full, "Arial,Helvetica,sans-serif");
        Mem_free(full);
        full = TextEdit_fontFullName(record, 1);
        EXPECT_STREQ(full, "Courier");
        Mem_free(full);
        full = TextEdit_fontFullName(record, 2);
        EXPECT_STREQ(full, ",odd");
        Mem_free(full);
        EXPECT_EQ(TextEdit_fontFullName(record, 3), nullptr);
        FontList_clear(record);
        EXPECT_EQ(record->report.fontCount, 0);
    });
}

// A long list, as a document naming thousands of fonts makes: every name
// keeps its place in the order of adding, a name met again (alone or with
// other fallbacks after its comma) adds nothing, and each one is found.
TEST_F(EditModeTest, FontListKeepsEveryNameOfALongListInOrder)
{
    ASSERT_EQ(App_setupEditMode(inst), 1);
    onAppThread([&] {
        EditModeRecord *record = viewer()->editMode;
        ASSERT_NE(record, nullptr);
        FontList_clear(record);
        constexpr int kNames = 3000;
        auto nameOf = [](int i) { return "Face " + std::to_string(i * 7919 % 100003); };
        for (int round = 0; round < 2; round++)
            for (int i = 0; i < kNames; i++) {
                std::string name = nameOf(i) + (round ? ",Bold" : "");
                ASSERT_EQ(FontList_add(record, name.c_str()), 0) << name;
            }
        ASSERT_EQ(record->report.fontCount, kNames);
        for (int i = 0; i < kNames; i += 37) {
            EXPECT_EQ(std::string(record->report.fontNames[i]), nameOf(i));
            EXPECT_EQ(FontList_find(record, nameOf(i).c_str()), i);
            EXPECT_EQ(FontList_find(record, (nameOf(i) + ",Italic").c_str()), i);
            char *full = TextEdit_fontFullName(record, i);
            EXPECT_EQ(std::string(full), nameOf(i)) << "the first spelling stays";
            Mem_free(full);
        }
        EXPECT_EQ(FontList_find(record, "Face"), 0);
        EXPECT_EQ(FontList_find(record, "Face 1x"), 0);
        // Cleared and filled again, the list starts from nothing.
        FontList_clear(record);
        EXPECT_EQ(FontList_add(record, "Late"), 0);
        EXPECT_EQ(FontList_add(record, "Face 0"), 0);
        EXPECT_EQ(record->report.fontCount, 2);
        EXPECT_EQ(FontList_find(record, "Face 0"), 1);
    });
}

} // namespace

namespace {

// A shown spreadsheet: a grid record of 5 rows and 3 columns with a value
// in B2 and one in the sheet's last row.
TEST_F(EditModeTest, SpreadsheetCellRoundTrip)
{
    ASSERT_EQ(App_setupEditMode(inst), 1);
    onAppThread([&] {
        Edr_Doc *doc = nullptr;
        SheetGrid *g = sheetGrid(&doc);
        gridtest::setCells(
            g, {{1, 1, Excel_cellOwnText, u"42"}, {65535, 0, Excel_cellOwnText, u"end"}});
        Excel_Palette_setDefault(&book.palette);
        book.palette.entries[55][3] = 0x80;
        g->workbook = &book;
        showGrid(doc, g);
        // The workbook palette, each entry as 0xRRGGBBAA.
        ASSERT_EQ(viewer()->editMode->report.paletteCount, 56);
        EXPECT_EQ(viewer()->editMode->report.palette[0], 0x000000FFu);
        EXPECT_EQ(viewer()->editMode->report.palette[2], 0xFF0000FFu);
        EXPECT_EQ(viewer()->editMode->report.palette[55], 0x33333380u);
        EXPECT_EQ(viewer()->editMode->report.defaults[1], 1u);
    });
    EXPECT_EQ(codesOf([&] { return App_postNamedValue(inst, "b2", 1); }), "22");
    EXPECT_EQ(codesOf([&] { return App_postNamedValue(inst, "D1", 1); }), "24");
    EXPECT_EQ(codesOf([&] { return App_postNamedValue(inst, "A6", 1); }), "24");
    EXPECT_EQ(codesOf([&] { return App_postNamedValue(inst, "AAA1", 1); }), "24");
    EXPECT_EQ(codesOf([&] { return App_postNamedValue(inst, "A9999999999", 1); }), "24");
    EXPECT_EQ(codesOf([&] { return App_postNamedValue(inst, "1A", 1); }), "25");
    Contents c = gather();
    EXPECT_EQ(c.data.kind, 4065u);
    EXPECT_EQ(c.ref, "B2");
    EXPECT_EQ(c.text, "42");
    EXPECT_EQ(c.data.rowHeight, 20000u);
    EXPECT_EQ(c.data.columnWidth, 50000u);
    EXPECT_EQ(c.data.fontSize, 10u << 16);
    EXPECT_EQ(App_isContentsEditing(inst), 1);
    // Validation answers without applying: size 200 is refused with 40.
    EditData answer = c.data;
    answer.cellRef = nullptr;
    answer.formatString = const_cast<char *>("General");
    answer.fontSize = 200u << 16;
    EXPECT_EQ(codesOf([&] { return App_postEditApply(inst, &answer, 1); }), "0 40 1");
    answer.fontSize = 12u << 16;
    // The number format reaches the handler with the rest of the record.
    EXPECT_EQ(codesOf([&] { return App_postEditApply(inst, &answer, 1); }), "0 37 1");
    answer.formatString = nullptr;
    EXPECT_EQ(codesOf([&] { return App_postEditApply(inst, &answer, 1); }), "0 41 1");
    onAppThread([&] { viewer()->editMode->contentsEditing = 0; });
    // Arrows move the current cell inside the sheet.
    EXPECT_EQ(codesOf([&] { return App_postValue(inst, 0x10001); }), "");
    EXPECT_EQ(gather().ref, "C2");
    onAppThread([&] { viewer()->editMode->contentsEditing = 0; });
    EXPECT_EQ(codesOf([&] { return App_postValue(inst, 0x10001); }), "");
    EXPECT_EQ(codesOf([&] { return App_postValue(inst, 0x10003); }), "");
    EXPECT_EQ(gather().ref, "C3");
    onAppThread([&] { viewer()->editMode->contentsEditing = 0; });
    EXPECT_EQ(codesOf([&] { return App_postValue(inst, 0x10009); }), "13");
    // Row 65535 holds a value: inserting a row is refused and nothing changes.
    // The host shows 29 and 28 as alerts, which end its busy state; 32 is
    // only a notice there, so code 1 follows it.
    EXPECT_EQ(codesOf([&] { return App_postEditCommand(inst, 0x10000); }), "0 29");
    EXPECT_EQ(codesOf([&] { return App_postEditCommand(inst, 0x10001); }), "0 28");
    EXPECT_EQ(codesOf([&] { return App_postEditCommand2(inst, 0x10000); }), "0 32 1");
    EXPECT_EQ(App_isModified(inst), 0);
    // Ending the edit removes the frame and leaves edit mode.
    EXPECT_EQ(codesOf([&] { return App_postViewPrimaryAction(inst); }), "14");
    EXPECT_EQ(App_isEditMode(inst), 0);
    onAppThread(
        [&] { grid->workbook = nullptr; }); // the fake workbook stays out of the grid's teardown
}

// Inserting the two rows of a merged cell when memory runs out after the
// first: the row already inserted stays, and the workbook is marked
// changed for it (so that it is laid out again and saving is offered).
TEST_F(EditModeTest, LinesInsertedBeforeMemoryRunsOutAreMarkedChanged)
{
    ASSERT_EQ(App_setupEditMode(inst), 1);
    onAppThread([&] {
        Edr_Doc *doc = nullptr;
        SheetGrid *g = sheetGrid(&doc);
        gridtest::setCells(g, {{1, 1, Excel_cellOwnText, u"42"}});
        gridtest::setMerged(g, {{1, 1, 1, 2}});
        showGrid(doc, g);
    });
    EXPECT_EQ(codesOf([&] { return App_postNamedValue(inst, "B2", 1); }), "22");
    uint32_t rows = 0;
    onAppThread([&] { rows = grid->metrics->rowCount; });
    bool partial = false;
    for (uint64_t fail = 1; fail < 1000; fail++) {
        SCOPED_TRACE(fail);
        bool hit = false;
        uint32_t after = 0, modified = 0;
        onAppThread([&] {
            viewer()->editMode->modified = 0;
            Mem_failAfter(fail);
            viewer()->editMode->handlers.insert(inst, 0x10000);
            hit = Mem_failPending() == 0;
            Mem_failAfter(0);
            after = grid->metrics->rowCount;
            modified = viewer()->editMode->modified;
        });
        if (after != rows) {
            EXPECT_EQ(modified, 1u);
        }
        partial = partial || (hit && after == rows + 1);
        rows = after;
        if (!hit)
            break;
    }
    EXPECT_TRUE(partial);
}

// The font list of a workbook shown for editing holds the families its
// sheets' cell rules name: every sheet's, in the order of the sheets, each
// family once.
TEST_F(EditModeTest, TheFontListTakesTheFamiliesOfEverySheet)
{
    ASSERT_EQ(App_setupEditMode(inst), 1);
    auto withFamilies = [](SheetGrid *g, std::initializer_list<const char16_t *> families) {
        g->formatTable->rules =
            static_cast<StyleRule **>(Mem_calloc(families.size() + 1, sizeof(StyleRule *)));
        g->formatTable->count = uint16_t(families.size() + 1); // the last one without a rule
        uint32_t i = 0;
        for (const char16_t *family : families) {
            StyleRule *rule = nullptr;
            ASSERT_EQ(StyleRule_create(&rule), 0);
            Prop v{};
            Prop_setUstr(&v, 37, const_cast<char16_t *>(family),
                         uint32_t(std::char_traits<char16_t>::length(family)));
            ASSERT_EQ(StyleRule_appendProp(rule, &v), 0);
            g->formatTable->rules[i++] = rule;
        }
    };
    std::vector<std::string> names;
    onAppThread([&] {
        Edr_Doc *doc = nullptr;
        SheetGrid *first = sheetGrid(&doc);
        SheetGrid *second = gridtest::makeGrid(5, 3, 20000, 50000);
        withFamilies(first, {u"Zeta Sans", u"Alpha Serif"});
        withFamilies(second, {u"Alpha Serif", u"Mid Mono"});
        // The first sheet sits in a group of its own, the second beside it.
        Edr_Node *group = nullptr;
        ASSERT_EQ(Edr_Node_createGroup(doc, Edr_Doc_root(doc), Edr_Insert_lastChild, 0, &group), 0);
        ASSERT_EQ(Edr_Node_createRecordRef(doc, group, Edr_Insert_lastChild, nullptr, first,
                                           Excel_gridRecordFree),
                  0);
        Edr_Node_release(doc, group);
        showGrid(doc, second);
        const EditModeRecord *record = viewer()->editMode;
        for (int32_t i = 0; i < record->report.fontCount; i++)
            names.push_back(record->report.fontNames[i]);
    });
    std::vector<std::string> sheetFonts;
    for (const std::string &n : names)
        if (n == "Zeta Sans" || n == "Alpha Serif" || n == "Mid Mono")
            sheetFonts.push_back(n);
    EXPECT_EQ(sheetFonts, (std::vector<std::string>{"Zeta Sans", "Alpha Serif", "Mid Mono"}));
}

// A current cell belongs to the sheet it was chosen on: once another sheet
// is the shown one (here one put before it in the workbook), the cell
// operations have no current cell there rather than working on the other
// sheet's row and column, and nothing is stored in it.
TEST_F(EditModeTest, ACurrentCellStaysWithItsSheet)
{
    ASSERT_EQ(App_setupEditMode(inst), 1);
    Edr_Doc *doc = nullptr;
    SheetGrid *other = nullptr;
    onAppThread([&] {
        SheetGrid *g = sheetGrid(&doc);
        gridtest::setCells(g, {{4, 2, Excel_cellOwnText, u"last"}});
        showGrid(doc, g);
    });
    EXPECT_EQ(codesOf([&] { return App_postNamedValue(inst, "C5", 1); }), "22");
    Contents c = gather();
    EXPECT_EQ(c.ref, "C5");
    onAppThread([&] {
        viewer()->editMode->contentsEditing = 0;
        other = gridtest::makeGrid(2, 2, 20000, 50000);
        ASSERT_EQ(Edr_Node_createRecordRef(doc, Edr_Doc_root(doc), Edr_Insert_firstChild, nullptr,
                                           other, Excel_gridRecordFree),
                  0);
    });
    EXPECT_EQ(codesOf([&] { return App_postViewSecondaryAction(inst); }), "47");
    c.text = "new";
    EXPECT_EQ(answer(c), "0 47");
    EXPECT_EQ(codesOf([&] { return App_postValue(inst, 0x10001); }), "47");
    onAppThread([&] {
        EXPECT_EQ(other->cellTable->count, 0u);
        EXPECT_EQ(other->widthCells, nullptr);
        EXPECT_EQ(other->formulaCells, nullptr);
    });
}

// Deleting the last row or column of a sheet: the line that would become
// current is gone with it, so the new last one is current, and a value the
// dialog then gives the current cell lies inside the sheet.
TEST_F(EditModeTest, DeletingTheLastLineKeepsTheCurrentCellInTheSheet)
{
    struct Case {
        const char *ref;
        intptr_t command;
        const char *current;
    } const cases[] = {{"B5", 0x10001, "B4"}, {"C2", 0x10002, "B2"}};
    ASSERT_EQ(App_setupEditMode(inst), 1);
    onAppThread([&] {
        Edr_Doc *doc = nullptr;
        SheetGrid *g = sheetGrid(&doc);
        gridtest::setCells(g, {{1, 1, Excel_cellOwnText, u"42"}});
        showGrid(doc, g);
    });
    for (const Case &t : cases) {
        SCOPED_TRACE(t.ref);
        EXPECT_EQ(codesOf([&] { return App_postNamedValue(inst, t.ref, 1); }), "22");
        notices.clear();
        EXPECT_EQ(App_postEditCommand2(inst, t.command), 1);
        onAppThread([] {});
        Contents c = gather();
        EXPECT_EQ(c.ref, t.current);
        c.text = "new";
        answer(c);
        onAppThread([&] {
            const SheetMetrics *m = grid->metrics;
            const SheetCellTable *cells = grid->cellTable;
            for (uint32_t i = 0; i < cells->count; i++) {
                EXPECT_LT(cells->cells[i].row, m->rowCount) << i;
                EXPECT_LT(cells->cells[i].column, m->columnCount) << i;
            }
            for (const ExcelCellEdit *e = grid->widthCells; e; e = e->next) {
                EXPECT_LT(e->row, m->rowCount);
                EXPECT_LT(e->column, m->columnCount);
            }
        });
    }
}

// Deleting the rows (columns) of a merged range that reaches past the
// sheet's last row (column): the sheet's lines from the range's first on
// go, and the delete is answered as done, not as an error.
TEST_F(EditModeTest, DeletingARangeReachingPastTheSheetDeletesToItsEnd)
{
    struct Case {
        const char *ref;
        intptr_t command;
        uint32_t rows, columns;
    } const cases[] = {{"B4", 0x10001, 3, 3}, {"C1", 0x10002, 3, 2}};
    ASSERT_EQ(App_setupEditMode(inst), 1);
    onAppThread([&] {
        Edr_Doc *doc = nullptr;
        SheetGrid *g = sheetGrid(&doc);
        gridtest::setCells(g, {{0, 0, Excel_cellOwnText, u"1"}});
        // B4:B40 and C1:Z1 on a sheet of 5 rows and 3 columns.
        gridtest::setMerged(g, {{1, 3, 1, 39}, {2, 0, 25, 0}});
        showGrid(doc, g);
    });
    for (const Case &t : cases) {
        SCOPED_TRACE(t.ref);
        EXPECT_EQ(codesOf([&] { return App_postNamedValue(inst, t.ref, 1); }), "22");
        notices.clear();
        EXPECT_EQ(App_postEditCommand2(inst, t.command), 1);
        onAppThread([] {});
        // Busy, then deleted: no error between.
        EXPECT_EQ(noticeText(), "0 31");
        onAppThread([&] {
            EXPECT_EQ(grid->metrics->rowCount, t.rows);
            EXPECT_EQ(grid->metrics->columnCount, t.columns);
        });
    }
}

// Applying a new value when memory runs out in a later step: the value
// already stored stays, and the sheet is laid out again for it.
TEST_F(EditModeTest, AValueStoredBeforeMemoryRunsOutIsLaidOutAgain)
{
    ASSERT_EQ(App_setupEditMode(inst), 1);
    Edr_Doc *doc = nullptr;
    onAppThread([&] {
        SheetGrid *g = sheetGrid(&doc);
        gridtest::setCells(g, {{1, 1, Excel_cellOwnText, u"42"}});
        Excel_Palette_setDefault(&book.palette);
        g->workbook = &book;
        showGrid(doc, g);
    });
    EXPECT_EQ(codesOf([&] { return App_postNamedValue(inst, "B2", 1); }), "22");
    Contents c = gather();
    bool partial = false;
    for (uint64_t fail = 1; fail < 2000; fail++) {
        SCOPED_TRACE(fail);
        // Each pass stores a value other than the one before it.
        const std::string text = fail % 2 ? "7" : "8";
        const std::u16string wide(text.begin(), text.end());
        EditData data = c.data;
        data.text = const_cast<char *>(text.c_str());
        data.cellRef = nullptr;
        data.formatString = const_cast<char *>("General");
        bool hit = false, stored = false, marked = false;
        onAppThread([&] {
            Edr_Node *root = Edr_Doc_root(doc);
            root->flags &= ~uint32_t(Edr_Node_changedBit);
            const ExcelCell *before = Excel_Sheet_cellAt(grid, 1, 1);
            const bool had = before && before->text && wide == before->text;
            Mem_failAfter(fail);
            viewer()->editMode->handlers.contents(inst, &data, 0);
            hit = Mem_failPending() == 0;
            Mem_failAfter(0);
            marked = (root->flags & Edr_Node_changedBit) != 0;
            const ExcelCell *cell = Excel_Sheet_cellAt(grid, 1, 1);
            stored = !had && cell && cell->text && wide == cell->text;
        });
        if (stored) {
            EXPECT_TRUE(marked);
        }
        partial = partial || (hit && stored);
        if (!hit)
            break;
    }
    EXPECT_TRUE(partial);
    onAppThread(
        [&] { grid->workbook = nullptr; }); // the fake workbook stays out of the grid's teardown
}

// A date and time cell in format 22 edits in the engine's current
// language: year first with " h:mm:ss" for "ja-jp", day first with
// " hh:mm:ss" otherwise (the configuration key being absent).
TEST_F(EditModeTest, ADateCellEditsInTheEnginesLanguage)
{
    ASSERT_EQ(App_setupEditMode(inst), 1);
    onAppThread([&] {
        Edr_Doc *doc = nullptr;
        SheetGrid *g = sheetGrid(&doc);
        Excel_Palette_setDefault(&book.palette);
        g->workbook = &book;
        showGrid(doc, g);
        // 2008-01-01 12:00 in the date and time format.
        ASSERT_EQ(Excel_CellEdit_setValue(inst->context, g, 1, 1, "39448.5", 22), 0);
    });
    EXPECT_EQ(codesOf([&] { return App_postNamedValue(inst, "B2", 1); }), "22");
    const struct {
        const char *language;
        const char *text;
    } cases[] = {{"ja-jp", "2008/01/01 12:00:00"}, {"en-gb", "01/01/2008 12:00:00"}};
    for (const auto &c : cases) {
        ASSERT_EQ(Locale_setCurrent(inst, c.language), 1);
        EXPECT_EQ(gather().text, c.text) << c.language;
        onAppThread([&] { viewer()->editMode->contentsEditing = 0; });
    }
    onAppThread(
        [&] { grid->workbook = nullptr; }); // the fake workbook stays out of the grid's teardown
}

// A workbook laid out and shown: the text the layout puts in a cell lies
// where the hit test of a page point finds that cell, and the cell's frame
// on the page holds that text.
TEST_F(EditModeTest, WorkbookTextLiesInTheCellTheHitTestNames)
{
    ASSERT_TRUE(open(VEXLAN_FIXTURES "/spreadsheet/lo_book.xls"));
    Headless_runTimers(host, 100);
    onAppThread([&] {
        Edr_Doc *doc = nullptr;
        int32_t index = -1;
        ASSERT_TRUE(Edr_Fwd_findSubdocPage(viewer()->page->pageView, &doc, &index));
        ASSERT_EQ(index, 0);
        SheetGrid *sheet = firstGrid(Edr_Doc_root(doc));
        ASSERT_NE(sheet, nullptr);
        // The middle of each text item of the page, by its text.
        std::map<std::u16string, Point> middles;
        Edr_PageEntry *entry = nullptr;
        ASSERT_EQ(Edr_Page_findByIndex(&entry, doc, 0, 0), 0);
        ASSERT_NE(entry->views, nullptr);
        for (PageView *v = entry->views; v; v = v->next)
            for (ObjHeader *o = v->kind == PageView_leaf ? v->items : nullptr; o; o = Obj_next(o)) {
                if (Obj_itemKind(o) != Obj_itemText)
                    continue;
                const ObjTextPart *t = static_cast<const ObjTextPart *>(Obj_part(o));
                const Rect box = Obj_box(o);
                // Items whose box lies beyond 32 bits (placed off the page) are left out.
                const int64_t x =
                    int64_t(v->origin[0]) + o->origin[0] + (int64_t(box.x0) + box.x1) / 2;
                const int64_t y =
                    int64_t(v->origin[1]) + o->origin[1] + (int64_t(box.y0) + box.y1) / 2;
                if (t->chars && x > INT32_MIN && x < INT32_MAX && y > INT32_MIN && y < INT32_MAX)
                    middles[std::u16string(t->chars + t->start, t->count)] =
                        Point{int32_t(x), int32_t(y)};
            }
        Edr_Page_release(entry, 0);
        Point origin{};
        Excel_View_gridOrigin(doc, index, sheet, &origin);
        // The grid starts at the page's left margin, not at its left edge.
        EXPECT_GT(origin.x, 0);
        const struct {
            const char16_t *text;
            uint32_t row, column;
        } cells[] = {
            {u"Item", 0, 0}, {u"Qty", 0, 1}, {u"Pears", 2, 0}, {u"2.00", 2, 2}, {u"Share", 0, 6}};
        for (const auto &c : cells) {
            SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
            ASSERT_TRUE(middles.count(c.text));
            const Point at = middles[c.text];
            uint32_t row = 99, column = 99;
            ASSERT_EQ(Excel_View_cellAtPagePoint(sheet, &origin, &at, &row, &column), 0);
            EXPECT_EQ(row, c.row);
            EXPECT_EQ(column, c.column);
            Rect frame{};
            ASSERT_EQ(Excel_View_cellPageRect(sheet, &origin, c.row, c.column, &frame), 0);
            EXPECT_TRUE(frame.x0 <= at.x && at.x < frame.x1 && frame.y0 <= at.y && at.y < frame.y1);
        }
    });
}

// Circular references: a workbook whose formulas hold a circle says so
// (4099) as edit mode opens for it, and a circle that a recalculation
// recorded is told once, after the edit that applied; the arrow keys move
// the selected current cell through the spreadsheet's key hook.
TEST_F(EditModeTest, SpreadsheetCirclesAreToldOnceAndKeysMoveTheCell)
{
    ASSERT_EQ(App_setupEditMode(inst), 1);
    notices.clear();
    onAppThread([&] {
        Edr_Doc *doc = nullptr;
        SheetGrid *g = sheetGrid(&doc);
        // As a loaded workbook's document has it.
        Edr_Doc_setGridFinder(doc, Excel_walkFindRecord, Excel_bookWord);
        gridtest::setCells(g, {{1, 1, Excel_cellOwnText, u"42"}});
        Excel_Palette_setDefault(&book.palette);
        g->workbook = &book;
        // B2 holds =B2: a circle of one.
        static constexpr uint8_t selfRef[5] = {0x24, 1, 0, 1, 0xC0};
        auto *f = static_cast<SheetFormula *>(Mem_calloc(1, sizeof(SheetFormula)));
        auto *tokens = static_cast<uint8_t *>(Mem_malloc(sizeof selfRef));
        ASSERT_TRUE(f && tokens);
        memcpy(tokens, selfRef, sizeof selfRef);
        f->words[0] = 1;
        f->words[1] = 1;
        f->tokens = tokens;
        f->length = sizeof selfRef;
        g->formulaCells = f;
        showGrid(doc, g);
    });
    EXPECT_NE(noticeText().find("4099"), std::string::npos) << noticeText();
    EXPECT_EQ(book.circular, 0u);

    EXPECT_EQ(codesOf([&] { return App_postNamedValue(inst, "b2", 1); }), "22");
    // The key hook moves the selected cell; a release is not taken.
    onAppThread([&] {
        FvView *view = Viewer_keyView(inst->context);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(Excel_View_keyHook(view, Key_right, 0, 0), 1);
        EXPECT_EQ(Excel_View_keyHook(view, Key_down, 1, 0), 1);
        EXPECT_EQ(Excel_View_keyHook(view, Key_down, 0, 1), 0);
        EXPECT_EQ(Excel_View_keyHook(view, Key_zoomIn, 0, 0), 0);
        bool hooked = false;
        for (KeyHook *h = view->hooks; h; h = h->next)
            hooked = hooked || h->hook == Excel_View_keyHook;
        EXPECT_TRUE(hooked);
    });
    Contents c = gather();
    EXPECT_EQ(c.ref, "C3");
    c.data.formatString = const_cast<char *>("General");
    // A circle recorded since: told after the next apply, then cleared
    // (the recalculation of this apply meets B2's circle again).
    onAppThread([&] { book.circular = 1; });
    EXPECT_NE(answer(c).find("4099"), std::string::npos);
    EXPECT_EQ(book.circular, 0u);
    // A value typed over B2's formula ends the circle: nothing more is told.
    EXPECT_EQ(codesOf([&] { return App_postNamedValue(inst, "b2", 1); }), "22");
    c = gather();
    c.data.formatString = const_cast<char *>("General");
    c.text = "5";
    EXPECT_EQ(answer(c).find("4099"), std::string::npos);
    c = gather();
    EXPECT_EQ(c.text, "5");
    c.data.formatString = const_cast<char *>("General");
    c.text = "6";
    EXPECT_EQ(answer(c).find("4099"), std::string::npos);
    EXPECT_EQ(book.circular, 0u);
    // No key hook without a selected cell.
    EXPECT_EQ(codesOf([&] { return App_postViewPrimaryAction(inst); }), "14");
    onAppThread(
        [&] { EXPECT_EQ(Excel_View_keyHook(Viewer_keyView(inst->context), Key_right, 0, 0), 0); });
    onAppThread([&] { grid->workbook = nullptr; });
}

// A loaded workbook's cell takes the dialog's record: the new text is
// stored, a font size the dialog gets wrong is answered with 40 and leaves
// the cell's size as it was, and the rest applies (36).
TEST_F(EditModeTest, ALoadedWorkbookCellTakesTheDialogsRecord)
{
    ASSERT_TRUE(open(VEXLAN_FIXTURES "/spreadsheet/lo_book.xls"));
    Headless_runTimers(host, 100);
    ASSERT_EQ(App_setupEditMode(inst), 1);
    // Edit mode came after the load: it hears the document's type as the
    // load's own event would have told it.
    onAppThread([&] { TextEdit_onAppEvent(viewer()->editMode, 1, 17, viewer()); });
    EXPECT_EQ(codesOf([&] { return App_postNamedValue(inst, "A3", 1); }), "22");
    Contents c = gather();
    EXPECT_EQ(c.ref, "A3");
    EXPECT_EQ(c.text, "Pears");
    const uint32_t size = c.data.fontSize;

    c.text = "Plums";
    c.data.fontSize = 200u << 16;
    c.data.formatString = const_cast<char *>("General");
    EXPECT_EQ(answer(c), "0 40 36");
    EXPECT_EQ(App_isModified(inst), 1);

    c = gather();
    EXPECT_EQ(c.ref, "A3");
    EXPECT_EQ(c.text, "Plums");
    EXPECT_EQ(c.data.fontSize, size);
}

// A cell without a value keeps the number format the dialog gives it: the
// cell's format record takes it, and the next round trip shows it.
TEST_F(EditModeTest, AnEmptyCellKeepsTheFormatTheDialogGivesIt)
{
    ASSERT_TRUE(open(VEXLAN_FIXTURES "/spreadsheet/lo_book.xls"));
    Headless_runTimers(host, 100);
    ASSERT_EQ(App_setupEditMode(inst), 1);
    onAppThread([&] { TextEdit_onAppEvent(viewer()->editMode, 1, 17, viewer()); });
    EXPECT_EQ(codesOf([&] { return App_postNamedValue(inst, "E13", 1); }), "22");
    Contents c = gather();
    EXPECT_EQ(c.ref, "E13");
    EXPECT_EQ(c.text, "");
    EXPECT_EQ(c.format, "General");

    c.data.formatString = const_cast<char *>("0.00");
    EXPECT_EQ(answer(c), "0 36");
    c = gather();
    EXPECT_EQ(c.text, "");
    EXPECT_EQ(c.format, "0.00");
    // A number typed later is shown in it.
    c.text = "3";
    c.data.formatString = const_cast<char *>("0.00");
    EXPECT_EQ(answer(c), "0 36");
    c = gather();
    EXPECT_EQ(c.format, "0.00");
}

// A style alone (bold, the text unchanged) that gives the cell another
// format record stores the value again under it: the cell's value record
// carries the new record, the text stays, and the style shows in the next
// round trip.
TEST_F(EditModeTest, AStyleAloneStoresTheValueAgainUnderItsNewFormatRecord)
{
    ASSERT_TRUE(open(VEXLAN_FIXTURES "/spreadsheet/lo_book.xls"));
    Headless_runTimers(host, 100);
    ASSERT_EQ(App_setupEditMode(inst), 1);
    onAppThread([&] { TextEdit_onAppEvent(viewer()->editMode, 1, 17, viewer()); });
    SheetGrid *sheet = nullptr;
    onAppThread([&] {
        Edr_Doc *doc = nullptr;
        int32_t index = -1;
        ASSERT_TRUE(Edr_Fwd_findSubdocPage(viewer()->page->pageView, &doc, &index));
        sheet = firstGrid(Edr_Doc_root(doc));
    });
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(codesOf([&] { return App_postNamedValue(inst, "E3", 1); }), "22");
    Contents c = gather();
    const std::string text = c.text;
    ASSERT_FALSE(text.empty());
    ASSERT_EQ(c.data.styleFlags & 1, 0u);
    uint32_t xf = 0;
    onAppThread([&] {
        EXPECT_EQ(Excel_editFind(sheet->widthCells, nullptr, 2, 4), nullptr);
        xf = Excel_Sheet_cellAt(sheet, 2, 4)->xf;
    });
    c.data.styleFlags |= 1;
    c.data.formatString = const_cast<char *>(c.format.c_str());
    EXPECT_EQ(answer(c), "0 36");
    onAppThread([&] {
        const ExcelCell *cell = Excel_Sheet_cellAt(sheet, 2, 4);
        ASSERT_NE(cell, nullptr);
        EXPECT_NE(cell->xf, xf);
        const ExcelCellEdit *edit = Excel_editFind(sheet->widthCells, nullptr, 2, 4);
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->xf, cell->xf);
    });
    c = gather();
    EXPECT_EQ(c.text, text);
    EXPECT_EQ(c.data.styleFlags & 1, 1u);
}

} // namespace

// Stopping the engine: refused with code 45 while the record holds
// unsaved changes, allowed once they are saved or cleared.
TEST_F(EditModeTest, StoppingIsRefusedWhileChangesAreUnsaved)
{
    setUpText();
    notices.clear();
    onAppThread([&] { viewer()->editMode->modified = 1; });
    onAppThread([&] { EXPECT_EQ(TextEdit_stopHook(inst), 0); });
    EXPECT_EQ(Engine_canStop(inst, 0), 0);
    EXPECT_EQ(noticeText(), "45 45");
    notices.clear();
    onAppThread([&] { viewer()->editMode->modified = 0; });
    onAppThread([&] { EXPECT_EQ(TextEdit_stopHook(inst), 1); });
    EXPECT_EQ(noticeText(), "");
    // A second set-up after the teardown does not add the hook again: one
    // refusal sends one code.
    onAppThread([&] { TextEdit_teardown(inst); });
    setUpText();
    onAppThread([&] { viewer()->editMode->modified = 1; });
    notices.clear();
    EXPECT_EQ(Engine_canStop(inst, 0), 0);
    EXPECT_EQ(noticeText(), "45");
    onAppThread([&] { viewer()->editMode->modified = 0; });
}

// Asked whether it holds unsaved work, the engine answers 45 while edit
// mode is set up and 1 (done) without it.
TEST_F(EditModeTest, TheUnsavedQuestionFollowsTheEditRecord)
{
    notices.clear();
    onAppThread([&] { App_reportUnsaved(inst); });
    EXPECT_EQ(noticeText(), "1");
    setUpText();
    notices.clear();
    onAppThread([&] { App_reportUnsaved(inst); });
    EXPECT_EQ(noticeText(), "45");
}

// The cursor's hook: kind 1 selects at its point with the
// "EditCursorMode" setting as the selection code; other kinds do nothing.
TEST_F(EditModeTest, TheCursorHookSelectsWithTheConfiguredMode)
{
    setUpText();
    notices.clear();
    onAppThread([&] { TextEdit_cursorHook(viewer(), 2, 10, 10); });
    onAppThread([] {});
    EXPECT_EQ(noticeText(), "");
    // An unknown selection code is refused with 7.
    onAppThread([&] {
        EngineContext *context = viewer()->context;
        Config_setIntA(context, context->config, nullptr, "EditCursorMode", 0x10009, 0);
        TextEdit_cursorHook(viewer(), 1, 10, 10);
    });
    onAppThread([] {});
    EXPECT_EQ(noticeText(), "7");
    // The default mode reaches the selection: it answers 4, 5 or 8, never 7.
    notices.clear();
    onAppThread([&] {
        EngineContext *context = viewer()->context;
        Config_setIntA(context, context->config, nullptr, "EditCursorMode", 0x10000, 0);
        TextEdit_cursorHook(viewer(), 1, 10, 10);
    });
    onAppThread([] {});
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0], 7);
}

// Events: 14 (relaid out) reports busy-done and shows the caret once the
// page has been displayed, and nothing before; 38 (type known) sends 0 and
// makes the cursor again; a load report (listener code 0, event 5) and the
// codes of another listener change nothing in the record.
TEST_F(EditModeTest, RelayoutAndTypeEventsReport)
{
    setUpText();
    selectWord();
    struct Case {
        int32_t listener, event, pending;
        const char *codes;
    } cases[] = {
        {1, 14, 0, "1"}, {1, 14, 1, ""}, {1, 38, 0, "0"},
        {0, 5, 0, ""},   {2, 17, 0, ""}, {1, 35, 0, ""},
    };
    for (const Case &c : cases) {
        notices.clear();
        onAppThread([&] {
            int32_t kept = viewer()->page->firstDisplayPending;
            viewer()->page->firstDisplayPending = c.pending;
            TextEdit_onAppEvent(viewer()->editMode, c.listener, c.event, viewer());
            viewer()->page->firstDisplayPending = kept;
        });
        onAppThread([] {});
        EXPECT_EQ(noticeText(), c.codes) << c.listener << " " << c.event << " " << c.pending;
        onAppThread([&] { EXPECT_NE(viewer()->editMode, nullptr); });
    }
}
