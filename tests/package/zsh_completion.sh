#!/usr/bin/env bash
# The zsh completion parses, and names every option of the help.
set -euo pipefail
completion=$1 program=$2
command -v zsh >/dev/null || { echo "zsh is missing: skipped"; exit 77; }
zsh -n "$completion"
for option in $("$program" --help | grep -o -- '-[-a-z][a-z-]*' | sort -u); do
  grep -qE -- "(^|[^a-z-])$option([^a-z-]|\$)" "$completion" || { echo "FAIL: $option missing"; exit 1; }
done
