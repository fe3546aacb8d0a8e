#!/usr/bin/env bash
# A small tmpfs for "remote disk full" cases (needs root, as the tests have in CI).
#
#   small_disk.sh mount DIR SIZE [UID]   mounts a tmpfs of SIZE (e.g. 256k) at DIR, owned by UID
#                                        (default: nobody's, the FTP test user's) and writable
#                                        by everyone, so both servers' users can fill it
#   small_disk.sh umount DIR             takes it down again, even while files are open in it
set -euo pipefail
# shellcheck source=lib.sh source-path=SCRIPTDIR
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# Lazy: a server process still holding a file there must not keep the mount alive.
take_down() { if mountpoint -q "$1"; then umount -l "$1"; fi; }

[ $# -ge 2 ] || die "usage: small_disk.sh mount DIR SIZE [UID] | umount DIR"
dir=${2%/}
# The watcher's pid file lies beside the mount point, out of the small disk's space.
watcher="$(dirname "$dir")/.$(basename "$dir").watcher"

case $1 in
  mount)
    [ $# -ge 3 ] || die "usage: small_disk.sh mount DIR SIZE [UID]"
    uid=${4:-$(id -u nobody)}
    mkdir -p "$dir"
    mount -t tmpfs -o "size=$3,mode=0777,uid=$uid" folio-small-disk "$dir" ||
      die "cannot mount a tmpfs at $dir (not root, or mounts not allowed here)"
    watch_owner "$watcher" take_down "$dir"
    ;;
  umount)
    unwatch "$watcher"
    take_down "$dir"
    ;;
  *)
    die "usage: small_disk.sh mount DIR SIZE [UID] | umount DIR"
    ;;
esac
