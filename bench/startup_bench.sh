#!/usr/bin/env bash
# Start-up benchmark, run on demand (not part of the test suite): what an
# empty command costs before any work. For `folionix list` on a set-up
# library it prints the shared objects the loader opens (LD_DEBUG=files),
# its relocations and loader time (LD_DEBUG=statistics), the objects a
# running `folionix serve` has mapped (/proc/PID/maps), and the median wall
# time and peak memory of RUNS runs (default 100) interleaved with
# `mutool -v`, our time over mutool's and the goal (within 2 times).
#
#   bash bench/startup_bench.sh          # FOLIONIX_BUILD_DIR, RUNS may be set
#
# Builds the host when it is missing; installs mupdf-tools when mutool is.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${FOLIONIX_BUILD_DIR:-$root/build/release}"
runs="${RUNS:-100}"
host="$build/host/folionix"

if ! command -v mutool >/dev/null; then
    sudo=""
    [[ $(id -u) -eq 0 ]] || sudo="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq --no-install-recommends mupdf-tools
fi
if [[ ! -x "$host" ]]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build" -j"$(nproc)" --target folionix >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
data="$work/data"
"$host" list --data "$data" >/dev/null  # a fresh library imports its starter book once

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "folionix list: $(LD_DEBUG=files "$host" list --data "$data" 2>&1 >/dev/null | grep -c 'calling init:') shared objects loaded"
LD_DEBUG=statistics "$host" list --data "$data" 2>&1 >/dev/null |
    grep -E 'total startup time|number of relocations:' | head -2 | sed 's/^ *[0-9]*: *[[:space:]]*/folionix list: /'

# serve waits for requests on its standard input, held open here by sleep.
"$host" serve --data "$data" < <(sleep 3) >/dev/null 2>&1 &
serve=$!
sleep 1
if [[ -r /proc/$serve/maps ]]; then
    echo "folionix serve: $(awk '$6 ~ /\.so/ {print $6}' /proc/$serve/maps | sort -u | wc -l) shared objects mapped," \
        "$(awk '/VmRSS/ {print $2, $3}' /proc/$serve/status) resident"
fi
wait "$serve" 2>/dev/null || true

python3 - "$runs" "$host" "$data" <<'PY'
import os, statistics, sys, time
runs, host, data = int(sys.argv[1]), sys.argv[2], sys.argv[3]
commands = {"folionix list": [host, "list", "--data", data], "mutool -v": ["mutool", "-v"]}
walls = {name: [] for name in commands}
peaks = {name: [] for name in commands}
for _ in range(runs):
    for name, argv in commands.items():  # interleaved, so that load falls on both alike
        start = time.perf_counter()
        pid = os.fork()
        if pid == 0:
            null = os.open(os.devnull, os.O_WRONLY)
            os.dup2(null, 1)
            os.dup2(null, 2)
            os.execvp(argv[0], argv)
        _, _, usage = os.wait4(pid, 0)
        walls[name].append(time.perf_counter() - start)
        peaks[name].append(usage.ru_maxrss / 1024)
for name in commands:
    print(f"{name}: median {statistics.median(walls[name]) * 1000:.1f} ms, "
          f"peak {statistics.median(peaks[name]):.1f} MiB ({runs} runs)")
ratio = statistics.median(walls["folionix list"]) / statistics.median(walls["mutool -v"])
print(f"folionix list / mutool -v: {ratio:.2f} (goal: at most 2.00, {'met' if ratio <= 2 else 'not met'})")
PY
