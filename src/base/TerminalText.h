#pragma once
// Text from outside (a server's reply, a file name, an address) made safe to show on a
// terminal: nothing in it can move the cursor, change colours, set the title or turn the
// direction of the text; and measured in columns, so that a line can be made to fit.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/Bytes.h"

namespace dorvane {

// The text with every control character shown as "?": C0 but tab, DEL, C1 (U+0080 to
// U+009F), the invisible and direction marks (U+061C, U+200B to U+200F, U+2028 to
// U+202E, U+2060, U+2066 to U+2069, U+FEFF), and each byte that is not part of
// well-formed UTF-8 (a stray byte, an overlong form, an encoded surrogate).
// The result is well-formed UTF-8.
Bytes Printable(std::string_view text);

// The columns a terminal gives one character (a code point): 0, 1 or 2.
using CharacterWidth = std::size_t (*)(std::uint32_t codePoint);

// The rule of the Unicode tables, for a system that has none of its own: none for
// combining marks and other characters that join the one before or show nothing, two
// for the wide (East Asian) characters and emoji, one for the rest.
std::size_t TableWidth(std::uint32_t codePoint);

// The columns a terminal gives the text, each character measured by width and each stray
// byte taken as one column (Printable shows it as "?").
std::size_t Columns(std::string_view text, CharacterWidth width = TableWidth);

// The longest start of the text that takes at most columns columns, cut at a character;
// the marks that join the last character kept stay with it.
std::string_view FirstColumns(std::string_view text, std::size_t columns,
                              CharacterWidth width = TableWidth);

// The text cut to at most limit bytes at a character boundary, followed by
// " [N more bytes cut]" when anything was cut.
Bytes CutToLength(std::string_view text, std::size_t limit);

}  // namespace dorvane
