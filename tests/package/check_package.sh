#!/usr/bin/env bash
# What the package holds and what its control fields say.
set -euo pipefail
dir=$1 version=$2 appid=$3
deb=("$dir"/tallwick_"$version"_*.deb)
[[ -f ${deb[0]} ]] || { echo "no package tallwick_${version}_*.deb in $dir"; exit 1; }
status=0
fail() { echo "FAIL: $*"; status=1; }

files=$(dpkg-deb --fsys-tarfile "${deb[0]}" | tar -t | sed 's|^\./|/|')
expected=(/usr/bin/tallwick
          /usr/share/applications/tallwick.desktop
          "/usr/share/metainfo/$appid.metainfo.xml"
          /usr/share/icons/hicolor/scalable/apps/tallwick.svg
          /usr/share/man/man1/tallwick.1.gz
          /usr/share/bash-completion/completions/tallwick
          /usr/share/zsh/vendor-completions/_tallwick
          /usr/share/doc/tallwick/copyright
          /usr/share/doc/tallwick/changelog.Debian.gz)
for size in 16 22 24 32 48 64 128 256; do
  expected+=("/usr/share/icons/hicolor/${size}x${size}/apps/tallwick.png")
done
for f in "${expected[@]}"; do
  grep -qxF "$f" <<<"$files" || fail "missing $f"
done

field() { dpkg-deb -f "${deb[0]}" "$1"; }
[[ $(field Package) == tallwick ]] || fail "Package: $(field Package)"
[[ $(field Version) == "$version" ]] || fail "Version: $(field Version)"
[[ $(field Section) == utils ]] || fail "Section: $(field Section)"
depends=$(field Depends)
for lib in libqt6core6 libqt6gui6 libqt6widgets6 libutf8proc; do
  grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
# The protocol opens in the desktop's default application through xdg-open;
# without it a double click on "Protokolldatei" does nothing.
grep -q "xdg-utils" <<<"$(field Recommends)" || fail "Recommends lacks xdg-utils: $(field Recommends)"
description=$(field Description)
grep -q "replacement table" <<<"$description" || fail "no English description"
grep -q "Ersetzungstabelle" <<<"$description" || fail "no German description"

# The icons are the sizes their folders name.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
dpkg-deb -x "${deb[0]}" "$tmp"
for size in 16 48 256; do
  info=$(file "$tmp/usr/share/icons/hicolor/${size}x${size}/apps/tallwick.png")
  grep -q "PNG image data, $size x $size" <<<"$info" || fail "$info"
done
[[ -x $tmp/usr/bin/tallwick ]] || fail "/usr/bin/tallwick is not executable"

# Every user reads what the package installs: a folder dpkg creates takes its
# mode from the package, and one closed to others hides the icons, the
# completion or the manual from everyone but root.
while read -r mode name; do
  case $mode in
    d*) want=drwxr-xr-x ;;
    *) [[ $name == ./usr/bin/tallwick ]] && want=-rwxr-xr-x || want=-rw-r--r-- ;;
  esac
  [[ $mode == "$want" ]] || fail "$name is $mode, not $want"
done < <(dpkg-deb --fsys-tarfile "${deb[0]}" | tar -tv | awk '{print $1, $6}')
exit $status
