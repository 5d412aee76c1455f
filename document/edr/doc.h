// The eDR document record: what every importer fills and layout, display
// and editing read.
//
// An Edr_Doc owns its node tree (document/edr/node.h), its page-list
// record, its locks, its identity (URL, MIME type, type code) and the
// bookkeeping of the work that runs for it. It is created empty (a root
// group only), filled by its importer and destroyed when its last
// reference goes. A view reference keeps the record's memory alive after
// close: the document then becomes a closed stub (tree gone, page list and
// load accounting still readable) that is freed with the last view.
//
// Locks, outermost first: translateLock; the tree lock (RwLock); the
// page-list lock (RwLock); the manager's lock; the document mutex
// (innermost, a few instructions only: reference and view counts, every
// node's count, the source stream). hookLock is taken with no other
// document lock held. Engine locks are not recursive: code inside a tree
// write section reads the tree through the unlocked accessors.
//
// The application side: each engine context has one eDR record
// (Edr_App_init) with the document list, the count of documents still
// being destroyed on workers, the default property table and the hook
// words each new document copies.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/style/prop.h"
#include "core/task/lock.h"

struct EngineContext;
struct Edr_Doc;
struct Edr_Node;
struct EventProc;
struct Request;
struct StrTable;
struct Url;
struct VfsHandle;
struct WorkerJob;
struct LoadProgress;
struct DocRequestTable;
struct Redirect;
struct Edr_HandlerDesc;
struct Edr_AttrRecord;
struct Edr_Selection;
struct StyleRule;
struct Edr_StyleCtx;
struct Edr_Loader;

// ----------------------------------------------------------------- hooks

// The image hook (hookContext, node cell, a, b) and page hook words.
typedef int (*Edr_ImageHookFn)(void *hookContext, void *cell, intptr_t a, intptr_t b);
typedef int (*Edr_PageHookFn)(void *hookContext, void *cell, intptr_t a, intptr_t b);
// The display hooks: the display manager installs them on the application
// record and every document created afterwards copies them. The area hook
// hears that an area of a page changed (sub-code, mode 0 an area record or
// mode 1 a whole page, a thumbnail flag, an interrupt word and an optional
// progress record); the object hook that an object's area must be redrawn;
// the thumbnail hook that a page's thumbnail is out of date. Each gets the
// engine context first and returns 0 or an error.
struct DispmanArea;
typedef int (*Edr_AreaHookFn)(EngineContext *context, uint32_t subCode, int32_t mode,
                              const DispmanArea *area, int32_t notifyThumbnails, uint32_t interrupt,
                              const intptr_t *progress);
typedef int (*Edr_ObjectHookFn)(EngineContext *context, const DispmanArea *area, int32_t mode,
                                const intptr_t *progress);
typedef int (*Edr_ThumbHookFn)(EngineContext *context, uint32_t kind, Edr_Doc *document,
                               int32_t pageKey, uint32_t pageKind);
struct Edr_DisplayHooks {
    EngineContext *argument;
    Edr_AreaHookFn areaChanged;
    Edr_ObjectHookFn objectChanged;
    Edr_ThumbHookFn thumbnail;
};

// The importer's save callback: write the document to target.
typedef int (*Edr_SaveFn)(Edr_Doc *doc, const Url *target);
// The loader's node test (document, word, out).
typedef int (*Edr_NodeTestFn)(Edr_Doc *doc, intptr_t word, intptr_t *out);
// The ancestor test (document, node, in/out flag).
typedef int (*Edr_AncestorTestFn)(Edr_Doc *doc, Edr_Node *node, int *flag);

// The grid-record finder a spreadsheet installs on its documents: a
// tree-walk visitor (the form of Edr_PreVisitFn) that, given an
// Edr_GridFind as its context, stores the record it finds (a workbook) in
// `found` and stops the walk. It runs inside a walk that holds the tree
// lock, so it reads nodes through the unlocked accessors. The word hook
// gives the address of a word of such a record (null for a word the
// record does not have).
struct Edr_GridFind {
    Edr_Doc *document;
    void *found;
};
typedef int (*Edr_GridFinderFn)(Edr_Node *node, int *stop, int *skip, void *context);
typedef uint32_t *(*Edr_GridWordFn)(void *record, intptr_t which);

// The pending updates of a spreadsheet's grid records: what an edit left
// behind that the pages laid out before it may still show (the texts of
// cells that were given new ones). The manager's pass takes them before it
// lays the document out (step take: *taken receives them, the record keeps
// none), frees them once the new layout is done (step free: record null)
// and gives them back when the layout failed (step restore), so that the
// pages still shown keep what they show.
typedef void (*Edr_GridUpdatesFn)(void *record, void **taken, uint32_t step);
enum : uint32_t {
    Edr_gridUpdatesTake = 0,
    Edr_gridUpdatesFree = 1,
    Edr_gridUpdatesRestore = 2,
};

// The words of a grid record that Edr_Doc_takeGridWord and
// Edr_Doc_setGridWord reach.
enum : intptr_t {
    Edr_gridWordCircular = 0, // 1: a recalculation met a circular reference
};

// ---------------------------------------------------------------- records

enum : uint32_t {
    Edr_defaultPropCount = 155,
    Edr_typeCodeNew = 225,
    Edr_typeCodeSpreadsheet = 228,
    Edr_mimeIdUnknown = 36,
    Edr_referrerUnread = 3,
    Edr_maxDepth = 7,
    Edr_featurePageOnDemand = 4,
    // The document is a single picture opened on its own (a PNG, JPEG,
    // GIF, BMP or WBMP file): its one page is an image page, which the
    // display manager draws at full quality and, while the picture has no
    // pixels yet, as a placeholder.
    Edr_featureSinglePicture = 0x10,
};

// A document job's entry and completion callback get its record.
typedef void (*Edr_DocJobFn)(void *record);

// A document job: {job, key, word}. The record is listed before its job is
// submitted, and the submission may wait for the worker pool; a cancel or the
// job's own end that takes the record off the list meanwhile leaves it to
// the submitter until the submission has returned (takenBy: who took it).
struct Edr_DocJob {
    WorkerJob *job;
    intptr_t key;
    intptr_t word;
    uint32_t submitting; // 1 until Edr_Doc_startJob is done with the record
    uint32_t takenBy;    // Edr_jobTakenBy*: who took it while submitting
    Sem submitted;       // a cancel that took it waits here for the submitter
    Edr_DocJobFn entry;  // the job's own entry and completion callback
    Edr_DocJobFn cancel;
    // Edr_jobReleasedBy* bits: a record that Edr_Doc_jobDone took off the list is
    // freed by whichever of its users lets go of it last (one engine task
    // runs at a time and none yields while it changes this word).
    uint32_t released;
};

enum : uint32_t {
    Edr_jobTakenByCancel = 1, // the canceller waits, then cancels and frees
    Edr_jobTakenByEnd = 2,    // the job ended: the submitter detaches the job
};

enum : uint32_t {
    Edr_jobReleasedByEnd = 1,        // Edr_Doc_jobDone took it off the list
    Edr_jobReleasedBySubmitter = 2,  // Edr_Doc_startJob returned
    Edr_jobReleasedByCompletion = 4, // the completion callback has run
    Edr_jobReleasedAll = 7,
};

// Keyed groups: {key, three group slots, next}.
struct Edr_KeyedGroup {
    intptr_t key;
    Edr_Node *groups[3];
    Edr_KeyedGroup *next;
};

// Numbered groups: {number, group, next}.
struct Edr_NumberedGroup {
    uint32_t number;
    Edr_Node *group;
    Edr_NumberedGroup *next;
};

// The source's load details (stream information code 8): four strings
// and two words, copied.
struct Edr_SourceDetails {
    char16_t *strings[4];
    uint32_t words[2];
};

// The translator's page-on-demand control record.
struct Edr_LoadItem;

struct Edr_TranslateAux {
    Edr_LoadItem *head; // deferred loads: the queue's first item
    Edr_LoadItem *tail; // and its last
    Lock lock;
    int32_t count; // 1 at creation
    // What the cached source stream's loads were charged to the document
    // so far: bytes stored and bytes expected (guarded by lock).
    uint64_t sourceDone;
    uint64_t sourceTotal;
};

// The page-list record: the page-list lock, its owner, the view record
// (whose first word heads the page-entry list), the shared lists and the
// selection.
struct Edr_PageList {
    RwLock lock;
    Edr_Doc *owner;
    void *view;
    void *sharedLists;
    Edr_Selection *selection;
    // Page-added notices held back while a layout pass publishes many
    // pages at once (Edr_Page_holdNotices): the hold depth, whether a page
    // was added meanwhile and the position of the first one added.
    uint32_t noticesHeld;
    uint32_t heldAdded;
    uint32_t heldPosition;
};

// The words of the small records list of the spreadsheet side.
struct Edr_SubRecords {
    intptr_t lead;  // the word before the list, kept
    void *list;     // records chained through their fourth word
    intptr_t trail; // the word after the list, kept
};

// The table of node attachments (document/edr/attach.h): its entry
// array first, then the entries in use and the room; then two indexes
// over the entries, so that finding a node's entry, or whether its data
// is shared, costs the same however many nodes carry data: slots keyed
// by node and by data (open addressing, an entry's index + 1 in each
// used slot, twice as many slots as entries), the free entries below
// count and the lowest index at which one may lie.
struct Edr_SideRecord {
    void *buffer;
    uint32_t count;
    uint32_t capacity;
    uint32_t *nodeSlots;
    uint32_t *dataSlots;
    uint32_t slotCount;
    uint32_t freeCount;
    uint32_t firstFree;
};

// The manager's words (the manager module decides their use).
struct Edr_MgrWords {
    Lock lock;
    void *record;        // the manager's own record, freed at destruction
    intptr_t layoutWord; // a word of layout's (Edr_Doc_setLayoutWord)
    intptr_t words[12];
};

// A remembered position in the root's child list: the child at index.
struct Edr_RootMark {
    Edr_Node *node; // null: unused
    uint32_t index;
};

// Where a run was last taken out of a group's child list: the group and
// the child just before the run (null: the run was the first).
struct Edr_UnlinkMark {
    Edr_Node *parent; // null: unused
    Edr_Node *prev;
    uint32_t destroys; // the document's destroy count when the mark was set
};

enum : uint32_t { Edr_unlinkMarkCount = 4 };

// The root children a change scan can be told to look at alone (beyond
// that it looks at all of them).
enum : uint32_t { Edr_rootChangeCount = 16 };

struct Edr_Doc {
    Lock mutex;
    uint32_t refCount;
    uint32_t viewCount;
    int32_t pendingLoads;
    RwLock treeLock;
    uint32_t closed;
    uint32_t closing;
    uint32_t extraFlags;
    Edr_Node *root;
    Edr_Node *unlinked;     // head of the unlinked chain
    Edr_Node *unlinkedLast; // its last node (null when the chain is empty)
    StrTable *strings;
    Lock translateLock;
    uint32_t translating;
    WorkerJob *translateJob;
    uint32_t pageOnDemand;
    Edr_KeyedGroup *keyedGroups;
    // The keyed groups by key, and the set of their group nodes: open hash
    // tables of keyedIndexSize and keyedNodeIndexSize slots (powers of
    // two, at most half full, 0 before the first). An entry or a node that
    // found no room (memory ran out when its table had to grow) is counted
    // as unindexed, and while any is, the look-up goes on in the list.
    Edr_KeyedGroup **keyedIndex;
    uint32_t keyedIndexSize;
    uint32_t keyedCount;
    uint32_t keyedUnindexed;
    Edr_Node **keyedNodeIndex;
    uint32_t keyedNodeIndexSize;
    uint32_t keyedNodeCount;
    uint32_t keyedNodeUnindexed;
    Edr_NumberedGroup *numberedGroups;
    // The numbered groups by number: an open hash table of
    // numberedIndexSize slots (a power of two, at most half full, 0 before
    // the first group). Groups that found no room in it (memory ran out
    // when it had to grow) are counted in numberedUnindexed and found in
    // the list.
    Edr_NumberedGroup **numberedIndex;
    uint32_t numberedIndexSize;
    uint32_t numberedCount;
    uint32_t numberedUnindexed;
    uint32_t numberedLargest; // the largest number held (0 for none)
    uint32_t featureFlags;
    int64_t sourceInfo4; // the word of stream information code 4 (-1 when absent)
    char16_t *mimeType;
    uint64_t sourceInfo0; // the source stream's size (information code 0; 0 when absent)
    uint32_t mimeId;
    uint32_t typeCode;
    VfsHandle *sourceStream;
    uint32_t jobCount;
    uint32_t jobCapacity;
    Edr_DocJob **jobs;
    Url *url;
    Url *baseUrl;
    char16_t *targetName;
    Edr_Doc *parent; // not counted
    Edr_Node *hostNode;
    char16_t *auxText;
    uint32_t charset;
    DocRequestTable *requests;
    Redirect *redirect;
    Edr_AttrRecord *freeRecords;
    uint32_t stopFlag;
    EventProc *events;
    intptr_t eventsSide[4];
    Edr_MgrWords manager;
    Edr_Doc *nextDoc;
    Edr_Doc *prevDoc; // the application's list is doubly linked: leaving it walks nothing
    uint32_t serial;
    EngineContext *app;
    uint32_t markFlag;
    uint32_t mode;
    uint32_t spare;
    void **fonts;
    uint32_t fontCapacity;
    uint32_t fontCount;
    LoadProgress *loadStats;
    Edr_TranslateAux *translateAux;
    uint16_t stamp;
    uint32_t sourceInfo7; // the source's load state (stream information code 7)
    uint32_t secureLeaveAnswer;
    Sem questionSem;
    Edr_SourceDetails *sourceInfo8;
    uint32_t variantFlag;
    uint32_t startFlag;
    uint32_t depth;
    Edr_HandlerDesc *handler;
    void *loaderData;
    uint32_t referrerPolicy;
    // Movie objects of the page are not embedded: their elements are sized
    // and lose their fallback content but get no image node. 0 at creation.
    uint32_t ignoreMovies;
    uint32_t selectedRootChild;
    // A web page too large for the heap keeps display items only for a
    // window of it: the section that needs one (1 + its index, 0: none),
    // so that later passes skip the full layout that failed, and the centre
    // of the window asked for (document units down from the top, 0: the
    // page's top). Under mutex.
    uint32_t windowSection;
    int32_t windowCentre;
    // The two root children found last by index, so that page lookups near a
    // recent one do not walk from the first page. Written only under the
    // write lock (or by a private build's insert, which nothing can
    // overlap); cleared whenever the root's child list changes.
    Edr_RootMark rootMarks[2];
    // What the next change scan of the pages (Edr_Doc_collectRootChanges)
    // has to look at, so that a pass after a small change does not walk
    // every page. rootChanges holds, once each, the root children whose
    // subtree had a change or selection bit set since the last scan, and
    // those the last scan left changed; rootChangesAll (set when the list
    // overflows, when the root's child list changes otherwise than by
    // appending, or when a change could not be placed) makes the next scan
    // look at every root child. rootScanMode is 1 + the page-on-demand mode
    // of the last scan (0: none yet); a scan in another mode looks at every
    // root child. Written only under the write lock (or by a private
    // build, which nothing can overlap).
    Edr_Node *rootChanges[Edr_rootChangeCount];
    uint32_t rootChangeCount;
    uint32_t rootChangesAll;
    uint32_t rootScanMode;
    // The places of the last unlinks, one a group (a few groups at once:
    // removing a run's text and then the emptied run works in two lists),
    // so that removing the next sibling of the last removed node does not
    // walk the child list from its first child. Each mark's prev is a child
    // of its parent for as long as the mark is kept: every unlink from a
    // group's list renews that group's mark, and a group collected with its
    // children loses it. Most recent first. Read and written only under the
    // write lock (or by a private build's insert).
    Edr_UnlinkMark unlinkMarks[Edr_unlinkMarkCount];
    // Counts the node teardowns of this document (read and raised
    // atomically: a teardown may run outside the write lock). A mark set
    // before the latest teardown is not used: the nodes it names may be
    // gone, and their addresses taken again by new nodes.
    uint32_t destroys;
    uint32_t translateState;
    Edr_PageList *pageList;
    Edr_SubRecords subRecords;
    Edr_SideRecord *sideRecord;
    Lock hookLock;
    void *hookContext;
    void *hookSpare;
    Edr_ImageHookFn imageHook;
    Edr_PageHookFn pageHook;
    Edr_SaveFn callbackA;
    Edr_NodeTestFn nodeTest;
    Edr_AncestorTestFn ancestorTest;
    Edr_GridFinderFn gridFinder;   // the spreadsheet's record finder (null: none)
    Edr_GridWordFn gridWord;       // and the words of the records it finds
    Edr_GridUpdatesFn gridUpdates; // and their pending updates (null: none)
    Edr_StyleCtx *styleCtx;        // style sets: defaults, rule index, buffers (document/style)
    Edr_DisplayHooks displayHooks; // copied from the application record at creation
    Edr_Loader *loaders;           // the loads that feed the document (document/edr/loaders.h)
    void *currentForm;             // the form record the HTML tree builder is filling, or null
    // Form widgets that go with their group nodes (html/forms/form.h): a set
    // of pointers, ownedCapacity slots (a power of two, null free) of which
    // ownedCount are used; ownedSteps counts the slots looked at.
    void **ownedControls;
    uint32_t ownedCount;
    uint32_t ownedCapacity;
    uint64_t ownedSteps;
    // The tree is being built while nothing else can see it: no layout pass
    // has started and no page is published (Edr_Doc_beginPrivateBuild).
    // Inserts then take no tree lock, and only the first queues a change.
    uint32_t privateBuild;
    uint32_t privateQueued; // the private build's change is queued
    // How many times Edr_Doc_setUrl stored a URL: a writer that left work
    // to do once the document moves to the file it wrote tells by it
    // whether the document moved since.
    uint32_t urlChanges;
};

// The application's eDR record.
struct Edr_App {
    Lock lock;
    Edr_Doc *firstDoc;
    Edr_Doc *lastDoc; // the list's tail: joining it walks nothing
    uint32_t docCounter;
    uint32_t pendingDestroys;
    Sem destroyed;          // count 0, max 1: signalled when pendingDestroys reaches 0
    intptr_t unusedPair[2]; // zero
    uint32_t reflowLimit;   // text size limit for reflow, 16.16 points (0x80000: 8.0)
    intptr_t unusedWord;    // zero
    Prop *defaults;         // 155 default property values
    uint32_t rejectWidth;
    uint32_t rejectHeight;
    void *block;             // owned, null at creation
    uint32_t options;        // bit 0: documents' dispatchers run in inline mode
    intptr_t navigationMode; // focus navigation: 0 links and form controls, 1 images, 2 none
    void *hookContext;
    void *hookSpare;
    Edr_ImageHookFn imageHook;
    Edr_PageHookFn pageHook;
    Edr_DisplayHooks displayHooks; // copied by every new document (the display manager's)
    const struct AppDocCallbacks *docCallbacks; // the application's document callbacks
                                                // (document/edr/appdoc.h; null: none)
};

// ------------------------------------------------------------ application

// Creates the application's eDR record into context->edrApp. 0, 1 when memory
// runs out, Res_slotInUse when there is one already.
[[nodiscard]] int Edr_App_init(EngineContext *context, uint32_t options);
// Waits until no document is being destroyed on a worker, then frees the
// record (null allowed). From a task.
void Edr_App_fini(EngineContext *context);
// The application's eDR record, or null.
Edr_App *Edr_App_get(EngineContext *context);

// -------------------------------------------------------------- lifecycle

// Creates an empty document with one reference into *doc and its root group
// (no extra reference) into *root. 0 or an error; on failure everything
// made is undone and both outs are null.
[[nodiscard]] int Edr_Doc_create(EngineContext *context, Edr_Doc **doc, Edr_Node **root);
// The same, marking the document a variant.
[[nodiscard]] int Edr_Doc_createVariant(EngineContext *context, Edr_Doc **doc, Edr_Node **root);
int Edr_Doc_isVariant(Edr_Doc *doc);

// Adds a document reference (null allowed).
void Edr_Doc_addRef(Edr_Doc *doc);
// Drops a reference the caller holds (null allowed). The last one closes
// and destroys the document; while views remain the record stays as a
// closed stub until the last view goes.
void Edr_Doc_release(Edr_Doc *doc);
// *out = doc with a new reference while it is alive, else null.
void Edr_Doc_tryAddRef(Edr_Doc *doc, Edr_Doc **out);
// Drops one reference only when more than one is held; 1 when it did.
int Edr_Doc_dropRefKeep(Edr_Doc *doc);

// View references (null allowed).
void Edr_Doc_getView(Edr_Doc **out, Edr_Doc *doc);
void Edr_Doc_addView(Edr_Doc *doc);
void Edr_Doc_releaseView(Edr_Doc *doc);

int Edr_Doc_isSame(const Edr_Doc *a, const Edr_Doc *b);

// The translator's side of translateLock.
int Edr_Doc_stopTranslation(Edr_Doc *doc);
void Edr_Doc_startTranslation(Edr_Doc *doc, WorkerJob *job);
WorkerJob *Edr_Doc_detachTranslation(Edr_Doc *doc);
int Edr_Doc_claimTranslation(Edr_Doc *doc);
void Edr_Doc_endTranslation(Edr_Doc *doc);

// Document jobs: queued as "f" with a record {job, key, word} as argument
// (entry(record)); Res_docClosing when the document is closing.
[[nodiscard]] int Edr_Doc_startJob(Edr_Doc *doc, intptr_t key, int32_t priority, Edr_DocJobFn entry,
                                   intptr_t word, Edr_DocJobFn cancel, size_t stack);
uint32_t Edr_Doc_jobCount(Edr_Doc *doc);
// Removes the record, detaches its job and frees the record (a job calls
// this at its end).
void Edr_Doc_jobDone(Edr_Doc *doc, Edr_DocJob *record);
// Cancels, waits for and frees every job with the key (or all).
void Edr_Doc_cancelJobs(Edr_Doc *doc, intptr_t key);
void Edr_Doc_cancelAllJobs(Edr_Doc *doc);

// Stops the image loading of the whole tree on a worker.
void Edr_Doc_stopImages(Edr_Doc *doc);
// Releases a document's last reference on a worker ("destroyDocCallback").
void Edr_Doc_destroyOnWorker(Edr_Doc *doc);

// ----------------------------------------------------------------- locks

void Edr_Doc_readLock(Edr_Doc *doc);
void Edr_Doc_readUnlock(Edr_Doc *doc);
// 0, or Res_stopRequested when the task was asked to stop while waiting (lock
// not held).
[[nodiscard]] int Edr_Doc_writeLock(Edr_Doc *doc);
void Edr_Doc_writeLockWait(Edr_Doc *doc);
void Edr_Doc_writeUnlock(Edr_Doc *doc);
// A build of the tree that nothing else can see yet (a translation into a
// document that no layout pass has read and that has no published page):
// while it lasts, inserting a new node takes no tree lock when no reader
// or writer holds the lock, and only the first insert queues a change
// with the manager (the later ones would find that change pending). The
// manager ends the build when its first pass starts, so every pass reads
// a tree that is written under the lock again. Begin answers 1 when the
// build began, 0 when the tree may be seen (nothing changes then); end
// is harmless without a build.
int Edr_Doc_beginPrivateBuild(Edr_Doc *doc);
void Edr_Doc_endPrivateBuild(Edr_Doc *doc);
void Edr_Page_readLockList(Edr_Doc *doc);
void Edr_Page_readUnlockList(Edr_Doc *doc);
[[nodiscard]] int Edr_Page_writeLockList(Edr_Doc *doc);
// 0, or Res_readersPresent when readers are inside (lock not held).
[[nodiscard]] int Edr_Page_tryWriteLockList(Edr_Doc *doc);
void Edr_Page_writeUnlockList(Edr_Doc *doc);

// ------------------------------------------------------------- properties
// Getters take the read lock, setters the write lock (returning its error);
// strings and URLs handed out are new copies owned by the caller.

[[nodiscard]] int Edr_Doc_getUrl(Edr_Doc *doc, Url **out);
[[nodiscard]] int Edr_Doc_setUrl(Edr_Doc *doc, const Url *url);
// How many times the document's URL was set (Edr_Doc_setUrl succeeded).
uint32_t Edr_Doc_urlChanges(Edr_Doc *doc);
[[nodiscard]] int Edr_Doc_setUrlFromStream(Edr_Doc *doc, VfsHandle *stream);
// baseUrl, else url; 1 when neither exists.
[[nodiscard]] int Edr_Doc_getBaseUrl(Edr_Doc *doc, Url **out);
// The same base, told apart: 0 with null for a document without any URL,
// Res_noMemory only when the copy could not be made.
[[nodiscard]] int Edr_Doc_copyBaseUrl(Edr_Doc *doc, Url **out);
[[nodiscard]] int Edr_Doc_getBaseUrlOnly(Edr_Doc *doc, Url **out);
// Rewrites every group URL as absolute against the old base, then switches.
[[nodiscard]] int Edr_Doc_setBaseUrl(Edr_Doc *doc, const Url *url);
[[nodiscard]] int Edr_Doc_resolveUrl(Edr_Doc *doc, const char16_t *relative, Url **out);
[[nodiscard]] int Edr_Doc_getMimeType(Edr_Doc *doc, char16_t **out, uint32_t *id);
[[nodiscard]] int Edr_Doc_setMimeType(Edr_Doc *doc, const char16_t *mime, uint32_t id);
uint32_t Edr_Doc_getTypeCodeLocked(Edr_Doc *doc);
[[nodiscard]] int Edr_Doc_setTypeCode(Edr_Doc *doc, uint32_t code);
// What the source stream told at set-up (Edr_Doc_setupFromStream), named by
// stream information code: 4 its word (-1 when absent), 0 its size, 8 a copy
// of its details (null unless the load state, code 7, is non-zero).
int64_t Edr_Doc_getSourceInfo4(Edr_Doc *doc);
uint64_t Edr_Doc_getSourceInfo0(Edr_Doc *doc);
[[nodiscard]] int Edr_Doc_getSourceInfo8(Edr_Doc *doc, Edr_SourceDetails **out);
void Edr_SourceDetails_free(Edr_SourceDetails *info);
[[nodiscard]] int Edr_Doc_setTargetName(Edr_Doc *doc, const char16_t *chars, uint32_t n);
[[nodiscard]] int Edr_Doc_copyTargetName(Edr_Doc *doc, char16_t **out);
[[nodiscard]] int Edr_Doc_setAuxText(Edr_Doc *doc, const char16_t *chars, uint32_t n);
[[nodiscard]] int Edr_Doc_copyAuxText(Edr_Doc *doc, char16_t **out);
[[nodiscard]] int Edr_Doc_setCharset(Edr_Doc *doc, uint32_t charset);
uint32_t Edr_Doc_getCharset(Edr_Doc *doc);
// Installs the name table (owned by the document from now on; the previous
// one is destroyed).
[[nodiscard]] int Edr_Doc_setStringTable(Edr_Doc *doc, StrTable *table);
int Edr_Doc_hasStringTable(Edr_Doc *doc);
// Interns a name in the document's table (*id its id). 0; Res_tableFull
// when every id is taken and the name is not in the table; Res_noMemory
// when memory ran out or there is no table (*id is 0 on failure).
[[nodiscard]] int Edr_Doc_internString(Edr_Doc *doc, const char16_t *chars, uint32_t n,
                                       uint32_t *id);
[[nodiscard]] int Edr_Doc_internStringZ(Edr_Doc *doc, const char16_t *chars, uint32_t *id);
// The id of a name already in the table, also stored in *id; 0 when absent
// (nothing is interned).
uint32_t Edr_Doc_findName(Edr_Doc *doc, const char16_t *chars, uint32_t *id);
uint32_t Edr_Doc_findNameN(Edr_Doc *doc, const char16_t *chars, uint32_t n, uint32_t *id);
[[nodiscard]] int Edr_Doc_lookupString(Edr_Doc *doc, uint32_t id, char16_t **out);
uint32_t Edr_Doc_getStartFlag(Edr_Doc *doc);
[[nodiscard]] int Edr_Doc_setStartFlag(Edr_Doc *doc);
[[nodiscard]] int Edr_Doc_clearStartFlag(Edr_Doc *doc);
// The importer's mode word (the web reader's parsing mode, the Word
// reader's protection and picture bits): the setter stores the word, so a
// reader that adds bits ORs them into what it reads. The last reads it
// without a lock.
[[nodiscard]] int Edr_Doc_setMode348(Edr_Doc *doc, uint32_t mode);
uint32_t Edr_Doc_getMode348(Edr_Doc *doc);
int Edr_Doc_mode348IsNotOne(const Edr_Doc *doc);
uint32_t Edr_Doc_getDepth(Edr_Doc *doc);
uint32_t Edr_Doc_parentMarkFlag(Edr_Doc *doc);
[[nodiscard]] int Edr_Doc_markRootChild(Edr_Doc *doc, uint32_t index);
uint32_t Edr_Doc_getSelectedRootChild(Edr_Doc *doc);
// The section that keeps display items only for a window of its page (1 +
// its index, 0: none) and the window's centre, in document units down from
// the page's top.
uint32_t Edr_Doc_getLayoutWindow(Edr_Doc *doc, int32_t *centre);
// Records that section index needs a window (layout's part).
void Edr_Doc_markLayoutWindow(Edr_Doc *doc, uint32_t index);
// Asks for the window of the windowed section to be centred at centre
// (document units down from the page's top) and queues a layout pass for
// it; nothing when no section is windowed or the centre is already asked
// for. Res_ok, or the queueing's error.
[[nodiscard]] int Edr_Doc_requestLayoutWindow(Edr_Doc *doc, int32_t centre);
// Marks the root child at index as a page not loaded yet (the change scan
// of pages on demand picks it up); with count set the change is queued.
// 0 or the lock error.
[[nodiscard]] int Edr_Doc_markPlaceholder(Edr_Doc *doc, uint32_t index, int count);
// Appends count empty page groups of the given element to parent in one
// locked step, each changed and (under the root) marked as a page not
// loaded yet, with one change queued, the groups made in one heap block
// (Edr_Node_newGroupRun): a document that appends thousands of
// placeholders neither walks to each one's index nor locks for each. All
// or nothing: 0, 1 out of memory, or the link error.
[[nodiscard]] int Edr_Doc_appendPlaceholders(Edr_Doc *doc, Edr_Node *parent, uint32_t element,
                                             uint32_t count);
[[nodiscard]] int Edr_Doc_dropPage(Edr_Doc *doc, uint32_t index, int drop);
// The same for a page group in hand (a child of the root; any other node
// changes nothing), without the walk to its index.
[[nodiscard]] int Edr_Doc_dropPageNode(Edr_Doc *doc, Edr_Node *page, int drop);
[[nodiscard]] int Edr_Doc_setTranslateState(Edr_Doc *doc, uint32_t state);
uint32_t Edr_Doc_getTranslateState(Edr_Doc *doc);
[[nodiscard]] int Edr_Doc_setHandler(Edr_Doc *doc, Edr_HandlerDesc *handler);
Edr_HandlerDesc *Edr_Doc_getHandler(Edr_Doc *doc);
void Edr_Doc_setLoaderData(Edr_Doc *doc, void *data);
void *Edr_Doc_getLoaderData(Edr_Doc *doc);
void Edr_Doc_setSourceStream(Edr_Doc *doc, VfsHandle *stream);
void Edr_Doc_setLoadStats(Edr_Doc *doc, LoadProgress *stats);
LoadProgress *Edr_Doc_getLoadStats(Edr_Doc *doc);
[[nodiscard]] int Edr_Doc_chargeLoad(Edr_Doc *doc, uint32_t done, uint32_t total);
uint32_t Edr_Doc_getMarkFlagLocked(Edr_Doc *doc);
uint32_t Edr_Doc_getMarkFlag(const Edr_Doc *doc);
void Edr_Doc_setMarkFlag(Edr_Doc *doc, uint32_t on);
void Edr_Doc_setCallbackA(Edr_Doc *doc, Edr_SaveFn fn);
[[nodiscard]] int Edr_Doc_callA(Edr_Doc *doc, const Url *target);
int Edr_Doc_hasCallbackA(Edr_Doc *doc);
void Edr_Doc_setNodeTest(Edr_Doc *doc, Edr_NodeTestFn fn);
[[nodiscard]] int Edr_Doc_testNode(Edr_Doc *doc, intptr_t word, intptr_t *out);
int Edr_Doc_hasNodeTest(Edr_Doc *doc);
void Edr_Doc_setAncestorTest(Edr_Doc *doc, Edr_AncestorTestFn fn);
[[nodiscard]] int Edr_Doc_testNodeChain(Edr_Doc *doc, Edr_Node *node, int *flag);
// The grid records of a spreadsheet document, found by walking the tree
// with the finder the spreadsheet installed (Edr_Doc_setGridFinder):
// - a is the node whose subtree is searched, as a word (0: the whole
//   tree); b names the word of the record that the take and set calls
//   reach: Edr_gridWordCircular, the record's circular-reference word,
//   which the recalculation sets and the cell editor takes to tell the
//   user once (find ignores b).
// - Edr_Doc_findGridRecord walks under the read lock and gives the first
//   record found (lent: it lives as long as the document's tree);
//   Edr_Doc_takeGridWord gives that record's word and clears it, and
//   Edr_Doc_setGridWord stores word, both walking and changing under the
//   write lock.
// Each returns 0; Res_notFound (outs cleared) when no finder is installed,
// no record is found or the record has no such word; 16 for a null
// document or out; the write lock's error.
void Edr_Doc_setGridFinder(Edr_Doc *doc, Edr_GridFinderFn finder, Edr_GridWordFn word);
[[nodiscard]] int Edr_Doc_findGridRecord(Edr_Doc *doc, void **out, intptr_t a, intptr_t b);
[[nodiscard]] int Edr_Doc_takeGridWord(Edr_Doc *doc, uint32_t *out, intptr_t a, intptr_t b);
[[nodiscard]] int Edr_Doc_setGridWord(Edr_Doc *doc, uint32_t word, intptr_t a, intptr_t b);
// The pending updates of the grid records of a document of type code 228
// (a spreadsheet), through the hook its importer installed
// (Edr_Doc_setGridUpdates). Edr_Doc_collectTypeUpdates takes them from the
// first grid record under the write lock: *taken receives them (null when
// there are none, the document is of another type, or no hook or record is
// there); 0 or the write lock's error. Edr_Doc_endTypeUpdates settles what
// was taken after the layout pass, under the write lock (so that no render
// still draws an old page that lends it): freed when laidOut is 1, given
// back to the record when it is 0; null is ignored.
void Edr_Doc_setGridUpdates(Edr_Doc *doc, Edr_GridUpdatesFn fn);
[[nodiscard]] int Edr_Doc_collectTypeUpdates(Edr_Doc *doc, void **taken);
void Edr_Doc_endTypeUpdates(Edr_Doc *doc, void *taken, int laidOut);
EngineContext *Edr_Doc_getApp(const Edr_Doc *doc);
EngineContext *Edr_Doc_queryApp(Edr_Doc *doc);
// A form control shown by node changed: a = 1 for a change of size (the
// node is laid out again), b = 1 for a redraw. 0 or an error.
int Edr_Doc_controlChanged(Edr_Doc *doc, Edr_Node *node, int a, int b);
void Edr_Doc_getParentDoc(Edr_Doc *doc, Edr_Doc **out);
void Edr_Doc_getParentView(Edr_Doc **out, Edr_Doc *doc);
void Edr_Doc_getHostNode(Edr_Doc *doc, Edr_Node **out);
void Edr_Doc_findMarkedAncestor(Edr_Doc *doc, Edr_Doc **out);
[[nodiscard]] int Edr_Doc_hasLinks(Edr_Doc *doc, int *flag);
[[nodiscard]] int Edr_Doc_touchPages(Edr_Doc *doc);
int Edr_Doc_isPageOnDemand(Edr_Doc *doc);
int Edr_Doc_callImageHook(Edr_Doc *doc, void *cell, intptr_t a, intptr_t b);
int Edr_Doc_imagesEnabled(EngineContext *context);
uint32_t Edr_Doc_getSecureLeaveAnswer(Edr_Doc *doc);
[[nodiscard]] int Edr_Doc_setSecureLeaveAnswer(Edr_Doc *doc, uint32_t answer);
void Edr_Doc_orFlags(Edr_Doc *doc, uint32_t bits);
uint32_t Edr_Doc_getFlags(Edr_Doc *doc);
void Edr_Doc_setStopFlag(Edr_Doc *doc);
// The stop-request word, read under the read lock (0 for null): non-zero
// ends a page translation.
uint32_t Edr_Doc_getStopFlag(Edr_Doc *doc);
// The report word: 1 once layout has reported a published page to the
// document's view, set back to 0 when that report failed. Read under the
// read lock; layout sets it while it holds that lock (its only writer).
uint32_t Edr_Doc_getSpare(Edr_Doc *doc);
void Edr_Doc_setSpare(Edr_Doc *doc, uint32_t word);
// ORs bits into the document's feature flags under its write lock. 0; the
// lock's error when it could not be taken (nothing changes then). A null
// document gives 0.
[[nodiscard]] int Edr_Doc_setFeatureFlags(Edr_Doc *doc, uint32_t bits);
// 1 when every bit of the mask is set in the document's feature flags (so
// a mask of 0 gives 1), read under its read lock; 0 for a null document.
int Edr_Doc_testFlags(Edr_Doc *doc, uint32_t bits);

// Identity from the source stream, then the load-state event 39/40/41.
[[nodiscard]] int Edr_Doc_setupFromStream(Edr_Doc *doc, VfsHandle *stream);
int Edr_Doc_referrerAllowed(Edr_Doc *doc, const Url *from, const Url *to);
// 1 when leaving for target may go on, 0 when refused.
int Edr_Doc_confirmLeaveSecure(EngineContext *context, Edr_Doc *doc, const Url *target,
                               int askAgain);
[[nodiscard]] int Edr_Doc_makeRequestUrl(Edr_Doc *doc, const char16_t *relative, Url **out);
// Adds a request (the table takes a reference) and queues a change.
[[nodiscard]] int Edr_Doc_addRequest(Edr_Doc *doc, Request *request);
// The first request (previous null) or the one after previous, with a
// reference; null at the end.
[[nodiscard]] int Edr_Doc_getRequest(Edr_Doc *doc, Request *previous, Request **out);
[[nodiscard]] int Edr_Doc_requestHasProp(Edr_Doc *doc, uint32_t key, uint32_t property, int *out);
[[nodiscard]] int Edr_Doc_resolveUrlProps(Edr_Doc *doc, Request *request, StyleRule *list,
                                          uint32_t property);
// The group in slot (0..2) of the keyed entry, made on demand, with a reference.
[[nodiscard]] int Edr_Doc_getKeyedGroup(Edr_Doc *doc, intptr_t key, uint32_t slot, Edr_Node **out);
// The entry of a key, or null; no reference is taken, so the caller holds
// the tree lock.
const Edr_KeyedGroup *Edr_Doc_keyedGroupOf(const Edr_Doc *doc, intptr_t key);
// 1 when node is one of the groups of any keyed entry of the document.
int Edr_Doc_isKeyedGroupNode(const Edr_Doc *doc, const Edr_Node *node);
// *number 0 takes the next number. The group with a reference.
[[nodiscard]] int Edr_Doc_getNumberedGroup(Edr_Doc *doc, uint32_t *number, Edr_Node **out);
// The group of a number, or null when the document holds none: no
// reference is taken, so the caller holds the tree lock.
Edr_Node *Edr_Doc_numberedGroupOf(const Edr_Doc *doc, uint32_t number);
[[nodiscard]] int Edr_Doc_addFont(Edr_Doc *doc, void *font);
// Registers the built-in image codecs (GIF, JPEG, BMP, WBMP, PNG, in this
// order) with the image store, stopping at the first error: a getter that
// answers null (no memory for its descriptor) gives 1 and the codecs after
// it are not registered. 0 or the error.
[[nodiscard]] int ImageCodecs_registerBuiltin(EngineContext *context);

// ---------------------------------------------------- unlocked accessors

uint32_t Edr_Doc_getTypeCode(const Edr_Doc *doc);
DocRequestTable *Edr_Doc_requestTable(const Edr_Doc *doc);
StrTable *Edr_Doc_stringTable(const Edr_Doc *doc);
void *Edr_Page_listHead(const Edr_Doc *doc);
void *Edr_Page_listHead2(const Edr_Doc *doc);
uint16_t Edr_Doc_getStamp(const Edr_Doc *doc);
// Stores the current stamp in *copy; 1 when it differed.
int Edr_Doc_stampChanged(const Edr_Doc *doc, uint16_t *copy);
void Edr_Doc_nudgeParent(Edr_Doc *doc);
int Edr_Doc_needsManager(Edr_Doc *doc);
void Edr_Doc_setLayoutWord(Edr_Doc *doc, intptr_t word);

// ------------------------------------------------------ view rectangles

// The part of a view's display record that the rectangle accessors use:
// its own lock, the four-word rectangle and the current page's two size
// words.
struct DispPageSize {
    int32_t width;
    int32_t height;
};
struct DispView {
    Lock lock;
    int32_t rect[4];
    DispPageSize *currentPage;
    int32_t clip[4]; // the clip rectangle, inside rect (View_setClipRect)
};
// Copies the four-word rectangle of a view's display record under its lock.
void Edr_View_getRect(DispView *view, int32_t out[4]);
// Sets it to {the current page's two size words, 0, 0} under the same lock.
void Edr_View_resetRect(DispView *view);
