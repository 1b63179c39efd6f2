#!/usr/bin/env bash
# GetDllVersion through an agent on a display (a private Xvfb with a tray host) while its log
# window is hidden and while it is open, against a headless agent running beside it, the two
# taking turns over ROUNDS rounds of CALLS calls; prints the headless figure, the display's
# and their ratio, as medians of rounds. Every answer is checked.
# Usage: bench/display/run.sh [BUILD_DIR] [CALLS] [ROUNDS] (defaults: build, 500, 5).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
bench=$build/bench/display/display_bench
# shellcheck source=bench/work_folder.sh
. "$root/bench/work_folder.sh"
NUVAREL_AGENT_DIR=$build/agent-dir "$bench" "${2:-500}" "${3:-5}"
