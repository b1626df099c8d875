#!/usr/bin/env bash
set -euo pipefail
command -v appstreamcli >/dev/null || { echo "appstreamcli is missing: skipped"; exit 77; }
appstreamcli validate --no-net "$1"
