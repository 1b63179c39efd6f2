#!/usr/bin/env bash
# End-to-end rate of the agent against nginx, and the agent's memory.
#
#   bench/agent_vs_nginx.sh [--seconds N] [--skip-memory]
#
# 1. Sequential ExecMethod calls of a fixture getter, each over a new TLS connection
#    (openssl s_time -new), against the agent; the same against nginx with one worker serving
#    a 10-byte body over HTTPS with the same certificate on another loopback port. Prints
#    both rates and their ratio (target: at least 0.7).
# 2. The agent's resident memory idle, after 1000 InitDLL requests, and after the session
#    sweep has unloaded them (sessions time out after one minute here; the sweep runs every
#    three minutes, so this part takes up to four minutes; --skip-memory leaves it out).
#
# The agent runs with --verbose: its session lines on standard error count the sweep.
# Everything runs from the build tree with a private HOME, runtime directory and nginx
# prefix under a temporary folder, removed at the end; the system's nginx service is not
# touched.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=10
memory=1
while (($#)); do
  case $1 in
    --seconds) seconds=$2; shift 2 ;;
    --skip-memory) memory=0; shift ;;
    *) echo "usage: $0 [--seconds N] [--skip-memory]" >&2; exit 2 ;;
  esac
done

"$root/tools/setup.sh" >/dev/null
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j "$(nproc)" >/dev/null
agent_dir=$root/build/agent-dir

work=$(mktemp -d)
agent_pid=
nginx_pid=
cleanup() {
  [ -n "$agent_pid" ] && kill "$agent_pid" 2>/dev/null && wait "$agent_pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -m 700 "$work/run" "$work/home" "$work/nginx"

# Three consecutive free loopback ports for the agent, one more for nginx.
port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
base=$((20000 + RANDOM % 30000))
while ! { port_free $base && port_free $((base + 1)) && port_free $((base + 2)) &&
          port_free $((base + 3)); }; do
  base=$((base + 4))
done
agent_port=$base
nginx_port=$((base + 3))

cat >"$work/agent.conf" <<CONF
certificateFile = $agent_dir/localhost-cert.der
privateKeyFile = $agent_dir/localhost-key.der
basePort = $agent_port
sessionTimeoutMinutes = 1
CONF
HOME=$work/home XDG_RUNTIME_DIR=$work/run \
  "$agent_dir/ZovaPavonet" --settings "$work/agent.conf" --verbose 2>"$work/agent.log" &
agent_pid=$!

# shellcheck source=bench/nginx_server.sh
. "$root/bench/nginx_server.sh"
start_nginx "$work/nginx" "$nginx_port" "$agent_dir/localhost-cert.der" \
  "$agent_dir/localhost-key.der" "0123456789"

wait_port() {
  for _ in $(seq 100); do
    port_free "$1" || return 0
    sleep 0.1
  done
  echo "nothing listens on $1" >&2
  exit 1
}
wait_port "$agent_port"
wait_port "$nginx_port"

agent_url=https://127.0.0.1:$agent_port
token=$(curl -sk "$agent_url/?InitDLL=NuvarelFixtureComponent.dll" | cut -d'|' -f5)
answer=$(curl -sk "$agent_url/?ExecMethod=GetDllVersion&DLLToken=$token")
case $answer in "||0||"*) ;; *) echo "the agent does not answer: $answer" >&2; exit 1 ;; esac

# "N connections in S real seconds" -> N / S
rate() {
  openssl s_time -connect "127.0.0.1:$1" -new -www "$2" -time "$seconds" 2>/dev/null |
    awk '/connections in [0-9]+ real seconds/ { printf "%.1f", $1 / $4 }'
}
echo "Sequential requests, a new TLS connection each, $seconds s per server:"
agent_rate=$(rate "$agent_port" "/?ExecMethod=GetDllVersion&DLLToken=$token")
nginx_rate=$(rate "$nginx_port" "/")
awk -v a="$agent_rate" -v n="$nginx_rate" 'BEGIN {
  printf "  agent  %8.1f requests/s\n  nginx  %8.1f requests/s (one worker, 10-byte body)\n", a, n
  printf "  ratio  %8.2f (target >= 0.70)\n", (n > 0 ? a / n : 0)
}'

[ "$memory" -eq 1 ] || exit 0
rss() { awk '/^VmRSS/ { print $2 " " $3 }' "/proc/$agent_pid/status"; }
echo "Agent memory (resident set):"
echo "  idle                     $(rss)"
curl -sk -o /dev/null "$agent_url/?InitDLL=NuvarelFixtureComponent.dll&n=[1-1000]"
echo "  after 1000 InitDLL       $(rss)"
echo "  waiting for the sweep (up to 4 minutes) ..."
for _ in $(seq 300); do
  expired=$(grep -c "service timeout and terminated" "$work/agent.log" || true)
  [ "$expired" -ge 1000 ] && break
  sleep 1
done
echo "  after the sweep          $(rss) ($expired sessions unloaded)"
