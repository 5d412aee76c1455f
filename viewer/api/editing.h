// The host's editing, saving and archive-listing entry points, built
// over the viewer (editmode.cpp, textedit.cpp, saveas.cpp and the archive
// listing). The requests, notification codes and records they answer
// with are in platform/api/editing.h.
#pragma once

#include <cstdint>

#include "platform/api/editing.h"

// Sends request 0x10016 with the code (reason 0). Nothing without a viewer.
void App_notifyHost(FvViewer *viewer, int32_t code);
// The same with the reason of a failed save.
void App_notifySaveOutcome(FvViewer *viewer, int32_t code, int32_t reason);

// Creates the edit-mode record and lets the editor install itself.
int App_setupEditMode(EngineInstance *instance);
// The edit-mode record's flags (0 without a record); read at once.
int App_isEditMode(EngineInstance *instance);
int App_isContentsEditing(EngineInstance *instance);
int App_isModified(EngineInstance *instance);
// Clears the modified flag (the host hears code 44, or 47 without a record).
int App_discardChanges(EngineInstance *instance);
// The edit call at a point: code 0x10005 selects, 0x10006 starts a
// selection, 0x10007 extends it.
int App_postEditCall(EngineInstance *instance, intptr_t x, intptr_t y, intptr_t code);
// A click at the screen point (x, y), on the application thread: the
// object shown there takes the focus and is sent a click (a link is
// followed, a form control acts). 1 when posted.
int App_postClick(EngineInstance *instance, intptr_t x, intptr_t y);
// The select key on the application thread: the focused object of the
// shown document acts as a click on it would (a link is followed, a
// control acts) and a focused text field opens its editor (the user is
// asked for its text). Nothing when nothing is focused. 1 when posted.
int App_postSelectFocus(EngineInstance *instance);
// The edit call at the view's own position: on the application thread the
// view gives the point of its on-screen cursor (code 5 when it shows none),
// then the call runs as App_postEditCall with {x, y, value}.
int App_postCellEdit(EngineInstance *instance, intptr_t value);
// Whether the editing support's edit-hook word is set (the view offers
// its secondary action) and whether its active-edit word is (an edit is
// in progress); read at once, 0 without a record.
int App_viewActionsEnabled(EngineInstance *instance);
int App_viewEditActive(EngineInstance *instance);
// Hook 1 (ends the edit: clears the selection) and hook 3 (opens the
// contents editor: request 0x17000).
int App_postViewPrimaryAction(EngineInstance *instance);   // ends the edit
int App_postViewSecondaryAction(EngineInstance *instance); // opens the contents editor
// Hook 2 with a value (a cell move).
int App_postValue(EngineInstance *instance, intptr_t value);
// The value hook with a copy of the 8-bit text (a cell reference to go to).
int App_postNamedValue(EngineInstance *instance, const char *text, intptr_t value);
// The value-2 hook (insert: 0x10000 rows, 0x10002 columns) and the value-3
// hook (delete: 0x10001 rows, 0x10002 columns).
int App_postEditCommand(EngineInstance *instance, intptr_t value);  // insert rows or columns
int App_postEditCommand2(EngineInstance *instance, intptr_t value); // delete rows or columns
// The contents hook with a copy of the record (its strings duplicated):
// mode 0 applies it, 1 only checks it.
int App_postEditApply(EngineInstance *instance, const EditData *record, intptr_t mode);
// Toggles the contents-edit flag (codes 17 and 18 report the new state).
int App_postEditEnd(EngineInstance *instance);

// The operations behind the text handlers, on the application thread:
// deletes the selected text (value 0x10000; 31 and modified, 33 and 1 on
// failure, 32 and 1 for another value or without a document page), clears the
// selection (14, or 16 without a document page; edit mode and contents
// editing end), opens the contents editor (request 0x17000 with the
// selection's record; contents editing on; else the code the gathering
// gave) and reports 45 when edit mode is possible, that is while the
// edit-mode record exists (1 without a record).
void App_deleteSelection(EngineInstance *instance, intptr_t value);
void App_clearSelection(EngineInstance *instance);
void App_openContentsEditor(EngineInstance *instance);
void App_reportUnsaved(EngineInstance *instance);

// Saves the current document under the 8-bit path (copied): code 0 now,
// then 1 and 19 (saved), 20 (failed) or 21 (declined).
// 0 without a viewer; when the post is refused code 1 follows and 0 is
// returned.
int App_saveDocumentAs(EngineInstance *instance, const char *path);
// The save on the application thread (path: the copy, freed here; null
// for an empty path): the current page's document writes itself to the
// target. A new target is written directly and removed again when the
// document's save callback fails; an existing one is replaced by a
// temporary file written in its directory and renamed over it, so it is
// untouched until its replacement is complete. Codes 1, then 19, 20 or 21.
void App_runSaveAs(EngineInstance *instance, void *path);
// Before a save: when the document's extra flag 2 is set (its importer
// keeps reading its source), its own URL is opened for reading; when that
// fails the host is asked question 0x10010 and an answer other than yes
// sets *code to 21 (left as it is otherwise). The result is the error of
// opening the source (0 when it opened or was not checked).
[[nodiscard]] int App_checkSourceFile(FvViewer *viewer, Edr_Doc *doc, int32_t *code);
