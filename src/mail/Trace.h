#pragma once
// The mailer's trace (DORVANE_TRACE=1): one line on standard error per line of text,
// "dorvane: " and a prefix before it, further lines of a text indented under the first.
// Every line is shown through Printable: a server's reply must not drive the terminal.

#include <string_view>

#include "base/Bytes.h"
#include "base/TerminalText.h"

namespace dorvane {

class Trace {
 public:
  explicit Trace(bool on = false) : On_(on) {}
  bool On() const { return On_; }
  void Write(std::string_view prefix, std::string_view text) const;

 private:
  bool On_;
};

}  // namespace dorvane
