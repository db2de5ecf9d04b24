#!/usr/bin/env bash
# kill_runs.sh [ROUNDS]: the updater killed under Wine at ROUNDS random moments (default
# 30) of an eight-file update: each kill leaves the installation all old or all new once
# the next start has settled it, and a run after that completes the update.
#
# The update (made once per script run, in /dev/shm): eight UpdateFile lines of 32 to 128
# MiB each (so that a run takes a second or more), alternately random bytes (stored) and
# decimal text (compressed): five files the installation has, with old content of 2020 (a
# plain one, a newer-only "u," one, a read-only one, two more), two new files (one a "d,"
# data file) and one new file in two new folders. The real build/win32/updater.exe
# carries it (qpk build); the robot plays the player (the registry record, Next on the
# intro, confirmation and completion pages).
#
# Round 0 runs the update in full twice (the first warms tmpfs up), each completing
# (exit 1) with every target new; the second is timed from the moment the updater's
# process appears to its end, to the journal's first replacement record (the commit's
# start) and to the journal's deletion. It also records the transcripts the rounds are
# compared with: that full run, and a start aborted on the intro page.
#
# Each round 1..ROUNDS, from the old installation:
#   1. The full run, its process killed with SIGKILL (found by the program's own file
#      name, unique per script run; nothing else is signalled, so wineserver carries on):
#      odd rounds at a random moment in [0, 1.1 x round 0's time] after the process
#      appears, even rounds in [0, 1.5 x round 0's commit-to-deletion time] after the
#      journal's first replacement record (the commit takes a few milliseconds of a run's
#      second or more, which moments drawn over the whole run would hardly ever meet).
#      Then the installation as the kill left it: old, new or mixed (which only a kill
#      within the commit may leave: the journal holding replacements but not their end),
#      the journal's phase (none; staging: folders and temporaries only; commit K/8: K
#      replacements recorded; committed: its end recorded) and the ~upd* files there.
#      The journal is kept as build/kill_runs/round-N.jnl.
#   2. The updater started again and aborted on its intro page: the start settles the
#      journal without a word (the transcript is round 0's abort's) and leaves every
#      target old or every target new, forward exactly when the journal recorded the
#      commit's end; no journal, no ~upd* file, and the installation's files and folders
#      exactly those before the update (no new folder) or after it.
#   3. The full run: round 0's transcript (exit 1), every target new, the installation's
#      files and folders exactly those after the update.
# A target is old when it has its old bytes (SHA-256), time and read-only attribute (for
# a new file: absent), new when it has the entry's bytes and time (the data file, which a
# run keeps once it is there, any time: the run renews it). One line per round, then a
# summary; exit 1 when any round fails a check, else 0.
#
# The Wine prefix is build/kill_runs/prefix (a copy of the tests' base prefix, kept for
# the next script run); the installation, the update and the program lie in /dev/shm and
# go at the end, with Xvfb and the prefix's wineserver.
set -euo pipefail
if [ $# -gt 1 ] || { [ $# -eq 1 ] && ! [[ $1 =~ ^[0-9]+$ ]]; }; then
  echo "usage: tests/wine/kill_runs.sh [ROUNDS]" >&2
  exit 2
fi
rounds=${1:-30}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"
env_script=$root/tests/wine/wine_env.sh
robot=build/win32/robot.exe
qpk=build/host/qpk
stub=build/win32/updater.exe
key='Software\ExampleSoft\SampleGame'
entry_time=2026-05-01T12:00:00Z
old_time=2020-01-01T00:00:00Z
for f in "$robot" "$qpk" "$stub"; do
  [ -f "$f" ] || { echo "kill_runs.sh: $f is missing (./run build builds it)" >&2; exit 1; }
done

keep=$root/build/kill_runs
prefix=$keep/prefix
mkdir -p "$keep"
rm -f "$keep"/round-*.jnl
shm=$(mktemp -d /dev/shm/kill_runs.XXXXXX)
xvfb= watcher=
cleanup() {
  [ -n "$watcher" ] && kill "$watcher" 2>/dev/null || true
  WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$shm"
}
trap cleanup EXIT

source bench/wine_bench.sh
# The program under a name of this run's own: its process is found, and killed, by it.
program=$shm/kill-update-$$.exe
game=$shm/drive/Game
old=$shm/old
update=$shm/update

# The update's lines, the targets' paths below the game's folder, and which of them the
# installation has before the update.
lines=('readme.txt' 'u,data\script.arc' 'data\音楽.dat' 'data\voice.arc' 'save\config.ini'
       'bgm.dat' 'd,save\slot01.sav' 'omake\vol1\bonus.dat')
targets=(readme.txt data/script.arc data/音楽.dat data/voice.arc save/config.ini
         bgm.dat save/slot01.sav omake/vol1/bonus.dat)
present=(1 1 1 1 1 0 0 0)
# The data file: once there, a run keeps it and gives it the run's time.
data_file=save/slot01.sav
read_only=data/音楽.dat

echo "kill_runs.sh: making the update and the installation in $shm" >&2
mkdir -p "$update" "$old/data" "$old/save"
cp examples/sample-game/SETUP.INI "$old/"
{
  printf '[SETUP]\r\nCompanyName=ExampleSoft\r\nGameTitle=サンプルゲーム\r\nGameClass=SampleGameWindow\r\n'
  printf 'GameDir=SampleGame\r\nUpdaterVersion=1.01\r\n[UPDATE]\r\n'
  for i in "${!lines[@]}"; do printf 'UpdateFile%02d=%s\r\n' "$i" "${lines[$i]}"; done
} >"$update/UPDATE.INI"
for i in "${!targets[@]}"; do
  entry=$update/${targets[$i]##*/}
  size=$(( ((32 + RANDOM % 97) << 20) + RANDOM ))
  if [ $((i % 2)) -eq 0 ]; then
    head -c "$size" /dev/urandom >"$entry"
  else
    { seq "$RANDOM" 100000000 || true; } | head -c "$size" >"$entry"  # seq stops at the pipe's end
  fi
  if [ "${present[$i]}" = 1 ]; then
    head -c $(( (1 << 20) + RANDOM )) /dev/urandom >"$old/${targets[$i]}"
    touch -d "$old_time" "$old/${targets[$i]}"
  fi
done
chmod a-w "$old/$read_only"
"$qpk" build "$update" -o "$program" --stub "$stub" --time="$entry_time" --quiet

# What a target is: its SHA-256, its time (seconds) and whether it is read-only; "absent".
look() {
  local file=$1
  if [ ! -e "$file" ]; then echo absent; return; fi
  local ro=rw
  (( (8#$(stat -c %a "$file") & 8#222) == 0 )) && ro=ro
  echo "$(sha256sum <"$file" | cut -d' ' -f1) $(stat -c %Y "$file") $ro"
}
entry_seconds=$(date -d "$entry_time" +%s)
old_looks=() new_hashes=()
for i in "${!targets[@]}"; do
  old_looks+=("$(look "$old/${targets[$i]}")")
  new_hashes+=("$(sha256sum <"$update/${targets[$i]##*/}" | cut -d' ' -f1)")
done
# The files and folders of the installation before and after the update.
listing() { (cd "$1" && find . -mindepth 1 | LC_ALL=C sort); }
listing "$old" >"$shm/old.list"
{
  listing "$old"
  for t in "${targets[@]}"; do
    d=$(dirname "$t")
    while [ "$d" != . ]; do echo "./$d"; d=$(dirname "$d"); done
    echo "./$t"
  done
} | LC_ALL=C sort -u >"$shm/new.list"
rm -rf "$update"

reset_installation() { rm -rf "$game"; cp -a "$old" "$game"; }
# differences old|new: what the installation has (<) or lacks (>) against that listing.
differences() { diff <(listing "$game") "$shm/$1.list" | grep '^[<>]' | paste -sd ' ' || true; }

# state: "old", "new", or "mixed" followed by each target's state (old, new, other).
state() {
  local i seen now all=
  local -A count=()
  for i in "${!targets[@]}"; do
    seen=$(look "$game/${targets[$i]}")
    if [ "$seen" = "${old_looks[$i]}" ]; then
      now=old
    elif [ "${seen%% *}" = "${new_hashes[$i]}" ] &&
         { [ "$(echo "$seen" | cut -d' ' -f2)" = "$entry_seconds" ] || [ "${targets[$i]}" = "$data_file" ]; }; then
      now=new
    else
      now=other
    fi
    count[$now]=1
    all+=" ${targets[$i]}=$now"
  done
  if [ "${#count[@]}" -eq 1 ] && [ -z "${count[other]:-}" ]; then
    echo "${!count[@]}"
  else
    echo "mixed$all"
  fi
}

# The ~upd* files anywhere in the installation, one a line.
leftovers() { (cd "$game" && find . -name '~upd*' | LC_ALL=C sort); }

# The journal's phase: none, staging, commit K/8 (K replacements recorded), committed.
# Only whole lines count, as for the updater: a last line without its CR LF was cut by
# the kill.
phase() {
  local journal=$game/updater.jnl
  [ -f "$journal" ] || { echo none; return; }
  sed '$!b; /\r$/!d' "$journal" | tr -d '\r' | awk -v n="${#targets[@]}" '
    /^R\t/ { r++ } /^E$/ { e = 1 }
    END { if (e) print "committed"; else if (r) printf "commit %d/%d\n", r, n; else print "staging" }'
}

# The updater's process, from the moment it appears: "watch" prints the seconds to its
# end, to the journal's first replacement record and to the journal's deletion ("-" for
# what was not seen); "kill FROM DELAY" kills it DELAY seconds after it appears (FROM
# "start") or after the journal's first replacement record appears ("commit"), and
# prints "killed", or "ended" when it ended first. The process is the one whose first
# argument ends in the program's file name, compared ignoring case (a Windows program
# under Wine runs under its Windows path); the journal is read every 0.2 ms.
process_py='
import os, signal, sys, time
sys.path.insert(0, os.environ["KILL_RUNS_BENCH"])
from measure import program_of  # as the benchmarks find a process, by its program file name
name, journal, mode = sys.argv[1].lower(), sys.argv[2], sys.argv[3]
def replacing():
    try:
        with open(journal, "rb") as f:
            return b"\nR\t" in f.read()
    except OSError:
        return False
deadline = time.monotonic() + 60
pid = None
while pid is None:
    pid = next((e for e in os.listdir("/proc") if e.isdigit() and program_of(e) == name), None)
    if pid is None:
        if time.monotonic() > deadline:
            print("none", flush=True)
            sys.exit(1)
        time.sleep(0.001)
seen = time.monotonic()
alive = lambda: program_of(pid) == name  # a zombie has no arguments
if mode == "watch":
    first = gone = "-"
    while alive():
        now = time.monotonic() - seen
        if first == "-" and replacing():
            first = f"{now:.4f}"
        elif first != "-" and gone == "-" and not os.path.exists(journal):
            gone = f"{now:.4f}"
        time.sleep(0.0002)
    print(f"{time.monotonic() - seen:.4f} {first} {gone}", flush=True)
    sys.exit(0)
start = seen
if sys.argv[4] == "commit":
    while alive() and not replacing():
        time.sleep(0.0002)
    start = time.monotonic()
end = start + float(sys.argv[5])
while True:
    if not alive():
        print("ended", flush=True)
        break
    now = time.monotonic()
    if now >= end:
        os.kill(int(pid), signal.SIGKILL)
        print("killed", flush=True)
        break
    time.sleep(min(0.0002, end - now))
'
updater_process() { KILL_RUNS_BENCH=$root/bench python3 -c "$process_py" "${program##*/}" "$game/updater.jnl" "$@"; }

bench_prefix "$prefix" "$shm"
bench_display "$shm" kill_runs.sh "$prefix"
bench_robot_script "$shm" "$key" "$program"
full=$shm/robot.txt
# The start aborted on the intro page: the same record, no timing.
abort=$shm/abort.txt
{
  grep -v -e '^action' -e '^timing' "$full"
  printf 'action\tintro\tclick\tabort\n'
  printf 'action\tbox\tanswer\tOK\n'
} >"$abort"
temp_scripts() { find "$prefix/drive_c/users" -iname 'UPD*.INI' 2>/dev/null | wc -l; }
scripts_before=$(temp_scripts)

# robot SCRIPT TRANSCRIPT: one robot's run; its status.
robot_run() {
  rm -f "$2"
  "$env_script" "$robot" "$(winpath "$1")" "$(winpath "$2")" >"$shm/robot.log" 2>&1
}
same_transcript() { cmp -s <(tr -d '\r' <"$1") <(tr -d '\r' <"$2"); }

# Round 0: the full run twice, the second timed (the first writes the files into the
# memory of tmpfs for the first time, which takes longer).
for run in warm timed; do
  reset_installation
  updater_process watch >"$shm/life.txt" &
  watcher=$!
  status=0
  robot_run "$full" "$shm/full0.txt" || status=$?
  wait "$watcher" || true
  if [ "$status" -ne 0 ] || [ "$(tail -n 1 "$shm/full0.txt" | tr -d '\r')" != "exit 1" ] ||
     [ "$(state)" != new ] || ! cmp -s <(listing "$game") "$shm/new.list"; then
    echo "kill_runs.sh: round 0, the full run, did not complete with every file new:" >&2
    cat "$shm/full0.txt" "$shm/robot.log" >&2
    state >&2
    exit 1
  fi
done
watcher=
read -r life first gone <"$shm/life.txt" || true
reset_installation
status=0
robot_run "$abort" "$shm/abort0.txt" || status=$?
if [ "$status" -ne 0 ] || [ "$(tail -n 1 "$shm/abort0.txt" | tr -d '\r')" != "exit 0" ] ||
   [ "$(state)" != old ] || ! cmp -s <(listing "$game") "$shm/old.list"; then
  echo "kill_runs.sh: round 0, the aborted start, did not leave the installation as it was:" >&2
  cat "$shm/abort0.txt" "$shm/robot.log" >&2
  exit 1
fi
if [ "$first" = - ] || [ "$gone" = - ]; then
  echo "kill_runs.sh: round 0's commit was not seen in the journal ($life $first $gone)" >&2
  exit 1
fi
# The ranges of the kill's moment, in microseconds: after the process appears, and after
# the commit's first record.
run_limit=$(awk -v s="$life" 'BEGIN { printf "%d\n", s * 1.1e6 }')
commit_limit=$(awk -v a="$first" -v b="$gone" 'BEGIN { printf "%d\n", (b - a) * 1.5e6 }')
ms() { awk -v u="$1" 'BEGIN { printf "%.1f\n", u / 1000 }'; }
timing=$(tr -d '\r' <"$shm/timing.txt" | awk -F'\t' '{ printf "%s%s %s ms", sep, $2, $1; sep = ", " }')
echo "round 0: the full run completed in $life s from its process's start to its end (the robot's" \
  "times: $timing); the commit began $first s after the start, the journal was gone at $gone s"
echo "kills: odd rounds in [0, $(ms "$run_limit") ms] after the process appears, even rounds in" \
  "[0, $(ms "$commit_limit") ms] after the journal's first replacement record"

failed=0
declare -A after_kill=() settled=() phases=()
for round in $(seq 1 "$rounds"); do
  reset_installation
  if [ $((round % 2)) -eq 1 ]; then aim=start limit=$run_limit; else aim=commit limit=$commit_limit; fi
  delay_us=$(( (RANDOM * 32768 + RANDOM) % (limit + 1) ))
  updater_process kill "$aim" "$(awk -v u="$delay_us" 'BEGIN { printf "%.6f\n", u / 1e6 }')" >"$shm/kill.txt" &
  watcher=$!
  robot_run "$full" "$shm/killed.txt" || true
  wait "$watcher" || true
  killed=$(cat "$shm/kill.txt")
  problems=()

  # As the kill left it.
  raw=$(state)
  journal_phase=$(phase)
  left=$(leftovers | wc -l)
  [ -f "$game/updater.jnl" ] && cp "$game/updater.jnl" "$keep/round-$round.jnl"
  case $raw in
    old | new) ;;
    mixed*) [[ $journal_phase == commit* ]] || problems+=("mixed outside the commit:${raw#mixed}") ;;
  esac
  [ "$killed" = killed ] || [ "$killed" = ended ] || problems+=("the updater's process was not found")
  [ "$killed" = ended ] && [ "$raw" != new ] && problems+=("the run ended by itself but left $raw")

  # The next start, aborted on the intro page.
  status=0
  robot_run "$abort" "$shm/aborted.txt" || status=$?
  now=$(state)
  if [ "$status" -ne 0 ] || ! same_transcript "$shm/aborted.txt" "$shm/abort0.txt"; then
    problems+=("the next start did not settle without a word: $(tr -d '\r' <"$shm/aborted.txt" | paste -sd '|')")
  fi
  case $journal_phase in
    none) expected=${raw%% *} ;;
    committed) expected=new ;;
    *) expected=old ;;
  esac
  [ "$now" = "$expected" ] || problems+=("after the next start: $now, not $expected (journal: $journal_phase)")
  [ -e "$game/updater.jnl" ] && problems+=("the next start left the journal")
  [ "$(leftovers | wc -l)" -eq 0 ] || problems+=("the next start left $(leftovers | paste -sd ' ')")
  if [ "${now%% *}" = old ] || [ "${now%% *}" = new ]; then
    cmp -s <(listing "$game") "$shm/${now%% *}.list" ||
      problems+=("after the next start, files or folders other than the $now ones: $(differences "${now%% *}")")
  fi

  # The full run after it.
  status=0
  robot_run "$full" "$shm/full.txt" || status=$?
  next=completed
  if [ "$status" -ne 0 ] || ! same_transcript "$shm/full.txt" "$shm/full0.txt"; then
    next=failed
    problems+=("the full run after it: $(tr -d '\r' <"$shm/full.txt" | paste -sd '|')")
  fi
  final=$(state)
  [ "$final" = new ] || { next=failed; problems+=("after the full run: $final"); }
  [ -e "$game/updater.jnl" ] && { next=failed; problems+=("the full run left the journal"); }
  cmp -s <(listing "$game") "$shm/new.list" ||
    { next=failed; problems+=("after the full run, other files or folders: $(differences new)"); }

  after_kill[${raw%% *}]=$(( ${after_kill[${raw%% *}]:-0} + 1 ))
  settled[${now%% *}]=$(( ${settled[${now%% *}]:-0} + 1 ))
  phases[${journal_phase%% *}]=$(( ${phases[${journal_phase%% *}]:-0} + 1 ))
  printf 'round %2d: %7s ms after its %-6s %-6s | after the kill: %-5s journal %-12s %d ~upd | next start: %-5s | full run: %s\n' \
    "$round" "$(ms "$delay_us")" "$aim," "$killed" "${raw%% *}" "$journal_phase" "$left" "${now%% *}" "$next"
  if [ ${#problems[@]} -gt 0 ]; then
    failed=$((failed + 1))
    printf '  FAILED: %s\n' "${problems[@]}"
    [ -f "$keep/round-$round.jnl" ] && echo "  its journal: $keep/round-$round.jnl"
  fi
done

summary() { local -n table=$1; local k; for k in "${!table[@]}"; do printf ' %s %d' "$k" "${table[$k]}"; done; }
echo "summary: $rounds rounds, $failed failed;" \
  "after the kill:$(summary after_kill); journal:$(summary phases); after the next start:$(summary settled);" \
  "script copies the killed runs left in the temporary folder: $(( $(temp_scripts) - scripts_before ))"
[ "$failed" -eq 0 ]
