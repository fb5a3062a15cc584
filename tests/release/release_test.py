#!/usr/bin/python3
"""The release script on the Linux build: the Debian package and the Linux program with their minisign
signatures, the manifest and the public key, with a key pair the script makes itself and then with the secret
key named by the environment. The package is installed into and removed from a temp root with dpkg (no
container, no change to this machine), and every dependency it declares is a package this machine has.

Usage: release_test.py SOURCE_DIR LINUX_BUILD_DIR"""
import base64
import json
import os
import re
import subprocess
import sys
import tempfile

SOURCE, BUILD = (os.path.abspath(a) for a in sys.argv[1:3])
failures = []


def check(condition, message, detail=""):
    print(("ok   " if condition else "FAIL ") + message + ("" if condition or not detail else f"\n{detail}"), flush=True)
    if not condition:
        failures.append(message)
    return condition


def run(*args, **kw):
    return subprocess.run(list(args), capture_output=True, text=True, timeout=600, **kw)


def release(out, **env):
    return run(os.path.join(SOURCE, "scripts", "release"), out,
               env={**os.environ, "METERLY_RELEASE_BUILDS": f"{BUILD} -", **env})


def main():
    work = tempfile.mkdtemp(prefix="meterly-release-")
    version = json.load(open(os.path.join(SOURCE, "package.json")))["version"]
    out = os.path.join(work, "out")
    r = release(out, METERLY_RELEASE_NOTES="Correções de teste")
    if not check(r.returncode == 0, "scripts/release runs", r.stderr[-2000:]):
        sys.exit(1)
    check("made a fresh key pair" in r.stderr, "without a secret key it makes a key pair and says so")
    deb = f"meterly_{version}_amd64.deb"
    program = f"meterly-{version}-linux-x86_64"
    expected = {deb, deb + ".minisig", program, program + ".minisig", "latest.json", "meterly.pub", "meterly.key"}
    check(set(os.listdir(out)) == expected, f"OUTDIR holds the packages, signatures, manifest and keys ({sorted(os.listdir(out))})")
    pub = os.path.join(out, "meterly.pub")
    check(len(base64.b64encode(open(pub, "rb").read())) == 152, "the public key's base64 text is 152 characters")
    for f in (deb, program):
        v = run("minisign", "-V", "-p", pub, "-m", os.path.join(out, f))
        check(v.returncode == 0 and f"meterly {version} {f}" in v.stdout, f"{f} verifies with the public key")

    manifest = json.load(open(os.path.join(out, "latest.json")))
    entry = manifest.get("platforms", {}).get("linux-x86_64", {})
    check(manifest.get("version") == version and manifest.get("notes") == "Correções de teste" and
          re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", manifest.get("pub_date", "")),
          f"the manifest carries the version, notes and date ({manifest.get('version')}, {manifest.get('pub_date')})")
    check(entry.get("url") == f"https://releases.norvane.com/meterly/{program}" and
          base64.b64decode(entry.get("signature", "")) == open(os.path.join(out, program + ".minisig"), "rb").read(),
          "linux-x86_64 names the program and carries its signature file in base64")
    check(os.access(os.path.join(out, program), os.X_OK) and
          "not stripped" not in run("file", os.path.join(out, program)).stdout,
          "the Linux program is executable and stripped")

    # The package's fields and what it installs.
    fields = run("dpkg-deb", "-f", os.path.join(out, deb)).stdout
    contents = run("dpkg-deb", "-c", os.path.join(out, deb)).stdout
    check(f"Version: {version}" in fields and "Package: meterly" in fields, "the package is meterly at the version")
    for path in ("./usr/bin/meterly", "./usr/share/applications/com.norvane.meterly.desktop",
                 "./usr/share/icons/hicolor/64x64/apps/com.norvane.meterly.png"):
        check(path in contents, f"the package installs {path}")
    check("autostart" not in contents, "no autostart entry: the program writes its own")
    depends = re.search(r"^Depends: (.*)$", fields, re.M)
    names = [re.split(r"[ (]", d.strip())[0] for d in depends.group(1).split(",")] if depends else []
    check({"libgtk-3-0", "libwebkit2gtk-4.1-0", "libcurl4", "libgcrypt20"} <= set(names),
          f"its dependencies are worked out from the program's libraries ({names})")
    missing = [n for n in names if "install ok installed" not in run("dpkg-query", "-W", "-f=${Status}", n).stdout]
    check(not missing, f"every dependency is a package this machine has ({missing})")

    # Install into a temp root and remove again.
    root = os.path.join(work, "root")
    admin = os.path.join(root, "var", "lib", "dpkg")
    os.makedirs(os.path.join(admin, "info"))
    os.makedirs(os.path.join(admin, "updates"))
    open(os.path.join(admin, "status"), "w").close()
    dpkg = ["dpkg", f"--root={root}", "--force-not-root", "--force-depends", "--force-script-chrootless",
            f"--log={os.path.join(work, 'dpkg.log')}"]
    i = run(*dpkg, "-i", os.path.join(out, deb))
    check(i.returncode == 0, "dpkg installs it into a temp root", i.stderr[-1000:])
    installed = os.path.join(root, "usr", "bin", "meterly")
    check(os.access(installed, os.X_OK), "the program is in usr/bin")
    s = run(installed, "sources", env={"HOME": work, "PATH": "/usr/bin:/bin"})
    check(s.returncode == 0 and "Claude" in s.stdout, f"the installed program runs ({s.returncode})")
    desktop = open(os.path.join(root, "usr", "share", "applications", "com.norvane.meterly.desktop")).read()
    check("Exec=meterly" in desktop and "Icon=com.norvane.meterly" in desktop, "its desktop entry starts meterly")
    rm = run(*dpkg, "--purge", "meterly")
    check(rm.returncode == 0, "dpkg removes it", rm.stderr[-1000:])
    left = [os.path.join(d, f) for d, _, fs in os.walk(os.path.join(root, "usr")) for f in fs]
    check(not left, f"nothing of it is left ({left[:5]})")

    # With the secret key named, the script signs with it and writes its public key.
    again = os.path.join(work, "again")
    r = release(again, METERLY_RELEASE_SECRET_KEY=os.path.join(out, "meterly.key"))
    check(r.returncode == 0 and "made a fresh key pair" not in r.stderr and
          open(os.path.join(again, "meterly.pub")).read() == open(pub).read() and
          not os.path.exists(os.path.join(again, "meterly.key")),
          "with METERLY_RELEASE_SECRET_KEY it signs with that key and writes its public key")
    v = run("minisign", "-V", "-p", pub, "-m", os.path.join(again, program))
    check(v.returncode == 0, "... and what it signs verifies with it")

    if failures:
        print(f"{len(failures)} failed; files in {work}")
        sys.exit(1)
    subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    main()
