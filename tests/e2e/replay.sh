#!/usr/bin/env bash
# A run recorded by one game and saved to a file is played by a second game on
# the same path: it ends within 0.1 m of where the run ended. A file that is no
# replay, or of another format, is refused with a clear message.
#   replay.sh VANTOREL ASSETS
set -u
exe=$1 assets=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
game() {
  SDL_AUDIODRIVER=dummy timeout 120 "$exe" --headless --assets "$assets" --profile "$dir/profile" \
    --settings "$dir/settings.toml" "$@" 2>&1
}
cat >"$dir/run.vts" <<VTS
scene Driving
frames 5
key Up down
seconds 3
key Left down
seconds 2
key Left up
key Up up
key Down down
seconds 1
key Down up
replay save $dir/run.vtr
VTS
saved=$(game --script "$dir/run.vts") || { printf '%s\n' "$saved"; echo "the recorded run failed"; exit 1; }
line=$(grep -o "Replay saved to $dir/run.vtr, ending at .*" <<<"$saved") || { printf '%s\n' "$saved"; echo "no saved line"; exit 1; }
played=$(game --replay "$dir/run.vtr") || { printf '%s\n' "$played"; echo "the replay did not play"; exit 1; }
ended=$(grep -o "Replay ended at .*" <<<"$played") || { printf '%s\n' "$played"; echo "no ended line"; exit 1; }
echo "$line"
echo "$ended"
read -r _ _ _ _ _ _ x1 y1 z1 <<<"$line"
read -r _ _ _ x2 y2 z2 <<<"$ended"
awk -v a="$x1 $y1 $z1" -v b="$x2 $y2 $z2" 'BEGIN {
  split(a, p, " "); split(b, q, " ");
  d = sqrt((p[1]-q[1])^2 + (p[2]-q[2])^2 + (p[3]-q[3])^2);
  moved = sqrt((p[1]+200)^2 + (p[3]+303)^2);
  printf "ended %.3f m from the recorded end; the run drove %.1f m from the start\n", d, moved;
  exit !(d <= 0.1 && moved > 20) }' || exit 1

# Refusals: exit 2 and a message that says why.
printf 'not a replay at all' >"$dir/junk.vtr"
cp "$dir/run.vtr" "$dir/future.vtr"
printf '\x07' | dd of="$dir/future.vtr" bs=1 seek=8 conv=notrunc status=none
for c in "junk.vtr|not a replay file" "future.vtr|saved in replay format 7; this game plays format 1" \
         "missing.vtr|no replay file at"; do
  file=${c%%|*} want=${c#*|}
  out=$(game --replay "$dir/$file"); rc=$?
  if [[ $rc -ne 2 ]] || ! grep -qF -- "$want" <<<"$out"; then
    printf '%s\n' "$out"; echo "$file: expected exit 2 saying: $want (exit $rc)"; exit 1
  fi
done
echo "replays: ok"
