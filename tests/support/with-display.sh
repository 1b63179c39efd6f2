#!/bin/sh
# with-display.sh SCREEN COMMAND...: runs COMMAND on an X display of its own, a private Xvfb
# with one screen of SCREEN (WIDTHxHEIGHTxDEPTH), whatever display the caller has or lacks;
# the display ends with COMMAND, whose exit status this returns.
set -u
screen=$1
shift
display_file=$(mktemp)
# Xvfb picks a free display number and writes it once it accepts clients.
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null; rm -f "$display_file"' EXIT
tries=0
until [ -s "$display_file" ]; do
  if ! kill -0 "$xvfb" 2>/dev/null || [ $tries -ge 200 ]; then
    echo "with-display.sh: Xvfb gave no display (tools/setup.sh installs xvfb)" >&2
    exit 1
  fi
  tries=$((tries + 1))
  sleep 0.05
done
DISPLAY=:$(head -n 1 "$display_file")
export DISPLAY
unset WAYLAND_DISPLAY XAUTHORITY
"$@"
