#!/usr/bin/python3
"""The Windows build's tray app under Wine, on a virtual desktop with a taskbar (Wine's explorer with its shell
on), on its own X server: the services on a TLS server on loopback, the logins in temp folders named by the
tools' own variables. The tray icon is added (its size and tooltip read through the app's test state file),
a click on it shows the popover where the placement rule puts it and a second click hides it, the widget is a
child of the taskbar at its place and follows a change of the taskbar's height, and the menu's "Sair do
Meterly" ends the app with code 0. What Wine's desktop is made of is read by desktop_probe.exe from inside.

Usage: windows_desktop_test.py METERLY_EXE DESKTOP_PROBE_EXE WIRE_PROBE_EXE WINE_RUN SCREENSHOT_DIR"""
import json
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import desktop_test as dt  # noqa: E402
import tls_loopback  # noqa: E402
from wine_desktop import WineDesktop, exit_code, read_json, appdata_settings, windows_path  # noqa: E402

METERLY, PROBE, WIRE_PROBE, WINE_RUN, SHOTS = (os.path.abspath(a) for a in sys.argv[1:6])
PREFIX = os.environ["WINEPREFIX"]


def read_lines(path):
    try:
        with open(path) as f:
            return [json.loads(line)["opened"] for line in f if line.strip()]
    except (OSError, ValueError):
        return None


def check_console(d, work):
    """The commands as a user in cmd.exe or PowerShell meets them: "meterly" is meterly.com there, which waits
    for meterly.exe, gives the shell its exit code and shows its UTF-8 text right in a console whose code page
    is 850, which it leaves as it found it."""
    console_exe = os.path.splitext(METERLY)[0] + ".com"
    answer = os.path.join(work, "console.json")
    d.wine([PROBE, "console", windows_path(answer), windows_path(console_exe), "frobnicate"])
    seen = read_json(answer) or {}
    text = seen.get("text", "")
    dt.check(seen.get("exitCode") == 2 and "comando desconhecido: frobnicate" in text,
             f"meterly.com ends with the command's exit code, its message in the console ({seen.get('exitCode')})")
    dt.check("serviços" in text and "Ã" not in text, f"... in UTF-8, shown right at code page 850 ({text[:160]!r})")
    dt.check(seen.get("codePageAfter") == 850 and seen.get("modeAfter") == seen.get("modeBefore"),
             f"... and the console's code page and mode are as they were ({seen})")
    redirected = subprocess.run([WINE_RUN, console_exe, "sources", "--json"], capture_output=True, timeout=120)
    try:
        listed = json.loads(redirected.stdout)
    except ValueError:
        listed = None
    dt.check(redirected.returncode == 0 and isinstance(listed, list) and len(listed) == 5,
             f"redirected, meterly.com hands over meterly.exe's output as it is ({redirected.returncode})")


def main():
    work = tempfile.mkdtemp(prefix="meterly-wine-desktop-")
    _, origin = tls_loopback.serve(dt.Handler, work)
    # The prefix exists and trusts the test's CA (the Windows client takes no extra CA file).
    trust = subprocess.run([WINE_RUN, WIRE_PROBE, "trust", windows_path(os.path.join(work, "ca.pem"))],
                           capture_output=True, text=True, timeout=300)
    dt.check(trust.returncode == 0, f"the test CA is trusted in the prefix ({trust.stdout.strip()})")

    root = os.path.join(work, "sample")
    home = dt.make_home(root, "dark")
    settings_path = appdata_settings(PREFIX)
    saved = open(settings_path).read() if os.path.exists(settings_path) else None
    os.makedirs(os.path.dirname(settings_path), exist_ok=True)
    with open(settings_path, "w") as f:
        json.dump({"enabled": ["claude", "codex"], "favorites": ["claude", "codex"], "widget": True,
                   "rotateSecs": 3}, f)
    state_file = os.path.join(work, "tray-state.json")
    local = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(settings_path))), "Local")
    for old_log in ("meterly.log", "meterly.old.log"):  # this run's record alone
        if os.path.exists(os.path.join(local, "Meterly", old_log)):
            os.remove(os.path.join(local, "Meterly", old_log))
    env = {"CLAUDE_CONFIG_DIR": windows_path(os.path.join(home, ".claude")),
           "CODEX_HOME": windows_path(os.path.join(home, ".codex")),
           "METERLY_CLAUDE_API": origin, "METERLY_CHATGPT_WEB": origin,
           "METERLY_TEST_STATE_FILE": windows_path(state_file),
           # The notification area refuses the icon twice first, as at logon before the taskbar is up.
           "METERLY_TEST_TRAY_REFUSALS": "2"}

    d = WineDesktop(work, PROBE, SHOTS)
    exit_file = os.path.join(work, "exit.json")
    opened_file = os.path.join(work, "opened.jsonl")
    try:
        check_console(d, work)
        command = f'"{windows_path(PROBE)}" opened "{windows_path(opened_file)}" "%1"'
        d.wine(["reg", "add", "HKCR\\https\\shell\\open\\command", "/ve", "/d", command, "/f"])
        d.in_desktop([PROBE, "run", windows_path(exit_file), windows_path(METERLY)], env=env, background=True)

        def tray_state():
            return read_json(state_file)
        first = dt.wait_for(lambda: (s := tray_state()) and s["trayAdded"] and s["imageWidth"] and s, 60)
        dt.check(first and first["imageWidth"] == 16 and first["imageHeight"] == 16,
                 f"the tray icon is added, 16 x 16 at 96 DPI ({first})")
        dt.check(first and first.get("trayAttempts") == 3,
                 f"refused twice at first, the icon is offered again until it is taken ({first})")
        dt.check(first and first.get("page") == "missing",
                 f"without a WebView2 runtime the popover says so instead of the page ({first and first.get('page')})")
        summary = dt.wait_for(lambda: (s := tray_state()) and "Claude" in s["tooltip"] and s, 30)
        dt.check(summary and "38%" in summary["tooltip"] and len(summary["tooltip"]) <= 127,
                 f"the tooltip is the summary ({summary and summary['tooltip']!r})")

        s = d.probe("state")
        bar = s["taskbar"]
        print(f"     Wine's taskbar: {bar}, TrayNotifyWnd child: {s['trayNotify']}, work area: {s['workArea']}")
        widget = dt.wait_for(lambda: (w := d.probe("state")["widget"]) and w["exists"] and w, 20)
        if dt.check(widget, "the widget window exists"):
            dt.check(widget["parentIsTaskbar"] and widget["child"] and widget["layered"] and widget["noActivate"],
                     f"... as a layered child of the taskbar that never activates ({widget})")
            r = widget["rect"]
            anchor = bar["width"] - 280  # no TrayNotifyWnd here: 280 × scale from the taskbar's right edge
            dt.check(r["height"] == bar["height"] and r["x"] == anchor - r["width"] - 6 and
                     r["y"] == (bar["height"] - r["height"]) // 2,
                     f"... left of where the notification area would be ({r} in {bar})")

        # A click on the icon at the right end of the taskbar.
        icon_x, icon_y = bar["x"] + bar["width"] - 10, bar["y"] + bar["height"] // 2
        d.x("xdotool", "mousemove", str(icon_x), str(icon_y), "click", "1")
        shown = dt.wait_for(lambda: (p := d.probe("state")["popover"]) and p["visible"] and p, 15)
        if dt.check(shown, "a click on the tray icon shows the popover"):
            icon = s["iconRect"] or {"x": icon_x, "y": icon_y, "width": 1, "height": 1}
            r = shown["rect"]
            wa = s["workArea"]
            expected_x = min(max(icon["x"] + icon["width"] / 2 - r["width"] / 2, wa["x"] + 8),
                             max(wa["x"] + wa["width"] - r["width"] - 8, wa["x"]))
            expected_y = min(max(icon["y"] - r["height"] - 8, wa["y"] + 8),
                             max(wa["y"] + wa["height"] - r["height"] - 8, wa["y"]))
            dt.check((r["x"], r["y"]) == (round(expected_x), round(expected_y)) and r["width"] == 360,
                     f"... at the placement rule's position ({r}, anchor {icon})")
            dt.check(shown["toolWindow"] and shown["topmost"], "... as a topmost tool window")
            d.screenshot("windows-desktop.png")
            # Without a runtime, the note's link opens the download page in the browser (the prefix's https
            # handler is the probe here, which writes down what it was given).
            link = dt.wait_for(lambda: (st := tray_state()) and st.get("noteLink", [0, 0, 0, 0])[2] > 0 and
                               st["noteLink"], 10)
            if dt.check(link, f"the note shows a link to the download page ({link})"):
                d.x("xdotool", "mousemove", str(r["x"] + (link[0] + link[2]) // 2),
                    str(r["y"] + (link[1] + link[3]) // 2), "click", "1")
                opened = dt.wait_for(lambda: read_lines(opened_file), 20)
                dt.check(opened == ["https://developer.microsoft.com/microsoft-edge/webview2/"],
                         f"... which a click opens in the browser ({opened})")
            time.sleep(0.6)
            d.x("xdotool", "click", "1")
            dt.check(dt.wait_for(lambda: not d.probe("state")["popover"]["visible"], 10),
                     "a second click hides it")

        # A change of scale (144 DPI): the popover takes the rectangle the system suggests, its logical size kept.
        moved = d.probe("dpi-changed", "144", "700", "200", "540", "780")
        dt.check(moved and moved["rect"] == {"x": 700, "y": 200, "width": 540, "height": 780},
                 f"WM_DPICHANGED moves and sizes the popover to the suggested rectangle ({moved})")
        d.probe("dpi-changed", "96", "700", "200", "360", "520")

        # Claude's session crosses 90 %, and the menu's "Atualizar" fetches it: one notification.
        dt.claude_session[0] = 92
        time.sleep(2.5)  # past the refresh debounce
        d.x("xdotool", "mousemove", str(icon_x), str(icon_y), "click", "3")
        time.sleep(1.5)
        d.x("xdotool", "key", "Up", "Up", "Return")
        sent = dt.wait_for(lambda: (s := tray_state()) and s["notifications"] and s["notifications"], 30)
        dt.check(sent and len(sent) == 1 and sent[0]["title"] == "Claude" and "92%" in sent[0]["body"],
                 f"crossing 90 % shows one notification from the tray icon ({sent})")

        # The taskbar grows: the widget follows within a few seconds.
        d.in_desktop([PROBE, "taskbar-height", "40"])
        grown = dt.wait_for(lambda: (w := d.probe("state")["widget"]) and w.get("rect", {}).get("height") == 40
                            and w, 15, step=0.5)
        dt.check(grown, f"the widget follows the taskbar's new height ({grown})")
        d.screenshot("windows-taskbar-40.png")
        d.in_desktop([PROBE, "taskbar-height", "20"])
        back = dt.wait_for(lambda: (w := d.probe("state")["widget"]) and w.get("rect", {}).get("height") == 20
                           and w, 15, step=0.5)
        dt.check(back, "... and back")

        # The menu, then its last entry.
        bar = d.probe("state")["taskbar"]
        icon_x, icon_y = bar["x"] + bar["width"] - 10, bar["y"] + bar["height"] // 2
        d.x("xdotool", "mousemove", str(icon_x), str(icon_y), "click", "3")
        time.sleep(1.5)
        d.screenshot("windows-menu.png")
        d.x("xdotool", "key", "Up", "Return")
        code = dt.wait_for(lambda: exit_code(exit_file), 20)
        dt.check(code and code["exitCode"] == 0, f"'Sair do Meterly' ends the app with code 0 ({code})")
        left = tray_state()
        dt.check(left and left["trayAdded"] is False, f"the icon is deleted on the way out ({left})")
        dt.check_diagnostic_log(os.path.join(local, "Meterly", "meterly.log"),
                                ["início: Meterly", "falhou: Shell_NotifyIconW(NIM_ADD)",
                                 "bandeja: ícone adicionado (tentativa 3)", "WebView2: nenhum runtime",
                                 "atualização claude: ok", "atualização codex: ok"])
    finally:
        d.close()
        if saved is None:
            os.remove(settings_path)
        else:
            with open(settings_path, "w") as f:
                f.write(saved)
    print(f"screenshots: {SHOTS}/windows-*.png")
    if dt.failures:
        print(f"{len(dt.failures)} failed; logs in {work}")
        sys.exit(1)


if __name__ == "__main__":
    main()
