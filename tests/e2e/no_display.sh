#!/usr/bin/env bash
# Started with no display, no --headless and no script, the game must say what to do
# and stop with a non-zero code instead of waiting silently for ever.
#   no_display.sh VANTOREL ASSETS
set -u
exe=$1 assets=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
out=$(env -u DISPLAY -u WAYLAND_DISPLAY SDL_AUDIODRIVER=dummy timeout 30 "$exe" --assets "$assets" \
      --profile "$dir/profile" --settings "$dir/settings.toml" 2>&1)
rc=$?
printf '%s\n' "$out"
if [[ $rc -eq 124 ]]; then echo "the game waited instead of stopping"; exit 1; fi
if [[ $rc -eq 0 ]]; then echo "expected a non-zero exit code"; exit 1; fi
grep -qF "no display found" <<<"$out" || { echo "expected it to say no display was found"; exit 1; }
grep -qF -- "--headless" <<<"$out" || { echo "expected it to say how to run headless"; exit 1; }
# Asked by the setting, it runs headless instead (here with a script, so that it ends).
printf 'frames 2\n' >"$dir/two.vts"
env -u DISPLAY -u WAYLAND_DISPLAY SDL_AUDIODRIVER=dummy timeout 30 "$exe" --assets "$assets" \
  --profile "$dir/profile" --settings "$dir/settings.toml" --set window.headless=true --script "$dir/two.vts" ||
  { echo "window.headless=true with a script should run and pass"; exit 1; }
exit 0
