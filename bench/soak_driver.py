#!/usr/bin/env python3
"""The driver of bench/soak: follows a running OVAgGoogleSvc through its log, changes both sides
between passes, samples the process, and judges the run.

Between two passes it holds the installation's pass lock (flock on ZazariSync.pid, as `once`
does), so that its changes never fall inside a pass: each pass then has a known set of changes
to carry, and the embedded Firebird file is never opened by two processes at once. Local
changes go through isql-fb (or the mariadb client), Google's through the fake's control routes.
The last passes carry no new changes; then both sides must hold the same appointments, each
event linked to one row.

Started by bench/soak, which builds and starts everything; run it directly only to re-drive a
daemon that is already running.
"""
import argparse
import collections
import csv
import datetime
import fcntl
import json
import os
import random
import re
import subprocess
import sys
import time
import urllib.parse
import urllib.request

PASS_END = "Sincronizzazione terminata."
# A tick that found the pass lock held by this driver: the daemon tries again a minute later.
TICK_REFUSED = "un altro processo sta sincronizzando"
SUMMARY_FIGURES = ("non sincronizzati", "inviati a Google", "cancellati su Google",
                   "scritti in agenda", "cancellati in agenda", "conflitti",
                   "eventi non scrivibili", "errori")
SLOT_MINUTES = 30  # the agenda's default slot ("intervallo")
FIRST_DAY, DAYS = 20, 14  # clear of the demo's own appointments
SLOTS_PER_DAY = 28  # 07:00 … 20:30
PREFIX = "Soak "


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--app", required=True, help="the daemon's application directory")
    p.add_argument("--pid", type=int, required=True, help="the daemon's process id")
    p.add_argument("--base-url", required=True, help="the fake Google server's base URL")
    p.add_argument("--calendar", required=True, help="the calendar bound to --table")
    p.add_argument("--table", default="AG1")
    p.add_argument("--db", help="the embedded Firebird agenda file")
    p.add_argument("--mysql", help="a MySQL agenda instead: HOST,PORT,USER,PASSWORD,SCHEMA")
    p.add_argument("--column-key", help="the MySQL agenda's column key")
    p.add_argument("--passes", type=int, default=1000)
    p.add_argument("--sample-every", type=int, default=10)
    p.add_argument("--warmup", type=int, default=0,
                   help="the pass whose sample is the baseline (default: a tenth of --passes)")
    p.add_argument("--quiet-passes", type=int, default=3,
                   help="passes at the end with no new changes, before the comparison")
    p.add_argument("--population", type=int, default=40,
                   help="about how many appointments the driver keeps alive")
    p.add_argument("--rss-limit-kb", type=int, default=4096,
                   help="RSS growth from the baseline to the end that counts as a leak")
    p.add_argument("--pass-timeout", type=float, default=120.0)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--csv", required=True)
    return p.parse_args()


class LogFollower:
    """Reads new lines of ZazariSync.log, following it across its rotation (the daemon renames
    it to dd-mm-yyyy_ZazariSync.log above 2 MB and starts a new one)."""

    def __init__(self, path):
        self.path = path
        self.file = None
        self.inode = None
        self.partial = ""

    def lines(self):
        out = []
        if self.file is None:
            try:
                self.file = open(self.path, "r", encoding="utf-8", errors="replace")
                self.inode = os.fstat(self.file.fileno()).st_ino
            except FileNotFoundError:
                return out
        out += self._read()
        try:
            rotated = os.stat(self.path).st_ino != self.inode
        except FileNotFoundError:
            rotated = True
        if rotated:  # the old file is read to its end, then the new one from its start
            out += self._read()
            self.file.close()
            self.file = None
        return out

    def _read(self):
        text = self.partial + self.file.read()
        *whole, self.partial = text.split("\n")
        return whole


class Daemon:
    def __init__(self, pid):
        self.pid = pid

    def alive(self):
        try:
            with open(f"/proc/{self.pid}/status") as f:
                return not any(l.startswith("State:") and "Z" in l.split()[1] for l in f)
        except FileNotFoundError:
            return False

    def sample(self):
        status = {}
        with open(f"/proc/{self.pid}/status") as f:
            for line in f:
                key, _, value = line.partition(":")
                status[key] = value.split()
        # RSS in two parts: anonymous memory (heaps, the database engine's pools) and pages of
        # mapped files (code paged in as new paths run, bounded by the files' sizes).
        return {"rss_kb": int(status["VmRSS"][0]), "anon_kb": int(status["RssAnon"][0]),
                "file_kb": int(status["RssFile"][0]), "threads": int(status["Threads"][0]),
                "fds": len(os.listdir(f"/proc/{self.pid}/fd"))}


class PassLock:
    def __init__(self, path):
        self.path = path
        self.fd = None

    def __enter__(self):
        deadline = time.monotonic() + 60
        while True:
            try:
                self.fd = os.open(self.path, os.O_RDONLY)
                fcntl.flock(self.fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                return self
            except (FileNotFoundError, BlockingIOError):
                if self.fd is not None:
                    os.close(self.fd)
                    self.fd = None
                if time.monotonic() > deadline:
                    raise SystemExit(f"soak: the pass lock {self.path} stayed held for a minute")
                time.sleep(0.005)

    def __exit__(self, *exc):
        os.close(self.fd)  # closing drops the lock
        self.fd = None


class Agenda:
    """The local side: the agenda table through isql-fb (embedded, the same engine the daemon
    opens the file with)."""

    now = "current_timestamp"  # the engine's, to the millisecond

    def __init__(self, db, table):
        self.db = db
        self.table = table

    def run(self, sql):
        r = subprocess.run(["isql-fb", "-q", "-user", "SYSDBA", "-password", "dbkeyword", self.db],
                           input=sql, capture_output=True, text=True, timeout=60)
        if r.returncode != 0 or "Statement failed" in r.stderr or "SQLSTATE" in r.stderr:
            raise SystemExit(f"soak: isql-fb failed: {r.stderr.strip()}\n{sql}")
        return r.stdout

    def stored(self, text):
        """The SQL of an appointment text as the column holds it."""
        return f"'{text}'"

    def read(self, select):
        """One line per row of `select` (a single text column)."""
        return self.run(f"set heading off;\n{select};\n").splitlines()

    def concat(self, *parts):
        return " || ".join(parts)

    def appunt(self):
        return "APPUNT"

    def apply(self, statements):
        if statements:
            self.run("\n".join(statements) + "\ncommit;\n")

    def rows(self):
        c = self.concat("'|'", "coalesce(ENTRYID, '')", "'|'", f"coalesce({self.appunt()}, '')",
                        "'|'", "DATA", "'|'", "ORA", "'|'")
        lines = self.read(f"select {c} from {self.table} where STATO is null or STATO <> 'T'")
        rows = []
        for line in lines:
            if line.strip().startswith("|"):
                _, entry, text, data, ora, _ = line.strip().split("|")
                rows.append({"entryid": entry, "text": text, "slot": (data, ora[:5])})
        return rows

    def pending_deletions(self):
        out = self.read(f"select count(*) from LOG_GOOGLE where upper(AGENDA) = "
                        f"'{self.table.upper()}'")
        return int("".join(out).split()[0])


class MysqlAgenda(Agenda):
    """A MySQL/MariaDB agenda through the mariadb client: texts enciphered with the column key,
    as the Orvanta cloud schemas keep them."""

    now = "NOW(3)"

    def __init__(self, server, table, column_key):
        # `server`: "host,port,user,password,schema", as --mysql gives it.
        host, port, user, password, schema = server.split(",")
        self.args = ["mariadb", "-h", host, "-P", port, "-u", user, "-N", "-B", schema]
        self.env = dict(os.environ, MYSQL_PWD=password)
        self.table = table
        self.key = column_key

    def run(self, sql):
        r = subprocess.run(self.args, input=sql, capture_output=True, text=True, timeout=60,
                           env=self.env)
        if r.returncode != 0:
            raise SystemExit(f"soak: mariadb failed: {r.stderr.strip()}\n{sql}")
        return r.stdout

    def stored(self, text):
        return f"HEX(AES_ENCRYPT('{text}', '{self.key}'))"

    def read(self, select):
        return self.run(select + ";\n").splitlines()

    def concat(self, *parts):
        return "concat(" + ", ".join(parts) + ")"

    def appunt(self):
        return f"CONVERT(AES_DECRYPT(UNHEX(APPUNT), '{self.key}') USING utf8mb4)"


class Google:
    """Google's side: the fake's control routes, acting as the calendar's owner."""

    def __init__(self, base_url, calendar):
        self.base = base_url.rstrip("/") + "/_fake/"
        self.events_path = "calendars/" + urllib.parse.quote(calendar, safe="") + "/events"

    def call(self, method, route, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + route, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=30) as r:
            return json.loads(r.read() or b"{}")

    def events(self):
        return self.call("GET", self.events_path)["items"]

    def live_timed(self):
        return [e for e in self.events()
                if e.get("status") != "cancelled" and "dateTime" in e.get("start", {})]

    def insert(self, text, start_utc):
        end = start_utc + datetime.timedelta(minutes=SLOT_MINUTES)
        fmt = "%Y-%m-%dT%H:%M:%SZ"
        return self.call("POST", self.events_path, {
            "summary": text, "start": {"dateTime": start_utc.strftime(fmt)},
            "end": {"dateTime": end.strftime(fmt)}})["id"]

    def edit(self, event_id, text):
        self.call("PATCH", f"{self.events_path}/{event_id}", {"summary": text})

    def delete(self, event_id):
        self.call("DELETE", f"{self.events_path}/{event_id}")


class Driver:
    """Keeps a model of the appointments it made (text and slot) and changes each on one side
    at a time, never one changed in the previous two rounds: every change then has a pass of
    its own to arrive, and the comparison at the end knows what both sides must hold."""

    def __init__(self, args, agenda, google):
        self.rng = random.Random(args.seed)
        self.agenda = agenda
        self.google = google
        self.population = args.population
        self.today = datetime.date.today()
        self.items = {}  # slot index -> {"text", "touched", "event"}
        self.resting = collections.deque()  # freed slots wait a few rounds before reuse
        self.serial = 0
        self.round = 0
        self.ops = collections.Counter()

    def slot(self, index):
        day = self.today + datetime.timedelta(days=FIRST_DAY + index // SLOTS_PER_DAY)
        minutes = 7 * 60 + (index % SLOTS_PER_DAY) * SLOT_MINUTES
        local = datetime.datetime.combine(day, datetime.time(minutes // 60, minutes % 60))
        return local  # naive: the agenda's wall-clock time, this computer's zone

    def free_slot(self):
        used = set(self.items) | {s for s, _ in self.resting}
        free = [i for i in range(DAYS * SLOTS_PER_DAY) if i not in used]
        return self.rng.choice(free) if free else None

    def text(self, side):
        self.serial += 1
        return f"{PREFIX}{side}{self.serial}"

    def one_round(self):
        self.round += 1
        while self.resting and self.resting[0][1] <= self.round - 3:
            self.resting.popleft()
        settled = [s for s, it in self.items.items() if it["touched"] <= self.round - 2]
        self.rng.shuffle(settled)
        sql = []
        for side in ("local", "google"):
            live = len(self.items)
            pick = self.rng.random()
            insert_share = 0.6 if live < self.population else 0.2
            if pick < insert_share or not settled:
                kind = "insert"
            elif pick < insert_share + (1 - insert_share) / 2:
                kind = "edit"
            else:
                kind = "delete"
            if kind == "insert":
                index = self.free_slot()
                if index is None:
                    continue
                self.insert(side, index, sql)
            else:
                index = settled.pop()
                getattr(self, kind)(side, index, sql)
            self.ops[f"{side} {kind}"] += 1
        self.agenda.apply(sql)

    def insert(self, side, index, sql):
        local = self.slot(index)
        text = self.text("L" if side == "local" else "G")
        item = {"text": text, "touched": self.round, "event": None}
        if side == "local":
            sql.append(f"insert into {self.agenda.table} (DATA, ORA, APPUNT, TEMPO, "
                       f"LASTMODIFICATIONTIME) values ('{local:%Y-%m-%d}', '{local:%H:%M}', "
                       f"{self.agenda.stored(text)}, 0, {self.agenda.now});")
        else:
            start = local.astimezone(datetime.timezone.utc)
            item["event"] = self.google.insert(text, start)
        self.items[index] = item

    def edit(self, side, index, sql):
        item = self.items[index]
        event = self.event_of(index) if side == "google" else None  # found by its text
        base = item["text"].split(" v")[0]
        version = int(item["text"].split(" v")[1]) + 1 if " v" in item["text"] else 2
        item["text"] = f"{base} v{version}"
        item["touched"] = self.round
        if side == "local":
            local = self.slot(index)
            sql.append(f"update {self.agenda.table} set APPUNT = {self.agenda.stored(item['text'])}, "
                       f"LASTMODIFICATIONTIME = {self.agenda.now} where "
                       f"DATA = '{local:%Y-%m-%d}' and ORA = '{local:%H:%M}';")
        else:
            self.google.edit(event, item["text"])

    def delete(self, side, index, sql):
        if side == "local":
            local = self.slot(index)
            sql.append(f"delete from {self.agenda.table} where "
                       f"DATA = '{local:%Y-%m-%d}' and ORA = '{local:%H:%M}';")
        else:
            self.google.delete(self.event_of(index))
        del self.items[index]
        self.resting.append((index, self.round))

    def event_of(self, index):
        """The Google event of an appointment; those made locally got theirs from the daemon."""
        item = self.items[index]
        if not item["event"]:
            by_text = {e.get("summary"): e["id"] for e in self.google.live_timed()}
            for it in self.items.values():
                it["event"] = it["event"] or by_text.get(it["text"])
        if not item["event"]:
            raise SystemExit(f"soak: {item['text']} never reached Google")
        return item["event"]

    def expected(self):
        return collections.Counter(it["text"] for it in self.items.values())


def soak_texts(texts):
    return collections.Counter(t for t in texts if t.startswith(PREFIX))


def compare(driver, agenda, google):
    """Both sides after the quiet passes: the same appointments as the driver's model, none
    twice, every live event linked to exactly one row. Returns the problems found."""
    problems = []
    rows = agenda.rows()
    events = google.live_timed()
    local = collections.Counter(r["text"] for r in rows)
    remote = collections.Counter(e.get("summary", "") for e in events)
    expected = driver.expected()
    for name, got in (("agenda", soak_texts(local)), ("Google", soak_texts(remote))):
        missing, extra = expected - got, got - expected
        if missing:
            problems.append(f"{name} lacks {sorted(missing.elements())}")
        if extra:
            problems.append(f"{name} holds more than expected: {sorted(extra.elements())}")
    if local != remote:
        problems.append(f"the sides differ: only in the agenda {sorted((local - remote).elements())},"
                        f" only on Google {sorted((remote - local).elements())}")
    links = collections.Counter(r["entryid"] for r in rows)
    for e in events:
        if links[e["id"]] != 1:
            problems.append(f"event {e['id']} ({e.get('summary')}) is linked to "
                            f"{links[e['id']]} rows")
    pending = agenda.pending_deletions()
    if pending:
        problems.append(f"{pending} local deletions are still waiting in LOG_GOOGLE")
    return problems, len(rows), len(events)


def slope_per_100(points):
    """Least-squares slope of (pass, value) points, per 100 passes."""
    if len(points) < 2:
        return 0.0
    n = len(points)
    mx = sum(p for p, _ in points) / n
    my = sum(v for _, v in points) / n
    den = sum((p - mx) ** 2 for p, _ in points)
    return 100 * sum((p - mx) * (v - my) for p, v in points) / den if den else 0.0


def judge(samples, warmup, rss_limit_kb):
    """Whether each figure stayed flat after the warm-up. Returns (lines, leaks)."""
    base = next((s for s in samples if s["pass"] >= warmup), samples[0])
    after = [s for s in samples if s["pass"] >= base["pass"]]
    last = samples[-1]
    lines, leaks = [], []
    lines.append(f"{'figure':8} {'first':>10} {'baseline':>10} {'last':>10} {'max':>10} "
                 f"{'growth':>10} {'per 100':>9}")
    for key in ("rss_kb", "anon_kb", "file_kb", "fds", "threads"):
        growth = last[key] - base[key]
        slope = slope_per_100([(s["pass"], s[key]) for s in after])
        lines.append(f"{key:8} {samples[0][key]:>10} {base[key]:>10} {last[key]:>10} "
                     f"{max(s[key] for s in samples):>10} {growth:>+10} {slope:>+9.1f}")
        if key == "rss_kb" and growth > rss_limit_kb:
            leaks.append(f"RSS grew {growth} kB from pass {base['pass']} to pass {last['pass']} "
                         f"(limit {rss_limit_kb} kB; {slope:+.1f} kB per 100 passes)")
        # A descriptor or thread that is still there in every sample of the last quarter is
        # kept, not the embedded engine's threads and files closing just after a pass.
        tail = after[len(after) * 3 // 4:]
        if key in ("fds", "threads") and min(s[key] for s in tail) > base[key]:
            leaks.append(f"{key} rose from {base[key]} (pass {base['pass']}) to at least "
                         f"{min(s[key] for s in tail)} in the last quarter of the run")
    lines.insert(0, f"baseline: the sample at pass {base['pass']}; growth: last - baseline")
    return lines, leaks


def main():
    args = parse_args()
    warmup = args.warmup or max(1, args.passes // 10)
    daemon = Daemon(args.pid)
    log = LogFollower(os.path.join(args.app, "ZazariSync.log"))
    lock_path = os.path.join(args.app, "ZazariSync.pid")
    agenda = (MysqlAgenda(args.mysql, args.table, args.column_key) if args.mysql
              else Agenda(args.db, args.table))
    google = Google(args.base_url, args.calendar)
    driver = Driver(args, agenda, google)

    started = time.monotonic()
    passes, refused = 0, 0
    figures = collections.Counter()
    other = collections.Counter()  # log lines other than pass ends, dates dropped
    samples = []
    out = open(args.csv, "w", newline="")
    writer = csv.DictWriter(out, ["pass", "elapsed_s", "rss_kb", "anon_kb", "file_kb", "fds",
                                  "threads", "appointments"])
    writer.writeheader()
    held_ms = []
    while passes < args.passes:
        deadline = time.monotonic() + args.pass_timeout
        before = passes
        while passes == before:
            for line in log.lines():
                text = re.sub(r"^\d\d/\d\d/\d{4} \d\d\.\d\d\.\d\d ", "", line)
                if PASS_END in text:
                    passes += 1
                    for name in SUMMARY_FIGURES:
                        m = re.search(re.escape(name) + r": (\d+)", text)
                        figures[name] += int(m.group(1)) if m else 0
                else:
                    refused += TICK_REFUSED in text
                    other[re.sub(r"[0-9a-v]{26}", "<id>", text)] += 1
            if passes == before:
                if not daemon.alive():
                    raise SystemExit(f"soak: the daemon ended after {passes} passes")
                if time.monotonic() > deadline:
                    raise SystemExit(f"soak: no pass ended in {args.pass_timeout:.0f} s "
                                     f"(after {passes} passes)")
                time.sleep(0.01)
        with PassLock(lock_path):
            t0 = time.monotonic()
            due = passes == 1 or passes // args.sample_every > before // args.sample_every
            if due or passes >= args.passes:
                s = daemon.sample()
                s.update({"pass": passes, "elapsed_s": round(time.monotonic() - started, 1),
                          "appointments": len(driver.items)})
                samples.append(s)
                writer.writerow(s)
                out.flush()
            if passes < args.passes - args.quiet_passes:
                driver.one_round()
                google.call("DELETE", "requests")  # the fake's own log of requests stays small
            if passes >= args.passes:
                problems, nrows, nevents = compare(driver, agenda, google)
            held_ms.append((time.monotonic() - t0) * 1000)
    wall = time.monotonic() - started
    out.close()

    lines, leaks = judge(samples, warmup, args.rss_limit_kb)
    print(f"soak: {passes} passes in {wall:.0f} s ({wall / passes * 1000:.0f} ms a pass); "
          f"samples every {args.sample_every} passes in {args.csv}")
    print("soak: what the passes did: " + ", ".join(f"{k} {v}" for k, v in figures.items()))
    print("soak: the driver's changes: " + ", ".join(f"{k} {v}" for k, v in sorted(driver.ops.items())))
    held_ms.sort()
    print(f"soak: pass lock held between passes: median {held_ms[len(held_ms) // 2]:.0f} ms, "
          f"max {held_ms[-1]:.0f} ms; ticks refused while held: {refused}")
    if other:
        print("soak: other log lines (count, text):")
        for text, n in other.most_common(15):
            print(f"  {n:6} {text[:160]}")
    print(f"soak: at the end the agenda holds {nrows} appointments, Google {nevents} timed events")
    for line in lines:
        print("  " + line)
    # The driver never changes one appointment on both sides: a conflict counted is an echo of
    # the service's own write taken for a change.
    if figures["conflitti"]:
        problems.append(f"the passes counted {figures['conflitti']} conflicts, although no "
                        "appointment was changed on both sides")
    for p in problems:
        print(f"soak: DISAGREE: {p}")
    for leak in leaks:
        print(f"soak: GROWTH: {leak}")
    if figures["errori"] or figures["non sincronizzati"]:
        print(f"soak: NOTE: the passes reported {figures['errori']} errors and "
              f"{figures['non sincronizzati']} databases not synced: see the log")
    flat = not leaks
    print(f"soak: {'flat' if flat else 'NOT flat'}; both sides "
          f"{'agree' if not problems else 'DISAGREE'}")
    return 0 if flat and not problems else 1


if __name__ == "__main__":
    sys.exit(main())
