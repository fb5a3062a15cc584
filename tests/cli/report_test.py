#!/usr/bin/env python3
"""`meterly report` on a home whose logs span three months: the three formats against each other and the
ledger's own totals, the days of logs deleted after a first run, the colours of a terminal, the usage
errors, and a damaged history file. The history is read with Debian's sqlite3 shell too."""
import csv
import datetime as dt
import io
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import terminal  # noqa: E402

meterly = sys.argv[1]
home = tempfile.mkdtemp()
state = os.path.join(home, "state")
today = dt.datetime.now(dt.timezone.utc).date()


def env(**extra):
    e = {"PATH": os.environ["PATH"], "HOME": home, "XDG_CONFIG_HOME": os.path.join(home, "config"),
         "XDG_STATE_HOME": state, "TZ": "UTC"}
    e.update(extra)
    return e


def run(*args, expect=0, **extra):
    p = subprocess.run([meterly, *args], env=env(**extra), capture_output=True, text=True)
    if p.returncode != expect:
        raise SystemExit(f"meterly {' '.join(args)}: exit {p.returncode}, expected {expect}\n{p.stdout}\n{p.stderr}")
    return p


def in_terminal(*args, **extra):
    return terminal.in_terminal(meterly, args, env(**extra))


def claude(day, message, output, cwd):
    stamp = f"{day.isoformat()}T10:00:00Z"
    return json.dumps({"type": "assistant", "cwd": cwd, "timestamp": stamp, "requestId": "r" + message,
                       "message": {"id": message, "model": "claude-sonnet-4-5",
                                   "usage": {"input_tokens": 1000, "output_tokens": output}}}) + "\n"


def write_log(path, text, day):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    when = dt.datetime.combine(day, dt.time(12), dt.timezone.utc).timestamp()
    os.utime(path, (when, when))


try:
    os.makedirs(os.path.join(home, ".claude", "projects"))
    open(os.path.join(home, ".claude", ".credentials.json"), "w").write("{}")
    projects = os.path.join(home, ".claude", "projects")
    # Three sessions: one 70 days old, one 40 days old in a project whose name has a comma, one of today.
    days = [today - dt.timedelta(days=70), today - dt.timedelta(days=40), today]
    write_log(f"{projects}/old/s-old.jsonl", claude(days[0], "a", 10, "/home/ana/old") + claude(days[0], "b", 20, "/home/ana/old"), days[0])
    write_log(f"{projects}/site/s-site.jsonl", claude(days[1], "c", 30, "/home/ana/site, v2"), days[1])
    write_log(f"{projects}/app/s-app.jsonl", claude(days[2], "d", 40, "/home/ana/app"), days[2])

    first = json.loads(run("report", "monthly", "--json").stdout)
    assert first["report"] == "monthly" and first["service"] is None, first
    assert first["totals"]["outputTokens"] == 100 and first["totals"]["inputTokens"] == 4000, first
    months = sorted({d.strftime("%Y-%m") for d in days})
    assert [r["period"] for r in first["rows"]] == months, first
    assert sum(r["outputTokens"] for r in first["rows"]) == 100

    # The ledger's own totals for the last 30 days agree with the daily report of the same days.
    logs = json.loads(run("logs", "--json").stdout)
    since = (today - dt.timedelta(days=29)).isoformat()
    daily = json.loads(run("report", "daily", "--since", since, "--service", "claude", "--json").stdout)
    assert daily["totals"]["outputTokens"] == logs[0]["tokens"]["last30Days"]["outputTokens"] == 40, (daily, logs[0])
    assert abs(daily["totals"]["costUsd"] - logs[0]["tokens"]["last30Days"]["costUsd"]) < 1e-9

    # The tool deletes its oldest sessions: the history keeps their days.
    shutil.rmtree(f"{projects}/old")
    shutil.rmtree(f"{projects}/site")
    after = json.loads(run("report", "monthly", "--json").stdout)
    assert after["rows"] == first["rows"] and after["totals"] == first["totals"], (first, after)

    # CSV: RFC 4180, a header row, the comma in a project's name quoted.
    raw = subprocess.run([meterly, "report", "session", "--csv"], env=env(), capture_output=True, check=True).stdout
    text = raw.decode()
    assert text.count("\r\n") == text.count("\n") == 4, repr(text)
    rows = list(csv.reader(io.StringIO(text, newline="")))
    assert rows[0][:5] == ["service", "session", "project", "first", "last"], rows[0]
    assert len(rows) == 4, rows
    assert any(r[2] == "/home/ana/site, v2" for r in rows[1:]), rows
    assert '"/home/ana/site, v2"' in text
    assert sum(int(r[rows[0].index("output_tokens")]) for r in rows[1:]) == 100

    projects_json = json.loads(run("report", "project", "--json").stdout)
    assert sorted(r["project"] for r in projects_json["rows"]) == ["/home/ana/app", "/home/ana/old", "/home/ana/site, v2"]
    assert all(r["sessions"] == 1 for r in projects_json["rows"])

    # The table: aligned columns, a totals row; colours only on a terminal, and never with NO_COLOR.
    table = run("report", "monthly").stdout
    lines = table.splitlines()
    assert lines[0].startswith("mês") and lines[-1].startswith("total"), table
    assert "\x1b[" not in table
    widths = {line.rstrip().rfind("$") for line in lines[1:]}
    assert len(widths) == 1, table  # the cost column ends in the same place on every row
    coloured = in_terminal("report", "weekly")
    assert "\x1b[1;36m" in coloured and "\x1b[0m" in coloured, repr(coloured)
    assert "\x1b[" not in in_terminal("report", "weekly", NO_COLOR="1")

    # Usage errors say what is wrong and exit with 2.
    for args in (["report"], ["report", "yearly"], ["report", "daily", "--since", "2026-13-01"],
                 ["report", "daily", "--json", "--csv"], ["report", "daily", "--service", "nope"],
                 ["report", "daily", "--since", "2026-06-02", "--until", "2026-06-01"], ["report", "daily", "--bogus"]):
        p = run(*args, expect=2)
        assert p.stderr.strip() and "uso:" in p.stderr or "depois" in p.stderr, p.stderr

    # Off on request; an empty range is said plainly.
    assert "desligado" in run("report", "daily", expect=1, METERLY_HISTORY="off").stderr
    assert "Nada no histórico" in run("report", "daily", "--until", "2000-01-01").stdout

    # The database is one the sqlite3 shell reads, with its days in it.
    db = os.path.join(state, "meterly", "history.db")
    assert oct(os.stat(db).st_mode & 0o777) == "0o600"
    shell = subprocess.run(["sqlite3", db, "SELECT sum(output_tokens) FROM usage_day; PRAGMA integrity_check;"],
                           capture_output=True, text=True, check=True).stdout.split()
    assert shell == ["100", "ok"], shell

    # A damaged file is moved aside, said once, and a new history begins from the logs still there.
    with open(db, "wb") as f:
        f.write(b"not a database" * 1000)
    for side in ("-wal", "-shm"):
        if os.path.exists(db + side):
            os.remove(db + side)
    p = run("report", "monthly", "--json")
    assert "danificado" in p.stderr and "history.db.damaged-" in p.stderr, p.stderr
    assert json.loads(p.stdout)["totals"]["outputTokens"] == 40
    assert any(name.startswith("history.db.damaged-") for name in os.listdir(os.path.dirname(db)))
    assert "danificado" not in run("report", "monthly").stderr
    print("ok")
finally:
    shutil.rmtree(home, ignore_errors=True)
