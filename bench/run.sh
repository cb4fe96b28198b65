#!/bin/sh
# make bench: each benchmark side by side with the standard tool in one
# run, printing the ratio (kovanix time / reference time; below 1 is faster).
native=$1
arm=$2
set -e
command -v hyperfine > /dev/null || { echo "bench: hyperfine is missing (make deps)" >&2; exit 1; }
dir=$(dirname "$0")
results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT

# compare NAME KOVANIX_COMMAND REFERENCE_COMMAND
# RUNS and WARMUP change the counts for slow cases; PREPARE is a command run
# before each timing run (not timed), e.g. to restore what the command uses up;
# HYPERFINE_FLAGS adds other hyperfine options (such as --output=pipe).
compare() {
    json=$results/$(printf %s "$1" | tr -c 'A-Za-z0-9' _).json
    hyperfine -N --warmup ${WARMUP:-20} --runs ${RUNS:-300} ${PREPARE:+--prepare "$PREPARE"} ${HYPERFINE_FLAGS:-} \
        --export-json "$json" \
        -n kovanix "$2" -n reference "$3" > /dev/null
    awk -v name="$1" '
        /"command"/ { split($0, a, "\""); cmd = a[4] }
        /"mean"/ { gsub(/[ ,]/, ""); split($0, a, ":"); mean[cmd] = a[2] }
        END { printf "%-28s kovanix %9.1f us   reference %9.1f us   ratio %.2f\n",
              name, mean["kovanix"] * 1e6, mean["reference"] * 1e6, mean["kovanix"] / mean["reference"] }
    ' "$json"
}

# guest_rss PID: resident KiB of a 32-bit program under qemu-user, as
# "all private files". The process is the emulator; the guest's own pages
# are the mappings below 4 GiB (qemu maps a 32-bit guest at its own
# addresses), which the kernel faults in as it would on the device.
guest_rss() {
    awk '/^[0-9a-f]+-/ { split($1, r, "-"); guest = length(r[1]) <= 8; file = $6 != "" }
        /^Rss:/ && guest { all += $2; if (file) f += $2; else a += $2 }
        END { print all + 0, a + 0, f + 0 }' /proc/$1/smaps
}

# BENCH="shell proc" runs only those groups (bench/NAME.sh).
compare "start-up (true)" "$native/kovanix true" "/bin/true"
for f in "$dir"/*.sh; do
    [ "$f" = "$dir/run.sh" ] && continue
    group=$(basename "$f" .sh)
    [ -n "${BENCH:-}" ] && case " $BENCH " in *" $group "*) ;; *) continue ;; esac
    . "$f"
done

