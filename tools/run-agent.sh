#!/usr/bin/env bash
# Installs what is needed, builds what serving needs (not the tests), and starts the agent
# from the built agent directory with its localhost certificate, its allow-list (Pavonet.ini)
# and the fixture libraries, with a freshly provisioned SoftHSM2 demo token for the demo page
# (demo/index.html, served on 127.0.0.1 while the agent runs: browsers load no modules from
# file: pages).
# Ctrl-C (SIGINT) or SIGTERM ends it; SIGHUP restarts it. Arguments go to the agent
# (e.g. --settings FILE), except for the script's own options:
#   --own-tokens     no demo token: the token component finds the user's own cards and tokens
#                    as an installed agent does (the modules registered with p11-kit, OpenSC,
#                    or the pkcs11Modules setting), with the user's own SOFTHSM2_CONF
#                    and NUVAREL_PKCS11_MODULES, if any
#   --virtual-card   a virtual smart card in a reader of a private pcscd, found by the token
#                    component through OpenSC as a card of the user's would be (in place of
#                    the SoftHSM2 demo token)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
agent_dir=$root/build/agent-dir

own_tokens=
virtual_card=0
agent_arguments=()
for argument in "$@"; do
  case $argument in
    --own-tokens) own_tokens=1 ;;
    --virtual-card) virtual_card=1 ;;
    *) agent_arguments+=("$argument") ;;
  esac
done
set -- ${agent_arguments[@]+"${agent_arguments[@]}"}

# One agent per user: the lock the agent takes (in the same folder the agent uses). While it
# is held, nothing here is rebuilt or provisioned: the agent built earlier asks the running
# one to show its log window and says "already running".
runtime=${XDG_RUNTIME_DIR:-}
if [ -z "$runtime" ]; then
  runtime=${XDG_CACHE_HOME:-}
  [ "${runtime:0:1}" = / ] || runtime=$HOME/.cache
  runtime=$runtime/nuvarel/run
fi
if [ -e "$runtime/ZovaPavonet.lock" ] && ! flock -n "$runtime/ZovaPavonet.lock" true; then
  [ -x "$agent_dir/ZovaPavonet" ] && exec "$agent_dir/ZovaPavonet" "$@"
  echo "ZovaPavonet: already running" >&2
  exit 1
fi

"$root/tools/setup.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
# Only what serving needs: the agent with its certificate, the libraries of its allow-list
# (the components and the fixture libraries) and the tools that make them; not the tests.
cmake --build "$root/build" -j "$(nproc)" --target ZovaPavonet nuvarel-pkcs11-host agent_allowlist

# The demo token, made afresh for each run; the token component finds it through these, and
# through them only: SOFTHSM2_CONF hides the user's own SoftHSM2 tokens and
# NUVAREL_PKCS11_MODULES every other module (--own-tokens leaves both as they are).
demo_token=$root/build/demo-token
if [ -z "$own_tokens" ]; then
  rm -rf "$demo_token"
  "$root/tools/provision-token.sh" "$demo_token" --pin 1234 >/dev/null
  # shellcheck disable=SC1091
  . "$demo_token/env.sh"
  export SOFTHSM2_CONF NUVAREL_PKCS11_MODULES=$SOFTHSM2_MODULE
  token_lines="  token \"$TOKEN_LABEL\", PIN $TOKEN_PIN; PFX mode: $demo_token/sign-modern.pfx, password $PFX_PASSWORD"
else
  token_lines="  your own cards and tokens (p11-kit list-modules shows the modules searched), no demo token"
fi

# The virtual card (--virtual-card): made afresh in build/demo-card and put into a reader of a
# private pcscd (tests/support/card/card-stack.sh), which ends with the agent (this process
# becomes the agent). OpenSC reaches that pcscd through PCSCLITE_CSOCK_NAME; no module is
# named, so the component finds OpenSC through its p11-kit registration. SoftHSM2, registered
# beside it, gets an empty token folder and is passed over.
if ((virtual_card)); then
  cmake --build "$root/build" -j "$(nproc)" --target virtual-card
  demo_card=$root/build/demo-card
  card_pin=12345678
  "$root/tests/support/card/card-stack.sh" stop "$demo_card/stack"
  rm -rf "$demo_card"
  # shellcheck source=tests/support/card/virtual-card-env.sh
  . "$root/tests/support/card/virtual-card-env.sh"
  start_virtual_card "$demo_card" "$root/build/tests/support/virtual-card" "$card_pin" \
    "NUVAREL DEMO CARD"
  cat <<MESSAGE
Virtual card "NUVAREL DEMO CARD" in reader "Virtual PCD 00 00", PIN $card_pin: the demo page's
token mode signs with it, in place of the demo token named below. Three wrong PINs lock it.
From another terminal, the reader and the card as the agent sees them:
  export PCSCLITE_CSOCK_NAME=$PCSCLITE_CSOCK_NAME
  pkcs11-tool -L
Pull the card out, put it back, unlock its PIN:
  $root/build/tests/support/virtual-card send $demo_card/stack/card1.ctl remove
  ... insert
  ... reset-tries
MESSAGE
fi

# The demo pages, served for as long as the agent runs (the server
# gets SIGTERM when this process, which becomes the agent, ends).
page_port=$(python3 -c '
import socket
for port in range(8080, 8100):
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            continue
        print(port)
        break
')
[ -n "$page_port" ] || { echo "No free port in 8080-8099 for the demo page" >&2; exit 1; }
# Only the pages and the client library: the build folder beside them holds the agent's key.
site=$root/build/demo-site
mkdir -p "$site"
ln -sfn "$root/demo" "$site/demo"
ln -sfn "$root/web" "$site/web"
setpriv --pdeathsig TERM python3 -m http.server --bind 127.0.0.1 --directory "$site" \
  "$page_port" >/dev/null 2>&1 &

port=$(sed -n 's/^[[:space:]]*basePort[[:space:]]*=[[:space:]]*\([0-9]*\).*/\1/p' \
  "$agent_dir/ZovaPavonet.conf" | tail -n 1)
port=${port:-44312}
cat <<MESSAGE
Starting $agent_dir/ZovaPavonet (log on standard error). Try, from another terminal:
  curl -k "https://127.0.0.1:$port/?InitDLL=NuvarelFixtureComponent.dll"
  curl -k "https://127.0.0.1:$port/?ExecMethod=GetDllVersion&DLLToken=<the number from the first answer>"
If $port is taken the agent uses the next free one of $((port + 1)) and $((port + 2)); its log says which.
Demo page: http://127.0.0.1:$page_port/demo/index.html
$token_lines
  its "Personal certificates" tab enrols: issue its request with $root/tools/demo-ca.sh
  (Firefox accepts the agent once it has started; for Chromium run once
   $agent_dir/ZovaPavonet --trust-browsers)
MESSAGE
exec "$agent_dir/ZovaPavonet" "$@"
