# Sourced: start_virtual_card DIR PROGRAM PIN NAME makes a card NAME with PIN in DIR/card, puts
# it into a reader of a private pcscd (card-stack.sh in DIR/stack, ended with this process),
# and exports what the token component needs to find it as a user's card: OpenSC's way to that
# pcscd, no module named (OpenSC through its p11-kit registration), and SoftHSM2, registered
# beside it, with an empty token folder so that it is passed over.
start_virtual_card() {
  local dir=$1 program=$2 pin=$3 name=$4
  local here
  here=$(dirname "${BASH_SOURCE[0]}")
  "$here/make-card-fixture.sh" "$dir/card" --pin "$pin" --name "$name"
  "$here/card-stack.sh" start "$dir/stack" --program "$program" --card "$dir/card" --owner $$
  # shellcheck disable=SC1091
  . "$dir/stack/env.sh"
  export PCSCLITE_CSOCK_NAME
  mkdir -p "$dir/no-tokens"
  echo "directories.tokendir = $dir/no-tokens" >"$dir/softhsm2.conf"
  export SOFTHSM2_CONF=$dir/softhsm2.conf
  unset NUVAREL_PKCS11_MODULES
}
