# Shared by the bash-run completion tests, which set $jotline to the binary.
# Prints those of the flags $2.. that the program defines for context $1
# although its --help listing leaves them out: its parser names a flag "not
# defined" only when it is unknown, whatever the value.
unlisted() {
  local context=$1 flag
  shift
  for flag in "$@"; do
    # shellcheck disable=SC2086
    "$jotline" $context "$flag=1" --help 2>&1 >/dev/null |
      grep -q '^flag provided but not defined' || printf '%s ' "$flag"
  done
}
