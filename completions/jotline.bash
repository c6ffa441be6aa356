# Bash completion for jotline.
#
# bash-completion loads it from share/bash-completion/completions/jotline the
# first time jotline is completed; without bash-completion, source this file
# from ~/.bashrc. It needs nothing but bash itself.
#
# The program takes flags with one or two dashes and a value either attached
# with "=" or as the next word; completion offers the two-dash form and
# completes values in both places.

# The flags of a command ("list") or todo, recap or token sub-command ("todo add").
_jotline_flags() {
  case $1 in
    add) echo "--db --json --no-project --project --help" ;;
    list) echo "--db --no-project --project --tag --untagged --search --kind --since --until" \
      "--timezone --limit --offset --event-key --format --help" ;;
    show) echo "--db --format --timezone --help" ;;
    export) echo "--db --no-project --project --tag --untagged --search --kind --since --until" \
      "--timezone --format --date --help" ;;
    backup) echo "--db --output --help" ;;
    import) echo "--db --from --map-project --help" ;;
    index) echo "--db --rebuild --help" ;;
    info) echo "--db --help" ;;
    projects) echo "--db --by --help" ;;
    mcp) echo "--db --project-root --max-result-bytes --help" ;;
    serve) echo "--db --listen --tls-cert --tls-key --allowed-origin --allowed-host --no-auth" \
      "--backup-dir --max-result-bytes --workers --max-connections --quiet --help" ;;
    report) echo "--db --no-project --project --tag --untagged --search --kind --since --until" \
      "--timezone --date --output --language --help" ;;
    "todo add") echo "--db --title --details --json --tag --project --no-project --help" ;;
    "todo update") echo "--db --title --details --json --tag --clear-tags --project" \
      "--no-project --help" ;;
    "todo list") echo "--db --status --project --no-project --tag --untagged --search --limit" \
      "--offset --format --help" ;;
    "todo show") echo "--db --format --timezone --help" ;;
    "todo done" | "todo reopen") echo "--db --help" ;;
    "recap save") echo "--db --json --help" ;;
    "recap show") echo "--db --date --timezone --language --help" ;;
    "recap list") echo "--db --since --until --language --limit --offset --help" ;;
    "recap prompt") echo "--db --date --timezone --language --project --help" ;;
    "token add") echo "--db --scope --project --help" ;;
    "token list" | "token revoke") echo "--db --help" ;;
  esac
}

# Appends each line of standard input to COMPREPLY, behind the prefix $1.
_jotline_reply() {
  local line
  while IFS= read -r line; do
    COMPREPLY+=("$1$line")
  done
}

# Completes the value of flag $2 (any number of leading dashes) in context
# $1 for the partial word $3, behind the prefix $4. Returns 1 when the flag
# is not one of the context's, so that the caller completes normally.
_jotline_value() {
  local context=$1 name=$2 cur=$3 prefix=$4 flag
  while [[ $name == -* ]]; do name=${name#-}; done
  for flag in $(_jotline_flags "$context"); do
    [[ $flag == "--$name" ]] && break
    flag=
  done
  [[ -n $flag ]] || return 1
  case $name in
    kind) _jotline_reply "$prefix" < <(compgen -W "milestone release deployment migration decision blocker" -- "$cur") ;;
    format)
      # An export's formats; the reading commands take only text.
      if [[ $context == export ]]; then
        _jotline_reply "$prefix" < <(compgen -W "markdown json" -- "$cur")
      else
        _jotline_reply "$prefix" < <(compgen -W "text" -- "$cur")
      fi
      ;;
    by) _jotline_reply "$prefix" < <(compgen -W "path repository" -- "$cur") ;;
    scope) _jotline_reply "$prefix" < <(compgen -W "read write" -- "$cur") ;;
    status) _jotline_reply "$prefix" < <(compgen -W "open done all" -- "$cur") ;;
    json) _jotline_reply "$prefix" < <(compgen -W "-" -- "$cur") ;;
    db | output | from | tls-cert | tls-key)
      compopt -o filenames 2>/dev/null
      _jotline_reply "$prefix" < <(compgen -f -- "$cur")
      ;;
    project | project-root | backup-dir)
      compopt -o filenames 2>/dev/null
      _jotline_reply "$prefix" < <(compgen -d -- "$cur")
      ;;
    no-project | untagged | clear-tags | no-auth | quiet | help)
      # Booleans take a value only when it is attached with "=".
      if [[ ${5-} == attached ]]; then
        _jotline_reply "$prefix" < <(compgen -W "true false" -- "$cur")
      else
        return 1
      fi
      ;;
  esac
  return 0
}

_jotline() {
  COMPREPLY=()
  local cword=$COMP_CWORD
  local cur=${COMP_WORDS[cword]}
  local command=${COMP_WORDS[1]} context offset=1

  if ((cword == 1)); then
    if [[ $cur == -* ]]; then
      _jotline_reply "" < <(compgen -W "--help --version" -- "$cur")
    else
      _jotline_reply "" < <(compgen -W "add list show export backup import index info projects mcp serve report version help todo recap token" -- "$cur")
    fi
    return 0
  fi
  case $command in
    add | list | show | export | backup | import | index | info | projects | mcp | serve | report) context=$command ;;
    todo)
      if ((cword == 2)); then
        _jotline_reply "" < <(compgen -W "add list show update done reopen help" -- "$cur")
        return 0
      fi
      context="todo ${COMP_WORDS[2]}"
      offset=2
      ;;
    recap)
      if ((cword == 2)); then
        _jotline_reply "" < <(compgen -W "prompt save show list help" -- "$cur")
        return 0
      fi
      context="recap ${COMP_WORDS[2]}"
      offset=2
      ;;
    token)
      if ((cword == 2)); then
        _jotline_reply "" < <(compgen -W "add list revoke help" -- "$cur")
        return 0
      fi
      context="token ${COMP_WORDS[2]}"
      offset=2
      ;;
    *) return 0 ;;
  esac
  [[ -n $(_jotline_flags "$context") ]] || return 0

  # A value attached with "=": bash splits "--kind=mi" into "--kind", "="
  # and "mi" when "=" is one of its word breaks (the default), and leaves it
  # whole otherwise.
  if [[ $cur == "=" ]] && ((cword - 1 > offset)); then
    _jotline_value "$context" "${COMP_WORDS[cword - 1]}" "" "" attached && return 0
  elif [[ ${COMP_WORDS[cword - 1]} == "=" ]] && ((cword - 2 > offset)); then
    _jotline_value "$context" "${COMP_WORDS[cword - 2]}" "$cur" "" attached && return 0
  elif [[ $cur == -*=* ]]; then
    _jotline_value "$context" "${cur%%=*}" "${cur#*=}" "${cur%%=*}=" attached && return 0
  elif ((cword - 1 > offset)) && [[ ${COMP_WORDS[cword - 1]} == -* ]]; then
    # The value as the next word.
    _jotline_value "$context" "${COMP_WORDS[cword - 1]}" "$cur" "" && return 0
  fi

  if [[ $cur == -* ]]; then
    local flags
    flags=$(_jotline_flags "$context")
    if [[ $cur == -[!-]* ]]; then
      # Started with one dash: keep to that form.
      flags=${flags//--/-}
    fi
    _jotline_reply "" < <(compgen -W "$flags" -- "$cur")
  fi
  return 0
}

complete -F _jotline jotline
