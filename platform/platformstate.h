// The platform layer's record in the engine context.
//
// The context holds one opaque word for the platform layer; the record
// behind it gathers what the layer keeps for an engine: the file layer of
// file URLs, the registered stream types, the host stream hooks' state
// word, and the two hooks the layers above install into this one (the
// buffered reader's in-memory list and the settings-changed call). It is
// made when the first of them is set and freed when the last of them goes,
// so the layer's stop steps leave no record behind.
#pragma once

#include <cstdint>

struct EngineContext;
struct EngineInstance;
struct FileLayer;
struct VfsTypeRegistry;

// The buffered reader's in-memory list (platform/vfs/bufstream.h): the 8-bit
// file names whose files it reads whole into memory, *names (lent) and
// *count; null and 0 for none.
typedef void (*MemoryListFn)(EngineContext *context, const char *const **names, uint32_t *count);

struct PlatformState {
    FileLayer *fileLayer;         // file URLs: temp-file lock and the memory-block registry
                                  // (platform/url/file.h; null: the layer has not started)
    VfsTypeRegistry *streamTypes; // virtual streams: the registered stream types
                                  // (platform/vfs/vfs.h; null: none registered)
    void *hostHooksState;         // host stream hooks: the module's state word (null: none)
    MemoryListFn memoryList;      // buffered reader: its in-memory list, installed by the
                                  // font engine (null: none)
    // Configuration: a setting changed while the engine runs; the viewer
    // installs it while it shows documents, to read its zoom, pan and
    // key-repeat settings again (null: nobody to tell).
    void (*settingsChanged)(EngineInstance *instance);
    // Zip streams: the archives that open member streams read, each kept
    // with its parsed directory while any of its members is open
    // (office/zip/zipvfs.h; null: none).
    void *openArchives;
};

// The context's platform record; null for a null context or when none is
// made.
PlatformState *Platform_state(EngineContext *context);
// The context's platform record, made empty when there is none; null for a
// null context or without memory.
PlatformState *Platform_makeState(EngineContext *context);
// Frees the context's platform record when it holds nothing any more.
void Platform_dropEmptyState(EngineContext *context);
