# Size of the device program: the bytes that the stripped static armhf
# kovanix carries, summed by source folder (and by library for what the C
# and C++ run-time libraries bring in), against the budget for all 189
# applets. The device program is optimized as a whole at link time, which
# mixes the folders; their shares come from a plain link of the same
# objects (its linker map), and the totals of both links are shown.
# Sourced by bench/run.sh (uses $arm); alone: sh bench/size.sh BUILD/arm.
arm=${arm:-$1}
size_budget=1200000
size_src=$(cd "$(dirname "$0")/.." && pwd)
size_tmp=$(mktemp -d)
# The link command of the device program, without link-time optimization,
# writing a map.
size_link=$(ninja -C "$arm" -t commands kovanix | tail -n 1 | sed -e 's/ -flto[^ ]*/ -fno-lto/g' \
    -e "s| -o kovanix | -o $size_tmp/plain -Wl,-Map=$size_tmp/plain.map |")
(cd "$arm" && eval "$size_link") 2> "$size_tmp/link.log" || { cat "$size_tmp/link.log" >&2; exit 1; }
arm-linux-gnueabihf-strip -o "$size_tmp/plain.stripped" "$size_tmp/plain"
arm-linux-gnueabihf-strip -o "$size_tmp/kovanix.stripped" "$arm/kovanix"
size_plain=$(stat -c %s "$size_tmp/plain.stripped")
size_total=$(stat -c %s "$size_tmp/kovanix.stripped")
# file name -> folder, for the members of the program's own library
size_folders=$(cd "$size_src" && for f in */*.cpp; do printf '%s=%s ' "${f#*/}" "${f%%/*}"; done)
echo "armhf kovanix by source folder (bytes in the stripped program, plain link):"
awk -v folders="$size_folders" -v plain="$size_plain" '
    BEGIN {
        n = split(folders, list, " ")
        for (i = 1; i <= n; i++) { split(list[i], kv, "="); folder[kv[1]] = kv[2] }
    }
    function hex(s,   v, i) {
        v = 0
        for (i = 3; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
        return v
    }
    function group(file,   m) {
        if (file ~ /applet_table\.cpp\.o/) return "framework"
        if (match(file, /\(([^()]+)\.o\)$/)) {
            m = substr(file, RSTART + 1, RLENGTH - 4)
            if (file ~ /libkovanix_lib\.a/) return (m in folder) ? folder[m] : "other"
            file = substr(file, 1, RSTART - 1)
        }
        if (file ~ /CMakeFiles\/kovanix\.dir\//) { sub(/.*kovanix\.dir\//, "", file); sub(/\/.*/, "", file); return file }
        if (file ~ /libstdc\+\+/) return "libstdc++"
        if (file ~ /libgcc/) return "libgcc"
        if (file ~ /libcrypt\.a/) return "libcrypt"
        if (file ~ /libm\.a/) return "libm"
        if (file ~ /libc\.a/) return "libc"
        return "start files, linker"
    }
    function add(size, file) { bytes[group(file)] += hex(size) }
    /^Linker script and memory map/ { on = 1; next }
    !on { next }
    # output sections: those that take no room in the file are left out
    /^[^ ]/ { skip = $1 ~ /^(\.(bss|tbss|comment|debug|ARM\.attributes|stab|noinit)|__libc_freeres_ptrs)/ || $1 == "/DISCARD/"; pending = 0; next }
    skip { next }
    /^ \*fill\*/ { if ($3 ~ /^0x/) bytes["alignment padding"] += hex($3); next }
    # input sections: name, address, size and file on one line, or the
    # name alone and the rest on the next line
    /^ [^ *]/ {
        if (NF >= 4 && $2 ~ /^0x/ && $3 ~ /^0x/) add($3, $4); else pending = NF == 1
        next
    }
    pending && $1 ~ /^0x/ && $2 ~ /^0x[0-9a-f]+$/ && NF >= 3 { add($2, $3); pending = 0; next }
    { pending = 0 }
    END {
        for (g in bytes) { printf "  %-20s %9d\n", g, bytes[g] | "sort -k2 -n -r"; sum += bytes[g] }
        close("sort -k2 -n -r")
        printf "  %-20s %9d\n", "headers, merges", plain - sum
        printf "  %-20s %9d\n", "plain link", plain
    }
' "$size_tmp/plain.map"
echo "stripped static armhf kovanix: $size_total bytes (optimized at link time: $((size_total - size_plain)));" \
    "budget $size_budget, $((size_budget - size_total)) left"
rm -rf "$size_tmp"
