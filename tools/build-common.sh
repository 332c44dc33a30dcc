# shellcheck shell=bash
# shellcheck disable=SC2154  # root and name are set by the script that sources this file
# Sourced by run-build.sh, run-korvane.sh and run-updater.sh: builds only the programs a script
# needs, in build/, saying what it does, so that a window opens as soon as its own program is
# ready rather than after the tests and benchmarks.

# build_programs WHAT TARGET...: configures build/ when it is not yet, then builds the targets.
build_programs() {
  local what=$1 build=$root/build log tool
  shift
  for tool in cmake ninja; do
    if ! command -v "$tool" >/dev/null; then
      echo "$name: $tool is not installed; tools/install-deps.sh installs what the build needs" >&2
      exit 1
    fi
  done
  # A configured build folder is kept as its owner set it up; the build re-runs CMake itself
  # when the project's lists change.
  if [ ! -f "$build/CMakeCache.txt" ]; then
    echo "$name: configuring a build in $build (once) ..."
    log=$(mktemp "${TMPDIR:-/tmp}/$name-configure.XXXXXX")
    if ! cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$log" 2>&1; then
      cat "$log" >&2
      rm -f "$log"
      echo "$name: the build could not be configured (CMake's messages are above);" \
        "tools/install-deps.sh installs the packages it needs" >&2
      exit 1
    fi
    rm -f "$log"
  fi
  echo "$name: building $what in $build ($*); the first build takes a few minutes ..."
  if ! cmake --build "$build" -j "$(nproc)" --target "$@"; then
    echo "$name: the build failed (the compiler's messages are above)" >&2
    exit 1
  fi
  echo "$name: $what are up to date."
}
