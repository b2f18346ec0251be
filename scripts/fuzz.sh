#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Runs every fuzz target of a build for a while: scripts/fuzz.sh BUILD SECONDS.
# Each works on a copy of its seed corpus under BUILD/fuzz-work (the committed seeds stay as
# they are); a crash, leak or time-out is saved under fuzz/crashes/TARGET/ to be kept.
set -euo pipefail
build="$(cd "${1:-build/asan}" && pwd)"
seconds="${2:-60}"
root="$(cd "$(dirname "$0")/.." && pwd)"
targets=("$build"/fuzz/*_fuzz)
if [ ! -x "${targets[0]}" ]; then
  echo "fuzz: no fuzz targets in $build/fuzz (they need clang with libFuzzer)" >&2
  exit 1
fi
status=0
for t in "${targets[@]}"; do
  name="$(basename "$t")"
  work="$build/fuzz-work/$name"
  crashes="$root/fuzz/crashes/$name"
  mkdir -p "$work" "$crashes"
  cp -n "$root/fuzz/corpus/$name"/* "$work"/ 2>/dev/null || true
  echo "== $name: $seconds s"
  (cd "$work/.." && "$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 \
    -artifact_prefix="$crashes/" "$work") || status=1
done
exit $status
