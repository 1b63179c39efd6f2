#!/usr/bin/env bash
# Token component benchmarks. Each comparison takes rounds in turn with its reference and prints
# the reference, ours and the ratio (medians of rounds).
#   1. SignPKCS7ByBigFile of a 1 GiB file against `openssl dgst -sha1` of the same cached file
#      (target: at least 0.85 of its rate), and the peak memory of a 64 MiB and a 1 GiB run
#      (target: the same, memory stays flat with file size).
#   2. SignPKCS7 of a short text on a SoftHSM2 token against a bare C_Sign with the same key
#      (target: at most 1.3 times the bare signature).
#   3. A page's whole token sequence (SetTokenType to Logout) with the component searching for
#      its modules (p11-kit's registrations) against the same list named (target: at most 1.5
#      times), and against the token's module named alone (no target: see its line).
#   4. The module in its module host against the same module in this process: a SignPKCS7
#      (target: at most 1.3 times), SetTokenType with GetCardStatus on a fresh host (target: at
#      most 10 ms more), the memory a card session costs, and the host program's own start and
#      end (no module) against /bin/true's, both forked as p11-kit's client forks a host.
#   5. The whole token sequence through the agent, its module in a module host, against a C
#      program doing the same PKCS#11 work on the module it loads itself (target: at most 1.6
#      times), with where each side's time goes; and SelectCert against a getter's call
#      through the agent (target: at most 3 times).
# Usage: bench/token/run.sh [BUILD_DIR] [ROUNDS] (defaults: build, 9). Needs a folder with
# 2 GiB free under ${TMPDIR:-/tmp}.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
rounds=${2:-9}
bench=$build/bench/token/token_bench
agent_bench=$build/bench/token/token_agent_bench
agent_dir=$build/agent-dir
# shellcheck source=bench/provisioned_token.sh
. "$root/bench/provisioned_token.sh"
# shellcheck source=bench/agent_server.sh
. "$root/bench/agent_server.sh"
pfx=$work/token/sign-modern.pfx

echo "== SignPKCS7ByBigFile against openssl dgst -sha1"
head -c $((64 << 20)) /dev/urandom >"$work/small.bin"
head -c $((1 << 30)) /dev/urandom >"$work/big.bin"
cat "$work/big.bin" >/dev/null
"$bench" digest "$pfx" "$PFX_PASSWORD" "$work/big.bin" 3
field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p"; }
small_rss=$("$bench" bigfile "$pfx" "$PFX_PASSWORD" "$work/small.bin" | field maxrss_kib)
big_rss=$("$bench" bigfile "$pfx" "$PFX_PASSWORD" "$work/big.bin" | field maxrss_kib)
echo "peak memory: 64 MiB file ${small_rss} KiB, 1 GiB file ${big_rss} KiB (target: flat)"
rm -f "$work/big.bin" "$work/small.bin"

echo "== SignPKCS7 on the token against bare C_Sign"
"$bench" pkcs7 "$TOKEN_PIN" $((rounds * 5))

echo "== The token sequence, modules searched for against modules named"
"$bench" search "$TOKEN_PIN" "$rounds"

echo "== The module in a module host against the module in process"
P11_KIT_SERVER_ADDRESS="|$agent_dir/nuvarel-pkcs11-host" \
  "$bench" host "$agent_dir/nuvarel-pkcs11-host" "$TOKEN_PIN" 200 "$rounds"

echo "== The token sequence through the agent against a direct C program"
[ -x "$agent_dir/ZovaPavonet" ] || { echo "run.sh: build the agent first" >&2; exit 1; }
start_agent "pkcs11Modules = $SOFTHSM2_MODULE"
"$agent_bench" "$agent_port" "$SOFTHSM2_MODULE" "$TOKEN_PIN" $((rounds * 5))
