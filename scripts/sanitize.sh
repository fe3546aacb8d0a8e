#!/usr/bin/env bash
# Builds the unit and server tests with sanitizers, in a build folder of their own, and runs
# them there. Any sanitizer report, from a test program or from a folio it starts, fails the run.
#
#   bash scripts/sanitize.sh address   AddressSanitizer + UndefinedBehaviorSanitizer (build-asan/)
#   bash scripts/sanitize.sh thread    ThreadSanitizer (build-tsan/)
#
# Extra arguments go to ctest (for example -R store).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
kind=${1:-}
shift || true

case "$kind" in
  address)
    build="$here/build-asan"
    flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined"
    ;;
  thread)
    build="$here/build-tsan"
    flags="-fsanitize=thread"
    ;;
  *)
    echo "usage: bash scripts/sanitize.sh address|thread [ctest arguments]" >&2
    exit 2
    ;;
esac

bash "$here/scripts/setup.sh"

# -O1 keeps the instrumented programs fast enough and the build far quicker than -O2; line
# tables (-g1) are all a report's stack needs.
cmake -S "$here" -B "$build" \
  -DCMAKE_BUILD_TYPE=None \
  -DCMAKE_CXX_FLAGS="-O1 -g1 -fno-omit-frame-pointer $flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$flags" \
  -DFOLIO_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

# Every instrumented process, the programs the server tests start included, writes its reports
# to files here; the run fails when any appears, even when the process that found it went on.
reports="$build/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
suppressions="$here/scripts/sanitizer-suppressions"
common="log_path=$reports/report:print_summary=1"
export ASAN_OPTIONS="$common:halt_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1"
export LSAN_OPTIONS="$common:suppressions=$suppressions/leak.supp"
export UBSAN_OPTIONS="$common:print_stacktrace=1:halt_on_error=1:suppressions=$suppressions/undefined.supp"
export TSAN_OPTIONS="$common:halt_on_error=1:second_deadlock_stack=1:suppressions=$suppressions/thread.supp"

status=0
(cd "$build" && ctest --output-on-failure -j "$(nproc)" -LE browser "$@") || status=$?

if compgen -G "$reports/report*" >/dev/null; then
  echo "Sanitizer reports:" >&2
  for report in "$reports"/report*; do
    echo "==== $report" >&2
    cat "$report" >&2
  done
  status=1
fi
exit "$status"
