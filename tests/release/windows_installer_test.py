#!/usr/bin/python3
"""The Windows installer the release script makes, under Wine on a virtual desktop of its own X server: an
older build runs from the per-user install folder; the installer in passive mode closes it, replaces the
program, adds the Start menu entry and the uninstall entry, and starts the new build. The uninstaller then
closes that one and removes the program, the entries and the start-with-Windows value.

Usage: windows_installer_test.py SOURCE_DIR WINDOWS_BUILD_DIR WINE_RUN SCREENSHOT_DIR"""
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "desktop"))
import desktop_test as dt  # noqa: E402

SOURCE, BUILD, WINE_RUN, SHOTS = (os.path.abspath(a) for a in sys.argv[1:5])
PREFIX = os.environ["WINEPREFIX"]
DESKTOP = "meterlyrelease"
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Meterly"
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"


def user_folder():
    users = os.path.join(PREFIX, "drive_c", "users")
    user = os.environ.get("USER") or "root"
    if not os.path.isdir(os.path.join(users, user)):
        user = next(u for u in os.listdir(users) if u != "Public")
    return os.path.join(users, user), f"C:\\users\\{user}"


def meterly_pids():
    """The Wine processes running the installed program."""
    out = subprocess.run(["ps", "-eo", "pid=,args="], capture_output=True, text=True).stdout
    found = set()
    for line in out.splitlines():
        pid, _, args = line.strip().partition(" ")
        # The program itself, not the explorer that was asked to start it.
        args = args.lower().strip()
        if args.startswith("c:\\users\\") and args.endswith("programs\\meterly\\meterly.exe"):
            found.add(int(pid))
    return found


def main():
    work = tempfile.mkdtemp(prefix="meterly-installer-")
    out = os.path.join(work, "out")
    r = subprocess.run([os.path.join(SOURCE, "scripts", "release"), out], capture_output=True, text=True,
                       timeout=600, env={**os.environ, "METERLY_RELEASE_BUILDS": f"- {BUILD}"})
    if not dt.check(r.returncode == 0, "scripts/release makes the installer"):
        print(r.stderr[-3000:])
        sys.exit(1)
    setup = next(f for f in os.listdir(out) if f.endswith("-setup.exe"))
    v = subprocess.run(["minisign", "-V", "-p", os.path.join(out, "meterly.pub"), "-m", os.path.join(out, setup)],
                       capture_output=True, text=True)
    dt.check(v.returncode == 0, f"{setup} verifies with the release's public key")

    # The prefix exists (made on first use by the runner).
    subprocess.run([WINE_RUN, "cmd", "/c", "exit", "0"], capture_output=True, timeout=600)
    home, home_win = user_folder()
    folder = os.path.join(home, "AppData", "Local", "Programs", "Meterly")
    installed = os.path.join(folder, "meterly.exe")
    shortcut = os.path.join(home, "AppData", "Roaming", "Microsoft", "Windows", "Start Menu", "Programs", "Meterly.lnk")
    with open(os.path.join(BUILD, "app", "meterly.exe"), "rb") as f:
        new_build = f.read()
    # The "older build": the same program with bytes after its end, which Windows ignores.
    os.makedirs(folder, exist_ok=True)
    with open(installed, "wb") as f:
        f.write(new_build + b"older build")

    xvfb, display = dt.start_xvfb(1024, 768)
    env = {**os.environ, "DISPLAY": display, "WINEDEBUG": "-all"}
    log = open(os.path.join(work, "wine.log"), "a")

    def wine(*args, background=False):
        command = ["wine", *args]
        if background:
            return subprocess.Popen(command, env=env, stdout=log, stderr=log, stdin=subprocess.DEVNULL)
        return subprocess.run(command, env=env, stdout=log, stderr=log, stdin=subprocess.DEVNULL, timeout=120)

    def reg_query(key, value):
        q = subprocess.run(["wine", "reg", "query", key, "/v", value], env=env, capture_output=True, text=True,
                           timeout=60)
        return q.stdout if q.returncode == 0 else None

    def user_path():
        answer = reg_query("HKCU\\Environment", "Path")
        for line in (answer or "").splitlines():
            parts = line.split(None, 2)
            if len(parts) == 3 and parts[0] == "Path":
                return parts[2]
        return None

    # The user's own PATH entries, which the installer adds to and the uninstaller gives back whole.
    own_path = "C:\\tools;%USERPROFILE%\\bin"
    saved_path = user_path()

    try:
        wine("reg", "add", "HKCU\\Environment", "/v", "Path", "/t", "REG_EXPAND_SZ", "/d", own_path, "/f")
        wine("explorer", f"/desktop={DESKTOP},1024x768", f"{home_win}\\AppData\\Local\\Programs\\Meterly\\meterly.exe",
             background=True)
        dt.wait_for(meterly_pids, 30)
        time.sleep(6)  # its tray window is up; Wine's loader has become the program
        old = meterly_pids()
        if not dt.check(len(old) == 1, f"the older build runs ({old})"):
            print(subprocess.run(["ps", "-eo", "pid,ppid,stat,nlwp,lstart,args"], capture_output=True, text=True).stdout)

        started = time.monotonic()
        wine("explorer", f"/desktop={DESKTOP},1024x768", "Z:" + os.path.join(out, setup).replace("/", "\\"),
             "/PASSIVE", background=True)
        time.sleep(0.6)  # the passive installer shows its progress for a moment
        os.makedirs(SHOTS, exist_ok=True)
        subprocess.run(["import", "-window", "root", os.path.join(SHOTS, "installer-passive.png")], env=env)
        replaced = dt.wait_for(lambda: open(installed, "rb").read() == new_build, 90)
        dt.check(replaced, "the installer in passive mode replaces the running program")
        print(f"     installer: {time.monotonic() - started:.1f} s from start to the program replaced")
        if not dt.check(dt.wait_for(lambda: not (old & meterly_pids()), 30), "... after closing the older build"):
            print(subprocess.run(["ps", "-eo", "pid,ppid,stat,args"], capture_output=True, text=True).stdout)
        new = dt.wait_for(lambda: meterly_pids() - old, 30)
        dt.check(new and not (new & old), f"... and starts the new build ({old} -> {new})")
        dt.check(os.path.exists(shortcut), "the Start menu entry is there")
        entry = reg_query(UNINSTALL_KEY, "DisplayVersion") or ""
        version = open(os.path.join(SOURCE, "package.json")).read().split('"version"')[1].split('"')[1]
        dt.check(version in entry, f"the uninstall entry carries the version ({entry.strip()[-40:]})")
        dt.check(os.path.exists(os.path.join(folder, "meterly.com")), "meterly.com, the console program, is beside it")
        program_folder = f"{home_win}\\AppData\\Local\\Programs\\Meterly"
        dt.check((user_path() or "").lower() == f"{own_path};{program_folder}".lower(),
                 f"... and its folder is on the user's PATH, after the user's own entries ({user_path()!r})")

        # The uninstaller removes what the installer and the program wrote.
        wine("reg", "add", RUN_KEY, "/v", "Meterly", "/d", f'"{home_win}\\AppData\\Local\\Programs\\Meterly\\meterly.exe"', "/f")
        wine(f"{home_win}\\AppData\\Local\\Programs\\Meterly\\uninstall.exe", "/S")
        gone = dt.wait_for(lambda: not os.path.exists(folder), 60)
        dt.check(gone, "the uninstaller removes the program and its folder")
        if not dt.check(dt.wait_for(lambda: not meterly_pids(), 30), "... after closing the running build"):
            print(subprocess.run(["ps", "-eo", "pid,ppid,stat,lstart,args"], capture_output=True, text=True).stdout)
        dt.check(not os.path.exists(shortcut), "... and the Start menu entry")
        dt.check(reg_query(RUN_KEY, "Meterly") is None, "... and the start-with-Windows value")
        dt.check(reg_query(UNINSTALL_KEY, "DisplayName") is None, "... and the uninstall entry")
        dt.check(user_path() == own_path, f"... and takes its folder off the PATH, the user's entries kept ({user_path()!r})")
    finally:
        if saved_path is None:
            wine("reg", "delete", "HKCU\\Environment", "/v", "Path", "/f")
        else:
            wine("reg", "add", "HKCU\\Environment", "/v", "Path", "/t", "REG_EXPAND_SZ", "/d", saved_path, "/f")
        subprocess.run(["wineserver", "-k"], env=env, timeout=30)
        xvfb.terminate()
        xvfb.wait(5)
    if dt.failures:
        print(f"{len(dt.failures)} failed; files in {work}")
        sys.exit(1)
    subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    main()
