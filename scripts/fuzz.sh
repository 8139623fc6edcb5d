#!/usr/bin/env bash
# Builds the libFuzzer targets of formats/fuzz with clang 14 and runs each
# for the given number of seconds (default 60) on its own corpus folder,
# seeded from the shared corpus of real books (../shared/corpus).
#
#   scripts/fuzz.sh [seconds]
#
# Findings are written to build/fuzz/artifacts/; new inputs that reach new
# code are kept in build/fuzz/corpus/<target>/ for the next run. The exit
# status is not zero when some target found something.
set -euo pipefail
seconds=${1:-60}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build/fuzz"
shared="$root/../shared/corpus"

missing=()
for pkg in clang-14 libclang-rt-14-dev; do
    status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done
if (( ${#missing[@]} )); then
    sudo=""
    [[ $(id -u) -eq 0 ]] || sudo="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DFOLIONIX_FUZZ=ON -DFOLIONIX_TESTS=OFF -DFOLIONIX_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target folionix_fuzz

# Seeds: small real files for the book readers, and the HTML entries of the
# corpus's EPUB books for the HTML reader. Large files only slow the runs.
seed_books() {
    local into=$1
    mkdir -p "$into"
    for folder in epub-hostile epub made-by-tools fb2 mobi txt; do
        [[ -d "$shared/$folder" ]] || continue
        find "$shared/$folder" -maxdepth 1 -type f -size -300k -exec cp -f {} "$into/" \;
    done
}
seed_html() {
    local into=$1
    mkdir -p "$into"
    python3 - "$shared" "$into" <<'PY'
import pathlib, sys, zipfile
shared, into = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
count = 0
for book in sorted(shared.glob("*/*.epub")):
    try:
        with zipfile.ZipFile(book) as archive:
            for info in archive.infolist():
                if info.filename.lower().endswith((".xhtml", ".html", ".htm")) and info.file_size < 200_000:
                    (into / f"{count:04d}.html").write_bytes(archive.read(info))
                    count += 1
    except Exception:
        pass
PY
}

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
mkdir -p "$build/artifacts"
status=0
for fuzzer in "$build"/fuzz/*Fuzz; do
    [[ -x "$fuzzer" ]] || continue
    name=$(basename "$fuzzer")
    seeds="$build/seeds/$name"
    if [[ ! -d "$seeds" ]]; then
        case "$name" in
            Html*) seed_html "$seeds" ;;
            *) seed_books "$seeds" ;;
        esac
    fi
    mkdir -p "$build/corpus/$name"
    echo "== $name for ${seconds}s"
    if ! "$fuzzer" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 -print_final_stats=1 \
        -artifact_prefix="$build/artifacts/$name-" "$build/corpus/$name" "$seeds"; then
        echo "!! $name found a problem: see $build/artifacts/"
        status=1
    fi
done
exit $status
