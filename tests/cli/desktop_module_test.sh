#!/usr/bin/env bash
# The program carries the desktop app as a module it loads only when the app starts: the commands never load
# GTK or WebKitGTK, the app loads from a memory file, and where that is not possible from a private file that
# is removed at once, or says plainly that it could not.
set -euo pipefail
meterly=$1
work=$(mktemp -d)
# The home of the cases with mounts of their own, beside the build: it keeps a writable mount while /tmp is
# made read-only.
home=$(mktemp -d -p "$PWD" home.XXXXXX)
trap 'rm -rf "$work" "$home"' EXIT
fail() { echo "FAIL $*"; exit 1; }

# The program itself names none of the desktop's libraries.
needed=$(readelf -d "$meterly" | grep NEEDED || true)
if grep -Eiq 'gtk|gdk|webkit|javascriptcore|soup' <<<"$needed"; then fail "the program links the desktop libraries: $needed"; fi

# A command's process maps none of them either.
maps=$(env -i PATH="$PATH" HOME="$work" LD_DEBUG=libs "$meterly" sources 2>&1 >/dev/null)
if grep -Eq 'libgtk|libwebkit' <<<"$maps"; then fail "meterly sources loaded the desktop libraries"; fi
echo "ok   the commands load no desktop library"

# Without a graphical session, the module loads and answers the way the app does; the loader's own trace
# (LD_DEBUG=files) tells from where it was loaded.
expect_no_session() {
  local out rc
  set +e
  out=$("$@" 2>&1)
  rc=$?
  set -e
  [ "$rc" -eq 2 ] || fail "exit code $rc ($out)"
  grep -qF "a bandeja precisa de uma sessão gráfica" <<<"$out" || fail "unexpected text: $out"
  loaded=$(grep -o 'file=[^ ]*meterly-desktop[^ ]*\|file=/proc/self/fd/[0-9]*' <<<"$out" | head -n1 || true)
}
expect_no_session env -i PATH="$PATH" HOME="$work" LD_DEBUG=files "$meterly"
[[ "$loaded" == file=/proc/self/fd/* ]] || fail "not loaded from a memory file ($loaded)"
echo "ok   the desktop module loads from memory ($loaded)"

# The popover's process is the app's own: started by hand, without the app's socket as descriptor 3, it says
# so and ends, whether or not a session is there.
set +e
out=$(env -i PATH="$PATH" HOME="$work" DISPLAY=:0 "$meterly" --popover-process 2>&1 3<&-)
rc=$?
set -e
[ "$rc" -eq 2 ] && grep -qF "é usado só pelo próprio aplicativo da bandeja" <<<"$out" ||
  fail "meterly --popover-process by hand: exit code $rc ($out)"
echo "ok   the popover's process started by hand says it is the app's own"

# The other paths need a mount table of their own: in a private mount namespace, as root or in a user namespace.
# A sanitizer build needs /proc itself (its options and its leak check at exit), so it stops here.
if grep -q 'libasan\|libtsan' <<<"$needed"; then
  echo "skip: the cases without /proc need a build without sanitizers"
  exit 0
fi
ns=(unshare -m --propagation private)
if [ "$(id -u)" -ne 0 ]; then ns+=(-r); fi
if ! "${ns[@]}" sh -c 'mount -t tmpfs none /proc' 2>/dev/null; then
  echo "skip: this system allows no mounts in a private mount namespace"
  exit 0
fi
# Runs the program with /proc hidden and /tmp itself read-only, the variables given as arguments. /tmp is
# made read-only through a bind mount of its own, so that the program and the test's home stay as they are
# wherever the build is (the home, under /tmp or not, keeps a writable mount of its own).
hidden() {
  "${ns[@]}" sh -c 'mount -t tmpfs none /proc && mount --bind "$1" "$1" && mount --rbind /tmp /tmp &&
                    mount -o remount,bind,ro /tmp && shift 2 && exec env -i "$@"' \
    sh "$home" x PATH="$PATH" LD_DEBUG=files "$@" "$meterly"
}

# Without /proc a memory file cannot be opened by name: a private file in TMPDIR takes its place, and is gone
# afterwards.
mkdir -p "$home/tmp"
expect_no_session hidden HOME="$home" TMPDIR="$home/tmp"
[[ "$loaded" == "file=$home/tmp/meterly-desktop-"* ]] || fail "not loaded from TMPDIR ($loaded)"
[ -z "$(ls -A "$home/tmp")" ] || fail "a module file was left behind: $(ls -A "$home/tmp")"
echo "ok   without /proc the module loads from a private file in TMPDIR, which is removed ($loaded)"

# A folder others may write to is passed over (they could swap the file before it is loaded); with /tmp
# read-only too, the user's cache folder takes the module.
mkdir -p "$home/open" "$home/.cache"
chmod 777 "$home/open"
expect_no_session hidden HOME="$home" TMPDIR="$home/open"
[[ "$loaded" == "file=$home/.cache/meterly-desktop-"* ]] || fail "not loaded from the cache folder ($loaded)"
[ -z "$(ls -A "$home/open")" ] || fail "a module file was written to a folder others may write to"
[ -z "$(ls -A "$home/.cache")" ] || fail "a module file was left behind: $(ls -A "$home/.cache")"
echo "ok   ... passing over a folder others may write to, and a read-only /tmp, for the cache folder ($loaded)"

# With nowhere to put it, the app says so, with every place's reason, and ends with code 1.
rmdir "$home/.cache"
set +e
out=$(hidden HOME="$home" TMPDIR="$home/open" 2>&1 | grep -v '^ *[0-9]*:')
rc=${PIPESTATUS[0]}
set -e
[ "$rc" -eq 1 ] || fail "exit code $rc ($out)"
for part in "meterly: não foi possível carregar o aplicativo da bandeja (" "$home/open: others may write to this folder" \
            "/tmp: Read-only file system" "$home/.cache: No such file or directory"; do
  grep -qF "$part" <<<"$out" || fail "no \"$part\" in: $out"
done
echo "ok   with nowhere to load it from, a clear error: $out"

# A library the module needs is missing (an empty file bound over it): that is the answer at once, with the
# loader's reason, and no other place is tried. The tray's module needs dbusmenu's library (and no WebKitGTK:
# the popover's module, the only one that does, loads only in the popover's own process).
missing() {
  local library=$1
  shift
  "${ns[@]}" sh -c 'mount --bind /dev/null "$1" && shift && exec env -i "$@"' \
    sh "$library" PATH="$PATH" HOME="$home" TMPDIR="$home/tmp" "$meterly" "$@" 2>&1
}
library_file() { readlink -f "$(ldconfig -p | awk -v name="$1" '$1 == name {print $NF; exit}')"; }
dbusmenu=$(library_file libdbusmenu-glib.so.4)
webkit=$(library_file libwebkit2gtk-4.1.so.0)
[ -f "$dbusmenu" ] && [ -f "$webkit" ] || fail "dbusmenu's or WebKitGTK's library not found"
rm -rf "$home/tmp" && mkdir "$home/tmp"
set +e
out=$(missing "$dbusmenu")
rc=$?
set -e
[ "$rc" -eq 1 ] || fail "exit code $rc ($out)"
grep -qE "^meterly: não foi possível carregar o aplicativo da bandeja \([^;]*libdbusmenu-glib\.so\.4: [^;]*\)$" <<<"$out" ||
  fail "unexpected text: $out"
[ -z "$(ls -A "$home/tmp")" ] || fail "another place was tried after the module's own failure"
echo "ok   a library the module needs is missing: said at once ($out)"

# Without WebKitGTK the tray's module still loads (and answers that there is no session here).
set +e
out=$(missing "$webkit")
rc=$?
set -e
[ "$rc" -eq 2 ] && grep -qF "a bandeja precisa de uma sessão gráfica" <<<"$out" ||
  fail "the tray's module needed WebKitGTK: exit code $rc ($out)"
echo "ok   the tray's module loads without WebKitGTK"

# The popover's module is the one that needs it.
set +e
out=$(missing "$webkit" --popover-process)
rc=$?
set -e
[ "$rc" -eq 1 ] || fail "exit code $rc ($out)"
grep -qE "^meterly: não foi possível carregar a janela do aplicativo \([^;]*libwebkit2gtk-4\.1\.so\.0: [^;]*\)$" <<<"$out" ||
  fail "unexpected text: $out"
echo "ok   the popover's module needs WebKitGTK, and says so when it is missing ($out)"
