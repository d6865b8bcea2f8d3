#!/usr/bin/env bash
# The Linux build ends its session when its window or its display goes away,
# as when its window is closed: in a virtual X display,
#   1. another X client destroys the program's window;
#   2. the X server drops the program's connection (xdotool windowkill, as
#      when the display goes away).
# Each time the program must end by itself with exit code 0 and its audit
# trail must end with session_end. Every wait is bounded.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

source scripts/program-helpers.sh
in_virtual_display 300 1280x900x24 "$0" "$@"

shots=build/screenshots
mkdir -p "$shots"
check_name=check-program-window-gone

# Destroys the X window WIN as another client does (Xlib through ctypes).
destroy_window() {
  python3 - "$1" <<'PY'
import ctypes, sys
x11 = ctypes.CDLL("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDestroyWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
display = x11.XOpenDisplay(None)
if not display:
    sys.exit("cannot open the display")
x11.XDestroyWindow(display, int(sys.argv[1]))
x11.XSync(display, 0)
x11.XCloseDisplay(display)
PY
}

for how in destroyed connection-lost; do
  start_linux_without_disks "build/linux/sim-window-gone-$how" "$shots/linux-window-gone-$how.log"
  wait_for_audit "$audit" '"kind":"session_start"' || fail "no session_start in $audit"
  case "$how" in
  destroyed) destroy_window "$win" || fail "the window could not be destroyed" ;;
  connection-lost) xdotool windowkill "$win" ;;
  esac
  for _ in $(seq 1 40); do kill -0 "$pid" 2>/dev/null || break; sleep 0.5; done
  if kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null || true
    fail "the program ran on after its window was $how"
  fi
  expect_clean_end "$audit" "session_start session_end "
  echo "$check_name: window $how: the session ended with session_end"
done
echo "$check_name: the program ended its session when its window was destroyed and when its display connection was lost"
