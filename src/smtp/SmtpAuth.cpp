/*
 * Settles how to log in and builds the credentials a login sends. Mechanism names are cut out of
 * the EHLO extensions in upper case and matched against upper-case literals, unless the caller
 * forces a mechanism, which is then taken even if the server doesn't list it. The remaining
 * functions classify the prompts of a LOGIN dialogue and encode the initial responses. They share
 * no state, so the caller carries each result to the next step.
 */
#include "smtp/SmtpAuth.h"

#include <algorithm>

#include "base/Base64.h"

namespace dorvane {

namespace {

// Changes a to z only, whatever the locale; other bytes, such as UTF-8 in a decoded prompt, stay
// as they are.
Bytes UpperCase(std::string_view text) {
  Bytes upper(text);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
  return upper;
}

bool Lists(const std::vector<Bytes>& offered, std::string_view name) {
  return std::find(offered.begin(), offered.end(), name) != offered.end();
}

}  // namespace

std::optional<std::vector<Bytes>> OfferedMechanisms(const std::vector<Bytes>& extensions) {
  for (const Bytes& extension : extensions) {
    if (extension.size() < 4 ||
        CompareNoCase(std::string_view(extension).substr(0, 4), "AUTH") != 0 ||
        (extension.size() > 4 && extension[4] != ' ' && extension[4] != '=')) {
      continue;
    }
    std::vector<Bytes> names;
    // The min keeps substr from throwing on a bare "AUTH" of 4 characters, which gives an empty
    // list rather than nullopt. "AUTH=LOGIN PLAIN" leaves "LOGIN PLAIN".
    std::string_view rest =
        std::string_view(extension).substr(std::min<std::size_t>(5, extension.size()));
    while (!rest.empty()) {
      const auto blank = rest.find(' ');
      if (const std::string_view name = rest.substr(0, blank); !name.empty()) {
        names.push_back(UpperCase(name));
      }
      rest.remove_prefix(blank == std::string_view::npos ? rest.size() : blank + 1);
    }
    // The first AUTH line decides; later ones are not read.
    return names;
  }
  return std::nullopt;
}

std::optional<AuthMechanism> ChooseMechanism(AuthMechanism forced,
                                             const std::optional<std::vector<Bytes>>& offered) {
  if (forced != AuthMechanism::kFromServer) {
    return forced;
  }
  if (!offered) {
    return std::nullopt;  // no AUTH line: the server takes no login
  }
  if (Lists(*offered, "LOGIN")) {
    return AuthMechanism::kLogin;
  }
  if (Lists(*offered, "PLAIN")) {
    return AuthMechanism::kPlain;
  }
  return std::nullopt;
}

LoginPrompt PromptOf(std::string_view replyText) {
  // "334 " and the base64 text of the first line.
  const std::string_view line = replyText.substr(0, replyText.find_first_of("\r\n"));
  const Bytes prompt = UpperCase(Base64Decode(line.size() > 4 ? line.substr(4) : ""));
  // The password test comes first, so a prompt such as "Login password:" counts as a password
  // prompt although it also contains "LOGIN".
  if (prompt.find("PASS") != Bytes::npos) {
    return LoginPrompt::kPassword;
  }
  if (prompt.find("USER") != Bytes::npos || prompt.find("LOGIN") != Bytes::npos) {
    return LoginPrompt::kUsername;
  }
  return LoginPrompt::kUnknown;
}

SecretText PlainInitialResponse(std::string_view login, std::string_view password) {
  SecretText message;
  // The explicit length of 1 matters: a view made from the bare literal would end at the NUL and
  // be empty.
  message.Append(std::string_view("\0", 1));
  message.Append(login);
  message.Append(std::string_view("\0", 1));
  message.Append(password);
  return SecretText(Base64Encode(message.View()));
}

SecretText Xoauth2InitialResponse(std::string_view login, std::string_view token) {
  SecretText message("user=");
  message.Append(login);
  // The octal escape ends before the "a"; written in hex, "\x1a" would swallow it as a digit.
  message.Append("\1auth=Bearer ");
  message.Append(token);
  message.Append("\1\1");
  return SecretText(Base64Encode(message.View()));
}

}  // namespace dorvane
