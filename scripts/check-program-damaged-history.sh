#!/usr/bin/env bash
# Runs the Linux program in a virtual X display (Xvfb) on the default
# scenario with a damaged device history in its data folder, and checks that
# the posture card shows the quarantine text (in the warning colour, below the
# arm button) and that the file was moved aside. The screenshot is kept in
# build/screenshots/. Every wait is bounded.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

source scripts/program-helpers.sh
in_virtual_display 300 1280x900x24 "$0" "$@"

shots=build/screenshots
mkdir -p "$shots"
log="$shots/linux-program-damaged-history.log"
check_name=check-program-damaged-history

root="build/linux/sim-damaged-history"
data="$root/ProgramData/Marrowby/did-ezodizo"
rm -rf "$root"
mkdir -p "$data"
printf '{"version": 1, "records": [' >"$data/history.json"

MWB_SIM_ROOT="$root" timeout 200 build/linux/src/main/entry/marrowby-did-ezodizo >"$log" 2>&1 &
pid=$!
wait_for_window >/dev/null || fail "the program opened no window"
sleep 1.5
shot="$shots/linux-program-damaged-history.png"
import -window root "$shot"
not_blank "$shot"
convert "$shot" "$shots/damaged-history.ppm"

# The posture card's lines below the arm button: the quarantine text is drawn
# in the warning colour there, and nothing else in that band is.
read -r _ arm_y < <(python3 scripts/find-colour-box.py "$shots/damaged-history.ppm" 00B83D 60 14 80) \
  || fail "no ARM PROTECTION button on the screen"
warning=$(python3 scripts/count-colour.py "$shots/damaged-history.ppm" F5A623 40 60 $((arm_y + 20)) 1020 $((arm_y + 140)))
rm -f "$shots/damaged-history.ppm"
[ "$warning" -ge 20 ] || fail "no quarantine text in the posture card ($warning warning-coloured pixels)"

ls "$data"/history.json.broken-* >/dev/null 2>&1 || fail "the damaged history was not moved aside"

kill -TERM "$pid"
expect_clean_end "$data/audit.jsonl" "session_start session_end "
echo "check-program-damaged-history: the posture card shows the quarantine text ($warning warning-coloured pixels)"
