#!/usr/bin/env bash
# A smart card on the real card stack (a virtual card in a vpcd reader of a private pcscd,
# tests/support/card), through the agent and through OpenSC's pkcs11-tool on the same card:
#   1. SignPKCS1 through the agent, logged in, one HTTPS call a signature on a kept
#      connection, against pkcs11-tool signing once per run (module load, login, signature),
#      and against that run's signature alone (the run less a run that only logs in).
#   2. From the card's insertion to the first GetCardStatus that finds it, against the first
#      `pkcs11-tool -L` that lists it.
# Medians; ratios agent / pkcs11-tool.
# Usage: bench/card/run.sh [BUILD_DIR] [SIGNATURES] [INSERTIONS] (defaults: build, 50, 10).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
signatures=${2:-50}
insertions=${3:-10}
bench=$build/tests/support/virtual-card
# shellcheck source=bench/work_folder.sh
. "$root/bench/work_folder.sh"
[ -x "$build/agent-dir/ZovaPavonet" ] || { echo "run.sh: build the agent first" >&2; exit 1; }
stack=$root/tests/support/card/card-stack.sh
agent_pid=
cleanup() {
  [ -n "$agent_pid" ] && kill "$agent_pid" 2>/dev/null && wait "$agent_pid" 2>/dev/null
  "$stack" stop "$work/stack"
  rm -rf "$work" "$runtime"
}
# shellcheck source=bench/servers.sh
. "$root/bench/servers.sh"
# shellcheck source=bench/support/median.sh
. "$root/bench/support/median.sh"
# Replaces the trap servers.sh set: this script stops its agent and the card stack itself.
trap cleanup EXIT

now() { date +%s.%N; }

pin=Bench-42
# The agent as a user has it: no module named; SoftHSM2, registered beside OpenSC, without
# tokens.
# shellcheck source=tests/support/card/virtual-card-env.sh
. "$root/tests/support/card/virtual-card-env.sh"
start_virtual_card "$work" "$bench" "$pin" "BENCH CARD"
card() { "$bench" send "$work/stack/card1.ctl" "$1" >/dev/null; }
port=$(free_ports 3)
cat >"$work/agent.conf" <<CONF
certificateFile = $build/agent-dir/localhost-cert.der
privateKeyFile = $build/agent-dir/localhost-key.der
basePort = $port
CONF
"$build/agent-dir/ZovaPavonet" --headless --settings "$work/agent.conf" 2>"$work/agent.log" &
agent_pid=$!
agent=https://127.0.0.1:$port/
wait_port "$port"

token=$(curl -sk "${agent}?InitDLL=ZovaPkcs11ATX.dll" | cut -d'|' -f5)
call() { curl -sk "${agent}?ExecMethod=$1&DLLToken=$token${2:+&Param1=$2}"; }
for step in "SetTokenType 2" "GetCardStatus" "Login $pin" "SelectCert 1"; do
  # shellcheck disable=SC2086
  [ "$(call $step)" = "||0||0||" ] || { echo "run.sh: $step failed: $(call GetErrorMsg)" >&2; exit 1; }
done

echo "== A signature: SignPKCS1 through the agent against pkcs11-tool on the same card"
for _ in $(seq "$signatures"); do
  echo "url = \"${agent}?ExecMethod=SignPKCS1&DLLToken=$token&Param1=bench\""
  echo "output = /dev/null"
done >"$work/calls.curl"
agent_s=$(curl -sk -K "$work/calls.curl" -w '%{time_total}\n' | tail -n +2 | median)
[ "$(call GetErrorCode)" = "||0||0||" ] || { echo "run.sh: SignPKCS1 failed" >&2; exit 1; }
echo bench >"$work/data"
TIMEFORMAT=%R
runs=$((signatures < 20 ? signatures : 20))
tool_s=$(for _ in $(seq "$runs"); do
  { time pkcs11-tool --login --pin "$pin" --sign -m SHA256-RSA-PKCS --id 0002 \
      -i "$work/data" -o "$work/signature" >/dev/null 2>&1; } 2>&1
done | median)
login_s=$(for _ in $(seq "$runs"); do
  { time pkcs11-tool --login --pin "$pin" -O --type privkey >/dev/null 2>&1; } 2>&1
done | median)
awk -v a="$agent_s" -v t="$tool_s" -v l="$login_s" 'BEGIN {
  printf "agent SignPKCS1:           %.1f ms a call\n", 1000 * a
  printf "pkcs11-tool, whole run:    %.1f ms a run\n", 1000 * t
  printf "pkcs11-tool, signature:    %.1f ms (the run less a login-only run)\n", 1000 * (t - l)
  printf "ratio agent / whole run:   %.2f\n", a / t
  if (t - l > 0) printf "ratio agent / signature:   %.2f\n", a / (t - l)
}'

echo "== From insertion to a GetCardStatus that finds the card, against pkcs11-tool -L"
found_by() {
  local start
  card remove
  start=$(now)
  card insert
  until "$@"; do :; done
  awk -v s="$start" -v e="$(now)" 'BEGIN { print e - s }'
}
agent_finds() { [ "$(call GetCardStatus)" = "||0||0||" ]; }
tool_finds() { pkcs11-tool -L 2>/dev/null | grep -q "token label *: BENCH CARD"; }
agent_found=$(for _ in $(seq "$insertions"); do found_by agent_finds; done | median)
tool_found=$(for _ in $(seq "$insertions"); do found_by tool_finds; done | median)
awk -v a="$agent_found" -v t="$tool_found" 'BEGIN {
  printf "agent GetCardStatus:  %.0f ms after insertion\n", 1000 * a
  printf "pkcs11-tool -L:       %.0f ms after insertion\n", 1000 * t
  printf "ratio agent / pkcs11-tool: %.2f\n", a / t
}'
