#!/usr/bin/env bash
# The Windows program, built on Debian with MinGW-w64 and tested under Wine:
#   1. builds the x86_64 exe and its tests in build-win64 and runs the unit tests and the
#      end-to-end tests under Wine (the prefix is made first, its services started once);
#   2. builds and links the i686 exe in build-win32 (it cannot run here: this kernel has
#      32-bit emulation off).
# Extra arguments go to ctest, e.g. `-R e2e`.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh

ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}"

export WINEPREFIX=${WINEPREFIX:-$PWD/build-win64/wine}
jobs=$(nproc)

cmake -S . -B build-win64 -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
cmake --build build-win64 -j"$jobs"

cmake -S . -B build-win32 -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake -DDORVANE_TESTS=OFF
cmake --build build-win32 -j"$jobs" --target dorvane

# Tests that cannot hold on Windows, each with the reason.
excluded=(
  "WriteAttachment.PartHeadNamesTheFile|its file name holds a double quote, which no Windows file name can"
  "WriteAttachment.NonAsciiNameIsEncodedOnlyWhenItsCharsetIsGiven|the test makes its file through a narrow (ANSI) name, which cannot hold Cyrillic; test_windows_behaviour attaches a non-ASCII name"
)
pattern=
for entry in "${excluded[@]}"; do
  echo "Excluded on Windows: ${entry%%|*}: ${entry#*|}"
  pattern+="${pattern:+|}^${entry%%|*}\$"
done

bash scripts/wine-run.sh --prepare
status=0
ctest --test-dir build-win64 --output-on-failure -j"$jobs" -E "$pattern" "$@" || status=$?
bash scripts/wine-run.sh --stop
exit "$status"
