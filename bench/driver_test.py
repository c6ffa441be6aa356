#!/usr/bin/env python3
"""Tests of the bench suite itself: the generated data, its checker and the report.

CTest runs it (bench.driver); by hand:  python3 bench/driver_test.py
The data tests need build/bench/jotline and the generator and are skipped
without them.
"""

import hashlib
import json
import sqlite3
import subprocess
import sys
import tempfile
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


class ReportTest(unittest.TestCase):

    def pair(self, key, jot, floor, cpu=None):
        pair = driver.Pair(key, key, [("jot", "jot"), ("floor", "floor")], shell=False)
        pair.medians = {"jot": jot, "floor": floor}
        pair.cpu = cpu or {"jot": jot, "floor": floor}
        return pair

    def report(self, pairs, memory=None, growth_interleaved=None):
        with tempfile.TemporaryDirectory() as tmp:
            path = Path(tmp) / "RESULTS.md"
            now = driver.datetime.datetime.now(driver.datetime.timezone.utc)
            driver.write_report(path, info={"nproc": "2"}, load_start="0", load_end="0", data={},
                                pairs=pairs, growth_interleaved=growth_interleaved or {},
                                memory=memory or {}, instructions=[],
                                micro_rows=[], built={}, quick=False, started=now,
                                finished=now)
            return path.read_text()

    def target_line(self, text, title):
        return next(line for line in text.splitlines() if line.startswith(f"| {title}"))

    def test_ratio_is_jotline_over_floor_against_the_target(self):
        text = self.report([self.pair("show-100k", 0.009, 0.010),
                            self.pair("list-100k", 0.012, 0.010),
                            self.pair("help", 0.0013, 0.001)])
        self.assertIn("| 0.90× | 0.90× | – | met |", self.target_line(text, "show (100k)"))
        self.assertIn("| 1.20× | 1.20× | – | **not met** |",
                      self.target_line(text, "list (100k)"))
        self.assertIn("| 1.30× | 1.30× | – | met |", self.target_line(text, "--help"))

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

    def test_sql_text_quotes(self):
        self.assertEqual(driver.sql_text("it's"), "'it''s'")


if __name__ == "__main__":
    unittest.main()
