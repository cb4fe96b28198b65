#!/bin/sh
# Seeds for the unzip target: stored and deflated members, a directory, and
# a streamed archive with data descriptors.
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
cd "$t" && mkdir -p d/sub && printf one > d/a && head -c 3000 /etc/services > d/sub/b && : > d/e
zip -q -r -0 "$1/stored.zip" d
zip -q -r -9 "$1/deflated.zip" d
zip -q -r - d | cat > "$1/streamed.zip"
