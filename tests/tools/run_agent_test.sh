#!/usr/bin/env bash
# A second tools/run-agent.sh while an agent holds the user's lock: it ends with "already
# running" before it installs, builds or provisions anything, through the built agent when
# there is one (which asks the running agent to show its log window).
set -euo pipefail
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# A copy of the script in a tree whose set-up step only leaves a mark.
mkdir -p "$work/tree/tools" "$work/run"
chmod 700 "$work/run"
cp "$script" "$work/tree/tools/run-agent.sh"
printf '#!/bin/sh\ntouch "%s/setup-ran"\n' "$work" >"$work/tree/tools/setup.sh"
chmod +x "$work/tree/tools/setup.sh"
# The running agent's lock, held by this shell as the agent holds it.
exec 9>"$work/run/ZovaPavonet.lock"
flock -n 9

start() {
  status=0
  XDG_RUNTIME_DIR=$work/run "$work/tree/tools/run-agent.sh" --verbose \
    >"$work/out" 2>"$work/err" </dev/null 9>&- || status=$?
}

start
[ "$status" = 1 ] || fail "no agent built: exit status $status"
grep -qx "ZovaPavonet: already running" "$work/err" || fail "no agent built: $(cat "$work/err")"

# With an agent built, that agent answers, with the arguments given.
mkdir -p "$work/tree/build/agent-dir"
printf '#!/bin/sh\necho "ZovaPavonet: already running ($*)" >&2\nexit 1\n' \
  >"$work/tree/build/agent-dir/ZovaPavonet"
chmod +x "$work/tree/build/agent-dir/ZovaPavonet"
start
[ "$status" = 1 ] || fail "agent built: exit status $status"
grep -qx "ZovaPavonet: already running (--verbose)" "$work/err" ||
  fail "agent built: $(cat "$work/err")"

[ ! -e "$work/setup-ran" ] || fail "the set-up ran"
tree=". ./build ./build/agent-dir ./build/agent-dir/ZovaPavonet ./tools ./tools/run-agent.sh
./tools/setup.sh"
[ "$(cd "$work/tree" && find . | sort | tr '\n' ' ')" = "$(tr '\n' ' ' <<<"$tree")" ] ||
  fail "the tree changed: $(cd "$work/tree" && find . | sort)"
echo "a second start ends before touching anything"

# --- A start without an agent running: the demo token, or with --own-tokens the user's. ---
# Stand-ins for cmake, the token provisioning and the agent, which reports what it was given.
exec 9>&-
mkdir -p "$work/bin" "$work/run2"
chmod 700 "$work/run2"
printf '#!/bin/sh\nexit 0\n' >"$work/bin/cmake"
cat >"$work/tree/tools/provision-token.sh" <<'PROVISION'
#!/bin/sh
mkdir -p "$1" && touch "$1/../provisioned"
cat >"$1/env.sh" <<'ENV'
SOFTHSM2_CONF=/demo/softhsm2.conf
SOFTHSM2_MODULE=/demo/libsofthsm2.so
TOKEN_LABEL=DEMO TOKEN_PIN=1234 PFX_PASSWORD=pfx-pass
ENV
PROVISION
cat >"$work/tree/build/agent-dir/ZovaPavonet" <<'AGENT'
#!/bin/sh
echo "arguments: $*"
echo "SOFTHSM2_CONF=${SOFTHSM2_CONF-unset} NUVAREL_PKCS11_MODULES=${NUVAREL_PKCS11_MODULES-unset}"
AGENT
echo "basePort = 44312" >"$work/tree/build/agent-dir/ZovaPavonet.conf"
chmod +x "$work/bin/cmake" "$work/tree/tools/provision-token.sh" \
  "$work/tree/build/agent-dir/ZovaPavonet"
serve() {
  env -u SOFTHSM2_CONF -u NUVAREL_PKCS11_MODULES PATH="$work/bin:$PATH" \
    XDG_RUNTIME_DIR="$work/run2" "$work/tree/tools/run-agent.sh" "$@" >"$work/out" 2>"$work/err" \
    </dev/null || fail "run-agent.sh $*: $(cat "$work/err")"
}
serve --verbose
grep -qx "arguments: --verbose" "$work/out" || fail "demo token: $(cat "$work/out")"
grep -qx "SOFTHSM2_CONF=/demo/softhsm2.conf NUVAREL_PKCS11_MODULES=/demo/libsofthsm2.so" \
  "$work/out" || fail "demo token: $(cat "$work/out")"
[ -e "$work/tree/build/provisioned" ] || fail "no demo token made"
rm "$work/tree/build/provisioned"
serve --own-tokens --verbose
grep -qx "arguments: --verbose" "$work/out" || fail "--own-tokens: $(cat "$work/out")"
grep -qx "SOFTHSM2_CONF=unset NUVAREL_PKCS11_MODULES=unset" "$work/out" ||
  fail "--own-tokens: $(cat "$work/out")"
[ ! -e "$work/tree/build/provisioned" ] || fail "--own-tokens made the demo token"
grep -q "your own cards and tokens" "$work/out" || fail "--own-tokens: $(cat "$work/out")"
echo "a start runs the demo token; --own-tokens leaves the user's tokens visible"
