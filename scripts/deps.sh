#!/bin/sh
# Installs what the build and the tests need on a Debian machine, idempotently:
# nothing is fetched when everything is already present.
set -e

need=""
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'ok installed'; }

# One line a family, so that each adds its own peers without touching the others.
pkgs="cmake ninja-build g++ libgtest-dev libcrypt-dev clang"             # build
pkgs="$pkgs g++-arm-linux-gnueabihf qemu-user-static binfmt-support"   # device build
pkgs="$pkgs hyperfine tmux dash util-linux iproute2 procps file python3" # test tools
pkgs="$pkgs gzip tar cpio unzip curl wget sharutils pigz libarchive-tools" # peers
pkgs="$pkgs bzip2 lbzip2 pbzip2 ncompress zip rpm rpm2cpio" # bzip2, .Z, zip, rpm peers; bzip2 packs the usage texts
pkgs="$pkgs lighttpd mini-httpd apache2-utils python3-pyftpdlib inetutils-telnet netcat-openbsd tftp-hpa tftpd-hpa bind9-dnsutils dnsmasq-base chromium-headless-shell" # network peers
pkgs="$pkgs libdeflate-tools"                                           # gzip peer: libdeflate's gzip
pkgs="$pkgs passwd util-linux libc-bin"                                  # account peers: useradd, pwck, grpck, last, getent
pkgs="$pkgs sed grep findutils patch diffutils"                          # peers of the text and search tools
pkgs="$pkgs net-tools iputils-ping iputils-arping traceroute hostname" # network configuration peers
pkgs="$pkgs mawk gawk original-awk"                                     # awk peers
pkgs="$pkgs dnsmasq-base isc-dhcp-client isc-dhcp-server ethtool"      # DHCP peers; ethtool: full checksums for qemu
pkgs="$pkgs qemu-system-arm kmod e2fsprogs squashfs-tools strace xz-utils" # the boot on an ARM kernel; module, mount, loop and swap peers

for p in $pkgs; do
    have_pkg "$p" || need="$need $p"
done

if [ -n "$need" ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get -o DPkg::Lock::Timeout=900 update -qq
    apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends $need
fi

# Debian ships no armhf libcrypt for the cross toolchain: unpack the armhf
# packages into the cross sysroot.
sysroot=/usr/arm-linux-gnueabihf
if [ ! -e "$sysroot/lib/libcrypt.a" ]; then
    dpkg --print-foreign-architectures | grep -qx armhf || {
        dpkg --add-architecture armhf
        apt-get -o DPkg::Lock::Timeout=900 update -qq
    }
    tmp=$(mktemp -d)
    (cd "$tmp" && apt-get download -qq libcrypt1:armhf libcrypt-dev:armhf)
    for deb in "$tmp"/*.deb; do dpkg -x "$deb" "$tmp/root"; done
    mkdir -p "$sysroot/lib" "$sysroot/include"
    cp -a "$tmp/root/usr/include/." "$sysroot/include/"
    for d in "$tmp/root/lib/arm-linux-gnueabihf" "$tmp/root/usr/lib/arm-linux-gnueabihf"; do
        [ -d "$d" ] && cp -a "$d/." "$sysroot/lib/"
    done
    # libcrypt.so in the -dev package points at an absolute path of the target.
    rm -f "$sysroot/lib/libcrypt.so"
    so=$(cd "$sysroot/lib" && ls libcrypt.so.* | head -n1)
    ln -s "$so" "$sysroot/lib/libcrypt.so"
    rm -rf "$tmp"
fi

# Debian's armmp kernel with its modules, for the boot under qemu-system-arm
# and the module tools' tests: downloaded and unpacked, never installed.
# depmod adds the dependency and alias files that installing would make.
armmp=/var/cache/kovanix/armmp
if [ ! -e "$armmp/release" ]; then
    dpkg --print-foreign-architectures | grep -qx armhf || {
        dpkg --add-architecture armhf
        apt-get -o DPkg::Lock::Timeout=900 update -qq
    }
    kpkg=$(apt-cache depends linux-image-armmp:armhf | sed -n 's/.*Depends: \(linux-image-[^ ]*\)$/\1/p' | head -n1)
    [ -n "$kpkg" ] || { echo "deps: no armhf armmp kernel package found" >&2; exit 1; }
    mkdir -p "${armmp%/*}"
    tmp=$(mktemp -d "$armmp.XXXXXX")
    chmod 755 "$tmp"
    (cd "$tmp" && apt-get -o APT::Sandbox::User=root download -qq "$kpkg")
    dpkg -x "$tmp"/*.deb "$tmp/root"
    rel=$(ls "$tmp/root/lib/modules")
    depmod -b "$tmp/root" "$rel"
    echo "$rel" > "$tmp/root/release"
    # A parallel run may have finished first: its tree stays.
    mv -T "$tmp/root" "$armmp" 2>/dev/null || true
    rm -rf "$tmp"
fi

# Run ARM binaries directly through qemu-user (flags PF: works in chroots).
if [ -d /proc/sys/fs/binfmt_misc ] && [ ! -e /proc/sys/fs/binfmt_misc/register ]; then
    mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc 2>/dev/null || true
fi
if [ ! -e /proc/sys/fs/binfmt_misc/qemu-arm ]; then
    update-binfmts --enable qemu-arm 2>/dev/null || true
fi
if [ ! -e /proc/sys/fs/binfmt_misc/qemu-arm ]; then
    echo "deps: cannot register qemu-arm with binfmt_misc" >&2
    exit 1
fi
