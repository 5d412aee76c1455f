// The selection: records, the builders of the selection modes, drawing of
// the highlight and the caret, and extension to a page point.
#include "document/edit/selection.h"

#include <algorithm>
#include <functional>

#include "core/context/context.h"
#include "core/config/config.h"
#include "core/container/array.h"
#include "core/container/obj.h"
#include "core/geom/matrix.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "core/style/stylerule.h"
#include "core/text/cstr.h"
#include "core/text/ustr.h"
#include "document/edit/edit_internal.h"
#include "document/edr/appdoc.h"
#include "document/edr/doc.h"
#include "document/edr/node.h"
#include "document/edr/page.h"
#include "document/edr/pageview.h"
#include "document/edr/requests.h"
#include "document/edr/viewops.h"
#include "document/style/lookup.h"
#include "fonts/textrun.h"
#include "graphics/rectlist.h"
#include "platform/api/request.h"
#include "platform/vfs/helpers.h"

namespace {

// Units that end a word besides ASCII punctuation, sorted.
constexpr uint16_t Edr_Sel_wordBreakTable[55] = {
    0x201C, 0x201D, 0x3001, 0x3002, 0x3008, 0x3009, 0x300A, 0x300B, 0x300C, 0x300D, 0x300E,
    0x300F, 0x3010, 0x3011, 0x301C, 0x301D, 0x301E, 0x301F, 0xFF01, 0xFF02, 0xFF03, 0xFF04,
    0xFF05, 0xFF06, 0xFF07, 0xFF08, 0xFF09, 0xFF0A, 0xFF0B, 0xFF0C, 0xFF0D, 0xFF0E, 0xFF0F,
    0xFF1A, 0xFF1B, 0xFF1C, 0xFF1D, 0xFF1E, 0xFF1F, 0xFF20, 0xFF3B, 0xFF3C, 0xFF3D, 0xFF3E,
    0xFF3F, 0xFF5B, 0xFF5C, 0xFF5D, 0xFF5E, 0xFF5F, 0xFF60, 0xFF61, 0xFF62, 0xFF63, 0xFF64,
};
constexpr uint16_t Edr_Sel_sentenceEndTable[7] = {0x21, 0x2E, 0x3F, 0x3002, 0xFF01, 0xFF1F, 0xFF61};

enum : uint32_t { propHiddenKind = 34, propWholeObject = 123, stopVisit = 0x7FFF0001 };

bool isSeparator(char16_t c)
{
    return Edr_Sel_isWhiteSpace(c) || Edr_Sel_isWordBreak(c);
}

Edr_Selection *current(Edr_Doc *doc)
{
    return doc->pageList ? doc->pageList->selection : nullptr;
}

// A run that is a copy of its node's text may show a stretch of the
// node's white space (a web page's source line breaks and tabs) as one
// space. Walking the run's units from node offset at: each unit takes one
// unit of the node, a white-space unit every white-space unit that follows
// it there. The node offset after k units; with match set, UINT32_MAX when
// the units do not read the node's text there (ASCII letters without case).
uint32_t walkCopy(Edr_TextSpan t, const LaidOutTextRun *run, uint32_t at, uint32_t k, bool match)
{
    uint32_t pos = at;
    for (uint32_t i = 0; i < k && i < run->length; i++) {
        if (pos >= t.length)
            return match ? UINT32_MAX : t.length;
        const char16_t u = run->text[i], c = t.chars[pos];
        if (match && Ustr_lowerAscii(u) != Ustr_lowerAscii(c) &&
            !(Edr_Sel_isWhiteSpace(u) && Edr_Sel_isWhiteSpace(c)))
            return UINT32_MAX;
        pos++;
        if (Edr_Sel_isWhiteSpace(u) && Edr_Sel_isWhiteSpace(c) &&
            !(i + 1 < run->length && Edr_Sel_isWhiteSpace(run->text[i + 1])))
            while (pos < t.length && Edr_Sel_isWhiteSpace(t.chars[pos]))
                pos++;
    }
    return pos;
}

// Whether the run's units lie in its node's text itself (not a copy).
bool runInNode(const LaidOutTextRun *run, Edr_TextSpan t)
{
    return t.chars && run->text && run->text >= t.chars && run->text <= t.chars + t.length;
}

// The node offset of the run's unit k (k = length: the run's end).
uint32_t runOffset(Edr_Doc *doc, const LaidOutTextRun *run, uint32_t k)
{
    const uint32_t s = Edr_Sel_runStartOffset(doc, run);
    const Edr_TextSpan t = Edr_Sel_textOf(run->node);
    if (runInNode(run, t) || !t.chars || !run->text)
        return s + std::min(k, run->length);
    return walkCopy(t, run, s, k, false);
}

// How many of the run's units lie before node offset (0 to length).
uint32_t runIndex(Edr_Doc *doc, const LaidOutTextRun *run, uint32_t offset)
{
    const uint32_t s = Edr_Sel_runStartOffset(doc, run);
    if (offset <= s)
        return 0;
    const Edr_TextSpan t = Edr_Sel_textOf(run->node);
    if (runInNode(run, t) || !t.chars || !run->text)
        return std::min(offset - s, run->length);
    uint32_t k = 0;
    while (k < run->length && walkCopy(t, run, s, k + 1, false) <= offset)
        k++;
    return k;
}

// The corners of a run's box (or part of it) in page coordinates, ordered.
void toPage(const LaidOutTextRun *run, int32_t x0, int32_t y0, int32_t x1, int32_t y1, bool inverse,
            Rect *out)
{
    Point a = {x0, y0}, b = {x1, y1};
    if (run->matrix) {
        if (inverse) {
            Matrix_untransformPoint(&a, x0, y0, run->matrix);
            Matrix_untransformPoint(&b, x1, y1, run->matrix);
        } else {
            Matrix_transformPoint(&a, x0, y0, run->matrix);
            Matrix_transformPoint(&b, x1, y1, run->matrix);
        }
    }
    a.x += run->translation[0];
    b.x += run->translation[0];
    a.y += run->translation[1];
    b.y += run->translation[1];
    *out = {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

// ----------------------------------------------------------- collecting

struct CollectCtx {
    Edr_Doc *doc;
    Edr_Node *block;
    int selectableOnly;
    Edr_NodeList *list;
};

int Edr_Sel_collectVisitor(Edr_Node *node, int *, int *skip, void *context)
{
    CollectCtx *c = static_cast<CollectCtx *>(context);
    uint32_t type = Edr_Node_type(node);
    if (c->selectableOnly && type != Edr_NodeType_group && !Edr_Sel_isSelectable(c->doc, node))
        return Res_ok;
    if (type == Edr_NodeType_text) {
        int flag = 1;
        if (int err = Edr_Doc_testNodeChain(c->doc, node, &flag))
            return err;
        return flag ? Edr_NodeList_append(c->doc, c->list, node) : Res_ok;
    }
    if (type == Edr_NodeType_group) {
        // Without a block (the stretch between two blocks) every group is
        // walked into.
        if (node == c->block || !c->block)
            return Res_ok;
        Edr_Node *own = nullptr;
        if (int err = Edr_Style_findAncestorByProp34(c->doc, node, &own))
            return err;
        if (own == node && Edr_Node_group(node)->element != Edr_Node_group(c->block)->element)
            *skip = 1;
        Edr_Node_dropRefOpt(c->doc, own);
        return Res_ok;
    }
    if (type == Edr_NodeType_path)
        return Edr_NodeList_append(c->doc, c->list, node);
    Edr_Node *parent = Edr_Node_parent(node);
    Edr_Node *first = parent && Edr_Node_type(parent) == Edr_NodeType_group
                          ? Edr_Node_firstChild(parent)
                          : nullptr;
    if (first && (Edr_Node_type(first) == Edr_NodeType_picture ||
                  Edr_Node_type(first) == Edr_NodeType_image))
        return Edr_NodeList_append(c->doc, c->list, node);
    return Res_ok;
}

// The nodes of the stretch of the document from node a to node b (either
// may come first), collected as a block's are but across the blocks on the
// way: the children of the two nodes' nearest common ancestor, from the
// one holding the first node to the one holding the second, are walked
// whole. Nothing is collected for nodes of different trees.
int collectBetween(Edr_Doc *doc, Edr_Node *a, Edr_Node *b, Edr_NodeList *list)
{
    Edr_Doc_readLock(doc);
    auto depth = [](Edr_Node *n) {
        uint32_t d = 0;
        for (; n; n = Edr_Node_parent(n))
            d++;
        return d;
    };
    uint32_t da = depth(a), db = depth(b);
    // Climbed to equal depths, then together to the common ancestor; ca
    // and cb are its children on the way from a and from b.
    Edr_Node *x = a, *y = b, *ca = nullptr, *cb = nullptr;
    for (; da > db; da--)
        x = Edr_Node_parent(ca = x);
    for (; db > da; db--)
        y = Edr_Node_parent(cb = y);
    while (x != y) {
        x = Edr_Node_parent(ca = x);
        y = Edr_Node_parent(cb = y);
    }
    int err = Res_ok;
    if (x && ca && cb) {
        // Whichever child comes first among the siblings starts the walk.
        Edr_Node *from = ca, *to = cb;
        Edr_Node *n = ca;
        while (n && n != cb)
            n = Edr_Node_nextSibling(n);
        if (!n) {
            from = cb;
            to = ca;
        }
        CollectCtx c = {doc, nullptr, 0, list};
        for (n = from; n && !err; n = n == to ? nullptr : Edr_Node_nextSibling(n))
            err = Edr_Node_walkCore(doc, Edr_Sel_collectVisitor, nullptr, 0, 1, &c, nullptr, n);
    }
    Edr_Doc_readUnlock(doc);
    return err;
}

// ------------------------------------------------- runs of listed nodes

// The runs of a list of nodes in one view (or page), grouped by the node's
// place in the list. A view is walked once for the whole list and its runs
// sorted by their node's place, rather than walked again for each node: a
// paragraph of many small runs on one page would otherwise cost its runs
// times the page's runs. Within a place the runs keep the view's order, so
// a visitor sees them exactly as a walk per node shows them.
struct PlacedNode {
    Edr_Node *node;
    uint32_t place;
};
struct PlacedRun {
    uint32_t place;
    LaidOutTextRun run;
};
struct ListRuns {
    PlacedNode *nodes; // sorted by address
    uint32_t count;
    uint32_t places; // the list's length
    PlacedRun *runs; // one view's runs, in the view's order
    uint32_t runCount, runCapacity;
    PlacedRun *ordered; // the same, by place
    uint32_t *ends;     // per place: where its runs end in ordered
};

void listRunsFree(ListRuns *d)
{
    Mem_free(d->nodes);
    Mem_free(d->runs);
    Mem_free(d->ordered);
    Mem_free(d->ends);
    *d = {};
}

// Takes the list's nodes (with testText, only the text nodes the node test
// accepts).
int listRunsMake(Edr_Doc *doc, const Edr_NodeList *list, bool testText, ListRuns *d)
{
    const uint32_t n = list->count;
    d->places = n;
    d->nodes = static_cast<PlacedNode *>(Mem_malloc((size_t(n) + 1) * sizeof(PlacedNode)));
    d->ends = static_cast<uint32_t *>(Mem_calloc(size_t(n) + 1, sizeof(uint32_t)));
    if (!d->nodes || !d->ends)
        return Res_noMemory;
    for (uint32_t i = 0; i < n; i++) {
        Edr_Node *node = list->items[i];
        if (testText) {
            intptr_t ok = 1;
            if (Edr_Node_type(node) != Edr_NodeType_text ||
                Edr_Doc_testNode(doc, intptr_t(node), &ok) != 0 || ok != 1)
                continue;
        }
        d->nodes[d->count++] = {node, i};
    }
    std::sort(d->nodes, d->nodes + d->count, [](const PlacedNode &a, const PlacedNode &b) {
        return a.node != b.node ? std::less<const Edr_Node *>()(a.node, b.node) : a.place < b.place;
    });
    return Res_ok;
}

int listRunsGatherVisitor(LaidOutTextRun *run, void *context)
{
    ListRuns *d = static_cast<ListRuns *>(context);
    PlacedNode *end = d->nodes + d->count;
    const PlacedNode *at =
        std::lower_bound(d->nodes, end, run->node, [](const PlacedNode &a, const Edr_Node *key) {
            return std::less<const Edr_Node *>()(a.node, key);
        });
    // A node listed twice has its runs at both places.
    for (; at < end && at->node == run->node; at++) {
        if (d->runCount == d->runCapacity) {
            uint32_t grown = d->runCapacity ? d->runCapacity * 2 : 64;
            if (grown <= d->runCapacity)
                return Res_noMemory;
            void *p = Mem_realloc(d->runs, size_t(grown) * sizeof(PlacedRun));
            if (!p)
                return Res_noMemory;
            d->runs = static_cast<PlacedRun *>(p);
            d->runCapacity = grown;
        }
        d->runs[d->runCount++] = {at->place, *run};
    }
    return Res_ok;
}

// Gathers the runs of one view (entry null) or of one page entry (view
// null) and sorts them by place.
int listRunsGather(EngineContext *app, ListRuns *d, PageView *view, Edr_PageEntry *entry)
{
    d->runCount = 0;
    for (uint32_t i = 0; i <= d->places; i++)
        d->ends[i] = 0;
    if (!d->count)
        return Res_ok;
    int err =
        view ? Edr_View_visitViewNodes(app, view, nullptr, listRunsGatherVisitor, d, nullptr, 0)
             : Edr_View_visitEntryRuns(app, entry, nullptr, listRunsGatherVisitor, d);
    if (err || !d->runCount)
        return err;
    Mem_free(d->ordered);
    d->ordered = static_cast<PlacedRun *>(Mem_malloc(size_t(d->runCount) * sizeof(PlacedRun)));
    if (!d->ordered)
        return Res_noMemory;
    // A counting sort by place: ends[k] first counts the runs before place
    // k, then moves past each run placed.
    for (uint32_t i = 0; i < d->runCount; i++)
        if (d->runs[i].place + 1 < d->places)
            d->ends[d->runs[i].place + 1]++;
    for (uint32_t i = 0; i + 1 < d->places; i++)
        d->ends[i + 1] += d->ends[i];
    for (uint32_t i = 0; i < d->runCount; i++)
        d->ordered[d->ends[d->runs[i].place]++] = d->runs[i];
    return Res_ok;
}

// Visits the gathered runs of one place.
int listRunsVisit(ListRuns *d, uint32_t place, Select_RunVisitFn visitor, void *context)
{
    uint32_t from = place ? d->ends[place - 1] : 0;
    for (uint32_t i = from; i < d->ends[place] && d->runCount; i++)
        if (int err = visitor(&d->ordered[i].run, context))
            return err;
    return Res_ok;
}

// ------------------------------------------------------------- builders

struct Build {
    Edr_Doc *doc;
    Edr_Node *block;
    Edr_Node *node;
    uint32_t hit;
    uint32_t caret;
    Edr_NodeList all; // the block's collected nodes
    Edr_Selection *rec;
    Edr_HiddenMemo memo;
};

// Edr_Sel_isHiddenText for the nodes of one selection (see
// Edr_Sel_memoHidden).
int hiddenText(Build *b, Edr_Node *node)
{
    return Edr_Sel_memoHidden(b->doc, &b->memo, node);
}

int32_t indexOf(const Edr_NodeList *list, const Edr_Node *node)
{
    for (uint32_t i = 0; i < list->count; i++)
        if (list->items[i] == node)
            return int32_t(i);
    return -1;
}

bool isText(Edr_Node *n)
{
    return Edr_Node_type(n) == Edr_NodeType_text;
}

uint32_t lastTextLength(const Edr_NodeList *list)
{
    for (uint32_t i = list->count; i-- > 0;)
        if (isText(list->items[i]))
            return Edr_Sel_textOf(list->items[i]).length;
    return 0;
}

int buildSingle(Build *b, uint32_t start, uint32_t end)
{
    b->rec->startOffset = start;
    b->rec->endOffset = end;
    return Edr_NodeList_append(b->doc, &b->rec->nodes, b->node);
}

// Character: the one character at the hit offset (none past the text's
// end). Mode 0.
int Edr_Sel_buildChar(Build *b)
{
    return buildSingle(b, b->hit, std::min(b->hit + 1, Edr_Sel_textOf(b->node).length));
}

// Caret: an empty range at the caret offset. Mode 5.
int Edr_Sel_buildCaret(Build *b)
{
    b->rec->caretOffset = b->caret;
    return buildSingle(b, b->caret, b->caret);
}

int Edr_Sel_buildBlock(Build *b)
{
    for (uint32_t i = 0; i < b->all.count; i++)
        if (int err = Edr_NodeList_append(b->doc, &b->rec->nodes, b->all.items[i]))
            return err;
    b->rec->endOffset = lastTextLength(&b->all);
    return Res_ok;
}

uint32_t runIdOf(Edr_Node *n)
{
    Edr_Node *g = Edr_Node_type(n) == Edr_NodeType_group ? n : Edr_Node_parent(n);
    return Edr_Sel_firstIdOf(g);
}

int Edr_Sel_buildRun(Build *b)
{
    uint32_t from = 0, to = 0;
    bool met = false, haveId = false;
    uint32_t id = 0;
    Edr_Doc_readLock(b->doc);
    for (uint32_t i = 0; i < b->all.count; i++) {
        uint32_t k = runIdOf(b->all.items[i]);
        if (haveId && k != id) {
            if (met)
                break;
            from = i;
        }
        haveId = true;
        id = k;
        met = met || b->all.items[i] == b->node;
        to = i + 1;
    }
    Edr_Doc_readUnlock(b->doc);
    for (uint32_t i = from; i < to; i++)
        if (int err = Edr_NodeList_append(b->doc, &b->rec->nodes, b->all.items[i]))
            return err;
    b->rec->endOffset = lastTextLength(&b->rec->nodes);
    return Res_ok;
}

// The word and sentence builders share their frame: a list that restarts,
// the start offset in its first node and the end in its last visible one.
struct Scan {
    Build *b;
    Edr_NodeList out;
    uint32_t start; // in the list's first node
    uint32_t end;
    int err;
};

void restart(Scan *s)
{
    Edr_NodeList_clear(s->b->doc, &s->out);
}

void add(Scan *s, Edr_Node *n)
{
    if (!s->err)
        s->err = Edr_NodeList_append(s->b->doc, &s->out, n);
}

// The word and sentence scan over the collected text nodes (see the header).
int scanWordOrSentence(Build *b, bool sentence)
{
    Scan s = {b, {}, 0, 0, 0};
    Edr_Doc *doc = b->doc;
    uint32_t pending = 0;
    int32_t target = indexOf(&b->all, b->node);
    bool afterEnd = false; // sentence: a sentence end was passed
    for (int32_t i = 0; i < target && !s.err; i++) {
        Edr_Node *n = b->all.items[i];
        if (!isText(n))
            continue;
        if (hiddenText(b, n)) {
            if (s.out.count)
                add(&s, n);
            continue;
        }
        Edr_TextSpan t = Edr_Sel_textOf(n);
        // Where the last word (sentence) of the node begins: -1 when it
        // began before the node; a sentence may begin at the node's first
        // character.
        int32_t begin = -1;
        for (uint32_t k = 0; k < t.length; k++) {
            char16_t c = t.chars[k];
            if (!sentence) {
                if (isSeparator(c))
                    begin = int32_t(k) + 1;
            } else if (Edr_Sel_isSentenceEnd(c)) {
                afterEnd = true;
            } else if (!Edr_Sel_isWhiteSpace(c) && afterEnd) {
                afterEnd = false;
                begin = int32_t(k);
            }
        }
        if (begin >= 0) {
            restart(&s);
            pending = uint32_t(begin) < t.length ? uint32_t(begin) : 0;
            if (uint32_t(begin) >= t.length)
                continue;
        }
        if (t.length == 0)
            continue;
        if (!s.out.count)
            s.start = begin >= 0 ? pending : 0;
        add(&s, n);
        pending = 0;
    }
    if (s.err) {
        restart(&s);
        return s.err;
    }

    // The target node.
    Edr_TextSpan t = Edr_Sel_textOf(b->node);
    uint32_t h = std::min(b->hit, t.length);
    int32_t begin = -1;
    bool hitBreak = !sentence && h < t.length && Edr_Sel_isWordBreak(t.chars[h]) &&
                    !Edr_Sel_isWhiteSpace(t.chars[h]);
    for (uint32_t k = 0; k < h; k++) {
        char16_t c = t.chars[k];
        if (!sentence) {
            if (isSeparator(c))
                begin = int32_t(k) + 1;
        } else if (Edr_Sel_isSentenceEnd(c)) {
            afterEnd = true;
        } else if (!Edr_Sel_isWhiteSpace(c) && afterEnd) {
            afterEnd = false;
            begin = int32_t(k);
        }
    }
    if (hitBreak)
        begin = int32_t(h);
    // Behind a sentence end the hit is on the white space that closes that
    // sentence, or on the first character of the next one.
    bool closing = false;
    if (sentence && afterEnd && h < t.length) {
        if (Edr_Sel_isWhiteSpace(t.chars[h]))
            closing = true;
        else if (!Edr_Sel_isSentenceEnd(t.chars[h]))
            begin = int32_t(h);
    }
    if (begin >= 0 || !s.out.count) {
        if (begin >= 0)
            restart(&s);
        s.start = begin >= 0 ? uint32_t(begin) : (s.out.count ? s.start : 0);
    }
    add(&s, b->node);
    Edr_Node *endNode = b->node;
    s.end = h;

    // From the hit on: 0 in the word (or sentence), 1 trailing, 2 done.
    int mode = closing ? 1 : 0;
    auto step = [&](char16_t c, bool atHit) -> bool {
        if (!sentence) {
            if (mode == 0) {
                if (!isSeparator(c))
                    return true;
                mode = 1;
                if (atHit && !Edr_Sel_isWhiteSpace(c))
                    return true; // a break at the hit is the selection itself
            }
            if (c != Edr_Sel_lineBreak && Edr_Sel_isWhiteSpace(c))
                return true;
            mode = 2;
            return false;
        }
        if (mode == 0) {
            if (Edr_Sel_isSentenceEnd(c))
                mode = 1;
            return true;
        }
        if (Edr_Sel_isSentenceEnd(c) || Edr_Sel_isWhiteSpace(c))
            return true;
        mode = 2;
        return false;
    };
    for (uint32_t k = h; k < t.length && mode != 2; k++)
        if (step(t.chars[k], k == h))
            s.end = k + 1;
    for (int32_t i = target + 1; mode != 2 && i < int32_t(b->all.count) && !s.err; i++) {
        Edr_Node *n = b->all.items[i];
        if (!isText(n))
            break;
        if (hiddenText(b, n)) {
            add(&s, n);
            continue;
        }
        Edr_TextSpan u = Edr_Sel_textOf(n);
        if (u.length == 0)
            continue;
        if (!sentence && (u.chars[0] == Edr_Sel_lineBreak ||
                          (Edr_Sel_isWordBreak(u.chars[0]) && !Edr_Sel_isWhiteSpace(u.chars[0]))))
            break;
        uint32_t taken = 0;
        for (uint32_t k = 0; k < u.length && mode != 2; k++)
            if (step(u.chars[k], false))
                taken = k + 1;
        if (!taken)
            break;
        add(&s, n);
        endNode = n;
        s.end = taken;
    }
    // Hidden nodes behind the last visible one are dropped again.
    while (!s.err && s.out.count && s.out.items[s.out.count - 1] != endNode) {
        Edr_Node_dropRefOpt(doc, s.out.items[s.out.count - 1]);
        s.out.count--;
    }
    if (s.err) {
        restart(&s);
        return s.err;
    }
    Edr_NodeList_clear(doc, &b->rec->nodes);
    b->rec->nodes = s.out;
    b->rec->startOffset = s.start;
    b->rec->endOffset = s.end;
    return Edr_Sel_trimHidden(doc, b->rec);
}

// Word: the word at the hit with its trailing white space. Mode 1.
int Edr_Sel_buildWord(Build *b)
{
    return scanWordOrSentence(b, false);
}

// Sentence: the sentence at the hit with its trailing white space. Mode 3.
int Edr_Sel_buildSentence(Build *b)
{
    return scanWordOrSentence(b, true);
}

// Lines: the run holding the hit fixes the line's top and bottom in the
// first view that shows it; every collected node with a run on that line
// joins.
struct LineCtx {
    Edr_Doc *doc;
    uint32_t hit;
    bool found;
    int32_t top, bottom;
    // second pass
    Edr_Selection *rec;
    bool any;
    bool onLine;
};

int Edr_Sel_lineBoundsVisitor(LaidOutTextRun *run, void *context)
{
    LineCtx *c = static_cast<LineCtx *>(context);
    uint32_t s = Edr_Sel_runStartOffset(c->doc, run);
    if (c->found || c->hit < s || c->hit >= runOffset(c->doc, run, run->length))
        return Res_ok;
    Rect r;
    toPage(run, run->corners[0], run->corners[1], run->corners[2], run->corners[3], true, &r);
    c->top = r.y0;
    c->bottom = r.y1;
    c->found = true;
    return stopVisit;
}

int Edr_Sel_lineNodesVisitor(LaidOutTextRun *run, void *context)
{
    LineCtx *c = static_cast<LineCtx *>(context);
    Rect r;
    toPage(run, run->corners[0], run->corners[1], run->corners[2], run->corners[3], true, &r);
    if (r.y0 >= c->bottom || r.y1 <= c->top)
        return Res_ok;
    uint32_t s = Edr_Sel_runStartOffset(c->doc, run);
    if (!c->onLine) {
        c->onLine = true;
        if (int err = Edr_NodeList_append(c->doc, &c->rec->nodes, run->node))
            return err;
    }
    if (!c->any)
        c->rec->startOffset = s;
    c->any = true;
    c->rec->endOffset = runOffset(c->doc, run, run->length);
    return Res_ok;
}

int Edr_Sel_buildLine(Build *b)
{
    LineCtx c = {};
    c.doc = b->doc;
    c.hit = b->hit;
    c.rec = b->rec;
    Edr_PageEntry *first = nullptr;
    int err = Edr_Page_findByIndex(&first, b->doc, 0, 0);
    if (err == Edr_Page_noSuchPage)
        return Res_ok;
    if (err)
        return err;
    PageView *line = nullptr;
    for (Edr_PageEntry *e = first; e && !line && !err; e = Edr_Page_nextEntry(e))
        for (PageView *v = e->views; v && !line && !err; v = v->next) {
            err = Edr_View_visitViewNodes(b->doc->app, v, b->node, Edr_Sel_lineBoundsVisitor, &c,
                                          nullptr, 0);
            if (err == int(stopVisit))
                err = Res_ok;
            if (c.found)
                line = v;
        }
    ListRuns d = {};
    if (line && !err && (err = listRunsMake(b->doc, &b->all, false, &d)) == 0)
        err = listRunsGather(b->doc->app, &d, line, nullptr);
    for (uint32_t i = 0; line && !err && i < b->all.count; i++) {
        Edr_Node *n = b->all.items[i];
        c.onLine = false;
        err = listRunsVisit(&d, i, Edr_Sel_lineNodesVisitor, &c);
        if (!err && !c.onLine && c.any && isText(n) && hiddenText(b, n))
            err = Edr_NodeList_append(b->doc, &b->rec->nodes, n);
    }
    listRunsFree(&d);
    Edr_Page_release(first, 0);
    return err ? err : Edr_Sel_trimHidden(b->doc, b->rec);
}

// Orders the anchor (node index ai, offset) and the new end (node index
// ni, offset) into the record's offsets and anchorAtEnd; *from and *to get
// the node indexes the range runs over.
void Edr_Sel_orderEnds(Edr_Selection *r, uint32_t ai, uint32_t anchorOffset, uint32_t ni,
                       uint32_t offset, uint32_t *from, uint32_t *to)
{
    if (ai == ni) {
        r->startOffset = std::min(anchorOffset, offset);
        r->endOffset = std::max(anchorOffset, offset);
        r->anchorAtEnd = offset <= anchorOffset ? 1 : 0;
        *from = *to = ni;
    } else if (ni < ai) {
        r->startOffset = offset;
        r->endOffset = anchorOffset;
        r->anchorAtEnd = 1;
        *from = ni;
        *to = ai;
    } else {
        r->startOffset = anchorOffset;
        r->endOffset = offset;
        r->anchorAtEnd = 0;
        *from = ai;
        *to = ni;
    }
}

int Edr_Sel_buildExtended(Build *b, bool extend)
{
    Edr_Selection *cur = nullptr;
    int err = extend ? Edr_Sel_copy(b->doc, &cur) : Res_ok;
    if (err)
        return err;
    if (!cur || !cur->nodes.count) {
        Edr_Sel_free(b->doc, cur);
        b->rec->anchorAtEnd = 0;
        return Edr_Sel_buildCaret(b);
    }
    Edr_Node *anchor =
        cur->anchorAtEnd ? cur->nodes.items[cur->nodes.count - 1] : cur->nodes.items[0];
    uint32_t anchorOffset = cur->anchorAtEnd ? cur->endOffset : cur->startOffset;
    // An anchor in another paragraph: the selection runs over the
    // paragraphs from the anchor's to the new node's, so that a drag from
    // one paragraph into the next selects the text of both.
    Edr_NodeList between = {};
    const Edr_NodeList *range = &b->all;
    if (!Edr_Node_isWithin(b->doc, anchor, b->block)) {
        if ((err = collectBetween(b->doc, anchor, b->node, &between)) != 0) {
            Edr_NodeList_clear(b->doc, &between);
            Edr_Sel_free(b->doc, cur);
            return err;
        }
        range = &between;
    }
    int32_t ai = indexOf(range, anchor), ni = indexOf(range, b->node);
    if (ai < 0 || ni < 0) {
        Edr_NodeList_clear(b->doc, &between);
        Edr_Sel_free(b->doc, cur);
        Edr_Sel_free(b->doc, b->rec);
        b->rec = nullptr; // nothing built: the selection is cleared
        return Res_ok;
    }
    anchorOffset = std::min(anchorOffset, Edr_Sel_textOf(anchor).length);
    Edr_Sel_free(b->doc, cur);
    Edr_Selection *r = b->rec;
    uint32_t from, to;
    Edr_Sel_orderEnds(r, uint32_t(ai), anchorOffset, uint32_t(ni), b->caret, &from, &to);
    for (uint32_t i = from; i <= to && !err; i++)
        err = Edr_NodeList_append(b->doc, &r->nodes, range->items[i]);
    Edr_NodeList_clear(b->doc, &between);
    return err;
}

int runBuilder(Build *b, uint32_t mode)
{
    switch (mode) {
    case Edr_SelMode_char: return Edr_Sel_buildChar(b);
    case Edr_SelMode_caret: return Edr_Sel_buildCaret(b);
    case Edr_SelMode_block: return Edr_Sel_buildBlock(b);
    case Edr_SelMode_run: return Edr_Sel_buildRun(b);
    case Edr_SelMode_word: return Edr_Sel_buildWord(b);
    case Edr_SelMode_sentence: return Edr_Sel_buildSentence(b);
    case Edr_SelMode_line: return Edr_Sel_buildLine(b);
    case Edr_SelMode_extendStart:
    case Edr_SelMode_extend: return Edr_Sel_buildExtended(b, mode == Edr_SelMode_extend);
    default:
        Edr_Sel_free(b->doc, b->rec);
        b->rec = nullptr;
        return Res_ok;
    }
}

// ------------------------------------------------------------- drawing

struct DrawCtx {
    Edr_Doc *doc;
    const Edr_Selection *sel;
    RectList *list;
    uint32_t added;
};

int addRect(DrawCtx *c, const LaidOutTextRun *run, int32_t x0, int32_t x1)
{
    Rect r;
    toPage(run, run->corners[0] + x0, run->corners[1], run->corners[0] + x1, run->corners[3], false,
           &r);
    c->added++;
    return RectList_add(c->list, 0, r.x0, r.y0, r.x1, r.y1);
}

int Edr_Sel_runHighlightVisitor(LaidOutTextRun *run, void *context)
{
    DrawCtx *c = static_cast<DrawCtx *>(context);
    const Edr_Selection *sel = c->sel;
    bool isFirst = run->node == sel->nodes.items[0];
    bool isLast = run->node == sel->nodes.items[sel->nodes.count - 1];
    uint32_t s = Edr_Sel_runStartOffset(c->doc, run), end = runOffset(c->doc, run, run->length);
    int32_t whole = run->corners[2] - run->corners[0];
    auto x = [&](uint32_t offset) {
        return Edr_Sel_measurePrefix(run, runIndex(c->doc, run, offset));
    };
    if (isFirst && isLast) {
        uint32_t so = sel->startOffset, eo = sel->endOffset;
        if (so == eo && so == sel->caretOffset && so >= s && so <= end) {
            int32_t cx = so == s ? 0 : x(so);
            return addRect(c, run, cx, cx + (run->corners[3] - run->corners[1]) / 5);
        }
        int a = Edr_Sel_classifyOffset(c->doc, run, so),
            z = Edr_Sel_classifyOffset(c->doc, run, eo);
        if (a == 1 && z == 1)
            return addRect(c, run, x(so), x(eo));
        if (a == 1 && z == 0)
            return addRect(c, run, x(so), whole);
        if (a == 2 && z == 1)
            return addRect(c, run, 0, x(eo));
        if (a == 2 && z == 0)
            return addRect(c, run, 0, whole);
        return Res_ok;
    }
    if (isFirst) {
        int a = Edr_Sel_classifyOffset(c->doc, run, sel->startOffset);
        return a == 1   ? addRect(c, run, x(sel->startOffset), whole)
               : a == 2 ? addRect(c, run, 0, whole)
                        : 0;
    }
    if (isLast) {
        int z = Edr_Sel_classifyOffset(c->doc, run, sel->endOffset);
        return z == 1   ? addRect(c, run, 0, x(sel->endOffset))
               : z == 0 ? addRect(c, run, 0, whole)
                        : 0;
    }
    return addRect(c, run, 0, whole);
}

uint32_t channelUp(uint32_t v)
{
    return std::min<uint32_t>(v * 4 / 3, 255);
}

} // namespace

uint32_t Edr_Sel_swapColour(uint32_t colour)
{
    return colour >> 24 | (colour >> 8 & 0xFF00u) | (colour << 8 & 0xFF0000u) | colour << 24;
}

uint32_t Edr_Sel_defaultColour(uint32_t activeFill)
{
    // The style's colour read as 0xRRGGBBAA: red, green and blue brightened
    // by a third, the alpha kept, so the selection stays as see-through as
    // the style's fill.
    const uint32_t c = Edr_Sel_swapColour(activeFill);
    return channelUp(c >> 24) << 24 | channelUp(c >> 16 & 0xFF) << 16 |
           channelUp(c >> 8 & 0xFF) << 8 | (c & 0xFF);
}

namespace {

// The colour of the current selection, in the highlight records' order
// (0xAABBGGRR): the settings' word (0xRRGGBBAA) for a range or a caret, else
// the brightened active fill of the document's highlight style.
uint32_t selectionColour(Edr_Doc *doc, const Edr_Selection *sel)
{
    Edr_Page_readLockList(doc);
    const HighlightStyle *view =
        doc->pageList ? static_cast<const HighlightStyle *>(doc->pageList->view) : nullptr;
    uint32_t active = view ? view->activeFill : 0;
    Edr_Page_readUnlockList(doc);
    EngineContext *app = Edr_Doc_getApp(doc);
    bool border = sel->startOffset == sel->endOffset && sel->nodes.count <= 1;
    uint32_t colour =
        Config_getInt(app, app ? app->config : nullptr, nullptr,
                      border ? u"Vexlan_SelectionBorderColour" : u"Vexlan_SelectionFillColour",
                      Edr_Sel_defaultColour(active));
    return Edr_Sel_swapColour(colour);
}

int Edr_Sel_draw(Edr_Doc *doc)
{
    Edr_Selection *sel = nullptr;
    int err = Edr_Sel_copy(doc, &sel);
    if (err || !sel || !sel->nodes.count) {
        Edr_Sel_free(doc, sel);
        return err;
    }
    const uint32_t colour = selectionColour(doc, sel);
    EngineContext *app = Edr_Doc_getApp(doc);
    DrawCtx c = {doc, sel, nullptr, 0};
    if ((err = RectList_create(&c.list)) != 0) {
        Edr_Sel_free(doc, sel);
        return err;
    }
    Edr_PageEntry *first = nullptr;
    err = Edr_Page_findByIndex(&first, doc, 0, 0);
    if (err == Edr_Page_noSuchPage) {
        err = Res_ok;
        first = nullptr;
    }
    ListRuns d = {};
    if (!err && first)
        err = listRunsMake(doc, &sel->nodes, true, &d);
    for (Edr_PageEntry *e = first; e && !err; e = Edr_Page_nextEntry(e))
        for (PageView *v = e->views; v && !err; v = v->next) {
            err = listRunsGather(app, &d, v, nullptr);
            for (uint32_t i = 0; i < sel->nodes.count && !err; i++)
                err = listRunsVisit(&d, i, Edr_Sel_runHighlightVisitor, &c);
            if (!err && c.added) {
                Path *path = nullptr;
                err = RectList_toPath(c.list, &path);
                if (!err && path)
                    // A lasting highlight filled in the selection colour, without border.
                    err = Edr_View_addHighlight(app, v->pageKey, v, nullptr, path, nullptr, 0,
                                                colour, 1, colour, 0);
                RectList_clear(c.list);
                c.added = 0;
            }
        }
    if (first)
        Edr_Page_release(first, 0);
    listRunsFree(&d);
    RectList_destroy(&c.list);
    Edr_Sel_free(doc, sel);
    return err;
}

// ------------------------------------------------------ point and caret

struct NearCtx {
    Edr_Doc *doc;
    int32_t x, y;
    bool have;
    Rect best;
    LaidOutTextRun run;
    uint32_t start;
};

int Edr_Sel_nearestVisitor(LaidOutTextRun *run, void *context)
{
    NearCtx *c = static_cast<NearCtx *>(context);
    Rect r;
    toPage(run, run->corners[0], run->corners[1], run->corners[2], run->corners[3], true, &r);
    bool take;
    auto inV = [&](const Rect &q) { return c->y >= q.y0 && c->y <= q.y1; };
    auto inH = [&](const Rect &q) { return c->x >= q.x0 && c->x <= q.x1; };
    auto dx = [&](const Rect &q) {
        return int64_t(c->x) - q.x0 < 0 ? q.x0 - int64_t(c->x) : int64_t(c->x) - q.x0;
    };
    auto dy = [&](const Rect &q) {
        return int64_t(c->y) - q.y0 < 0 ? q.y0 - int64_t(c->y) : int64_t(c->y) - q.y0;
    };
    // A run holding the point wins over every run that does not.
    bool holds = inV(r) && inH(r), bestHolds = c->have && inV(c->best) && inH(c->best);
    if (!c->have || (holds && !bestHolds))
        take = true;
    else if (bestHolds)
        take = false;
    else if (inV(r))
        take = !(inV(c->best) && dx(r) > dx(c->best));
    else
        take = !inV(c->best) && (dy(r) < dy(c->best) ||
                                 (dy(r) == dy(c->best) && !inH(c->best) && dx(r) <= dx(c->best)));
    if (take) {
        c->have = true;
        c->best = r;
        c->run = *run;
        c->start = Edr_Sel_runStartOffset(c->doc, run);
    }
    return Res_ok;
}

// The caret position the point's x gives in the nearest run: before the
// unit under it, or behind it in its trailing half; the run's start left of
// the run and its end right of it. *hit (when wanted) gets the unit itself:
// the run's first unit left of it, its last one right of it.
uint32_t nearestOffset(const NearCtx &c, uint32_t *hit = nullptr)
{
    if (c.x <= c.best.x0) {
        if (hit)
            *hit = c.start;
        return c.start;
    }
    if (c.x >= c.best.x1) {
        if (hit)
            *hit = runOffset(c.doc, &c.run, c.run.length ? c.run.length - 1 : 0);
        return runOffset(c.doc, &c.run, c.run.length);
    }
    int trailing = 0;
    const uint32_t at = Edr_Sel_runHitIndex(c.doc, &c.run, c.x - c.best.x0, &trailing);
    if (hit)
        *hit = at;
    return trailing ? runOffset(c.doc, &c.run, runIndex(c.doc, &c.run, at) + 1) : at;
}

struct CaretCtx {
    Edr_Doc *doc;
    uint32_t caret;
    bool have;
    Rect bounds;
};

int Edr_Sel_caretRectVisitor(LaidOutTextRun *run, void *context)
{
    CaretCtx *c = static_cast<CaretCtx *>(context);
    uint32_t s = Edr_Sel_runStartOffset(c->doc, run), end = runOffset(c->doc, run, run->length);
    if (c->caret < s || c->caret > end || (c->caret == end && c->have))
        return Res_ok;
    int32_t cx = c->caret == 0 ? 0 : Edr_Sel_measurePrefix(run, runIndex(c->doc, run, c->caret));
    Rect r;
    toPage(run, run->corners[0] + cx, run->corners[1], run->corners[0] + cx, run->corners[3], false,
           &r);
    if (!c->have)
        c->bounds = r;
    else
        c->bounds = {std::min(c->bounds.x0, r.x0), std::min(c->bounds.y0, r.y0),
                     std::max(c->bounds.x1, r.x1), std::max(c->bounds.y1, r.y1)};
    c->have = true;
    return Res_ok;
}

} // namespace

// ------------------------------------------------------------- characters

int Edr_Sel_isWhiteSpace(char16_t c)
{
    return c < 127 && (Char_class(c) & Char_space) != 0;
}

int Edr_Sel_isWordBreak(char16_t c)
{
    if (c < 127)
        return (Char_class(c) & Char_punct) != 0;
    return Array_bsearchU16(Edr_Sel_wordBreakTable, 55, 2, c) >= 0;
}

int Edr_Sel_isSentenceEnd(char16_t c)
{
    return Array_bsearchU16(Edr_Sel_sentenceEndTable, 7, 2, c) >= 0;
}

// ------------------------------------------------------------ node tests

Edr_TextSpan Edr_Sel_textOf(Edr_Node *node)
{
    if (!node || Edr_Node_type(node) != Edr_NodeType_text)
        return {nullptr, 0};
    Edr_TextNode *t = Edr_Node_textPayload(node);
    return {t->chars, t->length};
}

uint32_t Edr_Sel_firstIdOf(Edr_Node *group)
{
    if (!group || Edr_Node_type(group) != Edr_NodeType_group)
        return 0;
    const uint32_t *ids = Edr_Node_group(group)->ids;
    return ids ? ids[0] : 0;
}

const StyleRule *Edr_Sel_findRuleLocked(Edr_Doc *doc, uint32_t key)
{
    if (!key)
        return nullptr;
    DocRequestTable *table = Edr_Doc_requestTable(doc);
    for (uint32_t i = 0; Request *q = DocRequests_lentAt(table, i); i++) {
        Request_lock(q);
        const StyleRule *found = nullptr;
        for (const StyleRule *r = Request_firstItem(q); r && !found; r = Request_nextItem(q, r))
            if (StyleRule_firstKey(r) == key)
                found = r;
        Request_unlock(q);
        if (found)
            return found;
    }
    return nullptr;
}

int Edr_Sel_isHiddenText(Edr_Doc *doc, Edr_Node *node)
{
    Edr_Doc_readLock(doc);
    int hidden = 0;
    if (node && Edr_Node_type(node) == Edr_NodeType_text) {
        // A parent without a registered rule (a web page's or plain
        // text's groups) holds visible text.
        const StyleRule *rule =
            Edr_Sel_findRuleLocked(doc, Edr_Sel_firstIdOf(Edr_Node_parent(node)));
        const StylePropItem *item = rule ? StyleRule_findProp(rule, propHiddenKind) : nullptr;
        hidden = item && item->value.type == 0;
    }
    Edr_Doc_readUnlock(doc);
    return hidden;
}

namespace {

// The first few tests walk the rules as ever: a word selection tests a
// handful of nodes, fewer than the table would cost.
constexpr uint32_t kMemoAfter = 8;

uint32_t memoSlot(uint32_t key, uint32_t size)
{
    uint32_t h = key * 0x9E3779B1u;
    return (h ^ (h >> 16)) & (size - 1);
}

// The slot of key: where it is held, or the free slot that ends its search.
uint32_t memoFind(const Edr_HiddenMemo *m, uint32_t key)
{
    uint32_t i = memoSlot(key, m->size);
    while (m->keys[i] && m->keys[i] != key)
        i = (i + 1) & (m->size - 1);
    return i;
}

void memoClear(Edr_HiddenMemo *m)
{
    Mem_free(m->keys);
    Mem_free(m->hidden);
    m->keys = nullptr;
    m->hidden = nullptr;
    m->size = m->count = 0;
}

// Doubles the table (or makes its first 64 slots); false when memory ran
// out.
bool memoGrow(Edr_HiddenMemo *m)
{
    uint32_t grown = m->size ? m->size * 2 : 64;
    if (grown < m->size)
        return false;
    Edr_HiddenMemo g = *m;
    g.size = grown;
    g.keys = static_cast<uint32_t *>(Mem_calloc(grown, sizeof(uint32_t)));
    g.hidden = static_cast<uint8_t *>(Mem_calloc(grown, 1));
    if (!g.keys || !g.hidden) {
        Mem_free(g.keys);
        Mem_free(g.hidden);
        return false;
    }
    for (uint32_t i = 0; i < m->size; i++)
        if (m->keys[i]) {
            uint32_t at = memoFind(&g, m->keys[i]);
            g.keys[at] = m->keys[i];
            g.hidden[at] = m->hidden[i];
        }
    memoClear(m);
    *m = g;
    return true;
}

// Fills the table under the read lock: every registered rule in the order
// the rule look-up walks them, the first rule of a key giving its answer
// (as Edr_Sel_findRuleLocked finds it). False when memory ran out.
bool memoMake(Edr_Doc *doc, Edr_HiddenMemo *m)
{
    if (!memoGrow(m))
        return false;
    bool ok = true;
    DocRequestTable *table = Edr_Doc_requestTable(doc);
    for (uint32_t i = 0; Request *q = ok ? DocRequests_lentAt(table, i) : nullptr; i++) {
        Request_lock(q);
        for (const StyleRule *r = Request_firstItem(q); r && ok; r = Request_nextItem(q, r)) {
            uint32_t key = StyleRule_firstKey(r);
            if (!key)
                continue;
            if (uint64_t(m->count + 1) * 2 > m->size && !memoGrow(m)) {
                ok = false;
                break;
            }
            uint32_t at = memoFind(m, key);
            if (m->keys[at])
                continue;
            const StylePropItem *item = StyleRule_findProp(r, propHiddenKind);
            m->keys[at] = key;
            m->hidden[at] = item && item->value.type == 0;
            m->count++;
        }
        Request_unlock(q);
    }
    if (!ok)
        memoClear(m);
    return ok;
}

} // namespace

int Edr_Sel_memoHidden(Edr_Doc *doc, Edr_HiddenMemo *memo, Edr_Node *node)
{
    if (memo->failed || memo->tests < kMemoAfter) {
        memo->tests++;
        return Edr_Sel_isHiddenText(doc, node);
    }
    Edr_Doc_readLock(doc);
    if (!memo->size && !memoMake(doc, memo)) {
        memo->failed = true;
        Edr_Doc_readUnlock(doc);
        return Edr_Sel_isHiddenText(doc, node);
    }
    int hidden = 0;
    if (node && Edr_Node_type(node) == Edr_NodeType_text) {
        uint32_t key = Edr_Sel_firstIdOf(Edr_Node_parent(node));
        uint32_t at = key ? memoFind(memo, key) : 0;
        hidden = key && memo->keys[at] == key ? memo->hidden[at] : 0;
    }
    Edr_Doc_readUnlock(doc);
    return hidden;
}

void Edr_Sel_freeHiddenMemo(Edr_HiddenMemo *memo)
{
    memoClear(memo);
    *memo = {};
}

int Edr_Node_isWholeObject(Edr_Doc *doc, Edr_Node *node)
{
    if (!node)
        return 0;
    Edr_Doc_readLock(doc);
    Edr_Node *g = Edr_Node_type(node) == Edr_NodeType_group ? node : Edr_Node_parent(node);
    const StyleRule *rule = Edr_Sel_findRuleLocked(doc, Edr_Sel_firstIdOf(g));
    const StylePropItem *item = rule ? StyleRule_findProp(rule, propWholeObject) : nullptr;
    int whole = item && (item->value.type != 0 || item->value.payload != 0);
    Edr_Doc_readUnlock(doc);
    return whole;
}

int Edr_Sel_isSelectable(Edr_Doc *doc, Edr_Node *node)
{
    if (!doc || !node)
        return 0;
    int flag = 1;
    if (Edr_Doc_testNodeChain(doc, node, &flag) != 0 || flag != 1)
        return 0;
    intptr_t ok = 1;
    if (Edr_Doc_testNode(doc, intptr_t(node), &ok) != 0 || ok != 1)
        return 0;
    return Edr_Node_type(node) == Edr_NodeType_text;
}

int Edr_Sel_readOnlyNodeTest(Edr_Doc *, intptr_t, intptr_t *flag)
{
    *flag = 1;
    return Res_ok;
}

int Edr_Sel_readOnlyChainTest(Edr_Doc *, Edr_Node *, int *flag)
{
    *flag = 1;
    return Res_ok;
}

void Edr_Sel_installReadOnlyTests(Edr_Doc *doc)
{
    if (!doc)
        return;
    Edr_Doc_setAncestorTest(doc, Edr_Sel_readOnlyChainTest);
    Edr_Doc_setNodeTest(doc, Edr_Sel_readOnlyNodeTest);
}

int Edr_Sel_blockOf(Edr_Doc *doc, Edr_Node *node, Edr_Node **out)
{
    Edr_Doc_readLock(doc);
    int err = Edr_Style_findAncestorByProp34(doc, node, out);
    // A block already deleted (collected while the selection was being
    // made) takes no new reference: nothing is built on it.
    if (!err && *out && (err = Edr_Node_addRefLive(doc, *out)) == 0)
        Edr_Node_dropRefLocked(doc, *out);
    if (err && *out) {
        Edr_Node_dropRefLocked(doc, *out);
        *out = nullptr;
    }
    Edr_Doc_readUnlock(doc);
    return err;
}

int Edr_Sel_collect(Edr_Doc *doc, Edr_Node *block, int selectableOnly, Edr_NodeList *list)
{
    CollectCtx c = {doc, block, selectableOnly, list};
    return Edr_Doc_walkLocked(doc, Edr_Sel_collectVisitor, nullptr, &c, 0, block);
}

// --------------------------------------------------------------- records

int Edr_Sel_create(Edr_Selection **out)
{
    *out = static_cast<Edr_Selection *>(Mem_calloc(1, sizeof(Edr_Selection)));
    return *out ? Res_ok : Res_noMemory;
}

void Edr_Sel_free(Edr_Doc *doc, Edr_Selection *selection)
{
    if (!selection)
        return;
    Edr_NodeList_clear(doc, &selection->nodes);
    if (doc)
        Edr_Node_dropRefOpt(doc, selection->focusNode);
    Mem_free(selection);
}

int Edr_Sel_copy(Edr_Doc *doc, Edr_Selection **out)
{
    *out = nullptr;
    Edr_Doc_readLock(doc);
    Edr_Page_readLockList(doc);
    const Edr_Selection *cur = current(doc);
    int err = Res_ok;
    Edr_Selection *copy = nullptr;
    if (cur && (err = Edr_Sel_create(&copy)) == 0) {
        *copy = *cur;
        copy->nodes = {};
        copy->focusNode = nullptr;
        for (uint32_t i = 0; i < cur->nodes.count && !err; i++)
            err = Edr_NodeList_append(doc, &copy->nodes, cur->nodes.items[i]);
        if (!err && cur->focusNode) {
            if (Edr_Node_refCount(cur->focusNode) == 0)
                err = Res_deadNode;
            else if ((err = Edr_Node_addRefLive(doc, cur->focusNode)) == 0)
                copy->focusNode = cur->focusNode;
        }
    }
    Edr_Page_readUnlockList(doc);
    Edr_Doc_readUnlock(doc);
    if (err) {
        Edr_Sel_free(doc, copy);
        return err;
    }
    *out = copy;
    return Res_ok;
}

void Edr_Sel_set(Edr_Doc *doc, Edr_Selection *selection)
{
    Edr_Doc_writeLockWait(doc);
    Edr_Selection *old = nullptr;
    if (doc->pageList) {
        old = doc->pageList->selection;
        doc->pageList->selection = selection;
    } else {
        old = selection;
    }
    Edr_Doc_writeUnlock(doc);
    Edr_Sel_free(doc, old);
}

int Edr_Sel_show(Edr_Doc *doc, int on)
{
    Edr_Doc_readLock(doc);
    Edr_Page_readLockList(doc);
    bool have = current(doc) != nullptr;
    Edr_Page_readUnlockList(doc);
    Edr_Doc_readUnlock(doc);
    if (!have)
        return Res_ok;
    if (on)
        return Edr_Sel_draw(doc);
    Edr_PageEntry *first = nullptr;
    int err = Edr_Page_findByIndex(&first, doc, 0, 0);
    if (err)
        return err == Edr_Page_noSuchPage ? Res_ok : err;
    for (Edr_PageEntry *e = first; e; e = Edr_Page_nextEntry(e))
        for (PageView *v = e->views; v; v = v->next)
            Edr_View_removeHighlights(doc->app, v, 0);
    Edr_Page_release(first, 0);
    return Res_ok;
}

void Edr_Sel_clear(Edr_Doc *doc)
{
    // Hiding only redraws; the selection is dropped either way.
    (void)Edr_Sel_show(doc, 0);
    Edr_Sel_set(doc, nullptr);
}

int Edr_Sel_isEditable(Edr_Doc *doc, int *flag)
{
    *flag = 1;
    Edr_Selection *sel = nullptr;
    int err = Edr_Sel_copy(doc, &sel);
    for (uint32_t i = 0; sel && !err && i < sel->nodes.count; i++) {
        intptr_t ok = 1;
        err = Edr_Doc_testNode(doc, intptr_t(sel->nodes.items[i]), &ok);
        if (!err && !ok) {
            *flag = 0;
            break;
        }
    }
    Edr_Sel_free(doc, sel);
    return err;
}

int Edr_Sel_trimHidden(Edr_Doc *doc, Edr_Selection *selection)
{
    Edr_NodeList *l = &selection->nodes;
    uint32_t keep = l->count;
    Edr_HiddenMemo memo{};
    for (uint32_t i = l->count; i-- > 0;) {
        Edr_Node *n = l->items[i];
        if (!isText(n) || !Edr_Sel_memoHidden(doc, &memo, n)) {
            keep = i + 1;
            break;
        }
    }
    Edr_Sel_freeHiddenMemo(&memo);
    while (l->count > keep)
        Edr_Node_dropRefOpt(doc, l->items[--l->count]);
    selection->startIndex = selection->endIndex = 0;
    return Res_ok;
}

// ------------------------------------------------------------- selecting

int Edr_Sel_select(Edr_Doc *doc, Edr_Node *node, uint32_t hitOffset, uint32_t caretOffset,
                   uint32_t mode)
{
    if (!Edr_Sel_isSelectable(doc, node)) {
        if (mode != Edr_SelMode_extend)
            Edr_Sel_clear(doc);
        return Res_notSelectable;
    }
    // Offsets never point past the node's text.
    uint32_t length = Edr_Sel_textOf(node).length;
    hitOffset = std::min(hitOffset, length);
    caretOffset = std::min(caretOffset, length);

    Build b = {doc, nullptr, node, hitOffset, caretOffset, {}, nullptr, {}};
    int err = Edr_Sel_blockOf(doc, node, &b.block);
    if (err || !b.block || Edr_Node_type(b.block) != Edr_NodeType_group) {
        Edr_Node_release(doc, b.block);
        return err;
    }
    bool whole = Edr_Node_isWholeObject(doc, node) != 0;
    if ((err = Edr_Sel_create(&b.rec)) == 0) {
        if (whole)
            err = Edr_NodeList_append(doc, &b.rec->nodes, node);
        else if ((err = Edr_Sel_collect(doc, b.block, 0, &b.all)) == 0)
            err = runBuilder(&b, mode);
    }
    if (!err && b.rec && !b.rec->nodes.count) {
        // Nothing found (a line not laid out): the selection is cleared.
        Edr_Sel_free(doc, b.rec);
        b.rec = nullptr;
    }
    if (!err && b.rec) {
        if (mode != Edr_SelMode_caret)
            b.rec->caretOffset = caretOffset;
        if (Edr_NodeList_contains(&b.rec->nodes, node)) {
            if (Edr_Node_refCount(node) == 0)
                err = Res_deadNode;
            else if ((err = Edr_Node_addRefLive(doc, node)) == 0)
                b.rec->focusNode = node;
        }
        b.rec->hitOffset = hitOffset;
    }
    Edr_NodeList_clear(doc, &b.all);
    Edr_Sel_freeHiddenMemo(&b.memo);
    Edr_Node_release(doc, b.block);
    if (err) {
        Edr_Sel_free(doc, b.rec);
        return err;
    }
    // The hook only tells the host, and hiding the old highlight only
    // redraws: neither stops the new selection from being set.
    (void)Edr_Doc_callSelectionHook(doc);
    (void)Edr_Sel_show(doc, 0);
    Edr_Sel_set(doc, b.rec);
    return whole || !b.rec ? Res_ok : Edr_Sel_show(doc, 1);
}

namespace {

// Extends the selection to the run nearest the point among the laid-out
// runs of every page (all set), or of the page of the key and kind alone,
// whose coordinates the point is in. Every run takes part, not only those
// of the selection's paragraph: a drag goes on into the paragraphs before
// and after it (a point between two paragraphs reaches the nearer).
int selectionExtendTo(Edr_Doc *doc, bool all, int32_t key, uint32_t kind, int32_t x, int32_t y)
{
    Edr_Selection *sel = nullptr;
    const bool any = Edr_Sel_copy(doc, &sel) == 0 && sel && sel->nodes.count;
    Edr_Sel_free(doc, sel);
    Edr_PageEntry *first = nullptr;
    if (!any || (all ? Edr_Page_findByIndex(&first, doc, 0, 0)
                     : Edr_Page_find(&first, doc, key, kind, 0)) != 0)
        return 0;
    NearCtx c = {};
    c.doc = doc;
    c.x = x;
    c.y = y;
    int err = Res_ok;
    for (Edr_PageEntry *e = first; e && !err; e = all ? Edr_Page_nextEntry(e) : nullptr)
        err = Edr_View_visitEntryRuns(doc->app, e, nullptr, Edr_Sel_nearestVisitor, &c);
    Edr_Node *node = nullptr;
    uint32_t offset = 0;
    if (!err && c.have && Edr_Node_addRefLive(doc, c.run.node) == Res_ok) {
        node = c.run.node;
        offset = nearestOffset(c);
    }
    // The page is released before the selection is drawn on it; the
    // reference keeps the node meanwhile.
    Edr_Page_release(first, 0);
    const bool extended =
        node && Edr_Sel_select(doc, node, offset, offset, Edr_SelMode_extend) == Res_ok;
    Edr_Node_dropRefOpt(doc, node);
    return extended ? 1 : 0;
}

} // namespace

int Edr_Sel_extendToPoint(Edr_Doc *doc, int32_t x, int32_t y)
{
    return selectionExtendTo(doc, true, 0, 0, x, y);
}

int Edr_Sel_extendToPagePoint(Edr_Doc *doc, int32_t key, uint32_t kind, int32_t x, int32_t y)
{
    return selectionExtendTo(doc, false, key, kind, x, y);
}

int Edr_Sel_selectAtPoint(Edr_Doc *doc, int32_t key, uint32_t kind, int32_t x, int32_t y,
                          uint32_t mode)
{
    Edr_PageEntry *entry = nullptr;
    int err = Edr_Page_find(&entry, doc, key, kind, 0);
    if (err)
        return err == Edr_Page_noSuchPage ? int(Res_dispmanNoNode) : err;
    NearCtx c = {};
    c.doc = doc;
    c.x = x;
    c.y = y;
    err = Edr_View_visitEntryRuns(doc->app, entry, nullptr, Edr_Sel_nearestVisitor, &c);
    // Only a run under the point is hit: a point in a margin or between
    // lines selects nothing. The caret a drag starts with is the exception:
    // pressed in the margin beside a line, the drag starts from the nearest
    // character (the line's first one), not where the pointer first
    // reaches text.
    bool holds = !err && c.have &&
                 (mode == Edr_SelMode_extendStart ||
                  (x >= c.best.x0 && x <= c.best.x1 && y >= c.best.y0 && y <= c.best.y1));
    Edr_Node *node = nullptr;
    uint32_t hit = 0, caret = 0;
    if (holds) {
        // The unit under the point is what the modes select (a character,
        // the word or sentence it belongs to); only the caret goes behind
        // it when the point lies in its trailing half.
        caret = nearestOffset(c, &hit);
        // The page is released before the selection is drawn on it; the
        // reference keeps the node meanwhile.
        if (Edr_Node_addRefLive(doc, c.run.node) == Res_ok)
            node = c.run.node;
    }
    Edr_Page_release(entry, 0);
    if (err)
        return err;
    if (!node)
        return Res_dispmanNoNode;
    err = Edr_Sel_select(doc, node, hit, caret, mode);
    Edr_Node_dropRefOpt(doc, node);
    return err;
}

int Edr_Sel_caretRect(Edr_Doc *doc, Rect *out, int32_t pageKey[2])
{
    Edr_Selection *sel = nullptr;
    int err = Edr_Sel_copy(doc, &sel);
    if (err || !sel || !sel->focusNode) {
        Edr_Sel_free(doc, sel);
        return err;
    }
    CaretCtx c = {doc, sel->caretOffset, false, {}};
    Edr_PageEntry *first = nullptr;
    err = Edr_Page_findByIndex(&first, doc, 0, 0);
    if (err) {
        Edr_Sel_free(doc, sel);
        return err == Edr_Page_noSuchPage ? Res_ok : err;
    }
    for (Edr_PageEntry *e = first; e && !err; e = Edr_Page_nextEntry(e))
        for (PageView *v = e->views; v && !err; v = v->next) {
            c.have = false;
            err = Edr_View_visitViewNodes(doc->app, v, sel->focusNode, Edr_Sel_caretRectVisitor, &c,
                                          nullptr, 0);
            if (!err && c.have) {
                *out = c.bounds;
                pageKey[0] = v->pageKey[0];
                pageKey[1] = v->pageKey[1];
            }
        }
    Edr_Page_release(first, 0);
    Edr_Sel_free(doc, sel);
    return err;
}

// ------------------------------------------------------ offsets in runs

uint32_t Edr_Sel_runStartOffset(Edr_Doc *, const LaidOutTextRun *run)
{
    Edr_TextSpan t = Edr_Sel_textOf(run->node);
    if (!t.chars || !run->text)
        return 0;
    if (run->text >= t.chars && run->text <= t.chars + t.length)
        return uint32_t(run->text - t.chars);
    return Edr_Sel_matchRunVisitor(run);
}

uint32_t Edr_Sel_matchRunVisitor(const LaidOutTextRun *run)
{
    // A copy: find where its units match the node's text (ASCII letters
    // without case; white space of the node before a first match skipped,
    // a stretch of it inside shown as one space).
    Edr_TextSpan t = Edr_Sel_textOf(run->node);
    if (!t.chars || !run->text)
        return 0;
    // Matching each run from offset 0 would find a run whose text also
    // occurs earlier in the node at that earlier place (and cost a long
    // node's runs times its length): the search starts where the previous
    // run ended, and only runs that read nothing behind it (not in text
    // order) are looked for before it.
    const uint32_t from = std::min(run->matchFrom, t.length);
    for (uint32_t at = from; at < t.length; at++)
        if (walkCopy(t, run, at, run->length, true) != UINT32_MAX)
            return at;
    for (uint32_t at = 0; at < from; at++)
        if (walkCopy(t, run, at, run->length, true) != UINT32_MAX)
            return at;
    return 0;
}

uint32_t Edr_Sel_runEndOffset(Edr_Doc *doc, const LaidOutTextRun *run)
{
    return runOffset(doc, run, run->length);
}

int Edr_Sel_classifyOffset(Edr_Doc *doc, const LaidOutTextRun *run, uint32_t offset)
{
    uint32_t s = Edr_Sel_runStartOffset(doc, run);
    if (offset <= s)
        return 2;
    if (offset >= runOffset(doc, run, run->length))
        return 0;
    return 1;
}

int32_t Edr_Sel_measurePrefix(const LaidOutTextRun *run, uint32_t n)
{
    const ObjTextPart *m = run->measure;
    if (!n || !m || !m->fonts)
        return 0;
    Rect r = {};
    if (TextRun_measureFit(m->fonts, m->size, m->styleFlags, m->style, run->text,
                           std::min(n, run->length), m->charSpacing, m->wordSpacing, 0x7FFFFFFF,
                           nullptr, &r) != 0)
        return 0;
    return r.x1 - r.x0;
}

uint32_t Edr_Sel_runHitIndex(Edr_Doc *doc, const LaidOutTextRun *run, int32_t dx, int *trailing)
{
    int32_t before = 0;
    for (uint32_t k = 1; k <= run->length; k++) {
        int32_t w = Edr_Sel_measurePrefix(run, k);
        if (w > dx) {
            *trailing = dx >= before + (w - before) / 2;
            return runOffset(doc, run, k - 1);
        }
        before = w;
    }
    *trailing = 1;
    return runOffset(doc, run, run->length ? run->length - 1 : 0);
}
