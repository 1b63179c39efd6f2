# Sourced by the token provisioning scripts: the checks and the output folder they share.

# prepare_output NAME MODULE OUT TOOL...: ends the script unless every TOOL is on PATH, MODULE
# is readable and OUT is empty or absent; then makes OUT (mode 0700) and prints its absolute
# path.
prepare_output() {
  local name=$1 module=$2 out=$3 tool
  shift 3
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "$name: $tool is missing" >&2; exit 1; }
  done
  [ -r "$module" ] || { echo "$name: $module is missing" >&2; exit 1; }
  if [ -e "$out" ] && [ -n "$(ls -A "$out")" ]; then
    echo "$name: $out is not empty" >&2
    exit 1
  fi
  mkdir -p "$out"
  chmod 700 "$out"
  (cd "$out" && pwd)
}
