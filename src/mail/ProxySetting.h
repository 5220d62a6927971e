#pragma once
// The SOCKS 5 proxy of DORVANE_PROXY as the mailer sees it: the URL read and checked, shown
// without its password, and what a failure through it makes of the mail.

#include <optional>
#include <string_view>

#include "base/Bytes.h"
#include "mail/SendOutcome.h"
#include "platform/SocksProxy.h"

namespace dorvane {

// "socks5://[user:password@]host[:port]" (the server's name looked up here) or "socks5h://..."
// (looked up by the proxy), either in any case; the port is 1080 unless given, the host
// takes the forms of a server field, and the user name and password may hold %XX escapes
// and take 1 to 255 bytes each. Nothing, with problem set, for any other text.
std::optional<platform::SocksProxy> ParseProxySetting(std::string_view text, Bytes& problem);

// The text with any password in it replaced by "***", for a message that quotes it.
Bytes ProxyTextShown(std::string_view text);

// The exit's kind of a failure through the proxy: the name service's "no such name" as for
// a server, a refused login as credentials, what may pass later as temporary, and a proxy
// that cannot do what is asked as permanent.
FailureKind KindOfProxyFailure(const platform::SocksOutcome& outcome);

// The reason line: the failure's words, and the fix where the failure points at one.
Bytes ProxyFailureReason(const platform::SocksOutcome& outcome, const platform::SocksProxy& proxy);

// Whether the failure is a lookup's (the element's code 1) rather than a connect's (2).
bool IsProxyLookupFailure(platform::SocksStatus status);

}  // namespace dorvane
