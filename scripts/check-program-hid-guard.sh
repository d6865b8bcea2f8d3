#!/usr/bin/env bash
# Runs the Linux build on the default scenario in a virtual X display (Xvfb)
# and checks the HID guard end to end, with screenshots kept in
# build/screenshots/: a click on HID GUARD in the rail and on ACTIVE, then the
# keyboard that the scenario plugs in after twelve seconds must be listed
# under PENDING APPROVALS and disabled persistently. The keyboard is then
# unplugged and plugged in again at once (a copy of the scenario adds both to
# its USB timeline): Windows keeps the disable, so it must never type again,
# and it must stay pending. A click on APPROVE must store its approval and
# enable it. SIGTERM must end the session.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

source scripts/program-helpers.sh
in_virtual_display 300 1280x900x24 "$0" "$@"

check_name=check-program-hid-guard
shots=build/screenshots
mkdir -p "$shots"

# The centre of the first solid 16 x 12 block of a colour in a screenshot,
# right of the rail: the part of a filled button left of its label.
find_box() {  # SHOT COLOUR
  convert "$1" "$1.ppm"
  python3 scripts/find-colour-box.py "$1.ppm" "$2" 16 12 60
  local status=$?
  rm -f "$1.ppm"
  return $status
}

keyboard='USB\VID_1A86&PID_E026\7&1C0D4A2&0&4'
root="build/linux/sim-hid-guard"
rm -rf "$root"
mkdir -p "$root"
# The late keyboard (and its HID child) leaves 17 s after the start and is
# back 200 ms later, between two rescans.
scenario="$root/../sim-hid-guard-scenario.json"
python3 - assets/scenarios/default.json "$scenario" <<'PY'
import copy, json, sys
s = json.load(open(sys.argv[1]))
late = [copy.deepcopy(e["arrive"]) for e in s["usb_timeline"] if e["at_ms"] == 12000]
s["usb_timeline"].append({"at_ms": 17000, "leave": late[0]["id"]})
s["usb_timeline"] += [{"at_ms": 17200, "arrive": d} for d in late]
json.dump(s, open(sys.argv[2], "w"), indent=1)
PY
log="$shots/linux-hid-guard.log"
MWB_SCENARIO="$scenario" MWB_SIM_ROOT="$root" timeout 200 build/linux/src/main/entry/marrowby-did-ezodizo >"$log" 2>&1 &
pid=$!
started=$(date +%s)
win=$(wait_for_window) || fail "the program opened no window"
sleep 1

# HID GUARD is the rail's fifth view item (the rail is 52 wide, its items 40
# high, 6 apart, after the protection item and its separator).
xdotool mousemove --window "$win" 26 227 click 1
xdotool mousemove --window "$win" 600 600
sleep 1
shot="$shots/linux-hid-guard-off.png"
import -window root "$shot"
not_blank "$shot"
# The current mode's button (OFF) is filled with accent_dim; ACTIVE is next to it.
read -r x y < <(find_box "$shot" 165F28) || fail "no mode buttons on the HID GUARD view"
xdotool mousemove --window "$win" $((x + 98)) "$y" click 1
xdotool mousemove --window "$win" 600 600
sleep 1
policy="$root/ProgramData/Marrowby/did-ezodizo/hid-policy.json"
grep -q '"Active"' "$policy" 2>/dev/null || fail "the click on ACTIVE did not store the mode"

# The keyboard arrives twelve seconds after the start: APPROVE (filled with
# the accent colour) appears under PENDING APPROVALS.
shot="$shots/linux-hid-guard-pending.png"
for _ in $(seq 1 60); do
  import -window root "$shot"
  if find_box "$shot" 00B83D >/dev/null; then break; fi
  sleep 0.5
done
find_box "$shot" 00B83D >/dev/null || fail "the late keyboard was not listed under PENDING APPROVALS"
# Past the keyboard's second arrival and a rescan after it.
while [ $(($(date +%s) - started)) -lt 21 ]; do sleep 0.5; done
shot="$shots/linux-hid-guard-plugged-again.png"
import -window root "$shot"
read -r x y < <(find_box "$shot" 00B83D) || fail "the keyboard plugged in again is no longer pending"
xdotool mousemove --window "$win" "$x" "$y" click 1
xdotool mousemove --window "$win" 600 600
sleep 1
shot="$shots/linux-hid-guard-approved.png"
import -window root "$shot"
not_blank "$shot"
find_box "$shot" 00B83D >/dev/null && fail "the keyboard is still pending after APPROVE"
grep -q 'USB\\\\VID_1A86&PID_E026' "$policy" || fail "the approval was not stored: $(cat "$policy")"

kill -TERM "$pid"
expect_clean_end "$root/ProgramData/Marrowby/did-ezodizo/audit.jsonl" "session_start device_arrived session_end "
effects="$root/effects.log"
# Disabled at its arrival, held again after it was plugged in again, and
# enabled only by APPROVE after that.
devnode=$(grep -xF -e "devnode disable $keyboard persistent" -e "devnode enable $keyboard" "$effects" | tr '\n' '|')
[ "$devnode" = "devnode disable $keyboard persistent|devnode disable $keyboard persistent|devnode enable $keyboard|" ] ||
  fail "the keyboard was not held back again after it was plugged in again: $(cat "$effects")"
# It typed only from its first arrival to the guard's disable: plugged in
# again, it never ran.
typed=$(grep -c '^keyboard live HID\\VID_1A86&PID_E026' "$effects" || true)
[ "$typed" = 1 ] || fail "the held keyboard ran again after it was plugged in again: $(cat "$effects")"
echo "$check_name: linux: under ACTIVE the late keyboard was held back as pending, again after it was plugged in again, and APPROVE stored it and enabled it"
