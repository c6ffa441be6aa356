#!/usr/bin/env python3
"""Tests of the bench suite itself: the generated data, its checker and the report.

CTest runs it (bench.driver); by hand:  python3 bench/driver_test.py
The data tests need build/bench/jotline and the generator and are skipped
without them.
"""

import hashlib
import json
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import driver  # noqa: E402

HAVE_TOOLS = driver.JOTLINE.exists() and driver.DATAGEN.exists()
ENTRIES = 2000


def generate(path, seed=1):
    driver.jotline_schema_db(path)
    subprocess.run([str(driver.DATAGEN), str(path), str(ENTRIES), str(driver.TODOS), str(seed)],
                   check=True, stdout=subprocess.DEVNULL)


def content_digest(path):
    with driver.connect(path) as db:
        rows = db.execute("SELECT * FROM entries ORDER BY id").fetchall()
        rows += db.execute("SELECT * FROM todos ORDER BY id").fetchall()
    return hashlib.sha256(repr(rows).encode()).hexdigest()


@unittest.skipUnless(HAVE_TOOLS, "build/bench is not built")
class GeneratedDataTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        driver.WORK = Path(cls.tmp.name)
        cls.db = Path(cls.tmp.name) / "gen.db"
        generate(cls.db)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_generated_data_passes_the_checks(self):
        driver.validate(self.db, ENTRIES)

    def test_same_seed_same_data_other_seed_other_data(self):
        again = Path(self.tmp.name) / "again.db"
        other = Path(self.tmp.name) / "other.db"
        generate(again, seed=1)
        generate(other, seed=2)
        self.assertEqual(content_digest(self.db), content_digest(again))
        self.assertNotEqual(content_digest(self.db), content_digest(other))

    def test_refuses_a_database_without_the_schema_or_with_rows(self):
        empty = Path(self.tmp.name) / "empty.db"
        sqlite3.connect(empty).close()
        for path in (empty, self.db):
            result = subprocess.run([str(driver.DATAGEN), str(path), "10", "10"],
                                    capture_output=True, text=True)
            self.assertEqual(result.returncode, 1, path)

    def test_schema_check_catches_drift_from_jotline(self):
        driver.check_schema()
        original = driver.SCHEMA
        try:
            driver.SCHEMA = original.replace(
                "CREATE INDEX IF NOT EXISTS todos_project ON todos(project);\n", "")
            with self.assertRaises(SystemExit):
                driver.check_schema()
        finally:
            driver.SCHEMA = original

    def test_concurrent_writers_store_one_row_per_add(self):
        result = driver.writer_throughput(driver.ServerJournal(error="not here"), self.db,
                                          quick=True)
        self.assertEqual(result.errors, {"server": "server not started: not here"})
        self.assertEqual(len(result.rates["file"]), 1)
        self.assertGreater(result.rates["file"][0], 0)

    def test_a_failing_writer_fails_the_throughput_run(self):
        not_a_journal = Path(self.tmp.name) / "not-a-journal.db"
        not_a_journal.write_text("plain text, not a database\n" * 200)
        with self.assertRaisesRegex(RuntimeError, f"{driver.WRITERS} of {driver.WRITERS} "
                                                  "writers failed"):
            driver.concurrent_adds(str(not_a_journal), 1)

    def test_checks_reject_rows_jotline_would_not_store(self):
        # One corrupted row each; the checker must name the rule it breaks.
        cases = [
            ("lower-case ID", "UPDATE entries SET id = lower(id) WHERE rowid = 7",
             "IDs are 26"),
            ("short ID", "UPDATE todos SET id = 'ABC' WHERE rowid = 3", "IDs are 26"),
            ("six fraction digits", "UPDATE entries SET occurred_at = "
             "'2024-05-01T10:00:00.123456Z' WHERE rowid = 5", "occurred_at"),
            ("unknown kind", "UPDATE entries SET kind = 'Milestone' WHERE rowid = 9", "kinds"),
            ("unsorted tags", "UPDATE entries SET tags = '[\"ux\",\"api\"]' WHERE rowid = 4",
             "tags"),
            ("duplicate tags", "UPDATE entries SET tags = '[\"ux\",\"ux\"]' WHERE rowid = 4",
             "tags"),
            ("spaced tags", "UPDATE entries SET tags = '[\"api\", \"ux\"]' WHERE rowid = 4",
             "tags"),
            ("untrimmed summary", "UPDATE entries SET summary = ' x' WHERE rowid = 2",
             "summaries"),
            ("details over 2 KB", "UPDATE entries SET details = printf('%.2049c', 'x') "
             "WHERE rowid = 2", "details"),
            ("todo time with trailing zero", "UPDATE todos SET created_at = "
             "'2024-05-01T10:00:00.50Z' WHERE rowid = 1", "todo created_at"),
        ]
        for name, update, rule in cases:
            with self.subTest(name):
                copy = Path(self.tmp.name) / "corrupt.db"
                driver.copy_db(self.db, copy)
                with driver.connect(copy) as db:
                    db.execute(update)
                    db.commit()
                with self.assertRaises(SystemExit) as failure:
                    driver.validate(copy, ENTRIES)
                self.assertIn(rule, str(failure.exception))


def server_processes(directory):
    """IDs of the processes whose command line names `directory`."""
    found = []
    for proc in Path("/proc").iterdir():
        try:
            if str(directory).encode() in (proc / "cmdline").read_bytes():
                found.append(proc.name)
        except OSError:
            continue
    return found


def have_server_programs():
    return shutil.which("psql") is not None and subprocess.run(
        ["sh", "-c", "command -v initdb || command -v pg_config || "
                     "ls /usr/lib/postgresql/*/bin/initdb"], capture_output=True).returncode == 0


@unittest.skipUnless(have_server_programs(), "no PostgreSQL server programs")
class ThrowawayServerTest(unittest.TestCase):

    def test_floors_run_psql_itself_not_a_wrapper_script(self):
        # Debian's /usr/bin/psql is a Perl script that starts the real one.
        self.assertIsNotNone(driver.PSQL)
        with open(driver.PSQL, "rb") as program:
            self.assertNotEqual(program.read(2), b"#!")

    def test_server_is_stopped_and_removed_when_the_run_fails(self):
        with self.assertRaisesRegex(RuntimeError, "the run failed"):
            with driver.throwaway_server() as (directory, uri):
                self.assertEqual(driver.psql(uri, "SELECT 1").strip(), "1")
                self.assertTrue(server_processes(directory))
                raise RuntimeError("the run failed")
        self.assertFalse(directory.exists())
        # pg-sandbox's watcher notices within a second that the directory is gone.
        deadline = time.monotonic() + 10
        while server_processes(directory) and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertEqual(server_processes(directory), [])


    @unittest.skipUnless(shutil.which("pgbouncer"), "no pgbouncer")
    def test_pooler_reaches_the_server_and_is_removed_when_the_run_fails(self):
        with self.assertRaisesRegex(RuntimeError, "the run failed"):
            with driver.throwaway_server() as (directory, uri):
                server = driver.ServerJournal(directory, uri)
                with driver.throwaway_pooler(server) as pooler:
                    self.assertIsNone(pooler.error)
                    pool_dir = pooler.directory
                    self.assertIn(f"host={pool_dir}", pooler.database("postgres"))
                    self.assertEqual(driver.psql(pooler.database("postgres"),
                                                 "SELECT 1").strip(), "1")
                    self.assertTrue(server_processes(pool_dir))
                    raise RuntimeError("the run failed")
        self.assertFalse(pool_dir.exists())
        # pg-pool's watcher notices within a second that the directory is gone.
        deadline = time.monotonic() + 10
        while server_processes(pool_dir) and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertEqual(server_processes(pool_dir), [])

    def test_no_pooler_without_a_server(self):
        with driver.throwaway_pooler(driver.ServerJournal(error="psql missing")) as pooler:
            self.assertEqual(pooler.error, "server not started: psql missing")
        pairs = driver.build_pooled_pairs(pooler)
        self.assertEqual([pair.error for pair in pairs],
                         ["pooler not started: server not started: psql missing"] * 2)

class ReportTest(unittest.TestCase):

    def pair(self, key, jot, floor, cpu=None):
        pair = driver.Pair(key, key, [("jot", "jot"), ("floor", "floor")], shell=False)
        pair.medians = {"jot": jot, "floor": floor}
        pair.cpu = cpu or {"jot": jot, "floor": floor}
        return pair

    def report(self, pairs, memory=None, growth_interleaved=None, server=None,
               throughput=None, page_memory=None):
        with tempfile.TemporaryDirectory() as tmp:
            path = Path(tmp) / "RESULTS.md"
            now = driver.datetime.datetime.now(driver.datetime.timezone.utc)
            driver.write_report(path, info={"nproc": "2"}, load_start="0", load_end="0", data={},
                                pairs=pairs, growth_interleaved=growth_interleaved or {},
                                memory=memory or {}, instructions=[],
                                micro_rows=[], built={}, quick=False, started=now,
                                finished=now, server=server, throughput=throughput,
                                page_memory=page_memory)
            return path.read_text()

    def target_line(self, text, title):
        return next(line for line in text.splitlines() if line.startswith(f"| {title}"))

    def test_ratio_is_jotline_over_floor_against_the_target(self):
        cases = [  # pair, jotline, floor, target line, its figures and verdict
            ("show-100k", 0.009, 0.010, "show (100k)", "| 0.90× | 0.90× | – | met |"),
            ("list-100k", 0.012, 0.010, "list (100k)", "| 1.20× | 1.20× | – | **not met** |"),
            ("help", 0.0013, 0.001, "--help", "| 1.30× | 1.30× | – | met |"),
            ("add-repository", 0.0105, 0.010, "add (named by repository)",
             "| 1.05× | 1.05× | – | **not met** |"),
            ("server-add", 0.030, 0.040, "server: add", "| 0.75× | 0.75× | – | met |"),
            ("server-show", 0.020, 0.020, "server: show (100k)", "| 1.00× | 1.00× | – | met |"),
            ("server-list", 0.021, 0.020, "server: list (100k)",
             "| 1.05× | 1.05× | – | **not met** |"),
        ]
        text = self.report([self.pair(key, jot, floor) for key, jot, floor, _, _ in cases])
        for key, _, _, title, expected in cases:
            with self.subTest(key):
                self.assertIn(expected, self.target_line(text, title))

    def test_interleaved_ratios_beside_the_verdict(self):
        pair = self.pair("todo-list", 0.012, 0.010)
        pair.interleaved = {"jot": (0.009, 0.004), "floor": (0.010, 0.005)}
        line = self.target_line(self.report([pair]), "todo list")
        self.assertIn("| 1.20× | 1.20× | 0.90× / 0.80× | **not met** |", line)

    def test_export_growth_and_memory(self):
        def export(key, json_time, md_time, floor):
            pair = driver.Pair(key, key, [("json", ""), ("md", ""), ("floor", "")], shell=False)
            pair.medians = pair.cpu = {"json": json_time, "md": md_time, "floor": floor}
            return pair
        mib = 1024 * 1024
        text = self.report(
            [export("export-100k", 1.0, 1.2, 1.0), export("export-1M", 12.0, 10.0, 10.0)],
            memory={"1M": [("json", 1000 * mib, 700 * mib)]})
        self.assertIn("| 12.0 (sqlite3 -json: 10.0) | 12.0 | – | **not met** |",
                      self.target_line(text, "export(1M)/export(100k), json"))
        self.assertIn("| 8.3 (sqlite3 -json: 10.0) | 8.3 | – | met |",
                      self.target_line(text, "export(1M)/export(100k), Markdown"))
        self.assertIn("**not met**", self.target_line(text, "Markdown export no slower than "
                                                             "JSON (100k)"))
        self.assertIn("| met |", self.target_line(text, "Markdown export no slower than "
                                                       "JSON (1M)"))
        # 1.5 × 700 MiB + 20 MiB = 1070 MiB
        self.assertIn("| met |", self.target_line(text, "peak memory"))
        self.assertIn("| 1.20× | 1.20× | – | met |",
                      self.target_line(text, "export --format json"))

    def test_export_growth_judged_on_the_interleaved_ratio(self):
        def export(key, json_time, md_time, floor):
            pair = driver.Pair(key, key, [("json", ""), ("md", ""), ("floor", "")], shell=False)
            pair.medians = pair.cpu = {"json": json_time, "md": md_time, "floor": floor}
            return pair
        pairs = [export("export-100k", 1.0, 1.0, 1.0), export("export-1M", 12.0, 9.0, 10.0)]
        growth = {"json": (10.2, 10.1), "md": (11.5, 11.0), "floor": (9.8, 9.9)}
        text = self.report(pairs, growth_interleaved=growth)
        self.assertIn("| 12.0 (sqlite3 -json: 10.0) | 12.0 | 10.2 / 10.1 (sqlite3 -json: 9.8 / 9.9)"
                      " | met |", self.target_line(text, "export(1M)/export(100k), json"))
        self.assertIn("| 9.0 (sqlite3 -json: 10.0) | 9.0 | 11.5 / 11.0 (sqlite3 -json: 9.8 / 9.9)"
                      " | **not met** |",
                      self.target_line(text, "export(1M)/export(100k), Markdown"))

    def test_many_tags_add_is_judged_against_the_one_tag_add(self):
        text = self.report([self.pair("add-tags", 0.150, 0.010),
                            self.pair("add-project", 0.011, 0.010)])
        line = self.target_line(text, "add with 100,000 distinct tags")
        self.assertIn("≤ 20 × add with one tag | 15.00× |", line)
        self.assertIn("| met |", line)
        text = self.report([self.pair("add-tags", 0.210, 0.010)])
        self.assertIn("| **not met** |", self.target_line(text, "add with 100,000 distinct tags"))

    def test_failed_run_is_reported_not_judged(self):
        pair = self.pair("add-project", 0, 0)
        pair.medians = {}
        pair.error = "hyperfine failed with status 1"
        text = self.report([pair])
        line = self.target_line(text, "add --project DIR")
        self.assertIn("hyperfine failed", line)
        self.assertIn("not measured", line)

    def test_server_figures_beside_the_file_figures_and_the_writers(self):
        server = driver.ServerJournal(Path("/tmp/x"), "postgresql://postgres@/postgres?host=/tmp/x")
        server.version, server.import_seconds = "15.1", 20.0
        throughput = driver.Throughput(adds_each=50, rounds=3)
        throughput.rates = {"server": [300.0, 320.0, 280.0]}
        throughput.errors = {"file": "3 of 8 writers failed: database is locked"}
        text = self.report([self.pair("show-100k", 0.009, 0.010),
                            self.pair("server-show", 0.012, 0.020)],
                           server=server, throughput=throughput)
        self.assertIn("| show ID (100k) | 9.00 ms | 0.90× | 12.00 ms | 0.60× |", text)
        self.assertIn("| list, default page (100k) | – | – | – | – |", text)
        self.assertIn("| server (PostgreSQL, Unix socket) | 300 | 300, 320, 280 |", text)
        self.assertIn("| file (SQLite, WAL) | 3 of 8 writers failed: database is locked | |", text)
        self.assertIn("400 adds in all", text)

    def server_only_lines(self, pairs, pooler):
        server = driver.ServerJournal(Path("/tmp/x"), "postgresql://postgres@/postgres?host=/tmp/x")
        server.version, server.import_seconds = "15.1", 20.0
        lines = []
        now = driver.datetime.datetime(2027, 1, 1, 17, 0, tzinfo=driver.datetime.timezone.utc)
        driver.write_server_section(lines.append, {pair.key: pair for pair in pairs}, server,
                                    None, pooler, only={"finished": now, "load": ["3.00", "4.00"],
                                                        "cores": 15, "quick": False})
        return lines

    def test_server_only_section_shows_the_pooled_pairs_beside_the_direct_ones(self):
        pooler = driver.ServerJournal(Path("/tmp/p"), "postgresql://postgres@/postgres?host=/tmp/p")
        add = self.pair("server-add", 0.012, 0.010, cpu={"jot": 0.006, "floor": 0.005})
        add.interleaved = {"jot": (0.011, 0.006), "floor": (0.010, 0.004)}
        pooled_list = self.pair("pooled-list", 0.009, 0.006)
        pooled_add = self.pair("pooled-add", 0, 0)
        pooled_add.medians, pooled_add.error = {}, "hyperfine failed with status 1"
        lines = self.server_only_lines([add, self.pair("server-list", 0.015, 0.010), pooled_list,
                                        pooled_add], pooler)
        text = "\n".join(lines)
        self.assertEqual(lines[0], "## The server journal")
        self.assertIn("`bench/driver.py --only server` on 2027-01-01 17:00 UTC", text)
        self.assertIn("3.00, 4.00, on 15 CPUs", text)
        self.assertIn("| server: add --project DIR (100k) | 12.00 ms | 1.20× | 1.20× | "
                      "1.10× / 1.50× |", text)
        self.assertIn("| server: show ID (100k) | not measured | – | – | – |", text)
        self.assertIn("| list, default page (100k) | 15.00 ms | 1.50× | 9.00 ms | 1.50× | 1.50× "
                      "| – |", text)
        self.assertIn("| add --project DIR (100k) | 12.00 ms | 1.20× | hyperfine failed with "
                      "status 1 | – | – | – |", text)
        self.assertNotIn("ratio to sqlite3", text)  # no file pairs in this run
        # The section replaces its own, the pooled table included, and no other.
        old = ("# Results\n\n## The server journal\n\nold\n\n### Through a pooler\n\nold\n\n"
               "## Long searches\n\nl\n")
        self.assertEqual(driver.splice_section(old, lines),
                         "# Results\n\n" + text.rstrip("\n") + "\n\n## Long searches\n\nl\n")

    def test_pooler_that_did_not_start_is_reported(self):
        text = "\n".join(self.server_only_lines(
            [], driver.ServerJournal(error="pgbouncer missing")))
        self.assertIn("The pooled benchmarks did not run: pgbouncer missing.", text)

    def test_compare_section_takes_the_median_over_each_builds_runs(self):
        def figures(jot, floor, cpu_jot, rate):
            names = ["jot", "floor"]
            return {"source": "abc", "load": ["5.0", "6.0"],
                    "throughput": {"rates": {"server": [rate, rate + 10, rate - 10]}},
                    "pairs": {"server-list": {
                        "names": names, "error": None, "medians": {"jot": jot, "floor": floor},
                        "cpu": {"jot": cpu_jot, "floor": 0.010},
                        "interleaved": {"jot": [jot, cpu_jot], "floor": [floor, 0.010]}}}}
        before = [figures(0.020, 0.010, 0.012, 100.0), figures(0.030, 0.010, 0.014, 120.0)]
        before[1]["instructions"] = [["jotline-pg list (server, 100k)", 2_000_000, 0],
                                     ["psql SELECT … LIMIT 100", 3_000_000, 0]]
        after = [figures(0.024, 0.012, 0.011, 130.0)]
        lines = driver.compare_section(before, after)
        self.assertEqual(lines[0], "## The server journal: before / after")
        text = "\n".join(lines)
        self.assertIn("| server: list, default page (100k) | 25.00 ms | 2.50× | 1.30× | 1.30× | "
                      "24.00 ms | 2.00× | 1.10× | 1.10× |", text)
        self.assertIn("| server: show ID (100k) | – | – | – | – | – | – | – | – |", text)
        self.assertIn("| server: 8 concurrent writers, adds/s | 110 | | | | 130 | | | |", text)
        self.assertIn("5.0–6.0", text)
        self.assertIn("| jotline-pg list (server, 100k) | 2,000,000 | – | – |", text)
        # A new comparison goes right after the server section.
        results = "# R\n\n## The server journal\n\ns\n\n### Pooled\n\np\n\n## Long searches\n"
        self.assertEqual(driver.splice_section(results, lines, follows="## The server journal"),
                         "# R\n\n## The server journal\n\ns\n\n### Pooled\n\np\n\n" +
                         text.rstrip("\n") + "\n\n## Long searches\n")

    def test_server_that_did_not_start_is_reported_not_judged(self):
        server = driver.ServerJournal(error="psql missing")
        pairs = driver.build_server_pairs(server, None)
        text = self.report(pairs, server=server)
        for title in ("server: add", "server: show (100k)", "server: list (100k)"):
            with self.subTest(title):
                line = self.target_line(text, title)
                self.assertIn("server not started: psql missing", line)
                self.assertIn("not measured", line)
        self.assertIn("The server benchmarks did not run: psql missing.", text)
        self.assertNotIn("server: show ID (100k):", text)  # no commands to show

    def test_database_uri_keeps_the_socket_directory(self):
        server = driver.ServerJournal(uri="postgresql://postgres@/postgres?host=/tmp/jl-bench-pg-x")
        self.assertEqual(server.database("add_jot", client_encoding="UTF8"),
                         "postgresql://postgres@/add_jot?host=/tmp/jl-bench-pg-x"
                         "&client_encoding=UTF8")

    def test_many_tags_input_is_what_add_accepts_and_keeps(self):
        # add refuses more than 1 MiB, and tags that lower-case alike would
        # shrink the list the benchmark means to measure.
        text = driver.many_tags_input()
        self.assertLessEqual(len(text.encode()), driver.ADD_INPUT_LIMIT)
        tags = json.loads(text)["tags"]
        self.assertEqual(len(tags), driver.MANY_TAGS)
        self.assertEqual(len({tag.lower() for tag in tags}), driver.MANY_TAGS)
        self.assertNotEqual(tags, sorted(tags))
        self.assertEqual(text, driver.many_tags_input())

    def test_report_page_is_judged_against_the_json_export_in_time_and_memory(self):
        mib = 1024 * 1024
        cases = [  # report, export, peak RSS, page size: time figures and verdicts
            (3.0, 2.0, 150 * mib, 100 * mib, "| 1.50× (3.00 s against 2.00 s) |", "met", "met"),
            (4.4, 2.0, 230 * mib, 100 * mib, "| 2.20× (4.40 s against 2.00 s) |", "**not met**",
             "**not met**"),
        ]
        for report, export, rss, size, figures, time_verdict, memory_verdict in cases:
            with self.subTest(report=report):
                pair = driver.Pair("report-100k", "report", [("jotline report", ""),
                                                             ("jotline export", "")],
                                   shell=False)
                pair.medians = pair.cpu = {"jotline report": report, "jotline export": export}
                text = self.report([pair], page_memory=[("jotline report", rss, size),
                                                        ("jotline export", 90 * mib, 80 * mib)])
                self.assertIn("\n## Report page\n", text)
                line = self.target_line(text, "report (100k) ≤ 2 × export --format json")
                self.assertIn(figures, line)
                self.assertTrue(line.endswith(f"| {time_verdict} |"), line)
                line = self.target_line(text, "peak memory of report (100k) ≤ 2 × page + 20 MiB "
                                              "(= 220.0 MiB)")
                self.assertTrue(line.endswith(f"| {memory_verdict} |"), line)

    def test_repository_section_holds_each_add_against_the_floor(self):
        names = ["by repository", "by path", "floor"]
        pair = driver.Pair("add-repository", "t", [(name, name) for name in names], shell=True)
        pair.medians = dict(zip(names, (0.0099, 0.0090, 0.0100)))
        pair.cpu = dict(zip(names, (0.0080, 0.0060, 0.0100)))
        now = driver.datetime.datetime(2027, 1, 1, 12, 0, tzinfo=driver.datetime.timezone.utc)
        lines = driver.repository_section(pair, True, now, "0.1 / 0.2")
        self.assertEqual(lines[0], driver.REPOSITORY_SECTION)
        self.assertIn("(**quick run**: fewer runs)", lines[2])
        self.assertIn(f"| {driver.REPOSITORY_TARGET} | 0.99× | 0.80× | – | met |", lines)
        self.assertIn("| by repository | 9.90 ms | 0.99× | 0.80× |", lines)
        self.assertIn("| by path | 9.00 ms | 0.90× | 0.60× |", lines)
        self.assertIn("| floor | 10.00 ms | floor | floor |", lines)
        pair.error = "projects --by repository failed: unknown command"
        pair.medians, pair.cpu = {}, {}
        failed = driver.repository_section(pair, False, now, "0 / 0")
        self.assertIn(f"| {driver.REPOSITORY_TARGET} | {pair.error} | – | – | not measured |",
                      failed)

    def test_report_section_replaces_its_own_section_only(self):
        section = ["## Report page", "", "new figures", ""]
        before = "# Results\n\n## Targets\n\nt\n\n## Whole-command timings\n\nw\n"
        inserted = driver.splice_section(before, section)
        self.assertEqual(inserted, "# Results\n\n## Targets\n\nt\n\n## Report page\n\n"
                                   "new figures\n\n## Whole-command timings\n\nw\n")
        again = driver.splice_section(inserted.replace("new figures", "old figures"), section)
        self.assertEqual(again, inserted)
        at_end = driver.splice_section("# Results\n\n## Other\n\nx\n", section)
        self.assertEqual(at_end, "# Results\n\n## Other\n\nx\n\n## Report page\n\n"
                                 "new figures\n\n")
        self.assertEqual(driver.splice_section("", section), "## Report page\n\nnew figures\n\n")

    def test_page_cost_section_judges_each_pattern_at_the_largest_size(self):
        mib = 1024 * 1024
        rows = [{"pattern": "ordinary Markdown", "size": 16384, "seconds": 0.01, "rss": 5 * mib,
                 "output": mib},
                {"pattern": "ordinary Markdown", "size": mib, "seconds": 0.1, "rss": 40 * mib,
                 "output": 2 * mib},
                {"pattern": "<?", "size": mib, "seconds": 1.5, "rss": 10 * mib, "output": mib},
                {"pattern": "![[]()", "size": mib, "failed": True}]
        figures = {"rows": rows, "load": [1.0, 2.0, 3.0],
                   "targets": {"time_factor": 10, "memory_factor": 2,
                               "memory_allowance": 50 * mib}}
        lines = driver.page_cost_section(figures, quick=False)
        self.assertEqual(lines[0], "## Report page: costly details")
        text = "\n".join(lines)
        self.assertIn("1.00, 2.00, 3.00", text)
        self.assertIn("| `<?` | – | 1.50 s, 10.0 MiB |", text)
        line = next(line for line in lines if line.startswith("| `<?` ≤ 10 ×"))
        self.assertTrue(line.endswith("| **not met** |"), line)
        line = next(line for line in lines if line.startswith("| `<?`: peak memory"))
        self.assertTrue(line.endswith("| met |"), line)
        self.assertIn("| `![[]()` | failed | fails |", text)
        error = driver.page_cost_section({"error": "boom"}, quick=True)
        self.assertIn("Not measured: boom", error)

    def test_sql_text_quotes(self):
        self.assertEqual(driver.sql_text("it's"), "'it''s'")


if __name__ == "__main__":
    unittest.main()
