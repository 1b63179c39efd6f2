# Sourced by the packaging tests: what they check of an installed agent, and the user's own
# files that no install, upgrade or removal may touch.
# shellcheck shell=bash

fail() { echo "FAIL: $*" >&2; exit 1; }

# The allow-list in the agent directory $1 names each of its libraries with digest and size.
check_allow_list() {
  local library size
  for library in ZovaPkcs11ATX ZovaCapiATL QrbVurmoATL; do
    size=$(stat -c %s "$1/$library.dll")
    tr -d '\r' <"$1/Pavonet.ini" | grep -q "^$library.dll=[0-9A-F]\{64\}\.$size\$" ||
      fail "allow-list has no line for $library.dll of $size bytes"
  done
}

# A user's settings and store under the home $1, as the agent writes them.
add_users_own_files() {
  mkdir -p "$1/.config/nuvarel" "$1/.local/share/nuvarel"
  echo "keepLines = 250" >"$1/.config/nuvarel/ZovaPavonet.conf"
  echo "the user's store" >"$1/.local/share/nuvarel/store.db"
}
