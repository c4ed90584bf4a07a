#!/usr/bin/env python3
"""Times roroz against the peers on the benchmark corpus and prints the table.

Called by bench/run, which builds the tool and the corpus first:
    measure.py ROROZ CACHE_DIR [--pairs N] [--contiguous MODULE]

MODULE is the bench-only build of the module on contiguous decoder tables;
its rows compare the shipped module with it.

Every comparison runs in rounds: in each round our command and each peer run
once, in an order that alternates from round to round, so that a slow spell of
the machine hits both sides alike. A round gives one ratio ours / peer; the
table shows the median ratio, the medians of the times and the largest peak
resident set seen (from /usr/bin/time).
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def run(cmd, out=os.devnull):
    """Runs cmd with stdout to `out`; returns (seconds, peak RSS in KiB, status).

    The peak comes from /usr/bin/time, a small C program: a child forked from
    this Python process would count the interpreter's pages in its maximum."""
    with open(out, 'wb') as sink, open(os.devnull, 'wb') as err, \
            tempfile.NamedTemporaryFile('r') as report:
        start = time.perf_counter()
        status = subprocess.call(['/usr/bin/time', '-q', '-f', '%M', '-o', report.name] + cmd,
                                 stdout=sink, stderr=err)
        seconds = time.perf_counter() - start
        lines = report.read().split()
    return seconds, int(lines[-1]) if lines else 0, status


class Tally:
    """Times and peak memory of ours and each peer over the rounds, and the
    per-round ratios; rows() gives their medians for the table."""

    def __init__(self, peers):
        self.names = [name for name, _ in peers]
        self.ours_t, self.ours_m = [], []
        self.peer_t = {name: [] for name in self.names}
        self.peer_m = {name: [] for name in self.names}
        self.ratios = {name: [] for name in self.names}

    def add(self, got):
        self.ours_t.append(got['ours'][0])
        self.ours_m.append(got['ours'][1])
        for name in self.names:
            self.peer_t[name].append(got[name][0])
            self.peer_m[name].append(got[name][1])
            self.ratios[name].append(got['ours'][0] / got[name][0])

    def rows(self, title, note=''):
        return [{'test': title, 'peer': name, 'ratio': statistics.median(self.ratios[name]),
                 'ours_s': statistics.median(self.ours_t), 'peer_s': statistics.median(self.peer_t[name]),
                 'ours_kb': max(self.ours_m), 'peer_kb': max(self.peer_m[name]), 'note': note}
                for name in self.names]


def compare(title, ours, peers, pairs, note=''):
    """Rounds of ours vs every peer; returns rows for the table."""
    for cmd in [ours] + [p for _, p in peers]:  # warm the page cache, check it works
        _, _, code = run(cmd)
        if code != 0:
            print(f'  {title}: {" ".join(cmd)} exited {code}', file=sys.stderr)
    tally = Tally(peers)
    for r in range(pairs):
        order = [('ours', ours)] + list(peers)
        if r % 2:
            order.reverse()
        got = {}
        for name, cmd in order:
            got[name] = run(cmd)
        tally.add(got)
    return tally.rows(title, note)


def perf_cycles(cmd):
    """Cycles of cmd by `perf stat`, or None where the counters are not there."""
    if not shutil.which('perf'):
        return None
    r = subprocess.run(['perf', 'stat', '-x,', '-e', 'cycles:u'] + cmd,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    for line in r.stderr.splitlines():
        fields = line.split(',')
        if len(fields) > 2 and 'cycles' in fields[2]:
            try:
                return int(fields[0])
            except ValueError:
                return None  # "<not supported>" or "<not counted>"
    return None


# ---- extractions (self-contained: their own rounds, a fresh directory each) ----
def compare_in_fresh_dirs(title, ours_cmd, peers, pairs, where):
    """As compare(), but every command is a function of a directory: each run
    gets a fresh one in `where`, made and removed outside the timing."""
    def fresh():
        return tempfile.mkdtemp(prefix='roroz-bench-x-', dir=where)
    tally = Tally(peers)
    for r in range(pairs + 1):  # round 0 warms the cache and checks the exit status
        order = [('ours', ours_cmd)] + peers
        if r % 2:
            order.reverse()
        got = {}
        for name, make in order:
            d = fresh()
            try:
                got[name] = run(make(d))
            finally:
                shutil.rmtree(d, ignore_errors=True)
            if got[name][2] != 0:
                print(f'  extraction: {" ".join(make(d))} exited {got[name][2]}', file=sys.stderr)
        if r > 0:
            tally.add(got)
    return tally.rows(title)


def extraction_rows(roroz, tarz, stream, single, pairs):
    """roroz extract of the whole tar.Z against tar -xZf, against roroz cat of
    tarstream.Z (the tar.Z's whole decompressed stream as one .Z: the cost of
    decoding those bytes alone) and of data.Z (the entries' bytes alone)."""
    ours_cmd = lambda d: [roroz, '-q', 'extract', tarz, '-C', d]
    peers = [('tar -xZf', lambda d: ['tar', '-xZf', tarz, '-C', d]),
             ('roroz cat stream', lambda d: [roroz, '-q', 'cat', stream, '0']),
             ('roroz cat data.Z', lambda d: [roroz, '-q', 'cat', single, '0'])]
    return compare_in_fresh_dirs('tar.Z extraction: roroz extract', ours_cmd, peers, pairs,
                                 os.path.dirname(tarz))


def many_rows(roroz, many, rounds):
    """The tar.Z of 1,000,000 empty files: listing against tar -tvZf and
    extraction against tar -xZf. A run takes half a minute, so these rows have
    rounds of their own (--many-rounds, default 3)."""
    rows = compare('1,000,000 empty files: roroz list', [roroz, 'list', many],
                   [('tar -tvZf', ['tar', '-tvZf', many])], rounds)
    rows += compare_in_fresh_dirs('1,000,000 empty files: roroz extract',
                                  lambda d: [roroz, '-q', 'extract', many, '-C', d],
                                  [('tar -xZf', lambda d: ['tar', '-xZf', many, '-C', d])], rounds,
                                  os.path.dirname(many))
    return rows


def main():
    roroz, cache = sys.argv[1], sys.argv[2]
    pairs = 11
    if '--pairs' in sys.argv:
        pairs = max(11, int(sys.argv[sys.argv.index('--pairs') + 1]))
    contiguous = None
    if '--contiguous' in sys.argv:
        contiguous = sys.argv[sys.argv.index('--contiguous') + 1]
    tar = os.path.join(cache, 'corpus.tar')
    tarz = os.path.join(cache, 'corpus.tar.Z')
    single = os.path.join(cache, 'data.Z')
    data = os.path.join(cache, 'data.bin')
    R = [roroz]

    # The entry near the end, and the restart point its locator names.
    listing = subprocess.run(R + ['list', '--json', tarz], capture_output=True, text=True, check=True)
    records = [json.loads(line) for line in listing.stdout.splitlines()]
    restarts = sorted({int(r['locator'].split(':')[0]) for r in records})
    near_end = [r for r in records[-50:] if (r['size'] or 0) >= 20000][-1]
    pos, off = (int(x) for x in near_end['locator'].split(':'))

    rows = []
    only = sys.argv[sys.argv.index('--only') + 1] if '--only' in sys.argv else None
    everything = only is None  # --only extraction, zeros or many: those rows alone
    many_rounds = 3
    if '--many-rounds' in sys.argv:
        many_rounds = max(1, int(sys.argv[sys.argv.index('--many-rounds') + 1]))
    if everything or only == 'zeros':
        for n in (1, 4):
            z = os.path.join(cache, f'zeros{n}g.Z')
            rows += compare(f'whole .Z: roroz cat zeros{n}g.Z', R + ['-q', 'cat', z, '0'],
                            [('compress -dc', ['compress', '-dc', z])], pairs,
                            'zerosNg.Z: compress -b16 of N GiB of zeros, strings up to 65280 bytes')
    if everything:
        rows += compare('whole .Z: roroz cat data.Z', R + ['-q', 'cat', single, '0'],
                        [('compress -dc', ['compress', '-dc', single]),
                         ('gzip -dc', ['gzip', '-dc', single])], pairs)
        rows += compare('whole .Z: roroz cat data.Z', R + ['-q', 'cat', single, '0'],
                        [('bsdtar -xOf tar.Z', ['bsdtar', '-xOf', tarz])], pairs,
                        'bsdtar takes a non-archive .Z for mtree: it decodes the tar.Z, whose '
                        'entries are the same bytes as data.Z')
        for kind in ('text', 'binary', 'zeros'):
            z = os.path.join(cache, f'{kind}.Z')
            rows += compare(f'whole .Z: roroz cat {kind}.Z', R + ['-q', 'cat', z, '0'],
                            [('compress -dc', ['compress', '-dc', z])], pairs)
        rows += compare('whole tar.Z: roroz list tar.Z', R + ['list', tarz],
                        [('compress -dc', ['compress', '-dc', tarz])], pairs,
                        'the listing decodes the whole tar.Z, as compress -dc does')
        rows += compare('tar.Z listing: roroz list', R + ['list', tarz],
                        [('tar -tvZf', ['tar', '-tvZf', tarz]), ('bsdtar -tvf', ['bsdtar', '-tvf', tarz])], pairs)
        rows += compare('plain tar listing: roroz list', R + ['list', tar],
                        [('tar -tvf', ['tar', '-tvf', tar]), ('bsdtar -tvf', ['bsdtar', '-tvf', tar])], pairs)
        rows += compare(f'entry by locator: roroz cat --locator {pos}:{off}',
                        R + ['-q', 'cat', tarz, '--locator', f'{pos}:{off}'],
                        [('bsdtar -xOf NAME', ['bsdtar', '-xOf', tarz, near_end['name']])], pairs)
    if everything or only == 'extraction':
        rows += extraction_rows(roroz, tarz, os.path.join(cache, 'tarstream.Z'), single, pairs)
    if everything or only == 'many':
        rows += many_rows(roroz, os.path.join(cache, 'many.tar.Z'), many_rounds)

    if everything and contiguous:
        for kind in ('text', 'binary', 'data'):
            z = os.path.join(cache, f'{kind}.Z')
            rows += compare(f'pieces vs contiguous: roroz cat {kind}.Z', R + ['-q', 'cat', z, '0'],
                            [('contiguous tables', R + ['--module', contiguous, '-q', 'cat', z, '0'])], pairs,
                            'contiguous tables: the same decoder on two static arrays (a bench-only build)')

    print()
    print(f'{"test":<50} {"peer":<18} {"ours/peer":>9} {"ours s":>8} {"peer s":>8} {"ours KB":>8} {"peer KB":>8}')
    for r in rows:
        print(f'{r["test"]:<50} {r["peer"]:<18} {r["ratio"]:>9.2f} {r["ours_s"]:>8.3f} {r["peer_s"]:>8.3f} '
              f'{r["ours_kb"]:>8} {r["peer_kb"]:>8}')
    for note in sorted({r['note'] for r in rows if r['note']}):
        print(f'  note: {note}')

    if not everything:
        return
    out_bytes = os.path.getsize(data)
    cat = next(r for r in rows if r['peer'] == 'compress -dc' and 'data.Z' in r['test'])
    print()
    print(f'corpus: {len(records)} entries, tar {os.path.getsize(tar)} B, tar.Z {os.path.getsize(tarz)} B, '
          f'data.Z {os.path.getsize(single)} B -> {out_bytes} B')
    print(f'restart points in the tar.Z (distinct locator positions): {len(restarts)}; '
          f'entry {near_end["name"]} ({near_end["size"]} B) is {off} B past the restart point at {pos} '
          f'(the whole tar is {os.path.getsize(tar)} B)')
    print(f'decoding rate (roroz cat data.Z, median): {out_bytes / cat["ours_s"] / 1e6:.1f} MB/s')
    cycles = perf_cycles(R + ['-q', 'cat', single, '0'])
    if cycles is None:
        print('cycles per output byte: perf stat has no cycle counter on this machine')
    else:
        print(f'cycles per output byte: {cycles / out_bytes:.2f} (perf stat, user cycles of the whole tool)')


if __name__ == '__main__':
    main()
