#!/usr/bin/env bash
# `make play` builds the game only, not the test suite (nothing is built here:
# make prints what it would run).
#   make_play.sh SOURCE_DIR
set -u
src=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
out=$(make -n -C "$src" play BUILD="$dir/build" 2>&1) || { printf '%s\n' "$out"; exit 1; }
printf '%s\n' "$out"
builds=$(grep -E 'cmake --build' <<<"$out")
[[ -n "$builds" ]] || { echo "make play builds nothing"; exit 1; }
if grep -vqE -- '--target vantorel( |$)' <<<"$builds"; then
  echo "make play builds more than the game: $builds"
  exit 1
fi
exit 0
