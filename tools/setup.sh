#!/usr/bin/env bash
# Installs from Debian's packages everything the build, the tests, the benchmarks and the
# demo need. Idempotent and non-interactive: packages already present are skipped.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  libssl-dev openssl libglib2.0-dev libgtk-3-dev libayatana-appindicator3-dev
  libsqlite3-dev sqlite3 libp11-kit-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  softhsm2 opensc default-jdk-headless
  xvfb xauth xdotool trayer xclip imagemagick xxd chromium firefox-esr libnss3-tools
  curl nginx-light procps
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
else
  echo "setup: all packages present"
fi
