#!/usr/bin/env bash
# Runs the Linux program on folders that someone else made or can change, in
# a virtual X display (Xvfb):
#   - report: symbolic links planted in the picked report folder at the
#     coming temporary names of the report (".json.partial", ".pdf.partial")
#     for every millisecond of the next minute, each leading to a file
#     outside the folder; the export from the REPORT view must change no
#     file outside the folder, leave every link as it was, and write a
#     report under free names that checks out.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

source scripts/program-helpers.sh
in_virtual_display 400 1280x900x24 "$0" "$@"

check_name=check-program-foreign-folders
shots=build/screenshots
mkdir -p "$shots"
program=build/linux/src/main/entry/marrowby-did-ezodizo

# --- the report folder ----------------------------------------------------------
root="$here/build/linux/sim-foreign-report"
rm -rf "$root"
reports="$root/Picked Reports"
outside="$root/Outside"
mkdir -p "$reports" "$outside"
printf 'the JSON a link leads to\n' >"$outside/victim.json"
printf 'the PDF a link leads to\n' >"$outside/victim.pdf"
before=$(cd "$outside" && sha256sum victim.json victim.pdf)
audit="$root/ProgramData/Marrowby/did-ezodizo/audit.jsonl"
log="$shots/linux-foreign-report.log"

MWB_SIM_ROOT="$root" MWB_PICK_FOLDER="$reports" timeout 300 "$program" >"$log" 2>&1 &
pid=$!
win=$(wait_for_window) || fail "the program opened no window"
# Links at both temporary names of every millisecond from now on for a minute.
python3 - "$reports" "$outside" <<'EOF'
import os, sys, time
reports, outside = sys.argv[1], sys.argv[2]
now = int(time.time() * 1000)
for ms in range(now, now + 60000):
    for ext in ("json", "pdf"):
        os.symlink(f"{outside}/victim.{ext}", f"{reports}/marrowby-did-ezodizo-report-{ms}.{ext}.partial")
EOF
planted=$(find "$reports" -maxdepth 1 -type l | wc -l)
sleep 1

# REPORT in the rail, BROWSE... (the picked folder), EXPORT REPORT: as in
# check-program-report.sh.
xdotool mousemove --window "$win" 26 320 click 1
xdotool mousemove --window "$win" 700 600
sleep 1
import -window root "$shots/linux-foreign-report-view.png"
read -r x y < <(find_colour_box "$shots/linux-foreign-report-view.png" 00B83D 40 14 60) || fail "no EXPORT REPORT button on the screen"
xdotool mousemove --window "$win" $((x + 450)) $((y - 83)) click 1
sleep 0.8
xdotool mousemove --window "$win" "$x" "$y" click 1
for _ in $(seq 1 60); do
  ls "$reports"/marrowby-did-ezodizo-report-*.pdf >/dev/null 2>&1 && break
  sleep 0.5
done
sleep 1
import -window root "$shots/linux-foreign-report-exported.png"
json=$(find "$reports" -maxdepth 1 -type f -name 'marrowby-did-ezodizo-report-*.json' | head -1)
pdf=$(find "$reports" -maxdepth 1 -type f -name 'marrowby-did-ezodizo-report-*.pdf' | head -1)
[ -n "$json" ] && [ -n "$pdf" ] || fail "no report under free names in $reports"
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || fail "the program ended with exit code $status"
case "$(audit_kinds "$audit")" in
  "session_start "*"session_end ") ;;
  *) fail "unexpected audit trail: $(audit_kinds "$audit")" ;;
esac

after=$(cd "$outside" && sha256sum victim.json victim.pdf)
[ "$before" = "$after" ] || fail "files outside the report folder changed"
[ "$(ls "$outside" | wc -l)" -eq 2 ] || fail "files appeared outside the report folder: $(ls "$outside")"
still=$(find "$reports" -maxdepth 1 -type l | wc -l)
[ "$still" -eq "$planted" ] || fail "$planted links were planted, $still are left"
if find "$reports" -maxdepth 1 -type l -printf '%l\n' | grep -v "^$outside/victim\.\(json\|pdf\)$" | grep -q .; then
  fail "a planted link leads elsewhere now"
fi
[ -z "$(find "$reports" -maxdepth 1 -type f -name '*.partial')" ] || fail "temporary report files were left"
fingerprint=$(python3 -c 'import hashlib, sys; print(hashlib.sha256(bytes.fromhex(open(sys.argv[1]).read())).hexdigest())' \
  "$root/ProgramData/Marrowby/did-ezodizo/audit-signing.pub")
build/linux/tests/report_export/report_json_check --fingerprint "$fingerprint" "$json" \
  || fail "the JSON report does not check out"
qpdf --check "$pdf" >/dev/null || fail "qpdf --check fails on $pdf"
echo "$check_name: with $planted links at the coming temporary names the report went to $(basename "$json" .json); nothing outside the folder changed"

# --- a data folder made first by another user ---------------------------------
root="$here/build/linux/sim-foreign-data"
rm -rf "$root"
marrowby="$root/ProgramData/Marrowby"
mkdir -p "$marrowby/did-ezodizo"
planted='{"sequence":41,"timestamp_unix_ms":1,"event":{"kind":"session_end"},"prev_hash":"x","hash":"y","signature":"z"}'
echo "$planted" >"$marrowby/did-ezodizo/audit.jsonl"
chown -R nobody: "$marrowby" || fail "cannot give $marrowby to the user nobody (run as root)"
audit="$marrowby/did-ezodizo/audit.jsonl"
log="$shots/linux-foreign-data.log"
MWB_SIM_ROOT="$root" timeout 200 "$program" >"$log" 2>&1 &
pid=$!
wait_for_window >/dev/null || fail "the program opened no window"
wait_for_audit "$audit" '"kind":"session_start"' || fail "no session began in the data folder taken back"
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || fail "the program ended with exit code $status"
[ "$(stat -c %U "$marrowby")" = "$(id -un)" ] || fail "$marrowby was not taken back"
case "$(audit_kinds "$audit")" in
  "session_start block_failed "*"session_end ") ;;
  *) fail "unexpected audit trail: $(audit_kinds "$audit")" ;;
esac
build/linux/tests/audit_log/verify_audit_log "$audit" >/dev/null || fail "the session's audit log does not verify"
grep -q '"sequence":1,' "$audit" || fail "the session's audit log does not begin a fresh chain"
second=$(sed -n 2p "$audit")
grep -q "\"device_key\":\"data-folder:$marrowby\"" <<<"$second" || fail "the second entry names no taken-back folder: $second"
grep -q "was owned by nobody, not by SYSTEM or the Administrators: it was taken back" <<<"$second" \
  || fail "the second entry does not say what was taken back: $second"
kept=$(find "$marrowby" -path '*/quarantine-*/did-ezodizo/audit.jsonl' | head -1)
[ -n "$kept" ] && [ "$(cat "$kept")" = "$planted" ] || fail "the planted audit log was not kept in the quarantine folder"
echo "$check_name: a data folder made first by another user was taken back; the session's log verifies and names it"
