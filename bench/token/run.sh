#!/usr/bin/env bash
# Token component benchmarks.
#   1. SignPKCS7ByBigFile of a 1 GiB file against `openssl dgst -sha1` of the same cached
#      file (target: at least 0.85 of its rate), and the peak memory of a 64 MiB and a
#      1 GiB run (target: the same, memory stays flat with file size).
#   2. SignPKCS7 of a short text on a SoftHSM2 token against a bare C_Sign loop on the same
#      key (target: at most 1.3 times the bare signature).
#   3. A page's whole token sequence (SetTokenType to Logout) with the component searching
#      for its modules (p11-kit's registrations) against the module named (target: at most
#      1.5 times; the search runs once per SetTokenType).
#   4. The module in its module host against the same module in this process, interleaved
#      rounds, medians: a SignPKCS7 (target: at most 1.3 times), SetTokenType with
#      GetCardStatus on a fresh host (target: at most 10 ms more), and the memory a card
#      session costs.
# Usage: bench/token/run.sh [BUILD_DIR] (default: build). Needs a folder with 2 GiB free
# under ${TMPDIR:-/tmp}.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
bench=$build/bench/token/token_bench
# shellcheck source=bench/provisioned_token.sh
. "$root/bench/provisioned_token.sh"

field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p"; }
best() { sort -g | head -1; }

echo "== SignPKCS7ByBigFile against openssl dgst -sha1"
head -c $((64 << 20)) /dev/urandom >"$work/small.bin"
head -c $((1 << 30)) /dev/urandom >"$work/big.bin"
cat "$work/big.bin" >/dev/null
TIMEFORMAT=%R
openssl_s=$(for _ in 1 2 3; do
  { time openssl dgst -sha1 "$work/big.bin" >/dev/null; } 2>&1
done | best)
ours_s=$(for _ in 1 2 3; do
  "$bench" bigfile "$work/token/sign-modern.pfx" "$PFX_PASSWORD" "$work/big.bin" | field seconds
done | best)
small_rss=$("$bench" bigfile "$work/token/sign-modern.pfx" "$PFX_PASSWORD" "$work/small.bin" |
  field maxrss_kib)
big_rss=$("$bench" bigfile "$work/token/sign-modern.pfx" "$PFX_PASSWORD" "$work/big.bin" |
  field maxrss_kib)
awk -v o="$openssl_s" -v s="$ours_s" 'BEGIN {
  printf "openssl dgst -sha1: %.3f s (%.0f MiB/s)\n", o, 1024 / o
  printf "SignPKCS7ByBigFile: %.3f s (%.0f MiB/s)\n", s, 1024 / s
  printf "rate ratio: %.2f (target >= 0.85)\n", o / s
}'
echo "peak memory: 64 MiB file ${small_rss} KiB, 1 GiB file ${big_rss} KiB (target: flat)"
rm -f "$work/big.bin" "$work/small.bin"

echo "== SignPKCS7 on the token against bare C_Sign"
count=500
pkcs7_s=$("$bench" pkcs7 "$TOKEN_PIN" "$count" | field seconds)
csign_s=$("$bench" csign "$SOFTHSM2_MODULE" "$TOKEN_PIN" "$count" | field seconds)
awk -v p="$pkcs7_s" -v c="$csign_s" -v n="$count" 'BEGIN {
  printf "SignPKCS7: %.3f ms per signature\n", 1000 * p / n
  printf "C_Sign:    %.3f ms per signature\n", 1000 * c / n
  printf "cost ratio: %.2f (target <= 1.3)\n", p / c
}'

echo "== The token sequence, modules searched for against the module named"
rounds=100
named_s=$("$bench" sequence "$TOKEN_PIN" "$rounds" | field seconds)
searched_s=$(env -u NUVAREL_PKCS11_MODULES "$bench" sequence "$TOKEN_PIN" "$rounds" | field seconds)
awk -v s="$searched_s" -v n="$named_s" -v r="$rounds" 'BEGIN {
  printf "module named:       %.3f ms per sequence\n", 1000 * n / r
  printf "modules searched:   %.3f ms per sequence\n", 1000 * s / r
  printf "cost ratio: %.2f (target <= 1.5)\n", s / n
}'

echo "== The module in a module host against the module in process"
host_program=$build/agent-dir/nuvarel-pkcs11-host
export P11_KIT_SERVER_ADDRESS="|$host_program"
rounds=7
: >"$work/hosted.txt"
for _ in $(seq "$rounds"); do
  echo "process $("$bench" hosted - "$TOKEN_PIN" 200)" >>"$work/hosted.txt"
  echo "host $("$bench" hosted "$host_program" "$TOKEN_PIN" 200)" >>"$work/hosted.txt"
done
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
of() { grep "^$1 " "$work/hosted.txt" | field "$2" | median; }
awk -v ps="$(of process sign_us)" -v hs="$(of host sign_us)" \
    -v pc="$(of process status_ms)" -v hc="$(of host status_ms)" \
    -v pm="$(of process process_kib)" -v hm="$(of host process_kib)" \
    -v hr="$(of host host_rss_kib)" -v hp="$(of host host_pss_kib)" 'BEGIN {
  printf "SignPKCS7:      in process %.1f us, through the host %.1f us, ratio %.2f (target <= 1.3)\n", ps, hs, hs / ps
  printf "card status:    in process %.2f ms, fresh host %.2f ms, %.2f ms more (target <= 10)\n", pc, hc, hc - pc
  printf "card session:   in process +%d KiB; with a host +%d KiB here, host %d KiB RSS, %d KiB PSS\n", pm, hm, hr, hp
}'
