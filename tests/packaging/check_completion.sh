#!/usr/bin/env bash
# The shell completions: what each offers after a few typical beginnings.
# check_completion.sh COMPLETION_FOLDER
set -u
folder=$1
failed=0

# expect PROGRAM FUNCTION "WORDS..." "EXPECTED COMPLETIONS"
expect() {
  local function=$2 expected=$4
  # shellcheck disable=SC2206
  COMP_WORDS=($3 "")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  "$function"
  local got="${COMPREPLY[*]}"
  if [[ $got != "$expected" ]]; then
    echo "after '$3': expected '$expected', got '$got'"
    failed=1
  fi
}

# shellcheck source=/dev/null
source "$folder/jx740-ctl"
# shellcheck source=/dev/null
source "$folder/jx740-update"
# No amplifier program on the PATH: link names complete to nothing, and nothing breaks.
PATH=/nonexistent

expect jx740-ctl _jx740_ctl "jx740-ctl" "list get set save load diff watch --help --version"
expect jx740-ctl _jx740_ctl "jx740-ctl set" "input output band bypass tone --device"
expect jx740-ctl _jx740_ctl "jx740-ctl set --device amp1 input 3" "level mute"
expect jx740-ctl _jx740_ctl "jx740-ctl set input 3 mute" "on off toggle"
expect jx740-ctl _jx740_ctl "jx740-ctl set band" "250 500 1K 4K 8K"
expect jx740-ctl _jx740_ctl "jx740-ctl set tone" "reset"
expect jx740-ctl _jx740_ctl "jx740-ctl get --device" ""
expect jx740-update _jx740_update "jx740-update" "list info flash history --help --version"
expect jx740-update _jx740_update "jx740-update --json" "list info flash history --help --version"
# Global options stand before the command too; short options take their values as long ones do.
expect jx740-update _jx740_update "jx740-update -j" "list info flash history --help --version"
expect jx740-update _jx740_update "jx740-update -j flash -d" ""
expect jx740-update _jx740_update "jx740-update -d amp1 -w" ""
exit $failed
