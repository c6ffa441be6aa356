#!/usr/bin/env python3
"""The MCP server against one process per command.

Measures, on copies of one database:
  - 1,000 add_entry calls through one `jotline mcp` server, each sent after
    the answer to the one before (as a client calls), server start included;
  - 1,000 `jotline add` processes doing the same adds one after another;
  - 1,000 tools/list requests through the server, answer by answer: the mean
    round trip bounds the server's own time from above.
Prints one JSON object with the figures and the verdicts: the server at
least 3 times faster per add, tools/list under 1 ms.

usage: mcp_bench.py JOTLINE DATABASE [--calls N]
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

ADD_INPUT = {"kind": "milestone", "summary": "Benchmark entry", "tags": ["bench"],
             "details": "Added by the MCP benchmark.", "no_project": True}


def copy(database, directory, name):
    target = os.path.join(directory, name)
    if database and os.path.exists(database):
        shutil.copyfile(database, target)
    return target


class Server:
    """One `jotline mcp` child, spoken to answer by answer; `last_bytes` is
    the length of the last answer line, its newline left out."""

    def __init__(self, jotline, db, cwd, args=()):
        self.process = subprocess.Popen([jotline, "mcp", "--db", db, *args], cwd=cwd,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL)
        self.next_id = 0
        self.last_bytes = 0

    def call(self, method, params):
        self.next_id += 1
        line = json.dumps({"jsonrpc": "2.0", "id": self.next_id, "method": method,
                           "params": params}, separators=(",", ":")) + "\n"
        self.process.stdin.write(line.encode())
        self.process.stdin.flush()
        answer = self.process.stdout.readline()
        if not answer:
            raise RuntimeError("the server ended")
        self.last_bytes = len(answer.rstrip(b"\n"))
        return json.loads(answer)

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=30)


def server_adds(jotline, db, cwd, calls):
    start = time.perf_counter()
    server = Server(jotline, db, cwd)
    server.call("initialize", {"protocolVersion": "2025-06-18", "capabilities": {},
                               "clientInfo": {"name": "bench", "version": "1"}})
    for _ in range(calls):
        answer = server.call("tools/call", {"name": "add_entry", "arguments": ADD_INPUT})
        if answer.get("result", {}).get("isError", True):
            raise RuntimeError("add_entry failed: %r" % answer)
    server.close()
    return time.perf_counter() - start


def process_adds(jotline, db, cwd, calls):
    text = json.dumps({k: v for k, v in ADD_INPUT.items() if k != "no_project"}).encode()
    start = time.perf_counter()
    for _ in range(calls):
        subprocess.run([jotline, "add", "--db", db, "--no-project"], input=text, cwd=cwd,
                       stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


def tools_list(jotline, db, cwd, calls):
    server = Server(jotline, db, cwd)
    server.call("tools/list", {})  # builds the list once
    start = time.perf_counter()
    for _ in range(calls):
        server.call("tools/list", {})
    elapsed = time.perf_counter() - start
    server.close()
    return elapsed / calls


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("jotline")
    parser.add_argument("database", nargs="?", default="")
    parser.add_argument("--calls", type=int, default=1000)
    options = parser.parse_args()
    options.jotline = os.path.abspath(options.jotline)
    with tempfile.TemporaryDirectory() as directory:
        server_db = copy(options.database, directory, "server.db")
        process_db = copy(options.database, directory, "process.db")
        server = server_adds(options.jotline, server_db, directory, options.calls)
        processes = process_adds(options.jotline, process_db, directory, options.calls)
        listing = tools_list(options.jotline, server_db, directory, options.calls)
    result = {
        "calls": options.calls,
        "server_add_ms": 1000 * server / options.calls,
        "process_add_ms": 1000 * processes / options.calls,
        "speedup": processes / server,
        "tools_list_round_trip_ms": 1000 * listing,
    }
    result["speedup_met"] = result["speedup"] >= 3.0
    result["tools_list_met"] = result["tools_list_round_trip_ms"] < 1.0
    json.dump(result, sys.stdout, indent=1)
    print()


if __name__ == "__main__":
    main()
