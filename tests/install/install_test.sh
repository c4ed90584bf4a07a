#!/usr/bin/env bash
# Installs the build into a scratch prefix and builds host programs against
# it: the C++ consumer with find_package(roroz), and the C example of the
# integration guide the ways the guide shows, with its own lines.
set -eu
build=$1 src=$2
guide=$src/docs/host-integration.md
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
# The installed headers are exactly those of include/roroz: no public header
# is left elsewhere and nothing only the tests use goes out.
diff <(cd "$src/include/roroz" && ls) <(cd "$tmp/prefix/include/roroz" && ls) ||
  { echo "the installed headers differ from include/roroz"; exit 1; }
cmake -S "$src/tests/install/consumer" -B "$tmp/consumer" -DCMAKE_PREFIX_PATH="$tmp/prefix" >/dev/null
cmake --build "$tmp/consumer" >/dev/null
out=$("$tmp/consumer/consumer" "$src/examples/sample.tar.Z")
echo "$out"
echo "$out" | grep -q '^sample/README.txt 166$'

# The indented block of the guide that follows the first line starting with $1.
block() {
  awk -v head="$1" '
    !found && index($0, head) == 1 { found = 1; next }
    found && /^    / { sub(/^    /, ""); print; inblock = 1; next }
    found && inblock && !/^$/ { exit }' "$guide"
}
# The example's output on the sample: its records, then record 4's bytes.
check_example() {
  grep -q 'record 0: sample/README.txt (166 bytes)$' "$1" || { cat "$1"; echo "unexpected output of $2"; exit 1; }
}

examples=$tmp/prefix/share/doc/roroz/examples
test -f "$examples/host_example.c" && test -f "$examples/sample.tar.Z" || { echo "the example is not installed"; exit 1; }

if command -v pkg-config >/dev/null; then
  pc=$(find "$tmp/prefix" -name roroz.pc -print -quit)
  export PKG_CONFIG_PATH=${pc%/roroz.pc}
  pkg-config --cflags --libs roroz | grep -q -- '-lroroz_host'
  # The flags name the prefix given at install time, not the configured one.
  include=$(pkg-config --variable=includedir roroz)
  libdir=$(pkg-config --variable=libdir roroz)
  test -f "$include/roroz/roroz_host.h" || { echo "pkg-config includedir $include is not the install"; exit 1; }
  test -f "$libdir/libroroz_host.a" || { echo "pkg-config libdir $libdir is not the install"; exit 1; }
  test -f "$(pkg-config --variable=moduledir roroz)/roroz_edo.so" || { echo "pkg-config moduledir has no module"; exit 1; }
  # The guide's pkg-config build, run from elsewhere.
  lines=$(block "With pkg-config")
  test -n "$lines" || { echo "no pkg-config block in the guide"; exit 1; }
  mkdir "$tmp/pc" && (cd "$tmp/pc" && eval "$lines") > "$tmp/pc.out"
  check_example "$tmp/pc.out" "the pkg-config build"
fi

# The guide's CMake project, beside copies of the installed example and sample.
mkdir "$tmp/cm"
block "With CMake" > "$tmp/cm/CMakeLists.txt"
grep -q 'find_package(roroz' "$tmp/cm/CMakeLists.txt" || { echo "no CMake block in the guide"; exit 1; }
cp "$examples/host_example.c" "$examples/sample.tar.Z" "$tmp/cm/"
cmake -S "$tmp/cm" -B "$tmp/cm/build" -DCMAKE_PREFIX_PATH="$tmp/prefix" >/dev/null
cmake --build "$tmp/cm/build" >/dev/null
ctest --test-dir "$tmp/cm/build" --verbose > "$tmp/cm.out"
check_example "$tmp/cm.out" "the find_package build"

# The guide's source-tree build line, with this build for build/, and the
# program run from elsewhere.
line=$(grep -m1 '^    cc examples/host_example.c' "$guide")
line=${line//\$PWD\/build/$build}
line=${line//-L build/-L $build}
echo "$line" | grep -q -- '-o build/host_example$' || { echo "the source-tree build line does not write into build/"; exit 1; }
line=${line/-o build\/host_example/-o $tmp/host_example}
(cd "$src" && eval "$line")
(cd / && "$tmp/host_example" "$build/lib/roroz_edo.so" "$src/examples/sample.tar.Z" 4 > "$tmp/src.out")
check_example "$tmp/src.out" "the source-tree build"
echo "install ok"
