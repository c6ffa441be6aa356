#!/usr/bin/env bash
# Runs the bash completion function on command lines as bash does when Tab
# is pressed, and checks the candidates. The flags it offers for each
# command must be the ones the program lists in that command's --help.
#
# Usage: bash --norc completion_bash_test.sh JOTLINE COMPLETION_FILE
set -u
jotline=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
# shellcheck source=/dev/null
source "$2"
declare -i checks=0 failures=0

# check "EXPECTED CANDIDATES" WORD...: completes the last word, as if the
# cursor stood at its end.
check() {
  local expected=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="${COMP_WORDS[*]}"
  COMP_POINT=${#COMP_LINE}
  _jotline
  local got want
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
  # shellcheck disable=SC2086
  want=$(printf '%s\n' $expected | sort | tr '\n' ' ')
  checks+=1
  if [[ $got != "$want" ]]; then
    failures+=1
    echo "FAIL: completing word $COMP_CWORD of: $(printf '[%s] ' "${COMP_WORDS[@]}")"
    echo "  want: $want"
    echo "  got:  $got"
  fi
}

# shellcheck source=unlisted_flags.sh
source "$(dirname "${BASH_SOURCE[0]}")/unlisted_flags.sh"

# Prints the candidates of completing the words given, one a line.
candidates() {
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="${COMP_WORDS[*]}"
  COMP_POINT=${#COMP_LINE}
  _jotline
  printf '%s\n' "${COMPREPLY[@]}"
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
mkdir sub
touch a.db notes.txt

kinds="milestone release deployment migration decision blocker"

# Commands and todo sub-commands.
check "add list show export backup import index info projects mcp serve report version help todo recap token" jotline ""
check "todo token" jotline t
check "prompt save show list help" jotline recap ""
check "-" jotline recap save --json ""
check "mcp" jotline m
check "add list revoke help" jotline token ""
check "read write" jotline token add ci --scope ""
check "--scope=write" jotline token add ci --scope=w
check "a.db notes.txt sub" jotline serve --tls-cert ""
check "sub" jotline serve --backup-dir ""
check "--listen" jotline serve --li
check "--help --version" jotline -
check "add list show update done reopen help" jotline todo ""
check "reopen" jotline todo re
check "" jotline help ""
check "" jotline bogus -
check "" jotline todo bogus -

# Values after a flag, as the next word or attached with "=" (which bash
# splits off as a word of its own unless removed from COMP_WORDBREAKS).
check "$kinds" jotline list --kind ""
check "milestone migration" jotline list --kind m
check "$kinds" jotline export --kind = ""
check "decision deployment" jotline export --kind = d
check "--kind=decision" jotline list --kind=dec
check "markdown json" jotline export --format ""
check "markdown json" jotline export -format ""
check "json" jotline export --format = j
check "--format=json" jotline export --format=j
check "path repository" jotline projects --by ""
check "--by=repository" jotline projects --by=r
check "text" jotline list --format ""
check "--format=text" jotline todo show --format=t
check "open done all" jotline todo list --status ""
check "done" jotline todo list --status = d
check "-" jotline add --json ""
check "-" jotline todo update ID --json ""
check "true false" jotline list --untagged = ""

# File names after --db and --output, directories after --project.
check "a.db notes.txt sub" jotline backup --output ""
check "a.db notes.txt sub" jotline import --from ""
check "a.db notes.txt sub" jotline report --output ""
check "$kinds" jotline report --kind ""
check "a.db" jotline import --from = a
check "--from=a.db" jotline import --from=a
check "a.db" jotline list --db a
check "a.db" jotline todo show --db a
check "sub" jotline add --project ""
check "sub" jotline list --project ""
check "sub" jotline todo add --project ""
check "sub" jotline todo list --project = ""
check "a.db" jotline mcp --db a
check "sub" jotline mcp --project-root ""
check "sub" jotline mcp --project-root = s
check "--project-root=sub" jotline mcp --project-root=s

# Flags without completable values, flags the command lacks, positionals.
check "" jotline list --search ""
check "" jotline todo add --tag ""
check "" jotline list --untagged ""
check "" jotline show --kind ""
check "" jotline show ""
check "" jotline todo add ""
check "" jotline mcp ""

# Flag names, in the form the user started.
check "--tag --title" jotline todo add Title --t
check "--clear-tags" jotline todo update ID --c
check "" jotline todo add --c
check "-kind" jotline list -k
check "--no-project" jotline export --untagged --no
check "--project-root" jotline mcp --p

# Every command offers exactly the flags the program defines for it: those
# its listing shows, and those left out of it that the program accepts.
for context in add list show export backup import index info projects mcp report "todo add" "todo list" "todo show" "todo update" \
  "todo done" "todo reopen" "recap save" "recap show" "recap list" "recap prompt" serve "token add" "token list" \
  "token revoke"; do
  # shellcheck disable=SC2086
  listing=$("$jotline" $context --help 2>&1 >/dev/null)
  flags=$(sed -n 's/^  -\([a-z-]*\).*/--\1/p' <<<"$listing" | tr '\n' ' ')
  if [[ -z $flags ]]; then
    failures+=1
    echo "FAIL: no flag listing from: jotline $context --help"
    continue
  fi
  # shellcheck disable=SC2086
  offered=$(candidates jotline $context -- | grep -vxF -e --help $(printf -- '-e %s ' $flags))
  # shellcheck disable=SC2086
  extra=$(unlisted "$context" $offered)
  # shellcheck disable=SC2086
  check "$flags $extra --help" jotline $context --
done

echo "bash completion: $((checks - failures)) passed, $failures failed"
((failures == 0))
