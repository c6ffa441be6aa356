#!/usr/bin/env python3
"""The report page against details written to be expensive to render.

For each pattern, at sizes doubling from 16 KiB to 1 MiB, a fresh journal
holds one entry (or one open todo) whose details are that pattern repeated
to the size; `jotline report` of it is run once under `/usr/bin/time -v`
with its output piped into `wc -c`, three times (the median time and the
largest peak RSS are kept). The same is done for ordinary Markdown
(headings, paragraphs, lists, links, code, small tables), the yardstick.
Prints one JSON object: the rows (pattern, size, seconds, peak RSS, output
bytes) and the verdicts at 1 MiB: each pattern's time at most 10 times that
of ordinary Markdown, and the report's peak memory at most twice its output
plus 50 MiB.

Then the busy day: a journal whose entries all fall on one day, in three
projects, each with a few lines of ordinary details, at 236 and 5,000
entries; reported (`--timezone UTC`) as above. These rows are under
"busy_days"; they have no verdict of their own.

The details are written into the journal with SQL, past the 1 MiB limit of
a command's JSON input, as any writer of the file could.

usage: page_bench.py JOTLINE [--work DIR] [--quick] [--max BYTES] [--runs N]
"""
import argparse
import json
import os
import re
import shlex
import sqlite3
import subprocess
import sys
import tempfile
import time

MIN_SIZE = 16 * 1024
MAX_SIZE = 1024 * 1024
TIME_FACTOR = 10
MEMORY_FACTOR = 2
MEMORY_ALLOWANCE = 50 * 1024 * 1024


def ordinary(size):
    """Markdown as people write it, repeated to `size` bytes."""
    unit = ("## Release notes\n\n"
            "The *parser* now keeps **every** line; see [the change](https://example.com/c/1) "
            "and `jotline export`.\n\n"
            "- first item with `code`\n- second item\n  - nested item\n\n"
            "1. one\n2. two\n\n"
            "> A quoted remark\n> over two lines.\n\n"
            "```\nmake build\nmake test\n```\n\n"
            "| name | value | note |\n|:---|---:|---|\n| a | 1 | ~~old~~ |\n| b | 2 | new |\n\n"
            "A longer paragraph of plain prose, the kind that makes up most details, with a "
            "link to https://example.org/page and an image ![logo](data:image/png;base64,AAAA) "
            "and one more sentence to end it.\n\n")
    return repeat(unit, size)


def repeat(unit, size):
    return (unit * (size // len(unit) + 1))[:size]


def inline(unit, size):
    """`unit` repeated after a word, so that it stands inside a paragraph
    (at the start of a line, raw HTML would open a block instead)."""
    return "x " + repeat(unit, size - 2)


def wide_fill(size):
    """A header of size/10 columns, then one-cell rows: every row is padded
    to the header's width."""
    columns = max(1, size // 10)
    head = "|a" * columns + "|\n" + "|-" * columns + "|\n"
    return head + repeat("x\n", size - len(head))


def wide_row(size):
    """One table of as many columns as fit: a header, its delimiter row and
    one body row."""
    columns = max(1, size // 6)
    return "|a" * columns + "|\n" + "|-" * columns + "|\n" + "|b" * columns + "|\n"


def nested_quote(size):
    """A blockquote nested as deep as half the text allows, then lines that
    continue it."""
    depth = size // 4
    return ">" * depth + " a\n" + repeat("b\n", size - depth - 3)


def staircase(size):
    """List items each indented two columns more than the one before, over
    half the text, then lines that continue the deepest."""
    depth = int((size / 2) ** 0.5)
    head = "".join(" " * (2 * i) + "- a\n" for i in range(depth))
    return head + repeat("b\n", size - len(head))


PATTERNS = {
    "table fill (entry)": ("entry", wide_fill),
    "table fill (todo)": ("todo", wide_fill),
    "wide one-row table": ("entry", wide_row),
    "![[]()": ("entry", lambda size: repeat("![[]()", size)),
    "<?": ("entry", lambda size: inline("<?", size)),
    "<!A ": ("entry", lambda size: inline("<!A ", size)),
    "<![CDATA[": ("entry", lambda size: inline("<![CDATA[", size)),
    "nested quote": ("entry", nested_quote),
    "nested list (indentation)": ("entry", staircase),
}


def journal(jotline, directory, name, where, details):
    """A journal of one entry or one open todo with these details."""
    path = os.path.join(directory, name + ".db")
    for suffix in ("", "-wal", "-shm", "-journal"):
        if os.path.exists(path + suffix):
            os.unlink(path + suffix)
    if where == "entry":
        args = [jotline, "add", "--db", path, "--no-project"]
        text = json.dumps({"kind": "milestone", "summary": "Bench entry", "details": "x"})
        table = "entries"
    else:
        args = [jotline, "todo", "add", "Bench todo", "--details", "x", "--db", path,
                "--no-project"]
        text = ""
        table = "todos"
    subprocess.run(args, input=text, text=True, check=True, stdout=subprocess.DEVNULL)
    with sqlite3.connect(path) as db:
        db.execute(f"UPDATE {table} SET details=?", (details,))
    return path


BUSY_DAY_SIZES = (236, 5000)
BUSY_DAY_DETAILS = ("Checked the *retry* path again; see [the log](https://example.com/log/7).\n\n"
                    "- first step\n- second step with `code`\n")


def busy_day(jotline, directory, entries):
    """A journal of `entries` entries on 2026-10-18 (UTC), in three projects."""
    path = journal(jotline, directory, "busy", "entry", "x")
    rows = [(f"BUSY{i:08d}", f"2026-10-18T{i // 3600 % 24:02d}:{i // 60 % 60:02d}:{i % 60:02d}"
             f".{i % 1000:03d}000000Z", "UTC", f"/work/project-{i % 3}", '["bench"]',
             "milestone", f"Busy step {i}", BUSY_DAY_DETAILS) for i in range(entries)]
    with sqlite3.connect(path) as db:
        db.execute("DELETE FROM entries")
        db.executemany("INSERT INTO entries(id, occurred_at, timezone, project, tags, kind, "
                       "summary, details) VALUES(?,?,?,?,?,?,?,?)", rows)
    return path


def measure(jotline, path, directory, runs):
    """(median seconds, largest peak RSS bytes, output bytes) of `runs`
    reports; None when one fails."""
    results = [measure_once(jotline, path, directory) for _ in range(runs)]
    if any(result is None for result in results):
        return None
    seconds = sorted(result[0] for result in results)[len(results) // 2]
    return seconds, max(result[1] for result in results), results[0][2]


def measure_once(jotline, path, directory):
    """(seconds, peak RSS bytes, output bytes) of one report."""
    report = os.path.join(directory, "time-v.txt")
    command = (f"/usr/bin/time -v -o {shlex.quote(report)} {shlex.quote(jotline)} report "
               f"--db {shlex.quote(path)} --timezone UTC | wc -c")
    started = time.perf_counter()
    out = subprocess.run(["sh", "-c", command], capture_output=True, text=True, check=True)
    seconds = time.perf_counter() - started
    with open(report) as f:
        text = f.read()
    rss = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", text).group(1)) * 1024
    status = re.search(r"Exit status: (\d+)", text)
    if status and status.group(1) != "0":
        return None
    return seconds, rss, int(out.stdout.strip())


def sizes(largest):
    size = MIN_SIZE
    while size <= largest:
        yield size
        size *= 2


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("jotline")
    parser.add_argument("--work", help="scratch directory (default: a temporary one)")
    parser.add_argument("--quick", action="store_true", help="only 16 KiB and 1 MiB")
    parser.add_argument("--max", type=int, default=MAX_SIZE, help="largest size in bytes")
    parser.add_argument("--runs", type=int, default=3, help="reports per point (median time)")
    options = parser.parse_args()
    directory = options.work or tempfile.mkdtemp(prefix="jot-page-bench-")
    os.makedirs(directory, exist_ok=True)
    for name in ("JOTLINE_DB", "JOTLINE_TIMEZONE"):
        os.environ.pop(name, None)
    chosen = [MIN_SIZE, options.max] if options.quick else list(sizes(options.max))
    rows = []
    cases = [("ordinary Markdown", ("entry", ordinary))] + list(PATTERNS.items())
    for name, (where, make) in cases:
        for size in chosen:
            print(f"page bench: {name} at {size} bytes", file=sys.stderr)
            path = journal(options.jotline, directory, "page", where, make(size))
            result = measure(options.jotline, path, directory, options.runs)
            row = {"pattern": name, "where": where, "size": size}
            if result is None:
                row["failed"] = True
            else:
                row["seconds"], row["rss"], row["output"] = result
                print(f"page bench:   {row['seconds']:.3f} s, {row['rss'] >> 20} MiB peak, "
                      f"{row['output']} bytes out", file=sys.stderr)
            rows.append(row)
    busy_days = []
    for entries in BUSY_DAY_SIZES:
        print(f"page bench: a busy day of {entries} entries", file=sys.stderr)
        path = busy_day(options.jotline, directory, entries)
        result = measure(options.jotline, path, directory, options.runs)
        row = {"entries": entries}
        if result is None:
            row["failed"] = True
        else:
            row["seconds"], row["rss"], row["output"] = result
        busy_days.append(row)
    base = next((r for r in rows if r["pattern"] == "ordinary Markdown"
                 and r["size"] == options.max and "seconds" in r), None)
    verdicts = []
    for row in rows:
        if row["size"] != options.max:
            continue
        ok_time = (base is not None and "seconds" in row
                   and row["seconds"] <= TIME_FACTOR * base["seconds"])
        ok_memory = ("rss" in row
                     and row["rss"] <= MEMORY_FACTOR * row["output"] + MEMORY_ALLOWANCE)
        verdicts.append({"pattern": row["pattern"], "time_ok": ok_time, "memory_ok": ok_memory})
    targets = {"time_factor": TIME_FACTOR, "memory_factor": MEMORY_FACTOR,
               "memory_allowance": MEMORY_ALLOWANCE}
    json.dump({"rows": rows, "busy_days": busy_days, "verdicts": verdicts, "targets": targets,
               "load": os.getloadavg(), "cores": os.cpu_count()}, sys.stdout, indent=1)
    print()


if __name__ == "__main__":
    main()
