#!/usr/bin/env bash
# The agent installed as a user installs it: `cmake --install` into a staging root, and the
# .deb CPack makes, unpacked. Both lay out the agent directory under /opt/nuvarel with an
# allow-list of the installed libraries, a launcher and an autostart entry; the unpacked
# package's agent starts for a user with a fresh home and serves the token component.
set -euo pipefail
build=$1
work=$(mktemp -d)
agent_pid=
cleanup() {
  [ -z "$agent_pid" ] || kill "$agent_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

expected="etc/xdg/autostart/nuvarel.desktop
opt/nuvarel/Pavonet.ini
opt/nuvarel/QrbVurmoATL.dll
opt/nuvarel/ZovaCapiATL.dll
opt/nuvarel/ZovaPavonet
opt/nuvarel/ZovaPavonet.conf
opt/nuvarel/ZovaPkcs11ATX.dll
opt/nuvarel/nuvarel-agent
opt/nuvarel/nuvarel-makecert
opt/nuvarel/nuvarel.svg
usr/share/applications/nuvarel.desktop
usr/share/icons/hicolor/scalable/apps/nuvarel.svg"

DESTDIR=$work/staged cmake --install "$build" --prefix /opt/nuvarel >/dev/null
[ "$(cd "$work/staged" && find . -type f | sed 's|^\./||' | sort)" = "$expected" ] ||
  fail "installed files differ: $(cd "$work/staged" && find . -type f | sort)"
for entry in usr/share/applications/nuvarel.desktop etc/xdg/autostart/nuvarel.desktop; do
  grep -qx 'Exec=/opt/nuvarel/nuvarel-agent' "$work/staged/$entry" || fail "$entry: Exec"
  grep -qx 'Icon=nuvarel' "$work/staged/$entry" || fail "$entry: Icon"
done
for library in ZovaPkcs11ATX ZovaCapiATL QrbVurmoATL; do
  size=$(stat -c %s "$work/staged/opt/nuvarel/$library.dll")
  tr -d '\r' <"$work/staged/opt/nuvarel/Pavonet.ini" |
    grep -q "^$library.dll=[0-9A-F]\{64\}\.$size\$" ||
    fail "allow-list has no line for $library.dll of $size bytes"
done

cpack -G DEB -B "$work/package" --config "$build/CPackConfig.cmake" >/dev/null
deb=$(ls "$work"/package/nuvarel_*_amd64.deb)
dpkg-deb -x "$deb" "$work/unpacked"
[ "$(cd "$work/unpacked" && find . -type f | sed 's|^\./||' | sort)" = "$expected" ] ||
  fail "the package's files differ"
# Every package it depends on is one this machine has.
for dependency in $(dpkg-deb -f "$deb" Depends | sed 's/([^)]*)//g; s/,/ /g'); do
  dpkg-query -W -f='${Status}' "$dependency" 2>/dev/null | grep -q "install ok installed" ||
    fail "dependency $dependency is not installed"
done

# A user's first start: the certificate and key of their own are made, and pages are served.
agent_dir=$work/unpacked/opt/nuvarel
port=$((20000 + RANDOM % 20000))
sed -i "s/^basePort = .*/basePort = $port/" "$agent_dir/ZovaPavonet.conf"
home=$work/home
mkdir -p "$home" "$work/run"
chmod 700 "$work/run"
HOME=$home XDG_RUNTIME_DIR=$work/run DISPLAY= WAYLAND_DISPLAY= \
  "$agent_dir/nuvarel-agent" 2>"$work/agent.log" &
agent_pid=$!
listening=
for _ in $(seq 200); do
  listening=$(sed -n 's/.*Listening on 127.0.0.1, port = \([0-9]*\).*/\1/p' "$work/agent.log")
  [ -n "$listening" ] && break
  kill -0 "$agent_pid" 2>/dev/null || fail "the agent ended: $(cat "$work/agent.log")"
  sleep 0.05
done
[ -n "$listening" ] || fail "the agent did not listen: $(cat "$work/agent.log")"
[ "$(stat -c %a "$home/.local/state/nuvarel/localhost-key.der")" = 600 ] ||
  fail "the user's key is not private"
answer=$(curl -sk --max-time 10 "https://127.0.0.1:$listening/?InitDLL=ZovaPkcs11ATX.dll")
[[ $answer =~ ^\|\|0\|\|[0-9]+\|\|$ ]] || fail "InitDLL answered $answer"
echo "installed and served: $answer"
