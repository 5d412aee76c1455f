// The marks that code outside the display manager leaves on its views.
#pragma once

struct EngineContext;

// Clears the marks left on the views of the engine's display manager: on
// every view the 16-bit count of interrupted high-quality passes (so the
// next pass may be interrupted again), the draw-through flag and the spare
// word. Nothing without a display manager.
void DocList_clearViewMarks(EngineContext *context);
