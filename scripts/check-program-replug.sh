#!/usr/bin/env bash
# Runs the Linux program in a virtual X display (Xvfb), clicks ARM PROTECTION,
# and lets a disk arrive whose every request answers only after 1.5 s; 0.3 s
# later, while its serial is still being asked, it is pulled and plugged in
# again. The removal must depart the first arrival only: the disk that came
# back must be blocked (read-only in the simulated machine's effects.log,
# and a device_blocked after its second device_arrived), and the log must
# verify. Every wait is bounded.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

source scripts/program-helpers.sh
in_virtual_display 300 1280x900x24 "$0" "$@"

shots=build/screenshots
mkdir -p "$shots"
log="$shots/linux-program-replug.log"
check_name=check-program-replug

root="build/linux/sim-replug"
data="$root/ProgramData/Marrowby/did-ezodizo"
audit="$data/audit.jsonl"
rm -rf "$root"
mkdir -p "$root"

# The disk arrives 12 s after the start, once the blocker has had time to be
# armed, leaves and arrives again 0.3 s later.
python3 - "$root/scenario.json" <<'PY'
import json, sys
disk = {"number": 2, "serial": "REPLUG-0002", "model": "Evidence Disk 2", "answer_after_ms": 1500,
        "volumes": [{"letter": "F", "label": "EVID2", "file_system": "exFAT",
                     "size": 16000000000, "free": 8000000000}]}
with open(sys.argv[1], "w") as f:
    json.dump({"disks": {"present": [], "timeline": [
        {"at_ms": 12000, "arrive": disk},
        {"at_ms": 12300, "leave": 2},
        {"at_ms": 12300, "arrive": disk}]}}, f)
PY

start_armed "$root" "$audit" linux-program-replug

# trail: prints "ok" once the second arrival of disk 2 has an outcome, else
# what is missing.
trail() {
  python3 - "$audit" <<'PY'
import json, sys
events = [json.loads(line)["event"] for line in open(sys.argv[1], encoding="utf-8")]
arrivals = [i for i, e in enumerate(events) if e["kind"] == "device_arrived" and e.get("disk_number") == 2]
if len(arrivals) < 2:
    print("waiting")
    sys.exit(0)
after = [e for e in events[arrivals[1] + 1:] if e["kind"] in ("device_blocked", "block_failed")
         and e.get("disk_number") == 2]
print("ok" if any(e["kind"] == "device_blocked" for e in after) else "waiting")
PY
}

# At most 30 s (the disk arrives 12 s after the start and answers after 1.5 s).
for _ in $(seq 1 120); do
  [ "$(trail)" = ok ] && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended early"
  sleep 0.25
done
[ "$(trail)" = ok ] || fail "the disk that came back was not blocked after its second arrival: $(audit_kinds "$audit")"

# The program runs under a 200 s timeout: the wait for its end is bounded.
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || fail "the program ended with exit code $status"

effects="$root/effects.log"
[ -f "$effects" ] || fail "the program left no effects.log"
last=$(grep -o 'disk 2 read-only o[nf]*' "$effects" | tail -1)
[ "$last" = "disk 2 read-only on" ] || fail "disk 2 was left writable: effects.log says '${last:-nothing}'"
report=$(python3 - "$audit" <<'PY'
import json, sys
events = [json.loads(line)["event"] for line in open(sys.argv[1], encoding="utf-8")]
kinds = [e["kind"] for e in events]
if kinds[0] != "session_start" or kinds[-1] != "session_end" or kinds.count("session_end") != 1:
    print("the trail does not run from session_start to one session_end: " + " ".join(kinds))
    sys.exit(1)
print(" ".join(k for k in kinds if k in ("device_arrived", "device_blocked", "block_failed")))
PY
) || fail "$report"
build/linux/tests/audit_log/verify_audit_log "$audit" >/dev/null || fail "the audit log does not verify"
echo "$check_name: disk 2 read-only after it came back ($report); the log verifies"
