#!/usr/bin/env bash
# patch_update.sh CORPUS OUT: the updater patching an installed game archive under Wine,
# beside the same update carried whole and beside a plain copy of the new file. For each
# pair of 64 MiB that bench/delta_pairs.sh made (pictures, sounds, scripts: kept beside
# CORPUS, in its folder's delta/), an update of one line, data\CLASS.arc, with the sample
# game's kind of UPDATE.INI, made into two programs: "patched", the package of a build
# against the earlier release (the script, and the delta entry in the file's place: the
# patch and not the whole file), written by build/bench/bench/patch_bench --package and
# embedded with qpk embed; and "whole", qpk build of the folder (bench/measure.py run:
# its wall clock, processor time, peak memory).
# The installation (the sample game with the earlier archive, on tmpfs) is then updated,
# the robot playing the player as in bench/player_wait.sh (Next on the confirmation page
# to the completion page: "run"), in rounds, each in alternating order:
#   patched  the updater reads the installed file's digest, then makes the new file from
#            it by the patch into its temporary, and moves it over
#   whole    the updater decodes the whole entry into the temporary
#   copy     cp of the new archive onto a file on the same tmpfs (the least the update can
#            cost: the new bytes written once)
# the installed archive set back to the earlier one before each updater's run, and each
# result compared with the new archive. Peak memory of the updater's process as in
# bench/large_entries.sh (bench/measure.py watch). Round 0 warms up and is not counted;
# PATCH_ROUNDS (default 3) rounds are counted. Under a minute for the three classes.
#
# OUT/patch-update.txt, one record a line, "key=value" fields, the first "kind":
#   kind=build class=C program=patched (patch_bench's fields) program-bytes=BYTES
#   kind=build class=C program=whole program-bytes=BYTES wall=S cpu=S peak=BYTES
#   kind=round class=C round=I load=L first=patched|whole patched=MS patched-start=MS
#        patched-peak=BYTES patched-anon=BYTES whole=MS whole-start=MS whole-peak=BYTES
#        whole-anon=BYTES copy=MS
#   kind=skipped class=C reason=TEXT-WITHOUT-SPACES
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: bench/patch_update.sh CORPUS OUT" >&2
  exit 2
fi
corpus=$(realpath -m "$1") out=$(realpath -m "$2")
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
rounds=${PATCH_ROUNDS:-3}
env_script=$root/tests/wine/wine_env.sh
qpk=build/bench/qpk
patch_bench=build/bench/bench/patch_bench
robot=build/win32/robot.exe
measure=$root/bench/measure.py
pairs=$(dirname "$corpus")/delta
keep=$(dirname "$corpus")/patch-update
key='Software\ExampleSoft\SampleGame'
for f in "$qpk" "$patch_bench" "$robot" build/win32/updater.exe; do
  [ -f "$f" ] || { echo "patch_update.sh: $f is missing (./run bench builds it)" >&2; exit 1; }
done

mkdir -p "$keep" "$out"
shm=$(mktemp -d /dev/shm/patch_update.XXXXXX)
prefix=$keep/prefix
xvfb= watcher=
cleanup() {
  [ -n "$watcher" ] && kill "$watcher" 2>/dev/null || true
  WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$shm"
}
trap cleanup EXIT

source bench/wine_bench.sh
program=$shm/patch-update-$$.exe
results=$out/patch-update.txt
load() { cut -d' ' -f1 /proc/loadavg; }
record() { echo "$*" | tee -a "$results"; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }

bench_prefix "$prefix" "$shm"
bench_display "$shm" patch_update.sh "$prefix"
bench_robot_script "$shm" "$key" "$program"

write_script() {  # write_script DIR NAME SIZE: the update's UPDATE.INI (code page 932) for data\NAME
  printf '%s\r\n' "[SETUP]" "CompanyName=ExampleSoft" "GameTitle=サンプルゲーム" "GameClass=SampleGameWindow" \
    "GameDir=SampleGame" "UpdaterVersion=1.01" "" "[UPDATE]" "RequiredDiskSpace=$3" \
    "UpdateFile00=data\\$2" | iconv -f UTF-8 -t CP932 >"$1/UPDATE.INI"
}

# updater_round NAME: the program NAME.exe (copied to $program) run by the robot; sets
# fields ("NAME=MS NAME-start=MS NAME-peak=BYTES NAME-anon=BYTES"). 1 when it did not complete.
updater_round() {
  local name=$1
  cp "$shm/$name.exe" "$program"
  cp "$old" "$shm/drive/Game/data/$archive"
  rm -f "$shm/timing.txt" "$shm/transcript.txt"
  python3 "$measure" watch "${program##*/}" >"$shm/peak.txt" &
  watcher=$!
  if ! "$env_script" "$robot" "$(winpath "$shm/robot.txt")" "$(winpath "$shm/transcript.txt")" >"$shm/robot.log" 2>&1 ||
     [ "$(tail -n 1 "$shm/transcript.txt" | tr -d '\r')" != "exit 1" ]; then
    echo "patch_update.sh: the $name updater did not complete:" >&2
    cat "$shm/transcript.txt" "$shm/robot.log" >&2
    kill "$watcher" 2>/dev/null || true
    wait "$watcher" 2>/dev/null || true
    watcher=
    return 1
  fi
  wait "$watcher"
  watcher=
  cmp -s "$shm/drive/Game/data/$archive" "$new" || { echo "patch_update.sh: the $name updater wrote other bytes" >&2; return 1; }
  fields+=" $name=$(awk -F'\t' '$2 == "run" { print $1 }' "$shm/timing.txt")"
  fields+=" $name-start=$(awk -F'\t' '$2 == "start" { print $1 }' "$shm/timing.txt")"
  fields+=" $(sed "s/\([a-z]*\)=/$name-\1=/g" "$shm/peak.txt")"
}

copy_round() {
  local start
  rm -f "$shm/copy/$archive"
  start=$(now_ms)
  cp "$new" "$shm/copy/$archive"
  fields+=" copy=$(($(now_ms) - start))"
  cmp -s "$shm/copy/$archive" "$new"
}

: >"$results"
for class in pictures sounds scripts; do
  old=$pairs/$class-old.arc new=$pairs/$class-new.arc archive=$class.arc
  if [ ! -f "$old" ] || [ ! -f "$new" ]; then
    record "kind=skipped class=$class reason=no-pair-(bench/delta_pairs.sh-makes-them)"
    continue
  fi
  echo "== $class: the updater patching it, and carrying it whole" >&2
  rm -rf "$shm/update" "$shm/drive/Game" "$shm/copy"
  mkdir -p "$shm/update" "$shm/drive/Game" "$shm/copy"
  cp "$new" "$shm/update/$archive"
  write_script "$shm/update" "$archive" "$(stat -c %s "$new")"
  status=0
  if line=$("$patch_bench" "$old" "$new" --package "$shm/patched.qpk" "$shm/update/UPDATE.INI" "$archive") &&
     "$qpk" embed build/win32/updater.exe "$shm/patched.qpk" -o "$shm/patched.exe" >/dev/null; then
    record "kind=build class=$class program=patched $line program-bytes=$(stat -c %s "$shm/patched.exe")"
  else
    status=1
  fi
  if [ "$status" = 0 ] && line=$(python3 "$measure" run -- "$qpk" build "$shm/update" -o "$shm/whole.exe" \
      --stub build/win32/updater.exe --time=2026-05-01T12:00:00Z --quiet); then
    record "kind=build class=$class program=whole program-bytes=$(stat -c %s "$shm/whole.exe") ${line% status=*}"
  else
    status=1
  fi
  if [ "$status" != 0 ]; then
    record "kind=skipped class=$class reason=the-programs-could-not-be-made"
    continue
  fi
  cp -a examples/sample-game/. "$shm/drive/Game/"
  for round in $(seq 0 "$rounds"); do
    l=$(load) fields=
    if [ $((round % 2)) -eq 0 ]; then
      first=patched
      updater_round patched && updater_round whole && copy_round || { status=1; break; }
    else
      first=whole
      updater_round whole && updater_round patched && copy_round || { status=1; break; }
    fi
    [ "$round" -eq 0 ] && continue
    record "kind=round class=$class round=$round load=$l first=$first$fields"
  done
  [ "$status" = 0 ] || record "kind=skipped class=$class reason=a-round-failed"
  rm -rf "$shm/update" "$shm/drive/Game" "$shm/copy" "$shm"/*.exe "$shm"/*.qpk
done
