#include "mail/MailSettings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace dorvane {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

class MailSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { Clear(); }
  void TearDown() override { Clear(); }
  static void Clear() {
    unsetenv("DORVANE_TIMEOUT");
    unsetenv("DORVANE_TRACE");
    unsetenv("DORVANE_CHARSET");
  }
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
}

TEST_F(MailSettingsTest, OneTimeoutReplacesEveryWait) {
  setenv("DORVANE_TIMEOUT", "7", 1);
  const MailSettings settings = MailSettings::FromEnvironment();
  for (const auto wait : {settings.Connect, settings.Greeting, settings.Hello, settings.Mail,
                          settings.Rcpt, settings.Data, settings.DataEnd, settings.Send}) {
    EXPECT_EQ(wait, seconds(7));
  }
  EXPECT_EQ(settings.Quit, seconds(5));  // a QUIT wait stays brief

  setenv("DORVANE_TIMEOUT", "1", 1);
  EXPECT_EQ(MailSettings::FromEnvironment().Quit, seconds(1));
}

TEST_F(MailSettingsTest, IgnoresValuesThatAreNotWholeSeconds) {
  for (const char* text : {"", "0", "-3", "1.5", "10s", " 10", "abc"}) {
    setenv("DORVANE_TIMEOUT", text, 1);
    EXPECT_EQ(MailSettings::FromEnvironment().Mail, minutes(5)) << '"' << text << '"';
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

}  // namespace
}  // namespace dorvane
