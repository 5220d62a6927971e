# Sourced by the project's scripts: the Debian packages each job needs, and a helper
# that installs only those missing (apt-get update runs only when one is missing).

# TLS: OpenSSL to build against, the system's trust store for the program, the openssl
# command for the test certificates, stunnel4 to put TLS in front of the benchmark's sink.
# The tests' private Postfix logs in through Cyrus SASL: saslpasswd2 (sasl2-bin) makes its
# user, libsasl2-modules brings the PLAIN and LOGIN mechanisms. dante-server is the SOCKS 5
# proxy the proxy tests start on loopback.
# The program alone (what a package needs), then with its tests.
PROGRAM_PACKAGES=(cmake ninja-build g++ libssl-dev ca-certificates)
BUILD_PACKAGES=("${PROGRAM_PACKAGES[@]}" libgtest-dev)
TEST_PACKAGES=(python3 python3-aiosmtpd postfix sasl2-bin libsasl2-modules time openssl dante-server)
# The fuzz build decodes the MIME encoders' output with GMime, found through pkg-config.
CHECK_PACKAGES=(valgrind clang libclang-rt-14-dev clang-tidy libgmime-3.0-dev pkg-config)
BENCH_PACKAGES=(postfix swaks curl msmtp time stunnel4 openssl)
# The Windows build: MinGW-w64 with posix threads, GoogleTest's sources, Wine to run it.
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix googletest wine wine64)
# The Debian package: dpkg-shlibdeps (dpkg-dev, file) and `man -w` for the round trip.
PACKAGE_PACKAGES=(dpkg-dev file man-db)

# Runs a command as root: directly when we are root, else through sudo.
as_root() {
  if [[ $(id -u) -eq 0 ]]; then
    "$@"
  else
    sudo "$@"
  fi
}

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
  as_root apt-get update -q
  as_root env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -q --no-install-recommends "${missing[@]}"
}
