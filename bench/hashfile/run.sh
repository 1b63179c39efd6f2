#!/usr/bin/env bash
# HashFile of both components against `openssl dgst` on the same file (the certificate
# component's SHA-256, the token component's SHA-1), alternating the sides round by round;
# prints each side's median time and our speed relative to openssl's with its target.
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

${NUVAREL_BENCH_WRAPPER:-} env "NUVAREL_AGENT_DIR=$build/agent-dir" "$bench" "$work/data.bin" \
  "$count"
