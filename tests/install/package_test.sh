#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The Debian packages as a user gets them: built with CPack from this build, checked as a
# packager would (the split, the dependencies, stripped programs whose symbols are in the
# -dbgsym packages, compressed man pages, the licence and changelog in each package, and
# lintian when it is installed), then unpacked into a scratch root with dpkg -x and run from
# there: the programs answer --version with the build's version, quillon-cli decodes a real
# capture exactly as the build's own does, and `capture --simulate` finds the simulated capture
# program where the package put it.
# Usage: package_test.sh BUILD_DIR VERSION QT_MAJOR QT_PRIVATE CAPTURE
#   QT_PRIVATE: 1 when the window uses Qt's private API, which ties it to the exact Qt build.
set -euo pipefail
build=$1 version=$2 qt=$3 qt_private=$4 capture=$5

for tool in cpack dpkg-deb dpkg-shlibdeps file readelf; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed"
    exit 77
  fi
done
[ -f "$capture" ] || { echo "SKIP: $capture not found"; exit 77; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$scratch/pkg" >"$scratch/cpack.log" 2>&1 \
  || { cat "$scratch/cpack.log"; fail "cpack failed"; }
pkg() { ls "$scratch"/pkg/"$1"_"$version"-[0-9]*_*."$2" 2>/dev/null || fail "no $1_${version}-*.$2"; }
gui=$(pkg quillon deb) cli=$(pkg quillon-cli deb)
gui_dbg=$(pkg quillon-dbgsym ddeb) cli_dbg=$(pkg quillon-cli-dbgsym ddeb)

# The tool's package needs QtCore only; the window's needs the tool's of the same version and
# the SVG plugins its icons are drawn with, which no program links.
cli_depends=$(dpkg-deb -f "$cli" Depends) gui_depends=$(dpkg-deb -f "$gui" Depends)
for lib in "libqt${qt}core" libstdc++6 libc6; do
  [[ $cli_depends == *"$lib"* ]] || fail "quillon-cli's Depends lacks $lib: $cli_depends"
done
for lib in "libqt${qt}gui" "libqt${qt}widgets" "libqt${qt}svg" base-abi; do
  [[ $cli_depends != *"$lib"* ]] || fail "quillon-cli depends on $lib: $cli_depends"
done
for lib in "quillon-cli (= $(dpkg-deb -f "$cli" Version))" "libqt${qt}widgets" "libqt${qt}svg"; do
  [[ $gui_depends == *"$lib"* ]] || fail "quillon's Depends lacks $lib: $gui_depends"
done
if [ "$qt_private" = 0 ]; then
  [[ $gui_depends != *"base-abi"* ]] || fail "quillon is pinned to one Qt build: $gui_depends"
fi

for deb in "$gui" "$cli" "$gui_dbg" "$cli_dbg"; do
  dpkg -x "$deb" "$scratch/root"
done
usr=$scratch/root/usr
extcap=$(ls "$usr"/lib/*/wireshark/extcap/quillon-extcap 2>/dev/null || ls "$usr"/lib/wireshark/extcap/quillon-extcap) \
  || fail "quillon-cli lacks quillon-extcap in Wireshark's extcap folder"
in_package() { grep -q " \./usr/$2\$" <<<"$(dpkg-deb -c "$1")" || fail "$(basename "$1") lacks /usr/$2"; }
for f in bin/quillon share/applications/quillon.desktop share/mime/packages/quillon.xml \
  share/metainfo/org.quillon_analyser.quillon.metainfo.xml share/icons/hicolor/scalable/apps/quillon.svg \
  share/icons/hicolor/48x48/apps/quillon.png share/man/man1/quillon.1.gz share/doc/quillon/copyright \
  share/doc/quillon/changelog.Debian.gz; do
  in_package "$gui" "$f"
done
for f in bin/quillon-cli libexec/quillon/usb_sniffer share/man/man1/quillon-cli.1.gz \
  share/bash-completion/completions/quillon-cli share/doc/quillon-cli/copyright \
  share/doc/quillon-cli/changelog.Debian.gz share/doc/quillon-cli/jsonl.md; do
  in_package "$cli" "$f"
done
[ ! -e "$usr/bin/usb_sniffer" ] || fail "usb_sniffer is on PATH, where it would shadow a real capture program"
grep -q "^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" "$usr/share/doc/quillon/copyright" \
  || fail "the copyright file is not in Debian's machine-readable format"
grep -qF "quillon ($(dpkg-deb -f "$cli" Version))" <<<"$(zcat "$usr/share/doc/quillon-cli/changelog.Debian.gz" | sed -n 1p)" \
  || fail "the changelog's first entry is not this version"

# Every program is stripped, and its symbols are in a -dbgsym package under its build id.
for prog in "$usr/bin/quillon" "$usr/bin/quillon-cli" "$usr/libexec/quillon/usb_sniffer" "$extcap"; do
  grep -q ", stripped" <<<"$(file -b "$prog")" || fail "$prog is not stripped"
  id=$(readelf -n "$prog" | sed -n 's/.*Build ID: //p')
  [ -s "$usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" ] || fail "no debugging symbols for $prog (build id $id)"
done

if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net --pedantic "$usr/share/metainfo/org.quillon_analyser.quillon.metainfo.xml" \
    || fail "appstreamcli refuses the metainfo"
  grep -qF "<release version=\"$version\"" "$usr/share/metainfo/org.quillon_analyser.quillon.metainfo.xml" \
    || fail "the metainfo's release is not $version"
else
  echo "appstreamcli is not installed: the metainfo is not validated"
fi

if command -v lintian >/dev/null; then
  # Errors and warnings fail; the informational tags of --pedantic are printed.
  lintian --pedantic -I --tag-display-limit 0 "$gui" "$cli" "$gui_dbg" "$cli_dbg" >"$scratch/lintian.txt" 2>/dev/null || true
  cat "$scratch/lintian.txt"
  ! grep -E "^(E|W): " "$scratch/lintian.txt" || fail "lintian reports errors or warnings"
else
  echo "lintian is not installed: the packages are not linted"
fi

[ "$("$usr/bin/quillon-cli" --version)" = "quillon-cli $version" ] || fail "quillon-cli --version"
[ "$("$usr/bin/quillon-cli" -V)" = "quillon-cli $version" ] || fail "quillon-cli -V"
[ "$("$usr/bin/quillon" --version)" = "quillon $version" ] || fail "quillon --version"
grep -q "Quillon USB 2.0 capture" <<<"$("$extcap" --extcap-interfaces)" || fail "quillon-extcap --extcap-interfaces"

cd "$scratch"
"$usr/bin/quillon-cli" decode "$capture" --view transfers >installed.txt || fail "installed decode"
"$build/cli/quillon-cli" decode "$capture" --view transfers >built.txt
[ -s installed.txt ] || fail "installed decode printed nothing"
cmp -s installed.txt built.txt || fail "the installed quillon-cli decodes differently from the build's"

# PATH without any usb_sniffer: --simulate must find the package's own.
# A .tavlo keeps the capture's own times, so its decode prints the rows the capture printed.
PATH=/usr/bin:/bin "$usr/bin/quillon-cli" capture --simulate --count 300 -w sim.tavlo --view package >sim.txt \
  || fail "installed capture --simulate"
"$usr/bin/quillon-cli" decode sim.tavlo --view package >sim-decoded.txt
cmp -s sim.txt sim-decoded.txt || fail "the capture's rows differ from those of its recording"
[ "$(wc -l <sim.txt)" -gt 100 ] || fail "the simulated capture printed $(wc -l <sim.txt) rows"
echo "packages $(basename "$gui") $(basename "$cli"): $(dpkg-deb -f "$gui" Installed-Size) + $(dpkg-deb -f "$cli" Installed-Size) kB installed; ok"
