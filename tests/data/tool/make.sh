#!/usr/bin/env bash
# Rebuilds slow.tar.Z for the tool tests: a small file, then three of 64 MiB
# ("y" lines) that take the module a while to decode, as GNU tar and compress
# write them. The same bytes every time.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
echo first > first.txt
(yes || true) | head -c 67108864 > big.bin
cp big.bin big2.bin
cp big.bin big3.bin
touch -d '2021-03-04 05:06:07 UTC' first.txt big.bin big2.bin big3.bin
tar --format=ustar --owner=rz:1000 --group=rzg:1000 --mtime='2021-03-04 05:06:07 UTC' \
    -cf - first.txt big.bin big2.bin big3.bin | compress -b16 > "$here/slow.tar.Z"
