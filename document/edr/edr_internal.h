// Helpers shared by the files of the eDR document model (not for callers
// outside document/edr).
#pragma once

#include <cstdint>

#include "document/edr/doc.h"
#include "document/edr/node.h"

namespace edr {

inline uint32_t count(const Edr_Node *n)
{
    return (n->flags & Edr_Node_countMask) >> Edr_Node_countShift;
}

inline bool isGroup(const Edr_Node *n)
{
    return n && (n->flags & Edr_Node_typeMask) == Edr_NodeType_group;
}

inline Edr_Group *group(Edr_Node *n)
{
    return reinterpret_cast<Edr_Group *>(n + 1);
}

inline const Edr_Group *group(const Edr_Node *n)
{
    return reinterpret_cast<const Edr_Group *>(n + 1);
}

// The root child at index n (null: none), walking from the nearest
// remembered position at or before n. remember (only under the write lock)
// keeps the result as a remembered position.
Edr_Node *nthRootChild(Edr_Doc *doc, uint32_t n, bool remember);
// Forgets the remembered root positions when parent is the root: its child
// list changed (the next change scan then looks at every root child).
void rootChildrenChanged(Edr_Doc *doc, const Edr_Node *parent);
// Tells the next change scan of the pages to look at the root child that
// holds n (n itself when it is one; nothing when n is the root or is not
// in the tree): a change or selection bit was set at or below it. Under
// the write lock (or in a private build).
void noteRootChange(Edr_Doc *doc, const Edr_Node *n);
// Sets n's changed bit and notes it for the next change scan.
inline void markChanged(Edr_Doc *doc, Edr_Node *n)
{
    n->flags |= Edr_Node_changedBit;
    noteRootChange(doc, n);
}
// Appends a run (linked through next, last->next null) to the unlinked chain.
void appendUnlinked(Edr_Doc *doc, Edr_Node *first);
// Unlinks [first .. last] from its parent (last null: to the parent's last
// child); the run keeps its next links, last->next becomes null.
void unlinkRun(Edr_Doc *doc, Edr_Node *first, Edr_Node *last);
// Takes a node that is neither in the tree nor on the chain (or on the
// chain) off the chain and destroys it. For creators whose linking failed.
void discardNode(Edr_Doc *doc, Edr_Node *node);
// Checks a group argument: 1537 dead, 1540 not a group, 0 ok (Res_nullInput for
// null).
int checkGroup(Edr_Doc *doc, Edr_Node *group);
// Frees a group's extension record and what it owns.
void freeExt(Edr_GroupExt *ext);
// Frees the group's id list (nothing to free when it lives in the group)
// and clears it.
void freeIds(Edr_Group *g);
// Makes list (a heap block, or null) the group's id list, freeing the old
// one; a list short enough moves into the group and its block is freed.
void takeIds(Edr_Group *g, uint32_t *list);
// Frees a list of attribute records.
void freeRecords(Edr_AttrRecord *r);

// Whether a short section over the tree may go without the tree lock: the
// tree is built privately (Edr_Doc_beginPrivateBuild) and no reader or
// writer holds the lock. None can take it before this task waits or
// yields, so a section that does neither needs no lock then.
bool privateTreeFree(const Edr_Doc *doc);
// Queues a change with the manager after a write. During a private build
// only the first one is queued: until a pass starts (and ends the build)
// every later change would find that one pending. A change that cannot be
// queued now is tried again by the next.
void queueBuildChange(Edr_Doc *doc);

} // namespace edr
