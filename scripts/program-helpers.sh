# Helpers of the program runs in CI (sourced by screenshot-program.sh,
# check-program-second-instance.sh, check-program-report.sh and
# check-program-about.sh). They use $pid (the program's process),
# $log (its output, shown on failure), $shots (the screenshot folder) and
# $check_name (the prefix of failure messages).
fail() { echo "${check_name:-screenshot-program}: $*" >&2; [ -f "${log:-}" ] && cat "$log" >&2; exit 1; }

wait_for_window() {  # prints the window id
  for _ in $(seq 1 300); do
    id=$(xdotool search --name "^Marrowby USB Write Blocker$" 2>/dev/null | head -1 || true)
    if [ -n "$id" ]; then echo "$id"; return 0; fi
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.5
  done
  return 1
}

not_blank() {
  local colours
  colours=$(identify -format '%k' "$1")
  [ "$colours" -ge 8 ] || fail "$1 is blank ($colours colours)"
}

# The kinds of the audit log's entries, on one line.
audit_kinds() { sed -n 's/.*"kind":"\([a-z_]*\)".*/\1/p' "$1" | tr '\n' ' '; }

# Waits for the program to end and checks its exit code and its audit trail.
# Usage: expect_clean_end AUDIT_FILE "kind kind ... "
expect_clean_end() {
  local status=0 kinds
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] || fail "the program ended with exit code $status"
  kinds=$(audit_kinds "$1")
  [ "$kinds" = "$2" ] || fail "unexpected audit trail: $kinds"
}
