#!/usr/bin/env bash
# The npm package as its users get it: packed (scripts/npm.sh), installed
# offline from the packed file into a scratch app, and run there by Node's
# test runner, as an ES module and through require(), against the command;
# its types checked by tsc as both kinds of module use them; and in headless
# Chromium, fetching its module as browsers do.
#   bash tests/npm/run.sh COMMAND     (build/native/cli/monocolor)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
command=$(realpath "$1")
package=$PWD/$(bash scripts/npm.sh)
app=$(mktemp -d)
trap 'rm -rf "$app"' EXIT
cp tests/npm/png.mjs tests/npm/esm_test.mjs tests/npm/cjs_test.cjs tests/npm/types_check.mts \
  tests/npm/types_check.cts "$app"/
cd "$app"
echo '{ "name": "scratch-app", "private": true }' >package.json
npm install --offline --no-audit --no-fund --ignore-scripts --quiet "$package"
MONOCOLOR_COMMAND=$command node --test esm_test.mjs cjs_test.cjs
tsc --noEmit --strict --target es2022 --module nodenext --moduleResolution nodenext \
  --lib es2022,dom types_check.mts types_check.cts
echo "the package's types pass tsc"
/usr/bin/python3 "$root/tests/npm/browser_test.py" "$command" "$app"
