#!/usr/bin/env python3
"""Writes to stdout a ustar archive of N empty files, d000/f0000000 and on,
1000 to a directory, with fixed owners and times: the archive of bench/run's
many-files rows, the same bytes on every machine.

    many_files.py N | compress -b16 -c > many.tar.Z
"""
import sys


def header(name):
    h = bytearray(512)
    h[0:len(name)] = name
    h[100:108] = b'0000644\0'
    h[108:116] = b'0001750\0'
    h[116:124] = b'0001750\0'
    h[124:136] = b'00000000000\0'
    h[136:148] = b'14030061547\0'  # 2021-03-28
    h[156] = ord('0')
    h[257:265] = b'ustar\x0000'
    h[265:267] = b'rz'
    h[297:300] = b'rzg'
    h[148:156] = b'        '
    h[148:156] = b'%06o\0 ' % sum(h)
    return bytes(h)


def main():
    n = int(sys.argv[1])
    out = sys.stdout.buffer
    batch = []
    for i in range(n):
        batch.append(header(b'd%03d/f%07d' % (i // 1000, i)))
        if len(batch) == 4096:
            out.write(b''.join(batch))
            batch = []
    batch.append(bytes(1024))  # the end of the archive, then padding to a 10240-byte record
    out.write(b''.join(batch))
    out.write(bytes(-(n * 512 + 1024) % 10240))


if __name__ == '__main__':
    main()
