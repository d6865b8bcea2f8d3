#!/usr/bin/env bash
# Runs the Linux program in a virtual X display (Xvfb) and exports the
# forensic report from its REPORT view: a click on REPORT in the rail, on
# BROWSE... (the workbench's folder dialog answers with MWB_PICK_FOLDER), then
# on EXPORT REPORT. Both files must appear in the picked folder: the JSON
# must check out from the report alone, signed by the installation's key
# (report_json_check), and the PDF must pass qpdf --check. Its first
# pages are kept as PNG beside the screenshots in build/screenshots/.
#
# With the argument "forged", a first run writes a short audit log, which is
# then forged as an attacker without the signing key would (an entry removed,
# the rest renumbered and re-hashed, the signatures kept); the run that
# exports must give the verdict FAIL at the forged line, in the JSON (checked
# by report_json_check), in the PDF, and in the REPORT view in the danger
# colour.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

source scripts/program-helpers.sh
in_virtual_display 300 1280x900x24 "$0" "$@"

mode=${1:-intact}
check_name=check-program-report
shots=build/screenshots
mkdir -p "$shots"

root="build/linux/sim-report"
tag=linux-report
[ "$mode" = forged ] && root="build/linux/sim-report-forged" && tag=linux-report-forged
rm -rf "$root"
audit="$root/ProgramData/Marrowby/did-ezodizo/audit.jsonl"
reports="$here/$root/Picked Reports"
mkdir -p "$reports"
log="$shots/$tag.log"
trail="session_start device_arrived session_end "
if [ "$mode" = forged ]; then
  MWB_SIM_ROOT="$root" timeout 200 build/linux/src/main/entry/marrowby-did-ezodizo >"$log" 2>&1 &
  pid=$!
  wait_for_window >/dev/null || fail "the first run opened no window"
  wait_for_audit "$audit" device_arrived || fail "the first run audited no arrival"
  kill -TERM "$pid"
  expect_clean_end "$audit" "$trail"
  # The arrival is removed: the session's end becomes sequence 2 (line 1).
  forged_sequence=$(python3 scripts/forge-audit-log.py "$audit" 1)
  trail="session_start session_end $trail"
fi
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
import -window root "$shots/$tag-view.png"
not_blank "$shots/$tag-view.png"

# EXPORT REPORT is the one accent-filled button right of the rail (the point
# found lies near its top-left corner); BROWSE... stands on the folder row,
# 450 points right of it and 83 above.
read -r x y < <(find_colour_box "$shots/$tag-view.png" 00B83D 40 14 60) || fail "no EXPORT REPORT button on the screen"
xdotool mousemove --window "$win" $((x + 450)) $((y - 83)) click 1
sleep 0.8
xdotool mousemove --window "$win" "$x" "$y" click 1

sleep 0.5
import -window root "$shots/$tag-clicked.png"
for _ in $(seq 1 40); do
  ls "$reports"/marrowby-did-ezodizo-report-*.pdf >/dev/null 2>&1 && break
  sleep 0.5
done
json=$(ls "$reports"/marrowby-did-ezodizo-report-*.json 2>/dev/null | head -1)
pdf=$(ls "$reports"/marrowby-did-ezodizo-report-*.pdf 2>/dev/null | head -1)
[ -n "$json" ] && [ -n "$pdf" ] || fail "no report in $reports"
sleep 1
import -window root "$shots/$tag-exported.png"
not_blank "$shots/$tag-exported.png"

ls "$reports"/*.partial >/dev/null 2>&1 && fail "temporary report files were left in $reports"
# The key the report must be signed by: the fingerprint that the forensic
# posture window prints, of the verifying key that the program published.
fingerprint=$(python3 -c 'import hashlib, sys; print(hashlib.sha256(bytes.fromhex(open(sys.argv[1]).read())).hexdigest())' \
  "$root/ProgramData/Marrowby/did-ezodizo/audit-signing.pub")
build/linux/tests/report_export/report_json_check --fingerprint "$fingerprint" "$json" \
  || fail "the JSON report does not check out"
qpdf --check "$pdf" >/dev/null || fail "qpdf --check fails on $pdf"
pdf_text=$(pdftotext "$pdf" -)
# The message line's colour, counted below the export button.
convert "$shots/$tag-exported.png" "$shots/$tag-exported.ppm"
danger_pixels=$(python3 scripts/count-colour.py "$shots/$tag-exported.ppm" E5484D 60 60 "$y" 1280 $((y + 160)))
rm -f "$shots/$tag-exported.ppm"
if [ "$mode" = forged ]; then
  grep -q "Verification result: FAIL" <<<"$pdf_text" || fail "the PDF of a forged log does not say FAIL"
  grep -q "line 1 signature mismatch: sequence $forged_sequence does not verify" <<<"$pdf_text" \
    || fail "the PDF does not name the forged entry's signature"
  grep -q '"chain_intact": false' "$json" || fail "the JSON of a forged log is not FAIL"
  [ "$danger_pixels" -ge 200 ] || fail "the REPORT view does not show FAIL in the danger colour ($danger_pixels pixels)"
else
  grep -q "Verification result: PASS" <<<"$pdf_text" || fail "the PDF does not show the chain verdict PASS"
  grep -q "Signatures verified" <<<"$pdf_text" || fail "the PDF does not say what it checked"
  [ "$danger_pixels" -lt 200 ] || fail "the REPORT view shows a PASS in the danger colour"
fi
rm -f "$shots"/$tag-page-*.png
pdftoppm -r 60 -png -f 1 -l 3 "$pdf" "$shots/$tag-page"

kill -TERM "$pid"
expect_clean_end "$audit" "$trail"
echo "check-program-report: the REPORT view exported ($mode log) a JSON report that checks out, with the verdict in the view and the PDF, and a PDF that qpdf accepts"
