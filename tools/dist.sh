#!/usr/bin/env bash
# tools/dist.sh OUTDIR: the two archives a publisher is handed, from the built trees:
#   qpk-VERSION-linux-x86_64.tar.gz  qpk (Linux), updater.exe, README.md, LICENSE, licenses/,
#                                    examples/
#   qpk-VERSION-windows.zip          qpk.exe (x86-64, of build/win64), updater.exe, the same
#                                    documents and examples
# qpk finds the updater beside itself, so either folder builds an updater where it is
# unpacked. The archives are reproducible: names sorted, owner and times fixed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:?usage: tools/dist.sh OUTDIR}
host=${DIST_HOST_TREE:-$root/build/host}
win=${DIST_WIN32_TREE:-$root/build/win32}
win64=${DIST_WIN64_TREE:-$root/build/win64}
for f in "$host/qpk" "$win64/qpk.exe" "$win/updater.exe"; do
  [ -f "$f" ] || { echo "dist: $f is missing; run ./run build first" >&2; exit 1; }
done
version=$("$host/qpk" --version | awk '{print $NF}')
# Every file of the archives carries this time: the last commit's, else a fixed one.
stamp=$(git -C "$root" log -1 --format=%cI 2>/dev/null || echo 2026-01-01T00:00:00Z)

mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# stage NAME PROGRAM: one folder as the archive holds it.
stage() {
  local dir=$work/$1
  mkdir -p "$dir/examples"
  cp "$2" "$win/updater.exe" "$root/README.md" "$root/LICENSE" "$dir/"
  cp -r "$root/examples/sample-update" "$root/examples/sample-game" "$dir/examples/"
  # The terms of the run-time code the Windows programs carry, as Debian ships them.
  mkdir -p "$dir/licenses"
  cp /usr/share/doc/mingw-w64-common/copyright "$dir/licenses/mingw-w64.txt"
  cp /usr/share/doc/gcc-mingw-w64-base/copyright "$dir/licenses/gcc-runtime.txt"
  # The Linux tree is built with debug information; the publisher gets the program only.
  [ "$(basename "$2")" = qpk ] && strip "$dir/qpk"
  chmod -R u=rwX,go=rX "$dir"
  chmod 755 "$dir/$(basename "$2")"
  find "$dir" -exec touch -h -d "$stamp" {} +
}

linux=qpk-$version-linux-x86_64
stage "$linux" "$host/qpk"
tar -C "$work" --sort=name --owner=0 --group=0 --numeric-owner --mtime="$stamp" \
  -cf - "$linux" | gzip -n -9 >"$out/$linux.tar.gz"

windows=qpk-$version-windows
stage "$windows" "$win64/qpk.exe"
rm -f "$out/$windows.zip"
(cd "$work" && find "$windows" | LC_ALL=C sort | TZ=UTC zip -q -X -9 -@ "$out/$windows.zip")

echo "$out/$linux.tar.gz"
echo "$out/$windows.zip"
