#!/usr/bin/env bash
# End-to-end import benchmark, run on demand (not part of the test suite).
# Times whole processes with /usr/bin/time -v (wall time, peak resident set)
# on moby-dick.epub of the shared corpus and on a large generated EPUB (about
# 10 MB of text in 200 chapters with images): our `folionix import` against
# two other readers of EPUB, `mutool draw -F text` and `pandoc -f epub -t
# html`. Prints each run (best of RUNS, default 3) and the ratio of our wall
# time to the fastest peer's. Goal: ours at least 5x faster (ratio <= 0.20).
#
#   bash bench/import_bench.sh          # FOLIONIX_BUILD_DIR, RUNS may be set
#
# Installs what it misses with apt (mupdf-tools, pandoc, time, zip).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${FOLIONIX_BUILD_DIR:-$root/build/release}"
runs="${RUNS:-3}"
corpus="${FOLIONIX_CORPUS:-$root/../shared/corpus}"

need=()
command -v mutool >/dev/null || need+=(mupdf-tools)
command -v pandoc >/dev/null || need+=(pandoc)
[[ -x /usr/bin/time ]] || need+=(time)
command -v zip >/dev/null || need+=(zip)
if (( ${#need[@]} )); then
    sudo=""
    [[ $(id -u) -eq 0 ]] || sudo="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target folionix >/dev/null
folionix="$build/host/folionix"

data="$build/bench-data"
large="$data/large.epub"
mkdir -p "$data"
[[ -f "$large" ]] || bash "$root/bench/make_large_epub.sh" "$large"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Runs the command under /usr/bin/time -v and prints "<wall seconds> <peak KiB>".
measure() {
    local report="$scratch/time.txt"
    if ! /usr/bin/time -v -o "$report" "$@" >/dev/null 2>"$scratch/stderr.txt"; then
        echo "failed: $*" >&2
        tail -3 "$scratch/stderr.txt" >&2
        echo "nan nan"
        return
    fi
    awk -F': ' '
        /Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; wall = s }
        /Maximum resident set size/ { rss = $2 }
        END { printf "%.3f %d\n", wall, rss }' "$report"
}

# Sets `command` to the command line of a tool on a book; ours gets a fresh
# library each run.
command_of() {
    case "$1" in
        ours) command=("$folionix" import --data "$(mktemp -d "$scratch/library.XXXXXX")" "$2") ;;
        mutool) command=(mutool draw -F text -o /dev/null "$2") ;;
        pandoc) command=(pandoc -f epub -t html -o /dev/null "$2") ;;
    esac
}

# Best wall time of the runs, with the peak memory of that run.
best_of() {
    local best="" line
    for ((r = 0; r < runs; r++)); do
        command_of "$1" "$2"
        line=$(measure "${command[@]}")
        if [[ -z "$best" ]] || awk -v a="${line%% *}" -v b="${best%% *}" 'BEGIN { exit !(a + 0 < b + 0) }'; then
            best=$line
        fi
    done
    echo "$best"
}

printf '%-16s %-10s %10s %12s\n' book tool "wall (s)" "peak (MiB)"
for book in "$corpus/epub/moby-dick.epub" "$large"; do
    name=$(basename "$book")
    if [[ ! -f "$book" ]]; then
        echo "missing: $book" >&2
        continue
    fi
    declare -A wall=()
    for tool in ours mutool pandoc; do
        read -r seconds kib < <(best_of "$tool" "$book")
        wall[$tool]=$seconds
        printf '%-16s %-10s %10s %12s\n' "$name" "$tool" "$seconds" \
            "$(awk -v k="$kib" 'BEGIN { if (k == "nan") print "nan"; else printf "%.1f", k / 1024 }')"
    done
    awk -v ours="${wall[ours]}" -v m="${wall[mutool]}" -v p="${wall[pandoc]}" -v name="$name" 'BEGIN {
        peer = (m != "nan" && (p == "nan" || m + 0 <= p + 0)) ? m : p
        if (ours == "nan" || peer == "nan" || peer + 0 == 0) { printf "%-16s ratio: n/a\n", name; exit }
        ratio = ours / peer
        printf "%-16s ratio ours/fastest peer: %.2f (%s)\n", name, ratio, ratio <= 0.2 ? "goal met: at least 5x faster" : "goal not met: 5x faster wanted"
    }'
    unset wall
done
