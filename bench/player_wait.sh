#!/usr/bin/env bash
# player_wait.sh CORPUS OUT [ROUNDS]: the player's wait. The real updater, built by qpk from
# an update of a few hundred MB (bench/player_update.py over the corpus CORPUS), runs under
# Wine on a tmpfs installation while the robot plays the player; beside it, in the same
# rounds, player_baseline (bench/win/player_baseline.cpp) does the least work the same
# update can be: the same bytes decoded in memory and written with plain writes, and the
# digest check on its own. ./run bench calls it; report.py reads what it writes.
#
# The updater's run is the time from the robot's click on Next on the confirmation page to
# the first probe that finds the completion page (tests/robot/robot.cpp, "timing"); the
# robot polls every millisecond then, and its probes are answered where the updater lets
# messages through anyway, so what it adds is at most about a millisecond. Start-up is the
# time from starting the updater to the intro page (the digest check is part of it).
#
# Everything the runs read or write lies in /dev/shm (tmpfs): the updater program, drive G:
# (a dosdevices link) with the installation G:\Game (the sample game's SETUP.INI) and the
# baseline's folder G:\Baseline. The Wine prefix, a copy of the tests' base prefix, is kept
# in build/bench/player/prefix; one wineserver and one Xvfb serve every round. Round 0
# warms up (the program's and Wine's pages, the files to replace) and is not counted; in
# each counted round the updater and the baseline run once each, in alternating order.
#
# OUT/player.txt: "update BYTES PROGRAM-BYTES ENTRIES" (the entries' decoded bytes, the size of the updater program, the entries), then one line a round of
# "key=value" fields: round, load (1-minute load average), first (which ran first),
# start and run (the updater, ms), and the baseline's baseline-digest-cold,
# baseline-digest, baseline-decode, baseline-write and baseline-run (ms).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
corpus=$1 out=$2 rounds=${3:-15}
env_script=$root/tests/wine/wine_env.sh
qpk=build/bench/qpk
robot=build/win32/robot.exe
baseline=build/bench-win32/bench/player_baseline.exe
keep=$root/build/bench/player
key='Software\ExampleSoft\SampleGame'

mkdir -p "$keep"
shm=$(mktemp -d /dev/shm/player_wait.XXXXXX)
prefix=$keep/prefix
xvfb=
cleanup() {
  WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$shm"
}
trap cleanup EXIT

source bench/wine_bench.sh

# The update and the files it brings.
rm -rf "$keep/update"
python3 bench/player_update.py "$corpus" "$keep/update"
"$qpk" build "$keep/update" -o "$shm/update.exe" --stub build/win32/updater.exe --time=2026-05-01T12:00:00Z --quiet
"$qpk" extract "$shm/update.exe" "$shm/expected" >/dev/null

bench_prefix "$prefix" "$shm"
mkdir -p "$shm/drive/Game" "$shm/drive/Baseline"
cp -a examples/sample-game/. "$shm/drive/Game/"
bench_display "$shm" player_wait.sh "$prefix"
bench_robot_script "$shm" "$key" "$shm/update.exe"

# updater_round: the updater, driven by the robot; sets start_ms and run_ms.
updater_round() {
  rm -f "$shm/timing.txt" "$shm/transcript.txt"
  if ! "$env_script" "$robot" "$(winpath "$shm/robot.txt")" "$(winpath "$shm/transcript.txt")" >"$shm/robot.log" 2>&1 ||
     [ "$(tail -n 1 "$shm/transcript.txt" | tr -d '\r')" != "exit 1" ]; then
    echo "player_wait.sh: the updater did not complete:" >&2
    cat "$shm/transcript.txt" "$shm/robot.log" >&2
    exit 1
  fi
  start_ms=$(awk -F'\t' '$2 == "start" { print $1 }' "$shm/timing.txt")
  run_ms=$(awk -F'\t' '$2 == "run" { print $1 }' "$shm/timing.txt")
}

# baseline_round: sets baseline_fields ("baseline-digest-cold=... baseline-run=..."), then
# runs the baseline again with each step of the updater's way in turn, and with all of
# them ("with-STEP=MS ... with-all=MS").
steps=(alloc pausing temp flush stamp)
baseline_round() {
  local output variant
  output=$("$env_script" "$baseline" "$(winpath "$shm/update.exe")" 'G:\Baseline' | tr -d '\r') || {
    echo "player_wait.sh: player_baseline failed: $output" >&2
    exit 1
  }
  baseline_fields=$(printf '%s\n' "$output" | awk '$1 != "bytes" { printf "%sbaseline-%s=%s", sep, $1, $2; sep = " " }')
  bytes=$(printf '%s\n' "$output" | awk '$1 == "bytes" { print $2 }')
  for variant in "${steps[@]}" all; do
    local list=$variant
    [ "$variant" = all ] && list=$(IFS=,; echo "${steps[*]}")
    output=$("$env_script" "$baseline" "$(winpath "$shm/update.exe")" 'G:\Baseline' "$list" | tr -d '\r') || {
      echo "player_wait.sh: player_baseline $list failed: $output" >&2
      exit 1
    }
    baseline_fields+=" with-$variant=$(printf '%s\n' "$output" | awk '$1 == "run" { print $2 }')"
  done
}

: >"$out/player.txt.rounds"
for round in $(seq 0 "$rounds"); do
  load=$(cut -d' ' -f1 /proc/loadavg)
  if [ $((round % 2)) -eq 0 ]; then
    updater_round; baseline_round; first=updater
  else
    baseline_round; updater_round; first=baseline
  fi
  [ "$round" -eq 0 ] && continue
  line="round=$round load=$load first=$first start=$start_ms run=$run_ms $baseline_fields"
  echo "$line" | tee -a "$out/player.txt.rounds"
done

# The run must have written what the update brings, where its script says.
while IFS='=' read -r name path; do
  case $name in UpdateFile*) ;; *) continue ;; esac
  path=${path%$'\r'}
  path=${path//\\//}
  cmp -s "$shm/expected/${path##*/}" "$shm/drive/Game/$path" ||
    { echo "player_wait.sh: G:\\Game\\$path is not the update's file" >&2; exit 1; }
  cmp -s "$shm/expected/${path##*/}" "$shm/drive/Baseline/${path##*/}" ||
    { echo "player_wait.sh: the baseline's ${path##*/} is not the update's file" >&2; exit 1; }
done <"$keep/update/UPDATE.INI"

entries=$(find "$shm/expected" -type f | wc -l)
package=$("$qpk" list "$shm/update.exe" >/dev/null && stat -c %s "$shm/update.exe")
{ echo "update $bytes $package $entries"; cat "$out/player.txt.rounds"; } >"$out/player.txt"
rm -f "$out/player.txt.rounds"
