// The focus highlight: making a node the document's focus (its boxes in
// the page views outlined as one temporary highlight), and finding where a
// node is shown.
#pragma once

#include <cstdint>

#include "document/edr/pageview.h"

struct Edr_Doc;
struct Edr_Node;

enum : int32_t {
    Select_notShown = 4102, // no page view shows the node
    // Modes of Select_setFocus.
    Select_focusMake = 0,    // make the node the focus
    Select_focusLasting = 1, // add a lasting highlight for the node
    Select_focusMeasure = 2, // only measure the node's focus rectangle
};

// The focus marking of a display item, in bits 3-4 of its flags: 0 none,
// 1 to be checked (every item starts so), 2 a focus target, 3 focused.
enum : uint32_t {
    Select_markShift = 3,
    Select_markMask = 3u << 3,
    Select_markNone = 0,
    Select_markPending = 1,
    Select_markTarget = 2,
    Select_markFocused = 3,
};
struct ObjHeader;
uint32_t Select_focusMark(const ObjHeader *item);
void Select_setFocusMark(ObjHeader *item, uint32_t mark);

// Sets the focus of the document's highlight style to node (mode 0),
// highlights node without keeping it (mode 1) or only measures it (mode
// 2). In mode 0 the old focus goes first: its temporary highlights are
// removed from every view, its focused items marked focus targets again
// and its reference dropped. Each item of the node still to be checked is
// marked a focus target (a box, a node that takes the focus) or nothing.
// The node's boxes in the views, each grown by 1820 units (only those
// connected by overlap to the focus part's box when a part is given), are
// outlined as one path and highlighted in the colours of the focus kind,
// and their focus targets marked focused (not when measuring); outRect
// (may be null) gets their bounding box. Unless the focus navigates
// between images, an image item gives its own outline instead of a box
// (the first one only, marked focused unless measuring), which is the
// highlight when the node has no other box. 0, 4102 when no view shows
// the node, or an error; after an error the node is not the focus, holds
// no reference of the style and none of its items is marked focused (a
// failed mode 1 leaves the current focus as it was).
[[nodiscard]] int Select_setFocus(EngineContext *context, Edr_Doc *doc, HighlightStyle *style,
                                  Edr_Node *node, ObjHeader *part, int32_t kind, int32_t mode,
                                  int32_t outRect[4]);

// Select_setFocus mode 0: node (null: none) becomes the focus; when a node
// is given and the focus was set, the style's last reported focus area
// becomes its highlight's rectangle. 0, 4102 or an error.
[[nodiscard]] int Select_focusNode(EngineContext *context, Edr_Doc *doc, HighlightStyle *style,
                                   Edr_Node *node, ObjHeader *part, int32_t kind);
// Select_setFocus mode 2: only the node's focus rectangle into outRect.
[[nodiscard]] int Select_measureFocus(EngineContext *context, Edr_Doc *doc, HighlightStyle *style,
                                      Edr_Node *node, int32_t outRect[4]);

// Where node is shown among the page entries from first: *rect the
// bounding box of its items' boxes moved by their origins, *index the
// index of the entry that shows it (-1 when no view shows it). 0.
int Select_findFocusAt(Edr_PageEntry *first, const Edr_Node *node, int32_t rect[4], int32_t *index);

// The box of node in the page views of the document, in pixels at 96 per
// inch (p = (v * 96 + 32768) / 65536 of view units): x from x0, y from
// -y1, the width x1 - x0 and the height y1 - y0. All four are cleared
// first and stay 0 when no view shows the node. 0.
int Select_nodeRectPixels(Edr_Doc *doc, const Edr_Node *node, int32_t *x, int32_t *y,
                          int32_t *width, int32_t *height);

// The view rectangle of a sub-document node in its parent document's
// coordinates into out {x0, y0, x1, y1}: the bounding box of the node's
// display items in the parent's page views, moved by their origins; all 0
// when no view shows it. The caller holds the parent's read lock. 0 or an
// error.
[[nodiscard]] int View_subdocRect(Edr_Doc *doc, Edr_Node *subdoc, int32_t out[4], void *unused);
