#!/usr/bin/env bash
# Installs from Debian's packages everything the build, the tests, the benchmarks and the
# demo need. Idempotent and non-interactive: packages already present are skipped.
set -euo pipefail

packages=(
  tzdata gnutls-bin
  build-essential libtsan2 cmake ninja-build pkg-config clang libclang-rt-14-dev
  libssl-dev openssl libglib2.0-dev libgtk-3-dev libayatana-appindicator3-dev
  libsqlite3-dev sqlite3 libp11-kit-dev libseccomp-dev libpsl-dev publicsuffix
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  softhsm2 opensc default-jdk-headless
  swtpm swtpm-tools tpm2-tools tpm2-abrmd libtss2-tcti-tabrmd0 libtpm2-pkcs11-1
  libtpm2-pkcs11-tools dbus-daemon opencryptoki p11-kit-modules
  xvfb xauth xdotool trayer xclip imagemagick xxd fonts-wqy-microhei chromium firefox-esr
  pcscd vsmartcard-vpcd libcacard-dev strace
  libnss3-tools gnutls-bin curl nginx-light procps iproute2 python3 python3-gi dpkg-dev lintian
  nodejs
)
# Debian's nodejs comes without npm (the type test fetches the TypeScript compiler with it);
# a nodejs from elsewhere may carry its own.
command -v npm >/dev/null || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  # Another installation (unattended upgrades on a fresh machine, a second terminal) holds
  # the package lock for a while: wait for it rather than fail at once.
  lock_wait=900
  if pgrep -f '(^|/)(apt|apt-get|dpkg|aptitude|unattended-upgrade)( |$)' >/dev/null; then
    echo "setup: another package installation is running; waiting up to ${lock_wait}s for it to finish"
    for ((waited = 0; waited < lock_wait; waited += 2)); do
      pgrep -f '(^|/)(apt|apt-get|dpkg|aptitude|unattended-upgrade)( |$)' >/dev/null || break
      sleep 2
    done
  fi
  apt_options=(-o "DPkg::Lock::Timeout=${lock_wait}")
  "${sudo_cmd[@]}" apt-get "${apt_options[@]}" update -qq
  "${sudo_cmd[@]}" apt-get "${apt_options[@]}" install -y -qq --no-install-recommends \
    "${missing[@]}" </dev/null
else
  echo "setup: all packages present"
fi
