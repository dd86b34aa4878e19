#!/usr/bin/env python3
"""Times kestrel, iconv and cat as whole processes on the inputs gen.py wrote,
prints a table and a verdict per target. Reports only: the exit status is 0
whether the targets are met or not, 1 when a job could not run.

    measure.py --kestrel PATH --dir DIR [--rss-time PATH | --rss-wrapper PATH] [--memory-bench PATH]

Every process writes its output to a file in DIR (the same file system as
its input); that file is removed before each run, outside the timed part.
Runs of the jobs of one group alternate, so that a slow moment of the
machine falls on all of them alike; a ratio of CPU times (user + system)
is the median of the ratios of the runs made side by side; a run of a big
job is a loop of LOOP_BIG processes. Peak RSS comes from one extra run of
each job under GNU time or under the small getrusage wrapper. The goal
table at the end puts every target beside its paired ratio and the spread
of the pairs; the in-memory row comes from memory_bench (the loop with its
reads and writes swapped for memory, beside memcpy in the same run).
"""

import argparse
import os
import shutil
import subprocess
import statistics
import sys
import time

MIB = 1024 * 1024
REPS_BIG = 7       # 64 MiB and 16 MiB jobs, each a loop of LOOP_BIG runs
LOOP_BIG = 10
REPS_APP = 15      # APP jobs
REPS_SMALL = 301   # the 1 KiB start-up jobs
REPS_MANY = 15     # loops over the many small files

# Targets.
MAX_VS_ICONV = 0.25
MAX_VS_CAT = 4.0
MAX_CPU_VS_CAT = 1.3
# The sparse text, with the make-up of users' own files (gen.py SPARSE).
MAX_SPARSE_13_VS_CAT = 1.3
MAX_SPARSE_31_VS_CAT = 1.25
MIN_SPARSE_MEMORY_13 = 0.35  # x memcpy, in memory
MIN_SPARSE_MEMORY_31 = 0.45
MAX_UTF8_VS_ICONV = 0.5
MIN_MEMORY_13 = 0.45      # x memcpy, in memory
MIN_MEMORY_31 = 0.35
MAX_RSS_MIB = 3.0
MAX_RSS_GROWTH_MIB = 0.3  # 64 MiB against 16 MiB
MAX_STARTUP_VS_CAT = 0.85
MAX_MANY_VS_CAT = 1.0
MAX_APP_GROWTH = 4.5


class Job:
    def __init__(self, name, argv, size, out=None, stdout_to_out=False, prep=None, group="big",
                 base=None, iconv=None, cat=None, reps=REPS_BIG, dd=None):
        self.name = name
        self.argv = argv
        self.size = size
        self.out = out                    # removed before every run
        self.stdout_to_out = stdout_to_out
        self.prep = prep                  # untimed set-up before every run
        self.group = group
        self.reps = reps
        self.iconv = iconv                # name of the iconv job on the same input
        self.cat = cat                    # name of the cat job on the same input
        self.dd = dd                      # name of the dd job (a copy by read and write) on the same input
        self.times = []
        self.cpu = []                     # user + system, same runs as times
        self.rss_kib = None
        self.error = None


def file_actions(job):
    acts = [(os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0)]
    if job.stdout_to_out:
        acts.append((os.POSIX_SPAWN_OPEN, 1, job.out, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644))
    else:
        # kestrel's banner is console output, not the job's output.
        acts.append((os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0))
    return acts


def before(job):
    if job.out and os.path.exists(job.out):
        os.unlink(job.out)
    if job.prep:
        job.prep()


def run_once(job, argv=None):
    """Runs the job once; returns the wall time in seconds, or None on failure.
    The CPU time of the run goes to job.last_cpu."""
    before(job)
    argv = argv or job.argv
    t0 = time.perf_counter()
    try:
        pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=file_actions(job))
    except OSError as e:
        job.error = "cannot start %s: %s" % (argv[0], e.strerror)
        return None
    _, status, usage = os.wait4(pid, 0)
    t1 = time.perf_counter()
    job.last_cpu = usage.ru_utime + usage.ru_stime
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        job.error = "exit status %d" % code
        return None
    return t1 - t0


def measure_rss(job, how, tool, scratch):
    """Peak resident set in KiB of one more run, or None."""
    if how is None or job.error:
        return None
    report = os.path.join(scratch, "rss.out")
    if how == "time":
        argv = [tool, "-f", "%M", "-o", report] + job.argv
    else:
        argv = [tool, report] + job.argv
    if run_once(job, argv) is None:
        job.error = None  # a failed measurement is no failed job
        return None
    try:
        with open(report) as f:
            return int(f.read().split()[-1])
    except (OSError, ValueError, IndexError):
        return None


def copier(src, dst):
    return lambda: shutil.copyfile(src, dst)


def fmt_ratio(x):
    return "-" if x is None else "%.2f" % x


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kestrel", required=True)
    ap.add_argument("--dir", required=True)
    ap.add_argument("--rss-time")
    ap.add_argument("--rss-wrapper")
    ap.add_argument("--memory-bench")
    a = ap.parse_args()
    d = a.dir
    k = a.kestrel
    iconv = shutil.which("iconv")
    cat = shutil.which("cat")
    # cat may copy inside the kernel (copy_file_range), so its CPU time is one
    # copy of the bytes; dd with kestrel's buffer size reads and writes them
    # as kestrel does, two copies.
    dd = shutil.which("dd")
    if not iconv or not cat:
        print("measure: iconv and cat are needed", file=sys.stderr)
        return 1

    def p(name):
        return os.path.join(d, name)

    def size(name):
        return os.path.getsize(p(name))

    t64, t64m3, t64u8, t16, t1k = "t64.txt", "t64m3.txt", "t64u8.txt", "t16.txt", "t1k.txt"
    r64, r64m3 = "r64.txt", "r64m3.txt"
    jobs = [
        Job("kestrel T48:3  1->3 sparse", [k, p(r64), p("or13.txt"), "/T48:3"], size(r64), p("or13.txt"),
            cat="cat    sparse mode-1 file"),
        Job("kestrel T48:1  3->1 sparse", [k, p(r64m3), p("or31.txt"), "/T48:1"], size(r64m3), p("or31.txt"),
            cat="cat    sparse mode-3 file"),
        Job("cat    sparse mode-1 file", [cat, p(r64)], size(r64), p("ocr1.txt"), True),
        Job("cat    sparse mode-3 file", [cat, p(r64m3)], size(r64m3), p("ocr3.txt"), True),
        Job("kestrel T48:3  1->3", [k, p(t64), p("o13.txt"), "/T48:3"], size(t64), p("o13.txt"),
            iconv="iconv  mode-1 file", cat="cat    mode-1 file", dd="dd     mode-1 file"),
        Job("kestrel T48:1  3->1", [k, p(t64m3), p("o31.txt"), "/T48:1"], size(t64m3), p("o31.txt"),
            iconv="iconv  mode-3 file", cat="cat    mode-3 file", dd="dd     mode-3 file"),
        Job("iconv  mode-1 file", [iconv, "-f", "CP437", "-t", "UTF-8", p(t64)], size(t64), p("oi1.txt"), True),
        Job("iconv  mode-3 file", [iconv, "-f", "CP437", "-t", "UTF-8", p(t64m3)], size(t64m3), p("oi3.txt"), True),
        Job("kestrel UTF8", [k, p(t64), p("ou8.txt"), "/UTF8"], size(t64), p("ou8.txt"),
            iconv="iconv  mode-1 file"),
        Job("kestrel FROMUTF8 T48:3", [k, p(t64u8), p("ofu.txt"), "/FROMUTF8", "/T48:3"], size(t64u8), p("ofu.txt"),
            iconv="iconv  UTF-8 file"),
        Job("iconv  UTF-8 file", [iconv, "-f", "UTF-8", "-t", "UTF-16LE", p(t64u8)], size(t64u8), p("oiu.txt"), True),
        Job("cat    mode-1 file", [cat, p(t64)], size(t64), p("oc1.txt"), True),
        Job("cat    mode-3 file", [cat, p(t64m3)], size(t64m3), p("oc3.txt"), True),
    ]
    if dd:
        jobs += [
            Job("dd     mode-1 file", [dd, "if=" + p(t64), "of=" + p("od1.txt"), "bs=64K", "status=none"], size(t64),
                p("od1.txt")),
            Job("dd     mode-3 file", [dd, "if=" + p(t64m3), "of=" + p("od3.txt"), "bs=64K", "status=none"],
                size(t64m3), p("od3.txt")),
        ]
    jobs += [
        Job("kestrel T48:3  1->3 16M", [k, p(t16), p("o16.txt"), "/T48:3"], size(t16), p("o16.txt"),
            cat="cat    16M file"),
        Job("cat    16M file", [cat, p(t16)], size(t16), p("oc16.txt"), True),
    ]
    for tag, app, last in (("1x", "app1.app", "NAME9999"), ("4x", "app4.app", "NAME39999")):
        work = p("work%s.app" % tag)
        jobs.append(Job("kestrel APPDEL last  %s" % tag, [k, work, "/APPDEL:" + last], size(app),
                        prep=copier(p(app), work), group="app", reps=REPS_APP, cat="cat    APP %s" % tag))
        jobs.append(Job("kestrel EPP3 last    %s" % tag, [k, p(app), p("oe%s.txt" % tag), "/EPP3:" + last],
                        size(app), p("oe%s.txt" % tag), group="app", reps=REPS_APP, cat="cat    APP %s" % tag))
        jobs.append(Job("cat    APP %s" % tag, [cat, p(app)], size(app), p("oca%s.txt" % tag), True,
                        group="app", reps=REPS_APP))
    jobs.append(Job("kestrel T48:3  1 KiB", [k, p(t1k), p("os.txt"), "/T48:3"], size(t1k), p("os.txt"),
                    group="small", reps=REPS_SMALL, cat="cat    1 KiB"))
    jobs.append(Job("cat    1 KiB", [cat, p(t1k)], size(t1k), p("ocs.txt"), True, group="small", reps=REPS_SMALL))
    # A user's collection: one process per file, the loop in one shell.
    many = sorted(os.path.join(d, "many", n) for n in os.listdir(p("many")))
    loop = 'k=$1; o=$2; shift 2; for f in "$@"; do %s; done'
    sh = shutil.which("sh")
    jobs.append(Job("kestrel T48:3  many files", [sh, "-c", loop % '"$k" "$f" "$o" /T48:3 >/dev/null', "sh", k,
                                                   p("om.txt")] + many,
                    sum(os.path.getsize(f) for f in many), p("om.txt"), group="many", reps=REPS_MANY,
                    cat="cat    many files"))
    jobs.append(Job("cat    many files", [sh, "-c", loop % 'cat "$f" >"$o"', "sh", cat, p("ocm.txt")] + many,
                    sum(os.path.getsize(f) for f in many), p("ocm.txt"), group="many", reps=REPS_MANY))
    by_name = {j.name: j for j in jobs}

    # One untimed run of each: warms the page cache and shows what cannot run.
    for j in jobs:
        run_once(j)
    for group in ("big", "app", "small", "many"):
        members = [j for j in jobs if j.group == group and not j.error]
        loop = LOOP_BIG if group == "big" else 1
        for r in range(max((j.reps for j in members), default=0)):
            # A and B alternate: each round runs the group the other way round.
            for j in (members if r % 2 == 0 else members[::-1]):
                if j.error:
                    continue
                wall = cpu = 0.0
                for _ in range(loop):
                    t = run_once(j)
                    if t is None:
                        break
                    wall += t
                    cpu += j.last_cpu
                else:
                    j.times.append(wall / loop)
                    j.cpu.append(cpu / loop)

    if a.rss_time:
        how, tool, source = "time", a.rss_time, "GNU time %M"
    elif a.rss_wrapper:
        how, tool, source = "wrapper", a.rss_wrapper, "getrusage wrapper"
    else:
        how, tool, source = None, None, "not measured (no GNU time, no wrapper)"
    for j in jobs:
        j.rss_kib = measure_rss(j, how, tool, d)

    # The loop in memory, beside memcpy in the same run.
    memory = None
    memory_sparse = None
    memory_lines = []
    if a.memory_bench:
        try:
            res = subprocess.run([a.memory_bench, p(t64), p(t64m3)], capture_output=True, text=True, check=True)
            memory = dict(kv.split("=") for kv in res.stdout.split() if "=" in kv)
            memory_lines = [ln for ln in res.stdout.splitlines() if "=" not in ln]
            res = subprocess.run([a.memory_bench, p(r64), p(r64m3)], capture_output=True, text=True, check=True)
            memory_sparse = dict(kv.split("=") for kv in res.stdout.split() if "=" in kv)
            memory_lines += ["sparse: " + ln for ln in res.stdout.splitlines() if "=" not in ln]
        except (OSError, subprocess.CalledProcessError, ValueError):
            memory = memory_sparse = None

    def median(j):
        return statistics.median(j.times) if j.times and not j.error else None

    def ratio(j, other_name):
        other = by_name.get(other_name) if other_name else None
        if other is None or median(j) is None or median(other) is None:
            return None
        return median(j) / median(other)

    # Runs of one round stand side by side: the median of their ratios.
    def cpu_ratio(j, other_name):
        other = by_name.get(other_name) if other_name else None
        if other is None or j.error or other.error or len(j.cpu) != len(other.cpu) or not j.cpu:
            return None
        pairs = [a / b for a, b in zip(j.cpu, other.cpu) if b > 0]
        return statistics.median(pairs) if pairs else None

    ncpu = os.cpu_count()
    usable = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else ncpu
    model = ""
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass

    print()
    print("cores: %d (usable %d)%s" % (ncpu, usable, ("  " + model) if model else ""))
    print("inputs: mode-1 %.1f MiB, its mode-3 form %.1f MiB, %.1f MiB, APP %d vars %.1f MiB, APP %d vars %.1f MiB, %d B"
          % (size(t64) / MIB, size(t64m3) / MIB, size(t16) / MIB, 10000, size("app1.app") / MIB, 40000,
             size("app4.app") / MIB, size(t1k)))
    print("many files: %d of 1 to 80 KiB, %.1f MiB together" % (len(many), by_name["cat    many files"].size / MIB))
    print("median of %d loops of %d runs (APP %d runs, 1 KiB %d, many files %d); MB/s = input bytes / 10^6 / median;"
          " cpu = user + system," % (REPS_BIG, LOOP_BIG, REPS_APP, REPS_SMALL, REPS_MANY))
    print("its ratios the median of the side-by-side runs' ratios; peak RSS: %s" % source)
    print()
    head = "%-26s %10s %9s %9s %9s %8s %9s %9s %9s" % ("job", "median s", "spread", "MB/s", "x iconv", "x cat",
                                                         "cpu x ic", "cpu x cat", "RSS MiB")
    print(head)
    print("-" * len(head))
    for j in jobs:
        m = median(j)
        if m is None:
            print("%-26s %s" % (j.name, "could not run: " + (j.error or "no runs")))
            continue
        spread = (max(j.times) - min(j.times)) / m * 100
        rss = "-" if j.rss_kib is None else "%.1f" % (j.rss_kib / 1024)
        print("%-26s %10.4f %8.0f%% %9.1f %9s %8s %9s %9s %9s" % (j.name, m, spread, j.size / 1e6 / m,
                                                                  fmt_ratio(ratio(j, j.iconv)),
                                                                  fmt_ratio(ratio(j, j.cat)),
                                                                  fmt_ratio(cpu_ratio(j, j.iconv)),
                                                                  fmt_ratio(cpu_ratio(j, j.cat)), rss))

    # Is the re-translation exact? The mode-3 form, read back into mode 1, is the source.
    def same(x, y):
        try:
            if os.path.getsize(x) != os.path.getsize(y):
                return False
            with open(x, "rb") as f, open(y, "rb") as g:
                while True:
                    bx, by = f.read(MIB), g.read(MIB)
                    if bx != by:
                        return False
                    if not bx:
                        return True
        except OSError:
            return False
    print()
    print("check: mode 1 -> 3 -> 1 gives the 64 MiB source back: %s" % ("yes" if same(p(t64), p("o31.txt")) else "NO"))

    # Paired ratios: the median of the rounds' ratios and their spread.
    def pairs(j, other_name, use_cpu=True):
        other = by_name.get(other_name) if other_name else None
        if other is None or j.error or other.error:
            return None
        x, y = (j.cpu, other.cpu) if use_cpu else (j.times, other.times)
        r = [u / v for u, v in zip(x, y) if v > 0]
        return (statistics.median(r), min(r), max(r)) if r else None

    def fmt_pairs(q):
        return "-" if q is None else "%.2f [%.2f-%.2f]" % q

    def rss_of(name):
        j = by_name[name]
        return None if j.rss_kib is None else j.rss_kib / 1024

    print()
    print("goals (paired: median [lowest-highest] of the rounds' ratios)")
    ghead = "  %-52s %-22s %-10s %s" % ("work", "now", "goal", "")
    print(ghead)
    print("  " + "-" * (len(ghead) - 2))

    def goal(text, q, target, ok):
        print("  %-52s %-22s %-10s %s" % (text, q, target, "n/a" if ok is None else ("met" if ok else "MISSED")))

    for name, what, target in (
            ("kestrel T48:3  1->3 sparse", "64 MiB sparse text 1->3, CPU x cat", MAX_SPARSE_13_VS_CAT),
            ("kestrel T48:1  3->1 sparse", "64 MiB sparse text 3->1, CPU x cat", MAX_SPARSE_31_VS_CAT),
            ("kestrel T48:3  1->3", "64 MiB generated text 1->3, CPU x cat", MAX_CPU_VS_CAT),
            ("kestrel T48:1  3->1", "64 MiB generated text 3->1, CPU x cat", MAX_CPU_VS_CAT)):
        q = pairs(by_name[name], by_name[name].cat)
        goal(what, fmt_pairs(q), "<= %.2f" % target, None if q is None else q[0] <= target)
    for text, mem, targets in (("sparse", memory_sparse, (MIN_SPARSE_MEMORY_13, MIN_SPARSE_MEMORY_31)),
                               ("generated", memory, (MIN_MEMORY_13, MIN_MEMORY_31))):
        if not mem:
            continue
        for key, what, target in (("r13", "in memory, %s 1->3, x memcpy (%s GB/s, memcpy %s GB/s)", targets[0]),
                                  ("r31", "in memory, %s 3->1, x memcpy (%s GB/s, memcpy %s GB/s)", targets[1])):
            gbs = mem.get("t13_gbs" if key == "r13" else "t31_gbs", "-")
            q = "%s [%s-%s]" % (mem.get(key), mem.get(key + "_lo"), mem.get(key + "_hi"))
            goal(what % (text, gbs, mem.get("memcpy_gbs", "-")), q, ">= %.2f" % target, float(mem[key]) >= target)
    if not memory:
        goal("in memory 1->3 / 3->1, x memcpy", "not run (no memory_bench)", ">= %.2f/%.2f" % (MIN_MEMORY_13,
                                                                                           MIN_MEMORY_31), None)
    for name, what in (("kestrel UTF8", "/UTF8, CPU x iconv -f CP437 -t UTF-8"),
                       ("kestrel FROMUTF8 T48:3", "/FROMUTF8 /T48:3, CPU x iconv -f UTF-8 -t UTF-16LE")):
        q = pairs(by_name[name], by_name[name].iconv)
        goal(what, fmt_pairs(q), "<= %.2f" % MAX_UTF8_VS_ICONV, None if q is None else q[0] <= MAX_UTF8_VS_ICONV)
    j = by_name["kestrel T48:3  1 KiB"]
    q = pairs(j, j.cat, use_cpu=False)
    goal("1 KiB run, wall x cat", fmt_pairs(q), "<= %.2f" % MAX_STARTUP_VS_CAT,
         None if q is None else q[0] <= MAX_STARTUP_VS_CAT)
    j = by_name["kestrel T48:3  many files"]
    q = pairs(j, j.cat, use_cpu=False)
    goal("%d files, one run each, x the same loop with cat" % len(many), fmt_pairs(q), "<= %.2f" % MAX_MANY_VS_CAT,
         None if q is None else q[0] <= MAX_MANY_VS_CAT)
    r16, r64 = rss_of("kestrel T48:3  1->3 16M"), rss_of("kestrel T48:3  1->3")
    flat = None if r16 is None or r64 is None else abs(r64 - r16) <= MAX_RSS_GROWTH_MIB
    peak = max((r for r in (rss_of(n) for n in by_name if n.startswith("kestrel")) if r is not None), default=None)
    goal("peak RSS, 16 / 64 MiB (MiB), largest of every job",
         "-" if flat is None else "%.1f / %.1f, %.1f" % (r16, r64, peak),
         "flat, < %.0f" % MAX_RSS_MIB, None if flat is None else flat and peak < MAX_RSS_MIB)

    for ln in memory_lines:
        print("  " + ln)

    print()
    print("verdict")

    def line(ok, text):
        print("  %-7s %s" % ("n/a" if ok is None else ("met" if ok else "MISSED"), text))

    for name in ("kestrel T48:3  1->3", "kestrel T48:1  3->1"):
        j = by_name[name]
        ri, rc = ratio(j, j.iconv), ratio(j, j.cat)
        line(None if ri is None else ri <= MAX_VS_ICONV,
             "%s: %s x iconv (target <= %.2f)" % (name.split("  ")[1], fmt_ratio(ri), MAX_VS_ICONV))
        line(None if rc is None else rc <= MAX_VS_CAT,
             "%s: %s x cat (target <= %.1f)" % (name.split("  ")[1], fmt_ratio(rc), MAX_VS_CAT))
        # CPU x cat stands in the goal table above; here x dd's beside it.
        print("  %-7s %s: CPU time %s x iconv's, %s x dd's" % ("", name.split("  ")[1],
                                                              fmt_ratio(cpu_ratio(j, j.iconv)),
                                                              fmt_ratio(cpu_ratio(j, j.dd))))
    for what in ("APPDEL", "EPP3"):
        one = by_name[[n for n in by_name if what in n and n.endswith("1x")][0]]
        four = by_name[[n for n in by_name if what in n and n.endswith("4x")][0]]
        r = None if median(one) is None or median(four) is None else median(four) / median(one)
        line(None if r is None else r <= MAX_APP_GROWTH,
             "%s of the last variable, 4x file: %s x the 1x time (target <= %.1f)"
             % (what, fmt_ratio(r), MAX_APP_GROWTH))

    failed = [j.name for j in jobs if j.error]
    if failed:
        print()
        print("could not run: " + ", ".join(failed))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
