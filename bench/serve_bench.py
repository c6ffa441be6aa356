#!/usr/bin/env python3
"""`jotline serve` against its floors.

  (a) One client on one kept-alive connection sending keyed `add_entry`
      calls over HTTP, against the same calls to a long-lived `jotline mcp`
      over its standard streams, each sent after the answer to the one
      before; the two take turns block by block on journal files of their
      own. Target: per call, HTTP ≤ 1.5 × stdio.
  (b) 16 concurrent HTTP clients adding to a PostgreSQL journal (the suite's
      throw-away server, scripts/pg-sandbox), against 16 concurrent
      `jotline add` processes (target: HTTP ≥ 10 ×) and against pgbench
      running jotline's INSERT with 16 clients in the same run (target:
      HTTP ≥ 0.5 ×), each on a copy of the same new journal.
  (c) The peak RSS of `serve` (VmHWM) under 64 clients adding at once to a
      file journal: reported, no target.
Writes its section of the results file.

usage: serve_bench.py [--quick] [--results PATH] [--build DIR]
"""
import argparse
import datetime
import json
import multiprocessing
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import driver  # noqa: E402  (the suite's build, server and formatting)

HEADING = "## jotline serve"
CLIENTS = 16
LOAD_CLIENTS = 64
LOAD_ADDS = 200
LISTENING = re.compile(rb"listening on http://127\.0\.0\.1:(\d+)/")


def add_message(number, key):
    """A keyed add_entry call, as compact JSON bytes."""
    # no_project on both front ends: the stdio server would otherwise infer
    # the project from its working directory at every call, which a remote
    # caller never makes it do.
    arguments = {"kind": "decision", "summary": f"Benchmark entry {key}", "tags": ["bench"],
                 "details": "Added by the serve benchmark.", "event_key": key,
                 "no_project": True}
    return json.dumps({"jsonrpc": "2.0", "id": number, "method": "tools/call",
                       "params": {"name": "add_entry", "arguments": arguments}},
                      separators=(",", ":")).encode()


def add_token(db):
    out = subprocess.run([str(driver.JOTLINE), "token", "add", "bench", "--scope", "write",
                          "--db", db], capture_output=True, text=True, check=True,
                         stdin=subprocess.DEVNULL).stdout
    return json.loads(out)["token"]


class Serve:
    """One `jotline serve` on a free loopback port; its standard error is
    read on a thread of its own so that it never fills."""

    def __init__(self, db, *args):
        self.process = subprocess.Popen(
            [str(driver.JOTLINE), "serve", "--listen", "127.0.0.1:0", "--db", db, "--quiet",
             *args], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE)
        line = self.process.stderr.readline()
        match = LISTENING.search(line)
        if not match:
            self.process.kill()
            raise RuntimeError(f"jotline serve did not start: {line.decode(errors='replace')}")
        self.port = int(match.group(1))
        threading.Thread(target=self.process.stderr.read, daemon=True).start()

    def peak_rss_kib(self):
        for line in Path(f"/proc/{self.process.pid}/status").read_text().splitlines():
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
        return 0

    def stop(self):
        self.process.terminate()
        return self.process.wait(timeout=30)


class HttpClient:
    """One kept-alive connection, one request at a time."""

    def __init__(self, port, token):
        self.socket = socket.create_connection(("127.0.0.1", port))
        self.socket.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.head = (f"POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                     f"Authorization: Bearer {token}\r\nContent-Type: application/json\r\n"
                     "Accept: application/json\r\nContent-Length: ").encode()
        self.buffer = b""

    def call(self, body):
        self.socket.sendall(self.head + str(len(body)).encode() + b"\r\n\r\n" + body)
        while b"\r\n\r\n" not in self.buffer:
            chunk = self.socket.recv(65536)
            if not chunk:
                raise RuntimeError("the server closed the connection")
            self.buffer += chunk
        head, _, rest = self.buffer.partition(b"\r\n\r\n")
        status = int(head.split(b" ", 2)[1])
        length = int(re.search(rb"(?im)^content-length:\s*(\d+)", head).group(1))
        while len(rest) < length:
            chunk = self.socket.recv(65536)
            if not chunk:
                raise RuntimeError("the server closed the connection")
            rest += chunk
        self.buffer = rest[length:]
        return status, rest[:length]


class StdioServer:
    """One `jotline mcp`, one line at a time."""

    def __init__(self, db, cwd):
        self.process = subprocess.Popen([str(driver.JOTLINE), "mcp", "--db", db], cwd=cwd,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL)

    def call(self, body):
        self.process.stdin.write(body + b"\n")
        self.process.stdin.flush()
        answer = self.process.stdout.readline()
        if not answer:
            raise RuntimeError("jotline mcp ended")
        return answer

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=30)


def expect_added(answer):
    if b'"isError":true' in answer or b'"error":{' in answer:
        raise RuntimeError(f"add_entry failed: {answer[:300]!r}")


def one_client(work, quick):
    """(a): per-call times of HTTP and stdio, taking turns block by block."""
    blocks, size = (10, 50) if quick else (40, 100)
    http_db, stdio_db = str(work / "http.db"), str(work / "stdio.db")
    token = add_token(http_db)
    serve = Serve(http_db)
    stdio = StdioServer(stdio_db, str(work))
    http = HttpClient(serve.port, token)
    times = {"http": [], "stdio": []}
    number = 0
    try:
        for warm in range(20):
            expect_added(http.call(add_message(warm, f"warm-h{warm}"))[1])
            expect_added(stdio.call(add_message(warm, f"warm-s{warm}")))
        for block in range(blocks):
            order = ("stdio", "http") if block % 2 == 0 else ("http", "stdio")
            for name in order:
                started = time.perf_counter()
                for _ in range(size):
                    number += 1
                    body = add_message(number, f"{name}-{number}")
                    if name == "http":
                        status, answer = http.call(body)
                        if status != 200:
                            raise RuntimeError(f"HTTP {status}: {answer[:300]!r}")
                    else:
                        answer = stdio.call(body)
                    expect_added(answer)
                times[name].append((time.perf_counter() - started) / size)
    finally:
        stdio.close()
        serve.stop()
    http_ms = 1000 * statistics.median(times["http"])
    stdio_ms = 1000 * statistics.median(times["stdio"])
    return {"calls_each": blocks * size, "http_ms": http_ms, "stdio_ms": stdio_ms,
            "ratio": http_ms / stdio_ms, "met": http_ms / stdio_ms <= 1.5}


def http_adder(port, token, client, seconds, start, counts):
    """A process of its own (no shared interpreter lock): adds for `seconds`
    after `start` is set, on one kept-alive connection."""
    http = HttpClient(port, token)
    start.wait()
    done, number = 0, 0
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        number += 1
        status, answer = http.call(add_message(number, f"p{client}-{number}"))
        if status != 200:
            raise RuntimeError(f"HTTP {status}: {answer[:300]!r}")
        expect_added(answer)
        done += 1
    counts[client] = done


def http_rate(port, token, clients, seconds):
    context = multiprocessing.get_context("fork")
    start = context.Event()
    counts = context.Array("l", clients)
    workers = [context.Process(target=http_adder, args=(port, token, c, seconds, start, counts))
               for c in range(clients)]
    for worker in workers:
        worker.start()
    time.sleep(0.5)
    started = time.monotonic()
    start.set()
    for worker in workers:
        worker.join()
    took = time.monotonic() - started
    if any(worker.exitcode != 0 for worker in workers):
        raise RuntimeError("an HTTP client failed")
    return sum(counts) / took, sum(counts)


def process_rate(db, clients, seconds, cwd):
    """`clients` threads each running `jotline add` after `jotline add`."""
    text = json.dumps({"kind": "decision", "summary": "Benchmark entry", "tags": ["bench"],
                       "details": "Added by the serve benchmark."}).encode()
    counts = [0] * clients
    failures = []
    until = time.monotonic() + seconds

    def loop(c):
        while time.monotonic() < until:
            done = subprocess.run([str(driver.JOTLINE), "add", "--db", db, "--no-project"],
                                  input=text, cwd=cwd, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE)
            if done.returncode != 0:
                failures.append(done.stderr.decode(errors="replace"))
                return
            counts[c] += 1

    started = time.monotonic()
    threads = [threading.Thread(target=loop, args=(c,)) for c in range(clients)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if failures:
        raise RuntimeError(f"jotline add failed: {failures[0].strip()}")
    return sum(counts) / (time.monotonic() - started), sum(counts)


def find_pgbench():
    if driver.PSQL is not None and (driver.PSQL.parent / "pgbench").exists():
        return driver.PSQL.parent / "pgbench"
    found = shutil.which("pgbench")
    return Path(found) if found else None


def pgbench_rate(uri, clients, seconds, work):
    script = work / "insert.sql"
    script.write_text(driver.server_entry_insert_sql("") + ";\n")
    out = subprocess.run([str(find_pgbench()), "-n", "-c", str(clients), "-j", "4", "-T",
                          str(seconds), "-f", str(script), uri], capture_output=True, text=True,
                         check=True, stdin=subprocess.DEVNULL).stdout
    match = re.search(r"tps = ([0-9.]+) \(without initial connection time\)", out)
    if not match:
        raise RuntimeError(f"pgbench printed no rate: {out.strip()[-300:]}")
    return float(match.group(1))


def server_rates(work, quick):
    """(b): adds per second on copies of one new server journal."""
    seconds = 3 if quick else 10
    if driver.PSQL is None or find_pgbench() is None:
        return {"error": "psql or pgbench missing"}
    figures = {"seconds": seconds}
    with driver.throwaway_server() as (directory, uri):
        server = driver.ServerJournal(directory, uri)
        figures["version"] = driver.psql(uri, "SHOW server_version").strip()
        driver.psql(uri, "CREATE DATABASE serve_base")
        subprocess.run([str(driver.JOTLINE), "add", "--db", server.database("serve_base"),
                        "--no-project"], input=b'{"kind":"decision","summary":"first"}', check=True,
                       stdout=subprocess.DEVNULL, cwd=str(work))
        for name in ("serve_http", "serve_http_wide", "serve_cli", "serve_pgbench"):
            driver.psql(uri, f"CREATE DATABASE {name} TEMPLATE serve_base")
        rows = {}
        for name, args in (("serve_http", ()), ("serve_http_wide", ("--workers", str(CLIENTS)))):
            db = server.database(name)
            token = add_token(db)
            serve = Serve(db, *args)
            try:
                rate, done = http_rate(serve.port, token, CLIENTS, seconds)
            finally:
                serve.stop()
            stored = driver.entry_count(db) - 1
            if stored != done:
                return {"error": f"{stored} rows stored for {done} acknowledged HTTP adds"}
            rows[name] = rate
        figures["http_rate"] = rows["serve_http"]
        figures["http_wide_rate"] = rows["serve_http_wide"]
        figures["process_rate"], _ = process_rate(server.database("serve_cli"), CLIENTS, seconds,
                                                  str(work))
        figures["pgbench_rate"] = pgbench_rate(server.database("serve_pgbench"), CLIENTS,
                                               seconds, work)
    figures["vs_process"] = figures["http_rate"] / figures["process_rate"]
    figures["vs_pgbench"] = figures["http_rate"] / figures["pgbench_rate"]
    figures["vs_process_met"] = figures["vs_process"] >= 10
    figures["vs_pgbench_met"] = figures["vs_pgbench"] >= 0.5
    return figures


def load_memory(work):
    """(c): the peak RSS of serve after 64 clients × 200 adds."""
    db = str(work / "load.db")
    token = add_token(db)
    serve = Serve(db)
    try:
        context = multiprocessing.get_context("fork")

        def adder(client):
            http = HttpClient(serve.port, token)
            for number in range(LOAD_ADDS):
                status, answer = http.call(add_message(number, f"l{client}-{number}"))
                if status != 200:
                    raise RuntimeError(f"HTTP {status}")
                expect_added(answer)

        workers = [context.Process(target=adder, args=(c,)) for c in range(LOAD_CLIENTS)]
        started = time.monotonic()
        for worker in workers:
            worker.start()
        for worker in workers:
            worker.join()
        took = time.monotonic() - started
        if any(worker.exitcode != 0 for worker in workers):
            raise RuntimeError("a load client failed")
        peak = serve.peak_rss_kib()
    finally:
        serve.stop()
    return {"peak_rss_kib": peak, "seconds": took,
            "rate": LOAD_CLIENTS * LOAD_ADDS / took}


def section(figures, quick, load, started):
    lines = []
    add = lines.append
    add(HEADING)
    add("")
    add(f"Regenerated by `bench/driver.py --only serve` (bench/serve_bench.py) on "
        f"{started:%Y-%m-%d %H:%M} UTC" + (" (**quick run**)" if quick else "") +
        f"; load average (1, 5, 15 min) when it ended: {load}, on {os.cpu_count()} CPUs. "
        "Every add is a keyed `add_entry` `tools/call`, answered before the next is sent on "
        "its connection; the clients of (b) and (c) are processes of their own, each with one "
        "kept-alive connection.")
    add("")
    info = driver.machine()
    source = subprocess.run(["git", "-C", str(driver.ROOT), "describe", "--always", "--dirty"],
                            capture_output=True, text=True).stdout.strip()
    add(f"Machine: {info['CPU']}, {info['nproc']} CPUs, {info['memory']}, {info['OS']}, kernel "
        f"{info['kernel']}; programs of {driver.display(driver.JOTLINE.parent)} at {source}. "
        "pgbench runs the INSERT of the server add's psql floor (see Commands), on a database "
        "copied from the same new journal.")
    add("")
    add("| target | measured | verdict |")
    add("|---|---|---|")
    one = figures.get("one_client", {})
    if "error" in one:
        add(f"| (a) per call, HTTP ≤ 1.5 × stdio | not measured: {one['error']} | |")
    else:
        add(f"| (a) per call, one kept-alive HTTP client ≤ 1.5 × one `jotline mcp` over stdio "
            f"({one['calls_each']:,} calls each, medians of blocks taken in turn) | "
            f"{one['http_ms']:.3f} ms vs {one['stdio_ms']:.3f} ms = {one['ratio']:.2f} × | "
            f"{'met' if one['met'] else 'not met'} |")
    rates = figures.get("server", {})
    if "error" in rates:
        add(f"| (b) 16 clients on a server journal | not measured: {rates['error']} | |")
    else:
        add(f"| (b) 16 HTTP clients ≥ 10 × 16 `jotline add` processes, adds/s "
            f"({rates['seconds']} s each, PostgreSQL {rates['version']}) | "
            f"{rates['http_rate']:,.0f} vs {rates['process_rate']:,.0f} = "
            f"{rates['vs_process']:.1f} × | {'met' if rates['vs_process_met'] else 'not met'} |")
        add(f"| (b) 16 HTTP clients ≥ 0.5 × `pgbench -n -c 16 -j 4` of jotline's INSERT, "
            f"adds/s | {rates['http_rate']:,.0f} vs {rates['pgbench_rate']:,.0f} = "
            f"{rates['vs_pgbench']:.2f} × | {'met' if rates['vs_pgbench_met'] else 'not met'} |")
        add(f"| (b) the same 16 HTTP clients with `--workers 16` (no target) | "
            f"{rates['http_wide_rate']:,.0f} adds/s | |")
    memory = figures.get("load", {})
    if "error" in memory:
        add(f"| (c) peak RSS under 64 clients | not measured: {memory['error']} | |")
    else:
        add(f"| (c) peak RSS of `serve` under {LOAD_CLIENTS} clients × {LOAD_ADDS} adds on a "
            f"file journal (no target) | {memory['peak_rss_kib'] / 1024:.1f} MiB "
            f"({memory['rate']:,.0f} adds/s) | |")
    add("")
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="shorter runs")
    parser.add_argument("--results", default=str(driver.ROOT / "bench" / "RESULTS.md"))
    parser.add_argument("--build", help="the build tree to time (default build/bench)")
    parser.add_argument("--figures", help="also write the figures as JSON here")
    options = parser.parse_args()
    if options.build:
        driver.use_build(options.build)
    serve_program = driver.JOTLINE.parent / "jotline-serve"
    for tool in (driver.JOTLINE, serve_program):
        if not tool.exists():
            sys.exit(f"bench: {driver.display(tool)} is missing; build the bench preset")
    driver.isolate_environment()
    driver.WORK.mkdir(parents=True, exist_ok=True)
    started = datetime.datetime.now(datetime.timezone.utc)
    figures = {}
    with tempfile.TemporaryDirectory(dir=driver.WORK) as directory:
        work = Path(directory)
        for name, measure in (("one_client", lambda: one_client(work, options.quick)),
                              ("server", lambda: server_rates(work, options.quick)),
                              ("load", lambda: load_memory(work))):
            driver.log(f"serve: {name}")
            try:
                figures[name] = measure()
            except (RuntimeError, OSError, subprocess.CalledProcessError,
                    driver.ServerUnavailable) as error:
                figures[name] = {"error": str(error).strip().splitlines()[-1][:300]}
            driver.log(f"serve: {name}: {json.dumps(figures[name])}")
    load = ", ".join(f"{value:.2f}" for value in os.getloadavg())
    results = Path(options.results)
    text = results.read_text() if results.exists() else ""
    results.write_text(driver.splice_section(text, section(figures, options.quick, load, started),
                                             follows="## MCP server: big answers"))
    driver.log(f"wrote the serve section of {driver.display(results)}")
    if options.figures:
        Path(options.figures).write_text(json.dumps(figures, indent=1) + "\n")


if __name__ == "__main__":
    main()
