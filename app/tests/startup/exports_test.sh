#!/bin/sh
# Fails when one of the executables named exports code of its own: a shared library using the
# same C++ inline function would bind to our copy of it instead of its own.
status=0
for exe in "$@"; do
  exported=$(nm -D --defined-only "$exe" | awk '$2 ~ /^[TWi]$/ { print $3 }') || exit 2
  if [ -n "$exported" ]; then
    echo "$exe exports $(echo "$exported" | wc -l) code symbols, for example:"
    echo "$exported" | head -n 5
    status=1
  fi
done
exit $status
