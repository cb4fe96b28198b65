# Account editors: adding 1,000 users to a 10,000-line /etc/passwd, by
# adduser and by shadow's useradd, each in a private mount namespace whose
# /etc is an overlay with the account files of the benchmark (so that a
# rewrite that grew quadratic would show). Every run starts from the same
# files. One run each: useradd takes minutes for the thousand users, and
# the two sides differ by far more than the noise of a run.
acc=$(mktemp -d)
mkdir -p "$acc/base" "$acc/log"
for f in passwd shadow group gshadow; do
    cp -a "/etc/$f" "$acc/base/$f"
done
awk -v d="$acc/base" 'BEGIN {
    for (i = 0; i < 10000; i++) {
        id = 20000 + i
        printf "kvfill%d:x:%d:%d::/:/usr/sbin/nologin\n", i, id, id >> (d "/passwd")
        printf "kvfill%d:!:19000:0:99999:7:::\n", i >> (d "/shadow")
        printf "kvfill%d:x:%d:\n", i, id >> (d "/group")
        printf "kvfill%d:!::\n", i >> (d "/gshadow")
    } }'
accounts_loop() {
    echo "unshare --mount --propagation private sh -c 'mount -t overlay overlay -o lowerdir=/etc,upperdir=$acc/u,workdir=$acc/w /etc && mount --bind $acc/log /var/log && i=0 && while [ \$i -lt 1000 ]; do $1 kvbench\$i || exit 1; i=\$((i+1)); done'"
}
PREPARE="sh -c 'rm -rf $acc/u $acc/w $acc/log/*; mkdir $acc/u $acc/w; cp -a $acc/base/. $acc/u/'" RUNS=1 WARMUP=0 \
    compare "adduser x1000 (10k users)" "$(accounts_loop "$native/kovanix adduser -D -H -h /")" \
    "$(accounts_loop "useradd -M -U -d /")"
rm -rf "$acc"
