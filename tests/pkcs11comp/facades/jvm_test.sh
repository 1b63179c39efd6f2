#!/usr/bin/env bash
# Runs FacadeCheck in a JVM against the built library, with a PFX made by openssl in a
# private folder that also stands in for HOME.
set -euo pipefail
java=$1 classpath=$2 library=$3
work=$(mktemp -d /tmp/nuvarel-jvm-XXXXXX)
trap 'rm -rf "$work"' EXIT
export HOME=$work XDG_DATA_HOME=$work XDG_CONFIG_HOME=$work XDG_CACHE_HOME=$work
cd "$work"
openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 30 -utf8 \
  -subj "/C=TW/O=測試公司/CN=王小明" \
  -addext keyUsage=critical,digitalSignature,nonRepudiation 2>/dev/null
openssl pkcs12 -export -inkey key.pem -in cert.pem -out signer.pfx -passout pass:jvm-pass
"$java" -cp "$classpath" FacadeCheck "$library" "$work/signer.pfx" jvm-pass
