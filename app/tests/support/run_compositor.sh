#!/bin/sh
# run_compositor.sh <sway|kwin|gnome> <wayland|xwayland> <command> [args...]
# Runs <command> as a client of a headless Wayland compositor of its own, at 1920x1080 and
# scale 1, with XWayland beside it or not, in a network namespace and a D-Bus session of its
# own; the compositor and everything made for it go when the command ends. The command gets
# XDG_RUNTIME_DIR and WAYLAND_DISPLAY, DISPLAY only with XWayland, SWAYSOCK on sway,
# XDG_CURRENT_DESKTOP as the desktop's own session sets it, VANTREL_COMPOSITOR (the first
# argument) and VANTREL_COMPOSITOR_LOG (the compositor's output; a KWin script prints there).
#   sway: run as `nobody` (sway refuses root) with WLR_BACKENDS=headless and a private
#         runtime folder;
#   kwin: `kwin_wayland --virtual`, from a copy without the file capability that a sandbox
#         may refuse to run;
#   gnome: `gnome-shell --headless` with a private system bus; the extension in
#         gnome_probe/ is enabled and opens the shell's Eval to the test.
# Hang guards scale with VANTREL_TEST_WAIT_SCALE.
set -eu

kind=$1
session=$2
shift 2
case $kind in sway | kwin | gnome) ;; *) echo "run_compositor.sh: unknown compositor $kind" >&2; exit 2 ;; esac
case $session in wayland | xwayland) ;; *) echo "run_compositor.sh: unknown session $session" >&2; exit 2 ;; esac

if [ -z "${VANTREL_COMPOSITOR_NETNS:-}" ]; then
  VANTREL_COMPOSITOR_NETNS=1 exec unshare -n -- sh -c \
    'ip link set lo up && exec dbus-run-session -- sh "$0" "$@"' "$0" "$kind" "$session" "$@"
fi
unset VANTREL_COMPOSITOR_NETNS

here=$(cd "$(dirname "$0")" && pwd)
scale=${VANTREL_TEST_WAIT_SCALE:-1}
rt=$(mktemp -d /tmp/vantrel-compositor.XXXXXX)
chmod 700 "$rt"
pid=
sysbus=
cleanup() {
  status=$?
  set +e
  for p in $pid $sysbus; do
    kill "$p" 2>/dev/null
    wait "$p" 2>/dev/null
  done
  rm -rf "$rt"
  exit $status
}
trap cleanup EXIT
trap 'exit 130' INT TERM

log=$rt/compositor.log
socket=wayland-vt
unset DISPLAY WAYLAND_DISPLAY SWAYSOCK XDG_CURRENT_DESKTOP

# Waits for a file that process $3 (by default the compositor) makes: $1 the path, $2 what.
wait_for() {
  n=$((200 * scale))
  while [ ! -e "$1" ]; do
    n=$((n - 1))
    if [ $n -le 0 ] || ! kill -0 "${3:-$pid}" 2>/dev/null; then
      echo "run_compositor.sh: $kind did not make $2" >&2
      tail -n 30 "$log" >&2 2>/dev/null
      exit 1
    fi
    sleep 0.05
  done
}

case $kind in
sway)
  # X clients (XWayland runs as the compositor's user) need the shared socket folder.
  [ -d /tmp/.X11-unix ] || { mkdir -p /tmp/.X11-unix && chmod 1777 /tmp/.X11-unix; }
  chown nobody "$rt"
  xw=disable
  [ "$session" = xwayland ] && xw=enable
  cat >"$rt/config" <<EOF
output HEADLESS-1 mode 1920x1080 scale 1
xwayland $xw
default_border none
exec sh -c 'echo "\$DISPLAY" >"$rt/display.tmp" && mv "$rt/display.tmp" "$rt/display"'
EOF
  env -i PATH=/usr/bin:/bin HOME="$rt" XDG_RUNTIME_DIR="$rt" WLR_BACKENDS=headless \
    WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
    setpriv --reuid=nobody --regid=nogroup --clear-groups sway -c "$rt/config" >"$log" 2>&1 &
  pid=$!
  wait_for "$rt/display" "its session"
  for s in "$rt"/sway-ipc.*.sock; do export SWAYSOCK="$s"; done
  # sway names its socket itself: the first free wayland-N.
  for s in "$rt"/wayland-*; do case $s in *.lock) ;; *) export WAYLAND_DISPLAY=${s##*/} ;; esac; done
  d=$(cat "$rt/display")
  if [ "$session" = xwayland ]; then
    # XWayland serves its own user only; the test's clients are root's.
    DISPLAY=$d setpriv --reuid=nobody --regid=nogroup --clear-groups \
      xhost +si:localuser:root >/dev/null
    export DISPLAY="$d"
  fi
  ;;
kwin)
  cp /usr/bin/kwin_wayland "$rt/kwin_wayland"
  xw=
  [ "$session" = xwayland ] && xw=--xwayland
  # kwin starts the given program once its session is up, with DISPLAY set for XWayland.
  cat >"$rt/started" <<EOF
#!/bin/sh
echo "\$DISPLAY" >"$rt/display.tmp" && mv "$rt/display.tmp" "$rt/display"
EOF
  chmod +x "$rt/started"
  XDG_RUNTIME_DIR="$rt" HOME="$rt" "$rt/kwin_wayland" --virtual --width 1920 --height 1080 \
    --socket "$socket" $xw --no-lockscreen "$rt/started" >"$log" 2>&1 &
  pid=$!
  wait_for "$rt/display" "its session"
  export WAYLAND_DISPLAY=$socket XDG_CURRENT_DESKTOP=KDE
  d=$(cat "$rt/display")
  [ "$session" = xwayland ] && export DISPLAY="$d"
  ;;
gnome)
  cat >"$rt/system.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$rt/system_bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_type="method_return"/>
    <allow send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="signal"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
  </policy>
</busconfig>
EOF
  dbus-daemon --config-file="$rt/system.conf" --nofork --nopidfile >"$rt/system_bus.log" 2>&1 &
  sysbus=$!
  wait_for "$rt/system_bus" "a system bus" "$sysbus"
  export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$rt/system_bus
  mkdir -p "$rt/data/gnome-shell/extensions" "$rt/config/glib-2.0/settings"
  cp -r "$here/gnome_probe" "$rt/data/gnome-shell/extensions/vantrel-probe@vantrel.test"
  cat >"$rt/config/glib-2.0/settings/keyfile" <<EOF
[org/gnome/shell]
enabled-extensions=['vantrel-probe@vantrel.test']
welcome-dialog-last-shown-version='999'
EOF
  xw=--no-x11
  [ "$session" = xwayland ] && xw=
  export XDG_DATA_HOME="$rt/data" XDG_CONFIG_HOME="$rt/config" GSETTINGS_BACKEND=keyfile
  XDG_RUNTIME_DIR="$rt" HOME="$rt" XDG_SESSION_TYPE=wayland gnome-shell --headless \
    --wayland --virtual-monitor 1920x1080 --wayland-display="$socket" $xw >"$log" 2>&1 &
  pid=$!
  wait_for "$rt/$socket" "its Wayland socket"
  export WAYLAND_DISPLAY=$socket XDG_CURRENT_DESKTOP=GNOME
  # Up once its Eval (opened by the probe extension) says the start is over, on the desktop.
  n=$((400 * scale))
  until gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell \
    --method org.gnome.Shell.Eval '!Main.layoutManager._startingUp && !Main.overview.visible' \
    2>/dev/null | grep -q "'true'"; do
    n=$((n - 1))
    if [ $n -le 0 ] || ! kill -0 "$pid" 2>/dev/null; then
      echo "run_compositor.sh: gnome-shell did not open its Eval" >&2
      tail -n 30 "$log" >&2
      exit 1
    fi
    sleep 0.05
  done
  if [ "$session" = xwayland ]; then
    n=$((200 * scale))
    until d=$(grep -o 'Using public X11 display :[0-9]*' "$log" | tail -n 1) && [ -n "$d" ]; do
      n=$((n - 1))
      [ $n -le 0 ] && { echo "run_compositor.sh: gnome-shell named no X11 display" >&2; exit 1; }
      sleep 0.05
    done
    export DISPLAY=${d##* }
    # The cookie mutter gives the session's own clients.
    for a in "$rt"/.mutter-Xwaylandauth.*; do export XAUTHORITY="$a"; done
  fi
  ;;
esac

# What the command and the programs it starts keep (a keyring, caches) goes with the rest.
mkdir -p "$rt/home"
export HOME="$rt/home" XDG_CACHE_HOME="$rt/home/.cache" XDG_DATA_HOME="${XDG_DATA_HOME:-$rt/home/.local/share}"
export XDG_CONFIG_HOME="${XDG_CONFIG_HOME:-$rt/home/.config}"
export XDG_RUNTIME_DIR="$rt" VANTREL_COMPOSITOR=$kind VANTREL_COMPOSITOR_LOG=$log
"$@"
