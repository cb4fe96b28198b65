#!/bin/sh
# make run: installs the programs and their links into a staging root and
# shows what the system can do so far.
set -e
build=$1
root=$2
rm -rf "$root"
DESTDIR="$root" cmake --install "$build" --prefix / --component device > /dev/null
echo "kovanix staged in $root"
echo
"$root/bin/kovanix"
cat <<TXT
What works now: the multi-call framework (dispatch on the link name,
"kovanix NAME ...", --help, --install [-s]) and the applets listed above.
Try:  $root/bin/true; echo \$?      $root/bin/kovanix --help false
The boot of the device user space (init and the shell) comes with later work.
TXT
