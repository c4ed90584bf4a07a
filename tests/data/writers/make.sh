#!/usr/bin/env bash
# Rebuilds the archives of tests/archive/real_archives_test.cpp: one small tree
# written by each tar writer, and GNU long names around block and field
# boundaries in the gnu and oldgnu formats, each kept as `compress -b 16` of the
# tar (the tree's random file makes the plain tars three times larger). The tree
# here and the one the test holds in memory are the same files; change them
# together.
#   bash tests/data/writers/make.sh
set -euo pipefail
export LC_ALL=C TZ=UTC
umask 022

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
for t in tar bsdtar pax compress python3; do
  command -v "$t" >/dev/null || { echo "writers/make.sh: $t is required" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# ---------------------------------------------------------------- the tree
python3 - "$work/src" <<'PY'
import os, sys
root = sys.argv[1]
def add(path, data):
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb") as f:
        f.write(data)
text = b"".join(b"line %d of the text file\n" % i for i in range(700))
x, rnd = 12345, bytearray()
for _ in range(20000):
    x = (x * 1103515245 + 12345) & 0xFFFFFFFF
    rnd.append(x >> 24)
add("a.txt", text)
add("empty", b"")
add("sub/b.bin", bytes(rnd))
add("sub/deep/511", b"x" * 511)
add("sub/deep/512", b"y" * 512)
add("sub/deep/8193", bytes(rnd[:8193]))
add("caf\u00e9.txt", b"utf-8 name")
os.makedirs(os.path.join(root, "sub/dir-only"))
os.symlink("a.txt", os.path.join(root, "link"))
PY
mtime=1589710831  # 2020-05-17 10:20:31 UTC
(cd "$work/src" && find . -exec touch -h -d @$mtime {} +)

write() {  # NAME COMMAND...: run in the tree, the archive on stdout
  local name=$1; shift
  (cd "$work/src" && "$@") | compress -c -b 16 > "$here/$name.tar.Z"
}
files=$(cd "$work/src" && find . -mindepth 1 | sort)
GNU=(tar --sort=name --owner=alice:1000 --group=staff:100)
BSD=(bsdtar --uname alice --gname staff --uid 1000 --gid 100)
write gnu-v7     tar --sort=name --format=v7 --owner=1000 --group=100 -cf - .
write gnu-oldgnu "${GNU[@]}" --format=oldgnu -cf - .
write gnu-gnu    "${GNU[@]}" --format=gnu -cf - .
write gnu-ustar  "${GNU[@]}" --format=ustar -cf - .
write gnu-posix  "${GNU[@]}" --format=posix --pax-option=delete=atime,delete=ctime \
                 --pax-option='exthdr.name=%d/PaxHeaders/%f' -cf - .
# bsdtar and pax take the names in the order given (-n: no recursion).
write bsdtar       sh -c "$(printf '%q ' "${BSD[@]}") -n -cf - $(echo $files)"
write bsdtar-ustar sh -c "$(printf '%q ' "${BSD[@]}") --format ustar -n -cf - $(echo $files)"
write pax          sh -c "pax -w -x ustar -d $(echo $files)"

# ---------------------------------------------------------------- long names
mkdir "$work/long"
names=()
for len in 99 100 101 255 256 511 512 600 768 1024; do
  # Directories of 50 bytes keep every component legal.
  path=""
  while (( ${#path} + 51 < len )); do
    c=$(printf "\\$(printf %o $(( 97 + ${#path} / 50 % 26 )))")
    path+=$(printf "%0.s$c" $(seq 49))/
  done
  path+=$(printf '%0.sz' $(seq $(( len - ${#path} ))))
  mkdir -p "$(dirname "$work/long/$path")"
  printf '%s' "$len" > "$work/long/$path"
  names+=("$path")
done
names+=(after-the-long-ones)
printf last > "$work/long/after-the-long-ones"
(cd "$work/long" && find . -exec touch -h -d @$mtime {} +)
for format in gnu oldgnu; do
  (cd "$work/long" && tar --format=$format --owner=alice:1000 --group=staff:100 -cf - "${names[@]}") \
    | compress -c -b 16 > "$here/long-$format.tar.Z"
done
echo "writers: archives written to $here"
