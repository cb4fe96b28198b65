// insmod, rmmod, lsmod and modprobe against the modules of Debian's
// armmp kernel (unpacked by scripts/deps.sh). The host cannot load ARM
// modules: in a private mount namespace the tree is put below
// /lib/modules/$(uname -r), /proc/modules and the taint value are files of
// the test, and strace shows what reaches the kernel. kmod's modprobe is
// the peer for the load order. Loading for real is done by the boot under
// qemu-system-arm.
#include "harness/harness.h"

namespace {

std::string sq(const std::string &s) { return "'" + s + "'"; }

const char setup[] = R"SH(set -u
k() { "$K" "$@"; }
A=/var/cache/kovanix/armmp
[ -e $A/release ] || { echo "no armmp kernel tree in $A (scripts/deps.sh unpacks it)"; exit 1; }
AR=$(cat $A/release) REL=$(uname -r) L=$(readlink -f /lib) M=$A/lib/modules/$AR
mkdir -p $T/up $T/work $T/eup $T/ework $T/rp $T/kt/lib/modules/$AR
mount -t overlay overlay -o lowerdir=$L,upperdir=$T/up,workdir=$T/work $L
mkdir -p /lib/modules/$REL && mount --bind $M /lib/modules/$REL
mount -t overlay overlay -o lowerdir=/etc,upperdir=$T/eup,workdir=$T/ework /etc
for d in /etc/modprobe.d /lib/modprobe.d /usr/lib/modprobe.d /run/modprobe.d; do
    [ ! -d $d ] || mount -t tmpfs none $d
done
# kmod's tree without the soft dependencies, which modprobe here does not have.
for f in $M/*; do [ "${f##*/}" = modules.softdep ] || ln -s $f $T/kt/lib/modules/$AR/; done
mount --rbind /proc $T/rp && mount -t tmpfs none /proc
for e in $T/rp/*; do case ${e##*/} in modules|sys) ;; *) ln -s $e /proc/;; esac; done
mkdir -p /proc/sys/kernel && echo 0 > /proc/sys/kernel/tainted && : > /proc/modules
# What reaches the kernel's module calls.
calls() { strace -f -qq -s 300 -e signal=none -e trace=init_module,finit_module,delete_module -o $T/st "$@"; s=$?; sed 's/^[0-9]* *//; s/) *= .*/)/; s/0x[0-9a-f]*, [0-9]*, /IMAGE, /; s/finit_module([0-9]*,/finit_module(FD,/' $T/st; return $s; }
)SH";

// A line strace shows for a module call. qemu-user, which runs the device
// build here, answers these calls itself (ENOSYS) without asking the host
// kernel, so strace sees none there; the boot under qemu-system-arm loads
// and unloads modules with that build for real.
std::string call(const std::string &line) { return device_build() ? "" : line + "\n"; }

run_result in_ns(const temp_dir &t, const std::string &script)
{
    write_file(t / "run.sh", "K=" + sq(kovanix_bin) + "\nT=" + sq(t.path) + "\n" + setup + script);
    return host_sh("exec unshare --mount --propagation private sh " + sq(t / "run.sh"));
}

TEST(Modprobe, LoadOrderLikeKmod)
{
    // Fixed modules and aliases, then modules drawn from modules.dep with
    // a fixed seed. kmod prints the paths it would load, dependencies first.
    temp_dir t;
    auto r = in_ns(t, "{ echo ext4 rsi_usb snd-aloop reboot_mode dm_cache_smq fs-ext4 'of:NvirtioT<NULL>Cvirtio,mmio'\n"
                      "  awk -F: 'BEGIN { srand(23) } rand() < 0.03 { print $1 }' $M/modules.dep | sed 's|.*/||; s|\\..*||'; } |\n"
                      "tr ' ' '\\n' > $T/names\n"
                      "while read -r m; do\n"
                      "  ours=$(k modprobe -n -v \"$m\" | sed 's/^Loading module //' | tr '\\n' ' ')\n"
                      "  theirs=$(modprobe --show-depends -d $T/kt -S $AR \"$m\" | sed 's|.*/||; s|\\.ko.*||; s|-|_|g' | tr '\\n' ' ')\n"
                      "  [ \"$ours\" = \"$theirs\" ] && echo same || echo \"$m: ours $ours; kmod $theirs\"\n"
                      "done < $T/names\n"
                      "wc -l < $T/names\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    size_t n = std::stoul(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1));
    EXPECT_GT(n, 50u);
    std::string same;
    for (size_t i = 0; i < n; i++)
        same += "same\n";
    EXPECT_EQ(r.out.substr(0, same.size()), same) << r.out << r.err;
}

TEST(Modprobe, ConfigurationLoadedAndErrors)
{
    temp_dir t;
    auto r = in_ns(t, "cat > /etc/modprobe.conf <<'EOF'\n"
                      "# options and aliases of the device\n"
                      "options crc16 a=1 'b c' \"d\\ e\" f\\n   # trailing comment\n"
                      "alias myfs ext4\n"
                      "alias gone off\n"
                      "options myfs from=alias\n"
                      "include /etc/more.conf\n"
                      "EOF\n"
                      "echo 'options jbd2 j=2' > /etc/more.conf\n"
                      "echo 'crc16 16384 1 ext4, Live 0x00000000' > /proc/modules\n"
                      "calls \"$K\" modprobe myfs x=1; echo status $?\n"
                      "calls \"$K\" modprobe gone; echo gone $?\n"
                      ": > /proc/modules; calls \"$K\" modprobe -v crc16; echo status $?\n"
                      "printf 'ext4 1 0 - Live 0\\njbd2 1 1 ext4, Live 0\\ncrc16 1 1 ext4, Live 0\\n' > /proc/modules\n"
                      "calls \"$K\" modprobe -r -v ext4; echo removed $?\n"
                      "calls \"$K\" modprobe -r -s nosuch ext4; echo nosuch $?\n"
                      "k modprobe nosuch; echo missing $?; k modprobe; echo none $?; k modprobe -t x y; echo t $?\n"
                      "k modprobe -c; echo c $?; k modprobe -l; echo l $?\n"
                      "echo \"options ext4 'open\" > /etc/modprobe.conf; k modprobe ext4; echo quote $?\n"
                      "mount -t tmpfs none /lib/modules; k modprobe ext4; echo nodep $?\n");
    const std::string M = "/lib/modules/";
    // The alias carries its options to ext4; crc16 is loaded already.
    EXPECT_NE(r.out.find(call("init_module(IMAGE, \"j=2 \")") + call("init_module(IMAGE, \"\")") +
                         call("init_module(IMAGE, \"from=alias x=1 \")") + "status 1\ngone 0\n"),
              std::string::npos)
        << r.out << r.err;
    EXPECT_NE(r.out.find("gone 0\nLoading module crc16\n" + call("init_module(IMAGE, \"a=1 \\\"b c\\\" \\\"d e\\\" f\\\\n \")") +
                         "status 1\n"),
              std::string::npos)
        << r.out << r.err;
    EXPECT_NE(r.out.find("Unloading module ext4\nUnloading module crc16\nUnloading module jbd2\n" +
                         call("delete_module(\"ext4\", O_NONBLOCK|0x80)") + call("delete_module(\"crc16\", O_NONBLOCK|0x80)") +
                         call("delete_module(\"jbd2\", O_NONBLOCK|0x80)") + "removed "),
              std::string::npos)
        << r.out << r.err;
    EXPECT_NE(r.out.find("nosuch 1\nmissing 1\nnone 1\nt 1\nc 0\nl 0\nquote 1\nnodep 1\n"), std::string::npos)
        << r.out << r.err;
    for (const char *e : {"modprobe: failed to load module myfs\n", "modprobe: module nosuch not found\n",
                          "modprobe: failed to remove module nosuch\n", "modprobe: no module or pattern provided\n",
                          "modprobe: -t and -C not supported\n",
                          "modprobe: unterminated (single or double) quote in options list: 'open\n",
                          "modprobe: cannot parse modules.dep\n"})
        EXPECT_NE(r.err.find(e), std::string::npos) << e << r.err;
    // Paths of modules.dep are below the release's directory.
    EXPECT_NE(r.err.find("insmod: cannot insert '" + M), std::string::npos) << r.err;
}

TEST(ModuleTools, InsmodRmmodLsmod)
{
    temp_dir t;
    auto r = in_ns(t, "echo not a module > $T/m.ko && cp $M/kernel/lib/crc16.ko $T/c.ko && xz -k $T/c.ko\n"
                      "calls \"$K\" insmod $T/m.ko 'a=1 2' b=3; echo status $?\n"
                      "calls \"$K\" insmod $T/c.ko.xz; calls \"$K\" insmod $T/none.ko; k insmod; echo usage $?\n"
                      "calls \"$K\" rmmod nosuch-mod.ko /x/y/other.ko; echo rmmod $?\n"
                      "calls \"$K\" rmmod -f -w nosuch; k rmmod; echo usage $?\n"
                      "printf 'ext4 737280 1 - Live 0xbf000000\\ncrc16 16384 1 ext4, Live 0xbf100000\\n' > /proc/modules\n"
                      "k lsmod; echo 1 > /proc/sys/kernel/tainted; k lsmod | head -n 1; echo 6 > /proc/sys/kernel/tainted; k lsmod | head -n 1\n");
    EXPECT_NE(r.out.find(call("init_module(IMAGE, \"\\\"a=1 2\\\" b=3 \")") + "status 1\n" +
                         call("finit_module(FD, \"\", MODULE_INIT_COMPRESSED_FILE)")),
              std::string::npos)
        << r.out << r.err;
    EXPECT_NE(r.err.find("insmod: cannot insert '" + t.path + "/m.ko': "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(t.path + "/none.ko"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("usage 1\n" + call("delete_module(\"nosuch_mod\", O_NONBLOCK|0x80)") +
                         call("delete_module(\"other\", O_NONBLOCK|0x80)") + "rmmod 1\n" +
                         call("delete_module(\"nosuch\", O_TRUNC|0x80)") + "usage 1\n"),
              std::string::npos)
        << r.out << r.err;
    EXPECT_NE(r.err.find("rmmod: nosuch-mod.ko: "), std::string::npos) << r.err;
    if (device_build()) {
        EXPECT_NE(r.err.find("insmod: cannot insert '" + t.path + "/m.ko': Function not implemented (-1)\n"),
                  std::string::npos)
            << r.err;
    }
    EXPECT_NE(r.out.find("Module                  Size  Used by    Not tainted\n"
                         "ext4 737280 1 - Live 0xbf000000\ncrc16 16384 1 ext4, Live 0xbf100000\n"
                         "Module                  Size  Used by    Tainted: P  \n"
                         "Module                  Size  Used by    Tainted: GFS\n"),
              std::string::npos)
        << r.out << r.err;
}

} // namespace
