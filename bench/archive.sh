# Archives and compression: gunzip of a ~100 MB tar of /usr/share against
# GNU gzip and pigz (zlib), gzip -1, -6 and -9 against GNU gzip at the same
# levels in time and size, and tar creating and extracting 50,000 files
# against GNU tar.
ab=$results/archive
mkdir -p "$ab"
tar cf "$ab/corpus.tar" -C /usr share 2> /dev/null || true
head -c 100000000 "$ab/corpus.tar" > "$ab/corpus" && rm -f "$ab/corpus.tar"
gzip -6 -c "$ab/corpus" > "$ab/corpus.gz"
RUNS=10 WARMUP=2 compare "gunzip 100 MB vs gzip -dc" \
    "$native/kovanix gunzip -c $ab/corpus.gz" "gzip -dc $ab/corpus.gz"
RUNS=10 WARMUP=2 compare "gunzip 100 MB vs pigz -dc" \
    "$native/kovanix gunzip -c $ab/corpus.gz" "pigz -dc $ab/corpus.gz"

head -c 30000000 "$ab/corpus" > "$ab/part"
# Each level against GNU gzip at the same level, in time and size; the
# default (no level) is the strongest setting.
for l in 1 6 9; do
    RUNS=5 WARMUP=1 compare "gzip -$l 30 MB vs gzip -$l" \
        "$native/kovanix gzip -$l -c $ab/part" "gzip -$l -c $ab/part"
    ours=$("$native/kovanix" gzip -$l -c "$ab/part" | wc -c)
    theirs=$(gzip -$l -c "$ab/part" | wc -c)
    awk -v o="$ours" -v t="$theirs" -v n="gzip -$l size vs gzip -$l" 'BEGIN { printf "%-28s kovanix %9d B    reference %9d B    ratio %.4f\n", n, o, t, o / t }'
done
RUNS=5 WARMUP=1 compare "gzip 30 MB vs gzip -9" \
    "$native/kovanix gzip -c $ab/part" "gzip -9 -c $ab/part"
rm -f "$ab/corpus" "$ab/corpus.gz" "$ab/part"

# 500 directories of 100 small files each.
mkdir -p "$ab/tree"
for d in $(seq 1 500); do
    mkdir "$ab/tree/d$d"
    (cd "$ab/tree/d$d" && for f in $(seq 1 100); do echo "file $d/$f" > "f$f"; done)
done
RUNS=5 WARMUP=1 compare "tar cf 50,000 files" \
    "$native/kovanix tar cf $ab/ours.tar -C $ab tree" "tar cf $ab/gnu.tar -C $ab tree"
RUNS=5 WARMUP=1 PREPARE="sh -c 'rm -rf $ab/x && mkdir $ab/x'" compare "tar xf 50,000 files" \
    "$native/kovanix tar xf $ab/gnu.tar -C $ab/x" "tar xf $ab/gnu.tar -C $ab/x"
rm -rf "$ab"
