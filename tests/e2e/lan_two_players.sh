#!/usr/bin/env bash
# Two games on loopback: one hosts and drives, the other joins by quick match,
# sees the host's car move, dressed as the host dressed it, and is told when
# the host leaves. Every wait is bounded.
#   lan_two_players.sh VANTOREL ASSETS
set -u
exe=$1 assets=$2
dir=$(mktemp -d)
host_pid=
cleanup() {
  [[ -n "$host_pid" ]] && kill "$host_pid" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT

# A free port: bound once by the kernel and let go.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')

cat >"$dir/host.vts" <<SCRIPT
# The host waits for its guest, then drives off and, later, leaves.
within 20 expect tagged RemoteCar 1
set CarController.throttleInput 1
seconds 4
set CarController.throttleInput 0
seconds 5
seconds 3
call localhost.leave
seconds 2
SCRIPT

cat >"$dir/guest.vts" <<SCRIPT
within 20 expect tagged RemoteCar 1
expect localhost.joined true
# The host's car starts at the start pose (-200, -303) and drives off east along +x.
within 20 expect position RemoteCar0_0 -186,0.5,-303 13
# Dressed once from its first record: the wheels the host fitted, its paint.
expect log Dressed a remote car (RemoteCar0_0): wheel 2, Abr 1, body 0.84 0.12 0.10
within 25 expect log The host has left the game.
expect tagged RemoteCar 0
SCRIPT

# The host's car wears wheel 2 and Abr 1 (saved choices of the first car).
printf 'pref SelectedCarWheel[Sedan] 2\npref SelectedCarAbr[Sedan] 1\n' >"$dir/seed.vts"
SDL_AUDIODRIVER=dummy timeout 30 "$exe" --headless --assets "$assets" --profile "$dir/host" \
  --settings "$dir/none.toml" --script "$dir/seed.vts" >/dev/null 2>&1 || { echo "seeding the profile failed"; exit 1; }

common=(--headless --real-time --assets "$assets" --set lan.discovery=false --set lan.address=127.0.0.1)
SDL_AUDIODRIVER=dummy timeout 60 "$exe" "${common[@]}" --profile "$dir/host" --settings "$dir/none.toml" \
  --lan-host "$port" --script "$dir/host.vts" >"$dir/host.log" 2>&1 &
host_pid=$!
# The host's own client takes the room first (slot 0), as a player who hosts
# does: the guest starts once the relay has given the host its room.
for _ in $(seq 150); do
  grep -q WPlayer "$dir/host.log" 2>/dev/null && break
  sleep 0.1
done
SDL_AUDIODRIVER=dummy timeout 60 "$exe" "${common[@]}" --profile "$dir/guest" --settings "$dir/none.toml" \
  --lan-join "127.0.0.1:$port" --script "$dir/guest.vts" >"$dir/guest.log" 2>&1
rc=$?
wait "$host_pid"
host_rc=$?
host_pid=
echo "--- guest (exit $rc)"; grep -v '^[0-9]*$' "$dir/guest.log" | head -60
echo "--- host (exit $host_rc)"; grep -v '^[0-9]*$' "$dir/host.log" | head -40
[[ $rc -eq 0 && $host_rc -eq 0 ]]
