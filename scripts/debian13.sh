#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# CI stage for Debian 13 (trixie): makes a fresh minbase system with debootstrap, from the
# Debian mirror that apt on this machine already uses, copies the project's tracked files in,
# and runs there as root the README's test command (bash scripts/test.sh) and the Debian
# packages with lintian (bash scripts/package.sh). Needs root. The downloaded packages are kept
# in .cache/debian13/ (or $DEBIAN13_CACHE) for the next run; the system itself is made anew
# every time and removed at the end, its mounts with it, whatever the outcome.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
suite=trixie
cache=${DEBIAN13_CACHE:-$root/.cache/debian13}

[ "$(id -u)" -eq 0 ] || { echo "debian13.sh: needs root (debootstrap, chroot)" >&2; exit 1; }
command -v debootstrap >/dev/null || {
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap
}

# The first Debian archive in apt's sources, one-line or deb822 style (security updates are a
# different archive).
sources=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources \
  2>/dev/null || true)
mirror=$(grep -v '^\s*#' <<<"$sources" |
  sed -n -e 's/^\s*deb\s\+\(\[[^]]*\]\s\+\)\?\(\S*\)\s.*/\2/p' -e 's/^URIs:\s*//p' |
  tr ' ' '\n' | grep -E '^https?://.*/debian/?$' | head -n 1 || true)
mirror=${mirror:-http://deb.debian.org/debian}

work=$(mktemp -d /var/tmp/qmr-debian13.XXXXXX)
target=$work/root

mounts_below() {
  awk -v t="$target" '$2 == t || index($2, t "/") == 1 { print $2 }' /proc/self/mounts | sort -r
}
# Nothing should be left mounted (the mounts live in their own namespace); if something is,
# it is unmounted before anything is removed.
cleanup() {
  local status=$? mount
  for mount in $(mounts_below); do
    umount "$mount" 2>/dev/null || umount -l "$mount"
  done
  if [ -n "$(mounts_below)" ]; then
    echo "debian13.sh: still mounted below $target, left in place:" $(mounts_below) >&2
    exit 1
  fi
  rm -rf --one-file-system "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "debian13.sh: the tree of $(git -C "$root" describe --always --dirty); debootstrap $suite from $mirror into $target" >&2
mkdir -p "$cache/debootstrap" "$cache/apt"
debootstrap --variant=minbase --cache-dir="$cache/debootstrap" "$suite" "$target" "$mirror" \
  >"$work/debootstrap.log" 2>&1 ||
  { tail -n 30 "$work/debootstrap.log" >&2; echo "debian13.sh: debootstrap failed" >&2; exit 1; }

# The tracked files as they are in the work tree: what a fresh clone of this commit holds.
mkdir -p "$target/src/qmr-labeler"
(cd "$root" && git ls-files -z | while IFS= read -r -d '' file; do
  if [ -e "$file" ] || [ -L "$file" ]; then printf '%s\0' "$file"; fi
done | tar -c --null -T - -f -) | tar -x -C "$target/src/qmr-labeler"

# In a mount namespace of its own: nothing mounted there can reach this machine's /dev, and
# everything mounted there is gone when it ends, however it ends.
cp /etc/resolv.conf "$target/etc/resolv.conf"
unshare --mount --propagation private bash -euc '
  target=$1 cache=$2
  mount -t proc proc "$target/proc"
  mount -t sysfs sysfs "$target/sys"
  mount --bind /dev "$target/dev"
  mount -t tmpfs tmpfs "$target/dev/shm"
  mount -t devpts -o newinstance,ptmxmode=0666 devpts "$target/dev/pts"
  mount --bind "$target/dev/pts/ptmx" "$target/dev/ptmx"
  mount -t tmpfs tmpfs "$target/tmp"
  # apt keeps what it downloads: the next run installs from here.
  mount --bind "$cache" "$target/var/cache/apt/archives"
  # git: package.sh takes its file list from git, as in a clone.
  exec chroot "$target" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
    DEBIAN_FRONTEND=noninteractive bash -euc "
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends git ca-certificates >/dev/null
    cd /src/qmr-labeler
    git init -q && git add -A && git -c user.name=ci -c user.email=ci@localhost commit -qm tree
    echo \"=== Debian \$(cat /etc/debian_version): bash scripts/test.sh\"
    bash scripts/test.sh
    echo \"=== Debian \$(cat /etc/debian_version): bash scripts/package.sh\"
    bash scripts/package.sh
  "
' debian13 "$target" "$cache/apt"
echo "debian13.sh: passed" >&2
