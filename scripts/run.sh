#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Starts Quillon from a build folder with that build's usb_sniffer first on PATH, in a run
# folder under the build (Quillon makes its pipe and its "data" folder there). Without a
# display it shows the same pipeline at work headless: quillon-cli captures a few seconds of
# simulated traffic, prints the Transfers View and keeps the capture as a pcap.
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
mkdir -p "$build/run"
cd "$build/run"
export PATH="$build/sim:$PATH"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  seconds=5
  out="$build/run/headless-capture.pcap"
  echo "make run: no display (DISPLAY and WAYLAND_DISPLAY are unset), so no window." >&2
  echo "make run: capturing ${seconds} s of simulated high-speed traffic with quillon-cli instead:" >&2
  echo "make run:   quillon-cli capture -s hs --duration ${seconds} --view transfers -w ${out}" >&2
  "$build/cli/quillon-cli" capture -s hs --duration "$seconds" --view transfers -w "$out"
  echo "make run: the packets are in ${out} (open it in Wireshark, or: quillon-cli decode ${out})." >&2
  exit 0
fi
exec "$build/app/quillon"
