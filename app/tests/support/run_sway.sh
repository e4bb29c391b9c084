#!/bin/sh
# run_sway.sh <wayland|xwayland> <command> [args...]: <command> under a headless sway of its own
# (run_compositor.sh).
exec sh "$(dirname "$0")/run_compositor.sh" sway "$@"
