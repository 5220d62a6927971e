#include "platform/CertificateName.h"

#include <gtest/gtest.h>

namespace dorvane::platform {
namespace {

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
      {"mail.example.org.",  "mail.example.org",        true},
      {"mail.example.org",   "mail.example.org.",       true},
      {"mail.example.org",   "mail.example.org.evil",   false},
      {"mail.example.org",   "smtp.example.org",        false},
      {"example.org",        "mail.example.org",        false},
      {"*.example.org",      "mail.example.org",        true},
      {"*.EXAMPLE.org",      "MAIL.example.org",        true},
      {"*.example.org",      "example.org",             false},  // one whole label, not none
      {"*.example.org",      "a.mail.example.org",      false},  // nor two
      {"*.example.org",      ".example.org",            false},
      {"*.org",              "example.org",             false},  // a suffix alone
      {"mail*.example.org",  "mail1.example.org",       false},  // partial labels
      {"*mail.example.org",  "smail.example.org",       false},
      {"mail.*.org",         "mail.example.org",        false},  // only the left-most label
      {"*.*.org",            "a.example.org",           false},
      {"*.example.org",      "xn--bcher-kva.example.org", false},
      {"*",                  "localhost",               false},
      {"",                   "",                        false},
      {"localhost",          "",                        false},
  };
  // clang-format on
  for (const Case& test : cases) {
    EXPECT_EQ(CertificateNameMatches(test.Pattern, test.Host), test.Matches)
        << test.Pattern << " for " << test.Host;
  }
}

}  // namespace
}  // namespace dorvane::platform
