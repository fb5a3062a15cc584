#!/usr/bin/python3
"""The popover's page in WebView2, under Wine, against a stand-in for the runtime's engine DLL (built by the
tests: it records every call the host makes and lets this test act as the page). A copy of the build's Wine
prefix gets the runtime's registry values, so its real registry is what the host searches:

- discovery: per machine, per user, too old, without its engine DLL, absent (read by desktop_probe.exe);
- the app on Wine's desktop: the creation sequence on the popover window, the settings that turn the
  browser's own parts off, the page's files answered from memory with their content type and the content
  security policy, navigations away refused (look-alike host names too), links and new windows the user opens
  handed to the shell (the prefix's https handler is desktop_probe.exe, which writes down what it was given),
  commands answered with a value and with an error, the focus event reaching the page, window_hide hiding
  the popover, and messages from any other origin left unanswered;
- a runtime that fails to start: the popover says so and the app runs on;
- a runtime still starting (its first two starts fail): tried again until it starts; a renderer that ends:
  the page loaded again; the browser process that ends: the view made again from a new environment, and
  after the third end in a few minutes the note; and, in the same run, a system that refuses to draw the
  widget as a layered child of the taskbar: the widget as a window of its own, owned by the taskbar, over it.

Usage: windows_webview_test.py METERLY_EXE DESKTOP_PROBE_EXE STANDIN_DLL WINE_RUN PAGE_DIR SCREENSHOT_DIR"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import desktop_test as dt  # noqa: E402
from wine_desktop import WineDesktop, appdata_settings, exit_code, read_json, windows_path  # noqa: E402

METERLY, PROBE, STANDIN, WINE_RUN, PAGE, SHOTS = (os.path.abspath(a) for a in sys.argv[1:7])
ORIGIN = "https://app.meterly.localhost/"
CSP = "Content-Security-Policy: default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:"
CLIENT_STATE = r"SOFTWARE\Microsoft\EdgeUpdate\ClientState\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
MACHINE_KEY, USER_KEY = "HKLM\\" + CLIENT_STATE, "HKCU\\" + CLIENT_STATE


def copy_prefix(base, to):
    """The build's prefix in a few seconds instead of a new one in minutes: the large files (libraries, fonts),
    which Wine only reads, are linked; the registry and every small file it may rewrite in place are copied."""
    for folder, dirs, files in os.walk(base):
        target = os.path.join(to, os.path.relpath(folder, base))
        os.makedirs(target, exist_ok=True)
        for name in dirs + files:
            source, copy = os.path.join(folder, name), os.path.join(target, name)
            if os.path.islink(source):
                os.symlink(os.readlink(source), copy)
                if name in dirs:
                    dirs.remove(name)
            elif name in files:
                if os.path.getsize(source) > 256 * 1024 and not name.endswith(".reg"):
                    os.link(source, copy)
                else:
                    shutil.copy2(source, copy)


def install_runtime(root, version, engine=True):
    folder = os.path.join(root, version)
    os.makedirs(os.path.join(folder, "EBWebView", "x64"))
    if engine:
        shutil.copy(STANDIN, os.path.join(folder, "EBWebView", "x64", "EmbeddedBrowserWebView.dll"))
    return folder


def engine_of(folder):
    return windows_path(os.path.join(folder, "EBWebView", "x64", "EmbeddedBrowserWebView.dll"))


class StandIn:
    """The stand-in runtime's record and the page's side of it."""

    def __init__(self, folder):
        self.folder = folder
        self.count = 0
        os.makedirs(os.path.join(folder, "actions"))

    def calls(self):
        try:
            with open(os.path.join(self.folder, "calls.jsonl"), encoding="utf-8") as f:
                lines = f.read().split("\n")
        except OSError:
            return []
        return [json.loads(line) for line in lines[:-1] if line]

    def act(self, **action):
        self.count += 1
        path = os.path.join(self.folder, "actions", f"{self.count:05d}")
        with open(path + ".part", "w") as f:
            json.dump(action, f)
        os.rename(path + ".part", path + ".json")

    def wait(self, what, timeout=15):
        """The first recorded call `what` accepts."""
        return dt.wait_for(lambda: next((c for c in self.calls() if what(c)), None), timeout)

    def outcome(self, call, uri, **action):
        """Acts, then waits for the outcome of that action: the next record of `call` for `uri`."""
        seen = len(self.calls())
        self.act(uri=uri, **action)
        return dt.wait_for(lambda: next((c for c in self.calls()[seen:] if c["call"] == call and c["uri"] == uri),
                                        None), 15)

    def replies(self):
        return [c["value"] for c in self.calls() if c["call"] == "WebView.PostWebMessageAsJson"]

    def reply_to(self, message_id, timeout=15):
        return dt.wait_for(lambda: next((r for r in self.replies() if isinstance(r, dict) and r.get("id") == message_id),
                                        None), timeout)


def discovery(d, work, runtimes):
    machine = install_runtime(os.path.join(runtimes, "machine"), "120.0.2210.91")
    user = install_runtime(os.path.join(runtimes, "user"), "121.0.2277.83")
    old = install_runtime(os.path.join(runtimes, "old"), "85.0.564.40")
    hollow = install_runtime(os.path.join(runtimes, "hollow"), "122.0.2365.52", engine=False)
    # (case, per-machine folder, per-user folder, found engine or None, per user, words of the reason)
    cases = [
        ("absent", None, None, None, False, "não está instalado"),
        ("per machine", machine, None, engine_of(machine), False, ""),
        ("per user", None, user, engine_of(user), True, ""),
        ("both: per machine first", machine, user, engine_of(machine), False, ""),
        ("folder value with a trailing separator", windows_path(machine) + "\\", None, engine_of(machine), False, ""),
        ("too old", old, None, None, False, "85.0.564.40"),
        ("too old per machine, usable per user", old, user, engine_of(user), True, ""),
        ("no engine DLL in the folder", hollow, None, None, False, "EmbeddedBrowserWebView.dll"),
    ]
    for name, per_machine, per_user, engine, per_user_found, reason in cases:
        for key, folder, extra in ((MACHINE_KEY, per_machine, ["/reg:32"]), (USER_KEY, per_user, [])):
            if folder is None:
                d.wine(["reg", "delete", key, "/f", *extra])
            else:
                value = folder if folder.startswith("Z:") else windows_path(folder)
                d.wine(["reg", "add", key, "/v", "EBWebView", "/t", "REG_SZ", "/d", value, "/f", *extra])
        found = d.probe("webview-runtime")
        if engine:
            dt.check(found["found"] and found["engine"].lower() == engine.lower() and
                     found["perUser"] == per_user_found, f"runtime discovery, {name}: {found['engine']}")
        else:
            dt.check(not found["found"] and reason in found["reason"],
                     f"runtime discovery, {name}: none ({found['reason']})")
    dt.check(found["userDataFolder"].lower().endswith("\\appdata\\local\\meterly\\webview2"),
             f"the profile lives under the user's local application data ({found['userDataFolder']})")
    return user


def is_subsequence(wanted, names):
    it = iter(names)
    return all(any(n == w for n in it) for w in wanted)


def creation(s, d, state):
    s.wait(lambda c: c["call"] == "response" and c["uri"] == ORIGIN + "index.html", 60)
    calls = s.calls()
    names = [c["call"] for c in calls]
    start = next((c for c in calls if c["call"] == "CreateWebViewEnvironmentWithOptionsInternal"), None)
    dt.check(start and start["checkRunningInstance"] and start["runtimeType"] == 0 and not start["options"] and
             start["userDataFolder"].lower().endswith("\\appdata\\local\\meterly\\webview2"),
             f"the installed runtime is started with a profile folder of the app's own ({start})")
    order = ["CreateWebViewEnvironmentWithOptionsInternal", "Environment.CreateCoreWebView2Controller",
             "Controller2.put_DefaultBackgroundColor", "Controller.put_Bounds", "Controller.put_IsVisible",
             "Controller.get_CoreWebView2", "WebView.get_Settings", "WebView.add_WebResourceRequested",
             "WebView.AddWebResourceRequestedFilter", "WebView.Navigate", "navigation", "response"]
    dt.check(is_subsequence(order, names), f"the creation sequence, in order ({names[:30]})")
    parent = next((c for c in calls if c["call"] == "Environment.CreateCoreWebView2Controller"), {})
    dt.check(parent.get("parentClass") == "MeterlyPopover", f"... on the popover window ({parent})")
    colour = next((c["value"] for c in calls if c["call"] == "Controller2.put_DefaultBackgroundColor"), None)
    dt.check(colour == [0, 0, 0, 0], f"... with a clear background ({colour})")
    bounds = next((c["value"] for c in calls if c["call"] == "Controller.put_Bounds"), None)
    dt.check(bounds == [0, 0, 360, 520], f"... filling the popover ({bounds})")
    for setting in ("put_AreDevToolsEnabled", "put_AreDefaultContextMenusEnabled", "put_IsStatusBarEnabled",
                    "put_IsZoomControlEnabled", "put_AreDefaultScriptDialogsEnabled",
                    "put_AreBrowserAcceleratorKeysEnabled"):
        values = [c["value"] for c in calls if c["call"] == "Settings." + setting]
        dt.check(values == [False], f"... {setting} off ({values})")
    handlers = {c["call"] for c in calls if c["call"].startswith("WebView.add_")}
    dt.check(handlers == {"WebView.add_NavigationStarting", "WebView.add_NewWindowRequested",
                          "WebView.add_WebResourceRequested", "WebView.add_WebMessageReceived",
                          "WebView.add_ProcessFailed"},
             f"... listening to navigations, new windows, resource requests, messages and its processes' ends "
             f"({sorted(handlers)})")
    filters = [(c["value"], c["context"]) for c in calls if c["call"] == "WebView.AddWebResourceRequestedFilter"]
    dt.check(filters == [(ORIGIN + "*", 0)], f"... answering every request under its own origin ({filters})")
    navigate = [c["value"] for c in calls if c["call"] == "WebView.Navigate"]
    dt.check(navigate == [ORIGIN + "index.html"], f"... and opening the page ({navigate})")
    unexpected = [c for c in calls if c["call"] == "unexpected"]
    dt.check(not unexpected, f"no slot the host has no business calling is called ({unexpected})")
    page = dt.wait_for(lambda: (st := state()) and st.get("page") == "ready" and st, 10)
    dt.check(page, f"the host reports the page as ready ({state()})")


def resources(s):
    def page_file(name):
        with open(os.path.join(PAGE, name), encoding="utf-8") as f:
            return f.read()
    # (address, method, status, content type, file)
    cases = [
        (ORIGIN + "index.html", "GET", 200, "text/html", "index.html"),
        (ORIGIN + "app.js", "GET", 200, "text/javascript", "app.js"),
        (ORIGIN + "style.css", "GET", 200, "text/css", "style.css"),
        (ORIGIN, "GET", 200, "text/html", "index.html"),
        (ORIGIN + "index.html?from=tray#top", "GET", 200, "text/html", "index.html"),
        (ORIGIN + "missing.js", "GET", 404, None, None),
        (ORIGIN + "assets/app.js", "GET", 404, None, None),
        (ORIGIN + "..%2fstyle.css", "GET", 404, None, None),
        (ORIGIN + "index.html", "POST", 405, None, None),
    ]
    for uri, method, status, content_type, name in cases:
        r = s.outcome("response", uri, method=method, **{"do": "request"})
        if not dt.check(r and r["status"] == status, f"{method} {uri}: {status} ({r and r.get('status')})"):
            continue
        headers = r["headers"].split("\r\n")
        dt.check(CSP in headers, f"... with the content security policy ({headers})")
        if content_type:
            dt.check(f"Content-Type: {content_type}" in headers and r["body"] == page_file(name),
                     f"... as {content_type}, the built {name} from memory ({len(r['body'])} bytes)")
    for uri in ("https://example.com/app.js", "https://app.meterly.localhost.example.com/app.js",
                "http://app.meterly.localhost/app.js"):
        r = s.outcome("response", uri, method="GET", **{"do": "request"})
        dt.check(r and not r["filtered"], f"{uri} is not the page's to answer ({r})")


def navigations(s, opened):
    # (address, the user's own action, refused in the view, handed to the browser)
    cases = [
        (ORIGIN + "index.html", False, False, False),
        (ORIGIN + "index.html#usage", True, False, False),
        ("https://example.com/pricing", True, True, True),
        ("http://example.org/docs", True, True, True),
        ("https://example.net/", False, True, False),
        ("https://app.meterly.localhost.example.com/index.html", False, True, False),
        ("https://app.meterly.localhost@example.com/index.html", False, True, False),
        ("https://app.meterly.localhost:8443/index.html", False, True, False),
        ("http://app.meterly.localhost/index.html", False, True, False),
        ("file:///C:/windows/win.ini", True, True, False),
        ("ms-settings:privacy", True, True, False),
    ]
    expected = []
    for uri, user, refused, browser in cases:
        r = s.outcome("navigation", uri, user=user, **{"do": "navigate"})
        dt.check(r and r["cancelled"] == refused,
                 f"navigation to {uri} ({'user' if user else 'script'}): {'refused' if refused else 'allowed'} "
                 f"({r and r['cancelled']})")
        if browser:
            expected.append(uri)
    # (address, handed to the browser)
    for uri, browser in (("https://example.com/new", True), ("mailto:someone@example.com", False),
                         ("file:///C:/windows/win.ini", False), ("javascript:alert(1)", False)):
        r = s.outcome("new-window", uri, **{"do": "new-window"})
        dt.check(r and r["handled"], f"new window for {uri}: never opened by the view ({r})")
        if browser:
            expected.append(uri)

    def handed():
        try:
            with open(opened) as f:
                return sorted(json.loads(line)["opened"] for line in f if line.strip())
        except (OSError, ValueError):
            return None
    got = dt.wait_for(lambda: (h := handed()) and len(h) >= len(expected) and h, 30)
    time.sleep(2)  # anything else handed on arrives by now
    dt.check(handed() == sorted(expected), f"exactly the user's web links go to the browser ({got})")


def bridge(s, d, state):
    def send(message, source=ORIGIN + "index.html"):
        s.act(source=source, json=message, **{"do": "message"})

    send({"id": 1, "command": "get_settings", "args": {}})
    r = s.reply_to(1)
    dt.check(r and r["ok"] is True and isinstance(r.get("value"), dict) and "enabled" in r["value"],
             f"a command's reply reaches the page ({r and {k: v for k, v in r.items() if k != 'value'}})")
    send({"id": 2, "command": "no_such_command", "args": {}})
    r = s.reply_to(2)
    dt.check(r == {"id": 2, "ok": False, "error": "comando desconhecido: no_such_command"},
             f"a failing command's error reaches the page ({r})")
    send({"id": 3, "command": 5})
    r = s.reply_to(3)
    dt.check(r and r["ok"] is False and "error" in r, f"a malformed message is answered with an error ({r})")

    foreign = ["https://example.com/", "https://app.meterly.localhost.example.com/index.html",
               "https://app.meterly.localhost@example.com/index.html", "http://app.meterly.localhost/index.html",
               "https://app.meterly.localhost:8443/index.html", "about:blank", ""]
    for i, source in enumerate(foreign):
        send({"id": 100 + i, "command": "get_settings", "args": {}}, source=source)
    send({"id": 199, "command": "get_settings", "args": {}})
    dt.check(s.reply_to(199), "the page's own message after them is answered")
    time.sleep(1)
    stray = [r for r in s.replies() if isinstance(r, dict) and 100 <= r.get("id", 0) < 199]
    dt.check(not stray, f"messages from other origins are ignored: {foreign} ({stray})")

    # The popover shown from the tray: the page hears it has the focus, the view is given it.
    bar = d.probe("state")["taskbar"]
    d.x("xdotool", "mousemove", str(bar["x"] + bar["width"] - 10), str(bar["y"] + bar["height"] // 2), "click", "1")
    shown = dt.wait_for(lambda: d.probe("state")["popover"]["visible"], 15)
    dt.check(shown, "a click on the tray icon shows the popover")
    focus = dt.wait_for(lambda: {"event": "window-focus", "payload": True} in s.replies(), 10)
    dt.check(focus, "the page hears the event window-focus true")
    dt.check(s.wait(lambda c: c["call"] == "Controller.MoveFocus", 5), "... and the view is given the focus")
    d.screenshot("windows-webview-popover.png")

    def visibility():
        return [c["value"] for c in s.calls() if c["call"] == "Controller.put_IsVisible"]
    shown_calls = len(visibility())
    dt.check(visibility() and visibility()[-1] is True, f"the view is visible while its window shows ({visibility()})")

    send({"id": 4, "command": "window_set_theme", "args": {"theme": "light"}})
    r = s.reply_to(4)
    dt.check(r and r["ok"] is True, f"window_set_theme is answered ({r})")
    send({"id": 5, "command": "window_hide", "args": {}})
    r = s.reply_to(5)
    dt.check(r and r["ok"] is True, f"window_hide is answered ({r})")
    dt.check(dt.wait_for(lambda: not d.probe("state")["popover"]["visible"], 10), "... and hides the popover")
    lost = dt.wait_for(lambda: {"event": "window-focus", "payload": False} in s.replies(), 10)
    dt.check(lost, "the page hears the event window-focus false")
    # Microsoft's CoreWebView2Controller.IsVisible documentation: a hidden window's view is made invisible,
    # so Chromium throttles the page and WebView2 purges caches.
    hidden = dt.wait_for(lambda: len(visibility()) > shown_calls and visibility()[-1] is False, 10)
    dt.check(hidden, f"... and the view is made invisible with its window ({visibility()})")


def suspension(s, d):
    """Hidden, the view's memory target goes to low at once (ICoreWebView2_19 MemoryUsageTargetLevel) and the
    view is suspended after the release time, a second here (ICoreWebView2_3 TrySuspend, which Microsoft's
    documentation says a visible view refuses); shown again, it is resumed and its target is normal before
    it is visible."""
    watched = ("WebView19.put_MemoryUsageTargetLevel", "WebView3.TrySuspend", "WebView3.Resume",
               "Controller.put_IsVisible")

    def calls():
        return [(c["call"], c.get("value"), c.get("visible")) for c in s.calls() if c["call"] in watched]
    low = dt.wait_for(lambda: ("WebView19.put_MemoryUsageTargetLevel", 1, None) in calls(), 10)
    dt.check(low, f"the hidden view's memory target goes to low ({calls()})")
    suspended = dt.wait_for(lambda: [c for c in calls() if c[0] == "WebView3.TrySuspend"], 15)
    dt.check(suspended and suspended[-1][2] is False, f"... and it is suspended, invisible ({calls()})")
    mark = len(calls())
    bar = d.probe("state")["taskbar"]
    d.x("xdotool", "mousemove", str(bar["x"] + bar["width"] - 10), str(bar["y"] + bar["height"] // 2), "click", "1")
    dt.check(dt.wait_for(lambda: d.probe("state")["popover"]["visible"], 15), "a click shows the popover again")
    shown = dt.wait_for(lambda: ("Controller.put_IsVisible", True, None) in calls()[mark:] and calls()[mark:], 10)
    order = shown or []
    dt.check(shown and ("WebView3.Resume", None, None) in order
             and order.index(("WebView3.Resume", None, None)) < order.index(("Controller.put_IsVisible", True, None))
             and order.index(("WebView19.put_MemoryUsageTargetLevel", 0, None))
             < order.index(("Controller.put_IsVisible", True, None)),
             f"... resumed and at the normal target before it is visible ({order})")


def recovery(d, env, work, state_file, exit_file):
    """A runtime that needs three tries to start, then loses its renderer and its browser process."""
    s = StandIn(os.path.join(work, "standin-recovering"))
    settings = appdata_settings(d.env["WINEPREFIX"])
    os.makedirs(os.path.dirname(settings), exist_ok=True)
    with open(settings, "w") as f:
        json.dump({"enabled": ["claude"], "favorites": ["claude"], "widget": True}, f)
    for path in (state_file, exit_file):
        if os.path.exists(path):
            os.remove(path)
    d.in_desktop([PROBE, "run", windows_path(exit_file), windows_path(METERLY)],
                 env={**env, "METERLY_WEBVIEW_STANDIN": windows_path(s.folder),
                      "METERLY_WEBVIEW_STANDIN_FAIL": "environment:2", "METERLY_TEST_REFUSE_LAYERED_CHILD": "1"},
                 background=True)

    def state():
        return read_json(state_file)

    def count(call):
        return sum(1 for c in s.calls() if c["call"] == call)
    environments = "CreateWebViewEnvironmentWithOptionsInternal"
    ready = dt.wait_for(lambda: (st := state()) and st.get("page") == "ready" and st, 60)
    dt.check(ready and count(environments) == 3,
             f"a runtime whose first two starts fail is tried again and starts on the third ({count(environments)})")
    dt.check(s.wait(lambda c: c["call"] == "response" and c["uri"] == ORIGIN + "index.html", 30),
             "... and the page loads")

    navigations = count("WebView.Navigate")
    s.act(kind=1, **{"do": "process-failed"})
    dt.check(dt.wait_for(lambda: count("WebView.Navigate") == navigations + 1, 15) and count(environments) == 3,
             "a renderer that ends: the page is loaded again in the same view")

    for end in (1, 2):
        s.act(kind=0, **{"do": "process-failed"})
        again = dt.wait_for(lambda: count(environments) == 3 + end and (st := state()) and st.get("page") == "ready",
                            30)
        dt.check(again and count("Controller.Close") >= end,
                 f"the browser process ends ({end}): the view is closed and made again from a new environment "
                 f"({count(environments)} environments, {count('Controller.Close')} closes)")
    s.act(kind=0, **{"do": "process-failed"})
    failed = dt.wait_for(lambda: (st := state()) and st.get("page") == "failed" and st, 30)
    dt.check(failed and count(environments) == 5,
             f"... and after its third end in a few minutes the popover shows the note ({state() and state().get('page')})")

    widget = dt.wait_for(lambda: (w := d.probe("state")["ownWidget"]) and w, 30)
    bar = d.probe("state")["taskbar"]
    if dt.check(widget, "refused as a layered child of the taskbar, the widget is a window of its own"):
        r = widget["rect"]
        dt.check(widget["ownedByTaskbar"] and widget["layered"] and widget["noActivate"] and widget["visible"],
                 f"... owned by the taskbar, layered and never activated ({widget})")
        dt.check(r["y"] == bar["y"] + (bar["height"] - r["height"]) // 2 and
                 r["x"] == bar["x"] + bar["width"] - 280 - r["width"] - 6,
                 f"... over the taskbar, where the child would be ({r} over {bar})")
        dt.check(not d.probe("state")["widget"]["exists"], "... and no child of the taskbar is left")
    d.screenshot("windows-widget-own-window.png")


def main():
    work = tempfile.mkdtemp(prefix="meterly-wine-webview-")
    started = time.monotonic()
    # The build's prefix, made on first use by wine-run; this probe also sees no runtime there.
    absent = os.path.join(work, "absent.json")
    subprocess.run([WINE_RUN, PROBE, "webview-runtime", windows_path(absent)], timeout=600, check=False)
    with open(absent) as f:
        dt.check(not json.load(f)["found"], "the build's prefix has no runtime")
    prefix = os.path.join(work, "prefix")
    copy_prefix(os.environ["WINEPREFIX"], prefix)

    d = WineDesktop(work, PROBE, SHOTS, prefix=prefix)
    exit_file = os.path.join(work, "exit.json")
    try:
        user_runtime = discovery(d, work, os.path.join(work, "runtimes"))
        # Only the per-user runtime for the app: the stand-in.
        d.wine(["reg", "delete", MACHINE_KEY, "/f", "/reg:32"])
        d.wine(["reg", "add", USER_KEY, "/v", "EBWebView", "/t", "REG_SZ", "/d", windows_path(user_runtime), "/f"])
        opened = os.path.join(work, "opened.jsonl")
        for scheme in ("http", "https"):
            command = f'"{windows_path(PROBE)}" opened "{windows_path(opened)}" "%1"'
            d.wine(["reg", "add", f"HKCR\\{scheme}\\shell\\open\\command", "/ve", "/d", command, "/f"])

        s = StandIn(os.path.join(work, "standin"))
        state_file = os.path.join(work, "tray-state.json")
        home = os.path.join(work, "home")
        os.makedirs(home)
        env = {"METERLY_WEBVIEW_STANDIN": windows_path(s.folder),
               "METERLY_TEST_STATE_FILE": windows_path(state_file),
               "CLAUDE_CONFIG_DIR": windows_path(os.path.join(home, ".claude")),
               "CODEX_HOME": windows_path(os.path.join(home, ".codex")),
               "METERLY_CLAUDE_API": "https://127.0.0.1:9", "METERLY_CHATGPT_WEB": "https://127.0.0.1:9",
               "METERLY_TEST_RELEASE_AFTER_SECONDS": "1"}

        def state():
            return read_json(state_file)
        d.in_desktop([PROBE, "run", windows_path(exit_file), windows_path(METERLY)], env=env, background=True)
        dt.check(dt.wait_for(lambda: (st := state()) and st["trayAdded"], 60), "the app starts with its tray icon")
        creation(s, d, state)
        resources(s)
        navigations(s, opened)
        bridge(s, d, state)
        suspension(s, d)

        s.act(source=ORIGIN + "index.html", json={"id": 6, "command": "quit", "args": {}}, **{"do": "message"})
        code = dt.wait_for(lambda: exit_code(exit_file), 20)
        dt.check(code and code["exitCode"] == 0, f"the page's quit ends the app with code 0 ({code})")

        # The same runtime, failing to start.
        os.remove(state_file)
        os.remove(exit_file)
        failing = StandIn(os.path.join(work, "standin-failing"))
        d.in_desktop([PROBE, "run", windows_path(exit_file), windows_path(METERLY)],
                     env={**env, "METERLY_WEBVIEW_STANDIN": windows_path(failing.folder),
                          "METERLY_WEBVIEW_STANDIN_FAIL": "environment"}, background=True)
        failed = dt.wait_for(lambda: (st := state()) and st["trayAdded"] and st.get("page") == "failed" and st, 60)
        dt.check(failed, f"a runtime that cannot start leaves the popover with a note ({state()})")
        bar = d.probe("state")["taskbar"]
        d.x("xdotool", "mousemove", str(bar["x"] + bar["width"] - 10), str(bar["y"] + bar["height"] // 2),
            "click", "1")
        shown = dt.wait_for(lambda: d.probe("state")["popover"]["visible"], 15)
        dt.check(shown and not exit_code(exit_file), "... and the app runs on: the popover opens")
        dt.check(len([c for c in failing.calls() if c["call"] == "CreateWebViewEnvironmentWithOptionsInternal"]) == 5,
                 "... after it was tried five times")
        d.screenshot("windows-webview-failed.png")
        d.wine(["taskkill", "/f", "/im", "meterly.exe"])

        recovery(d, env, work, state_file, exit_file)
    finally:
        d.close()
    print(f"     ({time.monotonic() - started:.0f} s)")
    if dt.failures:
        print(f"{len(dt.failures)} failed; logs in {work}")
        sys.exit(1)
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
