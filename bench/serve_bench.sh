#!/usr/bin/env bash
# Requests a second through `folionix serve` as a whole process over pipes,
# run on demand (not part of the test suite): a cheap static get
# (Folionix.CardTreeEvent's libraryThrottledNotification) one at a time, each
# sent once the reply before it is read, and pipelined, with the floor of a
# round trip over pipes measured in the same runs (build/release/bench/serve_bench).
# Goals: 50,000 requests a second one at a time, 200,000 pipelined. The load
# of the machine is printed first: the one-at-a-time figure follows how fast
# the machine wakes a sleeping thread (each request wakes three in turn), as
# the floor beside it shows.
#
#   bash bench/serve_bench.sh           # FOLIONIX_BUILD_DIR, REQUESTS, RUNS may be set
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${FOLIONIX_BUILD_DIR:-$root/build/release}"
requests="${REQUESTS:-100000}"
runs="${RUNS:-5}"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFOLIONIX_BENCH=ON >/dev/null
cmake --build "$build" -j"${JOBS:-4}" --target folionix serve_bench >/dev/null
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
"$build/bench/serve_bench" "$build/host/folionix" "$requests" "$runs"
