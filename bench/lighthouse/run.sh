#!/usr/bin/env bash
# Lighthouse scores of generated portfolios (bench/README.md, "Site quality"). Installs
# Lighthouse from this folder's lock file and the browser tests' packages (which drive the
# program) from theirs, each only when its installed tree does not match its lock file, then
# runs run.mjs with the arguments given.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../.." && pwd)

for folder in "$here" "$repo/tests/browser"; do
  stamp="$folder/node_modules/.package-lock.json"
  if [ ! -f "$stamp" ] || [ "$folder/package-lock.json" -nt "$stamp" ]; then
    (cd "$folder" && npm ci --no-audit --no-fund --loglevel=error)
  fi
done

exec node "$here/run.mjs" "$@"
