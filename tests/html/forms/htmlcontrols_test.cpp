// HTML form controls and list boxes: the kind table, values, labels and
// defaults, the checked state, which controls are successful, and list
// boxes of 0, 1 and 100 options with their sizing, scrolling and
// selection.
#include <string>
#include <vector>

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/text/ustr.h"
#include "html/docweb.h"
#include "html/forms/form.h"
#include "html/forms/buttons.h"
#include "html/forms/controls.h"
#include "html/forms/fileselect.h"
#include "html/forms/listbox.h"
#include "html/forms/scrollbar.h"
#include "html/forms/textfield.h"
#include "html/forms/websupport.h"
#include "platform/url/url.h"
#include "html/forms/skin.h"
#include "tests/html/forms/forms_fixture.h"

namespace {

using HtmlControlsTest = FormsFixture;

std::string str(const char16_t *s)
{
    std::string out;
    for (; s && *s; s++)
        out += char(*s);
    return s ? out : "(null)";
}

std::string valueOf(FormWidget *w)
{
    char16_t *v = nullptr;
    EXPECT_EQ(Form_ctlGetValue(w, &v), 0);
    std::string s = v ? str(v) : "(null)";
    Mem_free(v);
    return s;
}

// The widgets a document owns go with their nodes: each is let go once
// in whatever order the nodes go (a widget adopted twice once, one never
// adopted not at all), and each is found in a few steps, so that a page
// of many controls is torn down in time in proportion to them.
TEST_F(HtmlControlsTest, OwnedWidgetsAreLetGoOnceInAnyOrderInFewSteps)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *) {
        const uint32_t n = 4000;
        struct Order {
            const char *what;
            uint32_t (*at)(uint32_t i, uint32_t n);
        };
        const Order orders[] = {
            {"as adopted", [](uint32_t i, uint32_t) { return i; }},
            {"backwards", [](uint32_t i, uint32_t n) { return n - 1 - i; }},
            {"even ones first",
             [](uint32_t i, uint32_t n) { return i < n / 2 ? 2 * i : 2 * (i - n / 2) + 1; }},
        };
        for (const Order &order : orders) {
            SCOPED_TRACE(order.what);
            std::vector<FormWidget *> widgets(n);
            for (FormWidget *&w : widgets) {
                ASSERT_EQ(Form_createInput(&w, 16, doc), 0);
                ASSERT_EQ(Form_adoptControl(doc, w), 0);
            }
            ASSERT_EQ(Form_adoptControl(doc, widgets[7]), 0);
            EXPECT_EQ(doc->ownedCount, n);
            FormWidget *stray = nullptr;
            ASSERT_EQ(Form_createInput(&stray, 16, doc), 0);
            doc->ownedSteps = 0;
            for (uint32_t i = 0; i < n; i++) {
                Form_releaseControl(doc, widgets[order.at(i, n)]);
                if (i == n / 2) {
                    // Those still owned are still found.
                    EXPECT_EQ(doc->ownedCount, n - 1 - i);
                    Form_releaseControl(doc, stray);
                    EXPECT_EQ(doc->ownedCount, n - 1 - i);
                }
            }
            EXPECT_EQ(doc->ownedCount, 0u);
            EXPECT_EQ(doc->ownedControls, nullptr);
            EXPECT_LE(doc->ownedSteps, 8ull * n);
            Form_Widget_destroy(stray);
        }
    });
}

TEST_F(HtmlControlsTest, InputKindsAndTheirClasses)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *) {
        struct {
            uint32_t code, kind, cls;
            const char *label;
        } cases[] = {
            {0, 16, FormClass_text, nullptr},       {16, 16, FormClass_text, nullptr},
            {176, 16, FormClass_text, nullptr},     {20, 16, FormClass_text, nullptr},
            {32, 32, FormClass_text, nullptr},      {48, 48, FormClass_check, nullptr},
            {64, 64, FormClass_radio, nullptr},     {80, 80, FormClass_button, "submit"},
            {96, 96, FormClass_button, "reset"},    {112, 112, FormClass_file, nullptr},
            {128, 128, FormClass_base, nullptr},    {144, 144, FormClass_button, nullptr},
            {160, 160, FormClass_button, "button"},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.code);
            FormWidget *w = nullptr;
            ASSERT_EQ(Form_createInput(&w, c.code, doc), 0);
            EXPECT_EQ(w->kind, c.kind);
            EXPECT_TRUE(Form_Widget_hasClass(w, c.cls));
            EXPECT_EQ(str(w->label), c.label ? c.label : "(null)");
            if (c.kind == 128) {
                EXPECT_FALSE(w->flags & (FormWidget_navigable | FormWidget_sized));
                EXPECT_TRUE(Form_ctlIsKind128(w));
            }
            if (c.kind == 48) {
                EXPECT_EQ(str(w->defaultValue), "on");
                EXPECT_EQ(valueOf(w), "on");
            }
            Form_Widget_destroy(w);
        }
        FormWidget *b = nullptr;
        ASSERT_EQ(Form_createButton(&b, 0, doc), 0);
        EXPECT_EQ(b->kind, 3u);
        Form_Widget_destroy(b);
        ASSERT_EQ(Form_createTextArea(&b, doc), 0);
        EXPECT_EQ(b->kind, 1024u);
        EXPECT_EQ(Form_textFieldData(b)->multiLine, 1u);
        Form_Widget_destroy(b);
    });
}

TEST_F(HtmlControlsTest, ValuesLabelsAndDefaults)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *) {
        FormWidget *submit = nullptr, *text = nullptr, *reset = nullptr;
        ASSERT_EQ(Form_createInput(&submit, 80, doc), 0);
        ASSERT_EQ(Form_Widget_init(submit), 0);
        ASSERT_EQ(Form_createInput(&text, 16, doc), 0);
        ASSERT_EQ(Form_Widget_init(text), 0);
        ASSERT_EQ(Form_createInput(&reset, 96, doc), 0);
        // A submit button's value is both its label and its value text,
        // and its label child shows it.
        ASSERT_EQ(Form_ctlSetValue(submit, u"Send it", 7), 0);
        EXPECT_EQ(str(submit->label), "Send it");
        EXPECT_EQ(valueOf(submit), "Send it");
        char16_t *shown = nullptr;
        ASSERT_EQ(Form_labelGetText(Form_buttonGetLabel(submit), &shown), 0);
        EXPECT_EQ(str(shown), "Send it");
        Mem_free(shown);
        // A text field's default is kept; its value is its text.
        ASSERT_EQ(Form_ctlSetDefault(text, u"abcdef", 3), 0);
        EXPECT_EQ(str(text->defaultValue), "abc");
        EXPECT_EQ(valueOf(text), "abc");
        ASSERT_EQ(Form_textSetText(text, Ustr_dup(u"typed")), 0);
        EXPECT_EQ(valueOf(text), "typed");
        ASSERT_EQ(Form_ctlSetValue(text, nullptr, 0), 0);
        EXPECT_EQ(valueOf(text), "");
        EXPECT_EQ(text->valueText, nullptr);
        // A reset button has no value to read.
        char16_t *v = reinterpret_cast<char16_t *>(1);
        EXPECT_EQ(Form_ctlGetValue(reset, &v), 0);
        EXPECT_EQ(v, reinterpret_cast<char16_t *>(1));
        ASSERT_EQ(Form_ctlSetName(text, u"query", 5), 0);
        char16_t *name = nullptr;
        ASSERT_EQ(Form_ctlGetName(text, &name), 0);
        EXPECT_EQ(str(name), "query");
        Mem_free(name);
        EXPECT_EQ(Form_ctlGetName(nullptr, &name), 0);
        EXPECT_EQ(name, nullptr);
        // Without a widget every reader clears what it would have written.
        v = reinterpret_cast<char16_t *>(1);
        EXPECT_EQ(Form_ctlGetValue(nullptr, &v), 0);
        EXPECT_EQ(v, nullptr);
        v = reinterpret_cast<char16_t *>(1);
        EXPECT_EQ(Form_ctlGetSubmitValue(nullptr, &v), 0);
        EXPECT_EQ(v, nullptr);
        Form_Widget_destroy(submit);
        Form_Widget_destroy(text);
        Form_Widget_destroy(reset);
    });
}

// A widget of kind 1280 takes and gives its value as a text area does:
// the text field's text follows the value set, the reader returns it and
// the value text keeps a copy.
TEST_F(HtmlControlsTest, TextAreaLikeKindTakesItsValueInTheTextField)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *) {
        const uint32_t kinds[] = {FormKind_textArea, FormKind_textAreaLike};
        for (uint32_t kind : kinds) {
            SCOPED_TRACE(kind);
            FormWidget *w = nullptr;
            ASSERT_EQ(Form_createTextArea(&w, doc), 0);
            ASSERT_EQ(Form_Widget_setKind(w, kind), 0);
            ASSERT_EQ(Form_ctlSetValue(w, u"two lines", 9), 0);
            EXPECT_EQ(valueOf(w), "two lines");
            EXPECT_EQ(str(w->valueText), "two lines");
            ASSERT_EQ(Form_ctlSetDefault(w, nullptr, 0), 0);
            EXPECT_EQ(valueOf(w), "");
            Form_Widget_destroy(w);
        }
    });
}

// A button's new value either shows in its caption or the call fails:
// whichever allocation fails, a call that answers 0 has put the new text in
// the label child.
TEST_F(HtmlControlsTest, ButtonValueShowsOrFailsUnderFailingAllocations)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *) {
        FormWidget *submit = nullptr;
        ASSERT_EQ(Form_createInput(&submit, 80, doc), 0);
        ASSERT_EQ(Form_Widget_init(submit), 0);
        ASSERT_EQ(Form_ctlSetValue(submit, u"Old", 3), 0);
        int err = Res_noMemory;
        for (uint64_t n = 1; err == Res_noMemory && n < 100; n++) {
            Mem_failAfter(n);
            err = Form_ctlSetValue(submit, u"New text", 8);
            Mem_failAfter(0);
            if (err == Res_noMemory)
                continue;
            ASSERT_EQ(err, 0) << "failing allocation " << n;
            char16_t *shown = nullptr;
            ASSERT_EQ(Form_labelGetText(Form_buttonGetLabel(submit), &shown), 0);
            EXPECT_EQ(str(shown), "New text") << "failing allocation " << n;
            Mem_free(shown);
        }
        EXPECT_EQ(err, 0);
        Form_Widget_destroy(submit);
    });
}

// A default that cannot be stored together with its value changes
// neither: whichever allocation fails, the field keeps its old default and
// its old value text; once the call succeeds both are new and the field
// shows the text.
TEST_F(HtmlControlsTest, DefaultAndValueChangeTogetherUnderFailingAllocations)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *) {
        FormWidget *text = nullptr;
        ASSERT_EQ(Form_createInput(&text, 16, doc), 0);
        ASSERT_EQ(Form_Widget_init(text), 0);
        ASSERT_EQ(Form_ctlSetDefault(text, u"old", 3), 0);
        int err = Res_noMemory;
        for (uint64_t n = 1; err == Res_noMemory && n < 100; n++) {
            Mem_failAfter(n);
            err = Form_ctlSetDefault(text, u"new text", 8);
            Mem_failAfter(0);
            const char *expected = err == Res_noMemory ? "old" : "new text";
            EXPECT_EQ(str(text->defaultValue), expected) << "failing allocation " << n;
            EXPECT_EQ(str(text->valueText), expected) << "failing allocation " << n;
        }
        EXPECT_EQ(err, 0);
        EXPECT_EQ(valueOf(text), "new text");
        Form_Widget_destroy(text);
    });
}

// The checked state is stored in the look state, with flag 0x20000 beside
// it, so that a checked box both shows and submits.
TEST_F(HtmlControlsTest, CheckedStateIsKept)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *) {
        FormWidget *box = nullptr;
        ASSERT_EQ(Form_createInput(&box, 48, doc), 0);
        ASSERT_EQ(Form_Widget_init(box), 0);
        int on = -1, selected = -1, ok = -1;
        EXPECT_EQ(Form_ctlIsChecked(box, &on), 0);
        EXPECT_EQ(on, 0);
        ASSERT_EQ(Form_ctlSetChecked(box, 1), 0);
        EXPECT_EQ(Skin_getValue(box), (8u & ~0xFu) | 4u | 16u);
        Form_ctlIsChecked(box, &on);
        Form_ctlIsSelected(box, &selected);
        EXPECT_EQ(Form_ctlIsSuccessful(box, &ok), 0);
        EXPECT_EQ(on, 1);
        EXPECT_EQ(selected, 1);
        EXPECT_EQ(ok, 1);
        EXPECT_TRUE(box->flags & FormWidget_on);
        ASSERT_EQ(Form_ctlSetChecked(box, 0), 0);
        EXPECT_EQ(Skin_getValue(box), 1u);
        Form_ctlIsChecked(box, &on);
        EXPECT_EQ(Form_ctlIsSuccessful(box, &ok), 0);
        EXPECT_EQ(on, 0);
        EXPECT_EQ(ok, 0);
        // A text field has no checked state.
        FormWidget *text = nullptr;
        ASSERT_EQ(Form_createInput(&text, 16, doc), 0);
        EXPECT_EQ(Form_ctlSetChecked(text, 1), 0);
        Form_ctlIsChecked(text, &on);
        EXPECT_EQ(on, 0);
        Form_Widget_destroy(box);
        Form_Widget_destroy(text);
    });
}

TEST_F(HtmlControlsTest, SuccessfulControls)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *) {
        struct {
            uint32_t code;
            bool enabled, on;
            int want;
        } cases[] = {
            {16, true, false, 1},  {16, false, false, 0},  {32, true, false, 1},
            {128, true, false, 1}, {96, true, true, 0},    {80, true, false, 0},
            {80, true, true, 1},   {48, true, false, 0},   {64, true, true, 1},
            {112, true, false, 1}, {112, false, false, 0},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(std::to_string(c.code) + (c.enabled ? " enabled" : " disabled") +
                         (c.on ? " on" : ""));
            FormWidget *w = nullptr;
            ASSERT_EQ(Form_createInput(&w, c.code, doc), 0);
            ASSERT_EQ(Form_Widget_init(w), 0);
            if (!c.enabled) {
                ASSERT_EQ(Form_ctlSetEnabled(w, 0), 0);
            }
            EXPECT_EQ((w->flags & FormWidget_enabled) != 0, c.enabled);
            if (c.on)
                w->flags |= FormWidget_on;
            int ok = -1;
            EXPECT_EQ(Form_ctlIsSuccessful(w, &ok), 0);
            EXPECT_EQ(ok, c.want);
            Form_Widget_destroy(w);
        }
    });
}

// List boxes of 0, 1 and 100 options: sizing, the scroll bar, rows laid
// out in the window, scrolling to the selected option and the selection.
TEST_F(HtmlControlsTest, ListBoxesOfZeroOneAndAHundredOptions)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *) {
        const int32_t em = int32_t(int64_t(9 << 16) / 72);
        for (int count : {0, 1, 100}) {
            SCOPED_TRACE(count);
            FormWidget *list = nullptr;
            ASSERT_EQ(Form_listCreateWidget(&list, doc), 0);
            EXPECT_EQ(list->kind, 256u);
            EXPECT_TRUE(list->flags & FormWidget_listBox);
            ASSERT_EQ(Form_Widget_init(list), 0);
            std::vector<FormWidget *> options;
            for (int i = 0; i < count; i++) {
                FormWidget *o = nullptr;
                ASSERT_EQ(Form_createOption(&o, doc), 0);
                EXPECT_EQ(o->kind, 768u);
                EXPECT_TRUE(o->flags & FormWidget_navigable);
                std::u16string label = u"item " + std::u16string(1, char16_t(u'A' + i % 26));
                if (i == 42)
                    label = u"the widest option";
                ASSERT_EQ(Form_ctlAppendLabel(o, label.c_str(), label.size()), 0);
                ASSERT_EQ(Form_ctlSetDefault(o, label.c_str(), label.size()), 0);
                ASSERT_EQ(Form_listInsertOption(list, o, -1), 0);
                EXPECT_TRUE(o->flags & FormWidget_option);
                options.push_back(o);
            }
            uint16_t n = 0;
            ASSERT_EQ(Form_listGetCount(list, &n), 0);
            EXPECT_EQ(n, count);
            uint32_t rows = count == 100 ? 5 : 1;
            ASSERT_EQ(Form_listSetRows(list, rows), 0);
            uint32_t autoRows = 1;
            ASSERT_EQ(Form_listGetAutoRows(list, &autoRows), 0);
            EXPECT_EQ(autoRows, 0u);
            FormLayoutRequest req = request(0, 0, 0, 0, 1);
            ASSERT_EQ(Edr_Widget_sendEvent(ctx(), list, &req), 0);
            FormListData *d = Form_listData(list);
            ASSERT_NE(d, nullptr);
            int32_t widest = 0, line = 0;
            for (FormWidget *o : options) {
                const Rect r = boxText(o->label);
                widest = std::max(widest, r.x1 - r.x0);
                line = std::max(line, r.y1 - r.y0);
            }
            if (!count) {
                widest = 10 * em;
                line = boxText(u"A").y1 - boxText(u"A").y0;
            }
            EXPECT_EQ(list->rect[2] - list->rect[0], widest + 9102 + 3276);
            EXPECT_EQ(d->lineHeight, line);
            EXPECT_EQ(list->rect[3] - list->rect[1], int32_t(rows) * line + 3276);
            FormScrollData *bar = Form_scrollData(d->vBar);
            ASSERT_NE(bar, nullptr);
            EXPECT_EQ(bar->maximum, count >= 2 ? count - 1 : 0);
            // Only the rows in the window are laid out.
            int sized = 0;
            for (FormWidget *o : options)
                sized += (o->flags & FormWidget_sized) ? 1 : 0;
            EXPECT_EQ(sized, std::min<int>(count, int(rows)));
            // The selection: none marked gives the first of a one-row
            // list; marked ones come back in order.
            FormWidget *sel = nullptr;
            ASSERT_EQ(Form_listGetSelected(list, nullptr, &sel), 0);
            EXPECT_EQ(sel, count && rows == 1 ? options[0] : nullptr);
            if (count == 100) {
                ASSERT_EQ(Form_ctlSetChecked(options[60], 1), 0);
                ASSERT_EQ(Form_ctlSetChecked(options[7], 1), 0);
                ASSERT_EQ(Form_listGetSelected(list, nullptr, &sel), 0);
                EXPECT_EQ(sel, options[7]);
                ASSERT_EQ(Form_listGetSelected(list, sel, &sel), 0);
                EXPECT_EQ(sel, options[60]);
                ASSERT_EQ(Form_listGetSelected(list, sel, &sel), 0);
                EXPECT_EQ(sel, nullptr);
                // Scrolling brings the first selected one into the window.
                ASSERT_EQ(Form_listShowSelected(list), 0);
                EXPECT_EQ(bar->position, 7 - 4);
                ASSERT_EQ(Edr_Widget_sendEvent(ctx(), list, &req), 0);
                EXPECT_FALSE(options[2]->flags & FormWidget_sized);
                EXPECT_TRUE(options[3]->flags & FormWidget_sized);
                EXPECT_TRUE(options[7]->flags & FormWidget_sized);
                EXPECT_FALSE(options[8]->flags & FormWidget_sized);
                // Removing an option takes it out of the count.
                ASSERT_EQ(Form_listRemoveOption(list, options[99]), 0);
                ASSERT_EQ(Form_listGetCount(list, &n), 0);
                EXPECT_EQ(n, 99);
                // The bar no longer scrolls to the removed option's row.
                EXPECT_EQ(bar->maximum, 98);
                Form_Widget_destroy(options[99]);
                // An option inserted at an index lands there.
                FormWidget *o = nullptr;
                ASSERT_EQ(Form_createOption(&o, doc), 0);
                ASSERT_EQ(Form_listInsertOption(list, o, 1), 0);
                FormWidget *second = nullptr;
                ASSERT_EQ(Form_Widget_childAt(list, 1, FormClass_label, &second), 0);
                EXPECT_EQ(second, o);
                // An index at or past the end appends.
                for (int32_t at : {100, 5000}) {
                    FormWidget *tail = nullptr;
                    ASSERT_EQ(Form_createOption(&tail, doc), 0);
                    ASSERT_EQ(Form_listInsertOption(list, tail, at), 0);
                    ASSERT_EQ(Form_listGetCount(list, &n), 0);
                    FormWidget *last = nullptr;
                    ASSERT_EQ(Form_Widget_childAt(list, n - 1u, FormClass_label, &last), 0);
                    EXPECT_EQ(last, tail);
                }
                EXPECT_EQ(n, 102);
            }
            int ok = -1;
            EXPECT_EQ(Form_ctlIsSuccessful(list, &ok), 0);
            EXPECT_EQ(ok, count ? 1 : 0);
            Form_Widget_destroy(list);
        }
    });
}

// Tens of thousands of widgets need more than the default heap.
class HtmlControlsLargeTest : public FormsFixture {
  protected:
    HtmlControlsLargeTest()
    {
        heapBytes = size_t(256) << 20;
    }
};

// A list of more options than its 16-bit count tells: the count stays at
// 65535 while more are held, also after one is removed, and an option
// inserted at an index below the options held lands at that index instead
// of after them all.
TEST_F(HtmlControlsLargeTest, AListOfMoreOptionsThanItsCountTellsKeepsTheirPlaces)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *) {
        FormWidget *list = nullptr;
        ASSERT_EQ(Form_listCreateWidget(&list, doc), 0);
        ASSERT_EQ(Form_Widget_init(list), 0);
        const uint32_t held = 65537;
        std::vector<FormWidget *> options;
        for (uint32_t i = 0; i < held; i++) {
            FormWidget *o = nullptr;
            ASSERT_EQ(Form_createOption(&o, doc), 0);
            ASSERT_EQ(Form_listInsertOption(list, o, -1), 0);
            options.push_back(o);
        }
        uint16_t n = 0;
        ASSERT_EQ(Form_listGetCount(list, &n), 0);
        EXPECT_EQ(n, 65535);
        // 65536 are left: the count still tells 65535.
        ASSERT_EQ(Form_listRemoveOption(list, options[0]), 0);
        Form_Widget_destroy(options[0]);
        ASSERT_EQ(Form_listGetCount(list, &n), 0);
        EXPECT_EQ(n, 65535);
        FormWidget *o = nullptr;
        ASSERT_EQ(Form_createOption(&o, doc), 0);
        ASSERT_EQ(Form_listInsertOption(list, o, 65534), 0);
        FormWidget *at = nullptr;
        ASSERT_EQ(Form_Widget_childAt(list, 65534, FormClass_label, &at), 0);
        EXPECT_EQ(at, o);
        ASSERT_EQ(Form_Widget_childAt(list, 65535, FormClass_label, &at), 0);
        EXPECT_EQ(at, options[65535]);
        Form_Widget_destroy(list);
    });
}

// A select whose size attribute asks for the most rows there are, in a
// large font: its height stays the largest there is rather than wrapping
// to a negative one, and its rows are laid out downwards from the top.
TEST_F(HtmlControlsTest, AListBoxOfTheMostRowsKeepsAPositiveHeight)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *) {
        FormWidget *list = nullptr;
        ASSERT_EQ(Form_listCreateWidget(&list, doc), 0);
        ASSERT_EQ(Form_Widget_init(list), 0);
        std::vector<FormWidget *> options;
        for (int i = 0; i < 3; i++) {
            FormWidget *o = nullptr;
            ASSERT_EQ(Form_createOption(&o, doc), 0);
            ASSERT_EQ(Form_ctlAppendLabel(o, u"Ag", 2), 0);
            ASSERT_EQ(Form_listInsertOption(list, o, -1), 0);
            options.push_back(o);
        }
        ASSERT_EQ(Form_listSetRows(list, 65535), 0);
        FormLayoutRequest req = request(0, 0, 0, 0, 1);
        req.size = 72 << 16;
        ASSERT_EQ(Edr_Widget_sendEvent(ctx(), list, &req), 0);
        FormListData *d = Form_listData(list);
        ASSERT_NE(d, nullptr);
        ASSERT_GT(d->lineHeight, 0x8000); // 65535 rows of it pass 2^31
        EXPECT_EQ(list->rect[3] - list->rect[1], INT32_MAX);
        for (size_t i = 0; i < options.size(); i++) {
            SCOPED_TRACE(i);
            const int32_t *r = options[i]->rect;
            EXPECT_TRUE(options[i]->flags & FormWidget_sized);
            EXPECT_EQ(r[3] - r[1], d->lineHeight);
            if (i) {
                EXPECT_EQ(r[3], options[i - 1]->rect[1]);
            }
        }
        Form_Widget_destroy(list);
    });
}

// An image input's picture becomes a push button's skin image; any other
// control lets go of it.
TEST_F(HtmlControlsTest, ImagesOfInputs)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *) {
        FormWidget *image = nullptr, *text = nullptr;
        ASSERT_EQ(Form_createInput(&image, 144, doc), 0);
        ASSERT_EQ(Form_createInput(&text, 16, doc), 0);
        EXPECT_EQ(Form_inputSetImage(image, Url_new(u"file://localhost/skin/go.png"), 0), 0);
        EXPECT_TRUE(Skin_hasImage(image));
        EXPECT_EQ(Form_inputSetImage(text, Url_new(u"file://localhost/skin/go.png"), 0), 0);
        Form_Widget_destroy(image);
        Form_Widget_destroy(text);
    });
}

TEST_F(HtmlControlsTest, ListFlagAndForEachOption)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *) {
        FormWidget *list = nullptr;
        ASSERT_EQ(Form_listCreateWidget(&list, doc), 0);
        ASSERT_EQ(Form_Widget_init(list), 0);
        for (int i = 0; i < 3; i++) {
            FormWidget *o = nullptr;
            ASSERT_EQ(Form_createOption(&o, doc), 0);
            ASSERT_EQ(Form_listInsertOption(list, o, -1), 0);
        }
        uint32_t flag = 7;
        ASSERT_EQ(Form_listGetFlag(list, &flag), 0);
        EXPECT_EQ(flag, 0u);
        ASSERT_EQ(Form_listSetFlag(list, 1), 0);
        ASSERT_EQ(Form_listGetFlag(list, &flag), 0);
        EXPECT_EQ(flag, 1u);
        // A multiple select with none marked sends nothing.
        FormWidget *sel = nullptr;
        ASSERT_EQ(Form_listGetSelected(list, nullptr, &sel), 0);
        EXPECT_EQ(sel, nullptr);
        std::vector<int> seen;
        auto fn = [](FormWidget *, uint16_t index, void *context, int *stop) {
            static_cast<std::vector<int> *>(context)->push_back(index);
            *stop = index == 1;
            return 0;
        };
        ASSERT_EQ(Form_listForEachOption(list, fn, &seen), 0);
        EXPECT_EQ(seen, (std::vector<int>{0, 1}));
        // Operations on a widget that is no list box.
        FormWidget *text = nullptr;
        ASSERT_EQ(Form_createInput(&text, 16, doc), 0);
        uint16_t n = 9;
        EXPECT_EQ(Form_listGetCount(text, &n), int(Res_formNoWidget));
        EXPECT_EQ(n, 0);
        EXPECT_EQ(Form_listInsertOption(text, list, 0), int(Res_formNoWidget));
        Form_Widget_destroy(text);
        Form_Widget_destroy(list);
    });
}

// The setters the attribute handler uses beside the values: the label
// (a button shows it), the default given as a whole string and read back
// as the widget's own text, width and height from the origin, pressing
// (which changes nothing) and the input forwarders of the checked state.
TEST_F(HtmlControlsTest, LabelDefaultSizeAndInputForwarders)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *) {
        FormWidget *submit = nullptr, *text = nullptr, *box = nullptr;
        ASSERT_EQ(Form_createInput(&submit, 80, doc), 0);
        ASSERT_EQ(Form_Widget_init(submit), 0);
        ASSERT_EQ(Form_createInput(&text, 16, doc), 0);
        ASSERT_EQ(Form_Widget_init(text), 0);
        ASSERT_EQ(Form_createInput(&box, 48, doc), 0);
        ASSERT_EQ(Form_Widget_init(box), 0);
        // At most count characters; the label child shows them.
        ASSERT_EQ(Form_ctlSetLabel(submit, u"Go!", 2), 0);
        EXPECT_EQ(str(submit->label), "Go");
        char16_t *shown = nullptr;
        ASSERT_EQ(Form_labelGetText(Form_buttonGetLabel(submit), &shown), 0);
        EXPECT_EQ(str(shown), "Go");
        Mem_free(shown);
        EXPECT_EQ(Form_ctlSetLabel(nullptr, u"x", 1), int(Res_formNoWidget));
        // The default is the widget's own string, not a copy.
        ASSERT_EQ(Form_ctlSetDefaultText(text, u"hello"), 0);
        const char16_t *given = nullptr;
        ASSERT_EQ(Form_ctlGetDefault(text, &given), 0);
        EXPECT_EQ(given, text->defaultValue);
        EXPECT_EQ(str(given), "hello");
        EXPECT_EQ(valueOf(text), "hello");
        ASSERT_EQ(Form_ctlSetDefaultText(text, nullptr), 0);
        ASSERT_EQ(Form_ctlGetDefault(text, &given), 0);
        EXPECT_EQ(given, nullptr);
        EXPECT_EQ(valueOf(text), "");
        given = u"stale";
        // A reader without a widget clears its out-parameter and succeeds.
        EXPECT_EQ(Form_ctlGetDefault(nullptr, &given), 0);
        EXPECT_EQ(given, nullptr);
        EXPECT_EQ(Form_ctlGetDefault(text, nullptr), 0);
        // Width and height keep the origin.
        const int32_t at[4] = {100, 200, 300, 400};
        ASSERT_EQ(Form_Widget_setRect(text, at), 0);
        ASSERT_EQ(Form_ctlSetWidth(text, 50), 0);
        ASSERT_EQ(Form_ctlSetHeight(text, 7), 0);
        EXPECT_EQ(text->rect[0], 100);
        EXPECT_EQ(text->rect[1], 200);
        EXPECT_EQ(text->rect[2], 150);
        EXPECT_EQ(text->rect[3], 207);
        EXPECT_EQ(Form_ctlSetWidth(nullptr, 1), int(Res_formNoWidget));
        EXPECT_EQ(Form_ctlSetHeight(nullptr, 1), int(Res_formNoWidget));
        // Pressing does nothing and succeeds.
        uint32_t flags = box->flags, state = Skin_getValue(box);
        EXPECT_EQ(Form_ctlSetPressed(box, 1), 0);
        EXPECT_EQ(Form_inputSetPressed(box, 0xFFFFFFFF), 0);
        EXPECT_EQ(box->flags, flags);
        EXPECT_EQ(Skin_getValue(box), state);
        // The input forwarders are the control operations.
        int on = -1, selected = -1;
        ASSERT_EQ(Form_inputSetChecked(box, 1), 0);
        ASSERT_EQ(Form_inputIsChecked(box, &on), 0);
        ASSERT_EQ(Form_inputIsSelected(box, &selected), 0);
        EXPECT_EQ(on, 1);
        EXPECT_EQ(selected, 1);
        EXPECT_TRUE(box->flags & FormWidget_on);
        ASSERT_EQ(Form_inputSetChecked(box, 0), 0);
        ASSERT_EQ(Form_inputIsChecked(box, &on), 0);
        ASSERT_EQ(Form_inputIsSelected(box, &selected), 0);
        EXPECT_EQ(on, 0);
        EXPECT_EQ(selected, 0);
        // Autocomplete: on by default, off when set so; not a text field: 6656.
        int ac = -1;
        ASSERT_EQ(Form_textGetAutocomplete(text, &ac), 0);
        EXPECT_EQ(ac, 1);
        ASSERT_EQ(Form_inputSetAutocomplete(text, 0), 0);
        ASSERT_EQ(Form_textGetAutocomplete(text, &ac), 0);
        EXPECT_EQ(ac, 0);
        ac = -1;
        EXPECT_EQ(Form_textGetAutocomplete(box, &ac), int(Res_formNoWidget));
        EXPECT_EQ(ac, 0);
        EXPECT_EQ(Form_textGetAutocomplete(text, nullptr), int(Res_formNoWidget));
        Form_Widget_destroy(submit);
        Form_Widget_destroy(text);
        Form_Widget_destroy(box);
    });
}

// The list widget's entry points: the ninth and thirteenth words of its
// list record (the select flag, the automatic rows), the limit, the item
// count as items come and go, and the stub that clears its out word.
TEST_F(HtmlControlsTest, ListEntryPoints)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *) {
        FormWidget *list = nullptr;
        ASSERT_EQ(FormList_create(&list, doc, 0), 0);
        ASSERT_EQ(Form_Widget_init(list), 0);
        uint32_t word = 9;
        ASSERT_EQ(FormList_setWord8(list, 1), 0);
        ASSERT_EQ(FormList_getWord8(list, &word), 0);
        EXPECT_EQ(word, 1u);
        ASSERT_EQ(FormList_getWord12(list, &word), 0);
        EXPECT_EQ(word, 1u); // automatic rows until a limit is set
        ASSERT_EQ(FormList_setLimit(list, 0x10004), 0);
        ASSERT_EQ(FormList_getWord12(list, &word), 0);
        EXPECT_EQ(word, 0u);
        EXPECT_EQ(Form_listData(list)->rows, 4);
        FormWidget *items[3];
        for (int i = 0; i < 3; i++) {
            ASSERT_EQ(Form_createOption(&items[i], doc), 0);
            ASSERT_EQ(FormList_addItem(list, items[i], i == 2 ? 0 : -1, 0), 0);
        }
        uint16_t n = 0;
        ASSERT_EQ(FormList_getCount(list, &n), 0);
        EXPECT_EQ(n, 3);
        FormWidget *first = nullptr;
        ASSERT_EQ(Form_Widget_childAt(list, 0, FormClass_label, &first), 0);
        EXPECT_EQ(first, items[2]); // inserted at the front
        ASSERT_EQ(FormList_removeItem(list, items[0]), 0);
        ASSERT_EQ(FormList_getCount(list, &n), 0);
        EXPECT_EQ(n, 2);
        EXPECT_EQ(Form_Widget_getParent(items[0]), nullptr);
        Form_Widget_destroy(items[0]);
        uint32_t out = 5;
        EXPECT_EQ(FormList_stub(list, 1, &out), 0);
        EXPECT_EQ(out, 0u);
        out = 5;
        EXPECT_EQ(FormList_stub(nullptr, 0, &out), 0);
        EXPECT_EQ(out, 0u);
        EXPECT_EQ(FormList_stub(nullptr, 0, nullptr), 0);
        EXPECT_NE(FormList_getCount(nullptr, &n), 0);
        Form_Widget_destroy(list);
    });
}

} // namespace
