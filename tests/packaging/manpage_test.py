"""Checks the manual page jotline(1).

It must render with groff without a single warning, have the sections a
reader looks for, and document under OPTIONS every flag that the program
defines for each command and todo sub-command, and no flag that no command
has. The flags are read from the program's own --help listings; a documented
flag a listing leaves out counts when the program accepts it.

Usage: python3 manpage_test.py JOTLINE MANPAGE
"""

import re
import subprocess
import sys

CONTEXTS = ["add", "list", "show", "export", "backup", "import", "index", "info", "projects",
            "mcp", "report", "serve",
            "todo add",
            "todo list", "todo show", "todo update", "todo done", "todo reopen",
            "recap save", "recap show", "recap list", "recap prompt",
            "token add", "token list", "token revoke"]
SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "OPTIONS", "JSON INPUT", "OUTPUT",
            "REPORT PAGE", "EXIT STATUS", "SERVER JOURNALS", "MCP SERVER", "HTTP SERVER", "ENVIRONMENT",
            "FILES",
            "EXAMPLES"]
# libpq's variables, besides our own: a server journal is reached as every
# PostgreSQL client reaches one.
ENVIRONMENT = ["JOTLINE_DB", "JOTLINE_TIMEZONE", "JOTLINE_PROJECT_ROOT", "TZ", "HOME",
               "XDG_CONFIG_HOME", "PATH", "PGHOST", "PGPORT", "PGUSER", "PGPASSWORD", "PGPASSFILE",
               "PGSERVICE", "PGSSLMODE", "PGCONNECT_TIMEOUT"]
FILES = ["$XDG_CONFIG_HOME/quillnest/log.db", "~/.config/quillnest/log.db",
         "~/Library/Application Support/quillnest/log.db",
         r"../libexec/jotline/jotline\-pg", r"../libexec/jotline/jotline\-serve"]

failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message)


def program_flags(binary, context):
    """The flag names of one command, from its --help listing."""
    result = subprocess.run([binary, *context.split(), "--help"], capture_output=True,
                            timeout=60)
    return set(re.findall(r"^  -([a-z][a-z-]*)", result.stderr.decode(), re.MULTILINE))


def defines(binary, context, name):
    """Whether the command defines a flag its listing leaves out: the parser
    names a flag "not defined" when it is unknown, whatever the value, and a
    flag that exists only with one value (--format text) when it has another,
    so both values are tried."""
    for value in ("1", "text"):
        result = subprocess.run([binary, *context.split(), f"--{name}={value}", "--help"],
                                capture_output=True, timeout=60)
        if not result.stderr.decode().startswith("flag provided but not defined"):
            return True
    return False


def unquote(text):
    return text.strip().strip('"')


def parse(page):
    """Sections with their lines, and for each OPTIONS subsection the flags
    named in its .TP headings."""
    sections = {}
    subsections = {}
    section = subsection = None
    lines = page.splitlines()
    for index, line in enumerate(lines):
        if line.startswith(".SH "):
            section, subsection = unquote(line[4:]), None
            sections[section] = []
        elif line.startswith(".SS ") and section == "OPTIONS":
            subsection = unquote(line[4:])
            subsections[subsection] = set()
        elif section is not None:
            sections[section].append(line)
            if subsection is not None and line == ".TP" and index + 1 < len(lines):
                # Hyphens are written \- in roff: \-\-no\-project.
                names = re.findall(r"\\-\\-([a-z](?:[a-z]|\\-)*)", lines[index + 1])
                subsections[subsection].update(name.replace("\\-", "-") for name in names)
    return sections, subsections


def contexts_of(title):
    """The commands an OPTIONS subsection is about: "list and export",
    "list only", "todo show, todo done and todo reopen"."""
    names = re.split(r",\s*|\s+and\s+", title)
    return {name.removesuffix(" only").strip() for name in names}


def main():
    binary, manpage = sys.argv[1], sys.argv[2]

    render = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-z", manpage],
                            capture_output=True, timeout=60)
    if render.returncode != 0 or render.stderr:
        fail(f"groff warns (exit {render.returncode}):\n{render.stderr.decode()}")

    with open(manpage, encoding="utf-8") as f:
        page = f.read()
    sections, subsections = parse(page)
    for name in SECTIONS:
        if name not in sections:
            fail(f"no section {name}")
    environment = "\n".join(sections.get("ENVIRONMENT", []))
    for variable in ENVIRONMENT:
        if not re.search(r"^\.B " + variable + "$", environment, re.MULTILINE):
            fail(f"ENVIRONMENT does not describe {variable}")
    files = "\n".join(sections.get("FILES", []))
    for path in FILES:
        if path not in files:
            fail(f"FILES does not name {path}")

    documented = {}
    for title, flags in subsections.items():
        for context in contexts_of(title):
            documented.setdefault(context, set()).update(flags)
    known = set()
    for context in CONTEXTS:
        flags = program_flags(binary, context)
        if not flags:
            fail(f"no flag listing from: jotline {context} --help")
            continue
        unlisted = {name for name in documented.get(context, set()) - flags - {"help"}
                    if defines(binary, context, name)}
        known |= flags | unlisted
        missing = flags - documented.get(context, set())
        if missing:
            fail(f"OPTIONS does not document {sorted(missing)} for {context}")
    unknown = set().union(*subsections.values()) - known - {"help"}
    if unknown:
        fail(f"OPTIONS documents flags no command has: {sorted(unknown)}")

    checks = 1 + len(SECTIONS) + len(ENVIRONMENT) + len(FILES) + len(CONTEXTS) + 1
    print(f"manual page: {checks - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
