#!/bin/sh
# Creates the applet links of an installed kovanix in a root tree:
#   install-links.sh DESTDIR LINKS_FILE
# Links are relative symbolic links to /bin/kovanix, valid both inside
# the tree and on the device.
set -e
root=$1
list=$2
while IFS= read -r link; do
    dir=${link%/*}
    mkdir -p "$root$dir"
    # One "../" per directory level below the root.
    up=$(printf '%s' "$dir" | sed 's|/[^/]*|../|g')
    [ -n "$up" ] || up=./
    target="${up}bin/kovanix"
    [ "$link" = /bin/kovanix ] && continue
    ln -sfn "$target" "$root$link"
done < "$list"
