#!/bin/bash
# Runs a test command on a network of its own: a new network namespace whose only interface is
# the loopback, up, so the test can bind any 127.0.0.1 port (the front end's 1421 too) while other
# tests do the same. On request also its own Xvfb and its own D-Bus session bus.
#
#   isolated.sh [--xvfb WxHxD] [--dbus] [--home] [--] command [argument ...]
#
#   --xvfb WxHxD  an Xvfb server with one screen of that size; DISPLAY names it. The server takes
#                 a free display number itself and says which once it accepts clients
#                 (-displayfd), so servers started at the same moment never race for one.
#   --dbus        a private session bus, started after the X server so that the services it
#                 starts see DISPLAY; DBUS_SESSION_BUS_ADDRESS names it.
#   --home        a new, empty home folder (HOME, with the XDG folders under it by default) and
#                 runtime folder (XDG_RUNTIME_DIR), removed at the end: as for a new user, and
#                 nothing shared with another test (the web engine's cache and storage, settings,
#                 sockets named after the runtime folder).
#
# The exit status is the command's (128 + n when signal n ended it; 125 when the set-up failed).
# When the command is done, everything still running in the namespace is ended: what the command
# left behind, the bus, the X server. As root the namespace is a plain one (unshare -n). Any
# other user gets it inside a user namespace of its own (unshare -r -n, which needs unprivileged
# user namespaces) and runs the rest with its own uid and gid again, in a nested user namespace.
set -u

me=$(readlink -f "$0")
say() { echo "isolated.sh: $*" >&2; }

# Stage 1: into a new network namespace, then this script again with a mark saying so.
case ${1:-} in
--in-namespace | --in-namespace=* | --in-namespace-ready) ;;
*)
  if [ "$(id -u)" = 0 ]; then
    exec unshare --net -- /bin/bash "$me" --in-namespace "$@"
  fi
  exec unshare --map-root-user --net -- /bin/bash "$me" --in-namespace="$(id -u):$(id -g)" "$@"
  ;;
esac

# Stage 2: the loopback up, then (as a user other than root) back to the user's own ids.
mark=$1
shift
if [ "$mark" != --in-namespace-ready ]; then
  if ! ip link set lo up; then
    say "cannot bring up the loopback interface of the new network namespace"
    exit 125
  fi
  if [ "$mark" != --in-namespace ]; then
    ids=${mark#--in-namespace=}
    exec unshare --map-user="${ids%%:*}" --map-group="${ids##*:}" -- \
      /bin/bash "$me" --in-namespace-ready "$@"
  fi
fi

# Stage 3: the options, the X server and the bus, the command, and the end of all of it.
screen=
dbus=0
home=0
while [ $# -gt 0 ]; do
  case $1 in
  --xvfb)
    [ $# -ge 2 ] || { say "--xvfb needs a screen size WxHxD"; exit 125; }
    screen=$2
    shift
    ;;
  --xvfb=*) screen=${1#--xvfb=} ;;
  --dbus) dbus=1 ;;
  --home) home=1 ;;
  --) shift; break ;;
  -*) say "unknown option $1"; exit 125 ;;
  *) break ;;
  esac
  shift
done
if [ $# -eq 0 ]; then
  say "usage: isolated.sh [--xvfb WxHxD] [--dbus] [--home] [--] command [argument ...]"
  exit 125
fi
if [ -n "$screen" ] && ! [[ $screen =~ ^[1-9][0-9]*x[1-9][0-9]*x[1-9][0-9]*$ ]]; then
  say "--xvfb: screen size \"$screen\" is not WxHxD"
  exit 125
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/isolated.XXXXXX") || exit 125
xvfb_pid=
bus_pid=
command_pid=

# Every process in this network namespace (only what this script started can be there) but the
# script itself and the pids given.
others() {
  local p skip=" $$ $BASHPID $* "
  for p in /proc/[0-9]*; do
    p=${p#/proc/}
    if [[ $skip != *" $p "* && /proc/$p/ns/net -ef /proc/$$/ns/net ]]; then
      echo "$p"
    fi
  done
}

end_all() {
  local left round
  # What the command left behind goes first, while its bus and display are still there.
  for round in 1 2; do
    left=$(others $bus_pid $xvfb_pid)
    [ -n "$left" ] && kill -TERM $left 2>/dev/null
  done
  [ -n "$bus_pid" ] && kill -TERM "$bus_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill -TERM "$xvfb_pid" 2>/dev/null
  # The bus and the server are children of this script; a straggler of the command is not, so
  # it gets a few seconds to go and is then killed.
  for ((round = 0; round < 100; round++)); do
    left=$(others)
    [ -z "$left" ] && break
    sleep 0.05
  done
  left=$(others)
  [ -n "$left" ] && kill -KILL $left 2>/dev/null
  wait 2>/dev/null
  rm -rf "$tmp"
}

on_signal() {
  [ -n "$command_pid" ] && kill -TERM "$command_pid" 2>/dev/null
  end_all
  exit $((128 + $1))
}
trap 'on_signal 1' HUP
trap 'on_signal 2' INT
trap 'on_signal 15' TERM

if [ "$home" = 1 ]; then
  mkdir -m 700 "$tmp/home" "$tmp/runtime" || { end_all; exit 125; }
  export HOME=$tmp/home XDG_RUNTIME_DIR=$tmp/runtime
  unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME
fi

if [ -n "$screen" ]; then
  mkfifo "$tmp/display" || { end_all; exit 125; }
  # Servers started side by side now and then fail at start ("Failed to compile keymap" from the
  # keymap compiler they all run); a server that ended at start is started once or twice more.
  display=
  for attempt in 1 2 3; do
    Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset 3>"$tmp/display" </dev/null \
      >"$tmp/xvfb.log" 2>&1 &
    xvfb_pid=$!
    read -r display <"$tmp/display"
    [[ $display =~ ^[0-9]+$ ]] && break
    say "Xvfb did not start (try $attempt of 3):"
    cat "$tmp/xvfb.log" >&2
    wait "$xvfb_pid" 2>/dev/null
    xvfb_pid=
    display=
  done
  if [ -z "$display" ]; then
    end_all
    exit 125
  fi
  export DISPLAY=:$display
  unset XAUTHORITY
fi

if [ "$dbus" = 1 ]; then
  mkfifo "$tmp/bus" || { end_all; exit 125; }
  dbus-daemon --session --nofork --nopidfile --print-address=3 3>"$tmp/bus" </dev/null &
  bus_pid=$!
  address=
  read -r address <"$tmp/bus"
  if [ -z "$address" ]; then
    say "the session bus did not start"
    end_all
    exit 125
  fi
  export DBUS_SESSION_BUS_ADDRESS=$address
  unset DBUS_SESSION_BUS_PID DBUS_STARTER_ADDRESS DBUS_STARTER_BUS_TYPE
fi

# In the background, so that a signal to this script reaches the traps at once; with its own
# standard input, which a background command would otherwise lose.
"$@" <&0 &
command_pid=$!
wait "$command_pid"
status=$?
command_pid=
end_all
exit "$status"
