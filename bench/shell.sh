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

# The same with the line editor active: an interactive shell on a terminal
# (tmux), measured once its prompt is shown; dash, which has no editor, on
# the same terminal. Each shell has a tmux server of its own.
if command -v tmux > /dev/null; then
    # on_tty SOCKET COMMAND: starts COMMAND on a terminal, prints its pid once
    # the prompt "kv$" shows
    on_tty() {
        tmux -L "$1" new-session -d -x 80 -y 24 "exec env -i PATH=/usr/bin:/bin HOME=$sh_dir TERM=xterm PS1='kv\$ ' $2"
        i=0
        until tmux -L "$1" capture-pane -p | grep -q '^kv\$'; do
            i=$((i + 1)); [ $i -lt 300 ] || break; sleep 0.1
        done
        tmux -L "$1" display-message -p '#{pane_pid}'
    }
    status_rss() { awk '/^VmRSS/ { r = $2 } /^RssAnon/ { a = $2 } END { print r, a }' /proc/$1/status; }
    pid=$(on_tty kvbench$$k "$native/kovanix sh -i")
    set -- $(status_rss $pid)
    pid=$(on_tty kvbench$$d "dash -i")
    set -- "$@" $(status_rss $pid)
    tmux -L kvbench$$k kill-server; tmux -L kvbench$$d kill-server
    awk -v kr="$1" -v ka="$2" -v dr="$3" -v da="$4" 'BEGIN {
        printf "%-28s kovanix %6d kB (anon %d)   dash %6d kB (anon %d)   ratio %.2f (anon %.2f)\n",
               "sh: idle, editor on a tty", kr, ka, dr, da, dr ? kr / dr : 0, da ? ka / da : 0 }'
    if [ -x "$arm/kovanix" ]; then
        pid=$(on_tty kvbench$$a "$arm/kovanix sh -i") && set -- $(guest_rss $pid) &&
            printf '%-28s resident %6s KiB (private %s KiB, from files %s KiB)\n' "sh: editor on a tty (armhf)" "$1" "$2" "$3"
        tmux -L kvbench$$a kill-server
    fi
fi
