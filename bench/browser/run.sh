#!/usr/bin/env bash
# Time of one bridge call from a page in headless Chromium (CALLS sequential fetch() calls
# after one InitDLL, timed in the page on real time), next to the same call made directly on
# the library; prints both, their ratio and the number of connections the browser opened.
# Targets: at most 2 ms a call, one connection for the run.
# Usage: bench/browser/run.sh [BUILD_DIR] [CALLS] (defaults: build, 200).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
calls=${2:-200}
bench=$build/bench/browser/browser_bench
[ -x "$bench" ] || { echo "run.sh: build $bench first (cmake --build $build)" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/nuvarel-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME=$work XDG_DATA_HOME=$work XDG_CONFIG_HOME=$work XDG_CACHE_HOME=$work
export XDG_RUNTIME_DIR=$work
NUVAREL_AGENT_DIR=$build/agent-dir "$bench" "$calls" "$root/bench/browser/page_driver.py" \
  "$root/bench/browser/calls.html"
