#!/usr/bin/env python3
"""Builds the conformance corpus: file trees, archives written by the peer
tools (GNU tar, bsdtar, pax, Python's tarfile, compress), damaged copies of some of them, and a
manifest with the records and extraction results each archive must give.

Usage: generate.py OUTDIR

Everything is deterministic: the trees come from a fixed pseudo-random
sequence, every mtime is set explicitly (UTC), entries are handed to the tools
in an explicit order, and the tools are told not to store times of the run.

The expected records of an intact archive come from the tree (what was put
in) and the header rules of each format: which entries are regular files,
the name as the module builds it, size, DOS date-time, owner and group. For
damaged archives a small model of the module's reading rules (LZW decoding,
header checks, listing and extraction; reading_model.py) gives the expected outcome. The model
is also run over every intact plain archive and must agree with the
tree-derived expectation, and its decoder must agree with `compress -d`.

Manifest lines (tab-separated, texts in hex):
  skip GROUP REASON
  note TEXT
  archive ID GROUP KIND FILE TYPENAME OPENRESULT
  list RESULT ENDED ERRORS
  rec NAME SIZE DOS OWNER GROUP POS OFFSET SRC SRCOFF LEN FAILED
  end
SIZE/DOS/OWNER/GROUP/POS/OFFSET are '-' when not checked; ERRORS is '-' or a
comma list. SRC is relative to OUTDIR; the expected extracted bytes are
SRC[SRCOFF:SRCOFF+LEN] and failedOut must be FAILED.
"""

import datetime
import grp
import os
import pwd
import shutil
import subprocess
import sys

# The module's reading rules, kept apart from the generator.
from reading_model import (Stream, Unpredictable, cstr, dos_datetime, lzw_decode, model, ustar_name,
                           utf8_codes)

OUT = None
TREE_ROOTS = {}
MANIFEST = []
NOTES = [
    # What the module cannot represent: its records are the regular files.
    'links (hard and symbolic), directories, devices and fifos are not records; no record carries a mode',
    'a plain archive entry whose header lies past 4 GiB cannot be given a locator',
]
SKIPPED = {}


def nonblock_left_out(bits):
    SKIPPED['compress-C-b%d' % bits] = ('compress -C -b %d (non-block output) does not round-trip through '
                                        'compress -d; its output is left out' % bits)


def run(cmd, cwd=None, stdin=None, check=True):
    p = subprocess.run(cmd, cwd=cwd, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if check and p.returncode not in (0,):
        raise RuntimeError('%s failed (%d): %s' % (cmd, p.returncode, p.stderr.decode(errors='replace')))
    return p


def have(tool):
    return shutil.which(tool) is not None


def hx(b):
    if isinstance(b, str):
        b = b.encode('utf-8')
    return b.hex() if b else '='


# ---------------------------------------------------------------- trees

class Rand:
    """xorshift64*: the same bytes on every machine and Python version."""

    def __init__(self, seed):
        self.s = seed or 1

    def next(self):
        s = self.s
        s ^= (s >> 12)
        s ^= (s << 25) & 0xFFFFFFFFFFFFFFFF
        s ^= (s >> 27)
        self.s = s
        return (s * 0x2545F4914F6CDD1D) & 0xFFFFFFFFFFFFFFFF

    def bytes(self, n):
        out = bytearray()
        while len(out) < n:
            out += self.next().to_bytes(8, 'little')
        return bytes(out[:n])


WORDS = b'archive block header entry record stream chunk width code table name size owner group'.split()


def text_bytes(n, seed):
    r = Rand(seed)
    out = bytearray()
    line = 0
    while len(out) < n:
        words = [WORDS[r.next() % len(WORDS)] for _ in range(1 + r.next() % 9)]
        out += b'%d: ' % line + b' '.join(words) + b'\n'
        line += 1
    return bytes(out[:n])


def binary_bytes(n, seed):
    # Structured binary: runs of zeros, counters and small records.
    out = bytearray()
    i = seed
    while len(out) < n:
        out += bytes(16) + (i & 0xFFFFFFFF).to_bytes(4, 'big') + bytes((i * 7 + k) & 0xFF for k in range(12))
        i += 1
    return bytes(out[:n])


def random_bytes(n, seed):
    return Rand(seed * 7919 + 17).bytes(n)


def ts(iso):
    return int(datetime.datetime.strptime(iso, '%Y-%m-%dT%H:%M:%SZ').replace(tzinfo=datetime.timezone.utc).timestamp())


BASE_TIME = ts('2000-06-15T08:30:01Z')
OWNERS = [(0, 0), (1, 1), (65534, 65534), (1750, 144), (1000, 100)]


class Entry:
    def __init__(self, path, kind, data=b'', target=b'', mtime=BASE_TIME, owner=(0, 0), regions=None):
        self.path = path        # bytes, no trailing '/'
        self.kind = kind        # 'file', 'dir', 'symlink', 'hardlink', 'fifo'
        self.data = data
        self.regions = regions  # (offset, length) of the data of a file with holes
        self.target = target    # symlink target, or the path a hard link repeats
        self.mtime = mtime
        self.owner = owner


def long_path(length, letter):
    """A path of exactly `length` bytes: directories of at most 49 bytes and
    a last component of at most 100, so that ustar can split it at its last
    '/' whenever it is at most 256 bytes long."""
    if length <= 100:
        return bytes([letter]) * length
    last = min(100, length - 2)
    remaining = length - last - 1
    comps = []
    while remaining > 0:
        if remaining <= 49:
            comps.append(remaining)
            break
        c = 49 if remaining >= 51 else remaining - 2
        comps.append(c)
        remaining -= c + 1
    p = b'/'.join(bytes([letter]) * c for c in comps) + b'/' + bytes([letter + 1]) * last
    assert len(p) == length, (length, len(p))
    return p


def main_tree():
    """The main tree: every content kind at every boundary size, names of many
    lengths, UTF-8 names, links, special files and the interesting times."""
    e = []
    seq = [0]

    def owner():
        seq[0] += 1
        return OWNERS[seq[0] % len(OWNERS)]

    def t():
        return BASE_TIME + 3601 * seq[0] + seq[0] % 2

    e.append(Entry(b'content', 'dir', mtime=t()))
    for kind, make in (('text', text_bytes), ('bin', binary_bytes), ('rand', random_bytes)):
        e.append(Entry(b'content/' + kind.encode(), 'dir', mtime=t()))
        for n in (0, 1, 511, 512, 513, 8191, 8192, 8193, 20000):
            e.append(Entry(b'content/%s/%s-%05d' % (kind.encode(), kind.encode(), n), 'file',
                           make(n, n + len(kind)), mtime=t(), owner=owner()))
    # Names of many lengths; each one in its own directory chain.
    made_dirs = set()
    for i, n in enumerate((1, 99, 100, 101, 155, 156, 254, 255, 256, 257, 300, 511, 512, 513,
                           600, 768, 1000, 1023, 1024)):
        p = long_path(n, 97 + i)
        parts = p.split(b'/')
        for k in range(1, len(parts)):
            d = b'/'.join(parts[:k])
            if d not in made_dirs:
                made_dirs.add(d)
                e.append(Entry(d, 'dir', mtime=t()))
        e.append(Entry(p, 'file', b'name of %d bytes\n' % n, mtime=t(), owner=owner()))
    e.append(Entry(b'utf8', 'dir', mtime=t()))
    for name in ('caf\u00e9.txt', '\u65e5\u672c\u8a9e\u306e\u30d5\u30a1\u30a4\u30eb', 'stra\u00dfe \u20ac.txt',
                 'emoji-\U0001F600.txt'):
        e.append(Entry(b'utf8/' + name.encode('utf-8'), 'file', name.encode('utf-8') * 3, mtime=t(), owner=owner()))
    e.append(Entry(b'utf8/latin1-caf\xe9.txt', 'file', b'latin-1 name', mtime=t(), owner=owner()))
    # A ustar-sized path of 256 bytes that ends in a three-byte character:
    # prefix 155, '/', a last component of 100 bytes, all of it kept.
    comp = b'x' * 97 + '\u65e5'.encode('utf-8')  # 100 bytes, the character at 97..99
    u = b'utf8/' + b'u' * 44 + b'/' + b'v' * 49 + b'/' + b'w' * 55 + b'/' + comp
    assert len(u) == 256, len(u)
    for k in range(1, 4):
        d = b'/'.join(u.split(b'/')[:k + 1])
        e.append(Entry(d, 'dir', mtime=t()))
    e.append(Entry(u, 'file', b'cut inside a character\n', mtime=t(), owner=owner()))
    # Times.
    e.append(Entry(b'times', 'dir', mtime=t()))
    for label, iso in (('1975-odd-second', '1975-06-15T12:34:57Z'),
                       ('1979-last-second', '1979-12-31T23:59:59Z'),
                       ('1980-first-second', '1980-01-01T00:00:00Z'),
                       ('1980-odd-second', '1980-01-01T00:00:01Z'),
                       ('2000-leap-day', '2000-02-29T13:14:15Z'),
                       ('2038-before-wrap', '2038-01-19T03:14:07Z'),
                       ('2038-after-wrap', '2038-01-19T03:14:08Z'),
                       ('2040-summer', '2040-07-04T12:00:00Z'),
                       ('2099-last-second', '2099-12-31T23:59:59Z'),
                       ('2100-feb-28', '2100-02-28T23:59:58Z'),
                       ('2100-mar-01', '2100-03-01T00:00:00Z'),
                       ('2100-last-second', '2100-12-31T23:59:59Z'),
                       ('2106-near-limit', '2106-02-07T06:28:14Z')):
        e.append(Entry(b'times/' + label.encode(), 'file', label.encode() + b'\n', mtime=ts(iso), owner=owner()))
    # Links and special files. Hard links repeat files stored earlier.
    e.append(Entry(b'links', 'dir', mtime=t()))
    e.append(Entry(b'links/sym-short', 'symlink', target=b'../content/text/text-00001', mtime=t()))
    for n in (150, 512, 1024):
        e.append(Entry(b'links/sym-%d' % n, 'symlink', target=long_path(n, 107)[:n], mtime=t()))
    e.append(Entry(b'links/hard-text', 'hardlink', target=b'content/text/text-08193', mtime=t()))
    e.append(Entry(b'links/hard-rand', 'hardlink', target=b'content/rand/rand-20000', mtime=t()))
    e.append(Entry(b'links/fifo', 'fifo', mtime=t()))
    e.append(Entry(b'links/empty-dir', 'dir', mtime=t()))
    e.append(Entry(b'zz-last', 'file', b'the last entry\n', mtime=t(), owner=owner()))
    return e


def big_tree():
    """A few MB in one file, between two small ones."""
    big = bytearray()
    big += text_bytes(1 << 20, 5)
    big += random_bytes(1 << 19, 6)
    big += binary_bytes(1 << 19, 7)
    big += bytes(300000)
    return [Entry(b'big', 'dir', mtime=BASE_TIME),
            Entry(b'big/before', 'file', text_bytes(8193, 8), mtime=BASE_TIME + 2, owner=(1, 1)),
            Entry(b'big/large.bin', 'file', bytes(big), mtime=BASE_TIME + 4, owner=(65534, 65534)),
            Entry(b'big/after', 'file', random_bytes(513, 9), mtime=BASE_TIME + 6, owner=(0, 0))]


def sparse_tree():
    """Files with holes of a file-system block and more, which the sparse
    writers store as maps and regions, and an ordinary file after them."""
    def sparse(path, size, offsets, seed):
        data = bytearray(size)
        regions = []
        for i, off in enumerate(offsets):
            data[off:off + 4096] = text_bytes(4096, seed + i)
            regions.append((off, 4096))
        return Entry(path, 'file', bytes(data), mtime=BASE_TIME + seed, owner=(1000, 100), regions=regions)
    return [Entry(b'sparse', 'dir', mtime=BASE_TIME),
            sparse(b'sparse/holes-6', 65536, [0, 8192, 16384, 24576, 40960, 57344], 20),
            sparse(b'sparse/holes-5', 77824, [12288, 28672, 45056, 61440, 73728], 40),
            sparse(b'sparse/holes-30', 30 * 12288, [12288 * i for i in range(30)], 60),
            Entry(b'sparse/zz-after', 'file', text_bytes(700, 80), mtime=BASE_TIME + 80, owner=(0, 0))]


def build_tree(name, entries):
    root = os.path.join(OUT, 'tree-' + name)
    if os.path.exists(root):
        shutil.rmtree(root)
    os.makedirs(root)
    rootb = os.fsencode(root)
    can_chown = os.geteuid() == 0
    for en in entries:
        p = os.path.join(rootb, en.path)
        if en.kind == 'dir':
            os.makedirs(p, exist_ok=True)
        elif en.kind == 'file':
            with open(p, 'wb') as f:
                if en.regions is None:
                    f.write(en.data)
                else:
                    f.truncate(len(en.data))
                    for off, n in en.regions:
                        f.seek(off)
                        f.write(en.data[off:off + n])
        elif en.kind == 'symlink':
            os.symlink(en.target, p)
        elif en.kind == 'hardlink':
            os.link(os.path.join(rootb, en.target), p)
        elif en.kind == 'fifo':
            os.mkfifo(p)
    for en in entries:
        p = os.path.join(rootb, en.path)
        if can_chown and en.kind in ('file',):
            os.chown(p, en.owner[0], en.owner[1])
    for en in reversed(entries):
        p = os.path.join(rootb, en.path)
        if en.kind != 'hardlink':
            os.utime(p, ns=(en.mtime * 10**9, en.mtime * 10**9), follow_symlinks=False)
    # What the tools will see: owner ids from the file system.
    for en in entries:
        if en.kind == 'file':
            st = os.lstat(os.path.join(rootb, en.path))
            en.owner = (st.st_uid, st.st_gid)
    TREE_ROOTS[name] = root
    with open(os.path.join(OUT, 'list-' + name), 'wb') as f:
        for en in entries:
            f.write(en.path + b'\n')
    return root


# ---------------------------------------------------------------- writers

def uname(uid):
    try:
        return pwd.getpwuid(uid).pw_name.encode()
    except KeyError:
        return b''


def gname(gid):
    try:
        return grp.getgrgid(gid).gr_name.encode()
    except KeyError:
        return b''


def splittable(path):
    if len(path) <= 100:
        return True
    if len(path) > 256:
        return False
    for i in range(len(path)):
        if path[i:i + 1] == b'/' and i <= 155 and len(path) - i - 1 <= 100 and i > 0:
            return True
    return False


class Writer:
    def __init__(self, wid, tool, fmt, tar_kind, stores, octal, xheaders=False, extra=(), trees=('main', 'big')):
        self.id = wid
        self.extra = list(extra)   # further options for the tool
        self.trees = trees         # the trees it writes
        self.tool = tool
        self.fmt = fmt
        self.tar_kind = tar_kind   # what the module makes of the first header
        self.stores = stores       # path -> bool: the tool stores this file
        self.octal = octal         # uid/gid as the tool writes it (old-style archives)
        self.xheaders = xheaders   # long names go to extended headers

    def make(self, tree, out):
        root = TREE_ROOTS[tree]
        lst = os.path.join(OUT, 'list-' + tree)
        if self.tool == 'tar':
            cmd = ['tar', '--format=' + self.fmt, '--no-recursion', '-cf', out, '-T', lst] + self.extra
            if self.fmt in ('posix', 'pax'):
                cmd[1:1] = ['--pax-option=delete=atime,delete=ctime']
            run(cmd, cwd=root, check=False)
        elif self.tool == 'bsdtar':
            cmd = ['bsdtar', '-n', '-cf', out, '-T', lst]
            if self.fmt:
                cmd[1:1] = ['--format', self.fmt]
            run(cmd, cwd=root, check=False)
        elif self.tool == 'python':
            import tarfile
            with open(lst, 'rb') as f:
                names = f.read().split(b'\n')[:-1]
            with tarfile.open(out, 'w', format=tarfile.PAX_FORMAT) as t:
                for n in names:
                    t.add(os.path.join(rootb_of(root), n).decode('utf-8', 'surrogateescape'),
                          arcname=n.decode('utf-8', 'surrogateescape'), recursive=False)
        else:
            with open(lst, 'rb') as f:
                names = f.read().split(b'\n')[:-1]
            run(['pax', '-w', '-d', '-x', self.fmt, '-f', out] + names, cwd=root, check=False)
        with open(out, 'rb') as f:
            return f.read()


def rootb_of(root):
    return os.fsencode(root)


def o7(v):
    return b'%07o' % v


def o6s(v):
    return b'%06o ' % v


WRITERS = [
    Writer('gnu-v7', 'tar', 'v7', 1, lambda p: len(p) <= 100, o7),
    Writer('gnu-oldgnu', 'tar', 'oldgnu', 1, lambda p: True, o7),
    Writer('gnu-gnu', 'tar', 'gnu', 1, lambda p: True, o7),
    Writer('gnu-ustar', 'tar', 'ustar', 2, splittable, o7),
    Writer('gnu-posix', 'tar', 'posix', 2, lambda p: True, o7, xheaders=True),
    Writer('bsdtar', 'bsdtar', '', 2, lambda p: True, o6s, xheaders=True),
    Writer('bsdtar-ustar', 'bsdtar', 'ustar', 2, splittable, o6s),
    Writer('bsdtar-v7', 'bsdtar', 'v7', 1, lambda p: len(p) <= 99, o6s),
    Writer('pax-ustar', 'pax', 'ustar', 2, splittable, o6s),
    Writer('pax-tar', 'pax', 'tar', 1, lambda p: len(p) <= 100, o6s),
    # pax extended headers of every writer; GNU tar's pax form with a global header
    Writer('gnu-pax', 'tar', 'pax', 2, lambda p: True, o7, xheaders=True,
           extra=['--pax-option=globexthdr.name=GlobalHead.%n,comment=conformance corpus']),
    Writer('bsdtar-pax', 'bsdtar', 'pax', 2, lambda p: True, o6s, xheaders=True),
    Writer('python-pax', 'python', 'pax', 2, lambda p: True, o7, xheaders=True),
    # sparse files
    Writer('gnu-sparse-0.0', 'tar', 'posix', 2, lambda p: True, o7, xheaders=True,
           extra=['--sparse', '--sparse-version=0.0'], trees=('sparse',)),
    Writer('gnu-sparse-0.1', 'tar', 'posix', 2, lambda p: True, o7, xheaders=True,
           extra=['--sparse', '--sparse-version=0.1'], trees=('sparse',)),
    Writer('gnu-sparse-1.0', 'tar', 'posix', 2, lambda p: True, o7, xheaders=True,
           extra=['--sparse', '--sparse-version=1.0'], trees=('sparse',)),
    Writer('gnu-sparse-S', 'tar', 'gnu', 1, lambda p: True, o7, extra=['--sparse'], trees=('sparse',)),
    Writer('bsdtar-sparse', 'bsdtar', '', 2, lambda p: True, o6s, xheaders=True, trees=('sparse',)),
]


# ---------------------------------------------------------------- expected

def expected_records(writer, entries, archive):
    """The records of an intact archive from the tree and the format's rules."""
    headers = None
    recs = []
    writer.stored = []
    for en in entries:
        if en.kind != 'file' or not writer.stores(en.path):
            continue
        writer.stored.append(en.path)
        name = en.path
        if writer.tar_kind == 2:
            name = ustar_name(name)
        if writer.xheaders:
            # A name the tool put in an extended header is listed whole; so is
            # one it left to the ustar fields, up to their 256 bytes.
            if headers is None:
                headers = ustar_headers(archive)
            if en.path in headers:
                name = en.path
        if writer.tar_kind == 2:
            owner, group = uname(en.owner[0]), gname(en.owner[1])
        else:
            owner, group = writer.octal(en.owner[0]), writer.octal(en.owner[1])
        recs.append({'name': name, 'size': len(en.data), 'mtime': en.mtime, 'owner': owner,
                     'group': group, 'src': en})
    return recs


def show(p):
    s = p.decode('utf-8', 'backslashreplace')
    return s if len(s) < 40 else s[:16] + '...' + s[-16:]


def ustar_headers(archive):
    """path from the extended header -> (prefix, name) of the header after it."""
    out = {}
    x = 0
    pending = None
    while x + 512 <= len(archive):
        h = archive[x:x + 512]
        if h == bytes(512):
            break
        size = int(cstr(h[124:136]).strip() or b'0', 8)
        t = h[156:157]
        data = archive[x + 512:x + 512 + size]
        if t == b'x':
            for line in data.split(b'\n'):
                for key in (b' path=', b' GNU.sparse.name='):
                    k = line.find(key)
                    if k >= 0:
                        pending = line[k + len(key):]
        else:
            if pending is not None:
                out[pending] = (cstr(h[345:500]), cstr(h[0:100]))
            pending = None
        x += 512 + (size + 511) // 512 * 512
    return out


def peer_names(path):
    """Regular files as GNU tar lists them (the peer's view)."""
    p = run(['tar', '--list', '--verbose', '--numeric-owner', '--quoting-style=escape', '-f', path],
            check=False)
    names = []
    for line in p.stdout.split(b'\n'):
        if line.startswith(b'-'):
            # mode owner/group size date time name
            parts = line.split(None, 5)
            nm = parts[5]
            names.append(unescape(nm))
    return names


def unescape(b):
    out = bytearray()
    i = 0
    while i < len(b):
        c = b[i:i + 1]
        if c == b'\\' and i + 1 < len(b):
            n = b[i + 1:i + 2]
            if n in b'01234567' and i + 3 < len(b):
                out.append(int(b[i + 1:i + 4], 8))
                i += 4
                continue
            out += {b'\\': b'\\', b'n': b'\n', b't': b'\t', b' ': b' '}.get(n, n)
            i += 2
            continue
        out += c
        i += 1
    return bytes(out)


# ---------------------------------------------------------------- manifest

def emit(aid, group, kind, relpath, typename, openres, result, ended, errors, recs):
    MANIFEST.append('\t'.join(['archive', aid, group, str(kind), relpath, hx(typename), str(openres)]))
    MANIFEST.append('\t'.join(['list', str(result), '1' if ended else '0',
                               ','.join(str(e) for e in errors) or '-']))
    for r in recs:
        f = [hx(r['name'])]
        if r.get('single'):
            f += ['-', '-', '-', '-']
        else:
            f += [str(r['size']), str(dos_datetime(r['mtime'])), hx(utf8_codes(r['owner'])),
                  hx(utf8_codes(r['group']))]
        loc = r.get('locator')
        f += [str(loc[0]), str(loc[1])] if loc else ['-', '-']
        f += [r['srcfile'], str(r['srcoff']), str(r['len']), str(r['failed'])]
        MANIFEST.append('\t'.join(['rec'] + f))
    MANIFEST.append('end')


def rel(path):
    return os.path.relpath(path, OUT)


def emit_intact(aid, group, kind, relpath, tree, recs, plain):
    out = []
    for r in recs:
        en = r['src']
        src = os.path.join(TREE_ROOTS[tree], os.fsdecode(en.path))
        q = dict(r)
        q['name'] = utf8_codes(r['name'])
        q['srcfile'] = hx(os.fsencode(rel(src)))
        q['srcoff'] = 0
        q['len'] = len(en.data)
        q['failed'] = 0
        q['locator'] = r.get('locator')
        out.append(q)
    emit(aid, group, kind, relpath, 'Tar', 0, 0, True, [], out)


def emit_model(aid, group, kind, relpath, o, datafile):
    out = []
    for r in o.records:
        q = dict(r)
        q['name'] = utf8_codes(r['name'])
        start, n, failed = r['extract']
        q['srcfile'] = hx(os.fsencode(rel(datafile)))
        q['srcoff'] = start
        q['len'] = n
        q['failed'] = failed
        out.append(q)
    emit(aid, group, kind, relpath, o.typename, o.open, o.result, o.ended, o.errors, out)


def compress(data, bits, extra=()):
    p = subprocess.run(['compress', '-c', '-b', str(bits)] + list(extra), input=data,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return p.stdout


def write(path, data):
    with open(path, 'wb') as f:
        f.write(data)


def same_records(a, b):
    keys = ('name', 'size', 'mtime', 'owner', 'group')
    return [tuple(r[k] for k in keys) for r in a] == [tuple(r[k] for k in keys) for r in b]


# ---------------------------------------------------------------- corpus

def tar_groups(trees):
    peers = {'tar': have('tar'), 'bsdtar': have('bsdtar'), 'pax': have('pax'), 'python': True}
    havez = have('compress')
    if not havez:
        MANIFEST.append('skip\tcompressed\tcompress (ncompress) is not installed')
    sources = {}
    for w in WRITERS:
        if not peers[w.tool]:
            MANIFEST.append('skip\t%s\t%s is not installed' % (w.id, w.tool))
            continue
        for tree, entries in trees:
            if tree not in w.trees:
                continue
            group = '%s.%s' % (w.id, tree)
            path = os.path.join(OUT, 'archives', group + '.tar')
            archive = w.make(tree, path)
            recs = expected_records(w, entries, archive)
            # The peer's own listing holds the same regular files.
            if have('tar'):
                peer = peer_names(path)
                mine = w.stored
                if peer != mine:
                    raise RuntimeError('%s: GNU tar lists %d regular files, the tree rules give %d: %s' %
                                       (group, len(peer), len(mine),
                                        [show(p) for p in set(peer) ^ set(mine)][:5]))
            # The reading rules over the archive give the same records.
            o = model(Stream(archive, 'end', False), 1807, b'')
            if o.result != 0 or not o.ended or not same_records(o.records, recs):
                for a, b in zip(o.records, recs):
                    if tuple(a[k] for k in ('name', 'size', 'mtime', 'owner', 'group')) != \
                            tuple(b[k] for k in ('name', 'size', 'mtime', 'owner', 'group')):
                        print('model', a['name'][:60], a['owner'], a['group'], a['mtime'])
                        print('tree ', b['name'][:60], b['owner'], b['group'], b['mtime'])
                        break
                raise RuntimeError('%s: the reading rules give %d records (result %d), the tree %d' %
                                   (group, len(o.records), o.result, len(recs)))
            for r, m in zip(recs, o.records):
                r['locator'] = m['locator']
            emit_intact(group + '.plain', group, 1807, rel(path), tree, recs, True)
            sources[(w.id, tree)] = (archive, recs)
            if not havez:
                continue
            for bits in range(10, 17):
                zpath = path + '.b%d.Z' % bits
                write(zpath, compress(archive, bits))
                emit_intact('%s.b%d' % (group, bits), group, 1806, rel(zpath), tree,
                            [dict(r, locator=None) for r in recs], False)
            if tree == 'main' and w.id in ('gnu-gnu', 'gnu-ustar'):
                # The classic non-block form, as compress writes it for old readers.
                for bits in (12, 16):
                    zpath = path + '.nb%d.Z' % bits
                    z = compress(archive, bits, ['-C'])
                    if z[2] & 0x80:
                        raise RuntimeError('compress -C kept block mode')
                    if run(['compress', '-dc'], stdin=z, check=False).stdout != archive:
                        nonblock_left_out(bits)
                        continue
                    write(zpath, z)
                    emit_intact('%s.nb%d' % (group, bits), group, 1806, rel(zpath), tree,
                                [dict(r, locator=None) for r in recs], False)
    return sources


def small_b9(trees):
    """compress -b 9 only round-trips while its dictionary does not fill, so
    its inputs stay small: a tar of two small files and tiny single files."""
    if not (have('compress') and have('tar')):
        return
    entries = [Entry(b'b9', 'dir', mtime=BASE_TIME),
               Entry(b'b9/one', 'file', b'one\n', mtime=BASE_TIME + 10, owner=(0, 0)),
               Entry(b'b9/two', 'file', b'two\n' * 20, mtime=ts('1977-01-02T03:04:05Z'), owner=(1, 1))]
    build_tree('b9', entries)
    for w in (WRITERS[2], WRITERS[3]):
        path = os.path.join(OUT, 'archives', '%s.b9.tar' % w.id)
        run(['tar', '--format=' + w.fmt, '--blocking-factor=1', '--no-recursion', '-cf', path,
             '-T', os.path.join(OUT, 'list-b9')], cwd=TREE_ROOTS['b9'])
        with open(path, 'rb') as f:
            archive = f.read()
        z = compress(archive, 9)
        if run(['compress', '-dc'], stdin=z, check=False).stdout != archive:
            raise RuntimeError('compress -b 9 does not round-trip the small tar')
        write(path + '.b9.Z', z)
        recs = expected_records(w, entries, archive)
        emit_intact('%s.small.b9' % w.id, 'b9', 1806, rel(path + '.b9.Z'), 'b9', recs, False)


def singles():
    if not have('compress'):
        return
    d = os.path.join(OUT, 'single')
    os.makedirs(d, exist_ok=True)
    inputs = [('empty', b'', range(9, 17)),
              ('tiny.bin', b'\x7f', range(9, 17)),
              ('short.txt', text_bytes(200, 11), range(9, 17)),
              ('text.txt', text_bytes(30000, 12), range(10, 17)),
              ('random.bin', random_bytes(30000, 13), range(10, 17)),
              ('large.bin', text_bytes(1 << 20, 14) + random_bytes(1 << 20, 15) + bytes(500000), (10, 13, 16))]
    for name, data, widths in inputs:
        src = os.path.join(d, name)
        write(src, data)
        for bits in widths:
            for suffix, extra in (('.Z', ()), ('.nb.Z', ('-C',))):
                if suffix == '.nb.Z' and bits not in (9, 12, 16):
                    continue
                zname = '%s.b%d%s' % (name, bits, suffix)
                z = compress(data, bits, list(extra))
                if (bits == 9 or extra) and run(['compress', '-dc'], stdin=z, check=False).stdout != data:
                    if extra:
                        nonblock_left_out(bits)
                    continue
                write(os.path.join(d, zname), z)
                rec = {'name': utf8_codes(zname[:-2].encode()), 'single': True, 'locator': (3, 0),
                       'srcfile': hx(os.fsencode(rel(src))), 'srcoff': 0, 'len': len(data), 'failed': 0}
                emit('single.' + zname, 'single', 1806, rel(os.path.join(d, zname)), 'UNIX Compress', 0,
                     0, True, [], [rec])
    # Names that keep or lose their suffix.
    z = compress(text_bytes(5000, 16), 16)
    for zname, listed in (('lower.z', 'lower'), ('no-suffix', 'no-suffix'), ('a.Z.Z', 'a.Z'), ('.Z', '.Z')):
        write(os.path.join(d, zname), z)
        src = os.path.join(d, 'named.txt')
        write(src, text_bytes(5000, 16))
        rec = {'name': listed.encode(), 'single': True, 'locator': (3, 0),
               'srcfile': hx(os.fsencode(rel(src))), 'srcoff': 0, 'len': 5000, 'failed': 0}
        emit('single.name.' + zname, 'single', 1806, rel(os.path.join(d, zname)), 'UNIX Compress', 0,
             0, True, [], [rec])


def damaged(sources):
    """Copies of some archives cut or with a flipped byte, and what the rules
    say each must give."""
    d = os.path.join(OUT, 'damaged')
    os.makedirs(d, exist_ok=True)
    havez = have('compress')

    def headers_of(archive):
        # (header offset, data offset, size, type, is long-name) of every block sequence
        out = []
        x = 0
        while x + 512 <= len(archive):
            h = archive[x:x + 512]
            if h == bytes(512):
                break
            size = int(cstr(h[124:136]).strip() or b'0', 8)
            out.append((x, x + 512, size, h[156:157], cstr(h[0:100]) == b'././@LongLink'))
            x += 512 + (size + 511) // 512 * 512
        return out, x

    def case(cid, data, kind, name_for_single=b''):
        path = os.path.join(d, cid + ('.tar' if kind == 1807 else '.Z'))
        write(path, data)
        return path

    for (wid, tree) in (('gnu-gnu', 'main'), ('gnu-ustar', 'main'), ('bsdtar', 'main'), ('gnu-v7', 'main')):
        if (wid, tree) not in sources:
            continue
        archive, recs = sources[(wid, tree)]
        hdrs, end = headers_of(archive)
        regular = [h for h in hdrs if h[3] in (b'0', b'\0') and h[2] >= 20000]
        longs = [h for i, h in enumerate(hdrs[:-1]) if h[4] and hdrs[i + 1][3] in (b'0', b'\0')]
        cuts = {
            'cut-in-header': hdrs[len(hdrs) // 2][0] + 100,
            'cut-at-header': hdrs[len(hdrs) // 2][0],
            'cut-in-data-first-chunk': regular[0][1] + 5000,
            'cut-in-data-later-chunk': regular[0][1] + 12345,
            'cut-after-last-entry': end,
        }
        if longs:
            cuts['cut-in-long-name'] = longs[len(longs) // 2][1] + 300
        flips = {'flip-first-checksum': hdrs[0][0] + 150,
                 'flip-middle-checksum': hdrs[len(hdrs) // 3][0] + 150}
        if longs:
            # The real header after a long name is not checked: still listed.
            lh = longs[0]
            real = lh[1] + (lh[2] + 511) // 512 * 512
            flips['flip-checksum-after-long-name'] = real + 150
        variants = {}
        for cid, at in cuts.items():
            variants[cid] = archive[:at]
        for cid, at in flips.items():
            b = bytearray(archive)
            b[at] ^= 0x01
            variants[cid] = bytes(b)
        for cid, data in variants.items():
            base = '%s.%s.%s' % (wid, tree, cid)
            path = case(base, data, 1807)
            o = model(Stream(data, 'end', False), 1807, b'')
            emit_model(base + '.plain', 'damaged', 1807, rel(path), o, path)
            if havez:
                z = compress(data, 13)
                zpath = case(base + '.b13', z, 1806)
                o = model(Stream(data, 'end', True), 1806, os.path.basename(zpath).encode())
                for r in o.records:
                    r['locator'] = None
                emit_model(base + '.b13', 'damaged', 1806, rel(zpath), o, path)
        if not havez or wid not in ('gnu-gnu', 'gnu-ustar'):
            continue
        # Damage inside the code stream.
        for bits in (11, 16):
            z = compress(archive, bits)
            dec, ending, clears = lzw_decode(z)
            if dec != archive or ending != 'end':
                raise RuntimeError('the decoding rules disagree with compress -d (%s, -b %d)' % (wid, bits))
            points = {'zcut-40': ('cut', len(z) * 4 // 10), 'zcut-75': ('cut', len(z) * 3 // 4),
                      'zcut-odd': ('cut', len(z) * 2 // 3 + 1)}
            for k, frac in (('zflip-30', 0.3), ('zflip-60', 0.6), ('zflip-90', 0.9)):
                points[k] = ('flip', int(len(z) * frac))
            for cid, (how, at) in points.items():
                for tries in range(40):
                    if how == 'cut':
                        zz = z[:at]
                    else:
                        b = bytearray(z)
                        b[at] ^= 0x55
                        zz = bytes(b)
                    try:
                        dd, ending, clears = lzw_decode(zz)
                        break
                    except Unpredictable:
                        at += 7
                else:
                    continue
                base = '%s.%s.b%d.%s' % (wid, tree, bits, cid)
                zpath = case(base, zz, 1806)
                decpath = os.path.join(d, base + '.decoded')
                write(decpath, dd)
                o = model(Stream(dd, ending, True, clears), 1806, os.path.basename(zpath).encode())
                emit_model(base, 'damaged', 1806, rel(zpath), o, decpath)


def main():
    global OUT
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    OUT = os.path.abspath(sys.argv[1])
    if os.path.exists(OUT):
        shutil.rmtree(OUT)
    os.makedirs(os.path.join(OUT, 'archives'))
    os.environ['LC_ALL'] = 'C.UTF-8'
    os.environ['TZ'] = 'UTC'
    trees = [('main', main_tree()), ('big', big_tree()), ('sparse', sparse_tree())]
    for name, entries in trees:
        build_tree(name, entries)
    sources = tar_groups(trees)
    small_b9(trees)
    singles()
    damaged(sources)
    with open(os.path.join(OUT, 'manifest.txt'), 'w') as f:
        for line in MANIFEST:
            f.write(line + '\n')
        for k in sorted(SKIPPED):
            f.write('skip\t%s\t%s\n' % (k, SKIPPED[k]))
        for n in sorted(set(NOTES)):
            f.write('note\t' + n.replace('\t', ' ') + '\n')
    archives = sum(1 for line in MANIFEST if line.startswith('archive'))
    print('corpus: %d archives in %s' % (archives, OUT))
    return 0


if __name__ == '__main__':
    sys.exit(main())
