#!/usr/bin/python3
"""Figures of the desktop app on a private X server, printed (never asserted): the time from `meterly` to its tray
icon registered with the panel, the app's idle CPU with the popover hidden and the widget still or animating,
with the popover open and showing nothing new,
and the resident memory of the app and of its web process after the popover was shown once.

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


def web_processes(pid):
    """The web view's processes started by the app (their parent is the app)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                command = f.read().split(b"\0")[0].decode(errors="replace")
        except OSError:
            continue
        if int(stat.rsplit(")", 1)[1].split()[1]) == pid and "WebKitWebProcess" in command:
            found.append(int(entry))
    return found


def idle_cpu(app, seconds):
    """Percent of one core: the app, its web processes."""
    web = web_processes(app.process.pid)
    before = cpu_seconds(app.process.pid), sum(cpu_seconds(p) for p in web)
    time.sleep(seconds)
    after = cpu_seconds(app.process.pid), sum(cpu_seconds(p) for p in web)
    return tuple(100 * (a - b) / seconds for a, b in zip(after, before))


def run(meterly, seconds, motion):
    work = tempfile.mkdtemp(prefix="meterly-desktop-bench-")
    _, origin = tls_loopback.serve(dt.Handler, work)
    d = dt.Desktop(work, "bench", watcher=True)
    home = dt.make_home(os.path.join(work, "bench"), "dark", motion=motion)
    app = dt.App(d, home, origin, os.path.join(work, "ca.pem"), "bench")
    try:
        registered = dt.wait_for(lambda: os.path.exists(d.watcher_log) and open(d.watcher_log).read(), 30)
        startup = time.monotonic() - app.started if registered else float("nan")
        dt.wait_for(lambda: d.visible("widget"), 20)
        time.sleep(8)  # the first refresh and the log reads are over
        cpu = idle_cpu(app, seconds)
        return app, d, startup, cpu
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
        print(f"idle CPU over {seconds:g} s, popover hidden, widget still: app {still[0]:.2f} %, web process {still[1]:.2f} % of one core (goal < 1 %)")
        item_name = re.search(r"registered (\S+)", open(d.watcher_log).read()).group(1)
        item = dt.dbus.Interface(d.bus.get_object(item_name, "/StatusNotifierItem"), "org.kde.StatusNotifierItem")
        item.Activate(1890, 1070)
        dt.wait_for(lambda: d.visible("popover"), 10)
        time.sleep(3)
        shown_for = min(seconds, 20)
        shown = idle_cpu(app, shown_for)
        print(f"idle CPU over {shown_for:g} s, popover open and still: app {shown[0]:.2f} %, web process {shown[1]:.2f} % "
              f"of one core (goal < 3 %)")
        item.Activate(1890, 1070)
        time.sleep(2)
        web = web_processes(app.process.pid)
        print(f"resident memory after the popover was shown once: app {rss_mib(app.process.pid):.1f} MiB, "
              f"web process {sum(rss_mib(p) for p in web):.1f} MiB")
    finally:
        app.kill()
        d.close()

    app, d, _, animating = run(dt.METERLY, seconds, motion=True)
    try:
        print(f"idle CPU over {seconds:g} s, popover hidden, widget animating: app {animating[0]:.2f} %, web process {animating[1]:.2f} % of one core")
    finally:
        app.kill()
        d.close()


if __name__ == "__main__":
    main()
