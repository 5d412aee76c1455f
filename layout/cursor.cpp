// The measuring cursor's arithmetic: runs raise the narrowest width, lines
// the widest, and a break opportunity starts a new run.
#include <algorithm>
#include <cstdint>

#include "core/style/propids.h"
#include "document/style/style.h"
#include "layout/layout.h"

namespace {

// a + b held to the 32-bit range: content wider than the coordinate range
// (an unbroken run hundreds of thousands of characters long) measures as
// wide as can be rather than wrapping round to a narrow or negative width.
int32_t cursorAdd(int32_t a, int32_t b)
{
    int64_t v = int64_t(a) + b;
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v);
}

} // namespace

void Layout_advanceX(LayoutCursor *cursor, int32_t d)
{
    cursor->x = cursorAdd(cursor->x, d);
    cursor->extentX = std::max(cursor->extentX, cursorAdd(cursor->x, cursor->extra));
}

void Layout_advanceY(LayoutCursor *cursor, int32_t d)
{
    cursor->y = cursorAdd(cursor->y, d);
    cursor->extentY = std::max(cursor->extentY, cursorAdd(cursor->y, cursor->extra));
}

void Layout_newLine(LayoutCursor *cursor)
{
    if (cursor->whiteSpace == KwId_nowrap && !cursor->fixedCell)
        return;
    cursor->x = 0;
}

void LayoutCursor_init(LayoutCursor *cursor, int32_t *start, const Edr_Style *style)
{
    cursor->origin = start;
    cursor->originY = start ? start[1] : 0;
    cursor->extentX = cursor->extentY = 0;
    cursor->x = cursor->y = 0;
    cursor->extra = 0;
    cursor->whiteSpace = KwId_normal;
    // A width is set when it holds anything but auto.
    uint32_t width = style ? Edr_Style_get(style, PropId_width, nullptr) : 0;
    bool widthSet = width != 0 && width != KwId_auto;
    cursor->fixedCell =
        widthSet && Edr_Style_get(style, PropId_display, nullptr) == KwId_tableCell ? 1 : 0;
}
