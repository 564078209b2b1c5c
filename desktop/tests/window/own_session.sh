#!/bin/sh
# Runs one window test in a D-Bus session and a runtime folder of its own. Without
# XDG_RUNTIME_DIR every session's accessibility bus uses one socket, ~/.cache/at-spi/bus, so
# parallel tests share it and one that ends removes another's, stalling its start.
runtime="$(mktemp -d)"
XDG_RUNTIME_DIR="$runtime" dbus-run-session -- "$@"
status=$?
rm -rf "$runtime"
exit "$status"
