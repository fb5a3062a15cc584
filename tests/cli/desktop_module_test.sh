#!/usr/bin/env bash
# The program carries the desktop app as a module it loads only when the app starts: the commands never load
# GTK or WebKitGTK, the app loads from a memory file, and where that is not possible from a private file that
# is removed at once, or says plainly that it could not.
set -euo pipefail
meterly=$1
work=$(mktemp -d)
# A home outside /tmp, for the cases that hide /tmp behind a read-only mount.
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

# Without a graphical session, the module loads and answers the way the app does.
expect_no_session() {
  local out rc
  set +e
  out=$("$@" 2>&1)
  rc=$?
  set -e
  [ "$rc" -eq 2 ] || fail "exit code $rc ($out)"
  grep -qF "a bandeja precisa de uma sessão gráfica" <<<"$out" || fail "unexpected text: $out"
}
expect_no_session env -i PATH="$PATH" HOME="$work" "$meterly"
echo "ok   the desktop module loads from memory"

# The other paths need a mount table of their own: in a private mount namespace, as root or in a user namespace.
# A sanitizer build needs /proc itself (its options and its leak check at exit), so it stops here.
if grep -q 'libasan\|libtsan' <<<"$needed"; then
  echo "skip: the cases without /proc need a build without sanitizers"
  exit 0
fi
ns=(unshare -m --propagation private)
if [ "$(id -u)" -ne 0 ]; then ns+=(-r); fi
if ! "${ns[@]}" true 2>/dev/null; then
  echo "skip: this system allows no private mount namespace"
  exit 0
fi

# Without /proc a memory file cannot be opened by name: a private file in TMPDIR takes its place, and is gone
# afterwards.
mkdir -p "$work/tmp"
expect_no_session "${ns[@]}" sh -c 'mount -t tmpfs none /proc && exec env -i PATH="$PATH" HOME="$1" TMPDIR="$1/tmp" "$2"' \
  sh "$work" "$meterly"
[ -z "$(ls -A "$work/tmp")" ] || fail "a module file was left behind: $(ls -A "$work/tmp")"
echo "ok   without /proc the module loads from a private file, which is removed"

# With /tmp read-only and no other folder named, the user's cache folder takes the module.
mkdir -p "$home/.cache"
expect_no_session "${ns[@]}" sh -c 'mount -t tmpfs none /proc && mount -t tmpfs -o ro none /tmp &&
                                    exec env -i PATH="$PATH" HOME="$1" "$2"' sh "$home" "$meterly"
[ -z "$(ls -A "$home/.cache")" ] || fail "a module file was left behind: $(ls -A "$home/.cache")"
echo "ok   ... or, where the temporary folder cannot take it, from one in the user's cache folder"

# With nowhere to put it, the app says so and ends with code 1.
rmdir "$home/.cache"
set +e
out=$("${ns[@]}" sh -c 'mount -t tmpfs none /proc && mount -t tmpfs -o ro none /tmp &&
                        exec env -i PATH="$PATH" HOME="$1" "$2"' sh "$home" "$meterly" 2>&1)
rc=$?
set -e
[ "$rc" -eq 1 ] || fail "exit code $rc ($out)"
grep -qF "meterly: não foi possível carregar o aplicativo da bandeja (" <<<"$out" || fail "unexpected text: $out"
echo "ok   with nowhere to load it from, a clear error: $out"
