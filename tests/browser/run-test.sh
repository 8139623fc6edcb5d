#!/usr/bin/env bash
# Runs one browser test file with node's test runner; exits 77 (skipped) with
# a message where what it needs is missing.
set -euo pipefail
root=$(cd "${BASH_SOURCE[0]%/*}/../.." && pwd)
if ! command -v node >/dev/null; then
    echo "SKIPPED: node is not installed (apt-get install nodejs)"; exit 77
fi
if ! command -v chromium >/dev/null && ! command -v chromium-browser >/dev/null; then
    echo "SKIPPED: chromium is not installed (apt-get install --no-install-recommends chromium)"; exit 77
fi
if [ ! -d "$root/node_modules/playwright-core" ]; then
    echo "SKIPPED: the npm packages are missing (run npm ci in $root)"; exit 77
fi
cd "$root"
exec node --test "$1"
