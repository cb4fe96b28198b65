# grep, sed, find and xargs against GNU grep, GNU sed and GNU findutils:
# about 200 MB of word lines (made here, never stored), and /usr.
# Output goes through a pipe that hyperfine drains, as in real use.
search_dir=$(mktemp -d)
# 20 MB of lines of made-up words, numbers and a rare "Needle", repeated.
awk 'BEGIN { srand(15); n = split("lo re ma ki su to ne ra mi ko ta shi a e i o u n ba de gu po", s, " ")
  for (i = 0; i < 3000; i++) { w = ""; m = 1 + int(rand() * 3); for (k = 0; k <= m; k++) w = w s[1 + int(rand() * n)]; v[i] = w }
  for (l = 0; l < 400000; l++) { line = ""; m = 4 + int(rand() * 10)
    for (k = 0; k < m; k++) { r = rand(); line = line (k ? " " : "") (r < 0.05 ? int(rand() * 100000) : r < 0.0502 ? "Needle" : v[int(rand() * 3000)]) }
    print line } }' > "$search_dir/chunk"
i=0
while [ $i -lt 10 ]; do cat "$search_dir/chunk"; i=$((i + 1)); done > "$search_dir/text"
rm -f "$search_dir/chunk"
c=$search_dir/text
k=$native/kovanix
script="-e s/Needle/pin/g -e /^[0-9]/d -e s/[0-9][0-9]*\$/<&>/ -e /mira/p -e y/aeiou/AEIOU/"

search_saved="${RUNS-}|${WARMUP-}|${HYPERFINE_FLAGS-}|${LC_ALL-}"
export LC_ALL=C
RUNS=5 WARMUP=1 HYPERFINE_FLAGS="--output=pipe"
compare "grep -F word 200 MB" "$k grep -F Needle $c" "grep -F Needle $c"
compare "grep regex with literal" "$k grep -E Nee+dle.[0-9] $c" "grep -E Nee+dle.[0-9] $c"
compare "grep -c regex, no literal" "$k grep -c -E [0-9]{4}.[a-z]{4} $c" "grep -c -E [0-9]{4}.[a-z]{4} $c"
compare "grep -c [[:upper:]]+[0-9]" "$k grep -c -E [[:upper:]][a-z]+.[0-9] $c" "grep -c -E [[:upper:]][a-z]+.[0-9] $c"
compare "grep -i word" "$k grep -i needle $c" "grep -i needle $c"
compare "grep -v -c word" "$k grep -v -c mira $c" "grep -v -c mira $c"
compare "sed s/a/b/g 200 MB" "$k sed s/a/b/g $c" "sed s/a/b/g $c"
compare "sed 5-command script" "$k sed $script $c" "sed $script $c"
compare "sed -n /literal/p" "$k sed -n /Needle.9/p $c" "sed -n /Needle.9/p $c"
RUNS=10 WARMUP=2
compare "find /usr -name *.h" "$k find /usr -name *.h" "find /usr -name *.h"
compare "find /usr -type f -size 0" "$k find /usr -type f -size 0" "find /usr -type f -size 0c"
compare "find | xargs wc -l" "sh -c '$k find /usr/include -name \"*.h\" | $k xargs wc -l'" \
    "sh -c 'find /usr/include -name \"*.h\" | xargs wc -l'"
IFS='|' read -r RUNS WARMUP HYPERFINE_FLAGS LC_ALL <<EOT
$search_saved
EOT
[ -n "$RUNS" ] || unset RUNS
[ -n "$WARMUP" ] || unset WARMUP
[ -n "$HYPERFINE_FLAGS" ] || unset HYPERFINE_FLAGS
[ -n "$LC_ALL" ] || unset LC_ALL
rm -rf "$search_dir"
