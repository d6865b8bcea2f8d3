#!/usr/bin/env bash
# Runs the Linux program in a virtual X display (Xvfb) with a device history
# of 100,000 records, in which two disks whose stored policy is AutoBlock
# arrive at the same moment, and checks that both are switched read-only at
# once: both device_blocked entries of the audit log have a race_window_ms of
# 20 or less (neither waits for the other's history save or for the window).
# Every wait is bounded.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

source scripts/program-helpers.sh
in_virtual_display 300 1280x900x24 "$0" "$@"

shots=build/screenshots
mkdir -p "$shots"
log="$shots/linux-program-two-disks.log"
check_name=check-program-two-disks

root="build/linux/sim-two-disks"
data="$root/ProgramData/Marrowby/did-ezodizo"
rm -rf "$root"
mkdir -p "$data"

# The history: 100,000 disks seen before, and the two evidence disks under
# AutoBlock. The scenario: nothing attached but the system disk; the two
# disks arrive together five seconds after the start.
python3 - "$data/history.json" "$root/scenario.json" <<'PY'
import json, sys
history, scenario = sys.argv[1], sys.argv[2]
def record(serial, policy):
    return {"key": {"Serial": serial}, "policy": policy, "last_model": "", "last_vendor": "",
            "last_serial": serial, "first_seen": 1718000000, "last_seen": 1718000000, "times_seen": 1, "note": ""}
records = [record("SEEN%07d" % i, "Ask") for i in range(100000)]
records += [record("TWIN-A-0001", "AutoBlock"), record("TWIN-B-0002", "AutoBlock")]
records.sort(key=lambda r: r["key"]["Serial"].encode())
with open(history, "w") as f:
    json.dump({"version": 1, "records": records}, f, indent=2)
def disk(number, serial, letter):
    return {"number": number, "serial": serial, "model": "Twin Flash %d" % number,
            "volumes": [{"letter": letter, "label": "TWIN%d" % number, "file_system": "exFAT",
                         "size": 16000000000, "free": 8000000000}]}
with open(scenario, "w") as f:
    json.dump({"disks": {"present": [], "timeline": [
        {"at_ms": 5000, "arrive": disk(2, "TWIN-A-0001", "F")},
        {"at_ms": 5000, "arrive": disk(3, "TWIN-B-0002", "G")}]}}, f)
PY

MWB_SIM_ROOT="$root" MWB_SCENARIO="$root/scenario.json" timeout 200 build/linux/src/main/entry/marrowby-did-ezodizo \
  >"$log" 2>&1 &
pid=$!
wait_for_window >/dev/null || fail "the program opened no window"
audit="$data/audit.jsonl"
for _ in $(seq 1 60); do
  [ "$(grep -c '"kind":"device_blocked"' "$audit" 2>/dev/null || true)" -ge 2 ] && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended early"
  sleep 0.5
done
windows=$(sed -n 's/.*"kind":"device_blocked".*"race_window_ms":\([0-9-]*\).*/\1/p' "$audit" | tr '\n' ' ')
set -- $windows
[ "$#" -eq 2 ] || fail "expected two device_blocked entries, found $#: $(audit_kinds "$audit")"
for w in "$@"; do
  [ "$w" -le 20 ] || fail "a disk stayed writable for $w ms (race windows: $windows)"
done
kill -TERM "$pid"
expect_clean_end "$audit" "session_start device_arrived device_blocked device_arrived device_blocked session_end "
echo "check-program-two-disks: both disks blocked with race windows of $1 ms and $2 ms (100,000 history records)"
