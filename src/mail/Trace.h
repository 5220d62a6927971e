#pragma once
// The mailer's trace (DORVANE_TRACE=1): one line on standard error per line of text,
// "dorvane: " and a prefix before it, further lines of a text indented under the first.

#include <string_view>

#include "base/Bytes.h"

namespace dorvane {

// The text with its control bytes (all below 32 but tab, and DEL) shown as "?": a
// server's reply must not be able to drive the user's terminal through the trace.
Bytes Printable(std::string_view text);

class Trace {
 public:
  explicit Trace(bool on = false) : On_(on) {}
  bool On() const { return On_; }
  void Write(std::string_view prefix, std::string_view text) const;

 private:
  bool On_;
};

}  // namespace dorvane
