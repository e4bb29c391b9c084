#!/bin/sh
# Fails when the executable $1 needs libcurl or OpenSSL at start: they are loaded with the first
# HTTP client, so an app that has made no service call does not carry them.
needed=$(readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p') || exit 2
[ -n "$needed" ] || { echo "no NEEDED entries read from $1" >&2; exit 2; }
found=$(printf '%s\n' "$needed" | grep -E '^lib(curl|ssl|crypto)\.so')
if [ -n "$found" ]; then
  echo "$1 needs at start:" $found >&2
  exit 1
fi
echo "$1 needs none of libcurl, libssl, libcrypto at start"
