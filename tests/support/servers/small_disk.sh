#!/usr/bin/env bash
# A small tmpfs for "remote disk full" cases (needs root, as the tests have in CI).
#
#   small_disk.sh mount DIR SIZE [UID]   mounts a tmpfs of SIZE (e.g. 256k) at DIR, owned by UID
#                                        (default: nobody's, the FTP test user's) and writable
#                                        by everyone, so both servers' users can fill it
#   small_disk.sh umount DIR             takes it down again, even while files are open in it
set -euo pipefail

die() { echo "small_disk.sh: $*" >&2; exit 1; }

case ${1:-} in
  mount)
    [ $# -ge 3 ] || die "usage: small_disk.sh mount DIR SIZE [UID]"
    dir=$2 size=$3 uid=${4:-$(id -u nobody)}
    mkdir -p "$dir"
    mount -t tmpfs -o "size=$size,mode=0777,uid=$uid" folio-small-disk "$dir" ||
      die "cannot mount a tmpfs at $dir (not root, or mounts not allowed here)"
    ;;
  umount)
    [ $# -eq 2 ] || die "usage: small_disk.sh umount DIR"
    # Lazy: a server process still holding a file there must not keep the mount alive.
    if mountpoint -q "$2"; then umount -l "$2"; fi
    ;;
  *)
    die "usage: small_disk.sh mount DIR SIZE [UID] | umount DIR"
    ;;
esac
