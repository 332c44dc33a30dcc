#!/usr/bin/env bash
# Builds the updater and runs the firmware updater, JX740_Updater, with an amplifier to update:
# - a real amplifier attached over USB, when there is one;
# - else the virtual amplifiers that a jx740-sim server already serves on your device bus;
# - else a virtual KT260 with older firmware than the built-in image, started for this run on
#   a private bus, which is stopped and removed when the updater closes or this script is
#   interrupted.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
name=run-updater
# shellcheck source=tools/build-common.sh
. "$root/tools/build-common.sh"
# The updater (it carries its bridge library and firmware image) and the virtual amplifiers.
build_programs "the updater and the virtual amplifiers" JX740_Updater jx740-sim

updater=$root/build/updater/app/JX740_Updater
sim=$root/build/simulator/cli/jx740-sim
# Older than the built-in image (2025.02.20.1138), so that the updater offers the update.
old_version=2024.06.11.0900
if [ ! -x "$updater" ]; then
  echo "$name: the build made no updater to run ($updater is missing)" >&2
  exit 1
fi
# shellcheck source=tools/run-common.sh
. "$root/tools/run-common.sh"

if usb=$(attached_amplifier ea61); then
  echo "JX740_Updater: using the amplifier attached over USB ($usb)."
  exec "$updater"
fi
# The updater talks to the application and to the bootloader.
if user_bus_served application bootloader; then
  echo "JX740_Updater: using the virtual amplifiers already served on your device bus, $(user_bus)."
  exec "$updater"
fi

make_private_bus updater-run
start_server --no-default
wait_for_socket "$bus/jx740-sim.control" "the device-bus server did not start"
if ! "$sim" plug amp1 --version "$old_version" >>"$base/jx740-sim.log" 2>&1; then
  echo "$name: the virtual amplifier could not be plugged in:" >&2
  cat "$base/jx740-sim.log" >&2
  exit 1
fi
wait_for_socket "$bus/amp1.sock" "the virtual amplifier did not start"

echo "JX740_Updater: no amplifier attached; using a virtual KT260 with firmware $old_version," \
  "started for this run on $bus."
echo "From another terminal:"
printf '  unplug it:            JX740_BUS_DIR=%q %q unplug amp1\n' "$bus" "$sim"
printf '  plug it in again:     JX740_BUS_DIR=%q %q plug amp1\n' "$bus" "$sim"
printf '  plug in another one:  JX740_BUS_DIR=%q %q plug amp2 --model RV120 --version %q\n' \
  "$bus" "$sim" "$old_version"
run_program "$updater"
