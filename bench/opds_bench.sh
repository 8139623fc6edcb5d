#!/usr/bin/env bash
# Feed reading benchmark, run on demand (not part of the test suite). The
# engine reads a generated 5,000-entry acquisition feed (about 5 MB) into its
# catalog model (build/release/bench/opds_bench); Python's feedparser reads
# the same bytes in the same run, or, where python3-feedparser cannot be
# installed from Debian, libxml2's own `xmllint --stream` (a parse without a
# model, so a harder yardstick). Prints MB/s of each and the ratio. Goal: at
# least 10 times feedparser.
#
#   bash bench/opds_bench.sh            # FOLIONIX_BUILD_DIR, RUNS may be set
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${FOLIONIX_BUILD_DIR:-$root/build/release}"
runs="${RUNS:-5}"
python=/usr/bin/python3

has_feedparser() { [[ -x $python ]] && $python -c 'import feedparser' 2>/dev/null; }
if ! has_feedparser; then
    sudo=""
    [[ $(id -u) -eq 0 ]] || sudo="sudo"
    export DEBIAN_FRONTEND=noninteractive
    { $sudo apt-get update -qq && $sudo apt-get install -y -qq --no-install-recommends python3-feedparser; } \
        >/dev/null 2>&1 || true
fi

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"${JOBS:-4}" --target opds_bench >/dev/null
data="$build/bench-data"
mkdir -p "$data"
feed="$data/opds-acquisition-5000.xml"

ours=$("$build/bench/opds_bench" --write "$feed" --runs "$runs")
echo "$ours"
our_rate=$(sed -n 's/^folionix: .*, \([0-9.]*\) MB\/s.*/\1/p' <<<"$ours")

if has_feedparser; then
    other=$($python - "$feed" "$runs" <<'PY'
import sys, time, feedparser
data = open(sys.argv[1], 'rb').read()
best = min(
    (lambda t: (feedparser.parse(data), time.perf_counter() - t)[1])(time.perf_counter())
    for _ in range(int(sys.argv[2])))
mb = len(data) / (1024 * 1024)
print("feedparser: %.3f s, %.1f MB/s (best of %s)" % (best, mb / best, sys.argv[2]))
PY
)
    name=feedparser
else
    command -v xmllint >/dev/null || { echo "neither feedparser nor xmllint is available" >&2; exit 1; }
    best=""
    for _ in $(seq "$runs"); do
        start=$(date +%s.%N)
        xmllint --stream --noout "$feed"
        end=$(date +%s.%N)
        t=$(echo "$end - $start" | bc -l)
        if [[ -z $best ]] || (( $(echo "$t < $best" | bc -l) )); then best=$t; fi
    done
    mb=$(echo "$(stat -c %s "$feed") / 1048576" | bc -l)
    other=$(printf "xmllint --stream: %.3f s, %.1f MB/s (best of %s)" "$best" "$(echo "$mb / $best" | bc -l)" "$runs")
    name="xmllint --stream"
fi
echo "$other"
other_rate=$(sed -n 's/^.*: .*, \([0-9.]*\) MB\/s.*/\1/p' <<<"$other")
printf "ratio folionix / %s: %.1f (goal for feedparser: 10 or more)\n" "$name" "$(echo "$our_rate / $other_rate" | bc -l)"
