#!/usr/bin/env bash
# exfat_copy.sh [TALLWICK [COLLISION_TREE [FILES]]]
#
# Whether a tree renamed by Tallwick arrives whole on an exFAT stick:
#
#   1. collision_tree makes a tree of FILES files (20,000 by default) with
#      names that differ only in letter case, characters Windows refuses,
#      dots and blanks at the end, device names and pairs the standard table
#      makes collide; each file holds its own path.
#   2. Tallwick renames one copy with the standard table for Linux (what it
#      always did) and another for Windows with numbered conflicts.
#   3. Each copy goes with cp -r onto a fresh exFAT (mkfs.exfat, exfat-fuse
#      on a loop device); counted: the files that arrived (at their path,
#      with their content), cp's errors, the names lost.
#   4. The same kind of tree made on an exFAT itself: a test run, then the
#      real run, for Linux and for Windows with numbers; their protocols are
#      compared after the banner, and the refusals each counted.
#
# TALLWICK defaults to build/app/tallwick, COLLISION_TREE to
# build/bench/collision_tree. A Tallwick without --target gets step 2 and 4
# for Linux only. Needs root, loop devices, FUSE, exfatprogs and exfat-fuse.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tallwick=$(realpath "${1:-$root/build/app/tallwick}")
generate=$(realpath "${2:-$root/build/bench/collision_tree}")
files=${3:-20000}

missing=
[[ $(id -u) -eq 0 ]] || missing="root"
for tool in mkfs.exfat mount.exfat-fuse losetup fusermount3; do
  command -v "$tool" >/dev/null || missing+=" $tool"
done
[[ -w /dev/loop-control && -w /dev/fuse ]] || missing+=" /dev/loop-control or /dev/fuse"
if [[ -n $missing ]]; then
  echo "exfat_copy: cannot make an exFAT here, missing: $missing"
  exit 77
fi

work=$(mktemp -d /tmp/tallwick-exfat-copy-XXXXXX)
mounts=()
devices=()
cleanup() {
  local m d
  for m in "${mounts[@]}"; do fusermount3 -u "$m" 2>/dev/null || fusermount3 -u -z "$m" 2>/dev/null || true; done
  for d in "${devices[@]}"; do losetup -d "$d" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# A fresh exFAT at $work/NAME, in an image of 1 GiB (sparse).
fresh_exfat() {
  local name=$1 dev
  truncate -s 1G "$work/$name.img"
  mkfs.exfat "$work/$name.img" >/dev/null
  dev=$(losetup -f --show "$work/$name.img")
  devices+=("$dev")
  mkdir "$work/$name"
  mount.exfat-fuse "$dev" "$work/$name" >/dev/null 2>&1
  mounts+=("$work/$name")
  for _ in $(seq 100); do
    [[ $(stat -f -c %T "$work/$name") == fuseblk ]] && return
    sleep 0.1
  done
  echo "exfat_copy: the exFAT at $work/$name did not mount"
  exit 1
}

# Each entry below $1 as a relative path, one a line, in byte order; files
# with the checksum of their content.
list_paths() { (cd "$1" && find . -mindepth 1 | LC_ALL=C sort); }
list_files() { (cd "$1" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum | LC_ALL=C sort); }

supports_target=false
"$tallwick" --help | grep -q -- --target && supports_target=true

# A run of the standard table over $1 with the options that follow; its
# protocol at $1.log. Prints the run's result lines.
run() {
  local tree=$1
  shift
  mkdir -p "$work/profile"
  U3_APP_DATA_PATH=$work/profile "$tallwick" --run --standard --jobs 1 --log "$tree.log" "$@" "$tree" || true
}

echo "Tallwick on an exFAT stick: $tallwick"
"$generate" "$work/tree" "$files" | sed 's/^/tree: /'
total_files=$(find "$work/tree" -type f | wc -l)
total_entries=$(find "$work/tree" -mindepth 1 | wc -l)
echo

scenarios=("linux")
$supports_target && scenarios+=("windows")
for target in "${scenarios[@]}"; do
  cp -a "$work/tree" "$work/$target"
  options=()
  $supports_target && options=(--target "$target")
  [[ $target == windows ]] && options+=(--on-conflict number)
  echo "renamed for $target${options[*]:+ (${options[*]})}:"
  run "$work/$target" "${options[@]}" | sed 's/^/  /'
  fresh_exfat "stick-$target"
  copy_errors=$( (cp -r "$work/$target/." "$work/stick-$target/" 2>&1 >/dev/null || true) | wc -l)
  arrived=$(LC_ALL=C comm -12 <(list_files "$work/$target") <(list_files "$work/stick-$target") | wc -l)
  lost=$(LC_ALL=C comm -23 <(list_paths "$work/$target") <(list_paths "$work/stick-$target") | wc -l)
  echo "  cp -r onto a fresh exFAT: $arrived of $total_files files arrived at their path with their content," \
    "$((total_files - arrived)) did not; cp reported $copy_errors errors; $lost of $total_entries names lost"
  echo
done

# Made on the exFAT itself: what the test run predicts there against what
# the real run meets.
for target in "${scenarios[@]}"; do
  fresh_exfat "made-$target"
  "$generate" "$work/made-$target/tree" "$files" | sed 's/^/made on an exFAT: /'
  options=()
  $supports_target && options=(--target "$target")
  [[ $target == windows ]] && options+=(--on-conflict number)
  run "$work/made-$target/tree" -n "${options[@]}" >/dev/null
  mv "$work/made-$target/tree.log" "$work/made-$target-test.log"
  run "$work/made-$target/tree" "${options[@]}" >/dev/null
  predicted=$(grep -a "^Anzahl Fehler" "$work/made-$target-test.log" | tr -dc 0-9)
  met=$(grep -a "^Anzahl Fehler" "$work/made-$target/tree.log" | tr -dc 0-9)
  renamed=$(grep -ac "^Alt: " "$work/made-$target/tree.log" || true)
  if diff -q <(tail -n +3 "$work/made-$target-test.log") "$work/made-$target/tree.log" >/dev/null; then
    same="the same protocol after the banner"
  else
    same="protocols that DIFFER after the banner"
  fi
  echo "  test run and real run there for $target${options[*]:+ (${options[*]})}: $same;" \
    "refusals predicted $predicted, met $met; $renamed entries"
done
