#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# The collection as an administrator meets it: built, installed from its tarball, and its
# playbooks and every operation of its modules run through ansible-playbook against five shops
# on this machine (local connections), each with its own emulated labelers: an APS mechanism;
# three PRT printers with different serials and firmware, one of which keeps its head width
# across runs; a PRT printer its user may not open; a host without the tool; and a PRT printer
# a kernel driver (usblp) is bound to. What each emulated device received is kept per shop.
# Usage: run.sh QMR_LABELER QMR_LABELER_SIM SOURCE_DIR
set -euo pipefail
tool=$1 sim=$2 source=$3
here=$source/tests/ansible/integration
work=$(mktemp -d /tmp/qmr-ansible-XXXXXX)
trap '[ -n "${QMR_KEEP:-}" ] || rm -rf "$work"' EXIT

# Ansible refuses to start in a locale that is not UTF-8; the tool itself still runs with
# LC_ALL=C (qmr_labeler_environment below).
export LC_ALL=C.UTF-8
# Only this run's files: no user's ansible.cfg, home or collections.
export ANSIBLE_CONFIG=$work/ansible.cfg ANSIBLE_HOME=$work/home
export ANSIBLE_COLLECTIONS_PATH=$work/collections ANSIBLE_LOCAL_TEMP=$work/tmp
export ANSIBLE_REMOTE_TMP=$work/remote ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0
# Modules go to the local python on its standard input: no copies in temporary directories.
export ANSIBLE_PIPELINING=1
: >"$ANSIBLE_CONFIG"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Runs ansible-playbook, keeps its output as NAME.log, and checks its exit status.
playbook() {
  local expected=$1 name=$2 status=0
  shift 2
  ansible-playbook -i "$work/hosts.yml" "$@" >"$work/$name.log" 2>&1 || status=$?
  if [ "$status" -ne "$expected" ]; then
    cat "$work/$name.log" >&2
    fail "$name: ansible-playbook exited $status, expected $expected"
  fi
}

ansible-galaxy collection build "$source/ansible" --output-path "$work" >"$work/build.log" ||
  { cat "$work/build.log" >&2; fail "the collection does not build"; }
tarball=$(echo "$work"/quolmar-labeler-*.tar.gz)
ansible-galaxy collection install --offline "$tarball" >"$work/install.log" ||
  { cat "$work/install.log" >&2; fail "the collection does not install"; }
for module in labeler labeler_info; do
  ansible-doc "quolmar.labeler.$module" >"$work/doc-$module.txt" 2>&1 ||
    { cat "$work/doc-$module.txt" >&2; fail "ansible-doc quolmar.labeler.$module"; }
done
grep -q "head_width" "$work/doc-labeler.txt" || fail "ansible-doc: labeler has no head_width"
grep -q "identify" "$work/doc-labeler_info.txt" || fail "ansible-doc: labeler_info has no identify"

# Root opens every node, so the shop whose node is locked runs the tool as root without any
# capability: the node's owner, refused what its mode refuses.
unprivileged=()
if [ "$(id -u)" -eq 0 ]; then
  unprivileged=("$(command -v setpriv)" "--securebits=+noroot,+noroot_locked" --bounding-set=-all
    --inh-caps=-all)
fi
# Each run of the tool on a shop appends what its emulated devices saw to that shop's record,
# or to the record a task names in QMR_RECORD: the modules' own runs are several per task, and
# some at the same time.
printf '#!/bin/sh\nrecord=${QMR_RECORD:-$1}\nshift\nexec "$@" 2>>"$record"\n' >"$work/recorded"
chmod +x "$work/recorded"
# The tool through the simulator with these labelers, recording what each saw in
# $work/SHOP.record; with --locked first, run unprivileged.
executable() {
  local shop=$1 words=() locked=false
  shift
  [ "$1" != --locked ] || { locked=true; shift; }
  words=("$work/recorded" "$work/$shop.record" "$sim")
  for labeler in "$@"; do words+=(--labeler "$labeler"); done
  words+=(--trace --)
  ! $locked || words+=("${unprivileged[@]}")
  words+=("$tool")
  printf '%s\n' "${words[@]}" | python3 -c 'import json,sys; print(json.dumps(sys.stdin.read().splitlines()))'
}
# shop-4's modules run with no qmr-labeler anywhere on their PATH.
printf '#!/bin/sh\nPATH=/nonexistent exec /usr/bin/python3 "$@"\n' >"$work/python-without-tool"
chmod +x "$work/python-without-tool"
cat >"$work/hosts.yml" <<HOSTS
all:
  vars:
    ansible_connection: local
    ansible_python_interpreter: /usr/bin/python3
    qmr_labeler_environment: {TMPDIR: /tmp, LC_ALL: C}
    qmr_work: $work
  hosts:
    shop-1:
      qmr_labeler_executable: $(executable shop-1 aps,serial=APS0001)
    shop-2:
      qmr_labeler_executable: $(executable shop-2 prt,serial=PRT-A,firmware=1.0.16 \
        "prt,serial=PRT-B,width=56,state=$work/prt-b.width" prt,serial=PRT-O,firmware=1.0.15)
    shop-3:
      qmr_labeler_executable: $(executable shop-3 --locked prt,serial=PRT-L,locked)
    shop-4:
      ansible_python_interpreter: $work/python-without-tool
    shop-5:
      qmr_labeler_executable: $(executable shop-5 prt,serial=PRT-U,driver=usblp)
HOSTS

# Moves what the shops' devices saw so far to records/STAGE/, for checks.yml.
keep() {
  mkdir -p "$work/records/$1"
  for record in "$work"/shop-*.record; do
    [ ! -e "$record" ] || mv "$record" "$work/records/$1/"
  done
}

mkdir "$work/reports"
cd "$work/reports"
# The reports are named relative to the directory ansible-playbook starts in, with $PWD stale
# or unset, as under a scheduler: that directory is where they go. shop-4 fails its inventory
# (exit status 2: a host failed), the others go on.
PWD=/nonexistent playbook 2 inventory quolmar.labeler.inventory -e fleet_report=fleet.json
keep inventory
# The head width: planned, set, and set again, which changes nothing.
unset PWD
playbook 2 head-width-check quolmar.labeler.head_width -e head_width=80 --check --diff \
  -e head_width_report=head-width-check.json
keep head-width-check
playbook 2 head-width quolmar.labeler.head_width -e head_width=80 --diff
mv head-width-report.json head-width-1.json
keep head-width
playbook 2 head-width-again quolmar.labeler.head_width -e head_width=80
mv head-width-report.json head-width-2.json
keep head-width-again
cd "$work"
for report in fleet head-width-check head-width-1 head-width-2; do
  [ -f "$work/reports/$report.json" ] || fail "no report $report.json where ansible-playbook started"
done
grep -q "failed=1" <(grep "^shop-4 " "$work/inventory.log") || fail "shop-4 did not fail"
grep -q "changed=1" <(grep "^shop-2 " "$work/head-width.log") ||
  fail "the head width changed nothing on shop-2"
grep -q "changed=0" <(grep "^shop-2 " "$work/head-width-again.log") ||
  fail "the head width set again changed something on shop-2"
grep -q '"head_width": 56' "$work/head-width.log" && grep -q '"head_width": 80' "$work/head-width.log" ||
  fail "the head width's --diff shows no 56 before and 80 after"
playbook 0 checks "$here/checks.yml" -e "reports=$work/reports" -e "records=$work/records"
echo "collection built and installed; inventory, head width (check, set, again) and checks passed"
