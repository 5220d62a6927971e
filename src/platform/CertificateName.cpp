/*
 * Decides whether a DNS name from a certificate covers a host. CertificateNameMatches first passes
 * the host through CertificateHostName, whose empty result fails the match. A pattern without a
 * leading "*." is then compared whole, a wildcard one only from the host's first dot on.
 */
#include "platform/CertificateName.h"

#include <algorithm>

namespace dorvane::platform {

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return Lower(x) == Lower(y); });
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && SameIgnoringCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace

std::string CertificateHostName(std::string_view serverName) {
  // Only one dot goes: "example.org.." still ends in a dot and is refused below.
  if (serverName.ends_with('.')) {
    serverName.remove_suffix(1);
  }
  const bool emptyLabel = serverName.empty() || serverName.front() == '.' ||
                          serverName.back() == '.' ||
                          serverName.find("..") != std::string_view::npos;
  if (emptyLabel || serverName.find('*') != std::string_view::npos) {
    return {};
  }
  return std::string(serverName);
}

bool CertificateNameMatches(std::string_view pattern, std::string_view host) {
  const std::string name = CertificateHostName(host);
  if (pattern.empty() || name.empty()) {
    return false;
  }
  if (!pattern.starts_with("*.")) {
    return pattern.find('*') == std::string_view::npos && SameIgnoringCase(pattern, name);
  }
  // "*.example.org": the rest must hold two labels at least, and no other wildcard.
  const std::string_view rest = pattern.substr(1);  // ".example.org"
  // The search starts at 1 to skip the leading dot: ".org" has no other and fails, ".example.org"
  // has one at 8.
  if (rest.find('*') != std::string_view::npos || rest.find('.', 1) == std::string_view::npos) {
    return false;
  }
  const std::size_t firstDot = name.find('.');
  if (firstDot == std::string::npos || StartsWithIgnoringCase(name, "xn--")) {
    return false;
  }
  // "mail.example.org" leaves ".example.org" here, but "a.mail.example.org" leaves
  // ".mail.example.org" and fails: "*" covers exactly one label.
  return SameIgnoringCase(std::string_view(name).substr(firstDot), rest);
}

}  // namespace dorvane::platform
