// Push buttons, radio buttons, check boxes and text labels.
#include "html/forms/buttons.h"

#include "core/geom/rect.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "html/forms/websupport.h"
#include "core/text/ustr.h"
#include "document/edr/doc.h"
#include "html/forms/formvalue.h"
#include "html/forms/textblock.h"
#include "html/forms/widget.h"
#include "html/forms/widgetclass.h"
#include "html/forms/skin.h"

namespace {

// The unit fractions as their nearest 16.16 values.
constexpr int32_t F(double v)
{
    // Rounds to the nearest 16.16 value by adding one half before truncation, so F(0.05) is 3276.8
    // + 0.5, giving 3277, and F(0.95) is 62259.2 + 0.5, giving 62259. The rounding holds only for
    // non-negative inputs, which are all this file uses.
    return int32_t(v * 65536.0 + 0.5);
}

// 0x10000 is 1.0 in 16.16, so every shape below lies in the unit box from (0, 0) to (1, 1).
constexpr int32_t kFixedZero = 0, kFixedOne = 0x10000;

// Push button.
constexpr int32_t kBevelLow[] = {kFixedOne,  kFixedOne,  F(0.95),    F(0.95),
                                 F(0.05),    F(0.95),    F(0.05),    F(0.05),
                                 kFixedZero, kFixedZero, kFixedZero, kFixedOne};
// The points are x, y pairs, and a look's count is the number of pairs (12 words make 6 points).
// The low bevel bands the left and bottom edges, x = 0 and y = 1; this high bevel runs (1,1),
// (1,0), (0,0), then back inside at 0.05 and 0.95, banding the top and right edges.
constexpr int32_t kBevelHigh[] = {kFixedOne,  kFixedOne,  kFixedOne, kFixedZero,
                                  kFixedZero, kFixedZero, F(0.05),   F(0.05),
                                  F(0.95),    F(0.05),    F(0.95),   F(0.95)};
// The face is the square inset by 0.05 on each side, which is the area the two bevel bands leave
// free.
constexpr int32_t kFace[] = {F(0.05), F(0.05), F(0.95), F(0.05),
                             F(0.95), F(0.95), F(0.05), F(0.95)};
// With y growing downward, this triangle has its base at y = 0.25 and its tip at (0.5, 0.75), so
// it points down; the second vertical arrow is its mirror and points up.
constexpr int32_t kArrowVerticalFirst[] = {F(0.25), F(0.25), F(0.75), F(0.25), F(0.5), F(0.75)};
constexpr int32_t kArrowVerticalSecond[] = {F(0.25), F(0.75), F(0.75), F(0.75), F(0.5), F(0.25)};
// The base is at x = 0.75 and the tip at (0.25, 0.5), so this arrow points left.
constexpr int32_t kArrowHorizontalFirst[] = {F(0.75), F(0.75), F(0.75), F(0.25), F(0.25), F(0.5)};
// The second horizontal arrow points right: the first one mirrored.
constexpr int32_t kArrowHorizontalSecond[] = {F(0.25), F(0.25), F(0.25), F(0.75), F(0.75), F(0.5)};

// Low bevel, high bevel and face, six, six and four points; Form_buttonRegister adds these three
// to every button class.
const FormBuiltinLook kButtonLooks[] = {
    {kBevelLow, 6, 0xC0C0C0C0},
    {kBevelHigh, 6, 0x606060C0},
    {kFace, 4, 0xA0A0A0C0},
};

// Indexed by Form_arrowLook: left, right, down, then up.
const FormBuiltinLook kArrows[] = {
    {kArrowHorizontalFirst, 3, 0x808080FF},
    {kArrowHorizontalSecond, 3, 0x808080FF},
    {kArrowVerticalFirst, 3, 0x808080FF},
    {kArrowVerticalSecond, 3, 0x808080FF},
};

// Check box: three bands along x = 0 and y = 1, outer to inner, then three
// along x = 1 and y = 0, inner to outer.
constexpr int32_t kCheckLowOuter[] = {kFixedOne,  kFixedOne,  F(0.95),    F(0.95),
                                      F(0.05),    F(0.95),    F(0.05),    F(0.05),
                                      kFixedZero, kFixedZero, kFixedZero, kFixedOne};
constexpr int32_t kCheckLowMiddle[] = {F(0.95), F(0.95), F(0.9),  F(0.9),  F(0.1),  F(0.9),
                                       F(0.1),  F(0.1),  F(0.05), F(0.05), F(0.05), F(0.95)};
constexpr int32_t kCheckLowInner[] = {F(0.9),  F(0.9),  F(0.85), F(0.85), F(0.15), F(0.85),
                                      F(0.15), F(0.15), F(0.1),  F(0.1),  F(0.1),  F(0.9)};
constexpr int32_t kCheckHighInner[] = {F(0.9),  F(0.9),  F(0.9),  F(0.1),  F(0.1),  F(0.1),
                                       F(0.15), F(0.15), F(0.85), F(0.15), F(0.85), F(0.85)};
constexpr int32_t kCheckHighMiddle[] = {F(0.95), F(0.95), F(0.95), F(0.05), F(0.05), F(0.05),
                                        F(0.1),  F(0.1),  F(0.9),  F(0.1),  F(0.9),  F(0.9)};
constexpr int32_t kCheckHighOuter[] = {kFixedOne,  kFixedOne,  kFixedOne, kFixedZero,
                                       kFixedZero, kFixedZero, F(0.05),   F(0.05),
                                       F(0.95),    F(0.05),    F(0.95),   F(0.95)};

// The low bands run outer to inner and the high bands inner to outer, matching the comment above;
// Form_checkRegister adds all six.
const FormBuiltinLook kCheckLooks[] = {
    {kCheckLowOuter, 6, 0x60606010},   {kCheckLowMiddle, 6, 0x60606050},
    {kCheckLowInner, 6, 0x606060F0},   {kCheckHighInner, 6, 0x60606010},
    {kCheckHighMiddle, 6, 0x60606050}, {kCheckHighOuter, 6, 0x606060F0},
};

// Radio button: ten bands of three diamond rings, named by ring and by the
// quarter or half of the box (y grows downward) each band covers.
constexpr int32_t kRadioOuterLowerLeft[] = {kFixedZero, F(0.5),  F(0.5),  kFixedOne,
                                            F(0.5),     F(0.95), F(0.05), F(0.5)};
constexpr int32_t kRadioOuterLowerRight[] = {F(0.5),  kFixedOne, kFixedOne, F(0.5),
                                             F(0.95), F(0.5),    F(0.5),    F(0.95)};
// A middle band covers a whole half of the box, so it needs six points (a V-shaped strip), while
// each quarter band of the outer and inner rings needs four.
constexpr int32_t kRadioMiddleLower[] = {F(0.05), F(0.5), F(0.5), F(0.95), F(0.95), F(0.5),
                                         F(0.9),  F(0.5), F(0.5), F(0.9),  F(0.1),  F(0.5)};
constexpr int32_t kRadioInnerLowerLeft[] = {F(0.1), F(0.5),  F(0.5),  F(0.9),
                                            F(0.5), F(0.85), F(0.15), F(0.5)};
constexpr int32_t kRadioInnerLowerRight[] = {F(0.5),  F(0.9), F(0.9), F(0.5),
                                             F(0.85), F(0.5), F(0.5), F(0.85)};
constexpr int32_t kRadioInnerUpperLeft[] = {F(0.1), F(0.5),  F(0.5),  F(0.1),
                                            F(0.5), F(0.15), F(0.15), F(0.5)};
constexpr int32_t kRadioInnerUpperRight[] = {F(0.5),  F(0.1), F(0.9), F(0.5),
                                             F(0.85), F(0.5), F(0.5), F(0.15)};
constexpr int32_t kRadioMiddleUpper[] = {F(0.05), F(0.5), F(0.5), F(0.05), F(0.95), F(0.5),
                                         F(0.9),  F(0.5), F(0.5), F(0.1),  F(0.1),  F(0.5)};
constexpr int32_t kRadioOuterUpperLeft[] = {kFixedZero, F(0.5),  F(0.5),  kFixedZero,
                                            F(0.5),     F(0.05), F(0.05), F(0.5)};
constexpr int32_t kRadioOuterUpperRight[] = {F(0.5),  kFixedZero, kFixedOne, F(0.5),
                                             F(0.95), F(0.5),     F(0.5),    F(0.05)};

// Ten bands: the four-point entries are quarter bands and the six-point entries are the two middle
// half bands.
const FormBuiltinLook kRadioLooks[] = {
    {kRadioOuterLowerLeft, 4, 0x60606020},  {kRadioOuterLowerRight, 4, 0x60606030},
    {kRadioMiddleLower, 6, 0x60606060},     {kRadioInnerLowerLeft, 4, 0x606060C0},
    {kRadioInnerLowerRight, 4, 0x60606040}, {kRadioInnerUpperLeft, 4, 0x60606040},
    {kRadioInnerUpperRight, 4, 0x60606020}, {kRadioMiddleUpper, 6, 0x60606060},
    {kRadioOuterUpperLeft, 4, 0x60606030},  {kRadioOuterUpperRight, 4, 0x606060C0},
};

// The marks of the on state, dark over the bands: a small diamond inside
// the radio button's rings and a check mark inside the check box.
constexpr int32_t kRadioDot[] = {F(0.25), F(0.5), F(0.5), F(0.25),
                                 F(0.75), F(0.5), F(0.5), F(0.75)};
// Four points, like the radio dot, so both marks go through addMark with a count of 4.
constexpr int32_t kCheckMark[] = {F(0.2), F(0.55), F(0.4), F(0.4), F(0.8), F(0.8), F(0.4), F(0.15)};
// Both marks share this colour; it is added only for the on state.
constexpr uint32_t kMarkColour = 0x202020E0;

// A widget's button data lives in the priv word of its own copy of the button class; the result is
// null when the widget has no such copy.
FormButtonData *buttonOf(const FormWidget *w)
{
    FormWidgetClass *c = Form_Widget_classCopy(w, FormClass_button);
    return c ? static_cast<FormButtonData *>(c->priv) : nullptr;
}

FormLabelData *labelOf(const FormWidget *w)
{
    FormWidgetClass *c = Form_Widget_classCopy(w, FormClass_label);
    return c ? static_cast<FormLabelData *>(c->priv) : nullptr;
}

// Each built-in look becomes a shape look shown in every state, added in array order. The loop
// stops at the first failure, and any looks already added stay on the class, which is why each
// register function frees the class's looks on error.
int addLooks(FormWidgetClass *c, const FormBuiltinLook *looks, uint32_t n)
{
    for (uint32_t i = 0; i < n; i++) {
        SkinShape shape{looks[i].points, looks[i].count, 0};
        int err = Skin_addShapeLook(c, FormValue_allStates, &shape, looks[i].colour);
        if (err)
            return err;
    }
    return Res_ok;
}

// The look drawn over the others while the box is on.
int addMark(FormWidgetClass *c, const int32_t *points, uint32_t count)
{
    // Unlike addLooks this uses only the on state, so the mark appears only while the box is
    // checked.
    SkinShape shape{points, count, 0};
    return Skin_addShapeLook(c, FormValue_onState, &shape, kMarkColour);
}

// Zeroed memory leaves every callback the caller does not set null. Returns null when memory runs
// out.
FormWidgetClass *newClass(uint32_t id, uint32_t parent)
{
    FormWidgetClass *c = static_cast<FormWidgetClass *>(Mem_calloc(1, sizeof(FormWidgetClass)));
    if (c) {
        c->classId = id;
        c->parentId = parent;
    }
    return c;
}

// Shrinks a rect by the button insets on each side: {0, 0, 100, 40} becomes {insetX, insetY, 100 −
// insetX, 40 − insetY}. Each output word reads only its own input word, so r and out may be the
// same array.
void inset(const int32_t r[4], int32_t out[4])
{
    out[0] = r[0] + FormButton_insetX;
    out[1] = r[1] + FormButton_insetY;
    out[2] = r[2] - FormButton_insetX;
    out[3] = r[3] - FormButton_insetY;
}

// ----------------------------------------------------------- push button

int buttonCreate(FormWidget *w)
{
    // Zeroed data means arrow 0 (no arrow) and label null until buttonInit runs.
    FormWidgetClass *c = Form_Widget_classCopy(w, FormClass_button);
    if (!c)
        return Res_formNoWidget;
    c->priv = Mem_calloc(1, sizeof(FormButtonData));
    return c->priv ? int(Res_ok) : int(Res_noMemory);
}

// Frees the data record only; the label widget it points to is not destroyed here.
int buttonDestroy(FormWidget *w)
{
    FormWidgetClass *c = Form_Widget_classCopy(w, FormClass_button);
    if (!c)
        return Res_formNoWidget;
    Mem_free(c->priv);
    c->priv = nullptr;
    return Res_ok;
}

// The order matters: skin looks are loaded first, then the arrow look is added to the widget's
// class copy, then the inner label is attached. The owner may be absent, in which case a null
// context is passed on.
int buttonInit(FormWidget *w)
{
    EngineContext *ctx = w->owner ? Edr_Doc_queryApp(w->owner) : nullptr;
    FormWidgetClass *self = Form_Widget_classCopy(w, FormClass_button);
    FormButtonData *d = buttonOf(w);
    int err = Skin_loadLooks(ctx, w, self);
    if (err)
        return err;
    // Arrow style 0 means no arrow. Form_buttonSetArrow must therefore be called before init,
    // because the arrow's look is added only here.
    if (d->arrow) {
        const FormBuiltinLook *a = Form_arrowLook(d->arrow);
        err = addLooks(self, a, 1);
        if (err)
            return err;
    }
    // A button drawn from an image, or not visible, gets no label widget; d->label then stays null
    // and buttonLayout returns at once.
    if (Skin_hasImage(w) || !Skin_isVisibleFlag(w))
        return Res_ok;
    FormWidget *label = nullptr;
    err = Skin_attachInner(ctx, w, nullptr, &label);
    if (err)
        return err;
    // Stored before the label's text is set, so any later layout call finds it.
    d->label = label;
    // A first layout without a request only sizes the button ahead of time; the
    // document's layout pass lays it out again and reports its errors. The label
    // was just made: making it not navigable cannot fail.
    (void)Edr_Widget_sendEvent(ctx, w, nullptr);
    (void)Form_labelSetNavigable(label, 0);
    // The button's own label string becomes the label widget's text; a button without one keeps
    // the label empty.
    if (w->label)
        err = Form_labelSetText(label, w->label, uint32_t(Ustr_len(w->label)));
    return err;
}

// Has two modes. With a request that offers a size and is not fixed, the button takes the offered
// rect and the label gets it inset. Otherwise, unless the button has a fixed size or a skin image,
// the label is measured and the button grows around it, keeping its top-left: a label 60 by 14 on
// a button at (10, 20) gives {10, 20, 70 + padX, 34 + padY}.
int buttonLayout(EngineContext *ctx, FormWidget *w, FormLayoutRequest *req)
{
    FormButtonData *d = buttonOf(w);
    if (!(w->flags & FormWidget_created) || !d || !d->label)
        return Res_ok;
    int err = Res_ok;
    if (req && !req->sizeGiven && !(req->flags & FormRequest_fixedSize)) {
        // Only a null widget fails, and this one exists.
        (void)Form_Widget_setRect(w, req->rect);
        FormLayoutRequest sub = *req;
        inset(req->rect, sub.rect);
        // Only a null widget fails, and this one exists.
        (void)Form_Widget_setRect(d->label, sub.rect);
        err = Edr_Widget_sendEvent(ctx, d->label, &sub);
    } else if (!(w->flags & FormWidget_fixedSize) && !Skin_hasImage(w)) {
        FormLayoutRequest sub{};
        if (req)
            sub = *req;
        // sizeGiven makes labelLayout measure its text instead of taking the rect it is offered.
        sub.sizeGiven = 1;
        for (int i = 0; i < 4; i++)
            sub.rect[i] = d->label->rect[i];
        // Without a request, null is passed too, and labelLayout then measures with no font and
        // size 0.
        err = Edr_Widget_sendEvent(ctx, d->label, req ? &sub : nullptr);
        int32_t lw = d->label->rect[2] - d->label->rect[0];
        int32_t lh = d->label->rect[3] - d->label->rect[1];
        int32_t r[4] = {w->rect[0], w->rect[1], w->rect[0] + lw + FormButton_padX,
                        w->rect[1] + lh + FormButton_padY};
        // Only a null widget fails, and this one exists.
        (void)Form_Widget_setRect(w, r);
        // The grown size is reported back through the caller's request.
        if (req)
            for (int i = 0; i < 4; i++)
                req->rect[i] = r[i];
    }
    // Runs on every path, including fixed-size and image buttons, so the label always sits inset
    // inside the button's current rect.
    int32_t in[4];
    inset(w->rect, in);
    // Only a null widget fails, and this one exists.
    (void)Form_Widget_setRect(d->label, in);
    return err;
}

// ------------------------------------------------- radio button, check box

int boxInit(FormWidget *w, uint32_t classId)
{
    EngineContext *ctx = w->owner ? Edr_Doc_queryApp(w->owner) : nullptr;
    // Boxes start as a fixed square at the origin; the class's design box maps the unit-box bands
    // onto it.
    const int32_t r[4] = {0, 0, FormButton_boxSize, FormButton_boxSize};
    // Only a null widget fails, and this one exists.
    (void)Form_Widget_setRect(w, r);
    // Only the radio button sets its face words (the same values labelInit uses); a check box
    // keeps the face it already had.
    if (classId == FormClass_radio) {
        w->face[0] = w->face[1] = w->face[2] = 0xFF;
        w->face[3] = 0;
    }
    return Skin_loadLooks(ctx, w, Form_Widget_classCopy(w, classId));
}

int radioInit(FormWidget *w)
{
    return boxInit(w, FormClass_radio);
}

int checkInit(FormWidget *w)
{
    return boxInit(w, FormClass_check);
}

// Radio buttons and check boxes keep no private data, so there is nothing to free.
int noDestroy(FormWidget *)
{
    return Res_ok;
}

// ----------------------------------------------------------------- label

int labelCreate(FormWidget *w)
{
    FormWidgetClass *c = Form_Widget_classCopy(w, FormClass_label);
    FormLabelData *d = static_cast<FormLabelData *>(Mem_calloc(1, sizeof(FormLabelData)));
    if (!d)
        return Res_noMemory;
    c->priv = d;
    int err = Res_ok;
    // When the class copy carries looks (Form_labelRegister appends one with empty text), the
    // label's text record is a deep copy of them, so each label edits its own; otherwise a fresh
    // record with no text is made.
    if (c->looks) {
        err = Form_valueCopyDeep(c->looks, &d->text);
    } else {
        err = Form_valueNew(&d->text);
        if (!err)
            err = Form_valueSetText(d->text, nullptr);
    }
    // d is already stored in priv at this point, where labelDestroy will find it.
    if (err)
        return err;
    c->designBox[0] = c->designBox[1] = 0;
    c->designBox[2] = c->designBox[3] = 0x10000;
    // Labels start out not navigable; Form_labelSetNavigable can turn this back on.
    w->flags &= ~uint32_t(FormWidget_navigable);
    Form_textSetMode(d->text, FormText_labelMode);
    Form_textRecordSetWrap(d->text, 0);
    return Res_ok;
}

int labelInit(FormWidget *w)
{
    EngineContext *ctx = w->owner ? Edr_Doc_queryApp(w->owner) : nullptr;
    w->face[0] = w->face[1] = w->face[2] = 0xFF;
    w->face[3] = 0;
    return Skin_loadLooks(ctx, w, Form_Widget_classCopy(w, FormClass_label));
}

int labelDestroy(FormWidget *w)
{
    FormWidgetClass *c = Form_Widget_classCopy(w, FormClass_label);
    FormLabelData *d = c ? static_cast<FormLabelData *>(c->priv) : nullptr;
    if (d) {
        Form_valueRelease(d->text);
        Mem_free(d);
        c->priv = nullptr;
    }
    return Res_ok;
}

// Starts from the request's rect, or the widget's own rect when there is no request. The label is
// measured only when there is no request or the request gives a size. Empty text is measured as
// "A" so an empty label still has one character's height; a 40 by 12 box at (5, 5) gives {5, 5,
// 45, 17}.
int labelLayout(EngineContext *ctx, FormWidget *w, FormLayoutRequest *req)
{
    FormLabelData *d = labelOf(w);
    if (!(w->flags & FormWidget_created) || !d)
        return Res_ok;
    int32_t r[4];
    for (int i = 0; i < 4; i++)
        r[i] = req ? req->rect[i] : w->rect[i];
    if ((!req || req->sizeGiven) && !(w->flags & FormWidget_fixedSize)) {
        const char16_t *text = static_cast<const char16_t *>(Form_valueGetData(d->text));
        if (!text || !text[0])
            text = u"A";
        Rect box;
        int err = Form_measureText(ctx, text, req ? req->font : nullptr, req ? req->size : 0, &box);
        if (err)
            return err;
        r[2] = r[0] + (box.x1 - box.x0);
        r[3] = r[1] + (box.y1 - box.y0);
        if (req)
            for (int i = 0; i < 4; i++)
                req->rect[i] = r[i];
    }
    // Only a null widget fails, and this one exists.
    (void)Form_Widget_setRect(w, r);
    // Keeps the text record's box in step with the widget's rect.
    Form_valueSetBox(d->text, r);
    // Without a request only the rect is set, and the text is not laid out.
    if (!req)
        return Res_ok;
    FormLayoutRequest full = *req;
    // The font and size are resolved into a copy, so the caller's request is left untouched.
    int err = Form_requestFont(ctx, req, &full.font, &full.size);
    if (err)
        return err;
    return Form_textRecordLayout(d->text, &full);
}

int labelDraw(EngineContext *ctx, FormWidget *w, const FormDrawRequest *req, const Matrix *matrix,
              const DrawTarget *target, intptr_t extra)
{
    // The class's base looks are drawn first, and the text is drawn over them.
    int err = Form_classDrawBase(ctx, Form_Widget_classCopy(w, FormClass_label), w, req, matrix,
                                 target, extra);
    if (err)
        return err;
    FormLabelData *d = labelOf(w);
    return d ? Form_valueDraw(ctx, d->text, req, matrix, target, extra, w->label) : int(Res_ok);
}

} // namespace

const FormBuiltinLook *Form_arrowLook(uint32_t style)
{
    // Style 1 gives the left arrow, 2 the right and 4 the up arrow; 3 and every other value give
    // the down arrow.
    switch (style) {
    case 1: return &kArrows[0];
    case 2: return &kArrows[1];
    case 4: return &kArrows[3];
    default: return &kArrows[2];
    }
}

int Form_buttonRegister(EngineContext *context)
{
    FormWidgetClass *c = newClass(FormClass_button, FormClass_look);
    if (!c)
        return Res_noMemory;
    c->create = buttonCreate;
    c->init = buttonInit;
    c->destroy = buttonDestroy;
    c->layout = buttonLayout;
    c->designBox[2] = c->designBox[3] = 0x10000;
    // On failure the looks already added and the record are freed here; on success the class is
    // handed to Form_classRegister.
    int err = addLooks(c, kButtonLooks, 3);
    if (err) {
        Form_classFreeLooks(c);
        Mem_free(c);
        return err;
    }
    return Form_classRegister(context, FormClass_button, c);
}

void Form_buttonUnregister(EngineContext *context)
{
    (void)Form_classUnregister(context, FormClass_button);
}

int Form_radioRegister(EngineContext *context)
{
    FormWidgetClass *c = newClass(FormClass_radio, FormClass_look);
    if (!c)
        return Res_noMemory;
    c->init = radioInit;
    c->destroy = noDestroy;
    c->designBox[2] = c->designBox[3] = 0x10000;
    // Ten bands first, then the dot, which is the only look limited to the on state.
    int err = addLooks(c, kRadioLooks, 10);
    if (!err)
        err = addMark(c, kRadioDot, 4);
    if (err) {
        Form_classFreeLooks(c);
        Mem_free(c);
        return err;
    }
    return Form_classRegister(context, FormClass_radio, c);
}

void Form_radioUnregister(EngineContext *context)
{
    (void)Form_classUnregister(context, FormClass_radio);
}

int Form_checkRegister(EngineContext *context)
{
    FormWidgetClass *c = newClass(FormClass_check, FormClass_look);
    if (!c)
        return Res_noMemory;
    c->init = checkInit;
    c->destroy = noDestroy;
    c->designBox[2] = c->designBox[3] = 0x10000;
    int err = addLooks(c, kCheckLooks, 6);
    if (!err)
        err = addMark(c, kCheckMark, 4);
    if (err) {
        Form_classFreeLooks(c);
        Mem_free(c);
        return err;
    }
    return Form_classRegister(context, FormClass_check, c);
}

void Form_checkUnregister(EngineContext *context)
{
    (void)Form_classUnregister(context, FormClass_check);
}

int Form_labelRegister(EngineContext *context)
{
    FormWidgetClass *c = newClass(FormClass_label, FormClass_look);
    if (!c)
        return Res_noMemory;
    c->create = labelCreate;
    c->init = labelInit;
    c->destroy = labelDestroy;
    c->draw = labelDraw;
    c->layout = labelLayout;
    // The default label look has kind 0, alpha 255 and empty text; labelCreate deep-copies it for
    // each label.
    FormValue *look = nullptr;
    int err = Form_valueNew(&look);
    if (!err) {
        Form_valueSetKind(look, 0);
        Form_valueSetAlpha(look, 255);
        err = Form_valueSetText(look, Ustr_dup(u""));
        if (err)
            Form_valueRelease(look);
    }
    // No looks have been added to the class yet, so freeing the record alone is enough.
    if (err) {
        Mem_free(c);
        return err;
    }
    // Appending fails only for a null record or look, and both exist here.
    (void)Form_valueListAppend(c, look);
    return Form_classRegister(context, FormClass_label, c);
}

void Form_labelUnregister(EngineContext *context)
{
    (void)Form_classUnregister(context, FormClass_label);
}

int Form_buttonSetArrow(FormWidget *w, uint32_t style)
{
    FormButtonData *d = buttonOf(w);
    if (!d)
        return Res_formNoWidget;
    // Read only by buttonInit, so a change after init adds no arrow look.
    d->arrow = style;
    return Res_ok;
}

FormWidget *Form_buttonGetLabel(FormWidget *w)
{
    FormButtonData *d = buttonOf(w);
    return d ? d->label : nullptr;
}

int Form_labelSetText(FormWidget *w, const char16_t *chars, uint32_t count)
{
    FormLabelData *d = labelOf(w);
    if (!d)
        return Res_formNoWidget;
    // A null chars pointer stores an empty string whatever count says; otherwise exactly count
    // characters are copied.
    char16_t *copy = Ustr_dupN(chars ? chars : u"", chars ? count : 0);
    if (!copy)
        return Res_noMemory;
    int err = Form_valueSetText(d->text, copy);
    if (err)
        return err;
    // A label shows its text on one line, centred both ways, whatever the
    // look held before.
    Form_textSetMode(d->text, FormText_labelMode);
    Form_textRecordSetWrap(d->text, 0);
    return Res_ok;
}

int Form_labelGetText(FormWidget *w, char16_t **out)
{
    *out = nullptr;
    FormLabelData *d = labelOf(w);
    if (!d)
        return Res_formNoWidget;
    const char16_t *text = static_cast<const char16_t *>(Form_valueGetData(d->text));
    // No text gives Res_ok with *out null; otherwise *out is a new copy for the caller.
    if (!text)
        return Res_ok;
    *out = Ustr_dup(text);
    return *out ? int(Res_ok) : int(Res_noMemory);
}

int Form_labelGetLook(FormWidget *w, FormValue **out)
{
    *out = nullptr;
    FormLabelData *d = labelOf(w);
    if (!d)
        return Res_formNoWidget;
    *out = d->text;
    return Res_ok;
}

int Form_labelSetNavigable(FormWidget *w, int on)
{
    // Works on any widget, not only labels; only a null widget is refused.
    if (!w)
        return Res_formNoWidget;
    if (on)
        w->flags |= FormWidget_navigable;
    else
        w->flags &= ~uint32_t(FormWidget_navigable);
    return Res_ok;
}
