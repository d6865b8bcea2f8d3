#!/usr/bin/env bash
# Installs what is needed, builds the program for both targets and starts the
# Linux build against the simulated machine of the shipped scenario (a hub, a
# keyboard, a mouse, one USB disk attached, a second that arrives six seconds
# after the start and a second keyboard twelve seconds after it). It opens a
# window: run it from a desktop session.
#   MWB_SCENARIO=file.json  another scenario
#   MWB_SIM_ROOT=folder     where the simulated machine keeps its files
#                           (default: build/linux/sim-machine)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
jobs=$(nproc)
program=marrowby-did-ezodizo

bash scripts/install-deps.sh
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$jobs" --target "$program"
bash scripts/build-windows-deps.sh "$here/build/win-deps"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs" --target "$program"

mkdir -p dist
cp "build/windows/src/main/entry/$program.exe" "dist/$program.exe"
echo "Windows program: dist/$program.exe"
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: start build/linux/src/main/entry/$program from a desktop session." >&2
  exit 1
fi
export MWB_SIM_ROOT="${MWB_SIM_ROOT:-$here/build/linux/sim-machine}"
echo "Simulated machine in $MWB_SIM_ROOT (audit log: ProgramData/Marrowby/did-ezodizo/audit.jsonl)"
exec "build/linux/src/main/entry/$program"
