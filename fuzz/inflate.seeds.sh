#!/bin/sh
# Seeds for the inflate target: small gzip files at both ends of the levels.
cd "$(dirname "$0")/.."
for l in 1 9; do
    gzip -$l -c README.md > "$1/readme$l.gz"
    gzip -$l -c Makefile > "$1/make$l.gz"
done
printf '' | gzip > "$1/empty.gz"
