// The host's search entry points, built over the viewer (search.cpp). The
// requests and records they answer with are in platform/api/search.h.
#pragma once

#include <cstdint>

#include "platform/api/search.h"

// Starts a search for the 8-bit (UTF-8) text (copied as UTF-16); a > 0
// searches backward, b and c are the engine's option words. 0 for an
// empty or unconvertible text.
int App_searchStart(EngineInstance *instance, const char *text, intptr_t a, intptr_t b, intptr_t c);
int App_searchNext(EngineInstance *instance);
int App_searchPrevious(EngineInstance *instance);
// The follow-up step (direction 2): the search goes on after a match.
int App_searchFollowUp(EngineInstance *instance);
// Makes the engine's search go on from the page index.
int App_searchSetPage(EngineInstance *instance, intptr_t index);
int App_searchCancel(EngineInstance *instance);

// The deferred calls.
void Search_runStart(EngineInstance *instance, void *request);
void Search_runNext(EngineInstance *instance, void *unused);
void Search_runPrevious(EngineInstance *instance, void *unused);
void Search_runFollowUp(EngineInstance *instance, void *unused);
void Search_runSetPage(EngineInstance *instance, void *index);
void Search_runCancel(EngineInstance *instance, void *unused);
// The completion of a start request that never ran: frees it.
void Search_freeStartRequest(void *block);

// The engine's result callback (on the search worker; owner is the
// instance): posts the result to the application thread.
void Search_onResult(void *owner, int32_t status, const SearchOutcome *result);
// Shows a result and tells the host (message: the posted copy, freed).
void Search_deliverResult(EngineInstance *instance, void *message);
// A result of a page-by-page search: the walk to the next page, or the
// result delivered. A result for a document that is not searched page by
// page (decided here, on the application thread) is delivered as it is.
void Search_onResultPaged(EngineInstance *instance, void *message);

// Sends {0x10003, status} to the host.
void Search_reportStatus(EngineInstance *instance, int32_t status);
// 1 blocks screen output (and marks the state busy), 0 releases and
// refreshes it.
void Search_setBusy(FvViewer *viewer, int flag);
// The document point of the view's top-left corner (moved by the view's
// left and top margins).
void Search_viewOrigin(FvViewer *viewer, FvPage *page, Point *out);
// One step of the engine in direction 0, 1 or 2. 0 or an error.
[[nodiscard]] int Search_step(FvViewer *viewer, FvPage *page, int32_t direction);
// The viewer's page-ready event: a walk moving to its next page (phase 1)
// starts the step there in its direction.
void Search_onPageReady(FvViewer *viewer);
