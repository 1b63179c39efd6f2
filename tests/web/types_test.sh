#!/usr/bin/env bash
# web/nuvarel.d.ts under the TypeScript compiler: a page that names every parameter compiles,
# and a page that leaves a required one out (or gives a number a text) does not.
# The compiler comes from the npm registry once and is kept in the user's cache.
# Usage: types_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
version=5.6.3
cache=${XDG_CACHE_HOME:-$HOME/.cache}/nuvarel/typescript-$version
tsc=$cache/node_modules/typescript/bin/tsc
fail() { echo "FAIL: $*" >&2; exit 1; }

command -v npm >/dev/null || fail "npm is missing (tools/setup.sh installs it)"
mkdir -p "$cache"
(
  flock 9
  if [ ! -x "$tsc" ]; then
    npm install --prefix "$cache" --no-audit --no-fund --no-save --loglevel=error \
      "typescript@$version" </dev/null >&2
  fi
) 9>"$cache.lock"
[ -x "$tsc" ] || fail "typescript $version could not be installed from the npm registry"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$source_dir/web/nuvarel.d.ts" "$work/"
cp "$source_dir/tests/web/typescript/"*.ts "$work/"

compile() {
  (cd "$work" && node "$tsc" --noEmit --strict --target es2022 --module es2022 \
    --moduleResolution bundler --lib es2022,dom "$1") >"$work/out" 2>&1
}

compile page.ts || fail "the correct page does not compile: $(cat "$work/out")"

# Each wrong page, with the compiler's error it must give.
while read -r page error; do
  if compile "$page"; then fail "$page compiles"; fi
  grep -q "$error" "$work/out" || fail "$page: no $error: $(cat "$work/out")"
done <<'PAGES'
missing-argument.ts error TS2554: Expected 2 arguments, but got 0.
missing-flags.ts error TS2554: Expected 3 arguments, but got 1.
missing-text.ts error TS2554: Expected 2 arguments, but got 1.
wrong-kind.ts error TS2345: Argument of type 'string' is not assignable to parameter of type 'number'.
PAGES
echo "the correct page compiles; the wrong pages do not"
