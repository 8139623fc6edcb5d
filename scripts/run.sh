#!/usr/bin/env bash
# The main job: imports the starter book and any book files named on the
# command line into the library in the default local data folder, then lists
# the library. Installs missing Debian packages and builds first.
#
#   bash scripts/run.sh [BOOK_FILE...]
#
# Each import prints "<book key or error kind><TAB><file>"; the listing
# prints "<book key><TAB><title>" per package.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${FOLIONIX_BUILD_DIR:-$root/build/release}"
bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target folionix

folionix="$build/host/folionix"
starter="$build/package/BeginnersBook/en-US/BeginnersBook.epub"
books=()
if [[ -f "$starter" ]]; then
    books+=("$starter")
else
    echo "The starter book was not built ($starter); importing only the files given." >&2
fi
books+=("$@")

status=0
if (( ${#books[@]} )); then
    echo "== Importing"
    "$folionix" import -- "${books[@]}" || status=$?
fi
echo "== Library"
"$folionix" list
exit "$status"
