#!/usr/bin/env bash
# Everything CI runs: the unit and command-line tests in a release build, the
# same tests under AddressSanitizer and UndefinedBehaviorSanitizer, and short
# fuzzing runs from the committed seed corpora.
#   FUZZ_SECONDS  seconds per fuzz target (default 30; 0 skips fuzzing)
#   JOBS          parallel build and test jobs (default: number of CPUs)
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}
FUZZ_SECONDS=${FUZZ_SECONDS:-30}

step() { printf '\n== %s\n' "$*"; }

step "release build and tests"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DKWZ_TESTS=ON >/dev/null
cmake --build build -j "$JOBS"
ctest --test-dir build -j "$JOBS" --output-on-failure

step "sanitizer build and tests"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKWZ_SANITIZE=ON -DKWZ_TESTS=ON >/dev/null
cmake --build build-asan -j "$JOBS"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan -j "$JOBS" --output-on-failure

if [ "$FUZZ_SECONDS" -gt 0 ]; then
  step "fuzz targets, $FUZZ_SECONDS s each"
  cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKWZ_FUZZ=ON -DKWZ_TESTS=OFF >/dev/null
  targets="container fast_decode fast_round_trip ras_raw readers round_trip settings slow_decode slow_round_trip tga_gif"
  # shellcheck disable=SC2046
  cmake --build build-fuzz -j "$JOBS" --target $(printf '%s_fuzz ' $targets)
  for target in $targets; do
    # Work on a copy so that the committed seeds stay as they are.
    work=$(mktemp -d)
    cp fuzz/corpus/"$target"/* "$work"/
    echo "-- ${target}_fuzz"
    ./build-fuzz/fuzz/"${target}_fuzz" -max_total_time="$FUZZ_SECONDS" -max_len=65536 \
      -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
      -artifact_prefix="build-fuzz/${target}-" "$work" 2>&1 | tail -n 12
    status=${PIPESTATUS[0]}
    rm -rf "$work"
    if [ "$status" -ne 0 ]; then
      echo "fuzz target ${target}_fuzz failed; the input is in build-fuzz/${target}-*"
      exit 1
    fi
  done
fi

step "all checks passed"
