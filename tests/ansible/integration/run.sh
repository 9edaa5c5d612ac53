#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# The collection as a new user meets it: built, installed from its tarball, and its playbooks
# run against four shops on this machine (local connections), each with its own emulated
# labelers: an APS mechanism; two PRT printers with different serials and firmware; a PRT
# printer its user may not open; and a host without the tool.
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

# Runs ansible-playbook, keeps its output for a failure, and checks its exit status.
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
# The tool through the simulator with these labelers, tracing what each saw; with --locked
# first, run unprivileged.
executable() {
  local words=("$sim") locked=false
  [ "$1" != --locked ] || { locked=true; shift; }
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
  hosts:
    shop-1:
      qmr_labeler_executable: $(executable aps,serial=APS0001)
    shop-2:
      qmr_labeler_executable: $(executable prt,serial=PRT-A,firmware=1.0.16 prt,serial=PRT-B)
    shop-3:
      qmr_labeler_executable: $(executable --locked prt,serial=PRT-L,locked)
    shop-4:
      ansible_python_interpreter: $work/python-without-tool
HOSTS

# shop-4 fails its inventory (exit status 2: a host failed), the others go on.
playbook 2 inventory quolmar.labeler.inventory -e "fleet_report=$work/fleet.json"
playbook 2 head-width quolmar.labeler.head_width -e head_width=80 \
  -e "head_width_report=$work/head-width.json"
playbook 0 checks "$here/checks.yml" -e "fleet_report=$work/fleet.json" \
  -e "head_width_report=$work/head-width.json"
grep -q "failed=1" <(grep "^shop-4 " "$work/inventory.log") || fail "shop-4 did not fail"
echo "collection built and installed; inventory, head width and checks passed"
