#!/usr/bin/env bash
# Runs the Linux program on folders that someone else made or can change, in
# a virtual X display (Xvfb):
#   - report: symbolic links planted in the picked report folder at the
#     coming temporary names of the report (".json.partial", ".pdf.partial")
#     for every millisecond of the next minute, each leading to a file
#     outside the folder; the export from the REPORT view must change no
#     file outside the folder, leave every link as it was, and write a
#     report under free names that checks out;
#   - data folder: both its levels made first by another user, with their
#     own audit log and history and the quarantine names of the 30 s around
#     the start taken; three starts must each verify, the first audit the
#     takeover right after SessionStart, and leave nothing of the user's.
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
# Both levels made by the user "nobody", with its own audit log and device
# history, and every name a predictable quarantine could take for the 30 s
# around the start filled at both levels and beside them. Three starts: the
# first sets the data folder aside whole and audits that right after
# SessionStart; every session's log verifies; nothing of the user's is left
# in the data folder.
root="$here/build/linux/sim-foreign-data"
rm -rf "$root"
program_data="$root/ProgramData"
marrowby="$program_data/Marrowby"
mkdir -p "$marrowby/did-ezodizo"
planted='{"sequence":41,"timestamp_unix_ms":1,"event":{"kind":"session_end"},"prev_hash":"x","hash":"y","signature":"z"}'
echo "$planted" >"$marrowby/did-ezodizo/audit.jsonl"
echo '{"version": 1, "records": []}' >"$marrowby/did-ezodizo/history.json"
python3 - "$program_data" <<'EOF2'
import os, sys, time
program_data = sys.argv[1]
marrowby = os.path.join(program_data, "Marrowby")
now = int(time.time() * 1000)
for ms in range(now - 15000, now + 15000):
    for name in (f"{marrowby}/quarantine-{ms}", f"{marrowby}/did-ezodizo/quarantine-{ms}",
                 f"{program_data}/Marrowby.quarantine-{ms}", f"{marrowby}/did-ezodizo.quarantine-{ms}"):
        os.mkdir(name)
EOF2
chown -R nobody: "$program_data" || fail "cannot give $program_data to the user nobody (run as root)"
chown root: "$program_data"
audit="$marrowby/did-ezodizo/audit.jsonl"
for start in 1 2 3; do
  log="$shots/linux-foreign-data-$start.log"
  MWB_SIM_ROOT="$root" timeout 200 "$program" >"$log" 2>&1 &
  pid=$!
  wait_for_window >/dev/null || fail "start $start: the program opened no window"
  for _ in $(seq 1 40); do
    [ "$(grep -c '"kind":"session_start"' "$audit" 2>/dev/null)" = "$start" ] && break
    sleep 0.5
  done
  [ "$(grep -c '"kind":"session_start"' "$audit")" = "$start" ] || fail "start $start: no session began in the data folder"
  kill -TERM "$pid"
  status=0
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] || fail "start $start: the program ended with exit code $status"
  build/linux/tests/audit_log/verify_audit_log "$audit" >/dev/null || fail "start $start: the audit log does not verify"
  leftover=$(find "$marrowby" -user nobody -print -quit)
  [ -z "$leftover" ] || fail "start $start: files of the user are left in the data folder: $leftover"
  [ "$(grep -c '"kind":"session_start"' "$audit")" -eq "$start" ] || fail "start $start: not one session a start"
  [ "$(grep -c '"kind":"session_end"' "$audit")" -eq "$start" ] || fail "start $start: the session did not end"
done
[ "$(stat -c %U "$marrowby")" = "$(id -un)" ] || fail "$marrowby is not the program's"
case "$(audit_kinds "$audit")" in
  "session_start block_failed "*"session_end ") ;;
  *) fail "unexpected audit trail: $(audit_kinds "$audit")" ;;
esac
grep -q '"sequence":1,' "$audit" || fail "the first session's audit log does not begin a fresh chain"
second=$(sed -n 2p "$audit")
grep -q "\"device_key\":\"data-folder:$marrowby\"" <<<"$second" || fail "the second entry names no folder set aside: $second"
grep -q "was owned by nobody, not by SYSTEM or the Administrators: it was moved aside whole to $program_data/Marrowby.quarantine-" <<<"$second" \
  || fail "the second entry does not say what was set aside: $second"
[ "$(grep -c 'data-folder:' "$audit")" -eq 1 ] || fail "a later start found something to set aside again"
aside=$(sed -n 's/.*moved aside whole to \([^ ]*\) and the folder.*/\1/p' <<<"$second")
[ "$(cat "$aside/did-ezodizo/audit.jsonl")" = "$planted" ] || fail "the planted audit log was not kept in $aside"
echo "$check_name: a data folder made first by another user, with 120,000 quarantine names taken, was set aside at the first of three starts; every session's log verifies and names it"
