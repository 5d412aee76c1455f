// The form controls of tree building: each form-control element gets its
// widget, attached to its group node, and each form element its record;
// their attributes set names, values, defaults, flags and form settings.
#include <cstring>

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/style/prop.h"
#include "core/text/ustr.h"
#include "document/edr/doc.h"
#include "document/edr/node.h"
#include "html/attributes.h"
#include "html/forms/controls.h"
#include "html/forms/form.h"
#include "html/forms/listbox.h"
#include "html/forms/websupport.h"
#include "html/forms/widget.h"
#include "html/forms/widgetclass.h"
#include "html/parser.h"
#include "platform/url/url.h"

namespace {

char16_t fold(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
}

bool equalsWord(const char16_t *v, size_t n, const char *word)
{
    size_t m = strlen(word);
    if (!v || n != m)
        return false;
    for (size_t i = 0; i < n; i++)
        if (fold(v[i]) != char16_t(word[i]))
            return false;
    return true;
}

// The type code of an input's type word (0 for none or an unknown word).
uint32_t inputType(const char16_t *v, size_t n)
{
    static const char *const types[] = {"text",  "password", "checkbox", "radio", "submit",
                                        "reset", "file",     "hidden",   "image", "button"};
    for (uint32_t i = 0; i < 10; i++)
        if (equalsWord(v, n, types[i]))
            return (i + 1) * 16;
    return 0;
}

// The kind of a button element: "button" 1, "reset" 2, "submit" and no
// type 3.
uint32_t buttonType(const char16_t *v, size_t n)
{
    if (equalsWord(v, n, "button"))
        return FormKind_buttonPush;
    if (equalsWord(v, n, "reset"))
        return FormKind_buttonReset;
    return FormKind_buttonPlain;
}

bool readNumber(const char16_t *v, size_t n, uint32_t *out)
{
    uint32_t x = 0;
    if (!v || !n)
        return false;
    for (size_t i = 0; i < n; i++) {
        if (v[i] < u'0' || v[i] > u'9')
            return false;
        x = x * 10 + uint32_t(v[i] - u'0');
        if (x > 65535)
            return false;
    }
    *out = x;
    return true;
}

} // namespace

int Html_makeControl(HtmlParser *p, uint32_t id, Edr_Node *node, const char16_t *tag,
                     const HtmlTagSpan *attrs, uint32_t count)
{
    Edr_Doc *doc = p->doc;
    if (id == HtmlEl_Form) {
        FormRecord *r = nullptr;
        return Form_recordNew(doc, node, &r);
    }
    // Without the forms module (a host that shows no controls) the element
    // stays a plain group.
    if (!Form_module(Edr_Doc_queryApp(doc)))
        return Res_ok;
    FormWidget *w = nullptr;
    size_t n = 0;
    const char16_t *type =
        tag ? Html_getAttrTrimmed(tag, attrs, count, HtmlAttr_type, &n) : nullptr;
    int err;
    switch (id) {
    case HtmlEl_Input: err = Form_createInput(&w, inputType(type, n), doc); break;
    case HtmlEl_Button: err = Form_createButton(&w, buttonType(type, n), doc); break;
    case HtmlEl_Textarea: err = Form_createTextArea(&w, doc); break;
    case HtmlEl_Select: err = Form_listCreateWidget(&w, doc); break;
    case HtmlEl_Option:
        if (!p->inOption)
            return Res_ok;
        err = Form_createOption(&w, doc);
        break;
    default: return Res_ok;
    }
    if (err)
        return err;
    if ((err = Form_Widget_init(w)) ||
        (err = Form_Widget_attach(w, doc, nullptr, node, Edr_Insert_lastChild)) ||
        (err = Form_adoptControl(doc, w))) {
        // The node lets go of the widget before it goes.
        if (w->node)
            // Unsetting fails only for a closing document or a dead node; the node's widget
            // is read only once the document owns it, and this one it never did.
            (void)Edr_Node_setSubtypeValue(doc, node, Edr_Subtype_none, nullptr);
        w->node = nullptr;
        Form_Widget_destroy(w);
        return err;
    }
    switch (id) {
    case HtmlEl_Button: p->buttonControl = w; break;
    case HtmlEl_Textarea: p->textareaControl = w; break;
    case HtmlEl_Select: p->selectControl = w; break;
    case HtmlEl_Option: p->optionControl = w; break;
    default: break;
    }
    return Res_ok;
}

int Html_applyControlAttributes(HtmlParser *p, uint32_t id, Edr_Node *node, const char16_t *tag,
                                const HtmlTagSpan *attrs, uint32_t count)
{
    Edr_Doc *doc = p->doc;
    size_t n = 0;
    const char16_t *v = nullptr;
    auto attr = [&](uint32_t a) {
        v = tag ? Html_getAttrTrimmed(tag, attrs, count, a, &n) : nullptr;
        return v != nullptr;
    };
    int err = Res_ok;
    if (id == HtmlEl_Form) {
        uint32_t method = 0, encoding = 0;
        Url *action = nullptr;
        char16_t *accept = nullptr, *types = nullptr;
        if (attr(HtmlAttr_action) && n) {
            char16_t *text = Ustr_dupN(v, n);
            err = text ? Edr_Doc_resolveUrl(doc, text, &action) : int(Res_noMemory);
            Mem_free(text);
        }
        if (attr(HtmlAttr_method))
            method = equalsWord(v, n, "post") ? Form_methodPost : Form_methodGet;
        if (attr(HtmlAttr_enctype))
            encoding = equalsWord(v, n, "multipart/form-data") ? Form_encMultipart
                       : equalsWord(v, n, "text/plain")        ? Form_encText
                                                               : Form_encUrl;
        if (!err && attr(HtmlAttr_accept_charset) && n && !(accept = Ustr_dupN(v, n)))
            err = Res_noMemory;
        // The content types the form accepts are kept with the record (the
        // serialiser writes them back); submission does not use them.
        if (!err && attr(HtmlAttr_accept) && n && !(types = Ustr_dupN(v, n)))
            err = Res_noMemory;
        if (!err)
            err = Form_setNodeAttributes(doc, node, action, method, encoding, accept, types, 0);
        Url_free(action);
        Mem_free(accept);
        Mem_free(types);
        if (!err && attr(HtmlAttr_target) && n)
            err = Form_setTarget(doc, node, v, n);
        return err;
    }
    FormWidget *w = nullptr;
    switch (id) {
    case HtmlEl_Input:
    case HtmlEl_Button:
    case HtmlEl_Textarea:
    case HtmlEl_Select:
    case HtmlEl_Option: {
        uint32_t sub = 0;
        void *value = nullptr;
        if ((err = Edr_Node_getSubtype(doc, node, &sub, &value)) || sub != Edr_Subtype_formControl)
            return err;
        w = static_cast<FormWidget *>(value);
        break;
    }
    default: return Res_ok;
    }
    if (!w)
        return Res_ok;
    if (id != HtmlEl_Option && attr(HtmlAttr_name) && n)
        err = Form_ctlSetName(w, v, n);
    if (!err && id != HtmlEl_Select && id != HtmlEl_Textarea && attr(HtmlAttr_value))
        err = Form_ctlSetDefault(w, v, n);
    if (!err && id == HtmlEl_Input && Html_attrPresent(tag, attrs, count, HtmlAttr_checked))
        err = Form_ctlSetDefaultChecked(w, 1);
    if (!err && id == HtmlEl_Option && Html_attrPresent(tag, attrs, count, HtmlAttr_selected))
        err = Form_ctlSetDefaultChecked(w, 1);
    if (!err && Html_attrPresent(tag, attrs, count, HtmlAttr_disabled))
        err = Form_ctlSetEnabled(w, 0);
    if (!err && id == HtmlEl_Select && Html_attrPresent(tag, attrs, count, HtmlAttr_multiple))
        err = Form_listSetFlag(w, 1);
    if (!err && (id == HtmlEl_Input || id == HtmlEl_Textarea) &&
        Html_attrPresent(tag, attrs, count, HtmlAttr_readonly))
        // The element's widget exists and is of the class each setter below needs, so
        // these settings cannot fail.
        (void)Form_inputSetEditable(w, 0);
    uint32_t number = 0;
    if (!err && attr(HtmlAttr_size) && readNumber(v, n, &number)) {
        if (id == HtmlEl_Select)
            err = Form_listSetRows(w, number);
        else if (id == HtmlEl_Input)
            // The widget exists and is of the class the setter needs: it cannot fail.
            (void)Form_inputSetSize(w, number);
    }
    // An input's height attribute sizes its control whatever its kind (the
    // style property is set only for an image input).
    HtmlLength height{};
    if (!err && id == HtmlEl_Input && attr(HtmlAttr_height) && Html_parseLength(v, n, &height) &&
        height.type == PropType_length && height.value >= 0)
        // The widget exists: setting its height cannot fail.
        (void)Form_ctlSetHeight(w, height.value);
    if (!err && id == HtmlEl_Input && attr(HtmlAttr_maxlength) && readNumber(v, n, &number))
        // The widget exists and is of the class the setter needs: it cannot fail.
        (void)Form_inputSetMaxLength(w, int32_t(number));
    if (!err && id == HtmlEl_Input && attr(HtmlAttr_autocomplete) && equalsWord(v, n, "off"))
        // The widget exists and is of the class the setter needs: it cannot fail.
        (void)Form_inputSetAutocomplete(w, 0);
    if (!err && id == HtmlEl_Textarea && attr(HtmlAttr_rows) && readNumber(v, n, &number))
        // The widget exists and is of the class the setter needs: it cannot fail.
        (void)Form_textAreaSetRows(w, number);
    if (!err && id == HtmlEl_Textarea && attr(HtmlAttr_cols) && readNumber(v, n, &number))
        // The widget exists and is of the class the setter needs: it cannot fail.
        (void)Form_textAreaSetCols(w, number);
    // The control's place in its form (options belong to their select).
    if (!err && id != HtmlEl_Option)
        err = Form_addControl(doc, nullptr, node);
    return err;
}

// 1 when a picture is shown under node: an image node with a source (an
// image whose source is not read, images being off, has an empty URL).
static bool holdsPicture(Edr_Node *node)
{
    for (Edr_Node *c = Edr_Node_firstChild(node); c; c = Edr_Node_nextSibling(c)) {
        if (Edr_Node_type(c) == Edr_NodeType_image) {
            const Edr_ImageNode *image = Edr_Node_imagePayload(c);
            const Url *url = image ? image->imageUrl : nullptr;
            if (url && ((url->host && url->host[0]) || (url->path && url->path[0])))
                return true;
        }
        if (holdsPicture(c))
            return true;
    }
    return false;
}

int Html_finishControl(EngineContext *context, HtmlParser *p, Edr_Node *node)
{
    uint32_t sub = 0;
    void *value = nullptr;
    int err = node ? Edr_Node_getSubtype(p->doc, node, &sub, &value) : int(Res_ok);
    if (err || sub != Edr_Subtype_formControl || !value)
        return err;
    auto *w = static_cast<FormWidget *>(value);
    bool buttonElement = w->kind == FormKind_buttonPush || w->kind == FormKind_buttonReset ||
                         w->kind == FormKind_buttonPlain || w->kind == FormKind_buttonImage;
    // Only a button element and a select are sized by their content (and
    // an image input that takes its alternative text as its label); an
    // input's or a text area's size is its attributes' and stays as they
    // set it.
    bool resize = buttonElement || w->kind == FormKind_select;
    if (buttonElement && w->label) {
        char16_t *label = Ustr_collapseSpace(w->label, Ustr_len(w->label));
        if (!label)
            return Res_noMemory;
        err = Form_ctlSetLabel(w, label, Ustr_len(label));
        Mem_free(label);
        if (err)
            return err;
    }
    // A push button left without a label and without a picture (images
    // off, or no source) shows its alternative text instead of nothing.
    if ((buttonElement || w->kind == FormKind_image) && w->altText && (!w->label || !w->label[0]) &&
        !holdsPicture(node)) {
        if ((err = Form_ctlSetLabel(w, w->altText, Ustr_len(w->altText))))
            return err;
        resize = true;
    }
    if (!resize)
        return Res_ok;
    if ((err = Form_Widget_sendEventLocked(context, w, nullptr)))
        return err;
    return Form_Widget_forwardToOwner(w, 1, 1);
}

int Html_finishTextArea(HtmlParser *p, const char16_t *text, size_t length)
{
    if (!p->textareaControl)
        return Res_ok;
    // Each line break may become two characters.
    auto *copy = static_cast<char16_t *>(Mem_malloc((2 * length + 1) * sizeof(char16_t)));
    if (!copy)
        return Res_noMemory;
    // The line breaks of the source become CR LF, the text field's own: a
    // CR LF pair or a lone CR counts as one break, and a break right after
    // the start tag only ends the tag's line, so it is no part of the text.
    size_t n = 0;
    for (size_t i = 0; i < length; i++) {
        char16_t c = text[i];
        if (c == u'\r') {
            if (i + 1 < length && text[i + 1] == u'\n')
                continue;
            c = u'\n';
        }
        if (c == u'\n') {
            if (i == 0 || (i == 1 && text[0] == u'\r'))
                continue;
            copy[n++] = u'\r';
        }
        copy[n++] = c;
    }
    // References are decoded last: a break written as a reference stays as
    // written.
    n = Html_decodeRefs(copy, n);
    int err = Form_ctlSetDefault(p->textareaControl, copy, n);
    Mem_free(copy);
    p->textareaControl = nullptr;
    return err;
}
