// The viewer's side of the document model: installs the table of viewer
// operations (highlight styles, shared lists, focus, publishing a layout
// pass, walks over laid-out objects) that the document model calls through
// (document/edr/viewops.h), and the table the display manager calls
// through (highlights, the item under a point, focus: DispmanViewOps,
// viewer/dispman/dispman.h).
#pragma once

struct EngineContext;

// Installs the table on context (again is harmless). 0; Res_missingArgument for
// a null context.
[[nodiscard]] int View_installDocumentOps(EngineContext *context);
// Installs the display manager's table on its context (again is harmless).
// 0; Res_missingArgument without a context or a display manager.
[[nodiscard]] int View_installDispmanOps(EngineContext *context);
