#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fails when an ELF file under the folders given has a run path (RUNPATH or
# RPATH) with an empty entry ("$ORIGIN/sdkstub:", ":/x", "a::b"), which the
# loader reads as its current folder; prints every run path it saw.
# Usage: check-run-paths.sh <folder>...
set -euo pipefail
[ "$#" -gt 0 ] || { echo "usage: check-run-paths.sh <folder>..." >&2; exit 2; }
files=0 with=0 failed=0
declare -A seen=()
while IFS= read -r -d '' file; do
  [ "$(head -c 4 "$file" | od -An -c | tr -d ' \n')" = '177ELF' ] || continue
  files=$((files + 1))
  dynamic="$(readelf -d "$file" 2>/dev/null || true)"
  while IFS= read -r path; do
    [ -n "$path" ] || continue
    with=$((with + 1))
    seen["$path"]=$(( ${seen["$path"]:-0} + 1 ))
    case ":$path:" in
      *::*) echo "FAILED: $file: the run path [$path] has an empty entry"; failed=1 ;;
    esac
  done < <(sed -n 's/.*(\(RUNPATH\|RPATH\)).*: \[\(.*\)\]$/\2/p' <<<"$dynamic")
done < <(find "$@" -type f -print0)
for path in "${!seen[@]}"; do echo "  [${path}] in ${seen[$path]} files"; done | sort
[ "$files" -gt 0 ] || { echo "run paths: FAILED: no ELF file under $*"; exit 1; }
[ "$failed" -eq 0 ] || { echo "run paths: FAILED"; exit 1; }
echo "run paths: $files ELF files under $*, $with with a run path, none with an empty entry"
