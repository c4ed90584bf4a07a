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
  pc=$(find "$tmp/prefix" -name roroz.pc -print -quit)
  export PKG_CONFIG_PATH=${pc%/roroz.pc}
  pkg-config --cflags --libs roroz | grep -q -- '-lroroz_host'
  # The flags name the prefix given at install time, not the configured one.
  include=$(pkg-config --variable=includedir roroz)
  libdir=$(pkg-config --variable=libdir roroz)
  test -f "$include/roroz/roroz_host.h" || { echo "pkg-config includedir $include is not the install"; exit 1; }
  test -f "$libdir/libroroz_host.a" || { echo "pkg-config libdir $libdir is not the install"; exit 1; }
fi
# The integration guide's build line, with this build for build/, and the
# program run from elsewhere.
line=$(grep -m1 '^    cc examples/host_example.c' "$src/docs/host-integration.md")
line=${line//\$PWD\/build/$build}
line=${line//-L build/-L $build}
line=${line/-o host_example/-o $tmp/host_example}
(cd "$src" && eval "$line")
(cd / && "$tmp/host_example" "$build/lib/roroz_edo.so" "$src/examples/sample.tar.Z" 4 >/dev/null)
echo "install ok"
