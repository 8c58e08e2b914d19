#!/usr/bin/env bash
# Installs what is missing, builds, and starts the studio. Its data lives in studio/ beside the program copy,
# so projects made here survive rebuilds. A first start opens the demo house.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
mkdir -p studio
cp build/glimmerkin studio/glimmerkin.new && mv studio/glimmerkin.new studio/glimmerkin
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No desktop display here, so the studio starts without its window."
  echo "Open the address it prints (\"Local server on ...\") in Chromium on this machine; Ctrl+C ends it."
  export GLIMMERKIN_NO_BROWSER=1
fi
exec studio/glimmerkin
