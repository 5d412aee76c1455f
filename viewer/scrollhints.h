// The page record's hints about its scrolled column. (The private copy of
// the scale request an image is drawn for lives with the image views,
// graphics/imageview.h.)
#pragma once

#include <cstdint>

struct FvViewer;

enum : uint32_t {
    ScrollHint_undecided = 2, // no column answered
};

// Resets the viewer's own page record's hints to {2, 2, 0, 0}; when the
// record has a document that its page view shows, reads the shown page's
// column flags (before, after) into the first two words. Callers ignore
// the result: 0, or the error of reading the page's key.
[[nodiscard]] int FvPage_refreshScrollHints(FvViewer *viewer);

// The scrolled-column flags of document's page (key, kind): whether its
// column has content before and after the shown part (0 or 1) into
// *before and *after. 0; Res_noSuchPage when the page has no column (the words are
// left as they were); the page list's error when the page is absent.
struct Edr_Doc;
[[nodiscard]] int Page_queryScrollHints(Edr_Doc *document, int32_t key, uint32_t kind,
                                        uint32_t *before, uint32_t *after);
