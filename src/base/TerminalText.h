#pragma once
// Text from outside (a server's reply, a file name, an address) made safe to show on a
// terminal: nothing in it can move the cursor, change colours, set the title or turn the
// direction of the text; and measured in columns, so that a line can be made to fit.

#include <cstddef>
#include <string_view>

#include "base/Bytes.h"

namespace dorvane {

// The text with every control character shown as "?": C0 but tab, DEL, C1 (U+0080 to
// U+009F), the invisible and direction marks (U+061C, U+200B to U+200F, U+2028 to
// U+202E, U+2060, U+2066 to U+2069, U+FEFF), and each byte that is not part of
// well-formed UTF-8 (a stray byte, an overlong form, an encoded surrogate).
// The result is well-formed UTF-8.
Bytes Printable(std::string_view text);

// The columns a terminal gives the text: two for the wide (East Asian, emoji) characters,
// one for any other character or stray byte, so that a line measured here never wraps.
std::size_t Columns(std::string_view text);

// The longest start of the text that takes at most columns columns, cut at a character.
std::string_view FirstColumns(std::string_view text, std::size_t columns);

// The text cut to at most limit bytes at a character boundary, followed by
// " [N more bytes cut]" when anything was cut.
Bytes CutToLength(std::string_view text, std::size_t limit);

}  // namespace dorvane
