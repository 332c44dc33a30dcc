#!/usr/bin/env bash
# Builds the project and runs the console, Korvane, with an amplifier to talk to:
# - a real amplifier attached over USB, when there is one;
# - else the virtual amplifiers that a jx740-sim server already serves on your device bus;
# - else a virtual KT260 started for this run on a private bus, which is stopped and removed
#   when the console closes or this script is interrupted.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j "$(nproc)"

korvane=$root/build/korvane/app/Korvane
sim=$root/build/simulator/cli/jx740-sim
if [ ! -x "$korvane" ]; then
  echo "run-korvane: the build made no console to run ($korvane is missing)" >&2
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
    if [ "$vendor" = 10c4 ] && { [ "$product" = 88ab ] || [ "$product" = ea61 ]; }; then
      echo "$vendor:$product"
      return 0
    fi
  done
  return 1
}

# The bus the console uses when JX740_BUS_DIR is left alone (the rule of the bridge library).
user_bus() {
  if [ -n "${JX740_BUS_DIR:-}" ]; then
    echo "$JX740_BUS_DIR"
  elif [[ ${XDG_RUNTIME_DIR:-} == /* ]]; then
    echo "$XDG_RUNTIME_DIR/jx740-bus"
  else
    echo "/tmp/jx740-bus-$(id -u)"
  fi
}

# Succeeds when a jx740-sim server answers on the user's bus with an amplifier in
# application mode (the mode the console talks to).
user_bus_served() {
  local list
  list=$(timeout 5 "$sim" list 2>/dev/null) || return 1
  awk 'NR > 1 && $2 == "application" { found = 1 } END { exit !found }' <<<"$list"
}

if usb=$(attached_amplifier); then
  echo "Korvane: using the amplifier attached over USB ($usb)."
  exec "$korvane"
fi
if user_bus_served; then
  echo "Korvane: using the virtual amplifiers already served on your device bus, $(user_bus)."
  exec "$korvane"
fi

# A private bus for this run: a fresh directory closed to others, the bus inside it.
base=$(mktemp -d "${TMPDIR:-/tmp}/korvane-run.XXXXXX")
chmod 0700 "$base"
bus=$base/bus
sim_pid=
korvane_pid=

# Stops the console (when a signal came first) and the simulator, then removes the bus.
# shellcheck disable=SC2317  # run by the EXIT trap
cleanup() {
  local pid tries
  trap '' HUP INT TERM  # a second Ctrl+C must not cut the clean-up short
  for pid in $korvane_pid $sim_pid; do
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

export JX740_BUS_DIR=$bus
"$sim" serve >"$base/jx740-sim.log" 2>&1 &
sim_pid=$!
for ((tries = 0; tries < 50; ++tries)); do
  [ -S "$bus/amp1.sock" ] && break
  if ! kill -0 "$sim_pid" 2>/dev/null; then
    break
  fi
  sleep 0.1
done
if [ ! -S "$bus/amp1.sock" ]; then
  echo "run-korvane: the virtual amplifier did not start:" >&2
  cat "$base/jx740-sim.log" >&2
  exit 1
fi

echo "Korvane: no amplifier attached; using a virtual KT260 started for this run on $bus."
printf 'To plug in a second one, from another terminal: JX740_BUS_DIR=%q %q plug amp2 --model RV120\n' \
  "$bus" "$sim"

# In the background and waited for, so that a signal to this script is acted on at once.
"$korvane" &
korvane_pid=$!
status=0
wait "$korvane_pid" || status=$?
korvane_pid=
exit "$status"
