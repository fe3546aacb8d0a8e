#!/usr/bin/env bash
# Installs everything Folio needs to build, run and test on Debian 12.
# Idempotent: when every package is present it only checks and returns.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Build and run-time packages, plus what the tests and benchmarks drive.
packages=(
  build-essential cmake pkg-config
  libboost-dev nlohmann-json3-dev libvips-dev libcurl4-openssl-dev libssl-dev libicu-dev libsecret-1-dev
  libexiv2-dev ffmpeg
  libgtest-dev libgmock-dev libxml2-utils
  zenity xdg-utils
  gnome-keyring
  chromium
  # The publishing tests' own SFTP and FTPS servers (started on loopback on free ports, never
  # the system's services), the upload benchmark's rsync, and curl for checking them by hand.
  openssh-server openssh-client pure-ftpd rsync openssl curl
  # LittleCMS's own colour transform and the Adobe RGB profile: the references of the tests of
  # pictures' colours.
  liblcms2-utils colord-data
)

# One dpkg-query for them all: a start of the editor waits for this check.
installed=" $(dpkg-query -W -f='${Package}:${Status} ' "${packages[@]}" 2>/dev/null || true)"
missing=()
for p in "${packages[@]}"; do
  [[ "$installed" == *" $p:install ok installed "* ]] || missing+=("$p")
done
# Node and npm for the browser tests: Debian's packages unless the machine already has them.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)

if [ ${#missing[@]} -gt 0 ]; then
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm packages from their lockfiles: the editor's run-time ones (third_party/web, which the
# build copies into the editor) and the browser tests'. Each is skipped when its installed tree
# matches its lockfile.
for folder in "$here/third_party/web" "$here/tests/browser"; do
  if [ -f "$folder/package-lock.json" ]; then
    stamp="$folder/node_modules/.package-lock.json"
    if [ ! -f "$stamp" ] || [ "$folder/package-lock.json" -nt "$stamp" ]; then
      (cd "$folder" && npm ci --no-audit --no-fund --loglevel=error)
    fi
  fi
done
