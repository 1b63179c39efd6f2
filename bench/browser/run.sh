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
# shellcheck source=bench/nginx_server.sh
. "$root/bench/nginx_server.sh"

# nginx answers what the agent answers.
start_agent
answer=$(agent_answer NuvarelFixtureComponent.dll)
stop_server "$agent_pid"
agent_pid=
nginx_port=$(free_ports 1)
start_nginx "$work/nginx" "$nginx_port" "$agent_dir/localhost-cert.der" \
  "$agent_dir/localhost-key.der" "$answer"

NUVAREL_AGENT_DIR=$agent_dir "$bench" "$calls" "$rounds" "$root/bench/browser/page_driver.py" \
  "$root/bench/browser/calls.html" "$nginx_port"
