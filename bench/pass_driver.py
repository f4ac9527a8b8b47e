#!/usr/bin/env python3
"""The driver of bench/pass: what one `OVAgGoogleSvc once` costs for a world of N appointments.

For each scenario and size it makes a fresh world (an embedded Firebird agenda bound to one
calendar of the fake Google server), runs one pass and then a pass with nothing left to do, and
prints, for each pass: wall time, the service's CPU (user + system, from wait4) and peak RSS,
the requests and TCP connections the fake counted, and the fake's own CPU in the same pass.

Scenarios:
  push  N new appointments in the agenda, an empty calendar: N events are sent to Google
  pull  N new events on the calendar, an empty agenda: N rows are written into the agenda

Started by bench/pass, which builds the programs and starts the fake; see bench/README.md.
"""
import argparse
import datetime
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import time
import urllib.request

CALENDAR = "benchcalendar0000000000000@group.calendar.google.com"
SLOTS_PER_DAY = 28  # 07:00 … 20:30, every 30 minutes
TABLE_DDL = """create table AG1 (DATA DATE, ORA TIME, APPUNT VARCHAR(40), COLORE INTEGER,
  TEMPO INTEGER, NOTE BLOB SUB_TYPE TEXT, BADGE VARCHAR(20), OP VARCHAR(2),
  LASTMODIFICATIONTIME TIMESTAMP, ENTRYID VARCHAR(100), ID_WEB VARCHAR(50),
  OR_NOTIFICA VARCHAR(50), COD_NOTIFICA VARCHAR(50), FILEGUID VARCHAR(50),
  PRENOTAZIONE_ONLINE VARCHAR(1), STATO CHAR(1));"""


def fake_call(base, route, body=None):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(base + "_fake/" + route, data=data,
                                 method="GET" if body is None else "POST",
                                 headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=600) as r:
        return json.loads(r.read())


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def isql(sql):
    subprocess.run(["isql-fb", "-q", "-user", "SYSDBA", "-password", "dbkeyword"],
                   input=sql, text=True, check=True, capture_output=True)


def make_world(args, app, scenario, n):
    shutil.rmtree(app, ignore_errors=True)
    os.makedirs(app + "/database")
    fake_call(args.base_url, "reset", {})
    events = []
    if scenario == "pull":
        day1 = datetime.datetime.now(datetime.timezone.utc).replace(
            hour=0, minute=0, second=0, microsecond=0) + datetime.timedelta(days=1)
        iso = lambda t: t.strftime("%Y-%m-%dT%H:%M:%SZ")
        for i in range(n):
            start = day1 + datetime.timedelta(days=i // SLOTS_PER_DAY, hours=6,
                                              minutes=30 * (i % SLOTS_PER_DAY))
            events.append({"summary": f"Bench {i}", "description": f"nota {i}",
                           "start": {"dateTime": iso(start)},
                           "end": {"dateTime": iso(start + datetime.timedelta(minutes=30))}})
    fake_call(args.base_url, "load", {"accounts": [{"email": "user@example.com", "calendars": [
        {"id": CALENDAR, "summary": "Bench", "events": events}]}]})
    # The pass starts a second after the calendar was filled, as it would after a real one.
    time.sleep(1 if scenario == "pull" else 0)
    db = app + "/database/agenda.fdb"
    crlf = "' || ascii_char(13) || ascii_char(10) || '"
    rows = ""
    if scenario == "push":
        rows = f"""set term ^;
execute block as declare i integer = 0; begin
  while (i < {n}) do begin
    insert into AG1 (DATA, ORA, APPUNT, TEMPO, NOTE, LASTMODIFICATIONTIME)
      values (dateadd(day, 1 + :i / {SLOTS_PER_DAY}, current_date),
              dateadd(minute, 30 * mod(:i, {SLOTS_PER_DAY}), time '07:00'),
              'Bench ' || :i, 0, 'nota ' || :i, current_timestamp);
    i = i + 1;
  end
end^
set term ;^
commit;"""
    isql(f"""create database '{db}' default character set UTF8;
{TABLE_DDL}
create table IMPOSTAZIONI (ID INTEGER, IMPOSTAZIONI BLOB SUB_TYPE TEXT);
commit;
insert into IMPOSTAZIONI values (1, '[Agenda]{crlf}Bench=AG1{crlf}{crlf}[Googleid]{crlf}Bench={CALENDAR}{crlf}');
commit;
{rows}""")
    svc = [args.svc, "--dir", app]
    subprocess.run(svc + ["config", "add-database", db], check=True, capture_output=True)
    with open(app + "/OVAgGoogle.ini", "w", newline="") as f:
        # No pace between requests: the figures are the service's own cost, not a wait.
        f.write(f"[Google]\r\nApiBaseUrl={args.base_url}\r\nOAuthBaseUrl={args.base_url}\r\n"
                "RequestIntervalMs=0\r\n\r\n")
    code = fake_call(args.base_url, "code", {})["code"]
    with open(app + "/SyncGoogle.ini", "w", newline="") as f:
        f.write(f"[{socket.gethostname()}]\r\nAuthorizationCode={code}\r\n\r\n")
    os.chmod(app + "/SyncGoogle.ini", 0o600)


def run_pass(args, app, label):
    """One `once`; returns its figures and the wall-clock time it ended. `label` names the pass
    in a wrapper's "{pass}" (its output file, so that the second pass keeps the first's)."""
    before = fake_call(args.base_url, "stats")
    fake_cpu = cpu_seconds(args.fake_pid)
    t0 = time.monotonic()
    # GNU time reports the pass's own peak RSS: a child of this (larger) process would carry
    # this process's peak into its own figure across the exec.
    usage = f"{args.out}/time.txt"
    # OVAG_BENCH_WRAPPER runs the pass under a tool ("perf record -g -o F", "heaptrack -o F"):
    # the figures are then the tool's too, the profile is what is wanted.
    wrapper = [w.replace("{pass}", label)
               for w in os.environ.get("OVAG_BENCH_WRAPPER", "").split()]
    proc = subprocess.run(["/usr/bin/time", "-f", "%U %S %M", "-o", usage, *wrapper,
                           args.svc, "--dir", app, "once"],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    wall = time.monotonic() - t0
    ended = time.time()
    after = fake_call(args.base_url, "stats")
    if proc.returncode != 0:
        sys.exit(f"pass: OVAgGoogleSvc once failed:\n{proc.stdout}")
    with open(usage) as f:
        user, system, rss_kb = f.read().split()[-3:]
    return {"wall": wall, "cpu": float(user) + float(system), "rss_mb": int(rss_kb) / 1024,
            "requests": after["requests"] - before["requests"],
            # The call that read `after` came on a connection of its own.
            "connections": after["connections"] - before["connections"] - 1,
            "fake_cpu": cpu_seconds(args.fake_pid) - fake_cpu, "summary": proc.stdout.strip(),
            "ended": ended}


def next_second(after):
    """Sleeps into the second after `after`, the end of the last pass: passes on the timer are
    a minute apart, and a pass asked for in the second in which the last one began waits for
    the next itself (the service's stamps are whole seconds), which is not a cost of its work."""
    time.sleep(max(0.0, int(after) + 1 - time.time()))


def check_world(args, app, scenario, n):
    events = fake_call(args.base_url, f"calendars/{CALENDAR}/events")["items"]
    live = [e for e in events if e.get("status") != "cancelled"]
    out = subprocess.run(["isql-fb", "-q", "-user", "SYSDBA", "-password", "dbkeyword",
                          app + "/database/agenda.fdb"],
                         input="select count(*), count(ENTRYID), count(distinct ENTRYID) from AG1;",
                         text=True, capture_output=True, check=True).stdout.split()
    rows, linked, distinct = (int(x) for x in out[-3:])
    if len(live) != n or rows != n or linked != n or distinct != n:
        sys.exit(f"pass: {scenario} {n}: {len(live)} events, {rows} rows, {linked} linked, "
                 f"{distinct} distinct ids; expected {n} of each")


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--svc", required=True)
    p.add_argument("--base-url", required=True)
    p.add_argument("--fake-pid", required=True, type=int)
    p.add_argument("--out", required=True)
    p.add_argument("--sizes", default="1000,10000")
    p.add_argument("--scenarios", default="push,pull")
    p.add_argument("--runs", type=int, default=3)
    args = p.parse_args()

    print("| Scenario | N | wall s | service CPU s | peak RSS MB | requests | connections "
          "| fake CPU s | service CPU per request ms | fake CPU per request ms |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for scenario in args.scenarios.split(","):
        for n in (int(x) for x in args.sizes.split(",")):
            passes, idles = [], []
            for run in range(args.runs):
                app = f"{args.out}/{scenario}-{n}-{run}"
                make_world(args, app, scenario, n)
                passes.append(run_pass(args, app, f"{scenario}-{n}-{run}"))
                check_world(args, app, scenario, n)
                next_second(passes[-1]["ended"])
                idles.append(run_pass(args, app, f"{scenario}-{n}-{run}-second"))
            for label, results in ((scenario, passes), ("second pass, after " + scenario, idles)):
                med = {k: statistics.median(r[k] for r in results)
                       for k in ("wall", "cpu", "rss_mb", "requests", "connections", "fake_cpu")}
                per = lambda cpu: 1000 * cpu / max(med["requests"], 1)
                print(f"| {label} | {n} | {med['wall']:.2f} | {med['cpu']:.2f} | "
                      f"{med['rss_mb']:.1f} | {med['requests']:.0f} | {med['connections']:.0f} | "
                      f"{med['fake_cpu']:.2f} | {per(med['cpu']):.3f} | {per(med['fake_cpu']):.3f} |",
                      flush=True)


if __name__ == "__main__":
    main()
