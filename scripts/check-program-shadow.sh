#!/usr/bin/env bash
# Runs the Linux program under a virtual X display (Xvfb) on the default
# scenario and drives the SHADOW MODE view: the driver card shows the driver
# missing, INSTALL DRIVER stages and starts the simulated machine's driver,
# and "Shadow mount RO" mounts the scenario's USB disk read-only. The
# simulated machine's effects (written to effects.log in its root when the
# program ends) must show the service started, the disk switched read-only
# before it is taken offline, and its partition attached read-only at its
# offset. A second run, on a copy of the scenario in
# which the second disk arrives offline and the driver refuses its attach,
# must leave that disk offline (it is never brought online). Screenshots are
# kept in build/screenshots/.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

source scripts/program-helpers.sh
in_virtual_display 400 1280x900x24 "$0" "$@"

shots=build/screenshots
mkdir -p "$shots"
check_name=check-program-shadow

# Takes the screenshot NAME and prints where FINDER points, given the
# screenshot as PPM and then ARGS; fails when it finds nothing.
shot_and_find() {  # shot_and_find NAME FINDER ARGS...
  local shot="$shots/linux-shadow-$1.png" finder=$2 status=0
  shift 2
  import -window root "$shot"
  not_blank "$shot"
  convert "$shot" "${shot%.png}.ppm"
  $finder "${shot%.png}.ppm" "$@" || status=1
  rm -f "${shot%.png}.ppm"
  return $status
}
find_colour_box() { python3 scripts/find-colour-box.py "$@"; }
click_at() { xdotool mousemove --window "$win" "$1" "$2" click 1; sleep 1.5; }

# The lowest plain button inside the cards: its frame's left edge is a short
# vertical line near the border colour (anti-aliased where the button stands
# between pixels); the cards' own edges are long.
lowest_plain_button() {
  python3 - "$1" <<'PY'
import sys
data = open(sys.argv[1], "rb").read().split(b"\n", 3)
w, h = map(int, data[1].split())
px = data[3]
edge = bytes.fromhex("2D3833")
def near(i):
    return all(abs(px[i + c] - edge[c]) <= 12 for c in range(3))
best = None
for x in range(230, w - 30):
    run = 0
    for y in range(h):
        if near((y * w + x) * 3):
            run += 1
            continue
        mid = y - run // 2
        if 18 <= run <= 32 and (best is None or mid > best[1] or (mid == best[1] and x < best[0])):
            best = (x, mid)
        run = 0
if best is None:
    sys.exit(1)
print(best[0] + 24, best[1])
PY
}

# One run: starts the program on the scenario file SCENARIO in ROOT,
# waits for the second disk, installs the driver and clicks "Shadow mount RO"
# beside the second disk, then ends the session. NAME tags its screenshots.
mount_second_disk() {  # mount_second_disk NAME ROOT SCENARIO
  local name=$1 root=$2 scenario=$3 x y
  log="$shots/linux-shadow-$name.log"
  MWB_SCENARIO="$scenario" MWB_SIM_ROOT="$root" timeout 300 build/linux/src/main/entry/marrowby-did-ezodizo \
    >"$log" 2>&1 &
  pid=$!
  win=$(wait_for_window) || fail "the program opened no window"
  # The scenario's second disk arrives 6 s after the start.
  audit="$root/ProgramData/Marrowby/did-ezodizo/audit.jsonl"
  wait_for_audit "$audit" '"kind":"device_arrived".*"disk_number":2' || fail "the second disk did not arrive"
  sleep 1.5

  # The rail's SHADOW MODE item: the fifth view item below PROTECTION.
  xdotool mousemove --window "$win" 26 278 click 1
  sleep 1.5
  # INSTALL DRIVER is the one button filled with the accent colour.
  read -r x y < <(shot_and_find "$name-view" find_colour_box 00B83D 36 20 190) || fail "no INSTALL DRIVER button"
  click_at "$x" "$y"
  # The mount card's "Shadow mount RO" beside the second disk, the lowest row.
  read -r x y < <(shot_and_find "$name-installed" lowest_plain_button) || fail "no Shadow mount RO button"
  click_at "$x" "$y"
  import -window root "$shots/linux-shadow-$name-mounted.png"
  not_blank "$shots/linux-shadow-$name-mounted.png"

  kill -TERM "$pid"
  # The mount switches the disk read-only through the guard first.
  expect_clean_end "$audit" "session_start device_arrived device_blocked session_end "
  effects="$root/effects.log"
  [ -f "$effects" ] || fail "the program left no effects.log"
}

root="build/linux/sim-shadow"
rm -rf "$root"
mount_second_disk mounted "$root" assets/scenarios/default.json
grep -qx 'service MarrowbyShadow started' "$effects" || fail "the driver's service was not started"
grep -qx 'disk 2 offline on' "$effects" || fail "disk 2 was not taken offline"
# Read-only before offline: going offline flushes a volume mounted read-write.
read_only_at=$(grep -nx 'disk 2 read-only on' "$effects" | head -1 | cut -d: -f1)
offline_at=$(grep -nx 'disk 2 offline on' "$effects" | head -1 | cut -d: -f1)
[ -n "$read_only_at" ] && [ "$read_only_at" -lt "$offline_at" ] ||
  fail "disk 2 was not read-only before it went offline: $(cat "$effects")"
# Its partition, at its offset, so that the letter shows its file system.
grep -qxF 'unit 0 attached \\.\PhysicalDrive2 at 1048576 as F: read-only (FAT32)' "$effects" ||
  fail "disk 2's partition was not mounted read-only: $(cat "$effects")"

# The second disk arrives offline and its attach fails.
root="build/linux/sim-shadow-offline"
rm -rf "$root"
mkdir -p "$root"
scenario="$root/../sim-shadow-offline-scenario.json"
python3 - assets/scenarios/default.json "$scenario" <<'PY'
import json, sys
s = json.load(open(sys.argv[1]))
for event in s["disks"]["timeline"]:
    if event.get("arrive", {}).get("number") == 2:
        event["arrive"]["offline"] = True
s.setdefault("programs", []).append(
    {"program": "imdisk.exe",
     "args": ["-a", "-t", "file", "-o", "ro,rem", "-f", "\\\\.\\PhysicalDrive2", "-b", "1048576",
              "-s", "15489564672", "-m", "#:"],
     "exit_code": 1, "stdout": "Creating device...\r\n",
     "stderr": "Error creating virtual disk:\r\nAccess is denied.\r\n"})
json.dump(s, open(sys.argv[2], "w"), indent=1)
PY
mount_second_disk offline "$root" "$scenario"
grep -q 'attached' "$effects" && fail "disk 2 was attached: $(cat "$effects")"
grep -qF -- '-f \\.\PhysicalDrive2' "$effects" || fail "no attach of disk 2 was tried: $(cat "$effects")"
grep -q '^disk 2 offline' "$effects" && fail "disk 2 was switched although it was offline: $(cat "$effects")"
echo "check-program-shadow: the driver was installed and disk 2 mounted read-only through the simulated driver;" \
  "a failed attach of an offline disk left it offline"
