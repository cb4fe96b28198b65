# The text utilities against coreutils on large inputs: 1 GiB of text
# lines for cat, wc, tr, cut, md5sum and sha1sum; 1,000,000 lines for sort.
# Output goes through a pipe that hyperfine drains, as in real use.
text_dir=$(mktemp -d)
# 48 MiB of random bytes as base64 lines with blanks, repeated to 1 GiB.
head -c 50331648 /dev/urandom | base64 -w 60 | tr '+/' '  ' > "$text_dir/chunk"
i=0
while [ $i -lt 16 ]; do cat "$text_dir/chunk"; i=$((i + 1)); done | head -c 1073741824 > "$text_dir/1g"
head -n 1000000 "$text_dir/1g" > "$text_dir/1m"
rm -f "$text_dir/chunk"
g=$text_dir/1g
k=$native/kovanix

# Long runs: few of them; the caller's settings come back afterwards.
text_saved="${RUNS-}|${WARMUP-}|${HYPERFINE_FLAGS-}|${LC_ALL-}"
export LC_ALL=C
RUNS=5 WARMUP=1 HYPERFINE_FLAGS="--output=pipe"
compare "sort 1M lines" "$k sort $text_dir/1m" "sort --parallel=1 $text_dir/1m"
compare "md5sum 1 GiB" "$k md5sum $g" "md5sum $g"
compare "sha1sum 1 GiB" "$k sha1sum $g" "sha1sum $g"
compare "wc 1 GiB" "$k wc $g" "wc $g"
compare "tr a-z A-Z 1 GiB" "sh -c 'exec $k tr a-z A-Z < $g'" "sh -c 'exec tr a-z A-Z < $g'"
compare "cut -c 1-10 1 GiB" "$k cut -c 1-10 $g" "cut -c 1-10 $g"
compare "cut -d' ' -f2 1 GiB" "$k cut -d' ' -f2 $g" "cut -d' ' -f2 $g"
compare "cat 1 GiB" "$k cat $g" "cat $g"
IFS='|' read -r RUNS WARMUP HYPERFINE_FLAGS LC_ALL <<EOT
$text_saved
EOT
[ -n "$RUNS" ] || unset RUNS
[ -n "$WARMUP" ] || unset WARMUP
[ -n "$HYPERFINE_FLAGS" ] || unset HYPERFINE_FLAGS
[ -n "$LC_ALL" ] || unset LC_ALL
rm -rf "$text_dir"
