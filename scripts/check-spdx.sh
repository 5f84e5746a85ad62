#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Fails when a tracked source file has no SPDX-License-Identifier line near
# its top. With --fix, adds the project's identifier to each such file.
set -euo pipefail
cd "$(dirname "$0")/.."

id="SPDX-License-Identifier: LGPL-2.1-or-later"
fix=0
[ "${1:-}" = "--fix" ] && fix=1

comment_for() {
  case "$1" in
    *.c|*.h|*.cpp|*.hpp|*.cc|*.mjs|*.js|*.rs|*.rc|*.rc.in) echo "//" ;;
    *.cmd) echo "rem" ;;
    *.cmake|*/CMakeLists.txt|CMakeLists.txt|*.sh|*.py|.ci/*|*.cmake.in|*.pc.in) echo "#" ;;
    *) echo "" ;;
  esac
}

missing=()
while IFS= read -r -d '' f; do
  [ -f "$f" ] || continue
  c=$(comment_for "$f")
  [ -n "$c" ] || continue
  if head -n 5 "$f" | grep -q "SPDX-License-Identifier:"; then
    continue
  fi
  if [ $fix -eq 1 ]; then
    tmp=$(mktemp "$f.XXXXXX")
    if head -n 1 "$f" | grep -q '^#!'; then
      { head -n 1 "$f"; echo "$c $id"; tail -n +2 "$f"; } > "$tmp"
    else
      { echo "$c $id"; cat "$f"; } > "$tmp"
    fi
    chmod --reference="$f" "$tmp"
    mv "$tmp" "$f"
  else
    missing+=("$f")
  fi
done < <(git ls-files -z --cached --others --exclude-standard)

if [ ${#missing[@]} -ne 0 ]; then
  echo "Source files without an SPDX-License-Identifier line (scripts/check-spdx.sh --fix adds one):"
  printf '  %s\n' "${missing[@]}"
  exit 1
fi
