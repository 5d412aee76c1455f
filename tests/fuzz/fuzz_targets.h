// The fuzz targets linked into one program, and the choice of one of them
// by the name the program was started under ("fuzz_<target>").
#pragma once

#include <cstddef>
#include <cstdint>

struct FuzzTarget {
    const char *name;
    int (*run)(const uint8_t *data, size_t size);
};

extern const FuzzTarget kFuzzTargets[];
extern const size_t kFuzzTargetCount;

// The target that a program path names (its last component, less the
// "fuzz_" prefix), or null with the known names printed to stderr.
const FuzzTarget *FuzzTarget_fromProgram(const char *path);

// What the engine heap held after the first run that left it in use.
struct FuzzHeapWatch {
    bool ran;
    size_t heldBytes;
};

// Runs one input through the target. Once a run has left the engine heap
// in use (a target's lasting heap and context), every later run must leave
// it holding just as much: a target that leaks in its
// own set-up (outside the checks it makes around the code it tests) would
// otherwise use up its heap after some thousands of runs and report a
// failure that no single input shows. A difference aborts with a message.
int FuzzTarget_run(const FuzzTarget *target, FuzzHeapWatch *watch, const uint8_t *data,
                   size_t size);
