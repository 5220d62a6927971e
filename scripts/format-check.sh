#!/usr/bin/env bash
# Fails when a tracked C++ file differs from what clang-format makes of it (.clang-format
# at the top is the one style); `clang-format -i FILE` mends a file it names.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh

ensure_packages clang-format
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
