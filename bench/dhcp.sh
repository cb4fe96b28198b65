# DHCP in network namespaces of the benchmark's own: 200 clients (udhcpc)
# on one bridge getting leases at once from udhcpd and from dnsmasq, each
# server started fresh with no leases (timed from the first client started
# to the last one bound, as the mean of three rounds); then one client's
# time to a lease from dnsmasq, udhcpc against ISC dhclient.
db=$(mktemp -d)
ns=kvbdhcp$$
ip netns add ${ns}s
ip -n ${ns}s link set lo up
ip -n ${ns}s link add br0 type bridge
ip -n ${ns}s addr add 10.90.0.1/24 dev br0
ip -n ${ns}s link set br0 up
i=1
while [ $i -le 200 ]; do
    ip netns add $ns$i
    ip link add eth0 netns $ns$i type veth peer name p$i netns ${ns}s
    ip -n $ns$i link set eth0 up
    ip -n ${ns}s link set p$i master br0 up
    i=$((i + 1))
done
printf 'interface br0\nstart 10.90.0.10\nend 10.90.0.250\nlease_file %s/leases\nauto_time 0\n' "$db" > "$db/udhcpd.conf"
cat > "$db/round.sh" << EOF
# round.sh SERVER: one round of 200 clients; prints the seconds it took.
rm -f $db/leases $db/server.log
if [ "\$1" = udhcpd ]; then
    ip netns exec ${ns}s $native/kovanix udhcpd $db/udhcpd.conf > $db/server.log 2>&1 &
    ready="Opening listen socket"
else
    ip netns exec ${ns}s dnsmasq -k -u root -C /dev/null --no-resolv --no-hosts -p 0 --bind-interfaces \
        --interface=br0 --dhcp-range=10.90.0.10,10.90.0.250,1h --dhcp-leasefile=$db/leases \
        --log-facility=$db/server.log > /dev/null 2>&1 &
    ready="DHCP, IP range"
fi
server=\$!
until grep -q "\$ready" $db/server.log 2> /dev/null; do sleep 0.05; done
start=\$(date +%s.%N)
i=1
clients=
while [ \$i -le 200 ]; do
    ip netns exec $ns\$i $native/kovanix udhcpc -q -f -n -t 20 -i eth0 -s /bin/true > /dev/null 2>&1 ||
        echo failed >> $db/failures &
    clients="\$clients \$!"
    i=\$((i + 1))
done
wait \$clients
end=\$(date +%s.%N)
kill \$server
wait \$server 2> /dev/null
echo "\$start \$end" | awk '{ printf "%.3f\n", \$2 - \$1 }'
EOF
for server in udhcpd dnsmasq; do
    : > "$db/$server.times"
    for round in 1 2 3; do
        sh "$db/round.sh" $server >> "$db/$server.times"
    done
done
failures=$(cat "$db/failures" 2> /dev/null | wc -l)
awk -v f="$failures" '
    FILENAME ~ /udhcpd/ { k += $1; nk++ }
    FILENAME ~ /dnsmasq/ { r += $1; nr++ }
    END { printf "%-28s kovanix %9.3f s   dnsmasq %9.3f s   ratio %.2f   (%d clients without a lease)\n",
          "udhcpd, 200 clients", k / nk, r / nr, (k / nk) / (r / nr), f }
' "$db/udhcpd.times" "$db/dnsmasq.times"

# One client to a lease from dnsmasq: udhcpc against dhclient, each timed
# until its foreground part returns with the lease and the client goes on
# in the background (as each does by default); the one left from the run
# before is ended, and dhclient's lease file removed, before each run, so
# that every run starts from nothing.
ip netns exec ${ns}s dnsmasq -k -u root -C /dev/null --no-resolv --no-hosts -p 0 --bind-interfaces \
    --interface=br0 --dhcp-range=10.90.0.10,10.90.0.250,1h --dhcp-leasefile="$db/leases1" \
    --log-facility="$db/dnsmasq1.log" > /dev/null 2>&1 &
single=$!
until grep -q "DHCP, IP range" "$db/dnsmasq1.log" 2> /dev/null; do sleep 0.05; done
cat > "$db/prepare.sh" << EOF
for p in \$(cat $db/dh.pid $db/uc.pid 2> /dev/null); do
    kill \$p 2> /dev/null && while kill -0 \$p 2> /dev/null; do sleep 0.01; done
done
rm -f $db/dh.leases $db/dh.pid $db/uc.pid
EOF
PREPARE="sh $db/prepare.sh" \
    RUNS=30 WARMUP=3 compare "udhcpc lease (dnsmasq)" \
    "ip netns exec ${ns}1 $native/kovanix udhcpc -i eth0 -s /bin/true -p $db/uc.pid" \
    "ip netns exec ${ns}1 dhclient -1 -sf /bin/true -lf $db/dh.leases -pf $db/dh.pid eth0"
kill $(cat "$db/dh.pid" "$db/uc.pid" 2> /dev/null) 2> /dev/null || true
kill $single
for n in $(ip netns list | awk -v p="$ns" 'index($1, p) == 1 { print $1 }'); do
    ip netns pids $n | xargs -r kill -9 2> /dev/null
    ip netns del $n
done
rm -rf "$db"
