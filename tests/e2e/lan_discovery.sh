#!/usr/bin/env bash
# A game joins a LAN game it heard announced, without a typed address, on a
# home network of the given kind: NET is the first three parts of a /24
# (192.168.77, 10.77.0, 172.20.77). Loopback has no broadcast, so the two games
# run in a pair of network namespaces made here (a veth link, NET.1 and NET.2)
# and removed on exit. The host's name stands for none of these addresses (the
# namespaces share this machine's hosts file), as on a stock install. Once the
# joiner is in, the host stops hosting: its last announcement takes it off the
# joiner's list at once. Needs root: skipped (exit 77) otherwise. Every wait
# is bounded.
#   lan_discovery.sh VANTOREL ASSETS [NET]
set -u
exe=$1 assets=$2 net=${3:-192.168.77}
if [[ $(id -u) -ne 0 ]]; then echo "skipped: network namespaces need root"; exit 77; fi
a=vtla$$ b=vtlb$$
dir=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  ip netns del "$a" 2>/dev/null
  ip netns del "$b" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
if ! ip netns add "$a" 2>/dev/null || ! ip netns add "$b" 2>/dev/null; then
  echo "skipped: cannot make network namespaces here"
  exit 77
fi
ip link add "va$$" netns "$a" type veth peer name "vb$$" netns "$b" || { echo "skipped: no veth"; exit 77; }
ip -n "$a" addr add "$net.1/24" broadcast "$net.255" dev "va$$"
ip -n "$b" addr add "$net.2/24" broadcast "$net.255" dev "vb$$"
for ns in "$a" "$b"; do ip -n "$ns" link set lo up; done
ip -n "$a" link set "va$$" up
ip -n "$b" link set "vb$$" up

cat >"$dir/host.vts" <<SCRIPT
within 30 expect tagged RemoteCar 1
seconds 2
# Stop hosting (the lobby's Leave): the joiner's list loses the game at once.
call localhost.leave
seconds 3
SCRIPT
cat >"$dir/joiner.vts" <<SCRIPT
# From the start-up menu into the LAN lobby; join the first game heard.
press Canvas/Lan
wait scene Driving
within 15 expect active LanLobby/Panel/Heard0 true
# The host's chosen name, and its room of one: "1 player".
within 5 expect label LanLobby/Panel/Heard0 Join Vantorel of Ana (1 player) at $net.1:47811
press LanLobby/Panel/Heard0
within 20 expect localhost.joined true
within 20 expect tagged RemoteCar 1
# The host leaves: its car goes, and its game leaves the list well before
# an unheard game would be forgotten (5 s).
within 10 expect tagged RemoteCar 0
within 2 expect active LanLobby/Panel/Heard0 false
SCRIPT

common=(--headless --real-time --assets "$assets" --settings "$dir/none.toml")
SDL_AUDIODRIVER=dummy timeout 60 ip netns exec "$a" "$exe" "${common[@]}" --profile "$dir/host" \
  --lan-host 47811 --set player.name=Ana --script "$dir/host.vts" >"$dir/host.log" 2>&1 &
pids+=($!)
SDL_AUDIODRIVER=dummy timeout 60 ip netns exec "$b" "$exe" "${common[@]}" --profile "$dir/joiner" \
  --script "$dir/joiner.vts" >"$dir/joiner.log" 2>&1
rc=$?
wait "${pids[0]}"
host_rc=$?
pids=()
echo "--- joiner (exit $rc)"; grep -v '^[0-9]*$' "$dir/joiner.log" | head -40
echo "--- host (exit $host_rc)"; grep -v '^[0-9]*$' "$dir/host.log" | head -30
[[ $rc -eq 0 && $host_rc -eq 0 ]]
