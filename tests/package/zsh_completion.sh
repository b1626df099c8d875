#!/usr/bin/env bash
# The zsh completion parses, and names every option the bash one offers.
set -euo pipefail
command -v zsh >/dev/null || { echo "zsh is missing: skipped"; exit 77; }
zsh -n "$1"
for option in --run --undo --dir --test-run --log --profile --help --version; do
  grep -qE -- "(^|[^a-z-])$option([^a-z-]|\$)" "$1" || { echo "FAIL: $option missing"; exit 1; }
done
