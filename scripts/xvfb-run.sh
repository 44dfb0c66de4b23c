#!/usr/bin/env bash
# Runs a command under a private Xvfb server on a free display, then stops it.
# XVFB_ARGS adds server options (for example "-dpi 192").
set -u
dir=$(mktemp -d)
# shellcheck disable=SC2086 # XVFB_ARGS is a list of options
Xvfb -displayfd 3 -screen 0 2800x1800x24 -nolisten tcp ${XVFB_ARGS:-} 3>"$dir/display" 2>"$dir/log" &
server=$!
for _ in $(seq 200); do
  [ -s "$dir/display" ] && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.02
done
if [ ! -s "$dir/display" ]; then
  cat "$dir/log" >&2
  kill "$server" 2>/dev/null
  rm -rf "$dir"
  echo "Xvfb did not start" >&2
  exit 1
fi
export DISPLAY=":$(head -n1 "$dir/display")"
"$@"
rc=$?
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
rm -rf "$dir"
exit $rc
