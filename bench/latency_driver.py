#!/usr/bin/env python3
"""The driver of bench/latency: how soon a change reaches the other side, and what the daemon
costs while nothing changes.

The daemon (`OVAgGoogleSvc run`, the real minute) serves agenda databases on the test servers
(Firebird on localhost:3050, MariaDB at OVAG_TEST_MYSQL_*) bound to calendars of the fake
Google. After its first pass:
  local   one appointment at a time inserted into the agenda by another session, each waited
          for until its event is on the fake Google (Firebird, then MySQL)
  google  events added on the fake Google every few seconds, each waited for until its row is
          in the agenda (Firebird)
  idle    two databases of three agendas each, nothing changing: the daemon's CPU over the
          minutes asked for (its timer's passes included)
Prints p50, p95 and the largest latency of each, and the idle CPU as a share of one core.

Started by bench/latency, which builds the programs and starts the fake; see bench/README.md.
"""
import argparse
import os
import random
import shutil
import socket
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from pass_driver import TABLE_DDL, cpu_seconds, fake_call  # noqa: E402

FB_DIR = os.environ.get("OVAG_TEST_FBSERVER_DIR", "/tmp/srv/f")
MY = {k: os.environ.get("OVAG_TEST_MYSQL_" + k.upper(), d) for k, d in
      (("host", "127.0.0.1"), ("port", "33306"), ("user", "ovag"), ("password", "ovagtest"))}
COLUMN_KEY = "chiave-bench"
MY_DDL = TABLE_DDL.replace("VARCHAR(40)", "VARCHAR(400)").replace(
    "BLOB SUB_TYPE TEXT", "LONGTEXT").replace("LASTMODIFICATIONTIME TIMESTAMP",
                                              "LASTMODIFICATIONTIME DATETIME(3)")
CRLF = "\r\n"


def fb(db, sql):
    return subprocess.run(["isql-fb", "-q", "-user", "SYSDBA", "-password", "dbkeyword",
                           *([db] if db else [])], input=sql, text=True, capture_output=True,
                          check=True).stdout


def my(schema, sql):
    return subprocess.run(["mariadb", "-h", MY["host"], "-P", MY["port"], "-u", MY["user"],
                           "-p" + MY["password"], "-N", "-B", *([schema] if schema else []),
                           "-e", sql], text=True, capture_output=True, check=True).stdout


class Database:
    """An agenda database on a test server with `agendas` tables bound to calendars."""

    def __init__(self, engine, name, calendars):
        self.engine, self.calendars = engine, calendars
        settings = "[Agenda]" + CRLF + "".join(f"A{i}=AG{i}{CRLF}" for i in range(len(calendars)))
        settings += CRLF + "[Googleid]" + CRLF + "".join(
            f"A{i}={c}{CRLF}" for i, c in enumerate(calendars))
        tables = "".join(TABLE_DDL.replace("AG1", f"AG{i}") if engine == "firebird" else
                         MY_DDL.replace("AG1", f"AG{i}") for i in range(len(calendars)))
        if engine == "firebird":
            self.file = f"{FB_DIR}/{name}.fdb"
            if os.path.exists(self.file):
                os.remove(self.file)
            self.db = "localhost:" + self.file
            text = settings.replace("'", "''").replace(CRLF, "' || ascii_char(13) || ascii_char(10) || '")
            fb(None, f"""create database '{self.db}' default character set UTF8;
{tables}
create table IMPOSTAZIONI (ID INTEGER, IMPOSTAZIONI BLOB SUB_TYPE TEXT);
commit;
insert into IMPOSTAZIONI values (1, '{text}');
commit;""")
            self.path = self.db
        else:
            self.db = name
            my(None, f"drop database if exists {name}; create database {name} character set utf8mb4")
            text = settings.replace("\\", "\\\\").replace("'", "''").replace(CRLF, "\\r\\n")
            my(name, tables + "create table IMPOSTAZIONI (ID INTEGER, IMPOSTAZIONI LONGTEXT);"
               f"insert into IMPOSTAZIONI values (1, '{text}');")
            self.path = (f"{MY['host']}\u00a3{name}#{MY['user']}={MY['password']}/p{MY['port']}")

    def insert(self, text, day, slot):
        when = f"current_date + {day}" if self.engine == "firebird" else \
            f"date_add(current_date, interval {day} day)"
        ora = f"'{7 + slot // 2:02d}:{30 * (slot % 2):02d}:00'"
        if self.engine == "firebird":
            fb(self.db, f"insert into AG0 (DATA, ORA, APPUNT, TEMPO, LASTMODIFICATIONTIME) values "
                        f"({when}, {ora}, '{text}', 0, current_timestamp); commit;")
        else:
            my(self.db, f"insert into AG0 (DATA, ORA, APPUNT, TEMPO, LASTMODIFICATIONTIME) values "
                        f"({when}, {ora}, HEX(AES_ENCRYPT('{text}', '{COLUMN_KEY}')), 0, "
                        "utc_timestamp(3))")

    def rows(self):
        if self.engine == "firebird":
            return int(fb(self.db, "select count(*) from AG0;").split()[-1])
        return int(my(self.db, "select count(*) from AG0").split()[-1])


def start_daemon(args, app, databases, poll_seconds):
    shutil.rmtree(app, ignore_errors=True)
    os.makedirs(app)
    svc = [args.svc, "--dir", app]
    for d in databases:
        subprocess.run(svc + ["config", "add-database", d.path], check=True, capture_output=True)
    with open(app + "/OVAgGoogle.ini", "w", newline="") as f:
        f.write(f"[Google]\r\nApiBaseUrl={args.base_url}\r\nOAuthBaseUrl={args.base_url}\r\n"
                f"PollSeconds={poll_seconds}\r\n\r\n")
    subprocess.run(svc + ["config", "column-key"], input=COLUMN_KEY, text=True, check=True,
                   capture_output=True)
    code = fake_call(args.base_url, "code", {})["code"]
    with open(app + "/SyncGoogle.ini", "w", newline="") as f:
        f.write(f"[{socket.gethostname()}]\r\nAuthorizationCode={code}\r\n\r\n")
    os.chmod(app + "/SyncGoogle.ini", 0o600)
    daemon = subprocess.Popen(svc + ["run"], stdout=subprocess.DEVNULL,
                              stderr=open(app + "/daemon.err", "w"))
    # The first pass (10 s after the start) gives the tables their signals.
    deadline = time.monotonic() + 120
    while '"lastPassEnded": ""' in state(app) or not state(app):
        if time.monotonic() > deadline or daemon.poll() is not None:
            sys.exit(f"latency: the daemon's first pass did not end (see {app})")
        time.sleep(0.2)
    return daemon


def state(app):
    try:
        with open(app + "/OVAgGoogle.state") as f:
            return f.read()
    except OSError:
        return ""


def stop(daemon):
    daemon.terminate()
    daemon.wait(timeout=60)


def calendars(n, prefix):
    return [f"{prefix}{i}{'0' * 20}@group.calendar.google.com" for i in range(n)]


def load(args, ids):
    fake_call(args.base_url, "reset", {})
    fake_call(args.base_url, "load", {"accounts": [{"email": "user@example.com", "calendars": [
        {"id": c, "summary": c[:8], "events": []} for c in ids]}]})


def events_on(args, calendar):
    items = fake_call(args.base_url, f"calendars/{calendar}/events")["items"]
    return sum(1 for e in items if e.get("status") != "cancelled")


def line(label, latencies):
    q = statistics.quantiles(latencies, n=20, method="inclusive")
    print(f"| {label} | {len(latencies)} | {statistics.median(latencies):.2f} | {q[18]:.2f} | "
          f"{max(latencies):.2f} |", flush=True)


def local_latency(args, engine):
    ids = calendars(1, "lat" + engine[:2])
    load(args, ids)
    d = Database(engine, "latency_" + engine, ids)
    daemon = start_daemon(args, f"{args.out}/local-{engine}", [d], 0)
    out = []
    try:
        for i in range(args.changes):
            d.insert(f"Lat {i}", 1 + i // 28, i % 28)
            t0 = time.monotonic()
            while events_on(args, ids[0]) < i + 1:
                if time.monotonic() - t0 > 120:
                    sys.exit(f"latency: local change {i} on {engine} did not arrive in 120 s")
                time.sleep(0.05)
            out.append(time.monotonic() - t0)
            time.sleep(random.uniform(0, 1))  # changes that come at any moment
    finally:
        stop(daemon)
    return out


def google_latency(args):
    ids = calendars(1, "latgo")
    load(args, ids)
    d = Database("firebird", "latency_google", ids)
    daemon = start_daemon(args, f"{args.out}/google", [d], args.poll_seconds)
    out, sent = [], []
    try:
        start = time.monotonic()
        next_at = start
        while len(out) < args.changes:
            now = time.monotonic()
            if len(sent) < args.changes and now >= next_at:
                i = len(sent)
                day = f"2027-0{1 + i // 28 % 9}-{1 + i % 28:02d}"
                fake_call(args.base_url, f"calendars/{ids[0]}/events", {
                    "summary": f"Da Google {i}", "start": {"dateTime": f"{day}T09:00:00Z"},
                    "end": {"dateTime": f"{day}T09:30:00Z"}})
                sent.append(time.monotonic())
                next_at = now + random.uniform(0, 2 * args.spacing)
            arrived = d.rows()
            while len(out) < min(arrived, len(sent)):
                out.append(time.monotonic() - sent[len(out)])
            if now - start > args.changes * args.spacing * 2 + 300:
                sys.exit("latency: Google's changes did not all arrive")
            time.sleep(0.2)
    finally:
        stop(daemon)
    return out


def idle_cost(args):
    ids = calendars(6, "idle")
    load(args, ids)
    dbs = [Database("firebird", "idle_fb", ids[:3]), Database("mysql", "idle_my", ids[3:])]
    daemon = start_daemon(args, f"{args.out}/idle", dbs, args.poll_seconds)
    try:
        time.sleep(5)
        requests = fake_call(args.base_url, "stats")["requests"]
        before, t0 = cpu_seconds(daemon.pid), time.monotonic()
        time.sleep(args.idle_minutes * 60)
        cpu, wall = cpu_seconds(daemon.pid) - before, time.monotonic() - t0
        requests = fake_call(args.base_url, "stats")["requests"] - requests - 1
    finally:
        stop(daemon)
    return cpu, wall, requests


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--svc", required=True)
    p.add_argument("--base-url", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--changes", type=int, default=100)
    p.add_argument("--spacing", type=float, default=5.0)
    p.add_argument("--poll-seconds", type=int, default=60)
    p.add_argument("--idle-minutes", type=float, default=10)
    p.add_argument("--scenarios", default="local,google,idle")
    args = p.parse_args()
    scenarios = args.scenarios.split(",")
    if "local" in scenarios or "google" in scenarios:
        print("| Change | N | p50 s | p95 s | max s |")
        print("|---|---|---|---|---|")
    if "local" in scenarios:
        for engine in ("firebird", "mysql"):
            line(f"local insert until on Google ({engine})", local_latency(args, engine))
    if "google" in scenarios:
        line(f"Google change until in the agenda (poll every {args.poll_seconds} s)",
             google_latency(args))
    if "idle" in scenarios:
        cpu, wall, requests = idle_cost(args)
        print(f"\nIdle, two databases of three agendas (Firebird server, MySQL), "
              f"{wall / 60:.1f} min: {cpu:.2f} s of CPU, {100 * cpu / wall:.2f} % of one core; "
              f"{requests} requests to Google")


if __name__ == "__main__":
    main()
