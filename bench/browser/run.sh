#!/usr/bin/env bash
# Time of one bridge call from a page in headless Chromium (rounds of CALLS sequential fetch()
# calls after one InitDLL, timed in the page on real time), the agent and nginx (one worker,
# the same certificate, the agent's answer) taking turns in the same page; the same from a
# plain TLS client on one kept-alive connection; the call through web/nuvarel.js beside raw
# fetch(); and the connections the browser opened. Prints medians of rounds and the ratios to
# nginx. Targets: at most 2 ms a call, one connection for the run, nuvarel.js within 10 % of
# raw fetch().
# Usage: bench/browser/run.sh [BUILD_DIR] [CALLS] [ROUNDS] (defaults: build, 200, 5).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
calls=${2:-200}
rounds=${3:-5}
bench=$build/bench/browser/browser_bench
agent_dir=$build/agent-dir
# shellcheck source=bench/work_folder.sh
. "$root/bench/work_folder.sh"
# shellcheck source=bench/agent_server.sh
. "$root/bench/agent_server.sh"

# nginx answers what the agent answers; the bench starts agents of its own.
start_agent
start_nginx_beside_agent NuvarelFixtureComponent.dll
stop_server "$agent_pid"
agent_pid=

NUVAREL_AGENT_DIR=$agent_dir "$bench" "$calls" "$rounds" "$root/bench/browser/page_driver.py" \
  "$root/bench/browser/calls.html" "$nginx_port"
