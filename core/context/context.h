// The engine's two records.
//
// One EngineInstance heads the host's first memory block; the heap context
// (MemHeap) follows it in the same block and the rest of the block is the
// heap's first chunk. Every host call passes the instance back, and every
// engine thread reaches it through Host_getThreadContext.
//
// The EngineContext is allocated from the heap at start-up and is the first
// argument of nearly every engine routine. Both records are plain data that
// every layer of the engine reads; the services that create, run and stop
// an engine are the engine's door to the host (platform/api/engine.h).
#pragma once

#include <csetjmp>
#include <cstdint>

#include "core/time/localeset.h"

struct MemHeap;
struct EngineContext;
struct FvViewer;
struct AppQueueRecord;
struct ExitList;
struct KeyRepeat;
struct IdentRecord;
struct Task;
struct Sem;
struct HostContext;
struct Scheduler;
struct WorkerPool;
struct EventProc;
struct ConfigStore;
struct CharsetHooks;
struct TimerThread;
struct Map;
struct Lock;

// The engine clock hook: called with the engine context and the clock value
// on every engine clock read (core/task/timerq.h).
typedef void (*ClockHookFn)(struct EngineContext *context, int64_t now);

struct AppEvent;
struct AppCloseHook;

// The application entry given by the start event: called on the GUI thread
// with the new instance and the start event (a host event of code 0x10007:
// block word 3 the host context, words 4 to 7 the start options, the first
// of them the start document path or 0). It creates the application queue
// (AppEvent_queueCreate) and the application task, and answers non-zero on
// success; 0 makes the start fail and everything it made is freed.
typedef int (*EngineEntryFn)(struct EngineInstance *instance, const AppEvent *startEvent);

struct EngineInstance {
    MemHeap *heap;          // the heap context right behind this record
    EngineContext *context; // the engine's core context
    EngineEntryFn entry;    // the application entry
    FvViewer *viewer;       // the application record
    AppQueueRecord *queue;  // the application queue record
    int32_t timerPeriod;    // ms between host timer re-arms while busy
    int32_t nextDelay;      // last computed delay; -1 = do not re-arm
    int32_t runState;       // 0x10003 .. 0x10006
    int32_t queueOptionA;
    int32_t queueOptionB;
    ExitList *exitList;
    int32_t stopping;            // set when shut-down begins
    int32_t entryResult;         // what the application entry returned
    int32_t appFailed;           // application record or thread not created
    jmp_buf recovery;            // recovery point of the fatal-error path
    int64_t lastExpiry;          // host clock (ms) at the last timer expiry
    HostContext *host;           // the host's context, passed to host services
    KeyRepeat *keys;             // key auto-repeat (viewer/api/keys.h; null: none)
    AppCloseHook *closeHooks[2]; // closed (the second first) by the close event
    IdentRecord *ident;
    Task *appTask; // the task running the application thread
    Sem *replySem; // waits for the host's answer to a question

    // Words used by single modules.
    int32_t firstChunkGiven; // the host has handed out the first chunk
    int32_t abortMark;       // an abort to the host is under way
    int32_t timerArmed;      // the host timer is armed
    int32_t timerId;         // id of the armed host timer
    int64_t clockLast;       // engine clock guard: last value returned
    int64_t clockOffset;     // engine clock guard: correction applied
    LocaleSettings locale;   // the engine's locale settings (core/time/localeset.h)
    char *tokenPos;          // string library: where Cstr_tok goes on
    uint32_t randSeed;       // number conversion: Std_rand's seed (0 = from the clock)
    Scheduler *scheduler;    // tasks: the scheduler, also in the context
    int64_t clockSeen;       // timer queue: last clock value seen by the clock hook
    ClockHookFn clockHook;   // timer queue: called on every engine clock read (null: none)
    int32_t entryDepth;      // host entries on the GUI thread in progress; the
                             // outermost one owns the recovery point
};

// The engine's core context: allocated from the heap at start-up, first
// argument of nearly every engine routine. Modules that need a word of their
// own add it in the second group, with a comment naming its owner.
struct EngineContext {
    EventProc *eventProc;       // the event processor
    ConfigStore *config;        // the configuration store
    void *romFiles;             // the built-in file table
    WorkerPool *workers;        // the worker pool
    Scheduler *scheduler;       // the task scheduler
    void *startOptions;         // start options given to module start-up
    EngineInstance *instance;   // the owning instance
    CharsetHooks *charsetHooks; // character-set conversion hooks (charset_cjk.h)
    void *teardownBlock;        // a block freed at teardown
    void *streamHooks;          // host stream hooks

    // Words of single modules.
    void *fmtConversions;     // formatter: registered conversion letters
    TimerThread *timerThread; // timer queue: the running "timerThread" record (null: none)
    Map *configWatches;       // configuration store: watch name -> WatchList (null: none)
    // Image suppression: when set and its first word is non-zero, pages load
    // no images and no animations whatever the settings say (null: none).
    const uint32_t *imageSuppression;
    // Fonts: the fixed-cache start option; when set and its third word is
    // non-zero, the glyph path and clip-mask caches take their default
    // sizes whatever the "Font Engine" settings say (null: none).
    const uint32_t *fontCacheOverride;

    // The records of the layers above: one opaque word per layer, made by
    // the layer's start step and freed by its stop step; only the layer
    // knows its record's type.
    void *htmlState;        // html: its record (null: nothing of it open)
    void *spreadsheetState; // spreadsheet: its record (null: the layer has not started)
    void *graphicsState;    // graphics: its record (graphics/graphicsstate.h; null: none)
    void *fontsState;       // fonts: its record, the font engine (null: none)
    void *viewerState;      // viewer: its record (viewer/display/viewerstate.h; null: none)
    void *documentState;    // document: its record (document/edr/docstate.h; null: none)
    void *platformState;    // platform: its record (platform/platformstate.h; null: none)
};
