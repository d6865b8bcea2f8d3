#!/usr/bin/env bash
# Runs the UI kit's demonstration program in a virtual X display (Xvfb), takes
# a screenshot of the whole screen once the program has drawn its first
# frames, checks that the picture is not blank and that the program ends by
# itself with exit code 0. Every wait is bounded.
# Usage: screenshot-demo.sh OUTPUT.png PROGRAM [ARGS...]
#   (PROGRAM may be "wine64 path/to/ui_kit_demo.exe" split into words)
set -euo pipefail
out=${1:?usage: screenshot-demo.sh OUTPUT.png PROGRAM [ARGS...]}
shift
[ $# -gt 0 ] || { echo "usage: screenshot-demo.sh OUTPUT.png PROGRAM [ARGS...]" >&2; exit 2; }

source "$(dirname "$0")/program-helpers.sh"
in_virtual_display 300 1024x768x24 "$0" "$out" "$@"

mkdir -p "$(dirname "$out")"
log="${out%.png}.log"
rm -f "$out" "$log"
timeout 180 "$@" --frames 60 >"$log" 2>&1 &
pid=$!

# Wait (at most 150 s: a fresh Wine prefix starts slowly) for the settled frame.
for _ in $(seq 1 300); do
  if grep -q "ui_kit_demo: frame 3 drawn" "$log"; then break; fi
  if ! kill -0 "$pid" 2>/dev/null; then break; fi
  sleep 0.5
done
if ! grep -q "ui_kit_demo: frame 3 drawn" "$log"; then
  kill "$pid" 2>/dev/null || true
  echo "screenshot-demo: the demonstration drew no frame; its output:" >&2
  cat "$log" >&2
  exit 1
fi
sleep 0.5
import -window root "$out"

status=0
wait "$pid" || status=$?
if [ "$status" -ne 0 ] || ! grep -q "ui_kit_demo: on_exit after 60 frames" "$log"; then
  echo "screenshot-demo: the demonstration did not end cleanly (exit $status); its output:" >&2
  cat "$log" >&2
  exit 1
fi

# A blank screen has one colour; the frame's widgets and text bring many.
colours=$(identify -format '%k' "$out")
if [ "$colours" -lt 8 ]; then
  echo "screenshot-demo: $out is blank ($colours colours)" >&2
  exit 1
fi
echo "screenshot-demo: $out shows the frame ($colours colours)"
