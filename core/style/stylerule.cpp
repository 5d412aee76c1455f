// Style rules: the property list, the match list and setting precedence.
#include "core/style/stylerule.h"

#include "core/mem/mem.h"
#include "core/result.h"

namespace {

// A new item holding a copy of *value; null with *err set on failure.
StylePropItem *newItem(const Prop *value, int *err)
{
    // Zeroed allocation means the item's next is null and its value starts blank, so Prop_free on
    // a failed copy only meets what Prop_copy filled in.
    StylePropItem *item = static_cast<StylePropItem *>(Mem_calloc(1, sizeof(StylePropItem)));
    if (!item) {
        *err = Res_noMemory;
        return nullptr;
    }
    *err = Prop_copy(&item->value, value);
    // A failed copy may leave part of the value built, so it is freed along with the item before
    // the error goes back.
    if (*err) {
        Prop_free(&item->value);
        Mem_free(item);
        return nullptr;
    }
    return item;
}

void freeItem(StylePropItem *item)
{
    Prop_free(&item->value);
    Mem_free(item);
}

void appendItem(StyleRule *rule, StylePropItem *item)
{
    // The new item becomes the tail, so its link must end the list; a null lastProp means the list
    // is empty and the item is also the head.
    item->next = nullptr;
    if (rule->lastProp)
        rule->lastProp->next = item;
    else
        rule->firstProp = item;
    rule->lastProp = item;
}

size_t countProps(const StyleRule *rule)
{
    size_t n = 0;
    for (const StylePropItem *p = rule->firstProp; p; p = p->next)
        n++;
    return n;
}

// 1 when every value of a has an equal value in b.
bool allIn(const StyleRule *a, const StyleRule *b)
{
    // For each value of a this scans b from its head, so one item of b can answer several equal
    // values of a. Duplicates are therefore not counted here, and StyleRule_equalProps compares
    // the list lengths first.
    for (const StylePropItem *p = a->firstProp; p; p = p->next) {
        const StylePropItem *q = b->firstProp;
        while (q && !Prop_equal(&p->value, &q->value))
            q = q->next;
        if (!q)
            return false;
    }
    return true;
}

} // namespace

int StyleRule_create(StyleRule **out)
{
    *out = static_cast<StyleRule *>(Mem_calloc(1, sizeof(StyleRule)));
    return *out ? 0 : Res_noMemory;
}

void StyleRule_clearProps(StyleRule *rule)
{
    StylePropItem *p = rule->firstProp;
    while (p) {
        StylePropItem *next = p->next;
        freeItem(p);
        p = next;
    }
    rule->firstProp = nullptr;
    rule->lastProp = nullptr;
}

void StyleRule_destroy(StyleRule *rule)
{
    if (!rule)
        return;
    // shares counts owners besides the first. Any nonzero count only drops by one: after one
    // StyleRule_share, the first destroy decrements and the second frees.
    if (rule->shares) {
        rule->shares--;
        return;
    }
    StyleMatch *m = rule->matches;
    while (m) {
        StyleMatch *next = m->next;
        Mem_free(m);
        m = next;
    }
    StyleRule_clearProps(rule);
    Mem_free(rule);
}

int StyleRule_share(StyleRule *rule)
{
    // Refusing at the maximum keeps the count from wrapping to 0, which would let the next destroy
    // free the rule while other owners still hold it.
    if (rule->shares == UINT32_MAX)
        return Res_noMemory;
    rule->shares++;
    return Res_ok;
}

int StyleRule_addMatch(StyleRule *rule, uint32_t key, uint32_t value, uint32_t weight)
{
    StyleMatch *m = static_cast<StyleMatch *>(Mem_malloc(sizeof(StyleMatch)));
    if (!m)
        return Res_noMemory;
    *m = StyleMatch{key, value, nullptr};
    // Match items keep no tail pointer, so the link is walked to the end to keep insertion order.
    StyleMatch **link = &rule->matches;
    while (*link)
        link = &(*link)->next;
    *link = m;
    // Unsigned addition wraps modulo 2^32.
    rule->weight += weight;
    return 0;
}

int StyleRule_addMatch1(StyleRule *rule, uint32_t key)
{
    return StyleRule_addMatch(rule, key, 0, 1);
}

int StyleRule_addMatch10(StyleRule *rule, uint32_t key)
{
    return StyleRule_addMatch(rule, key, 0, 10);
}

void StyleRule_setWeight(StyleRule *rule, uint32_t weight)
{
    rule->weight = weight;
}

int StyleRule_appendProp(StyleRule *rule, const Prop *value)
{
    int err;
    StylePropItem *item = newItem(value, &err);
    if (!item)
        return err;
    appendItem(rule, item);
    return 0;
}

int StyleRule_appendPropOnce(StyleRule *rule, const Prop *value)
{
    // The check goes by id alone; an unequal value with the same id is also left as it is.
    if (StyleRule_findProp(rule, value->id))
        return 0;
    return StyleRule_appendProp(rule, value);
}

int StyleRule_appendProps(StyleRule *rule, const StyleRule *other)
{
    // Counted first, so that appending a rule to itself copies each value
    // once instead of chasing its own new tail.
    size_t n = countProps(other);
    const StylePropItem *p = other->firstProp;
    for (size_t i = 0; i < n; i++, p = p->next) {
        int err = StyleRule_appendProp(rule, &p->value);
        if (err)
            return err;
    }
    return 0;
}

int StyleRule_setProp(StyleRule *rule, const Prop *value, int *changed)
{
    *changed = 0;
    StylePropItem *prev = nullptr, *found = rule->firstProp;
    while (found && found->value.id != value->id) {
        prev = found;
        found = found->next;
    }
    if (found) {
        // A stored value with the precedence flag can only be replaced by another flagged value.
        if (Prop_testFlags(&found->value, Prop_flagPrecedence) &&
            !Prop_testFlags(value, Prop_flagPrecedence))
            return 0;
        if (Prop_equal(&found->value, value))
            return 0;
    }
    *changed = 1;
    int err;
    StylePropItem *item = newItem(value, &err);
    if (!item)
        return err;
    if (!found) {
        appendItem(rule, item);
        return 0;
    }
    // The new item takes the old one's place in the list, so property order is kept.
    item->next = found->next;
    if (prev)
        prev->next = item;
    else
        rule->firstProp = item;
    // When the replaced item was the tail, the tail pointer must follow, or later appends would
    // link onto freed memory.
    if (rule->lastProp == found)
        rule->lastProp = item;
    freeItem(found);
    return 0;
}

int StyleRule_removeProp(StyleRule *rule, uint32_t id, int *removed)
{
    *removed = 0;
    StylePropItem *prev = nullptr, *p = rule->firstProp;
    while (p && p->value.id != id) {
        prev = p;
        p = p->next;
    }
    if (!p)
        return 0;
    if (prev)
        prev->next = p->next;
    else
        rule->firstProp = p->next;
    // Removing the tail makes prev the new tail; for a single-item list prev is null, which leaves
    // both ends null.
    if (rule->lastProp == p)
        rule->lastProp = prev;
    freeItem(p);
    *removed = 1;
    return 0;
}

StylePropItem *StyleRule_findProp(const StyleRule *rule, uint32_t id)
{
    StylePropItem *p = rule->firstProp;
    while (p && p->value.id != id)
        p = p->next;
    return p;
}

StylePropItem *StyleRule_firstProp(const StyleRule *rule)
{
    return rule ? rule->firstProp : nullptr;
}

// Walk: next = StyleRule_firstProp(rule); while next is not null, next = StyleRule_nextProp(next,
// &cur) and then use cur.
StylePropItem *StyleRule_nextProp(StylePropItem *item, StylePropItem **current)
{
    *current = item;
    return item ? item->next : nullptr;
}

uint32_t StyleRule_firstKey(const StyleRule *rule)
{
    return rule && rule->matches ? rule->matches->key : 0;
}

int StyleRule_hasNoProps(const StyleRule *rule)
{
    return rule->firstProp == nullptr ? 1 : 0;
}

int StyleRule_clone(StyleRule **out, const StyleRule *source)
{
    *out = nullptr;
    if (!source)
        return 0;
    StyleRule *copy;
    int err = StyleRule_create(&copy);
    if (err)
        return err;
    err = StyleRule_appendProps(copy, source);
    for (const StyleMatch *m = source->matches; m && !err; m = m->next)
        err = StyleRule_addMatch(copy, m->key, m->value, 0);
    if (err) {
        // The copy has no shares, so this frees it with whatever was already appended.
        StyleRule_destroy(copy);
        return err;
    }
    copy->weight = source->weight;
    *out = copy;
    return 0;
}

int StyleRule_equalProps(const StyleRule *a, const StyleRule *b)
{
    if (!a || !b)
        return 0;
    // Equal lengths plus containment both ways: {x,y} against {x,y,y} fails here on 2 against 3.
    if (countProps(a) != countProps(b))
        return 0;
    return allIn(a, b) && allIn(b, a) ? 1 : 0;
}
