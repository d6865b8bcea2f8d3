#!/usr/bin/env bash
# The navigation rail opens over the page, so a click aimed at ARM PROTECTION
# as it was drawn lands on it also while the rail is still open:
#   1. a screenshot shows ARM PROTECTION where the page draws it;
#   2. the pointer rests on the collapsed rail, which opens;
#   3. the pointer goes straight to a point of ARM PROTECTION as drawn in 1,
#      just right of the open rail, and clicks at once (press and release
#      sent with no pause), before the rail has closed.
#   4. then, at points across the whole width of ARM PROTECTION as drawn in
#      1 (the left part lies under the open rail), the pointer rests on the
#      rail, clicks its DEVICES item, goes straight to the point and clicks at
#      once; before each, a click on the button's middle disarms again.
# Every click must arm or disarm as aimed (armed_state_changed, "armed" true
# after each click aimed from the rail) and leave the panic lockdown alone:
# the audit trail holds session_start, one armed_state_changed a click and
# session_end, nothing else.
#
#   check-program-rail-overlay.sh linux     the Linux build under Xvfb
#   check-program-rail-overlay.sh windows   the Windows build under Wine on a
#                                           144 dpi screen (150 %)
# Screenshots are kept in build/screenshots/. Every wait is bounded.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
target=${1:?usage: check-program-rail-overlay.sh linux|windows}

source scripts/program-helpers.sh
in_virtual_display 300 1920x1200x24 "$0" "$@"

shots=build/screenshots
mkdir -p "$shots"
check_name="check-program-rail-overlay ($target)"

case "$target" in
linux)
  scale=1
  start_linux_without_disks build/linux/sim-rail-overlay "$shots/linux-rail-overlay.log"
  ;;
windows)
  scale=1.5
  export MWB_WINEPREFIX="$here/build/wineprefix-144dpi"
  source scripts/wine-env.sh
  wine_set_log_pixels 144 || fail "the Wine prefix's LogPixels could not be set"
  start_under_wine "$shots/windows-rail-overlay.log"
  audit="$data/audit.jsonl"
  ;;
*) echo "usage: check-program-rail-overlay.sh linux|windows" >&2; exit 2 ;;
esac
px() { python3 -c "import sys; print(round(float(sys.argv[1]) * $scale))" "$1"; }

sleep 3
before="$shots/$target-rail-overlay-before.png"
import -window "$win" "$before"
not_blank "$before"
height=$(identify -format '%h' "$before")

# ARM PROTECTION: the solid accent fill above its label.
read -r arm_x arm_y < <(find_colour_box "$before" 00B83D "$(px 60)" "$(px 8)" "$(px 60)") \
  || fail "no ARM PROTECTION button in $before"
# Its left and right ends: the run of the fill through its centre on its row.
read -r arm_left arm_right < <(convert "$before" -crop "$(identify -format '%w' "$before")x1+0+$arm_y" -depth 8 txt:- \
  | awk -F'[ ,:]+' -v c="$arm_x" '/#00B83D/ { if ($1 == e + 1 && s != "") e = $1; else if ($1 <= c) { s = $1; e = $1 } }
                                   END { print s, e }')
[ -n "$arm_left" ] && [ "$arm_right" -gt "$arm_left" ] || fail "no ends of ARM PROTECTION on row $arm_y"

# The pointer rests on the rail, which opens.
xdotool mousemove --window "$win" "$(px 26)" "$(( height * 3 / 4 ))"
sleep 1.5
open="$shots/$target-rail-overlay-open.png"
import -window "$win" "$open"
# The open rail's width: the run of its fill from the left edge on a row
# between its items and its foot.
rail=$(convert "$open" -crop "$(px 400)x1+0+$(( height * 3 / 4 ))" -depth 8 txt:- \
  | awk -F'[ ,:]+' '/#131814/ { if ($1 == n) n++ } END { print n + 0 }')
[ "$rail" -ge "$(px 180)" ] || fail "the rail did not open under the pointer (${rail} pixels wide)"

# A point of ARM PROTECTION as drawn before the hover, just right of the open rail.
x=$(( rail + $(px 12) ))
colour=$(convert "$before" -crop "1x1+$x+$arm_y" -depth 8 txt:- | grep -o '#[0-9A-F]\{6\}' | head -1)
[ "$colour" = "#00B83D" ] || fail "($x, $arm_y) is not on ARM PROTECTION as drawn ($colour)"

# Straight there and a quick click, while the rail is still open.
xdotool mousemove --window "$win" "$x" "$arm_y" mousedown 1 mouseup 1
wait_for_audit "$audit" '"kind":"armed_state_changed"' \
  || fail "the click aimed at ARM PROTECTION as drawn did not arm the blocker: $(audit_kinds "$audit")"
sleep 1
import -window "$win" "$shots/$target-rail-overlay-armed.png"

# Across the whole width, each time right after a click on the rail's DEVICES
# item (its glyph on the collapsed strip; the view stays DEVICES).
armed_entries() { grep -c '"kind":"armed_state_changed"' "$audit" || true; }
wait_for_entries() {  # N: waits (at most 20 s) for N armed_state_changed entries
  for _ in $(seq 1 40); do
    [ "$(armed_entries)" -ge "$1" ] && return 0
    sleep 0.5
  done
  [ "$(armed_entries)" -ge "$1" ]
}
entries=1
width=$(( arm_right - arm_left ))
for x in $(( arm_left + $(px 3) )) $(( arm_left + width / 4 )) $(( arm_left + width / 2 )) \
         $(( arm_left + width * 3 / 4 )) $(( arm_right - $(px 3) )); do
  xdotool mousemove --window "$win" "$arm_x" "$arm_y" click 1
  entries=$(( entries + 1 ))
  wait_for_entries "$entries" || fail "a click on DISARM did not disarm: $(audit_kinds "$audit")"
  xdotool mousemove --window "$win" "$(px 26)" "$(px 89)"
  sleep 0.8
  xdotool mousedown 1 mouseup 1
  sleep 0.3
  xdotool mousemove --window "$win" "$x" "$arm_y" mousedown 1 mouseup 1
  entries=$(( entries + 1 ))
  wait_for_entries "$entries" \
    || fail "after a click on a rail item, a click at x = $x on ARM PROTECTION did not arm: $(audit_kinds "$audit")"
  tail -n 1 "$audit" | grep -q '"armed":true' || fail "the click at x = $x did not arm: $(tail -n 1 "$audit")"
done
import -window "$win" "$shots/$target-rail-overlay-across.png"

case "$target" in
linux) kill -TERM "$pid" ;;
windows) close_under_wine "$win" ;;
esac
expect_clean_end "$audit" "session_start $(printf 'armed_state_changed %.0s' $(seq 1 "$entries"))session_end "
echo "$check_name: a click aimed at ARM PROTECTION as drawn armed the blocker while the rail was open, and so did clicks across its whole width right after a click on a rail item; the panic lockdown stayed as it was"
