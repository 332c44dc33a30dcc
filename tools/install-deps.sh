#!/usr/bin/env bash
# Installs every Debian 12 package needed to build, test and run the project. Run it as yourself:
# when a package is missing it becomes root for apt-get, through sudo where you may use it,
# otherwise through su (root's password); run as root, it calls apt-get directly. When every
# package is installed already it changes nothing and asks for no password.
set -euo pipefail
name=install-deps
packages=(
  build-essential pkgconf cmake ninja-build git ca-certificates
  qt6-base-dev qt6-multimedia-dev libgl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libusb-1.0-0-dev libudev-dev libexpat1-dev
  umockdev libumockdev0 libumockdev-dev gir1.2-umockdev-1.0
  binutils lld ccache xvfb xauth
  dbus-daemon
  help2man
  dpkg-dev file desktop-file-utils appstream lintian
)

# The packages dpkg does not list as installed (one it has never heard of included).
installed=$(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${packages[@]}" 2>/dev/null |
  awk '$2 == "installed" { print $1 }') || true
missing=()
for package in "${packages[@]}"; do
  grep -qxF "$package" <<<"$installed" || missing+=("$package")
done
if [ "${#missing[@]}" -eq 0 ]; then
  echo "$name: all ${#packages[@]} packages the project needs are installed."
  exit 0
fi

# One root command for both steps, so that a password is asked for once. su keeps the caller's
# PATH, which on Debian lacks the sbin folders that dpkg needs (ldconfig, start-stop-daemon).
command="export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
command+=" DEBIAN_FRONTEND=noninteractive && apt-get update &&"
command+=" apt-get install -y --no-install-recommends$(printf ' %q' "${missing[@]}")"

# Whether sudo is worth asking: it lets this user in without a password, or the user is in one
# of the groups that sudoers gives root to (Debian's sudo; wheel and admin elsewhere). Anyone
# else would be asked for a password only to be turned away.
may_sudo() {
  command -v sudo >/dev/null || return 1
  sudo -n true 2>/dev/null && return 0
  local group
  for group in $(id -nG); do
    case $group in sudo | wheel | admin) return 0 ;; esac
  done
  return 1
}

echo "$name: not installed, of the ${#packages[@]} packages the project needs:"
echo "  ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  echo "$name: installing them with apt-get ..."
  exec bash -c "$command"
elif may_sudo; then
  echo "$name: installing them with apt-get, as root through sudo (it may ask for your password) ..."
  exec sudo bash -c "$command"
elif command -v su >/dev/null; then
  echo "$name: installing them with apt-get, as root through su: enter root's password."
  exec su root -c "$command"
else
  echo "$name: neither sudo nor su is here; as root, run: $command" >&2
  exit 1
fi
