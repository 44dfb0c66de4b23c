#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the tools need.
# Quick when everything is already there: apt is only called for what is missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libcairo2-dev libx11-dev libstb-dev dpf-source python3
  googletest libgtest-dev libgmock-dev libbenchmark-dev libsndfile1-dev
  xvfb xauth x11-utils
  clang libclang-rt-14-dev valgrind
  # LV2: headers, lilv and its tools, the Turtle checker, two hosts (ardour brings ardour7-lua)
  lv2-dev liblilv-dev lilv-utils sordi jalv ardour
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
