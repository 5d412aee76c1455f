// Helpers shared by the files of the style code (not for callers outside
// document/style): the keys and match state of a node, and the rule index.
#pragma once

#include <cstdint>

#include "document/edr/node.h"
#include "document/style/style.h"

namespace style {

// A node offers at most this many keys to the rule index.
constexpr uint32_t maxNodeKeys = 8;

// The group payload of a node, or null when it is not a group.
inline Edr_Group *groupOf(Edr_Node *node)
{
    return node && (node->flags & Edr_Node_typeMask) == Edr_NodeType_group
               ? reinterpret_cast<Edr_Group *>(node + 1)
               : nullptr;
}

// The distinct keys of a group (its element, its further keys, the id name
// of its attribute record), at most maxNodeKeys; returns the count.
uint32_t nodeKeys(Edr_Node *node, uint32_t keys[maxNodeKeys]);

// The match state of a group: bit 0 when it is the first group among its
// siblings, and from its attribute record bit 3 for a group with a URL, bit
// 4 instead when the URL was given flagged. The context (null allowed)
// remembers where groups stand among their siblings while the sheets are
// locked.
uint32_t nodeState(Edr_StyleCtx *context, Edr_Node *node);

// The state bits 3 and 4 of a group alone (those of its attribute record).
uint32_t linkState(Edr_Node *node);

// Starts and ends a pass of the context, in which the places of groups
// among their siblings are remembered and the index is checked in full
// only once: started when the sheets are locked for a pass, ended (and
// forgotten) when they are unlocked.
void passBegin(Edr_StyleCtx *context);
void passEnd(Edr_StyleCtx *context);

// Whether the document has any style sheet.
bool hasSheets(Edr_Doc *doc);

// Collects into context->entries the rules of the document's sheets that
// match node (state for the node itself; ancestors are matched only when
// withAncestors is set), compiling the index first when it is missing or
// stale. 0, or 1 when memory runs out.
int collectRules(Edr_StyleCtx *context, Edr_Node *node, const uint32_t *keys, uint32_t keyCount,
                 uint32_t state, bool withAncestors);

// Whether the sheets match every group the same wherever it stands among
// its siblings: no sheets, or a compiled index that is current and holds
// no rule relating a node to its previous sibling. False while unknown.
bool siblingsMatchAlike(Edr_StyleCtx *context);

// Frees a compiled index (null allowed).
void freeIndex(Edr_StyleIndex *index);

// Learns the ids of "body", "okalasection" and "*" while they are unknown.
void learnNames(Edr_StyleCtx *context);

// Grows a heap array of items of size bytes to hold at least need items.
int grow(void **array, uint32_t *capacity, uint32_t need, size_t size);

} // namespace style
