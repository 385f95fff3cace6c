#!/usr/bin/env bash
# The headless demo of `make play` passes for a player who has played (gold
# spent, settings changed) and leaves that player's profile and settings as
# they were. The player's folders are the default ones, under a HOME made here.
#   headless_demo.sh VANTOREL ASSETS DEMO_SCRIPT
set -u
exe=$1 assets=$2 demo=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
export HOME=$dir/home XDG_DATA_HOME=$dir/home/data XDG_CONFIG_HOME=$dir/home/config SDL_AUDIODRIVER=dummy
mkdir -p "$XDG_CONFIG_HOME/vantorel"
printf '[vehicle]\nautomatic_gear = false\n' >"$XDG_CONFIG_HOME/vantorel/settings.toml"
# An hour of play, in short: the starting gift taken, most of the gold spent.
printf 'scene Start\nframes 10\npref currency 25\nframes 2\n' >"$dir/played.vts"
timeout 60 "$exe" --headless --assets "$assets" --script "$dir/played.vts" >"$dir/played.log" 2>&1 ||
  { cat "$dir/played.log"; echo "could not make the played profile"; exit 1; }
before=$(cd "$dir/home" && find . -type f -exec sha256sum {} + | sort)
timeout 120 "$demo" "$exe" "$assets" >"$dir/demo.log" 2>&1
rc=$?
cat "$dir/demo.log"
[[ $rc -eq 0 ]] || { echo "the demo failed for a player who has played (exit $rc)"; exit 1; }
grep -qF "Demo finished." "$dir/demo.log" || { echo "the demo did not run to its end"; exit 1; }
after=$(cd "$dir/home" && find . -type f -exec sha256sum {} + | sort)
[[ "$before" == "$after" ]] || { echo "the demo changed the player's own files:"; diff <(echo "$before") <(echo "$after"); exit 1; }
exit 0
