// Form widgets and their classes: the record's defaults and rectangle
// rules, children, class chains (dispatch order, a duplicate registration
// without a leak, a missing parent, an unknown class), the layout step
// through the chain (Edr_Widget_sendEvent) with fake classes, drawing
// dispatch, attaching to a document, and the counted list.
#include <string>
#include <vector>

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/container/obj.h"
#include "document/edr/pageobj.h"
#include "html/css/css.h"
#include "html/forms/buttons.h"
#include "html/forms/fileselect.h"
#include "html/forms/formvalue.h"
#include "html/forms/listbox.h"
#include "html/forms/scrollbar.h"
#include "html/forms/skin.h"
#include "html/forms/textfield.h"
#include "tests/html/forms/forms_fixture.h"
#include "tests/support/heap_fixture.h"

namespace {

using WidgetTest = FormsFixture;

TEST_F(WidgetTest, NewWidgetDefaultsAndRectangleRules)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *) {
        FormWidget *w = make(doc, FormClass_base, false);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->flags, 0x4701u); // initial flags and created
        const uint8_t grey[4] = {0xD0, 0xD0, 0xD0, 0xFF};
        EXPECT_EQ(memcmp(w->disabledFace, grey, 4), 0);
        int32_t r[4];
        ASSERT_EQ(Form_Widget_getRect(w, r), 0);
        EXPECT_EQ(r[2], 0x8000);
        EXPECT_EQ(r[3], 0x8000);
        // Unsized: 1 x 1 from the origin.
        w->flags &= ~uint32_t(FormWidget_sized);
        ASSERT_EQ(Form_Widget_getRect(w, r), 0);
        EXPECT_EQ(r[2], 1);
        EXPECT_EQ(r[3], 1);
        // A zero-width sized widget is 1 wide.
        w->flags |= FormWidget_sized;
        const int32_t flat[4] = {5, 6, 5, 106};
        ASSERT_EQ(Form_Widget_setRect(w, flat), 0);
        ASSERT_EQ(Form_Widget_getRect(w, r), 0);
        EXPECT_EQ(r[2], 6);
        EXPECT_EQ(r[3], 106);
        EXPECT_EQ(Form_Widget_getRect(nullptr, r), Res_formNoWidget);
        // Cleared before the arguments are checked, as every getter's answer.
        EXPECT_EQ(r[0], 0);
        EXPECT_EQ(r[1], 0);
        EXPECT_EQ(r[2], 0);
        EXPECT_EQ(r[3], 0);
        Form_Widget_destroy(w);
    });
}

TEST_F(WidgetTest, ChildrenTextsAndRoot)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *) {
        FormWidget *a = make(doc, FormClass_base, false);
        FormWidget *b = make(doc, FormClass_base, false);
        FormWidget *c = make(doc, FormClass_label, false);
        EXPECT_EQ(Form_Widget_addChild(a, a), Res_formNoWidget);
        EXPECT_EQ(a->children, nullptr);
        ASSERT_EQ(Form_Widget_addChild(a, b), 0);
        ASSERT_EQ(Form_Widget_insertChild(a, c, 0), 0);
        EXPECT_EQ(Form_Widget_insertChild(a, c, 7), Res_listEnd);
        EXPECT_EQ(PtrList_count(a->children), 2u);
        FormWidget *got = nullptr;
        ASSERT_EQ(Form_Widget_childAt(a, 0, FormClass_label, &got), 0);
        EXPECT_EQ(got, c);
        ASSERT_EQ(Form_Widget_childAt(a, 1, FormClass_base, &got), 0);
        EXPECT_EQ(got, b);
        FormWidget *root = nullptr;
        ASSERT_EQ(Form_Widget_getRoot(c, &root), 0);
        EXPECT_EQ(root, a);
        int32_t p[2] = {1, 2};
        a->rect[0] = 100;
        c->rect[0] = 10;
        c->rect[1] = 20;
        ASSERT_EQ(Form_Widget_offsetInRoot(c, p), 0);
        EXPECT_EQ(p[0], 111);
        EXPECT_EQ(p[1], 22);
        // Texts: setters take the string, getters copy.
        char16_t *name = static_cast<char16_t *>(Mem_malloc(4 * sizeof(char16_t)));
        memcpy(name, u"abc", 8);
        ASSERT_EQ(Form_Widget_setName(a, name), 0);
        char16_t *copy = nullptr;
        ASSERT_EQ(Form_Widget_getName(a, &copy), 0);
        ASSERT_NE(copy, name);
        EXPECT_EQ(std::u16string(copy), u"abc");
        Mem_free(copy);
        ASSERT_EQ(Form_Widget_getValueText(a, &copy), 0);
        EXPECT_EQ(copy, nullptr);
        ASSERT_EQ(Form_Widget_appendLabel(a, u"sub"), 0);
        ASSERT_EQ(Form_Widget_appendLabel(a, u"mit"), 0);
        EXPECT_EQ(std::u16string(a->label), u"submit");
        // Destroying a child takes it out of its parent first.
        Form_Widget_destroy(b);
        EXPECT_EQ(PtrList_count(a->children), 1u);
        Form_Widget_destroy(a); // and c with it
    });
}

// The text setters take the string they are given even without a widget:
// it is freed, not left behind.
TEST_F(WidgetTest, TextSettersWithoutAWidgetFreeTheText)
{
    run([&] {
        using Setter = int (*)(FormWidget *, char16_t *);
        const Setter setters[] = {Form_Widget_setName, Form_Widget_setLabel,
                                  Form_Widget_setValueText};
        for (Setter set : setters) {
            MemStats before{}, after{};
            ASSERT_EQ(Mem_getStats(&before), 0);
            char16_t *text = static_cast<char16_t *>(Mem_malloc(64 * sizeof(char16_t)));
            ASSERT_NE(text, nullptr);
            memcpy(text, u"abc", 8);
            EXPECT_EQ(set(nullptr, text), Res_formNoWidget);
            ASSERT_EQ(Mem_getStats(&after), 0);
            EXPECT_EQ(after.usedBlocks, before.usedBlocks);
            EXPECT_EQ(after.usedBytes, before.usedBytes);
        }
    });
}

// A widget belongs to one parent and a tree never loops: adding a widget
// that already has a parent, or an ancestor under its own descendant, is
// refused and leaves both lists as they were, so destroying the tree frees
// every widget once.
TEST_F(WidgetTest, AChildHasOneParentAndTheTreeNoLoop)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *) {
        FormWidget *a = make(doc, FormClass_base, false);
        FormWidget *b = make(doc, FormClass_base, false);
        FormWidget *c = make(doc, FormClass_base, false);
        FormWidget *other = make(doc, FormClass_base, false);
        ASSERT_EQ(Form_Widget_addChild(a, b), 0);
        ASSERT_EQ(Form_Widget_addChild(b, c), 0);
        struct Case {
            FormWidget *parent, *child;
            uint32_t index;
        } refused[] = {
            {a, b, 1},     // already a's child
            {other, b, 0}, // already another's child
            {c, a, 0},     // the root under its grandchild
            {b, a, 1},     // the root under its child
            {c, c, 0},     // itself
        };
        for (const Case &r : refused) {
            EXPECT_EQ(Form_Widget_insertChild(r.parent, r.child, r.index), Res_formNoWidget);
            EXPECT_EQ(Form_Widget_addChild(r.parent, r.child), Res_formNoWidget);
        }
        EXPECT_EQ(PtrList_count(a->children), 1u);
        EXPECT_EQ(PtrList_count(b->children), 1u);
        EXPECT_EQ(PtrList_count(c->children), 0u);
        EXPECT_EQ(other->children, nullptr);
        EXPECT_EQ(b->parent, a);
        EXPECT_EQ(c->parent, b);
        EXPECT_EQ(a->parent, nullptr);
        FormWidget *root = nullptr;
        ASSERT_EQ(Form_Widget_getRoot(c, &root), 0);
        EXPECT_EQ(root, a);
        // Taken out of its parent, a widget may go elsewhere.
        ASSERT_EQ(Form_Widget_removeChild(b, c), 0);
        ASSERT_EQ(Form_Widget_addChild(other, c), 0);
        EXPECT_EQ(c->parent, other);
        Form_Widget_destroy(a);
        Form_Widget_destroy(other);
    });
}

// The plain accessors: flag word operations, parent links, the form word,
// the tag, the owner and the child walk, with their null-widget answers.
TEST_F(WidgetTest, AccessorsAndChildWalk)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *) {
        FormWidget *a = make(doc, FormClass_base, false);
        ASSERT_NE(a, nullptr);
        // Flag operations, in sequence from the initial word 0x4701.
        struct {
            int op; // 0 set, 1 or, 2 clear
            uint32_t bits, want;
        } steps[] = {
            {1, 0x800, 0x4F01}, {2, 0x4000, 0x0F01}, {0, 0x3000, 0x3000},
            {1, 0x1, 0x3001},   {2, 0xFFFFFFFF, 0},
        };
        for (const auto &st : steps) {
            int err = st.op == 0   ? Form_Widget_setFlags(a, st.bits)
                      : st.op == 1 ? Form_Widget_orFlags(a, st.bits)
                                   : Form_Widget_clearFlags(a, st.bits);
            ASSERT_EQ(err, 0);
            EXPECT_EQ(a->flags, st.want) << "op " << st.op << " bits " << st.bits;
        }
        EXPECT_EQ(Form_Widget_isFlag11(a), 0);
        ASSERT_EQ(Form_Widget_orFlags(a, 0x800), 0);
        EXPECT_EQ(Form_Widget_isFlag11(a), 1);
        EXPECT_EQ(Form_Widget_isFlag12(a), 0);
        EXPECT_EQ(Form_Widget_isFlag11(nullptr), 0);
        EXPECT_EQ(Form_Widget_setFlags(nullptr, 1), Res_formNoWidget);
        EXPECT_EQ(Form_Widget_orFlags(nullptr, 1), Res_formNoWidget);
        EXPECT_EQ(Form_Widget_clearFlags(nullptr, 1), Res_formNoWidget);
        // Words kept for their callers.
        uint32_t word = 9;
        ASSERT_EQ(Form_Widget_getFormWord(a, &word), 0);
        EXPECT_EQ(word, 0u);
        ASSERT_EQ(Form_Widget_setFormWord(a, 0xABCD), 0);
        ASSERT_EQ(Form_Widget_getFormWord(a, &word), 0);
        EXPECT_EQ(word, 0xABCDu);
        word = 9;
        EXPECT_EQ(Form_Widget_getFormWord(nullptr, &word), Res_formNoWidget);
        EXPECT_EQ(word, 0u); // cleared before the arguments are checked
        EXPECT_EQ(Form_Widget_setFormWord(nullptr, 1), Res_formNoWidget);
        ASSERT_EQ(Form_Widget_setTag(a, 77), 0);
        EXPECT_EQ(a->tag, 77u);
        EXPECT_EQ(Form_Widget_setTag(nullptr, 1), Res_formNoWidget);
        Edr_Doc *owner = nullptr;
        ASSERT_EQ(Form_Widget_getOwner(a, &owner), 0);
        EXPECT_EQ(owner, doc);
        EXPECT_EQ(Form_Widget_getOwner(nullptr, &owner), Res_formNoWidget);
        EXPECT_EQ(owner, nullptr);
        // Parent links and the walk over the children.
        void *it = nullptr;
        FormWidget *child = nullptr;
        EXPECT_EQ(Form_Widget_nextChild(a, nullptr, &it, &child), Res_listEmpty);
        FormWidget *kids[3];
        for (FormWidget *&k : kids) {
            k = make(doc, FormClass_base, false);
            ASSERT_EQ(Form_Widget_addChild(a, k), 0);
            EXPECT_EQ(Form_Widget_getParent(k), a);
        }
        std::vector<FormWidget *> seen;
        for (int err = Form_Widget_nextChild(a, nullptr, &it, &child); err == 0;
             err = Form_Widget_nextChild(a, it, &it, &child))
            seen.push_back(child);
        EXPECT_EQ(seen, (std::vector<FormWidget *>{kids[0], kids[1], kids[2]}));
        EXPECT_EQ(Form_Widget_nextChild(nullptr, nullptr, &it, &child), Res_formNoWidget);
        EXPECT_EQ(child, nullptr);
        Form_Widget_setParent(kids[2], nullptr);
        EXPECT_EQ(Form_Widget_getParent(kids[2]), nullptr);
        Form_Widget_setParent(kids[2], a);
        EXPECT_EQ(Form_Widget_getParent(nullptr), nullptr);
        Form_Widget_destroy(a);
    });
}

// A shallow destroy drops the widget alone: it leaves its parent's list,
// and its children live on without a parent.
TEST_F(WidgetTest, ShallowDestroyKeepsTheChildren)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *) {
        FormWidget *top = make(doc, FormClass_base, false);
        FormWidget *mid = make(doc, FormClass_button, false);
        FormWidget *leaf = make(doc, FormClass_label, false);
        ASSERT_EQ(Form_Widget_addChild(top, mid), 0);
        ASSERT_EQ(Form_Widget_addChild(mid, leaf), 0);
        Form_Widget_destroyShallow(mid);
        EXPECT_EQ(PtrList_count(top->children), 0u);
        EXPECT_EQ(Form_Widget_getParent(leaf), nullptr);
        EXPECT_EQ(leaf->flags & FormWidget_created, uint32_t(FormWidget_created));
        Form_Widget_destroyShallow(nullptr);
        Form_Widget_destroy(leaf);
        Form_Widget_destroy(top);
    });
}

// Each class's unregistration hook removes that class alone; unregistering
// twice, or a class that is not there, is harmless.
TEST_F(WidgetTest, UnregisterHooksRemoveTheirClass)
{
    using Hook = void (*)(EngineContext *);
    struct {
        Hook hook;
        uint32_t id;
    } cases[] = {
        {Skin_unregisterClass, FormClass_look},  {Form_buttonUnregister, FormClass_button},
        {Form_radioUnregister, FormClass_radio}, {Form_checkUnregister, FormClass_check},
        {Form_labelUnregister, FormClass_label}, {Form_scrollUnregister, FormClass_scroll},
        {Form_textUnregister, FormClass_text},   {Form_fileUnregister, FormClass_file},
        {Form_listUnregister, FormClass_list},
    };
    run([&] {
        PtrList *classes = Form_module(ctx())->classes;
        uint32_t count = PtrList_count(classes);
        for (const auto &c : cases) {
            FormWidgetClass *found = nullptr;
            ASSERT_EQ(Form_classFind(classes, c.id, &found), 0);
            ASSERT_NE(found, nullptr) << c.id;
            c.hook(ctx());
            found = nullptr;
            ASSERT_EQ(Form_classFind(classes, c.id, &found), 0);
            EXPECT_EQ(found, nullptr) << c.id;
            EXPECT_EQ(PtrList_count(classes), --count);
            c.hook(ctx());
            EXPECT_EQ(PtrList_count(classes), count);
        }
        FormWidgetClass *base = nullptr;
        ASSERT_EQ(Form_classFind(classes, FormClass_base, &base), 0);
        EXPECT_NE(base, nullptr);
    });
}

// Class 10 is the background fill class: it goes and comes back through
// its own hooks, with its draw entry and quarter-unit design box, and the
// other classes still build their chains on it once it is back.
TEST_F(WidgetTest, BackgroundClassRegistersAndUnregistersClassTen)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *) {
        PtrList *classes = Form_module(ctx())->classes;
        FormWidgetClass *found = nullptr;
        ASSERT_EQ(Form_classFind(classes, FormClass_base, &found), 0);
        ASSERT_NE(found, nullptr);
        Css_unregisterBackgroundClass(ctx());
        found = nullptr;
        ASSERT_EQ(Form_classFind(classes, FormClass_base, &found), 0);
        EXPECT_EQ(found, nullptr);
        Css_unregisterBackgroundClass(ctx()); // not there: harmless
        ASSERT_EQ(Css_registerBackgroundClass(ctx()), 0);
        ASSERT_EQ(Form_classFind(classes, FormClass_base, &found), 0);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->draw, &Css_drawBackground);
        EXPECT_EQ(found->parentId, uint32_t(FormClass_none));
        EXPECT_EQ(found->designBox[2], 0x4000);
        EXPECT_EQ(found->designBox[3], 0x4000);
        // A second registration keeps the first record.
        ASSERT_EQ(Css_registerBackgroundClass(ctx()), 0);
        FormWidgetClass *again = nullptr;
        ASSERT_EQ(Form_classFind(classes, FormClass_base, &again), 0);
        EXPECT_EQ(again, found);
        FormWidget *w = make(doc, FormClass_scroll, false);
        ASSERT_NE(w, nullptr);
        EXPECT_NE(Form_Widget_classCopy(w, FormClass_base), nullptr);
        Form_Widget_destroy(w);
    });
}

// Every registered class: its parent, the methods it fills and the design
// box its looks are scaled into.
TEST_F(WidgetTest, ClassTreeParentsMethodsAndDesignBoxes)
{
    withDoc([&](Edr_Doc *, Edr_Node *) {
        constexpr uint32_t C = 1, I = 2, D = 4, W = 8, L = 16, M = 32;
        const struct {
            uint32_t id, parent, methods;
            int32_t box[4];
        } classes[] = {
            {FormClass_base, FormClass_none, W, {0, 0, 0x4000, 0x4000}},
            {FormClass_look, FormClass_base, C | I | D | W | L, {0, 0, 0, 0}},
            {FormClass_button, FormClass_look, C | I | D | L, {0, 0, 0x10000, 0x10000}},
            {FormClass_radio, FormClass_look, I | D, {0, 0, 0x10000, 0x10000}},
            {FormClass_check, FormClass_look, I | D, {0, 0, 0x10000, 0x10000}},
            {FormClass_scroll, FormClass_base, C | I | D | W | L | M, {0, 0, 0, 0}},
            {FormClass_text, FormClass_base, C | I | D | W | L | M, {0, 0, 0x10000, 0x10000}},
            {FormClass_file, FormClass_base, C | I | D | L | M, {0, 0, 0x10000, 0x10000}},
            {FormClass_list, FormClass_base, C | I | D | W | L, {0, 0, 0x34000, 0x10000}},
            {FormClass_label, FormClass_look, C | I | D | W | L, {0, 0, 0, 0}},
        };
        PtrList *list = Form_module(ctx())->classes;
        for (const auto &k : classes) {
            FormWidgetClass *c = nullptr;
            ASSERT_EQ(Form_classFind(list, k.id, &c), 0);
            ASSERT_NE(c, nullptr) << k.id;
            EXPECT_EQ(c->parentId, k.parent) << k.id;
            uint32_t methods = (c->create ? C : 0) | (c->init ? I : 0) | (c->destroy ? D : 0) |
                               (c->draw ? W : 0) | (c->layout ? L : 0) | (c->measure ? M : 0);
            EXPECT_EQ(methods, k.methods) << k.id;
            EXPECT_EQ(c->query, nullptr) << k.id;
            for (int i = 0; i < 4; i++)
                EXPECT_EQ(c->designBox[i], k.box[i]) << k.id << " box word " << i;
        }
    });
}

TEST_F(WidgetTest, RadioChainRunsCreatesInOrderAndDrawsBaseThenLooks)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *) {
        FormWidget *w = make(doc, FormClass_radio, false);
        std::vector<uint32_t> ids;
        for (FormWidgetClass *c = Form_Widget_chainHead(w); c; c = c->next)
            ids.push_back(c->classId);
        EXPECT_EQ(ids, (std::vector<uint32_t>{13, 11, 10}));
        // Class 11 made its skin record: the state word 0xC0008.
        FormWidgetClass *look = Form_Widget_classCopy(w, FormClass_look);
        ASSERT_NE(look->priv, nullptr);
        // The draw used is class 11's, whose base is class 10's fill.
        EXPECT_EQ(Form_classFirstWith(w, offsetof(FormWidgetClass, draw)), look);
        // Two widgets of a class hold separate copies.
        FormWidget *v = make(doc, FormClass_radio, false);
        EXPECT_NE(Form_Widget_classCopy(v, FormClass_look), look);
        EXPECT_NE(Form_Widget_classCopy(v, FormClass_look)->priv, look->priv);
        Form_Widget_destroy(v);
        Form_Widget_destroy(w);
    });
}

// The looks of a widget's class copy: shared with the class record until
// the widget adds one, then copies of its own, so that neither the class
// nor another widget of it sees the change; a look whose count is full is
// copied at once. The fixture's heap check sees a look left behind.
TEST_F(WidgetTest, ClassCopiesShareLooksUntilOneChanges)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *) {
        FormWidgetClass *master = nullptr;
        ASSERT_EQ(Form_classFind(Form_module(ctx())->classes, FormClass_check, &master), 0);
        ASSERT_NE(master, nullptr);
        auto looks = [](const FormWidgetClass *c) {
            std::vector<const FormValue *> v;
            for (const FormValue *l = c->looks; l; l = l->next)
                v.push_back(l);
            return v;
        };
        const std::vector<const FormValue *> before = looks(master);
        ASSERT_GE(before.size(), 2u);
        const uint16_t count = before[0]->refCount;
        FormWidget *a = make(doc, FormClass_check, false);
        FormWidget *b = make(doc, FormClass_check, false);
        FormWidgetClass *ca = Form_Widget_classCopy(a, FormClass_check);
        FormWidgetClass *cb = Form_Widget_classCopy(b, FormClass_check);
        EXPECT_EQ(looks(ca), before);
        EXPECT_EQ(looks(cb), before);
        EXPECT_EQ(before[0]->refCount, count + 2);

        FormValue *added = nullptr;
        ASSERT_EQ(Form_valueNew(&added), 0);
        ASSERT_EQ(Form_valueListAppend(ca, added), 0);
        std::vector<const FormValue *> own = looks(ca);
        ASSERT_EQ(own.size(), before.size() + 1);
        EXPECT_EQ(own.back(), added);
        for (size_t i = 0; i < before.size(); i++) {
            EXPECT_NE(own[i], before[i]) << i;
            EXPECT_EQ(own[i]->refCount, 1) << i;
            EXPECT_EQ(own[i]->kind, before[i]->kind) << i;
            EXPECT_EQ(own[i]->payload, before[i]->payload) << i;
        }
        EXPECT_EQ(looks(master), before);
        EXPECT_EQ(looks(cb), before);
        EXPECT_EQ(before[0]->refCount, count + 1);

        // Running out of memory while the copies are made leaves the list
        // and the look as they were.
        FormValue *late = nullptr;
        ASSERT_EQ(Form_valueNew(&late), 0);
        Mem_failAfter(2);
        EXPECT_EQ(Form_valueListAppend(cb, late), Res_noMemory);
        Mem_failAfter(0);
        EXPECT_EQ(looks(cb), before);
        EXPECT_EQ(before[0]->refCount, count + 1);
        Form_valueRelease(late);

        // A full count: the next copy gets looks of its own.
        FormValue *first = master->looks;
        const uint16_t held = first->refCount;
        first->refCount = UINT16_MAX;
        FormWidget *c = make(doc, FormClass_check, false);
        first->refCount = held;
        FormWidgetClass *cc = Form_Widget_classCopy(c, FormClass_check);
        std::vector<const FormValue *> copied = looks(cc);
        ASSERT_EQ(copied.size(), before.size());
        for (size_t i = 0; i < before.size(); i++)
            EXPECT_NE(copied[i], before[i]) << i;

        Form_Widget_destroy(a);
        Form_Widget_destroy(b);
        Form_Widget_destroy(c);
        EXPECT_EQ(before[0]->refCount, count);
    });
}

// Fake classes for the registry and dispatch tests.
std::string *gTrace;

int traceCreate(FormWidget *w)
{
    *gTrace += "c" + std::to_string(Form_Widget_chainHead(w)->classId);
    return 0;
}

int traceDestroy(FormWidget *)
{
    *gTrace += "d";
    return 0;
}

int failCreate(FormWidget *)
{
    return 77;
}

int acceptLayout(EngineContext *, FormWidget *, FormLayoutRequest *)
{
    *gTrace += "L";
    return 0;
}

int refuseLayout(EngineContext *, FormWidget *, FormLayoutRequest *)
{
    *gTrace += "R";
    return 9;
}

// Records whether the lock of the widget's topmost ancestor is held while
// the event runs.
int lockSeenLayout(EngineContext *, FormWidget *w, FormLayoutRequest *)
{
    FormWidget *root = nullptr;
    EXPECT_EQ(Form_Widget_getRoot(w, &root), 0);
    *gTrace += root && root->lock.owner ? "held" : "free";
    return 0;
}

FormWidgetClass *fakeClass(uint32_t id, uint32_t parent)
{
    FormWidgetClass *c = static_cast<FormWidgetClass *>(Mem_calloc(1, sizeof(FormWidgetClass)));
    c->classId = id;
    c->parentId = parent;
    return c;
}

TEST_F(WidgetTest, RegistryDuplicatesMissingParentsAndUnknownIds)
{
    std::string trace;
    gTrace = &trace;
    withDoc([&](Edr_Doc *doc, Edr_Node *) {
        FormWidgetClass *a = fakeClass(30, 1);
        a->create = traceCreate;
        a->destroy = traceDestroy;
        ASSERT_EQ(Form_classRegister(ctx(), 30, a), 0);
        // A second record for 30 is freed, not kept (the heap check of the
        // fixture sees a leak otherwise), and the first stays.
        FormWidgetClass *dup = fakeClass(30, 1);
        FormValue *look = nullptr;
        ASSERT_EQ(Form_valueNew(&look), 0);
        ASSERT_EQ(Form_valueListAppend(dup, look), 0);
        ASSERT_EQ(Form_classRegister(ctx(), 30, dup), 0);
        FormWidgetClass *found = nullptr;
        ASSERT_EQ(Form_classFind(Form_module(ctx())->classes, 30, &found), 0);
        EXPECT_EQ(found, a);
        // 31 under 30, 32 under a parent that is not registered.
        FormWidgetClass *b = fakeClass(31, 30);
        b->create = traceCreate;
        ASSERT_EQ(Form_classRegister(ctx(), 31, b), 0);
        ASSERT_EQ(Form_classRegister(ctx(), 32, fakeClass(32, 99)), 0);
        FormWidget *w = make(doc, 31, false);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(trace, "c31c31"); // both create methods, head first
        FormWidget *orphan = make(doc, 32, false);
        ASSERT_NE(orphan, nullptr);
        EXPECT_EQ(PtrList_count(orphan->classChain), 1u); // ends at the last record found
        // An unknown id: no chain, every dispatch does nothing.
        FormWidget *bare = make(doc, 77, false);
        ASSERT_NE(bare, nullptr);
        EXPECT_EQ(bare->classChain, nullptr);
        EXPECT_EQ(Form_Widget_init(bare), 0);
        int32_t mw = 5, mh = 5;
        EXPECT_EQ(Form_Widget_measure(ctx(), bare, nullptr, &mw, &mh), 0);
        EXPECT_EQ(mw, 0);
        trace.clear();
        Form_Widget_destroy(w);
        EXPECT_EQ(trace, "d");
        Form_Widget_destroy(orphan);
        Form_Widget_destroy(bare);
        // A failing create destroys the half-built widget: 6659.
        FormWidgetClass *bad = fakeClass(33, 30);
        bad->create = failCreate;
        ASSERT_EQ(Form_classRegister(ctx(), 33, bad), 0);
        trace.clear();
        FormWidget *none = reinterpret_cast<FormWidget *>(1);
        EXPECT_EQ(Form_Widget_create(doc, 33, 0, &none), Res_formCreateFailed);
        EXPECT_EQ(none, nullptr);
        EXPECT_EQ(trace, "d"); // class 30's destroy ran on the way out
        // Parent ids that lead in a circle: the chain still ends.
        ASSERT_EQ(Form_classRegister(ctx(), 50, fakeClass(50, 51)), 0);
        ASSERT_EQ(Form_classRegister(ctx(), 51, fakeClass(51, 50)), 0);
        FormWidget *loop = make(doc, 50, false);
        ASSERT_NE(loop, nullptr);
        EXPECT_LE(PtrList_count(loop->classChain), PtrList_count(Form_module(ctx())->classes) + 1);
        Form_Widget_destroy(loop);
        for (uint32_t id : {30u, 31u, 32u, 33u, 34u, 50u, 51u})
            EXPECT_EQ(Form_classUnregister(ctx(), id), 0);
    });
    gTrace = nullptr;
}

TEST_F(WidgetTest, LayoutStepThroughFakeChains)
{
    std::string trace;
    gTrace = &trace;
    withDoc([&](Edr_Doc *doc, Edr_Node *) {
        FormWidgetClass *root = fakeClass(40, 1);
        root->layout = acceptLayout;
        ASSERT_EQ(Form_classRegister(ctx(), 40, root), 0);
        FormWidgetClass *refusing = fakeClass(41, 40);
        refusing->layout = refuseLayout;
        ASSERT_EQ(Form_classRegister(ctx(), 41, refusing), 0);
        ASSERT_EQ(Form_classRegister(ctx(), 42, fakeClass(42, 1)), 0);  // no layout slot
        ASSERT_EQ(Form_classRegister(ctx(), 43, fakeClass(43, 40)), 0); // inherits 40's

        struct Case {
            uint32_t id;
            bool created;
            int result;
            bool laidOut;
            const char *trace;
        } cases[] = {
            {43, false, 0, false, ""}, // a widget without bit 0
            {43, true, 0, true, "L"},  // the handler up the chain accepts
            {42, true, 0, true, ""},   // a chain without the slot
            {41, true, 9, false, "R"}, // the first slot refuses
        };
        for (const Case &c : cases) {
            FormWidget *w = make(doc, c.id, false);
            if (!c.created)
                w->flags &= ~uint32_t(FormWidget_created);
            w->flags |= FormWidget_laidOut;
            trace.clear();
            EXPECT_EQ(Edr_Widget_sendEvent(ctx(), w, nullptr), c.result) << c.id;
            EXPECT_EQ((w->flags & FormWidget_laidOut) != 0, c.laidOut) << c.id;
            EXPECT_EQ(trace, c.trace) << c.id;
            Form_Widget_destroy(w);
        }
        EXPECT_EQ(Edr_Widget_sendEvent(nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(Edr_Widget_sendEvent(ctx(), nullptr, nullptr), Res_formNoWidget);
        EXPECT_EQ(Form_Widget_sendEventLocked(ctx(), nullptr, nullptr), 0);
        // The locked form takes the root's lock around the same step.
        FormWidget *parent = make(doc, 42, false);
        FormWidget *child = make(doc, 43, false);
        ASSERT_EQ(Form_Widget_addChild(parent, child), 0);
        trace.clear();
        EXPECT_EQ(Form_Widget_sendEventLocked(ctx(), child, nullptr), 0);
        EXPECT_EQ(trace, "L");
        EXPECT_TRUE(child->flags & FormWidget_laidOut);
        EXPECT_EQ(parent->lock.owner, nullptr); // released again
        Form_Widget_destroy(parent);
        for (uint32_t id : {40u, 41u, 42u, 43u})
            EXPECT_EQ(Form_classUnregister(ctx(), id), 0);
    });
    gTrace = nullptr;
}

// An event the document passes to a form control through the object that
// shows it runs with the form's topmost widget locked, as the locked send
// does, so that it never runs beside another task's work on the form.
TEST_F(WidgetTest, FormObjectEventsRunUnderTheFormLock)
{
    std::string trace;
    gTrace = &trace;
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        FormWidgetClass *seeing = fakeClass(44, 1);
        seeing->layout = lockSeenLayout;
        ASSERT_EQ(Form_classRegister(ctx(), 44, seeing), 0);
        ASSERT_EQ(Form_classRegister(ctx(), 45, fakeClass(45, 1)), 0);
        FormWidget *form = make(doc, 45, false);
        FormWidget *control = make(doc, 44, false);
        ASSERT_EQ(Form_Widget_addChild(form, control), 0);
        Edr_Node *group = nullptr;
        ASSERT_EQ(Edr_Node_createGroup(doc, root, Edr_Insert_lastChild, 64, &group), 0);
        ASSERT_EQ(Edr_Node_setSubtypeValue(doc, group, Edr_Subtype_formControl, control), 0);
        ObjHeader shown{};
        shown.node = group;
        EXPECT_EQ(Edr_Obj_formEvent(ctx(), &shown, nullptr), 0);
        EXPECT_EQ(trace, "held");
        EXPECT_TRUE(control->flags & FormWidget_laidOut);
        EXPECT_EQ(form->lock.owner, nullptr); // released again
        // The same event sent straight to the widget takes no lock.
        trace.clear();
        EXPECT_EQ(Edr_Widget_sendEvent(ctx(), control, nullptr), 0);
        EXPECT_EQ(trace, "free");
        Edr_Node_release(doc, group);
        Form_Widget_destroy(form);
        for (uint32_t id : {44u, 45u})
            EXPECT_EQ(Form_classUnregister(ctx(), id), 0);
    });
    gTrace = nullptr;
}

TEST_F(WidgetTest, DrawDispatchNeedsAttachedSizedLaidOut)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *) {
        FormWidget *w = make(doc, FormClass_base, false);
        w->face[0] = 0xFF;
        w->face[3] = 0xFF; // opaque red
        const int32_t r[4] = {0, 0, 0x10000, 0x10000};
        ASSERT_EQ(Form_Widget_setRect(w, r), 0);
        Bitmap *b = picture(8, 8);
        Matrix m{8, 0, 0, 8, 0, 0};
        DrawTarget target{b, nullptr, 0, 0};
        FormDrawRequest req{{0, 0, 0x10000, 0x10000}, 0, 0, nullptr, 0, 0};
        const uint32_t need[] = {FormWidget_attached, FormWidget_sized, FormWidget_laidOut};
        for (uint32_t missing : need) {
            w->flags |= FormWidget_attached | FormWidget_sized | FormWidget_laidOut;
            w->flags &= ~missing;
            EXPECT_EQ(Form_Widget_dispatch(w, &req, &m, &target, 0), 0);
            EXPECT_EQ(pixel(b, 4, 4), white565);
        }
        // Enabled: the face colour; disabled: light grey.
        w->flags |= FormWidget_attached | FormWidget_sized | FormWidget_laidOut;
        EXPECT_EQ(Form_Widget_dispatchLocked(w, &req, &m, &target, 0), 0);
        EXPECT_EQ(pixel(b, 4, 4), 0xF800);
        w->flags &= ~uint32_t(FormWidget_enabled);
        EXPECT_EQ(Form_Widget_dispatch(w, &req, &m, &target, 0), 0);
        EXPECT_EQ(pixel(b, 4, 4), 0xD69A); // D0 D0 D0
        // Bounds and hits.
        int32_t out[4];
        ASSERT_EQ(Form_Widget_bounds(w, 0, out), 0);
        EXPECT_EQ(out[2], 0x10000);
        int32_t first = 0, pair[2] = {0, 0};
        EXPECT_EQ(Form_Widget_hitAll(w, 3, 4, 5, &first, pair), 1);
        EXPECT_EQ(first, 3);
        EXPECT_EQ(pair[1], 5);
        Form_Widget_destroy(w);
    });
}

TEST_F(WidgetTest, ListWidgetEntryPoints)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *) {
        FormWidget *list = nullptr;
        ASSERT_EQ(FormList_create(&list, doc, 0), 0);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->capacity, 256u);
        FormWidget *item = make(doc, FormClass_label, false);
        ASSERT_EQ(FormList_addChild(list, item), 0);
        EXPECT_EQ(item->parent, list);
        EXPECT_EQ(FormList_addChild(list, list), Res_formNoWidget);
        uint32_t word = 1;
        ASSERT_EQ(FormList_getWord8(list, &word), 0); // the list box's flag word: none yet
        EXPECT_EQ(word, 0u);
        Form_Widget_destroy(list);
    });
}

TEST_F(WidgetTest, AttachGivesGroupNodesToTheTree)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        FormWidget *w = make(doc, FormClass_base, false);
        FormWidget *child = make(doc, FormClass_base, false);
        ASSERT_EQ(Form_Widget_addChild(w, child), 0);
        EXPECT_EQ(Form_Widget_attach(w, doc, root, nullptr, Edr_Insert_lastChild),
                  Res_formNotInitialised);
        ASSERT_EQ(Form_Widget_init(w), 0);
        ASSERT_EQ(Form_Widget_init(child), 0);
        ASSERT_EQ(Form_Widget_attach(w, doc, root, nullptr, Edr_Insert_lastChild), 0);
        EXPECT_TRUE(w->flags & FormWidget_attached);
        EXPECT_TRUE(child->flags & FormWidget_attached);
        ASSERT_NE(w->node, nullptr);
        EXPECT_EQ(Edr_Node_parent(child->node), w->node);
        uint32_t sub = 0;
        void *value = nullptr;
        ASSERT_EQ(Edr_Node_getSubtype(doc, w->node, &sub, &value), 0);
        EXPECT_EQ(sub, 1u);
        EXPECT_EQ(value, w);
        Edr_Node *n = nullptr;
        ASSERT_EQ(Form_Widget_getNode(w, &n), 0);
        EXPECT_EQ(n, w->node);
        Edr_Node_release(doc, n);
        uintptr_t answer = 1;
        EXPECT_EQ(Form_Widget_sendQuery(w, 5, &answer), 0);
        EXPECT_EQ(answer, 0u);
        Form_Widget_destroy(w);
        // A push button attaches with the label child it made.
        FormWidget *button = make(doc, FormClass_button);
        ASSERT_EQ(Form_Widget_attach(button, doc, root, nullptr, Edr_Insert_lastChild), 0);
        FormWidget *label = nullptr;
        ASSERT_EQ(Form_Widget_childAt(button, 0, FormClass_label, &label), 0);
        EXPECT_TRUE(label->flags & FormWidget_attached);
        EXPECT_EQ(Edr_Node_parent(label->node), button->node);
        Form_Widget_destroy(button);
    });
}

TEST_F(WidgetTest, AChangeReachesTheDocumentAndOutlivesItsWidget)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        // A change of an attached, sized control posts a modification of its
        // node; the queued event holds the node.
        struct Case {
            const char *what;
            int a, b;
            bool posted;
        } cases[] = {
            {"a change of size", 1, 0, true},
            {"a redraw", 0, 1, true},
            {"nothing changed", 0, 0, false},
        };
        for (const Case &c : cases) {
            FormWidget *w = make(doc, FormClass_base);
            ASSERT_EQ(Form_Widget_attach(w, doc, root, nullptr, Edr_Insert_lastChild), 0);
            Edr_Node *node = w->node;
            const uint32_t before = Edr_Node_refCount(node);
            // Not sized: nothing is passed on.
            w->flags &= ~uint32_t(FormWidget_sized);
            ASSERT_EQ(Form_Widget_forwardToOwner(w, c.a, c.b), 0);
            EXPECT_EQ(Edr_Node_refCount(node), before) << c.what;
            w->flags |= FormWidget_sized;
            ASSERT_EQ(Form_Widget_forwardToOwner(w, c.a, c.b), 0) << c.what;
            EXPECT_EQ(Edr_Node_refCount(node), before + (c.posted ? 1 : 0)) << c.what;
            // The widget goes before its event is delivered: the node the
            // event holds no longer names it, and the delivery reads nothing
            // freed.
            ASSERT_EQ(Edr_Node_addRefLive(doc, node), 0);
            Form_Widget_destroy(w);
            uint32_t sub = 0;
            void *value = &sub;
            ASSERT_EQ(Edr_Node_getSubtype(doc, node, &sub, &value), 0);
            EXPECT_EQ(value, nullptr) << c.what;
            for (int i = 0; i < 3; i++) {
                AppMsg_drain(doc->events);
                AppMsg_drain(ctx()->eventProc);
            }
            Edr_Node_release(doc, node);
        }
    });
}

class PtrListTest : public LeakCheckedHeapTest<> {};

TEST_F(PtrListTest, WalksAndStatuses)
{
    PtrList *l = nullptr;
    ASSERT_EQ(PtrList_create(nullptr, &l), 0);
    void *v = nullptr;
    EXPECT_EQ(PtrList_get(l, 0, &v), Res_listEmpty);
    int a, b, c;
    ASSERT_EQ(PtrList_append(l, &b), 0);
    ASSERT_EQ(PtrList_prepend(l, &a), 0);
    ASSERT_EQ(PtrList_insertAt(l, 2, &c), 0);
    EXPECT_EQ(PtrList_insertAt(l, 4, &c), Res_listEnd);
    uint32_t i = 9;
    ASSERT_EQ(PtrList_indexOf(l, &c, &i), 0);
    EXPECT_EQ(i, 2u);
    EXPECT_EQ(PtrList_get(l, 3, &v), Res_listEnd);
    PtrCell *cur = nullptr;
    std::vector<void *> seen;
    for (int err = PtrList_first(l, &cur, &v); err == 0; err = PtrList_next(&cur, &v))
        seen.push_back(v);
    EXPECT_EQ(seen, (std::vector<void *>{&a, &b, &c}));
    ASSERT_EQ(PtrList_appendAll(l, l), 0);
    EXPECT_EQ(PtrList_count(l), 6u);
    ASSERT_EQ(PtrList_removeFirst(l, &c), 0);
    ASSERT_EQ(PtrList_removeAt(l, 4, &v), 0); // the last cell: the tail moves back
    EXPECT_EQ(v, &c);
    ASSERT_EQ(PtrList_append(l, &a), 0);
    ASSERT_EQ(PtrList_get(l, 4, &v), 0);
    EXPECT_EQ(v, &a);
    EXPECT_EQ(PtrList_removeFirst(l, &i), Res_listEnd);
    // Replacing a value in place; an index past the end is refused.
    ASSERT_EQ(PtrList_setAt(l, 1, &c), 0);
    ASSERT_EQ(PtrList_get(l, 1, &v), 0);
    EXPECT_EQ(v, &c);
    EXPECT_EQ(PtrList_count(l), 5u);
    EXPECT_EQ(PtrList_setAt(l, 5, &c), Res_listEnd);
    EXPECT_EQ(PtrList_setAt(nullptr, 0, &c), Res_formNoWidget);
    PtrList_destroy(l);
}

} // namespace

// The module starts whole or not at all: whichever allocation fails, the
// start either answers 0 with every class registered, or answers the memory
// error with nothing left behind (the fixture's heap check sees a leak).
TEST_F(WidgetTest, ModuleStartUnderFailingAllocationsIsWholeOrNothing)
{
    static const uint32_t classes[] = {
        FormClass_base,   FormClass_look, FormClass_button, FormClass_radio, FormClass_check,
        FormClass_scroll, FormClass_text, FormClass_file,   FormClass_list,  FormClass_label};
    run([&] {
        Form_finiModule(ctx());
        int err = Res_noMemory;
        for (uint64_t n = 1; err == Res_noMemory && n < 1000; n++) {
            Mem_failAfter(n);
            err = Form_initModule(ctx());
            Mem_failAfter(0);
            if (err == Res_noMemory) {
                EXPECT_EQ(Form_module(ctx()), nullptr) << "failing allocation " << n;
                continue;
            }
            ASSERT_EQ(err, Res_ok) << "failing allocation " << n;
            for (uint32_t id : classes) {
                FormWidgetClass *found = nullptr;
                ASSERT_EQ(Form_classFind(Form_module(ctx())->classes, id, &found), 0);
                EXPECT_NE(found, nullptr)
                    << "class " << id << " missing after failing allocation " << n;
            }
        }
        EXPECT_EQ(err, Res_ok);
    });
}

// The module starts with "verdana" at 9 points and no font: the default font
// is made on the first request and the same handle answers every later one.
TEST_F(WidgetTest, DefaultFontIsBuiltOnFirstRequestAndReused)
{
    run([&] {
        Form_finiModule(ctx());
        ASSERT_EQ(Form_initModule(ctx()), Res_ok);
        FormsModule *m = Form_module(ctx());
        EXPECT_STREQ(m->fontName, "verdana");
        uint16_t points = 0;
        ASSERT_EQ(Form_getFontSize(ctx(), &points), Res_ok);
        EXPECT_EQ(points, 9);
        EXPECT_EQ(m->font, nullptr);
        FontList *first = nullptr, *second = nullptr;
        ASSERT_EQ(Form_getDefaultFont(ctx(), &first), Res_ok);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(m->font, first);
        ASSERT_EQ(Form_setFontName(ctx(), "other"), Res_ok);
        ASSERT_EQ(Form_getDefaultFont(ctx(), &second), Res_ok);
        EXPECT_EQ(second, first);
    });
}
