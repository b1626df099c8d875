#!/usr/bin/env bash
# Debian's checker passes the package with no error and no warning. The
# informational tags it still shows are listed, not failed on; overridden
# tags (res/debian/lintian-overrides) say why in the override file.
set -euo pipefail
dir=$1 version=$2
command -v lintian >/dev/null || { echo "lintian is missing: skipped"; exit 77; }
deb=("$dir"/tallwick_"$version"_*.deb)
[[ -f ${deb[0]} ]] || { echo "no package tallwick_${version}_*.deb in $dir"; exit 1; }
lintian --fail-on error,warning --info --display-info "${deb[0]}"
