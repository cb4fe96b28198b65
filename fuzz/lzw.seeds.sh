#!/bin/sh
# Seeds for the LZW target: ".Z" data (without its two magic bytes) at
# several code widths.
cd "$(dirname "$0")/.."
for b in 10 12 16; do
    compress -b$b -c < README.md | tail -c +3 > "$1/readme$b"
done
head -c 30000 /dev/zero | compress -c | tail -c +3 > "$1/zeros"
