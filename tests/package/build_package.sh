#!/usr/bin/env bash
# Builds the Debian package from the build folder into a folder of its own.
set -euo pipefail
cpack=$1 config=$2 out=$3
for tool in dpkg-shlibdeps file; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: skipped"; exit 77; }
done
rm -rf "$out"
# Under the strictest umask a builder may have, so that the modes in the
# package are the ones it sets, not ones that happened to be the builder's.
umask 077
"$cpack" -G DEB --config "$config" -B "$out"
ls "$out"/tallwick_*.deb
