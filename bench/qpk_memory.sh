#!/usr/bin/env bash
# qpk_memory.sh QPK STUB CORPUS WORK [MIB]: the peak resident memory and the time of
# `qpk build` for a folder of one large file (MIB MiB, default 1024) made of the benchmark
# corpus's files (bench/make_corpus.sh) one after the other, over and over, with the update
# script that names it: stored, with --fast and with the optimal parse. Prints one line for
# each; needs MIB MiB in WORK twice (the file and the program), removed at the end. For a
# qpk that takes --threads (the optimal run passes --threads=0, the default).
set -euo pipefail
qpk=$1 stub=$2 corpus=$3 work=$4 mib=${5:-1024}
mkdir -p "$work/in"
trap 'rm -rf "$work/in" "$work/out.exe" "$work/time.txt"' EXIT
mapfile -t files < <(find "$corpus" -mindepth 2 -type f | LC_ALL=C sort)
[ ${#files[@]} -gt 0 ] || { echo "qpk_memory: no corpus files in $corpus" >&2; exit 1; }
want=$((mib * 1024 * 1024))
: >"$work/in/data.bin"
while [ "$(stat -c %s "$work/in/data.bin")" -lt "$want" ]; do cat "${files[@]}" >>"$work/in/data.bin"; done
truncate -s "$want" "$work/in/data.bin"
printf '[SETUP]\r\nCompanyName=Example\r\nGameTitle=Large\r\nGameClass=LargeClass\r\nGameDir=Large\r\n[UPDATE]\r\nUpdateFile00=data.bin\r\n' \
  >"$work/in/UPDATE.INI"
for mode in --store --fast --threads=0; do
  /usr/bin/time -v "$qpk" build "$work/in" -o "$work/out.exe" --stub "$stub" --quiet $mode 2>"$work/time.txt"
  rss=$(awk -F': ' '/Maximum resident/ {printf "%.1f", $2 / 1024}' "$work/time.txt")
  wall=$(awk -F': ' '/Elapsed \(wall/ {print $2}' "$work/time.txt")
  label=$mode
  if [ "$mode" = --threads=0 ]; then label=optimal; fi
  printf 'qpk build, one file of %d MiB, %-8s peak RSS %7s MiB, %s\n' "$mib" "$label" "$rss" "$wall"
done
