#!/usr/bin/env bash
# Builds with warnings as errors and runs every test; then builds the Debian package and checks
# it (tools/check-package.sh); then the threaded tests under ThreadSanitizer; then every test
# again under AddressSanitizer + UndefinedBehaviorSanitizer.
# Exits non-zero on any failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/test-env.sh"
jobs=$(nproc)

configure() { # dir, extra cmake args...
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJX_WERROR=ON "$@" >/dev/null
}

run_ctest() { # dir, extra ctest args...
  local dir=$1; shift
  (jx_private_env && trap 'rm -rf "$JX_PRIVATE_BASE"' EXIT &&
   ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600 "$@")
}

echo "== build"
configure "$root/build"
cmake --build "$root/build" -j "$jobs"
echo "== tests"
run_ctest "$root/build"

echo "== package"
"$root/tools/check-package.sh" "$root/build"

echo "== ThreadSanitizer build (threaded tests)"
configure "$root/build-tsan" -DJX_SANITIZE=thread -DJX_BUILD_BENCH=OFF -DJX_BUILD_GUI=OFF
cmake --build "$root/build-tsan" -j "$jobs" --target thread_tests
if ctest --test-dir "$root/build-tsan" -N -L threads | grep -q 'Total Tests: [1-9]'; then
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" run_ctest "$root/build-tsan" -L threads
fi

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
configure "$root/build-asan" -DJX_SANITIZE=address -DJX_BUILD_BENCH=OFF
cmake --build "$root/build-asan" -j "$jobs"
ASAN_OPTIONS="detect_leaks=1" LSAN_OPTIONS="suppressions=$root/tools/lsan.supp" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" run_ctest "$root/build-asan"
