#!/usr/bin/env bash
# The About window of the Windows build under Wine on a 144 dpi screen
# (150 %), in a virtual X display: the rail's ABOUT opens it, and it is drawn
# at the screen's scale like the rest of the window: its CHECK FOR UPDATES
# button is 255 x 42 pixels (170 x 28 points) and the label in it is drawn
# at 18 pixels (12 points), its capitals at least 11 pixels tall. A close
# request ends the session cleanly. Screenshots are kept in
# build/screenshots/. Every wait is bounded.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

source scripts/program-helpers.sh
in_virtual_display 400 1920x1200x24 "$0" "$@"

shots=build/screenshots
mkdir -p "$shots"
check_name=check-program-about-144dpi
export MWB_WINEPREFIX="$here/build/wineprefix-144dpi"
source scripts/wine-env.sh
wine_set_log_pixels 144 || fail "the Wine prefix's LogPixels could not be set"

start_under_wine "$shots/windows-about-144dpi.log"
audit="$data/audit.jsonl"
sleep 3
before="$shots/windows-about-144dpi-before.png"
import -window "$win" "$before"
not_blank "$before"

# The run of COLOUR along row Y of SHOT through X: prints "FIRST LAST".
run_in_row() {  # SHOT COLOUR X Y
  convert "$1" -crop "$(identify -format '%w' "$1")x1+0+$4" -depth 8 txt:- \
    | awk -F'[ ,:]+' -v c="$3" -v want="#$2" '$0 ~ want { if ($1 == e + 1 && s != "") e = $1; else if ($1 <= c) { s = $1; e = $1 } }
                                               END { print s, e }'
}
# The same down column X through Y.
run_in_column() {  # SHOT COLOUR X Y
  convert "$1" -crop "1x$(identify -format '%h' "$1")+$3+0" -depth 8 txt:- \
    | awk -F'[ ,:]+' -v c="$4" -v want="#$2" '$0 ~ want { if ($2 == e + 1 && s != "") e = $2; else if ($2 <= c) { s = $2; e = $2 } }
                                               END { print s, e }'
}

# ARM PROTECTION on the page, masked out below so that the first wide accent
# box found is the About window's.
read -r arm_x arm_y < <(find_colour_box "$before" 00B83D 300 8 100) || fail "no ARM PROTECTION button in $before"
read -r arm_left arm_right < <(run_in_row "$before" 00B83D "$arm_x" "$arm_y")
read -r arm_top arm_bottom < <(run_in_column "$before" 00B83D "$arm_x" "$arm_y")

# ABOUT: the info glyph of the rail (26, 380 points), below the view items.
xdotool mousemove --window "$win" 39 570 click 1
xdotool mousemove --window "$win" 1300 1000
sleep 2
open="$shots/windows-about-144dpi.png"
import -window "$win" "$open"
masked="$shots/windows-about-144dpi-masked.png"
convert "$open" -fill black -draw "rectangle $arm_left,$arm_top $arm_right,$arm_bottom" "$masked"

read -r x y < <(find_colour_box "$masked" 00B83D 240 8 100) \
  || fail "no CHECK FOR UPDATES button drawn at 150 % in $open"
read -r left right < <(run_in_row "$masked" 00B83D "$x" "$y")
read -r top bottom < <(run_in_column "$masked" 00B83D $(( left + 4 )) "$y")
width=$(( right - left + 1 ))
height=$(( bottom - top + 1 ))
[ "$width" -ge 251 ] && [ "$width" -le 259 ] && [ "$height" -ge 39 ] && [ "$height" -le 45 ] \
  || fail "CHECK FOR UPDATES is ${width} x ${height} pixels at 144 dpi (expected 255 x 42)"

# Its label: the rows of the button's inner part that hold any pixel that is
# not the accent fill.
label_rows=$(convert "$masked" -crop "$(( width - 16 ))x$(( height - 4 ))+$(( left + 8 ))+$(( top + 2 ))" -depth 8 txt:- \
  | awk -F'[ ,:]+' '!/^#/ && !/#00B83D/ { rows[$2] = 1 } END { n = 0; for (r in rows) n++; print n }')
[ "$label_rows" -ge 11 ] || fail "the CHECK FOR UPDATES label is ${label_rows} pixels tall at 144 dpi (drawn at 100 %?)"
rm -f "$masked" "$before"

close_under_wine "$win"
[ "$(audit_kinds "$audit" | awk '{print $NF}')" = "session_end" ] || fail "the session did not end with session_end"
echo "$check_name: at 144 dpi the About window draws CHECK FOR UPDATES ${width} x ${height} with a label ${label_rows} pixels tall"
