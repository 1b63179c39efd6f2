#!/usr/bin/env bash
# Time of one key and PKCS#10 request made by the certificate component (CreatePKCS10) next
# to openssl genpkey + openssl req for the same key size, at 2048 and 4096 bits: the sides
# take turns a key at a time over COUNT rounds of each size (key generation dominates and
# varies from key to key); prints openssl's median, the component's and their ratio. Every
# request the component made is checked with openssl req -verify.
# Usage: bench/enrol/run.sh [BUILD_DIR] [COUNT_2048] [COUNT_4096] (defaults: build, 20, 5).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
bench=$build/bench/enrol/enrol_bench
# shellcheck source=bench/work_folder.sh
. "$root/bench/work_folder.sh"
unset DISPLAY WAYLAND_DISPLAY
NUVAREL_AGENT_DIR=$build/agent-dir "$bench" "$work" "${2:-20}" "${3:-5}"
