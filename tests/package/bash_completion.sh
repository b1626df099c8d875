#!/usr/bin/env bash
# Drives the completion function as bash does on Tab, in a bash child.
set -euo pipefail
completion=$1
loader=/usr/share/bash-completion/bash_completion
[[ -r $loader ]] || { echo "bash-completion is missing: skipped"; exit 77; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/Fotos" "$tmp/Filme"
touch "$tmp/Fahrplan.txt"

# The words of a command line ending at the cursor; prints the offers.
complete_line() {
  (cd "$tmp" && bash --norc --noprofile -c '
    source "$1" && source "$2"
    shift 2
    COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="${COMP_WORDS[*]}"; COMP_POINT=${#COMP_LINE}
    _tallwick tallwick "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    printf "%s\n" "${COMPREPLY[@]}" | sort' bash "$loader" "$completion" "$@")
}
status=0
expect() {
  local want=$1; shift
  local got
  got=$(complete_line "$@" | tr '\n' ' ')
  [[ $got == "$want" ]] || { echo "FAIL: tallwick ${*:2}<Tab> gave '$got', expected '$want'"; status=1; }
}
expect "--profile " tallwick --pro
expect "--dir " tallwick --run --d
expect "Filme Fotos " tallwick --run --dir=F
expect "Filme Fotos " tallwick --run --dir F
expect "Fahrplan.txt Filme Fotos " tallwick --profile F
expect "Fahrplan.txt Filme Fotos " tallwick --undo F
expect "- " tallwick --run --log -
offers=$(complete_line tallwick -- | tr '\n' ' ')
for option in --run --undo --dir --test-run --log --profile --help --version; do
  [[ " $offers" == *" $option "* ]] || { echo "FAIL: '--' does not offer $option: $offers"; status=1; }
done
exit $status
