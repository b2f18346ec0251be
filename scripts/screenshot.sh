#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Takes a screenshot of Quillon on a virtual X display: starts Xvfb, runs build/app/quillon in
# a run folder under the build with the build's usb_sniffer first on PATH, optionally starts a
# trace (Start Trace, then OK in Trace Config) and waits, then grabs the whole screen.
#
# Usage: scripts/screenshot.sh OUT.png [--trace SECONDS] [--as-opened] [--click X,Y] [--keys KEYS]
# The window is made to fill the screen, unless --as-opened keeps the size and place it opened
# with. --keys sends xdotool key names (blank-separated, "ctrl+o") to the window before the
# grab, to show a dialog or a menu; --click clicks the screen point X,Y first (a dock's row). Environment: QUILLON_BUILD_DIR (default: build) is the build folder to take the programs
# from; QUILLON_SCREEN (default: 1280x720x24) is the virtual screen's width x height x depth;
# QUILLON_SETTINGS_DIR, when set, is the settings folder (XDG_CONFIG_HOME) Quillon runs with, so
# that a first start (an empty folder) or a remembered layout can be shown; QUILLON_LANG (say
# zh_CN.UTF-8) the locale it runs in.
# Needs Xvfb, xdotool, ImageMagick's import and a font (scripts/deps.sh installs them).
set -euo pipefail

usage() {
  echo "usage: $0 OUT.png [--trace SECONDS] [--as-opened] [--click X,Y] [--keys KEYS]" >&2
  exit 2
}

[ $# -ge 1 ] || usage
out="$1"
shift
trace_seconds=""
as_opened=""
keys=""
click=""
while [ $# -gt 0 ]; do
  case "$1" in
    --trace)
      [ $# -ge 2 ] || usage
      trace_seconds="$2"
      shift 2
      ;;
    --as-opened)
      as_opened=1
      shift
      ;;
    --keys)
      [ $# -ge 2 ] || usage
      keys="$2"
      shift 2
      ;;
    --click)
      [ $# -ge 2 ] && [[ "$2" =~ ^[0-9]+,[0-9]+$ ]] || usage
      click="$2"
      shift 2
      ;;
    *) usage ;;
  esac
done
if [ -n "$trace_seconds" ] && ! [[ "$trace_seconds" =~ ^[0-9]+([.][0-9]+)?$ ]]; then
  echo "screenshot.sh: --trace wants a number of seconds, got '$trace_seconds'" >&2
  exit 2
fi

root="$(cd "$(dirname "$0")/.." && pwd)"
build_arg="${QUILLON_BUILD_DIR:-build}"
case "$build_arg" in
  /*) build="$build_arg" ;;
  *) build="$root/$build_arg" ;;
esac
quillon="$build/app/quillon"
if [ ! -x "$quillon" ]; then
  echo "screenshot.sh: $quillon is missing; build first (make build)" >&2
  exit 1
fi
for tool in Xvfb xdotool import; do
  command -v "$tool" >/dev/null 2>&1 || { echo "screenshot.sh: $tool is not installed (bash scripts/deps.sh)" >&2; exit 1; }
done
out_dir="$(cd "$(dirname "$out")" && pwd)"
out="$out_dir/$(basename "$out")"

# The first display number without a lock file: several screenshots may run side by side.
display_number=99
while [ -e "/tmp/.X${display_number}-lock" ] || [ -e "/tmp/.X11-unix/X${display_number}" ]; do
  display_number=$((display_number + 1))
done
export DISPLAY=":${display_number}"

xvfb_pid=""
quillon_pid=""
cleanup() {
  if [ -n "$quillon_pid" ]; then
    # The capture program is Quillon's child: find it before its parent goes.
    local children
    children="$(pgrep -P "$quillon_pid" 2>/dev/null || true)"
    kill "$quillon_pid" 2>/dev/null || true
    for child in $children; do kill -KILL "$child" 2>/dev/null || true; done
    sleep 0.5
    kill -KILL "$quillon_pid" 2>/dev/null || true
  fi
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT

# wait_for SECONDS COMMAND...: runs COMMAND every 0.1 s until it succeeds; fails after SECONDS.
wait_for() {
  local tries=$(($1 * 10))
  shift
  while ! "$@" >/dev/null 2>&1; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.1
  done
}

Xvfb "$DISPLAY" -screen 0 "${QUILLON_SCREEN:-1280x720x24}" -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
wait_for 10 test -e "/tmp/.X11-unix/X${display_number}" || { echo "screenshot.sh: Xvfb did not start on $DISPLAY" >&2; exit 1; }

run_dir="$build/screenshot-run"
mkdir -p "$run_dir"
log="$run_dir/quillon.log"
(
  cd "$run_dir"
  export PATH="$build/sim:$PATH"
  export QT_QPA_PLATFORM=xcb
  if [ -n "${QUILLON_SETTINGS_DIR:-}" ]; then export XDG_CONFIG_HOME="$QUILLON_SETTINGS_DIR"; fi
  if [ -n "${QUILLON_LANG:-}" ]; then export LANG="$QUILLON_LANG" LC_ALL="$QUILLON_LANG"; fi
  exec "$quillon"
) >"$log" 2>&1 &
quillon_pid=$!

find_window() { xdotool search --onlyvisible --name "$1" | head -n 1; }
# The Trace Config dialog, whatever the language of its title: the shown window that is not
# the main one.
find_dialog() {
  local w
  for w in $(xdotool search --onlyvisible --name "."); do
    [ "$w" != "$window" ] && [ -n "$(xdotool getwindowname "$w")" ] && { echo "$w"; return 0; }
  done
  return 1
}
wait_for 20 find_window "^Quillon" || { echo "screenshot.sh: no Quillon window appeared (log: $log)" >&2; exit 1; }
window="$(find_window "^Quillon")"
# Without a window manager nothing gives the window the keyboard; do it by hand.
if [ -z "$as_opened" ]; then
  xdotool windowmove "$window" 0 0
  # The whole screen, as a maximised window would have it.
  xdotool windowsize "$window" 100% 100%
fi
xdotool windowfocus --sync "$window"

if [ -n "$trace_seconds" ]; then
  xdotool key --clearmodifiers ctrl+shift+c
  wait_for 10 find_dialog || { echo "screenshot.sh: the Trace Config dialog did not open (log: $log)" >&2; exit 1; }
  dialog="$(find_dialog)"
  xdotool windowfocus --sync "$dialog"
  xdotool key Return
  sleep "$trace_seconds"
else
  sleep 1
fi

if [ -n "$click" ]; then
  xdotool mousemove "${click%,*}" "${click#*,}" click 1
  sleep 1
fi
if [ -n "$keys" ]; then
  # The closed Trace Config dialog took the focus with it.
  xdotool windowfocus --sync "$window"
  # shellcheck disable=SC2086 # one xdotool argument per key name
  xdotool key --clearmodifiers $keys
  sleep 1.5
fi

import -window root "$out"
echo "screenshot.sh: wrote $out (log: $log)"
