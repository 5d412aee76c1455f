// Page group records: the drawing made for a page, or for a group nested
// in it, kept with its bounding rectangle and a stack of marker entries
// until the page layer hands it to the document model; and the drawing
// lists whose items the records take over.
#pragma once

#include <cstdint>

#include "core/task/lock.h"

struct DrawItem;

// One drawing item of a chain, linked through its own next field; the
// item is owned.
struct PdfDrawItem {
    PdfDrawItem *next;
    DrawItem *item;
};

// Drawing items collected in order, before a group record takes them.
struct PdfDrawList {
    PdfDrawItem *first;
    PdfDrawItem *last;
};

// A marker entry: three words of the caller, a fourth word, the next
// entry of its record's stack (newest first) and a sixth word that links
// the entry into a counted list (PdfMarkerList).
struct PdfMarker {
    intptr_t words[3];
    intptr_t fourth;
    PdfMarker *next;
    PdfMarker *chain;
};

// A list of marker entries linked through their sixth word, with the lock
// it is counted under.
struct PdfMarkerList {
    Lock lock;
    PdfMarker *first;
};

struct PdfGroup {
    int32_t head[3]; // cleared at creation
    float rect[4];   // x0, y0, x1, y1
    int32_t word;    // cleared at creation
    uint32_t kind;   // the page layer's word
    // Nine words cleared at creation.
    void *block;        // a heap block freed with the record
    PdfMarker *markers; // the marker stack, newest first
    void *secondBlock;  // a second heap block freed with the record
    intptr_t spare[6];
    PdfDrawItem *items; // the first drawing item
    PdfGroup *next;     // the next group record of the page
};

// An empty drawing list. 0, or 1 when memory runs out (*out null).
[[nodiscard]] int Pdf_DrawList_create(PdfDrawList **out);
// Appends item at the end of the list, which takes it over. 0, or 1 when
// memory runs out (the item then stays the caller's).
[[nodiscard]] int Pdf_DrawList_add(PdfDrawList *list, DrawItem *item);
// Takes the list's items off it: the first of their chain (null when
// there are none); the list is left empty.
PdfDrawItem *Pdf_DrawList_detach(PdfDrawList *list);
// Releases the items still in the list, then the list (null allowed).
void Pdf_DrawList_release(PdfDrawList *list);

// A cleared group record with the rectangle (x0, y0, x1, y1; null: the
// default rectangle, all zero) and kind, appended to the chain at *chain
// (an empty chain starts with it). The drawing list's items go to the end
// of the chain's last record, the new one, and the list is released: on
// failure too, so that the caller never keeps it. 0 with *out the record
// (null allowed), or 1 when memory runs out.
[[nodiscard]] int Pdf_Group_create(PdfGroup **chain, PdfDrawList *list, const float *rect,
                                   uint32_t kind, PdfGroup **out);
// Moves the list's items after the last item of the last record of the
// chain that starts at record. The list stays, empty.
void Pdf_Group_appendItems(PdfGroup *record, PdfDrawList *list);
// Releases each drawing item of the record.
void Pdf_Group_freeItems(PdfGroup *record);
// Frees every record of the chain with its items, its two blocks and its
// marker stack (null allowed).
void Pdf_Group_freeChain(PdfGroup *first);

// Pushes a marker entry of the five words (the caller's three, the fourth
// and the sixth, a link) on the record's stack. 0, or 1 when memory runs
// out.
[[nodiscard]] int Pdf_Group_pushMarker(PdfGroup *record, intptr_t a, intptr_t b, intptr_t c,
                                       intptr_t fourth, PdfMarker *chain);
// Frees the record's whole marker stack.
void Pdf_Group_clearMarkers(PdfGroup *record);
// Clears the stack, then pushes the entry.
[[nodiscard]] int Pdf_Group_replaceMarker(PdfGroup *record, intptr_t a, intptr_t b, intptr_t c,
                                          intptr_t fourth, PdfMarker *chain);

// The number of entries of the list, counted under its lock along each
// entry's sixth word.
uint32_t Pdf_Doc_countList(PdfMarkerList *list);
