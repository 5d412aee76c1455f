// The host's editing, saving and archive-listing entry points.
//
// Each entry point copies its arguments on the GUI thread and posts a
// deferred call to the application thread, which answers through host
// requests: notification codes (0x10016), the edit-mode report (0x10017),
// the contents-edit record (0x17000, document/edit/editdata.h) and the
// listing requests 0x18000 to 0x18003. Each answers 1 when the call was
// posted and 0 otherwise (what it copied is then freed).
//
// The editing entry points are built over the viewer
// (viewer/api/editmode.cpp); the edit-mode record's set-up and the text
// handlers are in viewer/api/textedit.h, the save in viewer/api/saveas.cpp.
#pragma once

#include <cstdint>

struct EngineInstance;
struct EditData;
struct Edr_Doc;
struct FvViewer;
struct VfsHandle;

// Host requests of this interface.
enum : int32_t {
    App_requestNotify = 0x10016,      // {notification code}
    App_requestEditMode = 0x10017,    // EditModeReport
    App_requestContents = 0x17000,    // EditData
    App_requestListFailed = 0x18000,  // no record
    App_requestListOpened = 0x18001,  // ZipListRequest
    App_requestListEntries = 0x18002, // ZipEntryList (the host frees it with ZipList_free)
    App_requestListEnd = 0x18003,     // an empty ZipEntryList (freed the same way)
};

// The record of request 0x10016: the code and, with a failed save (20),
// the engine's result code that made it fail (0 otherwise) and, when a
// file could not be made, written or renamed, the system's error number
// that says why (0 when none is known).
struct EditNotice {
    int32_t code;
    int32_t reason;
    int32_t systemError;
};

// Notification codes of request 0x10016 used here: 0 and 1 bracket a
// request (busy before it is posted; done when the post failed or the
// request finished); the outcome of a save.
enum : int32_t {
    App_noticeBusy = 0,
    App_noticeDone = 1,
    App_noticeSaved = 19,
    App_noticeSaveFailed = 20,
    App_noticeSaveDeclined = 21,
};

// The part of the edit-mode record that request 0x10017 reports: the
// record holds it as one field, so the host reads the twelve words in
// place, lent for the request.
struct EditModeReport {
    uint32_t editable;    // the document accepts edits
    uint32_t savable;     // the document can be saved
    uint32_t defaults[6]; // the document kind's values, words 2 to 7 (word 3, defaults[1],
                          // non-zero: a spreadsheet)
    int32_t fontCount;
    char **fontNames; // 8-bit names, cut at their first comma
    int32_t paletteCount;
    uint32_t *palette; // 0xRRGGBBAA colours
};

// Edit handlers that a document kind installs in the edit-mode record
// (null: none). args of the edit call: {x, y, code}.
typedef void (*EditCallFn)(EngineInstance *instance, const intptr_t *args);
typedef void (*EditHookFn)(EngineInstance *instance);
typedef void (*EditValueFn)(EngineInstance *instance, intptr_t value);
typedef void (*EditNamedValueFn)(EngineInstance *instance, const char *text, intptr_t value);
typedef void (*EditContentsFn)(EngineInstance *instance, EditData *record, intptr_t mode);

struct EditHandlers {
    EditCallFn editCall;
    EditHookFn endEdit; // App_postViewPrimaryAction: ends the edit: clears the selection
    EditValueFn value;  // a value from the host (App_postValue)
    EditNamedValueFn valueHook;
    EditValueFn insert;      // inserts (App_postEditCommand)
    EditValueFn remove;      // deletes (App_postEditCommand2)
    EditHookFn openContents; // App_postViewSecondaryAction: opens the contents editor
    EditContentsFn contents; // applies (mode 0) or checks (mode 1) the host's record
};

// The viewer's edit-mode record (FvViewer::editMode), made by
// TextEdit_setup (viewer/api/textedit.h).
struct EditModeRecord {
    uint32_t modified;        // 1 after a successful change; 0 after a save or App_discardChanges
    uint32_t fillColour;      // "Vexlan_SelectionFillColour"
    uint32_t borderColour;    // "Vexlan_SelectionBorderColour"
    uint32_t borderWidth;     // "Vexlan_SelectionBorderWidth"
    EditModeReport report;    // editable, savable, defaults, font list, palette
    char **fontRests;         // per font name the part after its first comma (null: none)
    uint32_t checked;         // the editability was reported
    intptr_t checkedLoad;     // the page's load serial of that report
    uint32_t editMode;        // a selection or current cell is active
    uint32_t contentsEditing; // the host's contents dialog is open
    EditHandlers handlers;
    // Drawn text (glyph runs, as a PDF page holds its text): the page and
    // the two page points the selection runs between.
    int32_t glyphPage; // -1 none
    int32_t glyphAnchor[2];
    int32_t glyphFocus[2];
    // Entries that fontNames and fontRests have room for.
    int32_t fontCapacity;
    // The font names by hash: each slot holds an entry's index + 1 (0:
    // empty); fontSlotCount is a power of two above twice fontCount. Null
    // when memory ran out: the names are then searched one by one.
    uint32_t *fontSlots;
    uint32_t fontSlotCount;
};

// More notification codes of request 0x10016.
enum : int32_t {
    App_noticeSetupDone = 2,
    App_noticeSetupFailed = 3,
    App_noticeSelected = 4,
    App_noticeNotSelected = 5,
    App_noticeContentsOpen = 6,
    App_noticeBadMode = 7,
    App_noticeSelectFailed = 8,
    App_noticeValueWhileContents = 10,
    App_noticeCleared = 14,
    App_noticeEndWhileNotEditing = 15,
    App_noticeNotCleared = 16,
    App_noticeContentsOn = 17,
    App_noticeContentsOff = 18,
    App_noticeNamedWhileContents = 23,
    App_noticeDeleted = 31,
    App_noticeNoDelete = 32,
    App_noticeDeleteFailed = 33,
    App_noticeContentsWhileNotEditing = 34,
    App_noticeNothingSelected = 35,
    App_noticeApplied = 36,
    App_noticeContentsNotEditing = 38,
    App_noticeBadFont = 39,
    App_noticeSizeClamped = 40,
    App_noticeApplyFailed = 43,
    App_noticeModifiedCleared = 44,
    App_noticeUnsaved = 45,
    App_noticeNoHandler = 46,
    App_noticeNoRecord = 47,
    App_noticeNotEditable = 48,
};

// An open listing (request 0x18001), handed back on every later call.
struct ZipListRequest {
    intptr_t owner;     // 0
    VfsHandle *stream;  // the listing stream
    char16_t *path;     // the listed directory (owned)
    int32_t pathLength; // in characters
    int32_t batchSize;  // the most entries one request delivers
};

// One entry of a listing.
struct ZipEntryInfo {
    char *name;          // UTF-8 (owned)
    int32_t isDirectory; // 1: it can be listed itself
    uint64_t size;       // 0 for a directory or when unknown
    int64_t modTime;     // the stream's information word 4 (seconds since 1970)
};

// A batch of entries (requests 0x18002 and 0x18003), owned by the host
// once sent.
struct ZipEntryList {
    ZipListRequest *request;
    int32_t count;
    ZipEntryInfo **entries;
};

// Opens a listing of the directory at the 8-bit path (UTF-8; a URL or a
// local path, Url_newFromUserString): a folder of a zip archive, an
// archive's top level, or any directory the stream layer lists. The path
// is copied; the answer is request 0x18001 with a new ZipListRequest, or
// 0x18000. 1 when posted; 0 for a null instance or path, or when the copy
// cannot be made.
int ZipList_open(EngineInstance *instance, const char *path);
// Asks for the next batch of at most batchSize entries (0 for a null
// request or a batch size below 1).
int ZipList_next(EngineInstance *instance, ZipListRequest *request, int32_t batchSize);
// Closes the listing and frees the request.
int ZipList_close(EngineInstance *instance, ZipListRequest *request);
// Frees a batch with its entries and names. 1.
int ZipList_free(ZipEntryList *list);

// The deferred calls on the application thread. Open: the listing stream
// (access mode 8) and 0x18001, or 0x18000 and the request freed. Next: up
// to the batch size of entries ("." and ".." skipped), each tried as a
// listing (a directory) and else read for its size (info 0) and info word
// 4, then 0x18002; 0x18003 when no entry is left; on a failure the
// listing stream is closed and 0x18000 sent. Close: closes the stream and
// frees the request.
void ZipList_runOpen(EngineInstance *instance, void *request);
void ZipList_runNext(EngineInstance *instance, void *request);
void ZipList_runClose(EngineInstance *instance, void *request);
