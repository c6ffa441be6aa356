"""Checks the JSON Schemas in docs/schema against what the program really
reads and writes.

Every schema must be a valid JSON Schema 2020-12 document. The built binary
then runs every command that prints JSON against a scratch database; each
result must be one line, valid under its schema, with record members in the
order the schema lists them and map members sorted (in the nested objects
of import's status too). Finally, a table of add
and todo inputs must get the same verdict from the input schemas as from
the program.

Usage: python3 schema_test.py JOTLINE SCHEMA_DIRECTORY
"""

import json
import os
import pathlib
import subprocess
import sys
import tempfile

import jsonschema

failures = []
checks = 0


def fail(message):
    failures.append(message)
    print("FAIL: " + message)


class Runner:
    def __init__(self, binary, scratch):
        self.binary = binary
        self.cwd = scratch / "work"
        self.cwd.mkdir()
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": str(scratch),
            "JOTLINE_DB": str(scratch / "db" / "log.db"),
            "TZ": "UTC",
            # Keep project inference from finding a repository above the
            # scratch directory.
            "GIT_CEILING_DIRECTORIES": str(scratch.parent),
        }

    def run(self, args, stdin=""):
        return subprocess.run([self.binary, *args], input=stdin.encode(), cwd=self.cwd,
                              env=self.env, capture_output=True, timeout=60)


def load_schemas(directory):
    global checks
    schemas = {}
    for path in sorted(directory.glob("*.schema.json")):
        checks += 1
        try:
            schema = json.loads(path.read_text())
            jsonschema.Draft202012Validator.check_schema(schema)
        except (ValueError, jsonschema.SchemaError) as error:
            fail(f"{path.name} is not a valid JSON Schema: {error}")
            continue
        if schema.get("$schema") != "https://json-schema.org/draft/2020-12/schema":
            fail(f"{path.name} does not declare JSON Schema 2020-12")
        schemas[path.name.removesuffix(".schema.json")] = schema
    return schemas


def validate(schema_name, value, what):
    """Validates one value; for records also the order of its members."""
    global checks
    checks += 1
    schema = SCHEMAS[schema_name]
    errors = sorted(jsonschema.Draft202012Validator(schema).iter_errors(value), key=str)
    if errors:
        fail(f"{what}: not a valid {schema_name}: {errors[0].message} in {json.dumps(value)}")
        return False
    if schema_name in ("entry", "todo", "recap", "token"):
        order = [key for key in schema["properties"] if key in value]
        if list(value) != order:
            fail(f"{what}: members {list(value)} are not in the order {order}")
    elif schema_name in ("status", "error", "import", "info", "token-add", "token-revoke"):
        for name, members in [("", value)] + [(f".{k}", v) for k, v in value.items()
                                              if isinstance(v, dict)]:
            if list(members) != sorted(members):
                fail(f"{what}: map members{name} {list(members)} are not sorted")
    return True


def one_line(text, what):
    """The JSON value of output that must be exactly one line."""
    global checks
    checks += 1
    if not text.endswith("\n") or text.count("\n") != 1:
        fail(f"{what}: expected one line ending in a newline, got {text!r}")
        return None
    try:
        return json.loads(text)
    except ValueError as error:
        fail(f"{what}: not JSON ({error}): {text!r}")
        return None


def succeed(runner, args, schema_name, stdin="", each=False):
    """Runs a command that must succeed and validates its output."""
    what = "jotline " + " ".join(args)
    result = runner.run(args, stdin)
    if result.returncode != 0:
        fail(f"{what}: exit {result.returncode}, stderr {result.stderr.decode()!r}")
        return None
    value = one_line(result.stdout.decode(), what)
    if value is None:
        return None
    if each:
        if not isinstance(value, list):
            fail(f"{what}: expected an array, got {json.dumps(value)}")
            return None
        for index, item in enumerate(value):
            validate(schema_name, item, f"{what} [{index}]")
    else:
        validate(schema_name, value, what)
    return value


def failing(runner, args, stdin=""):
    """Runs a command that must fail: exit 1, nothing on standard output, and
    an error object as the last line on standard error."""
    what = "jotline " + " ".join(args)
    result = runner.run(args, stdin)
    if result.returncode != 1 or result.stdout:
        fail(f"{what}: expected exit 1 and no output, got exit {result.returncode}, "
             f"stdout {result.stdout.decode()!r}")
        return
    lines = result.stderr.decode().splitlines(keepends=True)
    value = one_line(lines[-1] if lines else "", what + " (last stderr line)")
    if value is not None:
        validate("error", value, what)


def journal_commands(runner):
    full = {
        "kind": "decision", "summary": "Keep one database per user",
        "tags": ["Storage", "design"], "details": "## Why\n<one> & <two>",
        "source_ref": "commit:abc123", "event_key": "one-db", "timezone": "+07:00",
        "occurred_at": "2026-10-18T09:30:00+07:00",
    }
    created = succeed(runner, ["add"], "status", json.dumps(full))
    again = succeed(runner, ["add"], "status", json.dumps(full))
    if created and again and (again["id"] != created["id"] or again["status"] != "existing"):
        fail(f"a retry of add printed {again}, not the first ID with existing")
    succeed(runner, ["add", "--no-project"], "status", '{"kind":"blocker","summary":"CI is red"}')
    succeed(runner, ["add"], "status", '{"kind":"release","summary":"0.1.0","project":""}')

    entries = succeed(runner, ["list"], "entry", each=True)
    if entries is not None and len(entries) != 3:
        fail(f"list printed {len(entries)} entries, expected 3")
    succeed(runner, ["list", "--no-project", "--limit", "1"], "entry", each=True)
    succeed(runner, ["list", "--kind", "milestone"], "entry", each=True)
    if created:
        entry = succeed(runner, ["show", created["id"]], "entry")
        if entry and (entry["tags"] != ["design", "storage"] or entry["project"] != os.path.realpath(runner.cwd)):
            fail(f"show printed {entry}")
    succeed(runner, ["export", "--format", "json"], "entry", each=True)
    succeed(runner, ["export", "--format", "json", "--search", "nothing like this"], "entry", each=True)
    succeed(runner, ["backup", "--output", "snapshot.db"], "status")
    succeed(runner, ["report", "--output", "page.html"], "status")
    succeed(runner, ["index"], "status")
    succeed(runner, ["index", "--rebuild"], "status")
    info = succeed(runner, ["info"], "info")
    if info and (info["backend"] != "sqlite" or info["project"] != os.path.realpath(runner.cwd)):
        fail(f"info printed {info}")
    succeed(runner, ["projects"], "projects")
    succeed(runner, ["projects", "--by", "repository"], "projects")
    succeed(runner, ["projects", "--by", "path"], "projects")

    failing(runner, ["show", "NOSUCHENTRY"])
    failing(runner, ["add"], '{"kind":"milestone","summary":"x","id":"A"}')
    failing(runner, ["add"], "")
    failing(runner, ["backup", "--output", "snapshot.db"])
    failing(runner, ["report", "--output", "missing/page.html"])
    failing(runner, ["list", "--since", "2026-02-30"])
    failing(runner, ["bogus"])
    failing(runner, ["projects", "--by", "name"])
    failing(runner, ["list", "--bogus"])


def todo_commands(runner):
    created = succeed(runner, ["todo", "add", "Check the error messages", "--tag", "UX"], "status")
    succeed(runner, ["todo", "add", "--json", "-"], "status",
            '{"title":"Write notes","details":"## Later","tags":[],"project":""}')
    todos = succeed(runner, ["todo", "list", "--status", "all"], "todo", each=True)
    if todos is not None and len(todos) != 2:
        fail(f"todo list printed {len(todos)} todos, expected 2")
    succeed(runner, ["todo", "list", "--status", "done"], "todo", each=True)
    if created:
        todo_id = created["id"]
        succeed(runner, ["todo", "show", todo_id], "todo")
        succeed(runner, ["todo", "done", todo_id], "status")
        done = succeed(runner, ["todo", "show", todo_id], "todo")
        if done and done["completed_at"] is None:
            fail("todo show after done printed completed_at null")
        succeed(runner, ["todo", "update", todo_id, "--json", "-"], "status",
                '{"details":"Seen on the login page","tags":null}')
        succeed(runner, ["todo", "update", todo_id, "--clear-tags"], "status")
        succeed(runner, ["todo", "reopen", todo_id], "status")
        succeed(runner, ["todo", "list"], "todo", each=True)
    failing(runner, ["todo", "show", "NOSUCHTODO"])
    failing(runner, ["todo", "add", "--json", "-"], "[]")
    failing(runner, ["todo", "list", "--status", "closed"])


def recap_commands(runner):
    """Saves a recap of a day with one entry, saves it again and replaces it,
    and reads it back; then the save input agreement, with the day's entry as
    the source where the form is right."""
    global checks
    added = succeed(runner, ["add", "--no-project"], "status",
                    '{"kind":"release","summary":"Shipped 1.0","occurred_at":"2026-10-18T09:30:00Z"}')
    if added is None:
        return
    base = {"date": "2026-10-18", "timezone": "UTC", "language": "en-gb", "model": "m",
            "markdown": "We shipped [" + added["id"] + "].", "sources": [added["id"]]}
    for markdown, status in [(base["markdown"], "created"), (base["markdown"], "existing"),
                             ("Shipped.", "updated")]:
        saved = succeed(runner, ["recap", "save", "--json", "-"], "status",
                        json.dumps(dict(base, markdown=markdown)))
        if saved is not None and saved["status"] != status:
            fail(f"recap save printed {saved}, expected status {status}")
    succeed(runner, ["recap", "show", "--date", "2026-10-18", "--timezone", "UTC"], "recap")
    succeed(runner, ["recap", "list"], "recap", each=True)
    imported = succeed(runner, ["import", "--from", runner.env["JOTLINE_DB"], "--db",
                                str(runner.cwd / "recap-target.db")], "import")
    if imported is not None and imported.get("recaps", {}).get("copied") != 1:
        fail(f"import of a journal with one recap printed {imported}")
    failing(runner, ["recap", "show", "--date", "2026-10-19", "--timezone", "UTC"])
    failing(runner, ["recap", "list", "--since", "2026-1-1"])
    cases = [
        (dict(base), True),
        ({k: v for k, v in base.items() if k != "timezone"}, True),
        (dict(base, date="2026-13-01"), False),
        (dict(base, language="en_GB"), False),
        (dict(base, model=" "), False),
        (dict(base, markdown=""), False),
        (dict(base, sources=[]), False),
        (dict(base, sources="x"), False),
        (dict(base, extra=1), False),
        ({k: v for k, v in base.items() if k != "model"}, False),
    ]
    for value, ok in cases:
        checks += 1
        text = json.dumps(value)
        schema_ok = jsonschema.Draft202012Validator(SCHEMAS["recap-input"]).is_valid(value)
        program_ok = runner.run(["recap", "save", "--json", "-"], text).returncode == 0
        if (schema_ok, program_ok) != (ok, ok):
            fail(f"recap-input {text}: expected {'accepted' if ok else 'refused'}, "
                 f"schema says {schema_ok}, program says {program_ok}")


def token_commands(runner):
    """Adds a token bound to no project and one bound to the current one,
    lists them, revokes one; the refusals print error objects."""
    added = succeed(runner, ["token", "add", "ci", "--scope", "write"], "token-add")
    succeed(runner, ["token", "add", "reader", "--scope", "read", "--project", "."], "token-add")
    listed = succeed(runner, ["token", "list"], "token", each=True)
    if listed is not None and [token["name"] for token in listed] != ["ci", "reader"]:
        fail(f"token list printed {listed}")
    if added is not None and listed is not None and added["token"] in json.dumps(listed):
        fail("token list shows a token's text")
    succeed(runner, ["token", "revoke", "ci"], "token-revoke")
    failing(runner, ["token", "revoke", "ci"])
    failing(runner, ["token", "add", "reader", "--scope", "read"])
    failing(runner, ["token", "add", "other", "--scope", "admin"])


def import_command(runner):
    """Copies the journal the other commands filled into a second one that
    already holds an entry under one of its event keys, with other content,
    then copies it again."""
    source = runner.env["JOTLINE_DB"]
    target = str(runner.cwd / "target.db")
    taken = succeed(runner, ["add", "--db", target], "status",
                    '{"kind":"decision","summary":"Another text","event_key":"one-db"}')
    source_entries = succeed(runner, ["export", "--format", "json"], "entry", each=True) or []
    refused_ids = [e["id"] for e in source_entries
                   if e.get("event_key") == "one-db" and e["project"] == os.path.realpath(runner.cwd)]
    first = succeed(runner, ["import", "--from", source, "--db", target], "import")
    expected = {"entries": {"copied": len(source_entries) - 1, "present": 0, "refused": 1},
                "refused": refused_ids, "status": "imported", "todos": {"copied": 2, "present": 0}}
    if first is not None and first != expected:
        fail(f"first import printed {first}, expected {expected}")
    again = succeed(runner, ["import", "--from", source, "--db", target], "import")
    expected = {"entries": {"copied": 0, "present": len(source_entries) - 1, "refused": 1},
                "refused": refused_ids, "status": "imported", "todos": {"copied": 0, "present": 2}}
    if again is not None and again != expected:
        fail(f"second import printed {again}, expected {expected}")
    if taken:
        kept = succeed(runner, ["show", "--db", target, taken["id"]], "entry")
        if kept and kept["summary"] != "Another text":
            fail(f"import changed the entry it refused to replace: {kept}")

    renamed = succeed(runner, ["import", "--from", source, "--db", str(runner.cwd / "renamed.db"),
                               "--map-project",
                               os.path.realpath(runner.cwd) + "=github.com/acme/webapp"], "import")
    if renamed is not None and renamed["entries"].get("mapped", 0) < 1:
        fail(f"an import with --map-project renamed no entry: {renamed}")

    failing(runner, ["import", "--db", target])
    failing(runner, ["import", "--from", source, "--db", target, "--map-project", "no-equals"])
    failing(runner, ["import", "--from", "no-such-journal.db", "--db", target])


# Inputs on which the input schema and the program must agree: the schema
# accepts exactly those the program takes.
ADD_INPUTS = [
    ('{"kind":"milestone","summary":"x"}', True),
    ('{"kind":"milestone","summary":"x","tags":["UX"," ux ",""],"project":""}', True),
    ('{"kind":"milestone","summary":"x","occurred_at":"2026-10-18T9:30:00,5Z"}', True),
    ('{"kind":"milestone","summary":"x","timezone":"Asia/Bangkok"}', True),
    ('{"kind":"milestone","summary":"x","timezone":"-00:00","occurred_at":""}', True),
    ('{"kind":"Milestone","summary":"x"}', False),
    ('{"kind":"milestone","summary":" \\t "}', False),
    ('{"kind":"milestone"}', False),
    ('{"summary":"x"}', False),
    ('{"kind":"milestone","summary":"x","id":"ABC"}', False),
    ('{"kind":"milestone","summary":"x","tags":"ux"}', False),
    ('{"kind":"milestone","summary":"x","tags":["a,b"]}', False),
    ('{"kind":"milestone","summary":"x","tags":["a\\nb"]}', False),
    ('{"kind":"milestone","summary":"x","timezone":"+7:00"}', False),
    ('{"kind":"milestone","summary":"x","timezone":"../etc/localtime"}', False),
    ('{"kind":"milestone","summary":"x","occurred_at":"2026-10-18T09:30:00"}', False),
    ('{"kind":"milestone","summary":"x","occurred_at":"2026-13-01T09:30:00Z"}', False),
    ('{"kind":"milestone","summary":x}', False),
]

TODO_INPUTS = [
    ('{"title":"x"}', True),
    ('{"title":"x","details":"","project":"","tags":["A"," a "]}', True),
    ('{"title":"x","tags":null,"details":null}', True),
    ('{"title":"  "}', False),
    ('{"title":"x","id":"ABC"}', False),
    ('{"title":"x","tags":["a,b"]}', False),
    ('{"title":"x","tags":"a"}', False),
    ('{"title":1}', False),
]


def input_agreement(runner):
    global checks
    cases = [(["add"], "add-input", text, ok) for text, ok in ADD_INPUTS]
    cases += [(["todo", "add", "--json", "-"], "todo-patch", text, ok) for text, ok in TODO_INPUTS]
    for args, schema_name, text, ok in cases:
        checks += 1
        try:
            value = json.loads(text)
            schema_ok = jsonschema.Draft202012Validator(SCHEMAS[schema_name]).is_valid(value)
        except ValueError:
            schema_ok = False
        program_ok = runner.run(args, text).returncode == 0
        if (schema_ok, program_ok) != (ok, ok):
            fail(f"{schema_name} {text}: expected {'accepted' if ok else 'refused'}, "
                 f"schema says {schema_ok}, program says {program_ok}")


def main():
    binary, schema_dir = sys.argv[1], pathlib.Path(sys.argv[2])
    global SCHEMAS
    SCHEMAS = load_schemas(schema_dir)
    expected = {"add-input", "entry", "todo", "todo-patch", "status", "import", "error", "info",
                "projects", "recap", "recap-input", "token", "token-add", "token-revoke"}
    if set(SCHEMAS) != expected:
        fail(f"schemas found: {sorted(SCHEMAS)}, expected {sorted(expected)}")
        return 1
    with tempfile.TemporaryDirectory() as scratch:
        runner = Runner(os.path.abspath(binary), pathlib.Path(scratch))
        journal_commands(runner)
        todo_commands(runner)
        import_command(runner)
        recap_commands(runner)
        token_commands(runner)
        input_agreement(runner)
    print(f"schemas: {checks - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
