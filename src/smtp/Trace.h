#pragma once
// The mailer's trace (DORVANE_TRACE=1): one line on standard error per line of text,
// "dorvane: " and a prefix before it, further lines of a text indented under the first.
// Every line is shown through Printable: a server's reply must not drive the terminal.
// The trace is also where the mailer's printed texts lose their secrets: Masked replaces
// every credential it was told to hide, and a copy of a trace hides what the original
// hides, so the dialogue and the mail's outcome share one list.

#include <memory>
#include <string_view>
#include <vector>

#include "base/Bytes.h"
#include "base/SecretText.h"
#include "base/TerminalText.h"

namespace dorvane {

class Trace {
 public:
  // What a hidden text is shown as.
  static constexpr std::string_view kMask = "****";

  explicit Trace(bool on = false);
  bool On() const { return On_; }
  // Writes the text masked.
  void Write(std::string_view prefix, std::string_view text) const;

  // From now on, every occurrence of secret is hidden in what this trace and its copies
  // write or mask; an empty secret is ignored.
  void Hide(std::string_view secret);
  // The text with every hidden secret replaced by kMask.
  Bytes Masked(std::string_view text) const;
  // Wipes the secrets: from now on nothing more is hidden.
  void ForgetSecrets() { Secrets_->clear(); }

 private:
  bool On_;
  std::shared_ptr<std::vector<SecretText>> Secrets_;
};

}  // namespace dorvane
