# System utilities against GNU coreutils: dd block copies, du of a large
# tree, and the start-up-bound small tools as scripts call them.
RUNS=10 WARMUP=2 compare "dd 1 GiB bs=64k" \
    "$native/kovanix dd if=/dev/zero of=/dev/null bs=64k count=16384 status=none" \
    "dd if=/dev/zero of=/dev/null bs=64k count=16384 status=none"
RUNS=5 WARMUP=1 compare "dd 64 MiB bs=512" \
    "$native/kovanix dd if=/dev/zero of=/dev/null count=131072 status=none" \
    "dd if=/dev/zero of=/dev/null count=131072 status=none"
RUNS=10 WARMUP=2 compare "du -s /usr" "$native/kovanix du -s /usr" "du -s /usr"
compare "date +FORMAT" "$native/kovanix date -u -d @1700000000 +%F.%T" "date -u -d @1700000000 +%F.%T"
compare "stat-like: touch -c" "$native/kovanix touch -c /nonexistent" "touch -c /nonexistent"
compare "id" "$native/kovanix id" "id"
