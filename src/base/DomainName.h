#pragma once
// The one check of a domain name the system makes itself: for EHLO and for Message-ID.

#include <string_view>

namespace dorvane {

// A name fit for EHLO and Message-ID: letters, digits, "-" and "." in labels that are
// not empty, at most 253 bytes.
bool IsPlausibleDomain(std::string_view name);

}  // namespace dorvane
