#!/usr/bin/env bash
# GetDllVersion through the agent while one session hashes a 2 GiB file and another holds a
# file chooser open, next to the same calls on an idle agent; prints both medians and their
# ratio. Starts a private X display when there is none.
# Usage: bench/loop/run.sh [BUILD_DIR] [CALLS] (defaults: build, 200).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
calls=${2:-200}
bench=$build/bench/loop/loop_bench
# shellcheck source=bench/work_folder.sh
. "$root/bench/work_folder.sh"
xvfb_pid=
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1

if [ -z "${DISPLAY:-}" ]; then
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || { echo "run.sh: Xvfb gave no display" >&2; exit 1; }
  export DISPLAY=:$(head -n 1 "$work/display")
fi

# Real bytes, not a sparse file: the hash reads 2 GiB from the page cache or the disk.
head -c 2147483648 /dev/urandom >"$work/big.bin"
NUVAREL_AGENT_DIR=$build/agent-dir "$bench" "$calls" "$work/big.bin"
