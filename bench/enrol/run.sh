#!/usr/bin/env bash
# Time of one key and PKCS#10 request made by the certificate component (CreatePKCS10) next
# to openssl genpkey + openssl req for the same key size, at 2048 and 4096 bits, with their
# ratios. Key generation dominates both sides and varies from key to key, so each side makes
# COUNT keys of each size.
# Usage: bench/enrol/run.sh [BUILD_DIR] [COUNT_2048] [COUNT_4096] (defaults: build, 20, 5).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
bench=$build/bench/enrol/enrol_bench
[ -x "$bench" ] || { echo "run.sh: build $bench first (cmake --build $build)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/nuvarel-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME=$work XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work XDG_CACHE_HOME=$work
NUVAREL_AGENT_DIR=$build/agent-dir "$bench" "$work" "${2:-20}" "${3:-5}"
