#!/usr/bin/env bash
# Installs what is needed, builds what serving needs (not the tests), and starts the agent
# from the built agent directory with its localhost certificate, its allow-list (Pavonet.ini)
# and the fixture libraries, with a freshly provisioned SoftHSM2 demo token for the demo page
# (demo/index.html, served on 127.0.0.1 while the agent runs: browsers load no modules from
# file: pages).
# Ctrl-C (SIGINT) or SIGTERM ends it; SIGHUP restarts it. Arguments go to the agent
# (e.g. --settings FILE).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
agent_dir=$root/build/agent-dir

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

# The demo token, made afresh for each run; the token component finds it through these.
demo_token=$root/build/demo-token
rm -rf "$demo_token"
"$root/tools/provision-token.sh" "$demo_token" --pin 1234 >/dev/null
# shellcheck disable=SC1091
. "$demo_token/env.sh"
export SOFTHSM2_CONF NUVAREL_PKCS11_MODULES=$SOFTHSM2_MODULE
# Vendor modules run in the module host, which p11-kit's client starts (as the installed
# launcher sets it).
export P11_KIT_SERVER_ADDRESS="|$agent_dir/nuvarel-pkcs11-host"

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
  token "$TOKEN_LABEL", PIN $TOKEN_PIN; PFX mode: $demo_token/sign-modern.pfx, password $PFX_PASSWORD
  its "Personal certificates" tab enrols: issue its request with $root/tools/demo-ca.sh
  (Firefox accepts the agent once it has started; for Chromium run once
   $agent_dir/ZovaPavonet --trust-browsers)
MESSAGE
exec "$agent_dir/ZovaPavonet" "$@"
