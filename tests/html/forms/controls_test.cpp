// The controls' geometry in the box font: push buttons sized to their
// label (and not with a fixed size or a skin image), 10-point radio
// buttons and check boxes, text fields by columns, scroll-bar layouts,
// the file select beside its button, and the skin class's image URL,
// image sizing and paint items.
#include <cstdint>
#include <string>
#include <vector>

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/text/ustr.h"
#include "html/forms/buttons.h"
#include "html/forms/fileselect.h"
#include "html/forms/formvalue.h"
#include "html/forms/listbox.h"
#include "html/forms/ptrlist.h"
#include "html/forms/scrollbar.h"
#include "html/forms/textblock.h"
#include "html/forms/textfield.h"
#include "platform/url/url.h"
#include "html/forms/skin.h"
#include "document/types/translate.h"
#include "graphics/image.h"
#include "tests/html/forms/forms_fixture.h"

namespace {

using ControlsTest = FormsFixture;

int32_t widthOf(const Rect &r)
{
    return r.x1 - r.x0;
}

int32_t heightOf(const Rect &r)
{
    return r.y1 - r.y0;
}

TEST_F(ControlsTest, PushButtonGrowsToItsLabel)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *) {
        const Rect text = boxText(u"submit");
        ASSERT_GT(widthOf(text), 0);
        struct Case {
            bool fixed;
            bool image;
            bool grows;
        } cases[] = {{false, false, true}, {true, false, false}, {false, true, false}};
        for (const Case &c : cases) {
            FormWidget *b = make(doc, FormClass_button, false);
            ASSERT_EQ(Form_Widget_setLabel(b, Ustr_dup(u"submit")), 0);
            ASSERT_EQ(Form_Widget_init(b), 0);
            FormWidget *label = Form_buttonGetLabel(b);
            ASSERT_NE(label, nullptr);
            EXPECT_FALSE(label->flags & FormWidget_navigable);
            if (c.fixed)
                b->flags |= FormWidget_fixedSize;
            if (c.image)
                Skin_setImageUrl(b, Url_new(u"file://localhost/skin/btn.png"), 0);
            const int32_t start[4] = {0, 0, 0x8000, 0x8000};
            ASSERT_EQ(Form_Widget_setRect(b, start), 0);
            FormLayoutRequest req = request(0, 0, 0x8000, 0x8000, 1);
            ASSERT_EQ(Edr_Widget_sendEvent(ctx(), b, &req), 0);
            EXPECT_TRUE(b->flags & FormWidget_laidOut);
            if (c.grows) {
                EXPECT_EQ(b->rect[2], widthOf(text) + 9102);
                EXPECT_EQ(b->rect[3], heightOf(text) + 3640);
                EXPECT_EQ(req.rect[2], b->rect[2]);
            } else {
                EXPECT_EQ(b->rect[2], 0x8000);
                EXPECT_EQ(b->rect[3], 0x8000);
            }
            // The label sits inside the button, inset 4551 by 1820.
            EXPECT_EQ(label->rect[0], b->rect[0] + 4551);
            EXPECT_EQ(label->rect[3], b->rect[3] - 1820);
            Form_Widget_destroy(b);
        }
        // With a request that gives the rectangle, the button takes it.
        FormWidget *b = make(doc, FormClass_button, false);
        ASSERT_EQ(Form_Widget_setLabel(b, Ustr_dup(u"go")), 0);
        ASSERT_EQ(Form_Widget_init(b), 0);
        FormLayoutRequest req = request(0, 0, 0x30000, 0x10000, 0);
        ASSERT_EQ(Edr_Widget_sendEvent(ctx(), b, &req), 0);
        EXPECT_EQ(b->rect[2], 0x30000);
        EXPECT_EQ(Form_buttonGetLabel(b)->rect[2], 0x30000 - 4551);
        Form_Widget_destroy(b);
    });
}

// A scroll-bar arrow button gives its widget looks of its own when the
// arrow is added; whichever allocation fails on the way, the button is
// destroyed with nothing of it left behind.
TEST_F(ControlsTest, ArrowButtonInitUnderFailingAllocationsLeavesNothing)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *) {
        auto run = [&](uint64_t failAt) {
            FormWidget *b = make(doc, FormClass_button, false);
            EXPECT_EQ(Form_buttonSetArrow(b, 3), 0);
            Mem_failAfter(failAt);
            int err = Form_Widget_init(b);
            Mem_failAfter(0);
            Form_Widget_destroy(b);
            return err;
        };
        ASSERT_EQ(run(0), Res_ok); // the default font is made once and kept
        int err = Res_noMemory;
        for (uint64_t n = 1; err != Res_ok && n < 200; n++) {
            size_t before = TestHeap_usedBytes();
            err = run(n);
            EXPECT_EQ(TestHeap_usedBytes(), before) << "failing allocation " << n;
        }
        EXPECT_EQ(err, Res_ok);
    });
}

TEST_F(ControlsTest, RadioButtonsAndCheckBoxesAreTenPointsSquare)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *) {
        for (uint32_t id : {uint32_t(FormClass_radio), uint32_t(FormClass_check)}) {
            FormWidget *w = make(doc, id);
            EXPECT_EQ(w->rect[0], 0);
            EXPECT_EQ(w->rect[2], 9102);
            EXPECT_EQ(w->rect[3], 9102);
            EXPECT_EQ(w->face[3], id == FormClass_radio ? 0 : 0xFF);
            uint32_t n = id == FormClass_radio ? 10 : 6; // built-in bands
            // The built-in bands in every state, then the mark (a diamond or
            // a check mark) in the on state only.
            uint32_t looks = 0, onlyOn = 0;
            for (FormValue *l = Form_Widget_chainHead(w)->looks; l; l = l->next) {
                looks++;
                onlyOn += l->kind == FormValue_onState ? 1 : 0;
            }
            EXPECT_EQ(looks, n + 1);
            EXPECT_EQ(onlyOn, 1u);
            EXPECT_EQ(Skin_getValue(w), 8u);
            Form_Widget_destroy(w);
        }
    });
}

// A label is made not navigable; an empty one measures as "A" so that it
// keeps a line's height; setting its text puts the look back on one line,
// centred both ways, whatever the look held before.
TEST_F(ControlsTest, LabelMeasuresAndSetsItsText)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *) {
        FormWidget *w = make(doc, FormClass_label);
        EXPECT_FALSE(w->flags & FormWidget_navigable);
        FormLayoutRequest req = request(0, 0, 1, 1, 1);
        ASSERT_EQ(Edr_Widget_sendEvent(ctx(), w, &req), 0);
        const Rect a = boxText(u"A");
        EXPECT_EQ(w->rect[2], widthOf(a));
        EXPECT_EQ(w->rect[3], heightOf(a));

        FormValue *look = nullptr;
        ASSERT_EQ(Form_labelGetLook(w, &look), 0);
        Form_textRecordSetWrap(look, 1);
        Form_textSetMode(look, FormText_areaMode);
        ASSERT_EQ(Form_labelSetText(w, u"submit", 6), 0);
        const FormTextRecord *t = Form_valueTextRecord(look);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->mode, 514u);
        EXPECT_EQ(t->multiLine, 0u);
        req = request(0, 0, 1, 1, 1);
        ASSERT_EQ(Edr_Widget_sendEvent(ctx(), w, &req), 0);
        EXPECT_EQ(w->rect[2], widthOf(boxText(u"submit")));
        Form_Widget_destroy(w);
    });
}

TEST_F(ControlsTest, TextFieldWidthFromColumns)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *) {
        const Rect letters = boxText(u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
        const int32_t avg = int32_t(uint32_t(widthOf(letters)) / 52);
        ASSERT_GT(avg, 0);
        const int32_t lh = heightOf(letters);
        struct Case {
            uint32_t cols;
            int32_t chars;
        } cases[] = {{0, 20}, {1, 3}, {2, 3}, {3, 3}, {40, 40}};
        for (const Case &c : cases) {
            FormWidget *w = make(doc, FormClass_text, false);
            ASSERT_EQ(Form_textSetCols(w, c.cols), 0);
            ASSERT_EQ(Form_Widget_init(w), 0);
            FormLayoutRequest req = request(0, 0, 1, 1, 1);
            ASSERT_EQ(Edr_Widget_sendEvent(ctx(), w, &req), 0);
            EXPECT_EQ(w->rect[2], avg * c.chars + 3276) << c.cols;
            EXPECT_EQ(w->rect[3], lh + 3276) << c.cols;
            Form_Widget_destroy(w);
        }
        // Rows, and a text area has a vertical bar from the start.
        FormWidget *area = make(doc, FormClass_text, false);
        ASSERT_EQ(Form_textSetRows(area, 4), 0);
        ASSERT_EQ(Form_textSetMultiLine(area, 1), 0);
        ASSERT_EQ(Form_Widget_init(area), 0);
        FormTextFieldData *d = Form_textFieldData(area);
        ASSERT_NE(d->vBar, nullptr);
        EXPECT_EQ(d->hBar, nullptr);
        EXPECT_EQ(d->vBar->role, 1u);
        FormLayoutRequest req = request(0, 0, 1, 1, 1);
        ASSERT_EQ(Edr_Widget_sendEvent(ctx(), area, &req), 0);
        // Its rows and columns are the text's room: the border and padding
        // (1 and 2 pixels a side) and the bar beside the columns come on top.
        const int32_t bar = d->vBar->rect[2] - d->vBar->rect[0];
        EXPECT_GT(bar, 0);
        EXPECT_EQ(area->rect[3], lh * 4 + 4096);
        EXPECT_EQ(area->rect[2], avg * 20 + bar + 4096);
        ASSERT_EQ(Form_textSetRows(area, 10), 0);
        ASSERT_EQ(Form_textSetCols(area, 30), 0);
        ASSERT_EQ(Edr_Widget_sendEvent(ctx(), area, &req), 0);
        EXPECT_EQ(area->rect[3], lh * 10 + 4096);
        EXPECT_EQ(area->rect[2], avg * 30 + bar + 4096);
        // The bar stands at the right edge, the text box inside the frame.
        EXPECT_EQ(d->vBar->rect[2], area->rect[2]);
        EXPECT_EQ(d->textBox[0], 1638);
        EXPECT_EQ(d->textBox[2], area->rect[2] - 1638 - (d->vBar->rect[2] - d->vBar->rect[0]));
        FormWidget *single = make(doc, FormClass_text);
        EXPECT_EQ(Form_textFieldData(single)->vBar, nullptr);
        Form_Widget_destroy(single);
        Form_Widget_destroy(area);
    });
}

// A field given less room than its content (bar, padding and "ABC") lays
// its bars out collapsed: the vertical bar shrinks to the right edge and
// the text box takes the whole inset width. With room to spare the bar
// keeps its width.
TEST_F(ControlsTest, TextFieldTooSmallCollapsesItsBars)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *) {
        const Rect abc = boxText(u"ABC");
        for (int32_t W : {0x3000, 0x60000}) {
            FormWidget *area = make(doc, FormClass_text, false);
            ASSERT_EQ(Form_textSetMultiLine(area, 1), 0);
            ASSERT_EQ(Form_Widget_init(area), 0);
            FormTextFieldData *d = Form_textFieldData(area);
            ASSERT_NE(d->vBar, nullptr);
            FormLayoutRequest req = request(0, 0, W, 1, 1);
            req.flags |= FormRequest_fixWidth;
            ASSERT_EQ(Edr_Widget_sendEvent(ctx(), area, &req), 0);
            ASSERT_EQ(area->rect[2] - area->rect[0], W);
            const int32_t H = area->rect[3] - area->rect[1];
            int32_t bar = 0, unused = 0;
            ASSERT_EQ(Form_Widget_measure(ctx(), d->vBar, &req, &bar, &unused), 0);
            ASSERT_GT(bar, 0);
            const bool tooSmall = bar + 3276 + widthOf(abc) > W;
            EXPECT_EQ(tooSmall, W == 0x3000);
            const int32_t shown = tooSmall ? 0 : bar;
            EXPECT_EQ(d->vBar->rect[0], W - shown) << W;
            EXPECT_EQ(d->vBar->rect[2], W) << W;
            EXPECT_EQ(d->vBar->rect[1], 0) << W;
            EXPECT_EQ(d->vBar->rect[3], H) << W;
            EXPECT_EQ(d->textBox[0], 1638) << W;
            EXPECT_EQ(d->textBox[2], W - 1638 - shown) << W;
            EXPECT_EQ(d->textBox[3], H - 1638) << W;
            Form_Widget_destroy(area);
        }
    });
}

// Destroying a field whose edit is open ends the application's edit with
// the plain code 1; a field without an open edit posts nothing.
std::vector<int32_t> &postedCodes()
{
    static std::vector<int32_t> codes;
    return codes;
}

void recordCode(EngineContext *, EventProcMsg *msg, void *, int *)
{
    if (msg->kind == EventProc_kindCode) {
        auto *m = static_cast<EventProcCodeMsg *>(msg->payload);
        postedCodes().push_back(m->code);
        EXPECT_EQ(m->document, nullptr);
        EXPECT_EQ(m->argument, 0);
    }
}

TEST_F(ControlsTest, DestroyingATextFieldEndsItsOpenEdit)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *) {
        ASSERT_EQ(
            EventProc_addListener(ctx(), ctx()->eventProc, EventProc_kindCode, recordCode, nullptr),
            0);
        for (uint32_t editing : {0u, 1u}) {
            postedCodes().clear();
            FormWidget *w = make(doc, FormClass_text);
            Form_textFieldData(w)->editing = editing;
            Form_Widget_destroy(w);
            AppMsg_drain(ctx()->eventProc);
            EXPECT_EQ(postedCodes(), editing ? std::vector<int32_t>{1} : std::vector<int32_t>{})
                << editing;
        }
        EXPECT_EQ(
            EventProc_removeListener(ctx()->eventProc, EventProc_kindCode, recordCode, nullptr), 0);
    });
}

TEST_F(ControlsTest, TextFieldTextAndMask)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *) {
        FormWidget *w = make(doc, FormClass_text);
        // Never laid out: the text is set on the look, no block touched.
        ASSERT_EQ(Form_textSetText(w, Ustr_dup(u"secret")), 0);
        char16_t *got = nullptr;
        ASSERT_EQ(Form_textGetText(w, &got), 0);
        EXPECT_EQ(std::u16string(got), u"secret");
        Mem_free(got);
        ASSERT_EQ(Form_textSetMask(w, u'*'), 0);
        FormLayoutRequest req = request(0, 0, 1, 1, 1);
        ASSERT_EQ(Edr_Widget_sendEvent(ctx(), w, &req), 0);
        FormTextRecord *t = Form_valueTextRecord(Form_textFieldData(w)->textLook);
        ASSERT_NE(t, nullptr);
        ASSERT_NE(t->display, nullptr);
        EXPECT_EQ(std::u16string(t->display), u"******");
        EXPECT_EQ(std::u16string(t->text), u"secret");
        EXPECT_EQ(t->lines->first->text, t->display);
        // Laid out: the text is replaced inside the existing block.
        FormTextBlock *block = t->lines;
        ASSERT_EQ(Form_textSetText(w, Ustr_dup(u"new")), 0);
        EXPECT_EQ(Form_valueTextRecord(Form_textFieldData(w)->textLook), t);
        EXPECT_EQ(t->lines, block);
        EXPECT_EQ(std::u16string(t->text), u"new");
        EXPECT_EQ(std::u16string(t->display), u"***");
        EXPECT_EQ(Form_textGetText(nullptr, &got), Res_formNoWidget);
        Form_Widget_destroy(w);
    });
}

// Setting a field's text when memory runs out at any allocation either
// succeeds or reports the failure and keeps the old text; and after the
// look lost its text block to an earlier failure, a new text is still set
// (not freed with success reported).
TEST_F(ControlsTest, TextFieldSetTextOutOfMemory)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *) {
        const std::u16string oldText = u"old", newText(200, u'n');
        for (bool laidOut : {false, true}) {
            for (uint64_t n = 1;; n++) {
                FormWidget *w = make(doc, FormClass_text);
                ASSERT_EQ(Form_textSetText(w, Ustr_dup(oldText.c_str())), 0);
                if (laidOut) {
                    FormLayoutRequest req = request(0, 0, 1, 1, 1);
                    ASSERT_EQ(Edr_Widget_sendEvent(ctx(), w, &req), 0);
                }
                char16_t *copy = Ustr_dup(newText.c_str());
                Mem_failAfter(n);
                int err = Form_textSetText(w, copy);
                bool hit = Mem_failPending() == 0;
                Mem_failAfter(0);
                char16_t *got = nullptr;
                ASSERT_EQ(Form_textGetText(w, &got), 0);
                ASSERT_NE(got, nullptr) << laidOut << " " << n;
                std::u16string text(got);
                Mem_free(got);
                if (err)
                    EXPECT_TRUE(text == oldText || text == newText) << laidOut << " " << n;
                else
                    EXPECT_EQ(text, newText) << laidOut << " " << n;
                EXPECT_TRUE(err || text != oldText);
                Form_Widget_destroy(w);
                if (!hit)
                    break;
            }
        }
        // The look's text block dropped by a failed set (the look is left
        // without a payload): the field's next text makes a new block.
        FormWidget *w = make(doc, FormClass_text);
        ASSERT_EQ(Form_textSetMask(w, u'*'), 0);
        FormLayoutRequest req = request(0, 0, 1, 1, 1);
        ASSERT_EQ(Edr_Widget_sendEvent(ctx(), w, &req), 0);
        FormValue *look = Form_textFieldData(w)->textLook;
        char16_t *copy = Ustr_dup(newText.c_str());
        Mem_failAfter(1);
        EXPECT_NE(Form_valueSetText(look, copy), 0);
        Mem_failAfter(0);
        ASSERT_EQ(Form_valueTextRecord(look), nullptr);
        ASSERT_EQ(Form_textSetText(w, Ustr_dup(u"abc")), 0);
        char16_t *got = nullptr;
        ASSERT_EQ(Form_textGetText(w, &got), 0);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(std::u16string(got), u"abc");
        Mem_free(got);
        FormTextRecord *t = Form_valueTextRecord(look);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->mask, uint32_t(u'*'));
        EXPECT_EQ(t->mode, uint32_t(FormText_fieldMode));
        Form_Widget_destroy(w);
    });
}

TEST_F(ControlsTest, ScrollBarLayouts)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *) {
        const int32_t pt10 = 9102, pt25 = 22755, pt100 = 91022;
        struct Case {
            int32_t w, h;
            int32_t position, minimum, maximum;
            int32_t arrow; // A
            bool thumb;
            int32_t share[2]; // the thumb's offset along the track: share[0] / share[1] of it
        } cases[] = {
            {pt10, pt25, 0, 0, 100, pt25 / 2, false, {0, 1}}, // 3 x 10 > 25: arrows of 12.5 points
            {pt10, pt100, 0, 0, 100, pt10, true, {0, 1}},
            {pt10, pt100, 50, 0, 100, pt10, true, {1, 2}},
            {pt10, pt100, 50, 7, 7, pt10, true, {0, 1}},    // no range: next to the first arrow
            {pt100, pt10, 100, 0, 100, pt10, true, {1, 1}}, // horizontal, at the end
            {pt25, pt10, 0, 0, 100, pt25 / 2, false, {0, 1}},
            // The share is counted from the minimum.
            {pt10, pt100, -10, -10, 40, pt10, true, {0, 1}},
            {pt10, pt100, 15, -10, 40, pt10, true, {1, 2}},
            {pt10, pt100, 40, -10, 40, pt10, true, {1, 1}},
            // A position set outside the range keeps the thumb on its track.
            {pt10, pt100, 500, 0, 100, pt10, true, {1, 1}},
            {pt100, pt10, -5, 0, 100, pt10, true, {0, 1}},
        };
        for (const Case &c : cases) {
            FormWidget *bar = make(doc, FormClass_scroll, false);
            const int32_t r0[4] = {0, 0, c.w, c.h};
            ASSERT_EQ(Form_Widget_setRect(bar, r0), 0);
            ASSERT_EQ(Form_Widget_init(bar), 0);
            ASSERT_EQ(Form_scrollSetRange(bar, c.minimum, c.maximum), 0);
            ASSERT_EQ(Form_scrollSetPosition(bar, c.position), 0);
            ASSERT_EQ(Edr_Widget_sendEvent(ctx(), bar, nullptr), 0);
            FormScrollData *d = Form_scrollData(bar);
            const bool vertical = c.w <= c.h;
            const int32_t A = c.arrow;
            EXPECT_EQ(d->thumbShown, c.thumb ? 1u : 0u);
            if (vertical) {
                EXPECT_EQ(d->first->rect[1], c.h - A);
                EXPECT_EQ(d->second->rect[3], A);
            } else {
                EXPECT_EQ(d->first->rect[2], A);
                EXPECT_EQ(d->second->rect[0], c.w - A);
            }
            if (c.thumb) {
                int32_t L = (vertical ? c.h : c.w) - 3 * A;
                int32_t off = int32_t(int64_t(L) * c.share[0] / c.share[1]);
                if (vertical) {
                    EXPECT_EQ(d->thumb->rect[3], c.h - A - off);
                    EXPECT_EQ(d->thumb->rect[1], c.h - 2 * A - off);
                } else {
                    EXPECT_EQ(d->thumb->rect[0], A + off);
                    EXPECT_EQ(d->thumb->rect[2], 2 * A + off);
                }
                EXPECT_TRUE(d->thumb->flags & FormWidget_sized);
            } else {
                EXPECT_FALSE(d->thumb->flags & FormWidget_sized);
            }
            EXPECT_EQ(d->first->role, 0u);
            EXPECT_EQ(d->thumb->role, 2u);
            EXPECT_FALSE(d->thumb->flags & FormWidget_navigable);
            Form_Widget_destroy(bar);
        }
        // Steps clamp; setting the position does not.
        FormWidget *bar = make(doc, FormClass_scroll);
        ASSERT_EQ(Form_scrollSetPosition(bar, 95), 0);
        ASSERT_EQ(Form_scrollForward(bar, 1), 0);
        int32_t p = 0;
        ASSERT_EQ(Form_scrollGetPosition(bar, &p), 0);
        EXPECT_EQ(p, 100);
        ASSERT_EQ(Form_scrollSetPosition(bar, 500), 0);
        ASSERT_EQ(Form_scrollGetPosition(bar, &p), 0);
        EXPECT_EQ(p, 500);
        ASSERT_EQ(Form_scrollSetPosition(bar, 3), 0);
        ASSERT_EQ(Form_scrollBack(bar, 1), 0);
        ASSERT_EQ(Form_scrollGetPosition(bar, &p), 0);
        EXPECT_EQ(p, 0);
        // The steps set move by line or by page, within the range set.
        ASSERT_EQ(Form_scrollSetRange(bar, -10, 40), 0);
        ASSERT_EQ(Form_scrollSetSteps(bar, 7, 30), 0);
        const struct {
            bool forward;
            int byPage;
            int32_t want;
        } moves[] = {{true, 0, 7},   {true, 1, 37},   {true, 0, 40},
                     {false, 1, 10}, {false, 1, -10}, {false, 0, -10}};
        for (const auto &m : moves) {
            ASSERT_EQ(
                m.forward ? Form_scrollForward(bar, m.byPage) : Form_scrollBack(bar, m.byPage), 0);
            ASSERT_EQ(Form_scrollGetPosition(bar, &p), 0);
            EXPECT_EQ(p, m.want);
        }
        // A negative step at either end of the integer range stays on its
        // side: it never wraps round past the bound the move keeps to.
        const struct {
            int32_t position, step;
            bool forward;
            int32_t want;
        } ends[] = {{INT32_MIN, -1, true, INT32_MIN},
                    {INT32_MIN + 2, -5, true, INT32_MIN},
                    {INT32_MAX, -1, false, INT32_MAX},
                    {INT32_MAX - 2, -5, false, INT32_MAX}};
        for (const auto &e : ends) {
            ASSERT_EQ(Form_scrollSetRange(bar, INT32_MIN, INT32_MAX), 0);
            ASSERT_EQ(Form_scrollSetSteps(bar, e.step, e.step), 0);
            for (int byPage = 0; byPage < 2; byPage++) {
                ASSERT_EQ(Form_scrollSetPosition(bar, e.position), 0);
                ASSERT_EQ(
                    e.forward ? Form_scrollForward(bar, byPage) : Form_scrollBack(bar, byPage), 0);
                ASSERT_EQ(Form_scrollGetPosition(bar, &p), 0);
                EXPECT_EQ(p, e.want) << e.position << " by " << e.step;
            }
        }
        EXPECT_EQ(Form_scrollSetSteps(nullptr, 1, 1), Res_formNoWidget);
        int32_t mw = 0, mh = 1;
        ASSERT_EQ(Form_Widget_measure(ctx(), bar, nullptr, &mw, &mh), 0);
        EXPECT_EQ(mw, 9102);
        EXPECT_EQ(mh, 0);
        Form_Widget_destroy(bar);
    });
}

// Whichever allocation fails while a scroll bar is made, initialised and
// laid out twice (the second layout replaces the frame), the call answers
// the error with nothing of the bar left behind once it is destroyed; a
// failed initialisation leaves no part among the bar's children, and a
// failed layout keeps the frame it had.
TEST_F(ControlsTest, ScrollBarUnderFailingAllocationsLeavesNothing)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *) {
        auto run = [&](uint64_t failAt) {
            FormWidget *bar = nullptr;
            Mem_failAfter(failAt);
            int err = Form_Widget_create(doc, FormClass_scroll, 0, &bar);
            if (!err) {
                const int32_t r[4] = {0, 0, 9102, 91022};
                EXPECT_EQ(Form_Widget_setRect(bar, r), 0);
                err = Form_Widget_init(bar);
                if (err) {
                    FormScrollData *d = Form_scrollData(bar);
                    EXPECT_EQ(PtrList_count(bar->children), 0u) << "failing allocation " << failAt;
                    EXPECT_TRUE(!d || (!d->first && !d->second && !d->thumb));
                }
            }
            for (int pass = 0; pass < 2 && !err; pass++) {
                FormValue *had = Form_scrollData(bar)->frame;
                err = Edr_Widget_sendEvent(ctx(), bar, nullptr);
                if (err)
                    EXPECT_EQ(Form_scrollData(bar)->frame, had) << "failing allocation " << failAt;
                else
                    EXPECT_NE(Form_scrollData(bar)->frame, nullptr);
            }
            Mem_failAfter(0);
            if (!err) {
                FormScrollData *d = Form_scrollData(bar);
                EXPECT_EQ(PtrList_count(bar->children), 3u);
                EXPECT_TRUE(d->thumb->flags & FormWidget_sized);
            }
            Form_Widget_destroy(bar);
            return err;
        };
        ASSERT_EQ(run(0), Res_ok); // the default font is made once and kept
        int err = Res_noMemory;
        for (uint64_t n = 1; err != Res_ok && n < 400; n++) {
            size_t before = TestHeap_usedBytes();
            err = run(n);
            EXPECT_EQ(TestHeap_usedBytes(), before) << "failing allocation " << n;
        }
        EXPECT_EQ(err, Res_ok);
    });
}

// The getters of the scroll bar and the list box refuse a missing
// out-parameter (6656) instead of writing through it, and clear the one
// given before refusing a widget of another class.
TEST_F(ControlsTest, ScrollAndListGettersRefuseMissingArguments)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *) {
        FormWidget *bar = make(doc, FormClass_scroll);
        FormWidget *list = make(doc, FormClass_list);
        FormWidget *other = make(doc, FormClass_label);
        // Each getter with or without its out-parameter; *cleared tells
        // whether a given out-parameter was reset.
        using Getter = int (*)(FormWidget *, bool out, bool *cleared);
        const struct {
            const char *what;
            FormWidget *own;
            Getter call;
        } getters[] = {
            {"position", bar,
             [](FormWidget *w, bool out, bool *cleared) {
                 int32_t v = 7;
                 int r = Form_scrollGetPosition(w, out ? &v : nullptr);
                 *cleared = v != 7;
                 return r;
             }},
            {"auto rows", list,
             [](FormWidget *w, bool out, bool *cleared) {
                 uint32_t v = 7;
                 int r = Form_listGetAutoRows(w, out ? &v : nullptr);
                 *cleared = v != 7;
                 return r;
             }},
            {"count", list,
             [](FormWidget *w, bool out, bool *cleared) {
                 uint16_t v = 7;
                 int r = Form_listGetCount(w, out ? &v : nullptr);
                 *cleared = v != 7;
                 return r;
             }},
            {"flag", list,
             [](FormWidget *w, bool out, bool *cleared) {
                 uint32_t v = 7;
                 int r = Form_listGetFlag(w, out ? &v : nullptr);
                 *cleared = v != 7;
                 return r;
             }},
            {"selected", list,
             [](FormWidget *w, bool out, bool *cleared) {
                 FormWidget *v = w ? w : reinterpret_cast<FormWidget *>(&v);
                 FormWidget *before = v;
                 int r = Form_listGetSelected(w, nullptr, out ? &v : nullptr);
                 *cleared = v != before;
                 return r;
             }},
        };
        for (const auto &g : getters) {
            bool cleared = false;
            EXPECT_EQ(g.call(g.own, false, &cleared), Res_formNoWidget) << g.what;
            EXPECT_EQ(g.call(nullptr, false, &cleared), Res_formNoWidget) << g.what;
            EXPECT_EQ(g.call(other, true, &cleared), Res_formNoWidget) << g.what;
            EXPECT_TRUE(cleared) << g.what;
            EXPECT_EQ(g.call(g.own, true, &cleared), 0) << g.what;
        }
        Form_Widget_destroy(other);
        Form_Widget_destroy(list);
        Form_Widget_destroy(bar);
    });
}

TEST_F(ControlsTest, FileSelectPutsTheFieldBesideItsButton)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *) {
        Config_setIntA(ctx(), ctx()->config, nullptr, "Vexlan_EnableFileselectEditbox", 0, 0);
        FormWidget *w = make(doc, FormClass_file);
        EXPECT_FALSE(w->flags & FormWidget_notFileSelect);
        FormFileData *d = Form_fileData(w);
        EXPECT_EQ(Form_textFieldData(d->field)->editable, 0u); // the setting is 0
        EXPECT_EQ(std::u16string(d->button->label), u"Browse...");
        int32_t bw = 0, bh = 0;
        ASSERT_EQ(Form_Widget_measure(ctx(), w, nullptr, &bw, &bh), 0);
        EXPECT_EQ(bw, widthOf(boxText(u"Browse...")) + 9102);
        // Unsized (1 x 1): the field keeps its own width.
        FormLayoutRequest req = request(0, 0, 1, 1, 1);
        ASSERT_EQ(Edr_Widget_sendEvent(ctx(), w, &req), 0);
        int32_t fw = d->field->rect[2] - d->field->rect[0];
        EXPECT_EQ(d->button->rect[0], fw);
        EXPECT_EQ(w->rect[2], fw + bw);
        EXPECT_GE(w->rect[2], bw);
        // Sized: the field takes what the button leaves; a width below the
        // button's still shows the whole button.
        for (int32_t wide : {bw + 0x30000, bw / 2}) {
            SCOPED_TRACE(wide);
            FormLayoutRequest sized = request(0, 0, wide, 0x4000, 0);
            ASSERT_EQ(Edr_Widget_sendEvent(ctx(), w, &sized), 0);
            EXPECT_EQ(d->button->rect[2] - d->button->rect[0], bw);
            EXPECT_EQ(d->button->rect[0], d->field->rect[2] - d->field->rect[0]);
            EXPECT_GE(w->rect[2] - w->rect[0], bw);
            if (wide > bw) {
                EXPECT_EQ(d->field->rect[2] - d->field->rect[0], wide - bw);
                EXPECT_EQ(w->rect[2] - w->rect[0], wide);
            }
        }
        ASSERT_EQ(Form_fileSetSize(w, 7), 0);
        EXPECT_EQ(Form_textFieldData(d->field)->cols, 7u);
        char16_t *value = nullptr;
        ASSERT_EQ(Form_fileGetValue(w, &value, 1), 0); // the field's empty text
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value[0], 0);
        Mem_free(value);
        d->chosen = Ustr_dup(u"/tmp/a.txt");
        ASSERT_EQ(Form_fileGetValue(w, &value, 1), 0);
        EXPECT_EQ(std::u16string(value), u"/tmp/a.txt");
        Mem_free(value);
        // Without the preference the field's own text is the value.
        ASSERT_EQ(Form_fileGetValue(w, &value, 0), 0);
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value[0], 0);
        Mem_free(value);
        EXPECT_EQ(Form_fileGetValue(nullptr, &value, 1), Res_formNoWidget);
        Form_Widget_destroy(w);
    });
}

// A control asked to span the whole coordinate range at a large font: the
// field takes what the button had so far, but the button grows with the
// font when it is laid out beside the field. The field gives up what the
// grown button takes, so that neither the button nor the control wraps
// round to a negative edge; a second layout from those sizes agrees.
TEST_F(ControlsTest, FileSelectAtTheEndOfTheCoordinatesKeepsItsButtonInReach)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *) {
        FormWidget *w = make(doc, FormClass_file);
        FormFileData *d = Form_fileData(w);
        FormLayoutRequest big = request(0, 0, INT32_MAX, 0x40000, 0);
        big.size = 300 << 16;
        // The button's width at that font, measured on a twin so that this
        // control's button keeps its default size until it is laid out.
        FormWidget *twin = make(doc, FormClass_file);
        int32_t bw = 0, bh = 0;
        EXPECT_EQ(Form_Widget_measure(ctx(), twin, &big, &bw, &bh), 0);
        Form_Widget_destroy(twin);
        EXPECT_GT(bw, d->button->rect[2] - d->button->rect[0]);
        for (int pass = 0; pass < 2; pass++) {
            SCOPED_TRACE(pass);
            FormLayoutRequest req = big;
            ASSERT_EQ(Edr_Widget_sendEvent(ctx(), w, &req), 0);
            int32_t fw = d->field->rect[2] - d->field->rect[0];
            EXPECT_EQ(d->field->rect[0], 0);
            EXPECT_EQ(fw, INT32_MAX - bw);
            EXPECT_EQ(d->button->rect[0], fw);
            EXPECT_EQ(d->button->rect[2], INT32_MAX);
            EXPECT_EQ(w->rect[0], 0);
            EXPECT_EQ(w->rect[2], INT32_MAX);
            EXPECT_EQ(req.rect[2], INT32_MAX);
        }
        Form_Widget_destroy(w);
    });
}

// Whichever allocation fails while the control is made and initialised,
// the call answers an error with nothing of the control left behind, or
// succeeds with both children in place.
TEST_F(ControlsTest, FileSelectUnderFailingAllocationsIsWholeOrNothing)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *) {
        // Stored beforehand, so that reading it adds nothing to the store.
        Config_setIntA(ctx(), ctx()->config, nullptr, "Vexlan_EnableFileselectEditbox", 1, 0);
        int err = Res_noMemory;
        for (uint64_t n = 1; err != Res_ok && n < 200; n++) {
            size_t before = TestHeap_usedBytes();
            FormWidget *w = nullptr;
            Mem_failAfter(n);
            err = Form_Widget_create(doc, FormClass_file, 0, &w);
            if (!err)
                err = Form_Widget_init(w);
            Mem_failAfter(0);
            if (err != Res_ok) {
                Form_Widget_destroy(w);
                EXPECT_EQ(TestHeap_usedBytes(), before) << "failing allocation " << n;
                continue;
            }
            FormFileData *d = Form_fileData(w);
            ASSERT_NE(d, nullptr);
            ASSERT_NE(d->field, nullptr) << "failing allocation " << n;
            ASSERT_NE(d->button, nullptr) << "failing allocation " << n;
            EXPECT_EQ(d->field->parent, w);
            EXPECT_EQ(d->button->parent, w);
            EXPECT_EQ(std::u16string(d->button->label), u"Browse...");
            Form_Widget_destroy(w);
            EXPECT_EQ(TestHeap_usedBytes(), before);
        }
        EXPECT_EQ(err, Res_ok);
    });
}

TEST_F(ControlsTest, SkinImageUrlSizeAndPaintItems)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *) {
        char16_t *url = Skin_imageUrlText(ctx(), "btn.png");
        ASSERT_NE(url, nullptr);
        EXPECT_EQ(std::u16string(url), u"file://localhost/skin/btn.png");
        Mem_free(url);
        // The setting was stored with its default.
        char16_t *stored = Config_getUstr(ctx(), ctx()->config, u"Paths", u"skin", u"other");
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(std::u16string(stored), u"/skin/");
        Mem_free(stored);
        Config_setUstr(ctx(), ctx()->config, u"Paths", u"skin", u"/my/skins/", 0);
        url = Skin_imageUrlText(ctx(), "btn.png");
        EXPECT_EQ(std::u16string(url), u"file://localhost/my/skins/btn.png");
        Mem_free(url);

        // 192 x 96 pixels at 96 dpi: 2.0 x 1.0 inches.
        FormWidget *w = make(doc, FormClass_look);
        const int32_t at[4] = {0x1000, 0x2000, 0x3000, 0x4000};
        ASSERT_EQ(Form_Widget_setRect(w, at), 0);
        FormValue *item = nullptr;
        ASSERT_EQ(Form_valueNew(&item), 0);
        ASSERT_EQ(Form_valueSetImage(item, nullptr, w), 0);
        Skin_onImageSize(item, 192, 96, 96);
        EXPECT_EQ(w->rect[2] - w->rect[0], 0x20000);
        EXPECT_EQ(w->rect[3] - w->rect[1], 0x10000);
        EXPECT_EQ(w->rect[0], 0x1000);
        Skin_onImageSize(item, 96, 96, 0); // below 1: 96
        EXPECT_EQ(w->rect[2] - w->rect[0], 0x10000);
        // A picture stating 1 dot per inch over 65535 pixels is larger than
        // the coordinates reach: the widget stops at their end instead of
        // wrapping round to a negative size.
        Skin_onImageSize(item, 65535, 40000, 1);
        EXPECT_EQ(w->rect[0], 0x1000);
        EXPECT_EQ(w->rect[2], INT32_MAX);
        EXPECT_EQ(w->rect[3], INT32_MAX);
        Form_valueRelease(item);

        // Bit 18 set (as created): no image item.
        auto items = [&] {
            uint32_t n = 0;
            for (FormValue *l = Form_Widget_chainHead(w)->looks; l; l = l->next)
                n++;
            return n;
        };
        EXPECT_TRUE(Skin_getNoImage(w));
        ASSERT_EQ(Skin_layout(ctx(), w, nullptr), 0);
        EXPECT_EQ(items(), 0u);
        EXPECT_EQ(w->face[3], 0xFF);
        Skin_setNoImage(w, 0);
        ASSERT_EQ(Skin_layout(ctx(), w, nullptr), 0);
        ASSERT_EQ(items(), 1u);
        EXPECT_EQ(Form_Widget_chainHead(w)->looks->kind, 15);
        EXPECT_EQ(w->face[3], 0); // transparent face
        // Flag accessors.
        EXPECT_EQ(Skin_setVisibleFlag(w, 0), 1);
        EXPECT_FALSE(Skin_isVisibleFlag(w));
        EXPECT_FALSE(Skin_hasImage(w));
        Skin_setImageUrl(w, Url_new(u"file://localhost/a.png"), 7);
        EXPECT_TRUE(Skin_hasImage(w));
        EXPECT_EQ(Skin_record(w)->imageWord, 7u);
        Form_Widget_destroy(w);
        // A skin image set before init replaces the class looks by one
        // image look for every state; the face becomes transparent. (The
        // file does not exist: the look stays without a picture.)
        FormWidget *skinned = make(doc, FormClass_check, false);
        Skin_setImageUrl(skinned, Url_new(u"file://localhost/no/such/skin.png"), 0);
        ASSERT_EQ(Form_Widget_init(skinned), 0);
        FormValue *only = Form_Widget_chainHead(skinned)->looks;
        ASSERT_NE(only, nullptr);
        EXPECT_EQ(only->next, nullptr);
        EXPECT_EQ(only->kind, 15);
        EXPECT_EQ(skinned->face[3], 0);
        Form_Widget_destroy(skinned);
        FormWidget *plain = make(doc, FormClass_base);
        EXPECT_EQ(Skin_getValue(plain), 0u);
        EXPECT_EQ(Skin_setVisibleFlag(plain, 1), 0);
        Form_Widget_destroy(plain);
    });
}

// A paint item is added to the widget's looks only when it is whole: when
// any allocation fails the call leaves the looks and the heap as they were
// and the picture stays the caller's; when it succeeds the item has its
// state mask, colour and picture.
TEST_F(ControlsTest, ASkinPaintItemThatCannotBeMadeWholeIsNotAdded)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *) {
        FormWidget *w = make(doc, FormClass_look);
        ImageHandle *picture = nullptr;
        ASSERT_EQ(ImageHandle_create(ctx(), &picture, nullptr, 0), 0);
        auto looks = [&] {
            uint32_t n = 0;
            for (FormValue *l = Form_Widget_chainHead(w)->looks; l; l = l->next)
                n++;
            return n;
        };
        uint32_t had = looks();
        int err = Res_noMemory;
        FormValue *item = nullptr;
        for (uint64_t n = 1; err != Res_ok && n < 20; n++) {
            size_t before = TestHeap_usedBytes();
            Mem_failAfter(n);
            err = Skin_addImageItem(w, 0x13, picture, 0x11223344, &item);
            Mem_failAfter(0);
            if (err != Res_ok) {
                EXPECT_EQ(item, nullptr) << "failing allocation " << n;
                EXPECT_EQ(looks(), had) << "failing allocation " << n;
                EXPECT_EQ(TestHeap_usedBytes(), before) << "failing allocation " << n;
            }
        }
        ASSERT_EQ(err, Res_ok);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(looks(), had + 1);
        EXPECT_EQ(item->kind, 3);
        EXPECT_EQ(item->colourGiven, 1u);
        EXPECT_EQ(item->colour[0], 0x11);
        EXPECT_EQ(item->colour[3], 0x44);
        ASSERT_NE(item->payload, nullptr);
        EXPECT_EQ(static_cast<FormImageRecord *>(item->payload->data)->image, picture);
        Form_Widget_destroy(w); // the look releases the picture
    });
}

// A skin widget that a node shows takes its picture's size on the
// document's load queue, not inside the image's callback; one that went
// before the queue ran is left alone.
TEST_F(ControlsTest, SkinSizeOfAShownWidgetWaitsForTheLoadQueue)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        auto sized = [&](FormWidget *w, FormValue **item) {
            const int32_t at[4] = {0x1000, 0x2000, 0x3000, 0x4000};
            ASSERT_EQ(Form_Widget_setRect(w, at), 0);
            ASSERT_EQ(Form_Widget_attach(w, doc, root, nullptr, Edr_Insert_lastChild), 0);
            ASSERT_NE(w->node, nullptr);
            ASSERT_EQ(Form_valueNew(item), 0);
            ASSERT_EQ(Form_valueSetImage(*item, nullptr, w), 0);
            Skin_onImageSize(*item, 192, 96, 96);
        };
        FormWidget *w = make(doc, FormClass_look);
        FormValue *item = nullptr;
        sized(w, &item);
        EXPECT_EQ(w->rect[2] - w->rect[0], 0x2000); // not yet
        Edr_LoadQueue_runAll(doc);
        EXPECT_EQ(w->rect[2] - w->rect[0], 0x20000);
        EXPECT_EQ(w->rect[3] - w->rect[1], 0x10000);
        EXPECT_EQ(w->rect[0], 0x1000);
        Form_valueRelease(item);

        FormWidget *gone = make(doc, FormClass_look);
        FormValue *goneItem = nullptr;
        sized(gone, &goneItem);
        Form_valueRelease(goneItem);
        Form_Widget_destroy(gone);
        Edr_LoadQueue_runAll(doc); // the node holds no widget: nothing is resized
        Form_Widget_destroy(w);
    });
}

} // namespace
