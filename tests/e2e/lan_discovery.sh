#!/usr/bin/env bash
# A game joins a LAN game it heard announced, without a typed address. Loopback
# has no broadcast, so the two games run in a pair of network namespaces made
# here (a veth link, 192.168.77.0/24) and removed on exit. Needs root: skipped
# (exit 77) otherwise. Every wait is bounded.
#   lan_discovery.sh VANTOREL ASSETS
set -u
exe=$1 assets=$2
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
ip -n "$a" addr add 192.168.77.1/24 broadcast 192.168.77.255 dev "va$$"
ip -n "$b" addr add 192.168.77.2/24 broadcast 192.168.77.255 dev "vb$$"
for ns in "$a" "$b"; do ip -n "$ns" link set lo up; done
ip -n "$a" link set "va$$" up
ip -n "$b" link set "vb$$" up

cat >"$dir/host.vts" <<SCRIPT
within 30 expect tagged RemoteCar 1
seconds 2
SCRIPT
cat >"$dir/joiner.vts" <<SCRIPT
# From the start-up menu into the LAN lobby; join the first game heard.
press Canvas/Lan
wait scene Driving
within 15 expect active LanLobby/Panel/Heard0 true
press LanLobby/Panel/Heard0
within 20 expect localhost.joined true
within 20 expect tagged RemoteCar 1
SCRIPT

common=(--headless --real-time --assets "$assets" --settings "$dir/none.toml")
SDL_AUDIODRIVER=dummy timeout 60 ip netns exec "$a" "$exe" "${common[@]}" --profile "$dir/host" \
  --lan-host 47811 --script "$dir/host.vts" >"$dir/host.log" 2>&1 &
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
