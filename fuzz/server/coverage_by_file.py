#!/usr/bin/env python3
"""Edges covered per source file, from libFuzzer's -print_coverage=1 output.

    ./fuzz_server_ipp -runs=0 -print_coverage=1 CORPUS... 2>&1 | \\
        fuzz/server/coverage_by_file.py 'client-|job-|printer-ipp|system-ipp'

Prints, for each PAPPL (or other) source file whose name matches the
pattern, the edges covered out of its instrumented edges and the functions
reached out of its functions.
"""
import collections
import re
import sys

pattern = re.compile(sys.argv[1] if len(sys.argv) > 1 else ".")
line_re = re.compile(r"(UN)?COVERED_FUNC: hits: (\d+) edges: (\d+)/(\d+) .* (\S+):\d+$")
files = collections.defaultdict(lambda: [0, 0, 0, 0])  # edges, of, functions, of
for line in sys.stdin:
    m = line_re.search(line)
    if not m:
        continue
    path = m.group(5)
    name = path.rsplit("/", 1)[-1]
    if not pattern.search(name):
        continue
    f = files[path]
    f[0] += int(m.group(3))
    f[1] += int(m.group(4))
    f[2] += 0 if m.group(1) else 1
    f[3] += 1
total = [0, 0, 0, 0]
print(f"{'file':28} {'edges':>13} {'functions':>11}")
for path in sorted(files, key=lambda p: p.rsplit('/', 1)[-1]):
    e, eo, fn, fo = files[path]
    total = [a + b for a, b in zip(total, files[path])]
    print(f"{path.rsplit('/', 1)[-1]:28} {e:6}/{eo:<6} {fn:5}/{fo:<5} {100.0 * e / max(eo, 1):5.1f}%")
print(f"{'all':28} {total[0]:6}/{total[1]:<6} {total[2]:5}/{total[3]:<5} {100.0 * total[0] / max(total[1], 1):5.1f}%")
