#!/bin/sh
# Runs a command in a private D-Bus session whose Secret Service is KeePassXC, with a fresh
# database and home. Needs an X display (xvfb-run -a). VANTREL_KEEPASSXC_LOCKED=1 leaves the
# database locked (its unlock dialog open); otherwise it is opened with the password on stdin.
# VANTREL_KEEPASSXC_DEFAULTS=1 keeps KeePassXC's own settings for Secret Service clients (it asks
# before a client reads an entry another client stored, and before deleting one) and a database
# without a recycle bin, so every delete is asked about; otherwise both questions are off.
set -eu
dir=$(mktemp -d)
chmod 700 "$dir"
trap 'rm -rf "$dir"' EXIT INT TERM
mkdir -m 700 "$dir/config" "$dir/data" "$dir/run" "$dir/config/keepassxc"
export HOME="$dir" XDG_CONFIG_HOME="$dir/config" XDG_DATA_HOME="$dir/data" \
  XDG_RUNTIME_DIR="$dir/run" QT_QPA_PLATFORM=xcb
unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY
pw=test-pw
db="$dir/vantrel.kdbx"

# The database exposes its root group to Secret Service clients: that setting lives in the
# database's own custom data, which only an XML import can set from here.
# The command-line tool is kept off every bus and display.
cli() { env -u DISPLAY DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/no-bus" keepassxc-cli "$@"; }
make_db() {
  printf '%s\n%s\n' "$pw" "$pw" | cli db-create -q -p -t 100 "$dir/plain.kdbx"
  printf '%s\n' "$pw" | cli export -q -f xml "$dir/plain.kdbx" >"$dir/plain.xml"
  /usr/bin/python3 - "$dir/plain.xml" "$dir/exposed.xml" "${VANTREL_KEEPASSXC_DEFAULTS:-0}" <<'PY'
import base64, sys, uuid
import xml.etree.ElementTree as ET
tree = ET.parse(sys.argv[1])
root = tree.getroot()
group = root.find("./Root/Group/UUID").text
exposed = "{%s}" % uuid.UUID(bytes=base64.b64decode(group))
meta = root.find("Meta")
if sys.argv[3] == "1":
    meta.find("RecycleBinEnabled").text = "False"
data = meta.find("CustomData")
if data is None:
    data = ET.SubElement(meta, "CustomData")
item = ET.SubElement(data, "Item")
ET.SubElement(item, "Key").text = "FDO_SECRETS_EXPOSED_GROUP"
ET.SubElement(item, "Value").text = exposed
tree.write(sys.argv[2], encoding="UTF-8", xml_declaration=True)
PY
  printf '%s\n%s\n' "$pw" "$pw" | cli import -q -p -t 100 "$dir/exposed.xml" "$1"
  rm -f "$dir/plain.kdbx" "$dir/plain.xml" "$dir/exposed.xml"
}
make_db "$db"
# VANTREL_KEEPASSXC_SECOND=1 opens a second database with the same password after the first: its
# tab is the active one.
second=
if [ "${VANTREL_KEEPASSXC_SECOND:-}" = 1 ]; then
  second="$dir/second.kdbx"
  make_db "$second"
fi

cat >"$dir/config/keepassxc/keepassxc.ini" <<INI
[General]
ConfigVersion=2
SingleInstance=false
RememberLastDatabases=false
OpenPreviousDatabasesOnStartup=false
UpdateCheckMessageShown=true
CheckForUpdates=false

[GUI]
ShowTrayIcon=false
ApplicationTheme=classic

[Security]
LockDatabaseIdle=false
LockDatabaseScreenLock=false

[FdoSecrets]
Enabled=true
ShowNotification=false
UnlockBeforeSearch=true
INI
if [ "${VANTREL_KEEPASSXC_DEFAULTS:-}" != 1 ]; then
  printf 'ConfirmAccessItem=false\nConfirmDeleteItem=false\n' >>"$dir/config/keepassxc/keepassxc.ini"
fi

# A bus that starts no services of its own: no portals or accessibility bus behind our back.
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

if [ "${VANTREL_KEEPASSXC_ANSWERS:-}" = 1 ]; then
  export VANTREL_KEEPASSXC_ANSWER="$dir/answer" VANTREL_KEEPASSXC_ANSWERED="$dir/answered" \
    VANTREL_KEEPASSXC_DELETE_ANSWER="$dir/delete-answer"
fi
export VANTREL_KEEPASSXC_DB="$db" VANTREL_KEEPASSXC_SECOND_DB="$second" \
  VANTREL_KEEPASSXC_PW="$pw" NO_AT_BRIDGE=1 QT_ACCESSIBILITY=0
dbus-run-session --config-file="$dir/bus.conf" -- sh -c '
  if [ "${VANTREL_KEEPASSXC_LOCKED:-}" = 1 ]; then
    keepassxc "$VANTREL_KEEPASSXC_DB" >"$HOME/keepassxc.log" 2>&1 &
  else
    # One password line for each database.
    printf "%s\n%s\n" "$VANTREL_KEEPASSXC_PW" "$VANTREL_KEEPASSXC_PW" |
      keepassxc --pw-stdin "$VANTREL_KEEPASSXC_DB" $VANTREL_KEEPASSXC_SECOND_DB \
      >"$HOME/keepassxc.log" 2>&1 &
  fi
  app=$!
  # Ready once the database shows as a collection (unlocked, unless asked otherwise).
  want=false
  [ "${VANTREL_KEEPASSXC_LOCKED:-}" = 1 ] && want=true
  ready=
  for _ in $(seq 150); do
    if gdbus call --session -d org.freedesktop.secrets -o /org/freedesktop/secrets/aliases/default \
        -m org.freedesktop.DBus.Properties.Get org.freedesktop.Secret.Collection Locked \
        2>/dev/null | grep -q "<$want>"; then
      ready=1
      break
    fi
    sleep 0.2
  done
  if [ -z "$ready" ]; then
    cat "$HOME/keepassxc.log" >&2
    exit 1
  fi
  # VANTREL_KEEPASSXC_ANSWER names a file holding how each unlock dialog is answered:
  # "dismiss" (Escape) or "accept" (the password). KeePassXC shows one dialog window again for
  # each request, so every time it appears counts as one question, logged to
  # $VANTREL_KEEPASSXC_ANSWERED.
  if [ -n "${VANTREL_KEEPASSXC_ANSWER:-}" ]; then
    : >"$VANTREL_KEEPASSXC_ANSWERED"
    (while :; do
      for w in $(xdotool search --onlyvisible --name "^Unlock Database" 2>/dev/null); do
        sleep 0.3
        xdotool windowfocus --sync "$w" 2>/dev/null || true
        how=$(cat "$VANTREL_KEEPASSXC_ANSWER" 2>/dev/null || echo dismiss)
        echo "$w $how" >>"$VANTREL_KEEPASSXC_ANSWERED"
        if [ "$how" = accept ]; then
          xdotool type --delay 20 "$VANTREL_KEEPASSXC_PW"
          xdotool key Return
        else
          xdotool key Escape
        fi
        for _ in $(seq 50); do
          xdotool search --onlyvisible --name "^Unlock Database" >/dev/null 2>&1 || break
          sleep 0.1
        done
      done
      # A delete confirmation is answered as $VANTREL_KEEPASSXC_DELETE_ANSWER says: "dismiss"
      # (Escape) or "leave" (left open); a request to read an entry is allowed.
      for w in $(xdotool search --onlyvisible --name "^Delete entr" 2>/dev/null); do
        grep -q "^$w delete" "$VANTREL_KEEPASSXC_ANSWERED" ||
          echo "$w delete" >>"$VANTREL_KEEPASSXC_ANSWERED"
        how=$(cat "$VANTREL_KEEPASSXC_DELETE_ANSWER" 2>/dev/null || echo dismiss)
        [ "$how" = leave ] && continue
        sleep 0.3
        xdotool windowfocus --sync "$w" 2>/dev/null || true
        xdotool key Escape
      done
      for w in $(xdotool search --onlyvisible --name "Access Request" 2>/dev/null); do
        echo "$w access" >>"$VANTREL_KEEPASSXC_ANSWERED"
        sleep 0.3
        xdotool windowfocus --sync "$w" 2>/dev/null || true
        xdotool key Return
        sleep 0.5
      done
      sleep 0.2
    done) &
    answerer=$!
  fi
  status=0
  "$@" || status=$?
  [ -n "${answerer:-}" ] && kill $answerer 2>/dev/null
  # KeePassXC may take its time to quit (or not quit) on a busy machine: killed after 5 s.
  kill $app 2>/dev/null || true
  for _ in $(seq 50); do
    kill -0 $app 2>/dev/null || break
    sleep 0.1
  done
  kill -9 $app 2>/dev/null || true
  wait $app 2>/dev/null || true
  exit $status' sh "$@"
