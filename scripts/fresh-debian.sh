#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Runs project stages in a fresh Debian system: makes a minbase system of SUITE with
# debootstrap, from the Debian mirror that apt on this machine already uses, copies the
# project's tracked files in, and runs each stage there as root, in order. Every stage runs
# even when one before it failed; the run fails if any did. Needs root.
#   fresh-debian.sh SUITE              SUITE's stages of CI's list, .ci/stages (for trixie: the
#                                      README's test command, the lint with its clang-tidy and
#                                      the packages with its lintian); after the stage
#                                      "dependencies" the scripts install nothing more
#   fresh-debian.sh SUITE all          every stage of the list, SUITE's line where it has one,
#                                      the demo first (on the fresh system, before anything else
#                                      is installed)
#   fresh-debian.sh SUITE SCRIPT...    those scripts of scripts/, with their arguments
#                                      ("fuzz.sh 20")
# With --plan first, prints the stages it would run, "name<TAB>command" a line, and does nothing
# else (no root needed). Each stage's time is printed, and with FRESH_DEBIAN_TIMES=FILE also
# written to FILE, a line each: "name<TAB>seconds<TAB>passed|FAILED<TAB>CPU seconds".
# The downloads (packages, package lists) and the compiler cache are kept for the next run in
# debian-SUITE/ of the scripts' cache directory (scripts/cache-dir.sh; or in
# $FRESH_DEBIAN_CACHE); the system itself is made anew every time and removed at the end, its
# mounts with it, whatever the outcome.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
me=$(basename "$0")
usage() { echo "usage: $me [--plan] SUITE [all | SCRIPT...]   (e.g. $me trixie \"fuzz.sh 20\" lint.sh)" >&2; exit 2; }
plan=false
[ "${1-}" != --plan ] || { plan=true; shift; }
[ $# -ge 1 ] || usage
suite=$1
shift
[[ $suite =~ ^[a-z]+$ ]] || usage
# The stages, a line each: "name<TAB>command".
ci_mode=false
if [ $# -eq 0 ]; then
  stages=$(bash "$root/scripts/ci-stages.sh" "$suite")
  ci_mode=true
elif [ $# -eq 1 ] && [ "$1" = all ]; then
  stages=$(printf 'demo\tbash scripts/demo.sh\n'; bash "$root/scripts/ci-stages.sh" --all "$suite")
else
  stages=$(for stage in "$@"; do
    script=${stage%% *}
    [[ $script =~ ^[a-z0-9-]+\.sh$ ]] && [ -f "$root/scripts/$script" ] ||
      { echo "$me: no script scripts/$script" >&2; usage; }
    printf '%s\tbash scripts/%s\n' "$stage" "$stage"
  done)
fi
[ -n "$stages" ] || { echo "$me: no stages for $suite in .ci/stages" >&2; exit 1; }
! $plan || { printf '%s\n' "$stages"; exit 0; }
cache=${FRESH_DEBIAN_CACHE:-$(bash "$root/scripts/cache-dir.sh" "debian-$suite")}

[ "$(id -u)" -eq 0 ] || { echo "$me: needs root (debootstrap, chroot)" >&2; exit 1; }
command -v debootstrap >/dev/null || bash "$root/scripts/install-deps.sh" fresh-system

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
# The stages run in a PID namespace whose first process unshare kills when it ends: stopping
# this script stops everything started inside.
inside_pid=
stop() {
  # The stages' first process is PID 1 of its namespace and ignores SIGTERM: unshare is killed,
  # and takes it and everything under it along.
  [ -z "$inside_pid" ] || { kill -KILL "$inside_pid" 2>/dev/null; wait "$inside_pid" || true; }
  exit 130
}
trap stop INT TERM

# CPU seconds (user and system) of the children this shell has waited for.
children_cpu() {
  awk -v hz="$(getconf CLK_TCK)" '{ printf "%d\n", ($16 + $17) / hz }' /proc/$$/stat
}
started=$(date +%s)
echo "$me: the tree of $(git -C "$root" describe --always --dirty); debootstrap $suite from $mirror into $target" >&2
mkdir -p "$cache/debootstrap" "$cache/apt"
debootstrap --variant=minbase --cache-dir="$cache/debootstrap" "$suite" "$target" "$mirror" \
  >"$work/debootstrap.log" 2>&1 ||
  { tail -n 30 "$work/debootstrap.log" >&2; echo "$me: debootstrap failed" >&2; exit 1; }
# The system lives for one run: dpkg need not sync every file it unpacks to disk.
echo force-unsafe-io >"$target/etc/dpkg/dpkg.cfg.d/force-unsafe-io"

# The tracked files as they are in the work tree: what a fresh clone of this commit holds.
mkdir -p "$target/src/qmr-labeler"
(cd "$root" && git ls-files -z | while IFS= read -r -d '' file; do
  if [ -e "$file" ] || [ -L "$file" ]; then printf '%s\0' "$file"; fi
done | tar -c --null -T - -f -) | tar -x -C "$target/src/qmr-labeler"
# The stages and what runs them inside; the time the system took to make is the first line of
# the times.
printf '%s\n' "$stages" >"$target/src/stages"
$ci_mode && touch "$target/src/ci-mode"
echo "$started" >"$target/src/started"
# The CPU time debootstrap took, to which the inside adds its own for the fresh system.
children_cpu >"$target/src/started-cpu"
cat >"$target/src/run-stages.sh" <<'INSIDE'
set -euo pipefail
apt-get update -qq
# git: package.sh takes its file list from git, as in a clone.
apt-get install -y -qq --no-install-recommends git ca-certificates >/dev/null
cd /src/qmr-labeler
git init -q && git add -A && git -c user.name=ci -c user.email=ci@localhost commit -qm tree
release="Debian $(cat /etc/debian_version)"
children_cpu() {
  awk -v hz="$(getconf CLK_TCK)" '{ printf "%d\n", ($16 + $17) / hz }' /proc/$$/stat
}
printf 'fresh system\t%s\tpassed\t%s\n' $(($(date +%s) - $(cat /src/started))) \
  $(($(cat /src/started-cpu) + $(children_cpu))) >/src/times
failed=()
while IFS=$'\t' read -r name command <&3; do
  read -r -a words <<<"$command"
  echo "=== $release: $name: $command"
  start=$SECONDS
  cpu=$(children_cpu)
  result=passed
  "${words[@]}" 3<&- || { result=FAILED; failed+=("$name"); }
  cpu=$(($(children_cpu) - cpu))
  echo "=== $release: $name: $result, $((SECONDS - start)) s, CPU $cpu s"
  printf '%s\t%s\t%s\t%s\n' "$name" $((SECONDS - start)) "$result" "$cpu" >>/src/times
  # In CI's order the first stage installs what all the others need.
  if [ "$name" = dependencies ] && [ "$result" = passed ] && [ -e /src/ci-mode ]; then
    export QMR_DEPS_INSTALLED=1
  fi
done 3</src/stages
[ ${#failed[@]} -eq 0 ] || { printf 'failed: %s\n' "${failed[@]}" >&2; exit 1; }
INSIDE

# In a mount and PID namespace of its own: nothing mounted there can reach this machine's /dev,
# and everything mounted or started there is gone when it ends, however it ends.
cp /etc/resolv.conf "$target/etc/resolv.conf"
mkdir -p "$cache/lists" "$cache/ccache" "$target/root/.cache/ccache"
status=0
unshare --mount --propagation private --pid --fork --kill-child bash -euc '
  target=$1 cache=$2
  mount -t proc proc "$target/proc"
  mount -t sysfs sysfs "$target/sys"
  mount --bind /dev "$target/dev"
  mount -t tmpfs tmpfs "$target/dev/shm"
  mount -t devpts -o newinstance,ptmxmode=0666 devpts "$target/dev/pts"
  mount --bind "$target/dev/pts/ptmx" "$target/dev/ptmx"
  mount -t tmpfs tmpfs "$target/tmp"
  # What apt downloads and the compiler cache are kept for the next run.
  mount --bind "$cache/apt" "$target/var/cache/apt/archives"
  mount --bind "$cache/lists" "$target/var/lib/apt/lists"
  mount --bind "$cache/ccache" "$target/root/.cache/ccache"
  exec chroot "$target" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
    DEBIAN_FRONTEND=noninteractive bash /src/run-stages.sh
' "$me" "$target" "$cache" &
inside_pid=$!
wait "$inside_pid" || status=$?
inside_pid=

if [ -f "$target/src/times" ]; then
  [ -z "${FRESH_DEBIAN_TIMES:-}" ] || cp "$target/src/times" "$FRESH_DEBIAN_TIMES"
  echo "$me: $suite, each stage's time:" >&2
  awk -F '\t' '{ printf "  %-22s %6d s  CPU %6d s  %s\n", $1, $2, $4, $3 }' "$target/src/times" >&2
fi
[ "$status" -eq 0 ] || { echo "$me: $suite: FAILED" >&2; exit "$status"; }
echo "$me: $suite: passed" >&2
