#!/usr/bin/env bash
# Starts a software TPM with its resource manager on a private session bus and provisions a
# tpm2-pkcs11 token on it, everything in a private folder. Used by the token component's
# tests on a second real PKCS#11 stack, and for trying the component on a TPM by hand.
#
# Usage: tools/provision-tpm-token.sh OUTDIR [options]
#        tools/provision-tpm-token.sh --stop OUTDIR
#   --label L      token label                    (default "NUVAREL TOKEN")
#   --pin P        user PIN                       (default 1234)
#   --so-pin P     security officer PIN           (default 12345678)
#   --owner PID    also stop the daemons once process PID has ended (a test that dies
#                  or is killed leaves nothing running)
#   --key-in-tpm   make the signing key inside the TPM instead of importing one
#
# OUTDIR must not exist or be empty; nothing outside it is written. The daemons (swtpm on
# two free loopback ports, dbus-daemon, tpm2-abrmd) keep running until --stop, which ends
# them by the process ids recorded in OUTDIR/pids. Outputs:
#   env.sh          shell lines exporting DBUS_SESSION_BUS_ADDRESS, TPM2TOOLS_TCTI,
#                   TPM2_PKCS11_TCTI, TPM2_PKCS11_STORE (the module reads its TPM and store
#                   only from these), TPM2_PKCS11_MODULE, TOKEN_LABEL and TOKEN_PIN
#   sign.crt.der, sign.crt.pem   the signing certificate, CKA_ID "SIGN" (5349474E) and label
#                   "sign" like its key; keyUsage digitalSignature, nonRepudiation
#   sign.key.pem    the signing key, unless it was made inside the TPM
#   ca.crt.pem      the throw-away CA that issued the certificate (its key is not kept)
#   *.log           the daemons' output
# The module also reports one slot with an uninitialised token (empty label).
set -euo pipefail

module=/usr/lib/x86_64-linux-gnu/pkcs11/libtpm2_pkcs11.so
label="NUVAREL TOKEN"
pin=1234
so_pin=12345678
owner=
key_in_tpm=0

usage() { sed -n '2,/^set -euo/p' "$0" | sed '$d' >&2; exit 2; }

# Whether process $1 still runs under the name $2 (and so is still the daemon recorded).
recorded_daemon() { [ "$(cat "/proc/$1/comm" 2>/dev/null)" = "$2" ]; }

# Ends each recorded daemon: SIGTERM, then SIGKILL after two seconds.
stop_daemons() {
  local pids=$1/pids pid name alive
  [ -f "$pids" ] || return 0
  while read -r pid name; do
    if recorded_daemon "$pid" "$name"; then kill "$pid" 2>/dev/null || true; fi
  done <"$pids"
  for _ in $(seq 20); do
    alive=0
    while read -r pid name; do
      if recorded_daemon "$pid" "$name"; then alive=1; fi
    done <"$pids"
    [ "$alive" -eq 0 ] && break
    sleep 0.1
  done
  while read -r pid name; do
    if recorded_daemon "$pid" "$name"; then kill -KILL "$pid" 2>/dev/null || true; fi
  done <"$pids"
  rm -f "$pids"
}

[ $# -ge 1 ] || usage
if [ "$1" = --stop ]; then
  [ $# -eq 2 ] || usage
  stop_daemons "$2"
  exit 0
fi
out=$1
shift
while [ $# -gt 0 ]; do
  case $1 in
    --label) label=$2; shift 2 ;;
    --pin) pin=$2; shift 2 ;;
    --so-pin) so_pin=$2; shift 2 ;;
    --owner) owner=$2; shift 2 ;;
    --key-in-tpm) key_in_tpm=1; shift ;;
    *) echo "provision-tpm-token.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

. "$(dirname "$0")/provision-common.sh"
out=$(prepare_output provision-tpm-token.sh "$module" "$out" swtpm dbus-daemon tpm2-abrmd tpm2_ptool \
  tpm2_getrandom pkcs11-tool openssl)
mkdir -p "$out/state" "$out/store" "$out/work"

provisioned=0
trap '[ "$provisioned" -eq 1 ] || stop_daemons "$out"' EXIT

fail() {
  echo "provision-tpm-token.sh: $1" >&2
  for log in "$out"/*.log; do [ -s "$log" ] && sed "s|^|  ${log##*/}: |" "$log" >&2; done
  exit 1
}

# Any two ports another program took first make swtpm fail at once: try others.
port=
for _ in $(seq 20); do
  candidate=$((20000 + RANDOM % 40000))
  if swtpm socket --tpm2 --tpmstate "dir=$out/state" \
    --server "type=tcp,port=$candidate,bindaddr=127.0.0.1" \
    --ctrl "type=tcp,port=$((candidate + 1)),bindaddr=127.0.0.1" \
    --flags not-need-init,startup-clear --daemon --pid "file=$out/swtpm.pid" \
    --log "file=$out/swtpm.log" >>"$out/swtpm.log" 2>&1 </dev/null; then
    port=$candidate
    break
  fi
done
[ -n "$port" ] || fail "swtpm found no free ports"
echo "$(cat "$out/swtpm.pid") swtpm" >>"$out/pids"

dbus-daemon --session --address="unix:path=$out/bus" --fork --print-pid=3 --print-address=4 \
  3>"$out/dbus.pid" 4>"$out/dbus.address" >"$out/dbus.log" 2>&1 </dev/null ||
  fail "dbus-daemon did not start"
echo "$(cat "$out/dbus.pid") dbus-daemon" >>"$out/pids"
export DBUS_SESSION_BUS_ADDRESS
DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$out/dbus.address")

# A direct swtpm TCTI is not enough: tpm2_ptool leaves transient objects behind, which fill
# the TPM's memory unless a resource manager flushes them.
tpm2-abrmd --session --allow-root --flush-all "--tcti=swtpm:host=127.0.0.1,port=$port" \
  >"$out/abrmd.log" 2>&1 </dev/null &
abrmd_pid=$!
echo "$abrmd_pid tpm2-abrmd" >>"$out/pids"

if [ -n "$owner" ]; then
  (
    trap '' HUP
    while kill -0 "$owner" 2>/dev/null && [ -f "$out/pids" ]; do sleep 1; done
    stop_daemons "$out"
  ) >/dev/null 2>&1 </dev/null &
fi

export TPM2TOOLS_TCTI=tabrmd:bus_type=session
export TPM2_PKCS11_TCTI=tabrmd:bus_type=session
export TPM2_PKCS11_STORE=$out/store
ready=0
for _ in $(seq 100); do
  kill -0 "$abrmd_pid" 2>/dev/null || fail "tpm2-abrmd ended"
  if tpm2_getrandom 4 >/dev/null 2>>"$out/abrmd.log"; then ready=1; break; fi
  sleep 0.1
done
[ "$ready" -eq 1 ] || fail "tpm2-abrmd did not answer"
: >"$out/abrmd.log"

ptool() { tpm2_ptool "$@" >>"$out/ptool.log" 2>&1 || fail "tpm2_ptool $1 failed"; }
ptool init
ptool addtoken --pid 1 --label "$label" --userpin "$pin" --sopin "$so_pin"

# The signing key: made by OpenSSL and imported, or made inside the TPM, whose public half is
# then read back through the module itself.
if [ "$key_in_tpm" -eq 1 ]; then
  ptool addkey --label "$label" --key-label sign --id SIGN --userpin "$pin" --algorithm rsa2048
  pkcs11-tool --module "$module" --token-label "$label" --read-object --type pubkey \
    --label sign -o "$out/work/sign.pub.der" >>"$out/ptool.log" 2>&1 ||
    fail "the TPM key's public half could not be read"
  openssl pkey -pubin -inform DER -in "$out/work/sign.pub.der" -out "$out/work/sign.pub.pem"
else
  openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$out/sign.key.pem" \
    2>/dev/null || fail "openssl could not make the signing key"
  openssl pkey -in "$out/sign.key.pem" -pubout -out "$out/work/sign.pub.pem"
  ptool import --label "$label" --key-label sign --id SIGN --userpin "$pin" \
    --privkey "$out/sign.key.pem" --algorithm rsa
fi

# The certificate, issued by a throw-away CA for the public key wherever its private half is.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$out/work/ca.key.pem" \
  -out "$out/ca.crt.pem" -days 3650 -subj "/C=TW/O=TPM Test/CN=TPM Test CA" 2>/dev/null ||
  fail "openssl could not make the CA"
openssl req -new -key "$out/work/ca.key.pem" -utf8 -subj "/C=TW/O=TPM Test/CN=王小明" \
  -out "$out/work/sign.csr" 2>/dev/null || fail "openssl could not make the request"
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,nonRepudiation\n' \
  >"$out/work/sign.ext"
openssl x509 -req -in "$out/work/sign.csr" -CA "$out/ca.crt.pem" -CAkey "$out/work/ca.key.pem" \
  -CAserial "$out/work/ca.srl" -CAcreateserial -force_pubkey "$out/work/sign.pub.pem" -extfile "$out/work/sign.ext" \
  -days 3650 -out "$out/sign.crt.pem" 2>/dev/null || fail "openssl could not issue the certificate"
openssl x509 -in "$out/sign.crt.pem" -outform DER -out "$out/sign.crt.der"
ptool addcert --label "$label" --key-label sign "$out/sign.crt.pem"
rm -rf "$out/work"

cat >"$out/env.sh" <<ENV
export DBUS_SESSION_BUS_ADDRESS='$DBUS_SESSION_BUS_ADDRESS'
export TPM2TOOLS_TCTI='$TPM2TOOLS_TCTI'
export TPM2_PKCS11_TCTI='$TPM2_PKCS11_TCTI'
export TPM2_PKCS11_STORE='$TPM2_PKCS11_STORE'
export TPM2_PKCS11_MODULE='$module'
export TOKEN_LABEL='$label'
export TOKEN_PIN='$pin'
ENV
provisioned=1
