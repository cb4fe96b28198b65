// mount, umount, losetup, mkswap, swapon/swapoff, pivot_root and
// switch_root on real loop devices and file systems (images made with
// mke2fs and mksquashfs), each script in a private mount namespace;
// util-linux mount, losetup, swapon and blkid are the peers.
#include "harness/harness.h"

namespace {

std::string sq(const std::string &s) { return "'" + s + "'"; }

// Runs script with sh in a fresh private mount namespace: $K is kovanix,
// $T the temp directory, k runs an applet, and img NAME TYPE KIB makes an
// image file $T/NAME holding a file "hello".
run_result in_ns(const temp_dir &t, const std::string &script, const std::string &ns = "--mount")
{
    write_file(t / "run.sh", "set -u\nK=" + sq(kovanix_bin) + "\nT=" + sq(t.path) +
                                 "\nk() { \"$K\" \"$@\"; }\n"
                                 "img() { mkdir -p $T/src.$1 && echo hello > $T/src.$1/hello && case $2 in\n"
                                 "  squashfs) mksquashfs $T/src.$1 $T/$1 -quiet -noappend > /dev/null ;;\n"
                                 "  *) mke2fs -q -t $2 -d $T/src.$1 -F $T/$1 $3 ;; esac; }\n" +
                                 script);
    return host_sh("exec unshare " + ns + " --propagation private sh " + sq(t / "run.sh"));
}

// The type and options of the mount on a target, as /proc/mounts has them.
const char mount_fields[] = "fields() { awk -v d=\"$1\" '$2 == d { print $3, $4 }' /proc/mounts; }\n";

TEST(Mount, OptionsReachTheKernelAsWithUtilLinux)
{
    // Each case mounts once with kovanix on $T/a and once with util-linux
    // on $T/b; the two entries of /proc/mounts must agree.
    const char *cases[] = {
        "-t tmpfs -o size=1m,mode=0700 none",
        "-t tmpfs -o ro,nosuid,nodev,noexec none",
        "-t tmpfs -o strictatime none",
        "-t tmpfs -o lazytime,nodiratime none",
        "-t tmpfs -o noatime,sync,dirsync none",
        "-t tmpfs -o relatime,nr_inodes=100 none",
        "-t tmpfs -o defaults,rw,suid,dev,exec,async,atime none",
        "-r -t tmpfs none",
        "-t ext2 $T/e2.img",
        "-t squashfs,ext4,ext2 $T/e2.img",
        "$T/e2.img",
        "-t auto -o ro $T/e4.img",
        "-o noexec,nosymfollow $T/e4.img",
        "$T/sq.img",
        "--bind $T/dir",
        "--bind -o ro,nosuid $T/dir",
        "-o bind,ro $T/dir",
    };
    temp_dir t;
    std::string script = std::string(mount_fields) +
                         "img e2.img ext2 1M; img e4.img ext4 2M; img sq.img squashfs; mkdir $T/dir $T/a $T/b\n";
    for (const char *c : cases)
        script += std::string("k mount ") + c + " $T/a; a=$?; /usr/bin/mount " + c + " $T/b 2> /dev/null; b=$?\n" +
                  "echo \"$a $b $(fields $T/a) | $(fields $T/b)\"; umount $T/a; umount $T/b\n";
    auto r = in_ns(t, script);
    ASSERT_EQ(r.status, 0) << r.err;
    size_t at = r.out.find("\n0 ");
    ASSERT_NE(at, std::string::npos) << r.out << r.err;
    for (const char *c : cases) {
        size_t end = r.out.find('\n', at + 1);
        std::string line = r.out.substr(at + 1, end - at - 1), ours = line.substr(0, line.find(" | "));
        EXPECT_EQ(ours.substr(0, 4), "0 0 ") << c << ": " << line << "\n" << r.err;
        EXPECT_EQ("0 0 " + line.substr(line.find(" | ") + 3), ours) << c;
        EXPECT_GT(ours.size(), 4u) << c;
        at = end;
    }
}

TEST(Mount, ListingAndRemount)
{
    temp_dir t;
    auto r = in_ns(t, std::string(mount_fields) + "img e4.img ext4 2M; mkdir $T/a $T/b $T/c $T/d\n"
                                                   "k mount -t tmpfs -o size=2m none $T/a && k mount $T/e4.img $T/b &&\n"
                                                   "k mount --bind $T/a $T/c && k mount $T/a $T/d || echo mount failed\n"
                                                   // util-linux names the image file where a loop device it set up
                                                   // is the source; kovanix shows what /proc/mounts holds.
                                                   "loop=$(awk -v d=$T/b '$2 == d { print $1 }' /proc/mounts)\n"
                                                   "k mount > $T/ours; /usr/bin/mount | sed \"s|^$T/e4.img |$loop |\" > $T/theirs; cmp $T/ours $T/theirs && echo same listing\n"
                                                   "k mount -t ext4 > $T/ours; /usr/bin/mount -t ext4 | sed \"s|^$T/e4.img |$loop |\" > $T/theirs; cmp $T/ours $T/theirs && echo same ext4\n"
                                                   "grep -c \"^none on $T/[acd] type tmpfs\" $T/ours\n"
                                                   "k mount -o remount,ro $T/b && fields $T/b\n"
                                                   "k mount -o remount,rw,noatime $T/b && fields $T/b\n"
                                                   "k mount -r -o remount $T/a && fields $T/a\n"
                                                   "k mount -o remount,strictatime,lazytime $T/a && fields $T/a\n"
                                                   "k mount -o rprivate $T/a && echo propagation $?\n"
                                                   "k mount -o remount,ro $T/nowhere; echo status $?\n"
                                                   "k mount a b c; echo status $?\n");
    EXPECT_NE(r.out.find("same listing\nsame ext4\n0\n"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("\next4 ro,relatime\next4 rw,noatime\ntmpfs ro,relatime,size=2048k"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\ntmpfs ro,lazytime,size=2048k\npropagation 0\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("propagation 0\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("mount: can't find " + t.path + "/nowhere in /proc/mounts\n"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("status 1\nstatus 1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("Usage: mount"), std::string::npos) << r.err;
}

TEST(Mount, LoopDevicesAreReleasedAndNeverShared)
{
    temp_dir t;
    // Two images whose paths agree in their first 64 bytes: the kernel
    // keeps only those, so the device and inode tell them apart.
    std::string longdir = "$T/" + std::string(70, 'd');
    auto r = in_ns(t, "img e2.img ext2 1M; mkdir $T/a $T/b $T/c " + longdir + "\n"
                      "mkdir -p $T/src.x && echo other > $T/src.x/hello && mke2fs -q -t ext2 -d $T/src.x -F " + longdir + "/x1 1M\n"
                      "cp $T/e2.img " + longdir + "/x2\n"
                      "k mount " + longdir + "/x1 $T/a && k mount " + longdir + "/x2 $T/b && cat $T/a/hello $T/b/hello\n"
                      "[ \"$(awk -v d=$T/a '$2 == d { print $1 }' /proc/mounts)\" != \"$(awk -v d=$T/b '$2 == d { print $1 }' /proc/mounts)\" ] && echo two devices\n"
                      "k mount $T/e2.img $T/c && k mount $T/e2.img $T/a && [ $(grep -c \"^$(awk -v d=$T/c '$2 == d { print $1 }' /proc/mounts) \" /proc/mounts) = 2 ] && echo reused\n"
                      "k umount $T/a $T/c; k umount $T/a $T/b\n"
                      "losetup -j $T/e2.img; losetup -j " + longdir + "/x1; echo released\n"
                      // A file that holds no file system: the mount fails and its
                      // loop device goes again.
                      "head -c 65536 /dev/zero > $T/zero.img; k mount -t ext2 $T/zero.img $T/a; echo status $?\n"
                      "losetup -j $T/zero.img; echo zero released\n"
                      // -D keeps the binding; a device mount did not make is kept.
                      "k mount $T/e2.img $T/a && k umount -D $T/a && dev=$(losetup -j $T/e2.img | cut -d: -f1) && echo kept $dev\n"
                      "k mount $dev $T/a && k umount $T/a && losetup $dev > /dev/null && echo still bound\n"
                      "k mount $dev $T/a && k umount -d $T/a && [ -z \"$(losetup -j $T/e2.img)\" ] && echo detached\n");
    EXPECT_NE(r.out.find("other\nhello\ntwo devices\nreused\nreleased\n"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("status 255\nzero released\n"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.err.find("mount: mounting /dev/loop"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("kept /dev/loop"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("still bound\ndetached\n"), std::string::npos) << r.out << r.err;
}

TEST(Mount, AllOfFstab)
{
    temp_dir t;
    // An fstab of this test over the real one; 300 failing entries must
    // not wrap the status round to a small number.
    std::string fstab = "# comment\n"
                        "none " + t.path + "/a tmpfs size=1m,mode=0750 0 0\n"
                        "none " + t.path + "/b tmpfs noauto 0 0\n"
                        "/dev/nosuch none swap sw 0 0\n"
                        "" + t.path + "/e2.img " + t.path + "/c ext2 ro 0 0\n"
                        "none " + t.path + "/d ramfs defaults 0 0\n";
    std::string bad;
    for (int i = 0; i < 300; i++)
        bad += "none " + t.path + "/missing/" + std::to_string(i) + " tmpfs defaults 0 0\n";
    write_file(t / "fstab", fstab);
    write_file(t / "fstab.bad", fstab + bad);
    auto r = in_ns(t, std::string(mount_fields) + "img e2.img ext2 1M; mkdir $T/a $T/b $T/c $T/d\n"
                                                   "mount --bind $T/fstab /etc/fstab\n"
                                                   "k mount -a; echo status $?; k mount -a; echo again $?\n"
                                                   "fields $T/a; fields $T/b; fields $T/c; fields $T/d; grep -c \" $T/a \" /proc/mounts\n"
                                                   "k umount $T/a $T/c $T/d; k mount -a -t tmpfs,ext2; echo typed $?; fields $T/c; fields $T/d\n"
                                                   "k umount $T/a $T/c; k mount -a -t notmpfs,ext2; echo negated $?; fields $T/a; fields $T/d\n"
                                                   "k umount $T/d; k mount $T/b && fields $T/b && k umount $T/b\n"
                                                   "k mount $T/e2.img && fields $T/c && k umount $T/c\n"
                                                   "k mount -o remount,rw,noexec $T/nothere; echo lookup $?\n"
                                                   "mount --bind $T/fstab.bad /etc/fstab; k mount -a 2> /dev/null; echo status $?\n");
    EXPECT_NE(r.out.find("status 0\nagain 0\ntmpfs rw,relatime,size=1024k,mode=750\n"
                         "ext2 ro,relatime\nramfs rw,relatime\n1\n"),
              std::string::npos)
        << r.out << r.err;
    EXPECT_NE(r.out.find("typed 0\next2 ro,relatime\nnegated 0\nramfs rw,relatime\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\ntmpfs rw,relatime\next2 ro,relatime\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("lookup 1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("status 255\n"), std::string::npos) << r.out;
}

TEST(Umount, ByTargetSourceBusyAndAll)
{
    temp_dir t;
    auto r = in_ns(t, std::string(mount_fields) +
                          "mkdir $T/a $T/b $T/c\n"
                          "k mount -t tmpfs src1 $T/a && k mount -t tmpfs src1 $T/b && k umount src1; echo by source $?\n"
                          "grep -c '^src1 ' /proc/mounts\n"
                          "k mount -t tmpfs busy $T/a && : > $T/a/held && exec 3< $T/a/held\n"
                          "k umount $T/a; echo plain $?\n"
                          "k umount -r $T/a; echo readonly $?; fields $T/a\n"
                          "k umount -f $T/a; echo forced $?\n"
                          "k umount -l $T/a; echo lazy $?; fields $T/a; exec 3>&-\n"
                          "k umount $T/nothing; echo missing $?\n"
                          "k umount; echo usage $?\n"
                          "k mount -t tmpfs t1 $T/a && k mount -t ramfs t2 $T/b && k umount -t ramfs; echo typed $?; fields $T/a; fields $T/b\n"
                          "k umount $T/a\n"
                          // -a in a namespace of its own: the nested mount goes before
                          // the one below it; busy ones are reported and left.
                          "k mount -t tmpfs outer $T/a && mkdir $T/a/in && k mount -t tmpfs inner $T/a/in &&\n"
                          "unshare --mount --propagation private sh -c \"$K umount -a 2> $T/all.err; echo all \\$?;"
                          " mount -t proc proc /proc; grep -c ' $T/a' /proc/mounts\"\n"
                          "grep -c \"umount: cannot umount $T\" $T/all.err\n");
    EXPECT_NE(r.out.find("by source 0\n0\n"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("plain 1\nreadonly 0\ntmpfs ro,relatime\nforced 1\nlazy 0\nmissing 1\nusage 1\n"),
              std::string::npos)
        << r.out << r.err;
    EXPECT_NE(r.err.find("umount: cannot umount " + t.path + "/a: Device or resource busy\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("umount: busy busy - remounted read-only\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("umount: forced umount of " + t.path + "/a failed!\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Usage: umount"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("typed 0\ntmpfs rw,relatime\nall "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n0\n0\n"), std::string::npos) << r.out;
}

TEST(Losetup, AttachShowDetachLikeUtilLinux)
{
    temp_dir t;
    auto r = in_ns(t, "img e2.img ext2 1M; truncate -s 6G $T/big.img\n"
                      "d1=$(k losetup -f --show $T/e2.img) && d2=$(k losetup -f --show -r -o 4294971392 $T/big.img) || echo attach failed\n"
                      "trap 'losetup -d $d1 $d2 2> /dev/null' EXIT\n"
                      "k losetup $d1 | sed \"s|^$d1:|D1:|\"; k losetup $d2 | sed \"s|^$d2:|D2:|\"\n"
                      "losetup -n -O OFFSET,RO,BACK-FILE $d2\n"
                      "k losetup | grep -c \"^$d1: 0 $T/e2.img$\"\n"
                      // Other tests may take a device once it is free: after the detach
                      // it is out of the exit trap, and only paths that are no loop
                      // devices are used.
                      "k losetup -d $d2; echo detached $?; d2=; losetup -j $T/big.img; k losetup $T/e2.img; echo query $?\n"
                      "k losetup -d /dev/nosuchloop; echo again $?\n"
                      // A device util-linux bound, shown by kovanix; and one bound
                      // by name.
                      "d3=$(losetup -f --show -o 5368709120 $T/big.img) && k losetup $d3 | sed \"s|^$d3:|D3:|\" && losetup -d $d3\n"
                      
                      "k losetup -d -o 1 $d1; echo usage $?\n");
    EXPECT_NE(r.out.find("D1: 0 " + t.path + "/e2.img\nD2: 4294971392 " + t.path + "/big.img\n"
                         "4294971392  1 " + t.path + "/big.img\n1\ndetached 0\nquery 1\nagain 1\n"
                         "D3: 5368709120 " + t.path + "/big.img\nusage 1\n"),
              std::string::npos)
        << r.out << r.err;
    EXPECT_NE(r.err.find("losetup: Inappropriate ioctl for device\nlosetup: No such file or directory\n"), std::string::npos)
        << r.err;
}

TEST(Mkswap, SignatureForUtilLinuxAndKovanixSwapon)
{
    temp_dir t;
    auto r = in_ns(t, "head -c 1048576 /dev/zero > $T/swap.img; k mkswap $T/swap.img; echo status $?\n"
                      "od -An -tu4 -j1024 -N8 $T/swap.img; od -An -c -j4086 -N10 $T/swap.img\n"
                      "blkid -p -o value -s TYPE $T/swap.img\n"
                      ": > $T/empty; k mkswap $T/empty; echo empty $?; head -c 40959 /dev/zero > $T/small; k mkswap $T/small; echo small $?\n"
                      "k mkswap; echo usage $?\n"
                      // On a block device: util-linux swapon takes it, and so do
                      // kovanix swapon (with a priority) and swapoff.
                      "dev=$(losetup -f --show $T/swap.img) && trap 'swapoff $dev 2> /dev/null; losetup -d $dev' EXIT\n"
                      "k mkswap $dev > /dev/null && swapon $dev && swapoff $dev && echo util-linux ok\n"
                      "k swapon -p 7 $dev && awk -v d=$dev '$1 == d { print $2, $5 }' /proc/swaps && k swapoff $dev && echo off $?\n"
                      "k swapoff $dev; echo again $?; k swapon $T/none; echo missing $?\n"
                      "echo \"$dev none swap sw,pri=3 0 0\" > $T/fstab && mount --bind $T/fstab /etc/fstab &&\n"
                      "k swapon -a && awk -v d=$dev '$1 == d { print $2, $5 }' /proc/swaps && k swapoff -a && echo all off\n");
    EXPECT_NE(r.out.find("Setting up swapspace version 1, size = 1044480 bytes\nstatus 0\n"), std::string::npos)
        << r.out << r.err;
    EXPECT_NE(r.out.find("1        255\n   S   W   A   P   S   P   A   C   E   2\nswap\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("empty 1\nsmall 1\nusage 1\nutil-linux ok\npartition 7\noff 0\nagain 1\nmissing 1\npartition 3\nall off\n"),
              std::string::npos)
        << r.out << r.err;
    EXPECT_NE(r.err.find("mkswap: swap area needs to be at least 40 KiB\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("swapoff: /dev/loop"), std::string::npos) << r.err;
}

TEST(RootSwitch, PivotRootAndSwitchRoot)
{
    temp_dir t;
    // switch_root as process 1 of a PID namespace whose root (a chroot) is
    // a tmpfs; the outer namespace still sees that tmpfs afterwards.
    auto r = in_ns(t, "R=$T/root; mkdir -p $R $T/keep && echo kept > $T/keep/file\n"
                      "mount -t tmpfs oldroot $R && mkdir -p $R/bin $R/new $R/keep $R/data/sub && echo x > $R/data/sub/f && : > $R/init\n"
                      "mount -t tmpfs newroot $R/new && mkdir $R/new/bin && mount --bind $T/keep $R/keep\n"
                      "for d in $R $R/new; do cp $K $d/bin/kovanix; for l in $(ldd $K 2> /dev/null | grep -o '/[^ ]*'); do cp --parents $l $d; done; done\n"
                      "k switch_root $R/new /bin/kovanix; echo not pid 1 $?; ls $R | grep -v lib\n"
                      "unshare --pid --fork $K switch_root / /bin/kovanix; echo same $?\n"
                      "unshare --pid --fork --mount --propagation private chroot $R /bin/kovanix switch_root /new"
                      " /bin/kovanix sh -c 'echo \"in the new root $$\"; /bin/kovanix ls /'\n"
                      "ls $R | grep -c -e bin -e data -e init; cat $T/keep/file\n"
                      // pivot_root: afterwards the old root is below put_old (the
                      // shell's own builtins look).
                      "k pivot_root /nonexistent /x; echo failed $?\n"
                      "mkdir $T/p && mount -t tmpfs pivot $T/p && mkdir $T/p/old && echo marker > $T/p/marker &&"
                      " cd $T/p && k pivot_root . old && cd / && read m < /marker && [ -d /old/proc ] && echo pivoted $m\n");
    EXPECT_NE(r.err.find("switch_root: not rootfs\n"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("not pid 1 1\nbin\ndata\ninit\nkeep\nnew\nsame 1\n"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.err.find("switch_root: bad newroot /\n"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("in the new root 1\nbin\n"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("\n0\nkept\nfailed 1\npivoted marker\n"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.err.find("pivot_root: No such file or directory\n"), std::string::npos) << r.err;
}

} // namespace
