#!/usr/bin/python3
"""The release script on the Linux build: the Debian package and the Linux program with their minisign
signatures, the manifest and the public key, with a key pair the script makes itself and then with the secret
key named by the environment. The package is installed into and removed from a temp root with dpkg (no
container, no change to this machine), and every dependency it declares is a package this machine has. A copy
of an older program in a user's folder updates itself from the release (`meterly update`, served over TLS on
loopback) and refuses, with its old program intact, a manifest without or with a broken signature and a
package the server swapped.

Usage: release_test.py SOURCE_DIR LINUX_BUILD_DIR"""
import base64
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
from http.server import BaseHTTPRequestHandler

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import tls_loopback  # noqa: E402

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
    expected = {deb, deb + ".minisig", program, program + ".minisig", "latest.json", "latest.json.minisig",
                "meterly.pub", "meterly.key"}
    check(set(os.listdir(out)) == expected, f"OUTDIR holds the packages, signatures, manifest and keys ({sorted(os.listdir(out))})")
    pub = os.path.join(out, "meterly.pub")
    check(len(base64.b64encode(open(pub, "rb").read())) == 152, "the public key's base64 text is 152 characters")
    for f, platform in ((deb, "deb"), (program, "linux-x86_64"), ("latest.json", None)):
        v = run("minisign", "-V", "-p", pub, "-m", os.path.join(out, f))
        comment = f"meterly manifest {version}" if platform is None else f"meterly {version} {platform} {f}"
        check(v.returncode == 0 and f"Trusted comment: {comment}\n" in v.stdout,
              f"{f} verifies with the public key, its trusted comment naming what it was signed for ({comment})")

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

    update_end_to_end(work, again, version, program, deb, pub)

    if failures:
        print(f"{len(failures)} failed; files in {work}")
        sys.exit(1)
    subprocess.run(["rm", "-rf", work])


def update_end_to_end(work, release_dir, version, program, deb, pub):
    """A copy of an older program, in a folder of the user's, updates itself from the release with `meterly
    update`; the release's files are served as they are, or changed as a hostile server would."""
    served = {}

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_GET(self):
            body = served.get(self.path)
            self.send_response(200 if body is not None else 404)
            self.send_header("Content-Length", str(len(body or b"")))
            self.end_headers()
            self.wfile.write(body or b"")

        def log_message(self, *args):
            pass

    tls = os.path.join(work, "tls")
    os.makedirs(tls)
    _, origin = tls_loopback.serve(Handler, tls)
    # The release's manifest names where its files are published: here, the loopback server.
    site = os.path.join(work, "site")
    r = release(site, METERLY_RELEASE_SECRET_KEY=os.path.join(os.path.dirname(pub), "meterly.key"),
                METERLY_RELEASE_BASE_URL=origin + "/meterly/")
    if not check(r.returncode == 0, "a release published at the loopback server", r.stderr[-2000:]):
        return
    files = {name: open(os.path.join(site, name), "rb").read() for name in os.listdir(site)}

    def publish(**changes):
        served.clear()
        for name, data in files.items():
            served["/meterly/" + name] = data
        for name, data in changes.items():
            name = name.replace("_json", ".json").replace("_minisig", ".minisig")
            if data is None:
                served.pop("/meterly/" + name, None)
            else:
                served["/meterly/" + name] = data

    # The installed copy: this build, which its test seam has update as if it were version 0.0.1, a copy
    # with a mark after its end (an ELF file ignores it) to tell it from the release's program.
    folder = os.path.join(work, "apps", "meterly")
    os.makedirs(folder)
    installed = os.path.join(folder, "meterly")
    old = files[program] + b"\n# the installed build\n"
    with open(installed, "wb") as f:
        f.write(old)
    os.chmod(installed, 0o700)
    env = {"PATH": "/usr/bin:/bin", "HOME": work, "METERLY_CA_FILE": os.path.join(tls, "ca.pem"),
           "METERLY_UPDATE_URL": origin + "/meterly/latest.json",
           "METERLY_UPDATE_PUBLIC_KEY": base64.b64encode(open(pub, "rb").read()).decode()}

    def update(*args, installed_version="0.0.1"):
        return run(installed, "update", *args, env={**env, "METERLY_TEST_INSTALLED_VERSION": installed_version})

    publish()
    c = update("--check")
    check(c.returncode == 100 and c.stdout == f"instalada: 0.0.1\noferecida: {version}\n",
          f"meterly update --check names both versions and exits 100 ({c.returncode}: {c.stdout!r} {c.stderr!r})")

    manifest = json.loads(files["latest.json"])
    claimed = dict(manifest, version="9.9.9")
    to_deb = dict(manifest, platforms={"linux-x86_64": dict(manifest["platforms"]["linux-x86_64"],
                                                             url=origin + "/meterly/" + deb)})
    refusals = [
        ("a manifest without its signature", {"latest_json_minisig": None},
         "O manifesto de atualização não tem assinatura (HTTP 404)."),
        ("a manifest that claims another version", {"latest_json": json.dumps(claimed).encode()},
         "O manifesto de atualização foi recusado: a assinatura do manifesto não confere."),
        ("a manifest whose entry points at the Debian package", {"latest_json": json.dumps(to_deb).encode()},
         "O manifesto de atualização foi recusado: a assinatura do manifesto não confere."),
        ("the program swapped on the server for the Debian package", {program: files[deb]},
         "A assinatura do pacote não confere."),
    ]
    for name, changes, message in refusals:
        publish(**changes)
        u = update()
        check(u.returncode == 1 and message in u.stderr and open(installed, "rb").read() == old and
              os.listdir(folder) == ["meterly"],
              f"{name}: refused with a clear message, the old program intact ({u.returncode}: {u.stderr.strip()})")

    publish()
    u = update()
    check(u.returncode == 0 and f"atualizado para {version}" in u.stdout,
          f"meterly update installs the release ({u.returncode}: {u.stdout.strip()} {u.stderr.strip()})")
    check(open(installed, "rb").read() == files[program] and run(installed, "--version").stdout == f"meterly {version}\n",
          "... the program is the release's, and answers with its version")
    check(os.stat(installed).st_mode & 0o777 == 0o700 and os.listdir(folder) == ["meterly"],
          "... with the old program's mode, and nothing left beside it")
    again = update("--check", installed_version="")
    check(again.returncode == 0 and again.stdout == f"instalada: {version}\nnenhuma versão mais nova\n",
          f"then nothing newer is offered ({again.stdout!r})")


if __name__ == "__main__":
    main()
