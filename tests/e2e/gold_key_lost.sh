#!/usr/bin/env bash
# The starting gold survives a profile folder whose gold.key file is emptied,
# cut short or removed between two runs: the balance is read back in full.
#   gold_key_lost.sh VANTOREL ASSETS
set -u
exe=$1 assets=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
run() {
  SDL_AUDIODRIVER=dummy timeout 60 "$exe" --headless --assets "$assets" --profile "$dir/profile" \
    --settings "$dir/settings.toml" --script "$1" 2>&1
}
printf 'scene Start\nframes 2\nexpect pref currency 2000\n' >"$dir/gift.vts"
printf 'scene Driving\nframes 2\nexpect label Canvas/Hud/Gold 2000\n' >"$dir/show.vts"
for spoil in empty short removed; do
  rm -rf "$dir/profile"
  run "$dir/gift.vts" || { echo "the gift run failed"; exit 1; }
  case $spoil in
    empty) : >"$dir/profile/gold.key" ;;
    short) printf 'abc\n' >"$dir/profile/gold.key" ;;
    removed) rm -f "$dir/profile/gold.key" ;;
  esac
  run "$dir/show.vts" || { echo "gold.key $spoil: the balance was not shown in full"; exit 1; }
done
