#!/usr/bin/env bash
# scripts/start in a copy of the tree whose npm, node, cmake, ninja and
# application are stand-ins that note each call: a second start with nothing
# changed installs, builds and configures nothing; a changed page source
# builds the page again, a changed lock file installs and builds it again.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
repo=$t/repo
mkdir -p "$repo/scripts" "$repo/ui/src" "$t/bin"
cp "$source_dir/scripts/start" "$repo/scripts/start"
echo '{}' >"$repo/ui/package.json"
echo '{"lockfileVersion":3}' >"$repo/ui/package-lock.json"
echo 'export {}' >"$repo/ui/src/main.ts"
calls=$t/calls
stub() { printf '#!/usr/bin/env bash\n%s\n' "$2" >"$t/bin/$1"; chmod +x "$t/bin/$1"; }
stub npm 'echo "npm $*" >>'"$calls"'
case "$*" in ci*) mkdir -p node_modules ;; "run build") mkdir -p dist && touch dist/index.html ;; esac'
stub node 'echo v18.19.0'
stub cmake 'echo "cmake" >>'"$calls"'; mkdir -p "$4"; touch "$4/build.ninja"'
stub ninja 'echo "ninja $*" >>'"$calls"'; mkdir -p "$2/app"
printf "#!/usr/bin/env bash\necho \"quor \$*\" >>'"$calls"'\n" >"$2/app/quor"; chmod +x "$2/app/quor"'

start() {
  : >"$calls"
  (cd "$repo" && PATH="$t/bin:$PATH" QUOR_DEPS_INSTALLED=1 QUOR_JOBS=2 QUOR_BUILD_DIR=build/app \
    bash scripts/start --minimized 2>/dev/null)
  tr '\n' ';' <"$calls"
}
expect() {
  if [ "$2" != "$3" ]; then
    echo "$1: ran \"$2\", expected \"$3\""
    failed=1
  fi
}
failed=0
expect "first start" "$(start)" "npm ci --no-audit --no-fund;npm run build;cmake;ninja -C build/app -j 2 quor;quor --minimized;"
expect "second start" "$(start)" "ninja -C build/app -j 2 quor;quor --minimized;"
# Sources newer than the last page build (file times have a coarse grain on
# some file systems: the stamp is moved back instead of waiting).
touch -d '-1 minute' "$repo/build/app/page-build.stamp"
expect "page source changed" "$(start)" "npm run build;ninja -C build/app -j 2 quor;quor --minimized;"
echo '{"lockfileVersion":3,"packages":{}}' >"$repo/ui/package-lock.json"
expect "lock file changed" "$(start)" "npm ci --no-audit --no-fund;npm run build;ninja -C build/app -j 2 quor;quor --minimized;"
if [ "$failed" = 0 ]; then echo "1 passed, 0 failed"; else echo "0 passed, 1 failed"; exit 1; fi
