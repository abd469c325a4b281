#!/usr/bin/env bash
# Everything CI runs: the unit and command-line tests in a release build, an
# install into a scratch prefix and the Debian package, the long damage sweeps,
# the same tests under AddressSanitizer and UndefinedBehaviorSanitizer, the
# command-line tests under ThreadSanitizer, and short fuzzing runs from the
# committed seed corpora. Missing Debian packages are installed first.
#   FUZZ_SECONDS  seconds per fuzz target (default 30; 0 skips fuzzing)
#   JOBS          parallel build and test jobs (default: number of CPUs)
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}
FUZZ_SECONDS=${FUZZ_SECONDS:-30}
bash scripts/install-deps.sh

step() { printf '\n== %s (at %d s)\n' "$*" "$SECONDS"; }

step "release build and tests, with the long damage sweeps (every cut and flip)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DKWZ_TESTS=ON >/dev/null
cmake --build build -j "$JOBS"
# One ctest run for the suite (the Python module's tests too) and the sweeps
# labelled long: the long ones fill the cores while the last tests end.
ctest --test-dir build -j "$JOBS" --output-on-failure

step "Python module installed: the package and its numcodecs entry point"
# The module is built by default when pybind11 and Python's headers are
# there; in CI it must be.
if [ ! -d build/site/kwz ]; then
  echo "the Python module was not built (pybind11-dev, python3-dev missing?)"; exit 1
fi
# Installed under a prefix, the package and its numcodecs entry point are
# found by Debian's Python from that prefix's folder.
prefix=$(mktemp -d)
cmake --install build --prefix "$prefix" >/dev/null
site=$(find "$prefix" -type d -name dist-packages | head -n 1)
PYTHONPATH="$site" /usr/bin/python3 -c \
  "import numcodecs, kwz; assert type(numcodecs.get_codec({'id': 'kwz'})).__name__ == 'Kwz'"
echo "-- installed package imports and registers its codec from $site"
rm -rf "$prefix"

step "install into a scratch prefix and the Debian package"
# Both must give a kwz that runs and a man page that man reads.
scratch=$(mktemp -d)
cmake --install build --prefix "$scratch/prefix" >/dev/null
(cd build && cpack >/dev/null)
dpkg-deb -x build/kwz_*.deb "$scratch/deb"
for root in "$scratch/prefix" "$scratch/deb/usr"; do
  "$root/bin/kwz" --version
  MANPATH="$root/share/man" man -w kwz
  MANWIDTH=80 MANPATH="$root/share/man" man -P cat kwz >"$scratch/page"
  grep -q "^NAME" "$scratch/page"
  test -f "$root/share/bash-completion/completions/kwz"
done
dpkg-deb -f build/kwz_*.deb Depends
rm -rf "$scratch"

step "cross-build agreement of the slow coder (Debug -O0 g++, release clang++)"
# The gradient model computes in single precision: every build must write
# the same bytes and decode the others' files exactly.
cmake -S . -B build-debug -DCMAKE_BUILD_TYPE=Debug -DKWZ_TESTS=OFF >/dev/null
cmake --build build-debug -j "$JOBS" --target kwz
cmake -S . -B build-clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Release -DKWZ_TESTS=OFF >/dev/null
cmake --build build-clang -j "$JOBS" --target kwz
cross_check() {  # cross_check <image> <switches...>
  local image=$1; shift
  local work name stem
  work=$(mktemp -d)
  name=$(basename "$image")
  stem=${name%.*}
  for b in build build-debug build-clang; do
    mkdir "$work/$b"
    cp "$b/kwz" "$image" "$work/$b/"
    (cd "$work/$b" && ./kwz "$@" "$name" >/dev/null && mv "$stem.kwz" own.kwz)
  done
  for b in build-debug build-clang; do
    if ! cmp -s "$work/build/own.kwz" "$work/$b/own.kwz"; then
      echo "$b encodes $name $* differently from build"; exit 1
    fi
    # Each build decodes the other's file.
    for pair in "build:$b" "$b:build"; do
      local from=${pair%%:*} to=${pair##*:}
      mkdir -p "$work/dec-$from-$to"
      cp "$work/$from/own.kwz" "$work/dec-$from-$to/$stem.kwz"
      cp "$to/kwz" "$work/dec-$from-$to/"
      (cd "$work/dec-$from-$to" && ./kwz -pnm "$stem.kwz" >/dev/null)
    done
  done
  (cd "$work/build" && ./kwz -pnm own.kwz >/dev/null)
  for d in "$work"/dec-*; do
    if ! cmp -s "$work/build/own.pnm" "$d/$stem.pnm"; then
      echo "$(basename "$d") restores $name differently"; exit 1
    fi
  done
  rm -rf "$work"
  echo "-- $name $*: identical files and restorations"
}
if [ -d ../shared/corpus/photo ]; then
  # Each check runs one program at a time: the four run side by side.
  cross_check ../shared/corpus/photo/camera.pgm -S &
  cross_check ../shared/corpus/photo/chelsea.ppm -S &
  cross_check ../shared/corpus/photo/page.pgm -S -E2 &
  cross_check ../shared/corpus/photo/coffee.ppm -S -E1 &
  for _ in 1 2 3 4; do wait -n; done
else
  echo "shared corpus not present: skipped"
fi

step "sanitizer build and tests"
# The sanitizer and fuzzing trees carry line tables only (-g1): enough for
# the reports' file and line, at a fraction of full debug information's
# compile time.
lines_only=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
            "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")
cmake -S . -B build-asan "${lines_only[@]}" -DKWZ_SANITIZE=ON -DKWZ_TESTS=ON >/dev/null
cmake --build build-asan -j "$JOBS"
# The thread sanitizer's and the fuzzers' trees build meanwhile, filling the
# cores the last long tests leave idle; their logs follow in their steps.
later=$(mktemp -d)
cmake -S . -B build-tsan "${lines_only[@]}" -DKWZ_TSAN=ON -DKWZ_TESTS=ON >/dev/null
(cmake --build build-tsan -j "$JOBS" >"$later/tsan.log" 2>&1; echo $? >"$later/tsan.status") &
tsan_build=$!
fuzz_targets="c_api container fast_decode fast_round_trip png ras_raw readers round_trip settings slow_decode slow_round_trip tga_gif"
if [ "$FUZZ_SECONDS" -gt 0 ]; then
  cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ "${lines_only[@]}" \
    -DKWZ_FUZZ=ON -DKWZ_TESTS=OFF >/dev/null
  # shellcheck disable=SC2046
  (cmake --build build-fuzz -j "$JOBS" --target $(printf '%s_fuzz ' $fuzz_targets) \
    >"$later/fuzz.log" 2>&1; echo $? >"$later/fuzz.status") &
  fuzz_build=$!
fi
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan -j "$JOBS" --output-on-failure -LE long \
  -E '^(IncludeLayers|InstallDepsScript)'  # scripts only: nothing of ours to sanitize

step "thread sanitizer build and command-line tests"
# The program runs files and the work inside one image on several threads
# (this tree builds only the tests below: see tests/CMakeLists.txt).
# The runs of kwz in the batch, concurrent-append and round-trip tests, the
# digests at -J8, and the in-image, pool and library thread tests are checked
# for data races (a report makes the run exit with status 66, which fails its
# test). The readers', messages' and damage tests run the same threaded coding
# on other inputs and add nothing here.
wait "$tsan_build" || true
tail -n 3 "$later/tsan.log"
[ "$(cat "$later/tsan.status")" -eq 0 ] || { cat "$later/tsan.log"; exit 1; }
TSAN_OPTIONS=halt_on_error=1:exitcode=66 \
  ctest --test-dir build-tsan -j "$JOBS" --output-on-failure \
  -R '^(CliBatch|CliHardeningTest|CliRoundTripTest|Parts/CliRoundTripParts|Settings/OutputDigest|InImageJobs|ThreadPool|Batch|LibraryEncode)' \
  -LE long

if [ "$FUZZ_SECONDS" -gt 0 ]; then
  step "fuzz targets, $FUZZ_SECONDS s each"
  targets=$fuzz_targets
  wait "$fuzz_build" || true
  tail -n 3 "$later/fuzz.log"
  [ "$(cat "$later/fuzz.status")" -eq 0 ] || { cat "$later/fuzz.log"; exit 1; }
  # The targets all run side by side (one wave even when there are more
  # targets than cores); each one's report is printed in the list's order.
  logs=$(mktemp -d)
  fuzz_one() {  # fuzz_one <target>: status in $logs/<target>.status
    local target=$1 work
    # Work on a copy so that the committed seeds stay as they are.
    work=$(mktemp -d)
    cp fuzz/corpus/"$target"/* "$work"/
    # The archives that must be refused seed the container and C API targets too.
    if [ "$target" = container ] || [ "$target" = c_api ]; then cp tests/data/bad/*.kwz "$work"/; fi
    set +e
    ./build-fuzz/fuzz/"${target}_fuzz" -max_total_time="$FUZZ_SECONDS" -max_len=65536 \
      -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
      -artifact_prefix="build-fuzz/${target}-" "$work" >"$logs/$target.log" 2>&1
    echo $? >"$logs/$target.status"
    rm -rf "$work"
  }
  for target in $targets; do fuzz_one "$target" & done
  wait
  failed=0
  for target in $targets; do
    echo "-- ${target}_fuzz"
    tail -n 12 "$logs/$target.log"
    if [ "$(cat "$logs/$target.status")" -ne 0 ]; then
      echo "fuzz target ${target}_fuzz failed; the input is in build-fuzz/${target}-*"
      failed=1
    fi
  done
  rm -rf "$logs"
  [ "$failed" -eq 0 ] || exit 1
fi

step "all checks passed in $SECONDS s"
