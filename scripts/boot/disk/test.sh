#!/bin/sh
# Checks of the applets on the real kernel, one step per line: "step NAME
# ok", or "step NAME FAIL" followed by what the step printed. Ends the
# system with poweroff.
step() {
    name=$1
    shift
    if sh -c "$*" > /tmp/step.out 2>&1; then
        echo "step $name ok"
    else
        echo "step $name FAIL"
        cat /tmp/step.out
    fi
}
cd /
echo "test: start"
step mount-listing 'mount | grep "^/dev/vda on /mnt type ext4 (rw" && mount -t proc | grep -q "^proc on /proc type proc"'
step mount-all 'mount | grep -q "^sysfs on /sys type sysfs (rw,nosuid,nodev,noexec" && mount | grep -q "^devtmpfs on /dev type devtmpfs"'
step kernel-log 'head -n 50 /dev/kmsg | grep -q "Linux version"'
step ps 'ps | grep -q "init"'
step text-pipe '[ "$(printf "b\na\nb\nc\n" | sort | uniq | tr a-z A-Z | head -n 2 | tail -n 1)" = B ]'
step tar 'mkdir -p /tmp/t/x && tar -cf /tmp/t/a.tar -C /mnt etc && tar -xf /tmp/t/a.tar -C /tmp/t/x && cmp /mnt/etc/inittab /tmp/t/x/etc/inittab'
step lsmod 'lsmod | grep "^virtio_blk " && lsmod | grep -q "^ext4 .*jbd2\|^jbd2 .*ext4"'
step modprobe-loop 'modprobe loop && lsmod | grep -q "^loop "'
step loop-mount 'mkdir -p /tmp/m && mount /mnt/img.ext2 /tmp/m && cmp /tmp/m/hello /mnt/etc/hello && mount | grep -q "^/dev/loop[0-9]* on /tmp/m type ext" && umount /tmp/m && [ -z "$(losetup)" ]'
step losetup-offset 'dev=$(losetup -f) && losetup -o 1024 $dev /mnt/img.ext2 && losetup $dev | grep -q "^$dev: 1024 /mnt/img.ext2" && losetup -d $dev && [ -z "$(losetup)" ] && ! losetup $dev 2> /tmp/e && grep -q "No such device or address" /tmp/e'
step remount-ro 'mount -o remount,ro /mnt && mount | grep -q "^/dev/vda on /mnt type ext4 (ro" && mount -o remount,rw /mnt && mount | grep -q "^/dev/vda on /mnt type ext4 (rw"'
step swap 'dd if=/dev/zero of=/mnt/swapfile bs=4096 count=64 2>/dev/null && chmod 600 /mnt/swapfile && mkswap /mnt/swapfile && swapon /mnt/swapfile && grep -q "^/mnt/swapfile " /proc/swaps && swapoff /mnt/swapfile && ! grep -q "^/mnt/swapfile " /proc/swaps && rm /mnt/swapfile'
step rmmod 'rmmod loop && ! lsmod | grep -q "^loop "'
step rmmod-busy '! rmmod ext4 2> /tmp/e && grep -q "^rmmod: ext4: " /tmp/e && lsmod | grep -q "^ext4 "'
step rmmod-missing '! rmmod loop 2> /tmp/e && grep -q "^rmmod: loop: " /tmp/e'
step modprobe-r-busy '! modprobe -r ext4 2> /tmp/e && grep -q "failed to remove module ext4" /tmp/e'
step modprobe-missing '! modprobe nosuchmodule 2> /tmp/e && grep -q "module nosuchmodule not found" /tmp/e'
# The loopback interface, a server and a client on 127.0.0.1 (the guest
# has no other network device). listen_wait PORT_HEX waits until a socket
# listens on the port.
listen_wait='n=0; until grep -q ":$0 00000000000000000000000000000000:0000 0A\|:$0 00000000:0000 0A" /proc/net/tcp /proc/net/tcp6; do [ $n -lt 300 ] || exit 1; n=$((n + 1)); usleep 100000; done'
export listen_wait
step loopback-up 'ifconfig lo 127.0.0.1 up && ifconfig lo | grep -q "inet addr:127.0.0.1"'
step nc-loopback '{ nc -l -p 5555 -s 127.0.0.1 > /tmp/got & } && sh -c "$listen_wait" 15B3 && echo over loopback | nc 127.0.0.1 5555 && wait && [ "$(cat /tmp/got)" = "over loopback" ]'
step httpd-wget 'httpd -f -p 8080 -h /mnt/etc & pid=$!; sh -c "$listen_wait" 1F90 && wget -q -O /tmp/hello http://127.0.0.1:8080/hello; st=$?; kill $pid; [ $st = 0 ] && cmp /tmp/hello /mnt/etc/hello'
echo "test: done"
poweroff
