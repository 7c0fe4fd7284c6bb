#!/usr/bin/env bash
# Two builds of the Debian package from two checkouts of one commit, in two folders, give the same bytes
# for every file of the package (its changelog's date aside) and the same control data:
#
#   tests/package/reproducible.sh [--commit REV] [--jobs N] [--keep]
#
# Each checkout is a clone of this repository at REV (HEAD by default) in a folder of its own, built as
# `make deb` builds (the engines from the shared engine cache, the front end's npm packages installed in
# each). ccache is off: an object made in the other folder must not stand in for this one's. Slow (two
# builds of the program): make reproducible runs it, outside ctest. --keep leaves the folders for a look.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../.." && pwd)
commit=HEAD jobs=$(nproc) keep=
while (($#)); do
  case "$1" in
    --commit) commit=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "usage: tests/package/reproducible.sh [--commit REV] [--jobs N] [--keep]" >&2; exit 2 ;;
  esac
done
commit=$(git -C "$repo" rev-parse --verify "$commit^{commit}")

work=$(mktemp -d "${TMPDIR:-/tmp}/zaltrin-reproducible.XXXXXX")
[[ -n "$keep" ]] || trap 'rm -rf "$work"' EXIT
export CCACHE_DISABLE=1

build() {
  local checkout=$1 started=$SECONDS
  git clone --quiet --shared --no-checkout "$repo" "$checkout"
  git -C "$checkout" checkout --quiet --detach "$commit"
  (cd "$checkout" && bash scripts/engines --jobs "$jobs" --resources build/lib/zaltrin >/dev/null &&
    cmake --preset default >/dev/null && cmake --build build -j "$jobs" --target deb >"$checkout.log" 2>&1) ||
    { tail -n 40 "$checkout.log" >&2; echo "FAILED: the build in $checkout" >&2; exit 1; }
  echo "built in $checkout ($((SECONDS - started)) s)"
}

# The folders differ in name and in depth, so a path that reaches the package shows.
build "$work/one"
build "$work/a/second-checkout"

unpack() {
  local deb=$1 into=$2
  mkdir -p "$into"
  dpkg-deb -x "$deb" "$into/tree"
  dpkg-deb -e "$deb" "$into/DEBIAN"
}
unpack "$work"/one/build/zaltrin_*_amd64.deb "$work/x"
unpack "$work"/a/second-checkout/build/zaltrin_*_amd64.deb "$work/y"

# Every file, link and folder with its mode, owner, time and content (the changelog's content aside).
listing() {
  (cd "$1" && find . -mindepth 1 -printf '%y %m %U:%G %T@ %p -> %l\n' | LC_ALL=C sort)
}
different=0
if ! diff <(listing "$work/x") <(listing "$work/y") >"$work/listing.diff"; then
  echo "the packages' file lists differ:"; head -n 40 "$work/listing.diff"; different=1
fi
while IFS= read -r -d '' file; do
  rel=${file#"$work/x/"}
  [[ "$rel" == tree/usr/share/doc/zaltrin/changelog.gz ]] && continue
  [[ -f "$work/y/$rel" ]] || continue
  cmp -s "$file" "$work/y/$rel" || { echo "differs: /${rel#tree/}"; different=1; }
done < <(find "$work/x" -type f -print0 | LC_ALL=C sort -z)

if cmp -s "$work"/one/build/zaltrin_*_amd64.deb "$work"/a/second-checkout/build/zaltrin_*_amd64.deb; then
  echo "the two .deb files are the same bytes"
fi
if ((different)); then
  echo "FAILED (the builds: $work)"
  keep=1; trap - EXIT
  exit 1
fi
echo "PASSED"
