# Shared by the bash-run completion tests, which set $jotline to the binary.
# Prints those of the flags $2.. that the program defines for context $1
# although its --help listing leaves them out: its parser names a flag "not
# defined" when it is unknown, whatever the value, and a flag that exists only
# with one value (--format text) when it has another, so both values are tried.
unlisted() {
  local context=$1 flag value
  shift
  for flag in "$@"; do
    for value in 1 text; do
      # shellcheck disable=SC2086
      if ! "$jotline" $context "$flag=$value" --help 2>&1 >/dev/null |
        grep -q '^flag provided but not defined'; then
        printf '%s ' "$flag"
        break
      fi
    done
  done
}
