# Shared by the LAN end-to-end scripts (sourced, not run).

# wait_for_host_room PID LOG: the host's own client takes the room first
# (slot 0), as a player who hosts does, so guests start once the relay has
# given the host its room. A slow machine may take a while to start a game:
# a minute at most. Exits the script when the host never gets there.
wait_for_host_room() {
  local pid=$1 log=$2
  for _ in $(seq 600); do
    grep -q "Room ready on" "$log" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -q "Room ready on" "$log" && return 0
  echo "the host never got its room"
  cat "$log"
  exit 1
}

# free_port: a loopback port the kernel hands out, bound once and let go.
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
