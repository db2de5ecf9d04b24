# wine_bench.sh: what the benchmarks that run the updater under Wine share (sourced by
# bench/player_wait.sh and bench/large_entries.sh). Each caller keeps its own cleanup.

# A host path as Wine names it on drive Z:.
winpath() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }

# bench_prefix PREFIX SHM: the Wine prefix PREFIX, a copy of the tests' base prefix (made
# aside and moved in whole, so that an interrupted copy is made again), with drive G: the
# folder SHM/drive (made here), for every Wine process from now on.
bench_prefix() {
  local prefix=$1 shm=$2 base
  base=$("$env_script" --base | tail -n 1)
  if [ ! -f "$prefix/.tests-ready" ]; then
    rm -rf "$prefix" "$prefix.new"
    cp -a "$base" "$prefix.new"
    mv "$prefix.new" "$prefix"
  fi
  mkdir -p "$shm/drive"
  ln -sfn "$shm/drive" "$prefix/dosdevices/g:"
  export WINE_ENV_PREFIX=$prefix
}

# bench_display SHM NAME PREFIX: one Xvfb (its process id in $xvfb, for the caller's
# cleanup) and one wineserver for every round; NAME says who failed when Xvfb does not start.
bench_display() {
  local shm=$1 name=$2 prefix=$3
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$shm/display" >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 100); do [ -s "$shm/display" ] && break; sleep 0.1; done
  [ -s "$shm/display" ] || { echo "$name: Xvfb did not start" >&2; exit 1; }
  export DISPLAY=:$(cat "$shm/display")
  WINEPREFIX=$prefix wineserver -p
}

# bench_robot_script SHM KEY PROGRAM: SHM/robot.txt, the robot's part of a round: the
# installation's record under KEY (G:\Game), the timing file SHM/timing.txt, PROGRAM
# started, Next clicked on the intro, confirmation and completion pages.
bench_robot_script() {
  local shm=$1 key=$2 program=$3
  {
    printf 'registry-string\t%s\tInstPath\tG:\\Game\n' "$key"
    printf 'registry-string\t%s\tDataPath\tG:\\Game\n' "$key"
    printf 'registry-dword\t%s\tInstMode\t1\n' "$key"
    printf 'timing\t%s\n' "$(winpath "$shm/timing.txt")"
    printf 'start\t%s\n' "$(winpath "$program")"
    printf 'action\tintro\tclick\tnext\n'
    printf 'action\trun\tclick\tnext\n'
    printf 'action\tfinish\tclick\tnext\n'
  } >"$shm/robot.txt"
}
