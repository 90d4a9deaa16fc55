#!/usr/bin/env bash
# Runs a command on a desktop a screen reader would find: an Xvfb display and
# the AT-SPI accessibility bus (and a system tray), which makes Qt's accessibility active. Call it
# on a private session bus: dbus-run-session -- with-a11y-bus.sh COMMAND...
set -euo pipefail

work=$(mktemp -d)
cleanup() {
  [[ -n "${tray:-}" ]] && kill "$tray" 2>/dev/null || true
  [[ -n "${launcher:-}" ]] && kill "$launcher" 2>/dev/null || true
  [[ -n "${xvfb:-}" ]] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display and writes its number to the file. Another Xvfb
# starting at the same moment may win the same number: then this one ends,
# and the next attempt takes another display.
start_xvfb() {
  : >"$work/display"
  Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$work/display" 2>/dev/null &
  xvfb=$!
  for _ in $(seq 100); do
    [[ -s "$work/display" ]] && break
    kill -0 "$xvfb" 2>/dev/null || return 1
    sleep 0.05
  done
  [[ -s "$work/display" ]] || return 1
  sleep 0.2
  local number
  number=$(head -n1 "$work/display")
  kill -0 "$xvfb" 2>/dev/null && [[ -S "/tmp/.X11-unix/X$number" ]] || return 1
  export DISPLAY=":$number"
}
for attempt in 1 2 3 4 5; do
  start_xvfb && break
  kill "$xvfb" 2>/dev/null || true
  xvfb=
  [[ $attempt == 5 ]] && { echo "Xvfb did not start" >&2; exit 1; }
done

/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
launcher=$!
# A system tray on that display, for the tray's own balloon.
trayer >/dev/null 2>&1 &
tray=$!

export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
"$@"
