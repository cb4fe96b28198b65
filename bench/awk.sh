# awk against mawk (the fastest awk) and gawk: summing a column of a 1 GiB
# file, a word-frequency count over ~200 MB of text, a gsub on every line,
# a printf report and 10^7 arithmetic steps in BEGIN. The inputs are made
# here by mawk from fixed seeds and removed afterwards.
awk_dir=$(mktemp -d)
k=$native/kovanix
# 64 MiB of "id name value count code" lines, repeated to 1 GiB.
mawk 'BEGIN { srand(7); while (n < 67108864) {
        s = sprintf("%d w%d %.2f %d %c%c\n", NR++, int(rand() * 5000), rand() * 1000, int(rand() * 100),
                    97 + int(rand() * 26), 97 + int(rand() * 26))
        printf "%s", s; n += length(s) } }' > "$awk_dir/chunk"
i=0
while [ $i -lt 16 ]; do cat "$awk_dir/chunk"; i=$((i + 1)); done | head -c 1073741824 > "$awk_dir/columns"
head -c 209715200 "$awk_dir/columns" > "$awk_dir/report"
# 25 MiB of text lines from a vocabulary of 50000 words, some frequent,
# with numbers among them, repeated to 200 MiB.
mawk 'BEGIN { srand(11); for (i = 0; i < 50000; i++) { w = ""; l = 2 + int(rand() * 8)
        for (j = 0; j < l; j++) w = w sprintf("%c", 97 + int(rand() * 26)); v[i] = w }
    while (n < 26214400) { line = ""; c = 5 + int(rand() * 10)
        for (j = 0; j < c; j++) { r = rand(); x = r < 0.1 ? int(rand() * 100000) : v[int(r * r * 50000)]
            line = line (j ? " " : "") x }
        print line; n += length(line) + 1 } }' > "$awk_dir/chunk"
i=0
while [ $i -lt 8 ]; do cat "$awk_dir/chunk"; i=$((i + 1)); done > "$awk_dir/text"
rm -f "$awk_dir/chunk"

awk_saved="${RUNS-}|${WARMUP-}|${HYPERFINE_FLAGS-}|${LC_ALL-}"
export LC_ALL=C
RUNS=3 WARMUP=1 HYPERFINE_FLAGS="--output=pipe"
# awk_pair NAME PROGRAM FILE: kovanix awk against mawk, then against gawk.
awk_pair() {
    compare "awk $1 (mawk)" "$k awk '$2' $3" "mawk '$2' $3"
    compare "awk $1 (gawk)" "$k awk '$2' $3" "gawk '$2' $3"
}
awk_pair "sum column 1 GiB" '{ s += $3 } END { print s }' "$awk_dir/columns"
awk_pair "word count 200 MiB" '{ for (i = 1; i <= NF; i++) c[$i]++ } END { for (w in c) n++; print n }' "$awk_dir/text"
awk_pair "gsub 200 MiB" '{ gsub(/[0-9]+/, "#"); print }' "$awk_dir/text"
awk_pair "printf 200 MiB" '{ printf "%-8s %10.2f %5d %s\n", $2, $3 * 1.5, $4, $5 }' "$awk_dir/report"
awk_pair "10^7 steps" 'BEGIN { for (i = 0; i < 10000000; i++) s += i % 7 * 2; print s }' ""
IFS='|' read -r RUNS WARMUP HYPERFINE_FLAGS LC_ALL <<EOT
$awk_saved
EOT
[ -n "$RUNS" ] || unset RUNS
[ -n "$WARMUP" ] || unset WARMUP
[ -n "$HYPERFINE_FLAGS" ] || unset HYPERFINE_FLAGS
[ -n "$LC_ALL" ] || unset LC_ALL
rm -rf "$awk_dir"
