#!/usr/bin/env bash
# End-to-end import benchmark, run on demand (not part of the test suite).
# Times whole processes with /usr/bin/time -v (wall time, peak resident set):
# our `folionix import`, the physical floor of an import (build/.../bench/
# import_floor: read + MD5, inflate every entry, parse the XML entries with
# libxml2, write the entries with one sync each, rename into place) and
# `mutool draw -F text`, on moby-dick.epub of the shared corpus, on a large
# generated EPUB (about 10 MB of text in 200 chapters with images) and on a
# small book (GPL-3-pandoc.epub); then 50 distinct books in one command
# against 50 single imports in a row. Prints each run (best of RUNS, default
# 3), our time over the floor and the goals:
#   moby-dick within 1.5 times the floor and at least 10 times faster than mutool;
#   the small book at least 2 times faster than mutool;
#   50 books in one command at least 4 times faster than 50 single imports;
#   peak memory at most 3 times the unzipped size (moby-dick, the large book).
#
#   bash bench/import_bench.sh          # FOLIONIX_BUILD_DIR, RUNS may be set
#
# Installs what it misses with apt (mupdf-tools, time, zip, unzip).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${FOLIONIX_BUILD_DIR:-$root/build/release}"
runs="${RUNS:-3}"
corpus="${FOLIONIX_CORPUS:-$root/../shared/corpus}"

need=()
command -v mutool >/dev/null || need+=(mupdf-tools)
[[ -x /usr/bin/time ]] || need+=(time)
command -v zip >/dev/null || need+=(zip)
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
cmake -S "$root" -B "$build" -DFOLIONIX_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target folionix import_floor >/dev/null
folionix="$build/host/folionix"
floor="$build/bench/import_floor"

data="$build/bench-data"
large="$data/large.epub"
mkdir -p "$data"
[[ -f "$large" ]] || bash "$root/bench/make_large_epub.sh" "$large"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Runs the command under /usr/bin/time -v and prints "<wall seconds> <peak KiB>";
# the wall time is taken to the millisecond around it (time's own has 10 ms steps).
measure() {
    local report="$scratch/time.txt" start end
    start=$(date +%s%N)
    if ! /usr/bin/time -v -o "$report" "$@" >/dev/null 2>"$scratch/stderr.txt"; then
        echo "failed: $*" >&2
        tail -3 "$scratch/stderr.txt" >&2
        echo "nan nan"
        return
    fi
    end=$(date +%s%N)
    awk -F': ' -v ns=$((end - start)) '
        /Maximum resident set size/ { rss = $2 }
        END { printf "%.3f %d\n", ns / 1e9, rss }' "$report"
}

# Sets `command` to the command line of a tool on a book; ours and the floor
# get a fresh folder each run.
command_of() {
    case "$1" in
        ours) command=("$folionix" import --data "$(mktemp -d "$scratch/library.XXXXXX")" "$2") ;;
        floor) command=("$floor" "$2" "$(mktemp -d "$scratch/floor.XXXXXX")/package") ;;
        mutool) command=(mutool draw -F text -o /dev/null "$2") ;;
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
    rm -rf "$scratch"/library.* "$scratch"/floor.*
    echo "$best"
}

# Prints "name: value (goal met|not met: goal)"; value and limit are numbers.
verdict() {
    awk -v label="$1" -v value="$2" -v op="$3" -v limit="$4" -v goal="$5" 'BEGIN {
        if (value == "nan" || value == "") { printf "  %-44s n/a\n", label; exit }
        met = (op == "<=") ? value + 0 <= limit + 0 : value + 0 >= limit + 0
        printf "  %-44s %6.2f  (%s: %s)\n", label, value, met ? "goal met" : "goal not met", goal
    }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "nan" || b == "nan" || b + 0 == 0) print "nan"; else printf "%.3f", a / b }'; }

unzipped_kib() { unzip -l "$1" | awk 'END { printf "%d", $1 / 1024 }'; }

# What the process holds before it imports anything (libraries, ICU data):
# the peak of a listing of an empty library.
read -r _ baseline_kib < <(measure "$folionix" list --data "$(mktemp -d "$scratch/library.XXXXXX")")
net_kib() { awk -v k="$1" -v b="$baseline_kib" 'BEGIN { if (k == "nan") print "nan"; else print k - b }'; }

small="$corpus/made-by-tools/GPL-3-pandoc.epub"
printf '%-20s %-8s %10s %12s\n' book tool "wall (s)" "peak (MiB)"
for book in "$corpus/epub/moby-dick.epub" "$large" "$small"; do
    name=$(basename "$book")
    if [[ ! -f "$book" ]]; then
        echo "missing: $book" >&2
        continue
    fi
    declare -A wall=() peak=()
    for tool in ours floor mutool; do
        read -r seconds kib < <(best_of "$tool" "$book")
        wall[$tool]=$seconds
        peak[$tool]=$kib
        printf '%-20s %-8s %10s %12s\n' "$name" "$tool" "$seconds" \
            "$(awk -v k="$kib" 'BEGIN { if (k == "nan") print "nan"; else printf "%.1f", k / 1024 }')"
    done
    verdict "ours / floor" "$(ratio "${wall[ours]}" "${wall[floor]}")" "<=" 1.5 \
        "$([[ "$book" == *moby-dick* ]] && echo "within 1.5x the floor" || echo "1.5x, as for moby-dick")"
    if [[ "$book" == "$small" ]]; then
        verdict "mutool / ours (times faster)" "$(ratio "${wall[mutool]}" "${wall[ours]}")" ">=" 2 "at least 2x faster than mutool"
    else
        verdict "mutool / ours (times faster)" "$(ratio "${wall[mutool]}" "${wall[ours]}")" ">=" 10 "at least 10x faster than mutool"
        verdict "peak memory / unzipped size" "$(ratio "${peak[ours]}" "$(unzipped_kib "$book")")" "<=" 3 "at most 3x the unzipped size"
        verdict "(peak - start-up) / unzipped size" "$(ratio "$(net_kib "${peak[ours]}")" "$(unzipped_kib "$book")")" "<=" 3 \
            "the same, without the $((baseline_kib / 1024)) MiB of start-up"
    fi
    unset wall peak
done

# Fifty distinct books: the corpus's EPUBs, each copy made distinct by one
# added entry.
books="$scratch/books"
mkdir -p "$books"
sources=("$corpus"/epub/*.epub "$corpus"/made-by-tools/*.epub)
if (( ${#sources[@]} > 0 )) && [[ -f "${sources[0]}" ]]; then
    for ((i = 0; i < 50; i++)); do
        copy="$books/book$i.epub"
        cp "${sources[i % ${#sources[@]}]}" "$copy"
        printf 'copy %d\n' "$i" > "$books/bench-note.txt"
        (cd "$books" && zip -q -0 "$copy" bench-note.txt)
    done
    batch=("$books"/book*.epub)
    best_batch="" best_single=""
    for ((r = 0; r < runs; r++)); do
        read -r seconds _ < <(measure "$folionix" import --data "$(mktemp -d "$scratch/library.XXXXXX")" "${batch[@]}")
        if [[ -z "$best_batch" ]] || awk -v a="$seconds" -v b="$best_batch" 'BEGIN { exit !(a + 0 < b + 0) }'; then best_batch=$seconds; fi
        library=$(mktemp -d "$scratch/library.XXXXXX")
        start=$(date +%s.%N)
        for b in "${batch[@]}"; do "$folionix" import --data "$library" "$b" >/dev/null 2>&1 || true; done
        seconds=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.3f", e - s }')
        if [[ -z "$best_single" ]] || awk -v a="$seconds" -v b="$best_single" 'BEGIN { exit !(a + 0 < b + 0) }'; then best_single=$seconds; fi
        rm -rf "$scratch"/library.*
    done
    printf '%-20s %-8s %10s\n' "50 books" "one cmd" "$best_batch"
    printf '%-20s %-8s %10s\n' "50 books" "singles" "$best_single"
    verdict "50 singles / one command (times faster)" "$(ratio "$best_single" "$best_batch")" ">=" 4 "at least 4x faster in one command"
fi
