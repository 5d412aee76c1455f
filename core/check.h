// Checked-build assertions: ENGINE_CHECK(condition) states an invariant the
// code relies on where it holds (heap block headers, lock ownership, list
// links, a tree's parent and child links). In a checked build (the sanitizer
// build, or any build configured with VEXLAN_CHECKED) a condition that does
// not hold stops the program at once through the host, naming the file,
// line and condition; in a release build the macro compiles to nothing and
// its condition is not evaluated, so a check must have no effect of its own.
#pragma once

#include "core/host/hostservices.h"

#if defined(VEXLAN_CHECKED)
#define ENGINE_CHECK(condition)                                                                    \
    ((condition) ? static_cast<void>(0) : Host_checkFailed(__FILE__, __LINE__, #condition))
#else
#define ENGINE_CHECK(condition) static_cast<void>(sizeof(!(condition)))
#endif
