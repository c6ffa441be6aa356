#!/usr/bin/env python3
"""`jotline import` between a local journal and a server journal, against
the commands that already move the same rows.

A local journal of N entries (realistic sizes, three projects, half of them
keyed) and 1,000 todos is written with SQL into a file that `jotline` made.
A throw-away PostgreSQL server (scripts/pg-sandbox, on a Unix socket only)
is started, and these are timed, each run on a fresh target:

  file -> server   import --from FILE into a new server database (once per
                   run; the database is made for it)
  server -> file   import --from URI into a new file, against
                   backup --output FILE of the same server journal, which
                   reads the same rows in one snapshot and writes them into
                   a new file: the floor of the copy out
  file -> file     import into a new file, plain and with --map-project
                   renaming two of the three projects: what renaming costs

Prints one JSON object with the median seconds of each and the ratios
import / backup and mapped / plain. The server is stopped and its
directory removed on the way out, also when a run fails.

usage: import_bench.py BINDIR [--entries N] [--runs N] [--work DIR]
(BINDIR holds jotline and jotline-pg, e.g. build/release)
"""
import argparse
import contextlib
import json
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
PG_SANDBOX = ROOT / "scripts" / "pg-sandbox"
TODOS = 1000
PROJECTS = ["/home/alice/webapp", "/home/bob/src/webapp", "/home/alice/notes"]
ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"


def run(args):
    done = subprocess.run([str(a) for a in args], capture_output=True, text=True,
                          stdin=subprocess.DEVNULL)
    if done.returncode != 0:
        raise SystemExit(f"{' '.join(map(str, args))}: {done.stderr.strip()}")
    return done.stdout


def timed(args):
    started = time.monotonic()
    out = run(args)
    return time.monotonic() - started, out


def entry_id(i):
    digits = []
    for _ in range(26):
        digits.append(ALPHABET[i % 32])
        i //= 32
    return "".join(reversed(digits))


def make_source(jotline, path, entries):
    subprocess.run([str(jotline), "add", "--db", str(path), "--no-project"],
                   input='{"kind":"decision","summary":"first"}', capture_output=True,
                   text=True, check=True)
    db = sqlite3.connect(path)
    details = "## Notes\n" + "A line of details, as people write them. " * 6
    db.executemany(
        "INSERT INTO entries (id, occurred_at, timezone, project, tags, kind, summary, details,"
        " source_ref, event_key) VALUES (?,?,?,?,?,?,?,?,?,?)",
        ((entry_id(1 + i), f"2026-{1 + i % 12:02d}-{1 + i % 28:02d}T10:00:00.000000000Z", "UTC",
          PROJECTS[i % 3], '["bench","t%d"]' % (i % 7), "decision", f"entry {i} summary",
          details, "", f"key-{i}" if i % 2 == 0 else None) for i in range(entries)))
    db.executemany(
        "INSERT INTO todos (id, title, details, project, tags, created_at, completed_at)"
        " VALUES (?,?,?,?,?,?,?)",
        ((entry_id(10**9 + i), f"todo {i}", "", PROJECTS[i % 3], "[]",
          "2026-03-01T10:00:00.000000000Z", None) for i in range(TODOS)))
    db.commit()
    db.close()


def find_psql():
    candidates = sorted(Path("/usr/lib/postgresql").glob("*/bin/psql"),
                        key=lambda p: int(p.parent.parent.name)
                        if p.parent.parent.name.isdigit() else 0, reverse=True)
    if shutil.which("psql"):
        candidates.append(Path(shutil.which("psql")))
    return candidates[0] if candidates else None


@contextlib.contextmanager
def throwaway_server():
    directory = Path(tempfile.mkdtemp(prefix="jl-import-pg-", dir="/tmp"))
    try:
        uri = run([PG_SANDBOX, "start", "--with-parent", directory]).strip()
        yield uri
    finally:
        subprocess.run([str(PG_SANDBOX), "stop", str(directory)], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(directory, ignore_errors=True)


def database(uri, name):
    parts = urllib.parse.urlsplit(uri)
    return urllib.parse.urlunsplit(parts._replace(path="/" + name))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bindir", type=Path)
    parser.add_argument("--entries", type=int, default=100_000)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--work", type=Path)
    options = parser.parse_args()
    jotline = options.bindir.resolve() / "jotline"
    psql = find_psql()
    if psql is None:
        raise SystemExit("psql not found")
    work = Path(tempfile.mkdtemp(prefix="jl-import-bench-", dir=options.work))
    try:
        source = work / "source.db"
        make_source(jotline, source, options.entries)
        mapping = ["--map-project", f"{PROJECTS[0]}=github.com/acme/webapp",
                   "--map-project", f"{PROJECTS[1]}=github.com/acme/webapp"]
        times = {name: [] for name in
                 ("file_to_server", "server_to_file", "backup", "file_to_file", "mapped")}
        with throwaway_server() as uri:
            journal = database(uri, "journal")
            for n in range(options.runs):
                run([psql, "-X", "-q", uri, "-c", f"CREATE DATABASE load{n}"])
                seconds, out = timed([jotline, "import", "--db", database(uri, f"load{n}"),
                                      "--from", source])
                times["file_to_server"].append(seconds)
            run([psql, "-X", "-q", uri, "-c", "CREATE DATABASE journal TEMPLATE load0"])
            run([psql, "-X", "-q", journal, "-c", "VACUUM (ANALYZE)"])
            for n in range(options.runs):
                seconds, out = timed([jotline, "import", "--db", work / f"out{n}.db", "--from",
                                      journal])
                times["server_to_file"].append(seconds)
                copied = json.loads(out)["entries"]["copied"]
                if copied != options.entries + 1:
                    raise SystemExit(f"copied {copied} entries, expected {options.entries + 1}")
                seconds, _ = timed([jotline, "backup", "--db", journal, "--output",
                                    work / f"backup{n}.db"])
                times["backup"].append(seconds)
        for n in range(options.runs):
            seconds, _ = timed([jotline, "import", "--db", work / f"plain{n}.db", "--from",
                                source])
            times["file_to_file"].append(seconds)
            seconds, _ = timed([jotline, "import", "--db", work / f"mapped{n}.db", "--from",
                                source, *mapping])
            times["mapped"].append(seconds)
        medians = {name: statistics.median(values) for name, values in times.items()}
        print(json.dumps({
            "entries": options.entries + 1, "todos": TODOS, "runs": options.runs,
            "median_seconds": {k: round(v, 3) for k, v in medians.items()},
            "server_to_file_over_backup": round(medians["server_to_file"] / medians["backup"], 2),
            "mapped_over_plain": round(medians["mapped"] / medians["file_to_file"], 2),
        }, indent=2))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
