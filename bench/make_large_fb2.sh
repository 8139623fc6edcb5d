#!/usr/bin/env bash
# Writes a large FictionBook 2 file for the import benchmark: about 10 MB of
# text in 200 sections of paragraphs with emphasis, footnote links into a
# notes body, an image per section and a cover. The text comes from a fixed
# word list with a fixed seed, so the book is the same on every run.
#
#   bash bench/make_large_fb2.sh OUTPUT.fb2
set -euo pipefail
out=${1:?usage: make_large_fb2.sh OUTPUT.fb2}
python3 - "$out" <<'PY'
import base64, random, sys, zlib, struct

def png(width, height):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    rows = b"".join(b"\x00" + b"".join(bytes((x * 5 % 256, y * 5 % 256, 128)) for x in range(width))
                    for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))

random.seed(12)
words = ("whale sea ship captain harpoon deck sail wind wave storm island voyage sailor rope mast "
         "ocean night morning light dark deep long white great old young men boat water").split()
sections, per_section = 200, 50_000
picture = base64.encodebytes(png(48, 48)).decode()
parts = ['<?xml version="1.0" encoding="utf-8"?>\n<FictionBook xmlns="http://www.gribuser.ru/xml/fictionbook/2.0" '
         'xmlns:l="http://www.w3.org/1999/xlink"><description><title-info><genre>adventure</genre>'
         '<author><first-name>Bench</first-name><last-name>Writer</last-name></author>'
         '<book-title>A Large Book</book-title><coverpage><image l:href="#cover.png"/></coverpage>'
         '<lang>en</lang></title-info></description><body><title><p>A Large Book</p></title>']
for s in range(1, sections + 1):
    parts.append(f'<section id="s{s}"><title><p>Chapter {s}</p></title><image l:href="#figure.png"/>')
    size = 0
    while size < per_section:
        text = " ".join(random.choice(words) for _ in range(random.randint(40, 120)))
        para = f'<p>{text[:30]} <emphasis>{text[30:60]}</emphasis>{text[60:]}<a l:href="#n{s}" type="note">{s}</a></p>'
        parts.append(para)
        size += len(para)
    parts.append('</section>')
parts.append('</body><body name="notes">')
for s in range(1, sections + 1):
    parts.append(f'<section id="n{s}"><title><p>{s}</p></title><p>A note to chapter {s}.</p></section>')
parts.append('</body>')
parts.append(f'<binary id="cover.png" content-type="image/png">{picture}</binary>')
parts.append(f'<binary id="figure.png" content-type="image/png">{picture}</binary></FictionBook>\n')
with open(sys.argv[1], "w", encoding="utf-8") as f:
    f.write("".join(parts))
PY
