# Sourced by a benchmark's run.sh once it has set $root, $build and $bench: stops unless the
# benchmark is built, then gives it a throw-away HOME (in $work, removed on exit) and a
# freshly provisioned SoftHSM2 token in $work/token whose env.sh is sourced.
# shellcheck shell=bash disable=SC2154
[ -x "$bench" ] || { echo "run.sh: build $bench first (cmake --build $build)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/nuvarel-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME=$work XDG_DATA_HOME=$work XDG_CONFIG_HOME=$work XDG_CACHE_HOME=$work
export XDG_RUNTIME_DIR=$work

"$root/tools/provision-token.sh" "$work/token" >/dev/null
# shellcheck disable=SC1091
. "$work/token/env.sh"
export NUVAREL_PKCS11_MODULES=$SOFTHSM2_MODULE
