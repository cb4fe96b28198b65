# System logging and cron. 200,000 messages from 8 parallel senders
# (util-linux logger, one message per input line) through /dev/log into a
# plain file: syslogd against rsyslogd, each in a PID and mount namespace of
# its own with its own /dev. The time runs from the daemon's start until
# the last line is in the file; the lines lost are counted after each run.
# Then crond's processor time over a simulated day of 1,000 table lines.
lb=$results/logging
mkdir -p "$lb"
awk -v d="$lb" 'BEGIN {
    for (s = 0; s < 8; s++)
        for (i = 0; i < 25000; i++)
            printf "bench message %d of sender %d, padded to a common length\n", i, s > (d "/in" s)
}'
cat > "$lb/rsyslog.conf" << EOF
global(workDirectory="$lb/rs")
module(load="imuxsock" SysSock.RateLimit.Interval="0")
*.* action(type="omfile" file="$lb/rsyslog.log" template="RSYSLOG_TraditionalFileFormat")
EOF
mkdir -p "$lb/rs"
cat > "$lb/run" << 'EOF'
#!/bin/sh
# run NAME DAEMON...: one timed run in a fresh namespace.
name=$1
shift
dir=$(dirname "$0")
exec unshare --pid --fork --kill-child --mount --propagation private sh -c '
    set -e
    dir=$1 name=$2
    shift 2
    mount -t tmpfs -o mode=755 kvbench /dev
    mknod -m 666 /dev/null c 1 3; mknod -m 666 /dev/zero c 1 5; mknod -m 666 /dev/urandom c 1 9
    : > /dev/console
    rm -f "$dir/$name.log" "$dir/rs/"*
    "$@" &
    until [ -S /dev/log ]; do sleep 0.01; done
    pids=
    for s in 0 1 2 3 4 5 6 7; do
        /usr/bin/logger -t "s$s" < "$dir/in$s" &
        pids="$pids $!"
    done
    wait $pids
    /usr/bin/logger -t end kvbench-end-mark
    until grep -q kvbench-end-mark "$dir/$name.log" 2> /dev/null; do sleep 0.01; done
    echo $((200000 - $(grep -c "bench message" "$dir/$name.log"))) >> "$dir/$name.lost"
' run "$dir" "$name" "$@"
EOF
chmod +x "$lb/run"
rm -f "$lb/syslogd.lost" "$lb/rsyslog.lost"
RUNS=5 WARMUP=1 compare "syslogd 8x25000 messages" "$lb/run syslogd $native/kovanix syslogd -n -s 0 -O $lb/syslogd.log" \
    "$lb/run rsyslog rsyslogd -n -i NONE -f $lb/rsyslog.conf"
echo "lines lost per run: syslogd $(tr '\n' ' ' < "$lb/syslogd.lost")  rsyslogd $(tr '\n' ' ' < "$lb/rsyslog.lost")"

# A day of 1,000 table lines: most once a day, many hourly, some weekly or
# monthly, a few every few minutes; every command is the shell's ':'.
mkdir -p "$lb/tabs"
awk -v d="$lb/tabs" 'BEGIN {
    srand(22)
    for (i = 0; i < 1000; i++) {
        k = i % 20; m = int(rand() * 60); h = int(rand() * 24)
        if (k < 12) f = m " " h " * * *"
        else if (k < 17) f = m " * * * *"
        else if (k == 17) f = m " " h " * * mon-fri"
        else if (k == 18) f = m " " h " 1,15 * *"
        else f = "*/15 8-18 * * *"
        print f " : job " i > (d "/root")
    }
}'
start=$(date -d "2027-03-02 00:00:00" +%s)
cpu=$(CROND_TEST_CLOCK="@$start,$((start + 86400))" "$native/kovanix" crond -f -L "$lb/cron.log" -c "$lb/tabs" 2>&1)
echo "crond simulated day (1000 lines): $cpu s processor time, $(grep -c "^USER" "$lb/cron.log") jobs started"
rm -rf "$lb"
