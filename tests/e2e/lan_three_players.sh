#!/usr/bin/env bash
# Three games on loopback: one hosts, two join by quick match at the same
# moment. The host sees each guest's car in a start place of its own (the
# lanes to the right of its own), and both guests are told when the host
# leaves. Every wait is bounded.
#   lan_three_players.sh VANTOREL ASSETS
set -u
. "$(dirname "${BASH_SOURCE[0]}")/lan_common.sh"
exe=$1 assets=$2
dir=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  rm -rf "$dir"
}
trap cleanup EXIT

# A free port: bound once by the kernel and let go.
port=$(free_port)

cat >"$dir/host.vts" <<SCRIPT
within 60 expect tagged RemoteCar 2
# The start pose is (-200, -303) heading east; lanes lie 4 m apart to its right.
within 20 expect position RemoteCar1_0 -200,0.5,-307 1
within 20 expect position RemoteCar2_0 -200,0.5,-311 1
call localhost.leave
seconds 2
SCRIPT

cat >"$dir/guest.vts" <<SCRIPT
within 60 expect tagged RemoteCar 2
within 90 expect log The host has left the game.
expect tagged RemoteCar 0
SCRIPT

common=(--headless --real-time --assets "$assets" --set lan.discovery=false --set lan.address=127.0.0.1
  --settings "$dir/none.toml")
SDL_AUDIODRIVER=dummy timeout 200 "$exe" "${common[@]}" --profile "$dir/host" --lan-host "$port" \
  --script "$dir/host.vts" >"$dir/host.log" 2>&1 &
host_pid=$!
pids+=("$host_pid")
# Both guests start together once the host has its room.
wait_for_host_room "$host_pid" "$dir/host.log"
for g in 1 2; do
  SDL_AUDIODRIVER=dummy timeout 200 "$exe" "${common[@]}" --profile "$dir/guest$g" --lan-join "127.0.0.1:$port" \
    --script "$dir/guest.vts" >"$dir/guest$g.log" 2>&1 &
  pids+=("$!")
done
rc=0
for i in 0 1 2; do
  wait "${pids[$i]}" || rc=1
done
pids=()
for f in host guest1 guest2; do
  echo "--- $f"; grep -v '^[0-9]*$' "$dir/$f.log" | head -40
done
exit $rc
