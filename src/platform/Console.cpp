/*
 * Builds the escape sequence that sets a terminal's title.
 */
#include "platform/Console.h"

namespace dorvane::platform {
namespace {

bool IsControlByte(unsigned char c) { return c < 32 || c == 127; }

}  // namespace

std::string TitleSequence(std::string_view title) {
  std::string sequence = "\x1b]0;";
  for (const char c : title) {
    // A BEL kept here would end the sequence early.
    if (!IsControlByte(static_cast<unsigned char>(c))) sequence += c;
  }
  sequence += '\a';
  return sequence;
}

}  // namespace dorvane::platform
