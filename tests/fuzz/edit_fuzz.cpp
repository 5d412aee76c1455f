// Fuzz target for editing on the selection: random edit scripts on a
// synthetic flowing-text document. Input: the number of paragraphs (first
// byte, 1 to 4), then commands of an operation byte and its arguments:
//   0 select: text node, hit, caret, mode (0-8)
//   1 replace: caret, unchanged flag, length (0-15), then that many
//     characters from a small alphabet with CR, VT, LF and the placeholder
//   2 delete
//   3 read the selected text
// After every command the tree must stay well formed (the root holds
// blocks, blocks hold runs, runs hold text, none of them empty) and the selection must hold
// live nodes of the tree with offsets inside their text; nothing may leak
// once the document is gone.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/style/stylerule.h"
#include "core/task/eventproc.h"
#include "core/task/task.h"
#include "core/task/worker.h"
#include "document/edit/selection.h"
#include "document/edr/doc.h"
#include "document/edr/docmsg.h"
#include "document/edr/node.h"
#include "platform/api/engine.h"
#include "platform/api/request.h"
#include "tests/fuzz/appfuzz.h"
#include "tests/support/test_engine.h"

namespace {

// Prints this file's name and the failing check's line to stderr before aborting, so a crash
// report points at the exact requirement that failed.
void requireAt(bool ok, int line)
{
    if (!ok) {
        fprintf(stderr, "edit_fuzz.cpp:%d: requirement failed\n", line);
        abort();
    }
}
// Passes the caller's own line number, not the line inside requireAt.
#define require(ok) requireAt((ok), __LINE__)

// Bundles what body needs, since runKept hands body a single void pointer.
struct Input {
    EngineContext *ctx;
    TestEngine *engine;
    const uint8_t *data;
    size_t size;
};

// Installed as the document's node test: it writes 1 and returns 0 whatever node or value it is
// given.
int accept(Edr_Doc *, intptr_t, intptr_t *out)
{
    *out = 1;
    return 0;
}

// Installed as the ancestor test: it sets the flag to 1 and succeeds for every node.
int acceptChain(Edr_Doc *, Edr_Node *, int *flag)
{
    *flag = 1;
    return 0;
}

// group stores a style as the node's element and a key as its first id. check later compares
// elements against blockStyle and runStyle, and build's two rules match on blockKey and runKey.
enum : uint32_t { blockStyle = 10, runStyle = 20, blockKey = 1, runKey = 2 };

// Appends a group as parent's last child, with the id list {key, 0}. The caller keeps the returned
// node.
Edr_Node *group(Edr_Doc *doc, Edr_Node *parent, uint32_t style, uint32_t key)
{
    Edr_Node *g = nullptr;
    require(Edr_Node_createGroup(doc, parent, Edr_Insert_lastChild, style, &g) == 0);
    const uint32_t ids[2] = {key, 0};
    require(Edr_Node_setIds(doc, g, ids, 2) == 0);
    return g;
}

// Registers one request holding a block rule and a run rule, installs both tests, then gives each
// paragraph one block of three runs, each run holding one text node. Every node made goes into
// held; for 2 paragraphs that is 2 + 6 + 6 = 14 nodes, released one by one at the end of body.
void build(Edr_Doc *doc, uint32_t paragraphs, std::vector<Edr_Node *> *held)
{
    StyleRule *block = nullptr, *run = nullptr;
    require(StyleRule_create(&block) == 0 && StyleRule_create(&run) == 0);
    Prop display{}, size{};
    Prop_setType(&display, 34, 39);
    Prop_setInt(&size, 92, 1);
    require(StyleRule_appendProp(block, &display) == 0 &&
            StyleRule_addMatch(block, blockKey, 0, 10) == 0);
    require(StyleRule_appendProp(run, &size) == 0 && StyleRule_addMatch(run, runKey, 0, 10) == 0);
    Request *q = nullptr;
    require(Request_new(Edr_Doc_getApp(doc), 0, &q) == 0);
    require(Request_addItem(q, &block) == 0 && Request_addItem(q, &run) == 0);
    require(Edr_Doc_addRequest(doc, q) == 0);
    Request_release(q);
    Edr_Doc_setNodeTest(doc, accept);
    Edr_Doc_setAncestorTest(doc, acceptChain);
    // The middle word carries a vertical tab, so edits meet a line break inside a text node from
    // the start.
    static const char16_t *const words[] = {u"Hello, world. ", u"two\vlines ", u"end"};
    for (uint32_t p = 0; p < paragraphs; p++) {
        Edr_Node *b = group(doc, Edr_Doc_root(doc), blockStyle, blockKey);
        held->push_back(b);
        for (const char16_t *w : words) {
            Edr_Node *r = group(doc, b, runStyle, runKey);
            held->push_back(r);
            uint32_t n = 0;
            // Lengths come from scanning to the terminator; u"end" gives 3.
            while (w[n])
                n++;
            Edr_Node *t = nullptr;
            require(Edr_Node_createText(doc, r, Edr_Insert_lastChild, &t, w, n) == 0);
            held->push_back(t);
        }
    }
}

// Collects text nodes depth-first in tree order, descending only into groups.
void texts(Edr_Node *node, std::vector<Edr_Node *> *out)
{
    if (Edr_Node_type(node) == Edr_NodeType_text)
        out->push_back(node);
    if (Edr_Node_type(node) == Edr_NodeType_group)
        for (Edr_Node *c = Edr_Node_firstChild(node); c; c = Edr_Node_nextSibling(c))
            texts(c, out);
}

// Non-text nodes count as length 0, so any offset into them must be 0.
uint32_t lengthOf(Edr_Node *n)
{
    return Edr_Node_type(n) == Edr_NodeType_text ? Edr_Node_textPayload(n)->length : 0;
}

// Climbs to the topmost ancestor; the node counts as live only if that ancestor is this document's
// root.
bool inTree(Edr_Doc *doc, Edr_Node *n)
{
    while (n && Edr_Node_parent(n))
        n = Edr_Node_parent(n);
    return n == Edr_Doc_root(doc);
}

void check(Edr_Doc *doc)
{
    for (Edr_Node *b = Edr_Node_firstChild(Edr_Doc_root(doc)); b; b = Edr_Node_nextSibling(b)) {
        require(Edr_Node_type(b) == Edr_NodeType_group && Edr_Node_group(b)->element == blockStyle);
        require(Edr_Node_firstChild(b) != nullptr);
        for (Edr_Node *r = Edr_Node_firstChild(b); r; r = Edr_Node_nextSibling(r)) {
            require(Edr_Node_type(r) == Edr_NodeType_group &&
                    Edr_Node_group(r)->element == runStyle);
            require(Edr_Node_firstChild(r) != nullptr);
            for (Edr_Node *t = Edr_Node_firstChild(r); t; t = Edr_Node_nextSibling(t))
                require(Edr_Node_type(t) == Edr_NodeType_text);
        }
    }
    Edr_Selection *s = nullptr;
    require(Edr_Sel_copy(doc, &s) == 0);
    // A null copy means nothing is selected, so there is nothing further to check.
    if (!s)
        return;
    require(s->nodes.count > 0);
    for (uint32_t i = 0; i < s->nodes.count; i++)
        require(inTree(doc, s->nodes.items[i]));
    // The start offset is measured against the first selected node and the end offset against the
    // last.
    require(s->startOffset <= lengthOf(s->nodes.items[0]));
    require(s->endOffset <= lengthOf(s->nodes.items[s->nodes.count - 1]));
    if (s->focusNode)
        require(s->caretOffset <= lengthOf(s->focusNode));
    Edr_Sel_free(doc, s);
}

void body(void *argument)
{
    Input *in = static_cast<Input *>(argument);
    Edr_Doc *doc = nullptr;
    require(Edr_Doc_create(in->ctx, &doc, nullptr) == 0);
    std::vector<Edr_Node *> held;
    // The first byte sets the paragraph count: byte 7 gives 7 % 4 + 1 = 4.
    build(doc, in->data[0] % 4 + 1, &held);
    static const char16_t alphabet[] = {u'a',  u'b',  u' ',  u'.',
                                        u'\r', u'\v', u'\n', char16_t(0xA0)};
    size_t at = 1;
    // Once the input runs out this yields 0, so a command cut short gets zeros for its missing
    // arguments.
    auto next = [&]() -> uint8_t { return at < in->size ? in->data[at++] : 0; };
    // Runs at most 64 commands, stopping early when the input ends.
    for (int steps = 0; at < in->size && steps < 64; steps++) {
        uint8_t op = next() % 4;
        if (op == 0) {
            std::vector<Edr_Node *> all;
            // Text nodes are collected afresh for each select because earlier edits may have
            // split, merged or removed them.
            texts(Edr_Doc_root(doc), &all);
            uint8_t which = next(), hit = next(), caret = next(), mode = next() % 9;
            if (!all.empty()) {
                // Indexes wrap around the current count; with 12 text nodes, which = 200 picks
                // node 200 % 12 = 8.
                int err = Edr_Sel_select(doc, all[which % all.size()], hit % 24, caret % 24, mode);
                require(err == 0 || err == Res_notSelectable);
            }
        } else if (op == 1) {
            uint32_t caret = next() % 20;
            int unchanged = next() & 1;
            uint32_t n = next() % 16;
            // The zeroed 17-slot buffer keeps the text terminated after n characters; n = 0 passes
            // an empty string.
            char16_t text[16 + 1] = {};
            for (uint32_t i = 0; i < n; i++)
                text[i] = alphabet[next() % 8];
            require(Edr_Sel_replaceText(doc, text, caret, &unchanged) == 0);
        } else if (op == 2) {
            int err = Edr_Sel_deleteText(doc);
            if (err)
                fprintf(stderr, "delete: %d\n", err);
            require(err == 0);
        } else {
            char16_t *text = nullptr;
            uint32_t caret = 0;
            require(Edr_Sel_getText(doc, &text, &caret) == 0);
            uint32_t n = 0;
            // A null text counts as length 0, so the caret must then be 0.
            while (text && text[n])
                n++;
            require(caret <= n);
            Mem_free(text);
        }
        // The tree and selection invariants are checked after every command, not only at the end.
        check(doc);
    }
    // The selection is cleared before the held nodes and the document are released.
    Edr_Sel_clear(doc);
    for (Edr_Node *n : held)
        Edr_Node_release(doc, n);
    Edr_Doc_release(doc);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // The engine is kept across inputs and sized with 32 << 20 bytes, which is 32 MiB.
    TestEngine *engine = appfuzz::kept(appfuzz::Services::Plain, size_t(32) << 20);
    Input in{engine->context, engine, data, size};
    appfuzz::runKept(engine, body, &in);
    return 0;
}
