#!/usr/bin/env bash
# Runs the end-to-end sends (plain, with attachments, with AUTH, over TLS, the failure
# paths) with the program under valgrind's memcheck against the test SMTP servers. Any
# memory error or definite/indirect leak makes valgrind exit 99, which fails the test
# that ran it.
#   bash scripts/valgrind.sh           every delivery test
#   bash scripts/valgrind.sh --quick   a short selection (CI)
# DORVANE_BIN chooses the program (default: build/dorvane, built when missing).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
source scripts/configure.sh

ensure_packages valgrind "${TEST_PACKAGES[@]}"
program=${DORVANE_BIN:-build/dorvane}
if [[ ! -x $program ]]; then
  bash scripts/build.sh
fi
export DORVANE_BIN
DORVANE_BIN=$(realpath "$program")
# The misbehaving servers among the tests are served by the scripted peer program, which
# runs as it is (only the program under test runs under valgrind).
peer=${DORVANE_SCRIPTED_PEER:-build/tests/dorvane_scripted_peer}
if [[ ! -x $peer ]]; then
  ensure_packages "${BUILD_PACKAGES[@]}"
  configure_build build
  cmake --build build -j"$(nproc)" --target dorvane_scripted_peer
  peer=build/tests/dorvane_scripted_peer
fi
export DORVANE_SCRIPTED_PEER
DORVANE_SCRIPTED_PEER=$(realpath "$peer")

selection=(test_mail_delivery test_secure_delivery test_secure_peers)
if [[ ${1:-} == --quick ]]; then
  selection=(
    test_mail_delivery.PlainMessage.test_arrives_with_its_headers_and_body
    test_mail_delivery.Attachments.test_files_arrive_byte_for_byte
    test_mail_delivery.Attachments.test_missing_file_fails_before_connecting
    test_mail_delivery.Authentication.test_login_refused_and_password_never_traced
    test_mail_delivery.Failures.test_unreachable_server
    test_secure_delivery.Delivery.test_login_and_attachment_arrive_intact_over_tls
    test_secure_delivery.CertificateChecks.test_each_fault_ends_the_mail_before_auth_and_mail
    test_secure_peers.StartTlsFaults.test_each_fault_ends_the_mail_before_auth_and_mail
  )
fi

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
export DORVANE_WRAPPER="valgrind --quiet --leak-check=full --errors-for-leak-kinds=definite,indirect --error-exitcode=99 --log-file=$logs/memcheck.%p.log"

status=0
(cd tests/e2e && /usr/bin/python3 -m unittest -v "${selection[@]}") || status=$?

for log in "$logs"/*.log; do
  if [[ -s $log ]]; then
    echo "--- valgrind report $(basename "$log"):"
    cat "$log"
  fi
done
if ((status == 0)); then
  echo "valgrind: no memory errors and no leaks in the sends above"
else
  echo "valgrind: FAILED (exit code 99 in a test means valgrind found errors or leaks)"
fi
exit "$status"
