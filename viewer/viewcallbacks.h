// The viewer's view-callback record.
//
// The viewer record's callback record (ViewCallbacks, viewer/viewer.h) has
// three slots: the viewer's own operations, its mode operations and the
// identity-screen operations; it is made and filled here and freed here.
#pragma once

struct FvViewer;

// Allocates the viewer's callback record (freeing one it had) and fills
// slots 2 and 3. 0; 1 when memory runs out; Res_nullInput for a null viewer.
[[nodiscard]] int FvViewer_createCallbacks(FvViewer *viewer);
// Stores a new identity-screen operation record {show, stop, running} in
// slot 3 (the old one freed). 1 when stored; 0 for a null viewer, a
// missing callback record, or no memory (slot 3 then null).
int FvViewer_installIdentOps(FvViewer *viewer);
// Frees the three slot records and the callback record (slot 1 must be a
// heap record or null); the viewer's slot becomes null.
void FvViewer_freeCallbacks(FvViewer *viewer);
