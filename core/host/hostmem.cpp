// Host memory and key-code glue: the only engine code besides the host
// thread and file services that calls the system allocator.
#include "core/host/hostmem.h"

#include <cstdint>
#include <cstdio>

#include "core/context/context.h"
#include "core/host/hostservices.h"
#include "core/mem/mem.h"

namespace {

// Widget key codes for host codes 0x10001 to 0x10014.
constexpr int keyTable[20] = {3, 4, 1, 2, 22, 21, 16, 0, 15, 0, 17, 18, 19, 20, 9, 6, 10, 5, 7, 8};

// The engine instance and, right behind it, the heap state sit at the front of the host's first
// block, so nothing of the heap may be handed out below this many bytes.
size_t headerBytes()
{
    return sizeof(EngineInstance) + Mem_heapContextSize();
}

} // namespace

void *Host_mallocInitial(size_t *size)
{
    if (!size)
        return nullptr;
    // A first block smaller than that header cannot hold it, so null is returned before the host
    // is asked for memory.
    if (*size < headerBytes()) {
        AlienDebug_print("Host_mallocInitial requested size is too small\n");
        return nullptr;
    }
    // The host may give more than asked and writes back the size it gave, so the printed size is
    // the granted one.
    void *block = AlienMemory_malloc(size);
    if (!block) {
        AlienDebug_print("AlienMemory_malloc returns NULL\n");
        return nullptr;
    }
    char line[64];
    snprintf(line, sizeof line, "%zu bytes allocated for RAW heap\n", *size);
    AlienDebug_print(line);
    return block;
}

void *Host_mallocChunk(size_t *size)
{
    if (!size)
        return nullptr;
    EngineInstance *inst = Host_getThreadContext();
    // The first chunk request of an instance gets the rest of the first block, past the header,
    // instead of new memory. Example: initial size 1 MiB gives 1 MiB minus headerBytes().
    if (inst && !inst->firstChunkGiven) {
        inst->firstChunkGiven = 1;
        size_t initial = Mem_getInitialSize();
        // firstChunkGiven stays set even here, so later requests go to the host allocator.
        if (initial <= headerBytes()) {
            *size = 0;
            return nullptr;
        }
        *size = initial - headerBytes();
        return reinterpret_cast<uint8_t *>(inst) + headerBytes();
    }
    void *block = AlienMemory_malloc(size);
    if (!block)
        AlienDebug_print("AlienMemory_malloc returns NULL\n");
    return block;
}

void Host_freeBlock(void *block)
{
    if (!block)
        return;
    // The first chunk lies inside the block that begins at the engine instance, so the host gets
    // that block's start back and not the chunk pointer.
    if (block == Mem_firstChunk()) {
        Host_releaseBlock(Host_getThreadContext());
        return;
    }
    Host_releaseBlock(block);
}

int Host_mapKeyCode(int code)
{
    // Codes below 0x10000 pass through. From 0x10001 to 0x10014 the code indexes the table, e.g.
    // 0x10005 gives index 4. Every other code at or above 0x10000, 0x10000 itself included, gives
    // 0.
    if (code < 0x10000)
        return code;
    if (code >= 0x10001 && code <= 0x10014)
        return keyTable[code - 0x10001];
    return 0;
}

int Host_keyCodeBase()
{
    return 0x10003;
}
