#!/usr/bin/env bash
# Drives the completion function as bash does on Tab, in a bash child.
set -euo pipefail
completion=$1 program=$2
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
    ((${#COMPREPLY[@]} == 0)) || printf "%s\n" "${COMPREPLY[@]}" | sort' bash "$loader" "$completion" "$@")
}
status=0
expect() {
  local want=$1; shift
  local got
  got=$(complete_line "$@" | tr '\n' ' ')
  [[ $got == "$want" ]] || { echo "FAIL: tallwick ${*:2}<Tab> gave '$got', expected '$want'"; status=1; }
}
expect "--profile " tallwick --pro
expect "--dir --dirs-only " tallwick --run --di
expect "Filme Fotos " tallwick --run --dir=F
expect "Filme Fotos " tallwick --run --dir F
expect "Fahrplan.txt Filme Fotos " tallwick --profile F
expect "Fahrplan.txt Filme Fotos " tallwick --undo F
expect "- " tallwick --run --log -
expect "linux windows " tallwick --run --target ""
expect "number " tallwick --run --on-conflict=n
expect "--on-conflict " tallwick --run --target windows --on
expect "Filme Fotos " tallwick --run --rule ä=ae F
expect "" tallwick --run Fotos F
expect "" tallwick --undo x.log F
# One start directory, by --dir or as the last argument, not both.
expect "" tallwick --run --dir Fotos F
expect "" tallwick --run --dir=Fotos F
expect "--dirs-only " tallwick --run Fotos --di
# After "--" a word is the start directory, even one that begins with "-".
mkdir "$tmp/-Neu"
expect "-Neu " tallwick --run -- -
expect "" tallwick --run -- --lo
expect "" tallwick --run -- --log F
# Each call offers only its own options, and none already given or
# contradicted by one given; --rule may be given again.
expect "--dry-run --jobs --log --no-test-run --profile --test-run -n " tallwick --undo x.log -
expect "--dry-run --jobs --log --no-test-run --test-run -n " tallwick --undo=x.log --profile p.ini -
expect "" tallwick --run --dirs-only --files
expect "--rule --rule-case " tallwick --run --rule ä=ae --rule
expect "--rule --rule-case --run " tallwick --no-lower --r
expect "--undo " tallwick --profile p.ini --test-run --u
expect "" tallwick --dir Fotos --u
expect "" tallwick --help -
offers=$(complete_line tallwick -- | tr '\n' ' ')
for option in $("$program" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
  [[ " $offers" == *" $option "* ]] || { echo "FAIL: '--' does not offer $option: $offers"; status=1; }
done
exit $status
