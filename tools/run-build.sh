#!/usr/bin/env bash
# Builds every program in build/ without the tests and benchmarks: Korvane, JX740_Updater,
# jx740-ctl, jx740-update, jx740-sim, the bridge library and the manual pages. It says where
# each program is once it is built.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
name=run-build
# shellcheck source=tools/build-common.sh
. "$root/tools/build-common.sh"
build_programs "the programs" programs

b=$root/build
cat <<EOT
run-build: they are in $b:
  $b/korvane/app/Korvane
  $b/updater/app/JX740_Updater
  $b/ctl/jx740-ctl
  $b/updater/cli/jx740-update
  $b/simulator/cli/jx740-sim
Read a manual page from the build: man -l $b/man/jx740-ctl.1.gz (also Korvane,
JX740_Updater, jx740-update and jx740-sim). To run the command-line tools by name, with bash
completing their commands and link names, in this shell:
  PATH=$b/ctl:$b/updater/cli:$b/simulator/cli:\$PATH
  . $root/resources/completion/jx740-ctl; . $root/resources/completion/jx740-update
EOT
