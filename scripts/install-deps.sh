#!/usr/bin/env bash
# Installs every Debian package that building, testing and benchmarking need.
# Idempotent: asks apt only for what is missing, and refreshes the package lists
# only when something is.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libplist-dev libicu-dev libasio-dev libssl-dev
  libxkbcommon-dev xkb-data libboost1.81-dev nlohmann-json3-dev
  libavahi-compat-libdnssd-dev libdtl-dev
  libspdlog-dev
  python3 procps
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
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
