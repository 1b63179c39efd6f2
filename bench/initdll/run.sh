#!/usr/bin/env bash
# InitDLL through the agent against a C program's copy + dlopen of the same library (token,
# certificate, fixture), and dlopen of a copy against dlopen of the original.
#
#   bench/initdll/run.sh [BUILD_DIR] [--rounds N] [--count N]
#
# The agent runs on the server CPUs, the client and the C program on the client CPUs
# (bench/servers.sh). ROUNDS rounds (default 7) of COUNT loads (default 200) each side, taking
# turns; prints medians of rounds, the ratio agent / C (target at most 2), the agent's CPU per
# InitDLL, and the loader's part: dlopen of a copy against the original, and of the copy in a
# process that holds the agent's libraries (readelf lists them). Runs from an existing build
# (nothing is built or written there), in a throw-away folder; the C program's copies go to
# the folder the agent's go to.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build
if (($#)) && [[ $1 != --* ]]; then build=$1; shift; fi
rounds=7
count=200
while (($#)); do
  case $1 in
    --rounds) rounds=$2; shift 2 ;;
    --count) count=$2; shift 2 ;;
    *) echo "usage: $0 [BUILD_DIR] [--rounds N] [--count N]" >&2; exit 2 ;;
  esac
done
build=$(cd "$build" && pwd)
bench=$build/bench/initdll/initdll_bench
agent_dir=$build/agent-dir
# shellcheck source=bench/work_folder.sh
. "$root/bench/work_folder.sh"
# shellcheck source=bench/agent_server.sh
. "$root/bench/agent_server.sh"

taskset -cp "$server_cpus" $$ >/dev/null
start_agent "maxSessions = 32"
echo "Agent on CPUs $server_cpus, client and C program on CPUs $client_cpus."
mapfile -t needed < <(readelf -d "$agent_dir/ZovaPavonet" |
  sed -n 's/.*Shared library: \[\(.*\)\]/\1/p')
taskset -c "$client_cpus" "$bench" "$agent_port" "$agent_pid" "$agent_dir" "$runtime/agent" \
  "$rounds" "$count" "${needed[@]}"
