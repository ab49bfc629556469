#!/usr/bin/env bash
# The bash completion, sourced in bash and asked as bash asks it (COMP_WORDS
# and COMP_CWORD in, COMPREPLY out): the options, every option --help
# prints among them, the values of --wait and --user, and directories for
# DIR.
#
#   bash_completion.sh PROGRAM COMPLETION
set -euo pipefail
export LC_ALL=C
program=$(realpath "$1")
completion=$(realpath "$2")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/cfg" "$scratch/cfg old" "$scratch/-odd"
touch "$scratch/cfg-file"
cd "$scratch"

# shellcheck source=/dev/null
source "$completion"
failed=0

# The replies to a command line whose last word is being completed, sorted,
# one a line.
replies() {
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMPREPLY=()
  _tirven_update
  printf '%s\n' "${COMPREPLY[@]}" | sort
}

check() {
  local expected=$1
  shift
  local got
  got=$(replies "$@")
  if [ "$got" != "$expected" ]; then
    echo "completing '$*': got"
    echo "$got"
    echo "expected"
    echo "$expected"
    failed=1
  fi
}

# What bash makes of each command line: --user=ro is the words --user, =, ro.
check $'--dry-run' tirven-update --yes --dr
check $'/FORCE' tirven-update /F
check '' tirven-update --yes /F
check $'forever' tirven-update --wait f
check $'=0\n=300\n=3600\n=60\n=forever' tirven-update --wait =
check $'forever' tirven-update --wait = f
check $'root' tirven-update --yes --user roo
check $'root' tirven-update --user = roo
check $'cfg\ncfg old' tirven-update --yes cf
check $'cfg\ncfg old' tirven-update --dry-run --wait 5 cf
check $'-odd' tirven-update --yes -- -o
check '' tirven-update --yes -- --he

# Every option --help prints is offered.
offered=$(replies tirven-update -)
for option in $("$program" --help | grep -oE '(^|[][[:space:](,])--[a-z][a-z-]*' | sed -E 's/^[^-]//' | sort -u); do
  if ! grep -qx -- "$option" <<<"$offered"; then
    echo "--help prints $option; the completion does not offer it"
    failed=1
  fi
done

complete -p tirven-update >/dev/null || failed=1
exit $failed
