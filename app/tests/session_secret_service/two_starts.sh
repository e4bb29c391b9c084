#!/bin/sh
# Runs the test program twice, as two starts of the app: VANTREL_SESSION_START tells each run
# which start it is.
set -eu
VANTREL_SESSION_START=first "$@"
VANTREL_SESSION_START=next "$@"
