#!/usr/bin/env bash
# scripts/install-deps with stand-ins for apt-get and dpkg that note each
# installing call: the runtime list holds no test package, each list is
# installed once and then skipped, whichever list was installed before, and a
# package gone since the last install brings its list back.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
mkdir -p "$t/bin" "$t/stamps"
calls=$t/calls
installed=$t/installed
touch "$installed"
stub() { printf '#!/usr/bin/env bash\n%s\n' "$2" >"$t/bin/$1"; chmod +x "$t/bin/$1"; }
stub apt-get 'if [ "$1" = install ]; then shift 4; echo "install $1 .. ${!#}" >>'"$calls"'; printf "%s\n" "$@" >>'"$installed"'; fi'
stub dpkg 'shift; for p in "$@"; do grep -qx "$p" '"$installed"' || exit 1; done'
stub sudo '"$@"'
deps() {
  : >"$calls"
  PATH="$t/bin:$PATH" QUOR_DEPS_STAMP_DIR="$t/stamps" bash "$source_dir/scripts/install-deps" "$@" >/dev/null
  tr '\n' ';' <"$calls"
}
failed=0
expect() {
  if [ "$2" != "$3" ]; then
    echo "$1: ran \"$2\", expected \"$3\""
    failed=1
  fi
}
run_list=$(bash "$source_dir/scripts/install-deps" --list)
all_list=$(bash "$source_dir/scripts/install-deps" --list --tests)
for package in chromium webkit2gtk-driver espeak-ng sox b3sum libgtest-dev desktop-file-utils; do
  if grep -qx "$package" <<<"$run_list"; then echo "the runtime list holds $package"; failed=1; fi
  grep -qx "$package" <<<"$all_list" || { echo "the test list lacks $package"; failed=1; }
done
first_run=$(head -n1 <<<"$run_list")
last_run=$(tail -n1 <<<"$run_list")
first_test=$(sed -n "$(($(wc -l <<<"$run_list") + 1))p" <<<"$all_list")
last_test=$(tail -n1 <<<"$all_list")
expect "first start" "$(deps)" "install $first_run .. $last_run;"
expect "second start" "$(deps)" ""
expect "first check" "$(deps --tests)" "install $first_test .. $last_test;"
expect "start after a check" "$(deps)" ""
expect "second check" "$(deps --tests)" ""
grep -vx sox "$installed" >"$t/left" && mv "$t/left" "$installed"
expect "check after sox went" "$(deps --tests)" "install $first_test .. $last_test;"
expect "start after sox went" "$(deps)" ""
if [ "$failed" = 0 ]; then echo "1 passed, 0 failed"; else echo "0 passed, 1 failed"; exit 1; fi
