#!/usr/bin/env bash
# Time of one bridge call from a page in headless Chromium (CALLS sequential fetch() calls
# after one InitDLL, timed in the page on real time), next to the same call made directly on
# the library; prints both, their ratio and the number of connections the browser opened,
# and, for reference, the same page against nginx (one worker, the same certificate, a fixed
# answer) on another loopback port, and the call through web/nuvarel.js beside raw fetch() in
# the same page. Targets: at most 2 ms a call, one connection for the run, nuvarel.js within
# 10 % of raw fetch().
# Usage: bench/browser/run.sh [BUILD_DIR] [CALLS] (defaults: build, 200).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
calls=${2:-200}
bench=$build/bench/browser/browser_bench
# shellcheck source=bench/work_folder.sh
. "$root/bench/work_folder.sh"
nginx_pid=
cleanup() {
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
nginx_port=$((20000 + RANDOM % 30000))
while ! port_free $nginx_port; do nginx_port=$((nginx_port + 1)); done
# shellcheck source=bench/nginx_server.sh
. "$root/bench/nginx_server.sh"
start_nginx "$work/nginx" "$nginx_port" "$build/agent-dir/localhost-cert.der" \
  "$build/agent-dir/localhost-key.der" "||0||1234567||"
for _ in $(seq 100); do port_free $nginx_port || break; sleep 0.1; done

NUVAREL_AGENT_DIR=$build/agent-dir "$bench" "$calls" "$root/bench/browser/page_driver.py" \
  "$root/bench/browser/calls.html" "$nginx_port"
