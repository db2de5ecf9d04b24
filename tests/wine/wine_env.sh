#!/usr/bin/env bash
# wine_env.sh PROGRAM.exe [ARGS...]: runs a Windows program under Wine as the tests need
# it, and exits with the program's status.
#
# The environment is the same for every Wine process of the tests: Japanese locale (so
# the ANSI code page is 932), no debug output, no Mono or Gecko prompts, and one private
# prefix that is made on first use and reused. The glibc locale ja_JP.UTF-8 is generated
# privately (LOCPATH): without it Wine still reports code page 932 but fails every
# non-ASCII file name. X is not started; a program that opens windows needs DISPLAY set
# by its caller.
#
# Everything lives in WINE_TEST_HOME (default: build/wine of the repository). Concurrent
# first uses are serialized by a lock; a prefix is complete only once its stamp exists,
# so an interrupted set-up is redone.
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: wine_env.sh PROGRAM.exe [ARGS...]" >&2
  exit 2
fi

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
home=${WINE_TEST_HOME:-$repo/build/wine}
locales=$home/locale
prefix=$home/prefix
stamp=$prefix/.tests-ready

export LOCPATH=$locales
export WINEPREFIX=$prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset LANG LANGUAGE
# Through env, not exported here: this shell cannot load the private locale itself.
japanese=(env LC_ALL=ja_JP.UTF-8)

prepare() {
  if [ ! -f "$locales/ja_JP.UTF-8/LC_CTYPE" ]; then
    mkdir -p "$locales"
    localedef -i ja_JP -f UTF-8 "$locales/ja_JP.UTF-8"
  fi
  if [ ! -f "$stamp" ]; then
    rm -rf "$prefix"
    if ! make_prefix >"$home/prefix.log" 2>&1; then
      echo "wine_env.sh: making the Wine prefix failed:" >&2
      cat "$home/prefix.log" >&2
      exit 1
    fi
    touch "$stamp"
  fi
}

# Without a window manager (Xvfb) every closing window stalls the program for about 2 s
# unless Wine manages no windows itself. The registry reaches the disk when the server
# ends. The lock's descriptor is not handed to the Wine processes, which may outlive us.
make_prefix() {
  "${japanese[@]}" wineboot --init 9>&- &&
    "${japanese[@]}" wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f 9>&- &&
    wineserver -w 9>&-
}

if [ ! -f "$stamp" ] || [ ! -f "$locales/ja_JP.UTF-8/LC_CTYPE" ]; then
  mkdir -p "$home"
  exec 9>"$home/.lock"
  flock 9
  prepare
  exec 9>&-
fi

exec "${japanese[@]}" wine "$@"
