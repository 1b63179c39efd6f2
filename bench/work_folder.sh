# Sourced by a benchmark's run.sh once it has set $root, $build and $bench: stops unless the
# benchmark is built, then gives it a throw-away folder in $work as its HOME, data,
# configuration and cache folders, and one in $runtime as its runtime folder (both removed on
# exit). The runtime folder is on a tmpfs where there is one, as a desktop session's
# /run/user/UID is: the agent writes its private library copies there. A run.sh with more to
# clean up replaces the trap with its own, which removes both too.
# shellcheck shell=bash disable=SC2154
[ -x "$bench" ] || { echo "run.sh: build $bench first (cmake --build $build)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/nuvarel-bench-XXXXXX")
runtime=$(mktemp -d /dev/shm/nuvarel-bench-run-XXXXXX 2>/dev/null) ||
  runtime=$(mktemp -d "$work/run-XXXXXX")
trap 'rm -rf "$work" "$runtime"' EXIT
export HOME=$work XDG_DATA_HOME=$work XDG_CONFIG_HOME=$work XDG_CACHE_HOME=$work
export XDG_RUNTIME_DIR=$runtime
