#!/usr/bin/env bash
# Runs the Linux program in a virtual X display (Xvfb) with a card reader
# attached at the start with its slot empty, clicks ARM PROTECTION, and
# inserts a card 8 s after the start. Windows posts no disk arrival for it,
# only a volume arrival flagged as a media change: the reader's disk must be
# audited as arrived and blocked after the insertion, the simulated machine's
# effects.log must show it switched read-only after the card went in, and
# after SIGTERM the log must verify. Every wait is bounded.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

source scripts/program-helpers.sh
in_virtual_display 200 1280x900x24 "$0" "$@"

shots=build/screenshots
mkdir -p "$shots"
log="$shots/linux-program-card-reader.log"
check_name=check-program-card-reader

root="build/linux/sim-card-reader"
data="$root/ProgramData/Marrowby/did-ezodizo"
audit="$data/audit.jsonl"
rm -rf "$root"
mkdir -p "$root"

python3 - "$root/scenario.json" <<'PY'
import json, sys
reader = {"number": 4, "serial": "READER-0004", "model": "Multi-Card Reader SD", "removable_media": True,
          "media_present": False,
          "volumes": [{"letter": "K", "label": "CARD", "file_system": "exFAT", "size": 64000000000,
                       "free": 1000000000}]}
with open(sys.argv[1], "w") as f:
    json.dump({"disks": {"present": [reader], "timeline": [{"at_ms": 8000, "insert_media": 4}]}}, f)
PY

MWB_SIM_ROOT="$root" MWB_SCENARIO="$root/scenario.json" timeout 120 build/linux/src/main/entry/marrowby-did-ezodizo \
  >"$log" 2>&1 &
pid=$!
win=$(wait_for_window) || fail "the program opened no window"
wait_for_audit "$audit" '"kind":"session_start"' || fail "the program wrote no session_start"
sleep 1.5
shot="$shots/linux-program-card-reader.png"
import -window root "$shot"
not_blank "$shot"
read -r arm_x arm_y < <(find_colour_box "$shot" 00B83D 60 14 80) || fail "no ARM PROTECTION button on the screen"
xdotool mousemove --window "$win" "$arm_x" "$arm_y" click 1
wait_for_audit "$audit" '"kind":"armed_state_changed","armed":true' || fail "the click on ARM PROTECTION did not arm"
# At most 30 s for the card (inserted 8 s after the start).
wait_for_audit "$audit" '"kind":"device_blocked"' ||
  fail "the card's disk was not blocked: $(audit_kinds "$audit")"

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || fail "the program ended with exit code $status"

report=$(python3 - "$audit" "$root/effects.log" <<'PY'
import json, sys
events = [json.loads(line)["event"] for line in open(sys.argv[1], encoding="utf-8")]
kinds = [e["kind"] for e in events]
effects = [line.rstrip("\n") for line in open(sys.argv[2], encoding="utf-8")]
def die(text):
    print(text)
    sys.exit(1)
def index(items, pred, what):
    for i, e in enumerate(items):
        if pred(e):
            return i
    die("no %s: %s" % (what, " | ".join(map(str, kinds if items is events else effects))))
armed = index(events, lambda e: e["kind"] == "armed_state_changed" and e["armed"], "arming")
arrived = index(events, lambda e: e["kind"] == "device_arrived" and e["disk_number"] == 4, "arrival of disk 4")
blocked = index(events, lambda e: e["kind"] == "device_blocked" and e["disk_number"] == 4, "block of disk 4")
if not armed < arrived < blocked:
    die("arming at %d, arrival at %d, block at %d: %s" % (armed, arrived, blocked, " ".join(kinds)))
if kinds[-1] != "session_end":
    die("the trail does not end with session_end: " + " ".join(kinds))
inserted = index(effects, lambda line: line == "disk 4 media inserted", "insertion in effects.log")
read_only = index(effects, lambda line: line == "disk 4 read-only on", "disk 4 read-only in effects.log")
if read_only < inserted:
    die("disk 4 was switched before the card went in: " + " | ".join(effects))
print("the card's disk was blocked after its insertion, race window %d ms" % events[blocked]["race_window_ms"])
PY
) || fail "$report"
build/linux/tests/audit_log/verify_audit_log "$audit" >/dev/null || fail "the audit log does not verify"
echo "$check_name: $report; the log verifies"
