#!/usr/bin/env python3
"""Long searches with and without the search index.

One `list_entries` call of `jotline mcp` whose search text has 100,000 or
1,000,000 Chinese characters that no entry holds, on the 100k bench journal:
as a file and, when the suite can start its throw-away server, imported
into it. Each is timed from the request to its answer (the server already
started and initialized), with the index and with JOTLINE_SEARCH_INDEX=off,
and the server process's peak memory is read when it ends. An MCP line can
be as long as a client likes, unlike one argument of a command line (128 KiB).
Target: with the index no slower than 2 × without it (plus 50 ms).

Writes its section of bench/RESULTS.md (or --results PATH). Needs the bench
build (bench/run builds it); driver.py calls it at the end of a full run.

usage: long_search_bench.py [--quick] [--results PATH] [--build DIR]
"""
import argparse
import json
import os
import random
import statistics
import subprocess
import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import driver  # noqa: E402  (the suite's databases, server and formatting)

# A tool call's arguments take at most 1 MiB, the command line's input rule:
# 340,000 Chinese characters (three bytes each) are about the most one holds.
CHARACTERS = (100_000, 340_000)
# Characters of the search texts: Chinese words of the kind the generator
# writes, in an order no entry has.
ALPHABET = "数据库迁移完成部署到生产环境连接池回滚版本发布决定阻塞里程碑"
# A call that takes longer is stopped and shown as such.
CALL_TIMEOUT = 600
TARGET_FACTOR = 2.0
TARGET_ALLOWANCE = 0.050
HEADING = "## Long searches"


def search_text(characters):
    rng = random.Random(driver.SEED)
    return "".join(rng.choice(ALPHABET) for _ in range(characters))


def timed_call(db, text, use_index):
    """(seconds from request to answer, peak RSS in bytes), seconds None when
    the call ran out of time."""
    env = dict(os.environ)
    if not use_index:
        env["JOTLINE_SEARCH_INDEX"] = "off"
    process = subprocess.Popen([str(driver.JOTLINE), "mcp", "--db", db], env=env,
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL)

    def send(message):
        process.stdin.write((json.dumps(message, separators=(",", ":"),
                                        ensure_ascii=False) + "\n").encode())
        process.stdin.flush()

    send({"jsonrpc": "2.0", "id": 1, "method": "initialize",
          "params": {"protocolVersion": "2025-06-18", "capabilities": {},
                     "clientInfo": {"name": "bench", "version": "1"}}})
    if not process.stdout.readline():
        raise RuntimeError("jotline mcp ended before answering initialize")
    timer = threading.Timer(CALL_TIMEOUT, process.kill)
    timer.start()
    started = time.perf_counter()
    send({"jsonrpc": "2.0", "id": 2, "method": "tools/call",
          "params": {"name": "list_entries",
                     "arguments": {"search": text, "limit": 100, "all_projects": True}}})
    answer = process.stdout.readline()
    seconds = time.perf_counter() - started
    timer.cancel()
    if answer:
        if json.loads(answer).get("result", {}).get("isError", True):
            raise RuntimeError(f"list_entries failed: {answer[:300]!r}")
    else:
        seconds = None
    # The high-water mark of the program's own memory, read before it ends:
    # what wait4 reports would count this script's memory at the fork.
    peak = None
    if answer:
        with open(f"/proc/{process.pid}/status") as status:
            peak = next(int(line.split()[1]) * 1024 for line in status
                        if line.startswith("VmHWM:"))
    process.stdin.close()
    process.wait()
    return seconds, peak


def measure(db, rounds):
    """{(characters, use_index): (median seconds or None, peak RSS)}."""
    figures = {}
    for characters in CHARACTERS:
        text = search_text(characters)
        for use_index in (True, False):
            runs = [timed_call(db, text, use_index) for _ in range(rounds)]
            times = [seconds for seconds, _ in runs]
            median = None if None in times else statistics.median(times)
            peaks = [rss for _, rss in runs if rss is not None]
            figures[(characters, use_index)] = (median, max(peaks) if peaks else None)
            driver.log(f"long search, {characters} characters, "
                       f"{'index' if use_index else 'scan'}: "
                       f"{driver.fmt_time(median) if median is not None else 'timed out'}")
    return figures


def section(by_backend, rounds, server_note):
    lines = [HEADING, ""]
    add = lines.append
    add("One `list_entries` call to `jotline mcp` on the 100k bench journal, its search text "
        "that many Chinese characters held by no entry, so that every search reads to the end. "
        "Timed from the request to the answer, the server started and initialized before; "
        f"median of {rounds} runs, each in a new server, with the index and with "
        "`JOTLINE_SEARCH_INDEX=off` (scan). The index is asked for at most 32 trigrams of the "
        "text in a file, for its first 32 characters on a server, and the search's own "
        "condition decides. Peak memory: the server process's VmHWM when it has answered. "
        f"Target: with the index ≤ {TARGET_FACTOR:g} × the scan + "
        f"{TARGET_ALLOWANCE * 1000:g} ms. {server_note}")
    add("")
    add("| journal | search | index | scan | index / scan | peak RSS index / scan | |")
    add("|---|---|---|---|---|---|---|")
    for backend, figures in by_backend:
        for characters in CHARACTERS:
            indexed, indexed_rss = figures[(characters, True)]
            scanned, scanned_rss = figures[(characters, False)]
            if indexed is None or scanned is None:
                shown_ratio, met = "–", "**not met**" if indexed is None else "not measured"
            else:
                shown_ratio = f"{indexed / scanned:.2f}×"
                met = ("met" if indexed <= TARGET_FACTOR * scanned + TARGET_ALLOWANCE
                       else "**not met**")

            def shown(value):
                return (driver.fmt_time(value) if value is not None
                        else f"> {CALL_TIMEOUT} s")

            def memory(value):
                return driver.fmt_bytes(value) if value is not None else "–"

            add(f"| {backend} | {characters:,} characters | {shown(indexed)} | "
                f"{shown(scanned)} | {shown_ratio} | {memory(indexed_rss)} / "
                f"{memory(scanned_rss)} | {met} |")
    add("")
    return lines


def run(db100k, results, quick):
    """Measures on the file and the server journal and writes the section."""
    rounds = 1 if quick else 3
    by_backend = [("file", measure(str(db100k), rounds))]
    server_note = ""
    with driver.server_journal(db100k) as server:
        if server.error:
            server_note = f"No server run: {server.error}."
        else:
            by_backend.append(("server", measure(server.database(driver.SERVER_JOURNAL),
                                                 rounds)))
            server_note = (f"The server is the suite's throw-away PostgreSQL "
                           f"{server.version}, the journal imported into it.")
    path = Path(results)
    text = path.read_text() if path.exists() else ""
    path.write_text(driver.splice_section(text, section(by_backend, rounds, server_note)))
    driver.log(f"wrote the long searches' section of {driver.display(path)}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="one run of each")
    parser.add_argument("--results", default=str(driver.ROOT / "bench" / "RESULTS.md"))
    parser.add_argument("--build", help="the bench build tree to time (default build/bench)")
    options = parser.parse_args()
    if options.build:
        driver.use_build(options.build)
    for tool in (driver.JOTLINE, driver.DATAGEN):
        if not tool.exists():
            sys.exit(f"bench: {driver.display(tool)} is missing; run bench/run, which builds it")
    driver.WORK.mkdir(parents=True, exist_ok=True)
    for name in ("JOTLINE_DB", "JOTLINE_TIMEZONE"):
        os.environ.pop(name, None)
    for name in [name for name in os.environ if name.startswith("PG")]:
        os.environ.pop(name)
    path, _ = driver.ensure_database("100k", driver.SIZES["100k"], driver.check_schema())
    run(path, options.results, options.quick)


if __name__ == "__main__":
    main()
