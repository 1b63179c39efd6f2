#!/usr/bin/env bash
# End-to-end time of one signature as a page makes it through the agent (InitDLL,
# SetTokenType, GetCardStatus, Login, SelectCert, SignPKCS7, GetPKCS7Data, VerifyPKCS7,
# GetVerifiedContent, Logout over HTTPS), next to the sum of the same component calls made
# directly on ZovaPkcs11ATX.dll, on a SoftHSM2 token; prints both and their ratio.
# Usage: bench/facades/run.sh [BUILD_DIR] [COUNT] (defaults: build, 50).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
count=${2:-50}
bench=$build/bench/facades/facades_bench
[ -x "$bench" ] || { echo "run.sh: build $bench first (cmake --build $build)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/nuvarel-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME=$work XDG_DATA_HOME=$work XDG_CONFIG_HOME=$work XDG_CACHE_HOME=$work
export XDG_RUNTIME_DIR=$work

"$root/tools/provision-token.sh" "$work/token" >/dev/null
# shellcheck disable=SC1091
. "$work/token/env.sh"
export NUVAREL_PKCS11_MODULES=$SOFTHSM2_MODULE
NUVAREL_AGENT_DIR=$build/agent-dir "$bench" "$TOKEN_PIN" "$count"
