#!/usr/bin/env bash
# `meterly logs` on a home with Claude and Codex logins and a few log lines written just now.
set -euo pipefail
meterly=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
now=$(date -u +%Y-%m-%dT%H:%M:%SZ)
mkdir -p "$home/.claude/projects/p" "$home/.codex/sessions/2026/06/15"
echo '{}' >"$home/.claude/.credentials.json"
echo '{}' >"$home/.codex/auth.json"
cat >"$home/.claude/projects/p/s.jsonl" <<JSONL
{"type":"user","timestamp":"$now","message":{"role":"user","content":"oi"}}
{"type":"assistant","timestamp":"$now","requestId":"r1","message":{"id":"m1","model":"claude-sonnet-4-20250514","usage":{"input_tokens":1000000,"output_tokens":1}}}
{"type":"assistant","timestamp":"$now","requestId":"r1","message":{"id":"m1","model":"claude-sonnet-4-20250514","usage":{"input_tokens":1000000,"output_tokens":2}}}
JSONL
cat >"$home/.codex/sessions/2026/06/15/rollout-a.jsonl" <<JSONL
{"timestamp":"$now","type":"turn_context","payload":{"model":"gpt-5-codex"}}
{"timestamp":"$now","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"total_tokens":9},"last_token_usage":{"input_tokens":7,"cached_input_tokens":2,"output_tokens":2}}}}
JSONL
run() { env -i PATH="$PATH" HOME="$home" XDG_CONFIG_HOME="$home/config" TZ=UTC "$meterly" "$@"; }

json=$(run logs --json)
echo "$json"
python3 - "$json" <<'PY'
import json, sys
data = json.loads(sys.argv[1])
assert [e["id"] for e in data] == ["claude", "codex", "antigravity", "grok", "kimi"], data
claude, codex = data[0], data[1]
assert claude["tokens"]["today"]["outputTokens"] == 2, claude
assert claude["tokens"]["today"]["costUsd"] == 3.00003, claude
assert claude["tokens"]["models"][0]["model"] == "claude-sonnet-4"
assert claude["tokens"]["sources"] == ["Linux"]
assert claude["activity"]["todayMinutes"] == 5, claude
assert codex["tokens"]["today"]["inputTokens"] == 5 and codex["tokens"]["today"]["cacheReadTokens"] == 2, codex
assert codex["tokens"]["models"][0]["model"] == "gpt-5-codex"
assert data[2]["tokens"] is None and data[2]["activity"]["weekMinutes"] == 0
PY

# Only the enabled services are read once settings name some.
mkdir -p "$home/config/Meterly"
echo '{"enabled": ["codex"]}' >"$home/config/Meterly/settings.json"
json=$(run logs --json)
[[ "$json" == '[{"id":"codex",'* ]] || { echo "expected only codex: $json"; exit 1; }

text=$(run logs)
echo "$text"
grep -qF "ChatGPT" <<<"$text"
grep -qF "atividade: hoje 5 min" <<<"$text"
echo ok
