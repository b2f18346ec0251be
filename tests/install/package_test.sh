#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The Debian package as a user gets it: built with CPack from this build, unpacked into a
# scratch root with dpkg -x, and its installed programs run from there: both answer --version
# with the build's version, quillon-cli decodes a real capture exactly as the build's own does,
# and `capture --simulate` finds the simulated capture program where the package put it.
# Usage: package_test.sh BUILD_DIR VERSION CAPTURE
set -euo pipefail
build=$1 version=$2 capture=$3

for tool in cpack dpkg-deb dpkg-shlibdeps; do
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
deb=$(ls "$scratch"/pkg/quillon_"$version"_*.deb) || fail "no quillon_${version}_*.deb"

# Dependencies come from the libraries linked, so Qt's must be there without being typed.
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt5core5a libqt5widgets5 libstdc++6 libc6; do
  [[ $depends == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
done

dpkg -x "$deb" "$scratch/root"
usr=$scratch/root/usr
for f in bin/quillon bin/quillon-cli lib/quillon/usb_sniffer share/applications/quillon.desktop \
  share/mime/packages/quillon.xml share/icons/hicolor/scalable/apps/quillon.svg \
  share/icons/hicolor/48x48/apps/quillon.png share/man/man1/quillon.1 share/man/man1/quillon-cli.1 \
  share/bash-completion/completions/quillon-cli share/doc/quillon/jsonl.md; do
  [ -e "$usr/$f" ] || fail "the package lacks /usr/$f"
done
extcap=$(ls "$usr"/lib/*/wireshark/extcap/quillon-extcap 2>/dev/null || ls "$usr"/lib/wireshark/extcap/quillon-extcap) \
  || fail "the package lacks quillon-extcap in Wireshark's extcap folder"
[ ! -e "$usr/bin/usb_sniffer" ] || fail "usb_sniffer is on PATH, where it would shadow a real capture program"

[ "$("$usr/bin/quillon-cli" --version)" = "quillon-cli $version" ] || fail "quillon-cli --version"
[ "$("$usr/bin/quillon-cli" -V)" = "quillon-cli $version" ] || fail "quillon-cli -V"
[ "$("$usr/bin/quillon" --version)" = "quillon $version" ] || fail "quillon --version"
"$extcap" --extcap-interfaces | grep -q "Quillon USB 2.0 capture" || fail "quillon-extcap --extcap-interfaces"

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
echo "package $(basename "$deb"): $(dpkg-deb -f "$deb" Installed-Size) kB installed; ok"
