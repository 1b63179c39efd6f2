#!/usr/bin/env bash
# Short calls' median and p99 through the agent (a getter and a call on its session's thread),
# idle and while eight sessions each hash a big file, next to the same figures of nginx beside
# eight `openssl dgst` of the same file; both servers and the load on the same CPUs, the client
# on others; prints the ratios (target: the loaded p99 at most 1.5 times nginx's).
# Usage: bench/loop/run.sh [BUILD_DIR] [SIZE] [SECONDS] [ROUNDS] (defaults: build, 512M, 5, 3;
# SIZE as head -c takes it). NUVAREL_SERVER_CPUS and NUVAREL_CLIENT_CPUS choose the CPUs
# (bench/servers.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
size=${2:-512M}
seconds=${3:-5}
rounds=${4:-3}
bench=$build/bench/loop/loop_bench
agent_dir=$build/agent-dir
# shellcheck source=bench/work_folder.sh
. "$root/bench/work_folder.sh"
# shellcheck source=bench/agent_server.sh
. "$root/bench/agent_server.sh"

# Real bytes, not a sparse file: the hashes read them from the page cache.
head -c "$size" /dev/urandom >"$work/big.bin"
taskset -cp "$server_cpus" $$ >/dev/null
start_agent
start_nginx_beside_agent ZovaCapiATL.dll
taskset -c "$client_cpus" "$bench" "$agent_port" "$nginx_port" "$work/big.bin" "$server_cpus" \
  "$seconds" "$rounds"
