#!/usr/bin/env bash
# SignPkcs7 of a 1 MiB text with a personal-store key against `openssl cms -sign` of the same
# bytes with the same key, and ImportPfxToIE of a 2048-bit PFX file against `openssl pkcs12`
# reading it; prints the median times, the sides taking turns, and the ratios of the marginal
# costs (component / openssl past its own start-up).
# Usage: bench/capicomp/run.sh [BUILD_DIR] [COUNT] (defaults: build, 10).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
count=${2:-10}
bench=$build/bench/capicomp/capicomp_bench
# shellcheck source=bench/work_folder.sh
. "$root/bench/work_folder.sh"
unset DISPLAY WAYLAND_DISPLAY

# An authority and a signer issued by it (the signer search never takes a self-signed one).
cd "$work"
openssl req -x509 -newkey rsa:2048 -nodes -subj "/CN=Bench CA" -keyout ca.key -out ca.pem \
  -days 30 -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=Bench Signer" -keyout signer.key \
  -out signer.csr 2>/dev/null
printf 'keyUsage=critical,digitalSignature,nonRepudiation\n' >signer.ext
openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30 \
  -extfile signer.ext -out signer.pem 2>/dev/null
openssl pkcs12 -export -inkey signer.key -in signer.pem -certfile ca.pem -name Signer \
  -passout pass:bench-pass -out signer.pfx
head -c 1048576 /dev/zero | tr '\0' 'a' >text.txt

${NUVAREL_BENCH_WRAPPER:-} env "NUVAREL_AGENT_DIR=$build/agent-dir" "$bench" "$work" "$count"
