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
  timeout 20 gdbus wait --session org.freedesktop.secrets || exit 1
  shift
  status=0
  "$@" || status=$?
  kill $provider
  exit $status' sh "$here" "$@"
