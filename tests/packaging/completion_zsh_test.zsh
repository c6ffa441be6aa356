#!/usr/bin/env zsh
# Types command lines into an interactive zsh on a pseudo-terminal, presses
# Tab and collects the matches the completion function adds. The flags it
# offers for each command must be the ones the program lists in that
# command's --help.
#
# Usage: zsh -f completion_zsh_test.zsh JOTLINE DIRECTORY_WITH__jotline
emulate -L zsh
setopt no_unset pipe_fail
zmodload zsh/zpty

jotline=${1:A}
fpath_dir=${2:A}
integer checks=0 failures=0

# Prints the matches zsh offers for the command line $1, one a line. The
# shell's compadd is wrapped to echo every match, and the completion system
# brackets its work with NUL lines so that the echoed prompt and input can
# be told apart from the matches.
capture() {
  zpty z zsh -f -i
  zpty -w z "PS1='' PROMPT2=''"
  # The dump file makes every shell after the first skip the scan of $fpath.
  zpty -w z "fpath=($fpath_dir \$fpath); autoload -U compinit; compinit -u -d $scratch/zcompdump"
  zpty -w z "bindkey '^I' complete-word"
  zpty -w z "null-line() { echo -E - \$'\\0' }"
  zpty -w z "compprefuncs=(null-line); comppostfuncs=(null-line exit)"
  zpty -w z "zstyle ':completion:*' list-grouped false"
  zpty -w z 'compadd() {
    if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then builtin compadd "$@"; return; fi
    local -a hits
    builtin compadd -A hits "$@"
    local h
    for h in $hits; do echo -E - "MATCH:$h"; done
  }'
  zpty -w z "$1"$'\t'
  local output line
  integer seen=0
  while zpty -r z line; do output+=$line; done
  zpty -d z
  local -a found=()
  for line in ${(f)output//$'\r'/}; do
    [[ $line == MATCH:* ]] && found+=(${line#MATCH:})
  done
  print -l -- ${(ou)found}
}

# check "EXPECTED" "LINE": the matches must be exactly the expected words.
# check_has "EXPECTED" "LINE": they must include the expected words.
check() { _compare exact "$@" }
check_has() { _compare subset "$@" }
_compare() {
  local mode=$1 expected=$2 line=$3 got
  got=$(capture "$line") || got="(capture failed)"
  local -a want=(${(ou)${=expected}}) have=(${(f)got})
  local ok=1 w
  if [[ $mode == exact ]]; then
    [[ "${(j: :)want}" == "${(j: :)have}" ]] || ok=0
  else
    for w in $want; do (( ${have[(Ie)$w]} )) || ok=0; done
  fi
  (( checks++ ))
  if (( ! ok )); then
    (( failures++ ))
    print -r -- "FAIL: [$line] ($mode)"
    print -r -- "  want: ${(j: :)want}"
    print -r -- "  got:  ${(j: :)have}"
  fi
  return 0
}

# Prints those of the flags $2.. that the program defines for context $1
# although its --help listing leaves them out: its parser names a flag "not
# defined" when it is unknown, whatever the value, and a flag that exists only
# with one value (--format text) when it has another, so both values are tried.
unlisted() {
  local context=$1 flag value
  shift
  local said
  for flag in $@; do
    for value in 1 text; do
      said=$($jotline ${=context} "$flag=$value" --help 2>&1 >/dev/null)
      if [[ $said != 'flag provided but not defined'* ]]; then
        print -rn -- "$flag "
        break
      fi
    done
  done
}

scratch=$(mktemp -d)
trap 'rm -rf $scratch' EXIT
cd $scratch
mkdir sub
touch a.db notes.txt

check "add list show export backup import index info projects mcp serve report version help todo recap token" "jotline "
check "add list revoke help" "jotline token "
check "read write" "jotline token add ci --scope "
check "add list show update done reopen help" "jotline todo "
check "reopen" "jotline todo re"
check "prompt save show list help" "jotline recap "
check "milestone release deployment migration decision blocker" "jotline list --kind "
check "milestone release deployment migration decision blocker" "jotline export --kind="
check "markdown json" "jotline export --format "
check "path repository" "jotline projects --by "
check "text" "jotline show --format "
check "open done all" "jotline todo list --status "
check "-" "jotline add --json "
check "--clear-tags" "jotline todo update ID --cl"
check "" "jotline todo add --cl"
check_has "a.db notes.txt" "jotline backup --output "
check_has "a.db notes.txt" "jotline import --from "
check_has "a.db notes.txt" "jotline report --output "
check_has "a.db" "jotline list --db "
check_has "sub" "jotline add --project "
check_has "sub" "jotline todo list --project "
check_has "a.db" "jotline mcp --db "
check_has "sub" "jotline mcp --project-root "
check "--project-root" "jotline mcp --p"

for context in add list show export backup import index info projects mcp report "todo add" "todo list" "todo show" "todo update" \
  "todo done" "todo reopen" "recap save" "recap show" "recap list" "recap prompt" serve "token add" \
  "token list" "token revoke"; do
  flags=(${(f)"$($jotline ${=context} --help 2>&1 >/dev/null | sed -n 's/^  -\([a-z-]*\).*/--\1/p')"})
  if (( ${#flags} == 0 )); then
    (( checks++, failures++ ))
    print -r -- "FAIL: no flag listing from: jotline $context --help"
    continue
  fi
  local -a offered=(${(f)"$(capture "jotline $context --")"})
  local -a extra=(${(z)"$(unlisted $context ${offered:|flags})"})
  extra=(${extra:#--help})
  check "$flags $extra --help" "jotline $context --"
done

print -r -- "zsh completion: $(( checks - failures )) passed, $failures failed"
(( failures == 0 ))
