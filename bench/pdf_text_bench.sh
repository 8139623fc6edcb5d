#!/usr/bin/env bash
# PDF page text benchmark, run on demand (not part of the test suite): the
# positioned text of every page of the largest corpus PDF and of a generated
# 500-page PDF (corpus text set by `mutool create`), by `pdf_text_bench`
# beside `mutool draw -F stext` and `pdftotext -bbox` on the same files, each
# the best of RUNS (default 3) wall times; then our time over each peer's.
# pdf_text_bench also searches every page for a word and reports the font
# decoders made beside those cached.
#
#   bash bench/pdf_text_bench.sh            # FOLIONIX_BUILD_DIR, RUNS may be set
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${FOLIONIX_BUILD_DIR:-$root/build/release}"
runs="${RUNS:-3}"
corpus="${FOLIONIX_CORPUS:-$root/../shared/corpus}"
bench="$build/bench/pdf_text_bench"

need=()
command -v mutool >/dev/null || need+=(mupdf-tools)
command -v pdftotext >/dev/null || need+=(poppler-utils)
if (( ${#need[@]} )); then
    sudo=""
    [[ $(id -u) -eq 0 ]] || sudo="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq --no-install-recommends "${need[@]}"
fi
[[ -x "$bench" ]] || { echo "build $bench first (bash /work/wt/check.sh release or cmake --build)"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

largest=$(ls -S "$corpus"/pdf/*.pdf | head -1)

# 500 pages of 50 lines of corpus text, in Helvetica and Times.
generated="$work/generated-500.pdf"
python3 - "$corpus" "$work/pages.txt" <<'PY'
import pathlib, re, sys
corpus, out = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
words = []
for f in sorted(corpus.rglob("*.fb2"))[:5]:
    words += re.sub(r"<[^>]+>", " ", f.read_text("utf-8", "replace")).split()
words = [w for w in words if all(32 <= ord(c) < 127 and c not in "()\\" for c in w)] or ["lorem", "ipsum"]
lines, i = [], 0
for page in range(500):
    lines.append("%%MediaBox 0 0 595 842\n%%Font F1 Helvetica\n%%Font F2 Times-Roman\nBT /F1 10 Tf 50 800 Td 12 TL")
    for line in range(50):
        text = " ".join(words[(i + k) % len(words)] for k in range(12)); i += 12
        font = "/F2 10 Tf " if line % 2 else "/F1 10 Tf "
        lines.append(font + "(" + text + ") Tj T*")
    lines.append("ET\n%%Page")
out.write_text("\n".join(lines))
PY
# mutool create starts a page at each "%%MediaBox"; one file per page.
mkdir -p "$work/pages"
awk -v dir="$work/pages" '/^%%MediaBox/{n++} {print > (dir "/p" sprintf("%04d", n) ".txt")}' "$work/pages.txt"
sed -i '/^%%Page$/d' "$work"/pages/p*.txt
mutool create -o "$generated" "$work"/pages/p*.txt

best() {  # best wall time of $runs runs of the command, in seconds
    local best=""
    for _ in $(seq "$runs"); do
        local start end t
        start=$(date +%s.%N); "$@" >/dev/null 2>&1 || true; end=$(date +%s.%N)
        t=$(echo "$end - $start" | bc -l)
        if [[ -z "$best" ]] || (( $(echo "$t < $best" | bc -l) )); then best=$t; fi
    done
    echo "$best"
}

for file in "$largest" "$generated"; do
    echo "== $(basename "$file")"
    "$bench" the "$file"
    ours=$(best "$bench" the "$file")
    mu=$(best mutool draw -F stext -o /dev/null "$file")
    pt=$(best pdftotext -bbox "$file" /dev/null)
    printf "ours %.3f s, mutool stext %.3f s, pdftotext -bbox %.3f s; ours/mutool %.2f, ours/pdftotext %.2f\n" \
        "$ours" "$mu" "$pt" "$(echo "$ours / $mu" | bc -l)" "$(echo "$ours / $pt" | bc -l)"
done
