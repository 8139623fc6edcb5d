#!/usr/bin/env bash
# End-to-end import benchmark, run on demand (not part of the test suite).
# Times whole processes with /usr/bin/time -v (wall time, peak resident set):
# our `folionix import`, the physical floor of an import (build/.../bench/
# import_floor: read + MD5, inflate every entry, parse the XML entries with
# libxml2, write the entries with one sync each, rename into place) and
# `mutool draw -F text`, on moby-dick.epub of the shared corpus, on a large
# generated EPUB (about 10 MB of text in 200 chapters with images) and on a
# small book (GPL-3-pandoc.epub); then 50 distinct books in one command
# against 50 single imports in a row. "ours" imports into a library that is
# set up already (the usual import), "ours-fresh" into a new data folder (the
# first command, which also adds the starter book). Prints each run (best of
# RUNS, default 3), the load average, our time over the floor and the goals:
#   moby-dick within 1.5 times the floor and at least 10 times faster than
#   mutool, even on a loaded machine;
#   the small book at least 2 times faster than mutool;
#   50 books in one command at least 4 times faster than 50 single imports;
#   peak memory of an import at most 3 times the book's unzipped size plus 8 MiB.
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
cmake --build "$build" -j"${JOBS:-4}" --target folionix folionix_prepared_packages import_floor >/dev/null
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

# A library set up by a first command; each run of "ours" imports into a copy.
setup="$scratch/setup"
"$folionix" list --data "$setup" >/dev/null

# Sets `command` to the command line of a tool on a book; ours and the floor
# get a fresh folder each run.
command_of() {
    local library
    case "$1" in
        ours)
            library=$(mktemp -d "$scratch/library.XXXXXX")
            cp -a "$setup/." "$library/"
            command=("$folionix" import --data "$library" "$2") ;;
        ours-fresh) command=("$folionix" import --data "$(mktemp -d "$scratch/library.XXXXXX")/data" "$2") ;;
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

mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

# The memory goal of a book: 3 times its unzipped size plus 8 MiB, in KiB.
memory_goal_kib() { awk -v u="$1" 'BEGIN { printf "%d", 3 * u + 8 * 1024 }'; }

small="$corpus/made-by-tools/GPL-3-pandoc.epub"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-20s %-10s %10s %12s\n' book tool "wall (s)" "peak (MiB)"
for book in "$corpus/epub/moby-dick.epub" "$large" "$small"; do
    name=$(basename "$book")
    if [[ ! -f "$book" ]]; then
        echo "missing: $book" >&2
        continue
    fi
    declare -A wall=() peak=()
    for tool in ours ours-fresh floor mutool; do
        read -r seconds kib < <(best_of "$tool" "$book")
        wall[$tool]=$seconds
        peak[$tool]=$kib
        printf '%-20s %-10s %10s %12s\n' "$name" "$tool" "$seconds" \
            "$(awk -v k="$kib" 'BEGIN { if (k == "nan") print "nan"; else printf "%.1f", k / 1024 }')"
    done
    verdict "ours / floor" "$(ratio "${wall[ours]}" "${wall[floor]}")" "<=" 1.5 \
        "$([[ "$book" == *moby-dick* ]] && echo "within 1.5x the floor" || echo "1.5x, as for moby-dick")"
    for tool in ours ours-fresh; do
        if [[ "$book" == "$small" ]]; then
            verdict "mutool / $tool (times faster)" "$(ratio "${wall[mutool]}" "${wall[$tool]}")" ">=" 2 \
                "at least 2x faster than mutool draw -F text"
        else
            verdict "mutool / $tool (times faster)" "$(ratio "${wall[mutool]}" "${wall[$tool]}")" ">=" 10 \
                "at least 10x faster than mutool draw -F text, even on a loaded machine"
        fi
    done
    unzipped=$(unzipped_kib "$book")
    goal=$(memory_goal_kib "$unzipped")
    verdict "peak memory / (3x unzipped + 8 MiB)" "$(ratio "${peak[ours]}" "$goal")" "<=" 1 \
        "at most 3x the unzipped size + 8 MiB ($(mib "$goal") MiB; unzipped $(mib "$unzipped") MiB)"
    verdict "peak memory / unzipped size" "$(ratio "${peak[ours]}" "$unzipped")" "<=" \
        "$(awk -v g="$goal" -v u="$unzipped" 'BEGIN { printf "%.3f", g / u }')" "the same goal as a ratio"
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
