#!/usr/bin/env bash
# Runs one automation script headless with a fresh profile.
#   run_script.sh VANTOREL ASSETS SCRIPT [--arg A]...                 passes when the script passes
#   run_script.sh VANTOREL ASSETS SCRIPT [--arg A]... --fails TEXT    passes when it fails saying TEXT
#   ... --fails TEXT --code N                                          and exits with code N
# Each --arg A is handed to the game on its command line. The game runs in a
# folder of its own, so a script's relative paths (screenshots) never meet
# another run's.
set -u
exe=$1 assets=$2 script=$3
shift 3
extra=()
while [[ "${1:-}" == "--arg" ]]; do
  extra+=("$2")
  shift 2
done
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
out=$(cd "$dir" && SDL_AUDIODRIVER=dummy timeout 120 "$exe" --headless --assets "$assets" --profile "$dir/profile" \
      --settings "$dir/settings.toml" "${extra[@]}" --script "$script" 2>&1)
rc=$?
printf '%s\n' "$out"
if [[ "${1:-}" == "--fails" ]]; then
  if [[ $rc -eq 0 ]]; then echo "expected the script to fail"; exit 1; fi
  if ! grep -qF -- "$2" <<<"$out"; then echo "expected the failure to say: $2"; exit 1; fi
  if [[ "${3:-}" == "--code" && $rc -ne $4 ]]; then echo "expected exit code $4, not $rc"; exit 1; fi
  exit 0
fi
exit $rc
