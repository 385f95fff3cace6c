#!/usr/bin/env bash
# Two games on loopback: one hosts and drives, the other joins by quick match,
# takes the start place beside the host's, sees the host's car drive off,
# dressed as the host dressed it, and the host's traffic instead of its own,
# drives its own car which the host sees in its lane, and is told when the
# host leaves. Every wait is bounded.
#   lan_two_players.sh VANTOREL ASSETS
set -u
. "$(dirname "${BASH_SOURCE[0]}")/lan_common.sh"
exe=$1 assets=$2
dir=$(mktemp -d)
host_pid=
cleanup() {
  [[ -n "$host_pid" ]] && kill "$host_pid" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT

# A free port: bound once by the kernel and let go.
port=$(free_port)

# Every step waits for what it needs to see, never for a lucky moment: each
# car drives to a stop and stays there, so a slow game still sees it.
cat >"$dir/host.vts" <<SCRIPT
# The host waits for its guest, drives east from the start pose and stops.
within 60 expect tagged RemoteCar 1
set CarController.throttleInput 1
within 30 expect position Sedan -172,0.5,-303 3
set CarController.throttleInput 0
set CarController.brakeInput 1
# The guest's word reaches it over the relay.
within 60 expect localhost.chatHeard 2
# It leaves once it has seen its guest's car make its own drive, in its own lane.
within 90 expect position RemoteCar1_0 -162,0.5,-307 9
call localhost.leave
seconds 2
SCRIPT

cat >"$dir/guest.vts" <<SCRIPT
within 60 expect tagged RemoteCar 1
expect localhost.joined true
# This car has left the shared start pose for the lane to the right of the host's.
within 10 expect position Sedan -200,0.5,-307 1
# The host's car drives off east from the start pose (-200, -303) and stops about 40 m on.
within 60 expect position RemoteCar0_0 -162,0.5,-303 9
# Dressed once from its first record: the wheels the host fitted, its paint.
expect log Dressed a remote car (RemoteCar0_0): wheel 2, Abr 1, body 0.84 0.12 0.10
call localhost.say hello from the guest
# As on a phone (touch controls on): the chat's touch button opens the chat,
# and once the line is typed sends it.
expect active ChatButton true
touch 60,392
frames 2
type chat hello by touch
frames 2
touch 60,392
frames 2
expect label ChatButton Chat
# The host's traffic, and none of this game's own.
within 10 expect tagged RemoteTraffic 8
expect tagged Traffic 0
# Now this car makes the same drive in its lane; the host leaves once it has seen it.
set CarController.throttleInput 1
within 30 expect position Sedan -172,0.5,-307 3
set CarController.throttleInput 0
set CarController.brakeInput 1
within 90 expect log The host has left the game.
expect tagged RemoteCar 0
SCRIPT

# The host's car wears wheel 2 and Abr 1 (saved choices of the first car).
printf 'pref SelectedCarWheel[Sedan] 2\npref SelectedCarAbr[Sedan] 1\n' >"$dir/seed.vts"
SDL_AUDIODRIVER=dummy timeout 30 "$exe" --headless --assets "$assets" --profile "$dir/host" \
  --settings "$dir/none.toml" --script "$dir/seed.vts" >/dev/null 2>&1 || { echo "seeding the profile failed"; exit 1; }

common=(--headless --real-time --assets "$assets" --set lan.discovery=false --set lan.address=127.0.0.1
  --set debug.console=true)  # the dressed remote car is a debug line
SDL_AUDIODRIVER=dummy timeout 200 "$exe" "${common[@]}" --profile "$dir/host" --settings "$dir/none.toml" \
  --lan-host "$port" --script "$dir/host.vts" >"$dir/host.log" 2>&1 &
host_pid=$!
wait_for_host_room "$host_pid" "$dir/host.log"
SDL_AUDIODRIVER=dummy timeout 200 "$exe" "${common[@]}" --profile "$dir/guest" --settings "$dir/none.toml" \
  --set controls.touch=on --lan-join "127.0.0.1:$port" --script "$dir/guest.vts" >"$dir/guest.log" 2>&1
rc=$?
wait "$host_pid"
host_rc=$?
host_pid=
echo "--- guest (exit $rc)"; grep -v '^[0-9]*$' "$dir/guest.log" | head -60
echo "--- host (exit $host_rc)"; grep -v '^[0-9]*$' "$dir/host.log" | head -40
[[ $rc -eq 0 && $host_rc -eq 0 ]]
