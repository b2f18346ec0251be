#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Runs every benchmark program of a build and prints its figures.
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
shopt -s nullglob
for b in "$build"/bench/*_bench; do
  echo "== $(basename "$b")"
  (cd "$(mktemp -d)" && "$b" --benchmark_min_time=0.2)
done
