# Sourced by the project's scripts: the Debian packages each job needs, and a helper
# that installs only those missing (apt-get update runs only when one is missing).

BUILD_PACKAGES=(cmake ninja-build g++ libgtest-dev)
TEST_PACKAGES=(python3 python3-aiosmtpd time)
CHECK_PACKAGES=(valgrind clang libclang-rt-14-dev)
BENCH_PACKAGES=(postfix swaks curl time)
# The Windows build: MinGW-w64 with posix threads, GoogleTest's sources, Wine to run it.
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix googletest wine wine64)

ensure_packages() {
  local missing=() package
  for package in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$package")
    fi
  done
  if ((${#missing[@]} == 0)); then
    return 0
  fi
  echo "Installing missing packages: ${missing[*]}"
  local as_root=()
  if [[ $(id -u) -ne 0 ]]; then
    as_root=(sudo)
  fi
  "${as_root[@]}" apt-get update -q
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -q --no-install-recommends "${missing[@]}"
}
