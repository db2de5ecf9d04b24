#!/usr/bin/env bash
# large_entries.sh CORPUS OUT [SIZES...]: updates of one large entry, from 64 MiB to
# gigabytes. For each size (bytes, or a number with K, M or G, such as 512M or 2.5G;
# default 64M 512M 1G 2.5G) an update of ONE entry of that size, made of the corpus CORPUS
# (bench/player_update.py --large: pictures, sounds, texts and programs in a fixed mix),
# with the sample game's kind of UPDATE.INI, and:
#   - qpk build's wall clock, processor time and peak resident memory (bench/measure.py
#     run), with --threads=1 and --threads=$(nproc) when qpk has --threads, else once as
#     it is ("threads=default"). LARGE_ONE_THREAD_MAX (bytes, default 3G) is the largest
#     size built with one thread as well.
#   - the updater.exe so built, under Wine with its installation on tmpfs, the robot
#     playing the player as in bench/player_wait.sh: Next on the confirmation page to the
#     completion page ("run"), start to the intro page ("start"), and the peak memory of
#     the updater's process (VmHWM, and its largest RssAnon: bench/measure.py watch);
#   - beside it in the same rounds, in alternating order, player_baseline with "stream"
#     (bench/win/player_baseline.cpp): the same entry decoded through the same streamed
#     decoder and window, each piece written with a plain WriteFile, and its peak memory;
#     then once more with every step of the updater's way added (the window allocated when
#     first needed, messages looked at, a temporary file moved over the target, flushes,
#     time stamps: player_baseline's "all"), so that the updater's difference to the plain
#     baseline can be told apart from what its way of writing costs.
# Round 0 warms up and is not counted; LARGE_ROUNDS (default 5) rounds are counted. The
# runs write gigabytes into memory (tmpfs), so that their times move with how much the
# system must reclaim first: the input folder is deleted once the program is built (its
# entry's SHA-256 kept for the checks), and the median of several rounds is reported.
# LARGE_QPK names another qpk to build with (default: build/bench/qpk).
#
# qpk runs with an address-space limit (ulimit -v) of the memory available when it
# starts, so that a build that would need more fails with qpk's "not enough memory"
# rather than making the kernel end other programs; a size that cannot be built, or
# whose updater cannot be run, is recorded as skipped with the reason, and the next size
# goes on. Before a size the memory it takes on tmpfs (the program, the installed file
# and its temporary, the baseline's file) must be available, or it is skipped likewise.
#
# OUT/large.txt, one record a line, "key=value" fields, the first "kind":
#   kind=machine cores=N
#   kind=update size=BYTES program=BYTES stored=BYTES   (stored: the entry's stored bytes)
#   kind=qpk size=BYTES threads=N|default wall=S cpu=S peak=BYTES load=L
#   kind=round size=BYTES round=I load=L first=updater|baseline start=MS run=MS
#        peak=BYTES anon=BYTES baseline-run=MS baseline-decode=MS baseline-write=MS
#        baseline-digest-cold=MS baseline-digest=MS baseline-peak=BYTES baseline-anon=BYTES
#        with-all=MS   (the baseline's run with the updater's steps)
#   kind=skipped size=BYTES reason=TEXT-WITHOUT-SPACES
# The input folders lie in build/bench/large; everything the runs read or write, in
# /dev/shm. Each size's files are deleted before the next size.
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: bench/large_entries.sh CORPUS OUT [SIZES...]" >&2
  exit 2
fi
corpus=$(realpath -m "$1") out=$(realpath -m "$2")
shift 2
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
[ $# -gt 0 ] || set -- 64M 512M 1G 2.5G
rounds=${LARGE_ROUNDS:-5}
one_thread_max=${LARGE_ONE_THREAD_MAX:-3G}
env_script=$root/tests/wine/wine_env.sh
qpk=${LARGE_QPK:-build/bench/qpk}
robot=build/win32/robot.exe
baseline=build/bench-win32/bench/player_baseline.exe
measure=$root/bench/measure.py
keep=$root/build/bench/large
key='Software\ExampleSoft\SampleGame'
cores=$(nproc)

bytes_of() {  # bytes_of 2.5G: the size in bytes, or exit 2
  awk -v s="$1" 'BEGIN {
    n = s; unit = 1
    if (s ~ /[Kk]$/) unit = 1024; else if (s ~ /[Mm]$/) unit = 1048576; else if (s ~ /[Gg]$/) unit = 1073741824
    if (unit > 1) n = substr(s, 1, length(s) - 1)
    if (n !~ /^[0-9]+(\.[0-9]+)?$/ || n * unit < 1 || n * unit != int(n * unit)) exit 1
    printf "%.0f\n", n * unit }' || { echo "large_entries.sh: $1 is no size (bytes, or a number with K, M or G)" >&2; exit 2; }
}
sizes=()
for s in "$@"; do sizes+=("$(bytes_of "$s")"); done
one_thread_max=$(bytes_of "$one_thread_max")
for f in "$qpk" "$robot" "$baseline" build/win32/updater.exe; do
  [ -f "$f" ] || { echo "large_entries.sh: $f is missing (./run bench builds it)" >&2; exit 1; }
done

mkdir -p "$keep" "$out"
shm=$(mktemp -d /dev/shm/large_entries.XXXXXX)
prefix=$keep/prefix
xvfb= watcher= expected=
cleanup() {
  [ -n "$watcher" ] && kill "$watcher" 2>/dev/null || true
  WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$shm" "$keep/update"
}
trap cleanup EXIT

source bench/wine_bench.sh
# The programs under names of this run's own, by which their processes are found (another
# run of the benchmarks or the tests may have an update.exe or a player_baseline.exe).
program=$shm/large-update-$$.exe
baseline_copy=$shm/large-baseline-$$.exe
cp "$baseline" "$baseline_copy"
available() { echo $(($(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo) * 1024)); }
load() { cut -d' ' -f1 /proc/loadavg; }
record() { echo "$*" | tee -a "$out/large.txt"; }

# qpk's threads: both counts where it takes --threads, else its own way.
if "$qpk" build --help 2>&1 | grep -q -- '--threads'; then
  thread_counts=(1 "$cores")
else
  thread_counts=(default)
  echo "large_entries.sh: this qpk has no --threads; each build runs once, as it is" >&2
fi

bench_prefix "$prefix" "$shm"
bench_display "$shm" large_entries.sh "$prefix"
bench_robot_script "$shm" "$key" "$program"

# watch_peak NAME FILE: the peak memory of the process NAME, from before it starts, into FILE.
watch_peak() { python3 "$measure" watch "$1" >"$2" & watcher=$!; }

# updater_round: the updater, driven by the robot; sets updater_fields. 1 when it did not
# complete (the reason in skip_reason).
updater_round() {
  rm -f "$shm/timing.txt" "$shm/transcript.txt"
  watch_peak "${program##*/}" "$shm/peak.txt"
  if ! "$env_script" "$robot" "$(winpath "$shm/robot.txt")" "$(winpath "$shm/transcript.txt")" >"$shm/robot.log" 2>&1 ||
     [ "$(tail -n 1 "$shm/transcript.txt" | tr -d '\r')" != "exit 1" ]; then
    echo "large_entries.sh: the updater did not complete:" >&2
    cat "$shm/transcript.txt" "$shm/robot.log" >&2
    kill "$watcher" 2>/dev/null || true
    wait "$watcher" 2>/dev/null || true
    skip_reason=the-updater-did-not-complete
    return 1
  fi
  wait "$watcher"
  updater_fields="start=$(awk -F'\t' '$2 == "start" { print $1 }' "$shm/timing.txt")"
  updater_fields+=" run=$(awk -F'\t' '$2 == "run" { print $1 }' "$shm/timing.txt") $(cat "$shm/peak.txt")"
}

# baseline_round [check]: the streamed baseline; sets baseline_fields. With "check", the
# plain baseline's file is compared with the entry. 1 when it failed.
baseline_round() {
  local output
  watch_peak "${baseline_copy##*/}" "$shm/baseline-peak.txt"
  if ! output=$("$env_script" "$baseline_copy" "$(winpath "$program")" 'G:\Baseline' stream | tr -d '\r'); then
    echo "large_entries.sh: player_baseline failed: $output" >&2
    kill "$watcher" 2>/dev/null || true
    wait "$watcher" 2>/dev/null || true
    skip_reason=the-baseline-failed
    return 1
  fi
  wait "$watcher"
  if [ "${1:-}" = check ] && [ "$(sha256sum <"$shm/drive/Baseline/large.dat")" != "$expected" ]; then
    skip_reason=the-baseline-wrote-other-bytes
    return 1
  fi
  baseline_fields=$(printf '%s\n' "$output" | awk '$1 != "bytes" { printf "%sbaseline-%s=%s", sep, $1, $2; sep = " " }')
  baseline_fields+=" $(sed 's/\([a-z]*\)=/baseline-\1=/g' "$shm/baseline-peak.txt")"
  if ! output=$("$env_script" "$baseline_copy" "$(winpath "$program")" 'G:\Baseline' \
      stream,alloc,pausing,temp,flush,stamp | tr -d '\r'); then
    echo "large_entries.sh: player_baseline with the updater's steps failed: $output" >&2
    skip_reason=the-baseline-failed
    return 1
  fi
  baseline_fields+=" with-all=$(printf '%s\n' "$output" | awk '$1 == "run" { print $2 }')"
}

# one_size BYTES: every measurement of one size; 1 (with skip_reason) when it cannot go on.
one_size() {
  local size=$1 threads line status
  # On tmpfs: the program (at most the entry), the installed file and its temporary, the
  # baseline's file; a little to spare.
  if [ "$(available)" -lt $((4 * size + (512 << 20))) ]; then
    skip_reason=not-enough-memory-for-its-files-on-tmpfs
    return 1
  fi
  rm -rf "$keep/update"
  python3 bench/player_update.py "$corpus" "$keep/update" --large "$size"
  for threads in "${thread_counts[@]}"; do
    [ "$threads" = 1 ] && [ "$size" -gt "$one_thread_max" ] && continue
    local option=()
    [ "$threads" = default ] || option=(--threads="$threads")
    rm -f "$program"
    status=0
    local l
    l=$(load)
    line=$( (ulimit -v $(($(available) / 1024)); python3 "$measure" run -- "$qpk" build "$keep/update" -o "$program" \
      --stub build/win32/updater.exe --time=2026-05-01T12:00:00Z --quiet "${option[@]}") ) || status=$?
    if [ "$status" -ne 0 ]; then
      skip_reason=qpk-build-failed-with-threads-$threads
      return 1
    fi
    record "kind=qpk size=$size threads=$threads ${line% status=*} load=$l"
  done
  local stored
  stored=$("$qpk" list "$program" | awk '$1 == "large.dat" { print $4 }')
  record "kind=update size=$size program=$(stat -c %s "$program") stored=$stored"

  # The installation: the sample game, the entry's file already there (round 0 writes it).
  rm -rf "$shm/drive/Game" "$shm/drive/Baseline"
  mkdir -p "$shm/drive/Game" "$shm/drive/Baseline"
  cp -a examples/sample-game/. "$shm/drive/Game/"
  local round first
  expected=$(sha256sum <"$keep/update/large.dat")
  rm -rf "$keep/update"
  for round in $(seq 0 "$rounds"); do
    l=$(load)
    if [ "$round" -eq 0 ]; then
      updater_round || return 1
      baseline_round check || return 1
    elif [ $((round % 2)) -eq 0 ]; then
      updater_round || return 1
      baseline_round || return 1
      first=updater
    else
      baseline_round || return 1
      updater_round || return 1
      first=baseline
    fi
    [ "$round" -eq 0 ] && continue
    record "kind=round size=$size round=$round load=$l first=$first $updater_fields $baseline_fields"
  done
  # Each must have written the entry's bytes (the plain baseline's were compared in round 0).
  [ "$(sha256sum <"$shm/drive/Game/data/large.dat")" = "$expected" ] ||
    { skip_reason=the-updater-wrote-other-bytes; return 1; }
  [ "$(sha256sum <"$shm/drive/Baseline/large.dat")" = "$expected" ] ||
    { skip_reason=the-baseline-with-the-updaters-steps-wrote-other-bytes; return 1; }
}

: >"$out/large.txt"
record "kind=machine cores=$cores"
for size in "${sizes[@]}"; do
  echo "== an update of one entry of $size bytes" >&2
  skip_reason=
  if ! one_size "$size"; then
    record "kind=skipped size=$size reason=$skip_reason"
  fi
  rm -rf "$keep/update" "$shm/drive/Game" "$shm/drive/Baseline" "$program"
done
