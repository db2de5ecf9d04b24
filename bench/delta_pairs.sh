#!/usr/bin/env bash
# delta_pairs.sh CORPUS OUT [--large]: patches from a game archive's earlier release to the
# next (bench/archive_pairs.py: fixed seeds, the same bytes on every machine), ours beside
# the tools people patch with.
#
# Without --large: the pairs of 64 MiB of each class (pictures, sounds, scripts), into
# OUT/delta.txt. With --large: the pair of 2 GiB (pictures), into OUT/delta-large.txt,
# with xdelta3 only (bsdiff holds some 17 bytes a byte of the old file and zstd's window
# stops at 2 GiB, short of the two files together, so neither takes such a pair here).
#
# For each pair, every program once, under bench/measure.py run (wall clock, processor
# time, peak resident memory):
#   ours     build/bench/bench/patch_bench: DiffFiles, MakeDeltaEntry (the optimal
#            parse), the entry's size, its own times and memory, then ApplyPatch checked
#            against the new file byte for byte
#   xdelta3  -9 -B OLD'S-SIZE (the whole old file in its source window; the largest -B
#            it takes is 2 GiB), its default secondary compression (lzma here)
#   bsdiff   as it is (bzip2 inside)
#   zstd     -19 --long=W --patch-from=OLD, W = the bits of old + new (the window reaches
#            over the old file and the new one); decoded with the same --long=W
# and each tool's patch applied (xdelta3 -d, bspatch, zstd -d) and compared with the new
# file; a patch that does not make it is recorded as failed.
#
# DELTA_SIZE (bytes) makes the pairs of another size instead, for a quick look.
#
# The pairs of 64 MiB are made once and kept beside CORPUS (its folder's delta/), made
# again when archive_pairs.py changes; the pair of 2 GiB is made in its delta-large/ and
# deleted at the end (it takes 4 GiB). The patches and applied files lie in a work folder
# there, deleted at the end. Times on 15 cores: 4 to 6 minutes for the three pairs of
# 64 MiB (zstd -19 and bsdiff up to a minute or two a pair, with the machine's load),
# about 2 minutes for the pair of 2 GiB (50 s of it to write the pair; 6.5 GiB on disk
# meanwhile).
#
# OUT/delta.txt (and delta-large.txt), one record a line, "key=value" fields, the first "kind":
#   kind=machine cores=N
#   kind=pair class=C limit=BYTES old=BYTES new=BYTES members=N edited=N ...  (CLASS.txt's line)
#   kind=ours class=C limit=BYTES (patch_bench's fields) wall=S cpu=S load=L
#   kind=tool tool=xdelta3|bsdiff|zstd class=C limit=BYTES patch=BYTES wall=S cpu=S
#        peak=BYTES apply-wall=S apply-peak=BYTES ok=1|0 option=VALUE load=L
#        (option: xdelta3's -B, zstd's --long window bits; none for bsdiff)
#   kind=skipped class=C limit=BYTES program=NAME reason=TEXT-WITHOUT-SPACES
set -euo pipefail
if [ $# -lt 2 ] || [ $# -gt 3 ] || { [ $# -eq 3 ] && [ "$3" != --large ]; }; then
  echo "usage: bench/delta_pairs.sh CORPUS OUT [--large]" >&2
  exit 2
fi
corpus=$(realpath -m "$1") out=$(realpath -m "$2") large=${3:-}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
measure=$root/bench/measure.py
patch_bench=$root/build/bench/bench/patch_bench
for f in "$patch_bench" /usr/bin/python3; do
  [ -x "$f" ] || { echo "delta_pairs.sh: $f is missing (./run bench builds and installs it)" >&2; exit 1; }
done
for tool in xdelta3 bsdiff bspatch zstd; do
  command -v "$tool" >/dev/null || { echo "delta_pairs.sh: no $tool (./run bench installs it)" >&2; exit 1; }
done

if [ "$large" = --large ]; then
  classes=(pictures) limit=${DELTA_SIZE:-$((2 << 30))} tools=(xdelta3) keep=$(dirname "$corpus")/delta-large results=$out/delta-large.txt
else
  classes=(pictures sounds scripts) limit=${DELTA_SIZE:-$((64 << 20))} tools=(xdelta3 bsdiff zstd) keep=$(dirname "$corpus")/delta
  results=$out/delta.txt
fi
work=$keep/work
mkdir -p "$keep" "$out"
cleanup() {
  rm -rf "$work"
  [ "$large" = --large ] && rm -rf "$keep"
  return 0
}
trap cleanup EXIT

load() { cut -d' ' -f1 /proc/loadavg; }
record() { echo "$*" | tee -a "$results"; }

# The pairs, made again when the generator or the size changes (Debian's python3: numpy).
stamp=$( (cat bench/archive_pairs.py; echo "$limit ${classes[*]}") | sha256sum | cut -c1-16)
if [ "$(cat "$keep/.stamp" 2>/dev/null)" != "$stamp" ]; then
  echo "delta_pairs.sh: making the archive pairs in $keep" >&2
  rm -f "$keep"/*.arc "$keep"/*.txt "$keep/.stamp"
  for class in "${classes[@]}"; do
    /usr/bin/python3 bench/archive_pairs.py "$keep" --size "$limit" --class "$class" >/dev/null
  done
  echo "$stamp" >"$keep/.stamp"
fi

bits_of() {  # bits_of N: the least W with 2^W >= N
  local n=$1 w=0
  while [ $((1 << w)) -lt "$n" ]; do w=$((w + 1)); done
  echo "$w"
}

# measured COMMAND...: runs COMMAND under measure.py, its output to $work/output; sets
# fields to measure.py's "wall= cpu= peak=", 1 when COMMAND failed.
measured() {
  local line status
  line=$(python3 "$measure" run -- "$@" 2>"$work/errors" | tee "$work/output" | tail -n 1)
  status=${line##*status=}
  fields=${line% status=*}
  [ "$status" = 0 ] || { cat "$work/errors" >&2; return 1; }
}

: >"$results"
record "kind=machine cores=$(nproc)"
for class in "${classes[@]}"; do
  old=$keep/$class-old.arc new=$keep/$class-new.arc
  record "kind=pair $(head -n 1 "$keep/$class.txt") limit=$limit"
  old_size=$(stat -c %s "$old") new_size=$(stat -c %s "$new")
  rm -rf "$work" && mkdir -p "$work"

  # Ours: the inputs mapped, the diff's index beside them.
  echo "== $class: ours" >&2
  l=$(load)
  if measured "$patch_bench" "$old" "$new" --delta "$work/ours.qpd"; then
    ours=$(head -n 1 "$work/output")
    # (measure.py's peak is left out: patch_bench counts the apply's peak anew, so the
    # process's last peak is the apply's; its own fields tell both.)
    record "kind=ours class=$class limit=$limit $ours ${fields% peak=*} load=$l"
  else
    record "kind=skipped class=$class limit=$limit program=ours reason=patch_bench-failed"
  fi

  for tool in "${tools[@]}"; do
    echo "== $class: $tool" >&2
    rm -f "$work/patch" "$work/applied"
    option=
    case $tool in
      xdelta3)
        option=$old_size
        make=(xdelta3 -9 -e -f -B "$option" -s "$old" "$new" "$work/patch")
        apply=(xdelta3 -d -f -B "$option" -s "$old" "$work/patch" "$work/applied") ;;
      bsdiff)
        make=(bsdiff "$old" "$new" "$work/patch")
        apply=(bspatch "$old" "$work/applied" "$work/patch") ;;
      zstd)
        option=$(bits_of $((old_size + new_size)))
        make=(zstd -q -f -19 "--long=$option" "--patch-from=$old" "$new" -o "$work/patch")
        apply=(zstd -q -d -f "--long=$option" "--patch-from=$old" "$work/patch" -o "$work/applied") ;;
    esac
    l=$(load)
    if ! measured "${make[@]}"; then
      record "kind=skipped class=$class limit=$limit program=$tool reason=$tool-failed"
      continue
    fi
    made=$fields
    ok=1
    measured "${apply[@]}" || ok=0
    applied=$fields
    [ "$ok" = 1 ] && cmp -s "$work/applied" "$new" || ok=0
    record "kind=tool tool=$tool class=$class limit=$limit patch=$(stat -c %s "$work/patch") $made" \
      "$(echo "$applied" | sed 's/\([a-z]*\)=/apply-\1=/g; s/apply-cpu=[^ ]* //') ok=$ok option=${option:-none} load=$l"
  done
  rm -rf "$work"
done
