#!/usr/bin/env bash
# The install and the package of a build (its folder is the first argument):
# the installed menu entry and metainfo pass the desktop's own validators,
# the icons and the relay's unit are in place, the package's dependencies
# name the package of every library its programs link and nothing for
# building, and every library the installed programs load comes from the
# packages scripts/install-deps installs for building and running.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
failed=0
fail() {
  echo "$*"
  failed=1
}

prefix=$t/prefix
cmake --install "$build" --prefix "$prefix" >"$t/install.log" || { cat "$t/install.log"; exit 1; }
entry=$prefix/share/applications/com.quor.chat.desktop
desktop-file-validate "$entry" || fail "desktop-file-validate refused $entry"
appstreamcli validate --no-net "$prefix/share/metainfo/com.quor.chat.metainfo.xml" ||
  fail "appstreamcli refused the metainfo"
icon=$(sed -n 's/^Icon=//p' "$entry")
for size in 32 64 128; do
  png=$prefix/share/icons/hicolor/${size}x${size}/apps/$icon.png
  # A PNG's width and height are the big-endian words at bytes 16 and 20.
  drawn=$(od -An -tu1 -j16 -N8 "$png" 2>/dev/null | awk '{print $3*256+$4 "x" $7*256+$8}')
  [ "$drawn" = "${size}x${size}" ] || fail "$png is \"$drawn\", not ${size}x${size}"
done
[ -s "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no scalable icon $icon.svg"
grep -qx "ExecStart=$prefix/bin/quor-relay --bind 0.0.0.0:3340" "$prefix/lib/systemd/system/quor-relay.service" ||
  fail "the installed unit does not start $prefix/bin/quor-relay"
programs=("$prefix/bin/quor" "$prefix/bin/quor-relay" "$prefix"/lib/quor/web-extensions/*.so)
for program in "${programs[@]}"; do [ -f "$program" ] || fail "$program is not installed"; done

# The library files a program loads: its own links, or all of them with --all.
libraries() {
  if [ "$1" = --all ]; then
    ldd "$2" | awk '$2 == "=>" && $3 ~ /^\// {print $3}'
  else
    ldd "$1" | awk '$2 == "=>" && $3 ~ /^\// {print $1, $3}' |
      grep -F -f <(objdump -p "$1" | awk '$1 == "NEEDED" {print $2 " "}') | awk '{print $2}'
  fi
}
# The package of each library file, asked of dpkg in one call (each call
# reads its whole file list). dpkg knows a file under the path it was
# unpacked to, which on a merged /usr may be the /lib or the /usr/lib one.
declare -A package_of
for program in "${programs[@]}"; do libraries --all "$program"; done | sort -u >"$t/libraries"
while read -r library; do
  echo "$library"
  case $library in /usr/*) echo "${library#/usr}" ;; *) echo "/usr$library" ;; esac
done <"$t/libraries" >"$t/paths"
while IFS= read -r line; do
  package=${line%%: /*}
  path=${line#"$package: "}
  package=${package%%,*}
  package=${package%%:*}
  package_of[$path]=$package
  case $path in /usr/*) package_of[${path#/usr}]=$package ;; *) package_of[/usr$path]=$package ;; esac
done < <(xargs dpkg -S <"$t/paths" 2>/dev/null || true)

# Uncompressed: the test reads the package, and packing it costs a fifth less.
(cd "$build" && cpack -G DEB -B "$t/package" -D CPACK_DEBIAN_COMPRESSION_TYPE=none >"$t/cpack.log") || { cat "$t/cpack.log"; exit 1; }
deb=$(ls "$t"/package/quor_*.deb)
depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//')
# A library package may be depended on by a name it provides.
declare -A names_of
while IFS=$'\t' read -r package provides; do
  names_of[$package]=$(echo "$package"; tr ',' '\n' <<<"$provides" | sed 's/^ *//; s/ .*//; /^$/d')
done < <(dpkg-query -W -f '${Package}\t${Provides}\n' $(printf '%s\n' "${package_of[@]}" | sort -u))
for program in "${programs[@]}"; do
  for library in $(libraries "$program"); do
    package=${package_of[$library]:-}
    [ -n "$package" ] || { fail "no package holds $library"; continue; }
    grep -qxF -f <(echo "${names_of[$package]}") <<<"$depends" ||
      fail "the package does not depend on $package ($library, linked by $program)"
  done
done
if grep -- '-dev$' <<<"$depends"; then fail "the package depends on development packages"; fi
if dpkg-deb -I "$deb" | grep -E '^ +[0-9]+ bytes, +[0-9]+ lines +\*? *(pre|post)(inst|rm)'; then
  fail "the package runs maintainer scripts"
fi
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/lib/systemd/system/quor-relay.service |
  grep -qx "ExecStart=/usr/bin/quor-relay --bind 0.0.0.0:3340" || fail "the package's unit does not start /usr/bin/quor-relay"
if dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '^\./usr/\|^\./$'; then fail "the package puts files outside /usr"; fi

# What the runtime list brings with it, as installed here.
bash "$source_dir/scripts/install-deps" --list >"$t/run-list"
apt-cache depends --recurse --installed --no-recommends --no-suggests --no-conflicts --no-breaks --no-replaces \
  --no-enhances $(cat "$t/run-list") 2>/dev/null | grep -v '^ ' | tr -d '<>' | sort -u >"$t/run-closure"
declare -A brought
while read -r package; do brought[$package]=1; done <"$t/run-closure"
while read -r library; do
  package=${package_of[$library]:-}
  [ -n "$package" ] || { fail "no package holds $library"; continue; }
  [ -n "${brought[$package]:-}" ] ||
    fail "$library (loaded by the installed programs) comes from $package, which the runtime list of scripts/install-deps does not bring"
done <"$t/libraries"

if [ "$failed" = 0 ]; then echo "1 passed, 0 failed"; else echo "0 passed, 1 failed"; exit 1; fi
