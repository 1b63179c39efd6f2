# Sourced by a benchmark's run.sh once it has set $root, $build and $bench: stops unless the
# benchmark is built, then gives it a throw-away folder in $work (removed on exit) as its HOME,
# data, configuration, cache and runtime folders. A run.sh with more to clean up replaces the
# trap with its own, which removes $work too.
# shellcheck shell=bash disable=SC2154
[ -x "$bench" ] || { echo "run.sh: build $bench first (cmake --build $build)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/nuvarel-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME=$work XDG_DATA_HOME=$work XDG_CONFIG_HOME=$work XDG_CACHE_HOME=$work
export XDG_RUNTIME_DIR=$work
