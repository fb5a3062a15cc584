#!/usr/bin/python3
"""Figures of the desktop app on a private X server, printed (never asserted): the time from `meterly` to its tray
icon registered with the panel; per scenario (popover hidden with the widget still, its process alive or given
back, the widget animating, popover open and showing nothing new) the CPU and the wake-ups a second (context
switches) of the app and of every process below it (the popover's, its web and network processes); the
memory (RSS and PSS) of each with the popover's process alive, shortly before and after it is given back;
the time from a click to the popover mapped, with the process alive and when it must start again.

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
    wake-ups a second. The processes are read every half second, so one that ends during the window (the
    popover's, given back) counts up to its last reading, and one that starts counts from its start."""
    first, last = {}, {}
    end = time.monotonic() + seconds
    opening = True
    while True:
        for p in [app.process.pid] + descendants(app.process.pid):
            try:
                reading = (name_of(p), cpu_seconds(p), switches(p))
            except OSError:
                continue
            # A process seen after the first reading started during the window: it counts from nothing.
            first.setdefault(p, reading if opening else (reading[0], 0.0, {}))
            last[p] = reading
        opening = False
        if time.monotonic() >= end:
            break
        time.sleep(min(0.5, max(0.0, end - time.monotonic())))
    rows = []
    for p, (name, cpu, sw) in last.items():
        _, cpu0, sw0 = first[p]
        woken = sum(count - sw0.get(task, 0) for task, count in sw.items())
        rows.append((name, 100 * (cpu - cpu0) / seconds, woken / seconds))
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
        return app, d, startup
    except BaseException:
        app.kill()
        d.close()
        raise


RELEASE = 60  # the app gives the popover's process back after it stayed hidden this long


def popover_gone(app):
    return not [p for p in descendants(app.process.pid) if name_of(p) == "meterly-popover"]


def open_popover(d, item):
    started = time.monotonic()
    item.Activate(1890, 1070)
    dt.wait_for(lambda: d.visible("popover"), 10, step=0.01)
    return time.monotonic() - started


def main():
    args = sys.argv[1:]
    seconds = 60
    if "--seconds" in args:
        at = args.index("--seconds")
        seconds = float(args[at + 1])
        del args[at:at + 2]
    dt.METERLY = os.path.abspath(args[0] if args else os.path.join(HERE, "..", "build", "dev", "app", "meterly"))

    app, d, startup = run(dt.METERLY, seconds, motion=False)
    try:
        print(f"start to tray icon registered: {startup:.2f} s")
        # The popover's process starts with the app and lives a minute unless the popover is opened.
        alive_for = max(5.0, RELEASE - (time.monotonic() - app.started) - 5)
        report(f"popover hidden, widget still, its process alive (after start), {alive_for:.0f} s",
               measure(app, alive_for))
        memory(app, "popover's process alive, popover not yet shown")
        dt.wait_for(lambda: popover_gone(app), RELEASE)
        memory(app, "popover never opened, its process given back")
        report(f"popover hidden, widget still, its process given back, {seconds:g} s", measure(app, seconds))
        item = d.item()
        print(f"click to popover mapped, first opening (the process started again): {open_popover(d, item):.3f} s")
        time.sleep(3)
        shown_for = min(seconds, 20)
        report(f"popover open and showing nothing new, {shown_for:g} s", measure(app, shown_for))
        item.Activate(1890, 1070)
        dt.wait_for(lambda: not d.visible("popover"), 10)
        time.sleep(1)
        print(f"click to popover mapped, second opening (the process alive): {open_popover(d, item):.3f} s")
        item.Activate(1890, 1070)
        dt.wait_for(lambda: not d.visible("popover"), 10)
        hidden = time.monotonic()
        # The web process settles for a few seconds after a hide (its collector, the page's last layout), then
        # sits still until the process is given back.
        report("popover hidden, widget still, its process alive, the first 10 s after a hide", measure(app, 10))
        report(f"popover hidden, widget still, its process alive, {10:g} to {RELEASE - 5:g} s after a hide",
               measure(app, max(5.0, RELEASE - 5 - (time.monotonic() - hidden))))
        time.sleep(max(0.0, RELEASE - 5 - (time.monotonic() - hidden)))
        memory(app, f"{RELEASE - 5:g} s after the popover was hidden (its process alive)")
        dt.wait_for(lambda: popover_gone(app), 30)
        time.sleep(max(0.0, RELEASE + 5 - (time.monotonic() - hidden)))
        memory(app, f"{RELEASE + 5:g} s after the popover was hidden (its process given back at {RELEASE:g} s)")
        print(f"click to popover mapped, its process started again: {open_popover(d, item):.3f} s")
        item.Activate(1890, 1070)
    finally:
        app.kill()
        d.close()

    app, d, _ = run(dt.METERLY, seconds, motion=True)
    try:
        report(f"popover hidden, widget animating, {seconds:g} s", measure(app, seconds))
    finally:
        app.kill()
        d.close()


if __name__ == "__main__":
    main()
