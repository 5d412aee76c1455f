// HTML form controls and their values.
#include "html/forms/controls.h"

#include "core/context/context.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "html/forms/websupport.h"
#include "core/text/ustr.h"
#include "core/text/charset.h"
#include "document/edr/doc.h"
#include "document/edr/node.h"
#include "html/forms/buttons.h"
#include "html/forms/fileselect.h"
#include "html/forms/listbox.h"
#include "html/forms/ptrlist.h"
#include "html/forms/textfield.h"
#include "html/forms/widget.h"
#include "html/forms/widgetclass.h"
#include "html/parser.h"
#include "html/web/redirect.h"
#include "platform/url/url.h"
#include "html/forms/skin.h"

namespace {

// A heap copy of count characters; null for none (0 for no characters).
int copyN(const char16_t *chars, size_t count, char16_t **out, bool emptyForNone)
{
    *out = nullptr;
    // With no characters the result is either no string (out stays null) or, when emptyForNone is
    // set, an empty heap string: count 0 then gives a one-unit buffer holding only the terminator.
    if (!chars || !count) {
        if (!emptyForNone)
            return Res_ok;
        count = 0;
    }
    // One extra unit is allocated for the terminator, so a count of 3 takes 8 bytes.
    char16_t *c = static_cast<char16_t *>(Mem_malloc((count + 1) * sizeof(char16_t)));
    if (!c)
        return Res_noMemory;
    for (size_t i = 0; i < count; i++)
        c[i] = chars[i];
    c[count] = 0;
    *out = c;
    return Res_ok;
}

// Shows the widget's label: in its label child (push buttons) or, for a
// label itself (options), in its own text look.
int showLabel(FormWidget *w)
{
    // A widget with no label shows an empty string rather than keeping its old text.
    const char16_t *text = w->label ? w->label : u"";
    uint32_t n = uint32_t(Ustr_len(text));
    // Labels that are not buttons (options) take the text themselves, and push buttons pass it to
    // their label child. Any other widget has nothing to show and gets Res_ok.
    if (Form_Widget_hasClass(w, FormClass_label) && !Form_Widget_hasClass(w, FormClass_button))
        return Form_labelSetText(w, text, n);
    FormWidget *inner =
        Form_Widget_hasClass(w, FormClass_button) ? Form_buttonGetLabel(w) : nullptr;
    return inner ? Form_labelSetText(inner, text, n) : int(Res_ok);
}

// Sets the kind and, if one is given, a heap copy of the label. On any failure the widget is
// destroyed, so callers must drop w and just return the error.
int finishCreate(FormWidget *w, uint32_t kind, const char16_t *label)
{
    int err = Form_Widget_setKind(w, kind);
    if (!err && label) {
        char16_t *copy = Ustr_dup(label);
        err = copy ? Form_Widget_setLabel(w, copy) : int(Res_noMemory);
    }
    if (err)
        Form_Widget_destroy(w);
    return err;
}

} // namespace

// ------------------------------------------------------------- creation

int Form_createInput(FormWidget **out, uint32_t typeCode, Edr_Doc *doc)
{
    *out = nullptr;
    // Only multiples of 16 from 16 to 160 are kinds. Anything else, such as 20, 176 or 0, becomes
    // a text input.
    if (typeCode % 16 || typeCode > 160 || typeCode == 0)
        typeCode = FormKind_text;
    // Kinds not named in the switch, text and password among them, stay text fields with no label.
    uint32_t cls = FormClass_text;
    const char16_t *label = nullptr;
    switch (typeCode) {
    case FormKind_checkbox: cls = FormClass_check; break;
    case FormKind_radio: cls = FormClass_radio; break;
    case FormKind_submit:
        cls = FormClass_button;
        label = u"submit";
        break;
    case FormKind_reset:
        cls = FormClass_button;
        label = u"reset";
        break;
    case FormKind_file: cls = FormClass_file; break;
    case FormKind_hidden: cls = FormClass_base; break;
    case FormKind_image: cls = FormClass_button; break;
    case FormKind_button:
        cls = FormClass_button;
        label = u"button";
        break;
    default: break;
    }
    FormWidget *w = nullptr;
    // The create call fails before anything exists, so its error returns with nothing to free.
    int err = Form_Widget_create(doc, cls, 0, &w);
    if (err)
        return err;
    if ((err = finishCreate(w, typeCode, label)))
        return err;
    // Reached only after finishCreate succeeded, so w is still live here.
    if (typeCode == FormKind_password)
        // The widget is a text field: setting its mask cannot fail.
        (void)Form_textSetMask(w, u'*');
    // Hidden inputs neither take focus nor get a size.
    if (typeCode == FormKind_hidden)
        w->flags &= ~uint32_t(FormWidget_navigable | FormWidget_sized);
    // A checkbox's default and value are both "on". Two copies are made because each is freed on
    // its own, and both are made before either is stored, so a failure leaves nothing half set.
    if (typeCode == FormKind_checkbox) {
        char16_t *d = Ustr_dup(u"on");
        char16_t *v = Ustr_dup(u"on");
        if (!d || !v) {
            Mem_free(d);
            Mem_free(v);
            Form_Widget_destroy(w);
            return Res_noMemory;
        }
        // The old default is freed just before the new one replaces it.
        Mem_free(w->defaultValue);
        w->defaultValue = d;
        // The widget exists: storing the value text (which it takes) cannot fail.
        (void)Form_Widget_setValueText(w, v);
    }
    *out = w;
    return Res_ok;
}

int Form_createButton(FormWidget **out, uint32_t typeCode, Edr_Doc *doc)
{
    *out = nullptr;
    FormWidget *w = nullptr;
    int err = Form_Widget_create(doc, FormClass_button, 0, &w);
    // A type code of 0 becomes FormKind_buttonPlain. finishCreate destroys w if it fails, so out
    // stays null.
    if (!err && !(err = finishCreate(w, typeCode ? typeCode : FormKind_buttonPlain, nullptr)))
        *out = w;
    return err;
}

int Form_createTextArea(FormWidget **out, Edr_Doc *doc)
{
    *out = nullptr;
    FormWidget *w = nullptr;
    int err = Form_Widget_create(doc, FormClass_text, 0, &w);
    if (err)
        return err;
    // The widget is a text field: making it multi-line cannot fail.
    (void)Form_textSetMultiLine(w, 1);
    // finishCreate runs after the multi-line setting and, on failure, destroys the widget made
    // above.
    if (!(err = finishCreate(w, FormKind_textArea, nullptr)))
        *out = w;
    return err;
}

int Form_createOption(FormWidget **out, Edr_Doc *doc)
{
    *out = nullptr;
    FormWidget *w = nullptr;
    // Options are label widgets; Form_optionRegister later puts them into their select's list.
    int err = Form_Widget_create(doc, FormClass_label, 0, &w);
    if (err)
        return err;
    if ((err = finishCreate(w, FormKind_option, nullptr)))
        return err;
    // The widget was just made: making it navigable cannot fail.
    (void)Form_labelSetNavigable(w, 1);
    *out = w;
    return Res_ok;
}

// ------------------------------------------------------------- setters

int Form_ctlSetName(FormWidget *w, const char16_t *chars, size_t count)
{
    if (!w)
        return Res_formNoWidget;
    char16_t *c = nullptr;
    // Null chars or a zero count give a null name, not an empty one.
    int err = copyN(chars, count, &c, false);
    return err ? err : Form_Widget_setName(w, c);
}

int Form_ctlSetAltText(FormWidget *w, const char16_t *chars, size_t count)
{
    if (!w)
        return Res_formNoWidget;
    char16_t *c = nullptr;
    int err = copyN(chars, count, &c, false);
    if (err)
        return err;
    // The old alt text is freed only once the new copy exists, so a failed copy leaves it in
    // place.
    Mem_free(w->altText);
    w->altText = c;
    return Res_ok;
}

int Form_ctlSetLabel(FormWidget *w, const char16_t *chars, size_t count)
{
    if (!w)
        return Res_formNoWidget;
    char16_t *c = nullptr;
    int err = copyN(chars, count, &c, false);
    if (!err)
        err = Form_Widget_setLabel(w, c);
    // The stored label is shown at once, so the screen follows it.
    return err ? err : showLabel(w);
}

int Form_ctlAppendLabel(void *control, const char16_t *text, size_t count)
{
    FormWidget *w = static_cast<FormWidget *>(control);
    if (!w)
        return Res_formNoWidget;
    char16_t *c = nullptr;
    int err = copyN(text, count, &c, false);
    // With no characters there is nothing to append, and err is Res_ok.
    if (err || !c)
        return err;
    err = Form_Widget_appendLabel(w, c);
    // The copy is freed here after the append rather than handed to the widget.
    Mem_free(c);
    return err ? err : showLabel(w);
}

int Form_ctlSetValue(FormWidget *w, const char16_t *chars, size_t count)
{
    if (!w)
        return Res_formNoWidget;
    char16_t *value = nullptr;
    // value is null when there are no characters, while the text and label copies below get an
    // empty string instead.
    int err = copyN(chars, count, &value, false);
    if (err)
        return err;
    // Text kinds also put the text into the field, and label-bearing kinds also show it as their
    // caption. Every kind then stores value.
    switch (w->kind) {
    case FormKind_text:
    case FormKind_password:
    case FormKind_textArea:
    case FormKind_textAreaLike: {
        char16_t *text = nullptr;
        // If either the copy or the set fails, value is freed and the stored value stays as
        // before.
        if ((err = copyN(chars, count, &text, true)) || (err = Form_textSetText(w, text))) {
            Mem_free(value);
            return err;
        }
        break;
    }
    case FormKind_checkbox:
    case FormKind_radio:
    case FormKind_submit:
    case FormKind_reset:
    case FormKind_hidden:
    case FormKind_image:
    case FormKind_button: {
        char16_t *label = nullptr;
        if ((err = copyN(chars, count, &label, true))) {
            Mem_free(value);
            return err;
        }
        // Storing the label (the widget takes it) fails only for a null widget.
        (void)Form_Widget_setLabel(w, label);
        // A caption that cannot be shown would leave the old one on screen
        // under a call that said it had worked.
        if ((err = showLabel(w))) {
            Mem_free(value);
            return err;
        }
        break;
    }
    default: break;
    }
    // Reached only when the kind-specific step worked; the widget takes value.
    return Form_Widget_setValueText(w, value);
}

int Form_ctlSetDefault(void *control, const char16_t *text, size_t count)
{
    FormWidget *w = static_cast<FormWidget *>(control);
    if (!w)
        return Res_formNoWidget;
    char16_t *d = nullptr;
    // The default copy is made first, so running out of memory leaves the value untouched as well.
    int err = copyN(text, count, &d, false);
    if (err)
        return err;
    // The default changes only with the value: a value that cannot be set
    // leaves both as they were.
    if ((err = Form_ctlSetValue(w, text, count))) {
        Mem_free(d);
        return err;
    }
    Mem_free(w->defaultValue);
    w->defaultValue = d;
    return Res_ok;
}

int Form_ctlSetDefaultText(FormWidget *w, const char16_t *text)
{
    // A null text gives count 0, and so a null default.
    return Form_ctlSetDefault(w, text, text ? Ustr_len(text) : 0);
}

int Form_ctlSetEnabled(FormWidget *w, int on)
{
    if (!w)
        return Res_formNoWidget;
    // Enabling also makes the widget navigable, and disabling clears both flags. The owner is then
    // told through Form_Widget_forwardToOwner.
    if (on)
        w->flags |= FormWidget_enabled | FormWidget_navigable;
    else
        w->flags &= ~uint32_t(FormWidget_enabled | FormWidget_navigable);
    return Form_Widget_forwardToOwner(w, 0, 1);
}

int Form_ctlSetChecked(FormWidget *w, int on)
{
    if (!w)
        return Res_formNoWidget;
    // Widgets without the look class have no checked state; the call does nothing and reports
    // success.
    if (!Form_Widget_hasClass(w, FormClass_look))
        return Res_ok;
    uint32_t state = Skin_getValue(w);
    // Checking clears the low four bits and sets 4 and 16; unchecking clears the low five bits and
    // sets 1, and higher bits are kept. For example, 0x23 becomes 0x34 when checked, and 0x34
    // becomes 0x21 when cleared.
    state = on ? ((state & ~uint32_t(0xF)) | 4 | 16) : ((state & ~uint32_t(0x1F)) | 1);
    // The state is kept (it picks the looks drawn) and the on flag with it,
    // which is what submission reads.
    Skin_setValue(w, state);
    if (on)
        w->flags |= FormWidget_on;
    else
        w->flags &= ~uint32_t(FormWidget_on);
    return Form_Widget_forwardToOwner(w, 0, 1);
}

int Form_ctlIsChecked(const FormWidget *w, int *out)
{
    if (out)
        *out = 0;
    // Reads the bit of value 16 that Form_ctlSetChecked sets: 0x34 gives 1 and 0x21 gives 0.
    if (w && out && Form_Widget_hasClass(w, FormClass_look))
        *out = (Skin_getValue(w) >> 4) & 1;
    return Res_ok;
}

int Form_ctlIsSelected(const FormWidget *w, int *out)
{
    if (out)
        *out = 0;
    // Reads the bit of value 4: 0x34 gives 1 and 0x21 gives 0.
    if (w && out && Form_Widget_hasClass(w, FormClass_look))
        *out = (Skin_getValue(w) >> 2) & 1;
    return Res_ok;
}

int Form_ctlSetPressed(FormWidget *, uint32_t)
{
    return Res_ok;
}

int Form_ctlSetWidth(FormWidget *w, int32_t width)
{
    if (!w)
        return Res_formNoWidget;
    // rect[2] is set from rect[0], which does not move: a left edge of 100 with width 50 gives
    // 150.
    w->rect[2] = w->rect[0] + width;
    return Res_ok;
}

int Form_ctlSetHeight(FormWidget *w, int32_t height)
{
    if (!w)
        return Res_formNoWidget;
    // Works as the width setter does, with rect[3] set from rect[1].
    w->rect[3] = w->rect[1] + height;
    return Res_ok;
}

int Form_ctlSetDefaultChecked(FormWidget *w, int on)
{
    if (!w)
        return Res_formNoWidget;
    // The default is stored as 0 or 1, and the current checked state is then set to match it.
    w->defaultOn = on ? 1 : 0;
    return Form_ctlSetChecked(w, on);
}

int Form_ctlIsKind128(const FormWidget *w)
{
    return w && w->kind == FormKind_hidden;
}

int Form_inputSetChecked(FormWidget *w, int on)
{
    return Form_ctlSetChecked(w, on);
}

int Form_inputIsChecked(const FormWidget *w, int *out)
{
    return Form_ctlIsChecked(w, out);
}

int Form_inputSetPressed(FormWidget *w, uint32_t word)
{
    return Form_ctlSetPressed(w, word);
}

int Form_inputIsSelected(const FormWidget *w, int *out)
{
    return Form_ctlIsSelected(w, out);
}

int Form_inputSetEditable(FormWidget *w, int on)
{
    return Form_textSetEditable(w, on);
}

int Form_inputSetMaxLength(FormWidget *w, int32_t length)
{
    return Form_textSetMaxLength(w, length);
}

int Form_inputSetAutocomplete(FormWidget *w, int on)
{
    return Form_textSetAutocomplete(w, on);
}

int Form_inputSetSize(FormWidget *w, uint32_t size)
{
    // Text fields take the size as columns and file selectors as their own size; other widgets
    // ignore it and get Res_ok.
    if (Form_textFieldData(w))
        return Form_textSetCols(w, size);
    if (Form_fileData(w))
        return Form_fileSetSize(w, size);
    return Res_ok;
}

int Form_inputSetImage(FormWidget *w, Url *image, uintptr_t data)
{
    // The Url is consumed on every path: a button is given it, and anything else frees it.
    if (w && Form_Widget_hasClass(w, FormClass_button))
        Skin_setImageUrl(w, image, data);
    else
        Url_free(image);
    return Res_ok;
}

int Form_textAreaSetRows(FormWidget *w, uint32_t rows)
{
    return Form_textSetRows(w, rows);
}

int Form_textAreaSetCols(FormWidget *w, uint32_t cols)
{
    return Form_textSetCols(w, cols);
}

// ------------------------------------------------------------- readers

int Form_ctlGetName(const FormWidget *w, char16_t **out)
{
    if (!out)
        return Res_ok;
    *out = nullptr;
    // out is cleared first, so a null widget yields a null name and Res_ok.
    return w ? Form_Widget_getName(w, out) : int(Res_ok);
}

int Form_ctlGetValue(FormWidget *w, char16_t **out)
{
    if (!out)
        return Res_ok;
    // Without a widget there is no value; a kind without one (reset
    // buttons) leaves out as it was.
    if (!w) {
        *out = nullptr;
        return Res_ok;
    }
    // Each listed kind clears out before its reader fills it.
    switch (w->kind) {
    case FormKind_text:
    case FormKind_password:
    case FormKind_textArea:
    case FormKind_textAreaLike: *out = nullptr; return Form_textGetText(w, out);
    case FormKind_file: *out = nullptr; return Form_fileGetValue(w, out, 1);
    case FormKind_buttonPush:
    case FormKind_buttonPlain:
    case FormKind_buttonImage:
    case FormKind_checkbox:
    case FormKind_radio:
    case FormKind_submit:
    case FormKind_hidden:
    case FormKind_image:
    case FormKind_button:
    case FormKind_option: *out = nullptr; return Form_Widget_getValueText(w, out);
    default: return Res_ok;
    }
}

int Form_ctlGetSubmitValue(FormWidget *w, char16_t **out)
{
    if (!out)
        return Res_ok;
    *out = nullptr;
    // For file inputs this passes 0 to Form_fileGetValue where Form_ctlGetValue passes 1. Every
    // other kind gives the same result as Form_ctlGetValue.
    if (w && w->kind == FormKind_file)
        return Form_fileGetValue(w, out, 0);
    return Form_ctlGetValue(w, out);
}

int Form_ctlIsSuccessful(FormWidget *w, int *out)
{
    if (!out)
        return Res_ok;
    *out = 0;
    // Disabled controls and a null widget are never successful.
    if (!w || !(w->flags & FormWidget_enabled))
        return Res_ok;
    switch (w->kind) {
    case FormKind_text:
    case FormKind_password:
    case FormKind_hidden:
    case FormKind_textArea:
    case FormKind_textAreaLike: *out = 1; return Res_ok;
    case FormKind_buttonPush:
    case FormKind_buttonPlain:
    case FormKind_buttonImage:
    case FormKind_checkbox:
    case FormKind_radio:
    case FormKind_submit:
    case FormKind_image:
    // Buttons, check boxes and radios count only while their on flag is set, as kept by
    // Form_ctlSetChecked.
    case FormKind_button: *out = (w->flags & FormWidget_on) ? 1 : 0; return Res_ok;
    // A select counts when Form_listGetSelected finds a first selected option, and its error is
    // passed on.
    case FormKind_select: {
        FormWidget *first = nullptr;
        int err = Form_listGetSelected(w, nullptr, &first);
        *out = first != nullptr;
        return err;
    }
    case FormKind_file: break;
    default: return Res_ok;
    }
    char16_t *name = nullptr;
    int err = Form_fileGetValue(w, &name, 1);
    if (err)
        return err;
    // An empty or missing file name counts as successful, with no question asked.
    if (!name || !name[0]) {
        Mem_free(name);
        *out = 1;
        return Res_ok;
    }
    // Whether this document may send the file is the user's to say.
    size_t n = 0;
    Ustr_utf8Len(name, &n, nullptr);
    char *text = static_cast<char *>(Mem_malloc(n));
    if (!text) {
        Mem_free(name);
        return Res_noMemory;
    }
    Ustr_toUtf8(text, name);
    Mem_free(name);
    // The context to ask through comes from the owner document; a widget with no owner has none.
    EngineContext *ctx = w->owner ? Edr_Doc_queryApp(w->owner) : nullptr;
    // answer starts at 1. After asking, 0 refuses with Res_formFileRefused, 2 makes the control
    // not successful, and any other value makes it successful.
    int32_t answer = 1;
    UserQuestion q{};
    q.kind = UserQuestion_text;
    q.words[0] = reinterpret_cast<uintptr_t>(&answer);
    q.words[2] = 1;
    q.words[3] = reinterpret_cast<uintptr_t>(text);
    // Without a context there is no one to ask, and Res_formNoWidget is returned after the text is
    // freed.
    err = ctx ? UserQuestion_ask(ctx->eventProc, &q) : int(Res_formNoWidget);
    Mem_free(text);
    if (err)
        return err;
    if (answer == 0)
        return Res_formFileRefused;
    *out = answer != 2;
    return Res_ok;
}

// ------------------------------------------------- option registration

namespace {

FormWidget *widgetOf(Edr_Node *node)
{
    // Only group nodes of the form-control subtype carry a widget; any other node gives null.
    if (!node || Edr_Node_type(node) != Edr_NodeType_group ||
        Edr_Node_subtype(node) != Edr_Subtype_formControl)
        return nullptr;
    return static_cast<FormWidget *>(Edr_Node_group(node)->subtypeValue);
}

bool isElement(Edr_Node *node, uint32_t element)
{
    return node && Edr_Node_type(node) == Edr_NodeType_group &&
           Edr_Node_group(node)->element == element;
}

} // namespace

int Form_optionRegister(Edr_Node *option)
{
    // Nodes that are not option elements are ignored with Res_ok.
    if (!isElement(option, HtmlEl_Option))
        return Res_ok;
    Edr_Node *select = Edr_Node_parent(option);
    FormWidget *list = isElement(select, HtmlEl_Select) ? widgetOf(select) : nullptr;
    // Called while the node is given its widget: its subtype is not set yet.
    FormWidget *w = static_cast<FormWidget *>(Edr_Node_group(option)->subtypeValue);
    if (!list || !w || !Form_listData(list))
        return Res_ok;
    // The option is already in this list, and registering it again would add it twice.
    if (w->parent == list)
        return Res_ok;
    // The last option of the select (as the tree builder adds them) goes
    // after every option already in the list, without counting its
    // siblings: a select may hold tens of thousands.
    if (!Edr_Node_nextSibling(option))
        return Form_listInsertOption(list, w, -1);
    // index counts only option elements before this one: children [option, text, option, this]
    // give 2.
    int32_t index = 0;
    Edr_Node *c = Edr_Node_firstChild(select);
    for (; c && c != option; c = Edr_Node_nextSibling(c))
        if (isElement(c, HtmlEl_Option))
            index++;
    // Reaching the end without meeting the option means it is not among the select's children.
    if (!c)
        return Res_notGroup;
    return Form_listInsertOption(list, w, index);
}

int Form_optionUnregister(Edr_Doc *, Edr_Node *option)
{
    if (!isElement(option, HtmlEl_Option))
        return Res_ok;
    FormWidget *w = widgetOf(option);
    Edr_Node *select = Edr_Node_parent(option);
    FormWidget *list = isElement(select, HtmlEl_Select) ? widgetOf(select) : nullptr;
    // Only an option that is actually in this select's list is removed. Anything else is left
    // alone with Res_ok.
    if (!w || !list || w->parent != list)
        return Res_ok;
    return Form_listRemoveOption(list, w);
}
