#include "mail/MailSettings.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/ProcessId.h"
#include "support/CleanEnvironment.h"

namespace dorvane {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

class MailSettingsTest : public ::testing::Test {
 protected:
  // A file of this process's own: the fixture's tests run side by side in processes of
  // their own, and one's TearDown must not take another's file away.
  static const char* CaFile() {
    static const std::string name =
        "mail-settings-test-ca-" + std::to_string(platform::CurrentProcessId()) + ".pem";
    return name.c_str();
  }
  void SetUp() override { Clear(); }
  void TearDown() override {
    Clear();
    std::filesystem::remove(CaFile());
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
      {"DORVANE_CAFILE", CaFile(), [](const MailSettings& s) { return s.CaFile == CaFile(); }},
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
      {"DORVANE_CHUNKING", "OFF", [](const MailSettings& s) { return !s.Chunking; }},
      {"DORVANE_CHUNKING", "", [](const MailSettings& s) { return s.Chunking; }},
      {"DORVANE_CONNECTIONS", "1", [](const MailSettings& s) { return s.Connections == 1; }},
      {"DORVANE_CONNECTIONS", "16", [](const MailSettings& s) { return s.Connections == 16; }},
      {"DORVANE_CONNECTIONS", "", [](const MailSettings& s) { return s.Connections == 1; }},
  };
  {
    std::ofstream pem(CaFile());
    pem << "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
  }
  for (const Case& test : cases) {
    Clear();
    setenv(test.Variable, test.Value, 1);
    const MailSettings settings = MailSettings::FromEnvironment();
    EXPECT_TRUE(test.Holds(settings)) << test.Variable << '=' << test.Value;
    EXPECT_EQ(settings.Unusable, "") << test.Variable << '=' << test.Value;
    // The settings a run hands down to each reader are the ones it read.
    EXPECT_TRUE(test.Holds(settings.Copy())) << "copy of " << test.Variable << '=' << test.Value;
  }
}

// Read once, handed down: a copy holds every setting the environment gave, the secrets
// and the reason the settings are unusable included.
TEST_F(MailSettingsTest, ACopyHoldsWhatWasRead) {
  setenv("DORVANE_TIMEOUT", "9", 1);
  setenv("DORVANE_TRACE", "1", 1);
  setenv("DORVANE_CHARSET", "ISO-8859-1", 1);
  setenv("DORVANE_TLS", "required", 1);
  setenv("DORVANE_TLS_FINGERPRINT", std::string(64, 'a').c_str(), 1);
  setenv("DORVANE_PROXY", "socks5h://user:proxy-pw@127.0.0.1:1081", 1);
  setenv("DORVANE_DSN_NOTIFY", "failure", 1);
  setenv("DORVANE_DSN_REQUIRED", "1", 1);
  setenv("DORVANE_EHLO", "client.example.org", 1);
  setenv("DORVANE_PASSWORD", "s3cret", 1);
  setenv("DORVANE_BOX", "bogus", 1);
  const MailSettings read = MailSettings::FromEnvironment();
  const MailSettings copy = read.Copy();
  EXPECT_EQ(copy.Mail, seconds(9));
  EXPECT_EQ(copy.Quit, read.Quit);
  EXPECT_TRUE(copy.Trace);
  EXPECT_EQ(copy.Charset, "ISO-8859-1");
  EXPECT_EQ(copy.Tls, TlsPolicy::kRequired);
  EXPECT_EQ(copy.Fingerprint, read.Fingerprint);
  EXPECT_EQ(copy.Fingerprint.size(), 32u);
  ASSERT_TRUE(copy.Proxy.has_value());
  EXPECT_EQ(copy.Proxy->Host, "127.0.0.1");
  EXPECT_EQ(copy.Proxy->Port, 1081);
  EXPECT_TRUE(copy.Proxy->ResolveAtProxy);
  EXPECT_EQ(copy.Proxy->User, "user");
  EXPECT_EQ(copy.Proxy->Password, "proxy-pw");
  EXPECT_EQ(copy.DsnNotify, "FAILURE");
  EXPECT_TRUE(copy.DsnRequired);
  EXPECT_EQ(copy.Ehlo, "client.example.org");
  EXPECT_EQ(copy.Password, "s3cret");
  EXPECT_EQ(copy.Unusable, read.Unusable);
  EXPECT_FALSE(copy.Unusable.empty());
}

// The login's password: the one typed, or DORVANE_PASSWORD for a login typed without one.
TEST(LoginPassword, TakesTheSettingOnlyForALoginWithoutAPassword) {
  struct Case {
    const char* Login;
    const char* Typed;
    const char* Setting;
    const char* Taken;
  };
  const Case cases[] = {
      {"me", "typed", "env", "typed"},
      {"me", "", "env", "env"},
      {"", "", "env", ""},  // no login: no password either
      {"", "typed", "env", "typed"},
      {"me", "", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LoginPassword(c.Login, SecretText(c.Typed), SecretText(c.Setting)), c.Taken)
        << c.Login << '/' << c.Typed << '/' << c.Setting;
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
      {"DORVANE_CHUNKING", "0"},
      {"DORVANE_CONNECTIONS", "0"},
      {"DORVANE_CONNECTIONS", "17"},
      {"DORVANE_CONNECTIONS", "x"},
      {"DORVANE_CONNECTIONS", "+4"},
      {"DORVANE_CONNECTIONS", "99999999999"},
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

TEST_F(MailSettingsTest, ProxyUrlGivesTheProxyAndItsLogin) {
  struct Case {
    const char* Value;
    const char* Host;
    std::uint16_t Port;
    bool ResolveAtProxy;
    const char* User;
    const char* Password;
  };
  const std::vector<Case> cases = {
      {"socks5://127.0.0.1:9050", "127.0.0.1", 9050, false, "", ""},
      {"SOCKS5H://proxy.example.org/", "proxy.example.org", 1080, true, "", ""},
      {"socks5://[::1]:1081", "::1", 1081, false, "", ""},
      // The first ":" ends the user name, the last "@" the password; escapes are decoded.
      {"socks5h://me:p@ss:w%40rd%25@proxy:1080", "proxy", 1080, true, "me", "p@ss:w@rd%"},
      {"socks5://m%3Ae:x@proxy", "proxy", 1080, false, "m:e", "x"},
  };
  for (const Case& test : cases) {
    Clear();
    setenv("DORVANE_PROXY", test.Value, 1);
    const MailSettings settings = MailSettings::FromEnvironment();
    ASSERT_TRUE(settings.Proxy.has_value()) << test.Value << ": " << settings.Unusable;
    EXPECT_EQ(settings.Proxy->Host, test.Host) << test.Value;
    EXPECT_EQ(settings.Proxy->Port, test.Port) << test.Value;
    EXPECT_EQ(settings.Proxy->ResolveAtProxy, test.ResolveAtProxy) << test.Value;
    EXPECT_EQ(settings.Proxy->User, test.User) << test.Value;
    EXPECT_EQ(settings.Proxy->Password.View(), test.Password) << test.Value;
  }
}

TEST_F(MailSettingsTest, UnusableProxyIsNamedWithoutItsPassword) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      // value, as the reason shows it
      {"http://proxy:3128", "http://proxy:3128"},
      {"socks4://proxy", "socks4://proxy"},
      {"socks5://", "socks5://"},
      {"socks5://proxy:0", "socks5://proxy:0"},
      {"socks5://proxy:65536", "socks5://proxy:65536"},
      {"socks5://proxy host:1080", "socks5://proxy host:1080"},
      {"socks5://me@proxy", "socks5://me@proxy"},  // a user name needs a password
      {"socks5://:secret@proxy", "socks5://:***@proxy"},
      {"socks5://me:secret%4@proxy", "socks5://me:***@proxy"},
      {"socks5://me:" + std::string(256, 's') + "@proxy", "socks5://me:***@proxy"},
      {"me:secret@proxy", "me:***@proxy"},
  };
  for (const auto& [value, shown] : cases) {
    Clear();
    setenv("DORVANE_PROXY", value.c_str(), 1);
    const MailSettings settings = MailSettings::FromEnvironment();
    EXPECT_FALSE(settings.Proxy.has_value()) << value;
    EXPECT_EQ(settings.Unusable.rfind("DORVANE_PROXY=" + shown + " is not usable: ", 0), 0u)
        << settings.Unusable;
    EXPECT_EQ(settings.Unusable.find("secret"), std::string::npos) << settings.Unusable;
  }
}

TEST_F(MailSettingsTest, FingerprintTakesSha256HexWithOrWithoutColons) {
  const std::string colons =
      "18:B2:91:EA:74:1C:E0:D4:29:B3:55:16:5D:BB:64:91:2A:E8:E6:21:1E:EC:1A:0B:E0:99:11:2E:9B:79:"
      "9D:A0";
  std::string bare;
  for (const char c : colons) {
    if (c != ':') bare += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  for (const std::string& value : {colons, bare}) {
    Clear();
    setenv("DORVANE_TLS_FINGERPRINT", value.c_str(), 1);
    const MailSettings settings = MailSettings::FromEnvironment();
    EXPECT_EQ(settings.Unusable, "") << value;
    ASSERT_EQ(settings.Fingerprint.size(), 32u) << value;
    EXPECT_EQ(static_cast<unsigned char>(settings.Fingerprint[0]), 0x18);
    EXPECT_EQ(static_cast<unsigned char>(settings.Fingerprint[31]), 0xA0);
  }

  const std::vector<std::pair<std::string, std::string>> unusable = {
      // value, words of the reason
      {bare.substr(0, 40), "that is a SHA-1 fingerprint"},
      {bare.substr(1), "64 hex digits"},
      {"g" + bare.substr(1), "64 hex digits"},
      {"SHA256 Fingerprint=" + colons, "64 hex digits"},
  };
  for (const auto& [value, words] : unusable) {
    Clear();
    setenv("DORVANE_TLS_FINGERPRINT", value.c_str(), 1);
    const MailSettings settings = MailSettings::FromEnvironment();
    EXPECT_EQ(settings.Fingerprint, "") << value;
    EXPECT_EQ(settings.Unusable.rfind("DORVANE_TLS_FINGERPRINT=" + value + " is not usable", 0), 0u)
        << settings.Unusable;
    EXPECT_NE(settings.Unusable.find(words), std::string::npos) << settings.Unusable;
  }
}

}  // namespace
}  // namespace dorvane
