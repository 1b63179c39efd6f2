#!/usr/bin/env bash
# A second tools/run-agent.sh while an agent holds the user's lock: it ends with "already
# running" before it installs, builds or provisions anything, through the built agent when
# there is one (which asks the running agent to show its log window).
set -euo pipefail
script=$1
work=$(mktemp -d)
holder=
cleanup() {
  [ -z "$holder" ] || kill "$holder" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# A copy of the script in a tree whose set-up step only leaves a mark.
mkdir -p "$work/tree/tools" "$work/run"
chmod 700 "$work/run"
cp "$script" "$work/tree/tools/run-agent.sh"
printf '#!/bin/sh\ntouch "%s/setup-ran"\n' "$work" >"$work/tree/tools/setup.sh"
chmod +x "$work/tree/tools/setup.sh"
touch "$work/run/ZovaPavonet.lock"
flock "$work/run/ZovaPavonet.lock" sleep 600 &
holder=$!
for _ in $(seq 100); do
  flock -n "$work/run/ZovaPavonet.lock" true || break
  sleep 0.05
done

start() {
  status=0
  XDG_RUNTIME_DIR=$work/run "$work/tree/tools/run-agent.sh" --verbose \
    >"$work/out" 2>"$work/err" </dev/null || status=$?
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
[ "$(cd "$work/tree" && find . | sort | tr '\n' ' ')" = \
  ". ./build ./build/agent-dir ./build/agent-dir/ZovaPavonet ./tools ./tools/run-agent.sh ./tools/setup.sh " ] ||
  fail "the tree changed: $(cd "$work/tree" && find . | sort)"
echo "a second start ends before touching anything"
