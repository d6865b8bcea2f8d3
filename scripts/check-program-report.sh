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
#
# With the argument "not-utf8", a first run writes a short audit log, and
# one byte inside the arrival entry's serial is then overwritten with 0xFF;
# the run that exports must give a FAIL report whose break is that line
# ("line 1 is not UTF-8 at byte N"): in the JSON (whose signed statement
# report_json_check verifies, and which it leaves to the log, as a report
# broken at a line that is no entry; the digest is checked against the log),
# in the PDF, and in the REPORT view in the danger colour.
#
# With the argument "busy", the audit log holds 100,000 entries signed with
# the installation's key, and a disk whose stored policy is AutoBlock arrives
# and leaves every half second while the report is exported: the export must
# pass and cover the log as it stood when it began (its signed statement
# names that part's length and hash), and a disk arriving during the export
# must be blocked and audited after the entries the report covers.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

source scripts/program-helpers.sh
in_virtual_display 600 1280x900x24 "$0" "$@"

mode=${1:-intact}
check_name=check-program-report
shots=build/screenshots
mkdir -p "$shots"

root="build/linux/sim-report"
tag=linux-report
[ "$mode" = forged ] && root="build/linux/sim-report-forged" && tag=linux-report-forged
[ "$mode" = busy ] && root="build/linux/sim-report-busy" && tag=linux-report-busy
[ "$mode" = not-utf8 ] && root="build/linux/sim-report-not-utf8" && tag=linux-report-not-utf8
rm -rf "$root"
data="$root/ProgramData/Marrowby/did-ezodizo"
audit="$data/audit.jsonl"
reports="$here/$root/Picked Reports"
mkdir -p "$reports"
log="$shots/$tag.log"
trail="session_start device_arrived session_end "
scenario=""
if [ "$mode" = busy ]; then
  # A first run without disks writes the installation's key and a session;
  # the log then grows to 100,000 entries under that key. The run that
  # exports sees the disk BUSY-0001, stored as AutoBlock, arrive every half
  # second from 3 s on and leave 200 ms later.
  mkdir -p "$data"
  python3 - "$root" <<'PY'
import json, sys
root = sys.argv[1]
json.dump({"disks": {"present": [], "timeline": []}}, open(root + "/quiet.json", "w"))
disk = {"number": 2, "serial": "BUSY-0001", "model": "Busy Flash",
        "volumes": [{"letter": "F", "label": "BUSY", "file_system": "exFAT", "size": 16000000000, "free": 8000000000}]}
timeline = []
for k in range(400):
    timeline.append({"at_ms": 3000 + 500 * k, "arrive": disk})
    timeline.append({"at_ms": 3200 + 500 * k, "leave": 2})
json.dump({"disks": {"present": [], "timeline": timeline}}, open(root + "/busy.json", "w"))
PY
  MWB_SIM_ROOT="$root" MWB_SCENARIO="$root/quiet.json" timeout 200 build/linux/src/main/entry/marrowby-did-ezodizo \
    >"$log" 2>&1 &
  pid=$!
  wait_for_window >/dev/null || fail "the first run opened no window"
  wait_for_audit "$audit" session_start || fail "the first run audited no session start"
  kill -TERM "$pid"
  expect_clean_end "$audit" "session_start session_end "
  build/linux/tests/report_export/fill_audit_log "$root" 99998 >>"$log" || fail "the log could not be filled"
  python3 - "$data/history.json" <<'PY'
import json, sys
json.dump({"version": 1, "records": [{"key": {"Serial": "BUSY-0001"}, "policy": "AutoBlock", "last_model": "",
           "last_vendor": "", "last_serial": "BUSY-0001", "first_seen": 1718000000, "last_seen": 1718000000,
           "times_seen": 1, "note": ""}]}, open(sys.argv[1], "w"))
PY
  scenario="$root/busy.json"
fi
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
if [ "$mode" = not-utf8 ]; then
  MWB_SIM_ROOT="$root" timeout 200 build/linux/src/main/entry/marrowby-did-ezodizo >"$log" 2>&1 &
  pid=$!
  wait_for_window >/dev/null || fail "the first run opened no window"
  wait_for_audit "$audit" device_arrived || fail "the first run audited no arrival"
  kill -TERM "$pid"
  expect_clean_end "$audit" "$trail"
  # One byte of the arrival's serial (line 1) becomes 0xFF.
  bad_byte=$(python3 - "$audit" <<'PY'
import sys
path = sys.argv[1]
lines = open(path, "rb").read().split(b"\n")
at = lines[1].index(b'"serial":"') + len(b'"serial":"')
lines[1] = lines[1][:at] + b"\xff" + lines[1][at + 1:]
open(path, "wb").write(b"\n".join(lines))
print(at)
PY
) || fail "the log could not be damaged"
  trail="session_start device_arrived session_end $trail"
fi
MWB_SIM_ROOT="$root" MWB_PICK_FOLDER="$reports" MWB_SCENARIO="$scenario" timeout 400 \
  build/linux/src/main/entry/marrowby-did-ezodizo >>"$log" 2>&1 &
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
for _ in $(seq 1 240); do
  ls "$reports"/marrowby-did-ezodizo-report-*.pdf >/dev/null 2>&1 && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended during the export"
  sleep 0.5
done
json=$(ls "$reports"/marrowby-did-ezodizo-report-*.json 2>/dev/null | head -1 || true)
pdf=$(ls "$reports"/marrowby-did-ezodizo-report-*.pdf 2>/dev/null | head -1 || true)
if [ -z "$json" ] || [ -z "$pdf" ]; then
  import -window root "$shots/$tag-exported.png"
  fail "no report in $reports (the view as it stands: $shots/$tag-exported.png)"
fi
sleep 1
import -window root "$shots/$tag-exported.png"
not_blank "$shots/$tag-exported.png"

ls "$reports"/*.partial >/dev/null 2>&1 && fail "temporary report files were left in $reports"
# The key the report must be signed by: the fingerprint that the forensic
# posture window prints, of the verifying key that the program published.
fingerprint=$(python3 -c 'import hashlib, sys; print(hashlib.sha256(bytes.fromhex(open(sys.argv[1]).read())).hexdigest())' \
  "$root/ProgramData/Marrowby/did-ezodizo/audit-signing.pub")
if [ "$mode" = not-utf8 ]; then
  # The statement verifies under the installation's key; the break is a line
  # the report does not hold, so the check leaves it to the log, whose first
  # bytes have the digest the statement names.
  broken="line 1 is not UTF-8 at byte $bad_byte"
  answer=$(build/linux/tests/report_export/report_json_check --fingerprint "$fingerprint" "$json" 2>&1) \
    && fail "a report broken at a line that is no entry checked out from the report alone"
  grep -qF "the statement's break is a line of the log that is not an entry ($broken)" <<<"$answer" \
    || fail "report_json_check does not name the break: $answer"
  python3 - "$json" "$audit" "$broken" <<'PY' || fail "the JSON report does not name the damaged line"
import hashlib, json, sys
report, log, broken = json.load(open(sys.argv[1])), open(sys.argv[2], "rb").read(), sys.argv[3]
st = report["report_statement"]
if hashlib.sha256(log[:st["audit_log_byte_length"]]).hexdigest() != st["audit_log_sha256"]:
    sys.exit("the statement's digest is not the log's")
if (st["verdict"], st["chain_break_at"], st["chain_break"]) != ("FAIL", 1, broken) or report["chain_intact"]:
    sys.exit("the statement says %r" % st)
PY
else
  build/linux/tests/report_export/report_json_check --fingerprint "$fingerprint" "$json" \
    || fail "the JSON report does not check out"
fi
qpdf --check "$pdf" >/dev/null || fail "qpdf --check fails on $pdf"
pdf_text=$(pdftotext "$pdf" -)
# The message line's colour, counted below the export button.
convert "$shots/$tag-exported.png" "$shots/$tag-exported.ppm"
danger_pixels=$(python3 scripts/count-colour.py "$shots/$tag-exported.ppm" E5484D 60 60 "$y" 1280 $((y + 160)))
rm -f "$shots/$tag-exported.ppm"
if [ "$mode" = not-utf8 ]; then
  grep -q "Verification result: FAIL" <<<"$pdf_text" || fail "the PDF of a damaged log does not say FAIL"
  grep -qF "$broken" <<<"$pdf_text" || fail "the PDF does not name the damaged line"
  [ "$danger_pixels" -ge 200 ] || fail "the REPORT view does not show FAIL in the danger colour ($danger_pixels pixels)"
elif [ "$mode" = forged ]; then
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
if [ "$mode" = busy ]; then
  # The report covers the log's first bytes as the export found them, and
  # the disk that arrived while it ran was blocked after them.
  during=$(python3 - "$json" "$audit" "$pdf" <<'PY'
import hashlib, json, os, sys
report, log, pdf = json.load(open(sys.argv[1])), open(sys.argv[2], "rb").read(), sys.argv[3]
st = report["report_statement"]
covered = log[:st["audit_log_byte_length"]]
if hashlib.sha256(covered).hexdigest() != st["audit_log_sha256"] or st["verdict"] != "PASS":
    sys.exit("the statement does not name the covered part of the log, or its verdict is not PASS")
if st["entry_count"] < 100000 or st["last_sequence"] != len(covered.splitlines()):
    sys.exit("the report does not cover the 100,000 entries as they stood: %r" % st)
began, ended = st["generated_at_unix_ms"], os.stat(pdf).st_mtime_ns // 1000000
blocked = [e for e in map(json.loads, log[len(covered):].splitlines())
           if e["event"]["kind"] == "device_blocked" and began <= e["timestamp_unix_ms"] <= ended]
if not blocked or min(e["sequence"] for e in blocked) <= st["last_sequence"]:
    sys.exit("no disk was blocked while the export ran (from %d to %d ms)" % (began, ended))
print("%d entries covered up to sequence %d; %d blocks audited during the export, in %.1f s"
      % (st["entry_count"], st["last_sequence"], len(blocked), (ended - began) / 1000))
PY
) || fail "the busy export: $during"
fi
rm -f "$shots"/$tag-page-*.png
pdftoppm -r 60 -png -f 1 -l 3 "$pdf" "$shots/$tag-page"

kill -TERM "$pid"
if [ "$mode" = busy ]; then
  status=0
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] || fail "the program ended with exit code $status"
  [ "$(audit_kinds "$audit" | awk '{print $NF}')" = session_end ] || fail "the session did not end in the log"
  echo "check-program-report: $during"
  rm -rf "$root"  # the 50 MB log and its 80 MB of reports
else
  expect_clean_end "$audit" "$trail"
fi
if [ "$mode" = not-utf8 ]; then
  echo "check-program-report: the REPORT view exported a FAIL report of a log with a byte that is not UTF-8, broken at that line ($broken) in the JSON, the PDF and the view"
else
  echo "check-program-report: the REPORT view exported ($mode log) a JSON report that checks out, with the verdict in the view and the PDF, and a PDF that qpdf accepts"
fi
