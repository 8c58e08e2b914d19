#!/usr/bin/env bash
# Installs what building, running and testing Glimmerkin needs on Debian 12, and nothing twice.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  build-essential cmake pkg-config bzip2 ca-certificates
  libcpp-httplib-dev nlohmann-json3-dev libzip-dev zlib1g-dev libbz2-dev libssl-dev libcurl4-openssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  zip unzip ffmpeg
  desktop-file-utils lintian
  libx11-dev libxrandr-dev libxtst-dev libsystemd-dev libsecret-1-dev libqrencode-dev
  chromium xvfb openbox x11-xserver-utils xdotool
  xserver-xorg-core xserver-xorg-video-dummy dbus-daemon dbus-session-bus-common
)

# Node.js may already come from elsewhere (its own npm then conflicts with Debian's): take Debian's only when absent.
command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1 || APT_PACKAGES+=(nodejs npm)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Node packages (ONNX Runtime Web for the bundle, playwright-core for the browser tests), pinned by the lock file.
if [ ! -f node_modules/.package-lock.json ] || ! cmp -s package-lock.json node_modules/.glimmerkin-lock; then
  npm ci --no-audit --no-fund
  cp package-lock.json node_modules/.glimmerkin-lock
fi
