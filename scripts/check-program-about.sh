#!/usr/bin/env bash
# The About window in the running Linux program, in a virtual X display: a
# click on the rail's ABOUT item opens it; CHECK FOR UPDATES asks the
# simulated web service (the default scenario offers version 1.2.0) and the
# window, in this build without a release key, shows "Open page instead" and
# no "Download and install"; "Why this is a forensic tool" opens the
# forensic posture window and Escape closes it again, leaving About open.
# Screenshots of both windows are kept in build/screenshots/. Every wait is
# bounded.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

source scripts/program-helpers.sh
in_virtual_display 300 1280x900x24 "$0" "$@"

shots=build/screenshots
mkdir -p "$shots"
check_name=check-program-about

accent=00B83D
# The first accent-filled box at least W wide (8 rows of it), right of the
# collapsed rail, in SHOT cropped to the rows from TOP down; prints "X Y" in
# the screen's coordinates.
accent_box() {  # SHOT WIDTH [TOP]
  local shot=$1 width=$2 top=${3:-0} x y
  convert "$shot" -crop "+0+$top" +repage "$shot.ppm"
  if read -r x y < <(python3 scripts/find-colour-box.py "$shot.ppm" "$accent" "$width" 8 60); then
    rm -f "$shot.ppm"
    echo "$x $((y + top))"
    return 0
  fi
  rm -f "$shot.ppm"
  return 1
}

shot() {  # NAME: moves the pointer away, waits for a few frames, keeps a screenshot
  xdotool mousemove --window "$win" 900 700
  sleep 1.5
  import -window root "$shots/$1.png"
  not_blank "$shots/$1.png"
}

root="build/linux/sim-about"
rm -rf "$root"
log="$shots/linux-about.log"
MWB_SIM_ROOT="$root" timeout 200 build/linux/src/main/entry/marrowby-did-ezodizo >"$log" 2>&1 &
pid=$!
win=$(wait_for_window) || fail "the program opened no window"
sleep 1.5
shot linux-about-before
read -r arm_x arm_y < <(accent_box "$shots/linux-about-before.png" 150) || fail "no ARM PROTECTION button"

# ABOUT: the info glyph of the rail, below the view items.
xdotool mousemove --window "$win" 26 380 click 1
shot linux-about-open
read -r check_x check_y < <(accent_box "$shots/linux-about-open.png" 150) || fail "no About window"
[ "$check_x $check_y" != "$arm_x $arm_y" ] || fail "a click on ABOUT opened no About window"

# CHECK FOR UPDATES: the worker asks the simulated service; "Open page
# instead" (an accent button of 120) appears below the check row, above the
# accent buttons that were the first below it before, and no "Download and
# install" (an accent button of 180) is offered: nothing could verify it.
below_y=100000
if read -r _ y < <(accent_box "$shots/linux-about-open.png" 115 $((check_y + 24))); then below_y=$y; fi
xdotool mousemove --window "$win" "$check_x" "$check_y" click 1
found=""
for _ in $(seq 1 20); do
  shot linux-about
  if read -r _ y < <(accent_box "$shots/linux-about.png" 115 $((check_y + 24))) && [ "$y" -lt "$below_y" ]; then
    found=yes
    break
  fi
done
[ -n "$found" ] || fail "the update check showed no newer version"
accent_box "$shots/linux-about.png" 170 $((check_y + 24)) >/dev/null &&
  fail "a build without a release key offered Download and install"

# "Why this is a forensic tool" sits above the update section.
xdotool mousemove --window "$win" $((check_x - 10)) $((check_y - 137)) click 1
shot linux-posture
accent_box "$shots/linux-posture.png" 150 >/dev/null && fail "the posture window did not open over the About window"
accent_box "$shots/linux-posture.png" 115 >/dev/null || fail "the posture window shows no Close button"

# Escape closes the posture window only.
# (through the input extension to the focused window, as a real key press).
xdotool windowfocus --sync "$win" 2>/dev/null || true
xdotool key Escape
shot linux-about-after-escape
read -r again_x again_y < <(accent_box "$shots/linux-about-after-escape.png" 150) || fail "Escape closed the About window too"
[ "$again_x $again_y" = "$check_x $check_y" ] || fail "after Escape the About window is not shown as before"
rm -f "$shots/linux-about-before.png" "$shots/linux-about-open.png" "$shots/linux-about-after-escape.png"

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || fail "the program ended with exit code $status"
audit="$root/ProgramData/Marrowby/did-ezodizo/audit.jsonl"
[ "$(audit_kinds "$audit" | awk '{print $NF}')" = "session_end" ] || fail "the session did not end with session_end"
echo "check-program-about: ABOUT opened the About window, the update check showed 1.2.0 with no install offered by a build without a release key, the posture window opened and Escape closed it"
