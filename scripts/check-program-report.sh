#!/usr/bin/env bash
# Runs the Linux program in a virtual X display (Xvfb) and exports the
# forensic report from its REPORT view: a click on REPORT in the rail, on
# BROWSE... (the workbench's folder dialog answers with MWB_PICK_FOLDER), then
# on EXPORT REPORT. Both files must appear in the picked folder: the JSON's
# entries must verify as one chain with every signature under the report's
# key (report_json_check), and the PDF must pass qpdf --check. Its first
# pages are kept as PNG beside the screenshots in build/screenshots/.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

if [ -z "${MWB_SCREENSHOT_IN_XVFB:-}" ]; then
  MWB_SCREENSHOT_IN_XVFB=1 exec timeout 300 xvfb-run -a -s "-screen 0 1280x900x24" "$0" "$@"
fi

check_name=check-program-report
shots=build/screenshots
mkdir -p "$shots"
source scripts/program-helpers.sh

root="build/linux/sim-report"
rm -rf "$root"
reports="$here/$root/Picked Reports"
mkdir -p "$reports"
log="$shots/linux-report.log"
MWB_SIM_ROOT="$root" MWB_PICK_FOLDER="$reports" timeout 200 build/linux/src/main/entry/marrowby-did-ezodizo >"$log" 2>&1 &
pid=$!
win=$(wait_for_window) || fail "the program opened no window"
sleep 1.5

# REPORT is the sixth view item of the collapsed rail (items 40 high, 6 apart,
# below the protection item and its divider).
xdotool mousemove --window "$win" 26 320 click 1
# The pointer leaves the rail, which folds back.
xdotool mousemove --window "$win" 700 600
sleep 1
import -window root "$shots/linux-report-view.png"
not_blank "$shots/linux-report-view.png"

# EXPORT REPORT is the one accent-filled button right of the rail (the point
# found lies near its top-left corner); BROWSE... stands on the folder row,
# 450 points right of it and 83 above.
convert "$shots/linux-report-view.png" "$shots/linux-report-view.ppm"
read -r x y < <(python3 scripts/find-colour-box.py "$shots/linux-report-view.ppm" 00B83D 40 14 60) \
  || fail "no EXPORT REPORT button on the screen"
rm -f "$shots/linux-report-view.ppm"
xdotool mousemove --window "$win" $((x + 450)) $((y - 83)) click 1
sleep 0.8
xdotool mousemove --window "$win" "$x" "$y" click 1

sleep 0.5
import -window root "$shots/linux-report-clicked.png"
for _ in $(seq 1 40); do
  ls "$reports"/marrowby-did-ezodizo-report-*.pdf >/dev/null 2>&1 && break
  sleep 0.5
done
json=$(ls "$reports"/marrowby-did-ezodizo-report-*.json 2>/dev/null | head -1)
pdf=$(ls "$reports"/marrowby-did-ezodizo-report-*.pdf 2>/dev/null | head -1)
[ -n "$json" ] && [ -n "$pdf" ] || fail "no report in $reports"
sleep 1
import -window root "$shots/linux-report-exported.png"
not_blank "$shots/linux-report-exported.png"

build/linux/tests/report_export/report_json_check "$json" || fail "the JSON report does not check out"
qpdf --check "$pdf" >/dev/null || fail "qpdf --check fails on $pdf"
pdftotext "$pdf" - | grep -q "Verification result: PASS" || fail "the PDF does not show the chain verdict PASS"
rm -f "$shots"/linux-report-page-*.png
pdftoppm -r 60 -png -f 1 -l 3 "$pdf" "$shots/linux-report-page"

kill -TERM "$pid"
expect_clean_end "$root/ProgramData/Marrowby/did-ezodizo/audit.jsonl" "session_start device_arrived session_end "
echo "check-program-report: the REPORT view exported a JSON report that verifies and a PDF that qpdf accepts"
