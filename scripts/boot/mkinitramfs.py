#!/usr/bin/env python3
"""Writes the device's initial RAM file system as a cpio (newc) archive:
   mkinitramfs.py OUT KOVANIX LINKS ETC MODULES_ROOT MODULE...
KOVANIX (stripped static armhf) becomes /bin/kovanix, /init and one link per
applet of LINKS (applet_links.txt) in /bin; the tree ETC becomes /etc; the
named modules of MODULES_ROOT (an unpacked kernel package with
modules.dep) and what they need go below /lib/modules/RELEASE with their
lines of modules.dep and modules.alias. Owners are 0, times 0: the same
inputs give the same archive."""
import os, stat, sys

out, kovanix, links, etc, mroot = sys.argv[1:6]
wanted = sys.argv[6:]
entries = []  # (name, mode, data or link target, rdev)

def add(name, mode, data=b"", rdev=(0, 0)):
    entries.append((name, mode, data, rdev))

for d in ["bin", "dev", "etc", "lib", "mnt", "newroot", "proc", "sys", "tmp"]:
    add(d, stat.S_IFDIR | (0o1777 if d == "tmp" else 0o755))
add("dev/console", stat.S_IFCHR | 0o600, rdev=(5, 1))
add("dev/null", stat.S_IFCHR | 0o666, rdev=(1, 3))
add("bin/kovanix", stat.S_IFREG | 0o755, open(kovanix, "rb").read())
add("init", stat.S_IFLNK | 0o777, b"bin/kovanix")
names = sorted({l.strip().rsplit("/", 1)[1] for l in open(links) if l.strip()})
for n in names:
    if n != "kovanix":
        add("bin/" + n, stat.S_IFLNK | 0o777, b"kovanix")
for top, dirs, files in os.walk(etc):
    dirs.sort()
    rel = os.path.relpath(top, etc)
    base = "etc" if rel == "." else "etc/" + rel
    if rel != ".":
        add(base, stat.S_IFDIR | 0o755)
    for f in sorted(files):
        p = os.path.join(top, f)
        add(base + "/" + f, stat.S_IFREG | (os.stat(p).st_mode & 0o777), open(p, "rb").read())

release = open(os.path.join(mroot, "release")).read().strip()
mdir = os.path.join(mroot, "lib/modules", release)
dep = {}
for line in open(os.path.join(mdir, "modules.dep")):
    path, _, rest = line.partition(":")
    dep[os.path.basename(path).split(".")[0].replace("-", "_")] = (path, rest.split())
need, todo = [], list(wanted)
while todo:
    n = todo.pop().replace("-", "_")
    if n not in dep:
        sys.exit("mkinitramfs: no module " + n)
    if dep[n][0] not in need:
        need.append(dep[n][0])
        todo += [os.path.basename(p).split(".")[0] for p in dep[n][1]]
need.sort()
base = "lib/modules/" + release
made = {"lib", "lib/modules"}
add("lib/modules", stat.S_IFDIR | 0o755)
for path in need:
    parts = (base + "/" + path).split("/")
    for i in range(3, len(parts)):
        d = "/".join(parts[:i])
        if d not in made:
            made.add(d)
            add(d, stat.S_IFDIR | 0o755)
    add(base + "/" + path, stat.S_IFREG | 0o644, open(os.path.join(mdir, path), "rb").read())
lines = [l for l in open(os.path.join(mdir, "modules.dep")) if l.partition(":")[0] in need]
add(base + "/modules.dep", stat.S_IFREG | 0o644, "".join(lines).encode())
names = {os.path.basename(p).split(".")[0].replace("-", "_") for p in need}
lines = [l for l in open(os.path.join(mdir, "modules.alias"))
         if l.startswith("alias ") and l.split()[-1].replace("-", "_") in names]
add(base + "/modules.alias", stat.S_IFREG | 0o644, "".join(lines).encode())

def header(ino, name, mode, size, rdev, nlink):
    fields = [ino, mode, 0, 0, nlink, 0, size, 0, 0, rdev[0], rdev[1], len(name) + 1, 0]
    h = b"070701" + b"".join(b"%08X" % f for f in fields) + name.encode() + b"\0"
    return h + b"\0" * (-len(h) % 4)

with open(out + ".tmp", "wb") as f:
    for ino, (name, mode, data, rdev) in enumerate(entries, 1):
        f.write(header(ino, name, mode, len(data), rdev, 2 if stat.S_ISDIR(mode) else 1))
        f.write(data + b"\0" * (-len(data) % 4))
    f.write(header(0, "TRAILER!!!", 0, 0, (0, 0), 1))
    f.write(b"\0" * (-f.tell() % 512))
os.replace(out + ".tmp", out)
