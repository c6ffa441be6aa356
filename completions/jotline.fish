# fish completion for jotline, installed in share/fish/vendor_completions.d.
#
# The command is always the first word and a todo sub-command the second.
# Flags are offered in their two-dash form; the program takes one dash too.

# True when no command has been typed yet.
function __jotline_needs_command
    set -l words (commandline -opc)
    test (count $words) -eq 1
end

# True after "jotline todo" and before its sub-command.
function __jotline_needs_todo_command
    set -l words (commandline -opc)
    test (count $words) -eq 2; and test "$words[2]" = todo
end

# True after "jotline recap" and before its sub-command.
function __jotline_needs_recap_command
    set -l words (commandline -opc)
    test (count $words) -eq 2; and test "$words[2]" = recap
end

# True after "jotline token" and before its sub-command.
function __jotline_needs_token_command
    set -l words (commandline -opc)
    test (count $words) -eq 2; and test "$words[2]" = token
end

# True when the command ("list") or todo, recap or token sub-command
# ("todo add") being typed is one of the arguments.
function __jotline_context
    set -l words (commandline -opc)
    test (count $words) -ge 2; or return 1
    if contains -- "$words[2]" todo recap token
        test (count $words) -ge 3; and contains -- "$words[2] $words[3]" $argv
    else
        contains -- "$words[2]" $argv
    end
end

complete -c jotline -f

complete -c jotline -n __jotline_needs_command -a todo -d 'Manage todos'
complete -c jotline -n __jotline_needs_command -a add -d 'Read one JSON entry from stdin'
complete -c jotline -n __jotline_needs_command -a list -d 'List entries as JSON'
complete -c jotline -n __jotline_needs_command -a show -d 'Show one entry as JSON'
complete -c jotline -n __jotline_needs_command -a export -d 'Export all matching entries'
complete -c jotline -n __jotline_needs_command -a backup -d 'Create a SQLite snapshot'
complete -c jotline -n __jotline_needs_command -a import -d 'Copy a journal (file or server) into --db'
complete -c jotline -n __jotline_needs_command -a index -d 'Build the search index of a large journal'
complete -c jotline -n __jotline_needs_command -a info -d 'Print the journal, backend and project in use'
complete -c jotline -n __jotline_needs_command -a projects -d 'Print or set how projects are named'
complete -c jotline -n __jotline_needs_command -a mcp -d 'Serve the commands as MCP tools on stdio'
complete -c jotline -n __jotline_needs_command -a serve -d 'Serve the journal over HTTP(S): MCP and the page'
complete -c jotline -n __jotline_needs_command -a report -d 'Write entries and open todos as one HTML page'
complete -c jotline -n __jotline_needs_command -a version -d 'Print the jotline and SQLite versions'
complete -c jotline -n __jotline_needs_command -l version -d 'Print the jotline and SQLite versions'
complete -c jotline -n __jotline_needs_command -a help -d 'Show the usage'
complete -c jotline -n __jotline_needs_command -a recap -d 'Daily recaps written by your model'
complete -c jotline -n __jotline_needs_command -a token -d 'Manage the access tokens of serve'

complete -c jotline -n __jotline_needs_todo_command -a add -d 'Add a todo'
complete -c jotline -n __jotline_needs_todo_command -a list -d 'List todos as JSON'
complete -c jotline -n __jotline_needs_todo_command -a show -d 'Show one todo as JSON'
complete -c jotline -n __jotline_needs_todo_command -a update -d 'Change the given fields'
complete -c jotline -n __jotline_needs_todo_command -a done -d 'Mark completed'
complete -c jotline -n __jotline_needs_todo_command -a reopen -d 'Mark open again'
complete -c jotline -n __jotline_needs_todo_command -a help -d 'Show the todo usage'

complete -c jotline -n __jotline_needs_recap_command -a prompt -d 'Print what a model writes the recap from'
complete -c jotline -n __jotline_needs_recap_command -a save -d 'Keep one recap read from stdin'
complete -c jotline -n __jotline_needs_recap_command -a show -d 'Show one recap as JSON'
complete -c jotline -n __jotline_needs_recap_command -a list -d 'List recaps as JSON'
complete -c jotline -n __jotline_needs_recap_command -a help -d 'Show the recap usage'

complete -c jotline -n __jotline_needs_token_command -a add -d 'Make an access token and print it once'
complete -c jotline -n __jotline_needs_token_command -a list -d 'List the tokens as JSON, never their secrets'
complete -c jotline -n __jotline_needs_token_command -a revoke -d 'Delete a token'
complete -c jotline -n __jotline_needs_token_command -a help -d 'Show the token usage'

set -l every "__jotline_context add list show export backup import index info projects mcp serve report 'todo add' 'todo list' 'todo show' 'todo update' 'todo done' 'todo reopen' 'recap save' 'recap show' 'recap list' 'recap prompt' 'token add' 'token list' 'token revoke'"
complete -c jotline -n $every -l db -r -F -d 'Journal file or postgresql:// URI'
complete -c jotline -n $every -l help -d 'Show the flags'

# Journal commands.
complete -c jotline -n '__jotline_context add' -l json -x -a - -d 'JSON input, only stdin (-)'
complete -c jotline -n '__jotline_context add' -l project -x -a '(__fish_complete_directories)' -d 'Project path override'
complete -c jotline -n '__jotline_context add list export report' -l no-project -d 'Omit or filter missing project'
complete -c jotline -n '__jotline_context list export report' -l project -x -a '(__fish_complete_directories)' -d 'Project path'
complete -c jotline -n '__jotline_context list export report' -l tag -x -d 'Filter by tag'
complete -c jotline -n '__jotline_context list export report' -l untagged -d 'Only entries without tags'
complete -c jotline -n '__jotline_context list export report' -l search -x -d 'Literal substring in summary or details'
complete -c jotline -n '__jotline_context list export report' -l kind -x -a 'milestone release deployment migration decision blocker' -d 'Event type'
complete -c jotline -n '__jotline_context list export report' -l since -x -d 'First local date, inclusive'
complete -c jotline -n '__jotline_context list export report' -l until -x -d 'Last local date, inclusive'
complete -c jotline -n '__jotline_context list export report' -l timezone -x -d 'Timezone for date filters'
complete -c jotline -n '__jotline_context list' -l limit -x -d 'Page size'
complete -c jotline -n '__jotline_context list' -l offset -x -d Offset
complete -c jotline -n '__jotline_context list' -l event-key -x -d 'Only the entries of exactly this event key'
complete -c jotline -n '__jotline_context list show' -l format -x -a text -d 'Lines for a person instead of JSON'
complete -c jotline -n '__jotline_context show' -l timezone -x -d 'Timezone of the times --format text shows'
complete -c jotline -n '__jotline_context export' -l format -x -a 'markdown json' -d 'Output format'
complete -c jotline -n '__jotline_context export report' -l date -x -d 'Single local date'
complete -c jotline -n '__jotline_context backup' -l output -r -F -d 'New backup file path'
complete -c jotline -n '__jotline_context import' -l from -r -F -d 'Journal file or server URI to copy from'
complete -c jotline -n '__jotline_context import' -l map-project -x -d 'Import project OLD as NEW (OLD=NEW, repeatable)'
complete -c jotline -n '__jotline_context index' -l rebuild -d 'Drop the index and build it anew from the entries'
complete -c jotline -n '__jotline_context projects' -l by -x -a 'path repository' -d 'Name projects by path or repository'
complete -c jotline -n '__jotline_context report' -l output -r -F -d 'HTML file to write'
complete -c jotline -n '__jotline_context report' -l language -x -d 'Recap language to show'

# The MCP server.
complete -c jotline -n '__jotline_context mcp' -l project-root -x -a '(__fish_complete_directories)' -d 'Directory projects are inferred from'
complete -c jotline -n '__jotline_context mcp' -l max-result-bytes -x -d 'Longest answer line to a tool call'

# The HTTP server and its tokens.
complete -c jotline -n '__jotline_context serve' -l listen -x -d 'Address and port to listen on'
complete -c jotline -n '__jotline_context serve' -l tls-cert -r -F -d 'PEM certificate chain for HTTPS'
complete -c jotline -n '__jotline_context serve' -l tls-key -r -F -d 'PEM private key for HTTPS'
complete -c jotline -n '__jotline_context serve' -l allowed-origin -x -d 'An Origin to accept (repeatable)'
complete -c jotline -n '__jotline_context serve' -l allowed-host -x -d 'A Host to accept (repeatable)'
complete -c jotline -n '__jotline_context serve' -l no-auth -d 'Serve without tokens (loopback only)'
complete -c jotline -n '__jotline_context serve' -l backup-dir -x -a '(__fish_complete_directories)' -d 'Directory the backup tool writes into'
complete -c jotline -n '__jotline_context serve' -l max-result-bytes -x -d 'Longest answer to a tool call'
complete -c jotline -n '__jotline_context serve' -l workers -x -d 'Threads that answer requests'
complete -c jotline -n '__jotline_context serve' -l max-connections -x -d 'Connections open at once'
complete -c jotline -n '__jotline_context serve' -l quiet -d 'Write no access line per request'
complete -c jotline -n "__jotline_context 'token add'" -l scope -x -a 'read write' -d 'read (only the tools that change nothing) or write'
complete -c jotline -n "__jotline_context 'token add'" -l project -x -a '(__fish_complete_directories)' -d 'The one project the token may reach'

# Todo sub-commands.
complete -c jotline -n "__jotline_context 'todo add' 'todo update'" -l title -x -d 'Todo title'
complete -c jotline -n "__jotline_context 'todo add' 'todo update'" -l details -x -d 'Markdown details'
complete -c jotline -n "__jotline_context 'todo add' 'todo update'" -l json -x -a - -d 'stdin JSON (-)'
complete -c jotline -n "__jotline_context 'todo add' 'todo update'" -l tag -x -d 'Tag (repeatable)'
complete -c jotline -n "__jotline_context 'todo update'" -l clear-tags -d 'Remove all tags'
complete -c jotline -n "__jotline_context 'todo add' 'todo update' 'todo list'" -l project -x -a '(__fish_complete_directories)' -d 'Project directory'
complete -c jotline -n "__jotline_context 'todo add' 'todo update' 'todo list'" -l no-project -d 'No project'
complete -c jotline -n "__jotline_context 'todo list'" -l status -x -a 'open done all' -d 'Which todos'
complete -c jotline -n "__jotline_context 'todo list'" -l tag -x -d 'Filter tag'
complete -c jotline -n "__jotline_context 'todo list'" -l untagged -d 'Only todos without tags'
complete -c jotline -n "__jotline_context 'todo list'" -l search -x -d 'Search title/details'
complete -c jotline -n "__jotline_context 'todo list'" -l limit -x -d 'Page size'
complete -c jotline -n "__jotline_context 'todo list'" -l offset -x -d Offset

# Recap commands.
complete -c jotline -n "__jotline_context 'recap save'" -l json -x -a - -d 'JSON input, only stdin (-)'
complete -c jotline -n "__jotline_context 'recap show' 'recap prompt'" -l date -x -d 'Local date (YYYY-MM-DD)'
complete -c jotline -n "__jotline_context 'recap show' 'recap prompt'" -l timezone -x -d 'Timezone the date is read in'
complete -c jotline -n "__jotline_context 'recap show' 'recap list' 'recap prompt'" -l language -x -d 'BCP 47 language tag'
complete -c jotline -n "__jotline_context 'recap prompt'" -l project -x -a '(__fish_complete_directories)' -d 'Only entries of this project'
complete -c jotline -n "__jotline_context 'recap list'" -l since -x -d 'First date, inclusive'
complete -c jotline -n "__jotline_context 'recap list'" -l until -x -d 'Last date, inclusive'
complete -c jotline -n "__jotline_context 'recap list'" -l limit -x -d 'Page size'
complete -c jotline -n "__jotline_context 'recap list'" -l offset -x -d Offset
complete -c jotline -n "__jotline_context 'todo list' 'todo show'" -l format -x -a text -d 'Lines for a person instead of JSON'
complete -c jotline -n "__jotline_context 'todo show'" -l timezone -x -d 'Timezone of the times --format text shows'
