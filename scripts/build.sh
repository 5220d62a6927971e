#!/usr/bin/env bash
# Builds the program at build/dorvane, installing the build tools first when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
source scripts/configure.sh

ensure_packages "${BUILD_PACKAGES[@]}"
configure_build build
cmake --build build -j"$(nproc)" --target dorvane
