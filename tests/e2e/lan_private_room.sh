#!/usr/bin/env bash
# A private room on loopback, reached through the lobby's buttons: one game
# presses "Host a private room" and reads the room's number and pass in its
# lobby; a friend types them (and the port) and presses "Enter room"; each sees
# the other's car. A third game that takes the quick match meanwhile gets a
# room of its own, never the private one. Every wait is bounded.
#   lan_private_room.sh VANTOREL ASSETS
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
port=$(free_port)

cat >"$dir/host.vts" <<SCRIPT
press Canvas/Lan
wait scene Driving
type port $port
frames 2
press LanLobby/Panel/Private
within 30 expect log Private room
expect localhost.roomId >= 0
# What the host reads in its lobby and tells the friend (the test hands it over).
show localhost.roomId
show localhost.roomPass
within 60 expect tagged RemoteCar 1
# The quick-match player that came meanwhile is not in this room.
seconds 5
expect tagged RemoteCar 1
call localhost.leave
seconds 1
SCRIPT

common=(--headless --real-time --assets "$assets" --set lan.discovery=false --set lan.address=127.0.0.1)
SDL_AUDIODRIVER=dummy timeout 150 "$exe" "${common[@]}" --profile "$dir/host" --settings "$dir/none.toml" \
  --script "$dir/host.vts" >"$dir/host.log" 2>&1 &
pids+=($!)
for _ in $(seq 600); do
  grep -q "localhost.roomPass = " "$dir/host.log" && break
  kill -0 "${pids[0]}" 2>/dev/null || break
  sleep 0.1
done
id=$(sed -n 's/^localhost.roomId = //p' "$dir/host.log")
pass=$(sed -n 's/^localhost.roomPass = //p' "$dir/host.log")
if [[ -z "$id" || -z "$pass" ]]; then echo "the host made no private room"; cat "$dir/host.log"; exit 1; fi

cat >"$dir/friend.vts" <<SCRIPT
press Canvas/Lan
wait scene Driving
# A wrong pass first: the lobby says so, and nothing is entered.
type port $port
type roomId $id
type roomPass $((pass ^ 1))
frames 2
press LanLobby/Panel/Enter
within 20 expect log No room $id with that pass
expect tagged RemoteCar 0
type roomPass $pass
frames 2
press LanLobby/Panel/Enter
within 20 expect localhost.joined true
within 30 expect tagged RemoteCar 1
# In the room until the host leaves it.
within 60 expect log The host has left the game.
expect tagged RemoteCar 0
SCRIPT
cat >"$dir/quick.vts" <<SCRIPT
within 30 expect log Room ready
seconds 8
expect tagged RemoteCar 0
SCRIPT
SDL_AUDIODRIVER=dummy timeout 120 "$exe" "${common[@]}" --profile "$dir/quick" --settings "$dir/none.toml" \
  --lan-join "127.0.0.1:$port" --script "$dir/quick.vts" >"$dir/quick.log" 2>&1 &
pids+=($!)
SDL_AUDIODRIVER=dummy timeout 120 "$exe" "${common[@]}" --profile "$dir/friend" --settings "$dir/none.toml" \
  --script "$dir/friend.vts" >"$dir/friend.log" 2>&1
rc=$?
wait "${pids[1]}"
quick_rc=$?
wait "${pids[0]}"
host_rc=$?
pids=()
echo "--- friend (exit $rc)"; head -40 "$dir/friend.log"
echo "--- quick-match player (exit $quick_rc)"; head -20 "$dir/quick.log"
echo "--- host (exit $host_rc)"; head -30 "$dir/host.log"
[[ $rc -eq 0 && $quick_rc -eq 0 && $host_rc -eq 0 ]]
