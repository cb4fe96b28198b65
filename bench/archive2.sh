# bzip2, zip and cpio: bunzip2 of a ~30 MB mixed corpus (a tar of
# /usr/share) packed by bzip2 -9, against bzip2 -dc and single-threaded
# lbzip2; unzip -l and extraction of a 20,000-member zip against Info-ZIP
# unzip; cpio -i of a 20,000-file newc archive against GNU cpio (with -m,
# as ours always restores modification times).
a2=$results/archive2
mkdir -p "$a2"
tar cf - -C /usr share 2> /dev/null | head -c 30000000 > "$a2/corpus" || true
bzip2 -9 -c "$a2/corpus" > "$a2/corpus.bz2"
RUNS=5 WARMUP=1 compare "bunzip2 30 MB vs bzip2 -dc" \
    "$native/kovanix bzcat $a2/corpus.bz2" "bzip2 -dc $a2/corpus.bz2"
RUNS=5 WARMUP=1 compare "bunzip2 30 MB vs lbzip2 -n1" \
    "$native/kovanix bzcat $a2/corpus.bz2" "lbzip2 -d -n1 -c $a2/corpus.bz2"
rm -f "$a2/corpus" "$a2/corpus.bz2"

# 200 directories of 100 small files each.
mkdir -p "$a2/tree"
for d in $(seq 1 200); do
    mkdir "$a2/tree/d$d"
    (cd "$a2/tree/d$d" && for f in $(seq 1 100); do echo "file $d/$f of the tree" > "f$f"; done)
done
(cd "$a2" && zip -q -r tree.zip tree && find tree | cpio -o -H newc > tree.cpio 2> /dev/null)
RUNS=10 WARMUP=2 compare "unzip -l 20,000 members" \
    "$native/kovanix unzip -l $a2/tree.zip" "unzip -l $a2/tree.zip"
RUNS=5 WARMUP=1 PREPARE="sh -c 'rm -rf $a2/x && mkdir $a2/x'" compare "unzip 20,000 members" \
    "$native/kovanix unzip -q $a2/tree.zip -d $a2/x" "unzip -q $a2/tree.zip -d $a2/x"
RUNS=5 WARMUP=1 PREPARE="sh -c 'rm -rf $a2/x && mkdir $a2/x'" compare "cpio -i 20,000 files" \
    "sh -c 'cd $a2/x && exec $native/kovanix cpio -i -d < $a2/tree.cpio'" \
    "sh -c 'cd $a2/x && exec cpio -i -d -m --quiet < $a2/tree.cpio'"
rm -rf "$a2"
