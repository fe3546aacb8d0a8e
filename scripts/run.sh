#!/usr/bin/env bash
# Sets up, builds and starts the editor.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$here/scripts/setup.sh"
# Only the program and the files beside it: the tests and benchmarks are the test command's.
# A configured build folder is not configured again; the build itself notices changed build files.
[ -f "$here/build/CMakeCache.txt" ] ||
  cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$here/build" -j "$(nproc)" --target folio
exec "$here/build/folio" "$@"
