#pragma once
// The mailer's trace (DORVANE_TRACE=1): one line on standard error per line of text,
// "dorvane: " and a prefix before it, further lines of a text indented under the first.
// Every text passes the run's masks first, so that no secret the run has used is shown,
// then Printable: a server's reply must not drive the terminal. A label (a connection's
// number among several) goes before every line, continuation lines included, so that
// each can be found by it.

#include <string>
#include <string_view>
#include <utility>

#include "smtp/SecretMasks.h"

namespace dorvane {

class Trace {
 public:
  // masks must outlive the trace and its copies.
  Trace(bool on, const SecretMasks& masks, std::string label = {})
      : On_(on), Masks_(&masks), Label_(std::move(label)) {}
  bool On() const { return On_; }
  // Writes the text masked.
  void Write(std::string_view prefix, std::string_view text) const;

 private:
  bool On_;
  const SecretMasks* Masks_;
  std::string Label_;
};

}  // namespace dorvane
