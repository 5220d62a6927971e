/*
 * Checks how the text of the server field becomes a host, a port and the choice of implicit TLS,
 * and how host and port are written back. Parsing either yields all of these or nothing, so a
 * malformed port or host never falls back to a default. The tables pair each accepted form with
 * near misses, mainly around colons, which separate a port but also occur inside IPv6 addresses.
 */
#include "smtp/ServerAddress.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace dorvane {
namespace {

// A server text with the host and port it must give when the default port is 25.
struct AddressCase {
  const char* Text;
  std::optional<std::pair<const char*, std::uint16_t>> Expected;  // nothing: the connect step fails
};

TEST(ServerAddress, ParsesEveryFormOfTheServerField) {
  // A single colon starts a port, which must be plain digits from 1 to 65535. With more colons the
  // whole text has to be an IPv6 address, so "host:25:26" fails, and an address needs brackets to
  // carry a port. Brackets take nothing but IPv6. Without "::" there must be eight groups:
  // "1:2:3:4:5:6:7" has seven and is refused. A zone such as "%eth0" stays part of the host.
  const std::vector<AddressCase> cases = {
      {"mail.example.org", {{"mail.example.org", 25}}},
      {"mail.example.org:587", {{"mail.example.org", 587}}},
      {"  mail.example.org:2525 \t", {{"mail.example.org", 2525}}},
      {"192.0.2.1", {{"192.0.2.1", 25}}},
      {"192.0.2.1:465", {{"192.0.2.1", 465}}},
      {"2001:db8::1", {{"2001:db8::1", 25}}},
      {"::1", {{"::1", 25}}},
      {"2001:db8::25", {{"2001:db8::25", 25}}},  // a bare IPv6 address has no port
      {"[2001:db8::1]", {{"2001:db8::1", 25}}},
      {"[::1]:2525", {{"::1", 2525}}},
      {"host:65535", {{"host", 65535}}},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {":25", std::nullopt},
      {"[]:25", std::nullopt},
      {"host:", std::nullopt},
      {"host:0", std::nullopt},
      {"host:65536", std::nullopt},
      {"host:99999999999999999999", std::nullopt},
      {"host:25x", std::nullopt},
      {"host:-25", std::nullopt},
      {"host: 25", std::nullopt},
      {"[::1", std::nullopt},
      {"[::1]25", std::nullopt},
      {"[::1]:", std::nullopt},
      // No lookup can find these: a blank inside, a leading "-", colons that make no IPv6.
      {"mail server", std::nullopt},
      {"mail\tserver:25", std::nullopt},
      {"-host", std::nullopt},
      {"-host:25", std::nullopt},
      {"host:25:26", std::nullopt},
      {"[host]:25", std::nullopt},
      {"2001:db8::1::2", std::nullopt},
      {"1:2:3:4:5:6:7:8:9", std::nullopt},
      {"1:2:3:4:5:6:7", std::nullopt},
      {"12345::1", std::nullopt},
      {"1:2:3:4:5:6:7:8", {{"1:2:3:4:5:6:7:8", 25}}},
      {"::ffff:192.0.2.1", {{"::ffff:192.0.2.1", 25}}},
      {"fe80::1%eth0", {{"fe80::1%eth0", 25}}},
      {"[fe80::1%eth0]:587", {{"fe80::1%eth0", 587}}},
      {"mail-1.example.org", {{"mail-1.example.org", 25}}},
  };
  for (const AddressCase& test : cases) {
    const auto parsed = ParseServerAddress(test.Text, 25);
    if (!test.Expected) {
      // The text after << is evaluated only when the check fails, that is, when parsed holds a
      // value, so reading Host here is valid.
      EXPECT_FALSE(parsed.has_value()) << '"' << test.Text << "\" gave " << parsed->Host;
      continue;
    }
    // ASSERT leaves the test at once, which keeps the lines below from reading an empty result.
    ASSERT_TRUE(parsed.has_value()) << test.Text;
    EXPECT_EQ(parsed->Host, test.Expected->first) << test.Text;
    EXPECT_EQ(parsed->Port, test.Expected->second) << test.Text;
  }
}

// Like AddressCase, with the TLS choice added. Port and ImplicitTls are not looked at when Host is
// nullptr.
struct TlsFormCase {
  const char* Text;
  const char* Host;  // nullptr: not an address
  std::uint16_t Port;
  bool ImplicitTls;
};

TEST(ServerAddress, SchemesAndPort465ChooseHowTlsStarts) {
  const std::vector<TlsFormCase> cases = {
      {"mail.example.org", "mail.example.org", 25, false},
      {"mail.example.org:587", "mail.example.org", 587, false},
      {"mail.example.org:465", "mail.example.org", 465, true},
      {"192.0.2.1:465", "192.0.2.1", 465, true},
      {"[2001:db8::1]:465", "2001:db8::1", 465, true},
      {"smtps://mail.example.org", "mail.example.org", 465, true},
      {"SMTPS://mail.example.org:2465", "mail.example.org", 2465, true},
      {" smtps://[::1]:4650/ ", "::1", 4650, true},
      {"smtps://192.0.2.1", "192.0.2.1", 465, true},
      {"smtp://mail.example.org", "mail.example.org", 25, false},
      {"smtp://mail.example.org:587/", "mail.example.org", 587, false},
      {"smtp://mail.example.org:465", "mail.example.org", 465, false},  // the scheme says plain
      {"Smtp://[2001:db8::1]", "2001:db8::1", 25, false},
      {"smtps://", nullptr, 0, false},
      {"smtps://:465", nullptr, 0, false},
      {"smtp://host:0", nullptr, 0, false},
      {"smtps:/host", nullptr, 0, false},
      {"imaps://host", nullptr, 0, false},
  };
  for (const TlsFormCase& test : cases) {
    const auto parsed = ParseServerAddress(test.Text, 25);
    if (test.Host == nullptr) {
      EXPECT_FALSE(parsed.has_value()) << '"' << test.Text << "\" gave " << parsed->Host;
      continue;
    }
    ASSERT_TRUE(parsed.has_value()) << test.Text;
    EXPECT_EQ(parsed->Host, test.Host) << test.Text;
    EXPECT_EQ(parsed->Port, test.Port) << test.Text;
    EXPECT_EQ(parsed->ImplicitTls, test.ImplicitTls) << test.Text;
  }
}

TEST(ServerAddress, AddressLiteralsAreToldFromNames) {
  for (const char* address :
       {"192.0.2.1", "0.0.0.0", "255.255.255.255", "::1", "2001:db8::1", "::ffff:192.0.2.1"}) {
    EXPECT_TRUE(IsAddressLiteral(address)) << address;
  }
  for (const char* name : {"localhost", "mail.example.org", "192.0.2", "192.0.2.1.5", "256.0.0.1",
                           "1.2.3.a", "1..2.3", "1234.1.1.1", "192.0.2.1.example.org", ""}) {
    EXPECT_FALSE(IsAddressLiteral(name)) << name;
  }
}

TEST(ServerAddress, DefaultPortIsThePortProperty) {
  EXPECT_EQ(ParseServerAddress("host", 587)->Port, 587);
  EXPECT_EQ(ParseServerAddress("host:26", 587)->Port, 26);
  // A default port of 0 is refused just like a written ":0".
  EXPECT_FALSE(ParseServerAddress("host", 0).has_value());
}

TEST(ServerAddress, WrittenBackWithItsPort) {
  // Each text names its port, since the port is written back even when it is the default. IPv6
  // gets its brackets again: without them "2001:db8::1:25" would read as one longer address.
  for (const char* text : {"mail.example.org:25", "192.0.2.1:587", "[2001:db8::1]:25"}) {
    EXPECT_EQ(HostAndPort(*ParseServerAddress(text, 25)), text);
  }
}

}  // namespace
}  // namespace dorvane
