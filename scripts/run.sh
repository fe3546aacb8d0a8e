#!/usr/bin/env bash
# Sets up, builds and starts the editor.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$here/scripts/build.sh"
exec "$here/build/folio" "$@"
