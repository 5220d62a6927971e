#include "mail/MailSettings.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>
#include <utility>

#include "mail/qvCharset.h"
#include "platform/Environment.h"

namespace dorvane {

namespace {

constexpr long long kLongestLimit = 1'000'000;

Bytes Environment(std::string_view name) {
  return platform::ReadEnvironmentVariable(name).value_or(Bytes());
}

// Whole seconds, at least 1; anything else is ignored. Very long limits are cut to
// about eleven days, which keeps every deadline far from overflowing.
bool ParseSeconds(std::string_view text, long long& seconds) {
  const bool allDigits = !text.empty() && std::all_of(text.begin(), text.end(), &IsDecimalDigit);
  if (!allDigits) {
    return false;
  }
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (error == std::errc::result_out_of_range) {
    seconds = kLongestLimit;
  } else if (error != std::errc() || end != text.data() + text.size()) {
    return false;
  }
  seconds = std::min(seconds, kLongestLimit);
  return seconds >= 1;
}

// The choice that names the value (any case); nothing for an unlisted value.
template <typename Choice>
std::optional<Choice> Choose(std::string_view value,
                             std::initializer_list<std::pair<std::string_view, Choice>> choices) {
  for (const auto& [name, choice] : choices) {
    if (CompareNoCase(value, name) == 0) {
      return choice;
    }
  }
  return std::nullopt;
}

bool IsReadableFile(const std::string& name) {
  std::error_code error;
  return std::filesystem::is_regular_file(name, error) && std::ifstream(name).is_open();
}

// Reads one variable of a few named values into target; an unlisted value is kept as
// the reason the settings are unusable (the first such reason wins).
template <typename Choice>
void ReadChoice(MailSettings& settings, const char* variable, Choice& target,
                std::initializer_list<std::pair<std::string_view, Choice>> choices,
                std::string_view takes) {
  const Bytes value = Environment(variable);
  if (value.empty()) {
    return;
  }
  if (const auto choice = Choose<Choice>(value, choices)) {
    target = *choice;
  } else if (settings.Unusable.empty()) {
    settings.Unusable = Bytes(variable) + "=" + value + " is not usable: " + Bytes(takes);
  }
}

// How the connection is secured and which login is used.
void ReadSecuritySettings(MailSettings& settings) {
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
  if (const Bytes file = Environment("DORVANE_CAFILE"); !file.empty()) {
    if (IsReadableFile(file)) {
      settings.CaFile = file;
    } else if (settings.Unusable.empty()) {
      settings.Unusable = "DORVANE_CAFILE=" + file + " is not usable: no readable file";
    }
  }
}

}  // namespace

MailSettings MailSettings::FromEnvironment() {
  MailSettings settings;
  long long seconds = 0;
  if (ParseSeconds(Environment("DORVANE_TIMEOUT"), seconds)) {
    const Duration limit = std::chrono::seconds(seconds);
    for (Duration* wait :
         {&settings.Connect, &settings.Greeting, &settings.Hello, &settings.Mail, &settings.Rcpt,
          &settings.Data, &settings.DataEnd, &settings.Send, &settings.Handshake}) {
      *wait = limit;
    }
    settings.Quit = std::min(settings.Quit, limit);
  }
  settings.Trace = Environment("DORVANE_TRACE") == "1";
  if (Bytes charset = Environment("DORVANE_CHARSET"); IsCharsetName(charset)) {
    settings.Charset = std::move(charset);
  }
  ReadSecuritySettings(settings);
  return settings;
}

}  // namespace dorvane
