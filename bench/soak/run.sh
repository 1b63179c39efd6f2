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
# shellcheck source=bench/work_folder.sh
. "$root/bench/work_folder.sh"
NUVAREL_AGENT_DIR=$build/agent-dir "$bench" "$seconds"
