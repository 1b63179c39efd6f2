#!/usr/bin/env bash
# Soak: eight clients of kept-alive calls, sessions opened and left, abusive connections and
# slow readers against one agent; prints its descriptors, resident memory and live sessions as
# they are sampled (sixty times), then the peak of each in the last third of the run against
# the middle third's (settled or growing), and checks a clean SIGTERM.
# Usage: bench/soak/run.sh [BUILD_DIR] [long|short|SECONDS] (defaults: build, long).
# long runs ten minutes (three session sweeps: sessions left end after a minute idle); short
# runs ninety seconds, a quick check that finds no sweep yet.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
case ${2:-long} in
  long) seconds=600 ;;
  short) seconds=90 ;;
  *[!0-9]* | "") echo "usage: $0 [BUILD_DIR] [long|short|SECONDS]" >&2; exit 2 ;;
  *) seconds=$2 ;;
esac
bench=$build/bench/soak/soak_bench
# shellcheck source=bench/work_folder.sh
. "$root/bench/work_folder.sh"
NUVAREL_AGENT_DIR=$build/agent-dir "$bench" "$seconds"
