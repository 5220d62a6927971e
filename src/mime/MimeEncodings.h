#pragma once
// Text encodings of the mail: encoded words for header texts, and the charset names they
// declare. Base64 itself is in base/Base64.h.

#include <cstddef>
#include <string_view>

#include "base/Bytes.h"

namespace dorvane {

// True when the text holds a byte above 127.
bool HasBytesAbove127(std::string_view text);

// The one rule for a charset name taken from the user: 1 to 40 characters, each an
// ASCII letter, a digit or one of !#$%&'+-^_`{}~.: (registered names such as
// ANSI_X3.4-1968 or ISO_8859-1:1987 pass); no blank, quote or line break.
bool IsCharsetName(std::string_view charset);

// The charset name to declare: the given name when IsCharsetName holds, otherwise
// "UTF-8" (an empty or mangled name cannot break a header).
Bytes CleanCharsetName(std::string_view charset);

// True for the names of UTF-8 ("UTF-8", "utf8", ...).
bool IsUtf8CharsetName(std::string_view charset);

// A header text as RFC 2047 encoded words in charset when it holds bytes above 127;
// otherwise the text unchanged. Words are at most 75 characters and are joined by
// CR LF and a blank (folding), so the caller puts the result after "Name: ".
// In UTF-8 no character is split between two words.
Bytes EncodeHeaderText(std::string_view text, std::string_view charset);

// The same, keeping every line that holds a word within 76 characters when
// firstLineUsed characters (e.g. 9 for "Subject: ") precede the first word.
Bytes EncodeHeaderText(std::string_view text, std::string_view charset, std::size_t firstLineUsed);

// The text as RFC 2047 encoded words whatever it holds, laid out as EncodeHeaderText
// does; for a text that cannot stay as it is (a word too long to fold).
Bytes EncodeHeaderWords(std::string_view text, std::string_view charset, std::size_t firstLineUsed);

}  // namespace dorvane
