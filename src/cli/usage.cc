#include "cli/usage.h"

#include <sqlite3.h>

#include <string>

namespace jot::cli {

// Opens with a newline, which leaves a blank line after the flag listing in JournalHelp and after
// the text before it in kMainUsage; it ends without one, so whatever follows must bring its own.
// Each backslash has to be the last character on its line, and a // comment between the lines
// would swallow the rest, because lines are joined before comments are removed. In the example \\n
// prints as a backslash and an n, which JSON reads as a line break; the quotes around the
// here-document's 'JSON' keep the shell from changing the text.
#define JOT_ADD_REFERENCE                                                                          \
  "\n"                                                                                             \
  "Add JSON reference:\n"                                                                          \
  "  Required:\n"                                                                                  \
  "    kind         milestone | release | deployment | migration | decision | blocker\n"           \
  "    summary      Nonempty concise result.\n"                                                    \
  "  Optional:\n"                                                                                  \
  "    tags         Optional string array, e.g. [\"ux\", \"follow-up\"].\n"                        \
  "    details      Additional context in Markdown.\n"                                             \
  "    source_ref   A real conversation URL, commit reference, or PR reference.\n"                 \
  "    event_key    Stable key for retry deduplication within the same project.\n"                 \
  "    timezone     IANA timezone (e.g. Asia/Bangkok) or offset (e.g. +07:00).\n"                  \
  "    project      Existing directory path override; --project takes precedence.\n"               \
  "    occurred_at  RFC3339 timestamp with offset; defaults to the current time.\n"                \
  "\n"                                                                                             \
  "Run from the project directory: Git subdirectories and linked worktrees infer the main\n"       \
  "repository root; non-Git directories use the current directory. Explicit project paths\n"       \
  "override inference; --no-project or JSON project:\"\" stores no project. IDs are\n"             \
  "generated automatically. Tags are trimmed, lowercased, deduplicated and sorted.\n"              \
  "Input must be exactly one JSON object, at most 1 MiB; unknown fields fail.\n"                   \
  "\n"                                                                                             \
  "Example (replace sample values; omit optional fields you do not need):\n"                       \
  "  jotline add --json - <<'JSON'\n"                                                              \
  "  {\"kind\":\"milestone\",\"summary\":\"完成登入流程\",\"details\":\"## 結果\\n"        \
  "使用者現在可以用電子郵件登入。\",\"event_key\":\"login-flow-v1\","               \
  "\"source_ref\":\"commit:abc123\",\"timezone\":\"Asia/Bangkok\"}\n"                              \
  "  JSON\n"                                                                                       \
  "Optional overrides: \"project\": \"/absolute/path/to/project\", "                               \
  "\"occurred_at\": \"2026-10-18T09:30:00+07:00\"\n"                                               \
  "Use only real source references and the user's active timezone.\n"                              \
  "\n"                                                                                             \
  "Retry behavior:\n"                                                                              \
  "  The same project, event_key and matching content return the first entry's ID.\n"              \
  "  Entries without a project share one empty-project scope.\n"                                   \
  "  Tags are part of the content; different content under the same key fails; entries are never " \
  "replaced.\n"                                                                                    \
  "  Generated time does not affect matching, but explicit occurred_at/timezone must match.\n"     \
  "  Without event_key, every call creates a new entry.\n"                                         \
  "  Reuse the exact event_key and payload when retrying an uncertain result.\n"                   \
  "\n"                                                                                             \
  "Success examples:\n"                                                                            \
  "  {\"id\":\"...\",\"status\":\"created\"}\n"                                                    \
  "  {\"id\":\"...\",\"status\":\"existing\"}\n"

// JournalHelp appends this for the add command alone, so its help explains the fields of the JSON
// object as well as the flags. A const at namespace scope is private to its source file unless an
// extern declaration comes first, so cli/usage.h must stay included here for run.cc to link
// against these names.
const std::string_view kAddReference = JOT_ADD_REFERENCE;

const std::string_view kMainUsage =
    "Usage: jotline <command> [options]\n"
    "\n"
    "Commands:\n"
    "  todo    add|list|show|update|done|reopen       Manage todos (todo --help)\n"
    "  add     --json - [--project path]             Read one JSON entry from stdin\n"
    "  list    [--project path] [--search text]       List entries as JSON\n"
    "  show    [--db path] <id>                      Show one entry as JSON\n"
    "  export  [--format markdown|json] [--date date] Export all matching entries\n"
    "  backup  --output path                        Create a SQLite snapshot\n"
    "  import  --from path|uri [--map-project o=n]  Copy a journal (file or server) into --db\n"
    "  index   [--rebuild]                          Build (or rebuild) the search index\n"
    "  info                                         Print the journal, backend and project in use\n"
    "  projects [--by path|repository]              Print or set how projects are named\n"
    "  mcp     [--project-root dir]                 Serve the commands as MCP tools on stdio\n"
    "  serve   [--listen addr:port] [--tls-cert f]  Serve the journal over HTTP(S): MCP and the "
    "page\n"
    "  report  [--output file] [--date date]        Write entries and open todos as one HTML page\n"
    "  recap   save|show|list|prompt                 Keep each day's recap (recap --help)\n"
    "  token   add|list|revoke                      Manage the access tokens of serve (token "
    "--help)\n"
    "  version                                      Print the jotline and SQLite versions\n"
    "\n"
    "Common flags: --db path (after the command, before any positional ID)\n"
    "List/export: --project path | --no-project; --tag name | --untagged\n"
    "             --search text --kind name\n"
    "             --since YYYY-MM-DD --until YYYY-MM-DD --timezone IANA\n"
    "List: --limit 100 --offset 0\n"
    "Export: --format markdown (default) or json; --date cannot combine with --since/--until\n"
    "Run jotline <command> --help for command flags.\n"
    "\n"
    "Storage and time:\n"
    "  --db overrides JOTLINE_DB; otherwise the user configuration directory is used.\n"
    "  A postgresql:// or postgres:// URI there names a shared journal on a server.\n"
    "  macOS: ~/Library/Application Support/quillnest/log.db (Linux: ~/.config/quillnest/log.db)\n"
    "  JOTLINE_TIMEZONE sets the default timezone; otherwise machine local time is used.\n"
    "  An explicit JSON timezone or --timezone overrides that default.\n"
    "  Date filters include both dates, interpreted in the selected timezone.\n"
    "\n"
    "Search and output:\n"
    "  Search is a literal substring over summaries and details (Chinese supported, ASCII "
    "case-insensitive).\n"
    "  Without --project, list and export span all projects.\n"
    "  list --project . infers the current project. Exports include all matches.\n"
    "  Success writes to stdout; failures write JSON errors to stderr and exit nonzero.\n"
    "  Backup includes committed WAL data and refuses to overwrite an existing "
    "file.\n"
    "  report takes export's filters and adds the open todos of the same projects; the page\n"
    "  is self-contained HTML, and --output replaces the file only once it is "
    "complete.\n"
    "  Each day's recap stands above its entries; --language tag picks one where a day has "
    "several.\n"
    "  list, show, todo list and todo show take --format text: aligned lines for a\n"
    "  person, coloured only on a terminal and without NO_COLOR. list --event-key key: "
    "that event.\n" JOT_ADD_REFERENCE
    "\n"
    "Other examples:\n"
    "  jotline list --project . --search '登入' --limit 20\n"
    "  jotline list --kind decision --since 2026-10-01 --until 2026-10-18\n"
    "  jotline show ENTRY_ID\n"
    "  jotline export --date 2026-10-18 > journal-2026-10-18.md\n"
    "  jotline report --project . --since 2026-10-01 --output journal.html\n"
    "  jotline backup --output /absolute/path/journal-backup.db\n";

#undef JOT_ADD_REFERENCE

const std::string_view kTodoUsage =
    "Usage: jotline todo <command> [options]\n"
    "\n"
    "  add \"Title\" [--details text] [--tag tag] [--project path | --no-project]\n"
    "  add --json -                 Read one Todo JSON object from stdin\n"
    "  list [--status open|done|all] [--tag tag | --untagged] [--search text] "
    "[--project path | --no-project]\n"
    "  show ID\n"
    "  update ID [--title text] [--details text] [--tag tag | --clear-tags]\n"
    "            [--project path | --no-project] [--json -]\n"
    "  done ID                      Mark completed; does not create a journal entry\n"
    "  reopen ID                    Mark open again\n"
    "\n"
    "Common flag: --db path (or JOTLINE_DB). List defaults: --limit 100 --offset 0.\n"
    "Flags can appear before or after the title/ID. Repeat --tag for multiple tags.\n"
    "Tags are trimmed, lowercased, deduplicated and sorted; commas and newlines are rejected.\n"
    "List defaults to open todos across all projects; --search covers title and details.\n"
    "Add infers the current repository or worktree root; --no-project omits the project source.\n"
    "JSON project:\"\" explicitly omits the project source; an omitted project is inferred on "
    "add.\n"
    "Update changes only the supplied fields; tags replace the entire list; --clear-tags clears "
    "it.\n"
    "\n"
    "JSON add example:\n"
    "  jotline todo add --json - <<'JSON'\n"
    "  {\"title\":\"檢查登入流程\",\"details\":\"## Follow-up\\n確認錯誤訊息清楚易懂。\","
    "\"tags\":[\"ux\",\"follow-up\"]}\n"
    "JSON\n"
    "\n"
    "JSON update uses the same fields, all optional; the title cannot be empty.\n"
    "JSON cannot be mixed with --title, --details, --tag or --project flags; input is limited to "
    "1 MiB and one object.\n"
    "Successful add/update/done/reopen returns "
    "{\"id\":\"...\",\"status\":\"created|updated|done|open\"}.\n"
    "Show and list return full JSON records; completed_at is null for open todos.\n"
    "Failed commands return a non-zero status and a JSON error on stderr.\n"
    "Each add creates a new todo; recording a todo does not authorise carrying out the work.\n";

// Dispatch prints this to standard output for recap alone, recap help or recap --help, before it
// looks up a subcommand. Help for one subcommand, such as recap save --help, goes to the error
// stream instead, with that subcommand's flags listed after the whole page. The text therefore
// describes all four subcommands at once, and its last newline keeps the listing off the final
// line.
const std::string_view kRecapUsage =
    "Usage: jotline recap <command> [options]\n"
    "\n"
    "  prompt --date YYYY-MM-DD [--timezone zone] [--language tag] [--project path]\n"
    "                 Print the Markdown a model writes the day's recap from\n"
    "  save --json -  Read one recap JSON object from stdin and keep it\n"
    "  show --date YYYY-MM-DD [--timezone zone] [--language tag]\n"
    "                 Print one recap as JSON (without --language: the latest of the day)\n"
    "  list [--since date] [--until date] [--language tag] [--limit 100] [--offset 0]\n"
    "                 List recaps as JSON, newest day first\n"
    "\n"
    "A recap is the story of one local day, written by your own model from that day's\n"
    "entries; jotline checks it and keeps one per date, timezone and language.\n"
    "Save JSON: date (YYYY-MM-DD), timezone (optional; default JOTLINE_TIMEZONE, else local),\n"
    "language (BCP 47, e.g. en, de-CH, zh-Hant), model, markdown, sources (the IDs of the\n"
    "day's entries it draws on). Saving again replaces markdown, model and sources and returns\n"
    "{\"id\":\"...\",\"status\":\"created|updated|existing\"}.\n"
    "Common flag: --db path (or JOTLINE_DB).\n";

// Plain jotline can print this although it hands real token runs to jotline-serve: AsksForHelp
// counts token alone, token help and token --help as help, so the run stays and Dispatch writes
// the page. With token add ci the run is handed over instead. The promise that --project accepts
// "." needs the working directory, which Dispatch reads for the token family before it opens the
// store.
const std::string_view kTokenUsage =
    "Usage: jotline token <command> [options]\n"
    "\n"
    "  add NAME --scope read|write [--project name]\n"
    "                 Make a token and print its text, the only time it is shown\n"
    "  list           List the tokens as JSON by name, never their secrets\n"
    "  revoke NAME    Delete the token; the next request with it is refused\n"
    "\n"
    "The access tokens of jotline serve: an agent sends one as Authorization: Bearer, a person\n"
    "signs in to the page with one. A read token calls only the tools that change nothing; a\n"
    "token with --project reaches that project alone (read as list --project reads it, so .\n"
    "is the current project). A NAME is 1 to 64 of A-Z a-z 0-9 . _ -, starting with a letter\n"
    "or digit. The journal keeps only a digest of each secret.\n"
    "add prints {\"name\":\"...\",\"token\":\"jtk_...\"}; revoke prints "
    "{\"name\":\"...\",\"status\":\"revoked\"}.\n"
    "Common flag: --db path (or JOTLINE_DB).\n";

// Run writes this to the error stream itself, without a FlagSet, so that a program lacking the
// server can still explain it. The options and their defaults are therefore typed out here, unlike
// the other pages, which get a generated listing; a flag or default changed in the server has to
// be changed here too. Each option takes one line with its name and value type, then a line
// indented by four spaces and a tab. Only a help request leads here: serve --help prints the page,
// while serve alone is a real run.
const std::string_view kServeUsage =
    "Usage: jotline serve [options]\n"
    "\n"
    "Serves the journal over HTTP(S): MCP (Streamable HTTP) at /mcp for agents, the report\n"
    "page at / for people (sign in at /login), /healthz for monitors. Every request but\n"
    "/healthz needs an access token (jotline token --help). SIGTERM stops it (exit 0).\n"
    "\n"
    "  -allowed-host value\n"
    "    \ta Host header value to accept besides the loopback names (repeatable)\n"
    "  -allowed-origin value\n"
    "    \tan Origin to accept besides the server's own (repeatable)\n"
    "  -backup-dir string\n"
    "    \tdirectory the backup tool writes new files into (default: no backup tool)\n"
    "  -db string\n"
    "    \tSQLite path or server URI\n"
    "  -listen string\n"
    "    \taddress and port to listen on; [::1]:8787 for IPv6, port 0 for any free port "
    "(default \"127.0.0.1:8787\")\n"
    "  -max-connections int\n"
    "    \tconnections open at once, over every worker; more are answered 503 (default 512)\n"
    "  -max-result-bytes int\n"
    "    \tlongest answer to a tool call (at least 65536) (default 4194304)\n"
    "  -no-auth\n"
    "    \tserve without tokens, as one write token named - (loopback addresses only)\n"
    "  -quiet\n"
    "    \twrite no access line per request\n"
    "  -tls-cert string\n"
    "    \tPEM certificate chain for HTTPS (with --tls-key)\n"
    "  -tls-key string\n"
    "    \tPEM private key for HTTPS (with --tls-cert)\n"
    "  -workers int\n"
    "    \tthreads that answer requests (default: two per processor, from 4 to 32)\n";

// Returns one finished line, newline included, which Run writes as it is for version and
// --version. No journal is needed, so the version can be shown even when the store cannot be
// opened.
std::string VersionLine() {
  // The leading std::string makes each + a string append; two bare character pointers could not be
  // added. JOTLINE_VERSION must expand to text in quotes, as a bare number like 1.2 would not
  // compile here. sqlite3_libversion names the SQLite library the program really runs with, which
  // can differ from the version of the header it was compiled against when the library is shared.
  return std::string("jotline ") + JOTLINE_VERSION + " (SQLite " + ::sqlite3_libversion() + ")\n";
}

}  // namespace jot::cli
