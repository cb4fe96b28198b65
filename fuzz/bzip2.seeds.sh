#!/bin/sh
# Seeds for the bzip2 target: small streams of both block-size ends, of
# the other writers, and two streams in one file.
cd "$(dirname "$0")/.."
for l in 1 9; do
    bzip2 -$l -c README.md > "$1/readme$l.bz2"
done
head -c 3000 Makefile | lbzip2 -c > "$1/make.lbz2"
printf '' | bzip2 > "$1/empty.bz2"
head -c 20000 /dev/zero | bzip2 > "$1/zeros.bz2"
cat "$1/readme1.bz2" "$1/empty.bz2" > "$1/two.bz2"
