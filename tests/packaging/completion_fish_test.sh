#!/usr/bin/env bash
# Asks fish for the completions of command lines (complete -C) with only
# jotline's completion file loaded, and checks the candidates. The flags it
# offers for each command must be the ones the program lists in that
# command's --help.
#
# Usage: completion_fish_test.sh JOTLINE COMPLETION_FILE
set -u
jotline=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
completion=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
declare -i checks=0 failures=0

# check "EXPECTED CANDIDATES" "COMMAND LINE"
check() {
  local expected=$1 line=$2 got want
  got=$(fish --no-config -c "source $(printf '%q' "$completion"); complete -C $(printf '%q' "$line")" 2>&1 |
    cut -f1 | sort | tr '\n' ' ')
  # shellcheck disable=SC2086
  want=$(printf '%s\n' $expected | sort | tr '\n' ' ')
  [[ -n $expected ]] || want=""
  checks+=1
  if [[ $got != "$want" ]]; then
    failures+=1
    echo "FAIL: [$line]"
    echo "  want: $want"
    echo "  got:  $got"
  fi
}

# shellcheck source=unlisted_flags.sh
source "$(dirname "${BASH_SOURCE[0]}")/unlisted_flags.sh"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
# fish keeps history and variables under these; keep them in the scratch.
export HOME=$scratch XDG_CONFIG_HOME=$scratch/.config XDG_DATA_HOME=$scratch/.local/share
mkdir sub
touch a.db notes.txt

check "add list show export backup import index info projects mcp serve report version help todo recap token" "jotline "
check "add list revoke help" "jotline token "
check "read write" "jotline token add ci --scope "
check "--version" "jotline --v"
check "add list show update done reopen help" "jotline todo "
check "reopen" "jotline todo re"
check "prompt save show list help" "jotline recap "
check "" "jotline help "
check "milestone release deployment migration decision blocker" "jotline list --kind "
check "--kind=milestone --kind=migration" "jotline export --kind=m"
check "markdown json" "jotline export --format "
check "path repository" "jotline projects --by "
check "text" "jotline todo list --format "
check "open done all" "jotline todo list --status "
check "-" "jotline add --json "
check "a.db notes.txt sub/" "jotline backup --output "
check "a.db notes.txt sub/" "jotline import --from "
check "a.db notes.txt sub/" "jotline report --output "
check "--from=a.db" "jotline import --from=a"
check "a.db" "jotline list --db a"
check "sub/" "jotline add --project "
check "sub/" "jotline todo update ID --project "
check "a.db" "jotline mcp --db a"
check "sub/" "jotline mcp --project-root "
check "--project-root=sub/" "jotline mcp --project-root=s"
check "" "jotline list --search "
check "--clear-tags" "jotline todo update ID --cl"
check "" "jotline todo add --cl"

for context in add list show export backup import index info projects mcp report "todo add" "todo list" "todo show" "todo update" \
  "todo done" "todo reopen" "recap save" "recap show" "recap list" "recap prompt" serve "token add" \
  "token list" "token revoke"; do
  # shellcheck disable=SC2086
  flags=$("$jotline" $context --help 2>&1 >/dev/null | sed -n 's/^  -\([a-z-]*\).*/--\1/p' | tr '\n' ' ')
  if [[ -z $flags ]]; then
    checks+=1
    failures+=1
    echo "FAIL: no flag listing from: jotline $context --help"
    continue
  fi
  offered=$(fish --no-config -c "source $(printf '%q' "$completion"); complete -C $(printf '%q' "jotline $context --")" 2>&1 |
    cut -f1 | grep -vxF -e --help $(printf -- '-e %s ' $flags))
  # shellcheck disable=SC2086
  extra=$(unlisted "$context" $offered)
  check "$flags $extra --help" "jotline $context --"
done

echo "fish completion: $((checks - failures)) passed, $failures failed"
((failures == 0))
