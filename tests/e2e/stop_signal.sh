#!/usr/bin/env bash
# A signal ends a script run whatever command is running (here one that would
# run for ever), and the run does not pass: exit 1 with a line saying why.
#   stop_signal.sh VANTOREL ASSETS
set -u
exe=$1 assets=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
printf 'scene Driving\nframes 2\nprint started\nseconds 1e300\n' >"$dir/long.vts"
SDL_AUDIODRIVER=dummy "$exe" --headless --assets "$assets" --profile "$dir/profile" --settings "$dir/settings.toml" \
  --script "$dir/long.vts" >"$dir/out" 2>&1 &
pid=$!
for _ in $(seq 200); do
  grep -q '^started' "$dir/out" && break
  sleep 0.1
done
kill -TERM "$pid"
for _ in $(seq 200); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  kill -KILL "$pid"
  echo "the game went on 20 s after SIGTERM"
  exit 1
fi
wait "$pid"
rc=$?
if [[ $rc -ne 1 ]] || ! grep -q "stopped by a signal before its end" "$dir/out"; then
  echo "exit $rc after SIGTERM; the game said:"
  cat "$dir/out"
  exit 1
fi
