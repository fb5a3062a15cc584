#!/usr/bin/python3
"""The desktop app as a user meets it, on a real X server (Xvfb) with a real web view: a temp home with Claude
and Codex logins and logs, both services answered by a TLS server on loopback, a private session bus.

With a StatusNotifierWatcher stand-in on the bus: the item registers, its pixels are the tray image, Activate
shows the popover where the placement rule puts it and the page shows the five services with the loopback
data, focus moving away hides it, a save from the settings view reaches settings.json, a second `meterly`
toggles the first one's popover, the widget appears, rotates and goes when turned off, and the menu's
"Sair do Meterly" ends the app with code 0. Without a watcher, with trayer as the XEmbed tray: the same
through clicks. On real hosts from Debian: xfce4-panel's status tray (its menu, a click on its icon, at scale 1
and 2), and xfwm4 with its compositor on and off (the widget's chip over white and black windows, kept out
of the work area). Screenshots go to the folder given as the third argument.

Usage: desktop_test.py METERLY GOLDEN_DIR SCREENSHOT_DIR"""
import base64
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from datetime import datetime, timedelta, timezone
from http.server import BaseHTTPRequestHandler

import dbus

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import tls_loopback  # noqa: E402

METERLY = GOLDEN = SHOTS = None  # set from the command line (or by the desktop benchmark)
NOW = datetime.now(timezone.utc).replace(microsecond=0)
# A plan name that would end a script string, a script element or a line of script if it were pasted raw.
HOSTILE_PLAN = 'Max "quoted" </script>\u2028<b>x</b>'
# Claude's five-hour use as the loopback service answers it; the test moves it to cross 90 %.
claude_session = [38]
# The release manifest and package the loopback server offers (the update phase fills them in).
UPDATE = {}
SCREEN_W, SCREEN_H = 1920, 1080
failures = []


def check(condition, message):
    if condition:
        print(f"ok   {message}", flush=True)
    else:
        print(f"FAIL {message}", flush=True)
        failures.append(message)
    return condition


def wait_for(what, timeout=20.0, step=0.1):
    end = time.monotonic() + timeout
    while True:
        value = what()
        if value or time.monotonic() > end:
            return value
        time.sleep(step)


def iso(t):
    return t.strftime("%Y-%m-%dT%H:%M:%SZ")


# How many times Claude's usage was asked for: each refresh asks once.
claude_requests = [0]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        if self.path == "/api/oauth/usage" and self.headers.get("Authorization") == "Bearer tok-claude":
            claude_requests[0] += 1
            body = {"five_hour": {"utilization": claude_session[0], "resets_at": iso(NOW + timedelta(hours=2, minutes=7))},
                    "seven_day": {"utilization": 41, "resets_at": iso(NOW + timedelta(days=3, hours=4))}}
            status = 200
        elif self.path == "/backend-api/wham/usage" and self.headers.get("Authorization") == "Bearer tok-codex":
            body = {"plan_type": "plus", "rate_limit": {
                "primary_window": {"used_percent": 12, "limit_window_seconds": 18000,
                                   "reset_at": int((NOW + timedelta(hours=1)).timestamp())},
                "secondary_window": {"used_percent": 40, "limit_window_seconds": 604800,
                                     "reset_at": int((NOW + timedelta(days=2)).timestamp())}}}
            status = 200
        elif self.path in UPDATE:
            self.answer(200, UPDATE[self.path], "application/octet-stream")
            return
        else:
            body, status = {}, 401
        self.answer(status, json.dumps(body).encode(), "application/json")

    def answer(self, status, data, content_type):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def make_home(root, theme, motion=True):
    claude_session[0] = 38
    home = os.path.join(root, "home")
    expiry = int((NOW + timedelta(hours=5)).timestamp() * 1000)
    write(os.path.join(home, ".claude", ".credentials.json"),
          json.dumps({"claudeAiOauth": {"accessToken": "tok-claude", "expiresAt": expiry,
                                        "subscriptionType": HOSTILE_PLAN}}))
    write(os.path.join(home, ".claude", "projects", "p", "s.jsonl"),
          json.dumps({"type": "assistant", "timestamp": iso(NOW), "requestId": "r1",
                      "message": {"id": "m1", "model": "claude-sonnet-4-20250514",
                                  "usage": {"input_tokens": 1000, "output_tokens": 2}}}) + "\n")
    write(os.path.join(home, ".codex", "auth.json"), json.dumps({"tokens": {"access_token": "tok-codex"}}))
    write(os.path.join(home, "config", "Meterly", "settings.json"), json.dumps({
        "enabled": ["claude", "codex", "antigravity", "grok", "kimi"], "favorites": ["claude", "codex"],
        "widget": True, "widgetMotion": motion, "rotateSecs": 3, "theme": theme}))
    return home


def start_xvfb(width, height):
    """An X server of the test's own on a free display: (process, ":N")."""
    read, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{width}x{height}x24",
                             "-nolisten", "tcp"], pass_fds=[write_end], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read, 16)
        if not chunk:
            break
        number += chunk
    os.close(read)
    return xvfb, ":" + number.decode().strip()


class Desktop:
    """Xvfb and a private session bus, for one phase of the test."""

    def __init__(self, work, name, watcher, size=(SCREEN_W, SCREEN_H)):
        self.work = work
        self.name = name
        self.width, self.height = size
        self.xvfb, self.display = start_xvfb(*size)
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"], stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.bus_daemon = bus
        self.bus_address = bus.stdout.readline().strip()
        self.env = {"PATH": "/usr/bin:/bin", "DISPLAY": self.display, "DBUS_SESSION_BUS_ADDRESS": self.bus_address,
                    "NO_AT_BRIDGE": "1", "TZ": "UTC", "LANG": "C.UTF-8"}
        self.watcher_log = os.path.join(work, f"{name}-watcher.log")
        self.standins = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "standins.py")] +
                                         ([] if watcher else ["--no-watcher"]) + [self.watcher_log],
                                         env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True,
                                         stderr=open(os.path.join(work, f"{name}-standins.log"), "w"))
        assert self.standins.stdout.readline().strip() == "ready"
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        self.bus = dbus.bus.BusConnection(self.bus_address)
        self.others = []

    def paint(self, light_panel):
        """A plain desktop with a panel's strip along the bottom, so screenshots look like a desktop."""
        image = os.path.join(self.work, "background.png")
        panel = "#f0f0f0" if light_panel else "#202020"
        subprocess.run(["convert", "-size", f"{SCREEN_W}x{SCREEN_H}", "xc:#4a6378", "-fill", panel, "-draw",
                        f"rectangle 0,{SCREEN_H - 40} {SCREEN_W},{SCREEN_H}", image], check=True)
        self.run("display", "-window", "root", image)

    def run(self, *args, **kw):
        if "input" not in kw:
            kw["stdin"] = subprocess.DEVNULL  # nothing the test runs reads the test's own input
        return subprocess.run(list(args), env=self.env, capture_output=True, text=True, timeout=30, **kw)

    def start(self, *args):
        p = subprocess.Popen(list(args), env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        self.others.append(p)
        return p

    def item(self, timeout=20):
        """The app's StatusNotifierItem, once it has registered with the stand-in watcher."""
        registered = wait_for(lambda: os.path.exists(self.watcher_log) and open(self.watcher_log).read(), timeout)
        found = registered and re.search(r"registered (\S+)", registered)
        if not found:
            return None
        return dbus.Interface(self.bus.get_object(found.group(1), "/StatusNotifierItem"), "org.kde.StatusNotifierItem")

    def visible(self, role):
        """A mapped window by its role ("popover", "widget"), or by its class for other programs."""
        if role not in ("popover", "widget"):
            out = self.run("xdotool", "search", "--onlyvisible", "--class", f"^{re.escape(role)}$").stdout.split()
            return out[0] if out else None
        for window in self.run("xdotool", "search", "--onlyvisible", "--class", "^meterly$").stdout.split():
            if f'"{role}"' in self.run("xprop", "-id", window, "WM_WINDOW_ROLE").stdout:
                return window
        return None

    def geometry(self, window):
        info = self.run("xwininfo", "-id", window).stdout
        get = lambda key: int(re.search(rf"{key}:\s+(-?\d+)", info).group(1))  # noqa: E731
        return (get("Absolute upper-left X"), get("Absolute upper-left Y"), get("Width"), get("Height"))

    def screenshot(self, name, crop=None):
        os.makedirs(SHOTS, exist_ok=True)
        path = os.path.join(SHOTS, name)
        xwd = os.path.join(self.work, "shot.xwd")
        # xwd now and then meets a window changing under it (BadMatch): a moment later the screen is whole.
        for attempt in range(5):
            with open(xwd, "wb") as f:
                done = subprocess.run(["xwd", "-root", "-silent", "-display", self.display], stdout=f,
                                      stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, timeout=30)
            if done.returncode == 0:
                break
            time.sleep(0.2)
        else:
            raise RuntimeError(f"xwd could not read the screen of {self.display}")
        geometry = ["-crop", "%dx%d+%d+%d" % crop, "+repage"] if crop else []
        subprocess.run(["convert", f"xwd:{xwd}", *geometry, path], check=True)
        return path

    def close(self):
        for p in self.others:
            p.kill()
        for p in [self.standins, self.bus_daemon, self.xvfb]:
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()


class App:
    def __init__(self, desktop, home, origin, ca, name, exe=None, extra_env=None):
        self.desktop = desktop
        self.page_text = os.path.join(desktop.work, f"{name}-page.txt")
        self.log = open(os.path.join(desktop.work, f"{name}-app.log"), "w")
        env = {**desktop.env, "HOME": home, "XDG_CONFIG_HOME": os.path.join(home, "config"),
               "METERLY_CLAUDE_API": origin, "METERLY_CHATGPT_WEB": origin, "METERLY_CA_FILE": ca,
               "METERLY_PAGE_TEXT_FILE": self.page_text, **(extra_env or {})}
        self.env = env
        self.started = time.monotonic()
        self.process = subprocess.Popen([exe or METERLY], env=env, stdin=subprocess.DEVNULL, stdout=self.log,
                                        stderr=subprocess.STDOUT)

    def text(self):
        try:
            with open(self.page_text, encoding="utf-8") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def second_start(self):
        return subprocess.run([METERLY], env=self.env, capture_output=True, text=True, timeout=30)

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def golden_rgba(name):
    out = subprocess.run(["convert", os.path.join(GOLDEN, name), "-depth", "8", "rgba:-"], capture_output=True,
                         check=True)
    return out.stdout


def argb_to_rgba(data):
    out = bytearray(len(data))
    out[0::4], out[1::4], out[2::4], out[3::4] = data[1::4], data[2::4], data[3::4], data[0::4]
    return bytes(out)


def expected_popover(anchor, size, scale=1):
    """Where the popover goes beside an anchor on the one monitor of these tests (no panels reserve space)."""
    ax, ay, aw, ah = anchor
    w, h = size
    m = 8 * scale
    x = min(max(ax + aw / 2 - w / 2, m), max(SCREEN_W - w - m, 0))
    below = ay < h / 2
    y = min(max(ay + ah + m if below else ay - h - m, m), max(SCREEN_H - h - m, 0))
    return round(x), round(y)


def wait_settled(desktop, window):
    """The popover's geometry once the page has fitted its height (it stops changing)."""
    last = None
    for _ in range(40):
        now = desktop.geometry(window)
        if now == last:
            return now
        last = now
        time.sleep(0.25)
    return last


def page_shows_data(app):
    text = app.text()
    return all(s in text for s in ["Claude", "ChatGPT", "Antigravity", "Grok", "Kimi", "38%", "12%"]) and text


def sni_phase(work, origin, ca):
    print("-- with a StatusNotifierWatcher on the bus", flush=True)
    d = Desktop(work, "sni", watcher=True)
    home = make_home(os.path.join(work, "sni"), "dark")
    d.paint(light_panel=False)
    app = App(d, home, origin, ca, "sni")
    try:
        registered = wait_for(lambda: os.path.exists(d.watcher_log) and open(d.watcher_log).read(), 20)
        check(registered and "StatusNotifierItem" in registered, "the item registers with the watcher")
        print(f"     time from start to the tray icon registered: {time.monotonic() - app.started:.2f} s")
        item_name = re.search(r"registered (\S+)", registered).group(1)
        item = d.bus.get_object(item_name, "/StatusNotifierItem")
        props = dbus.Interface(item, "org.freedesktop.DBus.Properties")
        sni = dbus.Interface(item, "org.kde.StatusNotifierItem")
        check(props.Get("org.kde.StatusNotifierItem", "Id") == "meterly", "its id is meterly")

        # The refresh animates the bars; at rest, with every window under 70 %, the icon is the still one.
        golden = golden_rgba("tray-16-level0.png")

        def pixmap_is_golden():
            pixmaps = props.Get("org.kde.StatusNotifierItem", "IconPixmap")
            return pixmaps and int(pixmaps[0][0]) == 16 and argb_to_rgba(bytes(pixmaps[0][2])) == golden
        check(wait_for(pixmap_is_golden, 20), "IconPixmap is the rendered tray image (16 px, level 0)")
        sides = [(int(p[0]), int(p[1])) for p in props.Get("org.kde.StatusNotifierItem", "IconPixmap")]
        check(sides == [(s, s) for s in (16, 20, 22, 24, 32, 40, 48, 64)],
              f"... drawn at every size a panel's slot may take, none scaled up ({sides})")
        tooltip = wait_for(lambda: "Claude" in str(props.Get("org.kde.StatusNotifierItem", "ToolTip")[2]) and
                           props.Get("org.kde.StatusNotifierItem", "ToolTip"), 20)
        check(tooltip and "38%" in str(tooltip[2]), "the tooltip follows the summary")

        anchor = (1890, 1070, 1, 1)
        # The hidden page has its data (its numbers count up once it shows): the first opening shows the window
        # at its final size, with no jump.
        check(wait_for(lambda: all(s in app.text() for s in ("Claude", "ChatGPT", "Kimi", "reseta em")), 30),
              "the hidden page has the loopback data")
        time.sleep(0.5)
        sni.Activate(anchor[0], anchor[1])
        window = wait_for(lambda: d.visible("popover"), 10)
        check(window, "Activate shows the popover")
        first_sight = window and d.geometry(window)
        check(wait_for(lambda: page_shows_data(app), 30), "the page shows the five services with the loopback data")
        text = app.text()
        check(HOSTILE_PLAN.replace("\u2028", "") in text.replace("\u2028", "").replace("\n", "")
              or HOSTILE_PLAN in text, "a plan name with quotes, </script> and U+2028 arrives whole")
        x, y, w, h = wait_settled(d, window)
        check((x, y) == expected_popover(anchor, (w, h)) and w == 360,
              f"the popover sits beside the anchor: {(x, y, w, h)} vs {expected_popover(anchor, (w, h))}")
        check(first_sight == (x, y, w, h) and h == 640,
              f"... and shows there at its final size from the first frame ({first_sight}, settled {(x, y, w, h)})")
        d.screenshot("sni-dark-popover.png")
        check(d.visible("widget"), "the widget window is shown with favourites set")

        # Escape hides it, and after every re-opening the first Escape is heard again.
        escapes = []
        for _ in range(3):
            d.run("xdotool", "key", "Escape")
            escapes.append(bool(wait_for(lambda: not d.visible("popover"), 5)))
            time.sleep(0.5)
            sni.Activate(anchor[0], anchor[1])
            wait_for(lambda: d.visible("popover"), 10)
            time.sleep(0.8)  # the page takes the focus
        check(escapes == [True] * 3, f"one Escape hides the popover, after every re-opening too ({escapes})")

        time.sleep(0.5)  # past the settle guard
        sni.Activate(anchor[0], anchor[1])
        check(wait_for(lambda: not d.visible("popover"), 5), "a second Activate hides it")

        # A second start of the app brings up the running one's popover and ends; a third, with it open,
        # leaves it open.
        time.sleep(0.3)
        second = app.second_start()
        check(second.returncode == 0, f"a second meterly exits 0 ({second.returncode}: {second.stderr.strip()})")
        check(wait_for(lambda: d.visible("popover"), 10), "... and the first one's popover opens")
        third = app.second_start()
        time.sleep(1.0)
        check(third.returncode == 0 and d.visible("popover"), "a start while the popover is open leaves it open")

        # Another window takes the focus: the popover hides.
        time.sleep(0.5)
        other = d.start("xmessage", "-geometry", "+40+40", "outra janela")
        other_window = wait_for(lambda: d.visible("Xmessage"), 10)
        if other_window:
            d.run("xdotool", "windowfocus", "--sync", other_window)
        check(wait_for(lambda: not d.visible("popover"), 5), "focus moving to another window hides the popover")
        other.kill()

        widget_shots(d, app)
        notification(d, app)

        # The menu at a point, then its second entry.
        check(menu_entry(d, 1800, 700, 1, shot="sni-menu.png"), "ContextMenu opens the menu")
        code = wait_for(lambda: app.process.poll() is not None and (app.process.returncode,), 10)
        check(code == (0,), f"'Sair do Meterly' ends the app with code 0 ({code})")
        check_diagnostic_log(os.path.join(home, ".local", "state", "meterly", "meterly.log"),
                             ["início: Meterly", "bandeja: ícone registrado no painel",
                              "atualização claude: ok", "atualização codex: "])
    finally:
        app.kill()
        d.close()


def check_diagnostic_log(path, expected):
    """The app's record of what happened: the start, the tray, each refresh's outcome per service, and not
    one of the tokens it sent."""
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except OSError as e:
        check(False, f"the diagnostic log exists ({e})")
        return
    missing = [e for e in expected if e not in text]
    check(not missing, f"the diagnostic log records the start, the tray and each refresh ({missing or 'all'} "
                       f"in {len(text.splitlines())} lines)")
    leaked = [t for t in ("tok-claude", "tok-codex", "Bearer", "Authorization") if t in text]
    check(not leaked, f"... and holds no token nor header ({leaked or 'none'})")


def menu_entry(d, x, y, which, shot=None):
    """Opens the item's menu at (x, y) and clicks its entry `which` (0 "Atualizar", 1 "Sair do Meterly"),
    after a screenshot of the menu when `shot` names one."""
    d.item().ContextMenu(x, y)
    menu = wait_for(lambda: find_menu(d), 5)
    if menu:
        mx, my, mw, mh = menu
        if shot:
            d.screenshot(shot, (max(mw, 200), max(mh, 60), mx, my))
        d.run("xdotool", "mousemove", str(mx + mw // 2), str(my + mh * (1 + 2 * which) // 4), "click", "1")
    return menu


def notification(d, app):
    """Claude's session crosses 90 %: one notification, and a click on it opens the popover."""
    log = d.watcher_log + ".notifications"
    claude_session[0] = 92
    time.sleep(2.5)  # past the refresh debounce
    check(menu_entry(d, 1500, 600, 0), "the menu opens for 'Atualizar'")
    sent = wait_for(lambda: os.path.exists(log) and [json.loads(l) for l in open(log)], 20)
    first = sent[0] if sent else {}
    check(len(sent or []) == 1 and first.get("summary") == "Claude" and "92%" in first.get("body", "")
          and "5h" in first.get("body", "") and first.get("image") == [48, 48],
          f"crossing 90 % sends one notification with the app's picture ({sent})")
    time.sleep(2.5)
    menu_entry(d, 1500, 600, 0)
    time.sleep(4)
    check(len([json.loads(l) for l in open(log)]) == 1, "the same answers again send nothing more")
    if first:
        control = dbus.Interface(d.bus.get_object("org.freedesktop.Notifications", "/org/freedesktop/Notifications"),
                                 "com.norvane.meterly.TestControl")
        control.Click(dbus.UInt32(first["id"]))
        check(wait_for(lambda: d.visible("popover"), 10), "a click on the notification opens the popover")
        d.screenshot("sni-notification-popover.png")
        time.sleep(0.5)
        d.run("xdotool", "key", "Escape")


def find_menu(d):
    """The menu's window: a mapped, nameless override-redirect window near where it was asked for."""
    tree = d.run("xwininfo", "-root", "-children").stdout
    for wid in re.findall(r"^\s+(0x[0-9a-f]+) ", tree, re.M):
        info = d.run("xwininfo", "-id", wid).stdout
        if "IsViewable" in info and "Override Redirect State: yes" in info:
            g = d.geometry(wid)
            if g[2] > 40 and g[3] > 20:
                return g
    return None


def settings_of(app):
    with open(os.path.join(app.env["XDG_CONFIG_HOME"], "Meterly", "settings.json")) as f:
        return json.load(f)


def widget_shots(d, app):
    widget = d.visible("widget")
    if not check(widget, "the widget window is there"):
        return
    x, y, w, h = d.geometry(widget)
    check(x + w == SCREEN_W - 8 and y + h == SCREEN_H and h == 40,
          f"the widget sits at the bottom right of the work area: {(x, y, w, h)}")
    d.screenshot("sni-widget-1.png", (w, h, x, y))
    first = open(os.path.join(SHOTS, "sni-widget-1.png"), "rb").read()
    # rotateSecs 3: within a few seconds the other favourite is shown.
    rotated = False
    for i in range(12):
        time.sleep(0.5)
        d.screenshot("sni-widget-2.png", (w, h, x, y))
        if open(os.path.join(SHOTS, "sni-widget-2.png"), "rb").read() != first:
            rotated = True
            break
    check(rotated, "the widget rotates to the other favourite")

    # A click on the widget opens the popover beside it without taking the focus.
    d.run("xdotool", "mousemove", str(x + w // 2), str(y + h // 2), "click", "1")
    window = wait_for(lambda: d.visible("popover"), 10)
    if check(window, "a click on the widget opens the popover"):
        px, py, pw, ph = wait_settled(d, window)
        check((px, py) == expected_popover((x, y, w, h), (pw, ph)), "... beside the widget")
        d.screenshot("sni-dark-desktop.png")
        # The settings view: turn the widget off; the save reaches settings.json and the widget goes.
        d.run("xdotool", "mousemove", str(px + pw - 58), str(py + 25), "click", "1")
        time.sleep(1.5)
        d.screenshot("sni-dark-settings.png", (pw, ph, px, py))
        check(wait_for(lambda: "Widget" in app.text(), 5), "the settings view opens")
        # ChatGPT's star: the save reaches settings.json at once.
        d.run("xdotool", "mousemove", str(px + 272), str(py + 202), "click", "1")
        check(wait_for(lambda: settings_of(app).get("favorites") == ["claude"], 5),
              f"a save from the settings view changes settings.json ({settings_of(app).get('favorites')})")
        d.run("xdotool", "mousemove", str(px + 180), str(py + 400), "click", "--repeat", "12", "--delay", "50", "5")
        time.sleep(1)
        d.screenshot("sni-dark-settings-theme.png", (pw, ph, px, py))
        # The light theme, chosen in the settings view.
        d.run("xdotool", "mousemove", str(px + 178), str(py + 213), "click", "1")
        check(wait_for(lambda: settings_of(app).get("theme") == "light", 5), "the theme is saved")
        time.sleep(1)
        d.screenshot("sni-light-settings.png", (pw, ph, px, py))
        d.run("xdotool", "mousemove", str(px + 180), str(py + 400), "click", "--repeat", "2", "--delay", "50", "4")
        time.sleep(1)
        # The desktop turns light: the widget follows the colour-scheme preference.
        before = open(d.screenshot("widget-dark.png", (w, h, x, y)), "rb").read()
        portal = dbus.Interface(d.bus.get_object("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop"),
                                "com.norvane.meterly.TestControl")
        portal.SetColorScheme(dbus.UInt32(2))
        d.paint(light_panel=True)
        changed = wait_for(lambda: open(d.screenshot("widget-light.png", (w, h, x, y)), "rb").read() != before, 5)
        check(changed, "the widget redraws for a light panel")
        d.screenshot("sni-light-desktop.png")
        # The widget's switch: off, saved, and the widget window goes.
        d.run("xdotool", "mousemove", str(px + 309), str(py + 174), "click", "1")
        check(wait_for(lambda: settings_of(app).get("widget") is False, 5), "turning the widget off is saved")
        check(wait_for(lambda: not d.visible("widget"), 5), "... and the widget window goes")


def brightness(d, box):
    """The mean brightness (0 black, 1 white) of a box (x, y, width, height) of the screen."""
    x, y, w, h = box
    path = d.screenshot(f"{d.name}-probe.png", crop=(w, h, x, y))
    out = subprocess.run(["convert", path, "-colorspace", "gray", "-format", "%[fx:mean]", "info:"],
                         capture_output=True, text=True, check=True).stdout
    return float(out)


def panel_strip(d, height):
    """The top panel's pixels, as rows of RGB triples, from a screenshot of the strip."""
    path = d.screenshot(f"{d.name}-strip.png", crop=(d.width, height, 0, 0))
    text = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout
    return [[tuple(text[(y * d.width + x) * 3:(y * d.width + x) * 3 + 3]) for x in range(d.width)]
            for y in range(height)]


def changed_box(before, after):
    """The box (x, y, width, height) of the coloured pixels among those that differ, or None: the panel is
    grey, the icon is not, and the panel's other plug-ins may move a little to make room for it."""
    points = [(x, y) for y, (a, b) in enumerate(zip(before, after)) for x in range(len(a))
              if a[x] != b[x] and max(b[x]) - min(b[x]) > 60]
    if not points:
        return None
    xs, ys = [p[0] for p in points], [p[1] for p in points]
    return (min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1)


def xfce_phase(work, origin, ca, scale=1):
    """On a real panel nobody here wrote: xfce4-panel with its default layout (a top panel whose status tray is
    both the StatusNotifierWatcher and an XEmbed tray). The item registers with it, its menu is read back over
    com.canonical.dbusmenu, a click on the icon where the panel draws it opens the popover beside it, and the
    menu's entries work. At scale 2 the panel sends its points in logical pixels."""
    name = "xfce" if scale == 1 else f"xfce-scale{scale}"
    print(f"-- on xfce4-panel, GDK_SCALE={scale}", flush=True)
    # At scale 2 a screen of 3840 x 2160, as such a scale is meant for: 1920 x 1080 logical pixels.
    d = Desktop(work, name, watcher=False, size=(SCREEN_W * scale, SCREEN_H * scale))
    app = None
    try:
        d.env["GDK_SCALE"] = str(scale)
        # The theme "Sistema": the page follows the desktop's shade, as the widget does.
        home = make_home(os.path.join(work, name), "system")
        panel_env = {"HOME": os.path.join(work, name, "panel-home"), "XDG_CONFIG_HOME": os.path.join(work, name, "panel-config")}
        os.makedirs(panel_env["HOME"], exist_ok=True)
        panel = subprocess.Popen(["xfce4-panel"], env={**d.env, **panel_env}, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        d.others.append(panel)
        bus = d.bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
        watcher = wait_for(lambda: "org.kde.StatusNotifierWatcher" in bus.ListNames(dbus_interface="org.freedesktop.DBus",
                                                                                      timeout=10), 30)
        if not check(watcher, "xfce4-panel's status tray watches for StatusNotifierItems"):
            return
        time.sleep(1.5)  # the panel draws its plug-ins
        strip_height = 27 * scale
        before = panel_strip(d, strip_height)
        app = App(d, home, origin, ca, name)
        watcher_object = d.bus.get_object("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher")

        def registered():
            items = watcher_object.Get("org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems",
                                       dbus_interface="org.freedesktop.DBus.Properties", timeout=10)
            return [str(i) for i in items if "StatusNotifierItem-" in str(i)]
        items = wait_for(registered, 20)
        check(items, f"the item registers with xfce4-panel ({items})")
        service = items[0].split("/")[0] if items else None
        if service:
            props = dbus.Interface(d.bus.get_object(service, "/StatusNotifierItem"), "org.freedesktop.DBus.Properties")
            menu_path = str(props.Get("org.kde.StatusNotifierItem", "Menu", timeout=10))
            check(menu_path == "/MenuBar", f"the item names its menu ({menu_path})")
            menu = dbus.Interface(d.bus.get_object(service, menu_path), "com.canonical.dbusmenu")
            _, layout = menu.GetLayout(0, -1, [], timeout=10)
            entries = [(int(child[0]), str(child[1].get("label", ""))) for child in layout[2]]
            check([label for _, label in entries] == ["Atualizar", "Sair do Meterly"],
                  f"... which reads back over com.canonical.dbusmenu ({entries})")

        # Where the panel drew the icon: what changed in its strip once the item was there.
        icon = wait_for(lambda: changed_box(before, panel_strip(d, strip_height)), 15, step=0.5)
        check(icon and icon[2] <= 64, f"the panel draws the icon ({icon})")
        d.screenshot(f"{name}-panel.png", crop=(420 * scale, 60 * scale, d.width - 420 * scale, 0))
        if icon:
            cx, cy = icon[0] + icon[2] // 2, icon[1] + icon[3] // 2
            d.run("xdotool", "mousemove", str(cx), str(cy), "click", "3")
            time.sleep(1.0)
            d.screenshot(f"{name}-menu.png", crop=(420 * scale, 160 * scale, d.width - 420 * scale, 0))
            d.run("xdotool", "key", "Escape")
            time.sleep(0.5)
            d.run("xdotool", "mousemove", str(cx), str(cy), "click", "1")
            shown = wait_for(lambda: d.visible("popover"), 15)
            if check(shown, "a left click on the icon in the panel opens the popover"):
                x, y, w, h = d.geometry(shown)
                # The panel reports the click's point (in logical pixels: the app makes them physical): the rule
                # puts the popover 8 logical pixels below it (a top panel), centred under it unless the screen's
                # edge is nearer. No window manager runs here to take the panel's strut out of the work area,
                # so the work area is the whole screen.
                px, py = cx // scale * scale, cy // scale * scale
                m = 8 * scale
                expected = (round(min(max(px + scale / 2 - w / 2, m), d.width - w - m)), py + scale + m)
                check(abs(x - expected[0]) <= scale and abs(y - expected[1]) <= scale and w == 360 * scale,
                      f"... beside the icon, where the placement rule puts it ({(x, y, w, h)}, click at {(cx, cy)}, "
                      f"expected {expected})")
                time.sleep(1.5)  # the page draws
                d.screenshot(f"{name}-popover.png", crop=(700 * scale, 620 * scale, d.width - 700 * scale, 0))
                if scale == 1:
                    # The settings portal prefers dark (the stand-in's start): page and widget are dark; it turns
                    # light: both turn light.
                    header = (x + 40, y + 60, 200, 30)
                    widget = d.visible("widget")
                    def shot():
                        wx, wy, ww, wh = d.geometry(widget)
                        return open(d.screenshot(f"{name}-widget.png", (ww, wh, wx, wy)), "rb").read()
                    dark_page, dark_widget = brightness(d, header), widget and shot()
                    portal = dbus.Interface(d.bus.get_object("org.freedesktop.portal.Desktop",
                                                             "/org/freedesktop/portal/desktop"),
                                            "com.norvane.meterly.TestControl")
                    portal.SetColorScheme(dbus.UInt32(2), timeout=10)
                    light_page = wait_for(lambda: (b := brightness(d, header)) > 0.6 and b, 10)
                    light_widget = widget and wait_for(lambda: shot() != dark_widget, 10)
                    check(dark_page < 0.3 and light_page, f"the page's theme \"Sistema\" follows the settings portal "
                                                          f"(dark {dark_page:.2f}, light {light_page})")
                    check(widget and light_widget, "... as the widget does: it redraws for the light shade")
                    d.screenshot(f"{name}-popover-light.png", crop=(700, 620, d.width - 700, 0))
                else:
                    # At scale 2 the chip is drawn at twice the pixels, at the work area's bottom right.
                    widget = d.visible("widget")
                    if check(widget, "the widget shows at scale 2"):
                        wx, wy, ww, wh = d.geometry(widget)
                        check(wx + ww == d.width - 8 * scale and wy + wh == d.height and wh == 40 * scale,
                              f"... at the bottom right, {40 * scale} pixels tall ({(wx, wy, ww, wh)})")
                        d.screenshot(f"{name}-widget.png", (ww, wh, wx, wy))
        if service:
            before_refreshes = claude_requests[0]
            time.sleep(2.5)  # past the refresh debounce
            refresh_id = next(i for i, label in entries if label == "Atualizar")
            quit_id = next(i for i, label in entries if label == "Sair do Meterly")
            menu.Event(refresh_id, "clicked", dbus.String("", variant_level=1), dbus.UInt32(0), timeout=10)
            check(wait_for(lambda: claude_requests[0] > before_refreshes, 15),
                  "the menu's \"Atualizar\" refreshes")
            try:
                menu.Event(quit_id, "clicked", dbus.String("", variant_level=1), dbus.UInt32(0), timeout=10)
            except dbus.exceptions.DBusException:
                pass  # the app may end before it answers
            code = wait_for(lambda: app.process.poll() is not None and (app.process.returncode,), 10)
            check(code == (0,), f"the menu's \"Sair do Meterly\" ends the app with code 0 ({code})")
    finally:
        if app:
            app.kill()
        d.close()


def window_manager_phase(work, origin, ca):
    """The widget under a real window manager, xfwm4, with its compositor on and then off: an opaque chip that
    reads the same over a white and a black window, a dock whose strut keeps a maximised window out of it, and
    a window moved or resized only when its place or size changes."""
    print("-- the widget under xfwm4, compositor on and off", flush=True)
    d = Desktop(work, "xfwm", watcher=True)
    app = None
    try:
        wm_env = {**d.env, "HOME": os.path.join(work, "xfwm", "wm-home"),
                  "XDG_CONFIG_HOME": os.path.join(work, "xfwm", "wm-config")}
        os.makedirs(wm_env["HOME"], exist_ok=True)

        def start_wm(compositor):
            wm = subprocess.Popen(["xfwm4", "--replace", f"--compositor={compositor}", "--sm-client-disable"],
                                  env=wm_env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
            d.others.append(wm)
            return wm
        start_wm("on")
        check(wait_for(lambda: "window id" in d.run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK").stdout, 20),
              "xfwm4 manages the screen")
        d.paint(light_panel=False)
        home = make_home(os.path.join(work, "xfwm"), "dark", motion=False)
        # The web view is given back two seconds after the popover hides (a minute in the app).
        app = App(d, home, origin, ca, "xfwm", extra_env={"METERLY_TEST_RELEASE_AFTER_SECONDS": "2"})
        widget = wait_for(lambda: d.visible("widget"), 30)
        if not check(widget, "the widget shows under xfwm4"):
            return
        time.sleep(1)
        x, y, w, h = d.geometry(widget)
        check(x + w == SCREEN_W - 8 and y + h == SCREEN_H, f"the chip sits at the work area's bottom right ({(x, y, w, h)})")

        def work_area():
            out = d.run("xprop", "-root", "_NET_WORKAREA").stdout
            numbers = [int(n) for n in re.findall(r"\d+", out.split("=")[-1])]
            return tuple(numbers[:4]) if len(numbers) >= 4 else None
        area = wait_for(lambda: (a := work_area()) and a[1] + a[3] <= y and a, 10)
        check(area, f"its strut takes it out of the work area, as a panel's does ({work_area()}, chip at y {y})")

        # Windows of the user's: one maximised stays out of the chip; one moved over it stays under it.
        def solid(colour):
            title = f"{colour}-window"
            d.start("display", "-title", title, "-geometry", "+300+300", "-size", "640x400", f"xc:{colour}")
            window = wait_for(lambda: d.run("xdotool", "search", "--onlyvisible", "--name", f"^{title}$").stdout.split(),
                              15)
            return window[0] if window else None
        white = solid("white")
        if check(white, "a white window opens"):
            d.run("wmctrl", "-i", "-r", white, "-b", "add,maximized_vert,maximized_horz")
            maximised = wait_for(lambda: (g := d.geometry(white))[2] > 1200 and g, 10)
            check(maximised and maximised[1] + maximised[3] <= y,
                  f"a maximised window ends above the chip ({maximised}, chip at y {y})")
            # The compositor draws the larger window a moment later: the window's light background comes
            # down to just above the chip's row, and the desktop's dark strip stays beside the chip.
            drawn = wait_for(lambda: brightness(d, (20, y - 40, 20, 20)) > 0.5 and
                             brightness(d, (20, y + 10, 20, 20)) < 0.3, 10, step=0.3)
            check(drawn, "... and is drawn there, down to just above the chip")
            d.screenshot("xfwm-maximised.png")
        black = solid("black")

        def chip_over(colour, window, shot):
            # The window is moved to cover the chip's place: the chip, a dock, stays above it.
            d.run("wmctrl", "-i", "-r", window, "-b", "remove,maximized_vert,maximized_horz")
            d.run("xdotool", "windowactivate", "--sync", window)
            d.run("xdotool", "windowmove", "--sync", window, str(SCREEN_W - 500), str(SCREEN_H - 300))
            time.sleep(0.8)
            path = d.screenshot(shot, (w, h, x, y))
            around = brightness(d, (x - 30, y - 30, 20, 20))
            mean = float(subprocess.run(["convert", path, "-colorspace", "gray", "-format", "%[fx:mean]", "info:"],
                                        capture_output=True, text=True, check=True).stdout)
            spread = float(subprocess.run(["convert", path, "-colorspace", "gray", "-format",
                                           "%[fx:maxima-minima]", "info:"], capture_output=True, text=True,
                                          check=True).stdout)
            inside = subprocess.run(["convert", path, "-crop", "1x1+3+%d" % (h // 2), "-depth", "8", "txt:-"],
                                    capture_output=True, text=True, check=True).stdout
            return around, mean, spread, inside
        for compositor in ("on", "off"):
            if compositor == "off":
                start_wm("off")
                time.sleep(2)
            seen = {}
            for colour, window in (("white", white), ("black", black)):
                if window:
                    seen[colour] = chip_over(colour, window, f"xfwm-{compositor}-widget-over-{colour}.png")
                    d.screenshot(f"xfwm-{compositor}-over-{colour}.png", (700, 400, SCREEN_W - 700, SCREEN_H - 400))
            if "white" in seen and "black" in seen:
                (aw, mw, sw, iw), (ab, mb, sb, ib) = seen["white"], seen["black"]
                check(aw > 0.9 and ab < 0.1, f"compositor {compositor}: the windows lie around the chip "
                                             f"({aw:.2f}, {ab:.2f})")
                check(abs(mw - mb) < 0.02 and mw < 0.4, f"compositor {compositor}: the chip is opaque and dark over "
                                                         f"a white and a black window ({mw:.3f}, {mb:.3f})")
                check(sw > 0.5 and sb > 0.5, f"compositor {compositor}: its text stands out ({sw:.2f}, {sb:.2f})")
                check("#202020" in iw and "#202020" in ib, f"compositor {compositor}: its background is the dark "
                                                            f"shade ({iw.split()[-2:]}, {ib.split()[-2:]})")

        # Rotating between two favourites of the same width moves and resizes nothing.
        events = subprocess.Popen(["xev", "-id", widget, "-event", "structure"], env=d.env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        d.others.append(events)
        first = open(d.screenshot("xfwm-rotate-1.png", (w, h, x, y)), "rb").read()
        rotated = wait_for(lambda: open(d.screenshot("xfwm-rotate-2.png", (w, h, x, y)), "rb").read() != first, 10,
                           step=0.3)
        second = open(os.path.join(SHOTS, "xfwm-rotate-2.png"), "rb").read()
        back = wait_for(lambda: open(d.screenshot("xfwm-rotate-3.png", (w, h, x, y)), "rb").read() != second, 10,
                        step=0.3)
        events.terminate()
        configures = events.communicate(timeout=10)[0].count("ConfigureNotify")
        check(rotated and back, "the chip rotates between the favourites")
        check(configures == 0, f"... without being moved or resized ({configures} configure events)")
        popover_release(d, app)
    finally:
        if app:
            app.kill()
        d.close()


def descendants(pid):
    """Every process below `pid` (the web view's processes, the network process, tools)."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    parents[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
            except OSError:
                pass
    found, frontier = [], [pid]
    while frontier:
        parent = frontier.pop()
        children = [p for p, pp in parents.items() if pp == parent]
        found += children
        frontier += children
    return found


def name_of(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def web_processes_below(pid):
    """The popover's processes below the app: its own, and its web view's (web and network)."""
    return sorted(n for n in map(name_of, descendants(pid)) if n.startswith("WebKit") or n == "meterly-popover")


def heavy_libraries(pid):
    """The web view's and the GL driver's libraries mapped by a process: the tray's should have none."""
    with open(f"/proc/{pid}/maps") as f:
        names = {line.split()[-1] for line in f if "/" in line}
    return sorted(os.path.basename(n) for n in names
                  if re.search(r"libwebkit2gtk|libjavascriptcoregtk|libLLVM|libGLX?_|_dri\.so|libEGL", n))


def popover_release(d, app):
    """A popover hidden for a while gives its process back, web and network processes with it; the next
    opening starts it again and shows the page, with its data, at the same place and size. The tray's own
    process never loads the web view or a GL driver."""
    sni = d.item()
    sni.Activate(1890, 1070)
    window = wait_for(lambda: d.visible("popover"), 10)
    if not check(window, "the popover opens under xfwm4"):
        return
    first = wait_settled(d, window)
    running = web_processes_below(app.process.pid)
    check(running == ["WebKitNetworkProcess"[:15], "WebKitWebProcess"[:15], "meterly-popover"],
          f"it runs in a process of its own, with its web view's ({running})")
    check(not heavy_libraries(app.process.pid),
          f"the tray's process maps no web view or GL library ({heavy_libraries(app.process.pid)})")
    d.run("xdotool", "key", "Escape")
    check(wait_for(lambda: not d.visible("popover"), 5), "Escape hides it")
    gone = wait_for(lambda: not web_processes_below(app.process.pid), 30)
    check(gone, f"hidden for a while, it gives its process back, the web and network processes with it "
                f"({web_processes_below(app.process.pid)})")
    os.remove(app.page_text)
    sni.Activate(1890, 1070)
    window = wait_for(lambda: d.visible("popover"), 10)
    if check(window, "the next opening shows the popover again"):
        check(wait_settled(d, window) == first, f"... at the same place and size ({d.geometry(window)}, before {first})")
        check(wait_for(lambda: page_shows_data(app), 30), "... with its page and data")
        d.screenshot("xfwm-popover-after-release.png", (first[2], first[3], first[0], first[1]))
        d.run("xdotool", "key", "Escape")
        check(wait_for(lambda: not d.visible("popover"), 5), "Escape hides it again")
    # A popover process that dies (here killed) leaves the tray as it was: the next click starts another.
    popover = [p for p in descendants(app.process.pid) if name_of(p) == "meterly-popover"]
    if check(popover, "the popover's process runs again after the reopening"):
        os.kill(popover[0], signal.SIGKILL)
        check(wait_for(lambda: "meterly-popover" not in web_processes_below(app.process.pid), 10),
              "a killed popover process is gone")
        os.remove(app.page_text)
        time.sleep(0.5)  # past the guard against a reopening right after a hide
        sni.Activate(1890, 1070)
        window = wait_for(lambda: d.visible("popover"), 10)
        check(window and wait_for(lambda: page_shows_data(app), 30),
              "after its process died, the next click shows the popover with its data")
        check(app.process.poll() is None, "... and the tray lives on")
        d.run("xdotool", "key", "Escape")


def xembed_phase(work, origin, ca):
    print("-- with trayer as the XEmbed tray and no watcher", flush=True)
    d = Desktop(work, "xembed", watcher=False)
    home = make_home(os.path.join(work, "xembed"), "light")
    d.start("trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32",
            "--transparent", "false", "--SetDockType", "false", "--SetPartialStrut", "false")
    d.paint(light_panel=True)
    time.sleep(1)
    app = App(d, home, origin, ca, "xembed")
    try:
        # The icon settles once the tray has sized itself around it.
        last = [None]

        def settled_icon():
            now = embedded_icon(d)
            steady = now is not None and now == last[0]
            last[0] = now
            return steady and now
        icon = wait_for(settled_icon, 20, step=0.5)
        if not check(icon, "the icon docks in the XEmbed tray"):
            return
        ix, iy, iw, ih = icon
        window = None
        for _ in range(2):  # a click the icon did not get yet (still being embedded) is tried once more
            d.run("xdotool", "mousemove", str(ix + iw // 2), str(iy + ih // 2), "click", "1")
            window = wait_for(lambda: d.visible("popover"), 8)
            if window:
                break
        check(window, "a left click on the icon shows the popover")
        if window:
            check(wait_for(lambda: page_shows_data(app), 30), "the page shows the loopback data")
            x, y, w, h = wait_settled(d, window)
            check((x, y) == expected_popover(icon, (w, h)), f"... below the icon: {(x, y, w, h)} for {icon}")
            d.screenshot("xembed-light-desktop.png")
            d.screenshot("xembed-light-popover.png", (w, h, x, y))
            # No compositing manager runs here: the page draws its corners square and opaque, not black.
            corner = brightness(d, (x, y, 3, 3))
            check(corner > 0.5, f"without a compositor the popover's corners are the page's, not black ({corner:.2f})")
            # The click that takes the focus away reaches the icon too: it must not open the popover again.
            time.sleep(0.5)
            d.run("xdotool", "click", "1")
            time.sleep(1)
            check(not d.visible("popover"), "a click on the icon while it is open closes it")
        d.run("xdotool", "mousemove", str(ix + iw // 2), str(iy + ih // 2), "click", "3")
        menu = wait_for(lambda: find_menu(d), 5)
        check(menu, "a right click opens the menu")
        if menu:
            mx, my, mw, mh = menu
            d.run("xdotool", "mousemove", str(mx + mw // 2), str(my + mh * 3 // 4), "click", "1")
        code = wait_for(lambda: app.process.poll() is not None and (app.process.returncode,), 10)
        check(code == (0,), f"'Sair do Meterly' ends the app with code 0 ({code})")
    finally:
        app.kill()
        d.close()


def update_phase(work, origin, ca):
    print("-- a copy in the user's own folder updates itself from the popover", flush=True)
    keys = os.path.join(work, "keys")
    os.makedirs(keys)
    subprocess.run(["minisign", "-G", "-W", "-p", f"{keys}/k.pub", "-s", f"{keys}/k.sec"], check=True,
                   capture_output=True)
    folder = os.path.join(work, "update", "apps", "meterly")
    os.makedirs(folder)
    installed = os.path.join(folder, "meterly")
    # The installed copy: this build with a mark after its end (an ELF file ignores it), which its test seam
    # has update as if it were version 0.0.1. The "new build" is this build itself, released as what it is.
    with open(METERLY, "rb") as f:
        package = f.read()
    with open(installed, "wb") as f:
        f.write(package + b"\n# the installed build\n")
    os.chmod(installed, 0o755)
    version = json.load(open(os.path.join(HERE, "..", "..", "package.json")))["version"]
    name = f"meterly-{version}-linux-x86_64"

    def sign(path, comment):
        subprocess.run(["minisign", "-S", "-s", f"{keys}/k.sec", "-m", path, "-t", comment], check=True,
                       capture_output=True)
        with open(path + ".minisig", "rb") as f:
            return f.read()
    with open(f"{keys}/{name}", "wb") as f:
        f.write(package)
    signature = base64.b64encode(sign(f"{keys}/{name}", f"meterly {version} linux-x86_64 {name}")).decode()
    with open(f"{keys}/k.pub", "rb") as f:
        public_key = base64.b64encode(f.read()).decode()
    manifest = json.dumps({
        "version": version, "notes": "Notas de teste", "pub_date": iso(NOW),
        "platforms": {"linux-x86_64": {"url": origin + "/p/" + name, "signature": signature}}}).encode()
    with open(f"{keys}/latest.json", "wb") as f:
        f.write(manifest)
    UPDATE["/meterly/latest.json"] = manifest
    UPDATE["/meterly/latest.json.minisig"] = sign(f"{keys}/latest.json", f"meterly manifest {version}")
    UPDATE["/p/" + name] = package

    d = Desktop(work, "update", watcher=True)
    home = make_home(os.path.join(work, "update"), "dark")
    d.paint(light_panel=False)
    app = App(d, home, origin, ca, "update", exe=installed,
              extra_env={"METERLY_UPDATE_URL": origin + "/meterly/latest.json",
                         "METERLY_UPDATE_PUBLIC_KEY": public_key, "METERLY_TEST_INSTALLED_VERSION": "0.0.1",
                         "XDG_CACHE_HOME": os.path.join(home, "cache")})
    try:
        check(wait_for(lambda: f"Atualizar para {version}" in app.text(), 30),
              "the update found right after start reaches the popover's footer")
        sni = d.item()
        sni.Activate(1890, 1070)
        window = wait_for(lambda: d.visible("popover"), 10)
        if not check(window, "the popover opens"):
            return
        check(wait_for(lambda: page_shows_data(app), 30), "the page shows its data")
        px, py, pw, ph = wait_settled(d, window)
        time.sleep(1)
        d.screenshot("update-footer.png")
        pid = app.process.pid
        os.remove(app.page_text)
        d.run("xdotool", "mousemove", str(px + pw - 70), str(py + ph - 18), "click", "1")
        check(wait_for(lambda: open(installed, "rb").read() == package, 30),
              "a click on the footer's button replaces the program with the verified package")
        check(os.stat(installed).st_mode & 0o777 == 0o755, "... with the old program's mode")
        check(wait_for(lambda: os.readlink(f"/proc/{pid}/exe") == installed, 20),
              "the app restarts into the new program")
        check(wait_for(lambda: os.listdir(folder) == ["meterly"], 20),
              "... which, once started, lets the old program it kept go; no temp file is left")
        # The meters may still be counting up when the page text is taken: the services and the plan show
        # that the data came back.
        check(wait_for(lambda: all(t in app.text() for t in ["Claude", "ChatGPT", "Plus", f"Atualizar para {version}"]), 30),
              "... which comes back with its page, its data, and finds the update again")

        def below():
            found = []
            for p in descendants(pid):
                try:
                    with open(f"/proc/{p}/stat") as f:
                        found.append((name_of(p), f.read().rsplit(")", 1)[1].split()[0]))
                except OSError:
                    pass
            return sorted(found)
        check([n for n, _ in below()].count("meterly-popover") == 1 and all(state != "Z" for _, state in below()),
              f"... with one popover process of its own, and none of the old program's left unreaped ({below()})")
        with open(f"/proc/{pid}/environ", "rb") as f:
            started_with = f.read().split(b"\0")
        check(not [v for v in started_with if v.startswith(b"GDK_GL=")],
              "... started with the environment as the user gave it (no GDK_GL of the old program's)")
        cache = os.path.join(home, "cache", "meterly", "updates")
        check(not os.path.exists(cache) or not os.listdir(cache), "nothing is left in the cache")
    finally:
        app.kill()
        d.close()


def embedded_icon(d):
    """The tray icon's window inside trayer: the 'meterly' window whose parent is not the root."""
    tree = d.run("xwininfo", "-root", "-tree").stdout
    for m in re.finditer(r"(0x[0-9a-f]+) \"[^\"]*\": \(\"meterly\" \"[^\"]*\"\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s+\+(-?\d+)\+(-?\d+)",
                         tree):
        w, h, ax, ay = int(m.group(2)), int(m.group(3)), int(m.group(6)), int(m.group(7))
        if 8 <= w <= 64 and ay < 40 and ax > 1000:
            return (ax, ay, w, h)
    return None


def no_display():
    out = subprocess.run([METERLY], env={"PATH": "/usr/bin:/bin", "HOME": tempfile.mkdtemp()},
                         capture_output=True, text=True, timeout=30)
    check(out.returncode == 2 and "meterly status" in out.stderr and out.stderr.count("\n") == 1,
          f"without a display: one line and code 2 ({out.returncode}: {out.stderr!r})")


def main():
    global METERLY, GOLDEN, SHOTS
    METERLY, GOLDEN, SHOTS = (os.path.abspath(a) for a in sys.argv[1:4])
    work = tempfile.mkdtemp(prefix="meterly-desktop-")
    shutil.rmtree(SHOTS, ignore_errors=True)
    _, origin = tls_loopback.serve(Handler, work)
    ca = os.path.join(work, "ca.pem")
    no_display()
    phases = {"sni": sni_phase, "xfce": xfce_phase, "xfce2": lambda *a: xfce_phase(*a, scale=2),
              "xfwm": window_manager_phase, "xembed": xembed_phase, "update": update_phase}
    for name, phase in phases.items():
        if os.environ.get("ONLY") in (None, name):
            phase(work, origin, ca)
    print(f"screenshots: {SHOTS}")
    if failures:
        print(f"{len(failures)} failed; logs in {work}")
        sys.exit(1)
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
