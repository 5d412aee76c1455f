// Chooses a fuzz target by the program's name: each target is a link named
// fuzz_<target> to the one program that holds them all; and runs it.
#include "tests/fuzz/fuzz_targets.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/support/test_engine.h"

const FuzzTarget *FuzzTarget_fromProgram(const char *path)
{
    const char *base = strrchr(path, '/');
    base = base ? base + 1 : path;
    const char *name = strncmp(base, "fuzz_", 5) == 0 ? base + 5 : base;
    for (size_t i = 0; i < kFuzzTargetCount; i++)
        if (strcmp(kFuzzTargets[i].name, name) == 0)
            return &kFuzzTargets[i];
    fprintf(stderr, "%s: no fuzz target \"%s\"; start the program as fuzz_<target>, one of:\n",
            base, name);
    for (size_t i = 0; i < kFuzzTargetCount; i++)
        fprintf(stderr, "  fuzz_%s\n", kFuzzTargets[i].name);
    return nullptr;
}

int FuzzTarget_run(const FuzzTarget *target, FuzzHeapWatch *watch, const uint8_t *data, size_t size)
{
    int r = target->run(data, size);
    size_t held = TestHeap_usedBytes();
    if (!watch->ran) {
        // Some targets make their heap and its lasting pieces on the first
        // input they accept, so the count starts when the heap holds any.
        watch->ran = held != 0;
        watch->heldBytes = held;
    } else if (held != watch->heldBytes) {
        fprintf(stderr,
                "fuzz_%s: the engine heap holds %zu bytes after this input, %zu after the "
                "first input that used it\n",
                target->name, held, watch->heldBytes);
        abort();
    }
    return r;
}
