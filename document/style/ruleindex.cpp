// The rule index of a style context: finds the sheet rules that match a
// node by hashing the node's keys.
//
// A rule's match items describe a selector step by step, the node itself
// last: each item is a key (an interned name such as "p", ".note",
// "#top", or a compound of them such as "p.note#top", or a plain number
// that an importer uses as a style key) with a state mask, and the markers
// 100000 (the next step is a child of the previous) and 100001 (the next
// step directly follows the previous among its siblings); consecutive keys
// without a marker are ancestor and descendant. Compiling splits every
// compound key into the ids of its parts, so a step is a set of keys that
// the node must all carry, and files each rule once under the last part of
// its last step (the id, else the last class, else the element) in an
// open-addressing hash table; rules of the universal key "*" go to a list
// of their own. Looking a node up then costs one probe per node key plus
// the rules actually filed under those keys.
//
// The index is compiled on first use and kept until Edr_Sect_lockAll sees
// a changed sheet, or until a computation notices that a sheet gained rules
// (the index remembers each sheet's last rule) or that names it could not
// resolve may have been interned since. Within a pass (the sheets locked,
// so no rule joins them) it is checked in full only once.
//
// A group's siblings are singly linked: its previous group, which rules
// with an adjacent step and the first-child state ask for, is found by a
// walk from the parent's first child. In a pass the tree is frozen, so the
// last group asked about under each of a few parents is remembered, and
// the next sibling asked about is found by walking on from it: a parent's
// children styled in order cost a step each, not the siblings before them.
#include <algorithm>
#include <cstring>

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/style/stylerule.h"
#include "core/text/strtable.h"
#include "document/edr/doc.h"
#include "document/style/style_internal.h"
#include "document/edr/requests.h"
#include "platform/api/request.h"

namespace {

enum : uint32_t {
    markerChild = 100000,
    markerAdjacent = 100001,
    combDescendant = 0,
    combAdjacent = 1,
    combChild = 2,
    noRule = 0xFFFFFFFFu,
    maxNameUnits = 256,
};

struct IdxStep {
    uint32_t firstPart;
    uint32_t partCount;
    uint32_t combinator; // relation to the previous step
    uint32_t state;      // state bits the node must have
};

struct IdxRule {
    const StyleRule *rule;
    int32_t weight;
    uint32_t sequence;
    uint32_t firstStep;
    uint32_t stepCount;
    uint32_t next; // next rule filed under the same key, or noRule
    // The subject step is at most the key the rule is filed under, with no
    // state: every node reached through the rule's chain holds it.
    bool plainSubject;
    // For a rule of two steps whose first is one key, with no state,
    // anywhere above the subject: that key (an ancestor carrying it is the
    // whole match); else 0.
    uint32_t ancestorKey;
    uint32_t nextPair; // next rule of the same key pair (pair rules), or noRule
};

struct IdxSlot {
    uint32_t key; // 0: empty
    uint32_t head;
    uint32_t tail;
    // The pair rules filed under the key (a plain subject and an ancestor
    // key): chained here for a walk, and by key pair in the pair table.
    uint32_t pairHead;
    uint32_t pairTail;
    uint32_t pairCount;
};

// The pair rules of one ancestor key and one subject key.
struct IdxPair {
    uint32_t ancestor; // 0: empty
    uint32_t subject;
    uint32_t head;
    uint32_t tail;
};

struct IdxSheet {
    const Request *sheet;
    const StyleRule *last;
};

} // namespace

struct Edr_StyleIndex {
    IdxRule *rules;
    uint32_t ruleCount, ruleCapacity;
    IdxStep *steps;
    uint32_t stepCount, stepCapacity;
    uint32_t *parts;
    uint32_t partCount, partCapacity;
    IdxSlot *slots;
    uint32_t slotMask;
    IdxPair *pairs;
    uint32_t pairMask;
    uint32_t pairRules;
    uint32_t universalHead, universalTail;
    IdxSheet *sheets;
    uint32_t sheetCount, sheetCapacity;
    uint32_t nameCount;     // names in the string table when compiled
    uint32_t unresolved;    // some part named a string the table lacked
    uint32_t adjacentRules; // rules with a step that depends on a node's previous siblings
};

namespace style {

int grow(void **array, uint32_t *capacity, uint32_t need, size_t size)
{
    if (need <= *capacity)
        return Res_ok;
    uint32_t cap = *capacity ? *capacity : 8;
    while (cap < need)
        cap *= 2;
    void *p = Mem_realloc(*array, size_t(cap) * size);
    if (!p)
        return Res_noMemory;
    *array = p;
    *capacity = cap;
    return Res_ok;
}

uint32_t nodeKeys(Edr_Node *node, uint32_t keys[maxNodeKeys])
{
    Edr_Group *g = groupOf(node);
    if (!g)
        return 0;
    uint32_t n = 0;
    auto add = [&](uint32_t k) {
        if (!k || n == maxNodeKeys)
            return;
        for (uint32_t i = 0; i < n; i++)
            if (keys[i] == k)
                return;
        keys[n++] = k;
    };
    add(g->element);
    if (g->ids)
        for (const uint32_t *p = g->ids; *p; p++)
            add(*p);
    if (g->ext)
        add(g->ext->idName);
    return n;
}

namespace {

// How far a remembered sibling place is followed to find the node asked.
constexpr uint32_t siblingLookAhead = 64;

// The remembered slot of parent, or null. Nothing is remembered outside a
// locked pass, and a changed stamp (a node linked or unlinked) forgets all.
Edr_StyleSibling *siblingSlot(Edr_StyleCtx *c, Edr_Node *parent)
{
    if (!c || !c->inPass || !parent)
        return nullptr;
    if (c->siblingStamp != Edr_Doc_getStamp(c->doc)) {
        std::memset(c->siblings, 0, sizeof c->siblings);
        c->siblingStamp = Edr_Doc_getStamp(c->doc);
        return nullptr;
    }
    for (Edr_StyleSibling &e : c->siblings)
        if (e.parent == parent)
            return &e;
    return nullptr;
}

// Whether the slot tells where node stands: node itself, or a later
// sibling of its group close after it (whose previous group is then the
// last group from that group on). A pass asks in document order, so the
// node asked next stands a few nodes on; the look ahead is bounded, since
// a node asked out of order (before the remembered one) would otherwise
// cost a walk to the end of every long list of siblings.
bool siblingAnswer(const Edr_StyleSibling *e, Edr_Node *node, Edr_StyleSibling *out)
{
    if (!e)
        return false;
    if (node == e->node) {
        *out = *e;
        return true;
    }
    Edr_Node *last = e->node;
    uint32_t steps = 0;
    for (Edr_Node *n = e->node->next; n && steps < siblingLookAhead; n = n->next, steps++) {
        if (n == node) {
            *out = Edr_StyleSibling{e->parent, node, last, 0, 1, 0};
            return true;
        }
        if (groupOf(n))
            last = n;
    }
    return false;
}

void rememberSibling(Edr_StyleCtx *c, const Edr_StyleSibling &answer)
{
    // Only a group is remembered: later siblings count from it.
    if (!c || !c->inPass || !answer.parent || !groupOf(answer.node))
        return;
    // The parent's slot, else an empty one, else the least recently used.
    Edr_StyleSibling *slot = &c->siblings[0];
    for (Edr_StyleSibling &e : c->siblings) {
        if (e.parent == answer.parent) {
            slot = &e;
            break;
        }
        if (slot->parent && (!e.parent || e.used < slot->used))
            slot = &e;
    }
    *slot = answer;
    slot->used = ++c->siblingTick;
}

// Whether node is the first group among its parent's children; the walk
// stops at the parent's first group, so it passes only what comes before
// it.
bool firstGroupChild(Edr_StyleCtx *c, Edr_Node *node)
{
    Edr_Node *parent = node->parentNode;
    Edr_Group *pg = groupOf(parent);
    if (!pg)
        return false;
    Edr_StyleSibling known{};
    if (siblingAnswer(siblingSlot(c, parent), node, &known)) {
        rememberSibling(c, known);
        return known.first;
    }
    bool first = false;
    for (Edr_Node *k = pg->firstChild; k; k = k->next)
        if (groupOf(k)) {
            first = k == node;
            break;
        }
    // A first group has no previous one; for another it is not known yet.
    rememberSibling(c, Edr_StyleSibling{parent, node, nullptr, 0, uint8_t(first), uint8_t(first)});
    return first;
}

// The group sibling right before node, or null.
Edr_Node *previousGroup(Edr_StyleCtx *c, Edr_Node *node)
{
    Edr_Node *parent = node->parentNode;
    Edr_Group *pg = groupOf(parent);
    if (!pg)
        return nullptr;
    Edr_StyleSibling known{};
    if (siblingAnswer(siblingSlot(c, parent), node, &known) && known.prevKnown) {
        rememberSibling(c, known);
        return known.prev;
    }
    Edr_Node *found = nullptr;
    for (Edr_Node *k = pg->firstChild; k && k != node; k = k->next)
        if (groupOf(k))
            found = k;
    rememberSibling(c, Edr_StyleSibling{parent, node, found, 0, 1, uint8_t(!found)});
    return found;
}

} // namespace

uint32_t linkState(Edr_Node *node)
{
    Edr_Group *g = groupOf(node);
    if (!g || !g->ext || !g->ext->url)
        return 0;
    return g->ext->urlFlag ? 16u : 8u;
}

uint32_t nodeState(Edr_StyleCtx *context, Edr_Node *node)
{
    if (!groupOf(node))
        return 0;
    // Bit 0: the first element among its siblings (":first-child").
    return (firstGroupChild(context, node) ? 1u : 0u) | linkState(node);
}

void passBegin(Edr_StyleCtx *context)
{
    std::memset(context->siblings, 0, sizeof context->siblings);
    context->siblingStamp = Edr_Doc_getStamp(context->doc);
    context->inPass = 1;
    context->indexChecked = 0;
}

void passEnd(Edr_StyleCtx *context)
{
    std::memset(context->siblings, 0, sizeof context->siblings);
    context->inPass = 0;
    context->indexChecked = 0;
}

bool hasSheets(Edr_Doc *doc)
{
    return DocRequests_lentAt(doc->requests, 0) != nullptr;
}

void freeIndex(Edr_StyleIndex *index)
{
    if (!index)
        return;
    Mem_free(index->rules);
    Mem_free(index->steps);
    Mem_free(index->parts);
    Mem_free(index->slots);
    Mem_free(index->pairs);
    Mem_free(index->sheets);
    Mem_free(index);
}

void learnNames(Edr_StyleCtx *context)
{
    StrTable *t = context->doc->strings;
    if (!t || (context->bodyId && context->sectionId && context->starId))
        return;
    uint32_t names = t->builtinCount + t->addedCount;
    if (context->namesSearched == names)
        return;
    context->namesSearched = names;
    if (!context->bodyId)
        context->bodyId = StrTable_findN(t, u"body", 4);
    if (!context->sectionId)
        context->sectionId = StrTable_findN(t, u"okalasection", 12);
    if (!context->starId)
        context->starId = StrTable_findN(t, u"*", 1);
}

} // namespace style

namespace {

using style::grow;

uint32_t nameCount(const StrTable *t)
{
    return t ? t->builtinCount + t->addedCount : 0;
}

uint32_t hashKey(uint32_t key)
{
    return (key * 0x9E3779B1u) ^ (key >> 15);
}

IdxSlot *findSlot(const Edr_StyleIndex *index, uint32_t key)
{
    if (!index->slots)
        return nullptr;
    for (uint32_t i = hashKey(key) & index->slotMask;; i = (i + 1) & index->slotMask) {
        IdxSlot *s = &index->slots[i];
        if (s->key == key)
            return s;
        if (!s->key)
            return nullptr;
    }
}

int addPart(Edr_StyleIndex *index, uint32_t id)
{
    if (grow(reinterpret_cast<void **>(&index->parts), &index->partCapacity, index->partCount + 1,
             sizeof(uint32_t)))
        return Res_noMemory;
    index->parts[index->partCount++] = id;
    return Res_ok;
}

// Splits key into the ids of its parts and appends them. *ok = false when
// a part is not in the string table (the step can never match now).
int addKeyParts(Edr_StyleIndex *index, Edr_StyleCtx *context, uint32_t key, bool *ok)
{
    *ok = true;
    StrTable *t = context->doc->strings;
    if (context->starId && key == context->starId)
        return Res_ok; // the universal key: no part to require
    const char *n8 = nullptr;
    const char16_t *n16 = nullptr;
    size_t len = 0;
    if (t && key <= StrTable_maxId)
        StrTable_entryAt(t, uint16_t(key), &n8, &n16, &len);
    if ((!n8 && !n16) || len < 2 || len > maxNameUnits)
        return addPart(index, key);
    char16_t name[maxNameUnits];
    for (size_t i = 0; i < len; i++)
        name[i] = n8 ? char16_t(uint8_t(n8[i])) : n16[i];
    size_t cuts = 0;
    for (size_t i = 1; i < len; i++)
        if (name[i] == u'.' || name[i] == u'#')
            cuts++;
    if (!cuts)
        return addPart(index, key); // a single name: the key itself
    size_t start = 0;
    for (size_t i = 1; i <= len; i++) {
        if (i < len && name[i] != u'.' && name[i] != u'#')
            continue;
        size_t n = i - start;
        if (!(n == 1 && name[start] == u'*')) {
            uint32_t id = StrTable_findN(t, name + start, n);
            if (!id) {
                *ok = false;
                return Res_ok;
            }
            if (int err = addPart(index, id))
                return err;
        }
        start = i;
    }
    return Res_ok;
}

// Whether a rule is answered by the pair table: its subject is at most the
// key it is filed under, with no state, and its one ancestor step is one
// key (an ancestor carrying that key is the whole match).
bool isPairRule(const IdxRule *rule, uint32_t key)
{
    return key && rule->plainSubject && rule->ancestorKey;
}

uint32_t hashPair(uint32_t ancestor, uint32_t subject)
{
    return hashKey(ancestor ^ (subject * 0x85EBCA6Bu));
}

IdxPair *findPair(const Edr_StyleIndex *index, uint32_t ancestor, uint32_t subject)
{
    for (uint32_t i = hashPair(ancestor, subject) & index->pairMask;;
         i = (i + 1) & index->pairMask) {
        IdxPair *p = &index->pairs[i];
        if (!p->ancestor || (p->ancestor == ancestor && p->subject == subject))
            return p;
    }
}

// Files rule number r under key (0: the universal list), keeping each
// chain in sequence order; a pair rule goes to the key's pair chain and
// to the pair table instead.
int fileRule(Edr_StyleIndex *index, uint32_t r, uint32_t key)
{
    IdxRule *rule = &index->rules[r];
    rule->next = rule->nextPair = noRule;
    if (!key) {
        if (index->universalHead == noRule)
            index->universalHead = r;
        else
            index->rules[index->universalTail].next = r;
        index->universalTail = r;
        return Res_ok;
    }
    bool pair = isPairRule(rule, key);
    for (uint32_t i = hashKey(key) & index->slotMask;; i = (i + 1) & index->slotMask) {
        IdxSlot *s = &index->slots[i];
        if (!s->key) {
            s->key = key;
            s->head = s->tail = s->pairHead = s->pairTail = noRule;
        }
        if (s->key != key)
            continue;
        uint32_t &head = pair ? s->pairHead : s->head;
        uint32_t &tail = pair ? s->pairTail : s->tail;
        if (head == noRule)
            head = r;
        else
            index->rules[tail].next = r;
        tail = r;
        if (pair)
            s->pairCount++;
        break;
    }
    if (pair) {
        IdxPair *p = findPair(index, rule->ancestorKey, key);
        if (!p->ancestor) {
            *p = IdxPair{rule->ancestorKey, key, r, r};
        } else {
            index->rules[p->tail].nextPair = r;
            p->tail = r;
        }
    }
    return Res_ok;
}

// Adds one rule's steps; *kept = false when the rule can never match.
int addRule(Edr_StyleIndex *index, Edr_StyleCtx *context, const StyleRule *rule, uint32_t sequence,
            bool *kept)
{
    *kept = false;
    uint32_t firstStep = index->stepCount, firstPart = index->partCount;
    uint32_t comb = combDescendant;
    for (const StyleMatch *m = rule->matches; m; m = m->next) {
        if (m->key == markerChild || m->key == markerAdjacent) {
            comb = m->key == markerChild ? combChild : combAdjacent;
            continue;
        }
        if (grow(reinterpret_cast<void **>(&index->steps), &index->stepCapacity,
                 index->stepCount + 1, sizeof(IdxStep)))
            return Res_noMemory;
        IdxStep *s = &index->steps[index->stepCount];
        s->firstPart = index->partCount;
        s->combinator = comb;
        s->state = m->value;
        bool ok = true;
        if (int err = addKeyParts(index, context, m->key, &ok))
            return err;
        if (!ok) {
            index->unresolved = 1;
            index->stepCount = firstStep;
            index->partCount = firstPart;
            return Res_ok;
        }
        s->partCount = index->partCount - s->firstPart;
        index->stepCount++;
        comb = combDescendant;
    }
    if (index->stepCount == firstStep)
        return Res_ok;
    if (grow(reinterpret_cast<void **>(&index->rules), &index->ruleCapacity, index->ruleCount + 1,
             sizeof(IdxRule)))
        return Res_noMemory;
    IdxRule *r = &index->rules[index->ruleCount++];
    r->rule = rule;
    r->weight = int32_t(rule->weight);
    r->sequence = sequence;
    r->firstStep = firstStep;
    r->stepCount = index->stepCount - firstStep;
    // A rule that looks at a node's previous siblings (an adjacent step or
    // ":first-child") can tell two alike siblings apart.
    for (uint32_t i = firstStep; i < index->stepCount; i++)
        if (index->steps[i].combinator == combAdjacent || (index->steps[i].state & 1)) {
            index->adjacentRules++;
            break;
        }
    const IdxStep *first = &index->steps[firstStep];
    const IdxStep *subject = &index->steps[index->stepCount - 1];
    r->plainSubject = subject->partCount <= 1 && !subject->state;
    r->ancestorKey = 0;
    if (r->stepCount == 2 && subject->combinator == combDescendant && first->partCount == 1 &&
        !first->state)
        r->ancestorKey = index->parts[first->firstPart];
    *kept = true;
    return Res_ok;
}

// Slots of an open-addressing table for entries (a power of two, at least
// twice the entries, so that probes end soon).
uint32_t tableSize(uint32_t entries)
{
    uint32_t size = 16;
    while (size < entries * 2)
        size *= 2;
    return size;
}

int compile(Edr_StyleCtx *context, Edr_StyleIndex **out)
{
    *out = nullptr;
    style::learnNames(context);
    Edr_StyleIndex *index = static_cast<Edr_StyleIndex *>(Mem_calloc(1, sizeof(Edr_StyleIndex)));
    if (!index)
        return Res_noMemory;
    index->universalHead = index->universalTail = noRule;
    index->nameCount = nameCount(context->doc->strings);
    int err = Res_ok;
    uint32_t sequence = 0;
    DocRequestTable *table = context->doc->requests;
    for (uint32_t i = 0; Request *q = err ? nullptr : DocRequests_lentAt(table, i); i++) {
        if ((err = grow(reinterpret_cast<void **>(&index->sheets), &index->sheetCapacity,
                        index->sheetCount + 1, sizeof(IdxSheet))) != 0)
            break;
        index->sheets[index->sheetCount++] = IdxSheet{q, q->last};
        for (const StyleRule *r = q->first; r && !err; r = r->next) {
            bool kept = false;
            err = addRule(index, context, r, sequence++, &kept);
        }
    }
    if (!err) {
        uint32_t size = tableSize(index->ruleCount);
        index->slots = static_cast<IdxSlot *>(Mem_calloc(size, sizeof(IdxSlot)));
        if (!index->slots)
            err = Res_noMemory;
        index->slotMask = size - 1;
    }
    for (uint32_t r = 0; r < index->ruleCount && !err; r++) {
        const IdxRule *rule = &index->rules[r];
        const IdxStep *subject = &index->steps[rule->firstStep + rule->stepCount - 1];
        if (subject->partCount && isPairRule(rule, 1))
            index->pairRules++;
    }
    if (!err) {
        uint32_t size = tableSize(index->pairRules);
        index->pairs = static_cast<IdxPair *>(Mem_calloc(size, sizeof(IdxPair)));
        if (!index->pairs)
            err = Res_noMemory;
        index->pairMask = size - 1;
    }
    for (uint32_t r = 0; r < index->ruleCount && !err; r++) {
        const IdxRule *rule = &index->rules[r];
        const IdxStep *subject = &index->steps[rule->firstStep + rule->stepCount - 1];
        uint32_t key =
            subject->partCount ? index->parts[subject->firstPart + subject->partCount - 1] : 0;
        err = fileRule(index, r, key);
    }
    if (err) {
        style::freeIndex(index);
        return err;
    }
    *out = index;
    return Res_ok;
}

bool isStale(Edr_StyleCtx *context, const Edr_StyleIndex *index)
{
    DocRequestTable *table = context->doc->requests;
    uint32_t i = 0;
    for (Request *q; (q = DocRequests_lentAt(table, i)) != nullptr; i++)
        if (i >= index->sheetCount || index->sheets[i].sheet != q ||
            index->sheets[i].last != q->last)
            return true;
    if (i != index->sheetCount)
        return true;
    return index->unresolved && nameCount(context->doc->strings) != index->nameCount;
}

// Within a pass whose full check passed: the sheets the index holds are
// locked (no rule joins them), so it is current unless a sheet was added
// or a missing name may have been interned.
bool quickCurrent(Edr_StyleCtx *context, const Edr_StyleIndex *index)
{
    const DocRequestTable *table = context->doc->requests;
    if ((table ? table->count : 0) != index->sheetCount)
        return false;
    return !index->unresolved || nameCount(context->doc->strings) == index->nameCount;
}

bool hasKey(const uint32_t *keys, uint32_t n, uint32_t k)
{
    for (uint32_t i = 0; i < n; i++)
        if (keys[i] == k)
            return true;
    return false;
}

bool stepHolds(const Edr_StyleIndex *index, const IdxStep *s, const uint32_t *keys, uint32_t n,
               uint32_t state)
{
    if (s->state & ~state)
        return false;
    for (uint32_t i = 0; i < s->partCount; i++)
        if (!hasKey(keys, n, index->parts[s->firstPart + i]))
            return false;
    return true;
}

bool nodeHolds(Edr_StyleCtx *c, const Edr_StyleIndex *index, const IdxStep *s, Edr_Node *node)
{
    if (!style::groupOf(node))
        return false;
    uint32_t keys[style::maxNodeKeys];
    uint32_t n = style::nodeKeys(node, keys);
    // The state is looked at only for a step that asks for one.
    return stepHolds(index, s, keys, n, s->state ? style::nodeState(c, node) : 0);
}

// How matching the steps before a node ended. A failure says how far back
// a retry could help: with another candidate for the step's own relation
// ("next"), only with another candidate for the nearest ancestor relation
// below ("nextAncestor"), or nowhere ("never": the chain ran out of
// ancestors or siblings, and every other candidate lies further up or
// back still).
enum class StepMatch { yes, next, nextAncestor, never };

// Whether steps 0..i-1 of the rule match the ancestors (or the previous
// siblings) of node, which matched step i. Each failure tells the callers
// whether trying a further ancestor can help, so that a rule of many
// ancestor steps over a deep tree (which a style sheet and a document can
// both choose) costs a walk up the tree per step instead of trying every
// combination of ancestors.
StepMatch matchSteps(Edr_StyleCtx *ctx, const Edr_StyleIndex *index, const IdxRule *rule,
                     uint32_t i, Edr_Node *node)
{
    if (i == 0)
        return StepMatch::yes;
    const IdxStep *step = &index->steps[rule->firstStep + i];
    const IdxStep *prev = step - 1;
    const uint32_t comb = step->combinator;
    Edr_Node *c = comb == combAdjacent ? style::previousGroup(ctx, node) : node->parentNode;
    for (; c; c = c->parentNode) {
        StepMatch r = nodeHolds(ctx, index, prev, c) ? matchSteps(ctx, index, rule, i - 1, c)
                                                     : StepMatch::next;
        if (r == StepMatch::yes || r == StepMatch::never || comb == combAdjacent)
            return r;
        // The parent was the only candidate of a child step: the nearest
        // ancestor step below may try a further ancestor.
        if (comb == combChild)
            return StepMatch::nextAncestor;
    }
    return comb == combAdjacent ? StepMatch::nextAncestor : StepMatch::never;
}

bool matchBefore(Edr_StyleCtx *ctx, const Edr_StyleIndex *index, const IdxRule *rule, uint32_t i,
                 Edr_Node *node)
{
    return matchSteps(ctx, index, rule, i, node) == StepMatch::yes;
}

int addEntry(Edr_StyleCtx *context, const IdxRule *r)
{
    if (grow(reinterpret_cast<void **>(&context->entries), &context->entryCapacity,
             context->entryCount + 1, sizeof(Edr_StyleEntry)))
        return Res_noMemory;
    context->entries[context->entryCount++] = Edr_StyleEntry{r->rule, r->weight, r->sequence};
    return Res_ok;
}

// The keys of a node's ancestors, gathered once per node when a rule with
// ancestor steps first needs them: a rule one of whose ancestor steps asks
// for a key no ancestor carries cannot match, which the set tells without
// walking the ancestors for each rule (in a tree nested a hundred levels
// deep that walk, for every node and every such rule, was most of the
// style work). The keys go to an open-addressing set, so a lookup is exact;
// past ancestorKeyLimit distinct keys the set gives up and every rule is
// walked.
enum : uint32_t {
    ancestorKeySlots = 512,
    ancestorKeyLimit = ancestorKeySlots / 2,
};

struct AncestorKeys {
    uint32_t slots[ancestorKeySlots]; // 0: empty
    uint32_t list[ancestorKeyLimit];  // the keys in the order met
    uint32_t count;
    bool ready;
    bool overflow;
};

uint32_t keySlot(uint32_t key)
{
    return (key * 2654435761u) >> (32 - 9);
}

static_assert(ancestorKeySlots == 1u << 9, "keySlot takes 9 bits");

void addAncestorKey(AncestorKeys *a, uint32_t key)
{
    for (uint32_t i = keySlot(key);; i = (i + 1) & (ancestorKeySlots - 1)) {
        if (a->slots[i] == key)
            return;
        if (!a->slots[i]) {
            if (a->count == ancestorKeyLimit) {
                a->overflow = true;
                return;
            }
            a->slots[i] = key;
            a->list[a->count++] = key;
            return;
        }
    }
}

bool ancestorHasKey(const AncestorKeys *a, uint32_t key)
{
    if (!key)
        return false; // no node carries key 0
    if (a->overflow)
        return true;
    for (uint32_t i = keySlot(key);; i = (i + 1) & (ancestorKeySlots - 1)) {
        if (a->slots[i] == key)
            return true;
        if (!a->slots[i])
            return false;
    }
}

void gatherAncestorKeys(AncestorKeys *a, Edr_Node *node)
{
    std::memset(a->slots, 0, sizeof a->slots);
    a->count = 0;
    a->overflow = false;
    for (Edr_Node *p = node->parentNode; p && !a->overflow; p = p->parentNode) {
        uint32_t keys[style::maxNodeKeys];
        uint32_t n = style::nodeKeys(p, keys);
        for (uint32_t i = 0; i < n; i++)
            addAncestorKey(a, keys[i]);
    }
    a->ready = true;
}

// False when some step of the rule that must match an ancestor of node
// (every step up to the first sibling relation, counted from the subject)
// asks for a key that no ancestor carries; true when the rule may match.
bool ancestorsMayMatch(const Edr_StyleIndex *index, const IdxRule *rule, Edr_Node *node,
                       AncestorKeys *a)
{
    for (uint32_t i = rule->stepCount - 1; i > 0; i--) {
        const IdxStep *step = &index->steps[rule->firstStep + i];
        if (step->combinator == combAdjacent)
            return true;
        if (!a->ready)
            gatherAncestorKeys(a, node);
        const IdxStep *ancestor = step - 1;
        for (uint32_t k = 0; k < ancestor->partCount; k++)
            if (!ancestorHasKey(a, index->parts[ancestor->firstPart + k]))
                return false;
    }
    return true;
}

// The pair rules filed under a node's key that match it: by walking the
// key's pair chain when it is shorter than the list of the ancestors' keys
// (or that list overflowed), else by looking each ancestor key up in the
// pair table.
int collectPairs(Edr_StyleCtx *context, const Edr_StyleIndex *index, const IdxSlot *slot,
                 Edr_Node *node, AncestorKeys *ancestors)
{
    if (!ancestors->ready)
        gatherAncestorKeys(ancestors, node);
    if (ancestors->overflow || slot->pairCount <= ancestors->count) {
        for (uint32_t r = slot->pairHead; r != noRule; r = index->rules[r].next) {
            const IdxRule *rule = &index->rules[r];
            if (!ancestorHasKey(ancestors, rule->ancestorKey))
                continue;
            // An overflowed set answers yes to every key: walk then.
            if (ancestors->overflow && !matchBefore(context, index, rule, 1, node))
                continue;
            if (int err = addEntry(context, rule))
                return err;
        }
        return Res_ok;
    }
    for (uint32_t k = 0; k < ancestors->count; k++) {
        const IdxPair *p = findPair(index, ancestors->list[k], slot->key);
        if (!p->ancestor)
            continue;
        for (uint32_t r = p->head; r != noRule; r = index->rules[r].nextPair)
            if (int err = addEntry(context, &index->rules[r]))
                return err;
    }
    return Res_ok;
}

int collectChain(Edr_StyleCtx *context, const Edr_StyleIndex *index, uint32_t head, Edr_Node *node,
                 const uint32_t *keys, uint32_t n, uint32_t state, bool withAncestors,
                 AncestorKeys *ancestors)
{
    for (uint32_t r = head; r != noRule; r = index->rules[r].next) {
        const IdxRule *rule = &index->rules[r];
        if (rule->stepCount > 1 && !withAncestors)
            continue;
        if (!rule->plainSubject &&
            !stepHolds(index, &index->steps[rule->firstStep + rule->stepCount - 1], keys, n, state))
            continue;
        if (rule->ancestorKey) {
            if (!ancestors->ready)
                gatherAncestorKeys(ancestors, node);
            if (!ancestorHasKey(ancestors, rule->ancestorKey))
                continue;
            // An overflowed set answers yes to every key: walk then.
            if (ancestors->overflow && !matchBefore(context, index, rule, 1, node))
                continue;
        } else if (rule->stepCount > 1 &&
                   (!ancestorsMayMatch(index, rule, node, ancestors) ||
                    !matchBefore(context, index, rule, rule->stepCount - 1, node)))
            continue;
        if (int err = addEntry(context, rule))
            return err;
    }
    return Res_ok;
}

} // namespace

namespace style {

bool siblingsMatchAlike(Edr_StyleCtx *context)
{
    if (!hasSheets(context->doc))
        return true;
    const Edr_StyleIndex *index = context->index;
    return index && !index->adjacentRules &&
           ((context->indexChecked && quickCurrent(context, index)) || !isStale(context, index));
}

int collectRules(Edr_StyleCtx *context, Edr_Node *node, const uint32_t *keys, uint32_t keyCount,
                 uint32_t state, bool withAncestors)
{
    context->entryCount = 0;
    // Checking every sheet costs a step per sheet for each node: in a pass
    // that found the index current once, only a sheet added since and the
    // names are looked at.
    if (context->index && !(context->indexChecked && quickCurrent(context, context->index)) &&
        isStale(context, context->index))
        Edr_StyleCtx_dropIndex(context);
    if (!context->index) {
        if (int err = compile(context, &context->index))
            return err;
    }
    if (context->inPass)
        context->indexChecked = 1;
    const Edr_StyleIndex *index = context->index;
    AncestorKeys ancestors;
    ancestors.ready = false;
    for (uint32_t i = 0; i < keyCount; i++) {
        const IdxSlot *s = findSlot(index, keys[i]);
        if (!s)
            continue;
        if (int err = collectChain(context, index, s->head, node, keys, keyCount, state,
                                   withAncestors, &ancestors))
            return err;
        if (s->pairCount && withAncestors) {
            if (int err = collectPairs(context, index, s, node, &ancestors))
                return err;
        }
    }
    if (int err = collectChain(context, index, index->universalHead, node, keys, keyCount, state,
                               withAncestors, &ancestors))
        return err;
    std::sort(context->entries, context->entries + context->entryCount,
              [](const Edr_StyleEntry &a, const Edr_StyleEntry &b) {
                  return a.weight != b.weight ? a.weight < b.weight : a.sequence < b.sequence;
              });
    return Res_ok;
}

} // namespace style
