#!/usr/bin/env bash
# Installs what is needed, builds, and shows the built agent directory.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

"$root/tools/setup.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$root/build" -j "$(nproc)"
echo "Built agent directory: $root/build/agent-dir"
ls -l "$root/build/agent-dir"
