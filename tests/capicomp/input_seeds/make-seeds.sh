#!/usr/bin/env bash
# Writes the seeds of the certificate component's input and PFX fuzzers into this folder:
# PFX files as OpenSSL, NSS's pk12util and GnuTLS's certtool write them, with each encryption
# and MAC they offer, and CMS messages (signed and enveloped) from the same three. Run by hand
# when the writers change; the files are small and kept with the sources. Every PFX has the
# empty password, which the fuzzers try. NSS and GnuTLS always derive 600,000 iterations, so
# OpenSSL's files repeat their algorithms with one iteration, which the fuzzers mutate fast.
set -euo pipefail
out=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# One small RSA key and certificate, and an authority to make a chain of two.
openssl req -x509 -newkey rsa:1024 -nodes -keyout ca.key -out ca.pem -subj /CN=Seed\ CA \
  -days 3650 -addext keyUsage=keyCertSign 2>/dev/null
openssl req -newkey rsa:1024 -nodes -keyout user.key -out user.csr -subj /CN=Seed\ User 2>/dev/null
openssl x509 -req -in user.csr -CA ca.pem -CAkey ca.key -set_serial 2 -days 3650 \
  -extfile <(echo keyUsage=digitalSignature,keyEncipherment) -out user.pem 2>/dev/null
printf 'seed content' > content.txt

# OpenSSL: its defaults, the legacy form, and each algorithm cheaply.
p12() { openssl pkcs12 -export -inkey user.key -in user.pem -name Seed -passout pass: "$@"; }
p12 -certfile ca.pem -out "$out/openssl-default.pfx"
p12 -legacy -out "$out/openssl-legacy.pfx"
p12 -keypbe NONE -certpbe NONE -nomac -out "$out/openssl-plain.pfx"
p12 -nokeys -iter 1 -out "$out/openssl-no-key.pfx"
for pbe in AES-128-CBC AES-192-CBC AES-256-CBC DES-EDE3-CBC PBE-SHA1-3DES PBE-SHA1-2DES \
  PBE-SHA1-RC2-40 PBE-SHA1-RC2-128 PBE-SHA1-RC4-128; do
  p12 -legacy -keypbe "$pbe" -certpbe "$pbe" -iter 1 -out "$out/openssl-$pbe.pfx"
done
for mac in sha1 sha256 sha384 sha512; do
  p12 -macalg "$mac" -iter 1 -out "$out/openssl-mac-$mac.pfx"
done

# NSS: a database holding the key, exported with its default and its other ciphers and MACs.
mkdir nssdb
certutil -N -d sql:nssdb --empty-password
p12 -certfile ca.pem -out in.pfx
pk12util -i in.pfx -d sql:nssdb -W '' -K '' >/dev/null
certutil -A -d sql:nssdb -n 'Seed CA' -t C,C,C -i ca.pem
nss() { pk12util -o "$out/nss-$1.pfx" -n Seed -d sql:nssdb -W '' -K '' "${@:2}" >/dev/null; }
nss default
nss 3des-rc2-sha1 -c 'PKCS #12 V2 PBE With SHA-1 And 3KEY Triple DES-CBC' \
  -C 'PKCS #12 V2 PBE With SHA-1 And 40 Bit RC2 CBC' -M SHA-1
nss aes256-aes128-sha512 -c AES-256-CBC -C AES-128-CBC -M SHA-512

# GnuTLS: each cipher, the chain with every certificate in contents of its own, other MACs.
gnutls() {
  certtool --to-p12 --load-privkey user.key --p12-name Seed --empty-password --outder "$@" \
    >/dev/null 2>&1
}
for cipher in 3des 3des-pkcs12 aes-128 aes-192 aes-256 rc2-40 arcfour; do
  gnutls --load-certificate user.pem --pkcs-cipher "$cipher" --outfile "$out/gnutls-$cipher.pfx"
done
cat user.pem ca.pem > chain.pem
gnutls --load-certificate chain.pem --outfile "$out/gnutls-chain.pfx"
for hash in SHA1 SHA512; do
  gnutls --load-certificate user.pem --hash "$hash" --outfile "$out/gnutls-mac-$hash.pfx"
done

# CMS: signed and enveloped messages.
openssl cms -sign -nodetach -in content.txt -signer user.pem -inkey user.key -outform DER \
  -out "$out/openssl-signed.p7"
for cipher in des3 aes128 aes256; do
  openssl cms -encrypt -"$cipher" -in content.txt -outform DER \
    -out "$out/openssl-enveloped-$cipher.p7" user.pem
done
openssl smime -encrypt -rc2-40 -provider legacy -provider default -in content.txt -outform DER -out "$out/openssl-enveloped-rc2.p7" \
  user.pem
cmsutil -S -N Seed -d sql:nssdb -i content.txt -o "$out/nss-signed.p7" -p ''
cmsutil -E -r Seed -d sql:nssdb -i content.txt -o "$out/nss-enveloped.p7"
certtool --p7-sign --load-certificate user.pem --load-privkey user.key --infile content.txt \
  --outder --outfile "$out/gnutls-signed.p7" >/dev/null 2>&1
