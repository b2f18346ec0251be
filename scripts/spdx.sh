#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Every source, header, script and build file of Quillon opens with its licence line, in the
# file's own comment syntax. Without arguments this lists the files that lack it and fails when
# any does; --add writes the line into them (after a #! line or an XML declaration).
# Usage: scripts/spdx.sh [--add] [SOURCE_DIR]
set -euo pipefail

add=false
if [ "${1:-}" = "--add" ]; then
  add=true
  shift
fi
top=${1:-$(cd "$(dirname "$0")/.." && pwd)}
id="SPDX-License-Identifier: BSD-3-Clause"

# The comment that carries the line in a file of this name; empty for files that carry none.
comment_for() {
  case "$1" in
    *.cpp | *.h | *.c | *.h.in) echo "// $id" ;;
    CMakeLists.txt | *.cmake | *.sh | *.py | Makefile | *.bash-completion | *.desktop | run) echo "# $id" ;;
    *.1) echo ".\\\" $id" ;;
    *.xml) echo "<!-- $id -->" ;;
  esac
}

missing=0
checked=0
while IFS= read -r -d '' file; do
  line=$(comment_for "$(basename "$file")")
  [ -n "$line" ] || continue
  checked=$((checked + 1))
  # The line belongs among the first three (after a #! line or an XML declaration).
  if head -n 3 "$file" | grep -qF "$id"; then
    continue
  fi
  if $add; then
    first=$(head -n 1 "$file")
    if [[ $first == '#!'* || $first == '<?xml'* ]]; then
      { printf '%s\n%s\n' "$first" "$line"; tail -n +2 "$file"; } >"$file.spdx"
    else
      { printf '%s\n' "$line"; cat "$file"; } >"$file.spdx"
    fi
    chmod --reference="$file" "$file.spdx"
    mv "$file.spdx" "$file"
    echo "added: ${file#"$top"/}"
  else
    echo "no licence line: ${file#"$top"/}"
    missing=$((missing + 1))
  fi
done < <(find "$top" -mindepth 1 -type d \( -name '.*' -a ! -name . -a ! -name .ci -o -name 'build*' -o -name fixtures -o -name corpus \
  -o -name crashes \) -prune -o -type f -print0 | sort -z)

if [ "$missing" -gt 0 ]; then
  echo "$missing files lack the line '$id' (scripts/spdx.sh --add writes it)"
  exit 1
fi
if [ "$checked" -eq 0 ]; then
  echo "no source files under $top"
  exit 1
fi
$add || echo "$checked files carry the line '$id'"
