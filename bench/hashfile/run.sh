#!/usr/bin/env bash
# HashFile SHA-256 of a file against `openssl dgst -sha256` and sha256sum on the same file;
# prints each one's best time and the component's speed relative to openssl's.
# Usage: bench/hashfile/run.sh [BUILD_DIR] [MIB] [COUNT] (defaults: build, 1024, 5).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
mib=${2:-1024}
count=${3:-5}
bench=$build/bench/hashfile/hashfile_bench
# shellcheck source=bench/work_folder.sh
. "$root/bench/work_folder.sh"
unset DISPLAY WAYLAND_DISPLAY
head -c "$((mib * 1048576))" /dev/urandom >"$work/data.bin"

${NUVAREL_BENCH_WRAPPER:-} env NUVAREL_AGENT_DIR=$build/agent-dir "$bench" "$work/data.bin" \
  "$count"
