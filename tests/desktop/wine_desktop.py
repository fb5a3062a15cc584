"""Wine's virtual desktop with a taskbar (Wine's explorer with its shell on), on its own X server, for the
Windows desktop tests: programs started inside it, desktop_probe.exe reading it from inside, screenshots."""
import json
import os
import subprocess

import desktop_test as dt

DESKTOP = "meterlytest"
WIDTH, HEIGHT = 1600, 900


def read_json(path):
    """A JSON file another process writes: None while it is missing or half written."""
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def exit_code(path):
    """The exit code desktop_probe.exe's "run" writes down, once the program has ended."""
    written = read_json(path)
    return written if written and "exitCode" in written else None


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


class WineDesktop:
    def __init__(self, work, probe, shots, prefix=None):
        self.work, self.probe_exe, self.shots = work, probe, shots
        self.xvfb, display = dt.start_xvfb(WIDTH, HEIGHT)
        self.env = {**os.environ, "DISPLAY": display, "WINEDEBUG": "-all"}
        if prefix:
            self.env["WINEPREFIX"] = prefix
        # A Wine session that a program without the X server started (a test's wine-run, say) keeps a desktop
        # without graphics, where even a console cannot open: this one starts its own.
        subprocess.run(["wineserver", "-k"], env=self.env, timeout=30)
        self.wine(["reg", "add", f"HKCU\\Software\\Wine\\Explorer\\Desktops\\{DESKTOP}", "/v", "EnableShell",
                   "/t", "REG_DWORD", "/d", "1", "/f"])

    def wine(self, args, env=None, background=False):
        log = open(os.path.join(self.work, "wine.log"), "a")
        command = ["wine", *args]
        if background:
            return subprocess.Popen(command, env={**self.env, **(env or {})}, stdout=log, stderr=log,
                                    stdin=subprocess.DEVNULL)
        return subprocess.run(command, env={**self.env, **(env or {})}, stdout=log, stderr=log,
                              stdin=subprocess.DEVNULL, timeout=60)

    def in_desktop(self, args, env=None, background=False):
        """A program inside the virtual desktop, where the taskbar is."""
        return self.wine(["explorer", f"/desktop={DESKTOP},{WIDTH}x{HEIGHT}", *args], env=env, background=background)

    def probe(self, *args):
        """desktop_probe.exe's answer. Starting a Wine program on a loaded machine can take many seconds, and
        now and then a start is lost, so a probe that has not answered is started once more before giving up."""
        out = os.path.join(self.work, "probe.json")
        for attempt in range(2):
            if os.path.exists(out):
                os.remove(out)
            try:
                self.in_desktop([self.probe_exe, args[0], windows_path(out), *args[1:]])
            except subprocess.TimeoutExpired:
                print(f"     desktop_probe {args[0]}: Wine did not return in 60 s", flush=True)
            answer = dt.wait_for(lambda: read_json(out), 30)
            if answer is not None:
                return answer
            print(f"     desktop_probe {args[0]} gave no answer in 30 s (attempt {attempt + 1})", flush=True)
        with open(os.path.join(self.work, "wine.log"), errors="replace") as log:
            tail = log.read()[-2000:]
        raise RuntimeError(f"desktop_probe {args[0]} never answered; the end of wine.log:\n{tail}")

    def x(self, *args):
        return subprocess.run(list(args), env=self.env, capture_output=True, text=True, timeout=30)

    def screenshot(self, name):
        os.makedirs(self.shots, exist_ok=True)
        xwd = os.path.join(self.work, "shot.xwd")
        with open(xwd, "wb") as f:
            subprocess.run(["xwd", "-root", "-silent"], env=self.env, stdout=f, check=True)
        subprocess.run(["convert", f"xwd:{xwd}", os.path.join(self.shots, name)], check=True)

    def close(self):
        subprocess.run(["wineserver", "-k"], env=self.env, timeout=30)
        self.xvfb.terminate()
        self.xvfb.wait(5)


def appdata_settings(prefix):
    users = os.path.join(prefix, "drive_c", "users")
    user = os.environ.get("USER") or os.path.basename(os.path.expanduser("~")) or "root"
    if not os.path.isdir(os.path.join(users, user)):
        user = next(u for u in os.listdir(users) if u != "Public")
    return os.path.join(users, user, "AppData", "Roaming", "Meterly", "settings.json")
