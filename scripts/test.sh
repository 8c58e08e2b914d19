#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the lint step, the host (ctest), the page modules (node)
# and the pages in headless Chromium against the real program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
status=0
# The lint step comes first: a misspelt import, a member no module exports or an unknown global fails the run here.
echo "== Lint (ESLint: web/ and tests/web/) =="
node_modules/.bin/eslint web tests/web || status=1
echo "== Host tests (ctest) =="
(cd build && ctest -j2 --output-on-failure --timeout 600) || status=1
echo "== Page module tests (node) =="
node --test tests/web/ || status=1
echo "== Browser tests (Chromium) =="
node --test tests/browser/ || status=1
exit $status
