#!/usr/bin/env python3
"""`meterly status` as a newcomer runs it: a home with Claude and Codex logins and logs, the services pointed at
a TLS server on loopback (Python's own http.server and ssl, with a test CA made by the openssl command), and a
home without any login."""
import json
import os
import subprocess
import sys
import tempfile
from datetime import datetime, timedelta, timezone
from http.server import BaseHTTPRequestHandler

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import tls_loopback  # noqa: E402
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import terminal  # noqa: E402

METERLY = sys.argv[1]
NOW = datetime.now(timezone.utc).replace(microsecond=0)
received = []


def iso(t):
    return t.strftime("%Y-%m-%dT%H:%M:%SZ")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        received.append((self.path, self.headers.get("Authorization")))
        if self.path == "/api/oauth/usage" and self.headers.get("Authorization") == "Bearer tok-claude":
            body = {"five_hour": {"utilization": 38, "resets_at": iso(NOW + timedelta(hours=2, minutes=7, seconds=30))},
                    "seven_day": {"utilization": 71.5, "resets_at": iso(NOW + timedelta(days=3, hours=4, minutes=1))},
                    "seven_day_opus": {"utilization": 100, "resets_at": iso(NOW + timedelta(days=2, minutes=30))},
                    "seven_day_sonnet": {"utilization": 48, "resets_at": iso(NOW + timedelta(days=3, hours=12, minutes=30))}}
            status = 200
        elif self.path == "/backend-api/wham/usage" and self.headers.get("Authorization") == "Bearer tok-codex":
            body = {"plan_type": "plus", "rate_limit": {
                "primary_window": {"used_percent": 12, "limit_window_seconds": 18000,
                                   "reset_at": int((NOW + timedelta(hours=1, seconds=20)).timestamp())},
                "secondary_window": {"used_percent": 40, "limit_window_seconds": 604800,
                                     "reset_at": int((NOW + timedelta(days=2, seconds=20)).timestamp())}}}
            status = 200
        else:
            body, status = {}, 401
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass



def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def meterly(home, *args, env=None):
    base = {"PATH": "/usr/bin:/bin", "HOME": home, "XDG_CONFIG_HOME": os.path.join(home, "config"), "TZ": "UTC"}
    out = subprocess.run([METERLY, "status", *args], capture_output=True, text=True, env={**base, **(env or {})}, timeout=120)
    assert out.returncode == 0, (out.returncode, out.stdout, out.stderr)
    return out.stdout


def in_terminal(home, env):
    """`meterly status` with its standard output on a pseudo-terminal; what it wrote there."""
    base = {"PATH": "/usr/bin:/bin", "HOME": home, "XDG_CONFIG_HOME": os.path.join(home, "config"), "TZ": "UTC"}
    return terminal.in_terminal(METERLY, ["status"], {**base, **env})


def main():
    work = tempfile.mkdtemp(prefix="meterly-status-")
    _, origin = tls_loopback.serve(Handler, work)

    home = os.path.join(work, "home")
    expiry = int((NOW + timedelta(hours=5)).timestamp() * 1000)
    write(os.path.join(home, ".claude", ".credentials.json"),
          json.dumps({"claudeAiOauth": {"accessToken": "tok-claude", "expiresAt": expiry, "subscriptionType": "max",
                                        "rateLimitTier": "default_claude_max_20x"}}))
    write(os.path.join(home, ".claude", "projects", "p", "s.jsonl"),
          json.dumps({"type": "assistant", "timestamp": iso(NOW), "requestId": "r1",
                      "message": {"id": "m1", "model": "claude-sonnet-4-20250514",
                                  "usage": {"input_tokens": 1000000, "output_tokens": 2}}}) + "\n")
    write(os.path.join(home, ".codex", "auth.json"), json.dumps({"tokens": {"access_token": "tok-codex", "account_id": "acc"}}))
    write(os.path.join(home, ".codex", "sessions", "2026", "12", "13", "rollout-a.jsonl"),
          json.dumps({"timestamp": iso(NOW), "type": "turn_context", "payload": {"model": "gpt-5-codex"}}) + "\n" +
          json.dumps({"timestamp": iso(NOW), "type": "event_msg", "payload": {"type": "token_count", "info": {
              "total_token_usage": {"total_tokens": 9},
              "last_token_usage": {"input_tokens": 7, "cached_input_tokens": 2, "output_tokens": 2}}}}) + "\n")
    env = {"METERLY_CLAUDE_API": origin, "METERLY_CHATGPT_WEB": origin, "METERLY_CA_FILE": os.path.join(work, "ca.pem")}

    text = meterly(home, env=env)
    print(text)
    for expected in [
        "Nenhum serviço ligado nas configurações: consultando os cinco.",
        "Claude · Max 20x · ok",
        ": 38% · renova em 2h 07m",
        ": 72% · renova em 3d 4h",  # 71.5 rounds to the even neighbour
        "tokens hoje:    1.000.002 tokens",
        "atividade: hoje 5 min",
        "ChatGPT · Plus · ok",
        ": 12% · renova em 1h",
        ": 40% · renova em 2d",
        "Grok · não configurado",
        "Kimi · não configurado",
    ]:
        assert expected in text, f"missing {expected!r}"
    assert "tok-claude" not in text and "tok-codex" not in text
    # Each window with a pace has it on the next line. The figures move by a point in about three minutes of
    # the real clock (five-hour windows) or a day (weekly ones), far from any rounding edge.
    lines = text.splitlines()
    for window, pace in [
        ("  Sessão · 5h: 38% · renova em 2h 07m", "20% abaixo do ritmo"),  # 57.5 % of the window gone by
        ("  Semana: 72% · renova em 3d 4h", "17% acima do ritmo · esgota em ~1d 12h"),  # 54.75 % gone by
        ("  Semana · Opus: 100% · renova em 2d", "limite atingido"),
        ("  Semana · Sonnet: 48% · renova em 3d 12h", "no ritmo"),  # 49.7 % gone by
        ("  Sessão · 5h: 12% · renova em 1h", "68% abaixo do ritmo"),
        ("  Semana: 40% · renova em 2d", "31% abaixo do ritmo"),
    ]:
        assert window in lines, f"missing {window!r}"
        assert lines[lines.index(window) + 1] == "    " + pace, (window, lines[lines.index(window) + 1])
    assert ("/api/oauth/usage", "Bearer tok-claude") in received
    assert ("/backend-api/wham/usage", "Bearer tok-codex") in received

    data = json.loads(meterly(home, "--json", env=env))
    assert [s["id"] for s in data] == ["claude", "codex", "antigravity", "grok", "kimi"], data
    claude, codex = data[0], data[1]
    assert claude["status"] == "ok" and claude["plan"] == "Max 20x", claude
    assert [w["id"] for w in claude["windows"]] == ["five_hour", "seven_day", "seven_day_opus", "seven_day_sonnet"], claude
    # The pace of each window as of the reading, after the window's own members.
    for w in claude["windows"] + codex["windows"]:
        assert list(w) == ["id", "label", "usedPercent", "resetsAt", "pace"], w
        assert list(w["pace"]) == ["elapsed", "projected", "exhaustsAt"], w
        assert 0 < w["pace"]["elapsed"] < 1 and w["pace"]["projected"] > 0, w
    session, week = claude["windows"][0]["pace"], claude["windows"][1]["pace"]
    assert abs(session["elapsed"] - 0.575) < 0.01 and session["exhaustsAt"] is None, session
    assert abs(week["projected"] - 71.5 / 0.5475) < 1, week
    runs_out = datetime.strptime(week["exhaustsAt"], "%Y-%m-%dT%H:%M:%SZ").replace(tzinfo=timezone.utc)
    assert timedelta(hours=36) < runs_out - NOW < timedelta(hours=37), week
    assert claude["tokens"]["today"]["outputTokens"] == 2 and claude["readingLogs"] is False, claude
    assert claude["activity"]["todayMinutes"] == 5, claude
    assert codex["status"] == "ok" and codex["tokens"]["today"]["inputTokens"] == 5, codex
    assert all(s["status"] == "unconfigured" for s in data[2:]), data[2:]

    # On a terminal the meters take the tray's colours by alert level: green below 70 %, amber from 70 %, red
    # from 90 %; never with NO_COLOR, nor into a pipe (above).
    coloured = in_terminal(home, env)
    for percent, colour in (("38%", "32"), ("72%", "33"), ("100%", "31"), ("48%", "32")):
        assert f"\x1b[{colour}m{percent}\x1b[0m" in coloured, (percent, repr(coloured[:600]))
    assert "\x1b[" not in in_terminal(home, {**env, "NO_COLOR": "1"})
    assert "\x1b[" not in text

    # Only the enabled services once settings name some.
    write(os.path.join(home, "config", "Meterly", "settings.json"), '{"enabled": ["codex"], "favorites": []}')
    text = meterly(home, env=env)
    assert "consultando os cinco" not in text and text.startswith("ChatGPT"), text

    # Text from outside never reaches the terminal raw: a plan name with escape sequences (set the title,
    # clear the screen, a C1 control sequence introducer) shows them escaped.
    hostile = os.path.join(work, "hostile")
    write(os.path.join(hostile, ".claude", ".credentials.json"),
          json.dumps({"claudeAiOauth": {"accessToken": "tok-claude", "expiresAt": expiry,
                                        "subscriptionType": "pro\u001b]0;pwned\u0007\u001b[2J\u009b31m"}}))
    write(os.path.join(hostile, "config", "Meterly", "settings.json"), '{"enabled": ["claude"]}')
    text = meterly(hostile, env=env)
    assert "\x1b" not in text and "\x07" not in text and "\u009b" not in text, repr(text)
    assert "Pro\\x1b]0;pwned\\x07\\x1b[2J\\u009b31m" in text, repr(text)

    # A fresh machine: no logins, no settings, no service variables.
    empty = os.path.join(work, "empty")
    os.makedirs(empty)
    text = meterly(empty)
    print(text)
    assert text.count("não configurado") == 5, text
    assert "Instale e entre no Claude Code" in text and "tokens" not in text, text
    print("ok")


if __name__ == "__main__":
    main()
