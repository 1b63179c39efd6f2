# Sourced by a benchmark's script once it has set $agent_dir (a built agent directory) and
# $work (its throw-away folder). start_agent [SETTINGS_LINE...] starts the agent from
# $agent_dir on three free loopback ports with its certificate, any origin allowed and the
# lines given, its runtime folder in $runtime/agent, its standard error in $work/agent.log; returns
# once it listens, with its pid in $agent_pid and its first port in $agent_port. The agent
# runs on the CPUs the calling shell may use. agent_answer LIBRARY prints the agent's answer
# to GetDllVersion in a new session on LIBRARY; start_nginx_beside_agent LIBRARY starts nginx
# (nginx_server.sh) on a free port, its number in $nginx_port, answering every request with
# that text, with the agent's certificate.
# shellcheck shell=bash disable=SC2154
# shellcheck source=bench/nginx_server.sh
. "$(dirname "${BASH_SOURCE[0]}")/nginx_server.sh"

# shellcheck disable=SC2120 # the settings lines are optional
start_agent() {
  agent_port=$(free_ports 3)
  {
    echo "certificateFile = $agent_dir/localhost-cert.der"
    echo "privateKeyFile = $agent_dir/localhost-key.der"
    echo "basePort = $agent_port"
    echo "originPolicy = any"
    printf '%s\n' "$@"
  } >"$work/agent.conf"
  rm -rf "$runtime/agent"
  mkdir -m 700 "$runtime/agent"
  XDG_RUNTIME_DIR=$runtime/agent "$agent_dir/ZovaPavonet" --settings "$work/agent.conf" \
    2>"$work/agent.log" &
  agent_pid=$!
  wait_port "$agent_port"
}

agent_answer() {
  local url=https://127.0.0.1:$agent_port token answer
  token=$(curl -sk "$url/?InitDLL=$1" | cut -d'|' -f5)
  answer=$(curl -sk "$url/?ExecMethod=GetDllVersion&DLLToken=$token")
  case $answer in
    "||0||"*) echo "$answer" ;;
    *) echo "the agent does not answer: $answer" >&2; exit 1 ;;
  esac
}

start_nginx_beside_agent() {
  local answer
  answer=$(agent_answer "$1")
  nginx_port=$(free_ports 1)
  start_nginx "$work/nginx" "$nginx_port" "$agent_dir/localhost-cert.der" \
    "$agent_dir/localhost-key.der" "$answer"
}
