# Sourced by the token provisioning scripts: the checks and the output folder they share.

# require_tools NAME MODULE TOOL...: ends the script unless every TOOL is on PATH and MODULE
# is readable.
require_tools() {
  local name=$1 module=$2 tool
  shift 2
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "$name: $tool is missing" >&2; exit 1; }
  done
  [ -r "$module" ] || { echo "$name: $module is missing" >&2; exit 1; }
}

# prepare_output NAME MODULE OUT TOOL...: require_tools, then ends the script unless OUT is
# empty or absent; then makes OUT (mode 0700) and prints its absolute path.
prepare_output() {
  local name=$1 module=$2 out=$3
  shift 3
  require_tools "$name" "$module" "$@"
  if [ -e "$out" ] && [ -n "$(ls -A "$out")" ]; then
    echo "$name: $out is not empty" >&2
    exit 1
  fi
  mkdir -p "$out"
  chmod 700 "$out"
  (cd "$out" && pwd)
}
