#!/bin/sh
# make fuzz: runs each fuzz target of the build tree for the given seconds.
# usage: fuzz.sh BUILD_DIR SECONDS [NAMES]
set -e
build=$1
seconds=$2
only=$3
src=$(cd "$(dirname "$0")/.." && pwd)/fuzz
st=0
for f in "$src"/*_fuzz.cpp; do
    name=$(basename "$f" _fuzz.cpp)
    [ -n "$only" ] && case " $only " in *" $name "*) ;; *) continue ;; esac
    corpus=$build/corpus/$name
    seeds=$build/seeds/$name
    mkdir -p "$corpus" "$seeds"
    [ -f "$src/$name.seeds.sh" ] && sh "$src/$name.seeds.sh" "$seeds"
    echo "fuzz: $name for $seconds s"
    "$build/${name}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=512 \
        -print_final_stats=0 "$corpus" "$seeds" 2>"$build/$name.log" || {
        echo "fuzz: $name found a fault; see $build/$name.log" >&2
        tail -n 40 "$build/$name.log" >&2
        st=1
    }
done
exit $st
