#!/bin/sh
# make run: installs kovanix and its links into a staging root and boots it:
# kovanix runs as process 1 (init) in fresh PID, mount, UTS and IPC
# namespaces, with the staging root as its root and this terminal as its
# console. "poweroff" (or "halt", "reboot") in the console shell ends the run.
#
# As root the namespaces are made directly; any other user gets them inside
# a user namespace of their own (where the kernel allows unprivileged user
# namespaces), with root in it mapped to the user.
set -e
build=$1
root=$2
# chroot and mount live in the system directories, which an ordinary
# user's PATH may leave out.
PATH=$PATH:/usr/sbin:/sbin
die() {
    echo "make run: $*" >&2
    exit 1
}
for tool in cmake unshare chroot mount hostname stty tty; do
    command -v "$tool" > /dev/null || die "$tool is missing (make deps installs what the build needs)"
done
console=$(tty) || die "standard input must be a terminal"

rm -rf "$root" || die "cannot remove the old staging root $root"
DESTDIR="$root" cmake --install "$build" --prefix / --component device > /dev/null ||
    die "cannot install kovanix into $root"
here=$(dirname "$0")
{ cp -R "$here/root/." "$root/" && mkdir -p "$root/proc" "$root/dev/pts" "$root/tmp" "$root/root" "$root/sys"; } ||
    die "cannot fill the staging root $root"

# The shared libraries of a dynamically linked program, copied into the root.
copy_libraries() {
    ldd "$1" 2>/dev/null | awk '/=> \// {print $3} /^\t\// {print $1}' | while read -r lib; do
        cp -L --parents "$lib" "$root/" 2>/dev/null || true
    done
}
copy_libraries "$root/bin/kovanix"

# Device nodes the user space needs, bound from the host inside the mount
# namespace; init's log (/dev/tty5) is a plain file of the staging root.
for n in null zero full random urandom tty ptmx console tty5; do
    : > "$root/dev/$n" || die "cannot make $root/dev/$n"
done

# The staging root is bound onto itself first: a mount point, so that it is
# "/" in the booted system's mount table (and df shows it).
boot="set -e
mount --bind '$root' '$root'
for n in null zero full random urandom tty ptmx; do mount --bind /dev/\$n \"$root/dev/\$n\"; done
mount --bind /dev/pts '$root/dev/pts'
mount --bind '$console' '$root/dev/console'
mount -t proc proc '$root/proc'
hostname kovanix
exec env -i CONSOLE=/dev/console TERM='${TERM:-linux}' '$(command -v chroot)' '$root' /sbin/init"

if [ "$(id -u)" = 0 ]; then
    as_user=
else
    as_user="--user --map-root-user"
    echo "make run: not root; running inside a user namespace"
fi
saved=$(stty -g)
# In a child PID namespace the kernel's reboot call ends init by a signal:
# SIGINT for halt and power-off (the run ends), SIGHUP for restart (the
# root boots again). A subshell whose diagnostics go nowhere waits for
# unshare (which gets the terminal back as its standard error), so that no
# shell reports that signal: the terminal shows init's own messages.
while :; do
    st=0
    (sh -c 'exec 2>&3 3>&-; exec "$@"' sh unshare $as_user --pid --fork --kill-child --mount --uts --ipc \
        --propagation private sh -c "$boot"; exit $?) 3>&2 2>/dev/null || st=$?
    stty "$saved"
    case $st in
    129) echo "kovanix: restarting" ;;
    0|130) echo "kovanix: powered off"; exit 0 ;;
    *) die "the run ended with status $st" ;;
    esac
done
