#!/usr/bin/env bash
# Runs the Linux program in a virtual X display (Xvfb) on the default
# scenario with a device history of 100,000 records and an audit log of
# 400 MB in its data folder, clicks ARM PROTECTION 0.4 s after the window
# appears (while the stores are still loading) and checks that the program
# armed: the disk arriving at 6 s is blocked and audited after the arming.
# It also reports how long SIGTERM takes to end the idle program. The
# screenshots are kept in build/screenshots/. Every wait is bounded.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

source scripts/program-helpers.sh
in_virtual_display 400 1280x900x24 "$0" "$@"

shots=build/screenshots
mkdir -p "$shots"
log="$shots/linux-program-early-arm.log"
check_name=check-program-early-arm
program=build/linux/src/main/entry/marrowby-did-ezodizo

root="build/linux/sim-early-arm"
data="$root/ProgramData/Marrowby/did-ezodizo"
audit="$data/audit.jsonl"
rm -rf "$root"

# A first, short run writes a genuine log and the installation's signing key,
# and shows where ARM PROTECTION is drawn.
MWB_SIM_ROOT="$root" timeout 200 "$program" >"$log" 2>&1 &
pid=$!
wait_for_window >/dev/null || fail "the program opened no window"
wait_for_audit "$audit" '"kind":"session_start"' || fail "the first run wrote no session_start"
sleep 1.5
shot="$shots/linux-program-early-arm-first-run.png"
import -window root "$shot"
not_blank "$shot"
read -r arm_x arm_y < <(find_colour_box "$shot" 00B83D 60 14 80) || fail "no ARM PROTECTION button on the screen"
kill -TERM "$pid"
expect_clean_end "$audit" "session_start session_end "

# The big stores. The log repeats the first run's first line until it holds
# 400 MB and ends with the first run's entries: opening reads only its end,
# from where the chain goes on (the repeated lines are no chain; nothing here
# verifies it). The history's records are devices never seen in the scenario.
python3 - "$data" <<'PY'
import json, os, sys
data = sys.argv[1]
records = [{"key": {"Serial": "SEEN%07d" % i}, "policy": "Ask", "last_model": "", "last_vendor": "",
            "last_serial": "seen%07d" % i, "first_seen": 1718000000, "last_seen": 1718000000,
            "times_seen": 1, "note": ""} for i in range(100000)]
with open(os.path.join(data, "history.json"), "w") as f:
    json.dump({"version": 1, "records": records}, f)
path = os.path.join(data, "audit.jsonl")
with open(path, "rb") as f:
    genuine = f.read()
first = genuine.split(b"\n", 1)[0] + b"\n"
block = first * max(1, (1 << 20) // len(first))
with open(path, "wb") as f:
    written = 0
    while written < 400 * 1000 * 1000:
        f.write(block)
        written += len(block)
    f.write(genuine)
PY
before=$(stat -c %s "$audit")
new_entries() { tail -c +$((before + 1)) "$audit"; }

MWB_SIM_ROOT="$root" timeout 200 "$program" >>"$log" 2>&1 &
pid=$!
win=""
for _ in $(seq 1 400); do
  win=$(xdotool search --name "^Marrowby USB Write Blocker$" 2>/dev/null | head -1 || true)
  [ -n "$win" ] && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended before its window appeared"
  sleep 0.05
done
[ -n "$win" ] || fail "the program opened no window"
# The click goes where the button is drawn, whether or not the window has
# drawn its first frame yet: input made meanwhile must be kept.
sleep 0.4
xdotool mousemove --window "$win" "$arm_x" "$arm_y" click 1
import -window root "$shots/linux-program-early-arm.png"

for _ in $(seq 1 60); do
  new_entries | grep -q '"kind":"device_blocked".*"disk_number":2' && break
  sleep 0.5
done
new_entries | grep -q '"kind":"device_blocked".*"disk_number":2' || fail "the disk arriving at 6 s was not blocked"
sleep 1

started=$(date +%s%N)
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
ended=$(date +%s%N)
[ "$status" -eq 0 ] || fail "the program ended with exit code $status"
kinds=$(new_entries | sed -n 's/.*"kind":"\([a-z_]*\)".*/\1/p' | tr '\n' ' ')
[ "$kinds" = "session_start armed_state_changed device_arrived device_blocked session_end " ] ||
  fail "unexpected audit trail: $kinds"
first_seq=$(new_entries | head -n 1 | sed -n 's/^{"sequence":\([0-9]*\),.*/\1/p')
[ "$first_seq" = 3 ] || fail "the chain did not go on from the log's last entry (first new sequence: $first_seq)"
echo "check-program-early-arm: armed 0.4 s after the window appeared while a 100,000-record history and a" \
  "400 MB log loaded; the disk arriving at 6 s was blocked; SIGTERM ended the idle program in" \
  "$(((ended - started) / 1000000)) ms"
