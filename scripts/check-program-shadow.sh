#!/usr/bin/env bash
# Runs the Linux program under a virtual X display (Xvfb) on the default
# scenario and drives the SHADOW MODE view: the driver card shows the driver
# missing, INSTALL DRIVER stages and starts the simulated machine's driver,
# and "Shadow mount RO" mounts the scenario's USB disk read-only. The
# simulated machine's effects (written to effects.log in its root when the
# program ends) must show the service started, the disk taken offline and the
# virtual disk attached read-only. Screenshots are kept in build/screenshots/.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

if [ -z "${MWB_SCREENSHOT_IN_XVFB:-}" ]; then
  MWB_SCREENSHOT_IN_XVFB=1 exec timeout 400 xvfb-run -a -s "-screen 0 1280x900x24" "$0" "$@"
fi

source scripts/program-helpers.sh

# Clicks the centre of the first (or, with `last`, the lowest) block of a
# colour on a fresh screenshot; fails naming `what` when there is none.
click_box() {  # click_box NAME RRGGBB WIDTH HEIGHT MIN_X [last]
  local name=$1 shot="$shots/linux-shadow-$1.png" x y
  shift
  import -window root "$shot"
  not_blank "$shot"
  convert "$shot" "${shot%.png}.ppm"
  read -r x y < <(python3 scripts/find-colour-box.py "${shot%.png}.ppm" "$@") || fail "no $name on the screen"
  rm -f "${shot%.png}.ppm"
  xdotool mousemove --window "$win" "$x" "$y" click 1
  sleep 1.5
}

root="build/linux/sim-shadow"
rm -rf "$root"
log="$shots/linux-shadow.log"
MWB_SIM_ROOT="$root" timeout 300 build/linux/src/main/entry/marrowby-did-ezodizo >"$log" 2>&1 &
pid=$!
win=$(wait_for_window) || fail "the program opened no window"
sleep 1.5

# The rail's SHADOW MODE item: the fifth view item below PROTECTION.
xdotool mousemove --window "$win" 26 278 click 1
sleep 1.5
# INSTALL DRIVER is the one button filled with the accent colour.
click_box install-driver 00B83D 80 14 80
# The mount card's "Shadow mount RO" is the lowest plain button.
click_box mount-disk "$MWB_PLAIN_BUTTON_FILL" 40 12 80 last
import -window root "$shots/linux-shadow-mounted.png"
not_blank "$shots/linux-shadow-mounted.png"

kill -TERM "$pid"
expect_clean_end "$root/ProgramData/Marrowby/did-ezodizo/audit.jsonl" "session_start session_end "
effects="$root/effects.log"
[ -f "$effects" ] || fail "the program left no effects.log"
grep -qx 'service MarrowbyShadow started' "$effects" || fail "the driver's service was not started"
grep -qx 'disk 1 offline on' "$effects" || fail "disk 1 was not taken offline"
grep -qx 'unit 0 attached \\\\.\\PhysicalDrive1 as E: read-only' "$effects" || fail "disk 1 was not mounted read-only"
echo "check-program-shadow: the driver was installed and disk 1 mounted read-only through the simulated driver"
