#!/bin/sh
# Makes examples/sample.tar.Z: a few text files in a ustar archive made by
# GNU tar, compressed by compress. The result is committed; run this only to
# remake it (needs GNU tar and ncompress).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/sample/docs" "$work/sample/data"
cat > "$work/sample/README.txt" <<'TEXT'
This is the roroz sample archive: a tar archive inside a compress (.Z) file.

  roroz list examples/sample.tar.Z
  roroz extract examples/sample.tar.Z -C /tmp/sample
TEXT
cat > "$work/sample/docs/guide.txt" <<'TEXT'
roroz lists, prints and extracts the regular files of tar archives and
compress files. Names are shown as the archive stores them.
TEXT
notes=$(printf 'notes-\303\251t\303\251.txt')
printf 'Caf\303\251 \342\202\254 na\303\257ve: names and text in UTF-8.\n' > "$work/sample/docs/$notes"
i=1
while [ $i -le 3000 ]; do echo "line $i of a file longer than one 8192-byte chunk"; i=$((i + 1)); done \
    > "$work/sample/data/lines.txt"
: > "$work/sample/data/empty.txt"

(cd "$work" && tar --format=ustar --sort=name --owner=alice:1000 --group=staff:50 \
    --mtime='2024-05-01 12:34:56 UTC' --mode='u=rwX,go=rX' -cf sample.tar sample)
compress -c "$work/sample.tar" > "$here/sample.tar.Z"
echo "wrote $here/sample.tar.Z"
