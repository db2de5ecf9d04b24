#!/usr/bin/env bash
# wine_env.sh PROGRAM.exe [ARGS...]: runs a Windows program under Wine as the tests need
# it, and exits with the program's status.
# wine_env.sh --base: makes the base prefix that scenarios and the demo copy (once), and
# prints its path.
#
# The environment is the same for every Wine process of the tests: Japanese locale (so
# the ANSI code page is 932), no debug output, no Mono or Gecko prompts, and a private
# prefix. The glibc locale ja_JP.UTF-8 is generated privately (LOCPATH): without it Wine
# still reports code page 932 but fails every non-ASCII file name. X is not started; a
# program that opens windows needs DISPLAY set by its caller.
#
# Prefixes: the tests' own prefix (made on first use and reused), or, when WINE_ENV_PREFIX
# names one, that prefix (a scenario's copy of the base). The base is never run in
# itself, so that copies and overlays of it stay valid while other tests run.
#
# Everything lives in WINE_TEST_HOME (default: build/wine of the repository). Concurrent
# first uses are serialized by locks; a prefix is complete only once its stamp exists,
# so an interrupted set-up is redone.
#
# WINE_ENV_LOCALE names another UTF-8 locale for the program (en_US.UTF-8 gives code page
# 1252, zh_CN.UTF-8 936); it is generated privately like the Japanese one. The tests' own
# prefix is made under the Japanese locale and serves every locale. The base prefix is one
# per locale (build/wine/base for Japanese, base-LOCALE for another), made under its locale:
# Wine keeps settings of the locale that made a prefix (the fonts of its code page) and
# rewrites them when a process runs under another locale, which would undo the font
# substitutes set here in every scenario's copy ("MS Shell Dlg" becomes Tahoma).
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: wine_env.sh PROGRAM.exe [ARGS...] | --base" >&2
  exit 2
fi

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
home=${WINE_TEST_HOME:-$repo/build/wine}
locales=$home/locale
prefix=$home/prefix
base=$home/base

export LOCPATH=$locales
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset LANG LANGUAGE
locale=${WINE_ENV_LOCALE:-ja_JP.UTF-8}
case $locale in
  *_*.UTF-8) ;;
  *) echo "wine_env.sh: WINE_ENV_LOCALE=$locale: give a UTF-8 locale such as en_US.UTF-8" >&2; exit 2 ;;
esac

# Without a window manager (Xvfb) every closing window stalls the program for about 2 s
# unless Wine manages no windows itself. The dialog's font and the message boxes' fonts
# are mapped to the Japanese IPA fonts, which would otherwise fall back to a monospaced
# face. The registry reaches the disk when the server ends. The lock's descriptor is not
# handed to the Wine processes, which may outlive us.
make_prefix() {  # make_prefix DIR LOCALE
  local substitutes='HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes'
  local under=(env LC_ALL="$2")  # not exported here: this shell cannot load the private locale
  WINEPREFIX=$1 "${under[@]}" wineboot --init 9>&- &&
    WINEPREFIX=$1 "${under[@]}" wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f 9>&- &&
    for face in "ＭＳ Ｐゴシック:IPAPGothic" "ＭＳ ゴシック:IPAGothic" "MS PGothic:IPAPGothic" \
                "MS UI Gothic:IPAPGothic" "MS Shell Dlg:IPAPGothic" "Tahoma:IPAPGothic"; do
      WINEPREFIX=$1 "${under[@]}" wine reg add "$substitutes" /v "${face%%:*}" /d "${face#*:}" /f 9>&- ||
        return 1
    done &&
    WINEPREFIX=$1 wineserver -w 9>&- &&
    # The title bar's buttons are glyphs of Wine's own Marlett font, which the prefix
    # does not find by itself.
    if [ -f /usr/share/wine/fonts/marlett.ttf ]; then
      cp /usr/share/wine/fonts/marlett.ttf "$1/drive_c/windows/Fonts/"
    fi
}

# The locales and each prefix have a lock of their own, so that two prefixes are made at
# the same time.
make_locale() {  # make_locale NAME (such as ja_JP.UTF-8)
  local name=$1
  [ -f "$locales/$name/LC_CTYPE" ] && return 0
  mkdir -p "$home"
  exec 9>"$home/.lock"
  flock 9
  if [ ! -f "$locales/$name/LC_CTYPE" ]; then
    # Made aside and moved in whole: others look for it without the lock.
    rm -rf "${locales:?}/$name" "$locales/new-$name"
    mkdir -p "$locales/new-$name"
    localedef -i "${name%%.*}" -f UTF-8 "$locales/new-$name/$name" || [ -f "$locales/new-$name/$name/LC_CTYPE" ]
    mv "$locales/new-$name/$name" "$locales/$name"
    rmdir "$locales/new-$name"
  fi
  exec 9>&-
}

prepare() {  # prepare DIR LOCALE: the prefix DIR, made under LOCALE
  local dir=$1 stamp=$1/.tests-ready
  make_locale ja_JP.UTF-8
  make_locale "$locale"
  [ -f "$stamp" ] && return 0
  exec 9>"$dir.lock"
  flock 9
  if [ ! -f "$stamp" ]; then
    rm -rf "$dir"
    if ! make_prefix "$dir" "$2" >"$dir.log" 2>&1; then
      echo "wine_env.sh: making the Wine prefix $dir failed:" >&2
      cat "$dir.log" >&2
      exit 1
    fi
    touch "$stamp"
  fi
  exec 9>&-
}

if [ "$locale" != ja_JP.UTF-8 ]; then
  base=$base-$locale
fi

if [ "$1" = "--base" ]; then
  prepare "$base" "$locale"
  echo "$base"
  exit 0
fi

if [ -n "${WINE_ENV_PREFIX:-}" ]; then
  prepare "$base" "$locale"  # the locales
  export WINEPREFIX=$WINE_ENV_PREFIX
else
  prepare "$prefix" ja_JP.UTF-8
  export WINEPREFIX=$prefix
fi
exec env LC_ALL="$locale" wine "$@"
