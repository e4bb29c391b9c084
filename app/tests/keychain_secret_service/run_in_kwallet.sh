#!/bin/sh
# Runs a command in a private D-Bus session whose Secret Service is KWallet's daemon (kwalletd5),
# with a fresh home and no wallet at all, as on a new account. Needs an X display (isolated.sh):
# KWallet asks there, in its own dialog, how to make the first wallet.
set -eu
dir=$(mktemp -d)
chmod 700 "$dir"
trap 'rm -rf "$dir"' EXIT INT TERM
mkdir -m 700 "$dir/config" "$dir/data" "$dir/run"
export HOME="$dir" XDG_CONFIG_HOME="$dir/config" XDG_DATA_HOME="$dir/data" \
  XDG_RUNTIME_DIR="$dir/run" QT_QPA_PLATFORM=xcb NO_AT_BRIDGE=1 QT_ACCESSIBILITY=0
unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY

# A bus that starts no services of its own: nothing else may take the Secret Service name.
cat >"$dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$dir/run</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF

export VANTREL_KWALLET=1
dbus-run-session --config-file="$dir/bus.conf" -- sh -c '
  kwalletd5 >"$HOME/kwalletd.log" 2>&1 &
  app=$!
  ready=
  gdbus wait --session --timeout $((30 * ${VANTREL_TEST_WAIT_SCALE:-1})) org.freedesktop.secrets &&
    ready=1
  if [ -z "$ready" ]; then
    cat "$HOME/kwalletd.log" >&2
    exit 1
  fi
  status=0
  "$@" || status=$?
  # Still running, as it should be, or it ended on its own: said with its exit status and log.
  if kill -0 $app 2>/dev/null && ! grep -q " Z " /proc/$app/stat 2>/dev/null; then
    kill $app 2>/dev/null || true
    for _ in $(seq 50); do
      kill -0 $app 2>/dev/null || break
      sleep 0.1
    done
    kill -9 $app 2>/dev/null || true
    wait $app 2>/dev/null || true
  else
    ended=0
    wait $app || ended=$?
    how="exit status $ended"
    [ $ended -gt 128 ] && how="$how (signal $(kill -l $((ended - 128)) 2>/dev/null || echo ?))"
    echo "run_in_kwallet: kwalletd5 ended during the test with $how; its log:" >&2
    cat "$HOME/kwalletd.log" >&2
    status=1
  fi
  exit $status' sh "$@"
