#!/usr/bin/env bash
# Fails when a tracked C++ file differs from what clang-format makes of it (.clang-format
# at the top is the one style); `clang-format -i FILE` mends a file it names. Fails too
# when a merge left its conflict markers in any tracked file.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh

ensure_packages clang-format
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
# A merge's conflict markers left in any tracked text (a document too) fail the check.
if git grep -nE '^(<{7}|>{7})( |$)|^={7}$' -- . ':!*.png'; then
  echo "conflict markers above: the merge was not finished" >&2
  exit 1
fi
