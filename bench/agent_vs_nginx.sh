#!/usr/bin/env bash
# The agent against nginx on kept-alive connections, and the agent's memory with 0, 32, 256 and
# 1000 sessions.
#
#   bench/agent_vs_nginx.sh [BUILD_DIR] [--seconds N] [--rounds N] [--clients N] [--idle N]
#                           [--skip-memory] [--syscalls CALLS]
#
# 1. The agent and nginx (one worker serving the agent's GetDllVersion answer over HTTPS with
#    the same certificate) run pinned to the same CPUs, the clients on others
#    (NUVAREL_SERVER_CPUS and NUVAREL_CLIENT_CPUS, bench/servers.sh: by default 0,1 and 2-5).
#    CLIENTS kept-alive connections (default 1, then 4), each a page of its own origin with a
#    session on the fixture library, call GetDllVersion one after the other for
#    SECONDS (default 3) per round; the servers take turns over ROUNDS rounds (default 5).
#    Every answer is checked. Prints, as medians of rounds, each server's CPU time per call, the
#    calls' p50 and p99, and the ratios agent / nginx (target for CPU: at most 1.25).
#    With --syscalls, perf stat then counts each server's system calls (nginx's worker, every
#    thread of the agent) over CALLS calls on one connection and prints them per call.
# 2. A fresh agent allowing 1024 sessions: sessions opened 32 per origin up to 32, 256 and
#    1000, each called once; its resident memory, threads and descriptors right after and after
#    IDLE seconds (default 5) idle (--skip-memory leaves this out).
#
# Runs from an existing build (BUILD_DIR, default build; nothing is built or written there),
# with a private HOME, runtime directory and nginx prefix under a temporary folder removed at
# the end; the system's nginx service is not touched.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
if (($#)) && [[ $1 != --* ]]; then build=$1; shift; fi
seconds=3
rounds=5
clients="1 4"
idle=5
memory=1
syscalls=0
usage="usage: $0 [BUILD_DIR] [--seconds N] [--rounds N] [--clients N] [--idle N]"
usage+=" [--skip-memory] [--syscalls CALLS]"
while (($#)); do
  case $1 in
    --seconds) seconds=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --clients) clients=$2; shift 2 ;;
    --idle) idle=$2; shift 2 ;;
    --skip-memory) memory=0; shift ;;
    --syscalls) syscalls=$2; shift 2 ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done
build=$(cd "$build" && pwd)
bench=$build/bench/keepalive/keepalive_bench
agent_dir=$build/agent-dir
# shellcheck source=bench/work_folder.sh
. "$root/bench/work_folder.sh"
# shellcheck source=bench/agent_server.sh
. "$root/bench/agent_server.sh"

# The servers inherit this shell's CPUs; the clients get theirs.
taskset -cp "$server_cpus" $$ >/dev/null
start_agent
start_nginx_beside_agent NuvarelFixtureComponent.dll

echo "Servers on CPUs $server_cpus, clients on CPUs $client_cpus."
for count in $clients; do
  taskset -c "$client_cpus" "$bench" calls "$agent_port" "$agent_pid" "$nginx_port" \
    "$nginx_pid" "$seconds" "$rounds" "$count"
done
if [ "$syscalls" -gt 0 ]; then
  taskset -c "$client_cpus" "$bench" syscalls "$agent_port" "$agent_pid" "$nginx_port" \
    "$(pgrep -P "$nginx_pid" | head -1)" "$syscalls"
fi
stop_server "$nginx_pid"
nginx_pid=

[ "$memory" -eq 1 ] || exit 0
stop_server "$agent_pid"
start_agent "maxSessions = 1024"
taskset -c "$client_cpus" "$bench" memory "$agent_port" "$agent_pid" "$idle"
