#!/bin/sh
# Runs a command in a private D-Bus session whose Secret Service is KeePassXC, with a fresh
# database and home. Needs an X display (isolated.sh). VANTREL_KEEPASSXC_LOCKED=1 leaves the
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

# Saving after every change is off: KeePassXC 2.7.4 writes the database on a worker thread
# while its main thread keeps serving Secret Service calls from a nested event loop, and a
# write or delete that arrives meanwhile frees entries the writer is reading (SIGSEGV in the
# writer thread). The tests read the database over the bus only, never from its file.
cat >"$dir/config/keepassxc/keepassxc.ini" <<INI
[General]
ConfigVersion=2
AutoSaveAfterEveryChange=false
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
  : "${VANTREL_X_WINDOW_EVENTS:?names the x_window_events program}"
  export VANTREL_KEEPASSXC_ANSWER="$dir/answer" VANTREL_KEEPASSXC_ANSWERED="$dir/answered" \
    VANTREL_KEEPASSXC_DELETE_ANSWER="$dir/delete-answer"
fi
export VANTREL_KEEPASSXC_DB="$db" VANTREL_KEEPASSXC_SECOND_DB="$second" \
  VANTREL_KEEPASSXC_PW="$pw" NO_AT_BRIDGE=1 QT_ACCESSIBILITY=0 \
  VANTREL_TEST_WAIT_SCALE="${VANTREL_TEST_WAIT_SCALE:-1}"
dbus-run-session --config-file="$dir/bus.conf" -- sh -c '
  scale=$VANTREL_TEST_WAIT_SCALE
  log=$HOME/keepassxc.log
  # KeePassXC ended on its own (it is still running when the command ends, if all went well):
  # says how, with its log, on stderr.
  report_end() {
    ended=0
    wait $app || ended=$?
    how="exit status $ended"
    [ $ended -gt 128 ] && how="$how (signal $(kill -l $((ended - 128)) 2>/dev/null || echo ?))"
    echo "run_in_keepassxc: KeePassXC ended $1 with $how; its log:" >&2
    cat "$log" >&2
  }
  if [ "${VANTREL_KEEPASSXC_LOCKED:-}" = 1 ]; then
    keepassxc "$VANTREL_KEEPASSXC_DB" >"$log" 2>&1 &
  else
    # One password line for each database.
    printf "%s\n%s\n" "$VANTREL_KEEPASSXC_PW" "$VANTREL_KEEPASSXC_PW" |
      keepassxc --pw-stdin "$VANTREL_KEEPASSXC_DB" $VANTREL_KEEPASSXC_SECOND_DB >"$log" 2>&1 &
  fi
  app=$!
  # Running, not a child that ended and waits to be reaped.
  alive() { kill -0 $app 2>/dev/null && ! grep -q " Z " /proc/$app/stat 2>/dev/null; }
  # Ready once it owns the name and the database shows as a collection (unlocked, unless asked
  # otherwise).
  want=false
  [ "${VANTREL_KEEPASSXC_LOCKED:-}" = 1 ] && want=true
  ready=
  if gdbus wait --session --timeout $((30 * scale)) org.freedesktop.secrets; then
    for _ in $(seq $((300 * scale))); do
      if gdbus call --session -d org.freedesktop.secrets \
          -o /org/freedesktop/secrets/aliases/default \
          -m org.freedesktop.DBus.Properties.Get org.freedesktop.Secret.Collection Locked \
          2>/dev/null | grep -q "<$want>"; then
        ready=1
        break
      fi
      alive || break
      sleep 0.1
    done
  fi
  if [ -z "$ready" ]; then
    if alive; then
      echo "run_in_keepassxc: KeePassXC did not open the database; its log:" >&2
      cat "$log" >&2
      kill -9 $app
    else
      report_end "before the database was open"
    fi
    exit 1
  fi
  # VANTREL_KEEPASSXC_ANSWER names a file holding how each unlock dialog is answered: "dismiss"
  # (Escape) or "accept" (the password). A delete confirmation is answered as
  # $VANTREL_KEEPASSXC_DELETE_ANSWER says: "dismiss" (Escape) or "leave" (left open, until the
  # file says "dismiss"); a request to read an entry is allowed. Each dialog is answered as it is
  # mapped, and each time one is mapped counts as one question, logged to
  # $VANTREL_KEEPASSXC_ANSWERED ("<window> accept|dismiss|delete|access"). A dialog still up
  # 3 s after its answer is answered again (keys typed before it took them), never counted twice.
  if [ -n "${VANTREL_KEEPASSXC_ANSWER:-}" ]; then
    : >"$VANTREL_KEEPASSXC_ANSWERED"
    # $1 window, $2 how: "accept", "dismiss" or "allow".
    answer() {
      xdotool windowfocus --sync "$1" 2>/dev/null || return 0
      case $2 in
        accept) xdotool key ctrl+a && xdotool type --delay 20 "$VANTREL_KEEPASSXC_PW" &&
          xdotool key Return ;;
        allow) xdotool key Return ;;
        *) xdotool key Escape ;;
      esac
    }
    mkfifo "$HOME/windows"
    "$VANTREL_X_WINDOW_EVENTS" 1 >"$HOME/windows" &
    watcher=$!
    exec 3<"$HOME/windows"
    read -r first <&3 || first=
    if [ "$first" != ready ]; then
      echo "run_in_keepassxc: x_window_events did not start" >&2
      exit 1
    fi
    while read -r event w name; do
      case "$event $name" in
        "map Unlock Database"*)
          how=$(cat "$VANTREL_KEEPASSXC_ANSWER" 2>/dev/null || echo dismiss)
          echo "$w $how" >>"$VANTREL_KEEPASSXC_ANSWERED"
          unlock_how=$how unlock_n=0
          answer "$w" "$how" ;;
        "still Unlock Database"*)
          unlock_n=$((unlock_n + 1))
          [ $((unlock_n % 3)) = 0 ] && answer "$w" "$unlock_how" ;;
        "map Delete entr"* | "still Delete entr"*)
          if [ "$event" = map ]; then
            echo "$w delete" >>"$VANTREL_KEEPASSXC_ANSWERED"
            delete_n=0 delete_done=
          fi
          delete_n=$((delete_n + 1))
          how=$(cat "$VANTREL_KEEPASSXC_DELETE_ANSWER" 2>/dev/null || echo dismiss)
          if [ "$how" != leave ] && { [ -z "$delete_done" ] || [ $((delete_n % 3)) = 0 ]; }; then
            delete_done=1
            answer "$w" dismiss
          fi ;;
        "map "*"Access Request"*)
          echo "$w access" >>"$VANTREL_KEEPASSXC_ANSWERED"
          access_n=0
          answer "$w" allow ;;
        "still "*"Access Request"*)
          access_n=$((access_n + 1))
          [ $((access_n % 3)) = 0 ] && answer "$w" allow ;;
      esac
    done <&3 &
    answerer=$!
    exec 3<&-
  fi
  status=0
  "$@" || status=$?
  [ -n "${watcher:-}" ] && kill $watcher $answerer 2>/dev/null
  if alive; then
    # KeePassXC may take its time to quit (or not quit) on a busy machine: killed after 5 s.
    kill $app 2>/dev/null || true
    for _ in $(seq 50); do
      alive || break
      sleep 0.1
    done
    kill -9 $app 2>/dev/null || true
    wait $app 2>/dev/null || true
  else
    report_end "during the test"
    status=1
  fi
  exit $status' sh "$@"
