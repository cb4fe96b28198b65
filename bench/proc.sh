# Process tools against procps with 1,000 extra processes running: ps
# (against "ps -e" with the same columns) and one batch screen of top; then
# the memory of an idle init, as process 1 of a PID namespace.
pb=$results/proc
mkdir -p "$pb"
i=0
sleepers=
while [ $i -lt 1000 ]; do
    sleep 3600 &
    sleepers="$sleepers $!"
    i=$((i + 1))
done
compare "ps (1000 more processes)" "$native/kovanix ps" "ps -e -o pid,user,vsz,stat,args"
RUNS=10 WARMUP=1 compare "top -b -n 1 (1000 more)" "$native/kovanix top -b -n 1" "top -b -n 1"
# top's first cycle only samples and waits a second before the screen it
# shows, so that every %CPU has a predecessor; procps shows its first screen
# at once. The processor time (user plus system) compares the work itself.
awk '
    /"command"/ { split($0, a, "\""); cmd = a[4] }
    /"user"|"system"/ { gsub(/[ ,]/, ""); split($0, a, ":"); cpu[cmd] += a[2] }
    END { printf "%-28s kovanix %9.1f us   reference %9.1f us   ratio %.2f\n", "top processor time",
          cpu["kovanix"] * 1e6, cpu["reference"] * 1e6, cpu["kovanix"] / cpu["reference"] }
' "$json"  # the file of the comparison just made
kill $sleepers 2>/dev/null || true
wait $sleepers 2>/dev/null || true

# Idle init: a table with one respawned sleeper, the console on /dev/null.
# The native build shares the C library with every other program; the
# device build is static, so a static build for this machine (built here,
# once) shows what init itself keeps resident.
static=$(dirname "$native")/static
[ -f "$static/build.ninja" ] || cmake -S "$dir/.." -B "$static" -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel \
    -DKOVANIX_DEVICE=ON > /dev/null
cmake --build "$static" --target kovanix > /dev/null
mkdir -p "$pb/etc"
printf '::respawn:/bin/sleep 3600\n' > "$pb/inittab"
: > "$pb/etc/inittab"

# idle_init NAME PROGRAM [guest]
idle_init() {
    ln -sf "$2" "$pb/init"
    unshare --pid --fork --kill-child --mount --mount-proc sh -c "
        mount -t overlay overlay -o lowerdir=$pb/etc:/etc /etc
        mount --bind $pb/inittab /etc/inittab
        exec $pb/init" < /dev/null > /dev/null 2>&1 &
    ns=$!
    sleep 3
    init_pid=$(cat /proc/$ns/task/$ns/children 2>/dev/null | awk '{print $1}')
    if [ -n "$init_pid" ]; then
        # Resident: in all; of it private (heap, stack, data) and mapped
        # from files (program text and libraries, shared with every other
        # process that maps them).
        if [ "${3:-}" = guest ]; then
            set -- "$1" $(guest_rss $init_pid)
        else
            set -- "$1" $(awk '/^(VmRSS|RssAnon|RssFile)/ {printf "%s ", $2}' /proc/$init_pid/status)
        fi
        printf '%-28s resident %6s KiB (private %s KiB, from files %s KiB)   goal below 1024 KiB\n' \
            "$1" "$2" "$3" "$4"
    else
        echo "$1: did not start"
    fi
    kill -KILL $ns 2>/dev/null || true
    wait $ns 2>/dev/null || true
}
idle_init "idle init (native)" "$native/kovanix"
idle_init "idle init (static)" "$static/kovanix"
[ -x "$arm/kovanix" ] && idle_init "idle init (armhf, guest)" "$arm/kovanix" guest
rm -rf "$pb"
