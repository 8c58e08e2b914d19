#!/usr/bin/env bash
# Configures and builds build/glimmerkin (and the tests), reusing an earlier build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)"
