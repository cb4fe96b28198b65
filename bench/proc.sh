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
kill $sleepers 2>/dev/null || true
wait $sleepers 2>/dev/null || true

# Idle init: a table with one respawned sleeper, the console on /dev/null.
mkdir -p "$pb/etc"
printf '::respawn:/bin/sleep 3600\n' > "$pb/inittab"
: > "$pb/etc/inittab"
ln -sf "$native/kovanix" "$pb/init"
unshare --pid --fork --kill-child --mount --mount-proc sh -c "
    mount -t overlay overlay -o lowerdir=$pb/etc:/etc /etc
    mount --bind $pb/inittab /etc/inittab
    exec $pb/init" < /dev/null > /dev/null 2>&1 &
ns=$!
sleep 3
init_pid=$(cat /proc/$ns/task/$ns/children 2>/dev/null | awk '{print $1}')
if [ -n "$init_pid" ]; then
    rss=$(awk '/^VmRSS/ {print $2}' /proc/$init_pid/status)
    # The shared C library and loader count in the native build only; the
    # device build is static.
    own=$(awk '/^[0-9a-f]+-/ {lib = ($6 ~ /^\/(usr\/)?lib/)} /^Rss/ && !lib {s += $2} END {print s}' \
        /proc/$init_pid/smaps)
    printf '%-28s resident %6s KiB, without the shared C library %s KiB   goal below 1024 KiB\n' \
        "idle init (native)" "$rss" "$own"
else
    echo "idle init: did not start"
fi
kill -KILL $ns 2>/dev/null || true
wait $ns 2>/dev/null || true
rm -rf "$pb"
