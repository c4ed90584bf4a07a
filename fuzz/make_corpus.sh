#!/usr/bin/env bash
# Makes the seed corpora under fuzz/corpus/ from small archives written by
# the peers (GNU tar, bsdtar, compress) and a few crafted inputs from the
# classes of input that broke other readers. Run it again only to refresh
# the seeds; the result is committed. Needs tar, bsdtar, compress, python3,
# truncate and unshare (GNU tar runs as PID 1 of a namespace of its own).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$here/corpus
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"/{archive_tar,archive_compress,lzw,tar_header}

cd "$work"
# compress exits with 2 when its output is not smaller; the output is still good.
zc() { compress -c "$@" || [ $? -eq 2 ]; }
mkdir -p src/dir/sub
printf 'hello\n' > src/a.txt
head -c 1500 /dev/zero | tr '\0' 'x' > src/dir/b.bin
: > src/empty
ln -s a.txt src/link
printf 'deep\n' > "src/dir/sub/$(printf 'n%.0s' {1..80}).txt"
cp -r src gsrc
printf 'long\n' > "gsrc/$(printf 'L%.0s' {1..130}).txt"
export TZ=UTC
common=(--owner=user --group=staff --mtime=2001-02-03T04:05:06)
tar -b 1 --format=gnu "${common[@]}" -cf gnu.tar -C gsrc .
tar -b 1 --format=ustar "${common[@]}" -cf ustar.tar -C src a.txt dir/b.bin empty
tar -b 1 --format=v7 "${common[@]}" -cf v7.tar -C src a.txt empty
bsdtar -b 1 --format=ustar -cf bsd.tar -C src a.txt dir
for t in gnu ustar v7 bsd; do
  zc -b 12 "$t.tar" > "$t.tar.Z"
done
zc -b 16 gnu.tar > gnu16.tar.Z
zc -b 9 gnu.tar > gnu9.tar.Z
printf 'just one file, not a tar\n' | zc > single.Z
head -c 3000 /dev/zero | zc > zeros.Z

python3 - "$out" <<'PY'
import os, sys, struct
out = sys.argv[1]
def put(target, name, control, data):
    with open(os.path.join(out, target, name), "wb") as f:
        f.write(bytes(control) + data)

def hdr(name, size=0, typ=b"0", magic=b"ustar\x0000", size_field=None, prefix=b""):
    b = bytearray(512)
    b[0:len(name)] = name
    b[100:108] = b"0000644\0"; b[108:116] = b"0001750\0"; b[116:124] = b"0001750\0"
    b[124:136] = size_field if size_field is not None else b"%011o\0" % size
    b[136:148] = b"07406043500\0"
    b[156:157] = typ
    b[257:257 + len(magic)] = magic
    b[265:269] = b"user"; b[297:302] = b"staff"
    b[345:345 + len(prefix)] = prefix
    b[148:156] = b" " * 8
    b[148:156] = b"%06o\0 " % sum(b)
    return bytes(b)
def pad(d): return d + bytes(-len(d) % 512)
end = bytes(1024)

crafted = {
  # a base-256 size far beyond the data
  "huge_base256": hdr(b"big", size_field=b"\x80" + b"\0" * 3 + b"\x7f" + b"\xff" * 7) + b"x" * 512 + end,
  # a negative base-256 size
  "negative_base256": hdr(b"neg", size_field=b"\xff" * 12) + end,
  # a long name that never ends (all name blocks full), then the archive stops
  "endless_longname": hdr(b"././@LongLink", 4096, b"L") + b"A" * 4096,
  # two long-name headers in a row
  "two_longnames": hdr(b"././@LongLink", 10, b"L") + pad(b"first\0") + hdr(b"././@LongLink", 11, b"L") + pad(b"second\0") + hdr(b"x", 3) + pad(b"abc") + end,
  # a long name followed by the end of the archive
  "longname_then_end": hdr(b"././@LongLink", 10, b"L") + pad(b"orphan\0") + end,
  # a long name of exactly 512 bytes
  "longname_512": hdr(b"././@LongLink", 513, b"L") + b"B" * 512 + bytes(512) + hdr(b"x", 1) + pad(b"z") + end,
  # cut inside a header, inside data
  "cut_in_header": hdr(b"a", 5) + pad(b"hello") + hdr(b"b", 5)[:300],
  "cut_in_data": hdr(b"a", 5000) + b"q" * 700,
  # names: empty, only '/', filling the field, a full prefix
  "odd_names": hdr(b"", 1) + pad(b"1") + hdr(b"/", 1) + pad(b"2") + hdr(b"N" * 100, 1) + pad(b"3")
               + hdr(b"M" * 100, 1, prefix=b"P" * 155) + pad(b"4") + end,
  # numeric fields of only spaces or NULs
  "blank_numbers": hdr(b"blank", size_field=b" " * 12) + end,
  # "././@LongLink" in the name field behind a prefix: an ordinary entry (the
  # assembled name counts), then one with a blank size; a reader that took
  # the first for a long name would look for its data behind the second
  "longlink_behind_prefix": hdr(b"././@LongLink", 12, prefix=b"ot") + pad(b"hello world\n")
               + hdr(b"next", size_field=b" " * 12) + end,
  # an old-style header, no end blocks
  "oldstyle_noend": hdr(b"old", 3, typ=b"\0", magic=b"") + pad(b"old"),
}

# Extended (pax) headers, global headers and sparse maps.
def rec(k, v):
    body = b" " + k + b"=" + v + b"\n"
    n = len(body) + 1
    while len(str(n)) + len(body) != n: n += 1
    return str(n).encode() + body
def ext(records, typ=b"x"): return hdr(b"PaxHeader/f", len(records), typ) + pad(records)
def octal(v): return b"%011o\0" % v
def sparse_s(name, regions, real, data):
    h = bytearray(hdr(name, len(data), b"S", magic=b"ustar  \0"))
    for i, (o, n) in enumerate(regions[:4]):
        h[386 + 24 * i:398 + 24 * i] = octal(o); h[398 + 24 * i:410 + 24 * i] = octal(n)
    h[482] = 1 if len(regions) > 4 else 0
    h[483:495] = octal(real)
    h[148:156] = b" " * 8
    h[148:156] = b"%06o\0 " % sum(h)
    out = bytes(h)
    rest = regions[4:]
    while rest:
        b = bytearray(512)
        for i, (o, n) in enumerate(rest[:21]):
            b[24 * i:24 * i + 12] = octal(o); b[24 * i + 12:24 * i + 24] = octal(n)
        rest = rest[21:]
        b[504] = 1 if rest else 0
        out += bytes(b)
    return out + pad(data)
many = [(100 * i, 10) for i in range(30)]
crafted.update({
  "pax_path_owner_mtime": ext(rec(b"path", b"p/" + b"x" * 300) + rec(b"mtime", b"1600000000.5") + rec(b"uname", b"u" * 40)
                              + rec(b"size", b"3")) + hdr(b"short", 3) + pad(b"abc") + end,
  "pax_two_x_then_longname": ext(rec(b"path", b"first") + rec(b"gname", b"g")) + ext(rec(b"path", b"second"))
                              + hdr(b"././@LongLink", 5, b"L") + pad(b"long\0") + hdr(b"real", 2) + pad(b"hi") + end,
  "pax_malformed_then_entry": ext(rec(b"mtime", b"1") + b"1x path=a\n" + rec(b"path", b"b")) + hdr(b"kept", 1) + pad(b"k")
                              + ext(rec(b"mtime", b"2") + b"\0\0\0") + hdr(b"nul", 1) + pad(b"n") + end,
  "pax_global_then_entry": ext(rec(b"comment", b"4b825dc642cb6eb9a060e54bf8d69288fbad4904"), b"g") + hdr(b"a", 1) + pad(b"a") + end,
  "pax_size_huge": ext(rec(b"size", b"9223372036854775297")) + hdr(b"h", 1) + pad(b"h") + end,
  "pax_sparse_01": ext(rec(b"GNU.sparse.size", b"5000") + rec(b"GNU.sparse.name", b"sp")
                       + rec(b"GNU.sparse.map", b"0,10,4000,10,4990,10")) + hdr(b"GNUSparseFile.0/sp", 30) + pad(b"s" * 30)
                   + hdr(b"after", 1) + pad(b"z") + end,
  "pax_sparse_00_overlap": ext(rec(b"GNU.sparse.size", b"300") + rec(b"GNU.sparse.offset", b"0") + rec(b"GNU.sparse.numbytes", b"100")
                               + rec(b"GNU.sparse.offset", b"50") + rec(b"GNU.sparse.numbytes", b"100")) + hdr(b"ov", 200) + pad(b"o" * 200) + end,
  "pax_sparse_10": ext(rec(b"GNU.sparse.major", b"1") + rec(b"GNU.sparse.minor", b"0") + rec(b"GNU.sparse.name", b"sp10")
                       + rec(b"GNU.sparse.realsize", b"9000")) + hdr(b"GNUSparseFile.0/sp10", 512 + 20)
                   + pad(b"2\n0\n10\n8990\n10\n") + pad(b"t" * 20) + end,
  "gnu_sparse_S_extended": sparse_s(b"sparseS", many, 4000, b"r" * 300) + hdr(b"after", 1) + pad(b"z") + end,
})
for k, v in crafted.items():
    put("archive_tar", k, [0x00, 0x00], v)
    put("tar_header", k, [0x01], v)

def z(flags, body): return bytes([0x1f, 0x9d, flags]) + body
zcases = {
  "magic_only": b"\x1f\x9d",
  "empty_stream": z(0x10, b""),
  "width17": z(0x11, b"\x41\x00"),
  "reserved_bits": z(0xF0, b"\x41\x00"),
  "maxbits9": z(0x89, bytes(range(256)) * 2),
  "code_beyond_next": z(0x90, b"\x41\x08\x0c\x20"),
  "first_code_257": z(0x90, b"\x01\x03"),
  "end_after_clear": z(0x90, b"\x41\x00\x02"),
}
def codes(flags, items):
    """Codes at their widths as (code, width); width 0 pads to the 9-bit group."""
    acc, bits, n, out = 0, 0, 0, bytearray()
    for code, width in items:
        if width == 0:
            pad = (-n) % 72
            code, width = 0, pad
        acc |= code << bits
        bits += width
        n += width
        while bits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            bits -= 8
    if bits:
        out.append(acc & 0xFF)
    return z(flags, bytes(out))
A, B, C, CLR, PAD = (65, 9), (66, 9), (67, 9), (256, 9), (0, 0)
# What compress reads as corrupt or as the end: each fails (or ends) where it says.
zcases_compress_rules = {
  "code_one_past_next": codes(0x90, [A, B, (259, 9), C]),
  "first_code_clear": codes(0x90, [CLR, PAD, A, B]),
  "first_code_511_after_clear": codes(0x90, [A, CLR, PAD, (511, 9), B]),
  "two_clears_in_a_row": codes(0x90, [A, B, CLR, PAD, CLR, PAD, C, (257, 9), A]),
  "cut_inside_last_code": codes(0x90, [A, B, (257, 9), (66, 9)])[:-1],
  "full_9bit_dictionary_kwkwk": codes(0x89, [A] * 256 + [(66, 10), (512, 10), (66, 10)]),
}
zcases.update(zcases_compress_rules)
for k, v in zcases.items():
    put("archive_compress", k, [0x00, 0x00], v)
    put("lzw", k, [0x0a], v)
# round-trip seeds: a long run of one byte (strings longer than the stack) and text
put("lzw", "rt_long_run", [0x0b | 0xf0, 0x00], b"a" * 12000)
put("lzw", "rt_text_clears", [0x09 | 0xc0, 0x0b], b"the filter reads archives of blocks " * 60)
put("lzw", "rt_width9", [0x07, 0x01], bytes(range(256)) * 6)
PY

# Peer-made archives; the control bytes vary the host's paging and streams.
i=0
for f in gnu ustar v7 bsd; do
  ctl=(0x00 0x00 0x09 0x02 0x12 0x06 0xa3 0x09)
  printf "\\x$(printf %02x $((ctl[i*2])))\\x$(printf %02x $((ctl[i*2+1])))" | cat - "$f.tar" > "$out/archive_tar/peer_$f"
  printf '\x01' | cat - "$f.tar" > "$out/tar_header/peer_$f"
  printf "\\x$(printf %02x $((ctl[i*2])))\\x$(printf %02x $((ctl[i*2+1])))" | cat - "$f.tar.Z" > "$out/archive_compress/peer_$f"
  printf '\x0a' | cat - "$f.tar.Z" > "$out/lzw/peer_$f"
  i=$((i+1))
done
# Extended headers and sparse maps from the peers, plain and compressed.
truncate -s 20000 holes
for o in 0 8192 16384; do printf 'region at %d\n' "$o" | dd of=holes bs=1 seek="$o" conv=notrunc status=none; done
tar -b 1 --format=posix "${common[@]}" --pax-option=exthdr.name=%d/PaxHeaders/%f,delete=atime,delete=ctime \
  -cf posix.tar -C gsrc .
tar -b 1 --format=gnu --sparse "${common[@]}" -cf sparseS.tar holes
# as PID 1 of its own namespace: the member name GNUSparseFile.%p stays the same
unshare --pid --fork tar -b 1 --format=posix --sparse --sparse-version=1.0 "${common[@]}" \
  --pax-option=exthdr.name=%d/PaxHeaders/%f,delete=atime,delete=ctime -cf sparse10.tar holes
for t in posix sparseS sparse10; do
  printf '\x00\x00' | cat - "$t.tar" > "$out/archive_tar/peer_$t"
  printf '\x01' | cat - "$t.tar" > "$out/tar_header/peer_$t"
  zc -b 12 "$t.tar" > "$t.tar.Z"
  printf '\x0a\x00' | cat - "$t.tar.Z" > "$out/archive_compress/peer_$t"
done
for k in pax_global_then_entry pax_sparse_01 gnu_sparse_S_extended; do
  tail -c +3 "$out/archive_tar/$k" | zc -b 12 | cat <(printf '\x00\x00') - > "$out/archive_compress/$k"
done
for f in gnu16.tar.Z gnu9.tar.Z single.Z zeros.Z; do
  printf '\x11\x00' | cat - "$f" > "$out/archive_compress/peer_${f%%.*}_${f##*.}"
  printf '\x0c' | cat - "$f" > "$out/lzw/peer_${f%%.Z}"
done
du -sh "$out"/*
