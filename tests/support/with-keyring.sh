#!/bin/bash
# Runs a command on a private D-Bus session bus with a GNOME keyring of its
# own (unlocked, no prompts), in private XDG folders: the tests never reach
# the desktop's real keyring.
set -euo pipefail
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/data" "$root/cache" "$root/runtime"
chmod 0700 "$root/data" "$root/cache" "$root/runtime"
export XDG_DATA_HOME="$root/data" XDG_CACHE_HOME="$root/cache" XDG_RUNTIME_DIR="$root/runtime"
# Without a display a locked or missing collection cannot open a prompt that
# would never be answered.
unset DISPLAY WAYLAND_DISPLAY XDG_CURRENT_DESKTOP KDE_SESSION_VERSION DBUS_SESSION_BUS_ADDRESS
export ZUMBEX_TEST_KEYRING=1
status=0
dbus-run-session -- bash -c \
    'eval "$(printf %s zumbex-test | gnome-keyring-daemon --unlock --components=secrets)" && exec "$@"' \
    _ "$@" || status=$?
exit "$status"
