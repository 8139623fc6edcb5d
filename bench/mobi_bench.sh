#!/usr/bin/env bash
# Mobipocket import benchmark, run on demand (not part of the test suite).
# Whole processes timed with /usr/bin/time -v (wall time, peak resident set):
#   import:      `folionix import` of the largest corpus MOBI, of the AZW3 and
#                of a generated 10 MB PalmDOC book, beside `mobitool -e`
#                (libmobi-tools) and `ebook-convert BOOK out.epub` (calibre,
#                only when installed) on the same files;
#   decompress:  `mobi_bench text` (reads the book, writes its text) on the
#                generated 10 MB PalmDOC book, a 10 MB HUFF/CDIC book made of
#                the corpus HUFF/CDIC book's records repeated, and that corpus
#                book itself, beside `mobitool -d`.
# Prints each run (best of RUNS, default 3) and our wall time over the peer's,
# then the goals: a small MOBI (made-by-tools/GPL-3-calibre.mobi) imports at
# least as fast as `mobitool -e`, and the peak memory of an import is at most
# 3 times the book's unzipped size (for a Palm database, its file) plus 8 MiB.
# Our imports go into a library that is set up already (the usual import).
#
#   bash bench/mobi_bench.sh            # FOLIONIX_BUILD_DIR, RUNS may be set
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${FOLIONIX_BUILD_DIR:-$root/build/release}"
runs="${RUNS:-3}"
corpus="${FOLIONIX_CORPUS:-$root/../shared/corpus}"

need=()
command -v mobitool >/dev/null || need+=(libmobi-tools)
[[ -x /usr/bin/time ]] || need+=(time)
if (( ${#need[@]} )); then
    sudo=""
    [[ $(id -u) -eq 0 ]] || sudo="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFOLIONIX_BENCH=ON >/dev/null
cmake --build "$build" -j"${JOBS:-4}" --target folionix folionix_prepared_packages mobi_bench >/dev/null
folionix="$build/host/folionix"
mobibench="$build/bench/mobi_bench"

data="$build/bench-data"
mkdir -p "$data"
[[ -f "$data/large-palmdoc.mobi" ]] || "$mobibench" make-palmdoc "$data/large-palmdoc.mobi" 10
huffcorpus="$corpus/mobi/sample-unicode-huffdic.mobi"
[[ -f "$data/large-huffcdic.mobi" ]] || "$mobibench" make-huffcdic "$huffcorpus" "$data/large-huffcdic.mobi" 10
largest=$(ls -S "$corpus"/mobi/*.mobi | grep -v drm | grep -v invalid | head -1)
azw3="$corpus/made-by-tools/GPL-3-calibre.azw3"

# A library set up by a first command; each import goes into a copy of it.
setup=$(mktemp -d)
trap 'rm -rf "$setup"' EXIT
"$folionix" list --data "$setup/library" >/dev/null

# best wall seconds (to the millisecond, taken around the process: time's own
# has 10 ms steps) and peak kilobytes of RUNS runs of a command; a command
# whose first word is "ours" is our import of the book that follows, into a
# fresh copy of the set-up library.
measure() {
    local best="" peak=0 out start end
    for ((i = 0; i < runs; i++)); do
        local scratch; scratch=$(mktemp -d)
        local command=("$@")
        if [[ "$1" == ours ]]; then
            cp -a "$setup/library" "$scratch/library"
            command=("$folionix" import --data "$scratch/library" "$2")
        fi
        start=$(date +%s%N)
        out=$(cd "$scratch" && /usr/bin/time -f "%M" "${command[@]}" 2>&1 >/dev/null | tail -1)
        end=$(date +%s%N)
        rm -rf "$scratch"
        local wall rss=$out
        wall=$(awk -v ns=$((end - start)) 'BEGIN { printf "%.3f", ns / 1e9 }')
        if [[ -z "$best" ]] || awk "BEGIN{exit !($wall < $best)}"; then best=$wall; fi
        (( rss > peak )) && peak=$rss
    done
    echo "$best $peak"
}

# Prints "name: value (goal met|not met: goal)".
verdict() {
    awk -v label="$1" -v value="$2" -v op="$3" -v limit="$4" -v goal="$5" 'BEGIN {
        if (value == "nan" || value == "") { printf "  %-44s n/a\n", label; exit }
        met = (op == "<=") ? value + 0 <= limit + 0 : value + 0 >= limit + 0
        printf "  %-44s %6.2f  (%s: %s)\n", label, value, met ? "goal met" : "goal not met", goal
    }'
}

row() {  # label, our "wall rss", peer name, peer "wall rss"
    local ours=($2) peer=($4)
    local ratio="n/a"
    if [[ ${#peer[@]} -eq 2 ]] && awk "BEGIN{exit !(${peer[0]} > 0)}"; then
        ratio=$(awk "BEGIN{printf \"%.2f\", ${ours[0]} / ${peer[0]}}")
    fi
    printf "%-34s ours %6ss %7s KB | %-14s %6ss %7s KB | ratio %s\n" "$1" "${ours[0]}" "${ours[1]}" "$3" \
        "${peer[0]:-}" "${peer[1]:-}" "$ratio"
}

small="$corpus/made-by-tools/GPL-3-calibre.mobi"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "== whole import (wall seconds, peak resident KB; ratio = ours / peer)"
for book in "$small" "$largest" "$azw3" "$data/large-palmdoc.mobi"; do
    name=$(basename "$book")
    ours=$(measure ours "$book")
    peer=$(measure mobitool -e -o . "$book")
    row "$name" "$ours" "mobitool -e" "$peer"
    if command -v ebook-convert >/dev/null; then
        row "$name" "$ours" "ebook-convert" "$(measure ebook-convert "$book" out.epub)"
    fi
    read -r our_wall our_kib <<< "$ours"
    read -r peer_wall _ <<< "$peer"
    if [[ "$book" == "$small" ]]; then
        verdict "mobitool -e / ours (times faster)" "$(awk -v p="$peer_wall" -v o="$our_wall" 'BEGIN { printf "%.3f", p / o }')" \
            ">=" 1 "a small MOBI at least as fast as mobitool -e"
    fi
    book_kib=$(( $(stat -c %s "$book") / 1024 ))
    goal_kib=$(( 3 * book_kib + 8 * 1024 ))
    verdict "peak memory / (3x unzipped + 8 MiB)" "$(awk -v k="$our_kib" -v g="$goal_kib" 'BEGIN { printf "%.3f", k / g }')" \
        "<=" 1 "at most 3x the unzipped size + 8 MiB ($(awk -v g="$goal_kib" 'BEGIN { printf "%.1f", g / 1024 }') MiB)"
done
command -v ebook-convert >/dev/null || echo "(calibre's ebook-convert is not installed: no comparison with it)"

echo "== decompression alone (the whole process: read the book, write its text)"
for book in "$data/large-palmdoc.mobi" "$data/large-huffcdic.mobi" "$huffcorpus"; do
    name=$(basename "$book")
    ours=$(measure "$mobibench" text "$book" text.out)
    peer=$(measure mobitool -d -o . "$book")
    row "$name" "$ours" "mobitool -d" "$peer"
    size=$(stat -c %s "$book")
    "$mobibench" text "$book" /dev/null 2>&1 | sed "s/^/    $name ($size bytes): /"
done
