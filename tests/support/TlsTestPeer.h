#pragma once
// Test certificates and a one-connection TLS server on loopback, both made by the Python
// helpers in tests/e2e (tls_certificates.py, tls_peer.py) with the openssl command and
// Python's ssl module, so that our TLS stream meets a TLS implementation not its own.

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace dorvane::testing {

// A certificate authority and server certificates signed by it, in a temporary folder
// that lives as long as the object.
class TestCertificates {
 public:
  TestCertificates();
  ~TestCertificates();
  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;

  std::string Ca() const { return Folder_ + "/ca.pem"; }
  // A folder holding the authority the way a system's hashed trust store does.
  std::string Store() const { return Folder_ + "/store"; }
  // "good" (localhost, 127.0.0.1, ::1), "wrong_name" or "expired": certificate and key.
  std::string Certificate(const std::string& name) const { return Folder_ + "/" + name + ".pem"; }
  std::string Key(const std::string& name) const { return Folder_ + "/" + name + ".key"; }

 private:
  std::string Folder_;
};

// tls_peer.py in one of its modes; see that file for what each does.
class TlsTestPeer {
 public:
  explicit TlsTestPeer(const std::vector<std::string>& arguments);
  ~TlsTestPeer();
  TlsTestPeer(const TlsTestPeer&) = delete;
  TlsTestPeer& operator=(const TlsTestPeer&) = delete;

  std::uint16_t Port() const { return Port_; }
  // The next line the peer printed, without its line end; empty once it has ended.
  std::string NextLine();

 private:
  std::FILE* Output_ = nullptr;
  std::uint16_t Port_ = 0;
  pid_t Pid_ = 0;
};

}  // namespace dorvane::testing
