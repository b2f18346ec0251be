#!/usr/bin/env bash
# Starts Quillon from a build folder with that build's usb_sniffer first on PATH, in a run
# folder under the build (Quillon makes its pipe and its "data" folder there).
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "make run: no display (DISPLAY and WAYLAND_DISPLAY are unset); start it from a desktop session, or see scripts/screenshot.sh" >&2
  exit 1
fi
mkdir -p "$build/run"
cd "$build/run"
export PATH="$build/sim:$PATH"
exec "$build/app/quillon"
