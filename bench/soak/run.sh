#!/usr/bin/env bash
# Soak: eight clients for SECONDS (default 300) of kept-alive calls, sessions opened and left,
# abusive connections and slow readers against one agent; samples its descriptors, resident
# memory and live sessions, judges each bounded or growing, and checks a clean SIGTERM.
# Usage: bench/soak/run.sh [BUILD_DIR] [SECONDS] (defaults: build, 300).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
seconds=${2:-300}
bench=$build/bench/soak/soak_bench
[ -x "$bench" ] || { echo "run.sh: build $bench first (cmake --build $build)" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/nuvarel-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME=$work XDG_DATA_HOME=$work XDG_CONFIG_HOME=$work XDG_CACHE_HOME=$work
export XDG_RUNTIME_DIR=$work
NUVAREL_AGENT_DIR=$build/agent-dir "$bench" "$seconds"
