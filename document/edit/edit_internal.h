// What the selection and the editing code share inside document/edit.
#pragma once

#include <cstdint>

struct Edr_Doc;
struct Edr_Node;
struct StyleRule;

// The units of a text node (null and 0 for other nodes). Text nodes never
// change, so a node held by a reference may be read without the lock.
struct Edr_TextSpan {
    const char16_t *chars;
    uint32_t length;
};
Edr_TextSpan Edr_Sel_textOf(Edr_Node *node);
// The first id of a group (0 for none or a non-group). Read lock held.
uint32_t Edr_Sel_firstIdOf(Edr_Node *group);
// The registered rule whose key is key (lent), or null. Read lock held.
const StyleRule *Edr_Sel_findRuleLocked(Edr_Doc *doc, uint32_t key);

// The hidden-text answers of the registered rules by first key, made once
// for a walk that tests many nodes (a selection's or its text's): a file
// may register a rule for every run, and each test by itself walks the
// rules up to the one it names, so a walk would cost its nodes times the
// rules. An open hash table of size slots (a power of two, at most half
// full); a key of 0 marks a free slot (a key of 0 names no rule). Start it
// zeroed; free it with Edr_Sel_freeHiddenMemo.
struct Edr_HiddenMemo {
    uint32_t tests; // the nodes tested so far
    uint32_t size;  // 0 until made
    uint32_t count; // keys held
    bool failed;    // memory ran out: every test walks the rules
    uint32_t *keys;
    uint8_t *hidden; // the answer of each slot's key
};
// Edr_Sel_isHiddenText, answered from the table once more than a few nodes
// were tested (the table is made then, under the read lock, with the rule
// that the rule look-up finds first for each key). No lock held.
int Edr_Sel_memoHidden(Edr_Doc *doc, Edr_HiddenMemo *memo, Edr_Node *node);
void Edr_Sel_freeHiddenMemo(Edr_HiddenMemo *memo);
