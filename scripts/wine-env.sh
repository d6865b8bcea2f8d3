# Sourced by the test and run scripts: a throwaway Wine prefix inside the build
# tree (build/wineprefix, or the one MWB_WINEPREFIX names), no debug chatter,
# no display needed for console tests.
here_wine=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX="${MWB_WINEPREFIX:-$here_wine/build/wineprefix}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1 || true
  /usr/lib/wine/wineserver -w || true
fi
# Without an X display (the console tests have none) Wine falls back to its
# null display driver, so hidden top-level windows can still be created; with
# a display (Xvfb) it draws through X11 as before.
if ! grep -qs '"Graphics"="x11,null"' "$WINEPREFIX/user.reg"; then
  /usr/lib/wine/wine64 reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d x11,null /f >/dev/null 2>&1 || true
  /usr/lib/wine/wineserver -w || true
fi
