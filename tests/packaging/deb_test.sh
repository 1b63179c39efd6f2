#!/usr/bin/env bash
# The .deb CPack makes: its files, configuration files and maintainer scripts, lintian's
# verdict, and its life in a throwaway root of dpkg's own (dpkg --root, scripts run without
# chroot): the package as 4.2.3.30 shipped it (/opt/nuvarel, no configuration files) is
# installed and a user's agent starts from it; the administrator changes the shared
# settings; the upgrade keeps the user's certificate, settings and store and the
# administrator's settings, and its agent serves with the same certificate; a later package
# over it keeps them too; remove keeps only the configuration files, purge leaves the root as
# it was. The user's home, inside the root, is listed at each step.
set -euo pipefail
build=$1
work=$(mktemp -d)
agent_pid=
cleanup() {
  [ -z "$agent_pid" ] || kill "$agent_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# shellcheck source=tests/packaging/package_checks.sh
. "$(dirname "$0")/package_checks.sh"

# Every path under a folder (but dpkg's database) with its type, mode and digest or target.
listing() {
  (cd "$1" && find . -path ./var/lib/dpkg -prune -o -printf '%y %m %p %l\n' | sort |
    while read -r type mode path target; do
      case $type in
        f) echo "$type $mode $path $(sha256sum <"$path" | cut -c1-16)" ;;
        *) echo "$type $mode $path $target" ;;
      esac
    done)
}

cpack -G DEB -B "$work/package" --config "$build/CPackConfig.cmake" >/dev/null
deb=$(ls "$work"/package/nuvarel_*_amd64.deb)
[ "$(dpkg-deb -f "$deb" Version)" = 4.2.3.30-1 ] || fail "version $(dpkg-deb -f "$deb" Version)"

# --- The package's contents. ---
dpkg-deb -x "$deb" "$work/unpacked"
expected="etc/nuvarel/ZovaPavonet.conf
etc/xdg/autostart/nuvarel.desktop
usr/bin/nuvarel-agent -> ../lib/nuvarel/nuvarel-agent
usr/lib/nuvarel/Pavonet.ini
usr/lib/nuvarel/QrbVurmoATL.dll
usr/lib/nuvarel/ZovaCapiATL.dll
usr/lib/nuvarel/ZovaPavonet
usr/lib/nuvarel/ZovaPavonet.conf -> /etc/nuvarel/ZovaPavonet.conf
usr/lib/nuvarel/ZovaPkcs11ATX.dll
usr/lib/nuvarel/nuvarel-agent
usr/lib/nuvarel/nuvarel-makecert
usr/lib/nuvarel/nuvarel-pkcs11-host
usr/lib/nuvarel/nuvarel.svg
usr/share/applications/nuvarel.desktop
usr/share/doc/nuvarel/changelog.Debian.gz
usr/share/doc/nuvarel/copyright
usr/share/icons/hicolor/scalable/apps/nuvarel.svg
usr/share/man/man1/nuvarel-agent.1.gz"
actual=$(cd "$work/unpacked" &&
  find . \( -type l -printf '%p -> %l\n' \) -o \( ! -type d -printf '%p\n' \) |
  sed 's|^\./||' | sort)
[ "$actual" = "$expected" ] || fail "the package's files differ: $actual"
for entry in usr/share/applications/nuvarel.desktop etc/xdg/autostart/nuvarel.desktop; do
  grep -qx 'Exec=/usr/bin/nuvarel-agent' "$work/unpacked/$entry" || fail "$entry: Exec"
done
dpkg-deb -e "$deb" "$work/control"
[ "$(cat "$work/control/conffiles")" = "/etc/nuvarel/ZovaPavonet.conf
/etc/xdg/autostart/nuvarel.desktop" ] || fail "conffiles: $(cat "$work/control/conffiles")"
check_allow_list "$work/unpacked/usr/lib/nuvarel"
# Every package it depends on is one this machine has.
for dependency in $(dpkg-deb -f "$deb" Depends | sed 's/([^)]*)//g; s/,/ /g'); do
  dpkg-query -W -f='${Status}' "$dependency" 2>/dev/null | grep -q "install ok installed" ||
    fail "dependency $dependency is not installed"
done
lintian --fail-on error "$deb" >"$work/lintian.txt" 2>/dev/null ||
  fail "lintian: $(cat "$work/lintian.txt")"
echo "package contents checked; lintian: $(grep -c . "$work/lintian.txt") tags, no errors"

# --- The package as 4.2.3.30 shipped it, from the same build with its launcher, which made
# each user's certificate in ~/.local/share/nuvarel, and its settings, which named it. ---
old=$work/old
DESTDIR=$old cmake --install "$build" --prefix /opt/nuvarel >/dev/null
rm "$old/opt/nuvarel/nuvarel-uninstall" "$old/opt/nuvarel/uninstall.list"
cat >"$old/opt/nuvarel/nuvarel-agent" <<'LAUNCHER'
#!/bin/sh
set -eu
agent_dir=$(dirname "$(readlink -f "$0")")
data=$HOME/.local/share/nuvarel
if [ ! -s "$data/localhost-key.der" ] || [ ! -s "$data/localhost-cert.der" ]; then
  mkdir -p "$data"
  chmod 700 "$data"
  "$agent_dir/nuvarel-makecert" "$data/localhost-cert.der" "$data/localhost-key.der"
fi
exec "$agent_dir/ZovaPavonet" "$@"
LAUNCHER
cat >>"$old/opt/nuvarel/ZovaPavonet.conf" <<'SETTINGS'
certificateFile = ~/.local/share/nuvarel/localhost-cert.der
privateKeyFile = ~/.local/share/nuvarel/localhost-key.der
SETTINGS
mkdir "$old/DEBIAN"
cat >"$old/DEBIAN/control" <<'CONTROL'
Package: nuvarel
Version: 4.2.3.30
Architecture: amd64
Maintainer: Nuvarel maintainers
Section: utils
Priority: optional
Description: Local agent that lets web pages use smart cards and certificates
CONTROL
dpkg-deb --root-owner-group -b "$old" "$work/old.deb" >/dev/null

# --- A throwaway root with a user's home. ---
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/home/user" "$work/run"
touch "$root/var/lib/dpkg/status"
chmod 700 "$work/run"
home=$root/home/user
pristine=$(listing "$root")
# dpkg of the machine, on the root's own database and log; as any user.
dpkg_root() {
  dpkg --root="$root" --log="$work/dpkg-history.log" --force-script-chrootless \
    --force-depends --force-not-root "$@" </dev/null >"$work/dpkg.log" 2>&1 ||
    fail "dpkg $*: $(cat "$work/dpkg.log")"
}
# The files and links dpkg put in the root (the home and dpkg's database aside).
package_files() {
  (cd "$root" && find . -path ./var/lib/dpkg -prune -o -path ./home -prune -o ! -type d -print) |
    sed 's|^\./||' | sort
}
# A port the agent gets (it would move to the next one if it were taken).
port=
while [ -z "$port" ] || ss -Hltn "sport = :$port" | grep -q .; do
  port=$((20000 + RANDOM % 20000))
done

# Starts the launcher for the user; sets agent_pid and the served certificate's digest.
start_agent() {
  HOME=$home XDG_RUNTIME_DIR=$work/run DISPLAY='' WAYLAND_DISPLAY='' "$@" 2>"$work/agent.log" &
  agent_pid=$!
  local listening=
  for _ in $(seq 200); do
    listening=$(sed -n 's/.*Listening on 127.0.0.1, port = \([0-9]*\).*/\1/p' "$work/agent.log")
    [ -n "$listening" ] && break
    kill -0 "$agent_pid" 2>/dev/null || fail "the agent ended: $(cat "$work/agent.log")"
    sleep 0.05
  done
  [ "$listening" = "$port" ] || fail "the agent did not listen on $port: $(cat "$work/agent.log")"
  answer=$(curl -sk --max-time 10 "https://127.0.0.1:$port/?InitDLL=ZovaPkcs11ATX.dll")
  [[ $answer =~ ^\|\|0\|\|[0-9]+\|\|$ ]] || fail "InitDLL answered $answer"
  served=$(openssl s_client -connect "127.0.0.1:$port" </dev/null 2>/dev/null |
    openssl x509 -outform DER | sha256sum)
}
stop_agent() {
  kill "$agent_pid"
  wait "$agent_pid" || true
  agent_pid=
}

dpkg_root -i "$work/old.deb"
# The administrator's change to the shared settings: the agent's port.
sed -i "s/^basePort = .*/basePort = $port/" "$root/opt/nuvarel/ZovaPavonet.conf"
start_agent "$root/opt/nuvarel/nuvarel-agent"
stop_agent
old_served=$served
add_users_own_files "$home"
home_before=$(listing "$home")

# --- The upgrade. ---
dpkg_root -i "$deb"
grep -q "now in /etc/nuvarel/ZovaPavonet.conf" "$work/dpkg.log" ||
  fail "the upgrade did not say where the settings went: $(cat "$work/dpkg.log")"
[ "$(listing "$home")" = "$home_before" ] || fail "the upgrade changed the user's home"
upgraded=$(package_files)
[ "$upgraded" = "$(sed 's/ -> .*//' <<<"$expected")" ] ||
  fail "after the upgrade the root holds $upgraded"
[ ! -e "$root/opt" ] || fail "the upgrade left $(find "$root/opt")"
grep -qx "basePort = $port" "$root/etc/nuvarel/ZovaPavonet.conf" ||
  fail "the administrator's settings were lost"
# The link beside the agent names /etc/nuvarel on the real machine; here it is the root's.
start_agent "$root/usr/bin/nuvarel-agent" --settings "$root/etc/nuvarel/ZovaPavonet.conf"
stop_agent
[ "$served" = "$old_served" ] || fail "the upgraded agent serves another certificate"
echo "upgraded from 4.2.3.30: the user's files and the administrator's settings kept"

# --- A later package over this one: dpkg keeps the changed configuration file, silently. ---
cpack -G DEB -B "$work/later" --config "$build/CPackConfig.cmake" \
  -D CPACK_DEBIAN_PACKAGE_RELEASE=2 >/dev/null
home_before=$(listing "$home")
dpkg_root -i "$work"/later/nuvarel_4.2.3.30-2_amd64.deb
[ "$(listing "$home")" = "$home_before" ] || fail "the later upgrade changed the user's home"
grep -qx "basePort = $port" "$root/etc/nuvarel/ZovaPavonet.conf" ||
  fail "the later upgrade lost the administrator's settings"
[ "$(package_files)" = "$upgraded" ] ||
  fail "the later upgrade left other files"
echo "upgraded to a later package: the same files, the administrator's settings kept"

# --- Remove, then purge. ---
home_now=$(listing "$home")
dpkg_root -r nuvarel
left=$(package_files)
[ "$left" = "etc/nuvarel/ZovaPavonet.conf
etc/xdg/autostart/nuvarel.desktop" ] || fail "remove left $left"
[ "$(listing "$home")" = "$home_now" ] || fail "remove changed the user's home"
dpkg_root -P nuvarel
[ "$(listing "$root" | grep -v '^. [0-9]* ./home/user/')" = "$pristine" ] ||
  fail "purge left: $(diff <(echo "$pristine") <(listing "$root"))"
[ "$(listing "$home")" = "$home_now" ] || fail "purge changed the user's home"
echo "removed and purged: only the user's own files are left"
