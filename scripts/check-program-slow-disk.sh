#!/usr/bin/env bash
# Runs the Linux program in a virtual X display (Xvfb), clicks ARM PROTECTION,
# and lets a disk arrive whose every request (its serial query, its switch)
# answers only after 10 s, and a second disk one second later. The second disk
# must be blocked with a race window of 20 ms or less while the first is still
# unanswered: no disk waits for another. SIGTERM two seconds later must still
# audit the first disk's arrival and its outcome (or that its outcome is
# unknown) before session_end, and the log must verify. Every wait is bounded.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

source scripts/program-helpers.sh
in_virtual_display 300 1280x900x24 "$0" "$@"

shots=build/screenshots
mkdir -p "$shots"
log="$shots/linux-program-slow-disk.log"
check_name=check-program-slow-disk

root="build/linux/sim-slow-disk"
data="$root/ProgramData/Marrowby/did-ezodizo"
audit="$data/audit.jsonl"
rm -rf "$root"
mkdir -p "$root"

# Disk 2 answers every request after 10 s; disk 3, a second later, at once.
# They arrive 12 s and 13 s after the start, once the blocker has had time
# to be armed (about 2.5 s under a load of 20 on 8 cores).
python3 - "$root/scenario.json" <<'PY'
import json, sys
def disk(number, serial, letter, answer_after_ms=None):
    d = {"number": number, "serial": serial, "model": "Evidence Disk %d" % number,
         "volumes": [{"letter": letter, "label": "EVID%d" % number, "file_system": "exFAT",
                      "size": 16000000000, "free": 8000000000}]}
    if answer_after_ms is not None:
        d["answer_after_ms"] = answer_after_ms
    return d
with open(sys.argv[1], "w") as f:
    json.dump({"disks": {"present": [], "timeline": [
        {"at_ms": 12000, "arrive": disk(2, "SLOW-0002", "F", 10000)},
        {"at_ms": 13000, "arrive": disk(3, "FAST-0003", "G")}]}}, f)
PY

start_armed "$root" "$audit" linux-program-slow-disk

# outcome DISK: the kind of the first outcome (device_blocked, block_failed)
# audited for disk DISK, or nothing.
outcome() {
  python3 - "$audit" "$1" <<'PY'
import json, sys
for line in open(sys.argv[1], encoding="utf-8"):
    e = json.loads(line)["event"]
    if e["kind"] in ("device_blocked", "block_failed") and e.get("disk_number") == int(sys.argv[2]):
        print(e["kind"])
        break
PY
}

# At most 30 s for the second disk's outcome (it arrives 13 s after the start).
for _ in $(seq 1 120); do
  [ -n "$(outcome 3)" ] && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended early"
  sleep 0.25
done
[ "$(outcome 3)" = device_blocked ] || fail "the second disk was not blocked: $(audit_kinds "$audit")"
first=$(outcome 2)
[ -z "$first" ] || fail "the second disk was blocked only after the first disk had an outcome ($first)"

sleep 2
kill -TERM "$pid"
started=$(date +%s%N)
session_ended=""
# The request in hand has up to 10 s left; the program has 30 s to end.
for _ in $(seq 1 300); do
  if [ -z "$session_ended" ] && grep -q '"kind":"session_end"' "$audit"; then session_ended=$(date +%s%N); fi
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  kill -KILL "$pid" 2>/dev/null || true
  fail "the program was still running 30 s after SIGTERM: $(audit_kinds "$audit")"
fi
ended=$(date +%s%N)
[ -n "$session_ended" ] || session_ended=$ended
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || fail "the program ended with exit code $status"

# The whole trail: armed before either disk; each disk's arrival audited
# before its outcome; the fast disk blocked, with a window of 20 ms or less,
# before the slow disk has any outcome; the slow disk's first outcome is that
# it did not answer in 10 s or that its outcome is unknown; everything before
# session_end, which comes last.
report=$(python3 - "$audit" <<'PY'
import json, sys
events = [json.loads(line)["event"] for line in open(sys.argv[1], encoding="utf-8")]
kinds = [e["kind"] for e in events]
def die(text):
    print(text)
    sys.exit(1)
def index(pred, what):
    for i, e in enumerate(events):
        if pred(e):
            return i
    die("no %s in the trail: %s" % (what, " ".join(kinds)))
if kinds[0] != "session_start" or kinds[-1] != "session_end" or kinds.count("session_end") != 1:
    die("the trail does not run from session_start to one session_end: " + " ".join(kinds))
armed = index(lambda e: e["kind"] == "armed_state_changed" and e["armed"], "arming")
parts = []
for disk in (2, 3):
    arrived = index(lambda e: e["kind"] == "device_arrived" and e["disk_number"] == disk, "arrival of disk %d" % disk)
    done = index(lambda e: e["kind"] in ("device_blocked", "block_failed") and e.get("disk_number") == disk,
                 "outcome of disk %d" % disk)
    if not armed < arrived < done:
        die("disk %d: arming at %d, arrival at %d, outcome at %d: %s" % (disk, armed, arrived, done, " ".join(kinds)))
    e = events[done]
    parts.append("disk %d %s (%s)" % (disk, e["kind"],
                 "race window %d ms" % e["race_window_ms"] if e["kind"] == "device_blocked" else e["error"]))
fast_at = index(lambda e: e["kind"] == "device_blocked" and e["disk_number"] == 3, "block of disk 3")
fast = events[fast_at]
if fast["race_window_ms"] > 20:
    die("the second disk stayed writable for %d ms" % fast["race_window_ms"])
slow_at = index(lambda e: e["kind"] in ("device_blocked", "block_failed") and e.get("disk_number") == 2,
                "outcome of disk 2")
if slow_at < fast_at:
    die("the second disk was blocked only after the first disk had an outcome: " + " ".join(kinds))
slow = events[slow_at]
if slow["kind"] != "block_failed" or not (slow["error"] == "no answer from disk 2 after 10 s" or
                                          slow["error"].endswith("when the session ended: outcome unknown") or
                                          " not sent: the session ended" in slow["error"]):
    die("the first disk, which never answered, has the outcome %s" % json.dumps(slow))
print("; ".join(parts))
PY
) || fail "$report"
build/linux/tests/audit_log/verify_audit_log "$audit" >/dev/null || fail "the audit log does not verify"
echo "$check_name: $report; SIGTERM ended the session in $(((session_ended - started) / 1000000)) ms and the" \
  "program in $(((ended - started) / 1000000)) ms; the log verifies"
