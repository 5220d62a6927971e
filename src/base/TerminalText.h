#pragma once
// Text from outside (a server's reply, a file name, an address) made safe to show on a
// terminal: nothing in it can move the cursor, change colours, set the title or turn the
// direction of the text.

#include <string_view>

#include "base/Bytes.h"

namespace dorvane {

// The text with every control character shown as "?": C0 but tab, DEL, C1 (U+0080 to
// U+009F, as a stray byte or UTF-8 encoded) and the bidirectional controls U+202A to
// U+202E and U+2066 to U+2069. Other UTF-8 and other 8-bit bytes pass unchanged.
Bytes Printable(std::string_view text);

}  // namespace dorvane
