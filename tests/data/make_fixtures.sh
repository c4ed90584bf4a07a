#!/usr/bin/env bash
# Rebuilds the test fixtures in this directory from a generated tree, with the real
# tools (GNU tar, bsdtar, pax, compress) and our own test encoder (tests/support).
# Deterministic: fixed mtimes, owners, modes, sorted names, seeded pseudo-random data.
# Writes into tests/data only; rerunnable. Run from anywhere:
#   bash tests/data/make_fixtures.sh            # everything but the 700 MB stream
#   bash tests/data/make_fixtures.sh --zeros    # also regenerate zeros700m.Z (slow)
set -euo pipefail
export LC_ALL=C TZ=UTC
umask 022

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
support=$(cd "$here/../support" && pwd)
want_zeros=0
[[ "${1:-}" == --zeros ]] && want_zeros=1

for t in tar bsdtar pax compress gzip sha256sum g++; do
  command -v "$t" >/dev/null || { echo "make_fixtures: $t is required" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Our encoder's command-line front end.
zfix="$work/zfix"
g++ -O2 -std=c++17 -I"$support" "$support/lzw_encoder.cpp" "$support/tools/zfix.cpp" -o "$zfix"

# compress exits 2 when its output is not smaller than its input; that is no failure here.
zc() { compress -c "$@" || (( $? == 2 )); }

STAMP='2021-03-04 05:06:07 UTC'
GNU_OWN=(--owner=rz:1000 --group=rzg:1000)
BSD_OWN=(--uid 1000 --gid 1000 --uname rz --gname rzg)

# ---------------------------------------------------------------- the tree
tree="$work/tree"
mkdir -p "$tree"
cd "$tree"
printf 'hello, world\n' > hello.txt
: > empty.txt
mkdir -p dir/sub
for i in $(seq 1 40); do printf 'line %02d of a.txt: the quick brown fox jumps over the lazy dog\n' "$i"; done > dir/a.txt
"$zfix" rand 7 1500 > dir/sub/b.bin
printf '#!/bin/sh\necho hi\n' > dir/run.sh
printf 'grüße\n' > 'grüße-日本.txt'
ln -s hello.txt link
ln hello.txt dir/hard.txt

# A file whose stored path is exactly $1 bytes long; prints the path.
longpath() {
  local n=$1 path
  if (( n <= 100 )); then
    path=$(printf 'n%03d' "$n"); while (( ${#path} < n )); do path+=a; done
  elif (( n <= 256 )); then
    # one '/' placed so that a ustar prefix/name split exists
    local f=99 d; (( n == 256 )) && f=100
    d=$(printf 'd%03d' "$n"); d=${d:0:$((n - f - 1))}; while (( ${#d} < n - f - 1 )); do d+=x; done
    local base; base=$(printf 'f%03d' "$n"); while (( ${#base} < f )); do base+=b; done
    path="$d/$base"
  else
    path=$(printf 'e%03d' "$n")
    while (( ${#path} < n )); do
      local left=$(( n - ${#path} ))
      if (( left > 201 )); then path+=$(printf "%0.sy" $(seq 1 199))/
      else path+=$(printf "%0.sz" $(seq 1 $left)); fi
    done
  fi
  mkdir -p "$(dirname "$path")"
  printf '%s\n' "$n" > "$path"
  printf '%s\n' "$path"
}
LONG_ALL=(99 100 101 255 256 511 512 600 768)
declare -A LONG
for n in "${LONG_ALL[@]}"; do
  LONG[$n]=$(longpath "$n")
  [[ ${#LONG[$n]} -eq $n ]] || { echo "longpath $n gave ${#LONG[$n]}" >&2; exit 1; }
done

chmod 755 dir dir/sub dir/run.sh
find . -type f ! -name run.sh -exec chmod 644 {} +
find . -type d -exec chmod 755 {} +
find . -exec touch -h -d "$STAMP" {} +

# Entry lists (no recursion: only what is named goes in, in this order).
base_list() {
  printf '%s\n' dir/ dir/a.txt dir/hard.txt dir/run.sh dir/sub/ dir/sub/b.bin empty.txt \
    'grüße-日本.txt' hello.txt link
}
list_upto() {  # base entries plus the long names of at most $1 bytes
  base_list
  for n in "${LONG_ALL[@]}"; do (( n <= $1 )) && printf '%s\n' "${LONG[$n]}"; done
  return 0
}

# ---------------------------------------------------------------- tar archives
out="$here"
mkdir -p "$out/tar" "$out/tarz" "$out/z" "$out/clear" "$out/nonblock"
rm -f "$out"/tar/* "$out"/tarz/* "$out"/z/* "$out"/clear/* "$out"/nonblock/*

gnu_tar() {  # name format maxlen [extra tar options]
  local name=$1 fmt=$2 max=$3; shift 3
  list_upto "$max" | tar --format="$fmt" "${GNU_OWN[@]}" --no-recursion "$@" -cf "$out/tar/$name.tar" -T -
}
gnu_tar gnu-v7 v7 100
gnu_tar gnu-oldgnu oldgnu 768
gnu_tar gnu-gnu gnu 768
gnu_tar gnu-ustar ustar 256
gnu_tar gnu-posix posix 768 --pax-option='exthdr.name=%d/PaxHeaders/%f,delete=atime,delete=ctime'
gnu_tar gnu-numeric gnu 101 --numeric-owner

list_upto 256 | LC_ALL=C.UTF-8 bsdtar --format ustar "${BSD_OWN[@]}" -n -cf "$out/tar/bsdtar-ustar.tar" -T -
list_upto 768 | LC_ALL=C.UTF-8 bsdtar "${BSD_OWN[@]}" -n -cf "$out/tar/bsdtar-default.tar" -T -
# pax: -d names only what is listed; -M dist zeroes owners, keeps mtimes.
list_upto 256 | pax -w -d -x ustar -M dist -f "$out/tar/pax-ustar.tar"

for f in "$out"/tar/*.tar; do
  LC_ALL=C.UTF-8 tar -tvf "$f" > "${f%.tar}.tv.txt"
  LC_ALL=C.UTF-8 bsdtar -tvf "$f" > /dev/null
done

# ---------------------------------------------------------------- compressed tars
# Every tar at every width from 10 up. compress -b 9 output is readable only while it
# holds fewer than 256 codes, which no tar does: -b 9 is used on small single files.
manifest="$out/zcontents.txt"
{
  echo "# file  decompressed-bytes  sha256-of-decompressed  source"
} > "$manifest"
record() {  # file.Z source-description ; checks three decoders agree
  local z=$1 src=$2 sum len
  sum=$(compress -dc < "$z" | sha256sum | cut -d' ' -f1)
  len=$(compress -dc < "$z" | wc -c)
  [[ $(gzip -dc < "$z" | sha256sum | cut -d' ' -f1) == "$sum" ]] || { echo "gzip disagrees: $z" >&2; exit 1; }
  [[ $("$zfix" dec < "$z" | sha256sum | cut -d' ' -f1) == "$sum" ]] || { echo "zfix disagrees: $z" >&2; exit 1; }
  printf '%s  %s  %s  %s\n' "${z#"$out"/}" "$len" "$sum" "$src" >> "$manifest"
}
for f in "$out"/tar/*.tar; do
  n=$(basename "$f" .tar)
  for b in 10 11 12 13 14 15 16; do
    zc -b "$b" < "$f" > "$out/tarz/$n.b$b.Z"
    record "$out/tarz/$n.b$b.Z" "tar/$n.tar"
    LC_ALL=C.UTF-8 bsdtar -tvf "$out/tarz/$n.b$b.Z" > /dev/null
  done
done

# ---------------------------------------------------------------- single-file .Z
text() {  # deterministic prose-like text of $1 bytes
  awk -v n="$1" 'BEGIN {
    for (i = 0; t < n; i++) {
      line = sprintf("Entry %05d: archive %d holds %d blocks; the reader keeps offset %x and width %d.\n",
                     i, i * 7 % 13, i * i % 997, i * 512, 9 + i % 8)
      t += length(line); printf "%s", line
    }
  }' > "$work/text.tmp"
  head -c "$1" "$work/text.tmp"
}
printf 'hello, world\n' > "$out/z/tiny.txt"
text 250 > "$out/z/text250.txt"
"$zfix" rand 11 200 > "$out/z/rand200.bin"
text 60000 > "$out/z/text60k.txt"
"$zfix" rand 12 6000 > "$out/z/rand6k.bin"
: | zc > "$out/z/empty.Z"
record "$out/z/empty.Z" "empty"
for f in tiny.txt text250.txt rand200.bin; do
  for b in 9 12 16; do
    zc -b "$b" < "$out/z/$f" > "$out/z/${f%.*}.b$b.Z"
    record "$out/z/${f%.*}.b$b.Z" "z/$f"
  done
done
for f in text60k.txt rand6k.bin; do
  for b in 10 11 12 13 14 15 16; do
    zc -b "$b" < "$out/z/$f" > "$out/z/${f%.*}.b$b.Z"
    record "$out/z/${f%.*}.b$b.Z" "z/$f"
  done
done
# What compress -b 9 does to input past 256 codes (its own -d rejects it): kept as a
# negative fixture; no sum is recorded for it.
zc -b 9 < "$out/z/text60k.txt" > "$work/b9.Z"
head -c 2000 "$work/b9.Z" > "$out/z/compress-b9-broken.Z"

# ---------------------------------------------------------------- clear codes
# compress emits a clear code only after its dictionary is full, at a 10000-byte
# checkpoint where the compression ratio dropped. "early" below: the clear code ends
# its group at an odd width where a two-byte fetch already took the next group's first
# byte. Checked with zfix info.
rand_clear() {  # name seed bytes bits
  "$zfix" rand "$2" "$3" | zc -b "$4" > "$out/clear/$1.Z"
  record "$out/clear/$1.Z" "rand seed $2, $3 bytes"
}
rand_clear rand_b11_20001 21 20001 11   # smallest random input with a clear at -b 11
rand_clear rand_b13_20001 9 20001 13    # ... at -b 13
rand_clear rand_b11_45000 21 45000 11
rand_clear rand_b13_45000 9 45000 13

rand_tar() {  # name base files bits : a tar of files of random bytes
  local d="$work/rt$2"
  rm -rf "$d"; mkdir -p "$d"
  for i in $(seq 0 $(( $3 - 1 ))); do
    "$zfix" rand $(( $2 * 100 + i )) $(( (i * 7919 + $2 * 131) % 9000 + 500 )) > "$d/r$(printf %02d "$i").bin"
  done
  chmod 644 "$d"/*; touch -d "$STAMP" "$d"/*
  (cd "$d" && ls | tar --format=gnu "${GNU_OWN[@]}" --no-recursion -cf "$work/$1.tar" -T -)
  zc -b "$4" < "$work/$1.tar" > "$out/clear/$1.Z"
  tar -tvf "$work/$1.tar" > "$out/clear/$1.tv.txt"
  record "$out/clear/$1.Z" "tar of $3 random files, base $2"
}
rand_tar tar_b11 15 8 11
rand_tar tar_b13 15 8 13
rand_tar tar_b15 9 12 15
for f in "$out"/clear/*.Z; do "$zfix" info < "$f" > "${f%.Z}.info.txt"; done

# ---------------------------------------------------------------- our encoder
# Non-block streams written the classic way (the 9-bit run of 257 codes ends with
# padding to its group end), and long 9-bit streams compress cannot write.
text 24000 > "$out/nonblock/text24k.txt"
"$zfix" rand 13 9000 > "$out/nonblock/rand9k.bin"
for b in 9 12 16; do
  "$zfix" enc -b "$b" -nonblock < "$out/nonblock/text24k.txt" > "$out/nonblock/nonblock_text_b$b.Z"
  record "$out/nonblock/nonblock_text_b$b.Z" "nonblock/text24k.txt"
  "$zfix" enc -b "$b" -nonblock < "$out/nonblock/rand9k.bin" > "$out/nonblock/nonblock_rand_b$b.Z"
  record "$out/nonblock/nonblock_rand_b$b.Z" "nonblock/rand9k.bin"
done
"$zfix" enc -b 9 < "$out/nonblock/text24k.txt" > "$out/nonblock/block_text_b9.Z"
record "$out/nonblock/block_text_b9.Z" "nonblock/text24k.txt"
"$zfix" enc -b 9 -clearfull < "$out/nonblock/rand9k.bin" > "$out/nonblock/block_rand_b9_clears.Z"
record "$out/nonblock/block_rand_b9_clears.Z" "nonblock/rand9k.bin"

# ---------------------------------------------------------------- 700 MB of zeros
if (( want_zeros )) || [[ ! -f "$out/zeros700m.Z" ]]; then
  { printf A; head -c 700000000 /dev/zero; } | zc -b16 > "$out/zeros700m.Z"
fi
{
  echo "zeros700m.Z: the byte 'A' then 700000000 zero bytes, compress -b16"
  echo "length $(compress -dc < "$out/zeros700m.Z" | wc -c)"
  echo "sha256 $(compress -dc < "$out/zeros700m.Z" | sha256sum | cut -d' ' -f1)"
} > "$out/zeros700m.txt"

echo "fixtures written to $out"
