#!/usr/bin/env python3
"""Big answers of the MCP server against one process per command.

On one journal (the 100k database), through one long-running `jotline mcp`
spoken to in plain JSON-RPC lines:
  - one page of `list_entries` (the server's default page of 20, one
    project), call after call, against `jotline list --project P --limit 20`
    as a process, the two in turn: medians; target: the server at most 0.5 ×
    the process;
  - the whole journal paged through `export_entries` (JSON, all projects,
    following next_cursor) against one `jotline export --format json`
    process, in turn: medians; target at most 1.5 ×;
  - the server's peak RSS (VmHWM) after all the paging: target at most
    2 × the result budget + 30 MiB;
  - once, untimed: the pages hold exactly the export's entries in its order,
    and no answer line is longer than the budget.
The timed paging reads each answer line whole but finds only next_cursor in
it, as the process's output is read whole and not parsed. Prints one JSON
object; a part whose call fails gives list_error or export_error, naming
the call and its answer, in place of its figures.

usage: mcp_paging_bench.py JOTLINE DATABASE [--quick]
"""
import argparse
import json
import os
import re
import resource
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mcp_bench import Server  # noqa: E402

BUDGET = 4 << 20  # the server's default result budget
READ_SIZE = 1 << 20
LIST_TARGET = 0.5
EXPORT_TARGET = 1.5
RSS_LIMIT = 2 * BUDGET + (30 << 20)
# The cursor of an export page: the page is the answer's one text block,
# escaped once, and next_cursor is its last member, so the member followed
# by the ends of the page, the text, its block and the content array is
# the page's own (an entry's text would be escaped twice). A cursor is
# web-safe base64, which escaping leaves as it is.
CURSOR = re.compile(rb'\\"next_cursor\\":\\"([A-Za-z0-9_=-]+)\\"}"}]')


class Failed(Exception):
    pass


def tool(server, name, arguments):
    """The result object of a tool call that must succeed: its
    structuredContent, or for a tool that answers as text alone (export)
    the text block's JSON."""
    answer = server.call("tools/call", {"name": name, "arguments": arguments})
    result = answer.get("result")
    if result is None or result.get("isError"):
        shown = json.dumps(answer, ensure_ascii=False)[:300]
        raise Failed(f"{name} {json.dumps(arguments)}: {shown}")
    if "structuredContent" in result:
        return result["structuredContent"]
    return json.loads(result["content"][0]["text"])


def raw_tool(server, name, arguments):
    """The raw answer line of a tool call, unparsed. It is read from the
    pipe in large reads, as `subprocess.run` reads the export's output;
    the server answers one call at a time, so nothing follows the line."""
    server.next_id += 1
    line = json.dumps({"jsonrpc": "2.0", "id": server.next_id, "method": "tools/call",
                       "params": {"name": name, "arguments": arguments}},
                      separators=(",", ":")) + "\n"
    server.process.stdin.write(line.encode())
    server.process.stdin.flush()
    chunks = []
    while True:
        chunk = os.read(server.process.stdout.fileno(), READ_SIZE)
        if not chunk:
            raise Failed(f"{name}: the server ended")
        chunks.append(chunk)
        if chunk.endswith(b"\n"):
            return b"".join(chunks)


def page_through(server):
    """Pages the whole journal through export_entries, reading each line
    whole but looking only for next_cursor; returns the number of pages."""
    arguments = {"format": "json", "all_projects": True}
    pages = 0
    while True:
        line = raw_tool(server, "export_entries", arguments)
        pages += 1
        found = CURSOR.search(line)
        if found is None:
            if b'"isError":true' in line or b'"error":' in line[:64]:
                raise Failed(f"export_entries {json.dumps(arguments)}: {line[:300]!r}")
            return pages
        arguments = {"format": "json", "all_projects": True, "cursor": found.group(1).decode()}


def check_pages(server, expected_ids):
    """The untimed pass: every entry once, in the export's order, and every
    answer line within the budget. Returns (pages, largest line)."""
    arguments = {"format": "json", "all_projects": True}
    ids, pages, largest = [], 0, 0
    while True:
        content = tool(server, "export_entries", arguments)
        pages += 1
        largest = max(largest, server.last_bytes)
        ids += [entry["id"] for entry in content["entries"]]
        if "next_cursor" not in content:
            break
        arguments = {**arguments, "cursor": content["next_cursor"]}
    if ids != expected_ids:
        at = next((i for i, (a, b) in enumerate(zip(ids, expected_ids)) if a != b),
                  min(len(ids), len(expected_ids)))
        raise Failed(f"export_entries pages: {len(ids)} entries for {len(expected_ids)}, "
                     f"first differing at {at}")
    return pages, largest


def peak_rss(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    return 0


def largest_project(database):
    with sqlite3.connect(database) as db:
        return db.execute("SELECT project FROM entries WHERE project <> '' GROUP BY project "
                          "ORDER BY count(*) DESC LIMIT 1").fetchone()[0]


def timed(function):
    started = time.perf_counter()
    function()
    return time.perf_counter() - started


def cpu_of(pid):
    """User + system CPU seconds of a running process so far."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def cpu_during(function, pid=None):
    """Wall seconds of `function`, and the CPU seconds it took from the
    process `pid` (else from the children it ran) and from this script."""
    children = resource.getrusage(resource.RUSAGE_CHILDREN)
    own = resource.getrusage(resource.RUSAGE_SELF)
    before = cpu_of(pid) if pid else 0.0
    wall = timed(function)
    if pid:
        used = cpu_of(pid) - before
    else:
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        used = after.ru_utime + after.ru_stime - children.ru_utime - children.ru_stime
    mine = resource.getrusage(resource.RUSAGE_SELF)
    return wall, used, mine.ru_utime + mine.ru_stime - own.ru_utime - own.ru_stime


def measure_list(server, run, project, quick):
    """One page of list_entries against the same page from a process."""
    arguments = {"project": project, "limit": 20}
    argv = ["list", "--project", project, "--limit", "20"]
    page = tool(server, "list_entries", arguments)["entries"]
    if [e["id"] for e in page] != [e["id"] for e in json.loads(run(argv).stdout)]:
        raise Failed(f"list_entries {json.dumps(arguments)}: not the page of "
                     f"`jotline {' '.join(argv)}`")
    on_server, as_process = [], []
    for _ in range(30 if quick else 100):
        on_server.append(timed(lambda: tool(server, "list_entries", arguments)))
        as_process.append(timed(lambda: run(argv)))
    figures = {"list_server_ms": 1000 * statistics.median(on_server),
               "list_process_ms": 1000 * statistics.median(as_process),
               "list_rounds": len(on_server)}
    figures["list_ratio"] = figures["list_server_ms"] / figures["list_process_ms"]
    figures["list_met"] = figures["list_ratio"] <= LIST_TARGET
    return figures


def measure_export(server, run, quick):
    """The whole journal paged through export_entries against one export
    process, and the server's peak memory after it."""
    argv = ["export", "--format", "json"]
    expected = [entry["id"] for entry in json.loads(run(argv).stdout)]
    pages, largest = check_pages(server, expected)
    on_server, as_process = [], []
    for _ in range(3 if quick else 5):
        on_server.append(cpu_during(lambda: page_through(server), server.process.pid))
        as_process.append(cpu_during(lambda: run(argv)))

    def median(rounds, index):
        return statistics.median(row[index] for row in rounds)

    figures = {"entries": len(expected), "export_pages": pages, "largest_line_bytes": largest,
               "export_server_s": median(on_server, 0),
               "export_process_s": median(as_process, 0), "export_rounds": len(on_server),
               "export_server_cpu_s": median(on_server, 1),
               "export_process_cpu_s": median(as_process, 1),
               "export_reader_cpu_s": [median(on_server, 2), median(as_process, 2)],
               "server_peak_rss": peak_rss(server.process.pid)}
    figures["export_ratio"] = figures["export_server_s"] / figures["export_process_s"]
    figures["export_met"] = figures["export_ratio"] <= EXPORT_TARGET
    figures["rss_met"] = figures["server_peak_rss"] <= RSS_LIMIT
    figures["lines_met"] = largest <= BUDGET
    return figures


def measure(jotline, database, cwd, quick):
    """Both measurements on one server; a part that fails gives
    list_error or export_error in place of its figures."""
    def run(args):
        return subprocess.run([jotline, args[0], "--db", database, *args[1:]], cwd=cwd,
                              check=True, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL)

    result = {"budget": BUDGET, "rss_limit": RSS_LIMIT, "project": largest_project(database)}
    server = Server(jotline, database, cwd)
    try:
        server.call("initialize", {"protocolVersion": "2025-06-18", "capabilities": {},
                                   "clientInfo": {"name": "bench", "version": "1"}})
        server.call("tools/list", {})
        for part, measured in (("list", lambda: measure_list(server, run, result["project"],
                                                             quick)),
                               ("export", lambda: measure_export(server, run, quick))):
            try:
                result.update(measured())
            except Failed as failure:
                result[f"{part}_error"] = str(failure)
    finally:
        server.close()
    return result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("jotline")
    parser.add_argument("database")
    parser.add_argument("--quick", action="store_true")
    options = parser.parse_args()
    with tempfile.TemporaryDirectory() as cwd:
        result = measure(os.path.abspath(options.jotline), os.path.abspath(options.database),
                         cwd, options.quick)
    json.dump(result, sys.stdout, indent=1)
    print()


if __name__ == "__main__":
    main()
