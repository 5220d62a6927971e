#!/usr/bin/env bash
# Runs a Windows program under Wine: the emulator CTest puts before every test command of
# the Windows build, and the runner of DORVANE_BIN in the end-to-end tests. The prefix is
# the build's own, build-win64/wine (never the home folder; scripts/windows.sh and a run by
# hand share it), Wine says nothing of its own, and the prefix is
# made and its services started once, with their output sent away: they never exit, and
# must not hold open the pipes of whoever captures a test's output.
#   scripts/wine-run.sh --prepare   makes the prefix and keeps its server running
#   scripts/wine-run.sh --stop      ends the prefix's server and services
set -euo pipefail

export WINEPREFIX=${WINEPREFIX:-$(cd "$(dirname "$0")/.." && pwd)/build-win64/wine}
export WINEDEBUG=-all
# Wine turns the arguments into the Windows command line in the locale's character set.
export LC_ALL=C.UTF-8
# No .NET or HTML engine in the prefix: nothing here needs them, and asking would stall.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
wine=/usr/lib/wine/wine64
ready=$WINEPREFIX/.dorvane-ready

prepare() {
  mkdir -p "$WINEPREFIX"
  (
    flock 9
    if [[ ! -f $ready ]]; then
      "$wine" wineboot --init </dev/null >/dev/null 2>&1 9>&-
      touch "$ready"
    fi
    # The server and the services outlive this script: they get neither the lock (9) nor
    # any pipe of the caller. The services start with the first program of a server, so
    # they are started here, every time, not by a test whose output is being captured.
    /usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1 9>&- || true
    "$wine" wineboot </dev/null >/dev/null 2>&1 9>&- || true
  ) 9>"$WINEPREFIX.lock"
}

case ${1:-} in
  --prepare)
    prepare
    exit 0
    ;;
  --stop)
    /usr/lib/wine/wineserver -k </dev/null >/dev/null 2>&1 || true
    exit 0
    ;;
esac

[[ -f $ready ]] || prepare
exec "$wine" "$@"
