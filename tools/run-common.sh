# shellcheck shell=bash
# shellcheck disable=SC2154  # sim and name are set by the script that sources this file
# Sourced by run-korvane.sh and run-updater.sh: finding an amplifier to talk to, and a private
# bus with a virtual one for the run when there is none. Expects `sim` (the jx740-sim program)
# and `name` (the script's name, for messages) to be set.

# Prints vendor:product of the first attached amplifier whose product id is one of the
# arguments (lower case); fails when none is attached.
attached_amplifier() {
  local device vendor product wanted
  for device in /sys/bus/usb/devices/*; do
    if [ ! -r "$device/idVendor" ] || [ ! -r "$device/idProduct" ]; then
      continue  # interfaces have no ids
    fi
    vendor=$(<"$device/idVendor") product=$(<"$device/idProduct")
    vendor=${vendor,,} product=${product,,}
    [ "$vendor" = 10c4 ] || continue
    for wanted in "$@"; do
      if [ "$product" = "$wanted" ]; then
        echo "$vendor:$product"
        return 0
      fi
    done
  done
  return 1
}

# The bus the programs use when JX740_BUS_DIR is left alone (the rule of the bridge library).
user_bus() {
  if [ -n "${JX740_BUS_DIR:-}" ]; then
    echo "$JX740_BUS_DIR"
  elif [[ ${XDG_RUNTIME_DIR:-} == /* ]]; then
    echo "$XDG_RUNTIME_DIR/jx740-bus"
  else
    echo "/tmp/jx740-bus-$(id -u)"
  fi
}

# Succeeds when a jx740-sim server answers on the user's bus with at least one amplifier in
# one of the modes given as arguments ("application", "bootloader").
user_bus_served() {
  local list
  list=$(timeout 5 "$sim" list 2>/dev/null) || return 1
  awk -v modes=" $* " 'NR > 1 && index(modes, " " $2 " ") { found = 1 } END { exit !found }' \
    <<<"$list"
}

# Makes the private bus of this run (`base`, a fresh directory closed to others, and `bus`
# inside it) and arranges that the program (`program_pid`) and the server (`sim_pid`) are
# stopped and the bus removed however the script ends.
make_private_bus() {
  base=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
  chmod 0700 "$base"
  bus=$base/bus
  sim_pid=
  program_pid=
  trap private_bus_cleanup EXIT
  trap 'exit 129' HUP
  trap 'exit 130' INT
  trap 'exit 143' TERM
  export JX740_BUS_DIR=$bus
}

# shellcheck disable=SC2317  # run by the EXIT trap
private_bus_cleanup() {
  local pid tries
  trap '' HUP INT TERM  # a second Ctrl+C must not cut the clean-up short
  for pid in $program_pid $sim_pid; do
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

# Starts the server on the private bus with the arguments given (after "serve").
start_server() {
  "$sim" serve "$@" >"$base/jx740-sim.log" 2>&1 &
  sim_pid=$!
}

# Fails with the server's log when it stops or `path` does not appear within 5 s (`what`
# says what did not happen).
wait_for_socket() {
  local path=$1 what=$2 tries
  for ((tries = 0; tries < 50; ++tries)); do
    [ -S "$path" ] && return 0
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "$name: $what:" >&2
  cat "$base/jx740-sim.log" >&2
  exit 1
}

# Runs the program in the background and waits for it, so that a signal to the script is
# acted on at once; exits with the program's status.
run_program() {
  local status=0
  "$1" &
  program_pid=$!
  wait "$program_pid" || status=$?
  program_pid=
  exit "$status"
}
