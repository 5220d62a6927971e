#include "platform/CertificateName.h"

#include <algorithm>

namespace dorvane::platform {

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return Lower(x) == Lower(y); });
}

std::string_view WithoutFinalDot(std::string_view name) {
  if (!name.empty() && name.back() == '.') {
    name.remove_suffix(1);
  }
  return name;
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && SameIgnoringCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace

bool CertificateNameMatches(std::string_view pattern, std::string_view host) {
  pattern = WithoutFinalDot(pattern);
  host = WithoutFinalDot(host);
  if (pattern.empty() || host.empty()) {
    return false;
  }
  if (!pattern.starts_with("*.")) {
    return pattern.find('*') == std::string_view::npos && SameIgnoringCase(pattern, host);
  }
  // "*.example.org": the rest must hold two labels at least, and no other wildcard.
  const std::string_view rest = pattern.substr(1);  // ".example.org"
  if (rest.find('*') != std::string_view::npos || rest.find('.', 1) == std::string_view::npos) {
    return false;
  }
  const std::size_t firstDot = host.find('.');
  if (firstDot == 0 || firstDot == std::string_view::npos || StartsWithIgnoringCase(host, "xn--")) {
    return false;
  }
  return SameIgnoringCase(host.substr(firstDot), rest);
}

}  // namespace dorvane::platform
