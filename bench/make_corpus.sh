#!/usr/bin/env bash
# make_corpus.sh OUT: builds the benchmark corpus, a game's kind of files in five classes:
#   image       uncompressed BMP pictures (24-bit and 8-bit palette)
#   audio       WAV sound (16-bit PCM)
#   text        Japanese (code page 932) and English text with CRLF line ends
#   code        i686 Windows DLLs and programs
#   compressed  PNG, JPEG and Ogg files, already compressed
# Files are taken from Debian packages (./run bench installs them) or converted from
# them, and the rest is synthesised by synth_corpus.py from fixed seeds. Every input
# taken from a package is printed with its package, version and SHA-256, and every
# corpus file with its SHA-256, in OUT/inputs.txt and OUT/corpus.txt.
set -euo pipefail

out=$1
here=$(cd "$(dirname "$0")" && pwd)
convert=/usr/bin/convert  # ImageMagick's; another convert may come first on PATH
rm -rf "$out"
mkdir -p "$out"/{image,audio,text,code,compressed}
inputs=$out/inputs.txt
: >"$inputs"

# Records an input file: package, version, SHA-256, path. The package may be given.
declare -A versions
record() {
  local package=${2:-}
  [ -n "$package" ] || package=$(dpkg -S "$1" 2>/dev/null | head -1 | sed 's/: .*//')
  [ -n "${versions[$package]:-}" ] ||
    versions[$package]=$(dpkg-query -W -f='${Version}' "$package" 2>/dev/null || echo "?")
  printf '%s %s %s %s\n' "$package" "${versions[$package]}" "$(sha256sum "$1" | cut -c1-64)" "$1" >>"$inputs"
}

# Pictures: the MATE backgrounds in name order, at a game's screen sizes.
mapfile -t pictures < <(find /usr/share/backgrounds/mate -type f \( -name '*.jpg' -o -name '*.png' \) | LC_ALL=C sort)
for i in "${!pictures[@]}"; do
  source=${pictures[$i]}
  name=$(basename "${source%.*}" | tr -c 'A-Za-z0-9\n' '_' | cut -c1-10)
  if [ "$i" -lt 14 ]; then
    record "$source"
    "$convert" "$source" -resize '800x600!' -type TrueColor "BMP3:$out/image/$name.bmp"
  elif [ "$i" -lt 22 ]; then
    record "$source"
    "$convert" "$source" -resize '640x480!' -colors 256 -type Palette "BMP3:$out/image/$name.bmp"
  fi
done

# Already compressed: the smaller pictures as they are, and the freedesktop sounds.
total=0
for source in "${pictures[@]}"; do
  size=$(stat -c %s "$source")
  if [ "$size" -lt 3000000 ] && [ $((total + size)) -lt 9000000 ]; then
    record "$source"
    cp "$source" "$out/compressed/"
    total=$((total + size))
  fi
done
for source in /usr/share/sounds/freedesktop/stereo/*.oga; do
  record "$source"
  cp "$source" "$out/compressed/"
  # and decoded, as the game's WAV files
  oggdec -Q -o "$out/audio/$(basename "${source%.oga}").wav" "$source"
done

# Text: manual pages, Japanese (converted to code page 932) and English, with CRLF line
# ends, in 1 MiB files up to 6 MiB each. A page whose text has no code page 932 form is
# left out whole. (head ends each pipeline early, so pipefail is off for them.)
split_text() {  # split_text PREFIX: standard input into PREFIX00.txt, PREFIX01.txt, ...
  LC_ALL=C sed 's/$/\r/' | head -c 6291456 | split -b 1048576 -d --additional-suffix=.txt - "$1"
}
set +o pipefail
for page in $(dpkg -L manpages-ja | grep '/man/ja/man[1-8]/.*\.gz$' | LC_ALL=C sort); do
  if text=$(zcat "$page" | iconv -f UTF-8 -t CP932 2>/dev/null); then
    record "$page" manpages-ja
    printf '%s\n' "$text"
  fi
done | split_text "$out/text/ja"
for package in manpages manpages-dev; do
  for page in $(dpkg -L "$package" | grep '/man/man[1-8]/.*\.gz$' | LC_ALL=C sort); do
    record "$page" "$package"
    zcat "$page"
  done
done | split_text "$out/text/en"
set -o pipefail

# Code: Wine's i686 DLLs and programs of 100 KB to 3 MB, in name order, to 20 MB.
wine_package=$(dpkg -S /usr/lib/i386-linux-gnu/wine/i386-windows/kernel32.dll | head -1 | sed 's/: .*//')
total=0
for source in $(find /usr/lib/i386-linux-gnu/wine/i386-windows -type f \( -name '*.dll' -o -name '*.exe' \) | LC_ALL=C sort); do
  size=$(stat -c %s "$source")
  if [ "$size" -ge 100000 ] && [ "$size" -le 3000000 ] && [ $((total + size)) -le 20000000 ]; then
    record "$source" "$wine_package"
    cp "$source" "$out/code/"
    total=$((total + size))
  fi
done

python3 "$here/synth_corpus.py" "$out"

(cd "$out" && find . -mindepth 2 -type f | LC_ALL=C sort | xargs sha256sum) >"$out/corpus.txt"
echo "corpus: $(find "$out" -mindepth 2 -type f | wc -l) files, $(du -sb --exclude=inputs.txt --exclude=corpus.txt "$out" | cut -f1) bytes, from $(wc -l <"$inputs") package files (checksums in $inputs)"
