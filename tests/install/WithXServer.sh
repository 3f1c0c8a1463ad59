#!/bin/sh
# Runs a command on an X server of its own (Xvfb), which ends with the command: DISPLAY names
# it, and Xvfb picks a free display number itself (-displayfd), so that checks running at the
# same time never share or race for one. Passes on the command's exit status.
#   sh WithXServer.sh COMMAND [ARGUMENT...]
# What is preloaded is for the command alone: not for the X server or the waiting (an instrumented
# library preloaded into each of them makes every start slow).
preload=${LD_PRELOAD-}
unset LD_PRELOAD
folder=$(mktemp -d) || exit 1
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x800x24 3>"$folder/display" 2>"$folder/log" &
server=$!
# Xvfb writes the display's number once it accepts clients.
waited=0
until grep -q '^[0-9][0-9]*$' "$folder/display" 2>/dev/null; do
  if ! kill -0 "$server" 2>/dev/null; then
    echo "WithXServer: Xvfb ended before it named a display: $(cat "$folder/log")" >&2
    rm -rf "$folder"
    exit 1
  fi
  if [ "$waited" -ge 300 ]; then
    echo "WithXServer: Xvfb named no display within 30 s: $(cat "$folder/log")" >&2
    kill "$server"
    rm -rf "$folder"
    exit 1
  fi
  sleep 0.1
  waited=$((waited + 1))
done
DISPLAY=:$(cat "$folder/display") LD_PRELOAD=$preload "$@"
status=$?
kill "$server"
wait "$server" 2>/dev/null
rm -rf "$folder"
exit $status
