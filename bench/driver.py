#!/usr/bin/env python3
"""The jotline performance suite: whole-command timings against their floors.

Every jotline command is one short process, so what it costs is process
start-up, opening the database, one or two statements and, for writes, the
durable commit. The floor of a command is what the `sqlite3` shell needs for
the same database work, or for a server journal what `psql` needs to run
the command's statement on the same server; the floor of `--help` is a C
program that does nothing. Each jotline command is timed with hyperfine in
the same run as its floor, and the report gives the ratio of the medians.

bench/run builds the `bench` preset and calls this script. It
  1. generates (or reuses) databases of 10k, 100k and 1M entries with 10k
     todos under build/bench-data: `jotline` creates the schema, then
     jot_bench_datagen bulk-inserts realistic rows in one transaction;
  2. starts a throw-away PostgreSQL server (scripts/pg-sandbox) and copies
     the 100k database into it with `jotline import`, and a throw-away
     pgbouncer in transaction mode in front of it (scripts/pg-pool);
  3. times the command pairs with hyperfine (medians), file and server,
     and `list` and `add` through the pooler against psql through it;
  4. measures the add throughput of 8 concurrent writers on the server and
     on a file, then stops and removes the server;
  5. measures the peak memory of the big exports and of the report page
     with /usr/bin/time -v;
  6. runs the Google Benchmark micro-benchmarks;
  7. writes bench/RESULTS.md, then adds the MCP server's big answers
     (bench/mcp_paging_bench.py), the long searches and `jotline serve`
     against its floors (bench/serve_bench.py) to it.

Options: --quick (no 1M database, fewer runs: for trying changes),
--no-micro, --results PATH (write the report elsewhere), --build DIR (time
the programs of another build tree of the bench preset; its data and
scratch files go to DIR-data and DIR-work), --only report (run just the
report page's benchmarks and replace their section of the results), --only
page (the same for the report of costly details, bench/page_bench.py), --only
recap (the same for recap save and recap prompt),
--only server (the same for the server journal: the 100k journal on a new
server, the server pairs, the pooled pairs and the writers' throughput;
--figures PATH also writes them as JSON), --only compare --before FILE...
--after FILE... (sets the --figures of two builds' runs side by side, in a
section after the server journal's: how to show that a change to the server
backend made no ratio worse, with runs of the two builds taken in turn),
--only repository (the add in a clone of a journal named by repository,
beside the same add named by path, against the Git-inferred floor with one
`git config` run more, written over its section of the results),
--only mcp (the MCP server's big answers on the 100k journal,
bench/mcp_paging_bench.py: a page of list_entries and the whole journal
paged through export_entries against one process each, and the server's
peak memory; replaces their section of the results), --only serve
(`jotline serve` against its floors, bench/serve_bench.py: one HTTP client
against stdio, 16 HTTP clients on a server journal against `jotline add`
processes and pgbench, the server's peak memory under 64 clients; replaces
its section of the results).
"""

import argparse
import contextlib
import datetime
import fnmatch
import hashlib
import json
import os
import platform
import random
import re
import resource
import shlex
import shutil
import signal
import statistics
import sqlite3
import subprocess
import sys
import tempfile
import time
import urllib.parse
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
BUILD = ROOT / "build" / "bench"
JOTLINE = BUILD / "jotline"
DATAGEN = BUILD / "bench" / "jot_bench_datagen"
MICRO = BUILD / "bench" / "jot_bench_micro"
DATA = ROOT / "build" / "bench-data"
WORK = ROOT / "build" / "bench-work"
FINDINGS = ROOT / "bench" / "FINDINGS.md"

SIZES = {"10k": 10_000, "100k": 100_000, "1M": 1_000_000}
TODOS = 10_000
SEED = 1
# The word `list --search` looks for; the generator puts it into about one
# entry in a hundred.
SEARCH_WORD = "timeout"
# A search text that few entries hold (2 of 100k, 72 of 1M), with a
# character that is syntax elsewhere: what the search index is for.
RARE_SEARCH = "PR #2164"
# The objects of the search index: the FTS5 table, its shadow tables and
# its triggers. The floor's schema script has none of them; the data
# generator's journal has them all, as every journal jotline makes.
SEARCH_INDEX_GLOB = "entries_search*"
DROP_SEARCH_INDEX = ("DROP TRIGGER entries_search_insert; DROP TRIGGER entries_search_delete; "
                     "DROP TRIGGER entries_search_update; DROP TABLE entries_search;")

# The statements jotline runs at every open: the two pragmas and the whole
# schema script. The floor of a write runs them too. check_schema() makes
# sure this copy still creates exactly what jotline creates.
PRAGMAS = "PRAGMA busy_timeout=5000; PRAGMA journal_mode=WAL;"
SCHEMA = """\
CREATE TABLE IF NOT EXISTS entries (id TEXT PRIMARY KEY, occurred_at TEXT NOT NULL, \
timezone TEXT NOT NULL, project TEXT NOT NULL DEFAULT '', tags TEXT NOT NULL DEFAULT '[]', \
kind TEXT NOT NULL, summary TEXT NOT NULL, details TEXT NOT NULL DEFAULT '', \
source_ref TEXT NOT NULL DEFAULT '', event_key TEXT);
CREATE UNIQUE INDEX IF NOT EXISTS entries_event ON entries(project, event_key) \
WHERE event_key IS NOT NULL;
CREATE INDEX IF NOT EXISTS entries_time ON entries(occurred_at DESC, id DESC);
CREATE INDEX IF NOT EXISTS entries_project_time ON entries(project, occurred_at DESC);
CREATE TABLE IF NOT EXISTS todos (id TEXT PRIMARY KEY, title TEXT NOT NULL, \
details TEXT NOT NULL DEFAULT '', project TEXT NOT NULL DEFAULT '', \
tags TEXT NOT NULL DEFAULT '[]', created_at TEXT NOT NULL, completed_at TEXT);
CREATE INDEX IF NOT EXISTS todos_status_time ON todos(completed_at, created_at DESC);
CREATE INDEX IF NOT EXISTS todos_project ON todos(project);
CREATE TABLE IF NOT EXISTS recaps (id TEXT NOT NULL PRIMARY KEY, date TEXT NOT NULL, \
timezone TEXT NOT NULL, language TEXT NOT NULL, model TEXT NOT NULL, markdown TEXT NOT NULL, \
sources TEXT NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS recaps_date ON recaps(date DESC, updated_at DESC);
"""

ENTRY_COLUMNS = ("id, occurred_at, timezone, project, kind, summary, details, source_ref, "
                 "COALESCE(event_key, ''), tags")
LIST_ORDER = " ORDER BY occurred_at DESC,id DESC"
TODO_COLUMNS = "id,title,details,project,tags,created_at,completed_at"

# What an agent typically sends to `add`: no event key, so every run stores
# a new row.
ADD_INPUT = {
    "kind": "milestone",
    "summary": "Benchmark: finished the login flow rewrite",
    "details": ("## Context\n\nThe old code path stays behind a flag until the next release.\n\n"
                "- Updated `config/prod.yaml`\n- Kept the \"legacy\" mode for <5% of tenants\n\n"
                "旧的实现暂时保留在功能开关后面。"),
    "tags": ["perf", "bench"],
    "source_ref": "commit:abc1234",
    "timezone": "Asia/Bangkok",
}
ADD_TAGS_TEXT = '["bench","perf"]'

# A runaway tag list: the same input with 100,000 distinct tags, about as
# many as the 1 MiB that `add` reads holds in the compact form. It is held
# to the same input with one tag on the same database, not to a floor: the
# ratio is what a long list costs on top of an ordinary add.
MANY_TAGS = 100_000
ADD_INPUT_LIMIT = 1 << 20

TODO_TITLE = "Benchmark todo: profile the export"
TODO_DETAILS = "Check where the time goes for the 1M export."

NOOP_C = "int main(void) { return 0; }\n"

# Error text of a command body that is not written yet.
NOT_BUILT = "command not built yet"


def use_build(directory):
    """Times the programs of another build tree, with data and scratch files
    of its own beside it, so that two trees never share a database."""
    global BUILD, JOTLINE, DATAGEN, MICRO, DATA, WORK, JOTLINE_PG
    BUILD = Path(directory).resolve()
    JOTLINE = BUILD / "jotline"
    DATAGEN = BUILD / "bench" / "jot_bench_datagen"
    MICRO = BUILD / "bench" / "jot_bench_micro"
    JOTLINE_PG = BUILD / "jotline-pg"
    DATA = Path(str(BUILD) + "-data")
    WORK = Path(str(BUILD) + "-work")


def log(message):
    print(f"[bench] {message}", flush=True)


def sql_text(value):
    """A SQL string literal."""
    return "'" + value.replace("'", "''") + "'"


def compact_json(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"))


def many_tags_input(count=MANY_TAGS, seed=SEED):
    """ADD_INPUT with `count` tags that stay distinct after lower-casing, in
    both letter cases and shuffled, so that lower-casing, sorting and
    duplicate removal each do their whole work."""
    tags = [f"{'T' if i % 2 else 't'}{i:05d}" for i in range(count)]
    random.Random(seed).shuffle(tags)
    return compact_json({**ADD_INPUT, "tags": tags})


def display(text):
    """A command line as shown in the report, with paths relative to the tree."""
    return str(text).replace(str(ROOT) + "/", "")


def run(args, **kwargs):
    return subprocess.run(args, check=True, text=True, **kwargs)


def remove_db(path):
    for suffix in ("", "-wal", "-shm", "-journal"):
        Path(str(path) + suffix).unlink(missing_ok=True)


def connect(path):
    """A connection that is closed, not just committed, at the end of `with`."""
    return contextlib.closing(sqlite3.connect(path))


def copy_db(source, target):
    remove_db(target)
    shutil.copyfile(source, target)


def add_project():
    """The directory that the adds name with --project (absolute)."""
    project = WORK / "project"
    project.mkdir(parents=True, exist_ok=True)
    return project.resolve()


def add_input_file():
    """A file with ADD_INPUT, the standard input of every timed add."""
    path = WORK / "add-input.json"
    path.write_text(json.dumps(ADD_INPUT, ensure_ascii=False))
    return path


def middle_entry_id(path):
    """The ID of the entry in the middle of the journal's time order: what
    `show` looks up, neither the first nor the last row of any index."""
    with connect(path) as db:
        count = db.execute("SELECT count(*) FROM entries").fetchone()[0]
        return db.execute("SELECT id FROM entries ORDER BY occurred_at LIMIT 1 OFFSET ?",
                          (count // 2,)).fetchone()[0]


# --- Schema and data ---------------------------------------------------------


def schema_rows(path):
    """The schema objects of a database, white space folded."""
    with connect(path) as db:
        rows = db.execute(
            "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY name").fetchall()
    return [(t, n, tb, re.sub(r"\s+", " ", sql or "").strip()) for t, n, tb, sql in rows]


def jotline_schema_db(path):
    """A new, empty database whose schema jotline itself created."""
    remove_db(path)
    backup = Path(str(path) + ".backup")
    remove_db(backup)
    run([str(JOTLINE), "backup", "--db", str(path), "--output", str(backup)],
        stdout=subprocess.DEVNULL)
    remove_db(backup)


def check_schema():
    """Fails when the floor's copy of the schema script drifted from jotline's.

    Returns a fingerprint of the schema, part of the cache key of the data.
    """
    ours = WORK / "schema-floor.db"
    theirs = WORK / "schema-jotline.db"
    remove_db(ours)
    run(["sqlite3", str(ours), PRAGMAS + SCHEMA], stdout=subprocess.DEVNULL)
    jotline_schema_db(theirs)
    tables = [row for row in schema_rows(theirs)
              if not fnmatch.fnmatchcase(row[1], SEARCH_INDEX_GLOB)]
    if schema_rows(ours) != tables:
        sys.exit("bench: the schema script in bench/driver.py no longer creates what jotline "
                 "creates; copy jotline's schema into SCHEMA")
    return hashlib.sha256(repr(schema_rows(theirs)).encode()).hexdigest()[:16]


def validate(path, entries):
    """Checks the generated rows against the value forms jotline stores."""
    checks = {
        "entry count": (f"SELECT count(*) = {entries} FROM entries", None),
        "todo count": (f"SELECT count(*) = {TODOS} FROM todos", None),
        "IDs are 26 characters of A-Z2-7": (
            "SELECT count(*) = 0 FROM (SELECT id FROM entries UNION ALL SELECT id FROM todos) "
            "WHERE length(id) <> 26 OR id GLOB '*[^A-Z2-7]*'", None),
        "occurred_at in the entry timestamp form, 2023-2025": (
            "SELECT count(*) = 0 FROM entries WHERE occurred_at NOT GLOB "
            "'[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-5][0-9]."
            "[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]Z' OR occurred_at < '2023' "
            "OR occurred_at >= '2026'", None),
        "kinds are the six kinds": (
            "SELECT count(*) = 0 FROM entries WHERE kind NOT IN "
            "('milestone','release','deployment','migration','decision','blocker')", None),
        "every kind occurs": ("SELECT count(DISTINCT kind) = 6 FROM entries", None),
        "tags are compact, sorted, unique JSON arrays of 0-4": (
            "SELECT count(*) = 0 FROM (SELECT tags FROM entries UNION ALL SELECT tags FROM todos) "
            "WHERE NOT json_valid(tags) OR json_type(tags) <> 'array' OR tags <> json(tags) "
            "OR json_array_length(tags) > 4 OR EXISTS (SELECT 1 FROM json_each(tags) a, "
            "json_each(tags) b WHERE a.key < b.key AND a.value >= b.value)", None),
        "summaries are trimmed and not empty": (
            "SELECT count(*) = 0 FROM entries WHERE summary = '' OR summary <> trim(summary)",
            None),
        "details at most 2 KB": (
            "SELECT max(length(CAST(details AS BLOB))) <= 2048 FROM entries", None),
        "Chinese and ASCII summaries (share with non-ASCII)": (
            "SELECT avg(summary GLOB '*[^ -~]*') FROM entries", (0.2, 0.5)),
        "share with details": ("SELECT avg(details <> '') FROM entries", (0.6, 0.9)),
        "share with an event key": ("SELECT avg(event_key IS NOT NULL) FROM entries",
                                    (0.25, 0.45)),
        "projects (the empty one included)": ("SELECT count(DISTINCT project) FROM entries",
                                              (15, 25)),
        f"share matching the search word {SEARCH_WORD!r}": (
            f"SELECT avg(instr(lower(summary),{sql_text(SEARCH_WORD)})>0 OR "
            f"instr(lower(details),{sql_text(SEARCH_WORD)})>0) FROM entries", (0.003, 0.03)),
        f"share holding the rare search text {RARE_SEARCH!r}": (
            f"SELECT avg(instr(lower(summary),lower({sql_text(RARE_SEARCH)}))>0 OR "
            f"instr(lower(details),lower({sql_text(RARE_SEARCH)}))>0) FROM entries",
            (0.000001, 0.001)),
        "todo created_at in the todo timestamp form": (
            "SELECT count(*) = 0 FROM todos WHERE NOT ("
            "created_at GLOB '[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:"
            "[0-5][0-9]Z' OR (created_at GLOB '[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9]T"
            "[0-2][0-9]:[0-5][0-9]:[0-5][0-9].[0-9]*Z' AND created_at NOT GLOB '*.*0Z' "
            "AND length(created_at) <= 30))", None),
        "share of done todos": ("SELECT avg(completed_at IS NOT NULL) FROM todos", (0.3, 0.5)),
    }
    failed = []
    with connect(path) as db:
        for name, (query, bounds) in checks.items():
            value = db.execute(query).fetchone()[0]
            ok = bool(value) if bounds is None else bounds[0] <= value <= bounds[1]
            if not ok:
                failed.append(f"{name}: got {value}")
        if entries >= 100:
            expected = [row[0] for row in db.execute(
                f"SELECT id FROM entries{LIST_ORDER} LIMIT 5")]
    if failed:
        sys.exit("bench: generated data is not what jotline stores:\n  " + "\n  ".join(failed))
    # jotline must read the rows it did not write itself.
    if entries >= 100:
        out = run([str(JOTLINE), "list", "--db", str(path), "--limit", "5"],
                  capture_output=True).stdout
        got = [entry["id"] for entry in json.loads(out)]
        if got != expected:
            sys.exit(f"bench: jotline lists {got}, the database holds {expected}")


def generator_key(schema_fingerprint, entries):
    source = (ROOT / "bench" / "datagen.cc").read_bytes()
    digest = hashlib.sha256(source).hexdigest()[:16]
    return (f"datagen {digest} schema {schema_fingerprint} entries {entries} todos {TODOS} "
            f"seed {SEED} search index by jotline index")


def ensure_database(label, entries, schema_fingerprint):
    """The cached database of `entries` entries, generated when missing or stale."""
    DATA.mkdir(parents=True, exist_ok=True)
    path = DATA / f"entries-{label}.db"
    stamp = DATA / f"entries-{label}.stamp"
    key = generator_key(schema_fingerprint, entries)
    if path.exists() and stamp.exists() and stamp.read_text() == key:
        return path, "cached"
    log(f"generating the {label} database ({entries} entries, {TODOS} todos)")
    stamp.unlink(missing_ok=True)
    remove_db(path)
    scratch = DATA / f".entries-{label}.tmp.db"
    jotline_schema_db(scratch)
    # A large journal gets its search index from `jotline index`, as the
    # README tells: the rows go in without it, then the command builds it.
    with connect(scratch) as db:
        db.executescript(DROP_SEARCH_INDEX)
    started = time.monotonic()
    run([str(DATAGEN), str(scratch), str(entries), str(TODOS), str(SEED)],
        stdout=subprocess.DEVNULL)
    took = time.monotonic() - started
    run([str(JOTLINE), "index", "--db", str(scratch)], stdout=subprocess.DEVNULL)
    validate(scratch, entries)
    remove_db(path)
    scratch.rename(path)
    remove_db(scratch)  # side files left under the scratch name
    stamp.write_text(key)
    return path, f"generated in {took:.0f} s"


# --- Timing --------------------------------------------------------------------


class Pair:
    """One hyperfine run: jotline command(s) and the floor they are held to."""

    def __init__(self, key, title, commands, *, shell, slow=False, cwd=None, needs=()):
        self.key = key
        self.title = title
        self.commands = commands  # [(name, command line)]; the floor comes last
        self.shell = shell
        self.slow = slow
        self.cwd = cwd
        self.needs = needs  # the jotline commands that must be built
        self.medians = {}
        self.cpu = {}  # mean user + system time
        self.interleaved = {}  # name -> (median wall time, median CPU time)
        self.error = None


def hyperfine(pair, quick, interactive):
    out = WORK / "results" / f"{pair.key}.json"
    out.parent.mkdir(parents=True, exist_ok=True)
    out.unlink(missing_ok=True)
    args = ["hyperfine", "--export-json", str(out)]
    if not interactive:
        args += ["--style", "basic"]
    if pair.slow:
        args += ["--warmup", "1", "--min-runs", "3"]
        if quick:
            args += ["--max-runs", "3"]
    elif quick:
        args += ["--warmup", "2", "--min-runs", "10", "--max-runs", "30"]
    else:
        args += ["--warmup", "3", "--min-runs", "30"]
    if not pair.shell:
        args.append("-N")
    for name, command in pair.commands:
        args += ["-n", name, command]
    log(f"timing: {pair.title}")
    try:
        run(args, cwd=pair.cwd or WORK)
    except subprocess.CalledProcessError as error:
        pair.error = f"hyperfine failed with status {error.returncode}"
        log(pair.error)
        return
    for result in json.loads(out.read_text())["results"]:
        pair.medians[result["command"]] = result["median"]
        pair.cpu[result["command"]] = result["user"] + result["system"]


def interleaved_rounds(quick):
    return 10 if quick else 40


def alternate(commands, rounds, *, shell, cwd=None):
    """Runs the commands in turn, `rounds` times: per command, the wall and
    CPU times of each round, or None when a run fails.

    The wall time includes this script's own spawning, the same for every
    command; the CPU time is the child's alone.
    """
    argvs = [["sh", "-c", command] if shell else shlex.split(command) for command in commands]
    wall = [[] for _ in argvs]
    cpu = [[] for _ in argvs]
    try:
        for _ in range(rounds):
            for index, argv in enumerate(argvs):
                before = resource.getrusage(resource.RUSAGE_CHILDREN)
                started = time.perf_counter()
                subprocess.run(argv, cwd=cwd or WORK, check=True, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                wall[index].append(time.perf_counter() - started)
                after = resource.getrusage(resource.RUSAGE_CHILDREN)
                cpu[index].append(after.ru_utime + after.ru_stime - before.ru_utime -
                                  before.ru_stime)
    except subprocess.CalledProcessError as error:
        log(f"interleaved run failed with status {error.returncode}")
        return None
    return wall, cpu


def interleave(pair, rounds):
    """Runs the pair's commands in turn, `rounds` times, and keeps the medians.

    hyperfine runs all runs of one command before the next, so on a shared
    machine a change of load between the two blocks shows up as a ratio.
    Alternating the commands spreads the load over both; the shared spawning
    cost pulls the wall-time ratio slightly toward 1.
    """
    log(f"interleaved: {pair.title}")
    times = alternate([command for _, command in pair.commands], rounds, shell=pair.shell,
                      cwd=pair.cwd)
    if times is None:
        return
    wall, cpu = times
    for index, (name, _) in enumerate(pair.commands):
        pair.interleaved[name] = (statistics.median(wall[index]), statistics.median(cpu[index]))


GROWTH_ROUNDS = 5


def interleave_growth(small, big):
    """export(1M)/export(100k) per command, from the two runs next to each other.

    hyperfine times the 100k exports minutes before the 1M ones, and the
    speed of a shared virtual machine drifts over minutes by more than the
    margin of the target. Here each round runs every command on 100k and
    then on 1M; the result is the median over the rounds of each round's
    ratio. Returns name -> (wall ratio, CPU ratio).
    """
    log("interleaved: export growth, 100k and 1M")
    commands = []
    for (_, small_command), (_, big_command) in zip(small.commands, big.commands):
        commands += [small_command, big_command]
    times = alternate(commands, GROWTH_ROUNDS, shell=small.shell)
    if times is None:
        return {}
    wall, cpu = times
    result = {}
    for index, (name, _) in enumerate(small.commands):
        s, b = 2 * index, 2 * index + 1
        result[name] = (
            statistics.median(big_t / small_t for small_t, big_t in zip(wall[s], wall[b])),
            statistics.median(big_t / small_t for small_t, big_t in zip(cpu[s], cpu[b])))
    return result


def probe_commands():
    """Which jotline commands work yet (others answer NOT_BUILT)."""
    db = WORK / "probe.db"
    remove_db(db)
    probes = {
        "add": ([str(JOTLINE), "add", "--db", str(db), "--no-project"],
                json.dumps({"kind": "milestone", "summary": "probe"})),
        "show": ([str(JOTLINE), "show", "--db", str(db), "NOSUCHID"], ""),
        "list": ([str(JOTLINE), "list", "--db", str(db)], ""),
        "export": ([str(JOTLINE), "export", "--db", str(db)], ""),
        "report": ([str(JOTLINE), "report", "--db", str(db)], ""),
        "todo add": ([str(JOTLINE), "todo", "add", "--db", str(db), "--no-project", "probe"],
                     ""),
        "todo list": ([str(JOTLINE), "todo", "list", "--db", str(db)], ""),
        "help": ([str(JOTLINE), "--help"], ""),
        "index": ([str(JOTLINE), "index", "--db", str(db)], ""),
    }
    built = {}
    for name, (args, stdin) in probes.items():
        result = subprocess.run(args, input=stdin, capture_output=True, text=True, cwd=WORK)
        built[name] = NOT_BUILT not in result.stderr
    remove_db(db)
    return built


# The SQL text of each floor command, for the report.
FLOOR_SQL = {}


def sqlite_json(db, query):
    command = f"sqlite3 -json {shlex.quote(str(db))} {shlex.quote(query)}"
    FLOOR_SQL[command] = query
    return command


def entry_insert_sql(project):
    details = ADD_INPUT["details"]
    return (
        "INSERT INTO entries (id, occurred_at, timezone, project, kind, summary, details, "
        "source_ref, event_key, tags) VALUES (substr(hex(randomblob(13)),1,26), "
        "strftime('%Y-%m-%dT%H:%M:%f000000Z','now'), "
        f"{sql_text(ADD_INPUT['timezone'])}, {sql_text(project)}, {sql_text(ADD_INPUT['kind'])}, "
        f"{sql_text(ADD_INPUT['summary'])}, {sql_text(details)}, "
        f"{sql_text(ADD_INPUT['source_ref'])}, NULL, {sql_text(ADD_TAGS_TEXT)}) "
        "ON CONFLICT DO NOTHING;")


def todo_insert_sql(project):
    return (
        f"INSERT INTO todos ({TODO_COLUMNS}) VALUES (substr(hex(randomblob(13)),1,26),"
        f"{sql_text(TODO_TITLE)},{sql_text(TODO_DETAILS)},{sql_text(project)},"
        f"{sql_text(ADD_TAGS_TEXT)},strftime('%Y-%m-%dT%H:%M:%fZ','now'),NULL);")


def write_floor(db, statement):
    """The sqlite3 shell doing what jotline's open and one write do."""
    script = PRAGMAS + "\n" + SCHEMA + statement
    command = f"sqlite3 {shlex.quote(str(db))} {shlex.quote(script)}"
    FLOOR_SQL[command] = script
    return command


def display_command(command):
    """A command line for the report, with its SQL (if any) as a separate text."""
    for key, sql in FLOOR_SQL.items():
        if key in command:
            shown = command.replace(shlex.quote(sql), '"$SQL"')
            sql = sql.replace(SCHEMA, "-- the schema script (below)\n")
            return display(shown), display(sql)
    return display(command), None


def build_pairs(databases, quick):
    jot = shlex.quote(str(JOTLINE))
    pairs = []
    db100k = databases["100k"]

    # Writes go to copies of the 100k database, one for jotline and one for
    # the floor, so both grow alike.
    project = add_project()
    repo = WORK / "repo"
    if not (repo / ".git").exists():
        repo.mkdir(exist_ok=True)
        run(["git", "init", "-q", str(repo)])
    repo = repo.resolve()
    input_file = add_input_file()
    git_query = (f"git -C {shlex.quote(str(repo))} rev-parse --path-format=absolute "
                 "--git-common-dir >/dev/null")

    many_tags_file = WORK / "add-input-many-tags.json"
    many_tags_text = many_tags_input()
    if len(many_tags_text.encode()) > ADD_INPUT_LIMIT:
        sys.exit("bench: the many-tag input is larger than the 1 MiB that add reads")
    many_tags_file.write_text(many_tags_text, encoding="utf-8")
    one_tag_file = WORK / "add-input-one-tag.json"
    one_tag_file.write_text(compact_json({**ADD_INPUT, "tags": ["perf"]}), encoding="utf-8")

    copies = {name: WORK / f"{name}.db" for name in
              ("add-jot", "add-floor", "git-jot", "git-floor", "todo-jot", "todo-floor",
               "tags-jot", "index-jot", "noindex-jot")}
    for copy in copies.values():
        copy_db(db100k, copy)
    with connect(copies["noindex-jot"]) as db:
        db.executescript(DROP_SEARCH_INDEX)
    # A fresh copy is 100 MB of dirty pages: the first fsync of a timed
    # command would write them all back (130 ms here) and the writeback
    # would slow the runs after it. Flushed here, before any timing.
    os.sync()

    q = shlex.quote
    pairs.append(Pair(
        "add-project", "add --project DIR (100k)",
        [("jotline add --project DIR",
          f"{jot} add --db {q(str(copies['add-jot']))} --project {q(str(project))} "
          f"< {q(str(input_file))}"),
         ("sqlite3 pragmas + schema + INSERT",
          write_floor(copies["add-floor"], entry_insert_sql(str(project.resolve()))))],
        shell=True, needs=("add",)))
    pairs.append(Pair(
        "add-git", "add, project inferred in a Git repository (100k)",
        [("jotline add (in a Git repo)",
          f"{jot} add --db {q(str(copies['git-jot']))} < {q(str(input_file))}"),
         ("git rev-parse + sqlite3 pragmas + schema + INSERT",
          git_query + " && " + write_floor(copies["git-floor"], entry_insert_sql(str(repo))))],
        shell=True, cwd=repo, needs=("add",)))
    pairs.append(Pair(
        "add-index", "add with the search index against add without it (100k)",
        [("jotline add, journal with the index",
          f"{jot} add --db {q(str(copies['index-jot']))} --project {q(str(project))} "
          f"< {q(str(input_file))}"),
         ("jotline add, journal without it",
          f"{jot} add --db {q(str(copies['noindex-jot']))} --project {q(str(project))} "
          f"< {q(str(input_file))}")],
        shell=True, needs=("add",)))
    pairs.append(repository_pair(db100k, input_file))
    tags_db = q(str(copies["tags-jot"]))
    pairs.append(Pair(
        "add-tags", f"add, {MANY_TAGS:,} distinct tags against one tag (100k, one database)",
        [(f"jotline add, {MANY_TAGS:,} tags",
          f"{jot} add --db {tags_db} --project {q(str(project))} < {q(str(many_tags_file))}"),
         ("jotline add, one tag",
          f"{jot} add --db {tags_db} --project {q(str(project))} < {q(str(one_tag_file))}")],
        shell=True, needs=("add",)))

    for label in ("100k", "1M"):
        if label not in databases:
            continue
        db = databases[label]
        show_id = middle_entry_id(db)
        pairs.append(Pair(
            f"show-{label}", f"show ID ({label})",
            [(f"jotline show ({label})", f"{jot} show --db {q(str(db))} {show_id}"),
             ("sqlite3 -json SELECT … WHERE id=…",
              sqlite_json(db, f"SELECT {ENTRY_COLUMNS} FROM entries "
                              f"WHERE id={sql_text(show_id)}"))],
            shell=False, needs=("show",)))
        pairs.append(Pair(
            f"list-{label}", f"list, default page ({label})",
            [(f"jotline list ({label})", f"{jot} list --db {q(str(db))}"),
             ("sqlite3 -json SELECT … LIMIT 100",
              sqlite_json(db, f"SELECT {ENTRY_COLUMNS} FROM entries WHERE 1=1{LIST_ORDER} "
                              "LIMIT 100 OFFSET 0"))],
            shell=False, needs=("list",)))
        for key, text, what in (("search", SEARCH_WORD, "common word"),
                                ("search-rare", RARE_SEARCH, "rare text")):
            word = sql_text(text)
            pairs.append(Pair(
                f"{key}-{label}", f"list --search {text} ({what}, {label})",
                [(f"jotline list --search ({label})",
                  f"{jot} list --db {q(str(db))} --search {q(text)}"),
                 ("sqlite3 -json SELECT … instr … LIMIT 100",
                  sqlite_json(db, f"SELECT {ENTRY_COLUMNS} FROM entries WHERE 1=1 AND "
                                  f"(instr(lower(summary),lower({word}))>0 OR "
                                  f"instr(lower(details),lower({word}))>0){LIST_ORDER} "
                                  "LIMIT 100 OFFSET 0"))],
                shell=False, slow=key == "search-rare", needs=("list",)))

    for label, db in databases.items():
        pairs.append(Pair(
            f"export-{label}", f"export ({label})",
            [("jotline export --format json",
              f"{jot} export --db {q(str(db))} --format json"),
             ("jotline export (Markdown)", f"{jot} export --db {q(str(db))}"),
             ("sqlite3 -json SELECT … (no limit)",
              sqlite_json(db, f"SELECT {ENTRY_COLUMNS} FROM entries WHERE 1=1{LIST_ORDER}"))],
            shell=False, slow=label == "1M" or (quick and label == "100k"), needs=("export",)))

    pairs.append(report_pair(db100k, quick))

    pairs.append(Pair(
        "todo-add", "todo add (100k database, 10k todos)",
        [("jotline todo add",
          f"{jot} todo add --db {q(str(copies['todo-jot']))} --project {q(str(project))} "
          f"--details {q(TODO_DETAILS)} --tag perf --tag bench {q(TODO_TITLE)}"),
         ("sqlite3 pragmas + schema + INSERT INTO todos",
          write_floor(copies["todo-floor"], todo_insert_sql(str(project.resolve()))))],
        shell=False, needs=("todo add",)))
    pairs.append(Pair(
        "todo-list", "todo list (10k todos)",
        [("jotline todo list", f"{jot} todo list --db {q(str(db100k))}"),
         ("sqlite3 -json SELECT … FROM todos LIMIT 100",
          sqlite_json(db100k, f"SELECT {TODO_COLUMNS} FROM todos WHERE 1=1 AND "
                              "completed_at IS NULL ORDER BY created_at DESC,id DESC "
                              "LIMIT 100 OFFSET 0"))],
        shell=False, needs=("todo list",)))

    noop = WORK / "noop"
    (WORK / "noop.c").write_text(NOOP_C)
    run(["cc", "-O2", "-o", str(noop), str(WORK / "noop.c")])
    pairs.append(Pair(
        "help", "--help",
        [("jotline --help", f"{jot} --help"),
         ("do-nothing C program (cc -O2)", q(str(noop)))],
        shell=False, needs=("help",)))
    return pairs


# --- Projects named by repository ---------------------------------------------------

# The bench clone's origin (only in its configuration: nothing is fetched)
# and the name a journal named by repository stores for it.
REPOSITORY_REMOTE = "git@github.com:acme/webapp.git"
REPOSITORY_NAME = "github.com/acme/webapp"
REPOSITORY_SECTION = "## Add with projects named by repository"
REPOSITORY_TARGET = "add (named by repository) ≤ 1.0 × floor + git rev-parse + git config"


def repository_clone():
    """A repository whose origin is REPOSITORY_REMOTE; its real path."""
    clone = WORK / "clone"
    if not (clone / ".git").exists():
        clone.mkdir(parents=True, exist_ok=True)
        run(["git", "init", "-q", str(clone)])
    run(["git", "-C", str(clone), "config", "remote.origin.url", REPOSITORY_REMOTE])
    return clone.resolve()


def repository_pair(db100k, input_file):
    """add in a clone, the project inferred, in a journal named by repository;
    beside it the same add in a journal at path; against the floor of the
    Git-inferred add with the one `git config` run more that reads the
    remotes. Each command writes to a copy of the 100k database of its own."""
    jot, q = shlex.quote(str(JOTLINE)), shlex.quote
    clone = repository_clone()
    copies = {name: WORK / f"{name}.db" for name in ("repo-jot", "repo-path-jot", "repo-floor")}
    for copy in copies.values():
        copy_db(db100k, copy)
    git = f"git -C {q(str(clone))}"
    floor = (f"{git} rev-parse --path-format=absolute --git-common-dir >/dev/null && "
             f"{git} config --get-regexp {q('^remote[.].*[.]url$')} >/dev/null && " +
             write_floor(copies["repo-floor"], entry_insert_sql(REPOSITORY_NAME)))
    pair = Pair(
        "add-repository", "add, project named by repository, inferred in a clone (100k)",
        [("jotline add (in a clone, named by repository)",
          f"{jot} add --db {q(str(copies['repo-jot']))} < {q(str(input_file))}"),
         ("jotline add (in a clone, named by path)",
          f"{jot} add --db {q(str(copies['repo-path-jot']))} < {q(str(input_file))}"),
         ("git rev-parse + git config + sqlite3 pragmas + schema + INSERT", floor)],
        shell=True, cwd=clone, needs=("add",))
    named = subprocess.run([str(JOTLINE), "projects", "--db", str(copies["repo-jot"]), "--by",
                            "repository"], capture_output=True, text=True, cwd=clone)
    if named.returncode != 0:
        pair.error = "projects --by repository failed: " + (named.stderr.strip() or "no message")
        log(pair.error)
        return pair
    # The first add must store the name, or the timing would time another thing.
    added = subprocess.run([str(JOTLINE), "add", "--db", str(copies["repo-jot"])],
                           input=input_file.read_text(), capture_output=True, text=True,
                           cwd=clone)
    stored = None
    if added.returncode == 0:
        with connect(copies["repo-jot"]) as db:
            stored = db.execute("SELECT project FROM entries WHERE id = ?",
                                (json.loads(added.stdout)["id"],)).fetchone()
    if stored != (REPOSITORY_NAME,):
        got = display(stored[0]) if stored else (added.stderr.strip() or "nothing")
        pair.error = f"the first add stored the project {got}, not {REPOSITORY_NAME}"
        log(pair.error)
    os.sync()
    return pair


def repository_section(pair, quick, finished, load):
    """The lines of the results' section on the add named by repository."""
    lines = []
    add = lines.append
    add(REPOSITORY_SECTION)
    add("")
    add(f"Regenerated by `bench/driver.py --only repository` on {finished:%Y-%m-%d %H:%M} UTC"
        + (" (**quick run**: fewer runs)" if quick else "") + f"; load average (1 min) at the "
        f"start and end: {load}, on {os.cpu_count()} CPUs. `jotline add` in a clone whose origin is "
        f"`{REPOSITORY_REMOTE}`, the project inferred, on a copy of the 100k database named by "
        f"repository (it stores `{REPOSITORY_NAME}`), beside the same add on a copy left at "
        "path, against the floor of the Git-inferred add with the one `git config` run more "
        "that reads the remotes. Each command writes to a copy of its own; hyperfine medians "
        f"through `sh`; the interleaved column runs the commands in turn "
        f"({interleaved_rounds(quick)} rounds, medians).")
    add("")
    add("| target | measured | CPU time ratio | interleaved: wall / CPU | |")
    add("|---|---|---|---|---|")
    limit = RATIO_TARGETS["add-repository"]
    value = ratio(pair)
    shown = f"{value:.2f}×" if value is not None else (pair.error or "–")
    add(f"| {REPOSITORY_TARGET} | {shown} | "
        f"{fmt_ratio(ratio(pair, values=pair.cpu))} | {interleaved_ratios(pair)} | "
        f"{verdict(value, limit)} |")
    add("")
    add("| command | median | ratio to the floor | CPU time ratio |")
    add("|---|---|---|---|")
    for index, (name, _) in enumerate(pair.commands):
        last = index == len(pair.commands) - 1
        add(f"| {name} | {fmt_time(pair.medians.get(name))} | "
            f"{'floor' if last else fmt_ratio(ratio(pair, index))} | "
            f"{'floor' if last else fmt_ratio(ratio(pair, index, pair.cpu))} |")
    add("")
    add("The commands; `$SQL` is the script of the Git-inferred add's floor (\"Commands\" below) "
        f"with the project `{REPOSITORY_NAME}`:")
    add("")
    add("```sh")
    for name, command in pair.commands:
        add(f"# {name}")
        add(display_command(command)[0])
    add("```")
    add("")
    return lines


def run_repository_only(options):
    """--only repository: the add named by repository on the 100k database,
    written over its section of the results file."""
    require_bench_tools("hyperfine", "sqlite3", "git")
    WORK.mkdir(parents=True, exist_ok=True)
    isolate_environment()
    load_start = load_average()
    path, _ = ensure_database("100k", SIZES["100k"], check_schema())
    pair = repository_pair(path, add_input_file())
    if not pair.error:
        hyperfine(pair, options.quick, sys.stdout.isatty())
    if pair.medians and not pair.error:
        interleave(pair, interleaved_rounds(options.quick))
    finished = datetime.datetime.now(datetime.timezone.utc)
    lines = repository_section(pair, options.quick, finished,
                               f"{load_start} / {load_average()}")
    results = Path(options.results)
    text = results.read_text() if results.exists() else ""
    results.write_text(splice_section(text, lines))
    log(f"wrote the section on the add named by repository of {display(results)}")


# --- Report page -------------------------------------------------------------------

# The page of 100k entries against the JSON export of the same entries, in
# time and in peak memory.
REPORT_TIME_LIMIT = 2.0
REPORT_MEMORY_FACTOR = 2.0
REPORT_MEMORY_ALLOWANCE = 20 * 1024 * 1024


def report_commands(db):
    jot = shlex.quote(str(JOTLINE))
    dbq = shlex.quote(str(db))
    return [("jotline report", f"{jot} report --db {dbq}"),
            ("jotline export --format json", f"{jot} export --db {dbq} --format json")]


def report_pair(db, quick):
    return Pair("report-100k", "report against export --format json (100k)", report_commands(db),
                shell=False, slow=quick, needs=("report", "export"))


def peak_rows(commands, suffix=""):
    """[(name, peak RSS in bytes or None, output bytes or None)] of each
    (name, shell command), from `/usr/bin/time -v` with the output piped
    into `wc -c`."""
    rows = []
    report = WORK / "time-v.txt"
    for name, command in commands:
        log(f"peak memory: {name}{suffix}")
        report.unlink(missing_ok=True)
        shell = f"/usr/bin/time -v -o {shlex.quote(str(report))} {command} | wc -c"
        out = subprocess.run(["sh", "-c", shell], capture_output=True, text=True, cwd=WORK)
        match = re.search(r"Maximum resident set size \(kbytes\): (\d+)",
                          report.read_text() if report.exists() else "")
        if out.returncode != 0 or not match:
            rows.append((name, None, None))
            continue
        rows.append((name, int(match.group(1)) * 1024, int(out.stdout.strip())))
    return rows


def report_memory(db):
    """Peak resident memory and output size of the report and of the JSON
    export of the same database: [(name, bytes or None, output bytes or None)]."""
    return peak_rows(report_commands(db))


def measured_cell(pair):
    """A results row's "measured" cell: the ratio of the pair's first command
    to its floor, with both medians, or why there is none."""
    names = [name for name, _ in pair.commands]
    value = ratio(pair)
    if value is None:
        return pair.error or "–"
    return (f"{value:.2f}× ({fmt_time(pair.medians.get(names[0]))} against "
            f"{fmt_time(pair.medians.get(names[1]))})")


def report_section(pair, memory, quick):
    """The lines of the results' section on the report page."""
    lines = []
    add = lines.append
    add("## Report page")
    add("")
    add("`jotline report` of the 100k database (its 100,000 entries and the open todos) against "
        "`jotline export --format json` of the same entries: hyperfine medians, output to "
        "/dev/null" + (", quick run" if quick else "") + "; the interleaved column runs the two "
        "in turn. The report renders the Markdown of the details on a second thread while the "
        "first reads and lays out entries, so its CPU time ratio is higher than its wall-clock "
        "one on this two-core machine. Peak memory is the maximum resident set size from "
        "`/usr/bin/time -v`, the output piped into `wc -c`.")
    add("")
    add("| target | measured | CPU time ratio | interleaved: wall / CPU | |")
    add("|---|---|---|---|---|")
    if pair is not None:
        names = [name for name, _ in pair.commands]
        value = ratio(pair)
        shown = measured_cell(pair)
        add(f"| report (100k) ≤ {REPORT_TIME_LIMIT:g} × export --format json (100k) | {shown} | "
            f"{fmt_ratio(ratio(pair, values=pair.cpu))} | {interleaved_ratios(pair)} | "
            f"{verdict(value, REPORT_TIME_LIMIT)} |")
    rows = {name: (rss, size) for name, rss, size in memory or []}
    rss, size = rows.get("jotline report", (None, None))
    if rss is not None and size is not None:
        limit = REPORT_MEMORY_FACTOR * size + REPORT_MEMORY_ALLOWANCE
        add(f"| peak memory of report (100k) ≤ {REPORT_MEMORY_FACTOR:g} × page + 20 MiB "
            f"(= {fmt_bytes(limit)}) | {fmt_bytes(rss)} ({rss / size:.2f} × the "
            f"{fmt_bytes(size)} page) | | | {verdict(rss, limit)} |")
    else:
        add(f"| peak memory of report (100k) ≤ {REPORT_MEMORY_FACTOR:g} × page + 20 MiB | "
            "not measured | | | not measured |")
    add("")
    if memory:
        add("| command (100k) | peak RSS | output | RSS / output |")
        add("|---|---|---|---|")
        for name, rss, size in memory:
            share = f"{rss / size:.2f}" if rss and size else "–"
            add(f"| {name} | {fmt_bytes(rss)} | {fmt_bytes(size)} | {share} |")
        add("")
    return lines


def splice_section(text, section, follows=None):
    """`text` (a results file) with its section of the same heading replaced
    by `section`, or with `section` put after the section headed `follows`
    when there is one, else before the whole-command timings (at the end when
    there are none)."""
    heading = section[0]
    block = "\n".join(section).rstrip("\n") + "\n\n"
    lines = text.splitlines(keepends=True)

    def end_of(start):
        return next((i for i in range(start + 1, len(lines)) if lines[i].startswith("## ")),
                    len(lines))

    start = next((i for i, line in enumerate(lines) if line.rstrip("\n") == heading), None)
    if start is not None:
        return "".join(lines[:start]) + block + "".join(lines[end_of(start):])
    before = next((i for i, line in enumerate(lines)
                   if follows and line.rstrip("\n") == follows), None)
    if before is not None:
        at = end_of(before)
        return "".join(lines[:at]).rstrip("\n") + "\n\n" + block + "".join(lines[at:])
    anchor = next((i for i, line in enumerate(lines)
                   if line.startswith("## Whole-command timings")), None)
    if anchor is None:
        return text.rstrip("\n") + ("\n\n" if text.strip() else "") + block
    return "".join(lines[:anchor]) + block + "".join(lines[anchor:])


def require_bench_tools(*tools):
    """Exits unless the bench build's jotline and data generator and each of
    `tools` (found on the PATH) are there: what an --only run needs."""
    for tool in (JOTLINE, DATAGEN):
        if not tool.exists():
            sys.exit(f"bench: {display(tool)} is missing; build the bench preset's jotline and "
                     "jot_bench_datagen")
    for tool in tools:
        if shutil.which(tool) is None:
            sys.exit(f"bench: {tool} is missing; run scripts/install-deps bench")


def run_report_only(options):
    """--only report: the report page's pair and memory on the 100k database,
    written over that section of the results file."""
    require_bench_tools("hyperfine", "sqlite3", "/usr/bin/time")
    WORK.mkdir(parents=True, exist_ok=True)
    for name in ("JOTLINE_DB", "JOTLINE_TIMEZONE"):
        os.environ.pop(name, None)
    built = probe_commands()
    if not built.get("report"):
        sys.exit(f"bench: jotline report: {NOT_BUILT}")
    path, _ = ensure_database("100k", SIZES["100k"], check_schema())
    pair = report_pair(path, options.quick)
    hyperfine(pair, options.quick, sys.stdout.isatty())
    if pair.medians and not pair.error:
        interleave(pair, interleaved_rounds(options.quick))
    lines = report_section(pair, report_memory(path), options.quick)
    results = Path(options.results)
    text = results.read_text() if results.exists() else ""
    results.write_text(splice_section(text, lines))
    log(f"wrote the report page's section of {display(results)}")


# Recaps: a save citing RECAP_SOURCES entries against one add, and the prompt
# of a day of RECAP_DAY_ENTRIES entries against `export --date` of that day.
RECAP_SOURCES = 50
RECAP_DAY_ENTRIES = 200
RECAP_DAY = "2030-06-15"  # past every generated entry, so the day holds only these
RECAP_SAVE_LIMIT = 1.2
RECAP_PROMPT_LIMIT = 1.0
_RECAP_ID_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"


def recap_day_ids():
    """RECAP_DAY_ENTRIES fixed entry IDs in the form the program draws them."""
    ids = []
    for n in range(RECAP_DAY_ENTRIES):
        digits = ""
        for _ in range(6):
            digits = _RECAP_ID_ALPHABET[n % 32] + digits
            n //= 32
        ids.append(("RECAPBENCHDAY" + "A" * 7 + digits)[:26])
    return ids


def recap_journal(db100k):
    """A copy of the 100k journal with RECAP_DAY_ENTRIES entries on RECAP_DAY (UTC)."""
    path = WORK / "recap-jot.db"
    copy_db(db100k, path)
    rows = []
    for index, entry_id in enumerate(recap_day_ids()):
        seconds = index * 400  # spread over the day
        at = f"{RECAP_DAY}T{seconds // 3600:02d}:{seconds // 60 % 60:02d}:{seconds % 60:02d}.000000000Z"
        rows.append((entry_id, at, "UTC", "/srv/bench", "[\"recap\",\"bench\"]",
                     ["milestone", "decision", "release"][index % 3],
                     f"Recap bench entry {index}: finished part {index} of the rollout",
                     ADD_INPUT["details"], ""))
    with connect(path) as db:
        db.executemany("INSERT INTO entries (id, occurred_at, timezone, project, tags, kind, "
                       "summary, details, source_ref) VALUES (?,?,?,?,?,?,?,?,?)", rows)
        db.commit()
    return path


def recap_pairs(db100k, quick):
    jot = shlex.quote(str(JOTLINE))
    q = shlex.quote
    day_db = recap_journal(db100k)
    add_db = WORK / "recap-add-jot.db"
    copy_db(db100k, add_db)
    os.sync()
    input_file = add_input_file()
    project = add_project()
    # Runs alternate between two texts (a counter kept by the shell's
    # builtins alone, so no other process is timed), so every timed save
    # checks its sources and rewrites the row rather than finding it stored.
    counter = WORK / "recap-save-counter"
    counter.write_text("0\n")
    inputs = []
    for turn in range(2):
        path = WORK / f"recap-save-{turn}.json"
        path.write_text(compact_json({
            "date": RECAP_DAY, "timezone": "UTC", "language": "en", "model": "bench-model",
            "markdown": f"Version {turn}: " + ADD_INPUT["details"],
            "sources": recap_day_ids()[:RECAP_SOURCES]}), encoding="utf-8")
        inputs.append(path)
    stem = q(str(WORK / "recap-save-"))
    save = (f"read n < {q(str(counter))}; echo $((n + 1)) > {q(str(counter))}; "
            f"{jot} recap save --db {q(str(day_db))} --json - < {stem}$((n % 2)).json")
    pairs = [Pair("recap-save", f"recap save with {RECAP_SOURCES} sources against add (100k)",
                  [(f"jotline recap save ({RECAP_SOURCES} sources)", save),
                   ("jotline add --project DIR",
                    f"{jot} add --db {q(str(add_db))} --project {q(str(project))} "
                    f"< {q(str(input_file))}")],
                  shell=True, needs=("add",)),
             Pair("recap-prompt", f"recap prompt of a day of {RECAP_DAY_ENTRIES} entries against "
                  "export --date (100k)",
                  [("jotline recap prompt --date",
                    f"{jot} recap prompt --db {q(str(day_db))} --date {RECAP_DAY} --timezone UTC"),
                   ("jotline export --date",
                    f"{jot} export --db {q(str(day_db))} --date {RECAP_DAY} --timezone UTC")],
                  shell=False, needs=("export",))]
    return pairs


def recap_section(pairs, quick):
    """The lines of the results' section on recaps."""
    lines = []
    add = lines.append
    add("## Recaps")
    add("")
    add(f"On the 100k database: `recap save` of a recap citing {RECAP_SOURCES} entries (runs "
        "alternate between two texts, so every save checks its sources in one statement and "
        "rewrites the row) "
        "against `add --project DIR`; `recap prompt` of a day holding "
        f"{RECAP_DAY_ENTRIES} entries against `export --date` of the same day. Hyperfine "
        "medians" + (", quick run" if quick else "") + "; the interleaved column runs each pair "
        "in turn, and on a loaded machine it is the steadier of the two (hyperfine subtracts a "
        "shell start-up it measured under other load).")
    add("")
    add("| target | measured | CPU time ratio | interleaved: wall / CPU | |")
    add("|---|---|---|---|---|")
    limits = {"recap-save": RECAP_SAVE_LIMIT, "recap-prompt": RECAP_PROMPT_LIMIT}
    for pair in pairs:
        names = [name for name, _ in pair.commands]
        value = ratio(pair)
        shown = measured_cell(pair)
        limit = limits[pair.key]
        add(f"| {names[0]} ≤ {limit:g} × {names[1]} | {shown} | "
            f"{fmt_ratio(ratio(pair, values=pair.cpu))} | {interleaved_ratios(pair)} | "
            f"{verdict(value, limit)} |")
    add("")
    return lines


def run_recap_only(options):
    """--only recap: the recap pairs on the 100k database, written over that
    section of the results file."""
    for tool in (JOTLINE, DATAGEN):
        if not tool.exists():
            sys.exit(f"bench: {display(tool)} is missing; build the bench preset's jotline and "
                     "jot_bench_datagen")
    for tool in ("hyperfine", "sqlite3"):
        if shutil.which(tool) is None:
            sys.exit(f"bench: {tool} is missing; run scripts/install-deps bench")
    WORK.mkdir(parents=True, exist_ok=True)
    for name in ("JOTLINE_DB", "JOTLINE_TIMEZONE"):
        os.environ.pop(name, None)
    path, _ = ensure_database("100k", SIZES["100k"], check_schema())
    pairs = recap_pairs(path, options.quick)
    for pair in pairs:
        hyperfine(pair, options.quick, sys.stdout.isatty())
        if pair.medians and not pair.error:
            interleave(pair, interleaved_rounds(options.quick))
    lines = recap_section(pairs, options.quick)
    results = Path(options.results)
    text = results.read_text() if results.exists() else ""
    results.write_text(splice_section(text, lines, follows="## Report page"))
    log(f"wrote the recaps' section of {display(results)}")
def script_figures(script, args):
    """The JSON that bench/`script` prints when run with jotline and `args`,
    or {"error": ...} with the last line of its standard error."""
    done = subprocess.run([sys.executable, str(ROOT / "bench" / script), str(JOTLINE), *args],
                          capture_output=True, text=True)
    if done.returncode != 0:
        return {"error": (done.stderr.strip().splitlines() or [f"{script} failed"])[-1]}
    return json.loads(done.stdout)


def page_cost_figures(quick):
    """The report of costly details from bench/page_bench.py, or {"error": ...}."""
    log("report of costly details (bench/page_bench.py)")
    return script_figures("page_bench.py",
                          ["--work", str(WORK / "page")] + (["--quick"] if quick else []))


def page_cost_section(figures, quick):
    """The lines of the results' section on the report of costly details."""
    lines = []
    add = lines.append
    add("## Report page: costly details")
    add("")
    if "error" in figures:
        add(f"Not measured: {figures['error']}")
        add("")
        return lines
    load = ", ".join(f"{value:.2f}" for value in figures.get("load", []))
    add("`jotline report` of a journal holding one entry (or one open todo) whose details are "
        "one pattern repeated to the size, written with SQL; each cell is the median time of "
        "three runs and the largest peak RSS (`/usr/bin/time -v`, output piped into `wc -c`). "
        "Details past their rendering budget are shown as plain text, so the costly patterns "
        "cost what their bytes cost" + (" (quick run: 16 KiB and 1 MiB only)" if quick else "")
        + f". Load average (1, 5, 15 min) of the {figures.get('cores', '?')}-core machine when "
        f"the piece ended: {load}.")
    add("")
    rows = figures["rows"]
    sizes = sorted({row["size"] for row in rows})
    add("| pattern | " + " | ".join(f"{size // 1024} KiB" for size in sizes) + " |")
    add("|---|" + "---|" * len(sizes))
    patterns = list(dict.fromkeys(row["pattern"] for row in rows))
    cells = {(row["pattern"], row["size"]): row for row in rows}
    for pattern in patterns:
        shown = []
        for size in sizes:
            row = cells.get((pattern, size))
            if row is None or "seconds" not in row:
                shown.append("failed" if row else "–")
            else:
                shown.append(f"{fmt_time(row['seconds'])}, {fmt_bytes(row['rss'])}")
        add(f"| `{pattern}` | " + " | ".join(shown) + " |")
    add("")
    largest = sizes[-1] if sizes else 0
    targets = figures["targets"]
    time_factor, memory_factor = targets["time_factor"], targets["memory_factor"]
    allowance = targets["memory_allowance"]
    base = cells.get(("ordinary Markdown", largest), {})
    add(f"| target at {largest // 1024} KiB | measured | |")
    add("|---|---|---|")
    for pattern in patterns:
        row = cells.get((pattern, largest), {})
        if "seconds" not in row:
            add(f"| `{pattern}` | failed | fails |")
            continue
        if pattern != "ordinary Markdown" and "seconds" in base:
            limit = time_factor * base["seconds"]
            add(f"| `{pattern}` ≤ {time_factor:g} × ordinary Markdown "
                f"(= {fmt_time(limit)}) | {fmt_time(row['seconds'])} | "
                f"{verdict(row['seconds'], limit)} |")
        limit = memory_factor * row["output"] + allowance
        add(f"| `{pattern}`: peak memory ≤ {memory_factor:g} × page + "
            f"{allowance >> 20} MiB "
            f"(= {fmt_bytes(limit)}) | {fmt_bytes(row['rss'])} ({row['output']:,} bytes of page) | "
            f"{verdict(row['rss'], limit)} |")
    add("")
    busy = figures.get("busy_days", [])
    if busy:
        add("A busy day: one day of entries in three projects, each with a few lines of ordinary "
            "details (a day of more than 8 entries folds them to their summary lines and lists "
            "them under project headings).")
        add("")
        add("| entries on the day | time | peak memory | page |")
        add("|---|---|---|---|")
        for row in busy:
            if "seconds" not in row:
                add(f"| {row['entries']:,} | failed | | |")
                continue
            add(f"| {row['entries']:,} | {fmt_time(row['seconds'])} | {fmt_bytes(row['rss'])} | "
                f"{fmt_bytes(row['output'])} |")
        add("")
    return lines


def run_page_only(options):
    """--only page: the report of costly details, written over its section of
    the results file."""
    if not JOTLINE.exists():
        sys.exit(f"bench: {display(JOTLINE)} is missing; build the bench preset's jotline")
    if shutil.which("/usr/bin/time") is None:
        sys.exit("bench: /usr/bin/time is missing; run scripts/install-deps bench")
    WORK.mkdir(parents=True, exist_ok=True)
    lines = page_cost_section(page_cost_figures(options.quick), options.quick)
    results = Path(options.results)
    text = results.read_text() if results.exists() else ""
    results.write_text(splice_section(text, lines))
    log(f"wrote the section on costly details of {display(results)}")


# --- Server journal --------------------------------------------------------------

PG_SANDBOX = ROOT / "scripts" / "pg-sandbox"
JOTLINE_PG = BUILD / "jotline-pg"

# The run's server holds the imported 100k journal, which the reads use, and
# copies of it that the writes grow: one for jotline's add and one for the
# floor's, as with the files, the same two for the adds through the pooler,
# and one for the concurrent writers.
SERVER_JOURNAL = "journal"
SERVER_COPIES = ("add_jot", "add_floor", "writers", "pool_add_jot", "pool_add_floor")

# The throughput run: WRITERS processes, each making its adds one after
# another, all at once, on each backend in turn.
WRITERS = 8


def writer_adds(quick):
    return 10 if quick else 50


def writer_rounds(quick):
    return 1 if quick else 3


def find_psql():
    """The psql program itself, or None.

    Debian's /usr/bin/psql is pg_wrapper, a Perl script that picks a
    cluster's version and then runs the real psql: timing it would put a
    Perl start-up into every floor. So the program comes from pg_config's
    directory, else the newest Debian install, else PATH when it is not a
    script.
    """
    candidates = []
    with contextlib.suppress(OSError, subprocess.CalledProcessError):
        bindir = run(["pg_config", "--bindir"], capture_output=True).stdout.strip()
        candidates.append(Path(bindir) / "psql")

    def version(path):
        name = path.parent.parent.name
        return int(name) if name.isdigit() else 0

    candidates += sorted(Path("/usr/lib/postgresql").glob("*/bin/psql"), key=version,
                         reverse=True)
    if shutil.which("psql"):
        candidates.append(Path(shutil.which("psql")).resolve())
    for candidate in candidates:
        with contextlib.suppress(OSError):
            with open(candidate, "rb") as program:
                if os.access(candidate, os.X_OK) and program.read(2) != b"#!":
                    return candidate
    return None


PSQL = find_psql()


class ServerUnavailable(Exception):
    """The run's server could not be started or loaded."""


class ServerJournal:
    """The run's throw-away server and what the suite learnt while loading it."""

    def __init__(self, directory=None, uri=None, error=None):
        self.directory = directory
        self.uri = uri  # the superuser's URI, as pg-sandbox prints it
        self.error = error  # why the server benchmarks did not run
        self.version = None
        self.import_seconds = None

    def database(self, name, **params):
        """The URI of database `name` on this server, with extra parameters."""
        parts = urllib.parse.urlsplit(self.uri)
        query = urllib.parse.parse_qsl(parts.query) + list(params.items())
        return urllib.parse.urlunsplit(parts._replace(
            path="/" + name, query=urllib.parse.urlencode(query, safe="/")))


@contextlib.contextmanager
def throwaway_server():
    """A PostgreSQL server of the run's own, from scripts/pg-sandbox: a new
    cluster in a new directory under /tmp (short enough for the socket path,
    and open to the user the server runs as under root), listening on a Unix
    socket there and nowhere else. Yields (directory, URI); the server is
    stopped and the directory removed on the way out, also when the run
    fails. Should this process be killed outright, pg-sandbox's watcher
    (--with-parent) removes it."""
    directory = Path(tempfile.mkdtemp(prefix="jl-bench-pg-", dir="/tmp"))
    try:
        started = subprocess.run([str(PG_SANDBOX), "start", "--with-parent", str(directory)],
                                 capture_output=True, text=True, stdin=subprocess.DEVNULL)
        if started.returncode != 0:
            raise ServerUnavailable(started.stderr.strip() or
                                    f"pg-sandbox start failed with status {started.returncode}")
        yield directory, started.stdout.strip()
    finally:
        subprocess.run([str(PG_SANDBOX), "stop", str(directory)], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(directory, ignore_errors=True)


def psql(uri, sql, *extra):
    """Runs one statement with psql; its unaligned output."""
    return run([str(PSQL), "-X", "-q", "-At", *extra, uri, "-c", sql],
               capture_output=True, stdin=subprocess.DEVNULL).stdout


def psql_rows(uri, sql):
    """The rows of a query as lists of column texts (details hold newlines,
    so fields and rows are split on the ASCII separators)."""
    out = psql(uri, sql, "-F", "\x1f", "-R", "\x1e")
    return [row.split("\x1f") for row in out.rstrip("\n").split("\x1e") if row]


def entry_count(uri):
    return int(psql(uri, "SELECT count(*) FROM entries").strip())


def load_server_journal(server, db100k):
    """Copies the 100k journal into the server with `jotline import`, then
    makes the copies that the writes grow."""
    server.version = psql(server.uri, "SHOW server_version").strip()
    psql(server.uri, f"CREATE DATABASE {SERVER_JOURNAL}")
    log("importing the 100k journal into the server")
    started = time.monotonic()
    out = run([str(JOTLINE), "import", "--db", server.database(SERVER_JOURNAL), "--from",
               str(db100k)], capture_output=True, stdin=subprocess.DEVNULL).stdout
    server.import_seconds = time.monotonic() - started
    counts = json.loads(out)
    if (counts["entries"]["copied"], counts["todos"]["copied"]) != (SIZES["100k"], TODOS):
        raise ServerUnavailable(f"jotline import copied other counts than expected: {out.strip()}")
    # The statistics a settled journal has, and nothing left for autovacuum
    # to do while the timings run.
    psql(server.database(SERVER_JOURNAL), "VACUUM (ANALYZE)")
    for name in SERVER_COPIES:
        psql(server.uri, f"CREATE DATABASE {name} TEMPLATE {SERVER_JOURNAL}")


@contextlib.contextmanager
def server_journal(db100k):
    """The run's server with the 100k journal in it, or a ServerJournal that
    says why there is none; the file benchmarks run either way."""
    missing = [str(display(tool)) for tool in (JOTLINE_PG, PG_SANDBOX) if not tool.exists()]
    if PSQL is None:
        missing.append("psql")
    if missing:
        yield ServerJournal(error=f"{', '.join(missing)} missing")
        return
    with contextlib.ExitStack() as stack:
        try:
            server = ServerJournal(*stack.enter_context(throwaway_server()))
            load_server_journal(server, db100k)
        except subprocess.CalledProcessError as error:
            stack.close()
            server = ServerJournal(error=f"loading the journal failed: "
                                         f"{(error.stderr or '').strip() or error}")
        except ServerUnavailable as error:
            stack.close()
            server = ServerJournal(error=str(error))
        if server.error:
            log(f"server benchmarks skipped: {server.error}")
        yield server


def psql_floor(uri, sql):
    """psql doing one statement, its own connection included."""
    command = f"{shlex.quote(str(PSQL))} -X -q -At {shlex.quote(uri)} -c {shlex.quote(sql)}"
    FLOOR_SQL[command] = sql
    return command


def server_entry_insert_sql(project):
    """jotline's INSERT of an entry with the values of ADD_INPUT; the ID and
    time are made by the server, as the file floor makes them in SQLite."""
    return (
        "INSERT INTO entries (id, occurred_at, timezone, project, kind, summary, details, "
        "source_ref, event_key, tags) VALUES (upper(substr(md5(random()::text), 1, 26)), "
        "to_char(clock_timestamp() AT TIME ZONE 'UTC', "
        "'YYYY-MM-DD\"T\"HH24:MI:SS.US\"000Z\"'), "
        f"{sql_text(ADD_INPUT['timezone'])}, {sql_text(project)}, {sql_text(ADD_INPUT['kind'])}, "
        f"{sql_text(ADD_INPUT['summary'])}, {sql_text(ADD_INPUT['details'])}, "
        f"{sql_text(ADD_INPUT['source_ref'])}, NULL, {sql_text(ADD_TAGS_TEXT)}) "
        "ON CONFLICT DO NOTHING")


def server_show_sql(entry_id):
    return f"SELECT {ENTRY_COLUMNS} FROM entries WHERE id={sql_text(entry_id)}"


# The statement jotline builds for a list without filters, with the limit and
# offset it binds.
SERVER_LIST_SQL = (f"SELECT {ENTRY_COLUMNS} FROM entries WHERE 1=1 ORDER BY occurred_at "
                   "COLLATE \"C\" DESC, id COLLATE \"C\" DESC LIMIT 100 OFFSET 0")

# key: (title, jotline's command, its floor)
SERVER_PAIRS = {
    "server-add": ("server: add --project DIR (100k)", "jotline add --project DIR",
                   "psql INSERT"),
    "server-show": ("server: show ID (100k)", "jotline show", "psql SELECT … WHERE id=…"),
    "server-list": ("server: list, default page (100k)", "jotline list",
                    "psql SELECT … LIMIT 100"),
}


def build_server_pairs(server, db100k):
    """jotline on the server against psql running the same statement there."""
    if server.error:
        pairs = []
        for key, (title, _, _) in SERVER_PAIRS.items():
            pair = Pair(key, title, [], shell=False)
            pair.error = f"server not started: {server.error}"
            pairs.append(pair)
        return pairs
    q = shlex.quote
    jot = q(str(JOTLINE))
    project = str(add_project())
    show_id = middle_entry_id(db100k)
    journal = q(server.database(SERVER_JOURNAL))
    # jotline always asks for UTF-8; so does psql here, whatever the locale.
    floor_journal = server.database(SERVER_JOURNAL, client_encoding="UTF8")
    commands = {
        "server-add": (
            f"{jot} add --db {q(server.database('add_jot'))} --project {q(project)} "
            f"< {q(str(add_input_file()))}",
            psql_floor(server.database("add_floor", client_encoding="UTF8"),
                       server_entry_insert_sql(project)),
            True, ("add",)),
        "server-show": (f"{jot} show --db {journal} {show_id}",
                        psql_floor(floor_journal, server_show_sql(show_id)), False, ("show",)),
        "server-list": (f"{jot} list --db {journal}", psql_floor(floor_journal, SERVER_LIST_SQL),
                        False, ("list",)),
    }
    pairs = []
    for key, (title, name, floor_name) in SERVER_PAIRS.items():
        command, floor, shell, needs = commands[key]
        pairs.append(Pair(key, title, [(name, command), (floor_name, floor)], shell=shell,
                          needs=needs))
    return pairs


PG_POOL = ROOT / "scripts" / "pg-pool"

# The pooled pairs: jotline and its psql floor, both reaching the server
# through the run's pgbouncer in transaction mode. key: (title, jotline's
# command, its floor, the direct pair it is shown beside)
POOLED_PAIRS = {
    "pooled-add": ("pooled: add --project DIR (100k)", "jotline add --project DIR",
                   "psql INSERT", "server-add"),
    "pooled-list": ("pooled: list, default page (100k)", "jotline list",
                    "psql SELECT … LIMIT 100", "server-list"),
}


@contextlib.contextmanager
def throwaway_pooler(server):
    """A pgbouncer of the run's own in front of `server`, from scripts/pg-pool
    in transaction mode: its own directory under /tmp, a Unix socket there and
    no TCP port. Yields a ServerJournal whose URIs go through the pooler, or
    one that says why there is none; the pooler is stopped and its directory
    removed on the way out, also when the run fails."""
    if server.error:
        yield ServerJournal(error=f"server not started: {server.error}")
        return
    if shutil.which("pgbouncer") is None:
        yield ServerJournal(error="pgbouncer missing")
        return
    directory = Path(tempfile.mkdtemp(prefix="jl-bench-pool-", dir="/tmp"))
    try:
        # pg-pool wants a missing or empty directory of the caller's own.
        started = subprocess.run([str(PG_POOL), "start", "--mode", "transaction",
                                  "--with-parent", str(directory), str(server.directory)],
                                 capture_output=True, text=True, stdin=subprocess.DEVNULL)
        if started.returncode != 0:
            error = (started.stderr.strip().splitlines() or
                     [f"pg-pool start failed with status {started.returncode}"])[0]
            log(f"pooled benchmarks skipped: {error}")
            yield ServerJournal(error=error)
        else:
            pooler = ServerJournal(directory, started.stdout.strip())
            pooler.version = server.version
            yield pooler
    finally:
        subprocess.run([str(PG_POOL), "stop", str(directory)], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(directory, ignore_errors=True)


def build_pooled_pairs(pooler):
    """jotline through the pooler against psql running the same statement
    through the same pooler."""
    pairs = []
    q = shlex.quote
    jot = q(str(JOTLINE))
    project = str(add_project())
    commands = {}
    if not pooler.error:
        commands = {
            "pooled-add": (
                f"{jot} add --db {q(pooler.database('pool_add_jot'))} --project {q(project)} "
                f"< {q(str(add_input_file()))}",
                psql_floor(pooler.database("pool_add_floor", client_encoding="UTF8"),
                           server_entry_insert_sql(project)),
                True, ("add",)),
            "pooled-list": (f"{jot} list --db {q(pooler.database(SERVER_JOURNAL))}",
                            psql_floor(pooler.database(SERVER_JOURNAL, client_encoding="UTF8"),
                                       SERVER_LIST_SQL),
                            False, ("list",)),
        }
    for key, (title, name, floor_name, _) in POOLED_PAIRS.items():
        if pooler.error:
            pair = Pair(key, title, [], shell=False)
            pair.error = f"pooler not started: {pooler.error}"
        else:
            command, floor, shell, needs = commands[key]
            pair = Pair(key, title, [(name, command), (floor_name, floor)], shell=shell,
                        needs=needs)
        pairs.append(pair)
    return pairs


def check_pooled_floors(pooler):
    """Fails when jotline or psql reads other rows through the pooler than
    jotline reads directly: the pooled pairs must do the direct pairs' work."""
    if pooler.error:
        return
    listed = json.loads(run([str(JOTLINE), "list", "--db", pooler.database(SERVER_JOURNAL)],
                            capture_output=True).stdout)
    rows = psql_rows(pooler.database(SERVER_JOURNAL, client_encoding="UTF8"), SERVER_LIST_SQL)
    if [row[0] for row in rows] != [entry["id"] for entry in listed] or not rows:
        sys.exit("bench: through the pooler, psql's list floor returns other rows or another "
                 "order than jotline list")


def check_server_floors(server, db100k):
    """Fails when a psql floor does other work than jotline: the SELECTs must
    return the rows jotline prints, in its order, and the INSERT must store
    one entry that jotline reads back as the add input."""
    journal = server.database(SERVER_JOURNAL)
    floor_journal = server.database(SERVER_JOURNAL, client_encoding="UTF8")
    show_id = middle_entry_id(db100k)
    problems = []
    shown = json.loads(run([str(JOTLINE), "show", "--db", journal, show_id],
                           capture_output=True).stdout)
    rows = psql_rows(floor_journal, server_show_sql(show_id))
    if [row[0] for row in rows] != [shown["id"]]:
        problems.append(f"show's floor returns {[row[0] for row in rows]}, jotline {shown['id']}")
    listed = json.loads(run([str(JOTLINE), "list", "--db", journal], capture_output=True).stdout)
    rows = psql_rows(floor_journal, SERVER_LIST_SQL)
    if [row[0] for row in rows] != [entry["id"] for entry in listed]:
        problems.append("list's floor returns other rows or another order than jotline list")

    floor_db = server.database("add_floor")
    project = str(add_project())
    before = entry_count(floor_db)
    run(["sh", "-c", psql_floor(server.database("add_floor", client_encoding="UTF8"),
                                server_entry_insert_sql(project))])
    newest = json.loads(run([str(JOTLINE), "list", "--db", floor_db, "--limit", "1"],
                            capture_output=True).stdout)
    expected = {key: ADD_INPUT[key] for key in ("kind", "summary", "details", "source_ref",
                                                  "timezone")}
    expected.update(project=project, tags=sorted(ADD_INPUT["tags"]))
    got = {key: newest[0].get(key) for key in expected} if newest else None
    if entry_count(floor_db) != before + 1 or got != expected:
        problems.append(f"add's floor did not store the add input as one entry: {got}")
    if problems:
        sys.exit("bench: the psql floors drifted from jotline's statements:\n  " +
                 "\n  ".join(problems))


class Throughput:
    """Adds per second of WRITERS concurrent writers, per backend."""

    def __init__(self, adds_each, rounds):
        self.adds_each = adds_each
        self.rounds = rounds
        self.rates = {}  # backend -> adds/s of each round
        self.errors = {}  # backend -> why it was not measured

    def total(self):
        return WRITERS * self.adds_each


def concurrent_adds(db, adds_each):
    """WRITERS shell loops started at once, each running `jotline add` on
    `db` `adds_each` times in a row. Returns the wall time from the first
    start to the last exit, or raises RuntimeError with a writer's error."""
    q = shlex.quote
    add = (f"{q(str(JOTLINE))} add --db {q(db)} --project {q(str(add_project()))} "
           f"< {q(str(add_input_file()))} > /dev/null")
    loop = f"i=0; while [ $i -lt {adds_each} ]; do {add} || exit 1; i=$((i + 1)); done"
    started = time.perf_counter()
    writers = [subprocess.Popen(["sh", "-c", loop], cwd=WORK, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
               for _ in range(WRITERS)]
    errors = [writer.communicate()[1].strip() for writer in writers]
    took = time.perf_counter() - started
    failed = [error or f"status {writer.returncode}"
              for writer, error in zip(writers, errors) if writer.returncode != 0]
    if failed:
        raise RuntimeError(f"{len(failed)} of {WRITERS} writers failed: {failed[0]}")
    return took


def writer_throughput(server, db100k, quick):
    """Add throughput of WRITERS concurrent writers on the server and on a
    copy of the 100k file, the backends taking turns round by round."""
    result = Throughput(writer_adds(quick), writer_rounds(quick))
    file_db = WORK / "writers.db"
    copy_db(db100k, file_db)

    def file_count():
        with connect(file_db) as db:
            return db.execute("SELECT count(*) FROM entries").fetchone()[0]

    backends = {"file": (str(file_db), file_count)}
    if server.error:
        result.errors["server"] = f"server not started: {server.error}"
    else:
        uri = server.database("writers")
        backends["server"] = (uri, lambda: entry_count(uri))
    before = {name: count() for name, (_, count) in backends.items()}
    for index in range(result.rounds):
        order = sorted(backends, reverse=index % 2 == 0)
        for name in order:
            if name in result.errors:
                continue
            log(f"throughput: {WRITERS} writers × {result.adds_each} adds, {name} "
                f"(round {index + 1} of {result.rounds})")
            try:
                took = concurrent_adds(backends[name][0], result.adds_each)
            except RuntimeError as error:
                result.errors[name] = str(error)
                log(result.errors[name])
                continue
            result.rates.setdefault(name, []).append(result.total() / took)
    for name, (_, count) in backends.items():
        if name in result.errors:
            continue
        added, expected = count() - before[name], result.total() * result.rounds
        if added != expected:
            result.errors[name] = f"{added} rows stored for {expected} adds"
    return result


# --- Memory ----------------------------------------------------------------------


def search_index_figures(databases, built, quick):
    """Per database: the index's size against the text it covers, and the
    time `jotline index` takes to build it on a copy without it."""
    figures = {}
    for label in ("100k", "1M"):
        if label not in databases:
            continue
        db = databases[label]
        with connect(db) as conn:
            index_bytes = conn.execute(
                "SELECT sum(pgsize) FROM dbstat WHERE name GLOB ?",
                (SEARCH_INDEX_GLOB,)).fetchone()[0]
            text_bytes = conn.execute(
                "SELECT sum(length(CAST(summary AS BLOB)) + length(CAST(details AS BLOB))) "
                "FROM entries").fetchone()[0]
        build_seconds = None
        if built.get("index") and not (quick and label == "1M"):
            copy = WORK / f"index-build-{label}.db"
            copy_db(db, copy)
            with connect(copy) as conn:
                conn.executescript(DROP_SEARCH_INDEX)
            log(f"building the search index of a copy of the {label} database")
            started = time.monotonic()
            run([str(JOTLINE), "index", "--db", str(copy)], stdout=subprocess.DEVNULL)
            build_seconds = time.monotonic() - started
            remove_db(copy)
        figures[label] = (index_bytes, text_bytes, build_seconds)
    return figures


def write_search_index_section(add, figures):
    add("## The search index")
    add("")
    add("The bench databases have it, built by `jotline index` after their rows went in, "
        "as on any large journal. Size: the pages of the FTS5 table's shadow tables "
        "(`dbstat`), against the bytes of the summaries and details it covers. Build: "
        "`jotline index` on a copy with the index dropped, as on a large journal made "
        "before the index existed.")
    add("")
    add("| database | index | text covered | index / text | | build |")
    add("|---|---|---|---|---|---|")
    for label, (index_bytes, text_bytes, build_seconds) in figures.items():
        share = index_bytes / text_bytes if index_bytes and text_bytes else None
        build = "–" if build_seconds is None else f"{build_seconds:.1f} s"
        add(f"| {label} | {fmt_bytes(index_bytes)} | {fmt_bytes(text_bytes)} | "
            f"{fmt_ratio(share)} | {verdict(share, 1.0)} | {build} |")
    add("")


def peak_memory(label, db):
    """Peak resident memory and output size of the exports of one database."""
    jot = shlex.quote(str(JOTLINE))
    dbq = shlex.quote(str(db))
    commands = [
        ("jotline export --format json", f"{jot} export --db {dbq} --format json"),
        ("jotline export (Markdown)", f"{jot} export --db {dbq}"),
        ("sqlite3 -json SELECT … (no limit)",
         sqlite_json(db, f"SELECT {ENTRY_COLUMNS} FROM entries WHERE 1=1{LIST_ORDER}")),
    ]
    return peak_rows(commands, f" ({label})")


# --- Instruction counts --------------------------------------------------------------


def callgrind(args, stdin=None):
    """Instructions executed by one run (total, and in the dynamic loader's start-up)."""
    out = WORK / "callgrind.out"
    out.unlink(missing_ok=True)
    with open(stdin or os.devnull, "rb") as source:
        subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}"] + args,
                       stdin=source, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       cwd=WORK, check=True)
    annotated = subprocess.run(["callgrind_annotate", "--inclusive=yes", str(out)],
                               capture_output=True, text=True, check=True).stdout
    total = loader = 0
    for line in annotated.splitlines():
        match = re.match(r"\s*([\d,]+) \(\s*[\d.]+%\)\s+(.*)", line)
        if not match:
            continue
        count = int(match.group(1).replace(",", ""))
        if match.group(2).startswith("PROGRAM TOTALS"):
            total = count
        elif "rtld.c:_dl_start " in match.group(2) and not loader:
            loader = count
    return total, loader


def instruction_counts(databases, built):
    """Deterministic counterpart of the timings for the short commands.

    On a busy machine the timings wobble; instruction counts do not, and they
    show how much of a run is the dynamic loader's start-up.
    """
    if shutil.which("valgrind") is None or shutil.which("callgrind_annotate") is None:
        return []
    db = databases["100k"]
    show_id = middle_entry_id(db)
    project = str((WORK / "project").resolve())
    add_jot, add_floor = WORK / "callgrind-jot.db", WORK / "callgrind-floor.db"
    copy_db(db, add_jot)
    copy_db(db, add_floor)
    runs = [
        ("help", "jotline --help", [str(JOTLINE), "--help"], None),
        ("help", "do-nothing C program", [str(WORK / "noop")], None),
        ("show", "jotline show (100k)", [str(JOTLINE), "show", "--db", str(db), show_id], None),
        ("show", "sqlite3 -json SELECT … WHERE id=…",
         ["sqlite3", "-json", str(db),
          f"SELECT {ENTRY_COLUMNS} FROM entries WHERE id={sql_text(show_id)}"], None),
        ("list", "jotline list (100k)", [str(JOTLINE), "list", "--db", str(db)], None),
        ("list", "sqlite3 -json SELECT … LIMIT 100",
         ["sqlite3", "-json", str(db),
          f"SELECT {ENTRY_COLUMNS} FROM entries WHERE 1=1{LIST_ORDER} LIMIT 100 OFFSET 0"],
         None),
        ("todo list", "jotline todo list", [str(JOTLINE), "todo", "list", "--db", str(db)], None),
        ("todo list", "sqlite3 -json SELECT … FROM todos LIMIT 100",
         ["sqlite3", "-json", str(db),
          f"SELECT {TODO_COLUMNS} FROM todos WHERE 1=1 AND completed_at IS NULL "
          "ORDER BY created_at DESC,id DESC LIMIT 100 OFFSET 0"], None),
        ("add", "jotline add --project DIR",
         [str(JOTLINE), "add", "--db", str(add_jot), "--project", project],
         WORK / "add-input.json"),
        ("add", "sqlite3 pragmas + schema + INSERT",
         ["sqlite3", str(add_floor), PRAGMAS + "\n" + SCHEMA + entry_insert_sql(project)], None),
    ]
    return count_runs(runs, built, "instruction counts (callgrind)")


def server_instruction_counts(server, db100k, built):
    """The client's instructions for the server commands, beside psql's.

    jotline-pg runs directly: callgrind loses the count of a process that
    replaces itself, and jotline's part before the hand-off is about what
    `jotline --help` costs. The server's own work is in neither count.
    """
    if server.error or shutil.which("valgrind") is None:
        return []
    show_id = middle_entry_id(db100k)
    journal = server.database(SERVER_JOURNAL)
    floor_journal = server.database(SERVER_JOURNAL, client_encoding="UTF8")
    psql_args = [str(PSQL), "-X", "-q", "-At"]
    runs = [
        ("show", "jotline-pg show (server, 100k)",
         [str(JOTLINE_PG), "show", "--db", journal, show_id], None),
        ("show", "psql SELECT … WHERE id=…",
         psql_args + [floor_journal, "-c", server_show_sql(show_id)], None),
        ("list", "jotline-pg list (server, 100k)", [str(JOTLINE_PG), "list", "--db", journal],
         None),
        ("list", "psql SELECT … LIMIT 100", psql_args + [floor_journal, "-c", SERVER_LIST_SQL],
         None),
        ("add", "jotline-pg add --project DIR (server)",
         [str(JOTLINE_PG), "add", "--db", server.database("add_jot"), "--project",
          str(add_project())], add_input_file()),
        ("add", "psql INSERT",
         psql_args + [server.database("add_floor", client_encoding="UTF8"), "-c",
                      server_entry_insert_sql(str(add_project()))], None),
    ]
    return count_runs(runs, built, "instruction counts of the server clients (callgrind)")


def count_runs(runs, built, title):
    """(name, total, loader) per run of (command, name, args, stdin) whose
    command is built; a run that fails counts as (name, None, None)."""
    rows = []
    log(title)
    for command, name, args, stdin in runs:
        if not built.get(command, True):
            continue
        try:
            total, loader = callgrind(args, stdin)
        except subprocess.CalledProcessError:
            rows.append((name, None, None))
            continue
        rows.append((name, total, loader))
    return rows


# --- Micro-benchmarks -------------------------------------------------------------


def micro(quick):
    out = WORK / "micro.json"
    out.unlink(missing_ok=True)
    log("micro-benchmarks")
    run([str(MICRO), f"--benchmark_out={out}", "--benchmark_out_format=json",
         f"--benchmark_min_time={0.05 if quick else 0.3}"], stdout=subprocess.DEVNULL)
    return json.loads(out.read_text())["benchmarks"]


# --- Report ------------------------------------------------------------------------


def machine():
    def command_line(args):
        try:
            return subprocess.run(args, capture_output=True, text=True).stdout.strip()
        except OSError:
            return "?"

    cpu = "?"
    for line in command_line(["lscpu"]).splitlines():
        if line.startswith("Model name:"):
            cpu = line.split(":", 1)[1].strip()
    memory = "?"
    for line in Path("/proc/meminfo").read_text().splitlines():
        if line.startswith("MemTotal:"):
            memory = f"{int(line.split()[1]) / 1024 / 1024:.1f} GiB"
    os_name = "?"
    if Path("/etc/os-release").exists():
        match = re.search(r'^PRETTY_NAME="?([^"\n]*)', Path("/etc/os-release").read_text(), re.M)
        os_name = match.group(1) if match else "?"
    return {
        "nproc": str(os.cpu_count()),
        "CPU": cpu,
        "memory": memory,
        "kernel": platform.release(),
        "OS": os_name,
        "hyperfine": command_line(["hyperfine", "--version"]),
        "sqlite3 shell": command_line(["sqlite3", "--version"]).split(" ")[0],
        "git": command_line(["git", "--version"]),
        "psql": f"{PSQL} ({command_line([str(PSQL), '--version'])})" if PSQL else "–",
        "cc": command_line(["cc", "--version"]).splitlines()[0],
        "jotline": f"{display(JOTLINE)}, `bench` preset (Release)",
        "source": command_line(["git", "-C", str(ROOT), "describe", "--always", "--dirty"]),
    }


def load_average():
    return Path("/proc/loadavg").read_text().split()[0]


def fmt_time(seconds):
    if seconds is None:
        return "–"
    if seconds < 1:
        return f"{seconds * 1000:.2f} ms"
    return f"{seconds:.2f} s"


def fmt_bytes(count):
    if count is None:
        return "–"
    return f"{count / 1024 / 1024:.1f} MiB"


def verdict(value, limit):
    if value is None:
        return "not measured"
    return "met" if value <= limit else "**not met**"


# Targets: the jotline command (by pair and command name) against the limit
# of its ratio to the floor.
RATIO_TARGETS = {
    "add-project": 1.0, "add-git": 1.0, "show-100k": 1.0, "show-1M": 1.0, "list-100k": 1.0,
    "list-1M": 1.0, "search-100k": 1.0, "search-1M": 1.0, "todo-add": 1.0, "todo-list": 1.0,
    "search-rare-100k": 0.02, "search-rare-1M": 0.02, "add-index": 1.1,
    "help": 1.3, "export-1M": 1.5, "add-tags": 20.0, "add-repository": 1.0,
    "server-add": 1.0, "server-show": 1.0, "server-list": 1.0,
}


def ratio(pair, index=0, values=None):
    """Median of the pair's command `index` over the floor's (the last one)."""
    values = pair.medians if values is None else values
    names = [name for name, _ in pair.commands]
    if len(names) < 2:
        return None
    a = values.get(names[index])
    b = values.get(names[-1])
    if a is None or b is None or b == 0:
        return None
    return a / b


def interleaved_ratios(pair):
    names = [name for name, _ in pair.commands]
    if len(names) < 2:
        return "–"
    a, b = pair.interleaved.get(names[0]), pair.interleaved.get(names[-1])
    if not a or not b or not b[0] or not b[1]:
        return "–"
    return f"{a[0] / b[0]:.2f}× / {a[1] / b[1]:.2f}×"


def fmt_growth(growth_interleaved, name):
    """The interleaved growth of `name` beside the floor's, as "wall / CPU"."""
    if name not in growth_interleaved:
        return "–"
    wall, cpu = growth_interleaved[name]
    floor = list(growth_interleaved.values())[-1]
    return f"{wall:.1f} / {cpu:.1f} (sqlite3 -json: {floor[0]:.1f} / {floor[1]:.1f})"


def fmt_ratio(value, digits=2):
    return "–" if value is None else f"{value:.{digits}f}×"


def growth(small, big, name, cpu=False):
    """How much longer `name` took on the 1M database than on the 100k one."""
    a = (big.cpu if cpu else big.medians).get(name)
    b = (small.cpu if cpu else small.medians).get(name)
    return a / b if a and b else None


# The server pairs beside the file pairs of the same command.
SIDE_BY_SIDE = (("add --project DIR", "add-project", "server-add"),
                ("show ID (100k)", "show-100k", "server-show"),
                ("list, default page (100k)", "list-100k", "server-list"))


def pair_cells(pair):
    """A pair's jotline median, wall and CPU ratios and interleaved ratios,
    as the cells of one table row."""
    if pair is None or not pair.commands or pair.error or not pair.medians:
        reason = pair.error if pair is not None and pair.error else "not measured"
        return f"{reason} | – | – | –"
    return (f"{fmt_time(pair.medians.get(pair.commands[0][0]))} | {fmt_ratio(ratio(pair))} | "
            f"{fmt_ratio(ratio(pair, values=pair.cpu))} | {interleaved_ratios(pair)}")


def write_pooled_section(add, by_key, pooler):
    add("### Through a pooler: pgbouncer in transaction mode")
    add("")
    if pooler.error:
        add(f"The pooled benchmarks did not run: {pooler.error}.")
        add("")
        return
    add("The same `list` and `add` with `--db` naming the journal through a throw-away "
        "pgbouncer (`scripts/pg-pool start --mode transaction`: its own directory under /tmp, "
        "a Unix socket there, no TCP port) in front of the same server, held to psql running "
        "the same statement through the same pooler. The pooler keeps its server connections "
        "open, so both sides connect to pgbouncer instead of starting a server backend. The "
        "direct figures are the pairs above, from the same run.")
    add("")
    add("| command | direct | ratio to psql | pooled | ratio to psql via the pooler | CPU ratio "
        "| interleaved: wall / CPU |")
    add("|---|---|---|---|---|---|---|")
    for key, (title, _, _, direct_key) in POOLED_PAIRS.items():
        direct = by_key.get(direct_key)
        if direct is None or direct.error or not direct.medians:
            shown = "– | –"
        else:
            shown = f"{fmt_time(direct.medians.get(direct.commands[0][0]))} | " \
                    f"{fmt_ratio(ratio(direct))}"
        add(f"| {title.split(': ', 1)[1]} | {shown} | {pair_cells(by_key.get(key))} |")
    add("")


def write_server_section(add, by_key, server, throughput, pooler=None, only=None):
    """The results' section on the server journal. `only` is set by --only
    server, which times no file pairs: {"finished", "load", "cores", "quick"}."""
    add("## The server journal")
    add("")
    if only:
        load = ", ".join(only["load"])
        add(f"Regenerated by `bench/driver.py --only server` on {only['finished']:%Y-%m-%d %H:%M} "
            "UTC" + (" (**quick run**: fewer runs)" if only["quick"] else "") + "; the other "
            "sections are from the last full run. Load average (1 min) at the start and at the "
            f"end: {load}, on {only['cores']} CPUs.")
        add("")
    if server.error:
        add(f"The server benchmarks did not run: {server.error}.")
        add("")
    else:
        add(f"A throw-away PostgreSQL {server.version} server that the suite starts for the run "
            "(`scripts/pg-sandbox start`: a new cluster in a directory under /tmp, listening on a "
            "Unix socket there and on no TCP port, fsync off) and stops and removes at the end. "
            f"`jotline import` copied the 100k database into it in {server.import_seconds:.0f} s; "
            "the reads use that journal, and the writes go to copies of it made with "
            "`CREATE DATABASE … TEMPLATE`, one for jotline and one for psql, so that both grow "
            "alike.")
        add("")
        add("The floor of a server command is `psql -X -q -At URI -c \"…\"` running the "
            "command's own statement (the INSERT of an add, the SELECT of `show` or of the "
            "default `list`, with the values jotline binds written in), its connection "
            f"included. The psql is the program itself ({display(PSQL)}), not Debian's "
            "/usr/bin/psql, a Perl wrapper that would add a Perl start-up to every floor; its "
            "URI asks for `client_encoding=UTF8`, as jotline always does. The floor leaves "
            "out what jotline sends on top of the statement — the catalog look that tells "
            "whether the schema must be created, and the "
            "`SELECT set_config('lock_timeout', '5s', true)` that opens each of its "
            "transactions, pipelined with the statement in the same round trip — and the "
            "hand-off from `jotline` to `jotline-pg` (one exec): both are jotline's own cost "
            "and count against it. Before the timings the suite checks that each floor does "
            "the command's work: the SELECTs return the rows jotline prints, in its order, and "
            "the INSERT stores one entry that jotline reads back as the add input.")
        add("")
    if only:
        add("Medians of hyperfine; the CPU ratio is of user + system time (hyperfine's means), "
            "the interleaved ratios come from running the two commands in turn "
            f"({interleaved_rounds(only['quick'])} rounds, medians):")
        add("")
        add("| command | server | ratio to psql | CPU ratio | interleaved: wall / CPU |")
        add("|---|---|---|---|---|")
        for key, (title, _, _) in SERVER_PAIRS.items():
            add(f"| {title} | {pair_cells(by_key.get(key))} |")
        add("")
    else:
        add("Beside the file backend (medians; each ratio is to its own floor, "
            "`sqlite3` for the file and `psql` for the server):")
        add("")
        add("| command | file | ratio to sqlite3 | server | ratio to psql |")
        add("|---|---|---|---|---|")
        for title, file_key, server_key in SIDE_BY_SIDE:
            cells = []
            for key in (file_key, server_key):
                pair = by_key.get(key)
                if pair is None or not pair.commands or pair.error:
                    cells += ["–", "–"]
                    continue
                cells += [fmt_time(pair.medians.get(pair.commands[0][0])),
                          fmt_ratio(ratio(pair))]
            add(f"| {title} | {' | '.join(cells)} |")
        add("")
    if pooler is not None:
        write_pooled_section(add, by_key, pooler)
    if throughput is None:
        return
    add(f"### Add throughput, {WRITERS} concurrent writers")
    add("")
    add(f"{WRITERS} shell loops started at once, each running `jotline add --project DIR` "
        f"(the add input above, no event key) {throughput.adds_each} times in a row, "
        f"{throughput.total()} adds in all, on a server copy of the 100k journal and on a copy "
        "of the 100k file; the backends take turns, "
        f"{throughput.rounds} round{'s' if throughput.rounds != 1 else ''} each. The rate is "
        "all adds over the wall time from the first start to the last exit, process start-up "
        "included; afterwards each journal must hold exactly one new row per add. Reported, "
        "not judged.")
    add("")
    add("| journal | adds/s (median) | rounds |")
    add("|---|---|---|")
    for name, label in (("server", "server (PostgreSQL, Unix socket)"),
                        ("file", "file (SQLite, WAL)")):
        if name in throughput.errors:
            add(f"| {label} | {throughput.errors[name]} | |")
            continue
        rates = throughput.rates.get(name, [])
        shown = f"{statistics.median(rates):.0f}" if rates else "–"
        add(f"| {label} | {shown} | {', '.join(f'{rate:.0f}' for rate in rates)} |")
    add("")


def write_report(path, *, info, load_start, load_end, data, pairs, growth_interleaved, memory,
                 instructions, micro_rows, built, quick, started, finished, server=None,
                 throughput=None, mcp=None, page_memory=None, search_index=None,
                 page_costs=None, pooler=None):
    by_key = {pair.key: pair for pair in pairs}
    lines = []
    add = lines.append
    add("# jotline performance results")
    add("")
    add(f"Regenerated by `make bench` (bench/run → bench/driver.py) on "
        f"{finished:%Y-%m-%d %H:%M} UTC; the run took {(finished - started).seconds // 60} min."
        + (" **Quick run** (`--quick`): no 1M database, fewer runs." if quick else ""))
    add("")
    add("Each jotline command is timed with hyperfine in the same run as its floor — the "
        "`sqlite3` shell doing the same database work, `psql` running the same statement on "
        "the same server for a server journal, or a do-nothing C program for `--help` — "
        "and the ratio is jotline's median over the floor's. The add with "
        f"{MANY_TAGS:,} tags is held to jotline's own add with one tag on the same database "
        "instead, which shows what a long tag list adds. Commands that read standard input or "
        "chain two programs run through `sh` in both columns (hyperfine subtracts the shell's "
        "start-up); the others run without a shell (`-N`). Output goes to /dev/null.")
    add("")
    add(f"Load average (1 min) at the start: {load_start}, at the end: {load_end}, on "
        f"{info['nproc']} CPUs. Figures from a busy machine are noisy: the ratios, measured side "
        "by side, hold up better than the absolute times. Rerun on a quiet machine for a "
        "final table.")
    add("")
    add("## Machine")
    add("")
    add("| | |")
    add("|---|---|")
    for key, value in info.items():
        add(f"| {key} | {value} |")
    add("")
    add("## Data")
    add("")
    add("Generated by `jot_bench_datagen` (bench/datagen.cc) into a database whose schema "
        "`jotline backup` created, then checked against the stored value forms. Six kinds, "
        "0–4 sorted tags, ASCII and Chinese summaries, Markdown details up to 2 KB (a quarter "
        "empty), ~20 projects and some entries without one, three years of timestamps, event "
        f"keys on about a third, about 1% of entries containing the search word `{SEARCH_WORD}`; "
        f"{TODOS} todos, 40% done.")
    add("")
    add("| database | entries | todos | file size | |")
    add("|---|---|---|---|---|")
    for label, (db, how) in data.items():
        add(f"| {display(db)} | {SIZES[label]:,} | {TODOS:,} | "
            f"{fmt_bytes(db.stat().st_size)} | {how} |")
    add("")

    add("## Targets")
    add("")
    add("The verdict is on the ratio of hyperfine's wall-clock medians. Two more columns help "
        "to read a busy machine. The CPU time ratio (user + system, hyperfine's means) leaves out "
        "waiting for the CPU, but also the waits that belong to the command, such as the fsync of "
        "a write. The interleaved ratios come from running the two commands in turn "
        f"(medians of {interleaved_rounds(quick)} rounds, after the hyperfine runs), so that a "
        "change of load between "
        "hyperfine's two blocks of runs cannot pass for a difference. The growth of the "
        "export from 100k to 1M entries is judged on its interleaved ratio instead: "
        "hyperfine times the two sizes minutes apart, and this machine's speed can drift "
        "by more than the target's margin in that time (the floor's own growth is shown "
        "for comparison). Its interleaved column is the median over "
        f"{GROWTH_ROUNDS} rounds, each running the command on 100k and then on 1M, of the "
        "round's ratio.")
    add("")
    add("| target | measured | CPU time ratio | interleaved: wall / CPU | |")
    add("|---|---|---|---|---|")
    names = {
        "add-project": "add --project DIR ≤ 1.0 × floor",
        "add-git": "add (Git inference) ≤ 1.0 × floor + git",
        "add-repository": REPOSITORY_TARGET,
        "show-100k": "show (100k) ≤ 1.0 × floor", "show-1M": "show (1M) ≤ 1.0 × floor",
        "list-100k": "list (100k) ≤ 1.0 × floor", "list-1M": "list (1M) ≤ 1.0 × floor",
        "search-100k": "list --search, common word (100k) ≤ 1.0 × floor",
        "search-1M": "list --search, common word (1M) ≤ 1.0 × floor",
        "search-rare-100k": "list --search, rare text (100k) ≤ 0.02 × floor",
        "search-rare-1M": "list --search, rare text (1M) ≤ 0.02 × floor",
        "add-index": "add with the search index ≤ 1.1 × add without it",
        "todo-add": "todo add ≤ 1.0 × floor", "todo-list": "todo list ≤ 1.0 × floor",
        "help": "--help ≤ 1.3 × do-nothing C program",
        "export-1M": "export --format json (1M) ≤ 1.5 × sqlite3 -json",
        "add-tags": f"add with {MANY_TAGS:,} distinct tags ≤ 20 × add with one tag",
        "server-add": "server: add --project DIR ≤ 1.0 × psql INSERT",
        "server-show": "server: show (100k) ≤ 1.0 × psql SELECT",
        "server-list": "server: list (100k) ≤ 1.0 × psql SELECT",
    }
    for key, title in names.items():
        pair = by_key.get(key)
        if pair is None:
            continue
        value = ratio(pair)
        shown = f"{value:.2f}×" if value is not None else (pair.error or "–")
        add(f"| {title} | {shown} | {fmt_ratio(ratio(pair, values=pair.cpu))} | "
            f"{interleaved_ratios(pair)} | {verdict(value, RATIO_TARGETS[key])} |")
    for label in ("100k", "1M"):
        pair = by_key.get(f"export-{label}")
        if pair is None:
            continue
        names_ = [name for name, _ in pair.commands]
        json_median = pair.medians.get(names_[0])
        md_median = pair.medians.get(names_[1])
        value = md_median / json_median if json_median and md_median else None
        json_cpu, md_cpu = pair.cpu.get(names_[0]), pair.cpu.get(names_[1])
        cpu = md_cpu / json_cpu if json_cpu and md_cpu else None
        add(f"| Markdown export no slower than JSON ({label}) | {fmt_ratio(value)} | "
            f"{fmt_ratio(cpu)} | | {verdict(value, 1.0)} |")
    small, big = by_key.get("export-100k"), by_key.get("export-1M")
    if small and big:
        floor_name = small.commands[-1][0]
        floor_growth = growth(small, big, floor_name)
        for index, form in ((0, "json"), (1, "Markdown")):
            name = small.commands[index][0]
            value = growth(small, big, name)
            cpu = growth(small, big, name, cpu=True)
            shown = f"{value:.1f}" if value is not None else "–"
            if floor_growth is not None:
                shown += f" (sqlite3 -json: {floor_growth:.1f})"
            judged = growth_interleaved[name][0] if name in growth_interleaved else value
            add(f"| export(1M)/export(100k), {form} ≤ 11 | {shown} | "
                f"{'–' if cpu is None else f'{cpu:.1f}'} | {fmt_growth(growth_interleaved, name)}"
                f" | {verdict(judged, 11)} |")
    for label, rows in memory.items():
        if label != "1M":
            continue
        rss, size = rows[0][1], rows[0][2]
        if rss is not None and size is not None:
            limit = 1.5 * size + 20 * 1024 * 1024
            add(f"| peak memory of export --format json (1M) ≤ 1.5 × output + 20 MiB "
                f"(= {fmt_bytes(limit)}) | {fmt_bytes(rss)} ({rss / size:.2f} × output) | | | "
                f"{verdict(rss, limit)} |")
    add("")

    if search_index:
        write_search_index_section(add, search_index)

    if server is not None:
        write_server_section(add, by_key, server, throughput, pooler)

    add("## Whole-command timings (medians)")
    add("")
    add("| benchmark | command | median | ratio to floor | CPU (user + sys) | CPU ratio |")
    add("|---|---|---|---|---|---|")
    for pair in pairs:
        missing = [name for name in pair.needs if not built.get(name, True)]
        if missing:
            add(f"| {pair.title} | – | {NOT_BUILT} ({', '.join(missing)}) | |")
            continue
        if pair.error:
            add(f"| {pair.title} | – | {pair.error} | |")
            continue
        for index, (name, _) in enumerate(pair.commands):
            is_floor = index == len(pair.commands) - 1
            value = None if is_floor else ratio(pair, index)
            shown = "floor" if is_floor else (f"{value:.2f}×" if value is not None else "–")
            cpu_shown = "floor" if is_floor else fmt_ratio(ratio(pair, index, pair.cpu))
            add(f"| {pair.title if index == 0 else ''} | {name} | "
                f"{fmt_time(pair.medians.get(name))} | {shown} | {fmt_time(pair.cpu.get(name))} | "
                f"{cpu_shown} |")
    add("")
    if small and big:
        parts = []
        for name, _ in small.commands:
            value, cpu = growth(small, big, name), growth(small, big, name, cpu=True)
            if value is not None and cpu is not None:
                parts.append(f"{name}: {value:.1f}× (CPU {cpu:.1f}×)")
        if parts:
            add("Growth of the export time from 100k to 1M entries (median over median): " +
                "; ".join(parts) + ".")
            add("")

    add("## Peak memory of the exports")
    add("")
    add("Maximum resident set size from `/usr/bin/time -v`, output piped into `wc -c`.")
    add("")
    add("| database | command | peak RSS | output | RSS / output |")
    add("|---|---|---|---|---|")
    for label, rows in memory.items():
        for name, rss, size in rows:
            share = f"{rss / size:.2f}" if rss and size else "–"
            add(f"| {label} | {name} | {fmt_bytes(rss)} | {fmt_bytes(size)} | {share} |")
    add("")

    if "report-100k" in by_key or page_memory:
        lines.extend(report_section(by_key.get("report-100k"), page_memory, quick))
    if page_costs:
        lines.extend(page_cost_section(page_costs, quick))

    if instructions:
        add("## Instruction counts of the short commands")
        add("")
        add("`valgrind --tool=callgrind`, one run each (100k database). Unlike the timings these "
            "do not depend on the load of the machine. \"Loader\" is the inclusive count of the "
            "dynamic loader's start-up (`_dl_start`: mapping and relocating shared libraries) "
            "before `main`. The server rows count the client alone: `jotline-pg` run directly "
            "(callgrind loses the count of a process that replaces itself; jotline's part "
            "before the hand-off is about what `jotline --help` costs) and psql; the "
            "server's own work is in neither.")
        add("")
        add("| command | instructions | of which loader | without loader |")
        add("|---|---|---|---|")
        for name, total, loader in instructions:
            if total is None:
                add(f"| {name} | failed | | |")
                continue
            add(f"| {name} | {total:,} | {loader:,} ({loader / total:.0%}) | {total - loader:,} |")
        add("")

    if micro_rows:
        add("## Micro-benchmarks")
        add("")
        add("Google Benchmark, bench/micro_bench.cc, linked with the project's release modules. "
            "(Debian's libbenchmark prints that it was built as DEBUG; that concerns the "
            "framework, not the measured code.)")
        add("")
        add("| benchmark | CPU time per call | throughput |")
        add("|---|---|---|")
        for row in micro_rows:
            if row.get("error_occurred"):
                add(f"| {row['name']} | {row.get('error_message', 'error')} | |")
                continue
            unit = row.get("time_unit", "ns")
            per_call = f"{row['cpu_time']:.0f} {unit}" if row["cpu_time"] >= 10 else \
                f"{row['cpu_time']:.1f} {unit}"
            throughput = []
            if "bytes_per_second" in row:
                throughput.append(f"{row['bytes_per_second'] / 1024 / 1024:.0f} MiB/s")
            if "items_per_second" in row:
                throughput.append(f"{row['items_per_second'] / 1e6:.2f} M items/s")
            add(f"| {row['name']} | {per_call} | {', '.join(throughput)} |")
        add("")

    if mcp is not None:
        add("## MCP server")
        add("")
        add("`jotline mcp` keeps the journal open between calls. bench/mcp_bench.py sends "
            f"{mcp.get('calls', 0):,} `add_entry` calls through one server, each after the answer "
            "to the one before and the server's start included, and makes the same adds with "
            "one `jotline add` process each, on copies of the 100k database; then it sends "
            "`tools/list` answer by answer, whose mean round trip bounds the server's own time "
            "from above.")
        add("")
        if "error" in mcp:
            add(f"Not measured: {mcp['error']}")
        else:
            add("| target | measured | verdict |")
            add("|---|---|---|")
            add(f"| per add, server ≥ 3 × faster than a process | {mcp['server_add_ms']:.2f} ms "
                f"vs {mcp['process_add_ms']:.2f} ms = {mcp['speedup']:.1f} × | "
                f"{'met' if mcp['speedup_met'] else 'not met'} |")
            add(f"| tools/list < 1 ms of server time | {mcp['tools_list_round_trip_ms']:.3f} ms "
                f"round trip | {'met' if mcp['tools_list_met'] else 'not met'} |")
        add("")

    add("## Commands")
    add("")
    add("Paths are relative to the source tree; build/bench-work holds the scratch copies that "
        "the write benchmarks grow.")
    add("")
    for pair in pairs:
        if not pair.commands:
            continue
        add(f"{pair.title}{' (through sh)' if pair.shell else ''}:")
        add("")
        add("```sh")
        texts = []
        for name, command in pair.commands:
            shown, sql = display_command(command)
            add(f"# {name}")
            add(shown)
            if sql:
                texts.append(sql)
        add("```")
        add("")
        for sql in texts:
            add("where `$SQL` is")
            add("")
            add("```sql")
            add(sql)
            add("```")
            add("")
    add("The schema script that the write floors run after the two pragmas, as jotline runs it "
        "at every open (the suite checks at start that it creates exactly jotline's schema):")
    add("")
    add("```sql")
    add(SCHEMA.rstrip())
    add("```")
    add("")

    if FINDINGS.exists():
        add(FINDINGS.read_text().rstrip())
        add("")
    Path(path).write_text("\n".join(lines))


# --- MCP server --------------------------------------------------------------------


def mcp_figures(database, quick):
    """The MCP server's figures from bench/mcp_bench.py, or {"error": ...}."""
    calls = 200 if quick else 1000
    return script_figures("mcp_bench.py", [str(database), "--calls", str(calls)])


def mcp_paging_figures(database, quick):
    """Big answers of the MCP server from bench/mcp_paging_bench.py, or
    {"error": ...}."""
    log("MCP server: big answers (bench/mcp_paging_bench.py)")
    return script_figures("mcp_paging_bench.py",
                          [str(database)] + (["--quick"] if quick else []))


def mcp_paging_section(figures, quick, load):
    """The lines of the results' section on the MCP server's big answers."""
    intro = (
        "One `jotline mcp` on the 100k database, spoken to in JSON-RPC lines by "
        "bench/mcp_paging_bench.py, against one process per command, the two in turn (medians): "
        "a `list_entries` page of 20 (the server's default size) for the largest project "
        "against `jotline list --project P --limit 20`, and the whole journal paged through "
        "`export_entries` (JSON, `all_projects`, following `next_cursor`; each line read whole, "
        "only the cursor looked for) against `jotline export --format json`, whose output is "
        "read whole too. Before the timed paging one untimed pass checks that the pages hold "
        "exactly the export's entries in its order. The peak RSS is the server's VmHWM after "
        "all the paging; the CPU times are medians too, the server's from /proc, the process's "
        "and this script's from getrusage" + (" (quick run: fewer rounds)" if quick else "") +
        f". Load average (1, 5, 15 min) when the piece ended: "
        f"{', '.join(f'{value:.2f}' for value in load)}.")
    lines = ["## MCP server: big answers", "", intro, ""]
    add = lines.append
    if "error" in figures:
        add(f"Not measured: {figures['error']}")
        add("")
        return lines

    def met(flag):
        return "met" if figures[flag] else "not met"

    add("| target | measured | verdict |")
    add("|---|---|---|")
    title = "one `list_entries` page ≤ 0.5 × `jotline list`"
    if "list_error" in figures:
        add(f"| {title} | not measured (below) | not met |")
    else:
        add(f"| {title} ({figures['list_rounds']} rounds) | {figures['list_server_ms']:.2f} ms vs "
            f"{figures['list_process_ms']:.2f} ms = {figures['list_ratio']:.2f} × | "
            f"{met('list_met')} |")
    title = "the whole journal through `export_entries` ≤ 1.5 × `jotline export --format json`"
    limit = f"server's peak RSS ≤ 2 × budget + 30 MiB (= {fmt_bytes(figures['rss_limit'])})"
    lines_title = f"every answer line ≤ the budget ({fmt_bytes(figures['budget'])})"
    if "export_error" in figures:
        for name in (title, limit, lines_title):
            add(f"| {name} | not measured (below) | not met |")
    else:
        add(f"| {title} ({figures['export_rounds']} rounds) | "
            f"{fmt_time(figures['export_server_s'])} vs {fmt_time(figures['export_process_s'])} = "
            f"{figures['export_ratio']:.2f} × ({figures['export_pages']} pages of "
            f"{figures['entries']:,} entries; CPU: server "
            f"{fmt_time(figures['export_server_cpu_s'])}"
            f" vs process {fmt_time(figures['export_process_cpu_s'])}, this script's reading "
            f"{fmt_time(figures['export_reader_cpu_s'][0])} vs "
            f"{fmt_time(figures['export_reader_cpu_s'][1])}) | {met('export_met')} |")
        add(f"| {limit} | {fmt_bytes(figures['server_peak_rss'])} | {met('rss_met')} |")
        add(f"| {lines_title} | largest {figures['largest_line_bytes']:,} bytes | "
            f"{met('lines_met')} |")
    add("")
    for part in ("list", "export"):
        if f"{part}_error" in figures:
            add(f"The {part} part failed: {figures[f'{part}_error']}")
            add("")
    return lines


def write_mcp_paging(options, database):
    """Runs the MCP server's big answers and writes their section over the
    one in the results file (after the MCP server's section when new)."""
    figures = mcp_paging_figures(database, options.quick)
    lines = mcp_paging_section(figures, options.quick, os.getloadavg())
    results = Path(options.results)
    text = results.read_text() if results.exists() else ""
    results.write_text(splice_section(text, lines, follows="## MCP server"))
    log(f"wrote the MCP server's big answers to {display(results)}")


def run_mcp_only(options):
    """--only mcp: the MCP server's big answers on the 100k database."""
    for tool in (JOTLINE, DATAGEN):
        if not tool.exists():
            sys.exit(f"bench: {display(tool)} is missing; build the bench preset's jotline and "
                     "jot_bench_datagen")
    if shutil.which("sqlite3") is None:
        sys.exit("bench: sqlite3 is missing; run scripts/install-deps bench")
    WORK.mkdir(parents=True, exist_ok=True)
    isolate_environment()
    path, _ = ensure_database("100k", SIZES["100k"], check_schema())
    write_mcp_paging(options, path)


# --- Long searches ----------------------------------------------------------------

def long_searches(options):
    """bench/long_search_bench.py, which adds its own section to the results."""
    args = [sys.executable, str(ROOT / "bench" / "long_search_bench.py"),
            "--results", options.results, "--build", str(BUILD)]
    done = subprocess.run(args + (["--quick"] if options.quick else []))
    if done.returncode != 0:
        log("long searches: long_search_bench.py failed; its section is not written")


# --- jotline serve ----------------------------------------------------------------

def serve_bench(options):
    """bench/serve_bench.py, which writes its own section of the results.
    True when it did."""
    args = [sys.executable, str(ROOT / "bench" / "serve_bench.py"), "--results", options.results,
            "--build", str(BUILD)]
    return subprocess.run(args + (["--quick"] if options.quick else [])).returncode == 0


def run_serve_only(options):
    """--only serve: the serve benchmarks alone."""
    if not serve_bench(options):
        sys.exit("bench: serve_bench.py failed; its section is not written")


# --- Main -------------------------------------------------------------------------


def isolate_environment():
    # The environment must not choose another database or zone for jotline,
    # nor send libpq (in jotline-pg and psql) to another server or user.
    for name in ("JOTLINE_DB", "JOTLINE_TIMEZONE"):
        os.environ.pop(name, None)
    for name in [name for name in os.environ if name.startswith("PG")]:
        os.environ.pop(name)
    # A request to stop goes through the cleanup, which stops the run's server.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(128 + signal.SIGTERM))


def server_figures(pairs, throughput, load):
    """What --only server measured, as JSON for --only compare."""
    return {
        # The build's own source tree, which --build may have made another.
        "source": run(["git", "-C", str(BUILD), "describe", "--always", "--dirty"],
                      capture_output=True).stdout.strip(),
        "jotline": str(JOTLINE), "load": load,
        "pairs": {pair.key: {"title": pair.title, "names": [name for name, _ in pair.commands],
                             "medians": pair.medians, "cpu": pair.cpu,
                             "interleaved": pair.interleaved, "error": pair.error}
                  for pair in pairs},
        "throughput": None if throughput is None else {
            "rates": throughput.rates, "errors": throughput.errors},
    }


def run_server_only(options):
    """--only server: the server pairs, the pooled pairs and the writers'
    throughput on the 100k journal, written over the server section of the
    results file (and, with --figures, as JSON for --only compare)."""
    for tool in (JOTLINE, JOTLINE_PG, DATAGEN):
        if not tool.exists():
            sys.exit(f"bench: {display(tool)} is missing; build the bench preset's jotline, "
                     "jotline-pg and jot_bench_datagen")
    for tool in ("hyperfine", "sqlite3", "pgbouncer"):
        if shutil.which(tool) is None:
            sys.exit(f"bench: {tool} is missing; run scripts/install-deps bench")
    if PSQL is None:
        sys.exit("bench: psql is missing; run scripts/install-deps bench")
    load = [load_average()]
    WORK.mkdir(parents=True, exist_ok=True)
    isolate_environment()
    built = probe_commands()
    path, _ = ensure_database("100k", SIZES["100k"], check_schema())
    with server_journal(path) as server, throwaway_pooler(server) as pooler:
        if not server.error:
            check_server_floors(server, path)
        check_pooled_floors(pooler)
        pairs = build_server_pairs(server, path) + build_pooled_pairs(pooler)
        for pair in pairs:
            if not pair.error and all(built.get(name, True) for name in pair.needs):
                hyperfine(pair, options.quick, sys.stdout.isatty())
        for pair in pairs:
            if not pair.error and pair.medians:
                interleave(pair, interleaved_rounds(options.quick))
        throughput = writer_throughput(server, path, options.quick) if built.get("add") else None
        instructions = server_instruction_counts(server, path, built)
    load.append(load_average())
    lines = []
    write_server_section(lines.append, {pair.key: pair for pair in pairs}, server, throughput,
                         pooler, only={"finished": datetime.datetime.now(datetime.timezone.utc),
                                       "load": load, "cores": os.cpu_count(),
                                       "quick": options.quick})
    results = Path(options.results)
    text = results.read_text() if results.exists() else ""
    results.write_text(splice_section(text, lines))
    log(f"wrote the server section of {display(results)}")
    if options.figures:
        figures = server_figures(pairs, throughput, load)
        figures["instructions"] = instructions
        Path(options.figures).write_text(json.dumps(figures, indent=1) + "\n")


def median_of(values):
    values = [value for value in values if value is not None]
    return statistics.median(values) if values else None


def compared_figures(runs, key):
    """Over the runs of one build: the medians of jotline's wall time, of the
    wall, CPU and interleaved CPU ratios to the floor, for pair `key`."""
    walls, ratios, cpu_ratios, interleaved = [], [], [], []
    for run_figures in runs:
        pair = run_figures["pairs"].get(key)
        if not pair or pair["error"] or len(pair["names"]) < 2:
            continue
        jot, floor = pair["names"][0], pair["names"][-1]
        walls.append(pair["medians"].get(jot))
        if pair["medians"].get(jot) and pair["medians"].get(floor):
            ratios.append(pair["medians"][jot] / pair["medians"][floor])
        if pair["cpu"].get(jot) and pair["cpu"].get(floor):
            cpu_ratios.append(pair["cpu"][jot] / pair["cpu"][floor])
        a, b = pair["interleaved"].get(jot), pair["interleaved"].get(floor)
        if a and b and b[1]:
            interleaved.append(a[1] / b[1])
    return tuple(median_of(values) for values in (walls, ratios, cpu_ratios, interleaved))


def compare_section(before, after):
    """The lines of the section that sets the server figures of two builds
    side by side, each the median over its runs."""
    lines = []
    add = lines.append
    add("## The server journal: before / after")
    add("")
    def loads(runs):
        return ", ".join(f"{first}–{last}" for first, last in (run["load"] for run in runs))

    def sources(runs):
        return ", ".join(dict.fromkeys(run["source"] for run in runs))

    add(f"`bench/driver.py --only server` on two build trees of the `bench` preset: before "
        f"({sources(before)}) and after ({sources(after)}), {len(before)} and "
        f"{len(after)} runs taken in turn (before, after, before, …), each with its own data, "
        "server and pooler. Each figure is the median over a build's runs of that run's "
        "figure: jotline's median wall time, its wall and CPU ratios to the psql floor "
        "(hyperfine) and the interleaved CPU ratio. The CPU ratios hold up best on a loaded "
        "machine; the load average (1 min) at the start and end of each run, before: "
        f"{loads(before)}; after: {loads(after)}; on {os.cpu_count()} CPUs.")
    add("")
    add("| command | before: jotline | wall ratio | CPU ratio | interleaved CPU | "
        "after: jotline | wall ratio | CPU ratio | interleaved CPU |")
    add("|---|---|---|---|---|---|---|---|---|")
    keys = list(SERVER_PAIRS) + list(POOLED_PAIRS)
    titles = {key: value[0] for key, value in {**SERVER_PAIRS, **POOLED_PAIRS}.items()}
    for key in keys:
        cells = []
        for runs in (before, after):
            wall, wall_ratio, cpu_ratio, interleaved = compared_figures(runs, key)
            cells += [fmt_time(wall), fmt_ratio(wall_ratio), fmt_ratio(cpu_ratio),
                      fmt_ratio(interleaved)]
        add(f"| {titles[key]} | {' | '.join(cells)} |")

    def rate(runs):
        rates = [statistics.median(run_figures["throughput"]["rates"]["server"])
                 for run_figures in runs if run_figures.get("throughput") and
                 run_figures["throughput"]["rates"].get("server")]
        return f"{median_of(rates):.0f}" if rates else "–"

    add(f"| server: {WRITERS} concurrent writers, adds/s | {rate(before)} | | | | "
        f"{rate(after)} | | | |")
    add("")

    def counts(runs):
        """Client instructions by name, from the first run that has them:
        callgrind counts the same from run to run, whatever the load."""
        return next(({name: total for name, total, _ in run_figures["instructions"]}
                     for run_figures in runs if run_figures.get("instructions")), {})

    counted = [counts(before), counts(after)]
    if any(counted):
        add("Instructions of the client processes (callgrind, `jotline-pg` run directly; the "
            "server's own work is in neither count):")
        add("")
        add("| client | before | after | after / before |")
        add("|---|---|---|---|")
        for name in dict.fromkeys(list(counted[0]) + list(counted[1])):
            a, b = counted[0].get(name), counted[1].get(name)
            add(f"| {name} | {f'{a:,}' if a else '–'} | {f'{b:,}' if b else '–'} | "
                f"{fmt_ratio(b / a if a and b else None, 3)} |")
        add("")
    return lines


def run_compare_only(options):
    """--only compare: the before / after section from --figures files of
    --only server runs, written over its section of the results file."""
    if not options.before or not options.after:
        sys.exit("bench: --only compare needs --before FILE... and --after FILE...")
    figures = [[json.loads(Path(name).read_text()) for name in names]
               for names in (options.before, options.after)]
    results = Path(options.results)
    text = results.read_text() if results.exists() else ""
    results.write_text(splice_section(text, compare_section(*figures),
                                      follows="## The server journal"))
    log(f"wrote the before / after section of {display(results)}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true",
                        help="no 1M database and fewer runs (for trying changes)")
    parser.add_argument("--no-micro", action="store_true", help="skip the micro-benchmarks")
    parser.add_argument("--results", default=str(ROOT / "bench" / "RESULTS.md"),
                        help="where to write the report")
    parser.add_argument("--build", help="the bench build tree to time (default build/bench)")
    parser.add_argument("--only",
                        choices=["report", "page", "server", "compare", "repository", "recap",
                                 "mcp", "serve"],
                        help="run only these benchmarks and replace their section of the results")
    parser.add_argument("--figures", help="--only server: also write its figures as JSON here")
    parser.add_argument("--before", nargs="+", metavar="FILE",
                        help="--only compare: --figures files of the build before")
    parser.add_argument("--after", nargs="+", metavar="FILE",
                        help="--only compare: --figures files of the build after")
    options = parser.parse_args()
    if options.build:
        use_build(options.build)
    if options.only == "server":
        run_server_only(options)
        return
    if options.only == "compare":
        run_compare_only(options)
        return
    if options.only == "report":
        run_report_only(options)
        return
    if options.only == "page":
        run_page_only(options)
        return
    if options.only == "repository":
        run_repository_only(options)
        return
    if options.only == "recap":
        run_recap_only(options)
        return
    if options.only == "mcp":
        run_mcp_only(options)
        return
    if options.only == "serve":
        run_serve_only(options)
        return

    for tool in (JOTLINE, DATAGEN, MICRO):
        if not tool.exists():
            sys.exit(f"bench: {display(tool)} is missing; run bench/run, which builds it")
    for tool in ("hyperfine", "sqlite3", "git", "cc", "/usr/bin/time"):
        if shutil.which(tool) is None:
            sys.exit(f"bench: {tool} is missing; run scripts/install-deps bench")

    started = datetime.datetime.now(datetime.timezone.utc)
    load_start = load_average()
    WORK.mkdir(parents=True, exist_ok=True)
    isolate_environment()

    built = probe_commands()
    for name, ok in built.items():
        if not ok:
            log(f"jotline {name}: {NOT_BUILT}; its benchmarks are skipped")
    schema = check_schema()
    labels = ["10k", "100k"] + ([] if options.quick else ["1M"])
    data = {label: ensure_database(label, SIZES[label], schema) for label in labels}
    databases = {label: path for label, (path, _) in data.items()}

    interactive = sys.stdout.isatty()
    pairs = build_pairs(databases, options.quick)
    with server_journal(databases["100k"]) as server, throwaway_pooler(server) as pooler:
        if not server.error:
            check_server_floors(server, databases["100k"])
        check_pooled_floors(pooler)
        pairs += build_server_pairs(server, databases["100k"]) + build_pooled_pairs(pooler)
        for pair in pairs:
            if not pair.error and all(built.get(name, True) for name in pair.needs):
                hyperfine(pair, options.quick, interactive)
        for pair in pairs:
            if not pair.slow and not pair.error and pair.medians:
                interleave(pair, interleaved_rounds(options.quick))
        small, big = (next((p for p in pairs if p.key == key and p.medians and not p.error),
                           None) for key in ("export-100k", "export-1M"))
        growth_interleaved = interleave_growth(small, big) if small and big else {}
        throughput = (writer_throughput(server, databases["100k"], options.quick)
                      if built.get("add") else None)
        server_instructions = server_instruction_counts(server, databases["100k"], built)

    search_index = search_index_figures(databases, built, options.quick)
    memory = {}
    if built.get("export"):
        for label in ("100k", "1M"):
            if label in databases:
                memory[label] = peak_memory(label, databases[label])
    page_memory = report_memory(databases["100k"]) if built.get("report") else None
    page_costs = page_cost_figures(options.quick) if built.get("report") else None

    instructions = instruction_counts(databases, built) + server_instructions
    micro_rows = [] if options.no_micro else micro(options.quick)
    mcp = mcp_figures(databases["100k"], options.quick) if built.get("add") else None
    finished = datetime.datetime.now(datetime.timezone.utc)
    write_report(options.results, info=machine(), load_start=load_start,
                 load_end=load_average(), data=data, pairs=pairs,
                 growth_interleaved=growth_interleaved, memory=memory,
                 instructions=instructions, micro_rows=micro_rows, built=built,
                 quick=options.quick, started=started, finished=finished, server=server,
                 throughput=throughput, mcp=mcp, page_memory=page_memory, page_costs=page_costs,
                 search_index=search_index, pooler=pooler)
    log(f"wrote {display(options.results)}")
    if built.get("add"):
        write_mcp_paging(options, databases["100k"])
    long_searches(options)
    if not serve_bench(options):
        log("jotline serve: serve_bench.py failed; its section is not written")


if __name__ == "__main__":
    main()
