#!/usr/bin/env bash
# SymEncrypt (three-key Triple DES, 4 MiB) against openssl enc, and HashFile (SHA-256) against
# openssl dgst over a file of SIZE (default 1G, any size head -c takes), in one run, the sides
# taking turns over ROUNDS rounds; prints openssl's rate, the component's and the ratio as
# medians, and the memory the hash took. Every answer is checked against openssl's. The file
# lives in a throw-away folder.
# Usage: bench/crypt/run.sh [BUILD_DIR] [SIZE] [ROUNDS] (defaults: build, 1G, 5).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
size=${2:-1G}
rounds=${3:-5}
bench=$build/bench/crypt/crypt_bench
# shellcheck source=bench/work_folder.sh
. "$root/bench/work_folder.sh"
head -c "$size" /dev/urandom >"$work/data.bin"
NUVAREL_AGENT_DIR=$build/agent-dir "$bench" "$work/data.bin" "$rounds"
