#!/bin/sh
# Runs a command in a private D-Bus session whose Secret Service is the scripted provider; the
# provider's process id is in VANTREL_SCRIPTED_PID.
set -eu
dir=$(mktemp -d)
chmod 700 "$dir"
trap 'rm -rf "$dir"' EXIT INT TERM
export HOME="$dir" XDG_RUNTIME_DIR="$dir"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
here=$(dirname "$0")
dbus-run-session -- sh -c '
  /usr/bin/python3 "$1/scripted_secret_service.py" &
  provider=$!
  export VANTREL_SCRIPTED_PID=$provider
  gdbus wait --session --timeout $((20 * ${VANTREL_TEST_WAIT_SCALE:-1})) org.freedesktop.secrets ||
    exit 1
  shift
  status=0
  "$@" || status=$?
  # Still running, or it ended on its own (its messages are on stderr already): said so.
  if kill -0 $provider 2>/dev/null && ! grep -q " Z " /proc/$provider/stat 2>/dev/null; then
    kill $provider
  else
    ended=0
    wait $provider || ended=$?
    echo "run_with_scripted_secrets: the scripted provider ended during the test with exit status $ended" >&2
    status=1
  fi
  exit $status' sh "$here" "$@"
