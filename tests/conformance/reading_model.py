"""A reading model of the module, for the conformance corpus.

It says what the module must answer for an archive it has never seen: the
LZW decoding of a .Z stream (clear codes, width changes, the restart points
the module names), the tar header test and numeric fields, the entry header
rules (ustar prefix, GNU long names, pax extended headers,
GNU sparse maps), and the listing and extraction outcomes, cut and damaged
archives included.

It is written from the documented rules, apart from the module's code and in
another language, so that a mistake in one is not repeated in the other. The
generator runs it over damaged archives, whose outcome no peer tool can tell;
over every intact archive, where it must agree with what the file tree and the
format say; and its decoder is held against `compress -d`.
"""

import datetime

# ---------------------------------------------------------------- rules

def utf8_codes(b):
    """Characters of a text field in UTF-8 mode, as the host receives them,
    turned back into UTF-8 the way the reference host does: well-formed
    UTF-8 as it is (a character past U+FFFF arrives as a surrogate pair and
    is joined again), any other byte as the character of its own value."""
    out = []
    i = 0
    n = len(b)
    while i < n:
        c = b[i]
        ln = 1 if c < 0x80 else 0 if c <= 0xBF or c >= 0xFE else \
            2 if c <= 0xDF else 3 if c <= 0xEF else 4 if c <= 0xF7 else 5 if c <= 0xFB else 6
        if ln == 0 or i + ln > n or any(x & 0xC0 != 0x80 for x in b[i + 1:i + ln]):
            out.append(chr(c))
            i += 1
            continue
        code = c & (0x7F, 0x1F, 0x0F, 0x07, 0x03, 0x01)[ln - 1]
        for x in b[i + 1:i + ln]:
            code = code * 64 + (x & 0x3F)
        if ln >= 4:
            out.append(chr(code) if ln == 4 and 0x10000 <= code <= 0x10FFFF else '\ufffd')
        elif code < (0, 0, 0x80, 0x800)[ln] or 0xD800 <= code <= 0xDFFF:
            out.append(chr(c))
            i += 1
            continue
        else:
            out.append(chr(code))
        i += ln
    return ''.join(out).encode('utf-8')


def dos_datetime(mtime):
    mtime &= 0xFFFFFFFF
    s = mtime % 86400
    low = (s % 60) // 2 + ((s // 60) % 60) * 32 + (s // 3600) * 2048
    if mtime < 315532800:
        return low | (0x0021 << 16)
    d = datetime.datetime.fromtimestamp(mtime, tz=datetime.timezone.utc)
    high = d.day + d.month * 32 + (d.year - 1980) * 512
    return low | (high << 16)


def ustar_name(path):
    return path


# ---------------------------------------------------------------- model

class Unpredictable(Exception):
    """Input whose outcome the rules leave to the implementation."""


def lzw_decode(z):
    """Decodes a .Z file by the module's rules. Returns (data, ending, clears):
    ending is 'end' or 'fail' (the byte after data cannot be produced), clears
    lists (bytes before the clear code, stream position of the new run)."""
    flags = z[2]
    block = flags & 0x80
    maxbits = flags & 0x1F
    first = 257 if block else 256
    ceiling = 1 << maxbits
    st = {'pos': 3, 'inbuf': b'', 'incur': 0, 'bitbuf': 0, 'bitcount': 0, 'bits': 9, 'atend': False}

    def next_byte():
        if st['incur'] >= len(st['inbuf']):
            g = z[st['pos']:st['pos'] + st['bits']]
            st['pos'] += len(g)
            st['inbuf'] = g
            st['incur'] = 0
            if not g:
                return 0, 0
        b = st['inbuf'][st['incur']]
        st['incur'] += 1
        return b, 8

    def read_code():
        bits = st['bits']
        if st['bitcount'] >= bits:
            code = st['bitbuf'] & ((1 << bits) - 1)
            st['bitbuf'] >>= bits
            st['bitcount'] -= bits
            return code
        lo, g1 = next_byte()
        hi, g2 = next_byte()
        got = g1 + g2
        if got == 0:
            st['atend'] = True
            return 0
        value = lo | (hi << 8)
        need = bits - st['bitcount']
        code = (st['bitbuf'] | ((value & ((1 << need) - 1)) << st['bitcount'])) & 0xFFFF
        st['bitbuf'] = (value >> need) & 0xFFFF
        st['bitcount'] = st['bitcount'] + got - bits
        if st['bitcount'] < 0:
            # Bits short of a whole code: the input ends there.
            st['atend'] = True
        return code

    prefix = [0] * 256 + [None] * (65536 - 256)
    suffix = list(range(256)) + [None] * (65536 - 256)
    out = bytearray()
    clears = []
    nxt = first
    limit = 511
    # A run starts with a byte code; after a clear code another clear code
    # starts it again.
    prev = read_code()
    if st['atend']:
        return bytes(out), 'end', clears
    if prev > 255:
        return bytes(out), 'fail', clears
    out.append(prev)
    firstchar = prev
    while True:
        code = read_code()
        if st['atend']:
            return bytes(out), 'end', clears
        if code > nxt:
            return bytes(out), 'fail', clears
        if code == 256 and block:
            while True:
                if clears and clears[-1][0] == len(out):
                    clears.pop()  # a clear code right after a clear code
                clears.append((len(out), st['pos']))
                st['inbuf'] = b''
                st['incur'] = 0
                st['bitbuf'] = 0
                st['bitcount'] = 0
                for c in range(first, nxt):
                    prefix[c] = None
                limit = 511
                nxt = first
                st['bits'] = 9
                prev = read_code()
                if st['atend']:
                    return bytes(out), 'end', clears
                if prev != 256:
                    break
            if prev > 255:
                return bytes(out), 'fail', clears
            out.append(prev)
            firstchar = prev
            continue
        stack = bytearray()
        s = code
        if code == nxt:
            # The code being defined (with maxBits 9 it can be the
            # dictionary's size): the previous string and its first byte.
            if prev >= ceiling:
                return bytes(out), 'fail', clears
            stack.append(firstchar)
            s = prev
        while s >= first:
            if len(stack) >= 32768:
                raise Unpredictable('string longer than the stack')
            if s >= ceiling:
                raise Unpredictable('code beyond the prepared tables')
            if prefix[s] is None:
                stack.append(firstchar)
                t = prev
            else:
                stack.append(suffix[s])
                t = prefix[s]
            if t == s:
                return bytes(out), 'fail', clears
            s = t
        if s == 256 and block:
            raise Unpredictable('suffix of code 256')
        if suffix[s] is None:
            raise Unpredictable('undefined suffix')
        stack.append(suffix[s])
        firstchar = suffix[s]
        if nxt < ceiling:
            prefix[nxt] = prev
            suffix[nxt] = firstchar & 0xFF
            nxt += 1
            if nxt > limit:
                st['bits'] += 1
                limit = ceiling if st['bits'] == maxbits else (1 << st['bits']) - 1
        out += stack[::-1]
        prev = code


def parse_octal(field, bits):
    """(accepted, value or None)."""
    acc = None
    if field[0] >= 0x80:
        acc = 0
        for b in field[1:]:
            acc = ((acc << 8) | b) & ((1 << bits) - 1)
        return True, acc
    v = 0
    for b in field:
        if 0x30 <= b <= 0x37:
            v = (v * 8 + b - 0x30) & ((1 << bits) - 1)
            acc = v
        elif b in (0, 0x20):
            continue
        else:
            return False, None
    return True, acc


def check_header(h):
    for off, w in ((100, 8), (108, 8), (116, 8), (124, 12), (136, 12)):
        if not parse_octal(h[off:off + w], 32)[0]:
            return False
    ok, v = parse_octal(h[148:156], 32)
    if ok:
        if (v or 0) == sum(h[:148]) + 8 * 0x20 + sum(h[156:]):
            return True
        # old writers summed signed bytes
        signed = sum(x - 256 if x >= 0x80 else x for x in h[:148] + h[156:]) + 8 * 0x20
        if signed >= 0 and (v or 0) == signed:
            return True
    total = 0
    for i in range(0, 512, 2):
        total += (h[i] << 8) | h[i + 1]
    return total % 65536 == 0


def cstr(b):
    i = b.find(b'\0')
    return b if i < 0 else b[:i]


class Stream:
    """The data stream as the module's reader delivers it."""

    def __init__(self, data, ending, compressed, clears=()):
        self.data = data
        self.ending = ending
        self.compressed = compressed
        self.clears = list(clears)

    def locator(self, x):
        if not self.compressed:
            return x, 0
        pos, base = 3, 0
        for c, p in self.clears:
            if c < x:
                pos, base = p, c
        return pos, x - base

    def read(self, x, n):
        """('ok'|'end'|'fail', bytes delivered) for a ReadChunk(n) at x."""
        avail = self.data[x:x + n]
        if len(avail) == n:
            return 'ok', avail
        if self.compressed:
            return ('fail' if self.ending == 'fail' else 'end'), avail
        return ('end' if not avail else 'fail'), avail


class Outcome:
    def __init__(self):
        self.open = 0
        self.typename = 'Tar'
        self.result = 0
        self.ended = True
        self.errors = []
        self.records = []   # dicts


MIB = 1048576


def pax_records(data, pax):
    """Reads `LEN KEY=VALUE\n` records into pax (a later value wins) up to the
    first malformed one. False when a kept value is past 1 MiB."""
    i = 0
    while i < len(data):
        sp = data.find(b' ', i)
        digits = data[i:sp] if sp >= 0 else b''
        if not digits or not digits.isdigit():
            break
        n = int(digits)
        if n <= len(digits) + 1 or i + n > len(data):
            break
        rec = data[i:i + n]
        if rec[-1:] != b'\n' or b'=' not in rec[len(digits) + 1:]:
            break
        key, value = rec[len(digits) + 1:-1].split(b'=', 1)
        if key in (b'path', b'GNU.sparse.name', b'GNU.sparse.map') and len(value) > MIB:
            return False
        if value == b'' and key in (b'path', b'size', b'mtime', b'uname', b'gname'):
            pax.pop(key, None)   # an empty value deletes the key
        else:
            pax[key] = value
        i += n
    return True


def apply_pax(pax, entry, tar_kind):
    """False for a header failure."""
    if b'path' in pax:
        entry['name'] = pax[b'path']
    if b'size' in pax:
        v = pax[b'size']
        if not v.isdigit() or int(v) > (1 << 63) - 512:
            return False
        entry['size'] = entry['stored'] = int(v)
    if b'mtime' in pax:
        whole = pax[b'mtime'].split(b'.', 1)
        if whole[0].isdigit() and (len(whole) == 1 or whole[1].isdigit()):
            entry['mtime'] = int(whole[0]) & 0xFFFFFFFF
    for key, field in ((b'uname', 'owner'), (b'gname', 'group')):
        if key in pax:
            entry[field] = pax[key][:32]
    if b'GNU.sparse.name' in pax:
        entry['name'] = pax[b'GNU.sparse.name']
    for key in (b'GNU.sparse.size', b'GNU.sparse.realsize'):
        if key in pax:
            if not pax[key].isdigit():
                return False
            entry['size'] = int(pax[key])
    return True


def read_header(st, x, tar_kind, entry):
    """ReadEntryHeader (+ extended headers, long names and sparse maps) at x.
    Returns (status, x after, failed) with entry updated."""
    pax = {}
    while True:
        r, h = st.read(x, 512)
        if r != 'ok':
            return 1, x, r == 'fail'
        x += 512
        if not check_header(h):
            return 1, x, False
        if h == bytes(512):
            return 2, x, False
        if cstr(h[0:100]) != b'././@LongLink' and h[156:157] in (b'x', b'X'):
            ok, size = parse_octal(h[124:136], 64)
            if not ok:
                return 1, x, False
            size = size or 0
            blocks = (size + 511) // 512 * 512
            r, data = st.read(x, blocks)
            if r != 'ok':
                return 1, x + len(data), r == 'fail'
            x += blocks
            if not pax_records(data[:size], pax):
                return 1, x, False
            continue
        break
    name = b''
    if tar_kind == 2 and h[345] != 0:
        name = cstr(h[345:500]) + b'/'
    name = name + cstr(h[0:100])
    entry['name'] = name
    if not fill_numbers(h, entry):
        return 1, x, False
    fill_owner(h, tar_kind, entry)
    whole = name == b'././@LongLink'   # a long name is taken whole
    more = whole
    while more:
        # The long name; a second long-name header right after it replaces it.
        r, b = st.read(x, 512)
        if r != 'ok':
            return 1, x, r == 'fail'
        x += 512
        if b == bytes(512):
            return 2, x, False
        name = b''
        while True:
            if b[511] != 0:
                name += b
                if len(name) > MIB:
                    return 1, x, False
                r, b = st.read(x, 512)
                if r != 'ok':
                    return 1, x, r == 'fail'
                x += 512
                if b == bytes(512):
                    break       # the NUL of a name of a multiple of 512 bytes
                continue
            name += cstr(b)
            if len(name) > MIB:
                return 1, x, False
            break
        r, h = st.read(x, 512)
        if r != 'ok':
            return 1, x, r == 'fail'
        x += 512
        if h == bytes(512):
            return 2, x, False
        entry['name'] = name
        if not fill_numbers(h, entry):
            return 1, x, False
        fill_owner(h, tar_kind, entry)
        more = cstr(h[0:100]) == b'././@LongLink'
    typ = chr(h[156]) if h[156] else '0'
    entry['stored'] = entry['size']
    if typ == 'S':
        # the map's extension blocks come before the data; the real size at 483
        ok, real = parse_octal(h[483:495], 64)
        if not ok or real is None:
            return 1, x, False
        entry['size'] = real
        ext = h[482]
        while ext:
            r, b = st.read(x, 512)
            if r != 'ok':
                return 1, x, r == 'fail'
            x += 512
            ext = b[504]
        typ = '0'
    if not apply_pax(pax, entry, tar_kind):
        return 1, x, False
    if whole or b'path' in pax or b'GNU.sparse.name' in pax:
        entry['type'] = '?' if entry['name'] == b'' else typ
    else:
        base = entry['name'].rfind(b'/') + 1
        entry['type'] = '?' if entry['name'][base:] == b'' else typ
    return 0, x, False


def fill_numbers(h, entry):
    ok, v = parse_octal(h[124:136], 64)
    if not ok:
        return False
    if v is not None:
        entry['size'] = v
    if entry['size'] > (1 << 63) - 512:
        return False
    ok, v = parse_octal(h[136:148], 32)
    if not ok:
        return False
    if v is not None:
        entry['mtime'] = v
    return True


def fill_owner(h, tar_kind, entry):
    if tar_kind == 2:
        entry['owner'] = cstr(h[265:297])
        entry['group'] = cstr(h[297:329])
    else:
        entry['owner'] = cstr(h[108:116])
        entry['group'] = cstr(h[116:124])


def model(st, file_kind, archive_name):
    """What listing and extracting this stream gives by the module's rules."""
    o = Outcome()
    r, first = st.read(0, 512)
    if r == 'fail':
        o.open = 9
        return o
    if r != 'ok' or not check_header(first):
        tar_kind = 0
    else:
        tar_kind = 2 if cstr(first[257:]) == b'ustar' else 1
    if tar_kind == 0:
        if file_kind == 1807:
            o.open = 9
            return o
        o.typename = 'UNIX Compress'
        n = archive_name
        if len(n) > 2 and n[-2:-1] == b'.' and (n[-1] & 0xDF) == ord('Z'):
            n = n[:-2]
        rec = {'name': n, 'single': True, 'locator': (3, 0)}
        # The copy: whole chunks; a decoding failure drops the chunk it hits.
        x = 0
        while True:
            r, got = st.read(x, 8192)
            if r == 'fail':
                rec['extract'] = (0, x, 1)
                break
            x += len(got)
            if r == 'end':
                rec['extract'] = (0, x, 0)
                break
        o.records.append(rec)
        return o
    entry = {'name': b'', 'type': '0', 'size': 0, 'stored': 0, 'mtime': 0, 'owner': b'', 'group': b''}
    x = 0
    while True:
        start = x
        status, x, failed = read_header(st, x, tar_kind, entry)
        if status == 2:
            return o
        if status == 1:
            o.result = 1
            if failed:
                o.ended = False
                o.errors = [9]
            return o
        blocks = (entry['stored'] + 511) // 512
        data_start = x
        at_end = False
        if st.compressed:
            avail = len(st.data) - x
            if blocks * 512 <= avail:
                x += blocks * 512
            elif st.ending == 'fail':
                o.result = 1
                o.ended = False
                o.errors = [9]
                return o
            else:
                x = len(st.data)
                at_end = True
        else:
            x += blocks * 512
        if at_end:
            # the end came inside the entry's data: listed or not, a cut archive
            o.result = 1
            return o
        if entry['name'] == b'' or entry['type'] not in ('0', '7'):
            continue
        rec = dict(entry)
        rec['locator'] = st.locator(start)
        rec['extract'] = extract(st, data_start, entry['size'])
        o.records.append(rec)


def extract(st, x, size):
    """(data start, bytes written, failedOut) of copying one entry."""
    start = x
    remaining = size
    while remaining >= 8192:
        r, got = st.read(x, 8192)
        if r == 'fail':
            return start, x - start, 1
        x += len(got)
        remaining -= len(got)
        if r == 'end':
            return start, x - start, 1
    if remaining > 0:
        r, got = st.read(x, remaining)
        if r == 'fail':
            return start, x - start, 1
        x += len(got)
        remaining -= len(got)
    return start, x - start, 1 if remaining > 0 else 0
