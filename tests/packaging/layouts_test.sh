#!/usr/bin/env bash
# The three layouts of `cmake --install`, each installed, installed again over itself and
# removed with the nuvarel-uninstall it put beside the agent: the system layout into a staging
# root (DESTDIR), a self-contained prefix and the per-user layout in a fresh home. Each lists
# the file system before and after: what the layout puts, nothing left after the uninstall,
# and nothing touched outside it (the desktop's own folders, the home, the user's data).
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=tests/packaging/package_checks.sh
. "$(dirname "$0")/package_checks.sh"

# Every path under the given folders with its type, mode and (for files) digest.
listing() {
  local place
  for place in "$@"; do
    [ -e "$place" ] || { echo "absent $place"; continue; }
    find "$place" -printf '%y %m %p\n' | sort | while read -r type mode path; do
      if [ "$type" = f ]; then
        echo "$type $mode $path $(sha256sum <"$path" | cut -c1-16)"
      else
        echo "$type $mode $path"
      fi
    done
  done
}
# The files and links under a folder, relative to it.
files_under() { (cd "$1" && find . -type f -o -type l | sed 's|^\./||' | sort); }

agent_files() {
  local dir=$1
  for file in Pavonet.ini QrbVurmoATL.dll ZovaCapiATL.dll ZovaPavonet ZovaPavonet.conf \
    ZovaPkcs11ATX.dll nuvarel-agent nuvarel-makecert nuvarel-pkcs11-host nuvarel-uninstall \
    nuvarel.svg \
    uninstall.list; do
    echo "$dir/$file"
  done
}

# An installed agent directory: its entries start its launcher (Exec= as given); its
# allow-list names each installed library with its digest and size.
check_installed() {
  local root=$1 agent_dir=$2 exec=$3
  shift 3
  local entry
  for entry in "$@"; do
    grep -qxF "Exec=$exec" "$root$entry" || fail "$entry: $(grep Exec "$root$entry")"
    grep -qx 'Icon=nuvarel' "$root$entry" || fail "$entry: Icon"
  done
  check_allow_list "$root$agent_dir"
}

# The desktop's folders of this machine and a fresh home: no layout below may change them
# unless it is the one that installs there (and then only in a staging root or that home).
home=$work/home
mkdir -p "$home"
desktop=(/opt/nuvarel /usr/share/applications /usr/share/icons/hicolor/scalable/apps
  /etc/xdg/autostart)
desktop_before=$(listing "${desktop[@]}")
export HOME=$home
unset XDG_DATA_HOME XDG_CONFIG_HOME
install_quietly() {
  cmake --install "$build" "$@" >"$work/install.log" || fail "$(cat "$work/install.log")"
}

# --- System: /opt/nuvarel, the menu entry and icon in /usr/share, autostart in /etc/xdg. ---
staged=$work/staged
home_before=$(listing "$home")
DESTDIR=$staged install_quietly
expected="$(agent_files opt/nuvarel | sed 's|^/||')
etc/xdg/autostart/nuvarel.desktop
usr/share/applications/nuvarel.desktop
usr/share/icons/hicolor/scalable/apps/nuvarel.svg"
[ "$(files_under "$staged")" = "$(sort <<<"$expected")" ] ||
  fail "system layout: installed $(files_under "$staged")"
check_installed "$staged" /opt/nuvarel /opt/nuvarel/nuvarel-agent \
  /usr/share/applications/nuvarel.desktop \
  /etc/xdg/autostart/nuvarel.desktop
first=$(listing "$staged")
DESTDIR=$staged install_quietly
[ "$(listing "$staged")" = "$first" ] || fail "system layout: a second install differs"
DESTDIR=$staged "$staged/opt/nuvarel/nuvarel-uninstall" >/dev/null
[ -z "$(find "$staged" -mindepth 1)" ] || fail "system layout left $(find "$staged" -mindepth 1)"
[ "$(listing "$home")" = "$home_before" ] || fail "system layout: the home changed"
echo "system layout: installed, installed again, removed"

# --- Self-contained: everything inside the prefix, whose folders did not exist before. ---
# Its path has a space, which the entries quote.
prefix="$work/apps/nuvarel/4.2 test"
install_quietly --prefix "$prefix"
expected="$(agent_files "$prefix")
$prefix/etc/xdg/autostart/nuvarel.desktop
$prefix/share/applications/nuvarel.desktop
$prefix/share/icons/hicolor/scalable/apps/nuvarel.svg"
[ "$(find "$work/apps" -type f | sort)" = "$(sort <<<"$expected")" ] ||
  fail "prefix layout: installed $(find "$work/apps" -type f | sort)"
check_installed "" "$prefix" "\"$prefix/nuvarel-agent\"" \
  "$prefix/share/applications/nuvarel.desktop" \
  "$prefix/etc/xdg/autostart/nuvarel.desktop"
first=$(listing "$work/apps")
install_quietly --prefix "$prefix"
[ "$(listing "$work/apps")" = "$first" ] || fail "prefix layout: a second install differs"
"$prefix/nuvarel-uninstall" >/dev/null
[ ! -e "$work/apps" ] || fail "prefix layout left $(find "$work/apps")"
[ "$(listing "$home")" = "$home_before" ] || fail "prefix layout: the home changed"
echo "prefix layout: installed, installed again, removed"

# --- Per-user: ~/.local/opt/nuvarel, ~/.local/share, ~/.config/autostart, without root. ---
# The user already has data of the agent's: it stays as it is.
add_users_own_files "$home"
home_before=$(listing "$home")
install_quietly --prefix "$home/.local/opt/nuvarel"
expected="$(agent_files "$home/.local/opt/nuvarel")
$home/.config/autostart/nuvarel.desktop
$home/.config/nuvarel/ZovaPavonet.conf
$home/.local/share/applications/nuvarel.desktop
$home/.local/share/icons/hicolor/scalable/apps/nuvarel.svg
$home/.local/share/nuvarel/store.db"
[ "$(find "$home" -type f | sort)" = "$(sort <<<"$expected")" ] ||
  fail "user layout: installed $(find "$home" -type f | sort)"
check_installed "" "$home/.local/opt/nuvarel" "$home/.local/opt/nuvarel/nuvarel-agent" \
  "$home/.local/share/applications/nuvarel.desktop" "$home/.config/autostart/nuvarel.desktop"
first=$(listing "$home")
install_quietly --prefix "$home/.local/opt/nuvarel"
[ "$(listing "$home")" = "$first" ] || fail "user layout: a second install differs"
# Another program's autostart entry, added since: its folder stays, with it.
echo "[Desktop Entry]" >"$home/.config/autostart/other.desktop"
"$home/.local/opt/nuvarel/nuvarel-uninstall" >"$work/uninstall.log" 2>&1
grep -q "kept $home/.config/autostart" "$work/uninstall.log" ||
  fail "user layout: the kept folder is not named: $(cat "$work/uninstall.log")"
rm "$home/.config/autostart/other.desktop"
rmdir "$home/.config/autostart"
[ "$(listing "$home")" = "$home_before" ] ||
  fail "user layout: the home differs: $(diff <(echo "$home_before") <(listing "$home"))"
echo "user layout: installed, installed again, removed; the user's data kept"

[ "$(listing "${desktop[@]}")" = "$desktop_before" ] || fail "the desktop's folders changed"
