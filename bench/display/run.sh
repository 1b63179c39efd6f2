#!/usr/bin/env bash
# GetDllVersion through the agent headless, next to the same calls with a display (a private
# Xvfb with a tray host) while the log window is hidden and while it is open; prints each
# figure and its ratio to the headless one.
# Usage: bench/display/run.sh [BUILD_DIR] [CALLS] (defaults: build, 500).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
calls=${2:-500}
bench=$build/bench/display/display_bench
[ -x "$bench" ] || { echo "run.sh: build $bench first (cmake --build $build)" >&2; exit 1; }
NUVAREL_AGENT_DIR=$build/agent-dir "$bench" "$calls"
