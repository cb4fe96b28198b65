#!/bin/sh
# Seeds for the tar target: small archives of every format GNU tar and
# python write, sparse members of each kind, long names, global headers.
set -e
out=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir -p t/d
printf 'some data\n' > t/d/f
ln -s f t/d/l
ln t/d/f t/hard
long=$(printf '%0120d' 0)
printf 'long\n' > "t/$long"
python3 -c "
f=open('t/sparse','wb')
for i in range(6): f.seek(i*20000); f.write(b'x'*100)
f.close()"
for form in gnu oldgnu posix; do
    tar --format=$form -cf "$out/$form.tar" t
    tar --format=$form -S -cf "$out/$form-sparse.tar" t/sparse
done
tar --format=ustar -cf "$out/ustar.tar" t/d
for v in 0.0 0.1 1.0; do
    tar --format=pax -S --sparse-version=$v -cf "$out/pax$v.tar" t/sparse
done
python3 -c "
import tarfile
t=tarfile.open('$out/python-global.tar','w',format=tarfile.PAX_FORMAT,pax_headers={'uid':'4242','comment':'x'})
t.add('t/d')
t.close()"
