#!/usr/bin/env bash
# Builds the console and runs it the console, Korvane, with an amplifier to talk to:
# - a real amplifier attached over USB, when there is one;
# - else the virtual amplifiers that a jx740-sim server already serves on your device bus;
# - else a virtual KT260 started for this run on a private bus, which is stopped and removed
#   when the console closes or this script is interrupted.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
name=run-korvane
# shellcheck source=tools/build-common.sh
. "$root/tools/build-common.sh"
# The console, its bridge library (a link dependency) and the virtual amplifiers; no tests.
build_programs "the console and the virtual amplifiers" Korvane jx740-sim

korvane=$root/build/korvane/app/Korvane
sim=$root/build/simulator/cli/jx740-sim
if [ ! -x "$korvane" ]; then
  echo "$name: the build made no console to run ($korvane is missing)" >&2
  exit 1
fi
# shellcheck source=tools/run-common.sh
. "$root/tools/run-common.sh"

if usb=$(attached_amplifier 88ab ea61); then
  echo "Korvane: using the amplifier attached over USB ($usb)."
  exec "$korvane"
fi
# The console talks to amplifiers that run their application.
if user_bus_served application; then
  echo "Korvane: using the virtual amplifiers already served on your device bus, $(user_bus)."
  exec "$korvane"
fi

make_private_bus korvane-run
# shellcheck disable=SC2119  # the server takes no arguments here
start_server
wait_for_socket "$bus/amp1.sock" "the virtual amplifier did not start"

echo "Korvane: no amplifier attached; using a virtual KT260 started for this run on $bus."
printf 'To plug in a second one, from another terminal: JX740_BUS_DIR=%q %q plug amp2 --model RV120\n' \
  "$bus" "$sim"
run_program "$korvane"
