#!/usr/bin/env bash
# Configures build/normal, the optimised build users get: tools/run.sh
# builds the program in it and tools/test.sh builds and tests all of it, so
# the program a user builds is the one CI has built. It compiles in unity
# units of one folder's files (tools/unity.cmake), optimised without debug
# information (nothing reads it here, and leaving it out saves a fifth of
# the compile time and most of the link time). The unit tests are built
# in the sanitizer build only (tools/test.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/normal -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DVEXLAN_WERROR=ON -DVEXLAN_TEST_BATCHES=ON -DVEXLAN_UNITY=ON \
  -DVEXLAN_UNIT_TESTS=OFF >/dev/null
