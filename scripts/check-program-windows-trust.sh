#!/usr/bin/env bash
# The Windows build trusts nothing a standard user can write, checked on the
# exe and under Wine in a virtual X display:
#   - its load-time imports are KnownDLLs only, so Windows never looks for
#     them beside the exe (every other system DLL is delay-loaded from the
#     system folder);
#   - started with PROGRAMDATA set to another folder, it creates nothing
#     there: its data folder is the system's program-data folder;
#   - DLLs planted beside the exe under the names of the DLLs it uses
#     (xinput1_4.dll and the delay-loaded ones), with Wine told to prefer a
#     native DLL to its own, are never loaded.
# Every wait is bounded.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

exe=build/windows/src/main/entry/marrowby-did-ezodizo.exe
check_name=check-program-windows-trust
[ -f "$exe" ] || { echo "$check_name: $exe is missing (build the windows preset)" >&2; exit 1; }
source scripts/program-helpers.sh
in_virtual_display 400 1280x900x24 "$0" "$@"

# --- load-time imports ----------------------------------------------------------
# The KnownDLLs of Windows 10 and 11: the values of
# HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\KnownDLLs (the
# architecture helpers _wow64cpu, _wowarmhw, _xtajit, wow64* and xtajit64
# left out: no x64 program imports them). Windows maps these from the system
# folder whatever the exe's folder holds. ntdll.dll is not listed there but is
# always the system's: the kernel maps it into every process before the exe.
known_dlls="advapi32 clbcatq combase comdlg32 coml2 difxapi gdi32 gdiplus imagehlp imm32 kernel32 msctf msvcrt
normaliz nsi ole32 oleaut32 psapi rpcrt4 sechost setupapi shcore shell32 shlwapi user32 wldap32 ws2_32 ntdll"
imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: \(.*\)$/\1/p' | tr 'A-Z' 'a-z' | sed 's/\.dll$//')
[ -n "$imports" ] || { echo "$check_name: no import table found in $exe" >&2; exit 1; }
bad=""
for dll in $imports; do
  case " $(echo $known_dlls) " in
    *" $dll "*) ;;
    *) bad="$bad $dll.dll" ;;
  esac
done
[ -z "$bad" ] || { echo "$check_name: load-time imports that are not KnownDLLs:$bad" >&2; exit 1; }
echo "$check_name: load-time imports are KnownDLLs only ($(echo $imports | tr ' ' ','))"

# --- under Wine -----------------------------------------------------------------
shots=build/screenshots
mkdir -p "$shots"
export MWB_WINEPREFIX="$here/build/wineprefix-trust"
source scripts/wine-env.sh
drive_c="$WINEPREFIX/drive_c"

# The exe in a folder of its own, as on a USB stick, with the planted DLLs.
app="$here/build/trust-check/app"
rm -rf "$here/build/trust-check" "$drive_c/planted-dll-markers" "$drive_c/planted-programdata"
mkdir -p "$app" "$drive_c/planted-programdata"
cp "$exe" "$app/"
planted="xinput1_4 xinput1_3 xinput9_1_0 bcrypt crypt32 cfgmgr32 dwmapi opengl32"
overrides="$WINEDLLOVERRIDES"
for dll in $planted; do
  x86_64-w64-mingw32-gcc -shared -O2 -o "$app/$dll.dll" tests/program/planted_dll.c
  overrides="$overrides;$dll=n,b"
done

data="$drive_c/ProgramData/Marrowby/did-ezodizo"
rm -rf "$data"
log="$shots/windows-program-trust.log"
(cd "$app" && exec env PROGRAMDATA='C:\planted-programdata' WINEDLLOVERRIDES="$overrides" \
  timeout 300 /usr/lib/wine/wine64 marrowby-did-ezodizo.exe) >"$log" 2>&1 &
pid=$!
win=$(wait_for_window) || fail "the program opened no window under Wine"
audit="$data/audit.jsonl"
wait_for_audit "$audit" '"kind":"session_start"' || fail "no session began in the system's program-data folder"
sleep 2
import -window "$win" "$shots/windows-program-trust.png"
close_under_wine "$win"
expect_clean_end "$audit" "session_start session_end "

made=$(find "$drive_c/planted-programdata" -mindepth 1 | head -5)
[ -z "$made" ] || fail "the program created files in the folder PROGRAMDATA named: $made"
echo "$check_name: with PROGRAMDATA set elsewhere the data folder was the system's, and nothing was created there"

loaded=$(find "$drive_c/planted-dll-markers" -type f -printf '%f ' 2>/dev/null || true)
[ -z "$loaded" ] || fail "planted DLLs beside the exe were loaded: $loaded"
# The markers work: the planted DLL, loaded by its path (Wine's rundll32),
# leaves one.
planted_path="Z:${app//\//\\}\\xinput1_4.dll"
WINEDLLOVERRIDES="$overrides" timeout 60 /usr/lib/wine/wine64 rundll32.exe "$planted_path,Nothing" >/dev/null 2>&1 || true
[ -e "$drive_c/planted-dll-markers/xinput1_4.dll.loaded" ] || fail "the planted DLL leaves no marker when it is loaded"
echo "$check_name: none of the DLLs planted beside the exe ($planted) was loaded"
