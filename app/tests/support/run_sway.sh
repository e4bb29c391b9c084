#!/bin/sh
# run_sway.sh wayland COMMAND [ARG...]: runs COMMAND as a client of a headless sway of its own,
# in a network namespace (loopback up) and a D-Bus session of its own, with WAYLAND_DISPLAY (an
# absolute path) and SWAYSOCK set and DISPLAY unset; answers COMMAND's exit status. sway refuses
# to run as root: as root it runs as the user nobody, in a private runtime directory that goes
# at the end (root's clients reach its sockets all the same). Its configuration is blank, so it
# starts no bar, no wallpaper and no XWayland. Hang guards scale with VANTREL_TEST_WAIT_SCALE.
set -u

[ $# -ge 2 ] || { echo "usage: run_sway.sh wayland COMMAND [ARG...]" >&2; exit 2; }
[ "$1" = wayland ] || { echo "run_sway.sh: only a Wayland session (no XWayland) here" >&2; exit 2; }
command -v sway >/dev/null || { echo "run_sway.sh: sway is not installed" >&2; exit 2; }

if [ -z "${VANTREL_SWAY_INSIDE:-}" ]; then
  VANTREL_SWAY_INSIDE=1 exec unshare -n -- sh -c \
    'ip link set lo up && exec dbus-run-session -- sh "$0" "$@"' "$0" "$@"
fi
unset VANTREL_SWAY_INSIDE
shift

scale=${VANTREL_TEST_WAIT_SCALE:-1}
case $scale in '' | *[!0-9]*) scale=1 ;; esac
[ "$scale" -ge 1 ] || scale=1

dir=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-sway-XXXXXX") || exit 2
sway_pid=
cleanup() {
  if [ -n "$sway_pid" ]; then
    kill "$sway_pid" 2>/dev/null
    wait "$sway_pid" 2>/dev/null
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

runtime=$dir/run
mkdir -m 700 "$runtime"
: >"$dir/config"
as_sway_user=
if [ "$(id -u)" = 0 ]; then
  chown nobody:nogroup "$runtime"
  chmod 755 "$dir"
  as_sway_user="setpriv --reuid=nobody --regid=nogroup --clear-groups"
fi

# The IPC socket's name is ours to choose: sway takes SWAYSOCK when no such file exists.
SWAYSOCK=$runtime/sway-ipc.sock
(
  # Nothing of the caller's session leaks into sway's.
  unset WAYLAND_DISPLAY DISPLAY DBUS_SESSION_BUS_ADDRESS
  export XDG_RUNTIME_DIR="$runtime" HOME="$dir" SWAYSOCK
  export WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman
  exec $as_sway_user sway --config "$dir/config" >"$dir/sway.log" 2>&1
) &
sway_pid=$!

# sway is up once both of its sockets are there; it may also end first, on a fault.
tries=$((200 * scale))
socket=
while [ "$tries" -gt 0 ]; do
  socket=$(find "$runtime" -maxdepth 1 -type s -name 'wayland-*' 2>/dev/null | head -n 1)
  [ -n "$socket" ] && [ -S "$SWAYSOCK" ] && break
  if ! kill -0 "$sway_pid" 2>/dev/null; then
    echo "run_sway.sh: sway ended at start; it said:" >&2
    cat "$dir/sway.log" >&2
    sway_pid=
    exit 2
  fi
  tries=$((tries - 1))
  sleep 0.05
done
if [ "$tries" -eq 0 ]; then
  echo "run_sway.sh: sway made no sockets in time; it said:" >&2
  cat "$dir/sway.log" >&2
  exit 2
fi

export WAYLAND_DISPLAY="$socket" SWAYSOCK
unset DISPLAY
# Wayland clients need a runtime directory of their own, even to reach an absolute socket path.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  mkdir -m 700 "$dir/client-run"
  export XDG_RUNTIME_DIR="$dir/client-run"
fi
"$@"
status=$?
if ! kill -0 "$sway_pid" 2>/dev/null; then
  echo "run_sway.sh: sway ended before the command did; it said:" >&2
  cat "$dir/sway.log" >&2
  [ "$status" -ne 0 ] || status=1
fi
exit "$status"
