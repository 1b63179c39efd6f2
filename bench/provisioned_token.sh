# Sourced by a benchmark's run.sh once it has set $root, $build and $bench: the throw-away
# folder of work_folder.sh, and a freshly provisioned SoftHSM2 token in $work/token whose
# env.sh is sourced.
# shellcheck shell=bash disable=SC2154
# shellcheck source=bench/work_folder.sh
. "$root/bench/work_folder.sh"

"$root/tools/provision-token.sh" "$work/token" >/dev/null
# shellcheck disable=SC1091
. "$work/token/env.sh"
export NUVAREL_PKCS11_MODULES=$SOFTHSM2_MODULE
