// Interning: the byte-string table and use-counted record lists.
#include "core/container/intern.h"

#include <cstring>

#include "core/mem/mem.h"

uint32_t Intern_bucket(const void *bytes, size_t n)
{
    const uint8_t *p = static_cast<const uint8_t *>(bytes);
    uint32_t h = 5381;
    for (size_t i = 0; i < n; i++)
        h = h * 33u + p[i];
    // The product's top 10 bits pick the bucket, so the index runs from 0 to 1023 whatever the
    // input.
    return (h * 0x9e3779b9u) >> 22;
}

const char *Intern_bytes(InternTable *table, const void *bytes, size_t n)
{
    // Null bytes are allowed only for length 0, which interns the empty string.
    if (!table || (!bytes && n))
        return nullptr;
    InternTableNode **head = &table->heads[Intern_bucket(bytes, n)];
    InternTableNode **link = head;
    for (InternTableNode *node = *head; node; link = &node->next, node = node->next) {
        // Length is compared first, so strings holding zero bytes are told apart; memcmp is
        // skipped for length 0.
        if (node->length == n && (n == 0 || memcmp(node->bytes, bytes, n) == 0)) {
            // A hit moves to the front of its bucket, so a string asked for often is found after
            // fewer comparisons.
            if (node != *head) {
                *link = node->next;
                node->next = *head;
                *head = node;
            }
            return node->bytes;
        }
    }
    if (n > SIZE_MAX - offsetof(InternTableNode, bytes) - 1)
        return nullptr;
    // One block holds the node and the bytes plus a terminating zero, so the returned pointer
    // reads as a C string and stays fixed until Intern_clear.
    InternTableNode *node =
        static_cast<InternTableNode *>(Mem_malloc(offsetof(InternTableNode, bytes) + n + 1));
    if (!node)
        return nullptr;
    if (n)
        memcpy(node->bytes, bytes, n);
    node->bytes[n] = 0;
    node->length = n;
    node->next = *head;
    *head = node;
    return node->bytes;
}

const char *Intern_cstr(InternTable *table, const char *s)
{
    if (!s)
        return nullptr;
    return Intern_bytes(table, s, strlen(s));
}

void Intern_clear(InternTable *table)
{
    if (!table)
        return;
    // Every pointer handed out points into a node freed here.
    for (size_t i = 0; i < InternTable_buckets; i++) {
        InternTableNode *node = table->heads[i];
        while (node) {
            InternTableNode *next = node->next;
            Mem_free(node);
            node = next;
        }
        table->heads[i] = nullptr;
    }
}

int InternList_acquire(InternNode **head, const void *key, size_t recordSize,
                       InternRecordEqualFn equal, InternNode **out)
{
    *out = nullptr;
    InternNode **predLink = nullptr; // the link that points at pred
    InternNode *pred = nullptr;
    InternNode **link = head;
    uint32_t seen = 0;
    // Only the first InternList_scanLimit nodes are compared; a key that sits further down is not
    // seen and gets a new node at the head.
    for (InternNode *node = *head; node && seen < InternList_scanLimit; node = node->next, seen++) {
        if (equal(node->record, key)) {
            // The count stops at UINT32_MAX instead of wrapping to 0.
            if (node->useCount != UINT32_MAX)
                node->useCount++;
            // One step of promotion: with pred at 3, a hit that raises node from 3 to 4 puts node
            // before pred.
            if (pred && node->useCount > pred->useCount) {
                pred->next = node->next;
                node->next = pred;
                *predLink = node;
            }
            *out = node;
            return 0;
        }
        predLink = link;
        pred = node;
        link = &node->next;
    }
    if (recordSize > SIZE_MAX - sizeof(InternNode))
        return 1;
    InternNode *node = static_cast<InternNode *>(Mem_malloc(sizeof(InternNode) + recordSize));
    if (!node)
        return 1;
    // The record follows the node in the same block; key is copied as recordSize bytes, so it must
    // be a whole record.
    node->record = node + 1;
    if (recordSize)
        memcpy(node->record, key, recordSize);
    node->useCount = 1;
    node->next = *head;
    *head = node;
    *out = node;
    return 0;
}

void InternList_init(InternNode **head)
{
    if (head)
        *head = nullptr;
}

int InternList_keyEqual(const void *a, const void *b)
{
    const InternKey *x = static_cast<const InternKey *>(a);
    const InternKey *y = static_cast<const InternKey *>(b);
    for (int i = 0; i < 8; i++)
        if (x->words[i] != y->words[i])
            return 0;
    // The ninth word counts only as zero or non-zero.
    return (x->words[8] != 0) == (y->words[8] != 0);
}

void InternList_release(InternNode *node)
{
    // Releasing never frees; a node at 0 stays until InternList_purge.
    if (node && node->useCount > 0)
        node->useCount--;
}

void InternList_purge(InternNode **head)
{
    InternNode **link = head;
    // link is the pointer that leads to node, so a node is taken out without a previous pointer.
    while (InternNode *node = *link) {
        if (node->useCount == 0) {
            *link = node->next;
            Mem_free(node);
        } else {
            link = &node->next;
        }
    }
}

void InternList_free(InternNode **head)
{
    if (!head)
        return;
    while (InternNode *node = *head) {
        *head = node->next;
        Mem_free(node);
    }
}
