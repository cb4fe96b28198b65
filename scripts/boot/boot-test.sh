#!/bin/sh
# Boots the armhf build on Debian's armmp kernel under qemu-system-arm -M
# virt, twice: from the build's initial RAM file system, whose init mounts
# a virtio ext4 disk and runs the checks of its /test.sh; and through
# switch_root into the disk's own root. Reads the serial console and fails
# with its log when an expected line does not come in order; poweroff ends
# qemu. No network device.
#   boot-test.sh BUILD_DIR
# With KOVANIX_BOOT_LOGS=DIR the console logs of the boots are kept there.
set -eu
build=$1
here=$(cd "$(dirname "$0")" && pwd)
armmp=/var/cache/kovanix/armmp
release=$(cat "$armmp/release")
initramfs=$build/boot/initramfs.cpio
[ -e "$initramfs" ] || { echo "boot-test: no $initramfs (make arm builds it)" >&2; exit 1; }
w=$(mktemp -d "${TMPDIR:-/tmp}/kovanix-boot.XXXXXX")
qemu_pid=
trap '[ -z "$qemu_pid" ] || kill "$qemu_pid" 2>/dev/null; rm -rf "$w"' EXIT

# The disk: the program with its links, the disk root's /etc, the checks,
# and a small ext2 image to mount through a loop device.
mkdir -p "$w/disk/bin" "$w/disk/proc" "$w/disk/dev" "$w/disk/mnt" "$w/disk/tmp" "$w/img"
cp -R "$here/disk/." "$w/disk/"
arm-linux-gnueabihf-strip -o "$w/disk/bin/kovanix" "$build/kovanix"
for n in $(sed 's|.*/||' "$build/gen/applet_links.txt"); do
    [ "$n" = kovanix ] || ln -s kovanix "$w/disk/bin/$n"
done
cp "$here/disk/etc/hello" "$w/img/hello"
mke2fs -q -t ext2 -d "$w/img" -F "$w/disk/img.ext2" 1M
mke2fs -q -t ext4 -d "$w/disk" -F "$w/disk.img" 48M

# boot NAME APPEND LINE...: boots with the kernel command line APPEND and
# waits for the console lines, each after the one before.
boot() {
    name=$1 append=$2
    shift 2
    log=$w/$name.log
    : > "$log"
    qemu-system-arm -M virt,highmem=off -cpu cortex-a15 -smp 1 -m 256 -nographic -nic none -no-reboot \
        -kernel "$armmp/boot/vmlinuz-$release" -initrd "$initramfs" -append "console=ttyAMA0 panic=1 $append" \
        -drive "file=$w/disk.img,format=raw,if=none,id=disk" -device virtio-blk-device,drive=disk \
        < /dev/null > "$log" 2>&1 &
    qemu_pid=$!
    t0=$(date +%s)
    from=1
    for want in "$@"; do
        idle=0
        until at=$(tail -n "+$from" "$log" | grep -nF -m 1 -- "$want"); do
            if ! kill -0 "$qemu_pid" 2>/dev/null; then
                at=$(tail -n "+$from" "$log" | grep -nF -m 1 -- "$want") && break
                fail "$name" "qemu ended before \"$want\""
            fi
            idle=$((idle + 1))
            [ "$idle" -lt 600 ] || fail "$name" "no \"$want\" within 600 s"
            sleep 1
        done
        from=$((from + ${at%%:*}))
        case $want in
        "test: start" | "root: the disk is the root") echo "boot-test: $name: \"$want\" $(($(date +%s) - t0)) s after qemu started" ;;
        esac
    done
    wait "$qemu_pid" || fail "$name" "qemu failed"
    qemu_pid=
    ! grep -q "FAIL\|Kernel panic\|cannot umount" "$log" || fail "$name" "a failure on the console"
    echo "boot-test: $name boot passed"
    [ -z "${KOVANIX_BOOT_LOGS:-}" ] || cp "$log" "$KOVANIX_BOOT_LOGS/"
}
fail() {
    echo "boot-test: $1 boot: $2; the console showed:" >&2
    cat "$w/$1.log" >&2
    exit 1
}

steps=$(sed -n "s/^step \([^ ]*\) .*/step \1 ok/p" "$here/disk/test.sh")
IFS='
'
boot initramfs "" "Linux version" "rcS: start" "rcS: kernel file systems mounted" "rcS: drivers loaded" \
    "rcS: disk mounted" "test: start" $steps "test: done" "Requesting system poweroff" "reboot: Power down"
boot switch_root "rdinit=/etc/init.d/switch" "switch: start" "switch: disk mounted" \
    "root: the disk is the root" "root: init runs from the disk" "Requesting system poweroff" "reboot: Power down"
