#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The extcap folder follows Wireshark's pkg-config variable extcap_dir when its wireshark.pc
# has one (Wireshark 4.2 and later), placed under Quillon's prefix: a scratch configure of the
# source tree against a wireshark.pc of the test's own.
# Usage: extcap_dir_test.sh SOURCE_DIR QT_MAJOR
set -euo pipefail
source=$1 qt=$2
command -v pkg-config >/dev/null || { echo "SKIP: pkg-config is not installed"; exit 77; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir "$scratch/pc"
cat >"$scratch/pc/wireshark.pc" <<'PC'
prefix=/opt/ws
exec_prefix=${prefix}
libdir=${exec_prefix}/lib64
extcap_dir=${libdir}/wireshark/extcap-test
Name: Wireshark
Description: a stand-in
Version: 4.2.0
PC
configure() {
  PKG_CONFIG_PATH=$1 PKG_CONFIG_LIBDIR=$1 cmake -S "$source" -B "$2" -DQUILLON_QT_MAJOR="$qt" \
    -DQUILLON_BUILD_TESTS=OFF -DQUILLON_BUILD_BENCH=OFF >"$2.log" 2>&1 || { cat "$2.log"; fail "configure"; }
  sed -n 's/^QUILLON_EXTCAP_DIR:STRING=//p' "$2/CMakeCache.txt"
}
dir=$(configure "$scratch/pc" "$scratch/with")
[ "$dir" = "lib64/wireshark/extcap-test" ] || fail "with extcap_dir in wireshark.pc: '$dir'"
# Without it (Wireshark 4.0's wireshark.pc has none): the distribution's folder.
mkdir "$scratch/empty"
dir=$(configure "$scratch/empty" "$scratch/without")
[[ $dir == lib/*wireshark/extcap ]] || fail "without wireshark.pc: '$dir'"
echo "ok"
