#!/usr/bin/env bash
# tools/demo-ca.sh at a terminal says what it waits for; from a pipe it just answers; with
# nothing on standard input it says so.
set -euo pipefail
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

openssl req -new -newkey rsa:2048 -nodes -keyout "$work/key.pem" -subj /CN=demo \
  -outform DER 2>/dev/null | openssl base64 -A >"$work/request.txt"
prompt="demo-ca: waiting for the Base64 PKCS#10 request (paste it, then press Ctrl-D)"

# At a terminal (script(1) gives it one; its input ends with the pipe).
(cat "$work/request.txt"; echo) |
  script -qec "'$script' '$work/ca'" /dev/null >"$work/terminal.txt" 2>&1 ||
  fail "at a terminal: $(cat "$work/terminal.txt")"
grep -qF "$prompt" "$work/terminal.txt" || fail "no prompt at a terminal"
grep -q '^MII' <(tr -d '\r' <"$work/terminal.txt" | sed -n '/demo-ca:/,$p' | tail -n 1) ||
  fail "no bundle at a terminal: $(cat "$work/terminal.txt")"

"$script" "$work/ca" <"$work/request.txt" >"$work/piped.txt" 2>"$work/piped.err" ||
  fail "from a pipe: $(cat "$work/piped.err")"
[ ! -s "$work/piped.err" ] || fail "from a pipe it wrote: $(cat "$work/piped.err")"
openssl base64 -d -A <"$work/piped.txt" | openssl pkcs7 -inform DER -print_certs -noout |
  grep -c '^subject' | grep -qx 3 || fail "the bundle does not hold three certificates"

status=0
"$script" "$work/ca" </dev/null 2>"$work/empty.err" >/dev/null || status=$?
if [ "$status" != 1 ] || ! grep -qx "demo-ca: no request on standard input" "$work/empty.err"; then
  fail "nothing on standard input: $status $(cat "$work/empty.err")"
fi
echo "demo-ca prompts at a terminal only and answers from a pipe"
