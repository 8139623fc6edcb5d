#!/usr/bin/env bash
# The main job: imports books into the library in the default local data folder
# and shows the result. Installs missing Debian packages and builds first.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build/release" -j"$(nproc)"
echo "The engine is built. Importing books arrives with the import driver."
