// Reading the eDR tree: the iterative walk, the locked getters that hand
// out new references, the predicates and the unlocked accessors for code
// that already holds the tree lock; and the document locks themselves.
#include <cstring>

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/style/propids.h"
#include "core/style/stylerule.h"
#include "core/text/ustr.h"
#include "document/edr/doc.h"
#include "document/edr/edr_internal.h"
#include "document/edr/node.h"
#include "document/manager/manager.h"
#include "document/edr/webops.h"

using edr::count;
using edr::group;
using edr::isGroup;

// ------------------------------------------------------------------ locks

void Edr_Doc_readLock(Edr_Doc *doc)
{
    // The tree lock is a reader-writer lock in the document, so any number of the locked getters
    // below can run at once while a writer holding it waits; every read-lock must be paired with
    // Edr_Doc_readUnlock on the same document.
    RwLock_readLock(&doc->treeLock);
}

void Edr_Doc_readUnlock(Edr_Doc *doc)
{
    RwLock_readUnlock(&doc->treeLock);
}

// Passes 1 as the second argument of RwLock_writeLock and returns that call's result unchanged, so
// callers must check it before touching the tree.
int Edr_Doc_writeLock(Edr_Doc *doc)
{
    return RwLock_writeLock(&doc->treeLock, 1);
}

void Edr_Doc_writeLockWait(Edr_Doc *doc)
{
    RwLock_writeLockWait(&doc->treeLock);
}

void Edr_Doc_writeUnlock(Edr_Doc *doc)
{
    RwLock_writeUnlock(&doc->treeLock);
}

// The page list has its own reader-writer lock, separate from the tree lock, reached through
// doc->pageList; these five functions dereference pageList without checking it.
void Edr_Page_readLockList(Edr_Doc *doc)
{
    RwLock_readLock(&doc->pageList->lock);
}

void Edr_Page_readUnlockList(Edr_Doc *doc)
{
    RwLock_readUnlock(&doc->pageList->lock);
}

int Edr_Page_writeLockList(Edr_Doc *doc)
{
    return RwLock_writeLock(&doc->pageList->lock, 1);
}

// Same as Edr_Page_writeLockList except that it passes 0 rather than 1 as the second argument; the
// caller must look at the result before assuming the lock is held.
int Edr_Page_tryWriteLockList(Edr_Doc *doc)
{
    return RwLock_writeLock(&doc->pageList->lock, 0);
}

void Edr_Page_writeUnlockList(Edr_Doc *doc)
{
    RwLock_writeUnlock(&doc->pageList->lock);
}

void Edr_View_getRect(DispView *view, int32_t out[4])
{
    // The copy is taken under the view's own lock so that a reader never sees the four values half
    // written by Edr_View_resetRect.
    Lock_acquire(&view->lock);
    memcpy(out, view->rect, sizeof(view->rect));
    Lock_release(&view->lock);
}

void Edr_View_resetRect(DispView *view)
{
    Lock_acquire(&view->lock);
    // The first two slots take the current page's width and height and the last two are zeroed;
    // with no current page all four become 0.
    view->rect[0] = view->currentPage ? view->currentPage->width : 0;
    view->rect[1] = view->currentPage ? view->currentPage->height : 0;
    view->rect[2] = 0;
    view->rect[3] = 0;
    Lock_release(&view->lock);
}

// ------------------------------------------------------------------ walks

namespace {

// Skips non-group nodes along a sibling chain; gives null when no group follows, which the walk
// reads as no child or no next sibling.
Edr_Node *firstGroupFrom(Edr_Node *n)
{
    while (n && !isGroup(n))
        n = n->next;
    return n;
}

int visitPre(Edr_Doc *doc, Edr_PreVisitFn pre, Edr_Node *n, int holdRefs, void *context, int *stop,
             int *skip)
{
    *skip = 0;
    if (!pre)
        return 0;
    // The reference is taken only for the length of the callback and dropped as soon as it
    // returns, so the node's count is the same before and after a visit.
    if (holdRefs)
        // A count at its maximum stays there and the node is never freed, so the reference holds
        // either way.
        (void)Edr_Node_addRefLocked(doc, n);
    int err = pre(n, stop, skip, context);
    if (holdRefs)
        Edr_Node_dropRefLocked(doc, n);
    return err;
}

// Same shape as visitPre, but there is no skip flag, since by the time the post callback runs the
// node's children have already been visited.
int visitPost(Edr_Doc *doc, Edr_PostVisitFn post, Edr_Node *n, int holdRefs, void *context,
              int *stop)
{
    if (!post)
        return 0;
    if (holdRefs)
        // A count at its maximum stays there and the node is never freed, so the reference holds
        // either way.
        (void)Edr_Node_addRefLocked(doc, n);
    int err = post(n, stop, context);
    if (holdRefs)
        Edr_Node_dropRefLocked(doc, n);
    return err;
}

} // namespace

// Iterative pre- and post-order walk of the subtree at start, with no recursion, so deep trees
// cost no stack. Trace for a group G with text children A and B: pre G, pre A, post A, pre B, post
// B, post G, then stop because G is start. The start node's own siblings are never visited. doc is
// only used when holdRefs is set.
int Edr_Node_walkCore(Edr_Doc *doc, Edr_PreVisitFn pre, Edr_PostVisitFn post, int groupsOnly,
                      int holdRefs, void *context, int *stop, Edr_Node *start)
{
    int localStop = 0;
    // A null stop lets callers ignore early termination; a local flag stands in so the callbacks
    // can still write to it.
    if (!stop)
        stop = &localStop;
    *stop = 0;
    if (!start)
        return 0;
    Edr_Node *n = start;
    for (;;) {
        int skip = 0;
        int err = visitPre(doc, pre, n, holdRefs, context, stop, &skip);
        if (err)
            return err;
        if (*stop)
            return 0;
        // A set skip flag prunes only this node's children: its post callback still runs in the
        // climb below.
        if (!skip && isGroup(n)) {
            Edr_Node *child = group(n)->firstChild;
            // With groupsOnly the children's text and other non-group nodes are passed over,
            // though groups beneath a skipped non-group node are never reached either, as only
            // groups are descended into.
            if (groupsOnly)
                child = firstGroupFrom(child);
            if (child) {
                n = child;
                continue;
            }
        }
        // Climb until a next sibling is found or the walk is back at start.
        for (;;) {
            err = visitPost(doc, post, n, holdRefs, context, stop);
            if (err)
                return err;
            // Checking n == start after its post callback keeps the walk inside start's subtree
            // even when start has siblings.
            if (*stop || n == start)
                return 0;
            Edr_Node *next = groupsOnly ? firstGroupFrom(n->next) : n->next;
            if (next) {
                n = next;
                break;
            }
            // Moving to the parent re-enters this loop, so the parent's post callback runs after
            // all of its children, then its own next sibling is tried.
            n = n->parentNode;
            if (!n)
                return 0;
        }
    }
}

// Unlocked walk with no references taken: the caller must already hold the tree lock. A groupsOnly
// walk refuses a non-group start, so callbacks in such walks only ever see groups.
int Edr_Node_walk(Edr_PreVisitFn pre, Edr_PostVisitFn post, void *context, int groupsOnly,
                  Edr_Node *start)
{
    if (!start || (groupsOnly && !isGroup(start)))
        return 0;
    return Edr_Node_walkCore(nullptr, pre, post, groupsOnly, 0, context, nullptr, start);
}

// Holds the read lock for the whole walk and a reference on each node during its callbacks; the
// callbacks therefore run while the read lock is held.
int Edr_Doc_walkLocked(Edr_Doc *doc, Edr_PreVisitFn pre, Edr_PostVisitFn post, void *context,
                       int groupsOnly, Edr_Node *start)
{
    if (!start || (groupsOnly && !isGroup(start)))
        return 0;
    Edr_Doc_readLock(doc);
    int err = Edr_Node_walkCore(doc, pre, post, groupsOnly, 1, context, nullptr, start);
    Edr_Doc_readUnlock(doc);
    return err;
}

// --------------------------------------------------------- locked getters

int Edr_Node_getWith(Edr_Doc *doc, Edr_Node *node, Edr_Node **out, Edr_NodeGetterFn getter)
{
    *out = nullptr;
    // A null document or node is not an error: out stays null and Res_ok is returned.
    if (!doc || !node)
        return Res_ok;
    Edr_Doc_readLock(doc);
    // A node that fails the liveness check is reported with that error and the getter is never
    // called on it.
    int err = Edr_Node_checkLive(doc, node);
    if (!err) {
        Edr_Node *found = getter(node);
        // The found node is handed out only if a reference on it was taken; the caller owns that
        // reference. When taking it fails, out stays null but the result is still the liveness
        // result, usually Res_ok.
        if (found && Edr_Node_addRefLocked(doc, found) == 0)
            *out = found;
    }
    Edr_Doc_readUnlock(doc);
    return err;
}

namespace {

Edr_Node *firstEnabled(Edr_Node *n)
{
    while (n && !Edr_Node_isEnabled(n))
        n = n->next;
    return n;
}

Edr_Node *getFirstChild(Edr_Node *n)
{
    // Children that are not enabled are skipped; getFirstChildAny is the variant that returns the
    // first child as it stands.
    return isGroup(n) ? firstEnabled(group(n)->firstChild) : nullptr;
}

Edr_Node *getLastChild(Edr_Node *n)
{
    if (!isGroup(n))
        return nullptr;
    Edr_Node *last = group(n)->lastChild;
    // Fast path when the last child is enabled; otherwise the whole child list is scanned, keeping
    // the last enabled one seen.
    if (last && Edr_Node_isEnabled(last))
        return last;
    Edr_Node *found = nullptr;
    for (Edr_Node *c = group(n)->firstChild; c; c = c->next)
        if (Edr_Node_isEnabled(c))
            found = c;
    return found;
}

Edr_Node *getNextSibling(Edr_Node *n)
{
    // A node without a parent reports no next sibling, even when its next field is set.
    return n->parentNode ? firstEnabled(n->next) : nullptr;
}

Edr_Node *getPrevSibling(Edr_Node *n)
{
    if (!n->parentNode)
        return nullptr;
    Edr_Node *found = nullptr;
    // The list is singly linked, so the previous enabled sibling is found by scanning from the
    // parent's first child up to n; the cost grows with n's position.
    for (Edr_Node *c = group(n->parentNode)->firstChild; c && c != n; c = c->next)
        if (Edr_Node_isEnabled(c))
            found = c;
    return found;
}

Edr_Node *getParent(Edr_Node *n)
{
    return n->parentNode;
}

Edr_Node *getFirstChildAny(Edr_Node *n)
{
    return isGroup(n) ? group(n)->firstChild : nullptr;
}

Edr_Node *getFirstSubdoc(Edr_Node *n)
{
    return Edr_Node_firstSubdoc(n);
}

} // namespace

int Edr_Node_getFirstChild(Edr_Doc *doc, Edr_Node *node, Edr_Node **out)
{
    return Edr_Node_getWith(doc, node, out, getFirstChild);
}

int Edr_Node_getLastChild(Edr_Doc *doc, Edr_Node *node, Edr_Node **out)
{
    return Edr_Node_getWith(doc, node, out, getLastChild);
}

int Edr_Node_getNextSibling(Edr_Doc *doc, Edr_Node *node, Edr_Node **out)
{
    return Edr_Node_getWith(doc, node, out, getNextSibling);
}

int Edr_Node_getPrevSibling(Edr_Doc *doc, Edr_Node *node, Edr_Node **out)
{
    return Edr_Node_getWith(doc, node, out, getPrevSibling);
}

int Edr_Node_getParent(Edr_Doc *doc, Edr_Node *node, Edr_Node **out)
{
    return Edr_Node_getWith(doc, node, out, getParent);
}

int Edr_Node_getFirstChildAny(Edr_Doc *doc, Edr_Node *node, Edr_Node **out)
{
    return Edr_Node_getWith(doc, node, out, getFirstChildAny);
}

int Edr_Node_getFirstSubdoc(Edr_Doc *doc, Edr_Node *node, Edr_Node **out)
{
    return Edr_Node_getWith(doc, node, out, getFirstSubdoc);
}

int Edr_Doc_getRoot(Edr_Doc *doc, Edr_Node **out)
{
    *out = nullptr;
    Edr_Doc_readLock(doc);
    // Always returns Res_ok; out stays null for an empty document or when no reference could be
    // taken on the root.
    if (doc->root && Edr_Node_addRefLocked(doc, doc->root) == 0)
        *out = doc->root;
    Edr_Doc_readUnlock(doc);
    return Res_ok;
}

namespace edr {

// Finds the nth child of the root, counting from 0, starting from one of two remembered positions
// to avoid walking from the front each time. Example: marks at 10 and 40 and n = 25: the walk
// starts at 10, takes 15 steps, and with remember set the mark at 40 becomes {child, 25}. A null
// result means the root has no more than n children.
Edr_Node *nthRootChild(Edr_Doc *doc, uint32_t n, bool remember)
{
    if (!doc->root)
        return nullptr;
    // Start from the remembered position nearest at or before n; the list
    // is singly linked, so a later one cannot be walked back from.
    Edr_Node *c = group(doc->root)->firstChild;
    uint32_t at = 0;
    int used = -1;
    for (int i = 0; i < 2; i++) {
        const Edr_RootMark &m = doc->rootMarks[i];
        // Among usable marks the one with the highest index wins, as at only grows; a mark at
        // index 0 still counts, since at starts at 0.
        if (m.node && m.index <= n && m.index >= at) {
            c = m.node;
            at = m.index;
            used = i;
        }
    }
    while (c && at < n) {
        c = c->next;
        at++;
    }
    // Nothing is stored when n lies past the end, or when the mark used already sits at exactly n.
    if (remember && c && !(used >= 0 && doc->rootMarks[used].index == n)) {
        // Keep the position walked from and replace the other one.
        int slot = used >= 0 ? 1 - used : 1;
        doc->rootMarks[slot] = Edr_RootMark{c, n};
    }
    return c;
}

// Any change to the root's child list can shift every index, so both marks are dropped rather than
// adjusted.
void rootChildrenChanged(Edr_Doc *doc, const Edr_Node *parent)
{
    if (parent && parent == doc->root) {
        doc->rootMarks[0] = doc->rootMarks[1] = Edr_RootMark{};
        // A root child noted for the change scan may have left the root:
        // the list forgets them all, and the scan looks at every child.
        doc->rootChangeCount = 0;
        doc->rootChangesAll = 1;
    }
}

// Records which root child holds a changed node, so a later scan can look only at those children.
// The root child itself is noted when the node passed is one. Duplicates are found by a linear
// scan of the list.
void noteRootChange(Edr_Doc *doc, const Edr_Node *n)
{
    // Nothing to place while the next scan looks at every root child: the
    // pages of a document being built cost no walks up.
    if (!doc || !n || doc->rootChangesAll || !doc->root)
        return;
    // A change that deep is rare: the scan then looks at every root child
    // rather than every change walking up so far.
    constexpr int maxDepth = 128;
    int depth = 0;
    // Climbs to the ancestor whose parent is the root. Example: a text node in a paragraph under a
    // root child climbs two steps and notes that root child.
    while (n->parentNode && n->parentNode != doc->root) {
        n = n->parentNode;
        if (++depth == maxDepth) {
            doc->rootChangesAll = 1;
            return;
        }
    }
    // The root itself, or a node out of the tree: no root child to note
    // (a subtree that joins the tree is noted where it is linked).
    if (n->parentNode != doc->root)
        return;
    Edr_Node *child = const_cast<Edr_Node *>(n);
    for (uint32_t i = 0; i < doc->rootChangeCount; i++)
        if (doc->rootChanges[i] == child)
            return;
    // A full list is not grown: it is emptied and the all flag set, so the next scan covers every
    // root child.
    if (doc->rootChangeCount == Edr_rootChangeCount) {
        doc->rootChangeCount = 0;
        doc->rootChangesAll = 1;
        return;
    }
    doc->rootChanges[doc->rootChangeCount++] = child;
}

} // namespace edr

int Edr_Doc_nthRootChild(Edr_Doc *doc, uint32_t n, Edr_Node **out)
{
    *out = nullptr;
    Edr_Doc_readLock(doc);
    // Readers may run side by side, so a read-locked lookup only uses the
    // remembered positions.
    Edr_Node *c = edr::nthRootChild(doc, n, false);
    // A child flagged deleted is reported as not found, with out left null and the result still
    // Res_ok.
    if (c && !(c->flags & Edr_Node_deletedBit) && Edr_Node_addRefLocked(doc, c) == 0)
        *out = c;
    Edr_Doc_readUnlock(doc);
    return Res_ok;
}

int Edr_Node_findAncestorByElement(Edr_Doc *doc, Edr_Node *node, uint32_t element, Edr_Node **out)
{
    *out = nullptr;
    if (!node)
        return Res_ok;
    Edr_Doc_readLock(doc);
    int err = Edr_Node_checkLive(doc, node);
    if (!err) {
        // The search starts at the parent, so node itself never matches even if it has the
        // element; the nearest matching ancestor ends the search even when no reference could be
        // taken on it.
        for (Edr_Node *a = node->parentNode; a; a = a->parentNode) {
            if (group(a)->element == element) {
                if (Edr_Node_addRefLocked(doc, a) == 0)
                    *out = a;
                break;
            }
        }
    }
    Edr_Doc_readUnlock(doc);
    return err;
}

int Edr_Node_getStyle(Edr_Doc *doc, Edr_Node *groupNode, uint32_t *out)
{
    *out = 0;
    Edr_Doc_readLock(doc);
    // Gives back the group's element value; a non-group yields Res_notGroup with out left at 0.
    int err = isGroup(groupNode) ? 0 : int(Res_notGroup);
    if (!err)
        *out = group(groupNode)->element;
    Edr_Doc_readUnlock(doc);
    return err;
}

int Edr_Node_copyText(Edr_Doc *doc, Edr_Node *node, char16_t **out)
{
    *out = nullptr;
    Edr_Doc_readLock(doc);
    int err = Res_ok;
    if (!node || Edr_Node_type(node) != Edr_NodeType_text) {
        err = Res_notText;
    } else {
        Edr_TextNode *t = Edr_Node_textPayload(node);
        *out = Ustr_dupN(t->chars, t->length);
        if (!*out)
            err = Res_noMemory;
    }
    Edr_Doc_readUnlock(doc);
    return err;
}

int Edr_Node_getGridRecord(Edr_Doc *doc, Edr_Node *node, void **out)
{
    *out = nullptr;
    Edr_Doc_readLock(doc);
    int err = Res_ok;
    if (!node || Edr_Node_type(node) != Edr_NodeType_grid)
        err = Res_notGridRecord;
    else
        *out = static_cast<Edr_GridNode *>(Edr_Node_payload(node))->record;
    Edr_Doc_readUnlock(doc);
    return err;
}

// -------------------------------------------------------------- predicates

namespace {

int typeIsLocked(Edr_Doc *doc, Edr_Node *node, uint32_t type)
{
    // A null node answers 0 without taking the lock; otherwise the answer is 1 or 0.
    if (!node)
        return 0;
    Edr_Doc_readLock(doc);
    int r = Edr_Node_type(node) == type;
    Edr_Doc_readUnlock(doc);
    return r;
}

} // namespace

int Edr_Node_isGroup(Edr_Doc *doc, Edr_Node *node)
{
    return typeIsLocked(doc, node, Edr_NodeType_group);
}

int Edr_Node_isSubdoc(Edr_Doc *doc, Edr_Node *node)
{
    return typeIsLocked(doc, node, Edr_NodeType_subdoc);
}

int Edr_Node_isText(Edr_Doc *doc, Edr_Node *node)
{
    return typeIsLocked(doc, node, Edr_NodeType_text);
}

int Edr_Node_isPath(Edr_Doc *doc, Edr_Node *node)
{
    return typeIsLocked(doc, node, Edr_NodeType_path);
}

int Edr_Node_hasChildren(Edr_Doc *doc, Edr_Node *node)
{
    if (!node)
        return 0;
    Edr_Doc_readLock(doc);
    // Counts any child, enabled or not, unlike Edr_Node_getFirstChild.
    int r = isGroup(node) && group(node)->firstChild;
    Edr_Doc_readUnlock(doc);
    return r;
}

int Edr_Node_isWithin(Edr_Doc *doc, Edr_Node *node, Edr_Node *ancestor)
{
    if (!node || !ancestor)
        return 0;
    Edr_Doc_readLock(doc);
    int r = 0;
    // A node counts as within itself, since the check starts at node rather than its parent.
    for (Edr_Node *n = node; n; n = n->parentNode)
        if (n == ancestor) {
            r = 1;
            break;
        }
    Edr_Doc_readUnlock(doc);
    return r;
}

int Edr_Node_wrapsImageLocked(Edr_Doc *doc, Edr_Node *node)
{
    if (!doc || !node)
        return 0;
    Edr_Doc_readLock(doc);
    int r = Edr_Node_wrapsImage(node);
    Edr_Doc_readUnlock(doc);
    return r;
}

int Edr_Node_hasParent(Edr_Doc *doc, Edr_Node *node)
{
    if (!node)
        return 0;
    Edr_Doc_readLock(doc);
    int r = node->parentNode != nullptr;
    Edr_Doc_readUnlock(doc);
    return r;
}

int Edr_Node_alwaysFalse(Edr_Doc *, Edr_Node *)
{
    return 0;
}

Edr_Doc *Edr_Node_getSubdocDoc(Edr_Doc *doc, Edr_Node *node)
{
    if (!node)
        return nullptr;
    Edr_Doc_readLock(doc);
    Edr_Doc *child = nullptr;
    // A subdocument node hands back its child document only when edr::count of the node is
    // nonzero; the document pointer carries no reference.
    if (Edr_Node_type(node) == Edr_NodeType_subdoc && count(node))
        child = Edr_Node_subdocPayload(node)->child;
    Edr_Doc_readUnlock(doc);
    return child;
}

Edr_Doc *Edr_Node_getFirstSubdocDoc(Edr_Doc *doc, Edr_Node *groupNode)
{
    if (!groupNode)
        return nullptr;
    Edr_Doc_readLock(doc);
    Edr_Node *s = Edr_Node_firstSubdoc(groupNode);
    // Unlike Edr_Node_getSubdocDoc, no count check is made on the subdocument found.
    Edr_Doc *child = s ? Edr_Node_subdocPayload(s)->child : nullptr;
    Edr_Doc_readUnlock(doc);
    return child;
}

// ------------------------------------------------------ unlocked accessors

Edr_Node *Edr_Doc_root(const Edr_Doc *doc)
{
    // The accessors from here on take no lock and no reference: they read fields as they stand and
    // expect the caller to hold the tree lock.
    return doc ? doc->root : nullptr;
}

Edr_Node *Edr_Node_parent(const Edr_Node *node)
{
    return node ? node->parentNode : nullptr;
}

Edr_Node *Edr_Node_firstChild(const Edr_Node *node)
{
    return isGroup(node) ? group(node)->firstChild : nullptr;
}

Edr_Node *Edr_Node_nextSibling(const Edr_Node *node)
{
    return node ? node->next : nullptr;
}

uint32_t Edr_Node_type(const Edr_Node *node)
{
    // Null reads as type 0, so every type comparison against a real node type is false for null.
    return node ? node->flags & Edr_Node_typeMask : 0;
}

uint32_t Edr_Node_subtype(const Edr_Node *node)
{
    return node ? (node->flags & Edr_Node_subtypeMask) >> Edr_Node_subtypeShift : 0;
}

int Edr_Node_isChanged(const Edr_Node *node)
{
    return node && (node->flags & Edr_Node_changedBit) != 0;
}

int Edr_Node_isEnabled(const Edr_Node *node)
{
    if (!node)
        return 0;
    // Form-control groups ignore the enabled bit: their state comes from Edr_Web_controlEnabled
    // with the group's subtype value.
    if (Edr_Node_isFormGroup(node))
        return Edr_Web_controlEnabled(nullptr, group(node)->subtypeValue) != 0;
    return (node->flags & Edr_Node_enabledBit) != 0;
}

int Edr_Node_isFormGroup(const Edr_Node *node)
{
    return isGroup(node) && Edr_Node_subtype(node) == Edr_Subtype_formControl;
}

int Edr_Node_isFormControlFlag(const Edr_Node *node)
{
    // True only for form-control groups that Edr_Web_controlIsListBox reports as list boxes.
    return Edr_Node_isFormGroup(node) &&
           Edr_Web_controlIsListBox(nullptr, group(node)->subtypeValue);
}

int Edr_Node_wrapsImage(const Edr_Node *node)
{
    if (!isGroup(node) || !group(node)->firstChild)
        return 0;
    // Only the first child is examined; an image later in the group does not count.
    uint32_t t = Edr_Node_type(group(node)->firstChild);
    return t == Edr_NodeType_picture || t == Edr_NodeType_image;
}

Edr_Node *Edr_Node_firstSubdoc(const Edr_Node *node)
{
    if (!isGroup(node))
        return nullptr;
    // Looks at direct children only and ignores the enabled state; the first subdocument in list
    // order wins.
    for (Edr_Node *c = group(node)->firstChild; c; c = c->next)
        if (Edr_Node_type(c) == Edr_NodeType_subdoc)
            return c;
    return nullptr;
}

int Edr_Node_hasUrl(const Edr_Node *node)
{
    return isGroup(node) && group(node)->ext && group(node)->ext->url;
}

void Edr_Node_setDropped(Edr_Node *node, int on)
{
    // The dropped bit is only ever set or cleared on groups, and Edr_Node_isDropped reads it only
    // on groups.
    if (!isGroup(node))
        return;
    if (on)
        node->flags |= Edr_Node_droppedBit;
    else
        node->flags &= ~uint32_t(Edr_Node_droppedBit);
}

int Edr_Node_isDropped(const Edr_Node *node)
{
    return isGroup(node) && (node->flags & Edr_Node_droppedBit) != 0;
}

void *Edr_Node_getExtra(const Edr_Node *node)
{
    return isGroup(node) ? group(node)->extra : nullptr;
}

void Edr_Node_setExtra(Edr_Node *node, void *extra)
{
    if (isGroup(node))
        group(node)->extra = extra;
}

EngineContext *Edr_Doc_getApp(const Edr_Doc *doc)
{
    return doc ? doc->app : nullptr;
}

uint32_t Edr_Doc_getTypeCode(const Edr_Doc *doc)
{
    return doc->typeCode;
}

uint32_t Edr_Doc_getMarkFlag(const Edr_Doc *doc)
{
    return doc->markFlag;
}

DocRequestTable *Edr_Doc_requestTable(const Edr_Doc *doc)
{
    return doc->requests;
}

StrTable *Edr_Doc_stringTable(const Edr_Doc *doc)
{
    return doc->strings;
}

void *Edr_Page_listHead(const Edr_Doc *doc)
{
    // Reads the first pointer stored at the page list's view, or null when there is no page list
    // or no view.
    return doc->pageList && doc->pageList->view ? *static_cast<void **>(doc->pageList->view)
                                                : nullptr;
}

void *Edr_Page_listHead2(const Edr_Doc *doc)
{
    return doc->pageList ? doc->pageList->sharedLists : nullptr;
}

uint16_t Edr_Doc_getStamp(const Edr_Doc *doc)
{
    return doc->stamp;
}

// Reports whether the stamp moved since the caller's copy was taken and refreshes the copy.
// Example: copy 5, stamp 7 gives 1 and the copy becomes 7; the next call with no change gives 0.
int Edr_Doc_stampChanged(const Edr_Doc *doc, uint16_t *copy)
{
    uint16_t now = doc->stamp;
    int changed = *copy != now;
    *copy = now;
    return changed;
}

// ------------------------------------------------------------- other reads

namespace {

// Pre-visit callback that sets the int behind context to 1 and stops the walk at the first group
// whose third property list holds a float-region value that is neither unset nor inline. It leaves
// skip alone, so the walk goes on into the group's children.
int findMarked(Edr_Node *node, int *stop, int *, void *context)
{
    Edr_GroupExt *ext = group(node)->ext;
    if (ext && ext->props[2]) {
        StylePropItem *item = StyleRule_findProp(ext->props[2], PropId_floatRegion);
        if (item && item->value.type != 0 && item->value.type != KwId_inline) {
            *static_cast<int *>(context) = 1;
            *stop = 1;
        }
    }
    return 0;
}

} // namespace

// Finds the first node after target, in pre-order within start's subtree, whose type matches
// target's; target's own descendants come first. Returns Res_ok in every case, with out null when
// nothing matches. Takes no lock and no reference.
int Edr_Node_nextOfSameType(Edr_Node *start, Edr_Node *target, Edr_Node **out)
{
    *out = nullptr;
    if (!start || !target)
        return Res_ok;
    // The walk from start passes target only when target lies in start's
    // subtree.
    Edr_Node *up = target;
    // A target outside start's subtree gives no result rather than walking the whole tree.
    while (up && up != start)
        up = up->parentNode;
    if (!up)
        return Res_ok;
    // The nodes after target in the walk's order, taken from target on:
    // walking from start would read every node before it as well, and a
    // caller asking for each node of a long paragraph in turn would pay
    // for the paragraph's square.
    const uint32_t type = Edr_Node_type(target);
    Edr_Node *n = target;
    for (;;) {
        Edr_Node *child = isGroup(n) ? group(n)->firstChild : nullptr;
        if (child) {
            n = child;
        } else {
            // Climbs to the nearest ancestor with a next sibling, but never past start. Example:
            // start P with children T1, G (holding T2) and T3, target T1: the walk moves to G,
            // which is not text, then into T2, which is returned.
            while (n != start && !n->next)
                n = n->parentNode;
            if (n == start)
                return Res_ok;
            n = n->next;
        }
        if (Edr_Node_type(n) == type) {
            *out = n;
            return Res_ok;
        }
    }
}

int Edr_Node_hasMarkedGroup(Edr_Node *groupNode)
{
    if (!isGroup(groupNode))
        return 0;
    int found = 0;
    // Only groups below groupNode's direct group children are searched; groupNode itself is not
    // tested, and the search ends at the first find.
    for (Edr_Node *c = group(groupNode)->firstChild; c && !found; c = c->next)
        if (isGroup(c))
            (void)Edr_Node_walk(findMarked, nullptr, &found, 1, c);
    return found;
}

void Edr_Doc_nudgeParent(Edr_Doc *doc)
{
    Edr_Doc *parent = doc->parent;
    // A closed parent is left alone; the queueing result is ignored.
    if (parent && !parent->closed)
        (void)Edr_Mgr_queueChange(parent);
}

int Edr_Doc_needsManager(Edr_Doc *doc)
{
    if (doc->closed)
        return 0;
    // Any one of the mark flag, the variant flag or a nonzero depth is enough, provided the
    // document is not closed; otherwise a host node with the stop flag clear is needed.
    if (doc->markFlag || doc->variantFlag || doc->depth)
        return 1;
    if (!doc->hostNode)
        return 0;
    return !doc->stopFlag;
}

void Edr_Doc_setLayoutWord(Edr_Doc *doc, intptr_t word)
{
    doc->manager.layoutWord = word;
}
