#!/usr/bin/env python3
"""Where a printer application job spends the machine: reads
`perf sched timehist -s` output (from a `perf sched record -a` around one
job) and says, over the job's time, how long each core ran what: the job's
thread, the other threads of the server (its band encoders), Ghostscript,
anything else, or nothing; and how long Ghostscript and the job's thread
slept (waited for each other) or stood ready for a core.

Usage: perf sched timehist -i perf.data -S | bench/sched-summary.py SERVER_PID
The job's thread is Ghostscript's parent; the job's time runs from
Ghostscript's first run to the last run of a server thread other than its
main thread.  Only the server's own Ghostscript counts as Ghostscript.
"""
import re, sys
from collections import defaultdict

server = sys.argv[1]
LINE = re.compile(r"^\s*(\d+\.\d+)\s+\[(\d+)\]\s+(.+?)\s+(\d+\.\d+)\s+(\d+\.\d+)\s+(\d+\.\d+)\s*$")
SUMMARY = re.compile(r"^\s*(\S+)\[(\d+)(?:/(\d+))?\]\s+(-?\d+)\s+\d+\s+\d+\.\d+")

slices = []     # (end s, cpu, task, wait ms, delay ms, run ms)
parent = {}     # tid -> parent tid, from the summary
for line in sys.stdin:
    m = LINE.match(line)
    if m:
        end, cpu, task, wait, delay, run = m.groups()
        slices.append((float(end), int(cpu), task, float(wait), float(delay), float(run)))
        continue
    m = SUMMARY.match(line)
    if m:
        parent[m.group(2)] = m.group(4)

def tid(task):
    m = re.search(r"\[(\d+)(?:/(\d+))?\]$", task)
    return (m.group(1), m.group(2) or m.group(1)) if m else (None, None)

server_threads = {tid(s[2])[0] for s in slices if tid(s[2])[1] == server}
gs = [s for s in slices if s[2].startswith("gs[") and parent.get(tid(s[2])[0]) in server_threads]
if not gs:
    sys.exit("no Ghostscript of the server in the trace")
gs_tids = {tid(s[2])[0] for s in gs}
job_thread = {parent.get(t) for t in gs_tids}
start = min(s[0] - s[5] / 1000 for s in gs)
workers = [s for s in slices if tid(s[2])[1] == server and tid(s[2])[0] != server and s[0] >= start]
end = max(s[0] for s in workers)
wall = end - start

def kind(task):
    t, p = tid(task)
    if task.startswith("<idle>"):
        return "idle"
    if t in gs_tids:
        return "Ghostscript"
    if t in job_thread:
        return "job thread"
    if p == server:
        return "encoders, server"
    return "other programs"

# The band encoders: the server's threads, other than the job's, that ran a
# tenth as long as the busiest of them at least over the job.
ran = defaultdict(float)
for end_s, cpu, task, wait, delay, run in slices:
    t, p = tid(task)
    if p == server and t != server and t not in job_thread and start <= end_s <= end:
        ran[t] += run
encoders = {t for t in ran if ran[t] >= max(ran.values()) / 10} if ran else set()

busy = defaultdict(lambda: defaultdict(float))  # cpu -> kind -> seconds in the window
gs_sleep = gs_ready = job_sleep = job_ready = enc_sleep = enc_ready = 0.0
for end_s, cpu, task, wait, delay, run in slices:
    b, e = end_s - run / 1000, end_s
    overlap = max(0.0, min(e, end) - max(b, start))
    if overlap > 0:
        busy[cpu][kind(task)] += overlap
    if start <= b <= end:
        k = kind(task)
        if k == "Ghostscript":
            gs_sleep += wait / 1000
            gs_ready += delay / 1000
        elif k == "job thread":
            job_sleep += wait / 1000
            job_ready += delay / 1000
        elif tid(task)[0] in encoders:
            enc_sleep += wait / 1000
            enc_ready += delay / 1000

kinds = ["Ghostscript", "encoders, server", "job thread", "other programs", "idle"]
print(f"the job from Ghostscript's start to the last band: {wall:.3f} s")
print(f"{'core':<6}" + "".join(f"{k[:22]:>24}" for k in kinds))
for cpu in sorted(busy):
    print(f"{cpu:<6}" + "".join(f"{busy[cpu][k]:17.3f} s {100 * busy[cpu][k] / wall:3.0f}%" for k in kinds))
total = {k: sum(busy[c][k] for c in busy) for k in kinds}
print(f"{'both':<6}" + "".join(f"{total[k]:17.3f} s {100 * total[k] / (wall * len(busy)):3.0f}%" for k in kinds))
print(f"Ghostscript slept {gs_sleep:.3f} s (waiting for room in its pipe, or for its input) and stood ready "
      f"for a core {gs_ready:.3f} s")
print(f"the job thread slept {job_sleep:.3f} s and stood ready for a core {job_ready:.3f} s")
print(f"the {len(encoders)} band encoding threads slept {enc_sleep:.3f} s (no band to encode) and stood ready "
      f"for a core {enc_ready:.3f} s")
