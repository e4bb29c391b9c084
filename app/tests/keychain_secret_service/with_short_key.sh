#!/bin/sh
# Runs a command with short_key_preload.c preloaded (its path first), so libsecret's first
# session key goes out a byte short. The keys it makes are logged to $HOME/short-key.log, in the
# throw-away home of the runner around it.
set -eu
lib=$1
shift
export VANTREL_SHORT_KEY_LOG="$HOME/short-key.log"
: >"$VANTREL_SHORT_KEY_LOG"
# The sanitizer runtime would insist on being the first library loaded.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" LD_PRELOAD="$lib" \
  exec "$@"
