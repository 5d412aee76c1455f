// The scroll bar.
#include "html/css/css.h"
#include "html/forms/scrollbar.h"

#include <algorithm>
#include <cstdint>

#include "core/mem/mem.h"
#include "core/result.h"
#include "html/forms/websupport.h"
#include "document/edr/doc.h"
#include "html/forms/buttons.h"
#include "html/forms/formvalue.h"
#include "html/forms/widget.h"
#include "html/forms/widgetclass.h"
#include "html/forms/skin.h"

namespace {

// Makes one part of the bar as a label-less button child. A nonzero arrow gives an arrow button;
// zero gives a fixed-size thumb that navigation skips. If init or adding to the bar fails, the
// part is destroyed and *out stays null, so the caller never holds a half-attached part.
int makePart(FormWidget *bar, uint32_t arrow, uint32_t role, FormWidget **out)
{
    *out = nullptr;
    FormWidget *b = nullptr;
    int err = Form_Widget_create(bar->owner, FormClass_button, 0, &b);
    if (err)
        return err;
    (void)Skin_setVisibleFlag(b, 0); // no label child
    if (arrow)
        // The part is a push button: setting its arrow cannot fail.
        (void)Form_buttonSetArrow(b, arrow);
    else
        b->flags |= FormWidget_fixedSize;
    err = Form_Widget_init(b);
    if (!err) {
        if (!arrow)
            b->flags &= ~uint32_t(FormWidget_navigable);
        // The part was just made: setting its part word cannot fail.
        (void)Form_Widget_setPartWord(b, 1);
        err = Form_Widget_addChild(bar, b);
    }
    if (err) {
        Form_Widget_destroy(b);
        return err;
    }
    // The part was just made: setting its role cannot fail.
    (void)Form_Widget_setRole(b, role);
    *out = b;
    return Res_ok;
}

int scrollCreate(FormWidget *w)
{
    FormWidgetClass *c = Form_Widget_classCopy(w, FormClass_scroll);
    if (!c)
        return Res_formNoWidget;
    // The zeroed block leaves minimum and position at 0, so a new bar spans 0 to 100 at position 0
    // with no parts and no frame yet.
    FormScrollData *d = static_cast<FormScrollData *>(Mem_calloc(1, sizeof(FormScrollData)));
    if (!d)
        return Res_noMemory;
    d->maximum = 100;
    d->pageStep = 10;
    d->lineStep = 1;
    c->priv = d;
    const int32_t r[4] = {0, 0, 0x8000, 0x8000};
    // Only a null widget fails, and this one exists.
    (void)Form_Widget_setRect(w, r);
    w->face[0] = w->face[1] = w->face[2] = 0xC0;
    w->face[3] = 0xFF;
    return Res_ok;
}

int scrollInit(FormWidget *w)
{
    FormScrollData *d = Form_scrollData(w);
    // The parts are made from the rect the bar has at init. Only a bar strictly wider than tall
    // gets the horizontal arrows, so a square bar counts as vertical, as it does in layout.
    bool horizontal = (w->rect[2] - w->rect[0]) > (w->rect[3] - w->rect[1]);
    int err = makePart(w, horizontal ? 1 : 3, 0, &d->first);
    if (!err)
        err = makePart(w, horizontal ? 2 : 4, 1, &d->second);
    if (!err)
        err = makePart(w, 0, 2, &d->thumb);
    // Any failure tears down whatever parts were made, so the bar ends with all three parts or
    // none.
    if (err) {
        Form_Widget_destroy(d->first);
        Form_Widget_destroy(d->second);
        Form_Widget_destroy(d->thumb);
        d->first = d->second = d->thumb = nullptr;
    }
    return err;
}

int scrollDestroy(FormWidget *w)
{
    FormWidgetClass *c = Form_Widget_classCopy(w, FormClass_scroll);
    if (!c)
        return Res_formNoWidget;
    FormScrollData *d = static_cast<FormScrollData *>(c->priv);
    if (d) {
        Form_valueRelease(d->frame);
        Mem_free(d);
        c->priv = nullptr;
    }
    return Res_ok;
}

// Reports the same fixed width and a zero height whatever the request.
int scrollMeasure(EngineContext *, FormWidget *, FormLayoutRequest *, int32_t *width,
                  int32_t *height)
{
    *width = 9102;
    *height = 0;
    return Res_ok;
}

// A missing part is skipped, so layout also runs on a bar whose init made no parts. The part gets
// its rect and then an event through Edr_Widget_sendEvent.
int placePart(EngineContext *ctx, FormWidget *part, int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    if (!part)
        return Res_ok;
    const int32_t r[4] = {x0, y0, x1, y1};
    // Only a null widget fails, and this one exists.
    (void)Form_Widget_setRect(part, r);
    return Edr_Widget_sendEvent(ctx, part, nullptr);
}

int scrollLayout(EngineContext *ctx, FormWidget *w, FormLayoutRequest *req)
{
    FormScrollData *d = Form_scrollData(w);
    if (!d)
        return Res_ok;
    int32_t r[4];
    // Without a request the bar keeps its current rect; only a request moves the bar itself.
    for (int i = 0; i < 4; i++)
        r[i] = req ? req->rect[i] : w->rect[i];
    if (req)
        // Only a null widget fails, and this one exists.
        (void)Form_Widget_setRect(w, r);
    FormValue *frame = nullptr;
    // The new frame is made before the old one is released, so a failure keeps the previous frame
    // for drawing.
    int err = Form_valueNewRect(&frame, FormValue_selfDrawn, r, 1, 255);
    if (err)
        return err;
    Form_valueRelease(d->frame);
    d->frame = frame;
    int32_t x0 = r[0], y0 = r[1], W = r[2] - r[0], H = r[3] - r[1];
    bool vertical = W <= H;
    // A is the arrow length along the bar, equal to the bar's thickness, so arrows are square.
    int32_t A = vertical ? W : H;
    d->thumbShown = 1;
    // The product is taken wide so that a huge width cannot overflow. When two squares and a thumb
    // do not fit, the arrows split the bar in halves and the thumb is hidden. For example, W 16
    // and H 40 gives 48 > 40, so A is 20.
    if (vertical && int64_t(3) * W > H) {
        A = H / 2;
        d->thumbShown = 0;
    } else if (!vertical && int64_t(3) * H > W) {
        A = W / 2;
        d->thumbShown = 0;
    }
    if (vertical) {
        // A vertical bar puts the first arrow at the bottom and the second at the top. A
        // horizontal bar puts the first at the left.
        err = placePart(ctx, d->first, x0, y0 + H - A, x0 + W, y0 + H);
        if (!err)
            err = placePart(ctx, d->second, x0, y0, x0 + W, y0 + A);
    } else {
        err = placePart(ctx, d->first, x0, y0, x0 + A, y0 + H);
        if (!err)
            err = placePart(ctx, d->second, x0 + W - A, y0, x0 + W, y0 + H);
    }
    if (err)
        return err;
    if (d->thumb) {
        if (d->thumbShown) {
            // The thumb moves along the track by the position's share of
            // the range, counted from the minimum. A position set outside
            // the range keeps the thumb at the track's end rather than
            // drawing it beyond the bar.
            int32_t L = (vertical ? H : W) - 3 * A;
            int64_t range = int64_t(d->maximum) - d->minimum;
            int64_t along = int64_t(d->position) - d->minimum;
            if (range > 0)
                along = std::clamp<int64_t>(along, 0, range);
            // The track length L is the long side less two arrows and the thumb. For example, with
            // a vertical bar of W 16 and H 200, L is 152. Range 0 to 100 at position 50 gives
            // offset 76, so the thumb spans y0+92 to y0+108, rising as the position grows. An
            // empty or reversed range keeps the thumb at the start.
            int32_t offset = range > 0 ? int32_t(int64_t(L) * along / range) : 0;
            d->thumb->flags |= FormWidget_sized;
            if (vertical)
                err = placePart(ctx, d->thumb, x0, y0 + H - A - offset - A, x0 + W,
                                y0 + H - A - offset);
            else
                err = placePart(ctx, d->thumb, x0 + A + offset, y0, x0 + 2 * A + offset, y0 + H);
        } else {
            d->thumb->flags &= ~uint32_t(FormWidget_sized);
            // A hidden thumb is parked as a 1 by 1 box at the bar's corner.
            err = placePart(ctx, d->thumb, x0, y0, x0 + 1, y0 + 1);
        }
    }
    // The trough is the bar less its two arrows along the long axis. It is recorded even when
    // placing the thumb failed.
    if (vertical) {
        d->trough[0] = r[0];
        d->trough[2] = r[2];
        d->trough[1] = r[1] + A;
        d->trough[3] = r[3] - A;
    } else {
        d->trough[1] = r[1];
        d->trough[3] = r[3];
        d->trough[0] = r[0] + A;
        d->trough[2] = r[2] - A;
    }
    return err;
}

int scrollDraw(EngineContext *ctx, FormWidget *w, const FormDrawRequest *req, const Matrix *matrix,
               const DrawTarget *target, intptr_t extra)
{
    // The CSS background goes down first, then the frame from the last layout.
    int err = Css_drawBackground(ctx, w, req, matrix, target, extra);
    if (err)
        return err;
    FormScrollData *d = Form_scrollData(w);
    return d ? Form_valueDrawFrame(ctx, d->frame, req, matrix, target) : int(Res_ok);
}

} // namespace

FormScrollData *Form_scrollData(const FormWidget *w)
{
    FormWidgetClass *c = Form_Widget_classCopy(w, FormClass_scroll);
    return c ? static_cast<FormScrollData *>(c->priv) : nullptr;
}

int Form_scrollRegister(EngineContext *context)
{
    // The zeroed record leaves every hook not set here null.
    FormWidgetClass *c = static_cast<FormWidgetClass *>(Mem_calloc(1, sizeof(FormWidgetClass)));
    if (!c)
        return Res_noMemory;
    c->classId = FormClass_scroll;
    c->parentId = FormClass_base;
    c->create = scrollCreate;
    c->init = scrollInit;
    c->destroy = scrollDestroy;
    c->draw = scrollDraw;
    c->layout = scrollLayout;
    c->measure = scrollMeasure;
    return Form_classRegister(context, FormClass_scroll, c);
}

void Form_scrollUnregister(EngineContext *context)
{
    (void)Form_classUnregister(context, FormClass_scroll);
}

int Form_scrollGetPosition(FormWidget *w, int32_t *position)
{
    // The output is cleared first, so a failed call reads as position 0.
    if (position)
        *position = 0;
    FormScrollData *d = Form_scrollData(w);
    if (!d || !position)
        return Res_formNoWidget;
    *position = d->position;
    return Res_ok;
}

int Form_scrollSetPosition(FormWidget *w, int32_t position)
{
    FormScrollData *d = Form_scrollData(w);
    if (!d)
        return Res_formNoWidget;
    d->position = position;
    return Res_ok;
}

int Form_scrollSetRange(FormWidget *w, int32_t minimum, int32_t maximum)
{
    FormScrollData *d = Form_scrollData(w);
    if (!d)
        return Res_formNoWidget;
    d->minimum = minimum;
    // The bounds are stored as given. A maximum not above the minimum makes layout treat the range
    // as empty.
    d->maximum = maximum;
    return Res_ok;
}

int Form_scrollSetSteps(FormWidget *w, int32_t lineStep, int32_t pageStep)
{
    FormScrollData *d = Form_scrollData(w);
    if (!d)
        return Res_formNoWidget;
    d->lineStep = lineStep;
    d->pageStep = pageStep;
    return Res_ok;
}

int Form_scrollForward(FormWidget *w, int byPage)
{
    FormScrollData *d = Form_scrollData(w);
    if (!d)
        return Res_formNoWidget;
    // The sum is taken wide and kept in range, so that a negative step at
    // the bottom of the integer range cannot wrap round past the maximum.
    int64_t p = int64_t(d->position) + (byPage ? d->pageStep : d->lineStep);
    // The lower bound INT32_MIN can never exceed the maximum, so the clamp's bounds are always in
    // order. For example, position 95 with page step 10 and maximum 100 gives 105, kept at 100. A
    // position already above the maximum is brought down to it.
    d->position = int32_t(std::clamp<int64_t>(p, INT32_MIN, d->maximum));
    return Res_ok;
}

int Form_scrollBack(FormWidget *w, int byPage)
{
    FormScrollData *d = Form_scrollData(w);
    if (!d)
        return Res_formNoWidget;
    int64_t p = int64_t(d->position) - (byPage ? d->pageStep : d->lineStep);
    // This mirrors the forward step: INT32_MAX is never below the minimum. For example, position 0
    // with line step 1 and minimum 0 gives -1, kept at 0.
    d->position = int32_t(std::clamp<int64_t>(p, d->minimum, INT32_MAX));
    return Res_ok;
}
