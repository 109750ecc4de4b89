#!/usr/bin/env bash
# Installs every Debian package that building, testing and benchmarking need.
# Idempotent: asks apt only for what is missing, and refreshes the package lists
# only when something is.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache clang libclang-rt-14-dev
  libgtest-dev libgmock-dev
  libplist-dev libicu-dev libasio-dev libssl-dev
  libxkbcommon-dev xkb-data libboost1.81-dev nlohmann-json3-dev
  libavahi-compat-libdnssd-dev
  libspdlog-dev
  python3 procps tzdata lld
  # Test-only: the DNS-SD tests run a system bus and an Avahi daemon of their own inside
  # network and mount namespaces that they make.
  avahi-daemon dbus iproute2 util-linux mount
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' \
    || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
# Installing a daemon's package must not start it on this machine: the tests start their own,
# in namespaces. Where no policy says so already, one says it for the length of the install.
policy=/usr/sbin/policy-rc.d
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" > /dev/null
  $sudo chmod 755 "$policy"
  trap '$sudo rm -f "$policy"' EXIT
fi
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
