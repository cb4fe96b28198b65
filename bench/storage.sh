# mount's listing and lsmod against util-linux mount and kmod lsmod, each
# in a private mount namespace of its own: 400 more tmpfs mounts for the
# listing, and 150 modules in a /proc/modules and /sys/module of the
# bench's own (the host's are left alone and may have none).
sb=$results/storage
mkdir -p "$sb/bin" "$sb/mnt"
cat > "$sb/setup.sh" <<SETUP
i=0
while [ \$i -lt 400 ]; do
    mkdir -p $sb/mnt/\$i && mount -t tmpfs -o size=64k bench\$i $sb/mnt/\$i
    i=\$((i + 1))
done
mkdir -p $sb/proc && mount --rbind /proc $sb/proc && mount -t tmpfs none /proc
for e in $sb/proc/*; do [ "\${e##*/}" = modules ] || ln -s \$e /proc/; done
mount -t tmpfs none /sys/module
awk 'BEGIN { for (i = 0; i < 150; i++) printf "mod_%d %d %d %s Live 0xbf%06x\n", i, 16384 + i * 512,
    i % 3 ? 1 : 0, i % 3 ? "mod_" (i - 1) "," : "-", i * 4096 }' > /proc/modules
while read -r name size refs by state addr; do
    mkdir -p /sys/module/\$name/holders
    echo \$size > /sys/module/\$name/coresize
    echo \$refs > /sys/module/\$name/refcnt
    echo live > /sys/module/\$name/initstate
    [ "\$by" = - ] || ln -s ../../\${by%,} /sys/module/\$name/holders/
done < /proc/modules
SETUP
real_hyperfine=$(command -v hyperfine)
cat > "$sb/bin/hyperfine" <<WRAP
#!/bin/sh
exec unshare --mount --propagation private sh -c '. $sb/setup.sh; exec $real_hyperfine "\$@"' hyperfine "\$@"
WRAP
chmod 755 "$sb/bin/hyperfine"
PATH=$sb/bin:$PATH compare "mount (400 more mounts)" "$native/kovanix mount" "mount"
PATH=$sb/bin:$PATH compare "mount -t tmpfs (400 more mounts)" "$native/kovanix mount -t tmpfs" "mount -t tmpfs"
PATH=$sb/bin:$PATH compare "lsmod (150 modules)" "$native/kovanix lsmod" "lsmod"
