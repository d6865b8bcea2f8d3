# Helpers of the program runs in CI, sourced by the screenshot and
# check-program scripts. They use $pid (the program's process), $log (its
# output, shown on failure), $shots (the screenshot folder) and $check_name
# (the prefix of failure messages).

# Starts the calling script again inside a virtual X display (Xvfb) of its
# own, ended after SECONDS, unless it already runs in one. The display never
# resets itself: a check that starts the program twice would otherwise meet
# it resetting when the first run's last connection closes.
in_virtual_display() {  # SECONDS SCREEN SCRIPT [ARGS...]
  local seconds=$1 screen=$2
  shift 2
  [ -n "${MWB_SCREENSHOT_IN_XVFB:-}" ] && return 0
  MWB_SCREENSHOT_IN_XVFB=1 exec timeout "$seconds" xvfb-run -a -s "-noreset -screen 0 $screen" "$@"
}

fail() { echo "${check_name:-screenshot-program}: $*" >&2; [ -f "${log:-}" ] && cat "$log" >&2; exit 1; }

wait_for_window() {  # prints the window id
  for _ in $(seq 1 300); do
    id=$(xdotool search --name "^Marrowby USB Write Blocker$" 2>/dev/null | head -1 || true)
    if [ -n "$id" ]; then echo "$id"; return 0; fi
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.5
  done
  return 1
}

not_blank() {
  local colours
  colours=$(identify -format '%k' "$1")
  [ "$colours" -ge 8 ] || fail "$1 is blank ($colours colours)"
}

# The centre "X Y" of the first solid block of colour RRGGBB, at least W x H
# pixels, right of MIN_X in the screenshot SHOT.png.
# Usage: find_colour_box SHOT.png RRGGBB W H MIN_X
find_colour_box() {
  local ppm="${1%.png}.ppm" found=0
  convert "$1" "$ppm"
  python3 scripts/find-colour-box.py "$ppm" "$2" "$3" "$4" "$5" || found=$?
  rm -f "$ppm"
  return "$found"
}

# The kinds of the audit log's entries, on one line.
audit_kinds() { LC_ALL=C sed -n 's/.*"kind":"\([a-z_]*\)".*/\1/p' "$1" | tr '\n' ' '; }

# Waits (at most 20 s) until the audit log has an entry matching PATTERN.
# Usage: wait_for_audit AUDIT_FILE PATTERN
wait_for_audit() {
  for _ in $(seq 1 40); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    sleep 0.5
  done
  grep -q "$2" "$1" 2>/dev/null
}

# Starts the Linux program on the simulated machine in ROOT (its scenario
# ROOT/scenario.json), waits for its window and its session_start, and clicks
# ARM PROTECTION (the screenshot it looks in is kept as SHOTS/NAME.png);
# sets `pid` and `win`.
# Usage: start_armed ROOT AUDIT_FILE NAME
start_armed() {
  MWB_SIM_ROOT="$1" MWB_SCENARIO="$1/scenario.json" timeout 200 build/linux/src/main/entry/marrowby-did-ezodizo \
    >"$log" 2>&1 &
  pid=$!
  win=$(wait_for_window) || fail "the program opened no window"
  wait_for_audit "$2" '"kind":"session_start"' || fail "the program wrote no session_start"
  sleep 1.5
  local shot="$shots/$3.png" arm_x arm_y
  import -window root "$shot"
  not_blank "$shot"
  read -r arm_x arm_y < <(find_colour_box "$shot" 00B83D 60 14 80) || fail "no ARM PROTECTION button on the screen"
  xdotool mousemove --window "$win" "$arm_x" "$arm_y" click 1
  wait_for_audit "$2" '"kind":"armed_state_changed","armed":true' || fail "the click on ARM PROTECTION did not arm"
}

# Waits for the program to end and checks its exit code and its audit trail.
# Usage: expect_clean_end AUDIT_FILE "kind kind ... "
expect_clean_end() {
  local status=0 kinds
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] || fail "the program ended with exit code $status"
  kinds=$(audit_kinds "$1")
  [ "$kinds" = "$2" ] || fail "unexpected audit trail: $kinds"
}

# Waits up to 20 s for an entry of the audit log that matches PATTERN.
# Usage: wait_for_audit AUDIT_FILE PATTERN || fail "..."
wait_for_audit() {
  for _ in $(seq 1 40); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    sleep 0.5
  done
  return 1
}

# Starts the Linux build on a fresh simulated machine in ROOT where no disk is
# present or arrives (the audit trail holds only what the check does); sets
# `log`, `pid`, `win` (its window) and `audit` (its audit log).
# Usage: start_linux_without_disks ROOT LOG_FILE
start_linux_without_disks() {
  rm -rf "$1"
  mkdir -p "$1"
  echo '{"disks": {"present": [], "timeline": []}}' >"$1/scenario.json"
  log=$2
  MWB_SIM_ROOT="$1" MWB_SCENARIO="$1/scenario.json" timeout 200 \
    build/linux/src/main/entry/marrowby-did-ezodizo >"$log" 2>&1 &
  pid=$!
  win=$(wait_for_window) || fail "the program opened no window"
  audit="$1/ProgramData/Marrowby/did-ezodizo/audit.jsonl"
}

# Starts the Windows build under Wine (scripts/wine-env.sh sourced) with a
# fresh data folder and the environment variables given as VAR=value; sets
# `log`, `pid`, `data` (the data folder) and `win` (its first window).
# Usage: start_under_wine LOG_FILE [VAR=value ...]
start_under_wine() {
  log=$1
  shift
  data="$WINEPREFIX/drive_c/ProgramData/Marrowby/did-ezodizo"
  rm -rf "$data"
  env "$@" timeout 300 /usr/lib/wine/wine64 build/windows/src/main/entry/marrowby-did-ezodizo.exe >"$log" 2>&1 &
  pid=$!
  win=$(wait_for_window) || fail "the program opened no window under Wine"
}

# Asks the Windows build under Wine to close (Alt+F4 reaches the window as
# WM_CLOSE) and waits at most 30 s for it to end.
close_under_wine() {
  xdotool windowfocus --sync "$1" key --window "$1" alt+F4 || true
  for _ in $(seq 1 60); do kill -0 "$pid" 2>/dev/null || break; sleep 0.5; done
  if kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    fail "the program did not end on a close request"
  fi
}
