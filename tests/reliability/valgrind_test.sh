#!/usr/bin/env bash
# Runs every command once under valgrind's memcheck against a scratch
# database: any memory error or leak fails the test.
set -euo pipefail
bin="$1"
command -v valgrind >/dev/null || { echo "missing valgrind: run scripts/install-deps"; exit 1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
export JOTLINE_DB="$dir/db/log.db" HOME="$dir" TZ=UTC
mkdir -p "$dir/work" && cd "$dir/work"
failures=0

check() {  # check <stdin> <args...>
  local input="$1"; shift
  if ! printf '%s' "$input" | valgrind --quiet --error-exitcode=99 --leak-check=full \
      --show-leak-kinds=definite,indirect,possible --errors-for-leak-kinds=definite,indirect,possible \
      "$bin" "$@" >"$dir/out" 2>"$dir/err"; then
    # Status 1 is a command's own failure; 99 is valgrind's.
    if grep -q '^==[0-9]*==' "$dir/err"; then
      echo "FAIL: jotline $*"; cat "$dir/err"; failures=$((failures + 1)); return
    fi
  fi
  if grep -q '^==[0-9]*==' "$dir/err"; then
    echo "FAIL: jotline $*"; cat "$dir/err"; failures=$((failures + 1)); return
  fi
  echo "ok: jotline $*"
}

entry='{"kind":"decision","summary":"Use SQLite","tags":["DB","arch"],"event_key":"k1","details":"## Why\nOne file."}'
check "" --help
check "$entry" add --no-project
check '{"kind":"release","summary":"inferred project"}' add
check "$entry" add --no-project
check '{"kind":"nope"}' add --no-project
id=$(printf '%s' "$entry" | "$bin" add --no-project | sed 's/.*"id":"\([A-Z2-7]*\)".*/\1/')
check "" list --search sqlite
check "" show "$id"
check "" show MISSING
check "" export
check "" export --format json --since 2000-01-01 --until 9999-12-31 --timezone Asia/Bangkok
check "" backup --output "$dir/snap.db"
check "" list --bogus
check "" todo add "Write the docs" --tag b --tag a --no-project
todo=$("$bin" todo add "Second" --no-project | sed 's/.*"id":"\([A-Z2-7]*\)".*/\1/')
check '{"title":"Renamed","tags":[]}' todo update "$todo" --json -
check "" todo done "$todo"
check "" todo reopen "$todo"
check "" todo show "$todo"
check "" todo list --status all

[ "$failures" -eq 0 ] && echo "valgrind: all commands clean" || exit 1
