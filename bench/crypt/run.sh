#!/usr/bin/env bash
# SymEncrypt (three-key Triple DES, 4 MiB) against openssl enc, and HashFile (SHA-256) against
# openssl dgst over a file of SIZE (default 1G, any size head -c takes), in one run; prints each
# rate, the ratios and the memory the hash took. The file lives in a throw-away folder.
# Usage: bench/crypt/run.sh [BUILD_DIR] [SIZE]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
size=${2:-1G}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work XDG_DATA_HOME=$work/data
head -c "$size" /dev/urandom > "$work/data.bin"
NUVAREL_AGENT_DIR=$build/agent-dir "$build/bench/crypt/crypt_bench" "$work/data.bin"
