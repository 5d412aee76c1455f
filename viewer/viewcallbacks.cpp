// The viewer's view-callback record, made and freed with the viewer.
#include "viewer/viewcallbacks.h"

#include "core/mem/mem.h"
#include "core/result.h"
#include "platform/api/app.h"
#include "viewer/flowmode.h"
#include "viewer/ident.h"
#include "viewer/viewer.h"

int FvViewer_createCallbacks(FvViewer *viewer)
{
    if (!viewer)
        return Res_nullInput;
    FvViewer_freeCallbacks(viewer);
    viewer->viewCallbacks = static_cast<ViewCallbacks *>(Mem_calloc(1, sizeof(ViewCallbacks)));
    if (!viewer->viewCallbacks)
        return Res_noMemory;
    // A record that cannot be made leaves its slot null: the caller refuses a viewer
    // without flow operations, and no identity screen shows without its record.
    (void)FlowMode_install(viewer);
    (void)FvViewer_installIdentOps(viewer);
    return Res_ok;
}

int FvViewer_installIdentOps(FvViewer *viewer)
{
    if (!viewer || !viewer->viewCallbacks)
        return 0;
    ViewCallbacks *cb = viewer->viewCallbacks;
    Mem_free(cb->identOps);
    cb->identOps = static_cast<IdentOps *>(Mem_calloc(1, sizeof(IdentOps)));
    if (!cb->identOps)
        return 0;
    *cb->identOps = IdentOps{Ident_show, Ident_stop, Ident_isRunning};
    return 1;
}

void FvViewer_freeCallbacks(FvViewer *viewer)
{
    if (!viewer || !viewer->viewCallbacks)
        return;
    ViewCallbacks *cb = viewer->viewCallbacks;
    // An identity screen still showing ends with the viewer.
    if (cb->identTask && cb->identOps && cb->identOps->stop)
        // The viewer goes either way; a stop that fails leaves the task to end by itself.
        (void)cb->identOps->stop(viewer->context, viewer->screen, &cb->identTask);
    Mem_free(const_cast<ViewCallbackOps *>(cb->ops));
    Mem_free(cb->modeOps);
    Mem_free(cb->identOps);
    Mem_free(cb);
    viewer->viewCallbacks = nullptr;
}
