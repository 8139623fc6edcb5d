#!/usr/bin/env bash
# Import benchmark of FictionBook 2 and PDF books, run on demand (not part of
# the test suite). Times whole processes with /usr/bin/time -v (wall time,
# peak resident set), best of RUNS (default 3):
#   - `folionix import` of moby-dick-calibre.fb2.zip from the shared corpus and
#     of a generated 10 MB FictionBook (bench/make_large_fb2.sh), beside
#     `pandoc -f fb2 -t html` on the same files (the zipped book unpacked for
#     it). Goal: ours at least 5x faster (ratio <= 0.20).
#   - `folionix import` of the largest PDF of the corpus's pdf/ folder, beside
#     `pdftoppm -png -scale-to-y 800 -scale-to-x -1 -f 1 -l 1` followed by
#     `pdfinfo` on the same file: the least a PDF import must do. Goal: ours
#     within 1.3 times that floor.
#
#   bash bench/fb2_pdf_bench.sh          # FOLIONIX_BUILD_DIR, RUNS may be set
#
# Installs what it misses with apt (pandoc, poppler-utils, time, unzip).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${FOLIONIX_BUILD_DIR:-$root/build/release}"
runs="${RUNS:-3}"
corpus="${FOLIONIX_CORPUS:-$root/../shared/corpus}"

need=()
command -v pandoc >/dev/null || need+=(pandoc)
command -v pdftoppm >/dev/null || need+=(poppler-utils)
[[ -x /usr/bin/time ]] || need+=(time)
command -v unzip >/dev/null || need+=(unzip)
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
large="$data/large.fb2"
mkdir -p "$data"
[[ -f "$large" ]] || bash "$root/bench/make_large_fb2.sh" "$large"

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

# The floor of a PDF import: the cover rendered and the information read.
pdf_floor() {
    pdftoppm -png -scale-to-y 800 -scale-to-x -1 -f 1 -l 1 "$1" "$scratch/cover" && pdfinfo "$1" >/dev/null
}
export -f pdf_floor
export scratch

# Sets `command` to the command line of a tool on a book; ours gets a fresh
# library each run.
command_of() {
    case "$1" in
        ours) command=("$folionix" import --data "$(mktemp -d "$scratch/library.XXXXXX")" "$2") ;;
        pandoc) command=(pandoc -f fb2 -t html -o /dev/null "$3") ;;
        floor) command=(bash -c 'pdf_floor "$0"' "$2") ;;
    esac
}

# Best wall time of the runs, with the peak memory of that run.
best_of() {
    local best="" line
    for ((r = 0; r < runs; r++)); do
        command_of "$@"
        line=$(measure "${command[@]}")
        if [[ -z "$best" ]] || awk -v a="${line%% *}" -v b="${best%% *}" 'BEGIN { exit !(a + 0 < b + 0) }'; then
            best=$line
        fi
    done
    echo "$best"
}

# Prints the two rows and the ratio of ours to the other's wall time against the goal.
compare() {
    local name=$1 peer=$2 goal=$3 book=$4 peerInput=$5
    local ours_line peer_line
    ours_line=$(best_of ours "$book" "$peerInput")
    peer_line=$(best_of "$peer" "$book" "$peerInput")
    for row in "ours $ours_line" "$peer $peer_line"; do
        read -r tool seconds kib <<<"$row"
        printf '%-28s %-8s %10s %12s\n' "$name" "$tool" "$seconds" \
            "$(awk -v k="$kib" 'BEGIN { if (k == "nan") print "nan"; else printf "%.1f", k / 1024 }')"
    done
    awk -v ours="${ours_line%% *}" -v peer="${peer_line%% *}" -v goal="$goal" -v name="$name" -v who="$peer" 'BEGIN {
        if (ours == "nan" || peer == "nan" || peer + 0 == 0) { printf "%-28s ratio: n/a\n", name; exit }
        ratio = ours / peer
        printf "%-28s ratio ours/%s: %.2f (goal <= %s: %s)\n", name, who, ratio, goal, ratio <= goal ? "met" : "not met"
    }'
}

printf '%-28s %-8s %10s %12s\n' book tool "wall (s)" "peak (MiB)"

zipped="$corpus/fb2/moby-dick-calibre.fb2.zip"
if [[ -f "$zipped" ]]; then
    mkdir -p "$scratch/unzipped"
    unzip -q -o "$zipped" -d "$scratch/unzipped"
    inner=$(find "$scratch/unzipped" -iname '*.fb2' | head -1)
    compare "$(basename "$zipped")" pandoc 0.20 "$zipped" "$inner"
else
    echo "missing: $zipped" >&2
fi
compare "$(basename "$large")" pandoc 0.20 "$large" "$large"

pdf=$(find "$corpus/pdf" -maxdepth 1 -iname '*.pdf' -printf '%s %p\n' 2>/dev/null | sort -n | tail -1 | cut -d' ' -f2-)
if [[ -n "$pdf" ]]; then
    compare "$(basename "$pdf")" floor 1.3 "$pdf" "$pdf"
else
    echo "missing: a PDF in $corpus/pdf" >&2
fi
