// Focus navigation: scoring the focusable objects of a page against the
// focused one for a step in a direction.
#pragma once

#include <cstdint>

#include "core/geom/rect.h"

struct FvView;
struct FvPage;
struct FvArea;

enum : uint32_t {
    // Direction codes in bits 1-3 of the search flags; any other value
    // scores by plain distance.
    FocusDir_mask = 0x0E,
    FocusDir_left = 8,
    FocusDir_right = 10,
    FocusDir_up = 12,            // towards smaller y
    FocusDir_down = 14,          // towards larger y
    FocusDir_strict = 0x20,      // only candidates beyond the leading edge count
    FocusDir_visibleOnly = 0x40, // candidates outside the region are rejected
};

// What a step scores candidates against. The area is the part of the page
// searched: its leading edge is the one the travel starts from, its far
// edge the one it goes towards.
struct FocusScoreRecord {
    uint32_t flags;
    const Rect *region; // the visible region, or null
    Rect focus;         // the current focus rectangle
    Rect area;          // the search area
    int32_t offset[2];  // the page's offset, added to every candidate
};

// Scores a candidate rectangle (in page units): 1 with *primary and
// *secondary set when it is taken (the smallest primary, then the smallest
// secondary, wins), 0 when it is rejected.
int View_scoreCandidate(const FocusScoreRecord *record, const Rect *candidate, int64_t *primary,
                        int64_t *secondary);

// Finds the next focusable object (link, form field) from the current
// focus in direction 1 up, 2 down, 3 right, 4 left. Either output may stay
// null: an object to focus, or an area to bring into view (lent until the
// next call). 0 or an error.
[[nodiscard]] int Fv_findFocusInDirection(FvView *view, FvPage *page, int32_t direction,
                                          void **object, FvArea **area);
// Moves the focus to object (from Fv_findFocusInDirection); *area may be
// set to an area to show. 0 when moved.
[[nodiscard]] int Fv_moveFocus(FvView *view, FvPage *page, void *object, FvArea **area);
// Brings an area into view with the focus drawn on it.
void Fv_showFocusArea(FvView *view, FvPage *page, FvArea *area, int32_t flag);
