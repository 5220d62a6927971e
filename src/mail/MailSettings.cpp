/*
 * Builds one MailSettings from the DORVANE_ environment variables. FromEnvironment starts from the
 * defaults and runs the readers one after another on the same object; a usable value replaces its
 * default, and a bad one goes through MarkUnusable, which keeps the first reason in Unusable.
 * Nothing throws or stops at a bad value, so the caller has to look at Unusable before using the
 * rest. The order of the readers matters: ReadFingerprint looks at what ReadSecuritySettings
 * stored, and the first complaint is the one reported. Copy duplicates a finished object field by
 * field, and LoginPassword decides when the password read here is used.
 */
#include "mail/MailSettings.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "mail/MailAddress.h"
#include "mail/ProxySetting.h"
#include "mime/MimeEncodings.h"
#include "platform/ClientIdentity.h"
#include "platform/Environment.h"

namespace dorvane {

namespace {

// In seconds: 1,000,000 / 86,400 is a little over 11.5 days.
constexpr long long kLongestLimit = 1'000'000;

// Unset and empty both come back as empty Bytes, so the readers need only one test to leave a
// default alone.
Bytes Environment(std::string_view name) {
  return platform::ReadEnvironmentVariable(name).value_or(Bytes());
}

// Whole seconds, at least 1. Very long limits are cut to about eleven days, which keeps
// every deadline far from overflowing.
bool ParseSeconds(std::string_view text, long long& seconds) {
  // all_of is true for an empty range, hence the separate test. The digit check also keeps out a
  // minus sign, which from_chars would take for a signed type.
  const bool allDigits = !text.empty() && std::all_of(text.begin(), text.end(), &IsDecimalDigit);
  if (!allDigits) {
    return false;
  }
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // On overflow from_chars leaves seconds untouched. The text is digits only, so the number can
  // only be too large: "99999999999999999999" becomes 1,000,000 instead of being refused.
  if (error == std::errc::result_out_of_range) {
    seconds = kLongestLimit;
  } else if (error != std::errc() || end != text.data() + text.size()) {
    return false;
  }
  seconds = std::min(seconds, kLongestLimit);
  // "0" and "000" parse but fail here, with seconds already overwritten, so the caller must not
  // use it after false.
  return seconds >= 1;
}

// Later calls change nothing once a reason is held. The value is copied into that text as given,
// so a caller with a secret in its value must pass a form fit to be shown.
void MarkUnusable(MailSettings& settings, std::string_view variable, std::string_view value,
                  std::string_view takes) {
  if (settings.Unusable.empty()) {
    settings.Unusable = Bytes(variable) + "=" + Bytes(value) + " is not usable: " + Bytes(takes);
  }
}

// The choice that names the value (any case); nothing for an unlisted value.
template <typename Choice>
std::optional<Choice> Choose(std::string_view value,
                             std::initializer_list<std::pair<std::string_view, Choice>> choices) {
  // Listed names are tried in order and must match as a whole; blanks around the value are not
  // trimmed, so " auto" names nothing.
  for (const auto& [name, choice] : choices) {
    if (CompareNoCase(value, name) == 0) {
      return choice;
    }
  }
  return std::nullopt;
}

// A readable file that holds at least one PEM certificate; the TLS library reads it for
// real, this only makes a wrong file fail before the server is bothered.
bool HoldsCertificate(const std::string& name) {
  // With an error_code the check gives false for a missing or unreachable path instead of
  // throwing; a directory is turned down here too.
  std::error_code error;
  if (!std::filesystem::is_regular_file(name, error)) return false;
  std::ifstream file(name, std::ios::binary);
  if (!file.is_open()) return false;
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration. The marker may stand anywhere, so text ahead of the first certificate does no
  // harm.
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return text.find("-----BEGIN CERTIFICATE-----") != std::string::npos;
}

// Reads one variable of a few named values into target; an unlisted value is kept as
// the reason the settings are unusable (the first such reason wins).
template <typename Choice>
void ReadChoice(MailSettings& settings, const char* variable, Choice& target,
                std::initializer_list<std::pair<std::string_view, Choice>> choices,
                std::string_view takes) {
  // An empty variable leaves target with the value it came in with, and so does an unlisted one
  // below.
  const Bytes value = Environment(variable);
  if (value.empty()) {
    return;
  }
  // This tests whether a choice was found, not the choice itself: for a bool, "0" yields an
  // optional that holds false, which still counts as found and is stored.
  if (const auto choice = Choose<Choice>(value, choices)) {
    target = *choice;
  } else {
    MarkUnusable(settings, variable, value, takes);
  }
}

// A switch: exactly 0 or 1.
void ReadSwitch(MailSettings& settings, const char* variable, bool& target) {
  ReadChoice<bool>(settings, variable, target, {{"0", false}, {"1", true}}, "0 or 1");
}

// How the connection is secured and which login is used.
void ReadSecuritySettings(MailSettings& settings) {
  // Must run before ReadFingerprint, which needs the final VerifyCertificates to notice two
  // settings that contradict each other.
  ReadChoice<TlsPolicy>(
      settings, "DORVANE_TLS", settings.Tls,
      {{"auto", TlsPolicy::kAuto}, {"required", TlsPolicy::kRequired}, {"off", TlsPolicy::kOff}},
      "auto, required or off");
  ReadChoice<bool>(settings, "DORVANE_TLS_VERIFY", settings.VerifyCertificates,
                   {{"1", true}, {"0", false}}, "0 (no check) or 1");
  ReadChoice<AuthMechanism>(settings, "DORVANE_AUTH", settings.Auth,
                            {{"login", AuthMechanism::kLogin},
                             {"plain", AuthMechanism::kPlain},
                             {"xoauth2", AuthMechanism::kXoauth2}},
                            "login, plain or xoauth2");
  // CaFile is set only once the file has passed the check; otherwise the path appears in the
  // reason alone.
  if (const Bytes file = Environment("DORVANE_CAFILE"); !file.empty()) {
    if (HoldsCertificate(file)) {
      settings.CaFile = file;
    } else {
      MarkUnusable(settings, "DORVANE_CAFILE", file,
                   "no readable file with a PEM certificate (-----BEGIN CERTIFICATE-----)");
    }
  }
}

// 64 hex digits in any case, colons anywhere between them (as tools print a fingerprint).
void ReadFingerprint(MailSettings& settings) {
  const Bytes text = Environment("DORVANE_TLS_FINGERPRINT");
  if (text.empty()) return;
  Bytes digits;
  // Colons are dropped wherever they stand, so "AB:CD" and "ABCD" read alike; a blank stays in and
  // fails the hex test.
  for (const char c : text) {
    if (c != ':') digits += c;
  }
  // True for no digits at all, as when the text is just ":"; the length test after it refuses that
  // case.
  const bool hex =
      std::all_of(digits.begin(), digits.end(), [](char c) { return HexDigitValue(c) >= 0; });
  // 40 hex digits are the 20 bytes of a SHA-1 hash, an easy mix-up that gets its own hint. Every
  // other misfit gets the general one.
  if (!hex || digits.size() != 64) {
    MarkUnusable(settings, "DORVANE_TLS_FINGERPRINT", text,
                 hex && digits.size() == 40
                     ? "that is a SHA-1 fingerprint; give the SHA-256 one (openssl x509 -noout "
                       "-fingerprint -sha256 -in CERT)"
                     : "the SHA-256 fingerprint of the server's certificate: 64 hex digits, "
                       "colons allowed");
    return;
  }
  // Two digits make one byte, the high half first: "A0" gives 10 * 16 + 0 = 160. The 64 digits
  // checked above become 32 raw bytes, and i + 1 stays in range because the count is even. Bytes
  // are appended, so this must run once per settings object.
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    settings.Fingerprint +=
        static_cast<char>(HexDigitValue(digits[i]) * 16 + HexDigitValue(digits[i + 1]));
  }
  // Pinning a certificate and accepting any certificate exclude each other. Neither wins quietly:
  // the settings become unusable, and the reason names DORVANE_TLS_VERIFY, although the
  // fingerprint itself was fine.
  if (!settings.VerifyCertificates) {
    MarkUnusable(settings, "DORVANE_TLS_VERIFY", "0",
                 "it turns every check of the certificate off, where DORVANE_TLS_FINGERPRINT "
                 "pins one; set only one of them");
  }
}

// Both files or neither, checked as the TLS library will read them.
void ReadClientIdentity(MailSettings& settings) {
  // One path without the other is reported under the variable that was set, with the missing one
  // named in the reason.
  const Bytes certificate = Environment("DORVANE_CLIENT_CERT");
  const Bytes key = Environment("DORVANE_CLIENT_KEY");
  if (certificate.empty() && key.empty()) return;
  if (key.empty()) {
    MarkUnusable(settings, "DORVANE_CLIENT_CERT", certificate,
                 "it needs its key in DORVANE_CLIENT_KEY");
    return;
  }
  if (certificate.empty()) {
    MarkUnusable(settings, "DORVANE_CLIENT_KEY", key,
                 "it needs its certificate in DORVANE_CLIENT_CERT");
    return;
  }
  // The two paths are checked as a pair and stored together under kNone alone, so the settings
  // never hold a certificate without its key.
  const platform::ClientIdentityCheck check = platform::CheckClientIdentity(certificate, key);
  switch (check.Fault) {
    case platform::ClientIdentityFault::kNone:
      settings.ClientCertificate = certificate;
      settings.ClientKey = key;
      return;
    // An unsupported identity is reported under the certificate's variable, with the detail the
    // check supplied.
    case platform::ClientIdentityFault::kCertificate:
    case platform::ClientIdentityFault::kUnsupported:
      MarkUnusable(settings, "DORVANE_CLIENT_CERT", certificate, check.Detail);
      return;
    case platform::ClientIdentityFault::kKey:
      MarkUnusable(settings, "DORVANE_CLIENT_KEY", key, check.Detail);
      return;
    // Both files can be read on their own here, so the reason is written out in place of
    // check.Detail.
    case platform::ClientIdentityFault::kMismatch:
      MarkUnusable(settings, "DORVANE_CLIENT_KEY", key,
                   "not the key of the certificate in DORVANE_CLIENT_CERT");
      return;
  }
}

// The URL may carry the proxy's password: it is held as a secret and never shown.
void ReadProxy(MailSettings& settings) {
  const SecretText text(Environment("DORVANE_PROXY"));
  if (text.empty()) return;
  Bytes problem;
  if (auto proxy = ParseProxySetting(text.View(), problem)) {
    settings.Proxy = std::move(*proxy);
  } else {
    // MarkUnusable puts its value into a text meant for the user, so the raw URL must not be
    // passed to it; ProxyTextShown gives the form to print.
    MarkUnusable(settings, "DORVANE_PROXY", ProxyTextShown(text.View()), problem);
  }
}

// No value is refused here, so a password never ends up in Unusable. An empty variable gives an
// empty Password, which LoginPassword treats like an unset one.
void ReadPassword(MailSettings& settings) {
  if (std::optional<Bytes> password = platform::ReadEnvironmentVariable("DORVANE_PASSWORD")) {
    settings.Password = SecretText(std::move(*password));
  }
}

void ReadTimeout(MailSettings& settings) {
  const Bytes text = Environment("DORVANE_TIMEOUT");
  if (text.empty()) return;
  // Only a placeholder: every path that reaches the waits below has had it set by ParseSeconds.
  long long seconds = 0;
  if (!ParseSeconds(text, seconds)) {
    MarkUnusable(settings, "DORVANE_TIMEOUT", text, "whole seconds, 1 or more");
    return;
  }
  const MailSettings::Duration limit = std::chrono::seconds(seconds);
  // Pointers let one loop write into the settings themselves. A wait added to the session that
  // should follow DORVANE_TIMEOUT has to be listed here.
  for (MailSettings::Duration* wait :
       {&settings.Connect, &settings.Greeting, &settings.Hello, &settings.Mail, &settings.Rcpt,
        &settings.Data, &settings.DataEnd, &settings.Send, &settings.Handshake}) {
    *wait = limit;
  }
  // QUIT's wait is only ever shortened: a limit of 2 brings a longer one down to 2 seconds, while
  // a large limit leaves it as it was.
  settings.Quit = std::min(settings.Quit, limit);
}

// A whole number from 1 to kMostConnections; more would weigh on the server more than
// they would speed the batch.
void ReadConnections(MailSettings& settings) {
  const Bytes text = Environment("DORVANE_CONNECTIONS");
  if (text.empty()) return;
  const bool allDigits = std::all_of(text.begin(), text.end(), &IsDecimalDigit);
  int count = 0;
  // Unlike ParseSeconds, a number too large for an int is an error here, not a cap: 16 passes,
  // while 17 and 99999999999 are both refused.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  if (!allDigits || error != std::errc() || end != text.data() + text.size() || count < 1 ||
      count > MailSettings::kMostConnections) {
    MarkUnusable(settings, "DORVANE_CONNECTIONS", text,
                 "a whole number of connections from 1 to " +
                     std::to_string(MailSettings::kMostConnections));
    return;
  }
  settings.Connections = count;
}

// What the user sees: the trace, the progress line, the charset of the texts, the boxes.
void ReadOutputSettings(MailSettings& settings) {
  ReadSwitch(settings, "DORVANE_TRACE", settings.Trace);
  // Progress has a third state, none, which ReadSwitch cannot leave in place, so it reads into a
  // scratch bool. For "yes" it records the reason, and the test for "0" or "1" keeps Progress at
  // none rather than false.
  if (const Bytes progress = Environment("DORVANE_PROGRESS"); !progress.empty()) {
    bool on = false;
    ReadSwitch(settings, "DORVANE_PROGRESS", on);
    if (progress == "0" || progress == "1") settings.Progress = on;
  }
  // The name is moved only in the accepted branch; the other one still needs it for the reason.
  if (Bytes charset = Environment("DORVANE_CHARSET"); !charset.empty()) {
    if (IsCharsetName(charset)) {
      settings.Charset = std::move(charset);
    } else {
      MarkUnusable(settings, "DORVANE_CHARSET", charset,
                   "a charset name without blanks, such as UTF-8 or ISO-8859-1");
    }
  }
  // Compared exactly, as it always was.
  const Bytes box = Environment("DORVANE_BOX");
  // Case counts here, unlike in ReadChoice: "Window" falls through to the last branch and is
  // refused.
  if (box == "window") {
    settings.Box = platform::BoxPlace::kWindow;
  } else if (box == "console") {
    settings.Box = platform::BoxPlace::kConsole;
  } else if (!box.empty()) {
    MarkUnusable(settings, "DORVANE_BOX", box, "window or console");
  }
}

// NOTIFY's value as it goes on the wire: "NEVER" alone, or any of SUCCESS, FAILURE and
// DELAY in that order (a repeated one counts once); nothing for any other text.
std::optional<Bytes> NotifyValue(std::string_view text) {
  static constexpr std::string_view kEvents[] = {"SUCCESS", "FAILURE", "DELAY"};
  bool listed[std::size(kEvents)] = {};
  std::size_t items = 0;
  bool never = false;
  // The bound is <=, so the text after a last comma is looked at even when empty: "success," has 8
  // bytes, start becomes 8, and the empty item is unknown and refused. Without a further comma,
  // start ends at size + 1 and the loop stops.
  for (std::size_t start = 0; start <= text.size(); ++items) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string_view item = TrimBlanksAndTabs(text.substr(start, comma - start));
    bool known = false;
    if (CompareNoCase(item, "NEVER") == 0) known = never = true;
    for (std::size_t i = 0; i < std::size(kEvents); ++i) {
      if (CompareNoCase(item, kEvents[i]) == 0) known = listed[i] = true;
    }
    if (!known) return std::nullopt;
    start = comma + 1;
  }
  // items counts pieces, not distinct names, so "never,delay" and "never,never" are both refused.
  if (never) return items == 1 ? std::optional<Bytes>("NEVER") : std::nullopt;
  Bytes value;
  // Walking kEvents rather than the input gives the fixed order: "delay, success" becomes
  // "SUCCESS,DELAY".
  for (std::size_t i = 0; i < std::size(kEvents); ++i) {
    if (!listed[i]) continue;
    if (!value.empty()) value += ',';
    value += kEvents[i];
  }
  return value;
}

// Delivery status notifications (RFC 3461), BDAT and the name we declare.
void ReadEnvelopeSettings(MailSettings& settings) {
  if (const Bytes notify = Environment("DORVANE_DSN_NOTIFY"); !notify.empty()) {
    if (std::optional<Bytes> value = NotifyValue(notify)) {
      settings.DsnNotify = std::move(*value);
    } else {
      MarkUnusable(settings, "DORVANE_DSN_NOTIFY", notify,
                   "never, or any of success, failure and delay separated by \",\"");
    }
  }
  // Here the choices map to the text for the wire, so "Full" in any case is stored as "FULL".
  ReadChoice<Bytes>(settings, "DORVANE_DSN_RETURN", settings.DsnReturn,
                    {{"full", "FULL"}, {"hdrs", "HDRS"}}, "full or hdrs");
  ReadChoice<bool>(settings, "DORVANE_CHUNKING", settings.Chunking, {{"on", true}, {"off", false}},
                   "on or off");
  ReadSwitch(settings, "DORVANE_DSN_REQUIRED", settings.DsnRequired);
  // Has to come after both DSN values are read, since AsksForDsn looks at them. If one was given
  // but refused, its own reason came first and is the one kept.
  if (settings.DsnRequired && !settings.AsksForDsn()) {
    // Most likely a misspelt companion: requiring nothing would go unnoticed.
    MarkUnusable(settings, "DORVANE_DSN_REQUIRED", "1",
                 "it needs DORVANE_DSN_NOTIFY or DORVANE_DSN_RETURN");
  }
  if (Bytes name = Environment("DORVANE_EHLO"); !name.empty()) {
    if (IsGreetingName(name)) {
      settings.Ehlo = std::move(name);
    } else {
      MarkUnusable(settings, "DORVANE_EHLO", name,
                   "a domain name (mail.example.org) or an address literal ([192.0.2.7], "
                   "[IPv6:2001:db8::7])");
    }
  }
}

}  // namespace

// All readers run even after one has found a fault. The password is read last, and only for a
// caller that asked for it.
MailSettings MailSettings::FromEnvironment(Secrets secrets) {
  MailSettings settings;
  ReadTimeout(settings);
  ReadConnections(settings);
  ReadOutputSettings(settings);
  ReadSecuritySettings(settings);
  ReadEnvelopeSettings(settings);
  ReadFingerprint(settings);
  ReadClientIdentity(settings);
  ReadProxy(settings);
  if (secrets == Secrets::kRead) ReadPassword(settings);
  return settings;
}

// Fields are listed by hand, so one added to MailSettings, SessionSettings or the proxy setting
// must be added here too; otherwise the copy silently keeps its default.
MailSettings MailSettings::Copy() const {
  MailSettings copy;
  // A reference to the base part of copy, not a second object: what is written through it lands in
  // the result.
  SessionSettings& session = copy;
  session.Connect = Connect;
  session.Greeting = Greeting;
  session.Hello = Hello;
  session.Mail = Mail;
  session.Rcpt = Rcpt;
  session.Data = Data;
  session.DataEnd = DataEnd;
  session.Send = Send;
  session.Handshake = Handshake;
  session.Quit = Quit;
  session.Trace = Trace;
  session.TraceLabel = TraceLabel;
  session.Tls = Tls;
  session.CaFile = CaFile;
  session.VerifyCertificates = VerifyCertificates;
  session.Fingerprint = Fingerprint;
  session.ClientCertificate = ClientCertificate;
  session.ClientKey = ClientKey;
  // Without a proxy the copy's stays unset. With one it is created first and then filled, its
  // password wrapped in a new SecretText.
  if (Proxy) {
    session.Proxy.emplace();
    session.Proxy->Host = Proxy->Host;
    session.Proxy->Port = Proxy->Port;
    session.Proxy->ResolveAtProxy = Proxy->ResolveAtProxy;
    session.Proxy->User = Proxy->User;
    session.Proxy->Password = SecretText(Proxy->Password.View());
  }
  session.Auth = Auth;
  session.Chunking = Chunking;
  session.Ehlo = Ehlo;
  copy.Progress = Progress;
  copy.Charset = Charset;
  copy.Box = Box;
  copy.Password = SecretText(Password.View());
  copy.DsnNotify = DsnNotify;
  copy.DsnReturn = DsnReturn;
  copy.DsnRequired = DsnRequired;
  copy.Connections = Connections;
  copy.Unusable = Unusable;
  return copy;
}

// A typed password wins over the setting. With no login the typed value comes back even when
// empty, so DORVANE_PASSWORD alone never causes a login.
SecretText LoginPassword(std::string_view login, SecretText typed, SecretText passwordSetting) {
  if (typed.empty() && !login.empty()) return passwordSetting;
  return typed;
}

}  // namespace dorvane
