#!/usr/bin/python3
"""Figures of the desktop app on a private X server, printed (never asserted): the time from `meterly` to its tray
icon registered with the panel; per scenario (popover hidden with the widget still or animating, popover open
and showing nothing new, hidden again) the CPU and the wake-ups a second (context switches) of the app and of
every process below it (the web view's, the network process); the memory (RSS and PSS) of each before the
popover was shown and a minute after it was hidden; the time from a click to the popover mapped, first and
second opening.

Usage: bench/desktop_bench.py [METERLY] [--seconds N]   (default build/dev/app/meterly, 60 s per idle figure)"""
import os
import re
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "desktop"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
import desktop_test as dt  # noqa: E402
import tls_loopback  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def rss_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1)) / 1024


descendants, name_of = dt.descendants, dt.name_of


def switches(pid):
    """Context switches of each thread of the process so far (each is a wake-up or a preemption), by thread."""
    found = {}
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            try:
                with open(f"/proc/{pid}/task/{task}/status") as f:
                    text = f.read()
            except OSError:
                continue
            found[task] = sum(int(v) for v in re.findall(r"(?:non)?voluntary_ctxt_switches:\s+(\d+)", text))
    except OSError:
        pass
    return found


def pss_mib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            return int(re.search(r"^Pss:\s+(\d+)", f.read(), re.M).group(1)) / 1024
    except (OSError, AttributeError):
        return 0.0


def measure(app, seconds):
    """Over `seconds`: per process (the app and everything below it), its name, percent of one core and
    wake-ups a second."""
    procs = [app.process.pid] + descendants(app.process.pid)
    before = {p: (cpu_seconds(p), switches(p)) for p in procs if os.path.exists(f"/proc/{p}")}
    time.sleep(seconds)
    rows = []
    for p, (cpu, sw) in before.items():
        if not os.path.exists(f"/proc/{p}"):
            continue
        # A thread that started since counts whole; one that ended is not seen any more.
        now = switches(p)
        woken = sum(count - sw.get(task, 0) for task, count in now.items())
        rows.append((name_of(p), 100 * (cpu_seconds(p) - cpu) / seconds, woken / seconds))
    return rows


def report(title, rows):
    total_cpu = sum(r[1] for r in rows)
    total_wake = sum(r[2] for r in rows)
    parts = ", ".join(f"{name} {cpu:.2f} % / {wake:.1f}/s" for name, cpu, wake in rows)
    print(f"{title}: all {total_cpu:.2f} % of one core, {total_wake:.1f} wake-ups/s ({parts})")


def memory(app, title):
    procs = [app.process.pid] + descendants(app.process.pid)
    parts = ", ".join(f"{name_of(p)} RSS {rss_mib(p):.1f} PSS {pss_mib(p):.1f}" for p in procs)
    print(f"{title}: PSS total {sum(pss_mib(p) for p in procs):.1f} MiB ({parts} MiB)")


def run(meterly, seconds, motion):
    work = tempfile.mkdtemp(prefix="meterly-desktop-bench-")
    _, origin = tls_loopback.serve(dt.Handler, work)
    d = dt.Desktop(work, "bench", watcher=True)
    home = dt.make_home(os.path.join(work, "bench"), "dark", motion=motion)
    # Without the desktop test's probe of the page's text, which would wake the page twice a second.
    app = dt.App(d, home, origin, os.path.join(work, "ca.pem"), "bench", extra_env={"METERLY_PAGE_TEXT_FILE": ""})
    try:
        registered = dt.wait_for(lambda: os.path.exists(d.watcher_log) and open(d.watcher_log).read(), 30)
        startup = time.monotonic() - app.started if registered else float("nan")
        dt.wait_for(lambda: d.visible("widget"), 20)
        time.sleep(8)  # the first refresh and the log reads are over
        return app, d, startup, measure(app, seconds)
    except BaseException:
        app.kill()
        d.close()
        raise


def main():
    args = sys.argv[1:]
    seconds = 60
    if "--seconds" in args:
        at = args.index("--seconds")
        seconds = float(args[at + 1])
        del args[at:at + 2]
    dt.METERLY = os.path.abspath(args[0] if args else os.path.join(HERE, "..", "build", "dev", "app", "meterly"))

    app, d, startup, still = run(dt.METERLY, seconds, motion=False)
    try:
        print(f"start to tray icon registered: {startup:.2f} s")
        report(f"popover hidden, widget still, {seconds:g} s", still)
        memory(app, "before the popover was shown")
        item = d.item()
        for attempt in ("first", "second"):
            started = time.monotonic()
            item.Activate(1890, 1070)
            dt.wait_for(lambda: d.visible("popover"), 10, step=0.01)
            print(f"click to popover mapped, {attempt} opening: {time.monotonic() - started:.3f} s")
            time.sleep(3)
            if attempt == "first":
                shown_for = min(seconds, 20)
                report(f"popover open and showing nothing new, {shown_for:g} s", measure(app, shown_for))
            item.Activate(1890, 1070)
            dt.wait_for(lambda: not d.visible("popover"), 10)
            time.sleep(1)
        time.sleep(65)
        memory(app, "65 s after the popover was hidden (the web view is given back after 60 s)")
        report("popover hidden, web view given back, 20 s", measure(app, 20))
        started = time.monotonic()
        item.Activate(1890, 1070)
        dt.wait_for(lambda: d.visible("popover"), 10, step=0.01)
        print(f"click to popover mapped, the web view made again: {time.monotonic() - started:.3f} s")
        item.Activate(1890, 1070)
    finally:
        app.kill()
        d.close()

    app, d, _, animating = run(dt.METERLY, seconds, motion=True)
    try:
        report(f"popover hidden, widget animating, {seconds:g} s", animating)
    finally:
        app.kill()
        d.close()


if __name__ == "__main__":
    main()
