#!/usr/bin/env bash
# Builds the program in Release (build-release/), without the test suite, and makes its
# Debian package, build-release/dorvane_<version>_<architecture>.deb, with the
# dependencies that dpkg-shlibdeps reads off the binary, and checks that it holds the
# program, the manual page and the documentation (README, changelog, copyright).
#   bash scripts/package.sh               make the package
#   bash scripts/package.sh --round-trip  then install it with apt-get, run the installed
#                                         program and find its manual page, and remove it
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
source scripts/configure.sh

ensure_packages "${PROGRAM_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}"

# A roff mistake shows only as a warning of man's formatter: treat any as an error.
man_warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l man/dorvane.1 2>&1 >/dev/null)
if [[ -n $man_warnings ]]; then
  printf 'man/dorvane.1:\n%s\n' "$man_warnings" >&2
  exit 1
fi

# The package holds the program alone: its tests are built and run in the other builds.
# DORVANE_WERROR=ON (as CI exports it) makes any compiler warning an error here too; it is
# passed every time, so that a build folder configured before keeps no other choice.
configure_build build-release -DCMAKE_BUILD_TYPE=Release -DDORVANE_TESTS=OFF \
  -DDORVANE_WERROR="${DORVANE_WERROR:-OFF}"
cmake --build build-release -j"$(nproc)"
rm -f build-release/dorvane_*.deb
(cd build-release && cpack -G DEB)
deb=$(realpath build-release/dorvane_*.deb)
echo "package: $deb"
dpkg-deb --field "$deb" Package Version Architecture Depends
if ! dpkg-deb --field "$deb" Depends | grep -q 'libc6'; then
  echo "the package names no dependency on the C library: dpkg-shlibdeps did not run" >&2
  exit 1
fi
contents=$(dpkg -c "$deb")
for file in /usr/bin/dorvane /usr/share/man/man1/dorvane.1.gz /usr/share/doc/dorvane/copyright \
  /usr/share/doc/dorvane/changelog.gz /usr/share/doc/dorvane/README.md.gz; do
  if ! grep -q " \.$file\$" <<<"$contents"; then
    echo "the package does not hold $file" >&2
    exit 1
  fi
done

if [[ ${1:-} != --round-trip ]]; then
  exit 0
fi

if dpkg-query -W -f='${Status}' dorvane 2>/dev/null | grep -q "install ok installed"; then
  echo "a dorvane package is installed already; the round trip would replace and remove it" >&2
  exit 1
fi
as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$deb"
trap 'as_root env DEBIAN_FRONTEND=noninteractive apt-get remove -y -q dorvane' EXIT

installed=$(dpkg-query -L dorvane)
for file in /usr/bin/dorvane /usr/share/man/man1/dorvane.1.gz; do
  if ! grep -qx "$file" <<<"$installed"; then
    echo "the package does not install $file" >&2
    exit 1
  fi
done
/usr/bin/dorvane --version
manual=$(man -w dorvane)
echo "manual page: $manual"
[[ $manual == /usr/share/man/man1/dorvane.1.gz ]]
