#!/usr/bin/env python3
"""The Windows HTTPS client and Claude adapter under Wine, against a TLS server on loopback.

The server (Python's own http.server and ssl) answers as each case scripts it and records what it received;
wire_probe.exe, run under Wine, makes the request with WinHTTP and prints the outcome. The test CA is made
with the openssl command and trusted in the test's Wine prefix only.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import tls_loopback  # noqa: E402

WINE_RUN, PROBE = sys.argv[1], sys.argv[2]


class State:
    script = {"status": 200, "body": "{}", "headers": {}}
    received = []
    lock = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        with State.lock:
            State.received.append({"path": self.path, "headers": {k.lower(): v for k, v in self.headers.items()}})
            script = dict(State.script)
        if script.get("hang"):
            time.sleep(script["hang"])
        body = script["body"].encode()
        self.send_response(script["status"])
        for k, v in script.get("headers", {}).items():
            self.send_header(k, v)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass




def probe(*args, env=None):
    out = subprocess.run([WINE_RUN, PROBE, *args], capture_output=True, text=True, env={**os.environ, **(env or {})}, timeout=120)
    lines = [l for l in out.stdout.splitlines() if l.startswith("{")]
    if out.returncode != 0 or not lines:
        raise AssertionError(f"probe {args} failed ({out.returncode}): {out.stdout} {out.stderr}")
    return json.loads(lines[-1])


passed = failed = 0


def case(name, fn):
    global passed, failed
    with State.lock:
        State.received = []
        State.script = {"status": 200, "body": "{}", "headers": {}}
    try:
        fn()
        passed += 1
        print(f"ok   {name}")
    except AssertionError as e:
        failed += 1
        print(f"FAIL {name}: {e}")


def main():
    work = tempfile.mkdtemp(prefix="meterly-wine-wire-")
    try:
        server, origin = tls_loopback.serve(Handler, work)

        def untrusted():
            r = probe("get", origin + "/x", "--bearer", "tok")
            assert r.get("error") == "tls", r
            assert not State.received, "nothing reaches a server the client does not trust"
        case("an untrusted server is refused", untrusted)

        ca = subprocess.run(["winepath", "-w", os.path.join(work, "ca.pem")], capture_output=True, text=True).stdout.strip()
        out = subprocess.run([WINE_RUN, PROBE, "trust", ca], capture_output=True, text=True)
        assert out.returncode == 0, f"trust failed: {out.stdout}{out.stderr}"

        def request_and_headers():
            State.script = {"status": 200, "body": '{"ok":true}', "headers": {"X-Answer": "42"}}
            r = probe("get", origin + "/api/oauth/usage", "--bearer", "tok-1", "--ua", "claude-code/2.1.0", "--anthropic-beta", "oauth-2025-04-20")
            assert r["status"] == 200 and r["body"] == '{"ok":true}' and r["headers"]["x-answer"] == "42", r
            got = State.received[-1]
            assert got["path"] == "/api/oauth/usage", got
            assert got["headers"]["authorization"] == "Bearer tok-1", got
            assert got["headers"]["user-agent"] == "claude-code/2.1.0", got
            assert got["headers"]["anthropic-beta"] == "oauth-2025-04-20", got
        case("request, headers and answer", request_and_headers)

        def default_agent():
            probe("get", origin + "/")
            assert State.received[-1]["headers"]["user-agent"] == "Meterly/0.1.0", State.received[-1]
            assert "authorization" not in State.received[-1]["headers"]
        case("default user agent, no authorization", default_agent)

        def no_redirect():
            State.script = {"status": 302, "body": "", "headers": {"Location": origin + "/elsewhere"}}
            r = probe("get", origin + "/start", "--bearer", "tok")
            assert r["status"] == 302, r
            assert len(State.received) == 1, State.received
        case("redirects are not followed", no_redirect)

        def insecure():
            r = probe("get", f"http://localhost:{server.server_address[1]}/", "--bearer", "tok")
            assert r.get("error") == "insecure", r
            assert not State.received
        case("plain http is refused", insecure)

        def timeout():
            State.script = {"status": 200, "body": "{}", "hang": 5}
            start = time.time()
            r = probe("get", origin + "/slow", env={"PROBE_TIMEOUT_MS": "700"})
            assert "error" in r, r
            assert time.time() - start < 5, "the total time-out holds"
        case("time-out", timeout)

        def closed_port():
            r = probe("get", "https://localhost:1/")
            assert r.get("error") in ("connect", "other", "tls"), r
        case("nobody listening", closed_port)

        def claude_adapter():
            home = os.path.join(work, "home-claude")
            os.makedirs(home, exist_ok=True)
            with open(os.path.join(home, ".credentials.json"), "w") as f:
                f.write('{"claudeAiOauth":{"accessToken":"tok-c","expiresAt":99999999999999,"subscriptionType":"max","rateLimitTier":"default_claude_max_5x"}}')
            win_home = subprocess.run(["winepath", "-w", home], capture_output=True, text=True).stdout.strip()
            env = {"METERLY_CLAUDE_API": origin}
            rows = [
                (200, '{"five_hour":{"utilization":38,"resets_at":"2026-06-15T14:00:00Z"}}', "ok", None),
                (200, "not json", "error", "Resposta de uso inválida"),
                (401, "{}", "error", "Login do Claude Code inválido. Abra o Claude Code para renovar."),
                (403, "{}", "error", "Este login não tem acesso aos limites (token só de inferência?). Faça login com `claude`."),
                (500, "{}", "error", "API de uso respondeu 500"),
                (429, "{}", "error", "Limite de consultas atingido; tento de novo em alguns minutos."),
            ]
            for status, body, expected, message in rows:
                State.script = {"status": status, "body": body, "headers": {}}
                s = probe("claude", win_home, env=env)
                assert s["status"] == expected and s["message"] == message, (status, s)
                assert s["plan"] == "Max 5x", s
                assert "tok-c" not in json.dumps(s)
            assert State.received[0]["headers"]["authorization"] == "Bearer tok-c"
            assert State.received[0]["path"] == "/api/oauth/usage"
            s = probe("claude", win_home, env={"METERLY_CLAUDE_API": "http://localhost:1"})
            assert s["message"] == "Sem conexão com a API da Anthropic", s
        case("the Claude adapter's status rows", claude_adapter)

        def codex_and_kimi():
            home = os.path.join(work, "home-codex")
            os.makedirs(home, exist_ok=True)
            with open(os.path.join(home, "auth.json"), "w") as f:
                f.write('{"tokens":{"access_token":"opaque-codex","account_id":"acc-9"}}')
            win_home = subprocess.run(["winepath", "-w", home], capture_output=True, text=True).stdout.strip()
            State.script = {"status": 200, "body": '{"plan_type":"pro","rate_limit":{"primary_window":{"used_percent":5,"limit_window_seconds":18000}}}', "headers": {}}
            s = probe("codex", win_home, env={"METERLY_CHATGPT_WEB": origin})
            assert s["status"] == "ok" and s["plan"] == "Pro" and s["windows"][0]["id"] == "five_hour", s
            got = State.received[-1]
            assert got["path"] == "/backend-api/wham/usage" and got["headers"]["chatgpt-account-id"] == "acc-9", got
            for status, body, message in [
                (200, "<html>", "resposta inesperada do ChatGPT"),
                (401, "{}", "O ChatGPT recusou o token. Abra o Codex para renovar o login."),
                (403, "{}", "O ChatGPT recusou o token. Abra o Codex para renovar o login."),
                (429, "{}", "ChatGPT limitou as consultas; tentando de novo em instantes."),
                (502, "{}", "ChatGPT respondeu 502"),
            ]:
                State.script = {"status": status, "body": body, "headers": {}}
                s = probe("codex", win_home, env={"METERLY_CHATGPT_WEB": origin})
                assert s["status"] == "error" and s["message"] == message, (status, s)
            s = probe("codex", win_home, env={"METERLY_CHATGPT_WEB": "https://localhost:1"})
            assert s["message"] == "sem conexão com localhost", s

            kimi = os.path.join(work, "home-kimi")
            os.makedirs(os.path.join(kimi, "credentials"), exist_ok=True)
            with open(os.path.join(kimi, "credentials", "kimi-code.json"), "w") as f:
                f.write('{"access_token":"k-9","expires_at":99999999999.5}')
            win_kimi = subprocess.run(["winepath", "-w", kimi], capture_output=True, text=True).stdout.strip()
            State.script = {"status": 200, "body": '{"usages":{"limit_5h":{"used_ratio":0.25}},"user":{"membership":{"level":"LEVEL_BASIC"}}}', "headers": {}}
            s = probe("kimi", win_kimi, env={"METERLY_KIMI_API": origin})
            assert s["status"] == "ok" and s["plan"] == "Moderato" and s["windows"][0]["usedPercent"] == 25.0, s
            assert State.received[-1]["path"] == "/coding/v1/usages", State.received[-1]
            for status, body, message in [
                (200, '{"usages":{}}', "O Kimi não informou limites para este plano."),
                (200, "oops", "resposta inesperada do Kimi"),
                (401, "{}", "O Kimi recusou o token. Use o Kimi Code para renovar."),
                (403, "{}", "O Kimi recusou o token. Use o Kimi Code para renovar."),
                (500, "{}", "Kimi respondeu 500"),
            ]:
                State.script = {"status": status, "body": body, "headers": {}}
                s = probe("kimi", win_kimi, env={"METERLY_KIMI_API": origin})
                assert s["status"] == "error" and s["message"] == message, (status, s)
        case("the ChatGPT and Kimi adapters", codex_and_kimi)

        def grok():
            home = os.path.join(work, "home-grok")
            os.makedirs(os.path.join(home, "bin"), exist_ok=True)
            shutil.copy(os.path.join(os.path.dirname(PROBE), "runner_child.exe"), os.path.join(home, "bin", "grok.exe"))
            auth = os.path.join(home, "auth.json")
            fresh = os.path.join(work, "grok-fresh.json")
            with open(fresh, "w") as f:
                f.write('{"https://auth.test::u":{"key":"k-renewed","expires_at":"2999-01-01T00:00:00Z"}}')
            with open(auth, "w") as f:
                f.write('{"https://auth.test::u":{"key":"k-old","expires_at":"2000-01-01T00:00:00Z"}}')
            win = lambda p: subprocess.run(["winepath", "-w", p], capture_output=True, text=True).stdout.strip()
            State.script = {"status": 200, "body": '{"config":{"creditUsagePercent":12,"currentPeriod":{},"monthlyLimit":{"val":50},"used":{"val":12.5}}}', "headers": {}}
            env = {"METERLY_GROK_API": origin, "METERLY_GROK_AUTH": "https://auth.test",
                   "GROK_WRITE_FROM": win(fresh), "GROK_WRITE_TO": win(auth)}
            s = probe("grok", win(home), env=env)
            assert s["status"] == "ok" and s["plan"] == "SuperGrok" and len(s["windows"]) == 2, s
            assert State.received[-1]["headers"]["authorization"] == "Bearer k-renewed", State.received[-1]
            assert State.received[0]["path"].startswith("/v1/billing"), State.received[0]
        case("the Grok adapter with a renewal through grok.exe", grok)
        server.shutdown()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
