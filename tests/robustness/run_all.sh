#!/usr/bin/env bash
# The longer robustness campaign, in one command:
#
#   tests/robustness/run_all.sh [minutes-per-fuzz-target]   (default 10)
#
# 1. the fuzz targets (clang, libFuzzer + ASan + UBSan, build-fuzz), each for
#    the given minutes, from the committed seeds into a scratch corpus;
# 2. the whole test suite under ASan + UBSan (build-asan); LeakSanitizer is
#    part of it and fails the run on any leak;
# 3. the robustness tests under valgrind (build-valgrind, a plain build);
# 4. the 16-thread test under ThreadSanitizer (build-tsan, clang).
#
# Fuzz findings land in $ROROZ_FUZZ_OUT/artifacts (default /tmp/roroz-fuzz).
# The script ends nonzero when any step found something.
set -uo pipefail
cd "$(dirname "$0")/../.."
minutes=${1:-10}
jobs=$(nproc 2>/dev/null || echo 2)
out=${ROROZ_FUZZ_OUT:-/tmp/roroz-fuzz}
mkdir -p "$out/artifacts"
status=0
step() { echo; echo "== $*"; }
fail() { echo "FAILED: $*"; status=1; }

step "fuzz build (build-fuzz)"
cmake -S . -B build-fuzz -DROROZ_FUZZ=ON -DROROZ_TESTS=OFF -DROROZ_HOST=OFF -DROROZ_BENCH=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null &&
  cmake --build build-fuzz -j"$jobs" >/dev/null || fail "fuzz build"

step "fuzz: $minutes minute(s) per target, in parallel"
pids=()
for t in archive_tar archive_compress lzw tar_header; do
  mkdir -p "$out/$t"
  build-fuzz/fuzz/fuzz_$t -max_total_time=$((minutes * 60)) -max_len=16384 -timeout=25 -rss_limit_mb=3000 \
    -print_final_stats=1 -artifact_prefix="$out/artifacts/$t-" "$out/$t" fuzz/corpus/$t \
    >"$out/$t.log" 2>&1 &
  pids+=($!)
done
for i in "${!pids[@]}"; do wait "${pids[$i]}" || true; done
for t in archive_tar archive_compress lzw tar_header; do
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$out/$t.log" | grep -o '[0-9]*$')
  cov=$(grep -o 'cov: [0-9]*' "$out/$t.log" | tail -n 1)
  echo "$t: ${runs:-?} executions, $cov"
done
if ls "$out/artifacts"/* >/dev/null 2>&1; then
  fail "fuzz findings:"; ls "$out/artifacts"
fi

step "ASan + UBSan + LeakSanitizer: the whole suite (build-asan)"
cmake -S . -B build-asan -DROROZ_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null &&
  cmake --build build-asan -j"$jobs" >/dev/null &&
  ctest --test-dir build-asan --output-on-failure -j"$jobs" || fail "sanitizer suite"

step "valgrind: the robustness tests and the tool (build-valgrind)"
if command -v valgrind >/dev/null; then
  vg() { valgrind -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect \
           --suppressions=tests/robustness/valgrind.supp "$@"; }
  vgout=$(mktemp -d)
  cmake -S . -B build-valgrind -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null &&
    cmake --build build-valgrind -j"$jobs" --target robustness_tests roroz_edo roroz >/dev/null &&
    vg build-valgrind/bin/robustness_tests --gtest_filter='-LongStrings.*:*EveryAllocation*:*AtEvery*:*FromEvery*' &&
    vg build-valgrind/bin/roroz list --json examples/sample.tar.Z >/dev/null &&
    vg build-valgrind/bin/roroz cat examples/sample.tar.Z 2 >/dev/null &&
    vg build-valgrind/bin/roroz -q extract examples/sample.tar.Z -C "$vgout" ||
    fail "valgrind"
  rm -rf "$vgout"
else
  echo "valgrind not installed: skipped"
fi

step "ThreadSanitizer: many instances at once (build-tsan)"
cmake -S . -B build-tsan -DROROZ_TSAN=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null &&
  cmake --build build-tsan -j"$jobs" --target robustness_tests roroz_edo >/dev/null &&
  TSAN_OPTIONS=halt_on_error=1:exitcode=66 build-tsan/bin/robustness_tests --gtest_filter='ManyInstances.*' ||
  fail "thread sanitizer"

echo
[ $status -eq 0 ] && echo "robustness campaign: all held" || echo "robustness campaign: see FAILED above"
exit $status
