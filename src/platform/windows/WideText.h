#pragma once
// UTF-8 and UTF-16 for the wide system calls: the program's texts are UTF-8 bytes, the
// system's own texts are UTF-16.

#include <string>
#include <string_view>

namespace dorvane::platform::windows {

// Invalid UTF-8 becomes U+FFFD, as the system's own conversion does.
std::wstring WideFromUtf8(std::string_view text);

// Unpaired surrogates become U+FFFD.
std::string Utf8FromWide(std::wstring_view text);

}  // namespace dorvane::platform::windows
