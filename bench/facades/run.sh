#!/usr/bin/env bash
# End-to-end time of one signature as a page makes it through the agent (InitDLL,
# SetTokenType, GetCardStatus, Login, SelectCert, SignPKCS7, GetPKCS7Data, VerifyPKCS7,
# GetVerifiedContent, Logout over HTTPS), next to the sum of the same component calls made
# directly on ZovaPkcs11ATX.dll, on a SoftHSM2 token, the two taking turns; prints the
# medians (direct first) and their ratio. Each sequence must give back the text it signed.
# Usage: bench/facades/run.sh [BUILD_DIR] [COUNT] (defaults: build, 50).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
count=${2:-50}
bench=$build/bench/facades/facades_bench
# shellcheck source=bench/provisioned_token.sh
. "$root/bench/provisioned_token.sh"
NUVAREL_AGENT_DIR=$build/agent-dir "$bench" "$TOKEN_PIN" "$count"
