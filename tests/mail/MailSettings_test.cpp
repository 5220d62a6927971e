#include "mail/MailSettings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "support/CleanEnvironment.h"

namespace dorvane {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

class MailSettingsTest : public ::testing::Test {
 protected:
  static constexpr const char* kCaFile = "mail-settings-test-ca.pem";
  void SetUp() override { Clear(); }
  void TearDown() override {
    Clear();
    std::filesystem::remove(kCaFile);
  }
  static void Clear() { dorvane::testing::ClearDorvaneVariables(); }
};

TEST_F(MailSettingsTest, DefaultsFollowTheSmtpTimeouts) {
  const MailSettings settings = MailSettings::FromEnvironment();
  EXPECT_EQ(settings.Connect, seconds(60));
  EXPECT_EQ(settings.Greeting, minutes(5));
  EXPECT_EQ(settings.Hello, minutes(5));
  EXPECT_EQ(settings.Mail, minutes(5));
  EXPECT_EQ(settings.Rcpt, minutes(5));
  EXPECT_EQ(settings.Data, minutes(2));
  EXPECT_EQ(settings.DataEnd, minutes(10));
  EXPECT_EQ(settings.Send, minutes(3));
  EXPECT_LE(settings.Quit, seconds(5));
  EXPECT_FALSE(settings.Trace);
  EXPECT_EQ(settings.Charset, "UTF-8");
  EXPECT_EQ(settings.Handshake, seconds(60));
  EXPECT_EQ(settings.Tls, TlsPolicy::kAuto);
  EXPECT_EQ(settings.CaFile, "");
  EXPECT_TRUE(settings.VerifyCertificates);
  EXPECT_EQ(settings.Auth, AuthMechanism::kFromServer);
  EXPECT_EQ(settings.Unusable, "");
}

TEST_F(MailSettingsTest, OneTimeoutReplacesEveryWait) {
  setenv("DORVANE_TIMEOUT", "7", 1);
  const MailSettings settings = MailSettings::FromEnvironment();
  for (const auto wait :
       {settings.Connect, settings.Greeting, settings.Hello, settings.Mail, settings.Rcpt,
        settings.Data, settings.DataEnd, settings.Send, settings.Handshake}) {
    EXPECT_EQ(wait, seconds(7));
  }
  EXPECT_EQ(settings.Quit, seconds(5));  // a QUIT wait stays brief

  setenv("DORVANE_TIMEOUT", "1", 1);
  EXPECT_EQ(MailSettings::FromEnvironment().Quit, seconds(1));
}

TEST_F(MailSettingsTest, RefusesValuesThatAreNotWholeSeconds) {
  for (const char* text : {"", "0", "-3", "1.5", "10s", " 10", "abc"}) {
    setenv("DORVANE_TIMEOUT", text, 1);
    const MailSettings settings = MailSettings::FromEnvironment();
    EXPECT_EQ(settings.Mail, minutes(5)) << '"' << text << '"';
    // Empty counts as unset; anything else must not be taken silently for the defaults.
    EXPECT_EQ(settings.Unusable.empty(), *text == '\0') << '"' << text << '"';
  }
  setenv("DORVANE_TIMEOUT", "99999999999999999999999", 1);
  EXPECT_GT(MailSettings::FromEnvironment().Mail, minutes(5));  // cut to a long but safe limit
}

TEST_F(MailSettingsTest, TraceAndCharset) {
  setenv("DORVANE_TRACE", "1", 1);
  setenv("DORVANE_CHARSET", "windows-1251", 1);
  MailSettings settings = MailSettings::FromEnvironment();
  EXPECT_TRUE(settings.Trace);
  EXPECT_EQ(settings.Charset, "windows-1251");

  setenv("DORVANE_TRACE", "yes", 1);
  setenv("DORVANE_CHARSET", "utf-8\"\r\nBcc: someone", 1);  // would break the header line
  settings = MailSettings::FromEnvironment();
  EXPECT_FALSE(settings.Trace);
  EXPECT_EQ(settings.Charset, "UTF-8");
}

// The names a system's locale reports are taken as they are, not replaced by UTF-8.
TEST_F(MailSettingsTest, CharsetNamesFollowTheOneRule) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"ANSI_X3.4-1968", "ANSI_X3.4-1968"},
      {"ISO_8859-1:1987", "ISO_8859-1:1987"},
      {"windows 1251", "UTF-8"},
      {"koi8-r\n", "UTF-8"},
  };
  for (const auto& [value, declared] : cases) {
    setenv("DORVANE_CHARSET", value, 1);
    EXPECT_EQ(MailSettings::FromEnvironment().Charset, declared) << value;
  }
}

TEST_F(MailSettingsTest, SecuritySettingsTakeTheirValuesInAnyCase) {
  struct Case {
    const char* Variable;
    const char* Value;
    bool (*Holds)(const MailSettings&);
  };
  const std::vector<Case> cases = {
      {"DORVANE_TLS", "auto", [](const MailSettings& s) { return s.Tls == TlsPolicy::kAuto; }},
      {"DORVANE_TLS", "Required",
       [](const MailSettings& s) { return s.Tls == TlsPolicy::kRequired; }},
      {"DORVANE_TLS", "OFF", [](const MailSettings& s) { return s.Tls == TlsPolicy::kOff; }},
      {"DORVANE_TLS", "", [](const MailSettings& s) { return s.Tls == TlsPolicy::kAuto; }},
      {"DORVANE_TLS_VERIFY", "0", [](const MailSettings& s) { return !s.VerifyCertificates; }},
      {"DORVANE_TLS_VERIFY", "1", [](const MailSettings& s) { return s.VerifyCertificates; }},
      {"DORVANE_AUTH", "login",
       [](const MailSettings& s) { return s.Auth == AuthMechanism::kLogin; }},
      {"DORVANE_AUTH", "PLAIN",
       [](const MailSettings& s) { return s.Auth == AuthMechanism::kPlain; }},
      {"DORVANE_AUTH", "XOAuth2",
       [](const MailSettings& s) { return s.Auth == AuthMechanism::kXoauth2; }},
      {"DORVANE_CAFILE", kCaFile, [](const MailSettings& s) { return s.CaFile == kCaFile; }},
      {"DORVANE_TRACE", "0", [](const MailSettings& s) { return !s.Trace; }},
      {"DORVANE_PROGRESS", "0", [](const MailSettings& s) { return s.Progress == false; }},
      {"DORVANE_PROGRESS", "1", [](const MailSettings& s) { return s.Progress == true; }},
      {"DORVANE_PROGRESS", "", [](const MailSettings& s) { return !s.Progress.has_value(); }},
      {"DORVANE_BOX", "window",
       [](const MailSettings& s) { return s.Box == platform::BoxPlace::kWindow; }},
      {"DORVANE_BOX", "console",
       [](const MailSettings& s) { return s.Box == platform::BoxPlace::kConsole; }},
      {"DORVANE_PASSWORD", "s3cret", [](const MailSettings& s) { return s.Password == "s3cret"; }},
      {"DORVANE_DSN_RETURN", "Hdrs", [](const MailSettings& s) { return s.DsnReturn == "HDRS"; }},
      {"DORVANE_DSN_RETURN", "full", [](const MailSettings& s) { return s.DsnReturn == "FULL"; }},
      {"DORVANE_EHLO", "[IPv6:::1]", [](const MailSettings& s) { return s.Ehlo == "[IPv6:::1]"; }},
  };
  {
    std::ofstream pem(kCaFile);
    pem << "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
  }
  for (const Case& test : cases) {
    Clear();
    setenv(test.Variable, test.Value, 1);
    const MailSettings settings = MailSettings::FromEnvironment();
    EXPECT_TRUE(test.Holds(settings)) << test.Variable << '=' << test.Value;
    EXPECT_EQ(settings.Unusable, "") << test.Variable << '=' << test.Value;
  }
}

TEST_F(MailSettingsTest, UnusableValueNamesTheVariable) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"DORVANE_TIMEOUT", "abc"},
      {"DORVANE_TRACE", "2"},
      {"DORVANE_TRACE", "yes"},
      {"DORVANE_PROGRESS", "2"},
      {"DORVANE_PROGRESS", "yes"},
      {"DORVANE_BOX", "bogus"},
      {"DORVANE_CHARSET", "windows 1251"},
      {"DORVANE_CAFILE", "/etc/hostname"},  // a file, but no certificate in it
      {"DORVANE_TLS", "yes"},
      {"DORVANE_TLS", "starttls"},
      {"DORVANE_TLS", " off"},
      {"DORVANE_TLS_VERIFY", "no"},
      {"DORVANE_TLS_VERIFY", "false"},
      {"DORVANE_AUTH", "cram-md5"},
      {"DORVANE_CAFILE", "/no/such/ca.pem"},
      {"DORVANE_CAFILE", "/etc"},
      {"DORVANE_DSN_NOTIFY", "always"},
      {"DORVANE_DSN_NOTIFY", "never,failure"},
      {"DORVANE_DSN_NOTIFY", "success,,failure"},
      {"DORVANE_DSN_NOTIFY", "success;failure"},
      {"DORVANE_DSN_NOTIFY", "success,"},
      {"DORVANE_DSN_RETURN", "headers"},
      {"DORVANE_DSN_REQUIRED", "yes"},
      {"DORVANE_DSN_REQUIRED", "1"},  // with nothing to require
      {"DORVANE_EHLO", "laptop."},
      {"DORVANE_EHLO", "127.0.0.1"},
      {"DORVANE_EHLO", "host\r\nRSET"},
  };
  for (const auto& [variable, value] : cases) {
    Clear();
    setenv(variable, value, 1);
    const MailSettings settings = MailSettings::FromEnvironment();
    EXPECT_EQ(settings.Unusable.rfind(std::string(variable) + "=" + value + " is not usable", 0),
              0u)
        << settings.Unusable;
  }
  // An unusable value leaves its setting at the safe default.
  Clear();
  setenv("DORVANE_TLS", "never", 1);
  setenv("DORVANE_TLS_VERIFY", "off", 1);
  const MailSettings settings = MailSettings::FromEnvironment();
  EXPECT_EQ(settings.Tls, TlsPolicy::kAuto);
  EXPECT_TRUE(settings.VerifyCertificates);
  EXPECT_EQ(settings.Unusable.rfind("DORVANE_TLS=never", 0), 0u) << settings.Unusable;
}

// NOTIFY goes on the wire in one spelling, whatever the order and case it was written in.
TEST_F(MailSettingsTest, DsnNotifyIsNeverOrAListOfEvents) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"never", "NEVER"},
      {" Never ", "NEVER"},
      {"success", "SUCCESS"},
      {"delay, FAILURE,success", "SUCCESS,FAILURE,DELAY"},
      {"failure,failure", "FAILURE"},
  };
  for (const auto& [value, wire] : cases) {
    setenv("DORVANE_DSN_NOTIFY", value, 1);
    const MailSettings settings = MailSettings::FromEnvironment();
    EXPECT_EQ(settings.DsnNotify, wire) << value;
    EXPECT_EQ(settings.Unusable, "") << value;
  }
  setenv("DORVANE_DSN_REQUIRED", "1", 1);
  const MailSettings settings = MailSettings::FromEnvironment();
  EXPECT_TRUE(settings.DsnRequired);
  EXPECT_EQ(settings.Unusable, "");
}

}  // namespace
}  // namespace dorvane
