#!/usr/bin/env bash
# Builds the engine and runs the whole test suite twice: once optimised (with
# assertions), once under AddressSanitizer and UndefinedBehaviorSanitizer.
# Installs missing Debian packages first.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/install-deps.sh"
jobs=$(nproc)

# The browser checks (tests/browser): Debian's chromium (in packages.txt),
# node and the npm packages of package.json. CTest skips them, saying why,
# where one is missing.
if ! command -v node >/dev/null; then
    sudo=""
    [[ $(id -u) -eq 0 ]] || sudo="sudo"
    { $sudo apt-get update -qq && $sudo apt-get install -y -qq --no-install-recommends nodejs npm; } ||
        echo "warning: node could not be installed" >&2
fi
if command -v npm >/dev/null; then
    (cd "$root" && npm ci --no-audit --no-fund) || echo "warning: npm ci failed; the browser checks will be skipped" >&2
fi

run_suite() {
    local dir=$1; shift
    cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    cmake --build "$dir" -j"$jobs"
    ctest --test-dir "$dir" -j"$jobs" --output-on-failure --timeout 300
}

echo "== Optimised build with assertions"
run_suite "$root/build/release" -DFOLIONIX_SANITIZE=OFF -DFOLIONIX_BENCH=ON

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
run_suite "$root/build/asan" -DFOLIONIX_SANITIZE=ON -DFOLIONIX_BENCH=OFF

# The host built with the folder-backed archive in place of the cloud drive:
# two served data folders sync through a folder the page names.
echo "== Host with the folder-backed archive"
cmake -S "$root" -B "$root/build/folder" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFOLIONIX_SANITIZE=OFF -DFOLIONIX_BENCH=OFF \
    -DFOLIONIX_FOLDER_ARCHIVE=ON >/dev/null
cmake --build "$root/build/folder" -j"$jobs" --target folionix folionix_host_tests
ctest --test-dir "$root/build/folder" -R '^ServeSyncTest\.' --output-on-failure --timeout 300
