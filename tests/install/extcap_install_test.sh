#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Where the extcap lands for the prefix used, and how an installed extcap finds the simulated
# capture program:
# - an install into a prefix in the user's home links the extcap into the personal extcap folders
#   of Wireshark 4.0 and 4.1 on, where tshark lists it, and the link captures with --simulate;
# - a copy of the extcap (not a link) in a folder of its own finds the simulated program through
#   the install prefix recorded at configure time. That prefix is made a scratch folder in a
#   private mount namespace (root only; skipped otherwise).
# Usage: extcap_install_test.sh BUILD_DIR INSTALL_PREFIX EXTCAP_DIR
set -euo pipefail
build=$1 prefix=$2 extcap_dir=$3

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Runs EXTCAP --capture --simulate into OUT until the stream holds a packet (its pcapng grows
# past the section header and interface description), then stops it as Wireshark does.
capture_some() {
  local extcap=$1 out=$2
  PATH=/usr/bin:/bin TMPDIR=$scratch "$extcap" --capture --extcap-interface quillon --fifo "$out" --simulate \
    2>"$scratch/err.txt" &
  local pid=$!
  local deadline=$((SECONDS + 60))
  while [ "$(stat -c %s "$out" 2>/dev/null || echo 0)" -lt 200 ]; do
    kill -0 "$pid" 2>/dev/null || { cat "$scratch/err.txt"; fail "$extcap ended before capturing"; }
    [ $SECONDS -lt $deadline ] || { kill "$pid"; fail "$extcap captured nothing in 60 s"; }
    sleep 0.05
  done
  kill -TERM "$pid"
  wait "$pid" || [ $? -eq 143 ] || fail "$extcap did not end cleanly at SIGTERM"
}

# A user prefix: HOME is the scratch folder, the prefix ~/.local.
home=$scratch/home
mkdir -p "$home"
HOME=$home cmake --install "$build" --prefix "$home/.local" --component cli >"$scratch/install.log" \
  || { cat "$scratch/install.log"; fail "cmake --install into ~/.local"; }
for folder in .config/wireshark/extcap .local/lib/wireshark/extcap; do
  link=$home/$folder/quillon-extcap
  [ -L "$link" ] || fail "no link in ~/$folder"
  [ "$(readlink "$link")" = "$home/.local/$extcap_dir/quillon-extcap" ] || fail "~/$folder: the link points to $(readlink "$link")"
done
link=$home/.config/wireshark/extcap/quillon-extcap
if command -v tshark >/dev/null; then
  HOME=$home XDG_CONFIG_HOME=$home/.config tshark -D 2>/dev/null | grep -q "quillon (Quillon USB 2.0 capture)" \
    || fail "tshark does not list the installed extcap"
fi
capture_some "$link" "$scratch/linked.pcapng"

# A copy, with the configured prefix in a private mount namespace.
if [ "$(id -u)" -ne 0 ] || ! command -v unshare >/dev/null || [ ! -d "$prefix" ]; then
  echo "SKIP: the copied extcap needs root, unshare and the folder $prefix"
  exit 77
fi
mkdir -p "$scratch/prefix" "$scratch/copy"
export -f capture_some fail
export scratch build prefix extcap_dir
unshare --mount --propagation private bash -euo pipefail -c '
  mount --bind "$scratch/prefix" "$prefix"
  cmake --install "$build" --component cli >"$scratch/install2.log"
  cp "$prefix/$extcap_dir/quillon-extcap" "$scratch/copy/"
  capture_some "$scratch/copy/quillon-extcap" "$scratch/copied.pcapng"
' || fail "the copied extcap"
echo "ok"
