#!/usr/bin/env bash
# tools/setup.sh while another package installation runs: it says so, waits for it, and asks
# apt to wait for the package lock instead of failing at once. apt, dpkg and pgrep are
# stand-ins on PATH that record what they were asked; nothing is installed.
set -euo pipefail
setup=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"

# Every package is missing; another installation runs for the first two looks.
cat >"$work/bin/dpkg-query" <<'FAKE'
#!/bin/sh
exit 1
FAKE
cat >"$work/bin/pgrep" <<FAKE
#!/bin/sh
echo x >>"$work/pgrep-calls"
[ "\$(wc -l <"$work/pgrep-calls")" -le 2 ]
FAKE
cat >"$work/bin/apt-get" <<FAKE
#!/bin/sh
echo "\$*" >>"$work/apt-calls"
FAKE
cat >"$work/bin/sudo" <<'FAKE'
#!/bin/sh
exec "$@"
FAKE
chmod +x "$work/bin/"*

output=$(PATH="$work/bin:$PATH" bash "$setup" 2>&1)
fail() { echo "FAILED: $1"; echo "--- output"; echo "$output"; echo "--- apt-get"; cat "$work/apt-calls"; exit 1; }

grep -q "another package installation is running; waiting" <<<"$output" || fail "no word of the wait"
[ "$(wc -l <"$work/pgrep-calls")" -ge 3 ] || fail "did not wait for the other installation to end"
[ "$(wc -l <"$work/apt-calls")" -eq 2 ] || fail "expected apt-get update and install"
while read -r call; do
  grep -q -- "-o DPkg::Lock::Timeout=[1-9]" <<<"$call" || fail "apt-get without a lock time-out: $call"
done <"$work/apt-calls"
echo "setup waits for the package lock"
