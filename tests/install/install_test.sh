#!/usr/bin/env bash
# Installs the build into a scratch prefix and builds a host project against it
# with find_package(roroz) and with pkg-config.
set -eu
build=$1 src=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
cmake -S "$src/tests/install/consumer" -B "$tmp/consumer" -DCMAKE_PREFIX_PATH="$tmp/prefix" >/dev/null
cmake --build "$tmp/consumer" >/dev/null
out=$("$tmp/consumer/consumer" "$src/examples/sample.tar.Z")
echo "$out"
echo "$out" | grep -q '^sample/README.txt 166$'
if command -v pkg-config >/dev/null; then
  PKG_CONFIG_PATH="$tmp/prefix/lib/pkgconfig" pkg-config --cflags --libs roroz | grep -q -- '-lroroz_host'
fi
echo "install ok"
