#!/usr/bin/env bash
# Installs what is missing, builds the program and runs it:
#   tools/run.sh [document]
# starts vexlanedit, which opens the document (a path; relative paths are
# taken from the current directory) in its window. JOBS sets how many
# compilers the build runs at once (default: the machine's cores). The
# program is built in build/normal, the configuration tools/test.sh builds
# and tests (tools/configure-normal.sh).
set -euo pipefail
here="$(pwd)"
cd "$(dirname "$0")/.."
tools/install-deps.sh
tools/configure-normal.sh
cmake --build build/normal --target vexlanedit -j "${JOBS:-$(nproc)}"
args=()
if [ $# -gt 0 ]; then
  doc=$1
  # The program runs from the project's root: a relative path keeps
  # naming the file it named where run.sh was started.
  case "$doc" in
    /*) ;;
    *) doc="$here/$doc" ;;
  esac
  args=("$doc" "${@:2}")
fi
exec build/normal/host/vexlanedit "${args[@]}"
