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

# The prefix's screen resolution in dots per inch, as the desktop's display
# settings store it. A prefix made a moment before can refuse the first write
# while its server settles, so the write is tried again (the prefix made anew
# if it never finished), and what Wine said is shown if it still fails.
wine_set_log_pixels() {  # DPI
  local said=""
  for _ in 1 2 3 4 5; do
    if said=$(/usr/lib/wine/wine64 reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f 2>&1) \
      && /usr/lib/wine/wine64 reg query 'HKCU\Control Panel\Desktop' /v LogPixels 2>/dev/null | grep -qi "0x$(printf '%x' "$1")"; then
      /usr/lib/wine/wineserver -w || true
      return 0
    fi
    /usr/lib/wine/wineserver -w || true
    if [ ! -f "$WINEPREFIX/user.reg" ]; then
      /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1 || true
      /usr/lib/wine/wineserver -w || true
    fi
    sleep 2
  done
  echo "$said" >&2
  return 1
}
