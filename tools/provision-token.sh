#!/usr/bin/env bash
# Provisions a SoftHSM2 test token from scratch in a private folder, with certificates and
# PFX files made by OpenSSL. Used by the token component's tests and by the demo.
#
# Usage: tools/provision-token.sh OUTDIR [options]
#   --label L           token label                        (default "NUVAREL TOKEN")
#   --pin P             user PIN                           (default 1234)
#   --so-pin P          security officer PIN               (default 12345678)
#   --pfx-password P    password of the PFX files          (default pfx-pass)
#   --link-modules DIR  also make the SoftHSM2 module available in DIR under the token
#                       component's module names (ZOVAPKCS11V3.dll, ZOVAHiCOSPKCS11V6.dll)
#
# OUTDIR must not exist or be empty; nothing outside it (and DIR) is written. Outputs:
#   softhsm2.conf       point SOFTHSM2_CONF here before loading the module
#   tokens/             the token's files (directories.tokendir)
#   env.sh              shell lines exporting SOFTHSM2_CONF, TOKEN_LABEL, TOKEN_PIN,
#                       PFX_PASSWORD and SOFTHSM2_MODULE
#   <name>.crt.der, <name>.crt.pem, <name>.key.pem   each certificate and its key:
#     sign    CKA_ID "SIGN" (5349474E); keyUsage digitalSignature, nonRepudiation;
#             serial 0x8F01; UTF-8 Chinese subject; notBefore 2024-01-01
#     enc     CKA_ID "ENC" (454E43); keyUsage keyEncipherment, dataEncipherment;
#             notBefore 2024-02-01
#     hicert  CKA_ID "HICERT" (484943455254); keyUsage digitalSignature; subject directory
#             attributes (three attributes, see below); notBefore 2024-03-01, the latest
#             signing certificate whose key is on the token
#     orphan  CKA_ID "ORPHAN" (4F525048414E); keyUsage digitalSignature, nonRepudiation;
#             notBefore 2024-04-01; only the certificate goes on the token, its key stays
#             in orphan.key.pem
#   Every key and certificate is on the token with its CKA_ID, except orphan's key.
#   sign-modern.pfx     sign certificate and key, today's default PKCS#12 algorithms
#   sign-legacy.pfx     the same with -legacy (RC2-40 certificates, 3DES key)
#   hicert-attributes.txt  the subject directory attributes of hicert, one "OID value" a line
set -euo pipefail

module=/usr/lib/softhsm/libsofthsm2.so
label="NUVAREL TOKEN"
pin=1234
so_pin=12345678
pfx_password=pfx-pass
link_dir=

[ $# -ge 1 ] || { sed -n '2,/^set -euo/p' "$0" | sed '$d' >&2; exit 2; }
out=$1
shift
while [ $# -gt 0 ]; do
  case $1 in
    --label) label=$2; shift 2 ;;
    --pin) pin=$2; shift 2 ;;
    --so-pin) so_pin=$2; shift 2 ;;
    --pfx-password) pfx_password=$2; shift 2 ;;
    --link-modules) link_dir=$2; shift 2 ;;
    *) echo "provision-token.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

. "$(dirname "$0")/provision-common.sh"
out=$(prepare_output provision-token.sh "$module" "$out" softhsm2-util pkcs11-tool openssl)
mkdir -p "$out/tokens" "$out/work"

cat >"$out/softhsm2.conf" <<CONF
directories.tokendir = $out/tokens
objectstore.backend = file
log.level = ERROR
CONF
export SOFTHSM2_CONF=$out/softhsm2.conf

# A throw-away CA database so that "openssl ca" can set notBefore and the serial.
work=$out/work
cat >"$work/ca.cnf" <<'CONF'
[ca]
default_ca = local
[local]
dir = WORKDIR
database = $dir/index.txt
new_certs_dir = $dir
serial = $dir/serial
default_md = sha256
policy = any
unique_subject = no
copy_extensions = none
[any]
commonName = supplied
[req]
distinguished_name = dn
string_mask = utf8only
prompt = no
[dn]
CN = unused
[sign]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature, nonRepudiation
[enc]
basicConstraints = CA:FALSE
keyUsage = critical, keyEncipherment, dataEncipherment
[hicert]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
2.5.29.9 = ASN1:SEQUENCE:attributes
[orphan]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature, nonRepudiation
[attributes]
a1 = SEQUENCE:attribute1
a2 = SEQUENCE:attribute2
a3 = SEQUENCE:attribute3
[attribute1]
type = OID:1.3.6.1.4.1.61439.1.1
values = SET:values1
[values1]
v = PRINTABLESTRING:HC-TYPE-01
[attribute2]
type = OID:1.3.6.1.4.1.61439.1.2
values = SET:values2
[values2]
v = PRINTABLESTRING:6789
[attribute3]
type = OID:1.3.6.1.4.1.61439.1.3
values = SET:values3
[values3]
v = UTF8:12345678
CONF
sed -i "s|WORKDIR|$work|" "$work/ca.cnf"
printf '1.3.6.1.4.1.61439.1.1 HC-TYPE-01\n1.3.6.1.4.1.61439.1.2 6789\n1.3.6.1.4.1.61439.1.3 12345678\n' \
  >"$out/hicert-attributes.txt"

# make_cert NAME SERIAL_HEX NOT_BEFORE SUBJECT
make_cert() {
  local name=$1 serial=$2 not_before=$3 subject=$4
  : >"$work/index.txt"
  echo "$serial" >"$work/serial"
  openssl req -new -config "$work/ca.cnf" -utf8 -subj "$subject" -newkey rsa:2048 -nodes \
    -keyout "$out/$name.key.pem" -out "$work/$name.csr" 2>/dev/null
  openssl ca -batch -config "$work/ca.cnf" -selfsign -utf8 -preserveDN -notext \
    -keyfile "$out/$name.key.pem" -in "$work/$name.csr" -out "$out/$name.crt.pem" \
    -startdate "$not_before" -enddate 351231235959Z -extensions "$name" 2>/dev/null
  openssl x509 -in "$out/$name.crt.pem" -outform DER -out "$out/$name.crt.der"
  openssl pkcs8 -topk8 -nocrypt -in "$out/$name.key.pem" -outform DER -out "$work/$name.key.der"
}

make_cert sign 8F01 240101000000Z "/C=TW/O=測試機關/CN=王小明"
make_cert enc 1002 240201000000Z "/C=TW/O=測試機關/CN=王小明 (encryption)"
make_cert hicert 1003 240301000000Z "/C=TW/O=Health Test/CN=陳大文"
make_cert orphan 1004 240401000000Z "/C=TW/CN=Orphan Signer"

softhsm2-util --init-token --free --label "$label" --pin "$pin" --so-pin "$so_pin" >/dev/null

# put_object FILE TYPE ID_HEX OBJECT_LABEL
put_object() {
  pkcs11-tool --module "$module" --token-label "$label" --login --pin "$pin" \
    --write-object "$1" --type "$2" --id "$3" --label "$4" >/dev/null 2>&1 ||
    { echo "provision-token.sh: could not write $4 ($2) to the token" >&2; exit 1; }
}
put_object "$out/sign.crt.der" cert 5349474E sign
put_object "$work/sign.key.der" privkey 5349474E sign
put_object "$out/enc.crt.der" cert 454E43 enc
put_object "$work/enc.key.der" privkey 454E43 enc
put_object "$out/hicert.crt.der" cert 484943455254 hicert
put_object "$work/hicert.key.der" privkey 484943455254 hicert
put_object "$out/orphan.crt.der" cert 4F525048414E orphan

openssl pkcs12 -export -in "$out/sign.crt.pem" -inkey "$out/sign.key.pem" \
  -passout "pass:$pfx_password" -out "$out/sign-modern.pfx"
openssl pkcs12 -export -legacy -in "$out/sign.crt.pem" -inkey "$out/sign.key.pem" \
  -passout "pass:$pfx_password" -out "$out/sign-legacy.pfx"

cat >"$out/env.sh" <<ENV
export SOFTHSM2_CONF='$out/softhsm2.conf'
export SOFTHSM2_MODULE='$module'
export TOKEN_LABEL='$label'
export TOKEN_PIN='$pin'
export PFX_PASSWORD='$pfx_password'
ENV

if [ -n "$link_dir" ]; then
  mkdir -p "$link_dir"
  for name in ZOVAPKCS11V3.dll ZOVAHiCOSPKCS11V6.dll; do
    ln -sfn "$module" "$link_dir/$name"
  done
fi
rm -rf "$work"
