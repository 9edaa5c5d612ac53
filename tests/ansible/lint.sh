#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Style checks of the Ansible collection (ansible/) and of its tests (tests/ansible/), with
# Debian's own tools: yamllint over the YAML (tests/ansible/yamllint.yml) and pycodestyle over
# the Python. Every check runs and prints all of its findings; any finding fails the run.
# pylint is not run: even its error checks flag the modules' dict(result, changed=False)
# keyword arguments as given twice, which they are not, and its other checks ask for forms
# that Python 2 hosts, which ansible-core 2.14 still serves, cannot run.
# Usage: lint.sh SOURCE_DIR YAMLLINT PYCODESTYLE
set -uo pipefail
if [ $# -ne 3 ]; then
  echo "usage: $0 SOURCE_DIR YAMLLINT PYCODESTYLE" >&2
  exit 2
fi
source=$1 yamllint=$2 pycodestyle=$3
export LC_ALL=C
cd "$source" || exit 2

failed=()
check() {
  local name=$1
  shift
  echo "== $name: $*"
  "$@" || failed+=("$name")
}

# --strict: a warning (a missing "---", say) fails too.
check yamllint "$yamllint" --strict -f parsable -c tests/ansible/yamllint.yml \
  ansible tests/ansible/integration tests/ansible/yamllint.yml

mapfile -t modules < <(find ansible/plugins/modules -name '*.py' | sort)
mapfile -t python < <(find ansible -name '*.py' -not -path 'ansible/plugins/modules/*' | sort)
mapfile -t -O ${#python[@]} python < <(find tests/ansible -name '*.py' | sort)
# Without file names pycodestyle would check the whole source tree.
if [ ${#modules[@]} -eq 0 ]; then
  echo "FAIL: no modules under ansible/plugins/modules" >&2
  exit 1
fi
check pycodestyle "$pycodestyle" --max-line-length=100 "${python[@]}"
# A module's imports come after its DOCUMENTATION, EXAMPLES and RETURN strings, where Ansible
# wants them (ansible-test reports an import above them), which is pycodestyle's E402. --ignore
# replaces pycodestyle's default list, so that list is repeated here.
check pycodestyle-modules "$pycodestyle" --max-line-length=100 \
  --ignore=E121,E123,E126,E226,E24,E704,W503,W504,E402 "${modules[@]}"

if [ ${#failed[@]} -gt 0 ]; then
  echo "FAIL: findings of ${failed[*]}" >&2
  exit 1
fi
echo "no findings"
