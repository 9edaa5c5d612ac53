#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Runs project scripts in a fresh Debian system: makes a minbase system of SUITE with
# debootstrap, from the Debian mirror that apt on this machine already uses, copies the
# project's tracked files in, and runs each STAGE there as root, in order, as
# `bash scripts/STAGE` (a stage may carry arguments: "fuzz.sh 20"). Every stage runs even when
# one before it failed; the run fails if any did. Needs root.
#   fresh-debian.sh SUITE              test.sh, lint.sh and package.sh (the README's test
#                                      command, that release's clang-format and clang-tidy, and
#                                      the packages with that release's lintian)
#   fresh-debian.sh SUITE all          every stage of .ci/run, the demo first (on the fresh
#                                      system, before anything else is installed)
#   fresh-debian.sh SUITE STAGE...     those stages
# The downloaded packages are kept in .cache/SUITE/ (or $FRESH_DEBIAN_CACHE) for the next run;
# the system itself is made anew every time and removed at the end, its mounts with it,
# whatever the outcome.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
me=$(basename "$0")
usage() { echo "usage: $me SUITE [all | STAGE...]   (e.g. $me trixie \"fuzz.sh 20\" lint.sh)" >&2; exit 2; }
[ $# -ge 1 ] || usage
suite=$1
shift
[[ $suite =~ ^[a-z]+$ ]] || usage
cache=${FRESH_DEBIAN_CACHE:-$root/.cache/$suite}
# CI's stages, as .ci/run names them, but for the dependencies and the fresh systems.
mapfile -t ci_stages < <(sed -n 's/^stage "[^"]*" bash scripts\/\(.*\)$/\1/p' "$root/.ci/run" |
  grep -v -e '^install-deps\.sh' -e '^debian13\.sh' -e '^fresh-debian\.sh')
if [ $# -eq 0 ]; then
  stages=(test.sh lint.sh package.sh)
elif [ $# -eq 1 ] && [ "$1" = all ]; then
  [ ${#ci_stages[@]} -gt 0 ] || { echo "$me: found no stages in .ci/run" >&2; exit 1; }
  stages=(demo.sh "${ci_stages[@]}")
else
  stages=("$@")
fi
for stage in "${stages[@]}"; do
  script=${stage%% *}
  [[ $script =~ ^[a-z0-9-]+\.sh$ ]] && [ -f "$root/scripts/$script" ] ||
    { echo "$me: no script scripts/$script" >&2; usage; }
done

[ "$(id -u)" -eq 0 ] || { echo "$me: needs root (debootstrap, chroot)" >&2; exit 1; }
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

work=$(mktemp -d "/var/tmp/qmr-$suite.XXXXXX")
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
    echo "$me: still mounted below $target, left in place:" $(mounts_below) >&2
    exit 1
  fi
  rm -rf --one-file-system "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "$me: the tree of $(git -C "$root" describe --always --dirty); debootstrap $suite from $mirror into $target" >&2
mkdir -p "$cache/debootstrap" "$cache/apt"
debootstrap --variant=minbase --cache-dir="$cache/debootstrap" "$suite" "$target" "$mirror" \
  >"$work/debootstrap.log" 2>&1 ||
  { tail -n 30 "$work/debootstrap.log" >&2; echo "$me: debootstrap failed" >&2; exit 1; }

# The tracked files as they are in the work tree: what a fresh clone of this commit holds.
mkdir -p "$target/src/qmr-labeler"
(cd "$root" && git ls-files -z | while IFS= read -r -d '' file; do
  if [ -e "$file" ] || [ -L "$file" ]; then printf '%s\0' "$file"; fi
done | tar -c --null -T - -f -) | tar -x -C "$target/src/qmr-labeler"
# The stages, a line each, and what runs them inside.
printf '%s\n' "${stages[@]}" >"$target/src/stages"
cat >"$target/src/run-stages.sh" <<'INSIDE'
set -euo pipefail
apt-get update -qq
# git: package.sh takes its file list from git, as in a clone.
apt-get install -y -qq --no-install-recommends git ca-certificates >/dev/null
cd /src/qmr-labeler
git init -q && git add -A && git -c user.name=ci -c user.email=ci@localhost commit -qm tree
release="Debian $(cat /etc/debian_version)"
failed=()
while IFS= read -r stage <&3; do
  read -r -a words <<<"$stage"
  echo "=== $release: bash scripts/$stage"
  start=$SECONDS
  if bash "scripts/${words[0]}" "${words[@]:1}" 3<&-; then
    echo "=== $release: $stage: passed, $((SECONDS - start)) s"
  else
    echo "=== $release: $stage: FAILED, $((SECONDS - start)) s"
    failed+=("$stage")
  fi
done 3</src/stages
[ ${#failed[@]} -eq 0 ] || { printf 'failed: %s\n' "${failed[@]}" >&2; exit 1; }
INSIDE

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
  exec chroot "$target" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
    DEBIAN_FRONTEND=noninteractive bash /src/run-stages.sh
' "$me" "$target" "$cache/apt"
echo "$me: $suite: passed: ${stages[*]}" >&2
