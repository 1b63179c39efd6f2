# Sourced by a benchmark's script: loopback ports for the servers it starts, the CPUs they and
# the clients run on, and their end. Once sourced, the exit of the script stops the agent and
# nginx it started ($agent_pid, $nginx_pid) and removes $work.
# shellcheck shell=bash disable=SC2154,SC2034

# Where servers and clients run (taskset lists): NUVAREL_SERVER_CPUS, NUVAREL_CLIENT_CPUS, by
# default 0,1 and 2 to 5 (to the last CPU of a smaller machine; at least three are needed).
cpus=$(nproc --all)
server_cpus=${NUVAREL_SERVER_CPUS:-0,1}
client_cpus=${NUVAREL_CLIENT_CPUS:-2-$((cpus > 6 ? 5 : cpus - 1))}

agent_pid=
nginx_pid=
# Ends the process PID (a server this script started) and waits for it.
stop_server() {
  if [ -n "$1" ] && kill "$1" 2>/dev/null; then wait "$1" 2>/dev/null || true; fi
}
trap 'stop_server "$agent_pid"; stop_server "$nginx_pid"; rm -rf "$work" "$runtime"' EXIT

port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# The first of COUNT consecutive loopback ports free now (below the ephemeral range).
free_ports() {
  local count=$1 base i
  for (( ; ; )); do
    base=$((20000 + RANDOM % 12000))
    for ((i = 0; i < count; i++)); do port_free $((base + i)) || continue 2; done
    echo "$base"
    return
  done
}

# Waits up to ten seconds for something to listen on PORT; fails the script otherwise.
wait_port() {
  local _
  for _ in $(seq 100); do
    port_free "$1" || return 0
    sleep 0.1
  done
  echo "nothing listens on port $1" >&2
  exit 1
}
