// The focus calls of a document's view.
#include "viewer/focuscalls.h"

#include "core/container/obj.h"
#include "core/mem/mem.h"
#include "core/context/context.h"
#include "core/result.h"
#include "core/task/lock.h"
#include "document/edr/doc.h"
#include "document/edr/docevents.h"
#include "document/edr/areareport.h"
#include "document/edr/docmsg.h"
#include "document/edr/node.h"
#include "document/edr/nodelist.h"
#include "document/edr/page.h"
#include "document/edr/pageobj.h"
#include "graphics/bitmap.h"
#include "graphics/drawflags.h"
#include "graphics/drawitem.h"
#include "graphics/drawlist.h"
#include "graphics/itemwalk.h"
#include "graphics/pixelbuf.h"
#include "layout/replaced.h"
#include "html/forms/controls.h"
#include "html/forms/form.h"
#include "html/forms/widget.h"
#include "html/nodeinfo.h"
#include "viewer/pageview/docview.h"
#include "viewer/focusnav.h"
#include "viewer/dispman/itemlist.h"
#include "viewer/select/focus.h"
#include "viewer/select/highlight.h"
#include "viewer/support.h"

namespace {

enum : uint32_t {
    kActionFocus = 4, // the action word of the focus and blur events
};

HighlightStyle *styleOf(Edr_Doc *doc)
{
    return doc && doc->pageList ? static_cast<HighlightStyle *>(doc->pageList->view) : nullptr;
}

// The three locks of a focus call, taken with the document read lock.
void lockFocus(Edr_Doc *doc, HighlightStyle *style)
{
    Edr_Page_readLockList(doc);
    Lock_acquire(&style->lock);
}

void unlockFocus(Edr_Doc *doc, HighlightStyle *style)
{
    Lock_release(&style->lock);
    Edr_Page_readUnlockList(doc);
}

// Visits doc's pages in order until visit(entry) returns true. One lookup
// holds the document and page-list read locks for the whole walk, and each
// entry follows from the one before: a lookup by position walks the list
// from its head, so a loop of them grows with the square of the page count.
template <typename Visit> void forEachPage(Edr_Doc *doc, Visit &&visit)
{
    Edr_PageEntry *first = nullptr;
    if (Edr_Page_findByIndex(&first, doc, 0, 0) != Res_ok || !first)
        return;
    for (Edr_PageEntry *e = first; e; e = Edr_Page_nextEntry(e))
        if (visit(e))
            break;
    Edr_Page_release(first, 0);
}

int postEvent(Edr_Doc *doc, Edr_Node *node, uint32_t action, uint32_t type)
{
    Edr_NodeEvent ev{};
    ev.action = action;
    ev.type = type;
    return Edr_Doc_postNodeEvent(doc, node, &ev);
}

// Makes node the focus (the document read-locked by the caller) and sends
// it the events of a gained focus.
int focusLocked(Edr_Doc *doc, HighlightStyle *style, Edr_Node *node, int32_t force, int32_t kind)
{
    if (!Edr_Node_isFocusable(doc, node))
        return Res_ok;
    lockFocus(doc, style);
    if (!force && style->focusNode == node && !style->focusPart && style->focusKind == kind) {
        unlockFocus(doc, style);
        return Res_ok;
    }
    int err = Select_focusNode(Edr_Doc_getApp(doc), doc, style, node, nullptr, kind);
    unlockFocus(doc, style);
    if (err)
        return err;
    err = postEvent(doc, node, Edr_Action_user, Edr_Event_mouseOver);
    int second = postEvent(doc, node, kActionFocus, Edr_Event_focus);
    return err ? err : second;
}

// What takes the focus for a focusable object: the node itself, or the
// link or form group around a part of it (the text of a link).
Edr_Node *focusTaker(Edr_Doc *doc, Edr_Node *node)
{
    if (Edr_Node_isFocusable(doc, node))
        return node;
    Edr_Node *taker = Edr_Node_findFocusAncestor(doc, node);
    return taker ? taker : node;
}

// The focused node's box, without the margin of its highlight.
void ownBox(const HighlightStyle *style, Rect *r)
{
    *r = Rect{style->focusRect[0] + Highlight_grow, style->focusRect[1] + Highlight_grow,
              style->focusRect[2] - Highlight_grow, style->focusRect[3] - Highlight_grow};
}

struct FirstFocusable {
    Edr_Doc *doc;
    Edr_Node *node;
};

// The nodes of a loaded document hold no counted reference of their tree:
// a live node may stand at count 0, and only a deleted one is refused.
int takeFirst(ObjHeader *object, void *context)
{
    FirstFocusable *f = static_cast<FirstFocusable *>(context);
    if (!object->node || Edr_Node_addRefLive(f->doc, object->node) != Res_ok)
        return 0;
    f->node = object->node;
    return 1;
}

} // namespace

int View_focusedNode(Edr_Doc *doc, Edr_Node **node, ObjHeader **part, int32_t *kind)
{
    *node = nullptr;
    *part = nullptr;
    *kind = 0;
    HighlightStyle *style = styleOf(doc);
    if (!style)
        return Res_missingArgument;
    Edr_Doc_readLock(doc);
    lockFocus(doc, style);
    if (style->focusNode && Edr_Node_addRefLocked(doc, style->focusNode) == Res_ok) {
        *node = style->focusNode;
        *part = style->focusPart;
        *kind = style->focusKind;
    }
    unlockFocus(doc, style);
    Edr_Doc_readUnlock(doc);
    return Res_ok;
}

int View_giveFocus(Edr_Doc *doc, Edr_Node *node, int32_t force, int32_t kind)
{
    HighlightStyle *style = styleOf(doc);
    if (!style || !node)
        return Res_missingArgument;
    Edr_Doc_readLock(doc);
    int err = focusLocked(doc, style, node, force, kind);
    Edr_Doc_readUnlock(doc);
    return err;
}

int View_clearFocus(Edr_Doc *doc)
{
    HighlightStyle *style = styleOf(doc);
    if (!style)
        return Res_missingArgument;
    Edr_Doc_readLock(doc);
    lockFocus(doc, style);
    Edr_Node *old = style->focusNode;
    if (old && Edr_Node_addRefLocked(doc, old) != Res_ok)
        old = nullptr;
    unlockFocus(doc, style);
    if (!old) {
        Edr_Doc_readUnlock(doc);
        return Res_ok;
    }
    int err = postEvent(doc, old, Edr_Action_user, Edr_Event_mouseOut);
    int r = postEvent(doc, old, kActionFocus, Edr_Event_blur);
    err = err ? err : r;
    r = View_sendFocusEvent(doc, nullptr, old, 0);
    err = err ? err : r;
    lockFocus(doc, style);
    r = Select_setFocus(Edr_Doc_getApp(doc), doc, style, nullptr, nullptr, 0, Select_focusMake,
                        nullptr);
    unlockFocus(doc, style);
    // Nothing shown any more counts as nothing focused.
    if (r != Select_notShown)
        err = err ? err : r;
    Edr_Node_dropRefLocked(doc, old);
    Edr_Doc_readUnlock(doc);
    return err;
}

namespace {

// The focus of one document; when the focused node hosts an embedded
// document that has a focus of its own, that one, its rectangle moved by
// where the host node is shown.
int focusInfoAt(Edr_Doc *doc, int32_t *entry, int32_t rect[4], Edr_Doc **nodeDoc, Edr_Node **node,
                ObjHeader **part, int32_t *kind, uint32_t depth)
{
    HighlightStyle *style = styleOf(doc);
    if (!style)
        return Res_missingArgument;
    Edr_Doc *child = nullptr;
    int32_t host[4] = {0, 0, 0, 0};
    Edr_Doc_readLock(doc);
    lockFocus(doc, style);
    if (style->focusNode && Edr_Node_addRefLocked(doc, style->focusNode) == Res_ok) {
        *node = style->focusNode;
        *part = style->focusPart;
        *kind = style->focusKind;
        *entry = style->focusEntry;
        rect[0] = style->reported.rect[0] + Highlight_grow;
        rect[1] = style->reported.rect[1] + Highlight_grow;
        rect[2] = style->reported.rect[2] - Highlight_grow;
        rect[3] = style->reported.rect[3] - Highlight_grow;
        Edr_Doc_addRef(doc);
        *nodeDoc = doc;
        if (Edr_Node_type(*node) == Edr_NodeType_subdoc && depth < Edr_maxDepth)
            if (const Edr_SubdocNode *sub = Edr_Node_subdocPayload(*node))
                Edr_Doc_tryAddRef(sub->child, &child);
    }
    unlockFocus(doc, style);
    if (child)
        // On failure the host rectangle stays 0 and the inner one is taken as it is.
        (void)View_subdocRect(doc, *node, host, nullptr);
    Edr_Doc_readUnlock(doc);
    if (!child)
        return Res_ok;
    int32_t inner[4];
    Edr_Doc *innerDoc = nullptr;
    Edr_Node *innerNode = nullptr;
    ObjHeader *innerPart = nullptr;
    int32_t innerKind = 0, innerEntry = -1;
    int err = focusInfoAt(child, &innerEntry, inner, &innerDoc, &innerNode, &innerPart, &innerKind,
                          depth + 1);
    Edr_Doc_release(child);
    if (err || !innerNode)
        return err;
    // The embedded document's focus replaces its host node's.
    Edr_Node_release(*nodeDoc, *node);
    Edr_Doc_release(*nodeDoc);
    *nodeDoc = innerDoc;
    *node = innerNode;
    *part = innerPart;
    *kind = innerKind;
    *entry = innerEntry;
    for (int i = 0; i < 4; i++)
        rect[i] = int32_t(uint32_t(inner[i]) + uint32_t(host[i & 1]));
    return Res_ok;
}

} // namespace

int View_focusInfo(Edr_Doc *doc, int32_t *entry, int32_t rect[4], Edr_Doc **nodeDoc,
                   Edr_Node **node, ObjHeader **part, int32_t *kind)
{
    *entry = -1;
    for (int i = 0; i < 4; i++)
        rect[i] = 0;
    *nodeDoc = nullptr;
    *node = nullptr;
    *part = nullptr;
    *kind = 0;
    return focusInfoAt(doc, entry, rect, nodeDoc, node, part, kind, 0);
}

int View_highlightRect(Edr_Doc *doc, Edr_Node *node, int32_t rect[4])
{
    for (int i = 0; i < 4; i++)
        rect[i] = 0;
    HighlightStyle *style = styleOf(doc);
    if (!style || !node)
        return Res_missingArgument;
    Edr_Doc_readLock(doc);
    lockFocus(doc, style);
    int err = Select_measureFocus(Edr_Doc_getApp(doc), doc, style, node, rect);
    unlockFocus(doc, style);
    Edr_Doc_readUnlock(doc);
    return err;
}

int View_focusHitTest(Edr_Doc *doc, const Point *point, int32_t rect[4], int32_t *index)
{
    *index = -1;
    for (int i = 0; i < 4; i++)
        rect[i] = 0;
    if (!doc || !point)
        return Res_missingArgument;
    Edr_Node *target = nullptr;
    Edr_Doc_readLock(doc);
    // The last page drawn over the point wins, as its items lie on top.
    forEachPage(doc, [&](Edr_PageEntry *e) {
        ObjHeader *hit = nullptr;
        (void)View_pageItemAtPoint(e, point->x, point->y, nullptr, &hit);
        // The item belongs to the page's display list, which may be rebuilt
        // once the page is let go: its node is taken while the page is held
        // (the node itself lives under the document read lock).
        Edr_Node *hitNode = hit ? hit->node : nullptr;
        if (!hitNode)
            return false;
        Edr_Node *found = Edr_Node_findFocusAncestor(doc, hitNode);
        if (!found && Edr_Node_isFocusable(doc, hitNode))
            found = hitNode;
        if (found)
            target = found;
        return false;
    });
    if (target && Edr_Node_addRefLocked(doc, target) != Res_ok)
        target = nullptr;
    Edr_Doc_readUnlock(doc);
    if (!target)
        return Res_ok;
    int err = View_highlightRect(doc, target, rect);
    if (!err)
        err = Edr_Node_getInfo(doc, target, nullptr, nullptr, index, nullptr);
    Edr_Node_release(doc, target);
    if (err) {
        *index = -1;
        for (int i = 0; i < 4; i++)
            rect[i] = 0;
    }
    return err;
}

int View_setFocusNode(Edr_Doc *doc, Edr_Node *node, int32_t mode, int32_t kind)
{
    HighlightStyle *style = styleOf(doc);
    if (!style)
        return Res_missingArgument;
    Edr_Doc_readLock(doc);
    lockFocus(doc, style);
    Edr_Node *old = style->focusNode;
    // The old node is only compared with; no reference is needed.
    // The focus may go (no node): then nothing was reported.
    int err = Select_focusNode(Edr_Doc_getApp(doc), doc, style, node, nullptr, kind);
    if (!err && !node)
        for (int i = 0; i < 4; i++)
            style->reported.rect[i] = style->focusRect[i];
    unlockFocus(doc, style);
    if (!err && mode == 2 && node && old != node)
        err = View_sendFocusEvent(doc, node, old, mode);
    Edr_Doc_readUnlock(doc);
    return err;
}

int View_sendFocusEvent(Edr_Doc *doc, Edr_Node *node, Edr_Node *old, int32_t mode)
{
    if (node == old)
        return Res_ok;
    Edr_Node *target = node ? node : old;
    return postEvent(doc, target, Edr_Action_notice,
                     mode == 2 ? Edr_Event_hardFocusGain : Edr_Event_hardFocusLoss);
}

namespace {

// A candidate of a focus step: its node and document (references of the
// holder) and how far it lies from the reference in the direction.
struct StepFind {
    Edr_Node *node;
    Edr_Doc *doc;
    uint32_t serial;
    int64_t distance;
};

void dropFind(StepFind *f)
{
    Edr_Node_dropRefOpt(f->doc, f->node);
    if (f->doc)
        Edr_Doc_release(f->doc);
    *f = StepFind{nullptr, nullptr, 0, 0};
}

// How far a candidate rectangle lies from the reference in the direction:
// twice the distance of their centres along it, plus twice the sideways
// offset of the centres, in the frame turned so that the direction points
// right.
int64_t stepDistance(const Rect &reference, const Rect &candidate, uint32_t direction)
{
    Rect r, c;
    Rect_orient(&r, &reference, direction);
    Rect_orient(&c, &candidate, direction);
    const int64_t along = (int64_t(c.x0) + c.x1) - (int64_t(r.x0) + r.x1);
    int64_t side = (int64_t(c.y0) + c.y1) - (int64_t(r.y0) + r.y1);
    return along + (side < 0 ? -side : side);
}

Rect mapRect(const Rect &r, const Matrix &m, bool inverse)
{
    Point corners[4];
    Rect_toQuad(corners, &r);
    for (Point &p : corners)
        if (inverse)
            Matrix_untransformPoint(&p, p.x, p.y, &m);
        else
            Matrix_transformPoint(&p, p.x, p.y, &m);
    Rect out;
    Rect_boundPoints(&out, corners, 4, 1);
    return out;
}

// The documents shown directly on the pages of doc (frames, iframes,
// objects, embedded pages), each once with its matrix into doc's page
// units; lent, not referenced. At most 32 are listed.
struct ShownSubdocs {
    struct {
        Edr_Doc *doc;
        Matrix toDoc;
    } items[32];
    uint32_t count;
};

void listShownSubdocs(Edr_Doc *doc, ShownSubdocs *out)
{
    static constexpr Rect everywhere{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
    out->count = 0;
    forEachPage(doc, [&](Edr_PageEntry *e) {
        const int32_t key = e->key;
        const uint32_t kind = e->kind;
        DispmanArea *areas = nullptr;
        uint32_t count = 0;
        // Without memory for them fewer sub-documents are offered.
        (void)View_collectSubdocAreas(&everywhere, doc, key, kind, &areas, &count);
        for (uint32_t k = 0; k < count && out->count < 32; k++) {
            bool seen = false;
            for (uint32_t j = 0; j < out->count && !seen; j++)
                seen = out->items[j].doc == areas[k].document;
            ViewSubdocFind f;
            if (!seen && View_findSubdocAt(doc, key, kind, nullptr, areas[k].document, &f)) {
                out->items[out->count].doc = areas[k].document;
                out->items[out->count].toDoc = f.matrix;
                out->count++;
            }
        }
        Mem_free(areas);
        return out->count >= 32;
    });
}

// The next focusable object of a step from (from, fromDoc, serial) in
// direction, reference rect in doc's page units, among the objects of doc
// and of the documents shown in doc's pages, as deep as they nest: the
// nearest of what each document's own search offers. The caller holds
// doc's read lock.
int nextAcrossFrames(Edr_Doc *doc, uint32_t direction, Edr_Node *from, Edr_Doc *fromDoc,
                     uint32_t serial, const Rect &rect, uint32_t depth, StepFind *best)
{
    *best = StepFind{nullptr, nullptr, 0, 0};
    StepFind own{fromDoc == doc ? from : nullptr, fromDoc == doc ? doc : nullptr,
                 fromDoc == doc ? serial : 0, 0};
    int err = View_findInDirection(doc, direction, &own.node, &own.doc, &own.serial, &rect, nullptr,
                                   nullptr);
    if (err)
        return err;
    if (own.node) {
        int32_t shown[4];
        if (View_focusScreenRect(doc, own.doc, own.node, shown) == Res_ok) {
            own.distance =
                stepDistance(rect, Rect{shown[0], shown[1], shown[2], shown[3]}, direction);
            *best = own;
        } else {
            dropFind(&own);
        }
    }
    if (depth + 1 >= Edr_maxDepth)
        return Res_ok;
    ShownSubdocs subs;
    listShownSubdocs(doc, &subs);
    for (uint32_t i = 0; i < subs.count && !err; i++) {
        Edr_Doc *sub = subs.items[i].doc;
        StepFind inner;
        Edr_Doc_readLock(sub);
        err = nextAcrossFrames(sub, direction, from, fromDoc, serial,
                               mapRect(rect, subs.items[i].toDoc, true), depth + 1, &inner);
        Edr_Doc_readUnlock(sub);
        if (err || !inner.node)
            continue;
        int32_t shown[4];
        if (View_focusScreenRect(doc, inner.doc, inner.node, shown) != Res_ok) {
            dropFind(&inner);
            continue;
        }
        inner.distance =
            stepDistance(rect, Rect{shown[0], shown[1], shown[2], shown[3]}, direction);
        // Ties go to the document met first.
        if (!best->node || inner.distance < best->distance) {
            dropFind(best);
            *best = inner;
        } else {
            dropFind(&inner);
        }
    }
    if (err)
        dropFind(best);
    return err;
}

struct HostFind {
    const Edr_Doc *child;
    Edr_Node *host;
};

bool findHost(HostFind *f, ObjHeader *o, int depth)
{
    if (Obj_itemKind(o) == Obj_itemContainer && depth < 64)
        for (ObjHeader *c = Obj_children(o); c; c = Obj_next(c))
            if (findHost(f, c, depth + 1))
                return true;
    Edr_Node *n = o->node;
    if (!n || Edr_Node_type(n) != Edr_NodeType_subdoc)
        return false;
    const Edr_SubdocNode *payload = Edr_Node_subdocPayload(n);
    if (!payload || payload->child != f->child)
        return false;
    f->host = n;
    return true;
}

// The node of doc whose item shows child on one of doc's pages, or null.
Edr_Node *hostNodeOf(Edr_Doc *doc, const Edr_Doc *child)
{
    HostFind f{child, nullptr};
    forEachPage(doc, [&](Edr_PageEntry *e) {
        uint32_t stop = 0;
        // A walk cut short for want of memory finds no host.
        (void)Select_walkEntry(
            e,
            [](ObjHeader *item, void *argument, PageView *, uint32_t *stopWalk) {
                if (findHost(static_cast<HostFind *>(argument), item, 0))
                    *stopWalk |= 1;
                return 0;
            },
            &f, &stop);
        return f.host != nullptr;
    });
    return f.host;
}

// Clears the focus inside the frame whose host node has doc's focus (and
// inside the frames within it), before the focus moves elsewhere: a
// document shown in a frame keeps no focus of its own once its host lost
// it. The caller holds doc's read lock.
void leaveFrames(Edr_Doc *doc, HighlightStyle *style, uint32_t depth)
{
    Edr_Doc *child = nullptr;
    lockFocus(doc, style);
    Edr_Node *n = style->focusNode;
    if (n && Edr_Node_type(n) == Edr_NodeType_subdoc && depth < Edr_maxDepth)
        if (const Edr_SubdocNode *sub = Edr_Node_subdocPayload(n))
            Edr_Doc_tryAddRef(sub->child, &child);
    unlockFocus(doc, style);
    if (!child)
        return;
    if (HighlightStyle *inner = styleOf(child)) {
        Edr_Doc_readLock(child);
        leaveFrames(child, inner, depth + 1);
        Edr_Doc_readUnlock(child);
        // A focus that cannot be cleared is left to its document.
        (void)View_clearFocus(child);
    }
    Edr_Doc_release(child);
}

// Gives node of inner (a document shown, as deep as documents nest, in a
// page of doc) the focus: inner focuses node, and each document on the
// way focuses the host node that shows the next, so that the focus
// queries descend from doc to node. The caller holds doc's read lock.
int focusThroughFrames(Edr_Doc *doc, HighlightStyle *style, Edr_Doc *inner, Edr_Node *node,
                       uint32_t depth)
{
    if (inner == doc)
        return focusLocked(doc, style, focusTaker(doc, node), 1, 0);
    if (depth >= Edr_maxDepth)
        return Select_notShown;
    ShownSubdocs subs;
    listShownSubdocs(doc, &subs);
    for (uint32_t k = 0; k < subs.count; k++) {
        Edr_Doc *sub = subs.items[k].doc;
        ViewSubdocFind f;
        bool holds = sub == inner;
        if (!holds)
            forEachPage(sub, [&](Edr_PageEntry *e) {
                holds = View_findSubdocAt(sub, e->key, e->kind, nullptr, inner, &f) != 0;
                return holds;
            });
        HighlightStyle *subStyle = holds ? styleOf(sub) : nullptr;
        Edr_Node *host = subStyle ? hostNodeOf(doc, sub) : nullptr;
        if (!host)
            continue;
        Edr_Doc_readLock(sub);
        int err = focusThroughFrames(sub, subStyle, inner, node, depth + 1);
        Edr_Doc_readUnlock(sub);
        if (!err) {
            // The host takes the focus as the frame that holds it, whether
            // or not it could take it for itself.
            lockFocus(doc, style);
            err = Select_focusNode(Edr_Doc_getApp(doc), doc, style, host, nullptr, 0);
            unlockFocus(doc, style);
        }
        return err;
    }
    return Select_notShown;
}

// The first focusable object of doc's view, else of the first document
// shown in its frames that has one (as deep as documents nest): *node and
// *nodeDoc with references of the caller's, null when there is none. The
// caller holds doc's read lock.
void firstAcrossFrames(Edr_Doc *doc, uint32_t depth, Edr_Node **node, Edr_Doc **nodeDoc)
{
    static constexpr int32_t everywhere[4] = {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
    FirstFocusable f{doc, nullptr};
    // The visitor never fails; the find is in f.
    (void)Edr_Doc_walkFocusables(doc, takeFirst, everywhere, &f);
    if (f.node) {
        *node = f.node;
        *nodeDoc = doc;
        Edr_Doc_addRef(doc);
        return;
    }
    if (depth + 1 >= Edr_maxDepth)
        return;
    ShownSubdocs subs;
    listShownSubdocs(doc, &subs);
    for (uint32_t i = 0; i < subs.count && !*node; i++) {
        Edr_Doc_readLock(subs.items[i].doc);
        firstAcrossFrames(subs.items[i].doc, depth + 1, node, nodeDoc);
        Edr_Doc_readUnlock(subs.items[i].doc);
    }
}

} // namespace

int View_nextFocusable(Edr_Doc *doc, uint32_t direction, int first, Edr_Node **node,
                       Edr_Doc **nodeDoc, uint32_t *serial, const Rect *rect)
{
    if (!first) {
        StepFind f;
        int err = nextAcrossFrames(doc, direction, *node, *nodeDoc, *serial, *rect, 0, &f);
        *node = f.node;
        *nodeDoc = f.doc;
        *serial = f.serial;
        return err;
    }
    // Nothing focused: the first focusable object of the view.
    *node = nullptr;
    *nodeDoc = nullptr;
    *serial = 0;
    firstAcrossFrames(doc, 0, node, nodeDoc);
    return Res_ok;
}

int View_focusScreenRect(Edr_Doc *doc, Edr_Doc *nodeDoc, Edr_Node *node, int32_t rect[4])
{
    for (int i = 0; i < 4; i++)
        rect[i] = 0;
    if (!nodeDoc)
        nodeDoc = doc;
    HighlightStyle *style = styleOf(nodeDoc);
    if (!styleOf(doc) || !style || !node)
        return Res_missingArgument;
    // The caller holds the read lock of doc, not of a document inside it.
    const bool inner = nodeDoc != doc;
    if (inner)
        Edr_Doc_readLock(nodeDoc);
    int32_t box[4];
    lockFocus(nodeDoc, style);
    int err = Select_measureFocus(Edr_Doc_getApp(nodeDoc), nodeDoc, style, node, box);
    unlockFocus(nodeDoc, style);
    const bool link = Edr_Node_hasUrl(node) != 0;
    if (inner)
        Edr_Doc_readUnlock(nodeDoc);
    if (err)
        return err;
    Rect r{box[0], box[1], box[2], box[3]};
    if (link)
        r = Rect{r.x0 + Highlight_grow, r.y0 + Highlight_grow, r.x1 - Highlight_grow,
                 r.y1 - Highlight_grow};
    if (inner) {
        // Through the frames, iframes and objects that show the document
        // on a page of doc, into that page's units.
        bool placed = false;
        forEachPage(doc, [&](Edr_PageEntry *e) {
            ViewSubdocFind found;
            if (!View_findSubdocAt(doc, e->key, e->kind, nullptr, nodeDoc, &found))
                return false;
            Point corners[4];
            Rect_toQuad(corners, &r);
            Matrix_transformQuad(corners, corners, &found.matrix);
            Rect_boundPoints(&r, corners, 4, 1);
            placed = true;
            return true;
        });
        if (!placed)
            return Select_notShown;
    }
    rect[0] = r.x0;
    rect[1] = r.y0;
    rect[2] = r.x1;
    rect[3] = r.y1;
    return Res_ok;
}

int View_stepFocus(Edr_Doc *doc, uint32_t direction, View_FocusStepFn callback, void *argument)
{
    HighlightStyle *style = styleOf(doc);
    if (!style)
        return Res_missingArgument;
    // The object the search starts from, with references of its own: the
    // focus of a document shown in a frame when the focus lies there.
    Edr_Node *from = nullptr;
    Edr_Doc *fromDoc = nullptr;
    uint32_t serial = 0;
    Rect rect{};
    {
        int32_t entry = -1, shown[4], kind = 0;
        ObjHeader *part = nullptr;
        if (View_focusInfo(doc, &entry, shown, &fromDoc, &from, &part, &kind) != Res_ok || !from ||
            fromDoc == doc) {
            Edr_Node_dropRefOpt(fromDoc, from);
            if (fromDoc)
                Edr_Doc_release(fromDoc);
            from = nullptr;
            fromDoc = nullptr;
        }
    }
    Edr_Doc_readLock(doc);
    if (from) {
        // Its place in the view, in the units its candidates are met in.
        int32_t shown[4];
        if (View_focusScreenRect(doc, fromDoc, from, shown) == Res_ok) {
            rect = Rect{shown[0], shown[1], shown[2], shown[3]};
            if (!Edr_Node_hasUrl(from))
                rect = Rect{rect.x0 + Highlight_grow, rect.y0 + Highlight_grow,
                            rect.x1 - Highlight_grow, rect.y1 - Highlight_grow};
        }
    }
    lockFocus(doc, style);
    if (!from && style->focusNode && Edr_Node_addRefLocked(doc, style->focusNode) == Res_ok) {
        from = style->focusNode;
        fromDoc = doc;
        Edr_Doc_addRef(doc);
        ownBox(style, &rect);
    }
    unlockFocus(doc, style);
    int result = Res_ok;
    Edr_Node *candidate = nullptr;
    Edr_Doc *candidateDoc = nullptr;
    bool first = !from;
    // Every skipped candidate lies further on in the direction, so the walk
    // ends; the count only guards against a search that goes round.
    for (uint32_t steps = 0; steps < 0x10000; steps++) {
        candidate = from;
        candidateDoc = fromDoc;
        uint32_t found = serial;
        result = View_nextFocusable(doc, direction, first ? 1 : 0, &candidate, &candidateDoc,
                                    &found, &rect);
        first = false;
        if (result || !candidate)
            break;
        // The candidate's rectangle on the screen of the view.
        int32_t shown[4];
        int err = View_focusScreenRect(doc, candidateDoc, candidate, shown);
        Rect cr{shown[0], shown[1], shown[2], shown[3]};
        // The search goes on from the candidate's own box: a highlight
        // that keeps its margin gives it up here.
        if (!err && !Edr_Node_hasUrl(candidate))
            cr = Rect{cr.x0 + Highlight_grow, cr.y0 + Highlight_grow, cr.x1 - Highlight_grow,
                      cr.y1 - Highlight_grow};
        int answer = err ? int(ViewStep_skip) : ViewStep_accept;
        if (!err && callback)
            answer = callback(candidateDoc, candidate, shown, direction, argument);
        // The step goes on from the candidate: its references replace the
        // ones of the object it came from.
        Edr_Node_dropRefOpt(fromDoc, from);
        if (fromDoc)
            Edr_Doc_release(fromDoc);
        from = candidate;
        fromDoc = candidateDoc;
        serial = found;
        if (!err)
            rect = cr;
        if (answer == ViewStep_accept) {
            leaveFrames(doc, style, 0);
            result = candidateDoc == doc
                         ? focusLocked(doc, style, focusTaker(doc, candidate), 1, 0)
                         : focusThroughFrames(doc, style, candidateDoc, candidate, 0);
            break;
        }
        if (answer != ViewStep_skip) {
            result = answer;
            break;
        }
        // A skipped object: the search goes on from it in reading order.
        direction = (direction & ~0xFFu) | ViewStep_readingOrder;
    }
    Edr_Node_dropRefOpt(fromDoc, from);
    if (fromDoc)
        Edr_Doc_release(fromDoc);
    Edr_Doc_readUnlock(doc);
    return result;
}

int View_activateFocus(Edr_Doc *doc, Edr_Node **target, int32_t *what)
{
    *target = nullptr;
    *what = ViewActivate_none;
    HighlightStyle *style = styleOf(doc);
    if (!style)
        return Res_missingArgument;
    Edr_Doc_readLock(doc);
    lockFocus(doc, style);
    Edr_Node *node = style->focusNode;
    Edr_Node *chosen = nullptr;
    int32_t kind = ViewActivate_none;
    if (node && Edr_Node_hasUrl(node)) {
        chosen = node;
        kind = ViewActivate_link;
    } else if (node && Edr_Node_isFormGroup(node)) {
        chosen = Edr_Node_findFocusAncestor(doc, node);
        kind = chosen ? int32_t(ViewActivate_form) : int32_t(ViewActivate_none);
    }
    if (chosen && Edr_Node_addRefLocked(doc, chosen) == Res_ok) {
        *target = chosen;
        *what = kind;
    }
    unlockFocus(doc, style);
    Edr_Doc_readUnlock(doc);
    return Res_ok;
}

Edr_Node *View_textFieldOf(Edr_Doc *doc, Edr_Node *node)
{
    if (!doc || !node)
        return nullptr;
    Edr_Doc_readLock(doc);
    Edr_Node *n = node;
    while (n && !Form_isTextControl(n))
        n = n->parentNode;
    Edr_Doc_readUnlock(doc);
    return n;
}

namespace {

// The check box or radio button that node is or lies inside (lent, null
// when none), under the caller's read lock.
FormWidget *tickableOf(Edr_Node *node)
{
    for (Edr_Node *n = node; n; n = n->parentNode) {
        if (Edr_Node_type(n) != Edr_NodeType_group ||
            Edr_Node_subtype(n) != Edr_Subtype_formControl)
            continue;
        auto *w = static_cast<FormWidget *>(Edr_Node_group(n)->subtypeValue);
        if (w && (w->kind == FormKind_checkbox || w->kind == FormKind_radio))
            return w;
    }
    return nullptr;
}

} // namespace

int View_actOnControl(Edr_Doc *doc, Edr_Node *node, int *acted)
{
    *acted = 0;
    if (!doc || !node)
        return Res_ok;
    if (Edr_Node *field = View_textFieldOf(doc, node)) {
        *acted = 1;
        return Form_textAskValue(doc, field);
    }
    Edr_Doc_readLock(doc);
    FormWidget *w = tickableOf(node);
    const bool enabled = w && (w->flags & FormWidget_enabled);
    Edr_Doc_readUnlock(doc);
    if (!w)
        return Res_ok;
    *acted = 1;
    // A disabled control takes the focus but keeps its state.
    if (!enabled)
        return Res_ok;
    int on = 0;
    (void)Form_ctlIsChecked(w, &on);
    // A check box is ticked and cleared in turn; a radio button is turned
    // on, and the others of its name in its form go off.
    if (w->kind == FormKind_radio) {
        if (on)
            return Res_ok;
        int err = Form_ctlSetChecked(w, 1);
        return err ? err : Form_radioRule(doc, w->node);
    }
    return Form_ctlSetChecked(w, on ? 0 : 1);
}

int View_selectFocus(Edr_Doc *doc, int32_t *what)
{
    if (what)
        *what = ViewActivate_none;
    Edr_Node *target = nullptr;
    int32_t kind = ViewActivate_none;
    int err = View_activateFocus(doc, &target, &kind);
    if (err || !target)
        return err;
    if (what)
        *what = kind;
    // A text field opens its editor and a check box or radio button is
    // ticked, as a click on it does; any other control (a button) and a
    // link are posted a click.
    int acted = 0;
    if (kind == ViewActivate_form)
        err = View_actOnControl(doc, target, &acted);
    if (!acted) {
        Edr_NodeEvent ev{};
        ev.action = Edr_Action_user;
        ev.type = Edr_Event_click;
        err = Edr_Doc_postNodeEvent(doc, target, &ev);
    }
    Edr_Node_release(doc, target);
    return err;
}

int View_notifyPointer(Edr_Doc *doc, const ViewPointerEvent *event)
{
    if (!doc || !event)
        return Res_missingArgument;
    int32_t codes[2] = {0, 0};
    bool point = false;
    switch (event->code) {
    case ViewPointer_over:
        codes[0] = ViewNotice_enter;
        codes[1] = ViewNotice_entered;
        break;
    case ViewPointer_move: codes[0] = ViewNotice_move; break;
    case ViewPointer_press:
        codes[0] = ViewNotice_press;
        point = true;
        break;
    case ViewPointer_release:
        codes[0] = ViewNotice_release;
        point = true;
        break;
    default: return Res_ok;
    }
    EngineContext *app = Edr_Doc_getApp(doc);
    EventProc *processor = app ? app->eventProc : nullptr;
    if (!processor)
        return Res_missingArgument;
    for (int32_t code : codes) {
        if (!code)
            break;
        EventProcKind2Msg m{};
        m.type = code;
        m.subject = doc;
        if (point) {
            m.detail[0] = reinterpret_cast<void *>(intptr_t(event->x));
            m.detail[1] = reinterpret_cast<void *>(intptr_t(event->y));
        } else {
            m.object = event->object;
        }
        int err = EventProc_postKind2(processor, &m);
        if (err)
            return err;
    }
    return Res_ok;
}

// ------------------------------------------------------ items at a point

namespace {

bool holds(const Rect &r, int32_t x, int32_t y)
{
    return x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1;
}

int64_t floorDiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

bool drawnShape(const ObjHeader *o)
{
    return o->cls == &PathItem_class || o->cls == &DrawListItem_class;
}

// Whether the drawn shape o covers the point (x, y) of its list's units:
// o is drawn at the probe's scale into a one-pixel bitmap placed so that
// the point falls in that pixel, the bitmap's probe asking every draw item
// instead of drawing it. An item that draws nothing there through draw
// items, or that cannot be asked (no memory, a point beyond the pixel
// range), keeps the answer of its box.
bool shapeCovers(const ViewItemProbe *probe, ObjHeader *o, int32_t x, int32_t y)
{
    const ObjItemOps *ops = Obj_itemOps(o);
    if (!ops || !ops->draw || probe->scale <= 0)
        return true;
    Matrix m = probe->matrix;
    m.tx = 0;
    m.ty = 0;
    // The point in pixels, as the drawing maps it: units through the
    // matrix, then x scale / 65536.
    const int64_t ux = (int64_t(m.a) * x + int64_t(m.c) * y) >> 16;
    const int64_t uy = (int64_t(m.b) * x + int64_t(m.d) * y) >> 16;
    const int64_t fx = floorDiv(ux * probe->scale, 65536), fy = floorDiv(uy * probe->scale, 65536);
    if (fx <= INT32_MIN || fx > INT32_MAX || fy <= INT32_MIN || fy > INT32_MAX)
        return true;
    uint16_t pixel = 0;
    Bitmap *b = nullptr;
    if (Bitmap_create(probe->context, &b, 1, 1, Pixel_format565, probe->scale, &pixel, 0) != Res_ok)
        return true;
    DrawProbe asked{0, 0, 0, 0};
    b->probe = &asked;
    const DrawTarget t{b, nullptr, int32_t(-fx), int32_t(-fy)};
    Rect area;
    View_itemClip(&t, &m, &area);
    DrawFlags flags{};
    DrawFlags_clear(probe->context, &flags);
    flags.flags = DrawFlags_noPoll | DrawFlags_still | DrawFlags_noHighlights;
    // A failed draw asks what it reached; the answer stands on that.
    (void)ops->draw(probe->context, o, &area, &m, &t, &flags, 0);
    b->probe = nullptr;
    Bitmap_destroy(b);
    return asked.asked == 0 || asked.covered != 0;
}

void itemAt(ObjHeader *first, int64_t dx, int64_t dy, int32_t x, int32_t y,
            const ViewItemProbe *probe, ObjHeader **out, int depth);

// The item itself when it holds the point, then what a container holds
// there.
void itemOne(ObjHeader *o, int64_t dx, int64_t dy, int32_t x, int32_t y, const ViewItemProbe *probe,
             ObjHeader **out, int depth)
{
    if (o->flags & Obj_hidden)
        return;
    const int64_t px = int64_t(x) - dx, py = int64_t(y) - dy;
    if (px < INT32_MIN || px > INT32_MAX || py < INT32_MIN || py > INT32_MAX)
        return;
    if (!holds(Obj_shownBox(o), int32_t(px), int32_t(py)))
        return;
    if (probe && drawnShape(o) && !shapeCovers(probe, o, int32_t(px), int32_t(py)))
        return;
    *out = o;
    if (Obj_itemKind(o) == Obj_itemContainer && depth < 64)
        itemAt(Obj_children(o), dx, dy, x, y, probe, out, depth + 1);
}

void itemAt(ObjHeader *first, int64_t dx, int64_t dy, int32_t x, int32_t y,
            const ViewItemProbe *probe, ObjHeader **out, int depth)
{
    for (ObjHeader *o = first; o; o = Obj_next(o))
        itemOne(o, dx, dy, x, y, probe, out, depth);
}

} // namespace

int View_itemAtPoint(ObjHeader *first, int32_t dx, int32_t dy, int32_t x, int32_t y,
                     const ViewItemProbe *probe, ObjHeader **out)
{
    *out = nullptr;
    itemAt(first, dx, dy, x, y, probe, out, 0);
    return Res_ok;
}

int View_pageItemAtPoint(Edr_PageEntry *entry, int32_t x, int32_t y, const ViewItemProbe *probe,
                         ObjHeader **out)
{
    *out = nullptr;
    if (!entry)
        return Res_ok;
    if (entry->views) {
        uint32_t stop = 0;
        struct At {
            int32_t x, y;
            const ViewItemProbe *probe;
            ObjHeader *found;
        } at{x, y, probe, nullptr};
        // A walk cut short for want of memory finds nothing: no item under the point.
        (void)Select_walkView(
            entry->views,
            [](ObjHeader *item, void *argument, PageView *view, uint32_t *) {
                At *a = static_cast<At *>(argument);
                ObjHeader *hit = nullptr;
                itemOne(item, view ? view->origin[0] : 0, view ? view->origin[1] : 0, a->x, a->y,
                        a->probe, &hit, 0);
                if (hit)
                    a->found = hit;
                return 0;
            },
            &at, &stop);
        *out = at.found;
        return Res_ok;
    }
    for (Edr_PageRec *r = entry->rec; r; r = r->nextRec)
        if (r->buildState == Edr_PageBuild_ready) {
            ObjHeader *hit = nullptr;
            itemAt(r->objects, 0, 0, x, y, probe, &hit, 0);
            if (hit)
                *out = hit;
        }
    return Res_ok;
}

// ------------------------------------------------ the nearest focusable

namespace {

struct Nearest {
    Edr_Doc *doc;
    FocusScoreRecord *record;
    Edr_Node *best;
    int64_t primary, secondary;
    bool any;
};

void scoreItems(Nearest *n, ObjHeader *first, int depth)
{
    for (ObjHeader *o = first; o; o = Obj_next(o)) {
        if (o->flags & Obj_hidden)
            continue;
        if (Obj_itemKind(o) == Obj_itemContainer && depth < 64)
            scoreItems(n, Obj_children(o), depth + 1);
        if (!o->node || !Edr_Node_isFocusTarget(n->doc, o->node))
            continue;
        const Rect box = Obj_shownBox(o);
        int64_t p = 0, s = 0;
        if (!View_scoreCandidate(n->record, &box, &p, &s))
            continue;
        // Ties keep the first in document order.
        if (!n->any || p < n->primary || (p == n->primary && s < n->secondary)) {
            n->best = o->node;
            n->primary = p;
            n->secondary = s;
            n->any = true;
        }
    }
}

} // namespace

int View_visitCandidates(Edr_PageEntry *entry, void *argument, int32_t x, int32_t y)
{
    Nearest *n = static_cast<Nearest *>(argument);
    n->record->offset[0] = x;
    n->record->offset[1] = y;
    for (Edr_PageRec *r = entry->rec; r; r = r->nextRec)
        if (r->buildState == Edr_PageBuild_ready)
            scoreItems(n, r->objects, 0);
    return 0;
}

int View_nearestFocusable(Edr_Doc *doc, Edr_PageEntry *entry, FocusScoreRecord *record,
                          Edr_Node **out)
{
    *out = nullptr;
    if (!doc || !entry || !record)
        return Res_missingArgument;
    Nearest n{doc, record, nullptr, 0, 0, false};
    const int32_t offset[2] = {record->offset[0], record->offset[1]};
    View_visitPageTree(entry, View_visitCandidates, &n, offset[0], offset[1]);
    record->offset[0] = offset[0];
    record->offset[1] = offset[1];
    if (n.best && Edr_Node_addRefLocked(doc, n.best) == Res_ok)
        *out = n.best;
    return Res_ok;
}
