#!/usr/bin/env bash
# The manual page renders without a warning, and it and --help name the
# same options.
set -euo pipefail
page=$1 program=$2
command -v man >/dev/null || { echo "man is missing: skipped"; exit 77; }
warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
if [[ -n $warnings ]]; then
  echo "man warns:"; echo "$warnings"; exit 1
fi
options() { grep -o -- '--[a-z][a-z-]*' | sort -u; }
in_help=$("$program" --help | options)
in_page=$(MANWIDTH=200 man -l "$page" 2>/dev/null | options)
if [[ $in_help != "$in_page" ]]; then
  echo "options differ (< --help, > manual page):"
  diff <(echo "$in_help") <(echo "$in_page") || true
  exit 1
fi
