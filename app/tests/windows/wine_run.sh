#!/bin/sh
# wine_run.sh init PREFIX | run PREFIX PROGRAM | stop PREFIX
# A private, quiet, headless 64-bit wine prefix; every step is bounded in time.
set -eu
mode=$1
export WINEPREFIX="$2"
export WINEDEBUG=-all WINEARCH=win64
# No Mono or Gecko install prompts: nothing here needs them.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

case "$mode" in
  init)
    rm -rf "$WINEPREFIX"
    timeout 180 "$WINEBOOT" -i
    timeout 60 "$WINESERVER" -w
    ;;
  run)
    timeout 180 "$WINE64" "$3"
    ;;
  stop)
    "$WINESERVER" -k 2>/dev/null || true
    ;;
  *)
    echo "usage: wine_run.sh init|run|stop PREFIX [PROGRAM]" >&2
    exit 2
    ;;
esac
