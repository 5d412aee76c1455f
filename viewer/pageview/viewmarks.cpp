// Clearing the marks left on the display manager's views (viewer/pageview/viewmarks.h).
#include "viewer/pageview/viewmarks.h"

#include "core/context/context.h"
#include "viewer/dispman/dispman.h"

void DocList_clearViewMarks(EngineContext *context)
{
    DispmanCtx *dm = context ? Dispman_of(context) : nullptr;
    DispmanView *view = nullptr;
    while (dm && DocList_nextLocked(dm, &view, 0, 0)) {
        view->hqList.interruptedPasses = 0;
        view->drawThrough = 0;
        view->spare = 0;
    }
}
