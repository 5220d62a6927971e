#!/usr/bin/env bash
# Builds the fuzz configuration (clang, libFuzzer, ASan, UBSan) into build-fuzz/ and runs
# every fuzz target for a number of seconds each, as many at once as there are cores (each
# target runs in one process on one core); the results are printed in the targets' order.
#
#   fuzz/run.sh [SECONDS] [TARGET...]
#
# SECONDS defaults to 60; 0 only replays the seeds and the kept corpus once. TARGET names
# (TextToNumber, ...) limit the run to those targets. Each target keeps what it learns in
# fuzz/corpus-<target>/ (not committed) and starts from fuzz/seeds/<target>/ as well.
# Exits non-zero when a target fails, after printing the reproducer's path.
set -euo pipefail

seconds="${1:-60}"
shift || true
if ! [[ "$seconds" =~ ^[0-9]+$ ]]; then
  echo "usage: $0 [SECONDS] [TARGET...]" >&2
  exit 2
fi

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-fuzz"
cxx="${CXX:-clang++}"
if ! command -v "$cxx" >/dev/null || ! "$cxx" --version | grep -q clang; then
  echo "fuzz/run.sh needs clang++ with its runtime libraries (Debian: clang, libclang-rt-14-dev)" >&2
  exit 2
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
  -DDORVANE_FUZZ=ON -DDORVANE_TESTS=OFF -DDORVANE_UNITY=ON >/dev/null
cmake --build "$build" -j2 >/dev/null

if [[ $# -gt 0 ]]; then
  targets=("$@")
else
  targets=()
  for binary in "$build"/fuzz/*_fuzz; do
    [[ -x "$binary" ]] && targets+=("$(basename "$binary" _fuzz)")
  done
fi
if [[ ${#targets[@]} -eq 0 ]]; then
  echo "no fuzz targets were built" >&2
  exit 2
fi

# Runs one target and prints its result; fails when the target found a fault.
run_target() {
  local target=$1 binary corpus seeds artifacts log inputs limit runs reproducer
  binary="$build/fuzz/${target}_fuzz"
  if [[ ! -x "$binary" ]]; then
    echo "$target: no such fuzz target"
    return 1
  fi
  corpus="$root/fuzz/corpus-$target"
  seeds="$root/fuzz/seeds/$target"
  artifacts="$build/artifacts/$target"
  log="$build/logs/$target.log"
  mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
  rm -f "$artifacts"/*
  inputs=("$corpus")
  [[ -d "$seeds" ]] && inputs+=("$seeds")

  if [[ "$seconds" -eq 0 ]]; then
    limit=(-runs=0)
  else
    limit=(-max_total_time="$seconds")
  fi
  if "$binary" "${limit[@]}" -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$artifacts/" \
       "${inputs[@]}" >"$log" 2>&1; then
    runs="$(grep -o 'Done [0-9]* runs' "$log" | tail -1 || true)"
    echo "$target: ok (${runs:-no runs reported}; corpus $(find "$corpus" -type f | wc -l) inputs)"
    return 0
  fi
  echo "$target: FAILED (whole output in $log):"
  grep -E 'broken property|ERROR:|runtime error|SUMMARY:' "$log" | head -n 10 | sed 's/^/    /' || true
  for reproducer in "$artifacts"/*; do
    [[ -e "$reproducer" ]] || continue
    echo "$target: reproducer $reproducer"
    echo "    replay: $binary $reproducer"
  done
  return 1
}

# Each target's result goes to results/<target>: its printed lines, and a last line with
# its exit status.
results="$build/results"
rm -rf "$results"
mkdir -p "$results"
parallel=$(nproc)
for target in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= parallel)); do
    wait -n || true
  done
  (
    status=0
    run_target "$target" >"$results/$target" 2>&1 || status=$?
    echo "$status" >>"$results/$target"
  ) &
done
wait

failed=0
for target in "${targets[@]}"; do
  sed '$d' "$results/$target"
  [[ $(tail -n 1 "$results/$target") == 0 ]] || failed=1
done
exit "$failed"
