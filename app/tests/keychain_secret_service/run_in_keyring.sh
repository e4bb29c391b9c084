#!/bin/sh
# Runs a command in a private D-Bus session with an unlocked gnome-keyring and a fresh home.
# The login keyring's password is "pw". VANTREL_KEYRING_PROMPTER=1 keeps the X display, so the
# keyring's own prompter (gcr-prompter, started by the bus) can show its dialogs there.
# VANTREL_KEYRING_EMPTY=1 starts no keyring: the bus starts the daemon on first use, with no
# keyring made yet, as on a new account whose login did not unlock one.
set -eu
dir=$(mktemp -d)
chmod 700 "$dir"
trap 'rm -rf "$dir"' EXIT INT TERM
mkdir -m 700 "$dir/data" "$dir/run"
export HOME="$dir" XDG_DATA_HOME="$dir/data" XDG_RUNTIME_DIR="$dir/run"
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL
if [ "${VANTREL_KEYRING_PROMPTER:-}" = 1 ]; then
  export NO_AT_BRIDGE=1
else
  unset DISPLAY
fi
dbus-run-session -- sh -c '
  if [ "${VANTREL_KEYRING_EMPTY:-}" != 1 ]; then
    printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 1
  fi
  exec "$@"' sh "$@"
