#!/usr/bin/env bash
# A private smart-card stack: pcscd with the vpcd reader driver and up to two virtual cards
# (virtual-card, each from a folder made by make-card-fixture.sh), in mount, network and PID
# namespaces of their own. pcscd's socket folder is DIR/pcscd, bound over /run/pcscd inside
# (pcscd has no setting for it); clients outside reach it with
# PCSCLITE_CSOCK_NAME=DIR/pcscd/pcscd.comm. vpcd listens on every address for its cards:
# inside the network namespace only the cards reach it.
#
# Usage:
#   card-stack.sh start DIR --program VIRTUAL_CARD --card FIXTURE [--card FIXTURE]
#                 [--owner PID]
#       Starts the stack and returns once every card is in its reader. Card N (1, 2) sits in
#       the reader on port 35962+N and answers commands on DIR/cardN.ctl (virtual-card send
#       DIR/cardN.ctl insert|remove|reset-tries|freeze[-sign]|wait-held|thaw|status, see
#       virtual_card.cpp). DIR/env.sh exports
#       PCSCLITE_CSOCK_NAME. With --owner the stack also ends once process PID has ended.
#   card-stack.sh stop DIR
#       Ends every process of the stack and removes DIR.
#
# As root the namespaces are the machine's own kind; as another user a user namespace (-r)
# comes with them. Ending the namespace's first process ends every process in it, so
# nothing of the stack outlives `stop`.
set -euo pipefail

vpcd_driver=/usr/lib/pcsc/drivers/serial/libifdvpcd.so
first_port=35963

usage() { sed -n '2,/^set -euo/p' "$0" | sed '$d' >&2; exit 2; }

# Whether process $1 runs (an ended one not yet reaped by its parent does not). Builtins
# only, here and below: a child's command line would name the stack's folder.
running() {
  local stat
  read -r stat 2>/dev/null <"/proc/$1/stat" || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}

# The stack's first process, recorded at start, if it still runs as that process.
stack_pid() {
  local pid comm
  read -r pid 2>/dev/null <"$1/stack.pid" || return 1
  read -r comm 2>/dev/null <"/proc/$pid/comm" || return 1
  [ "$comm" = unshare ] && running "$pid" && echo "$pid"
}

# Waits up to five seconds for process $1 to end.
await_end() {
  for _ in $(seq 250); do running "$1" || return 0; sleep 0.02; done
}

stop_stack() {
  local dir=$1 pid inner watcher
  if read -r watcher 2>/dev/null <"$dir/watcher.pid" && [ "$watcher" != "$BASHPID" ]; then
    kill -TERM "$watcher" 2>/dev/null && await_end "$watcher"
  fi
  if pid=$(stack_pid "$dir"); then
    # The file holds "PID " with no newline, so read reports its end but still sets the value.
    inner=
    read -r inner 2>/dev/null <"/proc/$pid/task/$pid/children" || true
    inner=${inner%% *}
    # unshare ignores SIGTERM while it waits for its child. Killed, it takes its child, the
    # namespace's first process, with it (--kill-child), and the kernel every process there.
    kill -KILL "$pid" 2>/dev/null || true
    await_end "$pid"
    [ -z "$inner" ] || await_end "$inner"
  fi
  rm -rf "$dir"
}

# Inside the namespaces: loopback up, pcscd's socket folder bound, pcscd and the cards
# started; the first process then waits for them (and goes with them).
inside() {
  local dir=$1 program=$2; shift 2
  ip link set lo up
  # A tmpfs over /run keeps the machine's /run (and any pcscd of its own) out of sight and
  # gives /run/pcscd a place without writing outside DIR.
  mount -t tmpfs -o mode=0755 nuvarel-card-run /run
  mkdir /run/pcscd
  mount --bind "$dir/pcscd" /run/pcscd
  pcscd --foreground --config "$dir/reader.conf.d" >"$dir/pcscd.log" 2>&1 &
  local n=1
  for fixture in "$@"; do
    "$program" --db "$fixture/nssdb" --nicknames auth,sign,encrypt \
      --port $((first_port + n - 1)) --control "$dir/card$n.ctl" >"$dir/card$n.log" 2>&1 &
    n=$((n + 1))
  done
  wait
}

command=${1:-}; shift || true
case $command in
  start) ;;
  stop) [ $# -eq 1 ] || usage; stop_stack "$1"; exit 0 ;;
  inside) inside "$@"; exit 0 ;;
  *) usage ;;
esac

[ $# -ge 1 ] || usage
dir=$1; shift
program='' owner='' fixtures=()
while [ $# -gt 0 ]; do
  case $1 in
    --program) program=$2; shift 2 ;;
    --card) fixtures+=("$(cd "$2" && pwd)"); shift 2 ;;
    --owner) owner=$2; shift 2 ;;
    *) usage ;;
  esac
done
if [ ! -x "$program" ] || [ ${#fixtures[@]} -lt 1 ] || [ ${#fixtures[@]} -gt 2 ]; then usage; fi
for tool in pcscd unshare ip; do
  command -v "$tool" >/dev/null || { echo "card-stack.sh: $tool is missing (tools/setup.sh)" >&2; exit 1; }
done
[ -f "$vpcd_driver" ] || { echo "card-stack.sh: vpcd is missing (vsmartcard-vpcd)" >&2; exit 1; }

mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
[ -z "$(ls -A "$dir")" ] || { echo "card-stack.sh: $dir is not empty" >&2; exit 2; }
mkdir -p "$dir/pcscd" "$dir/reader.conf.d"
# One vpcd reader entry serves two readers, on the port given and the next one.
cat >"$dir/reader.conf.d/vpcd" <<CONF
FRIENDLYNAME "Virtual PCD"
DEVICENAME   /dev/null:$first_port
LIBPATH      $vpcd_driver
CHANNELID    $first_port
CONF

namespaces=(--mount --net --pid --fork --kill-child --propagation private)
[ "$(id -u)" -eq 0 ] || namespaces+=(--map-root-user)
unshare "${namespaces[@]}" "$0" inside "$dir" "$program" "${fixtures[@]}" \
  </dev/null >"$dir/stack.log" 2>&1 &
started=$!
echo "$started" >"$dir/stack.pid"

fail() {
  echo "card-stack.sh: $1" >&2
  for log in "$dir"/*.log; do [ -s "$log" ] && { echo "--- $log" >&2; cat "$log" >&2; }; done
  stop_stack "$dir"
  exit 1
}

# Each card answers "insert" once pcscd has powered it up in its reader.
for n in $(seq ${#fixtures[@]}); do
  for _ in $(seq 250); do
    [ -S "$dir/card$n.ctl" ] && break
    running "$started" || fail "the stack ended at start"
    sleep 0.02
  done
  [ -S "$dir/card$n.ctl" ] || fail "card $n did not start"
  timeout 10 "$program" send "$dir/card$n.ctl" insert >/dev/null || fail "card $n is not in its reader"
done

printf 'export PCSCLITE_CSOCK_NAME=%q\n' "$dir/pcscd/pcscd.comm" >"$dir/env.sh"

if [ -n "$owner" ]; then
  (
    trap '' HUP
    echo "$BASHPID" >"$dir/watcher.pid"
    # read -t on a pipe nobody writes to waits a second without a child process.
    exec {pause}<> <(:)
    while running "$owner" && [ -f "$dir/stack.pid" ]; do
      read -r -t 1 -u "$pause" || true
    done
    stop_stack "$dir"
  ) </dev/null >/dev/null 2>&1 &
fi
