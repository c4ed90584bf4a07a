#!/usr/bin/env bash
# Rebuilds tests/data/legacy: archives as their writers meant them, old and new.
# Headers checksummed over signed bytes; names in Latin-1, CP437 and bytes that
# are no UTF-8; a base-256 owner; names past U+FFFF (emoji) from GNU tar, bsdtar,
# Python tarfile and `git archive`; 256-byte names in ustar prefix and name from
# bsdtar and tarfile; a contiguous file (type '7'); a Solaris 'X' extended
# header; extended headers with empty values. Each is also compressed with
# compress -b16.
#
# Next to each NAME.tar, NAME.sums.txt holds sha256, size and name of every
# regular file in archive order. The name is tarfile's reading: UTF-8 where the
# bytes are UTF-8, Latin-1 (encoding='latin-1') where they are not; the bytes are
# tarfile's. The script checks that GNU tar lists the same regular files and
# extracts the same bytes, where GNU tar reads the form at all (see KNOWN below).
# Deterministic: fixed mtimes, owners and modes, sorted entry lists.
#   bash tests/data/make_legacy.sh
set -euo pipefail
export LC_ALL=C TZ=UTC
umask 022

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
out="$here/legacy"
for t in tar bsdtar compress python3 git sha256sum; do
  command -v "$t" >/dev/null || { echo "make_legacy: $t is required" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
rm -f "$out"/*

STAMP='2021-03-04 05:06:07 UTC'
GNU_OWN=(--owner=rz:1000 --group=rzg:1000 --mtime="$STAMP" --no-recursion --sort=name)

# ---------------------------------------------------------------- the trees
# bytes: names in single-byte sets and bytes that are no UTF-8 (the file
# system takes any byte but '/' and NUL). emoji: names past U+FFFF; two of
# them differ only in their last character.
python3 - "$work" <<'EOF'
import os, sys
root = sys.argv[1]
def put(tree, name, data):
    d = os.path.join(root, tree).encode()
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), 'wb') as f:
        f.write(data)
groups = {
    'latin1': [b'caf\xe9.txt', b'na\xefve-\xc5ngstr\xf6m.txt'],
    'cp437': [b'r\x82sum\x82-\x9c5.txt'],                # résumé, £
    'invalid': [b'ab\xff\xfecd.txt', b'\xc3A.txt', b'\xc0\x80.txt', b'\xed\xa0\x80-surrogate.txt',
                b'\xe0\x80\xaf-overlong.txt', b'cut-\xf0\x9f'],
}
put('bytes', b'plain.txt', b'a plain name\n')
for group, names in groups.items():
    for name in names:
        put('bytes', name, b'the file named ' + name + b'\n')
    # NUL-separated lists, for tar --null -T
    with open(os.path.join(root, group + '.list'), 'wb') as f:
        f.write(b''.join(n + b'\0' for n in names + [b'plain.txt']))
for name in ('emoji_\U0001F600.txt', 'emoji_\U0001F601.txt', 'clef-\U0001D11E.txt',
             'gothic-\U00010330\U00010331.txt', 'last-\U0010FFFD.txt', 'bmp-\u20ac.txt'):
    put('emoji', name.encode(), ('%s\n' % name).encode() * 3)
EOF
for d in bytes emoji; do
  find "$work/$d" -type f -exec chmod 644 {} +
  find "$work/$d" -exec touch -d "$STAMP" {} +
done

(cd "$work/emoji" && find . -mindepth 1 | sed 's|^\./||' | sort) > "$work/emoji.list"

# ---------------------------------------------------------------- GNU tar, bsdtar, git
(cd "$work/bytes" && tar --format=ustar "${GNU_OWN[@]}" -cf "$out/latin1-ustar.tar" --null -T "$work/latin1.list")
(cd "$work/bytes" && tar --format=gnu "${GNU_OWN[@]}" -cf "$out/cp437-gnu.tar" --null -T "$work/cp437.list")
(cd "$work/bytes" && tar --format=ustar "${GNU_OWN[@]}" -cf "$out/invalid-utf8.tar" --null -T "$work/invalid.list")
# A uid past the octal field's reach: GNU tar writes it in base-256.
(cd "$work/bytes" && tar --format=gnu --owner=big:3000000000 --group=rzg:1000 --mtime="$STAMP" \
  -cf "$out/base256-owner.tar" plain.txt)
(cd "$work/emoji" && tar --format=ustar "${GNU_OWN[@]}" -cf "$out/emoji-gnu-ustar.tar" -T "$work/emoji.list")
(cd "$work/emoji" && tar --format=posix "${GNU_OWN[@]}" \
  --pax-option='exthdr.name=%d/PaxHeaders/%f,delete=atime,delete=ctime' -cf "$out/emoji-gnu-posix.tar" -T "$work/emoji.list")
# bsdtar reads a GNU tar of the tree, so that no time of this run reaches it.
(cd "$work/emoji" && tar --format=gnu "${GNU_OWN[@]}" -cf "$work/emoji-gnu.tar" -T "$work/emoji.list")
LC_ALL=C.UTF-8 bsdtar -cf "$out/emoji-bsdtar.tar" "@$work/emoji-gnu.tar"
(
  cd "$work/emoji"
  export GIT_AUTHOR_NAME=rz GIT_AUTHOR_EMAIL=rz@example.org GIT_COMMITTER_NAME=rz GIT_COMMITTER_EMAIL=rz@example.org
  export GIT_AUTHOR_DATE="$STAMP" GIT_COMMITTER_DATE="$STAMP" GIT_CONFIG_NOSYSTEM=1 HOME="$work"
  git init -q . && git add -A && git -c core.quotepath=false commit -q -m tree
  git archive --format=tar HEAD > "$out/emoji-git.tar"
  rm -rf .git
)

# ---------------------------------------------------------------- Python tarfile
python3 - "$work" "$out" <<'EOF'
import hashlib, io, os, sys, tarfile
work, out = sys.argv[1:3]
STAMP = 1614834367

def info(name, data, kind=tarfile.REGTYPE):
    ti = tarfile.TarInfo(name)
    ti.mtime, ti.uid, ti.gid, ti.uname, ti.gname = STAMP, 1000, 1000, 'rz', 'rzg'
    ti.size, ti.mode, ti.type = len(data), 0o644, kind
    return ti

def write(path, fmt, members, **kw):
    with tarfile.open(path, 'w', format=fmt, **kw) as t:
        for ti, data in members:
            t.addfile(ti, io.BytesIO(data))

def checksum(h, signed=False):
    h[148:156] = b' ' * 8
    s = sum((b - 256 if b >= 0x80 and signed else b) for b in h)
    h[148:156] = b'%06o\0 ' % s

def blocks(b):
    """(offset of each header, its size) up to the end blocks."""
    x = 0
    while x + 512 <= len(b) and b[x:x + 512] != bytes(512):
        size = int(b[x + 124:x + 136].rstrip(b'\0 ') or b'0', 8)
        yield x, size
        x += 512 + (size + 511) // 512 * 512

# Signed checksums: three entries, the Latin-1 one first or in the middle.
def signed(path, names):
    members = [(info(n, b'contents of ' + n.encode('latin-1') + b'\n'), b'contents of ' + n.encode('latin-1') + b'\n')
               for n in names]
    write(path, tarfile.USTAR_FORMAT, members, encoding='latin-1')
    b = bytearray(open(path, 'rb').read())
    for x, _ in blocks(b):
        h = b[x:x + 512]
        checksum(h, signed=True)
        b[x:x + 512] = h
    open(path, 'wb').write(b)
signed(os.path.join(out, 'signed-middle.tar'), ['first.txt', 'caf\xe9.txt', 'last.txt'])
signed(os.path.join(out, 'signed-first.tar'), ['caf\xe9.txt', 'second.txt', 'last.txt'])

# 256-byte paths in the ustar fields alone: a prefix of 155 bytes, '/', a name
# of 100; one more of 255.
p256 = 'p' * 155 + '/' + 'n' * 100
p255 = 'q' * 155 + '/' + 'm' * 99
write(os.path.join(out, 'ustar256-python.tar'), tarfile.USTAR_FORMAT,
      [(info(p, ('%d bytes\n' % len(p)).encode()), ('%d bytes\n' % len(p)).encode()) for p in (p256, p255)])
os.makedirs(os.path.join(work, 'long', 'p' * 155))
with open(os.path.join(work, 'long', p256), 'wb') as f:
    f.write(b'256 bytes\n')
os.utime(os.path.join(work, 'long', p256), (STAMP, STAMP))

# Emoji names through tarfile's pax headers, and through its ustar fields (UTF-8 as is).
emoji = sorted(n for n in os.listdir(os.path.join(work, 'emoji')) if not n.startswith('.'))
def emoji_members():
    for n in emoji:
        data = open(os.path.join(work, 'emoji', n), 'rb').read()
        yield info(n, data), data
write(os.path.join(out, 'emoji-python-pax.tar'), tarfile.PAX_FORMAT, emoji_members())

# A contiguous file (type '7') between two regular ones.
write(os.path.join(out, 'contiguous.tar'), tarfile.USTAR_FORMAT,
      [(info('before.txt', b'before\n'), b'before\n'),
       (info('contiguous.bin', b'a contiguous file\n' * 40, tarfile.CONTTYPE), b'a contiguous file\n' * 40),
       (info('after.txt', b'after\n'), b'after\n')])

# A Solaris 'X' extended header: tarfile's 'x', retyped.
path = os.path.join(out, 'solaris-X.tar')
write(path, tarfile.PAX_FORMAT,
      [(info('from-X/' + 'x' * 120 + '.txt', b'named by the X header\n'), b'named by the X header\n'),
       (info('plain.txt', b'plain\n'), b'plain\n')])
b = bytearray(open(path, 'rb').read())
for x, _ in blocks(b):
    if b[x + 156:x + 157] == b'x':
        h = b[x:x + 512]
        h[156:157] = b'X'
        checksum(h)
        b[x:x + 512] = h
open(path, 'wb').write(b)

# Extended headers with empty values: each deletes its key, so the header's
# own field applies. The peers part ways here (see README.md), so the script
# states the sums itself, from what the headers hold.
def rec(key, value):
    body = b' ' + key + b'=' + value + b'\n'
    n = len(body) + 1
    while len(str(n)) + len(body) != n:
        n += 1
    return str(n).encode() + body
def xheader(records, name):
    ti = info(name, records, b'x')
    return ti.tobuf(tarfile.USTAR_FORMAT) + records + bytes(-len(records) % 512)
def member(name, data):
    return info(name, data).tobuf(tarfile.USTAR_FORMAT) + data + bytes(-len(data) % 512)
members = [
    (rec(b'path', b''), 'empty-path.txt', b'an empty path: the header names me\n'),
    (rec(b'path', b'given-then-deleted') + rec(b'path', b''), 'deleted-path.txt', b'a path given, then deleted\n'),
    (rec(b'uname', b'bob') + rec(b'gname', b'devs') + rec(b'uname', b'') + rec(b'gname', b''), 'owner.txt',
     b'owner and group from the header\n'),
    (rec(b'size', b'99') + rec(b'mtime', b'1600000000') + rec(b'size', b'') + rec(b'mtime', b''), 'size-mtime.txt',
     b'size and time from the header\n'),
]
body = b''.join(xheader(r, 'PaxHeader/' + n) + member(n, d) for r, n, d in members) + member('after.txt', b'after\n')
open(os.path.join(out, 'pax-empty-values.tar'), 'wb').write(body + bytes(1024) + bytes(-(len(body) + 1024) % 10240))
with open(os.path.join(out, 'pax-empty-values.sums.txt'), 'w') as f:
    for _, n, d in members + [(None, 'after.txt', b'after\n')]:
        f.write('%s\t%d\t%s\n' % (hashlib.sha256(d).hexdigest(), len(d), n))
EOF
# (the directory alone, 155 bytes and its '/', is too long for ustar)
(cd "$work/long" && tar --format=gnu "${GNU_OWN[@]}" -cf "$work/long-gnu.tar" \
  "$(printf 'p%.0s' $(seq 155))/$(printf 'n%.0s' $(seq 100))")
bsdtar --format ustar -cf "$out/ustar256-bsdtar.tar" "@$work/long-gnu.tar"

# ---------------------------------------------------------------- the forms are there
python3 - "$out" <<'EOF'
import os, sys
out = sys.argv[1]
def headers(name):
    b = open(os.path.join(out, name), 'rb').read()
    x = 0
    while x + 512 <= len(b) and b[x:x + 512] != bytes(512):
        h = b[x:x + 512]
        yield h
        size = int(h[124:136].rstrip(b'\0 ') or b'0', 8) if h[124] < 0x80 else 0
        x += 512 + (size + 511) // 512 * 512
def unsigned_ok(h):
    return int(h[148:155].strip(b'\0 '), 8) == sum(h[:148]) + 256 + sum(h[156:])
for name in ('signed-first.tar', 'signed-middle.tar'):
    assert any(not unsigned_ok(h) for h in headers(name)), name
assert not unsigned_ok(next(headers('signed-first.tar')))
assert unsigned_ok(next(headers('signed-middle.tar')))
for name in ('ustar256-python.tar', 'ustar256-bsdtar.tar'):
    assert any(h[345] != 0 and h[99] != 0 and h[344 + 155] != 0 for h in headers(name)), name
assert any(h[156:157] == b'7' for h in headers('contiguous.tar'))
assert any(h[156:157] == b'X' for h in headers('solaris-X.tar'))
assert any(h[108] >= 0x80 for h in headers('base256-owner.tar'))
assert any(b'\xf0\x9f\x98\x80' in h[:100] for h in headers('emoji-gnu-ustar.tar'))
assert any(h[156:157] == b'g' for h in headers('emoji-git.tar'))
EOF

# ---------------------------------------------------------------- sums, checked against GNU tar
# pax-empty-values has its sums already; bsdtar, the peer that deletes an
# empty path as POSIX says, must list its names.
LC_ALL=C.UTF-8 bsdtar -tf "$out/pax-empty-values.tar" 2>/dev/null | cmp -s - <(cut -f3 "$out/pax-empty-values.sums.txt") ||
  { echo "make_legacy: bsdtar lists pax-empty-values.tar otherwise" >&2; exit 1; }
for f in "$out"/*.tar; do
  n=${f%.tar}
  [[ -e $n.sums.txt ]] || python3 - "$f" > "$n.sums.txt" <<'EOF'
import hashlib, os, subprocess, sys, tarfile
path = sys.argv[1]
def reading(raw):
    try:
        return raw.decode('utf-8')
    except UnicodeDecodeError:
        return raw.decode('latin-1')
mine = []
with tarfile.open(path, encoding='utf-8', errors='surrogateescape') as t:
    for m in t.getmembers():
        if not m.isreg():
            continue
        raw = m.name.encode('utf-8', 'surrogateescape')
        data = t.extractfile(m).read()
        mine.append((raw, data))
        print('%s\t%d\t%s' % (hashlib.sha256(data).hexdigest(), len(data), reading(raw)))
assert mine, path
listing = subprocess.run(['tar', '-tvf', path, '--quoting-style=literal', '--warning=no-unknown-keyword'],
                         check=True, stdout=subprocess.PIPE).stdout.split(b'\n')
names = subprocess.run(['tar', '-tf', path, '--quoting-style=literal', '--warning=no-unknown-keyword'],
                       check=True, stdout=subprocess.PIPE).stdout.split(b'\n')
gnu = [n for line, n in zip(listing, names) if line[:1] in (b'-', b'C')]
assert gnu == [raw for raw, _ in mine], (path, gnu, [raw for raw, _ in mine])
for raw, data in mine:
    got = subprocess.run(['tar', '-xOf', path, '--warning=no-unknown-keyword', '--no-wildcards', '--', raw],
                         check=True, stdout=subprocess.PIPE).stdout
    assert got == data, (path, raw)
EOF
  [[ $f == */pax-empty-values.tar ]] || LC_ALL=C.UTF-8 bsdtar -tf "$f" > /dev/null
  compress -b16 -c < "$f" > "$f.Z"
  cmp -s <(compress -dc < "$f.Z") "$f" || { echo "make_legacy: $f.Z does not round-trip" >&2; exit 1; }
done
echo "legacy fixtures written to $out ($(du -sk "$out" | cut -f1) KB)"
