#!/usr/bin/env bash
# Builds everything in build/ and runs every test (unit, component and end-to-end)
# through CTest. Extra arguments go to ctest, e.g. `-R e2e` or `-L e2e`.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
source scripts/configure.sh

ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
configure_build build
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)" "$@"
