#!/usr/bin/env bash
# Installs every Debian 12 package needed to build, test and run the project.
set -euo pipefail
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
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
"${as_root[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y --no-install-recommends "${packages[@]}"
