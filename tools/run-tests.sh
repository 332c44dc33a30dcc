#!/usr/bin/env bash
# Builds with warnings as errors and runs every test; then builds the Debian package and checks
# it (tools/check-package.sh); then the threaded tests under ThreadSanitizer; then every test
# again under AddressSanitizer + UndefinedBehaviorSanitizer.
# Exits non-zero on any failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/test-env.sh"
jobs=$(nproc)
# Most tests spend their time waiting for a virtual amplifier's own timings (erase and write
# times, late replies, timeouts), not computing: three at a time per processor keeps the
# processors busy (one at a time each used about a third of them).
test_jobs=$((jobs * 3))

# Faster builds where the machine allows: ccache keeps compiled objects between runs (its cache
# stays on the machine; a first run fills it), lld links in a fraction of the default linker's time.
speed=()
if command -v ccache >/dev/null; then
  speed+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
if command -v ld.lld >/dev/null; then
  speed+=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld
          -DCMAKE_MODULE_LINKER_FLAGS=-fuse-ld=lld)
fi
# Unity builds: the sources of each target are compiled in batches, one compiler run per batch,
# so the Qt, GoogleTest and standard headers are parsed once per batch instead of once per file.
# File-local names (anonymous namespaces, statics) must therefore differ between the files of a
# target. Builds for development stay one file at a time, which rebuilds less after an edit.
speed+=(-DCMAKE_UNITY_BUILD=ON)
# Line tables only (-g1): reports and backtraces still name files and lines, and sources compile
# and link in a good deal less time (the package is stripped all the same). The sanitizer builds
# are also optimised less, which halves their compile time.
plain=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
       -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")
sanitized=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"
           -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG")

configure() { # dir, extra cmake args...
  local dir=$1; shift
  # The tests and benchmarks are asked for, whatever a build folder kept from an earlier
  # configuration (a folder set up for the programs alone has them off).
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJX_WERROR=ON \
    -DJX_BUILD_TESTS=ON -DJX_BUILD_BENCH=ON "${speed[@]}" "$@" >/dev/null
}

# Each stage says how long it took, in wall time and in processor time (this shell's children,
# user and system): the processor time shows the work even when the machine is busy.
stage_start=0
stage_cpu=0
times_file=$(mktemp)
child_cpu() { # sets cpu_now: centiseconds of user + system time of finished children
  times >"$times_file" # in this shell: a command substitution would report its own children
  cpu_now=$(awk 'END { split($0, a, /[ ms]+/); print int((a[1]*60 + a[2] + a[3]*60 + a[4]) * 100) }' \
    "$times_file")
}
stage() { # name
  stage_end
  echo "== $1"
  stage_name=$1
  stage_start=$SECONDS
  child_cpu
  stage_cpu=$cpu_now
}
stage_end() {
  [ -n "${stage_name:-}" ] || return 0
  child_cpu
  local cpu=$((cpu_now - stage_cpu))
  printf '== %s: %d s wall, %d.%02d s processor\n' "$stage_name" $((SECONDS - stage_start)) \
    $((cpu / 100)) $((cpu % 100)) | tee -a "$root/build-stage-times.txt"
  stage_name=
}
: >"$root/build-stage-times.txt"
trap 'stage_end; rm -f "$times_file"' EXIT

run_ctest() { # dir, extra ctest args...
  local dir=$1; shift
  (jx_private_env && trap 'rm -rf "$JX_PRIVATE_BASE"' EXIT &&
   ctest --test-dir "$dir" --output-on-failure -j "$test_jobs" --timeout 600 "$@")
}

stage build
configure "$root/build" "${plain[@]}"
cmake --build "$root/build" -j "$jobs"
stage tests
run_ctest "$root/build"

stage package
"$root/tools/check-package.sh" "$root/build"

stage "ThreadSanitizer build (threaded tests)"
configure "$root/build-tsan" -DJX_SANITIZE=thread -DJX_BUILD_BENCH=OFF -DJX_BUILD_GUI=OFF \
  "${sanitized[@]}"
cmake --build "$root/build-tsan" -j "$jobs" --target thread_tests
stage "ThreadSanitizer tests"
if ctest --test-dir "$root/build-tsan" -N -L threads | grep -q 'Total Tests: [1-9]'; then
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tools/tsan.supp" \
    run_ctest "$root/build-tsan" -L threads
fi

stage "AddressSanitizer + UndefinedBehaviorSanitizer build"
configure "$root/build-asan" -DJX_SANITIZE=address -DJX_BUILD_BENCH=OFF "${sanitized[@]}"
cmake --build "$root/build-asan" -j "$jobs"
stage "AddressSanitizer + UndefinedBehaviorSanitizer tests"
ASAN_OPTIONS="detect_leaks=1" LSAN_OPTIONS="suppressions=$root/tools/lsan.supp" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" run_ctest "$root/build-asan"
stage_end
echo "== all stages:"
cat "$root/build-stage-times.txt"
