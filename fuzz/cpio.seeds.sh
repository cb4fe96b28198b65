#!/bin/sh
# Seeds for the cpio target: newc and crc archives of a small tree with a
# hard link, a symbolic link and a FIFO.
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
cd "$t" && mkdir -p d/sub && printf one > d/a && ln d/a d/b && ln -s a d/l && mkfifo d/f &&
    printf two > d/sub/c
for f in newc crc; do
    find d | cpio -o -H $f > "$1/$f.cpio" 2>/dev/null
done
