#!/usr/bin/env bash
# A test certificate authority for trying out enrolment: reads a Base64 PKCS#10 request (what
# CreatePKCS10 answers) on standard input and prints, on one line, the Base64 PKCS#7 bundle of
# its root, its intermediate and the issued certificate, which AcceptPKCS7 installs.
# Usage: tools/demo-ca.sh [CA-FOLDER] < request.txt   (default folder: build/demo-ca)
# The folder keeps the CA's keys between runs; it is for trying things out, not for real use.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
ca=${1:-$root/build/demo-ca}
mkdir -p "$ca"
chmod 700 "$ca"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ ! -s "$ca/ca.pem" ]; then
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$ca/root.key" -out "$ca/root.pem" \
    -days 3650 -subj "/CN=Nuvarel Demo Root" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
    2>/dev/null
  openssl req -newkey rsa:2048 -nodes -keyout "$ca/ca.key" -out "$work/ca.csr" \
    -subj "/CN=Nuvarel Demo CA" 2>/dev/null
  printf 'basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n' \
    > "$work/ca.ext"
  openssl x509 -req -in "$work/ca.csr" -CA "$ca/root.pem" -CAkey "$ca/root.key" \
    -CAcreateserial -days 3650 -extfile "$work/ca.ext" -out "$ca/ca.pem" 2>/dev/null
fi

if [ -t 0 ]; then
  echo "demo-ca: waiting for the Base64 PKCS#10 request (paste it, then press Ctrl-D)" >&2
fi
tr -d ' \r\n' >"$work/request.b64"
[ -s "$work/request.b64" ] || { echo "demo-ca: no request on standard input" >&2; exit 1; }
openssl base64 -d -A -in "$work/request.b64" -out "$work/request.der"
openssl req -inform DER -in "$work/request.der" -verify -noout 2>/dev/null ||
  { echo "demo-ca: not a valid PKCS#10 request" >&2; exit 1; }
printf 'keyUsage=critical,digitalSignature,nonRepudiation,keyEncipherment\n' > "$work/user.ext"
openssl x509 -req -inform DER -in "$work/request.der" -CA "$ca/ca.pem" -CAkey "$ca/ca.key" \
  -CAcreateserial -days 365 -extfile "$work/user.ext" -out "$work/user.pem" 2>/dev/null
cat "$ca/root.pem" "$ca/ca.pem" "$work/user.pem" > "$work/chain.pem"
openssl crl2pkcs7 -nocrl -certfile "$work/chain.pem" -outform DER | openssl base64 -A
echo
