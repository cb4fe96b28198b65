# Network services on the loopback of a private network namespace: httpd
# against mini-httpd (the same fork-per-connection design) and lighttpd
# under ab -c 32 (1 KB and 1 MB files, a CGI shell script), and wget of a
# 1 GB file against GNU wget and curl.
nb=$results/net
mkdir -p "$nb/www/cgi-bin"
head -c 1024 /dev/urandom > "$nb/www/small.bin"
head -c 1048576 /dev/urandom > "$nb/www/big.bin"
truncate -s 1G "$nb/www/huge.bin"
printf '#!/bin/sh\nprintf "Content-type: text/plain\\n\\nchannel %%s\\n" "$QUERY_STRING"\n' > "$nb/www/cgi-bin/a.sh"
chmod -R a+rX "$nb" && chmod 755 "$nb/www/cgi-bin/a.sh"
printf 'server.document-root = "%s"\nserver.port = 8002\nserver.bind = "127.0.0.1"\nserver.max-connections = 1024\n' \
    "$nb/www" > "$nb/lighttpd.conf"
cat > "$nb/run.sh" << SCRIPT
ip link set lo up
$native/kovanix httpd -f -p 8000 -h $nb/www & servers=\$!
mini_httpd -D -p 8001 -h 127.0.0.1 -d $nb/www -c 'cgi-bin/*' -u root & servers="\$servers \$!"
lighttpd -D -f $nb/lighttpd.conf & servers="\$servers \$!"
trap 'kill \$servers' EXIT
for p in 8000 8001 8002; do
    until curl -s -o /dev/null http://127.0.0.1:\$p/small.bin; do sleep 0.05; done
done
# rps NAME URL: requests per second of each server, failures, ratios.
rps() {
    for p in 8000 8001 8002; do
        ab -q -n \$2 -c 32 http://127.0.0.1:\$p\$1 > $nb/ab.\$p 2>&1
        r=\$(awk '/^Requests per second/ {print \$4}' $nb/ab.\$p)
        f=\$(awk '/^Failed requests/ {print \$3}' $nb/ab.\$p)
        c=\$(awk '/^Complete requests/ {print \$3}' $nb/ab.\$p)
        n=\$(awk '/^Non-2xx/ {print \$3}' $nb/ab.\$p)
        eval r\$p=\${r:-0} f\$p=\${f:-?} c\$p=\${c:-0} n\$p=\${n:-0}
    done
    awk -v name="\$1" -v k=\$r8000 -v m=\$r8001 -v l=\$r8002 -v kf=\$f8000 -v kc=\$c8000 -v kn=\$n8000 'BEGIN {
        printf "%-28s kovanix %8.0f/s  mini-httpd %8.0f/s  lighttpd %8.0f/s  vs mini %.2f  vs lighttpd %.2f  (%s done, %s failed, %s non-2xx)\n",
            "httpd " name, k, m, l, k / m, k / l, kc, kf, kn }'
}
rps /small.bin 20000
rps /big.bin 3000
rps '/cgi-bin/a.sh?x=1' 3000 | sed 's/  vs lighttpd [0-9.]*//; s/lighttpd *[0-9]*\/s/lighttpd (no CGI)/' 
SCRIPT
unshare -n sh "$nb/run.sh" 2>/dev/null
# wget: the same 1 GB from lighttpd to /dev/null; times in one run.
cat > "$nb/wget.sh" << SCRIPT
ip link set lo up
lighttpd -D -f $nb/lighttpd.conf &
until curl -s -o /dev/null http://127.0.0.1:8002/small.bin; do sleep 0.05; done
export http_proxy= no_proxy='*'
hyperfine -N --warmup 1 --runs 5 --export-json $nb/wget.json \
    -n kovanix "$native/kovanix wget -q -O /dev/null http://127.0.0.1:8002/huge.bin" \
    -n wget "wget -q --no-proxy -O /dev/null http://127.0.0.1:8002/huge.bin" \
    -n curl "curl -s --noproxy 127.0.0.1 -o /dev/null http://127.0.0.1:8002/huge.bin" > /dev/null
kill \$!
SCRIPT
unshare -n sh "$nb/wget.sh"
awk '
    /"command"/ { split($0, a, "\""); cmd = a[4] }
    /"mean"/ { gsub(/[ ,]/, ""); split($0, a, ":"); mean[cmd] = a[2] }
    END { printf "%-28s kovanix %9.3f s   GNU wget %9.3f s   curl %9.3f s   vs wget %.2f   vs curl %.2f\n",
          "wget 1 GB (loopback)", mean["kovanix"], mean["wget"], mean["curl"], mean["kovanix"] / mean["wget"],
          mean["kovanix"] / mean["curl"] }
' "$nb/wget.json"
