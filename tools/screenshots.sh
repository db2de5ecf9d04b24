#!/usr/bin/env bash
# tools/screenshots.sh: a current set of screenshots of the updater under Wine, in
# docs/screenshots (shown in the README). ./run screenshots calls it once everything is
# built and installed.
#
# The scenarios below run under Wine with SCENARIO_SCREENSHOTS set, so that the robot
# keeps a picture of every state the user waits in (NN-wizard.bmp, NN-box.bmp, numbered in
# the order of the scenario's transcript); the pictures named here become the PNGs. A
# few are taken again on a display of 144 DPI (150 %), named NAME-144dpi.png.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
shots=$root/build/screenshots
out=$root/docs/screenshots

# picture name, scenario, the robot's picture of it
pictures=(
  "intro completed-update 01-wizard"
  "confirm completed-update 02-wizard"
  "completed completed-update 03-wizard"
  "shortfall run-shortfall-back-and-abort 03-wizard"
  "running-disc-prompt disc-prompt-ok-without-disc-then-insert 03-box"
  "box-interrupted wizard-abort-intro 02-box"
  "box-game-running startup-game-running-cancel 01-box"
  "box-write-failed run-target-is-a-folder 03-box"
  "japanese-intro japanese-names 01-wizard"
)

# picture name, scenario, the robot's picture of it, at 144 DPI
pictures144=(
  "intro-144dpi completed-update 01-wizard"
  "box-interrupted-144dpi wizard-abort-intro 02-box"
)

# take DPI SHOTS PICTURE...: runs the pictures' scenarios under Wine at that DPI (0: the
# prefix's own, 96), keeping the robot's pictures in SHOTS, and writes the PNGs.
take() {
  local dpi=$1 shots=$2 picture name scenario shot filter=
  shift 2
  for picture in "$@"; do
    read -r _ scenario _ <<<"$picture"
    filter+="*ScenarioUnderWine.*/${scenario//-/_}:"
  done
  rm -rf "$shots"
  mkdir -p "$shots" "$out"
  SCENARIO_DPI=$dpi SCENARIO_SCREENSHOTS=$shots build/host/wine_tests --gtest_filter="${filter%:}" >/dev/null ||
    { echo "screenshots: a scenario failed; run the Wine tests for the details" >&2; exit 1; }
  for picture in "$@"; do
    read -r name scenario shot <<<"$picture"
    convert "$shots/$scenario/$shot.bmp" -strip "$out/$name.png"
    echo "$out/$name.png"
  done
}

take 0 "$shots" "${pictures[@]}"
take 144 "$shots-144dpi" "${pictures144[@]}"
