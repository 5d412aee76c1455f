// The style services of HTML documents: CSS text out of rules, rules out of
// style attribute texts and single values, and property names to ids; and
// the background fill drawing class.
#include <cstring>

#include "core/geom/matrix.h"
#include "core/geom/rect.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "core/style/stylerule.h"
#include "graphics/path.h"
#include "document/edr/doc.h"
#include "html/css/css.h"
#include "html/css/csstables.h"
#include "html/css/csstext.h"
#include "html/forms/widget.h"
#include "html/forms/widgetclass.h"
#include "html/parser.h"

namespace {

// Only kind 1 has a text form; any other kind gives null rather than text.
char16_t *ruleToText(int kind, const StyleRule *rule)
{
    return kind == 1 ? Css_ruleToText(rule) : nullptr;
}

int parseDeclarations(EngineContext *context, int kind, const char16_t *text, size_t length,
                      StyleRule *rule)
{
    // A kind other than 1, or a null rule, returns 0 and leaves the rule untouched.
    if (kind != 1 || !rule)
        return 0;
    // The rule's existing properties are dropped first, so the parsed declarations replace them
    // rather than being added to them.
    StyleRule_clearProps(rule);
    return Css_parseDeclarationsText(context, text, length, rule);
}

// The first two entries wrap the Css_ functions so that the rule kind is checked; the other three
// are handed out as they are.
const CssServices kServices = {ruleToText, parseDeclarations, Css_parsePropertyText,
                               Css_propertyToText, Css_propertyIdByName};

} // namespace

int Css_hasServices(Edr_Doc *doc)
{
    if (!doc)
        return 0;
    // The lock is held only while the type code is read; a null document gives 0.
    Edr_Doc_readLock(doc);
    bool html = doc->typeCode == Html_typeCode;
    Edr_Doc_readUnlock(doc);
    return html ? 1 : 0;
}

int Css_getServices(Edr_Doc *doc, CssServices *out)
{
    // A null output gives 0 without looking at the document.
    if (!out)
        return 0;
    if (!Css_hasServices(doc)) {
        // A non-HTML or null document zeroes the output, so every function pointer in it is null.
        memset(out, 0, sizeof *out);
        return 0;
    }
    *out = kServices;
    return 1;
}

int Css_registerBackgroundClass(EngineContext *context)
{
    // The class is allocated zeroed, so every field not set below stays zero.
    FormWidgetClass *c = static_cast<FormWidgetClass *>(Mem_calloc(1, sizeof(FormWidgetClass)));
    if (!c)
        return Res_noMemory;
    c->parentId = FormClass_none;
    c->classId = FormClass_base;
    c->draw = Css_drawBackground;
    c->designBox[2] = c->designBox[3] = 0x4000;
    return Form_classRegister(context, FormClass_base, c);
}

void Css_unregisterBackgroundClass(EngineContext *context)
{
    // Unregistering cannot fail: a class that is not there is skipped.
    (void)Form_classUnregister(context, FormClass_base);
}

int Css_drawBackground(EngineContext *context, FormWidget *w, const FormDrawRequest *request,
                       const Matrix *matrix, const DrawTarget *target, intptr_t)
{
    if (!w || !request)
        return Res_formNoWidget;
    // A disabled widget draws with its disabled face; a face whose fourth byte is zero draws
    // nothing and still succeeds.
    const uint8_t *face = (w->flags & FormWidget_enabled) ? w->face : w->disabledFace;
    if (face[3] == 0)
        return Res_ok;
    // Both corners of the request rectangle are shifted by the request's dx and dy.
    Rect r{request->rect[0] + request->dx, request->rect[1] + request->dy,
           request->rect[2] + request->dx, request->rect[3] + request->dy};
    Path *path = nullptr;
    int err = Path_create(&path, 0x10000);
    if (err)
        return err;
    err = Path_addRect(path, &r);
    if (!err) {
        // The request's own matrix (or identity when it has none) is combined with the caller's
        // matrix when one is given.
        Matrix m = request->matrix ? *request->matrix : *Matrix_identity();
        if (matrix)
            Matrix_concat(&m, matrix);
        // The face bytes are packed with the fourth byte highest, e.g. {0x11, 0x22, 0x33, 0xFF}
        // gives 0xFF332211.
        uint32_t colour =
            uint32_t(face[3]) << 24 | uint32_t(face[2]) << 16 | uint32_t(face[1]) << 8 | face[0];
        err = Form_fillPath(context, path, &m, target, colour, request->flags);
    }
    // The path is destroyed whether adding the rectangle or the fill failed or not.
    Path_destroy(path);
    return err;
}
