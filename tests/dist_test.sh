#!/usr/bin/env bash
# dist_test.sh HOST_TREE WIN32_TREE WIN64_TREE: the two archives of tools/dist.sh, unpacked in a
# folder of their own, each build an updater from the examples they carry; the Linux qpk
# and qpk.exe (under Wine) give the same bytes, which qpk verify accepts; and the archives
# are reproducible.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
host=$1 win=$2 win64=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "dist_test: $*" >&2; exit 1; }

export DIST_HOST_TREE=$host DIST_WIN32_TREE=$win DIST_WIN64_TREE=$win64
mapfile -t first < <("$root/tools/dist.sh" "$work/out1")
mapfile -t second < <("$root/tools/dist.sh" "$work/out2")
[ ${#first[@]} -eq 2 ] || fail "expected two archives, got: ${first[*]}"
for i in 0 1; do
  cmp -s "${first[$i]}" "${second[$i]}" || fail "$(basename "${first[$i]}") differs between two runs"
done
tarball=${first[0]} zipfile=${first[1]}

# What each archive holds, in order.
expected_common="LICENSE
README.md
examples/sample-game/SETUP.INI
examples/sample-update/UPDATE.INI
licenses/gcc-runtime.txt
licenses/mingw-w64.txt
updater.exe"
check_listing() {  # check_listing LISTING PROGRAM
  local listing=$1 program=$2 want
  want=$(printf '%s\n%s\n' "$expected_common" "$program" | LC_ALL=C sort)
  local got
  got=$(printf '%s\n' "$listing" | grep -E -x "$(printf '%s\n' "$want" | sed 's/[.]/[.]/g' | paste -sd'|')" |
    LC_ALL=C sort)
  [ "$got" = "$want" ] || fail "the archive lacks files: want
$want
got
$got"
}
strip_top() { sed -E 's#^[^/]+/##' | grep -v '^$' | grep -v '/$'; }
check_listing "$(tar -tzf "$tarball" | strip_top)" qpk
check_listing "$(unzip -Z1 "$zipfile" | strip_top)" qpk.exe

mkdir -p "$work/linux" "$work/windows"
tar -C "$work/linux" -xzf "$tarball"
unzip -q "$zipfile" -d "$work/windows"
linux_dir=$(echo "$work"/linux/qpk-*) windows_dir=$(echo "$work"/windows/qpk-*)
[ -x "$linux_dir/qpk" ] || fail "qpk is not executable after unpacking"
# qpk.exe is an x86-64 program: the PE header's machine field, where the MZ header points.
pe=$(od -An -tu4 -j60 -N4 "$windows_dir/qpk.exe" | tr -d ' ')
machine=$(od -An -tx2 -j$((pe + 4)) -N2 "$windows_dir/qpk.exe" | tr -d ' ')
[ "$machine" = 8664 ] || fail "qpk.exe of the archive is not an x86-64 program (machine $machine)"

time=--time=2026-05-01T12:00:00Z
mkdir -p "$work/built-linux" "$work/built-windows"
# The same file name for both: the version information names the program.
"$linux_dir/qpk" build "$linux_dir/examples/sample-update" -o "$work/built-linux/update.exe" "$time" --quiet ||
  fail "the Linux qpk of the archive could not build the sample update"
cmp -s "$linux_dir/updater.exe" "$win/updater.exe" || fail "the archive's updater.exe is not the built one"

# qpk.exe finds the updater.exe beside it; Wine sees the unpacked folder through Z:.
winpath() { echo "Z:$1" | tr / '\\'; }
"$root/tests/wine/wine_env.sh" "$windows_dir/qpk.exe" build "$(winpath "$windows_dir/examples/sample-update")" \
  -o "$(winpath "$work/built-windows/update.exe")" "$time" --quiet >"$work/wine.log" 2>&1 ||
  fail "qpk.exe of the archive could not build the sample update: $(tr -d '\r' <"$work/wine.log")"
cmp -s "$work/built-linux/update.exe" "$work/built-windows/update.exe" || fail "qpk and qpk.exe built different updaters"

"$host/qpk" verify "$work/built-linux/update.exe" >"$work/verify.log" 2>&1 ||
  fail "qpk verify refuses the archive's updater: $(cat "$work/verify.log")"
"$host/qpk" list "$work/built-linux/update.exe" | grep -q "UPDATE.INI" || fail "the archive's updater carries no script"
echo "dist_test: both archives build the same updater ($(stat -c %s "$work/built-linux/update.exe") bytes)"
