#!/usr/bin/env bash
# Makes what a virtual card holds: a CA and three RSA-2048 certificates with their keys
# (authentication, signature, encipherment, in the order the emulated card shows them) in an
# NSS database whose password is the card's PIN.
#
# Usage: make-card-fixture.sh DIR --pin PIN [--name NAME]
# DIR receives nssdb/ (the card's database), ca.crt.pem, and per certificate
# NICK.crt.pem and NICK.crt.der; NICK is auth, sign and encrypt. The first certificate's
# common name, NAME (default "NUVAREL CARD"), becomes the card's token label.
set -euo pipefail

usage() { echo "usage: $0 DIR --pin PIN [--name NAME]" >&2; exit 2; }
[ $# -ge 1 ] || usage
dir=$1; shift
pin='' name="NUVAREL CARD"
while [ $# -gt 0 ]; do
  case $1 in
    --pin) pin=$2; shift 2 ;;
    --name) name=$2; shift 2 ;;
    *) usage ;;
  esac
done
# OpenSC's driver for this card takes PINs of 4 to 8 characters.
if [ ${#pin} -lt 4 ] || [ ${#pin} -gt 8 ]; then
  echo "$0: the PIN must have 4 to 8 characters" >&2
  exit 2
fi

mkdir -p "$dir"
work=$(mktemp -d "$dir/.work.XXXXXX")
trap 'rm -rf "$work"' EXIT

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/ca.key" -out "$dir/ca.crt.pem" \
  -days 3650 -subj "/O=Nuvarel Test/CN=Nuvarel Test Card CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  2>/dev/null

# nickname, subject, key usage, extended key usage
certificates=(
  "auth|/O=Nuvarel Test/CN=$name|digitalSignature,keyEncipherment|clientAuth"
  "sign|/O=Nuvarel Test/CN=$name Signature|digitalSignature,nonRepudiation|emailProtection"
  "encrypt|/O=Nuvarel Test/CN=$name Encryption|keyEncipherment,dataEncipherment|emailProtection"
)

printf '%s\n' "$pin" >"$work/pin"
rm -rf "$dir/nssdb"
mkdir -p "$dir/nssdb"
certutil -N -d "sql:$dir/nssdb" -f "$work/pin"
certutil -A -d "sql:$dir/nssdb" -f "$work/pin" -n "Nuvarel Test Card CA" -t "CT,C,C" -a -i "$dir/ca.crt.pem"

serial=1
for entry in "${certificates[@]}"; do
  IFS='|' read -r nick subject usage extended <<<"$entry"
  openssl req -new -newkey rsa:2048 -nodes -keyout "$work/$nick.key" -out "$work/$nick.csr" \
    -subj "$subject" 2>/dev/null
  printf 'keyUsage=critical,%s\nextendedKeyUsage=%s\nbasicConstraints=CA:FALSE\n' \
    "$usage" "$extended" >"$work/$nick.ext"
  openssl x509 -req -in "$work/$nick.csr" -CA "$dir/ca.crt.pem" -CAkey "$work/ca.key" \
    -set_serial "$((0x5A00 + serial))" -days 3650 -sha256 -extfile "$work/$nick.ext" \
    -out "$dir/$nick.crt.pem" 2>/dev/null
  openssl x509 -in "$dir/$nick.crt.pem" -outform DER -out "$dir/$nick.crt.der"
  openssl pkcs12 -export -inkey "$work/$nick.key" -in "$dir/$nick.crt.pem" -name "$nick" \
    -passout pass:transfer -out "$work/$nick.p12"
  pk12util -i "$work/$nick.p12" -d "sql:$dir/nssdb" -k "$work/pin" -W transfer >/dev/null
  serial=$((serial + 1))
done
