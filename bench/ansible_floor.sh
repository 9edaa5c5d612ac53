#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# What the fleet inventory costs per host, against Ansible's own floor: the collection's
# labeler_info (identify: true) on emulated hosts, next to a playbook of the same shape whose
# one task runs /bin/true, and next to one identification alone. Writes into bench/results/:
#   ansible-floor.tsv   every timed run (shape, collection, repetition, wall and CPU seconds,
#                       load average before it)
#   ansible-floor.csv   the summary, one row per shape and collection (and .json, .md);
#   ansible-floor-run.md the run's commits, date and load averages
# Usage: ansible_floor.sh QMR_LABELER QMR_LABELER_SIM [COMMIT...]
#   COMMIT: the commits whose ansible/ is measured (HEAD); with several, each repetition runs
#   every shape with each of them, so they are compared under the same load.
# REPS=N repetitions (5), HOSTS=N hosts in the fleet (100), FORKS=N (20), IDENTS=N single
# identifications per repetition (3); QMR_BENCH_OUT the output directory.
# A benchmark, not a test: nothing here runs under CTest.
set -euo pipefail
[ $# -ge 2 ] || { sed -n '8,12p' "$0" >&2; exit 2; }
tool=$(realpath "$1") sim=$(realpath "$2")
shift 2
[ $# -gt 0 ] || set -- HEAD
root=$(cd "$(dirname "$0")/.." && pwd)
out=${QMR_BENCH_OUT:-$root/bench/results}
reps=${REPS:-5} hosts=${HOSTS:-100} forks=${FORKS:-20} idents=${IDENTS:-3}
work=$(mktemp -d /tmp/qmr-ansible-floor-XXXXXX)
trap '[ -n "${QMR_KEEP:-}" ] || rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

# Ansible wants a UTF-8 locale; the tool gets LC_ALL=C through qmr_labeler_environment.
export LC_ALL=C.UTF-8 TMPDIR=/tmp
export ANSIBLE_CONFIG=$work/ansible.cfg ANSIBLE_HOME=$work/home ANSIBLE_LOCAL_TEMP=$work/tmp
export ANSIBLE_REMOTE_TMP=$work/remote ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0
# As in the integration test: modules go to python on its standard input. The tree callback
# keeps each host's result in a file, so every run can be checked afterwards; the peer writes
# its files too.
export ANSIBLE_PIPELINING=1 ANSIBLE_CALLBACKS_ENABLED=ansible.builtin.tree
: >"$ANSIBLE_CONFIG"

# Each commit's collection, built from git (not from the working tree, which others edit) and
# installed into its own collections directory.
labels=()
for commit in "$@"; do
  label=$(git -C "$root" rev-parse --short "$commit")
  labels+=("$label")
  mkdir -p "$work/src-$label" "$work/col-$label"
  git -C "$root" archive "$label" ansible | tar -x -C "$work/src-$label"
  ansible-galaxy collection build "$work/src-$label/ansible" --output-path "$work/src-$label" \
    >"$work/build-$label.log"
  ANSIBLE_COLLECTIONS_PATH=$work/col-$label ansible-galaxy collection install --offline \
    "$work/src-$label"/quolmar-labeler-*.tar.gz >>"$work/build-$label.log"
done

# The inventories: one host with 1, 2, 4, 8 PRT printers, and the fleet (host i has 1 + i % 4
# printers). Every printer has its own serial. JSON is YAML, and the yaml plugin reads .json.
python3 - "$work" "$sim" "$tool" "$hosts" <<'PY'
import json, sys
work, sim, tool, fleet = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
def executable(host, count):
    words = [sim]
    for n in range(1, count + 1):
        words += ["--labeler", "prt,serial=%s-P%d" % (host.upper(), n)]
    return words + ["--", tool]
def inventory(path, hosts):
    with open(path, "w") as out:
        json.dump({"all": {
            "vars": {"ansible_connection": "local",
                     "ansible_python_interpreter": "/usr/bin/python3",
                     "qmr_labeler_environment": {"TMPDIR": "/tmp", "LC_ALL": "C"}},
            "hosts": {h: {"qmr_labeler_executable": executable(h, n)} for h, n in hosts}}},
            out, indent=1)
for n in (1, 2, 4, 8):
    inventory("%s/host-%d.json" % (work, n), [("shop", n)])
inventory(work + "/fleet.json", [("shop-%03d" % i, 1 + i % 4) for i in range(fleet)])
PY
cat >"$work/labelers.yml" <<'YML'
- name: Identify the labelers
  hosts: all
  gather_facts: false
  tasks:
    - name: List the labelers and read each one's identity
      quolmar.labeler.labeler_info:
        identify: true
        executable: "{{ qmr_labeler_executable }}"
        environment: "{{ qmr_labeler_environment }}"
YML
cat >"$work/peer.yml" <<'YML'
- name: The same play with nothing to do
  hosts: all
  gather_facts: false
  tasks:
    - name: Run /bin/true
      ansible.builtin.command: /bin/true
      changed_when: false
YML

now() { date +%s.%N; }
load() { cut -d' ' -f1 /proc/loadavg; }
# Wall time by the clock; CPU (user + system) of the whole process tree by GNU time, which
# counts every waited-for descendant: Ansible's workers, the modules, the simulators, the tool.
timed() {  # file command...
  local file=$1 start end
  shift
  start=$(now)
  /usr/bin/time -f '%U %S' -o "$file.cpu" "$@" || return
  end=$(now)
  printf '%.3f\t%.2f' "$(echo "$end - $start" | bc)" "$(awk '{ print $1 + $2 }' "$file.cpu")" \
    >"$file.times"
}
# Times one playbook and checks its result: every host ok, and with labeler_info every listed
# printer identified (a run that failed would measure nothing).
measured() {  # shape collection kind rep inventory forks
  local shape=$1 label=$2 kind=$3 rep=$4 inv=$5 f=$6 log status=0 before
  log=$work/$shape-$label-$kind-$rep
  before=$(load)
  ANSIBLE_COLLECTIONS_PATH=$work/col-$label ANSIBLE_CALLBACK_TREE_DIR=$log.tree \
    timed "$log" ansible-playbook -i "$inv" -f "$f" "$work/$kind.yml" >"$log.log" 2>&1 ||
    status=$?
  if [ "$status" -ne 0 ] ||
    ! python3 "$root/bench/ansible_floor_summary.py" --check "$kind" "$log.tree" "$inv"; then
    cat "$log.log" >&2
    echo "FAIL: $shape $label $kind (exit status $status)" >&2
    exit 1
  fi
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$shape" "$label" "$kind" "$rep" "$(cat "$log.times")" \
    "$before" >>"$out/ansible-floor.tsv"
  rm -rf "$log.log" "$log.tree" "$log.cpu" "$log.times"
}
identification() {  # rep
  local before
  before=$(load)
  LC_ALL=C timed "$work/ident" "$sim" --labeler prt,serial=SHOP-P1 -- "$tool" --json \
    --port 1-1 --vendor 2aaf --device 5562 >"$work/ident.json"
  python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); sys.exit(d["identity"] is None)' \
    "$work/ident.json" || { echo "FAIL: the identification alone" >&2; exit 1; }
  printf 'identification\t-\tidentification\t%s\t%s\t%s\n' "$1" "$(cat "$work/ident.times")" \
    "$before" >>"$out/ansible-floor.tsv"
}

mkdir -p "$out"
printf 'shape\tcollection\tkind\trep\twall_s\tcpu_s\tload1\n' >"$out/ansible-floor.tsv"
{
  echo "- command: \`bash bench/ansible_floor.sh TOOL SIM $*\`, $reps repetitions; fleet of" \
    "$hosts hosts (1 to 4 printers each), forks $forks; $idents single identifications a" \
    "repetition"
  for label in "${labels[@]}"; do
    echo "- collection $label: $(git -C "$root" log -1 --format='%h %s' "$label" \
      -- ansible/plugins/modules/labeler_info.py | cut -c1-100)"
  done
  echo "- tool: $tool ($(date -u -r "$tool" '+%Y-%m-%d %H:%M UTC')); $(ansible --version | sed -n 1p)"
  echo "- date: $(date -u '+%Y-%m-%d %H:%M UTC'); host: $(nproc) CPUs, $(uname -r)"
  echo "- load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
} >"$out/ansible-floor-run.md"

# Interleaved: every repetition runs every shape, labelers and peer side by side, the peer
# first on every other repetition, so a change of load falls on both.
for rep in $(seq 1 "$reps"); do
  if [ $((rep % 2)) -eq 1 ]; then kinds=(labelers peer); else kinds=(peer labelers); fi
  for _ in $(seq 1 "$idents"); do identification "$rep"; done
  for shape in host-1 host-2 host-4 host-8 fleet; do
    f=1
    [ "$shape" != fleet ] || f=$forks
    for label in "${labels[@]}"; do
      for kind in "${kinds[@]}"; do
        measured "$shape" "$label" "$kind" "$rep" "$work/$shape.json" "$f"
      done
    done
  done
  echo "repetition $rep of $reps done, load $(cut -d' ' -f1-3 /proc/loadavg)" >&2
done
echo "- load average after: $(cut -d' ' -f1-3 /proc/loadavg)" >>"$out/ansible-floor-run.md"

python3 "$root/bench/ansible_floor_summary.py" --hosts "$hosts" --forks "$forks" \
  "$out/ansible-floor.tsv" "$out/ansible-floor" >"$out/ansible-floor.md"
cat "$out/ansible-floor-run.md" "$out/ansible-floor.md"
