// Layer groups: the container display items a layer list in payload mode
// is handed over in (LayerList_wrapLayers). A group draws its children
// where they stand and owns them and the payload of the layer it took.
#pragma once

#include <cstdint>

#include "core/container/obj.h"

struct Rect;

extern const ObjClass LayerGroup_class;

// A new layer group with no children, no payload and the box given (an
// empty box for null). 0 or 1.
[[nodiscard]] int LayerGroup_create(const Rect *box, ObjHeader **out);
