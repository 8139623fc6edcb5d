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
# Prints each run (best of RUNS, default 3) and our wall time over the peer's.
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
cmake --build "$build" -j"${JOBS:-4}" --target folionix mobi_bench >/dev/null
folionix="$build/host/folionix"
mobibench="$build/bench/mobi_bench"

data="$build/bench-data"
mkdir -p "$data"
[[ -f "$data/large-palmdoc.mobi" ]] || "$mobibench" make-palmdoc "$data/large-palmdoc.mobi" 10
huffcorpus="$corpus/mobi/sample-unicode-huffdic.mobi"
[[ -f "$data/large-huffcdic.mobi" ]] || "$mobibench" make-huffcdic "$huffcorpus" "$data/large-huffcdic.mobi" 10
largest=$(ls -S "$corpus"/mobi/*.mobi | grep -v drm | grep -v invalid | head -1)
azw3="$corpus/made-by-tools/GPL-3-calibre.azw3"

# best wall seconds and peak kilobytes of RUNS runs of a command
measure() {
    local best="" peak=0 out
    for ((i = 0; i < runs; i++)); do
        local scratch; scratch=$(mktemp -d)
        out=$(cd "$scratch" && /usr/bin/time -f "%e %M" "$@" 2>&1 >/dev/null | tail -1)
        rm -rf "$scratch"
        local wall=${out% *} rss=${out#* }
        if [[ -z "$best" ]] || awk "BEGIN{exit !($wall < $best)}"; then best=$wall; fi
        (( rss > peak )) && peak=$rss
    done
    echo "$best $peak"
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

echo "== whole import (wall seconds, peak resident KB; ratio = ours / peer)"
for book in "$largest" "$azw3" "$data/large-palmdoc.mobi"; do
    name=$(basename "$book")
    lib=$(mktemp -d)
    ours=$(measure bash -c "rm -rf '$lib'/*; '$folionix' import --data '$lib' '$book'")
    rm -rf "$lib"
    peer=$(measure mobitool -e -o . "$book")
    row "$name" "$ours" "mobitool -e" "$peer"
    if command -v ebook-convert >/dev/null; then
        row "$name" "$ours" "ebook-convert" "$(measure ebook-convert "$book" out.epub)"
    fi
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
