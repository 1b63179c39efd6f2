#!/usr/bin/env bash
# Installs what is needed, builds, and starts the agent from the built agent directory with
# its localhost certificate, its allow-list (Pavonet.ini) and the fixture libraries.
# Ctrl-C (SIGINT) or SIGTERM ends it; SIGHUP restarts it. Arguments go to the agent
# (e.g. --settings FILE).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

"$root/tools/setup.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$root/build" -j "$(nproc)"

agent_dir=$root/build/agent-dir
port=$(sed -n 's/^[[:space:]]*basePort[[:space:]]*=[[:space:]]*\([0-9]*\).*/\1/p' \
  "$agent_dir/ZovaPavonet.conf" | tail -n 1)
port=${port:-44312}
cat <<MESSAGE
Starting $agent_dir/ZovaPavonet (log on standard error). Try, from another terminal:
  curl -k "https://127.0.0.1:$port/?InitDLL=NuvarelFixtureComponent.dll"
  curl -k "https://127.0.0.1:$port/?ExecMethod=GetDllVersion&DLLToken=<the number from the first answer>"
If $port is taken the agent uses the next free one of $((port + 1)) and $((port + 2)); its log says which.
MESSAGE
exec "$agent_dir/ZovaPavonet" "$@"
