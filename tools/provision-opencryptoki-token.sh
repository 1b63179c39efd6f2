#!/usr/bin/env bash
# Runs a command beside an opencryptoki software token of its own: starts pkcsslotd,
# initialises the token, imports a signing key and its certificate with pkcs11-tool, runs the
# command, then stops pkcsslotd and removes everything. Used by the token component's tests
# on a third real PKCS#11 stack, and for trying the component on opencryptoki by hand:
#
#   sudo tools/provision-opencryptoki-token.sh -- build/agent-dir/ZovaPavonet   # pkcs11Modules = libopencryptoki.so
#
# Usage: tools/provision-opencryptoki-token.sh [options] -- COMMAND [ARGUMENTS...]
#   --label L      token label                    (default "NUVAREL TOKEN")
#   --pin P        user PIN, 4 to 8 characters    (default 1234)
#   --so-pin P     security officer PIN           (default 12345678)
#
# It needs root: opencryptoki's daemon, pkcsslotd (in /usr/sbin), refuses to start for anyone
# else, a user of the pkcs11 group included, so the command runs as root too. opencryptoki
# keeps the daemon's socket, its locks, its token data and its configuration in fixed system
# paths: the script gives the daemon and the command a private mount and IPC namespace in
# which those paths are private folders, so that nothing on the machine changes and several
# runs never meet; where namespaces cannot be made (a container without the right), it uses
# the system's paths, when the system's software token is unused, and takes a lock that makes
# such runs wait for each other. The command gets the environment:
#   OPENCRYPTOKI_MODULE  the module, /usr/lib/x86_64-linux-gnu/pkcs11/libopencryptoki.so
#   OPENCRYPTOKI_SLOT    the software token's slot (3)
#   TOKEN_LABEL, TOKEN_PIN, TOKEN_SO_PIN
#   TOKEN_DIR            a folder with sign.crt.der, sign.crt.pem (CKA_ID "SIGN", label
#                        "sign"; keyUsage digitalSignature, nonRepudiation), sign.key.pem and
#                        ca.crt.pem (the throw-away CA that issued it)
# The script ends with the command's exit status.
set -euo pipefail

module=/usr/lib/x86_64-linux-gnu/pkcs11/libopencryptoki.so
slot=3
label="NUVAREL TOKEN"
pin=1234
so_pin=12345678
# A fresh software token's SO PIN.
factory_so_pin=87654321

usage() { sed -n '2,/^set -euo/p' "$0" | sed '$d' >&2; exit 2; }

while [ $# -gt 0 ]; do
  case $1 in
    --label) label=$2; shift 2 ;;
    --pin) pin=$2; shift 2 ;;
    --so-pin) so_pin=$2; shift 2 ;;
    --) shift; break ;;
    *) usage ;;
  esac
done
[ $# -ge 1 ] || usage

if [ "$(id -u)" -ne 0 ]; then
  echo "provision-opencryptoki-token.sh: needs root (pkcsslotd starts for root only): sudo $0 ..." >&2
  exit 1
fi
. "$(dirname "$0")/provision-common.sh"
require_tools provision-opencryptoki-token.sh "$module" pkcsslotd pkcsconf pkcs11-tool openssl unshare

# First pass: make the private namespace and run the second pass inside it.
if [ -z "${NUVAREL_OCK_INSIDE:-}" ]; then
  args=(--label "$label" --pin "$pin" --so-pin "$so_pin" -- "$@")
  if unshare -m -i --propagation private true 2>/dev/null; then
    NUVAREL_OCK_INSIDE=private exec unshare -m -i --propagation private "$0" "${args[@]}"
  fi
  # The system's paths: one run at a time.
  exec 9>>"${TMPDIR:-/tmp}/nuvarel-opencryptoki.lock"
  flock 9
  NUVAREL_OCK_INSIDE=shared exec "$0" "${args[@]}"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/nuvarel-opencryptoki-XXXXXX")
chmod 700 "$work"
mkdir -p "$work/token" "$work/make"
daemon_pid=

# shellcheck disable=SC2317  # run by the EXIT trap
stop() {
  local status=$?
  if [ -n "$daemon_pid" ] || [ -f /var/run/pkcsslotd.pid ]; then
    local pid=${daemon_pid:-$(cat /var/run/pkcsslotd.pid 2>/dev/null || true)}
    if [ -n "$pid" ] && [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = pkcsslotd ]; then
      kill "$pid" 2>/dev/null || true
      for _ in $(seq 30); do [ -d "/proc/$pid" ] || break; sleep 0.1; done
      kill -KILL "$pid" 2>/dev/null || true
    fi
  fi
  rm -rf "$work"
  exit "$status"
}
trap stop EXIT

fail() {
  echo "provision-opencryptoki-token.sh: $1" >&2
  [ -s "$work/make/log" ] && sed 's|^|  |' "$work/make/log" >&2
  exit 1
}

if [ "$NUVAREL_OCK_INSIDE" = private ]; then
  # The daemon's pid file and socket are in /run, its locks in /run/lock.
  mount -t tmpfs -o mode=755 tmpfs /run
  mkdir -p /run/lock/opencryptoki/swtok && chmod 1777 /run/lock
  mount -t tmpfs -o mode=1777 tmpfs /dev/shm
  mkdir -p "$work/lib/swtok/TOK_OBJ" "$work/log"
  chgrp -R pkcs11 /run/lock/opencryptoki "$work/lib" "$work/log"
  chmod -R 770 /run/lock/opencryptoki "$work/lib" "$work/log"
  mount --bind "$work/lib" /var/lib/opencryptoki
  [ -d /var/log/opencryptoki ] && mount --bind "$work/log" /var/log/opencryptoki
  # Only the software token: the others need hardware, and the TPM one a daemon of its own.
  printf 'version opencryptoki-3.1\n\nslot %s\n{\nstdll = libpkcs11_sw.so\n}\n' "$slot" \
    >"$work/opencryptoki.conf"
  mount --bind "$work/opencryptoki.conf" /etc/opencryptoki/opencryptoki.conf
else
  [ -z "$(ls -A /var/lib/opencryptoki/swtok/TOK_OBJ 2>/dev/null)" ] ||
    fail "the system's software token is in use (/var/lib/opencryptoki/swtok), and no private one can be made here"
fi

pkcsslotd >"$work/make/log" 2>&1 </dev/null ||
  fail "pkcsslotd did not start"
for _ in $(seq 50); do
  daemon_pid=$(cat /var/run/pkcsslotd.pid 2>/dev/null || true)
  [ -n "$daemon_pid" ] && [ -S /var/run/pkcsslotd.socket ] && break
  sleep 0.1
done
[ -S /var/run/pkcsslotd.socket ] || fail "pkcsslotd did not open its socket"
# Should this script be killed before it can stop the daemon, the daemon goes with it.
script_pid=$$
(
  trap '' HUP
  while kill -0 "$script_pid" 2>/dev/null; do sleep 1; done
  [ "$(cat "/proc/$daemon_pid/comm" 2>/dev/null)" = pkcsslotd ] && kill "$daemon_pid"
) >/dev/null 2>&1 </dev/null &

conf() { pkcsconf "$@" >>"$work/make/log" 2>&1 </dev/null || fail "pkcsconf $* failed"; }
printf '%s\n' "$label" | pkcsconf -I -c "$slot" -S "$factory_so_pin" >>"$work/make/log" 2>&1 ||
  fail "the token could not be initialised"
conf -P -c "$slot" -S "$factory_so_pin" -n "$so_pin"
# A PIN the security officer sets must be changed by the user before it can be used.
conf -u -c "$slot" -S "$so_pin" -n 13572468
conf -p -c "$slot" -U 13572468 -n "$pin"

# The signing key and its certificate from a throw-away CA, made by OpenSSL and imported.
out=$work/token
make=$work/make
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$out/sign.key.pem" \
  2>>"$make/log" || fail "openssl could not make the signing key"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$make/ca.key.pem" -out "$out/ca.crt.pem" \
  -days 3650 -subj "/C=TW/O=OCK Test/CN=OCK Test CA" 2>>"$make/log" ||
  fail "openssl could not make the CA"
openssl req -new -key "$out/sign.key.pem" -utf8 -subj "/C=TW/O=OCK Test/CN=王小明" \
  -out "$make/sign.csr" 2>>"$make/log" || fail "openssl could not make the request"
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,nonRepudiation\n' \
  >"$make/sign.ext"
openssl x509 -req -in "$make/sign.csr" -CA "$out/ca.crt.pem" -CAkey "$make/ca.key.pem" \
  -CAcreateserial -CAserial "$make/ca.srl" -extfile "$make/sign.ext" -days 3650 \
  -out "$out/sign.crt.pem" 2>>"$make/log" || fail "openssl could not issue the certificate"
openssl x509 -in "$out/sign.crt.pem" -outform DER -out "$out/sign.crt.der"
openssl pkey -in "$out/sign.key.pem" -outform DER -out "$make/sign.key.der"
tool() {
  pkcs11-tool --module "$module" --slot "$slot" --login --pin "$pin" "$@" >>"$make/log" 2>&1 ||
    fail "pkcs11-tool $* failed"
}
tool --write-object "$make/sign.key.der" --type privkey --id 5349474E --label sign
tool --write-object "$out/sign.crt.der" --type cert --id 5349474E --label sign
rm -f "$make"/*.pem "$make"/*.der "$make"/*.csr

status=0
OPENCRYPTOKI_MODULE=$module OPENCRYPTOKI_SLOT=$slot TOKEN_LABEL=$label TOKEN_PIN=$pin \
  TOKEN_SO_PIN=$so_pin TOKEN_DIR=$out NUVAREL_OCK_INSIDE='' "$@" || status=$?
exit "$status"
