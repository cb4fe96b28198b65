# Network configuration tools against iproute2, net-tools and iputils, in
# namespaces of the bench's own: ip -o addr with 1,000 addresses, netstat
# -tan with 5,000 TCP sockets open, and ping -f -c 10000 across a veth
# pair (the ratio of times is the inverse ratio of replies per second).
nb_a=kvx-bench-a-$$
nb_b=kvx-bench-b-$$
ip netns add $nb_a
ip netns add $nb_b
nb_ready=$results/netcfg.ready
nb_cleanup() {
    ip netns pids $nb_a 2>/dev/null | xargs -r kill -9
    ip netns del $nb_a 2>/dev/null
    ip netns del $nb_b 2>/dev/null
}
trap 'nb_cleanup; rm -rf "$results"' EXIT
ip -n $nb_a link set lo up
ip -n $nb_a link add name nb0 type veth peer name nb1 netns $nb_b
ip -n $nb_a link set dev nb0 up
ip -n $nb_b link set dev nb1 up
ip -n $nb_a addr add 10.77.0.1/16 dev nb0
ip -n $nb_b addr add 10.77.0.2/16 dev nb1
i=0
while [ $i -lt 1000 ]; do
    echo "addr add 10.78.$((i / 250)).$((i % 250 + 1))/24 dev nb0"
    i=$((i + 1))
done | ip -n $nb_a -batch -
compare "ip -o addr (1000 addresses)" "ip netns exec $nb_a $native/kovanix ip -o addr" "ip netns exec $nb_a ip -o addr"

# 2,500 connections over loopback, both ends open: 5,001 sockets.
ip netns exec $nb_a python3 -c '
import resource, socket, sys, time
resource.setrlimit(resource.RLIMIT_NOFILE, (8192, 8192))
s = socket.socket(); s.bind(("127.0.0.1", 5000)); s.listen(4096)
keep = []
for i in range(2500):
    c = socket.create_connection(("127.0.0.1", 5000)); a, _ = s.accept(); keep += [c, a]
open(sys.argv[1], "w").close()
time.sleep(3600)
' "$nb_ready" &
nb_server=$!
while [ ! -e "$nb_ready" ]; do sleep 0.1; done
RUNS=30 compare "netstat -tan (5000 sockets)" "ip netns exec $nb_a $native/kovanix netstat -tan" \
    "ip netns exec $nb_a netstat -tan"
kill $nb_server 2>/dev/null || true
wait $nb_server 2>/dev/null || true

ip netns exec $nb_a ping -c 1 -W 5 10.77.0.2 > /dev/null
RUNS=5 WARMUP=1 compare "ping -f -c 10000 (veth)" \
    "ip netns exec $nb_a $native/kovanix ping -f -q -c 10000 10.77.0.2" \
    "ip netns exec $nb_a ping -f -q -c 10000 10.77.0.2"
nb_cleanup
trap 'rm -rf "$results"' EXIT
