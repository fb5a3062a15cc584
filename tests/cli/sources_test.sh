#!/usr/bin/env bash
# `meterly sources` run as a newcomer would: a home with a Claude login and a Codex folder without one.
set -euo pipefail
meterly=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/.claude" "$home/.codex"
echo '{}' >"$home/.claude/.credentials.json"
run() { env -i PATH="$PATH" HOME="$home" "$meterly" "$@"; }

text=$(run sources)
echo "$text"
grep -qxF "Claude (claude)" <<<"$text"
grep -qxF "  [com login] Linux  $home/.claude" <<<"$text"
grep -qxF "  [sem login] Linux  $home/.codex" <<<"$text"
grep -qF "  nenhuma pasta encontrada. Instale o Grok CLI e rode \`grok login\`." <<<"$text"

json=$(run sources --json)
echo "$json"
expected='[{"id":"claude","name":"Claude","hint":"Instale o Claude Code e rode `claude` uma vez para fazer login.","candidates":[{"label":"Linux","path":"'"$home"'/.claude","found":true}]},{"id":"codex"'
[[ "$json" == "$expected"* ]] || { echo "unexpected JSON"; exit 1; }

# The environment override names the folder directly.
mkdir -p "$home/custom"
text=$(env -i PATH="$PATH" HOME="$home" CLAUDE_CONFIG_DIR="$home/custom" "$meterly" sources)
grep -qxF "  [sem login] Custom  $home/custom" <<<"$text"

# Bad arguments are refused with a usage line and exit code 2.
set +e
run sources --bogus 2>/dev/null; rc=$?
set -e
[ "$rc" -eq 2 ]
echo "ok"
