#!/usr/bin/env bash
# Runs CapiFacadeCheck in a JVM against one built library, in a private folder that stands
# in for HOME.
set -euo pipefail
java=$1 classpath=$2 library=$3 version=$4
work=$(mktemp -d /tmp/nuvarel-capi-jvm-XXXXXX)
trap 'rm -rf "$work"' EXIT
export HOME=$work XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
unset DISPLAY WAYLAND_DISPLAY
"$java" -cp "$classpath" CapiFacadeCheck "$library" "$version"
