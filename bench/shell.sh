# The shell against dash: arithmetic loop, string-heavy parameter
# expansion, external commands, printf in a loop, a long pipeline, and
# the resident memory of an idle interactive shell. Sourced by
# bench/run.sh.
command -v dash > /dev/null || { echo "bench: dash is missing (make deps)" >&2; return 1; }
sh_dir=$results/shell
mkdir -p "$sh_dir"
cat > "$sh_dir/arith.sh" <<'EOS'
i=0; while [ $i -lt 1000000 ]; do i=$((i+1)); done
EOS
cat > "$sh_dir/strings.sh" <<'EOS'
i=0; s=/usr/local/share/doc/package/README.txt
while [ $i -lt 100000 ]; do
  a=${s##*/}; b=${s%.*}; c=${s#/usr}; d=${#s}; e="${a}-${b}-${c}"; f=${e%%-*}; g=${e:-x}${d:+y}
  i=$((i+1))
done
EOS
cat > "$sh_dir/external.sh" <<'EOS'
i=0; while [ $i -lt 2000 ]; do /bin/true; i=$((i+1)); done
EOS
cat > "$sh_dir/printf.sh" <<'EOS'
i=0; while [ $i -lt 20000 ]; do printf '%s:%5d|%x\n' name $i $i; i=$((i+1)); done > /dev/null
EOS
cat > "$sh_dir/pipeline.sh" <<'EOS'
i=0; while [ $i -lt 20 ]; do
  echo x | cat | cat | cat | cat | cat | cat | cat | cat | cat | cat | cat | cat | cat | cat | cat | cat | cat | cat | cat | cat > /dev/null
  i=$((i+1))
done
EOS
sh_runs=${RUNS:-}
sh_warmup=${WARMUP:-}
RUNS=${SHELL_RUNS:-5}
WARMUP=1
compare "sh: 1e6 arithmetic loop" "$native/kovanix sh $sh_dir/arith.sh" "dash $sh_dir/arith.sh"
compare "sh: parameter expansion" "$native/kovanix sh $sh_dir/strings.sh" "dash $sh_dir/strings.sh"
compare "sh: 2000 external commands" "$native/kovanix sh $sh_dir/external.sh" "dash $sh_dir/external.sh"
compare "sh: 20000 printf (in process)" "$native/kovanix sh $sh_dir/printf.sh" "dash $sh_dir/printf.sh"
compare "sh: 20-stage pipeline x20" "$native/kovanix sh $sh_dir/pipeline.sh" "dash $sh_dir/pipeline.sh"
RUNS=$sh_runs
WARMUP=$sh_warmup

# Idle interactive shell: resident set (all, and anonymous pages only).
idle_rss() {
    sleep 3 | "$@" -i > /dev/null 2>&1 &
    sleep 1
    pid=$(pgrep -n -P $$ -x "$(basename "$1")" || pgrep -n -f "$* -i") || { wait; echo "0 0"; return; }
    awk '/^VmRSS/ { r = $2 } /^RssAnon/ { a = $2 } END { print r, a }' /proc/$pid/status
    wait
}
set -- $(idle_rss "$native/kovanix" sh) $(idle_rss dash)
awk -v kr="$1" -v ka="$2" -v dr="$3" -v da="$4" 'BEGIN {
    printf "%-28s kovanix %6d kB (anon %d)   dash %6d kB (anon %d)   ratio %.2f (anon %.2f)\n",
           "sh: idle interactive RSS", kr, ka, dr, da, dr ? kr / dr : 0, da ? ka / da : 0 }'

# The device build's idle interactive shell, from its own pages under qemu-user.
if [ -x "$arm/kovanix" ]; then
    sleep 3 | "$arm/kovanix" sh -i > /dev/null 2>&1 &
    sleep 1
    pid=$(pgrep -n -f "$arm/kovanix sh -i") && set -- $(guest_rss $pid) &&
        printf '%-28s resident %6s KiB (private %s KiB, from files %s KiB)\n' "sh: idle (armhf, guest)" "$1" "$2" "$3"
    wait
fi
