#!/usr/bin/env bash
# The Windows build's window as Windows users expect it, under Wine in a
# virtual X display, with screenshots kept in build/screenshots/:
#   - on a screen of 1920 x 1080 pixels at 144 dpi (150 %) the whole window
#     fits, its status bar included (its start size, 1020 x 740 points, would
#     take 1530 x 1110 pixels there), and the whole interface is drawn at that
#     scale: the collapsed rail is 78 pixels wide and ARM PROTECTION 330 x 54;
#   - a quick click on ARM PROTECTION (press and release sent with no pause
#     between them) arms the blocker, which the audit log records, and a close
#     request ends the session cleanly;
#   - when the OpenGL driver is too old to draw the window, the program says so
#     in a message box and ends with exit code 1, without starting a session.
# The Wine prefix is one of its own (build/wineprefix-144dpi). Every wait is
# bounded.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

source scripts/program-helpers.sh
in_virtual_display 400 1920x1080x24 "$0" "$@"

shots=build/screenshots
mkdir -p "$shots"
check_name=check-program-windows-window
export MWB_WINEPREFIX="$here/build/wineprefix-144dpi"
source scripts/wine-env.sh
# The screen's resolution, as the desktop's display settings store it.
wine_set_log_pixels 144 || fail "the Wine prefix's LogPixels could not be set"

shot="$shots/windows-program-144dpi.png"
start_under_wine "$shots/windows-program-144dpi.log"
sleep 3
import -window "$win" "$shot"
not_blank "$shot"

# The whole window on the screen: its client area (the X window Wine draws
# it in) ends inside the 1920 x 1080 screen, and its last rows are the status
# bar's fill (#131814) from the rail to the theme toggle.
read -r wx wy ww wh < <(xwininfo -id "$win" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
  /^ *Width:/ { w = $NF } /^ *Height:/ { h = $NF } END { print x, y, w, h }')
[ "$wx" -ge 0 ] && [ "$wy" -ge 0 ] && [ $(( wx + ww )) -le 1920 ] && [ $(( wy + wh )) -le 1080 ] \
  || fail "the window's client area (${ww} x ${wh} at ${wx},${wy}) does not fit the 1920 x 1080 screen"
screen_shot="$shots/windows-program-144dpi-screen.png"
import -window root "$screen_shot"
status_row=$(( wy + wh - 8 ))
status_fill=$(convert "$screen_shot" -crop "$(( ww / 2 ))x1+$(( wx + 120 ))+${status_row}" -depth 8 txt:- \
  | grep -c '#131814' || true)
[ "$status_fill" -ge $(( ww / 4 )) ] \
  || fail "the status bar is not drawn at the foot of the window on the screen ($status_fill of $(( ww / 2 )) pixels)"

# The rail: the run of its fill from the window's left edge, on a row between
# its items and its foot, up to the separator line along its inner edge.
rail=$(convert "$shot" -crop "200x1+0+$(( $(identify -format '%h' "$shot") * 3 / 4 ))" -depth 8 txt:- \
  | awk -F'[ ,:]+' '/#131814/ { if ($1 == n) n++ } END { print n + 0 }')
[ "$rail" -ge 76 ] && [ "$rail" -le 78 ] || fail "the collapsed rail is ${rail} pixels wide at 144 dpi (expected 78 with its edge)"

# ARM PROTECTION: a solid strip of the accent colour 300 wide above its label
# exists only when the button is drawn at 150 %.
read -r x y < <(find_colour_box "$shot" 00B83D 300 8 100) \
  || fail "no ARM PROTECTION button drawn at 150 % in $shot"
y=$(( y + 20 ))  # from the strip above the label into the button's middle

# A quick click: press and release with no pause, so both usually reach the
# program between two of its frames.
xdotool mousemove --window "$win" "$x" "$y" mousedown 1 mouseup 1
audit="$data/audit.jsonl"
wait_for_audit "$audit" '"kind":"armed_state_changed"' || fail "the quick click on ARM PROTECTION did not arm the blocker"
sleep 1
import -window "$win" "$shots/windows-program-144dpi-armed.png"

close_under_wine "$win"
expect_clean_end "$audit" "session_start armed_state_changed session_end "
echo "check-program-windows-window: fits a 1920 x 1080 screen at 150 % (client area ${ww} x ${wh}), a quick click armed the blocker, a close request ended the session"

# A driver that offers only OpenGL 2.1 (Mesa's override stands in for a remote
# session or a virtual machine without OpenGL 3).
start_under_wine "$shots/windows-program-no-gl3.log" MESA_GL_VERSION_OVERRIDE=2.1
sleep 2  # `win` is the message box, which carries the program's name
import -window root "$shots/windows-program-no-gl3.png"
not_blank "$shots/windows-program-no-gl3.png"
# Its OK button takes Return once the box has the keyboard focus.
for _ in $(seq 1 20); do
  xdotool windowfocus "$win" key Return 2>/dev/null || true
  kill -0 "$pid" 2>/dev/null || break
  sleep 1
done
if kill -0 "$pid" 2>/dev/null; then
  kill "$pid" 2>/dev/null || true
  fail "the message box of the failed start did not close on Return"
fi
status=0
wait "$pid" || status=$?
[ "$status" -eq 1 ] || fail "the failed start ended with exit code $status, not 1"
grep -q '^Error: OpenGL 3.0 or newer is needed; the driver offers "2.1' "$log" || fail "no error text for the failed start"
[ ! -e "$data/audit.jsonl" ] || fail "the failed start wrote an audit log"
echo "check-program-windows-window: without OpenGL 3 a message box said why and the program ended with exit code 1"
