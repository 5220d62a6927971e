#!/usr/bin/env bash
# Runs clang-tidy (the checks are in .clang-tidy at the top) over every translation unit of
# src/ in a build folder's compile database, two at a time, and fails on any finding.
#   bash scripts/tidy-check.sh [BUILD_DIR [PATH...]]
# BUILD_DIR defaults to build/ (configured first when it does not exist yet); PATHs, e.g.
# src/smtp or src/base/Bytes.cpp, narrow the run to the units under them.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
source scripts/configure.sh

ensure_packages "${BUILD_PACKAGES[@]}" clang-tidy python3
dir=${1:-build}
shift || true
# Configuring again refreshes the database (new files) and keeps the folder's own settings.
if [[ -f $dir/CMakeCache.txt ]]; then
  cmake -S . -B "$dir" >/dev/null
else
  configure_build "$dir" >/dev/null
fi

prefixes=("$PWD/src/")
if (($# > 0)); then
  prefixes=()
  for path in "$@"; do
    prefixes+=("$(realpath -m "$path")")
  done
fi
# The units of the database under the prefixes, NUL-separated. The build's own compiler
# may be GCC: clang-tidy's compiler is told to pass over warning options it does not know.
units() {
  python3 - "$dir/compile_commands.json" "${prefixes[@]}" <<'EOF'
import json, os, sys
entries = json.load(open(sys.argv[1]))
files = sorted({os.path.normpath(os.path.join(e["directory"], e["file"])) for e in entries})
for name in files:
    if any(name == p or name.startswith(p.rstrip("/") + "/") for p in sys.argv[2:]):
        sys.stdout.write(name + "\0")
EOF
}

report=$(mktemp)
trap 'rm -f "$report"' EXIT
status=0
# clang's own "N warnings generated." lines count the suppressed ones too: left out.
units | xargs -0 -r -n1 -P2 clang-tidy -p "$dir" --quiet --extra-arg=-Wno-unknown-warning-option \
  2>&1 | sed -E '/^[0-9]+ (warning|error)s? (and [0-9]+ errors? )?generated\.$/d' |
  tee "$report" || status=$?
if ((status != 0)); then
  # A header's finding shows once for every unit that includes it; counted once here.
  echo "clang-tidy findings per file:"
  grep -E '^/.*: (warning|error): .*\[[a-z0-9.,-]+\]$' "$report" | sort -u |
    sed -E "s|^$PWD/||; s|:.*||" | uniq -c | sort -rn
fi
exit "$status"
