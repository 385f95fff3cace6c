#!/usr/bin/env bash
# Parts bought in one run are fitted in the next, on the same profile, and the
# re-fit charges nothing.
#   garage_restart.sh VANTOREL ASSETS BUY_SCRIPT REFIT_SCRIPT
set -u
exe=$1 assets=$2 buy=$3 refit=$4
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
run() {
  SDL_AUDIODRIVER=dummy timeout 60 "$exe" --headless --assets "$assets" --profile "$dir/profile" \
    --settings "$dir/settings.toml" --script "$1" 2>&1
}
run "$buy" || { echo "the buying run failed"; exit 1; }
run "$refit" || { echo "the second run did not find the parts fitted"; exit 1; }
