// Form widgets: the record, its life cycle, children and accessors.
#include "html/forms/widget.h"

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/text/ustr.h"
#include "document/edr/doc.h"
#include "document/edr/node.h"
#include "html/forms/ptrlist.h"
#include "html/forms/widgetclass.h"

namespace {

// Casts away const so that one helper serves both the readers, which take const void *, and the
// setters, which take void *.
FormWidget *asWidget(const void *p)
{
    return static_cast<FormWidget *>(const_cast<void *>(p));
}

// Takes the widget's own group node out of its document: the widget holds
// the reference it was made with.
void detach(FormWidget *w)
{
    // A node that outlives its widget (a queued event holds it) forgets the
    // widget, so that nothing reads it once it is freed.
    if (w->node && Edr_Node_type(w->node) == Edr_NodeType_group &&
        Edr_Node_group(w->node)->subtypeValue == w)
        Edr_Node_group(w->node)->subtypeValue = nullptr;
    // FormWidget_nodeGiven marks a node handed in by Form_Widget_attach; that node stays in its
    // document, and only a group node the widget made is removed.
    if (w->node && !(w->flags & FormWidget_nodeGiven))
        // The widget goes either way: a node that cannot be removed (the document is
        // closing) goes with its tree.
        (void)Edr_Node_remove(w->owner, w->node);
    w->node = nullptr;
    // With the flag and node gone, Form_Widget_forwardToOwner and Form_Widget_dispatch no longer
    // treat the widget as attached.
    w->flags &= ~uint32_t(FormWidget_attached);
}

void freeWidget(FormWidget *w)
{
    // Both destroy paths call this last, after the class destroy hooks have run and the node is
    // detached, because the hooks still read the record. The lock is finished just before the
    // record goes.
    Form_classChainFree(w->classChain);
    PtrList_destroy(w->children);
    Mem_free(w->name);
    Mem_free(w->label);
    Mem_free(w->defaultValue);
    Mem_free(w->valueText);
    Mem_free(w->altText);
    Lock_fini(&w->lock);
    Mem_free(w);
}

int copyText(const char16_t *text, char16_t **out)
{
    // A null text leaves *out as the caller cleared it, null, and answers Res_ok. Otherwise the
    // caller owns the copy, and a failed copy answers Res_noMemory.
    if (!text)
        return Res_ok;
    *out = Ustr_dup(text);
    return *out ? int(Res_ok) : int(Res_noMemory);
}

} // namespace

int Form_Widget_create(Edr_Doc *doc, uint32_t classId, uint32_t, FormWidget **out)
{
    if (out)
        *out = nullptr;
    EngineContext *ctx = doc ? Edr_Doc_queryApp(doc) : nullptr;
    // A null document, or one with no app context, makes no widget.
    if (!ctx)
        return Res_formNoWidget;
    // The zeroed record starts with every pointer null, which the destroy path relies on when it
    // undoes a create that stopped part way.
    FormWidget *w = static_cast<FormWidget *>(Mem_calloc(1, sizeof(FormWidget)));
    if (!w)
        return Res_noMemory;
    // A failed lock setup frees the bare record directly, since Form_Widget_destroy would finish a
    // lock that was never set up.
    int err = Lock_init(ctx, &w->lock);
    if (err) {
        Mem_free(w);
        return err;
    }
    w->owner = doc;
    w->rect[2] = w->rect[3] = 0x8000;
    w->disabledFace[0] = w->disabledFace[1] = w->disabledFace[2] = 0xD0;
    w->disabledFace[3] = 0xFF;
    w->flags = FormWidget_initialFlags;
    err = Form_classChainBuild(ctx, classId, &w->classChain);
    // Any chain-build error, or a null out, is answered as Res_formCreateFailed, not as the
    // chain's own error.
    if (err || !out) {
        Form_Widget_destroy(w);
        return Res_formCreateFailed;
    }
    // Each class's create hook runs in chain order. On the first nonzero answer,
    // Form_Widget_destroy calls every class's destroy hook, including those whose create never
    // ran, so a destroy hook must cope with a widget it did not set up.
    for (FormWidgetClass *c = Form_Widget_chainHead(w); c; c = c->next) {
        if (c->create && c->create(w) != 0) {
            Form_Widget_destroy(w);
            return Res_formCreateFailed;
        }
    }
    *out = w;
    // FormWidget_created is set only once every create hook succeeded; until then
    // Edr_Widget_sendEvent skips layout.
    w->flags |= FormWidget_created;
    return Res_ok;
}

void Form_Widget_destroy(FormWidget *w)
{
    if (!w)
        return;
    if (w->parent)
        // The parent's list holds the widget, so taking it out cannot fail.
        (void)Form_Widget_removeChild(w->parent, w);
    // Children go before this widget's own destroy hooks run, so the hooks see an empty children
    // list.
    Form_Widget_destroyChildren(w);
    for (FormWidgetClass *c = Form_Widget_chainHead(w); c; c = c->next)
        if (c->destroy)
            (void)c->destroy(w);
    detach(w);
    freeWidget(w);
}

void Form_Widget_destroyChildren(FormWidget *w)
{
    if (!w || !w->children)
        return;
    void *v = nullptr;
    // The head is taken off each time until the list answers anything but Res_ok.
    while (PtrList_removeAt(w->children, 0, &v) == Res_ok) {
        FormWidget *child = static_cast<FormWidget *>(v);
        // The parent pointer is cleared first, so the child's own Form_Widget_destroy does not try
        // to take it out of a list it has already left.
        child->parent = nullptr;
        // A child that lives under another node is only let go.
        if (!child->node || (w->node && Edr_Node_parent(child->node) == w->node))
            Form_Widget_destroy(child);
    }
}

void Form_Widget_destroyShallow(FormWidget *w)
{
    if (!w)
        return;
    if (w->children) {
        // The children are not destroyed: each only loses its parent pointer and becomes the root
        // of its own tree.
        for (PtrCell *c = w->children->head; c; c = c->next)
            static_cast<FormWidget *>(c->value)->parent = nullptr;
    }
    if (w->parent)
        (void)Form_Widget_removeChild(w->parent, w);
    for (FormWidgetClass *c = Form_Widget_chainHead(w); c; c = c->next)
        if (c->destroy)
            (void)c->destroy(w);
    detach(w);
    freeWidget(w);
}

int Form_Widget_init(FormWidget *w)
{
    if (!w)
        return Res_formNoWidget;
    // The call runs only once; later calls answer Res_ok without running any hook.
    if (w->flags & FormWidget_initialised)
        return Res_ok;
    int err = Res_ok;
    // Only the first class with an init slot runs. With none, the widget is marked initialised at
    // once.
    for (FormWidgetClass *c = Form_Widget_chainHead(w); c; c = c->next) {
        if (c->init) {
            err = c->init(w);
            break;
        }
    }
    if (!err)
        w->flags |= FormWidget_initialised;
    return err;
}

int Form_Widget_attach(FormWidget *w, Edr_Doc *doc, Edr_Node *parentNode, Edr_Node *node,
                       int32_t mode)
{
    if (!w || !doc)
        return Res_formNoWidget;
    // Form_Widget_init must have succeeded first.
    if (!(w->flags & FormWidget_initialised))
        return Res_formNotInitialised;
    // An already attached widget skips the node work, but a root still forwards the change to its
    // owner below.
    if (!(w->flags & FormWidget_attached)) {
        Edr_Node *made = nullptr;
        if (node) {
            w->owner = doc;
            // The owner becomes the given document, and the flag makes detach leave the given node
            // in place.
            w->flags |= FormWidget_nodeGiven;
        } else {
            int err = Edr_Node_createGroup(doc, parentNode, mode, 2, &made);
            if (err)
                return err;
            node = made;
        }
        // The node's subtype value points back at the widget; detach clears it again if it still
        // does.
        int err = Edr_Node_setSubtypeValue(doc, node, 1, w);
        if (err) {
            if (made)
                // Undoing the node made above: one the document no longer takes goes with
                // its tree, and the attach's error is what the caller hears.
                (void)Edr_Node_remove(doc, made);
            return err;
        }
        w->node = node;
        w->flags |= FormWidget_attached;
        if (w->children) {
            // Each child gets a new group node as the last child of this node. The first failure
            // stops the walk, and this widget and the children already done stay attached.
            for (PtrCell *c = w->children->head; c; c = c->next) {
                err = Form_Widget_attach(static_cast<FormWidget *>(c->value), doc, node, nullptr,
                                         Edr_Insert_lastChild);
                if (err)
                    break;
            }
        }
        if (err)
            return err;
    }
    // Only a root forwards, with (1, 0). Children attached through the recursion have a parent and
    // stay quiet.
    if (!w->parent)
        return Form_Widget_forwardToOwner(w, 1, 0);
    return Res_ok;
}

int Form_Widget_addChild(FormWidget *parent, FormWidget *child)
{
    if (!parent || !child || parent == child)
        return Res_formNoWidget;
    // Appends at the end, at index 0 when no list exists yet.
    return Form_Widget_insertChild(parent, child, parent->children ? parent->children->count : 0);
}

int Form_Widget_insertChild(FormWidget *parent, FormWidget *child, uint32_t index)
{
    if (!parent || !child || parent == child)
        return Res_formNoWidget;
    // An index equal to the count appends; anything larger is Res_listEnd.
    if (index > PtrList_count(parent->children))
        return Res_listEnd;
    // A widget sits in one children list only, and a tree has no loop: a
    // second list, or an ancestor made its own descendant, would free the
    // widget twice and send every walk up the tree round for ever.
    if (child->parent)
        return Res_formNoWidget;
    // The walk starts at the parent's parent, since parent == child was refused above. With A the
    // parent of B, inserting A under B finds A on the way up.
    for (const FormWidget *up = parent->parent; up; up = up->parent)
        if (up == child)
            return Res_formNoWidget;
    // The list is made on the first child, with the owner's context, or null when there is no
    // owner.
    if (!parent->children) {
        EngineContext *ctx = parent->owner ? Edr_Doc_queryApp(parent->owner) : nullptr;
        int err = PtrList_create(ctx, &parent->children);
        if (err)
            return err;
    }
    int err = PtrList_insertAt(parent->children, index, child);
    if (!err)
        child->parent = parent;
    return err;
}

int Form_Widget_childAt(FormWidget *w, uint32_t index, uint32_t classId, FormWidget **child)
{
    if (child)
        *child = nullptr;
    if (!w || !child)
        return Res_formNoWidget;
    if (!w->children)
        return Res_listEmpty;
    for (PtrCell *c = w->children->head; c; c = c->next) {
        FormWidget *cw = static_cast<FormWidget *>(c->value);
        // The index counts only children of the class: index 1 returns the second matching child,
        // skipping any of other classes.
        if (Form_Widget_hasClass(cw, classId) && index-- == 0) {
            *child = cw;
            return Res_ok;
        }
    }
    return Res_listEnd;
}

int Form_Widget_nextChild(FormWidget *w, void *iterator, void **next, FormWidget **child)
{
    if (child)
        *child = nullptr;
    if (next)
        *next = nullptr;
    if (!w || !next || !child)
        return Res_formNoWidget;
    // A null iterator starts at the head. Otherwise pass back the *next of the previous call to
    // get the cell after it.
    PtrCell *cell = iterator ? static_cast<PtrCell *>(iterator)->next
                             : (w->children ? w->children->head : nullptr);
    if (!cell)
        return w->children && w->children->count ? Res_listEnd : Res_listEmpty;
    *next = cell;
    *child = static_cast<FormWidget *>(cell->value);
    return Res_ok;
}

int Form_Widget_removeChild(FormWidget *parent, FormWidget *child)
{
    if (!parent || !child)
        return Res_formNoWidget;
    int err = PtrList_removeFirst(parent->children, child);
    // The list's Res_formNoWidget is answered as Res_listEmpty, so that code from here means only
    // a null argument.
    if (err == Res_formNoWidget)
        err = Res_listEmpty;
    if (!err)
        child->parent = nullptr;
    return err;
}

void Form_Widget_lock(FormWidget *w)
{
    if (w)
        Lock_acquire(&w->lock);
}

void Form_Widget_unlock(FormWidget *w)
{
    if (w)
        Lock_release(&w->lock);
}

int Form_Widget_getRect(const void *control, int32_t rect[4])
{
    // Like every getter, the answer is cleared before the arguments are
    // checked: a caller that goes on after a failure reads no stale words.
    if (rect)
        rect[0] = rect[1] = rect[2] = rect[3] = 0;
    const FormWidget *w = asWidget(control);
    if (!w || !rect)
        return Res_formNoWidget;
    int sized = (w->flags & FormWidget_sized) != 0;
    // The subtraction is done unsigned so that it wraps instead of overflowing.
    int32_t width = int32_t(uint32_t(w->rect[2]) - uint32_t(w->rect[0]));
    int32_t height = int32_t(uint32_t(w->rect[3]) - uint32_t(w->rect[1]));
    // An unsized widget, or a zero extent, reports an extent of 1. A sized {10,20,10,50} has width
    // 0 and height 30, so it reads back as {10,20,11,50}.
    if (!sized || width == 0)
        width = 1;
    if (!sized || height == 0)
        height = 1;
    rect[0] = w->rect[0];
    rect[1] = w->rect[1];
    rect[2] = int32_t(uint32_t(w->rect[0]) + uint32_t(width));
    rect[3] = int32_t(uint32_t(w->rect[1]) + uint32_t(height));
    return Res_ok;
}

int Form_Widget_setRect(void *control, const int32_t rect[4])
{
    FormWidget *w = asWidget(control);
    if (!w || !rect)
        return Res_formNoWidget;
    // No flag is set: Form_Widget_getRect uses these extents only while FormWidget_sized is
    // already set.
    for (int i = 0; i < 4; i++)
        w->rect[i] = rect[i];
    return Res_ok;
}

int Form_Widget_offsetInRoot(const FormWidget *w, int32_t point[2])
{
    if (!w || !point)
        return Res_formNoWidget;
    // The point is added to in place, once for the widget and once for each ancestor. With a
    // widget at (5,5) in a root at (100,40), point (1,1) becomes (106,46).
    for (; w; w = w->parent) {
        point[0] = int32_t(uint32_t(point[0]) + uint32_t(w->rect[0]));
        point[1] = int32_t(uint32_t(point[1]) + uint32_t(w->rect[1]));
    }
    return Res_ok;
}

FormWidget *Form_Widget_getParent(const FormWidget *w)
{
    return w ? w->parent : nullptr;
}

void Form_Widget_setParent(FormWidget *w, FormWidget *parent)
{
    // Only the pointer changes; no children list is touched, unlike Form_Widget_insertChild.
    if (w)
        w->parent = parent;
}

int Form_Widget_getRoot(FormWidget *w, FormWidget **root)
{
    if (root)
        *root = nullptr;
    if (!w || !root)
        return Res_formNoWidget;
    while (w->parent)
        w = w->parent;
    *root = w;
    return Res_ok;
}

int Form_Widget_getFlags(const void *control, uint32_t *flags)
{
    if (flags)
        *flags = 0;
    if (!control || !flags)
        return Res_formNoWidget;
    *flags = asWidget(control)->flags;
    return Res_ok;
}

int Form_Widget_setFlags(FormWidget *w, uint32_t flags)
{
    if (!w)
        return Res_formNoWidget;
    // The whole word is replaced, including the created, attached and laid-out bits that other
    // methods test.
    w->flags = flags;
    return Res_ok;
}

int Form_Widget_orFlags(FormWidget *w, uint32_t bits)
{
    if (!w)
        return Res_formNoWidget;
    w->flags |= bits;
    return Res_ok;
}

int Form_Widget_clearFlags(FormWidget *w, uint32_t bits)
{
    if (!w)
        return Res_formNoWidget;
    w->flags &= ~bits;
    return Res_ok;
}

int Form_Widget_isFlag11(const FormWidget *w)
{
    return w && (w->flags & (1u << 11)) != 0;
}

int Form_Widget_isFlag12(const FormWidget *w)
{
    return w && (w->flags & (1u << 12)) != 0;
}

int Form_Widget_isFlag13(const FormWidget *w)
{
    return w && (w->flags & (1u << 13)) != 0;
}

int Form_controlEnabled(const void *control)
{
    // Answers bit 13 of the flags, and 0 for null.
    return Form_Widget_isFlag13(asWidget(control));
}

int Form_controlFlag12(const void *control)
{
    return Form_Widget_isFlag12(asWidget(control));
}

uint32_t Form_controlKind(const void *control)
{
    // Only the low 16 bits: a kind of 0x00030002 reads as 2.
    return control ? asWidget(control)->kind & 0xFFFF : 0;
}

int Form_Widget_setKind(FormWidget *w, uint32_t kind)
{
    if (!w)
        return Res_formNoWidget;
    w->kind = kind;
    return Res_ok;
}

int Form_ctlGetKind(const void *control, uint32_t *kind)
{
    if (kind)
        *kind = 0;
    if (!control || !kind)
        return Res_formNoWidget;
    *kind = asWidget(control)->kind & 0xFFFF;
    return Res_ok;
}

int Form_Widget_setRole(FormWidget *w, uint32_t role)
{
    if (!w)
        return Res_formNoWidget;
    w->role = role;
    return Res_ok;
}

int Form_Widget_setFormWord(FormWidget *w, uint32_t word)
{
    if (!w)
        return Res_formNoWidget;
    w->formWord = word;
    return Res_ok;
}

int Form_Widget_getFormWord(const FormWidget *w, uint32_t *word)
{
    if (word)
        *word = 0;
    if (!w || !word)
        return Res_formNoWidget;
    *word = w->formWord;
    return Res_ok;
}

int Form_Widget_setPartWord(FormWidget *w, uint32_t word)
{
    if (!w)
        return Res_formNoWidget;
    w->partWord = word;
    return Res_ok;
}

int Form_Widget_setTag(FormWidget *w, uint32_t tag)
{
    if (!w)
        return Res_formNoWidget;
    w->tag = tag;
    return Res_ok;
}

int Form_Widget_setCapacity(FormWidget *w, uint32_t value)
{
    if (!w)
        return Res_formNoWidget;
    w->capacity = value;
    return Res_ok;
}

int Form_Widget_setName(FormWidget *w, char16_t *text)
{
    // The text is the setter's to keep or free, also without a widget.
    if (!w) {
        Mem_free(text);
        return Res_formNoWidget;
    }
    // The widget takes the new text and frees the one it held.
    Mem_free(w->name);
    w->name = text;
    return Res_ok;
}

int Form_Widget_getName(const FormWidget *w, char16_t **out)
{
    if (out)
        *out = nullptr;
    if (!w || !out)
        return Res_formNoWidget;
    return copyText(w->name, out);
}

int Form_Widget_setLabel(FormWidget *w, char16_t *text)
{
    // The text is the setter's to keep or free, also without a widget.
    if (!w) {
        Mem_free(text);
        return Res_formNoWidget;
    }
    Mem_free(w->label);
    w->label = text;
    return Res_ok;
}

int Form_Widget_appendLabel(FormWidget *w, const char16_t *text)
{
    if (!w)
        return Res_formNoWidget;
    if (!text)
        return Res_ok;
    // Appending "me" to "Na" gives have 2 and add 2, so room for 5 units.
    size_t have = w->label ? Ustr_len(w->label) : 0, add = Ustr_len(text);
    char16_t *grown =
        static_cast<char16_t *>(Mem_realloc(w->label, (have + add + 1) * sizeof(char16_t)));
    // On failure the old label stays in place and unchanged.
    if (!grown)
        return Res_noMemory;
    // The loop runs to i == add so that the terminator is copied too.
    for (size_t i = 0; i <= add; i++)
        grown[have + i] = text[i];
    w->label = grown;
    return Res_ok;
}

int Form_Widget_setValueText(FormWidget *w, char16_t *text)
{
    // The text is the setter's to keep or free, also without a widget.
    if (!w) {
        Mem_free(text);
        return Res_formNoWidget;
    }
    Mem_free(w->valueText);
    w->valueText = text;
    return Res_ok;
}

int Form_Widget_getValueText(const FormWidget *w, char16_t **out)
{
    if (out)
        *out = nullptr;
    if (!w || !out)
        return Res_formNoWidget;
    return copyText(w->valueText, out);
}

// A reader: without a widget there is no default, which is no failure.
int Form_ctlGetDefault(const FormWidget *w, const char16_t **out)
{
    if (!out)
        return Res_ok;
    *out = w ? w->defaultValue : nullptr;
    return Res_ok;
}

int Form_Widget_hasClass(const FormWidget *w, uint32_t classId)
{
    return Form_Widget_classCopy(w, classId) != nullptr;
}

int Form_Widget_forwardToOwner(FormWidget *w, int a, int b)
{
    if (!w)
        return Res_formNoWidget;
    FormWidget *root = w;
    while (root->parent)
        root = root->parent;
    const uint32_t need = FormWidget_attached | FormWidget_sized;
    // Nothing is sent until the root is both attached and sized, and the widget itself has an
    // owner and a node. Every other case answers Res_ok quietly.
    if ((root->flags & need) != need)
        return Res_ok;
    if (!(w->flags & FormWidget_attached) || !w->owner || !w->node)
        return Res_ok;
    return Edr_Doc_controlChanged(w->owner, w->node, a, b);
}

int Form_Widget_getOwner(const FormWidget *w, Edr_Doc **doc)
{
    if (doc)
        *doc = nullptr;
    if (!w || !doc)
        return Res_formNoWidget;
    *doc = w->owner;
    return Res_ok;
}

int Form_Widget_getNode(const FormWidget *w, Edr_Node **node)
{
    if (node)
        *node = nullptr;
    if (!w || !node)
        return Res_formNoWidget;
    if (!w->node)
        return Res_ok;
    // On success the caller holds a new reference to the node. On failure *node stays null, and a
    // widget without a node answers Res_ok with null.
    int err = Edr_Node_addRefLive(w->owner, w->node);
    if (!err)
        *node = w->node;
    return err;
}
