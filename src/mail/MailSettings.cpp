#include "mail/MailSettings.h"

#include <algorithm>
#include <charconv>
#include <string_view>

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

}  // namespace

MailSettings MailSettings::FromEnvironment() {
  MailSettings settings;
  long long seconds = 0;
  if (ParseSeconds(Environment("DORVANE_TIMEOUT"), seconds)) {
    const Duration limit = std::chrono::seconds(seconds);
    for (Duration* wait : {&settings.Connect, &settings.Greeting, &settings.Hello, &settings.Mail,
                           &settings.Rcpt, &settings.Data, &settings.DataEnd, &settings.Send}) {
      *wait = limit;
    }
    settings.Quit = std::min(settings.Quit, limit);
  }
  settings.Trace = Environment("DORVANE_TRACE") == "1";
  if (Bytes charset = Environment("DORVANE_CHARSET"); IsCharsetName(charset)) {
    settings.Charset = std::move(charset);
  }
  return settings;
}

}  // namespace dorvane
