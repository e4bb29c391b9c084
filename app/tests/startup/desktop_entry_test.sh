#!/bin/sh
# Installs the build tree $1 into a staging folder (DESTDIR) and checks its menu entry: valid
# for desktop-file-validate without a remark, Exec the installed binary, Icon an installed
# icon of the hicolor theme. $2 is the configured prefix, $3 the staging folder, $4 cmake.
set -u
build=$1 prefix=$2 stage=$3 cmake=$4
fail() { echo "desktop entry: $*" >&2; exit 1; }
command -v desktop-file-validate >/dev/null || fail "desktop-file-validate is missing (desktop-file-utils)"
rm -rf "$stage"
DESTDIR="$stage" "$cmake" --install "$build" >/dev/null || fail "cmake --install failed"
entry="$stage$prefix/share/applications/vantrel-desktop.desktop"
[ -f "$entry" ] || fail "no $entry"
remarks=$(desktop-file-validate "$entry" 2>&1) || fail "invalid: $remarks"
[ -z "$remarks" ] || fail "remarks: $remarks"
value() { sed -n "s/^$1=//p" "$entry"; }
exec_line=$(value Exec)
[ "$exec_line" = "$prefix/bin/vantrel-desktop" ] || fail "Exec is '$exec_line'"
[ -x "$stage$exec_line" ] || fail "Exec names no installed program: $exec_line"
icon=$(value Icon)
[ -n "$icon" ] || fail "no Icon"
found=$(find "$stage$prefix/share/icons/hicolor" -path "*/apps/$icon.png" | head -n 1)
[ -n "$found" ] || fail "Icon '$icon' is not an installed hicolor icon"
echo "desktop entry: $entry valid, Exec $exec_line, Icon $icon"
