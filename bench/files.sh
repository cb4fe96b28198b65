# File utilities against GNU coreutils: ls -lR of a large tree, cp of a
# large file, cp -a and rm -rf of a copy of /usr/share.
fb=$results/files
mkdir -p "$fb/tree"
# 100 directories of 1000 files each, with a few links among them.
for d in $(seq 1 100); do
    mkdir "$fb/tree/dir$d"
    (cd "$fb/tree/dir$d" && seq -f "file%g" 1 1000 | xargs touch && ln -s file1 link)
done
RUNS=10 WARMUP=2 compare "ls -lR (100k entries)" "$native/kovanix ls -lR $fb/tree" "ls -lR $fb/tree"

head -c 1073741824 /dev/urandom > "$fb/big"
sync
RUNS=5 WARMUP=1 compare "cp 1 GiB file" "$native/kovanix cp $fb/big $fb/big.ours" "cp $fb/big $fb/big.gnu"
rm -f "$fb/big" "$fb/big.ours" "$fb/big.gnu"

cp -a /usr/share "$fb/share"
sync
# Each run starts from a clean slate with nothing left to write back, so
# that one command does not pay for the writes of the one before.
RUNS=3 WARMUP=1 PREPARE="sh -c 'rm -rf $fb/copy && sync'" compare "cp -a of usr-share" \
    "$native/kovanix cp -a $fb/share $fb/copy" "cp -a $fb/share $fb/copy"
RUNS=3 WARMUP=1 PREPARE="sh -c 'cp -a $fb/share $fb/victim && sync'" compare "rm -rf of usr-share copy" \
    "$native/kovanix rm -rf $fb/victim" "rm -rf $fb/victim"
rm -rf "$fb"
