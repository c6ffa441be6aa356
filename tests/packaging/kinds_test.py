"""Checks that every installed text listing the entry kinds lists exactly
the kinds of src/journal/entry.h, in that order.

The JSON schemas, the shell completions, the manual page and the usage text
cannot read the header, so a kind added, removed or moved there must be
carried into each of them by hand; this test names the one that was missed.

Usage: python3 kinds_test.py JOTLINE SOURCE_DIR
"""

import json
import pathlib
import re
import subprocess
import sys

jotline, source = sys.argv[1], pathlib.Path(sys.argv[2])
failures = []


def check(where, found):
    """`found` is one listing of kinds; it must be the header's list."""
    if found != KINDS:
        failures.append(f"{where}: {found} instead of {KINDS}")


def header_kinds():
    text = (source / "src/journal/entry.h").read_text()
    match = re.search(r"kKinds\s*=\s*\{([^}]*)\}", text)
    if not match:
        sys.exit("src/journal/entry.h: no kKinds list")
    return re.findall(r'"([^"]*)"', match.group(1))


KINDS = header_kinds()


def schema_enums(node):
    """Every enum in a schema that holds a kind."""
    if isinstance(node, dict):
        enum = node.get("enum")
        if isinstance(enum, list) and set(enum) & set(KINDS):
            yield enum
        for value in node.values():
            yield from schema_enums(value)
    elif isinstance(node, list):
        for value in node:
            yield from schema_enums(value)


def check_schemas():
    # Every schema, so that none holds a stale copy; these two must hold one.
    holding = set()
    for path in sorted((source / "docs/schema").glob("*.json")):
        for enum in schema_enums(json.loads(path.read_text())):
            holding.add(path.name)
            check(f"docs/schema/{path.name}", enum)
    for name in ["add-input.schema.json", "entry.schema.json"]:
        if name not in holding:
            failures.append(f"docs/schema/{name}: no enum of kinds")


def check_completions():
    patterns = {
        "completions/jotline.bash": r'kind\)[^\n]*compgen -W "([^"]*)"',
        "completions/_jotline": r"kinds=\(([^)]*)\)",
        "completions/jotline.fish": r"-l kind -x -a '([^']*)'",
    }
    for name, pattern in patterns.items():
        listings = re.findall(pattern, (source / name).read_text())
        if not listings:
            failures.append(f"{name}: no list of kinds")
        for listing in listings:
            check(name, listing.split())


def check_manual():
    text = (source / "docs/jotline.1").read_text()
    # The description's sentence: "a milestone reached, a release, ..., a blocker."
    match = re.search(r"about a software project:\s*(.*?)\.\n", text, re.S)
    if not match:
        failures.append("docs/jotline.1: no sentence listing the kinds")
    else:
        words = [re.sub(r"^a\s+|\s+reached$", "", part.strip())
                 for part in match.group(1).split(",")]
        check("docs/jotline.1 DESCRIPTION", words)
    # Each run of .B/.BR lines (joined by "or") that names a kind.
    runs, run = [], []
    for line in text.splitlines() + [""]:
        bold = re.fullmatch(r"\.BR? (\S+?)\s*[,.]?", line)
        if bold:
            run.append(bold.group(1))
        elif line == "or" and run:
            continue
        else:
            if set(run) & set(KINDS):
                runs.append(run)
            run = []
    if len(runs) < 2:
        failures.append(f"docs/jotline.1: {len(runs)} lists of kinds, expected the --kind "
                        "flag's and the JSON input's")
    for listing in runs:
        check("docs/jotline.1 list", listing)


def check_usage():
    for args in [["--help"], ["add", "--help"]]:
        run = subprocess.run([jotline, *args], capture_output=True, text=True)
        lines = re.findall(r"^\s+kind\s+(\S.*\|.*)$", run.stdout + run.stderr, re.M)
        if not lines:
            failures.append(f"jotline {' '.join(args)}: no line of kinds")
        for line in lines:
            check(f"jotline {' '.join(args)}", [kind.strip() for kind in line.split("|")])


check_schemas()
check_completions()
check_manual()
check_usage()
for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
