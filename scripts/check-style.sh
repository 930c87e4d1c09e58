#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Style checks; each fails on any finding:
#   clang-format: every C++ file of the tree as .clang-format writes them (--dry-run --Werror);
#   clang-tidy: src/ with the checks of .clang-tidy, on the default tree's
#     compile_commands.json (configured first);
#   the shell scripts: every one of the tree, through shellcheck.
# Usage: check-style.sh [clang-format] [clang-tidy] [shellcheck]   (none: all three)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
parts=("$@")
[ "${#parts[@]}" -gt 0 ] || parts=(clang-format clang-tidy shellcheck)
packages=()
for part in "${parts[@]}"; do
  case "$part" in
    clang-format) packages+=(clang-format) ;;
    clang-tidy) packages+=(clang-tidy) ;;
    shellcheck) packages+=(shellcheck) ;;
    *) echo "check-style: unknown part $part" >&2; exit 2 ;;
  esac
done
scripts/deps.sh "${packages[@]}"

for part in "${parts[@]}"; do
  case "$part" in
    clang-format)
      mapfile -t sources < <(git ls-files '*.cpp' '*.h')
      clang-format --dry-run --Werror "${sources[@]}"
      echo "clang-format: ${#sources[@]} files as .clang-format writes them" ;;
    clang-tidy)
      cmake --preset default >/dev/null
      mapfile -t sources < <(git ls-files 'src/*.cpp')
      status=0
      output="$(clang-tidy -p build --quiet "${sources[@]}" 2>&1)" || status=$?
      # The counts of the system headers' warnings, which the header filter hides, are noise.
      grep -v -E '^[0-9]+ warnings? generated\.$' <<<"$output" || true
      [ "$status" -eq 0 ] || { echo "clang-tidy: FAILED"; exit 1; }
      echo "clang-tidy: no finding in ${#sources[@]} files" ;;
    shellcheck)
      # Every file of the tree that git knows and that starts with a shell's #!,
      # and the helpers that are only sourced.
      mapfile -t scripts < <(git ls-files | while read -r file; do
        case "$file" in *.sh) echo "$file" ;; *) head -n 1 "$file" 2>/dev/null | grep -qE '^#!.*\b(ba)?sh\b' && echo "$file" ;; esac
      done)
      shellcheck -x "${scripts[@]}"
      echo "shellcheck: ${#scripts[@]} scripts clean" ;;
  esac
done
