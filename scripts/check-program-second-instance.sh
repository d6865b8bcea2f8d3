#!/usr/bin/env bash
# Runs the Linux build twice on one data folder in a virtual X display: the
# second start must be refused (its message, exit code 3) while the first runs
# on, and the audit log that the first leaves after SIGTERM must verify. Every
# wait is bounded.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

source scripts/program-helpers.sh
in_virtual_display 200 1280x900x24 "$0" "$@"

shots=build/screenshots
mkdir -p "$shots"
check_name=check-program-second-instance

program=build/linux/src/main/entry/marrowby-did-ezodizo
root=build/linux/sim-second-instance
rm -rf "$root"
audit="$root/ProgramData/Marrowby/did-ezodizo/audit.jsonl"
log="$shots/linux-first-instance.log"
MWB_SIM_ROOT="$root" timeout 150 "$program" >"$log" 2>&1 &
pid=$!
wait_for_window >/dev/null || fail "the first program opened no window"

second_log="$shots/linux-second-instance.log"
status=0
MWB_SIM_ROOT="$root" timeout 60 "$program" >"$second_log" 2>&1 || status=$?
[ "$status" -eq 3 ] || { cat "$second_log" >&2; fail "the second program ended with exit code $status, not 3"; }
grep -q "is already running on the data folder" "$second_log" \
  || { cat "$second_log" >&2; fail "the second program did not say why it was refused"; }
kill -0 "$pid" 2>/dev/null || fail "the first program ended when the second started"

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || fail "the first program ended with exit code $status"
kinds=$(audit_kinds "$audit")
case "$kinds" in
  "session_start "*"session_end ") ;;
  *) fail "unexpected audit trail: $kinds" ;;
esac
build/linux/tests/audit_log/verify_audit_log "$audit" >/dev/null || fail "the first program's audit log does not verify"
echo "$check_name: a second start on the data folder was refused; the first run's log verifies"
