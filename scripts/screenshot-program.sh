#!/usr/bin/env bash
# Runs the program in a virtual X display (Xvfb) and checks the main road with
# screenshots kept in build/screenshots/. Every wait is bounded.
#
#   screenshot-program.sh linux    the Linux build on the default scenario: a
#                                  click on ARM PROTECTION, then the second
#                                  disk's arrival must show it blocked; SIGTERM
#                                  must end the run with session_end
#   screenshot-program.sh windows  the Windows build under Wine: it opens its
#                                  window and ends cleanly on a close request
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
target=${1:?usage: screenshot-program.sh linux|windows}

source scripts/program-helpers.sh
in_virtual_display 400 1280x900x24 "$0" "$@"

shots=build/screenshots
mkdir -p "$shots"

case "$target" in
linux)
  root="build/linux/sim-screenshot"
  rm -rf "$root"
  log="$shots/linux-program.log"
  MWB_SIM_ROOT="$root" timeout 300 build/linux/src/main/entry/marrowby-did-ezodizo >"$log" 2>&1 &
  pid=$!
  win=$(wait_for_window) || fail "the program opened no window"
  sleep 1.5
  import -window root "$shots/linux-program-start.png"
  not_blank "$shots/linux-program-start.png"

  # ARM PROTECTION is the one large button filled with the accent colour.
  read -r x y < <(find_colour_box "$shots/linux-program-start.png" 00B83D 60 14 80) \
    || fail "no ARM PROTECTION button on the screen"
  xdotool mousemove --window "$win" "$x" "$y" click 1

  # The second disk arrives 6 s after the start; give it time and a few frames.
  audit="$root/ProgramData/Marrowby/did-ezodizo/audit.jsonl"
  wait_for_audit "$audit" '"kind":"device_blocked".*"disk_number":2' || fail "the second disk was not blocked"
  race_window=$(grep -o '"kind":"device_blocked"[^}]*"disk_number":2,[^}]*' "$audit" | head -n 1 |
    sed -n 's/.*"race_window_ms":\(-\{0,1\}[0-9]*\).*/\1/p')
  [ -n "$race_window" ] || fail "the blocked disk's race_window_ms is not in the audit log"
  sleep 1.5
  import -window root "$shots/linux-program-blocked.png"
  not_blank "$shots/linux-program-blocked.png"

  kill -TERM "$pid"
  expect_clean_end "$audit" "session_start armed_state_changed device_arrived device_blocked session_end "
  echo "screenshot-program: linux: armed, the arriving disk was blocked and audited (race_window_ms=$race_window), SIGTERM ended the session"
  ;;
windows)
  source scripts/wine-env.sh
  start_under_wine "$shots/windows-program.log"
  sleep 3
  import -window root "$shots/windows-program.png"
  not_blank "$shots/windows-program.png"

  close_under_wine "$win"
  expect_clean_end "$data/audit.jsonl" "session_start session_end "
  echo "screenshot-program: windows: the window opened and a close request ended the session"
  ;;
*) echo "usage: screenshot-program.sh linux|windows" >&2; exit 2 ;;
esac
