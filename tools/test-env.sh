# Sourced by the scripts that run tests: a private home, settings store and runtime
# directory, so that no test touches the user's own settings or device bus.
jx_private_env() {
  local base
  base=$(mktemp -d "${TMPDIR:-/tmp}/jx740-test.XXXXXX")
  mkdir -p "$base/home" "$base/config" "$base/config-dirs" "$base/runtime"
  chmod 0700 "$base/runtime"
  export HOME="$base/home"
  export XDG_CONFIG_HOME="$base/config"
  export XDG_CONFIG_DIRS="$base/config-dirs"
  export XDG_RUNTIME_DIR="$base/runtime"
  export QT_QPA_PLATFORM=offscreen
  unset JX740_BUS_DIR
  # The session bus too: a test that needs one starts its own.
  unset DBUS_SESSION_BUS_ADDRESS
  JX_PRIVATE_BASE="$base"
}
