#!/usr/bin/env bash
# decoder_ab.sh [--wine] A B: decoder B's speed over decoder A's, side by side in one
# program (bench/decoder_ab.cpp), on the streams of the last ./run bench
# (build/bench/out/streams). A and B each name a source of qpk_format/lz_decode.cpp: a file, or
# a git revision (its qpk_format/lz_decode.cpp). Built as the x86-64 bench tree builds it
# (-O3), or with --wine as the updater ships it (i686, the Windows tree's flags for the
# decoder) and run under Wine. Prints per class the median of 21 rounds' ratios B ÷ A.
# Example: bench/decoder_ab.sh HEAD qpk_format/lz_decode.cpp
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
wine=0
if [ "${1:-}" = "--wine" ]; then wine=1; shift; fi
if [ $# -ne 2 ]; then
  echo "usage: bench/decoder_ab.sh [--wine] A B (each a file or a git revision)" >&2
  exit 2
fi
streams=build/bench/out/streams
[ -f "$streams/text/list.txt" ] || { echo "decoder_ab: no $streams (run ./run bench first)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source_of() {  # source_of A|B OUT
  # Revisions before the decoder's folder was qpk_format/ kept it in package/: taken from
  # there, their includes read from the folder of today.
  if [ -f "$1" ]; then cp "$1" "$2"
  elif ! git show "$1:qpk_format/lz_decode.cpp" >"$2" 2>/dev/null; then
    git show "$1:package/lz_decode.cpp" | sed 's#"package/#"qpk_format/#' >"$2"
  fi
}
source_of "$1" "$work/a.cpp"
source_of "$2" "$work/b.cpp"
# Every function lz_decode.cpp defines outside its own namespace gets B's name.
rename=(-DLzDecodeStream=B_LzDecodeStream -DLzDecodeStreamPausing=B_LzDecodeStreamPausing
  -DLzDecode=B_LzDecode -DDescribeLzStatus=B_DescribeLzStatus -DLzFastLoopCount=B_LzFastLoopCount
  -DLzSelectFastLoop=B_LzSelectFastLoop)
if [ $wine -eq 0 ]; then
  cxx=(g++ -O3 -std=c++20 -I"$root")
  "${cxx[@]}" -c "$work/a.cpp" -o "$work/a.o"
  "${cxx[@]}" "${rename[@]}" -c "$work/b.cpp" -o "$work/b.o"
  "${cxx[@]}" bench/decoder_ab.cpp "$work/a.o" "$work/b.o" -o "$work/decoder_ab"
  "$work/decoder_ab" "$streams"
else
  # The Windows tree's flags for the decoder (CMakeLists.txt: qpk_format and lz_decode.cpp).
  cxx=(i686-w64-mingw32-g++-posix -O2 -g -std=c++20 -ffunction-sections -I"$root")
  decoder=(-fschedule-insns -fsched-pressure)
  "${cxx[@]}" "${decoder[@]}" -c "$work/a.cpp" -o "$work/a.o"
  "${cxx[@]}" "${decoder[@]}" "${rename[@]}" -c "$work/b.cpp" -o "$work/b.o"
  "${cxx[@]}" bench/decoder_ab.cpp "$work/a.o" "$work/b.o" -static -static-libgcc -static-libstdc++ \
    -o "$work/decoder_ab.exe"
  tests/wine/wine_env.sh "$work/decoder_ab.exe" "Z:$root/$streams" | tr -d '\r'
fi
