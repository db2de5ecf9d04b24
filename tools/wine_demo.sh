#!/usr/bin/env bash
# tools/wine_demo.sh: the sample update of examples/ as a player meets it, under Wine.
# ./run demo calls it once everything is built and installed.
#
# It makes a Wine prefix of the demo's own (build/demo/prefix, a copy of the tests' base
# prefix), installs the sample game there (examples/sample-game as C:\Games\SampleGame,
# with the registry record its installer would leave), builds the updater from
# examples/sample-update with qpk, and runs it: on the user's display when DISPLAY is set
# (the user clicks through it), otherwise on an Xvfb display where the robot plays the
# player (Next, Next, 完了) and keeps a screenshot of every state. Then it prints what the
# update changed and the exit code.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
work=$root/build/demo
env_script=$root/tests/wine/wine_env.sh
company=ExampleSoft game_dir=SampleGame inst='C:\Games\SampleGame' mode=1

base=$("$env_script" --base | tail -n 1)
rm -rf "$work"
mkdir -p "$work/shots"
echo "== a Wine prefix for the demo: $work/prefix"
cp -a "$base" "$work/prefix"
export WINE_ENV_PREFIX=$work/prefix

game=$work/prefix/drive_c/Games/SampleGame
echo "== the installed sample game: $inst ($game)"
mkdir -p "$game"
cp -a examples/sample-game/. "$game/"
# The installed script archive predates the update's, so the newer-only line replaces it.
touch -d '2020-01-01 00:00:00 UTC' "$game/data/script.arc"
# path, size, last write (UTC), and a digest of the content, one file a line
listing() {
  (cd "$game" && find . -type f -printf '%P\n' | sort | while read -r file; do
    printf '%s  %s bytes  %s UTC  %s\n' "$file" "$(stat -c %s "$file")" \
      "$(date -u -r "$file" '+%Y-%m-%d %H:%M:%S')" "$(md5sum <"$file" | cut -c1-8)"
  done)
}
TZ=UTC listing >"$work/before.txt"

echo "== qpk build examples/sample-update -o $work/sample-update.exe"
build/host/qpk build examples/sample-update -o "$work/sample-update.exe" --stub build/win32/updater.exe

winpath() { printf 'Z:%s' "${1//\//\\}"; }
{
  printf 'registry-string\tSoftware\\%s\\%s\tInstPath\t%s\n' "$company" "$game_dir" "$inst"
  printf 'registry-string\tSoftware\\%s\\%s\tDataPath\t%s\n' "$company" "$game_dir" "$inst"
  printf 'registry-dword\tSoftware\\%s\\%s\tInstMode\t%s\n' "$company" "$game_dir" "$mode"
} >"$work/record.txt"

status=0
if [ -n "${DISPLAY:-}" ]; then
  "$env_script" build/win32/robot.exe "$(winpath "$work/record.txt")" "$(winpath "$work/record-transcript.txt")"
  echo "== the updater opens on your display ($DISPLAY): go through its wizard"
  "$env_script" "$work/sample-update.exe" || status=$?
else
  cp "$work/record.txt" "$work/robot.txt"
  {
    printf 'screenshots\t%s\n' "$(winpath "$work/shots")"
    printf 'start\t%s\n' "$(winpath "$work/sample-update.exe")"
    for _ in 1 2 3; do printf 'action\tclick next\tclick\tnext\n'; done
  } >>"$work/robot.txt"
  echo "== no DISPLAY: the updater runs on Xvfb, the robot plays the player"
  # An X server of the demo's own, on a free display; the wineserver ends before it does.
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || { echo "wine_demo.sh: Xvfb did not start" >&2; exit 1; }
  DISPLAY=:$(cat "$work/display") "$env_script" build/win32/robot.exe "$(winpath "$work/robot.txt")" \
    "$(winpath "$work/transcript.txt")" || status=$?
  WINEPREFIX=$work/prefix wineserver -k 2>/dev/null || true
  kill "$xvfb"
  echo "== what the player saw and did"
  cat "$work/transcript.txt"
  last=$(tail -n 1 "$work/transcript.txt")
  if [ "$status" -eq 0 ] && [[ $last == exit* ]]; then status=${last#exit }; fi
  for shot in "$work"/shots/*.bmp; do
    [ -e "$shot" ] && convert "$shot" "${shot%.bmp}.png" && rm "$shot"
  done
fi
WINEPREFIX=$work/prefix wineserver -k 2>/dev/null || true

echo "== what the update changed in $inst"
TZ=UTC listing >"$work/after.txt"
# A file is new, replaced (with what it was), rewritten with its content kept, or unchanged.
awk -F'  ' 'NR == FNR { size[$1] = $2; time[$1] = $3; digest[$1] = $4; next }
  !($1 in size) { print "  new:       " $1 "  " $2 "  " $3; next }
  digest[$1] != $4 { print "  replaced:  " $1 "  " $2 "  " $3 "   (was " size[$1] "  " time[$1] ")"; next }
  time[$1] != $3 { print "  kept:      " $1 "  " $2 "  content unchanged, written again " $3; next }
  { print "  unchanged: " $1 "  " $2 "  " $3 }' "$work/before.txt" "$work/after.txt"
echo "== the updater's exit code: $status (1: the update completed)"
[ -z "${DISPLAY:-}" ] && echo "== screenshots of every state: $work/shots/"
exit 0
