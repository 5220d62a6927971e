#!/usr/bin/env bash
# The Windows program, built on Debian with MinGW-w64 and tested under Wine:
#   1. builds the x86_64 exe and its tests in build-win64 and runs the unit tests and the
#      end-to-end tests under Wine (the prefix is made first, its services started once);
#   2. builds and links the i686 exe in build-win32 (it cannot run here: this kernel has
#      32-bit emulation off).
# A test that failed without a byte of output (its Wine process did not start, seen under
# load) runs once more, with a line that says so; a test that ran and failed never does.
# The end-to-end tests do the same for each Windows program they start (smtp_fixtures.py).
# Extra arguments go to ctest, e.g. `-R e2e`.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
source scripts/configure.sh

ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}"

jobs=$(nproc)

# The core compiles as a few large units (DORVANE_UNITY) in both; the 32-bit program, which
# only has to build and link, without debug information.
configure_build build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DDORVANE_UNITY=ON
cmake --build build-win64 -j"$jobs"

configure_build build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake -DDORVANE_TESTS=OFF \
  -DDORVANE_UNITY=ON -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g0 -DNDEBUG"
cmake --build build-win32 -j"$jobs" --target dorvane

# Prints what the Windows build leaves out: the unit test files tests/CMakeLists.txt keeps
# out of it (each with the reason its comment there gives, and every test in the file),
# and test_fixtures.py.
list_left_out_files() {
  local file reason
  while IFS='|' read -r file reason; do
    [[ -f tests/$file ]] || { echo "windows.sh: tests/CMakeLists.txt names a missing $file" >&2; return 1; }
    echo "Left out of the Windows build: tests/$file: $reason"
    sed -nE 's/^TEST(_F|_P)?\(([A-Za-z0-9_]+), *([A-Za-z0-9_]+)\).*/  \2.\3/p' "tests/$file"
  done < <(sed -nE 's/^ *# ([A-Za-z0-9_/]+_test\.cpp): (.*)$/\1|\2/p' tests/CMakeLists.txt)
  echo "Left out of the Windows build: tests/e2e/test_fixtures.py: it proves the Python test" \
    "servers and checks, not the program, and its stand-in programs cannot run under Wine"
}

# Prints every test the run skipped, with its reason: Python's "skipped '...'" lines and
# GoogleTest's skips, from the full log CTest keeps of a run.
list_skipped() {
  local log=$1
  [[ -f $log ]] || return 0
  awk '
    / \.\.\. skipped / { sub(/^[ \t]*/, ""); sub(/ \.\.\. skipped /, ": "); print "Skipped: " $0 }
    /: Skipped$/ { getline reason }
    /^\[  SKIPPED \] [A-Za-z].* \([0-9]+ ms\)$/ { print "Skipped: " $4 ": " reason }
  ' "$log" | sort -u
}

# The names of the tests that failed in a run's log without any output: every test that
# starts writes something (GoogleTest its banner, Python's runner its lines), so nothing
# of these ran.
silent_failures() {
  awk '
    /^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name); quiet = 0 }
    /^Output:$/ { getline; inside = 1; quiet = 1; next }
    /^<end of output>$/ { inside = 0; next }
    inside { quiet = 0; next }
    /^Test Failed\.$/ && quiet { print name }
  ' "$1"
}

# Runs each silent failure of the run once more; status becomes 0 when every failure of
# the run (failures: how many CTest counted) was silent and passed its second run.
run_silent_failures_again() {
  local log=$1 failures=$2 name again=0 passed=0
  while IFS= read -r name; do
    again=$((again + 1))
    if ctest --test-dir build-win64 --output-on-failure -R "^$(sed 's/[][\\.^$*+?()|{}]/\\&/g' <<<"$name")\$" \
      >build-win64/Testing/Temporary/again.log 2>&1; then
      passed=$((passed + 1))
      echo "Run once more: $name: its Wine process ended without any output (it did not start); passed the second time"
    else
      echo "Run once more: $name: its Wine process ended without any output (it did not start); failed again:"
      sed 's/^/    /' build-win64/Testing/Temporary/again.log
    fi
  done < <(silent_failures "$log")
  if ((again > 0 && passed == failures)); then
    status=0
  fi
}

list_left_out_files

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
run_log=build-win64/Testing/Temporary/WindowsRun.log
cp build-win64/Testing/Temporary/LastTest.log "$run_log"
if ((status != 0)); then
  run_silent_failures_again "$run_log" "$(wc -l <build-win64/Testing/Temporary/LastTestsFailed.log)"
fi
bash scripts/wine-run.sh --stop
list_skipped "$run_log"
# The runs inside the end-to-end tests that Wine did not start and that ran once more.
grep -h "^Run once more: " "$run_log" || true
exit "$status"
