#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages that building, the demo and the tests need, when missing.
# Usage: deps.sh [extra package ...]
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  libdbus-1-dev libdbus-glib-1-dev libdbus-glib-1-dev-bin libglib2.0-dev
  dbus-daemon dbus-bin libglib2.0-bin python3-gi
  libgtest-dev
  "$@"
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
