#!/usr/bin/env bash
# The game goes on when the LAN host drops: three games on a home network
# (three network namespaces on one bridge, NET.1 to NET.3, made here and
# removed on exit). The host is killed with SIGKILL once both guests are in
# their start places; the guest in the lowest seat hosts in its own game and
# announces it, the other guest joins it by itself within 3 s, both cars stay
# where they were and the new host's traffic is shown. Then the old host's
# game comes back and joins as a guest, by the announcement it hears. Needs
# root: skipped (exit 77) otherwise. Every wait is bounded.
#   lan_host_continuity.sh VANTOREL ASSETS [NET]
set -u
. "$(dirname "${BASH_SOURCE[0]}")/lan_common.sh"
exe=$1 assets=$2 net=${3:-192.168.78}
if [[ $(id -u) -ne 0 ]]; then echo "skipped: network namespaces need root"; exit 77; fi
sw=vtcs$$ h=vtch$$ g1=vtc1$$ g2=vtc2$$
dir=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for ns in "$h" "$g1" "$g2" "$sw"; do ip netns del "$ns" 2>/dev/null; done
  rm -rf "$dir"
}
trap cleanup EXIT
for ns in "$sw" "$h" "$g1" "$g2"; do
  ip netns add "$ns" 2>/dev/null || { echo "skipped: cannot make network namespaces here"; exit 77; }
  ip -n "$ns" link set lo up
done
ip -n "$sw" link add br0 type bridge || { echo "skipped: no bridge"; exit 77; }
ip -n "$sw" link set br0 up
n=1
for ns in "$h" "$g1" "$g2"; do
  ip link add "e$n$$" netns "$ns" type veth peer name "p$n$$" netns "$sw" || { echo "skipped: no veth"; exit 77; }
  ip -n "$sw" link set "p$n$$" master br0 up
  ip -n "$ns" addr add "$net.$n/24" broadcast "$net.255" dev "e$n$$"
  ip -n "$ns" link set "e$n$$" up
  n=$((n + 1))
done

# The start pose is (-200, -303) heading east; lanes lie 4 m apart to its
# right: the host's car at -303, the first guest's at -307, the second's at -311.
cat >"$dir/host.vts" <<SCRIPT
within 60 expect tagged RemoteCar 2
within 20 expect position RemoteCar1_0 -200,0.5,-307 1
within 20 expect position RemoteCar2_0 -200,0.5,-311 1
print HOST READY
seconds 120
SCRIPT
cat >"$dir/guest1.vts" <<SCRIPT
within 60 expect tagged RemoteCar 2
within 20 expect position Sedan -200,0.5,-307 1
within 20 expect position RemoteCar2_0 -200,0.5,-311 1
print GUEST READY
# Seat 1 is the lowest guest seat: this game hosts now.
within 30 expect log The game goes on: this game hosts it now.
expect position Sedan -200,0.5,-307 1
within 3 expect tagged RemoteCar 1
expect position Sedan -200,0.5,-307 1
within 10 expect position RemoteCar1_0 -200,0.5,-311 1
expect position Sedan -200,0.5,-307 1
expect tagged Traffic 8
expect log The traffic goes on from where the host's was: 8 cars
# The old host's game comes back, as a guest.
within 60 expect tagged RemoteCar 2
seconds 4
SCRIPT
cat >"$dir/guest2.vts" <<SCRIPT
# Already in its place when it joins: the first guest's car never sees it
# glide there through its own place.
place Sedan -200 0 -311 90
within 60 expect tagged RemoteCar 2
within 20 expect position Sedan -200,0.5,-311 1
within 20 expect position RemoteCar1_0 -200,0.5,-307 1
print GUEST READY
within 30 expect log The game goes on: joining the player next in line (seat 1)
within 3 expect localhost.joined true
within 10 expect position RemoteCar0_0 -200,0.5,-307 1
expect position Sedan -200,0.5,-311 1
# The new host's traffic, and none of this game's own.
within 10 expect tagged RemoteTraffic 8
expect tagged Traffic 0
within 60 expect tagged RemoteCar 2
seconds 2
expect position Sedan -200,0.5,-311 1
SCRIPT
cat >"$dir/back.vts" <<SCRIPT
# From the start-up menu into the LAN lobby; join the game heard: the new host's.
press Canvas/Lan
wait scene Driving
within 15 expect active LanLobby/Panel/Heard0 true
press LanLobby/Panel/Heard0
within 20 expect localhost.joined true
within 20 expect tagged RemoteCar 2
# Seat 2's place is the second guest's, who kept it: the next one is free.
within 10 expect position Sedan -200,0.5,-315 1
seconds 1
SCRIPT

common=(--headless --real-time --assets "$assets" --settings "$dir/none.toml")
run() {  # NS NAME ARGS...: a game in a namespace, its log in NAME.log
  local ns=$1 name=$2
  shift 2
  SDL_AUDIODRIVER=dummy ip netns exec "$ns" timeout 200 "$exe" "${common[@]}" --profile "$dir/$name" "$@" \
    --script "$dir/$name.vts" >"$dir/$name.log" 2>&1 &
  pids+=($!)
}
# The host runs without timeout's fork in between, so that SIGKILL reaches the game itself.
SDL_AUDIODRIVER=dummy ip netns exec "$h" "$exe" "${common[@]}" --profile "$dir/host" --lan-host 47812 \
  --set player.name=Ana --script "$dir/host.vts" >"$dir/host.log" 2>&1 &
host_pid=$!
pids+=("$host_pid")
wait_for_host_room "$host_pid" "$dir/host.log"
run "$g1" guest1 --lan-join "$net.1:47812" --set player.name=Bo
g1_pid=$!
sleep 1  # the first guest takes seat 1
run "$g2" guest2 --lan-join "$net.1:47812" --set player.name=Cy
g2_pid=$!

ready=0
for _ in $(seq 900); do
  if grep -q "HOST READY" "$dir/host.log" && grep -q "GUEST READY" "$dir/guest1.log" &&
    grep -q "GUEST READY" "$dir/guest2.log"; then
    ready=1
    break
  fi
  kill -0 "$host_pid" 2>/dev/null || break
  sleep 0.1
done
rc=0
if [[ $ready -eq 1 ]]; then
  kill -KILL "$host_pid"
  wait "$host_pid" 2>/dev/null
  # The old host comes back once the others are together again.
  for _ in $(seq 150); do
    grep -q "Back in the game" "$dir/guest2.log" && break
    sleep 0.1
  done
  run "$h" back --set player.name=Ana
  back_pid=$!
  for p in "$g1_pid" "$g2_pid" "$back_pid"; do wait "$p" || rc=1; done
else
  echo "the games never got to their start places"
  rc=1
fi
pids=()
for f in host guest1 guest2 back; do
  [[ -f $dir/$f.log ]] || continue
  echo "--- $f"; grep -v '^[0-9]*$' "$dir/$f.log" | head -40
done
exit $rc
