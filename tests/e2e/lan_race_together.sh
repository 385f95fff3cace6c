#!/usr/bin/env bash
# Two games on loopback race together: the host offers the harbour sprint to
# everyone in the room, both cars take their places on the start grid, count
# down, go through the gates (the scripts put them there, at different
# moments), and each game's results list both times, the same on both
# screens. Every wait is bounded.
#   lan_race_together.sh VANTOREL ASSETS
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
port=$(free_port)

# Through the four gates of the harbour sprint, `gap` seconds apart.
gates() {
  local gap=$1
  for x in -120 0 120 240; do
    printf 'seconds %s\nplace CarPlayer %s 0.3 -302 90\nframes 10\n' "$gap" "$x"
  done
}

{
  echo "within 60 expect tagged RemoteCar 1"
  echo "call CheckpointRaces.Offer 0"
  echo "within 5 expect active Races/RaceOffer/Together true"
  echo "press Races/RaceOffer/Together"
  echo "within 10 expect log Racing everyone in the room: Harbour Sprint"
  echo "seconds 3.5"
  gates 1
  echo "within 30 expect log Everyone's times (Harbour Sprint): 1. Host"
  echo "within 60 expect log 2. Guest"
  echo "seconds 2"
} >"$dir/host.vts"
{
  echo "within 60 expect tagged RemoteCar 1"
  echo "within 60 expect log Racing everyone in the room: Harbour Sprint (Host started it)"
  echo "expect active Races/RaceHud true"
  echo "seconds 3.5"
  gates 2
  echo "within 60 expect log 2. Guest"
  echo "seconds 4"
} >"$dir/guest.vts"

common=(--headless --real-time --assets "$assets" --set lan.discovery=false --set lan.address=127.0.0.1)
SDL_AUDIODRIVER=dummy timeout 200 "$exe" "${common[@]}" --set player.name=Host --profile "$dir/host" \
  --settings "$dir/none.toml" --lan-host "$port" --script "$dir/host.vts" >"$dir/host.log" 2>&1 &
host_pid=$!
wait_for_host_room "$host_pid" "$dir/host.log"
SDL_AUDIODRIVER=dummy timeout 200 "$exe" "${common[@]}" --set player.name=Guest --profile "$dir/guest" \
  --settings "$dir/none.toml" --lan-join "127.0.0.1:$port" --script "$dir/guest.vts" >"$dir/guest.log" 2>&1
rc=$?
wait "$host_pid"
host_rc=$?
host_pid=
host_line=$(grep "Everyone's times" "$dir/host.log" | tail -1)
guest_line=$(grep "Everyone's times" "$dir/guest.log" | tail -1)
echo "host:  $host_line"
echo "guest: $guest_line"
if [[ $rc -ne 0 || $host_rc -ne 0 ]]; then
  echo "--- guest (exit $rc)"; tail -40 "$dir/guest.log"
  echo "--- host (exit $host_rc)"; tail -40 "$dir/host.log"
  exit 1
fi
# The same results on both screens, both players in them.
[[ -n "$host_line" && "$host_line" == "$guest_line" && "$host_line" == *Host* && "$host_line" == *Guest* ]] || {
  echo "the two games' results differ"; exit 1; }
