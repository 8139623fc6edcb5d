#!/usr/bin/env bash
# The main job: imports any book files (or http/https addresses of books)
# named on the command line into the library in the default local data
# folder, then lists the library; a fresh library starts with the starter
# book. Installs missing Debian packages and builds first.
#
#   bash scripts/run.sh [BOOK_FILE_OR_URL...]
#
# Each import prints "<book key or error kind><TAB><file>"; the listing
# prints "<book key><TAB><title>" per package.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${FOLIONIX_BUILD_DIR:-$root/build/release}"
bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target folionix folionix_app_package

folionix="$build/host/folionix"
# The starter book comes with the library's first load in a fresh data folder.
status=0
if (( $# )); then
    echo "== Importing"
    "$folionix" import -- "$@" || status=$?
fi
echo "== Library"
"$folionix" list
exit "$status"
