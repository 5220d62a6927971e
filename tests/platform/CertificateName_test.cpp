#include "platform/CertificateName.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "platform/posix/CertificateCheck.h"
#endif

namespace dorvane::platform {
namespace {

#ifndef _WIN32
struct CertificateFree {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
using CertificatePtr = std::unique_ptr<X509, CertificateFree>;

// A certificate holding only what the host check reads: the DNS name given as its
// alternative name, or none, and the common name given in its subject.
CertificatePtr CertificateNaming(const std::string& dnsName, const std::string& commonName = "") {
  CertificatePtr certificate(X509_new());
  if (!dnsName.empty() || commonName.empty()) {
    GENERAL_NAMES* names = GENERAL_NAMES_new();
    GENERAL_NAME* name = GENERAL_NAME_new();
    ASN1_IA5STRING* text = ASN1_IA5STRING_new();
    ASN1_STRING_set(text, dnsName.data(), static_cast<int>(dnsName.size()));
    GENERAL_NAME_set0_value(name, GEN_DNS, text);
    sk_GENERAL_NAME_push(names, name);
    X509_add1_ext_i2d(certificate.get(), NID_subject_alt_name, names, 0, 0);
    GENERAL_NAMES_free(names);
  }
  if (!commonName.empty()) {
    X509_NAME_add_entry_by_txt(X509_get_subject_name(certificate.get()), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                               0);
  }
  return certificate;
}

// OpenSSL's check as the TLS stream sets it up: the host as StartTls hands it on (a host
// it refuses never reaches the library), with the stream's flags.
bool OpenSslMatches(const CertificatePtr& certificate, std::string_view host) {
  const std::string name = CertificateHostName(host);
  return !name.empty() && X509_check_host(certificate.get(), name.data(), name.size(),
                                          posix::HostCheckFlags(name), nullptr) == 1;
}
#endif

// Each back-end's check of a certificate that names pattern as its DNS name: our own rule
// (the Windows stream's), and OpenSSL's where it is the library.
std::vector<std::pair<const char*, std::function<bool(const char*, const char*)>>> BackEnds() {
  std::vector<std::pair<const char*, std::function<bool(const char*, const char*)>>> backEnds = {
      {"neutral", [](const char* pattern, const char* host) {
         return CertificateNameMatches(pattern, host);
       }}};
#ifndef _WIN32
  backEnds.emplace_back("OpenSSL", [](const char* pattern, const char* host) {
    return OpenSslMatches(CertificateNaming(pattern), host);
  });
#endif
  return backEnds;
}

TEST(CertificateName, ExactNamesAndWholeLabelWildcards) {
  struct Case {
    const char* Pattern;
    const char* Host;
    bool Matches;
  };
  // clang-format off
  const Case cases[] = {
      {"localhost",          "localhost",               true},
      {"Mail.Example.ORG",   "mail.example.org",        true},
      {"mail.example.org.",  "mail.example.org",        false},  // no DNS name of a certificate ends in a dot
      {"mail.example.org",   "mail.example.org.",       true},   // the host's final dot is dropped
      {"*.example.org",      "mail.example.org.",       true},
      {"mail.example.org",   "mail.example.org.evil",   false},
      {"mail.example.org",   "smtp.example.org",        false},
      {"example.org",        "mail.example.org",        false},
      {"*.example.org",      "mail.example.org",        true},
      {"*.EXAMPLE.org",      "MAIL.example.org",        true},
      {"*.example.org",      "example.org",             false},  // one whole label, not none
      {"*.example.org",      "a.mail.example.org",      false},  // nor two
      {"*.example.org",      ".example.org",            false},  // no host: an empty label
      {"mail.example.org",   "mail..example.org",       false},
      {"*.example.org",      "*.example.org",           false},  // nor a host with a wildcard
      {"*.org",              "example.org",             false},  // a suffix alone
      {"mail*.example.org",  "mail1.example.org",       false},  // partial labels
      {"*mail.example.org",  "smail.example.org",       false},
      {"mail.*.org",         "mail.example.org",        false},  // only the left-most label
      {"*.*.org",            "a.example.org",           false},
      {"*.example.org",      "xn--bcher-kva.example.org", false},  // nor an internationalized one
      {"*.example.org",      "XN--bcher-kva.example.org", false},
      {"*.xn--bcher-kva.example", "a.xn--bcher-kva.example", true},
      {"*",                  "localhost",               false},
      {"",                   "",                        false},
      {"localhost",          "",                        false},
  };
  // clang-format on
  for (const auto& [backEnd, matches] : BackEnds()) {
    for (const Case& test : cases) {
      EXPECT_EQ(matches(test.Pattern, test.Host), test.Matches)
          << backEnd << ": " << test.Pattern << " for " << test.Host;
    }
  }
}

TEST(CertificateName, HostNameLosesOnlyItsFinalDot) {
  EXPECT_EQ(CertificateHostName("mail.example.org."), "mail.example.org");
  EXPECT_EQ(CertificateHostName("localhost"), "localhost");
  for (const char* unusable : {"", ".", "mail.example.org..", ".example.org", "a..b", "*.org"}) {
    EXPECT_EQ(CertificateHostName(unusable), "") << unusable;
  }
}

#ifndef _WIN32
// A certificate without a DNS name never names the host by its subject's common name.
TEST(CertificateName, OpenSslNeverTakesTheCommonName) {
  EXPECT_FALSE(OpenSslMatches(CertificateNaming("", "localhost"), "localhost"));
  EXPECT_TRUE(OpenSslMatches(CertificateNaming("localhost", "other.test"), "localhost"));
}
#endif

}  // namespace
}  // namespace dorvane::platform
