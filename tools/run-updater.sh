#!/usr/bin/env bash
# Builds the project and runs the firmware updater, JX740_Updater, with an amplifier to update:
# - a real amplifier attached over USB, when there is one;
# - else the virtual amplifiers that a jx740-sim server already serves on your device bus;
# - else a virtual KT260 with older firmware than the built-in image, started for this run on
#   a private bus, which is stopped and removed when the updater closes or this script is
#   interrupted.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j "$(nproc)"

updater=$root/build/updater/app/JX740_Updater
sim=$root/build/simulator/cli/jx740-sim
# Older than the built-in image (2025.02.20.1138), so that the updater offers the update.
old_version=2024.06.11.0900
if [ ! -x "$updater" ]; then
  echo "run-updater: the build made no updater to run ($updater is missing)" >&2
  exit 1
fi

# Prints vendor:product of the first attached amplifier; fails when none is attached.
attached_amplifier() {
  local device vendor product
  for device in /sys/bus/usb/devices/*; do
    if [ ! -r "$device/idVendor" ] || [ ! -r "$device/idProduct" ]; then
      continue  # interfaces have no ids
    fi
    vendor=$(<"$device/idVendor") product=$(<"$device/idProduct")
    vendor=${vendor,,} product=${product,,}
    if [ "$vendor" = 10c4 ] && [ "$product" = ea61 ]; then
      echo "$vendor:$product"
      return 0
    fi
  done
  return 1
}

# The bus the updater uses when JX740_BUS_DIR is left alone (the rule of the bridge library).
user_bus() {
  if [ -n "${JX740_BUS_DIR:-}" ]; then
    echo "$JX740_BUS_DIR"
  elif [[ ${XDG_RUNTIME_DIR:-} == /* ]]; then
    echo "$XDG_RUNTIME_DIR/jx740-bus"
  else
    echo "/tmp/jx740-bus-$(id -u)"
  fi
}

# Succeeds when a jx740-sim server answers on the user's bus with at least one amplifier, in
# either mode: the updater talks to the application and to the bootloader.
user_bus_served() {
  local list
  list=$(timeout 5 "$sim" list 2>/dev/null) || return 1
  awk 'NR > 1 && ($2 == "application" || $2 == "bootloader") { found = 1 }
       END { exit !found }' <<<"$list"
}

if usb=$(attached_amplifier); then
  echo "JX740_Updater: using the amplifier attached over USB ($usb)."
  exec "$updater"
fi
if user_bus_served; then
  echo "JX740_Updater: using the virtual amplifiers already served on your device bus, $(user_bus)."
  exec "$updater"
fi

# A private bus for this run: a fresh directory closed to others, the bus inside it.
base=$(mktemp -d "${TMPDIR:-/tmp}/updater-run.XXXXXX")
chmod 0700 "$base"
bus=$base/bus
sim_pid=
updater_pid=

# Stops the updater (when a signal came first) and the simulator, then removes the bus.
# shellcheck disable=SC2317  # run by the EXIT trap
cleanup() {
  local pid tries
  trap '' HUP INT TERM  # a second Ctrl+C must not cut the clean-up short
  for pid in $updater_pid $sim_pid; do
    kill -TERM "$pid" 2>/dev/null || continue
    for ((tries = 0; tries < 50; ++tries)); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf -- "$base"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# Fails with the server's log when it stops or does not reach `what` within 5 s.
wait_for_socket() {
  local path=$1 what=$2 tries
  for ((tries = 0; tries < 50; ++tries)); do
    [ -S "$path" ] && return 0
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "run-updater: $what:" >&2
  cat "$base/jx740-sim.log" >&2
  exit 1
}

export JX740_BUS_DIR=$bus
"$sim" serve --no-default >"$base/jx740-sim.log" 2>&1 &
sim_pid=$!
wait_for_socket "$bus/jx740-sim.control" "the device-bus server did not start"
if ! "$sim" plug amp1 --version "$old_version" >>"$base/jx740-sim.log" 2>&1; then
  echo "run-updater: the virtual amplifier could not be plugged in:" >&2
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

# In the background and waited for, so that a signal to this script is acted on at once.
"$updater" &
updater_pid=$!
status=0
wait "$updater_pid" || status=$?
updater_pid=
exit "$status"
