#!/usr/bin/env bash
# Rebuilds tests/data/modern: archives as today's writers make them (pax extended
# headers, GNU and bsdtar sparse files, pax global headers), each also compressed
# with compress -b16, with GNU tar's listing and a SHA-256 of every regular file's
# `tar -xO` content next to it, so that the tests need no peer tool.
# Deterministic: fixed mtimes, owners and modes, explicit sorted entry lists,
# seeded data, and GNU tar run as PID 1 of its own namespace (its sparse member
# names carry the PID). Run from anywhere: bash tests/data/make_modern.sh
set -euo pipefail
export LC_ALL=C.UTF-8 TZ=UTC
umask 022

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
out="$here/modern"
for t in tar bsdtar compress python3 sha256sum unshare truncate; do
  command -v "$t" >/dev/null || { echo "make_modern: $t is required" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
rm -f "$out"/*

STAMP='2021-03-04 05:06:07 UTC'
GNU_OWN=(--owner=rz:1000 --group=rzg:1000 --mtime="$STAMP")
# GNU tar as PID 1, so that "GNUSparseFile.%p" is the same on every run.
gtar() { unshare --pid --fork tar "$@"; }

# ---------------------------------------------------------------- the trees
names="$work/names" sparse="$work/sparse"
mkdir -p "$names" "$sparse"
python3 - "$names" <<'EOF'
import os, sys
root = sys.argv[1]
def put(path, data):
    p = os.path.join(root, path)
    os.makedirs(os.path.dirname(p) or root, exist_ok=True)
    with open(p, 'wb') as f:
        f.write(data)
x = 2463534242
def rand(n):
    global x
    out = bytearray()
    for _ in range(n):
        x ^= (x << 13) & 0xFFFFFFFF; x ^= x >> 17; x ^= (x << 5) & 0xFFFFFFFF
        out.append(x & 0xFF)
    return bytes(out)
put('hello.txt', b'hello, world\n')
put('gr\u00fc\u00dfe-\u65e5\u672c.txt', 'gr\u00fc\u00dfe\n'.encode())
put('rand.bin', rand(9000))
# the 100-byte cut of this path ends in '/': a directory of 99 bytes
put('c' * 99 + '/after-the-cut.txt', b'the cut ends in a slash\n')
# 101, 150, 255, 256 and 300 bytes; components of at most 200 bytes
put('p101/' + 'a' * 96, b'101\n')
put('p150/' + 'b' * 80 + '/' + 'B' * 64, b'150\n')
put('p255/' + 'c' * 150 + '/' + 'C' * 99, b'255\n')
put('p256/' + 'd' * 150 + '/' + 'D' * 100, b'256\n')
put('p300/' + 'e' * 200 + '/' + 'E' * 94, b'300\n')
put('z-last.txt', b'the last entry\n')
EOF
python3 - "$sparse" <<'EOF'
import os, sys
root = sys.argv[1]
def region(tag, n):
    line = ('%s: a region of data between holes\n' % tag).encode()
    return (line * (n // len(line) + 1))[:n]
def sparse(name, size, offsets):
    p = os.path.join(root, name)
    with open(p, 'wb') as f:
        f.truncate(size)
        for i, off in enumerate(offsets):
            f.seek(off)
            f.write(region('%s %d' % (name, i), 4096))
# six regions, the file ends in a hole: 7 map entries with the closing empty one
sparse('holes-6', 65536, [0, 8192, 16384, 24576, 40960, 57344])
# begins with a hole, ends in data
sparse('holes-5', 77824, [12288, 28672, 45056, 61440, 73728])
with open(os.path.join(root, 'plain-after.txt'), 'wb') as f:
    f.write(b'an ordinary file after the sparse ones\n')
EOF
for d in "$names" "$sparse"; do
  find "$d" -type f -exec chmod 644 {} +
  find "$d" -type d -exec chmod 755 {} +
  find "$d" -exec touch -d "$STAMP" {} +
done
(cd "$names" && find . -mindepth 1 | sed 's|^\./||' | sort) > "$work/names.list"
(cd "$sparse" && find . -mindepth 1 -type f | sed 's|^\./||' | sort) > "$work/sparse.list"
for f in holes-5 holes-6; do
  [[ $(du -k "$sparse/$f" | cut -f1) -lt 40 ]] || { echo "make_modern: $f has no holes here" >&2; exit 1; }
done

# ---------------------------------------------------------------- GNU tar
PAX_NAMES='exthdr.name=%d/PaxHeaders/%f,delete=atime,delete=ctime'
(cd "$names" && gtar --format=posix "${GNU_OWN[@]}" --pax-option="$PAX_NAMES" --no-recursion \
  -cf "$out/gnu-posix.tar" -T "$work/names.list")
# --format=pax, with a global header (keyword=value) and a per-file ignored key (keyword:=value)
(cd "$names" && gtar --format=pax "${GNU_OWN[@]}" --no-recursion \
  --pax-option="$PAX_NAMES,globexthdr.name=GlobalHead.%n,globexthdr.mtime=1614834367,comment=written for tests,RZ.note:=ignored by readers" \
  -cf "$out/gnu-pax.tar" -T "$work/names.list")
for v in 0.0 0.1 1.0; do
  (cd "$sparse" && gtar --format=posix --sparse --sparse-version=$v "${GNU_OWN[@]}" --pax-option="$PAX_NAMES" \
    --no-recursion -cf "$out/gnu-sparse-$v.tar" -T "$work/sparse.list")
done
(cd "$sparse" && gtar --format=gnu --sparse "${GNU_OWN[@]}" --no-recursion -cf "$out/gnu-sparse-S.tar" -T "$work/sparse.list")
(cd "$sparse" && gtar --format=oldgnu --sparse "${GNU_OWN[@]}" --no-recursion -cf "$out/gnu-sparse-oldgnu.tar" -T "$work/sparse.list")

# ---------------------------------------------------------------- bsdtar
# bsdtar reads a GNU tar of the trees (@archive), so that no atime or ctime of this
# run reaches its pax headers; it keeps sparse maps and writes its own 1.0 form.
(cd "$names" && gtar --format=gnu "${GNU_OWN[@]}" --no-recursion -cf "$work/names-gnu.tar" -T "$work/names.list")
bsdtar -cf "$out/bsdtar-default.tar" "@$work/names-gnu.tar"
bsdtar --format pax -cf "$out/bsdtar-pax.tar" "@$work/names-gnu.tar"
bsdtar --format pax -cf "$out/bsdtar-sparse.tar" "@$out/gnu-sparse-S.tar"

# ---------------------------------------------------------------- Python tarfile
python3 - "$names" "$work/names.list" "$out" <<'EOF'
import io, os, sys, tarfile
root, listing, out = sys.argv[1:4]
paths = [l for l in open(listing, encoding='utf-8').read().split('\n') if l]
STAMP = 1614834367
def info(path, data=None):
    ti = tarfile.TarInfo(path)
    ti.mtime = STAMP
    ti.uid = ti.gid = 1000
    ti.uname, ti.gname = 'rz', 'rzg'
    if data is None:
        ti.type, ti.mode = tarfile.DIRTYPE, 0o755
    else:
        ti.size, ti.mode = len(data), 0o644
    return ti
def tree(t):
    for p in paths:
        full = os.path.join(root, p)
        if os.path.isdir(full):
            t.addfile(info(p))
        else:
            data = open(full, 'rb').read()
            t.addfile(info(p, data), io.BytesIO(data))
def extras(t):
    # owner and group names over 32 bytes, a time with a fraction, a time before 1970
    data = b'long owner names\n'
    ti = info('owner-40.txt', data)
    ti.uname, ti.gname = 'u' * 40, 'g' * 36
    t.addfile(ti, io.BytesIO(data))
    ti = info('mtime-fraction.txt', b'x\n'); ti.mtime = STAMP + 0.75
    t.addfile(ti, io.BytesIO(b'x\n'))
    ti = info('mtime-negative.txt', b'y\n'); ti.mtime = -1000
    t.addfile(ti, io.BytesIO(b'y\n'))
    # the size in the extended header as well
    data = b'the size is also in the extended header\n' * 30
    ti = info('pax-size.bin', data); ti.pax_headers = {'size': str(len(data))}
    t.addfile(ti, io.BytesIO(data))
with tarfile.open(os.path.join(out, 'python-pax.tar'), 'w', format=tarfile.PAX_FORMAT) as t:
    tree(t)
    extras(t)
# a global header first, as `git archive` writes one for its commit id
with tarfile.open(os.path.join(out, 'python-global.tar'), 'w', format=tarfile.PAX_FORMAT,
                  pax_headers={'comment': '4b825dc642cb6eb9a060e54bf8d69288fbad4904'}) as t:
    tree(t)

# Large files get their size only in the extended header, with 0 in the ustar field
# (as tarfile and GNU tar write a file past 8 GiB). pax-size.bin gets that form here.
path = os.path.join(out, 'python-pax.tar')
b = bytearray(open(path, 'rb').read())
x, pending = 0, False
while x + 512 <= len(b):
    h = b[x:x + 512]
    if h == bytes(512):
        break
    size = int(h[124:136].rstrip(b'\0 ') or b'0', 8)
    if h[156:157] == b'x':
        pending = b' size=' in b[x + 512:x + 512 + size]
    elif pending:
        b[x + 124:x + 136] = b'00000000000\0'
        b[x + 148:x + 156] = b' ' * 8
        b[x + 148:x + 156] = b'%06o\0 ' % sum(b[x:x + 512])
        pending = False
    x += 512 + (size + 511) // 512 * 512
open(path, 'wb').write(b)
EOF

# ---------------------------------------------------------------- checks, listings, sums
for f in "$out"/*.tar; do
  n=${f%.tar}
  grep -q . <(tar -tf "$f" --warning=no-unknown-keyword) || { echo "make_modern: $f is empty" >&2; exit 1; }
  tar -tvf "$f" --numeric-owner --warning=no-unknown-keyword > "$n.tv.txt"
  bsdtar -tf "$f" > /dev/null
  # sha256 size name of every regular file, in archive order
  python3 - "$f" "$n.tv.txt" > "$n.sums.txt" <<'EOF'
import hashlib, subprocess, sys
tar, tv = sys.argv[1:3]
for line in open(tv, encoding='utf-8').read().split('\n'):
    if not line.startswith('-'):
        continue
    size, name = line.split(None, 5)[2], line.split(None, 5)[5]
    data = subprocess.run(['tar', '-xOf', tar, '--warning=no-unknown-keyword', '--no-wildcards', '--', name], check=True,
                          stdout=subprocess.PIPE).stdout
    assert len(data) == int(size), (tar, name, len(data), size)
    print('%s\t%s\t%s' % (hashlib.sha256(data).hexdigest(), size, name))
EOF
  compress -b16 -c < "$f" > "$f.Z"
  cmp -s <(compress -dc < "$f.Z") "$f" || { echo "make_modern: $f.Z does not round-trip" >&2; exit 1; }
done

# The forms are really there.
grep -q 'GNU.sparse.offset=' "$out/gnu-sparse-0.0.tar"
grep -q 'GNU.sparse.map=' "$out/gnu-sparse-0.1.tar"
grep -q 'GNU.sparse.major=1' "$out/gnu-sparse-1.0.tar"
grep -q 'GNU.sparse.major=1' "$out/bsdtar-sparse.tar"
python3 - "$out/gnu-sparse-S.tar" "$out/gnu-sparse-oldgnu.tar" <<'EOF'
import sys
for path in sys.argv[1:]:
    b = open(path, 'rb').read()
    h = b[:512]
    assert h[156:157] == b'S' and h[482] == 1, (path, 'no S header with extension blocks')
EOF
for f in "$out"/python-global.tar "$out"/gnu-pax.tar; do
  python3 -c 'import sys; b=open(sys.argv[1],"rb").read(); assert b[156:157]==b"g", sys.argv[1]' "$f"
done
echo "modern fixtures written to $out ($(du -sk "$out" | cut -f1) KB)"
