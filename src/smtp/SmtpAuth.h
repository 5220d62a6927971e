#pragma once
// The login mechanisms: which one to use with a server, and the initial responses of
// AUTH PLAIN (RFC 4616) and AUTH XOAUTH2 (an OAuth 2.0 access token).

#include <optional>
#include <string_view>
#include <vector>

#include "base/Bytes.h"
#include "base/SecretText.h"
#include "smtp/SessionSettings.h"

namespace dorvane {

// The mechanisms the EHLO extensions list on their AUTH line ("AUTH LOGIN PLAIN", or
// the old "AUTH=LOGIN"), in upper case; none when there is no AUTH line.
std::optional<std::vector<Bytes>> OfferedMechanisms(const std::vector<Bytes>& extensions);

// The mechanism to log in with: the one the user forced; else LOGIN when the server
// lists it; else PLAIN when listed; else none (also when there is no AUTH line).
std::optional<AuthMechanism> ChooseMechanism(AuthMechanism forced,
                                             const std::optional<std::vector<Bytes>>& offered);

// What a 334 reply to AUTH LOGIN asks for, by its decoded text: "Username:" (or any
// text naming a user or login), "Password:" (any text naming a password), or unknown.
enum class LoginPrompt { kUnknown, kUsername, kPassword };
LoginPrompt PromptOf(std::string_view replyText);

// base64 of NUL login NUL password; every buffer that held the credentials is wiped.
SecretText PlainInitialResponse(std::string_view login, std::string_view password);
// base64 of "user=" login ^A "auth=Bearer " token ^A ^A; as above.
SecretText Xoauth2InitialResponse(std::string_view login, std::string_view token);

}  // namespace dorvane
